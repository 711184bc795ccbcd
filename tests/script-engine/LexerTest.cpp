// The lexer: a table of reads per language preset (set up as the four
// grammars set it up), character-code errors at their literal, free text,
// settings, and a property test of the position arithmetic.
// Single-threaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_iparser.h"

namespace {

using namespace std::string_literals;

// The tables hold UTF-8 while the lexer works on UTF-16. Both helpers take views with a length, so
// the zero character in the "#0" case is not taken for the end of the string.
std::u16string U(std::string_view utf8) { return fsToUtf16(utf8); }
std::string S(std::u16string_view text) { return fsToUtf8(text); }

enum class Lang { Pascal, Cpp, Basic, JScript };

void AddKeywords(TfsParser& P, std::initializer_list<const char16_t*> Words) {
  for (const char16_t* w : Words) P.Keywords().Add(w);
}

// The lexer settings of the four grammars' "parser" sections.
void Configure(TfsParser& P, Lang L) {
  // Clear does not reset everything: case sensitivity and the second line comment stay, as
  // SettingsAndClear shows. Configuring one lexer for C++ and then for Pascal would leave it
  // case-sensitive, so the tests use a new lexer for each case.
  P.Clear();
  switch (L) {
    case Lang::Pascal:
      P.SetCommentLine1(u"//");
      // A block comment is given as its opening and closing mark with a comma between them.
      P.SetCommentBlock1(u"{,}");
      P.SetCommentBlock2(u"(*,*)");
      P.SetStringQuotes(u"'");
      P.SetHexSequence(u"$");
      AddKeywords(
          P, {u"and",      u"array",  u"begin",     u"break",   u"case",   u"const", u"continue", u"div",
              u"do",       u"downto", u"else",      u"end",     u"except", u"exit",  u"finally",  u"for",
              u"function", u"goto",   u"if",        u"in",      u"is",     u"label", u"mod",      u"not",
              u"of",       u"or",     u"procedure", u"program", u"repeat", u"shl",   u"shr",      u"then",
              u"to",       u"try",    u"until",     u"uses",    u"var",    u"while", u"with",     u"xor"});
      break;
    case Lang::Cpp:
      P.SetCommentLine1(u"//");
      P.SetCommentBlock1(u"/*,*/");
      // Repeating the first pair displaces the default second pair. If that stayed, C text such as
      // (*p) would open a comment.
      P.SetCommentBlock2(u"/*,*/");
      P.SetStringQuotes(u"\"");
      P.SetHexSequence(u"0x");
      // Turns on the backslash escapes. Of the escapes in the table, n, r and x with hexadecimal
      // digits are special, while t, a quote and a backslash stand for themselves.
      P.SetSpecStrChar(true);
      P.SetCaseSensitive(true);
      AddKeywords(
          P, {u"break", u"case", u"continue", u"define", u"default", u"delete", u"do", u"else", u"except",
              u"finally", u"for", u"in", u"is", u"if", u"new", u"return", u"switch", u"try", u"while"});
      break;
    case Lang::Basic:
      // The apostrophe is the default string quote, so this language also needs another one below.
      // A comment at the start of a line takes its line end along, while one after code leaves it
      // as a token.
      P.SetCommentLine1(u"'");
      // Matches as a whole word and in this spelling: "remainder" stays a name, and "REM" is read
      // as the keyword, not as a comment.
      P.SetCommentLine2(u"rem");
      P.SetCommentBlock1(u"/\\,/\\");
      P.SetCommentBlock2(u"/\\,/\\");
      P.SetStringQuotes(u"\"");
      P.SetHexSequence(u"0x");
      // Makes line ends tokens for GetEOL. Several in a row count as one: after "x", two line
      // breaks give a single "1" and then the word y.
      P.SetSkipEOL(false);
      // An underscore followed by nothing but blanks up to the line end joins the next line on.
      // Elsewhere it is a normal name character, as in "a_".
      P.SetSkiPChar(u"_");
      AddKeywords(P,
                  {u"addressof", u"and",      u"as",   u"byref",   u"byval",  u"case",   u"catch", u"delete",
                   u"dim",       u"do",       u"else", u"elseif",  u"end",    u"endif",  u"exit",  u"finally",
                   u"for",       u"function", u"if",   u"imports", u"is",     u"loop",   u"mod",   u"new",
                   u"next",      u"not",      u"or",   u"rem",     u"return", u"select", u"set",   u"step",
                   u"sub",       u"then",     u"to",   u"try",     u"wend",   u"while",  u"with",  u"xor"});
      break;
    case Lang::JScript:
      P.SetCommentLine1(u"//");
      P.SetCommentBlock1(u"/*,*/");
      P.SetCommentBlock2(u"/*,*/");
      P.SetStringQuotes(u"\"");
      P.SetHexSequence(u"0x");
      // Unlike the C++ preset, this one leaves case sensitivity off, so "VAR" and "Var" are both
      // keywords.
      P.SetSpecStrChar(true);
      AddKeywords(P, {u"break",   u"case",   u"continue", u"default", u"delete", u"do",  u"else", u"except",
                      u"finally", u"for",    u"function", u"import",  u"in",     u"is",  u"if",   u"new",
                      u"return",  u"switch", u"try",      u"var",     u"while",  u"with"});
      break;
  }
}

// I: GetIdent, W: GetWord, N: GetNumber, S: GetString, C: GetChar,
// E: GetEOL ("1" or "0"), P: the position as line:column.
struct Step {
  char Read;
  std::string Expected;
};

// The steps run in order on one lexer, so each starts where the one before it stopped.
struct LexCase {
  const char* Name;
  Lang Language;
  std::string Text;
  std::vector<Step> Steps;
};

// Does one read and returns its result as text. An unknown letter gives "?", which no step
// expects, so a typing error in the table fails.
std::string Perform(TfsParser& P, char Read) {
  switch (Read) {
    case 'I':
      return S(P.GetIdent());
    case 'W':
      return S(P.GetWord());
    case 'N':
      return S(P.GetNumber());
    case 'S':
      return S(P.GetString());
    case 'C':
      return S(P.GetChar());
    case 'E':
      return P.GetEOL() ? "1" : "0";
    case 'P':
      return S(P.GetXYPosition());
    default:
      return "?";
  }
}

// Numbers and strings come back in one form for the four languages: hexadecimal with "$", so 0xff
// gives $ff, and strings in single quotes. A failed number or string read skips blanks and stops
// before the token, so another kind of read can follow. GetIdent on a keyword also returns nothing
// but moves past it: after "BEGIN" the position is 1:6.
const std::vector<LexCase>& LexCases() {
  // A number takes a point or an exponent only if digits follow. "1..2" is read as 1, two points
  // and 2, and "7e+" as 7, the word e and a plus sign. String parts join only without blanks
  // between them, so 'a'#13#10'b' is one literal.
  static const std::vector<LexCase> cases = {
      // PascalScript
      {"numbers", Lang::Pascal, "1e 1.5E+3 $ff 1..2 12.5e-3x 3. 7e+",
       {{'N', "1"}, {'W', "e"}, {'N', "1.5E+3"}, {'N', "$ff"}, {'N', "1"}, {'C', "."}, {'C', "."},
        {'N', "2"}, {'N', "12.5e-3"}, {'W', "x"}, {'N', "3"}, {'C', "."}, {'N', "7"}, {'W', "e"},
        {'C', "+"}}},
      {"no number", Lang::Pascal, "  $g", {{'N', ""}, {'P', "1:3"}, {'C', "$"}, {'W', "g"}}},
      {"strings, doubled quotes and # parts", Lang::Pascal, "'it''s' 'a'#13#10'b' #65#$42 '' 'tab\there' #0",
       {{'S', "'it's'"}, {'S', "'a\r\nb'"}, {'S', "'AB'"}, {'S', "''"}, {'S', "'tab\there'"},
        {'S', "'\0'"s}}},
      {"unterminated string stays put", Lang::Pascal, "  'abc",
       {{'S', ""}, {'P', "1:3"}, {'C', "'"}, {'W', "abc"}}},
      {"a, then two quotes, is unterminated", Lang::Pascal, "'a''", {{'S', ""}, {'C', "'"}}},
      {"a part that fails ends the literal", Lang::Pascal, "'a'# x", {{'S', "'a'"}, {'C', "#"}, {'S', ""}}},
      {"comments of every kind", Lang::Pascal, "{ c } a (* c *) b // c\r\nc { never closed",
       {{'W', "a"}, {'W', "b"}, {'W', "c"}, {'W', ""}, {'P', "3:1"}}},
      {"block comments do not nest", Lang::Pascal, "{ a { b } c } d",
       {{'W', "c"}, {'W', ""}, {'C', "}"}, {'W', "d"}}},
      {"line ends are blanks", Lang::Pascal, "x\r\ny", {{'W', "x"}, {'E', "0"}, {'W', "y"}}},
      {"keywords ignore case", Lang::Pascal, "BEGIN Begin beginx",
       {{'I', ""}, {'P', "1:6"}, {'W', "Begin"}, {'I', "beginx"}}},
      {"identifiers", Lang::Pascal, "_a1 9b größe",
       {{'I', "_a1"}, {'I', ""}, {'N', "9"}, {'I', "b"}, {'I', "größe"}}},
      {"punctuation only, blanks not skipped", Lang::Pascal, "a + 1 ä",
       {{'C', ""}, {'W', "a"}, {'C', ""}, {'N', ""}, {'C', "+"}, {'N', "1"}, {'C', ""}, {'W', "ä"}}},
      // C++Script
      {"hexadecimal with 0x", Lang::Cpp, "0xff 0Xff 0x 0x1e5",
       {{'N', "$ff"}, {'N', "0"}, {'W', "Xff"}, {'N', "0"}, {'W', "x"}, {'N', "$1e5"}}},
      {"C-style escapes", Lang::Cpp, R"("a\nb" "\x41\X42" "\t" "\"" "\\" "ab""cd" "a\x" "\R\N")",
       {{'S', "'a\nb'"}, {'S', "'AB'"}, {'S', "'t'"}, {'S', "'\"'"}, {'S', "'\\'"}, {'S', "'abcd'"},
        {'S', "'a'"}, {'S', "'\r\n'"}}},
      {"unterminated C string", Lang::Cpp, "\"ab\\\"\r\nx", {{'S', ""}, {'C', "\""}}},
      {"# parts in C strings", Lang::Cpp, "\"a\"#65#0x42", {{'S', "'aAB'"}}},
      {"keywords are case-sensitive", Lang::Cpp, "if If IF", {{'I', ""}, {'I', "If"}, {'I', "IF"}}},
      {"C comments", Lang::Cpp, "/* c */ a // c\r\nb /* x", {{'W', "a"}, {'W', "b"}, {'W', ""}}},
      // BasicScript: line ends are tokens
      {"line ends are tokens", Lang::Basic, "x\r\n\r\ny",
       {{'W', "x"}, {'E', "1"}, {'W', "y"}, {'E', "1"}, {'E', "0"}}},
      {"LF-only and CR-only breaks are line ends too", Lang::Basic, "x\ny\rz",
       {{'W', "x"}, {'E', "1"}, {'P', "2:1"}, {'W', "y"}, {'E', "1"}, {'W', "z"}}},
      {"comment after code keeps its line end", Lang::Basic, "x ' c\r\ny",
       {{'W', "x"}, {'E', "1"}, {'W', "y"}}},
      {"comment at a line start swallows its line end", Lang::Basic, "x\r\n' c\r\ny",
       {{'W', "x"}, {'E', "1"}, {'E', "0"}, {'W', "y"}}},
      {"rem only as a whole word", Lang::Basic, "x rem c\r\nremainder = 1 'rem\r\nrem\r\nremark_ = 2",
       {{'W', "x"}, {'E', "1"}, {'W', "remainder"}, {'N', ""}, {'C', "="}, {'N', "1"}, {'E', "1"},
        {'E', "0"}, {'W', "remark_"}}},
      {"REM in capitals is no comment", Lang::Basic, "REM x", {{'I', ""}, {'W', "x"}}},
      {"continuation before a line end", Lang::Basic, "a _\r\n+ b _ \t\r\n c",
       {{'W', "a"}, {'E', "0"}, {'C', "+"}, {'W', "b"}, {'E', "0"}, {'W', "c"}, {'E', "1"}}},
      {"underscore without a line end is part of a name", Lang::Basic, "_abc a_ _ b",
       {{'W', "_abc"}, {'W', "a_"}, {'W', "_"}, {'W', "b"}}},
      {"Basic strings and block comments", Lang::Basic, "\"say \"\"hi\"\"\" /\\ c /\\ x 0x1F",
       {{'S', "'say \"hi\"'"}, {'W', "x"}, {'N', "$1F"}}},
      // JScript
      {"keywords ignore case", Lang::JScript, "VAR Var x", {{'I', ""}, {'I', ""}, {'I', "x"}}},
      {"escapes", Lang::JScript, "\"a\\rb\" 'x'", {{'S', "'a\rb'"}, {'S', ""}, {'C', "'"}}},
  };
  return cases;
}

