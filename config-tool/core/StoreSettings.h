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

// The port a text names: a whole number from 1 to 65535 in the grammar of the
// tool's number fields (blanks around it allowed). Raises
// platform::EConvertError "'<text>' is not a valid integer value" for a text
// that is no whole number, "Port <number> is outside 1 to 65535" for one
// outside that range.
uint16_t CheckedPort(const std::string& AText);

// Check every field, then write the dialog's keys at once. A failed check
// (platform::EConvertError) or write (platform::Exception) leaves the file
// as it was.
void WriteDataStoreSettings(const std::filesystem::path& AFile, const TDataStoreSettings& ASettings);
void WriteDataSourceSettings(const std::filesystem::path& AFile, const TDataSourceSettings& ASettings);

}  // namespace configtool
