// Tests of the file-time function and the dot-decimal conversions, including
// their independence of the process locale while two threads convert. The
// locale test changes the process locale before its threads start and
// restores it after they are joined.
#include "common/UnitProject.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLocale.h"

namespace {

using namespace std::string_literals;

// Its sign bit is clear, so -kNaN differs from it in the sign alone. The tables below rely on that
// to tell NAN from -NAN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets access and modification time alike. A failed ASSERT in this helper ends the helper only, so
// the calling test records the failure and runs on.
void SetModTime(const std::filesystem::path& file, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(GetFileTimeTest, GivesNanosecondsOfRegularFilesAndZeroOtherwise) {
  testsupport::TempDir dir;
  const auto file = dir.Write("Config.INI", "[Main]\r\n");
  SetModTime(file, 1700000000, 123456789);
  // Seconds times 10^9 plus the nanosecond part: 1700000000 and 123456789 join to
  // 1700000000123456789, which fits a signed 64-bit integer.
  EXPECT_EQ(GetFileTime(file.string()), 1700000000123456789);
  // A second save within the same second is still seen.
  SetModTime(file, 1700000000, 123456790);
  // One nanosecond later than before, so the test needs a temporary folder on a file system that
  // stores full nanoseconds.
  EXPECT_EQ(GetFileTime(file.string()), 1700000000123456790);

  std::filesystem::create_directory(dir / "Folder");
  // A missing file, a folder, an empty name and blank names all yield 0 and no exception, so a
  // caller can compare times without checking the name first.
  for (const std::string& name : {(dir / "missing.INI").string(), (dir / "Folder").string(),
                                  std::string(), std::string("   "), std::string(" \t ")}) {
    EXPECT_EQ(GetFileTime(name), 0) << "'" << name << "'";
  }
}

// Text is what FloatToStrDot must write for Value. The reverse need not hold: 0.333333333333333
// parses to a neighbour of 1.0 / 3, so tests that parse Text compare texts, not values.
struct FloatText {
  double Value;
  std::string Text;
};

const std::vector<FloatText>& FloatExamples() {
  // Initialisation of a local static is thread-safe and the table is const afterwards, so both
  // threads of the locale test may read it without a lock.
  static const std::vector<FloatText> examples = {
      {3.5, "3.5"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1e15, "1E15"},
      {1e15 - 1, "999999999999999"},
      {1.0 / 3, "0.333333333333333"},
      {-2.25e-7, "-2.25E-7"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {123456.789, "123456.789"},
      {0.00012345, "0.00012345"},
      {1.5e-4, "0.00015"},
      {-1e-5, "-1E-5"},
      {1e14, "100000000000000"},
      {123456789012345.6, "123456789012346"},
      {999999999999999.9, "1E15"},          // rounding carries into a sixteenth digit
      {0.000099999999999999999, "0.0001"},  // rounding lifts it to the fixed range
      {12345678901234567.0, "1.23456789012346E16"},
      {9007199254740992.0, "9.00719925474099E15"},
      {1e100, "1E100"},
      {1.5e-10, "1.5E-10"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {kNaN, "NAN"},
      {-kNaN, "-NAN"},
      {kInf, "INF"},
      {-kInf, "-INF"},
  };
  return examples;
}

TEST(FloatToStrDotTest, WritesTheGeneralFormatWithFifteenDigits) {
  for (const FloatText& e : FloatExamples()) {
    EXPECT_EQ(FloatToStrDot(e.Value), e.Text);
  }
}

// Plain == takes 0.0 and -0.0 as equal and a NaN as unequal to itself. Hence the sign bits are
// compared too, and two NaNs match when their signs do, whatever their payload.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(StrToFloatDotTest, ParsesDotDecimalsAndSpecialValues) {
  // Underflow gives a zero that keeps its sign. At the upper end 1.79769313486232E308, the
  // fifteen-digit text of the largest double, lies slightly above that double and must still parse
  // to it. The same number written as 0.0179769313486232e310 counts too, while
  // 1.797693134862321e308 is an error in the next test.
  const std::vector<std::pair<std::string, double>> cases = {
      {"1.5", 1.5},       {"1.5e3", 1500},    {" 2.5 ", 2.5},     {"\t3\t", 3},
      {"-1", -1},         {"+1", 1},          {".5", 0.5},        {"5.", 5},
      {"1E5", 1e5},       {"1e+5", 1e5},      {"1e-5", 1e-5},     {"  -0.0  ", -0.0},
      {"00012", 12},      {"0e999999999999999999", 0},           {"1e-400", 0},
      {"-1e-400", -0.0},  {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"-1.79769313486232E308", -std::numeric_limits<double>::max()},  // as written
      {"0.0179769313486232e310", std::numeric_limits<double>::max()},
      {"4.94065645841247E-324", std::numeric_limits<double>::denorm_min()},
      {"0.000000000000000000001e321", 1e300},  {"1000e-326", 1e-323},
      {"NAN", kNaN},      {"nan", kNaN},      {"-NaN", -kNaN},    {"INF", kInf},
      {"inf", kInf},      {"-Inf", -kInf},    {"+INF", kInf},     {" INF ", kInf},
  };
  for (const auto& [text, value] : cases) {
    double parsed = 0;
    // The ASSERT form stops the test on an exception, so the comparison below never judges the
    // initial 0 as a result.
    ASSERT_NO_THROW(parsed = StrToFloatDot(text)) << text;
    EXPECT_TRUE(SameDouble(parsed, value)) << "'" << text << "' gave " << parsed;
  }
}

TEST(StrToFloatDotTest, RejectsEverythingElseNamingTheText) {
  // Several of these, such as 0x10, 0x1p3, infinity and nan(1), are accepted by strtod and so mark
  // where this grammar is narrower. A line feed is not trimmed as blanks and tabs are, and
  // overflow is an error although underflow is not.
  const std::vector<std::string> texts = {
      "1,5", "", ".", " ", "1e", "1e+", "e5", "0x10", "0x1p3", "1.5.3", "abc", "--1", "+-1",
      "1 000", "1_000", "infinity", "nan(1)", "INFx", "1.5f", "+", "-", ".e1", "1e5.5",
      "1\n", "\xd9\xa1", "1e999", "-1e999", "1.8e308", "1.797693134862321e308",
  };
  for (const std::string& text : texts) {
    try {
      StrToFloatDot(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const platform::EConvertError& e) {
      // The message quotes the text untrimmed, so a single blank appears as ' '.
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid floating point value");
    }
  }
}

TEST(FloatTextRoundTripTest, ExamplesParseBackToTheirValues) {
  for (const FloatText& e : FloatExamples()) {
    const double back = StrToFloatDot(e.Text);
    EXPECT_EQ(FloatToStrDot(back), e.Text);
  }
}

TEST(FloatTextRoundTripTest, TextOfAnyDoubleIsStableAndClose) {
  // The fixed seed gives the same bit patterns on every run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 50000; ++i) {
    const uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Random bits with all exponent bits set, about one pattern in 2048, are infinities or NaNs,
    // which the table of examples covers.
    if (!std::isfinite(x)) continue;
    const std::string text = FloatToStrDot(x);
    const double y = StrToFloatDot(text);
    ASSERT_EQ(FloatToStrDot(y), text) << x;
    if (std::isnormal(x)) {
      // Rounding to fifteen digits moves a value by at most half a unit of the last digit,
      // relatively 5e-15 when the leading digits are near 1. Parsing adds up to about 1.1e-16,
      // which makes 5.2e-15 a tight bound. Subnormals are left out because they carry fewer
      // significant bits.
      ASSERT_LE(std::fabs(y - x), std::fabs(x) * 5.2e-15) << text;
    }
  }
}

TEST(FloatTextRoundTripTest, FifteenDigitDecimalsSurviveExactly) {
  std::mt19937_64 random(7);
  // The bounds give exactly fifteen digits with a nonzero first one, as the slicing below expects:
  // 123456789012345 with exponent 7 becomes 1.23456789012345e7. Exponents within 300 keep the
  // values clear of overflow and of subnormals, where fifteen digits would not survive.
  std::uniform_int_distribution<int64_t> mantissa(100000000000000, 999999999999999);
  std::uniform_int_distribution<int> exponent(-300, 300);
  for (int i = 0; i < 50000; ++i) {
    const std::string digits = std::to_string(mantissa(random));
    const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent(random));
    const double value = StrToFloatDot(text);
    ASSERT_EQ(StrToFloatDot(FloatToStrDot(value)), value) << text << " " << FloatToStrDot(value);
  }
}

// A decimal comma for C++ streams.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte value 3, a group size, not the character '3'. 1234567 is therefore
  // written 1.234.567, so grouping can disturb a conversion as well as the comma.
  std::string do_grouping() const override { return "\3"; }
};

// Switches the process to a locale with a decimal comma: the C++ global
// locale always, the C locale when one can be found or built.
class CommaLocale {
 public:
  CommaLocale() : FOldCpp(std::locale()) {
    if (const char* old = getenv("LOCPATH")) FOldLocPath = old;
    // The locale owns the facet and deletes it. A locale built this way has no name, so the C
    // locale has to be switched separately in the next step.
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    FCLocale = TryInstalled() || TryBuilt();
  }
  // LOCPATH is restored in the body, before the member FLocales is destroyed, so the variable does
  // not outlive the folder it names.
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(FOldCpp);
    if (FOldLocPath) {
      setenv("LOCPATH", FOldLocPath->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  bool CLocaleActive() const { return FCLocale; }

 private:
  // A successful setlocale does not prove a decimal comma, so the active separator itself is
  // checked.
  static bool CommaActive() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

  static bool TryInstalled() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && CommaActive()) return true;
    }
    return false;
  }

