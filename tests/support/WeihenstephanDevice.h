// A Weihenstephan device on 127.0.0.1 for tests and trials: it records every
// 8-byte request and answers either from a script of replies (given bytes,
// split into segments, delayed, followed by surplus bytes or a close, or no
// answer at all) or, when the script is used up, from its tables of tag
// values, tag texts and configuration document, as a small sample device
// would. Each connection is served on a thread of its own; the test thread
// configures, inspects, stops and restarts the device. Every public call is
// safe from any thread except Start and Stop, which belong to the owner.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TcpConnection;
class TcpServer;
}  // namespace platform

namespace testsupport {

// One request as it arrived.
struct WeihenstephanRequest {
  std::array<uint8_t, 8> Bytes{};
  size_t Connection = 0;  // 1 for the first connection accepted, and so on

  uint8_t Command() const { return Bytes[0]; }
  uint16_t Tag() const { return static_cast<uint16_t>(Bytes[2] | (Bytes[3] << 8)); }
};

// What the device does for one request: sends its segments in order, each
// after its pause, then closes the connection when told to. No segments and
// no close: the request is never answered.
struct WeihenstephanReply {
  struct Segment {
    std::chrono::milliseconds Pause{0};
    std::string Bytes;
  };
  std::vector<Segment> Segments;
  bool CloseAfter = false;

  // The 8-byte head: status, two unused bytes, value or character count.
  static std::string Header(uint16_t AStatus, uint32_t AWord);
  // 16-bit characters, low byte first.
  static std::string Characters(std::u16string_view AText);

  static WeihenstephanReply Value(uint32_t AValue, uint16_t AStatus = 0);
  // Header with the text's length, then its characters.
  static WeihenstephanReply Text(std::u16string_view AText);
  static WeihenstephanReply Raw(std::string ABytes);
  static WeihenstephanReply Silent();
  // Closes the connection without answering.
  static WeihenstephanReply Close();

  // Cuts the bytes sent so far into pieces at the given offsets; every piece
  // after the first follows APause after the one before.
  WeihenstephanReply& SplitAt(const std::vector<size_t>& AOffsets, std::chrono::milliseconds APause);
  // Waits ADelay before the first byte.
  WeihenstephanReply& After(std::chrono::milliseconds ADelay);
  // Further bytes (surplus), APause after the last segment.
  WeihenstephanReply& Then(std::string ABytes, std::chrono::milliseconds APause = std::chrono::milliseconds(0));
  WeihenstephanReply& ThenClose();
};

class WeihenstephanDevice {
 public:
  // Listens on 127.0.0.1 at APort (0: a free port).
  explicit WeihenstephanDevice(uint16_t APort = 0);
  ~WeihenstephanDevice();
  WeihenstephanDevice(const WeihenstephanDevice&) = delete;
  WeihenstephanDevice& operator=(const WeihenstephanDevice&) = delete;

  uint16_t Port() const { return FPort; }
  // The device goes away: the listener and every connection close.
  void Stop();
  // It comes back on the same port.
  void Start();

  // The sample device's tables; a tag or document not set answers status 1.
  void SetValue(uint16_t ATag, uint32_t AValue);
  void SetText(uint16_t ATag, std::u16string AText);
  void SetConfig(std::u16string AText);
  // Queues a reply for the next request not yet answered; scripted replies
  // come before the tables.
  void Script(WeihenstephanReply AReply);

  std::vector<WeihenstephanRequest> Requests() const;
  size_t Connections() const;
  // Replies whose bytes were all handed to the connection (or could not be,
  // the peer being gone).
  size_t RepliesSent() const;
  // Waits until ACheck holds; it is checked whenever the device's state
  // changes. False when ATimeout passed first.
  bool WaitUntil(const std::function<bool()>& ACheck,
                 std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  bool WaitForRequests(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;
  bool WaitForReplies(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const;

 private:
  void Serve(platform::TcpConnection& AConnection);
  WeihenstephanReply ReplyTo(const WeihenstephanRequest& ARequest);
  void Changed();

  const uint16_t FRequestedPort;
  uint16_t FPort = 0;
  std::unique_ptr<platform::TcpServer> FServer;

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::map<uint16_t, uint32_t> FValues;
  std::map<uint16_t, std::u16string> FTexts;
  bool FHasConfig = false;
  std::u16string FConfig;
  std::deque<WeihenstephanReply> FScript;
  std::vector<WeihenstephanRequest> FRequests;
  size_t FConnections = 0;
  size_t FRepliesSent = 0;
};

}  // namespace testsupport
