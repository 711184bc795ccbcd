#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace configtool {

TFrmInputWeihenstephanEditTask::TFrmInputWeihenstephanEditTask(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FrmInputWeihenstephanEditTask");
  setWindowTitle("Edit task");
  setModal(true);

  InpVariableIn = new QLineEdit(this);
  InpVariableIn->setObjectName("InpVariableIn");
  ComboKindIn = new QComboBox(this);
  ComboKindIn->setObjectName("ComboKindIn");
  ComboKindIn->setEditable(false);
  for (std::string_view kind : WeihenstephanKinds) {
    ComboKindIn->addItem(QString::fromUtf8(kind.data(), static_cast<int>(kind.size())));
  }
  InpVariableOut = new QLineEdit(this);
  InpVariableOut->setObjectName("InpVariableOut");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Weihenstephan Tag: (Input)", this));
  layout->addWidget(InpVariableIn);
  layout->addSpacing(6);
  layout->addWidget(new QLabel("Tag kind:", this));
  layout->addWidget(ComboKindIn);
  layout->addSpacing(6);
  layout->addWidget(new QLabel("Name: (Output to data storage)", this));
  layout->addWidget(InpVariableOut);
  layout->addStretch(1);

  BtnAbort = new QPushButton("Abort", this);
  BtnAbort->setObjectName("BtnAbort");
  BtnApply = new QPushButton("Apply", this);
  BtnApply->setObjectName("BtnApply");
  BtnApply->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnAbort);
  buttons->addWidget(BtnApply);
  layout->addLayout(buttons);
  setFixedSize(340, 250);

  connect(BtnApply, &QPushButton::clicked, this, [this] { BtnApplyClick(); });
  connect(BtnAbort, &QPushButton::clicked, this, [this] { reject(); });
}

void TFrmInputWeihenstephanEditTask::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

void TFrmInputWeihenstephanEditTask::FormShow() {
  Aborted = true;
  if (TaskIdx == -1) {
    InpVariableIn->clear();
    InpVariableOut->clear();
    ComboKindIn->setCurrentIndex(0);
    FKeptKind.clear();
  }
  InpVariableIn->setFocus();
}

void TFrmInputWeihenstephanEditTask::BtnApplyClick() {
  Aborted = false;
  accept();
}

void TFrmInputWeihenstephanEditTask::SetTask(const TFrameTargetWeihenstephan_Task& ATask) {
  InpVariableOut->setText(QString::fromStdString(ATask.Name));
  InpVariableIn->setText(QString::fromStdString(ATask.Input.Variable));
  FKeptKind = ATask.Input.Kind;
  ComboKindIn->setCurrentIndex(ComboKindIn->findText(QString::fromStdString(ATask.Input.Kind), Qt::MatchExactly));
}

TFrameTargetWeihenstephan_Task TFrmInputWeihenstephanEditTask::GetTask() const {
  TFrameTargetWeihenstephan_Task task;
  task.Input.Variable = InpVariableIn->text().toStdString();
  task.Input.Kind = ComboKindIn->currentIndex() >= 0 ? ComboKindIn->currentText().toStdString() : FKeptKind;
  task.Name = InpVariableOut->text().toStdString();
  return task;
}

}  // namespace configtool
