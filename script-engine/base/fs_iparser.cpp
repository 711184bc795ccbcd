// The scanner's reads, blank and comment skipping and position arithmetic.
// The text carries an end mark (code 0) at index Length + 1, and every scan
// stops there, so no read looks beyond it. One thread at a time.
#include "script-engine/base/fs_iparser.h"

#include <algorithm>
#include <limits>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

// Reads one token at a time from a text held in memory, the caller choosing which kind to try.
// SetText stores the text and builds the line table. Identifier, number and string reads begin
// with BeginToken, which records the token's start in FLastPosition; they scan ahead with a local
// index and move FPosition once a token or string part is accepted. GetChar and GetFRString work
// from FPosition as it stands. Settings are consulted during each read, so a change affects only
// later reads. GetXYPoint and GetPlainPosition convert between index and line and column through
// FLineStarts.
constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// The -1 for other characters, the end mark included, is what ends the digit loops; they have no
// length test of their own.
int HexValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

bool IsPunctuation(char16_t C) {
  return (C >= 33 && C <= 47) || (C >= 58 && C <= 64) || (C >= 91 && C <= 96) || (C >= 123 && C <= 126);
}

// Codes that end a string part without a closing quote: line ends, the end
// mark and the other controls but the tab.
bool IsStringBreak(char16_t C) { return C <= 8 || (C >= 10 && C <= 31); }

// Any value above this is out of range already; capping keeps long digit
// runs from overflowing.
constexpr uint32_t kCodeCap = 0x110000;

TfsIdentifierCharset DefaultCharset() {
  TfsIdentifierCharset set;
  for (char16_t c = u'0'; c <= u'9'; ++c) set.set(c);
  for (char16_t c = u'A'; c <= u'Z'; ++c) set.set(c);
  for (char16_t c = u'a'; c <= u'z'; ++c) set.set(c);
  set.set(u'_');
  return set;
}

// A value with one part leaves Close empty, and SkipBlockComment then treats the pair as switched
// off.
void SplitPair(std::u16string_view Value, std::u16string& Open, std::u16string& Close) {
  const std::vector<std::u16string> parts = fsSplitCommaText(Value);
  Open = parts.size() > 0 ? parts[0] : std::u16string();
  Close = parts.size() > 1 ? parts[1] : std::u16string();
}

std::u16string JoinPair(const std::u16string& Open, const std::u16string& Close) {
  if (Open.empty() && Close.empty()) return {};
  return Open + u"," + Close;
}

}  // namespace

// ---- TfsKeywordList ----

void TfsKeywordList::Add(std::u16string_view Word) {
  // Inserting at the place Find reports keeps the list sorted, which the binary search depends on.
  // Of two spellings differing only in case, the first one added stays, even when the parser is
  // case sensitive.
  int32_t index = 0;
  if (Find(Word, index)) return;
  FItems.insert(FItems.begin() + index, std::u16string(Word));
}

bool TfsKeywordList::Find(std::u16string_view Word, int32_t& Index) const {
  const auto it = std::lower_bound(
      FItems.begin(), FItems.end(), Word,
      [](const std::u16string& a, std::u16string_view b) { return fsCompareText(a, b) < 0; });
  Index = static_cast<int32_t>(it - FItems.begin());
  return it != FItems.end() && fsCompareText(*it, Word) == 0;
}

// ---- TfsParser: settings ----

TfsParser::TfsParser() { Clear(); }

void TfsParser::Clear() {
  FKeywords.Clear();
  FCommentLine1 = u"//";
  FCommentBlock1Open = u"{";
  FCommentBlock1Close = u"}";
  FCommentBlock2Open = u"(*";
  FCommentBlock2Close = u"*)";
  FStringQuotes = u"'";
  FHexSequence = u"$";
  FSpecStrChar = false;
  FSkiPChar.clear();
  FSkipEOL = true;
  FSkipSpace = true;
  FUseY = true;
  FIdentifierCharset = DefaultCharset();
}

std::u16string TfsParser::CommentBlock1() const { return JoinPair(FCommentBlock1Open, FCommentBlock1Close); }

