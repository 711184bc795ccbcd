// The task dialog "Edit task" of the kind "Input MySQL": whether the query
// returns a single row (columns name the variables) or several rows (one
// column names each row's variable, another gives its value), and the query.
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "config-tool/core/MySqlSettings.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace configtool {

class TFrmInputMySqlEditTask : public QDialog {
 public:
  explicit TFrmInputMySqlEditTask(QWidget* AParent);

  // True unless the last showing ended with "Apply".
  bool Aborted = true;
  // The index of the task being edited; -1 for a new one (shown empty).
  int TaskIdx = -1;

  QTabWidget* PageControl;
  QWidget* TabDataStore;
  QWidget* TabSql;
  QRadioButton* RadioSingleRow;
  QRadioButton* RadioMultipleRows;
  QLineEdit* InpFieldVariableName;
  QLineEdit* InpFieldVariableValue;
  QPlainTextEdit* TxtSQL;
  QPushButton* BtnAbort;
  QPushButton* BtnApply;

  // Fills the dialog from a task before it is shown for editing.
  void SetTask(const TFrameInputMySql_Task& ATask);
  // The task as the dialog holds it: the field names only in several-rows mode.
  TFrameInputMySql_Task GetTask() const;

  void FormShow();
  void BtnApplyClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  // The text as loaded, and as the text field shows it.
  std::string FLoadedSql;
  QString FLoadedShown;
};

}  // namespace configtool
