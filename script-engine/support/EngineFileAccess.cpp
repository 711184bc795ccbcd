// File access policy for scripts: one lock around the settings; the opens
// run outside it on a copy.
#include "script-engine/support/EngineFileAccess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace fs = std::filesystem;

namespace {

enum class TfsFileUse { Read, Write };

struct TSettings {
  std::vector<fs::path> Roots;
  fs::path Tree;
  fs::path Instances;
};

struct TShared {
  std::mutex Lock;
  TSettings Settings;
};

TShared& Shared() {
  static auto* shared = new TShared;
  return *shared;
}

TSettings CurrentSettings() {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  return shared.Settings;
}

// Cleared for good once the kernel answers that it has no openat2.
std::atomic<bool> Openat2Allowed{true};

// No component of a name may differ in letter case.
constexpr size_t kExactCase = std::numeric_limits<size_t>::max();

class TFd {
 public:
  TFd() = default;
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
  TFd& operator=(TFd&& Other) noexcept {
    if (this != &Other) {
      Reset();
      FFd = std::exchange(Other.FFd, -1);
    }
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  explicit operator bool() const { return FFd >= 0; }

 private:
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int FFd = -1;
};

// Normal, without a trailing separator.
fs::path Normal(const fs::path& Path) {
  fs::path result = Path.lexically_normal();
  if (!result.empty() && result.filename().empty() && result != result.root_path()) result = result.parent_path();
  return result;
}

// Path inside Root, both absolute and normal: Root's components are a
// prefix.
bool IsInside(const fs::path& Path, const fs::path& Root) {
  auto p = Path.begin();
  for (auto r = Root.begin(); r != Root.end(); ++r, ++p) {
    // A trailing separator gives an empty last component.
    if (r->empty()) continue;
    if (p == Path.end() || *p != *r) return false;
  }
  return true;
}

// The components of Path below Root (Path inside Root).
std::vector<fs::path> Below(const fs::path& Path, const fs::path& Root) {
  auto p = Path.begin();
  for (auto r = Root.begin(); r != Root.end(); ++r) {
    if (!r->empty()) ++p;
  }
  std::vector<fs::path> parts;
  for (; p != Path.end(); ++p) {
    if (!p->empty()) parts.push_back(*p);
  }
  return parts;
}

// Where a name leads: the root it lies under, opened by its real path, and
// the components below it. No component is "." or "..", and none will be
// followed if it is a link, so Full is where the file really lies.
struct TTarget {
  fs::path Instance;  // the first root, real path
  fs::path Root;      // real path
  std::vector<fs::path> Parts;
  fs::path Full;
};

std::optional<TTarget> Locate(const fs::path& Name, const std::vector<fs::path>& Roots) {
  if (Roots.empty()) return std::nullopt;
  std::error_code ec;
  // A first root that does not exist (yet) still anchors relative names;
  // they then lie under no root that can be opened.
  fs::path instance = fs::canonical(Roots.front(), ec);
  if (ec) instance = Normal(fs::absolute(Roots.front(), ec));
  if (ec) return std::nullopt;
  const fs::path full = Normal(Name.is_absolute() ? Name : instance / Name);
  for (const fs::path& root : Roots) {
    const fs::path real = fs::canonical(root, ec);
    if (ec) continue;
    // A name may run through the root as configured or as it really is.
    const fs::path configured = Normal(fs::absolute(root, ec));
    for (const fs::path& form : {real, configured}) {
      if (form.empty() || !IsInside(full, form)) continue;
      TTarget target{instance, real, Below(full, form), real};
      for (const fs::path& part : target.Parts) target.Full /= part;
      return target;
    }
  }
  return std::nullopt;
}

// The entries of an instance folder that no script may write.
bool IsControlName(const fs::path& Name) {
  return Name == "Config.INI" || Name == "Script.TXT" || Name == "Notes.TXT" || Name == "Tasks" || Name == "Log";
}

// Path is, or lies inside, a control entry of the instance folder Instance
// or of any folder "Instances/<name>": other instances' files are as much
// out of bounds as the own ones, since a script reaching them through a
// wide root could widen that instance's roots instead.
bool IsControlPath(const fs::path& Path, const fs::path& Instance) {
  fs::path dir;
  for (const fs::path& part : Path) {
    if (!dir.empty() && (dir == Instance || dir.parent_path().filename() == "Instances") && IsControlName(part)) {
      return true;
    }
    dir /= part;
  }
  return false;
}

// Path lies in the installation tree but not inside one of its instance
// folders ("<Instances>/<name>/..."). Fails closed when the tree's own path
// cannot be resolved.
bool IsTreeProgramOrSetting(const fs::path& Path, const TSettings& Settings) {
  if (Settings.Tree.empty()) return false;
  std::error_code ec;
  const fs::path tree = Normal(fs::weakly_canonical(Settings.Tree, ec));
  if (ec) return true;
  if (!IsInside(Path, tree)) return false;
  if (Settings.Instances.empty()) return true;
  const fs::path instances = Normal(fs::weakly_canonical(Settings.Instances, ec));
  if (ec) return true;
  return !IsInside(Path, instances) || Below(Path, instances).size() < 2;
}

// How an open ended: a descriptor, a refusal by the rules, or the system's
// error number.
struct TOpened {
  TFd Fd;
  bool Refused = false;
  int Error = 0;
};

TOpened Refused() {
  TOpened result;
  result.Refused = true;
  return result;
}

TOpened Failed(int Error) {
  TOpened result;
  result.Error = Error;
  return result;
}

// Never a link at the end; without blocking, so that a FIFO cannot hold the
// open (Checked refuses it); no controlling terminal.
constexpr int kFileFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
constexpr mode_t kCreateMode = 0666;

// The errors of an open that the rules turn into a refusal: a link on the
// way (ELOOP), and what only a FIFO without reader, a socket or a device
// answers (ENXIO), which Checked would refuse once opened.
bool IsRefusal(int Error) { return Error == ELOOP || Error == ENXIO; }

// The entry of the folder Dir whose name equals Name ignoring case; of
// several, the first in name order, so the choice does not depend on the
// directory's listing order.
std::optional<fs::path> FindIgnoringCase(int Dir, const fs::path& Name) {
  const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  const std::u16string wanted = fsToUtf16(Name.string());
  std::optional<fs::path> best;
  while (const dirent* entry = ::readdir(listing)) {
    const fs::path name(entry->d_name);
    if (name == "." || name == ".." || !fsSameText(fsToUtf16(name.string()), wanted)) continue;
    if (!best || name < *best) best = name;
  }
  ::closedir(listing);
  return best;
}

// openat of Name in Dir; where Name does not exist and Fold allows it, of
// the entry that differs only in letter case.
int OpenIn(int Dir, const fs::path& Name, int Flags, bool Fold) {
  const int fd = ::openat(Dir, Name.c_str(), Flags, kCreateMode);
  if (fd >= 0 || errno != ENOENT || !Fold) return fd;
  const std::optional<fs::path> match = FindIgnoringCase(Dir, Name);
  if (!match) {
    errno = ENOENT;
    return -1;
  }
  return ::openat(Dir, match->c_str(), Flags, kCreateMode);
}

// Opens Parts below the folder Root one component at a time, never
// following a link; the components from FoldFrom on may differ in case.
TOpened Walk(int Root, const std::vector<fs::path>& Parts, int Flags, size_t FoldFrom) {
  TFd folder;
  int at = Root;
  for (size_t i = 0; i + 1 < Parts.size(); ++i) {
    TFd next(OpenIn(at, Parts[i], O_PATH | O_NOFOLLOW | O_CLOEXEC, i >= FoldFrom));
    if (!next) return Failed(errno);
    struct stat info {};
    if (::fstat(next.Get(), &info) != 0) return Failed(errno);
    if (S_ISLNK(info.st_mode)) return Refused();
    if (!S_ISDIR(info.st_mode)) return Failed(ENOTDIR);
    folder = std::move(next);
    at = folder.Get();
  }
  const bool fold = Parts.size() - 1 >= FoldFrom && (Flags & O_CREAT) == 0;
  TOpened opened;
  opened.Fd = TFd(OpenIn(at, Parts.back(), Flags | kFileFlags, fold));
  if (opened.Fd) return opened;
  return IsRefusal(errno) ? Refused() : Failed(errno);
}

// The whole rest of the name in one call, with the same guarantees as Walk.
int OpenBeneath(int Root, const std::vector<fs::path>& Parts, int Flags) {
  fs::path relative;
  for (const fs::path& part : Parts) relative /= part;
  open_how how{};
  how.flags = static_cast<uint64_t>(Flags | kFileFlags);
  how.mode = (Flags & O_CREAT) != 0 ? kCreateMode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, Root, relative.c_str(), &how, sizeof how));
}

