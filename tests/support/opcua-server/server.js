// The OPC UA server that the OPC client tests and the OPC benchmark run
// against. Listens on 127.0.0.1 only, on a free port (or --port), and prints
// "PORT <n>" once it accepts connections. Security mode None with the
// policies None and Basic256Sha256, so the user-name token asks for an
// encrypted password. Standard input takes one command per line:
//   set <node id> <value>     change a variable (value parsed by its type)
//   status <node id> <code>   report the current value again with a status
//                             code by name (Good, UncertainLastUsableValue,
//                             BadSensorFailure, ...)
//   shutdown <ms> <reason>    announce a shutdown, then stop after <ms>
//   exit                      stop at once
// Options: --port N, --bulk N (a folder of N Double variables),
// --no-anonymous, --token-lifetime MS (secure channel token lifetime),
// --pki DIR (certificate store; default: a folder beside this file),
// --commands PATH (read the commands from this named pipe instead of
// standard input; opened before "PORT" is printed). The server ends when its
// command input closes, so it never outlives the program that started it.
"use strict";

const net = require("net");
const path = require("path");
const fs = require("fs");
const readline = require("readline");
const {
    OPCUAServer,
    OPCUACertificateManager,
    Variant,
    DataType,
    VariantArrayType,
    StatusCodes,
    MessageSecurityMode,
    SecurityPolicy,
    coerceLocalizedText,
    makeAccessLevelFlag,
} = require("node-opcua");

const TestUser = "operator";
const TestPassword = "s3cr3t-P\u00e4ss;w=rd";

function parseArgs(argv) {
    const args = { port: 0, bulk: 0, anonymous: true, tokenLifetime: 0, pki: path.join(__dirname, "pki") };
    for (let i = 2; i < argv.length; ++i) {
        const a = argv[i];
        if (a === "--port") args.port = parseInt(argv[++i], 10);
        else if (a === "--bulk") args.bulk = parseInt(argv[++i], 10);
        else if (a === "--no-anonymous") args.anonymous = false;
        else if (a === "--token-lifetime") args.tokenLifetime = parseInt(argv[++i], 10);
        else if (a === "--pki") args.pki = argv[++i];
        else if (a === "--commands") args.commands = argv[++i];
        else throw new Error("unknown option " + a);
    }
    return args;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once("error", reject);
        probe.listen(0, "127.0.0.1", () => {
            const port = probe.address().port;
            probe.close(() => resolve(port));
        });
    });
}

// Every built-in type the client maps, plus the ones it reports as unknown.
const Types = [
    ["Boolean", DataType.Boolean, true],
    ["SByte", DataType.SByte, -12],
    ["Byte", DataType.Byte, 200],
    ["Int16", DataType.Int16, -1234],
    ["UInt16", DataType.UInt16, 54321],
    ["Int32", DataType.Int32, -123456789],
    ["UInt32", DataType.UInt32, 4000000000],
    ["Int64", DataType.Int64, [0x7fffffff, 0xffffffff]], // 2^63 - 1 as [high, low]
    ["UInt64", DataType.UInt64, [0xffffffff, 0xfffffffe]],
    ["Float", DataType.Float, 1.5],
    ["Double", DataType.Double, -2.25e10],
    ["String", DataType.String, "Gr\u00fc\u00dfe \u6e29\u5ea6"],
    ["DateTime", DataType.DateTime, new Date(Date.UTC(2024, 1, 29, 12, 34, 56, 789))],
    ["ByteString", DataType.ByteString, Buffer.from([0, 1, 2, 0xfe, 0xff])],
    ["LocalizedText", DataType.LocalizedText, coerceLocalizedText({ locale: "de-DE", text: "Temperatur" })],
];

function parseValue(dataType, text) {
    switch (dataType) {
        case DataType.Boolean: return text === "true" || text === "1";
        case DataType.Float: case DataType.Double: return parseFloat(text);
        case DataType.String: return text;
        case DataType.Int64: case DataType.UInt64: {
            const big = BigInt(text) & ((1n << 64n) - 1n);
            return [Number(big >> 32n), Number(big & 0xffffffffn)];
        }
        default: return parseInt(text, 10);
    }
}

