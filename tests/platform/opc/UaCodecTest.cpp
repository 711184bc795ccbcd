// The OPC UA binary encoding: byte vectors for every built-in type and node
// identifier form, round trips, hostile input (truncated, oversized, too
// deep) and a bounded fuzz run of the decoder; node identifier text forms;
// endpoint URLs.
#include "platform/opc/UaCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/opc/UaClient.h"

namespace {

using namespace platform::opcua;

// Pairs of upper-case digits with single spaces, the notation of the expected vectors. The loop
// variable is unsigned because a negative char would give a negative index: FE has to become
// digits[15] and digits[14].
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A complete variant: the type byte, with its array and dimension bits, and then the value.
std::string Encode(const Variant& v) {
  UaWriter w;
  w.VariantValue(v);
  return w.Data();
}

// On the wire the first three groups are little-endian and the last eight bytes keep their order:
// 72962B91 is sent as 91 2B 96 72, while 8D28 stays 8D 28.
Guid SampleGuid() { return ParseGuid("72962B91-FA75-4AE6-8D28-B404DC7DAF63"); }

// Bytes is the expected encoding in the notation of Hex.
struct VariantCase {
  const char* Name;
  Variant Value;
  const char* Bytes;
};

// The first byte of each vector is the type number, 00 to 16 hex in table order. Variants and data
// values inside a variant are left to later tests.
TEST(UaCodec, VariantBytesForEveryBuiltinType) {
  NodeId stringId = NodeId::StringId(2, "A");
  ExpandedNodeId expanded;
  expanded.Id = NodeId(0, 85);
  // The URI sets flag 80 on the node id's first byte and follows the identifier: 80 55, then
  // length 1 and "u".
  expanded.NamespaceUri = "u";
  // Numbers are little-endian: -123456789 is F8A432EB hex and is sent as EB 32 A4 F8. Strings
  // carry a four-byte length that counts bytes, not characters, so "h\xC3\xA4" has length 3. The
  // extension object's type 811 (032B hex) takes the four-byte node id form 01 00 2B 03, then
  // encoding 01 for a byte string body.
  const std::vector<VariantCase> cases = {
      {"Null", Variant(), "00"},
      {"Boolean", Variant::Of(BuiltinType::Boolean, true), "01 01"},
      {"SByte", Variant::Of(BuiltinType::SByte, int64_t{-2}), "02 FE"},
      {"Byte", Variant::Of(BuiltinType::Byte, uint64_t{200}), "03 C8"},
      {"Int16", Variant::Of(BuiltinType::Int16, int64_t{-2}), "04 FE FF"},
      {"UInt16", Variant::Of(BuiltinType::UInt16, uint64_t{0x1234}), "05 34 12"},
      {"Int32", Variant::Of(BuiltinType::Int32, int64_t{-123456789}), "06 EB 32 A4 F8"},
      {"UInt32", Variant::Of(BuiltinType::UInt32, uint64_t{0x01020304}), "07 04 03 02 01"},
      {"Int64", Variant::Of(BuiltinType::Int64, int64_t{-1}), "08 FF FF FF FF FF FF FF FF"},
      {"UInt64", Variant::Of(BuiltinType::UInt64, uint64_t{0x0102030405060708}), "09 08 07 06 05 04 03 02 01"},
      {"Float", Variant::Of(BuiltinType::Float, 1.5), "0A 00 00 C0 3F"},
      {"Double", Variant::Of(BuiltinType::Double, -2.0), "0B 00 00 00 00 00 00 00 C0"},
      {"String", Variant::Of(BuiltinType::String, std::string("h\xC3\xA4")), "0C 03 00 00 00 68 C3 A4"},
      {"DateTime", Variant::Of(BuiltinType::DateTime, DateTimeFromUnixMs(0)), "0D 00 80 3E D5 DE B1 9D 01"},
      {"Guid", Variant::Of(BuiltinType::Guid, SampleGuid()),
       "0E 91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63"},
      {"ByteString", Variant::Of(BuiltinType::ByteString, std::string("\x00\xFF", 2)), "0F 02 00 00 00 00 FF"},
      {"XmlElement", Variant::Of(BuiltinType::XmlElement, std::string("<a/>")), "10 04 00 00 00 3C 61 2F 3E"},
      {"NodeId", Variant::Of(BuiltinType::NodeId, stringId), "11 03 02 00 01 00 00 00 41"},
      {"ExpandedNodeId", Variant::Of(BuiltinType::ExpandedNodeId, expanded), "12 80 55 01 00 00 00 75"},
      {"StatusCode", Variant::Of(BuiltinType::StatusCode, uint64_t{0x80340000}), "13 00 00 34 80"},
      {"QualifiedName", Variant::Of(BuiltinType::QualifiedName, QualifiedName{1, "N"}), "14 01 00 01 00 00 00 4E"},
      {"LocalizedText", Variant::Of(BuiltinType::LocalizedText, LocalizedText{"en", "T"}),
       "15 03 02 00 00 00 65 6E 01 00 00 00 54"},
      {"ExtensionObject", Variant::Of(BuiltinType::ExtensionObject, ExtensionObject{NodeId(0, 811), 1, "xy"}),
       "16 01 00 2B 03 01 02 00 00 00 78 79"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = Encode(c.Value);
    EXPECT_EQ(Hex(bytes), c.Bytes);
    UaReader r(bytes);
    const Variant back = r.VariantValue();
    // The reader must use up exactly what the writer produced; inside a message, one byte more or
    // less would shift every field that follows.
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(back.Type, c.Value.Type);
    EXPECT_EQ(Encode(back), bytes);  // the round trip keeps every byte
  }
}

TEST(UaCodec, ArraysDataValuesAndNestedVariants) {
  // The type byte C6 is 80 (array) plus 40 (dimensions) plus 6 (Int32). The element count and
  // elements come first, then the number of dimensions and each dimension.
  Variant array;
  array.Type = BuiltinType::Int32;
  array.IsArray = true;
  array.Values = {int64_t{1}, int64_t{-2}};
  array.Dimensions = {2};
  EXPECT_EQ(Hex(Encode(array)), "C6 02 00 00 00 01 00 00 00 FE FF FF FF 01 00 00 00 02 00 00 00");

  // The mask 07 is value (01), status (02) and source timestamp (04). The server timestamp was not
  // set, so it has neither a mask bit nor bytes.
  DataValue dv;
  dv.HasValue = true;
  dv.Value = Variant::Of(BuiltinType::Boolean, false);
  dv.StatusCode = 0x80340000;
  dv.SourceTimestamp = 1;
  UaWriter w;
  w.DataValueValue(dv);
  EXPECT_EQ(Hex(w.Data()), "07 01 00 00 00 34 80 01 00 00 00 00 00 00 00");
  UaReader r(w.Data());
  const DataValue back = r.DataValueValue();
  EXPECT_TRUE(back.HasValue);
  EXPECT_EQ(back.StatusCode, 0x80340000u);
  EXPECT_EQ(back.SourceTimestamp, 1);

  // Picoseconds are read and dropped.
  const std::string withPico("\x3D\x01\x01\x02\x00\x00\x00\x00\x00\x00\x00\x07\x00\x03\x00\x00\x00\x00\x00\x00\x00\x09\x00", 23);
  // Mask 3D is value, both timestamps and both picosecond fields, without a status. The source
  // picoseconds (07 00) lie between the two timestamps, so a reader that did not step over them
  // would get a wrong server timestamp instead of 3.
  UaReader rp(withPico);
  const DataValue pico = rp.DataValueValue();
  EXPECT_EQ(rp.Remaining(), 0u);
  EXPECT_EQ(pico.SourceTimestamp, 2);
  EXPECT_EQ(pico.ServerTimestamp, 3);

  // An array of variants holding a variant.
  Variant inner = Variant::Of(BuiltinType::String, std::string("x"));
  Variant outer;
  outer.Type = BuiltinType::Variant;
  outer.IsArray = true;
  // A variant inside a variant is held through a shared_ptr, and the same goes for the decoded
  // side below.
  outer.Values = {std::make_shared<Variant>(inner)};
  const std::string bytes = Encode(outer);
  UaReader rv(bytes);
  const Variant got = rv.VariantValue();
  ASSERT_EQ(got.Values.size(), 1u);
  EXPECT_EQ(std::get<std::string>(std::get<std::shared_ptr<Variant>>(got.Values[0])->Value()), "x");
}

TEST(UaCodec, NodeIdEncodingsByForm) {
  struct Case {
    NodeId Id;
    const char* Bytes;
  };
  NodeId guid;
  guid.Namespace = 1;
  guid.Type = IdType::Guid;
  guid.GuidId = SampleGuid();
  NodeId opaque;
  opaque.Namespace = 1;
  opaque.Type = IdType::Opaque;
  opaque.Text = std::string("\x01\x02", 2);
  // The writer picks the shortest numeric form: 00 for namespace 0 and ids up to 255, 01 for
  // namespaces up to 255 and ids up to 65535, otherwise 02. So 1000 is E8 03 in form 01, 70000
  // needs form 02 for its id, and 300;5 needs it for its namespace alone.
  const std::vector<Case> cases = {
      {NodeId(0, 85), "00 55"},
      {NodeId(1, 1000), "01 01 E8 03"},
      {NodeId(0, 70000), "02 00 00 70 11 01 00"},
      {NodeId(300, 5), "02 2C 01 05 00 00 00"},
      {NodeId::StringId(2, "Plant.Temp"), "03 02 00 0A 00 00 00 50 6C 61 6E 74 2E 54 65 6D 70"},
      {guid, "04 01 00 91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63"},
      {opaque, "05 01 00 02 00 00 00 01 02"},
  };
  for (const auto& c : cases) {
    UaWriter w;
    w.NodeIdValue(c.Id);
    EXPECT_EQ(Hex(w.Data()), c.Bytes);
    UaReader r(w.Data());
    EXPECT_EQ(r.NodeIdValue(), c.Id);
    EXPECT_EQ(r.Remaining(), 0u);
  }
  // Expanded flags are only valid in an ExpandedNodeId.
  const std::string flaggedBytes("\x40\x01\x00\x00\x00\x00", 6);
  // Flag 40 announces a server index, for which a plain NodeId has no place, so the reader must
  // refuse it instead of ignoring it.
  UaReader flagged(flaggedBytes);
  EXPECT_THROW(flagged.NodeIdValue(), EUaError);
  const std::string expandedBytes("\x40\x55\x07\x00\x00\x00", 6);
  // The same flag on the two-byte form: 55 is id 85, and the server index 7 follows as four bytes.
  UaReader expanded(expandedBytes);
  const ExpandedNodeId e = expanded.ExpandedNodeIdValue();
  EXPECT_EQ(e.Id, NodeId(0, 85));
  EXPECT_EQ(e.ServerIndex, 7u);
}

TEST(UaCodec, NodeIdTextForms) {
  // Input on the left, normal form on the right: namespace 0 is left out and a GUID is written in
  // upper case. A string id takes the rest of the text, so it may be empty or contain ";". The
  // largest id (4294967295) and namespace (65535) are still accepted.
  const std::vector<std::pair<std::string, std::string>> roundTrips = {
      {"i=85", "i=85"},
      {"ns=2;s=Plant.Temp", "ns=2;s=Plant.Temp"},
      {"ns=0;i=2259", "i=2259"},
      {"ns=1;s=", "ns=1;s="},
      {"ns=1;s=a;b=c", "ns=1;s=a;b=c"},
      {"ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"},
      {"ns=3;b=AQID", "ns=3;b=AQID"},
      {"i=4294967295", "i=4294967295"},
      {"ns=65535;i=1", "ns=65535;i=1"},
  };
  for (const auto& [text, formatted] : roundTrips) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FormatNodeId(ParseNodeId(text)), formatted);
  }
  // One above each limit, missing parts, a sign, and base64 that has wrong characters or a length
  // that is no multiple of four ("AQI").
  for (const char* bad : {"", "85", "x=1", "i=", "i=-1", "i=4294967296", "ns=65536;i=1", "ns=;i=1", "ns=1",
                          "ns=1;", "ns=a;i=1", "ns=1;g=123", "ns=1;b=@@@@", "ns=1;b=AQI", "s"}) {
    SCOPED_TRACE(bad);
    // Text raises EConvertError, unlike malformed wire data, which raises EUaError.
    EXPECT_THROW(ParseNodeId(bad), platform::EConvertError);
  }
}

