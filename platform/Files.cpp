// Files and folders on POSIX: program folder, whole-file reads (checked by
// the ownership rule where they are settings), opens beneath a folder handle
// that follow no link, atomic replacement through a temporary file (locked
// while it is written) and rename, removal of the temporaries a killed
// writer left, log folders reached through one handle, nanosecond file times
// and the defined listing order. No shared state beyond a counter for
// temporary names, whether the kernel has openat2 (both atomic) and the
// cached program folder; any thread may call these.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/Exception.h"
#include "platform/Ownership.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) { return std::strerror(error); }

using FileDescriptor = FileHandle;

// The longest tail TemporaryName puts after TemporaryPrefix: a process id
// (at most 7 digits), "-", a 64-bit counter (at most 20), "-" and the random
// part (at most 10).
constexpr size_t TemporaryTailMax = 7 + 1 + 20 + 1 + 10;

// "." + base + ".tmp-", with base cut (at a character's start) so that a
// whole temporary name stays within the system's limit for one name even
// for the longest names a file may have.
std::string TemporaryPrefix(const std::string& base) {
  constexpr size_t Room = NAME_MAX - TemporaryTailMax - std::char_traits<char>::length("..tmp-");
  size_t length = std::min(base.size(), Room);
  while (length > 0 && length < base.size() && (static_cast<unsigned char>(base[length]) & 0xC0) == 0x80) --length;
  return "." + base.substr(0, length) + ".tmp-";
}

// A name no other writer in this or another process picks at the same time:
// process id, a per-process counter and a random part.
std::string TemporaryName(const std::string& base) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return TemporaryPrefix(base) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000007ULL);
}

