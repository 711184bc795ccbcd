// File access policy for scripts: one lock around the settings; the opens
// run outside it on a copy, through the platform's open beneath a folder.
#include "script-engine/support/EngineFileAccess.h"

#include <errno.h>

#include <algorithm>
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
  // The tree as opened when it was set; null without a tree.
  std::shared_ptr<const platform::FolderHandle> TreeFolder;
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

// Who besides root and the script's account can change the path to an
// opened file or folder.
struct TChangers {
  bool Moved = false;  // the path led to another file when it was walked
  std::string Reason;  // why another account can change the path
  bool Counts() const { return !Moved && Reason.empty(); }
};

// Whether Opened, opened by the name Path, is one that no account but root
// and Account can put there: Path leads to it through entries only they can
// change. Decided by one walk along Path that must end at Opened, never by
// the name resolved once more, since Path may name another file from one
// moment to the next.
TChangers OtherChangers(const fs::path& Path, uint32_t Account, const platform::FileHandle& Opened) {
  TChangers out;
  try {
    platform::FileIdentity end;
    const std::vector<platform::PathChanger> changers = platform::OtherAccountsThatCanChange(Path, Account, end);
    if (!changers.empty()) out.Reason = "it can be changed by " + platform::ChangersText(changers);
    out.Moved = Opened.Identity() != end;
  } catch (const platform::Exception& e) {
    out.Reason = e.what();
  }
  return out;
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
  // root and the script's own can change that path, as walked to the folder
  // opened (a root whose path led elsewhere meanwhile is left out of this
  // open only). The first time one is left out for another account, the
  // log says why.
  bool Counts(size_t Index, const fs::path& Path) {
    const fs::path& root = FSettings.Roots[Index];
    const TChangers changers = OtherChangers(Path, FSettings.Account, At(Index).Handle.Handle);
    if (changers.Counts()) return true;
    if (changers.Reason.empty()) return false;
    const std::string& reason = changers.Reason;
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
    const fs::path absolute = fs::absolute(Settings.Roots[i], ec);
    if (ec) continue;
    const fs::path configured = Normal(absolute);
    for (const fs::path& form : {root.Real, configured}) {
      if (form.empty() || !IsInside(full, form)) continue;
      // Walked as written, ".." after a link as the system takes it when it
      // opens the root, so that the walk can end at the folder opened.
      if (!Roots.Counts(i, absolute)) break;
      TTarget target{i, Below(full, form), root.Real};
      for (const fs::path& part : target.Parts) target.Full /= part;
      return target;
    }
  }
  return std::nullopt;
}

// The entries of an instance folder that no script may write.
constexpr const char* kControlNames[] = {"Config.INI", "Script.TXT", "Notes.TXT", "Tasks", "Log"};

bool IsControlName(const fs::path& Name) {
  return std::find(std::begin(kControlNames), std::end(kControlNames), Name.native()) != std::end(kControlNames);
}

// Path, where the file lies, is or lies inside a control entry of a folder
// "Instances/<name>": the instance folders of trees the gate was not told
// of are known by their place alone.
bool IsControlPathOfAnInstance(const fs::path& Path) {
  fs::path dir;
  for (const fs::path& part : Path) {
    if (dir.parent_path().filename() == "Instances" && IsControlName(part)) return true;
    dir /= part;
  }
  return false;
}

// What a script may not write into, known by what it is (device and inode),
// not by the path that leads there: collected at each open for writing, so
// that an instance the tool adds meanwhile, or an instance folder that is a
// link to a folder outside the tree, counts as well.
struct TUnwritable {
  std::optional<platform::FileIdentity> Own;  // the script's instance folder
  // The tree, its "Instances" folders, the other instance folders and the
  // control entries of every instance folder.
  std::set<platform::FileIdentity> Places;
};

// The control entries of the instance folder Instance in Folder ("." for
// Folder itself).
void AddControlEntries(const platform::FolderHandle& Folder, const std::string& Instance, TUnwritable& Out) {
  for (const char* name : kControlNames) {
    if (const std::optional<platform::FileIdentity> entry = platform::IdentityIn(Folder, Instance + "/" + name)) {
      Out.Places.insert(*entry);
    }
  }
}

