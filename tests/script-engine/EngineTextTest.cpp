// Tables for the engine's text helpers: case mapping and comparison, the
// integer syntax, comma text, line breaks, text files, and the exceptions
// with the class names scripts see. Single-threaded.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

// U converts the UTF-8 literals of the tables for the helpers under test; S turns results back so
// that failures print as readable text.
std::u16string U(std::string_view utf8) { return fsToUtf16(utf8); }
std::string S(std::u16string_view text) { return fsToUtf8(text); }

TEST(EngineCase, SimpleMappingKeepsTheLength) {
  struct Case {
    const char* Text;
    const char* Upper;
    const char* Lower;
  };
  // One code unit maps to one code unit, so "ß", whose full upper case is "SS", stays as it is.
  // The mapping need not be reversible: "ς" becomes "Σ", which goes back to "σ".
  const std::vector<Case> cases = {
      {"abc XYZ 09_", "ABC XYZ 09_", "abc xyz 09_"},
      {"äöü ÄÖÜ é", "ÄÖÜ ÄÖÜ É", "äöü äöü é"},
      {"ÿ", "Ÿ", "ÿ"},
      {"ß", "ß", "ß"},        // no one-to-one upper case
      {"ı İ", "I İ", "ı i"},  // dotless i and dotted I
      {"σς Σ", "ΣΣ Σ", "σς σ"},
      {"ǅ", "Ǆ", "ǆ"},            // title case digraph
      {"\u212A", "\u212A", "k"},  // Kelvin sign
      {"жЖ", "ЖЖ", "жж"},
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // beyond the BMP: unchanged
  };
  for (const Case& c : cases) {
    const std::u16string text = U(c.Text);
    EXPECT_EQ(S(fsUpperCase(text)), c.Upper) << c.Text;
    EXPECT_EQ(S(fsLowerCase(text)), c.Lower) << c.Text;
    EXPECT_EQ(fsUpperCase(text).size(), text.size()) << c.Text;
  }
  // An unpaired surrogate stays as it is.
  EXPECT_EQ(fsUpperCase(u"\xD801"), u"\xD801");
}

TEST(EngineCase, CompareTextIgnoresCaseAndOrdersByUpperCase) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  };
  // The order is that of upper-case code units, not of a dictionary: "ß" stays U+00DF and is
  // compared with "S", U+0053, so "Größe" sorts after "GRÖSSE".
  const std::vector<Case> cases = {
      {"begin", "BEGIN", 0},
      {"Größe", "GRÖSSE", 1},
      {"größe", "GRÖßE", 0},
      {"a", "b", -1},
      {"abc", "abcd", -1},
      {"", "", 0},
      {"_", "a", 1},  // "A" sorts before "_"
      {"Straße", "STRASSE", 1},
  };
  for (const Case& c : cases) {
    const int r = fsCompareText(U(c.A), U(c.B));
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
    EXPECT_EQ(fsSameText(U(c.A), U(c.B)), c.Sign == 0) << c.A << " vs " << c.B;
  }
}

TEST(EngineIntegers, PlatformSyntaxTable) {
  struct Case {
    const char16_t* Text;
    bool Valid;
    int32_t Value;
  };
  // Leading blanks are skipped, but a trailing blank or a leading tab is refused. The hexadecimal
  // prefix follows the optional sign, so "-$10" is -16. Decimal text has to fit the signed range,
  // while hexadecimal may fill all 32 bits: "$FFFFFFFF" is -1, and "$100000000" needs a 33rd bit
  // and is refused.
  const std::vector<Case> cases = {
      {u"0", true, 0},
      {u"  42", true, 42},
      {u"+7", true, 7},
      {u"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {u"2147483647", true, std::numeric_limits<int32_t>::max()},
      {u"$FF", true, 255},
      {u"0x1f", true, 31},
      {u"X10", true, 16},
      {u"-$10", true, -16},
      {u"$FFFFFFFF", true, -1},  // hexadecimal wraps
      {u"007", true, 7},
      {u"", false, 0},
      {u" ", false, 0},
      {u"12 ", false, 0},
      {u"\t1", false, 0},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"$100000000", false, 0},
      {u"$", false, 0},
      {u"0x", false, 0},
      {u"1e3", false, 0},
      {u"abc", false, 0},
      {u"$G", false, 0},
      {u"--1", false, 0},
      {u"\uFF11", false, 0},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    // 12345 is no value in the table, so a call that reports success without storing a result is
    // caught.
    int32_t value = 12345;
    EXPECT_EQ(fsTryStrToInt(c.Text, value), c.Valid) << S(c.Text);
    if (c.Valid) {
      EXPECT_EQ(value, c.Value) << S(c.Text);
      EXPECT_EQ(fsStrToInt(c.Text), c.Value);
    } else {
      EXPECT_THROW(fsStrToInt(c.Text), EfsConvertError) << S(c.Text);
    }
  }
}

