// The Modbus TCP master. A reply is read as one whole frame within one
// deadline: the 7 header bytes, then exactly the length the header gives.
// Bytes left over from an earlier late reply are dropped before a request is
// sent, and a frame whose transaction or protocol identifier does not match
// the request is skipped, so a late or foreign reply is never taken as the
// answer. Everything runs on the caller's thread.
#include "inputs/modbus-tcp/ModbusClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Text.h"

namespace {

// The numeric order matters: SendCommand takes functions up to FnReadInputRegisters as replies
// with data, and those up to FnReadInputBits as bits.
constexpr uint8_t FnReadCoils = 1;
constexpr uint8_t FnReadInputBits = 2;
constexpr uint8_t FnReadHoldingRegisters = 3;
constexpr uint8_t FnReadInputRegisters = 4;
constexpr uint8_t FnWriteCoil = 5;
constexpr uint8_t FnWriteRegister = 6;
constexpr uint8_t FnWriteCoils = 15;
constexpr uint8_t FnWriteRegisters = 16;

// Quantity limits of one request; a larger quantity is cut to them.
constexpr uint16_t MaxReadBits = 2000;
constexpr uint16_t MaxReadRegisters = 125;
// 1968 bits make 246 data bytes, which still fits the one-byte byte count; with the 13 bytes in
// front the longest request is 259 bytes.
constexpr uint16_t MaxWriteBits = 1968;
constexpr uint16_t MaxWriteRegisters = 120;

constexpr size_t HeaderSize = sizeof(TModBusHeader);
// Header, function code and one byte: an exception reply, the shortest frame.
constexpr size_t MinFrameSize = sizeof(TModBusExceptionBuffer);
// Bytes of a reply in front of the data of functions 1 to 4.
constexpr size_t DataOffset = 9;

// The steady clock keeps a deadline right when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A deadline already passed gives 0, so a wait is never handed a negative time.
int LeftMs(int64_t ADeadlineMs) {
  const int64_t left = ADeadlineMs - NowMs();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// High byte first: 0x1234 becomes 12 34.
void PutWord(uint8_t* AAt, uint16_t AValue) {
  AAt[0] = static_cast<uint8_t>(AValue >> 8);
  AAt[1] = static_cast<uint8_t>(AValue & 0xFF);
}

uint16_t GetWord(const uint8_t* AAt) { return static_cast<uint16_t>((AAt[0] << 8) | AAt[1]); }

// The element count of a caller's array as a 16-bit block length; whatever
// lies beyond the function's limit is cut anyway.
uint16_t BlockLength(size_t ASize) { return static_cast<uint16_t>(std::min<size_t>(ASize, 65535)); }

}  // namespace

TModBusClient::TModBusClient(std::shared_ptr<platform::StopSignal> AStop)
    : platform::TcpClient(std::move(AStop)) {
  // clear() keeps the capacity, so one allocation serves the replies that follow.
  FReply.reserve(MaxFrameSize);
}

TModBusClient::~TModBusClient() = default;

// A connect time-out of 0 or less is passed on as -1. Numbering restarts with the connection, so
// its first request carries identifier 1.
void TModBusClient::Connect() {
  platform::TcpClient::Connect(FHost, FPort, FConnectTimeOut > 0 ? FConnectTimeOut : -1);
  FLastTransactionID = 0;
}

uint16_t TModBusClient::GetNewTransactionID() {
  FLastTransactionID = FLastTransactionID == 65535 ? 0 : static_cast<uint16_t>(FLastTransactionID + 1);
  return FLastTransactionID;
}

template <class F>
bool TModBusClient::WithConnection(F&& AExchange) {
  // While the stop stays signalled nothing is opened or sent.
  if (GetStopSignal() && GetStopSignal()->Signalled()) FailTransport(platform::ReadStatus::Stopped);
  // An open socket is the caller's connection, even when the device has
  // closed it meanwhile: the exchange then reports that.
  if (Fd() >= 0) return AExchange();
  Connect();
  // Declared after Connect(), so a failed connect does not run it. It closes the connection opened
  // for this call on a normal return and on an exception alike, and resets the flag so that a
  // later exchange on a caller's connection is checked again.
  struct Closer {
    TModBusClient& Client;
    ~Closer() {
      Client.FFreshConnection = false;
      Client.Disconnect();
    }
  } closer{*this};
  FFreshConnection = true;
  return AExchange();
}

// Never returns: callers go on after it as if the status had been good. The connection is closed,
// since the position within the byte stream is no longer known.
void TModBusClient::FailTransport(platform::ReadStatus AStatus) {
  std::string reason;
  switch (AStatus) {
    case platform::ReadStatus::Closed: reason = "connection closed by the device"; break;
    case platform::ReadStatus::Stopped: reason = "stopped"; break;
    default: reason = LastError().empty() ? platform::ReadStatusText(AStatus) : LastError(); break;
  }
  const std::string target = FHost + ":" + std::to_string(FPort);
  Disconnect();
  throw platform::Exception("TModBusClient: " + reason + " (" + target + ")");
}

// Returns true with the matching frame in FReply, and false when the deadline passes with no byte
// of a further frame received; the connection then stays open. Other outcomes close it and throw.
// Skipped frames use up the same deadline and do not extend it.
bool TModBusClient::ReceiveReply(const uint8_t* ARequest, int64_t ADeadlineMs) {
  for (;;) {
    FReply.clear();
    platform::ReadStatus status = ReadBytes(FReply, HeaderSize, LeftMs(ADeadlineMs));
    if (status == platform::ReadStatus::Timeout) {
      const size_t got = BufferedCount();
      if (got == 0) return false;
      // Part of a header: where this frame ends can no longer be known.
      Disconnect();
      throw EModBusProtocolError("TModBusClient: reply incomplete at the time-out (" +
                                 std::to_string(got) + " bytes of a header)");
    }
    if (status != platform::ReadStatus::Ok) FailTransport(status);

    const uint16_t length = GetWord(&FReply[4]);
    // The length field counts from byte 6, the last of the header. A reply with two registers has
    // length 7 (unit, function, byte count, 4 data bytes), so the frame has 13 bytes and 6 of them
    // follow the header.
    const size_t frameSize = 6 + static_cast<size_t>(length);
    // Checked before the rest is read, because SendCommand relies on both bounds when it copies
    // and decodes the frame.
    if (frameSize < MinFrameSize || frameSize > MaxFrameSize) {
      Disconnect();
      throw EModBusProtocolError("TModBusClient: reply length field " + std::to_string(length) +
                                 " out of range (" + std::to_string(MinFrameSize - 6) + " to " +
                                 std::to_string(MaxFrameSize - 6) + ")");
    }
    // Appended behind the header, so FReply ends up holding the frame from byte 0.
    status = ReadBytes(FReply, frameSize - HeaderSize, LeftMs(ADeadlineMs));
    if (status == platform::ReadStatus::Timeout) {
      const size_t got = HeaderSize + BufferedCount();
      Disconnect();
      throw EModBusProtocolError("TModBusClient: reply incomplete at the time-out (" +
                                 std::to_string(got) + " of " + std::to_string(frameSize) +
                                 " bytes)");
    }
    if (status != platform::ReadStatus::Ok) FailTransport(status);

    // Compared byte by byte with what was sent, so the byte order of the identifier plays no part.
    if (FReply[0] == ARequest[0] && FReply[1] == ARequest[1] && FReply[2] == 0 && FReply[3] == 0) {
      return true;
    }
    // The answer to an earlier request, or not a Modbus frame: not ours.
  }
}

bool TModBusClient::SendCommand(uint8_t AModBusFunction, uint16_t ARegNumber,
                                uint16_t ABlockLength, std::vector<uint16_t>& Data) {
  // A connection this call has just opened holds nothing yet; checking it
  // would only cost system calls on every read of the input module.
  if (!FFreshConnection) {
    if (!Connected()) {
      const std::string target = FHost + ":" + std::to_string(FPort);
      Disconnect();
      throw platform::Exception("TModBusClient: connection closed by the device (" + target + ")");
    }
    // Connected() has taken in what had arrived: bytes of a late reply to an
    // earlier request, which must not answer this one. Dropped from the
    // buffer without another system call.
    if (BufferedCount() > 0) {
      FReply.clear();
      ReadBytes(FReply, BufferedCount(), 0);
    }
  }

  // Zeroed, which also sets the protocol identifier in bytes 2 and 3 to the 0 that ReceiveReply
  // expects back.
  uint8_t request[MaxFrameSize] = {};
  const uint16_t transactionID = GetNewTransactionID();
  // Low byte first, unlike the other words: identifier 1 goes out as 01 00. The device returns
  // these two bytes unchanged, so the order has no effect on the match.
  request[0] = static_cast<uint8_t>(transactionID & 0xFF);
  request[1] = static_cast<uint8_t>(transactionID >> 8);
  request[6] = FUnitID;
  request[7] = AModBusFunction;
  // With a base register of 1, register 100 is sent as address 99.
  PutWord(&request[8], static_cast<uint16_t>(ARegNumber - FBaseRegister));

  uint16_t length = 6;  // unit, function, address and one 16-bit field
  switch (AModBusFunction) {
    case FnReadCoils:
    case FnReadInputBits:
      PutWord(&request[10], std::min(ABlockLength, MaxReadBits));
      break;
    case FnReadHoldingRegisters:
    case FnReadInputRegisters:
      PutWord(&request[10], std::min(ABlockLength, MaxReadRegisters));
      break;
    case FnWriteCoil:
      // A single coil is switched by the value 0xFF00 for on and 0x0000 for off; any non-zero
      // element counts as on.
      PutWord(&request[10], !Data.empty() && Data[0] != 0 ? 0xFF00 : 0x0000);
      break;
    case FnWriteRegister:
      PutWord(&request[10], Data.empty() ? 0 : Data[0]);
      break;
    case FnWriteCoils: {
      const uint16_t quantity = std::min(ABlockLength, MaxWriteBits);
      // Rounded up to whole bytes: 10 coils take (10 + 7) / 8 = 2.
      const auto byteCount = static_cast<uint8_t>((quantity + 7) / 8);
      PutWord(&request[10], quantity);
      request[12] = byteCount;
      PutCoilsIntoBuffer(&request[13], quantity, Data);
      // The 7 are unit, function, two address bytes, two quantity bytes and the byte count. With
      // 10 coils the length is 9 and the frame 15 bytes.
      length = static_cast<uint16_t>(7 + byteCount);
      break;
    }
    case FnWriteRegisters: {
      const uint16_t quantity = std::min(ABlockLength, MaxWriteRegisters);
      // At most 2 * 120 = 240, so the cast loses nothing.
      const auto byteCount = static_cast<uint8_t>(2 * quantity);
      PutWord(&request[10], quantity);
      request[12] = byteCount;
      PutRegistersIntoBuffer(&request[13], quantity, Data);
      length = static_cast<uint16_t>(7 + byteCount);
      break;
    }
    default:
      throw platform::Exception("TModBusClient: function " + std::to_string(AModBusFunction) +
                                " is not supported");
  }
  PutWord(&request[4], length);

  // After a failed send part of the request may be out; another request on the same connection
  // would be read as its continuation.
  try {
    Send(request, 6 + static_cast<size_t>(length));
  } catch (const platform::Exception&) {
    Disconnect();
    throw;
  }

  // The reply window: TimeOut, rounded up to whole waits of ReadTimeout.
  int64_t window = 0;
  if (FTimeOut > 0) {
    window = FTimeOut;
    // A TimeOut of 1000 with a ReadTimeout of 300 gives 4 waits, a window of 1200 ms.
    if (FReadTimeout > 0) window = (window + FReadTimeout - 1) / FReadTimeout * FReadTimeout;
  }
  // No answer in time is a plain false. Should the reply still come, the next call on this
  // connection drops it, either from the buffer or by its identifier.
  if (!ReceiveReply(request, NowMs() + window)) return false;

  TModBusResponseBuffer reply{};
  // Fits because ReceiveReply refuses frames above MaxFrameSize; TModBusResponseBuffer must stay
  // at least that large.
  std::memcpy(&reply, FReply.data(), FReply.size());
  const uint8_t function = reply.FunctionCode;
  if (function == AModBusFunction) {
    // Functions 1 to 4 bring data to decode. For a write, the returned function code is the
    // confirmation.
    if (AModBusFunction <= FnReadInputRegisters) {
      const uint8_t byteCount = reply.MBPData[0];
      // Cannot wrap below zero: the shortest frame accepted has 9 bytes, the same as DataOffset.
      const size_t present = FReply.size() - DataOffset;
      if (byteCount > present) {
        throw EModBusProtocolError("TModBusClient: reply byte count " + std::to_string(byteCount) +
                                   " larger than the " + std::to_string(present) +
                                   " data bytes received");
      }
      if (AModBusFunction <= FnReadInputBits) {
        // Counted from the reply, not the request: 10 coils arrive in 2 bytes and give 16 here,
        // and GetCoilsFromBuffer stops at the 10 elements of Data.
        const auto count = static_cast<uint16_t>(std::min<int>(byteCount * 8, MaxReadBits));
        GetCoilsFromBuffer(&FReply[DataOffset], count, Data);
      } else {
        // A reply with fewer registers than asked for fills the front of Data and leaves the rest
        // as it was, 0 after ReadWords. One with more raises an exception in
        // GetRegistersFromBuffer.
        const auto count = static_cast<uint16_t>(std::min<int>(byteCount / 2, MaxReadRegisters));
        GetRegistersFromBuffer(&FReply[DataOffset], count, Data);
      }
    }
    return true;
  }
  // An exception reply repeats the function with the top bit set, 0x83 for function 3, followed by
  // the error code. The handler gets the code; the caller sees false.
  if (function == (AModBusFunction | 0x80)) {
    DoResponseError(AModBusFunction, reply.MBPData[0], reply);
    return false;
  }
  DoResponseMismatch(AModBusFunction, function, reply);
  return false;
}

// ---- Encoders and decoders ----

void TModBusClient::GetCoilsFromBuffer(const uint8_t* Buffer, uint16_t Count,
                                       std::vector<uint16_t>& Data) {
  const int64_t length = static_cast<int64_t>(Data.size());
  if (Data.empty() || Count == 0 || length < Count / 16 - 1) {
    throw platform::Exception("GetCoilsFromBuffer: Data array length cannot be less then Count");
  }
  const size_t n = std::min<size_t>(Count, Data.size());
  // Lowest bit first: element 10 is bit 2 of byte 1, and a byte 0x05 yields 1, 0, 1 and then
  // zeros.
  for (size_t i = 0; i < n; ++i) Data[i] = (Buffer[i / 8] >> (i % 8)) & 1;
}

void TModBusClient::PutCoilsIntoBuffer(uint8_t* Buffer, uint16_t Count,
                                       const std::vector<uint16_t>& Data) {
  const int64_t length = static_cast<int64_t>(Data.size());
  if (Data.empty() || Count == 0 || length < Count / 16 - 1) {
    throw platform::Exception(
        "TModBusClient.PutCoilsIntoBuffer: Data array length cannot be less then count");
  }
  const size_t n = std::min<size_t>(Count, Data.size());
  for (size_t i = 0; i < n; ++i) {
    // Each byte is cleared on reaching its first bit, so the buffer need not be zeroed beforehand
    // and unused top bits of the last byte are 0.
    if (i % 8 == 0) Buffer[i / 8] = 0;
    if (Data[i] != 0) Buffer[i / 8] = static_cast<uint8_t>(Buffer[i / 8] | (1u << (i % 8)));
  }
}

void TModBusClient::GetRegistersFromBuffer(const uint8_t* Buffer, uint16_t Count,
                                           std::vector<uint16_t>& Data) {
  // A Count of 0 raises as well, so a read reply without register data is not mistaken for zeros.
  if (Data.empty() || Count == 0 || Data.size() < Count) {
    throw platform::Exception(
        "TModBusClient.GetRegistersFromBuffer: Data array length cannot be less then count");
  }
  for (size_t i = 0; i < Count; ++i) Data[i] = GetWord(&Buffer[2 * i]);
}

void TModBusClient::PutRegistersIntoBuffer(uint8_t* Buffer, uint16_t Count,
                                           const std::vector<uint16_t>& Data) {
  // Runs before anything is sent, so an empty array ends in an exception and not in a request for
  // no registers.
  if (Data.empty() || Count == 0 || Data.size() < Count) {
    throw platform::Exception(
        "TModBusClient.PutRegistersIntoBuffer: Data array length cannot be less then count");
  }
  for (size_t i = 0; i < Count; ++i) PutWord(&Buffer[2 * i], Data[i]);
}

void TModBusClient::DoResponseError(uint8_t FunctionCode, uint8_t ErrorCode,
                                    const TModBusResponseBuffer& ResponseBuffer) {
  // The handler is optional; without one the error code is lost and just the false result remains.
  if (OnResponseError) OnResponseError(FunctionCode, ErrorCode, ResponseBuffer);
}

void TModBusClient::DoResponseMismatch(uint8_t RequestFunctionCode, uint8_t ResponseFunctionCode,
                                       const TModBusResponseBuffer& ResponseBuffer) {
  if (OnResponseMismatch) OnResponseMismatch(RequestFunctionCode, ResponseFunctionCode, ResponseBuffer);
}

// ---- Reads ----

bool TModBusClient::ReadBits(uint8_t AFunction, uint16_t RegNo, uint16_t Blocks,
                             std::vector<bool>& RegisterData) {
  // Sized before the connection is opened, so the caller has Blocks elements, all false, even if
  // the exchange fails or throws.
  RegisterData.assign(Blocks, false);
  return WithConnection([&] {
    // SendCommand handles bits as one word each, hence the separate array. Without an answer it
    // stays zero and the copy yields false throughout.
    std::vector<uint16_t> data(Blocks, 0);
    const bool ok = SendCommand(AFunction, RegNo, Blocks, data);
    for (size_t i = 0; i < data.size(); ++i) RegisterData[i] = data[i] == 1;
    return ok;
  });
}

bool TModBusClient::ReadWords(uint8_t AFunction, uint16_t RegNo, uint16_t Blocks,
                              std::vector<uint16_t>& RegisterData) {
  // Blocks beyond the limit of one request stay 0: with 130 asked for, the last 5 are not read.
  RegisterData.assign(Blocks, 0);
  return WithConnection([&] { return SendCommand(AFunction, RegNo, Blocks, RegisterData); });
}

bool TModBusClient::ReadCoils(uint16_t RegNo, uint16_t Blocks, std::vector<bool>& RegisterData) {
  return ReadBits(FnReadCoils, RegNo, Blocks, RegisterData);
}

bool TModBusClient::ReadInputBits(uint16_t RegNo, uint16_t Blocks, std::vector<bool>& RegisterData) {
  return ReadBits(FnReadInputBits, RegNo, Blocks, RegisterData);
}

bool TModBusClient::ReadHoldingRegisters(uint16_t RegNo, uint16_t Blocks,
                                         std::vector<uint16_t>& RegisterData) {
  return ReadWords(FnReadHoldingRegisters, RegNo, Blocks, RegisterData);
}

bool TModBusClient::ReadInputRegisters(uint16_t RegNo, uint16_t Blocks,
                                       std::vector<uint16_t>& RegisterData) {
  return ReadWords(FnReadInputRegisters, RegNo, Blocks, RegisterData);
}

bool TModBusClient::ReadCoil(uint16_t RegNo, bool& Value) {
  std::vector<bool> data;
  Value = false;
  const bool ok = ReadCoils(RegNo, 1, data);
  // Element 0 exists even after a failed read, because ReadBits sizes the array first; the value
  // is then false.
  Value = data[0];
  return ok;
}

bool TModBusClient::ReadInputBit(uint16_t RegNo, bool& Value) {
  std::vector<bool> data;
  Value = false;
  const bool ok = ReadInputBits(RegNo, 1, data);
  Value = data[0];
  return ok;
}

bool TModBusClient::ReadHoldingRegister(uint16_t RegNo, uint16_t& Value) {
  std::vector<uint16_t> data;
  Value = 0;
  const bool ok = ReadHoldingRegisters(RegNo, 1, data);
  Value = data[0];
  return ok;
}

bool TModBusClient::ReadInputRegister(uint16_t RegNo, uint16_t& Value) {
  std::vector<uint16_t> data;
  Value = 0;
  const bool ok = ReadInputRegisters(RegNo, 1, data);
  Value = data[0];
  return ok;
}

// Four registers, lowest word first: 1.0 is 0x3FF0000000000000 and is read from 0, 0, 0, 0x3FF0.
// WriteDouble uses the same order.
bool TModBusClient::ReadDouble(uint16_t RegNo, double& Value) {
  Value = 0;
  std::vector<uint16_t> data;
  if (!ReadHoldingRegisters(RegNo, 4, data)) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint64_t>(data[i]) << (16 * i);
  Value = std::bit_cast<double>(bits);
  return true;
}

// Low word first as in ReadDouble: 1.0 arrives as 0x0000, 0x3F80.
bool TModBusClient::ReadSingle(uint16_t RegNo, float& Value) {
  Value = 0;
  std::vector<uint16_t> data;
  if (!ReadHoldingRegisters(RegNo, 2, data)) return false;
  Value = std::bit_cast<float>(static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 16));
  return true;
}

