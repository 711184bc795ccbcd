// The store's service class: the service host (platform/Service.h) with the
// store's name, display name and description, its log writer, and the one
// TMain that runs while the service runs. ServiceCreate, ServiceAfterInstall
// and ServiceDestroy run on the main thread; GetServiceController,
// ServiceStart and ServiceStop on the host's service thread (so TMain is
// created and freed there); ServiceController on the signal thread. All of
// them write to the one LogHandler, which serialises its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitLogHandler.h"
#include "platform/Service.h"
#include "platform/TcpClient.h"
#include "store/UnitMain.h"

class TZOMA_StoreSvc {
 public:
  // The unit's open-file limit: room for every connection the server serves
  // (TServerTCP::MaxConnections) many times over, so that connections the
  // server refuses still get accepted and closed rather than leaving the
  // store unable to accept at all.
  static constexpr uint32_t OpenFileLimit = 4096;

  // Makes itself the unit's ZOMA_StoreSvc; one per process.
  TZOMA_StoreSvc();
  ~TZOMA_StoreSvc();
  TZOMA_StoreSvc(const TZOMA_StoreSvc&) = delete;
  TZOMA_StoreSvc& operator=(const TZOMA_StoreSvc&) = delete;

  // Installs, removes or runs the service as the command line says; returns
  // the exit code (platform::ServiceApplication::Run). Main thread.
  int Run(const std::vector<std::string>& AArgs);

  // Handlers; each logs its own line first.
  void ServiceCreate(platform::ServiceMode AMode);
  void ServiceDestroy();
  void ServiceStart();
  void ServiceStop();
  void ServiceAfterInstall();
  platform::ServiceController GetServiceController();

  // The host's own handling of a control code (1 = stop); a stop also ends
  // the store's wait for a busy port while it starts.
  void Controller(uint32_t CtrlCode);

  // The store while the service runs: created by ServiceStart, freed by
  // ServiceStop.
  std::unique_ptr<TMain> Main;
  // Created by ServiceCreate (in every mode), freed by ServiceDestroy.
  std::unique_ptr<TLogHandler> LogHandler;

 private:
  // Set by a stop request; TMain's start watches it.
  std::shared_ptr<platform::StopSignal> FStopRequested;
  platform::ServiceApplication FApplication;
};

// The service object of this process (set by its constructor).
extern TZOMA_StoreSvc* ZOMA_StoreSvc;

// The control routine the host calls on its signal thread: logs the code and
// hands it to ZOMA_StoreSvc's own control handling.
void ServiceController(uint32_t CtrlCode);
