// A log writer that keeps every line in memory (no files) for tests that
// compare exact log lines. Lines may arrive from several threads.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/UnitLogHandler.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    Handler.FilesCount = 0;
    Handler.OnLine = [this](const std::string& ALine) {
      std::lock_guard<std::mutex> lock(FMutex);
      FLines.push_back(ALine);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
  }
  size_t Count(const std::string& ALine) const {
    const auto lines = Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), ALine));
  }
  bool Contains(const std::string& ALine) const { return Count(ALine) > 0; }
  // Lines starting with APrefix.
  std::vector<std::string> With(const std::string& APrefix) const {
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
      if (line.starts_with(APrefix)) found.push_back(line);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FMutex);
    FLines.clear();
  }

  TLogHandler Handler;

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
};

}  // namespace testsupport
