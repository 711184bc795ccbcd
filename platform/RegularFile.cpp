// The non-blocking open and the regular-file check of RegularFile, and the
// whole-file reads built on it. No shared state.
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exception.h"

namespace platform {

namespace fs = std::filesystem;

// Opens a file for reading and keeps the descriptor only if it turns out to be a regular file;
// otherwise the object stays closed and holds the reason in FError. The type check and the
// identity (device and inode) come from the open descriptor, so they concern the very file that
// later reads use, whatever the path names by then. Reads go by explicit offset, and
// ReadRegularFile turns the outcome into content, nothing or an exception.
RegularFile::RegularFile(const fs::path& file, LinkPolicy links) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer, for ever. A regular file ignores it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkPolicy::Refuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(file.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    FMissing = error == ENOENT;
    struct stat named {};
    // ELOOP also arises from links that lead in a circle, so lstat confirms that the last name
    // itself is a link.
    const bool isLink = error == ELOOP && ::lstat(file.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    FError = isLink && links == LinkPolicy::Refuse ? "it is a symbolic link" : std::strerror(error);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    FError = std::strerror(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    FError = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(fd);
    return;
  }
  FFd = fd;
  FDev = st.st_dev;
  FIno = st.st_ino;
}

RegularFile::~RegularFile() {
  if (FFd >= 0) ::close(FFd);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : FFd(other.FFd), FDev(other.FDev), FIno(other.FIno), FMissing(other.FMissing), FError(std::move(other.FError)) {
  // Only one object may own the descriptor, or it would be closed twice.
  other.FFd = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Assigning an object to itself would otherwise close the descriptor it goes on using.
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = other.FFd;
    FDev = other.FDev;
    FIno = other.FIno;
    FMissing = other.FMissing;
    FError = std::move(other.FError);
    other.FFd = -1;
  }
  return *this;
}

int64_t RegularFile::Size() const {
  struct stat st {};
  if (FFd < 0 || ::fstat(FFd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RegularFile::IsNamedBy(const fs::path& file) const {
  struct stat named {};
  // stat follows links, so a link that leads to the open file counts as naming it.
  return FFd >= 0 && ::stat(file.c_str(), &named) == 0 && named.st_dev == FDev && named.st_ino == FIno;
}

// May return fewer bytes than asked for; 0 means the end of the file and -1 an error or a file
// that isn't open.
int64_t RegularFile::ReadAt(int64_t offset, char* buffer, size_t count) const {
  if (FFd < 0) return -1;
  ssize_t n;
  do {
    n = ::pread(FFd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<int64_t>(n);
}

std::optional<std::string> RegularFile::ReadAll() const {
  std::string content;
  const int64_t size = Size();
  if (size > 0) content.reserve(static_cast<size_t>(size));
  // To the end rather than to the size: the file may grow meanwhile.
  char buffer[65536];
  for (;;) {
    // The bytes gathered so far are the next offset: a file of 100000 bytes comes as 65536, then
    // 34464, then 0, which ends the loop.
    const int64_t n = ReadAt(static_cast<int64_t>(content.size()), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> ReadRegularFile(const fs::path& file, LinkPolicy links) {
  const RegularFile open(file, links);
  // Only a missing file gives nothing; any other failure to open raises with the stored reason.
  if (open.Missing()) return std::nullopt;
  if (!open.IsOpen()) throw Exception("Could not read " + file.string() + ": " + open.Error());
  std::optional<std::string> bytes = open.ReadAll();
  if (!bytes) throw Exception("Could not read " + file.string() + ": " + std::strerror(errno));
  return bytes;
}

}  // namespace platform
