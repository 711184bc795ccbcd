// The main window offscreen: its menus and their commands, the instance
// list and the frame of each kind, sizing, and closing refused while busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QElapsedTimer>
#include <QPushButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <string_view>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrameAbout.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmServiceManager.h"
#include "platform/Files.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

// Separators become "-", so one list comparison checks texts, order and grouping together. An
// entry that opens a submenu yields just its own title, which is why a nested menu needs a call of
// its own.
QStringList Texts(const QMenu* AMenu) {
  QStringList texts;
  for (const QAction* action : AMenu->actions()) texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

// Gives a test a window over a temporary install tree, a fake systemctl and recorders for launcher
// commands and messages. The members are built in declaration order and the constructor relies on
// it: the backend needs FTemp, the context needs FTree, the backend and both recorders. FApp comes
// last so that the window is destroyed while everything it uses still exists.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest()
      : FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", FTemp.Path() / "units").string()),
        FContext{tooltest::TreePaths(FTree.Root() / "Config"), FBackend, FLauncher, FMessages} {
    // Qt demands an application object before the first widget, and the window is not built until
    // a test calls Main().
    tooltest::QtApp<QApplication>();
  }

  // Builds the window on the first call and returns the same one afterwards. A test can therefore
  // lay out folders, launcher files and units first, and the window finds them when it starts.
  TFrmMain& Main() {
    if (!FApp) FApp = std::make_unique<TConfigApp>(FContext);
    return *FApp->FrmMain;
  }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  // Runs the fake systemctl in FTemp's bin folder, which answers from the unit files in the units
  // folder beside it. A test adds a unit by writing a file there.
  TSystemctlBackend FBackend;
  tooltest::TRecordingLauncher FLauncher;
  tooltest::TRecordingMessages FMessages;
  // The tests and the window share this one context: setting Busy here changes what the window
  // allows, and a command the window starts sets Busy here.
  TToolContext FContext;
  std::unique_ptr<TConfigApp> FApp;
};

TEST_F(MainWindowTest, MenusAndTheirTexts) {
  TFrmMain& main = Main();
  QStringList top;
  for (const QAction* action : main.menuBar()->actions()) top << action->text();
  EXPECT_EQ(top, (QStringList{"File", "Service", "About"}));
  EXPECT_EQ(Texts(main.MenuFile), (QStringList{"Configure", "-", "Exit"}));
  // "Configure" is the first action of the File menu and holds the submenu, so its entries are
  // reached through that action's menu().
  EXPECT_EQ(Texts(main.MenuFile->actions()[0]->menu()), (QStringList{"Data store (local)", "Data source"}));
  EXPECT_EQ(Texts(main.MenuService),
            (QStringList{"Manager", "Manager (Admin-Mode)", "Start all services", "Stop all services"}));
  EXPECT_EQ(Texts(main.MenuAbout), (QStringList{"Visit Homepage"}));
  EXPECT_EQ(Texts(main.PopupJobs), (QStringList{"Uninstall service (Remove)"}));
  EXPECT_EQ(main.BtnInstallService->text(), "Install service");
  EXPECT_EQ(main.BtnDataStore->text(), "View data store");
  EXPECT_EQ(main.LVJobs->headerItem()->text(0), "Service name");
  EXPECT_EQ(main.LVJobs->headerItem()->text(1), "Type");
  EXPECT_EQ(main.Frame()->objectName(), "FrameAbout");
  EXPECT_EQ(main.Frame()->findChild<QLabel*>("LabCaption")->text(), "Velmora");
}

