// Renders the configuration tool's windows to PNG files so that a person can
// look at them: zoma_config_screenshots <tool folder> <output folder>. The
// tool folder is the "Config" folder of an installation tree. Service states
// come from a fixed sample list rather than systemd, so the pictures look
// the same on every machine; launcher commands are not run.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/UnitStoreClient.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/core/OpcServerBrowse.h"
#include "config-tool/core/ToolContext.h"
#include "config-tool/core/WeihenstephanXml.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/SettingsFrame.h"
#include "config-tool/ui/UnitFrameInputCSV.h"
#include "config-tool/ui/UnitFrameInputOpc.h"
#include "config-tool/ui/UnitFrameScripts.h"
#include "config-tool/ui/UnitFrameTargetOpc.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmConfigDataStore.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmOpcBrowse.h"
#include "config-tool/ui/UnitFrmServiceManager.h"
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/config-tool/StoreThread.h"

namespace {

using namespace configtool;

// Builds the tool's windows on substitute services, launcher, messages and server lists, brings
// each window into a chosen state and writes a picture of it. main makes the substitutes first,
// then the windows, and walks through menus, dialogs and frames; the Save functions fill in sample
// values and end in Save, which renders one widget to a file. OutDir has to be set before the
// first Save. Problems are counted in Failures instead of ending the run, and main turns that
// count into the exit code. Instances written by SaveKindFrames appear in the main window after
// its list is reloaded.
class TSampleServices : public TServiceBackend {
 public:
  TServiceState Query(const std::string&) override { return {SvcStopped, "Sample"}; }
  // Answers before it returns, on the caller's own stack, so no reply can arrive after a picture
  // was taken.
  void QueryAsync(const std::string& AService, std::function<void(TServiceState)> ADone) override {
    ADone(Query(AService));
  }
  // Returns either rows with an empty error or an empty row list with the error text, depending on
  // Reachable. The rows cover a running, a dead and a failed service, so that one picture shows
  // these states together.
  TUnitList ListUnits() override {
    if (!Reachable) {
      return {{},
              "systemctl list-units failed (exit code 1): System has not been booted with systemd as init system "
              "(PID 1). Can't operate. Failed to connect to bus: Host is down"};
    }
    return {{{"ZOMA_StoreSvc.service", "loaded", "active", "running", "ZOMA Store"},
            {"ZOMA_InputModbusTcpSvc_Sample.service", "loaded", "active", "running", "ZOMA Modbus TCP: Sample"},
            {"ZOMA_ScriptsSvc_Totals.service", "loaded", "inactive", "dead", "ZOMA Script: Totals"},
            {"ZOMA_TargetMySqlSvc_Archive.service", "loaded", "failed", "failed", "ZOMA Target MySQL: Archive"}},
            {}};
  }
  // Switched off by main for the second picture of the service manager and switched on again
  // afterwards.
  bool Reachable = true;
};

// Run answers at once with a default outcome. Start drops its callback without calling it, so a
// window that waits for the end of a started command gets no answer here.
class TNoLauncher : public TLauncherRunner {
 public:
  TLauncherOutcome Run(const TLauncherCommand&) override { return {}; }
  void Start(const TLauncherCommand&, TDone) override {}
};

class TPrintedMessages : public TMessageSink {
 public:
  void ShowMessage(const std::string& AText) override { std::printf("message: %s\n", AText.c_str()); }
  void ShowError(const std::string& AText) override {
    std::printf("error: %s\n", AText.c_str());
    LastError = AText;
  }
  // Text of the latest error. SaveKindFrames clears it before a save is clicked and then draws the
  // error box from it.
  std::string LastError;
};

// Server lists of the browse dialogs without a network.
class TSampleServers : public TOpcServerLister {
 public:
  std::vector<TOpcServerRow> DaServers(const std::string&) override {
    return {{"Vendor.Simulation.1", "Simulation server", "{6E6170F0-FF2D-11D2-8087-00105AA8F840}"},
            {"Vendor.PlcGateway.2", "PLC gateway", "{B2A9F4E1-0C3D-4E5F-8A7B-1C2D3E4F5A6B}"}};
  }
  std::vector<TOpcServerRow> UaServers(const std::string&) override {
    return {{"opc.tcp://plc-gateway:4840/UA/Gateway", "PLC gateway", ""},
            {"opc.tcp://historian:53530/OPCUA/Historian", "Historian", ""}};
  }
};

// Save adds the slash and the file name, so this holds the bare folder.
QString OutDir;
// Counts pictures that could not be written, waits that ran out and expected frames or fields that
// were not found. A run goes on after a failure, so one problem does not cost the remaining
// pictures.
int Failures = 0;

// Handling events can post new ones, such as a layout change that asks for a repaint, so one round
// may not be enough. Five rounds of about 50 ms at most keep the wait bounded; a round ends early
// when nothing is pending.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// AName is the file name without its extension and has to differ for each picture, since a second
// one with the same name replaces the first.
void Save(QWidget* AWidget, const char* AName) {
  Settle();
  const QString file = OutDir + "/" + AName + ".png";
  // grab() makes the widget paint itself into a pixmap, so windows lying over it do not show in
  // the picture. The window manager's title bar is not part of it either.
  if (!AWidget->grab().save(file)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    ++Failures;
    return;
  }
  std::printf("%s\n", qPrintable(file));
}

// The error box the tool shows (TQtMessageSink::ShowError), not modal here.
void SaveErrorBox(QWidget* AParent, const std::string& AText, const char* AName) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), QString::fromStdString(AText),
                  QMessageBox::Ok, AParent);
  // show() returns at once, where exec() would wait for somebody to press OK. The box is a local
  // object and disappears when this function returns.
  box.show();
  Save(&box, AName);
}

