// The script worker in process against the real store (a child process).
// The program builder is not part of these tests: a test compile glue runs
// the real front end (so syntax errors, positions and unknown languages are
// the real ones) and stands in for the builder with one statement that
// runs a function of the test. GoogleTest runs the tests on the main
// thread, which serves the worker's log lines while the test waits.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/Thread.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/frontend/fs_iilparser.h"
#include "script-engine/libraries/fs_isysrtti.h"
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

// What the parser needs of the program it compiles for.
class TParserHost : public TfsILParserHost {
 public:
  explicit TParserHost(TfsScript& AScript) : FScript(AScript) {}
  void SetErrorMsg(std::u16string_view Value) override { FScript.SetErrorMsg(Value); }
  void SetErrorPos(std::u16string_view Value) override { FScript.SetErrorPos(Value); }
  void SetErrorUnit(std::u16string_view Value) override { FScript.SetErrorUnit(Value); }
  bool ExtendedCharset() const override { return FScript.ExtendedCharset(); }
  std::vector<std::u16string> IncludeFolders() const override {
    std::vector<std::u16string> folders;
    for (int32_t i = 0; i < FScript.IncludePath().Count(); ++i) folders.push_back(FScript.IncludePath().Strings(i));
    return folders;
  }
  bool GetUnit(std::u16string_view, std::u16string&) override { return false; }

 private:
  TfsScript& FScript;
};

// The one statement of a program that passed the front end: runs the test's
// body on the worker thread.
using TBody = std::function<void(TfsScript&)>;
class TBodyStatement : public TfsStatement {
 public:
  TBodyStatement(TfsScript* AProgram, TBody ABody) : TfsStatement(AProgram, u"", u"1:1"), FBody(std::move(ABody)) {}
  void Execute() override { FBody(*Program()); }

 private:
  TBody FBody;
};

// Installs the test compile glue for the life of the object.
class TTestCompiler {
 public:
  explicit TTestCompiler(TBody ABody) : FSaved(fsCompilerHooks()) {
    TfsCompilerHooks hooks;
    hooks.MakeILScript = [](TfsScript& AScript, TfsXMLDocument&) {
      TParserHost host(AScript);
      TfsILParser parser(&host);
      parser.SelectLanguage(AScript.SyntaxType());
      return parser.MakeILScript(AScript.Lines().Text());
    };
    hooks.ParseILScript = [ABody](TfsScript& AScript, TfsXMLDocument&) {
      AScript.Statement()->Add(std::make_unique<TBodyStatement>(&AScript, ABody));
      return true;
    };
    fsSetCompilerHooks(hooks);
  }
  ~TTestCompiler() { fsSetCompilerHooks(FSaved); }

 private:
  TfsCompilerHooks FSaved;
};

// Calls a host function as a compiled call does: the arguments into its
// parameters, then a read; returns the result and, through AParams, the
// parameters afterwards.
Variant CallHost(TfsScript& AScript, std::u16string_view AName, std::vector<Variant>& AParams) {
  auto* method = dynamic_cast<TfsMethodHelper*>(AScript.Find(AName));
  if (method == nullptr) throw platform::Exception("no host function");
  for (size_t i = 0; i < AParams.size(); ++i) method->Params(static_cast<int32_t>(i))->SetValue(AParams[i]);
  const Variant result = method->GetValue();
  for (size_t i = 0; i < AParams.size(); ++i) AParams[i] = method->Params(static_cast<int32_t>(i))->GetValue();
  return result;
}

class ScriptWorker : public ::testing::Test {
 protected:
  ScriptWorker() : FTree("Scripts", "Scripts") { fsInitEngine(); }
  ~ScriptWorker() override { StopWorker(); }