TEST(Lexer, TablePerLanguage) {
  for (const LexCase& c : LexCases()) {
    TfsParser p;
    Configure(p, c.Language);
    p.SetText(U(c.Text));
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      // A wrong read shifts the steps after it, so the first failure reported for a case is the
      // one to look at. The step number in the message counts from 1.
      EXPECT_EQ(Perform(p, c.Steps[i].Read), c.Steps[i].Expected)
          << c.Name << ", step " << i + 1 << " (" << c.Steps[i].Read << ")";
    }
  }
}

// The message quotes the part with the bad code, but the position is the start of the whole
// literal: 'a'#$D800 fails at 1:1, not at the "#". The cases cover the first code after the
// Unicode range, a number too long for an integer, and both ends of the surrogate range.
TEST(Lexer, CharacterCodesBeyondUnicodeFailAtTheirLiteral) {
  struct Case {
    Lang Language;
    const char* Text;
    int Skip;  // tokens read first with GetChar or GetWord
    const char* Message;
    const char* Position;
  };
  const std::vector<Case> cases = {
      {Lang::Pascal, "x:=#1114112;", 3, "'#1114112' is not a valid character code", "1:4"},
      {Lang::Pascal, "'a'#$D800", 0, "'#$D800' is not a valid character code", "1:1"},
      {Lang::Pascal, "  #99999999999999999999", 0, "'#99999999999999999999' is not a valid character code",
       "1:3"},
      {Lang::Cpp, "  \"ok\\x110000\"", 0, "'\\x110000' is not a valid character code", "1:3"},
      {Lang::Cpp, "\"\\xDFFF\"", 0, "'\\xDFFF' is not a valid character code", "1:1"},
  };
  for (const Case& c : cases) {
    TfsParser p;
    Configure(p, c.Language);
    p.SetText(U(c.Text));
    for (int i = 0; i < c.Skip; ++i) {
      // Reads one token of either kind. For "x:=#1114112;" three rounds take x, the colon and the
      // equals sign, which leaves the lexer at 1:4.
      if (p.GetWord().empty()) p.GetChar();
    }
    try {
      p.GetString();
      ADD_FAILURE() << c.Text << ": no exception";
    } catch (const EfsConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Text;
      // The exception must leave the lexer at the start of the literal, behind any blanks, so that
      // the caller can report the place.
      EXPECT_EQ(S(p.GetXYPosition()), c.Position) << c.Text;
    }
  }
  // The largest code is a surrogate pair; code 0 is a character too.
  TfsParser p;
  // 1114111 is 10FFFF in hexadecimal, so both literals name the same character. No preset is
  // needed, because "#$" works with the default hexadecimal sign.
  p.SetText(u"#1114111 #$10FFFF");
  EXPECT_EQ(p.GetString(), u"'\U0010FFFF'");
  EXPECT_EQ(p.GetString(), u"'\U0010FFFF'");
}

