// The store client. Each public call takes the client's mutex for the whole
// exchange and collects its log lines; they go to the callback after the
// mutex is released. Waits are blocking reads on the socket bounded by the
// reply window and ended early by the stop signal.
#include "common/UnitStoreClient.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "common/StoreProtocol.h"
#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

using storeprotocol::FirstWord;

constexpr std::string_view WriteReplies[] = {storeprotocol::WordAck, storeprotocol::WordErr};
constexpr std::string_view GetReplies[] = {storeprotocol::WordVar, storeprotocol::WordErr};
constexpr std::string_view GetAllReplies[] = {storeprotocol::WordVar, storeprotocol::WordDone,
                                              storeprotocol::WordErr};

bool HasLineBreak(std::string_view AText) {
  return AText.find_first_of("\r\n") != std::string_view::npos;
}

// Lone CR and lone LF are ordinary characters of a line; only the pair ends it.
bool HasLineEnd(std::string_view AText) {
  return AText.find(storeprotocol::LineEnd) != std::string_view::npos;
}

// Why the set line of these texts cannot go on the wire; empty when it can.
// ALine is the built line (its length counts).
std::string SetRefusal(const std::string& AKind, const std::string& AValue, const std::string& ALine) {
  // CR LF would end the line early and its rest would reach the store as a
  // request of its own.
  if (HasLineEnd(AValue)) return "Value contains CR LF";
  // A ":" in the kind would shift every later field.
  if (HasLineBreak(AKind) || AKind.find(':') != std::string::npos) return "Invalid kind";
  if (ALine.size() > storeprotocol::MaxLineLength) return "Line too long";
  return {};
}

// The wire is 7-bit ASCII: a received byte above 127 reads as "?".
void FoldReceived(std::string& ALine) {
  for (char& c : ALine) {
    if (static_cast<unsigned char>(c) > 127) c = '?';
  }
}

// A signed 64-bit decimal: an optional sign, digits, nothing else.
int64_t ParseInt64(const std::string& AText) {
  std::string_view digits = AText;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  const bool twoSigns = digits.size() < AText.size() && !digits.empty() && digits.front() == '-';
  if (digits.empty() || twoSigns || ec != std::errc() || ptr != end) {
    throw platform::EConvertError("'" + AText + "' is not a valid integer value");
  }
  return value;
}

// "True" and "False" in any case, or a number (non-zero is true).
bool ParseBool(const std::string& AText) {
  if (platform::SameTextAscii(AText, "True")) return true;
  if (platform::SameTextAscii(AText, "False")) return false;
  try {
    return ParseInt64(AText) != 0;
  } catch (const platform::EConvertError&) {
  }
  try {
    return StrToFloatDot(AText) != 0.0;
  } catch (const platform::EConvertError&) {
  }
  throw platform::EConvertError("'" + AText + "' is not a valid boolean value");
}

// The value text by its kind letter; an unknown kind gives null.
TStoreClient_Value ParseValue(const std::string& AKind, const std::string& AText) {
  if (AKind == "I") return ParseInt64(AText);
  if (AKind == "F") return StrToFloatDot(AText);
  if (AKind == "S") return AText;
  if (AKind == "B") return ParseBool(AText);
  return std::monostate{};
}

// Only the low 16 bits of the quality count.
uint16_t ParseQuality(const std::string& AText) {
  return static_cast<uint16_t>(static_cast<uint64_t>(ParseInt64(AText)));
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

int64_t ToInt64(const TStoreClient_Value& AValue) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> int64_t { return 0; },
          [](int64_t v) { return v; },
          [](double v) -> int64_t {
            // Outside the int64 range (or NaN) the cast would be undefined.
            if (!(v >= -0x1p63 && v < 0x1p63)) {
              throw platform::EConvertError("'" + FloatToStrDot(v) +
                                            "' is not a valid integer value");
            }
            return static_cast<int64_t>(v);  // truncates toward zero
          },
          [](const std::string& v) { return ParseInt64(v); },
          [](bool v) -> int64_t { return v ? -1 : 0; },
      },
      AValue);
}

double ToDouble(const TStoreClient_Value& AValue) {
  return std::visit(Overloaded{
                        [](std::monostate) { return 0.0; },
                        [](int64_t v) { return static_cast<double>(v); },
                        [](double v) { return v; },
                        [](const std::string& v) { return StrToFloatDot(v); },
                        [](bool v) { return v ? -1.0 : 0.0; },
                    },
                    AValue);
}

