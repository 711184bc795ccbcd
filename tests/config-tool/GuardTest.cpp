// The single-instance guard with the real program: a second start ends at
// once with exit code 0; after the first is killed with SIGKILL, the kernel
// has dropped its lock and a third start runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config-tool/core/UnitJustOne.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// True when /proc/locks shows a lock of `APid` on the file with inode `AInode`.
bool HoldsLock(pid_t APid, ino_t AInode) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && pid == std::to_string(APid) &&
        file.substr(file.rfind(':') + 1) == std::to_string(AInode)) {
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

TEST(JustOneTest, LockFileFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(configtool::JustOneLockFile(), std::filesystem::path("/run/user/1000/KORVAT_ZOMA_CONFIG"));
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(configtool::JustOneLockFile(), std::filesystem::path("/tmp/KORVAT_ZOMA_CONFIG"));
  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");

  // In process: a second guard on the same file sees the first; a symbolic
  // link planted in its place guards nothing and is not followed.
  testsupport::TempDir temp;
  {
    const configtool::TJustOne one(temp.Path() / "lock");
    EXPECT_FALSE(one.AnotherCopyRuns());
    const configtool::TJustOne two(temp.Path() / "lock");
    EXPECT_TRUE(two.AnotherCopyRuns());
  }
  const configtool::TJustOne again(temp.Path() / "lock");
  EXPECT_FALSE(again.AnotherCopyRuns());
  std::filesystem::create_symlink(temp.Path() / "victim", temp.Path() / "link");
  const configtool::TJustOne linked(temp.Path() / "link");
  EXPECT_FALSE(linked.AnotherCopyRuns());
  EXPECT_FALSE(std::filesystem::exists(temp.Path() / "victim"));
}

}  // namespace
