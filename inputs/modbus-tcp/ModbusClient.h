// The Modbus TCP master: frames requests with the MBAP header, sends each in
// one write over a TCP connection, reads the reply as one whole frame and
// decodes it into coils, registers and typed values. Unless its caller has
// connected it, every operation opens and closes a connection of its own.
// Threading: a client serves one thread at a time; only its stop signal
// (SetStopSignal of the TCP stream) may be signalled from another thread,
// which ends any connect or reply wait at once.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/TcpClient.h"

static_assert(std::endian::native == std::endian::little,
              "the frame records hold the transaction identifier in machine order");

// Frame records: packed, they are the wire layout. The 16-bit fields hold the
// bytes as they travel: the transaction identifier low byte first (so it
// reads as the counter), the others high byte first (Swap16 gives the value).
#pragma pack(push, 1)
struct TModBusHeader {
  uint16_t TransactionID;
  uint16_t ProtocolID;
  uint16_t RecLength;  // bytes from UnitID to the end of the frame
  uint8_t UnitID;
};

using TModBusDataBuffer = std::array<uint8_t, 261>;

struct TModBusRequestBuffer {
  TModBusHeader Header;
  uint8_t FunctionCode;
  TModBusDataBuffer MBPData;
};

// A received frame; the bytes behind its end are 0.
struct TModBusResponseBuffer {
  TModBusHeader Header;
  uint8_t FunctionCode;
  TModBusDataBuffer MBPData;
};

struct TModBusExceptionBuffer {
  TModBusHeader Header;
  uint8_t ExceptionFunction;  // the requested function with bit 7 set
  uint8_t ExceptionCode;
};
#pragma pack(pop)

static_assert(sizeof(TModBusHeader) == 7);
static_assert(sizeof(TModBusRequestBuffer) == 269);
static_assert(sizeof(TModBusResponseBuffer) == 269);
static_assert(sizeof(TModBusExceptionBuffer) == 9);

// An exception reply: the requested function, the device's exception code.
using TModBusClientErrorEvent = std::function<void(
    uint8_t FunctionCode, uint8_t ErrorCode, const TModBusResponseBuffer& ResponseBuffer)>;
// A reply carrying another function code than the request.
using TModBusClientResponseMismatchEvent =
    std::function<void(uint8_t RequestFunctionCode, uint8_t ResponseFunctionCode,
                       const TModBusResponseBuffer& ResponseBuffer)>;

// A reply that is not a well-formed frame: a length field out of range, a
// frame cut short at the deadline, a byte count beyond the bytes received.
class EModBusProtocolError : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const noexcept override { return "EModBusProtocolError"; }
};

class TModBusClient : public platform::TcpClient {
 public:
  // The largest frame the client builds or decodes.
  static constexpr size_t MaxFrameSize = 269;

  // Unconnected, with the defaults: port 502, base register 1, unit 255,
  // TimeOut 15000, ReadTimeout 0, ConnectTimeOut -1.
  explicit TModBusClient(std::shared_ptr<platform::StopSignal> AStop = nullptr);
  ~TModBusClient() override;  // closes an open connection
  TModBusClient(const TModBusClient&) = delete;
  TModBusClient& operator=(const TModBusClient&) = delete;

