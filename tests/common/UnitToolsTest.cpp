// Tests of the small common functions: Base64, SQL escaping, line splitting,
// the program folder, file sizes and Unix times. Single-threaded; tests that
// replace the clock or the time zone restore them before they end.
#include "common/UnitTools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

TEST(Base64Test, EncodesTheStandardVectorsAndDecodesThemBack) {
  // Chosen so that each group length and both special characters occur. "\xfb\xef" is 11111011
  // 11101111, which splits into 62, 62 and 60 after zero bits are appended, so it encodes as "++8"
  // plus one padding sign.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd"s, "//79"},  // both alphabet extras
      {"\xfb\xef"s, "++8="},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(Encode64(text), encoded) << text;
  }
  for (const auto& [text, encoded] : cases) {
    // The two byte strings that are not UTF-8 test encoding alone: Decode64 puts replacement
    // characters in place of invalid bytes, so the original would not come back.
    if (platform::IsValidUtf8(text)) {
      EXPECT_EQ(Decode64(encoded), text) << encoded;
    }
  }
}

TEST(Base64Test, RoundTripsAnyTextOnOneLine) {
  std::string longText;
  // 2000 bytes make 667 groups, or 2668 characters, long enough to expose an encoder that wraps
  // its output into lines.
  for (int i = 0; i < 2000; ++i) longText += static_cast<char>('a' + i % 26);
  // Every text here is valid UTF-8, otherwise the round trip would alter it. The s suffix keeps
  // what follows the NUL, which a plain literal would lose.
  const std::vector<std::string> texts = {
      "",
      "Grüße aus Köln",
      "東京 \xF0\x9F\x9A\x80 emoji",
      "Area:Line:Value",
      "first\r\nsecond\nthird\rfourth",
      "nul\0inside"s,
      "\x7f\x01\x1f control",
      longText,
  };
  for (const std::string& text : texts) {
    const std::string encoded = Encode64(text);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(Decode64(encoded), text) << encoded;
  }
}

TEST(Base64Test, IgnoresAnIncompleteLastGroup) {
  EXPECT_EQ(Decode64("Zm9"), "");
  EXPECT_EQ(Decode64("Z"), "");
  // "Zm9v" is a full group and gives "foo"; the two characters left over are dropped, although
  // they would hold a "b" if padded.
  EXPECT_EQ(Decode64("Zm9vYg"), "foo");
  EXPECT_EQ(Decode64("Zm9vYmF"), "foo");
}

TEST(Base64Test, ReplacesInvalidUtf8InTheDecodedText) {
  const std::string r = "\xEF\xBF\xBD";
  // The count of replacements matters. E6 9D is a correct start of a longer sequence and becomes
  // one replacement, whereas ED cannot be followed by A0, so each of those three bytes is replaced
  // separately. The literal with "b" is split because b is a hex digit and would join the \xff
  // escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff" "b", "a" + r + "b"},
      {"\xE6\x9D" "x", r + "x"},                 // truncated sequence: one replacement
      {"\xED\xA0\x80", r + r + r},               // surrogate
      {"\xC0\xAF", r + r},                       // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"ok \xE6\x9D\xB1", "ok \xE6\x9D\xB1"},    // valid stays
      {"\xF0\x9F\x9A", r},                       // cut at the end
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(Decode64(Encode64(bytes)), expected) << Encode64(bytes);
  }
}

TEST(Base64Test, HostileInputNeverRaisesAndGivesValidUtf8) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // 100001 slashes are 25000 full groups of 0xFF bytes, none valid in UTF-8, plus one character
  // left over.
  const std::vector<std::string> inputs = {
      "====", "A===", "AA==AA==", "@@@@", "Zm9v\r\nYmFy", " Zm9v", "Zm=v",
      "\xff\xfe\xfd\xfc"s, "\0\0\0\0"s, allBytes, std::string(100001, '/'),
      Encode64(allBytes),
  };
  for (const std::string& input : inputs) {
    std::string decoded;
    EXPECT_NO_THROW(decoded = Decode64(input));
    EXPECT_TRUE(platform::IsValidUtf8(decoded));
  }
  // Padding inside the text shortens each group, so joined encodings decode.
  EXPECT_EQ(Decode64("YQ==Yg=="), "ab");
}

TEST(EscapeTest, EscapesBackslashQuotesAndNulOnce) {
  // Each input character is escaped once: a backslash and a quote become two backslashes, then a
  // backslash and the quote. A NUL turns into backslash and 0, while a backslash followed by the
  // digit 0 gets a second backslash, so the two stay distinct.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\0"s, "\\0"},
      {"\\", "\\\\"},
      {"a'b", "a\\'b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\\'", "\\\\\\'"},
      {"100%_\r\n\t", "100%_\r\n\t"},
      {"x\0y\\0"s, "x\\0y\\\\0"},
      {"Grüße", "Grüße"},
  };
  for (const auto& [value, escaped] : cases) {
    EXPECT_EQ(Escape(value), escaped) << value;
    EXPECT_EQ(EscapeAndQuote(value), "\"" + escaped + "\"") << value;
  }
  EXPECT_EQ(EscapeAndQuote(""), "\"\"");
  EXPECT_EQ(EscapeAndQuote("a'b"), "\"a\\'b\"");
}