TOpened OpenTarget(const TTarget& Target, int Flags, size_t FoldFrom) {
  // The root is the host's configuration: links in its own path count.
  const TFd root(::open(Target.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return Failed(errno);
  if (Target.Parts.empty()) return Failed(EISDIR);
  if (FoldFrom == kExactCase && Openat2Allowed.load()) {
    TOpened opened;
    opened.Fd = TFd(OpenBeneath(root.Get(), Target.Parts, Flags));
    if (opened.Fd) return opened;
    const int error = errno;
    // EXDEV: a way out of the root, which a normal name never has.
    if (IsRefusal(error) || error == EXDEV) return Refused();
    if (error != ENOSYS) return Failed(error);
    Openat2Allowed.store(false);
  }
  return Walk(root.Get(), Target.Parts, Flags, FoldFrom);
}

// The checks on the opened file itself, so that they see what was opened:
// a regular file, and for writing one with no other name.
TOpened Checked(TOpened Opened, TfsFileUse Use) {
  if (!Opened.Fd) return Opened;
  struct stat info {};
  if (::fstat(Opened.Fd.Get(), &info) != 0) return Failed(errno);
  if (S_ISDIR(info.st_mode)) return Failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return Refused();
  if (Use == TfsFileUse::Write && info.st_nlink > 1) return Refused();
  // Reads and writes block as usual from here on.
  const int flags = ::fcntl(Opened.Fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(Opened.Fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Failed(errno);
  return Opened;
}

bool HasNul(const fs::path& Path) { return Path.native().find('\0') != std::string::npos; }

}  // namespace

void fsSetFileRoots(std::vector<fs::path> NewRoots) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Roots = std::move(NewRoots);
}

std::vector<fs::path> fsFileRoots() { return CurrentSettings().Roots; }

void fsSetInstallTree(fs::path Tree, fs::path Instances) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Tree = std::move(Tree);
  shared.Settings.Instances = std::move(Instances);
}

void fsSetOpenat2Allowed(bool Value) { Openat2Allowed.store(Value); }

std::vector<fs::path> fsInstanceFileRoots(const fs::path& InstanceFolder) {
  return fsInstanceFileRoots(InstanceFolder, platform::IniFile(InstanceFolder / "Config.INI"));
}

std::vector<fs::path> fsInstanceFileRoots(const fs::path& InstanceFolder, const platform::IniFile& ini) {
  std::vector<fs::path> out{InstanceFolder};
  const std::string list = ini.ReadString("Script", "FileRoots", "");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = platform::Trim(std::string_view(list).substr(start, end - start));
    if (!entry.empty()) {
      const fs::path root(entry);
      out.push_back(root.is_absolute() ? root : InstanceFolder / root);
    }
    start = end + 1;
  }
  return out;
}

