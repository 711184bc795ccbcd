// The real store for the data view's tests, in this process on a thread of
// its own that is the platform's main thread while the store runs: it serves
// the store's synchronized calls, so the test's own thread (the Qt thread in
// window tests) stays free. The store listens on 127.0.0.1 on a port of the
// system's choice and keeps its table in a temporary folder, so a stop and a
// start on the same port bring the variables back.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/UnitLogHandler.h"
#include "platform/Thread.h"
#include "store/UnitMain.h"
#include "tests/support/TempDir.h"

namespace tooltest {

class TStoreThread {
 public:
  TStoreThread() { Start(0); }
  ~TStoreThread() { Stop(); }
  TStoreThread(const TStoreThread&) = delete;
  TStoreThread& operator=(const TStoreThread&) = delete;

  // Starts the store on `APort` (0: a free one); returns the port it bound, 0
  // when it could not listen.
  uint16_t Start(uint16_t APort) {
    Stop();
    FDir.Write("ZOMA_Store.INI", "[TCP]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(APort) +
                                     "\r\n[Variables]\r\nSave=1\r\n");
    FStop = false;
    std::promise<uint16_t> bound;
    std::future<uint16_t> port = bound.get_future();
    FThread = std::thread([this, &bound] {
      platform::SetMainThread();
      TLogHandler log;
      log.FilesCount = 0;
      {
        TMain store(&log, [] {}, FDir.Path().string());
        bound.set_value(store.BoundPort());
        while (!FStop.load()) platform::CheckSynchronize(std::chrono::milliseconds(20));
      }
    });
    FPort = port.get();
    return FPort;
  }

  // Stops the store (its table is saved) and makes the calling thread the
  // main thread again.
  void Stop() {
    if (!FThread.joinable()) return;
    FStop = true;
    platform::WakeMainThread();
    FThread.join();
    platform::SetMainThread();
  }

  uint16_t Port() const { return FPort; }
  const testsupport::TempDir& Dir() const { return FDir; }

 private:
  testsupport::TempDir FDir;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  uint16_t FPort = 0;
};

}  // namespace tooltest
