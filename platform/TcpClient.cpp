// Sockets are non-blocking throughout: every wait is one poll on the socket
// and the stop signal's eventfd with the time left, so a stop or a time-out
// ends it at once and no system call can block past them.
#include "platform/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/Exception.h"

namespace platform {

namespace {

constexpr size_t ReadChunk = 16384;
// How often a send waiting for room looks at what the peer has taken. The
// peer acknowledges in steps of up to a segment (64 KiB on loopback).
constexpr int64_t ProgressCheckMs = 100;

std::string ErrorText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// -1 stands for "no deadline".
int64_t DeadlineAfter(int timeoutMs) { return timeoutMs < 0 ? -1 : NowMs() + timeoutMs; }

int PollTimeout(int64_t deadlineMs) {
  if (deadlineMs < 0) return -1;
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Wait { Ready, Timeout, Stopped, Error };

// Waits for `events` on `fd` or for the stop signal. Readiness of the socket
// wins over a stop that arrives at the same moment. `err` gets errno on Error.
Wait WaitFd(int fd, short events, const StopSignal* stop, int64_t deadlineMs, int& err) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
    const int n = poll(fds, 2, PollTimeout(deadlineMs));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return Wait::Error;
    }
    if (fds[0].revents != 0) return Wait::Ready;
    if (fds[1].revents != 0) return Wait::Stopped;
    if (n == 0 && deadlineMs >= 0 && PollTimeout(deadlineMs) == 0) return Wait::Timeout;
  }
}

std::string AddressText(const sockaddr_storage& addr, uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

// Whether the socket's local and peer addresses are the same.
bool ConnectedToItself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLength = sizeof local;
  socklen_t peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return false;
  }
  uint16_t localPort = 0;
  uint16_t peerPort = 0;
  return local.ss_family == peer.ss_family && AddressText(local, localPort) == AddressText(peer, peerPort) &&
         localPort == peerPort;
}

// Binds `fd` to `port` on every local address of `family`; false with errno
// in `err` when that fails.
bool BindLocalPort(int fd, int family, uint16_t port, int& err) {
  sockaddr_storage local{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&local);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(port);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&local);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(port);
    length = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), length) == 0) return true;
  err = errno;
  return false;
}

}  // namespace

// ---- StopSignal ----

StopSignal::StopSignal() {
  FFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FFd < 0) throw Exception("StopSignal: cannot create eventfd: " + ErrorText(errno));
}

StopSignal::~StopSignal() { close(FFd); }

void StopSignal::Signal() noexcept {
  FSignalled.store(true);
  const uint64_t one = 1;
  // Cannot fail short of a counter overflow, which leaves it readable anyway.
  [[maybe_unused]] ssize_t n = write(FFd, &one, sizeof one);
}

bool StopSignal::WaitFor(int timeoutMs) const noexcept {
  const int64_t deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (Signalled()) return true;
    pollfd fds = {FFd, POLLIN, 0};
    const int n = poll(&fds, 1, PollTimeout(deadline));
    if (n < 0 && errno != EINTR) return Signalled();
    if (n > 0) return true;
    if (n == 0 && deadline >= 0 && PollTimeout(deadline) == 0) return Signalled();
  }
}

void StopSignal::Reset() noexcept {
  FSignalled.store(false);
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(FFd, &value, sizeof value);
}

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "Ok";
    case ReadStatus::Timeout: return "Timeout";
    case ReadStatus::Closed: return "Closed";
    case ReadStatus::Error: return "Error";
    case ReadStatus::TooLong: return "TooLong";
    case ReadStatus::Stopped: return "Stopped";
  }
  return "?";
}

// ---- TcpStream ----

TcpStream::TcpStream(std::shared_ptr<StopSignal> stop) : FStop(std::move(stop)) {}

TcpStream::~TcpStream() { Close(); }

void TcpStream::Attach(int fd, const sockaddr_storage* peer) {
  Close();
  FFd = fd;
  FLastError.clear();
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Requests and replies are single short lines: send them without delay.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (peer != nullptr) {
    FPeerAddress = AddressText(*peer, FPeerPort);
    return;
  }
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0) {
    FPeerAddress = AddressText(address, FPeerPort);
  }
}

