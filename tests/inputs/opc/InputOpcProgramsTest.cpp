// ZOMA_InputOpcConsole as a child process with the store console, reaching
// the node-opcua test server through an "opc.tcp://" server name: the OPC DA
// input browses without the readable filter and logs items without a path.
#include <gtest/gtest.h>

#include <string>

#include "tests/inputs/opc/ConsoleRun.h"
#include "tests/inputs/opc/OpcTestTree.h"
#include "tests/platform/opc/OpcUaTestServer.h"

namespace {

TEST(InputOpcProgramsTest, ReadsAnOpcUaServerByItsAddress) {
  auto& server = opctest::SharedServer();
  opctest::OpcTree tree("InputOpc", "InputOpc");
  tree.WriteFilter("A", "ns=1;s=Plant.*\r\n");
  tree.WriteConfig("A", "[Connection]\r\nName=" + server.Url() + "\r\n[Read]\r\nIntervalMS=300\r\n");
  opctest::ConsoleRun console(tree.ConsoleProgram(), "A");
  ASSERT_TRUE(console.Until([&] { return tree.Holds("Input.OPC.A.ns=1;s=Plant_Area1_Line1_Temp", "F", "21.5"); }))
      << console.Tail();
  EXPECT_TRUE(console.Until([&] { return tree.Holds("Input.OPC.A.ns=1;s=Plant_Area1_Level", "I", "7"); }));
  // Its log line read means every line before it (the enumeration) is read.
  ASSERT_TRUE(console.UntilLine("]: Field=Input.OPC.A.ns=1;s=Plant_Area1_Level Type=3 Integer.Value=7"));
  EXPECT_TRUE(console.Until([&] { return tree.Holds("Status.Input.OPC.A.CONNECTED", "B", "-1"); }));
  EXPECT_EQ(console.Count("TInputOpcThread.Execute[A]: Activeate OPC connection"), 1u);
  EXPECT_EQ(console.Count("TInputOpcThread.GetAllItems[A] Found item=ns=1;s=Plant.Area1.Level"), 1u);
  // No readable filter here: the write-only node is listed (and not matched).
  EXPECT_EQ(console.Count("TInputOpcThread.Execute[A]: Item=ns=1;s=Types.Secret - Not matched, ignore!"), 1u);
}

}  // namespace
