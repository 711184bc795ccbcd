// store_load: load generator for the store's line protocol, with the knobs of
// redis-benchmark (-h -p -c -n -d -r -t), so that our store and Redis can be
// measured side by side. With --redis it sends the same SET and GET load to a
// Redis server in its own protocol (RESP), for the cases redis-benchmark has
// no equivalent of (the mixed test). It keeps exactly one request in flight on each
// connection, checks every reply, and prints a latency histogram, a table for
// people and one "RESULT" line for scripts. Every run is bounded: a reply that
// does not come within the time-out, or a run that passes its time limit, stops
// it. Only loopback addresses are accepted as targets.
// Threads: the connections are split over --threads worker threads, each with
// its own epoll set, connections and counters. Workers share only the atomic
// request counter, the atomic stop flag and the mutex-guarded error samples;
// the main thread merges their results after joining them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/StoreProtocol.h"
#include "platform/Exception.h"
#include "store/UnitVariableStore.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace sp = storeprotocol;

// Exit codes: scripts tell a failed run from an incomplete one.
constexpr int ExitOk = 0;
constexpr int ExitErrors = 1;
constexpr int ExitUsage = 2;
constexpr int ExitIncomplete = 3;

// Sent with each SET of the store protocol. GetReplyValid expects it back as decimal text, so both
// tests depend on this one value.
constexpr uint16_t BenchQuality = 192;
// Bounds the texts that are kept, not the errors that are counted: after the fifth text the
// counters go on alone.
constexpr std::size_t MaxErrorSamples = 5;

class LoadError : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "LoadError"; }
};

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// ---- Options ---------------------------------------------------------------

enum class TestKind { Set, Get, GetAll, Mixed };

const char* TestName(TestKind kind) {
  switch (kind) {
    case TestKind::Set: return "set";
    case TestKind::Get: return "get";
    case TestKind::GetAll: return "getall";
    case TestKind::Mixed: return "mixed";
  }
  return "?";
}

struct Options {
  std::string Host = std::string(sp::DefaultHost);
  uint16_t Port = sp::DefaultPort;
  int Clients = 50;
  // The total over all connections, not a share for each one. The warm-up has its own count, the
  // key space.
  uint64_t Requests = 100000;
  std::size_t DataSize = 16;
  uint64_t KeySpace = 1;
  TestKind Test = TestKind::Set;
  bool Warmup = false;
  int Threads = 1;
  int TimeoutMs = 5000;
  double MaxSeconds = 60;
  int SetPercent = 50;
  int64_t Expect = -1;  // get-all: least VAR lines per listing; -1: the key space after a warm-up
  bool Quiet = false;
  bool Redis = false;  // speak RESP to a Redis server instead of the store protocol
};

void PrintUsage() {
  std::cout <<
      "Usage: store_load [options]\n"
      "  -h HOST        store address, loopback only (default 127.0.0.1)\n"
      "  -p PORT        store port (default 24488)\n"
      "  -c CLIENTS     parallel connections, one request in flight each (default 50)\n"
      "  -n REQUESTS    requests to measure (default 100000)\n"
      "  -d BYTES       value size of SET and of the values checked by GET (default 16)\n"
      "  -r KEYSPACE    random names key_<0..r-1> (default 1: one name)\n"
      "  -t TEST        set | get | getall | mixed (default set)\n"
      "  -w, --warmup   first SET every name of the key space once (not measured)\n"
      "  --threads N    worker threads sharing the connections (default 1)\n"
      "  --timeout MS   longest wait for one reply; then the run stops (default 5000)\n"
      "  --max-seconds S  time limit of the whole run, warm-up included (default 60)\n"
      "  --set-percent P  share of SETs in the mixed test (default 50)\n"
      "  --expect N     getall: a listing must hold at least N variables\n"
      "                 (default: the key space with --warmup, else 0)\n"
      "  --redis        send the load to a Redis server (RESP; set, get and mixed)\n"
      "  -q             print only the RESULT line (and errors)\n"
      "Exit code: 0 all replies valid, 1 errors, 2 bad usage, 3 time limit reached.\n";
}

// Only digits are let through, because strtoull itself would accept blanks and a sign and would
// turn "-1" into a huge number. errno is cleared first since strtoull sets it on overflow but does
// not reset it on success.
uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t low,
                     uint64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw LoadError("option " + option + ": not a number: " + text);
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value < low || value > high) {
    throw LoadError("option " + option + ": out of range " + std::to_string(low) + ".." +
                    std::to_string(high) + ": " + text);
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves i past it, so that the loop does not read the value as an
    // option. arg still refers to the option itself after that, which keeps the names in the error
    // messages right.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw LoadError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "-h") {
      options.Host = value();
    } else if (arg == "-p") {
      // The range is checked before the cast, so narrowing to 16 bits loses nothing. The other
      // casts in this chain rely on their limits in the same way.
      options.Port = static_cast<uint16_t>(ParseNumber(arg, value(), 1, 65535));
    } else if (arg == "-c") {
      options.Clients = static_cast<int>(ParseNumber(arg, value(), 1, 10000));
    } else if (arg == "-n") {
      options.Requests = ParseNumber(arg, value(), 1, 1000000000);
    } else if (arg == "-d") {
      options.DataSize = ParseNumber(arg, value(), 0, 16000);
    } else if (arg == "-r") {
      options.KeySpace = ParseNumber(arg, value(), 1, 100000000);
    } else if (arg == "-t") {
      const std::string& test = value();
      if (test == "set") {
        options.Test = TestKind::Set;
      } else if (test == "get") {
        options.Test = TestKind::Get;
      } else if (test == "getall") {
        options.Test = TestKind::GetAll;
      } else if (test == "mixed") {
        options.Test = TestKind::Mixed;
      } else {
        throw LoadError("option -t: unknown test: " + test);
      }
    } else if (arg == "-w" || arg == "--warmup") {
      options.Warmup = true;
    } else if (arg == "--threads") {
      options.Threads = static_cast<int>(ParseNumber(arg, value(), 1, 256));
    } else if (arg == "--timeout") {
      options.TimeoutMs = static_cast<int>(ParseNumber(arg, value(), 1, 600000));
    } else if (arg == "--max-seconds") {
      options.MaxSeconds = static_cast<double>(ParseNumber(arg, value(), 1, 3600));
    } else if (arg == "--set-percent") {
      options.SetPercent = static_cast<int>(ParseNumber(arg, value(), 0, 100));
    } else if (arg == "--expect") {
      options.Expect = static_cast<int64_t>(ParseNumber(arg, value(), 0, 100000000));
    } else if (arg == "-q") {
      options.Quiet = true;
    } else if (arg == "--redis") {
      options.Redis = true;
    } else if (arg == "--help") {
      PrintUsage();
      std::exit(ExitOk);
    } else {
      throw LoadError("unknown option: " + arg);
    }
  }
  // Connections are dealt out to the workers in turn, so more threads than connections would leave
  // some without work: -c 2 --threads 8 runs 2 threads.
  options.Threads = std::min(options.Threads, options.Clients);
  if (options.Redis && options.Test == TestKind::GetAll) {
    throw LoadError("option --redis: the getall test speaks the store protocol only");
  }
  return options;
}