TEST(SplitToStringsTest, SplitsUpToTheMaximumFieldCount) {
  struct Case {
    std::string Text;
    char Separator;
    // The last permitted field takes the unsplit rest, so 2 turns "a:b:c:d" into "a" and "b:c:d".
    // -1 means no limit; 0, 1 and -5 all leave the text whole.
    int32_t Max;
    std::vector<std::string> Fields;
  };
  const std::vector<Case> cases = {
      {"", ':', -1, {""}},
      {":", ':', -1, {"", ""}},
      {"plain", ':', -1, {"plain"}},
      {"a:b:c:d", ':', -1, {"a", "b", "c", "d"}},
      {"a::b:", ':', -1, {"a", "", "b", ""}},
      {"a:b:c:d", ':', 2, {"a", "b:c:d"}},
      {"a:b:c:d", ':', 3, {"a", "b", "c:d"}},
      {"a:b:c:d", ':', 10, {"a", "b", "c", "d"}},
      {"a:b", ':', 1, {"a:b"}},
      {"a:b", ':', 0, {"a:b"}},
      {"a:b", ':', -5, {"a:b"}},
      {"SET x 1", ' ', 3, {"SET", "x", "1"}},
      {"a;b", ':', -1, {"a;b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitToStrings(c.Text, c.Separator, c.Max), c.Fields)
        << "'" << c.Text << "' max " << c.Max;
  }
}

TEST(ProgramDirTest, IsTheFolderOfTheRunningProgram) {
  const std::string dir = GetProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  // The Linux link /proc/self/exe names the running binary, so the result must not depend on the
  // current directory.
  EXPECT_EQ(std::filesystem::path(dir), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(FileSizeTest, MeasuresFilesWithAndWithoutOpening) {
  testsupport::TempDir dir;
  const auto file = dir.Write("data.log", "12345").string();
  const auto empty = dir.Write("empty.log", "").string();
  // Both ways of measuring must agree, also in telling an empty file (0) from a missing one (-1).
  for (bool withoutOpen : {true, false}) {
    EXPECT_EQ(GetFileSize(file, withoutOpen), 5);
    EXPECT_EQ(GetFileSize(empty, withoutOpen), 0);
    EXPECT_EQ(GetFileSize((dir / "missing.log").string(), withoutOpen), -1);
    EXPECT_EQ(GetFileSize("", withoutOpen), -1);
  }
  // A folder cannot be opened as a file.
  EXPECT_EQ(GetFileSize(dir.Path().string(), false), -1);
}

TEST(DateTimeToUnixTest, CountsLocalWallClockSecondsTowardZero) {
  struct Case {
    platform::LocalDateTime Value;
    // Needs 64 bits: the values for 1900 and 9999 both lie outside the 32-bit range.
    int64_t Seconds;
  };
  // Milliseconds count before the cut toward zero: half a second before 1970 is -500 ms and gives
  // 0, and 23:59:58.999 is -1001 ms and gives -1.
  const std::vector<Case> cases = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 2, 0, 0, 0, 999}, 86400},
      {{2000, 3, 1, 0, 0, 0, 0}, 951868800},
      {{2024, 2, 29, 12, 34, 56, 500}, 1709210096},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},
      {{1969, 12, 31, 23, 59, 59, 500}, 0},
      {{1969, 12, 31, 23, 59, 58, 999}, -1},
      {{1900, 1, 1, 0, 0, 0, 0}, -2208988800},
      {{1600, 2, 29, 0, 0, 0, 0}, -11670998400},
      {{1, 1, 1, 0, 0, 0, 0}, -62135596800},
      {{9999, 12, 31, 23, 59, 59, 999}, 253402300799},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToUnix(c.Value), c.Seconds)
        << c.Value.Year << "-" << c.Value.Month << "-" << c.Value.Day;
  }
}

// Installs a time zone and a fixed clock for one test.
class FixedLocalTime {
 public:
  explicit FixedLocalTime(const char* zone) {
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = getenv("TZ")) FOldZone = old;
    setenv("TZ", zone, 1);
    // Makes the C library take over the changed TZ value.
    tzset();
  }
  ~FixedLocalTime() {
    platform::SetClock({});
    // An unset TZ must be removed again, not set to empty, since an empty value selects UTC
    // instead of the system's zone.
    if (FOldZone) {
      setenv("TZ", FOldZone->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void SetUtc(int64_t seconds, int milliseconds) {
    const platform::SystemTime t{std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds)};
    platform::SetClock([t] { return t; });
  }

 private:
  std::optional<std::string> FOldZone;
};

TEST(GetUnixTimeTest, IsLocalWallClockTimeWithoutZoneOffset) {
  // In this POSIX notation -1 means one hour east of UTC. Summer time runs from the last Sunday in
  // March to the last Sunday in October, so no zone database is needed.
  FixedLocalTime time("CET-1CEST,M3.5.0,M10.5.0/3");
  // 30.25 s after local midnight in winter (UTC+1) ...
  time.SetUtc(1705276830 - 3600, 250);
  EXPECT_EQ(GetUnixTime(), 1705276830);
  // The remainder is the seconds since local midnight. The clock stands at 23:00:30 UTC, so a
  // result in UTC would leave 82830 here.
  EXPECT_EQ(GetUnixTime() % 86400, 30);
  // ... and 5 s after local midnight in summer (UTC+2).
  time.SetUtc(1721001605 - 7200, 999);
  // The 999 ms are cut off, not rounded up to the next second.
  EXPECT_EQ(GetUnixTime(), 1721001605);
  EXPECT_EQ(GetUnixTime() % 86400, 5);
}

}  // namespace
