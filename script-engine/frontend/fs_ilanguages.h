// The language registry: every script language is a grammar document
// registered under its name ("PascalScript", "C++Script", "BasicScript",
// "JScript"); a compilation selects one by name, ignoring case. The four
// languages of this system are registered when the registry is first used
// (a function-local static, so no linker can drop the registration);
// fsRegisterLanguage adds or replaces others.
//
// Threading: any thread may read the registry; the first use registers the
// four languages safely. Each grammar is decoded once, on its first use,
// and shared by all compilations afterwards. A short lock guards the
// entries, so registration while other threads compile is safe as well.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineErrors.h"

class TfsGrammar;

// "Language '%s' not found": the only compile failure that leaves a
// compilation as an exception rather than as a compile error.
class EfsLanguageNotFound : public EfsException {
 public:
  explicit EfsLanguageNotFound(std::u16string_view Name);
};

// Stores Grammar under Name; an entry of the same name (ignoring case) is
// replaced in place, keeping its position, otherwise the entry is appended.
// The grammar is not checked here: a text that is no document fails when a
// compilation selects it ("Invalid file format").
void fsRegisterLanguage(std::u16string_view Name, std::u16string_view Grammar);
// The grammar text of Name; EfsLanguageNotFound when no entry has it.
std::u16string fsGetLanguage(std::u16string_view Name);
// The decoded grammar of Name, shared; EfsLanguageNotFound as above, and
// "Invalid file format" for a grammar text that is not a document.
std::shared_ptr<const TfsGrammar> fsGetLanguageGrammar(std::u16string_view Name);
// The registered names, in registry order.
std::vector<std::u16string> fsLanguageNames();

// A first line that switches the language of a script: "#" as the text's
// very first character, blanks skipped, the word "language" in any case,
// then the name, the rest of the line without its surrounding blanks. The
// parser and the builder both read the line through this one rule.
struct TfsLanguageLine {
  std::u16string Name;
  // Where the script proper starts: after the line end (CR, LF or CR LF),
  // or the text's end.
  size_t Next = 0;
};
std::optional<TfsLanguageLine> fsLanguageLine(std::u16string_view Text);
