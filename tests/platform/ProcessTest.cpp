// Child processes: exit codes and signals, arguments passed verbatim (no
// shell in between), captured output, environment and working folder,
// time-limited waits and start failures. The children are /bin/sh and
// printf, run as real processes.
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::Process;
using platform::ProcessOptions;
using platform::RunProcess;

ProcessOptions Captured(bool mergeStdErr = false) {
  ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = mergeStdErr;
  return options;
}

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* Script;
    int ExitCode;
    int Signal;
  };
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    const platform::ProcessExit exit = RunProcess({"/bin/sh", "-c", c.Script}).Exit;
    EXPECT_EQ(exit.ExitCode, c.ExitCode);
    EXPECT_EQ(exit.Signal, c.Signal);
    EXPECT_EQ(exit.Exited(), c.Signal == 0);
  }
}

TEST(ProcessTest, PassesArgumentsVerbatim) {
  const std::vector<std::string> args = {
      "a b", "\"quoted\"", "'single'", "$HOME", "*", "", "back\\slash", "x; echo injected && true", "`id`"};
  std::vector<std::string> argv = {"printf", "%s\\n"};  // printf found on PATH
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::ProcessResult result = RunProcess(argv, Captured());
  ASSERT_EQ(result.Exit.ExitCode, 0);
  std::string expected;
  for (const std::string& arg : args) expected += arg + "\n";
  EXPECT_EQ(result.Output, expected);
}

