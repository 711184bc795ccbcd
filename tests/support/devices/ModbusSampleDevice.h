// A Modbus TCP device served by libmodbus, an implementation independent of
// ours: the peer of the client tests, the benchmark and the sample run. One
// thread serves every connection (a poll loop over the listening socket and
// the clients); Stop may be called from any other thread.
//
// Every table has 65536 entries (addresses 0 to 65535). Fixed values:
// holding register a = a, input register a = 65535 - a, coil a = on when a is
// a multiple of 3, discrete input a = on when a is odd. Live values, changed
// once a second so that a user sees them move: holding register 0 counts the
// seconds since the start, holding register 1 rises and falls between 0 and
// 100, input register 0 counts in tens, coil 0 and discrete input 0 toggle.
// Clients may write coils and holding registers (the live ones are
// overwritten at the next second).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace devices {

class TModbusSampleDevice {
 public:
  // The addresses whose values change once a second.
  static constexpr int LiveHoldingCounter = 0;
  static constexpr int LiveHoldingWave = 1;
  static constexpr int LiveInputCounter = 0;
  static constexpr int LiveCoil = 0;
  static constexpr int LiveDiscreteInput = 0;

  // Listens on AAddress:APort (port 0: a free port, see Port). Raises
  // platform::Exception when the address cannot be bound.
  TModbusSampleDevice(const std::string& AAddress, uint16_t APort);
  ~TModbusSampleDevice();  // Stop()
  TModbusSampleDevice(const TModbusSampleDevice&) = delete;
  TModbusSampleDevice& operator=(const TModbusSampleDevice&) = delete;

  uint16_t Port() const { return FPort; }
  // The fixed values, for checks.
  static uint16_t HoldingValue(int AAddress) { return static_cast<uint16_t>(AAddress); }
  static uint16_t InputValue(int AAddress) { return static_cast<uint16_t>(65535 - AAddress); }
  static bool CoilValue(int AAddress) { return AAddress % 3 == 0; }
  static bool DiscreteValue(int AAddress) { return AAddress % 2 == 1; }

  // Serves on the calling thread until a stop is requested; closes every
  // client connection (and the listening socket) before it returns.
  void Run();
  // Serves on a thread of its own.
  void Start();
  // Ends Run soon; any thread, also a signal-handling thread.
  void RequestStop() noexcept;
  // RequestStop and, when Start was used, joins the thread.
  void Stop() noexcept;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
  uint16_t FPort = 0;
  int FStopFd = -1;
  std::thread FThread;
};

}  // namespace devices
