// File access policy for scripts: one lock around the settings; the opens
// run outside it on a copy, through the platform's open beneath a folder.
#include "script-engine/support/EngineFileAccess.h"

#include <errno.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Ownership.h"
#include "platform/Text.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace fs = std::filesystem;

namespace {

struct TSettings {
  std::vector<fs::path> Roots;
  fs::path Tree;
  uint32_t Account = platform::ProcessAccount();
  TfsFileLog Log;
};

struct TShared {
  std::mutex Lock;
  TSettings Settings;
  // The roots left out and logged since the roots were last set.
  std::set<fs::path> LoggedRoots;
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

// No component of a name may differ in letter case.
constexpr size_t kExactCase = std::numeric_limits<size_t>::max();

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

// Empty when no account but root and Account can change Path; otherwise
// why another can.
std::string OtherChangers(const fs::path& Path, uint32_t Account) {
  try {
    const std::vector<platform::PathChanger> changers = platform::OtherAccountsThatCanChange(Path, Account);
    return changers.empty() ? std::string() : "it can be changed by " + platform::ChangersText(changers);
  } catch (const platform::Exception& e) {
    return e.what();
  }
}

void Log(const TSettings& Settings, const std::string& Line) {
  if (Settings.Log) Settings.Log(Line);
}

// The roots as they are for one open: each opened at most once, when first
// needed, and from then on that folder, whatever happens to its name.
class TOpenRoots {
 public:
  struct TRoot {
    bool Tried = false;
    platform::FolderHandle Handle;
    fs::path Real;  // read back from Handle
  };

  explicit TOpenRoots(const TSettings& Settings) : FSettings(Settings), FRoots(Settings.Roots.size()) {}

  // The root at Index; no handle when it cannot be opened.
  const TRoot& At(size_t Index) {
    TRoot& root = FRoots[Index];
    if (!root.Tried) {
      root.Tried = true;
      root.Handle = platform::OpenFolder(FSettings.Roots[Index]);
      root.Real = root.Handle.Path();
      if (root.Real.empty()) root.Handle = {};
    }
    return root;
  }

  // The root at Index, whose absolute path is Path, counts: no account but
  // root and the script's own can change that path. The first time one is
  // left out, the log says why.
  bool Counts(size_t Index, const fs::path& Path) {
    const fs::path& root = FSettings.Roots[Index];
    const std::string reason = OtherChangers(Path, FSettings.Account);
    if (reason.empty()) return true;
    bool first = false;
    {
      TShared& shared = Shared();
      std::lock_guard lock(shared.Lock);
      first = shared.LoggedRoots.insert(root).second;
    }
    if (first) Log(FSettings, "File root left out=" + root.string() + "; " + reason);
    return false;
  }