TEST(ProcessTest, StartFailuresRaiseWithProgramAndReason) {
  testsupport::TempDir dir;
  const std::string notExecutable = dir.Write("data.txt", "text").string();  // no execute bit, even for root
  struct Case {
    std::vector<std::string> Argv;
    std::string Message;
  };
  const Case cases[] = {
      {{"zoma-no-such-program", "x"}, "Cannot start \"zoma-no-such-program\": No such file or directory"},
      {{"/nonexistent/dir/prog"}, "Cannot start \"/nonexistent/dir/prog\": No such file or directory"},
      {{notExecutable}, "Cannot start \"" + notExecutable + "\": Permission denied"},
      {{}, "Cannot start a program: no program name given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      Process process(c.Argv);
      ADD_FAILURE() << "started";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

TEST(ProcessTest, AppliesEnvironmentChangesAndWorkingFolder) {
  testsupport::TempDir dir;
  ProcessOptions options = Captured();
  options.Environment["ZOMA_PROCESS_TEST"] = "a b$c";
  options.Environment["HOME"] = std::nullopt;
  options.WorkingDir = dir.Path();
  const platform::ProcessResult result = RunProcess(
      {"/bin/sh", "-c", "printf '%s|%s|%s' \"$ZOMA_PROCESS_TEST\" \"${HOME-unset}\" \"$(pwd -P)\""}, options);
  EXPECT_EQ(result.Output, "a b$c|unset|" + std::filesystem::canonical(dir.Path()).string());
}

TEST(ProcessTest, AClearedEnvironmentHoldsOnlyWhatIsGiven) {
  ProcessOptions options = Captured();
  options.ClearEnvironment = true;
  options.Environment["ZOMA_PROCESS_TEST"] = "given";
  const platform::ProcessResult result = RunProcess({"/usr/bin/env"}, options);
  EXPECT_EQ(result.Output, "ZOMA_PROCESS_TEST=given\n");
}

// Output in a memory file: both streams in the order written, also what a
// program the child left running writes after the child ended, read from
// the end when there is more; output to /dev/null keeps nothing of ours.
TEST(ProcessTest, OutputToAMemoryFileOrToNowhere) {
  testsupport::TempDir dir;
  ProcessOptions options;
  options.OutputToMemoryFile = true;
  Process process({"/bin/sh", "-c", "echo out; echo err >&2; (sleep 0.3; echo late) &"}, options);
  EXPECT_EQ(process.Wait().Text(), "exit code 0");
  for (int i = 0; i < 500 && process.OutputText(100) != "out\nerr\nlate\n"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(process.OutputText(100), "out\nerr\nlate\n");
  EXPECT_EQ(process.OutputText(5), "late\n");

  options = {};
  options.OutputToNull = true;
  const std::filesystem::path marker = dir.Path() / "marker";
  EXPECT_EQ(RunProcess({"/bin/sh", "-c", "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > '" + marker.string() + "'"}, options)
                .Exit.Text(),
            "exit code 0");
  EXPECT_EQ(dir.Read("marker"), "/dev/null\n/dev/null\n");
}

TEST(ProcessTest, ReadsWholeLinesAndTheRest) {
  Process process({"/bin/sh", "-c", "printf 'one\\r\\n'; echo two >&2; printf 'three'"}, Captured(true));
  std::string line;
  ASSERT_TRUE(process.ReadStdOutLine(line, 10s));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(process.ReadStdOutLine(line, 10s));
  EXPECT_EQ(line, "two");
  // "three" has no line end: no line, but it is not lost.
  EXPECT_FALSE(process.ReadStdOutLine(line, 10s));
  EXPECT_TRUE(process.StdOutEnded());
  EXPECT_EQ(process.ReadStdOutToEnd(), "three");
  EXPECT_EQ(process.Wait().ExitCode, 0);
}

TEST(ProcessTest, ReadLineTimesOutWhileTheChildIsQuiet) {
  // The child stays quiet after its first line until it is killed.
  Process process({"/bin/sh", "-c", "printf 'ready\\n'; exec sleep 60"}, Captured());
  std::string line;
  ASSERT_TRUE(process.ReadStdOutLine(line, 10s));
  EXPECT_EQ(line, "ready");
  EXPECT_FALSE(process.ReadStdOutLine(line, 20ms));
  EXPECT_FALSE(process.StdOutEnded());
}

TEST(ProcessTest, ChildOfAProcessThatBlocksStopSignalsCanBeStopped) {
  // Services block their stop signals in every thread; their children must
  // not inherit that, or a SIGTERM to a child would be ignored.
  sigset_t old;
  pthread_sigmask(SIG_SETMASK, nullptr, &old);
  platform::BlockStopSignals();
  {
    Process process({"sleep", "60"});
    EXPECT_FALSE(process.WaitFor(20ms).has_value());
    process.Signal(SIGTERM);
    const auto exit = process.WaitFor(30s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Signal, SIGTERM);
    // Repeated waits give the same result; a signal after the end is a no-op.
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait().Signal, SIGTERM);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ProcessTest, DescriptorsOfTheParentAreNotInherited) {
  // Opened without close-on-exec, as a listening socket of a careless
  // library might be.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  const std::string script = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]";
  EXPECT_EQ(RunProcess({"/bin/sh", "-c", script}).Exit.ExitCode, 1);
  ::close(fd);
}

TEST(ProcessTest, DestructorKillsAndReapsARunningChild) {
  pid_t pid;
  {
    Process process({"sleep", "60"});
    pid = process.Pid();
  }
  // Reaped: the pid no longer names a child of ours.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A signal to the child's own process group reaches what the child started
// as well, unlike one to the child alone.
TEST(ProcessTest, AGroupSignalReachesWhatTheChildStarted) {
  testsupport::TempDir dir;
  const std::string pids = (dir.Path() / "pids").string();
  ProcessOptions options;
  options.NewProcessGroup = true;
  Process process({"/bin/sh", "-c",
                   "sleep 60 & echo \"$$ $! $(cut -d' ' -f5 /proc/$$/stat)\" > '" + pids + ".tmp'; mv '" + pids +
                       ".tmp' '" + pids + "'; wait"},
                  options);
  for (int i = 0; i < 500 && !std::filesystem::exists(pids); ++i) std::this_thread::sleep_for(10ms);
  // Field 5 of /proc/<pid>/stat is the process group: the child's own pid.
  const std::string text = dir.Read("pids");
  const std::string shell = text.substr(0, text.find(' '));
  EXPECT_EQ(text.substr(text.rfind(' ') + 1), shell + "\n");
  const std::string sleeper = text.substr(shell.size() + 1, text.rfind(' ') - shell.size() - 1);
  EXPECT_EQ(shell, std::to_string(process.Pid()));

  process.SignalGroup(SIGKILL);
  EXPECT_EQ(process.Wait().Signal, SIGKILL);
  for (int i = 0; i < 500 && !testsupport::ProcessEnded(sleeper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testsupport::ProcessEnded(sleeper)) << "what the child started runs on";
}

TEST(ProcessTest, ReleasedChildRunsOnInItsOwnSessionWithoutInput) {
  testsupport::TempDir dir;
  const std::filesystem::path marker = dir.Path() / "marker";
  ProcessOptions options;
  options.NewSession = true;
  options.StdInFromNull = true;
  pid_t pid;
  {
    // Field 6 of /proc/<pid>/stat is the session id: its own pid when it
    // leads a session.
    Process process({"/bin/sh", "-c",
                     "sleep 0.2; { readlink /proc/$$/fd/0; echo $$; cut -d' ' -f6 /proc/$$/stat; } > '" +
                         marker.string() + "'"},
                    options);
    pid = process.Pid();
    process.Release();
  }
  // Not killed with its object: it still writes its marker. Reaping it here
  // shows that nobody reaped it before.
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Read("marker"),
            "/dev/null\n" + std::to_string(pid) + "\n" + std::to_string(pid) + "\n");
}

}  // namespace
