// Install and removal end to end: the install dialog, the real launcher and
// a real module program copied into a temporary installation tree, the unit
// written under a test systemd root (ZOMA_SYSTEMD_ROOT) and enabled and
// disabled by the real systemctl. Only the state queries ask a stand-in
// systemctl, since "show" needs a running systemd, which these machines do
// not have. The tool runs the launcher directly, as it does when it runs as
// root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/core/InstanceList.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

class InstallEndToEndTest : public ::testing::Test {
 protected:
  InstallEndToEndTest()
      : FPaths(FTree.Root() / "Config"),
        FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", testsupport::UnitDir(SystemdRoot())).string()),
        FLauncher(FPaths, true),
        FContext{FPaths, FBackend, FLauncher, FMessages} {
    tooltest::QtApp<QApplication>();
    FTree.AddProgram("ZOMA_Launcher", "Launcher");
    FTree.AddProgram("ZOMA_InputModbusTcp", "InputModbusTcp");
    // The launcher and the module program inherit it.
    setenv("ZOMA_SYSTEMD_ROOT", SystemdRoot().c_str(), 1);
  }
  ~InstallEndToEndTest() override { unsetenv("ZOMA_SYSTEMD_ROOT"); }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the launcher runs its commands as root";
  }

  fs::path SystemdRoot() const { return FTemp.Path() / "systemd-root"; }
  fs::path Unit(const std::string& AName) const {
    return testsupport::UnitDir(SystemdRoot()) / ("ZOMA_InputModbusTcpSvc_" + AName + ".service");
  }
  fs::path Instance(const std::string& AName) const { return FTree.Root() / "InputModbusTcp/Instances" / AName; }
  void SetState(const std::string& AName, const char* AState) const {
    FTemp.Write("systemd-root/etc/systemd/system/ZOMA_InputModbusTcpSvc_" + AName + ".service.state", AState);
  }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  TToolPaths FPaths;
  TSystemctlBackend FBackend;
  TProcessLauncherRunner FLauncher;
  tooltest::TRecordingMessages FMessages;
  TToolContext FContext;
};

TEST_F(InstallEndToEndTest, InstallThroughTheDialogThenRemove) {
  TFrmInstallService dialog(FContext, nullptr);
  dialog.show();
  dialog.ComboType->setCurrentText("Input Modbus TCP");
  dialog.InpInstanceName->setText("Line4");
  dialog.TxtNotes->setPlainText("north hall\nfiller");
  dialog.BtnInstall->click();
  ASSERT_TRUE(FMessages.Messages.empty()) << FMessages.Messages.front();
  EXPECT_FALSE(dialog.Aborted);
  EXPECT_FALSE(dialog.isVisible());

  const std::string unit = platform::ReadFileBytes(Unit("Line4")).value_or("");
  EXPECT_NE(unit.find("Description=ZOMA Modbus TCP: Line4\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("/name ZOMA_InputModbusTcpSvc_Line4\n"), std::string::npos) << unit;
  EXPECT_EQ(testsupport::UnitFileState(SystemdRoot(), "ZOMA_InputModbusTcpSvc_Line4.service"), "enabled");
  EXPECT_EQ(platform::ReadFileBytes(Instance("Line4") / "Notes.TXT").value_or(""), "north hall\r\nfiller\r\n");
  EXPECT_FALSE(platform::IniFile(Instance("Line4") / "Config.INI").ReadString("Service", "Created", "").empty());
  const auto rows = ListInstances(FPaths);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Line4");
  EXPECT_EQ(rows[0].Kind->Kind, "Input Modbus TCP");

  // The same name again: the folder exists.
  dialog.show();
  dialog.ComboType->setCurrentText("Input Modbus TCP");
  dialog.InpInstanceName->setText("Line4");
  dialog.BtnInstall->click();
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Instance with that name already exists"});
  EXPECT_TRUE(dialog.isVisible());
  FMessages.Messages.clear();

  // Running: refused; stopped: removed, unit and folder.
  SetState("Line4", "active");
  EXPECT_FALSE(RemoveInstance(FContext, "Input Modbus TCP", "Line4"));
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"The service can only be removed in the stopped state."});
  EXPECT_TRUE(fs::exists(Unit("Line4")));
  SetState("Line4", "inactive");
  FMessages.Messages.clear();
  EXPECT_TRUE(RemoveInstance(FContext, "Input Modbus TCP", "Line4"));
  EXPECT_TRUE(FMessages.Messages.empty()) << FMessages.Messages.front();
  EXPECT_FALSE(fs::exists(Unit("Line4")));
  EXPECT_NE(testsupport::UnitFileState(SystemdRoot(), "ZOMA_InputModbusTcpSvc_Line4.service"), "enabled");
  EXPECT_FALSE(fs::exists(Instance("Line4")));
}

TEST_F(InstallEndToEndTest, ServiceNotCreated) {
  // Without its module program the launcher runs nothing, and the check
  // afterwards finds no service.
  fs::remove(FTree.Root() / "InputModbusTcp/ZOMA_InputModbusTcp");
  EXPECT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line5", "x"), TInstallOutcome::Failed);
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Could not install service instance"});
  EXPECT_FALSE(fs::exists(Instance("Line5")));
  EXPECT_FALSE(fs::exists(Unit("Line5")));
}

}  // namespace
