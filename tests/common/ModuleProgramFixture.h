// Helpers for tests that run module programs as child processes in a
// temporary installation tree: the real store console on a free port, the
// test module's two programs, their log lines (standard output or the
// instance's log file) and the store's variables. All helpers run on the
// test's thread; a ModuleTree reads its store's output on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitProject.h"
#include "common/UnitStoreClient.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"

namespace moduletest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder of the test module in the installation tree.
inline constexpr const char* KindFolder = "TestModule";

using testsupport::FreePort;

// Repeats `check` every 20 ms until it holds or `timeout` ends; for state that
// another process changes (its log file, the store's table).
inline bool Eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A child program whose standard output is read line by line.
class Program {
 public:
  Program(const std::vector<std::string>& AArgv, const fs::path& AWorkingDir = {})
      : FProcess(AArgv, Options(AWorkingDir)) {}

  // Reads further lines until one contains `text`; false when the output
  // ends or `timeout` passes first. Every line read is kept in Lines().
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (!FProcess.ReadStdOutLine(line, std::max(left, 1ms))) {
        if (FProcess.StdOutEnded()) return false;
        continue;
      }
      FLines.push_back(line);
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The rest of the output, once the program has ended.
  void ReadToEnd() {
    std::string rest = FProcess.ReadStdOutToEnd();
    size_t start = 0;
    while (start < rest.size()) {
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      FLines.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  platform::Process& Process() { return FProcess; }

 private:
  static platform::ProcessOptions Options(const fs::path& AWorkingDir) {
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    options.WorkingDir = AWorkingDir;
    return options;
  }

  platform::Process FProcess;
  std::vector<std::string> FLines;
};

// The lines of a log file without their time stamps ("YYYY-MM-DD HH:MM:SS ").
inline std::vector<std::string> LogLines(const fs::path& AFile) {
  std::vector<std::string> lines;
  const std::string text = platform::ReadFileBytes(AFile).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;  // a line still being written
    const std::string line = text.substr(start, end - start);
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
    start = end + 2;
  }
  return lines;
}

inline size_t CountContaining(const std::vector<std::string>& ALines, const std::string& AText) {
  size_t count = 0;
  for (const auto& l : ALines) {
    if (l.find(AText) != std::string::npos) ++count;
  }
  return count;
}

// An installation tree with the store console running on a free port (unless
// told not to) and one module's service and console programs in its kind
// folder: the test module by default.
class ModuleTree {
 public:
  explicit ModuleTree(bool AWithStore = true) : ModuleTree(KindFolder, "TestModule", AWithStore) {}
  // The programs ZOMA_<AModule> and ZOMA_<AModule>Console in AKindFolder.
  ModuleTree(std::string AKindFolder, const std::string& AModule, bool AWithStore = true)
      : FKind(std::move(AKindFolder)), FPort(FreePort()) {
    FTree.WriteStoreIni(FPort);
    FService = FTree.AddProgram("ZOMA_" + AModule, FKind);
    FConsole = FTree.AddProgram("ZOMA_" + AModule + "Console", FKind);
    if (AWithStore) StartStore();
  }
  ~ModuleTree() {
    if (FStore) {
      FStore->Process().Signal(SIGTERM);
      FStore->Process().WaitFor(10s);
    }
    FStopDrain = true;
    if (FDrain.joinable()) FDrain.join();
  }
  ModuleTree(const ModuleTree&) = delete;
  ModuleTree& operator=(const ModuleTree&) = delete;

  void StartStore() {
    const fs::path store = FTree.AddProgram("ZOMA_StoreConsole", "Store");
    FStore = std::make_unique<Program>(std::vector<std::string>{store.string()}, FTree.StoreDir());
    ASSERT_TRUE(FStore->WaitForLine("Init TCP Server done!")) << "the store did not start";
    // From here on its output is read all the time, by a thread of its own:
    // the store logs every connection and every variable not found, and a
    // test that polls it often would otherwise fill its pipe and stop it.
    FDrain = std::thread([this] {
      std::string drained;
      while (!FStopDrain && !FStore->Process().StdOutEnded()) {
        FStore->Process().ReadStdOutLine(drained, 50ms);
      }
    });
  }

  const testsupport::InstallTree& Tree() const { return FTree; }
  uint16_t Port() const { return FPort; }
  const fs::path& ServiceProgram() const { return FService; }
  const fs::path& ConsoleProgram() const { return FConsole; }
  // The module's kind folder, where its programs lie.
  fs::path KindDir() const { return FTree.KindDir(FKind); }
  fs::path InstanceDir(const std::string& AInstance) const { return FTree.InstanceDir(FKind, AInstance); }
  fs::path InstanceLog(const std::string& AInstance) const {
    return FTree.KindDir(FKind) / "Instances" / AInstance / "Log" / "current.log";
  }

  // Writes a file of the instance folder (ARelative, e.g. "Tasks/0.INI")
  // atomically, creating its folder.
  void WriteInstanceFile(const std::string& AInstance, const std::string& ARelative, const std::string& AText,
                         bool AOwnerOnly = false) const {
    const fs::path file = InstanceDir(AInstance) / ARelative;
    fs::create_directories(file.parent_path());
    platform::WriteFileAtomic(file, AText, AOwnerOnly);
  }

  // The instance's Config.INI, each time with a modification time of its
  // own, so that a worker sees every write as a change.
  void WriteConfigIni(const std::string& AInstance, const std::string& AText, bool AOwnerOnly = false) {
    WriteInstanceFile(AInstance, "Config.INI", AText, AOwnerOnly);
    FMTime += 1s;
    fs::last_write_time(InstanceDir(AInstance) / "Config.INI", FMTime);
  }
  // The test module's Config.INI (section "Test").
  void WriteTestConfig(const std::string& AInstance, const std::string& ABody) {
    WriteConfigIni(AInstance, "[Test]\r\n" + ABody);
  }

  // The store's value of AName; null when it cannot be read.
  TStoreClient_Value Read(const std::string& AName) const {
    TStoreClient client("127.0.0.1", FPort);
    TStoreClient_Value value;
    client.ReadVar(AName, value);
    return value;
  }
  // The store's value of AName as text ("-1" or "0" for bits); empty when it
  // cannot be read.
  std::string ReadStore(const std::string& AName) const {
    const TStoreClient_Value value = Read(AName);
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return FloatToStrDot(*d);
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "-1" : "0";
    return std::string();
  }

 private:
  testsupport::InstallTree FTree;
  std::string FKind;
  uint16_t FPort;
  fs::path FService;
  fs::path FConsole;
  std::unique_ptr<Program> FStore;
  std::atomic<bool> FStopDrain{false};
  std::thread FDrain;
  fs::file_time_type FMTime = fs::file_time_type::clock::now() - 1h;
};

}  // namespace moduletest
