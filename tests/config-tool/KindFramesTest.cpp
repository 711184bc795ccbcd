// The frames of the MySQL, Modbus TCP and Weihenstephan kinds offscreen on a
// temporary installation tree: defaults, what "Save" writes (read back by
// each module's own loader), task editing through the dialogs, the password
// rules and the XML download against a scripted device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <functional>

#include "common/UnitTools.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/MySqlConnectionGroup.h"
#include "config-tool/ui/UnitFrameInputModbusTcp.h"
#include "config-tool/ui/UnitFrameInputMySql.h"
#include "config-tool/ui/UnitFrameInputWeihenstephan.h"
#include "config-tool/ui/UnitFrameTargetMySql.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"
#include "inputs/modbus-tcp/UnitThread.h"
#include "inputs/mysql/UnitThread.h"
#include "inputs/weihenstephan/UnitThread.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "targets/mysql/UnitThread.h"
#include "tests/config-tool/LoaderProbe.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/config-tool/ToolWindowsFixture.h"
#include "tests/support/InstallTree.h"
#include "tests/support/WeihenstephanDevice.h"

// Each test follows one path: instance files are put on a temporary tree, a frame for instance "X"
// is opened over them, its boxes and dialogs are driven as a user would, and the saved files are
// then checked raw, through an INI reader, or by probing the module's own thread class. The tree,
// the application and the recorded messages come from the shared fixture base, so messages of one
// step stay recorded until a test clears them. Modal dialogs block, so their steps are queued
// before the click that opens them. The printer makes failed QString comparisons readable and sits
// outside the anonymous namespace so that argument-dependent lookup finds it.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;
using namespace configtool;

// Runs AAct (which opens a modal dialog) and, once the dialog runs, AInDialog.
void WithDialog(const std::function<void()>& AInDialog, const std::function<void()>& AAct) {
  // A zero timer does not fire here but at the next pass of an event loop, which is the one the
  // modal dialog runs inside AAct. The order matters: once AAct has opened the dialog it does not
  // return until the dialog closes, so a callback queued afterwards would come too late. AInDialog
  // must therefore close the dialog itself, or the test hangs.
  QTimer::singleShot(0, AInDialog);
  AAct();
}

// The texts come in display order, so an index into the result is also the row number. The list's
// own "0: " prefix is part of each text.
std::vector<std::string> Rows(const QListWidget* AList) {
  std::vector<std::string> rows;
  for (int i = 0; i < AList->count(); ++i) rows.push_back(AList->item(i)->text().toStdString());
  return rows;
}

// The instance is called "X" throughout, in the directory as well as in each frame's constructor.
// A test that used another name in one of the two places would read a different instance from the
// one it saved.
class KindFramesTest : public tooltest::ToolWindowsFixture<tooltest::TNoServices> {
 protected:
  KindFramesTest() {
    // The Config directory is made before App() is called, so that it is already in the tree when
    // the application starts to work on it.
    fs::create_directories(FTree.Root() / "Config");
    App();
  }
  fs::path Dir(const char* AKind) const { return FTree.InstanceDir(AKind, "X"); }
  // An unreadable file gives a marker text instead of an exception, so a comparison fails with
  // "<missing>" in its output and the test goes on.
  std::string Read(const fs::path& AFile) const { return platform::ReadFileBytes(AFile).value_or("<missing>"); }
};

