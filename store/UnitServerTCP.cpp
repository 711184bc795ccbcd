// The store server: reads request lines on each connection's thread, runs the
// table operation on the main thread through one Synchronize per request and
// writes the reply from the connection thread, so one slow reader never holds
// up the main thread. A get-all reply goes out in pieces: each is formed (one
// Synchronize) only when the socket has room for it, in one of a fixed set
// of buffers shared by all connections (TListingBuffers, its own mutex), so
// listings nobody reads hold neither the store's memory nor its main thread.
// A connection that takes no byte of its reply for ReplyStallTimeoutMs is
// dropped, and connections past MaxConnections are closed at once, so that
// no local peer can take the store's memory or descriptors from the others.
#include "store/UnitServerTCP.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "common/StoreProtocol.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/TcpServer.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

namespace sp = storeprotocol;

// How often a bind is tried again while only connections hold the port.
constexpr int BindRetryIntervalMs = 500;

// Addresses reachable from this machine only; anything else exposes the
// protocol, which has no authentication, to the network.
bool IsLoopbackAddress(const std::string& AIP) {
  if (AIP == "localhost" || AIP == "::1") return true;
  in_addr addr{};
  if (inet_pton(AF_INET, AIP.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

// The store-wide budget for unsent listings: ListingPieces buffers, each
// large enough for a piece and the line that ends it, allocated on first use
// and kept while the server runs. Any connection thread; Close (the server
// stopping) ends every wait.
class TServerTCP::TListingBuffers {
 public:
  static constexpr size_t Capacity = ListingPieceBytes + storeprotocol::MaxReplyLineLength + 16;

  // A buffer to form a piece in, once one is free; nullptr after Close.
  std::string* Acquire() {
    std::unique_lock<std::mutex> lock(FMutex);
    FFreed.wait(lock, [this] { return FClosed || !FFree.empty() || FCreated < ListingPieces; });
    if (FClosed) return nullptr;
    if (FFree.empty()) {
      FBuffers[FCreated].reserve(Capacity);
      FFree.push_back(&FBuffers[FCreated++]);
    }
    std::string* buffer = FFree.back();
    FFree.pop_back();
    buffer->clear();
    return buffer;
  }
  void Release(std::string* ABuffer) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FFree.push_back(ABuffer);
    }
    FFreed.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FClosed = true;
    }
    FFreed.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FFreed;
  std::string FBuffers[ListingPieces];
  std::vector<std::string*> FFree;
  size_t FCreated = 0;
  bool FClosed = false;
};

TServerTCP::TServerTCP(TServerTCP_ProcMeldung AProcMeldung, TServerTCP_ProcSetVar AProcSetVar,
                       TServerTCP_ProcGetVar AProcGetVar, TServerTCP_ProcGetAllVarPiece AProcGetAllVarPiece,
                       TServerTCP_ProcDelVar AProcDelVar, std::string AIP, int32_t APort,
                       std::shared_ptr<platform::StopSignal> AStop)
    : IP(std::move(AIP)),
      Port(APort),
      ProcMeldung(std::move(AProcMeldung)),
      ProcSetVar(std::move(AProcSetVar)),
      ProcGetVar(std::move(AProcGetVar)),
      ProcGetAllVarPiece(std::move(AProcGetAllVarPiece)),
      ProcDelVar(std::move(AProcDelVar)),
      FListingBuffers(std::make_unique<TListingBuffers>()) {
  ProcMeldung("TServerTCP.Create: Init TCP Server object");
  TCPServer = std::make_unique<platform::TcpServer>(
      [this](platform::TcpConnection& AConnection) { TCPServerExecute(AConnection); },
      [this](const std::string& AMessage) {
        SyncMeldung("TServerTCP.TCPServerException: " + AMessage);
      });
  TCPServer->SetStatusHandler(
      [this](const std::string& AStatus) { SyncMeldung("TServerTCP.TCPServerStatus: Status: " + AStatus); });
  TCPServer->SetConnectionLimit(MaxConnections, [this](size_t ARefused) {
    SyncMeldung("TServerTCP.TCPServerConnect: Connection limit reached; Refused=" + std::to_string(ARefused));
  });
  ProcMeldung("TServerTCP.Create: Add binding " + IP + ":" + std::to_string(Port));
  // The port is a 16-bit number, as the clients read theirs; any other
  // number fails the start rather than listening where no client looks.
  if (Port < 0 || Port > 65535) {
    throw platform::Exception("Port " + std::to_string(Port) + " is outside 0 to 65535");
  }
  BindWaiting(static_cast<uint16_t>(Port), AStop.get());
  if (!IsLoopbackAddress(IP)) {
    ProcMeldung("TServerTCP.Create: Warning: listening on " +
                (IP.empty() ? std::string("every local IPv4 address") : IP) +
                "; the store protocol has no authentication");
  }
  TCPServer->Start();
  ProcMeldung("TServerTCP.Create: Init TCP Server object done!");
}

TServerTCP::~TServerTCP() {
  // Ends every wait for a listing buffer (such a connection ends as
  // stopped), then joins every connection thread; on the main thread it
  // serves their pending synchronized calls meanwhile.
  FListingBuffers->Close();
  TCPServer->Stop();
}

void TServerTCP::BindWaiting(uint16_t APort, const platform::StopSignal* AStop) {
  // Real time bounds the wait as well, should the clock jump back.
  const auto started = platform::Now();
  const auto startedSteady = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(BindRetryMs);
  std::optional<platform::SystemTime> logged;
  for (;;) {
    try {
      TCPServer->Bind(IP, APort);
      return;
    } catch (const platform::EAddressInUse& e) {
      if (e.Listening()) throw;
      const auto now = platform::Now();
      if (now - started >= limit || std::chrono::steady_clock::now() - startedSteady >= limit) throw;
      if (!logged || now - *logged >= std::chrono::milliseconds(BindRetryLogMs) || now < *logged) {
        logged = now;
        ProcMeldung(std::string("TServerTCP.Create: Waiting for the port; ") + e.what());
      }
      if (!AStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(BindRetryIntervalMs));
      } else if (AStop->WaitFor(BindRetryIntervalMs)) {
        throw platform::Exception(std::string(e.what()) + "; stopped while waiting for the port");
      }
    }
  }
}

