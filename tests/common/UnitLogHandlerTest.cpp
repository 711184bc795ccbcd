// Tests of the log writer against real files in a temporary folder: rotation,
// folder creation, console echo, callback, line safety and writers on several
// threads. The clock is fixed where a time stamp is compared.
#include "common/UnitLogHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::size_t OneMiB = 1048576;

// Installs a fixed clock for one test and puts the real one back.
class FixedClock {
 public:
  explicit FixedClock(platform::SystemTime ATime) {
    platform::SetClock([ATime] { return ATime; });
  }
  ~FixedClock() { platform::SetClock(nullptr); }
};

// 2024-02-29 13:05:09.750 UTC
platform::SystemTime FixedTime() {
  return sys_days{year{2024} / February / 29} + hours{13} + minutes{5} + seconds{9} +
         milliseconds{750};
}

constexpr const char* FixedStamp = "2024-02-29 13:05:09";

std::vector<std::string> SplitCrLf(const std::string& AText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = AText.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(AText.substr(start, end - start));
  EXPECT_EQ(start, AText.size()) << "text after the last CR LF";
  return lines;
}

class LogHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Log.Path = (Dir / "Log").string();
    Log.FilesCount = 3;
    Log.MaxSizePerFileMB = 1;
  }

  fs::path LogFile(std::string_view AName) const { return Dir / "Log" / AName; }
  std::string Read(std::string_view AName) const { return Dir.Read("Log/" + std::string(AName)); }
  void Write(std::string_view AName, std::string_view AContent) const {
    Dir.Write("Log/" + std::string(AName), AContent);
  }

  testsupport::TempDir Dir;
  TLogHandler Log;
};

TEST_F(LogHandlerTest, DefaultsAreThoseOfTheHosts) {
  TLogHandler fresh;
  EXPECT_EQ(fresh.FilesCount, 10);
  EXPECT_EQ(fresh.MaxSizePerFileMB, 1);
  EXPECT_EQ(fresh.Appendix, "");
  EXPECT_FALSE(fresh.StdOut);
  EXPECT_FALSE(fresh.OnLine);
  EXPECT_EQ(fs::path(fresh.Path).filename(), "Log");
  EXPECT_FALSE(fs::path(fresh.Path).parent_path().empty());
}

TEST_F(LogHandlerTest, LineGetsLocalTimeStampAndCrLf) {
  FixedClock clock(FixedTime());
  Log.WriteLine("first");
  Log.WriteLine("");
  Log.WriteLine("Zähler äöü");
  EXPECT_EQ(Read("current.log"), std::string(FixedStamp) + " first\r\n" + FixedStamp + " \r\n" +
                                     FixedStamp + " Zähler äöü\r\n");
}

// A CR or LF inside a line would split it for every reader of the file (and
// forge a line of its own on the console), and a byte that is not UTF-8
// would make the file undecodable; the console echo is the file's text, the
// callback still gets the line as it was given.
TEST_F(LogHandlerTest, FileLineKeepsItsLineStructureAndStaysUtf8) {
  FixedClock clock(FixedTime());
  std::vector<std::string> seen;
  Log.OnLine = [&](const std::string& ALine) { seen.push_back(ALine); };
  Log.StdOut = true;
  const std::string raw = std::string("a\r\nb\nc\rd") + "\xff" + "e";
  ::testing::internal::CaptureStdout();
  Log.WriteLine(raw);
  const std::string echo = ::testing::internal::GetCapturedStdout();
  const std::string file = Read("current.log");
  EXPECT_EQ(file.substr(0, file.size() - 2).find_first_of("\r\n"), std::string::npos) << file;
  EXPECT_THAT(file, ::testing::StartsWith(std::string(FixedStamp) + " a  b c d"));
  EXPECT_THAT(file, ::testing::EndsWith("e\r\n"));
  EXPECT_EQ(file.find('\xff'), std::string::npos);
  const std::string prefix = std::string(FixedStamp) + " ";
  EXPECT_EQ(echo, file.substr(prefix.size(), file.size() - prefix.size() - 2) + "\n");
  EXPECT_EQ(seen, std::vector<std::string>{raw});
}

