// "/INSTALL" and "/UNINSTALL" of the test module's service program into a
// temporary systemd root (ZOMA_SYSTEMD_ROOT) with the real systemctl: the unit
// text byte for byte, its enabled state, and refused installations that leave
// no unit behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

using namespace moduletest;
using Args = std::vector<std::string>;

class ModuleInstallTest : public ::testing::Test {
 protected:
  ModuleInstallTest() {
    fs::create_directories(Units());
    // A folder name with a blank: the unit must quote the program path.
    FProgram = FTree.AddProgram("ZOMA_TestModule", "Test Module");
  }

  fs::path Root() const { return FTemp.Path(); }
  fs::path Units() const { return testsupport::UnitDir(Root()); }

  platform::ProcessResult Run(const Args& AArgs) const {
    Args argv = {FProgram.string()};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    options.Environment["ZOMA_SYSTEMD_ROOT"] = Root().string();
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
            // The tree is root's here.
            "User=root\n"
            "Group=root\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=30\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(testsupport::UnitFileState(Root(), "ZOMA_TestModuleSvc_A.service"), "enabled");
  // Installing opens no log.
  EXPECT_FALSE(fs::exists(FTree.KindDir("Test Module") / "Instances"));

  const auto removed = Run({"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"});
  EXPECT_EQ(removed.Exit.ExitCode, 0) << removed.Output;
  EXPECT_EQ(removed.Output, "Service ZOMA_TestModuleSvc_A uninstalled.\n");
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Units() / "multi-user.target.wants" / "ZOMA_TestModuleSvc_A.service")));
}

// Every refused installation or removal: exit code 1, the message as one
// line, no unit left in the folder. A wants folder that is a file makes the
// real systemctl fail to enable.
TEST_F(ModuleInstallTest, RefusedInstallationsLeaveNoUnit) {
  const std::string badName =
      "Please specify the service name as ZOMA_TestModuleSvc_ followed by letters and digits with /name switch";
  struct Case {
    Args Arguments;
    bool BlockEnable;
    std::string Output;  // the whole output, or its start when ending in "..."
  };
  const Case cases[] = {
      {{"/INSTALL", "/display", "D"}, false,
       "Service installation failed: Please specify the service name with /name switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A"}, false,
       "Service installation failed: Please specify the service displayname with /display switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A_B", "/display", "D"}, false,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_InputOpcSvc_A", "/display", "D"}, false,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D\\"}, false, "Service installation failed: ..."},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D"}, true, "Service installation failed: ..."},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A b"}, false, "Service removal failed: " + badName + "\n"},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"}, false, "Service removal failed: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    const fs::path wants = Units() / "multi-user.target.wants";
    if (c.BlockEnable) platform::WriteFileAtomic(wants, "");
    const auto result = Run(c.Arguments);
    if (c.BlockEnable) fs::remove(wants);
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