// ---- Latency histogram -----------------------------------------------------

// Log-linear buckets over nanoseconds: exact below 128 ns, then 64 buckets per
// power of two, so every reported value is within 1.6 % of the true one while
// the table stays a few thousand counters for any duration.
class LatencyHistogram {
 public:
  // The table gets its full size here, so Add does not allocate during the measurement.
  LatencyHistogram() : FCounts(BucketCount, 0) {}

  void Add(uint64_t ns) {
    ++FCounts[IndexOf(ns)];
    ++FTotal;
    // Kept as a double, so a long run cannot wrap the sum. The mean may lose a little in rounding.
    FSum += static_cast<double>(ns);
    FMin = std::min(FMin, ns);
    FMax = std::max(FMax, ns);
  }

  // All histograms share one bucket layout, so adding the counters gives the same table as if one
  // histogram had seen all samples. Merging an empty one changes nothing, because its FMin is the
  // largest value and its FMax is 0.
  void Merge(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < BucketCount; ++i) FCounts[i] += other.FCounts[i];
    FTotal += other.FTotal;
    FSum += other.FSum;
    FMin = std::min(FMin, other.FMin);
    FMax = std::max(FMax, other.FMax);
  }

  uint64_t Count() const { return FTotal; }
  // Without samples FMin still holds UINT64_MAX, which must not reach the report.
  uint64_t Min() const { return FTotal ? FMin : 0; }
  uint64_t Max() const { return FMax; }
  double Mean() const { return FTotal ? FSum / static_cast<double>(FTotal) : 0.0; }

  // The smallest bucket edge below which `fraction` of the samples lie,
  // never above the largest sample.
  uint64_t Percentile(double fraction) const {
    if (FTotal == 0) return 0;
    // Adding almost 1 before the cast rounds up to a whole sample: 0.99 of 250 samples is 247.5,
    // so 248 samples must lie at or below the answer. Exactly 50 stays 50.
    const auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(FTotal) + 0.999999);
    uint64_t seen = 0;
    for (std::size_t i = 0; i < BucketCount; ++i) {
      seen += FCounts[i];
      // At least one sample is asked for, otherwise a fraction of 0 would stop at the first bucket
      // even when it is empty. The bucket edge may lie above the largest sample, hence the cap by
      // FMax.
      if (seen >= std::max<uint64_t>(wanted, 1)) return std::min(UpperEdge(i), FMax);
    }
    return FMax;
  }

  // Samples at or below `ns` (to bucket precision).
  uint64_t CountAtOrBelow(uint64_t ns) const {
    uint64_t seen = 0;
    // A bucket counts only when its upper edge is within the limit. Samples in the bucket that
    // straddles the limit are left out, even those below it.
    for (std::size_t i = 0; i < BucketCount && UpperEdge(i) <= ns; ++i) seen += FCounts[i];
    return seen;
  }

 private:
  static constexpr unsigned SubBits = 7;
  static constexpr uint64_t Exact = uint64_t{1} << SubBits;  // 128
  static constexpr uint64_t Half = Exact / 2;                // 64
  // 128 exact buckets and 64 for each of the 57 higher powers of two: 128 + 57 * 64 = 3776
  // counters, enough for any 64-bit value.
  static constexpr std::size_t BucketCount = Exact + (64 - SubBits) * Half;

  // Keeps the top seven bits of the value. For 1000 the highest set bit is 9, so shift is 3 and
  // 1000 >> 3 is 125; the index is 128 + 2 * 64 + (125 - 64) = 317. Values below 128 return first,
  // so the bit count does not see 0, for which it is undefined.
  static std::size_t IndexOf(uint64_t v) {
    if (v < Exact) return static_cast<std::size_t>(v);
    const unsigned shift = static_cast<unsigned>(63 - __builtin_clzll(v)) - (SubBits - 1);
    return static_cast<std::size_t>(Exact + (shift - 1) * Half + ((v >> shift) - Half));
  }

  // The inverse of IndexOf, giving the largest value of a bucket. Index 317 gives shift 3 and
  // mantissa 125, so the edge is (126 << 3) - 1 = 1007, and the bucket holds 1000 to 1007. Both
  // methods must change together.
  static uint64_t UpperEdge(std::size_t index) {
    if (index < Exact) return index;
    const uint64_t shift = (index - Exact) / Half + 1;
    const uint64_t mantissa = (index - Exact) % Half + Half;
    // In the highest power of two the shift below could run past 64 bits, so all its buckets
    // answer with the largest value.
    if (shift + SubBits >= 64) return UINT64_MAX;
    return ((mantissa + 1) << shift) - 1;
  }

  std::vector<uint64_t> FCounts;
  uint64_t FTotal = 0;
  double FSum = 0;
  // Starts at the largest value so that the first sample replaces it.
  uint64_t FMin = UINT64_MAX;
  uint64_t FMax = 0;
};

