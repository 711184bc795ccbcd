// The store's network side: one TCP listener, one thread per connection,
// request lines classified by the store protocol and answered. The server
// owns no data: every table operation and every log line of a connection is
// handed to the process's main thread with platform::Synchronize (the
// connection thread blocks meanwhile), so requests never run concurrently;
// a get-all listing is formed in pieces, one synchronized call each.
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
class StopSignal;
class TcpServer;
class TcpConnection;
}  // namespace platform

namespace storeprotocol {
struct TRequest;
}  // namespace storeprotocol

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
using TServerTCP_ProcDelVar = std::function<void(const std::string& AVarName)>;

// Where a get-all listing formed in pieces has got to. Between two pieces
// other requests run, and a piece goes on after the last name listed. So
// every variable is listed at most once, in name order, each line whole and
// as the variable was when its piece was formed: what changes ahead of the
// listing shows as it then is (a variable created there is listed, one
// deleted there is not), what changes behind it does not.
struct TVarListingCursor {
  bool Started = false;
  std::string LastName;  // the last name listed, once Started
  bool Done = false;     // every variable has been listed
};
// Appends the framed get-all "VAR" lines of the variables after ACursor (at
// least one while any is left), until AReply has grown by at least AMaxBytes
// or the table ends, and moves ACursor on; false when a variable could not
// be read. Runs on the main thread, so each piece holds up other requests
// only as long as forming AMaxBytes takes.
using TServerTCP_ProcGetAllVarPiece =
    std::function<bool(TVarListingCursor& ACursor, size_t AMaxBytes, std::string& AReply)>;

class TServerTCP {
 public:
  // Connections served at once. A plant has a connection per module instance
  // and per data view, a few dozen; the cap lies well below the store unit's
  // open-file limit (and the usual default of 1024), so that no number of
  // idle connections can make the store run out of descriptors.
  static constexpr size_t MaxConnections = 512;
  // Milliseconds a peer may take no byte of a reply before its connection is
  // dropped. A reader takes a listing line by line, each within its 1000 ms
  // reply window; one that takes nothing for this long has stopped reading.
  static constexpr int ReplyStallTimeoutMs = 5000;
  // A get-all listing is formed in pieces of about this many bytes, each in
  // one call on the main thread (a fraction of a millisecond), and a piece
  // is formed only when the connection's socket has room for it.
  static constexpr size_t ListingPieceBytes = 32 * 1024;
  // Pieces formed and not yet handed to the system, store-wide: the memory
  // the store holds for unsent listings (under 400 KiB). A connection waits
  // for one to come free. Pieces are formed one after another on the main
  // thread, so more would not list faster; they would only queue more work
  // ahead of the other requests.
  static constexpr size_t ListingPieces = 8;
  // A connection's socket holds at most about twice this much of a reply
  // (the system doubles it): what the store's side keeps for a peer that
  // does not read, and room for a piece whenever the socket says it has
  // room.
  static constexpr int SendBufferBytes = 256 * 1024;
  // A port that only connections hold (one in TIME-WAIT frees itself within
  // a minute) is tried again for this long, with a line in the log every
  // BindRetryLogMs, before the start fails.
  static constexpr int BindRetryMs = 120000;
  static constexpr int BindRetryLogMs = 5000;

  // Binds AIP:APort (an empty AIP means every local IPv4 address; 0 picks
  // a free port) and starts listening. Its own log lines go straight to
  // AProcMeldung on the calling thread. Raises platform::Exception for a
  // port outside 0 to 65535, and when the address cannot be bound: at once
  // when it is not local or a listener holds the port; when only
  // connections hold it, after trying again for BindRetryMs (by
  // platform::Now), or as soon as AStop is set. Every callback is required.
  TServerTCP(TServerTCP_ProcMeldung AProcMeldung, TServerTCP_ProcSetVar AProcSetVar,
             TServerTCP_ProcGetVar AProcGetVar, TServerTCP_ProcGetAllVarPiece AProcGetAllVarPiece,
             TServerTCP_ProcDelVar AProcDelVar, std::string AIP, int32_t APort,
             std::shared_ptr<platform::StopSignal> AStop = nullptr);
  // Stops listening, ends every connection and joins its thread; no callback
  // runs afterwards.
  ~TServerTCP();
  TServerTCP(const TServerTCP&) = delete;
  TServerTCP& operator=(const TServerTCP&) = delete;

  uint16_t BoundPort() const;

  // One received line (without CR LF, bytes above 127 already read as "?"),
  // classified and served; the reply bytes go into AReply (empty: no reply),
  // a listing whole. What each connection thread runs per line (but for a
  // listing, which it sends piece by piece, never whole); public so that the
  // request handling can be driven without a socket.
  void HandleLine(const std::string& ALine, std::string& AReply);

  const std::string IP;
  const int32_t Port;

 private:
  // Connection thread: serves lines until the peer closes, the line rules
  // are broken or the server stops.
  void TCPServerExecute(platform::TcpConnection& AConnection);
  // A log line through the main thread; never throws.
  void SyncMeldung(const std::string& ALine) noexcept;
  // Binds, trying again while only connections hold the port (see the
  // constructor).
  void BindWaiting(uint16_t APort, const platform::StopSignal* AStop);
  // Serves a parsed request that is no listing; the reply bytes go into
  // AReply (empty: no reply).
  void HandleRequest(const storeprotocol::TRequest& ARequest, std::string& AReply);
  // Appends the next piece of a listing to APiece (the listing's end with
  // "DONE"); true when the listing has ended. A variable that cannot be
  // read ends it with "ERR" in place of the piece (the whole reply when
  // APiece holds all of it).
  bool FormListingPiece(TVarListingCursor& ACursor, std::string& APiece);
  // Sends a listing piece by piece, each formed once the socket has room,
  // in a buffer of the store-wide budget. False when the server stops
  // meanwhile. Raises when the peer does not take it (see
  // ReplyStallTimeoutMs) or a piece cannot be sent; part of the listing may
  // have gone out then.
  bool SendListing(platform::TcpConnection& AConnection);

  TServerTCP_ProcMeldung ProcMeldung;
  TServerTCP_ProcSetVar ProcSetVar;
  TServerTCP_ProcGetVar ProcGetVar;
  TServerTCP_ProcGetAllVarPiece ProcGetAllVarPiece;
  TServerTCP_ProcDelVar ProcDelVar;
  class TListingBuffers;
  std::unique_ptr<TListingBuffers> FListingBuffers;
  // Last, so that it stops (and joins) before the callbacks and buffers go.
  std::unique_ptr<platform::TcpServer> TCPServer;
};
