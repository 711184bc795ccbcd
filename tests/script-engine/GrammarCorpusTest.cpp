// The four grammars on real scripts: a corpus per language parsed to golden
// intermediate forms (tests/script-engine/golden, reviewed by hand against
// the position rules; run with ZOMA_UPDATE_GOLDEN=1 to rewrite them after a
// deliberate change), the documented example reproduced exactly, the
// source span of expressions, and one table of syntax errors per language
// with message and position. Single-threaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ParserTestSupport.h"

namespace {

using namespace parsertest;

// The macro has to come from the build and expand to something a std::string can be built from.
// Callers add the "/" between this directory and a file name themselves, so it needs no trailing
// slash.
const std::string kGoldenDir = ZOMA_PARSER_GOLDEN_DIR;

// Binary mode keeps each "\r\n" as it is on disk, which matters because the text feeds a parser
// that reports line and column, and because golden forms are compared byte for byte. A file that
// can't be opened records a failure naming the path, and the function then goes on to return an
// empty string instead of stopping the test.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  EXPECT_TRUE(in.good()) << Path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Language is the name handed to SelectLanguage. File is relative to the golden directory and also
// gives the golden form's name, by adding ".xml" to the whole file name: "pascal/example.pas" is
// checked against "pascal/example.pas.xml".
struct TCorpusCase {
  std::string Language;
  std::string File;
};

// A new script needs an entry here and a golden form beside it. An update run creates the form,
// since it writes the file without reading it first.
const std::vector<TCorpusCase> kCorpus = {
    {"PascalScript", "pascal/example.pas"},    {"PascalScript", "pascal/declarations.pas"},
    {"PascalScript", "pascal/statements.pas"}, {"C++Script", "cpp/declarations.cpp"},
    {"C++Script", "cpp/statements.cpp"},       {"BasicScript", "basic/declarations.vb"},
    {"BasicScript", "basic/statements.vb"},    {"JScript", "js/statements.js"},
};

// The corpus's one included unit.
void AddUnits(TTestHost& Host) {
  Host.UnitEvent = true;
  Host.Units["lib.js"] = "var shared = 1;";
}

// Parses one script and renders the resulting tree as text. Host and parser are local, so two
// calls on the same source start from the same state and their results can be compared. The host
// is declared first because the parser holds a pointer to it, and locals are destroyed in reverse
// order.
std::string ParseToIL(const TCorpusCase& Case, const std::string& Source, bool TextRoundTrip) {
  TTestHost host;
  AddUnits(host);
  TfsILParser parser(&host);
  parser.SetTextRoundTrip(TextRoundTrip);
  parser.SelectLanguage(U(Case.Language));
  // This has to be EXPECT and not ASSERT, because googletest's fatal assertions can't be used in a
  // function that returns a value. After a failed parse the function therefore still renders what
  // the parser holds, and the host's message and position appear in the failure.
  EXPECT_TRUE(parser.MakeILScript(U(Source))) << host.ErrorMsg << " at " << host.ErrorPos;
  return RenderIL(parser.ILScript());
}

TEST(GrammarCorpus, ScriptsParseToTheirGoldenForms) {
  // Only the presence of the variable counts, not its value: setting it to 0 also rewrites the
  // golden forms.
  const bool update = std::getenv("ZOMA_UPDATE_GOLDEN") != nullptr;
  for (const TCorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.File);
    const std::string source = ReadFile(kGoldenDir + "/" + c.File);
    // This form, from the direct build, is the one that is compared with the golden file or
    // written to it. The form built through text serves only for the agreement check below.
    const std::string il = ParseToIL(c, source, false);
    // The direct build and the build through the form's text agree.
    EXPECT_EQ(il, ParseToIL(c, source, true));
    const std::string golden = kGoldenDir + "/" + c.File + ".xml";
    if (update) {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      // Binary mode matches ReadFile, so that a later run reads back the same bytes. The
      // comparison is then skipped, as the form would only be compared with itself.
      std::ofstream(golden, std::ios::binary) << il;
      continue;
    }
    const std::string expected = ReadFile(golden);
    if (il != expected) {
      // Report the first line that differs rather than both whole forms.
      std::istringstream a(il);
      std::istringstream b(expected);
      std::string lineA;
      std::string lineB;
      int line = 1;
      while (std::getline(a, lineA) && std::getline(b, lineB) && lineA == lineB) ++line;
      ADD_FAILURE() << c.File << ".xml differs at line " << line << ":\n  got:      " << lineA
                    << "\n  expected: " << lineB;
    }
  }
}

