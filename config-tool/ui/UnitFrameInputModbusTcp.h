// The settings frame of the kind "Input Modbus TCP": the device address,
// the base register, the pass interval and the register tasks. Main thread
// only.
#pragma once

#include "config-tool/ui/SettingsFrame.h"

class QLineEdit;

namespace configtool {

class TFrmInputModbusTcpEditTask;

class TFrameInputModbusTcp : public TSettingsFrame {
 public:
  TFrameInputModbusTcp(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  QLineEdit* InpHost;
  QLineEdit* InpPort;
  QLineEdit* InpBaseRegister;
  TFrmInputModbusTcpEditTask* FrmInputModbusTcpEditTask;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  TTaskDialogBase* TaskDialog() override;
};

}  // namespace configtool
