/*
 * Picks a lock folder and takes the account's single-instance lock in it. The constructor ends in
 * one of three states: lock held, another copy found, or unguarded with a warning.
 */
#include "config-tool/core/UnitJustOne.h"

#include "platform/AccountLock.h"
#include "platform/Ownership.h"

namespace configtool {

namespace fs = std::filesystem;

std::vector<TJustOne::TLockDir> TJustOne::LockDirs() {
  const uint32_t account = platform::ProcessAccount();
  std::vector<TLockDir> dirs;
  const fs::path home = platform::AccountHome(account);
  if (!home.empty()) dirs.push_back({home / ("." + std::string(JustOneLockName)), true});
  // Not $TMPDIR: every copy must find the same folder.
  dirs.push_back({fs::path("/tmp") / (std::string(JustOneLockName) + "-" + std::to_string(account)), true});
  return dirs;
}

TJustOne::TJustOne(const std::vector<TLockDir>& ADirs) {
  std::string why;
  for (const TLockDir& dir : ADirs) {
    // An empty answer means the folder is usable. If none is, why keeps the reason of the last one
    // tried.
    why = platform::CheckOwnLockFolder(dir.Path, dir.Create);
    if (why.empty()) {
      FLockFile = dir.Path / JustOneLockName;
      break;
    }
  }
  // Clears path and handle together, so that LockFile() is empty whenever Warning() is set.
  const auto unguarded = [this](const std::string& AWhy) {
    FWarning = "ZOMA_Config: no folder that only this account can change for the single-instance lock (" + AWhy +
               "); starting without it";
    FLockFile.clear();
    mHandle.reset();
  };
  if (FLockFile.empty()) {
    unguarded(why.empty() ? "no folder" : why);
    return;
  }
  mHandle = std::make_unique<platform::AccountLock>(FLockFile);
  switch (mHandle->Result()) {
    case platform::AccountLock::State::Held:
      return;
    case platform::AccountLock::State::HeldElsewhere:
      FAnotherCopy = true;
      return;
    case platform::AccountLock::State::Refused:
      unguarded(mHandle->Reason());
      return;
  }
}

// Defined here because the header only declares AccountLock, and unique_ptr needs the complete
// type to delete it.
TJustOne::~TJustOne() = default;

}  // namespace configtool
