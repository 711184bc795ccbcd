// The OPC UA client fed a server's messages. A scripted loopback server
// answers the connection set-up (session, the server-state subscription);
// then the input, read as records, drives both ends: start a service call,
// answer it, answer a publish request (with a data change for the watched
// server state or any other item), send chunks for a request nobody made,
// abort a response, or write raw bytes. Chunking, sequence numbers and
// request ids come from the record; a leading record may answer one step of
// the set-up instead. Nothing may crash or hang; the client either goes on
// or ends the connection.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "platform/opc/UaClient.h"
#include "tests/platform/opc/ScriptedUaServer.h"

using namespace platform::opcua;
using opctest::ScriptedUaServer;

namespace {

constexpr uint32_t IdPublish = 826;

class Quiet : public UaClientListener {
 public:
  void OnDataChange(uint32_t, std::vector<MonitoredValue>) override {}
  void OnSubscriptionLost(uint32_t, uint32_t) override {}
  void OnConnectionLost(uint32_t, const std::string&, bool) override {}
  void OnDiagnostic(const std::string&, const std::string&) override {}
};

ScriptedUaServer& Server() {
  static ScriptedUaServer* server = new ScriptedUaServer();  // lives as long as the process
  return *server;
}

// The set-up's requests a record may answer: OpenSecureChannel,
// CreateSession, ActivateSession, CreateSubscription, CreateMonitoredItems.
constexpr uint32_t SetupRequests[] = {446, 461, 467, 787, 751};

// Response type ids of the calls the harness makes, in the order of `kind`.
constexpr uint32_t CallResponses[] = {634, 530, 536, 676, 431, 425, 790, 754, 850};

void RunCall(UaClient& client, uint8_t kind) {
  try {
    switch (kind % 9) {
      case 0: client.Read({{NodeId(0, 2258)}, {NodeId::StringId(1, "Plant.Temp")}}, 0, 2); break;
      case 1: client.Browse({NodeId(0, 85)}, 0, 3); break;
      case 2: client.BrowseNext({"cp"}, false); break;
      case 3: client.Write({{NodeId(1, 5), Variant::Of(BuiltinType::Int32, int64_t{5})}}); break;
      case 4: client.GetEndpoints(client.EndpointUrlText()); break;
      case 5: client.FindServers(client.EndpointUrlText()); break;
      case 6: client.CreateSubscription(1000); break;
      case 7: client.CreateMonitoredItems(ScriptedUaServer::SubscriptionId, {{NodeId(1, 5), 9}, {NodeId(1, 6), 10}}, 500); break;
      case 8: client.DeleteSubscription(ScriptedUaServer::SubscriptionId); break;
    }
  } catch (const std::exception&) {
  }
}

// Whether the call thread has returned; waited for with a bound.
class Flag {
 public:
  void Set(bool v) {
    std::lock_guard<std::mutex> lock(FMutex);
    FValue = v;
    FChanged.notify_all();
  }
  bool Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FValue; });
  }
  bool Get() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FValue;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FValue = true;
};

