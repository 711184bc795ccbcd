// The generic module console host. The worker runs until a stop signal;
// then it is terminated, its last lines are served until it is done, and it
// is freed before the log writer.
#include "common/ModuleConsole.h"

#include <chrono>
#include <iostream>

#include "common/ModuleKinds.h"
#include "common/ModuleService.h"
#include "common/UnitLogHandler.h"
#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/Signals.h"
#include "platform/Thread.h"

namespace {

// How long one serving of the main-thread queue waits for a call; the worker
// also wakes it when it is done.
constexpr std::chrono::milliseconds ServeSliceMS{10};

void ReportException(std::ostream& AOut, const std::exception& AError) {
  const auto* error = dynamic_cast<const platform::Exception*>(&AError);
  AOut << (error != nullptr ? error->ClassName() : "Exception") << ": " << AError.what() << std::endl;
}

}  // namespace

int RunModuleConsole(const TModuleTraits& ATraits, const std::vector<std::string>& AArgs, std::ostream& AErr) {
  std::string Name;
  try {
    const auto name = platform::SwitchValue(AArgs, "name");
    if (!name) throw platform::Exception("Please specify the instance name with /name switch");
    // The name becomes a folder name and part of variable names.
    if (!IsValidInstanceName(*name)) {
      throw platform::Exception("Please specify the instance name as letters and digits with /name switch");
    }
    Name = *name;
  } catch (const std::exception& e) {
    ReportException(AErr, e);
    return 1;
  }

  TLogHandler LogHandler;
  LogHandler.FilesCount = 10;
  LogHandler.MaxSizePerFileMB = 10;
  LogHandler.StdOut = true;
  LogHandler.WriteLine("Instance \"" + Name + "\" started.");

  int exitCode = 0;
  try {
    TWorkerHandle worker = ATraits.CreateWorker(Name, &LogHandler);
    TWorkerThread* const target = worker.get();
    // Terminate is safe from any thread; the worker ends its pass, cleans up
    // and sets Done, which the loop below waits for.
    platform::SignalThread signals([target](int) {
      target->Terminate();
      platform::WakeMainThread();
    });
    worker->Start();
    try {
      while (!worker->Done.load()) platform::CheckSynchronize(ServeSliceMS);
    } catch (const std::exception& e) {
      ReportException(std::cout, e);
      exitCode = 1;
    }
    signals.Stop();
    worker.reset();  // "Destroy[" line, stop (serving its last lines), free
  } catch (const std::exception& e) {
    ReportException(std::cout, e);
    exitCode = 1;
  }
  return exitCode;
}

int RunModuleConsole(const TModuleTraits& ATraits, int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask.
  platform::BlockStopSignals();
  return RunModuleConsole(ATraits, platform::ArgsFromMain(argc, argv), std::cerr);
}
