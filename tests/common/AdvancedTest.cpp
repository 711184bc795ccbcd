// Tests of the advanced item settings: their INI form byte for byte, reading
// them back, and the rules a target applies to string, integer, float and
// bit values. Single-threaded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/UnitProject.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

namespace {

// Drives the settings record from two sides. The INI tests send records through WriteAdvanced and
// ReadAdvanced and compare either the raw file bytes or the flat list that Fields makes of a
// record. The value tests run tables of cases: each row becomes a record, number rows by way of
// Config, and goes through one of the ApplyAdvanced functions. FullRecord is the shared sample,
// used both as input and as earlier content that a read has to overwrite. The tests share only
// constants and helpers, so they can run in any order.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// All fields in key order, flags as "1"/"0", for readable comparisons.
std::vector<std::string> Fields(const TAdvancedItemConfig& a) {
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  // The positions matter: the defaults test addresses this list by number, with 1 for the offset,
  // 2 and 5 for the two limit flags and 10 for the replace flag. A field inserted in the middle
  // shifts those indexes.
  return {a.Normalize.Multiplier, a.Normalize.Offset,     flag(a.Bounds.HandleLowLimit),
          a.Bounds.LowerLimitValue, a.Bounds.LowerLimitSet, flag(a.Bounds.HandleUpperLimit),
          a.Bounds.UpperLimitValue, a.Bounds.UpperLimitSet, a.Strings.Prefix,
          a.Strings.Suffix,         flag(a.Strings.Replace), a.Strings.SearchValue,
          a.Strings.ReplaceValue,   a.Boolean.ValueTrue,    a.Boolean.ValueFalse};
}

// The sample has one limit flag on and the other off, with empty upper limit texts, so both flag
// forms and empty values reach the file. Its values are repeated literally in the expected bytes
// of the writing test and must change together with them.
TAdvancedItemConfig FullRecord() {
  TAdvancedItemConfig a;
  a.Normalize.Multiplier = "2";
  a.Normalize.Offset = "10";
  a.Bounds.HandleLowLimit = true;
  a.Bounds.LowerLimitValue = "0";
  a.Bounds.LowerLimitSet = "-1";
  a.Bounds.HandleUpperLimit = false;
  a.Bounds.UpperLimitValue = "";
  a.Bounds.UpperLimitSet = "";
  a.Strings.Prefix = "<";
  a.Strings.Suffix = ">";
  a.Strings.Replace = true;
  a.Strings.SearchValue = "a";
  a.Strings.ReplaceValue = "aa";
  a.Boolean.ValueTrue = "on";
  a.Boolean.ValueFalse = "off";
  return a;
}

// Only -1 gives the bare section name; 0 is an ordinary index and gets its suffix. The OPC target
// reads its single variable with -1, while the MySQL target numbers its variables from 1.
TEST(AdvancedIniTest, SectionNameFollowsTheIndex) {
  EXPECT_EQ(AdvancedSectionName(-1), "Input");
  EXPECT_EQ(AdvancedSectionName(0), "Input.0");
  EXPECT_EQ(AdvancedSectionName(3), "Input.3");
  EXPECT_EQ(AdvancedSectionName(12), "Input.12");
}

TEST(AdvancedIniTest, WritesAllFifteenKeysInOrder) {
  testsupport::TempDir dir;
  {
    // The inner scope ends this object's life before the file is read back, and UpdateFile runs
    // first because the comparison is against the bytes on disk.
    platform::IniFile ini(dir / "1.INI");
    WriteAdvanced(ini, FullRecord(), 3);
    ini.UpdateFile();
  }
  // Key order, CRLF line ends and the missing blanks around "=" are all part of the comparison. An
  // empty text still gets its key line, as with Bounds.UpperLimitValue.
  EXPECT_EQ(dir.Read("1.INI"),
            "[Input.3]\r\n"
            "Normalize.Multiplier=2\r\n"
            "Normalize.Offset=10\r\n"
            "Bounds.HandleLowLimit=1\r\n"
            "Bounds.LowerLimitValue=0\r\n"
            "Bounds.LowerLimitSet=-1\r\n"
            "Bounds.HandleUpperLimit=0\r\n"
            "Bounds.UpperLimitValue=\r\n"
            "Bounds.UpperLimitSet=\r\n"
            "String.Prefix=<\r\n"
            "String.Suffix=>\r\n"
            "String.Replace=1\r\n"
            "String.SearchValue=a\r\n"
            "String.ReplaceValue=aa\r\n"
            "Boolean.True=on\r\n"
            "Boolean.False=off\r\n");

  // Written again into a task file of the OPC target: section "Input", keys
  // updated where they stand, the task's own lines kept.
  dir.Write("2.INI", "[Task]\r\nName=Line 1\r\n\r\n[Input]\r\nString.Prefix=old\r\n");
  platform::IniFile ini(dir / "2.INI");
  // The default record replaces "old" with an empty text. String.Prefix therefore stays first in
  // the section, where it already stood, and the fourteen keys not there yet follow in the usual
  // writing order.
  WriteAdvanced(ini, TAdvancedItemConfig{}, -1);
  ini.UpdateFile();
  EXPECT_EQ(dir.Read("2.INI"),
            "[Task]\r\nName=Line 1\r\n\r\n[Input]\r\n"
            "String.Prefix=\r\n"
            "Normalize.Multiplier=\r\n"
            "Normalize.Offset=\r\n"
            "Bounds.HandleLowLimit=0\r\n"
            "Bounds.LowerLimitValue=\r\n"
            "Bounds.LowerLimitSet=\r\n"
            "Bounds.HandleUpperLimit=0\r\n"
            "Bounds.UpperLimitValue=\r\n"
            "Bounds.UpperLimitSet=\r\n"
            "String.Suffix=\r\n"
            "String.Replace=0\r\n"
            "String.SearchValue=\r\n"
            "String.ReplaceValue=\r\n"
            "Boolean.True=\r\n"
            "Boolean.False=\r\n");
}

TEST(AdvancedIniTest, ReadsBackExactlyWhatWasWritten) {
  testsupport::TempDir dir;
  TAdvancedItemConfig written = FullRecord();
  // Texts the profile format would otherwise trim or unquote.
  written.Strings.Prefix = "Temp: ";
  written.Strings.Suffix = " °C";
  written.Strings.SearchValue = " ";
  written.Strings.ReplaceValue = "\"quoted\"";
  written.Boolean.ValueTrue = "'yes'";
  written.Boolean.ValueFalse = ";=[x]";
  written.Bounds.HandleUpperLimit = true;
  // A comma number has to come back as typed: limits are stored as text and are interpreted only
  // when a value is processed.
  written.Bounds.UpperLimitValue = "1,5";
  {
    platform::IniFile ini(dir / "1.INI");
    WriteAdvanced(ini, written, 1);
    // A second section with different contents shows that neither the write nor the read of one
    // index spills into the other.
    WriteAdvanced(ini, FullRecord(), 2);
    ini.UpdateFile();
  }
  const platform::IniFile ini(dir / "1.INI");
  TAdvancedItemConfig read;
  ReadAdvanced(ini, read, 1);
  EXPECT_EQ(Fields(read), Fields(written));
  // The same record is reused on purpose: anything left over from section 1, such as the upper
  // limit "1,5", would show up here, where the sample has an empty text.
  ReadAdvanced(ini, read, 2);
  EXPECT_EQ(Fields(read), Fields(FullRecord()));
}

TEST(AdvancedIniTest, MissingSectionOrKeysGiveDefaultsOverEarlierContent) {
  testsupport::TempDir dir;
  dir.Write("1.INI",
            "[Input.1]\r\nString.Prefix=x\r\n"
            "[Input.2]\r\nnormalize.offset=5\r\nBounds.HandleLowLimit=2\r\n"
            "String.Replace=abc\r\nBounds.HandleUpperLimit=$10\r\n");
  const platform::IniFile ini(dir / "1.INI");
  const std::vector<std::string> empty = Fields(TAdvancedItemConfig{});

  TAdvancedItemConfig record = FullRecord();
  // Section 3 does not exist in the file. The record starts out full, so a read that merely
  // skipped missing keys would leave the sample's values standing and fail.
  ReadAdvanced(ini, record, 3);
  EXPECT_EQ(Fields(record), empty);

  record = FullRecord();
  // A file that does not exist reads like an empty one: defaults and no exception.
  ReadAdvanced(platform::IniFile(dir / "missing.INI"), record, -1);
  EXPECT_EQ(Fields(record), empty);

  record = FullRecord();
  // "abc" is the telling entry: the record held true for the replace flag before the read, so the
  // expected "0" proves that an unreadable flag falls back to the default and not to the earlier
  // value.
  ReadAdvanced(ini, record, 2);
  std::vector<std::string> expected = empty;
  expected[1] = "5";  // keys match case-insensitively
  expected[2] = "1";  // a non-zero integer is true
  expected[5] = "1";  // hexadecimal too
  expected[10] = "0"; // not an integer: the default
  EXPECT_EQ(Fields(record), expected);
}

TEST(AdvancedIniTest, RefusesLineBreaksWithoutWritingAnything) {
  testsupport::TempDir dir;
  platform::IniFile ini(dir / "1.INI");
  // A valid section is written first, so the final comparison has real content that a refused
  // write could damage.
  WriteAdvanced(ini, FullRecord(), 1);
  const std::string before = ini.Text();
  TAdvancedItemConfig injected = FullRecord();
  // Written as it stands, this text would end its own line and add a second one that reads as an
  // offset key. It sits in the last key written, so a check made key by key would already have
  // left fourteen lines behind; the whole record has to be checked before the first change.
  injected.Boolean.ValueFalse = "x\r\nNormalize.Offset=99";
  EXPECT_THROW(WriteAdvanced(ini, injected, 2), platform::Exception);
  injected = FullRecord();
  injected.Strings.Suffix = "\n";
  // Here the target section exists already, and a lone line feed is enough for the refusal.
  EXPECT_THROW(WriteAdvanced(ini, injected, 1), platform::Exception);
  EXPECT_EQ(ini.Text(), before);
}

TEST(ApplyAdvancedTest, StringsGetPrefixSuffixAndReplacement) {
  struct Case {
    std::string Prefix, Suffix;
    bool Replace;
    std::string Search, Replacement, Value, Expected;
  };
  // Prefix and suffix are added first and the replacement runs over the joined text: "bab" between
  // two "a" becomes "ababa", and removing every "a" leaves "bb". Inserted text is not searched
  // again, so "a" to "aa" ends after one pass.
  const std::vector<Case> cases = {
      {"", "", false, "", "", "value", "value"},
      {"[", "]", false, "a", "b", "banana", "[banana]"},
      {"", "", true, "a", "aa", "banana", "baanaanaa"},  // no rescanning
      {"", "", true, "aa", "b", "aaa", "ba"},            // non-overlapping, left first
      {"", "", true, "", "x", "banana", "banana"},       // empty search
      {"", "", true, "A", "x", "banana", "banana"},      // case-sensitive
      {"a", "a", true, "a", "", "bab", "bb"},            // replace sees prefix and suffix
      {"", "", true, "ß", "ss", "Straße", "Strasse"},
      {"", "", true, "na", "NA", "", ""},
  };
  for (const Case& c : cases) {
    TAdvancedItemConfig a;
    a.Strings.Prefix = c.Prefix;
    a.Strings.Suffix = c.Suffix;
    a.Strings.Replace = c.Replace;
    a.Strings.SearchValue = c.Search;
    a.Strings.ReplaceValue = c.Replacement;
    EXPECT_EQ(ApplyAdvancedString(a, c.Value), c.Expected) << c.Value << " / " << c.Search;
  }
}

// Rows fill this by position: offset, multiplier, then switch, bound and replacement for the low
// side and the same three for the high side. Numbers stay texts because the settings hold them so,
// which lets a row carry blanks, empty or invalid input.
struct NumberRule {
  std::string Offset, Multiplier;
  bool Low;
  std::string LowValue, LowSet;
  bool High;
  std::string HighValue, HighSet;
};

// Only the numeric settings are filled; the string and Boolean texts keep their defaults.
TAdvancedItemConfig Config(const NumberRule& r) {
  TAdvancedItemConfig a;
  a.Normalize.Offset = r.Offset;
  a.Normalize.Multiplier = r.Multiplier;
  a.Bounds.HandleLowLimit = r.Low;
  a.Bounds.LowerLimitValue = r.LowValue;
  a.Bounds.LowerLimitSet = r.LowSet;
  a.Bounds.HandleUpperLimit = r.High;
  a.Bounds.UpperLimitValue = r.HighValue;
  a.Bounds.UpperLimitSet = r.HighSet;
  return a;
}

TEST(ApplyAdvancedTest, IntegersFollowOffsetMultiplierAndBounds) {
  struct Case {
    NumberRule Rule;
    int64_t Value, Expected;
  };
  // Offset, multiplier, lower and upper rule apply in that order: 5 with offset 10 and multiplier
  // 2 gives (5 + 10) * 2 = 30. Overflow wraps in 64 bits, so the largest value times 2 is -2. In
  // the row with both limits, -1 is below 0 and becomes 500, which is above 100 and becomes 99.
  const std::vector<Case> cases = {
      {{"", "", false, "", "", false, "", ""}, 42, 42},
      {{"10", "2", false, "", "", false, "", ""}, 5, 30},  // offset first
      {{" -3 ", "+4", false, "", "", false, "", ""}, 5, 8},
      {{"", "", true, "0", "0", false, "", ""}, -5, 0},
      {{"", "", true, "0", "0", false, "", ""}, 5, 5},
      {{"", "", true, "0", "0", false, "", ""}, 0, 0},
      {{"", "", true, "0", "", false, "", ""}, -5, -5},   // empty set value
      {{"", "", true, "", "0", false, "", ""}, -5, -5},   // empty bound
      {{"", "", false, "0", "0", false, "", ""}, -5, -5}, // not ticked
      {{"", "", false, "", "", true, "100", "100"}, 101, 100},
      {{"", "", false, "", "", true, "100", "100"}, 100, 100},
      {{"", "", true, "0", "500", true, "100", "99"}, -1, 99},  // upper sees lower's result
      {{"1", "", false, "", "", false, "", ""}, kMax, kMin},    // wraps
      {{"", "-1", false, "", "", false, "", ""}, kMin, kMin},
      {{"", "2", false, "", "", false, "", ""}, kMax, -2},
      {{"-9223372036854775808", "", false, "", "", false, "", ""}, -1, kMax},
      {{"", "", true, "0", "abc", false, "", ""}, 5, 5},   // set value read only when used
      {{"", "", false, "x", "x", false, "x", "x"}, 5, 5},  // bounds off: never read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyAdvancedInteger(Config(c.Rule), c.Value), c.Expected)
        << c.Value << " offset '" << c.Rule.Offset << "' multiplier '" << c.Rule.Multiplier << "'";
  }
}

TEST(ApplyAdvancedTest, InvalidIntegerSettingsRaiseNamingTheText) {
  // A single blank is an error although an empty text means "not set". The two long numbers lie
  // just one outside the 64-bit range on either side. "$10" is refused here, while the INI flags
  // accept that form.
  const std::vector<std::string> texts = {"1.5", "abc", " ", "0x10", "$10", "1e3", "+-1", "1 2",
                                          "9223372036854775808", "-9223372036854775809", "5,0"};
  for (const std::string& text : texts) {
    // Each rule puts the bad text into a different one of the six text settings. The value is 5,
    // so the bound "10" on the low side and "0" on the high side are chosen to trigger the rule;
    // otherwise the replacement text would never be read and no error would come.
    for (const NumberRule& rule : {NumberRule{text, "", false, "", "", false, "", ""},
                                   NumberRule{"", text, false, "", "", false, "", ""},
                                   NumberRule{"", "", true, text, "0", false, "", ""},
                                   NumberRule{"", "", true, "10", text, false, "", ""},
                                   NumberRule{"", "", false, "", "", true, text, "0"},
                                   NumberRule{"", "", false, "", "", true, "0", text}}) {
      try {
        ApplyAdvancedInteger(Config(rule), 5);
        ADD_FAILURE() << "no error for '" << text << "'";
      } catch (const platform::EConvertError& e) {
        // The exception is caught by hand because its message matters: it must quote the setting
        // exactly as typed, blanks included.
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
      }
    }
  }
}

// NaN is unequal to itself, so a plain comparison would fail the rows that expect it. Everything
// else is compared without tolerance, which means expected values in the table have to be exact
// results.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(ApplyAdvancedTest, FloatsFollowOffsetMultiplierAndBoundsWithNaN) {
  struct Case {
    NumberRule Rule;
    double Value, Expected;
  };
  // The limits are strict: 1.5 against a lower bound of 1.5 stays, and so does 100 against an
  // upper bound of 100. NaN counts as outside whichever limit is in force, and a NaN bound catches
  // ordinary values too, so 5 becomes 3.
  const std::vector<Case> cases = {
      {{"", "", false, "", "", false, "", ""}, 1.25, 1.25},
      {{"10", "2", false, "", "", false, "", ""}, 5, 30},
      {{"0.5", "1e1", false, "", "", false, "", ""}, 1, 15},
      {{"", "", true, "1.5", "0", false, "", ""}, 1.4, 0},
      {{"", "", true, "1,5", "0,25", false, "", ""}, 1.4, 0.25},  // comma typed on a comma system
      {{"", "", true, "1.5", "0", false, "", ""}, 1.5, 1.5},
      {{"", "", true, "1.5", "0", false, "", ""}, kNaN, 0},       // NaN replaced below
      {{"", "", true, "0", "", false, "", ""}, kNaN, kNaN},       // empty set value
      {{"", "", false, "", "", true, "100", "-1"}, kNaN, -1},     // NaN replaced above
      {{"", "", false, "", "", true, "100", "-1"}, 100, 100},
      {{"", "", false, "", "", true, "100", "-1"}, kInf, -1},
      {{"", "", false, "", "", true, " 2,5 ", "9"}, 2.6, 9},
      {{"", "", true, "0", "50", true, "10", "7"}, -3, 7},        // upper sees lower's result
      {{"", "", true, "NAN", "3", false, "", ""}, 5, 3},          // unordered bound
      {{"", "", false, "", "", false, "", ""}, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    const double result = ApplyAdvancedFloat(Config(c.Rule), c.Value);
    EXPECT_TRUE(SameDouble(result, c.Expected))
        << c.Value << " gave " << result << " expected " << c.Expected;
  }
}

TEST(ApplyAdvancedTest, InvalidFloatSettingsRaise) {
  // Offset and multiplier take only the dot; bounds take a dot or, without a
  // dot, a comma.
  const std::vector<NumberRule> rules = {
      {"1,5", "", false, "", "", false, "", ""},
      {"", "2,0", false, "", "", false, "", ""},
      {"abc", "", false, "", "", false, "", ""},
      {"", "", true, "1,5.0", "0", false, "", ""},
      {"", "", true, "1,,5", "0", false, "", ""},
      {"", "", true, "x", "0", false, "", ""},
      {"", "", true, "10", "1e999", false, "", ""},
      {"", "", false, "", "", true, "1.0.0", "0"},
  };
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_THROW(ApplyAdvancedFloat(Config(rules[i]), 5), platform::EConvertError) << i;
  }
  // An empty bound switches the rule off; its set value is never read.
  EXPECT_EQ(ApplyAdvancedFloat(Config({"", "", false, "", "", true, "", "x"}), 5), 5);
}

TEST(ApplyAdvancedTest, BitsBecomeTheirTexts) {
  TAdvancedItemConfig a;
  // Without configured texts both states give an empty string; there is no built-in "1" or "0" to
  // fall back on.
  EXPECT_EQ(ApplyAdvancedBoolean(a, true), "");
  EXPECT_EQ(ApplyAdvancedBoolean(a, false), "");
  a.Boolean.ValueTrue = "on";
  a.Boolean.ValueFalse = "off";
  EXPECT_EQ(ApplyAdvancedBoolean(a, true), "on");
  EXPECT_EQ(ApplyAdvancedBoolean(a, false), "off");
}

}  // namespace
