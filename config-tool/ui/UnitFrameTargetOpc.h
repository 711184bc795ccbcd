// The settings frames of the two OPC targets: "Target OPC" (an OPC DA server
// by name and host, with "Browse OPC servers") and "Target OPC UA" (an
// endpoint URL with login, with the discovery dialog; its module program is
// not part of this system, the frame edits the files such a module reads).
// Both keep a task list edited with the shared OPC target task dialog and
// the interval in [Tasks]. Main thread only.
#pragma once

#include "config-tool/ui/OpcFrameParts.h"

namespace configtool {

class TFrameTargetOpc : public TSettingsFrame {
 public:
  TFrameTargetOpc(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcServerGroup* GrpConnection;
  TFrmTargetOpcEditTask* FrmTargetOpcEditTask;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  TTaskDialogBase* TaskDialog() override { return FrmTargetOpcEditTask; }
};

class TFrameTargetOpcUa : public TSettingsFrame {
 public:
  TFrameTargetOpcUa(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcUaLoginGroup* GrpConnection;
  TFrmTargetOpcUaEditTask* FrmTargetOpcUaEditTask;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& AFile) const override;
  TTaskDialogBase* TaskDialog() override { return FrmTargetOpcUaEditTask; }
  bool ConfigOwnerOnly() const override { return true; }
};

}  // namespace configtool
