// The scripted UA TCP server: one thread accepts and reads, the test's
// thread writes its answers; FSendMutex keeps whole messages apart and their
// sequence numbers in order.
#include "tests/platform/opc/ScriptedUaServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/opc/UaClient.h"
#include "platform/opc/UaCodec.h"

namespace opctest {

namespace {

using namespace platform::opcua;

// Plays the server side of the OPC UA binary protocol on a loopback port, without security and for
// one connection at a time. The accept thread joins chunks into requests in Serve(); Answer()
// replies to session and subscription setup itself and queues other services. The test fetches
// those with Take(), builds a body with helpers such as ResponseHead() or PublishResponse(), and
// returns it through Send() under the same request id. Override() replaces the next answer to one
// service. FMutex guards the queue, the overrides and the connection count; FSendMutex guards the
// connection's descriptor, channel id and counters.
constexpr uint32_t IdOpenSecureChannelResponse = 449;
// The ids on this line and the next are those of requests; Answer() adds 3 to get the response's
// id, so 461 is answered with 464.
constexpr uint32_t IdCreateSession = 461, IdActivateSession = 467, IdCloseSession = 473;
constexpr uint32_t IdCreateSubscription = 787, IdCreateMonitoredItems = 751;
constexpr uint32_t IdDataChangeNotification = 811;
constexpr uint32_t IdBrowseResponse = 530, IdBrowseNextResponse = 536;

// Overwrites four bytes in little-endian order, as the protocol wants: 0x00010203 becomes 03 02 01
// 00. The string must already reach at + 4.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
}

// Skips a request header; the fields follow.
void SkipRequestHeader(UaReader& r) {
  // Token, timestamp, request handle, diagnostics mask, audit id, timeout hint and additional
  // header: the values are dropped, but each must be read to move the reader to the service's own
  // fields.
  r.NodeIdValue();
  r.I64();
  r.U32();
  r.U32();
  r.String();
  r.U32();
  r.ExtensionObjectValue();
}

}  // namespace

ScriptedUaServer::ScriptedUaServer() {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one, and getsockname reads it back for Url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListen, 8) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(FWake, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("Scripted server: ") + std::strerror(errno));
  }
  FPort = ntohs(addr.sin_port);
  // Started last, because the thread uses FListen and FWake. The socket already listens, so a
  // client may connect before the thread first polls.
  FThread = std::thread([this] { AcceptLoop(); });
}

ScriptedUaServer::~ScriptedUaServer() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  // The byte is never read, so FWake[0] stays readable and ends the poll in Serve() as well as the
  // one in AcceptLoop(). The join must precede the closes, since the thread still uses these
  // descriptors.
  const char c = 1;
  (void)!::write(FWake[1], &c, 1);
  FThread.join();
  for (int fd : {FListen, FWake[0], FWake[1]}) ::close(fd);
}

std::string ScriptedUaServer::Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(FPort); }

int ScriptedUaServer::Connections() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FConnections;
}

size_t ScriptedUaServer::Queued() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests.size();
}

// Id 0 takes the oldest request; another id takes the first match and leaves the rest in order.
// With 5, 7, 5 queued, asking for 7 leaves 5, 5. The queue is searched before waiting, so a
// request already there is found even with a timeout of 0. On a timeout the output is left
// unchanged.
bool ScriptedUaServer::Take(Request& request, uint32_t serviceId, int timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto it = FRequests.begin(); it != FRequests.end(); ++it) {
      if (serviceId != 0 && it->ServiceId != serviceId) continue;
      request = std::move(*it);
      FRequests.erase(it);
      return true;
    }
    if (FQueued.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

void ScriptedUaServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    // After EINTR both revents are still zero from their initialisation, so the loop simply polls
    // again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FConnections;
      // Requests left from the previous connection carry request ids that mean nothing on the new
      // one.
      FRequests.clear();
    }
    {
      // Each connection gets a new channel id, while sequence and subscription numbers start over,
      // so a test can predict them after a reconnect.
      std::lock_guard<std::mutex> lock(FSendMutex);
      FConn = fd;
      ++FChannelId;
      FSequence = 0;
      FNextSubscription = SubscriptionId;
    }
    // Runs on this thread, so a second client waits in the listen backlog until the first
    // connection ends.
    Serve(fd);
    {
      // Cleared under the lock before the close, so no sender can write to a closed descriptor or
      // to one whose number has been reused.
      std::lock_guard<std::mutex> lock(FSendMutex);
      FConn = -1;
    }
    ::close(fd);
  }
}