// Nothing when the tree was set but cannot be told (writes then fail
// closed).
std::optional<TUnwritable> Unwritable(const TSettings& Settings, const platform::FolderHandle& Own) {
  TUnwritable out;
  out.Own = Own.Identity();
  AddControlEntries(Own, ".", out);
  if (Settings.Tree.empty()) return out;
  if (!Settings.TreeFolder || !*Settings.TreeFolder) return std::nullopt;
  const platform::FolderHandle& tree = *Settings.TreeFolder;
  const std::optional<platform::FileIdentity> treeIdentity = tree.Identity();
  if (!treeIdentity) return std::nullopt;
  out.Places.insert(*treeIdentity);
  // "<kind>/Instances/<name>", links followed as the programs and services
  // follow them.
  for (const std::string& kind : platform::EntryNames(tree)) {
    const platform::FolderHandle instances = platform::OpenFolderIn(tree, kind + "/Instances");
    const std::optional<platform::FileIdentity> instancesIdentity = instances.Identity();
    if (!instancesIdentity) continue;
    out.Places.insert(*instancesIdentity);
    for (const std::string& name : platform::EntryNames(instances)) {
      const std::optional<platform::FileIdentity> identity = platform::IdentityIn(instances, name);
      if (!identity) continue;
      if (identity != out.Own) out.Places.insert(*identity);
      AddControlEntries(instances, name, out);
    }
  }
  return out;
}

// A script may write the file Name (nothing when it is to be created) in
// Folder: no folder from there up to "/" is unwritable before the own
// instance folder is met, neither is the file, and in the own instance
// folder Name is no control entry. Inside the tree only the own instance
// folder is thus writable. Fails closed when the way cannot be told.
bool MayWriteIn(const platform::FolderHandle& Folder, const std::optional<platform::FileIdentity>& File,
                const fs::path& Name, const TSettings& Settings, const platform::FolderHandle& Own) {
  const std::optional<TUnwritable> unwritable = Unwritable(Settings, Own);
  if (!unwritable) return false;
  if (File && unwritable->Places.contains(*File)) return false;
  const std::vector<platform::FileIdentity> way = Folder.Upward();
  if (way.empty()) return false;
  if (way.front() == unwritable->Own && IsControlName(Name)) return false;
  for (const platform::FileIdentity& folder : way) {
    if (unwritable->Places.contains(folder)) return false;
    if (folder == unwritable->Own) return true;
  }
  return true;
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
  // Opened once: the tree is the folder the program runs from, which stays
  // where it is while the program runs; what lies in it is looked up at
  // each write.
  std::shared_ptr<const platform::FolderHandle> folder;
  if (!Tree.empty()) folder = std::make_shared<const platform::FolderHandle>(platform::OpenFolder(Tree));
  TShared& shared = Shared();
  std::lock_guard lock(shared.Lock);
  shared.Settings.Tree = std::move(Tree);
  shared.Settings.TreeFolder = std::move(folder);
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
  if (!read && IsControlPathOfAnInstance(target->Full)) throw refuse();
  platform::FileOpening how;
  how.Create = create;
  how.Account = settings.Account;
  if (!read) {
    // Decided on the folder the file is opened in, and on the file itself.
    const platform::FolderHandle& own = roots.At(0).Handle;
    how.MayOpen = [&](const platform::FolderHandle& Folder, const std::optional<platform::FileIdentity>& File) {
      return MayWriteIn(Folder, File, target->Parts.back(), settings, own);
    };
  }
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
  std::string reason = "its place cannot be told";
  if (!where.empty()) {
    const TChangers changers = OtherChangers(where, settings.Account, opened.File);
    if (changers.Counts()) reason.clear();
    if (!changers.Reason.empty()) reason = changers.Reason;
  }
  if (!reason.empty()) {
    Log(settings, "Unit left out=" + (where.empty() ? target->Full : where).string() + "; " + reason);
    return nullptr;
  }
  return std::make_unique<TFileStream>(opened.File.Release(), target->Full, fmOpenRead | fmShareDenyWrite);
}
