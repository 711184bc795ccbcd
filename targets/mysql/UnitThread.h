// The MySQL target worker: in every pass it builds one SQL statement per task
// from a template whose "<name>" placeholders take the current values of
// store variables (processed by their advanced item settings and written as
// SQL literals) and executes it on one MySQL database.
// Threads: as every worker (common/WorkerThread.h); the connection, the
// task list and Config belong to the worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitProject.h"
#include "common/WorkerThread.h"
#include "inputs/mysql/MySqlConnection.h"
#include "platform/MySqlDb.h"

struct TTargetMySqlThreadConfig {
  bool Init = false;
  TMySqlConnectionConfig Connection;
  struct {
    uint32_t IntervalMS = 1000;
  } Tasks;
};

struct TTargetMySqlThreadTaskVariable {
  std::string Variable;  // store variable and placeholder name
  std::string Kind;      // "String", "Integer", "Float" or "Boolean"
  TAdvancedItemConfig Advanced;
};

struct TTargetMySqlThreadTask {
  std::vector<TTargetMySqlThreadTaskVariable> Variables;  // in index order
  std::string SQL;                                        // the template
};

// Builds a statement from ATemplate in one left-to-right scan: where
// "<" + Variable + ">" of a variable with a rendered value stands (the first
// such variable in index order), its value goes in; everything else, and
// every inserted value, is copied unchanged. ARendered holds one entry per
// variable; an empty entry is not replaced.
std::string BuildStatement(std::string_view ATemplate,
                           const std::vector<TTargetMySqlThreadTaskVariable>& AVariables,
                           const std::vector<std::optional<std::string>>& ARendered);

// Instance files: "Config.INI" (sections "Connection" and "Tasks") and
// "Tasks/<n>.INI" (section "Input" with "Count", sections "Input.<i>" with
// "Variable", "Kind" and the advanced settings, section "Output" with the
// template as Base64 of its UTF-8 bytes in "SQL").
class TTargetMySqlThread : public TWorkerThreadOf<TTargetMySqlThreadConfig> {
 public:
  TTargetMySqlThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TTargetMySqlThread() override;

  // The database connection; null when none is open. Worker thread only.
  std::unique_ptr<platform::MySqlDb> Connection;

  void Connect();
  void Disconnect();
  // The tasks of the configuration in force, in load order. Worker thread
  // only (or before the thread starts).
  const std::vector<TTargetMySqlThreadTask>& Tasks() const { return FTasks; }

 protected:
  bool LoadConfig(TTargetMySqlThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.Tasks.IntervalMS; }
  void DropConnection() override { Disconnect(); }
  void DoWork() override;
  bool ClientConnected() override { return MySqlConnected(Connection); }
  void FreeTasks() override { FTasks.clear(); }
  void FreeClient() override { Disconnect(); }

 private:
  void RunTask(const TTargetMySqlThreadTask& ATask);
  // The value of one variable as an SQL literal; empty for a kind that is
  // not rendered. Raises when the store read or a setting fails.
  std::optional<std::string> Render(const TTargetMySqlThreadTaskVariable& AVariable);
  // A text as a string literal that the session's sql_mode reads back as
  // exactly that text.
  std::string QuoteText(std::string_view AText) const;

  // In load order; replaced whole by a successful reload.
  std::vector<TTargetMySqlThreadTask> FTasks;
};

// The record of the programs ZOMA_TargetMySql and ZOMA_TargetMySqlConsole.
const TModuleTraits& TargetMySql();