TEST_F(KindFramesTest, EmptyInstancesShowTheDefaults) {
  // The returned paths are dropped; the calls are there for the instance directories. With no
  // Config.INI in them, the values below can only be the frames' defaults.
  Dir("InputMySql");
  Dir("TargetMySql");
  Dir("InputModbusTcp");
  Dir("InputWeihenstephan");
  TFrameInputMySql inputMySql(*FApp, "X", nullptr);
  EXPECT_EQ(inputMySql.GrpConnection->InpHost->text(), "");
  EXPECT_EQ(inputMySql.GrpConnection->InpPort->text(), "3306");
  EXPECT_EQ(inputMySql.GrpConnection->InpPassword->text(), "");
  EXPECT_EQ(inputMySql.GrpConnection->InpPassword->echoMode(), QLineEdit::Password);
  // isHidden reads the label's own state. isVisible would be false for any label here, because the
  // frame is never shown, and so would prove nothing.
  EXPECT_TRUE(inputMySql.GrpConnection->LabPasswordWarning->isHidden());
  EXPECT_EQ(inputMySql.InpInterval->value(), 1000);
  EXPECT_EQ(inputMySql.LBTasklist->count(), 0);
  TFrameTargetMySql targetMySql(*FApp, "X", nullptr);
  EXPECT_EQ(targetMySql.GrpConnection->InpPort->text(), "3306");
  EXPECT_EQ(targetMySql.InpInterval->value(), 1000);
  TFrameInputModbusTcp modbus(*FApp, "X", nullptr);
  EXPECT_EQ(modbus.InpHost->text(), "");
  EXPECT_EQ(modbus.InpPort->text(), "502");
  EXPECT_EQ(modbus.InpBaseRegister->text(), "1");
  EXPECT_EQ(modbus.InpInterval->value(), 1000);
  EXPECT_EQ(modbus.LBTasklist->count(), 0);
  TFrameInputWeihenstephan weihenstephan(*FApp, "X", nullptr);
  EXPECT_EQ(weihenstephan.InpPort->text(), "50000");
  EXPECT_EQ(weihenstephan.InpInterval->value(), 1000);
}

