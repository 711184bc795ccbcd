// The OPC UA binary encoding: writer, bounds-checked reader, node identifier
// text forms and status code names. No shared state; any thread.
#include "platform/opc/UaCodec.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace platform::opcua {

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr int64_t UnixEpochTicks = 116444736000000000LL;
// 9999-12-31 23:59:59.9999999, the latest DateTime.
constexpr int64_t MaxDateTimeTicks = 2650467743999999999LL;

// The fewest bytes one array element of `type` takes on the wire.
size_t MinWireSize(BuiltinType type) {
  // ArrayLength multiplies these figures by the claimed count, so a figure above the real minimum
  // would refuse valid messages, while a lower one just loosens the check. Each is the shortest
  // form: a NodeId takes two bytes, a string its length prefix of four, an ExtensionObject a
  // two-byte NodeId plus its encoding byte, a QualifiedName a namespace of two plus a prefix of
  // four.
  switch (type) {
    // Null elements take no bytes, so the message length cannot bound such an array; the cap in
    // ArrayLength and the Charge in VariantValue do.
    case BuiltinType::Null: return 0;
    case BuiltinType::Int16:
    case BuiltinType::UInt16:
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId: return 2;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::StatusCode:
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: return 4;
    case BuiltinType::ExtensionObject: return 3;
    case BuiltinType::QualifiedName: return 6;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTime: return 8;
    case BuiltinType::Guid: return 16;
    // Booleans, single-byte integers and the types that start with a mask byte, which may be all
    // there is.
    default: return 1;
  }
}

// Memory of a shared element beyond its Scalar (object and control block).
constexpr size_t SharedOverhead = 16;

const std::unordered_map<uint32_t, const char*>& StatusNames() {
  // Built on the first call, once even if several threads arrive together, and constant
  // afterwards, so lookups need no lock.
  static const std::unordered_map<uint32_t, const char*> names = {
      {0x00000000, "Good"},
      {0x80010000, "BadUnexpectedError"},
      {0x80020000, "BadInternalError"},
      {0x80030000, "BadOutOfMemory"},
      {0x80040000, "BadResourceUnavailable"},
      {0x80050000, "BadCommunicationError"},
      {0x80060000, "BadEncodingError"},
      {0x80070000, "BadDecodingError"},
      {0x80080000, "BadEncodingLimitsExceeded"},
      {0x80090000, "BadUnknownResponse"},
      {0x800A0000, "BadTimeout"},
      {0x800B0000, "BadServiceUnsupported"},
      {0x800C0000, "BadShutdown"},
      {0x800D0000, "BadServerNotConnected"},
      {0x800E0000, "BadServerHalted"},
      {0x800F0000, "BadNothingToDo"},
      {0x80100000, "BadTooManyOperations"},
      {0x80110000, "BadDataTypeIdUnknown"},
      {0x80120000, "BadCertificateInvalid"},
      {0x80130000, "BadSecurityChecksFailed"},
      {0x801F0000, "BadUserAccessDenied"},
      {0x80200000, "BadIdentityTokenInvalid"},
      {0x80210000, "BadIdentityTokenRejected"},
      {0x80220000, "BadSecureChannelIdInvalid"},
      {0x80230000, "BadInvalidTimestamp"},
      {0x80240000, "BadNonceInvalid"},
      {0x80250000, "BadSessionIdInvalid"},
      {0x80260000, "BadSessionClosed"},
      {0x80270000, "BadSessionNotActivated"},
      {0x80280000, "BadSubscriptionIdInvalid"},
      {0x802A0000, "BadRequestHeaderInvalid"},
      {0x802B0000, "BadTimestampsToReturnInvalid"},
      {0x80320000, "BadWaitingForInitialData"},
      {0x80330000, "BadNodeIdInvalid"},
      {0x80340000, "BadNodeIdUnknown"},
      {0x80350000, "BadAttributeIdInvalid"},
      {0x80360000, "BadIndexRangeInvalid"},
      {0x80370000, "BadIndexRangeNoData"},
      {0x80380000, "BadDataEncodingInvalid"},
      {0x80390000, "BadDataEncodingUnsupported"},
      {0x803A0000, "BadNotReadable"},
      {0x803B0000, "BadNotWritable"},
      {0x803C0000, "BadOutOfRange"},
      {0x803D0000, "BadNotSupported"},
      {0x803E0000, "BadNotFound"},
      {0x803F0000, "BadObjectDeleted"},
      {0x80400000, "BadNotImplemented"},
      {0x80410000, "BadMonitoringModeInvalid"},
      {0x80420000, "BadMonitoredItemIdInvalid"},
      {0x804A0000, "BadContinuationPointInvalid"},
      {0x804B0000, "BadNoContinuationPoints"},
      {0x804C0000, "BadReferenceTypeIdInvalid"},
      {0x804D0000, "BadBrowseDirectionInvalid"},
      {0x804E0000, "BadNodeNotInView"},
      {0x80560000, "BadTooManySessions"},
      {0x80570000, "BadUserSignatureInvalid"},
      {0x80730000, "BadWriteNotSupported"},
      {0x80740000, "BadTypeMismatch"},
      {0x80770000, "BadTooManySubscriptions"},
      {0x80780000, "BadTooManyPublishRequests"},
      {0x80790000, "BadNoSubscription"},
      {0x807A0000, "BadSequenceNumberUnknown"},
      {0x807B0000, "BadMessageNotAvailable"},
      {0x807D0000, "BadTcpServerTooBusy"},
      {0x807E0000, "BadTcpMessageTypeInvalid"},
      {0x807F0000, "BadTcpSecureChannelUnknown"},
      {0x80800000, "BadTcpMessageTooLarge"},
      {0x80810000, "BadTcpNotEnoughResources"},
      {0x80820000, "BadTcpInternalError"},
      {0x80830000, "BadTcpEndpointUrlInvalid"},
      {0x80840000, "BadRequestInterrupted"},
      {0x80850000, "BadRequestTimeout"},
      {0x80860000, "BadSecureChannelClosed"},
      {0x80870000, "BadSecureChannelTokenUnknown"},
      {0x80880000, "BadSequenceNumberInvalid"},
      {0x808A0000, "BadNotConnected"},
      {0x808B0000, "BadDeviceFailure"},
      {0x808C0000, "BadSensorFailure"},
      {0x808D0000, "BadOutOfService"},
      {0x809B0000, "BadNoData"},
      {0x80AB0000, "BadInvalidArgument"},
      {0x80AC0000, "BadConnectionRejected"},
      {0x80AD0000, "BadDisconnect"},
      {0x80AE0000, "BadConnectionClosed"},
      {0x80AF0000, "BadInvalidState"},
      {0x80B80000, "BadRequestTooLarge"},
      {0x80B90000, "BadResponseTooLarge"},
      {0x80BE0000, "BadProtocolVersionUnsupported"},
      {0x40000000, "Uncertain"},
      {0x408F0000, "UncertainInitialValue"},
  };
  return names;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lets ParseGuid tell a bad character from the digit 0.
  return -1;
}

