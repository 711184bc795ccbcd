// Profile-string INI files held as lines of text. Reading parses the lines on
// each call (files are small); writing edits the lines in place so comments,
// unknown lines and their order survive. One object serves one thread at a
// time; the file on disk is replaced atomically by UpdateFile().
#include "platform/IniFile.h"

#include <cstddef>
#include <limits>
#include <optional>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {

namespace {

// What one line is for reading.
enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind Kind = LineKind::Other;
  std::string Name;   // section or key name, trimmed
  std::string Value;  // key lines: trimmed, one pair of quotes removed
};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A section header is "[" (after leading blanks) up to the first "]"; text
// after the "]" is ignored. ";" (after leading blanks) starts a comment. Any
// other line with a "=" is a key line; a key line with an empty name and a
// line without "=" (also "[" without "]") are kept but never read.
ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size() || line[start] == ';') return parsed;
  if (line[start] == '[') {
    const size_t close = line.find(']', start + 1);
    if (close != std::string_view::npos) {
      parsed.Kind = LineKind::Section;
      parsed.Name = Trim(line.substr(start + 1, close - start - 1));
      return parsed;
    }
  }
  const size_t equals = line.find('=', start);
  if (equals == std::string_view::npos) return parsed;
  parsed.Name = Trim(line.substr(start, equals - start));
  if (parsed.Name.empty()) return parsed;
  parsed.Kind = LineKind::Key;
  parsed.Value = Unquote(Trim(line.substr(equals + 1)));
  return parsed;
}

// Splits at CR LF, LF and lone CR; a final line ending ends the last line.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

void RefuseLineBreak(std::string_view what, std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw Exception("INI " + std::string(what) + " must not contain a line break");
}

// Calls `visit(parsed)` for every key line of every section named
// `section`, in file order, until it returns true. Returns that index or -1.
template <typename Visit>
ptrdiff_t FindKeyLine(const std::vector<std::string>& lines, std::string_view section, Visit visit) {
  const std::string wanted = Trim(section);
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedLine parsed = ParseLine(lines[i]);
    if (parsed.Kind == LineKind::Section) {
      inSection = SameTextAscii(parsed.Name, wanted);
      continue;
    }
    if (inSection && parsed.Kind == LineKind::Key && visit(parsed)) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

std::optional<std::string> FindValue(const std::vector<std::string>& lines, std::string_view section,
                                     std::string_view key) {
  const std::string wanted = Trim(key);
  std::optional<std::string> value;
  FindKeyLine(lines, section, [&](ParsedLine& parsed) {
    if (!SameTextAscii(parsed.Name, wanted)) return false;
    value = std::move(parsed.Value);
    return true;
  });
  return value;
}

}  // namespace

namespace {

// The integer grammar: `Number` when the whole text follows it, whatever
// its size; `Value` when it also lies in [minimum, maximum].
struct ScannedInteger {
  bool Number = false;
  std::optional<int64_t> Value;
};

ScannedInteger ScanInteger(std::string_view text, int64_t minimum, int64_t maximum) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return {};
  // The magnitude may reach 2^63 for the most negative value.
  // Callers pass minimum < 0 < maximum.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(minimum + 1)) + 1
                                  : static_cast<uint64_t>(maximum);
  uint64_t magnitude = 0;
  bool fits = true;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return {};
    }
    // Past the limit the remaining characters are still checked.
    if (digit > limit || magnitude > (limit - digit) / base) fits = false;
    if (fits) magnitude = magnitude * base + digit;
  }
  if (!fits) return {true, std::nullopt};
  if (!negative) return {true, static_cast<int64_t>(magnitude)};
  // -(2^63) has no positive counterpart; build it without overflow.
  return {true, magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1};
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view text, int64_t minimum, int64_t maximum) {
  return ScanInteger(text, minimum, maximum).Value;
}

bool IsIntegerText(std::string_view text) {
  return ScanInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()).Number;
}

IniFile::IniFile(std::filesystem::path fileName) : IniFile(std::move(fileName), LinkPolicy::Follow) {}

IniFile::IniFile(std::filesystem::path fileName, LinkPolicy links) : FFileName(std::move(fileName)) {
  const RegularFile file(FFileName, links);
  if (!file.IsOpen()) return;
  const std::optional<std::string> bytes = file.ReadAll();
  if (bytes) FLines = SplitLines(DecodeText(*bytes));
}

IniFile::IniFile(std::filesystem::path fileName, const std::optional<std::string>& bytes)
    : FFileName(std::move(fileName)) {
  if (bytes) FLines = SplitLines(DecodeText(*bytes));
}

