// The embedded C++Script grammar: the build turns grammars/CppScript.xml into
// the included literal. Constant data.
#include "script-engine/frontend/fs_icpp.h"

std::u16string_view fsCppScriptGrammar() {
  static constexpr char16_t kGrammar[] =
#include "grammars/CppScript.inc"
      ;
  return std::u16string_view(kGrammar, sizeof(kGrammar) / sizeof(kGrammar[0]) - 1);
}
