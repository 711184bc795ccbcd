// Running a MySQL worker in process, one pass at a time: the real store in
// process on a free port inside a temporary installation tree, the worker's
// log lines collected, instance files written with fresh modification times,
// and a worker whose wait step stops at a gate until the test lets the next
// pass run. The test's thread is the main thread: it serves the worker's log
// lines and the store's table while it waits for a pass.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/UnitLogHandler.h"
#include "platform/Thread.h"
#include "store/UnitMain.h"
#include "tests/support/TempDir.h"

namespace mariadbtest {

// The lines a log writer was given, from any thread.
class CapturedLog {
 public:
  CapturedLog();
  TLogHandler* Handler() { return &FLog; }
  std::vector<std::string> Lines() const;
  size_t Size() const;
  // The lines from index AMark on.
  std::vector<std::string> Since(size_t AMark) const;

 private:
  TLogHandler FLog;
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
};

size_t CountContaining(const std::vector<std::string>& ALines, const std::string& AText);

// An installation tree with the store running in process and one module
// kind folder.
class InProcessStore {
 public:
  explicit InProcessStore(const std::string& AKindFolder);
  ~InProcessStore();

  uint16_t Port() const { return FMain->BoundPort(); }
  std::filesystem::path ProgramDir() const { return FTree.Path() / FKindFolder; }
  std::filesystem::path InstanceDir(const std::string& AInstance) const;

  // Config.INI of the instance, each write with a modification time of its own.
  void WriteConfig(const std::string& AInstance, const std::string& AText);
  // Tasks/<AName> of the instance.
  void WriteTask(const std::string& AInstance, const std::string& AName, const std::string& AText);

  // Table access (main thread): the variable, or nothing.
  std::optional<TVarGetResult> Get(const std::string& AName);
  // "I", "F", "S" or "B" and the value text; false when the store refused.
  bool Set(const std::string& AName, const std::string& AKind, const std::string& AValue);
  // Names of all variables that start with APrefix.
  std::vector<std::string> Names(const std::string& APrefix);

 private:
  testsupport::TempDir FTree;
  std::string FKindFolder;
  TLogHandler FStoreLog;
  std::unique_ptr<TMain> FMain;
  std::filesystem::file_time_type FMTime;
};

// Section "Connection" for the test user on ADatabase of the test server,
// the password stored encrypted; AExtra lines are appended to the section.
std::string ConnectionSection(const std::string& ADatabase, const std::string& AExtra = "");
// The same with another password (stored encrypted).
std::string ConnectionSectionWithPassword(const std::string& ADatabase, const std::string& APassword);

// A worker whose wait step is a gate: it waits there until the test allows
// one more pass. Its tick counter is fake and moves on by more than a second
// at each reading, so each pass checks Config.INI and writes the status
// variables before it reaches the gate; after the gate the counter jumps to
// the end of the interval. Each pass therefore ends at the gate with its
// status written. Intervals must be at least 4000 ms, or the wait ends
// before it reaches the gate.
template <class TWorker>
class SteppedWorker final : public TWorker {
 public:
  SteppedWorker(const std::string& AInstanceName, TLogHandler* ALog, const std::filesystem::path& AProgramDir)
      : TWorker(AInstanceName, ALog) {
    this->ProgramDir = AProgramDir;
  }
  ~SteppedWorker() override { Finish(); }

  // Starts the thread and serves it until its first pass has ended.
  void Begin() {
    this->Start();
    WaitAtGate();
  }
  // Lets one more pass run and serves it until it has ended.
  void RunPass() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FPermits;
    }
    FGate.notify_all();
    WaitAtGate();
  }
  void RunPasses(int ACount) {
    for (int i = 0; i < ACount; ++i) RunPass();
  }
  // Stops the thread (serving it meanwhile) and waits until it has ended.
  void Finish() { this->Stop(); }

 protected:
  uint32_t GetTickCount() override { return FTicks.fetch_add(StepMS) + StepMS; }
  bool WaitTicks(uint32_t) override {
    std::unique_lock<std::mutex> lock(FMutex);
    FAtGate = true;
    platform::WakeMainThread();
    FGate.wait(lock, [this] { return this->Terminated() || FPermits > 0; });
    FAtGate = false;
    if (this->Terminated()) return true;
    --FPermits;
    FTicks.fetch_add(JumpMS);
    return false;
  }
  void StopRequested() noexcept override {
    TWorker::StopRequested();
    { std::lock_guard<std::mutex> lock(FMutex); }
    FGate.notify_all();
  }

 private:
  static constexpr uint32_t StepMS = 1001;
  static constexpr uint32_t JumpMS = 10'000'000;

  void WaitAtGate() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FAtGate && FPermits == 0) return;
      }
      if (this->Done.load()) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the worker did not finish its pass";
        return;
      }
      platform::CheckSynchronize(std::chrono::milliseconds(20));
    }
  }

  std::atomic<uint32_t> FTicks{1000};
  std::mutex FMutex;
  std::condition_variable FGate;
  bool FAtGate = false;
  int FPermits = 0;
};

}  // namespace mariadbtest
