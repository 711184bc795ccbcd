// The main-thread queue and the Thread base class. The queue is one process-wide
// object guarded by one mutex: any thread may queue a call, only the main
// thread runs them. Each queued call lives on its caller's stack and has its
// own mutex and condition variable, so finishing one call wakes only its
// caller, and a woken caller never contends with the queue's other users.
#include "platform/Thread.h"

#include <pthread.h>

#include <cstring>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace platform {

namespace {

struct SyncCall {
  std::function<void()> Fn;
  std::exception_ptr Error;
  std::mutex Mutex;  // guards Done and Error
  bool Done = false;
  std::condition_variable DoneSignal;
};

struct MainQueue {
  // The first use happens during static initialisation (see below), that is
  // on the thread that runs main().
  MainQueue() : MainThreadId(std::this_thread::get_id()) {}

  std::atomic<std::thread::id> MainThreadId;
  std::mutex Mutex;
  std::condition_variable Arrived;  // the main thread waits on it
  std::deque<SyncCall*> Calls;
  bool WakeRequested = false;
  // True while the main thread waits on Arrived; a queued call only needs to
  // wake it then (a busy main thread takes the call with its next batch).
  bool MainWaiting = false;
};

MainQueue& Queue() {
  static MainQueue queue;
  return queue;
}

// Records the main thread before main() runs.
[[maybe_unused]] const bool MainThreadRecorded = (Queue(), true);

// Runs the calls taken from the queue; each caller is released as soon as its
// call has run. Called on the main thread without the lock held.
void RunCalls(std::vector<SyncCall*>& batch) {
  for (SyncCall* call : batch) {
    std::exception_ptr error;
    try {
      call->Fn();
    } catch (...) {
      error = std::current_exception();
    }
    // Notify under the call's lock: once the caller sees Done it may return
    // and destroy the call, so nothing may touch it after the unlock.
    std::lock_guard<std::mutex> lock(call->Mutex);
    call->Error = std::move(error);
    call->Done = true;
    call->DoneSignal.notify_one();
  }
  batch.clear();
}

// Serves the queue until `done` holds and nothing is queued. Whoever makes
// `done` true must notify Arrived under the queue's mutex.
template <typename Pred>
void ServeUntil(MainQueue& q, Pred done) {
  std::vector<SyncCall*> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(q.Mutex);
      q.MainWaiting = true;
      q.Arrived.wait(lock, [&] { return !q.Calls.empty() || done(); });
      q.MainWaiting = false;
      if (q.Calls.empty()) return;
      batch.assign(q.Calls.begin(), q.Calls.end());
      q.Calls.clear();
    }
    RunCalls(batch);
  }
}

}  // namespace

void SetMainThread() { Queue().MainThreadId.store(std::this_thread::get_id()); }

bool IsMainThread() { return Queue().MainThreadId.load() == std::this_thread::get_id(); }

void Synchronize(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  MainQueue& q = Queue();
  SyncCall call;
  call.Fn = std::move(fn);
  {
    std::lock_guard<std::mutex> lock(q.Mutex);
    q.Calls.push_back(&call);
    if (q.MainWaiting) q.Arrived.notify_one();
  }
  std::unique_lock<std::mutex> lock(call.Mutex);
  call.DoneSignal.wait(lock, [&] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize(std::chrono::milliseconds timeout) {
  if (!IsMainThread()) throw Exception("CheckSynchronize called outside the main thread");
  MainQueue& q = Queue();
  std::vector<SyncCall*> batch;
  {
    std::unique_lock<std::mutex> lock(q.Mutex);
    if (timeout.count() > 0) {
      q.MainWaiting = true;
      q.Arrived.wait_for(lock, timeout, [&] { return !q.Calls.empty() || q.WakeRequested; });
      q.MainWaiting = false;
    }
    q.WakeRequested = false;
    batch.assign(q.Calls.begin(), q.Calls.end());
    q.Calls.clear();
  }
  const bool ran = !batch.empty();
  RunCalls(batch);
  return ran;
}

void WakeMainThread() {
  MainQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Mutex);
  q.WakeRequested = true;
  q.Arrived.notify_all();
}

void SetDefaultThreadStackSize(size_t bytes) {
  pthread_attr_t attr;
  int rc = pthread_getattr_default_np(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, bytes);
    if (rc == 0) rc = pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    throw Exception("SetDefaultThreadStackSize(" + std::to_string(bytes) + "): " + std::strerror(rc));
  }
}

Thread::~Thread() {
  // A destructor must not throw. A thread must not free its own object (Run
  // still uses it); detaching at least avoids std::terminate.
  try {
    if (FThreadId.load() == std::this_thread::get_id()) {
      FThread.detach();
      return;
    }
    if (!FThread.joinable()) return;
    Terminate();
    WaitFor();
  } catch (...) {
  }
}

void Thread::Start() {
  std::lock_guard<std::mutex> joinLock(FJoinMutex);
  if (FThread.joinable() || FFinished.load()) throw Exception("Thread.Start: the thread was started before");
  try {
    FThread = std::thread(&Thread::Run, this);
  } catch (const std::system_error& e) {
    throw Exception(std::string("Thread.Start: cannot create thread: ") + e.what());
  }
}

void Thread::Terminate() {
  FTerminated.store(true);
  {
    // Taking the mutex orders the flag before a SleepFor that is about to wait.
    std::lock_guard<std::mutex> lock(FMutex);
  }
  FWake.notify_all();
  TerminateRequested();
}

void Thread::WaitFor() {
  if (FThreadId.load() == std::this_thread::get_id()) {
    throw Exception("Thread.WaitFor: a thread cannot wait for itself");
  }
  std::lock_guard<std::mutex> joinLock(FJoinMutex);
  if (!FThread.joinable()) return;
  // The worker's last act may be a Synchronize: keep serving until it ends.
  if (IsMainThread()) ServeUntil(Queue(), [this] { return FFinished.load(); });
  FThread.join();
}

std::exception_ptr Thread::FatalException() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFatal;
}

bool Thread::SleepFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(FMutex);
  return FWake.wait_for(lock, duration, [this] { return FTerminated.load(); });
}

void Thread::Run() {
  FThreadId.store(std::this_thread::get_id());
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFatal = std::current_exception();
  }
  FFinished.store(true);
  // Ends a main-thread WaitFor that serves the queue meanwhile.
  MainQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Mutex);
  q.Arrived.notify_all();
}

}  // namespace platform
