// The OPC input worker in process, pass by pass, with the store console and the
// simulated OPC server for what only an OPC DA server does (items in dotted
// branches, add, read and write errors on demand) and the DA stand-in for a
// non-"opc.tcp://" server: enumeration and filter, the type table with
// qualities, the error check, the connection events with the thread each
// arrives on, an unconfigured instance and a malformed mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs/opc/UnitThread.h"
#include "platform/opc/OpcBackend.h"
#include "tests/inputs/mysql/WorkerHarness.h"
#include "tests/inputs/opc/OpcTestTree.h"
#include "tests/inputs/opc/SimWorker.h"

namespace {

using namespace std::chrono_literals;
using platform::opc::TOpcSimServer;
using platform::opc::TOpcValue;
using Lines = std::vector<std::string>;

const std::string Execute = "TInputOpcThread.Execute[A]";
const std::string Connected = "TInputOpcThread.OnConnect[A]: Connected to server";
const std::string Disconnected = "TInputOpcThread.OnDisconnect[A]: Disconnected from server";
const std::string WriteValue = "TInputOpcThread.WriteValue[A]";

class InputOpcTest : public opcworkertest::SimWorkerTest<TInputOpcThread> {
 protected:
  InputOpcTest() : SimWorkerTest("InputOpc") {}

  void WriteFilter(const std::string& AText) { FTree.WriteFilter("A", AText); }
  void WriteConfig(const std::string& AConnection = "[Connection]\r\nName=Sim.Server\r\n") {
    FTree.WriteConfig("A", AConnection + "[Read]\r\nIntervalMS=5000\r\n");
  }
  // Serves the main thread (data changes, events) until APredicate holds.
  bool Pump(const std::function<bool()>& APredicate) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!APredicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform::CheckSynchronize(10ms);
    }
    return true;
  }
  bool Logged(const std::string& ALine) {
    const Lines lines = FLog.Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }
};

TEST_F(InputOpcTest, EnumeratesMatchesAndAddsItems) {
  FSim->AddItem("Channel1.Device1.Temp", TOpcValue::Real(21.5));
  FSim->AddItem("Channel1.Device1.Count", TOpcValue::Int(1, 3));
  FSim->AddItem("Channel1.Device1.Name", TOpcValue::Text("pump"));
  FSim->AddItem("Channel1.Device1.On", TOpcValue::Bool(false));
  FSim->AddItem("Channel1.Device2.Date", TOpcValue::DateOle(45000.5));
  FSim->AddItem("Channel1.Big", TOpcValue::UInt(1));
  FSim->AddItem("Other.X", TOpcValue::Int(1, 3));
  FSim->AddItem("Top", TOpcValue::Int(1, 3));
  FSim->SetAddError("Channel1.Device1.Count", "Count refused");
  // CR LF, LF and CR each end a line; "Channel1.Big" fits lines 2 and 3.
  WriteFilter("channel1.device1.*\r\n*.Big\nChannel1.*\rT?p\r\n");
  WriteConfig();
  Start();

  const Lines lines = FLog.Lines();
  const auto first = std::find(lines.begin(), lines.end(), Execute + ": Configuration changed or init");
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(Lines(first, lines.end()),
            (Lines{Execute + ": Configuration changed or init",
                   Execute + ": Re init",
                   Execute + ": Activeate OPC connection",
                   Connected,
                   Execute + ": Enumerating OPC items",
                   "TInputOpcThread.GetAllItems[A] Found item=Top",
                   Execute + ": Item=Channel1.Device1.Temp Matching filter=channel1.device1.*",
                   Execute + ": Item=Channel1.Device1.Count Matching filter=channel1.device1.*",
                   Execute + ": Exception=Count refused",
                   Execute + ": Item=Channel1.Device1.Name Matching filter=channel1.device1.*",
                   Execute + ": Item=Channel1.Device1.On Matching filter=channel1.device1.*",
                   Execute + ": Item=Channel1.Device2.Date Matching filter=Channel1.*",
                   Execute + ": Item=Channel1.Big Matching filter=*.Big",
                   Execute + ": Item=Other.X - Not matched, ignore!",
                   Execute + ": Item=Top Matching filter=T?p",
                   Execute + ": Sleep=5000ms"}));

  // The group reads cleanly: a pass is only its sleep line.
  EXPECT_EQ(Pass(), Lines{Execute + ": Sleep=5000ms"});
  EXPECT_EQ(FTree.Get("Status.Input.OPC.A.CONNECTED")->Value, "-1");

  // An item that fails on the read fails the error check with its text.
  FSim->SetReadError("Channel1.Device1.Temp", "sensor broken");
  EXPECT_EQ(Pass(), (Lines{Execute + ": Exception.3=Error: Channel1.Device1.Temp: sensor broken",
                           Execute + ": Sleep=5000ms"}));
}

