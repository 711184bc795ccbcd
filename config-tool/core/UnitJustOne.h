// Keeps the configuration tool to one copy per user: an exclusive flock on
// the lock file "KORVAT_ZOMA_CONFIG" in $XDG_RUNTIME_DIR (else /tmp), taken
// before anything else is created and held for the whole run. The kernel
// drops the lock when the process dies, however it ends. Main thread.
#pragma once

#include <filesystem>

namespace configtool {

// The lock file's path from the environment.
std::filesystem::path JustOneLockFile();

class TJustOne {
 public:
  explicit TJustOne(std::filesystem::path ALockFile = JustOneLockFile());
  ~TJustOne();
  TJustOne(const TJustOne&) = delete;
  TJustOne& operator=(const TJustOne&) = delete;

  // False when another copy holds the lock: this one is to end at once.
  // A lock file that cannot be opened (another user's in /tmp) guards
  // nothing, and the tool runs.
  bool AnotherCopyRuns() const { return FAnotherCopy; }

 private:
  int mHandle = -1;
  bool FAnotherCopy = false;
};

}  // namespace configtool
