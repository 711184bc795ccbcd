// TfsILParser, the grammar-driven parser: it turns script source into the
// intermediate form, an XML document whose root `program` holds every
// declaration, statement, expression and designator of the script as an
// element with its source position, followed by a copy of the grammar's
// type map. It knows no language itself: MakeILScript walks the rules of
// the grammar chosen with SelectLanguage, recursively and with
// backtracking, reading tokens through the lexer (TfsParser).
//
// Syntax errors are not exceptions: the first one is recorded with its
// message and position (and the unit it lies in) and handed to the program
// object; MakeILScript then returns false. The one failure that leaves
// MakeILScript as an exception is a language name that is not registered
// (EfsLanguageNotFound, from a language line).
//
// The parser reaches the program object being compiled only through
// TfsILParserHost. A parser serves one compilation on one thread; it reads
// the shared, immutable grammars of the language registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/frontend/fs_igrammar.h"
#include "script-engine/base/fs_iparser.h"
#include "script-engine/base/fs_xml.h"

// Compile messages of the parser that no grammar defines.
// A walk that fails where no grammar element names a message, and text left
// after the last construct in languages that check for it.
inline constexpr std::u16string_view SStatementExpected = u"Statement expected";
// Formatted: "%s" is the unit name as written.
inline constexpr std::u16string_view SUnitNotFound = u"Unit '%s' not found";
// Nesting deeper than the parser allows.
inline constexpr std::u16string_view SExpressionTooComplex = u"Expression too complex";

// Rule visits nested deeper than this end the compilation with "Expression
// too complex" rather than exhausting the stack. Units included on the way
// count towards the same bound.
constexpr int32_t fsMaxRuleNesting = 4000;

// What the parser needs of the program object it compiles for: its error
// fields, ExtendedCharset, IncludePath and the OnGetUnit event. The compile
// glue adapts TfsScript to it.
class TfsILParserHost {
 public:
  virtual ~TfsILParserHost() = default;
  // The first compile error: message, "line:column" and the unit it lies in
  // (empty for the main text). All three are written at the end of every
  // MakeILScript, empty on success.
  virtual void SetErrorMsg(std::u16string_view Value) = 0;
  virtual void SetErrorPos(std::u16string_view Value) = 0;
  virtual void SetErrorUnit(std::u16string_view Value) = 0;
  // On: the codes 128 to 255 are identifier characters too.
  virtual bool ExtendedCharset() const = 0;
  // The program's IncludePath: the folders searched, in order, for a unit
  // that GetUnit does not supply. Unit files are opened through the script
  // file gate (EngineFileAccess.h), so they are found only inside the
  // script's file roots; an empty or relative entry counts from the first
  // root.
  virtual std::vector<std::u16string> IncludeFolders() const = 0;
  // The OnGetUnit event: false when none is assigned; otherwise true, with
  // the unit's source text in Text.
  virtual bool GetUnit(std::u16string_view UnitName, std::u16string& Text) = 0;
};

class TfsILParser {
 public:
  // AProgram may be null: errors then go nowhere but ErrorMsg() and the
  // like, units come from files only, and the include path is one empty
  // entry.
  explicit TfsILParser(TfsILParserHost* AProgram);
  ~TfsILParser();
  TfsILParser(const TfsILParser&) = delete;
  TfsILParser& operator=(const TfsILParser&) = delete;

  // Chooses the grammar of a registered language: resets every lexer
  // setting, the keyword list and the permission for undeclared variables,
  // then applies the grammar's keywords and settings in document order.
  // EfsLanguageNotFound for a name that is not registered; "Invalid file
  // format" for a grammar that is no document.
  void SelectLanguage(std::u16string_view LangName);

  // Parses Text into ILScript; true on success. A first line "#language
  // <name>" switches the language for this text and its units. Sets the
  // host's ErrorMsg, ErrorPos and ErrorUnit to the first error (all empty on
  // success). ILScript is empty after a failure.
  bool MakeILScript(std::u16string_view Text);

  TfsXMLDocument& ILScript() { return *FILScript; }
  const TfsXMLDocument& ILScript() const { return *FILScript; }

  const std::u16string& LangName() const { return FLangName; }
  // The unit this parser reads; empty for the main script.
  const std::u16string& UnitName() const { return FUnitName; }
  void SetUnitName(std::u16string_view Value) { FUnitName = Value; }
  // Off when the grammar allows undeclared variables ("declarevars" "0").
  bool NeedDeclareVars() const { return FNeedDeclareVars; }
  // Units included so far in this compilation, as written.
  const std::vector<std::u16string>& UsesList() const { return FUsesList; }
  const TfsGrammar& Grammar() const { return *FGrammar; }
  TfsParser& Parser() { return *FParser; }

  // The first error of the last MakeILScript, as handed to the host.
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  const std::u16string& ErrorPos() const { return FErrorPos; }
  const std::u16string& ErrorUnit() const { return FErrorUnit; }

  // On: the intermediate form is built by writing its lines as text and
  // reading that back, as it always is for grammars whose node names are
  // not plain tag names. Off (the default) builds the same tree directly.
  void SetTextRoundTrip(bool Value) { FTextRoundTrip = Value; }

 private:
  friend class TfsILWalker;

  // Selects the language of a first line "#language <name>" and returns
  // where parsing starts.
  int32_t HandleLanguageLine();

  TfsILParserHost* FProgram;
  std::unique_ptr<TfsParser> FParser;
  std::shared_ptr<const TfsGrammar> FGrammar;
  std::unique_ptr<TfsXMLDocument> FILScript;
  std::u16string FLangName;
  std::u16string FUnitName;
  std::vector<std::u16string> FUsesList;
  bool FNeedDeclareVars = true;
  bool FEofCheck = false;
  bool FTextRoundTrip = false;
  // Nesting already used by the parses that include this unit: rule visits,
  // and the depth at which this unit's `program` element will stand.
  int32_t FRuleDepthBase = 0;
  int32_t FNodeDepthBase = 1;
  std::u16string FErrorMsg;
  std::u16string FErrorPos;
  std::u16string FErrorUnit;
  // The first error came from an element marked `term`: a loop that ran
  // more than one pass forgets it.
  bool FErrorTerm = false;
};
