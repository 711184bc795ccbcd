// The task dialog "Edit task" of the kind "Input Modbus TCP": the register
// number, the input kind and the output name. "Apply" refuses a register
// number that is not a whole number and stays open. Main thread only.
#pragma once

#include <string>

#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/core/ToolContext.h"
#include "config-tool/ui/SettingsFrame.h"

class QLineEdit;
class QRadioButton;

namespace configtool {

class TFrmInputModbusTcpEditTask : public TRecordTaskDialog<TInputModbusTcpTaskRecord> {
 public:
  TFrmInputModbusTcpEditTask(TMessageSink& AMessages, QWidget* AParent);

  QLineEdit* InpRegNo;
  QRadioButton* RadioDISCRETE_INPUT;
  QRadioButton* RadioCOIL;
  QRadioButton* RadioINPUT_REGISTER;
  QRadioButton* RadioHOLDING_REGISTER;
  QLineEdit* InpVariableOut;

  // Fills the dialog for editing. A kind that matches no button leaves every
  // button unticked, and the task keeps that kind unless one is ticked.
  void SetTask(const TFrameTargetModbusTcp_Task& ATask) override;
  // Raises platform::EConvertError when the register is not a whole number.
  TFrameTargetModbusTcp_Task GetTask() const override;

  void ClearInputs() override;
  // "Apply": a register that is not a whole number is reported, and the
  // dialog stays open with the entry as typed.
  void accept() override;

 private:
  QRadioButton* ButtonOf(const std::string& AKind) const;
  void UntickAll();

  TMessageSink& FMessages;
  std::string FKeptKind;
};

}  // namespace configtool
