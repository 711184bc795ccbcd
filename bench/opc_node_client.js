// The peer of opc_bench: node-opcua's own client against the same server.
// Prints "session_ms=<n> reads_per_s=<n> browse_ms=<n> browsed=<n>".
"use strict";
const path = require("path");
const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy, BrowseDirection } =
    require(path.join(__dirname, "..", "tests", "support", "opcua-server", "node_modules", "node-opcua"));

async function main() {
    const [url, seconds] = [process.argv[2], parseFloat(process.argv[3] || "3")];
    const client = OPCUAClient.create({
        securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
        endpointMustExist: false, requestedSessionTimeout: 60000,
    });
    const t0 = process.hrtime.bigint();
    await client.connect(url);
    const session = await client.createSession();
    const sessionMs = Number(process.hrtime.bigint() - t0) / 1e6;
    const nodeId = "ns=1;s=Bulk.V00000";
    let reads = 0;
    const end = Date.now() + seconds * 1000;
    const r0 = process.hrtime.bigint();
    while (Date.now() < end) {
        await session.read({ nodeId, attributeId: AttributeIds.Value, maxAge: 0 });
        ++reads;
    }
    const readS = Number(process.hrtime.bigint() - r0) / 1e9;
    const b0 = process.hrtime.bigint();
    let result = await session.browse({ nodeId: "ns=1;s=Bulk", browseDirection: BrowseDirection.Forward,
        includeSubtypes: true, nodeClassMask: 3, resultMask: 63,
        referenceTypeId: "HierarchicalReferences" });
    let browsed = result.references.length;
    while (result.continuationPoint && result.continuationPoint.length > 0) {
        result = await session.browseNext(result.continuationPoint, false);
        browsed += result.references.length;
    }
    const browseMs = Number(process.hrtime.bigint() - b0) / 1e6;
    process.stdout.write(`session_ms=${sessionMs.toFixed(1)} reads_per_s=${(reads / readS).toFixed(0)} browse_ms=${browseMs.toFixed(1)} browsed=${browsed}\n`);
    await session.close();
    await client.disconnect();
}
main().catch((e) => { process.stderr.write(String(e) + "\n"); process.exit(1); });
