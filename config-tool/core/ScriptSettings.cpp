#include "config-tool/core/ScriptSettings.h"

#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script-engine/ScriptEngine.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineFileAccess.h"
#include "scripts/UnitScriptFunctions.h"

namespace configtool {

TScriptSettings ReadScriptConfig(const platform::IniFile& AIni) {
  TScriptSettings settings;
  settings.IntervalMS = AIni.ReadInteger("Script", "IntervalMS", DefaultIntervalMS);
  settings.Language = AIni.ReadString("Script", "Language", "PascalScript");
  return settings;
}

void WriteScriptConfig(platform::IniFile& AIni, const TScriptSettings& ASettings) {
  AIni.WriteInteger("Script", "IntervalMS", ASettings.IntervalMS);
  AIni.WriteString("Script", "Language", ASettings.Language);
}

int ScriptLanguageIndex(std::string_view ALanguage) {
  for (size_t i = 0; i < std::size(ScriptLanguages); ++i) {
    if (platform::SameTextAscii(ScriptLanguages[i], ALanguage)) return static_cast<int>(i);
  }
  return -1;
}

std::string CheckScriptSyntax(std::string_view ALanguage, std::string_view ASource,
                              const std::filesystem::path& AInstanceDir) {
  fsInitEngine();
  // Why a unit or a root was left out, as the module logs it: otherwise a
  // unit another account can change shows only as not found. Declared
  // first, so that it outlives the callback that fills it.
  std::string leftOut;
  // The instance's roots for the check only; nothing else in the tool opens
  // files for scripts, nor takes the file gate's lines.
  struct TGateForCheck {
    std::vector<std::filesystem::path> Saved = fsFileRoots();
    ~TGateForCheck() {
      fsSetFileLog(nullptr);
      fsSetFileRoots(std::move(Saved));
    }
  } gate;
  fsSetFileLog([&leftOut](const std::string& ALine) { leftOut += ALine + "\r\n"; });
  fsSetFileRoots(AInstanceDir.empty() ? std::vector<std::filesystem::path>() : fsInstanceFileRoots(AInstanceDir));
  try {
    TfsScript program(nullptr);
    program.Clear();
    program.SetParent(fsGlobalUnit());
    program.SetSyntaxType(platform::Utf8ToUtf16(ALanguage));
    program.Lines().SetText(platform::Utf8ToUtf16(ASource));
    program.IncludePath().Clear();
    if (!AInstanceDir.empty()) program.IncludePath().Add(platform::Utf8ToUtf16(AInstanceDir.string()));
    AddMethods(program, TfsCallMethodEvent());
    AddVariablesMain(program);
    if (program.Compile()) return "Successfully compiled!\r\n";
    return "Compile error on line " + platform::Utf16ToUtf8(program.ErrorPos()) + "\r\n" +
           platform::Utf16ToUtf8(program.ErrorMsg()) + "\r\n" + leftOut;
  } catch (const platform::Exception& e) {
    return e.what();
  }
}

}  // namespace configtool
