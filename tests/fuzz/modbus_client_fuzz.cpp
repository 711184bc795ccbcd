// Feeds arbitrary reply bytes to the Modbus TCP client: a loopback peer
// answers the request with them (the first two bytes replaced by the
// request's transaction identifier, so that the fuzzer reaches the decoding
// of a frame taken as the answer) and closes. Byte 0 picks the operation,
// bytes 1-2 its quantity. Every operation returns or raises the system's
// exception, and a read hands back exactly the elements asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inputs/modbus-tcp/ModbusClient.h"
#include "platform/Exception.h"
#include "tests/fuzz/LoopbackPeer.h"

namespace {

using fuzzpeer::Peer;

template <class T>
void CheckRead(TModBusClient& AClient,
               bool (TModBusClient::*ARead)(uint16_t, uint16_t, std::vector<T>&), uint16_t ABlocks) {
  std::vector<T> data(3);
  (AClient.*ARead)(1, ABlocks, data);
  if (data.size() != ABlocks) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t operation = data[0];
  const auto blocks = static_cast<uint16_t>(data[1] | (data[2] << 8));
  std::string reply(reinterpret_cast<const char*>(data + 3), size - 3);
  Peer().Arm([reply](std::string_view ARequest) {
    std::string answer = reply;
    for (size_t i = 0; i < 2 && i < answer.size() && i < ARequest.size(); ++i) answer[i] = ARequest[i];
    return answer;
  });
  TModBusClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(Peer().Port());
  client.SetConnectTimeOut(1000);
  // The peer closes after its answer; the window only bounds a stuck peer.
  client.SetTimeOut(200);
  client.OnResponseError = [](uint8_t, uint8_t, const TModBusResponseBuffer&) {};
  client.OnResponseMismatch = [](uint8_t, uint8_t, const TModBusResponseBuffer&) {};
  // A quantity beyond the function's limit is cut: keep them small enough to
  // stay quick, large enough to pass every limit.
  const auto quantity = static_cast<uint16_t>(blocks % 2100);
  try {
    switch (operation % 16) {
      case 0: {
        std::vector<bool> coils;
        const bool ok = client.ReadCoils(1, quantity, coils);
        if (coils.size() != quantity) __builtin_trap();
        // As for registers below: the first coil in the lowest bit.
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(reply[i]); };
        if (ok && reply.size() >= 9 && byte(2) == 0 && byte(3) == 0) {
          if (byte(7) != 1) __builtin_trap();
          const size_t supplied = std::min<size_t>(byte(8) * 8u, 2000);
          for (size_t i = 0; i < coils.size(); ++i) {
            const bool expected = i < supplied && ((byte(9 + i / 8) >> (i % 8)) & 1) != 0;
            if (coils[i] != expected) __builtin_trap();
          }
        }
        break;
      }
      case 1: CheckRead<bool>(client, &TModBusClient::ReadInputBits, quantity); break;
      case 2: {
        std::vector<uint16_t> registers;
        const bool ok = client.ReadHoldingRegisters(1, quantity, registers);
        if (registers.size() != quantity) __builtin_trap();
        // With its identifiers in place the first frame is the answer: a good
        // read hands back its registers, high byte first, and 0 for every
        // register it did not supply.
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(reply[i]); };
        if (ok && reply.size() >= 9 && byte(2) == 0 && byte(3) == 0) {
          if (byte(7) != 3) __builtin_trap();
          const size_t supplied = byte(8) / 2;
          for (size_t i = 0; i < registers.size(); ++i) {
            const uint16_t expected =
                i < supplied ? static_cast<uint16_t>(byte(9 + 2 * i) << 8 | byte(10 + 2 * i)) : 0;
            if (registers[i] != expected) __builtin_trap();
          }
        }
        break;
      }
      case 3: CheckRead<uint16_t>(client, &TModBusClient::ReadInputRegisters, quantity); break;
      case 4: {
        bool value = true;
        if (!client.ReadCoil(1, value) && value) __builtin_trap();
        break;
      }
      case 5: {
        uint16_t value = 1;
        if (!client.ReadInputRegister(1, value) && value != 0) __builtin_trap();
        break;
      }
      case 6: {
        double value = 1;
        if (!client.ReadDouble(1, value) && value != 0) __builtin_trap();
        break;
      }
      case 7: {
        float value = 1;
        if (!client.ReadSingle(1, value) && value != 0) __builtin_trap();
        break;
      }
      case 8: {
        uint32_t value = 1;
        if (!client.ReadDWord(1, value) && value != 0) __builtin_trap();
        break;
      }
      case 9: (void)client.ReadString(1, quantity % 300); break;
      case 10: (void)client.WriteCoil(1, true); break;
      case 11: (void)client.WriteCoils(1, std::vector<bool>(quantity % 2000 + 1, true)); break;
      case 12: (void)client.WriteRegister(1, 0x1234); break;
      case 13: (void)client.WriteRegisters(1, std::vector<uint16_t>(quantity % 130 + 1, 7)); break;
      case 14: (void)client.WriteDouble(1, 1.5); break;
      case 15: (void)client.WriteString(1, std::string(quantity % 250 + 1, 'x')); break;
    }
  } catch (const platform::Exception&) {
    // Broken connections, malformed replies, decoder guards: documented.
  }
  return 0;
}