bool WriteAll(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The stem is the name without its last extension.
bool HasNumericStem(const std::string& name, std::string_view& digits) {
  const size_t dot = name.rfind('.');
  const std::string_view stem =
      std::string_view(name).substr(0, dot == std::string::npos ? name.size() : dot);
  if (stem.empty()) return false;
  for (char c : stem) {
    if (c < '0' || c > '9') return false;
  }
  digits = stem;
  return true;
}

// Compares two digit strings by value without converting them, so stems of
// any length order correctly.
int CompareDecimal(std::string_view a, std::string_view b) {
  const auto stripZeros = [](std::string_view s) {
    const size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  a = stripZeros(a);
  b = stripZeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool ListedBefore(const std::string& a, const std::string& b) {
  std::string_view digitsA;
  std::string_view digitsB;
  const bool numericA = HasNumericStem(a, digitsA);
  const bool numericB = HasNumericStem(b, digitsB);
  if (numericA != numericB) return numericA;
  if (numericA) {
    const int byValue = CompareDecimal(digitsA, digitsB);
    if (byValue != 0) return byValue < 0;
  }
  const int byText = CompareTextAscii(a, b);
  if (byText != 0) return byText < 0;
  // Names differing only in letter case: exact bytes, so the order is total.
  return a < b;
}

}  // namespace

fs::path ProgramPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Exception("Cannot determine the program path: " + ec.message());
  return exe;
}

fs::path ProgramDir() {
  static const fs::path dir = ProgramPath().parent_path();
  return dir;
}

std::optional<std::string> ReadFileBytes(const fs::path& file) {
  const RegularFile open(file, LinkPolicy::Follow);
  if (!open.IsOpen()) return std::nullopt;
  return open.ReadAll();
}

namespace {

// A read of a file that only some accounts may change.
struct GuardedRead {
  std::optional<std::string> Text;
  // When nothing was read: the accounts that may not change it but can, or
  // else why it was not read.
  std::vector<PathChanger> Others;
  std::string Why;
};

// The whole file when no account other than root and `account` can change
// what `file` names. Opened first (a regular file only, a link in its own
// name followed or refused as `links` says) and checked by its path after,
// which must then still name the opened file: once the check holds, nobody
// else can put another file there. One walk of the path. Raises
// platform::Exception with the reason only when the accounts cannot be told.
GuardedRead ReadIfOnlyChangeableBy(const fs::path& file, uint32_t account, LinkPolicy links) {
  GuardedRead result;
  const RegularFile opened(file, links);
  if (!opened.IsOpen()) {
    result.Why = opened.Error();
    return result;
  }
  result.Others = OtherAccountsThatCanChange(file, account);
  if (!result.Others.empty()) return result;
  if (!opened.IsNamedBy(file)) {
    result.Why = "another file took its place";
    return result;
  }
  result.Text = opened.ReadAll();
  if (!result.Text) result.Why = ErrnoText(errno);
  return result;
}

}  // namespace

std::string ReadRootOnlyFileOrRaise(const fs::path& file) {
  GuardedRead read = ReadIfOnlyChangeableBy(file, 0, LinkPolicy::Refuse);
  if (!read.Others.empty()) throw Exception(file.string() + " can be changed by " + ChangersText(read.Others));
  if (!read.Text) throw Exception("cannot read " + file.string() + ": " + read.Why);
  return std::move(*read.Text);
}

std::optional<std::string> ReadRootOnlyFile(const fs::path& file) {
  try {
    return ReadRootOnlyFileOrRaise(file);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ReadSettingsFile(const fs::path& file) {
  const uint32_t account = ProcessAccount();
  GuardedRead read;
  try {
    read = ReadIfOnlyChangeableBy(file, account, LinkPolicy::Follow);
  } catch (const Exception& e) {
    throw Exception(file.string() + " is not read: " + e.what());
  }
  if (!read.Others.empty()) {
    throw Exception(file.string() + " is not read: the program runs as " + AccountName(account) + ", and " +
                    ChangersText(read.Others) + " can change it");
  }
  return std::move(read.Text);
}

FileHandle::~FileHandle() {
  if (FFd >= 0) ::close(FFd);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

int FileHandle::Release() { return std::exchange(FFd, -1); }

namespace {

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Folders above one another, at most: a way longer than any path the
// system resolves is no way.
constexpr size_t MaxUpward = PATH_MAX;

}  // namespace

fs::path FileHandle::Path() const {
  if (FFd < 0) return {};
  std::error_code ec;
  fs::path path = fs::read_symlink(DescriptorPath(FFd), ec);
  // Anything else is no path: a handle outside this process's root reads
  // back relative, and one whose file has no name any more reads back its
  // last name with " (deleted)" added, which names another file or none.
  if (ec || !path.is_absolute()) return {};
  struct stat named {};
  const std::optional<FileIdentity> own = Identity();
  if (!own || ::stat(path.c_str(), &named) != 0 || IdentityOf(named) != *own) return {};
  return path;
}

std::optional<FileIdentity> FileHandle::Identity() const {
  struct stat info {};
  if (FFd < 0 || ::fstat(FFd, &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

std::vector<FileIdentity> FolderHandle::Upward() const {
  std::vector<FileIdentity> way;
  FileHandle current(::openat(Handle.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (current && way.size() < MaxUpward) {
    const std::optional<FileIdentity> here = current.Identity();
    if (!here) return {};
    // "/" is its own parent.
    if (!way.empty() && way.back() == *here) return way;
    way.push_back(*here);
    current = FileHandle(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return {};
}

FolderHandle OpenFolder(const fs::path& path) {
  return FolderHandle{FileHandle(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))};
}

FolderHandle OpenFolderIn(const FolderHandle& dir, const std::string& name) {
  if (!dir) return {};
  return FolderHandle{FileHandle(::openat(dir.Handle.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))};
}

std::optional<FileIdentity> IdentityIn(const FolderHandle& dir, const std::string& name) {
  struct stat info {};
  if (!dir || ::fstatat(dir.Handle.Get(), name.c_str(), &info, 0) != 0) return std::nullopt;
  return IdentityOf(info);
}

namespace {

// The entry names of the folder `dir` ("." and ".." left out).
std::vector<std::string> ListNames(int dir) {
  std::vector<std::string> names;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

std::vector<std::string> EntryNames(const FolderHandle& dir) {
  if (!dir) return {};
  return ListNames(dir.Handle.Get());
}

namespace {

// Cleared for good once the kernel answers that it has no openat2.
std::atomic<bool> Openat2Allowed{true};

// The file's entry itself: a link is not followed, and what the entry is
// (a FIFO, a device) is not opened.
constexpr int BeneathPlaceFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t BeneathCreateMode = 0666;
// A new file is created only where no entry of its name is, so that a link,
// FIFO or device another process put there meanwhile is never opened; that
// many times at most when one keeps appearing and going.
constexpr int BeneathCreateTries = 8;

OpenedBeneath Refusal() {
  OpenedBeneath result;
  result.Refused = true;
  return result;
}

OpenedBeneath Failure(int error) {
  OpenedBeneath result;
  result.Error = error;
  return result;
}

// The errors of an open that count as a refusal: a link on the way (ELOOP)
// and a way out of the folder (EXDEV, from openat2).
bool IsRefusal(int error) { return error == ELOOP || error == EXDEV; }

bool IsPlainName(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// The entry of the folder `dir` that `sameName` matches with `name`; of
// several, the first in name order, so the choice does not depend on the
// order of the listing.
std::optional<std::string> FindIgnoringCase(int dir, const std::string& name, const SameNameIgnoringCase& sameName) {
  std::optional<std::string> best;
  for (const std::string& entry : ListNames(dir)) {
    if (!sameName(entry, name)) continue;
    if (!best || entry < *best) best = entry;
  }
  return best;
}

// openat of `name` in `dir`; where it does not exist and `sameName` is
// given, of the entry that differs only in letter case.
int OpenIn(int dir, const fs::path& name, int flags, const SameNameIgnoringCase* sameName) {
  const int fd = ::openat(dir, name.c_str(), flags, BeneathCreateMode);
  if (fd >= 0 || errno != ENOENT || sameName == nullptr || !*sameName) return fd;
  const std::optional<std::string> match = FindIgnoringCase(dir, name.native(), *sameName);
  if (!match) {
    errno = ENOENT;
    return -1;
  }
  return ::openat(dir, match->c_str(), flags, BeneathCreateMode);
}

// The folder at `parts` below `root`, one component at a time, never
// following a link.
OpenedBeneath WalkToFolder(int root, const std::vector<fs::path>& parts, size_t foldFrom,
                           const SameNameIgnoringCase& sameName) {
  OpenedBeneath folder;
  folder.File = FileHandle(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.File) return Failure(errno);
  for (size_t i = 0; i < parts.size(); ++i) {
    const SameNameIgnoringCase* fold = i >= foldFrom ? &sameName : nullptr;
    FileHandle next(OpenIn(folder.File.Get(), parts[i], O_PATH | O_NOFOLLOW | O_CLOEXEC, fold));
    if (!next) return Failure(errno);
    struct stat info {};
    if (::fstat(next.Get(), &info) != 0) return Failure(errno);
    if (S_ISLNK(info.st_mode)) return Refusal();
    if (!S_ISDIR(info.st_mode)) return Failure(ENOTDIR);
    folder.File = std::move(next);
  }
  return folder;
}

// The same in one call where the kernel can, and nothing to fold.
OpenedBeneath OpenFolderBeneath(int root, const std::vector<fs::path>& parts, size_t foldFrom,
                                const SameNameIgnoringCase& sameName) {
  if (foldFrom >= parts.size() && Openat2Allowed.load()) {
    fs::path relative = ".";
    for (const fs::path& part : parts) relative /= part;
    open_how how{};
    how.flags = static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    OpenedBeneath folder;
    folder.File = FileHandle(static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
    if (folder.File) return folder;
    const int error = errno;
    if (error != ENOSYS) return IsRefusal(error) ? Refusal() : Failure(error);
    Openat2Allowed.store(false);
  }
  return WalkToFolder(root, parts, foldFrom, sameName);
}

// No account but root and `account` can add a name to the folder.
bool OnlyTheseAddNames(int folder, uint32_t account) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return false;
  return (info.st_uid == 0 || info.st_uid == account) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

OpenedBeneath OpenFileBeneath(const FolderHandle& root, const std::vector<fs::path>& parts, const FileOpening& how,
                              size_t foldFrom, const SameNameIgnoringCase& sameName) {
  if (!root) return Failure(EBADF);
  if (parts.empty()) return Failure(EISDIR);
  for (const fs::path& part : parts) {
    if (!IsPlainName(part)) return Refusal();
  }
  const std::vector<fs::path> folderParts(parts.begin(), parts.end() - 1);
  OpenedBeneath folder = OpenFolderBeneath(root.Handle.Get(), folderParts, foldFrom, sameName);
  if (!folder.File) return folder;

  int access = O_RDONLY;
  if (how.Access == OpenAccess::Write) access = O_WRONLY;
  if (how.Access == OpenAccess::ReadWrite) access = O_RDWR;
  const FolderHandle holder{std::move(folder.File)};
  const int dir = holder.Handle.Get();
  const fs::path& name = parts.back();
  const bool fold = folderParts.size() >= foldFrom && !how.Create;
  for (int tries = 1;; ++tries) {
    const FileHandle place(OpenIn(dir, name, BeneathPlaceFlags, fold ? &sameName : nullptr));
    if (!place) {
      const int error = errno;
      if (error != ENOENT) return IsRefusal(error) ? Refusal() : Failure(error);
      // Refused, not missing, where the caller would not allow the file.
      if (how.MayOpen && !how.MayOpen(holder, std::nullopt)) return Refusal();
      if (!how.Create) return Failure(error);
      OpenedBeneath created;
      constexpr int createFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
      created.File = FileHandle(::openat(dir, name.c_str(), access | createFlags, BeneathCreateMode));
      if (created.File) return created;
      if (errno != EEXIST || tries >= BeneathCreateTries) return IsRefusal(errno) ? Refusal() : Failure(errno);
      continue;
    }

    struct stat info {};
    if (::fstat(place.Get(), &info) != 0) return Failure(errno);
    if (S_ISDIR(info.st_mode)) return Failure(EISDIR);
    // A link as well: O_NOFOLLOW took the link itself.
    if (!S_ISREG(info.st_mode)) return Refusal();
    if (info.st_nlink > 1) {
      if (how.Access != OpenAccess::Read) return Refusal();
      if (info.st_uid != how.Account || !OnlyTheseAddNames(dir, how.Account)) return Refusal();
    }
    if (how.MayOpen && !how.MayOpen(holder, IdentityOf(info))) return Refusal();
    // The very file checked, whatever its name names by now.
    OpenedBeneath opened;
    opened.File = FileHandle(::open(DescriptorPath(place.Get()).c_str(), access | O_CLOEXEC | O_NOCTTY));
    if (!opened.File) return Failure(errno);
    return opened;
  }
}

void AllowOpenat2(bool allowed) { Openat2Allowed.store(allowed); }

namespace {

// What these files are read as (settings, tables, scripts) is refused when
// its group or every account can write it: a new file gets at most this,
// whatever the umask of the account that saves allows.
constexpr mode_t WidestNewFileMode = 0644;

// WriteFileAtomic; `mode`, when given, is set explicitly, else a replaced
// file keeps its permissions but write access for its group and for others,
// and a new one gets WidestNewFileMode less the umask.
void WriteAtomic(const fs::path& file, std::string_view content, std::optional<mode_t> explicitMode) {
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..")
    throw Exception("Cannot write file \"" + file.string() + "\": not a file name");
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");

  // Without an explicit mode an existing file keeps its permissions, so
  // replacing a file that someone restricted never widens who can read it.
  // Write access of its group and of others goes: the readers refuse such a
  // file, and one saved so under a loose umask is mended by the next save.
  struct stat old {};
  const bool hadOld = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::optional<mode_t> mode = explicitMode;
  if (!mode && hadOld) mode = old.st_mode & 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / TemporaryName(name);
    // Created no wider than the explicit mode, so it is never more open; the
    // umask narrows the default further, never widens it.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                explicitMode ? (*explicitMode & 0777) : WidestNewFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    throw Exception("Cannot write file \"" + file.string() +
                    "\": cannot create a temporary file: " + ErrnoText(errno));
  }
  FileDescriptor guard(fd);
  // Locked until the rename (the duplicate keeps the lock past the close),
  // so that RemoveStaleTemporaries tells this file from one whose writer
  // died. Should a cleaner take the file in the instant before the lock, the
  // rename fails and reports it; nothing is lost silently.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const FileDescriptor lockHolder(::dup(fd));

  const auto fail = [&](const std::string& what, int error) {
    ::unlink(temp.c_str());
    throw Exception("Cannot write file \"" + file.string() + "\": " + what + ": " + ErrnoText(error));
  };
  if (!WriteAll(fd, content)) fail("write failed", errno);
  // The umask applied at creation; set the mode explicitly where one is due.
  if (mode && ::fchmod(fd, *mode) != 0) fail("cannot set permissions", errno);
  if (::fsync(fd) != 0) fail("flush failed", errno);
  if (::close(guard.Release()) != 0) fail("close failed", errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("rename failed", errno);

  // Make the rename itself durable; a failure here no longer loses data, the
  // new file is in place, so it is not reported.
  FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}

}  // namespace

void WriteFileAtomic(const fs::path& file, std::string_view content, bool ownerOnly) {
  WriteAtomic(file, content, ownerOnly ? std::optional<mode_t>(0600) : std::nullopt);
}

void WriteFileAtomicWithMode(const fs::path& file, std::string_view content, uint32_t mode) {
  WriteAtomic(file, content, static_cast<mode_t>(mode));
}

bool CreateFolder(const fs::path& dir, uint32_t mode) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    throw Exception("Cannot create folder \"" + dir.string() + "\": " + ErrnoText(errno));
  }
  // mkdir applied the umask to the narrow mode above; now the one asked for,
  // on the folder itself: a link put in its place meanwhile is not followed,
  // and only a folder of our own is changed.
  const FileDescriptor made(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  int error = 0;
  if (made.Get() < 0 || ::fstat(made.Get(), &info) != 0) {
    error = errno;
  } else if (info.st_uid != ::geteuid()) {
    error = EPERM;
  } else if (::fchmod(made.Get(), static_cast<mode_t>(mode)) != 0) {
    error = errno;
  }
  if (error != 0) {
    throw Exception("Cannot set the permissions of folder \"" + dir.string() + "\": " + ErrnoText(error));
  }
  return true;
}

void CreateFolders(const fs::path& dir, uint32_t mode) {
  std::error_code error;
  if (dir.empty() || fs::is_directory(dir, error)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) CreateFolders(dir.parent_path(), mode);
  if (!CreateFolder(dir, mode) && !fs::is_directory(dir, error)) {
    throw Exception("Cannot create folder \"" + dir.string() + "\": " + ErrnoText(EEXIST));
  }
  // A folder made meanwhile by another stays as it is.
}

std::vector<fs::path> RemoveStaleTemporaries(const fs::path& file) {
  std::vector<fs::path> removed;
  const std::string prefix = TemporaryPrefix(file.filename().string());
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() < 0) return removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names WriteFileAtomic makes: the prefix, then its digits and dashes.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789-", prefix.size()) != std::string::npos) {
      continue;
    }
    // Our own regular files only; a link is not followed, nor removed.
    struct stat entry {};
    if (::fstatat(dirFd.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
        entry.st_uid != ::geteuid()) {
      continue;
    }
    const FileDescriptor fd(
        ::openat(dirFd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) != 0 || opened.st_dev != entry.st_dev ||
        opened.st_ino != entry.st_ino) {
      continue;
    }
    // A writer that runs holds its file locked.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dirFd.Get(), name.c_str(), 0) == 0) removed.push_back(dir / name);
  }
  return removed;
}

int64_t FileModTimeNs(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int64_t ns = 0;
  // Times beyond the year 2262 do not fit; saturate rather than wrap.
  if (__builtin_mul_overflow(static_cast<int64_t>(st.st_mtim.tv_sec), int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return st.st_mtim.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

int64_t FileSizeNoOpen(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> ListOrdered(const fs::path& dir, EntryKind kind) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    const bool wanted = kind == EntryKind::Files ? it->is_regular_file(statError)
                                                  : it->is_directory(statError);
    if (wanted && !statError) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), ListedBefore);
  return names;
}

LogFolder::LogFolder(const fs::path& dir) {
  FFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd >= 0 || errno != ENOENT) return;
  // The last level only: a missing parent means the folder is not where it
  // belongs.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Ours: the mode of a folder root writes, whatever the umask (nobody
    // else may plant names in a root service's log folder). Set on the
    // opened folder, never through a link put in its place.
    FFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (FFd >= 0) ::fchmod(FFd, 0755);
    return;
  }
  if (errno != EEXIST) return;
  FFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // made meanwhile by another writer
}

LogFolder::~LogFolder() {
  if (FFd >= 0) ::close(FFd);
}

int64_t LogFolder::EntrySize(const std::string& name) const {
  struct stat st {};
  if (::fstatat(FFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return static_cast<int64_t>(st.st_size);
  return errno == ENOENT ? -1 : 0;
}

void LogFolder::Remove(const std::string& name) const { ::unlinkat(FFd, name.c_str(), 0); }

void LogFolder::MoveNoReplace(const std::string& from, const std::string& to) const {
  if (::renameat2(FFd, from.c_str(), FFd, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return;  // missing, exists, ...
  // A file system without RENAME_NOREPLACE: a hard link refuses an existing
  // target too.
  if (::linkat(FFd, from.c_str(), FFd, to.c_str(), 0) == 0) {
    ::unlinkat(FFd, from.c_str(), 0);
    return;
  }
  if (errno == EEXIST || errno == ENOENT) return;
  struct stat st {};
  if (::fstatat(FFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    ::renameat(FFd, from.c_str(), FFd, to.c_str());
  }
}

bool LogFolder::Append(const std::string& name, std::string_view data) const {
  int fd = -1;
  do {
    // Never blocks: a FIFO without a reader fails at once instead.
    fd = ::openat(FFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const FileDescriptor guard(fd);
  struct stat st {};
  // A second name is another file's: whoever can write the folder could
  // link a file there that it may not write itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > 0 && done < data.size()) {
    // With O_APPEND the offset is the end of our piece. Cut only while the
    // file still ends there: a line another process appended since stays.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 && st.st_size == end) {
      [[maybe_unused]] const int rc = ::ftruncate(fd, end - static_cast<off_t>(done));
    }
  }
  return done == data.size();
}

}  // namespace platform
