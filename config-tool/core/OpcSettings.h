// What the frames of the four OPC kinds edit, read from and written to the
// instance files their modules read: "Config.INI" (server or endpoint,
// login, interval, quality flag), the inputs' "Filter.TXT" (one item mask
// per line, kept as the memo's text) and the targets' "Tasks/<n>.INI".
// Readers take every key's default when it is missing; writers write the
// keys in the order the files have always had. The key "ClassID", which the
// OPC DA modules read, is neither read nor written here, so a value put there
// by other means stays. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitProject.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/core/MySqlSettings.h"
#include "config-tool/core/StoredPassword.h"
#include "platform/IniFile.h"

namespace configtool {

inline constexpr const char* OpcFilterFile = "Filter.TXT";

// --- Input OPC: [Connection] "Name", "Host"; [Read] "IntervalMS", "QualityGOOD"

struct TInputOpcSettings {
  std::string Name;
  std::string Host = "localhost";  // the tool's own default; the module's is empty
  int32_t IntervalMS = DefaultIntervalMS;
  bool QualityGOOD = true;
};

TInputOpcSettings ReadInputOpcConfig(const platform::IniFile& AIni);
void WriteInputOpcConfig(platform::IniFile& AIni, const TInputOpcSettings& ASettings);

// --- Input OPC UA: [Connection] "URL", "User", "Password" (cipher text);
// [Read] "IntervalMS", "QualityGOOD"

struct TInputOpcUaSettings {
  std::string URL;
  std::string User;
  TStoredPassword Password;
  int32_t IntervalMS = DefaultIntervalMS;
  bool QualityGOOD = true;
};

TInputOpcUaSettings ReadInputOpcUaConfig(const platform::IniFile& AIni);
void WriteInputOpcUaConfig(platform::IniFile& AIni, const TInputOpcUaSettings& ASettings);

// --- Target OPC: [Connection] "Name", "Host"; [Tasks] "IntervalMS"

struct TTargetOpcSettings {
  std::string Name;
  std::string Host;
  int32_t IntervalMS = DefaultIntervalMS;
};

TTargetOpcSettings ReadTargetOpcConfig(const platform::IniFile& AIni);
void WriteTargetOpcConfig(platform::IniFile& AIni, const TTargetOpcSettings& ASettings);

// --- Target OPC UA (no module program in this system): [Connection] "URL",
// "User", "Password" (cipher text); [Tasks] "IntervalMS"

struct TTargetOpcUaSettings {
  std::string URL;
  std::string User;
  TStoredPassword Password;
  int32_t IntervalMS = DefaultIntervalMS;
};

TTargetOpcUaSettings ReadTargetOpcUaConfig(const platform::IniFile& AIni);
void WriteTargetOpcUaConfig(platform::IniFile& AIni, const TTargetOpcUaSettings& ASettings);

// --- The task of both OPC targets: one store variable of a kind, its
// advanced settings and the OPC item (or OPC UA variable) it is written to.

struct TOpcTargetTask {
  std::string VariableIn;
  std::string Kind;  // one of TargetMySqlKinds
  TAdvancedItemConfig Advanced;
  std::string VariableOut;
};
using TFrameTargetOpc_Task = TOpcTargetTask;
using TFrameTargetOpcUa_Task = TOpcTargetTask;

// [Input] "Variable", "Kind"; [Output] "Variable"; the advanced keys in
// [Input] itself.
TOpcTargetTask ReadOpcTargetTask(const platform::IniFile& AIni);
// Writes in that order, the advanced keys last.
void WriteOpcTargetTask(platform::IniFile& AIni, const TOpcTargetTask& ATask);
// The task list shows the input variable.
inline std::string OpcTargetTaskSummary(const TOpcTargetTask& ATask) { return ATask.VariableIn; }

// An OPC target task in a frame's task list.
using TOpcTargetTaskRecord = TKindTaskRecord<TOpcTargetTask, OpcTargetTaskSummary, WriteOpcTargetTask>;

}  // namespace configtool