struct Input {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  bool More() const { return Pos < Size; }
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, Size - Pos);
    std::string s(reinterpret_cast<const char*>(Data + Pos), n);
    Pos += n;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptedUaServer& server = Server();
  Quiet quiet;
  UaClient client(&quiet);
  SessionOptions options;
  options.ConnectTimeoutMs = 2000;
  options.RequestTimeoutMs = 2000;
  Input in{data, size};
  // A first byte 0xFE: the next record answers one step of the set-up.
  bool scripted = true;
  if (size > 0 && data[0] == 0xFE) {
    in.Byte();
    const uint8_t step = in.Byte();
    const size_t length = in.Byte() | (size_t{in.Byte()} << 8);
    const std::string fields = in.Bytes(length);
    const uint32_t request = SetupRequests[step % 5];
    server.Override(request, ScriptedUaServer::ResponseHead(request + 3) + fields);
    scripted = false;
  }
  try {
    client.Connect(server.Url(), options);
  } catch (const std::exception&) {
    if (scripted) __builtin_trap();  // the plain set-up always works
    server.Drop();
    client.Close();
    return 0;
  }
  std::deque<uint32_t> publishes;
  std::deque<uint32_t> answered;  // request ids no longer pending
  uint32_t callId = 0;
  uint32_t callResponse = 0;
  std::thread caller;
  Flag callDone;
  uint32_t publishSequence = 1;

  const auto collect = [&](int timeoutMs) {
    ScriptedUaServer::Request request;
    while (server.Take(request, IdPublish, timeoutMs)) {
      publishes.push_back(request.RequestId);
      timeoutMs = 0;
    }
  };
  const auto finishCall = [&] {
    if (caller.joinable()) caller.join();
    if (callId != 0) answered.push_back(callId);
    callId = 0;
  };
  collect(200);

  for (int records = 0; in.More() && records < 64 && client.Connected(); ++records) {
    const uint8_t op = in.Byte();
    const size_t length = in.Byte() | (size_t{in.Byte()} << 8);
    const std::string payload = in.Bytes(length);
    const size_t chunk = (op >> 4) & 3 ? payload.size() / ((op >> 4) & 3) + 1 : 0;
    const char last = op & 0x40 ? 'C' : 'F';
    const uint32_t delta = op & 0x80 ? 2 : 1;
    // The first payload byte picks a call or an item; the rest is the body.
    const uint8_t pick = payload.empty() ? 0 : static_cast<uint8_t>(payload[0]);
    const std::string rest = payload.empty() ? "" : payload.substr(1);
    switch (op & 0x0F) {
      case 0:
      case 1: {  // start a call and answer it, with our head or the input's
        if (!callDone.Get()) break;
        finishCall();
        const uint8_t kind = pick;
        callDone.Set(false);
        caller = std::thread([&, kind] {
          RunCall(client, kind);
          callDone.Set(true);
        });
        ScriptedUaServer::Request request;
        bool got = false;
        for (int i = 0; i < 100 && !got && !callDone.Get(); ++i) got = server.Take(request, 0, 10);
        if (!got) got = server.Take(request, 0, 0);
        if (!got) break;
        if (request.ServiceId == IdPublish) {
          publishes.push_back(request.RequestId);
          break;
        }
        callId = request.RequestId;
        callResponse = CallResponses[kind % 9];
        const std::string body =
            (op & 0x0F) == 0 ? ScriptedUaServer::ResponseHead(callResponse) + rest : rest;
        server.Send(callId, body, chunk, last, "MSG", delta);
        break;
      }
      case 2:  // more chunks for the call in flight
        if (callId != 0) server.Send(callId, payload, chunk, last, "MSG", delta);
        break;
      case 3:
      case 4: {  // a publish response: raw fields, or one data change of the input's value
        collect(0);
        if (publishes.empty()) break;
        const uint32_t id = publishes.front();
        publishes.pop_front();
        answered.push_back(id);
        const std::string body =
            (op & 0x0F) == 3
                ? ScriptedUaServer::ResponseHead(829) + payload
                : ScriptedUaServer::PublishResponse(ScriptedUaServer::SubscriptionId, publishSequence++,
                                                    {{pick % 4u, rest}});
        server.Send(id, body, chunk, last, "MSG", delta);
        collect(5);  // the client asks again once it has taken the answer
        break;
      }
      case 5: {  // chunks for a request that was never made or is answered
        const uint32_t id = !answered.empty() && (op & 0x80) ? answered.back() : 0x7000000u + (op & 0x30);
        server.Send(id, payload, chunk, last, "MSG", 1);
        break;
      }
      case 6: {  // abort a response
        UaWriter w;
        w.U32(0x80AB0000);
        w.String(payload);
        const uint32_t id = callId != 0 && !(op & 0x80) ? callId : (publishes.empty() ? 0x7000001u : publishes.front());
        server.Send(id, w.Data(), 0, 'A', "MSG", 1);
        break;
      }
      case 7: server.SendRaw(payload); break;
      case 8: {  // an OPN (renewal) answer out of the blue
        server.Send(callId != 0 ? callId : 1, payload, 0, 'F', "OPN", 1);
        break;
      }
      default: break;
    }
    if (callId != 0 && !(op & 0x40)) {
      // Let the call finish before the next record, so that runs repeat.
      if (callDone.Wait(50)) finishCall();
    }
  }
  // The end of the server: every call still waiting fails at once.
  server.Drop();
  finishCall();
  client.Close();
  return 0;
}
