// The settings frame base (with a task kind of the test's own), the Input
// CSV frame, the log viewer, the store dialogs and the data view, offscreen,
// on real files; the data view reads the real store running in this process.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCommandLinkButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "common/UnitProject.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/StoreSettings.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/SettingsFrame.h"
#include "config-tool/ui/UnitFrameInputCSV.h"
#include "config-tool/ui/UnitFrmConfigDataStore.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/config-tool/StoreThread.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/config-tool/ToolWindowsFixture.h"
#include "tests/support/InstallTree.h"
#include "tests/support/PathSwapper.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;
using namespace std::chrono_literals;

// Service states set by the test; asked without a process.
class TScriptedServices : public TServiceBackend {
 public:
  // Notes the name before answering, so Asked holds every question in order, whether it came here
  // directly or through QueryAsync. A test can then check which service was asked about, and that
  // none was. The display text is empty just for SvcUnknown.
  TServiceState Query(const std::string& AService) override {
    Asked.push_back(AService);
    return {State, State == SvcUnknown ? "" : "Display"};
  }
  // Calls ADone before it returns, on the caller's own thread. That is why the tests can read the
  // lights on the line after OnTimer1Sec() without serving events first.
  void QueryAsync(const std::string& AService, std::function<void(TServiceState)> ADone) override {
    ADone(Query(AService));
  }
  TUnitList ListUnits() override { return {{}, "no service manager here"}; }

  // Set by a test before it lets a window ask; both queries answer with whatever it holds at that
  // moment.
  uint32_t State = SvcUnknown;
  std::vector<std::string> Asked;
};

