// Files and folders: the program's own folder, whole-file reads, atomic
// writes, full-resolution modification times and ordered listings. Any
// thread may call these.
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

// The whole regular file, or nothing when it is missing or cannot be read.
// Never waits on a named pipe or a device in its place (platform/RegularFile.h);
// a symbolic link is followed.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// The whole file when only root can change it: a regular file, not a
// symbolic link, owned by root, writable neither by its group nor by others,
// in a folder that root alone can change (platform/Ownership.h). Nothing
// otherwise, or when it cannot be read. For settings that decide what a
// program running as root does.
std::optional<std::string> ReadRootOnlyFile(const std::filesystem::path& file);

// Writes `content` to a temporary file in the same folder, flushes it and
// renames it over `file`, so a reader sees the old or the new file, never a
// part. `ownerOnly` creates it readable by its owner only (files holding
// passwords); otherwise a replaced file keeps its permissions and a new one
// gets the umask's. The temporary file is locked (flock) until it is renamed.
// Throws platform::Exception naming the file on failure; the old file stays
// and no temporary file is left.
void WriteFileAtomic(const std::filesystem::path& file, std::string_view content,
                     bool ownerOnly = false);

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

enum class EntryKind { Files, Folders };

// Entry names of `dir` of one kind, in the system's defined order: names whose
// stem (the name without its last extension) is a decimal number come first,
// by value, then the rest compared case-insensitively; ties ("2.INI" and
// "02.INI", "a" and "A") fall back to the exact name. Files and Folders
// follow symbolic links. Empty when `dir` is missing.
std::vector<std::string> ListOrdered(const std::filesystem::path& dir, EntryKind kind);

}  // namespace platform
