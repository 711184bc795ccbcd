// The language registry, the four embedded grammar documents (checked
// against their definitions: form, counts, settings, every rule call and
// error resolving) and language selection, including the first-line
// language switch. Single-threaded.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "script-engine/frontend/fs_ibasic.h"
#include "script-engine/frontend/fs_icpp.h"
#include "script-engine/frontend/fs_ijs.h"
#include "script-engine/frontend/fs_ipascal.h"

namespace {

using namespace parsertest;

// Expected values for one grammar document. Rules is the number of root children behind the parser
// and types sections, so adding or removing a rule, keyword, error or type in a grammar needs the
// matching number changed here.
struct TGrammarFacts {
  std::string Name;
  size_t Keywords;
  size_t Errors;
  size_t Types;
  size_t Rules;
  // The lexer settings of the `parser` section, in document order.
  std::vector<std::pair<std::string, std::string>> Settings;
  // Errors that no rule names.
  std::set<std::string> Unreferenced;
};

// The table is built on the first call and then shared by reference. Settings is compared as a
// vector, so a changed order fails the test, while the order of the names in Unreferenced does not
// matter.
const std::vector<TGrammarFacts>& Facts() {
  static const std::vector<TGrammarFacts> facts = {
      {"PascalScript",
       40,
       20,
       0,
       48,
       {{"commentline1", "//"},
        {"commentblock1", "{,}"},
        {"commentblock2", "(*,*)"},
        {"stringquotes", "'"},
        {"hexsequence", "$"}},
       {"err3", "err18", "err19"}},
      {"C++Script",
       19,
       18,
       5,
       47,
       {{"commentline1", "//"},
        {"commentblock1", "/*,*/"},
        {"commentblock2", "/*,*/"},
        {"stringquotes", "\""},
        {"hexsequence", "0x"},
        {"specstrchar", "1"},
        {"casesensitive", "1"},
        {"eofcheck", "1"}},
       {"err3", "err6", "err9", "err18", "err19"}},
      {"BasicScript",
       40,
       28,
       1,
       47,
       {{"commentline1", "'"},
        {"commentline2", "rem"},
        {"commentblock1", "/\\,/\\"},
        {"commentblock2", "/\\,/\\"},
        {"stringquotes", "\""},
        {"hexsequence", "0x"},
        {"declarevars", "0"},
        {"skipeol", "0"},
        {"skipchar", "_"},
        {"eofcheck", "1"}},
       {"err5", "err6", "err12", "err18", "err19"}},
      {"JScript",
       22,
       17,
       0,
       42,
       {{"commentline1", "//"},
        {"commentblock1", "/*,*/"},
        {"commentblock2", "/*,*/"},
        {"stringquotes", "\""},
        {"hexsequence", "0x"},
        {"specstrchar", "1"},
        {"declarevars", "0"},
        {"eofcheck", "1"}},
       {"err3", "err6", "err9", "err18", "err19"}},
  };
  return facts;
}

// Passes the grammar text as bytes through a memory stream into a new document. The caller owns
// the result and must keep it while it uses references to the root or its items.
std::unique_ptr<TfsXMLDocument> LoadGrammar(std::u16string_view Text) {
  auto doc = std::make_unique<TfsXMLDocument>();
  TMemoryStream stream;
  stream.SetBytes(S(Text));
  doc->LoadFromStream(stream);
  return doc;
}

// Collects the err property of the item itself and then, by recursion, those of its descendants.
// The set keeps one entry for an error that several rules name.
void CollectErrs(const TfsXMLItem& Item, std::set<std::string>& Errs) {
  if (Item.PropExists(u"err")) Errs.insert(S(Item.Prop(u"err")));
  for (int32_t i = 0; i < Item.Count(); ++i) CollectErrs(*Item.Items(i), Errs);
}

// The registry is shared by the whole test program, and other tests add Mini grammars to it. The
// count is therefore a lower bound, and it is asserted because the next lines index names[0] to
// names[3].
TEST(LanguageRegistry, FourLanguagesAreRegisteredAtFirstUseInOrder) {
  const std::vector<std::u16string> names = fsLanguageNames();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(S(names[0]), "PascalScript");
  EXPECT_EQ(S(names[1]), "C++Script");
  EXPECT_EQ(S(names[2]), "BasicScript");
  EXPECT_EQ(S(names[3]), "JScript");
  // The lookups spell the names in another case than the registered ones, which shows that a
  // language is found regardless of case.
  EXPECT_EQ(fsGetLanguage(u"pascalscript"), fsPascalScriptGrammar());
  EXPECT_EQ(fsGetLanguage(u"C++SCRIPT"), fsCppScriptGrammar());
  EXPECT_EQ(fsGetLanguage(u"basicscript"), fsBasicScriptGrammar());
  EXPECT_EQ(fsGetLanguage(u"jscript"), fsJScriptGrammar());
}

// The direct lookup and the parser's selection must raise the same exception type, and the message
// must quote the name as the caller asked for it.
TEST(LanguageRegistry, UnknownLanguageRaisesLanguageNotFound) {
  try {
    fsGetLanguage(u"Cobol");
    FAIL() << "no exception";
  } catch (const EfsLanguageNotFound& x) {
    EXPECT_EQ(S(x.Message()), "Language 'Cobol' not found");
  }
  TfsILParser parser(nullptr);
  EXPECT_THROW(parser.SelectLanguage(u"Cobol"), EfsLanguageNotFound);
}

// Registers one name twice, the second time in another case. The new text must take over the old
// entry, neither adding a second one nor moving it to the end.
TEST(LanguageRegistry, RegisteringAnExistingNameReplacesItInPlace) {
  MiniGrammar("Mini.Replaced", "<program><ident add=\"first\"/></program>");
  // This entry stands behind the replaced one as a marker: if a replacement were removed and
  // appended again, Mini.Replaced would end up after it.
  MiniGrammar("Mini.AfterReplaced", "<program/>");
  // Reads the name list anew on each call, so it sees the latest registrations. The result is a
  // zero-based index, or -1 when no name matches.
  const auto position = [](const std::string& Name) {
    const std::vector<std::u16string> names = fsLanguageNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (fsSameText(names[i], U(Name))) return static_cast<int>(i);
    }
    return -1;
  };
  const int before = position("Mini.Replaced");
  // This parse also makes the registry decode the first grammar, without which the later parse
  // could not show that a decoded grammar is dropped. The position 1:2 lies behind the
  // one-character name x.
  EXPECT_EQ(Parse("Mini.Replaced", "x", true).IL,
            "<program><first text=\"x\" pos=\"1:2\"/><types/></program>");
  MiniGrammar("MINI.replaced", "<program><ident add=\"second\"/></program>");
  EXPECT_EQ(position("Mini.Replaced"), before);
  EXPECT_LT(position("Mini.Replaced"), position("Mini.AfterReplaced"));
  // The decoded grammar is not kept across the replacement.
  EXPECT_EQ(Parse("mini.replaced", "x", true).IL,
            "<program><second text=\"x\" pos=\"1:2\"/><types/></program>");
}

