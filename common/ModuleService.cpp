// The generic module service. On Linux the unit written at installation
// carries what the registry values carried: the module's description and the
// start command with the quoted program path, " /name " and the service name.
#include "common/ModuleService.h"

#include <utility>

#include "common/ModuleKinds.h"
#include "common/ServiceFiles.h"
#include "common/UnitTools.h"
#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/Signals.h"

namespace {

// The service class without its leading "T", as the default service name.
std::string DefaultServiceName(const std::string& AClassName) {
  if (!AClassName.empty() && AClassName.front() == 'T') return AClassName.substr(1);
  return AClassName;
}

}  // namespace

std::string ModuleInstanceFromServiceName(const TModuleTraits& ATraits, std::string_view AServiceName) {
  const std::string_view prefix = ATraits.ServicePrefix;
  if (!AServiceName.starts_with(prefix) || !IsValidInstanceName(AServiceName.substr(prefix.size()))) {
    // The name goes into unit files, folder and variable names: nothing but
    // the prefix and letters and digits may reach them.
    throw platform::Exception("Please specify the service name as " + ATraits.ServicePrefix +
                              " followed by letters and digits with /name switch");
  }
  return std::string(AServiceName.substr(prefix.size()));
}

TModuleService::TModuleService(const TModuleTraits& ATraits)
    : FTraits(ATraits),
      FApplication(
          platform::ServiceTraits{DefaultServiceName(ATraits.ClassName), ATraits.DefaultDisplayName,
                                  ATraits.Description, true},
          platform::ServiceHandlers{
              [this](platform::ServiceMode AMode) { ServiceCreate(AMode); },
              [this] {
                GetServiceName();
                GetServiceDisplayName();
              },
              nullptr,
              [this] { GetServiceName(); },
              nullptr,
              [this] { return GetServiceController(); },
              [this] { ServiceStart(); },
              [this] { ServiceStop(); },
              [this] { ServiceDestroy(); },
          }) {}

TModuleService::~TModuleService() {
  // Normally ServiceDestroy has done both already.
  Worker.reset();
  LogHandler.reset();
}

int TModuleService::Run(const std::vector<std::string>& AArgs) { return FApplication.Run(AArgs); }

std::string TModuleService::Label(std::string_view AHandler) const {
  return FTraits.ClassName + "." + std::string(AHandler) + "[" + FInstanceName;
}

std::string TModuleService::InstanceDir() const { return GetProgramDir() + "/Instances/" + FInstanceName; }

void TModuleService::WriteLine(const std::string& ALine) {
  if (LogHandler) LogHandler->WriteLine(ALine);
}

void TModuleService::GetServiceName() {
  const auto name = platform::SwitchValue(FApplication.Args(), "name");
  if (!name) throw platform::Exception("Please specify the service name with /name switch");
  FInstanceName = ModuleInstanceFromServiceName(FTraits, *name);
  FApplication.SetName(*name);
  FApplication.SetServiceFiles(ModuleServiceFiles(GetProgramDir(), FInstanceName));
}

void TModuleService::GetServiceDisplayName() {
  const auto display = platform::SwitchValue(FApplication.Args(), "display");
  if (!display) throw platform::Exception("Please specify the service displayname with /display switch");
  FApplication.SetDisplayName(*display);
}

void TModuleService::ServiceCreate(platform::ServiceMode AMode) {
  Worker.reset();
  if (AMode != platform::ServiceMode::Run) {
    LogHandler.reset();
    return;
  }
  GetServiceName();
  auto log = std::make_unique<TLogHandler>();
  log->Path = InstanceDir() + "/Log";
  LogHandler = std::move(log);
  WriteLine(Label("ServiceCreate") + "]: Application.Installing=false");
}

platform::ServiceController TModuleService::GetServiceController() {
  WriteLine(Label("GetServiceController") + "]");
  return [this](uint32_t ACtrlCode) { FApplication.Controller(ACtrlCode); };
}

void TModuleService::ServiceStart() {
  WriteLine(Label("ServiceStart") + "]");
  FreeWorker();
  TWorkerHandle worker = FTraits.CreateWorker(FInstanceName, LogHandler.get());
  worker->Start();
  Worker = std::move(worker);
}

void TModuleService::ServiceStop() {
  WriteLine(Label("ServiceStop") + "]");
  FreeWorker();
}

void TModuleService::ServiceDestroy() {
  FreeWorker();
  if (LogHandler) {
    WriteLine(Label("ServiceDestroy") + "]");
    LogHandler.reset();
  }
}

void TModuleService::FreeWorker() {
  // The deleter terminates, waits and frees.
  Worker.reset();
}

int RunModuleService(const TModuleTraits& ATraits, int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask.
  platform::BlockStopSignals();
  TModuleService service(ATraits);
  return service.Run(platform::ArgsFromMain(argc, argv));
}
