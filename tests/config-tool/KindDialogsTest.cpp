// The advanced settings dialog and the task dialogs of the MySQL, Modbus TCP
// and Weihenstephan kinds, offscreen; the XML download window against a
// scripted Weihenstephan device on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include "config-tool/core/WeihenstephanXml.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WeihenstephanDevice.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

using namespace configtool;

// Constructed before the fixtures' widgets.
struct WithApp {
  // Used as a base class because bases are built before members: the application then exists
  // before a fixture's FDialog, and Qt aborts when a widget is made without one.
  WithApp() { tooltest::QtApp<QApplication>(); }
};

std::string S(const QString& AText) { return AText.toStdString(); }

// The key goes to the dialog itself, whichever field has the focus.
void Escape(QWidget* ADialog) { QTest::keyClick(ADialog, Qt::Key_Escape); }

// The low bound and the replacement are unticked but still carry values, while the upper bound is
// ticked with "100" and "99". Closing the dialog must therefore empty the first two groups and
// keep the third, which tells the two cases apart.
TAdvancedItemConfig FullRecord() {
  TAdvancedItemConfig a;
  a.Normalize = {"2", "10"};
  a.Bounds = {false, "0", "1", true, "100", "99"};
  a.Strings = {"<", ">", false, "a", "b"};
  a.Boolean = {"yes", "no"};
  return a;
}

class AdvancedDialogTest : public ::testing::Test, WithApp {
 protected:
  // Hidden pages keep their index in the tab widget and still count, so they are filtered out here
  // one by one.
  std::vector<QString> VisibleTabs() const {
    std::vector<QString> tabs;
    for (int i = 0; i < FDialog.PageControl->count(); ++i) {
      if (FDialog.PageControl->isTabVisible(i)) tabs.push_back(FDialog.PageControl->tabText(i));
    }
    return tabs;
  }
  // One dialog serves a whole test, so what one showing leaves behind is there at the next.
  TFrmAdvanced FDialog{nullptr};
};

TEST_F(AdvancedDialogTest, PagesByKind) {
  struct Case {
    const char* Kind;
    std::vector<QString> Tabs;
    QString First;
  };
  // The order matters: the unknown kinds follow "Boolean" and so expect its single page to be left
  // over.
  const Case cases[] = {
      {"String", {"Modify text", "Boolean"}, "Modify text"},
      {"Integer", {"Normalize", "Bounds", "Boolean"}, "Normalize"},
      {"Float", {"Normalize", "Bounds", "Boolean"}, "Normalize"},
      {"Boolean", {"Boolean"}, "Boolean"},
      // Unknown kinds (also in another case) leave the pages as they were.
      {"string", {"Boolean"}, "Boolean"},
      {"", {"Boolean"}, "Boolean"},
  };
  TAdvancedItemConfig record;
  // The dialog keeps this pointer and writes through it on closing, so the record must outlive
  // each showing.
  FDialog.Config = &record;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    // Set before show(), which is when the pages are chosen.
    FDialog.Kind = c.Kind;
    FDialog.show();
    EXPECT_EQ(VisibleTabs(), c.Tabs);
    EXPECT_EQ(FDialog.PageControl->tabText(FDialog.PageControl->currentIndex()), c.First);
    Escape(&FDialog);
    EXPECT_FALSE(FDialog.isVisible());
  }
}