TEST(UaCodec, HostileInputRaisesInsteadOfReadingPastTheEnd) {
  // Explicit lengths keep the zero bytes in the strings. The string case claims 16 bytes and has
  // 3; the negative length is -2, because -1 stands for a null string; the count above the cap is
  // 0F4241 hex, 1,000,001. The scalar has the dimension bit 40 without the array bit 80, node id
  // form 07 does not exist, and an extension object's encoding goes up to 2 only.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"truncated Int32", std::string("\x06\x01\x02", 3)},
      {"string longer than the message", std::string("\x0C\x10\x00\x00\x00" "abc", 8)},
      {"negative string length", std::string("\x0C\xFE\xFF\xFF\xFF", 5)},
      {"array longer than the message", std::string("\x86\x00\x00\x01\x00", 5)},
      {"array above the cap", std::string("\x81\x41\x42\x0F\x00", 5) + std::string(20, '\0')},
      {"unknown type", std::string("\x1F", 1)},
      {"scalar with dimensions", std::string("\x46\x01\x00\x00\x00", 5)},
      {"unknown node id form", std::string("\x11\x07", 2)},
      {"extension object encoding", std::string("\x16\x00\x01\x03", 4)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    UaReader r(bytes);
    try {
      r.VariantValue();
      // Not fatal, so the remaining cases still run and each failure carries its name from the
      // trace.
      ADD_FAILURE() << "no error";
    } catch (const EUaError& e) {
      EXPECT_EQ(e.StatusCode(), Status::BadDecodingError);
    }
  }
  // Nesting: variants inside arrays of variants, deeper than allowed.
  std::string deep;
  // 98 is an array (80) of variants (type 24, 18 hex) with one element, which is again such an
  // array: 40 levels in 200 bytes.
  for (int i = 0; i < 40; ++i) deep += std::string("\x98\x01\x00\x00\x00", 5);
  // The innermost Null completes the input, so the refusal cannot come from a missing byte.
  deep += std::string("\x00", 1);
  UaReader r(deep);
  EXPECT_THROW(r.VariantValue(), EUaError);
  std::string diag;
  // Mask 40 says that only an inner diagnostic info follows, so each byte opens one more level;
  // the final 00 is an empty one.
  for (int i = 0; i < 40; ++i) diag += '\x40';
  diag += '\x00';
  UaReader rd(diag);
  EXPECT_THROW(rd.SkipDiagnosticInfo(), EUaError);
}