TEST_F(MainWindowTest, ServiceCommandsGoThroughTheLauncherUnlessBusy) {
  // The tree's launcher, which root alone can change: the manager command
  // lies beside it.
  platform::WriteFileAtomic(FContext.Paths.TreeLauncher(), "");
  // The window is built after the launcher file is written and before the administrator's command
  // file exists, so the admin entry starts out disabled.
  TFrmMain& main = Main();
  // No administrator's command configured: the entry is off and says why.
  EXPECT_FALSE(main.ActManagerAdmin->isEnabled());
  // The tooltip must name the full path in quotes, so that a user can see which file to create.
  // The status tip carries the same text.
  const QString commandFile = QString::fromStdString((FTree.Root() / "Launcher/AdminManager.TXT").string());
  EXPECT_TRUE(main.ActManagerAdmin->toolTip().contains("\"" + commandFile + "\""))
      << main.ActManagerAdmin->toolTip().toStdString();
  EXPECT_EQ(main.ActManagerAdmin->statusTip(), main.ActManagerAdmin->toolTip());
  EXPECT_TRUE(main.MenuService->toolTipsVisible());
  std::FILE* file = std::fopen((FTree.Root() / "Launcher/AdminManager.TXT").c_str(), "w");
  std::fputs("/usr/bin/systemadm\n", file);
  std::fclose(file);
  // The mode is set to 0600 explicitly, so the outcome does not depend on the umask under which
  // the tests run.
  fs::permissions(FTree.Root() / "Launcher/AdminManager.TXT", fs::perms::owner_read | fs::perms::owner_write);
  // Qt emits this signal just before a menu opens. Emitting it by hand makes the window look at
  // the command file again without popping up a menu, and the entry turns on in the window that
  // already exists.
  emit main.MenuService->aboutToShow();
  EXPECT_TRUE(main.ActManagerAdmin->isEnabled());
  EXPECT_EQ(main.ActManagerAdmin->statusTip(), "");

  main.ActStartAll->trigger();
  main.ActStopAll->trigger();
  main.ActManagerAdmin->trigger();
  // The admin entry is enabled by now, so the two triggers below do reach their handlers; a
  // disabled QAction would ignore trigger() and prove nothing. Three commands went out before this
  // point, and the count of 3 further down shows that the busy state stopped both.
  FContext.Busy = true;
  main.ActStartAll->trigger();
  main.ActManagerAdmin->trigger();
  FContext.Busy = false;
  const std::string root = FTree.Root().string();
  ASSERT_EQ(FLauncher.Commands.size(), 3u);
  EXPECT_EQ(FLauncher.Commands[0], (TLauncherCommand{"0 \"/\" /bin/sh \"" + root + "/_Start.sh\""}));
  EXPECT_EQ(FLauncher.Commands[1], (TLauncherCommand{"0 \"/\" /bin/sh \"" + root + "/_Stop.sh\""}));
  // The command is the line from the file without its newline, put behind the same "0 "/"" prefix
  // as the start and stop commands.
  EXPECT_EQ(FLauncher.Commands[2], (TLauncherCommand{"0 \"/\" /usr/bin/systemadm"}));

  // "Manager": this system's units, read-only.
  FTemp.Write("units/ZOMA_ScriptsSvc_A.service", "Description=ZOMA Script: A\n");
  main.ActManager->trigger();
  QTreeWidget* units = FApp->FrmServiceManager->LVUnits;
  ASSERT_EQ(units->topLevelItemCount(), 1);
  EXPECT_EQ(units->topLevelItem(0)->text(0), "ZOMA_ScriptsSvc_A.service");
  EXPECT_EQ(units->topLevelItem(0)->text(1), "ZOMA Script: A");
  EXPECT_EQ(units->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(FApp->FrmServiceManager->LabStatus->text(), "");
  // No systemd to ask: said so, not an empty list without a word.
  fs::remove(FTemp.Path() / "bin/systemctl");
  // Refreshing after the program is gone must also drop the row from the earlier answer, so that
  // an old list does not stand beside the error. Just the beginning of the status is compared,
  // since the system's own reason follows it.
  FApp->FrmServiceManager->BtnRefresh->click();
  EXPECT_EQ(units->topLevelItemCount(), 0);
  EXPECT_TRUE(FApp->FrmServiceManager->LabStatus->text().startsWith(
      "The service manager (systemd) could not be asked: systemctl could not be started: "))
      << FApp->FrmServiceManager->LabStatus->text().toStdString();
}

TEST_F(MainWindowTest, SelectingEachKindsRowShowsItsFrame) {
  for (const auto& kind : InstanceKindDirs) {
    // The pointer difference is the kind's index in the table, so the third kind gets the instance
    // "I2". The loop below expects row 2 to show "I2", which ties the order of the list to the
    // order of the table.
    FTree.InstanceDir(fs::path(kind.ProgramDir).filename().string(), "I" + std::to_string(&kind - &InstanceKindDirs[0]));
  }
  TFrmMain& main = Main();
  // This has to stop the test on a mismatch, because the loop takes ten rows and uses each item
  // without a null check.
  ASSERT_EQ(main.LVJobs->topLevelItemCount(), 10);
  for (int row = 0; row < 10; ++row) {
    QTreeWidgetItem* item = main.LVJobs->topLevelItem(row);
    EXPECT_EQ(item->text(1).toStdString(), InstanceKindDirs[row].Kind);
    main.LVJobs->setCurrentItem(item);
    QWidget* frame = main.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->parentWidget(), main.PanRight);
    // The name in the edit field proves that the frame was loaded with the selected instance, not
    // just that a frame of the right kind was put up.
    EXPECT_EQ(frame->findChild<QLineEdit*>("InpInstanceName")->text(), "I" + QString::number(row));
    const std::map<std::string_view, QString> framed = {{"Input CSV", "FrameInputCSV"},
                                                        {"Input MySQL", "FrameInputMySql"},
                                                        {"Target MySQL", "FrameTargetMySql"},
                                                        {"Input Modbus TCP", "FrameInputModbusTcp"},
                                                        {"Input Weihenstephan", "FrameInputWeihenstephan"},
                                                        {"Input OPC", "FrameInputOpc"},
                                                        {"Input OPC UA", "FrameInputOpcUa"},
                                                        {"Target OPC", "FrameTargetOpc"},
                                                        {"Target OPC UA", "FrameTargetOpcUa"},
                                                        {"Script", "FrameScripts"}};
    // Every kind has its own frame.
    const auto own = framed.find(InstanceKindDirs[row].Kind);
    // A kind missing from the map ends the test here with its name, before own->second would be
    // read through the end iterator.
    ASSERT_NE(own, framed.end()) << InstanceKindDirs[row].Kind;
    EXPECT_EQ(frame->objectName(), own->second);
  }
  // Clearing the selection keeps the frame.
  QWidget* last = main.Frame();
  main.LVJobs->clearSelection();
  EXPECT_EQ(main.Frame(), last);
}

