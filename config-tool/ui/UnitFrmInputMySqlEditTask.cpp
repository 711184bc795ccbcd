/*
 * Edits one MySQL query task on two pages, one for how the result rows become variables and one
 * for the query text. SetTask() remembers the query both as stored and as the text field shows it.
 * GetTask() compares the field with the shown form to decide whether the stored text can be
 * returned unchanged.
 */
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmInputMySqlEditTask::TFrmInputMySqlEditTask(QWidget* AParent) : TRecordTaskDialog(AParent) {
  setObjectName("FrmInputMySqlEditTask");

  PageControl = Named<QTabWidget>("PageControl", this);
  TabDataStore = Named<QWidget>("TabDataStore");
  auto* grid = new QGridLayout(TabDataStore);
  RadioSingleRow = Named<QRadioButton>("RadioSingleRow", "The query returns a single row", TabDataStore);
  auto* note = Named<QLabel>("LabSingleRowNote", "The column/cell title contains the variable name.", TabDataStore);
  RadioMultipleRows = Named<QRadioButton>("RadioMultipleRows", "The query returns several rows", TabDataStore);
  InpFieldVariableName = Named<QLineEdit>("InpFieldVariableName", TabDataStore);
  InpFieldVariableValue = Named<QLineEdit>("InpFieldVariableValue", TabDataStore);
  grid->addWidget(RadioSingleRow, 0, 0, 1, 2);
  grid->addWidget(note, 1, 1);
  grid->addWidget(RadioMultipleRows, 2, 0, 1, 2);
  grid->addWidget(new QLabel("The variable name is contained in the following field:", TabDataStore), 3, 1);
  grid->addWidget(InpFieldVariableName, 4, 1);
  grid->addWidget(new QLabel("The value is contained in the following field:", TabDataStore), 5, 1);
  grid->addWidget(InpFieldVariableValue, 6, 1);
  grid->setColumnMinimumWidth(0, 20);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(7, 1);

  TabSql = Named<QWidget>("TabSql");
  auto* sqlLayout = new QVBoxLayout(TabSql);
  TxtSQL = Named<QPlainTextEdit>("TxtSQL", TabSql);
  TxtSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sqlLayout->addWidget(TxtSQL);

  // The pages were created without a parent; adding them hands their ownership to the tab widget.
  PageControl->addTab(TabDataStore, "Data store");
  PageControl->addTab(TabSql, "SQL query");

  PageControl->setMinimumSize(500, 300);
  Inputs()->addWidget(PageControl);
  TabEntersOnChecked({RadioSingleRow, RadioMultipleRows});
  FocusOnShow(RadioSingleRow);
}

void TFrmInputMySqlEditTask::showEvent(QShowEvent* AEvent) {
  // The dialog is reused, so it may still be on the query page. The page is switched before the
  // base class handles the event, because the widget registered for the first focus lies on this
  // one.
  PageControl->setCurrentWidget(TabDataStore);
  TRecordTaskDialog::showEvent(AEvent);
}

void TFrmInputMySqlEditTask::ClearInputs() {
  RadioSingleRow->setChecked(true);
  TxtSQL->clear();
  // Both remembered forms must be emptied with the field, or text matching the previous query
  // would bring back that query's stored form.
  FLoadedSql.clear();
  FLoadedShown.clear();
  InpFieldVariableName->clear();
  InpFieldVariableValue->clear();
}

void TFrmInputMySqlEditTask::SetTask(const TFrameInputMySql_Task& ATask) {
  InpFieldVariableName->setText(QString::fromStdString(ATask.MultipleRows.VariableName));
  InpFieldVariableValue->setText(QString::fromStdString(ATask.MultipleRows.VariableValue));
  // Unticking the checked button of the pair is ignored, so it is the call with true that
  // switches. Going from several rows to one, this line changes nothing and the next one ticks the
  // other button and clears this one.
  RadioMultipleRows->setChecked(ATask.MultipleRows.Enabled);
  RadioSingleRow->setChecked(!ATask.MultipleRows.Enabled);
  TxtSQL->setPlainText(QString::fromStdString(ATask.SQL));
  FLoadedSql = ATask.SQL;
  // Must be read back after the text is set, since the field changes line breaks: a stored CR LF
  // is shown as a single LF.
  FLoadedShown = TxtSQL->toPlainText();
}

TFrameInputMySql_Task TFrmInputMySqlEditTask::GetTask() const {
  TFrameInputMySql_Task task;
  task.MultipleRows.Enabled = RadioMultipleRows->isChecked();
  // For a single-row query the two field names are left at their defaults, even if the inputs
  // still hold text.
  if (task.MultipleRows.Enabled) {
    task.MultipleRows.VariableName = InpFieldVariableName->text().toStdString();
    task.MultipleRows.VariableValue = InpFieldVariableValue->text().toStdString();
  }
  // The text field turns every line break into LF: an unedited query keeps
  // its own line breaks.
  task.SQL = TxtSQL->toPlainText() == FLoadedShown ? FLoadedSql : TxtSQL->toPlainText().toStdString();
  return task;
}

}  // namespace configtool