// ---- Sockets ---------------------------------------------------------------

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  // A copy would close the same descriptor a second time, by then perhaps a number that belongs to
  // another socket.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }
  // Hands ownership to the caller. The -1 left behind keeps the destructor from closing the
  // descriptor.
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd = -1;
};

std::string ErrnoText(int error) { return std::strerror(error); }

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
  }
  return false;
}

struct Target {
  // Large enough and aligned for both address families; Length holds the size of the address
  // really stored, which connect needs.
  sockaddr_storage Address{};
  socklen_t Length = 0;
};

// A load test may only hit this machine: every address the name resolves to
// must be a loopback address.
Target ResolveLoopback(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw LoadError("cannot resolve " + host + ": " + ::gai_strerror(rc));
  // Frees the list on every way out, including the refusal thrown inside the loop.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (!IsLoopback(a->ai_addr)) {
      throw LoadError("refusing " + host + ": load is sent to loopback addresses only");
    }
  }
  Target target;
  // The first address found serves all connections. It is copied because the list is freed on
  // return.
  std::memcpy(&target.Address, found->ai_addr, found->ai_addrlen);
  target.Length = found->ai_addrlen;
  return target;
}

// A non-blocking, connected socket with TCP_NODELAY; connecting waits at
// most `timeoutMs`.
int ConnectTo(const Target& target, int timeoutMs) {
  // Non-blocking from the start, for two reasons: the wait for the connection can be bounded with
  // poll, and later send and recv calls return EAGAIN instead of holding up the other connections
  // of the worker.
  const int fd = ::socket(target.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw LoadError("socket: " + ErrnoText(errno));
  // Closes the socket when one of the checks below throws. On success Release hands the descriptor
  // to the caller.
  FileDescriptor guard(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.Address), target.Length) != 0) {
    if (errno != EINPROGRESS) throw LoadError("connect: " + ErrnoText(errno));
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0) throw LoadError("connect: no answer within " + std::to_string(timeoutMs) + " ms");
    if (ready < 0) throw LoadError("connect: " + ErrnoText(errno));
    // Being writable only says that the attempt is over. Whether it succeeded is in SO_ERROR,
    // where 0 means connected.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) throw LoadError("connect: " + ErrnoText(error));
  }
  // Nagle's algorithm may hold back a small piece of data while earlier data is not yet
  // acknowledged, and that wait would show up as latency of the server.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return guard.Release();
}

// ---- The run ---------------------------------------------------------------

std::string KeyName(uint64_t number, bool redis = false) {
  // 16 characters like redis-benchmark's "key:" + 12 digits; ":" is not
  // allowed in a store name, so "_" takes its place there.
  char text[32];
  // Zeros fill the number to 12 digits, so that all names have the same length: 42 gives
  // key_000000000042. The largest key space allowed needs 8 digits.
  std::snprintf(text, sizeof text, redis ? "key:%012llu" : "key_%012llu",
                static_cast<unsigned long long>(number));
  return text;
}

// A RESP command: an array of bulk strings.
std::string RespCommand(std::initializer_list<std::string_view> parts) {
  // The number of parts comes first, then each part with its length in bytes before it. GET with
  // key:000000000042 becomes the lines *2, $3, GET, $16 and the key, each ended by CR LF.
  std::string out(1, '*');
  out += std::to_string(parts.size());
  out += "\r\n";
  for (const std::string_view part : parts) {
    out += '$';
    out += std::to_string(part.size());
    out += "\r\n";
    out += part;
    out += "\r\n";
  }
  return out;
}

enum class Phase { Warmup, Measure };
enum class RequestKind { Set, Get, GetAll };

// What all workers share; everything else is per worker.
struct Shared {
  // Borrowed from RunLoad, whose options outlive the workers.
  const Options* Opts = nullptr;
  // Sent by each SET and expected back by each GET. It is filled before the workers start and only
  // read afterwards, so it needs no lock.
  std::string Value;
  int64_t TimeStamp = 0;
  uint64_t GetAllMinimum = 0;  // VAR lines a get-all must list at least
  // Hands out the requests of a phase as tickets. It runs past Limit, because a connection learns
  // that the phase is over by drawing a ticket that is too high.
  std::atomic<uint64_t> Claimed{0};
  // Not atomic: RunLoad changes it only between phases, while no worker runs.
  uint64_t Limit = 0;
  // Set by the first fatal error or by the time limit, and not cleared again, so a stop during the
  // warm-up also prevents the measured phase.
  std::atomic<bool> Stop{false};
  // Tells a stop at the time limit from a stop after an error, which matters for the final
  // message.
  std::atomic<bool> TimeLimitHit{false};
  Clock::time_point Deadline;
  std::mutex ErrorMutex;
  std::vector<std::string> ErrorSamples;  // guarded by ErrorMutex

  void Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(ErrorMutex);
    if (ErrorSamples.size() < MaxErrorSamples) ErrorSamples.push_back(text);
  }
};