// A named pipe in the place of a file the frame reads: opening it once
// waited for a writer, which froze the whole window. Now it is reported as
// unreadable at once, and "Save" writes nothing. Writers turn up after 5 s,
// so that a tool that waits ends its waits.
TEST_F(MainWindowTest, ANamedPipeInAFilesPlaceIsReportedAtOnce) {
  // Kind is the folder in the tree and Caption the text in the list's type column. The first two
  // cases share one instance folder, so a case has to take its pipe away before the next one
  // begins.
  const struct {
    const char* Kind;  // folder
    const char* Caption;
    const char* File;
  } cases[] = {{"InputModbusTcp", "Input Modbus TCP", "Config.INI"},
               {"InputModbusTcp", "Input Modbus TCP", "Notes.TXT"},
               {"Scripts", "Script", "Script.TXT"},
               {"InputOpc", "Input OPC", "Filter.TXT"},
               {"InputCsv", "Input CSV", "VariableNames.DAT"}};
  // The folders must exist before the window reads the tree. Asking for the same folder again is
  // fine: it happens here for the two Modbus cases and once more below to get the path.
  for (const auto& c : cases) FTree.InstanceDir(c.Kind, "P");
  TFrmMain& main = Main();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const fs::path pipe = FTree.InstanceDir(c.Kind, "P") / c.File;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // For the first 5 s this thread does nothing but check the flag every 20 ms, so in a passing
    // run join() returns soon after done is set. After that it begins to release readers that are
    // stuck.
    std::thread writer([&] {
      const auto start = std::chrono::steady_clock::now();
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) continue;
        // Every waiting open of the pipe sees a writer come and go: an end
        // of file.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With O_NONBLOCK, opening a pipe for writing fails at once when no reader has it open, so
        // this thread cannot get stuck itself. A negative descriptor is therefore an expected
        // result and is skipped.
        if (fd >= 0) ::close(fd);
      }
    });
    FMessages.Errors.clear();
    // Two cases select the same Modbus row. Without clearing, the second would find the row
    // already selected, nothing would change and the frame would not be loaded again.
    main.LVJobs->clearSelection();
    QElapsedTimer timer;
    timer.start();
    for (int row = 0; row < main.LVJobs->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = main.LVJobs->topLevelItem(row);
      if (item->text(1) == c.Caption) main.LVJobs->setCurrentItem(item);
    }
    // A blocking open would last until the writers turn up after 5 s, so a limit of 2 s tells the
    // two behaviours apart and still leaves room for a slow machine.
    EXPECT_LT(timer.elapsed(), 2000);
    // The flag must be set before join(), since the thread loops until it sees it.
    done = true;
    writer.join();
    const std::string reported = "Could not read " + pipe.string() + ": it is not a regular file";
    EXPECT_EQ(FMessages.Errors, std::vector<std::string>{reported});
    main.Frame()->findChild<QPushButton*>("BtnSave")->click();
    // "Save" runs into the same pipe and reports it a second time, so the list holds the message
    // from loading and the one from saving.
    EXPECT_EQ(FMessages.Errors, (std::vector<std::string>{reported, reported}));
    fs::remove(pipe);
    // The pipe was the sole entry, so an empty folder after its removal shows that "Save" left
    // nothing behind, neither a settings file nor a temporary one.
    EXPECT_TRUE(fs::is_empty(pipe.parent_path()));
  }
}