// No key reaches a hidden page, so nothing typed there is saved for a kind
// it does not apply to.
TEST_F(AdvancedDialogTest, KeysNeverReachAHiddenPage) {
  struct Case {
    const char* Kind;
    std::vector<QString> Tabs;
  };
  const Case cases[] = {{"Integer", {"Normalize", "Bounds", "Boolean"}},
                        {"String", {"Modify text", "Boolean"}},
                        {"Boolean", {"Boolean"}},
                        {"Float", {"Normalize", "Bounds", "Boolean"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    // A fresh record for each kind, because the keystrokes below change the fields of visible
    // pages and closing saves them.
    TAdvancedItemConfig record = FullRecord();
    const TAdvancedItemConfig loaded = record;
    FDialog.Config = &record;
    FDialog.New = false;
    FDialog.Kind = c.Kind;
    FDialog.show();
    // QApplication::focusWidget() gives a widget only for the active window, and offscreen there
    // is no window manager to activate one.
    QApplication::setActiveWindow(&FDialog);
    std::vector<QString> reached;
    // The Ctrl combinations go to the page control, the plain arrows to its tab bar, which moves
    // between tabs on its own.
    const struct {
      Qt::Key Key;
      Qt::KeyboardModifiers Modifiers;
      QWidget* Target;
    } keys[] = {{Qt::Key_Tab, Qt::ControlModifier, FDialog.PageControl},
                {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, FDialog.PageControl},
                {Qt::Key_PageDown, Qt::ControlModifier, FDialog.PageControl},
                {Qt::Key_PageUp, Qt::ControlModifier, FDialog.PageControl},
                {Qt::Key_Right, Qt::NoModifier, FDialog.PageControl->tabBar()},
                {Qt::Key_Left, Qt::NoModifier, FDialog.PageControl->tabBar()}};
    for (const auto& key : keys) {
      // Five presses are more than the three pages visible at most, so each key also runs past the
      // last page or wraps around.
      for (int i = 0; i < 5; ++i) {
        QTest::keyClick(key.Target, key.Key, key.Modifiers);
        const int current = FDialog.PageControl->currentIndex();
        EXPECT_TRUE(FDialog.PageControl->isTabVisible(current)) << S(FDialog.PageControl->tabText(current));
        reached.push_back(FDialog.PageControl->tabText(current));
        // Whatever field has the focus gets a keystroke.
        if (QWidget* focus = QApplication::focusWidget()) QTest::keyClicks(focus, "x");
      }
    }
    for (const QString& tab : reached) {
      EXPECT_NE(std::find(c.Tabs.begin(), c.Tabs.end(), tab), c.Tabs.end()) << S(tab);
    }
    // Escape saves too, so an "x" that had landed in a hidden field would now be in the record.
    Escape(&FDialog);
    // For "String" the text page is visible and may rightly have taken an "x", so it is compared
    // for the other kinds only.
    if (std::string(c.Kind) != "String") {
      EXPECT_EQ(record.Strings.Prefix, loaded.Strings.Prefix);
      EXPECT_EQ(record.Strings.Suffix, loaded.Strings.Suffix);
    }
    // The upper limit is the one to compare because its group is ticked in FullRecord; the low
    // bound's values are emptied on closing in any case.
    if (std::string(c.Kind) == "String" || std::string(c.Kind) == "Boolean") {
      EXPECT_EQ(record.Normalize.Offset, loaded.Normalize.Offset);
      EXPECT_EQ(record.Normalize.Multiplier, loaded.Normalize.Multiplier);
      EXPECT_EQ(record.Bounds.UpperLimitValue, loaded.Bounds.UpperLimitValue);
    }
  }
}

TEST_F(AdvancedDialogTest, EveryCloseCopiesBackAndUntickedGroupsEmpty) {
  // Escape on a "String" item: hidden pages are written back as loaded,
  // unticked groups lose their values.
  TAdvancedItemConfig record = FullRecord();
  FDialog.Config = &record;
  FDialog.Kind = "String";
  FDialog.New = false;
  FDialog.show();
  // Fields on pages hidden for this kind are filled as well; otherwise closing would write blanks
  // over the stored values.
  EXPECT_EQ(FDialog.InpOffset->text(), "10");
  // The low bound shows its "0" although it is unticked. The value is lost on closing, not on
  // loading.
  EXPECT_EQ(FDialog.InpLowerLimitValue->text(), "0");
  Escape(&FDialog);
  EXPECT_EQ(record.Normalize.Multiplier, "2");
  EXPECT_EQ(record.Normalize.Offset, "10");
  EXPECT_FALSE(record.Bounds.HandleLowLimit);
  EXPECT_EQ(record.Bounds.LowerLimitValue, "");
  EXPECT_EQ(record.Bounds.LowerLimitSet, "");
  EXPECT_TRUE(record.Bounds.HandleUpperLimit);
  EXPECT_EQ(record.Bounds.UpperLimitValue, "100");
  EXPECT_EQ(record.Bounds.UpperLimitSet, "99");
  EXPECT_EQ(record.Strings.Prefix, "<");
  EXPECT_EQ(record.Strings.SearchValue, "");
  EXPECT_EQ(record.Strings.ReplaceValue, "");
  EXPECT_EQ(record.Boolean.ValueTrue, "yes");

  // "Hide" after unticking the upper bound, whose fields still show values.
  FDialog.Kind = "Integer";
  // New is still false, so the fields are loaded from what the last close wrote, including the
  // emptied search text.
  FDialog.show();
  FDialog.CBHandleUpperLimit->setChecked(false);
  FDialog.InpMultiplier->setText("3");
  // The text page is hidden for "Integer", but its fields are set here in code and must be saved
  // like the visible ones.
  FDialog.CBReplace->setChecked(true);
  FDialog.InpSearchValue->setText("x");
  FDialog.BtnSave->click();
  EXPECT_FALSE(FDialog.isVisible());
  EXPECT_EQ(record.Normalize.Multiplier, "3");
  EXPECT_FALSE(record.Bounds.HandleUpperLimit);
  EXPECT_EQ(record.Bounds.UpperLimitValue, "");
  EXPECT_EQ(record.Bounds.UpperLimitSet, "");
  EXPECT_TRUE(record.Strings.Replace);
  EXPECT_EQ(record.Strings.SearchValue, "x");

  // The window manager's close goes the same way.
  FDialog.show();
  FDialog.InpTrue->setText("on");
  FDialog.close();
  EXPECT_EQ(record.Boolean.ValueTrue, "on");
}

TEST_F(AdvancedDialogTest, NewStartsEmptyAndWritesEmptyGroups) {
  TAdvancedItemConfig record = FullRecord();
  // Both boxes that FullRecord leaves unticked are ticked first, so finding them false later
  // proves that they were reset.
  record.Bounds.HandleLowLimit = true;
  record.Strings.Replace = true;
  FDialog.Config = &record;
  FDialog.Kind = "Float";
  FDialog.New = true;
  FDialog.show();
  // findChildren also returns the fields of hidden pages, so a value left over there would be
  // noticed.
  for (QLineEdit* field : FDialog.findChildren<QLineEdit*>()) EXPECT_TRUE(field->text().isEmpty());
  for (QCheckBox* box : FDialog.findChildren<QCheckBox*>()) EXPECT_FALSE(box->isChecked());
  // There is no way to cancel: even Escape on a new item replaces the full record with the empty
  // fields.
  Escape(&FDialog);
  // The multiplier is compared with a fresh record, so the check follows the default of the type.
  const TAdvancedItemConfig empty;
  EXPECT_EQ(record.Normalize.Multiplier, empty.Normalize.Multiplier);
  EXPECT_EQ(record.Normalize.Offset, "");
  EXPECT_FALSE(record.Bounds.HandleLowLimit);
  EXPECT_FALSE(record.Bounds.HandleUpperLimit);
  EXPECT_EQ(record.Bounds.UpperLimitValue, "");
  EXPECT_EQ(record.Strings.Prefix, "");
  EXPECT_FALSE(record.Strings.Replace);
  EXPECT_EQ(record.Boolean.ValueTrue, "");
  EXPECT_EQ(record.Boolean.ValueFalse, "");
}

class TaskDialogTest : public ::testing::Test {
 protected:
  // The dialogs are built in the test bodies, so creating the application in the constructor body
  // is early enough here.
  TaskDialogTest() { tooltest::QtApp<QApplication>(); }
  tooltest::TRecordingMessages FMessages;
};

TEST_F(TaskDialogTest, InputMySqlNewAppliedAndAborted) {
  TFrmInputMySqlEditTask dialog(nullptr);
  TFrameInputMySql_Task old;
  old.MultipleRows = {true, "n", "v"};
  old.SQL = "SELECT n, v\r\nFROM t";
  dialog.SetTask(old);
  // An index of -1 means a new task: showing the dialog then clears what SetTask has just put in.
  dialog.TaskIdx = -1;
  dialog.show();
  EXPECT_EQ(dialog.PageControl->currentWidget(), dialog.TabDataStore);
  EXPECT_TRUE(dialog.RadioSingleRow->isChecked());
  EXPECT_TRUE(dialog.InpFieldVariableName->text().isEmpty());
  EXPECT_TRUE(dialog.TxtSQL->toPlainText().isEmpty());
  // Names typed before switching back to a single row are not kept.
  dialog.RadioMultipleRows->setChecked(true);
  dialog.InpFieldVariableName->setText("name");
  dialog.InpFieldVariableValue->setText("value");
  dialog.RadioSingleRow->setChecked(true);
  dialog.TxtSQL->setPlainText("SELECT 1");
  dialog.BtnApply->click();
  EXPECT_FALSE(dialog.Aborted);
  const TFrameInputMySql_Task task = dialog.GetTask();
  // The switch back to a single row decides: both names were typed and both come back empty.
  EXPECT_FALSE(task.MultipleRows.Enabled);
  EXPECT_EQ(task.MultipleRows.VariableName, "");
  EXPECT_EQ(task.MultipleRows.VariableValue, "");
  EXPECT_EQ(task.SQL, "SELECT 1");

  // Editing keeps an untouched query's own line breaks; Abort and Escape
  // leave Aborted set.
  dialog.SetTask(old);
  dialog.TaskIdx = 0;
  dialog.show();
  EXPECT_TRUE(dialog.RadioMultipleRows->isChecked());
  // The text field itself would return plain line feeds, so getting "\r\n" back shows that the
  // stored query is handed out as long as the text is untouched.
  EXPECT_EQ(dialog.GetTask().SQL, old.SQL);
  EXPECT_EQ(dialog.GetTask().MultipleRows.VariableValue, "v");
  dialog.BtnAbort->click();
  EXPECT_TRUE(dialog.Aborted);
  // Shown again without SetTask, to try Escape as the second way of leaving without applying.
  dialog.show();
  Escape(&dialog);
  EXPECT_TRUE(dialog.Aborted);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(TaskDialogTest, ModbusRefusesARegisterThatIsNoNumber) {
  TFrmInputModbusTcpEditTask dialog(FMessages, nullptr);
  dialog.TaskIdx = -1;
  dialog.show();
  EXPECT_TRUE(dialog.RadioDISCRETE_INPUT->isChecked());
  // The leading digit would satisfy a lenient conversion that stops at the first bad character;
  // the whole text has to be a number.
  dialog.InpRegNo->setText("4x");
  dialog.InpVariableOut->setText("Speed");
  dialog.RadioHOLDING_REGISTER->setChecked(true);
  dialog.BtnApply->click();
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"'4x' is not a valid integer value"});
  // After a refusal the dialog stays open with the text as typed, and Aborted stays set until an
  // Apply goes through.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.Aborted);
  EXPECT_EQ(dialog.InpRegNo->text(), "4x");
  dialog.InpRegNo->setText("40001");
  dialog.BtnApply->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.Aborted);
  const TFrameTargetModbusTcp_Task task = dialog.GetTask();
  // The number is stored as typed; 40001 is not turned into an offset.
  EXPECT_EQ(task.Input.RegNo, 40001);
  EXPECT_EQ(task.Input.Kind, "HOLDING_REGISTER");
  EXPECT_EQ(task.Name, "Speed");
}

