// The engine's memory and file streams: positions, sizes, refusals and the
// errors of short reads and unopenable files. Single-threaded; files live in
// a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

// Rewinds first, so the caller's position is lost and the stream is left at its end. ReadBuffer
// raises on short data, so a stream that reports too large a size fails here instead of returning
// padding zeros.
std::string ReadAll(TStream& Stream) {
  Stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
  Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Both kinds of stream must keep the same contract.
class StreamKinds : public ::testing::TestWithParam<bool> {
 protected:
  // Call it once per test: the file kind uses the fixed name s.bin, and fmCreate would truncate a
  // file that is still in use.
  std::unique_ptr<TStream> Make() {
    if (GetParam()) return std::make_unique<TFileStream>(Dir / "s.bin", fmCreate);
    return std::make_unique<TMemoryStream>();
  }
  // Outlives the stream, which is a local of the test body and so is destroyed before the
  // fixture's members.
  testsupport::TempDir Dir;
};

TEST_P(StreamKinds, ReadWriteSeekAndSize) {
  auto s = Make();
  EXPECT_EQ(s->Write("hello", 5), 5);
  EXPECT_EQ(s->Position(), 5);
  EXPECT_EQ(s->Size(), 5);

  // 5 - 2 = 3, so two bytes, "lo", are left for the reads below.
  EXPECT_EQ(s->Seek(-2, TSeekOrigin::soFromEnd), 3);
  char buffer[8] = {};
  EXPECT_EQ(s->Read(buffer, 8), 2);  // only what is there
  EXPECT_EQ(std::string(buffer, 2), "lo");
  EXPECT_EQ(s->Read(buffer, 8), 0);  // at the end

  EXPECT_EQ(s->Seek(-1, TSeekOrigin::soFromBeginning), -1);  // refused
  EXPECT_EQ(s->Position(), 5);
  // 5 - 10 would lie before the start; a refused seek returns -1 and leaves the position alone.
  EXPECT_EQ(s->Seek(-10, TSeekOrigin::soFromCurrent), -1);
  EXPECT_EQ(s->Position(), 5);

  // Writing after the end fills the gap with zero bytes.
  s->SetPosition(7);
  // Bytes 5 and 6 lie between the old end and the position and become zero; "!" lands at 7, which
  // makes the size 8.
  s->WriteBuffer("!", 1);
  EXPECT_EQ(ReadAll(*s), "hello\0\0!"s);

  // Cutting moves a position beyond the new end to the end.
  s->SetPosition(8);
  s->SetSize(4);
  EXPECT_EQ(s->Position(), 4);
  EXPECT_EQ(ReadAll(*s), "hell");
  EXPECT_EQ(s->Read(buffer, -1), 0);
  EXPECT_EQ(s->Write(buffer, 0), 0);
}

TEST_P(StreamKinds, ReadBufferRaisesOnShortData) {
  auto s = Make();
  s->WriteBuffer("abc", 3);
  s->SetPosition(1);
  char buffer[4] = {};
  try {
    // From position 1 only "bc" is left, two bytes of the four asked for.
    s->ReadBuffer(buffer, 4);
    FAIL() << "no exception";
  } catch (const EfsReadError& e) {
    EXPECT_EQ(e.Message(), u"Stream read error");
    EXPECT_STREQ(e.ClassName(), "EReadError");
  }
}

TEST_P(StreamKinds, CopyFromAllOrCount) {
  TMemoryStream source;
  source.SetBytes("0123456789");
  source.SetPosition(7);
  auto s = Make();
  // Position 7 must not matter here: copying from it would yield 3, not 10.
  EXPECT_EQ(s->CopyFrom(source, 0), 10);  // Count 0: everything from the start
  source.SetPosition(2);
  // Copies from source position 2 and appends at the target's position 10, hence the final "234".
  EXPECT_EQ(s->CopyFrom(source, 3), 3);
  EXPECT_EQ(ReadAll(*s), "0123456789234");
  source.SetPosition(8);
  EXPECT_THROW(s->CopyFrom(source, 5), EfsReadError);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, StreamKinds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                           return kind.param ? "File" : "Memory";
                         });

// Source and target share one buffer and one position, so a write changes the very stream being
// read.
TEST(MemoryStream, SavesIntoAndLoadsFromItselfSafely) {
  TMemoryStream s;
  s.SetBytes("abc");
  s.SetPosition(3);
  s.SaveToStream(s);  // the content is written at the position, from a copy
  EXPECT_EQ(s.Bytes(), "abcabc");
  s.LoadFromStream(s);
  EXPECT_EQ(s.Bytes(), "abcabc");
  EXPECT_EQ(s.Position(), 0);
  // The position is 0 before the call, yet the six bytes are appended and do not overwrite the
  // start.
  EXPECT_EQ(s.CopyFrom(s, 0), 6);
  EXPECT_EQ(s.Bytes(), "abcabcabcabc");
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, FileRoundTripReplacesContent) {
  testsupport::TempDir dir;
  TMemoryStream out;
  out.SetBytes("line\r\n\0bin"s);
  out.SaveToFile(dir / "m.bin");
  EXPECT_EQ(dir.Read("m.bin"), "line\r\n\0bin"s);

  TMemoryStream in;
  // Longer content and a position of 5 would show up as leftover bytes or a stale position if the
  // load did not replace both.
  in.SetBytes("old content that is longer");
  in.SetPosition(5);
  in.LoadFromFile(dir / "m.bin");
  EXPECT_EQ(in.Bytes(), "line\r\n\0bin"s);
  EXPECT_EQ(in.Position(), 0);
}

// The streams live in blocks of their own, so one is closed before the file is read back or opened
// again.
TEST(FileStream, OpenModesAndTheirErrors) {
  testsupport::TempDir dir;
  const auto file = dir.Write("f.txt", "0123");

  {
    TFileStream s(file, fmOpenReadWrite | fmShareDenyNone);
    s.SetPosition(2);
    s.WriteBuffer("xy", 2);
  }
  EXPECT_EQ(dir.Read("f.txt"), "01xy");

  {
    TFileStream s(file, fmOpenRead);
    EXPECT_THROW(s.WriteBuffer("z", 1), EfsWriteError);
    EXPECT_EQ(s.Size(), 4);
  }
  {
    TFileStream s(file, fmOpenWrite);
    char c = 0;
    EXPECT_THROW(s.Read(&c, 1), EfsReadError);
  }
  {
    TFileStream s(file, fmCreate);  // truncates
    EXPECT_EQ(s.Size(), 0);
  }

  try {
    TFileStream s(dir / "missing.txt", fmOpenRead);
    FAIL() << "no exception";
  } catch (const EfsFOpenError& e) {
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
    EXPECT_NE(e.Message().find(u"No such file or directory"), std::u16string::npos);
  }
  EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EfsFOpenError);  // a folder
  try {
    TFileStream s(dir / "no" / "such" / "folder.txt", fmCreate);
    FAIL() << "no exception";
  } catch (const EfsFCreateError& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message().rfind(u"Cannot create file \"", 0), 0u);
  }
  EXPECT_THROW(TFileStream(file, 3), EfsFOpenError);  // no such open mode
}

}  // namespace
