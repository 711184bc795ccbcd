// The language unit of C++Script (C-like syntax with typed declarations,
// keywords in lower case only). Its grammar document, grammars/CppScript.xml,
// is embedded in the program at build time as one line, the form the registry
// stores. Constant data; any thread may read it.
#pragma once

#include <string_view>

inline constexpr std::u16string_view fsCppScriptName = u"C++Script";
// The grammar text: the header "<?xml version="1.0"?>" and the root
// element `language`, on one line.
std::u16string_view fsCppScriptGrammar();