TEST_F(MainWindowTest, UninstallRebuildsTheListAndKeepsTheFrame) {
  FTree.InstanceDir("Scripts", "A");
  FTree.InstanceDir("Scripts", "B");
  TFrmMain& main = Main();
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  QWidget* frame = main.Frame();
  main.ActUninstall->trigger();
  EXPECT_FALSE(fs::exists(FTree.Root() / "Scripts/Instances/A"));
  ASSERT_EQ(main.LVJobs->topLevelItemCount(), 1);
  EXPECT_EQ(main.LVJobs->topLevelItem(0)->text(0), "B");
  // The selection must not slide on to "B", which has moved up into row 0. If it did, triggering
  // the command again would uninstall an instance nobody chose.
  EXPECT_TRUE(main.LVJobs->selectedItems().isEmpty());
  EXPECT_EQ(main.Frame(), frame);
  // Nothing selected: nothing happens.
  main.ActUninstall->trigger();
  EXPECT_TRUE(fs::exists(FTree.Root() / "Scripts/Instances/B"));
}

QStringList Names(const QTreeWidget* AList) {
  QStringList names;
  for (int i = 0; i < AList->topLevelItemCount(); ++i) names << AList->topLevelItem(i)->text(0);
  return names;
}

// The list's pixels as the window shows them now, beside the list drawn
// afresh: equal when nothing stale is left on the screen.
void ExpectShownAsDrawn(TFrmMain& AMain) {
  // Pending repaints must reach the screen before it is read. Five rounds of at most 20 ms bound
  // the wait at about 100 ms.
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QWidget* viewport = AMain.LVJobs->viewport();
  // grabWindow takes offsets within the given window, so the viewport's corner is first translated
  // into the main window's coordinates.
  const QPoint at = viewport->mapTo(&AMain, QPoint(0, 0));
  const QImage shown = AMain.screen()
                           ->grabWindow(AMain.winId(), at.x(), at.y(), viewport->width(), viewport->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  // grab() makes the widget paint itself into a new image, whereas grabWindow above reads what is
  // already on the screen. Both are converted to RGB32 because images in different formats could
  // differ without any visible difference.
  const QImage drawn = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, drawn);
}

