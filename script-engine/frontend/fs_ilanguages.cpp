// The registry's entries, the start-up registration of the four languages
// and the decoded-grammar cache, all behind one lock.
#include "script-engine/frontend/fs_ilanguages.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "script-engine/support/EngineText.h"
#include "script-engine/frontend/fs_ibasic.h"
#include "script-engine/base/fs_iconst.h"
#include "script-engine/frontend/fs_icpp.h"
#include "script-engine/frontend/fs_igrammar.h"
#include "script-engine/frontend/fs_ijs.h"
#include "script-engine/frontend/fs_ipascal.h"

namespace {

// Text and decoded form sit in one entry so that both can be swapped together under the registry's
// lock.
struct TLanguageEntry {
  std::u16string Name;
  std::u16string Grammar;
  // Decoded on first use; reset when the entry is replaced.
  std::shared_ptr<const TfsGrammar> Decoded;
};

// Callers hold Lock for as long as they use Find or a pointer it returned; nothing in here takes
// the lock itself.
struct TLanguageRegistry {
  // The language units' start-up registration, in their order.
  TLanguageRegistry() {
    Entries.push_back({std::u16string(fsPascalScriptName), std::u16string(fsPascalScriptGrammar()), nullptr});
    Entries.push_back({std::u16string(fsCppScriptName), std::u16string(fsCppScriptGrammar()), nullptr});
    Entries.push_back({std::u16string(fsBasicScriptName), std::u16string(fsBasicScriptGrammar()), nullptr});
    Entries.push_back({std::u16string(fsJScriptName), std::u16string(fsJScriptGrammar()), nullptr});
  }

  std::mutex Lock;
  std::vector<TLanguageEntry> Entries;

  // A linear search that ignores case, giving null for an unknown name. The pointer goes stale
  // when Entries grows, so it must not be kept past the lock.
  TLanguageEntry* Find(std::u16string_view Name) {
    for (TLanguageEntry& e : Entries) {
      if (fsSameText(e.Name, Name)) return &e;
    }
    return nullptr;
  }
};

TLanguageRegistry& Registry() {
  static TLanguageRegistry registry;
  return registry;
}

}  // namespace

EfsLanguageNotFound::EfsLanguageNotFound(std::u16string_view Name)
    : EfsException(fsFormatMessage(SLangNotFound, Name)) {}

void fsRegisterLanguage(std::u16string_view Name, std::u16string_view Grammar) {
  TLanguageRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  if (TLanguageEntry* e = registry.Find(Name)) {
    e->Name = Name;
    e->Grammar = Grammar;
    // Dropping the cached grammar makes the next request decode the new text. Compilations that
    // already hold the old one keep it alive through their shared pointer.
    e->Decoded.reset();
    return;
  }
  registry.Entries.push_back({std::u16string(Name), std::u16string(Grammar), nullptr});
}

std::u16string fsGetLanguage(std::u16string_view Name) {
  TLanguageRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  const TLanguageEntry* e = registry.Find(Name);
  if (e == nullptr) throw EfsLanguageNotFound(Name);
  // The copy is made before the lock is released, so a later replacement cannot touch the caller's
  // text.
  return e->Grammar;
}

std::shared_ptr<const TfsGrammar> fsGetLanguageGrammar(std::u16string_view Name) {
  TLanguageRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  TLanguageEntry* e = registry.Find(Name);
  if (e == nullptr) throw EfsLanguageNotFound(Name);
  // Decoding under the lock keeps two threads from doing it twice. If Decode throws, Decoded stays
  // empty and the next call tries again.
  if (!e->Decoded) e->Decoded = TfsGrammar::Decode(e->Grammar);
  return e->Decoded;
}

std::vector<std::u16string> fsLanguageNames() {
  TLanguageRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  std::vector<std::u16string> names;
  for (const TLanguageEntry& e : registry.Entries) names.push_back(e.Name);
  return names;
}

std::optional<TfsLanguageLine> fsLanguageLine(std::u16string_view Text) {
  constexpr std::u16string_view kWord = u"language";
  if (Text.empty() || Text[0] != u'#') return std::nullopt;
  size_t i = 1;
  while (i < Text.size() && (Text[i] == u' ' || Text[i] == u'\t')) ++i;
  // substr stops at the text's end, so a shorter text such as "#lang" compares unequal instead of
  // running over.
  if (!fsSameText(Text.substr(i, kWord.size()), kWord)) return std::nullopt;
  i += kWord.size();
  // "#languages" is another word (the identifier characters of TfsParser).
  if (i < Text.size()) {
    const char16_t c = Text[i];
    // Setting bit 0x20 folds capitals onto small letters: "S" (0x53) becomes "s" (0x73), so one
    // range test covers both.
    if (c == u'_' || c >= 127 || (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z')) {
      return std::nullopt;
    }
  }
  // npos is the largest size_t, so min picks the line end that exists, and npos remains only if
  // there is neither.
  const size_t end = std::min(Text.find(u'\r', i), Text.find(u'\n', i));
  std::u16string_view name = Text.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i);
  while (!name.empty() && name.front() <= u' ') name.remove_prefix(1);
  while (!name.empty() && name.back() <= u' ') name.remove_suffix(1);
  // Without a line end the script proper is empty. The name may be empty too; looking it up is
  // left to the caller.
  TfsLanguageLine line{std::u16string(name), Text.size()};
  if (end != std::u16string_view::npos) {
    line.Next = end + 1;
    // For "#language JScript" followed by CR LF, end is 17 and Next becomes 18, then 19, so the LF
    // is not left as a blank line.
    if (Text[end] == u'\r' && line.Next < Text.size() && Text[line.Next] == u'\n') ++line.Next;
  }
  return line;
}
