// TfsParser, the script engine's character-level scanner. It produces no
// token stream: its caller asks, at the current position, for one token of
// a given kind (identifier, keyword, number, string, punctuation character,
// line end) and gets the token's text or the empty text, the position
// moving past the token only on success (and past leading blanks and
// comments). Every lexical rule of a language lives in the settings below:
// comments, string quotes and escapes, hexadecimal prefix, line
// continuation, line ends as tokens, case sensitivity and the keyword list.
//
// Positions are 1-based indexes into the text in UTF-16 code units; a
// source position is the line, ":" and the column, both 1-based, every code
// unit (a tab too) counting one column.
//
// Reads never raise on bad input; the one exception is a character code in
// a string literal ("#n" or "\x" escape) beyond U+10FFFF or in the surrogate
// range, which raises EfsConvertError with the position set to the start of
// that literal.
//
// A parser serves one thread at a time.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// The characters (codes below 256) allowed in identifiers. Codes of 127 and
// above always count as identifier characters whatever the set says.
using TfsIdentifierCharset = std::bitset<256>;

// The language's reserved words, sorted ignoring case; a word already
// present (ignoring case) is not added again.
class TfsKeywordList {
 public:
  void Add(std::u16string_view Word);
  void Clear() { FItems.clear(); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::u16string& operator[](int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  // Binary search ignoring case; Index receives the place where Word is or
  // would be inserted.
  bool Find(std::u16string_view Word, int32_t& Index) const;

 private:
  std::vector<std::u16string> FItems;
};

class TfsParser {
 public:
  // Default settings (Clear), empty text.
  TfsParser();

  // Empties Keywords and restores every default except CaseSensitive and
  // CommentLine2.
  void Clear();

  // Settings.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  // Line comment introducers, compared exactly; empty means none. A marker
  // that begins or ends with an identifier character (BasicScript's "rem")
  // starts a comment only as a whole word.
  const std::u16string& CommentLine1() const { return FCommentLine1; }
  void SetCommentLine1(std::u16string_view Value) { FCommentLine1 = Value; }
  const std::u16string& CommentLine2() const { return FCommentLine2; }
  void SetCommentLine2(std::u16string_view Value) { FCommentLine2 = Value; }
  // Block comments as comma text "open,close" (split like a string list's
  // comma text, the first two parts counting). A pair without both strings
  // means none. Block comments do not nest.
  std::u16string CommentBlock1() const;
  void SetCommentBlock1(std::u16string_view Value);
  std::u16string CommentBlock2() const;
  void SetCommentBlock2(std::u16string_view Value);
  // The first character is the string quote; empty means no quoted strings.
  const std::u16string& StringQuotes() const { return FStringQuotes; }
  void SetStringQuotes(std::u16string_view Value) { FStringQuotes = Value; }
  // Prefix of hexadecimal numbers, compared exactly; empty means none.
  // Number tokens always show it as "$".
  const std::u16string& HexSequence() const { return FHexSequence; }
  void SetHexSequence(std::u16string_view Value) { FHexSequence = Value; }
  // C-style strings: backslash escapes, and a quote always ends a part.
  bool SpecStrChar() const { return FSpecStrChar; }
  void SetSpecStrChar(bool Value) { FSpecStrChar = Value; }
  // Line continuation: its first character, followed by nothing but blanks
  // up to the line end, joins the next line to this one.
  const std::u16string& SkiPChar() const { return FSkiPChar; }
  void SetSkiPChar(std::u16string_view Value) { FSkiPChar = Value; }
  // On: line ends are blanks. Off: a carriage return is no blank and forms
  // the line-end token (GetEOL).
  bool SkipEOL() const { return FSkipEOL; }
  void SetSkipEOL(bool Value) { FSkipEOL = Value; }
  // On: identifier, number and string reads skip blanks and comments first.
  bool SkipSpace() const { return FSkipSpace; }
  void SetSkipSpace(bool Value) { FSkipSpace = Value; }
  // Kept for the grammar settings; the line table is always built.
  bool UseY() const { return FUseY; }
  void SetUseY(bool Value) { FUseY = Value; }
  const TfsIdentifierCharset& IdentifierCharset() const { return FIdentifierCharset; }
  void SetIdentifierCharset(const TfsIdentifierCharset& Value) { FIdentifierCharset = Value; }
  // IdentifierCharset becomes the set of the characters of S below 256.
  void ConstructCharset(std::u16string_view S);
  TfsKeywordList& Keywords() { return FKeywords; }
  const TfsKeywordList& Keywords() const { return FKeywords; }

  // The text, with every line break made CR LF and a final CR LF added when
  // missing (fsNormalizeLineBreaks), so that text from any editor scans
  // alike; Position and LastPosition go to 1. Raises EfsException for a
  // text too long for 32-bit positions.
  void SetText(std::u16string_view Value);
  std::u16string_view Text() const { return std::u16string_view(FText).substr(0, FLength); }
  int32_t Length() const { return FLength; }
  // 1 .. Length() + 1 (the end); SetPosition clamps to that range and sets
  // LastPosition too.
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value);
  // Where the last blank skipping stopped: the start of the token being read.
  int32_t LastPosition() const { return FLastPosition; }

  // Skips blanks, line continuations and comments.
  void SkipSpaces();
  // Skips blanks and comments; at a CR or LF skips the whole run of CR and
  // LF characters and answers true; otherwise false, the position after the
  // blanks.
  bool GetEOL();
  // An identifier; the empty text when none starts here or when it is a
  // keyword (the position then stays after the word).
  std::u16string GetIdent();
  // An identifier, keywords included.
  std::u16string GetWord();
  // One ASCII punctuation character (codes 33-47, 58-64, 91-96, 123-126) at
  // the position, blanks not skipped.
  std::u16string GetChar();
  // An unsigned number: integer (decimal, or HexSequence and hex digits),
  // optionally "." and digits, optionally an exponent with digits.
  std::u16string GetNumber();
  // A string literal: adjacent quoted parts and "#n" parts, decoded and
  // returned in apostrophes (inner quotes not doubled).
  std::u16string GetString();
  // Free text up to the bracket ("<>" and "[]" nesting, quotes respected)
  // that closes an already open one; the position stays on that bracket.
  std::u16string GetFRString();

  bool IsKeyWord(std::u16string_view S) const;

  // The current position as "line:column".
  std::u16string GetXYPosition() const;
  TPoint GetXYPoint() const;
  // The text index of column Pt.X on line Pt.Y; -1 when the line does not
  // exist.
  int32_t GetPlainPosition(TPoint Pt) const;

 private:
  char16_t At(int32_t Index) const { return FText[static_cast<size_t>(Index - 1)]; }
  bool StartsAt(int32_t Index, std::u16string_view S) const;
  bool IsBlank(char16_t C) const;
  bool IsIdentStart(char16_t C) const;
  bool IsIdentChar(char16_t C) const;
  // Skips blanks and comments when SkipSpace is on; sets LastPosition.
  void BeginToken();
  bool SkipContinuation();
  bool SkipLineComment(const std::u16string& Marker);
  bool SkipBlockComment(const std::u16string& Open, const std::u16string& Close);
  std::u16string Ident();
  // Scans an unsigned integer from Index; false when none starts there.
  bool ScanUnsignedInteger(int32_t& Index) const;
  bool QuotedPart(std::u16string& Value);
  bool ControlPart(std::u16string& Value);
  // Appends character Code; raises EfsConvertError (naming Literal) for a
  // code that is no character, with the position at the literal's start.
  void AppendCharCode(std::u16string& Value, uint32_t Code, std::u16string_view Literal);

  bool FCaseSensitive = false;
  std::u16string FCommentLine1;
  std::u16string FCommentLine2;
  std::u16string FCommentBlock1Open;
  std::u16string FCommentBlock1Close;
  std::u16string FCommentBlock2Open;
  std::u16string FCommentBlock2Close;
  std::u16string FStringQuotes;
  std::u16string FHexSequence;
  bool FSpecStrChar = false;
  std::u16string FSkiPChar;
  bool FSkipEOL = true;
  bool FSkipSpace = true;
  bool FUseY = true;
  TfsIdentifierCharset FIdentifierCharset;
  TfsKeywordList FKeywords;

  // The text followed by one end mark (code 0), so every read may look one
  // character ahead without a bounds test.
  std::u16string FText = std::u16string(1, u'\0');
  int32_t FLength = 0;
  int32_t FPosition = 1;
  int32_t FLastPosition = 1;
  // Entry 0 is 0; entry k is the 1-based index of the k-th line feed.
  std::vector<int32_t> FLineStarts{0};
};
