/*
 * Edits the variables and the SQL text of a task through a pointer to the caller's record. SetTask
 * comes first and loads the lists, then showing the dialog resets it to adding a new variable. Row
 * n of the list stands for element n of Task->Variables, so adding and deleting change both. The
 * caption of BtnSave is the mode: "Add" appends a variable, "Save" overwrites the selected one.
 * Variable changes reach the task at once, while the SQL text is written back in done().
 */
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"
#include "config-tool/ui/UnitFrmAdvanced.h"

namespace configtool {

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString Q(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<int>(AText.size())); }

}  // namespace

TFrmTargetMySqlEditTask::TFrmTargetMySqlEditTask(TFrmAdvanced& AFrmAdvanced, QWidget* AParent)
    : QDialog(AParent), FFrmAdvanced(AFrmAdvanced) {
  setObjectName("FrmTargetMySqlEditTask");
  setWindowTitle("Edit task");
  setModal(true);

  LBVariables = Named<QListWidget>("LBVariables", this);
  InpVariable = Named<QLineEdit>("InpVariable", this);
  ComboKind = Named<QComboBox>("ComboKind", this);
  ComboKind->setEditable(false);
  for (std::string_view kind : TargetMySqlKinds) ComboKind->addItem(Q(kind));
  BtnNew = Named<QPushButton>("BtnNew", "New", this);
  BtnSave = Named<QPushButton>("BtnSave", "Add", this);
  BtnDelete = Named<QPushButton>("BtnDelete", "Delete", this);
  BtnAdvanced = Named<QPushButton>("BtnAdvanced", "Advanced", this);
  TxtSQL = Named<QPlainTextEdit>("TxtSQL", this);
  TxtSQL->setLineWrapMode(QPlainTextEdit::NoWrap);
  TxtSQL->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxtSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Button1 = Named<QPushButton>("Button1", "Close && Apply", this);
  // Buttons of a QDialog are auto-default unless told otherwise. With that off here and on the
  // four variable buttons, Enter in the name field neither closes the dialog nor presses one of
  // them.
  Button1->setDefault(false);
  Button1->setAutoDefault(false);

  auto* top = new QGridLayout;
  top->addWidget(new QLabel("Variables:", this), 0, 0);
  top->addWidget(LBVariables, 1, 0, 6, 1);
  top->addWidget(new QLabel("Variable name:", this), 1, 1);
  top->addWidget(InpVariable, 2, 1, 1, 2);
  top->addWidget(new QLabel("Variable kind:", this), 3, 1);
  top->addWidget(ComboKind, 4, 1, 1, 2);
  auto* variableButtons = new QHBoxLayout;
  for (QPushButton* button : {BtnNew, BtnSave, BtnDelete, BtnAdvanced}) {
    button->setAutoDefault(false);
    variableButtons->addWidget(button);
  }
  top->addLayout(variableButtons, 5, 1, 1, 2);
  top->setRowStretch(6, 1);
  top->setColumnStretch(0, 1);
  top->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 0);
  layout->addWidget(
      new QLabel("SQL Query: (Example: UPDATE table SET value=<variable name> WHERE field='test')", this));
  layout->addWidget(TxtSQL, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(Button1);
  layout->addLayout(bottom);
  resize(620, 480);

  connect(BtnNew, &QPushButton::clicked, this, [this] { BtnNewClick(); });
  connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
  connect(BtnDelete, &QPushButton::clicked, this, [this] { BtnDeleteClick(); });
  connect(BtnAdvanced, &QPushButton::clicked, this, [this] { BtnAdvancedClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
  // The fields follow the selected row however it was chosen (mouse or
  // keys); a click on the selected row fills them again.
  connect(LBVariables, &QListWidget::itemSelectionChanged, this, [this] { LBVariablesClick(); });
  connect(LBVariables, &QListWidget::itemClicked, this, [this] { LBVariablesClick(); });
  connect(LBVariables, &QListWidget::itemDoubleClicked, this, [this] { LBVariablesDblClick(); });
  // Choosing a kind for a variable being added makes its advanced settings
  // editable, since the kind decides which of them apply.
  connect(ComboKind, &QComboBox::activated, this, [this] {
    // `activated` comes from a choice by the user, not from setCurrentIndex(), so the reset in
    // BtnNewClick does not enable the button. For a stored variable LBVariablesClick has already
    // enabled it.
    if (Adding()) BtnAdvanced->setEnabled(true);
  });
}

// The pointer is kept, not a copy: the task must outlive its editing here. Null gives an empty
// dialog whose handlers leave without changing anything.
void TFrmTargetMySqlEditTask::SetTask(TFrameTargetMySql_Task* ATask) {
  Task = ATask;
  LBVariables->clear();
  TxtSQL->clear();
  FLoadedSql.clear();
  FLoadedShown.clear();
  if (Task == nullptr) return;
  for (const TFrameTargetMySql_TaskVariable& variable : Task->Variables) {
    LBVariables->addItem(QString::fromStdString(variable.Variable));
  }
  TxtSQL->setPlainText(QString::fromStdString(Task->SQL));
  FLoadedSql = Task->SQL;
  // Read back from the field, so that done() compares two texts that went through the same
  // conversion: "a\r\nb" is held here as "a\nb".
  FLoadedShown = TxtSQL->toPlainText();
}

void TFrmTargetMySqlEditTask::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

// accept(), reject() and Escape all pass through here. Only the SQL text is stored; a name typed
// but not added or saved is dropped.
void TFrmTargetMySqlEditTask::done(int AResult) {
  if (Task != nullptr) {
    // The text field turns every line break into LF: an unedited template
    // keeps its own line breaks.
    Task->SQL = TxtSQL->toPlainText() == FLoadedShown ? FLoadedSql : TxtSQL->toPlainText().toStdString();
  }
  QDialog::done(AResult);
}

// The button caption is the state itself, so a changed or translated caption must be changed here
// too.
bool TFrmTargetMySqlEditTask::Adding() const { return BtnSave->text() == "Add"; }

int TFrmTargetMySqlEditTask::SelectedRow() const {
  const QList<QListWidgetItem*> selected = LBVariables->selectedItems();
  if (Task == nullptr || selected.isEmpty()) return -1;
  const int row = LBVariables->row(selected.front());
  // While BtnDeleteClick runs, the list briefly has one row more than Variables. A selection
  // signal arriving then must not index past the end.
  return row < static_cast<int>(Task->Variables.size()) ? row : -1;
}

void TFrmTargetMySqlEditTask::FormShow() {
  InpVariable->setFocus();
  BtnAdvanced->setEnabled(false);
  BtnNewClick();
}

void TFrmTargetMySqlEditTask::BtnNewClick() {
  // Without a selected row "Advanced" cannot reach a stored variable.
  LBVariables->setCurrentRow(-1);
  LBVariables->clearSelection();
  BtnAdvanced->setEnabled(false);
  // BtnSaveClick has copied the previous record into its variable; a fresh one keeps those
  // settings out of the next variable.
  FNewAdvanced = TAdvancedItemConfig();
  InpVariable->clear();
  ComboKind->setCurrentIndex(0);
  BtnSave->setText("Add");
}

void TFrmTargetMySqlEditTask::BtnSaveClick() {
  if (Task == nullptr) return;
  if (Adding()) {
    Task->Variables.push_back({InpVariable->text().toStdString(), ComboKind->currentText().toStdString(),
                               FNewAdvanced});
    LBVariables->addItem(InpVariable->text());
    BtnNewClick();
    return;
  }
  // Saving a stored variable writes name and kind only, because the advanced dialog has edited its
  // Advanced record in place.
  const int row = SelectedRow();
  if (row < 0) return;
  Task->Variables[static_cast<size_t>(row)].Variable = InpVariable->text().toStdString();
  Task->Variables[static_cast<size_t>(row)].Kind = ComboKind->currentText().toStdString();
  LBVariables->item(row)->setText(InpVariable->text());
}

void TFrmTargetMySqlEditTask::BtnDeleteClick() {
  if (Task == nullptr) return;
  const int row = SelectedRow();
  if (row < 0) return;
  Task->Variables.erase(Task->Variables.begin() + row);
  // takeItem() hands the item over to the caller, who has to delete it.
  delete LBVariables->takeItem(row);
  BtnNewClick();
}

void TFrmTargetMySqlEditTask::BtnAdvancedClick() {
  if (Task == nullptr) return;
  const int row = SelectedRow();
  if (Adding()) {
    // Config points at the record to edit, so the advanced dialog works on it directly without a
    // copy back.
    FFrmAdvanced.Config = &FNewAdvanced;
  } else if (row >= 0) {
    FFrmAdvanced.Config = &Task->Variables[static_cast<size_t>(row)].Advanced;
  } else {
    return;
  }
  // The record of a variable being added starts empty and keeps what was
  // set so far.
  FFrmAdvanced.New = false;
  // The kind shown in the combo box counts, even if it has not been saved to the variable yet.
  FFrmAdvanced.Kind = ComboKind->currentText().toStdString();
  FFrmAdvanced.exec();
  // The pointer may lead into Task->Variables, whose elements move when a variable is added or
  // deleted, so it is dropped as soon as exec() returns.
  FFrmAdvanced.Config = nullptr;
}

void TFrmTargetMySqlEditTask::LBVariablesClick() {
  const int row = SelectedRow();
  if (row < 0) {
    BtnAdvanced->setEnabled(false);
    return;
  }
  const TFrameTargetMySql_TaskVariable& variable = Task->Variables[static_cast<size_t>(row)];
  InpVariable->setText(QString::fromStdString(variable.Variable));
  const int kind = ComboKind->findText(QString::fromStdString(variable.Kind), Qt::MatchExactly);
  // A stored kind that the combo box does not offer leaves its current choice standing.
  if (kind >= 0) ComboKind->setCurrentIndex(kind);
  BtnAdvanced->setEnabled(true);
  // From here on Adding() is false and the button overwrites the selected variable.
  BtnSave->setText("Save");
}

void TFrmTargetMySqlEditTask::LBVariablesDblClick() {
  const QList<QListWidgetItem*> selected = LBVariables->selectedItems();
  if (selected.isEmpty()) return;
  const QListWidgetItem* item = selected.front();
  QTextCursor cursor = TxtSQL->textCursor();
  // Inserts at the caret and replaces any marked text. The name comes from the list row, so a
  // rename still unsaved in the name field is not used.
  cursor.insertText("<" + item->text() + ">");
  TxtSQL->setTextCursor(cursor);
  TxtSQL->setFocus();
}

}  // namespace configtool
