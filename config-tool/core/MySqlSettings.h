// What the frames of the kinds "Input MySQL" and "Target MySQL" edit, and
// how it is read from and written to the instance files the modules read:
// "Config.INI" (section "Connection", shared by both kinds, and the interval
// in "Query" or "Tasks") and one "Tasks/<n>.INI" per task. The readers take
// every key's default when it is missing; the writers write the keys in the
// order the modules' files have always had. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitProject.h"
#include "config-tool/core/StoredPassword.h"
#include "platform/IniFile.h"

namespace configtool {

inline constexpr int32_t DefaultMySqlPort = 3306;
inline constexpr int32_t DefaultIntervalMS = 1000;

struct TMySqlConnectionSettings {
  std::string Host;
  int32_t Port = DefaultMySqlPort;
  std::string User;
  TStoredPassword Password;
  std::string Database;
};

// Section "Connection": "Host", "Port", "User", "Password" (cipher text),
// "Database".
TMySqlConnectionSettings ReadMySqlConnection(const platform::IniFile& AIni);
// Writes "Port", "Host", "User", "Password", "Database" in this order.
void WriteMySqlConnection(platform::IniFile& AIni, const TMySqlConnectionSettings& AConnection);

// A query or template on one line for the task list: line feeds (and
// carriage returns when ACarriageReturnAsBlank, else they are dropped)
// become blanks, each pair of blanks becomes one (one pass, so longer runs
// are only halved), blanks at both ends are trimmed.
std::string OneLineSummary(std::string_view AText, bool ACarriageReturnAsBlank);

// --- Input MySQL ---

struct TFrameInputMySql_Task {
  struct {
    bool Enabled = false;
    std::string VariableName;
    std::string VariableValue;
  } MultipleRows;
  std::string SQL;
};

// The settings of "Config.INI" of both MySQL kinds: the connection and the
// pass interval, which the input keeps in section "Query" and the target in
// section "Tasks".
struct TMySqlKindSettings {
  TMySqlConnectionSettings Connection;
  int32_t IntervalMS = DefaultIntervalMS;
};
using TInputMySqlSettings = TMySqlKindSettings;

TInputMySqlSettings ReadInputMySqlConfig(const platform::IniFile& AIni);
void WriteInputMySqlConfig(platform::IniFile& AIni, const TInputMySqlSettings& ASettings);
// "MultipleRows" "Enabled", "VariableName", "VariableValue"; "Query"
// "SQL_Base64" (the query as Base64 of its UTF-8 bytes, one line, whole).
TFrameInputMySql_Task ReadInputMySqlTask(const platform::IniFile& AIni);
void WriteInputMySqlTask(platform::IniFile& AIni, const TFrameInputMySql_Task& ATask);
std::string InputMySqlTaskSummary(const TFrameInputMySql_Task& ATask);

// --- Target MySQL ---

// The kinds a variable can have, in the order the task dialog lists them.
inline constexpr std::string_view TargetMySqlKinds[] = {"String", "Integer", "Float", "Boolean"};

struct TFrameTargetMySql_TaskVariable {
  std::string Variable;
  std::string Kind;
  TAdvancedItemConfig Advanced;  // all empty for a new variable
};

struct TFrameTargetMySql_Task {
  std::vector<TFrameTargetMySql_TaskVariable> Variables;
  std::string SQL;  // the template
};

using TTargetMySqlSettings = TMySqlKindSettings;

TTargetMySqlSettings ReadTargetMySqlConfig(const platform::IniFile& AIni);
void WriteTargetMySqlConfig(platform::IniFile& AIni, const TTargetMySqlSettings& ASettings);
// "Input" "Count"; "Input.<i>" "Variable", "Kind" and the advanced keys for
// i = 1 .. Count; "Output" "SQL" (Base64 of the template's UTF-8 bytes).
TFrameTargetMySql_Task ReadTargetMySqlTask(const platform::IniFile& AIni);
// Writes the variables' sections first, then "Input" "Count", then "Output"
// "SQL".
void WriteTargetMySqlTask(platform::IniFile& AIni, const TFrameTargetMySql_Task& ATask);
std::string TargetMySqlTaskSummary(const TFrameTargetMySql_Task& ATask);

}  // namespace configtool