// What the list shows is what is on disk, at once: after a removal and
// after folders made by hand, in the rows and on the screen.
TEST_F(MainWindowTest, EveryReloadShowsExactlyTheFoldersOnDisk) {
  for (const char* name : {"A", "B", "C"}) FTree.InstanceDir("Scripts", name);
  TFrmMain& main = Main();
  main.show();
  // Until the window is exposed there is nothing of it on the screen to compare.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  ExpectShownAsDrawn(main);

  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(1));
  ExpectShownAsDrawn(main);
  // Row 1 of A, B, C is "B". Removing it moves "C" up, and the last row's old place must then be
  // painted empty.
  main.ActUninstall->trigger();
  EXPECT_EQ(Names(main.LVJobs), (QStringList{"A", "C"}));
  ExpectShownAsDrawn(main);

  // Folders made by hand while a row is selected.
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(1));
  ExpectShownAsDrawn(main);
  for (const char* name : {"D", "E"}) FTree.InstanceDir("Scripts", name);
  main.ReloadInstances();
  EXPECT_EQ(Names(main.LVJobs), (QStringList{"A", "C", "D", "E"}));
  ExpectShownAsDrawn(main);
  // Deleting the first folder shifts every remaining row up by one, so each row must be repainted,
  // not just the end of the list.
  fs::remove_all(FTree.Root() / "Scripts/Instances/A");
  main.ReloadInstances();
  EXPECT_EQ(Names(main.LVJobs), (QStringList{"C", "D", "E"}));
  ExpectShownAsDrawn(main);
}

TEST_F(MainWindowTest, InstallServiceButtonShowsTheDialogAndReloads) {
  TFrmMain& main = Main();
  // Plays the launcher's part: when the install command runs, the unit file appears, and the fake
  // systemctl then knows the new service.
  FLauncher.OnRun = [this](const TLauncherCommand&) {
    FTemp.Write("units/ZOMA_InputModbusTcpSvc_Line4.service", "Description=ZOMA Modbus TCP: Line4\n");
  };
  // The click below does not return until the dialog is finished, so the input has to be queued
  // beforehand. The timer fires in the event loop that runs while the dialog is open, fills in the
  // fields and presses its button.
  QTimer::singleShot(0, [this] {
    TFrmInstallService* dialog = FApp->FrmInstallService;
    EXPECT_TRUE(dialog->isVisible());
    dialog->ComboType->setCurrentText("Input Modbus TCP");
    dialog->InpInstanceName->setText("Line4");
    dialog->BtnInstall->click();
  });
  main.BtnInstallService->click();
  EXPECT_FALSE(FApp->FrmInstallService->isVisible());
  EXPECT_FALSE(FApp->FrmInstallService->Aborted);
  ASSERT_EQ(main.LVJobs->topLevelItemCount(), 1);
  EXPECT_EQ(main.LVJobs->topLevelItem(0)->text(0), "Line4");
  EXPECT_EQ(main.LVJobs->topLevelItem(0)->text(1), "Input Modbus TCP");
}

