// The part the three OPC workers share (OPC DA input, OPC UA input, OPC
// target): their OPC client with its one group, the re-initialisation flag
// and the six connection handlers, which log what the client reports and
// mark the connection for re-initialisation when the server is lost.
// Threads: the worker thread creates, activates, deactivates and frees the
// client and replaces OpcGroup. The client delivers data change, server
// shutdown, log and time-out on the main thread; connect and disconnect on
// the thread that (de)activates it, or on the main thread when it drops a
// lost connection itself; errors on the failing call's thread. ReInit is
// therefore atomic; the handlers touch nothing else of the worker.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/WorkerThread.h"
#include "platform/IniFile.h"
#include "platform/opc/OpcClient.h"

// Section "Connection" of the OPC DA modules' Config.INI.
struct TOpcServerConfig {
  std::string Name;     // the server's name given to the client
  std::string Host;     // the computer that runs it; empty: this one
  std::string ClassID;  // read; nothing depends on it
};

void ReadOpcServerConfig(const platform::IniFile& AIni, TOpcServerConfig& AConfig);

class TOpcWorkerThread : public TWorkerThread {
 public:
  ~TOpcWorkerThread() override;

  // Created at the start of Execute, freed at its end (worker thread).
  std::unique_ptr<platform::opc::TdOPCDAClient> OpcConnection;
  // The one group "group0"; null until created. Worker thread only.
  platform::opc::TdOPCGroup* OpcGroup = nullptr;
  // The connection, the group and its items must be built again in the next
  // pass. Set by the worker and by the shutdown and disconnect handlers.
  std::atomic<bool> ReInit{false};

  // The connection handlers, bound to the client in this order after the
  // data-change handler. None raises.
  void OnTimeout(platform::opc::TdOPCDAClient* ASender);
  void OnLog(platform::opc::TdOPCDAClient* ASender, const platform::opc::TdOPCLogMsg& ALogMsg);
  void OnServerShutdown(platform::opc::TdOPCDAClient* ASender, const std::string& AReason);
  // Logs the error and clears ARaiseException: the failing operation's own
  // result (or the item errors checked afterwards) tells the pass.
  void OnError(platform::opc::TdOPCDAClient* ASender, const std::string& AErrorstring, bool& ARaiseException);
  void OnConnect(platform::opc::TdOPCDAClient* ASender);
  void OnDisconnect(platform::opc::TdOPCDAClient* ASender);
  // The module's data-change handler (main thread).
  virtual void OnDataChange(platform::opc::TdOPCDAClient* ASender, platform::opc::TdOPCItemList& AItemList) = 0;

 protected:
  // AModuleName names the client's session ("InputOpcUa" and so on).
  TOpcWorkerThread(const TWorkerTraits& ATraits, std::string AInstanceName, TLogHandler* ALogHandler,
                   std::string AModuleName);

  // A new, inactive client; tests override it to reach a simulated server.
  virtual std::unique_ptr<platform::opc::TdOPCDAClient> CreateOpcClient();

  // Creates the client, binds the handlers, clears the group, sets ReInit.
  void ThreadStart() override;
  // Deactivates the client (an active one logs the disconnect).
  void DropConnection() override;
  bool ClientConnected() override;
  // Deactivates the client, frees the group and the client; the client is
  // freed even when the deactivation fails (which is raised afterwards).
  void FreeClient() override;
  // Frees the group, if any.
  void FreeGroup();
  // The group "group0" with the client's default group settings.
  void CreateGroup();
  // Gives the client the server and computer name of a configuration just
  // taken over, and asks for a re-initialisation.
  void UseServer(const TOpcServerConfig& AServer);
  // The checks before a pass's work: true when the client is active and the
  // group exists and is active. Otherwise logs "]: Connection is not active"
  // or "]: Group is not active" and asks for a re-initialisation; a missing
  // group counts as inactive only when AGroupRequired (no matched item
  // leaves an input without one, and nothing to do).
  bool ReadyForWork(bool AGroupRequired);

 private:
  const std::string FModuleName;
};
