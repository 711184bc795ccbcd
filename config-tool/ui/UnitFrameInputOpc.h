// The settings frames of the two OPC inputs: "Input OPC" (an OPC DA server
// by name and host, with "Browse OPC servers") and "Input OPC UA" (an
// endpoint URL with login, with the discovery dialog). Both edit the group
// "OPC Read" and "Filter.TXT", which they write before "Notes.TXT" and
// "Config.INI". Main thread only.
#pragma once

#include "config-tool/ui/OpcFrameParts.h"

namespace configtool {

class TFrameInputOpc : public TSettingsFrame {
 public:
  TFrameInputOpc(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcServerGroup* GrpConnection;
  TOpcReadGroup* GrpRead;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  void LoadFiles(const std::filesystem::path& AInstanceDir) override;
  std::vector<TTextFile> SaveTextFiles() const override;
};

class TFrameInputOpcUa : public TSettingsFrame {
 public:
  TFrameInputOpcUa(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  TOpcUaLoginGroup* GrpConnection;
  TOpcReadGroup* GrpRead;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  void LoadFiles(const std::filesystem::path& AInstanceDir) override;
  std::vector<TTextFile> SaveTextFiles() const override;
  bool ConfigOwnerOnly() const override { return true; }
};

}  // namespace configtool
