// Threads and the main-thread queue. GoogleTest runs every test on the
// process's main thread, which is the queue's main thread by default; tests
// that move the main thread put it back before they end.
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"

namespace {

using namespace std::chrono_literals;
using platform::CheckSynchronize;
using platform::IsMainThread;
using platform::Synchronize;

// A Thread whose Execute is a lambda; it stops itself in its destructor as
// every derived thread must.
class LambdaThread : public platform::Thread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : FBody(std::move(body)) {}
  ~LambdaThread() override {
    Terminate();
    WaitFor();
  }
  using Thread::SleepFor;
  std::atomic<int> TerminateHookCalls{0};
  std::thread::id TerminateHookThread;

 protected:
  void Execute() override { FBody(*this); }
  void TerminateRequested() noexcept override {
    TerminateHookThread = std::this_thread::get_id();
    TerminateHookCalls.fetch_add(1);
  }

 private:
  std::function<void(LambdaThread&)> FBody;
};

// A one-shot event for handshakes between test threads.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(FMutex);
    FSet = true;
    FCondition.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(FMutex);
    FCondition.wait(lock, [this] { return FSet; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSet = false;
};

TEST(SynchronizeTest, CallsFromManyThreadsRunOnTheMainThreadOneAtATime) {
  constexpr int Threads = 8;
  constexpr int CallsPerThread = 200;
  // Touched only inside synchronized calls: no lock, so the thread
  // sanitizer sees any call that ran outside the main thread or overlapped.
  int counter = 0;
  int offMainThread = 0;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < CallsPerThread; ++i) {
        Synchronize([&] {
          ++counter;
          if (!IsMainThread()) ++offMainThread;
        });
      }
      finished.fetch_add(1);
      platform::WakeMainThread();
    });
  }
  while (finished.load() < Threads) CheckSynchronize(1000ms);
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, Threads * CallsPerThread);
  EXPECT_EQ(offMainThread, 0);
  EXPECT_FALSE(CheckSynchronize());  // nothing left over
}

// Many callers at once, so that most of them sleep and are woken in turn by
// other woken callers: each must return only after its own call ran, with
// its own result or exception, and no call may be lost or run twice.
TEST(SynchronizeTest, ManyWaitingCallersEachGetTheirOwnOutcome) {
  constexpr int Threads = 64;
  constexpr int CallsPerThread = 100;
  int ran = 0;  // main thread only
  std::atomic<int> wrong{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < CallsPerThread; ++i) {
        int result = -1;
        const bool throws = (t + i) % 7 == 0;
        try {
          Synchronize([&] {
            ++ran;
            if (throws) throw platform::Exception(std::to_string(t * 1000 + i));
            result = t * 1000 + i;
          });
          if (throws || result != t * 1000 + i) wrong.fetch_add(1);
        } catch (const platform::Exception& e) {
          if (!throws || e.what() != std::to_string(t * 1000 + i)) wrong.fetch_add(1);
        }
      }
      finished.fetch_add(1);
      platform::WakeMainThread();
    });
  }
  while (finished.load() < Threads) CheckSynchronize(1000ms);
  for (auto& w : workers) w.join();
  EXPECT_EQ(ran, Threads * CallsPerThread);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SynchronizeTest, OnTheMainThreadRunsDirectly) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(Synchronize([] { throw platform::Exception("direct"); }), platform::Exception);
}

TEST(SynchronizeTest, ExceptionsReachTheCallerUnchanged) {
  std::string message;
  std::string className;
  bool intCaught = false;
  LambdaThread worker([&](LambdaThread&) {
    try {
      Synchronize([] { throw platform::EConvertError("'x' is not a valid integer value"); });
    } catch (const platform::Exception& e) {
      message = e.what();
      className = e.ClassName();
    }
    try {
      Synchronize([] { throw 42; });
    } catch (int value) {
      intCaught = value == 42;
    }
  });
  worker.Start();
  worker.WaitFor();  // serves both calls
  EXPECT_EQ(message, "'x' is not a valid integer value");
  EXPECT_EQ(className, "EConvertError");
  EXPECT_TRUE(intCaught);
  EXPECT_EQ(worker.FatalException(), nullptr);
}

TEST(SynchronizeTest, CheckSynchronizeTimesOutOrWakesWithoutCalls) {
  EXPECT_FALSE(CheckSynchronize(1ms));
  // A wake from another thread ends a long wait; whether it comes before or
  // during the wait does not matter.
  std::thread waker([] { platform::WakeMainThread(); });
  EXPECT_FALSE(CheckSynchronize(std::chrono::milliseconds(60000)));
  waker.join();
}