// Serves events until `APred` holds; false after 10 s.
template <class P>
bool PumpUntil(P APred) {
  // The condition is tested before the time, so one that already holds returns at once. A
  // condition that never comes true ends as a failed ASSERT_TRUE in the caller instead of a test
  // that hangs. The wait in each round gives other threads time to work, and the results they post
  // are served in the same loop.
  QElapsedTimer timer;
  timer.start();
  while (!APred()) {
    if (timer.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

// Creates the file if it is missing. Binary mode keeps "\r\n" as the two bytes given, and the
// stream closes on return, so the text is in the file before the caller starts to wait for the
// viewer.
void Append(const fs::path& AFile, const std::string& AText) {
  std::ofstream out(AFile, std::ios::binary | std::ios::app);
  out << AText;
}

using ToolWindowsTest = tooltest::ToolWindowsFixture<TScriptedServices>;

// ---- A kind with tasks, as the test defines it ----

class TTestTask : public TTaskRecord {
 public:
  // The smallest task there can be: one text that is both the row's summary and the single key
  // saved. Save() here and TTestFrame::ReadTask() must use the same section and key, or the saved
  // tasks would come back with empty names.
  explicit TTestTask(std::string AName) : Name(std::move(AName)) {}
  std::string Summary() const override { return Name; }
  void Save(platform::IniFile& AFile) const override { AFile.WriteString("Output", "Name", Name); }
  std::string Name;
};

// One input for the one field of TTestTask. The frame fills it through ClearInputs() for a new
// task or LoadTask() for an existing one, and gets a new record from BuildTask() when the input is
// applied.
class TTestTaskDialog : public TTaskDialogBase {
 public:
  explicit TTestTaskDialog(QWidget* AParent) : TTaskDialogBase(AParent), InpName(new QLineEdit(this)) {
    Inputs()->addWidget(InpName);
  }
  void ClearInputs() override { InpName->clear(); }
  // The cast is unchecked. It holds because both makers of records here, BuildTask() and
  // TTestFrame::ReadTask(), return a TTestTask; a second record type in this frame would break it.
  void LoadTask(const TTaskRecord& ATask) override {
    InpName->setText(QString::fromStdString(static_cast<const TTestTask&>(ATask).Name));
  }
  std::unique_ptr<TTaskRecord> BuildTask() const override {
    // Plays the part of a number field with wrong text in it. The tests expect this message word
    // for word among the reported errors, and the task list unchanged.
    if (InpName->text() == "bad") throw platform::EConvertError("'bad' is not a valid integer value");
    return std::make_unique<TTestTask>(InpName->text().toStdString());
  }
  QLineEdit* InpName;
};

// Borrows a real instance kind, so that folder and service names are real ones, but brings its own
// task type and dialog. FindInstanceKind() is dereferenced unchecked, so the kind's name must be
// one the tool knows.
class TTestFrame : public TSettingsFrame {
 public:
  TTestFrame(TConfigApp& AApp, const std::string& AName)
      : TSettingsFrame(AApp, *FindInstanceKind("Input Modbus TCP"), AName, nullptr), Dialog(this) {
    // These calls stand in the body of the most derived constructor because loading needs
    // LoadConfig() and ReadTask() of this class. During the base constructor a virtual call would
    // not reach them, and Dialog would not exist yet.
    AddTaskList();
    FinishCreate();
  }
  // A member that also has the frame as its Qt parent. Members are destroyed before the base
  // class, and a dying child takes itself off its parent's list, so the frame does not delete it a
  // second time.
  TTestTaskDialog Dialog;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override {
    // Without the key the input shows 1000, and SaveConfig() then writes that number out. The
    // notes test relies on this: its file starts without [Query] and ends with IntervalMS=1000.
    InpInterval->setValue(AIni.ReadInteger("Query", "IntervalMS", 1000));
  }
  void SaveConfig(platform::IniFile& AIni) override { AIni.WriteInteger("Query", "IntervalMS", InpInterval->value()); }
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override {
    return std::make_unique<TTestTask>(AFile.ReadString("Output", "Name", ""));
  }
  TTaskDialogBase* TaskDialog() override { return &Dialog; }
};

// The texts as the user sees them, number included, such as "1: task2". Comparing whole lists
// checks order, numbering and row count at once.
QStringList Rows(const QListWidget* AList) {
  QStringList rows;
  for (int i = 0; i < AList->count(); ++i) rows << AList->item(i)->text();
  return rows;
}

class FrameTest : public ToolWindowsTest {
 protected:
  FrameTest() : FDir(FTree.InstanceDir("InputModbusTcp", "Line4")) {}

  // Runs the task dialog: types `AName` and applies (or aborts when empty).
  void AnswerDialog(TTestFrame& AFrame, const QString& AName) {
    // Must be called before the click or key that opens the dialog. That action returns only when
    // the dialog closes, so the zero timer fires inside the dialog's own event loop. The name is
    // captured by value because this function has returned by then; the frame is captured by
    // reference and must still be alive.
    QTimer::singleShot(0, [&AFrame, AName] {
      if (AName.isEmpty()) {
        QTest::keyClick(&AFrame.Dialog, Qt::Key_Escape);
        return;
      }
      AFrame.Dialog.InpName->setText(AName);
      AFrame.Dialog.BtnApply->click();
    });
  }

  fs::path FDir;
};

TEST_F(FrameTest, StatusLinesAndLightsFollowTheService) {
  TTestFrame frame(App(), "Line4");
  // The text before any answer of the service has been shown; the first tick below replaces it.
  EXPECT_EQ(frame.Lights.LabStatus->text(), "...");
  EXPECT_FALSE(frame.InpInstanceName->isEnabled());
  EXPECT_TRUE(frame.Timer1Sec->isActive());
  EXPECT_EQ(frame.Timer1Sec->interval(), 1000);
  // The expected text and colours come from StatusView() itself, so this loop checks that the
  // frame passes them on unchanged. It does not check that the table behind them is right.
  for (uint32_t state = 0; state <= 7; ++state) {
    FServices.State = state;
    frame.OnTimer1Sec();
    const TStatusView view = StatusView(state);
    EXPECT_EQ(frame.Lights.LabStatus->text().toStdString(), view.Text);
    EXPECT_EQ(frame.Lights.ShapeRed->Colour(), view.Red) << state;
    EXPECT_EQ(frame.Lights.ShapeYellow->Colour(), view.Yellow) << state;
    EXPECT_EQ(frame.Lights.ShapeGreen->Colour(), view.Green) << state;
  }
  // The service name ends in the instance name, so "Line4" gives a service of its own.
  EXPECT_EQ(FServices.Asked.back(), "ZOMA_InputModbusTcpSvc_Line4");

  frame.BtnStart->click();
  frame.BtnStop->click();
  ASSERT_EQ(FLauncher.Commands.size(), 2u);
  EXPECT_EQ(FLauncher.Commands[0],
            (TLauncherCommand{"0 \"/\" systemctl start ZOMA_InputModbusTcpSvc_Line4.service"}));
  EXPECT_EQ(FLauncher.Commands[1],
            (TLauncherCommand{"0 \"/\" systemctl stop ZOMA_InputModbusTcpSvc_Line4.service"}));
  // A folder made by hand under a name no service can have: nothing asked or run.
  FTree.InstanceDir("InputModbusTcp", "made-by-hand");
  TTestFrame odd(App(), "made-by-hand");
  // Taken after the frame was built, so that only the tick below could raise the number.
  const size_t asked = FServices.Asked.size();
  odd.OnTimer1Sec();
  EXPECT_EQ(odd.Lights.LabStatus->text(), "Status: Unknown!");
  EXPECT_EQ(FServices.Asked.size(), asked);
  odd.BtnStart->click();
  // Still the two commands of the first frame: the click on "Start" was turned down before it
  // reached the launcher. The single error in the next check also shows that neither opening the
  // frame nor the tick complained.
  EXPECT_EQ(FLauncher.Commands.size(), 2u);
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Invalid instance name"});
}

TEST_F(FrameTest, TasksAreEditedAndSavedInListOrder) {
  fs::create_directories(FDir / "Tasks");
  for (int i = 0; i < 3; ++i) {
    platform::WriteFileAtomic(FDir / "Tasks" / (std::to_string(i) + ".INI"),
                              "[Output]\r\nName=task" + std::to_string(i) + "\r\n");
  }
  TTestFrame frame(App(), "Line4");
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: task0", "1: task1", "2: task2"}));
  EXPECT_EQ(frame.InpInterval->minimum(), 0);

  // Ctrl+Space takes the highlight off the row under the focus frame:
  // "Remove" has no row then.
  frame.LBTasklist->setCurrentRow(1);
  // The row stays the current one and only loses its selection. "Remove" therefore has to go by
  // the selection; going by the current row would delete task 1 here.
  QTest::keyClick(frame.LBTasklist, Qt::Key_Space, Qt::ControlModifier);
  frame.BtnRemove->click();
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: task0", "1: task1", "2: task2"}));

  // Remove task 1: the rest renumbered, in the list and in the files.
  frame.LBTasklist->setCurrentRow(1);
  // Selecting row 1 again gives "Remove" its row back, even though the current row had not changed
  // in between.
  frame.BtnRemove->click();
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: task0", "1: task2"}));
  ASSERT_TRUE(frame.BtnSaveClick());
  // Three files were there and two tasks are left, so saving has to delete "2.INI" as well as
  // rewrite the others. A leftover file would bring a removed task back at the next load.
  EXPECT_EQ(platform::ListOrdered(FDir / "Tasks", platform::EntryKind::Files),
            (std::vector<std::string>{"0.INI", "1.INI"}));
  // What was in "2.INI" is now in "1.INI": the file's number is the row's place in the list, not a
  // lasting identity of the task.
  EXPECT_EQ(platform::IniFile(FDir / "Tasks/1.INI").ReadString("Output", "Name", ""), "task2");

  // Add; edit the first by double click (stays in place, the last row is
  // selected); abort and a failing input change nothing.
  AnswerDialog(frame, "added");
  frame.BtnAdd->click();
  frame.LBTasklist->setCurrentRow(0);
  AnswerDialog(frame, "edited");
  // Row 0 held "task0" and now holds "edited" in the same place, while the selection moves to the
  // last of three rows, row 2.
  frame.LBTasklistDblClick();
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: edited", "1: task2", "2: added"}));
  EXPECT_EQ(frame.LBTasklist->currentRow(), 2);
  frame.LBTasklist->setCurrentRow(1);
  AnswerDialog(frame, "");
  frame.LBTasklistDblClick();
  AnswerDialog(frame, "bad");
  frame.BtnAdd->click();
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: edited", "1: task2", "2: added"}));
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"'bad' is not a valid integer value"});
  // A new task starts with empty inputs.
  QTimer::singleShot(0, [&frame] {
    // The text typed last was "bad", so an empty input proves that ClearInputs() ran for this new
    // task. Aborted is already true while the dialog is open, so abort is the state it starts
    // from.
    EXPECT_EQ(frame.Dialog.InpName->text(), "");
    EXPECT_TRUE(frame.Dialog.Aborted);
    frame.Dialog.BtnAbort->click();
  });
  frame.BtnAdd->click();

  frame.InpInterval->setValue(250);
  ASSERT_TRUE(frame.BtnSaveClick());
  // A second frame on the same folder gets its rows and interval from the files alone, which shows
  // that everything above was really stored.
  TTestFrame again(App(), "Line4");
  EXPECT_EQ(Rows(again.LBTasklist), (QStringList{"0: edited", "1: task2", "2: added"}));
  EXPECT_EQ(again.InpInterval->value(), 250);
}

TEST_F(FrameTest, NotesRoundTripAndARemovedInstanceIsNotCreatedAgain) {
  // The length is given because the text is full of zero bytes; without it the string would end
  // after three bytes. The 14 bytes are the two of the byte order mark and six characters of two
  // bytes each, the last two being the line end.
  const std::string utf16("\xFF\xFE" "N\0o\0t\0\xE9\0\r\0\n\0", 14);
  platform::WriteFileAtomic(FDir / "Notes.TXT", utf16);
  platform::WriteFileAtomic(FDir / "Config.INI", "[Service]\r\nCreated=then\r\n");
  TTestFrame frame(App(), "Line4");
  EXPECT_EQ(frame.TxtNotes->toPlainText(), QString::fromUtf8("Not\xC3\xA9"));
  ASSERT_TRUE(frame.BtnSaveClick());
  // The box shows the text without its final line break, and saving puts that back and keeps the
  // file's encoding. An unchanged note therefore comes out byte for byte as it went in.
  EXPECT_EQ(platform::ReadFileBytes(FDir / "Notes.TXT"), utf16);
  // Saving merges into the file as read: the key the frame does not know stays, and its own
  // section is added behind a blank line.
  EXPECT_EQ(platform::ReadFileBytes(FDir / "Config.INI"),
            "[Service]\r\nCreated=then\r\n\r\n[Query]\r\nIntervalMS=1000\r\n");

  // The frame is still open on a folder that is now gone. Writing its files must not bring the
  // folder back, which would make a removed instance appear again.
  fs::remove_all(FDir);
  EXPECT_FALSE(frame.BtnSaveClick());
  ASSERT_EQ(FMessages.Errors.size(), 1u);
  EXPECT_EQ(FMessages.Errors[0], "The instance folder no longer exists: " + FDir.string());
  EXPECT_FALSE(fs::exists(FDir));
}

// Return and F2 on a task row edit it, as a double click does.
TEST_F(FrameTest, ReturnOrF2OnATaskRowEditsIt) {
  fs::create_directories(FDir / "Tasks");
  for (int i = 0; i < 2; ++i) {
    platform::WriteFileAtomic(FDir / "Tasks" / (std::to_string(i) + ".INI"),
                              "[Output]\r\nName=task" + std::to_string(i) + "\r\n");
  }
  TTestFrame frame(App(), "Line4");
  frame.show();
  QApplication::setActiveWindow(&frame);
  frame.LBTasklist->setFocus();
  int row = 0;
  // The rows alternate 0, 1, 0 and each round adds one "+". Return makes "task0+", Enter makes
  // "task1+" and F2 makes "task0++", so a key that did nothing shows in the final list too.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
    SCOPED_TRACE(key);
    frame.LBTasklist->setCurrentRow(row);
    // Cuts off the number, colon and space, three characters as long as the row number has one
    // digit.
    const QString expected = Rows(frame.LBTasklist)[row].mid(3);
    QString shown;
    // Runs while keyClick() below is still waiting for the dialog, so the reference to the local
    // text is valid. If the key opened nothing, the text would still be empty at the comparison.
    QTimer::singleShot(0, [&frame, &shown] {
      shown = frame.Dialog.InpName->text();
      frame.Dialog.InpName->setText(frame.Dialog.InpName->text() + "+");
      frame.Dialog.BtnApply->click();
    });
    // The Enter key of the number block arrives with the keypad modifier, as from a real keyboard;
    // a handler that insists on no modifiers would miss it.
    QTest::keyClick(frame.LBTasklist, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(shown, expected);
    row = 1 - row;
  }
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: task0++", "1: task1+"}));
}

// A "Config.INI" that exists but cannot be read is reported when the frame
// opens, and "Save" then writes nothing of the instance.
TEST_F(FrameTest, AnUnreadableConfigIsReportedAndNothingIsSaved) {
  fs::create_directories(FDir / "Tasks");
  platform::WriteFileAtomic(FDir / "Tasks/0.INI", "[Output]\r\nName=task0\r\n");
  platform::WriteFileAtomic(FDir / "Notes.TXT", "notes\r\n");
  // A folder in its place: unreadable even for root.
  fs::create_directories(FDir / "Config.INI");
  platform::WriteFileAtomic(FDir / "Config.INI/inside", "x");
  // One line for each entry under the folder, with path, time of last change and contents. The
  // time gives away a file rewritten with the same bytes. The lines are sorted because the
  // iterator promises no order.
  const auto snapshot = [this] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(FDir)) {
      entries.push_back(entry.path().string() + " " +
                        std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()) + " " +
                        (entry.is_regular_file() ? platform::ReadFileBytes(entry.path()).value_or("?") : "<dir>"));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const std::vector<std::string> before = snapshot();
  const std::string unreadable = "Could not read " + (FDir / "Config.INI").string() + ": it is a folder";

  TTestFrame frame(App(), "Line4");
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{unreadable});
  frame.TxtNotes->setPlainText("changed");
  frame.InpInterval->setValue(5);
  EXPECT_FALSE(frame.BtnSaveClick());
  // Saving reports the same reason a second time, so a user who dismissed the first message still
  // learns why nothing was stored.
  EXPECT_EQ(FMessages.Errors, (std::vector<std::string>{unreadable, unreadable}));
  // Neither the changed note nor the task file was touched, although both could have been written:
  // the unreadable settings stop the whole save before its first write.
  EXPECT_EQ(snapshot(), before);
}

