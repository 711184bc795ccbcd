#include "config-tool/core/LogViewerThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Text.h"

namespace configtool {

TLogTail::TLogTail(std::filesystem::path AFileName) : FFileName(std::move(AFileName)) {}

TLogTail::~TLogTail() { Close(); }

void TLogTail::Close() noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TLogTail::Open() {
  FFd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FFd < 0) return false;
  struct stat st {};
  if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  FDev = st.st_dev;
  FIno = st.st_ino;
  FCarry.clear();
  if (!FFirstPass) {
    FPosition = 0;  // a new file is read from its first line
    FIgnoreFirstLine = false;
    return true;
  }
  FFirstPass = false;
  FPosition = std::max<int64_t>(0, st.st_size - StartWindow);
  // Only a window that starts inside a line cuts it.
  FIgnoreFirstLine = false;
  if (FPosition > 0) {
    char before = '\n';
    FIgnoreFirstLine = ::pread(FFd, &before, 1, FPosition - 1) != 1 || before != '\n';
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
    const ssize_t count = ::pread(FFd, buffer, sizeof buffer, FPosition);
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
    struct stat named {};
    const bool exists = ::stat(FFileName.c_str(), &named) == 0;
    if (FFd >= 0) {
      // What was appended to the open file, also after it was renamed away.
      struct stat open {};
      if (::fstat(FFd, &open) == 0 && open.st_size < FPosition) {
        FPosition = 0;  // truncated: read again from its start
        FCarry.clear();
      }
      ReadToEnd(lines, AStop);
      if (exists && named.st_dev == FDev && named.st_ino == FIno) return lines;
      Close();  // rotated away: the new file follows
    }
    if (!exists || !Open()) return lines;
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