struct Connection {
  FileDescriptor Fd;
  std::mt19937_64 Random;
  // Keeps the start of a line whose end has not arrived yet, from one recv to the next.
  sp::TLineFramer Framer;
  std::string Out;
  // How much of Out the kernel has taken. The request is fully sent when this equals the size of
  // Out.
  std::size_t OutSent = 0;
  // Mirrors what epoll has been told about this socket, so WatchWrite can skip calls that would
  // change nothing.
  bool WantWrite = false;
  // True from the sending of a request to its reply. A connection that is not busy has found no
  // more work, and a worker's phase ends when none is busy.
  bool Busy = false;
  RequestKind Kind = RequestKind::Set;
  uint64_t Key = 0;
  Clock::time_point SentAt;
  // Get-all progress.
  uint64_t Listed = 0;
  // The last name accepted in the running listing, against which the next one is ordered.
  std::string LastName;
  std::string Name;  // scratch for the name being checked
  bool ListingBad = false;
  bool BulkHeaderSeen = false;  // RESP: a GET's "$<length>" line came, its data line is next

  // Takes ownership of the descriptor. Each connection has its own generator, so drawing keys
  // needs no lock, and a given seed repeats the same draws in another run.
  Connection(int fd, uint64_t seed) : Fd(fd), Random(seed) {}
};

// Written by one worker without locks. The main thread reads it only between phases or after the
// last one, when the worker does not run.
struct WorkerResult {
  LatencyHistogram Latency;
  uint64_t Ok = 0;
  uint64_t Errors = 0;
  uint64_t WarmupOk = 0;
  uint64_t WarmupErrors = 0;
  uint64_t Lines = 0;  // reply lines received in the measured phase
  Clock::time_point End;
};