std::string ToText(const TStoreClient_Value& AValue) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string(); },
                        [](int64_t v) { return std::to_string(v); },
                        [](double v) { return FloatToStrDot(v); },
                        [](const std::string& v) { return v; },
                        [](bool v) { return std::string(v ? "-1" : "0"); },
                    },
                    AValue);
}

bool ToBool(const TStoreClient_Value& AValue) {
  return std::visit(Overloaded{
                        [](std::monostate) { return false; },
                        [](int64_t v) { return v != 0; },
                        [](double v) { return v != 0.0; },
                        [](const std::string& v) { return ParseBool(v); },
                        [](bool v) { return v; },
                    },
                    AValue);
}

}  // namespace

// ---- Log lines of one call ----

class TStoreClient::TPendingLog {
 public:
  explicit TPendingLog(bool AEnabled) : FEnabled(AEnabled) {}
  void Add(std::string ALine) {
    if (FEnabled) FLines.push_back(std::move(ALine));
  }
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  bool FEnabled;
  std::vector<std::string> FLines;
};

template <class F>
auto TStoreClient::Locked(F&& AFn) {
  TPendingLog log(static_cast<bool>(FProcMeldung));
  // Destroyed after the lock below, so the callback runs unlocked.
  struct Emitter {
    TStoreClient& Client;
    TPendingLog& Log;
    ~Emitter() { Client.Emit(Log); }
  } emitter{*this, log};
  std::lock_guard<std::mutex> lock(FMutex);
  return AFn(log);
}

void TStoreClient::Emit(const TPendingLog& ALog) noexcept {
  for (const std::string& line : ALog.Lines()) {
    // Writes report through their result; a failing callback must not turn
    // that into an exception.
    try {
      FProcMeldung(line);
    } catch (...) {
    }
  }
}

// ---- Connection ----

TStoreClient::TStoreClient(std::string AHost, uint16_t APort, TStoreClient_ProcMeldung AProcMeldung)
    : FConfigHost(std::move(AHost)), FConfigPort(APort), FProcMeldung(std::move(AProcMeldung)) {}

TStoreClient::~TStoreClient() { DropConnection(); }

void TStoreClient::SetStopSignal(std::shared_ptr<platform::StopSignal> AStop) {
  std::lock_guard<std::mutex> lock(FMutex);
  FStop = std::move(AStop);
  if (FTCPClient) FTCPClient->SetStopSignal(FStop);
}

void TStoreClient::DropConnection() noexcept { FTCPClient.reset(); }

void TStoreClient::DropBrokenConnection() noexcept {
  if (FTCPClient && !FAnswered) StartHoldOff();
  DropConnection();
}

void TStoreClient::StartHoldOff() {
  FHoldOff = true;
  FFailedAt = platform::Now();
}

bool TStoreClient::HoldingOff() {
  if (!FHoldOff) return false;
  const auto elapsed = platform::Now() - FFailedAt;
  // A clock set back ends the hold-off rather than stretching it.
  if (elapsed >= std::chrono::milliseconds(0) && elapsed < std::chrono::milliseconds(ConnectHoldOffMs)) {
    return true;
  }
  FHoldOff = false;
  return false;
}

bool TStoreClient::Connected() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTCPClient && FTCPClient->Connected();
}

bool TStoreClient::CheckConnection() {
  return Locked([&](TPendingLog& log) { return DoCheckConnection(log); });
}

// Nothing may arrive between a reply and the next request: such lines can
// answer no request, so they are logged and dropped before the next one goes.
void TStoreClient::DropStaleLines(TPendingLog& ALog) {
  std::string line;
  for (int i = 0; i < 100 && FTCPClient->ReadLine(line, 0) == platform::ReadStatus::Ok; ++i) {
    if (line.empty()) continue;
    FoldReceived(line);
    ALog.Add("TStoreClient.ReadUntil: Unexpected data=[" + line + "]");
  }
}

