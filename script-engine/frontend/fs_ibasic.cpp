// The embedded BasicScript grammar: the build turns grammars/BasicScript.xml into
// the included literal. Constant data.
#include "script-engine/frontend/fs_ibasic.h"

std::u16string_view fsBasicScriptGrammar() {
  static constexpr char16_t kGrammar[] =
#include "grammars/BasicScript.inc"
      ;
  return std::u16string_view(kGrammar, sizeof(kGrammar) / sizeof(kGrammar[0]) - 1);
}