// Elements that take no bytes (Null) or arrays nested in arrays made a few
// bytes decode to any amount of memory; the decoder now refuses before it
// allocates, while real values of the same sizes still decode.
TEST(UaCodec, MemoryIsBoundedByTheMessageSize) {
  // Writes the pairs in order and repeats the whole list, which gives nested elements without a
  // Variant having to hold them in memory first.
  const auto put = [](std::initializer_list<std::pair<uint8_t, int32_t>> headsAndCounts, int repeat) {
    UaWriter w;
    for (int i = 0; i < repeat; ++i) {
      for (const auto& [mask, count] : headsAndCounts) {
        if (mask != 0xFF) w.U8(mask);
        if (count >= 0) w.I32(count);
      }
    }
    return w.Data();
  };
  // (mask, count) pairs; 0xFF: no mask byte, count -1: no count.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"a million Null elements in five bytes", put({{0x80, 1000000}}, 1)},
      {"DataValues of Null arrays", put({{0x97, 300}}, 1) + put({{0x01, -1}, {0x80, 3000}}, 300)},
      {"Variants of Null arrays", put({{0x98, 300}}, 1) + put({{0x80, 3000}}, 300)},
      {"DataValues of Variants of Null arrays",
       put({{0x97, 200}}, 1) + put({{0x01, -1}, {0x98, 1}, {0x80, 3000}}, 200)},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    UaReader r(bytes);
    try {
      r.VariantValue();
      ADD_FAILURE() << "decoded";
    } catch (const EUaError& e) {
      EXPECT_EQ(e.StatusCode(), Status::BadDecodingError);
      // The status is the same for every malformed message, so only the text shows that the memory
      // limit refused it and not some other check.
      EXPECT_STREQ(e.what(), "Malformed message: decodes to more than 128 bytes per message byte");
    }
  }
  // Goes through the real writer, so the only thing these inputs test is their size.
  const auto array = [](BuiltinType type, size_t n, Scalar element) {
    Variant v;
    v.Type = type;
    v.IsArray = true;
    v.Values.assign(n, element);
    return Encode(v);
  };
  // Bytes and Booleans are the tightest real case, with one wire byte for each element held. A
  // DataValue with a Double takes 10 bytes: mask, type and eight for the number. The last case
  // shows that Null arrays are not refused as such, only when they are out of proportion.
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"60,000 Bytes", array(BuiltinType::Byte, 60000, uint64_t{7})},
      {"60,000 Booleans", array(BuiltinType::Boolean, 60000, true)},
      {"100,000 Int32", array(BuiltinType::Int32, 100000, int64_t{-5})},
      {"5,000 DataValues", array(BuiltinType::DataValue, 5000,
                                 std::make_shared<DataValue>(DataValue{true, Variant::Of(BuiltinType::Double, 1.5)}))},
      {"a few Null elements", std::string("\x80\x05\x00\x00\x00", 5)},
  };
  for (const auto& [name, bytes] : accepted) {
    SCOPED_TRACE(name);
    UaReader r(bytes);
    EXPECT_NO_THROW(r.VariantValue());
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

TEST(UaCodec, FuzzedInputNeverCrashes) {
  // Valid encodings with random bytes flipped and random cuts: the reader
  // either decodes something or raises EUaError.
  std::vector<std::string> seeds;
  // The seeds nest deliberately, variants in an array and an extension object in a data value, so
  // that damaged bytes also reach the inner readers.
  Variant array;
  array.Type = BuiltinType::Variant;
  array.IsArray = true;
  array.Values = {std::make_shared<Variant>(Variant::Of(BuiltinType::LocalizedText, LocalizedText{"de", "Wert"})),
                  std::make_shared<Variant>(Variant::Of(BuiltinType::NodeId, NodeId::StringId(3, "abc")))};
  seeds.push_back(Encode(array));
  DataValue dv;
  dv.HasValue = true;
  dv.Value = Variant::Of(BuiltinType::ExtensionObject, ExtensionObject{NodeId(0, 811), 1, "body"});
  dv.StatusCode = 5;
  dv.ServerTimestamp = 9;
  UaWriter w;
  w.DataValueValue(dv);
  seeds.push_back(w.Data());
  // A fixed seed makes each run use the same inputs, so a failing round can be repeated.
  std::mt19937 random(12345);
  size_t decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    // With two seeds, even rounds take the variant and odd rounds the data value, matching the
    // reader chosen by `round % 2` below. A third seed would break this pairing.
    std::string bytes = seeds[round % seeds.size()];
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    // About one round in three is cut to a length from 0 to one less than the full size, so empty
    // input occurs too. The modulus is never zero, since the flips keep the seed's length.
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    UaReader r(bytes);
    try {
      if (round % 2 == 0) {
        r.VariantValue();
      } else {
        r.DataValueValue();
      }
      // Reached only when the reader did not throw; the check after the loop then makes sure that
      // the reader does not simply refuse everything.
      ++decoded;
    } catch (const EUaError& e) {
      // An exception of another type is not caught here and fails the test.
      EXPECT_EQ(e.StatusCode(), Status::BadDecodingError);
    }
  }
  EXPECT_GT(decoded, 0u);
}

