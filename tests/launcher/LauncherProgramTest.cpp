// ZOMA_Launcher as a child process, copied into a temporary installation
// tree of root's (a symbolic link would lead it to the build folder):
// waiting and not waiting, a kind's unit installed and removed through it,
// and the refusals and exit codes. Stand-in programs are shell scripts that
// record their working folder and arguments in a marker file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherProgramTest : public ::testing::Test {
 protected:
  LauncherProgramTest() : FLauncher(FTree.AddProgram("ZOMA_Launcher", "Launcher")) {}

  fs::path Root() const { return FTree.Root(); }
  fs::path Marker() const { return Root() / "InputMySql" / "Marker"; }

  // A stand-in for the Input MySQL service program that would write
  // "Marker" if it ever ran.
  void WriteKindProgram() const {
    const fs::path program = FTree.Root() / "InputMySql" / "ZOMA_InputMySql";
    platform::WriteFileAtomic(program, "#!/bin/sh\ntouch Marker\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  // A stand-in "_Stop.sh": runs `ABefore`, then writes its working folder and
  // arguments, one per line, to "Marker" in the kind folder Input MySQL, and
  // exits with 7.
  void WriteStopScript(const std::string& ABefore) const {
    const std::string marker = "\"" + Marker().string() + "\"";
    platform::WriteFileAtomic(Root() / "_Stop.sh", ABefore +
                                                       "\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                                                       marker + ".tmp\nmv " + marker + ".tmp " + marker + "\nexit 7\n");
  }

  // Runs the launcher with its one argument from the file system's root, so
  // that nothing resolves against the caller's folder.
  platform::ProcessResult Launch(const std::string& AArgument, bool ACapture = true,
                                 const std::string& ASystemdRoot = "") const {
    platform::ProcessOptions options;
    options.CaptureStdOut = ACapture;
    options.MergeStdErr = ACapture;
    options.WorkingDir = "/";
    if (!ASystemdRoot.empty()) options.Environment["ZOMA_SYSTEMD_ROOT"] = ASystemdRoot;
    return platform::RunProcess({FLauncher.string(), AArgument}, options);
  }

  testsupport::InstallTree FTree;
  fs::path FLauncher;
};

const std::string StopScript = "\"..\" /bin/sh ../_Stop.sh";

TEST_F(LauncherProgramTest, WithTheWaitFlagItReturnsAfterItsChildWithItsExitCode) {
  WriteStopScript("sleep 1");
  const auto start = std::chrono::steady_clock::now();
  const platform::ProcessResult result = Launch("1 " + StopScript);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.Exit.Text(), "exit code 7") << result.Output;
  EXPECT_GE(elapsed, 1s);
  EXPECT_EQ(platform::ReadFileBytes(Marker()).value_or("no marker"), "/\n");
}

// Without the wait flag (the administrator's manager) the launcher returns
// at once and its program runs on with nothing of the launcher's: in "/",
// with standard input, output and error on /dev/null, so that no pipe or
// file is left that nobody reads.
TEST_F(LauncherProgramTest, WithoutTheWaitFlagItReturnsAtOnceAndTheChildRunsOn) {
  const fs::path manager = Root() / "Manager";
  platform::WriteFileAtomic(manager, "#!/bin/sh\ni=0; while [ ! -e \"" + (Root() / "Go").string() +
                                         "\" ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n"
                                         "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                         "printf '%s\\n%s\\n' \"$fds\" \"$(pwd)\" > \"" +
                                         Marker().string() + ".tmp\"\nmv \"" + Marker().string() + ".tmp\" \"" +
                                         Marker().string() + "\"\n");
  fs::permissions(manager, fs::perms(0755));
  platform::WriteFileAtomic(Root() / "Launcher" / "AdminManager.TXT", manager.string() + "\n");
  const platform::ProcessResult result = Launch("0 \"..\" " + manager.string());
  EXPECT_EQ(result.Exit.Text(), "exit code 0") << result.Output;
  EXPECT_EQ(result.Output, "");
  EXPECT_FALSE(fs::exists(Marker()));
  platform::WriteFileAtomic(Root() / "Go", "");
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(Marker()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform::ReadFileBytes(Marker()).value_or("no marker"), "/dev/null\n/dev/null\n/dev/null\n/\n");
}

// The tool's install and removal of a Modbus TCP instance in root's tree: the
// launcher writes the unit (the kind's description, root's account) and
// removes it, with the real systemctl in a test systemd root.
TEST_F(LauncherProgramTest, InstallsAndRemovesAKindsUnit) {
  const fs::path program = FTree.AddProgram("ZOMA_InputModbusTcp", "InputModbusTcp");
  testsupport::TempDir systemd;
  const fs::path unit = testsupport::UnitDir(systemd.Path()) / "ZOMA_InputModbusTcpSvc_Line1.service";

  platform::ProcessResult result =
      Launch("1 \"../InputModbusTcp\" \"../InputModbusTcp/ZOMA_InputModbusTcp\" /INSTALL /name "
             "\"ZOMA_InputModbusTcpSvc_Line1\" /display \"ZOMA Modbus TCP: Line1\"",
             true, systemd.Path().string());
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_EQ(result.Output, "Service ZOMA_InputModbusTcpSvc_Line1 installed.\n");
  const std::string text = platform::ReadFileBytes(unit).value_or("");
  EXPECT_NE(text.find("Description=ZOMA Modbus TCP: Line1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-ZOMA-Description=Fetch data from Modbus TCP source\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"" + fs::canonical(program).string() +
                      "\" /name ZOMA_InputModbusTcpSvc_Line1\nUser=root\nGroup=root\n"),
            std::string::npos)
      << text;
  // A failed service comes back by itself, a crash loop stops.
  EXPECT_EQ(testsupport::RestartPolicyFault(text), "");
  EXPECT_EQ(testsupport::UnitFileState(systemd.Path(), unit.filename().string()), "enabled");

  result = Launch("1 \"../InputModbusTcp\" \"../InputModbusTcp/ZOMA_InputModbusTcp\" /UNINSTALL /name "
                  "\"ZOMA_InputModbusTcpSvc_Line1\"",
                  true, systemd.Path().string());
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_EQ(result.Output, "Service ZOMA_InputModbusTcpSvc_Line1 uninstalled.\n");
  EXPECT_FALSE(fs::exists(unit));
}

TEST_F(LauncherProgramTest, RefusedCommandsRunNothing) {
  WriteKindProgram();
  const std::string folders = "1 \"../InputMySql\" \"../InputMySql/ZOMA_InputMySql\" ";
  const std::vector<std::string> refused = {
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_a;rm\" /display \"ZOMA Input MySQL: a;rm\"",
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_$(id)\" /display \"ZOMA Input MySQL: $(id)\"",
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_A\"B\" /display \"ZOMA Input MySQL: A\"B\"",
      "1 \"../Input\"MySql\" \"../InputMySql/ZOMA_InputMySql\" /UNINSTALL /name ZOMA_InputMySqlSvc_A",
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_A\nB\" /display \"ZOMA Input MySQL: A\nB\"",
      "1 \"../InputMySql\" \"../InputMySql/../InputMySql/ZOMA_InputMySql\" /UNINSTALL /name ZOMA_InputMySqlSvc_A",
      "1 \"../InputMySql\" ../../bin/touch Marker",
      "1 \"../InputMySql\" /usr/bin/touch Marker",
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_A\"",
      folders + "/UNINSTALL /name \"ZOMA_InputMySqlSvc_A\" /display \"ZOMA Input MySQL: A\"",
      folders + "/INSTALL /name \"ZOMA_InputMySqlSvc_A B\" /display \"ZOMA Input MySQL: A B\"",
  };
  for (const std::string& argument : refused) {
    SCOPED_TRACE(argument);
    const platform::ProcessResult result = Launch(argument);
    EXPECT_EQ(result.Exit.Text(), "exit code 3");
    EXPECT_EQ(result.Output.rfind("ZOMA_Launcher: Command refused: ", 0), 0u) << result.Output;
    EXPECT_FALSE(fs::exists(Marker()));
  }
}

TEST_F(LauncherProgramTest, ExitCodesForLinesThatCannotBeParsedOrStarted) {
  struct Case {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Output;
  };
  const std::string invalid = "ZOMA_Launcher: Invalid command line: ";
  const std::string cannotStart = "ZOMA_Launcher: Cannot start the program: ";
  const fs::path root = fs::canonical(Root());
  const Case cases[] = {
      {{}, 2, invalid + "the working folder must follow in double quotes\n"},
      {{"1\"../InputMySql\" \"../InputMySql/ZOMA_InputMySql\" /UNINSTALL /name ZOMA_InputMySqlSvc_A"}, 2,
       invalid + "the working folder must follow in double quotes\n"},
      {{"1 \"../InputMySql ../InputMySql/ZOMA_InputMySql /UNINSTALL /name ZOMA_InputMySqlSvc_A"}, 2,
       invalid + "the working folder has no closing double quote\n"},
      // The tool's text split over several arguments is joined with blanks.
      {{"1", "\"../InputOpc\"", "\"../InputOpc/ZOMA_InputOpc\"", "/UNINSTALL", "/name", "ZOMA_InputOpcSvc_A"}, 4,
       cannotStart + "there is no program \"" + (root / "InputOpc" / "ZOMA_InputOpc").string() +
           "\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Output);
    std::vector<std::string> argv = {FLauncher.string()};
    argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    const platform::ProcessResult result = platform::RunProcess(argv, options);
    EXPECT_EQ(result.Exit.Text(), "exit code " + std::to_string(c.ExitCode));
    EXPECT_EQ(result.Output, c.Output);
  }
}

// The root scripts run through the launcher with /bin/sh in "/", whatever
// folder the command names (one that does not exist, here), with the fixed
// PATH and nothing else of the caller's environment.
TEST_F(LauncherProgramTest, RunsTheRootScriptsInTheRootFolderWithAFixedEnvironment) {
  const fs::path marker = Root() / "Marker";
  platform::WriteFileAtomic(Root() / "_Stop.sh", "printf '%s|%s|%s|%s' \"$(pwd)\" \"$PATH\" \"$#\" \"${CALLER-unset}\" > \"" +
                                                     marker.string() + "\"\nexit 5\n");
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = true;
  options.WorkingDir = Root();
  options.Environment["CALLER"] = "set";
  const platform::ProcessResult result =
      platform::RunProcess({FLauncher.string(), "1 \"../Missing\" /bin/sh \"" + (Root() / "_Stop.sh").string() + "\""},
                           options);
  EXPECT_EQ(result.Exit.Text(), "exit code 5") << result.Output;
  EXPECT_EQ(platform::ReadFileBytes(marker).value_or("no marker"),
            "/|/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|0|unset");
}

}  // namespace
