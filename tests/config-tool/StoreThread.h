// The real store in this process, on a thread of its own that is the
// platform's main thread while the store runs: it serves the store's
// synchronized calls, so the caller's thread (the Qt thread in window tests
// and in the screenshot program) stays free. The store listens on 127.0.0.1
// on a port of the system's choice and keeps its settings and table in a
// folder of the caller's, so a stop and a start on the same port bring the
// variables back.
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "common/UnitLogHandler.h"
#include "platform/Files.h"
#include "platform/TcpServer.h"
#include "platform/Thread.h"
#include "store/UnitMain.h"

namespace tooltest {

class TStoreThread {
 public:
  explicit TStoreThread(std::filesystem::path ADir) : FDir(std::move(ADir)) { Start(0); }
  ~TStoreThread() { Stop(); }
  TStoreThread(const TStoreThread&) = delete;
  TStoreThread& operator=(const TStoreThread&) = delete;

  // Starts the store on `APort` (0: a free one); returns the port it bound, 0
  // when it could not listen.
  uint16_t Start(uint16_t APort) {
    Stop();
    platform::WriteFileAtomic(FDir / "ZOMA_Store.INI", "[TCP]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(APort) +
                                                           "\r\n[Variables]\r\nSave=1\r\n");
    FStop = false;
    std::promise<uint16_t> bound;
    std::future<uint16_t> port = bound.get_future();
    FThread = std::thread([this, &bound] {
      platform::SetMainThread();
      TLogHandler log;
      log.FilesCount = 0;
      TMain store(&log, [] {}, FDir.string());
      bound.set_value(store.BoundPort());
      while (!FStop.load()) platform::CheckSynchronize(std::chrono::milliseconds(20));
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

 private:
  std::filesystem::path FDir;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  uint16_t FPort = 0;
};

// A peer on 127.0.0.1 that takes requests and never answers, so a client's
// read waits for its whole reply window.
class TSilentStore {
 public:
  TSilentStore()
      : FServer([](platform::TcpConnection& AConnection) {
          std::string line;
          while (AConnection.ReadLine(line, -1) == platform::ReadStatus::Ok) {
          }
        }) {
    FServer.Bind("127.0.0.1", 0);
    FServer.Start();
  }
  uint16_t Port() const { return FServer.BoundPort(); }

 private:
  platform::TcpServer FServer;
};

}  // namespace tooltest
