// The OPC target worker: settings and tasks, the re-initialisation that
// builds the group and its items, and the per-task write. Everything but
// OnDataChange runs on the worker thread.
#include "targets/opc/UnitThread.h"

#include <exception>
#include <utility>

#include "common/ModuleKinds.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

using platform::opc::TdOPCDAClient;
using platform::opc::TdOPCItem;
using platform::opc::TdOPCItemList;
using platform::opc::TOpcValue;

TTargetOpcThread::TTargetOpcThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::TargetOpc), std::move(AInstanceName), ALogHandler, "TargetOpc") {}

TTargetOpcThread::~TTargetOpcThread() {
  // The thread uses Config and the tasks; it must end before they go.
  try {
    Stop();
  } catch (...) {
  }
}

bool TTargetOpcThread::LoadConfig(TTargetOpcThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  ReadOpcServerConfig(ini, AConfigNew.Connection);
  AConfigNew.Tasks.IntervalMS = ReadIntervalMS(ini, "Tasks");

  std::vector<TTargetOpcThreadTask> tasks;
  for (const auto& file : ListTaskFiles(InstanceDir())) {
    const platform::IniFile taskIni = platform::ReadSettingsIni(file);
    TTargetOpcThreadTask task;
    task.Variable = taskIni.ReadString("Input", "Variable", "");
    task.Kind = taskIni.ReadString("Input", "Kind", "");
    task.VariableOut = taskIni.ReadString("Output", "Variable", "");
    ReadAdvanced(taskIni, task.Advanced, -1);
    tasks.push_back(std::move(task));
  }
  // Tasks and settings are taken over together, so a failed reload leaves
  // the previous ones at work side by side.
  FTasks = std::move(tasks);
  return true;
}

bool TTargetOpcThread::ReloadConfig() {
  if (!TWorkerThreadOf::ReloadConfig()) return false;
  UseServer(Config.Connection);
  return true;
}

void TTargetOpcThread::DoWork() {
  if (ReInit) {
    Reinitialise();
    return;
  }
  if (!ReadyForWork(true)) return;
  for (const auto& task : FTasks) {
    try {
      RunTask(task);
    } catch (const std::exception& e) {
      LogExecute(std::string("]: Exception.5=") + e.what());
    }
  }
}

void TTargetOpcThread::Reinitialise() {
  try {
    LogExecute("]: Re init");
    FreeGroup();
    // Cleared before the activation: a failed one is noticed by the next
    // pass as an inactive connection, which asks for this again.
    ReInit = false;
  } catch (const std::exception& e) {
    LogExecute(std::string("]: Exception.3=") + e.what());
  }
  try {
    LogExecute("]: Activeate OPC connection");
    OpcConnection->SetActive(true);
    if (OpcGroup == nullptr) CreateGroup();
    for (const auto& task : FTasks) {
      LogExecute("]: Item=" + task.VariableOut);
      // One refused item must not cost the later tasks theirs.
      try {
        OpcGroup->AddItem(task.VariableOut);
      } catch (const std::exception& e) {
        LogExecute(std::string("]: Exception=") + e.what());
      }
    }
    LogExecute(OpcGroup->IsActive() ? "]: Group is active" : "]: Group is not active");
  } catch (const std::exception& e) {
    LogExecute(std::string("]: Exception.4=") + e.what());
  }
}

void TTargetOpcThread::RunTask(const TTargetOpcThreadTask& ATask) {
  const TAdvancedItemConfig& advanced = ATask.Advanced;
  TOpcValue value;
  if (ATask.Kind == "String") {
    value = TOpcValue::Text(ApplyAdvancedString(advanced, StoreClient->ReadStr(ATask.Variable)));
  } else if (ATask.Kind == "Integer") {
    value = TOpcValue::Int(ApplyAdvancedInteger(advanced, StoreClient->ReadInt(ATask.Variable)));
  } else if (ATask.Kind == "Float") {
    value = TOpcValue::Real(ApplyAdvancedFloat(advanced, StoreClient->ReadFloat(ATask.Variable)));
  } else if (ATask.Kind == "Boolean") {
    // The advanced settings' Boolean texts are not used here: the bit goes
    // to the item as it is.
    value = TOpcValue::Bool(StoreClient->ReadBit(ATask.Variable));
  } else {
    return;
  }

  const auto items = OpcGroup->ItemList();
  TdOPCItem* item = items->Find(ATask.VariableOut);
  // The lookup's stand-in for a missing item belongs to no group: a value
  // set on it would go nowhere unnoticed.
  if (item->Group() == nullptr) throw platform::Exception("Item not in group: " + ATask.VariableOut);
  item->SetWantedValue(value);
  // Only this task's item: the others have no value of this pass, and an
  // empty one would reset them on servers that take it as 0.
  TdOPCItemList write;
  write.Add(item);
  OpcGroup->SyncWrite(write);
  write.CheckForErrors("Error");
}

void TTargetOpcThread::OnDataChange(TdOPCDAClient*, TdOPCItemList& AItemList) {
  const std::string label = Label("OnDataChange");
  for (const TdOPCItem* item : AItemList) {
    Log(label + "] Item=" + item->Name() + "; Access path=" + item->AccessPath() + "; Value=" + item->ValueStr());
  }
}

const TModuleTraits& TargetOpc() {
  static const TModuleTraits traits = {
      "TZOMA_TargetOpcSvc", "ZOMA_TargetOpcSvc_",
      std::string(InstanceKind("Target OPC").Description),
      "ZOMA Target OPC", CreateWorkerOf<TTargetOpcThread>};
  return traits;
}
