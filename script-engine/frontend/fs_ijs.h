// The language unit of JScript (C-style syntax without types, undeclared
// variables allowed). Its grammar document, grammars/JScript.xml, is embedded
// in the program at build time as one line, the form the registry stores.
// Constant data; any thread may read it.
#pragma once

#include <string_view>

inline constexpr std::u16string_view fsJScriptName = u"JScript";
// The grammar text: the header "<?xml version="1.0"?>" and the root
// element `language`, on one line.
std::u16string_view fsJScriptGrammar();
