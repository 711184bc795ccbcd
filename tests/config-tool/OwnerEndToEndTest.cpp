// The tool run unelevated by the account that owns the installation tree
// ("nobody" here), against instances whose services have run: the tool's
// install and removal logic runs in a child process that has dropped to
// that account; its launcher commands come back to this process (root),
// which runs the real launcher directly -- the stand-in for pkexec, which
// cannot run here -- from its system copy that only root can change (the
// administrator's one-time step, in a temporary folder of root's). Units are written under a test systemd root with the
// real systemctl; the state queries ask the stand-in systemctl of the other
// end-to-end tests, and a unit's service is run the way systemd would run
// it, as the unit's account.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config-tool/core/InstanceActions.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;
using namespace std::chrono_literals;

// One line to or from the other end of the socket.
void SendLine(int AFd, const std::string& ALine) {
  const std::string data = ALine + "\n";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(AFd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// False at the end of the stream or after `ATimeout` without data.
bool ReadLine(int AFd, std::string& ALine, std::chrono::milliseconds ATimeout) {
  ALine.clear();
  for (char c;;) {
    pollfd p{AFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(ATimeout.count())) <= 0) return false;
    if (::read(AFd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    ALine += c;
  }
}

// The tool's launcher runner when the tool is not root: each command goes
// to the root end of the socket, as pkexec would take it to an
// administrator, and its exit code comes back.
class TPkexecStandIn : public TLauncherRunner {
 public:
  explicit TPkexecStandIn(int AFd) : FFd(AFd) {}
  TLauncherOutcome Run(const TLauncherCommand& ACommand) override {
    SendLine(FFd, "RUN " + ACommand.Text);
    std::string reply;
    TLauncherOutcome outcome;
    if (!ReadLine(FFd, reply, 60s) || reply.empty()) {
      outcome.StartError = "no answer from the root end";
    } else {
      outcome.Exit.ExitCode = std::stoi(reply);
    }
    return outcome;
  }
  void Start(const TLauncherCommand& ACommand, TDone ADone) override { ADone(Run(ACommand)); }

 private:
  int FFd;
};

class OwnerEndToEndTest : public ::testing::Test {
 protected:
  OwnerEndToEndTest()
      : FPaths(FTree.Root() / "Config", testsupport::InstallSystemLauncher(FSystem, FTree.Root())) {
    FTree.AddProgram("ZOMA_Launcher", "Launcher");
    FTree.AddProgram("ZOMA_Scripts", "Scripts");
    FTree.AddProgram("ZOMA_ScriptsConsole", "Scripts");
    FSystemctl = tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", testsupport::UnitDir(SystemdRoot()));
    // The tool's account runs the stand-in systemctl.
    fs::permissions(FTemp.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(FSystemctl, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::others_read);
    FTemp.Write("systemd-root/etc/systemd/system/calls.log", "");
    fs::permissions(testsupport::UnitDir(SystemdRoot()) / "calls.log", fs::perms::all);
    // The launcher and the module programs inherit it.
    setenv("ZOMA_SYSTEMD_ROOT", SystemdRoot().c_str(), 1);
  }
  ~OwnerEndToEndTest() override { unsetenv("ZOMA_SYSTEMD_ROOT"); }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners and accounts needs root";
    FOwner = testsupport::UnprivilegedAccount();
    testsupport::GiveTree(FTree.Root(), FOwner);
  }

  fs::path SystemdRoot() const { return FTemp.Path() / "systemd-root"; }
  fs::path UnitFile(const std::string& AName) const {
    return testsupport::UnitDir(SystemdRoot()) / ("ZOMA_ScriptsSvc_" + AName + ".service");
  }
  fs::path Instance(const std::string& AName) const { return FTree.Root() / "Scripts/Instances" / AName; }

  // Runs `AStep` as the unelevated tool of the owner in a child process;
  // true when it returned true. The messages it showed go to AMessages.
  bool AsTool(const std::function<bool(TToolContext&)>& AStep, std::vector<std::string>& AMessages) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // No way back: the rest of the child is the owner's.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(FOwner.Gid, FOwner.Gid, FOwner.Gid) != 0 ||
          ::setresuid(FOwner.Uid, FOwner.Uid, FOwner.Uid) != 0) {
        ::_exit(90);
      }
      int argc = 1;
      char name[] = "ZOMA_Config";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      TSystemctlBackend backend(FSystemctl.string());
      TPkexecStandIn launcher(fds[1]);
      tooltest::TRecordingMessages messages;
      TToolContext context{FPaths, backend, launcher, messages};
      const bool done = AStep(context);
      for (const std::string& message : messages.Messages) SendLine(fds[1], "MSG " + message);
      // Without the exit handlers: the leak check would run as the owner.
      ::_exit(done ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return false;
    }
    const TProcessLauncherRunner asRoot(FPaths, true);
    for (std::string line; ReadLine(fds[0], line, 120s);) {
      if (line.starts_with("MSG ")) {
        AMessages.push_back(line.substr(4));
        continue;
      }
      if (!line.starts_with("RUN ")) continue;
      const TLauncherCommand command{line.substr(4)};
      platform::ProcessOptions options;
      options.WorkingDir = "/";
      options.CaptureStdOut = true;
      options.MergeStdErr = true;
      const platform::ProcessResult result =
          platform::RunProcess(asRoot.Argv(command, ChooseLauncher(FPaths).Program), options);
      SendLine(fds[0], std::to_string(result.Exit.ExitCode));
    }
    ::close(fds[0]);
    int status = 0;
    ::kill(pid, SIGKILL);  // only matters when the child hung
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  testsupport::TempDir FTemp;
  testsupport::TempDir FSystem;
  testsupport::InstallTree FTree;
  TToolPaths FPaths;
  fs::path FSystemctl;
  testsupport::TestAccount FOwner;
};

uint32_t OwnerOf(const fs::path& APath) {
  struct stat info {};
  return ::stat(APath.c_str(), &info) == 0 ? info.st_uid : 0xFFFFFFFFu;
}

// Install as the owner, the service run as its unit says (it creates the
// instance's log), the console program as the owner, then removal as the
// owner: folder and unit are gone.
TEST_F(OwnerEndToEndTest, TheOwnersToolRemovesAnInstanceWhoseServiceRan) {
  std::vector<std::string> messages;
  ASSERT_TRUE(AsTool([](TToolContext& AContext) {
                return InstallInstance(AContext, "Script", "Line7", "north hall") == TInstallOutcome::Installed;
              },
              messages))
      << testing::PrintToString(messages);
  EXPECT_TRUE(messages.empty()) << messages.front();
  const std::string unit = platform::ReadFileBytes(UnitFile("Line7")).value_or("");
  EXPECT_NE(unit.find("\nUser=" + FOwner.User + "\nGroup=" + FOwner.Group + "\n"), std::string::npos) << unit;
  EXPECT_EQ(testsupport::UnitFileState(SystemdRoot(), "ZOMA_ScriptsSvc_Line7.service"), "enabled");
  EXPECT_EQ(OwnerOf(Instance("Line7") / "Config.INI"), FOwner.Uid);

  {
    moduletest::Program service(testsupport::UnitCommand(unit));
    const fs::path log = Instance("Line7") / "Log" / "current.log";
    EXPECT_TRUE(moduletest::Eventually([&] {
      return moduletest::CountContaining(moduletest::LogLines(log), "TZOMA_ScriptsSvc.ServiceStart[Line7]") == 1;
    })) << testing::PrintToString(moduletest::LogLines(log));
    service.Process().Signal(SIGTERM);
    const auto exit = service.Process().WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Text(), "exit code 0");
    EXPECT_EQ(OwnerOf(log), FOwner.Uid);
  }
  {
    // The console program under the same account logs beside the programs.
    const fs::path console = FTree.KindDir("Scripts") / "ZOMA_ScriptsConsole";
    moduletest::Program program(testsupport::AsAccount(FOwner, {console.string(), "/name", "Line7"}));
    ASSERT_TRUE(program.WaitForLine("Sleep=500ms")) << testing::PrintToString(program.Lines());
    program.Process().Signal(SIGTERM);
    ASSERT_TRUE(program.Process().WaitFor(10s).has_value());
    const fs::path log = FTree.KindDir("Scripts") / "Log" / "current.log";
    EXPECT_EQ(moduletest::CountContaining(moduletest::LogLines(log), "Instance \"Line7\" started."), 1u);
    EXPECT_EQ(OwnerOf(log), FOwner.Uid);
  }

  messages.clear();
  ASSERT_TRUE(AsTool([](TToolContext& AContext) { return RemoveInstance(AContext, "Script", "Line7"); }, messages));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Instance("Line7"))));
  EXPECT_FALSE(fs::exists(UnitFile("Line7")));
  EXPECT_NE(testsupport::UnitFileState(SystemdRoot(), "ZOMA_ScriptsSvc_Line7.service"), "enabled");
}

}  // namespace