TEST_F(KindFramesTest, InputMySqlSavesWhatTheModuleReads) {
  const fs::path dir = Dir("InputMySql");
  // A query written elsewhere with CR LF line ends, longer than one INI line
  // ever was, survives the frame untouched.
  std::string longSql = "SELECT\r\n";
  while (longSql.size() < 3000) longSql += "  a AS b,\r\n";
  // The loop ends at exactly 3000 characters: 8 for the first line and 272 times 11 for the
  // repeated one. These 3 make 3003, which standard Base64 turns into 4004 characters on one INI
  // line.
  longSql += "  1";
  platform::IniFile task(dir / "Tasks/0.INI");
  // The directory must exist before the file is written; the IniFile object above was made for a
  // path that has nothing behind it yet.
  fs::create_directories(dir / "Tasks");
  task.WriteString("Query", "SQL_Base64", Encode64(longSql));
  task.UpdateFile();

  TFrameInputMySql frame(*FApp, "X", nullptr);
  // The stored task takes row 0, so the one added below has to land in row 1. The test stops here
  // otherwise, because later lines index that row.
  ASSERT_EQ(frame.LBTasklist->count(), 1);
  frame.GrpConnection->InpHost->setText("127.0.0.1");
  frame.GrpConnection->InpPort->setText("33o6");  // not a number: 3306
  frame.GrpConnection->InpUser->setText("reader");
  frame.GrpConnection->InpPassword->setText("geheim");
  frame.GrpConnection->InpDatabase->setText("plant");
  frame.InpInterval->setValue(4000);
  // The frame keeps one dialog object and uses it for adding as well as editing, so this pointer
  // stays good over all the openings below. It also means that the boxes may still hold the text
  // of an earlier, aborted opening.
  TFrmInputMySqlEditTask* dialog = frame.FrmInputMySqlEditTask;
  WithDialog(
      [dialog] {
        dialog->RadioMultipleRows->setChecked(true);
        dialog->InpFieldVariableName->setText("name");
        dialog->InpFieldVariableValue->setText("value");
        dialog->TxtSQL->setPlainText("SELECT name,\n  value FROM v");
        dialog->BtnApply->click();
      },
      [&frame] { frame.BtnAdd->click(); });
  // Line feed and two blanks: three blanks, halved once.
  EXPECT_EQ(Rows(frame.LBTasklist)[1], "1: SELECT name,  value FROM v");
  EXPECT_EQ(frame.LBTasklist->currentRow(), 1);
  // Abort and Escape change nothing.
  frame.LBTasklist->setCurrentRow(1);
  // The double-click handler is called directly, with the row chosen beforehand. Whether the
  // aborted text was dropped shows only further down, where the module must still read the first
  // query.
  WithDialog(
      [dialog] {
        dialog->TxtSQL->setPlainText("DROP TABLE v");
        dialog->BtnAbort->click();
      },
      [&frame] { frame.LBTasklistDblClick(); });
  // The same for Escape: had the changed radio button been taken over, the module would find
  // MultipleRows switched off in the second task.
  WithDialog(
      [dialog] {
        dialog->RadioSingleRow->setChecked(true);
        QTest::keyClick(dialog, Qt::Key_Escape);
      },
      [&frame] { frame.LBTasklistDblClick(); });
  ASSERT_TRUE(frame.BtnSaveClick());

  const std::string config = Read(dir / "Config.INI");
  // The password must not stand in the file as typed. The next check pins the exact stored form,
  // which the module has to decode again for its loaded password to match.
  EXPECT_EQ(config.find("geheim"), std::string::npos);
  EXPECT_NE(config.find("Password=" + Encrypt(PasswordKeyText(), "geheim", TEncryptMode::tools_emXor)),
            std::string::npos);
  // Only the owner may read and write the file, since it holds the password. The mask drops the
  // set-id and sticky bits from the comparison.
  EXPECT_EQ(fs::status(dir / "Config.INI").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The probe is given the directory of the kind, not that of the instance. What follows shows
  // that the frame and the module agree on file names, keys and encodings, which reading the file
  // back with the frame alone could not show.
  LoaderProbe<TInputMySqlThread> module(FTree.KindDir("InputMySql"));
  TInputMySqlThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "127.0.0.1");
  EXPECT_EQ(loaded.Connection.Port, 3306);
  EXPECT_EQ(loaded.Connection.User, "reader");
  EXPECT_EQ(loaded.Connection.Password, "geheim");
  EXPECT_EQ(loaded.Connection.Database, "plant");
  EXPECT_EQ(loaded.Query.IntervalMS, 4000u);
  ASSERT_EQ(module.Tasks().size(), 2u);
  EXPECT_EQ(module.Tasks()[0].SQL, longSql);
  EXPECT_TRUE(module.Tasks()[1].MultipleRows.Enabled);
  EXPECT_EQ(module.Tasks()[1].MultipleRows.VariableName, "name");
  EXPECT_EQ(module.Tasks()[1].MultipleRows.VariableValue, "value");
  EXPECT_EQ(module.Tasks()[1].SQL, "SELECT name,\n  value FROM v");

  // Reloaded, the frame shows the same.
  TFrameInputMySql again(*FApp, "X", nullptr);
  // The second frame has only the files to go by, so the password must survive encoding and
  // decoding, and the port is the 3306 that was stored in place of "33o6".
  EXPECT_EQ(again.GrpConnection->InpPassword->text(), "geheim");
  EXPECT_EQ(again.GrpConnection->InpPort->text(), "3306");
  EXPECT_EQ(Rows(again.LBTasklist), Rows(frame.LBTasklist));
}

