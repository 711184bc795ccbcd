// The script worker in process, with real scripts, against the real store
// (a child process). GoogleTest runs the tests on the main thread, which
// serves the worker's log lines while the test waits.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/support/EngineFileAccess.h"
#include "scripts/UnitThread.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string Execute = "TScriptThread.Execute[A]: ";

class ScriptWorker : public ::testing::Test {
 protected:
  ScriptWorker() : FTree("Scripts", "Scripts") { fsInitEngine(); }
  ~ScriptWorker() override { StopWorker(); }

  // Starts the worker of instance "A".
  void StartWorker() {
    FWorker.reset(new TScriptThread("A", &FLog.Handler));
    FWorker->ProgramDir = FTree.Tree().KindDir("Scripts");
    FWorker->Start();
  }
  // Returns how long the stop took.
  std::chrono::milliseconds StopWorker() {
    const auto start = std::chrono::steady_clock::now();
    FWorker.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  // "Script.TXT" (nothing: removed) and a "Config.INI" with a modification
  // time of its own, written last as the configuration tool does.
  void Save(const std::string* AScript, const std::string& AConfig) {
    const fs::path dir = FTree.InstanceDir("A");
    if (AScript != nullptr) {
      FTree.WriteInstanceFile("A", "Script.TXT", *AScript);
    } else {
      fs::remove(dir / "Script.TXT");
    }
    FTree.WriteInstanceFile("A", "Config.INI", "[Script]\r\n" + AConfig);
    FMTime += 1s;
    fs::last_write_time(dir / "Config.INI", FMTime);
  }
  void Save(const std::string& AScript, const std::string& AConfig) { Save(&AScript, AConfig); }

  // Serves the worker's log lines until ACheck holds; false after ATimeout.
  bool WaitUntil(const std::function<bool()>& ACheck, std::chrono::milliseconds ATimeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + ATimeout;
    while (!ACheck()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      platform::CheckSynchronize(10ms);
    }
    return true;
  }
  bool WaitForLine(const std::string& ALine, size_t ACount = 1) {
    return WaitUntil([&] { return FLog.Count(ALine) >= ACount; });
  }
  // Serves the log for ADuration.
  void Serve(std::chrono::milliseconds ADuration) {
    WaitUntil([] { return false; }, ADuration);
  }

  // The worker's own lines (those of Execute), without the prefix.
  Lines ExecuteLines() const {
    Lines lines;
    for (const std::string& line : FLog.With(Execute)) lines.push_back(line.substr(Execute.size()));
    return lines;
  }
  // The lines of the last complete pass that reloaded the configuration:
  // from "Configuration changed or init" to its "Sleep=".
  Lines LastReload() const {
    const Lines lines = ExecuteLines();
    Lines pass;
    for (size_t i = lines.size(); i-- > 0;) {
      if (lines[i] != "Configuration changed or init") continue;
      for (size_t j = i; j < lines.size(); ++j) {
        pass.push_back(lines[j]);
        if (lines[j].starts_with("Sleep=")) return pass;
      }
      pass.clear();
    }
    return pass;
  }

  std::string Heartbeat() const { return FTree.ReadStore("Status.Input.Scripts.A.HEARTBEAT"); }
  std::string ScriptFile() const { return (FTree.InstanceDir("A") / "Script.TXT").string(); }

  moduletest::ModuleTree FTree;
  testsupport::LogCapture FLog;
  TWorkerHandle FWorker;
  fs::file_time_type FMTime = fs::file_time_type::clock::now() - 1h;
};

// Without an earlier good script, every failure leaves the worker waiting
// for a configuration: the reason is logged at every check, then "Wait for
// init" and a 500 ms pause, and no heartbeat is written. A fixed script
// saved with a new "Config.INI" starts it.
TEST_F(ScriptWorker, FailedCompilesWaitForInitWithoutHeartbeat) {
  struct TRow {
    const char* Case;
    std::optional<std::string> Script;  // none: no "Script.TXT"
    std::string Config;
    Lines Expected;  // between the reload line and "Wait for init"
  };
  const std::string missing = "Script file not found=" + ScriptFile();
  const std::vector<TRow> rows = {
      {"syntax error", "begin\r\n  x := ;\r\nend.", "IntervalMS=100\r\n",
       {"Compile error=Expression expected; Line=2:8"}},
      {"UTF-16 with byte-order mark", "\xFF\xFE" "b\0e\0g\0i\0n\0 \0x\0 \0:\0=\0 \0;\0"s,
       "IntervalMS=100\r\n", {"Compile error=Expression expected; Line=1:12"}},
      {"BasicScript text as PascalScript", "dim x\r\nx = 1\r\n", "Language=PascalScript\r\n",
       {"Compile error='BEGIN' expected; Line=1:1"}},
      {"missing script", std::nullopt, "", {missing, "Compile error='BEGIN' expected; Line=1:1"}},
      {"unknown language", "begin end.", "Language=Foo\r\n", {"Exception.2=Language 'Foo' not found"}},
  };
  const auto start = std::chrono::steady_clock::now();
  StartWorker();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    Save(row.Script ? &*row.Script : nullptr, row.Config);
    Lines expected = {"Configuration changed or init"};
    expected.insert(expected.end(), row.Expected.begin(), row.Expected.end());
    expected.insert(expected.end(), {"Wait for init", "Sleep=500ms"});
    // Every pass checks again while nothing is loaded.
    EXPECT_TRUE(WaitUntil([&] { return LastReload() == expected; })) << testing::PrintToString(LastReload());
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (elapsed < 1500ms) Serve(1500ms - elapsed);
  EXPECT_EQ(Heartbeat(), "");
  EXPECT_EQ(FLog.Count(Execute + "Sleep=100ms"), 0u);

  Save("begin end.", "IntervalMS=100\r\n");
  ASSERT_TRUE(WaitForLine(Execute + "Sleep=100ms"));
  EXPECT_EQ(LastReload(), (Lines{"Configuration changed or init", "Sleep=100ms"}));
  EXPECT_TRUE(WaitUntil([&] { return !Heartbeat().empty(); }));
}

// A failed compile after a good script: the old program is gone, so the
// worker stops running it and stops its heartbeat, and compiles again at
// each check until a good script is saved.
TEST_F(ScriptWorker, FailedCompileAfterAGoodScriptStopsTheHeartbeat) {
  const std::string counter = "var n: Integer;\r\nbegin\r\n  n := n + 1;\r\n  WriteInt('Runs', n);\r\nend.";
  const auto runs = [&] { return std::atoll(FTree.ReadStore("Script.A.Runs").c_str()); };
  Save(counter, "IntervalMS=100\r\n");
  StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return runs() >= 2 && !Heartbeat().empty(); }));

  Save("begin x := ; end.", "IntervalMS=100\r\n");
  const std::string error = Execute + "Compile error=Expression expected; Line=1:12";
  ASSERT_TRUE(WaitForLine(error));
  const int64_t runsAfter = runs();
  const std::string heartbeat = Heartbeat();
  // The next configuration check, about 2 s later, tries again.
  ASSERT_TRUE(WaitForLine(error, 2));
  EXPECT_EQ(runs(), runsAfter);
  EXPECT_EQ(Heartbeat(), heartbeat);
  EXPECT_GE(FLog.Count(Execute + "Wait for init"), 2u);

  // The good script starts afresh: its count begins again at 1.
  Save(counter, "IntervalMS=100\r\n");
  ASSERT_TRUE(WaitUntil([&] { return runs() < runsAfter; }));
  EXPECT_TRUE(WaitUntil([&] { return Heartbeat() != heartbeat; }, 3s));
}

