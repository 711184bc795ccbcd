// Text encodings: UTF-8 validation and decoding, Windows-1252, UTF-16 and the
// ASCII-only case and trim rules. Pure functions without shared state; any
// thread may call them.
#include "platform/Text.h"

#include <cstdint>

namespace platform {

namespace {

// Stands in for input that yields no character: an unpaired surrogate or odd last byte in UTF-16,
// or a stray byte in Utf8ToUtf16. It lies below 0x10000, so it fits a single UTF-16 unit.
constexpr char32_t kReplacement = 0xFFFD;

// One decoded character: its code point and how many bytes it took. Length 0
// means the byte at the position starts no valid sequence.
struct Decoded {
  char32_t CodePoint = 0;
  size_t Length = 0;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded DecodeUtf8At(std::string_view s, size_t i) {
  // The cast keeps bytes from 0x80 up positive where char is signed; the range tests below rely on
  // that.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms; the 0xF4 limit
  // further down drops leads that lie wholly above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return {};
  }
  // Callers pass i below s.size(), so the subtraction cannot wrap. A sequence cut off by the end
  // of the text is rejected before its missing bytes are read.
  if (s.size() - i < length) return {};
  for (size_t k = 1; k < length; ++k) {
    const uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule out every bad form: E0 80 80 gets here with cp 0, below its
  // minimum of 0x800. A good one, E2 82 AC, builds up as 0x2, 0x82, 0x20AC.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

// Does not check cp: a surrogate or a value above U+10FFFF would come out as bytes DecodeUtf8At
// rejects, so callers must replace those first, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value,
// so they survive as characters instead of being dropped.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t Cp1252ToCodePoint(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
  return b;
}

// UTF-16 code units from bytes; an odd last byte becomes U+FFFD.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    const auto b1 = static_cast<uint8_t>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  // Surrogates are paired only here, once all units are assembled, so the loop above need not care
  // about them.
  std::string out = Utf16ToUtf8(units);
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

// Valid sequences kept, each byte that starts none read as Windows-1252:
// used after a UTF-8 byte-order mark, where the file claims UTF-8 but a
// stray byte must not be lost.
std::string Utf8WithCp1252Fallback(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8At(s, i);
    if (d.Length == 0) {
      // Only one byte is consumed, so the next one gets its own chance to start a sequence: E9 41
      // becomes U+00E9 followed by "A".
      AppendUtf8(out, Cp1252ToCodePoint(static_cast<uint8_t>(s[i])));
      ++i;
      continue;
    }
    out.append(s.substr(i, d.Length));
    i += d.Length;
  }
  return out;
}

// Bytes from 0x80 up pass through unchanged, so changing case this way never damages a UTF-8
// sequence, and the result does not depend on the locale.
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The order matters: byte-order marks are tested first and stripped, and Windows-1252 comes last
// because it accepts any bytes. Without a mark, a single invalid byte makes the whole text read as
// Windows-1252, so a C3 A9 elsewhere in it turns into two characters; after a UTF-8 mark only the
// stray byte is treated so.
std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8WithCp1252Fallback(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToUtf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToUtf8(bytes.substr(2), true);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8At(s, i);
    if (d.Length == 0) return false;
    i += d.Length;
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, Cp1252ToCodePoint(static_cast<uint8_t>(c)));
  return out;
}

// All or nothing: the first character without a Windows-1252 byte ends the conversion, and its
// UTF-8 bytes go to `refused` if given. On success `refused` is left untouched.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* refused) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = DecodeUtf8At(utf8, i);
    const size_t length = d.Length == 0 ? 1 : d.Length;
    int byte = -1;
    // Code points 0x80..0x9F must go through the table instead: U+0081 is found there and U+0080
    // is not, so the latter is refused. U+20AC is found at index 0 and gives byte 0x80.
    if (d.Length != 0 && (d.CodePoint < 0x80 || (d.CodePoint >= 0xA0 && d.CodePoint <= 0xFF))) {
      byte = static_cast<int>(d.CodePoint);
    } else if (d.Length != 0) {
      for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] == d.CodePoint) byte = 0x80 + k;
      }
    }
    if (byte < 0) {
      if (refused != nullptr) *refused = std::string(utf8.substr(i, length));
      return std::nullopt;
    }
    out += static_cast<char>(byte);
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    // Reached by a high surrogate with no low one after it, or a low one with no high before it.
    // Only this unit is replaced; the next is read on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
      continue;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8At(s, i);
    if (d.Length == 0) {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    if (d.CodePoint >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: 0x1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and lower bits 0x200 give DE00.
      const char32_t v = d.CodePoint - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(d.CodePoint);
    }
    i += d.Length;
  }
  return out;
}

// Writes one '?' per character, not per byte, so a two-byte U+00E9 yields one; invalid bytes yield
// one each.
std::string FoldToAscii(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = DecodeUtf8At(utf8, i);
    if (d.Length == 1) {
      out += utf8[i];
      ++i;
      continue;
    }
    out += '?';
    i += d.Length == 0 ? 1 : d.Length;
  }
  return out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// Orders by lower-cased bytes taken as unsigned, so non-ASCII text sorts after ASCII and '_'
// before the letters. On a shared prefix the shorter text comes first; 0 is returned exactly when
// SameTextAscii holds.
int CompareTextAscii(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<uint8_t>(ToLowerAscii(a[i]));
    const auto cb = static_cast<uint8_t>(ToLowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Trim(std::string_view s) {
  // Bytes up to the blank are ASCII, so this never cuts into a UTF-8 sequence.
  const auto blank = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
  // Control characters and NUL count as blank too. For an all-blank text begin meets end, the
  // second loop does nothing and the result is empty.
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && blank(s[begin])) ++begin;
  while (end > begin && blank(s[end - 1])) --end;
  return std::string(s.substr(begin, end - begin));
}

// CR, LF and CRLF each end a line, and blank lines are kept: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Skips the LF of a CRLF, which would otherwise add an empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break still counts as a line, but a closing break adds no empty one, and
  // empty text gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace platform
