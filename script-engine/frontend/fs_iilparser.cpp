// The walk of a grammar over a script: TfsILWalker visits the decoded
// grammar's elements with a stack of its own, driving the lexer and
// collecting the intermediate form as a list of lines (start tags, end
// tags, empty elements and included units' trees), which become the
// document once the walk has succeeded. A line keeps raw lexer positions
// and its token; attribute texts are formatted only for the lines that
// survive. A wrapper's start line is reserved when its construct starts and
// filled in or dropped when the construct ends, and a rule with a node that
// fails takes back everything it emitted. Nesting is counted, so deep text
// ends as a compile error instead of exhausting memory or the stack. One
// thread per parser.
#include "script-engine/frontend/fs_iilparser.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFileAccess.h"
#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_iconst.h"
#include "script-engine/frontend/fs_ilanguages.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kUses = u"uses";
const std::u16string kDsgn = u"dsgn";
const std::u16string kNode = u"node";
const std::u16string kExpr = u"expr";
const std::u16string kString = u"string";

const std::u16string kGet = u"Get";

// Pending: a wrapper's start line, reserved while its construct is parsed.
enum class TLineKind : uint8_t { Pending, Open, Close, Empty, Tree };

// What the attribute text of an Open or Empty line holds.
enum class TLineAttrs : uint8_t { None, Pos, PosPos1, TextPos, Unit };

// One line of the intermediate form under construction. Plain data, so the
// line list moves by copying; token texts live in the walk's text pool and
// included units' trees in its tree list.
struct TILLine {
  TLineKind Kind = TLineKind::Empty;
  TLineAttrs Attrs = TLineAttrs::None;
  // The element name; owned by the grammar or static.
  const std::u16string* Name = nullptr;
  // Lexer positions of `pos` and `pos1`.
  int32_t Pos = 0;
  int32_t Pos1 = 0;
  // Where the token of an added element began (file references report
  // their errors there).
  int32_t TokenStart = 0;
  // The value of `text` (or `unit`): FixedText when set, else the pool's
  // text at TextStart.
  const std::u16string* FixedText = nullptr;
  uint32_t TextStart = 0;
  uint32_t TextLength = 0;
  // Tree lines: the index of the unit's `program` element.
  int32_t Tree = -1;
};

// Token texts and unit trees that lines refer to.
struct TILStore {
  std::u16string Texts;
  std::vector<std::unique_ptr<TfsXMLItem>> Trees;

  void SetText(TILLine& Line, std::u16string_view Text) {
    Line.TextStart = static_cast<uint32_t>(Texts.size());
    Line.TextLength = static_cast<uint32_t>(Text.size());
    Texts += Text;
  }
  std::u16string_view Value(const TILLine& Line) const {
    if (Line.FixedText != nullptr) return *Line.FixedText;
    return std::u16string_view(Texts).substr(Line.TextStart, Line.TextLength);
  }
};

std::u16string SlashesForward(std::u16string_view S) {
  std::u16string out(S);
  std::replace(out.begin(), out.end(), u'\\', u'/');
  return out;
}

// The file of a unit named Name, joined to each include-path entry in turn,
// "\\" read as "/", the exact name first and then a match ignoring case,
// opened through the script file gate: a file outside the script's roots is
// not found, like a missing one. The name stays inside the entry: a leading
// "/" joins like any other, and a name that climbs out with ".." is not
// found. Null when no entry holds it.
std::unique_ptr<TFileStream> OpenUnitFile(std::u16string_view Name, std::vector<std::u16string> IncludePath) {
  const fs::path relative = fs::path(fsToUtf8(SlashesForward(Name))).relative_path().lexically_normal();
  if (relative.empty() || relative == "." || *relative.begin() == "..") return nullptr;
  if (IncludePath.empty()) IncludePath.emplace_back();
  for (const std::u16string& entry : IncludePath) {
    if (std::unique_ptr<TFileStream> file = fsOpenScriptUnit(fs::path(fsToUtf8(SlashesForward(entry))), relative)) {
      return file;
    }
  }
  return nullptr;
}

const std::shared_ptr<const TfsGrammar>& EmptyGrammar() {
  static const std::shared_ptr<const TfsGrammar> grammar = std::make_shared<TfsGrammar>();
  return grammar;
}

}  // namespace

