// TCP client, stream and server over real sockets on 127.0.0.1 with ports
// the system picks. Client tests talk to a raw socket peer so that the bytes
// and their segmentation are exactly what the test sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "platform/Thread.h"
#include "tests/support/InstallTree.h"

namespace {

using namespace std::chrono_literals;
using platform::ReadStatus;
using platform::StopSignal;
using platform::TcpClient;
using platform::TcpConnection;
using platform::TcpServer;

// Generous limit for reads that should succeed; a test never waits for it
// unless it fails.
constexpr int LongMs = 10000;

class Socket {
 public:
  explicit Socket(int fd = -1) : FFd(fd) {}
  ~Socket() { Reset(); }
  Socket(Socket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    Reset();
    FFd = std::exchange(other.FFd, -1);
    return *this;
  }
  int Fd() const { return FFd; }
  void Reset() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A socket bound to 127.0.0.1 on a free port; listening unless told not to.
class RawListener {
 public:
  explicit RawListener(bool listening = true, int backlog = 16) : FSocket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr = Loopback(0);
    EXPECT_EQ(bind(FSocket.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(listen(FSocket.Fd(), backlog), 0);
    }
    FPort = LocalPort(FSocket.Fd());
  }
  uint16_t Port() const { return FPort; }
  Socket Accept() {
    Socket peer(accept(FSocket.Fd(), nullptr, nullptr));
    EXPECT_GE(peer.Fd(), 0);
    const int one = 1;
    setsockopt(peer.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return peer;
  }

 private:
  Socket FSocket;
  uint16_t FPort = 0;
};

void SendRaw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string RecvAll(int fd, size_t count) {
  std::string data(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(fd, data.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// A client connected to a raw peer.
struct Pair {
  RawListener Listener;
  TcpClient Client;
  Socket Peer;

  explicit Pair(std::shared_ptr<StopSignal> stop = nullptr) : Client(std::move(stop)) {
    Client.Connect("127.0.0.1", Listener.Port(), LongMs);
    Peer = Listener.Accept();
  }
};

std::vector<std::string> Bytewise(std::string_view text) {
  std::vector<std::string> segments;
  for (char c : text) segments.emplace_back(1, c);
  return segments;
}

template <typename Pred>
bool WaitUntil(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- line framing ----

struct FramingCase {
  const char* Name;
  std::vector<std::string> Segments;
  bool CloseAfter;
  std::vector<std::string> Lines;
  ReadStatus End;
};

TEST(TcpStreamTest, LineFraming) {
  const std::string max(16384, 'a');
  const std::string over(16385, 'c');
  const FramingCase cases[] = {
      {"several lines in one segment", {"a\r\nbb\r\n\r\nccc\r\n"}, true, {"a", "bb", "", "ccc"}, ReadStatus::Closed},
      {"one-byte segments", Bytewise("hello\r\nworld\r\n"), true, {"hello", "world"}, ReadStatus::Closed},
      {"lone CR and LF are data", {"x\ry\nz\n\r\r\n"}, true, {"x\ry\nz\n\r"}, ReadStatus::Closed},
      {"bytes above 127 come raw", {"\xC4\xD6\xFF\x80:\x01\r\n"}, true, {"\xC4\xD6\xFF\x80:\x01"}, ReadStatus::Closed},
      {"partial line at close", {"done\r\nhal", "f"}, true, {"done"}, ReadStatus::Closed},
      {"16384 bytes fit", {max + "\r\n"}, true, {max}, ReadStatus::Closed},
      {"16384 bytes with CR and LF apart", {max + "\r", "\n"}, true, {max}, ReadStatus::Closed},
      {"16385 bytes are too long", {"ok\r\n" + over + "\r\n"}, true, {"ok"}, ReadStatus::TooLong},
      // The peer keeps the connection open: the cap must hit without a CR LF.
      {"16385 bytes without CR LF", {over}, false, {}, ReadStatus::TooLong},
      {"16384 bytes then CR then more", {max + "\rx"}, false, {}, ReadStatus::TooLong},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Pair pair;
    std::thread sender([&] {
      for (const std::string& segment : c.Segments) SendRaw(pair.Peer.Fd(), segment);
      if (c.CloseAfter) shutdown(pair.Peer.Fd(), SHUT_WR);
    });
    std::vector<std::string> lines;
    std::string line;
    ReadStatus status;
    while ((status = pair.Client.ReadLine(line, LongMs)) == ReadStatus::Ok) lines.push_back(line);
    sender.join();
    EXPECT_EQ(lines, c.Lines);
    EXPECT_STREQ(platform::ReadStatusText(status), platform::ReadStatusText(c.End));
    if (status == ReadStatus::TooLong) {
      EXPECT_FALSE(pair.Client.Connected());
      EXPECT_EQ(pair.Client.LastError(), "Line longer than 16384 bytes");
      EXPECT_EQ(pair.Client.ReadLine(line, 0), ReadStatus::Error);
    }
  }
}

TEST(TcpStreamTest, PartialLineWaitsForItsEndAndTimeoutKeepsTheStream) {
  Pair pair;
  std::string line = "stale";
  EXPECT_EQ(pair.Client.ReadLine(line, 20), ReadStatus::Timeout);
  EXPECT_EQ(line, "");
  SendRaw(pair.Peer.Fd(), "VAR:I:192:17");
  EXPECT_EQ(pair.Client.ReadLine(line, 20), ReadStatus::Timeout);
  SendRaw(pair.Peer.Fd(), "00000000:5\r");
  EXPECT_EQ(pair.Client.ReadLine(line, 20), ReadStatus::Timeout);
  SendRaw(pair.Peer.Fd(), "\nACK\r\n");
  ASSERT_EQ(pair.Client.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "VAR:I:192:1700000000:5");
  ASSERT_EQ(pair.Client.ReadLine(line, 0), ReadStatus::Ok);
  EXPECT_EQ(line, "ACK");
  // A line of the full length whose CR has come but not its LF is not yet
  // too long.
  const std::string max(16384, 'm');
  SendRaw(pair.Peer.Fd(), max + "\r");
  EXPECT_EQ(pair.Client.ReadLine(line, 20), ReadStatus::Timeout);
  SendRaw(pair.Peer.Fd(), "\n");
  ASSERT_EQ(pair.Client.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, max);
  EXPECT_TRUE(pair.Client.Connected());
}

TEST(TcpStreamTest, SendAndSendLineDeliverEveryByte) {
  Pair pair;
  pair.Client.SendLine("GET:QQ==");
  EXPECT_EQ(RecvAll(pair.Peer.Fd(), 10), "GET:QQ==\r\n");
  // Far more than the socket buffers take at once: Send must loop.
  std::string big(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread reader([&] { received = RecvAll(pair.Peer.Fd(), big.size()); });
  pair.Client.Send(big);
  reader.join();
  EXPECT_TRUE(received == big);
}

TEST(TcpStreamTest, PeerCloseIsNoticedWithoutARead) {
  Pair pair;
  EXPECT_TRUE(pair.Client.Connected());
  // A late reply followed by the close: the close behind it still counts.
  SendRaw(pair.Peer.Fd(), "ACK\r\n");
  pair.Peer.Reset();
  EXPECT_TRUE(WaitUntil([&] { return !pair.Client.Connected(); }));
  std::string line;
  ASSERT_EQ(pair.Client.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "ACK");
  EXPECT_EQ(pair.Client.ReadLine(line, LongMs), ReadStatus::Closed);
  // The client can connect again on the same object.
  RawListener other;
  pair.Client.Connect("localhost", other.Port(), LongMs);
  EXPECT_TRUE(pair.Client.Connected());
  EXPECT_EQ(pair.Client.PeerPort(), other.Port());
}

TEST(TcpStreamTest, SendToAClosedPeerFails) {
  Pair pair;
  pair.Peer.Reset();
  // The first send may still be taken by the kernel; the reset it provokes
  // makes a later one fail.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) {
          pair.Client.SendLine("SET:QQ==:I:192:0:1");
          std::this_thread::sleep_for(1ms);
        }
      },
      platform::Exception);
  EXPECT_FALSE(pair.Client.Connected());
}

// ---- byte reads ----

TEST(TcpStreamTest, ByteReads) {
  Pair pair;
  std::vector<uint8_t> out;
  EXPECT_EQ(pair.Client.WaitForData(10), ReadStatus::Timeout);
  EXPECT_EQ(pair.Client.ReadBytes(out, 1, 10), ReadStatus::Timeout);

  // An 8-byte header arriving in pieces is read whole, nothing before.
  SendRaw(pair.Peer.Fd(), std::string("\x00\x00\x03", 3));
  EXPECT_EQ(pair.Client.ReadBytes(out, 8, 20), ReadStatus::Timeout);
  EXPECT_TRUE(out.empty());
  SendRaw(pair.Peer.Fd(), std::string("\x00\x78\x56\x34\x12\xFF\xFE", 7));
  ASSERT_EQ(pair.Client.ReadBytes(out, 8, LongMs), ReadStatus::Ok);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(pair.Client.BufferedCount(), 2u);

  out.clear();
  ASSERT_EQ(pair.Client.ReadAvailable(out, 1, 0), ReadStatus::Ok);
  EXPECT_EQ(out, std::vector<uint8_t>{0xFF});
  ASSERT_EQ(pair.Client.ReadAvailable(out, 100, 0), ReadStatus::Ok);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFE}));