TEST_F(TaskDialogTest, ModbusKindsAndAnUnknownKindKept) {
  TFrmInputModbusTcpEditTask dialog(FMessages, nullptr);
  // The lower-case "coil" matches no button, as kinds are compared with their case, and must come
  // back unchanged.
  for (const char* kind : {"DISCRETE_INPUT", "COIL", "INPUT_REGISTER", "HOLDING_REGISTER", "coil"}) {
    SCOPED_TRACE(kind);
    dialog.SetTask({{-5, kind}, "N"});
    dialog.TaskIdx = 2;
    dialog.show();
    // Negative numbers pass: -5 is shown and applied without a range check.
    EXPECT_EQ(dialog.InpRegNo->text(), "-5");
    dialog.BtnApply->click();
    EXPECT_EQ(dialog.GetTask().Input.Kind, kind);
  }
  // Choosing a button for the unknown kind replaces it.
  dialog.SetTask({{1, "odd"}, "N"});
  dialog.TaskIdx = 0;
  dialog.show();
  dialog.RadioCOIL->setChecked(true);
  Escape(&dialog);
  EXPECT_TRUE(dialog.Aborted);
  // GetTask reads the dialog's present state even after Escape, so a caller has to look at Aborted
  // before using the result.
  EXPECT_EQ(dialog.GetTask().Input.Kind, "COIL");
}

