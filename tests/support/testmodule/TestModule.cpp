// The test module's worker and module record.
#include "tests/support/testmodule/TestModule.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/Exception.h"
#include "platform/IniFile.h"

const TWorkerTraits TTestModuleThread::ThreadTraits = {
    "TTestModuleThread", "Status.Test.Module.", true, true, false, false, "]: Wait for init"};

TTestModuleThread::TTestModuleThread(std::string AInstanceName, TLogHandler* ALogHandler,
                                     const TWorkerTraits& ATraits)
    : TWorkerThreadOf(ATraits, std::move(AInstanceName), ALogHandler) {}

bool TTestModuleThread::LoadConfig(TTestModuleThreadConfig& AConfigNew) {
  const platform::IniFile ini = platform::ReadSettingsIni(ConfigIniPath());
  // Clamped before the narrowing cast, which would otherwise wrap: -5 becomes 0, and 5000000000
  // becomes 4294967295.
  const int64_t interval = ini.ReadInt64("Test", "IntervalMS", 1000);
  AConfigNew.IntervalMS = static_cast<uint32_t>(
      std::clamp<int64_t>(interval, 0, std::numeric_limits<uint32_t>::max()));
  AConfigNew.Value = ini.ReadString("Test", "Value", "default");
  // Logged before the two switches below, so a load that raises or declines still shows which
  // value it read. With both set, Fail wins.
  LogExecute("]: Load Value=" + AConfigNew.Value);
  if (ini.ReadBool("Test", "Fail", false)) throw platform::Exception("Test load failure");
  return !ini.ReadBool("Test", "Decline", false);
}

void TTestModuleThread::DropConnection() { FConnected = false; }

void TTestModuleThread::DoWork() {
  // Set before the store write, so the connection counts as up even if that write raises;
  // DropConnection clears it again.
  FConnected = true;
  StoreClient->WriteStr("Test.Module." + InstanceName + ".Value", Config.Value);
  LogExecute("]: Work Value=" + Config.Value);
}

// The record is built on the first call and shared by all callers; the reference stays valid until
// the program ends.
const TModuleTraits& TestModule() {
  static const TModuleTraits traits = {
      "TZOMA_TestModuleSvc", "ZOMA_TestModuleSvc_", "Exercise the module runtime",
      "ZOMA Test Module", CreateWorkerOf<TTestModuleThread>};
  return traits;
}
