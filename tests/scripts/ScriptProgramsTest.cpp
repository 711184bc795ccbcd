// The script module's programs in a temporary installation tree with the
// real store console: the paths that need no compiled script (a missing
// "Script.TXT", an unknown language) and a stop by SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/common/ModuleProgramFixture.h"

namespace {

using namespace std::chrono_literals;
using moduletest::CountContaining;
using moduletest::Eventually;
using moduletest::LogLines;
using moduletest::Program;
using Lines = std::vector<std::string>;

const std::string Execute = "TScriptThread.Execute[A]: ";

// Ends the program with SIGTERM; it must be gone within a second with
// exit code 0.
void Terminate(Program& AProgram) {
  const auto start = std::chrono::steady_clock::now();
  AProgram.Process().Signal(SIGTERM);
  const auto exit = AProgram.Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value()) << "the program did not stop";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
}

// The console program: a missing "Script.TXT" is logged with its full path
// at every check, the instance waits for a configuration and writes no
// heartbeat, and SIGTERM ends it at once.
TEST(ScriptPrograms, ConsoleWithoutScript) {
  moduletest::ModuleTree tree("Scripts", "Scripts");
  tree.WriteInstanceFile("A", "Config.INI", "[Script]\r\nIntervalMS=100\r\n");
  Program console({tree.ConsoleProgram().string(), "/name", "A"});
  const std::string missing = Execute + "Script file not found=" + (tree.InstanceDir("A") / "Script.TXT").string();
  ASSERT_TRUE(console.WaitForLine(missing));
  ASSERT_TRUE(console.WaitForLine(missing));
  ASSERT_TRUE(console.WaitForLine(Execute + "Sleep=500ms"));
  EXPECT_EQ(CountContaining(console.Lines(), Execute + "Wait for init"), CountContaining(console.Lines(), missing));
  EXPECT_EQ(CountContaining(console.Lines(), "Sleep=100ms"), 0u);
  EXPECT_EQ(tree.ReadStore("Status.Input.Scripts.A.HEARTBEAT"), "");
  Terminate(console);
  console.ReadToEnd();
  EXPECT_EQ(console.Lines().back(), "TScriptThread.Destroy[A]");
}

// The service program runs the same worker under its service name and logs
// into the instance folder: an unknown language is reported by the reload.
TEST(ScriptPrograms, ServiceWithUnknownLanguage) {
  moduletest::ModuleTree tree("Scripts", "Scripts");
  tree.WriteInstanceFile("A", "Script.TXT", "begin end.");
  tree.WriteInstanceFile("A", "Config.INI", "[Script]\r\nLanguage=Foo\r\n");
  Program service({tree.ServiceProgram().string(), "/name", "ZOMA_ScriptsSvc_A"});
  const auto log = tree.InstanceLog("A");
  ASSERT_TRUE(Eventually([&] { return CountContaining(LogLines(log), "]: Sleep=500ms") >= 2; }));
  const Lines lines = LogLines(log);
  const std::vector<std::string> pass = {Execute + "Configuration changed or init",
                                         Execute + "Exception.2=Language 'Foo' not found", Execute + "Wait for init",
                                         Execute + "Sleep=500ms"};
  const auto first = std::find(lines.begin(), lines.end(), pass[0]);
  ASSERT_GE(std::distance(first, lines.end()), 8);
  EXPECT_EQ(Lines(first, first + 4), pass);
  EXPECT_EQ(Lines(first + 4, first + 8), pass);
  Terminate(service);
}

}  // namespace