// Each pass runs the program once: a script's message box and its host
// calls happen on the way, an exception that leaves the run is logged and
// the pass goes on to its pause (a negative interval counts as 0), and the
// heartbeat keeps going.
TEST_F(ScriptWorker, EachPassRunsTheProgramOnce) {
  Save("var n: Integer; q: Word; t: Int64;\r\n"
       "begin\r\n"
       "  n := n + 1;\r\n"
       "  if n <= 3 then\r\n"
       "  begin\r\n"
       "    ShowMessage('pass ' + IntToStr(n));\r\n"
       "    WriteInt('N', n);\r\n"
       "    if ReadIntQuality('Script.A.N', q, t) = n then WriteInt('Quality', q);\r\n"
       "    if n mod 2 = 1 then StrToInt('boom ' + IntToStr(n));\r\n"
       "  end;\r\n"
       "  WriteInt('Runs', n);\r\n"
       "end.",
       "IntervalMS=-5\r\nFileRoots=export\r\n");
  StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return std::atoll(FTree.ReadStore("Script.A.Runs").c_str()) > 3; }));
  Lines lines = ExecuteLines();
  const auto first = std::find(lines.begin(), lines.end(), "Configuration changed or init");
  ASSERT_GE(std::distance(first, lines.end()), 9);
  EXPECT_EQ(Lines(first, first + 9),
            (Lines{"Configuration changed or init", "ShowMessage: pass 1",
                   "Execute exception='boom 1' is not a valid integer value", "Sleep=0ms", "ShowMessage: pass 2",
                   "Sleep=0ms", "ShowMessage: pass 3", "Execute exception='boom 3' is not a valid integer value",
                   "Sleep=0ms"}));
  EXPECT_EQ(FTree.ReadStore("Script.A.N"), "3");
  EXPECT_EQ(FTree.ReadStore("Script.A.Quality"), "192");
  EXPECT_TRUE(WaitUntil([&] { return !Heartbeat().empty(); }));
  // Scripts open files in the instance folder and the folders of "FileRoots".
  EXPECT_EQ(fsFileRoots(), (std::vector<fs::path>{FTree.InstanceDir("A"), FTree.InstanceDir("A") / "export"}));
}

