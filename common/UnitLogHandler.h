// The rotating log writer. A line goes to standard output (StdOut), to the
// OnLine callback and, when FilesCount >= 1, is appended with a local time
// stamp to "current<Appendix>.log" in Path, which is rotated into numbered
// backups once it grows past MaxSizePerFileMB MiB. Console and file get the
// line with CR and LF as blanks, so it stays one line; the callback gets it
// as given. File errors are swallowed; a line a full disk cuts short is taken
// back. A link or anything but a regular file in place of a log file is
// neither followed nor written (the writer may run as root in a folder
// another account can write into). Calls from several threads of one
// process are serialised by the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

using TLogHandler_OnLine = std::function<void(const std::string& ALine)>;

class TLogHandler {
 public:
  TLogHandler();

  // Set right after construction, not changed later.
  TLogHandler_OnLine OnLine;
  int32_t FilesCount = 10;
  int32_t MaxSizePerFileMB = 1;
  std::string Appendix;
  std::string Path;  // default: program folder + "/Log"
  bool StdOut = false;

  // Never reports a file error. An exception from OnLine reaches the caller.
  void WriteLine(const std::string& ALine);

 private:
  std::mutex FMutex;
};
