// A TCP peer on 127.0.0.1 for harnesses of network clients: the next
// connection it accepts reads one request, is answered with the bytes the
// harness armed (built from the request, so a reply can echo an identifier)
// and is closed, so the client sees the end of the stream at once instead of
// waiting out its reply window. Connections beyond the armed one are closed
// unanswered. Header-only; one peer per harness process (Peer()).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace fuzzpeer {

class LoopbackPeer {
 public:
  using Answer = std::function<std::string(std::string_view ARequest)>;

  LoopbackPeer() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      std::abort();
    }
    FPort = ntohs(addr.sin_port);
    // Lives as long as the process; the harness never ends it.
    std::thread([this] { Serve(); }).detach();
  }

  uint16_t Port() const { return FPort; }

  // The answer for the next connection only.
  void Arm(Answer AAnswer) {
    std::lock_guard<std::mutex> lock(FMutex);
    FAnswer = std::move(AAnswer);
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Answer answer;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        answer = std::move(FAnswer);
        FAnswer = nullptr;
      }
      if (answer) {
        // Requests are short and go in one send: one read takes them.
        char buffer[4096];
        const ssize_t got = WaitRead(fd) ? recv(fd, buffer, sizeof(buffer), 0) : 0;
        const std::string reply = answer(std::string_view(buffer, got > 0 ? static_cast<size_t>(got) : 0));
        for (size_t sent = 0; sent < reply.size();) {
          const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      }
      shutdown(fd, SHUT_WR);
      // Closing with unread bytes would reset the connection and could
      // discard the reply before the client read it: read until it closes.
      char sink[4096];
      while (WaitRead(fd) && recv(fd, sink, sizeof(sink), 0) > 0) {
      }
      close(fd);
    }
  }

  static bool WaitRead(int AFd) {
    pollfd p{AFd, POLLIN, 0};
    return poll(&p, 1, 2000) > 0;
  }

  int FListen = -1;
  uint16_t FPort = 0;
  std::mutex FMutex;
  Answer FAnswer;
};

// The process's peer.
inline LoopbackPeer& Peer() {
  static LoopbackPeer peer;
  return peer;
}

// Arms the peer to answer the next request with these bytes as they are;
// returns them.
inline std::string ArmReply(const uint8_t* AData, size_t ASize) {
  std::string reply(reinterpret_cast<const char*>(AData), ASize);
  Peer().Arm([reply](std::string_view) { return reply; });
  return reply;
}

}  // namespace fuzzpeer
