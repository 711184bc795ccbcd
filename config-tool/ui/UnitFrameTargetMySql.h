// The settings frame of the kind "Target MySQL": the database connection,
// the pass interval and the statement tasks, each an SQL template with its
// variables. Its task dialog edits a task in place, so "Add" puts a new task
// into the list at once and the dialog has no abort. "Config.INI" holds the
// enciphered password and is readable by its owner only. Main thread only.
#pragma once

#include "config-tool/ui/SettingsFrame.h"

namespace configtool {

class TMySqlConnectionGroup;
class TFrmTargetMySqlEditTask;

class TFrameTargetMySql : public TSettingsFrame {
 public:
  TFrameTargetMySql(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TMySqlConnectionGroup* GrpConnection;
  TFrmTargetMySqlEditTask* FrmTargetMySqlEditTask;

  // In place of the common task handling (only "Remove" is the common one).
  void BtnAddClick();
  void LBTasklistDblClick() override;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  bool ConfigOwnerOnly() const override { return true; }

 private:
  void EditTask(size_t AIndex);
};

}  // namespace configtool
