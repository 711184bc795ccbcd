// ZOMA_InputMySqlConsole and ZOMA_InputMySql as child processes in a
// temporary installation tree, with the real store console and the test
// MariaDB server: query results and status reach the store, and both
// programs stop in order, closing the database connection.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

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

// Each test starts with a fixture that fills a one-row table and writes instance A's files, so a
// started program finds its query and its data at once. The test then launches one program, waits
// for its log lines and polls the store for the values, sends a signal, and checks the exit code
// and the order of the last log lines. Log and store are filled by another process, so most store
// checks poll instead of reading once.
const std::string Label = "TInputMySqlThread.";

// The 100 ms interval keeps the wait for a first result short. With MultipleRows off, each column
// gives a variable named after it, so this query fills Input.MySQL.A.v and Input.MySQL.A.s.
void WriteInstance(const ProgramTree& ATree, const TestDatabase& ADatabase) {
  ATree.WriteConfig("A", ConnectionSection(ADatabase.Name()) + "[Query]\r\nIntervalMS=100\r\n");
  ATree.WriteTask(
      "A", "0.INI",
      "[MultipleRows]\r\nEnabled=0\r\n[Query]\r\nSQL_Base64=" + Encode64("SELECT v, s FROM t") + "\r\n");
}

// A missing text gives ALines.size(), which is beyond every real index, so an "is before" check
// fails when its left-hand text was never logged.
size_t IndexOf(const Lines& ALines, const std::string& AText) {
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (ALines[i].find(AText) != std::string::npos) return i;
  }
  return ALines.size();
}

class InputMySqlProgramsTest : public ::testing::Test {
 protected:
  InputMySqlProgramsTest() : FTree("InputMySql") {
    FDatabase.Exec("CREATE TABLE t (v INT, s VARCHAR(10))");
    FDatabase.Exec("INSERT INTO t VALUES (42, 'hello')");
    WriteInstance(FTree, FDatabase);
  }

  // Declared before FTree, so the database exists first and is destroyed last.
  TestDatabase FDatabase;
  ProgramTree FTree;
};

TEST_F(InputMySqlProgramsTest, ConsoleReadsAndStopsOnInterrupt) {
  Program console({FTree.ConsoleProgram().string(), "/name", "A"});
  ASSERT_TRUE(console.WaitForLine(Label + "Connect[A]: Opening socket done"));
  // Column s comes second in the query, so this line also shows that the pass got beyond v.
  ASSERT_TRUE(console.WaitForLine(Label + "WriteValue[A]: Field=s Type=24 String.Value=hello"));
  EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Input.MySQL.A.v") == "42"; }));
  EXPECT_EQ(FTree.ReadStore("Input.MySQL.A.s"), "hello");
  // The store holds a true Boolean as -1.
  EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Status.Input.MySQL.A.CONNECTED") == "-1"; }));
  EXPECT_FALSE(FTree.ReadStore("Status.Input.MySQL.A.HEARTBEAT").empty());

  console.Process().Signal(SIGINT);
  const auto exit = console.Process().WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  // Collects the output still unread after the exit; without it the last four lines might not be
  // the final ones.
  console.ReadToEnd();
  const Lines& lines = console.Lines();
  // The console waits for the worker's clean-up, which closes the database
  // after the store client, and then frees it.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{Label + "Disconnect[A]", Label + "Disconnect[A]: Close",
                   Label + "Disconnect[A] Close done", Label + "Destroy[A]"}));
  // Polled, since the server may list a session briefly after the client has closed it.
  EXPECT_TRUE(Eventually([&] { return Server().UserSessions(FDatabase.Name()).empty(); }));
  EXPECT_EQ(moduletest::CountContaining(lines, TestPassword), 0u);
}

TEST_F(InputMySqlProgramsTest, ServiceReadsAndStopsOnTerm) {
  Program service({FTree.ServiceProgram().string(), "/name", "ZOMA_InputMySqlSvc_A"});
  const auto log = FTree.InstanceLog("A");
  ASSERT_TRUE(Eventually([&] { return moduletest::CountContaining(LogLines(log), "Integer.Value=42") > 0; }));
  const Lines first = LogLines(log);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 3),
            (Lines{"TZOMA_InputMySqlSvc.ServiceCreate[A]: Application.Installing=false",
                   "TZOMA_InputMySqlSvc.GetServiceController[A]", "TZOMA_InputMySqlSvc.ServiceStart[A]"}));
  EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Input.MySQL.A.v") == "42"; }));

  service.Process().Signal(SIGTERM);
  const auto exit = service.Process().WaitFor(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  const Lines lines = LogLines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "TZOMA_InputMySqlSvc.ServiceDestroy[A]");
  // Stopping must be logged before the worker's disconnect has finished.
  EXPECT_LT(IndexOf(lines, "TZOMA_InputMySqlSvc.ServiceStop[A]"),
            IndexOf(lines, Label + "Disconnect[A] Close done"));
  EXPECT_TRUE(Eventually([&] { return Server().UserSessions(FDatabase.Name()).empty(); }));
}

}  // namespace