bool TStoreClient::DoCheckConnection(TPendingLog& ALog) {
  if (FStop && FStop->Signalled()) return false;
  if (FTCPClient) {
    // The store may have closed an idle connection (a restart, say); reusing
    // it would cost the next request. Connected() looks without waiting.
    if (FTCPClient->Connected()) {
      if (FTCPClient->BufferedCount() == 0) return true;
      DropStaleLines(ALog);
      if (FTCPClient->BufferedCount() == 0 && FTCPClient->Connected()) return true;
    }
    DropConnection();
  }
  if (FConfigHost.empty() || FConfigPort == 0) return false;
  if (HoldingOff()) return false;

  ALog.Add("TStoreClient.CheckConnection: Connecting; Port=" + std::to_string(FConfigPort) +
           "; Host=" + FConfigHost);
  auto client = std::make_unique<platform::TcpClient>(FStop);
  // One request line fits any socket buffer; the bound only guards against
  // a store that stopped reading.
  client->SetWriteTimeout(ReadTimeOut);
  // A listing line may be a little longer than the request that stored it.
  client->SetMaxLineLength(storeprotocol::MaxReplyLineLength);
  try {
    client->Connect(FConfigHost, FConfigPort, ConnectTimeout);
  } catch (const std::exception& e) {
    ALog.Add(std::string("TStoreClient.CheckConnection: Exception=") + e.what());
    StartHoldOff();
    return false;
  }
  if (!client->Connected()) {
    ALog.Add("TStoreClient.CheckConnection: Error");
    StartHoldOff();
    return false;
  }
  ALog.Add("TStoreClient.CheckConnection: Connected!");
  FTCPClient = std::move(client);
  FAnswered = false;
  FHoldOff = false;
  return true;
}

bool TStoreClient::SendRequest(std::string ALine, std::string& AError) {
  ALine += storeprotocol::LineEnd;
  try {
    FTCPClient->Send(ALine);
    return true;
  } catch (const std::exception& e) {
    AError = e.what();
  }
  DropBrokenConnection();
  return false;
}

std::string TStoreClient::DoReadUntil(std::span<const std::string_view> AWaitfor,
                                      TPendingLog& ALog) {
  using Clock = std::chrono::steady_clock;
  if (!FTCPClient) return {};
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ReadTimeOut);
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // No reply in the window: whatever comes later belongs to this request,
    // never to the next one, so the connection goes.
    if (left <= 0) {
      DropConnection();
      return {};
    }
    switch (FTCPClient->ReadLine(line, static_cast<int>(left))) {
      case platform::ReadStatus::Ok: {
        FAnswered = true;
        if (line.empty()) continue;
        FoldReceived(line);
        const std::string_view word = FirstWord(line);
        for (const std::string_view expected : AWaitfor) {
          if (word == expected) return line;
        }
        ALog.Add("TStoreClient.ReadUntil: Unexpected data=[" + line + "]");
        continue;
      }
      case platform::ReadStatus::Timeout:
        DropConnection();
        return {};
      case platform::ReadStatus::Stopped:
        ALog.Add("TStoreClient.ReadUntil: Stopped");
        DropConnection();
        return {};
      case platform::ReadStatus::Closed:
      case platform::ReadStatus::Error:
      case platform::ReadStatus::TooLong:
        ALog.Add("TStoreClient.ReadUntil: Error read");
        DropBrokenConnection();
        return {};
    }
  }
}

std::string TStoreClient::ReadUntil(const std::vector<std::string>& Waitfor) {
  const std::vector<std::string_view> words(Waitfor.begin(), Waitfor.end());
  return Locked([&](TPendingLog& log) { return DoReadUntil(words, log); });
}

void TStoreClient::Log(const std::string& Line) {
  if (FProcMeldung) FProcMeldung(Line);
}

// ---- Writes ----

bool TStoreClient::Write(const std::string& VarName, const std::string& Kind,
                         const std::string& Value, uint16_t Quality, int64_t TimeStamp) {
  return Locked([&](TPendingLog& log) {
    std::string line = storeprotocol::BuildSet(VarName, Kind, Quality, TimeStamp, Value);
    const std::string refusal = SetRefusal(Kind, Value, line);
    if (!refusal.empty()) {
      log.Add("TStoreClient.Write: " + refusal + "; Variable=" + VarName);
      return false;
    }
    if (!DoCheckConnection(log)) return false;
    std::string error;
    if (!SendRequest(std::move(line), error)) {
      log.Add("TStoreClient.Write: Exception=" + error);
      return false;
    }
    if (DoReadUntil(WriteReplies, log) != storeprotocol::WordAck) {
      log.Add("TStoreClient.Write: error writing; Variable=" + VarName);
      return false;
    }
    return true;
  });
}

