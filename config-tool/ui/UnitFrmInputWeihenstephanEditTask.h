// The task dialog "Edit task" of the kind "Input Weihenstephan": the tag (as
// typed; the module converts it), the tag kind and the output name. Main
// thread only.
#pragma once

#include <QDialog>
#include <string>

#include "config-tool/core/DeviceSettings.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace configtool {

class TFrmInputWeihenstephanEditTask : public QDialog {
 public:
  explicit TFrmInputWeihenstephanEditTask(QWidget* AParent);

  // True unless the last showing ended with "Apply".
  bool Aborted = true;
  // The index of the task being edited; -1 for a new one (shown empty).
  int TaskIdx = -1;

  QLineEdit* InpVariableIn;
  QComboBox* ComboKindIn;
  QLineEdit* InpVariableOut;
  QPushButton* BtnApply;
  QPushButton* BtnAbort;

  // Fills the dialog for editing. A kind that matches no entry leaves the
  // list without a selection, and the task keeps that kind unless an entry
  // is chosen.
  void SetTask(const TFrameTargetWeihenstephan_Task& ATask);
  TFrameTargetWeihenstephan_Task GetTask() const;

  void FormShow();
  void BtnApplyClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  std::string FKeptKind;
};

}  // namespace configtool