// The walk of one MakeILScript call.
class TfsILWalker {
 public:
  // The walk skips blanks and comments itself, remembering where a skip
  // from each position ends: backtracking reads the same places again and
  // again. The lexer's own skipping before tokens is off meanwhile.
  explicit TfsILWalker(TfsILParser& Owner)
      : FOwner(Owner),
        FGrammar(*Owner.FGrammar),
        FLexer(*Owner.FParser),
        FLexerSkipSpace(FLexer.SkipSpace()) {
    FLexer.SetSkipSpace(false);
  }
  ~TfsILWalker() { FLexer.SetSkipSpace(FLexerSkipSpace); }
  TfsILWalker(const TfsILWalker&) = delete;
  TfsILWalker& operator=(const TfsILWalker&) = delete;

  // Visits the start rule and checks what it left; true when the script
  // parsed without any recorded error.
  bool Run() {
    const int32_t start = FLexer.Position();
    const bool ok = Walk(FGrammar.ProgramRule());
    if (ok && FOwner.FErrorMsg.empty() && FOwner.FEofCheck) {
      // Anything but blanks, comments and line ends after the last
      // construct is text the grammar did not accept.
      if (!NothingFrom(FLexer.Position())) RecordAt(std::u16string(SStatementExpected), FLexer.Position());
    }
    if (!ok && FOwner.FErrorMsg.empty()) {
      // A start rule that needs at least one line (BasicScript's) fails on
      // a text without statements without naming an error: such a text is
      // an empty program.
      if (NothingFrom(start)) {
        FLines.clear();
        return true;
      }
      RecordAt(std::u16string(SStatementExpected), FFurthest);
    }
    return ok && FOwner.FErrorMsg.empty();
  }

  std::vector<TILLine>& Lines() { return FLines; }
  TILStore& Store() { return FStore; }

 private:
  using E = TfsGrammarElement;
  using K = TfsGrammarKind;

  // The walk keeps its own stack of element visits instead of recursing,
  // so the depth of the text never reaches the thread's stack.
  enum class TPhase : uint8_t { Start, Resume };

  struct TFrame {
    int32_t Elem = 0;
    TPhase Phase = TPhase::Start;
    // The element's node nesting was counted (EnterNode), and its wrapper's
    // start line is reserved at OutStart.
    bool Counted = false;
    // Next child to visit.
    int32_t Child = 0;
    // Lexer position and output length at entry.
    int32_t Entry = 0;
    size_t OutStart = 0;
    // Loops: passes started, where the current pass started and ended.
    int32_t Passes = 0;
    int32_t PassStart = 0;
    int32_t PassEnd = 0;
  };

  // Visits one element with everything below it; its outcome.
  bool Walk(int32_t Index) {
    FStack.clear();
    FStack.push_back(TFrame{Index});
    while (!FStack.empty()) {
      int32_t child = Advance(FStack.back());
      if (child < 0) {
        FStack.pop_back();
        continue;
      }
      const E* e = &FGrammar.Element(child);
      // A call without node, add, err or children behaves as its rule: the
      // rule rewinds to the same entry and records its own err.
      if (e->Kind == K::Call && e->Node.empty() && e->Add.empty() && e->Error < 0 && e->Children.empty()) {
        if (e->Target < 0) throw EfsException(std::u16string(SInvalidLanguage));
        child = e->Target;
        e = &FGrammar.Element(child);
      }
      // A terminal without node or children is read on the spot.
      if (e->Kind >= K::Char && e->Kind <= K::Eol && e->Node.empty() && e->Children.empty()) {
        TFrame frame{child};
        FResult = StartTerminal(frame, *e);
        continue;
      }
      FStack.push_back(TFrame{child});
    }
    return FResult;
  }

  // Moves the frame's visit on: on its first call the element starts; later
  // calls receive the outcome of the child just visited in FResult. Returns
  // the next child to visit, or -1 when the element is done (its outcome in
  // FResult).
  int32_t Advance(TFrame& f) {
    const E& e = FGrammar.Element(f.Elem);
    const bool start = f.Phase == TPhase::Start;
    f.Phase = TPhase::Resume;
    switch (e.Kind) {
      case K::Rule:
        return AdvanceRule(f, e, start);
      case K::Call:
        return AdvanceCall(f, e, start);
      case K::Sequence:
        if (start) {
          Enter(f, e);
          Matched(f, e, u"", f.Entry);
        }
        return AdvanceChildren(f, e, start);
      case K::Switch:
      case K::OptionalSwitch:
        return AdvanceSwitch(f, e, start);
      case K::Optional:
        return AdvanceOptional(f, e, start);
      case K::Loop:
      case K::OptionalLoop:
        return AdvanceLoop(f, e, start);
      default:
        if (start && !StartTerminal(f, e)) return Done(false);
        return AdvanceChildren(f, e, start);
    }
  }

  int32_t Done(bool Ok) {
    FResult = Ok;
    return -1;
  }

