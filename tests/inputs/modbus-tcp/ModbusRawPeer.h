// A scripted Modbus TCP peer for tests: a TcpServer on 127.0.0.1 (port 0 by
// default) that reads whole request frames (the 7 header bytes, then the
// length they give), records them and hands each to a responder, which
// answers on the connection as it likes (whole frames, pieces, nothing,
// a close). Responders run on the connection threads; the records are
// guarded by one mutex and waited for with a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/TcpServer.h"

namespace modbustest {

using Bytes = std::vector<uint8_t>;

// "01 00 0A" and the like, for readable expectations.
inline std::string Hex(const Bytes& ABytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < ABytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += digits[ABytes[i] >> 4];
    text += digits[ABytes[i] & 15];
  }
  return text;
}

// A reply frame to ARequest: its transaction identifier, protocol 0, the
// length of APdu plus the unit byte, the request's unit, then APdu.
inline Bytes ReplyTo(const Bytes& ARequest, const Bytes& APdu) {
  const size_t length = APdu.size() + 1;
  Bytes frame = {ARequest[0], ARequest[1], 0, 0, static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length & 0xFF), ARequest[6]};
  frame.insert(frame.end(), APdu.begin(), APdu.end());
  return frame;
}

class RawPeer {
 public:
  // ARequest is the whole frame; AIndex counts requests over all
  // connections from 0. Return normally to read the next request on this
  // connection; close it with AConnection.Close().
  using Responder =
      std::function<void(platform::TcpConnection& AConnection, const Bytes& ARequest, int AIndex)>;

  explicit RawPeer(Responder AResponder, uint16_t APort = 0)
      : FResponder(std::move(AResponder)), FServer([this](platform::TcpConnection& c) { Serve(c); }) {
    FServer.Bind("127.0.0.1", APort);
    FServer.Start();
  }
  ~RawPeer() { FServer.Stop(); }

  uint16_t Port() const { return FServer.BoundPort(); }

  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  int Connections() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FConnections;
  }
  // Waits (bounded) until ACount requests were received.
  bool WaitForRequests(size_t ACount) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FRequests.size() >= ACount; });
  }
  // Waits (bounded) until ACount connections have ended.
  bool WaitForClosed(int ACount) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FClosed >= ACount; });
  }

  // Sends and swallows the failure of a client that has gone.
  static void Send(platform::TcpConnection& AConnection, const Bytes& ABytes) {
    try {
      AConnection.Send(ABytes);
    } catch (const platform::Exception&) {
    }
  }

 private:
  void Serve(platform::TcpConnection& AConnection) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FConnections;
    }
    for (;;) {
      Bytes frame;
      if (AConnection.ReadBytes(frame, 7, -1) != platform::ReadStatus::Ok) break;
      const size_t length = static_cast<size_t>((frame[4] << 8) | frame[5]);
      if (length < 2 || AConnection.ReadBytes(frame, length - 1, 5000) != platform::ReadStatus::Ok) break;
      int index = 0;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        index = static_cast<int>(FRequests.size());
        FRequests.push_back(frame);
      }
      FChanged.notify_all();
      FResponder(AConnection, frame, index);
      if (!AConnection.Connected()) break;
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FClosed;
    }
    FChanged.notify_all();
  }

  Responder FResponder;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<Bytes> FRequests;
  int FConnections = 0;
  int FClosed = 0;
  platform::TcpServer FServer;  // last: stopped before the members its threads use
};

}  // namespace modbustest
