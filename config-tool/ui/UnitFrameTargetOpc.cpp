/*
 * Edits the two kinds of OPC target, each a connection group above a task list. The frames have no
 * common base of their own beyond TSettingsFrame; what they share is the task record type and its
 * reader. Connection and interval go through a settings struct per kind, and the task dialogs are
 * taken from the application object during construction.
 */
#include "config-tool/ui/UnitFrameTargetOpc.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/ui/ConfigApp.h"

namespace configtool {

TFrameTargetOpc::TFrameTargetOpc(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Target OPC"), AInstanceName, AParent) {
  setObjectName("FrameTargetOpc");
  GrpConnection = new TOpcServerGroup(AApp, this);
  Settings()->addWidget(GrpConnection);
  // TaskDialog returns this pointer as it is, so it is set before the frame is completed.
  FrmTargetOpcEditTask = AApp.FrmTargetOpcEditTask;
  AddTaskList();
  FinishCreate();
}

void TFrameTargetOpc::LoadConfig(const platform::IniFile& AIni) {
  const TTargetOpcSettings settings = ReadTargetOpcConfig(AIni);
  GrpConnection->InpServerName->setText(QString::fromStdString(settings.Name));
  GrpConnection->InpHost->setText(QString::fromStdString(settings.Host));
  InpInterval->setValue(settings.IntervalMS);
}

void TFrameTargetOpc::SaveConfig(platform::IniFile& AIni) {
  // Matched by position as name, host, interval; the two strings could be swapped without a
  // compile error.
  WriteTargetOpcConfig(AIni, {GrpConnection->InpServerName->text().toStdString(),
                              GrpConnection->InpHost->text().toStdString(), InpInterval->value()});
}

std::unique_ptr<TTaskRecord> TFrameTargetOpc::ReadTask(const platform::IniFile& AFile) const {
  // The same record type and reader serve the OPC UA frame, so a change to the task format affects
  // both kinds.
  return std::make_unique<TOpcTargetTaskRecord>(ReadOpcTargetTask(AFile));
}

TFrameTargetOpcUa::TFrameTargetOpcUa(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Target OPC UA"), AInstanceName, AParent) {
  setObjectName("FrameTargetOpcUa");
  GrpConnection = new TOpcUaLoginGroup(AApp, this);
  Settings()->addWidget(GrpConnection);
  FrmTargetOpcUaEditTask = AApp.FrmTargetOpcUaEditTask;
  AddTaskList();
  FinishCreate();
}

void TFrameTargetOpcUa::LoadConfig(const platform::IniFile& AIni) {
  const TTargetOpcUaSettings settings = ReadTargetOpcUaConfig(AIni);
  GrpConnection->Load(settings);
  InpInterval->setValue(settings.IntervalMS);
}

void TFrameTargetOpcUa::SaveConfig(platform::IniFile& AIni) {
  TTargetOpcUaSettings settings;
  // Fills the login part only; the interval is added from its own box before writing.
  GrpConnection->Get(settings);
  settings.IntervalMS = InpInterval->value();
  WriteTargetOpcUaConfig(AIni, settings);
}

std::unique_ptr<TTaskRecord> TFrameTargetOpcUa::ReadTask(const platform::IniFile& AFile) const {
  return std::make_unique<TOpcTargetTaskRecord>(ReadOpcTargetTask(AFile));
}

}  // namespace configtool