TEST(GrammarCorpus, DocumentedPascalExampleExactly) {
  // Shows the two kinds of position. Statements, designators and expressions carry the place where
  // they start: the assignment is at 1:7, where x stands. Names, numbers and operators carry the
  // column just after their text: x gives 1:8 and the plus sign in column 14 gives 1:15. An
  // expression's pos1 is likewise just past its last character, so "1 + 2" in columns 12 to 16 has
  // pos 1:12 and pos1 1:17.
  EXPECT_EQ(
      Parse("PascalScript", "begin x := 1 + 2 end.", true).IL,
      "<program><compoundstmt pos=\"1:1\"><assignstmt pos=\"1:7\"><dsgn pos=\"1:7\">"
      "<node text=\"x\" pos=\"1:8\"/></dsgn><expr pos=\"1:12\" pos1=\"1:17\"><number text=\"1\" "
      "pos=\"1:13\"/>"
      "<op text=\"+\" pos=\"1:15\"/><number text=\"2\" pos=\"1:17\"/></expr></assignstmt></compoundstmt>"
      "<types/></program>");
}

// The text of Source from position From to position To ("line:column").
std::string SourceBetween(const std::string& Source, const std::string& From, const std::string& To) {
  const auto offset = [&](const std::string& Pos) {
    const int line = std::stoi(Pos.substr(0, Pos.find(':')));
    const int column = std::stoi(Pos.substr(Pos.find(':') + 1));
    size_t at = 0;
    // Steps over one line break for each line before the wanted one. Searching for "\n" alone
    // serves both "\n" and "\r\n" endings, because the "\r" counts as the last character of its
    // line. The line must exist in Source: find returns npos when no break is left, and adding 1
    // wraps that to 0.
    for (int l = 1; l < line; ++l) at = Source.find('\n', at) + 1;
    return at + static_cast<size_t>(column) - 1;
  };
  // The character at To is left out, which fits pos1 pointing just past the expression.
  return Source.substr(offset(From), offset(To) - offset(From));
}

// Walks the tree depth first and adds an item before its children, so an outer expression comes
// before those nested in it, and siblings keep their order in the tree. Out receives pointers into
// the tree and owns nothing, so the tree must outlive it.
void CollectExpressions(const TfsXMLItem& Item, std::vector<const TfsXMLItem*>& Out) {
  // The span needs both ends, so an expr item without pos1 is passed over, though its children are
  // still visited.
  if (Item.Name() == u"expr" && Item.PropExists(u"pos1")) Out.push_back(&Item);
  for (int32_t i = 0; i < Item.Count(); ++i) CollectExpressions(*Item.Items(i), Out);
}

TEST(GrammarCorpus, ExpressionPositionsSpanTheExpressionText) {
  const std::string source =
      "begin\r\n  x := (a + b) * 3;\r\n  if (i >= 0) and not f(2,\r\n    4) then y := -1\r\nend.";
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(u"PascalScript");
  // Fatal, unlike the check in ParseToIL: without a complete tree the positions read below would
  // mean nothing.
  ASSERT_TRUE(parser.MakeILScript(U(source)));
  std::vector<const TfsXMLItem*> expressions;
  CollectExpressions(*parser.ILScript().Root(), expressions);
  std::vector<std::string> texts;
  for (const TfsXMLItem* e : expressions) {
    texts.push_back(SourceBetween(source, S(e->Prop(u"pos")), S(e->Prop(u"pos1"))));
  }
  // The order is that of CollectExpressions. A parenthesised part gives an entry of its own
  // without the parentheses, while the expression around it keeps them: "(a + b) * 3" is followed
  // by "a + b". Each argument of f is an expression too, hence "2" and "4", and a leading minus
  // belongs to the span of "-1".
  EXPECT_EQ(texts, (std::vector<std::string>{"(a + b) * 3", "a + b", "(i >= 0) and not f(2,\r\n    4)",
                                             "i >= 0", "2", "4", "-1"}));
}

struct TErrorCase {
  std::string Source;
  std::string Msg;
  std::string Pos;
};

// Runs one row at a time with a new host, so an error from one row can't show up in the next. The
// checks are non-fatal, so one run reports each wrong row, and the trace names its language and
// source. Message and position are compared exactly, so rewording a parser message means changing
// the tables.
void ExpectErrors(const std::string& Language, const std::vector<TErrorCase>& Table) {
  for (const TErrorCase& c : Table) {
    SCOPED_TRACE(Language + ": " + c.Source);
    TTestHost host;
    const TParseResult r = Parse(Language, c.Source, host);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(r.Pos, c.Pos);
    EXPECT_EQ(r.Unit, "");
  }
}