  // ---- Properties ----
  const std::string& Host() const { return FHost; }
  void SetHost(std::string AHost) { FHost = std::move(AHost); }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t APort) { FPort = APort; }
  // The register number that maps to protocol address 0.
  uint16_t BaseRegister() const { return FBaseRegister; }
  void SetBaseRegister(uint16_t AValue) { FBaseRegister = AValue; }
  // Milliseconds a connect may take; 0 or less leaves it to the system.
  int32_t ConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int32_t AValue) { FConnectTimeOut = AValue; }
  // Milliseconds of one wait for reply data. The reply window is TimeOut
  // rounded up to whole waits: with ReadTimeout 10000 and TimeOut 15000 a
  // silent device is given up after 20 s. 0 or less: exactly TimeOut.
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  // Milliseconds for the reply; 0 takes only what has already arrived.
  uint32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint32_t AValue) { FTimeOut = AValue; }
  uint8_t UnitID() const { return FUnitID; }
  void SetUnitID(uint8_t AValue) { FUnitID = AValue; }
  // The transaction identifier of the last request; 0 after Connect.
  uint16_t LastTransactionID() const { return FLastTransactionID; }

  // Called for an exception reply and for a reply with another function
  // code; the operation then returns false. Empty: nothing is called.
  TModBusClientErrorEvent OnResponseError;
  TModBusClientResponseMismatchEvent OnResponseMismatch;

  // Connects to Host and Port within ConnectTimeOut (when above 0) and starts
  // the transaction identifiers again. Raises platform::Exception naming the
  // address and the reason. Disconnect and Connected are the stream's.
  void Connect();

  // ---- Operations ----
  // Each returns true when the device answered with the requested function,
  // false when no matching reply came within the reply window, or for an
  // exception reply or another function code (after the event). Raises
  // platform::Exception when the connection cannot be opened, breaks, is
  // closed by the device or the client is stopped, EModBusProtocolError for a
  // malformed reply and platform::Exception for the decoder guards. After a
  // broken connection or a malformed reply the client is disconnected. Block
  // quantities beyond the function's limit are cut to it without notice;
  // RegNo - BaseRegister wraps modulo 65536.

  // RegisterData gets Blocks elements: the values read, false or 0 for every
  // element the reply did not supply (all of them when the read fails).
  bool ReadCoils(uint16_t RegNo, uint16_t Blocks, std::vector<bool>& RegisterData);
  bool ReadInputBits(uint16_t RegNo, uint16_t Blocks, std::vector<bool>& RegisterData);
  bool ReadHoldingRegisters(uint16_t RegNo, uint16_t Blocks, std::vector<uint16_t>& RegisterData);
  bool ReadInputRegisters(uint16_t RegNo, uint16_t Blocks, std::vector<uint16_t>& RegisterData);

  bool ReadCoil(uint16_t RegNo, bool& Value);
  bool ReadInputBit(uint16_t RegNo, bool& Value);
  bool ReadHoldingRegister(uint16_t RegNo, uint16_t& Value);
  bool ReadInputRegister(uint16_t RegNo, uint16_t& Value);

  // Typed values in holding registers; a failed read gives 0. Double and
  // single: the first register holds the least significant 16 bits. DWord:
  // the first register holds the most significant 16 bits.
  bool ReadDouble(uint16_t RegNo, double& Value);
  bool ReadSingle(uint16_t RegNo, float& Value);
  bool ReadDWord(uint16_t RegNo, uint32_t& Value);
  // ALength characters from (ALength + 1) / 2 registers, high byte first;
  // each byte is the character of that code (0 to 255). Empty on failure.
  std::string ReadString(uint16_t RegNo, uint16_t ALength);

  bool WriteCoil(uint16_t RegNo, bool Value);
  bool WriteCoils(uint16_t RegNo, const std::vector<bool>& RegisterData);
  bool WriteRegister(uint16_t RegNo, uint16_t Value);
  bool WriteRegisters(uint16_t RegNo, const std::vector<uint16_t>& RegisterData);
  bool WriteDouble(uint16_t RegNo, double Value);
  bool WriteSingle(uint16_t RegNo, float Value);
  bool WriteDWord(uint16_t RegNo, uint32_t Value);
  // The low 8 bits of each character, two per register; at most the first
  // 240 characters reach the device. An empty text sends nothing: false.
  bool WriteString(uint16_t RegNo, const std::string& Text);

  // The value with its two bytes exchanged.
  static constexpr uint16_t Swap16(uint16_t DataToSwap) {
    return static_cast<uint16_t>((DataToSwap >> 8) | (DataToSwap << 8));
  }

 private:
  // Connects when the client has no connection, runs AExchange and
  // disconnects again if it connected, also when an exception passes.
  template <class F>
  bool WithConnection(F&& AExchange);

  // One request and its reply. Data holds the values to write (functions 5,
  // 6, 15, 16) and receives the values read (functions 1 to 4).
  bool SendCommand(uint8_t AModBusFunction, uint16_t ARegNumber, uint16_t ABlockLength,
                   std::vector<uint16_t>& Data);
  // Reads frames until one answers the request (transaction and protocol
  // identifier match) and leaves it in FReply; false at the deadline.
  bool ReceiveReply(const uint8_t* ARequest, int64_t ADeadlineMs);
  // Disconnects and raises for a read that ended in anything but data.
  [[noreturn]] void FailTransport(platform::ReadStatus AStatus);
  uint16_t GetNewTransactionID();

  bool ReadBits(uint8_t AFunction, uint16_t RegNo, uint16_t Blocks, std::vector<bool>& RegisterData);
  bool ReadWords(uint8_t AFunction, uint16_t RegNo, uint16_t Blocks,
                 std::vector<uint16_t>& RegisterData);

  static void GetCoilsFromBuffer(const uint8_t* Buffer, uint16_t Count, std::vector<uint16_t>& Data);
  static void PutCoilsIntoBuffer(uint8_t* Buffer, uint16_t Count, const std::vector<uint16_t>& Data);
  static void GetRegistersFromBuffer(const uint8_t* Buffer, uint16_t Count,
                                     std::vector<uint16_t>& Data);
  static void PutRegistersIntoBuffer(uint8_t* Buffer, uint16_t Count,
                                     const std::vector<uint16_t>& Data);

  void DoResponseError(uint8_t FunctionCode, uint8_t ErrorCode,
                       const TModBusResponseBuffer& ResponseBuffer);
  void DoResponseMismatch(uint8_t RequestFunctionCode, uint8_t ResponseFunctionCode,
                          const TModBusResponseBuffer& ResponseBuffer);

  std::string FHost;
  uint16_t FPort = 502;
  uint16_t FBaseRegister = 1;
  int32_t FConnectTimeOut = -1;
  uint16_t FLastTransactionID = 0;
  int32_t FReadTimeout = 0;
  uint32_t FTimeOut = 15000;
  uint8_t FUnitID = 255;

  // The frame being read; kept so that a request allocates nothing.
  std::vector<uint8_t> FReply;
  // True while an operation runs on the connection it opened itself.
  bool FFreshConnection = false;
};
