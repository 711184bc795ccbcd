// A lock that one process of an account holds at a time: an exclusive flock
// on a file in a folder that no other account can change, so that no other
// account can take the lock first, hold it, or put its own file or folder in
// its place. The kernel drops the lock when the holder dies, however it ends.
// The account is the process's effective user; the caller chooses the
// folders (the tool: one in the account's home folder, AccountHome in
// platform/Ownership.h). Any thread; one object per lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Empty when `dir` may hold this account's lock: a real folder (not a
// symbolic link) that this account owns and that no other account can
// change or write into, sticky or not (platform/Ownership.h); with `create`
// it is made, mode 0700, when missing. Otherwise why not ("<dir> is not
// this account's", "<dir> cannot be made", ...).
std::string CheckOwnLockFolder(const std::filesystem::path& dir, bool create);

class AccountLock {
 public:
  enum class State { Held, HeldElsewhere, Refused };

  // Takes the lock on `file` (made, mode 0600, when missing) without
  // waiting. The file must be a regular file of this account that no other
  // account may open (a symbolic link is not followed): HeldElsewhere when
  // another process holds it, Refused with Reason() otherwise.
  explicit AccountLock(const std::filesystem::path& file);
  ~AccountLock();
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;

  State Result() const { return FState; }
  const std::string& Reason() const { return FReason; }

 private:
  int FFd = -1;
  State FState = State::Refused;
  std::string FReason;
};

}  // namespace platform