// The dialogs live for the whole run: Tab enters a group of kind buttons on
// its checked button, whichever had the focus last time.
TEST_F(TaskDialogTest, TabEntersARadioGroupOnItsCheckedButton) {
  TFrmInputModbusTcpEditTask dialog(FMessages, nullptr);
  dialog.SetTask({{7, "HOLDING_REGISTER"}, "N"});
  dialog.TaskIdx = 0;
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  // Leaves the focus on a button that is not the checked one in the showings that follow, which is
  // how a remembered focus would give itself away.
  dialog.RadioHOLDING_REGISTER->setFocus();
  Escape(&dialog);
  for (const char* kind : {"COIL", "INPUT_REGISTER", "DISCRETE_INPUT"}) {
    SCOPED_TRACE(kind);
    dialog.SetTask({{7, kind}, "N"});
    dialog.TaskIdx = 0;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Starts in the number field, so that a single Tab leads into the group.
    dialog.InpRegNo->setFocus();
    QTest::keyClick(dialog.InpRegNo, Qt::Key_Tab);
    // The cast gives null when the focus is on anything but a radio button, and the assertion then
    // stops the test before the pointer is used.
    auto* focus = qobject_cast<QRadioButton*>(QApplication::focusWidget());
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isChecked()) << S(focus->text());
    // Arrows move the check with the focus.
    QTest::keyClick(focus, Qt::Key_Down);
    focus = qobject_cast<QRadioButton*>(QApplication::focusWidget());
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isChecked());
    Escape(&dialog);
  }

  // The MySQL dialog opens with the focus in its group: on the checked one.
  TFrmInputMySqlEditTask mysql(nullptr);
  // The same dialog switches from one button to the other and back, so each showing starts with
  // the other button as the last one used.
  for (bool multiple : {true, false, true}) {
    TFrameInputMySql_Task task;
    task.MultipleRows.Enabled = multiple;
    mysql.SetTask(task);
    mysql.TaskIdx = 0;
    mysql.show();
    QApplication::setActiveWindow(&mysql);
    // No key is pressed here: showing the dialog has to place the focus by itself.
    EXPECT_EQ(QApplication::focusWidget(), multiple ? mysql.RadioMultipleRows : mysql.RadioSingleRow) << multiple;
    Escape(&mysql);
  }
}

