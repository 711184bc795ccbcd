// ZOMA_InputOpcUaConsole as a child process in a temporary installation tree
// with the store console, against the node-opcua test server: the filtered
// nodes reach the store with their kind and quality, anonymous and user-name
// logins, an announced shutdown and a killed server with the module
// reconnecting by itself, and a folder too large for one browse reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/UnitTools.h"
#include "tests/inputs/opc/ConsoleRun.h"
#include "tests/inputs/opc/OpcTestTree.h"
#include "tests/platform/opc/OpcUaTestServer.h"

namespace {

using opctest::ConsoleRun;
using opctest::OpcTree;
using opctest::OpcUaTestServer;

const std::string Execute = "TInputOpcUaThread.Execute[";
const std::string Prefix = "Input.OpcUA.A.ns=1;s=";

std::string Config(const std::string& AUrl, const std::string& AUser = "", const std::string& APassword = "") {
  return "[Connection]\r\nURL=" + AUrl + "\r\nUser=" + AUser +
         "\r\nPassword=" + Encrypt(PasswordKeyText(), APassword, TEncryptMode::tools_emXor) +
         "\r\n[Read]\r\nIntervalMS=300\r\n";
}

class InputOpcUaProgramsTest : public ::testing::Test {
 protected:
  InputOpcUaProgramsTest() : FTree("InputOpcUA", "InputOpcUa") {}

  // Filter first, Config.INI last, as the configuration tool saves them.
  void Configure(const std::string& AInstance, const std::string& AFilter, const std::string& AConfig) {
    FTree.WriteFilter(AInstance, AFilter);
    FTree.WriteConfig(AInstance, AConfig);
  }

  OpcTree FTree;
};

TEST_F(InputOpcUaProgramsTest, FilteredNodesReachTheStoreWithKindAndQuality) {
  auto& server = opctest::SharedServer();
  Configure("A", "ns=1;s=Plant.*\r\nns=1;s=Types.*\r\nns=1;s=Cycle.*\r\n", Config(server.Url()));
  ConsoleRun console(FTree.ConsoleProgram(), "A");
  ASSERT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "7", 192); }))
      << console.Tail();
  // Its log line read means every line before it (the enumeration) is read.
  ASSERT_TRUE(console.UntilLine("]: Field=" + Prefix + "Plant_Area1_Level Type=3 Integer.Value=7"));

  // Kinds by node type.
  struct Row {
    std::string Node, Kind, Value;
  };
  for (const Row& row : {Row{"Plant_Area1_Line1_Temp", "F", "21.5"}, Row{"Types_Boolean", "B", "-1"},
                         Row{"Types_SByte", "I", "-12"}, Row{"Types_UInt32", "I", "4000000000"},
                         Row{"Types_Int64", "I", "9223372036854775807"}, Row{"Types_Float", "F", "1.5"},
                         Row{"Types_String", "S", "Gr??e ??"}, Row{"Cycle_Inner_Value", "I", "1"}}) {
    EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + row.Node, row.Kind, row.Value, 192); })) << row.Node;
  }
  // No store kind: logged, not stored.
  for (const char* node : {"Types_DateTime", "Types_ByteString", "Types_LocalizedText", "Types_Int32Array"}) {
    EXPECT_TRUE(console.UntilLine("]: Field=" + Prefix + node + " Type=")) << node;
    EXPECT_FALSE(FTree.Get(Prefix + node).has_value()) << node;
  }
  EXPECT_EQ(console.Count("]: Field=" + Prefix + "Types_DateTime Type=7 (Unknown type!)"), 1u);
  // An unsigned value above the signed range is an error, not a wrong number.
  EXPECT_TRUE(console.UntilLine("TInputOpcUaThread.WriteValue[A]: Exception="));
  EXPECT_FALSE(FTree.Get(Prefix + "Types_UInt64").has_value());

  // Every readable item is listed once, matched or not; the cycle between
  // Cycle and Inner ends; a node that cannot be read is neither listed nor
  // added.
  const std::string found = "TInputOpcUaThread.GetAllItems[A] Found Item: ns=1;s=";
  EXPECT_EQ(console.Count(found + "Cycle.Inner.Value"), 1u);
  EXPECT_EQ(console.Count(found + "Write.Int32"), 1u);
  EXPECT_EQ(console.Count(Execute + "A]: Item=ns=1;s=Write.Int32 - Not matched, ignore!"), 1u);
  EXPECT_EQ(console.Count(Execute + "A]: Item=ns=1;s=Plant.Area1.Level Matching filter=ns=1;s=Plant.*"), 1u);
  EXPECT_EQ(console.Count("Types.Secret"), 0u);

  // A change on the server reaches the store; so do its quality changes.
  server.Command("set ns=1;s=Plant.Area1.Level 9");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "9", 192); }));
  server.Command("status ns=1;s=Plant.Area1.Level UncertainLastUsableValue");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "9", 64); }));
  server.Command("status ns=1;s=Plant.Area1.Level BadSensorFailure");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "9", 0); }));
  server.Command("status ns=1;s=Plant.Area1.Level Good");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "9", 192); }));
  EXPECT_TRUE(console.Until([&] { return FTree.Holds("Status.Input.OpcUA.A.CONNECTED", "B", "-1"); }));
  EXPECT_EQ(console.Count("Exception.2="), 0u);
  EXPECT_EQ(console.Count("TInputOpcUaThread.WriteValue[A]: Exception="), 1u);
}