// Registering accepts text that is no grammar document; the error comes when a parser selects the
// language. The registration stands outside the try block, so an exception there would fail the
// test.
TEST(LanguageRegistry, GrammarThatIsNoDocumentFailsWhenSelected) {
  fsRegisterLanguage(u"Mini.Broken", u"language without header");
  TfsILParser parser(nullptr);
  try {
    parser.SelectLanguage(u"Mini.Broken");
    FAIL() << "no exception";
  } catch (const EfsException& x) {
    EXPECT_EQ(S(x.Message()), "Invalid file format");
  }
}

// Compares each embedded grammar with its row in Facts, first as raw text, then as a document, and
// at last in the decoded form that the parser uses.
TEST(GrammarDocuments, EachIsOneLineWithTheHeaderAndMatchesItsDefinition) {
  for (const TGrammarFacts& f : Facts()) {
    SCOPED_TRACE(f.Name);
    const std::u16string text = fsGetLanguage(U(f.Name));
    EXPECT_TRUE(text.starts_with(u"<?xml version=\"1.0\"?><language text=\"")) << S(text.substr(0, 60));
    EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos);
    const auto doc = LoadGrammar(text);
    const TfsXMLItem& root = *doc->Root();
    EXPECT_EQ(S(root.Name()), "language");
    EXPECT_EQ(S(root.Prop(u"text")), f.Name);
    // Guards Items(0) and Items(1) below and demands at least one rule. With JScript's 42 rules,
    // for example, the root has 44 children.
    ASSERT_GE(root.Count(), 3);
    const TfsXMLItem& parser = *root.Items(0);
    const TfsXMLItem& types = *root.Items(1);
    ASSERT_EQ(S(parser.Name()), "parser");
    ASSERT_EQ(S(types.Name()), "types");
    EXPECT_EQ(static_cast<size_t>(types.Count()), f.Types);
    EXPECT_EQ(static_cast<size_t>(root.Count() - 2), f.Rules);

    std::vector<std::pair<std::string, std::string>> settings;
    const TfsXMLItem* keywords = nullptr;
    const TfsXMLItem* errors = nullptr;
    // Sorts the children of the parser section into the keyword list, the error list and settings.
    // Any other name counts as a setting, so a new one in a grammar shows up as a difference from
    // the table.
    for (int32_t i = 0; i < parser.Count(); ++i) {
      const TfsXMLItem* item = parser.Items(i);
      if (item->Name() == u"keywords") {
        keywords = item;
      } else if (item->Name() == u"errors") {
        errors = item;
      } else {
        settings.emplace_back(S(item->Name()), S(item->Prop(u"text")));
      }
    }
    EXPECT_EQ(settings, f.Settings);
    // Both pointers are dereferenced below, so a missing section must end the test here.
    ASSERT_NE(keywords, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(static_cast<size_t>(keywords->Count()), f.Keywords);
    EXPECT_EQ(static_cast<size_t>(errors->Count()), f.Errors);

    // Every err names a message, and exactly the documented ones are unused.
    std::set<std::string> used;
    // Starts at 2 to leave out the parser and types sections; what is collected are the errors
    // that rules name.
    for (int32_t i = 2; i < root.Count(); ++i) CollectErrs(*root.Items(i), used);
    std::set<std::string> unused;
    for (int32_t i = 0; i < errors->Count(); ++i) {
      const std::string id = S(errors->Items(i)->Name());
      EXPECT_FALSE(errors->Items(i)->Prop(u"text").empty()) << id;
      // Erasing returns 0 when no rule names this error, as for err3 in PascalScript, which then
      // goes into unused. What remains in used after the loop are errors named by a rule but
      // lacking a message.
      if (used.erase(id) == 0) unused.insert(id);
    }
    // The message dereferences used.begin(), which is valid because it is evaluated only on
    // failure, when the set is not empty.
    EXPECT_TRUE(used.empty()) << "err without message: " << *used.begin();
    EXPECT_EQ(unused, f.Unreferenced);

    // Every rule call inside a rule resolves, and the start rule exists.
    const std::shared_ptr<const TfsGrammar> grammar = fsGetLanguageGrammar(U(f.Name));
    EXPECT_EQ(S(grammar->Element(grammar->ProgramRule()).Name), "program");
    std::vector<int32_t> pending;
    // Positions among the root's children serve as element numbers here. This relies on the
    // decoded grammar numbering its top-level elements as the document does, with the rules from 2
    // on.
    for (int32_t i = 2; i < root.Count(); ++i) pending.push_back(i);
    // Walks the rules with a work list. It follows Children but not the Target of a call, so rules
    // that call each other cannot make the loop endless.
    while (!pending.empty()) {
      const TfsGrammarElement& e = grammar->Element(pending.back());
      pending.pop_back();
      // A negative Target marks a call whose rule name was not found.
      if (e.Kind == TfsGrammarKind::Call) {
        EXPECT_GE(e.Target, 0) << S(e.Name);
      }
      pending.insert(pending.end(), e.Children.begin(), e.Children.end());
    }
    EXPECT_TRUE(grammar->PlainNames());
  }
}