  // Entry of a terminal, sequence, rule call or rule definition: the
  // positions to return to, and the start line of its wrapper.
  void Enter(TFrame& f, const E& e) {
    f.Entry = FLexer.Position();
    f.OutStart = FLines.size();
    f.Counted = EnterNode(e);
    if (f.Counted) {
      TILLine line;
      line.Kind = TLineKind::Pending;
      line.Name = &e.Node;
      FLines.push_back(line);
    }
  }

  // The element has failed: its reserved start line goes, its err is
  // recorded, and the lexer returns to its entry.
  void Fail(TFrame& f, const E& e) {
    if (f.Counted) {
      --FNodeDepth;
      if (f.OutStart < FLines.size() && FLines[f.OutStart].Kind == TLineKind::Pending) {
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(f.OutStart));
      }
    }
    AddError(e, f.Entry);
    FLexer.SetPosition(f.Entry);
  }

  // The children of a sequence, terminal or rule call, after its match: in
  // order, the first failure failing the element.
  int32_t AdvanceChildren(TFrame& f, const E& e, bool Start) {
    if ((Start || FResult) && f.Child < static_cast<int32_t>(e.Children.size())) {
      return e.Children[static_cast<size_t>(f.Child++)];
    }
    const bool ok = Start || FResult;
    if (ok) {
      if (f.Counted) --FNodeDepth;
      return Done(true);
    }
    // A sequence that fails takes back what its children emitted, so an
    // abandoned alternative such as "low..high" leaves nothing for the next
    // alternative to duplicate.
    if (e.Kind == K::Sequence)
      FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(f.OutStart), FLines.end());
    Fail(f, e);
    return Done(false);
  }

  // A rule definition: its add, its children in order, then its wrapper
  // with the outcome.
  int32_t AdvanceRule(TFrame& f, const E& e, bool Start) {
    if (Start) {
      EnterRule();
      Enter(f, e);
      if (!e.Add.empty()) AddLine(e, u"", f.Entry);
    }
    if ((Start || FResult) && f.Child < static_cast<int32_t>(e.Children.size())) {
      return e.Children[static_cast<size_t>(f.Child++)];
    }
    const bool ok = Start || FResult;
    --FRuleDepth;
    if (e.NodeIsUses) IncludeUnits(f.OutStart);
    if (ok) {
      if (f.Counted) {
        --FNodeDepth;
        Wrap(f, e);
      }
      return Done(true);
    }
    // A rule with a node that fails takes back everything it emitted.
    if (f.Counted) FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(f.OutStart), FLines.end());
    Fail(f, e);
    return Done(false);
  }

  // A rule call: the rule, then the steps after a match and the call's own
  // children.
  int32_t AdvanceCall(TFrame& f, const E& e, bool Start) {
    if (Start) {
      if (e.Target < 0) throw EfsException(std::u16string(SInvalidLanguage));
      Enter(f, e);
      f.Child = -1;
      return e.Target;
    }
    if (f.Child < 0) {
      // The rule has been visited.
      f.Child = 0;
      if (!FResult) {
        Fail(f, e);
        return Done(false);
      }
      Matched(f, e, u"", FLexer.Position());
      return AdvanceChildren(f, e, true);
    }
    return AdvanceChildren(f, e, false);
  }

  // Reads a terminal's token; on a match applies the steps after it. False
  // when it did not match (the terminal has failed then).
  bool StartTerminal(TFrame& f, const E& e) {
    Enter(f, e);
    std::u16string read;
    std::u16string_view token;
    int32_t start = f.Entry;
    bool ok = false;
    switch (e.Kind) {
      case K::Char:
        if (!e.NoSkip) Skip();
        start = FLexer.Position();
        read = FLexer.GetChar();
        token = read;
        break;
      case K::Keyword:
      case K::Ident:
        Skip();
        start = FLexer.Position();
        ReadWord();
        // An identifier read on a keyword fails (after the word, as the
        // lexer leaves it).
        if (e.Kind == K::Keyword || !FWord.Keyword) token = FWord.Word;
        break;
      case K::Number:
        Skip();
        start = FLexer.Position();
        read = FLexer.GetNumber();
        token = read;
        break;
      case K::String:
        Skip();
        start = FLexer.Position();
        read = FLexer.GetString();
        token = read;
        break;
      case K::FRString:
        start = FLexer.Position();
        read = FLexer.GetFRString();
        token = read;
        AddFreeText(token);
        break;
      case K::Eol:
        Skip();
        start = FLexer.Position();
        ok = FLexer.GetEOL();
        break;
      default:
        break;
    }
    if (e.Kind != K::Eol) ok = Matches(e, token);
    FFurthest = std::max(FFurthest, start);
    if (!ok) {
      Fail(f, e);
      return false;
    }
    Matched(f, e, token, start);
    return true;
  }

  // GetWord at the current position, from the memo when the last word was
  // read here: the alternatives of a switch read the same word in turn.
  void ReadWord() {
    const int32_t from = FLexer.Position();
    if (FWord.From == from) {
      FLexer.SetPosition(FWord.To);
      return;
    }
    FWord.Word = FLexer.GetWord();
    FWord.From = from;
    FWord.To = FLexer.Position();
    FWord.Keyword = !FWord.Word.empty() && FLexer.IsKeyWord(FWord.Word);
  }

  // The steps after a match of a terminal, sequence or rule call: the
  // wrapper first (so it encloses what the element emitted so far), then
  // the added element.
  void Matched(TFrame& f, const E& e, std::u16string_view Token, int32_t TokenStart) {
    if (e.NodeIsUses) IncludeUnits(f.OutStart);
    if (f.Counted) Wrap(f, e);
    if (!e.Add.empty()) AddLine(e, Token, TokenStart);
  }

  int32_t AdvanceSwitch(TFrame& f, const E& e, bool Start) {
    if (Start) {
      f.Entry = FLexer.Position();
    } else if (FResult) {
      return Done(true);
    }
    if (f.Child < static_cast<int32_t>(e.Children.size())) return e.Children[static_cast<size_t>(f.Child++)];
    if (e.Kind == K::OptionalSwitch) return Done(true);
    // No rewind of its own: each alternative has rewound itself, except a
    // plain loop that failed in its first pass.
    AddError(e, f.Entry);
    return Done(false);
  }

  int32_t AdvanceOptional(TFrame& f, const E& e, bool Start) {
    if (Start) {
      f.Entry = FLexer.Position();
    } else if (!FResult) {
      FLexer.SetPosition(f.Entry);
      return Done(true);
    }
    if (f.Child < static_cast<int32_t>(e.Children.size())) return e.Children[static_cast<size_t>(f.Child++)];
    return Done(true);
  }

  int32_t AdvanceLoop(TFrame& f, const E& e, bool Start) {
    const int32_t count = static_cast<int32_t>(e.Children.size());
    if (Start) {
      f.Entry = FLexer.Position();
      f.PassStart = f.Entry;
      f.Passes = 1;
    } else if (!FResult) {
      f.PassEnd = FLexer.Position();
      return EndLoop(f, e, false);
    }
    for (;;) {
      if (f.Child < count) return e.Children[static_cast<size_t>(f.Child++)];
      // The pass succeeded.
      f.PassEnd = FLexer.Position();
      if (e.HasText) {
        Skip();
        FFurthest = std::max(FFurthest, FLexer.Position());
        if (FLexer.GetChar() != e.Text) {
          FLexer.SetPosition(f.PassEnd);
          return EndLoop(f, e, true);
        }
      }
      if (FLexer.Position() == f.PassStart) return EndLoop(f, e, true);
      f.PassStart = FLexer.Position();
      ++f.Passes;
      f.Child = 0;
    }
  }

  int32_t EndLoop(const TFrame& f, const E& e, bool LastPassOk) {
    bool result = LastPassOk;
    if (f.Passes > 1) {
      FLexer.SetPosition(f.PassEnd);
      result = true;
      if (e.LoopSkip || FOwner.FErrorTerm) ForgetError();
    }
    // One pass only: that pass's outcome, the lexer where the pass stopped.
    if (e.Kind == K::OptionalLoop && !result) {
      FLexer.SetPosition(f.Entry);
      result = true;
    }
    return Done(result);
  }

  // Whether the text from Position on holds only blanks, comments and line
  // ends; the lexer is left after them.
  bool NothingFrom(int32_t Position) {
    FLexer.SetPosition(Position);
    for (;;) {
      Skip();
      if (!FLexer.GetEOL()) break;
    }
    return FLexer.Position() > FLexer.Length();
  }

  // SkipSpaces, from the memo when this position was skipped from lately.
  void Skip() {
    TSkip& memo = FSkips[static_cast<size_t>(FLexer.Position()) % FSkips.size()];
    if (memo.From == FLexer.Position()) {
      FLexer.SetPosition(memo.To);
      return;
    }
    memo.From = FLexer.Position();
    FLexer.SkipSpaces();
    memo.To = FLexer.Position();
  }

  bool Matches(const E& e, std::u16string_view Token) const {
    if (Token.empty()) return false;
    if (!e.HasText) return true;
    return FLexer.CaseSensitive() ? Token == e.Text : fsSameText(Token, e.Text);
  }

  void EnterRule() {
    if (FOwner.FRuleDepthBase + ++FRuleDepth > fsMaxRuleNesting) {
      throw EfsException(std::u16string(SExpressionTooComplex));
    }
  }

  // Counts an element whose wrapper nests what it encloses one level
  // deeper. The bound keeps the intermediate form within the depth the XML
  // reader accepts (an added element and a free-text call may lie up to
  // three levels below the innermost wrapper), so it can always be saved
  // and loaded again.
  bool EnterNode(const E& e) {
    if (e.Node.empty() || e.NodeIsUses) return false;
    if (FOwner.FNodeDepthBase + ++FNodeDepth + 3 > fsXMLMaxDepth) {
      --FNodeDepth;
      throw EfsException(std::u16string(SExpressionTooComplex));
    }
    return true;
  }

  void AddError(const E& e, int32_t Entry) {
    if (e.Error < 0 || !FOwner.FErrorMsg.empty()) return;
    FOwner.FErrorMsg = FGrammar.ErrorMessages()[static_cast<size_t>(e.Error)];
    FLexer.SetPosition(Entry);
    Skip();
    FOwner.FErrorPos = FLexer.GetXYPosition();
    FOwner.FErrorUnit = FOwner.FUnitName;
    FOwner.FErrorTerm = e.Term;
  }

  void RecordAt(const std::u16string& Message, int32_t Position) {
    if (!FOwner.FErrorMsg.empty()) return;
    const int32_t current = FLexer.Position();
    FLexer.SetPosition(Position);
    FOwner.FErrorMsg = Message;
    FOwner.FErrorPos = FLexer.GetXYPosition();
    FOwner.FErrorUnit = FOwner.FUnitName;
    FOwner.FErrorTerm = false;
    FLexer.SetPosition(current);
  }

  void ForgetError() {
    FOwner.FErrorMsg.clear();
    FOwner.FErrorPos.clear();
    FOwner.FErrorUnit.clear();
    FOwner.FErrorTerm = false;
  }

  // The element named by e's add, with the add's text or the token, at the
  // position right after the token.
  void AddLine(const E& e, std::u16string_view Token, int32_t TokenStart) {
    TILLine line;
    line.Kind = TLineKind::Empty;
    line.Attrs = TLineAttrs::TextPos;
    line.Name = &e.Add;
    line.Pos = FLexer.Position();
    line.TokenStart = TokenStart;
    if (e.HasAddText) {
      line.FixedText = &e.AddText;
    } else {
      FStore.SetText(line, Token);
    }
    FLines.push_back(line);
  }

  void AddSimple(TLineKind Kind, TLineAttrs Attrs, const std::u16string& Name, int32_t Pos) {
    TILLine line;
    line.Kind = Kind;
    line.Attrs = Attrs;
    line.Name = &Name;
    line.Pos = Pos;
    FLines.push_back(line);
  }

  // Free text in angle brackets becomes a call of a function "Get" with the
  // text as its string argument; every element carries the position of the
  // closing bracket.
  void AddFreeText(std::u16string_view Text) {
    const int32_t pos = FLexer.Position();
    AddSimple(TLineKind::Open, TLineAttrs::Pos, kDsgn, pos);
    AddSimple(TLineKind::Empty, TLineAttrs::TextPos, kNode, pos);
    FLines.back().FixedText = &kGet;
    AddSimple(TLineKind::Open, TLineAttrs::Pos, kExpr, pos);
    AddSimple(TLineKind::Empty, TLineAttrs::TextPos, kString, pos);
    FStore.SetText(FLines.back(), u"'" + std::u16string(Text) + u"'");
    AddSimple(TLineKind::Close, TLineAttrs::None, kExpr, 0);
    AddSimple(TLineKind::Close, TLineAttrs::None, kDsgn, 0);
  }

  // Completes the wrapper whose start line was reserved at f.OutStart: it
  // is positioned at the construct's first token (an expression also
  // records where it ended, pos1) and closed after everything emitted since.
  void Wrap(TFrame& f, const E& e) {
    TILLine& open = FLines[f.OutStart];
    const int32_t current = FLexer.Position();
    FLexer.SetPosition(f.Entry);
    Skip();
    open.Kind = TLineKind::Open;
    open.Pos = FLexer.Position();
    open.Pos1 = current;
    open.Attrs = e.NodeIsExpr ? TLineAttrs::PosPos1 : TLineAttrs::Pos;
    FLexer.SetPosition(current);
    AddSimple(TLineKind::Close, TLineAttrs::None, e.Node, 0);
  }

  // The wrapper step of node "uses": every line emitted since OutStart names
  // a unit; the lines go, and the units come in their place, the last named
  // first.
  void IncludeUnits(size_t OutStart) {
    const std::vector<TILLine> references(FLines.begin() + static_cast<std::ptrdiff_t>(OutStart),
                                          FLines.end());
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(OutStart), FLines.end());
    size_t insertAt = OutStart;
    for (auto it = references.rbegin(); it != references.rend(); ++it) {
      if (it->Kind != TLineKind::Empty || it->Attrs != TLineAttrs::TextPos) continue;
      const std::u16string_view value = FStore.Value(*it);
      // The token's first and last characters are the string's apostrophes.
      if (value.size() <= 2) continue;
      insertAt = IncludeUnit(std::u16string(value.substr(1, value.size() - 2)), it->TokenStart, insertAt);
    }
  }

  // Includes one unit at InsertAt (once per compilation) and returns the
  // place after it. A unit that cannot be found or read, or that fails to
  // parse, is a compile error, recorded unless an earlier one is.
  size_t IncludeUnit(const std::u16string& Name, int32_t TokenStart, size_t InsertAt) {
    for (const std::u16string& used : FOwner.FUsesList) {
      if (fsSameText(used, Name)) return InsertAt;
    }
    FOwner.FUsesList.push_back(Name);
    std::u16string text;
    bool have = FOwner.FProgram != nullptr && FOwner.FProgram->GetUnit(Name, text);
    if (!have) {
      try {
        const std::unique_ptr<TFileStream> file =
            OpenUnitFile(Name, FOwner.FProgram != nullptr ? FOwner.FProgram->IncludeFolders()
                                                          : std::vector<std::u16string>());
        if (file) {
          text = fsReadTextFile(*file);
          have = true;
        } else {
          RecordAt(fsFormat(SUnitNotFound, {Name}), TokenStart);
        }
      } catch (const EfsException& x) {
        RecordAt(x.Message(), TokenStart);
      }
    }
    std::unique_ptr<TfsXMLItem> tree;
    if (have && !text.empty()) {
      TfsILParser unit(FOwner.FProgram);
      unit.FUnitName = Name;
      unit.FRuleDepthBase = FOwner.FRuleDepthBase + FRuleDepth;
      unit.FNodeDepthBase = FOwner.FNodeDepthBase + FNodeDepth + 2;
      unit.FTextRoundTrip = FOwner.FTextRoundTrip;
      unit.SelectLanguage(FOwner.FLangName);
      unit.FUsesList = FOwner.FUsesList;
      if (unit.MakeILScript(text)) {
        FOwner.FUsesList = std::move(unit.FUsesList);
        tree = std::make_unique<TfsXMLItem>();
        tree->Assign(unit.ILScript().Root());
      } else if (FOwner.FErrorMsg.empty()) {
        FOwner.FErrorMsg = unit.FErrorMsg;
        FOwner.FErrorPos = unit.FErrorPos;
        FOwner.FErrorUnit = unit.FErrorUnit;
        FOwner.FErrorTerm = false;
      }
    }
    std::vector<TILLine> block(tree ? 3 : 2);
    block.front().Kind = TLineKind::Open;
    block.front().Attrs = TLineAttrs::Unit;
    block.front().Name = &kUses;
    FStore.SetText(block.front(), Name);
    if (tree) {
      block[1].Kind = TLineKind::Tree;
      block[1].Tree = static_cast<int32_t>(FStore.Trees.size());
      FStore.Trees.push_back(std::move(tree));
    }
    block.back().Kind = TLineKind::Close;
    block.back().Name = &kUses;
    const size_t count = block.size();
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(InsertAt), block.begin(), block.end());
    return InsertAt + count;
  }

  TfsILParser& FOwner;
  const TfsGrammar& FGrammar;
  TfsParser& FLexer;
  const bool FLexerSkipSpace;
  // Where SkipSpaces from recent positions ended, by position; backtracking
  // stays close to where it started, so a small table catches it.
  struct TSkip {
    int32_t From = 0;
    int32_t To = 0;
  };
  std::array<TSkip, 1024> FSkips{};
  // The last word read: where it started and ended, and whether it is a
  // keyword.
  struct TWord {
    int32_t From = 0;
    int32_t To = 0;
    std::u16string Word;
    bool Keyword = false;
  };
  TWord FWord;
  std::vector<TILLine> FLines;
  TILStore FStore;
  std::vector<TFrame> FStack;
  // Outcome of the element visit that finished last.
  bool FResult = false;
  int32_t FRuleDepth = 0;
  int32_t FNodeDepth = 0;
  // The furthest token start read, where a walk that fails without a
  // message reports.
  int32_t FFurthest = 1;
};