IniFile ReadSettingsIni(const std::filesystem::path& fileName) {
  return IniFile(fileName, ReadSettingsFile(fileName));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  std::optional<std::string> value = FindValue(FLines, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t defaultValue) const {
  const std::optional<std::string> text = FindValue(FLines, section, key);
  if (!text) return defaultValue;
  const std::optional<int64_t> value = ParseInteger(*text, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max());
  return value ? static_cast<int32_t>(*value) : defaultValue;
}

int64_t IniFile::ReadInt64(std::string_view section, std::string_view key,
                           int64_t defaultValue) const {
  const std::optional<std::string> text = FindValue(FLines, section, key);
  if (!text) return defaultValue;
  const std::optional<int64_t> value = ParseInteger(*text, std::numeric_limits<int64_t>::min(),
                                                    std::numeric_limits<int64_t>::max());
  return value.value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  // Through the 32-bit reader, as booleans always were integers.
  const std::optional<std::string> text = FindValue(FLines, section, key);
  if (!text) return defaultValue;
  const std::optional<int64_t> value = ParseInteger(*text, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max());
  return value ? *value != 0 : defaultValue;
}

bool IniFile::SectionExists(std::string_view section) const {
  const std::string wanted = Trim(section);
  for (const std::string& line : FLines) {
    const ParsedLine parsed = ParseLine(line);
    if (parsed.Kind == LineKind::Section && SameTextAscii(parsed.Name, wanted)) return true;
  }
  return false;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindValue(FLines, section, key).has_value();
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const std::string& line : FLines) {
    ParsedLine parsed = ParseLine(line);
    if (parsed.Kind != LineKind::Section) continue;
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameTextAscii(name, parsed.Name);
    if (!seen) names.push_back(std::move(parsed.Name));
  }
  return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  FindKeyLine(FLines, section, [&](ParsedLine& parsed) {
    bool seen = false;
    for (const std::string& name : keys) seen = seen || SameTextAscii(name, parsed.Name);
    if (!seen) keys.push_back(std::move(parsed.Name));
    return false;
  });
  return keys;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Names and values that would not read back as written are refused rather
  // than written into a file they would corrupt.
  RefuseLineBreak("section", section);
  RefuseLineBreak("key", key);
  // Said with its field, so that the user knows which entry to mend.
  RefuseLineBreak("value of \"" + Trim(key) + "\" in section \"" + Trim(section) + "\"", value);
  const std::string sectionName = Trim(section);
  const std::string keyName = Trim(key);
  if (sectionName.find(']') != std::string::npos)
    throw Exception("INI section must not contain \"]\"");
  if (keyName.empty()) throw Exception("INI key must not be empty");
  if (keyName.find('=') != std::string::npos) throw Exception("INI key must not contain \"=\"");
  if (keyName.front() == ';' || keyName.front() == '[')
    throw Exception("INI key must not start with \";\" or \"[\"");

  // A value with outer blanks or its own outer quotes is quoted, so that the
  // trimming and unquoting of the reader give back exactly `value`.
  const std::string stored =
      NeedsQuotes(value) ? "\"" + std::string(value) + "\"" : std::string(value);

  const ptrdiff_t existing = FindKeyLine(
      FLines, sectionName, [&](ParsedLine& parsed) { return SameTextAscii(parsed.Name, keyName); });
  if (existing >= 0) {
    // The file's spelling of the key stays.
    std::string& line = FLines[static_cast<size_t>(existing)];
    line = ParseLine(line).Name + "=" + stored;
    return;
  }

  // New key: after the last key line of the first section of that name, or
  // right after its header when it has no keys yet. Comments and blank lines
  // that follow stay below it, with the section they introduce.
  ptrdiff_t insertAfter = -1;
  bool inSection = false;
  bool found = false;
  for (size_t i = 0; i < FLines.size(); ++i) {
    const ParsedLine parsed = ParseLine(FLines[i]);
    if (parsed.Kind == LineKind::Section) {
      if (found) break;
      inSection = SameTextAscii(parsed.Name, sectionName);
      if (inSection) {
        found = true;
        insertAfter = static_cast<ptrdiff_t>(i);
      }
      continue;
    }
    if (inSection && parsed.Kind == LineKind::Key) insertAfter = static_cast<ptrdiff_t>(i);
  }
  if (found) {
    FLines.insert(FLines.begin() + insertAfter + 1, keyName + "=" + stored);
    return;
  }

  // New section at the end, set off by one blank line from what is above.
  if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.emplace_back();
  FLines.push_back("[" + sectionName + "]");
  FLines.push_back(keyName + "=" + stored);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Every matching line goes, so that a duplicate further down does not
  // become the value after the delete.
  const std::string wanted = Trim(key);
  for (;;) {
    const ptrdiff_t index = FindKeyLine(
        FLines, section, [&](ParsedLine& parsed) { return SameTextAscii(parsed.Name, wanted); });
    if (index < 0) return;
    FLines.erase(FLines.begin() + index);
  }
}

void IniFile::EraseSection(std::string_view section) {
  // Removes every section of that name: its header and all lines up to the
  // next header.
  const std::string wanted = Trim(section);
  std::vector<std::string> kept;
  kept.reserve(FLines.size());
  bool erasing = false;
  for (std::string& line : FLines) {
    const ParsedLine parsed = ParseLine(line);
    if (parsed.Kind == LineKind::Section) erasing = SameTextAscii(parsed.Name, wanted);
    if (!erasing) kept.push_back(std::move(line));
  }
  FLines = std::move(kept);
}

std::string IniFile::Text() const {
  std::string text;
  size_t size = 0;
  for (const std::string& line : FLines) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void IniFile::UpdateFile(bool ownerOnly) const { WriteFileAtomic(FFileName, Text(), ownerOnly); }

}  // namespace platform
