// The MySQL target worker: settings, statement tasks, value rendering and
// template substitution. Everything below runs on the worker thread.
#include "targets/mysql/UnitThread.h"

#include <cmath>
#include <exception>
#include <utility>

#include "common/ModuleKinds.h"
#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

std::string BuildStatement(std::string_view ATemplate,
                           const std::vector<TTargetMySqlThreadTaskVariable>& AVariables,
                           const std::vector<std::optional<std::string>>& ARendered) {
  std::string statement;
  statement.reserve(ATemplate.size());
  size_t pos = 0;
  while (pos < ATemplate.size()) {
    bool replaced = false;
    if (ATemplate[pos] == '<') {
      for (size_t i = 0; i < AVariables.size() && i < ARendered.size(); ++i) {
        if (!ARendered[i]) continue;
        const std::string& name = AVariables[i].Variable;
        const std::string_view rest = ATemplate.substr(pos + 1);
        if (rest.size() > name.size() && rest.compare(0, name.size(), name) == 0 &&
            rest[name.size()] == '>') {
          statement += *ARendered[i];
          pos += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) statement.push_back(ATemplate[pos++]);
  }
  return statement;
}

TTargetMySqlThread::TTargetMySqlThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::TargetMySql), std::move(AInstanceName), ALogHandler) {}

TTargetMySqlThread::~TTargetMySqlThread() {
  // The thread uses the members below; it must end before they go.
  try {
    Stop();
  } catch (...) {
  }
}

void TTargetMySqlThread::Connect() { MySqlConnect(*this, Connection, Config.Connection); }

void TTargetMySqlThread::Disconnect() { MySqlDisconnect(*this, Connection); }

bool TTargetMySqlThread::LoadConfig(TTargetMySqlThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  ReadMySqlConnectionConfig(ini, AConfigNew.Connection);
  AConfigNew.Tasks.IntervalMS = ReadIntervalMS(ini, "Tasks");

  std::vector<TTargetMySqlThreadTask> tasks;
  for (const auto& file : ListTaskFiles(InstanceDir())) {
    LogExecute("]: Task found: " + file.filename().string());
    const platform::IniFile taskIni = platform::ReadSettingsIni(file);
    TTargetMySqlThreadTask task;
    const int32_t count = taskIni.ReadInteger("Input", "Count", 0);
    for (int32_t i = 1; i <= count; ++i) {
      const std::string section = AdvancedSectionName(i);
      TTargetMySqlThreadTaskVariable variable;
      variable.Variable = taskIni.ReadString(section, "Variable", "");
      variable.Kind = taskIni.ReadString(section, "Kind", "");
      ReadAdvanced(taskIni, variable.Advanced, i);
      LogExecute("]:   * Variable: " + variable.Variable + " <" + variable.Kind + ">");
      task.Variables.push_back(std::move(variable));
    }
    task.SQL = Decode64(taskIni.ReadString("Output", "SQL", ""));
    LogExecute("]: * SQL: " + task.SQL);
    tasks.push_back(std::move(task));
  }
  // Tasks and settings are taken over together, so a failed reload leaves
  // the previous ones at work side by side.
  FTasks = std::move(tasks);
  return true;
}

void TTargetMySqlThread::DoWork() {
  if (!MySqlConnected(Connection)) {
    LogExecute("]: Not connected");
    Connect();
    return;
  }
  for (const auto& task : FTasks) RunTask(task);
}

void TTargetMySqlThread::RunTask(const TTargetMySqlThreadTask& ATask) {
  try {
    if (!Connection) throw platform::Exception("Not connected to the MySQL server");
    std::vector<std::optional<std::string>> rendered;
    rendered.reserve(ATask.Variables.size());
    for (const auto& variable : ATask.Variables) rendered.push_back(Render(variable));
    const std::string statement = BuildStatement(ATask.SQL, ATask.Variables, rendered);
    LogExecute("]: SQL: " + statement);
    Connection->Execute(statement);
  } catch (const std::exception& e) {
    LogExecute(std::string("]: Read exception=") + e.what());
  }
}

std::optional<std::string> TTargetMySqlThread::Render(const TTargetMySqlThreadTaskVariable& AVariable) {
  const TAdvancedItemConfig& advanced = AVariable.Advanced;
  if (AVariable.Kind == "String") {
    return QuoteText(ApplyAdvancedString(advanced, StoreClient->ReadStr(AVariable.Variable)));
  }
  if (AVariable.Kind == "Integer") {
    return std::to_string(ApplyAdvancedInteger(advanced, StoreClient->ReadInt(AVariable.Variable)));
  }
  if (AVariable.Kind == "Float") {
    const double value = ApplyAdvancedFloat(advanced, StoreClient->ReadFloat(AVariable.Variable));
    // Written as text, NaN and infinity would become identifiers in the
    // statement: such a value fails its task instead.
    if (!std::isfinite(value)) {
      throw platform::EConvertError("Float value " + FloatToStrDot(value) + " of " + AVariable.Variable +
                                    " cannot be written into SQL");
    }
    return FloatToStrDot(value);
  }
  if (AVariable.Kind == "Boolean") {
    return QuoteText(ApplyAdvancedBoolean(advanced, StoreClient->ReadBit(AVariable.Variable)));
  }
  return std::nullopt;
}

std::string TTargetMySqlThread::QuoteText(std::string_view AText) const {
  // Under the default sql_mode the literal is exactly the classic double-quoted
  // form. Where backslashes are plain characters or double quotes enclose
  // identifiers, that form would end early: the client library's escaping
  // inside single quotes reads back right in every mode.
  if (!Connection->NoBackslashEscapes() && !Connection->AnsiQuotes()) return EscapeAndQuote(AText);
  return "'" + Connection->EscapeString(AText) + "'";
}

const TModuleTraits& TargetMySql() {
  static const TModuleTraits traits = {
      "TZOMA_TargetMySqlSvc", "ZOMA_TargetMySqlSvc_",
      std::string(InstanceKind("Target MySQL").Description),
      "ZOMA Target MySQL", CreateWorkerOf<TTargetMySqlThread>};
  return traits;
}
