// Files and folders: the program's own folder, whole-file reads (also of
// settings only the program's own account and root may change), atomic
// writes, log folders, full-resolution modification times and ordered
// listings. Any thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Real path of the running executable (from /proc/self/exe). Throws
// platform::Exception when it cannot be determined.
std::filesystem::path ProgramPath();

// Folder of the running executable (from /proc/self/exe), no trailing "/".
// Throws platform::Exception when it cannot be determined.
std::filesystem::path ProgramDir();

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// The whole file when only root can change it: a regular file, not a
// symbolic link, owned by root, writable neither by its group nor by others,
// in a folder that root alone can change (platform/Ownership.h). Nothing
// otherwise, or when it cannot be read. For settings that decide what a
// program running as root does.
std::optional<std::string> ReadRootOnlyFile(const std::filesystem::path& file);

// The whole file, for what a program reads as code or settings: nothing
// when there is no such file or it cannot be read (as ReadFileBytes; a FIFO
// or device is not opened). Raises platform::Exception "<file> is not read:
// <reason>" when an account other than root and the one the program runs as
// (its effective user) can change it (OtherAccountsThatCanChange in
// platform/Ownership.h), or a group or every account can. The check is made
// on the path after the file was opened, and the path must still name the
// opened file, so it holds for what is read.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file);

// Writes `content` to a temporary file in the same folder, flushes it and
// renames it over `file`, so a reader sees the old or the new file, never a
// part. `ownerOnly` creates it readable by its owner only (files holding
// passwords); otherwise a replaced file keeps its permissions and a new one
// gets the umask's. The temporary file is locked (flock) until it is renamed.
// Throws platform::Exception naming the file on failure; the old file stays
// and no temporary file is left.
void WriteFileAtomic(const std::filesystem::path& file, std::string_view content,
                     bool ownerOnly = false);

// WriteFileAtomic with the mode `mode` set explicitly, whatever the umask
// and the mode of a file it replaces: for files written as root that no
// other account may change.
void WriteFileAtomicWithMode(const std::filesystem::path& file, std::string_view content, uint32_t mode);

// Creates `dir` and every missing folder above it, each created one with
// the mode `mode` set explicitly, whatever the umask; folders that exist stay
// as they are. Throws platform::Exception naming the folder on failure.
void CreateFolders(const std::filesystem::path& dir, uint32_t mode);

// Removes what WriteFileAtomic left of `file` when its writer died during a
// save: in `file`'s folder only, the regular files of this process's account
// named like its temporary files that no writer holds (a writer keeps its
// temporary file locked). Links are neither followed nor removed. Returns the
// paths removed; a file that cannot be removed stays, without an error.
std::vector<std::filesystem::path> RemoveStaleTemporaries(const std::filesystem::path& file);

// Last-modification time of a regular file in nanoseconds since 1970, or 0
// when there is no regular file of that name.
int64_t FileModTimeNs(const std::filesystem::path& file);

// Size from the directory entry (any kind of entry), without opening the
// file; -1 when missing.
int64_t FileSizeNoOpen(const std::filesystem::path& file);

// A folder of log files, appended to and rotated by entry name through one
// handle of the folder, never through a symbolic link and never into
// anything but a regular file: whoever can write into the folder cannot
// point a writer that runs as root at another file. One object serves one
// thread at a time; every failure is reported as a result, never raised.
class LogFolder {
 public:
  // Opens `dir` (a link to it is followed), creating its last level when it
  // is missing; IsOpen() is false when that fails.
  explicit LogFolder(const std::filesystem::path& dir);
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  // The size of the entry `name` without opening it (a link's own size);
  // -1 when it is missing, 0 when it cannot be examined.
  int64_t EntrySize(const std::string& name) const;
  // Removes the entry `name` itself (a link, never its target).
  void Remove(const std::string& name) const;
  // Renames the entry `from` to `to` unless `to` exists: another writer
  // rotating the same folder must not lose the backup it has just made.
  void MoveNoReplace(const std::string& from, const std::string& to) const;
  // Appends `data` to the regular file `name` (created when missing) in one
  // write, so that writers in other processes cannot split it; a link, FIFO
  // or anything else of that name is not opened. A piece that a full disk
  // cut short is taken back while the file still ends with it. Returns
  // whether all of `data` was written.
  bool Append(const std::string& name, std::string_view data) const;

 private:
  int FFd = -1;
};

enum class EntryKind { Files, Folders };

// Entry names of `dir` of one kind, in the system's defined order: names whose
// stem (the name without its last extension) is a decimal number come first,
// by value, then the rest compared case-insensitively; ties ("2.INI" and
// "02.INI", "a" and "A") fall back to the exact name. Files and Folders
// follow symbolic links. Empty when `dir` is missing.
std::vector<std::string> ListOrdered(const std::filesystem::path& dir, EntryKind kind);

}  // namespace platform
