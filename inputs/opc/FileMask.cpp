// The filter masks: a mask is parsed once into tokens, so a malformed one is
// refused before anything is matched, then matched with the usual
// backtracking to the last "*", which needs no recursion.
#include "inputs/opc/FileMask.h"

#include <string>

#include "platform/Exception.h"

namespace {

// One character of a UTF-8 text; a byte that starts no valid sequence stands
// for itself as a unit of its own (mapped above the Unicode range so that it
// never equals a real character).
char32_t NextChar(std::string_view AText, size_t& APos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char lead = byte(APos);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++APos;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  }
  bool valid = length != 0 && APos + length <= AText.size();
  for (size_t i = 1; valid && i < length; ++i) {
    const unsigned char next = byte(APos + i);
    if ((next & 0xC0) != 0x80) valid = false;
    value = (value << 6) | (next & 0x3F);
  }
  // Over-long forms, surrogates and values past U+10FFFF are no characters.
  if (valid && ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
                (value >= 0xD800 && value <= 0xDFFF))) {
    valid = false;
  }
  if (!valid) {
    ++APos;
    return 0x110000 + lead;
  }
  APos += length;
  return value;
}

std::u32string Decode(std::string_view AText) {
  std::u32string chars;
  size_t pos = 0;
  while (pos < AText.size()) chars.push_back(NextChar(AText, pos));
  return chars;
}

char32_t FoldAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The same letter in the other case; other characters unchanged.
char32_t OtherCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return c;
}

}  // namespace

TFileMask::TFileMask(std::string_view AMask) {
  const std::u32string mask = Decode(AMask);
  const auto invalid = [&] { return platform::Exception("Invalid filter mask: " + std::string(AMask)); };
  size_t i = 0;
  while (i < mask.size()) {
    TToken token;
    const char32_t c = mask[i++];
    if (c == '*') {
      token.Kind = TToken::TKind::Star;
    } else if (c == '?') {
      token.Kind = TToken::TKind::One;
    } else if (c == '[') {
      token.Kind = TToken::TKind::Set;
      if (i < mask.size() && mask[i] == '!') {
        token.Negate = true;
        ++i;
      }
      bool closed = false;
      while (i < mask.size()) {
        const char32_t first = mask[i++];
        if (first == ']') {
          closed = true;
          break;
        }
        // "-" between two members makes a range; at either end of the set it
        // is a member itself.
        if (i + 1 < mask.size() && mask[i] == '-' && mask[i + 1] != ']') {
          const char32_t last = mask[i + 1];
          i += 2;
          if (last < first) throw invalid();
          token.Ranges.push_back({first, last});
        } else {
          token.Ranges.push_back({first, first});
        }
      }
      if (!closed || token.Ranges.empty()) throw invalid();
    } else {
      token.Char = c;
    }
    FTokens.push_back(std::move(token));
  }
}

bool TFileMask::MatchesOne(const TToken& AToken, char32_t AChar) {
  switch (AToken.Kind) {
    case TToken::TKind::One:
      return true;
    case TToken::TKind::Char:
      return FoldAscii(AToken.Char) == FoldAscii(AChar);
    case TToken::TKind::Set: {
      const char32_t other = OtherCase(AChar);
      bool member = false;
      for (const TRange& range : AToken.Ranges) {
        if ((AChar >= range.First && AChar <= range.Last) || (other >= range.First && other <= range.Last)) {
          member = true;
          break;
        }
      }
      return member != AToken.Negate;
    }
    case TToken::TKind::Star:
      break;
  }
  return false;
}

bool TFileMask::Matches(std::string_view AText) const {
  if (FTokens.empty()) return false;
  const std::u32string text = Decode(AText);
  size_t t = 0;
  size_t p = 0;
  size_t starToken = FTokens.size();  // none yet
  size_t starText = 0;
  while (t < text.size()) {
    if (p < FTokens.size() && FTokens[p].Kind == TToken::TKind::Star) {
      starToken = p++;
      starText = t;
    } else if (p < FTokens.size() && MatchesOne(FTokens[p], text[t])) {
      ++p;
      ++t;
    } else if (starToken != FTokens.size()) {
      // Let the last "*" take one more character and try again from there.
      p = starToken + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < FTokens.size() && FTokens[p].Kind == TToken::TKind::Star) ++p;
  return p == FTokens.size();
}
