// Decoding of a grammar document into TfsGrammar. Runs once per registered
// grammar (under the registry's lock); the result is never changed again.
#include "script-engine/frontend/fs_igrammar.h"

#include <utility>

#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"

namespace {

// Turns a grammar document into the flat element array that the header describes. Decode loads the
// text, collects the error messages, gives each child of the root a slot, and lets DecodeElement
// fill those slots and append their descendants behind them. Elements refer to each other by
// index, so the order of these steps matters: messages and rule slots have to exist before the
// first element is decoded. Keywords, settings and the type map are then picked from the loaded
// document, which the grammar keeps.
struct TKindName {
  std::u16string_view Name;
  TfsGrammarKind Kind;
};

// Names are lower case because DecodeElement compares them with the lower-cased tag name; a nested
// element not listed here becomes a rule call.
constexpr TKindName kKinds[] = {
    {u"char", TfsGrammarKind::Char},         {u"keyword", TfsGrammarKind::Keyword},
    {u"ident", TfsGrammarKind::Ident},       {u"number", TfsGrammarKind::Number},
    {u"string", TfsGrammarKind::String},     {u"frstring", TfsGrammarKind::FRString},
    {u"eol", TfsGrammarKind::Eol},           {u"sequence", TfsGrammarKind::Sequence},
    {u"switch", TfsGrammarKind::Switch},     {u"optionalswitch", TfsGrammarKind::OptionalSwitch},
    {u"loop", TfsGrammarKind::Loop},         {u"optionalloop", TfsGrammarKind::OptionalLoop},
    {u"optional", TfsGrammarKind::Optional},
};

struct TSettingName {
  std::u16string_view Name;
  TfsGrammarSetting Setting;
};

// Matched against lower-cased child names of `parser`; children missing from this table, such as
// `errors` and `keywords`, yield no setting.
constexpr TSettingName kSettings[] = {
    {u"identchars", TfsGrammarSetting::IdentChars},
    {u"commentline1", TfsGrammarSetting::CommentLine1},
    {u"commentline2", TfsGrammarSetting::CommentLine2},
    {u"commentblock1", TfsGrammarSetting::CommentBlock1},
    {u"commentblock2", TfsGrammarSetting::CommentBlock2},
    {u"stringquotes", TfsGrammarSetting::StringQuotes},
    {u"hexsequence", TfsGrammarSetting::HexSequence},
    {u"specstrchar", TfsGrammarSetting::SpecStrChar},
    {u"skipeol", TfsGrammarSetting::SkipEOL},
    {u"skipchar", TfsGrammarSetting::SkipChar},
    {u"casesensitive", TfsGrammarSetting::CaseSensitive},
    {u"declarevars", TfsGrammarSetting::DeclareVars},
    {u"eofcheck", TfsGrammarSetting::EofCheck},
};

// A name that the XML reader gives back unchanged when it stands as a tag
// name: printable ASCII without blank, quote, slash or angle bracket, and
// not the start of a comment.
bool IsPlainTagName(std::u16string_view Name) {
  // An empty name fails, so DecodeElement tests for absent `node` and `add` values before asking.
  if (Name.empty() || Name.starts_with(u"!--")) return false;
  for (char16_t c : Name) {
    if (c <= 32 || c >= 127 || c == u'<' || c == u'>' || c == u'/' || c == u'"') return false;
  }
  return true;
}

}  // namespace

TfsGrammar::TfsGrammar() : FDocument(std::make_unique<TfsXMLDocument>()) {}

