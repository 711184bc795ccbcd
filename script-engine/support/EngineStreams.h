// The engine's byte streams: the abstract TStream with position and size,
// TMemoryStream over an owned buffer and TFileStream over an open file. The
// XML document reads and writes them, and scripts use them through the class
// library. A stream object serves one thread at a time.
//
// Failure rules shared by all streams: Read and Write move at most Count
// bytes and return how many they moved (0 at the end of the data; a
// negative Count moves nothing); ReadBuffer and WriteBuffer raise
// EfsReadError / EfsWriteError when fewer bytes move than asked. Seek to a
// place before the start is refused with the result -1 and leaves the
// position unchanged; a position after the end is allowed, and writing there
// fills the gap with zero bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

enum class TSeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// File-open modes of TFileStream; a share mode may be added to an open mode.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position, or -1 when the target lies before the start.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  // Cuts or extends (with zero bytes) the data; the position stays unless
  // it lay beyond the new end, then it moves to the end.
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soFromCurrent); }
  // A negative position is refused (the position stays).
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soFromBeginning); }

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position into this stream; Count 0
  // copies all of Source from its start. The number copied; EfsReadError
  // when Source has fewer bytes. Source may be this stream.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;

  // Empties the stream; the position goes to 0.
  void Clear();
  // Replaces the content by all of Source (read from its start); the
  // position goes to 0. Loading a stream from itself changes nothing but
  // the position.
  void LoadFromStream(TStream& Source);
  // Raises EfsFOpenError when the file cannot be opened.
  void LoadFromFile(const std::filesystem::path& FileName);
  // Writes the whole content at Target's position.
  void SaveToStream(TStream& Target);
  // Creates or truncates the file; EfsFCreateError when it cannot.
  void SaveToFile(const std::filesystem::path& FileName);

  // The content as bytes, and a replacement of the content (position 0).
  std::string_view Bytes() const { return FData; }
  void SetBytes(std::string_view Bytes);

 private:
  std::string FData;
  int64_t FPosition = 0;
};

class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates the file and opens it for reading and
  // writing (EfsFCreateError on failure); otherwise the low bits select
  // fmOpenRead, fmOpenWrite or fmOpenReadWrite of an existing file
  // (EfsFOpenError on failure, also for a folder). Share modes are
  // advisory flock locks: fmShareExclusive exclusive, fmShareDenyWrite
  // shared, the others none; a conflicting lock fails the open.
  TFileStream(const std::filesystem::path& FileName, uint16_t Mode);
  // Takes over Handle, the file FileName already opened for Mode (and not
  // truncated); then as above: a folder is refused, the share lock taken,
  // and fmCreate truncates. Handle is closed when this fails.
  TFileStream(int Handle, const std::filesystem::path& FileName, uint16_t Mode);
  ~TFileStream() override;

  // Raise EfsReadError / EfsWriteError when the system fails the call.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // Raises EfsWriteError when the file cannot be resized.
  void SetSize(int64_t NewSize) override;

  const std::filesystem::path& FileName() const { return FFileName; }

 private:
  // The checks, lock and truncation that follow the open.
  void Attach(uint16_t Mode);

  std::filesystem::path FFileName;
  int FHandle = -1;
};