  // Compiles de_DE into a private folder when the locale sources exist.
  bool TryBuilt() {
    testsupport::BuildGermanLocale(FLocales.Path());  // setlocale decides
    // Must precede setlocale, which consults LOCPATH when it looks the locale up.
    setenv("LOCPATH", FLocales.Path().c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && CommaActive();
  }

  testsupport::TempDir FLocales;
  std::locale FOldCpp;
  // Empty means the variable was not set, which the destructor restores with unsetenv; a variable
  // set to an empty text is put back as such.
  std::optional<std::string> FOldLocPath;
  bool FCLocale = false;
};

TEST(FloatLocaleTest, ConversionsIgnoreACommaLocaleOnTwoThreads) {
  CommaLocale locale;
  // A stream takes the global locale when it is constructed, so it must be created after the
  // switch to show the comma.
  std::ostringstream stream;
  stream << 1.5;
  ASSERT_EQ(stream.str(), "1,5");
  if (locale.CLocaleActive()) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    ASSERT_STREQ(text, "1,5");
  } else {
    std::cout << "note: no C locale with a decimal comma; only the C++ locale is switched\n";
  }

  // Each thread counts into its own integer, which is read only after the join, so no atomic is
  // needed. The global locale stays unchanged while the threads run.
  const auto convert = [](int& mismatches) {
    for (int round = 0; round < 300; ++round) {
      for (const FloatText& e : FloatExamples()) {
        if (FloatToStrDot(e.Value) != e.Text) ++mismatches;
        if (FloatToStrDot(StrToFloatDot(e.Text)) != e.Text) ++mismatches;
      }
      try {
        // A parser that followed the locale would accept this text, so here the missing exception
        // is the mismatch.
        StrToFloatDot("1,5");
        ++mismatches;
      } catch (const platform::EConvertError&) {
      }
      if (StrToFloatDot(" 2.5 ") != 2.5) ++mismatches;
    }
  };
  int first = 0;
  int second = 0;
  std::thread a(convert, std::ref(first));
  std::thread b(convert, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace

namespace {

// The modules' reader of a port from an INI file: a number from 1 to 65535
// in the INI grammar is the port, a text that is no number the default, and
// any other number, however large, an error that names it as written (the
// worker and module tests show the error reaching the log).
TEST(ReadPortTest, TheRangeIsThePortAndNothingWraps) {
  testsupport::TempDir temp;
  // An empty Port means that an error is expected. The large numbers would look valid or turn to 0
  // if cut to a narrower type: 70000 would become 4464 in 16 bits, -1 would become 65535, and
  // 0x10000000000000000 is 2^64, which leaves 0 in 64 bits.
  const struct {
    const char* Line;  // of section "Connection"; none: the key is missing
    std::optional<uint16_t> Port;
  } cases[] = {{nullptr, 502},       {"Port=1", 1},          {"Port=65535", 65535}, {"Port=0x1F6", 502},
               {"Port=$C350", 50000}, {"Port= 3306 ", 3306}, {"Port=", 502},        {"Port=5o2", 502},
               {"Port=0", {}},       {"Port=-1", {}},        {"Port=65536", {}},    {"Port=70000", {}},
               {"Port=99999999999", {}}, {"Port=$10000", {}},        {"Port=99999999999999999999", {}},
               {"Port=-99999999999999999999", {}}, {"Port=0x10000000000000000", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line == nullptr ? "missing" : c.Line);
    const std::filesystem::path file =
        temp.Write("Config.INI", std::string("[Connection]\r\n") + (c.Line == nullptr ? "" : c.Line) + "\r\n");
    const platform::IniFile ini(file);
    if (c.Port) {
      EXPECT_EQ(ReadPort(ini, "Connection", 502), *c.Port);
      continue;
    }
    // Drops the five characters of "Port=". Line is not null here, because the case of the missing
    // key has a port and took the branch above. The number stays as written, so $10000 must appear
    // in the message and not 65536.
    const std::string number = std::string(c.Line).substr(5);
    try {
      ReadPort(ini, "Connection", 502);
      ADD_FAILURE() << "read";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Port " + number + " in section \"Connection\" of " + file.string() + " is outside 1 to 65535");
    }
  }
}

}  // namespace
