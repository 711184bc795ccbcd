// ZOMA_ModbusSampleDevice [port [address]]: a Modbus TCP device on libmodbus
// whose values move once a second, for trying the Modbus TCP input without
// real equipment (port 5020 on 127.0.0.1 by default; port 0 picks a free one,
// shown in the first line). Ends on SIGTERM, SIGINT or SIGHUP. The main
// thread serves the device; a signal thread requests the stop.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/Signals.h"
#include "tests/support/devices/ModbusSampleDevice.h"

int main(int argc, char** argv) {
  platform::BlockStopSignals();
  if (argc > 3 || (argc > 1 && std::string(argv[1]).find_first_not_of("0123456789") != std::string::npos)) {
    std::fprintf(stderr, "Usage: ZOMA_ModbusSampleDevice [port [address]]\n");
    return 2;
  }
  try {
    const unsigned long port = argc > 1 ? std::stoul(argv[1]) : 5020;
    if (port > 65535) throw std::out_of_range("port");
    const std::string address = argc > 2 ? argv[2] : "127.0.0.1";
    devices::TModbusSampleDevice device(address, static_cast<uint16_t>(port));
    platform::SignalThread signals([&device](int) { device.RequestStop(); });
    std::printf("Modbus TCP sample device listening on %s:%u\n", address.c_str(),
                static_cast<unsigned>(device.Port()));
    std::fflush(stdout);
    device.Run();
    std::printf("Modbus TCP sample device stopped.\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZOMA_ModbusSampleDevice: %s\n", e.what());
    return 1;
  }
}