namespace {

void AppendInt(std::u16string& Out, int32_t Value) {
  char16_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + Value % 10);
    Value /= 10;
  } while (Value > 0);
  while (n > 0) Out += digits[--n];
}

// Formats the attribute texts of the surviving lines; positions become
// "line:column" of the text the lexer holds.
class TAttrFormatter {
 public:
  TAttrFormatter(TfsParser& Lexer, const TILStore& Store) : FLexer(Lexer), FStore(Store) {}

  // The attribute text of Line, in Out (cleared first).
  void Format(const TILLine& Line, std::u16string& Out) {
    Out.clear();
    switch (Line.Attrs) {
      case TLineAttrs::None:
        break;
      case TLineAttrs::Pos:
        AppendPos(Out, u"pos=\"", Line.Pos);
        break;
      case TLineAttrs::PosPos1:
        AppendPos(Out, u"pos=\"", Line.Pos);
        AppendPos(Out, u" pos1=\"", Line.Pos1);
        break;
      case TLineAttrs::TextPos:
        Out += u"text=\"";
        Out += StrToXML(FStore.Value(Line));
        Out += u'"';
        AppendPos(Out, u" pos=\"", Line.Pos);
        break;
      case TLineAttrs::Unit:
        Out += u"unit=\"";
        Out += StrToXML(FStore.Value(Line));
        Out += u'"';
        break;
    }
  }

