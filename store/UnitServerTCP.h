// The store's network side: one TCP listener, one thread per connection,
// request lines classified by the store protocol and answered. The server
// owns no data: every table operation and every log line of a connection is
// handed to the process's main thread with platform::Synchronize (the
// connection thread blocks meanwhile), so requests never run concurrently.
// Create and destroy it on one thread; destruction joins every connection
// thread, serving synchronized calls meanwhile when it runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class TcpServer;
class TcpConnection;
}  // namespace platform

// Result of one get: the variable's texts as they go on the wire.
struct TVarGetResult {
  std::string Name;
  std::string Kind;   // "I", "F", "S" or "B"
  std::string Value;
  uint16_t Quality = 0;
  int64_t TimeStamp = 0;
  bool Result = false;
};

struct TVarGetAllResult {
  bool Result = false;
  std::vector<TVarGetResult> Variables;  // in ascending name order
};

struct TVarSetResult {
  bool Result = false;
};

using TServerTCP_ProcMeldung = std::function<void(const std::string& ALine)>;
using TServerTCP_ProcSetVar =
    std::function<TVarSetResult(const std::string& AVarName, const std::string& AKind,
                                const std::string& AQuality, const std::string& ATimestamp,
                                const std::string& AValue)>;
using TServerTCP_ProcGetVar = std::function<TVarGetResult(const std::string& AVarName)>;
using TServerTCP_ProcGetAllVar = std::function<TVarGetAllResult()>;
using TServerTCP_ProcDelVar = std::function<void(const std::string& AVarName)>;
// Optional: appends every variable's get-all "VAR" line, framed, to AReply in
// one go (the bytes the server would form from ProcGetAllVar's result);
// false when a variable could not be read. Saves a copy of every variable's
// texts per listing.
using TServerTCP_ProcGetAllVarWire = std::function<bool(std::string& AReply)>;

class TServerTCP {
 public:
  // Connections served at once. A plant has a connection per module instance
  // and per data view, a few dozen; the cap lies well below the store unit's
  // open-file limit (and the usual default of 1024), so that no number of
  // idle connections can make the store run out of descriptors.
  static constexpr size_t MaxConnections = 512;
  // Milliseconds a peer may take no byte of a reply before its connection is
  // dropped. A reader takes a listing line by line, each within its 1000 ms
  // reply window; one that takes nothing for this long has stopped reading,
  // and its reply (the size of the table for a listing) is freed.
  static constexpr int ReplyStallTimeoutMs = 5000;

  // Binds AIP:APort (an empty AIP means every local IPv4 address; the port
  // is taken as a 16-bit number, 0 picks a free one) and starts listening.
  // Its own log lines go straight to AProcMeldung on the calling thread.
  // Raises platform::Exception when the address cannot be bound.
  TServerTCP(TServerTCP_ProcMeldung AProcMeldung, TServerTCP_ProcSetVar AProcSetVar,
             TServerTCP_ProcGetVar AProcGetVar, TServerTCP_ProcGetAllVar AProcGetAllVar,
             TServerTCP_ProcDelVar AProcDelVar, std::string AIP, int32_t APort,
             TServerTCP_ProcGetAllVarWire AProcGetAllVarWire = nullptr);
  // Stops listening, ends every connection and joins its thread; no callback
  // runs afterwards.
  ~TServerTCP();
  TServerTCP(const TServerTCP&) = delete;
  TServerTCP& operator=(const TServerTCP&) = delete;

  uint16_t BoundPort() const;

  // One received line (without CR LF, bytes above 127 already read as "?"),
  // classified and served; the reply bytes go into AReply (empty: no reply).
  // What each connection thread runs per line; public so that the request
  // handling can be driven without a socket.
  void HandleLine(const std::string& ALine, std::string& AReply);

  const std::string IP;
  const int32_t Port;

 private:
  // Connection thread: serves lines until the peer closes, the line rules
  // are broken or the server stops.
  void TCPServerExecute(platform::TcpConnection& AConnection);
  // A log line through the main thread; never throws.
  void SyncMeldung(const std::string& ALine) noexcept;

  TServerTCP_ProcMeldung ProcMeldung;
  TServerTCP_ProcSetVar ProcSetVar;
  TServerTCP_ProcGetVar ProcGetVar;
  TServerTCP_ProcGetAllVar ProcGetAllVar;
  TServerTCP_ProcDelVar ProcDelVar;
  TServerTCP_ProcGetAllVarWire ProcGetAllVarWire;
  // Last, so that it stops (and joins) before the callbacks go.
  std::unique_ptr<platform::TcpServer> TCPServer;
};