// What the user is told when launcher commands fail: the administrator's
// one-time step missing (this sample tree has no launcher), a refused
// reinstallation, and "Start all services" with one service failing.
void SaveLauncherFailures(QWidget* AMain, const TToolPaths& APaths) {
  // The command did not run in this case, so NotRun carries the reason and there are no output
  // lines. The text comes from ChooseLauncher, so this picture depends on the tool folder given.
  TLauncherOutcome missing;
  missing.NotRun = ChooseLauncher(APaths).Problem;
  SaveErrorBox(AMain, WithLauncherReason("Could not install service instance", missing), "message-launcher-missing");

  // Here the launcher did run: an exit code of 1 and its output take the place of NotRun.
  TLauncherOutcome refused;
  refused.Exit = {1, 0};
  refused.Lines = {"Service installation failed: the unit file /etc/systemd/system/ZOMA_InputModbusTcpSvc_Line4.service "
                   "exists already"};
  SaveErrorBox(AMain, WithLauncherReason("Could not install service instance", refused), "message-install-failed");

  // One failure among five services is enough for exit code 1. The lines of the successful ones
  // stay in the output, so the picture shows how a long mixed message is laid out.
  TLauncherOutcome startAll;
  startAll.Exit = {1, 0};
  startAll.Lines = {
      "Service ZOMA_StoreSvc started.", "Service ZOMA_InputModbusTcpSvc_Line4 started.",
      "Service ZOMA_InputModbusTcpSvc_Sample started.",
      "Service ZOMA_ScriptsSvc_Totals could not be started: systemctl start ZOMA_ScriptsSvc_Totals.service failed "
      "(exit code 1): Job for ZOMA_ScriptsSvc_Totals.service failed because the control process exited with error "
      "code. See \"systemctl status ZOMA_ScriptsSvc_Totals.service\" and \"journalctl -xeu "
      "ZOMA_ScriptsSvc_Totals.service\" for details.",
      "Service ZOMA_TargetMySqlSvc_Archive started."};
  SaveErrorBox(AMain, WithLauncherReason("Could not start all services", startAll), "message-start-all");
}

// popup() returns at once, while exec() would block until an entry is chosen. The menu is hidden
// again because an open popup grabs the mouse and would stay over the windows shown next.
void SaveMenu(QMenu* AMenu, QWidget* AAnchor, const char* AName) {
  AMenu->popup(AAnchor->mapToGlobal(QPoint(40, 40)));
  Save(AMenu, AName);
  AMenu->hide();
}