// A full disk cuts a line short; the next line must not be glued to its
// piece ("2026-12026-12-18 05:38:21 ..."): the file keeps whole lines only.
// A child process writes under a file-size limit that ends inside the line
// (SIGXFSZ ignored, so the write comes up short as on a full disk), then
// without it.
TEST_F(LogHandlerTest, LineCutShortByAFullDiskLeavesWholeLines) {
  FixedClock clock(FixedTime());
  Log.WriteLine("first");
  const std::string before = Read("current.log");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = before.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Log.WriteLine("second, cut short by the limit");
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Log.WriteLine("third");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(Read("current.log"), before + FixedStamp + " third\r\n");
}

TEST_F(LogHandlerTest, CreatesOnlyTheLastFolderLevel) {
  // With the mode of a folder root writes, whatever the umask: nobody else
  // may plant names in a root service's log folder.
  const mode_t umask = ::umask(0);
  Log.WriteLine("x");
  ::umask(umask);
  EXPECT_TRUE(fs::is_regular_file(LogFile("current.log")));
  struct stat folder {};
  ASSERT_EQ(::stat((Dir / "Log").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);

  // Parent missing: console and callback still get every line, no error.
  TLogHandler deep;
  deep.Path = (Dir / "missing" / "Log").string();
  deep.StdOut = true;
  int calls = 0;
  deep.OnLine = [&](const std::string&) { ++calls; };
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(deep.WriteLine("one"));
  EXPECT_NO_THROW(deep.WriteLine("two"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "one\ntwo\n");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(Dir / "missing"));
}

TEST_F(LogHandlerTest, PathThatIsAFileIsSwallowed) {
  Dir.Write("Log", "not a folder");
  EXPECT_NO_THROW(Log.WriteLine("x"));
  EXPECT_EQ(Dir.Read("Log"), "not a folder");
}

TEST_F(LogHandlerTest, NoFilesCountMeansNoFolderAndNoFile) {
  for (int32_t count : {0, -1}) {
    Log.FilesCount = count;
    Log.StdOut = true;
    ::testing::internal::CaptureStdout();
    Log.WriteLine("to console");
    Log.WriteLine("and again");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to console\nand again\n");
    EXPECT_FALSE(fs::exists(Dir / "Log")) << count;
  }
}

TEST_F(LogHandlerTest, OnLineGetsThePlainLineAndItsExceptionReachesTheCaller) {
  std::vector<std::string> seen;
  Log.OnLine = [&](const std::string& ALine) {
    if (ALine == "boom") throw std::runtime_error("callback failed");
    seen.push_back(ALine);
  };
  Log.WriteLine("a");
  EXPECT_THROW(Log.WriteLine("boom"), std::runtime_error);
  // The writer is not left locked.
  Log.WriteLine("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  const auto lines = SplitCrLf(Read("current.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" a"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" b"));
}

// ---- Rotation --------------------------------------------------------------

struct RotationCase {
  const char* Appendix;
};

class LogRotationTest : public LogHandlerTest, public ::testing::WithParamInterface<RotationCase> {
 protected:
  std::string Current() const { return "current" + std::string(GetParam().Appendix) + ".log"; }
  std::string Backup(int n) const {
    return "backup" + std::string(GetParam().Appendix) + "-" + std::to_string(n) + ".log";
  }
};

TEST_P(LogRotationTest, FullSetShiftsAndDropsTheOldest) {
  FixedClock clock(FixedTime());
  Log.Appendix = GetParam().Appendix;
  const std::string big(OneMiB + 1, 'C');
  Write(Current(), big);
  Write(Backup(1), "B1");
  Write(Backup(2), "B2");
  Write(Backup(3), "B3");

  Log.WriteLine("new");

  EXPECT_EQ(Read(Current()), std::string(FixedStamp) + " new\r\n");
  EXPECT_EQ(Read(Backup(1)), big);
  EXPECT_EQ(Read(Backup(2)), "B1");
  EXPECT_EQ(Read(Backup(3)), "B2");
  EXPECT_FALSE(fs::exists(LogFile(Backup(4))));
}