// "Config.INI" trading places with a symbolic link (which the tool does not
// follow) while frames load: a frame that read the file shows its keys, and
// one that could not read it says why and refuses "Save", which would write
// the defaults it shows over the stored keys.
TEST_F(FrameTest, WhatTheFrameCouldNotReadItRefusesToSave) {
  // 4321 differs from the default of 1000, so the interval a frame shows tells whether its load
  // read the file.
  const std::string stored = "[Query]\r\nIntervalMS=4321\r\n[Other]\r\nKeep=1\r\n";
  platform::WriteFileAtomic(FDir / "Config.INI", stored);
  // The link leads to a name that is never created. It takes the file's place under "Config.INI"
  // whenever the two are swapped.
  fs::create_symlink("Elsewhere.INI", FDir / "Config.swap");
  // The reason is "it is a symbolic link", or the open's own words when the
  // swap came between the open and the look at what failed it.
  const std::string unreadable = "Could not read " + (FDir / "Config.INI").string() + ": ";
  int defaultsShown = 0;
  // How a load and a swap meet is chance, so the test tries up to 300 loads and stops early once
  // 10 of them have failed to read the file.
  for (int i = 0; i < 300 && defaultsShown < 10; ++i) {
    SCOPED_TRACE(i);
    FMessages.Errors.clear();
    std::unique_ptr<TTestFrame> frame;
    {
      // Lives only for this block, so the names change places during the load and are at rest for
      // the checks that follow.
      const testsupport::PathSwapper swapper(FDir / "Config.INI", FDir / "Config.swap");
      frame = std::make_unique<TTestFrame>(App(), "Line4");
    }
    // The swapping may end with the link under the real name. Three renames put the file back
    // there, so that the later refusal to save comes from the failed load and not from a link
    // still in the way. A rename moves the link itself, not what it leads to.
    if (fs::is_symlink(FDir / "Config.INI")) {
      fs::rename(FDir / "Config.INI", FDir / "Config.tmp");
      fs::rename(FDir / "Config.swap", FDir / "Config.INI");
      fs::rename(FDir / "Config.tmp", FDir / "Config.swap");
    }
    if (frame->InpInterval->value() == 4321) {
      ASSERT_TRUE(FMessages.Errors.empty()) << FMessages.Errors.front();
      continue;
    }
    ++defaultsShown;
    ASSERT_EQ(FMessages.Errors.size(), 1u);
    ASSERT_TRUE(FMessages.Errors[0].starts_with(unreadable)) << FMessages.Errors[0];
    // By now "Config.INI" is an ordinary readable file again, yet saving must still refuse. The
    // frame shows 1000, and writing that would replace the stored 4321.
    ASSERT_FALSE(frame->BtnSaveClick());
    ASSERT_EQ(FMessages.Errors.size(), 2u);
    ASSERT_EQ(FMessages.Errors[1], FMessages.Errors[0]);
    ASSERT_EQ(platform::ReadFileBytes(FDir / "Config.INI"), stored);
  }
  // The swaps reached the loads.
  EXPECT_GT(defaultsShown, 0);
}

