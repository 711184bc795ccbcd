// Files and folders: the program's own folder, whole-file reads (also of
// settings only the program's own account and root may change), files
// opened beneath a folder handle without following links, atomic writes,
// log folders, full-resolution modification times and ordered listings. Any
// thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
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

// ReadRootOnlyFile for a caller that says why it refuses: the whole file, or
// platform::Exception with the reason: "<file> can be changed by ..." (or why
// that cannot be told), or "cannot read <file>: <why>" (missing, a symbolic
// link, not a regular file, unreadable).
std::string ReadRootOnlyFileOrRaise(const std::filesystem::path& file);

// The whole file, for what a program reads as code or settings: nothing
// when there is no such file or it cannot be read (as ReadFileBytes; a FIFO
// or device is not opened). Raises platform::Exception "<file> is not read:
// <reason>" when an account other than root and the one the program runs as
// (its effective user) can change it (OtherAccountsThatCanChange in
// platform/Ownership.h), or a group or every account can. The check is made
// on the path after the file was opened, and the path must still name the
// opened file, so it holds for what is read.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file);

// What a file or folder is, whatever names lead to it: its device and
// inode.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// A descriptor closed with its owner; Release hands it on.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : FFd(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int Get() const { return FFd; }
  int Release();
  explicit operator bool() const { return FFd >= 0; }
  // Where the open file or folder lies now, read back from the descriptor
  // (so after a rename, the new name); empty when it has no name any more
  // or the system cannot tell: the path read back must name this file.
  std::filesystem::path Path() const;
  // What the open file or folder is; nothing when the system cannot tell.
  std::optional<FileIdentity> Identity() const;

 private:
  int FFd = -1;
};

// A folder held open. What is checked on it is the folder it is, whatever
// later happens to the name it was opened by.
struct FolderHandle {
  FileHandle Handle;
  explicit operator bool() const { return static_cast<bool>(Handle); }
  std::filesystem::path Path() const { return Handle.Path(); }
  std::optional<FileIdentity> Identity() const { return Handle.Identity(); }
  // The folder and every folder above it up to "/", in that order, as they
  // are now: each found from the one below through "..", never by a name.
  // Empty when the way cannot be walked.
  std::vector<FileIdentity> Upward() const;
};

// Opens the folder `path`, following symbolic links as the system does (a
// path the caller was configured with); no handle when it cannot.
FolderHandle OpenFolder(const std::filesystem::path& path);

// The folder that the relative path `name` names from `dir` (symbolic
// links followed); no handle when it is no folder or cannot be opened.
FolderHandle OpenFolderIn(const FolderHandle& dir, const std::string& name);

// What the relative path `name` names from `dir` (symbolic links
// followed); nothing when it is missing or cannot be examined.
std::optional<FileIdentity> IdentityIn(const FolderHandle& dir, const std::string& name);

// The names of the entries of `dir` ("." and ".." left out) in the order
// the system lists them; empty when it cannot be listed.
std::vector<std::string> EntryNames(const FolderHandle& dir);

enum class OpenAccess { Read, Write, ReadWrite };

// How OpenFileBeneath opens the file.
struct FileOpening {
  OpenAccess Access = OpenAccess::Read;
  // Created (mode 0666 less the umask) when missing.
  bool Create = false;
  // The account the file is opened for: a file with more than one name is
  // read only when it is this account's (see OpenFileBeneath).
  uint32_t Account = 0;
  // When set, asked last, before the file itself is opened or created: the
  // folder that holds it, and what the file is (nothing when it is missing).
  // False refuses the open, also of a missing file. For rules about what the
  // folder and the file are, whatever names lead to them.
  std::function<bool(const FolderHandle& folder, const std::optional<FileIdentity>& file)> MayOpen;
};

// True when a folder entry's name and a wanted name differ only in letter
// case, as the caller compares them.
using SameNameIgnoringCase = std::function<bool(const std::string& entry, const std::string& wanted)>;

// How an open beneath a folder ended: open; refused (a symbolic link on the
// way, not a regular file, a name the checks below do not allow); or failed
// with the system's error number.
struct OpenedBeneath {
  FileHandle File;
  bool Refused = false;
  int Error = 0;
};

// Opens the file at `parts` (plain names, no "." or "..") below the folder
// `root` without following any symbolic link and without leaving `root`,
// whatever another process does meanwhile: openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS for the folders, or openat
// with O_NOFOLLOW one component at a time where the kernel has no openat2.
// The file's entry in its folder is then taken without opening what it is
// (O_PATH, O_NOFOLLOW); the checks are made on it and its folder, and only
// then is that same file opened (through its descriptor, so nothing put in
// its place meanwhile is), or a missing one created anew (O_EXCL):
// - only a regular file opens: a FIFO or device is refused without ever
//   being opened (opening a serial line or a tape has effects of its own),
//   a folder fails with EISDIR;
// - for writing, a file with one name only (another name could be one the
//   caller may not write);
// - for reading, a file with more than one name only when it belongs to
//   `how.Account` and its folder lets no account but root and
//   `how.Account` add a name (owned by one of them, writable neither by
//   its group nor by others, sticky or not): anyone else could have linked
//   any file there on a system that lets every account link every file;
// - `how.MayOpen`, when set, allows it.
// From component `foldFrom` on, a name that does not exist as written
// matches the first entry, in name order, for which `sameName` holds (not
// when creating).
OpenedBeneath OpenFileBeneath(const FolderHandle& root, const std::vector<std::filesystem::path>& parts,
                              const FileOpening& how,
                              size_t foldFrom = std::numeric_limits<size_t>::max(),
                              const SameNameIgnoringCase& sameName = {});

// Tests: false makes OpenFileBeneath walk one component at a time, as on
// kernels without openat2.
void AllowOpenat2(bool allowed);

// Writes `content` to a temporary file in the same folder, flushes it and
// renames it over `file`, so a reader sees the old or the new file, never a
// part. `ownerOnly` creates it readable by its owner only (files holding
// passwords). Otherwise a new file gets 0644 less the umask (never wider,
// whatever the umask allows), and a replaced file keeps its permissions less
// write access for its group and others: what is written here is read as
// settings, which no account but the owner may change (ReadSettingsFile).
// The temporary file is locked (flock) until it is renamed.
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

// Creates the one folder `dir` with the mode `mode` set explicitly, whatever
// the umask (its parent must exist). False when something of that name is
// there already (it stays as it is); throws platform::Exception naming the
// folder on any other failure.
bool CreateFolder(const std::filesystem::path& dir, uint32_t mode);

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
  // is missing, with mode 0755 whatever the umask; IsOpen() is false when
  // that fails.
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
  // or anything else of that name is not opened, nor written when it has
  // more than one name (a hard link). A piece that a full disk cut short is
  // taken back while the file still ends with it. Returns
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
