// The test module's service and console programs as child processes in a
// temporary installation tree, with the real store console on a free port:
// first lines, heartbeat, reload, failed reload, defaults, no store, two
// instances, stop by signal, refused names.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/ModuleProgramFixture.h"

namespace {

using namespace moduletest;
using Lines = std::vector<std::string>;

const std::string Execute = "TTestModuleThread.Execute[A]";

Lines FirstLines(const Lines& ALines, size_t ACount) {
  return Lines(ALines.begin(), ALines.begin() + static_cast<long>(std::min(ACount, ALines.size())));
}

Lines WorkerStartLines(uint16_t APort, const std::string& AValue, const std::string& AInterval) {
  return {"TTestModuleThread.Create[A]",
          Execute + ": Init",
          Execute + ": Init store; Store server=127.0.0.1:" + std::to_string(APort),
          Execute + ": Entering thread loop",
          Execute + ": Configuration changed or init",
          Execute + ": Load Value=" + AValue,
          Execute + ": Work Value=" + AValue,
          Execute + ": Sleep=" + AInterval + "ms"};
}

// A console instance: its first lines, its heartbeat and value in the store,
// a changed Config.INI taken over, a failing reload that keeps the old
// settings at work, and an orderly stop on SIGINT.
TEST(ModuleConsoleTest, RunsReloadsAndStopsOnInterrupt) {
  ModuleTree tree;
  tree.WriteTestConfig("A", "IntervalMS=200\r\nValue=first\r\n");
  Program console({tree.ConsoleProgram().string(), "/name", "A"});
  ASSERT_TRUE(console.WaitForLine(Execute + ": Sleep=200ms"));
  Lines expected = {"Instance \"A\" started."};
  for (const auto& l : WorkerStartLines(tree.Port(), "first", "200")) expected.push_back(l);
  EXPECT_EQ(console.Lines(), expected);

  EXPECT_TRUE(Eventually([&] { return !tree.ReadStore("Status.Test.Module.A.HEARTBEAT").empty(); }));
  EXPECT_EQ(tree.ReadStore("Status.Test.Module.A.CONNECTED"), "-1");
  EXPECT_EQ(tree.ReadStore("Test.Module.A.Value"), "first");

  tree.WriteTestConfig("A", "IntervalMS=200\r\nValue=second\r\n");
  ASSERT_TRUE(console.WaitForLine(Execute + ": Work Value=second"));
  EXPECT_TRUE(Eventually([&] { return tree.ReadStore("Test.Module.A.Value") == "second"; }));

  tree.WriteTestConfig("A", "IntervalMS=200\r\nValue=bad\r\nFail=1\r\n");
  ASSERT_TRUE(console.WaitForLine(Execute + ": Exception.2=Test load failure"));
  ASSERT_TRUE(console.WaitForLine(Execute + ": Work Value=second"));
  EXPECT_EQ(CountContaining(console.Lines(), "Work Value=bad"), 0u);

  console.Process().Signal(SIGINT);
  const auto exit = console.Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  console.ReadToEnd();
  EXPECT_EQ(console.Lines().back(), "TTestModuleThread.Destroy[A]");
  // Console instances share the log folder beside the program.
  const Lines logged = LogLines(tree.Tree().KindDir(KindFolder) / "Log" / "current.log");
  EXPECT_EQ(FirstLines(logged, expected.size()), expected);
}

// SIGTERM and SIGHUP stop the console as SIGINT does, also in the middle of
// a long interval.
TEST(ModuleConsoleTest, StopsInOrderOnTermAndHangup) {
  ModuleTree tree;
  tree.WriteTestConfig("A", "IntervalMS=60000\r\n");
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Program console({tree.ConsoleProgram().string(), "/name", "A"});
    ASSERT_TRUE(console.WaitForLine(Execute + ": Sleep=60000ms"));
    console.Process().Signal(signal);
    const auto exit = console.Process().WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
    console.ReadToEnd();
    EXPECT_EQ(console.Lines().back(), "TTestModuleThread.Destroy[A]");
  }
}

// Without a store and without an instance folder: defaults in every pass,
// and the passes go on without exceptions.
TEST(ModuleConsoleTest, NoStoreAndNoInstanceFolder) {
  ModuleTree tree(false);
  Program console({tree.ConsoleProgram().string(), "/name", "A"});
  ASSERT_TRUE(console.WaitForLine(Execute + ": Work Value=default"));
  ASSERT_TRUE(console.WaitForLine(Execute + ": Work Value=default"));
  console.Process().Signal(SIGTERM);
  ASSERT_TRUE(console.Process().WaitFor(10s).has_value());
  console.ReadToEnd();
  EXPECT_EQ(CountContaining(console.Lines(), "Exception"), 0u);
  EXPECT_EQ(CountContaining(console.Lines(), "]: Configuration changed or init"),
            CountContaining(console.Lines(), "]: Work Value=default"));
  EXPECT_FALSE(fs::exists(tree.Tree().KindDir(KindFolder) / "Instances" / "A"));
}