// A symbol's position is its 6-bit value. Base64Encode indexes the table and Base64Decode searches
// it, so the order serves both directions.
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string StatusText(uint32_t status) {
  char hex[16];
  // For example 0x80340400 gives "BadNodeIdUnknown (0x80340400)": the name comes from the upper
  // half, while the number keeps the flags.
  std::snprintf(hex, sizeof hex, "0x%08X", status);
  // The low 16 bits carry info flags; the name belongs to the upper half.
  const auto it = StatusNames().find(status & 0xFFFF0000u);
  // A code without an entry is still shown, as its number alone.
  if (it == StatusNames().end()) return hex;
  return std::string(it->second) + " (" + hex + ")";
}

const char* BuiltinTypeName(BuiltinType type) {
  // Indexed by the numeric value of BuiltinType, so the order must follow the enumeration; a new
  // type needs its name at the matching place.
  static const char* const names[] = {
      "Null",       "Boolean",   "SByte",          "Byte",       "Int16",         "UInt16",
      "Int32",      "UInt32",    "Int64",          "UInt64",     "Float",         "Double",
      "String",     "DateTime",  "Guid",           "ByteString", "XmlElement",    "NodeId",
      "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue",
      "Variant",    "DiagnosticInfo"};
  const auto index = static_cast<size_t>(type);
  return index < sizeof names / sizeof names[0] ? names[index] : "Unknown";
}

std::string FormatGuid(const Guid& g) {
  char text[40];
  // The text is 36 characters plus the terminator, so it fits the buffer. ParseGuid accepts this
  // form back.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

Guid ParseGuid(std::string_view text) {
  // 8-4-4-4-12 hexadecimal digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    throw EConvertError("'" + std::string(text) + "' is not a GUID");
  }
  uint8_t bytes[16];
  size_t n = 0;
  // Takes two digits per round. Every group between hyphens has an even number of digits, so a
  // pair never straddles a hyphen, text[i + 1] stays inside the 36 characters and exactly 16 bytes
  // are filled.
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) throw EConvertError("'" + std::string(text) + "' is not a GUID");
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    // Steps over the low digit; the loop's own increment then moves to the next pair.
    ++i;
  }
  Guid g;
  // The text gives the first three fields with the high digits first, so "01020304-..." becomes
  // Data1 = 0x01020304. UaWriter::GuidValue later sends that field as 04 03 02 01, whereas Data4
  // keeps its byte order throughout.
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4.data(), bytes + 8, 8);
  return g;
}

