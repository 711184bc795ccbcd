// modbus_bench: our Modbus TCP client against libmodbus's client, both
// reading holding registers from the same libmodbus device on loopback in
// one run. Four cases: 1 and 125 registers per read, each with a kept
// connection and with a connection per read (the input module's use). Each
// case runs a number of rounds of fixed length in which the two clients take
// turns read by read, and shows the median reads per second of each and
// the median of the rounds' ratios. Every read is checked; a failed read ends the run with exit
// code 1.
// Threads: the device serves on a thread of its own; the clients run one
// after the other on the main thread.
// Usage: modbus_bench [seconds per round (default 1)] [rounds (default 9)]
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "inputs/modbus-tcp/ModbusClient.h"
#include "tests/support/devices/ModbusSampleDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first register read: fixed values, away from the live ones.
constexpr uint16_t FirstAddress = 1000;

struct Failure : std::exception {
  std::string Text;
  explicit Failure(std::string AText) : Text(std::move(AText)) {}
  const char* what() const noexcept override { return Text.c_str(); }
};

void CheckValues(const uint16_t* AValues, int ACount) {
  for (int i = 0; i < ACount; ++i) {
    if (AValues[i] != devices::TModbusSampleDevice::HoldingValue(FirstAddress + i)) {
      throw Failure("wrong value at register " + std::to_string(FirstAddress + i));
    }
  }
}

struct Rates {
  double Ours = 0;
  double Theirs = 0;
};

// Interleaves single reads of the two clients (alternating which goes first)
// until ASeconds have passed, timing each read on its own, so that both see
// the same machine load and the same number of closed connections waiting in
// the kernel. Returns each client's reads per second of its own time.
Rates Measure(double ASeconds, const std::function<void()>& AOurs, const std::function<void()>& ATheirs) {
  const auto end = Clock::now() + std::chrono::duration<double>(ASeconds);
  Clock::duration ours{};
  Clock::duration theirs{};
  long pairs = 0;
  auto timed = [](const std::function<void()>& ARead, Clock::duration& ASum) {
    const auto start = Clock::now();
    ARead();
    ASum += Clock::now() - start;
  };
  while (Clock::now() < end) {
    if (pairs % 2 == 0) {
      timed(AOurs, ours);
      timed(ATheirs, theirs);
    } else {
      timed(ATheirs, theirs);
      timed(AOurs, ours);
    }
    ++pairs;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  return {static_cast<double>(pairs) / seconds(ours), static_cast<double>(pairs) / seconds(theirs)};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 == 1 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

class OurClient {
 public:
  OurClient(uint16_t APort, bool AKept, int ACount) : FCount(ACount) {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(APort);
    FClient.SetBaseRegister(0);
    FClient.SetTimeOut(2000);
    if (AKept) FClient.Connect();
  }
  void Read() {
    if (!FClient.ReadHoldingRegisters(FirstAddress, static_cast<uint16_t>(FCount), FValues)) {
      throw Failure("our client: read failed");
    }
    CheckValues(FValues.data(), FCount);
  }

 private:
  TModBusClient FClient;
  int FCount;
  std::vector<uint16_t> FValues;
};

class LibModbusClient {
 public:
  LibModbusClient(uint16_t APort, bool AKept, int ACount)
      : FContext(modbus_new_tcp("127.0.0.1", APort)), FKept(AKept), FCount(ACount), FValues(125) {
    if (FContext == nullptr) throw Failure("libmodbus: no context");
    modbus_set_response_timeout(FContext, 2, 0);
    if (FKept && modbus_connect(FContext) != 0) throw Failure(std::string("libmodbus: ") + modbus_strerror(errno));
  }
  ~LibModbusClient() {
    modbus_close(FContext);
    modbus_free(FContext);
  }
  LibModbusClient(const LibModbusClient&) = delete;
  LibModbusClient& operator=(const LibModbusClient&) = delete;

  void Read() {
    if (!FKept && modbus_connect(FContext) != 0) throw Failure(std::string("libmodbus: ") + modbus_strerror(errno));
    const int rc = modbus_read_registers(FContext, FirstAddress, FCount, FValues.data());
    if (!FKept) modbus_close(FContext);
    if (rc != FCount) throw Failure(std::string("libmodbus: read failed: ") + modbus_strerror(errno));
    CheckValues(FValues.data(), FCount);
  }

 private:
  modbus_t* FContext;
  bool FKept;
  int FCount;
  std::vector<uint16_t> FValues;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr, "Usage: modbus_bench [seconds per round] [rounds]\n");
    return 2;
  }
  try {
    devices::TModbusSampleDevice device("127.0.0.1", 0);
    device.Start();
    std::printf("Holding-register reads per second against a libmodbus device on 127.0.0.1:%u\n",
                static_cast<unsigned>(device.Port()));
    std::printf("(median of %d rounds of %.1f s per case, the clients taking turns read by read)\n\n",
                rounds, seconds);
    std::printf("%-22s %9s %14s %14s %8s\n", "connection", "registers", "ours/s", "libmodbus/s", "ratio");
    bool behind = false;
    for (const bool kept : {true, false}) {
      for (const int count : {1, 125}) {
        OurClient ours(device.Port(), kept, count);
        LibModbusClient theirs(device.Port(), kept, count);
        // One warm-up read each, outside the measurement.
        ours.Read();
        theirs.Read();
        std::vector<double> oursRates;
        std::vector<double> theirRates;
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) {
          const Rates rates = Measure(seconds, [&] { ours.Read(); }, [&] { theirs.Read(); });
          oursRates.push_back(rates.Ours);
          theirRates.push_back(rates.Theirs);
          ratios.push_back(rates.Ours / rates.Theirs);
        }
        // The ratio is the median of the rounds' own ratios: each round's pair
        // saw the same load, so drifts of the machine cancel.
        const double ratio = Median(ratios);
        behind = behind || ratio < 1.0;
        std::printf("%-22s %9d %14.0f %14.0f %7.2fx\n", kept ? "kept" : "one per read", count,
                    Median(oursRates), Median(theirRates), ratio);
        std::fflush(stdout);
      }
    }
    device.Stop();
    std::printf("\n%s\n", behind ? "Our client is behind libmodbus in at least one case."
                                 : "Our client is at least as fast as libmodbus in every case.");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modbus_bench: %s\n", e.what());
    return 1;
  }
}
