// The store's service handlers. The log lines are the store's fixed texts;
// the description goes into the unit when the host installs it.
#include "store/UnitService.h"

#include <string>
#include <utility>

#include "common/ModuleKinds.h"
#include "common/ServiceFiles.h"
#include "common/UnitTools.h"

namespace {

const char* const DisplayNameText = "ZOMA Data Store";
const char* const DescriptionText =
    "Stores the retrieved and processed data. ZOMA is based on this service and cannot be executed without it.";

}  // namespace

TZOMA_StoreSvc* ZOMA_StoreSvc = nullptr;

void ServiceController(uint32_t CtrlCode) {
  if (ZOMA_StoreSvc == nullptr) return;
  if (ZOMA_StoreSvc->LogHandler) {
    ZOMA_StoreSvc->LogHandler->WriteLine("TZOMA_StoreSvc.ServiceController: CtrlCode=" + std::to_string(CtrlCode));
  }
  ZOMA_StoreSvc->Controller(CtrlCode);
}

TZOMA_StoreSvc::TZOMA_StoreSvc()
    : FStopRequested(std::make_shared<platform::StopSignal>()),
      FApplication(platform::ServiceTraits{std::string(StoreServiceName), DisplayNameText, DescriptionText, false,
                                           OpenFileLimit},
                   [this] {
                     platform::ServiceHandlers h;
                     h.OnCreate = [this](platform::ServiceMode AMode) { ServiceCreate(AMode); };
                     h.OnDestroy = [this] { ServiceDestroy(); };
                     h.OnStart = [this] { ServiceStart(); };
                     h.OnStop = [this] { ServiceStop(); };
                     h.OnAfterInstall = [this] { ServiceAfterInstall(); };
                     h.GetServiceController = [this] { return GetServiceController(); };
                     return h;
                   }()) {
  ZOMA_StoreSvc = this;
  FApplication.SetServiceFiles(StoreServiceFiles(GetProgramDir()));
}

TZOMA_StoreSvc::~TZOMA_StoreSvc() {
  // Run ends with ServiceDestroy; this only covers an object that never ran.
  ServiceDestroy();
  if (ZOMA_StoreSvc == this) ZOMA_StoreSvc = nullptr;
}

int TZOMA_StoreSvc::Run(const std::vector<std::string>& AArgs) { return FApplication.Run(AArgs); }

void TZOMA_StoreSvc::ServiceCreate(platform::ServiceMode) {
  // The defaults are the store's: "Log" beside the program, 10 backups of
  // 1 MiB, no console echo.
  LogHandler = std::make_unique<TLogHandler>();
  LogHandler->WriteLine("TZOMA_StoreSvc.ServiceCreate");
}

void TZOMA_StoreSvc::ServiceDestroy() {
  if (!LogHandler) return;
  LogHandler->WriteLine("TZOMA_StoreSvc.ServiceDestroy");
  // Main is still here only when the start failed (ServiceStop never ran);
  // it then leaves the table file alone. It logs its shut-down, so it goes
  // before the log writer.
  Main.reset();
  LogHandler.reset();
}

void TZOMA_StoreSvc::ServiceStart() {
  LogHandler->WriteLine("TZOMA_StoreSvc.ServiceStart");
  // A server that cannot start asks for the end; the host then ends the
  // service right after this handler, without ServiceStop.
  Main = std::make_unique<TMain>(LogHandler.get(), [this] { FApplication.RequestEnd(); }, "", FStopRequested);
}

void TZOMA_StoreSvc::ServiceStop() {
  LogHandler->WriteLine("TZOMA_StoreSvc.ServiceStop");
  // The server stops, the table is saved or its file deleted. A failed save
  // fails the stop: the host reports it on standard error (the journal,
  // also when the disk is too full for the log) and exits non-zero.
  const std::unique_ptr<TMain> main = std::move(Main);
  if (main) main->Shutdown();
}

void TZOMA_StoreSvc::ServiceAfterInstall() { LogHandler->WriteLine("TZOMA_StoreSvc.ServiceAfterInstall"); }

platform::ServiceController TZOMA_StoreSvc::GetServiceController() {
  LogHandler->WriteLine("TZOMA_StoreSvc.GetServiceController");
  return ServiceController;
}

void TZOMA_StoreSvc::Controller(uint32_t CtrlCode) {
  if (CtrlCode == platform::ServiceControlStop) FStopRequested->Signal();
  FApplication.Controller(CtrlCode);
}