uint16_t TServerTCP::BoundPort() const { return TCPServer->BoundPort(); }

void TServerTCP::SyncMeldung(const std::string& ALine) noexcept {
  try {
    platform::Synchronize([&] { ProcMeldung(ALine); });
  } catch (...) {
    // Logging must not end a connection.
  }
}

void TServerTCP::TCPServerExecute(platform::TcpConnection& AConnection) {
  const std::string peer = AConnection.PeerText();
  SyncMeldung("TServerTCP.TCPServerConnect: Connect=" + peer);
  AConnection.SetWriteStallTimeout(ReplyStallTimeoutMs);
  try {
    AConnection.SetSendBufferSize(SendBufferBytes);
  } catch (const std::exception&) {
    // The system's own size then: only the memory kept for the peer differs.
  }
  std::string line;
  std::string reply;
  // A complete line still buffered is returned even after a stop; no request
  // is served once the server stops.
  while (!AConnection.Stopping()) {
    const platform::ReadStatus status = AConnection.ReadLine(line, -1);
    if (status == platform::ReadStatus::TooLong || status == platform::ReadStatus::Error) {
      SyncMeldung("TServerTCP.TCPServerException: " + AConnection.LastError());
      break;
    }
    if (status != platform::ReadStatus::Ok) break;  // closed by the peer, or stopping
    // The wire is 7-bit ASCII.
    for (char& c : line) {
      if (static_cast<unsigned char>(c) > 127) c = '?';
    }
    // Parsed once: whatever the parser takes for a listing goes out piece
    // by piece, never formed whole.
    const sp::TRequest request = sp::ParseRequest(line);
    if (request.Type == sp::TRequestType::GetAll) {
      try {
        if (!SendListing(AConnection)) break;  // the server stops
      } catch (const std::exception& e) {
        if (AConnection.Stopping()) break;
        SyncMeldung("TServerTCP.TCPServerExecute: Reply not taken, connection dropped=" + peer + "; " + e.what());
        break;
      }
      continue;
    }
    reply.clear();
    try {
      HandleRequest(request, reply);
    } catch (const std::exception& e) {
      if (AConnection.Stopping()) break;
      SyncMeldung(std::string("TServerTCP.TCPServerExecute: Exception=") + e.what());
      continue;
    }
    if (reply.empty()) continue;
    try {
      AConnection.Send(reply);
    } catch (const std::exception& e) {
      if (AConnection.Stopping()) break;
      // The peer may have part of the reply: the connection cannot go on.
      SyncMeldung("TServerTCP.TCPServerExecute: Reply not taken, connection dropped=" + peer + "; " + e.what());
      break;
    }
  }
  SyncMeldung("TServerTCP.TCPServerDisconnect: Disconnect=" + peer);
}

