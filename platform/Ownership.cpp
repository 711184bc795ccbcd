// Who can change a path, found by resolving it entry by entry as the kernel
// does, so that every folder that could redirect it is seen, also those on
// the way to a symbolic link's target.
#include "platform/Ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/Exception.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// As the kernel allows on one path.
constexpr int MaxLinks = 40;

}  // namespace

bool IsPlainAccountName(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '-' || name.front() == '.') return false;
  bool allDigits = true;
  for (char c : name) {
    const bool digit = c >= '0' && c <= '9';
    allDigits = allDigits && digit;
    if (!digit && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && c != '_' && c != '.' && c != '-') {
      return false;
    }
  }
  return !allDigits;
}

namespace {

class Walker {
 public:
  std::vector<PathChanger> Changers;
  // What the entry the walk ended at was when the walk examined it.
  struct stat End {};

  // Resolves the absolute `path`, noting every entry on the way and
  // checking the last one as `stickyEnd` says; returns its real path.
  fs::path Resolve(const fs::path& path, StickyEnd stickyEnd) {
    FLinks = 0;
    const fs::path real = Walk(path);
    if (stickyEnd == StickyEnd::Writable) CheckShared(real, Examine(real), false);
    return real;
  }

 private:
  fs::path Walk(const fs::path& path) {
    fs::path current = "/";
    End = Examine(current);
    Note(current, End);
    for (const fs::path& part : path.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        current = current.parent_path();
        End = Examine(current);
        continue;
      }
      const fs::path next = current / part;
      const struct stat info = Examine(next);
      if (S_ISLNK(info.st_mode)) {
        // A link's own mode means nothing; its owner may still replace it
        // in a sticky folder.
        NoteOwner(next, info);
        if (++FLinks > MaxLinks) throw Exception("too many symbolic links on the way to " + path.string());
        std::error_code error;
        const fs::path target = fs::read_symlink(next, error);
        if (error) throw Exception("cannot read the symbolic link " + next.string() + ": " + error.message());
        current = Walk(target.is_absolute() ? target : current / target);
        continue;
      }
      Note(next, info);
      current = next;
      End = info;
    }
    return current;
  }

  static struct stat Examine(const fs::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      throw Exception("cannot examine " + entry.string() + ": " + std::strerror(errno));
    }
    return info;
  }

  // Raises when more than the entry's owner may write it. In a sticky folder
  // only an entry's owner (counted with the entry) or the folder's owner may
  // remove or rename the entry, so on the way such a folder is exempt.
  static void CheckShared(const fs::path& entry, const struct stat& info, bool stickyExempt) {
    if (stickyExempt && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) return;
    if ((info.st_mode & S_IWOTH) != 0) {
      throw Exception(entry.string() + " can be changed by every account (it is writable by others)");
    }
    if ((info.st_mode & S_IWGRP) == 0) return;
    // With an access control list the group bits are its mask: the accounts
    // and groups the list names may write, not only the owning group.
    if (::lgetxattr(entry.c_str(), "system.posix_acl_access", nullptr, 0) > 0) {
      throw Exception(entry.string() +
                      " can be changed by accounts its access control list names (it is writable through that list)");
    }
    throw Exception(entry.string() + " can be changed by every member of the group " + AccountGroupName(info.st_gid) +
                    " (it is writable by its group)");
  }

  void Note(const fs::path& entry, const struct stat& info) {
    CheckShared(entry, info, true);
    NoteOwner(entry, info);
  }

  void NoteOwner(const fs::path& entry, const struct stat& info) {
    if (info.st_uid == 0) return;
    for (const PathChanger& known : Changers) {
      if (known.Uid == info.st_uid) return;
    }
    Changers.push_back(PathChanger{info.st_uid, info.st_gid, entry});
  }

  int FLinks = 0;
};

// Everything below the real folder `dir`, each folder once (`seen`).
void WalkContent(Walker& walker, const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) return;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) throw Exception("cannot list " + dir.string() + ": " + error.message());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) throw Exception("cannot list " + dir.string() + ": " + error.message());
    const fs::path real = walker.Resolve(it->path(), StickyEnd::Writable);
    if (fs::is_directory(fs::symlink_status(real, error))) WalkContent(walker, real, seen);
  }
}

