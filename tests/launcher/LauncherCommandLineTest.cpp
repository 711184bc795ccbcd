// The launcher's command-line parser and its parameter splitter, as tables.
#include "launcher/LauncherCommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Parsed {
  bool Wait;
  std::string WorkingDirectory;
  std::string Command;
  std::string Parameter;
};

TEST(LauncherCommandLineTest, ParsesTheToolsLines) {
  struct Case {
    const char* Label;
    std::string Line;
    std::optional<Parsed> Expected;  // nothing: refused as unparsable
    std::string Error;
  };
  const Case cases[] = {
      {"install, own path quoted with a blank",
       "\"/opt/my zoma/Launcher/ZOMA_Launcher\" 1 \"../InputMySql\" \"../InputMySql/ZOMA_InputMySql\" /INSTALL "
       "/name \"ZOMA_InputMySqlSvc_A\" /display \"ZOMA Input MySQL: A\"",
       Parsed{true, "\"../InputMySql\"", "\"../InputMySql/ZOMA_InputMySql\"",
              "/INSTALL /name \"ZOMA_InputMySqlSvc_A\" /display \"ZOMA Input MySQL: A\""},
       ""},
      {"own path unquoted, unquoted program splits at its first blank only",
       "/opt/ZOMA_Launcher 0 \"/\" systemctl start  ZOMA_StoreSvc.service",
       Parsed{false, "\"/\"", "systemctl", "start  ZOMA_StoreSvc.service"}, ""},
      {"quoted program with blanks, its parameters trimmed",
       "L 1 \"/opt/my zoma\" \"/opt/my zoma/x y\"   a \"b c\"  ",
       Parsed{true, "\"/opt/my zoma\"", "\"/opt/my zoma/x y\"", "a \"b c\""}, ""},
      {"no wait flag", "L \"/w\" prog", Parsed{false, "\"/w\"", "prog", ""}, ""},
      {"blanks after the wait flag", "L 1    \"/w\"   prog", Parsed{true, "\"/w\"", "prog", ""}, ""},
      {"control characters trimmed at every step", "\t L  1 \t\"/w\"\r\n\tprog\x01 a\t\r\n",
       Parsed{true, "\"/w\"", "prog", "a"}, ""},
      {"nothing after the working folder", "L 0 \"/w\"", Parsed{false, "\"/w\"", "", ""}, ""},
      {"own path without a blank", "ZOMA_Launcher", std::nullopt, "the working folder must follow in double quotes"},
      {"1 directly followed by a quote is no flag", "L 1\"x\" prog", std::nullopt,
       "the working folder must follow in double quotes"},
      {"0 directly followed by a quote is no flag", "L 0\"/w\" prog", std::nullopt,
       "the working folder must follow in double quotes"},
      {"any other digit is no flag", "L 2 \"/w\" prog", std::nullopt,
       "the working folder must follow in double quotes"},
      {"working folder without its closing quote", "L 1 \"/w prog a", std::nullopt,
       "the working folder has no closing double quote"},
      {"program without its closing quote", "L 1 \"/w\" \"/p q a", std::nullopt,
       "the program has no closing double quote"},
      {"own path without its closing quote eats up to the next quote", "\"L 1 \"/w\" prog", std::nullopt,
       "the working folder must follow in double quotes"},
      {"empty line", "", std::nullopt, "the working folder must follow in double quotes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      const TLauncherCommand command = ParseLauncherCommandLine(c.Line);
      ASSERT_TRUE(c.Expected.has_value()) << "parsed";
      EXPECT_EQ(command.Wait, c.Expected->Wait);
      EXPECT_EQ(command.WorkingDirectory, c.Expected->WorkingDirectory);
      EXPECT_EQ(command.Command, c.Expected->Command);
      EXPECT_EQ(command.Parameter, c.Expected->Parameter);
    } catch (const ELauncherCommandLine& e) {
      EXPECT_FALSE(c.Expected.has_value()) << e.what();
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
}

TEST(LauncherCommandLineTest, SplitsParametersIntoWords) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string Parameter;
    Words Expected;
  };
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"a  b", {"a", "b"}},
      {"/INSTALL /name \"ZOMA_X_A\" /display \"ZOMA X: A\"", {"/INSTALL", "/name", "ZOMA_X_A", "/display", "ZOMA X: A"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"x \"open to the end ", {"x", "open to the end "}},
      {"no\\\"escape\\\"", {"no\\escape\\"}},
      {"tab\tis no separator", {"tab\tis", "no", "separator"}},
      {"$(id) a;rm", {"$(id)", "a;rm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Parameter);
    EXPECT_EQ(SplitLauncherParameters(c.Parameter), c.Expected);
  }
}

}  // namespace