// A position usually names the token found in place of the expected one: in "var a b: Integer" the
// colon is missed at b, 1:7. When the text runs out, it is column 1 of the line after the last, so
// "begin end" gives 2:1, as does the unclosed "<abc". Empty source gives 1:1. The bad character
// code, one above the highest Unicode code point 1114111, is reported where the whole string
// literal starts, 1:12, not at the "#".
TEST(GrammarErrors, PascalScript) {
  ExpectErrors("PascalScript",
               {
                   {"", "'BEGIN' expected", "1:1"},
                   {"begin\r\n  x := 1\r\n.", "';' expected", "3:1"},
                   {"begin end", "'.' expected", "2:1"},
                   {"program;", "Identifier expected", "1:8"},
                   {"uses 'a.pas' begin end.", "';' expected", "1:14"},
                   {"var a b: Integer; begin end.", "':' expected", "1:7"},
                   {"var a: Integer begin end.", "';' expected", "1:16"},
                   {"var a: ; begin end.", "Identifier expected", "1:8"},
                   {"var a: array [1..2 of Integer; begin end.", "']' expected", "1:20"},
                   {"var a: array [1] Integer; begin end.", "'OF' expected", "1:18"},
                   {"const c 5; begin end.", "'=' expected", "1:9"},
                   {"procedure p begin end; begin end.", "';' expected", "1:13"},
                   {"procedure p; begin end begin end.", "';' expected", "1:24"},
                   {"function f; begin end; begin end.", "':' expected", "1:11"},
                   {"function f: ; begin end; begin end.", "Identifier expected", "1:13"},
                   {"procedure p(a: Integer; begin end; begin end.", "')' expected", "1:25"},
                   {"begin x := ; end.", "Expression expected", "1:12"},
                   {"begin x : 1 end.", "'=' expected", "1:11"},
                   {"begin x :=1; y = 2 end.", "';' expected", "1:16"},
                   {"begin if x y := 1 end.", "'THEN' expected", "1:12"},
                   {"begin while x y end.", "'DO' expected", "1:15"},
                   {"begin repeat x := 1 end.", "'UNTIL' expected", "1:21"},
                   {"begin for i := 1 do x := 1 end.", "'TO' or 'DOWNTO' expected", "1:18"},
                   {"begin for 1 := 1 to 2 do end.", "Identifier expected", "1:11"},
                   {"begin try x := 1 end end.", "'FINALLY' or 'EXCEPT' expected", "1:18"},
                   {"begin case x 1: y end end.", "'OF' expected", "1:14"},
                   // The skip loop forgets the selector's error; the case then misses END.
                   {"begin case x of 1: y; 2 z end end.", "'END' expected", "1:23"},
                   {"begin case x of 1: y 2 end.", "'END' expected", "1:22"},
                   {"begin with a b end.", "'DO' expected", "1:14"},
                   {"begin x := a[1 end.", "']' expected", "1:16"},
                   {"begin f(1 end.", "')' expected", "1:11"},
                   {"begin x := (1 end.", "')' expected", "1:15"},
                   {"begin x := a.; end.", "Identifier expected", "1:14"},
                   {"begin x := [1, 2 end.", "']' expected", "1:18"},
                   {"begin x := not ; end.", "Expression expected", "1:16"},
                   {"begin x := <abc; end.", "'>' expected", "2:1"},
                   {"begin x := 'a'#1114112 end.", "'#1114112' is not a valid character code", "1:12"},
               });
}

