// The signal thread waits in sigwait for the stop signals and for SIGUSR2,
// the private wake that Stop sends to this one thread with pthread_kill; a
// wake without a stop request is ignored.
#include "platform/Signals.h"

#include <signal.h>

#include <cstdio>
#include <system_error>

#include "platform/Exception.h"

namespace platform {

namespace {

constexpr int WakeSignal = SIGUSR2;

sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, WakeSignal}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalThread::SignalThread(Handler handler) : FHandler(std::move(handler)) {
  // Blocked here too, in case the caller forgot: at least this thread and the
  // ones started after it never take the default action.
  BlockStopSignals();
  try {
    FThread = std::thread(&SignalThread::Run, this);
  } catch (const std::system_error& e) {
    throw Exception(std::string("SignalThread: cannot create thread: ") + e.what());
  }
  FNative = FThread.native_handle();
}

SignalThread::~SignalThread() { Stop(); }

void SignalThread::Stop() {
  if (!FThread.joinable()) return;
  FStopping.store(true);
  // The thread is alive until joined, so its handle is valid here.
  pthread_kill(FNative, WakeSignal);
  FThread.join();
}

void SignalThread::Run() {
  const sigset_t set = WaitedSignals();
  while (!FStopping.load()) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == WakeSignal || FStopping.load()) continue;
    try {
      if (FHandler) FHandler(sig);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Signal handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Signal handler failed\n");
    }
  }
}

}  // namespace platform
