// Keeps the configuration tool to one copy per account, whatever the
// environment it starts in: an exclusive lock on the file
// "KORVAT_ZOMA_CONFIG" in a folder that only this account can change
// (platform/AccountLock.h), taken before anything else is created and held
// for the whole run. The folder is ".KORVAT_ZOMA_CONFIG" in the account's
// home folder as the account database gives it; only when that cannot be
// used, "KORVAT_ZOMA_CONFIG-<uid>" in /tmp. A folder or lock file that
// another account owns or may change is never used, so no other account can
// hold the lock or switch the guard off; without a usable folder the tool
// runs unguarded and says so. Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AccountLock;
}

namespace configtool {

inline constexpr const char* JustOneLockName = "KORVAT_ZOMA_CONFIG";

class TJustOne {
 public:
  // A folder the lock file may lie in; `Create`: made (mode 0700) when missing.
  struct TLockDir {
    std::filesystem::path Path;
    bool Create = false;
  };

  // The folders to try, in order, from the account alone.
  static std::vector<TLockDir> LockDirs();

  // Takes the lock in the first of `ADirs` that is usable; never tries a
  // later one once a usable folder is found, so that every copy of the
  // account meets in the same place.
  explicit TJustOne(const std::vector<TLockDir>& ADirs = LockDirs());
  ~TJustOne();
  TJustOne(const TJustOne&) = delete;
  TJustOne& operator=(const TJustOne&) = delete;

  // True when another copy of this account holds the lock: this one is to
  // end at once.
  bool AnotherCopyRuns() const { return FAnotherCopy; }
  // Why the tool runs without the guard (one line for standard error);
  // empty when it is guarded.
  const std::string& Warning() const { return FWarning; }
  // The lock file in use; empty without the guard.
  const std::filesystem::path& LockFile() const { return FLockFile; }

 private:
  std::unique_ptr<platform::AccountLock> mHandle;
  bool FAnotherCopy = false;
  std::string FWarning;
  std::filesystem::path FLockFile;
};

}  // namespace configtool
