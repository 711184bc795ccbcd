// The store server: reads request lines on each connection's thread, runs the
// table operation on the main thread through one Synchronize per request and
// writes the reply from the connection thread, so one slow reader never holds
// up the main thread. A get-all reply is formed into one buffer (by the
// table's own listing callback when there is one) and sent with one call. A
// connection that takes no byte of its reply for ReplyStallTimeoutMs is
// dropped, and connections past MaxConnections are closed at once, so that
// no local peer can take the store's memory or descriptors from the others.
#include "store/UnitServerTCP.h"

#include <arpa/inet.h>

#include <charconv>
#include <exception>
#include <string_view>
#include <utility>

#include "common/StoreProtocol.h"
#include "common/UnitTools.h"
#include "platform/TcpServer.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

namespace sp = storeprotocol;

// Reply buffer a connection keeps between requests: plenty for any reply but
// a listing.
constexpr size_t KeptReplyCapacity = 65536;

// Addresses reachable from this machine only; anything else exposes the
// protocol, which has no authentication, to the network.
bool IsLoopbackAddress(const std::string& AIP) {
  if (AIP == "localhost" || AIP == "::1") return true;
  in_addr addr{};
  if (inet_pton(AF_INET, AIP.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

TServerTCP::TServerTCP(TServerTCP_ProcMeldung AProcMeldung, TServerTCP_ProcSetVar AProcSetVar,
                       TServerTCP_ProcGetVar AProcGetVar, TServerTCP_ProcGetAllVar AProcGetAllVar,
                       TServerTCP_ProcDelVar AProcDelVar, std::string AIP, int32_t APort,
                       TServerTCP_ProcGetAllVarWire AProcGetAllVarWire)
    : IP(std::move(AIP)),
      Port(APort),
      ProcMeldung(std::move(AProcMeldung)),
      ProcSetVar(std::move(AProcSetVar)),
      ProcGetVar(std::move(AProcGetVar)),
      ProcGetAllVar(std::move(AProcGetAllVar)),
      ProcDelVar(std::move(AProcDelVar)),
      ProcGetAllVarWire(std::move(AProcGetAllVarWire)) {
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
  // The port is a 16-bit number, as the clients read theirs.
  TCPServer->Bind(IP, static_cast<uint16_t>(Port));
  if (!IsLoopbackAddress(IP)) {
    ProcMeldung("TServerTCP.Create: Warning: listening on " +
                (IP.empty() ? std::string("every local IPv4 address") : IP) +
                "; the store protocol has no authentication");
  }
  TCPServer->Start();
  ProcMeldung("TServerTCP.Create: Init TCP Server object done!");
}

TServerTCP::~TServerTCP() {
  // Joins every connection thread; on the main thread it serves their
  // pending synchronized calls meanwhile.
  TCPServer->Stop();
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
    reply.clear();
    try {
      HandleLine(line, reply);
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
      // One that stopped reading goes with its reply, which may be as large
      // as the table.
      SyncMeldung("TServerTCP.TCPServerExecute: Reply not taken, connection dropped=" + peer + "; " + e.what());
      break;
    }
    // A listing's buffer is not kept for an idle connection.
    if (reply.capacity() > KeptReplyCapacity) std::string().swap(reply);
  }
  SyncMeldung("TServerTCP.TCPServerDisconnect: Disconnect=" + peer);
}

void TServerTCP::HandleLine(const std::string& ALine, std::string& AReply) {
  sp::TRequest request = sp::ParseRequest(ALine);
  switch (request.Type) {
    case sp::TRequestType::Empty:
      return;

    case sp::TRequestType::GetAll: {
      bool ok = false;
      if (ProcGetAllVarWire) {
        platform::Synchronize([&] { ok = ProcGetAllVarWire(AReply); });
      } else {
        TVarGetAllResult all;
        platform::Synchronize([&] { all = ProcGetAllVar(); });
        ok = all.Result;
        if (ok) {
          size_t estimate = 8;
          for (const TVarGetResult& var : all.Variables) {
            estimate += 40 + var.Name.size() * 4 / 3 + var.Value.size();
          }
          AReply.reserve(estimate);
          for (const TVarGetResult& var : all.Variables) {
            sp::AppendVarWithNameLine(AReply, Encode64(var.Name), var.Kind, var.Quality, var.TimeStamp,
                                      var.Value);
          }
        }
      }
      if (!ok) {
        SyncMeldung("TServerTCP.TCPServerExecute: Error get all variables");
        AReply = sp::Frame(sp::WordErr);
        return;
      }
      AReply += sp::Frame(sp::WordDone);
      return;
    }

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

    case sp::TRequestType::Unknown:
      break;
  }
  SyncMeldung("TServerTCP.TCPServerExecute: Unknown telegram");
  AReply = sp::Frame(sp::WordUnknown);
}