void TfsParser::SetCommentBlock1(std::u16string_view Value) {
  SplitPair(Value, FCommentBlock1Open, FCommentBlock1Close);
}

std::u16string TfsParser::CommentBlock2() const { return JoinPair(FCommentBlock2Open, FCommentBlock2Close); }

void TfsParser::SetCommentBlock2(std::u16string_view Value) {
  SplitPair(Value, FCommentBlock2Open, FCommentBlock2Close);
}

// The old set is dropped first, so digits and the underscore remain identifier characters only if
// S lists them.
void TfsParser::ConstructCharset(std::u16string_view S) {
  FIdentifierCharset.reset();
  for (char16_t c : S) {
    if (c < 256) FIdentifierCharset.set(c);
  }
}

// ---- TfsParser: text and position ----

void TfsParser::SetText(std::u16string_view Value) {
  std::u16string text = fsNormalizeLineBreaks(Value);
  // Checked before any member changes, so a refused text leaves the previous one in place. The
  // margin keeps FLength + 1, the end position, within 32 bits.
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2)) {
    throw EfsException(u"Script text too long");
  }
  FLength = static_cast<int32_t>(text.size());
  text += u'\0';
  FText = std::move(text);
  FPosition = 1;
  FLastPosition = 1;
  // For "ab" and "cd" on two lines the stored text is ab CR LF cd CR LF, with line feeds at 4 and
  // 8, so the table becomes 0, 4, 8.
  FLineStarts.assign(1, 0);
  for (int32_t i = 1; i <= FLength; ++i) {
    if (At(i) == kLF) FLineStarts.push_back(i);
  }
}

void TfsParser::SetPosition(int32_t Value) {
  FPosition = std::clamp(Value, 1, FLength + 1);
  FLastPosition = FPosition;
}

bool TfsParser::StartsAt(int32_t Index, std::u16string_view S) const {
  // An empty S never matches, which is how an empty marker or prefix setting turns its feature
  // off. The sum is made in 64 bits so that it cannot overflow near the end of a very long text.
  if (S.empty() || Index < 1 || static_cast<int64_t>(Index) - 1 + static_cast<int64_t>(S.size()) > FLength) {
    return false;
  }
  return std::u16string_view(FText).substr(static_cast<size_t>(Index - 1), S.size()) == S;
}

// With FSkipEOL off only the carriage return stops being blank; a line feed is still skipped. Code
// 0 counts as blank too, so callers must test against FLength to stop at the end mark.
bool TfsParser::IsBlank(char16_t C) const { return C <= 32 && (FSkipEOL || C != kCR); }

bool TfsParser::IsIdentStart(char16_t C) const {
  // The test for 127 must come first: bitset::test throws for an index of 256 or more.
  return C >= 127 || (FIdentifierCharset.test(C) && !IsDigit(C));
}

bool TfsParser::IsIdentChar(char16_t C) const { return C >= 127 || FIdentifierCharset.test(C); }

// ---- TfsParser: blanks and comments ----

void TfsParser::SkipSpaces() {
  // Each skip may uncover another blank, continuation or comment, so the loop starts over until
  // none of them moves the position.
  for (;;) {
    while (FPosition <= FLength && IsBlank(At(FPosition))) ++FPosition;
    if (SkipContinuation()) continue;
    // Comments start only before the last character of the text.
    if (FPosition < FLength) {
      if (SkipLineComment(FCommentLine1) || SkipLineComment(FCommentLine2)) continue;
      if (SkipBlockComment(FCommentBlock1Open, FCommentBlock1Close) ||
          SkipBlockComment(FCommentBlock2Open, FCommentBlock2Close)) {
        continue;
      }
    }
    break;
  }
  FLastPosition = FPosition;
}

bool TfsParser::SkipContinuation() {
  if (FSkiPChar.empty() || FPosition > FLength || At(FPosition) != FSkiPChar[0]) return false;
  // Only a line end (after blanks) makes it a continuation: "_abc" is an
  // identifier, not "abc".
  int32_t p = FPosition + 1;
  while (p <= FLength && At(p) <= 32 && At(p) != kCR && At(p) != kLF) ++p;
  if (p > FLength || (At(p) != kCR && At(p) != kLF)) return false;
  while (p <= FLength && (At(p) == kCR || At(p) == kLF)) ++p;
  // The whole run of line ends is passed, so empty lines directly after the continuation vanish as
  // well, even when line ends are tokens.
  FPosition = p;
  return true;
}

