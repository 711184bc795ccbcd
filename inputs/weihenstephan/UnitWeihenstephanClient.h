// The Weihenstephan protocol client: reads a tag's 32-bit value (command 2),
// a tag's text (command 8) and the device's configuration document
// (command 10) over one TCP connection that it opens with the first request,
// keeps for the following ones and drops after any error. It knows nothing
// of modules, so the configuration tool links it as well.
//
// Threading: one caller at a time; the log callback runs on the caller's
// thread. Only the stop signal (SetStopSignal) may be signalled from another
// thread; it ends every wait of the client at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TcpClient.h"

// The log callback; receives one finished line.
using TWeihenstephanClient_ProcMeldung = std::function<void(const std::string& Line)>;

class TWeihenstephanClient {
 public:
  // Milliseconds one connection attempt may take.
  static constexpr int ConnectTimeout = 5000;
  // Milliseconds from sending a request until its whole reply must be in.
  static constexpr int ReplyTimeout = 1000;
  // The longest text reply taken, in 16-bit characters; the count comes from
  // the peer, so a larger one is refused before anything is allocated.
  static constexpr uint32_t MaxTextCharacters = 1048576;

  // Keeps the address and the callback (which may be empty); connects nothing.
  TWeihenstephanClient(std::string AHost, uint16_t APort,
                       TWeihenstephanClient_ProcMeldung AProcMeldung = nullptr);
  ~TWeihenstephanClient();  // closes an open connection
  TWeihenstephanClient(const TWeihenstephanClient&) = delete;
  TWeihenstephanClient& operator=(const TWeihenstephanClient&) = delete;

  const std::string& Host() const { return ConfigHost; }
  uint16_t Port() const { return ConfigPort; }
  // Take effect with the next connection.
  void SetHost(std::string AHost) { ConfigHost = std::move(AHost); }
  void SetPort(uint16_t APort) { ConfigPort = APort; }
  void SetOnMeldung(TWeihenstephanClient_ProcMeldung AProcMeldung) {
    ProcMeldung = std::move(AProcMeldung);
  }

  // A signal that ends every wait (connect, send, reply) once signalled from
  // any thread; while it stays signalled every read fails at once. Set it
  // before the first read; empty removes it.
  void SetStopSignal(std::shared_ptr<platform::StopSignal> AStop) { FStop = std::move(AStop); }

  // True when a connection exists and has neither failed nor been closed by
  // the device (checked without waiting).
  bool Connected();

  // Every read answers true or false and never raises; its log lines tell
  // what failed. The connection is dropped after any failure, so that the
  // next read connects again.
  //
  // AValue is 0 unless a good reply delivers the tag's value.
  bool ReadTag(uint16_t ATag, uint32_t& AValue);
  // AConfig (emptied first) receives the tag's text.
  bool ReadString(uint16_t ATag, std::string& AConfig);
  // AConfig (emptied first) receives the configuration document.
  bool ReadConfig(std::string& AConfig);

 private:
  enum class TCommand : uint8_t { ReadTag = 2, ReadString = 8, ReadConfig = 10 };

  // Makes sure a usable connection exists; false (logged) when none could be
  // opened, false silently for an empty host or port 0.
  bool CheckConnection();
  // One request and its reply: the value, or the decoded text for commands
  // 8 and 10. AMethod names the read in its log lines.
  bool Request(TCommand ACommand, uint16_t ATag, std::string_view AMethod, uint32_t& AValue,
               std::string& AText);
  void DropConnection() noexcept;
  // Hands Line to the callback, if there is one.
  void Log(const std::string& Line);

  std::string ConfigHost;
  uint16_t ConfigPort;
  TWeihenstephanClient_ProcMeldung ProcMeldung;
  std::unique_ptr<platform::TcpClient> TCPClient;  // null while not connected
  std::shared_ptr<platform::StopSignal> FStop;
};