void TcpStream::SetSendBufferSize(int bytes) {
  if (FFd < 0) throw Exception("SetSendBufferSize: not connected");
  if (setsockopt(FFd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    throw Exception("SetSendBufferSize: " + ErrorText(errno));
  }
}

void TcpStream::Close() noexcept {
  if (FFd >= 0) close(FFd);
  FFd = -1;
  FBuffer.clear();
  FHead = 0;
  FScanned = 0;
  FPeerClosed = false;
  FFailed = false;
  FPeerAddress.clear();
  FPeerPort = 0;
}

void TcpStream::Fail(const std::string& reason) {
  FFailed = true;
  FLastError = reason;
}

void TcpStream::Consume(size_t count) {
  FHead += count;
  FScanned = 0;
  if (FHead == FBuffer.size()) {
    FBuffer.clear();
    FHead = 0;
  } else if (FHead >= ReadChunk && FHead * 2 >= FBuffer.size()) {
    // Compact now and then instead of shifting the rest for every line.
    FBuffer.erase(0, FHead);
    FHead = 0;
  }
}

ReadStatus TcpStream::StatusOf(Fill fill) const {
  switch (fill) {
    case Fill::Data: return ReadStatus::Ok;
    case Fill::Timeout: return ReadStatus::Timeout;
    case Fill::Closed: return ReadStatus::Closed;
    case Fill::Error: return ReadStatus::Error;
    case Fill::Stopped: return ReadStatus::Stopped;
  }
  return ReadStatus::Error;
}

TcpStream::Fill TcpStream::ReadNow() {
  char chunk[ReadChunk];
  for (;;) {
    const ssize_t n = recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      FBuffer.append(chunk, static_cast<size_t>(n));
      return Fill::Data;
    }
    if (n == 0) {
      FPeerClosed = true;
      return Fill::Closed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fill::Timeout;
    Fail("Read failed: " + ErrorText(errno));
    return Fill::Error;
  }
}

TcpStream::Fill TcpStream::FillBuffer(int64_t deadlineMs) {
  for (;;) {
    // A stop wins over further data, so a chatty peer cannot keep a stopping
    // reader busy.
    if (FStop && FStop->Signalled()) return Fill::Stopped;
    int err = 0;
    switch (WaitFd(FFd, POLLIN, FStop.get(), deadlineMs, err)) {
      case Wait::Ready: break;
      case Wait::Timeout: return Fill::Timeout;
      case Wait::Stopped: return Fill::Stopped;
      case Wait::Error: Fail("Wait failed: " + ErrorText(err)); return Fill::Error;
    }
    const Fill fill = ReadNow();
    if (fill != Fill::Timeout) return fill;
    // Readable but nothing there (a spurious wake-up): wait again.
    if (deadlineMs >= 0 && PollTimeout(deadlineMs) == 0) return Fill::Timeout;
  }
}

bool TcpStream::Connected() {
  if (FFd < 0 || FFailed || FPeerClosed) return false;
  // A close is only seen behind the data before it: take what has arrived.
  // The bound keeps a flooding peer from holding the caller here.
  for (int i = 0; i < 64; ++i) {
    switch (ReadNow()) {
      case Fill::Data: continue;
      case Fill::Timeout: return true;
      default: return false;
    }
  }
  return true;
}

void TcpStream::Send(const void* data, size_t size) {
  if (FFd < 0) throw Exception("Send failed: not connected");
  if (FFailed) throw Exception("Send failed: " + FLastError);
  const auto* bytes = static_cast<const char*>(data);
  const int64_t deadline = DeadlineAfter(FWriteTimeoutMs);
  int64_t stallDeadline = DeadlineAfter(FWriteStallTimeoutMs);
  int queued = -1;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(FFd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      if (n > 0) {
        stallDeadline = DeadlineAfter(FWriteStallTimeoutMs);
        queued = -1;  // grew: read again before the next wait
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail("Send failed: " + ErrorText(errno));
      throw Exception(FLastError);
    }
    WaitWritable(deadline, stallDeadline, queued);
  }
}

void TcpStream::WaitForRoom() {
  if (FFd < 0) throw Exception("Send failed: not connected");
  if (FFailed) throw Exception("Send failed: " + FLastError);
  int64_t stallDeadline = DeadlineAfter(FWriteStallTimeoutMs);
  int queued = -1;
  WaitWritable(DeadlineAfter(FWriteTimeoutMs), stallDeadline, queued);
}

void TcpStream::WaitWritable(int64_t deadlineMs, int64_t& stallDeadlineMs, int& queued) {
  // Bytes sent and not yet acknowledged; -1 when the socket will not say.
  const auto unacknowledged = [this] {
    int count = 0;
    return ioctl(FFd, SIOCOUTQ, &count) == 0 ? count : -1;
  };
  for (;;) {
    const bool stallFirst = stallDeadlineMs >= 0 && (deadlineMs < 0 || stallDeadlineMs < deadlineMs);
    int64_t until = stallFirst ? stallDeadlineMs : deadlineMs;
    if (stallDeadlineMs >= 0) {
      if (queued < 0) queued = unacknowledged();
      const int64_t check = NowMs() + ProgressCheckMs;
      if (until < 0 || check < until) until = check;
    }
    int err = 0;
    switch (WaitFd(FFd, POLLOUT, FStop.get(), until, err)) {
      case Wait::Ready: return;
      case Wait::Timeout: break;
      case Wait::Stopped: Fail("Send stopped"); throw Exception(FLastError);
      case Wait::Error: Fail("Send failed: " + ErrorText(err)); throw Exception(FLastError);
    }
    if (stallDeadlineMs >= 0) {
      const int now = unacknowledged();
      if (now >= 0 && queued >= 0 && now < queued) stallDeadlineMs = DeadlineAfter(FWriteStallTimeoutMs);
      queued = now;
    }
    if (deadlineMs >= 0 && PollTimeout(deadlineMs) == 0) {
      Fail("Send timed out");
      throw Exception(FLastError);
    }
    if (stallDeadlineMs >= 0 && PollTimeout(stallDeadlineMs) == 0) {
      Fail("Send timed out: the peer took nothing for " + std::to_string(FWriteStallTimeoutMs) + " ms");
      throw Exception(FLastError);
    }
  }
}

void TcpStream::SendLine(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 2);
  buffer.append(line);
  buffer.append("\r\n");
  Send(buffer);
}

