// Blocking TCP streams: a stop signal, the buffered stream that both ends use
// (CR LF lines with a length cap, byte blocks, waits with time-outs) and the
// client that connects with a time-out. A stream serves one thread at a time;
// only its stop signal may be used from another thread, and signalling it
// ends every wait of every stream that shares it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_storage;

namespace platform {

// A level-triggered stop flag that a poll can wait on (an eventfd): once
// signalled it stays signalled until Reset. Signal and Signalled are safe from
// any thread; Reset only while no stream waits on it.
class StopSignal {
 public:
  StopSignal();  // raises when the eventfd cannot be created
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Signal() noexcept;
  void Reset() noexcept;
  bool Signalled() const noexcept { return FSignalled.load(); }
  // Waits up to `timeoutMs` (negative: without limit) for the signal; true
  // when it is set.
  bool WaitFor(int timeoutMs) const noexcept;
  int Fd() const noexcept { return FFd; }

 private:
  int FFd = -1;
  std::atomic<bool> FSignalled{false};
};

// What a read or a wait ended with. Only Ok delivered data.
enum class ReadStatus {
  Ok,
  Timeout,  // nothing (complete) arrived in time; the stream stays usable
  Closed,   // the peer closed the connection before the data was complete
  Error,    // the connection broke (LastError tells why); the stream is failed
  TooLong,  // a line exceeded the cap; the stream is failed
  Stopped,  // the stop signal was set
};

const char* ReadStatusText(ReadStatus status);

// A connected, buffered TCP socket. Time-outs are in milliseconds; a negative
// time-out waits without limit, 0 only takes what has already arrived. Every
// wait also ends when the stop signal is set. Bytes are returned as received
// (no character conversion).
class TcpStream {
 public:
  // The cap of the line protocol: bytes before the CR LF.
  static constexpr size_t DefaultMaxLineLength = 16384;

  explicit TcpStream(std::shared_ptr<StopSignal> stop = nullptr);
  virtual ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // The signal whose setting ends this stream's waits; none by default. Not
  // while a wait of this stream is in progress.
  void SetStopSignal(std::shared_ptr<StopSignal> stop) { FStop = std::move(stop); }
  const std::shared_ptr<StopSignal>& GetStopSignal() const { return FStop; }

  void SetMaxLineLength(size_t length) { FMaxLineLength = length; }
  // Send waits at most this long for room in the socket; negative: no limit.
  void SetWriteTimeout(int timeoutMs) { FWriteTimeoutMs = timeoutMs; }
  // Send also fails when the peer takes no byte for this long, however long
  // the whole send may take; negative (the default): no such limit. What the
  // peer took is seen in the socket's count of bytes not yet acknowledged,
  // not in room for more: the system reports room only once a good part of
  // the send buffer has drained, which a slow but steady reader may take
  // far longer to free.
  void SetWriteStallTimeout(int timeoutMs) { FWriteStallTimeoutMs = timeoutMs; }
  // Sets the socket's send buffer (the system doubles it for its own
  // bookkeeping), which then no longer grows by itself; how much the socket
  // holds for a peer that does not read. Raises when the socket refuses.
  void SetSendBufferSize(int bytes);

  // True while the socket is open, has not failed and the peer is not known
  // to have closed. Looks at the socket without waiting (it reads what has
  // arrived into the buffer to see a close behind it), so a client can notice
  // that the peer dropped an idle connection before it reuses it.
  bool Connected();
  // Closes the socket and drops buffered bytes. Safe to call twice.
  void Close() noexcept;

  // Sends all of `data`, in one system call where the socket has room.
  // Raises on a broken connection, a write time-out or a stop; the stream is
  // failed afterwards, since the peer may have received part of the data.
  void Send(const void* data, size_t size);
  void Send(std::string_view data) { Send(data.data(), data.size()); }
  void Send(const std::vector<uint8_t>& data) { Send(data.data(), data.size()); }
  // `line` followed by CR LF, in one send.
  void SendLine(std::string_view line);
  // Waits until the socket takes more bytes at once, as Send waits for room
  // (write time-out, stall limit, stop), and raises as Send does.
  void WaitForRoom();

  // One line ending in CR LF, without the CR LF, into `line` (cleared first).
  // A lone CR or LF is an ordinary byte. Returns Ok as soon as a line is
  // complete; TooLong when more than the maximum line length arrives before
  // the CR LF (the stream is failed then). A line already complete in the
  // buffer is returned even after a stop. On anything but Ok the partial line
  // stays buffered.
  ReadStatus ReadLine(std::string& line, int timeoutMs);

