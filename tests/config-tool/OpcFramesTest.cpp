// The frames of the OPC, OPC UA and script kinds offscreen on real files:
// defaults, what "Save" writes and in which order, the password kept
// enciphered (and an unreadable one kept), the browse buttons with a fake
// server list, the OPC target task dialog with its advanced settings, the
// script language list and "Check syntax".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "common/UnitTools.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrameInputOpc.h"
#include "config-tool/ui/UnitFrameScripts.h"
#include "config-tool/ui/UnitFrameTargetOpc.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmOpcBrowse.h"
#include "platform/Files.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/config-tool/ToolWindowsFixture.h"
#include "tests/support/InstallTree.h"

#ifdef ZOMA_HAVE_OPC_MODULES
#include "inputs/opc-ua/UnitThread.h"
#include "inputs/opc/UnitThread.h"
#include "targets/opc/UnitThread.h"
#include "tests/config-tool/LoaderProbe.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace configtool;

// Answers each kind of listing with one fixed row, so the text that ends up in a frame shows which
// of the two was asked. Asked keeps the addresses of both kinds in a single sequence, which lets a
// test check the order across dialogs.
class TSampleServers : public TOpcServerLister {
 public:
  std::vector<TOpcServerRow> DaServers(const std::string& AHost) override {
    Asked.push_back(AHost);
    return {{"Vendor.Sim.1", "Simulation", "{11}"}};
  }
  std::vector<TOpcServerRow> UaServers(const std::string& AUrl) override {
    Asked.push_back(AUrl);
    return {{"opc.tcp://gateway:4841/UA", "Gateway", ""}};
  }
  std::vector<std::string> Asked;
};

// A file that does not exist reads as "<missing>" and an empty one as "", so a comparison with ""
// also proves that the file was written.
std::string Bytes(const fs::path& AFile) { return platform::ReadFileBytes(AFile).value_or("<missing>"); }

// Uses the key text and mode the tests expect of the password field. Comparing stored text with
// this result works because the same clear text gives the same cipher text each time.
std::string Cipher(const std::string& AClear) { return Encrypt(PasswordKeyText(), AClear, TEncryptMode::tools_emXor); }

QStringList Rows(const QListWidget* AList) {
  QStringList rows;
  for (int i = 0; i < AList->count(); ++i) rows << AList->item(i)->text();
  return rows;
}

// Runs `AStep` once the next modal dialog is open.
void WhenOpen(std::function<void()> AStep) { QTimer::singleShot(0, std::move(AStep)); }

class OpcFramesTest : public tooltest::ToolWindowsFixture<tooltest::TNoServices> {
 protected:
  // The server list is set before App() creates the windows, because they are given it at that
  // point.
  OpcFramesTest() {
    SetOpcServerLister(&FServers);
    App();
  }
  // The windows go before the server list they were given.
  ~OpcFramesTest() override {
    // FServers belongs to this class and is destroyed before the members of the base, so the
    // application is reset here instead of being left to the base destructor.
    SetOpcServerLister(nullptr);
    FApp.reset();
  }

  TSampleServers FServers;
};

