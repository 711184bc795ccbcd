// A module that exists only for the tests: a worker on the common skeleton
// whose settings, work and connection are trivial and visible (log lines and
// one store variable), and the module record its two test programs are built
// from. Threads as for every worker: hooks run on the worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/WorkerThread.h"

struct TTestModuleThreadConfig {
  bool Init = false;
  uint32_t IntervalMS = 1000;
  std::string Value;
};

// Config.INI, section "Test": "IntervalMS" (default 1000), "Value" (default
// "default"), "Fail" (1: the load raises after reading), "Decline" (1: the
// load declines). Each pass writes "Test.Module.<instance>.Value" and logs
// "]: Work Value=<value>". The "connection" drops on reload and comes up in
// the next work step.
class TTestModuleThread : public TWorkerThreadOf<TTestModuleThreadConfig> {
 public:
  static const TWorkerTraits ThreadTraits;

  // ATraits: the test module's own row, or any row of the worker table.
  TTestModuleThread(std::string AInstanceName, TLogHandler* ALogHandler,
                    const TWorkerTraits& ATraits = ThreadTraits);

 protected:
  bool LoadConfig(TTestModuleThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.IntervalMS; }
  void DropConnection() override;
  void DoWork() override;
  bool ClientConnected() override { return FConnected; }

 private:
  bool FConnected = false;
};

// The record of the programs ZOMA_TestModule and ZOMA_TestModuleConsole.
const TModuleTraits& TestModule();
