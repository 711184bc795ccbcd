// The OPC target worker in process, pass by pass, with the store console and
// the simulated OPC server: tasks in numeric order, reads by kind with the
// advanced settings, each task writing its own item only, a refused item
// that costs no other task its item, the not-in-group error, store and
// write failures, and an unreachable (OPC DA) server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/opc/OpcBackend.h"
#include "targets/opc/UnitThread.h"
#include "tests/inputs/mysql/WorkerHarness.h"
#include "tests/inputs/opc/OpcTestTree.h"
#include "tests/inputs/opc/SimWorker.h"

namespace {

using platform::opc::TOpcSimServer;
using platform::opc::TOpcValue;
using Lines = std::vector<std::string>;

const std::string Execute = "TTargetOpcThread.Execute[A]";

std::string Task(const std::string& AVariable, const std::string& AKind, const std::string& AItem,
                 const std::string& AAdvanced = "") {
  return "[Input]\r\nVariable=" + AVariable + "\r\nKind=" + AKind + "\r\n" + AAdvanced + "[Output]\r\nVariable=" +
         AItem + "\r\n";
}

class TargetOpcTest : public opcworkertest::SimWorkerTest<TTargetOpcThread> {
 protected:
  TargetOpcTest() : SimWorkerTest("TargetOpc") {}

  void WriteConfig(const std::string& AName = "Sim.Server", const std::string& AHost = "") {
    FTree.WriteConfig("A", "[Connection]\r\nName=" + AName + "\r\nHost=" + AHost + "\r\n[Tasks]\r\nIntervalMS=5000\r\n");
  }
  std::string Written(const std::string& AItem) { return FSim->Written(AItem).AsString(); }
};

TEST_F(TargetOpcTest, WritesEachTasksValueToItsOwnItem) {
  for (const char* item : {"Dev.Int", "Dev.Float", "Dev.Str", "Dev.Bit", "Dev.Lower", "Dev.Refused", "Dev.Late"}) {
    FSim->AddItem(item, TOpcValue::Int(0, 3));
  }
  FSim->SetAddError("Dev.Refused", "item refused");
  ASSERT_TRUE(FTree.Set("Src.Int", "I", "5"));
  ASSERT_TRUE(FTree.Set("Src.Float", "F", "1.25"));
  ASSERT_TRUE(FTree.Set("Src.Str", "S", "banana"));
  ASSERT_TRUE(FTree.Set("Src.Bit", "B", "-1"));
  // Offset before multiplier: 5 becomes 30, not 20.
  FTree.WriteTask("A", "0.INI", Task("Src.Int", "Integer", "Dev.Int", "Normalize.Offset=10\r\nNormalize.Multiplier=2\r\n"));
  FTree.WriteTask("A", "1.INI", Task("Src.Float", "Float", "Dev.Float"));
  FTree.WriteTask("A", "2.INI",
                  Task("Src.Str", "String", "Dev.Str", "String.Prefix=<\r\nString.Replace=1\r\nString.SearchValue=a\r\n"
                                                        "String.ReplaceValue=aa\r\n"));
  FTree.WriteTask("A", "3.INI", Task("Src.Bit", "Boolean", "Dev.Bit", "Boolean.True=yes\r\n"));
  FTree.WriteTask("A", "4.INI", Task("Src.Int", "string", "Dev.Lower"));   // no such kind: nothing
  FTree.WriteTask("A", "5.INI", Task("Src.Int", "Integer", "Dev.Refused"));
  FTree.WriteTask("A", "10.INI", Task("Src.Missing", "Integer", "Dev.Late"));  // after 5, not after 1
  FTree.WriteTask("A", "6.INI", Task("Src.Int", "Integer", "Dev.Nowhere"));
  WriteConfig();
  Start();

  // The re-initialising pass adds every task's item, one refusal costing
  // no later task its item, and runs no task.
  Lines lines = FLog.Lines();
  const auto reinit = std::find(lines.begin(), lines.end(), Execute + ": Re init");
  ASSERT_NE(reinit, lines.end());
  EXPECT_EQ(Lines(reinit, lines.end()),
            (Lines{Execute + ": Re init", Execute + ": Activeate OPC connection",
                   "TTargetOpcThread.OnConnect[A]: Connected to server", Execute + ": Item=Dev.Int",
                   Execute + ": Item=Dev.Float", Execute + ": Item=Dev.Str", Execute + ": Item=Dev.Bit",
                   Execute + ": Item=Dev.Lower", Execute + ": Item=Dev.Refused", Execute + ": Exception=item refused",
                   Execute + ": Item=Dev.Nowhere", Execute + ": Exception=Item 'Dev.Nowhere' is unknown",
                   Execute + ": Item=Dev.Late", Execute + ": Group is active", Execute + ": Sleep=5000ms"}));
  EXPECT_TRUE(FSim->Written("Dev.Int").IsEmpty());

  const Lines pass = Pass();
  EXPECT_EQ(pass, (Lines{Execute + ": Exception.5=Item not in group: Dev.Refused",
                         Execute + ": Exception.5=Item not in group: Dev.Nowhere",
                         Execute + ": Exception.5=ReadInt error", Execute + ": Sleep=5000ms"}));
  EXPECT_EQ(FSim->Written("Dev.Int"), TOpcValue::Int(30));
  EXPECT_EQ(FSim->Written("Dev.Float"), TOpcValue::Real(1.25));
  EXPECT_EQ(FSim->Written("Dev.Str"), TOpcValue::Text("<baanaanaa"));
  EXPECT_EQ(FSim->Written("Dev.Bit"), TOpcValue::Bool(true));
  // Neither the lower-case kind's item nor the item of the task whose read
  // failed was sent anything (not even an empty value).
  EXPECT_TRUE(FSim->Written("Dev.Lower").IsEmpty());
  EXPECT_TRUE(FSim->Written("Dev.Late").IsEmpty());
  EXPECT_EQ(FTree.Get("Status.Target.OPC.A.CONNECTED")->Value, "-1");

  // The server refusing one value fails that task only.
  FSim->SetWriteError("Dev.Float", "device busy");
  ASSERT_TRUE(FTree.Set("Src.Int", "I", "6"));
  const Lines refused = Pass();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), Execute + ": Exception.5=Error: Dev.Float: device busy"), 1);
  EXPECT_EQ(FSim->Written("Dev.Int"), TOpcValue::Int(32));
}

TEST_F(TargetOpcTest, UnreachableServerRetriesEveryOtherPass) {
  opcworkertest::SimServer.reset();  // the real backends: OPC DA is the stand-in
  FTree.WriteTask("A", "0.INI", Task("Src.Int", "Integer", "Dev.Int"));
  WriteConfig("Vendor.Server.1", "plc7");
  Start();
  const std::string failure = platform::opc::DaNotAvailableText("Vendor.Server.1", "plc7");
  const Lines lines = FLog.Lines();
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{Execute + ": Re init", Execute + ": Activeate OPC connection", Execute + ": Exception.4=" + failure,
                   Execute + ": Sleep=5000ms"}));
  EXPECT_EQ(Pass(), (Lines{Execute + ": Connection is not active", Execute + ": Sleep=5000ms"}));
  EXPECT_EQ(Pass().at(0), Execute + ": Re init");
  EXPECT_EQ(FTree.Get("Status.Target.OPC.A.CONNECTED")->Value, "0");
}

}  // namespace