 private:
  void AppendPos(std::u16string& Out, std::u16string_view Prefix, int32_t Position) {
    FLexer.SetPosition(Position);
    const TPoint point = FLexer.GetXYPoint();
    Out += Prefix;
    AppendInt(Out, point.Y);
    Out += u':';
    AppendInt(Out, point.X);
    Out += u'"';
  }

  TfsParser& FLexer;
  const TILStore& FStore;
};

// The lines as the text the reader gets: UTF-8, one tag per line.
std::string LinesToText(const std::vector<TILLine>& Lines, TILStore& Store, TAttrFormatter& Formatter) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<program>\r\n";
  std::u16string attrs;
  for (const TILLine& line : Lines) {
    switch (line.Kind) {
      case TLineKind::Open:
      case TLineKind::Empty:
        text += '<';
        text += fsToUtf8(*line.Name);
        Formatter.Format(line, attrs);
        if (!attrs.empty()) {
          text += ' ';
          text += fsToUtf8(attrs);
        }
        text += line.Kind == TLineKind::Empty ? "/>\r\n" : ">\r\n";
        break;
      case TLineKind::Close:
        text += "</" + fsToUtf8(*line.Name) + ">\r\n";
        break;
      case TLineKind::Tree: {
        TfsXMLDocument unit;
        unit.Root()->Assign(Store.Trees[static_cast<size_t>(line.Tree)].get());
        TMemoryStream stream;
        unit.SaveToStream(stream);
        std::string_view bytes = stream.Bytes();
        const size_t header = bytes.find("?>");
        bytes.remove_prefix(header == std::string_view::npos ? 0 : header + 2);
        text += bytes;
        text += "\r\n";
        break;
      }
      case TLineKind::Pending:
        break;
    }
  }
  text += "</program>\r\n";
  return text;
}

