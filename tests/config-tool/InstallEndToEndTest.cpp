// Install and removal end to end: the install dialog, the real launcher and
// a real module program copied into a temporary installation tree, the unit
// written under a test systemd root (ZOMA_SYSTEMD_ROOT) and enabled and
// disabled by the real systemctl; and installed instances run with what
// their frames saved. Only the state queries ask a stand-in
// systemctl, since "show" needs a running systemd, which these machines do
// not have. The tool runs the launcher directly, as it does when it runs as
// root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdlib>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/core/InstanceList.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrameInputModbusTcp.h"
#include "config-tool/ui/UnitFrameScripts.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "inputs/modbus-tcp/UnitThread.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/config-tool/LoaderProbe.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;
using namespace std::chrono_literals;

// State queries that fail: systemd too slow for the tool's 2-second limit,
// or not reachable.
struct FailingQuery {
  const char* Name;  // also the instance's
  const char* Show;  // what the stand-in does for "show"
  const char* Cause;
};
const FailingQuery FailingQueries[] = {
    {"Slow", "sleep 3", "systemctl show did not answer within 2 seconds"},
    {"NoBus", "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1",
     "Failed to connect to bus: No such file or directory"},
};

class InstallEndToEndTest : public ::testing::Test {
 protected:
  InstallEndToEndTest()
      : FPaths(tooltest::TreePaths(FTree.Root() / "Config")),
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
  // The stand-in systemctl does `AShow` for "show" and fails every other verb.
  void FailStateQueries(const char* AShow) const {
    const fs::path standIn =
        FTemp.Write("bin/systemctl", std::string("#!/bin/sh\n[ \"$1\" = show ] && { ") + AShow + "; }\nexit 1\n");
    fs::permissions(standIn, fs::perms::owner_all);
  }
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
  // afterwards finds no service; the message says why, in the launcher's words.
  fs::remove(FTree.Root() / "InputModbusTcp/ZOMA_InputModbusTcp");
  EXPECT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line5", "x"), TInstallOutcome::Failed);
  ASSERT_EQ(FMessages.Messages.size(), 1u);
  EXPECT_TRUE(FMessages.Messages[0].starts_with(
      "Could not install service instance\n\nThe launcher could not start the program (exit code 4).\n"
      "ZOMA_Launcher: "))
      << FMessages.Messages[0];
  EXPECT_FALSE(fs::exists(Instance("Line5")));
  EXPECT_FALSE(fs::exists(Unit("Line5")));
}

