// The OPC UA input worker: the shared OPC input (inputs/opc/OpcInput.h) with
// the OPC UA settings: an "opc.tcp://" endpoint, anonymous or user-name
// login (the password stored with the settings-password cipher), readable
// nodes only.
// Threads: as TOpcInputThread; Config belongs to the worker thread.
#pragma once

#include <string>

#include "inputs/opc/OpcInput.h"

struct TInputOpcUaThreadConfig {
  bool Init = false;
  struct {
    std::string URL;       // the server's endpoint address
    std::string User;      // empty: anonymous
    std::string Password;  // in clear, after decryption; never logged
    // Whether the password may travel unencrypted to a server that offers
    // no encryption for it; otherwise such a server is refused.
    bool AllowClearTextPassword = false;
  } Connection;
  TOpcInputReadConfig Read;
};

// Instance files: "Config.INI" (sections "Connection" and "Read") and
// "Filter.TXT" (one node-identifier mask per line).
class TInputOpcUaThread : public TWorkerThreadOf<TInputOpcUaThreadConfig, TOpcInputThread> {
 public:
  TInputOpcUaThread(std::string AInstanceName, TLogHandler* ALogHandler);

 protected:
  // A stored password that is not the cipher's hexadecimal text raises.
  bool LoadConfig(TInputOpcUaThreadConfig& AConfigNew) override;
  bool ReloadConfig() override;
  const TOpcInputReadConfig& ReadConfig() const override { return Config.Read; }
  // A URL that is no "opc.tcp://" address fails each re-initialisation
  // with its own reason (the client would take it for an OPC DA server).
  void DoWork() override;
};

// The record of the programs ZOMA_InputOpcUa and ZOMA_InputOpcUaConsole.
const TModuleTraits& InputOpcUa();