// GetFRString returns raw text up to a closing bracket that has no opening one. The bracket in
// "[c]" is paired and the one between double quotes is skipped, so the text ends before "]rest". A
// double quote inside single quotes opens no string.
TEST(Lexer, FreeTextUpToTheClosingBracket) {
  TfsParser p;
  p.SetText(u"a<b>[c]'>'\"]\" 'x\"' ]rest");
  EXPECT_EQ(p.GetFRString(), u"a<b>[c]'>'\"]\" 'x\"' ");
  // The closing bracket is left for the caller to read.
  EXPECT_EQ(p.GetChar(), u"]");
  EXPECT_EQ(p.GetWord(), u"rest");

  // Without an unpaired closing bracket the rest of the text is returned, including the line break
  // that SetText added, and the lexer stands behind the last character.
  p.SetText(u"never <closed>");
  EXPECT_EQ(p.GetFRString(), u"never <closed>\r\n");
  EXPECT_EQ(p.Position(), p.Length() + 1);
}

// The defaults of a new lexer equal the settings of the PascalScript preset, except that it has no
// keywords yet.
TEST(Lexer, SettingsAndClear) {
  TfsParser p;
  EXPECT_EQ(p.CommentLine1(), u"//");
  EXPECT_EQ(p.CommentBlock1(), u"{,}");
  EXPECT_EQ(p.CommentBlock2(), u"(*,*)");
  EXPECT_EQ(p.StringQuotes(), u"'");
  EXPECT_EQ(p.HexSequence(), u"$");
  EXPECT_TRUE(p.SkipEOL());

  Configure(p, Lang::Basic);
  p.SetCaseSensitive(true);
  p.SetCommentBlock1(u"");  // no block comment
  EXPECT_EQ(p.CommentBlock1(), u"");
  // Selecting a language needs more than this call: after BasicScript the second line comment must
  // be gone again, but Clear leaves it as it was.
  p.Clear();
  EXPECT_TRUE(p.CaseSensitive());       // kept
  EXPECT_EQ(p.CommentLine2(), u"rem");  // kept
  EXPECT_EQ(p.Keywords().Count(), 0);
  EXPECT_EQ(p.CommentBlock1(), u"{,}");
  EXPECT_EQ(p.SkiPChar(), u"");
  EXPECT_TRUE(p.SkipEOL());

  // The keyword list is sorted ignoring case and keeps one of each.
  p.Keywords().Add(u"While");
  p.Keywords().Add(u"begin");
  p.Keywords().Add(u"WHILE");
  // "WHILE" counts as a duplicate of "While", and the spelling added first stays. This matters
  // below, as the lexer is still case-sensitive and an exact match needs that spelling.
  EXPECT_EQ(p.Keywords().Count(), 2);
  EXPECT_EQ(p.Keywords()[0], u"begin");
  EXPECT_TRUE(p.IsKeyWord(u"While"));
  EXPECT_FALSE(p.IsKeyWord(u"while"));  // case-sensitive: exact entries only
  p.SetCaseSensitive(false);
  EXPECT_TRUE(p.IsKeyWord(u"wHiLe"));

  // Replaces the set of name characters. The first word stops before c, and the next read returns
  // nothing because c is no longer in the set. Positions count from 1, so 6 is the b of "ba".
  p.ConstructCharset(u"ab_");
  p.SetText(u"ab_c ba");
  EXPECT_EQ(p.GetWord(), u"ab_");
  EXPECT_EQ(p.GetWord(), u"");
  p.SetPosition(6);
  EXPECT_EQ(p.GetWord(), u"ba");

  // Positions outside the text are moved to its nearest end instead of failing. With the added
  // line break the text has 9 characters, so 1000 becomes 10.
  p.SetPosition(0);
  EXPECT_EQ(p.Position(), 1);
  p.SetPosition(1000);
  EXPECT_EQ(p.Position(), p.Length() + 1);
  EXPECT_EQ(p.Text(), u"ab_c ba\r\n");
}