 private:
  const TSettings& FSettings;
  std::vector<TRoot> FRoots;
};

// Where a name leads: the root it lies under, the components below it, and
// where the file lies (the root's path read back from its handle and the
// components; none is "." or "..", and none will be followed if it is a
// link).
struct TTarget {
  size_t Root = 0;
  std::vector<fs::path> Parts;
  fs::path Full;
};

std::optional<TTarget> Locate(const fs::path& Name, const TSettings& Settings, TOpenRoots& Roots) {
  if (Settings.Roots.empty()) return std::nullopt;
  std::error_code ec;
  // A first root that cannot be opened (yet) still anchors relative names;
  // they then lie under no root that can be opened.
  fs::path anchor = Roots.At(0).Real;
  if (anchor.empty()) anchor = Normal(fs::absolute(Settings.Roots.front(), ec));
  if (ec) return std::nullopt;
  const fs::path full = Normal(Name.is_absolute() ? Name : anchor / Name);
  for (size_t i = 0; i < Settings.Roots.size(); ++i) {
    const TOpenRoots::TRoot& root = Roots.At(i);
    if (!root.Handle) continue;
    // A name may run through the root as configured or as it really is.
    const fs::path configured = Normal(fs::absolute(Settings.Roots[i], ec));
    if (ec) continue;
    for (const fs::path& form : {root.Real, configured}) {
      if (form.empty() || !IsInside(full, form)) continue;
      if (!Roots.Counts(i, configured)) break;
      TTarget target{i, Below(full, form), root.Real};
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

// A script may write at Path, where the file lies: no control entry, and
// inside the installation tree only its own instance folder Own. Fails
// closed when the tree cannot be opened.
bool MayWrite(const fs::path& Path, const fs::path& Own, const TSettings& Settings) {
  if (IsControlPath(Path, Own)) return false;
  if (Settings.Tree.empty()) return true;
  const fs::path tree = platform::OpenFolder(Settings.Tree).Path();
  if (tree.empty()) return false;
  if (!IsInside(Path, tree)) return true;
  return !Own.empty() && Own != tree && IsInside(Own, tree) && IsInside(Path, Own) && Path != Own;
}

bool HasNul(const fs::path& Path) { return Path.native().find('\0') != std::string::npos; }

bool SameName(const std::string& Entry, const std::string& Wanted) {
  return fsSameText(fsToUtf16(Entry), fsToUtf16(Wanted));
}

}  // namespace

void fsSetFileRoots(std::vector<fs::path> NewRoots) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Roots = std::move(NewRoots);
  shared.LoggedRoots.clear();
}

std::vector<fs::path> fsFileRoots() { return CurrentSettings().Roots; }

void fsSetInstallTree(fs::path Tree) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Tree = std::move(Tree);
}

void fsSetScriptAccount(uint32_t Account) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Account = Account;
}

void fsSetFileLog(TfsFileLog NewLog) {
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Log = std::move(NewLog);
}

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
  const bool read = !create && (Mode & 0x3) == fmOpenRead;
  const TSettings settings = CurrentSettings();
  TOpenRoots roots(settings);
  const std::optional<TTarget> target = Locate(given, settings, roots);
  if (!target) throw refuse();
  if (!read && !MayWrite(target->Full, roots.At(0).Real, settings)) throw refuse();
  platform::FileOpening how;
  how.Create = create;
  how.Account = settings.Account;
  how.Access = platform::OpenAccess::ReadWrite;
  if (!create) {
    switch (Mode & 0x3) {
      case fmOpenRead:
        how.Access = platform::OpenAccess::Read;
        break;
      case fmOpenWrite:
        how.Access = platform::OpenAccess::Write;
        break;
      case fmOpenReadWrite:
        break;
      default:
        throw EfsFOpenError(target->Full, EINVAL);
    }
  }
  platform::OpenedBeneath opened = platform::OpenFileBeneath(roots.At(target->Root).Handle, target->Parts, how);
  if (opened.Refused) throw refuse();
  if (!opened.File) {
    if (create) throw EfsFCreateError(target->Full, opened.Error);
    throw EfsFOpenError(target->Full, opened.Error);
  }
  return std::make_unique<TFileStream>(opened.File.Release(), target->Full, Mode);
}

std::unique_ptr<TFileStream> fsOpenScriptUnit(const fs::path& Folder, const fs::path& Name) {
  const fs::path name = Normal(Name);
  if (name.empty() || name.is_absolute() || *name.begin() == ".." || HasNul(Folder) || HasNul(name)) return nullptr;
  const TSettings settings = CurrentSettings();
  TOpenRoots roots(settings);
  const std::optional<TTarget> target = Locate(Folder / name, settings, roots);
  if (!target) return nullptr;
  const size_t nameParts = static_cast<size_t>(std::distance(name.begin(), name.end()));
  const size_t foldFrom = target->Parts.size() > nameParts ? target->Parts.size() - nameParts : 0;
  platform::FileOpening how;
  how.Account = settings.Account;
  platform::OpenedBeneath opened =
      platform::OpenFileBeneath(roots.At(target->Root).Handle, target->Parts, how, foldFrom, SameName);
  if (opened.Refused) return nullptr;
  if (!opened.File) {
    if (opened.Error == ENOENT || opened.Error == ENOTDIR || opened.Error == EISDIR) return nullptr;
    throw EfsFOpenError(target->Full, opened.Error);
  }
  // A unit is code the script runs: nobody but root and the script's own
  // account may be able to change it. Checked where the opened file lies.
  const fs::path where = opened.File.Path();
  const std::string reason = where.empty() ? "its place cannot be told" : OtherChangers(where, settings.Account);
  if (!reason.empty()) {
    Log(settings, "Unit left out=" + (where.empty() ? target->Full : where).string() + "; " + reason);
    return nullptr;
  }
  return std::make_unique<TFileStream>(opened.File.Release(), target->Full, fmOpenRead | fmShareDenyWrite);
}