// Turns the types section into name=type strings in document order, so the item int with the type
// integer becomes "int=integer". Languages without type names must still have the section, but
// empty.
TEST(GrammarDocuments, TypeMapsAndKeywordsOfTheTypedLanguages) {
  const auto typeMap = [](const std::string& Language) {
    const auto doc = LoadGrammar(fsGetLanguage(U(Language)));
    std::vector<std::string> map;
    const TfsXMLItem& types = *doc->Root()->Items(1);
    for (int32_t i = 0; i < types.Count(); ++i) {
      map.push_back(S(types.Items(i)->Name()) + "=" + S(types.Items(i)->Prop(u"type")));
    }
    return map;
  };
  EXPECT_EQ(typeMap("C++Script"), (std::vector<std::string>{"int=integer", "long=integer", "void=integer",
                                                            "bool=boolean", "float=extended"}));
  EXPECT_EQ(typeMap("BasicScript"), (std::vector<std::string>{"decimal=extended"}));
  EXPECT_TRUE(typeMap("PascalScript").empty());
  EXPECT_TRUE(typeMap("JScript").empty());
}

// Expected lexer and parser state after selecting a language. The keyword counts repeat those in
// Facts, so both tables change together.
struct TLexerFacts {
  std::string Language;
  bool CaseSensitive;
  std::string CommentLine2;
  bool SkipEOL;
  std::string SkipChar;
  std::string Quote;
  std::string Hex;
  bool SpecStrChar;
  bool NeedDeclareVars;
  int32_t Keywords;
};