// High word first, the reverse of ReadSingle: registers 1 and 2 give 0x00010002. WriteDWord
// matches this, so the two orders must not be unified on one side alone.
bool TModBusClient::ReadDWord(uint16_t RegNo, uint32_t& Value) {
  Value = 0;
  std::vector<uint16_t> data;
  if (!ReadHoldingRegisters(RegNo, 2, data)) return false;
  Value = (static_cast<uint32_t>(data[0]) << 16) | data[1];
  return true;
}

std::string TModBusClient::ReadString(uint16_t RegNo, uint16_t ALength) {
  // Two characters per register, rounded up: length 5 reads 3 registers. The sum is widened so
  // that 65535 does not overflow.
  const auto count = static_cast<uint16_t>((static_cast<uint32_t>(ALength) + 1) / 2);
  std::vector<uint16_t> data;
  // A failed read and an empty text look the same to the caller.
  if (!ReadHoldingRegisters(RegNo, count, data)) return std::string();
  std::u16string text;
  text.reserve(ALength);
  for (const uint16_t word : data) {
    text += static_cast<char16_t>(word >> 8);
    // For an odd length the low byte of the last register is left out. Each byte becomes the
    // character with that code, 0 to 255.
    if (text.size() < ALength) text += static_cast<char16_t>(word & 0xFF);
  }
  return platform::Utf16ToUtf8(text);
}

