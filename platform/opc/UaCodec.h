// The OPC UA binary encoding: built-in types, the bounds-checked reader and
// the writer, node identifiers and their text forms ("i=85",
// "ns=2;s=Plant.Temp", "ns=1;g=...", "ns=1;b=..."), status code names. The
// reader never reads past its input: every length, count and nesting depth
// from the peer is checked first, and a violation raises EUaError with
// BadDecodingError; what a message decodes to in memory is bounded by the
// message's size. Pure functions and value types; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Exception.h"

namespace platform::opcua {

// Status codes the client tests for by value.
namespace Status {
inline constexpr uint32_t Good = 0;
inline constexpr uint32_t BadUnexpectedError = 0x80010000;
inline constexpr uint32_t BadInternalError = 0x80020000;
inline constexpr uint32_t BadCommunicationError = 0x80050000;
inline constexpr uint32_t BadEncodingError = 0x80060000;
inline constexpr uint32_t BadDecodingError = 0x80070000;
inline constexpr uint32_t BadEncodingLimitsExceeded = 0x80080000;
inline constexpr uint32_t BadTimeout = 0x800A0000;
inline constexpr uint32_t BadServiceUnsupported = 0x800B0000;
inline constexpr uint32_t BadShutdown = 0x800C0000;
inline constexpr uint32_t BadServerNotConnected = 0x800D0000;
inline constexpr uint32_t BadServerHalted = 0x800E0000;
inline constexpr uint32_t BadTooManyOperations = 0x80100000;
inline constexpr uint32_t BadCertificateInvalid = 0x80120000;
inline constexpr uint32_t BadSecurityChecksFailed = 0x80130000;
inline constexpr uint32_t BadUserAccessDenied = 0x801F0000;
inline constexpr uint32_t BadIdentityTokenInvalid = 0x80200000;
inline constexpr uint32_t BadIdentityTokenRejected = 0x80210000;
inline constexpr uint32_t BadSessionIdInvalid = 0x80250000;
inline constexpr uint32_t BadSessionClosed = 0x80260000;
inline constexpr uint32_t BadSessionNotActivated = 0x80270000;
inline constexpr uint32_t BadNodeIdInvalid = 0x80330000;
inline constexpr uint32_t BadNodeIdUnknown = 0x80340000;
inline constexpr uint32_t BadNotReadable = 0x803A0000;
inline constexpr uint32_t BadNotWritable = 0x803B0000;
inline constexpr uint32_t BadNotSupported = 0x803D0000;
inline constexpr uint32_t BadTypeMismatch = 0x80740000;
inline constexpr uint32_t BadTooManyPublishRequests = 0x80780000;
inline constexpr uint32_t BadNoSubscription = 0x80790000;
inline constexpr uint32_t BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr uint32_t BadTcpMessageTooLarge = 0x80800000;
inline constexpr uint32_t BadRequestTooLarge = 0x80B80000;
inline constexpr uint32_t BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr uint32_t BadRequestTimeout = 0x80850000;
inline constexpr uint32_t BadSecureChannelClosed = 0x80860000;
inline constexpr uint32_t BadNotConnected = 0x808A0000;
inline constexpr uint32_t BadWaitingForInitialData = 0x80320000;
inline constexpr uint32_t BadConnectionClosed = 0x80AE0000;
inline constexpr uint32_t BadInvalidState = 0x80AF0000;
inline constexpr uint32_t BadNoData = 0x809B0000;
}  // namespace Status

inline bool IsBad(uint32_t status) { return (status & 0x80000000u) != 0; }
inline bool IsUncertain(uint32_t status) { return (status & 0xC0000000u) == 0x40000000u; }
// "BadNodeIdUnknown (0x80340000)" for the codes we know, else the hex value.
std::string StatusText(uint32_t status);

// A failure with an OPC UA status: from the server (a service fault or a
// bad service result) or our own (decoding, time-out, closed connection).
class EUaError : public platform::Exception {
 public:
  EUaError(uint32_t status, const std::string& message) : Exception(message), FStatus(status) {}
  uint32_t StatusCode() const noexcept { return FStatus; }
  const char* ClassName() const noexcept override { return "EUaError"; }

