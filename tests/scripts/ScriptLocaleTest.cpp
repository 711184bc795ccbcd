// The user's locale in scripts: a German locale built for the test with
// localedef into a temporary LOCPATH and named by LANG, read as fsInitEngine
// reads it at start-up; scripts then format and read numbers and dates the
// German way, while the process's C locale, the store client's protocol
// numbers (against the real store) and the INI readers' numbers keep their
// dot. Single-threaded; restores the environment and the settings.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/UnitProject.h"
#include "common/UnitStoreClient.h"
#include "platform/IniFile.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineText.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLocale.h"

// glibc's newlocale keeps the folder list it builds from LOCPATH (set only
// here, for the test's own locale); that is not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// Sets or clears an environment variable for the test's lifetime.
class TEnv {
 public:
  TEnv(const char* AName, const char* AValue) : FName(AName) {
    if (const char* old = std::getenv(AName)) FOld = old;
    if (AValue != nullptr) {
      setenv(AName, AValue, 1);
    } else {
      unsetenv(AName);
    }
  }
  ~TEnv() {
    if (FOld) {
      setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

std::string RunScript(const std::string& ASource) {
  TfsScript program;
  program.SetParent(fsGlobalUnit());
  program.SetSyntaxType(u"PascalScript");
  program.Lines().SetText(fsToUtf16(ASource));
  if (!program.Compile()) return "compile: " + fsToUtf8(program.ErrorMsg());
  program.Execute();
  return fsToUtf8(program.Variables(u"r").AsString());
}

TEST(UserLocale, ScriptsFormatTheGermanWayAndEverythingElseKeepsItsDot) {
  fsInitEngine();
  testsupport::TempDir locales;
  ASSERT_TRUE(testsupport::BuildGermanLocale(locales.Path())) << "localedef could not build de_DE (package \"locales\")";
  const TEnv locPath("LOCPATH", locales.Path().c_str());
  const TEnv all("LC_ALL", nullptr);
  const TEnv numeric("LC_NUMERIC", nullptr);
  const TEnv time("LC_TIME", nullptr);
  const TEnv lang("LANG", "de_DE.UTF-8");
  const TfsFormatSettings saved = fsFormatSettings();
  // What fsInitEngine does at start-up, with this environment.
  fsSetFormatSettings(fsLocaleFormatSettings());

  struct TCase {
    const char* Expression;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"DateToStr(EncodeDate(2024, 3, 5))", "05.03.2024"},
      {"FloatToStr(1.5)", "1,5"},
      {"FloatToStr(StrToFloat('2,25') * 2)", "4,5"},
      {"FormatFloat('#,##0.00', 1234.5)", "1.234,50"},
      {"FormatDateTime('dddd mmmm, ddd mmm', EncodeDate(2024, 3, 5))", "Dienstag März, Di Mär"},
      {"FormatDateTime('dddddd', EncodeDate(2024, 3, 5))", "Dienstag, 5. März 2024"},
      {"TimeToStr(EncodeTime(14, 5, 9, 0))", "14:05:09"},
      {"FormatDateTime('t', EncodeTime(14, 5, 9, 0))", "14:05"},
      {"DateTimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(14, 5, 9, 0))", "05.03.2024 14:05:09"},
      {"BoolToStr(ValidDate('05.03.2024'))", "-1"},
      {"DateToStr(StrToDate('31.12.2023'))", "31.12.2023"},
      {"BoolToStr(ValidFloat('1.5'))", "0"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RunScript(std::string("var r: String; begin r := ") + c.Expression + " end."), c.Expected) << c.Expression;
  }

  // The process's own locale never moved.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  // The INI readers' numbers.
  platform::IniFile ini(locales.Path() / "Task.INI");
  TAdvancedItemConfig written;
  written.Normalize.Offset = "0.5";
  written.Normalize.Multiplier = "2.5";
  WriteAdvanced(ini, written, 0);
  TAdvancedItemConfig read;
  ReadAdvanced(ini, read, 0);
  EXPECT_EQ(ApplyAdvancedFloat(read, 1.5), 5.0);
  EXPECT_EQ(FloatToStrDot(1.25), "1.25");
  // The store client's protocol numbers, through the real store.
  moduletest::ModuleTree tree("Scripts", "Scripts");
  TStoreClient client("127.0.0.1", tree.Port());
  ASSERT_TRUE(client.WriteFloat("Locale.F", 1.25));
  EXPECT_EQ(client.ReadFloat("Locale.F"), 1.25);

  fsSetFormatSettings(saved);
}

// C and POSIX, and a locale that cannot be loaded, keep the fixed settings.
TEST(UserLocale, CAndMissingLocalesKeepTheDefaults) {
  const TfsFormatSettings defaults;
  for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    const TfsFormatSettings s = fsLocaleFormatSettings(name);
    EXPECT_EQ(s.DecimalSeparator, defaults.DecimalSeparator) << name;
    EXPECT_EQ(s.ShortDateFormat, defaults.ShortDateFormat) << name;
    EXPECT_EQ(s.LongMonthNames, defaults.LongMonthNames) << name;
  }
}

}  // namespace