class Worker {
 public:
  explicit Worker(Shared& shared) : FShared(shared), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
    if (FEpoll.Get() < 0) throw LoadError("epoll_create1: " + ErrnoText(errno));
  }

  void Add(std::unique_ptr<Connection> connection) {
    epoll_event event{};
    event.events = EPOLLIN;
    // epoll gives this pointer back with each event. The connection is held through a unique_ptr,
    // so its address stays the same when the vector grows.
    event.data.ptr = connection.get();
    if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, connection->Fd.Get(), &event) != 0) {
      throw LoadError("epoll_ctl: " + ErrnoText(errno));
    }
    FConnections.push_back(std::move(connection));
  }

  // Runs one phase until its requests are claimed and answered, or the run
  // stops. No exception leaves it: failures become errors and a stop.
  void Run(Phase phase) noexcept {
    // Must be set before the first request goes out: it decides how keys are chosen and which
    // counters a reply or an error goes to.
    FPhase = phase;
    try {
      Loop();
    } catch (const std::exception& e) {
      Fatal(std::string("worker failed: ") + e.what());
    }
    // The measured phase overwrites the time left by the warm-up. It is also set when the phase
    // stopped early, so the duration is right then too.
    FResult.End = Clock::now();
  }

  const WorkerResult& Result() const { return FResult; }

 private:
  void Loop() {
    // Puts the first request of each connection on its way. From then on Complete starts the next
    // one as soon as a reply is in.
    for (auto& c : FConnections) StartNext(*c);
    std::vector<epoll_event> events(64);
    Clock::time_point lastCheck = Clock::now();
    // Connections fall idle one by one as they draw tickets beyond the limit; the phase ends here
    // when the last one has its reply.
    while (Busy() > 0 && !FShared.Stop.load(std::memory_order_relaxed)) {
      // The wait is cut to 10 ms so that a stop by another worker, the deadline and missing
      // replies are noticed even when no socket has anything to report.
      const int n = ::epoll_wait(FEpoll.Get(), events.data(), static_cast<int>(events.size()), 10);
      // An interrupted wait is no failure: n is -1, the event loop below does nothing, and the
      // time checks still run.
      if (n < 0 && errno != EINTR) throw LoadError("epoll_wait: " + ErrnoText(errno));
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Connection*>(events[i].data.ptr);
        if ((events[i].events & EPOLLOUT) && c->WantWrite) Flush(*c);
        // Errors and hang-ups go the same way as data, because recv then returns the end of the
        // stream or the error itself.
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) Receive(*c);
        // After a fatal error the stream may no longer match its request, so the remaining events
        // are dropped.
        if (FShared.Stop.load(std::memory_order_relaxed)) return;
      }
      const Clock::time_point now = Clock::now();
      // The check walks over all connections, so it runs at most every 5 ms and not after each
      // batch of events. A missing reply is therefore noticed some milliseconds late.
      if (now - lastCheck >= std::chrono::milliseconds(5)) {
        lastCheck = now;
        CheckTimeouts(now);
      }
    }
  }

  std::size_t Busy() const {
    std::size_t busy = 0;
    for (const auto& c : FConnections) busy += c->Busy ? 1 : 0;
    return busy;
  }

  void CheckTimeouts(Clock::time_point now) {
    // Reaching the time limit is not counted as an error, so a run without other faults ends as
    // incomplete and not as failed.
    if (now >= FShared.Deadline) {
      FShared.TimeLimitHit = true;
      FShared.Stop = true;
      return;
    }
    const auto limit = std::chrono::milliseconds(FShared.Opts->TimeoutMs);
    for (auto& c : FConnections) {
      // Idle connections are skipped, since their SentAt is that of a request answered long ago.
      if (c->Busy && now - c->SentAt > limit) {
        Fatal("no reply within " + std::to_string(FShared.Opts->TimeoutMs) + " ms to " +
              Describe(*c));
        return;
      }
    }
  }

  // A failure that leaves the connection's stream unusable: counted as an
  // error, and the whole run stops.
  void Fatal(const std::string& text) {
    // Counted before the stop is raised, so the run ends as failed even if no reply was invalid.
    // Other workers see the flag at their next check.
    CountError(text);
    FShared.Stop = true;
  }

  void CountError(const std::string& text) {
    if (FPhase == Phase::Warmup) {
      ++FResult.WarmupErrors;
    } else {
      ++FResult.Errors;
    }
    FShared.Note(text);
  }

  std::string Describe(const Connection& c) const {
    switch (c.Kind) {
      case RequestKind::Set: return "SET " + KeyName(c.Key, FShared.Opts->Redis);
      case RequestKind::Get: return "GET " + KeyName(c.Key, FShared.Opts->Redis);
      case RequestKind::GetAll: return "GETALL";
    }
    return "?";
  }

  void StartNext(Connection& c) {
    // Cleared first, so that both returns below leave the connection idle, which is what lets Loop
    // come to an end.
    c.Busy = false;
    if (FShared.Stop.load(std::memory_order_relaxed)) return;
    // Only the uniqueness of the number matters and no other data hangs on it, so relaxed order is
    // enough. With a limit of 100000 the tickets 0 to 99999 send a request, and later ones end the
    // connection's work.
    const uint64_t ticket = FShared.Claimed.fetch_add(1, std::memory_order_relaxed);
    if (ticket >= FShared.Limit) return;
    const Options& o = *FShared.Opts;
    if (FPhase == Phase::Warmup) {
      c.Kind = RequestKind::Set;
      // The ticket itself is the key, so the warm-up covers each name once, however the
      // connections share the work.
      c.Key = ticket;
    } else {
      c.Key = o.KeySpace > 1 ? c.Random() % o.KeySpace : 0;
      switch (o.Test) {
        case TestKind::Set: c.Kind = RequestKind::Set; break;
        case TestKind::Get: c.Kind = RequestKind::Get; break;
        case TestKind::GetAll: c.Kind = RequestKind::GetAll; break;
        case TestKind::Mixed:
          // The draw is 0 to 99: with 30 percent the values 0 to 29 give a SET. 0 therefore gives
          // no SET at all, and 100 gives nothing else.
          c.Kind = static_cast<int>(c.Random() % 100) < o.SetPercent ? RequestKind::Set
                                                                    : RequestKind::Get;
          break;
      }
    }
    // The previous GET left this set. Without the reset the next header line would be taken for
    // the data line.
    c.BulkHeaderSeen = false;
    if (o.Redis) {
      const std::string key = KeyName(c.Key, true);
      // ParseOptions refuses getall together with --redis, so whatever is not a SET is a GET here.
      c.Out = c.Kind == RequestKind::Set ? RespCommand({"SET", key, FShared.Value})
                                         : RespCommand({"GET", key});
      c.OutSent = 0;
      c.Busy = true;
      // The clock starts after the request is built and before it is sent, so sending counts into
      // the latency and building does not.
      c.SentAt = Clock::now();
      Flush(c);
      return;
    }
    switch (c.Kind) {
      case RequestKind::Set:
        c.Out = sp::Frame(sp::BuildSet(KeyName(c.Key), "S", BenchQuality, FShared.TimeStamp,
                                       FShared.Value));
        break;
      case RequestKind::Get: c.Out = sp::Frame(sp::BuildGet(KeyName(c.Key))); break;
      case RequestKind::GetAll:
        c.Out = sp::Frame(sp::BuildGetAll());
        // The progress of the last listing must not carry over: an old LastName or count would
        // make the first line of the new one look out of order.
        c.Listed = 0;
        c.LastName.clear();
        c.ListingBad = false;
        break;
    }
    c.OutSent = 0;
    c.Busy = true;
    c.SentAt = Clock::now();
    Flush(c);
  }

  void Flush(Connection& c) {
    while (c.OutSent < c.Out.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it the
      // SIGPIPE signal would end the process before any result is printed.
      const ssize_t sent = ::send(c.Fd.Get(), c.Out.data() + c.OutSent, c.Out.size() - c.OutSent,
                                  MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // The kernel's buffer is full. Loop calls Flush again when the socket is writable, and
          // sending goes on from OutSent.
          WatchWrite(c, true);
          return;
        }
        Fatal("send failed: " + ErrnoText(errno));
        return;
      }
      c.OutSent += static_cast<std::size_t>(sent);
    }
    // Watching for writability has to end here: a socket with room in its buffer is always
    // writable, so epoll_wait would return at once each time.
    WatchWrite(c, false);
  }

  void WatchWrite(Connection& c, bool on) {
    // A request that goes out in one piece needs no epoll_ctl call at all.
    if (c.WantWrite == on) return;
    c.WantWrite = on;
    epoll_event event{};
    event.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    // Changing the registration replaces all of it, so the pointer has to be given again and not
    // only the events.
    event.data.ptr = &c;
    ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_MOD, c.Fd.Get(), &event);
  }

  void Receive(Connection& c) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(c.Fd.Get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        // recv cuts the stream anywhere, so a piece may hold part of a line or many lines. The
        // framer gives out whole lines and keeps the rest for the next piece.
        c.Framer.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
        std::string line;
        while (c.Framer.NextLine(line)) {
          // A completed reply sends the next request from inside this call. The loop stays flat,
          // because sending does not lead back into Receive.
          if (!HandleLine(c, line)) return;
        }
        if (c.Framer.Failed()) {
          Fatal("reply line longer than " + std::to_string(sp::MaxLineLength) + " bytes");
          return;
        }
        // A buffer that was not filled means the socket was most likely empty, which saves one
        // more recv. Data that comes later is not lost, since epoll reports the socket again as
        // long as it holds any.
        if (static_cast<std::size_t>(got) < sizeof buffer) return;
        continue;
      }
      // The server is expected to keep the connection open for the whole run, so an end of the
      // stream is an error even when no request is waiting.
      if (got == 0) {
        Fatal("the server closed the connection" +
              (c.Busy ? " while " + Describe(c) + " waited for its reply" : std::string()));
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Fatal("receive failed: " + ErrnoText(errno));
      return;
    }
  }

  // False when the run stops.
  bool HandleLine(Connection& c, const std::string& line) {
    if (line.empty()) return true;  // carries nothing
    if (FPhase == Phase::Measure) ++FResult.Lines;
    if (!c.Busy) {
      // With one request in flight there is nothing this line could answer, and later replies
      // could no longer be matched to their requests.
      Fatal("reply without a request: " + line);
      return false;
    }
    if (FShared.Opts->Redis) return RespLine(c, line);
    switch (c.Kind) {
      case RequestKind::Set:
        // A wrong reply is counted and the connection goes on, because one line was expected and
        // one line came.
        Complete(c, line == sp::WordAck, line);
        return true;
      case RequestKind::Get:
        Complete(c, GetReplyValid(line), line);
        return true;
      case RequestKind::GetAll:
        return GetAllLine(c, line);
    }
    return true;
  }

  // RESP replies: "+OK" to a SET; "$<length>" and the data line to a GET.
  // The values carry no CR LF, so they frame as lines.
  bool RespLine(Connection& c, const std::string& line) {
    if (c.Kind == RequestKind::Set) {
      Complete(c, line == "+OK", line);
      return true;
    }
    if (!c.BulkHeaderSeen) {
      // The length is compared as text: for 16-byte values the line must be "$16". A missing key
      // is answered with "$-1", which has no data line after it, so that request is completed at
      // once as invalid.
      if (line.size() > 1 && line[0] == '$' && line.substr(1) == std::to_string(FShared.Value.size())) {
        c.BulkHeaderSeen = true;
      } else {
        Complete(c, false, line);
      }
      return true;
    }
    Complete(c, line == FShared.Value, line);
    return true;
  }

  bool GetReplyValid(const std::string& line) const {
    // Kind, quality and value must be those that SET sends. The time stamp is checked for its form
    // only, since the name may have been set in an earlier run with another stamp.
    const std::optional<sp::TVarReply> reply = sp::ParseVarReply(line);
    return reply && reply->Kind == "S" && reply->Quality == std::to_string(BenchQuality) &&
           IsDigits(reply->TimeStamp, true) && reply->Value == FShared.Value;
  }


  bool GetAllLine(Connection& c, const std::string& line) {
    if (line == sp::WordDone) {
      // Checked at the end only, because the number of lines is not known before "DONE". Extra
      // variables in the store are no fault.
      const bool complete = c.Listed >= FShared.GetAllMinimum;
      Complete(c, !c.ListingBad && complete,
               c.ListingBad ? "a VAR line out of order or malformed"
                            : "DONE after " + std::to_string(c.Listed) + " of at least " +
                                  std::to_string(FShared.GetAllMinimum) + " VAR lines");
      return true;
    }
    // A listing formed in pieces ends with "ERR" when a variable cannot be
    // read, also after VAR lines of earlier pieces: a failed request, and
    // the connection goes on.
    if (line == sp::WordErr) {
      Complete(c, false, c.Listed == 0 ? line : line + " after " + std::to_string(c.Listed) + " VAR lines");
      return true;
    }
    if (sp::ClassifyReply(line) != sp::TReplyType::Var) {
      // Neither a variable nor an end mark, so it is unclear where this listing ends, and the
      // connection cannot be used further.
      Fatal("GETALL: unexpected line: " + line.substr(0, 80));
      return false;
    }
    // Names come in strictly ascending order (the store's: UTF-16 code
    // units); a repeat or a step back is a fault of the listing.
    if (!ListingLineValid(line, c.Name) ||
        (c.Listed > 0 && TVariableStore::CompareNames(c.LastName, c.Name) >= 0)) {
      // Only marked here: the remaining lines must still be read up to the end mark before the
      // request can be completed as invalid.
      c.ListingBad = true;
    } else {
      // Swapping keeps both strings' memory in use, so a long listing does not allocate for each
      // name. After a bad line LastName stays at the last good name.
      c.LastName.swap(c.Name);
    }
    // Bad lines count too; ListingBad alone makes the listing fail.
    ++c.Listed;
    return true;
  }

  // A get-all "VAR" line: name, kind, quality, time stamp, value. Checked
  // without splitting the line into strings: a listing is 10,000 lines, and
  // the time this takes counts into the measured latency.
  static bool ListingLineValid(std::string_view line, std::string& name) {
    std::string_view rest = line.substr(sp::WordVar.size() + 1);  // caller saw "VAR"
    std::string_view fields[4];
    // Each of the four fields must end with a colon. What is left after them is the value, which
    // is not checked here.
    for (std::string_view& field : fields) {
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) return false;
      field = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
    const std::string_view kind = fields[1];
    if (kind.size() != 1 || std::string_view("IFSB").find(kind[0]) == std::string_view::npos) {
      return false;
    }
    // The name comes last, so a line with a bad number is refused before any decoding.
    return IsDigits(fields[2]) && IsDigits(fields[3], true) && DecodeName(fields[0], name);
  }

  // An empty text and a lone "-" are refused. A minus sign passes only where the caller allows it,
  // as for time stamps.
  static bool IsDigits(std::string_view text, bool sign = false) {
    if (sign && !text.empty() && text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
    }
    return true;
  }

  // Strict Base64 into a reused buffer; false for a malformed name field.
  // Table-driven: a listing has 10,000 names, and this time counts into the
  // measured latency.
  static bool DecodeName(std::string_view text, std::string& out) {
    // Built at compile time, so a lookup costs one array access. -1 marks characters outside the
    // alphabet, and that includes "=".
    static constexpr auto Table = [] {
      std::array<int8_t, 256> table{};
      table.fill(-1);
      const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
      return table;
    }();
    out.clear();
    // Base64 comes in groups of four characters. Checking this first also keeps text[i + k] inside
    // the text.
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // Each group of four characters gives 24 bits and so three bytes. "QQ==" has padding 2: the
    // two Q are 16 each, the padding counts as 0, and the bits are 0x410000, which gives "A" and
    // two zero bytes.
    for (std::size_t i = 0; i < text.size(); i += 4) {
      uint32_t bits = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const char ch = text[i + k];
        int v = Table[static_cast<unsigned char>(ch)];
        if (v < 0) {
          // "=" only in the padding at the very end.
          if (ch != '=' || i + k < text.size() - padding) return false;
          v = 0;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
      }
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
    }
    // Takes off the zero bytes that stand for the padding; for "QQ==" one byte is left of three.
    out.resize(out.size() - padding);
    return true;
  }

  void Complete(Connection& c, bool ok, const std::string& reply) {
    // Taken before anything else here, so the bookkeeping and the error text do not count into the
    // latency.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c.SentAt);
    if (FPhase == Phase::Measure) {
      // Invalid replies are timed as well. The histogram's count is therefore the number of
      // completed requests, and RunLoad uses it as such.
      FResult.Latency.Add(static_cast<uint64_t>(elapsed.count()));
      if (ok) ++FResult.Ok;
    } else if (ok) {
      ++FResult.WarmupOk;
    }
    if (!ok) {
      // The reply is cut to 120 characters, since a line can be as long as the values in the
      // store.
      std::string text = Describe(c) + ": invalid reply: " + reply.substr(0, 120);
      if (FPhase == Phase::Measure && c.Kind == RequestKind::Get && !FShared.Opts->Warmup &&
          (reply == sp::WordErr || reply == "$-1")) {
        text += " (without --warmup the name may not exist)";
      }
      CountError(text);
    }
    // Must come last: it overwrites the kind, the key and the send time that the lines above
    // report.
    StartNext(c);
  }

  Shared& FShared;
  FileDescriptor FEpoll;
  std::vector<std::unique_ptr<Connection>> FConnections;
  Phase FPhase = Phase::Measure;
  WorkerResult FResult;
};

