// "/INSTALL" and "/UNINSTALL" of the test module's service program against a
// temporary unit folder (ZOMA_UNIT_DIR) with a stand-in systemctl first on
// PATH that records its arguments: the unit text byte for byte, and refused
// installations that leave no unit behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace moduletest;
using Args = std::vector<std::string>;

class ModuleInstallTest : public ::testing::Test {
 protected:
  ModuleInstallTest() {
    fs::create_directories(Units());
    const fs::path script = FTemp.Write(
        "bin/systemctl", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + CallsFile().string() +
                             "'; done\necho -- >> '" + CallsFile().string() +
                             "'\nexit ${ZOMA_TEST_SYSTEMCTL_EXIT:-0}\n");
    fs::permissions(script, fs::perms::owner_all);
    // A folder name with a blank: the unit must quote the program path.
    FProgram = FTree.AddProgram("ZOMA_TestModule", "Test Module");
  }

  fs::path Units() const { return FTemp.Path() / "units"; }
  fs::path CallsFile() const { return FTemp.Path() / "systemctl.log"; }
  std::string Calls() const { return platform::ReadFileBytes(CallsFile()).value_or(""); }

  platform::ProcessResult Run(const Args& AArgs, int ASystemctlExit = 0) const {
    Args argv = {FProgram.string()};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    options.Environment["ZOMA_UNIT_DIR"] = Units().string();
    options.Environment["PATH"] = (FTemp.Path() / "bin").string() + ":" + std::getenv("PATH");
    options.Environment["ZOMA_TEST_SYSTEMCTL_EXIT"] = std::to_string(ASystemctlExit);
    return platform::RunProcess(argv, options);
  }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  fs::path FProgram;
};

TEST_F(ModuleInstallTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  const auto installed =
      Run({"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "ZOMA Test 100% A"});
  EXPECT_EQ(installed.Exit.ExitCode, 0) << installed.Output;
  EXPECT_EQ(installed.Output, "Service ZOMA_TestModuleSvc_A installed.\n");
  const fs::path unit = Units() / "ZOMA_TestModuleSvc_A.service";
  const std::string program = fs::canonical(FProgram).string();
  EXPECT_EQ(platform::ReadFileBytes(unit).value_or(""),
            "[Unit]\n"
            "Description=ZOMA Test 100%% A\n"
            "X-ZOMA-Description=Exercise the module runtime\n"
            "\n"
            "[Service]\n"
            "Type=exec\n"
            "ExecStart=\"" + program + "\" /name ZOMA_TestModuleSvc_A\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=30\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(Calls(), "--root=" + Units().string() + "\nenable\nZOMA_TestModuleSvc_A.service\n--\n");
  // Installing opens no log.
  EXPECT_FALSE(fs::exists(FTree.KindDir("Test Module") / "Instances"));

  const auto removed = Run({"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"});
  EXPECT_EQ(removed.Exit.ExitCode, 0) << removed.Output;
  EXPECT_EQ(removed.Output, "Service ZOMA_TestModuleSvc_A uninstalled.\n");
  EXPECT_FALSE(fs::exists(unit));
}

// Every refused installation or removal: exit code 1, the message as one
// line, no unit left in the folder.
TEST_F(ModuleInstallTest, RefusedInstallationsLeaveNoUnit) {
  const std::string badName =
      "Please specify the service name as ZOMA_TestModuleSvc_ followed by letters and digits with /name switch";
  struct Case {
    Args Arguments;
    int SystemctlExit;
    std::string Output;  // the whole output, or its start when ending in "..."
  };
  const Case cases[] = {
      {{"/INSTALL", "/display", "D"}, 0,
       "Service installation failed: Please specify the service name with /name switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A"}, 0,
       "Service installation failed: Please specify the service displayname with /display switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A_B", "/display", "D"}, 0,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_InputOpcSvc_A", "/display", "D"}, 0,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D\\"}, 0, "Service installation failed: ..."},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D"}, 1, "Service installation failed: ..."},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A b"}, 0, "Service removal failed: " + badName + "\n"},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"}, 0, "Service removal failed: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    const auto result = Run(c.Arguments, c.SystemctlExit);
    EXPECT_EQ(result.Exit.ExitCode, 1);
    const std::string& expected = c.Output;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(result.Output.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << result.Output;
      EXPECT_EQ(std::count(result.Output.begin(), result.Output.end(), '\n'), 1) << result.Output;
    } else {
      EXPECT_EQ(result.Output, expected);
    }
    EXPECT_TRUE(fs::is_empty(Units()));
  }
}

}  // namespace