// Reads the client's messages until it closes, we are stopped or the test
// drops the connection.
void ScriptedUaServer::Serve(int fd) {
  // TCP may deliver a message in pieces, so this reads on until n bytes are there. False means the
  // peer closed, an error occurred or the destructor woke us; n = 0 succeeds at once.
  const auto readAll = [&](std::string& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      const ssize_t k = ::recv(fd, out.data() + got, n - got, 0);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return true;
  };
  // Keyed by request id, so chunks of different requests may interleave.
  std::map<uint32_t, std::string> partial;
  std::string header, body;
  while (readAll(header, 8)) {
    UaReader h(header);
    const std::string type = h.Bytes(3);
    const char chunk = static_cast<char>(h.U8());
    const uint32_t size = h.U32();
    // The size counts the 8-byte header too; a smaller value would wrap around in the subtraction.
    // The 16 MiB limit keeps a bad length from causing a huge allocation.
    if (size < 8 || size > (1u << 24) || !readAll(body, size - 8)) return;
    try {
      UaReader r(body);
      if (type == "HEL") {
        // The acknowledge message is 28 bytes: "ACKF", the size patched in at offset 4, version 0,
        // both buffer sizes, and two zeros for no limit on message size and chunk count. It
        // carries no sequence number, hence SendRaw() and not Send().
        UaWriter w;
        w.Bytes("ACKF");
        w.U32(0);
        w.U32(0);
        w.U32(UaClient::OurBufferSize);
        w.U32(UaClient::OurBufferSize);
        w.U32(0);
        w.U32(0);
        w.PatchU32(4, static_cast<uint32_t>(w.Size()));
        SendRaw(w.Data());
        continue;
      }
      if (type == "CLO") return;
      r.U32();  // channel id
      // An OPN chunk names the security policy, sender certificate and receiver thumbprint where
      // other chunks have a token id.
      if (type == "OPN") {
        r.String();
        r.String();
        r.String();
      } else {
        r.U32();  // token
      }
      r.U32();  // sequence
      const uint32_t requestId = r.U32();
      std::string& whole = partial[requestId];
      whole += body.substr(r.Position());
      // 'C' waits for more chunks and 'F' completes the request. With another letter, such as 'A'
      // for abort, what was gathered is discarded without an answer.
      if (chunk == 'C') continue;
      const std::string message = std::move(whole);
      partial.erase(requestId);
      if (chunk != 'F') continue;
      UaReader m(message);
      const NodeId service = m.NodeIdValue();
      SkipRequestHeader(m);
      // Handled here and not in Answer(), because the reply must go out with the OPN header.
      if (std::string answer; type == "OPN" && TakeOverride(service.Numeric, answer)) {
        Send(requestId, answer, 0, 'F', "OPN");
        continue;
      }
      if (type == "OPN") {
        UaWriter w;
        w.Bytes(ResponseHead(IdOpenSecureChannelResponse));
        w.U32(0);
        {
          // The lock ends with this block: Send() below takes the same mutex, which is not
          // recursive.
          std::lock_guard<std::mutex> lock(FSendMutex);
          w.U32(FChannelId);
        }
        w.U32(1);  // token
        w.I64(DateTimeNow());
        w.U32(3600000);
        w.NullString();
        Send(requestId, w.Data(), 0, 'F', "OPN");
        continue;
      }
      Answer(requestId, service.Numeric, message.substr(m.Position()));
    } catch (const EUaError&) {
      return;  // what a broken client sends ends the connection
    }
  }
}

// Holds one answer per service: a second call before the request arrives replaces the first. The
// body must be complete, including its response head.
void ScriptedUaServer::Override(uint32_t serviceId, std::string body) {
  std::lock_guard<std::mutex> lock(FMutex);
  FOverrides[serviceId] = std::move(body);
}

bool ScriptedUaServer::TakeOverride(uint32_t serviceId, std::string& body) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto it = FOverrides.find(serviceId);
  if (it == FOverrides.end()) return false;
  body = std::move(it->second);
  // Removed on use, so the following request of this service gets the normal treatment again.
  FOverrides.erase(it);
  return true;
}

