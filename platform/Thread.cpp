// The main-thread queue and the Thread base class. The queue is one process-wide
// object guarded by one mutex: any thread may queue a call, only the main
// thread runs them. Each queued call lives on its caller's stack and has its
// own futex word, so finishing one call concerns only its caller; see SyncCall
// for how callers wait and are woken.
#include "platform/Thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace platform {

namespace {

// A synchronized call lives on its caller's stack. The caller spins on State
// while the main thread is idle (the call then runs within microseconds and
// needs neither a sleep nor a wake-up), else sleeps on State as a futex word.
// The main thread releases a spinning caller with one atomic store. Callers
// found asleep at the end of a batch are woken as a tree: the main thread
// wakes WakeFanOut of them, and every woken caller wakes as many more before
// it goes on, so the main thread's cost per batch stays small however many
// callers slept, and 50 sleepers are all awake after three steps.
enum : uint32_t { CallPending = 0, CallSleeping = 1, CallDone = 2 };
constexpr size_t WakeFanOut = 4;

struct SyncCall {
  explicit SyncCall(SyncFunction fn) : Fn(fn) {}
  SyncFunction Fn;
  std::exception_ptr Error;  // written by the main thread before State becomes Done
  std::atomic<uint32_t> State{CallPending};
  SyncCall* Next = nullptr;  // queue link; guarded by the queue's mutex
  // Sleeping callers that this one wakes once it is woken itself (null-ended
  // unless full); set by the main thread before this call's State becomes Done.
  SyncCall* Wake[WakeFanOut] = {};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

// How long a caller spins for a call that the idle main thread takes at once
// (enough for a sleeping main thread to wake up), and how long the main
// thread, after a batch, looks for the next call before it sleeps (about two
// round trips of a client on an idle machine, so a busy client's next
// request finds it awake). Both are far below a scheduler time slice; an idle
// main thread does not spin at all, and a client writing once a second costs
// at most one such spin per request.
constexpr auto CallerSpin = std::chrono::microseconds(50);
constexpr auto MainSpin = std::chrono::microseconds(200);

void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until `ready` holds or `budget` has passed; true when it held.
template <typename Pred>
bool SpinFor(std::chrono::microseconds budget, Pred ready) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) noexcept {
  // Returns at once when the word no longer holds `expected`; the caller
  // checks the word again in any case (wake-ups may be spurious).
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Releases a sleeping caller. After the store the caller may already have
// returned (it re-checks State after any wake-up), so the wake may reach a
// reused address; it then is a spurious wake-up, which every futex user
// tolerates, and the wake touches no memory.
void ReleaseSleeper(SyncCall* call) noexcept {
  call->State.store(CallDone, std::memory_order_release);
  FutexWake(call->State);
}

struct MainQueue {
  // The first use happens during static initialisation (see below), that is
  // on the thread that runs main().
  MainQueue() : MainThreadId(std::this_thread::get_id()) {}

  std::atomic<std::thread::id> MainThreadId;
  std::mutex Mutex;
  std::condition_variable Arrived;  // the main thread waits on it
  // FIFO of queued calls, linked through SyncCall::Next.
  SyncCall* Head = nullptr;
  SyncCall* Tail = nullptr;
  // Mirrors Head != nullptr for the main thread's spin, which looks without
  // the lock.
  std::atomic<bool> HasCalls{false};
  bool WakeRequested = false;
  // True while the main thread waits on Arrived; a queued call only needs to
  // wake it then (a busy main thread takes the call with its next batch).
  bool MainWaiting = false;
  // True while the main thread runs a batch: a call queued meanwhile waits
  // for the rest of the batch, too long to spin.
  std::atomic<bool> MainBusy{false};
  // Main thread only: the callers of the current batch found asleep.
  std::vector<SyncCall*> Sleepers;
  std::chrono::steady_clock::time_point LastBatchEnd;
};

MainQueue& Queue() {
  static MainQueue queue;
  return queue;
}

// Records the main thread before main() runs.
[[maybe_unused]] const bool MainThreadRecorded = (Queue(), true);

// Takes every queued call (lock held); marks the main thread busy when any.
SyncCall* TakeCalls(MainQueue& q) {
  SyncCall* first = q.Head;
  q.Head = nullptr;
  q.Tail = nullptr;
  q.HasCalls.store(false, std::memory_order_relaxed);
  q.MainBusy.store(first != nullptr, std::memory_order_relaxed);
  return first;
}

// Runs a batch taken from the queue. A caller that still spins is released
// at once; the sleeping ones are woken as a tree after the batch. Called on
// the main thread without the lock held.
void RunCalls(MainQueue& q, SyncCall* call) {
  if (call == nullptr) return;
  while (call != nullptr) {
    // Read before the release: a released caller returns and frees the call.
    SyncCall* next = call->Next;
    try {
      call->Fn();
    } catch (...) {
      call->Error = std::current_exception();
    }
    uint32_t expected = CallPending;
    if (!call->State.compare_exchange_strong(expected, CallDone, std::memory_order_acq_rel)) {
      q.Sleepers.push_back(call);  // asleep: it cannot return before it is released
    }
    call = next;
  }
  // The main thread wakes sleepers 0 to F-1; sleeper i wakes F(i+1) to
  // F(i+1)+F-1 (F = WakeFanOut).
  const size_t count = q.Sleepers.size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < WakeFanOut; ++k) {
      const size_t child = WakeFanOut * (i + 1) + k;
      q.Sleepers[i]->Wake[k] = child < count ? q.Sleepers[child] : nullptr;
    }
  }
  for (size_t i = 0; i < count && i < WakeFanOut; ++i) ReleaseSleeper(q.Sleepers[i]);
  q.Sleepers.clear();
  q.MainBusy.store(false, std::memory_order_relaxed);
  q.LastBatchEnd = std::chrono::steady_clock::now();
}

