/*
 * Moves the settings and tasks of the two MySQL kinds between plain structs and INI files, and
 * builds the one-line text that stands for a task. Both kinds share one pair of helpers for
 * connection and interval. Each reader has a writer that uses the same sections and keys, so a key
 * changed in one must change in the other. Nothing is kept between calls.
 */
#include "config-tool/core/MySqlSettings.h"

#include "common/UnitTools.h"

namespace configtool {

namespace {

// AIntervalSection applies to the interval alone. The reader and the writer of a kind must pass
// the same section, or a saved interval is not found again.
TMySqlKindSettings ReadKindConfig(const platform::IniFile& AIni, std::string_view AIntervalSection) {
  TMySqlKindSettings settings;
  settings.Connection = ReadMySqlConnection(AIni);
  settings.IntervalMS = AIni.ReadInteger(AIntervalSection, "IntervalMS", DefaultIntervalMS);
  return settings;
}

void WriteKindConfig(platform::IniFile& AIni, const TMySqlKindSettings& ASettings,
                     std::string_view AIntervalSection) {
  WriteMySqlConnection(AIni, ASettings.Connection);
  AIni.WriteInteger(AIntervalSection, "IntervalMS", ASettings.IntervalMS);
}

}  // namespace

TMySqlConnectionSettings ReadMySqlConnection(const platform::IniFile& AIni) {
  TMySqlConnectionSettings connection;
  connection.Host = AIni.ReadString("Connection", "Host", "");
  connection.Port = AIni.ReadInteger("Connection", "Port", DefaultMySqlPort);
  connection.User = AIni.ReadString("Connection", "User", "");
  connection.Password = TStoredPassword::FromStored(AIni.ReadString("Connection", "Password", ""));
  connection.Database = AIni.ReadString("Connection", "Database", "");
  return connection;
}

void WriteMySqlConnection(platform::IniFile& AIni, const TMySqlConnectionSettings& AConnection) {
  AIni.WriteInteger("Connection", "Port", AConnection.Port);
  AIni.WriteString("Connection", "Host", AConnection.Host);
  AIni.WriteString("Connection", "User", AConnection.User);
  AIni.WriteString("Connection", "Password", AConnection.Password.StoredText());
  AIni.WriteString("Connection", "Database", AConnection.Database);
}

// Works in three steps: replace, halve, trim. With ACarriageReturnAsBlank false, "a\r\n  b" first
// becomes "a", three blanks, "b", and then keeps two blanks; with true it has four blanks, which
// also end as two.
std::string OneLineSummary(std::string_view AText, bool ACarriageReturnAsBlank) {
  std::string line;
  line.reserve(AText.size());
  for (char c : AText) {
    if (c == '\n' || (c == '\r' && ACarriageReturnAsBlank)) {
      line.push_back(' ');
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  std::string halved;
  halved.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    halved.push_back(line[i]);
    // Skipping the second blank of a pair keeps it from starting another pair, so a run of five
    // blanks leaves three.
    if (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ') ++i;
  }
  const size_t first = halved.find_first_not_of(' ');
  // Text that is empty or all blanks ends here; substr would throw if npos were its start.
  if (first == std::string::npos) return std::string();
  return halved.substr(first, halved.find_last_not_of(' ') - first + 1);
}

TInputMySqlSettings ReadInputMySqlConfig(const platform::IniFile& AIni) { return ReadKindConfig(AIni, "Query"); }

void WriteInputMySqlConfig(platform::IniFile& AIni, const TInputMySqlSettings& ASettings) {
  WriteKindConfig(AIni, ASettings, "Query");
}

TFrameInputMySql_Task ReadInputMySqlTask(const platform::IniFile& AIni) {
  TFrameInputMySql_Task task;
  task.MultipleRows.Enabled = AIni.ReadBool("MultipleRows", "Enabled", false);
  task.MultipleRows.VariableName = AIni.ReadString("MultipleRows", "VariableName", "");
  task.MultipleRows.VariableValue = AIni.ReadString("MultipleRows", "VariableValue", "");
  // Base64 keeps the line breaks of a query out of the INI value, which has to fit on one line.
  task.SQL = Decode64(AIni.ReadString("Query", "SQL_Base64", ""));
  return task;
}

void WriteInputMySqlTask(platform::IniFile& AIni, const TFrameInputMySql_Task& ATask) {
  AIni.WriteBool("MultipleRows", "Enabled", ATask.MultipleRows.Enabled);
  AIni.WriteString("MultipleRows", "VariableName", ATask.MultipleRows.VariableName);
  AIni.WriteString("MultipleRows", "VariableValue", ATask.MultipleRows.VariableValue);
  AIni.WriteString("Query", "SQL_Base64", Encode64(ATask.SQL));
}

std::string InputMySqlTaskSummary(const TFrameInputMySql_Task& ATask) { return OneLineSummary(ATask.SQL, false); }

TTargetMySqlSettings ReadTargetMySqlConfig(const platform::IniFile& AIni) { return ReadKindConfig(AIni, "Tasks"); }

void WriteTargetMySqlConfig(platform::IniFile& AIni, const TTargetMySqlSettings& ASettings) {
  WriteKindConfig(AIni, ASettings, "Tasks");
}

TFrameTargetMySql_Task ReadTargetMySqlTask(const platform::IniFile& AIni) {
  TFrameTargetMySql_Task task;
  const int32_t count = AIni.ReadInteger("Input", "Count", 0);
  // Sections are numbered from 1, and a missing, zero or negative count gives a task without
  // variables.
  for (int32_t i = 1; i <= count; ++i) {
    TFrameTargetMySql_TaskVariable variable;
    variable.Variable = AIni.ReadString(AdvancedSectionName(i), "Variable", "");
    variable.Kind = AIni.ReadString(AdvancedSectionName(i), "Kind", "");
    ReadAdvanced(AIni, variable.Advanced, i);
    task.Variables.push_back(std::move(variable));
  }
  task.SQL = Decode64(AIni.ReadString("Output", "SQL", ""));
  return task;
}

void WriteTargetMySqlTask(platform::IniFile& AIni, const TFrameTargetMySql_Task& ATask) {
  int32_t index = 0;
  for (const TFrameTargetMySql_TaskVariable& variable : ATask.Variables) {
    ++index;
    AIni.WriteString(AdvancedSectionName(index), "Variable", variable.Variable);
    AIni.WriteString(AdvancedSectionName(index), "Kind", variable.Kind);
    WriteAdvanced(AIni, variable.Advanced, index);
  }
  // After the loop index equals the number of variables, 0 for none. Sections above that number
  // that AIni already holds are not removed here, but the reader stops at "Count" and ignores
  // them.
  AIni.WriteInteger("Input", "Count", index);
  AIni.WriteString("Output", "SQL", Encode64(ATask.SQL));
}

// Unlike in the input summary, a lone carriage return separates words here: "a\rb" gives "a b",
// not "ab".
std::string TargetMySqlTaskSummary(const TFrameTargetMySql_Task& ATask) { return OneLineSummary(ATask.SQL, true); }

}  // namespace configtool