TEST_F(KindFramesTest, UnreadablePasswordIsKeptUntilANewOneIsTyped) {
  const fs::path dir = Dir("TargetMySql");
  // The stored password cannot be decoded. The frame has to tell this apart from an empty one: the
  // box is blank in both cases, but here the warning is shown.
  platform::WriteFileAtomic(dir / "Config.INI", "[Connection]\r\nHost=db\r\nPassword=NOT-HEX\r\n");
  {
    TFrameTargetMySql frame(*FApp, "X", nullptr);
    EXPECT_EQ(frame.GrpConnection->InpHost->text(), "db");
    EXPECT_EQ(frame.GrpConnection->InpPassword->text(), "");
    EXPECT_FALSE(frame.GrpConnection->LabPasswordWarning->isHidden());
    // Another field is changed and the password box left alone. If Save wrote what the box holds,
    // the stored text would be replaced by an empty password.
    frame.GrpConnection->InpDatabase->setText("archive");
    ASSERT_TRUE(frame.BtnSaveClick());
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Connection", "Password", ""), "NOT-HEX");
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Connection", "Database", ""), "archive");
  }
  TFrameTargetMySql frame(*FApp, "X", nullptr);
  // The password is typed with key events because a QLineEdit emits textEdited only for user
  // input, not for setText. The first save kept the unreadable text, so this frame starts in the
  // warning state again.
  QTest::keyClicks(frame.GrpConnection->InpPassword, "pw2");
  EXPECT_TRUE(frame.GrpConnection->LabPasswordWarning->isHidden());
  ASSERT_TRUE(frame.BtnSaveClick());
  LoaderProbe<TTargetMySqlThread> module(FTree.KindDir("TargetMySql"));
  TTargetMySqlThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Password, "pw2");
}

TEST_F(KindFramesTest, TargetMySqlTasksAreEditedInPlace) {
  const fs::path dir = Dir("TargetMySql");
  TFrameTargetMySql frame(*FApp, "X", nullptr);
  TFrmTargetMySqlEditTask* dialog = frame.FrmTargetMySqlEditTask;
  // "Add" and closing at once keeps an empty task.
  WithDialog([dialog] { QTest::keyClick(dialog, Qt::Key_Escape); }, [&frame] { frame.BtnAdd->click(); });
  EXPECT_EQ(Rows(frame.LBTasklist), std::vector<std::string>{"0: "});
  // The order inside the dialog matters. BtnSave puts the variable into the list, so row 0 exists
  // when it is selected, and the double click then inserts its name into the SQL text at the
  // cursor.
  WithDialog(
      [dialog] {
        dialog->InpVariable->setText("Line.Count");
        dialog->ComboKind->setCurrentText("Integer");
        dialog->BtnSave->click();
        dialog->TxtSQL->setPlainText("UPDATE t SET n=\n");
        // setPlainText leaves the cursor at the start of the text. Without this move the
        // placeholder would be inserted before "UPDATE" instead of after the line feed.
        dialog->TxtSQL->moveCursor(QTextCursor::End);
        dialog->LBVariables->setCurrentRow(0);
        dialog->LBVariablesDblClick();
        dialog->Button1->click();
      },
      [&frame] { frame.BtnAdd->click(); });
  // The list shows the line feed of the query as a blank, while the module further down must get
  // it back as a real line feed.
  EXPECT_EQ(Rows(frame.LBTasklist), (std::vector<std::string>{"0: ", "1: UPDATE t SET n= <Line.Count>"}));
  EXPECT_EQ(frame.LBTasklist->currentRow(), 1);
  frame.InpInterval->setValue(250);
  ASSERT_TRUE(frame.BtnSaveClick());
  // The whole file is compared byte for byte: CR LF line ends, a blank line between the sections,
  // and both keys written even for an empty task.
  EXPECT_EQ(Read(dir / "Tasks/0.INI"), "[Input]\r\nCount=0\r\n\r\n[Output]\r\nSQL=\r\n");

  LoaderProbe<TTargetMySqlThread> module(FTree.KindDir("TargetMySql"));
  TTargetMySqlThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Tasks.IntervalMS, 250u);
  ASSERT_EQ(module.Tasks().size(), 2u);
  EXPECT_TRUE(module.Tasks()[0].Variables.empty());
  ASSERT_EQ(module.Tasks()[1].Variables.size(), 1u);
  EXPECT_EQ(module.Tasks()[1].Variables[0].Variable, "Line.Count");
  EXPECT_EQ(module.Tasks()[1].Variables[0].Kind, "Integer");
  EXPECT_EQ(module.Tasks()[1].SQL, "UPDATE t SET n=\n<Line.Count>");

  // "Remove" is the common one.
  frame.LBTasklist->setCurrentRow(0);
  frame.BtnRemove->click();
  // The number in front is the position, not a fixed name of the task: with row 0 gone, the former
  // "1:" becomes "0:".
  EXPECT_EQ(Rows(frame.LBTasklist), std::vector<std::string>{"0: UPDATE t SET n= <Line.Count>"});
}