TEST(EngineIntegers, SixtyFourBitLimits) {
  EXPECT_EQ(fsStrToInt64(u"9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(fsStrToInt64(u"-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(fsStrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
  // 2 to the power of 32 would become 0 if the value passed through 32 bits.
  EXPECT_EQ(fsStrToInt64(u"4294967296"), 4294967296LL);
  int64_t value = 0;
  EXPECT_FALSE(fsTryStrToInt64(u"9223372036854775808", value));
  // This text overflows several digits before its end, so a check made only after the last digit
  // could miss it.
  EXPECT_FALSE(fsTryStrToInt64(u"99999999999999999999999", value));
}

TEST(EngineIntegers, ConversionErrorNamesTheText) {
  try {
    fsStrToInt(u"abc");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

// A placeholder without an argument becomes empty text, so "one and " keeps its trailing blank.
// "%%" gives one percent sign, while "%d" and a lone "%" at the end are copied unchanged.
TEST(EngineFormat, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(fsFormat(u"Language '%s' not found", {u"Cobol"}), u"Language 'Cobol' not found");
  EXPECT_EQ(fsFormat(u"%s-%s", {u"a", u"b"}), u"a-b");
  EXPECT_EQ(fsFormat(u"%s and %s", {u"one"}), u"one and ");
  EXPECT_EQ(fsFormat(u"100%% %d %", {}), u"100% %d %");
  EXPECT_EQ(fsFormat(u"%s", {u"%s"}), u"%s");  // arguments are not scanned again
}

TEST(EngineCommaText, SplitsLikeAStringList) {
  struct Case {
    const char16_t* Text;
    std::vector<std::u16string> Parts;
  };
  // Blanks separate parts as commas do, but blanks around a comma add no empty part. Two adjacent
  // commas, or one at the end, do give an empty part, while an empty text gives no parts at all.
  // Inside quotes a doubled quote stands for one, and a missing closing quote lets the part run to
  // the end.
  const std::vector<Case> cases = {
      {u"{,}", {u"{", u"}"}},
      {u"(*,*)", {u"(*", u"*)"}},
      {u"/\\,/\\", {u"/\\", u"/\\"}},
      {u"a b", {u"a", u"b"}},
      {u"  a ,  b  ", {u"a", u"b"}},
      {u"\"a b\",c", {u"a b", u"c"}},
      {u"\"x\"\"y\"", {u"x\"y"}},
      {u"\"open", {u"open"}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u"a,", {u"a", u""}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fsSplitCommaText(c.Text), c.Parts) << S(c.Text);
  }
  // The s suffix passes the text beyond the zero character, so it is the splitter that has to stop
  // there and drop ",b".
  EXPECT_EQ(fsSplitCommaText(u"a\0,b"s), (std::vector<std::u16string>{u"a"}));
}

TEST(EngineLineBreaks, EveryBreakBecomesCrLf) {
  struct Case {
    const char16_t* Text;
    const char16_t* Expected;
  };
  // CR LF counts as one break, and a last line without a break gets one, so "a" grows to "a\r\n"
  // while an empty text stays empty.
  const std::vector<Case> cases = {
      {u"", u""},
      {u"a", u"a\r\n"},
      {u"a\r\n", u"a\r\n"},
      {u"a\nb\n", u"a\r\nb\r\n"},
      {u"a\rb", u"a\r\nb\r\n"},
      {u"a\r\n\r\nb", u"a\r\n\r\nb\r\n"},
      {u"a\n\r", u"a\r\n\r\n"},  // LF then a lone CR: two breaks
      {u"\n", u"\r\n"},
      {u"x\r\ny\nz\rw", u"x\r\ny\r\nz\r\nw\r\n"},
  };
  for (const Case& c : cases) {
    const std::u16string once = fsNormalizeLineBreaks(c.Text);
    EXPECT_EQ(once, c.Expected) << S(c.Text);
    // A second pass must change nothing, so text that is already normalised may be passed in
    // again.
    EXPECT_EQ(fsNormalizeLineBreaks(once), once) << S(c.Text);
  }
}

TEST(EngineTextFiles, DecodeByteOrderMarksUtf8AndWindows1252) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::u16string Expected;
  };
  // The UTF-16 LE literal is split after the mark because "a" is a hexadecimal digit and would be
  // taken into the \xFE escape. Rows with zero bytes need the s suffix, or they would end at the
  // first zero.
  const std::vector<Case> cases = {
      {"plain UTF-8", "x := 'ä';", u"x := 'ä';"},
      {"UTF-8 BOM", "\xEF\xBB\xBFx\xE2\x82\xAC", u"x€"},
      {"UTF-16 LE BOM",
       "\xFF\xFE"
       "a\0\xE4\0"s,
       u"aä"},
      {"UTF-16 BE BOM, surrogate pair", "\xFE\xFF\0a\xD8\x3D\xDE\x00"s, u"a\U0001F600"},
      {"invalid UTF-8 read as Windows-1252", "M\xFCller \x80", u"Müller €"},
      {"empty", "", u""},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(fsDecodeText(c.Bytes), c.Expected) << c.Name;
    EXPECT_EQ(fsReadTextFile(dir.Write("f.txt", c.Bytes)), c.Expected) << c.Name;
  }
}

TEST(EngineTextFiles, MissingFileOrFolderRaisesOpenError) {
  testsupport::TempDir dir;
  const auto missing = dir / "none.txt";
  try {
    fsReadTextFile(missing);
    FAIL() << "no exception";
  } catch (const EfsFOpenError& e) {
    EXPECT_EQ(S(e.Message()), "Cannot open file \"" + missing.string() + "\". No such file or directory");
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
  }
  // POSIX lets a folder be opened for reading although its content cannot be read as a file, so
  // this case needs a check beyond a failed open.
  EXPECT_THROW(fsReadTextFile(dir.Path()), EfsFOpenError);
}

TEST(EngineErrors, WhatScriptsSeeOfAnyException) {
  struct Case {
    const char* Name;
    std::exception_ptr Error;
    std::u16string Message;
    std::u16string ClassName;
  };
  // Engine and platform exceptions keep their own class names, std::bad_alloc becomes
  // "EOutOfMemory" and the other standard exception here plain "Exception". The text of
  // std::bad_alloc differs between standard libraries, so the expected message is taken from
  // what().
  const std::vector<Case> cases = {
      {"engine", std::make_exception_ptr(EfsException(u"Größe \U0001F600")), u"Größe \U0001F600",
       u"Exception"},
      {"engine conversion", std::make_exception_ptr(EfsConvertError::InvalidFloat(u"1,5")),
       u"'1,5' is not a valid floating point value", u"EConvertError"},
      {"list", std::make_exception_ptr(EfsListError::IndexOutOfBounds(-1)), u"List index out of bounds (-1)",
       u"EListError"},
      {"stream", std::make_exception_ptr(EfsReadError()), u"Stream read error", u"EReadError"},
      {"platform", std::make_exception_ptr(platform::EConvertError("bad ä")), u"bad ä", u"EConvertError"},
      {"standard", std::make_exception_ptr(std::runtime_error("boom")), u"boom", u"Exception"},
      {"allocation", std::make_exception_ptr(std::bad_alloc()), U(std::bad_alloc().what()), u"EOutOfMemory"},
  };
  for (const Case& c : cases) {
    try {
      // Throwing from the exception_ptr restores the exact type, and catching by reference keeps
      // it, so the helpers can tell the rows apart through a std::exception.
      std::rethrow_exception(c.Error);
    } catch (const std::exception& e) {
      EXPECT_EQ(fsExceptionMessage(e), c.Message) << c.Name;
      EXPECT_EQ(fsExceptionClassName(e), c.ClassName) << c.Name;
    }
  }
  // The rest of the system reads the same message as UTF-8.
  EXPECT_STREQ(EfsException(u"Größe").what(), "Größe");
}

}  // namespace