TEST_F(InputOpcUaProgramsTest, UserNameLoginAndRefusedLogins) {
  OpcUaTestServer server({.Anonymous = false});
  Configure("A", "ns=1;s=Plant.*", Config(server.Url(), opctest::TestUser, opctest::TestPassword));
  Configure("B", "ns=1;s=Plant.*", Config(server.Url(), opctest::TestUser, "wrong-password"));
  Configure("C", "ns=1;s=Plant.*", Config(server.Url()));
  ConsoleRun a(FTree.ConsoleProgram(), "A");
  ConsoleRun b(FTree.ConsoleProgram(), "B");
  // A stored password that is no cipher text fails every reload.
  Configure("D", "ns=1;s=Plant.*", "[Connection]\r\nURL=" + server.Url() + "\r\nUser=" + opctest::TestUser +
                                       "\r\nPassword=not-hex\r\n");
  ConsoleRun c(FTree.ConsoleProgram(), "C");
  ConsoleRun d(FTree.ConsoleProgram(), "D");
  EXPECT_TRUE(a.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Line1_Temp", "F", "21.5", 192); }));
  // Refused logins fail each pass and are tried again.
  EXPECT_TRUE(b.UntilLine(Execute + "B]: Exception.3=", 2));
  EXPECT_TRUE(c.UntilLine(Execute + "C]: Exception.3=", 2));
  EXPECT_EQ(b.Count("OnConnect"), 0u);
  EXPECT_TRUE(d.UntilLine(Execute + "D]: Exception.2=", 2));
  EXPECT_TRUE(d.UntilLine(Execute + "D]: Wait for init", 2));
  EXPECT_EQ(d.Count("OnConnect"), 0u);
  a.Stop();
  b.Stop();
  for (const ConsoleRun* run : {&a, &b}) {
    EXPECT_EQ(run->Count(opctest::TestPassword), 0u);
    EXPECT_EQ(run->Count("wrong-password"), 0u);
  }
}

// An instance whose URL is no OPC UA address says so in every pass (the
// client would otherwise report an OPC DA server it cannot reach).
TEST_F(InputOpcUaProgramsTest, UrlThatIsNoOpcUaAddressIsReportedAsSuch) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", ""}, {"B", "http://127.0.0.1:4840"}, {"C", "127.0.0.1:4840"}};
  std::vector<std::unique_ptr<ConsoleRun>> runs;
  for (const auto& [instance, url] : cases) {
    Configure(instance, "*", Config(url));
    runs.push_back(std::make_unique<ConsoleRun>(FTree.ConsoleProgram(), instance));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [instance, url] = cases[i];
    SCOPED_TRACE(instance);
    ConsoleRun& run = *runs[i];
    EXPECT_TRUE(run.UntilLine(Execute + instance + "]: Exception.3=The URL '" + url +
                                  "' is not an OPC UA address (it must start with \"opc.tcp://\")",
                              2))
        << run.Tail();
    EXPECT_EQ(run.Count("OPC DA"), 0u);
  }
}