  // Waits until at least one byte is buffered.
  ReadStatus WaitForData(int timeoutMs);
  // Appends exactly `count` bytes to `out`, waiting up to `timeoutMs` for all
  // of them; on anything but Ok nothing is taken from the buffer.
  ReadStatus ReadBytes(std::vector<uint8_t>& out, size_t count, int timeoutMs);
  // Waits up to `timeoutMs` for the first byte, then appends what has arrived,
  // at most `maxCount` bytes.
  ReadStatus ReadAvailable(std::vector<uint8_t>& out, size_t maxCount, int timeoutMs);
  // Bytes received and not yet read (what WaitForData or a read took from the
  // socket; call WaitForData(0) to take what has arrived meanwhile).
  size_t BufferedCount() const { return FBuffer.size() - FHead; }
  // Drops the buffered bytes and whatever has arrived in the socket, without
  // waiting (a stale reply before a new request). Returns the count dropped.
  size_t DiscardBuffered();

  // The reason of the last Error (or of a failed Send), for logs.
  const std::string& LastError() const { return FLastError; }
  // The peer's address ("127.0.0.1") and port; empty and 0 when not connected.
  const std::string& PeerAddress() const { return FPeerAddress; }
  uint16_t PeerPort() const { return FPeerPort; }

 protected:
  // Takes ownership of a connected socket; makes it non-blocking and sets
  // TCP_NODELAY. The peer's address is `peer` when given (as the accept
  // reported it: the socket no longer knows it once the peer has reset the
  // connection), else what the socket says.
  void Attach(int fd, const sockaddr_storage* peer = nullptr);
  int Fd() const { return FFd; }

 private:
  enum class Fill { Data, Timeout, Closed, Error, Stopped };

  // Waits until the socket is readable (within the deadline) and appends what
  // it has to the buffer.
  Fill FillBuffer(int64_t deadlineMs);
  // Reads what the socket has without waiting; Timeout when nothing was there.
  Fill ReadNow();
  ReadStatus StatusOf(Fill fill) const;
  // Waits until the socket is writable, within `deadlineMs` and the stall
  // deadline, which moves on whenever the socket's count of bytes not yet
  // acknowledged (`queued`, -1 when not yet read) shrinks. Raises and fails
  // the stream on a time-out, a stop or an error.
  void WaitWritable(int64_t deadlineMs, int64_t& stallDeadlineMs, int& queued);
  void Fail(const std::string& reason);
  void Consume(size_t count);

  int FFd = -1;
  std::shared_ptr<StopSignal> FStop;
  std::string FBuffer;
  size_t FHead = 0;      // start of the unread bytes in FBuffer
  size_t FScanned = 0;   // unread bytes already searched for CR LF
  size_t FMaxLineLength = DefaultMaxLineLength;
  int FWriteTimeoutMs = -1;
  int FWriteStallTimeoutMs = -1;
  bool FPeerClosed = false;
  bool FFailed = false;
  std::string FLastError;
  std::string FPeerAddress;
  uint16_t FPeerPort = 0;
};

// The client end: connects to a host name or IPv4/IPv6 literal with a
// time-out; all reads and writes are those of TcpStream.
class TcpClient : public TcpStream {
 public:
  explicit TcpClient(std::shared_ptr<StopSignal> stop = nullptr) : TcpStream(std::move(stop)) {}

  // Closes an open connection first, then tries each address of `host` until
  // one accepts, all within `timeoutMs` (negative: no limit; name lookup is not
  // bounded by it). Raises platform::Exception naming host, port and the
  // reason (refused, timed out, stopped, unknown host, "connected to
  // itself": a connection whose local and peer address are equal reached no
  // server; it is reset at once, which leaves the port free).
  void Connect(const std::string& host, uint16_t port, int timeoutMs);
  void Disconnect() noexcept { Close(); }

  // Binds the local end to `port` (on every local address) before the next
  // connects; 0, the default, lets the system pick. For tests that need a
  // connection from a known port.
  void SetLocalPort(uint16_t port) { FLocalPort = port; }

  const std::string& Host() const { return FHost; }
  uint16_t Port() const { return FPort; }

 private:
  std::string FHost;
  uint16_t FPort = 0;
  uint16_t FLocalPort = 0;
};

}  // namespace platform