TEST_F(TaskDialogTest, WeihenstephanNewAndAnUnknownKindKept) {
  TFrmInputWeihenstephanEditTask dialog(nullptr);
  dialog.SetTask({{"12", "HEX32"}, "Old"});
  dialog.TaskIdx = -1;
  dialog.show();
  EXPECT_TRUE(dialog.InpVariableIn->text().isEmpty());
  EXPECT_TRUE(dialog.InpVariableOut->text().isEmpty());
  // The kind starts afresh as well: the "HEX32" set before is not carried over into a new task.
  EXPECT_EQ(dialog.ComboKindIn->currentText(), "UNSIGNED32");
  dialog.InpVariableIn->setText("not a tag");
  dialog.BtnApply->click();
  // Unlike the Modbus dialog's register, this field is free text and is applied without a check.
  EXPECT_EQ(dialog.GetTask().Input.Variable, "not a tag");
  EXPECT_EQ(dialog.GetTask().Input.Kind, "UNSIGNED32");

  dialog.SetTask({{"7", "Real"}, "Temp"});
  dialog.TaskIdx = 1;
  dialog.show();
  // "Real" is not in the drop-down, so nothing is selected; the stored kind has to survive on its
  // own while the name beside it is edited.
  EXPECT_EQ(dialog.ComboKindIn->currentIndex(), -1);
  dialog.InpVariableOut->setText("Temp2");
  dialog.BtnApply->click();
  EXPECT_FALSE(dialog.Aborted);
  const TFrameTargetWeihenstephan_Task task = dialog.GetTask();
  EXPECT_EQ(task.Input.Kind, "Real");
  EXPECT_EQ(task.Name, "Temp2");
  dialog.SetTask({{"7", "STRING16"}, "T"});
  // SetTask alone fills the drop-down; no showing is needed for that.
  EXPECT_EQ(dialog.ComboKindIn->currentText(), "STRING16");
}

class TargetMySqlDialogTest : public ::testing::Test, WithApp {
 protected:
  TargetMySqlDialogTest() {
    FTask.Variables.push_back({"Line.Count", "Integer", FullRecord()});
    // "Odd" is a kind the drop-down does not offer.
    FTask.Variables.push_back({"Line.Name", "Odd", {}});
    FTask.SQL = "UPDATE t SET a=<Line.Count>\r\nWHERE b=1";
    // The dialog gets a pointer and edits FTask in place, which is why the tests read their
    // results from FTask directly.
    FDialog.SetTask(&FTask);
    FDialog.show();
  }
  // Setting the row in code sends no click, so the handler is called by hand afterwards.
  void ClickRow(int ARow) {
    FDialog.LBVariables->setCurrentRow(ARow);
    FDialog.LBVariablesClick();
  }
  // Runs the advanced dialog modally and lets AEdit change it before "Hide".
  void RunAdvanced(const std::function<void()>& AEdit) {
    // The click below does not return until the advanced dialog closes, so the edit is queued
    // first and runs inside that dialog's event loop. BtnAdvanced must be enabled beforehand:
    // clicking a disabled button does nothing, and the queued edit would then run later, outside
    // the dialog.
    QTimer::singleShot(0, [this, AEdit] {
      AEdit();
      FAdvanced.BtnSave->click();
    });
    FDialog.BtnAdvanced->click();
  }

  // Declared before FDialog, whose initializer takes it, and so destroyed after it.
  TFrmAdvanced FAdvanced{nullptr};
  TFrameTargetMySql_Task FTask;
  TFrmTargetMySqlEditTask FDialog{FAdvanced, nullptr};
};

