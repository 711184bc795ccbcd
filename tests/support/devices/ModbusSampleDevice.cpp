// The libmodbus sample device: one poll loop over a stop eventfd, the
// listening socket and the client sockets, with a once-a-second tick that
// moves the live values. libmodbus reads one request per call and answers
// it; a client that closes or sends a malformed frame is dropped.
#include "tests/support/devices/ModbusSampleDevice.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Exception.h"

namespace devices {

namespace {

// Covers every 16-bit Modbus address, so 65535 is the last valid index in each of the four tables.
constexpr int TableSize = 65536;
constexpr int Backlog = 64;

// Steady rather than wall-clock time, so setting the system clock can neither make the counters
// jump nor upset the poll timeout.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct TModbusSampleDevice::TState {
  modbus_t* Context = nullptr;
  modbus_mapping_t* Mapping = nullptr;
  int ListenFd = -1;
  std::vector<int> Clients;
  int64_t StartMs = 0;
  // Starts at -1 so that the first Tick, at second 0, sees a change and writes the live values.
  int64_t Seconds = -1;

  // Also cleans up when the device's constructor throws halfway: FState is complete by then, so
  // this runs although the device's own destructor does not. Each check covers a step not yet
  // reached.
  ~TState() {
    for (int fd : Clients) close(fd);
    if (ListenFd >= 0) close(ListenFd);
    if (Mapping != nullptr) modbus_mapping_free(Mapping);
    if (Context != nullptr) modbus_free(Context);
  }

  // Runs after every poll return but writes once per elapsed second, so a client's write to a live
  // address survives until the next change. The wave has a period of 20 seconds: second 7 gives
  // 70, second 13 gives 130 and so 200 - 130 = 70. The counters wrap at 16 bits: at second 6554
  // the input counter is 65540 - 65536 = 4.
  void Tick() {
    const int64_t seconds = (NowMs() - StartMs) / 1000;
    if (seconds == Seconds) return;
    Seconds = seconds;
    const int wave = static_cast<int>(seconds % 20) * 10;
    Mapping->tab_registers[LiveHoldingCounter] = static_cast<uint16_t>(seconds);
    Mapping->tab_registers[LiveHoldingWave] = static_cast<uint16_t>(wave <= 100 ? wave : 200 - wave);
    Mapping->tab_input_registers[LiveInputCounter] = static_cast<uint16_t>(seconds * 10);
    Mapping->tab_bits[LiveCoil] = seconds % 2 == 0;
    Mapping->tab_input_bits[LiveDiscreteInput] = seconds % 2 == 1;
  }
};

TModbusSampleDevice::TModbusSampleDevice(const std::string& AAddress, uint16_t APort)
    : FState(std::make_unique<TState>()) {
  TState& s = *FState;
  s.Context = modbus_new_tcp(AAddress.c_str(), APort);
  if (s.Context == nullptr) throw platform::Exception("Modbus device: cannot create the libmodbus context");
  s.Mapping = modbus_mapping_new(TableSize, TableSize, TableSize, TableSize);
  if (s.Mapping == nullptr) throw platform::Exception("Modbus device: cannot allocate the tables");
  for (int a = 0; a < TableSize; ++a) {
    s.Mapping->tab_registers[a] = HoldingValue(a);
    s.Mapping->tab_input_registers[a] = InputValue(a);
    s.Mapping->tab_bits[a] = CoilValue(a) ? 1 : 0;
    s.Mapping->tab_input_bits[a] = DiscreteValue(a) ? 1 : 0;
  }
  s.ListenFd = modbus_tcp_listen(s.Context, Backlog);
  if (s.ListenFd < 0) {
    throw platform::Exception("Modbus device: cannot listen on " + AAddress + ":" + std::to_string(APort) +
                              ": " + modbus_strerror(errno));
  }
  // Asks the socket for its real port, since with APort 0 the system picks one.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(s.ListenFd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    FPort = ntohs(bound.sin_port);
  }
  FStopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FStopFd < 0) throw platform::Exception("Modbus device: cannot create the stop event");
  s.StartMs = NowMs();
  s.Tick();
}

TModbusSampleDevice::~TModbusSampleDevice() {
  Stop();
  if (FStopFd >= 0) close(FStopFd);
}

// Nothing reads the eventfd back, so a request lasts: made before Run starts, it ends Run at its
// first poll.
void TModbusSampleDevice::RequestStop() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(FStopFd, &one, sizeof one);
}

void TModbusSampleDevice::Start() {
  FThread = std::thread([this] { Run(); });
}

void TModbusSampleDevice::Stop() noexcept {
  RequestStop();
  if (FThread.joinable()) FThread.join();
}

void TModbusSampleDevice::Run() {
  TState& s = *FState;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({FStopFd, POLLIN, 0});
    fds.push_back({s.ListenFd, POLLIN, 0});
    for (int fd : s.Clients) fds.push_back({fd, POLLIN, 0});
    // Time left to the next full second since the start: 2300 ms in gives 700. The result stays
    // between 1 and 1000, so poll neither spins nor waits forever.
    const int64_t untilTick = 1000 - (NowMs() - s.StartMs) % 1000;
    const int n = poll(fds.data(), fds.size(), static_cast<int>(untilTick));
    if (n < 0 && errno != EINTR) break;
    s.Tick();
    if (n <= 0) continue;
    if (fds[0].revents != 0) break;

    std::vector<int> closed;
    // Clients start at index 2, after the stop event and the listener.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // The one context serves all clients, so it is pointed at this socket before the receive and
      // the reply. A result of 0 is neither answered nor a reason to drop the client.
      modbus_set_socket(s.Context, fds[i].fd);
      const int rc = modbus_receive(s.Context, query);
      if (rc > 0) {
        if (modbus_reply(s.Context, query, rc, s.Mapping) < 0) closed.push_back(fds[i].fd);
      } else if (rc < 0) {
        closed.push_back(fds[i].fd);
      }
    }
    // Must come before the accept below: the system may reuse a number just closed, and erasing
    // afterwards would remove the new client.
    for (int fd : closed) {
      close(fd);
      std::erase(s.Clients, fd);
    }
    if (fds[1].revents != 0) {
      // Accepted here, so that a failed accept cannot touch the listening
      // socket; libmodbus only needs the connected socket.
      const int fd = accept4(s.ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) s.Clients.push_back(fd);
    }
  }
  // Emptying the list and resetting ListenFd keep the destructor of TState from closing these
  // descriptors a second time.
  for (int fd : s.Clients) close(fd);
  s.Clients.clear();
  close(s.ListenFd);
  s.ListenFd = -1;
}

}  // namespace devices
