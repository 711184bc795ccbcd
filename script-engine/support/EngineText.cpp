// Engine text helpers: UTF-8 edges, simple case mapping from constant
// tables, the platform's integer syntax, line breaks and text files. No
// shared mutable state; any thread may call them.
#include "script-engine/support/EngineText.h"

#include <algorithm>
#include <limits>

#include "platform/Text.h"
#include "script-engine/support/EngineCaseTables.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"

namespace {

// Maps one code unit through a range table that must be sorted by First, since the lookup is a
// binary search. A unit that no range covers comes back unchanged.
template <size_t N>
char16_t MapCase(const enginecase::TCaseRange (&Ranges)[N], char16_t C) {
  // The last range starting at or before C; ranges never overlap.
  const auto* it =
      std::upper_bound(std::begin(Ranges), std::end(Ranges), C,
                       [](char16_t value, const enginecase::TCaseRange& r) { return value < r.First; });
  if (it == std::begin(Ranges)) return C;
  const enginecase::TCaseRange& r = *(it - 1);
  // The stride lets one range cover alternating letters: with First 0x100 and Stride 2, 0x100 and
  // 0x102 are shifted by Delta while 0x101 stays as it is.
  if (C > r.Last || (C - r.First) % r.Stride != 0) return C;
  return static_cast<char16_t>(static_cast<int32_t>(C) + r.Delta);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses the platform's integer syntax into a signed integer of Bits width
// (32 or 64). Decimal values must fit; hexadecimal ones may use the full
// unsigned width and wrap.
bool ParseInteger(std::u16string_view S, int Bits, int64_t& Value) {
  const uint64_t unsignedMax = Bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
  // Half the unsigned range is the largest signed value: 0xFFFFFFFF shifted right by one is
  // 2147483647.
  const uint64_t positiveMax = unsignedMax >> 1;
  size_t i = 0;
  while (i < S.size() && S[i] == u' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == u'+' || S[i] == u'-')) {
    negative = S[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < S.size() && (S[i] == u'$' || S[i] == u'x' || S[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < S.size() && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // Rejects a text with no digits after the blanks, sign and prefix, such as "", "-", "$" or "0x".
  if (i >= S.size()) return false;
  const uint64_t base = hex ? 16 : 10;
  // A negative decimal may reach one further than a positive one, so "-2147483648" fits 32 bits
  // and "2147483648" does not.
  const uint64_t limit = hex ? unsignedMax : positiveMax + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (; i < S.size(); ++i) {
    const int digit = hex ? HexDigit(S[i]) : (S[i] >= u'0' && S[i] <= u'9' ? S[i] - u'0' : -1);
    if (digit < 0) return false;
    // Tests before multiplying, so magnitude itself cannot overflow. For 32 bits and a magnitude
    // of 214748364, the digit 7 gives (2147483647 - 7) / 10 = 214748364 and passes, while 8 gives
    // 214748363 and is refused.
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  // Two's complement in the target width: hexadecimal texts wrap, and the
  // negation of the most negative decimal value stays exact.
  uint64_t bits = negative ? (~magnitude + 1) : magnitude;
  if (Bits == 32) {
    // Going through int32_t extends the sign: "$FFFFFFFF" becomes -1 in the 64-bit Value, not
    // 4294967295.
    Value = static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFull));
  } else {
    Value = static_cast<int64_t>(bits);
  }
  return true;
}

}  // namespace

std::u16string fsToUtf16(std::string_view Utf8) { return platform::Utf8ToUtf16(Utf8); }

std::string fsToUtf8(std::u16string_view Text) { return platform::Utf16ToUtf8(Text); }

void fsAppendCodePoint(std::u16string& Text, char32_t CodePoint) {
  if (CodePoint < 0x10000) {
    Text += static_cast<char16_t>(CodePoint);
    return;
  }
  // The 20 bits left after the subtraction are split in two halves of 10. U+1F600 gives 0xF600,
  // hence the units 0xD83D and 0xDE00.
  const char32_t v = CodePoint - 0x10000;
  Text += static_cast<char16_t>(0xD800 + (v >> 10));
  Text += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
}

char16_t fsUpCaseChar(char16_t C) {
  // ASCII is answered without a table search, which keeps the common case fast in comparisons that
  // call this for each unit.
  if (C < 0x80) return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C;
  return MapCase(enginecase::kUpperRanges, C);
}

char16_t fsLowCaseChar(char16_t C) {
  if (C < 0x80) return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C + 32) : C;
  return MapCase(enginecase::kLowerRanges, C);
}

std::u16string fsUpperCase(std::u16string_view S) {
  std::u16string out(S);
  for (char16_t& c : out) c = fsUpCaseChar(c);
  return out;
}

std::u16string fsLowerCase(std::u16string_view S) {
  std::u16string out(S);
  for (char16_t& c : out) c = fsLowCaseChar(c);
  return out;
}

// Folding to upper case decides where the characters between "Z" and "a" sort: "_" (0x5F) comes
// after every ASCII letter, so "a_" is greater than "ab". When one text is the start of the other,
// the shorter one is less.
int fsCompareText(std::u16string_view A, std::u16string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = fsUpCaseChar(A[i]);
    const char16_t b = fsUpCaseChar(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool fsSameText(std::u16string_view A, std::u16string_view B) {
  // Case mapping never changes the length, so texts of different length cannot match and need no
  // folding.
  return A.size() == B.size() && fsCompareText(A, B) == 0;
}

std::u16string fsFormat(std::u16string_view Pattern, std::initializer_list<std::u16string_view> Args) {
  std::u16string out;
  out.reserve(Pattern.size() + 32);
  auto next = Args.begin();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == u'%' && i + 1 < Pattern.size()) {
      if (Pattern[i + 1] == u's') {
        // Arguments are appended to the output and not scanned again, so a "%s" inside an argument
        // stays literal. Surplus arguments are ignored.
        if (next != Args.end()) out += *next++;
        ++i;
        continue;
      }
      if (Pattern[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
    }
    // Also reached for a "%" at the very end and for one followed by another character, so "%d" is
    // copied as it stands.
    out += Pattern[i];
  }
  return out;
}

std::u16string fsIntToStr(int64_t Value) { return fsToUtf16(std::to_string(Value)); }

std::vector<std::u16string> fsSplitCommaText(std::u16string_view S) {
  // A code 0 ends the text, as it does when a string list reads comma text.
  S = S.substr(0, S.find(u'\0'));
  std::vector<std::u16string> parts;
  const auto blank = [&](size_t i) { return i < S.size() && S[i] >= 1 && S[i] <= u' '; };
  size_t i = 0;
  while (blank(i)) ++i;
  while (i < S.size()) {
    std::u16string part;
    // A doubled quote adds one quote and goes on; a single one ends the part. A missing closing
    // quote is no error: the part then runs to the end of the text.
    if (S[i] == u'"') {
      for (++i; i < S.size(); ++i) {
        if (S[i] == u'"') {
          if (i + 1 < S.size() && S[i + 1] == u'"') {
            part += u'"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        part += S[i];
      }
    } else {
      while (i < S.size() && S[i] > u' ' && S[i] != u',') part += S[i++];
    }
    // An empty part is kept too. In "a,,b" the second comma is met where a part should start, so
    // nothing is collected and the result is "a", "", "b".
    parts.push_back(std::move(part));
    while (blank(i)) ++i;
    if (i < S.size() && S[i] == u',') {
      // The outer loop ends after a final comma, so the empty part behind it must be added here:
      // "a," gives "a" and "". With blanks after the comma no such part is added.
      if (i + 1 == S.size()) parts.emplace_back();
      do {
        ++i;
      } while (blank(i));
    }
  }
  return parts;
}

// Value is written only on success, so a caller's default survives a failed parse. The narrowing
// loses nothing, because ParseInteger has already brought the result into 32-bit range.
bool fsTryStrToInt(std::u16string_view S, int32_t& Value) {
  int64_t v = 0;
  if (!ParseInteger(S, 32, v)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

bool fsTryStrToInt64(std::u16string_view S, int64_t& Value) { return ParseInteger(S, 64, Value); }

int32_t fsStrToInt(std::u16string_view S) {
  int32_t v = 0;
  if (!fsTryStrToInt(S, v)) throw EfsConvertError::InvalidInteger(S);
  return v;
}

int64_t fsStrToInt64(std::u16string_view S) {
  int64_t v = 0;
  if (!fsTryStrToInt64(S, v)) throw EfsConvertError::InvalidInteger(S);
  return v;
}

std::u16string fsNormalizeLineBreaks(std::u16string_view S) {
  std::u16string out;
  out.reserve(S.size() + S.size() / 32 + 2);
  for (size_t i = 0; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (c == u'\r') {
      out += u"\r\n";
      // Takes the LF of a CR LF pair along with its CR, which would otherwise count as two breaks.
      // LF followed by CR does count as two.
      if (i + 1 < S.size() && S[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  // Lone breaks are already CR LF in the output, so this one test covers them all: "a" and "a\n"
  // both become "a\r\n".
  if (!out.empty() && !out.ends_with(u"\r\n")) out += u"\r\n";
  return out;
}

std::u16string fsDecodeText(std::string_view Bytes) { return fsToUtf16(platform::DecodeText(Bytes)); }

std::u16string fsDecodeText(std::string_view Bytes, TfsTextEncoding& Encoding) {
  // The marks are tested before the UTF-8 check, because a UTF-8 mark is itself valid UTF-8 and
  // would otherwise be reported as plain Utf8, losing the mark on the next save.
  if (Bytes.starts_with("\xEF\xBB\xBF")) {
    Encoding = TfsTextEncoding::Utf8Bom;
  } else if (Bytes.starts_with("\xFF\xFE")) {
    Encoding = TfsTextEncoding::Utf16LE;
  } else if (Bytes.starts_with("\xFE\xFF")) {
    Encoding = TfsTextEncoding::Utf16BE;
  } else {
    Encoding = platform::IsValidUtf8(Bytes) ? TfsTextEncoding::Utf8 : TfsTextEncoding::Windows1252;
  }
  return fsDecodeText(Bytes);
}

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToCp1252(char16_t C) {
  // Code 0 is handled here, so the zero entries that mark unassigned bytes cannot match it in the
  // search below.
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) return static_cast<char>(C);
  for (int i = 0; i < 32; ++i) {
    // The index in the table gives the byte: U+20AC at index 0 becomes 0x80, and U+0178 at index
    // 31 becomes 0x9F.
    if (kCp1252High[i] == C) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string fsEncodeText(std::u16string_view Text, TfsTextEncoding Encoding) {
  std::string out;
  switch (Encoding) {
    case TfsTextEncoding::Utf8:
      return fsToUtf8(Text);
    case TfsTextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + fsToUtf8(Text);
    case TfsTextEncoding::Utf16LE:
    case TfsTextEncoding::Utf16BE: {
      const bool big = Encoding == TfsTextEncoding::Utf16BE;
      out.reserve(2 + Text.size() * 2);
      out += big ? "\xFE\xFF" : "\xFF\xFE";
      // Units are written one by one in the chosen byte order, so surrogates, paired or not, go
      // out unchanged. "A" is 41 00 in little-endian and 00 41 in big-endian order.
      for (char16_t c : Text) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        out += big ? high : low;
        out += big ? low : high;
      }
      return out;
    }
    case TfsTextEncoding::Windows1252:
      out.reserve(Text.size());
      for (size_t i = 0; i < Text.size(); ++i) {
        // A surrogate pair is one character, and one "?".
        if (Text[i] >= 0xD800 && Text[i] <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
          ++i;
          out += '?';
          continue;
        }
        out += ToCp1252(Text[i]);
      }
      return out;
  }
  // Reached only when Encoding holds a value outside the enumeration; the text is then written as
  // UTF-8 without a mark.
  return fsToUtf8(Text);
}

std::u16string fsReadTextFile(const std::filesystem::path& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  return fsReadTextFile(file);
}

std::u16string fsReadTextFile(TFileStream& File) {
  // The position may lie beyond the end of the file, which would give a negative length; the lower
  // limit of 0 yields an empty text instead.
  std::string bytes(static_cast<size_t>(std::max<int64_t>(File.Size() - File.Position(), 0)), '\0');
  // Cuts the buffer to the bytes really read, so a file that shrank after its size was taken does
  // not leave zero bytes at the end of the text.
  bytes.resize(static_cast<size_t>(File.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  return fsDecodeText(bytes);
}
