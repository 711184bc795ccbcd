// The settings frames of the two OPC inputs: "Input OPC" (an OPC DA server
// by name and host, with "Browse OPC servers") and "Input OPC UA" (an
// endpoint URL with login, with the discovery dialog). Both edit the group
// "OPC Read" and "Filter.TXT", which they write before "Notes.TXT" and
// "Config.INI". Main thread only.
#pragma once

#include "config-tool/ui/OpcFrameParts.h"

namespace configtool {

// What both OPC inputs share: the group "OPC Read" below their connection
// and the filter file.
class TOpcInputFrame : public TSettingsFrame {
 public:
  TOpcReadGroup* GrpRead;

 protected:
  TOpcInputFrame(TConfigApp& AApp, const char* AKind, const std::string& AInstanceName, QWidget* AParent);
  // The kind constructor's last step: its connection group above "OPC
  // Read", then the base's FinishCreate.
  void FinishWith(QGroupBox* AConnection);

  void LoadFiles(const std::filesystem::path& AInstanceDir) override;
  std::vector<TTextFile> SaveTextFiles() const override;
};

class TFrameInputOpc : public TOpcInputFrame {
 public:
  TFrameInputOpc(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcServerGroup* GrpConnection;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
};

class TFrameInputOpcUa : public TOpcInputFrame {
 public:
  TFrameInputOpcUa(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcUaLoginGroup* GrpConnection;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  bool ConfigOwnerOnly() const override { return true; }
};

}  // namespace configtool
