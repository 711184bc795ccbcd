// The task dialog "Edit task" of the kind "Target MySQL": edits one task in
// place - its variables (name, kind, advanced settings) and its SQL template,
// into which a double-click on a variable inserts "<name>". There is no
// abort: however the dialog closes, the template goes into the task. Main
// thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "config-tool/core/MySqlSettings.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace configtool {

class TFrmAdvanced;

class TFrmTargetMySqlEditTask : public QDialog {
 public:
  TFrmTargetMySqlEditTask(TFrmAdvanced& AFrmAdvanced, QWidget* AParent);

  // The task being edited; set with SetTask before showing.
  TFrameTargetMySql_Task* Task = nullptr;

  QListWidget* LBVariables;
  QLineEdit* InpVariable;
  QComboBox* ComboKind;
  QPushButton* BtnNew;
  QPushButton* BtnSave;
  QPushButton* BtnDelete;
  QPushButton* BtnAdvanced;
  QPlainTextEdit* TxtSQL;
  QPushButton* Button1;

  // Hands the task to the dialog and fills the variable list and template.
  void SetTask(TFrameTargetMySql_Task* ATask);

  void FormShow();
  // Starts a new variable: no row selected, empty name, "String", "Add";
  // "Advanced" waits until a kind is chosen.
  void BtnNewClick();
  void BtnSaveClick();
  void BtnDeleteClick();
  void BtnAdvancedClick();
  // Fills the fields from the selected row; runs whenever the selection
  // changes and on a click.
  void LBVariablesClick();
  void LBVariablesDblClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  // However the dialog closes, the template goes into the task.
  void done(int AResult) override;

 private:
  bool Adding() const;
  // The row the fields show: the selected one; -1 without a selection.
  int SelectedRow() const;

  TFrmAdvanced& FFrmAdvanced;
  // The advanced settings of the variable being added.
  TAdvancedItemConfig FNewAdvanced;
  // The text as loaded, and as the text field shows it.
  std::string FLoadedSql;
  QString FLoadedShown;
};

}  // namespace configtool
