// The worker-thread skeleton: the pass loop shared by every module worker.
// Everything here runs on the worker thread except the constructor, Stop,
// the deleter and TerminateRequested, which run on the owner's (or the
// stopping) thread and touch only the log writer and thread-safe signals.
#include "common/WorkerThread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/IniFile.h"

namespace {

// A loaded configuration's file time is read at most this often.
constexpr uint32_t ConfigCheckEveryMS = 2000;
// The status variables are written when more than this has passed.
constexpr uint32_t StatusEveryMS = 1000;
// The wait while no configuration is loaded.
constexpr uint32_t WaitForInitMS = 500;
// Even an interval of 0 waits one slice, so that a pass cannot spin.
constexpr uint32_t MinIntervalMS = 10;

constexpr std::array<std::pair<TWorkerClass, TWorkerTraits>, 8> WorkerClassTable = {{
    // class, status prefix, .CONNECTED, status while waiting, client before
    // store, store client logs, wait text
    {TWorkerClass::InputOpc,
     {"TInputOpcThread", "Status.Input.OPC.", true, false, true, false, "]: Wait for init"}},
    {TWorkerClass::InputOpcUa,
     {"TInputOpcUaThread", "Status.Input.OpcUA.", true, false, true, false, "]: Wait for init"}},
    {TWorkerClass::InputMySql,
     {"TInputMySqlThread", "Status.Input.MySQL.", true, true, false, false, "]: Wait for init"}},
    {TWorkerClass::InputModbusTcp,
     {"TInputModbusTcpThread", "Status.Input.ModbusTcp.", false, true, false, false,
      "]: Waiting for Init"}},
    {TWorkerClass::InputWeihenstephan,
     {"TInputWeihenstephanThread", "Status.Input.Weihenstephan.", false, true, false, false,
      "]: Wait for init"}},
    {TWorkerClass::Script,
     {"TScriptThread", "Status.Input.Scripts.", false, false, false, true, "]: Wait for init"}},
    {TWorkerClass::TargetOpc,
     {"TTargetOpcThread", "Status.Target.OPC.", true, true, false, false, "]: Wait for init"}},
    {TWorkerClass::TargetMySql,
     {"TTargetMySqlThread", "Status.Target.MySQL.", true, true, false, false, "]: Wait for init"}},
}};

std::string MessageOf(const std::exception& AError) { return AError.what(); }

}  // namespace

const TWorkerTraits& WorkerTraits(TWorkerClass AClass) {
  for (const auto& row : WorkerClassTable) {
    if (row.first == AClass) return row.second;
  }
  // Every enumerator has a row; reaching this is a build error in the table.
  std::terminate();
}

TWorkerThread::TWorkerThread(const TWorkerTraits& ATraits, std::string AInstanceName,
                             TLogHandler* ALogHandler)
    : Traits(ATraits),
      LogHandler(ALogHandler),
      InstanceName(std::move(AInstanceName)),
      ProgramDir(GetProgramDir()),
      FStoreStop(std::make_shared<platform::StopSignal>()) {
  if (LogHandler != nullptr) LogHandler->WriteLine(Label("Create") + "]");
}

TWorkerThread::~TWorkerThread() {
  try {
    LogDestroy();
    Stop();
  } catch (...) {
    // A destructor must not throw; the thread is as stopped as it gets.
  }
}

void TWorkerThread::Log(const std::string& ALine) {
  if (LogHandler == nullptr) return;
  try {
    platform::Synchronize([&] { LogHandler->WriteLine(ALine); });
  } catch (...) {
    // The writer drops its own file errors; a failing OnLine callback must
    // not end a pass either.
  }
}

std::string TWorkerThread::Label(std::string_view AMethod) const {
  std::string label(Traits.ClassName);
  label += '.';
  label += AMethod;
  label += '[';
  label += InstanceName;
  return label;
}

