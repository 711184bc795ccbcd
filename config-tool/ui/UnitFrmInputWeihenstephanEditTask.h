// The task dialog "Edit task" of the kind "Input Weihenstephan": the tag (as
// typed; the module converts it), the tag kind and the output name. Main
// thread only.
#pragma once

#include <string>

#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/SettingsFrame.h"

class QComboBox;
class QLineEdit;

namespace configtool {

class TFrmInputWeihenstephanEditTask : public TRecordTaskDialog<TInputWeihenstephanTaskRecord> {
 public:
  explicit TFrmInputWeihenstephanEditTask(QWidget* AParent);

  QLineEdit* InpVariableIn;
  QComboBox* ComboKindIn;
  QLineEdit* InpVariableOut;

  // Fills the dialog for editing. A kind that matches no entry leaves the
  // list without a selection, and the task keeps that kind unless an entry
  // is chosen.
  void SetTask(const TFrameTargetWeihenstephan_Task& ATask) override;
  TFrameTargetWeihenstephan_Task GetTask() const override;

  void ClearInputs() override;

 private:
  std::string FKeptKind;
};

}  // namespace configtool
