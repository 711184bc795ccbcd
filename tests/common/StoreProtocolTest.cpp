// Tests of the store line protocol codec: request classification, reply
// parsing, line building and the byte-stream framer, with a bounded
// fixed-seed fuzz of the classifier and the framer.
#include "common/StoreProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/UnitTools.h"

namespace {

using namespace storeprotocol;

// Base64 of "Temp" and of "Kühlraum" (UTF-8).
const std::string TempB64 = "VGVtcA==";
// The nine UTF-8 bytes, two of them for the "ü", make twelve Base64 characters without padding,
// while "Temp" with four bytes ends in "==". The two constants thus cover both endings.
const std::string KuehlraumB64 = "S8O8aGxyYXVt";

// ---- Requests --------------------------------------------------------------

struct RequestCase {
  std::string Line;
  TRequestType Type;
  // The expected name after Base64 decoding. It and the four fields below stay empty for the
  // request types that do not carry them, and for Unknown.
  std::string Name;
  std::string Kind;
  std::string Quality;
  std::string TimeStamp;
  std::string Value;
};

// Lets a failed comparison print a word instead of the raw enum value. The switch has no default,
// so a compiler can warn when an enumerator is added without a case here.
std::string TypeName(TRequestType AType) {
  switch (AType) {
    case TRequestType::Empty: return "Empty";
    case TRequestType::GetAll: return "GetAll";
    case TRequestType::Get: return "Get";
    case TRequestType::Set: return "Set";
    case TRequestType::Del: return "Del";
    case TRequestType::Unknown: return "Unknown";
  }
  return "?";
}

// The table fixes how strict each form is: words match by case, GET takes exactly one colon, SET
// needs at least five and keeps later colons in the value, and DEL drops whatever follows a second
// colon.
TEST(StoreProtocolRequest, ClassifiesEveryForm) {
  using T = TRequestType;
  const std::vector<RequestCase> cases = {
      {"", T::Empty, "", "", "", "", ""},
      {"GETALL", T::GetAll, "", "", "", "", ""},
      {"GETALL:", T::Unknown, "", "", "", "", ""},
      {"getall", T::Unknown, "", "", "", "", ""},
      {"GETALL\r", T::Unknown, "", "", "", "", ""},
      {" GETALL", T::Unknown, "", "", "", "", ""},
      {"GET:" + TempB64, T::Get, "Temp", "", "", "", ""},
      {"GET:" + KuehlraumB64, T::Get, "Kühlraum", "", "", "", ""},
      {"GET:", T::Get, "", "", "", "", ""},
      {"GET", T::Unknown, "", "", "", "", ""},
      {"GET:" + TempB64 + ":x", T::Unknown, "", "", "", "", ""},
      {"Get:" + TempB64, T::Unknown, "", "", "", "", ""},
      {"SET:" + TempB64 + ":F:192:1700000000:21.5", T::Set, "Temp", "F", "192", "1700000000", "21.5"},
      {"SET:" + TempB64 + ":S:192:1700000000:a:b:c", T::Set, "Temp", "S", "192", "1700000000", "a:b:c"},
      {"SET:" + TempB64 + ":S:192:1700000000:", T::Set, "Temp", "S", "192", "1700000000", ""},
      {"SET:" + TempB64 + ":S:192:1700000000::", T::Set, "Temp", "S", "192", "1700000000", ":"},
      {"SET:" + TempB64 + ":i:::7", T::Set, "Temp", "i", "", "", "7"},
      {"SET:" + TempB64 + ":S:192:1700000000", T::Unknown, "", "", "", "", ""},
      {"SET", T::Unknown, "", "", "", "", ""},
      {"set:" + TempB64 + ":S:192:1700000000:x", T::Unknown, "", "", "", "", ""},
      {"DEL:" + TempB64, T::Del, "Temp", "", "", "", ""},
      {"DEL:" + TempB64 + ":ignored", T::Del, "Temp", "", "", "", ""},
      {"DEL:", T::Del, "", "", "", "", ""},
      {"DEL", T::Unknown, "", "", "", "", ""},
      {"del:" + TempB64, T::Unknown, "", "", "", "", ""},
      {":", T::Unknown, "", "", "", "", ""},
      {"ACK", T::Unknown, "", "", "", "", ""},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE("line [" + c.Line + "]");
    // One parser result serves all six checks, so an Unknown line is also checked for leaving no
    // half-filled fields behind.
    const TRequest r = ParseRequest(c.Line);
    EXPECT_EQ(TypeName(r.Type), TypeName(c.Type));
    EXPECT_EQ(r.Name, c.Name);
    EXPECT_EQ(r.Kind, c.Kind);
    EXPECT_EQ(r.Quality, c.Quality);
    EXPECT_EQ(r.TimeStamp, c.TimeStamp);
    EXPECT_EQ(r.Value, c.Value);
  }
}

// The server logs a failed get with the name still in Base64.
TEST(StoreProtocolRequest, KeepsTheNameFieldAsReceived) {
  EXPECT_EQ(ParseRequest("GET:" + KuehlraumB64).NameField, KuehlraumB64);
  EXPECT_EQ(ParseRequest("GET:!!not base64").NameField, "!!not base64");
  // A name that is not valid Base64 must not throw: the line comes from a peer, and the raw field
  // is still needed for the log.
  EXPECT_NO_THROW(ParseRequest("GET:!!not base64"));
}

// ---- Building --------------------------------------------------------------

TEST(StoreProtocolBuild, RequestAndReplyLines) {
  EXPECT_EQ(BuildSet("Temp", "F", 192, 1700000000, "21.5"), "SET:" + TempB64 + ":F:192:1700000000:21.5");
  // Quality and time stamp are written as plain decimals, so a negative time stamp keeps its sign.
  EXPECT_EQ(BuildSet("Temp", "I", 65535, -5, "-42"), "SET:" + TempB64 + ":I:65535:-5:-42");
  // Empty name and value still leave their colons in place. The line has five of them and
  // therefore parses as a set, not as Unknown.
  EXPECT_EQ(BuildSet("", "S", 0, 0, ""), "SET::S:0:0:");
  EXPECT_EQ(BuildGet("Temp"), "GET:" + TempB64);
  EXPECT_EQ(BuildGetAll(), "GETALL");
  EXPECT_EQ(BuildDel("Temp"), "DEL:" + TempB64);
  EXPECT_EQ(BuildVar("B", 192, 1700000000, "-1"), "VAR:B:192:1700000000:-1");
  EXPECT_EQ(BuildVarWithName("Temp", "S", 0, 9, "a:b"), "VAR:" + TempB64 + ":S:0:9:a:b");
  // Frame adds the CR LF; the Build functions return the bare line, which ParseRequest can take
  // directly.
  EXPECT_EQ(Frame(WordAck), "ACK\r\n");
  EXPECT_EQ(Frame(BuildGetAll()), "GETALL\r\n");
}

// Names travel as Base64 and keep every character; values are folded to
// 7-bit ASCII, one "?" per character.
TEST(StoreProtocolBuild, UmlautNameRoundTripsAndUmlautValueFolds) {
  // The colon in the name is hidden by Base64, whose alphabet has none, so it cannot shift the
  // fields after it. In the value "ü", "ß" and "°" take two UTF-8 bytes each but become a single
  // "?" each.
  const std::string set = BuildSet("Kühlraum:1", "S", 192, 1, "Grüße 20°C");
  EXPECT_EQ(set, "SET:" + Encode64("Kühlraum:1") + ":S:192:1:Gr??e 20?C");
  const TRequest r = ParseRequest(set);
  EXPECT_EQ(r.Type, TRequestType::Set);
  EXPECT_EQ(r.Name, "Kühlraum:1");
  EXPECT_EQ(r.Value, "Gr??e 20?C");

  EXPECT_EQ(ParseRequest(BuildGet("Kühlraum")).Name, "Kühlraum");
  EXPECT_EQ(ParseRequest(BuildDel("Kühlraum")).Name, "Kühlraum");
  const auto all = ParseVarWithNameReply(BuildVarWithName("Kühlraum", "S", 192, 1, "ä"));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->Name, "Kühlraum");
  EXPECT_EQ(all->Value, "?");
  // Frame folds its text too, so a line that was not made by a Build function also leaves as 7-bit
  // ASCII.
  EXPECT_EQ(Frame("Grüße"), "Gr??e\r\n");
}

