// File times, dot-decimal numbers and the advanced item settings. Number
// texts are made with std::to_chars / std::from_chars, which never consult
// the process locale, so conversions on different threads cannot see each
// other's regional settings. Nothing here keeps state; any thread may call.
#include "common/UnitProject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "common/StoreProtocol.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// Only space and tab count as blanks here; a CR or LF stays in the text and makes the number
// parsers below refuse it.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only `a` is folded, so `upper` has to be passed in capitals already or nothing will ever match.
bool EqualsNoCase(std::string_view a, std::string_view upper) {
  return platform::UpperAscii(a) == upper;
}

// The parsers hand over the text as it was before trimming, so the message shows exactly what
// stood in the setting, blanks included.
[[noreturn]] void RaiseNotFloat(std::string_view text) {
  throw platform::EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void RaiseNotInteger(std::string_view text) {
  throw platform::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Parses `body` (blanks already removed) with `separator` as the decimal
// separator; `original` is the text named in the error.
double ParseFloat(std::string_view body, char separator, std::string_view original) {
  // The sign is taken off first, so that the special words, the digit scan and the range check
  // below all see an unsigned text.
  std::string_view s = body;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // With the sign already gone, "+inf" and "-NaN" match as well. copysign keeps the sign of a NaN,
  // so the "-NAN" that FloatToStrDot writes reads back as a negative NaN.
  if (EqualsNoCase(s, "NAN")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  }
  if (EqualsNoCase(s, "INF")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }

  // The grammar is checked here; from_chars alone would also take "inf",
  // "nan(...)" and similar forms.
  std::string number;  // canonical form for from_chars: "-", digits, ".", "e"
  // from_chars accepts a leading "-" but no "+", so only the minus is carried over.
  if (negative) number.push_back('-');
  size_t i = 0;
  std::string allDigits;                         // of the mantissa
  // This index and `integerDigits` serve only the range check after the conversion. For "0.0012"
  // the digits are "00012", the first non-zero index is 3 and one digit stands before the point.
  size_t firstNonZero = std::string_view::npos;  // index into allDigits
  size_t integerDigits = 0;
  bool seenPoint = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      if (c != '0' && firstNonZero == std::string_view::npos) firstNonZero = allDigits.size();
      allDigits.push_back(c);
      if (!seenPoint) ++integerDigits;
      number.push_back(c);
    } else if (c == separator && !seenPoint) {
      // The separator is rewritten to "." because from_chars knows no other. A second separator
      // ends the scan and is then refused as a leftover character.
      seenPoint = true;
      number.push_back('.');
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: "5." and ".5" pass, while an empty text,
  // a lone sign or a lone separator raises.
  if (allDigits.empty()) RaiseNotFloat(original);
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      ++i;
    }
    const size_t start = i;
    number.push_back('e');
    if (negativeExponent) number.push_back('-');
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      number.push_back(s[i]);
      // Growth stops once the exponent reaches 1000000000, so a very long run of exponent digits
      // cannot overflow the int64. The value is then far outside the range of a double anyway, and
      // `number` still receives every digit.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    // "1e" and "1e+" end here: an exponent mark needs at least one digit after it.
    if (i == start) RaiseNotFloat(original);
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) RaiseNotFloat(original);

  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports overflow and underflow with the same code and leaves `value` untouched, so
  // the decimal position of the first non-zero digit has to tell the two apart.
  if (ec == std::errc::result_out_of_range && firstNonZero != std::string_view::npos) {
    // Too small to represent is zero; too large is an error, not infinity,
    // except up to the largest double as FloatToStrDot writes it, so that
    // every text we write reads back.
    const int64_t magnitude = firstNonZero < integerDigits
                                  ? exponent + static_cast<int64_t>(integerDigits - firstNonZero) - 1
                                  : exponent - static_cast<int64_t>(firstNonZero - integerDigits) - 1;
    // `magnitude` is the power of ten of the first non-zero digit. "123e400" gives 400 + 3 - 1 =
    // 402, too large; "0.001e-400" gives -400 - 2 - 1 = -403, too small, and becomes a zero that
    // keeps its sign.
    if (magnitude < 0) return negative ? -0.0 : 0.0;
    std::string significant = allDigits.substr(firstNonZero);
    while (significant.back() == '0') significant.pop_back();
    // The largest double, cut to 15 digits, is rounded up to 1.79769313486232E308 and so no longer
    // fits a double. Both strings start with a non-zero digit at the same power of ten, so
    // comparing them as text compares their values: "1.79769313486232E308" gives the largest
    // double, "1.8E308" raises.
    if (magnitude == 308 && significant <= "179769313486232") {
      const double largest = std::numeric_limits<double>::max();
      return negative ? -largest : largest;
    }
    RaiseNotFloat(original);
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) RaiseNotFloat(original);
  return value;
}