TEST(SelectLanguage, AppliesTheGrammarAndResetsWhatTheLastLanguageSet) {
  // The order of the rows matters. BasicScript sets a second line comment, a skip character and
  // line ends as tokens; PascalScript sets none of these and must show the defaults again. JScript
  // follows C++Script and must lose its case sensitivity, and the last PascalScript row must lose
  // the string escapes and demand declarations again.
  const std::vector<TLexerFacts> table = {
      {"BasicScript", false, "rem", false, "_", "\"", "0x", false, false, 40},
      {"PascalScript", false, "", true, "", "'", "$", false, true, 40},
      {"C++Script", true, "", true, "", "\"", "0x", true, true, 19},
      {"JScript", false, "", true, "", "\"", "0x", true, false, 22},
      {"PascalScript", false, "", true, "", "'", "$", false, true, 40},
  };
  // One parser selects the languages in turn, as a language line would.
  TfsILParser parser(nullptr);
  for (const TLexerFacts& f : table) {
    SCOPED_TRACE(f.Language);
    parser.SelectLanguage(U(f.Language));
    TfsParser& lexer = parser.Parser();
    EXPECT_EQ(lexer.CaseSensitive(), f.CaseSensitive);
    EXPECT_EQ(S(lexer.CommentLine2()), f.CommentLine2);
    EXPECT_EQ(lexer.SkipEOL(), f.SkipEOL);
    EXPECT_EQ(S(lexer.SkiPChar()), f.SkipChar);
    EXPECT_EQ(S(lexer.StringQuotes()), f.Quote);
    EXPECT_EQ(S(lexer.HexSequence()), f.Hex);
    EXPECT_EQ(lexer.SpecStrChar(), f.SpecStrChar);
    // Kept by the parser, not the lexer. Only the BasicScript and JScript grammars carry
    // declarevars with 0; the other two leave it out and get true.
    EXPECT_EQ(parser.NeedDeclareVars(), f.NeedDeclareVars);
    EXPECT_EQ(lexer.Keywords().Count(), f.Keywords);
    EXPECT_EQ(S(parser.LangName()), f.Language);
  }
}

// The host's Extended flag takes effect when a language is selected, hence the second
// SelectLanguage after setting it. The checks take both ends of the range, 0x80 and 0xFF.
TEST(SelectLanguage, ExtendedCharsetAddsTheUpperHalfToIdentifiers) {
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(u"PascalScript");
  EXPECT_FALSE(parser.Parser().IdentifierCharset().test(0xE9));
  host.Extended = true;
  parser.SelectLanguage(u"PascalScript");
  EXPECT_TRUE(parser.Parser().IdentifierCharset().test(0x80));
  EXPECT_TRUE(parser.Parser().IdentifierCharset().test(0xFF));
  // The two bytes C3 A9 are the UTF-8 form of the character with code E9, which the first check
  // found missing from the charset.
  EXPECT_TRUE(Parse("PascalScript", "begin caf\xC3\xA9 := 1 end.", host).Ok);
}

