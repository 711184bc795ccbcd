// The database connection of the MySQL input and target workers: their
// shared settings of section "Connection" and the one Connect and Disconnect
// that both use, logging under the worker's own class name. Only the worker
// thread that owns the connection calls Connect and Disconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/WorkerThread.h"
#include "platform/IniFile.h"
#include "platform/MySqlDb.h"

inline constexpr int32_t DefaultConnectTimeoutS = 20;

struct TMySqlConnectionConfig {
  std::string Host;
  uint16_t Port = 3306;  // 1 to 65535: another number is refused when read
  std::string User;
  std::string Password;  // decrypted
  std::string Database;
  // Seconds a connect may take; a stop waits for it.
  int32_t ConnectTimeoutS = DefaultConnectTimeoutS;
};

// Reads section "Connection" ("Host", "Port", "User", "Password",
// "Database", "ConnectTimeoutS") of an instance's Config.INI. The stored
// password is decrypted with the settings-password cipher; a stored text
// that is not hexadecimal raises platform::EConvertError, a port outside 1
// to 65535 platform::Exception (ReadPort).
void ReadMySqlConnectionConfig(const platform::IniFile& AIni, TMySqlConnectionConfig& AConfig);

// Replaces any connection by a new one built from AConfig and opens it.
// Never raises: a failure is logged ("]: Exception=") and leaves AConnection
// empty. Lines carry AWorker's class name and the label "Connect".
void MySqlConnect(TWorkerThread& AWorker, std::unique_ptr<platform::MySqlDb>& AConnection,
                  const TMySqlConnectionConfig& AConfig) noexcept;

// Closes (when connected) and frees the connection. Never raises.
void MySqlDisconnect(TWorkerThread& AWorker, std::unique_ptr<platform::MySqlDb>& AConnection) noexcept;

// A missing connection counts as not connected.
inline bool MySqlConnected(const std::unique_ptr<platform::MySqlDb>& AConnection) noexcept {
  return AConnection != nullptr && AConnection->Connected();
}
