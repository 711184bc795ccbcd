#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace configtool {

TFrmInputMySqlEditTask::TFrmInputMySqlEditTask(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FrmInputMySqlEditTask");
  setWindowTitle("Edit task");
  setModal(true);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  TabDataStore = new QWidget;
  TabDataStore->setObjectName("TabDataStore");
  auto* grid = new QGridLayout(TabDataStore);
  RadioSingleRow = new QRadioButton("The query returns a single row", TabDataStore);
  RadioSingleRow->setObjectName("RadioSingleRow");
  auto* note = new QLabel("The column/cell title contains the variable name.", TabDataStore);
  note->setObjectName("LabSingleRowNote");
  RadioMultipleRows = new QRadioButton("The query returns several rows", TabDataStore);
  RadioMultipleRows->setObjectName("RadioMultipleRows");
  InpFieldVariableName = new QLineEdit(TabDataStore);
  InpFieldVariableName->setObjectName("InpFieldVariableName");
  InpFieldVariableValue = new QLineEdit(TabDataStore);
  InpFieldVariableValue->setObjectName("InpFieldVariableValue");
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

  TabSql = new QWidget;
  TabSql->setObjectName("TabSql");
  auto* sqlLayout = new QVBoxLayout(TabSql);
  TxtSQL = new QPlainTextEdit(TabSql);
  TxtSQL->setObjectName("TxtSQL");
  TxtSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sqlLayout->addWidget(TxtSQL);

  PageControl->addTab(TabDataStore, "Data store");
  PageControl->addTab(TabSql, "SQL query");

  BtnAbort = new QPushButton("Abort", this);
  BtnAbort->setObjectName("BtnAbort");
  BtnApply = new QPushButton("Apply", this);
  BtnApply->setObjectName("BtnApply");
  BtnApply->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnAbort);
  buttons->addWidget(BtnApply);
  layout->addLayout(buttons);
  resize(520, 360);

  connect(BtnApply, &QPushButton::clicked, this, [this] { BtnApplyClick(); });
  connect(BtnAbort, &QPushButton::clicked, this, [this] { reject(); });
}

void TFrmInputMySqlEditTask::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

void TFrmInputMySqlEditTask::FormShow() {
  PageControl->setCurrentWidget(TabDataStore);
  Aborted = true;
  if (TaskIdx == -1) {
    RadioSingleRow->setChecked(true);
    TxtSQL->clear();
    FLoadedSql.clear();
    FLoadedShown.clear();
    InpFieldVariableName->clear();
    InpFieldVariableValue->clear();
  }
  RadioSingleRow->setFocus();
}

void TFrmInputMySqlEditTask::BtnApplyClick() {
  Aborted = false;
  accept();
}

void TFrmInputMySqlEditTask::SetTask(const TFrameInputMySql_Task& ATask) {
  InpFieldVariableName->setText(QString::fromStdString(ATask.MultipleRows.VariableName));
  InpFieldVariableValue->setText(QString::fromStdString(ATask.MultipleRows.VariableValue));
  RadioMultipleRows->setChecked(ATask.MultipleRows.Enabled);
  RadioSingleRow->setChecked(!ATask.MultipleRows.Enabled);
  TxtSQL->setPlainText(QString::fromStdString(ATask.SQL));
  FLoadedSql = ATask.SQL;
  FLoadedShown = TxtSQL->toPlainText();
}

TFrameInputMySql_Task TFrmInputMySqlEditTask::GetTask() const {
  TFrameInputMySql_Task task;
  task.MultipleRows.Enabled = RadioMultipleRows->isChecked();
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