async function main() {
    const args = parseArgs(process.argv);
    const port = args.port || (await freePort());
    const certificateManager = new OPCUACertificateManager({
        rootFolder: args.pki,
        automaticallyAcceptUnknownCertificate: true,
    });
    const options = {
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        securityModes: [MessageSecurityMode.None],
        securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256Sha256],
        allowAnonymous: args.anonymous,
        serverCertificateManager: certificateManager,
        maxConnectionsPerEndpoint: 100,
        serverCapabilities: { maxSessions: 100 },
        serverInfo: {
            applicationUri: "urn:zoma:test:opcua-server",
            productUri: "urn:zoma:test",
            applicationName: { text: "ZOMA test server", locale: "en" },
        },
        userManager: {
            isValidUser: (user, password) => user === TestUser && password === TestPassword,
        },
    };
    if (args.tokenLifetime > 0) options.defaultSecureTokenLifetime = args.tokenLifetime;
    const server = new OPCUAServer(options);
    await server.initialize();

    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const objects = addressSpace.rootFolder.objects;
    const rw = makeAccessLevelFlag("CurrentRead | CurrentWrite");
    const ro = makeAccessLevelFlag("CurrentRead");
    const variables = new Map(); // node id text -> [variable, data type]

    const folder = (parent, id, name) => ns.addFolder(parent, { nodeId: "s=" + id, browseName: name });
    const variable = (parent, id, name, dataType, value, access, extra) => {
        const v = ns.addVariable(Object.assign({
            organizedBy: parent,
            nodeId: "s=" + id,
            browseName: name,
            dataType: DataType[dataType],
            accessLevel: access,
            userAccessLevel: access,
            minimumSamplingInterval: 0,
            value: new Variant({ dataType, arrayType: VariantArrayType.Scalar, value }),
        }, extra || {}));
        variables.set("ns=" + ns.index + ";s=" + id, [v, dataType]);
        return v;
    };

    // A tree three folders deep with a value at the bottom.
    const plant = folder(objects, "Plant", "Plant");
    const area = folder(plant, "Plant.Area1", "Area1");
    const line = folder(area, "Plant.Area1.Line1", "Line1");
    variable(line, "Plant.Area1.Line1.Temp", "Temp", DataType.Double, 21.5, ro);
    variable(area, "Plant.Area1.Level", "Level", DataType.Int32, 7, ro);

    const types = folder(objects, "Types", "Types");
    for (const [name, dataType, value] of Types) variable(types, "Types." + name, name, dataType, value, ro);
    const arr = ns.addVariable({
        organizedBy: types, nodeId: "s=Types.Int32Array", browseName: "Int32Array",
        dataType: "Int32", valueRank: 1, arrayDimensions: [3], accessLevel: ro, userAccessLevel: ro,
        value: new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: new Int32Array([1, -2, 3]) }),
    });
    variables.set("ns=" + ns.index + ";s=Types.Int32Array", [arr, DataType.Int32]);
    // Writable but not readable: the "readable" browse filter drops it.
    variable(types, "Types.Secret", "Secret", DataType.Int32, 42, makeAccessLevelFlag("CurrentWrite"));

    const write = folder(objects, "Write", "Write");
    variable(write, "Write.Int32", "Int32", DataType.Int32, 0, rw);
    variable(write, "Write.Double", "Double", DataType.Double, 0, rw);
    variable(write, "Write.String", "String", DataType.String, "", rw);
    variable(write, "Write.Boolean", "Boolean", DataType.Boolean, false, rw);
    variable(write, "Write.ReadOnly", "ReadOnly", DataType.Int32, 5, ro);

    // A reference cycle: Cycle organizes Inner, Inner organizes Cycle again.
    const cycle = folder(objects, "Cycle", "Cycle");
    const inner = folder(cycle, "Cycle.Inner", "Inner");
    inner.addReference({ referenceType: "Organizes", nodeId: cycle.nodeId });
    variable(inner, "Cycle.Inner.Value", "Value", DataType.Int32, 1, ro);

    if (args.bulk > 0) {
        const bulk = folder(objects, "Bulk", "Bulk");
        for (let i = 0; i < args.bulk; ++i) {
            const id = "Bulk.V" + String(i).padStart(5, "0");
            variable(bulk, id, "V" + String(i).padStart(5, "0"), DataType.Double, i, ro);
        }
    }

    await server.start();
    const commands = args.commands ? fs.createReadStream(args.commands) : process.stdin;
    if (args.commands) await new Promise((resolve, reject) => { commands.once("open", resolve); commands.once("error", reject); });
    process.stdout.write("PORT " + port + "\n");

    const input = readline.createInterface({ input: commands });
    input.on("line", (text) => {
        const [command, ...rest] = text.trim().split(" ");
        try {
            if (command === "set") {
                const entry = variables.get(rest[0]);
                if (!entry) throw new Error("unknown node " + rest[0]);
                const [v, dataType] = entry;
                v.setValueFromSource(new Variant({ dataType, arrayType: v.valueRank === 1 ? VariantArrayType.Array : VariantArrayType.Scalar, value: parseValue(dataType, rest.slice(1).join(" ")) }));
                process.stdout.write("OK\n");
            } else if (command === "status") {
                const entry = variables.get(rest[0]);
                if (!entry) throw new Error("unknown node " + rest[0]);
                const code = StatusCodes[rest[1]];
                if (!code) throw new Error("unknown status code " + rest[1]);
                const [v] = entry;
                v.setValueFromSource(v.readValue().value, code);
                process.stdout.write("OK\n");
            } else if (command === "shutdown") {
                server.engine.setShutdownReason(coerceLocalizedText(rest.slice(1).join(" ")));
                process.stdout.write("OK\n");
                server.shutdown(parseInt(rest[0], 10)).then(() => process.exit(0));
            } else if (command === "exit") {
                server.shutdown().then(() => process.exit(0));
            } else if (command !== "") {
                throw new Error("unknown command " + command);
            }
        } catch (e) {
            process.stdout.write("ERROR " + e.message + "\n");
        }
    });
    // The test program went away: do not outlive it.
    input.on("close", () => process.exit(0));
}

main().catch((e) => {
    process.stderr.write(String(e && e.stack || e) + "\n");
    process.exit(1);
});