void BuildDirectly(TfsXMLItem& Root, const std::vector<TILLine>& Lines, TILStore& Store,
                   TAttrFormatter& Formatter) {
  std::vector<TfsXMLItem*> open{&Root};
  std::u16string attrs;
  for (const TILLine& line : Lines) {
    switch (line.Kind) {
      case TLineKind::Open:
      case TLineKind::Empty: {
        TfsXMLItem* item = open.back()->Add();
        item->SetName(*line.Name);
        Formatter.Format(line, attrs);
        item->SetText(attrs);
        if (line.Kind == TLineKind::Open) open.push_back(item);
        break;
      }
      case TLineKind::Close:
        if (open.size() > 1) open.pop_back();
        break;
      case TLineKind::Tree:
        open.back()->AddItem(std::move(Store.Trees[static_cast<size_t>(line.Tree)]));
        break;
      case TLineKind::Pending:
        break;
    }
  }
}

}  // namespace

TfsILParser::TfsILParser(TfsILParserHost* AProgram)
    : FProgram(AProgram),
      FParser(std::make_unique<TfsParser>()),
      FGrammar(EmptyGrammar()),
      FILScript(std::make_unique<TfsXMLDocument>()) {}

TfsILParser::~TfsILParser() = default;

void TfsILParser::SelectLanguage(std::u16string_view LangName) {
  // Every setting starts from its default, including the two that the
  // lexer's Clear keeps, so nothing carries over from another language.
  FParser->Clear();
  FParser->SetCaseSensitive(false);
  FParser->SetCommentLine2(u"");
  FNeedDeclareVars = true;
  FEofCheck = false;
  FLangName = LangName;
  FGrammar = fsGetLanguageGrammar(LangName);
  for (const std::u16string& word : FGrammar->Keywords()) FParser->Keywords().Add(word);
  for (const auto& [setting, value] : FGrammar->Settings()) {
    switch (setting) {
      case TfsGrammarSetting::IdentChars:
        FParser->ConstructCharset(value);
        break;
      case TfsGrammarSetting::CommentLine1:
        FParser->SetCommentLine1(value);
        break;
      case TfsGrammarSetting::CommentLine2:
        FParser->SetCommentLine2(value);
        break;
      case TfsGrammarSetting::CommentBlock1:
        FParser->SetCommentBlock1(value);
        break;
      case TfsGrammarSetting::CommentBlock2:
        FParser->SetCommentBlock2(value);
        break;
      case TfsGrammarSetting::StringQuotes:
        FParser->SetStringQuotes(value);
        break;
      case TfsGrammarSetting::HexSequence:
        FParser->SetHexSequence(value);
        break;
      case TfsGrammarSetting::SpecStrChar:
        if (value == u"1") FParser->SetSpecStrChar(true);
        break;
      case TfsGrammarSetting::SkipEOL:
        if (value == u"0") FParser->SetSkipEOL(false);
        break;
      case TfsGrammarSetting::SkipChar:
        FParser->SetSkiPChar(value);
        break;
      case TfsGrammarSetting::CaseSensitive:
        if (value == u"1") FParser->SetCaseSensitive(true);
        break;
      case TfsGrammarSetting::DeclareVars:
        if (value == u"0") FNeedDeclareVars = false;
        break;
      case TfsGrammarSetting::EofCheck:
        if (value == u"1") FEofCheck = true;
        break;
    }
  }
  if (FProgram != nullptr && FProgram->ExtendedCharset()) {
    TfsIdentifierCharset charset = FParser->IdentifierCharset();
    for (size_t c = 128; c < 256; ++c) charset.set(c);
    FParser->SetIdentifierCharset(charset);
  }
}