// ---- Input CSV ----

TEST_F(ToolWindowsTest, InputCsvFrameShowsDefaultsAndSavesItsFiles) {
  const fs::path dir = FTree.InstanceDir("InputCsv", "Daily");
  {
    TFrameInputCSV frame(App(), "Daily", nullptr);
    EXPECT_EQ(frame.InpDir->text(), "");
    EXPECT_EQ(frame.InpFile->text(), "");
    EXPECT_EQ(frame.InpDelimiter->text(), ";");
    EXPECT_EQ(frame.InpQuote->text(), "\"");
    EXPECT_EQ(frame.InpInterval->value(), 1000);
    EXPECT_EQ(frame.InpInterval->minimum(), 0);
    EXPECT_TRUE(frame.CBNotFirstLine->isChecked());
    EXPECT_FALSE(frame.CBNotFirstLine->isEnabled());
    EXPECT_EQ(frame.TxtNames->toPlainText(), "");
    // This kind has no tasks, so the frame has no task group and the pointer stays null. Code that
    // handles all frames has to allow for that.
    EXPECT_EQ(frame.GrpTasks, nullptr);

    frame.TxtNotes->setPlainText("daily export");
    frame.InpDir->setText("/srv/csv in");
    frame.InpFile->setText("*.csv");
    // A lone quote character is a hard case for a settings file that may wrap values in quotes.
    // The bytes checked below show both quote characters written bare.
    frame.InpDelimiter->setText("'");
    frame.InpQuote->setText("\"");
    frame.InpInterval->setValue(5000);
    frame.TxtNames->setPlainText("Line.Count\nLine.Speed");
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  EXPECT_EQ(platform::ReadFileBytes(dir / "Notes.TXT"), "daily export\r\n");
  // The box separates lines with a plain line feed; the file gets a carriage return and line feed
  // after each name, the last included.
  EXPECT_EQ(platform::ReadFileBytes(dir / "VariableNames.DAT"), "Line.Count\r\nLine.Speed\r\n");
  EXPECT_EQ(platform::ReadFileBytes(dir / "Config.INI"),
            "[Import]\r\nDir=/srv/csv in\r\nMask=*.csv\r\nDelimiter='\r\nQuote=\"\r\nIntervalMS=5000\r\n"
            "NotFirstLine=1\r\n");
  // "Do not import first line" keeps the value read.
  platform::WriteFileAtomic(dir / "Config.INI", "[Import]\r\nNotFirstLine=0\r\nDelimiter=\" \"\r\n");
  TFrameInputCSV frame(App(), "Daily", nullptr);
  // The box is disabled, so the user cannot change it and it can only pass on what was read.
  // Saving must write the 0 back and not the ticked default.
  EXPECT_FALSE(frame.CBNotFirstLine->isChecked());
  EXPECT_EQ(frame.InpDelimiter->text(), " ");
  EXPECT_EQ(frame.TxtNames->toPlainText(), "Line.Count\nLine.Speed");
  ASSERT_TRUE(frame.BtnSaveClick());
  EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Import", "NotFirstLine", ""), "0");
  // A blank as delimiter has to survive being written and read, although a bare blank at the end
  // of a line is easily trimmed away.
  EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Import", "Delimiter", ""), " ");
}

// "Start" and "Stop" of the frames and of the store dialog go through the
// launcher, which asks for an administrator: they carry the mark, drawn even
// where no icon theme is installed (as here, offscreen), and it shows on the
// button. The other buttons carry none.
TEST_F(ToolWindowsTest, StartAndStopCarryTheElevationMark) {
  FTree.InstanceDir("InputCsv", "Daily");
  TFrameInputCSV frame(App(), "Daily", nullptr);
  frame.resize(900, 700);
  frame.show();
  TFrmConfigDataStore& store = *App().FrmConfigDataStore;
  store.show();
  for (QPushButton* button : {frame.BtnStart, frame.BtnStop, store.BtnStart, store.BtnStop}) {
    SCOPED_TRACE(button->window()->objectName().toStdString() + " " + button->text().toStdString());
    ASSERT_FALSE(button->icon().isNull());
    // Counts the pixels that are more than half opaque. More than 30 of the 256 in a 16 by 16
    // image means that something is really drawn, where an icon that exists but is blank would
    // pass the null check above.
    const QImage mark = button->icon().pixmap(16, 16).toImage();
    int opaque = 0;
    for (int y = 0; y < mark.height(); ++y) {
      for (int x = 0; x < mark.width(); ++x) opaque += qAlpha(mark.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(opaque, 30);
    // The button is drawn with its icon and again without. Different pictures prove that the icon
    // is visible on the button and not merely set. The icon is put back afterwards, so the button
    // is left as it was found.
    const QImage shown = button->grab().toImage();
    const QIcon icon = button->icon();
    button->setIcon(QIcon());
    EXPECT_NE(shown, button->grab().toImage());
    button->setIcon(icon);
  }
  for (QPushButton* button : {frame.BtnLog, frame.BtnSave, store.BtnLog, store.BtnSave}) {
    EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
  }
  store.hide();
}

TEST_F(ToolWindowsTest, TheCsvRowOpensTheCsvFrameAndItsLog) {
  const fs::path dir = FTree.InstanceDir("InputCsv", "Daily");
  fs::create_directories(dir / "Log");
  platform::WriteFileAtomic(dir / "Log/current.log", "2026-12-17 10:00:00 started\r\n");
  TFrmMain& main = *App().FrmMain;
  // The instance folder was made by the test itself, so the list is read again before its first
  // row is selected. Selecting the row is what puts the frame into the main window.
  main.ReloadInstances();
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  auto* frame = dynamic_cast<TFrameInputCSV*>(main.Frame());
  ASSERT_NE(frame, nullptr);
  // Shortened before the click, so that the viewer already starts with it and the wait below is
  // brief.
  App().FrmLogViewer->Interval = 10ms;
  frame->BtnLog->click();
  TFrmLogViewer& viewer = *App().FrmLogViewer;
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_EQ(viewer.FileName, dir / "Log/current.log");
  // The click shows the window at once, but the lines come in later and need events to be served.
  ASSERT_TRUE(PumpUntil([&] { return viewer.LBLog->count() == 1; }));
  EXPECT_EQ(viewer.LBLog->item(0)->text(), "2026-12-17 10:00:00 started");
  viewer.hide();
}

// ---- Log viewer ----

TEST_F(ToolWindowsTest, LogViewerFollowsTheFileAndAutoscrollOffKeepsTheView) {
  testsupport::TempDir temp;
  const fs::path log = temp / "current.log";
  for (int i = 0; i < 40; ++i) Append(log, "line " + std::to_string(i) + "\r\n");
  TFrmLogViewer& viewer = *App().FrmLogViewer;
  viewer.Interval = 10ms;
  viewer.resize(400, 200);
  viewer.ShowFile(log, App().FrmMain, false);
  ASSERT_TRUE(PumpUntil([&] { return viewer.LBLog->count() == 40; }));
  EXPECT_TRUE(viewer.CBLog->isChecked());
  // Row 39 is the last of 40: with autoscroll on, the selection goes along with the newest line,
  // as the next line to arrive confirms.
  EXPECT_EQ(viewer.LBLog->currentRow(), 39);
  Append(log, "line 40\r\n");
  ASSERT_TRUE(PumpUntil([&] { return viewer.LBLog->count() == 41; }));
  EXPECT_EQ(viewer.LBLog->currentRow(), 40);

  // Autoscroll off: new lines move neither the selection nor the view.
  viewer.CBLog->setChecked(false);
  viewer.LBLog->setCurrentRow(3);
  viewer.LBLog->scrollToItem(viewer.LBLog->item(3), QAbstractItemView::PositionAtTop);
  // The item in the top left corner stands for the scroll position. New lines are added at the
  // end, so the rows above them keep their numbers and the index can be compared later.
  const QModelIndex top = viewer.LBLog->indexAt(QPoint(1, 1));
  for (int i = 41; i < 60; ++i) Append(log, "line " + std::to_string(i) + "\r\n");
  ASSERT_TRUE(PumpUntil([&] { return viewer.LBLog->count() == 60; }));
  EXPECT_EQ(viewer.LBLog->currentRow(), 3);
  EXPECT_EQ(viewer.LBLog->indexAt(QPoint(1, 1)), top);

  viewer.hide();
  // Hiding ends the reading and empties the list, so the 60 lines seen after the next ShowFile()
  // are read anew from the file.
  EXPECT_FALSE(viewer.Following());
  EXPECT_EQ(viewer.LBLog->count(), 0);
  // Shown again: a fresh start window, Autoscroll ticked again.
  viewer.ShowFile(log, nullptr, false);
  EXPECT_TRUE(viewer.CBLog->isChecked());
  ASSERT_TRUE(PumpUntil([&] { return viewer.LBLog->count() == 60; }));
  viewer.hide();
}

// ---- Store dialogs ----

TEST_F(ToolWindowsTest, ConfigureDataStoreChecksBeforeItWritesAndShowsTheService) {
  TFrmConfigDataStore& dialog = *App().FrmConfigDataStore;
  const fs::path file = FTree.StoreDir() / "ZOMA_Store.INI";
  // With no file the dialog has to show its defaults, and the later checks that the file does not
  // exist prove that a refused save wrote nothing.
  fs::remove(file);
  FServices.State = SvcStopped;
  dialog.show();
  EXPECT_EQ(dialog.InpListenIP->text(), "127.0.0.1");
  EXPECT_EQ(dialog.InpListenPort->text(), "24488");
  EXPECT_TRUE(dialog.CBSaveRestart->isChecked());
  // There right after show(), before the one second timer could have ticked, so opening the dialog
  // asks for the state itself.
  EXPECT_EQ(dialog.Lights.LabStatus->text(), "Status: Service stopped!");
  EXPECT_TRUE(dialog.Timer1Sec->isActive());
  // The lights follow the service: stopped, start pending, running.
  const std::pair<uint32_t, std::array<TLightColour, 3>> steps[] = {
      {SvcStopped, {LightRed, LightGrey, LightGrey}},
      {SvcStartPending, {LightGrey, LightYellow, LightGrey}},
      {SvcRunning, {LightGrey, LightGrey, LightLime}}};
  for (const auto& [state, lights] : steps) {
    FServices.State = state;
    dialog.OnTimer1Sec();
    EXPECT_EQ(dialog.Lights.LabStatus->text().toStdString(), StatusView(state).Text);
    EXPECT_EQ(dialog.Lights.ShapeRed->Colour(), lights[0]);
    EXPECT_EQ(dialog.Lights.ShapeYellow->Colour(), lights[1]);
    EXPECT_EQ(dialog.Lights.ShapeGreen->Colour(), lights[2]);
  }
  // The store runs once on a machine, so its service name has no instance part, unlike those of
  // the frames.
  EXPECT_EQ(FServices.Asked.back(), "ZOMA_StoreSvc");
  dialog.BtnStart->click();
  dialog.BtnStop->click();
  ASSERT_EQ(FLauncher.Commands.size(), 2u);
  EXPECT_EQ(FLauncher.Commands[0].Text, "0 \"/\" systemctl start ZOMA_StoreSvc.service");
  EXPECT_EQ(FLauncher.Commands[1].Text, "0 \"/\" systemctl stop ZOMA_StoreSvc.service");

  // A bad port: the reason is shown, the dialog stays, nothing is written.
  dialog.InpListenIP->setText("0.0.0.0");
  dialog.InpListenPort->setText("24x88");
  dialog.BtnSave->click();
  // The text fails the conversion to a number. The second try, 70000, is a good number but no
  // port, so it gets past the conversion and fails the range check with another message.
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"'24x88' is not a valid integer value"});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(fs::exists(file));
  FMessages.Errors.clear();
  dialog.InpListenPort->setText("70000");
  dialog.BtnSave->click();
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Port 70000 is outside 1 to 65535"});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(fs::exists(file));
  dialog.InpListenPort->setText("24500");
  dialog.CBSaveRestart->setChecked(false);
  dialog.BtnSave->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.Timer1Sec->isActive());
  // The unticked box becomes Save=0, and the address goes to the [TCP] section, the one the store
  // listens on. The view's address under [Connect] is not written by this dialog.
  EXPECT_EQ(platform::ReadFileBytes(file), "[TCP]\r\nIP=0.0.0.0\r\nPort=24500\r\n\r\n[Variables]\r\nSave=0\r\n");
}