// "Save" is the frame's default button: Enter in any single-line field saves
// what the fields hold; in the notes it starts a new line.
TEST_F(KindFramesTest, EnterInASingleLineFieldSaves) {
  const fs::path dir = Dir("InputModbusTcp");
  TFrameInputModbusTcp frame(*FApp, "X", nullptr);
  const struct {
    QWidget* Field;
    const char* Section;
    const char* Key;
    const char* Typed;
  } fields[] = {{frame.InpHost, "Connection", "Host", "plc-1"},
                {frame.InpPort, "Connection", "Port", "5020"},
                {frame.InpBaseRegister, "Query", "BaseRegister", "40001"},
                {frame.InpInterval, "Query", "IntervalMS", "250"}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.Key);
    // The file is deleted before each round, so its existence alone tells whether a save took
    // place. In the first round there is none, which fs::remove accepts without an error.
    fs::remove(dir / "Config.INI");
    // Ctrl+A selects the old content so that the typed text replaces it. Otherwise "5020" would be
    // added to the default 502 instead of taking its place.
    QTest::keyClick(f.Field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(f.Field, f.Typed);
    // Typing alone must not write anything; only the Return key that follows may do so.
    EXPECT_FALSE(fs::exists(dir / "Config.INI"));
    QTest::keyClick(f.Field, Qt::Key_Return);
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString(f.Section, f.Key, "<missing>"), f.Typed);
  }
  fs::remove(dir / "Config.INI");
  frame.TxtNotes->setPlainText("line 1");
  frame.TxtNotes->moveCursor(QTextCursor::End);
  // Return is the main key and Enter the one on the keypad; a text box may treat them apart. Each
  // has to add one line feed, which gives the two at the end of the expected text, and neither may
  // reach the default button.
  QTest::keyClick(frame.TxtNotes, Qt::Key_Return);
  QTest::keyClick(frame.TxtNotes, Qt::Key_Enter);
  EXPECT_EQ(frame.TxtNotes->toPlainText(), "line 1\n\n");
  EXPECT_FALSE(fs::exists(dir / "Config.INI"));
  EXPECT_TRUE(FMessages.Messages.empty());
}

// A stored interval below 0, which the box never offers, is shown and kept
// as it is while the box is left alone; a Save of another field keeps it.
TEST_F(KindFramesTest, AStoredNegativeIntervalSurvivesASaveOfAnotherField) {
  const struct {
    const char* Folder;
    const char* Section;
    // Each function returns a new frame without a Qt parent, so the caller is its only owner and
    // has to hold it in a unique_ptr.
    std::function<TSettingsFrame*()> Open;
  } kinds[] = {
      {"InputModbusTcp", "Query", [this] { return new TFrameInputModbusTcp(*FApp, "X", nullptr); }},
      {"InputWeihenstephan", "Query", [this] { return new TFrameInputWeihenstephan(*FApp, "X", nullptr); }},
      {"InputMySql", "Query", [this] { return new TFrameInputMySql(*FApp, "X", nullptr); }},
      {"TargetMySql", "Tasks", [this] { return new TFrameTargetMySql(*FApp, "X", nullptr); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Folder);
    const fs::path dir = Dir(kind.Folder);
    platform::WriteFileAtomic(dir / "Config.INI", std::string("[") + kind.Section + "]\r\nIntervalMS=-5\r\n");
    {
      // The frame lives only in this block, so the one opened after it takes its values from the
      // saved file.
      std::unique_ptr<TSettingsFrame> frame(kind.Open());
      EXPECT_EQ(frame->InpInterval->value(), -5);
      frame->TxtNotes->setPlainText("another field");
      ASSERT_TRUE(frame->BtnSaveClick());
    }
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString(kind.Section, "IntervalMS", ""), "-5");
    // Changed by the user, it is saved as changed, and goes no lower.
    std::unique_ptr<TSettingsFrame> frame(kind.Open());
    // The box takes the stored value as its lower limit: -7 is raised to -5, not to 0. The 20 set
    // afterwards is an ordinary change and is saved as such.
    frame->InpInterval->setValue(-7);
    EXPECT_EQ(frame->InpInterval->value(), -5);
    frame->InpInterval->setValue(20);
    ASSERT_TRUE(frame->BtnSaveClick());
    EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString(kind.Section, "IntervalMS", ""), "20");
  }
}

