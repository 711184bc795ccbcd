// The OPC inputs' filter mask: the first line is a mask, every further line
// an item name matched against it. A malformed mask must be refused, never
// crash; for ASCII masks and names the answer must equal a plain dynamic
// programming matcher's, which also bounds the work (masks of many "*" must
// not turn exponential).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/opc/FileMask.h"
#include "platform/Exception.h"

namespace {

struct Token {
  char Kind = 'c';  // 'c' character, '?' one, '*' any run, '[' set
  char Char = 0;
  bool Negate = false;
  std::vector<std::pair<char, char>> Ranges;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char Other(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  return c;
}

// The mask's tokens, or nothing for a malformed mask.
std::optional<std::vector<Token>> Parse(std::string_view mask) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < mask.size();) {
    Token t;
    const char c = mask[i++];
    if (c == '*' || c == '?') {
      t.Kind = c;
    } else if (c == '[') {
      t.Kind = '[';
      if (i < mask.size() && mask[i] == '!') {
        t.Negate = true;
        ++i;
      }
      bool closed = false;
      while (i < mask.size()) {
        const char first = mask[i++];
        if (first == ']') {
          closed = true;
          break;
        }
        if (i + 1 < mask.size() && mask[i] == '-' && mask[i + 1] != ']') {
          if (mask[i + 1] < first) return std::nullopt;
          t.Ranges.emplace_back(first, mask[i + 1]);
          i += 2;
        } else {
          t.Ranges.emplace_back(first, first);
        }
      }
      if (!closed || t.Ranges.empty()) return std::nullopt;
    } else {
      t.Char = c;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

bool One(const Token& t, char c) {
  if (t.Kind == '?') return true;
  if (t.Kind == 'c') return Lower(t.Char) == Lower(c);
  bool member = false;
  for (const auto& [lo, hi] : t.Ranges) {
    if ((c >= lo && c <= hi) || (Other(c) >= lo && Other(c) <= hi)) member = true;
  }
  return member != t.Negate;
}

// match[i][j]: tokens from i match the text from j.
bool Matches(const std::vector<Token>& tokens, std::string_view text) {
  if (tokens.empty()) return false;
  std::vector<char> next(text.size() + 1, 0), cur(text.size() + 1, 0);
  next[text.size()] = 1;
  for (size_t i = tokens.size(); i-- > 0;) {
    for (size_t j = text.size() + 1; j-- > 0;) {
      if (tokens[i].Kind == '*') {
        cur[j] = next[j] || (j < text.size() && cur[j + 1]);
      } else {
        cur[j] = j < text.size() && One(tokens[i], text[j]) && next[j + 1];
      }
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

bool Ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  const std::string_view mask = input.substr(0, eol);
  std::vector<std::string_view> names;
  for (size_t pos = eol; pos != std::string_view::npos;) {
    const size_t end = input.find('\n', pos + 1);
    names.push_back(input.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1));
    pos = end;
  }
  std::optional<TFileMask> compiled;
  try {
    compiled.emplace(mask);
  } catch (const platform::Exception&) {
  }
  const bool ascii = Ascii(mask);
  const auto reference = ascii ? Parse(mask) : std::nullopt;
  if (ascii && reference.has_value() != compiled.has_value()) __builtin_trap();
  if (!compiled) return 0;
  for (std::string_view name : names) {
    const bool got = compiled->Matches(name);
    if (ascii && Ascii(name) && got != Matches(*reference, name)) __builtin_trap();
  }
  return 0;
}