std::shared_ptr<const TfsGrammar> TfsGrammar::Decode(std::u16string_view GrammarText) {
  auto grammar = std::make_shared<TfsGrammar>();
  TMemoryStream stream;
  stream.SetBytes(fsToUtf8(GrammarText));
  grammar->FDocument->LoadFromStream(stream);
  const TfsXMLItem& root = *grammar->FDocument->Root();

  std::vector<const TfsXMLItem*> rules;
  rules.reserve(static_cast<size_t>(root.Count()));
  for (int32_t i = 0; i < root.Count(); ++i) rules.push_back(root.Items(i));

  // Without a `parser` section the grammar simply ends up with no messages, keywords or settings.
  const int32_t parserIndex = root.Find(u"parser");
  const TfsXMLItem* parser = parserIndex >= 0 ? root.Items(parserIndex) : nullptr;
  const TfsXMLItem* errors = nullptr;
  if (parser != nullptr) {
    const int32_t e = parser->Find(u"errors");
    if (e >= 0) errors = parser->Items(e);
  }
  // Must run before any element is decoded: DecodeElement looks up a child index in `errors` and
  // uses the same index here, so empty messages are stored too instead of being skipped.
  if (errors != nullptr) {
    for (int32_t i = 0; i < errors->Count(); ++i)
      grammar->FErrorMessages.push_back(errors->Items(i)->Prop(u"text"));
  }

  // Rule definitions take the first indexes, in root order, so that a call's
  // target is the index of the root child it names.
  grammar->FElements.resize(rules.size());
  // Sections such as `parser` and `types` also take a slot, which keeps slot i equal to root child
  // i. With 3 root children, the first nested element lands at index 3.
  for (size_t i = 0; i < rules.size(); ++i)
    grammar->DecodeElement(*rules[i], static_cast<int32_t>(i), rules, errors);
  const int32_t program = root.Find(u"program");
  if (program >= 0) {
    grammar->FProgramRule = program;
  } else {
    // The walk creates an empty `program` when the grammar has none; calls
    // of "program" then reach it too.
    TfsGrammarElement empty;
    empty.Kind = TfsGrammarKind::Rule;
    empty.Name = u"program";
    grammar->FElements.push_back(std::move(empty));
    grammar->FProgramRule = static_cast<int32_t>(grammar->FElements.size() - 1);
    // Calls of "program" were decoded while no such rule existed and still hold -1; they are
    // pointed at the slot just appended.
    for (auto& e : grammar->FElements) {
      if (e.Kind == TfsGrammarKind::Call && e.Target < 0 && e.Name == u"program")
        e.Target = grammar->FProgramRule;
    }
  }

  if (parser != nullptr) {
    // Keywords of every `keywords` section are gathered, with their spelling kept as written.
    for (int32_t i = 0; i < parser->Count(); ++i) {
      const TfsXMLItem* section = parser->Items(i);
      if (fsLowerCase(section->Name()) != u"keywords") continue;
      for (int32_t k = 0; k < section->Count(); ++k) grammar->FKeywords.push_back(section->Items(k)->Name());
    }
    for (int32_t i = 0; i < parser->Count(); ++i) {
      const TfsXMLItem* item = parser->Items(i);
      const std::u16string name = fsLowerCase(item->Name());
      for (const TSettingName& s : kSettings) {
        // The value keeps its case, and a repeated setting is stored once per occurrence.
        if (name == s.Name) grammar->FSettings.emplace_back(s.Setting, item->Prop(u"text"));
      }
    }
  }
  const int32_t types = root.Find(u"types");
  // Points into FDocument, so it stays valid only as long as the grammar owns that document.
  if (types >= 0) grammar->FTypes = root.Items(types);
  return grammar;
}

int32_t TfsGrammar::DecodeElement(const TfsXMLItem& Item, int32_t RuleIndex,
                                  const std::vector<const TfsXMLItem*>& Rules, const TfsXMLItem* Errors) {
  const bool isRule = RuleIndex >= 0;
  int32_t index = RuleIndex;
  // The slot is taken before the children are decoded, so an element precedes its descendants in
  // the array.
  if (!isRule) {
    index = static_cast<int32_t>(FElements.size());
    FElements.emplace_back();
  }
  // Filled as a local and stored at the end: decoding children grows FElements, which may
  // reallocate and would leave a reference into it dangling.
  TfsGrammarElement e;
  e.Name = fsLowerCase(Item.Name());
  if (isRule) {
    e.Kind = TfsGrammarKind::Rule;
  } else {
    // Call is the fallback. The built-in kinds are tested first, so a nested `char` is a terminal
    // even if a rule has that name.
    e.Kind = TfsGrammarKind::Call;
    for (const TKindName& k : kKinds) {
      if (e.Name == k.Name) e.Kind = k.Kind;
    }
    if (e.Kind == TfsGrammarKind::Call) {
      for (size_t i = 0; i < Rules.size(); ++i) {
        if (fsSameText(Rules[i]->Name(), Item.Name())) {
          e.Target = static_cast<int32_t>(i);
          // The first rule of that name wins; with no match Target stays -1.
          break;
        }
      }
    }
  }
  e.HasText = Item.PropExists(u"text");
  if (e.HasText) e.Text = fsLowerCase(Item.Prop(u"text"));
  e.Node = fsLowerCase(Item.Prop(u"node"));
  e.NodeIsUses = e.Node == u"uses";
  e.NodeIsExpr = e.Node == u"expr";
  e.Add = fsLowerCase(Item.Prop(u"add"));
  e.HasAddText = Item.PropExists(u"addtext");
  if (e.HasAddText) e.AddText = Item.Prop(u"addtext");
  const std::u16string err = Item.Prop(u"err");
  if (!err.empty() && Errors != nullptr) {
    const int32_t i = Errors->Find(err);
    // An `err` that names an unknown or empty message leaves Error at -1.
    if (i >= 0 && !FErrorMessages[static_cast<size_t>(i)].empty()) e.Error = i;
  }
  e.Term = Item.Prop(u"term") == u"1";
  const std::u16string skip = Item.Prop(u"skip");
  e.NoSkip = skip == u"0";
  e.LoopSkip = skip == u"1";
  if ((!e.Node.empty() && !e.NodeIsUses && !IsPlainTagName(e.Node)) ||
      (!e.Add.empty() && !IsPlainTagName(e.Add))) {
    FPlainNames = false;
  }
  std::vector<int32_t> children;
  children.reserve(static_cast<size_t>(Item.Count()));
  for (int32_t i = 0; i < Item.Count(); ++i)
    children.push_back(DecodeElement(*Item.Items(i), -1, Rules, Errors));
  e.Children = std::move(children);
  // Uses the index, not a saved pointer, since the recursion above may have moved the array.
  FElements[static_cast<size_t>(index)] = std::move(e);
  return index;
}
