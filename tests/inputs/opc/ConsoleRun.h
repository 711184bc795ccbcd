// An OPC module's console program run as a child process whose output is
// read all the time: enumerating a whole server logs thousands of lines, and
// a pipe nobody reads would stop the program. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/common/ModuleProgramFixture.h"

namespace opctest {

class ConsoleRun {
 public:
  ConsoleRun(const std::filesystem::path& AProgram, const std::string& AInstance)
      : FProcess({AProgram.string(), "/name", AInstance}, Options()) {}
  ~ConsoleRun() { Stop(); }
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // Reads output until ACheck holds (tested every 20 ms, and whenever the
  // output pauses); false when the time runs out first.
  bool Until(const std::function<bool()>& ACheck, std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + ATimeout;
    std::string line;
    for (;;) {
      if (ACheck()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      const auto nextCheck = now + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < nextCheck &&
             FProcess.ReadStdOutLine(line, std::chrono::milliseconds(20))) {
        FLines.push_back(line);
      }
    }
  }
  // Until a line with AText has been read (at least ACount of them).
  bool UntilLine(const std::string& AText, size_t ACount = 1,
                 std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) {
    return Until([&] { return Count(AText) >= ACount; }, ATimeout);
  }
  // Lines containing AText.
  size_t Count(const std::string& AText) const { return moduletest::CountContaining(FLines, AText); }
  // Index of the first line at or after AFrom that equals ALine; npos if none.
  size_t Find(const std::string& ALine, size_t AFrom = 0) const {
    for (size_t i = AFrom; i < FLines.size(); ++i) {
      if (FLines[i] == ALine) return i;
    }
    return std::string::npos;
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  // The last lines read, for failure messages, without the enumeration's
  // and the wait's lines.
  std::string Tail(size_t ACount = 30) const {
    std::vector<const std::string*> kept;
    for (const auto& line : FLines) {
      if (line.find("] Found Item: ") == std::string::npos && line.find(" - Not matched, ignore!") == std::string::npos &&
          line.find("]: Sleep=") == std::string::npos) {
        kept.push_back(&line);
      }
    }
    std::string tail;
    for (size_t i = kept.size() > ACount ? kept.size() - ACount : 0; i < kept.size(); ++i) tail += *kept[i] + "\n";
    return tail;
  }

  // SIGINT, then the rest of the output; the exit code must be 0.
  void Stop() {
    if (FStopped) return;
    FStopped = true;
    FProcess.Signal(SIGINT);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FProcess.StdOutEnded() && std::chrono::steady_clock::now() < end) {
      if (FProcess.ReadStdOutLine(line, std::chrono::milliseconds(50))) FLines.push_back(line);
    }
    const auto exit = FProcess.WaitFor(std::chrono::seconds(5));
    ASSERT_TRUE(exit.has_value()) << "the console did not end";
    EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  }

 private:
  static platform::ProcessOptions Options() {
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    return options;
  }

  platform::Process FProcess;
  std::vector<std::string> FLines;
  bool FStopped = false;
};

}  // namespace opctest
