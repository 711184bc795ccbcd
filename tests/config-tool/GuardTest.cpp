// The single-instance guard with the real program. Each copy runs in a mount
// namespace of its own in which temporary folders lie over root's home
// folder and over /tmp: the guard uses its real places, and neither the
// machine's own lock of root nor the copies that other tests run at the same
// time are touched. A second start of an account ends at once with exit
// code 0 whatever its environment; after the first is killed with SIGKILL,
// the kernel has dropped its lock and a third start runs. Run by root and by
// "nobody" (through setpriv), neither account's lock or folders stop or
// switch off the other's guard.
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

#include "config-tool/core/UnitJustOne.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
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

// Holds the lock on `AFile` (any lock when empty) within 20 s.
bool WaitForLock(platform::Process& AProcess, const fs::path& AFile = {}) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (AFile.empty() || ::stat(AFile.c_str(), &st) == 0) {
      if (HoldsLock(AProcess.Pid(), AFile.empty() ? 0 : st.st_ino)) return true;
    }
    if (AProcess.WaitFor(20ms)) return false;
  }
  return false;
}

// The places a copy of the tool sees as root's home folder and as /tmp.
class GuardPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces and other accounts need root";
    platform::Process probe({"unshare", "--mount", "--propagation", "private", "true"}, {});
    if (probe.Wait().ExitCode != 0) GTEST_SKIP() << "no mount namespaces here";
    fs::permissions(FHome.Path(), fs::perms::owner_all);
    fs::permissions(FTemp.Path(), fs::perms::all | fs::perms::sticky_bit);
  }

  // The tool, as root or as "nobody", with the environment changes given.
  std::unique_ptr<platform::Process> Start(bool AAsOther, std::map<std::string, std::optional<std::string>> AEnv = {},
                                           bool ACapture = false) {
    platform::ProcessOptions options;
    options.Environment = std::move(AEnv);
    options.Environment["QT_QPA_PLATFORM"] = "offscreen";
    options.CaptureStdOut = ACapture;
    options.MergeStdErr = ACapture;
    std::vector<std::string> tool{testsupport::BuiltProgram("ZOMA_Config").string()};
    if (AAsOther) tool = testsupport::AsAccount(testsupport::UnprivilegedAccount(), tool);
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                  "mount --bind \"$1\" /root && mount --bind \"$2\" /tmp && shift 2 && exec \"$@\"",
                                  "sh",      FHome.Path().string(), FTemp.Path().string()};
    argv.insert(argv.end(), tool.begin(), tool.end());
    return std::make_unique<platform::Process>(argv, options);
  }

  // The place of "nobody", who has no home folder, in /tmp.
  static std::string OtherPlace() {
    return "KORVAT_ZOMA_CONFIG-" + std::to_string(testsupport::UnprivilegedAccount().Uid);
  }
  fs::path RootLock() const { return FHome.Path() / ".KORVAT_ZOMA_CONFIG" / "KORVAT_ZOMA_CONFIG"; }

  testsupport::TempDir FHome;  // root's home folder
  testsupport::TempDir FTemp;  // /tmp
};

TEST_F(GuardPlaces, ASecondStartEndsAtOnceWhateverItsEnvironment) {
  // Folders of root's own, private, as the copies see them.
  for (const char* own : {"own0", "own1"}) {
    fs::create_directory(FTemp.Path() / own);
    fs::permissions(FTemp.Path() / own, fs::perms::owner_all);
  }
  const auto environment = [&](int AIndex) {
    const std::string own = "/tmp/own" + std::to_string(AIndex);
    return std::map<std::string, std::optional<std::string>>{
        {"XDG_RUNTIME_DIR", own}, {"TMPDIR", own}, {"HOME", own}};
  };
  auto first = Start(false, environment(0));
  ASSERT_TRUE(WaitForLock(*first));
  for (auto env : {environment(1), std::map<std::string, std::optional<std::string>>{
                                       {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}}}) {
    auto second = Start(false, env);
    const auto secondExit = second->WaitFor(5s);
    ASSERT_TRUE(secondExit.has_value());
    EXPECT_EQ(secondExit->ExitCode, 0);
  }
  // In root's home folder, as the account database names it.
  EXPECT_TRUE(WaitForLock(*first, RootLock()));

  first->Signal(SIGKILL);
  first->Wait();
  auto third = Start(false, environment(1));
  EXPECT_TRUE(WaitForLock(*third, RootLock()));
  EXPECT_FALSE(third->WaitFor(200ms).has_value());
}