TEST(SynchronizeTest, OnlyTheMainThreadServes) {
  std::string error;
  std::thread other([&] {
    try {
      CheckSynchronize();
    } catch (const platform::Exception& e) {
      error = e.what();
    }
  });
  other.join();
  EXPECT_EQ(error, "CheckSynchronize called outside the main thread");
}

TEST(SynchronizeTest, SetMainThreadMovesTheQueue) {
  std::atomic<bool> ranOnServer{false};
  Event served;
  std::thread server([&] {
    platform::SetMainThread();
    while (!ranOnServer.load()) CheckSynchronize(1000ms);
    served.Set();
  });
  // Wait until the other thread has taken over before queuing.
  while (IsMainThread()) std::this_thread::yield();
  Synchronize([&] { ranOnServer.store(IsMainThread()); });
  served.Wait();
  server.join();
  platform::SetMainThread();
  EXPECT_TRUE(ranOnServer.load());
  EXPECT_TRUE(IsMainThread());
}

TEST(ThreadTest, WaitForOnTheMainThreadServesTheWorkersLastSynchronize) {
  // The worker's last act is a synchronized call, like a final log line: a
  // plain join on the main thread would deadlock here.
  std::vector<std::string> log;
  auto worker = std::make_unique<LambdaThread>([&](LambdaThread& self) {
    while (!self.Terminated()) self.SleepFor(60000ms);
    Synchronize([&] { log.push_back("worker stopped"); });
  });
  worker->Start();
  worker->Terminate();
  worker->WaitFor();
  EXPECT_TRUE(worker->Finished());
  EXPECT_EQ(log, std::vector<std::string>{"worker stopped"});
}

TEST(ThreadTest, WaitForOnAnotherThreadJoins) {
  std::atomic<int> steps{0};
  LambdaThread worker([&](LambdaThread&) { steps.fetch_add(1); });
  worker.Start();
  std::thread waiter([&] { worker.WaitFor(); });
  waiter.join();
  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(steps.load(), 1);
  worker.WaitFor();  // a second wait returns at once
}

TEST(ThreadTest, TerminateWakesSleepForAndRunsTheHookOnTheCaller) {
  Event sleeping;
  std::atomic<bool> sleepResult{false};
  LambdaThread worker([&](LambdaThread& self) {
    sleeping.Set();
    sleepResult.store(self.SleepFor(std::chrono::hours(1)));
  });
  worker.Start();
  sleeping.Wait();
  worker.Terminate();
  worker.WaitFor();  // returns only because the sleep ended early
  EXPECT_TRUE(sleepResult.load());
  EXPECT_TRUE(worker.Terminated());
  EXPECT_EQ(worker.TerminateHookCalls.load(), 1);
  EXPECT_EQ(worker.TerminateHookThread, std::this_thread::get_id());
}

TEST(ThreadTest, SleepForRunsOutWhenNotTerminated) {
  std::atomic<bool> sleepResult{true};
  LambdaThread worker([&](LambdaThread& self) { sleepResult.store(self.SleepFor(1ms)); });
  worker.Start();
  worker.WaitFor();
  EXPECT_FALSE(sleepResult.load());
  EXPECT_FALSE(worker.Terminated());
}

TEST(ThreadTest, ExceptionFromExecuteIsKeptAndDoesNotLeaveTheThread) {
  LambdaThread worker([](LambdaThread&) { throw platform::Exception("worker failed"); });
  worker.Start();
  EXPECT_NO_THROW(worker.WaitFor());
  EXPECT_TRUE(worker.Finished());
  std::exception_ptr fatal = worker.FatalException();
  ASSERT_NE(fatal, nullptr);
  try {
    std::rethrow_exception(fatal);
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "worker failed");
  }
}

TEST(ThreadTest, MisuseRaises) {
  LambdaThread worker([](LambdaThread& self) {
    try {
      self.WaitFor();
    } catch (const platform::Exception& e) {
      throw platform::Exception(std::string("caught: ") + e.what());
    }
  });
  worker.Start();
  EXPECT_THROW(worker.Start(), platform::Exception);
  worker.WaitFor();
  EXPECT_THROW(worker.Start(), platform::Exception);  // no restart either
  ASSERT_NE(worker.FatalException(), nullptr);
  try {
    std::rethrow_exception(worker.FatalException());
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "caught: Thread.WaitFor: a thread cannot wait for itself");
  }
}

TEST(ThreadTest, NeverStartedThreadIsHarmless) {
  LambdaThread worker([](LambdaThread&) {});
  worker.Terminate();
  worker.WaitFor();
  EXPECT_FALSE(worker.Finished());
}

// A size the system refuses raises and leaves the default as it was.
TEST(ThreadTest, RefusedStackSizeRaises) {
  try {
    platform::SetDefaultThreadStackSize(1);
    ADD_FAILURE() << "nothing raised";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "SetDefaultThreadStackSize(1): Invalid argument");
  }
}

}  // namespace
