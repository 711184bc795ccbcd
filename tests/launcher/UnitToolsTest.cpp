// Running an allowed command in process: a waited-for program that outlives
// its time limit is ended together with what it started.
#include "launcher/UnitTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A root script that starts a program of its own (systemctl, in the real
// one) and waits for it: at the time limit both end, not the shell alone.
TEST(UnitToolsTest, AProgramPastItsTimeLimitEndsWithWhatItStarted) {
  testsupport::TempDir dir;
  const fs::path pidFile = dir.Path() / "pid";
  const fs::path script = dir.Write(
      "_Start.sh", "sleep 60 &\necho $! > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() + ".tmp' '" +
                       pidFile.string() + "'\nwait\n");
  TLaunchPlan plan;
  plan.Action = TLaunchAction::ControlAll;
  plan.Program = "/bin/sh";
  plan.Arguments = {script.string()};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ExecuteAndWait(plan, 500ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const std::string pid = platform::ReadFileBytes(pidFile).value_or("");
  ASSERT_FALSE(pid.empty()) << "the script did not start its program";
  const std::string sleeper = pid.substr(0, pid.find('\n'));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!testsupport::ProcessEnded(sleeper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(testsupport::ProcessEnded(sleeper)) << "the script's program runs on";
}

}  // namespace
