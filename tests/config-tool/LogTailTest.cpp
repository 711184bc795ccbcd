// Following a log file, one pass at a time on real files: the start window,
// lines written in pieces, rotation by rename, a file that appears late,
// truncation; and the thread that polls and hands lines on.
#include "config-tool/core/LogViewerThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using configtool::TLogTail;
using Lines = std::vector<std::string>;

void Append(const fs::path& AFile, const std::string& AText) {
  std::ofstream out(AFile, std::ios::binary | std::ios::app);
  out << AText;
}

// "line 0000 xxxx…" lines of exactly `AWidth` bytes with CR LF.
std::string NumberedLine(int AIndex, size_t AWidth) {
  std::string line = "line " + std::to_string(10000 + AIndex).substr(1) + " ";
  line.resize(AWidth - 2, 'x');
  return line + "\r\n";
}

TEST(LogTailTest, StartsWithTheWholeLinesOfTheLast2048Bytes) {
  testsupport::TempDir temp;
  const fs::path log = temp / "current.log";
  // 10,000 bytes of 100-byte lines: the window starts 52 bytes into line 79.
  for (int i = 0; i < 100; ++i) Append(log, NumberedLine(i, 100));
  TLogTail tail(log);
  Lines expected;
  for (int i = 80; i < 100; ++i) expected.push_back(NumberedLine(i, 100).substr(0, 98));
  EXPECT_EQ(tail.Poll(), expected);
  EXPECT_EQ(tail.Poll(), Lines{});
  Append(log, "next\r\n");
  EXPECT_EQ(tail.Poll(), Lines{"next"});
}

TEST(LogTailTest, AWindowStartingAtALineKeepsThatLine) {
  testsupport::TempDir temp;
  // Short logs lose no line.
  const fs::path shortLog = temp.Write("short.log", "first\r\nsecond\r\n");
  EXPECT_EQ(TLogTail(shortLog).Poll(), (Lines{"first", "second"}));
  // 4096 bytes of 64-byte lines: the window starts exactly at line 32.
  const fs::path log = temp / "exact.log";
  for (int i = 0; i < 64; ++i) Append(log, NumberedLine(i, 64));
  const Lines lines = TLogTail(log).Poll();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), NumberedLine(32, 64).substr(0, 62));
}

TEST(LogTailTest, ALineWrittenInTwoPiecesAppearsOnceWhole) {
  testsupport::TempDir temp;
  const fs::path log = temp.Write("current.log", "a\r\n");
  TLogTail tail(log);
  EXPECT_EQ(tail.Poll(), Lines{"a"});
  Append(log, "2026-12-17 10:00:00 half");
  EXPECT_EQ(tail.Poll(), Lines{});
  Append(log, " and the rest\r\nb\r\nc");
  EXPECT_EQ(tail.Poll(), (Lines{"2026-12-17 10:00:00 half and the rest", "b"}));
  Append(log, "\n");
  EXPECT_EQ(tail.Poll(), Lines{"c"});
}

TEST(LogTailTest, RotationByRenameLosesNothing) {
  testsupport::TempDir temp;
  const fs::path log = temp / "current.log";
  Append(log, "old 1\r\n");
  TLogTail tail(log);
  EXPECT_EQ(tail.Poll(), Lines{"old 1"});
  // Written to the old file, then rotated, and the new file grew past the old
  // position before the next pass.
  Append(log, "old 2\r\n");
  fs::rename(log, temp / "backup-1.log");
  Append(log, "new 1 is longer than everything before it\r\nnew 2\r\n");
  EXPECT_EQ(tail.Poll(), (Lines{"old 2", "new 1 is longer than everything before it", "new 2"}));
  // Rotated again, the new file not there yet.
  fs::rename(log, temp / "backup-1.log");
  EXPECT_EQ(tail.Poll(), Lines{});
  Append(log, "new 3\r\n");
  EXPECT_EQ(tail.Poll(), Lines{"new 3"});
}

TEST(LogTailTest, AMissingFileShowsNothingUntilItAppears) {
  testsupport::TempDir temp;
  const fs::path log = temp / "Log" / "current.log";
  TLogTail tail(log);
  EXPECT_EQ(tail.Poll(), Lines{});
  fs::create_directories(log.parent_path());
  Append(log, "first\r\n");
  EXPECT_EQ(tail.Poll(), Lines{"first"});
}

TEST(LogTailTest, ATruncatedFileIsReadFromItsStart) {
  testsupport::TempDir temp;
  const fs::path log = temp.Write("current.log", "one\r\ntwo\r\n");
  TLogTail tail(log);
  EXPECT_EQ(tail.Poll(), (Lines{"one", "two"}));
  fs::resize_file(log, 0);
  Append(log, "3\r\n");
  EXPECT_EQ(tail.Poll(), Lines{"3"});
  // Bytes that are not UTF-8 are read as Windows-1252.
  Append(log, "Gr\xFC\xDF" "e\n");
  EXPECT_EQ(tail.Poll(), Lines{"Gr\xC3\xBC\xC3\x9F" "e"});
}

TEST(LogViewerThreadTest, HandsNewLinesOnUntilStopped) {
  testsupport::TempDir temp;
  const fs::path log = temp.Write("current.log", "a\r\n");
  std::mutex mutex;
  std::condition_variable changed;
  Lines received;
  auto thread = std::make_unique<configtool::TFrmLogViewerThread>(
      log,
      [&](Lines ALines) {
        std::lock_guard<std::mutex> lock(mutex);
        received.insert(received.end(), ALines.begin(), ALines.end());
        changed.notify_all();
      },
      std::chrono::milliseconds(10));
  thread->Start();
  const auto waitFor = [&](size_t ACount) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= ACount; });
  };
  ASSERT_TRUE(waitFor(1));
  Append(log, "b\r\n");
  ASSERT_TRUE(waitFor(2));
  const auto start = std::chrono::steady_clock::now();
  thread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(received, (Lines{"a", "b"}));
}

}  // namespace
