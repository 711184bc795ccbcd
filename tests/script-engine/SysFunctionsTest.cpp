// The system function library through the call protocol: one table per
// category (function and arguments against the result's kind and value, or
// the error raised), var parameters, locale-dependent functions under two
// settings, the clock, the random generator, the message sink and
// automation objects.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineFormat.h"
#include "tests/script-engine/LibraryTestSupport.h"

namespace {

using libtest::Array;
using libtest::Call;
using libtest::Eval;
using libtest::S;
using libtest::Text;
using libtest::VarResult;

// Calls library functions by name with ready-made arguments and compares the outcome as text: the
// kind and value of the result, or "!" with the exception class and message. Most checks are rows
// of a table run by the fixture's Check; var parameters are read back with VarResult after the
// call that set them. The fixture installs ISO format settings before each of its tests, since
// many of the expected texts depend on separators and date order. The clock, time zone, message
// sink and automation classes are shared by the process, so a test that changes one of them puts
// it back itself.
struct TCase {
  const char16_t* Function;
  std::vector<Variant> Args;
  const char* Expected;
};

// ISO dates and "." decimals, as the services run.
TfsFormatSettings IsoSettings() {
  TfsFormatSettings s;
  s.DecimalSeparator = u'.';
  s.ThousandSeparator = u',';
  s.DateSeparator = u'-';
  s.TimeSeparator = u':';
  // In a date picture "/" stands for the date separator, so with "-" set above a date prints as
  // 2024-03-10.
  s.ShortDateFormat = u"yyyy/mm/dd";
  s.LongTimeFormat = u"hh:nn:ss";
  return s;
}

// A "," decimal and "dd.mm.yyyy" locale.
TfsFormatSettings CommaSettings() {
  // Starts from the ISO settings, so the time separator and time format stay the same and only
  // numbers and dates differ.
  TfsFormatSettings s = IsoSettings();
  s.DecimalSeparator = u',';
  s.ThousandSeparator = u'.';
  s.DateSeparator = u'.';
  // The dots are written out here, and the date separator is a dot as well, so printing and
  // parsing agree on 10.03.2024.
  s.ShortDateFormat = u"dd.mm.yyyy";
  return s;
}

class SysFunctions : public ::testing::Test {
 protected:
  // FGuard is a member, so it is constructed before this body changes the settings and destroyed
  // only after the test has finished.
  SysFunctions() { fsSetFormatSettings(IsoSettings()); }

  static void Check(const std::vector<TCase>& Cases) {
    for (const TCase& c : Cases) {
      // The row number is the distance of c from the start of the vector. This works because c is
      // a reference to the element; with a copy the subtraction would be meaningless.
      EXPECT_EQ(Eval(c.Function, c.Args), c.Expected) << S(c.Function) << " case " << (&c - Cases.data());
    }
  }