// The advanced settings dialog and the task dialogs of the MySQL, Modbus TCP
// and Weihenstephan kinds, filled with sample values.
void SaveKindDialogs(TConfigApp& AWindows) {
  TAdvancedItemConfig advanced;
  advanced.Normalize = {"0.1", "-40"};
  advanced.Bounds = {true, "0", "0", true, "1000", "1000"};
  advanced.Boolean = {"ON", "OFF"};
  TFrmAdvanced* frmAdvanced = AWindows.FrmAdvanced;
  // The dialog gets the address of a local variable, so the pointer has to be cleared before this
  // function returns.
  frmAdvanced->Config = &advanced;
  frmAdvanced->New = false;
  frmAdvanced->Kind = "Float";
  frmAdvanced->show();
  Save(frmAdvanced, "dialog-advanced-normalize");
  frmAdvanced->PageControl->setCurrentWidget(frmAdvanced->TabBounds);
  Save(frmAdvanced, "dialog-advanced-bounds");
  frmAdvanced->hide();
  // Kind is changed while the dialog is hidden, so that the next show() takes place with the new
  // kind.
  frmAdvanced->Kind = "String";
  frmAdvanced->show();
  Save(frmAdvanced, "dialog-advanced-text");
  frmAdvanced->hide();
  // The dialog belongs to AWindows and outlives `advanced`; without this line it would keep a
  // dangling pointer.
  frmAdvanced->Config = nullptr;

  TFrmInputMySqlEditTask& inputMySql = *AWindows.FrmInputMySqlEditTask;
  TFrameInputMySql_Task query;
  query.MultipleRows = {true, "name", "value"};
  query.SQL = "SELECT name, value\nFROM line_counters\nWHERE line = 4\nORDER BY name";
  inputMySql.SetTask(query);
  inputMySql.TaskIdx = 0;
  inputMySql.show();
  Save(&inputMySql, "dialog-input-mysql-task");
  inputMySql.PageControl->setCurrentWidget(inputMySql.TabSql);
  Save(&inputMySql, "dialog-input-mysql-task-sql");
  inputMySql.hide();

  TFrameTargetMySql_Task statement;
  statement.Variables.push_back({"Input.ModbusTCP.Sample.Counter", "Integer", {}});
  statement.Variables.push_back({"Input.ModbusTCP.Sample.Running", "Boolean", {}});
  statement.SQL = "INSERT INTO counters (counter, running)\nVALUES (<Input.ModbusTCP.Sample.Counter>, "
                  "<Input.ModbusTCP.Sample.Running>)";
  TFrmTargetMySqlEditTask& targetMySql = *AWindows.FrmTargetMySqlEditTask;
  // Takes a pointer to the local statement, unlike the other task dialogs here, which are given
  // the task itself. It is set back to null after the picture, before the statement goes out of
  // scope.
  targetMySql.SetTask(&statement);
  targetMySql.show();
  // A row is selected so that the picture shows the dialog with a current variable. Row 0 exists
  // because two variables were added above.
  targetMySql.LBVariables->setCurrentRow(0);
  Save(&targetMySql, "dialog-target-mysql-task");
  targetMySql.hide();
  targetMySql.SetTask(nullptr);

  TFrmInputModbusTcpEditTask& modbus = *AWindows.FrmInputModbusTcpEditTask;
  modbus.SetTask({{40001, "HOLDING_REGISTER"}, "Speed"});
  modbus.TaskIdx = 0;
  modbus.show();
  Save(&modbus, "dialog-input-modbus-task");
  modbus.hide();

  TFrmInputWeihenstephanEditTask& weihenstephan = *AWindows.FrmInputWeihenstephanEditTask;
  weihenstephan.SetTask({{"1002", "REAL"}, "FillerTemperature"});
  weihenstephan.TaskIdx = 0;
  weihenstephan.show();
  Save(&weihenstephan, "dialog-input-weihenstephan-task");
  weihenstephan.hide();

  // No device here: the window opens empty (no host) and gets a sample.
  TFrmInputWeihenstephanXml& xml = *AWindows.FrmInputWeihenstephanXml;
  xml.show();
  xml.TxtXml->setPlainText(QString::fromStdString(FormatXmlText(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><device type=\"Filler\"><tags><tag no=\"1001\" kind=\"UNSIGNED32\">"
      "Bottles</tag><tag no=\"1002\" kind=\"REAL\">Temperature</tag><tag no=\"1003\" kind=\"STRING16\">"
      "Product</tag></tags></device>")));
  Save(&xml, "dialog-weihenstephan-xml");
  xml.hide();
}