int32_t TfsILParser::HandleLanguageLine() {
  const std::optional<TfsLanguageLine> line = fsLanguageLine(FParser->Text());
  if (!line) return 1;
  SelectLanguage(line->Name);
  return static_cast<int32_t>(line->Next) + 1;
}

bool TfsILParser::MakeILScript(std::u16string_view Text) {
  FILScript->Clear();
  FILScript->Root()->SetName(u"");
  FILScript->Root()->SetText(u"");
  FErrorMsg.clear();
  FErrorPos.clear();
  FErrorUnit.clear();
  FErrorTerm = false;
  bool ok = false;
  std::vector<TILLine> lines;
  TILStore store;
  {
    std::unique_ptr<TfsILWalker> walker;
    try {
      FParser->SetText(Text);
      FParser->SetPosition(HandleLanguageLine());
      walker = std::make_unique<TfsILWalker>(*this);
      ok = walker->Run();
    } catch (const EfsLanguageNotFound&) {
      throw;
    } catch (const EfsException& x) {
      // A lexer conversion error, a nesting too deep or a grammar calling an
      // undefined rule: a compile error at the current token.
      if (FErrorMsg.empty()) {
        FParser->SkipSpaces();
        FErrorMsg = x.Message();
        FErrorPos = FParser->GetXYPosition();
        FErrorUnit = FUnitName;
      }
      ok = false;
    }
    if (ok) {
      lines = std::move(walker->Lines());
      store = std::move(walker->Store());
    }
  }
  if (ok) {
    TfsXMLItem& root = *FILScript->Root();
    TAttrFormatter formatter(*FParser, store);
    if (FTextRoundTrip || !FGrammar->PlainNames()) {
      TMemoryStream stream;
      stream.SetBytes(LinesToText(lines, store, formatter));
      FILScript->LoadFromStream(stream);
    } else {
      root.SetName(u"program");
      BuildDirectly(root, lines, store, formatter);
    }
    TfsXMLItem* types = root.Add();
    if (FGrammar->Types() != nullptr) {
      types->Assign(FGrammar->Types());
    } else {
      types->SetName(u"types");
    }
  }
  if (FProgram != nullptr) {
    FProgram->SetErrorMsg(FErrorMsg);
    FProgram->SetErrorPos(FErrorPos);
    FProgram->SetErrorUnit(FErrorUnit);
  }
  return ok;
}
