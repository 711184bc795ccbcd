#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "config-tool/core/EntryNumbers.h"
#include "platform/Exception.h"

namespace configtool {

namespace {

QRadioButton* NewRadio(const char* ACaption, const char* AName, QWidget* AParent) {
  auto* radio = new QRadioButton(ACaption, AParent);
  radio->setObjectName(AName);
  return radio;
}

}  // namespace

TFrmInputModbusTcpEditTask::TFrmInputModbusTcpEditTask(TMessageSink& AMessages, QWidget* AParent)
    : QDialog(AParent), FMessages(AMessages) {
  setObjectName("FrmInputModbusTcpEditTask");
  setWindowTitle("Edit task");
  setModal(true);

  InpRegNo = new QLineEdit(this);
  InpRegNo->setObjectName("InpRegNo");
  RadioDISCRETE_INPUT = NewRadio("DISCRETE INPUT/BIT (RO)", "RadioDISCRETE_INPUT", this);
  RadioCOIL = NewRadio("COIL/BIT (RW)", "RadioCOIL", this);
  RadioINPUT_REGISTER = NewRadio("INPUT REGISTER/WORD (RO)", "RadioINPUT_REGISTER", this);
  RadioHOLDING_REGISTER = NewRadio("HOLDING REGISTER/WORD (RW)", "RadioHOLDING_REGISTER", this);
  InpVariableOut = new QLineEdit(this);
  InpVariableOut->setObjectName("InpVariableOut");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Modbus register: (Input)", this));
  layout->addWidget(InpRegNo);
  layout->addSpacing(6);
  layout->addWidget(new QLabel("Input kind:", this));
  for (QRadioButton* radio : {RadioDISCRETE_INPUT, RadioCOIL, RadioINPUT_REGISTER, RadioHOLDING_REGISTER}) {
    layout->addWidget(radio);
  }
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
  setFixedSize(340, 330);

  connect(BtnApply, &QPushButton::clicked, this, [this] { BtnApplyClick(); });
  connect(BtnAbort, &QPushButton::clicked, this, [this] { reject(); });
}

void TFrmInputModbusTcpEditTask::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

void TFrmInputModbusTcpEditTask::FormShow() {
  Aborted = true;
  if (TaskIdx == -1) {
    InpRegNo->clear();
    InpVariableOut->clear();
    RadioDISCRETE_INPUT->setChecked(true);
    FKeptKind.clear();
  }
  InpRegNo->setFocus();
}

void TFrmInputModbusTcpEditTask::BtnApplyClick() {
  try {
    GetTask();
  } catch (const platform::EConvertError& e) {
    // The entry stays as typed so that it can be corrected.
    FMessages.ShowMessage(e.what());
    InpRegNo->setFocus();
    return;
  }
  Aborted = false;
  accept();
}

QRadioButton* TFrmInputModbusTcpEditTask::ButtonOf(const std::string& AKind) const {
  if (AKind == "DISCRETE_INPUT") return RadioDISCRETE_INPUT;
  if (AKind == "COIL") return RadioCOIL;
  if (AKind == "INPUT_REGISTER") return RadioINPUT_REGISTER;
  if (AKind == "HOLDING_REGISTER") return RadioHOLDING_REGISTER;
  return nullptr;
}

void TFrmInputModbusTcpEditTask::UntickAll() {
  // Auto-exclusive buttons cannot all be unticked one by one.
  for (QRadioButton* radio : {RadioDISCRETE_INPUT, RadioCOIL, RadioINPUT_REGISTER, RadioHOLDING_REGISTER}) {
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
  }
}

void TFrmInputModbusTcpEditTask::SetTask(const TFrameTargetModbusTcp_Task& ATask) {
  InpVariableOut->setText(QString::fromStdString(ATask.Name));
  InpRegNo->setText(QString::number(ATask.Input.RegNo));
  FKeptKind = ATask.Input.Kind;
  if (QRadioButton* radio = ButtonOf(ATask.Input.Kind)) {
    radio->setChecked(true);
  } else {
    UntickAll();
  }
}

TFrameTargetModbusTcp_Task TFrmInputModbusTcpEditTask::GetTask() const {
  TFrameTargetModbusTcp_Task task;
  task.Input.RegNo = StrToInt(InpRegNo->text().toStdString());
  if (RadioHOLDING_REGISTER->isChecked()) {
    task.Input.Kind = "HOLDING_REGISTER";
  } else if (RadioINPUT_REGISTER->isChecked()) {
    task.Input.Kind = "INPUT_REGISTER";
  } else if (RadioDISCRETE_INPUT->isChecked()) {
    task.Input.Kind = "DISCRETE_INPUT";
  } else if (RadioCOIL->isChecked()) {
    task.Input.Kind = "COIL";
  } else {
    task.Input.Kind = FKeptKind;
  }
  task.Name = InpVariableOut->text().toStdString();
  return task;
}

}  // namespace configtool
