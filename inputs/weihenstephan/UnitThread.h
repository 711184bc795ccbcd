// The Weihenstephan input module: its worker reads one tag per task from one
// device each pass and writes the converted value into the store under
// "Input.Weihenstephan.<instance>.<name>"; the module record builds its two
// programs. Threads as for every worker: the hooks, the device client and its
// log callback run on the worker thread; only StopRequested runs on the
// stopping thread, and it only signals the client's stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/WorkerThread.h"
#include "inputs/weihenstephan/UnitWeihenstephanClient.h"
#include "platform/TcpClient.h"

// One task file of the folder "Tasks".
struct TTargetWeihenstephanThreadTask {
  std::string Variable;  // the tag number as text; converted at every read
  std::string Kind;      // "UNSIGNED32", "SIGNED32", "REAL", "STRING16" or "HEX32"
  std::string Name;      // last part of the store variable name
};

struct TInputWeihenstephanThreadConfig {
  bool Init = false;
  struct {
    std::string Host;
    uint16_t Port = 50000;  // 1 to 65535: another number is refused when read
  } Connection;
  struct {
    uint32_t IntervalMS = 1000;
  } Query;
  // In numeric order of the task file names. Part of the record, so that a
  // failed reload keeps the tasks that belong to the configuration in force.
  std::vector<TTargetWeihenstephanThreadTask> Tasks;
};

class TInputWeihenstephanThread : public TWorkerThreadOf<TInputWeihenstephanThreadConfig> {
 public:
  TInputWeihenstephanThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TInputWeihenstephanThread() override;

 protected:
  bool LoadConfig(TInputWeihenstephanThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.Query.IntervalMS; }
  void DropConnection() override;
  void DoWork() override;
  void FreeTasks() override;
  void FreeClient() override;
  void StopRequested() noexcept override;

 private:
  void ReadTask(const TTargetWeihenstephanThreadTask& ATask);

  // Owned; none until the first successful reload, replaced by every reload.
  std::unique_ptr<TWeihenstephanClient> WeihenstephanClient;
  // Ends the client's connect and reply waits when the worker is stopped.
  const std::shared_ptr<platform::StopSignal> FClientStop;
};

// The record of the programs ZOMA_InputWeihenstephan and
// ZOMA_InputWeihenstephanConsole.
const TModuleTraits& InputWeihenstephan();
