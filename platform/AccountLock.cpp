// The checks of a lock folder and file, and the non-blocking flock. No
// shared state.
#include "platform/AccountLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exception.h"
#include "platform/Ownership.h"

namespace platform {

namespace fs = std::filesystem;

std::string CheckOwnLockFolder(const fs::path& dir, bool create) {
  if (dir.empty() || !dir.is_absolute()) return "no folder";
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir.string() + " cannot be made";
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return dir.string() + " does not exist";
  const std::string notOurs = dir.string() + " is not this account's";
  if (!S_ISDIR(info.st_mode) || info.st_uid != ProcessAccount()) return notOurs;
  // Nor may another account change a folder on the way: it could move this
  // one away and let a second copy make a new one. Nor write into it, even
  // when it is sticky: it could put the lock file there first.
  try {
    if (!OtherAccountsThatCanChange(dir, ProcessAccount(), StickyEnd::Writable).empty()) return notOurs;
  } catch (const Exception& e) {
    return notOurs + " (" + e.what() + ")";
  }
  return {};
}

AccountLock::AccountLock(const fs::path& file) {
  const std::string notOurs = file.string() + " is not this account's";
  FFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat info {};
  // A read-only descriptor is enough to take a flock: no other account may
  // open the file at all.
  if (FFd < 0 || ::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ProcessAccount() ||
      (info.st_mode & 077) != 0) {
    FReason = notOurs;
    return;
  }
  int result;
  do {
    result = ::flock(FFd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    FState = State::Held;
  } else if (errno == EWOULDBLOCK) {
    FState = State::HeldElsewhere;
  } else {
    FReason = file.string() + " cannot be locked";
  }
}

AccountLock::~AccountLock() {
  if (FFd >= 0) ::close(FFd);
}

}  // namespace platform