bool TfsParser::SkipLineComment(const std::u16string& Marker) {
  // Also rejects an empty marker, without which back() and front() below would be undefined.
  if (!StartsAt(FPosition, Marker)) return false;
  // A word-like marker ("rem") counts only as a whole word, so that a name
  // such as "remainder" is no comment.
  const int32_t after = FPosition + static_cast<int32_t>(Marker.size());
  if (IsIdentChar(Marker.back()) && after <= FLength && IsIdentChar(At(after))) return false;
  if (IsIdentChar(Marker.front()) && FPosition > 1 && IsIdentChar(At(FPosition - 1))) return false;
  // With line ends as tokens, a comment after code leaves its line end in
  // place; one that starts a line swallows it.
  const bool toCR = !FSkipEOL && FPosition > 1 && At(FPosition - 1) != kLF;
  const char16_t stop = toCR ? kCR : kLF;
  int32_t p = after;
  while (p <= FLength && At(p) != stop) ++p;
  FPosition = p;
  return true;
}

bool TfsParser::SkipBlockComment(const std::u16string& Open, const std::u16string& Close) {
  // StartsAt rejects an empty Open but knows nothing of Close, and searching for an empty Close
  // would succeed at once.
  if (Close.empty() || !StartsAt(FPosition, Open)) return false;
  const int32_t from = FPosition + static_cast<int32_t>(Close.size());
  const size_t found =
      from > FLength ? std::u16string_view::npos : Text().find(Close, static_cast<size_t>(from - 1));
  if (found == std::u16string_view::npos) {
    FPosition = FLength + 1;  // unterminated: the rest of the text
  } else {
    // The found index is 0-based, hence the added 1. In "{a}b" the brace is found at 2, giving
    // position 4, the "b".
    FPosition = static_cast<int32_t>(found + Close.size()) + 1;
  }
  return true;
}

void TfsParser::BeginToken() {
  // Even without skipping, FLastPosition must be set, because Ident cuts its text from there and
  // AppendCharCode returns there on an error.
  if (FSkipSpace) {
    SkipSpaces();
  } else {
    FLastPosition = FPosition;
  }
}

bool TfsParser::GetEOL() {
  // With FSkipEOL on, this already consumes the line ends as blanks, so the answer is then false.
  SkipSpaces();
  if (FPosition > FLength || (At(FPosition) != kCR && At(FPosition) != kLF)) return false;
  while (FPosition <= FLength && (At(FPosition) == kCR || At(FPosition) == kLF)) ++FPosition;
  return true;
}

// ---- TfsParser: tokens ----

std::u16string TfsParser::Ident() {
  BeginToken();
  if (FPosition > FLength || !IsIdentStart(At(FPosition))) return {};
  int32_t p = FPosition + 1;
  while (p <= FLength && IsIdentChar(At(p))) ++p;
  FPosition = p;
  return FText.substr(static_cast<size_t>(FLastPosition - 1), static_cast<size_t>(p - FLastPosition));
}

std::u16string TfsParser::GetIdent() {
  std::u16string word = Ident();
  if (!word.empty() && IsKeyWord(word)) return {};
  return word;
}

std::u16string TfsParser::GetWord() { return Ident(); }

std::u16string TfsParser::GetChar() {
  // FLastPosition is not updated here; it still marks the start of the previous token.
  if (FPosition > FLength || !IsPunctuation(At(FPosition))) return {};
  return std::u16string(1, At(FPosition++));
}

bool TfsParser::ScanUnsignedInteger(int32_t& Index) const {
  const int32_t hexLength = static_cast<int32_t>(FHexSequence.size());
  // The prefix counts only with a hex digit after it. With the prefix "0x", the text "0xg" falls
  // through to the decimal branch and yields 0, leaving "xg" unread.
  if (StartsAt(Index, FHexSequence) && HexValue(At(Index + hexLength)) >= 0) {
    Index += hexLength;
    while (HexValue(At(Index)) >= 0) ++Index;
    return true;
  }
  if (!IsDigit(At(Index))) return false;
  while (IsDigit(At(Index))) ++Index;
  return true;
}