  // Starts the worker of instance "A" with the test compile glue running
  // ABody for each run.
  void StartWorker(TBody ABody = [](TfsScript&) {}) {
    FCompiler = std::make_unique<TTestCompiler>(std::move(ABody));
    FWorker.reset(new TScriptThread("A", &FLog.Handler));
    FWorker->ProgramDir = FTree.Tree().KindDir("Scripts");
    FWorker->Start();
  }
  // Returns how long the stop took.
  std::chrono::milliseconds StopWorker() {
    const auto start = std::chrono::steady_clock::now();
    FWorker.reset();
    FCompiler.reset();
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
  std::unique_ptr<TTestCompiler> FCompiler;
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
  std::atomic<int> runs{0};
  Save("begin end.", "IntervalMS=100\r\n");
  StartWorker([&](TfsScript&) { ++runs; });
  ASSERT_TRUE(WaitUntil([&] { return runs >= 2 && !Heartbeat().empty(); }));

  Save("begin x := ; end.", "IntervalMS=100\r\n");
  const std::string error = Execute + "Compile error=Expression expected; Line=1:12";
  ASSERT_TRUE(WaitForLine(error));
  const int runsAfter = runs;
  const std::string heartbeat = Heartbeat();
  // The next configuration check, about 2 s later, tries again.
  ASSERT_TRUE(WaitForLine(error, 2));
  EXPECT_EQ(runs, runsAfter);
  EXPECT_EQ(Heartbeat(), heartbeat);
  EXPECT_GE(FLog.Count(Execute + "Wait for init"), 2u);

  Save("begin end.", "IntervalMS=100\r\n");
  ASSERT_TRUE(WaitUntil([&] { return runs > runsAfter; }));
  EXPECT_TRUE(WaitUntil([&] { return Heartbeat() != heartbeat; }, 3s));
}

// Each pass runs the program once: a script's message box and its host
// calls happen on the way, an exception that leaves the run is logged and
// the pass goes on to its pause (a negative interval counts as 0), and the
// heartbeat keeps going.
TEST_F(ScriptWorker, EachPassRunsTheProgramOnce) {
  std::atomic<int> runs{0};
  std::atomic<int> quality{0};
  std::mutex rootsLock;
  std::vector<fs::path> roots;
  Save("begin end.", "IntervalMS=-5\r\nFileRoots=export\r\n");
  StartWorker([&](TfsScript& AScript) {
    {
      std::lock_guard lock(rootsLock);
      if (roots.empty()) roots = fsFileRoots();
    }
    const int run = ++runs;
    if (run > 3) return;
    fsShowMessage(u"ShowMessage: pass " + std::u16string(1, static_cast<char16_t>(u'0' + run)));
    std::vector<Variant> write{Variant(u"N"), Variant(int64_t{run})};
    CallHost(AScript, u"WriteInt", write);
    std::vector<Variant> read{Variant(u"Script.A.N"), Variant(0), Variant(int64_t{0})};
    if (CallHost(AScript, u"ReadIntQuality", read).AsInt64() == run) quality = read[1].AsInteger();
    if (run % 2 == 1) throw platform::Exception("boom " + std::to_string(run));
  });
  ASSERT_TRUE(WaitUntil([&] { return runs > 3; }));
  Lines lines = ExecuteLines();
  const auto first = std::find(lines.begin(), lines.end(), "Configuration changed or init");
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(Lines(first, first + 9),
            (Lines{"Configuration changed or init", "ShowMessage: pass 1", "Execute exception=boom 1", "Sleep=0ms",
                   "ShowMessage: pass 2", "Sleep=0ms", "ShowMessage: pass 3", "Execute exception=boom 3",
                   "Sleep=0ms"}));
  EXPECT_EQ(FTree.ReadStore("Script.A.N"), "3");
  EXPECT_EQ(quality, 192);
  EXPECT_TRUE(WaitUntil([&] { return !Heartbeat().empty(); }));
  // The body uses this test's locals: stop the worker before they go.
  StopWorker();
  // Scripts open files in the instance folder and the folders of "FileRoots".
  std::lock_guard lock(rootsLock);
  EXPECT_EQ(roots, (std::vector<fs::path>{FTree.InstanceDir("A"), FTree.InstanceDir("A") / "export"}));
}

// A stop reaches a script that does not return by itself (a stand-in for
// `while true do ;`): the stop hook ends the run, and the worker is done
// well within a second.
TEST_F(ScriptWorker, StopEndsARunningScript) {
  std::atomic<bool> running{false};
  Save("begin end.", "IntervalMS=100\r\n");
  StartWorker([&](TfsScript& AScript) {
    running = true;
    // Bounded, so that a missing stop hook fails the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!AScript.Terminated() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  Serve(100ms);
  EXPECT_LT(StopWorker(), 1000ms);
  EXPECT_TRUE(FLog.Contains("TScriptThread.Destroy[A]"));
  EXPECT_EQ(FLog.With(Execute + "Execute exception=").size(), 0u);
}

// The worker runs on a stack of its own fixed size, not the system's
// default, so that the engine's call-depth bound is reached before the
// stack's end.
TEST_F(ScriptWorker, RunsOnAFixedStack) {
  std::atomic<size_t> stackSize{0};
  Save("begin end.", "IntervalMS=100\r\n");
  StartWorker([&](TfsScript&) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    stackSize = size;
  });
  ASSERT_TRUE(WaitUntil([&] { return stackSize.load() != 0; }));
  EXPECT_GE(stackSize.load(), TScriptThread::StackSize);
}

}  // namespace
