/*
 * Moves one Weihenstephan task between its record and three input widgets. The constructor builds
 * the widgets and fills the kind list from WeihenstephanKinds, SetTask loads a task into them, and
 * GetTask builds a new task from what they hold. FKeptKind carries a kind the list does not offer
 * from SetTask to GetTask.
 */
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmInputWeihenstephanEditTask::TFrmInputWeihenstephanEditTask(QWidget* AParent) : TRecordTaskDialog(AParent) {
  setObjectName("FrmInputWeihenstephanEditTask");

  InpVariableIn = Named<QLineEdit>("InpVariableIn", this);
  ComboKindIn = Named<QComboBox>("ComboKindIn", this);
  ComboKindIn->setEditable(false);
  for (std::string_view kind : WeihenstephanKinds) {
    // A string_view need not end in a zero byte, so its length is passed along.
    ComboKindIn->addItem(QString::fromUtf8(kind.data(), static_cast<int>(kind.size())));
  }
  InpVariableOut = Named<QLineEdit>("InpVariableOut", this);

  QVBoxLayout* layout = Inputs();
  layout->addWidget(new QLabel("Weihenstephan Tag: (Input)", this));
  layout->addWidget(InpVariableIn);
  layout->addSpacing(6);
  layout->addWidget(new QLabel("Tag kind:", this));
  layout->addWidget(ComboKindIn);
  layout->addSpacing(6);
  layout->addWidget(new QLabel("Name: (Output to data storage)", this));
  layout->addWidget(InpVariableOut);
  InpVariableIn->setMinimumWidth(300);
  FocusOnShow(InpVariableIn);
}

void TFrmInputWeihenstephanEditTask::ClearInputs() {
  InpVariableIn->clear();
  InpVariableOut->clear();
  // The cleared dialog stands on the first kind, so GetTask returns that kind, not an empty one.
  ComboKindIn->setCurrentIndex(0);
  FKeptKind.clear();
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
  // With a loaded kind "X" that is not listed, the index is -1 and "X" is returned; once the user
  // picks the first entry, the index is 0 and that entry's text wins.
  task.Input.Kind = ComboKindIn->currentIndex() >= 0 ? ComboKindIn->currentText().toStdString() : FKeptKind;
  task.Name = InpVariableOut->text().toStdString();
  return task;
}

}  // namespace configtool