ReadStatus TcpStream::ReadLine(std::string& line, int timeoutMs) {
  line.clear();
  if (FFd < 0) {
    FLastError = "not connected";
    return ReadStatus::Error;
  }
  const int64_t deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (FFailed) return ReadStatus::Error;
    // Resume the search one byte back: a CR at the end may meet its LF now.
    const size_t from = FHead + (FScanned > 0 ? FScanned - 1 : 0);
    const size_t pos = FBuffer.find("\r\n", from);
    if (pos != std::string::npos) {
      const size_t length = pos - FHead;
      if (length > FMaxLineLength) {
        Fail("Line longer than " + std::to_string(FMaxLineLength) + " bytes");
        return ReadStatus::TooLong;
      }
      line.assign(FBuffer, FHead, length);
      Consume(length + 2);
      return ReadStatus::Ok;
    }
    const size_t buffered = BufferedCount();
    FScanned = buffered;
    // A trailing CR may still be the first half of the terminator.
    const size_t partial = buffered - (buffered > 0 && FBuffer.back() == '\r' ? 1 : 0);
    if (partial > FMaxLineLength) {
      Fail("Line longer than " + std::to_string(FMaxLineLength) + " bytes");
      return ReadStatus::TooLong;
    }
    if (FPeerClosed) return ReadStatus::Closed;
    const Fill fill = FillBuffer(deadline);
    if (fill != Fill::Data) return StatusOf(fill);
  }
}