TEST_F(KindFramesTest, ModbusFrameConversionsAndTaskEditing) {
  const fs::path dir = Dir("InputModbusTcp");
  // The file starts with a key that the test never touches through the frame. It is looked up
  // again at the end, to show that Save updates the file and does not rewrite it from the boxes
  // alone.
  platform::WriteFileAtomic(dir / "Config.INI", "[Service]\r\nCreated=2026-01-01 00:00:00\r\n");
  fs::create_directories(dir / "Tasks");
  for (int i = 0; i < 3; ++i) {
    platform::IniFile task(dir / "Tasks" / (std::to_string(i) + ".INI"));
    task.WriteInteger("Input", "RegNo", i + 1);
    // Only the middle task has its kind in lower case. An edit that wrote the kind from the radio
    // buttons would lose this spelling, and the module's loaded value would show it.
    task.WriteString("Input", "Kind", i == 1 ? "coil" : "COIL");
    task.WriteString("Output", "Name", "N" + std::to_string(i));
    task.UpdateFile();
  }
  TFrameInputModbusTcp frame(*FApp, "X", nullptr);
  EXPECT_EQ(Rows(frame.LBTasklist), (std::vector<std::string>{"0: N0", "1: N1", "2: N2"}));
  TFrmInputModbusTcpEditTask* dialog = frame.FrmInputModbusTcpEditTask;
  // The second task, whose kind no button shows, keeps it and its place.
  frame.LBTasklist->setCurrentRow(1);
  WithDialog(
      [dialog] {
        EXPECT_EQ(dialog->InpRegNo->text(), "2");
        dialog->InpVariableOut->setText("Renamed");
        dialog->InpRegNo->setText("x");
        dialog->BtnApply->click();  // refused: the dialog stays
        dialog->InpRegNo->setText("70000");
        dialog->BtnApply->click();
      },
      [&frame] { frame.LBTasklistDblClick(); });
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"'x' is not a valid integer value"});
  // The full message list equals the list of errors, so the refused "x" gave one error and nothing
  // else was shown. The 70000 tried next passed without a message: a register number is not held
  // to the range of a port.
  EXPECT_EQ(FMessages.Messages, FMessages.Errors);
  EXPECT_EQ(Rows(frame.LBTasklist), (std::vector<std::string>{"0: N0", "1: Renamed", "2: N2"}));
  // After an applied edit the selection moves one row down: row 1 was edited and row 2 is now
  // current.
  EXPECT_EQ(frame.LBTasklist->currentRow(), 2);
  frame.InpHost->setText("plc");
  // Unlike the dialog, which refused "x", the frame accepts text that is no number and saves the
  // default for it: 502 for the port and 1 for the base register, as the module's values below
  // confirm.
  frame.InpPort->setText("5o2");
  frame.InpBaseRegister->setText("one");
  ASSERT_TRUE(frame.BtnSaveClick());

  LoaderProbe<TInputModbusTcpThread> module(FTree.KindDir("InputModbusTcp"));
  TInputModbusTcpThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "plc");
  EXPECT_EQ(loaded.Connection.Port, 502);
  EXPECT_EQ(loaded.Query.BaseRegister, 1);
  ASSERT_EQ(loaded.Tasks.size(), 3u);
  EXPECT_EQ(loaded.Tasks[1].RegNo, 70000);
  EXPECT_EQ(loaded.Tasks[1].Kind, "coil");
  EXPECT_EQ(loaded.Tasks[1].Name, "Renamed");
  EXPECT_EQ(platform::IniFile(dir / "Config.INI").ReadString("Service", "Created", ""), "2026-01-01 00:00:00");
}

