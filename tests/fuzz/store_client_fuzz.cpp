// Feeds arbitrary reply bytes to the store client: a loopback peer answers
// the client's request with them and closes. The first byte picks the call.
// Every call must end with its documented result or exception, whatever the
// store sends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/StoreProtocol.h"
#include "common/UnitStoreClient.h"
#include "platform/Exception.h"
#include "tests/fuzz/LoopbackPeer.h"

namespace {

using fuzzpeer::Peer;

// The first line of the reply whose first word is "VAR" or "ERR", read as
// the client reads lines; nothing when the reply has none.
std::optional<std::string> FirstAnswer(const std::string& AReply) {
  storeprotocol::TLineFramer framer;
  framer.Append(AReply);
  std::string line;
  while (framer.NextLine(line)) {
    const std::string_view word = storeprotocol::FirstWord(line);
    if (word == storeprotocol::WordVar || word == storeprotocol::WordErr) return line;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t call = data[0];
  const std::string reply = fuzzpeer::ArmReply(data + 1, size - 1);
  // A client per input: each starts with a fresh connection, as after a
  // store restart.
  TStoreClient client("127.0.0.1", Peer().Port(), [](const std::string&) {});
  const std::string name = "Fuzz.Var";
  try {
    switch (call % 8) {
      case 0: {
        TStoreClient_Value value = int64_t{7};
        uint16_t quality = 0;
        int64_t timeStamp = 0;
        // Never raises; false leaves the value null.
        const bool ok = client.ReadVar(name, value, quality, timeStamp);
        if (!ok && !std::holds_alternative<std::monostate>(value)) __builtin_trap();
        // The answer is the first "VAR" or "ERR" line; a text arrives as sent.
        const std::optional<std::string> answer = FirstAnswer(reply);
        if (ok && (!answer || !answer->starts_with("VAR:"))) __builtin_trap();
        if (ok && std::holds_alternative<std::string>(value) &&
            std::get<std::string>(value) != storeprotocol::ParseVarReply(*answer)->Value) {
          __builtin_trap();
        }
        break;
      }
      case 1: {
        // One variable per "VAR" line of six fields or more up to "DONE";
        // nothing without "DONE" or after "ERR".
        std::vector<std::string> expected;
        bool done = false;
        storeprotocol::TLineFramer framer;
        framer.Append(reply);
        std::string line;
        while (!done && framer.NextLine(line)) {
          const std::string_view word = storeprotocol::FirstWord(line);
          if (word == storeprotocol::WordDone) {
            done = true;
          } else if (word == storeprotocol::WordErr) {
            break;
          } else if (auto var = storeprotocol::ParseVarWithNameReply(line)) {
            expected.push_back(var->Name);
          }
        }
        if (!done) expected.clear();
        const TStoreClient_Variables variables = client.ReadAllVar();
        if (variables.size() != expected.size()) __builtin_trap();
        for (size_t i = 0; i < variables.size(); ++i) {
          if (variables[i].Name != expected[i]) __builtin_trap();
        }
        break;
      }
      case 2: (void)client.ReadInt(name); break;
      case 3: (void)client.ReadFloat(name); break;
      case 4: (void)client.ReadStr(name); break;
      case 5: (void)client.ReadBit(name); break;
      case 6: (void)client.WriteStr(name, "value:with:colons"); break;
      case 7: client.Delete(name); break;
    }
  } catch (const platform::Exception&) {
    // The typed reads' documented failures.
  }
  return 0;
}
