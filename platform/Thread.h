// Threads and the main-thread queue. A worker hands work to the process's main
// thread with Synchronize (blocking until it ran); the main thread serves the
// queue with CheckSynchronize, and WaitFor on the main thread keeps serving it
// so that stopping a worker never deadlocks on the worker's last log line.
// Waits block on condition variables; nothing polls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace platform {

// Makes the calling thread the main thread. By default the main thread is the
// one that initialised the program (the thread running main()).
void SetMainThread();
bool IsMainThread();

// A callable `void()` passed to Synchronize by reference: the call blocks
// until it has run, so the callable outlives it and nothing is copied or
// allocated per call.
class SyncFunction {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SyncFunction>>>
  SyncFunction(F&& fn) noexcept  // NOLINT: implicit, as std::function's
      : FObject(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        FInvoke([](void* object) { (*static_cast<std::remove_reference_t<F>*>(object))(); }) {}
  void operator()() const { FInvoke(FObject); }

 private:
  void* FObject;
  void (*FInvoke)(void*);
};

// Runs `fn` on the main thread and blocks until it has run; an exception it
// throws is rethrown here. Called on the main thread, runs `fn` directly.
// The caller first spins briefly when the main thread is idle (a quick call
// then costs no sleep and no wake-up), else sleeps until its call has run.
void Synchronize(SyncFunction fn);

// Serves the calls queued so far, first waiting up to `timeout` for one to
// arrive. Returns true when at least one call ran. Calls queued while it runs
// the batch wait for the next call. Main thread only: raises elsewhere.
bool CheckSynchronize(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// Ends a CheckSynchronize wait early without a call (used by stop signals).
// Any thread; a wake that finds no wait ends the next one at once.
void WakeMainThread();

// The stack size of every thread created from now on, Thread and std::thread
// alike; raises platform::Exception when the system refuses the size. A
// process that runs deeply nested code on a worker sets it once before it
// starts the worker: the stack is address space, used only as deep as the
// code goes, and the system default may be as small as 2 MiB.
void SetDefaultThreadStackSize(size_t bytes);

// A thread object in the manner of the original TThread: construct, then
// Start() once construction is complete; stop with Terminate() and WaitFor().
// A derived class must stop the thread in its own destructor (or its owner
// must) before its members go; the base destructor only guards against a
// thread left running.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  // Raises when the thread was started before or cannot be created.
  void Start();
  // Sets the terminated flag, wakes SleepFor, then runs TerminateRequested()
  // on the calling thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Joins the thread; on the main thread, serves synchronized calls meanwhile.
  // Returns at once when the thread was never started or already joined.
  // Raises when called on the thread itself.
  void WaitFor();
  // True once Execute has returned.
  bool Finished() const { return FFinished.load(); }
  // An exception that escaped Execute, if any.
  std::exception_ptr FatalException() const;

 protected:
  virtual void Execute() = 0;
  // Hook on the thread that calls Terminate (for example, to ask a running
  // script to end). Must not throw.
  virtual void TerminateRequested() noexcept {}
  // Sleeps up to `duration`; returns true early once terminated.
  bool SleepFor(std::chrono::milliseconds duration);

 private:
  void Run();

  std::thread FThread;
  // Set by the thread itself, so a self-wait is detected without reading
  // FThread while Start may still be assigning it.
  std::atomic<std::thread::id> FThreadId{};
  // Serialises joins, so that two threads calling WaitFor do not race.
  std::mutex FJoinMutex;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::exception_ptr FFatal;
};

}  // namespace platform
