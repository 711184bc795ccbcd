// Terminate called from another thread while a script runs: a loop inside
// a procedure stops, and a procedure entered after the request does not
// start its body. The script runs on the test's main thread, the stop
// request comes from a second thread; the two meet on condition waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/script-engine/ExecTestSupport.h"

namespace {

using enum TfsVarType;

class TRunStmt : public TfsStatement {
 public:
  TRunStmt(TfsScript* AProgram, std::function<void()> Body)
      : TfsStatement(AProgram, u"", u"1:1"), FBody(std::move(Body)) {}
  void Execute() override { FBody(); }

 private:
  std::function<void()> FBody;
};

// Runs its children until break, exit or a stop request, as the loop
// statements do.
class TLoopStmt : public TfsStatement {
 public:
  explicit TLoopStmt(TfsScript* AProgram) : TfsStatement(AProgram, u"", u"2:1") {}
  void Execute() override {
    for (;;) {
      TfsStatement::Execute();
      if (FProgram->LeaveLoop()) break;
      FProgram->SetContinueCalled(false);
    }
    FProgram->SetBreakCalled(false);
  }
};

class TSignal {
 public:
  void Set() {
    {
      std::lock_guard lock(FLock);
      FSet = true;
    }
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

// A procedure whose body loops for ever, counting its passes.
TfsProcVariable* AddEndlessProc(TfsScript& Program, std::atomic<int>& Passes, TSignal* FirstPass) {
  auto proc = std::make_unique<TfsProcVariable>(u"Endless", fvtInt, u"", &Program, false);
  TfsProcVariable* raw = proc.get();
  TfsScript* local = raw->Program();
  auto loop = std::make_unique<TLoopStmt>(local);
  loop->Add(std::make_unique<TRunStmt>(local, [&Passes, FirstPass] {
    if (Passes.fetch_add(1) == 0 && FirstPass != nullptr) FirstPass->Set();
  }));
  local->Statement()->Add(std::move(loop));
  Program.Add(u"Endless", std::move(proc));
  return raw;
}

TEST(ProgramTerminate, StopsALoopInsideAProcedureFromAnotherThread) {
  TfsScript program;
  std::atomic<int> passes{0};
  TSignal firstPass;
  TfsProcVariable* endless = AddEndlessProc(program, passes, &firstPass);
  bool after = false;
  program.Statement()->Add(std::make_unique<TRunStmt>(&program, [endless] { endless->GetValue(); }));
  program.Statement()->Add(std::make_unique<TRunStmt>(&program, [&after] { after = true; }));

  std::thread stopper([&] {
    firstPass.Wait();
    program.Terminate();
  });
  program.Execute();
  stopper.join();
  EXPECT_GE(passes.load(), 1);
  EXPECT_FALSE(after);
  EXPECT_FALSE(program.IsRunning());
  EXPECT_FALSE(program.Terminated());
}

TEST(ProgramTerminate, AProcedureEnteredAfterTheRequestDoesNotRun) {
  TfsScript program;
  std::atomic<int> passes{0};
  TfsProcVariable* endless = AddEndlessProc(program, passes, nullptr);
  TSignal ready;
  TSignal requested;
  program.Statement()->Add(std::make_unique<TRunStmt>(&program, [&, endless] {
    ready.Set();
    requested.Wait();
    endless->GetValue();  // would loop for ever if the request were lost
  }));
  std::thread stopper([&] {
    ready.Wait();
    program.Terminate();
    requested.Set();
  });
  program.Execute();
  stopper.join();
  EXPECT_EQ(passes.load(), 0);
}

// "while True do ;" stops when another thread terminates the run, in the
// main block and inside a procedure; the line hook tells the stopper that
// the loop has started.
TEST(ProgramTerminate, EndsAnEndlessLoopFromAnotherThread) {
  for (const bool inProcedure : {false, true}) {
    TfsScript program;
    program.SetParent(fsGlobalUnit());
    exectest::TB b(program);
    if (inProcedure) {
      TfsProcVariable* proc = exectest::Proc(program, u"Spin", false);
      exectest::TB body(*proc->Program());
      exectest::Fill(proc->Program()->Statement(), exectest::Body(body.While(u"True", {})));
      exectest::Fill(program.Statement(), exectest::Body(b.CallStmt(u"Spin")));
    } else {
      exectest::Fill(program.Statement(), exectest::Body(b.While(u"True", {})));
    }
    bool after = false;
    program.Statement()->Add(std::make_unique<TRunStmt>(&program, [&after] { after = true; }));
    TSignal looping;
    program.SetOnRunLine([&](TfsScript*, const std::u16string&, const std::u16string&) { looping.Set(); });
    std::thread stopper([&] {
      looping.Wait();
      program.Terminate();
    });
    program.Execute();
    stopper.join();
    EXPECT_FALSE(after) << inProcedure;
    EXPECT_FALSE(program.Terminated()) << inProcedure;
  }
}

}  // namespace
