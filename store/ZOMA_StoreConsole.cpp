// The store in the foreground: every log line goes to the console only, the
// main thread serves the server's synchronized calls until the store asks to
// end (its server could not start) or a stop signal (SIGINT, SIGTERM, SIGHUP)
// arrives; then TMain is shut down on the main thread, which saves the table
// (a failed save ends the program with exit code 1).
// The stop signals are blocked before any thread starts and taken by one
// signal thread, which only records the signal and wakes the main thread (or
// ends the store's wait for a busy port while it starts).
#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/UnitLogHandler.h"
#include "platform/Exception.h"
#include "platform/Service.h"
#include "platform/Signals.h"
#include "platform/TcpClient.h"
#include "platform/Thread.h"
#include "store/UnitMain.h"

namespace {

// The class name of a standard exception, for the error line.
std::string ClassNameOf(const std::exception& e) {
  if (const auto* own = dynamic_cast<const platform::Exception*>(&e)) return own->ClassName();
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name != nullptr) ? name : typeid(e).name();
  std::free(name);
  return result;
}

}  // namespace

int main() {
  platform::BlockStopSignals();

  auto LogHandler = std::make_unique<TLogHandler>();
  LogHandler->FilesCount = 0;
  LogHandler->MaxSizePerFileMB = 10;
  LogHandler->StdOut = true;

  std::atomic<bool> endRequested{false};
  std::atomic<bool> stopRequested{false};
  const auto stop = std::make_shared<platform::StopSignal>();
  platform::SignalThread signals([&stopRequested, stop](int) {
    stopRequested.store(true);
    stop->Signal();
    platform::WakeMainThread();
  });

  int exitCode = 0;
  std::unique_ptr<TMain> Main;
  try {
    Main = std::make_unique<TMain>(
        LogHandler.get(),
        [&endRequested] {
          endRequested.store(true);
          platform::WakeMainThread();
        },
        "", stop);
    // Each call is served as soon as it arrives; the wake of a stop or end
    // request ends the wait.
    while (!endRequested.load() && !stopRequested.load()) {
      platform::CheckSynchronize(std::chrono::milliseconds(1000));
    }
  } catch (const std::exception& e) {
    std::cout << ClassNameOf(e) << ": " << platform::EscapeControlChars(e.what()) << std::endl;
    exitCode = 1;
  }

  // Stops the server (serving the last synchronized calls of its
  // connections meanwhile) and saves the table; after a failed start the
  // table file stays as it was. A failed save ends the program as failed,
  // with the reason on standard error.
  if (Main) {
    try {
      Main->Shutdown();
    } catch (const std::exception& e) {
      std::cerr << ClassNameOf(e) << ": " << platform::EscapeControlChars(e.what()) << std::endl;
      exitCode = 1;
    }
  }
  Main.reset();
  signals.Stop();
  LogHandler.reset();
  if (endRequested.load()) exitCode = 1;
  return exitCode;
}