// "nobody" makes and locks what used to be root's place in /tmp before root
// starts: root's guard stays on.
TEST_F(GuardPlaces, APlaceAnotherAccountMadeFirstDoesNotSwitchTheGuardOff) {
  const testsupport::TestAccount other = testsupport::UnprivilegedAccount();
  const fs::path planted = FTemp.Path() / "KORVAT_ZOMA_CONFIG-0";
  fs::create_directory(planted);
  const int lock = ::open((planted / "KORVAT_ZOMA_CONFIG").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  for (const fs::path& entry : {planted, planted / "KORVAT_ZOMA_CONFIG"}) {
    ASSERT_EQ(::chown(entry.c_str(), other.Uid, other.Gid), 0);
  }
  const std::map<std::string, std::optional<std::string>> noRuntime{{"XDG_RUNTIME_DIR", std::nullopt}};
  auto mine = Start(false, noRuntime);
  EXPECT_TRUE(WaitForLock(*mine, RootLock()));
  auto second = Start(false, noRuntime);
  const auto exit = second->WaitFor(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0);
  EXPECT_FALSE(mine->WaitFor(0ms).has_value());
  ::close(lock);
}

TEST_F(GuardPlaces, AnotherAccountsLockNeverEndsTheTool) {
  // "nobody" has no home folder: its lock lies in /tmp.
  auto other = Start(true);
  ASSERT_TRUE(WaitForLock(*other, FTemp.Path() / OtherPlace() / "KORVAT_ZOMA_CONFIG"));
  auto mine = Start(false);
  ASSERT_TRUE(WaitForLock(*mine, RootLock()));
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

// Root made and locked what would be the other account's place: that
// account runs unguarded and says so.
TEST_F(GuardPlaces, AFolderOfAnotherAccountInItsPlaceIsNotUsedAndSaidSo) {
  const fs::path planted = FTemp.Path() / OtherPlace();
  fs::create_directory(planted);
  const int lock = ::open((planted / "KORVAT_ZOMA_CONFIG").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto other = Start(true, {}, true);
  std::string line;
  ASSERT_TRUE(other->ReadStdOutLine(line, 20s));
  while (line.find("ZOMA_Config") == std::string::npos && other->ReadStdOutLine(line, 20s)) {
  }
  EXPECT_EQ(line,
            "ZOMA_Config: no folder that only this account can change for the single-instance lock (/tmp/" +
                OtherPlace() + " is not this account's); starting without it");
  EXPECT_FALSE(other->WaitFor(300ms).has_value());
  ::close(lock);
}

TEST(JustOneTest, OnlyAPlaceOfThisAccountAloneIsUsed) {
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

  // Folders another account may change (a sticky one too: anyone may put
  // the lock file there first), a link, or nothing at all are passed over
  // for the next one.
  const fs::path open = temp.Path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_all);
  const fs::path sticky = temp.Path() / "sticky";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(mine, temp.Path() / "link");
  const TJustOne next({{open, false},
                       {sticky, false},
                       {temp.Path() / "link", false},
                       {"", false},
                       {"relative", false},
                       {mine, false}});
  EXPECT_EQ(next.LockFile(), mine / "KORVAT_ZOMA_CONFIG");
  EXPECT_EQ(next.Warning(), "");

  // None usable: no guard, said so.
  const TJustOne none({{temp.Path() / "link", false}});
  EXPECT_FALSE(none.AnotherCopyRuns());
  EXPECT_EQ(none.LockFile(), "");
  EXPECT_EQ(none.Warning(), "ZOMA_Config: no folder that only this account can change for the single-instance lock (" +
                                (temp.Path() / "link").string() + " is not this account's); starting without it");
  EXPECT_TRUE(TJustOne({{open, false}}).Warning().starts_with(
      "ZOMA_Config: no folder that only this account can change for the single-instance lock (" + open.string() +
      " is not this account's ("));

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
