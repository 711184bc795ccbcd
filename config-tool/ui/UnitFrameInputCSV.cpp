/*
 * Supplies the controls and hooks that make the common settings frame edit a CSV import. The
 * constructor builds every control and ends with FinishCreate, which calls LoadFiles and then
 * LoadConfig to fill them. On a save, KindTextFiles and SaveConfig read the same controls back, so
 * the widgets are the only place the edited values live.
 */
#include "config-tool/ui/UnitFrameInputCSV.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

// The result of FindInstanceKind is dereferenced at once, so the kind's name must be spelled
// exactly as in the table of kinds.
TFrameInputCSV::TFrameInputCSV(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Input CSV"), AInstanceName, AParent) {
  setObjectName("FrameInputCSV");
  auto* group = new QGroupBox("Import", this);
  auto* layout = new QVBoxLayout(group);
  layout->addWidget(new QLabel("Directory", group));
  InpDir = Named<QLineEdit>("InpDir", group);
  layout->addWidget(InpDir);
  layout->addWidget(new QLabel("File or file mask: (When a mask is used, the newest matching file is imported.)", group));
  InpFile = Named<QLineEdit>("InpFile", group);
  layout->addWidget(InpFile);

  auto* row = new QHBoxLayout;
  auto* split = new QFormLayout;
  InpDelimiter = Named<QLineEdit>("InpDelimiter", group);
  InpQuote = Named<QLineEdit>("InpQuote", group);
  InpDelimiter->setMaximumWidth(60);
  InpQuote->setMaximumWidth(60);
  split->addRow("Delimiter:", InpDelimiter);
  split->addRow("Quote:", InpQuote);
  row->addLayout(split);
  row->addSpacing(24);
  auto* timing = new QFormLayout;
  // Fills the base's pointer, which AddTaskList would set for a kind with tasks. It must be set
  // before FinishCreate, which lowers the minimum around LoadConfig so that a negative stored
  // interval is not clipped.
  InpInterval = NewIntervalBox(group);
  timing->addRow("Interval: [ms]", InpInterval);
  CBNotFirstLine = Named<QCheckBox>("CBNotFirstLine", "Do not import first line", group);
  // Shown, not edited: the value read is written back.
  CBNotFirstLine->setEnabled(false);
  timing->addRow(CBNotFirstLine);
  row->addLayout(timing);
  row->addStretch(1);
  layout->addLayout(row);

  layout->addWidget(new QLabel("Variable names: (One by line)", group));
  TxtNames = Named<QPlainTextEdit>("TxtNames", group);
  layout->addWidget(TxtNames, 1);
  Settings()->addWidget(group, 1);
  FinishCreate();
}

void TFrameInputCSV::LoadConfig(const platform::IniFile& AIni) {
  const TInputCsvSettings settings = ReadInputCsvSettings(AIni);
  InpDir->setText(QString::fromStdString(settings.Dir));
  InpFile->setText(QString::fromStdString(settings.Mask));
  InpDelimiter->setText(QString::fromStdString(settings.Delimiter));
  InpQuote->setText(QString::fromStdString(settings.Quote));
  InpInterval->setValue(settings.IntervalMS);
  CBNotFirstLine->setChecked(settings.NotFirstLine);
}

void TFrameInputCSV::SaveConfig(platform::IniFile& AIni) {
  // The values are matched by position. Directory, mask, delimiter and quote are all strings, so
  // swapping two of them would still compile and would store them under each other's keys.
  WriteInputCsvSettings(AIni, {InpDir->text().toStdString(), InpFile->text().toStdString(),
                               InpDelimiter->text().toStdString(), InpQuote->text().toStdString(),
                               InpInterval->value(), CBNotFirstLine->isChecked()});
}

void TFrameInputCSV::LoadFiles(const std::filesystem::path& AInstanceDir) {
  // ReadSavedMemo records a failed read in the base, so an unreadable list of names blocks saving
  // instead of being replaced by an empty one.
  TxtNames->setPlainText(QString::fromStdString(ReadSavedMemo(AInstanceDir / CsvVariableNamesFile).Text));
}

std::vector<TTextFile> TFrameInputCSV::KindTextFiles() const {
  return {{CsvVariableNamesFile, MemoFileBytes(TxtNames->toPlainText().toStdString())}};
}

}  // namespace configtool