TEST_F(MainWindowTest, SizedToTheScreenAndNoClosingWhileBusy) {
  TFrmMain& main = Main();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The product is cut to a whole number, not rounded up: a screen 1366 wide gives 1229.4 and so a
  // window of 1229.
  EXPECT_EQ(main.width(), static_cast<int>(screen.width() * 0.9));
  EXPECT_EQ(main.height(), static_cast<int>(screen.height() * 0.9));
  EXPECT_EQ(main.geometry().center(), screen.center());
  main.show();
  FContext.Busy = true;
  EXPECT_FALSE(main.close());
  EXPECT_TRUE(main.isVisible());
  FContext.Busy = false;
  EXPECT_TRUE(main.close());
}

// Start, Stop, Start all and Stop all last until systemd has done their
// steps: meanwhile the tool is busy as during an installation, so no other
// launcher command starts and the window stays, showing the busy cursor;
// the outcome is told at the end, and the tool is free again.
TEST_F(MainWindowTest, AStartedCommandKeepsTheToolBusyUntilItEnds) {
  // The instance gives the list a row to select, whose frame has the "Stop" button tried below.
  FTree.InstanceDir("Scripts", "A");
  TFrmMain& main = Main();
  main.show();
  // The recorder now keeps the completion callback in Held instead of finishing the command, so
  // the command counts as running until the test calls the callback.
  FLauncher.HoldStarts = true;
  main.ActStartAll->trigger();
  EXPECT_TRUE(FContext.Busy);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // Four attempts follow while the first command is still running: "Stop all", the frame's "Stop"
  // button, an installation and closing the window. The single recorded command afterwards shows
  // that none of them reached the launcher.
  main.ActStopAll->trigger();
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  main.Frame()->findChild<QPushButton*>("BtnStop")->click();
  EXPECT_EQ(InstallInstance(FContext, "Script", "B", ""), TInstallOutcome::Nothing);
  EXPECT_FALSE(main.close());
  ASSERT_EQ(FLauncher.Commands.size(), 1u);
  EXPECT_TRUE(FLauncher.Commands[0].Text.ends_with("/_Start.sh\""));

  TLauncherOutcome failed;
  failed.Exit = {1, 0};
  failed.Lines = {"Service ZOMA_StoreSvc could not be started: no bus"};
  // Calling the held callback is what ends the command. With a failed outcome it must free the
  // tool, restore the cursor and show the launcher's lines below the heading, separated by an
  // empty line.
  const TLauncherRunner::TDone done = std::move(FLauncher.Held.at(0));
  done(failed);
  EXPECT_FALSE(FContext.Busy);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not start all services\n\n"
                                                       "Service ZOMA_StoreSvc could not be started: no bus"});
  FLauncher.HoldStarts = false;
  main.ActStopAll->trigger();
  // The recorder still holds the first command, so 2 means that exactly one more went out once the
  // tool was free again.
  EXPECT_EQ(FLauncher.Commands.size(), 2u);
  EXPECT_TRUE(main.close());
}

// The real launcher runner, run as root would run it (without pkexec, which
// cannot run here), on a stand-in launcher program: a script that answers as
// the launcher does when it refuses a command.
class LauncherFailureTest : public ::testing::Test {
 protected:
  // FPaths is a member declared before FLauncher because the runner is constructed from it. The
  // context then gets the same paths, so the test's script lies exactly where the runner looks for
  // the launcher.
  LauncherFailureTest()
      : FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", FTemp.Path() / "units").string()),
        FPaths(tooltest::TreePaths(FTree.Root() / "Config")),
        FLauncher(FPaths, true),
        FContext{FPaths, FBackend, FLauncher, FMessages} {
    tooltest::QtApp<QApplication>();
  }

  void RefusingLauncher() {
    const fs::path program = FPaths.TreeLauncher();
    std::FILE* file = std::fopen(program.c_str(), "w");
    std::fputs("#!/bin/sh\necho 'a line before' >&2\n"
               "echo \"ZOMA_Launcher: Command refused: not one of this system's commands\" >&2\nexit 3\n",
               file);
    // The script must be closed before it is run, because Linux refuses to execute a file that is
    // still open for writing. It also needs the execute permission set next.
    std::fclose(file);
    fs::permissions(program, fs::perms::owner_all);
  }

