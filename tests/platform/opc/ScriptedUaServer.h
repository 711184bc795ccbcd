// A UA TCP server whose answers the test writes byte for byte: it listens on
// a loopback port, answers the connection set-up the way a plain server does
// (HEL, OPN, CreateSession with one None endpoint, ActivateSession,
// CreateSubscription, CreateMonitoredItems, CloseSession) and queues every
// other request for the test, which answers with whatever bytes it likes:
// well-formed, malformed, chunked, for a request id nobody asked for. One
// connection at a time; a new one (a reconnect) replaces the old. Used by the
// client's tests and by its fuzz harness.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace opctest {

class ScriptedUaServer {
 public:
  struct Request {
    uint32_t RequestId = 0;
    uint32_t ServiceId = 0;  // the request's binary encoding id (631 Read, 826 Publish, ...)
    std::string Fields;      // the body after the request header
  };

  ScriptedUaServer();
  ~ScriptedUaServer();
  ScriptedUaServer(const ScriptedUaServer&) = delete;
  ScriptedUaServer& operator=(const ScriptedUaServer&) = delete;

  std::string Url() const;
  // Connections accepted so far (a reconnect counts one more).
  int Connections();
  // The oldest queued request of `serviceId` (0: of any service), waiting up
  // to `timeoutMs`; false when none came.
  bool Take(Request& request, uint32_t serviceId, int timeoutMs);
  // Requests queued and not yet taken.
  size_t Queued();

  // A MSG (or `type`) for `requestId` carrying `body`, cut into chunks of at
  // most `chunkBody` bytes (0: one chunk); the last chunk has type `last`
  // ('F'; 'C' leaves the message open). Sequence numbers follow on, unless
  // `sequenceDelta` moves this message's.
  void Send(uint32_t requestId, const std::string& body, size_t chunkBody = 0, char last = 'F',
            const char* type = "MSG", uint32_t sequenceDelta = 1);
  // Answers the next request of `serviceId` (446 OpenSecureChannel, 461
  // CreateSession, ...) with `body` (type id, header, fields) instead of the
  // plain answer.
  void Override(uint32_t serviceId, std::string body);
  // Bytes as they are onto the current connection.
  void SendRaw(const std::string& bytes);
  // Closes the current connection from the server's side and forgets the
  // overrides not used.
  void Drop();

  // A response's type id and header with `status` as the service result.
  static std::string ResponseHead(uint32_t responseId, uint32_t status = 0);
  // A PublishResponse with one DataChangeNotification of (client handle,
  // encoded DataValue) pairs.
  static std::string PublishResponse(uint32_t subscriptionId, uint32_t sequence,
                                     const std::vector<std::pair<uint32_t, std::string>>& values);
  // An encoded DataValue holding an array of `outer` DataValues, each with
  // an array of `inner` Null elements: six bytes per DataValue on the wire,
  // whatever `inner` is.
  static std::string NestedNullArrays(int outer, int inner);
  // A BrowseResponse (`next`: a BrowseNextResponse) with one Good result:
  // `continuationPoint` (empty: the last page) and a reference to a Variable
  // for each node id of `variables` ("ns=1;s=Tank.Level").
  static std::string BrowseResponse(bool next, const std::string& continuationPoint,
                                    const std::vector<std::string>& variables = {});
  // The id the first CreateSubscription of a connection gets (the client's
  // server-state watch); later ones count up from it.
  static constexpr uint32_t SubscriptionId = 7;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Answer(uint32_t requestId, uint32_t serviceId, const std::string& fields);
  void SendLocked(const std::string& bytes);
  bool TakeOverride(uint32_t serviceId, std::string& body);

  int FListen = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  std::thread FThread;

  std::mutex FSendMutex;
  int FConn = -1;
  uint32_t FChannelId = 0;
  uint32_t FSequence = 0;
  uint32_t FNextSubscription = SubscriptionId;

  std::mutex FMutex;
  std::condition_variable FQueued;
  std::deque<Request> FRequests;
  std::map<uint32_t, std::string> FOverrides;
  int FConnections = 0;
  bool FStop = false;
};

}  // namespace opctest