// ---- Writes ----

bool TModBusClient::WriteCoil(uint16_t RegNo, bool Value) {
  return WithConnection([&] {
    std::vector<uint16_t> data{static_cast<uint16_t>(Value ? 1 : 0)};
    return SendCommand(FnWriteCoil, RegNo, 1, data);
  });
}

bool TModBusClient::WriteCoils(uint16_t RegNo, const std::vector<bool>& RegisterData) {
  return WithConnection([&] {
    std::vector<uint16_t> data(RegisterData.begin(), RegisterData.end());
    // A plain cast would turn 70000 elements into 4464; BlockLength gives 65535, which is then cut
    // to the limit.
    return SendCommand(FnWriteCoils, RegNo, BlockLength(data.size()), data);
  });
}

bool TModBusClient::WriteRegister(uint16_t RegNo, uint16_t Value) {
  return WithConnection([&] {
    std::vector<uint16_t> data{Value};
    return SendCommand(FnWriteRegister, RegNo, 1, data);
  });
}

bool TModBusClient::WriteRegisters(uint16_t RegNo, const std::vector<uint16_t>& RegisterData) {
  return WithConnection([&] {
    // SendCommand takes a changeable array, as reads fill it, so the caller's constant one is
    // copied.
    std::vector<uint16_t> data(RegisterData);
    return SendCommand(FnWriteRegisters, RegNo, BlockLength(data.size()), data);
  });
}