// A service instance: its handler lines around the worker's, the heartbeat,
// and a stop by SIGTERM in the middle of a 60 s interval.
TEST(ModuleServiceTest, RunsAndStopsOnTerm) {
  ModuleTree tree;
  tree.WriteTestConfig("A", "IntervalMS=60000\r\nValue=svc\r\n");
  Program service({tree.ServiceProgram().string(), "/name", "ZOMA_TestModuleSvc_A"});
  const fs::path log = tree.InstanceLog("A");
  ASSERT_TRUE(Eventually([&] { return CountContaining(LogLines(log), "]: Sleep=60000ms") == 1; }));
  Lines expected = {"TZOMA_TestModuleSvc.ServiceCreate[A]: Application.Installing=false",
                    "TZOMA_TestModuleSvc.GetServiceController[A]", "TZOMA_TestModuleSvc.ServiceStart[A]"};
  for (const auto& l : WorkerStartLines(tree.Port(), "svc", "60000")) expected.push_back(l);
  EXPECT_EQ(LogLines(log), expected);
  EXPECT_TRUE(Eventually([&] { return !tree.ReadStore("Status.Test.Module.A.HEARTBEAT").empty(); }));
  EXPECT_EQ(tree.ReadStore("Test.Module.A.Value"), "svc");

  const auto start = std::chrono::steady_clock::now();
  service.Process().Signal(SIGTERM);
  const auto exit = service.Process().WaitFor(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  // The interval wait ends on the stop, not after its 60 s.
  EXPECT_LT(took, 1s);
  const Lines lines = LogLines(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"TZOMA_TestModuleSvc.ServiceStop[A]", "TTestModuleThread.Destroy[A]",
                   "TZOMA_TestModuleSvc.ServiceDestroy[A]"}));
}

// Two instances of one module: two instance folders read, two log folders
// written.
TEST(ModuleServiceTest, TwoInstancesKeepApart) {
  ModuleTree tree;
  tree.WriteTestConfig("A", "IntervalMS=60000\r\nValue=alpha\r\n");
  tree.WriteTestConfig("B", "IntervalMS=60000\r\nValue=beta\r\n");
  Program a({tree.ServiceProgram().string(), "/name", "ZOMA_TestModuleSvc_A"});
  Program b({tree.ServiceProgram().string(), "/name:ZOMA_TestModuleSvc_B"});
  for (const char* instance : {"A", "B"}) {
    ASSERT_TRUE(Eventually([&] { return CountContaining(LogLines(tree.InstanceLog(instance)), "]: Sleep=") == 1; }))
        << instance;
  }
  EXPECT_EQ(tree.ReadStore("Test.Module.A.Value"), "alpha");
  EXPECT_EQ(tree.ReadStore("Test.Module.B.Value"), "beta");
  const Lines logA = LogLines(tree.InstanceLog("A"));
  const Lines logB = LogLines(tree.InstanceLog("B"));
  EXPECT_EQ(CountContaining(logA, "[A]"), logA.size());
  EXPECT_EQ(CountContaining(logB, "[B]"), logB.size());
  EXPECT_EQ(CountContaining(logB, "Work Value=beta"), 1u);
  for (Program* p : {&a, &b}) {
    p->Process().Signal(SIGTERM);
    const auto exit = p->Process().WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->ExitCode, 0);
  }
}

// Names that are not the module's prefix and letters and digits are refused
// before anything is logged or created.
TEST(ModuleProgramsTest, RefusedNames) {
  struct Case {
    bool Service;
    Lines Args;
    std::string Message;
  };
  const std::string badService =
      "Please specify the service name as ZOMA_TestModuleSvc_ followed by letters and digits with /name switch";
  const std::string badInstance =
      "Exception: Please specify the instance name as letters and digits with /name switch";
  const Case cases[] = {
      {true, {}, "Please specify the service name with /name switch"},
      {true, {"/name", "ZOMA_TestModuleSvc_A.b"}, badService},
      {true, {"/name", "ZOMA_TestModuleSvc_"}, badService},
      {true, {"/name", "ZOMA_OtherSvc_A"}, badService},
      {true, {"/name", "ZOMA_TestModuleSvc_../../A"}, badService},
      {false, {}, "Exception: Please specify the instance name with /name switch"},
      {false, {"/name", "A b"}, badInstance},
      {false, {"/name", "../A"}, badInstance},
      {false, {"/name", "ZOMA_TestModuleSvc_A"}, badInstance},
  };
  ModuleTree tree(false);
  for (const Case& c : cases) {
    Lines argv = {(c.Service ? tree.ServiceProgram() : tree.ConsoleProgram()).string()};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    SCOPED_TRACE(argv.back());
    Program program(argv);
    const auto exit = program.Process().WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->ExitCode, 1);
    program.ReadToEnd();
    EXPECT_EQ(CountContaining(program.Lines(), c.Message), 1u);
    EXPECT_FALSE(fs::exists(tree.Tree().KindDir(KindFolder) / "Instances"));
    EXPECT_FALSE(fs::exists(tree.Tree().KindDir(KindFolder) / "Log"));
  }
}

}  // namespace
