// The grammar walk, construct by construct, on tiny grammars written inline
// (independent of the four languages): what each construct emits, where
// the lexer ends up, which error is recorded and where, and the nesting
// bound. Single-threaded.
#include <gtest/gtest.h>

#include <string>

#include "ParserTestSupport.h"

namespace {

using namespace parsertest;

// Two error messages every mini grammar below can name.
constexpr std::string_view kErrors =
    "<parser><errors><e1 text=\"';' expected\"/><e2 text=\"Identifier expected\"/>"
    "<e3 text=\"Nothing matched\"/></errors></parser>";

std::string Mini(const std::string& Name, std::string_view Rules) {
  return MiniGrammar("Mini." + Name, std::string(kErrors) + std::string(Rules));
}

// The compact intermediate form of Source, or "error: <msg> at <pos>".
std::string Walk(const std::string& Language, std::string_view Source) {
  const TParseResult r = Parse(Language, Source, true);
  if (!r.Ok) return "error: " + r.Msg + " at " + r.Pos;
  // Every mini grammar's type map is absent, so the form ends in <types/>.
  EXPECT_TRUE(r.Msg.empty() && r.Pos.empty()) << r.Msg;
  const std::string prefix = "<program>";
  const std::string suffix = "<types/></program>";
  EXPECT_TRUE(r.IL.starts_with(prefix) && r.IL.ends_with(suffix)) << r.IL;
  return r.IL.substr(prefix.size(), r.IL.size() - prefix.size() - suffix.size());
}

TEST(ILParserWalk, TerminalsAddTheirTokenWithThePositionAfterIt) {
  const std::string g = Mini("Terminals",
                             "<program><ident add=\"id\"/><char text=\"=\" add=\"eq\"/><number add=\"num\"/>"
                             "<string add=\"str\"/><keyword text=\"THEN\" add=\"kw\"/></program>");
  EXPECT_EQ(Walk(g, "  abc = $1F 'x''y' Then"),
            "<id text=\"abc\" pos=\"1:6\"/><eq text=\"=\" pos=\"1:8\"/><num text=\"$1F\" pos=\"1:12\"/>"
            "<str text=\"'x'y'\" pos=\"1:19\"/><kw text=\"Then\" pos=\"1:24\"/>");
  // A token of the wrong kind fails the program, here without a grammar
  // message.
  EXPECT_EQ(Walk(g, "abc = x"), "error: Statement expected at 1:7");
}

TEST(ILParserWalk, AddTextReplacesTheTokenAndIsEncoded) {
  const std::string g =
      Mini("AddText",
           "<program><char text=\"&#60;\"/><char text=\"&#62;\" add=\"op\" addtext=\"&#60;&#62;\""
           " skip=\"0\"/><char text=\"-\" add=\"op\" addtext=\"unminus\"/></program>");
  EXPECT_EQ(Walk(g, "<> -"), "<op text=\"&#60;&#62;\" pos=\"1:3\"/><op text=\"unminus\" pos=\"1:5\"/>");
  // skip="0": no blank between the two characters.
  EXPECT_EQ(Walk(g, "< > -"), "error: Statement expected at 1:2");
}

TEST(ILParserWalk, KeywordTextsMatchIgnoringCaseUnlessTheGrammarIsCaseSensitive) {
  const std::string plain = Mini("Case", "<program><keyword text=\"BEGIN\" add=\"k\"/></program>");
  EXPECT_EQ(Walk(plain, "Begin"), "<k text=\"Begin\" pos=\"1:6\"/>");
  const std::string sensitive = MiniGrammar(
      "Mini.CaseSensitive",
      "<parser><casesensitive text=\"1\"/></parser><program><keyword text=\"BEGIN\" add=\"k\"/></program>");
  // The grammar's text is lower-cased, so only the lower-case word matches.
  EXPECT_EQ(Walk(sensitive, "begin"), "<k text=\"begin\" pos=\"1:6\"/>");
  EXPECT_EQ(Walk(sensitive, "Begin"), "error: Statement expected at 1:1");
}

TEST(ILParserWalk, RuleNodeWrapsTheRuleOutputAtItsFirstTokenAndFailureRemovesIt) {
  const std::string g = Mini("Wrapper",
                             "<program><loop><stmt/></loop></program>"
                             "<stmt node=\"s\"><ident add=\"n\"/><char text=\";\"/></stmt>");
  EXPECT_EQ(Walk(g, "a; { comment } b;"),
            "<s pos=\"1:1\"><n text=\"a\" pos=\"1:2\"/></s><s pos=\"1:16\"><n text=\"b\" pos=\"1:17\"/></s>");
  // The second statement fails after emitting its name: its wrapper takes
  // the name away again; the rest of the text is not read.
  EXPECT_EQ(Walk(g, "a; b c"), "<s pos=\"1:1\"><n text=\"a\" pos=\"1:2\"/></s>");
}

TEST(ILParserWalk, ExpressionWrapperCarriesWhereTheExpressionEnds) {
  const std::string g = Mini("Expr",
                             "<program><e/></program>"
                             "<e node=\"expr\"><loop text=\"+\"><number add=\"n\"/></loop></e>");
  EXPECT_EQ(Walk(g, " 1 + 22 "),
            "<expr pos=\"1:2\" pos1=\"1:8\"><n text=\"1\" pos=\"1:3\"/><n text=\"22\" pos=\"1:8\"/></expr>");
}

TEST(ILParserWalk, NodeOnTerminalsAndCallsIsAppliedBeforeAddAndChildren) {
  const std::string g =
      Mini("NodeOrder",
           "<empty/><program><keyword text=\"break\" node=\"brk\"/><ident node=\"w\" add=\"a\"/>"
           "<item node=\"t\"/><empty add=\"inverse\"/></program>"
           "<item><number add=\"n\"/></item>");
  EXPECT_EQ(Walk(g, "break x 7"),
            "<brk pos=\"1:1\"/><w pos=\"1:7\"/><a text=\"x\" pos=\"1:8\"/>"
            "<t pos=\"1:9\"><n text=\"7\" pos=\"1:10\"/></t><inverse text=\"\" pos=\"1:10\"/>");
}

TEST(ILParserWalk, OptionalRewindsButKeepsWhatItsEarlierChildrenEmitted) {
  const std::string g = Mini("Optional",
                             "<program><optional><ident add=\"n\"/><char text=\";\"/></optional>"
                             "<ident add=\"m\"/></program>");
  EXPECT_EQ(Walk(g, "a b"), "<n text=\"a\" pos=\"1:2\"/><m text=\"a\" pos=\"1:2\"/>");
  EXPECT_EQ(Walk(g, "a; b"), "<n text=\"a\" pos=\"1:2\"/><m text=\"b\" pos=\"1:5\"/>");
}

TEST(ILParserWalk, SwitchTakesTheFirstMatchAndRecordsItsErrorWhenNoneMatches) {
  const std::string g = Mini("Switch",
                             "<program><switch err=\"e3\"><number add=\"n\"/><ident add=\"i\"/></switch>"
                             "<optionalswitch><char text=\"!\" add=\"x\"/></optionalswitch></program>");
  EXPECT_EQ(Walk(g, "7"), "<n text=\"7\" pos=\"1:2\"/>");
  EXPECT_EQ(Walk(g, "a !"), "<i text=\"a\" pos=\"1:2\"/><x text=\"!\" pos=\"1:4\"/>");
  EXPECT_EQ(Walk(g, "   ;"), "error: Nothing matched at 1:4");
}

TEST(ILParserWalk, FailedSequenceTakesBackItsOutput) {
  // "low..high" or a single count: without the take-back, a single count
  // would be emitted twice and read as the bounds count..count.
  const std::string g = Mini("SequenceTakeBack",
                             "<program><switch><sequence><number add=\"n\"/><char text=\".\"/>"
                             "<char text=\".\" skip=\"0\"/><number add=\"n\"/></sequence><number add=\"n\"/>"
                             "</switch></program>");
  EXPECT_EQ(Walk(g, "1..5"), "<n text=\"1\" pos=\"1:2\"/><n text=\"5\" pos=\"1:5\"/>");
  EXPECT_EQ(Walk(g, "4"), "<n text=\"4\" pos=\"1:2\"/>");
}

TEST(ILParserWalk, PlainLoopFailingInItsFirstPassIsNotRewound) {
  // The loop read "x" before failing; the next alternative starts after it.
  const std::string g = Mini("LoopNoRewind",
                             "<program><switch><loop><ident add=\"a\"/><char text=\";\"/></loop>"
                             "<ident add=\"b\"/></switch></program>");
  EXPECT_EQ(Walk(g, "x y"), "<a text=\"x\" pos=\"1:2\"/><b text=\"y\" pos=\"1:4\"/>");
}

TEST(ILParserWalk, LoopSeparatorsAndAPartialLastPass) {
  const std::string g = Mini("Separators",
                             "<program><loop text=\",\"><number add=\"n\"/></loop>"
                             "<char text=\")\" add=\"close\"/></program>");
  EXPECT_EQ(Walk(g, "1 , 2)"),
            "<n text=\"1\" pos=\"1:2\"/><n text=\"2\" pos=\"1:6\"/><close text=\")\" pos=\"1:7\"/>");
  // A separator after the last item is consumed by the partial last pass.
  EXPECT_EQ(Walk(g, "1,2,)"),
            "<n text=\"1\" pos=\"1:2\"/><n text=\"2\" pos=\"1:4\"/><close text=\")\" pos=\"1:6\"/>");
  // Without a separator the loop ends after the first number.
  EXPECT_EQ(Walk(g, "1 2)"), "error: Statement expected at 1:3");
}

TEST(ILParserWalk, LoopEndsWhenAPassReadsNothing) {
  const std::string g = Mini(
      "NoMove", "<program><loop><optional><ident add=\"n\"/></optional></loop><number add=\"k\"/></program>");
  EXPECT_EQ(Walk(g, "a b 1"),
            "<n text=\"a\" pos=\"1:2\"/><n text=\"b\" pos=\"1:4\"/><k text=\"1\" pos=\"1:6\"/>");
}

TEST(ILParserWalk, SkipLoopForgetsTheFirstErrorAfterMoreThanOnePass) {
  const std::string items = "<item><ident add=\"n\"/><char text=\";\" err=\"e1\"/></item>";
  const std::string plain = Mini("LoopPlain", "<program><loop><item/></loop></program>" + items);
  const std::string skip = Mini("LoopSkip", "<program><loop skip=\"1\"><item/></loop></program>" + items);
  EXPECT_EQ(Walk(plain, "a; b c"), "error: ';' expected at 1:6");
  // The failed item has no node, so its name stays in the output.
  EXPECT_EQ(Walk(skip, "a; b c"), "<n text=\"a\" pos=\"1:2\"/><n text=\"b\" pos=\"1:5\"/>");
  // One pass only: the loop's outcome is that pass's, error included.
  EXPECT_EQ(Walk(skip, "a c"), "error: ';' expected at 1:3");
}

TEST(ILParserWalk, TermErrorOnlyEndsAList) {
  const std::string g = Mini("Term",
                             "<program><loop><ident add=\"n\" err=\"e2\" term=\"1\"/></loop>"
                             "<number add=\"k\"/></program>");
  EXPECT_EQ(Walk(g, "a b 1"),
            "<n text=\"a\" pos=\"1:2\"/><n text=\"b\" pos=\"1:4\"/><k text=\"1\" pos=\"1:6\"/>");
  EXPECT_EQ(Walk(g, "1"), "error: Identifier expected at 1:1");
}

TEST(ILParserWalk, OptionalLoopRewindsWhenItWouldFail) {
  const std::string g = Mini("OptionalLoop",
                             "<program><optionalloop><ident add=\"n\"/><char text=\";\"/></optionalloop>"
                             "<ident add=\"m\"/></program>");
  EXPECT_EQ(Walk(g, "a b"), "<n text=\"a\" pos=\"1:2\"/><m text=\"a\" pos=\"1:2\"/>");
  // After more than one pass the lexer stays where the last pass stopped,
  // here after "c", whose name stays in the output as well.
  EXPECT_EQ(Walk(g, "a; b; c d"),
            "<n text=\"a\" pos=\"1:2\"/><n text=\"b\" pos=\"1:5\"/><n text=\"c\" pos=\"1:8\"/>"
            "<m text=\"d\" pos=\"1:10\"/>");
}

TEST(ILParserWalk, OnlyTheFirstErrorCountsAndAnyRecordedErrorFailsTheWalk) {
  const std::string first =
      Mini("FirstError",
           "<program><switch><sequence><ident/><char text=\"=\" err=\"e1\"/></sequence>"
           "<sequence><ident/><char text=\":\" err=\"e3\"/></sequence></switch></program>");
  EXPECT_EQ(Walk(first, "a  b"), "error: ';' expected at 1:4");
  // The start rule succeeds, yet the error recorded on the way fails it.
  const std::string recorded =
      Mini("RecordedError", "<program><optional><ident/><char text=\"=\" err=\"e1\"/></optional></program>");
  EXPECT_EQ(Walk(recorded, "a"), "error: ';' expected at 2:1");
  // An err that names no message records nothing.
  const std::string unknown = Mini("UnknownErr", "<program><ident err=\"nosuch\"/></program>");
  EXPECT_EQ(Walk(unknown, "1"), "error: Statement expected at 1:1");
}

TEST(ILParserWalk, FailureWithoutMessageReportsStatementExpectedAtTheFurthestToken) {
  const std::string g = Mini("Furthest",
                             "<program><switch><sequence><ident/><ident/><ident/></sequence>"
                             "<sequence><ident/><number/></sequence></switch></program>");
  EXPECT_EQ(Walk(g, "a b 1"), "error: Statement expected at 1:5");
}

TEST(ILParserWalk, UndefinedRuleIsACompileError) {
  const std::string g = Mini("Undefined", "<program><ident add=\"n\"/><nosuchrule/></program>");
  EXPECT_EQ(Walk(g, "a b"), "error: Invalid language definition at 1:3");
  // Defined but unreached calls are harmless.
  const std::string unreached =
      Mini("Unreached", "<program><optional><char text=\"!\"/><nosuchrule/></optional></program>");
  EXPECT_EQ(Walk(unreached, ""), "");
}

TEST(ILParserWalk, MissingProgramRuleIsEmpty) {
  const std::string g = Mini("NoProgram", "<other><ident/></other>");
  EXPECT_EQ(Walk(g, "whatever"), "");
}

TEST(ILParserWalk, FreeTextBecomesACallOfGet) {
  const std::string g =
      Mini("Free", "<program><char text=\"&#60;\"/><frstring/><char text=\"&#62;\"/></program>");
  EXPECT_EQ(Walk(g, "<a [b] \"c>\">"),
            "<dsgn pos=\"1:12\"><node text=\"Get\" pos=\"1:12\"/><expr pos=\"1:12\">"
            "<string text=\"'a [b] &#34;c&#62;&#34;'\" pos=\"1:12\"/></expr></dsgn>");
}

TEST(ILParserWalk, EofCheckRejectsTextAfterTheLastConstruct) {
  const std::string body = "<program><ident add=\"n\"/></program>";
  const std::string lax = Mini("NoEofCheck", body);
  const std::string strict = MiniGrammar("Mini.EofCheck", "<parser><eofcheck text=\"1\"/></parser>" + body);
  EXPECT_EQ(Walk(lax, "a b"), "<n text=\"a\" pos=\"1:2\"/>");
  EXPECT_EQ(Walk(strict, "a\r\n  b"), "error: Statement expected at 2:3");
  EXPECT_EQ(Walk(strict, "a // note\r\n\r\n{ more }\r\n"), "<n text=\"a\" pos=\"1:2\"/>");
}

TEST(ILParserWalk, TokenTextsSurviveTheAttributeEncoding) {
  const std::string g = Mini("Encoding", "<program><string add=\"s\"/></program>");
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(U(g));
  ASSERT_TRUE(parser.MakeILScript(u"'a&#65;b&quot;<>\"'"));
  EXPECT_EQ(S(parser.ILScript().Root()->Items(0)->Prop(u"text")), "'a&#65;b&quot;<>\"'");
}

TEST(ILParserWalk, LexerConversionErrorIsACompileErrorAtTheLiteral) {
  const std::string g = Mini("BadChar", "<program><loop><string add=\"s\"/></loop></program>");
  EXPECT_EQ(Walk(g, "'ok'\r\n  'x'#1114112"), "error: '#1114112' is not a valid character code at 2:3");
}

TEST(ILParserWalk, NestingIsBoundedByRuleVisits) {
  const std::string g = Mini("Nesting",
                             "<program><e/></program><e><switch><sequence><char text=\"(\"/><e/>"
                             "<char text=\")\"/></sequence><ident add=\"x\"/></switch></e>");
  const auto nested = [](int Depth) { return std::string(Depth, '(') + "x" + std::string(Depth, ')'); };
  EXPECT_EQ(Walk(g, nested(fsMaxRuleNesting - 2)), "<x text=\"x\" pos=\"1:4000\"/>");
  EXPECT_EQ(Walk(g, nested(fsMaxRuleNesting + 10)), "error: Expression too complex at 1:4000");
}

TEST(ILParserWalk, NestingIsBoundedSoTheFormStaysLoadable) {
  // Every level wraps the next: the form may nest only as deep as the XML
  // reader accepts, the added element below the innermost wrapper included.
  const std::string g = Mini("NodeNesting",
                             "<program><e/></program><e node=\"p\"><switch><sequence><char text=\"(\"/><e/>"
                             "<char text=\")\"/></sequence><ident add=\"x\"/></switch></e>");
  const auto nested = [](int Depth) { return std::string(Depth, '(') + "x" + std::string(Depth, ')'); };
  const int deepest = fsXMLMaxDepth - 5;  // program, the wrappers, the added x
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(U(g));
  ASSERT_TRUE(parser.MakeILScript(U(nested(deepest)))) << host.ErrorMsg;
  TMemoryStream stream;
  parser.ILScript().SaveToStream(stream);
  stream.SetPosition(0);
  TfsXMLDocument reloaded;
  EXPECT_NO_THROW(reloaded.LoadFromStream(stream));
  EXPECT_EQ(Walk(g, nested(deepest + 1)),
            "error: Expression too complex at 1:" + std::to_string(deepest + 2));
}

TEST(ILParserWalk, DirectBuildEqualsTheTextRoundTrip) {
  // A node name with a blank is not a plain tag name: the form is built
  // through its text, where the reader splits the name at the blank.
  const std::string odd = Mini("OddName", "<program><ident add=\"a b\"/></program>");
  EXPECT_EQ(Walk(odd, "x"), "<a b text=\"x\" pos=\"1:2\"/>");
  TTestHost host;
  TfsILParser parser(&host);
  parser.SelectLanguage(U(odd));
  ASSERT_TRUE(parser.MakeILScript(u"x"));
  EXPECT_EQ(S(parser.ILScript().Root()->Items(0)->Name()), "a");
}

}  // namespace