// Every port field of the kinds' frames refuses a whole number outside 1 to
// 65535 with the store dialog's words, before anything of the instance is
// written: a saved 70000 reached the modules as port 4464.
TEST_F(KindFramesTest, PortFieldsRefuseNumbersOutsideThePortRange) {
  // Types APort into the kind's port field and presses "Save".
  const auto saving = [this]<class TFrame>(TFrame*) {
    // The returned function outlives this call, so it captures the fixture pointer by value. Each
    // call of it builds a frame of its own, which starts from the files as they are at that
    // moment.
    return std::function<void(const QString&)>([this](const QString& APort) {
      TFrame frame(*FApp, "X", nullptr);
      // The notes are filled in so that there is something else to save. If a refused port stopped
      // only the configuration file, the notes would still leave a trace in the directory.
      frame.TxtNotes->setPlainText("notes");
      // The box is found by its object name at any depth, so the same code reaches it in the MySQL
      // frames, where it sits inside the connection group. The word "template" is needed because
      // the type of the frame depends on a template parameter.
      frame.template findChild<QLineEdit*>("InpPort")->setText(APort);
      frame.BtnSave->click();
    });
  };
  // The null pointers are never dereferenced; their type alone tells the generic lambda which
  // frame class to build.
  const std::pair<const char*, std::function<void(const QString&)>> frames[] = {
      {"InputMySql", saving(static_cast<TFrameInputMySql*>(nullptr))},
      {"TargetMySql", saving(static_cast<TFrameTargetMySql*>(nullptr))},
      {"InputModbusTcp", saving(static_cast<TFrameInputModbusTcp*>(nullptr))},
      {"InputWeihenstephan", saving(static_cast<TFrameInputWeihenstephan*>(nullptr))}};
  for (const auto& [kind, save] : frames) {
    // The padded " 65536 " has to appear trimmed in the message. 99999999999 does not fit into 32
    // bits, yet must be reported as out of range and not fall back to the default port like text
    // that is no number.
    for (const char* port : {"70000", "0", "-1", " 65536 ", "99999999999"}) {
      SCOPED_TRACE(std::string(kind) + " " + port);
      const fs::path dir = Dir(kind);
      // Errors pile up in the fixture, so they are cleared before each attempt; the comparison
      // then sees this port's message alone.
      FMessages.Errors.clear();
      save(port);
      EXPECT_EQ(FMessages.Errors,
                std::vector<std::string>{"Port " + platform::Trim(port) + " is outside 1 to 65535"});
      // fs::is_empty throws if the directory is missing, so this also needs the instance directory
      // to exist, only without content.
      EXPECT_TRUE(fs::is_empty(dir));
    }
    // The range's ends are ports.
    FMessages.Errors.clear();
    for (const char* port : {"1", "65535"}) {
      save(port);
      EXPECT_EQ(platform::IniFile(Dir(kind) / "Config.INI").ReadString("Connection", "Port", ""), port) << kind;
    }
    EXPECT_TRUE(FMessages.Errors.empty()) << kind;
  }
}

