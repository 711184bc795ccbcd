/*
 * Edits an instance that reads tags from a Weihenstephan device. The constructor builds the
 * address row and the task list and copies the pointers to the task dialog and the document dialog
 * from the application object. Loading and saving pass through a settings struct, whereas the
 * button handler bypasses it and hands the current field contents straight to the document dialog.
 */
#include "config-tool/ui/UnitFrameInputWeihenstephan.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/FrameWidgets.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "platform/Exception.h"

namespace configtool {

TFrameInputWeihenstephan::TFrameInputWeihenstephan(TConfigApp& AApp, const std::string& AInstanceName,
                                                   QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Input Weihenstephan"), AInstanceName, AParent) {
  setObjectName("FrameInputWeihenstephan");
  auto* group = Named<QGroupBox>("GrpConnection", "Connection", this);
  InpHost = Named<QLineEdit>("InpHost", group);
  InpPort = Named<QLineEdit>("InpPort", group);
  InpPort->setMaximumWidth(90);
  BtnReadConfig = Named<QPushButton>("BtnReadConfig", "Read config", group);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Host:", group), 0, 0);
  grid->addWidget(InpHost, 0, 1);
  grid->addWidget(new QLabel("Port:", group), 0, 2);
  grid->addWidget(InpPort, 0, 3);
  grid->addWidget(BtnReadConfig, 0, 4);
  // Only the host column stretches, so extra width goes to the host name and not to the port or
  // the button.
  grid->setColumnStretch(1, 1);
  Settings()->addWidget(group);
  AddTaskList();
  FrmInputWeihenstephanEditTask = AApp.FrmInputWeihenstephanEditTask;
  FrmInputWeihenstephanXml = AApp.FrmInputWeihenstephanXml;
  connect(BtnReadConfig, &QPushButton::clicked, this, [this] { BtnReadConfigClick(); });
  FinishCreate();
}

void TFrameInputWeihenstephan::LoadConfig(const platform::IniFile& AIni) {
  const TInputWeihenstephanSettings settings = ReadInputWeihenstephanConfig(AIni);
  InpHost->setText(QString::fromStdString(settings.Host));
  InpPort->setText(QString::number(settings.Port));
  InpInterval->setValue(settings.IntervalMS);
}

void TFrameInputWeihenstephan::SaveConfig(platform::IniFile& AIni) {
  TInputWeihenstephanSettings settings;
  settings.Host = InpHost->text().toStdString();
  // The port field is free text, so it is converted here with a default port at hand.
  // BtnReadConfigClick uses the variant without a default and reports the error instead.
  settings.Port = CheckedPortOrDefault(InpPort->text().toStdString(), DefaultWeihenstephanPort);
  settings.IntervalMS = InpInterval->value();
  WriteInputWeihenstephanConfig(AIni, settings);
}

std::unique_ptr<TTaskRecord> TFrameInputWeihenstephan::ReadTask(const platform::IniFile& AFile) const {
  return std::make_unique<TInputWeihenstephanTaskRecord>(ReadInputWeihenstephanTask(AFile));
}

TTaskDialogBase* TFrameInputWeihenstephan::TaskDialog() { return FrmInputWeihenstephanEditTask; }

// Checks the port before touching the dialog, so after a failed conversion the dialog still holds
// the host and port of the last successful click.
void TFrameInputWeihenstephan::BtnReadConfigClick() {
  uint16_t port = 0;
  try {
    port = CheckedPort(InpPort->text().toStdString());
  } catch (const platform::EConvertError& e) {
    // Only a conversion error is handled here; an exception of another type passes on to the
    // caller.
    Context().Messages.ShowError(e.what());
    return;
  }
  // The dialog comes from the application object and keeps its fields between calls, so both are
  // set on each click, and before exec, which returns only once the dialog is closed.
  FrmInputWeihenstephanXml->Host = InpHost->text().toStdString();
  FrmInputWeihenstephanXml->Port = port;
  CentreOn(FrmInputWeihenstephanXml, App().FrmMain);
  FrmInputWeihenstephanXml->exec();
}

}  // namespace configtool