  // A stale reply is dropped before a new request.
  SendRaw(pair.Peer.Fd(), "late reply");
  ASSERT_EQ(pair.Client.WaitForData(LongMs), ReadStatus::Ok);
  EXPECT_TRUE(WaitUntil([&] { return pair.Client.WaitForData(0) == ReadStatus::Ok && pair.Client.BufferedCount() == 10; }));
  EXPECT_EQ(pair.Client.DiscardBuffered(), 10u);
  EXPECT_EQ(pair.Client.BufferedCount(), 0u);

  // A block cut short by the close stays unread.
  SendRaw(pair.Peer.Fd(), "abc");
  pair.Peer.Reset();
  out.clear();
  EXPECT_EQ(pair.Client.ReadBytes(out, 4, LongMs), ReadStatus::Closed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(pair.Client.BufferedCount(), 3u);
  EXPECT_EQ(pair.Client.ReadBytes(out, 3, 0), ReadStatus::Ok);
  EXPECT_EQ(pair.Client.WaitForData(LongMs), ReadStatus::Closed);
}

TEST(TcpStreamTest, UnconnectedStreamReportsErrors) {
  TcpClient client;
  std::string line;
  std::vector<uint8_t> out;
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.ReadLine(line, 0), ReadStatus::Error);
  EXPECT_EQ(client.ReadBytes(out, 1, 0), ReadStatus::Error);
  EXPECT_EQ(client.WaitForData(0), ReadStatus::Error);
  EXPECT_EQ(client.LastError(), "not connected");
  EXPECT_THROW(client.SendLine("GETALL"), platform::Exception);
}

// ---- connecting ----

std::string ConnectError(TcpClient& client, const std::string& host, uint16_t port, int timeoutMs) {
  try {
    client.Connect(host, port, timeoutMs);
  } catch (const platform::Exception& e) {
    return e.what();
  }
  return "connected";
}

TEST(TcpClientTest, ConnectFailuresNameTheTargetAndReason) {
  RawListener notListening(false);  // bound, so the port is ours, but refuses
  const std::string port = std::to_string(notListening.Port());
  TcpClient client;
  EXPECT_EQ(ConnectError(client, "127.0.0.1", notListening.Port(), LongMs),
            "Connect to 127.0.0.1:" + port + " failed: Connection refused");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(ConnectError(client, "127.0.0.1", 0, LongMs), "Connect to 127.0.0.1:0 failed: port 0");
  EXPECT_EQ(ConnectError(client, "", 24488, LongMs), "Connect failed: no host given");
}

// A client whose local port happens to be the port it connects to (a
// store's port inside the ephemeral range) meets itself: TCP's simultaneous
// open connects the socket to itself. That is no server: the connect fails
// as a refused one does, and the port is free at once for the server that
// starts later (a closed self-connection would hold it for a minute).
TEST(TcpClientTest, ConnectionToItselfFailsAndLeavesThePortFree) {
  uint16_t port = 0;
  {
    RawListener reserve(false);
    port = reserve.Port();
  }
  TcpClient client;
  client.SetLocalPort(port);
  EXPECT_EQ(ConnectError(client, "127.0.0.1", port, LongMs),
            "Connect to 127.0.0.1:" + std::to_string(port) + " failed: connected to itself");
  EXPECT_FALSE(client.Connected());
  TcpServer server([](TcpConnection&) {});
  EXPECT_NO_THROW(server.Bind("127.0.0.1", port));
}

// A listener whose accept queue is full: the kernel drops further connection
// attempts, so a connect hangs without any traffic leaving this machine.
// Fills the queue with clients until one connect times out; returns false
// when that never happens (then the caller skips).
class FullListener {
 public:
  FullListener() : FListener(true, 0) {}
  uint16_t Port() const { return FListener.Port(); }
  bool Fill() {
    for (int i = 0; i < 16; ++i) {
      auto filler = std::make_unique<TcpClient>();
      try {
        filler->Connect("127.0.0.1", Port(), 200);
      } catch (const platform::Exception& e) {
        return std::string(e.what()).find("timed out") != std::string::npos;
      }
      FFillers.push_back(std::move(filler));
    }
    return false;
  }