NodeId NodeId::StringId(uint16_t ns, std::string id) {
  NodeId n;
  n.Namespace = ns;
  n.Type = IdType::String;
  n.Text = std::move(id);
  return n;
}

bool NodeId::IsNull() const {
  // An identifier in another namespace is not null even if it is 0 or empty.
  if (Namespace != 0) return false;
  switch (Type) {
    case IdType::Numeric: return Numeric == 0;
    case IdType::String:
    case IdType::Opaque: return Text.empty();
    case IdType::Guid: return GuidId == platform::opcua::Guid{};
  }
  return false;
}

NodeId ParseNodeId(std::string_view text) {
  // `text` loses its namespace prefix below; the copy keeps the full input for the error messages.
  const std::string original(text);
  NodeId id;
  if (text.starts_with("ns=")) {
    const size_t semi = text.find(';');
    // Refuses an empty index (semi == 3) and more than five digits (semi > 8). Five digits reach
    // 99999 at most, so the sum below cannot overflow before it is compared with 65535.
    if (semi == std::string_view::npos || semi == 3 || semi > 8) {
      throw EConvertError("'" + original + "' is not a node identifier");
    }
    uint32_t ns = 0;
    for (size_t i = 3; i < semi; ++i) {
      if (text[i] < '0' || text[i] > '9') throw EConvertError("'" + original + "' is not a node identifier");
      ns = ns * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (ns > 65535) throw EConvertError("'" + original + "' has a namespace index above 65535");
    id.Namespace = static_cast<uint16_t>(ns);
    // "ns=2;s=Pump" goes on as "s=Pump". Without a prefix the namespace stays at NodeId's default.
    text.remove_prefix(semi + 1);
  }
  if (text.size() < 2 || text[1] != '=') throw EConvertError("'" + original + "' is not a node identifier");
  const char kind = text[0];
  const std::string_view value = text.substr(2);
  switch (kind) {
    case 'i': {
      // Ten digits fit easily in the 64-bit sum, so the range check after the loop sees the true
      // number: 4294967295 passes, 4294967296 is refused.
      if (value.empty() || value.size() > 10) throw EConvertError("'" + original + "' is not a node identifier");
      uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') throw EConvertError("'" + original + "' is not a node identifier");
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (n > 0xFFFFFFFFull) throw EConvertError("'" + original + "' is not a node identifier");
      id.Type = IdType::Numeric;
      id.Numeric = static_cast<uint32_t>(n);
      return id;
    }
    case 's':
      // Everything after "s=" belongs to the identifier, further semicolons and equals signs
      // included: "ns=2;s=a;b" yields the text "a;b". An empty text is accepted as well.
      id.Type = IdType::String;
      id.Text = std::string(value);
      return id;
    case 'g':
      id.Type = IdType::Guid;
      // A malformed GUID or Base64 text raises EConvertError from the helper, which names or
      // describes that part rather than the whole identifier.
      id.GuidId = ParseGuid(value);
      return id;
    case 'b':
      id.Type = IdType::Opaque;
      id.Text = Base64Decode(value);
      return id;
    default:
      throw EConvertError("'" + original + "' is not a node identifier");
  }
}

std::string FormatNodeId(const NodeId& id) {
  // The reverse of ParseNodeId. Namespace 0 is left out, so the results look like "i=85" or
  // "ns=2;i=5".
  std::string text = id.Namespace != 0 ? "ns=" + std::to_string(id.Namespace) + ";" : "";
  switch (id.Type) {
    case IdType::Numeric: return text + "i=" + std::to_string(id.Numeric);
    case IdType::String: return text + "s=" + id.Text;
    case IdType::Guid: return text + "g=" + FormatGuid(id.GuidId);
    case IdType::Opaque: return text + "b=" + Base64Encode(id.Text);
  }
  return text;
}

Variant Variant::Of(BuiltinType type, Scalar value) {
  // Whether `value` holds the kind that `type` needs is not checked here; a mismatch surfaces as
  // BadEncodingError when UaWriter::ScalarValue encodes it.
  Variant v;
  v.Type = type;
  v.Values.push_back(std::move(value));
  return v;
}

const Scalar& Variant::Value() const {
  // Also raises for a Null variant, since the reader leaves its Values empty. Callers that may
  // meet one must look at Type first.
  if (IsArray || Values.size() != 1) throw EUaError(Status::BadTypeMismatch, "The value is not a scalar");
  return Values.front();
}

int64_t DateTimeFromUnixMs(int64_t unixMs) {
  // The limits are in milliseconds, so the clamp comes before the multiplication and the product
  // cannot overflow. `lo` is -11644473600000, which maps to tick 0; Unix time 0 maps to
  // UnixEpochTicks.
  constexpr int64_t lo = -UnixEpochTicks / 10000, hi = (MaxDateTimeTicks - UnixEpochTicks) / 10000;
  return std::clamp(unixMs, lo, hi) * 10000 + UnixEpochTicks;
}

// Out-of-range ticks are clamped first, so 0 and negative values both give 1601-01-01. The
// division drops the part below a millisecond.
int64_t DateTimeToUnixMs(int64_t ticks) { return (std::clamp<int64_t>(ticks, 0, MaxDateTimeTicks) - UnixEpochTicks) / 10000; }

int64_t DateTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // One microsecond is ten ticks, so the result is a multiple of 10.
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10 + UnixEpochTicks;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs under two bytes. The
  // uint8_t casts keep bytes from 0x80 up from being sign-extended over their neighbours.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += Base64Alphabet[(n >> 18) & 63];
    out += Base64Alphabet[(n >> 12) & 63];
    out += Base64Alphabet[(n >> 6) & 63];
    out += Base64Alphabet[n & 63];
  }
  // One byte left gives two symbols and "==", two bytes give three symbols and "=". For "M" n is
  // 0x4D0000, whose top 6-bit groups are 19 and 16, hence "TQ==".
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out += Base64Alphabet[(n >> 18) & 63];
    out += Base64Alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? Base64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Padding is required, so unpadded text is refused; empty text decodes to an empty string.
  if (text.size() % 4 != 0) throw EConvertError("Invalid Base64 length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v;
      // Padding counts only in the last two places of the last group. Anywhere else '=' falls
      // through to the table search, which does not find it.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v = 0;
        ++pad;
      } else {
        // strchr also matches the terminator, so a NUL character would come back as position 64
        // without this test. The pad check refuses a symbol after '=', as in "TQ=x".
        const char* p = c != '\0' ? std::strchr(Base64Alphabet, c) : nullptr;
        if (p == nullptr || pad > 0) throw EConvertError("Invalid Base64 character");
        v = static_cast<int>(p - Base64Alphabet);
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    // Each '=' takes away one output byte. "TQ==" gives n = 0x4D0000 and pad = 2, so just the
    // first byte, "M", is written.
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------- writer

void UaWriter::U16(uint16_t v) {
  // Integers go out low byte first whatever the host's own order: 0x1234 becomes 34 12.
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void UaWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

void UaWriter::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

void UaWriter::Float(float v) {
  uint32_t bits;
  // Copies the bit pattern, since a numeric conversion would change it; 1.0f is sent as 00 00 80
  // 3F.
  std::memcpy(&bits, &v, 4);
  U32(bits);
}

void UaWriter::Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  U64(bits);
}

void UaWriter::String(std::string_view v) {
  // The length prefix is a signed 32-bit number; a larger size would turn negative, which a reader
  // takes for null or malformed.
  if (v.size() > 0x7FFFFFFF) throw EUaError(Status::BadEncodingLimitsExceeded, "String too long to encode");
  // An empty string is written with length 0, not as null (-1). Byte strings and extension object
  // bodies take the same path.
  I32(static_cast<int32_t>(v.size()));
  FData.append(v);
}

void UaWriter::GuidValue(const Guid& v) {
  U32(v.Data1);
  U16(v.Data2);
  U16(v.Data3);
  for (uint8_t b : v.Data4) U8(b);
}

void UaWriter::NodeIdValue(const NodeId& v) {
  switch (v.Type) {
    case IdType::Numeric:
      // Picks the shortest numeric form that holds both parts. i=85 becomes 00 55; ns=2;i=1000
      // becomes 01 02 E8 03; ns=300;i=5 needs the full form, 02 2C 01 05 00 00 00.
      if (v.Namespace == 0 && v.Numeric <= 0xFF) {
        U8(0x00);
        U8(static_cast<uint8_t>(v.Numeric));
      } else if (v.Namespace <= 0xFF && v.Numeric <= 0xFFFF) {
        U8(0x01);
        U8(static_cast<uint8_t>(v.Namespace));
        U16(static_cast<uint16_t>(v.Numeric));
      } else {
        U8(0x02);
        U16(v.Namespace);
        U32(v.Numeric);
      }
      return;
    case IdType::String:
      U8(0x03);
      U16(v.Namespace);
      String(v.Text);
      return;
    case IdType::Guid:
      U8(0x04);
      U16(v.Namespace);
      GuidValue(v.GuidId);
      return;
    case IdType::Opaque:
      U8(0x05);
      U16(v.Namespace);
      String(v.Text);
      return;
  }
}

void UaWriter::ExpandedNodeIdValue(const ExpandedNodeId& v) {
  // NodeIdValue chooses the encoding byte itself, so its position is remembered and the flags are
  // added afterwards: 0x01 with both options becomes 0xC1. The URI must precede the server index,
  // as ExpandedNodeIdValue in the reader expects.
  const size_t start = FData.size();
  NodeIdValue(v.Id);
  if (!v.NamespaceUri.empty()) FData[start] = static_cast<char>(FData[start] | 0x80);
  if (v.ServerIndex != 0) FData[start] = static_cast<char>(FData[start] | 0x40);
  if (!v.NamespaceUri.empty()) String(v.NamespaceUri);
  if (v.ServerIndex != 0) U32(v.ServerIndex);
}

void UaWriter::QualifiedNameValue(const QualifiedName& v) {
  U16(v.Namespace);
  String(v.Name);
}

void UaWriter::LocalizedTextValue(const LocalizedText& v) {
  // Empty parts are left out and their bits stay clear, so a reader cannot tell an empty locale or
  // text from an absent one. Text "Hi" alone is sent as 02, 02 00 00 00, 48 69.
  U8(static_cast<uint8_t>((v.Locale.empty() ? 0 : 1) | (v.Text.empty() ? 0 : 2)));
  if (!v.Locale.empty()) String(v.Locale);
  if (!v.Text.empty()) String(v.Text);
}

void UaWriter::ExtensionObjectValue(const ExtensionObject& v) {
  NodeIdValue(v.TypeId);
  U8(v.Encoding);
  // With encoding 0 no length follows at all; writing an empty body there would shift every later
  // field for the reader.
  if (v.Encoding != 0) String(v.Body);
}

void UaWriter::ScalarValue(BuiltinType type, const Scalar& v) {
  // The argument serves only to name the type wanted. A value of another kind is reported as an
  // EUaError naming the built-in type, not as a std::variant exception.
  auto as = [&](auto tag) {
    using T = decltype(tag);
    const T* p = std::get_if<T>(&v);
    if (p == nullptr) {
      throw EUaError(Status::BadEncodingError,
                     std::string("A ") + BuiltinTypeName(type) + " value holds another kind of data");
    }
    return *p;
  };
  // A Scalar carries signed integers as int64_t, unsigned ones and status codes as uint64_t and
  // both floating types as double. The narrowing casts keep the low bits, so values must already
  // fit: 70000 under Int16 would go out as 4464.
  switch (type) {
    case BuiltinType::Null: return;
    case BuiltinType::Boolean: Boolean(as(bool{})); return;
    case BuiltinType::SByte: I8(static_cast<int8_t>(as(int64_t{}))); return;
    case BuiltinType::Byte: U8(static_cast<uint8_t>(as(uint64_t{}))); return;
    case BuiltinType::Int16: I16(static_cast<int16_t>(as(int64_t{}))); return;
    case BuiltinType::UInt16: U16(static_cast<uint16_t>(as(uint64_t{}))); return;
    case BuiltinType::Int32: I32(static_cast<int32_t>(as(int64_t{}))); return;
    case BuiltinType::UInt32: U32(static_cast<uint32_t>(as(uint64_t{}))); return;
    case BuiltinType::Int64: I64(as(int64_t{})); return;
    case BuiltinType::UInt64: U64(as(uint64_t{})); return;
    case BuiltinType::Float: Float(static_cast<float>(as(double{}))); return;
    case BuiltinType::Double: Double(as(double{})); return;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: String(as(std::string{})); return;
    case BuiltinType::DateTime: I64(as(int64_t{})); return;
    case BuiltinType::Guid: GuidValue(as(Guid{})); return;
    case BuiltinType::NodeId: NodeIdValue(as(NodeId{})); return;
    case BuiltinType::ExpandedNodeId: ExpandedNodeIdValue(as(ExpandedNodeId{})); return;
    case BuiltinType::StatusCode: U32(static_cast<uint32_t>(as(uint64_t{}))); return;
    case BuiltinType::QualifiedName: QualifiedNameValue(as(QualifiedName{})); return;
    case BuiltinType::LocalizedText: LocalizedTextValue(as(LocalizedText{})); return;
    case BuiltinType::ExtensionObject: ExtensionObjectValue(as(ExtensionObject{})); return;
    case BuiltinType::DataValue: {
      const auto p = as(std::shared_ptr<DataValue>{});
      // A null pointer is sent as an empty DataValue, a single zero mask byte, so the element
      // count of an enclosing array still holds.
      DataValueValue(p ? *p : DataValue{});
      return;
    }
    case BuiltinType::Variant: {
      const auto p = as(std::shared_ptr<Variant>{});
      VariantValue(p ? *p : Variant{});
      return;
    }
    // Whatever `v` holds is ignored; the reader likewise skips diagnostic contents and returns an
    // empty Scalar.
    case BuiltinType::DiagnosticInfo: U8(0); return;  // an empty one
  }
}

void UaWriter::VariantValue(const Variant& v) {
  if (v.Type == BuiltinType::Null) {
    U8(0);
    return;
  }
  // The low six bits hold the type, 0x80 marks an array and 0x40 its dimensions. A 2 by 3 Int32
  // array starts with 6 | 0x80 | 0x40 = 0xC6, then the length 6, the six elements, the dimension
  // count 2 and finally 2 and 3.
  uint8_t mask = static_cast<uint8_t>(v.Type);
  if (v.IsArray) mask |= 0x80;
  if (v.IsArray && !v.Dimensions.empty()) mask |= 0x40;
  U8(mask);
  if (v.IsArray) {
    I32(static_cast<int32_t>(v.Values.size()));
    for (const auto& e : v.Values) ScalarValue(v.Type, e);
    if (!v.Dimensions.empty()) {
      I32(static_cast<int32_t>(v.Dimensions.size()));
      for (int32_t d : v.Dimensions) I32(d);
    }
    return;
  }
  // A scalar has no count on the wire, so none or several values could not be represented.
  if (v.Values.size() != 1) throw EUaError(Status::BadEncodingError, "A scalar variant without a value");
  ScalarValue(v.Type, v.Values.front());
}

void UaWriter::DataValueValue(const DataValue& v) {
  // A zero status or timestamp is left out, so zero here means "not given". The fields below must
  // follow in this order; the mask alone tells the reader which are present.
  uint8_t mask = 0;
  if (v.HasValue) mask |= 0x01;
  if (v.StatusCode != 0) mask |= 0x02;
  if (v.SourceTimestamp != 0) mask |= 0x04;
  if (v.ServerTimestamp != 0) mask |= 0x08;
  U8(mask);
  if (v.HasValue) VariantValue(v.Value);
  if (v.StatusCode != 0) U32(v.StatusCode);
  if (v.SourceTimestamp != 0) I64(v.SourceTimestamp);
  if (v.ServerTimestamp != 0) I64(v.ServerTimestamp);
}

void UaWriter::PatchU32(size_t offset, uint32_t v) {
  // Fills in a number known only after later data was written, such as a length. The four bytes at
  // `offset` must already exist; nothing is appended.
  for (int i = 0; i < 4; ++i) FData[offset + i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
}

// ---------------------------------------------------------------- reader

void UaReader::Fail(const std::string& what) { throw EUaError(Status::BadDecodingError, "Malformed message: " + what); }

void UaReader::Need(size_t count) {
  // FPos never passes FSize, so the subtraction cannot wrap, whereas FPos + count could with a
  // huge count.
  if (count > FSize - FPos) Fail("truncated");
}

void UaReader::Charge(size_t bytes) {
  // A budget for decoded memory, shared by the whole reader and reduced before the memory is
  // taken. It stops a short message from growing huge, for instance through arrays of Null
  // elements that cost no wire bytes but one Scalar each.
  if (bytes > FBudget) Fail("decodes to more than " + std::to_string(DecodedBytesPerByte) + " bytes per message byte");
  FBudget -= bytes;
}

UaReader::DepthGuard::DepthGuard(UaReader& r) : FReader(r) {
  if (++FReader.FDepth > MaxDepth) {
    // No destructor runs for an object whose constructor throws, so the count is put back by hand.
    --FReader.FDepth;
    Fail("nested too deep");
  }
}

uint8_t UaReader::U8() {
  Need(1);
  return FData[FPos++];
}

uint16_t UaReader::U16() {
  Need(2);
  // The low byte comes first: 34 12 reads as 0x1234.
  const uint16_t v = static_cast<uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
  FPos += 2;
  return v;
}

uint32_t UaReader::U32() {
  Need(4);
  uint32_t v = 0;
  // Runs from the highest byte down, so that each shift makes room for the next lower one.
  for (int i = 3; i >= 0; --i) v = (v << 8) | FData[FPos + i];
  FPos += 4;
  return v;
}

uint64_t UaReader::U64() {
  Need(8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | FData[FPos + i];
  FPos += 8;
  return v;
}

float UaReader::Float() {
  const uint32_t bits = U32();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

double UaReader::Double() {
  const uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string UaReader::String(bool* isNull) {
  const int32_t n = I32();
  // Null and empty both return an empty string; a caller that must tell them apart passes
  // `isNull`. Of the negative lengths, -1 alone means null.
  if (isNull != nullptr) *isNull = n < 0;
  if (n < 0) {
    if (n != -1) Fail("negative string length");
    return {};
  }
  return Bytes(static_cast<size_t>(n));
}

std::string UaReader::Bytes(size_t count) {
  // Checked before the string is built, so a false length of two billion fails without an
  // allocation.
  Need(count);
  std::string s(reinterpret_cast<const char*>(FData + FPos), count);
  FPos += count;
  return s;
}

int32_t UaReader::ArrayLength(size_t minElementSize) {
  const int32_t n = I32();
  // A null array (-1) counts as empty, so callers cannot tell the two apart.
  if (n < 0) {
    if (n != -1) Fail("negative array length");
    return 0;
  }
  if (n > MaxArrayLength) Fail("array longer than " + std::to_string(MaxArrayLength));
  // Refuses a count the remaining bytes cannot hold before the caller reserves memory: 1000 Int32
  // elements need 4000 bytes, so they fail with 100 left. A minimum size of 0 makes this check
  // pass for any count.
  if (static_cast<size_t>(n) * minElementSize > Remaining()) Fail("array longer than the message");
  return n;
}

Guid UaReader::GuidValue() {
  Guid g;
  g.Data1 = U32();
  g.Data2 = U16();
  g.Data3 = U16();
  for (auto& b : g.Data4) b = U8();
  return g;
}

NodeId UaReader::NodeIdValue() {
  const uint8_t kind = U8();
  // The expanded flags belong to ExpandedNodeId only.
  if ((kind & 0xC0) != 0) Fail("node identifier with expanded flags");
  return NodeIdBody(kind);
}

NodeId UaReader::NodeIdBody(uint8_t kind) {
  NodeId id;
  // Masks out the two flags, because ExpandedNodeIdValue passes its first byte unchanged. The
  // numeric forms set no Type and rely on NodeId's default.
  switch (kind & 0x3F) {
    case 0x00: id.Numeric = U8(); break;
    case 0x01:
      id.Namespace = U8();
      id.Numeric = U16();
      break;
    case 0x02:
      id.Namespace = U16();
      id.Numeric = U32();
      break;
    case 0x03:
      id.Namespace = U16();
      id.Type = IdType::String;
      id.Text = String();
      break;
    case 0x04:
      id.Namespace = U16();
      id.Type = IdType::Guid;
      id.GuidId = GuidValue();
      break;
    case 0x05:
      id.Namespace = U16();
      id.Type = IdType::Opaque;
      id.Text = String();
      break;
    default: Fail("unknown node identifier encoding " + std::to_string(kind));
  }
  return id;
}

ExpandedNodeId UaReader::ExpandedNodeIdValue() {
  // The flag byte comes first, but the fields it announces follow the identifier, so `kind` is
  // kept until the body has been read.
  const uint8_t kind = U8();
  ExpandedNodeId e;
  e.Id = NodeIdBody(kind);
  if (kind & 0x80) e.NamespaceUri = String();
  if (kind & 0x40) e.ServerIndex = U32();
  return e;
}

QualifiedName UaReader::QualifiedNameValue() {
  QualifiedName q;
  q.Namespace = U16();
  q.Name = String();
  return q;
}

LocalizedText UaReader::LocalizedTextValue() {
  const uint8_t mask = U8();
  LocalizedText t;
  if (mask & 0x01) t.Locale = String();
  if (mask & 0x02) t.Text = String();
  return t;
}

ExtensionObject UaReader::ExtensionObjectValue() {
  ExtensionObject e;
  e.TypeId = NodeIdValue();
  e.Encoding = U8();
  if (e.Encoding > 2) Fail("unknown extension object encoding");
  // The body stays undecoded. Its length prefix lets the reader pass over types it does not know.
  if (e.Encoding != 0) e.Body = String();
  return e;
}

Scalar UaReader::ScalarValue(BuiltinType type) {
  // Mirrors UaWriter::ScalarValue. The explicit widening selects the alternative the writer looks
  // for; a kind changed on one side must change on the other.
  switch (type) {
    case BuiltinType::Null: return std::monostate{};
    case BuiltinType::Boolean: return Boolean();
    case BuiltinType::SByte: return int64_t{I8()};
    case BuiltinType::Byte: return uint64_t{U8()};
    case BuiltinType::Int16: return int64_t{I16()};
    case BuiltinType::UInt16: return uint64_t{U16()};
    case BuiltinType::Int32: return int64_t{I32()};
    case BuiltinType::UInt32: return uint64_t{U32()};
    case BuiltinType::Int64: return I64();
    case BuiltinType::UInt64: return U64();
    case BuiltinType::Float: return double{Float()};
    case BuiltinType::Double: return Double();
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: return String();
    case BuiltinType::DateTime: return I64();
    case BuiltinType::Guid: return GuidValue();
    case BuiltinType::NodeId: return NodeIdValue();
    case BuiltinType::ExpandedNodeId: return ExpandedNodeIdValue();
    case BuiltinType::StatusCode: return uint64_t{U32()};
    case BuiltinType::QualifiedName: return QualifiedNameValue();
    case BuiltinType::LocalizedText: return LocalizedTextValue();
    case BuiltinType::ExtensionObject: return ExtensionObjectValue();
    case BuiltinType::DataValue:
      // The element may take a single byte on the wire, and the array's own charge covers just its
      // Scalar, so the separately allocated object is charged here before decoding starts.
      Charge(sizeof(DataValue) + SharedOverhead);
      return std::make_shared<DataValue>(DataValueValue());
    case BuiltinType::Variant:
      Charge(sizeof(Variant) + SharedOverhead);
      return std::make_shared<Variant>(VariantValue());
    // The contents are dropped but must be read through, or the next element would start at the
    // wrong byte.
    case BuiltinType::DiagnosticInfo: SkipDiagnosticInfo(); return std::monostate{};
  }
  Fail("unknown built-in type");
}

Variant UaReader::VariantValue() {
  // Variants, DataValues and arrays of variants can contain each other; the guard bounds the
  // recursion and so the stack a message can use.
  DepthGuard guard(*this);
  const uint8_t mask = U8();
  const uint8_t typeId = mask & 0x3F;
  // Six bits can express up to 63, while the enumeration ends at DiagnosticInfo (25); the check
  // must precede the cast.
  if (typeId > static_cast<uint8_t>(BuiltinType::DiagnosticInfo)) Fail("unknown variant type " + std::to_string(typeId));
  Variant v;
  v.Type = static_cast<BuiltinType>(typeId);
  if (mask & 0x80) {
    v.IsArray = true;
    // The order matters: the count is checked against the message, then charged to the budget, and
    // only then is memory reserved.
    const int32_t n = ArrayLength(MinWireSize(v.Type));
    Charge(static_cast<size_t>(n) * sizeof(Scalar));
    v.Values.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v.Values.push_back(ScalarValue(v.Type));
    if (mask & 0x40) {
      const int32_t dims = ArrayLength(4);
      for (int32_t i = 0; i < dims; ++i) v.Dimensions.push_back(I32());
    }
    return v;
  }
  if (mask & 0x40) Fail("array dimensions on a scalar");
  // A variant may hold variants only as an array: mask 0x98 is accepted, 0x18 is refused.
  if (v.Type == BuiltinType::Variant) Fail("a variant directly inside a variant");
  if (v.Type != BuiltinType::Null) v.Values.push_back(ScalarValue(v.Type));
  return v;
}

DataValue UaReader::DataValueValue() {
  DepthGuard guard(*this);
  const uint8_t mask = U8();
  DataValue d;
  if (mask & 0x01) {
    d.HasValue = true;
    d.Value = VariantValue();
  }
  if (mask & 0x02) d.StatusCode = U32();
  if (mask & 0x04) d.SourceTimestamp = I64();
  // The picosecond fields have no place in DataValue but must be consumed. On the wire each
  // follows its own timestamp, so bit 0x10 is handled before 0x08: mask 0x1D means value, source
  // time, two bytes, server time.
  if (mask & 0x10) U16();
  if (mask & 0x08) d.ServerTimestamp = I64();
  if (mask & 0x20) U16();
  return d;
}

void UaReader::SkipDiagnosticInfo() { SkipDiagnosticInfo(0); }

void UaReader::SkipDiagnosticInfo(int) {
  // The int parameter only tells the overloads apart; nesting is counted by the guard, which also
  // ends a long chain of inner diagnostics.
  DepthGuard guard(*this);
  const uint8_t mask = U8();
  if (mask & 0x01) I32();
  if (mask & 0x02) I32();
  if (mask & 0x08) I32();
  if (mask & 0x04) I32();
  if (mask & 0x10) String();
  if (mask & 0x20) U32();
  // An inner diagnostic has the same layout and comes last, so one recursive call finishes the
  // record.
  if (mask & 0x40) SkipDiagnosticInfo(0);
}

}  // namespace platform::opcua