void ScriptedUaServer::Answer(uint32_t requestId, uint32_t serviceId, const std::string& fields) {
  // Checked before the switch, so an override also replaces the built-in answers. For a service
  // that is otherwise queued, it means Take() does not see that request.
  if (std::string body; TakeOverride(serviceId, body)) {
    Send(requestId, body);
    return;
  }
  UaWriter w;
  switch (serviceId) {
    case IdCreateSession: {
      w.Bytes(ResponseHead(IdCreateSession + 3));
      w.NodeIdValue(NodeId(1, 1000));
      w.NodeIdValue(NodeId::StringId(1, "token"));
      w.Double(60000);
      w.String(std::string(32, 'n'));
      w.NullString();
      // One endpoint description follows, ending with the U8 security level. Its fields have no
      // tags on the wire, so the order of these writes is the format; a length of -1 stands for a
      // null array.
      w.ArrayLength(1);
      w.String(Url());
      w.String("urn:scripted");
      w.NullString();
      w.LocalizedTextValue({"", "Scripted"});
      w.U32(0);
      w.NullString();
      w.NullString();
      w.ArrayLength(-1);
      w.NullString();  // certificate
      w.U32(1);        // None
      w.String(SecurityPolicyNone);
      w.ArrayLength(1);
      w.String("anonymous");
      w.U32(0);
      w.NullString();
      w.NullString();
      w.NullString();
      w.String(TransportProfileBinary);
      w.U8(0);
      w.ArrayLength(-1);
      w.NullString();
      w.NullString();
      w.U32(0);
      break;
    }
    case IdActivateSession:
      w.Bytes(ResponseHead(IdActivateSession + 3));
      w.String(std::string(32, 'm'));
      w.ArrayLength(-1);
      w.ArrayLength(-1);
      break;
    case IdCloseSession: w.Bytes(ResponseHead(IdCloseSession + 3)); break;
    case IdCreateSubscription:
      w.Bytes(ResponseHead(IdCreateSubscription + 3));
      {
        // Scoped for the same reason as the channel id: Send() at the end of this method locks
        // FSendMutex again.
        std::lock_guard<std::mutex> lock(FSendMutex);
        w.U32(FNextSubscription++);
      }
      w.Double(1000);
      // Lifetime count 60 and keep-alive count 10, which respects the standard's rule that the
      // lifetime be at least three times the keep-alive.
      w.U32(60);
      w.U32(10);
      break;
    case IdCreateMonitoredItems: {
      UaReader r(fields);
      // Skips the subscription id and the timestamps choice. Of the items only the count is used:
      // each is accepted, and they are numbered from 1 in request order, so three items get ids 1,
      // 2 and 3.
      r.U32();
      r.U32();
      const int32_t n = r.ArrayLength(20);
      w.Bytes(ResponseHead(IdCreateMonitoredItems + 3));
      w.ArrayLength(n);
      for (int32_t i = 0; i < n; ++i) {
        w.U32(0);
        w.U32(static_cast<uint32_t>(i + 1));
        w.Double(500);
        w.U32(1);
        w.ExtensionObjectValue({});
      }
      w.ArrayLength(-1);
      break;
    }
    default: {
      // The request waits for the test's thread, which answers by request id. The return skips the
      // common Send() below, as there is no body yet.
      std::lock_guard<std::mutex> lock(FMutex);
      FRequests.push_back({requestId, serviceId, fields});
      FQueued.notify_all();
      return;
    }
  }
  Send(requestId, w.Data());
}

// Splits the body into chunks and sends them as one message. With chunkBody 10, a body of 25 bytes
// goes out as 10, 10 and 5, marked 'C', 'C' and the caller's last letter.
void ScriptedUaServer::Send(uint32_t requestId, const std::string& body, size_t chunkBody, char last,
                            const char* type, uint32_t sequenceDelta) {
  std::lock_guard<std::mutex> lock(FSendMutex);
  // Zero means a single chunk; the added 1 keeps the size above zero for an empty body, which
  // still produces one final chunk.
  if (chunkBody == 0) chunkBody = body.size() + 1;
  std::string wire;
  size_t pos = 0;
  do {
    const size_t n = std::min(chunkBody, body.size() - pos);
    const bool final = pos + n == body.size();
    UaWriter w;
    w.Bytes(std::string_view(type, 3));
    w.U8(static_cast<uint8_t>(final ? last : 'C'));
    w.U32(0);
    w.U32(FChannelId);
    if (std::strcmp(type, "OPN") == 0) {
      w.String(SecurityPolicyNone);
      w.NullString();
      w.NullString();
    } else {
      w.U32(1);
    }
    // Only the first chunk moves by sequenceDelta, the others by 1. From 4 with a delta of 3,
    // three chunks get 7, 8 and 9, so a test can create a gap; later messages count on from there.
    FSequence += pos == 0 ? sequenceDelta : 1;
    w.U32(FSequence);
    w.U32(requestId);
    w.Bytes(std::string_view(body).substr(pos, n));
    // The size is known only now, so it replaces the zero written at offset 4.
    PutU32(w.Data(), 4, static_cast<uint32_t>(w.Size()));
    wire += w.Data();
    pos += n;
  } while (pos < body.size());
  SendLocked(wire);
}