void TServerTCP::HandleLine(const std::string& ALine, std::string& AReply) {
  const sp::TRequest request = sp::ParseRequest(ALine);
  if (request.Type != sp::TRequestType::GetAll) {
    HandleRequest(request, AReply);
    return;
  }
  TVarListingCursor cursor;
  while (!FormListingPiece(cursor, AReply)) {
  }
}

void TServerTCP::HandleRequest(const sp::TRequest& request, std::string& AReply) {
  switch (request.Type) {
    case sp::TRequestType::Empty:
      return;

    case sp::TRequestType::Get: {
      TVarGetResult var;
      platform::Synchronize([&] { var = ProcGetVar(request.Name); });
      if (!var.Result) {
        SyncMeldung("TServerTCP.TCPServerExecute: Error get variable; Variable=" + request.NameField);
        AReply = sp::Frame(sp::WordErr);
        return;
      }
      AReply = sp::BuildVar(var.Kind, var.Quality, var.TimeStamp, var.Value);  // wire form
      AReply += sp::LineEnd;
      return;
    }

    case sp::TRequestType::Set: {
      const std::string kind = platform::UpperAscii(request.Kind);
      TVarSetResult result;
      platform::Synchronize([&] {
        result = ProcSetVar(request.Name, kind, request.Quality, request.TimeStamp, request.Value);
      });
      if (!result.Result) {
        SyncMeldung("TServerTCP.TCPServerExecute: Error set variable; Variable=" + request.Name);
        AReply = sp::Frame(sp::WordErr);
        return;
      }
      AReply = sp::Frame(sp::WordAck);
      return;
    }

    case sp::TRequestType::Del:
      platform::Synchronize([&] { ProcDelVar(request.Name); });
      AReply = sp::Frame(sp::WordAck);
      return;

    case sp::TRequestType::GetAll:  // the callers list themselves
    case sp::TRequestType::Unknown:
      break;
  }
  SyncMeldung("TServerTCP.TCPServerExecute: Unknown telegram");
  AReply = sp::Frame(sp::WordUnknown);
}

bool TServerTCP::FormListingPiece(TVarListingCursor& ACursor, std::string& APiece) {
  bool ok = false;
  platform::Synchronize([&] { ok = ProcGetAllVarPiece(ACursor, ListingPieceBytes, APiece); });
  if (!ok) {
    SyncMeldung("TServerTCP.TCPServerExecute: Error get all variables");
    // A reader drops a listing that ends with "ERR", also after lines that
    // went out before. Assigned in place: a pooled buffer keeps its room.
    APiece.assign(sp::WordErr);
    APiece += sp::LineEnd;
    return true;
  }
  if (!ACursor.Done) return false;
  APiece += sp::Frame(sp::WordDone);
  return true;
}

bool TServerTCP::SendListing(platform::TcpConnection& AConnection) {
  TVarListingCursor cursor;
  for (bool ended = false; !ended;) {
    // A peer that does not read holds no buffer while its socket is full.
    AConnection.WaitForRoom();
    std::string* piece = FListingBuffers->Acquire();
    // Closed: the server stops, which sets the connections' stop signal
    // only after it woke every wait here.
    if (piece == nullptr) return false;
    try {
      ended = FormListingPiece(cursor, *piece);
      AConnection.Send(*piece);
    } catch (...) {
      FListingBuffers->Release(piece);
      throw;
    }
    FListingBuffers->Release(piece);
  }
  return true;
}
