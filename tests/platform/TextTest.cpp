// Tables for text decoding, Windows-1252, UTF-8/UTF-16 conversion, the ASCII
// fold and the ASCII case and trim rules. Single-threaded.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using platform::DecodeText;

// Pins the text conversion rules with tables: each test walks a list of cases and compares a
// library result byte for byte with the expected one. The bytes are spelled as escapes, so the
// encoding of the source file does not affect those inputs. Decoding, UTF-8 checks and ASCII
// folding run one way, while the UTF-16 table runs in both directions and is followed by invalid
// input that cannot round-trip. The tests share no state, and a failing table row goes on to the
// next one.
struct DecodeCase {
  const char* Name;
  std::string Bytes;
  std::string Expected;
};

TEST(DecodeText, BomsUtf8AndWindows1252) {
  // Inputs holding NUL need the s suffix, or the string would end at the first NUL. Literals are
  // split before a letter such as "a" because a hex escape swallows all hex digits that follow it.
  // The surrogate pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F 98
  // 80 in UTF-8.
  const std::vector<DecodeCase> cases = {
      {"empty", "", ""},
      {"ascii", "abc\r\n", "abc\r\n"},
      {"NUL bytes kept", "a\0b\0"s, "a\0b\0"s},
      {"valid UTF-8 as is, 2 to 4 bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBFK=\xC3\xA4", "K=\xC3\xA4"},
      {"UTF-8 BOM alone", "\xEF\xBB\xBF", ""},
      {"UTF-8 BOM, stray byte read as 1252", "\xEF\xBB\xBF\xC3\xA4\xE4\x80", "\xC3\xA4\xC3\xA4\xE2\x82\xAC"},
      {"invalid UTF-8: whole text as 1252", "M\xFCller \x80", "M\xC3\xBCller \xE2\x82\xAC"},
      {"valid sequence beside invalid byte: all 1252", "\xC3\xA4\xFF", "\xC3\x83\xC2\xA4\xC3\xBF"},
      {"overlong form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"UTF-16 LE", "\xFF\xFE" "a\0\xE4\0\r\0\n\0"s, "a\xC3\xA4\r\n"},
      {"UTF-16 BE with surrogate pair", "\xFE\xFF\0a\xD8\x3D\xDE\x00"s, "a\xF0\x9F\x98\x80"},
      {"UTF-16 LE odd length", "\xFF\xFE" "a\0b"s, "a\xEF\xBF\xBD"},
      {"UTF-16 LE BOM alone", "\xFF\xFE", ""},
      {"UTF-16 LE unpaired high surrogate", "\xFF\xFE\x3D\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},
      {"UTF-16 LE unpaired low surrogate at end", "\xFF\xFE" "a\0\x00\xDC"s, "a\xEF\xBF\xBD"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeText(c.Bytes), c.Expected) << c.Name;
}

TEST(Cp1252ToUtf8, EveryByteBecomesOneDistinctCharacter) {
  std::set<std::string> seen;
  for (int b = 0; b < 256; ++b) {
    // The cast keeps the bit pattern for values above 127, and the count constructor lets byte 0
    // through as a one-character string.
    const std::string one = platform::Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(platform::IsValidUtf8(one)) << b;
    EXPECT_EQ(platform::Utf8ToUtf16(one).size(), 1u) << b;
    seen.insert(one);
  }
  // If the five bytes without a Windows-1252 character (81, 8D, 8F, 90, 9D) all became U+FFFD, the
  // two checks above would still pass, but the set would hold 252 entries.
  EXPECT_EQ(seen.size(), 256u) << "two bytes map to the same character: a byte would be lost";

  const std::vector<std::pair<unsigned char, std::u16string>> known = {
      {0x00, u"\0"s}, {0x41, u"A"}, {0x80, u"\u20AC"}, {0x81, u"\u0081"}, {0x8A, u"\u0160"},
      {0x8D, u"\u008D"},  {0x8F, u"\u008F"}, {0x90, u"\u0090"}, {0x92, u"\u2019"}, {0x9D, u"\u009D"},
      {0x9F, u"\u0178"},  {0xA0, u"\u00A0"}, {0xE4, u"\u00E4"}, {0xFF, u"\u00FF"},
  };
  // The byte is printed as an int on failure, since an unsigned char would be streamed as a raw
  // character.
  for (const auto& [byte, expected] : known) {
    EXPECT_EQ(platform::Utf8ToUtf16(platform::Cp1252ToUtf8(std::string(1, static_cast<char>(byte)))),
              expected)
        << static_cast<int>(byte);
  }
}

struct Utf8Case {
  const char* Name;
  std::string Bytes;
  bool Valid;
  std::string Folded;
};

TEST(Utf8, ValidityAndFold) {
  const std::vector<Utf8Case> cases = {
      {"ascii and controls", "a\t\x7F~", true, "a\t\x7F~"},
      {"2-byte", "a\xC3\xA4z", true, "a?z"},
      {"3-byte", "\xE2\x82\xAC", true, "?"},
      {"4-byte", "<\xF0\x9F\x98\x80>", true, "<?>"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "?"},
      {"last before surrogates", "\xED\x9F\xBF", true, "?"},
      {"two characters in a row", "\xC3\xA4\xC3\xB6", true, "??"},
      {"lone continuation byte", "a\x80z", false, "a?z"},
      {"overlong 2-byte", "\xC0\x80", false, "??"},
      {"overlong 3-byte", "\xE0\x80\xAF", false, "???"},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", false, "????"},
      {"surrogate", "\xED\xA0\x80", false, "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "????"},
      {"F5 lead byte", "\xF5\x80\x80\x80", false, "????"},
      {"truncated 3-byte at end", "x\xE2\x82", false, "x??"},
      {"truncated 4-byte before ASCII", "\xF0\x9F\x98" "a", false, "???a"},
      {"lead byte then ASCII", "\xC3" "a", false, "?a"},
      {"FF and FE", "\xFF\xFE", false, "??"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(platform::IsValidUtf8(c.Bytes), c.Valid) << c.Name;
    EXPECT_EQ(platform::FoldToAscii(c.Bytes), c.Folded) << c.Name;
  }
}

TEST(Utf16, ConversionBothWays) {
  const std::vector<std::pair<std::string, std::u16string>> roundTrip = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a\0b"s, u"a\0b"s},
  };
  for (const auto& [utf8, utf16] : roundTrip) {
    EXPECT_EQ(platform::Utf8ToUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(platform::Utf16ToUtf8(utf16), utf8) << utf8;
  }
  // Invalid input: one U+FFFD per byte that starts no sequence, per lone surrogate.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF\xC3" "b"), u"a\uFFFD\uFFFDb");
  // ED A0 80 would encode the surrogate U+D800, so none of its three bytes starts a valid sequence
  // and each is replaced separately.
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(platform::Utf16ToUtf8(u"\xD800" u"a"), "\xEF\xBF\xBD" "a");
  // A low surrogate followed by a high one is the wrong order for a pair, so each half is
  // replaced.
  EXPECT_EQ(platform::Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(u"a\xD83D"), "a\xEF\xBF\xBD");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(platform::UpperAscii("aZ09_\xC3\xA4"), "AZ09_\xC3\xA4");
  EXPECT_EQ(platform::LowerAscii("AZ09_\xC3\x84"), "az09_\xC3\x84");
  EXPECT_TRUE(platform::SameTextAscii("Config.INI", "config.ini"));
  EXPECT_FALSE(platform::SameTextAscii("\xC3\xA4", "\xC3\x84"));
  EXPECT_FALSE(platform::SameTextAscii("abc", "ab"));
  EXPECT_FALSE(platform::SameTextAscii("[", "{"));  // 0x5B and 0x7B differ only in bit 5

  struct Case {
    const char* A;
    const char* B;
    int Sign;
  };
  // "_" (0x5F) sorts before "a" (0x61) only if letters are folded to lower case; against "A"
  // (0x41) it would come after. C3 sorts after "z" only if bytes compare as unsigned.
  const Case cases[] = {{"abc", "ABC", 0}, {"a", "B", -1}, {"B", "a", 1}, {"ab", "abc", -1},
                        {"", "", 0},       {"_", "a", -1}, {"\xC3", "z", 1}};
  for (const Case& c : cases) {
    const int r = platform::CompareTextAscii(c.A, c.B);
    // Reduces the result to -1, 0 or 1, so the test fixes the sign and not the magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
  }
}

TEST(Trim, CharactersUpToBlankOnBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {" \t a b \r\n", "a b"},
      {"\x01x\x1F", "x"},
      {"\0 x \0"s, "x"},
      {"\x7Fx\x7F", "\x7Fx\x7F"},
      {" \xC3\xA4 ", "\xC3\xA4"},
      {"\xC2\xA0x", "\xC2\xA0x"},  // no-break space is not a blank
  };
  // Bytes 0x00 to 0x20 count as blanks, DEL does not. The case ending in C3 A4 would lose its
  // letter if bytes were compared as signed values.
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::Trim(in), out) << in;
}

}  // namespace
