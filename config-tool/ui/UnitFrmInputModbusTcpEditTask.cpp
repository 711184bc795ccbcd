/*
 * Edits one Modbus task record: SetTask() spreads it over the fields and GetTask() builds a new
 * one from them. The input kind is stored as text but shown as four radio buttons, so a text that
 * fits no button is remembered separately and handed back while none is ticked. Accepting runs
 * GetTask() once as a check, and a failed number conversion keeps the dialog open.
 */
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/ui/FrameWidgets.h"
#include "platform/Exception.h"

namespace configtool {

TFrmInputModbusTcpEditTask::TFrmInputModbusTcpEditTask(TMessageSink& AMessages, QWidget* AParent)
    : TRecordTaskDialog(AParent), FMessages(AMessages) {
  setObjectName("FrmInputModbusTcpEditTask");

  InpRegNo = Named<QLineEdit>("InpRegNo", this);
  // The four buttons share a parent, which makes Qt treat them as one group with at most one
  // ticked.
  RadioDISCRETE_INPUT = Named<QRadioButton>("RadioDISCRETE_INPUT", "DISCRETE INPUT/BIT (RO)", this);
  RadioCOIL = Named<QRadioButton>("RadioCOIL", "COIL/BIT (RW)", this);
  RadioINPUT_REGISTER = Named<QRadioButton>("RadioINPUT_REGISTER", "INPUT REGISTER/WORD (RO)", this);
  RadioHOLDING_REGISTER = Named<QRadioButton>("RadioHOLDING_REGISTER", "HOLDING REGISTER/WORD (RW)", this);
  InpVariableOut = Named<QLineEdit>("InpVariableOut", this);

  QVBoxLayout* layout = Inputs();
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
  InpRegNo->setMinimumWidth(300);
  TabEntersOnChecked({RadioDISCRETE_INPUT, RadioCOIL, RadioINPUT_REGISTER, RadioHOLDING_REGISTER});
  FocusOnShow(InpRegNo);
}

void TFrmInputModbusTcpEditTask::ClearInputs() {
  InpRegNo->clear();
  InpVariableOut->clear();
  RadioDISCRETE_INPUT->setChecked(true);
  // Without this, a kind remembered from an earlier task would outlive the clearing.
  FKeptKind.clear();
}

void TFrmInputModbusTcpEditTask::accept() {
  try {
    // Called only for the exception it may raise; the record it returns is dropped.
    GetTask();
  } catch (const platform::EConvertError& e) {
    // The base class accept() is not reached on this path, so the flag is set here.
    Aborted = true;
    FMessages.ShowError(e.what());
    InpRegNo->setFocus();
    return;
  }
  TTaskDialogBase::accept();
}

// The comparison is exact and case-sensitive: "COIL" finds its button, "coil" gives null and is
// then carried along as an unknown kind.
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
    // Qt ignores unticking the checked button of an exclusive group, so exclusivity is lifted for
    // the moment and restored, so that a later tick clears the others again.
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
  }
}

void TFrmInputModbusTcpEditTask::SetTask(const TFrameTargetModbusTcp_Task& ATask) {
  InpVariableOut->setText(QString::fromStdString(ATask.Name));
  InpRegNo->setText(QString::number(ATask.Input.RegNo));
  // Remembered for known kinds too, though GetTask() uses it only when no button is ticked.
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
    // A task loaded with the kind "coil" ticks nothing and comes back as "coil"; ticking a button
    // replaces it.
    task.Input.Kind = FKeptKind;
  }
  task.Name = InpVariableOut->text().toStdString();
  return task;
}

}  // namespace configtool