// Float bounds were typed with the regional decimal separator. Services here
// run in the C locale, yet task files written on machines with a comma keep
// their "1,5": so "." is always accepted and "," too when the text has no ".".
double StrToFloatRegional(std::string_view text) {
  const std::string_view body = TrimBlanks(text);
  // A text with both characters is parsed with ".", so "1.234,5" raises instead of being read with
  // a thousands separator. "1,234" is 1.234.
  if (body.find('.') == std::string_view::npos && body.find(',') != std::string_view::npos) {
    return ParseFloat(body, ',', text);
  }
  return ParseFloat(body, '.', text);
}

// A signed 64-bit decimal integer with optional blanks around it.
int64_t StrToInt64Dec(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  std::string number;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    // The minus goes into the same string as the digits, so that -9223372036854775808 converts in
    // one step; its digits alone would not fit an int64.
    if (s.front() == '-') number.push_back('-');
    s.remove_prefix(1);
  }
  if (s.empty()) RaiseNotInteger(text);
  // Checking every remaining character also refuses a second sign, as in "+-5", which from_chars
  // would otherwise take as -5.
  for (char c : s) {
    if (!IsDigit(c)) RaiseNotInteger(text);
  }
  number += s;
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
  // After the digit check this can only be a range failure, such as "9223372036854775808".
  if (ec != std::errc() || ptr != number.data() + number.size()) RaiseNotInteger(text);
  return value;
}

}  // namespace

int64_t GetFileTime(const std::string& AFileIncludingPath) {
  // Trimming serves only this test; any other name is looked up exactly as given, outer blanks
  // included.
  if (platform::Trim(AFileIncludingPath).empty()) return 0;
  return platform::FileModTimeNs(AFileIncludingPath);
}