 private:
  RawListener FListener;
  std::vector<std::unique_ptr<TcpClient>> FFillers;
};

TEST(TcpClientTest, ConnectTimesOut) {
  FullListener full;
  if (!full.Fill()) GTEST_SKIP() << "the accept queue never filled up";
  TcpClient client;
  EXPECT_EQ(ConnectError(client, "127.0.0.1", full.Port(), 100),
            "Connect to 127.0.0.1:" + std::to_string(full.Port()) + " timed out after 100 ms");
  EXPECT_FALSE(client.Connected());
}

// A stall limit ends a send to a peer that takes nothing, yet lets a slow
// reader take any amount as long as it keeps taking.
TEST(TcpStreamTest, StallTimeoutEndsASendOnlyWhenThePeerTakesNothing) {
  {
    Pair pair;  // the peer never reads
    pair.Client.SetWriteStallTimeout(100);
    const std::string big(64 * 1024 * 1024, 'x');
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    try {
      pair.Client.Send(big);
    } catch (const platform::Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Send timed out: the peer took nothing for 100 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(pair.Client.Connected());
  }
  Pair pair;
  pair.Client.SetWriteStallTimeout(300);
  const std::string big(16 * 1024 * 1024, 'y');
  std::atomic<size_t> received{0};
  std::thread reader([&] {
    std::vector<char> chunk(256 * 1024);
    while (received < big.size()) {
      std::this_thread::sleep_for(20ms);
      const ssize_t n = recv(pair.Peer.Fd(), chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
  });
  EXPECT_NO_THROW(pair.Client.Send(big));
  reader.join();
  EXPECT_EQ(received.load(), big.size());
}

// What counts is the peer's progress, not room in the socket: the system
// reports room only once about a third of the send buffer has drained, which
// a steady reader may take much longer than the stall limit to free. Such a
// reader must get every byte.
TEST(TcpStreamTest, AReaderSlowerThanTheSendBufferDrainsKeepsTheSendGoing) {
  RawListener listener;
  struct : TcpClient {
    using TcpStream::Fd;
  } client;
  client.Connect("127.0.0.1", listener.Port(), LongMs);
  Socket peer = listener.Accept();
  const int sendBuffer = 1 << 20;  // the system doubles it
  ASSERT_EQ(setsockopt(client.Fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  const int receiveBuffer = 64 << 10;
  ASSERT_EQ(setsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
  client.SetWriteStallTimeout(500);
  const std::string big(4 << 20, 'z');
  std::atomic<size_t> received{0};
  std::thread reader([&] {
    // About 1 MB/s: 100 KB every 100 ms.
    std::vector<char> chunk(100 << 10);
    while (received < big.size()) {
      std::this_thread::sleep_for(100ms);
      const ssize_t n = recv(peer.Fd(), chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
  });
  EXPECT_NO_THROW(client.Send(big));
  client.Close();  // what is still queued goes out; a failed send ends the reader
  reader.join();
  EXPECT_EQ(received.load(), big.size());
}

// ---- stopping from another thread ----

// Runs `blocked` on a thread and sets the stop signal once it had time to
// block; the test passes when `blocked` returns at all. The pause only makes
// it likely that the stop hits a wait in progress; a stop that comes first
// must end the wait as well.
void StopFromAnotherThread(const std::shared_ptr<StopSignal>& stop, const std::function<void()>& blocked) {
  std::atomic<bool> returned{false};
  std::thread t([&] {
    blocked();
    returned.store(true);
  });
  std::this_thread::sleep_for(50ms);
  stop->Signal();
  t.join();
  EXPECT_TRUE(returned.load());
}

TEST(TcpStopTest, StopEndsABlockedReadLine) {
  auto stop = std::make_shared<StopSignal>();
  Pair pair(stop);
  ReadStatus status = ReadStatus::Ok;
  std::string line;
  StopFromAnotherThread(stop, [&] { status = pair.Client.ReadLine(line, -1); });
  EXPECT_EQ(status, ReadStatus::Stopped);
  // A stop wins over arriving data until it is reset.
  SendRaw(pair.Peer.Fd(), "partial");
  EXPECT_EQ(pair.Client.ReadLine(line, -1), ReadStatus::Stopped);
  stop->Reset();
  SendRaw(pair.Peer.Fd(), "\r\n");
  ASSERT_EQ(pair.Client.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "partial");
}

TEST(TcpStopTest, StopEndsABlockedSend) {
  auto stop = std::make_shared<StopSignal>();
  Pair pair(stop);  // the peer never reads
  const std::string big(64 * 1024 * 1024, 'x');
  std::string error;
  StopFromAnotherThread(stop, [&] {
    try {
      pair.Client.Send(big);
    } catch (const platform::Exception& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(error, "Send stopped");
  EXPECT_FALSE(pair.Client.Connected());
}

TEST(TcpStopTest, StopEndsAHangingConnect) {
  FullListener full;
  if (!full.Fill()) GTEST_SKIP() << "the accept queue never filled up";
  auto stop = std::make_shared<StopSignal>();
  TcpClient client(stop);
  std::string error;
  StopFromAnotherThread(stop, [&] { error = ConnectError(client, "127.0.0.1", full.Port(), -1); });
  EXPECT_EQ(error, "Connect to 127.0.0.1:" + std::to_string(full.Port()) + " stopped");
}

// ---- server ----

// A client whose socket the test can look at.
struct SocketClient : TcpClient {
  using TcpStream::Fd;
};

void EchoHandler(TcpConnection& connection) {
  std::string line;
  while (connection.ReadLine(line, -1) == ReadStatus::Ok) connection.SendLine("ECHO:" + line);
}

TEST(TcpServerTest, ServesClientsConcurrently) {
  TcpServer server(EchoHandler);
  server.Bind("127.0.0.1", 0);
  ASSERT_NE(server.BoundPort(), 0);
  server.Start();
  EXPECT_TRUE(server.Active());

  constexpr int Clients = 4;
  std::vector<TcpClient> clients(Clients);
  for (auto& client : clients) client.Connect("127.0.0.1", server.BoundPort(), LongMs);
  // Interleave the clients so each connection is served on its own.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < Clients; ++i) clients[i].SendLine(std::to_string(i) + ":" + std::to_string(round));
    for (int i = 0; i < Clients; ++i) {
      std::string line;
      ASSERT_EQ(clients[i].ReadLine(line, LongMs), ReadStatus::Ok);
      EXPECT_EQ(line, "ECHO:" + std::to_string(i) + ":" + std::to_string(round));
    }
  }
  // A request in one-byte segments gets one reply, after its CR LF.
  for (const std::string& byte : Bytewise("split\r\n")) clients[0].Send(byte);
  std::string line;
  ASSERT_EQ(clients[0].ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "ECHO:split");
  EXPECT_EQ(clients[0].ReadLine(line, 20), ReadStatus::Timeout);
  server.Stop();
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(clients[0].ReadLine(line, LongMs), ReadStatus::Closed);
}

TEST(TcpServerTest, ConnectionKnowsItsPeer) {
  std::mutex mutex;
  std::string peer;
  TcpServer server([&](TcpConnection& connection) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      peer = connection.PeerText();
    }
    connection.SendLine("HELLO");
  });
  server.Bind("", 0);  // every local IPv4 address
  server.Start();
  SocketClient client;
  client.Connect("127.0.0.1", server.BoundPort(), LongMs);
  std::string line;
  ASSERT_EQ(client.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "HELLO");
  const uint16_t localPort = LocalPort(client.Fd());
  // The handler returned: the server closes the connection.
  EXPECT_EQ(client.ReadLine(line, LongMs), ReadStatus::Closed);
  server.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(localPort));
}

TEST(TcpServerTest, BindAndStartFailures) {
  TcpServer first(EchoHandler);
  first.Bind("127.0.0.1", 0);
  const std::string port = std::to_string(first.BoundPort());
  TcpServer second(EchoHandler);
  // A port in use tells whether a listener holds it: then it will not come
  // free by itself, while a socket that is only bound will.
  const RawListener boundOnly(false);
  const struct {
    const char* Label;
    uint16_t Port;
    bool Listening;
  } inUse[] = {{"listener", first.BoundPort(), true}, {"bound only", boundOnly.Port(), false}};
  for (const auto& c : inUse) {
    SCOPED_TRACE(c.Label);
    try {
      second.Bind("127.0.0.1", c.Port);
      FAIL() << "a second bind to a port in use succeeded";
    } catch (const platform::EAddressInUse& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not bind socket to 127.0.0.1:" + std::to_string(c.Port) + ": " + std::strerror(EADDRINUSE));
      EXPECT_EQ(e.Listening(), c.Listening);
    }
  }
  try {
    second.Start();
    FAIL() << "an unbound server started";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "TcpServer.Start: the server is not bound");
  }
  first.Start();
  EXPECT_THROW(first.Start(), platform::Exception);
  EXPECT_THROW(first.Bind("127.0.0.1", 0), platform::Exception);
  first.Stop();
  first.Stop();  // twice is harmless
}

// A socket of `family` listening on `address` and `port` (0: a free one);
// none when the system cannot make it (no IPv6).
Socket ListenOn(int family, const char* address, uint16_t port) {
  Socket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    len = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address, &in->sin_addr);
    len = sizeof *in;
  }
  if (socket.Fd() < 0 || bind(socket.Fd(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(socket.Fd(), 1) != 0) {
    return Socket();
  }
  return socket;
}

// Whether a port in use is held by a listener, by one that holds the
// address of the bind: on the same address, or on every address on either
// side (an IPv6 one takes IPv4 as well). A listener on another address of
// the same port does not: the bind's own address is then held only by a
// connection (in TIME-WAIT here), which frees it by itself.
TEST(TcpServerTest, APortInUseIsListenedOnOnlyByAListenerOfTheBoundAddress) {
  const auto listening = [](const std::string& AAddress, uint16_t APort) {
    TcpServer server(EchoHandler);
    try {
      server.Bind(AAddress, APort);
    } catch (const platform::EAddressInUse& e) {
      return std::string(e.Listening() ? "listening" : "not listening");
    }
    return std::string("bound");
  };
  const uint16_t waiting = testsupport::PortInTimeWait();
  ASSERT_NE(waiting, 0);
  const Socket elsewhere = ListenOn(AF_INET, "127.0.0.2", waiting);
  ASSERT_GE(elsewhere.Fd(), 0);
  EXPECT_EQ(listening("127.0.0.1", waiting), "not listening");
  EXPECT_EQ(listening("", waiting), "listening");

  for (const auto& [family, any] : {std::pair{AF_INET, "0.0.0.0"}, std::pair{AF_INET6, "::"}}) {
    SCOPED_TRACE(any);
    const Socket wildcard = ListenOn(family, any, 0);
    if (wildcard.Fd() < 0) continue;  // no IPv6 here
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(wildcard.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    const uint16_t port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    EXPECT_EQ(listening("127.0.0.1", port), "listening");
  }
}

TEST(TcpServerTest, HandlerExceptionIsReportedAndClosesTheConnection) {
  std::mutex mutex;
  std::vector<std::string> errors;
  TcpServer server(
      [](TcpConnection& connection) {
        std::string line;
        if (connection.ReadLine(line, LongMs) == ReadStatus::Ok) throw platform::Exception("bad request: " + line);
      },
      [&](const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(message);
      });
  server.Bind("127.0.0.1", 0);
  server.Start();
  TcpClient client;
  client.Connect("127.0.0.1", server.BoundPort(), LongMs);
  client.SendLine("HELLO");
  std::string line;
  EXPECT_EQ(client.ReadLine(line, LongMs), ReadStatus::Closed);
  server.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(errors, std::vector<std::string>{"bad request: HELLO"});
}

// Counts handlers that reached a point, so the test can wait for all of them.
class Gate {
 public:
  void Arrive() {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FCount;
    FCondition.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(FMutex);
    FCondition.wait(lock, [&] { return FCount >= count; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  int FCount = 0;
};

TEST(TcpServerTest, StopEndsEveryConnectionAndJoinsItsThread) {
  constexpr int Clients = 50;
  Gate reading;
  std::mutex mutex;
  std::vector<ReadStatus> ends;
  TcpServer server([&](TcpConnection& connection) {
    reading.Arrive();
    std::string line;
    const ReadStatus status = connection.ReadLine(line, -1);
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(connection.Stopping() ? status : ReadStatus::Error);
  });
  server.Bind("127.0.0.1", 0);
  server.Start();
  std::vector<TcpClient> clients(Clients);
  for (auto& client : clients) client.Connect("127.0.0.1", server.BoundPort(), LongMs);
  reading.WaitFor(Clients);
  EXPECT_EQ(server.ConnectionCount(), static_cast<size_t>(Clients));
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ends, std::vector<ReadStatus>(Clients, ReadStatus::Stopped));
  }
  for (auto& client : clients) {
    std::string line;
    EXPECT_EQ(client.ReadLine(line, LongMs), ReadStatus::Closed);
  }
  // A stopped server refuses new connections.
  TcpClient late;
  EXPECT_THROW(late.Connect("127.0.0.1", server.BoundPort(), LongMs), platform::Exception);
}

TEST(TcpServerTest, StopOnTheMainThreadServesHandlersWaitingInSynchronize) {
  // As in the store: every request goes to the main thread. Here the main
  // thread does not serve until it stops the server; Stop must serve the
  // waiting calls or it would wait for the handlers for ever.
  constexpr int Clients = 8;
  Gate inside;
  int served = 0;  // main thread only
  TcpServer server([&](TcpConnection& connection) {
    std::string line;
    while (connection.ReadLine(line, -1) == ReadStatus::Ok) {
      inside.Arrive();
      platform::Synchronize([&] { ++served; });
      connection.SendLine("ACK");
    }
  });
  server.Bind("127.0.0.1", 0);
  server.Start();
  std::vector<TcpClient> clients(Clients);
  for (auto& client : clients) {
    client.Connect("127.0.0.1", server.BoundPort(), LongMs);
    client.SendLine("DEL:QQ==");
  }
  inside.WaitFor(Clients);
  server.Stop();
  EXPECT_EQ(served, Clients);
}

// Past its connection limit the server closes new connections at once,
// serves those it has, counts every refusal and reports them at most once a
// second (those of a burst once its second is up), and serves again when one
// closes.
TEST(TcpServerTest, ConnectionLimitRefusesNewConnectionsAndServesTheOthers) {
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<size_t> refusals;
  std::vector<std::chrono::steady_clock::time_point> reportTimes;
  TcpServer server(EchoHandler);
  server.SetConnectionLimit(2, [&](size_t refused) {
    std::lock_guard<std::mutex> lock(mutex);
    refusals.push_back(refused);
    reportTimes.push_back(std::chrono::steady_clock::now());
    reported.notify_all();
  });
  server.Bind("127.0.0.1", 0);
  server.Start();
  std::vector<std::unique_ptr<TcpClient>> served;
  std::string line;
  for (int i = 0; i < 2; ++i) {
    served.push_back(std::make_unique<TcpClient>());
    served.back()->Connect("127.0.0.1", server.BoundPort(), LongMs);
    served.back()->SendLine("in");
    ASSERT_EQ(served.back()->ReadLine(line, LongMs), ReadStatus::Ok);
  }
  constexpr size_t Refused = 5;
  for (size_t i = 0; i < Refused; ++i) {
    TcpClient refused;
    refused.Connect("127.0.0.1", server.BoundPort(), LongMs);
    EXPECT_EQ(refused.ReadLine(line, LongMs), ReadStatus::Closed) << i;
  }
  served[0]->SendLine("still");
  ASSERT_EQ(served[0]->ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "ECHO:still");
  {
    // However the connects spread over time: every refusal is reported,
    // and no two reports come within a second. The limiter reads its clock
    // before it calls the report, and the time here is taken in the report:
    // a thread preempted between the two (on a loaded machine, for tens of
    // milliseconds and more) makes the gap look shorter than the limiter
    // saw it. Reports without the limit would come within microseconds.
    const auto total = [&] {
      size_t sum = 0;
      for (const size_t count : refusals) sum += count;
      return sum;
    };
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, 10s, [&] { return total() >= Refused; }));
    EXPECT_EQ(total(), Refused);
    for (size_t i = 1; i < reportTimes.size(); ++i) {
      EXPECT_GE(reportTimes[i] - reportTimes[i - 1], 500ms) << "reports " << i - 1 << " and " << i;
    }
  }

  served[1].reset();
  EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() < 2; }));
  TcpClient next;
  next.Connect("127.0.0.1", server.BoundPort(), LongMs);
  next.SendLine("again");
  ASSERT_EQ(next.ReadLine(line, LongMs), ReadStatus::Ok);
  EXPECT_EQ(line, "ECHO:again");
  server.Stop();
}

// The peer's address and port come from the accept itself: a peer that
// reset its connection before the connection's thread looked at the socket
// is still named. The listening thread is held in the refusal report (it
// runs there) while the peer comes and goes, so the accept meets a
// connection that is already gone.
TEST(TcpServerTest, APeerThatLeftBeforeItsThreadStartedIsStillNamed) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> peers;
  bool reporting = false;
  bool hold = true;
  TcpServer server([&](TcpConnection& connection) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      peers.push_back(connection.PeerText());
      changed.notify_all();
    }
    std::string line;
    while (connection.ReadLine(line, -1) == ReadStatus::Ok) {
    }
  });
  server.SetConnectionLimit(1, [&](size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    reporting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  });
  server.Bind("127.0.0.1", 0);
  server.Start();
  const sockaddr_in target = Loopback(server.BoundPort());

  auto first = std::make_unique<TcpClient>();
  first->Connect("127.0.0.1", server.BoundPort(), LongMs);
  TcpClient refused;
  refused.Connect("127.0.0.1", server.BoundPort(), LongMs);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return peers.size() == 1 && reporting; }));
  }
  // The served connection ends; its place is free once the listener reaps it.
  first.reset();

  Socket gone(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(connect(gone.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
  const uint16_t gonePort = LocalPort(gone.Fd());
  const linger reset{1, 0};
  setsockopt(gone.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  gone.Reset();
  std::this_thread::sleep_for(100ms);  // the reset reaches the server's side

  std::unique_lock<std::mutex> lock(mutex);
  hold = false;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return peers.size() == 2; }));
  EXPECT_EQ(peers[1], "127.0.0.1:" + std::to_string(gonePort));
  lock.unlock();
  server.Stop();
}

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(TcpServerTest, FinishedConnectionThreadsAreReaped) {
  TcpServer server(EchoHandler);
  server.Bind("127.0.0.1", 0);
  server.Start();
  const size_t baseline = ThreadCount();
  for (int i = 0; i < 500; ++i) {
    TcpClient client;
    client.Connect("127.0.0.1", server.BoundPort(), LongMs);
    client.SendLine("GETALL");
    std::string line;
    ASSERT_EQ(client.ReadLine(line, LongMs), ReadStatus::Ok);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; })) << server.ConnectionCount();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; })) << ThreadCount() << " > " << baseline;
  server.Stop();
}

}  // namespace