TEST(UaCodec, DateTimeAndStatusText) {
  // Ticks are 100 ns steps since 1601-01-01; 1970 is 11,644,473,600 seconds later, times
  // 10,000,000.
  EXPECT_EQ(DateTimeFromUnixMs(0), 116444736000000000LL);
  EXPECT_EQ(DateTimeToUnixMs(DateTimeFromUnixMs(1709210096789)), 1709210096789);
  // Times outside 1601..9999 clamp to those ends instead of overflowing.
  constexpr int64_t first = -11644473600000, last = 253402300799999;
  // Zero ticks is 1601 itself; the negative values lie before it and end at the same time.
  for (int64_t ticks : {INT64_MIN, int64_t{-1}, int64_t{0}}) EXPECT_EQ(DateTimeToUnixMs(ticks), first) << ticks;
  EXPECT_EQ(DateTimeToUnixMs(INT64_MAX), last);
  EXPECT_EQ(DateTimeFromUnixMs(INT64_MIN), 0);
  // The clamp has to come before the multiplication by 10,000 ticks per millisecond, which
  // INT64_MAX would overflow.
  EXPECT_EQ(DateTimeToUnixMs(DateTimeFromUnixMs(INT64_MAX)), last);
  EXPECT_EQ(StatusText(0x80340000), "BadNodeIdUnknown (0x80340000)");
  EXPECT_EQ(StatusText(0x801F0000), "BadUserAccessDenied (0x801F0000)");
  // A code without a known name is shown as its number alone.
  EXPECT_EQ(StatusText(0x81230000), "0x81230000");
}

