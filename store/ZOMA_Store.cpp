// The store's service program: installs, removes or runs the service
// "ZOMA_StoreSvc". The stop signals are blocked before any thread starts, so
// only the host's signal thread receives them.
#include "platform/CommandLine.h"
#include "platform/Signals.h"
#include "store/UnitService.h"

int main(int argc, char** argv) {
  platform::BlockStopSignals();
  TZOMA_StoreSvc service;
  return service.Run(platform::ArgsFromMain(argc, argv));
}
