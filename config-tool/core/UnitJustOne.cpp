#include "config-tool/core/UnitJustOne.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace configtool {

namespace fs = std::filesystem;

namespace {

// Only this account may reach it: its own, with no access for group or
// others (a read-only descriptor is enough to take a flock).
bool OnlyOurs(const struct stat& AInfo) { return AInfo.st_uid == ::geteuid() && (AInfo.st_mode & 077) == 0; }

// Empty when `ADir` is usable, else why not.
std::string CheckDir(const TJustOne::TLockDir& ADir) {
  if (ADir.Path.empty() || !ADir.Path.is_absolute()) return "no folder";
  if (ADir.Create && ::mkdir(ADir.Path.c_str(), 0700) != 0 && errno != EEXIST) {
    return ADir.Path.string() + " cannot be made";
  }
  struct stat info {};
  if (::lstat(ADir.Path.c_str(), &info) != 0) return ADir.Path.string() + " does not exist";
  if (!S_ISDIR(info.st_mode) || !OnlyOurs(info)) return ADir.Path.string() + " is not this account's";
  return {};
}

}  // namespace

std::vector<TJustOne::TLockDir> TJustOne::LockDirs() {
  std::vector<TLockDir> dirs;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    dirs.push_back({runtime, false});
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  dirs.push_back({temp / (std::string(JustOneLockName) + "-" + std::to_string(::geteuid())), true});
  return dirs;
}

TJustOne::TJustOne(const std::vector<TLockDir>& ADirs) {
  std::string why;
  for (const TLockDir& dir : ADirs) {
    why = CheckDir(dir);
    if (why.empty()) {
      FLockFile = dir.Path / JustOneLockName;
      break;
    }
  }
  const auto unguarded = [this](const std::string& AWhy) {
    FWarning = "ZOMA_Config: no folder that only this account can change for the single-instance lock (" + AWhy +
               "); starting without it";
    FLockFile.clear();
  };
  if (FLockFile.empty()) {
    unguarded(why.empty() ? "no folder" : why);
    return;
  }
  // No symbolic links, and the file must be this account's own as well.
  mHandle = ::open(FLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat info {};
  if (mHandle < 0 || ::fstat(mHandle, &info) != 0 || !S_ISREG(info.st_mode) || !OnlyOurs(info)) {
    unguarded(FLockFile.string() + " is not this account's");
    return;
  }
  int result;
  do {
    result = ::flock(mHandle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) FAnotherCopy = true;
  if (result != 0 && errno != EWOULDBLOCK) unguarded(FLockFile.string() + " cannot be locked");
}

TJustOne::~TJustOne() {
  if (mHandle >= 0) ::close(mHandle);
}

}  // namespace configtool
