// The single-instance guard with the real program: a second start ends at
// once with exit code 0; after the first is killed with SIGKILL, the kernel
// has dropped its lock and a third start runs. The guard is each account's
// own: run by root and by "nobody" (through setpriv), neither account's lock
// stops or switches off the other's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config-tool/core/UnitJustOne.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// True when /proc/locks shows a lock of `APid` on the file with inode `AInode`
// (any file when `AInode` is 0).
bool HoldsLock(pid_t APid, ino_t AInode) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && pid == std::to_string(APid) &&
        (AInode == 0 || file.substr(file.rfind(':') + 1) == std::to_string(AInode))) {
      return true;
    }
  }
  return false;
}

class GuardTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Process> Start() {
    platform::ProcessOptions options;
    options.Environment["QT_QPA_PLATFORM"] = "offscreen";
    options.Environment["XDG_RUNTIME_DIR"] = FRuntime.Path().string();
    return std::make_unique<platform::Process>(
        std::vector<std::string>{testsupport::BuiltProgram("ZOMA_Config").string()}, options);
  }

  // Waits until `AProcess` holds the lock; false after 20 s.
  bool WaitForLock(platform::Process& AProcess) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      struct stat st {};
      if (::stat((FRuntime.Path() / "KORVAT_ZOMA_CONFIG").c_str(), &st) == 0 && HoldsLock(AProcess.Pid(), st.st_ino)) {
        return true;
      }
      if (AProcess.WaitFor(20ms)) return false;
    }
    return false;
  }

  testsupport::TempDir FRuntime;
};

TEST_F(GuardTest, SecondStartEndsAtOnceAndKillFreesTheLock) {
  auto first = Start();
  ASSERT_TRUE(WaitForLock(*first));

  auto second = Start();
  const auto secondExit = second->WaitFor(2s);
  ASSERT_TRUE(secondExit.has_value());
  EXPECT_EQ(secondExit->ExitCode, 0);

  first->Signal(SIGKILL);
  first->Wait();
  auto third = Start();
  EXPECT_TRUE(WaitForLock(*third));
  EXPECT_FALSE(third->WaitFor(200ms).has_value());
}

// Holds any lock within 20 s.
bool WaitForAnyLock(platform::Process& AProcess) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HoldsLock(AProcess.Pid(), 0)) return true;
    if (AProcess.WaitFor(20ms)) return false;
  }
  return false;
}

// Two accounts without a runtime folder of their own, sharing one temporary
// folder as they share /tmp.
class TwoAccountsGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another account needs root";
    FOther = testsupport::UnprivilegedAccount();
    std::filesystem::permissions(FTemp.Path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  }

  std::unique_ptr<platform::Process> Start(bool AAsOther, bool ACapture = false) {
    platform::ProcessOptions options;
    options.Environment["QT_QPA_PLATFORM"] = "offscreen";
    options.Environment["XDG_RUNTIME_DIR"] = std::nullopt;
    options.Environment["TMPDIR"] = FTemp.Path().string();
    options.CaptureStdOut = ACapture;
    options.MergeStdErr = ACapture;
    std::vector<std::string> argv{testsupport::BuiltProgram("ZOMA_Config").string()};
    if (AAsOther) argv = testsupport::AsAccount(FOther, argv);
    return std::make_unique<platform::Process>(argv, options);
  }

  testsupport::TempDir FTemp;
  testsupport::TestAccount FOther;
};

TEST_F(TwoAccountsGuardTest, AnotherAccountsLockNeverEndsTheTool) {
  auto other = Start(true);
  ASSERT_TRUE(WaitForAnyLock(*other));
  // Root's tool runs beside it, with a guard of its own.
  auto mine = Start(false);
  ASSERT_TRUE(WaitForAnyLock(*mine));
  EXPECT_FALSE(mine->WaitFor(300ms).has_value());
  // Each account's second copy still ends at once.
  for (bool asOther : {true, false}) {
    auto second = Start(asOther);
    const auto exit = second->WaitFor(10s);
    ASSERT_TRUE(exit.has_value()) << asOther;
    EXPECT_EQ(exit->ExitCode, 0) << asOther;
  }
  EXPECT_FALSE(other->WaitFor(0ms).has_value());
  EXPECT_FALSE(mine->WaitFor(0ms).has_value());
}