// Several rows show how far the grammar gets before it fails. "If" is not a keyword here, so "If
// (x)" reads as a call and the semicolon is missed at y, 1:10. In "x == 1" the first "=" is taken
// as the assignment, so an expression is expected at the second, 1:6. The condition of a for loop
// can't be left empty, and declarations alone, as in "int x;", still need a main block.
TEST(GrammarErrors, CppScript) {
  ExpectErrors("C++Script", {
                                {"int x;", "'{' expected", "2:1"},
                                {"{ x = 1;", "'}' expected", "2:1"},
                                {"{ If (x) y = 1; }", "';' expected", "1:10"},
                                {"#define {}", "Identifier expected", "1:9"},
                                {"#define A\r\n{}", "Expression expected", "2:1"},
                                {"#pragma x\r\n{}", "'DEFINE' expected", "1:2"},
                                {"#include a.cpp\r\n{}", "Identifier expected", "1:10"},
                                {"int x\r\n{}", "';' expected", "2:1"},
                                {"{ x == 1; }", "Expression expected", "1:6"},
                                {"{ for (i = 0; ; i++) x(); }", "Expression expected", "1:15"},
                                {"{ for i = 0; i; ) x(); }", "'(' expected", "1:7"},
                                {"{ for (i = 0 i; ) x(); }", "';' expected", "1:14"},
                                {"{ do x(); (a); }", "'WHILE' expected", "1:11"},
                                {"{ do x(); while (a) }", "';' expected", "1:21"},
                                {"{ if x) y(); }", "'(' expected", "1:6"},
                                {"{ if (x y(); }", "')' expected", "1:9"},
                                {"{ switch (x) case 1: y(); }", "'{' expected", "1:14"},
                                {"{ switch (x) { case 1 y(); } }", "':' expected", "1:23"},
                                {"{ switch (x) { case 1: y(); default y(); } }", "':' expected", "1:37"},
                                {"{ try { } }", "'FINALLY' or 'EXCEPT' expected", "1:11"},
                                {"{ int a[3; }", "']' expected", "1:10"},
                                // An empty dimension list records the dimension's error.
                                {"{ int a[]; }", "Expression expected", "1:9"},
                                {"{ x = f(1; }", "')' expected", "1:10"},
                                {"{ x = new ; }", "Expression expected", "1:11"},
                                {"{ delete ; }", "Expression expected", "1:10"},
                                {"void f(int &) {} {}", "Identifier expected", "1:13"},
                                // Text after the main block is not ignored.
                                {"{ x = 1; } y = 2;", "Statement expected", "1:12"},
                            });
}

// Line breaks count in this grammar: "x = " followed by a break fails at the break, 1:5, and does
// not look for the expression on the next line. Block endings are two words, so "endif" fails with
// 'END' expected, and the second word must match the opening one, so "Sub" closed by "End
// Function" fails at 2:5. A call's arguments can't follow the name without parentheses, so "Foo 1,
// 2" stops after Foo.
TEST(GrammarErrors, BasicScript) {
  ExpectErrors("BasicScript",
               {
                   {"If x Then\r\n  y = 1\r\nendif\r\n", "'END' expected", "3:1"},
                   {"If x Then\r\n  y = 1\r\nEnd\r\n", "'IF' expected", "3:4"},
                   {"If x y = 1\r\n", "'THEN' expected", "1:6"},
                   {"x = 1 y\r\n", "End of line expected", "1:7"},
                   {"Foo 1, 2\r\n", "End of line expected", "1:5"},
                   {"x = \r\n", "Expression expected", "1:5"},
                   {"Dim 1\r\n", "Identifier expected", "1:5"},
                   {"Dim a As\r\n", "Identifier expected", "1:9"},
                   {"Dim a[3\r\n", "']' expected", "1:8"},
                   {"For i = 1 5\r\nNext\r\n", "'TO' expected", "1:11"},
                   {"For i 1 To 5\r\nNext\r\n", "'=' expected", "1:7"},
                   {"For i = 1 To 5\r\n", "'NEXT' expected", "2:1"},
                   {"While x\r\n  y = 1\r\n", "'WEND' expected", "3:1"},
                   {"Do\r\nLoop x\r\n", "'WHILE' expected", "2:6"},
                   {"Select x\r\n", "'CASE' expected", "1:8"},
                   {"Select Case x\r\nCase 1: y = 1\r\nEnd\r\n", "'SELECT' expected", "3:4"},
                   {"Select Case x\r\nCase 1 y = 1\r\nEnd Select\r\n", "':' expected", "2:8"},
                   {"Select Case x\r\nCase 1: y = 1\r\nCase 2\r\nEnd Select\r\n", "':' expected", "3:7"},
                   {"Select Case x\r\nCase 1: y = 1\r\nCase :\r\nEnd Select\r\n", "'ELSE' expected", "3:6"},
                   {"Try\r\n  x = 1\r\nEnd Try\r\n", "'FINALLY' or 'CATCH' expected", "3:1"},
                   {"Try\r\nCatch\r\nEnd\r\n", "'TRY' expected", "3:4"},
                   {"With o\r\n  x = 1\r\nEnd\r\n", "'WITH' expected", "3:4"},
                   {"Sub Foo\r\nEnd Function\r\n", "'SUB' expected", "2:5"},
                   {"Function Foo\r\nEnd Sub\r\n", "'FUNCTION' expected", "2:5"},
                   {"Sub Foo\r\n", "'END' expected", "2:1"},
                   {"Sub 1\r\nEnd Sub\r\n", "Identifier expected", "1:5"},
                   {"Sub Foo(a\r\nEnd Sub\r\n", "')' expected", "1:10"},
                   {"x = (1\r\n", "')' expected", "1:7"},
                   {"x = <a\r\n", "'>' expected", "2:1"},
                   // Failures that no grammar element names, and text after
                   // the last line the grammar accepts.
                   {"123\r\n", "Statement expected", "1:1"},
                   {"x = 1\r\n)\r\n", "Statement expected", "2:1"},
               });
}

