// A second process that makes two entries of the file system trade places
// (renameat2 with RENAME_EXCHANGE) as fast as it can, until the swapper is
// destroyed: a folder on a path and a symbolic link beside it keep
// swapping under the feet of whoever walks that path. The child process only
// swaps and counts; the owner's thread creates and destroys it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace testsupport {

class PathSwapper {
 public:
  // Starts the child and returns once it has swapped at least once.
  PathSwapper(const std::filesystem::path& A, const std::filesystem::path& B);
  // Kills the child; the two entries are left in whichever places they have.
  ~PathSwapper();
  PathSwapper(const PathSwapper&) = delete;
  PathSwapper& operator=(const PathSwapper&) = delete;

  // Swaps done so far.
  uint64_t Swaps() const { return FCount->load(); }

 private:
  std::atomic<uint64_t>* FCount = nullptr;  // shared with the child
  pid_t FChild = -1;
};

}  // namespace testsupport