// After a batch the next call often follows within microseconds: look for it
// a little before sleeping, so that neither side pays a wake-up. Only right
// after a batch, so an idle main thread never spins.
template <typename Pred>
void SpinForNextCall(MainQueue& q, Pred done) {
  if (std::chrono::steady_clock::now() - q.LastBatchEnd > MainSpin) return;
  SpinFor(MainSpin, [&] { return q.HasCalls.load(std::memory_order_relaxed) || done(); });
}

// Serves the queue until `done` holds and nothing is queued. Whoever makes
// `done` true must notify Arrived under the queue's mutex.
template <typename Pred>
void ServeUntil(MainQueue& q, Pred done) {
  for (;;) {
    SpinForNextCall(q, done);
    SyncCall* batch = nullptr;
    {
      std::unique_lock<std::mutex> lock(q.Mutex);
      q.MainWaiting = true;
      q.Arrived.wait(lock, [&] { return q.Head != nullptr || done(); });
      q.MainWaiting = false;
      if (q.Head == nullptr) return;
      batch = TakeCalls(q);
    }
    RunCalls(q, batch);
  }
}

}  // namespace

void SetMainThread() { Queue().MainThreadId.store(std::this_thread::get_id()); }

bool IsMainThread() { return Queue().MainThreadId.load() == std::this_thread::get_id(); }

void Synchronize(SyncFunction fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  MainQueue& q = Queue();
  SyncCall call(fn);
  bool spin = false;
  {
    std::lock_guard<std::mutex> lock(q.Mutex);
    // Spin only when this call is first in line and the main thread is not
    // in the middle of a batch: then it runs within microseconds.
    spin = q.Head == nullptr && !q.MainBusy.load(std::memory_order_relaxed);
    if (q.Tail != nullptr) {
      q.Tail->Next = &call;
    } else {
      q.Head = &call;
    }
    q.Tail = &call;
    q.HasCalls.store(true, std::memory_order_relaxed);
    if (q.MainWaiting) q.Arrived.notify_one();
  }
  const auto done = [&] { return call.State.load(std::memory_order_acquire) == CallDone; };
  if (!spin || !SpinFor(CallerSpin, done)) {
    uint32_t expected = CallPending;
    if (call.State.compare_exchange_strong(expected, CallSleeping, std::memory_order_acq_rel)) {
      do {
        FutexWait(call.State, CallSleeping);
      } while (!done());
    }
  }
  // Pass the wake-up on before anything else (see RunCalls).
  for (SyncCall* next : call.Wake) {
    if (next == nullptr) break;
    ReleaseSleeper(next);
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize(std::chrono::milliseconds timeout) {
  if (!IsMainThread()) throw Exception("CheckSynchronize called outside the main thread");
  MainQueue& q = Queue();
  if (timeout.count() > 0) SpinForNextCall(q, [] { return false; });
  SyncCall* batch = nullptr;
  {
    std::unique_lock<std::mutex> lock(q.Mutex);
    if (timeout.count() > 0) {
      q.MainWaiting = true;
      q.Arrived.wait_for(lock, timeout, [&] { return q.Head != nullptr || q.WakeRequested; });
      q.MainWaiting = false;
    }
    q.WakeRequested = false;
    batch = TakeCalls(q);
  }
  const bool ran = batch != nullptr;
  RunCalls(q, batch);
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