// The account database's entry of `uid`: its name, primary group and home
// folder.
struct AccountEntry {
  std::string Name;
  uint32_t Gid = 0;
  fs::path Home;
};

std::optional<AccountEntry> LookUpAccount(uint32_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return AccountEntry{found->pw_name, static_cast<uint32_t>(found->pw_gid),
                      found->pw_dir != nullptr ? fs::path(found->pw_dir) : fs::path()};
}

}  // namespace

std::vector<PathChanger> AccountsThatCanChange(const fs::path& path, StickyEnd stickyEnd) {
  Walker walker;
  walker.Resolve(fs::absolute(path), stickyEnd);
  return walker.Changers;
}

void CheckOnlyRootCanChange(const fs::path& path) { CheckOnlyRootCanChange(path, StickyEnd::Exempt); }

namespace {

std::vector<PathChanger> OtherThan(uint32_t account, std::vector<PathChanger> changers) {
  std::erase_if(changers, [account](const PathChanger& changer) { return changer.Uid == account; });
  return changers;
}

}  // namespace

std::vector<PathChanger> OtherAccountsThatCanChange(const fs::path& path, uint32_t account, StickyEnd stickyEnd) {
  return OtherThan(account, AccountsThatCanChange(path, stickyEnd));
}

std::vector<PathChanger> OtherAccountsThatCanChange(const fs::path& path, uint32_t account, FileIdentity& end) {
  Walker walker;
  walker.Resolve(fs::absolute(path), StickyEnd::Exempt);
  end = FileIdentity{static_cast<uint64_t>(walker.End.st_dev), static_cast<uint64_t>(walker.End.st_ino)};
  return OtherThan(account, std::move(walker.Changers));
}

std::vector<PathChanger> AccountsThatCanChangeAnythingIn(const fs::path& dir) {
  Walker walker;
  const fs::path real = walker.Resolve(fs::absolute(dir), StickyEnd::Writable);
  std::set<std::pair<dev_t, ino_t>> seen;
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(real, error))) WalkContent(walker, real, seen);
  return walker.Changers;
}

void CheckOnlyRootCanChange(const fs::path& path, StickyEnd stickyEnd) {
  const std::vector<PathChanger> changers = AccountsThatCanChange(path, stickyEnd);
  if (changers.empty()) return;
  throw Exception(path.string() + " can be changed by " + ChangersText(changers));
}

fs::path ExistingOrNearest(const fs::path& path) {
  fs::path existing = fs::absolute(path).lexically_normal();
  std::error_code error;
  while (!fs::exists(fs::symlink_status(existing, error)) && existing != existing.root_path()) {
    existing = existing.parent_path();
  }
  return existing;
}

std::vector<PathChanger> AccountsThatCanChangeOrCreate(const fs::path& path) {
  return AccountsThatCanChange(ExistingOrNearest(path), StickyEnd::Writable);
}

uint32_t AccountPrimaryGroup(uint32_t uid, uint32_t fallback) {
  const auto account = LookUpAccount(uid);
  return account ? account->Gid : fallback;
}

fs::path AccountHome(uint32_t uid) {
  const auto account = LookUpAccount(uid);
  return account ? account->Home : fs::path();
}

std::string AccountName(uint32_t uid) {
  const auto account = LookUpAccount(uid);
  if (account && IsPlainAccountName(account->Name)) return account->Name;
  return std::to_string(uid);
}

std::string AccountGroupName(uint32_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      IsPlainAccountName(found->gr_name)) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

std::string ChangersText(const std::vector<PathChanger>& changers) {
  std::string text;
  for (const PathChanger& changer : changers) {
    text += (text.empty() ? "the account " : " and the account ") + AccountName(changer.Uid) + " (owner of " +
            changer.Entry.string() + ")";
  }
  return text;
}

uint32_t ProcessAccount() { return ::geteuid(); }

}  // namespace platform