// The launcher refuses the unit itself (two accounts can change the program
// and the instance folder): the message gives its reason, not only its code.
TEST_F(InstallEndToEndTest, AnInstallationTheLauncherFailsSaysWhy) {
  const fs::path program = FTree.Root() / "InputModbusTcp/ZOMA_InputModbusTcp";
  ASSERT_EQ(::chown(program.c_str(), 1, 1), 0);  // daemon
  ASSERT_EQ(::chown((FTree.Root() / "InputModbusTcp/Instances").c_str(), 65534, 65534), 0);  // nobody
  EXPECT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line6", "x"), TInstallOutcome::Failed);
  ASSERT_EQ(FMessages.Messages.size(), 1u);
  const std::string& message = FMessages.Messages[0];
  // No program ran: the launcher's own step and its cause, nothing else.
  EXPECT_TRUE(message.starts_with("Could not install service instance\n\nService installation failed: the program "
                                  "and its files can be changed by the account daemon"))
      << message;
  EXPECT_NE(message.find("the account nobody"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(Unit("Line6")));
}

// The launcher installed the unit, but the service's state cannot be read
// afterwards (systemd too slow for the tool's 2-second limit, or not
// reachable): no enabled unit is left without its instance folder, which
// the list shows, and the message names the cause.
TEST_F(InstallEndToEndTest, AStateQueryThatFailsAfterTheInstallationLeavesNoUnitWithoutItsFolder) {
  for (const FailingQuery& c : FailingQueries) {
    SCOPED_TRACE(c.Name);
    FailStateQueries(c.Show);
    FMessages.Messages.clear();
    InstallInstance(FContext, "Input Modbus TCP", c.Name, "");
    ASSERT_EQ(FMessages.Messages.size(), 1u);
    EXPECT_NE(FMessages.Messages[0].find(c.Cause), std::string::npos) << FMessages.Messages[0];
    const bool enabled =
        testsupport::UnitFileState(SystemdRoot(), "ZOMA_InputModbusTcpSvc_" + std::string(c.Name) + ".service") ==
        "enabled";
    EXPECT_EQ(fs::exists(Instance(c.Name)), enabled);
    EXPECT_EQ(fs::exists(Unit(c.Name)), enabled);
  }
}

// The same failing state query on removal: the tool cannot tell whether a
// unit is there, so it removes nothing, keeps the folder with the unit the
// list shows, and names the cause.
TEST_F(InstallEndToEndTest, AStateQueryThatFailsOnRemovalKeepsTheFolder) {
  for (const FailingQuery& c : FailingQueries) {
    SCOPED_TRACE(c.Name);
    tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", testsupport::UnitDir(SystemdRoot()));
    ASSERT_EQ(InstallInstance(FContext, "Input Modbus TCP", c.Name, ""), TInstallOutcome::Installed)
        << testing::PrintToString(FMessages.Messages);
    FailStateQueries(c.Show);
    FMessages.Messages.clear();
    EXPECT_FALSE(RemoveInstance(FContext, "Input Modbus TCP", c.Name));
    ASSERT_EQ(FMessages.Messages.size(), 1u);
    EXPECT_TRUE(FMessages.Messages[0].starts_with("Could not remove service instance\n\n")) << FMessages.Messages[0];
    EXPECT_NE(FMessages.Messages[0].find(c.Cause), std::string::npos) << FMessages.Messages[0];
    EXPECT_TRUE(fs::exists(Instance(c.Name)));
    EXPECT_EQ(testsupport::UnitFileState(SystemdRoot(), "ZOMA_InputModbusTcpSvc_" + std::string(c.Name) + ".service"),
              "enabled");
    EXPECT_FALSE(FContext.Busy);
  }
}

// The folder was deleted by hand and its unit stayed: installing the name
// again is refused by the launcher, and the tool says so instead of listing
// the instance with the old unit.
TEST_F(InstallEndToEndTest, ARefusedReinstallIsAFailure) {
  ASSERT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line4", ""), TInstallOutcome::Installed)
      << (FMessages.Messages.empty() ? "" : FMessages.Messages.front());
  fs::remove_all(Instance("Line4"));
  EXPECT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line4", ""), TInstallOutcome::Failed);
  ASSERT_EQ(FMessages.Messages.size(), 1u);
  EXPECT_EQ(FMessages.Messages[0], "Could not install service instance\n\nService installation failed: the unit file " +
                                       Unit("Line4").string() + " exists already");
  EXPECT_FALSE(fs::exists(Instance("Line4")));
  EXPECT_TRUE(fs::exists(Unit("Line4")));
}

// An operator whose umask lets the group write (002) installs an instance
// and saves its settings with a task: every folder and file the tool made is
// taken by the launcher and by the module's loader, both of which refuse
// what a group can change.
TEST_F(InstallEndToEndTest, UnderAGroupWritableUmaskWhatTheToolMakesIsTaken) {
  const fs::path instances = FTree.KindDir("InputModbusTcp") / "Instances";
  fs::remove_all(instances);  // made by the installation
  const mode_t mask = ::umask(002);
  const TInstallOutcome installed = InstallInstance(FContext, "Input Modbus TCP", "X", "north hall");
  bool saved = false;
  if (installed == TInstallOutcome::Installed) {
    TConfigApp app(FContext);
    TFrameInputModbusTcp frame(app, "X", nullptr);
    frame.InpHost->setText("plc");
    TFrameTargetModbusTcp_Task counter;
    counter.Input = {1, "HOLDING_REGISTER"};
    counter.Name = "Counter";
    frame.Tasks.push_back(std::make_unique<TInputModbusTcpTaskRecord>(counter));
    saved = frame.BtnSaveClick();
  }
  ::umask(mask);
  ASSERT_EQ(installed, TInstallOutcome::Installed) << (FMessages.Messages.empty() ? "" : FMessages.Messages.front());
  ASSERT_TRUE(saved) << (FMessages.Messages.empty() ? "" : FMessages.Messages.front());

  for (const fs::path& made : {instances, Instance("X"), Instance("X") / "Tasks", Instance("X") / "Tasks/0.INI",
                               Instance("X") / "Config.INI", Instance("X") / "Notes.TXT"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << made;
  }
  LoaderProbe<TInputModbusTcpThread> module(FTree.KindDir("InputModbusTcp"));
  TInputModbusTcpThreadConfig loaded;
  try {
    ASSERT_TRUE(module.LoadConfig(loaded));
  } catch (const std::exception& e) {
    FAIL() << "the module refused its settings: " << e.what();
  }
  EXPECT_EQ(loaded.Connection.Host, "plc");
  ASSERT_EQ(loaded.Tasks.size(), 1u);
  EXPECT_EQ(loaded.Tasks[0].Name, "Counter");
}

// A Modbus TCP and a script instance installed, their settings saved by
// their frames, their console programs run against the real store and the
// libmodbus sample device, and the data view showing what they write.
TEST_F(InstallEndToEndTest, InstalledInstancesRunWithTheirSavedSettingsAndTheDataViewShowsTheirValues) {
  fsInitEngine();
  FTree.AddProgram("ZOMA_InputModbusTcpConsole", "InputModbusTcp");
  FTree.AddProgram("ZOMA_Scripts", "Scripts");
  FTree.AddProgram("ZOMA_ScriptsConsole", "Scripts");
  FTree.AddProgram("ZOMA_StoreConsole", "Store");

  // The sample device program, as run.sh starts it, on a free port.
  moduletest::Program device({testsupport::BuiltProgram("ZOMA_ModbusSampleDevice").string(), "0"});
  const std::string listening = "Modbus TCP sample device listening on 127.0.0.1:";
  ASSERT_TRUE(device.WaitForLine(listening)) << "the device did not start";
  const std::string devicePort = device.Lines().back().substr(listening.size());
  const uint16_t storePort = testsupport::FreePort();
  ASSERT_NE(storePort, 0);
  FTree.WriteStoreIni(storePort);

  ASSERT_EQ(InstallInstance(FContext, "Input Modbus TCP", "Line4", "north hall"), TInstallOutcome::Installed)
      << (FMessages.Messages.empty() ? "" : FMessages.Messages.front());
  ASSERT_EQ(InstallInstance(FContext, "Script", "Totals", ""), TInstallOutcome::Installed)
      << (FMessages.Messages.empty() ? "" : FMessages.Messages.front());
  EXPECT_EQ(testsupport::UnitFileState(SystemdRoot(), "ZOMA_ScriptsSvc_Totals.service"), "enabled");

  TConfigApp app(FContext);
  {
    TFrameInputModbusTcp frame(app, "Line4", nullptr);
    frame.InpHost->setText("127.0.0.1");
    frame.InpPort->setText(QString::fromStdString(devicePort));
    frame.InpInterval->setValue(100);
    // Holding register 0 of the device counts the seconds (base register 1).
    TFrameTargetModbusTcp_Task counter;
    counter.Input = {1, "HOLDING_REGISTER"};
    counter.Name = "Counter";
    frame.Tasks.push_back(std::make_unique<TInputModbusTcpTaskRecord>(counter));
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  {
    TFrameScripts frame(app, "Totals", nullptr);
    frame.InpInterval->setValue(100);
    frame.TxtScript->setPlainText(
        "var\n  c: Int64;\nbegin\n  c := ReadInt('Input.ModbusTCP.Line4.Counter');\n  WriteInt('Twice', c * 2);\nend.");
    frame.BtbCheck->click();
    ASSERT_EQ(FMessages.Messages, std::vector<std::string>{"Successfully compiled!\r\n"});
    ASSERT_TRUE(frame.BtnSaveClick());
  }

  moduletest::Program store({(FTree.StoreDir() / "ZOMA_StoreConsole").string()}, FTree.StoreDir());
  ASSERT_TRUE(store.WaitForLine("Init TCP Server done!")) << "the store did not start";
  moduletest::Program modbus({(FTree.KindDir("InputModbusTcp") / "ZOMA_InputModbusTcpConsole").string(), "/name", "Line4"});
  moduletest::Program script({(FTree.KindDir("Scripts") / "ZOMA_ScriptsConsole").string(), "/name", "Totals"});

  TFrmDataView& view = *app.FrmDataView;
  view.Cycle = 50ms;
  view.show();
  const int64_t* counter = nullptr;
  const int64_t* twice = nullptr;
  const bool shown = moduletest::Eventually(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        counter = nullptr;
        twice = nullptr;
        for (int i = 0; i < view.RowCount(); ++i) {
          const TStoreClient_Variable& row = view.Row(i);
          if (row.Name == "Input.ModbusTCP.Line4.Counter") counter = std::get_if<int64_t>(&row.Value);
          if (row.Name == "Script.Totals.Twice") twice = std::get_if<int64_t>(&row.Value);
        }
        return counter != nullptr && twice != nullptr;
      },
      20s);
  ASSERT_TRUE(shown) << "rows: " << view.RowCount();
  EXPECT_GE(*counter, 0);
  EXPECT_EQ(*twice % 2, 0) << *twice;
  view.hide();
}

}  // namespace