TEST(UaCodec, EndpointUrls) {
  struct Case {
    const char* Url;
    const char* Host;
    uint16_t Port;
    const char* Path;
  };
  // The port defaults to 4840, the scheme is matched in any case, an IPv6 host loses its brackets,
  // and the path keeps its leading slash or is empty.
  for (const Case& c : std::vector<Case>{{"opc.tcp://localhost", "localhost", 4840, ""},
                                         {"opc.tcp://127.0.0.1:53530/OPCUA/Server", "127.0.0.1", 53530, "/OPCUA/Server"},
                                         {"OPC.TCP://[::1]:4841", "::1", 4841, ""},
                                         {"opc.tcp://[fe80::1]/x", "fe80::1", 4840, "/x"}}) {
    SCOPED_TRACE(c.Url);
    const EndpointAddress a = ParseEndpointUrl(c.Url);
    EXPECT_EQ(a.Host, c.Host);
    EXPECT_EQ(a.Port, c.Port);
    EXPECT_EQ(a.Path, c.Path);
  }
  // Ports must be 1 to 65535 with nothing after the digits; an empty host, an unclosed bracket and
  // a user part are refused too.
  for (const char* bad : {"", "opc.tcp://", "http://host:80", "opc.tcp://host:", "opc.tcp://host:0",
                          "opc.tcp://host:65536", "opc.tcp://host:12a", "opc.tcp://[::1", "opc.tcp://:4840",
                          "opc.tcp://user@host"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseEndpointUrl(bad), EUaError);
  }
}

// An empty result means that the token is not encrypted, which holds for None and for no policy at
// all. An unknown policy therefore has to throw: an empty result would look like permission to
// send the password in plain form.
TEST(UaCodec, TokenAlgorithmsByPolicy) {
  const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "Basic256Sha256"), "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "Basic256"), "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "Aes128_Sha256_RsaOaep"), "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  // The one policy here whose OAEP uses SHA-256, so it has a URI of its own.
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "Aes256_Sha256_RsaPss"),
            "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256");
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "Basic128Rsa15"), "http://www.w3.org/2001/04/xmlenc#rsa-1_5");
  EXPECT_EQ(TokenAlgorithmForPolicy(prefix + "None"), "");
  EXPECT_EQ(TokenAlgorithmForPolicy(""), "");
  EXPECT_THROW(TokenAlgorithmForPolicy(prefix + "Unknown"), EUaError);
}

}  // namespace