void ScriptedUaServer::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(FSendMutex);
  SendLocked(bytes);
}

// A client that stopped reading (after it gave up on the connection) must
// not hang the test: what does not go out within two seconds is dropped.
void ScriptedUaServer::SendLocked(const std::string& bytes) {
  // The caller must hold FSendMutex. The two seconds cover the whole buffer, not each send, and
  // part of a message may have gone out when they end. Without a connection the bytes are dropped
  // silently.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t sent = 0;
  while (FConn >= 0 && sent < bytes.size()) {
    // MSG_DONTWAIT turns a full socket buffer into EAGAIN, so the wait happens in poll, where the
    // deadline applies; MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(FConn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fd{FConn, POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

void ScriptedUaServer::Drop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Unused overrides must not answer requests of the next connection.
    FOverrides.clear();
  }
  std::lock_guard<std::mutex> lock(FSendMutex);
  // Only shut down, not closed: the descriptor belongs to the accept thread, whose recv then
  // returns 0, so that Serve() ends and AcceptLoop() closes it.
  if (FConn >= 0) ::shutdown(FConn, SHUT_RDWR);
}

// Gives the type id and the common response header, to which a caller appends the service's
// fields. The request handle is always 0 and not the client's.
std::string ScriptedUaServer::ResponseHead(uint32_t responseId, uint32_t status) {
  UaWriter w;
  w.NodeIdValue(NodeId(0, responseId));
  w.I64(DateTimeNow());
  w.U32(0);
  w.U32(status);
  w.U8(0);  // no diagnostics
  w.ArrayLength(-1);
  w.ExtensionObjectValue({});
  return w.Data();
}

std::string ScriptedUaServer::PublishResponse(uint32_t subscriptionId, uint32_t sequence,
                                              const std::vector<std::pair<uint32_t, std::string>>& values) {
  // The notification is encoded on its own first, because it travels as the body of an extension
  // object. Each value is copied as it is after its client handle, so the caller must pass an
  // encoded DataValue.
  UaWriter n;
  n.ArrayLength(static_cast<int32_t>(values.size()));
  for (const auto& [handle, value] : values) {
    n.U32(handle);
    n.Bytes(value);
  }
  n.ArrayLength(-1);
  UaWriter w;
  w.Bytes(ResponseHead(829));
  w.U32(subscriptionId);
  w.ArrayLength(-1);
  w.Boolean(false);
  w.U32(sequence);
  w.I64(DateTimeNow());
  w.ArrayLength(1);
  w.ExtensionObjectValue({NodeId(0, IdDataChangeNotification), 1, n.Data()});
  w.ArrayLength(-1);
  w.ArrayLength(-1);
  return w.Data();
}

std::string ScriptedUaServer::BrowseResponse(bool next, const std::string& continuationPoint,
                                             const std::vector<std::string>& variables) {
  UaWriter w;
  // Both services share the same result layout and differ only in the type id.
  w.Bytes(ResponseHead(next ? IdBrowseNextResponse : IdBrowseResponse));
  w.ArrayLength(1);
  w.U32(0);
  // A null continuation point tells the client that there is nothing more to fetch.
  if (continuationPoint.empty()) {
    w.NullString();
  } else {
    w.String(continuationPoint);
  }
  w.ArrayLength(static_cast<int32_t>(variables.size()));
  for (const auto& text : variables) {
    const NodeId id = ParseNodeId(text);
    w.NodeIdValue(NodeId(0, 47));  // HasComponent
    w.Boolean(true);
    w.ExpandedNodeIdValue({id, "", 0});
    // The node id's text also serves as browse name and display name, so a test can recognise a
    // node by any of them.
    w.QualifiedNameValue({id.Namespace, text});
    w.LocalizedTextValue({"", text});
    w.U32(NodeClass::Variable);
    w.ExpandedNodeIdValue({NodeId(0, 63), "", 0});  // BaseDataVariableType
  }
  w.ArrayLength(-1);  // no diagnostics
  return w.Data();
}

// Encodes a DataValue holding an array of DataValues, each with an array of null variants' type 0.
// Null elements take no bytes, so the result is 6 + 6 * outer bytes whatever inner is: 1000 and
// 1000000 give 6006 bytes that announce a thousand million elements.
std::string ScriptedUaServer::NestedNullArrays(int outer, int inner) {
  UaWriter w;
  w.U8(0x01);
  w.U8(0x80 | static_cast<uint8_t>(BuiltinType::DataValue));
  w.I32(outer);
  for (int i = 0; i < outer; ++i) {
    w.U8(0x01);
    w.U8(0x80);
    w.I32(inner);
  }
  return w.Data();
}

}  // namespace opctest
