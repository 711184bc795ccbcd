// File access policy for scripts: one lock around the root list; the
// checks themselves run outside it on a copy.
#include "script-engine/support/EngineFileAccess.h"

#include <errno.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace fs = std::filesystem;

namespace {

struct TRoots {
  std::mutex Lock;
  std::vector<fs::path> Roots;
};

TRoots& Roots() {
  static auto* roots = new TRoots;
  return *roots;
}

// Path inside Root, both canonical: Root's components are a prefix.
bool IsInside(const fs::path& Path, const fs::path& Root) {
  auto p = Path.begin();
  for (auto r = Root.begin(); r != Root.end(); ++r, ++p) {
    // A trailing separator gives an empty last component.
    if (r->empty()) continue;
    if (p == Path.end() || *p != *r) return false;
  }
  return true;
}

// True when some existing component of Path is a symbolic link: after
// canonicalisation only a link that leads nowhere can be left.
bool HasLink(const fs::path& Path) {
  fs::path prefix;
  for (const fs::path& part : Path) {
    prefix /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(prefix, ec))) return true;
  }
  return false;
}

// A root made canonical, without a trailing separator.
fs::path CanonicalRoot(const fs::path& Root, std::error_code& Ec) {
  fs::path result = fs::weakly_canonical(Root, Ec);
  if (!result.empty() && result.filename().empty()) result = result.parent_path();
  return result;
}

// The entries of an instance folder that no script may write.
bool IsControlName(const fs::path& Name) {
  return Name == "Config.INI" || Name == "Script.TXT" || Name == "Notes.TXT" || Name == "Tasks" || Name == "Log";
}

// Path (canonical) is, or lies inside, a control entry of the instance
// folder Instance or of any folder "Instances/<name>": other instances'
// files are as much out of bounds as the own ones, since a script reaching
// them through a wide root could widen that instance's roots instead.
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

// An existing file with more than one name: one of them could be a control
// file.
bool HasOtherNames(const fs::path& Path) {
  struct stat info {};
  return ::stat(Path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_nlink > 1;
}

}  // namespace

void fsSetFileRoots(std::vector<fs::path> NewRoots) {
  TRoots& roots = Roots();
  std::lock_guard lock(roots.Lock);
  roots.Roots = std::move(NewRoots);
}

std::vector<fs::path> fsFileRoots() {
  TRoots& roots = Roots();
  std::lock_guard lock(roots.Lock);
  return roots.Roots;
}

std::vector<fs::path> fsInstanceFileRoots(const fs::path& InstanceFolder) {
  std::vector<fs::path> out{InstanceFolder};
  const platform::IniFile ini(InstanceFolder / "Config.INI");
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

fs::path fsScriptFilePath(std::u16string_view FileName, TfsFileUse Use) {
  const fs::path given(fsToUtf8(FileName));
  const auto refuse = [&given]() { return EfsFOpenError(given, EACCES); };
  const std::vector<fs::path> roots = fsFileRoots();
  if (roots.empty() || FileName.empty() || FileName.find(u'\0') != std::u16string_view::npos) throw refuse();
  const fs::path full = given.is_absolute() ? given : roots.front() / given;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(full, ec);
  if (ec || HasLink(resolved)) throw refuse();
  bool inside = false;
  for (const fs::path& root : roots) {
    const fs::path canonicalRoot = CanonicalRoot(root, ec);
    if (!ec && IsInside(resolved, canonicalRoot)) {
      inside = true;
      break;
    }
  }
  if (!inside) throw refuse();
  if (Use == TfsFileUse::Read) return resolved;
  const fs::path instance = CanonicalRoot(roots.front(), ec);
  if (ec || IsControlPath(resolved, instance) || HasOtherNames(resolved)) throw refuse();
  return resolved;
}