TEST_P(LogRotationTest, MissingBackupIsSkipped) {
  Log.Appendix = GetParam().Appendix;
  Write(Current(), std::string(OneMiB + 1, 'C'));
  Write(Backup(2), "B2");

  Log.WriteLine("new");

  EXPECT_EQ(fs::file_size(LogFile(Backup(1))), OneMiB + 1);
  EXPECT_FALSE(fs::exists(LogFile(Backup(2))));
  EXPECT_EQ(Read(Backup(3)), "B2");
}

TEST_P(LogRotationTest, SingleBackupIsReplaced) {
  Log.Appendix = GetParam().Appendix;
  Log.FilesCount = 1;
  Write(Current(), std::string(OneMiB + 1, 'C'));
  Write(Backup(1), "old");

  Log.WriteLine("new");

  EXPECT_EQ(fs::file_size(LogFile(Backup(1))), OneMiB + 1);
  EXPECT_FALSE(fs::exists(LogFile(Backup(2))));
  EXPECT_THAT(Read(Current()), ::testing::EndsWith(" new\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Appendix, LogRotationTest,
                         ::testing::Values(RotationCase{""}, RotationCase{"_Unit7"}),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param.Appendix).empty() ? "None" : "Set";
                         });

TEST_F(LogHandlerTest, RotatesOnlyBeyondTheLimit) {
  struct Case {
    std::size_t Size;
    bool Rotated;
  };
  for (const Case& c : {Case{OneMiB - 1, false}, Case{OneMiB, false}, Case{OneMiB + 1, true}}) {
    fs::remove_all(Dir / "Log");
    Write("current.log", std::string(c.Size, 'x'));
    Log.WriteLine("line");
    EXPECT_EQ(fs::exists(LogFile("backup-1.log")), c.Rotated) << c.Size;
    if (c.Rotated) {
      EXPECT_EQ(fs::file_size(LogFile("backup-1.log")), c.Size);
      EXPECT_THAT(Read("current.log"), ::testing::EndsWith(" line\r\n"));
    } else {
      EXPECT_GT(fs::file_size(LogFile("current.log")), c.Size) << "appended to the same file";
    }
  }
}