TEST_F(TargetMySqlDialogTest, VariablesAddSaveDelete) {
  EXPECT_EQ(FDialog.LBVariables->count(), 2);
  // With no row selected the dialog is ready to add: there are no settings to open, and the kind
  // starts at "String".
  EXPECT_EQ(FDialog.BtnSave->text(), "Add");
  EXPECT_FALSE(FDialog.BtnAdvanced->isEnabled());
  EXPECT_EQ(FDialog.ComboKind->currentText(), "String");

  ClickRow(0);
  EXPECT_EQ(FDialog.InpVariable->text(), "Line.Count");
  EXPECT_EQ(FDialog.ComboKind->currentText(), "Integer");
  EXPECT_EQ(FDialog.BtnSave->text(), "Save");
  EXPECT_TRUE(FDialog.BtnAdvanced->isEnabled());
  // A kind outside the list leaves the drop-down as it was.
  ClickRow(1);
  EXPECT_EQ(FDialog.ComboKind->currentText(), "Integer");

  // Renaming does not touch the template.
  ClickRow(0);
  FDialog.InpVariable->setText("Line.Total");
  FDialog.ComboKind->setCurrentText("Float");
  FDialog.BtnSave->click();
  EXPECT_EQ(FTask.Variables[0].Variable, "Line.Total");
  EXPECT_EQ(FTask.Variables[0].Kind, "Float");
  EXPECT_EQ(FDialog.LBVariables->item(0)->text(), "Line.Total");

  // The same name twice is two variables.
  for (int i = 0; i < 2; ++i) {
    FDialog.BtnNew->click();
    FDialog.InpVariable->setText("Dup");
    FDialog.BtnSave->click();
  }
  ASSERT_EQ(FTask.Variables.size(), 4u);
  EXPECT_EQ(FTask.Variables[3].Variable, "Dup");
  // "Float" was the last kind chosen, so "String" here shows that New resets the drop-down.
  EXPECT_EQ(FTask.Variables[3].Kind, "String");
  EXPECT_EQ(FDialog.BtnSave->text(), "Add");

  ClickRow(1);
  FDialog.BtnDelete->click();
  ASSERT_EQ(FTask.Variables.size(), 3u);
  // Deleting row 1 moves the first "Dup" up from index 2 to 1.
  EXPECT_EQ(FTask.Variables[1].Variable, "Dup");
  EXPECT_EQ(FDialog.LBVariables->count(), 3);
  EXPECT_EQ(FDialog.BtnSave->text(), "Add");

  Escape(&FDialog);
  // The query still names Line.Count although that variable is now Line.Total, and its CRLF is
  // intact.
  EXPECT_EQ(FTask.SQL, "UPDATE t SET a=<Line.Count>\r\nWHERE b=1");
}

TEST_F(TargetMySqlDialogTest, NewNeverReachesTheSelectedVariablesSettings) {
  // A row is selected first, so that New has a previous variable whose settings it could wrongly
  // keep hold of.
  ClickRow(0);
  FDialog.BtnNew->click();
  EXPECT_EQ(FDialog.LBVariables->currentRow(), -1);
  EXPECT_FALSE(FDialog.BtnAdvanced->isEnabled());
  // Choosing a kind opens the settings of the variable being added.
  FDialog.ComboKind->setCurrentIndex(2);
  // Changing the index in code does not send activated, which Qt reserves for a choice by the
  // user, so the test sends it.
  emit FDialog.ComboKind->activated(2);
  ASSERT_TRUE(FDialog.BtnAdvanced->isEnabled());
  RunAdvanced([this] {
    // An empty offset means fresh settings; those of row 0 would show "10".
    EXPECT_TRUE(FAdvanced.InpOffset->text().isEmpty());
    EXPECT_EQ(FAdvanced.PageControl->currentWidget(), FAdvanced.TabNormalize);
    FAdvanced.InpOffset->setText("5");
  });
  EXPECT_EQ(FTask.Variables[0].Advanced.Normalize.Offset, "10");
  EXPECT_EQ(FTask.Variables[0].Advanced.Bounds.UpperLimitValue, "100");
  FDialog.InpVariable->setText("New.Var");
  FDialog.BtnSave->click();
  ASSERT_EQ(FTask.Variables.size(), 3u);
  EXPECT_EQ(FTask.Variables[2].Kind, "Float");
  // The settings edited before the variable existed were held back and went into the list with it
  // on saving.
  EXPECT_EQ(FTask.Variables[2].Advanced.Normalize.Offset, "5");

  // A stored variable's settings, with the kind chosen but not yet saved.
  ClickRow(0);
  FDialog.ComboKind->setCurrentText("String");
  RunAdvanced([this] {
    // The page follows the kind now in the drop-down, "String", although the stored one is still
    // "Integer".
    EXPECT_EQ(FAdvanced.PageControl->currentWidget(), FAdvanced.TabText);
    EXPECT_EQ(FAdvanced.InpOffset->text(), "10");
    FAdvanced.InpPrefix->setText("#");
  });
  // For a stored variable the advanced dialog writes straight into the task, without "Save".
  EXPECT_EQ(FTask.Variables[0].Advanced.Strings.Prefix, "#");
  EXPECT_EQ(FTask.Variables[0].Advanced.Normalize.Offset, "10");
  // The kind, in contrast, waits for "Save", which was not clicked.
  EXPECT_EQ(FTask.Variables[0].Kind, "Integer");
}

