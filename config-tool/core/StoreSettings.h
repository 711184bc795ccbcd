// The store settings file "ZOMA_Store.INI" in the installation's "Store"
// folder as the two store dialogs edit it: "Configure data store" owns
// [TCP] "IP", "Port" and [Variables] "Save"; "Config data source" owns
// [Connect] "IP" and "Port". Each writes only its own keys, and only after
// every field was checked, in one atomic write. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config-tool/core/ToolPaths.h"

namespace configtool {

inline constexpr const char* StoreDefaultIP = "127.0.0.1";
inline constexpr int32_t StoreDefaultPort = 24488;

// The store's folder (the tool folder + "/../Store") and its settings file.
std::filesystem::path StorePath(const TToolPaths& APaths);
std::filesystem::path StoreIniFile(const TToolPaths& APaths);

// Ports are texts as the user typed them.
struct TDataStoreSettings {
  std::string ListenIP = StoreDefaultIP;
  std::string ListenPort = std::to_string(StoreDefaultPort);
  bool Save = true;
};

struct TDataSourceSettings {
  std::string IP = StoreDefaultIP;
  std::string Port = std::to_string(StoreDefaultPort);
};

// The values in the file; missing keys (or a missing file) give the defaults.
TDataStoreSettings ReadDataStoreSettings(const std::filesystem::path& AFile);
TDataSourceSettings ReadDataSourceSettings(const std::filesystem::path& AFile);

// Check every field (CheckedPort), then write the dialog's keys at once. A
// failed check (platform::EConvertError), a file that exists but cannot be
// read or a failed write (platform::Exception) leaves the file as it was.
void WriteDataStoreSettings(const std::filesystem::path& AFile, const TDataStoreSettings& ASettings);
void WriteDataSourceSettings(const std::filesystem::path& AFile, const TDataSourceSettings& ASettings);

}  // namespace configtool
