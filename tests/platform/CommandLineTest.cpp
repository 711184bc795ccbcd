// Tables for command-line switches and their values. Single-threaded.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// An Expected of nullopt covers both a switch that is not there and one whose value is empty, so
// callers cannot tell the two apart.
struct ValueCase {
  Args Arguments;
  const char* Name;
  std::optional<std::string> Expected;
};

TEST(CommandLine, SwitchValue) {
  // A value is either attached or the next argument. Attached, one colon after the name is
  // dropped: "-name:a:b" gives "a:b". As the next argument it may itself begin with a slash, as
  // "/opt/zoma/x" does.
  const std::vector<ValueCase> cases = {
      {{"/name", "Line1"}, "name", "Line1"},
      {{"-NAME", "Line1"}, "name", "Line1"},
      {{"/Name:Line1"}, "name", "Line1"},
      {{"/nameLine1"}, "name", "Line1"},
      {{"-name:a:b"}, "name", "a:b"},
      {{"/name", "/opt/zoma/x"}, "name", "/opt/zoma/x"},
      {{"/name", ""}, "name", std::nullopt},
      {{"/INSTALL", "/display", "Shown Name", "/name", "S1"}, "display", "Shown Name"},
      {{"/INSTALL", "/display", "Shown Name", "/name", "S1"}, "name", "S1"},
      {{"/name", "first", "/name", "second"}, "name", "first"},
      {{"/name:"}, "name", std::nullopt},
      {{"/name"}, "name", std::nullopt},
      {{"name", "Line1"}, "name", std::nullopt},
      {{"--name", "Line1"}, "name", std::nullopt},
      {{"/nam", "Line1"}, "name", std::nullopt},
      {{"/"}, "name", std::nullopt},
      {{""}, "name", std::nullopt},
      {{}, "name", std::nullopt},
  };
  for (const ValueCase& c : cases) {
    // Brackets keep argument borders visible on failure: {"/name", ""} shows as [/name][],
    // {"/name"} as [/name].
    std::string shown;
    for (const std::string& a : c.Arguments) shown += "[" + a + "]";
    EXPECT_EQ(platform::SwitchValue(c.Arguments, c.Name), c.Expected) << shown << " " << c.Name;
  }
}

// Case is ignored, but unlike SwitchValue nothing may follow the name, so "/install:1" does not
// count.
TEST(CommandLine, HasSwitchNeedsTheExactName) {
  const std::vector<std::pair<Args, bool>> cases = {
      {{"/INSTALL"}, true},
      {{"-install"}, true},
      {{"/name", "x", "/Install"}, true},
      {{"/INSTALLX"}, false},
      {{"/INSTAL"}, false},
      {{"/install:1"}, false},
      {{"INSTALL"}, false},
      {{"--install"}, false},
      {{}, false},
  };
  for (const auto& [args, expected] : cases) {
    // The empty row has no args[0] to print.
    EXPECT_EQ(platform::HasSwitch(args, "install"), expected) << (args.empty() ? "" : args[0]);
  }
}

TEST(CommandLine, ArgsFromMainDropsTheProgramName) {
  // Writable arrays, since argv holds char* and a string literal does not convert to that.
  char program[] = "/opt/zoma/Store/ZOMA_Store";
  char first[] = "/name";
  char second[] = "Line 1";
  char* argv[] = {program, first, second, nullptr};
  EXPECT_EQ(platform::ArgsFromMain(3, argv), (Args{"/name", "Line 1"}));
  EXPECT_TRUE(platform::ArgsFromMain(1, argv).empty());
  // With a count of 0 the null argv must not be read.
  EXPECT_TRUE(platform::ArgsFromMain(0, nullptr).empty());
}

}  // namespace