std::unique_ptr<TFileStream> fsOpenScriptFile(std::u16string_view FileName, uint16_t Mode) {
  const fs::path given(fsToUtf8(FileName));
  const auto refuse = [&given]() { return EfsFOpenError(given, EACCES); };
  if (FileName.empty() || HasNul(given)) throw refuse();
  const bool create = (Mode & fmCreate) == fmCreate;
  const TfsFileUse use = !create && (Mode & 0x3) == fmOpenRead ? TfsFileUse::Read : TfsFileUse::Write;
  const TSettings settings = CurrentSettings();
  const std::optional<TTarget> target = Locate(given, settings.Roots);
  if (!target) throw refuse();
  if (use == TfsFileUse::Write &&
      (IsControlPath(target->Full, target->Instance) || IsTreeProgramOrSetting(target->Full, settings))) {
    throw refuse();
  }
  int flags = O_RDWR | O_CREAT;
  if (!create) {
    switch (Mode & 0x3) {
      case fmOpenRead:
        flags = O_RDONLY;
        break;
      case fmOpenWrite:
        flags = O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags = O_RDWR;
        break;
      default:
        throw EfsFOpenError(target->Full, EINVAL);
    }
  }
  TOpened opened = Checked(OpenTarget(*target, flags, kExactCase), use);
  if (opened.Refused) throw refuse();
  if (!opened.Fd) {
    if (create) throw EfsFCreateError(target->Full, opened.Error);
    throw EfsFOpenError(target->Full, opened.Error);
  }
  return std::make_unique<TFileStream>(opened.Fd.Release(), target->Full, Mode);
}

std::unique_ptr<TFileStream> fsOpenScriptUnit(const fs::path& Folder, const fs::path& Name) {
  const fs::path name = Normal(Name);
  if (name.empty() || name.is_absolute() || *name.begin() == ".." || HasNul(Folder) || HasNul(name)) return nullptr;
  const std::optional<TTarget> target = Locate(Folder / name, CurrentSettings().Roots);
  if (!target) return nullptr;
  const size_t nameParts = static_cast<size_t>(std::distance(name.begin(), name.end()));
  const size_t foldFrom = target->Parts.size() > nameParts ? target->Parts.size() - nameParts : 0;
  TOpened opened = Checked(OpenTarget(*target, O_RDONLY, foldFrom), TfsFileUse::Read);
  if (opened.Refused) return nullptr;
  if (!opened.Fd) {
    if (opened.Error == ENOENT || opened.Error == ENOTDIR || opened.Error == EISDIR) return nullptr;
    throw EfsFOpenError(target->Full, opened.Error);
  }
  return std::make_unique<TFileStream>(opened.Fd.Release(), target->Full, fmOpenRead | fmShareDenyWrite);
}
