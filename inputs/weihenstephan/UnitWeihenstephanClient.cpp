// The Weihenstephan client: one request of 8 bytes, one reply of a 16-bit
// status, a 32-bit value or character count and, for texts, that many 16-bit
// characters, all low byte first. Runs entirely on the caller's thread.
#include "inputs/weihenstephan/UnitWeihenstephanClient.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

constexpr size_t RequestSize = 8;
constexpr size_t ReplyHeaderSize = 8;

uint16_t Word16(const std::vector<uint8_t>& ABytes, size_t AOffset) {
  return static_cast<uint16_t>(ABytes[AOffset] | (ABytes[AOffset + 1] << 8));
}

uint32_t Word32(const std::vector<uint8_t>& ABytes, size_t AOffset) {
  return static_cast<uint32_t>(ABytes[AOffset]) | (static_cast<uint32_t>(ABytes[AOffset + 1]) << 8) |
         (static_cast<uint32_t>(ABytes[AOffset + 2]) << 16) |
         (static_cast<uint32_t>(ABytes[AOffset + 3]) << 24);
}

// The characters are UTF-16 low byte first; inside the programs text is UTF-8.
std::string DecodeCharacters(const std::vector<uint8_t>& ABytes, size_t AOffset, size_t ACount) {
  std::u16string text;
  text.reserve(ACount);
  for (size_t i = 0; i < ACount; ++i) text.push_back(static_cast<char16_t>(Word16(ABytes, AOffset + 2 * i)));
  return platform::Utf16ToUtf8(text);
}

}  // namespace

TWeihenstephanClient::TWeihenstephanClient(std::string AHost, uint16_t APort,
                                           TWeihenstephanClient_ProcMeldung AProcMeldung)
    : ConfigHost(std::move(AHost)), ConfigPort(APort), ProcMeldung(std::move(AProcMeldung)) {}

TWeihenstephanClient::~TWeihenstephanClient() { DropConnection(); }

void TWeihenstephanClient::Log(const std::string& Line) {
  if (ProcMeldung) ProcMeldung(Line);
}

void TWeihenstephanClient::DropConnection() noexcept { TCPClient.reset(); }

bool TWeihenstephanClient::Connected() { return TCPClient != nullptr && TCPClient->Connected(); }

bool TWeihenstephanClient::CheckConnection() {
  if (TCPClient != nullptr) {
    // A device that closed an idle connection is noticed here, before a
    // request is lost on it; a working connection is kept.
    if (TCPClient->Connected()) return true;
    DropConnection();
  }
  if (ConfigHost.empty() || ConfigPort == 0) return false;
  try {
    if (FStop && FStop->Signalled()) throw platform::Exception("Stopped");
    TCPClient = std::make_unique<platform::TcpClient>(FStop);
    Log("TWeihenstephanClient.CheckConnection: Connecting; Port=" + std::to_string(ConfigPort) +
        "; Host=" + ConfigHost);
    TCPClient->Connect(ConfigHost, ConfigPort, ConnectTimeout);
    if (TCPClient->Connected()) {
      Log("TWeihenstephanClient.CheckConnection: Connected!");
      return true;
    }
    Log("TWeihenstephanClient.CheckConnection: Error");
  } catch (const std::exception& e) {
    Log(std::string("TWeihenstephanClient.CheckConnection: Exception=") + e.what());
  }
  DropConnection();
  return false;
}

bool TWeihenstephanClient::Request(TCommand ACommand, uint16_t ATag, std::string_view AMethod,
                                   uint32_t& AValue, std::string& AText) {
  const std::string label = "TWeihenstephanClient." + std::string(AMethod) + ": ";
  if (!CheckConnection()) return false;
  try {
    if (ACommand != TCommand::ReadTag) Log(label + "Send cmd");
    // Whatever is left of an earlier reply (surplus bytes, a reply that came
    // late) would otherwise be read as the start of this one.
    TCPClient->DiscardBuffered();
    const std::array<uint8_t, RequestSize> request = {
        static_cast<uint8_t>(ACommand), 0, static_cast<uint8_t>(ATag & 0xFF),
        static_cast<uint8_t>(ATag >> 8), 0, 0, 0, 0};
    TCPClient->Send(request.data(), request.size());
    const uint32_t sent = platform::TickCount();

    // Reads ACount more bytes into reply within what is left of the reply
    // window; false when the window ended first.
    std::vector<uint8_t> reply;
    auto receive = [&](size_t ACount) {
      const uint32_t elapsed = platform::TickCount() - sent;
      const int left = elapsed >= ReplyTimeout ? 0 : ReplyTimeout - static_cast<int>(elapsed);
      const platform::ReadStatus status = TCPClient->ReadBytes(reply, ACount, left);
      switch (status) {
        case platform::ReadStatus::Ok: return true;
        case platform::ReadStatus::Timeout: return false;
        case platform::ReadStatus::Closed: throw platform::Exception("Connection closed by the device");
        case platform::ReadStatus::Stopped: throw platform::Exception("Stopped");
        default: throw platform::Exception(TCPClient->LastError());
      }
    };

    bool good = false;
    if (!receive(ReplyHeaderSize)) {
      Log(label + "Read timeout");
    } else if (Word16(reply, 0) != 0) {
      Log(label + "Error response");
    } else if (ACommand == TCommand::ReadTag) {
      AValue = Word32(reply, 4);
      good = true;
    } else {
      const uint32_t count = Word32(reply, 4);
      if (count > MaxTextCharacters) {
        Log(label + "Error response");
      } else if (!receive(2 * static_cast<size_t>(count))) {
        Log(label + "Read timeout");
      } else {
        Log(label + "Good response; Data completed!");
        AText = DecodeCharacters(reply, ReplyHeaderSize, count);
        Log(label + AText);
        good = true;
      }
    }
    if (!good) throw platform::Exception("Error");
    // Bytes beyond the announced reply belong to nothing we asked for.
    TCPClient->DiscardBuffered();
    return true;
  } catch (const std::exception& e) {
    Log(label + "Exception=" + e.what());
  }
  DropConnection();
  return false;
}

bool TWeihenstephanClient::ReadTag(uint16_t ATag, uint32_t& AValue) {
  AValue = 0;
  std::string unused;
  return Request(TCommand::ReadTag, ATag, "ReadTag", AValue, unused);
}

bool TWeihenstephanClient::ReadString(uint16_t ATag, std::string& AConfig) {
  AConfig.clear();
  uint32_t unused = 0;
  return Request(TCommand::ReadString, ATag, "ReadString", unused, AConfig);
}

bool TWeihenstephanClient::ReadConfig(std::string& AConfig) {
  AConfig.clear();
  uint32_t unused = 0;
  return Request(TCommand::ReadConfig, 0, "ReadConfig", unused, AConfig);
}