  valuetest::TFormatGuard FGuard;
};

constexpr double kSunday = 45361;  // 2024-03-10
// Too large for 32 bits, so a conversion that narrows its argument on the way would show.
const int64_t kTwoPow40 = int64_t{1} << 40;

// The integer rows sit on the 32-bit edge: 2147483648 is one too many for StrToInt but fits
// StrToInt64. True turns into '-1', while the way back takes both words in any case shown and the
// digits 1 and 0. DateTimeToStr leaves the time out at exactly midnight, so a whole day number
// prints as a date alone. Text with anything left over, such as '12x' or '2024-03-10x', is refused
// and not cut short.
TEST_F(SysFunctions, Conversions) {
  Check({
      {u"IntToStr", {Variant(kTwoPow40)}, "UnicodeString '1099511627776'"},
      {u"IntToStr", {Variant(1099511627776.0)}, "UnicodeString '1099511627776'"},
      {u"IntToStr", {Variant(-5)}, "UnicodeString '-5'"},
      {u"FloatToStr", {Variant(1.5)}, "UnicodeString '1.5'"},
      {u"FloatToStr", {Variant(1e20)}, "UnicodeString '1E20'"},
      {u"FloatToStr", {Variant(3)}, "UnicodeString '3'"},
      {u"BoolToStr", {Variant(true)}, "UnicodeString '-1'"},
      {u"BoolToStr", {Variant(false)}, "UnicodeString '0'"},
      {u"VarToStr", {Variant::Null()}, "UnicodeString ''"},
      {u"VarToStr", {Variant(12)}, "UnicodeString '12'"},
      {u"StrToInt", {Variant(u"$FF")}, "Integer 255"},
      {u"StrToInt", {Variant(u"12x")}, "!EConvertError: '12x' is not a valid integer value"},
      {u"StrToInt", {Variant(u"2147483648")}, "!EConvertError: '2147483648' is not a valid integer value"},
      {u"StrToInt64", {Variant(u"2147483648")}, "Int64 2147483648"},
      {u"StrToFloat", {Variant(u"1.5")}, "Double 1.5"},
      {u"StrToFloat", {Variant(u"abc")}, "!EConvertError: 'abc' is not a valid floating point value"},
      {u"StrToBool", {Variant(u"true")}, "Boolean True"},
      {u"StrToBool", {Variant(u"FALSE")}, "Boolean False"},
      {u"StrToBool", {Variant(u"1")}, "Boolean True"},
      {u"StrToBool", {Variant(u"0")}, "Boolean False"},
      {u"StrToBool", {Variant(u"yes")}, "!EConvertError: 'yes' is not a valid boolean value"},
      {u"StrToDate", {Variant(u"2024-03-10")}, "Date 45361"},
      {u"StrToDate", {Variant(u"2024-02-30")}, "!EConvertError: '2024-02-30' is not a valid date"},
      {u"StrToTime", {Variant(u"06:00")}, "Date 0.25"},
      {u"StrToTime", {Variant(u"6:00 PM")}, "Date 0.75"},
      {u"StrToTime", {Variant(u"25:00")}, "!EConvertError: '25:00' is not a valid time"},
      {u"StrToDateTime", {Variant(u"2024-03-10 06:00")}, "Date 45361.25"},
      {u"StrToDateTime", {Variant(u"2024-03-10x")}, "!EConvertError: '2024-03-10x' is not a valid date and time"},
      {u"DateToStr", {Variant(kSunday + 0.25)}, "UnicodeString '2024-03-10'"},
      {u"TimeToStr", {Variant(kSunday + 0.25)}, "UnicodeString '06:00:00'"},
      {u"DateTimeToStr", {Variant(kSunday + 0.25)}, "UnicodeString '2024-03-10 06:00:00'"},
      {u"DateTimeToStr", {Variant(kSunday)}, "UnicodeString '2024-03-10'"},
  });
}

TEST_F(SysFunctions, Format) {
  // Format needs an array as its second argument even when the picture uses no values; a plain
  // value raises EVariantNotAnArrayError.
  const Variant none = Array({});
  // An index such as %0:s also moves the position for what follows, so the plain %s after it takes
  // argument 1 and gives 'b a b'. A "*" takes the width from the arguments. For %e the precision
  // counts all digits, so %.3e of zero is 0.00E+000. Hexadecimal follows the width of the
  // argument: -1 gives eight F digits as a 32-bit value and sixteen as a 64-bit one. Kinds are
  // strict: an integer is refused by both %s and %f, though Null passes %d as 0.
  Check({
      {u"Format", {Variant(u"%d items"), Array({Variant(5)})}, "UnicodeString '5 items'"},
      {u"Format",
       {Variant(u"%5.2f|%-6s|%x|%.3d"), Array({Variant(3.14159), Variant(u"ab"), Variant(255), Variant(7)})},
       "UnicodeString ' 3.14|ab    |FF|007'"},
      {u"Format", {Variant(u"%1:s %0:s %s"), Array({Variant(u"a"), Variant(u"b")})}, "UnicodeString 'b a b'"},
      {u"Format", {Variant(u"%*d"), Array({Variant(4), Variant(7)})}, "UnicodeString '   7'"},
      {u"Format", {Variant(u"%e"), Array({Variant(1234.5)})}, "UnicodeString '1.23450000000000E+003'"},
      {u"Format", {Variant(u"%g"), Array({Variant(0.5)})}, "UnicodeString '0.5'"},
      {u"Format", {Variant(u"%n"), Array({Variant(1234567.891)})}, "UnicodeString '1,234,567.89'"},
      {u"Format", {Variant(u"%.1f"), Array({Variant(0.05)})}, "UnicodeString '0.1'"},
      {u"Format", {Variant(u"%u"), Array({Variant(-1)})}, "UnicodeString '4294967295'"},
      {u"Format", {Variant(u"%d"), Array({Variant(kTwoPow40)})}, "UnicodeString '1099511627776'"},
      {u"Format", {Variant(u"%.2s"), Array({Variant(u"abc")})}, "UnicodeString 'ab'"},
      {u"Format", {Variant(u"%p|%x|%x"), Array({Variant(255), Variant(-1), Variant(int64_t{-1})})},
       "UnicodeString '000000FF|FFFFFFFF|FFFFFFFFFFFFFFFF'"},
      {u"Format", {Variant(u"%e|%.3e"), Array({Variant(-0.000123), Variant(0.0)})},
       "UnicodeString '-1.23000000000000E-004|0.00E+000'"},
      {u"Format", {Variant(u"%-4d|%4s|%.0f"), Array({Variant(int16_t{7}), Variant(u"x"), Variant(2.5)})},
       "UnicodeString '7   |   x|3'"},
      {u"Format", {Variant(u"%d|%s"), Array({Variant::Null(), Variant(u"")})}, "UnicodeString '0|'"},
      {u"Format", {Variant(u"100%%"), none}, "UnicodeString '100%'"},
      {u"Format", {Variant(u"%s"), Array({Variant(5)})},
       "!EConvertError: Format '%s' invalid or incompatible with argument"},
      {u"Format", {Variant(u"%f"), Array({Variant(5)})},
       "!EConvertError: Format '%f' invalid or incompatible with argument"},
      {u"Format", {Variant(u"%d"), Array({Variant(true)})},
       "!EConvertError: Format '%d' invalid or incompatible with argument"},
      {u"Format", {Variant(u"%d %d"), Array({Variant(1)})}, "!EConvertError: No argument for format '%d %d'"},
      {u"Format", {Variant(u"50%"), none}, "!EConvertError: Format '50%' invalid or incompatible with argument"},
      {u"Format", {Variant(u"%y"), Array({Variant(1)})},
       "!EConvertError: Format '%y' invalid or incompatible with argument"},
      {u"Format", {Variant(u"%d"), Variant(5)}, "!EVariantNotAnArrayError: Variant is not an array"},
      // A width is bounded, not a request for any amount of memory.
      {u"Format", {Variant(u"%999999999d"), Array({Variant(1)})}, "!EConvertError: Format '%999999999d' invalid or incompatible with argument"},
  });
}

// Sections separated by ";" serve positive, negative and zero values. With one section the minus
// sign is added, but -0.001 rounds to zero and prints without it. Halves round away from zero
// here, so 2.5 gives 3. An empty picture, or a number as large as 1e20, falls back to the general
// form.
TEST_F(SysFunctions, FormatPicturesAndMasks) {
  // In a mask the field after the first ";" tells whether the input already holds the literals:
  // with 0 they are added to '5551234567', with 1 '12/34' is expected to carry them. A "/" prints
  // as the date separator. A leading "!" puts the padding on the left, so '1' in three places
  // gives '  1' and not '1  '. A backslash makes the next character a literal, and ">" turns
  // letters to upper case.
  Check({
      {u"FormatFloat", {Variant(u"0.00"), Variant(3.14159)}, "UnicodeString '3.14'"},
      {u"FormatFloat", {Variant(u"#,##0.00"), Variant(1234567.891)}, "UnicodeString '1,234,567.89'"},
      {u"FormatFloat", {Variant(u"0.##"), Variant(1)}, "UnicodeString '1'"},
      {u"FormatFloat", {Variant(u"0.##"), Variant(u"2.5")}, "UnicodeString '2.5'"},
      {u"FormatFloat", {Variant(u"000"), Variant(7)}, "UnicodeString '007'"},
      {u"FormatFloat", {Variant(u"#"), Variant(0)}, "UnicodeString ''"},
      {u"FormatFloat", {Variant(u"0"), Variant(2.5)}, "UnicodeString '3'"},
      {u"FormatFloat", {Variant(u"0.00;(0.00)"), Variant(-1.5)}, "UnicodeString '(1.50)'"},
      {u"FormatFloat", {Variant(u"0.00"), Variant(-1.5)}, "UnicodeString '-1.50'"},
      {u"FormatFloat", {Variant(u"0.0;-0.0;'zero'"), Variant(0)}, "UnicodeString 'zero'"},
      {u"FormatFloat", {Variant(u"0.00"), Variant(-0.001)}, "UnicodeString '0.00'"},
      {u"FormatFloat", {Variant(u"0.00E+00"), Variant(12345)}, "UnicodeString '1.23E+04'"},
      {u"FormatFloat", {Variant(u"0.0e-0"), Variant(0.00125)}, "UnicodeString '1.3e-3'"},
      {u"FormatFloat", {Variant(u"\"$\"#,##0.00"), Variant(5)}, "UnicodeString '$5.00'"},
      {u"FormatFloat", {Variant(u""), Variant(1.5)}, "UnicodeString '1.5'"},
      {u"FormatFloat", {Variant(u"0"), Variant(1e20)}, "UnicodeString '1E20'"},
      {u"FormatDateTime", {Variant(u"yyyy-mm-dd hh:nn"), Variant(kSunday + 0.25)}, "UnicodeString '2024-03-10 06:00'"},
      {u"FormatDateTime", {Variant(u"dddd d mmmm"), Variant(kSunday)}, "UnicodeString 'Sunday 10 March'"},
      {u"FormatMaskText", {Variant(u"!(999)000-0000;0;_"), Variant(u"5551234567")}, "UnicodeString '(555)123-4567'"},
      {u"FormatMaskText", {Variant(u">LL-00;0"), Variant(u"ab12")}, "UnicodeString 'AB-12'"},
      {u"FormatMaskText", {Variant(u"00/00;1;_"), Variant(u"12/34")}, "UnicodeString '12-34'"},
      {u"FormatMaskText", {Variant(u"000;0"), Variant(u"1")}, "UnicodeString '1  '"},
      {u"FormatMaskText", {Variant(u"!000;0"), Variant(u"1")}, "UnicodeString '  1'"},
      {u"FormatMaskText", {Variant(u"\\A00;0"), Variant(u"12")}, "UnicodeString 'A12'"},
  });
}

TEST_F(SysFunctions, Dates) {
  // Days of the week run from 1 for Sunday to 7 for Saturday, and a time of day does not shift
  // them: 45367.5 is still Saturday. The leap-year rows cover both century rules, as 2000 divides
  // by 400 and 1900 does not. Days, hours and months outside the calendar raise an error and do
  // not roll over.
  Check({
      {u"EncodeDate", {Variant(2024), Variant(3), Variant(10)}, "Date 45361"},
      {u"EncodeDate", {Variant(2023), Variant(2), Variant(29)}, "!EConvertError: Invalid argument to date encode"},
      {u"EncodeTime", {Variant(6), Variant(0), Variant(0), Variant(0)}, "Date 0.25"},
      {u"EncodeTime", {Variant(24), Variant(0), Variant(0), Variant(0)},
       "!EConvertError: Invalid argument to time encode"},
      {u"DayOfWeek", {Variant(kSunday)}, "Integer 1"},
      {u"DayOfWeek", {Variant(kSunday + 6.5)}, "Integer 7"},
      {u"IsLeapYear", {Variant(2000)}, "Boolean True"},
      {u"IsLeapYear", {Variant(1900)}, "Boolean False"},
      {u"DaysInMonth", {Variant(2024), Variant(2)}, "Integer 29"},
      {u"DaysInMonth", {Variant(2023), Variant(2)}, "Integer 28"},
      {u"DaysInMonth", {Variant(2023), Variant(12)}, "Integer 31"},
      {u"DaysInMonth", {Variant(2024), Variant(13)}, "!EConvertError: '13' is not a valid month"},
      {u"DaysInMonth", {Variant(2024), Variant(0)}, "!EConvertError: '0' is not a valid month"},
  });

  // The zeros only fill the places of the var parameters. VarResult counts parameters from 0,
  // where the date itself stands, so the year is number 1.
  Call(u"DecodeDate", {Variant(kSunday + 0.75), Variant(0), Variant(0), Variant(0)});
  EXPECT_EQ(Text(VarResult(u"DecodeDate", 1)), "Integer 2024");
  EXPECT_EQ(Text(VarResult(u"DecodeDate", 2)), "Integer 3");
  EXPECT_EQ(Text(VarResult(u"DecodeDate", 3)), "Integer 10");
  // A day has 86400 seconds, so this is 18:00 plus 1.5 seconds. That fraction has no exact binary
  // form, so the expected 500 milliseconds depend on rounding and not on an exact input.
  Call(u"DecodeTime", {Variant(kSunday + 0.75 + 1.5 / 86400), Variant(0), Variant(0), Variant(0), Variant(0)});
  EXPECT_EQ(Text(VarResult(u"DecodeTime", 1)), "Integer 18");
  EXPECT_EQ(Text(VarResult(u"DecodeTime", 2)), "Integer 0");
  EXPECT_EQ(Text(VarResult(u"DecodeTime", 3)), "Integer 1");
  EXPECT_EQ(Text(VarResult(u"DecodeTime", 4)), "Integer 500");
}

TEST_F(SysFunctions, DateTimeAndNowComeFromTheClockInLocalTime) {
  const char* oldTz = getenv("TZ");
  // Copied at once because setenv may overwrite or free the text that getenv points to. From then
  // on oldTz is only compared with null.
  const std::string saved = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "UTC", 1);
  // The C library reads TZ again on this call, so it follows each change of the variable,
  // including the one that restores it.
  tzset();
  // 2024-03-10 06:00:00.250 UTC.
  platform::SetClock([] { return platform::SystemTime(std::chrono::milliseconds(1710050400250)); });
  // 250 ms is 0.25 / 86400, about 0.0000028935 of a day, on top of the 0.25 for 06:00. Date keeps
  // the whole part of this value and Time the fraction.
  EXPECT_EQ(Eval(u"Now"), "Date 45361.250002893517");
  EXPECT_EQ(Eval(u"Date"), "Date 45361");
  EXPECT_EQ(Eval(u"Time"), "Date 0.25000289351851851");
  platform::SetClock({});
  // An unset TZ and an empty one are different states, so the variable is removed again if it was
  // not there before.
  if (oldTz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(SysFunctions, Strings) {
  // Positions count from 1, and Copy treats a start of 0 like 1, while a count running past the
  // end is cut to what is there. Length gives the number of elements of an array and otherwise the
  // length of the value as text, so 12345 has 5. Pos respects case and does not find an empty
  // text. NameCase starts a new word only after a space, hence 'O'neil-smith'. Chr takes one
  // UTF-16 unit, so 70000 is out of range.
  Check({
      {u"Length", {Variant::CreateArray(std::vector<TfsArrayBound>{{0, 4}})}, "Integer 5"},
      {u"Length", {Variant(12345)}, "Integer 5"},
      {u"Length", {Variant(u"abc")}, "Integer 3"},
      {u"Copy", {Variant(u"abcdef"), Variant(3), Variant(2)}, "UnicodeString 'cd'"},
      {u"Copy", {Variant(u"abcdef"), Variant(10), Variant(2)}, "UnicodeString ''"},
      {u"Copy", {Variant(u"abcdef"), Variant(0), Variant(2)}, "UnicodeString 'ab'"},
      {u"Copy", {Variant(u"abcdef"), Variant(2), Variant(-1)}, "UnicodeString ''"},
      {u"Copy", {Variant(u"abcdef"), Variant(5), Variant(100)}, "UnicodeString 'ef'"},
      {u"Pos", {Variant(u"cd"), Variant(u"abcdef")}, "Integer 3"},
      {u"Pos", {Variant(u"CD"), Variant(u"abcdef")}, "Integer 0"},
      {u"Pos", {Variant(u""), Variant(u"abc")}, "Integer 0"},
      {u"Uppercase", {Variant(u"abc\u00e4")}, "UnicodeString 'ABC\u00c4'"},
      {u"Lowercase", {Variant(u"ABC\u00c4")}, "UnicodeString 'abc\u00e4'"},
      {u"Trim", {Variant(u" \t x y \r\n")}, "UnicodeString 'x y'"},
      {u"NameCase", {Variant(u"hELLO wORLD")}, "UnicodeString 'Hello World'"},
      {u"NameCase", {Variant(u"a  b")}, "UnicodeString 'A  B'"},
      {u"NameCase", {Variant(u"o'neil-SMITH")}, "UnicodeString 'O'neil-smith'"},
      {u"CompareText", {Variant(u"abc"), Variant(u"ABC")}, "Integer 0"},
      {u"Chr", {Variant(65)}, "UnicodeString 'A'"},
      {u"Chr", {Variant(70000)}, "!EConvertError: '70000' is not a valid character code"},
      {u"Chr", {Variant(-1)}, "!EConvertError: '-1' is not a valid character code"},
      {u"Ord", {Variant(u"AB")}, "Integer 65"},
      {u"Ord", {Variant(u"")}, "!EConvertError: '' is not a valid character"},
  });
  // Only the sign is checked. By character code 'a' comes after 'A', so a negative result shows
  // that case was ignored and the third letter decided.
  EXPECT_LT(Call(u"CompareText", {Variant(u"abc"), Variant(u"ABD")}).AsInteger(), 0);
  EXPECT_GT(Call(u"CompareText", {Variant(u"b"), Variant(u"A")}).AsInteger(), 0);
}

TEST_F(SysFunctions, VarParametersWriteBack) {
  struct TVarCase {
    const char16_t* Function;
    std::vector<Variant> Args;
    // Index of the argument that the function writes back, counted from 0. Insert changes its
    // second argument, the others their first.
    int32_t VarIndex;
    const char* Expected;
  };
  const Variant array = Variant::CreateArray(std::vector<TfsArrayBound>{{0, 4}});
  // Delete leaves the text alone when the start is 0 or the count is negative, whereas Insert
  // moves a position out of range to the nearest end. SetLength fills a longer string with spaces,
  // and for an array it sets the number of elements, so 10 gives the bounds 0..9. Inc without a
  // step adds 1. Taking -1 from 2147483647 leaves the 32-bit range, and the result widens to Int64
  // where a wrap would turn it negative.
  const std::vector<TVarCase> cases = {
      {u"Delete", {Variant(u"abcdef"), Variant(2), Variant(3)}, 0, "UnicodeString 'aef'"},
      {u"Delete", {Variant(u"abc"), Variant(0), Variant(2)}, 0, "UnicodeString 'abc'"},
      {u"Delete", {Variant(u"abc"), Variant(2), Variant(100)}, 0, "UnicodeString 'a'"},
      {u"Delete", {Variant(u"abc"), Variant(2), Variant(-1)}, 0, "UnicodeString 'abc'"},
      {u"DeleteStr", {Variant(u"abcdef"), Variant(1), Variant(1)}, 0, "UnicodeString 'bcdef'"},
      {u"Insert", {Variant(u"XY"), Variant(u"abc"), Variant(2)}, 1, "UnicodeString 'aXYbc'"},
      {u"Insert", {Variant(u"XY"), Variant(u"abc"), Variant(0)}, 1, "UnicodeString 'XYabc'"},
      {u"Insert", {Variant(u"XY"), Variant(u"abc"), Variant(10)}, 1, "UnicodeString 'abcXY'"},
      {u"SetLength", {Variant(u"abcdef"), Variant(2)}, 0, "UnicodeString 'ab'"},
      {u"SetLength", {Variant(u"ab"), Variant(4)}, 0, "UnicodeString 'ab  '"},
      {u"SetLength", {array, Variant(10)}, 0, "Array Variant [0..9]"},
      {u"Inc", {Variant(5)}, 0, "Integer 6"},
      {u"Inc", {Variant(5), Variant(5)}, 0, "Integer 10"},
      {u"Dec", {Variant(5)}, 0, "Integer 4"},
      {u"Dec", {Variant(2147483647), Variant(-1)}, 0, "Int64 2147483648"},
  };
  for (const TVarCase& c : cases) {
    Call(c.Function, c.Args);
    // Read straight after the call, since several rows use the same function and a later call
    // would set its parameters anew.
    EXPECT_EQ(Text(VarResult(c.Function, c.VarIndex)), c.Expected) << S(c.Function) << " case " << (&c - cases.data());
  }
  // A number is neither a string nor an array, so it has no length to set. For the two kinds that
  // have one, a length of two thousand million is refused with a different error each.
  EXPECT_EQ(Eval(u"SetLength", {Variant(12), Variant(3)}), "!EVariantNotAnArrayError: Variant is not an array");
  EXPECT_EQ(Eval(u"SetLength", {Variant(u"ab"), Variant(2000000000)}), "!ERangeError: Range check error");
  EXPECT_EQ(Eval(u"SetLength", {array, Variant(2000000000)}),
            "!EVariantArrayCreateError: Error creating variant or safe array");
}

TEST_F(SysFunctions, Mathematics) {
  // Round takes halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, unlike the number
  // pictures, which give 3 for 2.5. Round and Trunc return Integer when the value fits 32 bits,
  // Int64 when it needs more, and raise EInvalidOp when it exceeds that too, as 1e19 does. Int and
  // Abs return a Double even for whole numbers. Numeric text is converted first, but Null is an
  // error. Ln tells zero, a division by zero, from a negative argument, an invalid operation.
  Check({
      {u"Round", {Variant(2.5)}, "Integer 2"},
      {u"Round", {Variant(3.5)}, "Integer 4"},
      {u"Round", {Variant(-2.5)}, "Integer -2"},
      {u"Round", {Variant(u"2.5")}, "Integer 2"},
      {u"Round", {Variant(1e10)}, "Int64 10000000000"},
      {u"Round", {Variant(1e19)}, "!EInvalidOp: Invalid floating point operation"},
      {u"Trunc", {Variant(-2.7)}, "Integer -2"},
      {u"Trunc", {Variant(-1e10 - 0.5)}, "Int64 -10000000000"},
      {u"Trunc", {Variant(-1e300)}, "!EInvalidOp: Invalid floating point operation"},
      {u"Int", {Variant(2.7)}, "Double 2"},
      {u"Int", {Variant(-2.7)}, "Double -2"},
      {u"Frac", {Variant(2.5)}, "Double 0.5"},
      {u"Sqrt", {Variant(16)}, "Double 4"},
      {u"Sqrt", {Variant(-1)}, "!EInvalidOp: Invalid floating point operation"},
      {u"Abs", {Variant(u"-3.5")}, "Double 3.5"},
      {u"Abs", {Variant(-3)}, "Double 3"},
      {u"Sin", {Variant(0)}, "Double 0"},
      {u"Cos", {Variant(0)}, "Double 1"},
      {u"ArcTan", {Variant(0)}, "Double 0"},
      {u"Tan", {Variant(0)}, "Double 0"},
      {u"Exp", {Variant(0)}, "Double 1"},
      {u"Exp", {Variant(1000)}, "!EOverflow: Floating point overflow"},
      {u"Ln", {Variant(1)}, "Double 0"},
      {u"Ln", {Variant(0)}, "!EZeroDivide: Floating point division by zero"},
      {u"Ln", {Variant(-1)}, "!EInvalidOp: Invalid floating point operation"},
      {u"Pi", {}, "Double 3.1415926535897931"},
      {u"Abs", {Variant::Null()}, "!EVariantTypeCastError: Could not convert variant of type (Null) into type (Double)"},
  });
}

TEST_F(SysFunctions, Others) {
  // The Valid functions answer False where the conversion would raise, for Null or for a number
  // beyond 32 bits. ExtractFilePath cuts after the last slash, backslash or colon, whichever comes
  // last. VarArrayCreate takes low and high bounds in pairs, so a single bound is an error.
  // VarType of an array adds the array flag 8192 to the element type: 8192 + 12 for Variant
  // elements is 8204.
  Check({
      {u"RaiseException", {Variant(u"boom")}, "!Exception: boom"},
      {u"ValidInt", {Variant(u"12")}, "Boolean True"},
      {u"ValidInt", {Variant(u"x")}, "Boolean False"},
      {u"ValidInt", {Variant(u"99999999999")}, "Boolean False"},
      {u"ValidInt", {Variant::Null()}, "Boolean False"},
      {u"ValidFloat", {Variant(u"1.5")}, "Boolean True"},
      {u"ValidFloat", {Variant(u"1,5")}, "Boolean False"},
      {u"ValidDate", {Variant(u"2020-02-29")}, "Boolean True"},
      {u"ValidDate", {Variant(u"2021-02-29")}, "Boolean False"},
      {u"ValidDate", {Variant::FromDate(kSunday)}, "Boolean True"},
      {u"ExtractFilePath", {Variant(u"C:\\dir\\file.txt")}, "UnicodeString 'C:\\dir\\'"},
      {u"ExtractFilePath", {Variant(u"/var/x/y.txt")}, "UnicodeString '/var/x/'"},
      {u"ExtractFilePath", {Variant(u"C:file")}, "UnicodeString 'C:'"},
      {u"ExtractFilePath", {Variant(u"file")}, "UnicodeString ''"},
      {u"VarArrayCreate", {Array({Variant(0), Variant(4)}), Variant(varInteger)}, "Array Integer [0..4]"},
      {u"VarArrayCreate", {Array({Variant(0), Variant(1), Variant(1), Variant(3)}), Variant(varVariant)},
       "Array Variant [0..1, 1..3]"},
      {u"VarArrayCreate", {Array({Variant(1)}), Variant(varVariant)},
       "!EVariantArrayCreateError: Error creating variant or safe array"},
      {u"VarType", {Variant(u"x")}, "Integer 258"},
      {u"VarType", {Variant(3)}, "Integer 3"},
      {u"VarType", {Variant::Null()}, "Integer 1"},
      {u"VarType", {Array({Variant(1)})}, "Integer 8204"},
      {u"CreateOleObject", {Variant(u"Nope.Thing")}, "!EOleSysError: Invalid class string"},
  });
}

TEST_F(SysFunctions, ShowMessageGoesToTheHostsSink) {
  std::vector<std::string> shown;
  // The sink writes to a local vector by reference, so it has to be removed before the test
  // returns.
  fsSetMessageSink([&shown](const std::u16string& Text) { shown.push_back(S(Text)); });
  Call(u"ShowMessage", {Variant(42)});
  fsSetMessageSink({});
  // With no sink set, the message is dropped without an error, and the list below still holds just
  // the first one. The number 42 reached it as text, with the function's name in front.
  Call(u"ShowMessage", {Variant(u"dropped")});
  EXPECT_EQ(shown, std::vector<std::string>{"ShowMessage: 42"});
}

TEST_F(SysFunctions, RandomRepeatsFromAFixedSeedAndRandomizeChangesIt) {
  fsSetRandSeed(0);
  const double first = Call(u"Random").AsDouble();
  const double second = Call(u"Random").AsDouble();
  // Setting the same seed again must restart the sequence, so the next draw equals the first one
  // exactly; no tolerance is needed when comparing the doubles.
  fsSetRandSeed(0);
  EXPECT_EQ(Call(u"Random").AsDouble(), first);
  EXPECT_NE(first, second);
  // Values lie in the half-open range from 0 up to but not including 1. The ASSERT forms end the
  // test at the first value outside, where EXPECT could repeat the failure a thousand times.
  for (int i = 0; i < 1000; ++i) {
    const double r = Call(u"Random").AsDouble();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  Call(u"Randomize");
  // Compared with the first draw after seed 0, which would come back if Randomize had set that
  // same seed.
  EXPECT_NE(Call(u"Random").AsDouble(), first);
}

// Tests register an automation class; the shipped programs register none.
class TEcho : public TfsAutomationObject {
 public:
  // Any name is accepted and mapped to the same id, so the object needs no table of members.
  int32_t GetIDsOfNames(std::u16string_view, int32_t& DispId) override {
    DispId = 1;
    return fsAutomationOk;
  }
  int32_t Invoke(int32_t, uint16_t, TfsDispParams&, Variant* Result, TfsExcepInfo&) override {
    // A caller that does not want the value may pass null here, so the pointer is tested before
    // the write.
    if (Result != nullptr) *Result = Variant(7);
    return fsAutomationOk;
  }
};

TEST_F(SysFunctions, CreateOleObjectMakesOnlyRegisteredClasses) {
  // The registry is handed a function and not an object. The function makes a new instance and
  // passes it on inside the smart pointer, which then owns it.
  fsRegisterAutomationClass(u"Zoma.Echo", [] { return TfsAutomationPtr(new TEcho); });
  // Written in lower case on purpose: the class is found although it was registered as Zoma.Echo.
  const Variant object = Call(u"CreateOleObject", {Variant(u"zoma.echo")});
  // Taken out before the checks, so no later test can find the class. The object already made
  // stays in use, while a new request under the name fails as for an unknown class.
  fsUnregisterAutomationClass(u"Zoma.Echo");
  EXPECT_TRUE(object.IsDispatch());
  EXPECT_EQ(Eval(u"CreateOleObject", {Variant(u"Zoma.Echo")}), "!EOleSysError: Invalid class string");
}

TEST_F(SysFunctions, LocaleDependentFunctionsFollowTheSettings) {
  // Replaces the ISO settings from the fixture's constructor for this test; the next test's
  // constructor sets them again.
  fsSetFormatSettings(CommaSettings());
  // The same functions now read and write "," as the decimal sign and "." between thousands, so
  // '1.5' is no longer a valid number. A two-digit year is completed to the current century, 24 to
  // 2024. The "/" in a mask follows the date separator and prints as a dot. ValidDate given a date
  // value, not text, is true whatever the settings are.
  Check({
      {u"FloatToStr", {Variant(1.5)}, "UnicodeString '1,5'"},
      {u"StrToFloat", {Variant(u"1,5")}, "Double 1.5"},
      {u"ValidFloat", {Variant(u"1.5")}, "Boolean False"},
      {u"DateToStr", {Variant(kSunday)}, "UnicodeString '10.03.2024'"},
      {u"StrToDate", {Variant(u"10.03.2024")}, "Date 45361"},
      {u"StrToDate", {Variant(u"10.03.24")}, "Date 45361"},
      {u"ValidDate", {Variant(u"31.02.2020")}, "Boolean False"},
      {u"ValidDate", {Variant(u"29.02.2020")}, "Boolean True"},
      {u"ValidDate", {Variant::FromDate(kSunday)}, "Boolean True"},
      {u"Format", {Variant(u"%.2f|%n"), Array({Variant(1.5), Variant(1234.5)})}, "UnicodeString '1,50|1.234,50'"},
      {u"FormatFloat", {Variant(u"#,##0.00"), Variant(1234.5)}, "UnicodeString '1.234,50'"},
      {u"FormatMaskText", {Variant(u"00/00;0"), Variant(u"1203")}, "UnicodeString '12.03'"},
  });
}

TEST(SysLibrary, RegistersEveryFunctionWithItsCategory) {
  struct TRow {
    const char16_t* Name;
    const char* Category;
    int32_t Params;
  };
  // One function stands for each of the six categories. Params counts optional parameters as well,
  // and Pi covers the case of none.
  for (const TRow& row : std::vector<TRow>{{u"IntToStr", "ctConv", 1},
                                           {u"Format", "ctFormat", 2},
                                           {u"DaysInMonth", "ctDate", 2},
                                           {u"Insert", "ctString", 3},
                                           {u"Pi", "ctMath", 0},
                                           {u"VarType", "ctOther", 1}}) {
    // Looks at the registered description without calling the function, so this test needs neither
    // arguments nor the fixture's format settings.
    const TfsMethodHelper& m = libtest::Function(row.Name);
    EXPECT_EQ(S(m.Category()), row.Category) << S(row.Name);
    EXPECT_EQ(m.Count(), row.Params) << S(row.Name);
  }
  EXPECT_EQ(S(libtest::Function(u"StrToBool").Syntax()), "function StrToBool(const S: string): Boolean;");
  // Parameters count from 0, so this is the step, the second one. Its default of 1 is what a call
  // with one argument relies on: Inc on 5 gives 6.
  EXPECT_TRUE(libtest::Function(u"Inc").Params(1)->IsOptional());
  EXPECT_EQ(Text(libtest::Function(u"Inc").Params(1)->DefValue()), "Integer 1");
}

}  // namespace
