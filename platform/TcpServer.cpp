// The listening thread polls the listening socket, the server's stop signal
// and an eventfd on which finishing connection threads knock, so finished
// threads are joined (reaped) as they end instead of piling up. Connection
// threads share the server's stop signal; stopping sets it and every poll of
// every connection returns. Nobody but a connection's own thread touches its
// socket, so no descriptor is closed under another thread's feet.
#include "platform/TcpServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/Thread.h"

namespace platform {

namespace {

std::string ErrorText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

void DrainEventFd(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

// An IPv4 or IPv6 address of a socket, an IPv4-mapped IPv6 one as IPv4.
struct SocketAddress {
  int Family = AF_UNSPEC;
  unsigned char Bytes[16] = {};

  bool Any() const {
    for (int i = 0; i < (Family == AF_INET ? 4 : 16); ++i) {
      if (Bytes[i] != 0) return false;
    }
    return true;
  }
  bool operator==(const SocketAddress& other) const {
    return Family == other.Family && std::memcmp(Bytes, other.Bytes, sizeof Bytes) == 0;
  }
};

SocketAddress MappedToV4(SocketAddress address) {
  static const unsigned char Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (address.Family != AF_INET6 || std::memcmp(address.Bytes, Prefix, sizeof Prefix) != 0) return address;
  SocketAddress v4;
  v4.Family = AF_INET;
  std::memcpy(v4.Bytes, address.Bytes + 12, 4);
  return v4;
}

SocketAddress AddressOf(const sockaddr* address) {
  SocketAddress result;
  result.Family = address->sa_family;
  if (address->sa_family == AF_INET) {
    std::memcpy(result.Bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    std::memcpy(result.Bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return MappedToV4(result);
}

// An address as the kernel's tables print it: 8 (IPv4) or 32 (IPv6) hex
// digits, each group of 8 a 32-bit word in this machine's byte order.
bool ParseTableAddress(std::string_view hex, SocketAddress& address) {
  if (hex.size() != 8 && hex.size() != 32) return false;
  address = SocketAddress();
  address.Family = hex.size() == 8 ? AF_INET : AF_INET6;
  for (size_t word = 0; word < hex.size() / 8; ++word) {
    uint32_t value = 0;
    for (char c : hex.substr(word * 8, 8)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    std::memcpy(address.Bytes + word * 4, &value, 4);
  }
  address = MappedToV4(address);
  return true;
}

// Whether a listener on `listener` keeps a bind to `bound` from its port: the
// same address, or a wildcard on either side; an IPv6 wildcard takes IPv4 as
// well (dual-stack sockets are the default, and the tables do not say).
bool Conflicts(const SocketAddress& listener, const SocketAddress& bound) {
  if (listener == bound) return true;
  if (listener.Any() && (listener.Family == bound.Family || listener.Family == AF_INET6)) return true;
  return bound.Any() && (bound.Family == listener.Family || bound.Family == AF_INET6);
}

// Whether a TCP socket of this network namespace listens on `port` of an
// address that keeps a bind to `bound` from it, as the system's tables say.
// When they cannot be read, a listener is assumed.
bool ListenerOnPort(const sockaddr* bound, uint16_t port) {
  const SocketAddress ours = AddressOf(bound);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(table, "re"), &fclose);
    if (!file) {
      if (errno == ENOENT) continue;  // no IPv6 on this system
      return true;
    }
    char line[512];
    if (!fgets(line, sizeof line, file.get())) continue;  // the heading
    while (fgets(line, sizeof line, file.get())) {
      // "  0: 0100007F:5FA8 00000000:0000 0A ...": local address and port in
      // hexadecimal, remote ones, state (0A: listening).
      char local[64] = "";
      char remote[64] = "";
      unsigned state = 0;
      if (sscanf(line, " %*[^:]: %63s %63s %x", local, remote, &state) != 3) continue;
      const char* colon = strrchr(local, ':');
      if (state != 0x0A || colon == nullptr || strtoul(colon + 1, nullptr, 16) != port) continue;
      SocketAddress listener;
      // An address that does not read counts: better to end at once than
      // to wait for a port a listener holds.
      if (!ParseTableAddress(std::string_view(local, static_cast<size_t>(colon - local)), listener) ||
          Conflicts(listener, ours)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- TcpConnection ----

TcpConnection::TcpConnection(int fd, std::shared_ptr<StopSignal> stop, const sockaddr_storage* peer)
    : TcpStream(std::move(stop)) {
  Attach(fd, peer);
}

std::string TcpConnection::PeerText() const { return PeerAddress() + ":" + std::to_string(PeerPort()); }

// ---- threads ----

class TcpServer::ListenThread : public Thread {
 public:
  explicit ListenThread(TcpServer& server) : FServer(server) {}
  ~ListenThread() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override { FServer.ListenLoop(); }

 private:
  TcpServer& FServer;
};

class TcpServer::ConnectionThread : public Thread {
 public:
  ConnectionThread(TcpServer& server, std::unique_ptr<TcpConnection> connection)
      : FServer(server), FConnection(std::move(connection)) {}
  ~ConnectionThread() override {
    Terminate();
    WaitFor();
  }
  bool Done() const { return FDone.load(); }

 protected:
  void Execute() override {
    try {
      FServer.FHandler(*FConnection);
    } catch (const std::exception& e) {
      FServer.ReportError(e.what());
    } catch (...) {
      FServer.ReportError("unknown exception");
    }
    // Close now, so the peer sees the end without waiting for the reaping.
    FConnection->Close();
    FDone.store(true);
    FServer.NotifyFinished();
  }

 private:
  TcpServer& FServer;
  std::unique_ptr<TcpConnection> FConnection;
  std::atomic<bool> FDone{false};
};

// ---- TcpServer ----

TcpServer::TcpServer(Handler handler, ErrorHandler onError)
    : FHandler(std::move(handler)), FOnError(std::move(onError)), FStop(std::make_shared<StopSignal>()) {
  FReapFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FReapFd < 0) throw Exception("TcpServer: cannot create eventfd: " + ErrorText(errno));
}

TcpServer::~TcpServer() {
  try {
    Stop();
  } catch (...) {
  }
  close(FReapFd);
}

void TcpServer::Bind(const std::string& address, uint16_t port) {
  if (FListener) throw Exception("TcpServer.Bind: the server is running");
  CloseListener();
  const std::string target = (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port);
  const std::string failure = "Could not bind socket to " + target + ": ";

  addrinfo hints{};
  hints.ai_family = address.empty() ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc =
      getaddrinfo(address.empty() ? nullptr : address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw Exception(failure + (rc == EAI_SYSTEM ? ErrorText(errno) : std::string(gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Exception(failure + ErrorText(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    const int err = errno;
    close(fd);
    if (err == EADDRINUSE) throw EAddressInUse(failure + ErrorText(err), ListenerOnPort(found->ai_addr, port));
    throw Exception(failure + ErrorText(err));
  }
  if (listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    close(fd);
    throw Exception("Could not listen on " + target + ": " + ErrorText(err));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  FBoundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  FListenFd = fd;
  FBoundText = (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(FBoundPort);
}

void TcpServer::SetConnectionLimit(size_t limit, RefusedHandler onRefused) {
  FConnectionLimit = limit;
  FOnRefused = std::move(onRefused);
}

void TcpServer::Start() {
  if (FListenFd < 0) throw Exception("TcpServer.Start: the server is not bound");
  if (FListener) throw Exception("TcpServer.Start: the server is running");
  FStop->Reset();
  DrainEventFd(FReapFd);
  auto listener = std::make_unique<ListenThread>(*this);
  listener->Start();
  FListener = std::move(listener);
  ReportStatus("Listening on " + FBoundText);
}

void TcpServer::Stop() {
  FStop->Signal();
  const bool wasRunning = FListener != nullptr;
  if (FListener) {
    FListener->WaitFor();
    FListener.reset();
  }
  CloseListener();
  std::list<std::unique_ptr<ConnectionThread>> all;
  {
    std::lock_guard<std::mutex> lock(FConnectionsMutex);
    all.swap(FConnections);
  }
  // On the main thread WaitFor serves synchronized calls, which handlers
  // blocked in Synchronize need before they can see the stop.
  for (auto& connection : all) connection->WaitFor();
  if (wasRunning) ReportStatus("Stopped");
}

size_t TcpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(FConnectionsMutex);
  return FConnections.size() + FReaping;
}

void TcpServer::CloseListener() noexcept {
  if (FListenFd >= 0) close(FListenFd);
  FListenFd = -1;
}

void TcpServer::ReportError(const std::string& message) noexcept {
  if (!FOnError) return;
  try {
    FOnError(message);
  } catch (...) {
  }
}

void TcpServer::ReportStatus(const std::string& status) noexcept {
  if (!FOnStatus) return;
  try {
    FOnStatus(status);
  } catch (...) {
  }
}

void TcpServer::NoteRefused(size_t count) noexcept {
  FRefused += count;
  if (FRefused == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - FRefusedReported < std::chrono::seconds(1)) return;
  FRefusedReported = now;
  const size_t refused = std::exchange(FRefused, 0);
  if (!FOnRefused) return;
  try {
    FOnRefused(refused);
  } catch (...) {
  }
}

int TcpServer::RefusalReportWaitMs() const {
  if (FRefused == 0) return -1;
  const auto due = FRefusedReported + std::chrono::seconds(1);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void TcpServer::NotifyFinished() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FReapFd, &one, sizeof one);
}

void TcpServer::ListenLoop() {
  for (;;) {
    pollfd fds[3] = {{FListenFd, POLLIN, 0}, {FStop->Fd(), POLLIN, 0}, {FReapFd, POLLIN, 0}};
    // Refusals of a burst that ended are reported once their second is up.
    const int n = poll(fds, 3, RefusalReportWaitMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      ReportError("TcpServer: poll failed: " + ErrorText(errno));
      return;
    }
    if (FStop->Signalled()) return;
    if (n == 0) NoteRefused(0);
    if (fds[2].revents != 0) {
      DrainEventFd(FReapFd);
      ReapFinished();
    }
    if (fds[0].revents != 0) AcceptPending();
  }
}

void TcpServer::AcceptPending() {
  for (;;) {
    // The peer's address from the accept itself: a peer that reset the
    // connection meanwhile is no longer known to the socket.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // The peer gave up before we took the connection: nothing to serve.
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      ReportError("TcpServer: accept failed: " + ErrorText(err));
      // Out of descriptors or memory: the socket stays readable, so pause
      // (ending early on a stop) instead of spinning on it.
      pollfd stop = {FStop->Fd(), POLLIN, 0};
      poll(&stop, 1, 100);
      return;
    }
    if (FConnectionLimit > 0 && ConnectionCount() >= FConnectionLimit) {
      // Finished threads are reaped first, so this counts live connections.
      ReapFinished();
      if (ConnectionCount() >= FConnectionLimit) {
        close(fd);
        NoteRefused(1);
        continue;
      }
    }
    std::unique_ptr<TcpConnection> connection;
    try {
      connection = std::make_unique<TcpConnection>(fd, FStop, &peer);
    } catch (const std::exception& e) {
      close(fd);
      ReportError(std::string("TcpServer: cannot serve connection: ") + e.what());
      continue;
    }
    std::list<std::unique_ptr<ConnectionThread>>::iterator entry;
    try {
      auto thread = std::make_unique<ConnectionThread>(*this, std::move(connection));
      // Listed before it runs, so ConnectionCount never lags a running handler.
      std::lock_guard<std::mutex> lock(FConnectionsMutex);
      entry = FConnections.insert(FConnections.end(), std::move(thread));
    } catch (const std::exception& e) {
      ReportError(std::string("TcpServer: cannot serve connection: ") + e.what());
      continue;
    }
    try {
      (*entry)->Start();
    } catch (const std::exception& e) {
      // Only this thread reaps, and Stop takes the list after joining it, so
      // the entry is still there. Dropping it closes the socket.
      std::unique_ptr<ConnectionThread> unstarted;
      {
        std::lock_guard<std::mutex> lock(FConnectionsMutex);
        unstarted = std::move(*entry);
        FConnections.erase(entry);
      }
      ReportError(std::string("TcpServer: cannot serve connection: ") + e.what());
    }
  }
}

void TcpServer::ReapFinished() {
  std::list<std::unique_ptr<ConnectionThread>> done;
  {
    std::lock_guard<std::mutex> lock(FConnectionsMutex);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      auto next = std::next(it);
      if ((*it)->Done()) done.splice(done.end(), FConnections, it);
      it = next;
    }
    FReaping += done.size();
  }
  // Done is set just before the thread returns: these joins are short.
  for (auto& connection : done) connection->WaitFor();
  const size_t count = done.size();
  done.clear();
  std::lock_guard<std::mutex> lock(FConnectionsMutex);
  FReaping -= count;
}

}  // namespace platform
