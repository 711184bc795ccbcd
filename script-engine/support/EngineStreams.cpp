// The engine's byte streams over memory and files (POSIX descriptors).
// A stream object serves one thread at a time.
#include "script-engine/support/EngineStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "script-engine/support/EngineErrors.h"

namespace {

// One system call moves at most this many bytes; larger requests loop.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// Returns -1 for an unknown origin or a sum outside int64_t. A sum before the start comes back as
// the negative number it is, so callers must test for below zero: position 10 with offset -15 from
// the current place gives -5.
int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t End) {
  int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soFromBeginning:
      base = 0;
      break;
    case TSeekOrigin::soFromCurrent:
      base = Current;
      break;
    case TSeekOrigin::soFromEnd:
      base = End;
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, Offset, &target)) return -1;
  return target;
}

}  // namespace

// Finds the size by seeking to the end and back, for streams that have no direct way to tell it.
// The old position is restored before returning, so a derived Seek must report positions exactly.
int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soFromCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soFromEnd);
  Seek(position, TSeekOrigin::soFromBeginning);
  return size;
}

// A Count of 0 returns without calling Read, so Buffer is not touched then. When the data runs
// short, the bytes that were there have already been copied and the position has moved past them
// before the error is raised.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count < 0 || (Count > 0 && Read(Buffer, Count) != Count)) throw EfsReadError();
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0 || (Count > 0 && Write(Buffer, Count) != Count)) throw EfsWriteError();
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count < 0) return 0;
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  constexpr int64_t kBufferSize = 65536;
  // The buffer is no larger than the copy itself, so small copies stay cheap. A Count of 100000
  // takes two rounds, 65536 and then 34464 bytes.
  std::vector<char> buffer(static_cast<size_t>(std::min(Count, kBufferSize)));
  for (int64_t left = Count; left > 0;) {
    const int64_t n = std::min(left, kBufferSize);
    // Raises EfsReadError when Source ends early; chunks copied in earlier rounds remain written
    // in this stream.
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t size = Size();
  // Seek may leave the position beyond the end, so this test also keeps size - FPosition below
  // from going negative.
  if (Count <= 0 || FPosition >= size) return 0;
  const int64_t n = std::min(Count, size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t end = 0;
  // A position near the top of int64_t could make the end wrap. Returning 0 reports that nothing
  // moved, which WriteBuffer turns into EfsWriteError.
  if (__builtin_add_overflow(FPosition, Count, &end)) return 0;
  // The source may lie inside our own buffer (a stream saved into itself),
  // which growing would move; copy it out first then.
  const auto* source = static_cast<const char*>(Buffer);
  std::string own;
  // std::less gives a total order even for pointers into unrelated buffers, where the built-in
  // comparison promises no useful result.
  const std::less<const char*> before;
  if (!FData.empty() && !before(source, FData.data()) && before(source, FData.data() + FData.size())) {
    own.assign(source, static_cast<size_t>(Count));
    source = own.data();
  }
  // Grows only when the write passes the end, and the fill covers any gap: with 4 bytes held and
  // the position at 10, writing 2 bytes resizes to 12 and leaves bytes 4 to 9 zero.
  if (end > Size()) FData.resize(static_cast<size_t>(end), '\0');
  std::memcpy(FData.data() + FPosition, source, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t target = SeekTarget(Offset, Origin, FPosition, Size());
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EfsWriteError();
  FData.resize(static_cast<size_t>(NewSize), '\0');
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone may keep the capacity; this asks the string to give the memory back.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  if (&Source == this) {
    FPosition = 0;
    return;
  }
  Source.SetPosition(0);
  const int64_t size = Source.Size();
  // Reads into a local string first, so a failed read raises EfsReadError with the old content and
  // position still intact.
  std::string data(static_cast<size_t>(size), '\0');
  Source.ReadBuffer(data.data(), size);
  FData = std::move(data);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& Target) {
  // Saving into itself writes at the current position like any other target: "abc" with the
  // position at 3 becomes "abcabc".
  if (&Target == this) {
    const std::string copy = FData;
    WriteBuffer(copy.data(), static_cast<int64_t>(copy.size()));
    return;
  }
  Target.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::SaveToFile(const std::filesystem::path& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

void TMemoryStream::SetBytes(std::string_view Bytes) {
  FData.assign(Bytes);
  FPosition = 0;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::filesystem::path& FileName, uint16_t Mode) : FFileName(FileName) {
  // fmCreate is a group of bits, so all of them must be set. An added share mode does not disturb
  // the test: 0xFF10 still means create, with an exclusive lock.
  const bool create = (Mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    // Truncated only once the share lock is held, so that creating a file
    // another stream holds exclusively leaves its content alone.
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (Mode & 0x3) {
      case fmOpenRead:
        flags |= O_RDONLY;
        break;
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        throw EfsFOpenError(FileName, EINVAL);
    }
  }
  FHandle = ::open(FileName.c_str(), flags, 0666);
  if (FHandle < 0) {
    // Saved at once, because building the exception may make calls that change errno.
    const int error = errno;
    if (create) throw EfsFCreateError(FileName, error);
    throw EfsFOpenError(FileName, error);
  }
  Attach(Mode);
}

TFileStream::TFileStream(int Handle, const std::filesystem::path& FileName, uint16_t Mode)
    : FFileName(FileName), FHandle(Handle) {
  Attach(Mode);
}

void TFileStream::Attach(uint16_t Mode) {
  const bool create = (Mode & fmCreate) == fmCreate;
  // The constructor fails: no destructor will close the handle.
  const auto fail = [this, create](int Error) {
    ::close(FHandle);
    // Marks the handle as closed, so the number, which the system may hand out again, is not used
    // through this object.
    FHandle = -1;
    if (create) throw EfsFCreateError(FFileName, Error);
    throw EfsFOpenError(FFileName, Error);
  };
  struct stat info {};
  // The system lets a folder be opened for reading, so the open alone does not refuse it.
  if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) fail(EISDIR);
  // Share modes become advisory locks on the open file: deny-all takes an
  // exclusive lock, deny-write a shared one, deny-none and the plain modes
  // none. A lock held elsewhere fails the open at once.
  int lock = 0;
  if ((Mode & 0xF0) == fmShareExclusive) lock = LOCK_EX;
  if ((Mode & 0xF0) == fmShareDenyWrite) lock = LOCK_SH;
  // LOCK_NB makes a conflict fail instead of waiting. errno is passed by value, so the close
  // inside fail cannot change the reported error.
  if (lock != 0 && ::flock(FHandle, lock | LOCK_NB) != 0) fail(errno);
  if (create && ::ftruncate(FHandle, 0) != 0) fail(errno);
}

// Closing also drops the flock lock, unless a duplicate of the descriptor is still open elsewhere.
TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<char*>(Buffer);
  int64_t done = 0;
  // One system call may move fewer bytes than asked, so the loop goes on until Count is reached or
  // the file ends. A zero or negative Count never enters it.
  while (done < Count) {
    const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(std::min(Count - done, kMaxChunk)));
    if (n < 0) {
      // A signal interrupted the call before any byte moved, so the same request is simply
      // repeated.
      if (errno == EINTR) continue;
      throw EfsReadError();
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  const auto* in = static_cast<const char*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(std::min(Count - done, kMaxChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EfsWriteError();
    }
    // Without this stop, a call that moves nothing would repeat forever; the short count lets
    // WriteBuffer raise the error.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = SEEK_SET;
  switch (Origin) {
    case TSeekOrigin::soFromBeginning:
      whence = SEEK_SET;
      break;
    case TSeekOrigin::soFromCurrent:
      whence = SEEK_CUR;
      break;
    case TSeekOrigin::soFromEnd:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  const off_t result = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t TFileStream::Size() {
  struct stat info {};
  // Asking the descriptor leaves the file position alone; seeking to the end and back is only the
  // fallback.
  if (::fstat(FHandle, &info) != 0) return TStream::Size();
  return static_cast<int64_t>(info.st_size);
}

void TFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EfsWriteError();
  // ftruncate does not move the file position, so a position beyond the new end is pulled back
  // here.
  if (Position() > NewSize) Seek(0, TSeekOrigin::soFromEnd);
}
