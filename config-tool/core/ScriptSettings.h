// What the frame of the kind "Scripts" edits: [Script] "IntervalMS" and
// "Language" of "Config.INI" (the script text itself is "Script.TXT", kept as
// a memo's text), and the syntax check that compiles a text with the script
// engine and the script module's host functions declared without a
// callback, so that nothing runs. Main thread only (the check uses the
// engine's process-wide global unit).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config-tool/core/MySqlSettings.h"
#include "platform/IniFile.h"

namespace configtool {

inline constexpr const char* ScriptFile = "Script.TXT";

// The entries of the language list, in their order.
inline constexpr std::string_view ScriptLanguages[] = {"PascalScript", "C++Script", "BasicScript", "JScript"};

struct TScriptSettings {
  int32_t IntervalMS = DefaultIntervalMS;
  // As stored: a name that is none of ScriptLanguages (a hand edit) is kept,
  // so that saving other settings writes it back unchanged.
  std::string Language = "PascalScript";
};

TScriptSettings ReadScriptConfig(const platform::IniFile& AIni);
// Writes "IntervalMS", then "Language".
void WriteScriptConfig(platform::IniFile& AIni, const TScriptSettings& ASettings);

// The list entry of ALanguage, compared without regard to case; -1 when it
// is none of them.
int ScriptLanguageIndex(std::string_view ALanguage);

// Compiles ASource (lines ended by "\n", "\r\n" or "\r") as ALanguage and
// returns the message the check shows: "Successfully compiled!" + CR LF, or
// "Compile error on line " + position + CR LF + message + CR LF, followed by
// the lines the module logs about a unit or root left out (each + CR LF).
// A failure that leaves the compiler as an error (a language the engine
// does not know: "Language '<name>' not found") returns that error's
// message. Units
// are found as the module finds them: in AInstanceDir, read within the
// instance's file roots (none without an instance folder).
std::string CheckScriptSyntax(std::string_view ALanguage, std::string_view ASource,
                              const std::filesystem::path& AInstanceDir = {});

}  // namespace configtool
