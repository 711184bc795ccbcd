// The settings frame of the kind "Input MySQL": the database connection,
// the pass interval and the query tasks. "Config.INI" holds the enciphered
// password and is readable by its owner only. Main thread only.
#pragma once

#include "config-tool/ui/SettingsFrame.h"

namespace configtool {

class TMySqlConnectionGroup;
class TFrmInputMySqlEditTask;

class TFrameInputMySql : public TSettingsFrame {
 public:
  TFrameInputMySql(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TMySqlConnectionGroup* GrpConnection;
  TFrmInputMySqlEditTask* FrmInputMySqlEditTask;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  TTaskDialogBase* TaskDialog() override;
  bool ConfigOwnerOnly() const override { return true; }
};

}  // namespace configtool
