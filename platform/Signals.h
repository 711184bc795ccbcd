// Stop signals (SIGTERM, SIGINT, SIGHUP) received synchronously: main blocks
// them before it starts any thread, so every thread inherits the mask and no
// thread is ever interrupted by them; one SignalThread takes them with
// sigwait and hands the signal number to its handler on that thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Blocks the stop signals (and the signal thread's private wake signal) in
// the calling thread. Call at the start of main, before any thread starts.
// Idempotent.
void BlockStopSignals();

class SignalThread {
 public:
  using Handler = std::function<void(int signal)>;

  // Starts the thread. `handler` runs on it for every stop signal received;
  // it should be short (set a flag, wake someone). An exception from it is
  // swallowed. Raises platform::Exception when the thread cannot start.
  explicit SignalThread(Handler handler);
  ~SignalThread();  // Stop()
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Ends the thread and joins it; a handler call in progress finishes first.
  // Safe to call twice. Not from within the handler. A stop signal that
  // arrives afterwards stays pending (blocked).
  void Stop();

 private:
  void Run();

  Handler FHandler;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
  pthread_t FNative{};
};

}  // namespace platform
