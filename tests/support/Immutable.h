// Makes a file or folder immutable for the life of the object, so that even
// root cannot change, move or remove it: the way a test makes a write or a
// removal fail whoever runs it. Needs root and a file system with the flag
// (Set() says whether it took).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace testsupport {

class Immutable {
 public:
  explicit Immutable(const std::filesystem::path& APath) : FFd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    FSet = FFd >= 0 && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(FFd, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() {
    int flags = 0;
    if (FSet && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(FFd, FS_IOC_SETFLAGS, &flags);
    }
    if (FFd >= 0) ::close(FFd);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  bool Set() const { return FSet; }

 private:
  int FFd;
  bool FSet = false;
};

}  // namespace testsupport
