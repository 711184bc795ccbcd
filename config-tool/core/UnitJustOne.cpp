#include "config-tool/core/UnitJustOne.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace configtool {

std::filesystem::path JustOneLockFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path dir = runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
  return dir / "KORVAT_ZOMA_CONFIG";
}

TJustOne::TJustOne(std::filesystem::path ALockFile) {
  // No symbolic links: in /tmp someone else could plant one.
  mHandle = ::open(ALockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (mHandle < 0) return;
  int result;
  do {
    result = ::flock(mHandle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) FAnotherCopy = true;
}

TJustOne::~TJustOne() {
  if (mHandle >= 0) ::close(mHandle);
}

}  // namespace configtool