// User and system time of the whole process, all threads together. Only the difference of two
// calls is of use.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunPhase(std::vector<std::unique_ptr<Worker>>& workers, Phase phase) {
  if (workers.size() == 1) {
    // A single worker runs on the calling thread, which saves starting another one.
    workers[0]->Run(phase);
    return;
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w, phase] { w->Run(phase); });
  // Joining makes all that the workers wrote visible to the main thread, so it may then read the
  // results and change the limit without locks.
  for (auto& t : threads) t.join();
}

std::string Ms(uint64_t ns) { return Fixed(static_cast<double>(ns) / 1e6, 3); }

// Cumulative distribution at 1-2-5 steps from the smallest to the largest
// latency, like the tail of redis-benchmark's report.
void PrintHistogram(const LatencyHistogram& h) {
  // Without samples there is no smallest latency to start from, and the share below would divide
  // by zero.
  if (h.Count() == 0) return;
  std::cout << "  latency distribution (cumulative):\n";
  const double steps[] = {1, 2, 5};
  // Moves up to the decade that holds the smallest latency. With a minimum of 250,000 ns it ends
  // at 100,000; the edges 0.1 and 0.2 ms are skipped, and the first row is 0.5 ms.
  double decade = 1000;  // 1 µs in ns
  while (decade * 10 < static_cast<double>(h.Min())) decade *= 10;
  // The return below normally ends the table; the count only makes sure that the loop is finite.
  for (int guard = 0; guard < 40; ++guard) {
    for (double step : steps) {
      const double edge = decade * step;
      if (edge < static_cast<double>(h.Min())) continue;
      const uint64_t below = h.CountAtOrBelow(static_cast<uint64_t>(edge));
      const double share = 100.0 * static_cast<double>(below) / static_cast<double>(h.Count());
      char row[96];
      std::snprintf(row, sizeof row, "    <= %10.3f ms  %7.3f %%  (%llu)\n", edge / 1e6, share,
                    static_cast<unsigned long long>(below));
      std::cout << row;
      // The first edge at or above the largest latency is the last row, as further rows would add
      // nothing.
      if (edge >= static_cast<double>(h.Max())) return;
    }
    decade *= 10;
  }
}

