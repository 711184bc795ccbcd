// The embedded PascalScript grammar: the build turns grammars/PascalScript.xml into
// the included literal. Constant data.
#include "script-engine/frontend/fs_ipascal.h"

std::u16string_view fsPascalScriptGrammar() {
  static constexpr char16_t kGrammar[] =
#include "grammars/PascalScript.inc"
      ;
  return std::u16string_view(kGrammar, sizeof(kGrammar) / sizeof(kGrammar[0]) - 1);
}