std::u16string TfsParser::GetNumber() {
  BeginToken();
  const int32_t start = FPosition;
  int32_t p = start;
  if (!ScanUnsignedInteger(p)) return {};
  const int32_t integerEnd = p;
  // The real form: a "." must be followed by a digit (so 1..2 is 1 and two
  // dots), and an exponent without digits is left unread.
  bool real = true;
  if (At(p) == u'.') {
    if (IsDigit(At(p + 1))) {
      p += 1;
      while (IsDigit(At(p))) ++p;
    } else {
      real = false;
    }
  }
  if (real && (At(p) == u'e' || At(p) == u'E')) {
    int32_t q = p + 1;
    // A sign is passed only on the trial index q. In "1.5e+" no digit follows, so p stays before
    // the "e" and the token is 1.5.
    if (At(q) == u'+' || At(q) == u'-') ++q;
    if (IsDigit(At(q))) {
      while (IsDigit(At(q))) ++q;
      p = q;
    }
  }
  const int32_t end = real ? p : integerEnd;
  FPosition = end;
  std::u16string token = FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
  // FPosition has already moved by the source length, so the token may be shorter than the text it
  // covers: "0x1F" moves four characters and returns "$1F".
  if (!FHexSequence.empty() && FHexSequence != u"$") {
    for (size_t at = token.find(FHexSequence); at != std::u16string::npos;
         at = token.find(FHexSequence, at + 1)) {
      token.replace(at, FHexSequence.size(), u"$");
    }
  }
  return token;
}

void TfsParser::AppendCharCode(std::u16string& Value, uint32_t Code, std::u16string_view Literal) {
  // Codes held at kCodeCap fail here as well, since the cap lies one above the last valid code
  // point.
  if (Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
    FPosition = FLastPosition;
    throw EfsConvertError::InvalidCharCode(Literal);
  }
  fsAppendCodePoint(Value, Code);
}

bool TfsParser::QuotedPart(std::u16string& Value) {
  const char16_t quote = FStringQuotes[0];
  // Decoded text is gathered apart and added to Value only at the closing quote, so an
  // unterminated part leaves Value untouched.
  std::u16string part;
  int32_t p = FPosition + 1;
  for (;;) {
    const char16_t c = At(p);
    if (IsStringBreak(c)) return false;  // unterminated: the position stays on the quote
    if (c == quote) {
      // Without escapes a doubled quote stands for one: 'it''s' gives it's. With escapes on, the
      // first quote ends the part and GetString reads the second as the start of an adjacent part.
      if (!FSpecStrChar && At(p + 1) == quote) {
        part += quote;
        p += 2;
        continue;
      }
      ++p;
      break;
    }
    if (FSpecStrChar && c == u'\\') {
      const char16_t e = At(p + 1);
      if (IsStringBreak(e)) return false;
      if (e == u'n' || e == u'N') {
        part += kLF;
        p += 2;
      } else if (e == u'r' || e == u'R') {
        part += kCR;
        p += 2;
      } else if (e == u'x' || e == u'X') {
        const int32_t digits = p + 2;
        int32_t q = digits;
        uint32_t code = 0;
        // Takes as many hex digits as follow, so \x41 is "A" but \x41B is the single code 41B.
        // Capping at every step keeps the next multiplication by 16 within 32 bits.
        for (; HexValue(At(q)) >= 0; ++q) code = std::min<uint32_t>(code * 16 + HexValue(At(q)), kCodeCap);
        if (q > digits) {
          AppendCharCode(
              part, code,
              std::u16string_view(FText).substr(static_cast<size_t>(p - 1), static_cast<size_t>(q - p)));
        }
        p = q;
      } else {
        // Any other escaped character stands for itself without the backslash, which is how a
        // quote or a backslash gets into the string.
        part += e;
        p += 2;
      }
      continue;
    }
    part += c;
    ++p;
  }
  Value += part;
  FPosition = p;
  return true;
}