TEST_F(ToolWindowsTest, ConfigDataSourceWritesOnlyTheAddress) {
  FTree.WriteStoreIni(4000, true, "10.1.1.1");
  const fs::path file = FTree.StoreDir() / "ZOMA_Store.INI";
  // The bytes before the refused save, to be compared with those after it.
  const std::string before = platform::ReadFileBytes(file).value();
  TFrmConfigDataSource& dialog = *App().FrmConfigDataSource;
  dialog.show();
  EXPECT_EQ(dialog.InpUseIP->text(), "10.1.1.1");
  EXPECT_EQ(dialog.InpUsePort->text(), "4000");
  dialog.InpUsePort->setText("70000");
  dialog.BtnSave->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(platform::ReadFileBytes(file), before);
  dialog.InpUseIP->setText("127.0.0.1");
  dialog.InpUsePort->setText("24488");
  dialog.BtnSave->click();
  EXPECT_FALSE(dialog.isVisible());
  const TDataStoreSettings store = ReadDataStoreSettings(file);
  // The address the store listens on keeps its old values, while the one the tool connects to has
  // changed. The two can differ, for instance when the tool looks at a store on another machine.
  EXPECT_EQ(store.ListenIP, "10.1.1.1");
  EXPECT_EQ(store.ListenPort, "4000");
  const TStoreConnect address = ReadStoreConnect(LoadTreeIni(file));
  EXPECT_EQ(address.IP, "127.0.0.1");
  EXPECT_EQ(address.Port, 24488);
}

