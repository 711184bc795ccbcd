// ZOMA_TargetMySqlConsole and ZOMA_TargetMySql as child processes in a
// temporary installation tree, with the real store console and the test
// MariaDB server: store values reach the database through the template, the
// status reaches the store, and both programs stop in order.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/UnitStoreClient.h"
#include "common/UnitTools.h"
#include "tests/inputs/mysql/MariaDbServer.h"
#include "tests/inputs/mysql/ProgramTree.h"
#include "tests/inputs/mysql/WorkerHarness.h"

namespace {

using namespace mariadbtest;
using moduletest::Eventually;
using moduletest::LogLines;
using moduletest::Program;
using Lines = std::vector<std::string>;

const std::string Label = "TTargetMySqlThread.";

// Prepares the table, settings, task and store values before a test starts its program, so the
// first pass finds everything. FTree is declared after FDatabase and is therefore destroyed before
// it.
class TargetMySqlProgramsTest : public ::testing::Test {
 protected:
  TargetMySqlProgramsTest() : FTree("TargetMySql") {
    FDatabase.Exec("CREATE TABLE m (id INT PRIMARY KEY, v DOUBLE, s TEXT)");
    FTree.WriteConfig("A", ConnectionSection(FDatabase.Name()) + "[Tasks]\r\nIntervalMS=100\r\n");
    // The placeholders repeat the Variable names exactly and stand without quotes, because the
    // worker quotes texts itself. REPLACE on the fixed key 1 keeps a single row, however many 100
    // ms passes run.
    FTree.WriteTask("A", "0.INI",
                    "[Input]\r\nCount=2\r\n[Input.1]\r\nVariable=Plant.Temp\r\nKind=Float\r\n"
                    "[Input.2]\r\nVariable=Plant.Name\r\nKind=String\r\n[Output]\r\nSQL=" +
                        Encode64("REPLACE INTO m VALUES (1, <Plant.Temp>, <Plant.Name>)") + "\r\n");
    TStoreClient client("127.0.0.1", FTree.Port());
    // EXPECT rather than ASSERT, which cannot be used in a constructor because it returns.
    EXPECT_TRUE(client.WriteFloat("Plant.Temp", 21.5));
    EXPECT_TRUE(client.WriteStr("Plant.Name", "Line 'A'"));
  }

  // Compares the whole result, so a row not yet written is simply false and the check can be
  // polled.
  bool Landed() {
    const Rows rows = FDatabase.Query("SELECT v, s FROM m WHERE id = 1");
    return rows == Rows{{"21.5", "Line 'A'"}};
  }

  TestDatabase FDatabase;
  ProgramTree FTree;
};

TEST_F(TargetMySqlProgramsTest, ConsoleWritesAndStopsOnInterrupt) {
  Program console({FTree.ConsoleProgram().string(), "/name", "A"});
  // Without the C++ escapes the text reads "Line \'A\'": the float goes in bare, the text in
  // double quotes with its apostrophes escaped.
  ASSERT_TRUE(
      console.WaitForLine(Label + "Execute[A]: SQL: REPLACE INTO m VALUES (1, 21.5, \"Line \\'A\\'\")"));
  // Polled because the worker logs a statement before it runs it, so the line alone does not prove
  // the row.
  EXPECT_TRUE(Eventually([&] { return Landed(); }));
  EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Status.Target.MySQL.A.CONNECTED") == "-1"; }));
  EXPECT_FALSE(FTree.ReadStore("Status.Target.MySQL.A.HEARTBEAT").empty());

  console.Process().Signal(SIGINT);
  const auto exit = console.Process().WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  // Collects the output left after the exit; the last four lines are compared next and must all be
  // there.
  console.ReadToEnd();
  const Lines& lines = console.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{Label + "Disconnect[A]", Label + "Disconnect[A]: Close",
                   Label + "Disconnect[A] Close done", Label + "Destroy[A]"}));
  // Polled since the server may take a moment to end a session after the client has closed it.
  EXPECT_TRUE(Eventually([&] { return Server().UserSessions(FDatabase.Name()).empty(); }));
  EXPECT_EQ(moduletest::CountContaining(lines, TestPassword), 0u);
}

TEST_F(TargetMySqlProgramsTest, ServiceWritesAndStopsOnTerm) {
  Program service({FTree.ServiceProgram().string(), "/name", "ZOMA_TargetMySqlSvc_A"});
  const auto log = FTree.InstanceLog("A");
  EXPECT_TRUE(Eventually([&] { return Landed(); }));
  // The leading bracket matters: the reload logs templates as "]: * SQL: ", which must not count
  // as an executed statement.
  ASSERT_TRUE(Eventually([&] { return moduletest::CountContaining(LogLines(log), "]: SQL: ") > 0; }));
  const Lines first = LogLines(log);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 3),
            (Lines{"TZOMA_TargetMySqlSvc.ServiceCreate[A]: Application.Installing=false",
                   "TZOMA_TargetMySqlSvc.GetServiceController[A]", "TZOMA_TargetMySqlSvc.ServiceStart[A]"}));

  service.Process().Signal(SIGTERM);
  const auto exit = service.Process().WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  // Read again after the exit, so the log includes the shutdown. The service's own last line must
  // follow the worker's disconnect, which may appear just once.
  const Lines lines = LogLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TZOMA_TargetMySqlSvc.ServiceDestroy[A]");
  EXPECT_EQ(moduletest::CountContaining(lines, Label + "Disconnect[A] Close done"), 1u);
  EXPECT_TRUE(Eventually([&] { return Server().UserSessions(FDatabase.Name()).empty(); }));
}

}  // namespace
