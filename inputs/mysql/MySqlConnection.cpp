// Connect and Disconnect of the MySQL workers and their connection settings.
// Runs on the worker thread that owns the connection; lines go through the
// worker's Log.
#include "inputs/mysql/MySqlConnection.h"

#include <exception>

#include "common/UnitProject.h"
#include "common/UnitTools.h"

void ReadMySqlConnectionConfig(const platform::IniFile& AIni, TMySqlConnectionConfig& AConfig) {
  AConfig.Host = AIni.ReadString("Connection", "Host", "");
  AConfig.Port = ReadPort(AIni, "Connection", 3306);
  AConfig.User = AIni.ReadString("Connection", "User", "");
  AConfig.Password =
      Decrypt(PasswordKeyText(), AIni.ReadString("Connection", "Password", ""), TEncryptMode::tools_emXor);
  AConfig.Database = AIni.ReadString("Connection", "Database", "");
  AConfig.ConnectTimeoutS = AIni.ReadInteger("Connection", "ConnectTimeoutS", DefaultConnectTimeoutS);
  // No time-out at all would let an unanswered connect hold up a stop for
  // minutes.
  if (AConfig.ConnectTimeoutS <= 0) AConfig.ConnectTimeoutS = DefaultConnectTimeoutS;
}

void MySqlConnect(TWorkerThread& AWorker, std::unique_ptr<platform::MySqlDb>& AConnection,
                  const TMySqlConnectionConfig& AConfig) noexcept {
  const std::string connect = AWorker.Label("Connect");
  const std::string disconnect = AWorker.Label("Disconnect");
  AWorker.Log(connect + "]");

  if (AConnection) {
    // A connected object is closed first; the old object is never reused.
    if (AConnection->Connected()) {
      AWorker.Log(connect + "]: Disconnect before reconect");
      AConnection->Close();  // never raises
      AWorker.Log(disconnect + "]: Disconnect done");
    }
    AConnection.reset();
  }

  AWorker.Log(connect + "]: Init socket");
  try {
    AConnection = std::make_unique<platform::MySqlDb>();
    platform::MySqlConnectParams params;
    params.Host = AConfig.Host;
    params.Port = AConfig.Port;
    params.User = AConfig.User;
    params.Password = AConfig.Password;
    params.Database = AConfig.Database;
    params.ConnectTimeoutS = AConfig.ConnectTimeoutS;
    AWorker.Log(connect + "]: Opening socket");
    AConnection->Open(params);
    AWorker.Log(connect + "]: Opening socket done");
  } catch (const std::exception& e) {
    AWorker.Log(connect + "]: Exception=" + e.what());
    if (AConnection) {
      if (AConnection->Connected()) {
        AWorker.Log(connect + "]: Disconnect after failure");
        AConnection->Close();  // never raises
        AWorker.Log(disconnect + "]: Disconnect done");
      }
      AConnection.reset();
    }
  }
}

void MySqlDisconnect(TWorkerThread& AWorker, std::unique_ptr<platform::MySqlDb>& AConnection) noexcept {
  const std::string disconnect = AWorker.Label("Disconnect");
  AWorker.Log(disconnect + "]");
  if (!AConnection) return;
  if (AConnection->Connected()) {
    AWorker.Log(disconnect + "]: Close");
    AConnection->Close();  // never raises
    AWorker.Log(disconnect + "] Close done");
  }
  AConnection.reset();
}