bool TModBusClient::WriteDouble(uint16_t RegNo, double Value) {
  const auto bits = std::bit_cast<uint64_t>(Value);
  std::vector<uint16_t> data(4);
  // Word i carries bits 16 * i and up, as ReadDouble expects, and the four go out in one request.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint16_t>(bits >> (16 * i));
  return WriteRegisters(RegNo, data);
}

bool TModBusClient::WriteSingle(uint16_t RegNo, float Value) {
  const auto bits = std::bit_cast<uint32_t>(Value);
  return WriteRegisters(RegNo, {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)});
}

bool TModBusClient::WriteDWord(uint16_t RegNo, uint32_t Value) {
  return WriteRegisters(RegNo, {static_cast<uint16_t>(Value >> 16), static_cast<uint16_t>(Value & 0xFFFF)});
}

bool TModBusClient::WriteString(uint16_t RegNo, const std::string& Text) {
  // Returns before a connection is opened, since there would be no register to write.
  if (Text.empty()) return false;
  const std::u16string text = platform::Utf8ToUtf16(Text);
  std::vector<uint16_t> data((text.size() + 1) / 2);
  for (size_t k = 0; k < data.size(); ++k) {
    // The low byte of each UTF-16 unit is kept, so characters up to U+00FF survive. "ABC" becomes
    // 0x4142, 0x4300, with a zero byte filling the odd end.
    const auto high = static_cast<uint16_t>(text[2 * k] & 0xFF);
    const auto low = static_cast<uint16_t>(2 * k + 1 < text.size() ? text[2 * k + 1] & 0xFF : 0);
    data[k] = static_cast<uint16_t>((high << 8) | low);
  }
  return WriteRegisters(RegNo, data);
}
