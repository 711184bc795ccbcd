#include "config-tool/core/LogViewerThread.h"

#include <algorithm>

#include "config-tool/core/InstanceSettings.h"
#include "platform/Text.h"

namespace configtool {

TLogTail::TLogTail(std::filesystem::path AFileName) : FFileName(std::move(AFileName)) {}

TLogTail::~TLogTail() = default;

void TLogTail::Close() noexcept { FFile.reset(); }

bool TLogTail::Open() {
  // A named pipe or a link in the log's place is never followed.
  auto file = std::make_unique<platform::RegularFile>(FFileName, TreeFileLinks);
  if (!file->IsOpen()) return false;
  FFile = std::move(file);
  FCarry.clear();
  if (!FFirstPass) {
    FPosition = 0;  // a new file is read from its first line
    FIgnoreFirstLine = false;
    return true;
  }
  FFirstPass = false;
  FPosition = std::max<int64_t>(0, FFile->Size() - StartWindow);
  // Only a window that starts inside a line cuts it.
  FIgnoreFirstLine = false;
  if (FPosition > 0) {
    char before = '\n';
    FIgnoreFirstLine = FFile->ReadAt(FPosition - 1, &before, 1) != 1 || before != '\n';
  }
  return true;
}

void TLogTail::HandOut(std::vector<std::string>& ALines, size_t AEnd) {
  size_t start = 0;
  if (FIgnoreFirstLine) {
    start = FCarry.find('\n') + 1;
    FIgnoreFirstLine = false;
  }
  while (start < AEnd) {
    size_t end = FCarry.find('\n', start);
    std::string_view line(FCarry.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ALines.push_back(platform::DecodeText(line));
    start = end + 1;
  }
  FCarry.erase(0, AEnd);
}

void TLogTail::ReadToEnd(std::vector<std::string>& ALines, const std::function<bool()>& AStop) {
  char buffer[ReadStep];
  while (!(AStop && AStop())) {
    const int64_t count = FFile->ReadAt(FPosition, buffer, sizeof buffer);
    if (count <= 0) return;  // the end, or a read error: the next pass tries again
    FPosition += count;
    FCarry.append(buffer, static_cast<size_t>(count));
    const std::string_view read(buffer, static_cast<size_t>(count));
    if (read.rfind('\n') == std::string_view::npos) continue;
    HandOut(ALines, FCarry.rfind('\n') + 1);
  }
}

std::vector<std::string> TLogTail::Poll(const std::function<bool()>& AStop) {
  std::vector<std::string> lines;
  try {
    if (FFile) {
      // What was appended to the open file, also after it was renamed away.
      const int64_t size = FFile->Size();
      if (size >= 0 && size < FPosition) {
        FPosition = 0;  // truncated: read again from its start
        FCarry.clear();
      }
      ReadToEnd(lines, AStop);
      if (FFile->IsNamedBy(FFileName)) return lines;
      Close();  // rotated away (or gone): a new file follows
    }
    if (!Open()) return lines;
    ReadToEnd(lines, AStop);
  } catch (...) {
    // Only allocation can fail here; the next pass tries again.
  }
  return lines;
}

TFrmLogViewerThread::TFrmLogViewerThread(std::filesystem::path AFileName,
                                         TFrmLogViewerThread_GotString AProcGotString,
                                         std::chrono::milliseconds AInterval)
    : FileName(std::move(AFileName)), FProcGotString(std::move(AProcGotString)), FInterval(AInterval) {}

TFrmLogViewerThread::~TFrmLogViewerThread() {
  Terminate();
  WaitFor();
}

void TFrmLogViewerThread::Execute() {
  TLogTail tail(FileName);
  const auto stop = [this] { return Terminated(); };
  while (!Terminated()) {
    std::vector<std::string> lines = tail.Poll(stop);
    if (!lines.empty() && !Terminated()) {
      try {
        FProcGotString(std::move(lines));
      } catch (...) {
        // A failing receiver must not end the thread.
      }
    }
    SleepFor(FInterval);
  }
}

}  // namespace configtool