TEST_F(LogHandlerTest, GrowsPastTheLimitByOneLineThenRotates) {
  Write("current.log", std::string(OneMiB - 3, 'x'));
  Log.WriteLine("fills past the limit");
  EXPECT_FALSE(fs::exists(LogFile("backup-1.log")));
  Log.WriteLine("first of the new file");
  EXPECT_TRUE(fs::exists(LogFile("backup-1.log")));
  const auto lines = SplitCrLf(Read("current.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" first of the new file"));
}

// Stands for another writer rotating at the same moment: a backup that could
// not be moved away must not be overwritten by the current file.
TEST_F(LogHandlerTest, RotationNeverOverwritesABackup) {
  Log.FilesCount = 2;
  Write("current.log", std::string(OneMiB + 1, 'C'));
  Write("backup-1.log", "B1");
  Write("backup-2.log/keep", "a folder that cannot be removed or replaced");

  EXPECT_NO_THROW(Log.WriteLine("line"));

  EXPECT_EQ(Read("backup-1.log"), "B1");
  const std::string current = Read("current.log");
  EXPECT_EQ(current.size(), OneMiB + 1 + std::string(FixedStamp).size() + 7);
  EXPECT_THAT(current, ::testing::EndsWith(" line\r\n"));
}

// Whoever can write into the log folder must not be able to point the
// writer (which may run as root) at another file: a link or a FIFO in place
// of a log file is neither followed nor opened, also when it is rotated,
// and the line is dropped like any file error.
TEST_F(LogHandlerTest, LinksAndSpecialFilesInTheFolderAreNeverWrittenThrough) {
  testsupport::TempDir elsewhere;
  const fs::path target = elsewhere.Write("target", "mine\n");
  struct Case {
    const char* Label;
    std::function<void()> Plant;
  };
  const Case cases[] = {
      {"the current file a link", [&] { fs::create_symlink(target, LogFile("current.log")); }},
      {"the current file a dangling link",
       [&] { fs::create_symlink(elsewhere.Path() / "new", LogFile("current.log")); }},
      {"the current file a FIFO", [&] { ASSERT_EQ(::mkfifo(LogFile("current.log").c_str(), 0666), 0); }},
      // Another name of a file elsewhere: whoever can write the folder could
      // plant one of a file it cannot write itself.
      {"the current file a hard link", [&] { fs::create_hard_link(target, LogFile("current.log")); }},
      {"backups links while the current file rotates",
       [&] {
         Write("current.log", std::string(OneMiB + 1, 'C'));
         fs::create_symlink(target, LogFile("backup-1.log"));
         fs::create_symlink(target, LogFile("backup-3.log"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove_all(Dir / "Log");
    fs::create_directory(Dir / "Log");
    c.Plant();
    EXPECT_NO_THROW(Log.WriteLine("line"));
    EXPECT_EQ(elsewhere.Read("target"), "mine\n");
    EXPECT_FALSE(fs::exists(elsewhere.Path() / "new"));
  }
  // The rotation moved the links themselves: the oldest went, the other
  // became the second backup, and the new line started a file of its own.
  EXPECT_TRUE(fs::is_symlink(LogFile("backup-2.log")));
  EXPECT_EQ(Read("backup-1.log").size(), OneMiB + 1);
  EXPECT_THAT(Read("current.log"), ::testing::EndsWith(" line\r\n"));
}

// ---- Several writers -------------------------------------------------------

// Threads of one writer share its lock; a second writer on the same folder
// stands for another process (no shared lock, only O_APPEND). Every line must
// arrive whole and exactly once across the current file and the backups,
// also while the files rotate.
TEST_F(LogHandlerTest, ConcurrentWritersKeepEveryLineWhole) {
  constexpr int WritersCount = 2;
  constexpr int ThreadsPerWriter = 4;
  constexpr int LinesPerThread = 2000;
  const std::string padding(80, '.');
  const std::string prefill(OneMiB - 64, 'p');
  Log.FilesCount = 8;
  Write("current.log", prefill);  // rotates within the first lines

  TLogHandler other;
  other.Path = Log.Path;
  other.FilesCount = Log.FilesCount;
  other.MaxSizePerFileMB = Log.MaxSizePerFileMB;
  TLogHandler* writers[WritersCount] = {&Log, &other};

  std::vector<std::thread> threads;
  for (int w = 0; w < WritersCount; ++w) {
    for (int t = 0; t < ThreadsPerWriter; ++t) {
      threads.emplace_back([&, w, t] {
        for (int n = 0; n < LinesPerThread; ++n) {
          writers[w]->WriteLine("W" + std::to_string(w) + "T" + std::to_string(t) + "N" +
                                std::to_string(n) + padding);
        }
      });
    }
  }
  for (auto& thread : threads) thread.join();

  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (W\d+T\d+N\d+)\.{80})");
  std::map<std::string, int> count;
  int prefillFiles = 0;
  for (const auto& entry : fs::directory_iterator(Dir / "Log")) {
    std::string text = Dir.Read("Log/" + entry.path().filename().string());
    if (text.compare(0, prefill.size(), prefill) == 0) {
      ++prefillFiles;
      text.erase(0, prefill.size());
    }
    for (const std::string& line : SplitCrLf(text)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, shape)) << entry.path() << ": " << line;
      ++count[match[1].str()];
    }
  }
  EXPECT_EQ(prefillFiles, 1);
  EXPECT_EQ(count.size(), std::size_t{WritersCount * ThreadsPerWriter * LinesPerThread});
  for (const auto& [key, n] : count) ASSERT_EQ(n, 1) << key;
  // The prefill makes the first lines rotate, so it now sits in a backup. Which
  // number that backup has depends on the races: two writers that both see
  // the full file both shift the backups, the second finding no current file
  // to move, which leaves a gap at backup-1.
  EXPECT_NE(Read("current.log").compare(0, prefill.size(), prefill), 0)
      << "expected a rotation during the run";
}

}  // namespace
