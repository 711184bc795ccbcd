/*
 * Polls the store on a worker thread and turns what it reads into display text. The owner's thread
 * and the worker meet in two places: the mutex-guarded name of a variable to delete, and the stop
 * signal shared with the client. Results leave through the callback given to the constructor. The
 * text and column functions below work on their arguments alone.
 */
#include "config-tool/core/DataViewThread.h"

#include <ctime>
#include <utility>
#include <variant>

#include "common/UnitProject.h"

namespace configtool {

TFrmDataViewThread::TFrmDataViewThread(std::string AHost, uint16_t APort, TFrmDataViewThread_Status AProcStatus,
                                       std::chrono::milliseconds ACycle)
    : FHost(std::move(AHost)),
      FPort(APort),
      FProcStatus(std::move(AProcStatus)),
      FCycle(ACycle),
      FStop(std::make_shared<platform::StopSignal>()) {}

// Stops and joins here because Execute uses members of this class, which are gone once the
// destructor body has ended.
TFrmDataViewThread::~TFrmDataViewThread() {
  Terminate();
  WaitFor();
}

void TFrmDataViewThread::SetDelVar(std::string AName) {
  std::lock_guard<std::mutex> lock(FDelVarMutex);
  FDelVar = std::move(AName);
}

// Reads and clears the name under one lock, so a mark is handed out once and one set later waits
// for the next cycle.
std::string TFrmDataViewThread::TakeDelVar() {
  std::lock_guard<std::mutex> lock(FDelVarMutex);
  return std::exchange(FDelVar, std::string());
}

void TFrmDataViewThread::TerminateRequested() noexcept { FStop->Signal(); }

void TFrmDataViewThread::Execute() {
  TStoreClient client(FHost, FPort);
  client.SetStopSignal(FStop);
  while (!Terminated()) {
    try {
      const std::string name = TakeDelVar();
      // Deleting comes first so that the list read below is taken after the deletion.
      if (!name.empty()) client.Delete(name);
      TStoreClient_Variables variables = client.ReadAllVar();
      // Sampled after the read: the client connects with its first request.
      const bool connected = client.Connected();
      // A stop request that arrived during the read drops the result instead of calling the owner.
      if (!Terminated()) FProcStatus(connected, std::move(variables));
    } catch (...) {
      // A failed cycle is followed by the next one.
    }
    // Outside the try block, so a failed cycle also pauses and an unreachable store does not make
    // the loop spin.
    SleepFor(FCycle);
  }
}

std::string DataViewValueText(const TStoreClient_Value& AValue, char ADecimalSeparator) {
  if (const auto* i = std::get_if<int64_t>(&AValue)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&AValue)) return *s;
  if (const auto* b = std::get_if<bool>(&AValue)) return *b ? "True" : "False";
  if (const auto* d = std::get_if<double>(&AValue)) {
    std::string text = FloatToStrDot(*d);
    // With ',' as separator the text "1.5" becomes "1,5".
    for (char& c : text) {
      if (c == '.') c = ADecimalSeparator;
    }
    return text;
  }
  return {};
}

std::string DataViewTimeText(int64_t AUnixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(AUnixSeconds);
  std::tm parts{};
  // A year that does not fit the struct makes gmtime_r return null; the plain number is shown
  // then. As an example of the normal path, 86400 gives "1970-01-02 00:00:00".
  if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(AUnixSeconds);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return std::to_string(AUnixSeconds);
  return text;
}

std::string DataViewStatusText(bool AConnected, size_t ACount, platform::SystemTime ANow) {
  if (!AConnected) return "Not connected!";
  return "Connected | Last updated: " + platform::FormatLocalTimestamp(ANow) +
         " | Variables count: " + std::to_string(ACount);
}

// Edges 0 and 800 give 0, 300, 400 and 600; only the name column grows with the row.
TDataViewColumns DataViewColumns(int ALeft, int ARight) {
  return {ALeft, ARight - 500, ARight - 400, ARight - 200};
}

}  // namespace configtool