void TWorkerThread::LogExecute(std::string_view ATail) {
  std::string line = Label("Execute");
  line += ATail;
  Log(line);
}

bool TWorkerThread::WriteStoreStr(std::string_view AMethod, const std::string& AVarName,
                                  const std::string& AValue) {
  const int64_t now = GetUnixTime();
  const std::string refusal =
      TStoreClient::WriteRefusal(AVarName, "S", AValue, TStoreClient::DefaultQuality, now);
  if (!refusal.empty()) {
    Log(Label(AMethod) + "]: Value not written; Variable=" + AVarName + "; " + refusal);
    return false;
  }
  return StoreClient->WriteStr(AVarName, AValue, TStoreClient::DefaultQuality, now);
}

std::filesystem::path TWorkerThread::InstanceDir() const {
  return ProgramDir / "Instances" / InstanceName;
}

std::filesystem::path TWorkerThread::ConfigIniPath() const { return InstanceDir() / "Config.INI"; }

void TWorkerThread::Stop() {
  Terminate();
  WaitFor();
}

uint32_t TWorkerThread::GetTickCount() { return platform::TickCount(); }

bool TWorkerThread::WaitTicks(uint32_t AMilliseconds) {
  return SleepFor(std::chrono::milliseconds(AMilliseconds));
}

void TWorkerThread::TerminateRequested() noexcept {
  FStoreStop->Signal();
  StopRequested();
}

void TWorkerThread::LogDestroy() {
  if (FDestroyLogged) return;
  FDestroyLogged = true;
  if (LogHandler != nullptr) LogHandler->WriteLine(Label("Destroy") + "]");
}

void TWorkerDeleter::operator()(TWorkerThread* AWorker) const noexcept {
  if (AWorker == nullptr) return;
  try {
    AWorker->LogDestroy();
    AWorker->Stop();
  } catch (...) {
    // Stop raises only when called on the worker's own thread, which owners
    // never do; the destructor below tries once more.
  }
  delete AWorker;
}

void TWorkerThread::Execute() {
  // Whatever happens, the clean-up runs and Done is set, so that a host
  // waiting for Done never waits for a worker that has ended.
  try {
    LogExecute("]: Init");

    const std::filesystem::path storePath = (ProgramDir / ".." / "Store").lexically_normal();
    // A port outside 1 to 65535 ends the worker here with its reason.
    // Settings like the instance's own: another account's would choose the
    // store this worker serves.
    const TStoreConnect store = ReadStoreConnect(platform::ReadSettingsIni(storePath / "ZOMA_Store.INI"));
    LogExecute("]: Init store; Store server=" + store.IP + ":" + std::to_string(store.Port));

    TStoreClient_ProcMeldung clientLog;
    if (Traits.StoreClientLogs) clientLog = [this](const std::string& ALine) { Log(ALine); };
    auto client = std::make_unique<TStoreClient>(store.IP, store.Port, std::move(clientLog));
    client->SetStopSignal(FStoreStop);
    {
      std::lock_guard<std::mutex> lock(StoreClientMutex);
      StoreClient = std::move(client);
    }

    ThreadStart();
    LogExecute("]: Entering thread loop");
    RunPasses();
  } catch (const std::exception& e) {
    LogExecute("]: Exception.1=" + MessageOf(e));
  } catch (...) {
    LogExecute("]: Exception.1=Unknown exception");
  }
  CleanUp();
  Done.store(true);
  // Not a touch of this object: lets a host that serves the main-thread queue
  // see Done at once.
  platform::WakeMainThread();
}

