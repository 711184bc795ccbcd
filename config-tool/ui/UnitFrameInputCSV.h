// The settings frame of the kind "Input CSV": the folder and file (or mask)
// to import, delimiter, quote, interval and the variable names, one per line
// in "VariableNames.DAT". The frame edits the files a CSV input module would
// read; it has no task list. Main thread only.
#pragma once

#include "config-tool/core/InputCsvSettings.h"
#include "config-tool/ui/SettingsFrame.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace configtool {

class TFrameInputCSV : public TSettingsFrame {
 public:
  TFrameInputCSV(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  QLineEdit* InpDir;
  QLineEdit* InpFile;
  QLineEdit* InpDelimiter;
  QLineEdit* InpQuote;
  // InpInterval: the base's "Interval: [ms]" box, here in the import settings.
  QCheckBox* CBNotFirstLine;
  QPlainTextEdit* TxtNames;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  void LoadFiles(const std::filesystem::path& AInstanceDir) override;
  std::vector<TTextFile> KindTextFiles() const override;
};

}  // namespace configtool