TEST_F(InputOpcUaProgramsTest, ReconnectsAfterShutdownAndAfterAKilledServer) {
  OpcUaTestServer server;
  Configure("A", "ns=1;s=Plant.Area1.Level", Config(server.Url()));
  ConsoleRun console(FTree.ConsoleProgram(), "A");
  ASSERT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "7", 192); }));

  // An announced shutdown: its reason, the disconnect, then a re-init.
  server.Command("shutdown 3000 Maintenance");
  const std::string disconnected = "TInputOpcUaThread.OnDisconnect[A]: Disconnected from server";
  ASSERT_TRUE(console.UntilLine(disconnected));
  const size_t shutdown = console.Find("TInputOpcUaThread.OnServerShutdown[A]: Maintenance");
  ASSERT_NE(shutdown, std::string::npos) << console.Tail(60);
  EXPECT_EQ(console.Find(disconnected), shutdown + 1);
  ASSERT_TRUE(console.Until([&] { return console.Find(Execute + "A]: Re init", shutdown) != std::string::npos; }));

  // Back on the same port (a new process in place of the one shutting
  // down): the module reconnects and values flow again.
  const std::string connected = "TInputOpcUaThread.OnConnect[A]: Connected to server";
  size_t connects = console.Count(connected);
  server.Restart();
  ASSERT_TRUE(console.UntilLine(connected, connects + 1));
  server.Command("set ns=1;s=Plant.Area1.Level 11");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "11", 192); }));

  // Killed without notice: the disconnect alone, then the same recovery.
  // (The module may have connected again during the announced shutdown's
  // delay and heard it twice.)
  const size_t shutdowns = console.Count("OnServerShutdown");
  const size_t disconnects = console.Count(disconnected);
  const size_t failures = console.Count(Execute + "A]: Exception.3=");
  server.Kill();
  ASSERT_TRUE(console.UntilLine(disconnected, disconnects + 1));
  EXPECT_EQ(console.Count("OnServerShutdown"), shutdowns);
  EXPECT_TRUE(console.UntilLine(Execute + "A]: Exception.3=", failures + 1));
  connects = console.Count(connected);
  server.Restart();
  ASSERT_TRUE(console.UntilLine(connected, connects + 1));
  server.Command("set ns=1;s=Plant.Area1.Level 12");
  EXPECT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Plant_Area1_Level", "I", "12", 192); }));
}

TEST_F(InputOpcUaProgramsTest, BulkFolderIsBrowsedInParts) {
  // 5,000 variables in one folder: more than one browse reply carries, so
  // the enumeration must follow the continuation points to the end.
  OpcUaTestServer server({.Bulk = 5000});
  Configure("A", "ns=1;s=Bulk.V0499?", Config(server.Url()));
  ConsoleRun console(FTree.ConsoleProgram(), "A");
  const std::string found = "TInputOpcUaThread.GetAllItems[A] Found Item: ns=1;s=Bulk.V";
  ASSERT_TRUE(console.Until([&] { return FTree.Holds(Prefix + "Bulk_V04999", "F", "4999", 192); },
                            std::chrono::seconds(90)))
      << console.Tail();
  ASSERT_TRUE(console.UntilLine("]: Field=" + Prefix + "Bulk_V04999 Type=5"));
  EXPECT_EQ(console.Count(found), 5000u);
  EXPECT_EQ(console.Count(found + "04999"), 1u);
  EXPECT_EQ(console.Count(" Matching filter=ns=1;s=Bulk.V0499?"), 10u);
  EXPECT_TRUE(FTree.Holds(Prefix + "Bulk_V04990", "F", "4990", 192));
}

}  // namespace
