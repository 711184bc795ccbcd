// The service program of a module kind: one generic service class that the
// module's record (TModuleTraits) turns into, for example, the Modbus TCP
// input's service. It installs and removes the instance's unit and runs one
// worker. Threads as in platform::ServiceApplication: create and destroy on
// the main thread, which also serves the worker's log lines; start, stop and
// the control-routine query on the service thread; the log writer serialises
// the direct writes of both.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitLogHandler.h"
#include "common/WorkerThread.h"
#include "platform/Service.h"

// Checks the value of "/name" of a service program: the module's prefix
// followed by letters and digits only. Returns the instance name (the part
// after the prefix); raises platform::Exception otherwise.
std::string ModuleInstanceFromServiceName(const TModuleTraits& ATraits, std::string_view AServiceName);


class TModuleService {
 public:
  explicit TModuleService(const TModuleTraits& ATraits);
  ~TModuleService();
  TModuleService(const TModuleService&) = delete;
  TModuleService& operator=(const TModuleService&) = delete;

  // Runs the program (install, uninstall or the service) and returns its
  // exit code. AArgs without the program name.
  int Run(const std::vector<std::string>& AArgs);

 private:
  void GetServiceName();
  void GetServiceDisplayName();
  void ServiceCreate(platform::ServiceMode AMode);
  platform::ServiceController GetServiceController();
  void ServiceStart();
  void ServiceStop();
  void ServiceDestroy();
  void FreeWorker();
  // "<class>.<handler>[<instance>"
  std::string Label(std::string_view AHandler) const;
  // The instance's folder beside the program.
  std::string InstanceDir() const;
  void WriteLine(const std::string& ALine);

  const TModuleTraits& FTraits;
  platform::ServiceApplication FApplication;
  std::string FInstanceName;
  // Null during installation and removal. Created before the service thread
  // starts and freed after it has ended.
  std::unique_ptr<TLogHandler> LogHandler;
  // Used by the service thread while it runs, by the main thread after it.
  TWorkerHandle Worker;
};

// The whole main routine of a module's service program.
int RunModuleService(const TModuleTraits& ATraits, int argc, char** argv);