 private:
  uint32_t FStatus;
};

enum class BuiltinType : uint8_t {
  Null = 0, Boolean, SByte, Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float, Double,
  String, DateTime, Guid, ByteString, XmlElement, NodeId, ExpandedNodeId, StatusCode,
  QualifiedName, LocalizedText, ExtensionObject, DataValue, Variant, DiagnosticInfo,
};
const char* BuiltinTypeName(BuiltinType type);

struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  bool operator==(const Guid&) const = default;
};
// "72962B91-FA75-4AE6-8D28-B404DC7DAF63"; ParseGuid raises EConvertError.
std::string FormatGuid(const Guid& guid);
Guid ParseGuid(std::string_view text);

enum class IdType : uint8_t { Numeric, String, Guid, Opaque };

struct NodeId {
  uint16_t Namespace = 0;
  IdType Type = IdType::Numeric;
  uint32_t Numeric = 0;
  std::string Text;  // the String identifier, or the ByteString's bytes
  platform::opcua::Guid GuidId;

  NodeId() = default;
  NodeId(uint16_t ns, uint32_t id) : Namespace(ns), Numeric(id) {}
  static NodeId StringId(uint16_t ns, std::string id);
  bool IsNull() const;
  bool operator==(const NodeId&) const = default;
};

// The text forms "i=85", "ns=2;s=A.B", "ns=1;g=<guid>", "ns=1;b=<base64>"
// ("ns=" left out for namespace 0). Raises EConvertError on anything else.
NodeId ParseNodeId(std::string_view text);
std::string FormatNodeId(const NodeId& id);

struct ExpandedNodeId {
  NodeId Id;
  std::string NamespaceUri;  // empty: none
  uint32_t ServerIndex = 0;
};

struct QualifiedName {
  uint16_t Namespace = 0;
  std::string Name;
};

struct LocalizedText {
  std::string Locale;
  std::string Text;
};

struct ExtensionObject {
  NodeId TypeId;
  uint8_t Encoding = 0;  // 0 no body, 1 binary, 2 XML
  std::string Body;
};

struct DataValue;
struct Variant;

// One element of a Variant. Signed integers and DateTime are held as int64_t,
// unsigned ones and StatusCode as uint64_t, Float and Double as double,
// String, ByteString and XmlElement as std::string; the Variant's Type tells
// which built-in type it is.
using Scalar = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Guid, NodeId,
                            ExpandedNodeId, QualifiedName, LocalizedText, ExtensionObject,
                            std::shared_ptr<DataValue>, std::shared_ptr<Variant>>;

struct Variant {
  BuiltinType Type = BuiltinType::Null;
  bool IsArray = false;
  std::vector<Scalar> Values;  // one element for a scalar, none for Null
  std::vector<int32_t> Dimensions;

  Variant() = default;
  static Variant Of(BuiltinType type, Scalar value);
  bool IsNull() const { return Type == BuiltinType::Null; }
  const Scalar& Value() const;  // the scalar (raises when array or null)
};

struct DataValue {
  bool HasValue = false;
  Variant Value;
  uint32_t StatusCode = 0;
  int64_t SourceTimestamp = 0;  // 0: not sent
  int64_t ServerTimestamp = 0;
};

// DateTime: 100 ns ticks since 1601-01-01 UTC. Times outside 1601-01-01 ..
// 9999-12-31 clamp to those ends, as the encoding defines.
int64_t DateTimeFromUnixMs(int64_t unixMs);
int64_t DateTimeToUnixMs(int64_t ticks);
int64_t DateTimeNow();

std::string Base64Encode(std::string_view bytes);
// Raises EConvertError on a character outside the alphabet or a bad length.
std::string Base64Decode(std::string_view text);

