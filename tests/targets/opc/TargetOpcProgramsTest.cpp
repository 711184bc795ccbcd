// ZOMA_TargetOpcConsole as a child process with the store console, writing
// store values to the node-opcua test server through an "opc.tcp://" server
// name; the values are read back from the server with the OPC client.
#include <gtest/gtest.h>

#include <string>

#include "platform/opc/OpcClient.h"
#include "tests/inputs/opc/ConsoleRun.h"
#include "tests/inputs/opc/OpcTestTree.h"
#include "tests/platform/opc/OpcUaTestServer.h"

namespace {

using platform::opc::TOpcValue;

// Five task files map four store variables of different kinds to server nodes, and the console
// runs them as a child process until the failing task has logged its error twice. A separate OPC
// client then reads the nodes back and compares them. Store values, task files and configuration
// are all in place before the console starts, and the read-back waits until passes have run.
std::string Task(const std::string& AVariable, const std::string& AKind, const std::string& ANode) {
  return "[Input]\r\nVariable=" + AVariable + "\r\nKind=" + AKind + "\r\n[Output]\r\nVariable=ns=1;s=" + ANode + "\r\n";
}

TEST(TargetOpcProgramsTest, WritesStoreValuesToTheServer) {
  auto& server = opctest::SharedServer();
  opctest::OpcTree tree("TargetOpc", "TargetOpc");
  ASSERT_TRUE(tree.Set("Src.Int", "I", "-42"));
  ASSERT_TRUE(tree.Set("Src.Double", "F", "2.5"));
  ASSERT_TRUE(tree.Set("Src.Str", "S", "hello: world"));
  ASSERT_TRUE(tree.Set("Src.Bit", "B", "-1"));
  tree.WriteTask("A", "0.INI", Task("Src.Int", "Integer", "Write.Int32"));
  tree.WriteTask("A", "1.INI", Task("Src.Double", "Float", "Write.Double"));
  tree.WriteTask("A", "2.INI", Task("Src.Str", "String", "Write.String"));
  tree.WriteTask("A", "3.INI", Task("Src.Bit", "Boolean", "Write.Boolean"));
  // Uses the same source as task 0, so the two tasks differ in nothing but the node they write to.
  tree.WriteTask("A", "4.INI", Task("Src.Int", "Integer", "Write.ReadOnly"));
  tree.WriteConfig("A", "[Connection]\r\nName=" + server.Url() + "\r\n[Tasks]\r\nIntervalMS=300\r\n");
  opctest::ConsoleRun console(tree.ConsoleProgram(), "A");
  // The read-only node fails its own task each pass; the others are written.
  ASSERT_TRUE(console.UntilLine("TTargetOpcThread.Execute[A]: Exception.5=", 2)) << console.Tail();
  // The shorter prefix counts every Exception.5 line, the longer one just those of the read-only
  // node. Equal counts mean no other task logged such an error.
  EXPECT_EQ(console.Count("TTargetOpcThread.Execute[A]: Exception.5=Error: ns=1;s=Write.ReadOnly: "),
            console.Count("TTargetOpcThread.Execute[A]: Exception.5="));
  EXPECT_TRUE(console.Until([&] { return tree.Holds("Status.Target.OPC.A.CONNECTED", "B", "-1"); }));

  platform::opc::TdOPCDAClient client;
  client.ServerName = server.Url();
  client.SetActive(true);
  platform::opc::TdOPCGroup* group = client.AddGroup("check");
  // The order of this list fixes the indexes 0 to 4 in the checks below.
  for (const char* node : {"Write.Int32", "Write.Double", "Write.String", "Write.Boolean", "Write.ReadOnly"}) {
    group->AddItem(std::string("ns=1;s=") + node);
  }
  auto items = group->ItemList();
  group->SyncRead(*items);
  items->CheckForErrors("Error");
  EXPECT_EQ((*items)[0]->Value(), TOpcValue::Int(-42, platform::opc::VarType::Integer));
  EXPECT_EQ((*items)[1]->Value(), TOpcValue::Real(2.5));
  EXPECT_EQ((*items)[2]->Value(), TOpcValue::Text("hello: world"));
  EXPECT_EQ((*items)[3]->Value(), TOpcValue::Bool(true));
  // The value expected here is 5; -42 would mean that the write of task 4 had got through.
  EXPECT_EQ((*items)[4]->Value(), TOpcValue::Int(5, platform::opc::VarType::Integer));
  client.SetActive(false);
}

}  // namespace
