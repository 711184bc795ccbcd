// The item masks of the OPC inputs' filter: "*" for any run of characters,
// "?" for one character, "[...]" for one character of a set with ranges
// ("a-z") or, after "[!", for one character outside it; every other
// character stands for itself, ASCII letters without regard to case. Masks
// and texts are UTF-8 and compared character by character. Stateless; any
// thread.
#pragma once

#include <string_view>
#include <vector>

class TFileMask {
 public:
  // Raises platform::Exception "Invalid filter mask: " + the mask for a set
  // without "]", an empty set or a range whose end lies before its start.
  explicit TFileMask(std::string_view AMask);

  // Whether the whole text fits the mask. An empty mask matches nothing.
  bool Matches(std::string_view AText) const;

 private:
  struct TRange {
    char32_t First;
    char32_t Last;
  };
  struct TToken {
    enum class TKind { Char, One, Star, Set } Kind = TKind::Char;
    char32_t Char = 0;
    bool Negate = false;
    std::vector<TRange> Ranges;
  };
  static bool MatchesOne(const TToken& AToken, char32_t AChar);

  std::vector<TToken> FTokens;
};
