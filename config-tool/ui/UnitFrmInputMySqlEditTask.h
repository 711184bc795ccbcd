// The task dialog "Edit task" of the kind "Input MySQL": whether the query
// returns a single row (columns name the variables) or several rows (one
// column names each row's variable, another gives its value), and the query.
// Main thread only.
#pragma once

#include <QString>
#include <string>

#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/SettingsFrame.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace configtool {

class TFrmInputMySqlEditTask : public TRecordTaskDialog<TInputMySqlTaskRecord> {
 public:
  explicit TFrmInputMySqlEditTask(QWidget* AParent);

  QTabWidget* PageControl;
  QWidget* TabDataStore;
  QWidget* TabSql;
  QRadioButton* RadioSingleRow;
  QRadioButton* RadioMultipleRows;
  QLineEdit* InpFieldVariableName;
  QLineEdit* InpFieldVariableValue;
  QPlainTextEdit* TxtSQL;

  // Fills the dialog from a task before it is shown for editing.
  void SetTask(const TFrameInputMySql_Task& ATask) override;
  // The task as the dialog holds it: the field names only in several-rows mode.
  TFrameInputMySql_Task GetTask() const override;

  void ClearInputs() override;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  // The text as loaded, and as the text field shows it.
  std::string FLoadedSql;
  QString FLoadedShown;
};

}  // namespace configtool
