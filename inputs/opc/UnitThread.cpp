// The OPC DA input worker's settings. Everything here runs on the worker
// thread.
#include "inputs/opc/UnitThread.h"

#include <utility>

#include "common/ModuleKinds.h"
#include "platform/IniFile.h"

namespace {

// The last field is false here; the two "]: " texts are log line endings that follow the same
// pattern as the worker's other messages.
const TOpcInputStyle InputOpcStyle = {"InputOpc", "]: Activeate OPC connection", "]: Enumerating OPC items",
                                      "Input.OPC.", false};

}  // namespace

TInputOpcThread::TInputOpcThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(TWorkerClass::InputOpc, std::move(AInstanceName), ALogHandler, InputOpcStyle) {}

bool TInputOpcThread::LoadConfig(TInputOpcThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  // A false result only clears Init: the connection section is still read and the load still
  // reports success.
  if (!LoadReadConfig(ini, AConfigNew.Read)) AConfigNew.Init = false;
  ReadOpcServerConfig(ini, AConfigNew.Connection);
  return true;
}

bool TInputOpcThread::ReloadConfig() {
  // Must run first, because UseServer reads Config, which has to hold the new record by then.
  // After a failed reload the client keeps its server and no re-initialisation is asked for.
  if (!TWorkerThreadOf::ReloadConfig()) return false;
  UseServer(Config.Connection);
  return true;
}

const TModuleTraits& InputOpc() {
  static const TModuleTraits traits = {
      "TZOMA_InputOpcSvc", "ZOMA_InputOpcSvc_",
      std::string(InstanceKind("Input OPC").Description),
      "ZOMA Input OPC", CreateWorkerOf<TInputOpcThread>};
  return traits;
}