TEST(LexerPositions, LineAndColumn) {
  TfsParser p;
  p.SetText(u"x\r\ny");
  p.SetPosition(4);
  EXPECT_EQ(p.GetXYPosition(), u"2:1");
  p.SetPosition(2);
  EXPECT_EQ(p.GetXYPosition(), u"1:2");  // the carriage return
  p.SetPosition(3);
  EXPECT_EQ(p.GetXYPosition(), u"1:3");  // a line feed belongs to the line it ends
  EXPECT_EQ(p.GetPlainPosition({1, 0}), -1);
  EXPECT_EQ(p.GetPlainPosition({1, 4}), -1);
  EXPECT_EQ(p.GetPlainPosition({1, 3}), p.Length() + 1);  // the end of the text
}

// Converts each position to line and column and back, and must arrive at the same number. The text
// mixes the three kinds of line break with a tab, characters outside ASCII and one that takes two
// UTF-16 units, so one position lies inside a surrogate pair.
TEST(LexerPositions, PlainPositionInvertsXYPositionEverywhere) {
  TfsParser p;
  p.SetText(u"begin\r\n\tx := 'ä€\U0001F600';\n\n  \ry\r\r\n{ c }\r\nend.");
  ASSERT_EQ(p.Text().find(u"\n\n"), std::u16string_view::npos);  // every break became CR LF
  int32_t previousLine = 1;
  // The upper limit includes the position behind the last character, where the lexer stands at the
  // end of the text.
  for (int32_t i = 1; i <= p.Length() + 1; ++i) {
    p.SetPosition(i);
    const TPoint pt = p.GetXYPoint();
    EXPECT_EQ(p.GetPlainPosition(pt), i) << i;
    EXPECT_GE(pt.Y, previousLine);
    EXPECT_GE(pt.X, 1);
    EXPECT_EQ(S(p.GetXYPosition()), std::to_string(pt.Y) + ":" + std::to_string(pt.X));
    previousLine = pt.Y;
  }
  // The sequence CR CR LF counts as two breaks, a lone CR and a CR LF. Seven breaks come from the
  // text itself and the eighth is the one SetText adds after "end.".
  EXPECT_EQ(previousLine, 9);  // eight line breaks, then the end
}

}  // namespace
