// The tool end to end: a Modbus TCP and a script instance installed through
// the real launcher into a temporary installation tree (units under a test
// systemd root), their settings saved by their frames, their console
// programs run against the real store and the libmodbus sample device, and
// the data view showing what they write. State queries ask a stand-in
// systemctl, since "show" needs a running systemd, which these machines do
// not have; the tool runs the launcher directly, as it does as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdlib>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrameInputModbusTcp.h"
#include "config-tool/ui/UnitFrameScripts.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/Systemd.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;
using namespace std::chrono_literals;

class ConfigEndToEndTest : public ::testing::Test {
 protected:
  ConfigEndToEndTest()
      : FPaths(FTree.Root() / "Config"),
        FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", testsupport::UnitDir(SystemdRoot())).string()),
        FLauncher(FPaths, true),
        FContext{FPaths, FBackend, FLauncher, FMessages} {
    tooltest::QtApp<QApplication>();
    FTree.AddProgram("ZOMA_Launcher", "Launcher");
    for (const char* module : {"InputModbusTcp", "Scripts"}) {
      FTree.AddProgram(std::string("ZOMA_") + module, module);
      FTree.AddProgram(std::string("ZOMA_") + module + "Console", module);
    }
    FTree.AddProgram("ZOMA_StoreConsole", "Store");
    // The launcher and the module programs inherit it.
    setenv("ZOMA_SYSTEMD_ROOT", SystemdRoot().c_str(), 1);
  }
  ~ConfigEndToEndTest() override { unsetenv("ZOMA_SYSTEMD_ROOT"); }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the launcher runs its commands as root";
    fsInitEngine();
    if (!fsCompilerHooks().ParseILScript) GTEST_SKIP() << "no script compiler is installed in this build";
  }

  fs::path SystemdRoot() const { return FTemp.Path() / "systemd-root"; }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  TToolPaths FPaths;
  TSystemctlBackend FBackend;
  TProcessLauncherRunner FLauncher;
  tooltest::TRecordingMessages FMessages;
  TToolContext FContext;
};

TEST_F(ConfigEndToEndTest, InstalledInstancesRunWithTheirSavedSettingsAndTheDataViewShowsTheirValues) {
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
