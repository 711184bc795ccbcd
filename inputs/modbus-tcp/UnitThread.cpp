// The Modbus TCP input worker and its module record. Everything but the
// constructor, the destructor and StopRequested runs on the worker thread.
#include "inputs/modbus-tcp/UnitThread.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "common/ModuleKinds.h"
#include "common/UnitProject.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

enum class TReadKind { Bit, Register };

// One row per task kind: the kind text (compared case-sensitively), the
// log texts, and the read.
struct TKindRow {
  const char* Kind;
  const char* OkText;
  const char* FailedText;
  TReadKind Read;
  bool (TModBusClient::*ReadBit)(uint16_t, bool&);
  bool (TModBusClient::*ReadRegister)(uint16_t, uint16_t&);
};

const TKindRow KindTable[] = {
    {"DISCRETE_INPUT", "]: Read okay DISCRETE_INPUT=", "]: Read failed(!) DISCRETE_INPUT=",
     TReadKind::Bit, &TModBusClient::ReadInputBit, nullptr},
    {"COIL", "]: Read okay COIL=", "]: Read failed(!) COIL=", TReadKind::Bit,
     &TModBusClient::ReadCoil, nullptr},
    {"HOLDING_REGISTER", "]: Read okay HOLDING_REGISTER=", "]: Read failed(!) HOLDING_REGISTER=",
     TReadKind::Register, nullptr, &TModBusClient::ReadHoldingRegister},
    {"INPUT_REGISTER", "]: Read okay INPUT_REGISTER=", "]: Read failed(!) INPUT_REGISTER=",
     TReadKind::Register, nullptr, &TModBusClient::ReadInputRegister},
};

const TKindRow* FindKind(const std::string& AKind) {
  for (const TKindRow& row : KindTable) {
    if (AKind == row.Kind) return &row;
  }
  return nullptr;
}

// "*.INI" as the original file search matched it: without regard to case.
bool IsTaskFile(const std::string& AName) {
  return AName.size() >= 4 && platform::SameTextAscii(AName.substr(AName.size() - 4), ".INI");
}

}  // namespace

TInputModbusTcpThread::TInputModbusTcpThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::InputModbusTcp), std::move(AInstanceName),
                      ALogHandler),
      FStop(std::make_shared<platform::StopSignal>()) {}

TInputModbusTcpThread::~TInputModbusTcpThread() {
  // Owners stop the worker before freeing it; this only guards the members
  // below against a thread left running.
  try {
    Stop();
  } catch (...) {
  }
}

bool TInputModbusTcpThread::LoadConfig(TInputModbusTcpThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  AConfigNew.Connection.Host = ini.ReadString("Connection", "Host", "");
  AConfigNew.Connection.Port = ReadPort(ini, "Connection", 502);
  // A negative interval would wrap to weeks of sleep: it counts as 0.
  const int32_t interval = ini.ReadInteger("Query", "IntervalMS", 1000);
  AConfigNew.Query.IntervalMS = interval < 0 ? 0 : static_cast<uint32_t>(interval);
  AConfigNew.Query.BaseRegister = ini.ReadInteger("Query", "BaseRegister", 1);

  const std::filesystem::path tasksDir = InstanceDir() / "Tasks";
  for (const std::string& name : platform::ListOrdered(tasksDir, platform::EntryKind::Files)) {
    if (!IsTaskFile(name)) continue;
    const platform::IniFile taskIni = platform::ReadSettingsIni(tasksDir / name);
    TTargetModbusTcpThreadTask task;
    task.RegNo = taskIni.ReadInteger("Input", "RegNo", 0);
    task.Kind = taskIni.ReadString("Input", "Kind", "");
    task.Name = taskIni.ReadString("Output", "Name", "");
    AConfigNew.Tasks.push_back(std::move(task));
  }
  return true;
}

void TInputModbusTcpThread::DropConnection() { modbusClient.reset(); }

void TInputModbusTcpThread::FreeClient() { modbusClient.reset(); }

void TInputModbusTcpThread::StopRequested() noexcept { FStop->Signal(); }

void TInputModbusTcpThread::DoWork() {
  if (FResetClient) {
    modbusClient.reset();
    FResetClient = false;
  }
  if (!modbusClient) {
    LogExecute("]: Create Modbus client");
    auto client = std::make_unique<TModBusClient>(FStop);
    client->SetConnectTimeOut(ClientConnectTimeOut);
    client->SetReadTimeout(ClientReadTimeout);
    client->SetHost(Config.Connection.Host);
    client->SetPort(Config.Connection.Port);
    client->SetBaseRegister(static_cast<uint16_t>(Config.Query.BaseRegister));
    modbusClient = std::move(client);
  }
  for (const TTargetModbusTcpThreadTask& task : Config.Tasks) {
    // A stop ends every wait of the client; the remaining tasks would only
    // fail one after another.
    if (Terminated()) break;
    try {
      ReadTask(task);
    } catch (const std::exception& e) {
      LogExecute(std::string("]: Execute exception=") + e.what());
      FResetClient = true;
    } catch (...) {
      LogExecute("]: Execute exception=Unknown exception");
      FResetClient = true;
    }
  }
}

void TInputModbusTcpThread::ReadTask(const TTargetModbusTcpThreadTask& ATask) {
  const TKindRow* row = FindKind(ATask.Kind);
  if (row == nullptr) return;  // an unknown kind reads and logs nothing
  const auto address = static_cast<uint16_t>(ATask.RegNo);
  const std::string regNo = std::to_string(ATask.RegNo);
  const std::string varName = "Input.ModbusTCP." + InstanceName + "." + ATask.Name;
  TModBusClient& client = *modbusClient;

  if (row->Read == TReadKind::Bit) {
    bool value = false;
    if (!(client.*(row->ReadBit))(address, value)) {
      LogExecute(row->FailedText + regNo);
      return;
    }
    LogExecute(row->OkText + regNo + "; Result=" + (value ? "-1" : "0"));
    StoreClient->WriteBit(varName, value);  // the result is not looked at
    return;
  }
  uint16_t value = 0;
  if (!(client.*(row->ReadRegister))(address, value)) {
    LogExecute(row->FailedText + regNo);
    return;
  }
  LogExecute(row->OkText + regNo + "; Result=" + std::to_string(value));
  StoreClient->WriteInt(varName, value);  // the result is not looked at
}

const TModuleTraits& InputModbusTcp() {
  static const TModuleTraits traits = {
      "TZOMA_InputModbusTcpSvc", "ZOMA_InputModbusTcpSvc_",
      std::string(InstanceKind("Input Modbus TCP").Description),
      "ZOMA Input Modbus TCP", CreateWorkerOf<TInputModbusTcpThread>};
  return traits;
}
