// The data view's reader: a thread with its own store client that, every
// cycle, deletes the variable the user marked, reads every variable and hands
// the result to a callback on its own thread. Stopping it (Terminate) also
// ends the client's waits, so the owner's WaitFor returns within
// milliseconds even in the middle of a cycle. The display texts of a row
// and of the status line are here as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/UnitStoreClient.h"
#include "platform/Clock.h"
#include "platform/TcpClient.h"
#include "platform/Thread.h"

namespace configtool {

// Receives one cycle's result on the thread: the connection state after the
// read and every variable.
using TFrmDataViewThread_Status = std::function<void(bool AConnected, TStoreClient_Variables AVariables)>;

class TFrmDataViewThread : public platform::Thread {
 public:
  static constexpr std::chrono::milliseconds DefaultCycle{2000};

  // Start() begins the cycles; the owner stops it with Terminate and WaitFor
  // (the destructor does both). `ACycle` is the pause after each cycle.
  TFrmDataViewThread(std::string AHost, uint16_t APort, TFrmDataViewThread_Status AProcStatus,
                     std::chrono::milliseconds ACycle = DefaultCycle);
  ~TFrmDataViewThread() override;

  // Marks a variable for deletion at the start of the next cycle; a later
  // mark replaces one not yet taken. Any thread.
  void SetDelVar(std::string AName);

 protected:
  void Execute() override;
  void TerminateRequested() noexcept override;

 private:
  std::string TakeDelVar();

  const std::string FHost;
  const uint16_t FPort;
  TFrmDataViewThread_Status FProcStatus;
  const std::chrono::milliseconds FCycle;
  std::shared_ptr<platform::StopSignal> FStop;
  std::mutex FDelVarMutex;  // guards FDelVar
  std::string FDelVar;
};

// The value as the list shows it: integers in decimal, floats with up to 15
// significant digits and `ADecimalSeparator`, bits "True" or "False", no
// value as empty text.
std::string DataViewValueText(const TStoreClient_Value& AValue, char ADecimalSeparator = '.');
// Unix seconds as "YYYY-MM-DD HH:MM:SS", without time-zone conversion (the
// store's time stamps are local wall-clock seconds).
std::string DataViewTimeText(int64_t AUnixSeconds);
// The status line after a cycle.
std::string DataViewStatusText(bool AConnected, size_t ACount, platform::SystemTime ANow);

// The four columns of a row whose right edge is `ARight`, each from its left
// edge to the next one's: the fixed columns are measured from the right edge.
struct TDataViewColumns {
  int Name, Quality, Value, TimeStamp;
};
TDataViewColumns DataViewColumns(int ALeft, int ARight);

}  // namespace configtool