// One script with the language selected before compiling and the one expected afterwards.
// LangAfter has the spelling of the script's own line, as "basicscript" shows. Msg and Pos are
// empty when compiling succeeds.
struct TLanguageLineCase {
  std::string Language;
  std::string Source;
  bool Ok;
  std::string LangAfter;
  std::string Msg;
  std::string Pos;
};

TEST(LanguageLine, SwitchesTheLanguageOnlyWhenItIsTheVeryFirstText) {
  const std::vector<TLanguageLineCase> table = {
      // Case-insensitive keywords: nothing of C++Script carries over.
      {"C++Script", "#language PascalScript\r\nBEGIN x := 1 END.", true, "PascalScript", "", ""},
      // "rem" is a name again, and declarations are required again.
      {"BasicScript", "#language PascalScript\r\nbegin rem := 1 end.", true, "PascalScript", "", ""},
      {"PascalScript", "#LANGUAGE   basicscript  \r\nx = 1\r\n", true, "basicscript", "", ""},
      // No line break after the line: an empty program of that language.
      {"PascalScript", "#language JScript", true, "JScript", "", ""},
      // Blanks after "#"; a line feed alone ends the line.
      {"PascalScript", "# \t language JScript\nx = 1;", true, "JScript", "", ""},
      {"PascalScript", "#language JScript\n)", false, "JScript", "Statement expected", "2:1"},
      // Two blanks before "#": script text, not a language line.
      {"PascalScript", "  #language JScript\r\nbegin end.", false, "PascalScript", "'BEGIN' expected", "1:3"},
      // Another word after "#" leaves the text alone.
      {"C++Script", "#languages JScript\r\n{}", false, "C++Script", "'DEFINE' expected", "1:2"},
  };
  for (const TLanguageLineCase& c : table) {
    SCOPED_TRACE(c.Source);
    // A new host and parser per row keep an error or a switched language from reaching the next
    // row.
    TTestHost host;
    TfsILParser parser(&host);
    parser.SelectLanguage(U(c.Language));
    EXPECT_EQ(parser.MakeILScript(U(c.Source)), c.Ok);
    EXPECT_EQ(S(parser.LangName()), c.LangAfter);
    EXPECT_EQ(host.ErrorMsg, c.Msg);
    EXPECT_EQ(host.ErrorPos, c.Pos);
  }
  // BasicScript needs no declarations, so a true value at the end can only come from the switch to
  // PascalScript inside the script.
  TfsILParser declared(nullptr);
  declared.SelectLanguage(u"BasicScript");
  ASSERT_TRUE(declared.MakeILScript(u"#language PascalScript\r\nbegin end."));
  EXPECT_TRUE(declared.NeedDeclareVars());
}

TEST(LanguageLine, PositionsCountFromTheScriptsFirstLine) {
  TTestHost host;
  const TParseResult r = Parse("C++Script", "#language JScript\r\nx = ;", host);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Msg, "Expression expected");
  EXPECT_EQ(r.Pos, "2:5");
}

// A syntax error makes MakeILScript return false and reaches the host as a message; an unknown
// language is thrown through to the caller instead.
TEST(LanguageLine, UnknownLanguageLeavesTheCompilationAsAnException) {
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(u"PascalScript");
  EXPECT_THROW(parser.MakeILScript(u"#language Cobol\r\nbegin end."), EfsLanguageNotFound);
}

// A "#" at the start of the text does not always mean a language line. Here the C++Script grammar
// handles it, asks the host for the unit and nests the unit's program inside the uses element.
TEST(LanguageLine, CppIncludeLineIsTheIncludeStatement) {
  TTestHost host;
  host.UnitEvent = true;
  host.Units["lib.cpp"] = "int y;\r\n{}";
  const TParseResult r = Parse("C++Script", "#include \"lib.cpp\"\r\n{}", host, true);
  ASSERT_TRUE(r.Ok) << r.Msg;
  EXPECT_TRUE(r.IL.starts_with("<program><uses unit=\"lib.cpp\"><program><var pos=\"1:1\">")) << r.IL;
  // The unit is requested once, by its name without the quotes.
  EXPECT_EQ(host.Requested, std::vector<std::string>{"lib.cpp"});
}

}  // namespace
