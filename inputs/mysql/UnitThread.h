// The MySQL input worker: in every pass it runs the instance's queries
// against one MySQL database and writes the results into the store, either
// the columns of the first row under their own names or, in multiple-rows
// mode, one variable per row named by one column and valued by another.
// Threads: as every worker (common/WorkerThread.h); the connection, the
// task list and Config belong to the worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/WorkerThread.h"
#include "inputs/mysql/MySqlConnection.h"
#include "platform/MySqlDb.h"

struct TInputMySqlThreadConfig {
  bool Init = false;
  TMySqlConnectionConfig Connection;
  struct {
    uint32_t IntervalMS = 1000;
  } Query;
};

struct TInputMySqlThreadTask {
  struct {
    bool Enabled = false;
    std::string VariableName;   // column that names each row's variable
    std::string VariableValue;  // column that gives each row's value
  } MultipleRows;
  std::string SQL;
};

// Instance files: "Config.INI" (sections "Connection" and "Query") and
// "Tasks/<n>.INI" (sections "MultipleRows" and "Query", the query as Base64
// of its UTF-8 bytes in "SQL_Base64").
class TInputMySqlThread : public TWorkerThreadOf<TInputMySqlThreadConfig> {
 public:
  TInputMySqlThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TInputMySqlThread() override;

  // The database connection; null when none is open. Worker thread only.
  std::unique_ptr<platform::MySqlDb> Connection;

  // Writes one result field as "Input.MySQL.<instance>.<AFieldName with "."
  // as "_">, the store kind chosen by the field's type. Logs and swallows
  // its own failures (a NULL of a handled type is one).
  void WriteValue(const std::string& AFieldName, const platform::MySqlField& AField);
  void Connect();
  void Disconnect();
  // The tasks of the configuration in force, in load order. Worker thread
  // only (or before the thread starts).
  const std::vector<TInputMySqlThreadTask>& Tasks() const { return FTasks; }

 protected:
  bool LoadConfig(TInputMySqlThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.Query.IntervalMS; }
  void DropConnection() override { Disconnect(); }
  void DoWork() override;
  bool ClientConnected() override { return MySqlConnected(Connection); }
  void FreeTasks() override { FTasks.clear(); }
  void FreeClient() override { Disconnect(); }

 private:
  void RunTask(const TInputMySqlThreadTask& ATask);

  // In load order; replaced whole by a successful reload.
  std::vector<TInputMySqlThreadTask> FTasks;
};

// The record of the programs ZOMA_InputMySql and ZOMA_InputMySqlConsole.
const TModuleTraits& InputMySql();