TEST_F(InputOpcTest, WritesChangesByType) {
  struct Row {
    std::string Item;
    TOpcValue Value;
    std::string Log;   // the WriteValue line after "]: "
    std::string Kind;  // empty: nothing stored
    std::string Stored;
  };
  const std::vector<Row> rows = {
      {"Dev.Temp", TOpcValue::Real(22.5), "Field=Input.OPC.A.Dev_Temp Type=5 Float.Value=22.5", "F", "22.5"},
      {"Dev.Single", TOpcValue::Real(0.25, 4), "Field=Input.OPC.A.Dev_Single Type=4 Float.Value=0.25", "F", "0.25"},
      {"Dev.Count", TOpcValue::Int(-7, 3), "Field=Input.OPC.A.Dev_Count Type=3 Integer.Value=-7", "I", "-7"},
      {"Dev.Byte", TOpcValue::UInt(200, 17), "Field=Input.OPC.A.Dev_Byte Type=17 Integer.Value=200", "I", "200"},
      {"Dev.Max", TOpcValue::UInt(9223372036854775807ULL), "Field=Input.OPC.A.Dev_Max Type=21 Integer.Value=9223372036854775807",
       "I", "9223372036854775807"},
      {"Dev.Name", TOpcValue::Text("pump 3", 8), "Field=Input.OPC.A.Dev_Name Type=8 String.Value=pump 3", "S", "pump 3"},
      // Lone line breaks travel; a CR LF pair cannot and is logged as lost.
      {"Dev.Note", TOpcValue::Text("a\nb\r", 8), "Field=Input.OPC.A.Dev_Note Type=8 String.Value=a\nb\r", "S", "a\nb\r"},
      {"Dev.Pair", TOpcValue::Text("a\r\nb", 8), "Value not written; Variable=Input.OPC.A.Dev_Pair; Value contains CR LF",
       "", ""},
      {"Dev.On", TOpcValue::Bool(true), "Field=Input.OPC.A.Dev_On Type=11 Boolean.Value=-1", "B", "-1"},
      {"Dev.Date", TOpcValue::DateOle(45000.5), "Field=Input.OPC.A.Dev_Date Type=7 (Unknown type!)", "", ""},
      {"Dev.List", TOpcValue::ArrayOf(3, {TOpcValue::Int(1, 3)}), "Field=Input.OPC.A.Dev_List Type=8195 (Unknown type!)",
       "", ""},
  };
  for (const auto& row : rows) FSim->AddItem(row.Item, TOpcValue::Int(0, 3));
  FSim->AddItem("Dev.Huge", TOpcValue::Int(0, 3));
  WriteFilter("Dev.*\r\n");
  WriteConfig();
  Start();

  for (const auto& row : rows) {
    FSim->SetValue(row.Item, row.Value);
    ASSERT_TRUE(Pump([&] { return Logged(WriteValue + ": " + row.Log); })) << row.Log << "\n" << testing::PrintToString(FLog.Lines());
    EXPECT_TRUE(Logged("TInputOpcThread.OnDataChange[A] Item=" + row.Item + "; Access path=; Value=" +
                       row.Value.AsString()));
    const auto stored = FTree.Get("Input.OPC.A." + row.Item.substr(0, 3) + "_" + row.Item.substr(4));
    if (row.Kind.empty()) {
      EXPECT_FALSE(stored.has_value()) << row.Item;
      continue;
    }
    ASSERT_TRUE(stored.has_value()) << row.Item;
    EXPECT_EQ(stored->Kind, row.Kind);
    EXPECT_EQ(stored->Value, row.Stored);
    EXPECT_EQ(stored->Quality, 192);
  }

  // An unsigned value above the signed 64-bit range is a conversion error,
  // not a wrapped negative number.
  FSim->SetValue("Dev.Huge", TOpcValue::UInt(9223372036854775813ULL));
  ASSERT_TRUE(Pump([&] { return mariadbtest::CountContaining(FLog.Lines(), WriteValue + ": Exception=") == 1; }));
  EXPECT_FALSE(FTree.Get("Input.OPC.A.Dev_Huge").has_value());
  const auto events = FWorker->Events();
  EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const std::string& e) {
    return !e.starts_with("datachange") || e == "datachange main";
  }));
}

