// The filter masks of the OPC inputs and the splitting of the filter text.
#include "inputs/opc/FileMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

struct MaskCase {
  const char* Mask;
  const char* Text;
  bool Matches;
};

TEST(FileMaskTest, MatchesTable) {
  const MaskCase cases[] = {
      {"*", "Channel1.Device1.Temp", true},
      {"*", "", true},
      {"", "", false},
      {"", "a", false},
      {"channel1.*", "Channel1.Device1.Temp", true},  // letters without case
      {"CHANNEL1.*", "channel2.x", false},
      {"Channel1.*", "Channel1", false},
      {"*.Temp", "Channel1.Device1.Temp", true},
      {"*.Temp", "Channel1.Device1.Temperature", false},
      {"*e*e*", "Channel1.Device1.Temp", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "x", true},
      {"T?mp", "Temp", true},
      {"T?mp", "Tmp", false},
      {"T?mp", "Teemp", false},
      {"?", "\xC3\xA4", true},   // one character of two bytes
      {"??", "\xC3\xA4", false},
      {"\xC3\xA4", "\xC3\x84", false},  // case rules are ASCII only
      {"V[0-9]", "V7", true},
      {"V[0-9]", "Vx", false},
      {"V[!0-9]", "Vx", true},
      {"V[!0-9]", "V7", false},
      {"[a-c]x", "Bx", true},  // a range ignores case too
      {"[A-C]x", "bx", true},
      {"[abc]", "d", false},
      {"[-a]", "-", true},  // "-" at the start of a set is a member
      {"[a-]", "-", true},
      {"[!a]", "", false},
      {"ns=1;s=Plant.*", "ns=1;s=Plant.Area1.Line1.Temp", true},
      {"ns=1;s=Plant.*", "ns=1;s=Plants", false},
      {"Temp ", "Temp", false},  // no trimming
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TFileMask(c.Mask).Matches(c.Text), c.Matches) << "mask '" << c.Mask << "' text '" << c.Text << "'";
  }
}

TEST(FileMaskTest, LongStarRunsStayLinear) {
  // Exponential backtracking would not finish here.
  const std::string mask = std::string(30, '*').append("a*b*c*d*e*f*g*h*X");
  const std::string text(20000, 'a');
  EXPECT_FALSE(TFileMask(mask).Matches(text));
}

TEST(FileMaskTest, MalformedMasksRaise) {
  for (const char* mask : {"[", "Dev[abc", "[]", "[!]", "[z-a]", "x[!"}) {
    try {
      TFileMask m(mask);
      ADD_FAILURE() << "no error for '" << mask << "'";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid filter mask: ") + mask);
    }
  }
}

// The filter's lines are split as INI lines are.
TEST(FileMaskTest, FilterLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(platform::SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(platform::SplitLines("a\r\n"), (Lines{"a"}));
  EXPECT_EQ(platform::SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(platform::SplitLines("\r\r\n"), (Lines{"", ""}));
  EXPECT_EQ(platform::SplitLines(" a \n"), (Lines{" a "}));
  EXPECT_EQ(platform::SplitLines(""), Lines{});
}

}  // namespace