TEST_F(OpcFramesTest, InputOpcShowsDefaultsAndWritesTheFilterFirst) {
  const fs::path dir = FTree.InstanceDir("InputOpc", "Line1");
  // Created and ClassID are keys the frame has no field for and must survive the save. Name, Host
  // and the whole [Read] section are absent, so the frame has to show its defaults.
  platform::WriteFileAtomic(dir / "Config.INI", "[Service]\r\nCreated=x\r\n[Connection]\r\nClassID={99}\r\n");
  {
    TFrameInputOpc frame(*FApp, "Line1", nullptr);
    EXPECT_EQ(frame.GrpConnection->InpServerName->text(), "");
    EXPECT_EQ(frame.GrpConnection->InpHost->text(), "localhost");
    EXPECT_EQ(frame.InpInterval->value(), 1000);
    EXPECT_TRUE(frame.GrpRead->CBQualityGOOD->isChecked());
    EXPECT_EQ(frame.GrpRead->TxtFilter->toPlainText(), "");
    EXPECT_EQ(frame.GrpTasks, nullptr);
    frame.GrpConnection->InpServerName->setText("Vendor.Sim.1");
    frame.InpInterval->setValue(0);
    frame.GrpRead->CBQualityGOOD->setChecked(false);
    frame.GrpRead->TxtFilter->setPlainText("Channel1.*\nTemp?");
    frame.TxtNotes->setPlainText("hall 2");
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // The editor separates lines with a bare line feed; the file gets CR LF and a line end after the
  // last line too.
  EXPECT_EQ(Bytes(dir / "Filter.TXT"), "Channel1.*\r\nTemp?\r\n");
  EXPECT_EQ(Bytes(dir / "Notes.TXT"), "hall 2\r\n");
  // New keys go to the end of their existing section, after ClassID, and the new section follows
  // after a blank line. An interval of 0 is a valid value and is written as such.
  EXPECT_EQ(Bytes(dir / "Config.INI"),
            "[Service]\r\nCreated=x\r\n[Connection]\r\nClassID={99}\r\nName=Vendor.Sim.1\r\nHost=localhost\r\n\r\n"
            "[Read]\r\nIntervalMS=0\r\nQualityGOOD=0\r\n");
  // The filter before the notes, "Config.INI" last.
  EXPECT_LE(fs::last_write_time(dir / "Filter.TXT"), fs::last_write_time(dir / "Notes.TXT"));
  // Equal times are accepted, because two quick writes can fall into the same tick of the file
  // system's clock.
  EXPECT_LE(fs::last_write_time(dir / "Notes.TXT"), fs::last_write_time(dir / "Config.INI"));

  // A second frame reads the files back. The line end added after the last filter line is taken
  // off again, so repeated saves do not make the text grow.
  TFrameInputOpc again(*FApp, "Line1", nullptr);
  EXPECT_EQ(again.GrpRead->TxtFilter->toPlainText(), "Channel1.*\nTemp?");
  EXPECT_FALSE(again.GrpRead->CBQualityGOOD->isChecked());
}

TEST_F(OpcFramesTest, OpcBrowseTakesTheHostInAndTheServerOut) {
  FTree.InstanceDir("TargetOpc", "T");
  TFrameTargetOpc frame(*FApp, "T", nullptr);
  TOpcServerGroup& group = *frame.GrpConnection;
  group.InpServerName->setText("Old.Server");
  group.InpHost->setText("plc-a");
  // Fetched before the click, since the click returns only after the dialog has closed and the
  // steps run in between need the reference.
  TFrmOpcBrowse& dialog = *group.FrmOpcBrowse();
  // Queued before the click: the timer fires in the event loop that the modal dialog runs inside
  // click(). The step has to close the dialog, or click() would not return.
  WhenOpen([&] {
    EXPECT_EQ(dialog.InpHost->text(), "plc-a");
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  group.BtnBrowse->click();
  // The dialog took "plc-a" from the frame and listed on opening; Escape then left both fields of
  // the frame alone.
  EXPECT_EQ(FServers.Asked, std::vector<std::string>{"plc-a"});
  EXPECT_EQ(group.InpServerName->text(), "Old.Server");
  EXPECT_EQ(group.InpHost->text(), "plc-a");

  WhenOpen([&] {
    // A new host empties the list, so "Browse" must come before a row is picked.
    dialog.InpHost->setText("plc-b");
    dialog.BtnBrowse->click();
    dialog.LVServers->setCurrentItem(dialog.LVServers->topLevelItem(0));
    dialog.BtnApply->click();
  });
  group.BtnBrowse->click();
  EXPECT_EQ(group.InpServerName->text(), "Vendor.Sim.1");
  // The host typed in the dialog comes back together with the server name.
  EXPECT_EQ(group.InpHost->text(), "plc-b");
}

TEST_F(OpcFramesTest, InputOpcUaKeepsThePasswordEnciphered) {
  const fs::path dir = FTree.InstanceDir("InputOpcUA", "Ua");
  // The clear text contains ';' and '=', characters with a meaning in INI files, which must come
  // through the round trip unharmed.
  const std::string stored = Cipher("s3cr3t;=x");
  platform::WriteFileAtomic(dir / "Config.INI", "[Connection]\r\nURL=opc.tcp://a:1\r\nUser=op\r\nPassword=" + stored +
                                                    "\r\n[Read]\r\nIntervalMS=abc\r\n");
  {
    TFrameInputOpcUa frame(*FApp, "Ua", nullptr);
    EXPECT_EQ(frame.GrpConnection->InpPassword->text(), "s3cr3t;=x");
    EXPECT_EQ(frame.GrpConnection->InpPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(frame.GrpConnection->InpPassword->LabPasswordWarning->isHidden());
    EXPECT_EQ(frame.InpInterval->value(), 1000);  // not a number
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // An empty filter gives an empty file without any line end.
  EXPECT_EQ(Bytes(dir / "Filter.TXT"), "");
  // The password is stored in the same form as before. The unreadable interval "abc" is replaced
  // by the 1000 the field showed, and QualityGOOD is added with its default of 1.
  EXPECT_EQ(Bytes(dir / "Config.INI"), "[Connection]\r\nURL=opc.tcp://a:1\r\nUser=op\r\nPassword=" + stored +
                                           "\r\n[Read]\r\nIntervalMS=1000\r\nQualityGOOD=1\r\n");
  // The file holds a password, so only its owner may read and write it. The mask leaves special
  // mode bits out of the comparison.
  EXPECT_EQ(fs::status(dir / "Config.INI").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Not cipher text: an empty field and a warning; saved unchanged until a
  // new password is typed.
  platform::WriteFileAtomic(dir / "Config.INI", "[Connection]\r\nPassword=hand-edited\r\n");
  {
    TFrameInputOpcUa frame(*FApp, "Ua", nullptr);
    EXPECT_EQ(frame.GrpConnection->InpPassword->text(), "");
    EXPECT_FALSE(frame.GrpConnection->InpPassword->LabPasswordWarning->isHidden());
    ASSERT_TRUE(frame.BtnSaveClick());
    // The field is empty here, yet the old text is written back; storing the empty field would
    // have destroyed the entry.
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Connection", "Password", ""), "hand-edited");
    // Typed as key presses, the way a user would. The first new text ends the warning and from
    // then on replaces the kept entry.
    QTest::keyClicks(frame.GrpConnection->InpPassword, "new");
    EXPECT_TRUE(frame.GrpConnection->InpPassword->LabPasswordWarning->isHidden());
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Connection", "Password", ""), Cipher("new"));
}

// Types AText as key presses carrying the text (QTest's key clicks know
// Latin-1 only).
void TypeText(QWidget& AWidget, const char* AText) {
  // Goes by code points, so a character outside the 16-bit range arrives whole in one event
  // instead of as two surrogate halves. sendEvent delivers at once, and the caller can check the
  // widget right after.
  for (const char32_t c : QString::fromUtf8(AText).toUcs4()) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&c, 1));
    QApplication::sendEvent(&AWidget, &press);
  }
}

// The stored form holds Windows-1252 bytes: a character outside it is
// refused as it is typed, and the field keeps what it had.
TEST_F(OpcFramesTest, PasswordFieldRefusesCharactersWindows1252CannotHold) {
  const fs::path dir = FTree.InstanceDir("InputOpcUA", "Ua");
  {
    TFrameInputOpcUa frame(*FApp, "Ua", nullptr);
    TStoredPasswordEdit& field = *frame.GrpConnection->InpPassword;
    // Both non-ASCII characters exist in Windows-1252, ä as E4 and € as 80, so they are accepted
    // without a warning.
    TypeText(field, "pä€");
    EXPECT_EQ(field.text(), QString::fromUtf8("pä€"));
    EXPECT_TRUE(field.LabPasswordWarning->isHidden());
    // A Greek letter, an East Asian character and one that takes four bytes in UTF-8. Each round
    // starts from the same field content, because the refused character of the round before left
    // nothing behind.
    for (const char* refused : {"\u03A9", "東", "\xF0\x9F\x94\x91"}) {
      SCOPED_TRACE(refused);
      TypeText(field, refused);
      EXPECT_EQ(field.text(), QString::fromUtf8("pä€"));
      EXPECT_FALSE(field.LabPasswordWarning->isHidden());
      EXPECT_EQ(field.LabPasswordWarning->text().toStdString(),
                std::string("The character '") + refused +
                    "' cannot be stored in a password (only characters of Windows-1252 can)");
    }
    // An accepted character clears the warning left by the last refusal.
    QTest::keyClicks(&field, "x");
    EXPECT_TRUE(field.LabPasswordWarning->isHidden());
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // 70 E4 80 78 enciphered: two digits per character.
  const std::string stored = platform::IniFile(dir / "Config.INI").ReadString("Connection", "Password", "");
  // Four characters give 8 digits. The same text in UTF-8 has 1+2+3+1 = 7 bytes and would give 14,
  // so the size shows which encoding was enciphered.
  EXPECT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored, Cipher("pä€x"));
  // Deciphering leads back to UTF-8, the encoding of the literal.
  EXPECT_EQ(Decrypt(PasswordKeyText(), stored, TEncryptMode::tools_emXor), "pä€x");
}

TEST_F(OpcFramesTest, OpcUaBrowsePutsTheChosenEndpointIntoTheUrl) {
  FTree.InstanceDir("InputOpcUA", "Ua");
  TFrameInputOpcUa frame(*FApp, "Ua", nullptr);
  TOpcUaLoginGroup& group = *frame.GrpConnection;
  group.InpURL->setText("opc.tcp://old:1");
  TFrmOpcUaBrowse& dialog = *group.FrmOpcUaBrowse();
  // This dialog does not list on opening, so the step browses itself before it aborts.
  WhenOpen([&] {
    dialog.BtnBrowse->click();
    dialog.BtnAbort->click();
  });
  group.BtnBrowse->click();
  EXPECT_EQ(group.InpURL->text(), "opc.tcp://old:1");
  // The address asked is built from the dialog's own defaults; the URL in the frame has no
  // influence on it.
  EXPECT_EQ(FServers.Asked, std::vector<std::string>{"opc.tcp://localhost:4840"});
  WhenOpen([&] {
    dialog.BtnBrowse->click();
    dialog.LVServers->setCurrentItem(dialog.LVServers->topLevelItem(0));
    dialog.BtnApply->click();
  });
  group.BtnBrowse->click();
  // The chosen endpoint replaces the whole URL, including host, port and path.
  EXPECT_EQ(group.InpURL->text(), "opc.tcp://gateway:4841/UA");
}

// The browse dialogs and the task dialogs live for the whole run: what the
// user left in a dialog is still there after another instance was selected,
// and the next frame uses the same dialog.
TEST_F(OpcFramesTest, DialogsOutliveTheFrameThatOpenedThem) {
  FTree.InstanceDir("InputOpc", "Hall2");
  FTree.InstanceDir("InputOpcUA", "Gateway");
  FTree.InstanceDir("TargetOpc", "Plc");
  TFrmMain& main = *FApp->FrmMain;
  // The instance folders were made after the main window, so its list has to be read again before
  // they can be selected.
  main.ReloadInstances();
  // A failed assertion in here only leaves the lambda, not the test. The frame checks after the
  // calls are what stop the test when the wrong frame is up.
  auto select = [&main](const char* AName) {
    const QList<QTreeWidgetItem*> items = main.LVJobs->findItems(AName, Qt::MatchExactly, 0);
    ASSERT_EQ(items.size(), 1);
    main.LVJobs->setCurrentItem(items.front());
  };

  select("Gateway");
  auto* uaFrame = dynamic_cast<TFrameInputOpcUa*>(main.Frame());
  ASSERT_NE(uaFrame, nullptr);
  // Points into the frame, so it is used only until the next instance is selected.
  TOpcUaLoginGroup* ua = uaFrame->GrpConnection;
  // A QPointer becomes null when its dialog is deleted, so the later checks can detect that
  // without touching freed memory.
  QPointer<TFrmOpcUaBrowse> uaDialog = ua->FrmOpcUaBrowse();
  WhenOpen([&] {
    uaDialog->InpHost->setText("discovery-1");
    uaDialog->InpPort->setText("4841");
    uaDialog->BtnBrowse->click();
    QTest::keyClick(uaDialog, Qt::Key_Escape);
  });
  ua->BtnBrowse->click();

  select("Hall2");
  auto* daFrame = dynamic_cast<TFrameInputOpc*>(main.Frame());
  ASSERT_NE(daFrame, nullptr);
  TOpcServerGroup* da = daFrame->GrpConnection;
  da->InpHost->setText("plc-a");
  QPointer<TFrmOpcBrowse> daDialog = da->FrmOpcBrowse();
  // No "Browse" is needed here: the host "plc-a" makes the dialog list on opening, which leaves
  // one row behind.
  WhenOpen([&] { daDialog->BtnAbort->click(); });
  da->BtnBrowse->click();

  select("Plc");
  ASSERT_FALSE(uaDialog.isNull());
  // Read without opening the dialog again, because opening it resets host and port to localhost
  // and 4840.
  EXPECT_EQ(uaDialog->InpHost->text(), "discovery-1");
  EXPECT_EQ(uaDialog->InpPort->text(), "4841");
  ASSERT_EQ(uaDialog->LVServers->topLevelItemCount(), 1);
  EXPECT_EQ(uaDialog->LVServers->topLevelItem(0)->text(0), "opc.tcp://gateway:4841/UA");
  ASSERT_FALSE(daDialog.isNull());
  EXPECT_EQ(daDialog->InpHost->text(), "plc-a");
  ASSERT_EQ(daDialog->LVServers->topLevelItemCount(), 1);
  EXPECT_EQ(daDialog->LVServers->topLevelItem(0)->text(0), "Vendor.Sim.1");
  // One request per dialog, in the order they were opened; selecting instances causes no listing.
  EXPECT_EQ(FServers.Asked, (std::vector<std::string>{"opc.tcp://discovery-1:4841", "plc-a"}));
  // The Target OPC frame borrows the same browse dialog.
  auto* target = dynamic_cast<TFrameTargetOpc*>(main.Frame());
  ASSERT_NE(target, nullptr);
  // Compares the pointers, so an equal but separate dialog would fail.
  EXPECT_EQ(target->GrpConnection->FrmOpcBrowse(), daDialog.data());

  // Its task dialog outlives it as well.
  QPointer<TFrmTargetOpcEditTask> task = target->FrmTargetOpcEditTask;
  // Selecting another instance replaces the frame through which the task dialog was reached.
  select("Gateway");
  EXPECT_FALSE(task.isNull());
}

// Tab walks the OPC targets' task dialog in the order it shows its fields:
// input name, kind, "Advanced" beside the kind, output name, the buttons.
TEST_F(OpcFramesTest, TargetTaskDialogTabsInTheOrderItShows) {
  // Both dialogs share the base class that holds these fields, so a single expected order covers
  // them.
  for (TOpcTargetEditTask* dialog : std::initializer_list<TOpcTargetEditTask*>{
           FApp->FrmTargetOpcEditTask, FApp->FrmTargetOpcUaEditTask}) {
    SCOPED_TRACE(dialog->objectName().toStdString());
    dialog->TaskIdx = -1;
    dialog->show();
    // focusWidget() reports the focus of the active window, so the dialog is made active
    // explicitly.
    QApplication::setActiveWindow(dialog);
    // Starts with the field that has the focus on opening; five Tab presses then add the other
    // five of the six expected.
    std::vector<QWidget*> walked{QApplication::focusWidget()};
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      walked.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> shown{dialog->InpVariable,    dialog->ComboKind, dialog->BtnAdvanced,
                                      dialog->InpVariableOut, dialog->BtnApply,  dialog->BtnAbort};
    EXPECT_EQ(walked, shown);
    // Closes this dialog before the next one is shown and made active.
    dialog->reject();
  }
}

TEST_F(OpcFramesTest, TargetOpcTasksWithTheirAdvancedSettings) {
  const fs::path dir = FTree.InstanceDir("TargetOpc", "T");
  fs::create_directories(dir / "Tasks");
  // Task 0 carries an advanced setting, Normalize.Offset, that must survive an edit. Task 1 has
  // its kind in lower case and no output section.
  platform::WriteFileAtomic(dir / "Tasks/0.INI",
                            "[Input]\r\nVariable=Input.X.A\r\nKind=Integer\r\nNormalize.Offset=5\r\n"
                            "[Output]\r\nVariable=Dev.A\r\n");
  platform::WriteFileAtomic(dir / "Tasks/1.INI", "[Input]\r\nVariable=Input.X.B\r\nKind=string\r\n");
  TFrameTargetOpc frame(*FApp, "T", nullptr);
  // An entry shows the task's number and its input variable.
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: Input.X.A", "1: Input.X.B"}));
  // Without a Host key this frame shows an empty host, whereas the input frame falls back to
  // "localhost".
  EXPECT_EQ(frame.GrpConnection->InpHost->text(), "");
  TFrmTargetOpcEditTask& dialog = *frame.FrmTargetOpcEditTask;
  TFrmAdvanced& advanced = *FApp->FrmAdvanced;

  // Edited without opening "Advanced": the task keeps its advanced settings.
  frame.LBTasklist->setCurrentRow(0);
  // The steps are queued first, since LBTasklistDblClick() below returns only when the dialog has
  // closed.
  WhenOpen([&] {
    EXPECT_EQ(dialog.windowTitle(), "Edit task");
    EXPECT_EQ(dialog.InpVariable->text(), "Input.X.A");
    EXPECT_EQ(dialog.ComboKind->currentText(), "Integer");
    EXPECT_EQ(dialog.InpVariableOut->text(), "Dev.A");
    dialog.InpVariableOut->setText("Dev.A2");
    dialog.BtnApply->click();
  });
  frame.LBTasklistDblClick();
  // After "Apply" the selection moves on to the next task, here from row 0 to row 1.
  EXPECT_EQ(frame.LBTasklist->currentRow(), 1);

  // A kind that is none of the list's leaves the selection as it was.
  frame.LBTasklist->setCurrentRow(1);
  WhenOpen([&] {
    // The dialog is reused, so "Integer" is left over from task 0. The stored "string" does not
    // match the entry "String", because case counts here.
    EXPECT_EQ(dialog.ComboKind->currentText(), "Integer");
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  frame.LBTasklistDblClick();

  // A new task: empty inputs, "String"; "Advanced" edits its own record and
  // a second opening shows what the first one typed.
  WhenOpen([&] {
    EXPECT_EQ(dialog.InpVariable->text(), "");
    EXPECT_EQ(dialog.ComboKind->currentText(), "String");
    dialog.InpVariable->setText("Input.X.C");
    dialog.InpVariableOut->setText("Dev.C");
    // Queued from within the running step: it fires in the event loop of the "Advanced" dialog,
    // which the click on BtnAdvanced opens on top of the task dialog.
    WhenOpen([&] {
      EXPECT_EQ(advanced.InpPrefix->text(), "");
      // The kind is "String", for which the normalizing tab is hidden. isVisibleTo asks about the
      // tab itself, whether or not its page is the one in front.
      EXPECT_FALSE(advanced.TabNormalize->isVisibleTo(&advanced));
      advanced.InpPrefix->setText("P:");
      advanced.BtnSave->click();
    });
    dialog.BtnAdvanced->click();
    WhenOpen([&] {
      EXPECT_EQ(advanced.InpPrefix->text(), "P:");
      // Escape drops only this second visit; the prefix saved by the first one stays and reaches
      // the file below.
      QTest::keyClick(&advanced, Qt::Key_Escape);
    });
    dialog.BtnAdvanced->click();
    dialog.BtnApply->click();
  });
  frame.BtnAdd->click();
  // The new task is appended and takes the next free number, 2.
  EXPECT_EQ(Rows(frame.LBTasklist), (QStringList{"0: Input.X.A", "1: Input.X.B", "2: Input.X.C"}));

  frame.GrpConnection->InpServerName->setText("Srv");
  frame.InpInterval->setValue(300);
  ASSERT_TRUE(frame.BtnSaveClick());
  // An empty host is still written, as a key without a value.
  EXPECT_EQ(Bytes(dir / "Config.INI"), "[Connection]\r\nName=Srv\r\nHost=\r\n\r\n[Tasks]\r\nIntervalMS=300\r\n");
  const TOpcTargetTask first = ReadOpcTargetTask(platform::IniFile(dir / "Tasks/0.INI"));
  EXPECT_EQ(first.VariableOut, "Dev.A2");
  EXPECT_EQ(first.Kind, "Integer");
  // The offset was never shown in the edit of task 0, so it can only have come through with the
  // task's record.
  EXPECT_EQ(first.Advanced.Normalize.Offset, "5");
  // The edit of task 1 ended with Escape, so its kind keeps the lower case of the file and not the
  // "Integer" that the dialog displayed.
  EXPECT_EQ(ReadOpcTargetTask(platform::IniFile(dir / "Tasks/1.INI")).Kind, "string");
  const TOpcTargetTask added = ReadOpcTargetTask(platform::IniFile(dir / "Tasks/2.INI"));
  EXPECT_EQ(added.Kind, "String");
  EXPECT_EQ(added.VariableOut, "Dev.C");
  EXPECT_EQ(added.Advanced.Strings.Prefix, "P:");
}

TEST_F(OpcFramesTest, TargetOpcUaWritesItsLoginIntervalAndTasks) {
  const fs::path dir = FTree.InstanceDir("TargetOpcUa", "U");
  {
    TFrameTargetOpcUa frame(*FApp, "U", nullptr);
    EXPECT_EQ(frame.InpInterval->value(), 1000);
    frame.GrpConnection->InpURL->setText("opc.tcp://h:4840/x");
    frame.GrpConnection->InpUser->setText("writer");
    frame.GrpConnection->InpPassword->setText("pw");
    TFrmTargetOpcUaEditTask& dialog = *frame.FrmTargetOpcUaEditTask;
    WhenOpen([&] {
      dialog.InpVariable->setText("Script.S.Level");
      dialog.ComboKind->setCurrentText("Float");
      dialog.InpVariableOut->setText("ns=2;s=Tank.Level");
      dialog.BtnApply->click();
    });
    frame.BtnAdd->click();
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // The password is set as clear text and must appear in the file only enciphered. The interval
  // belongs to [Tasks] here, while the input frames keep theirs in [Read].
  EXPECT_EQ(Bytes(dir / "Config.INI"), "[Connection]\r\nURL=opc.tcp://h:4840/x\r\nUser=writer\r\nPassword=" +
                                           Cipher("pw") + "\r\n\r\n[Tasks]\r\nIntervalMS=1000\r\n");
  const TOpcTargetTask task = ReadOpcTargetTask(platform::IniFile(dir / "Tasks/0.INI"));
  EXPECT_EQ(task.VariableIn, "Script.S.Level");
  EXPECT_EQ(task.Kind, "Float");
  EXPECT_EQ(task.VariableOut, "ns=2;s=Tank.Level");
  // A new frame deciphers the password and lists the task from the files just written.
  TFrameTargetOpcUa again(*FApp, "U", nullptr);
  EXPECT_EQ(again.GrpConnection->InpPassword->text(), "pw");
  EXPECT_EQ(Rows(again.LBTasklist), QStringList{"0: Script.S.Level"});
}

TEST_F(OpcFramesTest, ScriptFrameLanguageScriptAndCheck) {
  const fs::path dir = FTree.InstanceDir("Scripts", "S");
  {
    TFrameScripts frame(*FApp, "S", nullptr);
    EXPECT_EQ(frame.InpInterval->value(), 1000);
    EXPECT_EQ(frame.InpInterval->minimum(), 0);
    EXPECT_EQ(frame.ComboType->currentText(), "PascalScript");
    EXPECT_EQ(frame.ComboType->count(), 4);
    EXPECT_EQ(frame.TxtScript->toPlainText(), "");
    EXPECT_TRUE(frame.TxtScript->font().fixedPitch());
    frame.ComboType->setCurrentText("BasicScript");
    frame.TxtScript->setPlainText("dim x\nx = 1");
    frame.InpInterval->setValue(0);
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // The script is stored like the filter text, with CR LF and a line end after the last line.
  EXPECT_EQ(Bytes(dir / "Script.TXT"), "dim x\r\nx = 1\r\n");
  EXPECT_EQ(Bytes(dir / "Config.INI"), "[Script]\r\nIntervalMS=0\r\nLanguage=BasicScript\r\n");
  // The script must not be newer than "Config.INI", which is written last; equal times pass.
  EXPECT_LE(fs::last_write_time(dir / "Script.TXT"), fs::last_write_time(dir / "Config.INI"));

  // A language none of the list's: no entry, checked and saved as it was.
  platform::WriteFileAtomic(dir / "Config.INI", "[Script]\r\nLanguage=Lua\r\n");
  TFrameScripts frame(*FApp, "S", nullptr);
  EXPECT_EQ(frame.ComboType->currentIndex(), -1);
  EXPECT_EQ(frame.TxtScript->toPlainText(), "dim x\nx = 1");
  frame.BtbCheck->click();
  // The check takes the language kept from the file, since the list has no current entry to offer.
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Language 'Lua' not found"});
  ASSERT_TRUE(frame.BtnSaveClick());
  // Loading and saving again adds no second line end to the script.
  EXPECT_EQ(Bytes(dir / "Script.TXT"), "dim x\r\nx = 1\r\n");
  EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Script", "Language", ""), "Lua");
  // A name in another case selects its entry, which is then saved.
  platform::WriteFileAtomic(dir / "Config.INI", "[Script]\r\nLanguage=jscript\r\n");
  // A frame built anew, because the one above had already read the file before it was rewritten.
  TFrameScripts jscript(*FApp, "S", nullptr);
  EXPECT_EQ(jscript.ComboType->currentText(), "JScript");
}

#ifdef ZOMA_HAVE_OPC_MODULES

// Saves through each frame and loads the result with the thread class that uses it, so that
// section names, key names and encodings agree on both sides.
TEST_F(OpcFramesTest, TheOpcModulesReadWhatTheFramesSave) {
  FTree.InstanceDir("InputOpc", "X");
  {
    TFrameInputOpc frame(*FApp, "X", nullptr);
    frame.GrpConnection->InpServerName->setText("opc.tcp://127.0.0.1:4840");
    frame.InpInterval->setValue(0);
    frame.GrpRead->CBQualityGOOD->setChecked(false);
    frame.GrpRead->TxtFilter->setPlainText("ns=1;s=*\nTemp?");
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  // The probe gets the folder of the kind, one level above the instance.
  LoaderProbe<TInputOpcThread> opc(FTree.KindDir("InputOpc"));
  TInputOpcThreadConfig opcConfig;
  // Set beforehand and checked after loading: LoadConfig has to leave the flag as it finds it.
  opcConfig.Init = true;
  ASSERT_TRUE(opc.LoadConfig(opcConfig));
  EXPECT_TRUE(opcConfig.Init);
  EXPECT_EQ(opcConfig.Connection.Name, "opc.tcp://127.0.0.1:4840");
  EXPECT_EQ(opcConfig.Connection.Host, "localhost");
  EXPECT_EQ(opcConfig.Read.IntervalMS, 0u);
  EXPECT_FALSE(opcConfig.Read.QualityGOOD);
  // The module gets the filter with the line ends of the file, unlike the frame, which shows bare
  // line feeds and no last one.
  EXPECT_EQ(opcConfig.Read.Filter, "ns=1;s=*\r\nTemp?\r\n");

  FTree.InstanceDir("InputOpcUA", "X");
  {
    TFrameInputOpcUa frame(*FApp, "X", nullptr);
    frame.GrpConnection->InpURL->setText("opc.tcp://127.0.0.1:4841/UA");
    frame.GrpConnection->InpUser->setText("operator");
    // Spelled as UTF-8 bytes for ä. The escape ends at A4 because the 's' after it is not a hex
    // digit.
    frame.GrpConnection->InpPassword->setText("s3cr3t-P\xC3\xA4ss;w=rd");
    frame.InpInterval->setValue(250);
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  LoaderProbe<TInputOpcUaThread> ua(FTree.KindDir("InputOpcUA"));
  TInputOpcUaThreadConfig uaConfig;
  uaConfig.Init = true;
  ASSERT_TRUE(ua.LoadConfig(uaConfig));
  EXPECT_TRUE(uaConfig.Init);
  EXPECT_EQ(uaConfig.Connection.URL, "opc.tcp://127.0.0.1:4841/UA");
  EXPECT_EQ(uaConfig.Connection.User, "operator");
  // The module hands out the clear text in UTF-8 again, although the stored form is Windows-1252.
  EXPECT_EQ(uaConfig.Connection.Password, "s3cr3t-P\xC3\xA4ss;w=rd");
  EXPECT_EQ(uaConfig.Read.IntervalMS, 250u);
  EXPECT_TRUE(uaConfig.Read.QualityGOOD);
  // The frame was saved without a filter, and the empty file loads as an empty string.
  EXPECT_EQ(uaConfig.Read.Filter, "");

  FTree.InstanceDir("TargetOpc", "X");
  {
    TFrameTargetOpc frame(*FApp, "X", nullptr);
    frame.GrpConnection->InpServerName->setText("Srv");
    frame.GrpConnection->InpHost->setText("plc");
    frame.InpInterval->setValue(125);
    ASSERT_TRUE(frame.BtnSaveClick());
  }
  LoaderProbe<TTargetOpcThread> target(FTree.KindDir("TargetOpc"));
  TTargetOpcThreadConfig targetConfig;
  ASSERT_TRUE(target.LoadConfig(targetConfig));
  EXPECT_EQ(targetConfig.Connection.Name, "Srv");
  EXPECT_EQ(targetConfig.Connection.Host, "plc");
  // Read from [Tasks], the section in which the target frames store their interval.
  EXPECT_EQ(targetConfig.Tasks.IntervalMS, 125u);
}

#endif

}  // namespace