// The frames of the OPC, OPC UA and script kinds in the main window, filled
// with sample values, and the OPC targets' task dialog.
void SaveOpcAndScriptFrames(TFrmMain* AMain) {
  // Walks through the instances the tree already has and picks the sample values by the type of
  // the frame. A kind without an instance gives no picture and counts no failure; with two
  // instances of one kind, the later picture replaces the earlier one.
  for (int i = 0; i < AMain->LVJobs->topLevelItemCount(); ++i) {
    AMain->LVJobs->setCurrentItem(AMain->LVJobs->topLevelItem(i));
    // Asked for after the selection, because the frame shown depends on the current instance. A
    // pointer kept from the round before may no longer be the frame on display.
    QWidget* frame = AMain->Frame();
    // Runs the frame's timer handler by hand, so that the picture need not wait for the timer.
    if (auto* settings = dynamic_cast<TSettingsFrame*>(frame)) settings->OnTimer1Sec();
    if (auto* opc = dynamic_cast<TFrameInputOpc*>(frame)) {
      opc->GrpConnection->InpServerName->setText("Vendor.Simulation.1");
      opc->GrpRead->TxtFilter->setPlainText("Channel1.Device1.*\nChannel2.*.Temp?");
      Save(AMain, "frame-input-opc");
    } else if (auto* ua = dynamic_cast<TFrameInputOpcUa*>(frame)) {
      ua->GrpConnection->Load("opc.tcp://plc-gateway:4840/UA/Gateway", "operator", TStoredPassword());
      // Load is given an empty stored password, and the text is then put into the field as if
      // typed.
      ua->GrpConnection->InpPassword->setText("secret");
      ua->GrpRead->TxtFilter->setPlainText("ns=2;s=Line4.*");
      Save(AMain, "frame-input-opcua");
    } else if (auto* target = dynamic_cast<TFrameTargetOpc*>(frame)) {
      target->GrpConnection->InpServerName->setText("Vendor.PlcGateway.2");
      target->GrpConnection->InpHost->setText("plc-gateway");
      target->Tasks.push_back(std::make_unique<TOpcTargetTaskRecord>(
          TOpcTargetTask{"Input.ModbusTCP.Sample.Counter", "Integer", {}, "Line4.Counter"}));
      // Adding to Tasks changes the data alone; this call brings the list on the screen into line
      // with it.
      target->TaskListUpdate();
      Save(AMain, "frame-target-opc");
      TFrmTargetOpcEditTask& dialog = *target->FrmTargetOpcEditTask;
      // The dialog is loaded from the frame's first task. That is the sample added above if the
      // instance had no tasks of its own, otherwise the instance's own first task.
      dialog.LoadTask(*target->Tasks.front());
      dialog.TaskIdx = 0;
      dialog.show();
      Save(&dialog, "dialog-target-opc-task");
      dialog.hide();
    } else if (auto* targetUa = dynamic_cast<TFrameTargetOpcUa*>(frame)) {
      targetUa->GrpConnection->Load("opc.tcp://historian:53530/OPCUA/Historian", "", TStoredPassword());
      targetUa->Tasks.push_back(std::make_unique<TOpcTargetTaskRecord>(
          TOpcTargetTask{"Script.Totals.Bottles", "Integer", {}, "ns=2;s=Totals.Bottles"}));
      targetUa->TaskListUpdate();
      Save(AMain, "frame-target-opcua");
    } else if (auto* script = dynamic_cast<TFrameScripts*>(frame)) {
      script->TxtScript->setPlainText(
          "var\n  Bottles: Int64;\nbegin\n  Bottles := ReadInt('Input.ModbusTCP.Sample.Counter');\n"
          "  WriteInt('Bottles', Bottles * 12);\nend.");
      Save(AMain, "frame-scripts");
    }
  }
}

