// The settings frame of the kind "Input Weihenstephan": the device address,
// the pass interval and the tag tasks; "Read config" shows the device's
// configuration document, to look up tag numbers. Main thread only.
#pragma once

#include "config-tool/ui/SettingsFrame.h"

class QLineEdit;
class QPushButton;

namespace configtool {

class TFrmInputWeihenstephanEditTask;
class TFrmInputWeihenstephanXml;

class TFrameInputWeihenstephan : public TSettingsFrame {
 public:
  TFrameInputWeihenstephan(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  QLineEdit* InpHost;
  QLineEdit* InpPort;
  QPushButton* BtnReadConfig;
  TFrmInputWeihenstephanEditTask* FrmInputWeihenstephanEditTask;
  TFrmInputWeihenstephanXml* FrmInputWeihenstephanXml;

  // Downloads from the address in the fields, saved or not; a port that is
  // not a whole number is reported and nothing opens.
  void BtnReadConfigClick();

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  TTaskDialogBase* TaskDialog() override;
};

}  // namespace configtool
