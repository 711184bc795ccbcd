// The OPC target worker: in every pass it reads each task's store variable,
// applies the task's advanced item settings and writes the value to the
// task's OPC item with a synchronous write of that item alone. The
// connection, the group "group0" and the connection handlers are those of
// every OPC worker (inputs/opc/OpcWorker.h).
// Threads: as TOpcWorkerThread; the data-change handler only logs. The
// task list and Config belong to the worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UnitProject.h"
#include "inputs/opc/OpcWorker.h"

struct TTargetOpcThreadConfig {
  bool Init = false;
  TOpcServerConfig Connection;
  struct {
    uint32_t IntervalMS = 1000;
  } Tasks;
};

struct TTargetOpcThreadTask {
  std::string Variable;  // the store variable to read
  std::string Kind;      // "String", "Integer", "Float" or "Boolean"
  TAdvancedItemConfig Advanced;
  std::string VariableOut;  // the OPC item identifier to write
};

// Instance files: "Config.INI" (sections "Connection" and "Tasks") and
// "Tasks/<n>.INI" (section "Input" with "Variable", "Kind" and the advanced
// settings, section "Output" with "Variable"), taken in numeric order.
class TTargetOpcThread : public TWorkerThreadOf<TTargetOpcThreadConfig, TOpcWorkerThread> {
 public:
  TTargetOpcThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TTargetOpcThread() override;

  // Logs each reported item; writes nothing (main thread).
  void OnDataChange(platform::opc::TdOPCDAClient* ASender, platform::opc::TdOPCItemList& AItemList) override;

 protected:
  bool LoadConfig(TTargetOpcThreadConfig& AConfigNew) override;
  bool ReloadConfig() override;
  uint32_t IntervalMS() const override { return Config.Tasks.IntervalMS; }
  void DoWork() override;
  void FreeTasks() override { FTasks.clear(); }

 private:
  void Reinitialise();
  // Reads, transforms and writes one task's value; raises on any failure.
  void RunTask(const TTargetOpcThreadTask& ATask);

  // In numeric file order; replaced whole by a successful reload.
  std::vector<TTargetOpcThreadTask> FTasks;
};

// The record of the programs ZOMA_TargetOpc and ZOMA_TargetOpcConsole.
const TModuleTraits& TargetOpc();