// A stop reaches a script that never returns by itself: the stop hook ends
// the run, and the worker is done well within a second.
TEST_F(ScriptWorker, StopEndsARunningScript) {
  Save("begin\r\n  WriteBool('Looping', True);\r\n  while true do ;\r\nend.", "IntervalMS=100\r\n");
  StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return FTree.ReadStore("Script.A.Looping") == "-1"; }));
  Serve(100ms);
  EXPECT_LT(StopWorker(), 1000ms);
  EXPECT_TRUE(FLog.Contains("TScriptThread.Destroy[A]"));
  EXPECT_EQ(FLog.With(Execute + "Execute exception=").size(), 0u);
}

// Recursion without end stops at the engine's call-depth bound with its
// error, before the worker's stack ends, and the next pass runs again.
TEST_F(ScriptWorker, EndlessRecursionIsAScriptError) {
  Save("function F(n: Integer): Integer;\r\n"
       "begin\r\n"
       "  Result := F(n + 1);\r\n"
       "end;\r\n"
       "begin\r\n"
       "  F(0);\r\n"
       "end.",
       "IntervalMS=100\r\n");
  StartWorker();
  ASSERT_TRUE(WaitForLine(Execute + "Execute exception=Stack overflow", 2));
  EXPECT_EQ(FLog.With(Execute + "Execute exception=").size(), FLog.Count(Execute + "Execute exception=Stack overflow"));
}

// The worker runs on a stack of its own fixed size, not the system's
// default, so that the engine's call-depth bound is reached before the
// stack's end with any script (the recursion above stays within the
// default stack too). A function of the test, added to the global unit
// every program sees, measures the stack of the thread that calls it.
TEST_F(ScriptWorker, RunsOnAFixedStack) {
  fsGlobalUnit()->AddMethod(u"function TestStackSize: Int64;", [](TObject*, TClass, const std::u16string&, Variant&) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    return Variant(static_cast<int64_t>(size));
  });
  Save("begin\r\n  WriteInt('Stack', TestStackSize);\r\nend.", "IntervalMS=100\r\n");
  StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return !FTree.ReadStore("Script.A.Stack").empty(); }));
  EXPECT_GE(std::stoull(FTree.ReadStore("Script.A.Stack")), TScriptThread::StackSize);
}

}  // namespace
