/*
 * Adds connection fields and a task list to the common settings frame for Modbus TCP. FinishCreate
 * fills the fields through LoadConfig and the list through ReadTask, and SaveConfig turns the
 * fields back into a settings record. Editing tasks is left to the base, which asks TaskDialog for
 * the dialog to show.
 */
#include "config-tool/ui/UnitFrameInputModbusTcp.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/FrameWidgets.h"
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"

namespace configtool {

TFrameInputModbusTcp::TFrameInputModbusTcp(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Input Modbus TCP"), AInstanceName, AParent) {
  setObjectName("FrameInputModbusTcp");
  auto* group = Named<QGroupBox>("GrpConnection", "Connection", this);
  InpHost = Named<QLineEdit>("InpHost", group);
  InpPort = Named<QLineEdit>("InpPort", group);
  InpPort->setMaximumWidth(90);
  InpBaseRegister = Named<QLineEdit>("InpBaseRegister", group);
  InpBaseRegister->setMaximumWidth(90);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Host:", group), 0, 0);
  grid->addWidget(InpHost, 0, 1);
  grid->addWidget(new QLabel("Port:", group), 0, 2);
  grid->addWidget(InpPort, 0, 3);
  grid->addWidget(new QLabel("Base register:", group), 1, 2);
  grid->addWidget(InpBaseRegister, 1, 3);
  grid->setColumnStretch(1, 1);
  Settings()->addWidget(group);
  // Creates InpInterval, which LoadConfig and SaveConfig use without a null check, so it has to
  // come before FinishCreate.
  AddTaskList();
  // The dialog belongs to the application object; the frame only borrows the pointer.
  FrmInputModbusTcpEditTask = AApp.FrmInputModbusTcpEditTask;
  FinishCreate();
}

void TFrameInputModbusTcp::LoadConfig(const platform::IniFile& AIni) {
  const TInputModbusTcpSettings settings = ReadInputModbusTcpConfig(AIni);
  InpHost->setText(QString::fromStdString(settings.Host));
  InpPort->setText(QString::number(settings.Port));
  InpInterval->setValue(settings.IntervalMS);
  InpBaseRegister->setText(QString::number(settings.BaseRegister));
}

void TFrameInputModbusTcp::SaveConfig(platform::IniFile& AIni) {
  TInputModbusTcpSettings settings;
  settings.Host = InpHost->text().toStdString();
  // Port and base register are free text fields, so each conversion is given a default to fall
  // back on.
  settings.Port = CheckedPortOrDefault(InpPort->text().toStdString(), DefaultModbusPort);
  settings.IntervalMS = InpInterval->value();
  settings.BaseRegister = StrToIntDef(InpBaseRegister->text().toStdString(), DefaultBaseRegister);
  WriteInputModbusTcpConfig(AIni, settings);
}

// Called once for each task file. A dialog based on TRecordTaskDialog loads only its own record
// type, so the type made here has to match the dialog's.
std::unique_ptr<TTaskRecord> TFrameInputModbusTcp::ReadTask(const platform::IniFile& AFile) const {
  return std::make_unique<TInputModbusTcpTaskRecord>(ReadInputModbusTcpTask(AFile));
}

TTaskDialogBase* TFrameInputModbusTcp::TaskDialog() { return FrmInputModbusTcpEditTask; }

}  // namespace configtool
