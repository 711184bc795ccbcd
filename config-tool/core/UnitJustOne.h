// Keeps the configuration tool to one copy per account: an exclusive flock on
// the lock file "KORVAT_ZOMA_CONFIG" in a folder that only this account can
// change, taken before anything else is created and held for the whole run.
// The kernel drops the lock when the process dies, however it ends. The
// folder is $XDG_RUNTIME_DIR when it is this account's and private, else
// this account's own folder "KORVAT_ZOMA_CONFIG-<uid>" in the temporary
// folder, made when missing. A folder or lock file that another account owns
// or may change is never used, so no other account can hold the lock or
// switch the guard off; without a usable folder the tool runs unguarded and
// says so. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace configtool {

inline constexpr const char* JustOneLockName = "KORVAT_ZOMA_CONFIG";

class TJustOne {
 public:
  // A folder the lock file may lie in; `Create`: made (mode 0700) when missing.
  struct TLockDir {
    std::filesystem::path Path;
    bool Create = false;
  };

  // The folders to try, in order, from the environment and the account's
  // user id.
  static std::vector<TLockDir> LockDirs();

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
  int mHandle = -1;
  bool FAnotherCopy = false;
  std::string FWarning;
  std::filesystem::path FLockFile;
};

}  // namespace configtool
