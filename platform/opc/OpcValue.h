// The value of an OPC item as the modules see it: a variant tagged with the
// OLE variant type code they switch on (2 Int16, 3 Int32, 4 Float, 5 Double,
// 7 date, 8/258 text, 11 Boolean, 16 SByte, 17 Byte, 18 UInt16, 19 UInt32,
// 20 Int64, 21 UInt64; 0x2000 marks an array, 13 anything else). A value
// type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform::opc {

namespace VarType {
inline constexpr uint16_t Empty = 0;
inline constexpr uint16_t Null = 1;
inline constexpr uint16_t Smallint = 2;
inline constexpr uint16_t Integer = 3;
inline constexpr uint16_t Single = 4;
inline constexpr uint16_t Double = 5;
inline constexpr uint16_t Currency = 6;
inline constexpr uint16_t Date = 7;
inline constexpr uint16_t OleStr = 8;
inline constexpr uint16_t Boolean = 11;
inline constexpr uint16_t Unknown = 13;
inline constexpr uint16_t ShortInt = 16;
inline constexpr uint16_t Byte = 17;
inline constexpr uint16_t Word = 18;
inline constexpr uint16_t LongWord = 19;
inline constexpr uint16_t Int64 = 20;
inline constexpr uint16_t UInt64 = 21;
inline constexpr uint16_t String = 256;
inline constexpr uint16_t UString = 258;
inline constexpr uint16_t Array = 0x2000;
}  // namespace VarType

class TOpcValue {
 public:
  TOpcValue() = default;
  static TOpcValue Bool(bool v);
  // `type` one of the signed codes (2, 3, 16, 20).
  static TOpcValue Int(int64_t v, uint16_t type = VarType::Int64);
  // `type` one of the unsigned codes (17, 18, 19, 21).
  static TOpcValue UInt(uint64_t v, uint16_t type = VarType::UInt64);
  static TOpcValue Real(double v, uint16_t type = VarType::Double);
  static TOpcValue Text(std::string v, uint16_t type = VarType::UString);
  // A date as days since 1899-12-30 (the OLE date).
  static TOpcValue DateOle(double days);
  // A value the modules do not map (byte strings, node ids, ...): its text.
  static TOpcValue Other(std::string text, uint16_t type = VarType::Unknown);
  static TOpcValue ArrayOf(uint16_t elementType, std::vector<TOpcValue> elements);

  uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == VarType::Empty; }
  bool IsArray() const { return (FType & VarType::Array) != 0; }
  const std::vector<TOpcValue>& Elements() const;

  // Conversions; raise platform::EConvertError when the value has no such
  // meaning (a text that is no number, an array, an empty value).
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  // The value text: integers in decimal, reals with up to 15 significant
  // digits and ".", Booleans "True"/"False", dates "YYYY-MM-DD HH:MM:SS.mmm"
  // (UTC), arrays "[a, b]", empty "".
  std::string AsString() const;

  bool operator==(const TOpcValue&) const = default;

 private:
  uint16_t FType = VarType::Empty;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, std::vector<TOpcValue>> FData;
};

// Unix milliseconds and OLE dates (days since 1899-12-30 UTC).
double UnixMsToOleDate(int64_t unixMs);
int64_t OleDateToUnixMs(double days);

}  // namespace platform::opc
