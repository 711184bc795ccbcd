// The rotating log writer: console echo, callback, and one append per line to
// "current<Appendix>.log" with numbered backups. One mutex serialises whole
// WriteLine calls of a process; between processes each line is one O_APPEND
// write, so lines of several writers never interleave inside a line.
#include "common/UnitLogHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/UnitTools.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t BytesPerMB = 1048576;

std::string BackupName(const std::string& AAppendix, int32_t ANumber) {
  return "backup" + AAppendix + "-" + std::to_string(ANumber) + ".log";
}

// The text as it goes into a file and to the console: the log viewer, every
// other reader and a terminal split at CR and LF, so a CR or LF inside the
// line (a variable name may hold them) becomes a blank and cannot forge a
// line; bytes that are not UTF-8 are replaced so that the file stays valid
// UTF-8.
std::string LineText(const std::string& ALine) {
  std::string text = platform::IsValidUtf8(ALine)
                         ? ALine
                         : platform::Utf16ToUtf8(platform::Utf8ToUtf16(ALine));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Renames unless the target exists. Another process may rotate the same folder
// at the same moment; a plain rename would then overwrite the backup it has
// just made, and with it a whole file of lines. Failures are ignored.
void MoveNoReplace(const fs::path& AFrom, const fs::path& ATo) {
  if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return;  // missing, exists, ...
  // A file system without RENAME_NOREPLACE: a hard link refuses an existing
  // target too.
  if (::link(AFrom.c_str(), ATo.c_str()) == 0) {
    ::unlink(AFrom.c_str());
    return;
  }
  if (errno == EEXIST || errno == ENOENT) return;
  std::error_code ec;
  if (!fs::exists(ATo, ec) && !ec) fs::rename(AFrom, ATo, ec);
}

// Every step ignores its own failure: a missing backup is simply not moved.
void Rotate(const fs::path& ADir, const std::string& AAppendix, int32_t AFilesCount) {
  std::error_code ec;
  fs::remove(ADir / BackupName(AAppendix, AFilesCount), ec);
  for (int32_t n = AFilesCount; n >= 2; --n) {
    MoveNoReplace(ADir / BackupName(AAppendix, n - 1), ADir / BackupName(AAppendix, n));
  }
  MoveNoReplace(ADir / ("current" + AAppendix + ".log"), ADir / BackupName(AAppendix, 1));
}

// One write call for the whole line so that other processes appending to the
// same file cannot split it. Failures are dropped, but a line that a full
// disk cut short is taken back, so that the next line does not continue its
// piece.
void AppendToFile(const fs::path& AFile, const std::string& AData) {
  int fd = -1;
  do {
    fd = ::open(AFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < AData.size()) {
    ssize_t n = ::write(fd, AData.data() + done, AData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > 0 && done < AData.size()) {
    // With O_APPEND the offset is the end of our piece. Cut only while the
    // file still ends there: a line another process appended since stays.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 && st.st_size == end) {
      [[maybe_unused]] int rc = ::ftruncate(fd, end - static_cast<off_t>(done));
    }
  }
  ::close(fd);
}

}  // namespace

TLogHandler::TLogHandler() : Path(GetProgramDir() + "/Log") {}

void TLogHandler::WriteLine(const std::string& ALine) {
  std::lock_guard<std::mutex> lock(FMutex);

  const std::string text = LineText(ALine);
  if (StdOut) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (OnLine) OnLine(ALine);
  if (FilesCount <= 0) return;

  // File steps: logging must never disturb the caller, so every failure here
  // is swallowed and the line is then simply not written.
  try {
    const fs::path dir(Path);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fs::create_directory(dir, ec);  // last level only

    const fs::path current = dir / ("current" + Appendix + ".log");
    const int64_t size = platform::FileSizeNoOpen(current);
    if (size > static_cast<int64_t>(MaxSizePerFileMB) * BytesPerMB) {
      Rotate(dir, Appendix, FilesCount);
    }

    AppendToFile(current, platform::FormatLocalTimestamp(platform::Now()) + " " + text + "\r\n");
  } catch (...) {
  }
}
