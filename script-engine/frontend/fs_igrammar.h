// A language grammar decoded once into a compact form for the parser's
// walk: every element of the grammar document with its kind, its lower-cased
// names and texts, its decoded attributes, its error message and, for rule
// calls, the rule definition it names, resolved the way the walk resolves
// it (first child of the root with that name, ignoring case). The lexer
// settings, the keyword list and the type map come along. Decoding changes
// nothing in the document and behaves as reading the document on every
// visit would; an undefined rule stays unresolved until a walk reaches it.
//
// A decoded grammar is immutable: the language registry shares one per
// language among all compilations on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/base/fs_xml.h"

enum class TfsGrammarKind : uint8_t {
  Rule,  // a rule definition: a direct child of the grammar root
  Char,
  Keyword,
  Ident,
  Number,
  String,
  FRString,
  Eol,
  Sequence,
  Switch,
  OptionalSwitch,
  Optional,
  Loop,
  OptionalLoop,
  Call,
};

struct TfsGrammarElement {
  TfsGrammarKind Kind = TfsGrammarKind::Sequence;
  // Lower-cased element name (the rule's name for rules and calls).
  std::u16string Name;
  // `text`, lower-cased: the token a terminal must equal, or a loop's
  // separator.
  bool HasText = false;
  std::u16string Text;
  // `node`, lower-cased; empty when absent.
  std::u16string Node;
  bool NodeIsUses = false;
  bool NodeIsExpr = false;
  // `add`, lower-cased; empty when absent.
  std::u16string Add;
  bool HasAddText = false;
  std::u16string AddText;
  // Index into TfsGrammar::ErrorMessages, or -1 when the element has no
  // `err` or it names no message.
  int32_t Error = -1;
  bool Term = false;
  // `skip`: "0" on a char (no blank skipping before it); "1" on a loop
  // (forget the first error after more than one pass).
  bool NoSkip = false;
  bool LoopSkip = false;
  // For calls: the index of the rule definition, or -1 when undefined.
  int32_t Target = -1;
  std::vector<int32_t> Children;
};

// One lexer setting of the `parser` section, in document order.
enum class TfsGrammarSetting : uint8_t {
  IdentChars,
  CommentLine1,
  CommentLine2,
  CommentBlock1,
  CommentBlock2,
  StringQuotes,
  HexSequence,
  SpecStrChar,
  SkipEOL,
  SkipChar,
  CaseSensitive,
  DeclareVars,
  EofCheck,
};

class TfsGrammar {
 public:
  // Reads the grammar text (raises "Invalid file format" for a text that is
  // not a document) and decodes it.
  static std::shared_ptr<const TfsGrammar> Decode(std::u16string_view GrammarText);
  // A grammar without rules, settings or keywords (its program is empty).
  TfsGrammar();

  const std::vector<TfsGrammarElement>& Elements() const { return FElements; }
  const TfsGrammarElement& Element(int32_t Index) const { return FElements[static_cast<size_t>(Index)]; }
  // The rule definition `program`, or -1 when the grammar has none (the walk
  // then treats it as an empty rule).
  int32_t ProgramRule() const { return FProgramRule; }
  const std::vector<std::u16string>& Keywords() const { return FKeywords; }
  const std::vector<std::pair<TfsGrammarSetting, std::u16string>>& Settings() const { return FSettings; }
  const std::vector<std::u16string>& ErrorMessages() const { return FErrorMessages; }
  // The grammar document as loaded, for the `types` copy and for readers.
  const TfsXMLItem* Root() const { return FDocument->Root(); }
  // The root's first `types` child, or nullptr.
  const TfsXMLItem* Types() const { return FTypes; }
  // Every `node` and `add` value is a plain tag name, so the intermediate
  // form can be built directly instead of through its text.
  bool PlainNames() const { return FPlainNames; }

 private:
  // Decodes Item and its descendants; RuleIndex is the slot of a rule
  // definition, -1 for any other element (appended). Returns the index.
  int32_t DecodeElement(const TfsXMLItem& Item, int32_t RuleIndex,
                        const std::vector<const TfsXMLItem*>& Rules, const TfsXMLItem* Errors);

  std::unique_ptr<TfsXMLDocument> FDocument;
  std::vector<TfsGrammarElement> FElements;
  int32_t FProgramRule = -1;
  std::vector<std::u16string> FKeywords;
  std::vector<std::pair<TfsGrammarSetting, std::u16string>> FSettings;
  std::vector<std::u16string> FErrorMessages;
  const TfsXMLItem* FTypes = nullptr;
  bool FPlainNames = true;
};