// Serves events until `APred` holds. After ten seconds the wait counts as a
// failure, so that a window saved before its contents arrived is reported.
// (Serving events returns at once when none are pending: the time is
// measured, not counted in passes.)
template <class P>
void SettleUntil(P APred, const char* AWhat) {
  // The condition is tested before the deadline, so one that already holds returns without serving
  // any events, and one that becomes true in the last round still counts as met.
  const QDeadlineTimer deadline(10000);
  while (!APred()) {
    if (deadline.hasExpired()) {
      std::fprintf(stderr, "timed out waiting for %s\n", AWhat);
      ++Failures;
      return;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Without this pause the loop would spin at full load while no events are pending. Other
    // threads, such as the store thread behind the data view, get time to work as well.
    QThread::msleep(5);
  }
}

// The frame base with a task list, as a kind with tasks shows it (the
// tasks are Modbus TCP ones, which the list shows by their names).
class TSampleTaskFrame : public TSettingsFrame {
 public:
  // The task list is added before FinishCreate, and the tasks go in after both. The empty braces
  // leave the address part of each task at its default, since the list shows names.
  TSampleTaskFrame(TConfigApp& AApp, QWidget* AParent)
      : TSettingsFrame(AApp, *FindInstanceKind("Input Modbus TCP"), "Line4", AParent) {
    AddTaskList();
    FinishCreate();
    for (const char* name : {"Line4.Count", "Line4.Speed", "Line4.Rejects", "Line4.State"}) {
      Tasks.push_back(std::make_unique<TInputModbusTcpTaskRecord>(TFrameTargetModbusTcp_Task{{}, name}));
    }
    TaskListUpdate();
    InpInterval->setValue(1000);
    TxtNotes->setPlainText("Packaging line 4, north hall.");
  }
};

// A kind's tasks as its frame's task list holds them.
template <class TRecord, class... TTasks>
TTaskList Records(const TTasks&... ATasks) {
  // The fold over the comma operator runs from left to right, so the tasks keep the order of the
  // arguments. Records(openOrders, counters) puts openOrders first.
  TTaskList list;
  (list.push_back(std::make_unique<TRecord>(ATasks)), ...);
  return list;
}

// Sample settings for the instances of the four kinds, written into the
// sample tree, and their frames in the main window.
void SaveKindFrames(TConfigApp& AWindows, const TToolPaths& APaths) {
  // Saved the way a frame saves, each task as its kind's record.
  auto save = [&](const char* AKind, const char* AName, TTaskList ATasks,
                  std::function<void(platform::IniFile&)> AWriteConfig) {
    // AWriteConfig fills in the INI file of the instance, while the tasks travel separately as
    // records. The folder is made up of the kind's instances folder and the name, so ("Input
    // MySQL", "Orders") becomes the instance Orders of that kind.
    TInstanceSave instance;
    instance.HasTasks = true;
    instance.Tasks = ATasks;
    instance.WriteConfig = std::move(AWriteConfig);
    // The two MySQL configurations carry a password; the flag is set for all four kinds alike.
    instance.ConfigOwnerOnly = true;
    SaveInstance(APaths.InstancesDir(*FindInstanceKind(AKind)) / AName, instance);
  };

  TFrameInputMySql_Task openOrders;
  openOrders.SQL = "SELECT COUNT(*) AS open_orders\nFROM orders\nWHERE state = 'open'";
  TFrameInputMySql_Task counters;
  // This query returns a name and a value per row, so the two columns are named here. The query
  // before it yields a single count and leaves MultipleRows at its default.
  counters.MultipleRows = {true, "name", "value"};
  counters.SQL = "SELECT name, value\nFROM line_counters";
  save("Input MySQL", "Orders", Records<TInputMySqlTaskRecord>(openOrders, counters), [](platform::IniFile& AIni) {
    TInputMySqlSettings settings;
    settings.Connection.Host = "db.plant.local";
    settings.Connection.User = "reader";
    settings.Connection.Password.SetClear("sample");
    settings.Connection.Database = "erp";
    settings.IntervalMS = 5000;
    WriteInputMySqlConfig(AIni, settings);
  });

  TFrameTargetMySql_Task archive;
  archive.Variables.push_back({"Input.ModbusTCP.Sample.Counter", "Integer", {}});
  // The placeholder in angle brackets repeats the name of the variable added above; the two have
  // to be changed together.
  archive.SQL = "INSERT INTO counters (value, at)\nVALUES (<Input.ModbusTCP.Sample.Counter>, NOW())";
  save("Target MySQL", "Archive", Records<TTargetMySqlTaskRecord>(archive), [](platform::IniFile& AIni) {
    TTargetMySqlSettings settings;
    settings.Connection.Host = "db.plant.local";
    settings.Connection.User = "archive";
    settings.Connection.Password.SetClear("sample");
    settings.Connection.Database = "history";
    settings.IntervalMS = 60000;
    WriteTargetMySqlConfig(AIni, settings);
  });

  // Counter and Running share the number 1, once as HOLDING_REGISTER and once as COIL, so the
  // number alone does not identify a task's source.
  save("Input Modbus TCP", "Sample",
       Records<TInputModbusTcpTaskRecord>(TFrameTargetModbusTcp_Task{{1, "HOLDING_REGISTER"}, "Counter"},
                                          TFrameTargetModbusTcp_Task{{2, "HOLDING_REGISTER"}, "Speed"},
                                          TFrameTargetModbusTcp_Task{{1, "COIL"}, "Running"}),
       [](platform::IniFile& AIni) {
         TInputModbusTcpSettings settings;
         settings.Host = "127.0.0.1";
         settings.Port = 5020;
         WriteInputModbusTcpConfig(AIni, settings);
       });

  save("Input Weihenstephan", "Filler2",
       Records<TInputWeihenstephanTaskRecord>(TFrameTargetWeihenstephan_Task{{"1001", "UNSIGNED32"}, "Bottles"},
                                              TFrameTargetWeihenstephan_Task{{"1002", "REAL"}, "Temperature"}),
       [](platform::IniFile& AIni) {
         TInputWeihenstephanSettings settings;
         settings.Host = "filler2.plant.local";
         WriteInputWeihenstephanConfig(AIni, settings);
       });

  TFrmMain* main = AWindows.FrmMain;
  // The four instances were written straight to disk while the main window was open. Its list has
  // to be read again before the search below can find them.
  main->ReloadInstances();
  const std::pair<const char*, const char*> frames[] = {{"Orders", "frame-input-mysql"},
                                                        {"Archive", "frame-target-mysql"},
                                                        {"Sample", "frame-input-modbus-tcp"},
                                                        {"Filler2", "frame-input-weihenstephan"}};
  for (const auto& [name, file] : frames) {
    // Column 0 holds the instance name and column 1 the kind. The search goes by name alone, so if
    // two kinds had an instance called Sample, the first match would be pictured.
    const QList<QTreeWidgetItem*> items = main->LVJobs->findItems(name, Qt::MatchExactly, 0);
    if (items.isEmpty()) {
      std::fprintf(stderr, "no instance %s\n", name);
      ++Failures;
      continue;
    }
    main->LVJobs->setCurrentItem(items.front());
    auto* frame = dynamic_cast<TSettingsFrame*>(main->Frame());
    if (frame != nullptr) frame->OnTimer1Sec();
    Save(main, file);
    // A port outside 1 to 65535 typed and saved: the frame, and the error as
    // the tool's message box shows it.
    auto* port = frame == nullptr ? nullptr : frame->findChild<QLineEdit*>("InpPort");
    // main puts a TPrintedMessages into the context. The cast gets back to its LastError, which
    // the general message interface does not offer.
    auto* messages = dynamic_cast<TPrintedMessages*>(&AWindows.Context.Messages);
    if (port == nullptr || messages == nullptr) {
      std::fprintf(stderr, "no port field in %s\n", name);
      ++Failures;
      continue;
    }
    // 70000 lies above 65535, the highest TCP port. setText does not apply a field's validator, so
    // the value gets in even where typing it would be blocked.
    port->setText("70000");
    // Without clearing, a save that reports nothing would show the error of the previous frame in
    // this frame's box.
    messages->LastError.clear();
    // click() runs the connected handlers before it returns, so an error they report is in
    // LastError by the next lines.
    frame->BtnSave->click();
    Save(main, (std::string(file) + "-port-70000").c_str());
    SaveErrorBox(main, messages->LastError, (std::string(file) + "-port-refused").c_str());
  }
}

}  // namespace