// The keys move the fields with the selected row as a click does, so "Save",
// "Advanced" and "Delete" act on the variable the fields show.
TEST_F(TargetMySqlDialogTest, TheFieldsFollowTheRowChosenWithTheKeys) {
  FTask.Variables = {{"Alpha", "String", {}}, {"Beta", "Integer", {}}, {"Gamma", "Float", {}},
                     {"Delta", "Boolean", {}}};
  FTask.Variables[2].Advanced.Normalize.Offset = "7";
  // The list was replaced behind the dialog's back, so it has to be handed over again to refill
  // the rows.
  FDialog.SetTask(&FTask);
  QListWidget* list = FDialog.LBVariables;
  // Lets pending layout finish, so that the row's rectangle used for the click is the real one.
  QApplication::processEvents();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  ASSERT_EQ(FDialog.InpVariable->text(), "Alpha");

  const struct {
    Qt::Key Key;
    const char* Name;
    const char* Kind;
  } moves[] = {{Qt::Key_Down, "Beta", "Integer"}, {Qt::Key_Down, "Gamma", "Float"}, {Qt::Key_Up, "Beta", "Integer"},
               {Qt::Key_End, "Delta", "Boolean"}, {Qt::Key_Home, "Alpha", "String"}};
  // Starting at row 0, the moves visit rows 1, 2, 1, 3 and 0, so the walk ends on Alpha again.
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Name);
    QTest::keyClick(list, move.Key);
    EXPECT_EQ(S(FDialog.InpVariable->text()), move.Name);
    EXPECT_EQ(S(FDialog.ComboKind->currentText()), move.Kind);
    EXPECT_EQ(FDialog.BtnSave->text(), "Save");
    EXPECT_TRUE(FDialog.BtnAdvanced->isEnabled());
  }

  // Down to Beta: "Save" renames Beta, not Alpha, and keeps its kind.
  QTest::keyClick(list, Qt::Key_Down);
  FDialog.InpVariable->setText("Beta2");
  FDialog.BtnSave->click();
  EXPECT_EQ(FTask.Variables[0].Variable, "Alpha");
  EXPECT_EQ(FTask.Variables[0].Kind, "String");
  EXPECT_EQ(FTask.Variables[1].Variable, "Beta2");
  EXPECT_EQ(FTask.Variables[1].Kind, "Integer");

  // End, Up to Gamma: "Advanced" opens Gamma's settings with its kind.
  QTest::keyClick(list, Qt::Key_End);
  QTest::keyClick(list, Qt::Key_Up);
  RunAdvanced([this] {
    EXPECT_EQ(FAdvanced.Kind, "Float");
    EXPECT_EQ(FAdvanced.InpOffset->text(), "7");
    FAdvanced.InpOffset->setText("8");
  });
  EXPECT_EQ(FTask.Variables[2].Advanced.Normalize.Offset, "8");
  // Delta, which was selected on the way, must not have received the new offset.
  EXPECT_EQ(FTask.Variables[3].Advanced.Normalize.Offset, "");

  // Home, Down to Beta2: "Delete" removes the row the fields show.
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(FDialog.InpVariable->text(), "Beta2");
  FDialog.BtnDelete->click();
  ASSERT_EQ(FTask.Variables.size(), 3u);
  EXPECT_EQ(FTask.Variables[0].Variable, "Alpha");
  EXPECT_EQ(FTask.Variables[1].Variable, "Gamma");
  EXPECT_EQ(FTask.Variables[2].Variable, "Delta");
  EXPECT_EQ(list->count(), 3);
  EXPECT_EQ(FDialog.BtnSave->text(), "Add");

  // Ctrl+Space takes the highlight off the row: nothing to save on.
  QTest::keyClick(list, Qt::Key_End);
  // The list keeps its current row when the highlight is taken off, so the dialog has to go by the
  // selection and not by the current row.
  QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_FALSE(FDialog.BtnAdvanced->isEnabled());
  FDialog.InpVariable->setText("Other");
  FDialog.BtnSave->click();
  // Delta is still the list's current row and would have been renamed to "Other" if that row
  // counted.
  EXPECT_EQ(FTask.Variables[2].Variable, "Delta");
}

TEST_F(TargetMySqlDialogTest, DoubleClickInsertsThePlaceholderAtTheCaret) {
  QTextCursor cursor = FDialog.TxtSQL->textCursor();
  cursor.setPosition(7);  // "UPDATE |t SET"
  // Moving with KeepAnchor selects the "t" between 7 and 8, so the placeholder has to replace a
  // selection and not merely be inserted.
  cursor.setPosition(8, QTextCursor::KeepAnchor);
  FDialog.TxtSQL->setTextCursor(cursor);
  FDialog.LBVariables->setCurrentRow(1);
  FDialog.LBVariablesDblClick();
  EXPECT_EQ(S(FDialog.TxtSQL->toPlainText()), "UPDATE <Line.Name> SET a=<Line.Count>\nWHERE b=1");
  // The caret ends behind the placeholder: it began at 7, and "<Line.Name>" is 11 characters long,
  // which gives 18.
  EXPECT_EQ(FDialog.TxtSQL->textCursor().position(), 18);
  FDialog.Button1->click();
  EXPECT_FALSE(FDialog.isVisible());
  // Once edited, the query is stored with the text field's plain line feeds; the CRLF survives
  // only in an untouched one.
  EXPECT_EQ(FTask.SQL, "UPDATE <Line.Name> SET a=<Line.Count>\nWHERE b=1");
}

