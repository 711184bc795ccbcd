// A TCP server with one thread per connection. The owner binds, starts and
// stops it from one thread; the handler runs on each connection's own thread
// and the error callback on the thread where the error happened (a connection
// thread or the listening thread). Stop ends every wait of every connection,
// joins all threads and, when called on the main thread, serves synchronized
// calls meanwhile, so a handler blocked in Synchronize cannot deadlock it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Exception.h"
#include "platform/TcpClient.h"

namespace platform {

// Bind's failure when the address is in use. Listening() tells whether a
// listener holds the port on the bound address (the same one, or a wildcard
// on either side), or only connections do (an outgoing one that used the
// port as its own and now lies in TIME-WAIT, say), which free it by
// themselves within a minute or so.
class EAddressInUse : public Exception {
 public:
  EAddressInUse(const std::string& message, bool listening) : Exception(message), FListening(listening) {}
  const char* ClassName() const noexcept override { return "EAddressInUse"; }
  bool Listening() const noexcept { return FListening; }

 private:
  bool FListening;
};

// One accepted connection, as the handler sees it: the stream operations of
// TcpStream (ReadLine, Send, ...) whose waits end when the server stops.
class TcpConnection : public TcpStream {
 public:
  // `peer`: the peer's address as the accept reported it (see Attach).
  TcpConnection(int fd, std::shared_ptr<StopSignal> stop, const sockaddr_storage* peer = nullptr);

  // "address:port" of the peer, for log lines.
  std::string PeerText() const;
  // True once the server is stopping; a handler loop should end then.
  bool Stopping() const { return GetStopSignal()->Signalled(); }
};

class TcpServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;
  using ErrorHandler = std::function<void(const std::string& message)>;
  using StatusHandler = std::function<void(const std::string& status)>;
  using RefusedHandler = std::function<void(size_t refused)>;

  // `handler` serves one connection and returns when it is done with it; the
  // connection is closed afterwards. An exception escaping it is reported to
  // `onError` (when given) and closes the connection. `onError` must not throw.
  explicit TcpServer(Handler handler, ErrorHandler onError = nullptr);
  ~TcpServer();  // stops
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds and listens (SO_REUSEADDR). An empty address means every local
  // IPv4 address; port 0 picks a free port (see BoundPort). Raises
  // platform::Exception with the address and the system's reason when the
  // address is not local, EAddressInUse when the port is in use. Not while
  // started.
  void Bind(const std::string& address, uint16_t port);
  uint16_t BoundPort() const { return FBoundPort; }

  // Called with the listener's status as it changes ("Listening on
  // address:port" after Start, "Stopped" once Stop has ended every
  // connection), on the thread that calls Start or Stop. Must not throw; set
  // it before Start.
  void SetStatusHandler(StatusHandler onStatus) { FOnStatus = std::move(onStatus); }

  // At most `limit` connections are served at once (0, the default: no
  // limit); served connections are never ended for it. A connection accepted
  // beyond the limit is closed at once, and `onRefused` learns how many were
  // closed since its last call, at most once a second (on the listening
  // thread; it must not throw). Set it before Start.
  void SetConnectionLimit(size_t limit, RefusedHandler onRefused);

  // Starts accepting on a listening thread. Raises when not bound or started.
  void Start();
  // Closes the listener, ends every connection's waits and joins every
  // thread. Safe to call twice; a stopped server can be bound again.
  void Stop();
  bool Active() const { return FListener != nullptr; }

  // Connection threads not yet joined (running ones and finished ones about
  // to be reaped).
  size_t ConnectionCount() const;

 private:
  class ListenThread;
  class ConnectionThread;

  void ListenLoop();
  void AcceptPending();
  void ReapFinished();
  void ReportError(const std::string& message) noexcept;
  void ReportStatus(const std::string& status) noexcept;
  // Adds `count` refused connections and reports those not yet reported
  // when a second has passed since the last report.
  void NoteRefused(size_t count) noexcept;
  // Milliseconds until refusals not yet reported may be; -1 when none wait.
  int RefusalReportWaitMs() const;
  void NotifyFinished() noexcept;
  void CloseListener() noexcept;

  Handler FHandler;
  ErrorHandler FOnError;
  StatusHandler FOnStatus;
  RefusedHandler FOnRefused;
  size_t FConnectionLimit = 0;
  // Listening thread only: refusals not yet reported, and when the last
  // report went out.
  size_t FRefused = 0;
  std::chrono::steady_clock::time_point FRefusedReported{};
  std::string FBoundText;  // "address:port" as bound, for the status
  std::shared_ptr<StopSignal> FStop;
  int FListenFd = -1;
  int FReapFd = -1;  // eventfd: a connection thread has finished
  uint16_t FBoundPort = 0;
  std::unique_ptr<ListenThread> FListener;
  mutable std::mutex FConnectionsMutex;
  std::list<std::unique_ptr<ConnectionThread>> FConnections;
  size_t FReaping = 0;  // taken out of FConnections, not yet joined
};

}  // namespace platform