std::string TStoreClient::WriteRefusal(const std::string& VarName, const std::string& Kind,
                                       const std::string& Value, uint16_t Quality,
                                       int64_t TimeStamp) {
  return SetRefusal(Kind, Value, storeprotocol::BuildSet(VarName, Kind, Quality, TimeStamp, Value));
}

bool TStoreClient::WriteInt(const std::string& VarName, int64_t ValueI, uint16_t Quality,
                            int64_t TimeStamp) {
  return Write(VarName, "I", std::to_string(ValueI), Quality, TimeStamp);
}

bool TStoreClient::WriteFloat(const std::string& VarName, double ValueD, uint16_t Quality,
                              int64_t TimeStamp) {
  return Write(VarName, "F", FloatToStrDot(ValueD), Quality, TimeStamp);
}

bool TStoreClient::WriteStr(const std::string& VarName, const std::string& ValueS,
                            uint16_t Quality, int64_t TimeStamp) {
  return Write(VarName, "S", ValueS, Quality, TimeStamp);
}

bool TStoreClient::WriteBit(const std::string& VarName, bool ValueB, uint16_t Quality,
                            int64_t TimeStamp) {
  return Write(VarName, "B", ValueB ? "-1" : "0", Quality, TimeStamp);
}

bool TStoreClient::WriteInt(const std::string& VarName, int64_t ValueI) {
  return WriteInt(VarName, ValueI, DefaultQuality, GetUnixTime());
}

bool TStoreClient::WriteFloat(const std::string& VarName, double ValueD) {
  return WriteFloat(VarName, ValueD, DefaultQuality, GetUnixTime());
}

bool TStoreClient::WriteStr(const std::string& VarName, const std::string& ValueS) {
  return WriteStr(VarName, ValueS, DefaultQuality, GetUnixTime());
}

bool TStoreClient::WriteBit(const std::string& VarName, bool ValueB) {
  return WriteBit(VarName, ValueB, DefaultQuality, GetUnixTime());
}

void TStoreClient::Delete(const std::string& VarName) {
  Locked([&](TPendingLog& log) {
    std::string line = storeprotocol::BuildDel(VarName);
    if (line.size() > storeprotocol::MaxLineLength) {
      log.Add("TStoreClient.Delete: Line too long; Variable=" + VarName);
      return;
    }
    if (!DoCheckConnection(log)) return;
    std::string error;
    if (!SendRequest(std::move(line), error)) {
      log.Add("TStoreClient.Delete: Exception=" + error);
      return;
    }
    if (DoReadUntil(WriteReplies, log) != storeprotocol::WordAck) {
      log.Add("TStoreClient.Delete: error delete; Variable=" + VarName);
    }
  });
}

// ---- Reads ----

bool TStoreClient::DoReadVar(const std::string& VarName, TStoreClient_Value& AValue,
                             uint16_t& Quality, int64_t& TimeStamp, TPendingLog& ALog) {
  AValue = std::monostate{};
  std::string line = storeprotocol::BuildGet(VarName);
  if (line.size() > storeprotocol::MaxLineLength) {
    ALog.Add("TStoreClient.ReadVar: Line too long; Variable=" + VarName);
    return false;
  }
  if (!DoCheckConnection(ALog)) return false;
  std::string error;
  if (!SendRequest(std::move(line), error)) {
    ALog.Add("Read variable=" + VarName + "; Exception=" + error);
    return false;
  }
  const std::string reply = DoReadUntil(GetReplies, ALog);
  if (FirstWord(reply) == storeprotocol::WordErr) {
    ALog.Add("Error reading variable=" + VarName + " - Server response=ERR");
    return false;
  }
  if (reply.empty()) {
    ALog.Add("Error reading variable=" + VarName + " - Unknown response from server!");
    return false;
  }
  // "VAR", kind, quality, time stamp, value (which may hold ":"); four
  // fields are an empty value. Fewer than three fields are no answer, without
  // a log line and without dropping the connection; with three, the missing
  // time stamp fails below like any number that does not parse.
  const std::optional<storeprotocol::TVarReply> var = storeprotocol::ParseVarReply(reply);
  if (!var) return false;
  try {
    TStoreClient_Value value = ParseValue(var->Kind, var->Value);
    const uint16_t quality = ParseQuality(var->Quality);
    const int64_t timeStamp = ParseInt64(var->TimeStamp);
    AValue = std::move(value);
    Quality = quality;
    TimeStamp = timeStamp;
    return true;
  } catch (const std::exception& e) {
    ALog.Add("Read variable=" + VarName + "; Exception=" + e.what());
  }
  DropConnection();
  return false;
}

