// Feeds arbitrary reply bytes to the Weihenstephan client: a loopback peer
// answers the 8-byte request with them and closes. The first byte picks the
// read. Every read answers true or false and never raises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inputs/weihenstephan/UnitWeihenstephanClient.h"
#include "platform/Text.h"
#include "tests/fuzz/LoopbackPeer.h"

using fuzzpeer::Peer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t call = data[0];
  const std::string reply = fuzzpeer::ArmReply(data + 1, size - 1);
  TWeihenstephanClient client("127.0.0.1", Peer().Port(), [](const std::string&) {});
  switch (call % 3) {
    case 0: {
      uint32_t value = 1;
      const bool ok = client.ReadTag(static_cast<uint16_t>(call * 257), value);
      if (!ok && value != 0) __builtin_trap();
      // A good reply: status 0, then the value low byte first in bytes 4 to 7.
      const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(reply[i])); };
      if (ok && (reply.size() < 8 || byte(0) != 0 || byte(1) != 0 ||
                 value != (byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24))) {
        __builtin_trap();
      }
      break;
    }
    case 1:
    case 2: {
      std::string text = "old";
      const bool ok = call % 3 == 1 ? client.ReadString(call, text) : client.ReadConfig(text);
      if (!ok && !text.empty()) __builtin_trap();
      // The text goes into store values and log lines: it must be UTF-8.
      if (!platform::IsValidUtf8(text)) __builtin_trap();
      break;
    }
  }
  return 0;
}
