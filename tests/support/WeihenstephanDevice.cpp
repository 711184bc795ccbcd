// The scripted Weihenstephan device. Connection threads read requests and
// send replies; the state they share with the test thread sits behind one
// mutex, and every change is announced on one condition variable.
#include "tests/support/WeihenstephanDevice.h"

#include <poll.h>

#include <algorithm>
#include <exception>

#include "platform/TcpServer.h"

namespace testsupport {

namespace {

constexpr uint16_t StatusUnknown = 1;

// Waits up to ADelay, ending early when the device stops; true when it did.
bool PauseOrStop(platform::TcpConnection& AConnection, std::chrono::milliseconds ADelay) {
  // Without a delay nothing is waited for, but a stop is still reported.
  if (ADelay.count() <= 0) return AConnection.Stopping();
  pollfd fd = {AConnection.GetStopSignal()->Fd(), POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + ADelay;
  for (;;) {
    // Measured anew against the fixed end, so an early wake-up does not lengthen the pause. The
    // cast rounds down and poll gets 1 ms more: 49.7 ms left becomes 49, then 50.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (AConnection.Stopping()) return true;
    if (left.count() <= 0) return false;
    ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

}  // namespace

// ---- WeihenstephanReply ----

std::string WeihenstephanReply::Header(uint16_t AStatus, uint32_t AWord) {
  // Status in bytes 0 and 1, zeros in 2 and 3, the word in 4 to 7, low byte first: Header(1,
  // 0x01020304) gives 01 00 00 00 04 03 02 01.
  std::string bytes(8, '\0');
  bytes[0] = static_cast<char>(AStatus & 0xFF);
  bytes[1] = static_cast<char>(AStatus >> 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((AWord >> (8 * i)) & 0xFF);
  return bytes;
}

std::string WeihenstephanReply::Characters(std::u16string_view AText) {
  std::string bytes;
  for (char16_t c : AText) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

WeihenstephanReply WeihenstephanReply::Value(uint32_t AValue, uint16_t AStatus) {
  return Raw(Header(AStatus, AValue));
}

WeihenstephanReply WeihenstephanReply::Text(std::u16string_view AText) {
  // The word counts 16-bit units, not bytes: u"AB" gives the count 2 and 4 bytes of text, 12 bytes
  // in all.
  return Raw(Header(0, static_cast<uint32_t>(AText.size())) + Characters(AText));
}

WeihenstephanReply WeihenstephanReply::Raw(std::string ABytes) {
  WeihenstephanReply reply;
  reply.Segments.push_back({std::chrono::milliseconds(0), std::move(ABytes)});
  return reply;
}

// With no segments, Serve sends nothing and does not count a reply.
WeihenstephanReply WeihenstephanReply::Silent() { return WeihenstephanReply(); }

WeihenstephanReply WeihenstephanReply::Close() {
  WeihenstephanReply reply;
  reply.CloseAfter = true;
  return reply;
}

// Joins the segments and cuts them anew, so 12 bytes with offsets {4, 8} become three segments of
// 4. Offsets must ascend: one at or before the last cut is skipped, one past the end is clamped.
// The first pause is kept and later ones become APause, so call Then afterwards if its own pause
// matters.
WeihenstephanReply& WeihenstephanReply::SplitAt(const std::vector<size_t>& AOffsets,
                                                std::chrono::milliseconds APause) {
  std::string all;
  for (const auto& s : Segments) all += s.Bytes;
  const std::chrono::milliseconds first = Segments.empty() ? std::chrono::milliseconds(0) : Segments.front().Pause;
  Segments.clear();
  size_t start = 0;
  for (size_t cut : AOffsets) {
    cut = std::min(cut, all.size());
    if (cut <= start) continue;
    Segments.push_back({Segments.empty() ? first : APause, all.substr(start, cut - start)});
    start = cut;
  }
  Segments.push_back({Segments.empty() ? first : APause, all.substr(start)});
  return *this;
}

WeihenstephanReply& WeihenstephanReply::After(std::chrono::milliseconds ADelay) {
  // A reply without segments gets an empty one to carry the delay. Serve then waits, sends
  // nothing, and still counts it as a reply.
  if (Segments.empty()) Segments.push_back({ADelay, std::string()});
  else Segments.front().Pause = ADelay;
  return *this;
}

WeihenstephanReply& WeihenstephanReply::Then(std::string ABytes, std::chrono::milliseconds APause) {
  Segments.push_back({APause, std::move(ABytes)});
  return *this;
}

WeihenstephanReply& WeihenstephanReply::ThenClose() {
  CloseAfter = true;
  return *this;
}

// ---- WeihenstephanDevice ----

WeihenstephanDevice::WeihenstephanDevice(uint16_t APort) : FRequestedPort(APort) { Start(); }

WeihenstephanDevice::~WeihenstephanDevice() { Stop(); }

void WeihenstephanDevice::Start() {
  if (FServer) return;
  auto server = std::make_unique<platform::TcpServer>([this](platform::TcpConnection& c) { Serve(c); });
  // Once started, FPort holds the bound port, so a Stop followed by Start comes back where clients
  // expect the device.
  server->Bind("127.0.0.1", FPort != 0 ? FPort : FRequestedPort);
  server->Start();
  FPort = server->BoundPort();
  // Stored last, so an exception from Bind or Start leaves the device stopped and Start can be
  // called again.
  FServer = std::move(server);
}

// Values, scripted replies, recorded requests and counters belong to the device and outlast a
// restart.
void WeihenstephanDevice::Stop() {
  if (!FServer) return;
  FServer->Stop();
  FServer.reset();
}

void WeihenstephanDevice::SetValue(uint16_t ATag, uint32_t AValue) {
  std::lock_guard<std::mutex> lock(FMutex);
  FValues[ATag] = AValue;
}

void WeihenstephanDevice::SetText(uint16_t ATag, std::u16string AText) {
  std::lock_guard<std::mutex> lock(FMutex);
  FTexts[ATag] = std::move(AText);
}

void WeihenstephanDevice::SetConfig(std::u16string AText) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Tells an empty configuration, answered as a text of length 0, from none at all, answered with
  // StatusUnknown.
  FHasConfig = true;
  FConfig = std::move(AText);
}

// Each scripted reply serves one request, whatever its command and whichever connection it comes
// from.
void WeihenstephanDevice::Script(WeihenstephanReply AReply) {
  std::lock_guard<std::mutex> lock(FMutex);
  FScript.push_back(std::move(AReply));
}

std::vector<WeihenstephanRequest> WeihenstephanDevice::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

size_t WeihenstephanDevice::Connections() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FConnections;
}

size_t WeihenstephanDevice::RepliesSent() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRepliesSent;
}

bool WeihenstephanDevice::WaitUntil(const std::function<bool()>& ACheck, std::chrono::milliseconds ATimeout) const {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    // Called without FMutex, because checks such as Requests() lock it themselves and would
    // deadlock.
    if (ACheck()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Short slices: ACheck may look at state outside the device too.
    std::unique_lock<std::mutex> lock(FMutex);
    // A change between the check and this wait goes unnoticed, but the 20 ms slice limits the
    // delay before the next check.
    FChanged.wait_until(lock, std::min(end, now + std::chrono::milliseconds(20)));
  }
}

bool WeihenstephanDevice::WaitForRequests(size_t ACount, std::chrono::milliseconds ATimeout) const {
  // Counts from the device's construction, not from this call, so a test that waits twice must
  // raise ACount.
  return WaitUntil([&] { return Requests().size() >= ACount; }, ATimeout);
}

bool WeihenstephanDevice::WaitForReplies(size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitUntil([&] { return RepliesSent() >= ACount; }, ATimeout);
}

void WeihenstephanDevice::Changed() { FChanged.notify_all(); }

WeihenstephanReply WeihenstephanDevice::ReplyTo(const WeihenstephanRequest& ARequest) {
  // Called with FMutex held.
  if (!FScript.empty()) {
    // Scripted replies go first, in the order they were queued; the stored values are consulted
    // once the queue is empty.
    WeihenstephanReply reply = std::move(FScript.front());
    FScript.pop_front();
    return reply;
  }
  const auto textReply = [](const std::u16string& AText) { return WeihenstephanReply::Text(AText); };
  switch (ARequest.Command()) {
    case 2:
      if (auto it = FValues.find(ARequest.Tag()); it != FValues.end()) return WeihenstephanReply::Value(it->second);
      break;
    case 8:
      if (auto it = FTexts.find(ARequest.Tag()); it != FTexts.end()) return textReply(it->second);
      break;
    case 10:
      if (FHasConfig) return textReply(FConfig);
      break;
    default: break;
  }
  // Reached for an unset tag, a missing configuration or any other command, so a request without a
  // script still gets an 8-byte answer.
  return WeihenstephanReply::Value(0, StatusUnknown);
}

void WeihenstephanDevice::Serve(platform::TcpConnection& AConnection) {
  size_t connection = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Numbered from 1 under the lock, so requests recorded from parallel connections can be told
    // apart.
    connection = ++FConnections;
  }
  Changed();
  while (!AConnection.Stopping()) {
    std::vector<uint8_t> bytes;
    // The short timeout brings the loop back to its Stopping() test while the client is idle.
    const platform::ReadStatus status = AConnection.ReadBytes(bytes, 8, 50);
    if (status == platform::ReadStatus::Timeout) continue;
    if (status != platform::ReadStatus::Ok) return;

    WeihenstephanRequest request;
    std::copy(bytes.begin(), bytes.end(), request.Bytes.begin());
    request.Connection = connection;
    WeihenstephanReply reply;
    {
      // Recording the request and taking its reply under one lock keeps FRequests and the script
      // in step when several connections ask at once.
      std::lock_guard<std::mutex> lock(FMutex);
      FRequests.push_back(request);
      reply = ReplyTo(request);
    }
    Changed();

    bool gone = false;
    for (const auto& segment : reply.Segments) {
      // Pauses and sends run without FMutex, so a slow reply does not block the test thread or
      // other connections.
      if (PauseOrStop(AConnection, segment.Pause)) return;
      if (segment.Bytes.empty()) continue;
      try {
        AConnection.Send(segment.Bytes);
      } catch (const std::exception&) {
        gone = true;  // the client dropped the connection meanwhile
        break;
      }
    }
    // Counted after the last segment, so WaitForReplies does not return while the reply is still
    // being sent. One broken off by a failed send counts too.
    if (!reply.Segments.empty()) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        ++FRepliesSent;
      }
      Changed();
    }
    if (gone || reply.CloseAfter) return;
  }
}

}  // namespace testsupport
