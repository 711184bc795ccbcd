/*
 * Runs a forked child that exchanges two paths in an endless loop and counts the swaps in memory
 * shared with the owner. The constructor returns after the first counted swap, and the destructor
 * kills and reaps the child before it unmaps the counter.
 */
#include "tests/support/PathSwapper.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

PathSwapper::PathSwapper(const std::filesystem::path& A, const std::filesystem::path& B) {
  // MAP_SHARED is what lets the parent see the child's counts; private memory would be copied at
  // the fork.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
  FCount = new (shared) std::atomic<uint64_t>(0);
  // Converted before the fork, because allocating in the child could hang on a lock another thread
  // held.
  const std::string a = A.string();
  const std::string b = B.string();
  FChild = ::fork();
  if (FChild < 0) throw std::runtime_error("fork failed");
  if (FChild == 0) {
    // Only system calls from here on: the child of a threaded process.
    for (;;) {
      // _exit skips the exit handlers and buffered output inherited from the parent.
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ::_exit(1);
      FCount->fetch_add(1);
    }
  }
  while (FCount->load() == 0) {
    int status = 0;
    if (::waitpid(FChild, &status, WNOHANG) == FChild) {
      FChild = -1;
      throw std::runtime_error("the swapper ended: " + a + " <-> " + b);
    }
    std::this_thread::yield();
  }
}

PathSwapper::~PathSwapper() {
  // kill with -1 would signal every process it may reach.
  if (FChild > 0) {
    ::kill(FChild, SIGKILL);
    int status = 0;
    ::waitpid(FChild, &status, 0);
  }
  ::munmap(FCount, sizeof(std::atomic<uint64_t>));
}

}  // namespace testsupport