  TFrmMain& Main() {
    if (!FApp) FApp = std::make_unique<TConfigApp>(FContext);
    return *FApp->FrmMain;
  }

  // Serves events until a message was shown; false after 10 s.
  bool WaitForMessage() {
    // The runner reports the end of a command through the event loop, so the test has to serve
    // events; merely sleeping would not let the message arrive.
    return tooltest::ServeEventsUntil([this] { return !FMessages.Messages.empty(); }, 10000);
  }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  TSystemctlBackend FBackend;
  TToolPaths FPaths;
  TProcessLauncherRunner FLauncher;
  tooltest::TRecordingMessages FMessages;
  TToolContext FContext;
  std::unique_ptr<TConfigApp> FApp;
};

// Below the meaning of its exit code, every line the launcher wrote.
const std::string Refused =
    "The launcher refused the command (exit code 3).\n"
    "a line before\n"
    "ZOMA_Launcher: Command refused: not one of this system's commands";

TEST_F(LauncherFailureTest, ARefusedCommandShowsTheLaunchersReason) {
  RefusingLauncher();
  FTree.InstanceDir("Scripts", "A");
  TFrmMain& main = Main();

  // Commands that do not wait: the answer comes when the launcher has ended.
  main.ActStartAll->trigger();
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not start all services\n\n" + Refused});

  // Messages has to be emptied along with Errors, because WaitForMessage looks at Messages. A
  // leftover entry would let it return before the second command had answered.
  FMessages.Errors.clear();
  FMessages.Messages.clear();
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  main.Frame()->findChild<QPushButton*>("BtnStart")->click();
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not start the service\n\n" + Refused});

  // A waiting command: the Part's message, then the reason.
  FMessages.Errors.clear();
  FMessages.Messages.clear();
  // The installation waits for the launcher itself, so its message is already there when the call
  // returns and no WaitForMessage is needed.
  EXPECT_EQ(InstallInstance(FContext, "Script", "B", ""), TInstallOutcome::Failed);
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not install service instance\n\n" + Refused});
  EXPECT_FALSE(fs::exists(FTree.Root() / "Scripts/Instances/B"));
}

TEST_F(LauncherFailureTest, ALauncherThatCannotStartSaysSo) {
  // A launcher that cannot be run (no execute bit, which even root needs).
  platform::WriteFileAtomic(FPaths.TreeLauncher(), "#!/bin/sh\nexit 0\n");
  fs::permissions(FPaths.TreeLauncher(), fs::perms::owner_read | fs::perms::owner_write);
  // The program did not run, so the text gives the system's reason for the failed start in place
  // of an exit code and output lines.
  const std::string reason = "The launcher could not be started: Cannot start \"" +
                             FPaths.TreeLauncher().string() + "\": Permission denied";
  FTree.InstanceDir("Scripts", "A");
  TFrmMain& main = Main();
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  main.Frame()->findChild<QPushButton*>("BtnStop")->click();
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not stop the service\n\n" + reason});

  FMessages.Errors.clear();
  FMessages.Messages.clear();
  EXPECT_EQ(InstallInstance(FContext, "Script", "B", ""), TInstallOutcome::Failed);
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not install service instance\n\n" + reason});
}

TEST(HomepageTest, OnlyWebAddressesAreOpened) {
  EXPECT_TRUE(IsWebAddress(HomepageAddress));
  EXPECT_TRUE(IsWebAddress("http://example.com/x"));
  // Besides other schemes, the list has an address without a scheme and an empty one: text that
  // merely looks like a host name is not accepted.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "example.com", ""}) {
    EXPECT_FALSE(IsWebAddress(address)) << address;
  }
}

}  // namespace