class UaWriter {
 public:
  void Boolean(bool v) { U8(v ? 1 : 0); }
  void U8(uint8_t v) { FData.push_back(static_cast<char>(v)); }
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void U16(uint16_t v);
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v);
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void Float(float v);
  void Double(double v);
  void String(std::string_view v);
  void NullString() { I32(-1); }
  void Bytes(std::string_view raw) { FData.append(raw); }
  void GuidValue(const Guid& v);
  void NodeIdValue(const NodeId& v);
  void ExpandedNodeIdValue(const ExpandedNodeId& v);
  void QualifiedNameValue(const QualifiedName& v);
  void LocalizedTextValue(const LocalizedText& v);
  void ExtensionObjectValue(const ExtensionObject& v);
  void VariantValue(const Variant& v);
  void DataValueValue(const DataValue& v);
  // An array count (-1 for null).
  void ArrayLength(int32_t n) { I32(n); }

  std::string& Data() { return FData; }
  size_t Size() const { return FData.size(); }
  // Overwrites 4 bytes at `offset` (message sizes known only at the end).
  void PatchU32(size_t offset, uint32_t v);

 private:
  void ScalarValue(BuiltinType type, const Scalar& v);
  std::string FData;
};

class UaReader {
 public:
  static constexpr int32_t MaxArrayLength = 1000000;
  static constexpr int MaxDepth = 16;
  // What one message may decode to in memory: this many bytes per byte of
  // the message (an element of a Byte array costs a Scalar, 104 bytes), at
  // least MinDecodedBudget. Elements that take no bytes on the wire (Null)
  // and arrays nested in arrays are charged here, so neither can multiply.
  static constexpr size_t DecodedBytesPerByte = 128;
  static constexpr size_t MinDecodedBudget = 64 * 1024;

  UaReader(const void* data, size_t size)
      : FData(static_cast<const uint8_t*>(data)),
        FSize(size),
        FBudget(std::max(size, MinDecodedBudget / DecodedBytesPerByte) * DecodedBytesPerByte) {}
  explicit UaReader(std::string_view data) : UaReader(data.data(), data.size()) {}
  // The reader keeps no copy: a temporary would be gone before the read.
  explicit UaReader(std::string&&) = delete;

  bool Boolean() { return U8() != 0; }
  uint8_t U8();
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64();
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float Float();
  double Double();
  // A null string reads as empty; `isNull` tells them apart where it matters.
  std::string String(bool* isNull = nullptr);
  std::string Bytes(size_t count);
  Guid GuidValue();
  NodeId NodeIdValue();
  ExpandedNodeId ExpandedNodeIdValue();
  QualifiedName QualifiedNameValue();
  LocalizedText LocalizedTextValue();
  ExtensionObject ExtensionObjectValue();
  Variant VariantValue();
  DataValue DataValueValue();
  void SkipDiagnosticInfo();
  // An array count: -1 (null) reads as 0; anything longer than the remaining
  // bytes (every element takes at least `minElementSize`) or the cap raises.
  int32_t ArrayLength(size_t minElementSize = 1);

  size_t Remaining() const { return FSize - FPos; }
  size_t Position() const { return FPos; }
  // Takes `bytes` of memory from the message's budget before it is
  // allocated; raises when the budget is spent.
  void Charge(size_t bytes);
  [[noreturn]] static void Fail(const std::string& what);

 private:
  void Need(size_t count);
  NodeId NodeIdBody(uint8_t kind);
  Scalar ScalarValue(BuiltinType type);
  void SkipDiagnosticInfo(int depth);

  // Raises past MaxDepth; counts nested Variant, DataValue and DiagnosticInfo.
  struct DepthGuard {
    explicit DepthGuard(UaReader& r);
    ~DepthGuard() { --FReader.FDepth; }
    UaReader& FReader;
  };

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  size_t FBudget;
  int FDepth = 0;
};

}  // namespace platform::opcua