std::string FloatToStrDot(double Value) {
  if (std::isnan(Value)) return std::signbit(Value) ? "-NAN" : "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 and loses its sign here. From this point the value is finite
  // and non-zero, so the first digit below is never "0".
  if (Value == 0) return "0";

  // 15 significant digits, correctly rounded: "d.dddddddddddddde[+-]x".
  char buffer[64];
  // One digit before the point and 14 after it make 15. The longest result, such as
  // "-1.23456789012345e-308", has 22 characters, so the buffer cannot run out; to_chars writes no
  // terminating null, hence the view built from `result.ptr`.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::scientific, 14);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t ePos = text.find('e');
  std::string_view mantissa = text.substr(0, ePos);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  // Point and trailing zeros are dropped, leaving bare digits plus an exponent: 1500 arrives as
  // "1.50000000000000e+03" and becomes "15" with exponent 3.
  std::string digits;
  for (char c : mantissa) {
    if (IsDigit(c)) digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exponentText = text.substr(ePos + 1);
  // from_chars would stop at a "+" and leave the exponent at 0.
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  std::string out = negative ? "-" : "";
  const int count = static_cast<int>(digits.size());
  // Plain notation covers 0.0001 up to below 1E15; outside it the exponent form is used, so
  // 0.00001 gives "1E-5". The exponent is the one after rounding, so a value rounded up to the
  // next power of ten takes the right branch.
  if (exponent >= -4 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      // For 0.00015 the digits are "15" and the exponent is -4, so three zeros follow "0.".
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      out += digits;
      // Zeros stripped above are put back up to the units place: "15" with exponent 3 needs 3 + 1
      // - 2 = 2 of them, giving "1500".
      out.append(static_cast<size_t>(exponent + 1 - count), '0');
    } else {
      // The first exponent + 1 digits form the whole part: 12.5 is "125" with exponent 1, split
      // into "12" and "5".
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('E');
  out += std::to_string(exponent);
  return out;
}

double StrToFloatDot(std::string_view Value) {
  // A comma is refused here, unlike in StrToFloatRegional, so "1,5" raises.
  return ParseFloat(TrimBlanks(Value), '.', Value);
}

std::vector<std::filesystem::path> ListTaskFiles(const std::filesystem::path& AInstanceDir) {
  const std::filesystem::path folder = AInstanceDir / "Tasks";
  std::vector<std::filesystem::path> files;
  for (const auto& name : platform::ListOrdered(folder, platform::EntryKind::Files)) {
    const std::string extension = std::filesystem::path(name).extension().string();
    // The order ListOrdered delivers is kept. A file named just ".ini" is left out, because
    // std::filesystem sees a leading dot as part of the name and reports no extension.
    if (platform::SameTextAscii(extension, ".INI")) files.push_back(folder / name);
  }
  return files;
}

uint32_t ReadIntervalMS(const platform::IniFile& AIni, std::string_view ASection) {
  const int64_t value = AIni.ReadInt64(ASection, "IntervalMS", 1000);
  // Clamping happens in 64 bits, before the narrowing cast: 4294967296 becomes 4294967295 and -5
  // becomes 0, where a bare cast would wrap both.
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

TPortText ParsePort(std::string_view AText) {
  TPortText result;
  result.Text = platform::Trim(AText);
  result.IsNumber = platform::IsIntegerText(result.Text);
  const std::optional<int64_t> port = platform::ParseInteger(
      result.Text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  // The range is tested before narrowing; otherwise 70000 would turn into port 4464. A number
  // outside it leaves Port at 0 while IsNumber stays true, and ReadPort relies on that pair to
  // tell a bad port from no port.
  if (port && *port >= 1 && *port <= 65535) result.Port = static_cast<uint16_t>(*port);
  return result;
}

uint16_t ReadPort(const platform::IniFile& AIni, std::string_view ASection, uint16_t ADefault) {
  const TPortText port = ParsePort(AIni.ReadString(ASection, "Port", ""));
  if (!port.IsNumber) return ADefault;
  if (port.Port == 0) {
    throw platform::Exception("Port " + port.Text + " in section \"" + std::string(ASection) + "\" of " +
                              AIni.FileName().string() + " is outside 1 to 65535");
  }
  return port.Port;
}


TStoreConnect ReadStoreConnect(const platform::IniFile& ini) {
  TStoreConnect result;
  result.IP = ini.ReadString("Connect", "IP", storeprotocol::DefaultHost);
  result.Port = ReadPort(ini, "Connect", storeprotocol::DefaultPort);
  return result;
}

std::string AdvancedSectionName(int32_t I) {
  // Only -1 selects the plain section; any other negative index is appended as it is, giving for
  // instance "Input.-2".
  if (I == -1) return "Input";
  return "Input." + std::to_string(I);
}

void WriteAdvanced(platform::IniFile& INI, const TAdvancedItemConfig& AAdvancedItemConfig, int32_t I) {
  const std::string section = AdvancedSectionName(I);
  const TAdvancedItemConfig& a = AAdvancedItemConfig;
  // Checked before the first write, so that a refused record leaves no half
  // section behind. Outer blanks and quotes are kept by the INI writer.
  for (const std::string* text :
       {&a.Normalize.Multiplier, &a.Normalize.Offset, &a.Bounds.LowerLimitValue,
        &a.Bounds.LowerLimitSet, &a.Bounds.UpperLimitValue, &a.Bounds.UpperLimitSet,
        &a.Strings.Prefix, &a.Strings.Suffix, &a.Strings.SearchValue, &a.Strings.ReplaceValue,
        &a.Boolean.ValueTrue, &a.Boolean.ValueFalse}) {
    // A text field added to the record has to join this list too, besides WriteAdvanced and
    // ReadAdvanced, or its line breaks go unchecked.
    if (text->find_first_of("\r\n") != std::string::npos) {
      throw platform::Exception("Advanced item settings must not contain a line break");
    }
  }
  // The key names are shared by hand with ReadAdvanced and must stay the same in both. They are
  // not the member names throughout: `Strings` is stored under "String.", `ValueTrue` under
  // "Boolean.True".
  INI.WriteString(section, "Normalize.Multiplier", a.Normalize.Multiplier);
  INI.WriteString(section, "Normalize.Offset", a.Normalize.Offset);
  INI.WriteBool(section, "Bounds.HandleLowLimit", a.Bounds.HandleLowLimit);
  INI.WriteString(section, "Bounds.LowerLimitValue", a.Bounds.LowerLimitValue);
  INI.WriteString(section, "Bounds.LowerLimitSet", a.Bounds.LowerLimitSet);
  INI.WriteBool(section, "Bounds.HandleUpperLimit", a.Bounds.HandleUpperLimit);
  INI.WriteString(section, "Bounds.UpperLimitValue", a.Bounds.UpperLimitValue);
  INI.WriteString(section, "Bounds.UpperLimitSet", a.Bounds.UpperLimitSet);
  INI.WriteString(section, "String.Prefix", a.Strings.Prefix);
  INI.WriteString(section, "String.Suffix", a.Strings.Suffix);
  INI.WriteBool(section, "String.Replace", a.Strings.Replace);
  INI.WriteString(section, "String.SearchValue", a.Strings.SearchValue);
  INI.WriteString(section, "String.ReplaceValue", a.Strings.ReplaceValue);
  INI.WriteString(section, "Boolean.True", a.Boolean.ValueTrue);
  INI.WriteString(section, "Boolean.False", a.Boolean.ValueFalse);
}

void ReadAdvanced(const platform::IniFile& INI, TAdvancedItemConfig& AAdvancedItemConfig, int32_t I) {
  const std::string section = AdvancedSectionName(I);
  // Built whole, then assigned: nothing of the earlier content survives.
  TAdvancedItemConfig a;
  // A missing key reads as an empty text, which the numeric Apply functions take as "rule not
  // set".
  a.Normalize.Multiplier = INI.ReadString(section, "Normalize.Multiplier", "");
  a.Normalize.Offset = INI.ReadString(section, "Normalize.Offset", "");
  a.Bounds.HandleLowLimit = INI.ReadBool(section, "Bounds.HandleLowLimit", false);
  a.Bounds.LowerLimitValue = INI.ReadString(section, "Bounds.LowerLimitValue", "");
  a.Bounds.LowerLimitSet = INI.ReadString(section, "Bounds.LowerLimitSet", "");
  a.Bounds.HandleUpperLimit = INI.ReadBool(section, "Bounds.HandleUpperLimit", false);
  a.Bounds.UpperLimitValue = INI.ReadString(section, "Bounds.UpperLimitValue", "");
  a.Bounds.UpperLimitSet = INI.ReadString(section, "Bounds.UpperLimitSet", "");
  a.Strings.Prefix = INI.ReadString(section, "String.Prefix", "");
  a.Strings.Suffix = INI.ReadString(section, "String.Suffix", "");
  a.Strings.Replace = INI.ReadBool(section, "String.Replace", false);
  a.Strings.SearchValue = INI.ReadString(section, "String.SearchValue", "");
  a.Strings.ReplaceValue = INI.ReadString(section, "String.ReplaceValue", "");
  a.Boolean.ValueTrue = INI.ReadString(section, "Boolean.True", "");
  a.Boolean.ValueFalse = INI.ReadString(section, "Boolean.False", "");
  // If a read above throws, the caller's record keeps its earlier content.
  AAdvancedItemConfig = std::move(a);
}

std::string ApplyAdvancedString(const TAdvancedItemConfig& A, std::string_view AValue) {
  // Prefix and suffix are joined on before the replacement, so a search text can also match inside
  // them or across a seam: prefix "a", value "b", search "ab" is a hit.
  std::string s = A.Strings.Prefix;
  s += AValue;
  s += A.Strings.Suffix;
  // An empty search text must not reach the loop: it would match at `from` each time and never
  // advance.
  if (!A.Strings.Replace || A.Strings.SearchValue.empty()) return s;
  const std::string& search = A.Strings.SearchValue;
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t hit = s.find(search); hit != std::string::npos; hit = s.find(search, from)) {
    out.append(s, from, hit - from);
    out += A.Strings.ReplaceValue;
    // The search goes on in the source behind the hit, so inserted text is not searched again:
    // replacing "aa" by "a" in "aaa" gives "aa".
    from = hit + search.size();
  }
  out.append(s, from);
  return out;
}

int64_t ApplyAdvancedInteger(const TAdvancedItemConfig& A, int64_t AValue) {
  // Wrapping arithmetic, done unsigned so that overflow is defined.
  auto v = static_cast<uint64_t>(AValue);
  // The offset is added before multiplying: 10 with offset 5 and multiplier 2 gives 30, not 25.
  // Both settings must be whole numbers; "1.5" raises.
  if (!A.Normalize.Offset.empty()) v += static_cast<uint64_t>(StrToInt64Dec(A.Normalize.Offset));
  if (!A.Normalize.Multiplier.empty()) {
    v *= static_cast<uint64_t>(StrToInt64Dec(A.Normalize.Multiplier));
  }
  auto result = static_cast<int64_t>(v);
  const auto& b = A.Bounds;
  // A limit works only with its switch on and both texts filled. The value that replaces an
  // offending one is the separate "Set" text, not the limit, and it is parsed only when the limit
  // is broken, so a bad one raises only then.
  if (b.HandleLowLimit && !b.LowerLimitValue.empty() && !b.LowerLimitSet.empty()) {
    if (result < StrToInt64Dec(b.LowerLimitValue)) result = StrToInt64Dec(b.LowerLimitSet);
  }
  // This test sees the outcome of the lower rule. With lower limit 0 set to 200 and upper limit
  // 100 set to 50, -1 becomes 200 and then 50.
  if (b.HandleUpperLimit && !b.UpperLimitValue.empty() && !b.UpperLimitSet.empty()) {
    if (result > StrToInt64Dec(b.UpperLimitValue)) result = StrToInt64Dec(b.UpperLimitSet);
  }
  return result;
}

double ApplyAdvancedFloat(const TAdvancedItemConfig& A, double AValue) {
  double v = AValue;
  // Offset and multiplier take only "." as decimal separator, while the limits below also take a
  // comma.
  if (!A.Normalize.Offset.empty()) v += StrToFloatDot(A.Normalize.Offset);
  if (!A.Normalize.Multiplier.empty()) v *= StrToFloatDot(A.Normalize.Multiplier);
  const auto& b = A.Bounds;
  if (b.HandleLowLimit && !b.LowerLimitValue.empty() && !b.LowerLimitSet.empty()) {
    // Written so that NaN is replaced too.
    if (!(StrToFloatRegional(b.LowerLimitValue) <= v)) v = StrToFloatRegional(b.LowerLimitSet);
  }
  if (b.HandleUpperLimit && !b.UpperLimitValue.empty() && !b.UpperLimitSet.empty()) {
    const double upper = StrToFloatRegional(b.UpperLimitValue);
    // A plain `>` is false for NaN, so the unordered test is needed to replace NaN here as well. A
    // limit that is itself NaN therefore replaces every value.
    if (v > upper || std::isunordered(v, upper)) v = StrToFloatRegional(b.UpperLimitSet);
  }
  return v;
}

std::string ApplyAdvancedBoolean(const TAdvancedItemConfig& A, bool AValue) {
  // There is no fallback text: a setting left empty yields an empty string.
  return AValue ? A.Boolean.ValueTrue : A.Boolean.ValueFalse;
}