TEST_F(InputOpcTest, ConnectionEventsInOrderOnTheirThreads) {
  FSim->AddItem("Dev.A", TOpcValue::Int(1, 3));
  WriteFilter("*");
  WriteConfig();
  Start();
  EXPECT_EQ(FWorker->Events(), Lines{"connect worker"});

  // An announced shutdown: the reason, then the disconnect, both delivered on
  // the main thread; the next pass builds everything again.
  FSim->Shutdown("Maintenance");
  ASSERT_TRUE(Pump([&] { return Logged(Disconnected); }));
  Lines lines = FLog.Lines();
  const auto shutdown = std::find(lines.begin(), lines.end(), "TInputOpcThread.OnServerShutdown[A]: Maintenance");
  ASSERT_NE(shutdown, lines.end());
  ASSERT_NE(shutdown + 1, lines.end());
  EXPECT_EQ(*(shutdown + 1), Disconnected);
  EXPECT_EQ(FWorker->Events(), (Lines{"connect worker", "shutdown main", "disconnect main"}));
  Lines pass = Pass();
  ASSERT_GE(pass.size(), 3u);
  EXPECT_EQ(Lines(pass.begin(), pass.begin() + 3),
            (Lines{Execute + ": Re init", Execute + ": Activeate OPC connection", Connected}));
  EXPECT_EQ(FSim->Connections(), 1u);

  // A connection lost without notice: only the disconnect.
  FSim->LoseConnections();
  ASSERT_TRUE(Pump([&] { return FWorker->Events().back() == "disconnect main"; }));
  EXPECT_EQ(mariadbtest::CountContaining(FLog.Lines(), Disconnected), 2u);
  pass = Pass();
  ASSERT_FALSE(pass.empty());
  EXPECT_EQ(pass.front(), Execute + ": Re init");

  // A reload of an active connection drops it on the worker thread first.
  WriteConfig();
  pass = Pass();
  ASSERT_GE(pass.size(), 3u);
  EXPECT_EQ(Lines(pass.begin(), pass.begin() + 3),
            (Lines{Execute + ": Configuration changed or init", Disconnected, Execute + ": Re init"}));
  const Lines events = FWorker->Events();
  EXPECT_EQ(Lines(events.end() - 2, events.end()), (Lines{"disconnect worker", "connect worker"}));
}

TEST_F(InputOpcTest, HandlersLogWhatTheClientReports) {
  FSim->AddItem("Dev.A", TOpcValue::Int(1, 3));
  WriteFilter("*");
  WriteConfig();
  Start();
  // As the client calls them (here on the main thread).
  const size_t mark = FLog.Size();
  FWorker->OnTimeout(FWorker->OpcConnection.get());
  FWorker->OnLog(FWorker->OpcConnection.get(), {0, "Keep-alive late", ""});
  FWorker->OnLog(FWorker->OpcConnection.get(), {0, "Retry", "3 of 5"});
  bool raise = true;
  FWorker->OnError(FWorker->OpcConnection.get(), "Not connected", raise);
  EXPECT_FALSE(raise);
  EXPECT_EQ(FLog.Since(mark), (Lines{"TInputOpcThread.OnTimeout[A]", "TInputOpcThread.OnLog[A]: Keep-alive late ()",
                                     "TInputOpcThread.OnLog[A]: Retry (3 of 5)",
                                     "TInputOpcThread.OnError[A]: Not connected"}));
  // None of them asks for a re-initialisation.
  EXPECT_EQ(Pass(), Lines{Execute + ": Sleep=5000ms"});
}

TEST_F(InputOpcTest, WithoutFilterFileTheInstanceWaits) {
  FSim->AddItem("Dev.A", TOpcValue::Int(1, 3));
  WriteConfig();
  Start();
  EXPECT_EQ(Pass(), (Lines{Execute + ": Wait for init", Execute + ": Sleep=500ms"}));
  EXPECT_EQ(FSim->Connections(), 0u);
  EXPECT_FALSE(FTree.Get("Status.Input.OPC.A.HEARTBEAT").has_value());

  // The filter alone changes nothing; the next save of Config.INI does.
  WriteFilter("*");
  EXPECT_EQ(Pass(), (Lines{Execute + ": Wait for init", Execute + ": Sleep=500ms"}));
  WriteConfig();
  const Lines pass = Pass();
  EXPECT_NE(std::find(pass.begin(), pass.end(), Connected), pass.end());
  EXPECT_TRUE(FTree.Get("Status.Input.OPC.A.HEARTBEAT").has_value());
}

TEST_F(InputOpcTest, MalformedMaskEndsTheEnumerationEachPass) {
  FSim->AddItem("Dev.A", TOpcValue::Int(1, 3));
  WriteFilter("Dev.*\r\nDev[abc\r\n");
  WriteConfig();
  Start();
  const Lines expected = {Execute + ": Exception.3=Invalid filter mask: Dev[abc", Execute + ": Sleep=5000ms"};
  Lines lines = FLog.Lines();
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), expected);
  const Lines pass = Pass();
  ASSERT_GE(pass.size(), 2u);
  EXPECT_EQ(pass.front(), Execute + ": Re init");
  EXPECT_EQ(Lines(pass.end() - 2, pass.end()), expected);
}

TEST_F(InputOpcTest, DaServerFailsEachPassWithoutCrash) {
  opcworkertest::SimServer.reset();  // the real backends: OPC DA is the stand-in
  WriteFilter("*");
  WriteConfig("[Connection]\r\nName=Vendor.Server.1\r\nHost=plc7\r\n");
  Start();
  const std::string failure =
      Execute + ": Exception.3=" + platform::opc::DaNotAvailableText("Vendor.Server.1", "plc7");
  const Lines expected = {Execute + ": Re init", Execute + ": Activeate OPC connection", failure,
                          Execute + ": Sleep=5000ms"};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Pass(), expected);
  EXPECT_EQ(FTree.Get("Status.Input.OPC.A.CONNECTED")->Value, "0");
}

}  // namespace