bool TfsParser::ControlPart(std::u16string& Value) {
  const int32_t start = FPosition;
  int32_t p = start + 1;
  const int32_t hexLength = static_cast<int32_t>(FHexSequence.size());
  uint32_t code = 0;
  // Both "#65" and, with the prefix "$", "#$41" give "A". A "#" without digits is refused with the
  // position still on it.
  if (StartsAt(p, FHexSequence) && HexValue(At(p + hexLength)) >= 0) {
    for (p += hexLength; HexValue(At(p)) >= 0; ++p)
      code = std::min<uint32_t>(code * 16 + HexValue(At(p)), kCodeCap);
  } else if (IsDigit(At(p))) {
    for (; IsDigit(At(p)); ++p) code = std::min<uint32_t>(code * 10 + (At(p) - u'0'), kCodeCap);
  } else {
    return false;
  }
  AppendCharCode(
      Value, code,
      std::u16string_view(FText).substr(static_cast<size_t>(start - 1), static_cast<size_t>(p - start)));
  FPosition = p;
  return true;
}

std::u16string TfsParser::GetString() {
  BeginToken();
  const char16_t quote = FStringQuotes.empty() ? u'\0' : FStringQuotes[0];
  std::u16string value;
  // Tells an empty literal, returned as two apostrophes, from no literal at all, returned as the
  // empty text.
  bool any = false;
  while (FPosition <= FLength) {
    const char16_t c = At(FPosition);
    if (quote != u'\0' && c == quote) {
      // A failing part ends the literal but keeps the parts before it; the position stays at the
      // start of the refused part.
      if (!QuotedPart(value)) break;
    } else if (c == u'#') {
      if (!ControlPart(value)) break;
    } else {
      break;
    }
    any = true;
  }
  if (!any) return {};
  return u"'" + value + u"'";
}

std::u16string TfsParser::GetFRString() {
  const int32_t start = FPosition;
  int32_t p = start;
  // Starts at 1 for the bracket the caller has already passed. In "a<b>c>d" the depth goes 2, 1,
  // 0, so the result is "a<b>c". Both bracket kinds share this counter, and without a closing
  // bracket the rest of the text is returned.
  int32_t depth = 1;
  char16_t openQuote = u'\0';
  for (; p <= FLength; ++p) {
    const char16_t c = At(p);
    if (openQuote != u'\0') {
      if (c == openQuote) openQuote = u'\0';
    } else if (c == u'"' || c == u'\'') {
      openQuote = c;
    } else if (c == u'<' || c == u'[') {
      ++depth;
    } else if ((c == u'>' || c == u']') && --depth == 0) {
      break;
    }
  }
  FPosition = p;
  return FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(p - start));
}

bool TfsParser::IsKeyWord(std::u16string_view S) const {
  // The list is ordered ignoring case, so its binary search cannot tell spellings apart; an exact
  // match needs the linear pass.
  if (FCaseSensitive) {
    for (int32_t i = 0; i < FKeywords.Count(); ++i) {
      if (FKeywords[i] == S) return true;
    }
    return false;
  }
  int32_t index = 0;
  return FKeywords.Find(S, index);
}

// ---- TfsParser: positions ----

TPoint TfsParser::GetXYPoint() const {
  // Line: the number of line-table entries before the position.
  const auto it = std::lower_bound(FLineStarts.begin(), FLineStarts.end(), FPosition);
  const auto line = static_cast<int32_t>(it - FLineStarts.begin());
  return TPoint{FPosition - FLineStarts[static_cast<size_t>(line - 1)], line};
}

std::u16string TfsParser::GetXYPosition() const {
  const TPoint pt = GetXYPoint();
  return fsIntToStr(pt.Y) + u":" + fsIntToStr(pt.X);
}

int32_t TfsParser::GetPlainPosition(TPoint Pt) const {
  // Only the line is checked. A column past the line's end yields an index in a later line or
  // beyond the text.
  if (Pt.Y < 1 || Pt.Y > static_cast<int32_t>(FLineStarts.size())) return -1;
  return Pt.X + FLineStarts[static_cast<size_t>(Pt.Y - 1)];
}
