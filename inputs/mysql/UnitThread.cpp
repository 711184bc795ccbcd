// The MySQL input worker: settings, query tasks and the mapping of result
// fields to store kinds. Everything below runs on the worker thread.
#include "inputs/mysql/UnitThread.h"

#include <exception>
#include <utility>

#include "common/ModuleKinds.h"
#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/IniFile.h"

namespace {

using platform::TFieldType;

// The store kind a field type is written as; the framework's four
// categories, everything else is only logged.
enum class TValueKind { String, Integer, Float, Boolean, Unknown };

// Sorts by type alone, never by value. A type not listed ends in Unknown, for which WriteValue
// logs the field and stores nothing.
TValueKind KindOf(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
    case TFieldType::ftWideMemo:
      return TValueKind::String;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftLongWord:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
      return TValueKind::Integer;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle:
      return TValueKind::Float;
    case TFieldType::ftBoolean:
      return TValueKind::Boolean;
    default:
      return TValueKind::Unknown;
  }
}

}  // namespace

TInputMySqlThread::TInputMySqlThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::InputMySql), std::move(AInstanceName), ALogHandler) {}

TInputMySqlThread::~TInputMySqlThread() {
  // The thread uses the members below; it must end before they go.
  try {
    // An exception leaving a destructor would end the program, so whatever Stop raises is
    // swallowed.
    Stop();
  } catch (...) {
  }
}

// MySqlConnect raises nothing: after a failure it has logged the reason and left Connection empty,
// so success shows only in the state of Connection.
void TInputMySqlThread::Connect() { MySqlConnect(*this, Connection, Config.Connection); }

void TInputMySqlThread::Disconnect() { MySqlDisconnect(*this, Connection); }

// Builds the task list in a local vector and swaps it in as the last step. A port or password that
// ReadMySqlConnectionConfig refuses raises before FTasks is touched.
bool TInputMySqlThread::LoadConfig(TInputMySqlThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  ReadMySqlConnectionConfig(ini, AConfigNew.Connection);
  AConfigNew.Query.IntervalMS = ReadIntervalMS(ini, "Query");

  std::vector<TInputMySqlThreadTask> tasks;
  for (const auto& file : ListTaskFiles(InstanceDir())) {
    const platform::IniFile taskIni = platform::ReadSettingsIni(file);
    TInputMySqlThreadTask task;
    task.MultipleRows.Enabled = taskIni.ReadBool("MultipleRows", "Enabled", false);
    task.MultipleRows.VariableName = taskIni.ReadString("MultipleRows", "VariableName", "");
    task.MultipleRows.VariableValue = taskIni.ReadString("MultipleRows", "VariableValue", "");
    task.SQL = Decode64(taskIni.ReadString("Query", "SQL_Base64", ""));
    tasks.push_back(std::move(task));
  }
  // Tasks and settings are taken over together, so a failed reload leaves
  // the previous ones at work side by side.
  FTasks = std::move(tasks);
  return true;
}

// A pass that finds no connection only tries to open one. The tasks run from the next pass on,
// even when the connect succeeds at once.
void TInputMySqlThread::DoWork() {
  if (!MySqlConnected(Connection)) {
    LogExecute("]: Not connected");
    Connect();
    return;
  }
  // RunTask catches standard exceptions itself, so a failing query does not keep the tasks after
  // it from running.
  for (const auto& task : FTasks) RunTask(task);
}

// With MultipleRows each row supplies one variable: rows (temp, 21) and (hum, 40) write 21 to
// "temp" and 40 to "hum". Without it the columns of the first row are the variables, named after
// the columns.
void TInputMySqlThread::RunTask(const TInputMySqlThreadTask& ATask) {
  try {
    if (!Connection) throw platform::Exception("Not connected to the MySQL server");
    platform::MySqlResult result = Connection->Query(ATask.SQL);
    if (ATask.MultipleRows.Enabled) {
      // An empty result skips the loop and writes nothing. Name and value must both be taken
      // before Next moves to the following row.
      while (!result.Eof()) {
        const platform::MySqlField& name = result.FieldByName(ATask.MultipleRows.VariableName);
        // A null name becomes an empty one, so all such rows go to the same variable, whose name
        // ends in a dot.
        WriteValue(name.IsNull ? std::string() : name.Value,
                   result.FieldByName(ATask.MultipleRows.VariableValue));
        result.Next();
      }
    } else {
      // The current row only, which right after the query is the first.
      for (const auto& field : result.Fields()) WriteValue(field.Name, field);
    }
  } catch (const std::exception& e) {
    // Ends this task only; rows handled before the exception stay written.
    LogExecute(std::string("]: Read exception=") + e.what());
  }
}

// Catches standard exceptions per field, so one that cannot be converted or stored does not stop
// the remaining fields or rows.
void TInputMySqlThread::WriteValue(const std::string& AFieldName, const platform::MySqlField& AField) {
  const std::string label = Label("WriteValue");
  try {
    std::string name = AFieldName;
    for (char& c : name) {
      // The dot separates the parts of a variable name, so "room.temp" of instance "db1" becomes
      // "Input.MySQL.db1.room_temp". Names differing only in "." and "_" share one variable.
      if (c == '.') c = '_';
    }
    const std::string variable = "Input.MySQL." + InstanceName + "." + name;
    // The log keeps the field name as it was before the replacement.
    const std::string head =
        label + "]: Field=" + AFieldName + " Type=" + std::to_string(static_cast<int32_t>(AField.Type));
    switch (KindOf(AField.Type)) {
      case TValueKind::String: {
        const std::string value = AField.AsString();
        // Logged before the write, so the line shows the value read, not that the store took it.
        Log(head + " String.Value=" + value);
        WriteStoreStr("WriteValue", variable, value);
        break;
      }
      case TValueKind::Integer: {
        const int64_t value = AField.AsInt64();
        Log(head + " Integer.Value=" + std::to_string(value));
        StoreClient->WriteInt(variable, value);
        break;
      }
      case TValueKind::Float: {
        const double value = AField.AsFloat();
        Log(head + " Float.Value=" + FloatToStrDot(value));
        StoreClient->WriteFloat(variable, value);
        break;
      }
      case TValueKind::Boolean: {
        const bool value = AField.AsBoolean();
        // The "-1" for true is log text only; the store receives the bool.
        Log(head + " Boolean.Value=" + (value ? "-1" : "0"));
        StoreClient->WriteBit(variable, value);
        break;
      }
      case TValueKind::Unknown:
        Log(head + " (Unknown type!)");
        break;
    }
  } catch (const std::exception& e) {
    Log(label + "]: Exception=" + e.what());
  }
}

const TModuleTraits& InputMySql() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const TModuleTraits traits = {
      "TZOMA_InputMySqlSvc", "ZOMA_InputMySqlSvc_",
      std::string(InstanceKind("Input MySQL").Description),
      "ZOMA Input MySQL", CreateWorkerOf<TInputMySqlThread>};
  return traits;
}
