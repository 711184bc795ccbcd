// The task dialog "Edit task" of the kind "Input Modbus TCP": the register
// number, the input kind and the output name. "Apply" refuses a register
// number that is not a whole number and stays open. Main thread only.
#pragma once

#include <QDialog>
#include <string>

#include "config-tool/core/DeviceSettings.h"
#include "config-tool/core/ToolContext.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace configtool {

class TFrmInputModbusTcpEditTask : public QDialog {
 public:
  TFrmInputModbusTcpEditTask(TMessageSink& AMessages, QWidget* AParent);

  // True unless the last showing ended with "Apply".
  bool Aborted = true;
  // The index of the task being edited; -1 for a new one (shown empty).
  int TaskIdx = -1;

  QLineEdit* InpRegNo;
  QRadioButton* RadioDISCRETE_INPUT;
  QRadioButton* RadioCOIL;
  QRadioButton* RadioINPUT_REGISTER;
  QRadioButton* RadioHOLDING_REGISTER;
  QLineEdit* InpVariableOut;
  QPushButton* BtnApply;
  QPushButton* BtnAbort;

  // Fills the dialog for editing. A kind that matches no button leaves every
  // button unticked, and the task keeps that kind unless one is ticked.
  void SetTask(const TFrameTargetModbusTcp_Task& ATask);
  // Raises platform::EConvertError when the register is not a whole number.
  TFrameTargetModbusTcp_Task GetTask() const;

  void FormShow();
  void BtnApplyClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  QRadioButton* ButtonOf(const std::string& AKind) const;
  void UntickAll();

  TMessageSink& FMessages;
  std::string FKeptKind;
};

}  // namespace configtool
