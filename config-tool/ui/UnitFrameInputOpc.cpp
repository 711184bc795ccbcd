/*
 * Edits the two kinds of OPC input, which share the read group, the interval and the filter file
 * but have different connection groups. The shared constructor creates the common widgets, then
 * the kind's constructor creates its connection group and hands it to FinishWith, which lays out
 * both and completes the frame. The settings go through the INI functions, while the filter text
 * travels separately through LoadFiles and SaveTextFiles.
 */
#include "config-tool/ui/UnitFrameInputOpc.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace configtool {

TOpcInputFrame::TOpcInputFrame(TConfigApp& AApp, const char* AKind, const std::string& AInstanceName,
                               QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind(AKind), AInstanceName, AParent) {
  // Must come before the read group, which receives this pointer as a constructor argument.
  InpInterval = NewIntervalBox(this);
  GrpRead = new TOpcReadGroup(InpInterval, this);
}

void TOpcInputFrame::FinishWith(QGroupBox* AConnection) {
  Settings()->addWidget(AConnection);
  // The stretch factor 1 gives spare height to the read group; the connection group was added
  // without one.
  Settings()->addWidget(GrpRead, 1);
  SettingsTakeTheHeight();
  FinishCreate();
}

void TOpcInputFrame::LoadFiles(const std::filesystem::path& AInstanceDir) {
  GrpRead->ShowFilter(ReadSavedMemo(AInstanceDir / OpcFilterFile));
}

// The list is built whole here, so the notes must be named too, and after the filter to keep the
// writing order.
std::vector<TTextFile> TOpcInputFrame::SaveTextFiles() const { return {GrpRead->FilterFile(), NotesFile()}; }

TFrameInputOpc::TFrameInputOpc(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TOpcInputFrame(AApp, "Input OPC", AInstanceName, AParent) {
  setObjectName("FrameInputOpc");
  GrpConnection = new TOpcServerGroup(AApp, this);
  FinishWith(GrpConnection);
}

void TFrameInputOpc::LoadConfig(const platform::IniFile& AIni) {
  const TInputOpcSettings settings = ReadInputOpcConfig(AIni);
  GrpConnection->InpServerName->setText(QString::fromStdString(settings.Name));
  GrpConnection->InpHost->setText(QString::fromStdString(settings.Host));
  InpInterval->setValue(settings.IntervalMS);
  GrpRead->CBQualityGOOD->setChecked(settings.QualityGOOD);
}

void TFrameInputOpc::SaveConfig(platform::IniFile& AIni) {
  // The values are matched by position: name, host, interval, quality flag. Name and host are both
  // strings, so swapping them would still compile.
  WriteInputOpcConfig(AIni, {GrpConnection->InpServerName->text().toStdString(),
                             GrpConnection->InpHost->text().toStdString(), InpInterval->value(),
                             GrpRead->CBQualityGOOD->isChecked()});
}

TFrameInputOpcUa::TFrameInputOpcUa(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TOpcInputFrame(AApp, "Input OPC UA", AInstanceName, AParent) {
  setObjectName("FrameInputOpcUa");
  GrpConnection = new TOpcUaLoginGroup(AApp, this);
  FinishWith(GrpConnection);
}

void TFrameInputOpcUa::LoadConfig(const platform::IniFile& AIni) {
  const TInputOpcUaSettings settings = ReadInputOpcUaConfig(AIni);
  GrpConnection->Load(settings);
  InpInterval->setValue(settings.IntervalMS);
  GrpRead->CBQualityGOOD->setChecked(settings.QualityGOOD);
}

void TFrameInputOpcUa::SaveConfig(platform::IniFile& AIni) {
  TInputOpcUaSettings settings;
  // Get fills in the login part only; the interval and the quality flag have widgets outside that
  // group and are added afterwards.
  GrpConnection->Get(settings);
  settings.IntervalMS = InpInterval->value();
  settings.QualityGOOD = GrpRead->CBQualityGOOD->isChecked();
  WriteInputOpcUaConfig(AIni, settings);
}

}  // namespace configtool
