// The embedded JScript grammar: the build turns grammars/JScript.xml into
// the included literal. Constant data.
#include "script-engine/frontend/fs_ijs.h"

std::u16string_view fsJScriptGrammar() {
  static constexpr char16_t kGrammar[] =
#include "grammars/JScript.inc"
      ;
  return std::u16string_view(kGrammar, sizeof(kGrammar) / sizeof(kGrammar[0]) - 1);
}
