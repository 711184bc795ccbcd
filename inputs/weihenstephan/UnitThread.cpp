// The Weihenstephan input worker and its module record. The hooks run on the
// worker thread; construction, destruction and StopRequested on the owner's.
#include "inputs/weihenstephan/UnitThread.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <exception>
#include <limits>
#include <string_view>

#include "common/ModuleKinds.h"
#include "common/UnitProject.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

constexpr int32_t DefaultPort = 50000;
constexpr int64_t DefaultIntervalMS = 1000;
constexpr const char* ValuePrefix = "Input.Weihenstephan.";

// A whole number as the tool stores a tag: leading blanks, an optional sign,
// then decimal digits or "$"/"0x" and hexadecimal ones, within 32 bits.
int64_t StrToInt(const std::string& AText) {
  std::string_view s = AText;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("$")) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  const uint64_t limit = base == 16 ? std::numeric_limits<uint32_t>::max()
                                    : static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || magnitude > limit) {
    throw platform::EConvertError("'" + AText + "' is not a valid integer value");
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// Task files match "*.INI" in any letter case ("0.ini" written by hand counts).
bool IsTaskFile(const std::string& AName) {
  return AName.size() >= 4 && platform::SameTextAscii(std::string_view(AName).substr(AName.size() - 4), ".INI");
}

}  // namespace

TInputWeihenstephanThread::TInputWeihenstephanThread(std::string AInstanceName, TLogHandler* ALogHandler)
    : TWorkerThreadOf(WorkerTraits(TWorkerClass::InputWeihenstephan), std::move(AInstanceName), ALogHandler),
      FClientStop(std::make_shared<platform::StopSignal>()) {}

TInputWeihenstephanThread::~TInputWeihenstephanThread() {
  // The thread uses the client; it must end before the members go.
  try {
    Stop();
  } catch (...) {
    // Stop raises only on the worker's own thread, which never frees it.
  }
}

bool TInputWeihenstephanThread::LoadConfig(TInputWeihenstephanThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  AConfigNew.Connection.Host = ini.ReadString("Connection", "Host", "");
  AConfigNew.Connection.Port = ReadPort(ini, "Connection", DefaultPort);
  // A negative interval would otherwise wait for weeks.
  AConfigNew.Query.IntervalMS = static_cast<uint32_t>(std::clamp<int64_t>(
      ini.ReadInt64("Query", "IntervalMS", DefaultIntervalMS), 0, std::numeric_limits<uint32_t>::max()));

  const std::filesystem::path tasksDir = InstanceDir() / "Tasks";
  for (const std::string& name : platform::ListOrdered(tasksDir, platform::EntryKind::Files)) {
    if (!IsTaskFile(name)) continue;
    const platform::IniFile task = platform::ReadSettingsIni(tasksDir / name);
    AConfigNew.Tasks.push_back({task.ReadString("Input", "Variable", ""), task.ReadString("Input", "Kind", ""),
                                task.ReadString("Output", "Name", "")});
  }

  auto client = std::make_unique<TWeihenstephanClient>(
      AConfigNew.Connection.Host, AConfigNew.Connection.Port,
      [this](const std::string& ALine) { Log(ALine); });
  client->SetStopSignal(FClientStop);
  WeihenstephanClient = std::move(client);
  return true;
}

void TInputWeihenstephanThread::DropConnection() {
  // A reload starts with no client: should it fail, the tasks read nothing
  // until a reload succeeds.
  WeihenstephanClient.reset();
}

void TInputWeihenstephanThread::DoWork() {
  for (const TTargetWeihenstephanThreadTask& task : Config.Tasks) {
    try {
      ReadTask(task);
    } catch (const std::exception& e) {
      LogExecute(std::string("]: Execute exception=") + e.what());
    }
  }
}

void TInputWeihenstephanThread::ReadTask(const TTargetWeihenstephanThreadTask& ATask) {
  const bool isValue = ATask.Kind == "UNSIGNED32" || ATask.Kind == "HEX32" || ATask.Kind == "SIGNED32" ||
                       ATask.Kind == "REAL";
  if (!isValue && ATask.Kind != "STRING16") return;  // an unknown kind does nothing
  // The device knows 16-bit tag numbers: 65537 reads tag 1.
  const auto tag = static_cast<uint16_t>(StrToInt(ATask.Variable));
  if (WeihenstephanClient == nullptr) return;
  const std::string name = ValuePrefix + InstanceName + "." + ATask.Name;

  // A failed read writes nothing; the client's own lines tell why. The
  // store's answer is not looked at: an unreachable store must not stop the
  // pass.
  if (!isValue) {
    std::string text;
    if (WeihenstephanClient->ReadString(tag, text)) WriteStoreStr("Execute", name, text);
    return;
  }
  uint32_t value = 0;
  if (!WeihenstephanClient->ReadTag(tag, value)) return;
  if (ATask.Kind == "SIGNED32") {
    StoreClient->WriteInt(name, static_cast<int32_t>(value));
  } else if (ATask.Kind == "REAL") {
    StoreClient->WriteFloat(name, static_cast<double>(std::bit_cast<float>(value)));
  } else {
    StoreClient->WriteInt(name, static_cast<int64_t>(value));
  }
}

void TInputWeihenstephanThread::FreeTasks() { Config.Tasks.clear(); }

void TInputWeihenstephanThread::FreeClient() { WeihenstephanClient.reset(); }

void TInputWeihenstephanThread::StopRequested() noexcept { FClientStop->Signal(); }

const TModuleTraits& InputWeihenstephan() {
  static const TModuleTraits traits = {
      "TZOMA_InputWeihenstephanSvc", "ZOMA_InputWeihenstephanSvc_",
      std::string(InstanceKind("Input Weihenstephan").Description),
      "ZOMA Input Weihenstephan", CreateWorkerOf<TInputWeihenstephanThread>};
  return traits;
}
