// Who can change a path, found by resolving it entry by entry as the kernel
// does, so that every folder that could redirect it is seen, also those on
// the way to a symbolic link's target.
#include "platform/Ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

  // Resolves the absolute `path`, noting every entry on the way; returns
  // its real path.
  fs::path Walk(const fs::path& path) {
    fs::path current = "/";
    Note(current, Examine(current));
    for (const fs::path& part : path.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        current = current.parent_path();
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
    }
    return current;
  }

 private:
  static struct stat Examine(const fs::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      throw Exception("cannot examine " + entry.string() + ": " + std::strerror(errno));
    }
    return info;
  }

  void Note(const fs::path& entry, const struct stat& info) {
    // In a sticky folder only an entry's owner (counted with the entry) or
    // the folder's owner may remove or rename the entry.
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if (!sticky && (info.st_mode & S_IWOTH) != 0) {
      throw Exception(entry.string() + " can be changed by every account (it is writable by others)");
    }
    if (!sticky && (info.st_mode & S_IWGRP) != 0) {
      throw Exception(entry.string() + " can be changed by every member of the group " +
                      AccountGroupName(info.st_gid) + " (it is writable by its group)");
    }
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

}  // namespace

std::vector<PathChanger> AccountsThatCanChange(const fs::path& path) {
  Walker walker;
  walker.Walk(fs::absolute(path));
  return walker.Changers;
}

void CheckOnlyRootCanChange(const fs::path& path) {
  const std::vector<PathChanger> changers = AccountsThatCanChange(path);
  if (changers.empty()) return;
  throw Exception(path.string() + " can be changed by " + ChangersText(changers));
}

std::vector<PathChanger> OtherAccountsThatCanChange(const fs::path& path, uint32_t account) {
  std::vector<PathChanger> changers = AccountsThatCanChange(path);
  std::erase_if(changers, [account](const PathChanger& changer) { return changer.Uid == account; });
  return changers;
}

std::string AccountName(uint32_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      IsPlainAccountName(found->pw_name)) {
    return found->pw_name;
  }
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