void TWorkerThread::RunPasses() {
  while (!Terminated()) {
    CheckConfig();

    if (ConfigInit()) {
      try {
        DoWork();
      } catch (const std::exception& e) {
        LogExecute("]: Exception.3=" + MessageOf(e));
      } catch (...) {
        LogExecute("]: Exception.3=Unknown exception");
      }
    } else {
      LogExecute(Traits.WaitText);
    }

    if (ConfigInit()) {
      LogExecute("]: Sleep=" + std::to_string(IntervalMS()) + "ms");
      WaitInterval();
    } else {
      LogExecute("]: Sleep=500ms");
      if (WaitTicks(WaitForInitMS)) break;
      if (Traits.StatusWhileWaiting) WriteStatusIfDue();
    }
  }
}

void TWorkerThread::CheckConfig() {
  try {
    const uint32_t now = GetTickCount();
    if (FIniTimestamp != 0 && static_cast<uint32_t>(now - FIniTimestampLastChecked) <= ConfigCheckEveryMS) {
      return;
    }
    FIniTimestampLastChecked = now;
    const int64_t iniTimestampNew = GetFileTime(ConfigIniPath().string());
    if (FIniTimestamp != 0 && iniTimestampNew == FIniTimestamp) return;

    LogExecute("]: Configuration changed or init");
    DropConnection();
    // The time is kept only once the whole reading succeeded, so a failed or
    // declined reload is tried again at the next check.
    if (ReloadConfig()) FIniTimestamp = iniTimestampNew;
  } catch (const std::exception& e) {
    LogExecute("]: Exception.2=" + MessageOf(e));
  } catch (...) {
    LogExecute("]: Exception.2=Unknown exception");
  }
}

void TWorkerThread::WriteStatus() {
  // Results are ignored: an unreachable store must not disturb the pass.
  try {
    TStoreClient* client = StoreClient.get();
    if (client == nullptr) return;
    const std::string base = std::string(Traits.StatusPrefix) + InstanceName;
    if (Traits.WritesConnected) {
      bool connected = false;
      try {
        connected = ClientConnected();
      } catch (...) {
        connected = false;
      }
      client->WriteBit(base + ".CONNECTED", connected);
    }
    client->WriteInt(base + ".HEARTBEAT", GetUnixTime());
  } catch (...) {
  }
}

void TWorkerThread::WriteStatusIfDue() {
  if (FStatusWritten &&
      static_cast<uint32_t>(GetTickCount() - FLastStatus) <= StatusEveryMS) {
    return;
  }
  WriteStatus();
  FLastStatus = GetTickCount();
  FStatusWritten = true;
}

void TWorkerThread::WaitInterval() {
  const uint32_t interval = std::max(IntervalMS(), MinIntervalMS);
  const uint32_t waitStart = GetTickCount();
  for (;;) {
    WriteStatusIfDue();
    const uint32_t now = GetTickCount();
    const uint32_t elapsed = now - waitStart;
    if (elapsed >= interval) return;
    // Sleep until the interval ends or the next status write is due,
    // whichever comes first; a stop ends the sleep at once.
    const uint32_t sinceStatus = now - FLastStatus;
    const uint32_t untilStatus = sinceStatus > StatusEveryMS ? 1 : StatusEveryMS + 1 - sinceStatus;
    if (WaitTicks(std::min(interval - elapsed, untilStatus))) return;
  }
}

void TWorkerThread::CleanUp() {
  auto guarded = [this](auto&& AStep) {
    try {
      AStep();
    } catch (const std::exception& e) {
      LogExecute("]: Exception.1=" + MessageOf(e));
    } catch (...) {
      LogExecute("]: Exception.1=Unknown exception");
    }
  };
  auto freeStore = [this] {
    std::unique_ptr<TStoreClient> client;
    {
      std::lock_guard<std::mutex> lock(StoreClientMutex);
      client = std::move(StoreClient);
    }
    // Freed outside the mutex: a handler waiting for it then finds null.
  };
  guarded([this] { FreeTasks(); });
  if (Traits.ClientBeforeStore) {
    guarded([this] { FreeClient(); });
    guarded(freeStore);
  } else {
    guarded(freeStore);
    guarded([this] { FreeClient(); });
  }
}
