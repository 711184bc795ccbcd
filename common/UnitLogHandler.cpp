// The rotating log writer: console echo, callback, and one append per line to
// "current<Appendix>.log" with numbered backups, through platform::LogFolder.
// One mutex serialises whole WriteLine calls of a process; between processes
// each line is one appending write, so lines of several writers never
// interleave inside a line.
#include "common/UnitLogHandler.h"

#include <cstdio>
#include <filesystem>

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

// Every step ignores its own failure: a missing backup is simply not moved.
// Backups are moved without replacing one: another process may rotate the
// same folder at the same moment, and a plain rename would then overwrite
// the backup it has just made, and with it a whole file of lines.
void Rotate(const platform::LogFolder& AFolder, const std::string& AAppendix, int32_t AFilesCount) {
  AFolder.Remove(BackupName(AAppendix, AFilesCount));
  for (int32_t n = AFilesCount; n >= 2; --n) {
    AFolder.MoveNoReplace(BackupName(AAppendix, n - 1), BackupName(AAppendix, n));
  }
  AFolder.MoveNoReplace("current" + AAppendix + ".log", BackupName(AAppendix, 1));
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
  // is swallowed and the line is then simply not written. The folder's
  // entries are reached through its handle and never through a link, so
  // that whoever may write into the folder cannot redirect the lines.
  try {
    const platform::LogFolder folder{fs::path(Path)};  // created, the last level only
    if (!folder.IsOpen()) return;

    const std::string current = "current" + Appendix + ".log";
    if (folder.EntrySize(current) > static_cast<int64_t>(MaxSizePerFileMB) * BytesPerMB) {
      Rotate(folder, Appendix, FilesCount);
    }

    folder.Append(current, platform::FormatLocalTimestamp(platform::Now()) + " " + text + "\r\n");
  } catch (...) {
  }
}
