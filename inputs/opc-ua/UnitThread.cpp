// The OPC UA input worker's settings. Everything here runs on the worker
// thread.
#include "inputs/opc-ua/UnitThread.h"

#include <utility>

#include "common/ModuleKinds.h"
#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/opc/OpcBackend.h"

namespace {

// The base class keeps only a reference to this record, so it must outlive every worker; static
// storage ensures that. The final true selects the OPC UA branches of the shared browse.
const TOpcInputStyle InputOpcUaStyle = {"InputOpcUa", "]: Activeate OPC UA connection",
                                        "]: Enumerating OPC UA items", "Input.OpcUA.", true};

}  // namespace

TInputOpcUaThread::TInputOpcUaThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(TWorkerClass::InputOpcUa, std::move(AInstanceName), ALogHandler, InputOpcUaStyle) {}

// A missing "Filter.TXT" does not fail the load: Init is cleared, the connection settings are
// still read and the result is true.
bool TInputOpcUaThread::LoadConfig(TInputOpcUaThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  if (!LoadReadConfig(ini, AConfigNew.Read)) AConfigNew.Init = false;
  AConfigNew.Connection.URL = ini.ReadString("Connection", "URL", "");
  AConfigNew.Connection.User = ini.ReadString("Connection", "User", "");
  AConfigNew.Connection.Password =
      Decrypt(PasswordKeyText(), ini.ReadString("Connection", "Password", ""), TEncryptMode::tools_emXor);
  AConfigNew.Connection.AllowClearTextPassword = ini.ReadBool("Connection", "AllowClearTextPassword", false);
  return true;
}

// The client is touched only after the base reload has succeeded; on false it keeps its earlier
// settings. ThreadStart must have created OpcConnection before this runs.
bool TInputOpcUaThread::ReloadConfig() {
  if (!TWorkerThreadOf::ReloadConfig()) return false;
  const auto& connection = Config.Connection;
  OpcConnection->ServerName = connection.URL;
  const bool userMode = !connection.User.empty();
  // Without a user all three parameters are still written, so that no name or password of an
  // earlier configuration stays in the client.
  OpcConnection->ConnectionParams["ua-usermode"] = userMode ? "1" : "0";
  OpcConnection->ConnectionParams["ua-user"] = userMode ? connection.User : "";
  OpcConnection->ConnectionParams["ua-pass"] = userMode ? connection.Password : "";
  OpcConnection->AllowClearTextPassword = connection.AllowClearTextPassword;
  ReInit = true;
  return true;
}

void TInputOpcUaThread::DoWork() {
  // Tested before the base pass can clear ReInit: the flag survives the throw, and the next pass
  // tests the URL again.
  if (ReInit && !platform::opc::IsUaServerName(Config.Connection.URL)) {
    throw platform::Exception("The URL '" + Config.Connection.URL +
                              "' is not an OPC UA address (it must start with \"opc.tcp://\")");
  }
  TOpcInputThread::DoWork();
}

const TModuleTraits& InputOpcUa() {
  static const TModuleTraits traits = {
      "TZOMA_InputOpcUaSvc", "ZOMA_InputOpcUaSvc_",
      std::string(InstanceKind("Input OPC UA").Description),
      "ZOMA Input OPC UA", CreateWorkerOf<TInputOpcUaThread>};
  return traits;
}