// Returns 2 for wrong arguments, 1 if anything was counted in Failures and 0 otherwise. The order
// of the steps matters in places: pictures of the tree as it was given come before SaveKindFrames
// adds instances to it.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tool folder> <output folder>\n", argv[0]);
    return 2;
  }
  // Has to exist before any widget is made, and as the first object here it is also destroyed
  // last.
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Velmora");
  OutDir = QString::fromLocal8Bit(argv[2]);
  // Creates missing parent folders too. The result is not looked at here; a folder that could not
  // be made shows up as a failure in Save.
  QDir().mkpath(OutDir);

  // The substitutes are declared before `windows`, so they are destroyed after it and stay valid
  // for as long as the windows use them.
  TSampleServices services;
  TNoLauncher launcher;
  TPrintedMessages messages;
  // The browse dialogs are made with the tool's windows and keep this list.
  TSampleServers servers;
  SetOpcServerLister(&servers);
  TToolContext context{TToolPaths(argv[1]), services, launcher, messages};
  TConfigApp windows(context);
  TFrmMain* main = windows.FrmMain;
  main->show();
  Save(main, "main-about");

  SaveMenu(main->MenuFile, main, "menu-file");
  // Relies on the first entry of the File menu having a submenu. For a plain entry menu() returns
  // null, which SaveMenu would dereference, so moving entries in that menu affects this line.
  SaveMenu(main->MenuFile->actions().front()->menu(), main, "menu-file-configure");
  SaveMenu(main->MenuService, main, "menu-service");
  SaveMenu(main->MenuAbout, main, "menu-about");
  SaveMenu(main->PopupJobs, main->LVJobs, "popup-instances");

  // A tree without instances is accepted: this picture is left out and no failure is counted.
  if (main->LVJobs->topLevelItemCount() > 0) {
    main->LVJobs->setCurrentItem(main->LVJobs->topLevelItem(0));
    Save(main, "main-instance");
  }

  SaveLauncherFailures(main, context.Paths);

  TFrmInstallService* install = windows.FrmInstallService;
  install->show();
  install->ComboType->setCurrentIndex(0);
  install->InpInstanceName->setText("Line 4.North");
  install->TxtNotes->setPlainText("Packaging line 4, north hall.\nReads the filler's counters.");
  Save(install, "dialog-install-service");
  install->hide();

  windows.FrmServiceManager->show();
  Save(windows.FrmServiceManager, "dialog-service-manager");
  windows.FrmServiceManager->hide();
  // No systemd to ask: the reason in the window.
  services.Reachable = false;
  // The window is shown anew after the switch, so that it asks for the units again and gets the
  // error text instead of rows.
  windows.FrmServiceManager->show();
  Save(windows.FrmServiceManager, "dialog-service-manager-unreachable");
  windows.FrmServiceManager->hide();
  services.Reachable = true;

  TFrmOpcBrowse& opcBrowse = *windows.FrmOpcBrowse;
  opcBrowse.InpHost->setText("plc-gateway");
  opcBrowse.show();
  opcBrowse.LVServers->setCurrentItem(opcBrowse.LVServers->topLevelItem(0));
  Save(&opcBrowse, "dialog-opc-browse");
  opcBrowse.hide();
  TFrmOpcUaBrowse& opcUaBrowse = *windows.FrmOpcUaBrowse;
  opcUaBrowse.show();
  // The click fills the list from TSampleServers, which returns two UA servers, so that the row
  // with index 1 on the next line exists.
  opcUaBrowse.BtnBrowse->click();
  opcUaBrowse.LVServers->setCurrentItem(opcUaBrowse.LVServers->topLevelItem(1));
  Save(&opcUaBrowse, "dialog-opcua-browse");
  opcUaBrowse.hide();
  SaveKindDialogs(windows);
  SaveOpcAndScriptFrames(main);
  // Comes after the OPC and script frames, because it writes new instances into the tree and
  // reloads the list.
  SaveKindFrames(windows, context.Paths);
  // The Input CSV frame on its instance.
  for (int i = 0; i < main->LVJobs->topLevelItemCount(); ++i) {
    // The loop does not stop at a match, so the last Input CSV instance ends up selected. Without
    // one the earlier selection stays, the cast below gives null and a failure is counted.
    if (main->LVJobs->topLevelItem(i)->text(1) == "Input CSV") main->LVJobs->setCurrentItem(main->LVJobs->topLevelItem(i));
  }
  if (auto* csv = dynamic_cast<TFrameInputCSV*>(main->Frame())) {
    csv->OnTimer1Sec();
    Save(main, "main-frame-input-csv");

    // Its log, in the log viewer.
    TFrmLogViewer* viewer = windows.FrmLogViewer;
    // Set before the click that opens the viewer, so that it works with the short interval from
    // the start.
    viewer->Interval = std::chrono::milliseconds(20);
    csv->BtnLog->click();
    // The lines arrive some time after the window opens, so the picture waits for the first one
    // rather than for a fixed time.
    SettleUntil([viewer] { return viewer->LBLog->count() > 0; }, "the log lines");
    Save(viewer, "window-log-viewer");
    viewer->hide();
  } else {
    std::fprintf(stderr, "no Input CSV frame\n");
    ++Failures;
  }

  // The frame base with tasks, beside the main window's panel size.
  {
    // Without a parent the frame is a window of its own. The block ends its life while `windows`,
    // which it was built on, still exists.
    TSampleTaskFrame frame(windows, nullptr);
    frame.resize(main->PanRight->size());
    frame.OnTimer1Sec();
    frame.show();
    Save(&frame, "frame-base-with-tasks");
  }

  // The data view on a running store.
  {
    // Declared before the store, so the store is gone before its folder is removed.
    QTemporaryDir storeDir;
    tooltest::TStoreThread store(storeDir.path().toStdString());
    // Replaces the store's INI file in the tree given on the command line. The Connect port is the
    // one the store thread reports, so the store has to be made first; it differs from the 24488
    // under TCP. The file stays in place after this block, when the store no longer runs.
    platform::WriteFileAtomic(context.Paths.Expand("../Store") / "ZOMA_Store.INI",
                              "[TCP]\r\nIP=127.0.0.1\r\nPort=24488\r\n[Variables]\r\nSave=1\r\n"
                              "[Connect]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(store.Port()) + "\r\n");
    TStoreClient client("127.0.0.1", store.Port());
    // The times are fixed numbers rather than the current time, so that the picture comes out the
    // same on each run.
    client.WriteInt("Input.ModbusTCP.Sample.Count", 48211, 192, 1797490800);
    client.WriteFloat("Input.ModbusTCP.Sample.Speed", 312.5, 192, 1797490801);
    client.WriteBit("Input.ModbusTCP.Sample.Running", true, 192, 1797490801);
    client.WriteStr("Input.OPC.Filler2.Recipe", "Lemonade 0.5l: glass", 192, 1797490795);
    client.WriteInt("Status.Input.ModbusTcp.Sample.HEARTBEAT", 1797490802, 192, 1797490802);
    // Differs from the other values in its third argument, 0 instead of 192, and in its older
    // time, so the view has an unlike row to show.
    client.WriteStr("Script.Totals.Shift", "B", 0, 1797480000);
    TFrmDataView* view = windows.FrmDataView;
    view->Cycle = std::chrono::milliseconds(50);
    view->resize(1100, 420);
    view->show();
    // Six is the number of variables written above. If one is added or removed, this number has to
    // follow, or the wait runs for its full ten seconds and counts as a failure.
    SettleUntil([view] { return view->RowCount() == 6; }, "the store's variables");
    // Selects the third row, which exists once the wait above has succeeded; before the rows
    // arrive the index would be invalid.
    view->LBData->setCurrentIndex(view->LBData->model()->index(2, 0));
    Save(view, "window-data-view");
    view->hide();
  }

  // The store dialogs.
  windows.FrmConfigDataStore->show();
  Save(windows.FrmConfigDataStore, "dialog-configure-data-store");
  windows.FrmConfigDataStore->hide();
  windows.FrmConfigDataSource->show();
  Save(windows.FrmConfigDataSource, "dialog-config-data-source");
  windows.FrmConfigDataSource->hide();
  // Pictures that did succeed stay in the output folder even when the exit code is 1.
  return Failures == 0 ? 0 : 1;
}