TEST(WeihenstephanXmlTest, LayoutOfTheDocument) {
  // Each level is indented by two spaces, an element holding only text stays on one line, an empty
  // one keeps its short form, and the result ends with a line break.
  EXPECT_EQ(FormatXmlText("<?xml version=\"1.0\"?><a x=\"1\"><b>t</b><c/></a>"),
            "<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
  // The declaration as the device sent it, with its encoding (the text is
  // already decoded, so the name is shown, not applied).
  const struct {
    const char* Raw;
    const char* Shown;
  } declarations[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA4</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xC3\xA4</a>\n"},
      {"<?xml version='1.0' encoding='UTF-16' standalone='yes'?>\r\n<a/>",
       "<?xml version='1.0' encoding='UTF-16' standalone='yes'?>\n<a/>\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>\n"},
      {"<a/>", "<a/>\n"},
      {"<?xml-stylesheet href=\"s.xsl\"?><a/>", "<?xml-stylesheet href=\"s.xsl\"?>\n<a/>\n"},
  };
  for (const auto& d : declarations) {
    // The bytes C3 A4 are one character in UTF-8. Applying the declared ISO-8859-1 would turn them
    // into two, so they must come out unchanged. Quotes stay as sent, a leading byte order mark is
    // dropped, and a document without a declaration gets none.
    EXPECT_EQ(FormatXmlText(d.Raw), d.Shown);
  }
  // Not well-formed, or empty: exactly as received.
  for (const char* raw : {"<a><b></a>", "plain text\r\n", "", "<a>&undefined;</a>x"}) {
    // Even the CRLF of the plain text stays, so what the user sees is what the device sent.
    EXPECT_EQ(FormatXmlText(raw), raw);
  }
  // An external entity is never fetched.
  testsupport::TempDir temp;
  const std::string file = temp.Write("secret.txt", "SECRET-MARKER").string();
  const std::string shown =
      FormatXmlText("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + file + "\">]><a>&e;</a>");
  // Only the absence of the file's content is demanded; how the document is shown otherwise is
  // left open.
  EXPECT_EQ(shown.find("SECRET-MARKER"), std::string::npos) << shown;
  // Growing internal entities stop at the reader's limit; the text is shown raw.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"hahahahahahahahahaha\">";
  // Each level repeats the one before it ten times, so &l7; would unfold to 10,000,000 copies of
  // l0 from a document of less than a kilobyte.
  for (int i = 1; i < 8; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a>&l7;</a>";
  EXPECT_EQ(FormatXmlText(laughs), laughs);
}

TEST(WeihenstephanXmlTest, DownloadWindowAgainstADevice) {
  // A plain TEST has no fixture to create the application, so it is done here before the window is
  // built.
  tooltest::QtApp<QApplication>();
  testsupport::WeihenstephanDevice device;
  TFrmInputWeihenstephanXml window(nullptr);
  window.Host = "127.0.0.1";
  window.Port = device.Port();

  device.SetConfig(u"<config><tag no=\"1\">Count</tag></config>");
  window.show();
  // The text is checked right after show() with no event loop in between, so the download has to
  // be finished when show() returns.
  EXPECT_EQ(S(window.TxtXml->toPlainText()), "<config>\n  <tag no=\"1\">Count</tag>\n</config>\n");
  EXPECT_TRUE(window.TxtXml->isReadOnly());
  Escape(&window);
  EXPECT_FALSE(window.isVisible());

  device.SetConfig(u"<config><tag>");
  window.show();
  // The document breaks off in the middle, so it cannot be laid out and appears as received.
  EXPECT_EQ(S(window.TxtXml->toPlainText()), "<config><tag>");
  window.BtnClose->click();
  // Each showing with a host makes one connection of its own; nothing is reused from the first.
  EXPECT_EQ(device.Connections(), 2u);

  // An empty host opens an empty window without any connection.
  window.Host = "";
  window.show();
  EXPECT_TRUE(window.TxtXml->toPlainText().isEmpty());
  window.hide();
  EXPECT_EQ(device.Connections(), 2u);
  // The device saw neither a connection nor a request for the empty host: both counts stay at 2.
  EXPECT_EQ(device.Requests().size(), 2u);

  // A failing read leaves the window empty as well.
  window.Host = "127.0.0.1";
  // Scripts a reply that the download cannot use, so that the connection succeeds but the read
  // fails.
  device.Script(testsupport::WeihenstephanReply::Value(0, 1));
  window.show();
  EXPECT_TRUE(window.TxtXml->toPlainText().isEmpty());
}

}  // namespace
