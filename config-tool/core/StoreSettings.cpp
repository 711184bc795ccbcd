/*
 * Reads and writes the two groups of settings that share the store's INI file. The readers fill in
 * defaults for missing keys and turn the port number into text for the dialogs; the writers turn
 * it back through CheckedPort. Each writer loads the whole file, replaces its own keys and writes
 * the result with UpdateFile, so the other group's keys stay.
 */
#include "config-tool/core/StoreSettings.h"

#include <limits>
#include <optional>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/core/InstanceSettings.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace configtool {

namespace fs = std::filesystem;

// For a tool folder "/x/Config" this gives "/x/Store".
fs::path StorePath(const TToolPaths& APaths) { return APaths.Expand("../Store"); }

fs::path StoreIniFile(const TToolPaths& APaths) { return StorePath(APaths) / "ZOMA_Store.INI"; }

TDataStoreSettings ReadDataStoreSettings(const fs::path& AFile) {
  const platform::IniFile ini = ReadTreeIni(AFile);
  TDataStoreSettings settings;
  settings.ListenIP = ini.ReadString("TCP", "IP", StoreDefaultIP);
  settings.ListenPort = std::to_string(ini.ReadInteger("TCP", "Port", StoreDefaultPort));
  settings.Save = ini.ReadBool("Variables", "Save", true);
  return settings;
}

TDataSourceSettings ReadDataSourceSettings(const fs::path& AFile) {
  const platform::IniFile ini = ReadTreeIni(AFile);
  TDataSourceSettings settings;
  settings.IP = ini.ReadString("Connect", "IP", StoreDefaultIP);
  settings.Port = std::to_string(ini.ReadInteger("Connect", "Port", StoreDefaultPort));
  return settings;
}

void WriteDataStoreSettings(const fs::path& AFile, const TDataStoreSettings& ASettings) {
  // Checked before the file is even loaded, so a port that is refused throws while nothing has
  // been changed.
  const uint16_t port = CheckedPort(ASettings.ListenPort);
  // A file that exists but cannot be read would be replaced by the dialog's
  // keys alone: LoadTreeIni refuses it.
  platform::IniFile ini = LoadTreeIni(AFile);
  ini.WriteString("TCP", "IP", ASettings.ListenIP);
  ini.WriteInteger("TCP", "Port", port);
  ini.WriteBool("Variables", "Save", ASettings.Save);
  ini.UpdateFile();
}

void WriteDataSourceSettings(const fs::path& AFile, const TDataSourceSettings& ASettings) {
  // Same order as in WriteDataStoreSettings: check, load, change, then one write.
  const uint16_t port = CheckedPort(ASettings.Port);
  platform::IniFile ini = LoadTreeIni(AFile);
  ini.WriteString("Connect", "IP", ASettings.IP);
  ini.WriteInteger("Connect", "Port", port);
  ini.UpdateFile();
}

}  // namespace configtool