bool TStoreClient::ReadVar(const std::string& VarName, TStoreClient_Value& AValue,
                           uint16_t& Quality, int64_t& TimeStamp) {
  return Locked(
      [&](TPendingLog& log) { return DoReadVar(VarName, AValue, Quality, TimeStamp, log); });
}

bool TStoreClient::ReadVar(const std::string& VarName, TStoreClient_Value& AValue) {
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  return ReadVar(VarName, AValue, quality, timeStamp);
}

TStoreClient_Variables TStoreClient::ReadAllVar() {
  return Locked([&](TPendingLog& log) {
    TStoreClient_Variables result;
    if (!DoCheckConnection(log)) return result;
    std::string error;
    if (!SendRequest(storeprotocol::BuildGetAll(), error)) {
      log.Add("TStoreClient.ReadAllVar: Exception=" + error);
      return result;
    }
    // Each line must come within the reply window of the one before; the
    // listing as a whole has no limit.
    for (;;) {
      const std::string reply = DoReadUntil(GetAllReplies, log);
      if (reply.empty()) return TStoreClient_Variables();
      const std::string_view word = FirstWord(reply);
      if (word == storeprotocol::WordDone) return result;
      if (word == storeprotocol::WordErr) {
        log.Add("TStoreClient.ReadAllVar: Error reading");
        return TStoreClient_Variables();
      }
      try {
        // "VAR", name, kind, quality, time stamp, value (which may hold ":").
        const std::vector<std::string> fields = SplitToStrings(reply, ':', 6);
        if (fields.size() < 6) continue;
        TStoreClient_Variable& variable = result.emplace_back();
        variable.Name = Decode64(fields[1]);
        // A bad field keeps what was read before it, the name at least.
        try {
          variable.Value = ParseValue(fields[2], fields[5]);
          variable.Quality = ParseQuality(fields[3]);
          variable.TimeStamp = ParseInt64(fields[4]);
        } catch (const platform::EConvertError& e) {
          log.Add(std::string("TStoreClient.ReadAllVar: Type case exception=") + e.what());
        }
      } catch (const std::exception& e) {
        log.Add(std::string("TStoreClient.ReadAllVar: Exception=") + e.what());
      }
    }
  });
}

int64_t TStoreClient::ReadInt(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp) {
  TStoreClient_Value value;
  if (!ReadVar(VarName, value, Quality, TimeStamp)) throw platform::Exception("ReadInt error");
  return ToInt64(value);
}

double TStoreClient::ReadFloat(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp) {
  TStoreClient_Value value;
  if (!ReadVar(VarName, value, Quality, TimeStamp)) throw platform::Exception("ReadFloat error");
  return ToDouble(value);
}

std::string TStoreClient::ReadStr(const std::string& VarName, uint16_t& Quality,
                                  int64_t& TimeStamp) {
  TStoreClient_Value value;
  if (!ReadVar(VarName, value, Quality, TimeStamp)) throw platform::Exception("ReadStr error");
  return ToText(value);
}

bool TStoreClient::ReadBit(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp) {
  TStoreClient_Value value;
  if (!ReadVar(VarName, value, Quality, TimeStamp)) throw platform::Exception("ReadBit error");
  return ToBool(value);
}

int64_t TStoreClient::ReadInt(const std::string& VarName) {
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  return ReadInt(VarName, quality, timeStamp);
}

double TStoreClient::ReadFloat(const std::string& VarName) {
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  return ReadFloat(VarName, quality, timeStamp);
}

std::string TStoreClient::ReadStr(const std::string& VarName) {
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  return ReadStr(VarName, quality, timeStamp);
}

bool TStoreClient::ReadBit(const std::string& VarName) {
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  return ReadBit(VarName, quality, timeStamp);
}