TEST_F(ToolWindowsTest, TheMainWindowOpensTheStoreWindows) {
  TFrmMain& main = *App().FrmMain;
  main.resize(1000, 700);
  main.BtnDataStore->click();
  TFrmDataView& view = *App().FrmDataView;
  EXPECT_TRUE(view.isVisible());
  // The expected size is 40 less each way than the main window: 1000 becomes 960 and 700 becomes
  // 660.
  EXPECT_EQ(view.size(), QSize(960, 660));
  EXPECT_NE(view.StoreClient(), nullptr);
  view.close();
  // The client lives as long as the window is open, so a closed view holds no connection to the
  // store.
  EXPECT_EQ(view.StoreClient(), nullptr);

  // The first entry spells out the pair type so that the second can be a plain brace list, and the
  // two dialog classes convert to the common QDialog pointer.
  for (auto [action, dialog] : {std::pair<QAction*, QDialog*>{main.ActDataStoreLocal, App().FrmConfigDataStore},
                                {main.ActDataSource, App().FrmConfigDataSource}}) {
    EXPECT_TRUE(action->isEnabled());
    // Set up before trigger(), which returns only after the modal dialog has closed; the Escape
    // key arrives from within the dialog's own event loop.
    QTimer::singleShot(0, [dialog] {
      EXPECT_TRUE(dialog->isModal());
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    action->trigger();
    EXPECT_FALSE(dialog->isVisible());
  }
  // Closed without saving: no file written.
  EXPECT_FALSE(fs::exists(FTree.StoreDir() / "ZOMA_Store.INI"));
}

// ---- Data view ----

class DataViewTest : public ToolWindowsTest {
 protected:
  // The settings file has to be written before the view is shown, because that is when the view
  // reads it. The short cycle makes changes in the store visible within a few rounds of
  // PumpUntil().
  TFrmDataView& View(uint16_t APort) {
    platform::WriteFileAtomic(FTree.StoreDir() / "ZOMA_Store.INI",
                              "[Connect]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(APort) + "\r\n");
    TFrmDataView& view = *App().FrmDataView;
    view.Cycle = 20ms;
    return view;
  }
  static std::vector<std::string> Names(const TFrmDataView& AView) {
    std::vector<std::string> names;
    for (int i = 0; i < AView.RowCount(); ++i) names.push_back(AView.Row(i).Name);
    return names;
  }
  // Asks for the rows and the status line together. No rows alone would also be true of a view
  // without a connection; the count in the status line shows that a read has succeeded.
  static bool Counted(const TFrmDataView& AView, int ACount) {
    return AView.RowCount() == ACount &&
           AView.LabStatus->text().endsWith(" | Variables count: " + QString::number(ACount));
  }
};

TEST_F(DataViewTest, ShowsTheStoreAndDeletesFromIt) {
  testsupport::TempDir dir;
  tooltest::TStoreThread store(dir.Path());
  TFrmDataView& view = View(store.Port());
  view.show();
  ASSERT_TRUE(PumpUntil([&] { return Counted(view, 0); }));
  EXPECT_TRUE(view.LabStatus->text().startsWith("Connected | Last updated: "));

  // A second client beside the view's own, so what appears in the view has made its way through
  // the store.
  TStoreClient client("127.0.0.1", store.Port());
  ASSERT_TRUE(client.WriteStr("Text", "a:b:c", 7, 1700000000));
  ASSERT_TRUE(client.WriteInt("Count", 3));
  ASSERT_TRUE(client.WriteBit("On", true));
  ASSERT_TRUE(PumpUntil([&] { return Counted(view, 3); }));
  // The variables were written as Text, Count, On and are shown in order of their names.
  EXPECT_EQ(Names(view), (std::vector<std::string>{"Count", "On", "Text"}));
  // Deleted by someone else, the row has to leave the view on a later cycle without any action in
  // the window.
  client.Delete("On");
  ASSERT_TRUE(PumpUntil([&] { return Counted(view, 2); }));

  // The value holding ":" is kept whole and copied whole.
  view.LBData->setCurrentIndex(view.LBData->model()->index(1, 0));
  ASSERT_NE(view.Selected(), nullptr);
  // Only Count and Text are left, so row 1 is Text.
  EXPECT_EQ(view.Selected()->Name, "Text");
  EXPECT_EQ(view.Selected()->Quality, 7);
  view.ActCopyValue->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "a:b:c");
  view.ActCopyName->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "Text");
  view.ActDelete->trigger();
  // The action goes to the store, and the row is gone once a later read no longer brings it.
  ASSERT_TRUE(PumpUntil([&] { return Counted(view, 1); }));
  EXPECT_EQ(Names(view), std::vector<std::string>{"Count"});

  // The store stops and comes back on its port.
  const uint16_t port = store.Port();
  // The port is remembered first and handed to Start(), because the view goes on trying the port
  // from its settings file.
  store.Stop();
  ASSERT_TRUE(PumpUntil([&] { return view.LabStatus->text() == "Not connected!" && view.RowCount() == 0; }));
  ASSERT_EQ(store.Start(port), port);
  // The view connects again by itself, and the remaining variable, Count, is still in the store
  // after the restart.
  ASSERT_TRUE(PumpUntil([&] { return Counted(view, 1); }));

  view.hide();
  EXPECT_EQ(view.StoreClient(), nullptr);
  EXPECT_EQ(view.RowCount(), 0);
}

// What the view cannot take is shown as the error it is, and it connects
// nowhere: a port above 65535 (never that port modulo 65536), and a settings
// file that is a symbolic link, which no file of the tree may be (never
// where the file it leads to points).
TEST_F(DataViewTest, SettingsItCannotTakeAreShownAndNothingConnects) {
  // Atomic because the handler may count on a thread of the server while the test reads the
  // number.
  std::atomic<int> connections{0};
  platform::TcpServer listener([&](platform::TcpConnection&) { ++connections; });
  listener.Bind("127.0.0.1", 0);
  listener.Start();
  // If the system picked port 40000, this gives 105536, whose low 16 bits are 40000 again. A view
  // that cut the number down would reach this very listener and be counted.
  const std::string wrapped = std::to_string(listener.BoundPort() + 65536);
  const fs::path ini = FTree.StoreDir() / "ZOMA_Store.INI";
  const fs::path elsewhere = FTree.Root() / "elsewhere.INI";
  // A valid file that names the listener, so a view that followed the link would connect and be
  // noticed.
  platform::WriteFileAtomic(elsewhere,
                            "[Connect]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(listener.BoundPort()) + "\r\n");
  const struct {
    const char* Label;
    std::function<void()> Lay;
    std::string Status;
  } cases[] = {
      {"wrapped port",
       [&] { platform::WriteFileAtomic(ini, "[Connect]\r\nIP=127.0.0.1\r\nPort=" + wrapped + "\r\n"); },
       "Exception: Port " + wrapped + " in section \"Connect\" of " + ini.string() + " is outside 1 to 65535"},
      {"link",
       [&] {
         // A link cannot be made where a file already exists, and the case before has left one
         // there.
         fs::remove(ini);
         fs::create_symlink(elsewhere, ini);
       },
       "Exception: Could not read " + ini.string() + ": it is a symbolic link"},
  };
  // Port 0 is only a filler: each case lays its own settings file before the view is shown.
  TFrmDataView& view = View(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    c.Lay();
    view.show();
    EXPECT_EQ(view.LabStatus->text().toStdString(), c.Status);
    EXPECT_EQ(view.StoreClient(), nullptr);
    // Five cycles of 20 ms, so that a connection made on a later cycle would be counted as well.
    QTest::qWait(100);
    EXPECT_EQ(connections.load(), 0);
    // Hidden after each case, so that the next show() starts over and reads the new settings.
    view.hide();
  }
}

TEST_F(DataViewTest, HidingInTheMiddleOfACycleReturnsAtOnce) {
  tooltest::TSilentStore silent;
  TFrmDataView& view = View(silent.Port());
  view.show();
  QTest::qWait(100);  // inside the first read, which would wait a second
  QElapsedTimer timer;
  timer.start();
  view.hide();
  // Well under the second the read could still take, so hide() must break the read off instead of
  // waiting for it.
  EXPECT_LT(timer.elapsed(), 200);
  EXPECT_EQ(view.StoreClient(), nullptr);
  // A result that was on its way is dropped.
  QTest::qWait(50);
  // The wait before this serves events, so a late result would have had its chance to overwrite
  // the text the view starts with.
  EXPECT_EQ(view.LabStatus->text(), "...");
}

}  // namespace