int RunLoad(const Options& o) {
  // Comes first, so that no socket is opened to an address that is refused.
  const Target target = ResolveLoopback(o.Host, o.Port);

  Shared shared;
  shared.Opts = &o;
  shared.Value.assign(o.DataSize, 'x');
  shared.TimeStamp = static_cast<int64_t>(std::time(nullptr));
  // An explicit --expect wins, also when it is 0. Without it, a warm-up has put the whole key
  // space into the store, so a listing must show at least that many.
  if (o.Expect >= 0) {
    shared.GetAllMinimum = static_cast<uint64_t>(o.Expect);
  } else {
    shared.GetAllMinimum = o.Warmup ? o.KeySpace : 0;
  }
  // Fixed before the connections are made, so connecting and the warm-up use up part of the same
  // limit.
  shared.Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.MaxSeconds * 1000));

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < o.Threads; ++i) workers.push_back(std::make_unique<Worker>(shared));
  // Dealt out in turn, so the workers differ by one connection at most: 5 clients on 2 threads
  // gives 3 and 2. All connections stand before the first request is sent.
  for (int i = 0; i < o.Clients; ++i) {
    workers[static_cast<std::size_t>(i % o.Threads)]->Add(
        std::make_unique<Connection>(ConnectTo(target, o.TimeoutMs), 0x5eed0000u + static_cast<uint64_t>(i)));
  }

  uint64_t warmupOk = 0;
  uint64_t warmupErrors = 0;
  if (o.Warmup) {
    // Claimed is still 0 here, so the tickets are exactly the numbers of the names.
    shared.Limit = o.KeySpace;
    RunPhase(workers, Phase::Warmup);
    for (const auto& w : workers) {
      warmupOk += w->Result().WarmupOk;
      warmupErrors += w->Result().WarmupErrors;
    }
  }

  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  // After a fatal error or the time limit in the warm-up nothing is measured, and the report below
  // shows 0 replies.
  if (!shared.Stop) {
    // The warm-up left the counter beyond its limit. Without the reset the measured phase would
    // lack that many requests.
    shared.Claimed = 0;
    shared.Limit = o.Requests;
    RunPhase(workers, Phase::Measure);
  }
  const double cpu = CpuSeconds() - cpuStart;

  LatencyHistogram latency;
  uint64_t ok = 0;
  uint64_t errors = 0;
  uint64_t lines = 0;
  // Starts at the beginning of the measurement. If that phase was skipped, the workers' end times
  // are older, and the duration comes out as 0 instead of negative.
  Clock::time_point end = start;
  for (const auto& w : workers) {
    latency.Merge(w->Result().Latency);
    ok += w->Result().Ok;
    errors += w->Result().Errors;
    lines += w->Result().Lines;
    // The phase lasts until the slowest worker is done, so the throughput is not flattered by
    // those that finished early.
    end = std::max(end, w->Result().End);
  }
  const double seconds = std::chrono::duration<double>(end - start).count();
  const uint64_t done = latency.Count();
  const double rps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const bool complete = done == o.Requests;
  // Errors in the warm-up fail the run too, even when all measured replies are valid.
  const uint64_t allErrors = errors + warmupErrors;

  if (!o.Quiet) {
    std::cout << "store_load " << TestName(o.Test) << ": " << o.Host << ":" << o.Port << ", "
              << o.Clients << " clients, " << o.Threads << " thread(s), " << o.Requests
              << " requests, " << o.DataSize << "-byte values, key space " << o.KeySpace << "\n";
    if (o.Warmup) {
      std::cout << "  warm-up      " << warmupOk << " names set" << " (errors " << warmupErrors
                << ")\n";
    }
    std::cout << "  replies      " << done << " (valid " << ok << ", errors " << errors << ")"
              << (complete ? "" : "  INCOMPLETE") << "\n"
              << "  duration     " << Fixed(seconds, 3) << " s\n"
              << "  throughput   " << Fixed(rps, 1) << " requests/s\n"
              << "  latency ms   min " << Ms(latency.Min()) << "  avg " << Fixed(latency.Mean() / 1e6, 3)
              << "  p50 " << Ms(latency.Percentile(0.50)) << "  p90 " << Ms(latency.Percentile(0.90))
              << "  p99 " << Ms(latency.Percentile(0.99)) << "  p99.9 "
              << Ms(latency.Percentile(0.999)) << "  max " << Ms(latency.Max()) << "\n";
    if (o.Test == TestKind::GetAll && done > 0) {
      std::cout << "  lines/reply  " << Fixed(static_cast<double>(lines) / static_cast<double>(done), 1)
                << "\n";
    }
    // Relates the CPU time to the duration, so several threads can exceed 100. A figure near 100
    // per thread suggests that the generator, and not the server, sets the throughput.
    std::cout << "  generator    " << Fixed(seconds > 0 ? 100.0 * cpu / seconds : 0.0, 1)
              << " % of one core\n";
    PrintHistogram(latency);
  }
  {
    std::lock_guard<std::mutex> lock(shared.ErrorMutex);
    for (const std::string& text : shared.ErrorSamples) std::cerr << "store_load: error: " << text << "\n";
  }
  // An error takes precedence over the time limit in the message, as it does in the exit code.
  if (allErrors > 0) {
    std::cerr << "store_load: FAILED: " << allErrors << " error(s)\n";
  } else if (shared.TimeLimitHit) {
    std::cerr << "store_load: stopped at the time limit of " << Fixed(o.MaxSeconds, 0)
              << " s after " << done << " of " << o.Requests << " requests\n";
  }

  // Printed with -q and after a failed run as well, so a script finds its line whenever the load
  // was started; the exit code tells how the run went.
  std::cout << "RESULT test=" << TestName(o.Test) << " clients=" << o.Clients
            << " threads=" << o.Threads << " requests=" << done << " valid=" << ok
            << " errors=" << allErrors << " complete=" << (complete ? 1 : 0)
            << " data=" << o.DataSize << " keyspace=" << o.KeySpace
            << " seconds=" << Fixed(seconds, 3) << " rps=" << Fixed(rps, 1)
            << " avg_ms=" << Fixed(latency.Mean() / 1e6, 3) << " p50_ms=" << Ms(latency.Percentile(0.50))
            << " p99_ms=" << Ms(latency.Percentile(0.99)) << " p999_ms=" << Ms(latency.Percentile(0.999))
            << " max_ms=" << Ms(latency.Max())
            << " client_cpu=" << Fixed(seconds > 0 ? cpu / seconds : 0.0, 2) << std::endl;

  // Tested before completeness, because a fatal error also leaves requests undone and would
  // otherwise pass for a time limit.
  if (allErrors > 0) return ExitErrors;
  if (!complete) return ExitIncomplete;
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    // Has its own try block so that a bad option ends with the usage code, while a failure of the
    // run itself, such as a refused connection, ends with the error code.
    options = ParseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "store_load: " << e.what() << "\n(--help lists the options)\n";
    return ExitUsage;
  }
  try {
    return RunLoad(options);
  } catch (const std::exception& e) {
    std::cerr << "store_load: FAILED: " << e.what() << "\n";
    return ExitErrors;
  }
}