TEST_F(TwoAccountsGuardTest, AFolderOfAnotherAccountInItsPlaceIsNotUsedAndSaidSo) {
  // Root made and locked what would be the other account's place.
  const std::filesystem::path planted = FTemp.Path() / ("KORVAT_ZOMA_CONFIG-" + std::to_string(FOther.Uid));
  std::filesystem::create_directory(planted);
  const int lock = ::open((planted / "KORVAT_ZOMA_CONFIG").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto other = Start(true, true);
  std::string line;
  ASSERT_TRUE(other->ReadStdOutLine(line, 20s));
  while (line.find("ZOMA_Config") == std::string::npos && other->ReadStdOutLine(line, 20s)) {
  }
  EXPECT_EQ(line, "ZOMA_Config: no folder that only this account can change for the single-instance lock (" +
                      planted.string() + " is not this account's); starting without it");
  EXPECT_FALSE(other->WaitFor(300ms).has_value());
  ::close(lock);
}

TEST(JustOneTest, LockFoldersFromTheEnvironment) {
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const char* savedTemp = std::getenv("TMPDIR");
  const std::string restoreRuntime = savedRuntime != nullptr ? savedRuntime : "";
  const std::string restoreTemp = savedTemp != nullptr ? savedTemp : "";
  setenv("TMPDIR", "/var/tmp", 1);
  const std::string own = "/var/tmp/KORVAT_ZOMA_CONFIG-" + std::to_string(::geteuid());
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  auto dirs = configtool::TJustOne::LockDirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].Path, "/run/user/1000");
  EXPECT_FALSE(dirs[0].Create);
  EXPECT_EQ(dirs[1].Path, own);
  EXPECT_TRUE(dirs[1].Create);
  setenv("XDG_RUNTIME_DIR", "", 1);
  dirs = configtool::TJustOne::LockDirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].Path, own);
  if (savedRuntime != nullptr) setenv("XDG_RUNTIME_DIR", restoreRuntime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (savedTemp != nullptr) setenv("TMPDIR", restoreTemp.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(JustOneTest, OnlyAPlaceOfThisAccountAloneIsUsed) {
  namespace fs = std::filesystem;
  using configtool::TJustOne;
  testsupport::TempDir temp;
  const fs::path mine = temp.Path() / "mine";
  {
    // Made when missing, private; a second guard there sees the first.
    const TJustOne one({{mine, true}});
    EXPECT_FALSE(one.AnotherCopyRuns());
    EXPECT_EQ(one.Warning(), "");
    EXPECT_EQ(one.LockFile(), mine / "KORVAT_ZOMA_CONFIG");
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::mask, fs::perms::owner_all);
    const TJustOne two({{mine, false}});
    EXPECT_TRUE(two.AnotherCopyRuns());
  }
  EXPECT_FALSE(TJustOne({{mine, false}}).AnotherCopyRuns());

  // Folders others may reach, a link, or nothing at all are passed over for
  // the next one.
  const fs::path open = temp.Path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory_symlink(mine, temp.Path() / "link");
  const TJustOne next({{open, false}, {temp.Path() / "link", false}, {"", false}, {"relative", false}, {mine, false}});
  EXPECT_EQ(next.LockFile(), mine / "KORVAT_ZOMA_CONFIG");
  EXPECT_EQ(next.Warning(), "");

  // None usable: no guard, said so.
  const TJustOne none({{open, false}});
  EXPECT_FALSE(none.AnotherCopyRuns());
  EXPECT_EQ(none.LockFile(), "");
  EXPECT_EQ(none.Warning(), "ZOMA_Config: no folder that only this account can change for the single-instance lock (" +
                                open.string() + " is not this account's); starting without it");

  // A symbolic link in the lock file's place is not followed.
  const fs::path planted = temp.Path() / "planted";
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::owner_all);
  fs::create_symlink(temp.Path() / "victim", planted / "KORVAT_ZOMA_CONFIG");
  const TJustOne linked({{planted, false}});
  EXPECT_FALSE(linked.AnotherCopyRuns());
  EXPECT_NE(linked.Warning(), "");
  EXPECT_FALSE(fs::exists(temp.Path() / "victim"));
}

}  // namespace