ReadStatus TcpStream::WaitForData(int timeoutMs) {
  if (FFd < 0) {
    FLastError = "not connected";
    return ReadStatus::Error;
  }
  if (FFailed) return ReadStatus::Error;
  // Take what has arrived, so BufferedCount is current afterwards.
  if (!FPeerClosed && ReadNow() == Fill::Error) return ReadStatus::Error;
  if (BufferedCount() > 0) return ReadStatus::Ok;
  if (FPeerClosed) return ReadStatus::Closed;
  return StatusOf(FillBuffer(DeadlineAfter(timeoutMs)));
}

ReadStatus TcpStream::ReadBytes(std::vector<uint8_t>& out, size_t count, int timeoutMs) {
  if (FFd < 0) {
    FLastError = "not connected";
    return ReadStatus::Error;
  }
  const int64_t deadline = DeadlineAfter(timeoutMs);
  while (BufferedCount() < count) {
    if (FFailed) return ReadStatus::Error;
    if (FPeerClosed) return ReadStatus::Closed;
    const Fill fill = FillBuffer(deadline);
    if (fill != Fill::Data) return StatusOf(fill);
  }
  out.insert(out.end(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead),
             FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead + count));
  Consume(count);
  return ReadStatus::Ok;
}

ReadStatus TcpStream::ReadAvailable(std::vector<uint8_t>& out, size_t maxCount, int timeoutMs) {
  const ReadStatus status = WaitForData(timeoutMs);
  if (status != ReadStatus::Ok) return status;
  const size_t count = std::min(BufferedCount(), maxCount);
  out.insert(out.end(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead),
             FBuffer.begin() + static_cast<std::ptrdiff_t>(FHead + count));
  Consume(count);
  return ReadStatus::Ok;
}

size_t TcpStream::DiscardBuffered() {
  size_t dropped = BufferedCount();
  FBuffer.clear();
  FHead = 0;
  FScanned = 0;
  if (FFd < 0 || FFailed || FPeerClosed) return dropped;
  // Bounded, so that a flooding peer cannot keep the caller here.
  for (int i = 0; i < 64 && ReadNow() == Fill::Data; ++i) {
    dropped += FBuffer.size();
    FBuffer.clear();
  }
  return dropped;
}

// ---- TcpClient ----

void TcpClient::Connect(const std::string& host, uint16_t port, int timeoutMs) {
  Close();
  FHost = host;
  FPort = port;
  const std::string target = host + ":" + std::to_string(port);
  if (host.empty()) throw Exception("Connect failed: no host given");
  if (port == 0) throw Exception("Connect to " + target + " failed: port 0");
  const int64_t deadline = DeadlineAfter(timeoutMs);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw Exception("Connect to " + target + " failed: " +
                    (rc == EAI_SYSTEM ? ErrorText(errno) : std::string(gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

  std::string lastError = "no address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = ErrorText(errno);
      continue;
    }
    int err = 0;
    if (FLocalPort != 0 && !BindLocalPort(fd, ai->ai_family, FLocalPort, err)) {
      close(fd);
      lastError = ErrorText(err);
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS || err == EINTR) {
        switch (WaitFd(fd, POLLOUT, GetStopSignal().get(), deadline, err)) {
          case Wait::Ready: {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            break;
          }
          case Wait::Timeout:
            close(fd);
            throw Exception("Connect to " + target + " timed out after " + std::to_string(timeoutMs) +
                            " ms");
          case Wait::Stopped:
            close(fd);
            throw Exception("Connect to " + target + " stopped");
          case Wait::Error: break;
        }
      }
    }
    if (err == 0 && ConnectedToItself(fd)) {
      // No server took it: the system gave us the target port as our own
      // (TCP's simultaneous open). A reset, not a close: a closed connection
      // would hold the port in TIME-WAIT, and the server could not bind it.
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      close(fd);
      lastError = "connected to itself";
      continue;
    }
    if (err == 0) {
      Attach(fd);
      return;
    }
    close(fd);
    lastError = ErrorText(err);
  }
  throw Exception("Connect to " + target + " failed: " + lastError);
}

}  // namespace platform
