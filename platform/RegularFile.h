// Reading a file whose kind the program does not control (an installation
// tree another account may fill): opening never waits, so a named pipe or a
// device in a file's place cannot hold the caller up, and only a regular
// file is read, judged on the opened file, not on its name. Every whole-file
// read of the system and the tool's log tail go through here. One object
// serves one thread at a time; the free functions serve any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Whether a symbolic link as the last part of the name is followed or
// refused (the folders on the way are followed either way).
enum class LinkPolicy { Follow, Refuse };

// A regular file open for reading, closed with the object.
class RegularFile {
 public:
  // Opens `file` without blocking and keeps it when the opened file is a
  // regular file. Otherwise IsOpen() is false, and Missing() tells a name
  // that does not exist apart from one that cannot be read, whose reason
  // Error() gives ("Permission denied", "it is a folder", "it is not a
  // regular file", "it is a symbolic link").
  RegularFile(const std::filesystem::path& file, LinkPolicy links);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  bool Missing() const { return FMissing; }
  const std::string& Error() const { return FError; }

  // The open file's size now; -1 when it cannot be told.
  int64_t Size() const;
  // True when `file` names this open file now (the same file, not one put
  // in its place since).
  bool IsNamedBy(const std::filesystem::path& file) const;
  // Up to `count` bytes at `offset`: the number read, 0 at the end, -1 on a
  // read error.
  int64_t ReadAt(int64_t offset, char* buffer, size_t count) const;
  // The whole file from its start to its end now (which may have moved since
  // it was opened); nothing on a read error.
  std::optional<std::string> ReadAll() const;

 private:
  int FFd = -1;
  dev_t FDev = 0;
  ino_t FIno = 0;
  bool FMissing = false;
  std::string FError;
};

// The whole regular file `file`; nothing when no file has that name. Raises
// platform::Exception "Could not read <file>: <reason>" when it exists but
// cannot be read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, LinkPolicy links);

}  // namespace platform