TEST_F(KindFramesTest, WeihenstephanFrameTasksAndReadConfig) {
  const fs::path dir = Dir("InputWeihenstephan");
  testsupport::WeihenstephanDevice device;
  // The device will deliver the document on a single line; the window is expected to show it
  // indented, one element per line.
  device.SetConfig(u"<cfg><tag no=\"7\"/></cfg>");
  TFrameInputWeihenstephan frame(*FApp, "X", nullptr);
  TFrmInputWeihenstephanEditTask* dialog = frame.FrmInputWeihenstephanEditTask;
  WithDialog(
      [dialog] {
        EXPECT_EQ(dialog->ComboKindIn->currentText(), "UNSIGNED32");
        dialog->InpVariableIn->setText("1002");
        dialog->ComboKindIn->setCurrentText("REAL");
        dialog->InpVariableOut->setText("Temp");
        dialog->BtnApply->click();
      },
      [&frame] { frame.BtnAdd->click(); });
  EXPECT_EQ(Rows(frame.LBTasklist), std::vector<std::string>{"0: Temp"});

  // Letters in the port: the error, and no window.
  frame.InpHost->setText("127.0.0.1");
  frame.InpPort->setText("50k");
  frame.BtnReadConfig->click();
  // Reading the configuration is stricter than saving: "50k" gives an error here, while Save at
  // the end of this test turns "port" into the default 50000.
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"'50k' is not a valid integer value"});
  EXPECT_EQ(FMessages.Messages, FMessages.Errors);
  EXPECT_FALSE(frame.FrmInputWeihenstephanXml->isVisible());
  EXPECT_EQ(device.Connections(), 0u);
  // A number that is no port is refused, not taken as its low 16 bits (the
  // device's port here): no window, no connection.
  FMessages.Errors.clear();
  TFrmInputWeihenstephanXml* xml = frame.FrmInputWeihenstephanXml;
  // Adding 65536 leaves the low 16 bits as they were. With a device on port 50000 the box would
  // hold 115536, which cut down to 16 bits is 50000 again and would reach the device.
  const QString wrapped = QString::number(65536 + device.Port());
  frame.InpPort->setText(wrapped);
  // No window is expected. The callback is there in case one opens after all: it closes it, so the
  // test fails on the checks below and does not hang.
  WithDialog([xml] { xml->close(); }, [&frame] { frame.BtnReadConfig->click(); });
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Port " + wrapped.toStdString() + " is outside 1 to 65535"});
  EXPECT_EQ(device.Connections(), 0u);
  // The boxes as they are, saved or not.
  frame.InpPort->setText(QString::number(device.Port()));
  QString shown;
  // The text is copied while the window is open. The callback runs inside this call, so its
  // reference to the local variable is still valid.
  WithDialog(
      [xml, &shown] {
        shown = xml->TxtXml->toPlainText();
        xml->BtnClose->click();
      },
      [&frame] { frame.BtnReadConfig->click(); });
  EXPECT_EQ(shown, "<cfg>\n  <tag no=\"7\"/>\n</cfg>\n");
  // With an empty host the window still opens, but it must be blank. The variable holds the XML of
  // the previous run, so an empty result shows that the callback ran and that the window did not
  // keep its old text.
  frame.InpHost->setText("");
  WithDialog(
      [xml, &shown] {
        shown = xml->TxtXml->toPlainText();
        QTest::keyClick(xml, Qt::Key_Escape);
      },
      [&frame] { frame.BtnReadConfig->click(); });
  EXPECT_EQ(shown, "");
  // The count covers the whole test: the one successful download made the only connection, and
  // neither the two refused ports nor the empty host added to it.
  EXPECT_EQ(device.Connections(), 1u);

  frame.InpPort->setText("port");
  // The task added at the beginning has so far been seen only in the frame's list; this save has
  // to bring it to the module along with the port.
  ASSERT_TRUE(frame.BtnSaveClick());
  LoaderProbe<TInputWeihenstephanThread> module(FTree.KindDir("InputWeihenstephan"));
  TInputWeihenstephanThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Port, 50000);
  ASSERT_EQ(loaded.Tasks.size(), 1u);
  EXPECT_EQ(loaded.Tasks[0].Variable, "1002");
  EXPECT_EQ(loaded.Tasks[0].Kind, "REAL");
  EXPECT_EQ(loaded.Tasks[0].Name, "Temp");
}

}  // namespace