// Semicolons are optional between plain statements, as LanguageSpecificForms shows, but these rows
// pin where one is still required: after the condition of do ... while, and between the parts of a
// for header. An import must be given something other than a bare name, so "import x" fails at the
// x.
TEST(GrammarErrors, JScript) {
  ExpectErrors("JScript", {
                              {"function () {}", "Expression expected", "1:10"},
                              // A parameter list or body that does not open has no message of its
                              // own: the function is text no statement accepts.
                              {"function f {}", "Statement expected", "1:1"},
                              {"function f() x = 1;", "Statement expected", "1:1"},
                              {"do x(); while (a)", "';' expected", "2:1"},
                              {"do x(); (a);", "'WHILE' expected", "1:9"},
                              {"if x) y();", "'(' expected", "1:4"},
                              {"if (x y();", "')' expected", "1:7"},
                              {"while x) y();", "'(' expected", "1:7"},
                              {"switch (x) case 1: y();", "'{' expected", "1:12"},
                              {"switch (x) { case 1 y(); }", "':' expected", "1:21"},
                              {"try { } x = 1;", "'FINALLY' or 'EXCEPT' expected", "1:9"},
                              {"for (i = 0; ; i++) x();", "Expression expected", "1:13"},
                              {"for (i = 0 i < 1; i++) x();", "';' expected", "1:12"},
                              {"x = ;", "Expression expected", "1:5"},
                              {"{ x = 1;", "'}' expected", "2:1"},
                              {"var a[2;", "']' expected", "1:8"},
                              {"with (o x();", "')' expected", "1:9"},
                              {"import x", "Identifier expected", "1:8"},
                              // An unmatched closing brace is no longer ignored.
                              {"x = 1; }", "Statement expected", "1:8"},
                          });
}

TEST(GrammarCorpus, LanguageSpecificForms) {
  // Keywords of JScript ignore case; C++Script's only in lower case.
  EXPECT_TRUE(Parse("JScript", "IF (x) y(); If (x) y(); if (x) y();").Ok);
  // Here IF is an ordinary name, so "IF (x)" is a complete call and y stands where its semicolon
  // is due.
  const TParseResult cpp = Parse("C++Script", "{ IF (x) y(); }");
  EXPECT_EQ(cpp.Msg, "';' expected");
  // Semicolons between JScript statements are optional.
  const TParseResult js = Parse("JScript", "a = 1 b = 2", true);
  // The comparison below makes sense only for a parse that succeeded, so this stops the test if it
  // did not. In the expected form the first expression ends at 1:6, right after the digit, and the
  // second assignment starts at 1:7 with nothing between them but a space.
  ASSERT_TRUE(js.Ok);
  EXPECT_EQ(
      js.IL,
      "<program><compoundstmt pos=\"1:1\"><assignstmt pos=\"1:1\"><dsgn pos=\"1:1\"><node text=\"a\" "
      "pos=\"1:2\"/>"
      "</dsgn><expr pos=\"1:5\" pos1=\"1:6\"><number text=\"1\" pos=\"1:6\"/></expr></assignstmt>"
      "<assignstmt pos=\"1:7\"><dsgn pos=\"1:7\"><node text=\"b\" pos=\"1:8\"/></dsgn><expr pos=\"1:11\" "
      "pos1=\"1:12\"><number text=\"2\" pos=\"1:12\"/></expr></assignstmt></compoundstmt><types/></program>");
  // PascalScript still ignores what follows its final full stop.
  EXPECT_TRUE(Parse("PascalScript", "begin end. anything ) goes").Ok);
  // A BasicScript DIM gives each name only what follows it.
  const TParseResult dim = Parse("BasicScript", "Dim a, b As Integer\r\n", true);
  ASSERT_TRUE(dim.Ok);
  // Only b gets a type item; a has its name alone. The type's position, 1:20, is again the column
  // just after the word, which fills columns 13 to 19.
  EXPECT_EQ(dim.IL,
            "<program><compoundstmt pos=\"1:1\"><var pos=\"1:5\"><ident text=\"a\" pos=\"1:6\"/></var>"
            "<var pos=\"1:8\"><ident text=\"b\" pos=\"1:9\"/><type text=\"Integer\" pos=\"1:20\"/></var>"
            "</compoundstmt><types><decimal type=\"extended\"/></types></program>");
}

}  // namespace
