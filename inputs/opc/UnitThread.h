// The OPC DA input worker: the shared OPC input (inputs/opc/OpcInput.h) with
// the OPC DA settings, a server named by program identifier and computer.
// On Linux only "opc.tcp://" servers are reachable (through the client's
// OPC UA backend); any other name fails each pass with the client's "not
// available on this platform" error, like an unreachable server.
// Threads: as TOpcInputThread; Config belongs to the worker thread.
#pragma once

#include <string>

#include "inputs/opc/OpcInput.h"

struct TInputOpcThreadConfig {
  bool Init = false;
  TOpcServerConfig Connection;
  TOpcInputReadConfig Read;
};

// Instance files: "Config.INI" (sections "Connection" and "Read") and
// "Filter.TXT" (one item mask per line).
class TInputOpcThread : public TWorkerThreadOf<TInputOpcThreadConfig, TOpcInputThread> {
 public:
  TInputOpcThread(std::string AInstanceName, TLogHandler* ALogHandler);

 protected:
  bool LoadConfig(TInputOpcThreadConfig& AConfigNew) override;
  bool ReloadConfig() override;
  const TOpcInputReadConfig& ReadConfig() const override { return Config.Read; }
};

// The record of the programs ZOMA_InputOpc and ZOMA_InputOpcConsole.
const TModuleTraits& InputOpc();