// A value holding CR LF must not end the line early: the rest would reach the
// store as a request of its own (here a delete).
TEST(StoreProtocolBuild, ValueCannotInjectASecondLine) {
  // Goes through Frame and TLineFramer, as the receiving side would cut it, because ParseRequest
  // alone sees one string and could not show a split.
  const std::string bytes = Frame(BuildSet("Temp", "S", 192, 1, "a\r\nDEL:" + TempB64 + "\r\n"));
  TLineFramer framer;
  framer.Append(bytes);
  std::vector<std::string> lines;
  for (std::string line; framer.NextLine(line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  const TRequest r = ParseRequest(lines[0]);
  EXPECT_EQ(r.Type, TRequestType::Set);
  // The CR of each CR LF pair is replaced by "?" and the LF stays, so the pair is broken while the
  // length is unchanged.
  EXPECT_EQ(r.Value, "a?\nDEL:" + TempB64 + "?\n");

  // Lone CR and lone LF are ordinary characters and stay.
  EXPECT_EQ(ParseRequest(BuildSet("Temp", "S", 0, 0, "a\rb\nc\r")).Value, "a\rb\nc\r");
  // Of two CRs before an LF, the second becomes "?" and the first stays, since it is then no
  // longer followed by an LF.
  EXPECT_EQ(ToWireLine("x\r\r\ny"), "x\r?\ny");
  // Folding twice gives the same text as folding once, so a line folded while it is built is not
  // changed again by Frame.
  EXPECT_EQ(ToWireLine(ToWireLine("ä\r\n")), "??\n");
}

// ---- Replies ---------------------------------------------------------------

TEST(StoreProtocolReply, ClassifiesByFirstWord) {
  struct Case {
    std::string Line;
    TReplyType Type;
  };
  const std::vector<Case> cases = {
      {"", TReplyType::Empty},       {"ACK", TReplyType::Ack},
      {"ACK:late", TReplyType::Ack}, {"ERR", TReplyType::Err},
      {"VAR:I:192:1:5", TReplyType::Var}, {"VAR", TReplyType::Var},
      {"DONE", TReplyType::Done},    {"UNKNOWN", TReplyType::Unknown},
      {"ack", TReplyType::Other},    {"ACKNOWLEDGE", TReplyType::Other},
      {":ACK", TReplyType::Other},
  };
  // The word before the first colon decides, compared as a whole and by case: "ACK:late" is an
  // Ack, "ACKNOWLEDGE" is not. ":ACK" has an empty first word but is Other, as Empty stands for an
  // empty line.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(ClassifyReply(c.Line)), static_cast<int>(c.Type)) << c.Line;
  }
  EXPECT_EQ(FirstWord("VAR:I:1"), "VAR");
  EXPECT_EQ(FirstWord("DONE"), "DONE");
  EXPECT_EQ(FirstWord(":x"), "");
}

TEST(StoreProtocolReply, ParsesGetForm) {
  struct Case {
    std::string Line;
    // No value means that the line must be refused.
    std::optional<std::vector<std::string>> Fields;  // kind, quality, time stamp, value
  };
  using V = std::vector<std::string>;
  // Kind and quality must be there, while a missing time stamp or value reads as empty: "VAR:S:0"
  // is accepted, "VAR:S" is not. From the fourth colon on everything is value, colons included.
  const std::vector<Case> cases = {
      {"VAR:I:192:1700000000:42", V{"I", "192", "1700000000", "42"}},
      {"VAR:S:0:5:a:b:", V{"S", "0", "5", "a:b:"}},
      {"VAR:S:0:5:", V{"S", "0", "5", ""}},
      {"VAR:S:0:5", V{"S", "0", "5", ""}},
      {"VAR:S:0", V{"S", "0", "", ""}},
      {"VAR:S", std::nullopt},
      {"VAR", std::nullopt},
      {"ERR", std::nullopt},
      {"VARX:S:0:5:1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto r = ParseVarReply(c.Line);
    // Must be an ASSERT, because the lines below dereference both optionals.
    ASSERT_EQ(r.has_value(), c.Fields.has_value());
    if (!r) continue;
    EXPECT_EQ((V{r->Kind, r->Quality, r->TimeStamp, r->Value}), *c.Fields);
    EXPECT_EQ(r->Name, "");
  }
}

TEST(StoreProtocolReply, ParsesGetAllForm) {
  const auto r = ParseVarWithNameReply("VAR:" + TempB64 + ":F:192:1700000000:x:y");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Name, "Temp");
  EXPECT_EQ(r->Kind, "F");
  EXPECT_EQ(r->Quality, "192");
  EXPECT_EQ(r->TimeStamp, "1700000000");
  EXPECT_EQ(r->Value, "x:y");

  EXPECT_EQ(ParseVarWithNameReply("VAR:" + TempB64 + ":S:0:1:")->Value, "");
  // This form needs all five colons, unlike the get form. ParseVarReply would accept the same line
  // and take the Base64 name for the kind, so a caller has to choose the parser by the request it
  // sent.
  EXPECT_FALSE(ParseVarWithNameReply("VAR:" + TempB64 + ":S:0:1").has_value());
  EXPECT_FALSE(ParseVarWithNameReply("DONE").has_value());
}

// ---- Framing ---------------------------------------------------------------

std::vector<std::string> Drain(TLineFramer& AFramer) {
  std::vector<std::string> lines;
  // NextLine returns false when no complete line is left and also after a failure, so callers that
  // care about the difference check Failed().
  for (std::string line; AFramer.NextLine(line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FeedInPieces(const std::vector<std::string>& APieces,
                                      TLineFramer& AFramer) {
  std::vector<std::string> lines;
  for (const std::string& piece : APieces) {
    AFramer.Append(piece);
    // Draining after each piece, not once at the end, collects lines as a reader of a socket
    // would, and exercises the state the framer keeps between two Append calls.
    for (std::string& line : Drain(AFramer)) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(StoreProtocolFramer, CutsLinesAtCrLfOnly) {
  using V = std::vector<std::string>;
  struct Case {
    const char* Name;
    V Pieces;
    V Lines;
    // Bytes still waiting for their CR LF after the last piece, such as 2 for the "DE" in the
    // first case.
    std::size_t Buffered;
  };
  // The framer folds byte by byte: the two bytes C3 A4 give two "?", where building a line gives
  // one per character. The literal "\x80" "A" is split because the hex escape would otherwise take
  // in the "A".
  const std::vector<Case> cases = {
      {"several lines and an empty one in one piece", {"GETALL\r\n\r\nGET:eA==\r\nDE"},
       {"GETALL", "", "GET:eA=="}, 2},
      {"CR LF split across pieces", {"ACK\r", "\nDONE\r", "\n"}, {"ACK", "DONE"}, 0},
      {"lone CR and LF are ordinary", {"a\rb\nc\n\r", "x\r\n"}, {"a\rb\nc\n\rx"}, 0},
      {"CR before CR LF", {"x\r", "\r", "\n"}, {"x\r"}, 0},
      {"bytes above 127 read as ?", {"\x80" "A\xc3\xa4\xff\r\n"}, {"?A???"}, 0},
      {"no CR LF yet", {"SET:abc"}, {}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLineFramer framer;
    EXPECT_EQ(FeedInPieces(c.Pieces, framer), c.Lines);
    EXPECT_EQ(framer.Buffered(), c.Buffered);
    EXPECT_FALSE(framer.Failed());
  }
}

TEST(StoreProtocolFramer, OneByteSegments) {
  const std::string stream = "SET:" + TempB64 + ":S:192:1:a:b\r\n\r\nGET:" + TempB64 + "\r\nGETALL\r\n";
  std::vector<std::string> pieces;
  // Each CR and its LF arrive in separate Append calls here, and the empty line between two pairs
  // must still come out.
  for (char c : stream) pieces.emplace_back(1, c);
  TLineFramer framer;
  EXPECT_EQ(FeedInPieces(pieces, framer),
            (std::vector<std::string>{"SET:" + TempB64 + ":S:192:1:a:b", "", "GET:" + TempB64, "GETALL"}));
  EXPECT_EQ(framer.Buffered(), 0u);
}

TEST(StoreProtocolFramer, LineLengthCap) {
  const std::string max(MaxLineLength, 'x');
  const std::string over(MaxLineLength + 1, 'x');
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    std::size_t Lines;
    bool Failed;
  };
  // The cap counts the line without its CR LF. A CR at the end of the buffer may be half of the
  // terminator, so it is not counted until the next byte shows that it was content. Lines
  // completed before the long one are still delivered, but "DONE" after it is not.
  const std::vector<Case> cases = {
      {"16384 bytes", {max + "\r\n"}, 1, false},
      {"16384 bytes, CR LF apart", {max + "\r", "\n"}, 1, false},
      {"16384 bytes and a CR still waiting", {max + "\r"}, 0, false},
      {"16385 bytes", {over + "\r\n"}, 0, true},
      {"16385 bytes without CR LF", {over}, 0, true},
      {"16385 bytes in pieces", {max, "x"}, 0, true},
      {"16384 bytes, then CR and no LF", {max + "\r", "x"}, 0, true},
      {"good line before a long one", {"ACK\r\n" + over + "\r\nDONE\r\n"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLineFramer framer;
    const auto lines = FeedInPieces(c.Pieces, framer);
    EXPECT_EQ(lines.size(), c.Lines);
    for (const auto& line : lines) EXPECT_LE(line.size(), MaxLineLength);
    EXPECT_EQ(framer.Failed(), c.Failed);
  }
}

TEST(StoreProtocolFramer, FailureStaysUntilReset) {
  TLineFramer framer;
  framer.Append(std::string(MaxLineLength + 1, 'x'));
  std::string line;
  EXPECT_FALSE(framer.NextLine(line));
  ASSERT_TRUE(framer.Failed());
  // A CR LF and a good line do not bring the framer back, as the rest of an overlong line could
  // otherwise be read as a request.
  framer.Append("\r\nACK\r\n");
  EXPECT_FALSE(framer.NextLine(line));
  EXPECT_TRUE(framer.Failed());

  // Clears the buffer along with the failure, so the next bytes start a fresh line.
  framer.Reset();
  EXPECT_FALSE(framer.Failed());
  EXPECT_EQ(framer.Buffered(), 0u);
  framer.Append("ACK\r\n");
  ASSERT_TRUE(framer.NextLine(line));
  EXPECT_EQ(line, "ACK");
}

// ---- Fuzz ------------------------------------------------------------------

std::string RandomBytes(std::mt19937& ARandom, std::size_t AMaxLength) {
  // Colons, CR and LF are repeated to make field separators and line ends frequent; the other
  // characters include the letters of the protocol words and bytes above 127.
  static const std::string alphabet = std::string("SETGALDVRCKNOU::::\r\r\n\n=ab09 ") + "\x80\xff\xc3";
  std::uniform_int_distribution<std::size_t> length(0, AMaxLength);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<std::size_t> fromAlphabet(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::string bytes(length(ARandom), '\0');
  for (char& c : bytes) {
    // About one byte in ten is drawn from the full range, the others from the alphabet.
    c = pick(ARandom) == 0 ? static_cast<char>(anyByte(ARandom)) : alphabet[fromAlphabet(ARandom)];
  }
  return bytes;
}

std::size_t Colons(std::string_view ALine) {
  return static_cast<std::size_t>(std::count(ALine.begin(), ALine.end(), ':'));
}

TEST(StoreProtocolFuzz, ClassifierHoldsItsRules) {
  // A fixed seed makes a failing round come up again in the next run.
  std::mt19937 random(20240229);
  for (int i = 0; i < 20000; ++i) {
    std::string line = RandomBytes(random, 40);
    // Random bytes seldom begin with a whole word, so every third line gets one: round 0 "GET:",
    // round 3 "SET:", round 6 "GET:" and so on.
    if (i % 3 == 0) line = (i % 2 ? "SET:" : "GET:") + line;
    const TRequest r = ParseRequest(line);
    SCOPED_TRACE(::testing::PrintToString(line));
    switch (r.Type) {
      case TRequestType::Empty: ASSERT_TRUE(line.empty()); break;
      case TRequestType::GetAll: ASSERT_EQ(line, "GETALL"); break;
      case TRequestType::Get:
        ASSERT_EQ(line.rfind("GET:", 0), 0u);
        ASSERT_EQ(Colons(line), 1u);
        break;
      case TRequestType::Set:
        ASSERT_EQ(line.rfind("SET:", 0), 0u);
        ASSERT_GE(Colons(line), 5u);
        // Joining the fields must give back the input byte for byte, so nothing was lost or moved
        // between them. It uses NameField because a random name need not be valid Base64 and
        // encoding it again could differ.
        ASSERT_EQ("SET:" + r.NameField + ":" + r.Kind + ":" + r.Quality + ":" + r.TimeStamp + ":" + r.Value, line);
        break;
      case TRequestType::Del: ASSERT_EQ(line.rfind("DEL:", 0), 0u); break;
      case TRequestType::Unknown:
        // The reverse of the cases above: a line that fits one of the forms must not be reported
        // as Unknown.
        ASSERT_FALSE(line == "GETALL" || (line.rfind("GET:", 0) == 0 && Colons(line) == 1) ||
                     (line.rfind("SET:", 0) == 0 && Colons(line) >= 5) || line.rfind("DEL:", 0) == 0);
        break;
    }
    const auto var = ParseVarReply(line);
    const auto varAll = ParseVarWithNameReply(line);
    // An implication: whenever the stricter parser accepts a line, the other one must accept it as
    // well.
    ASSERT_TRUE(!varAll || var.has_value()) << "a get-all line is also a valid get line";
    (void)ClassifyReply(line);
    ASSERT_EQ(ToWireLine(line).find("\r\n"), std::string::npos);
  }
}

// Against a plain reference: the folded stream cut at every CR LF. A small cap
// makes the failure path frequent.
TEST(StoreProtocolFuzz, FramerMatchesReferenceInRandomPieces) {
  constexpr std::size_t Cap = 12;
  std::mt19937 random(1103);
  std::uniform_int_distribution<std::size_t> pieceLength(0, 9);
  for (int i = 0; i < 20000; ++i) {
    const std::string stream = RandomBytes(random, 80);
    std::string folded = stream;
    // Folding replaces one byte by one byte and leaves CR and LF alone, so it moves no line end
    // and can be done before the cut.
    for (char& c : folded) {
      if (static_cast<unsigned char>(c) > 127) c = '?';
    }
    std::vector<std::string> expected;
    bool expectFailed = false;
    std::size_t start = 0;
    for (std::size_t end; (end = folded.find("\r\n", start)) != std::string::npos; start = end + 2) {
      // Lines found before the long one stay in the expected result; nothing after it is expected.
      if (end - start > Cap) {
        expectFailed = true;
        break;
      }
      expected.push_back(folded.substr(start, end - start));
    }
    if (!expectFailed) {
      std::size_t rest = folded.size() - start;
      // A last CR may be half of a line end and does not count. With the cap of 12, a rest of 13
      // bytes ending in CR is still fine, while 13 bytes without it fail. Testing rest first also
      // keeps back() from being called on an empty string.
      if (rest > 0 && folded.back() == '\r') --rest;
      expectFailed = rest > Cap;
    }

    TLineFramer framer(Cap);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size();) {
      // A piece may be empty, which checks that an empty Append does no harm; the loop still ends
      // because later draws advance it.
      const std::size_t n = std::min(pieceLength(random), stream.size() - at);
      framer.Append(std::string_view(stream).substr(at, n));
      at += n;
      for (std::string& line : Drain(framer)) {
        ASSERT_LE(line.size(), Cap);
        ASSERT_EQ(line.find("\r\n"), std::string::npos);
        for (char c : line) ASSERT_LE(static_cast<unsigned char>(c), 127);
        lines.push_back(std::move(line));
      }
    }
    SCOPED_TRACE(::testing::PrintToString(stream));
    // Compared after failing streams too, so the lines ahead of the failure must have been
    // delivered, in order.
    ASSERT_EQ(lines, expected);
    ASSERT_EQ(framer.Failed(), expectFailed);
  }
}

}  // namespace
