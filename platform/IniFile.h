// Profile-string INI files. Sections and keys match case-insensitively (the
// first match wins); a value is the text after the first "=", trimmed, with
// one pair of surrounding quotes removed; ";" starts a comment only at the
// start of a line; values are read whole. Writing keeps every other line in
// its place. One object serves one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"

namespace platform {

// The integer grammar of INI values, for entries typed by hand as well:
// optional sign, then decimal digits or "$"/"0x" and hexadecimal digits.
// Nothing when the whole text is not such a number in [minimum, maximum].
std::optional<int64_t> ParseInteger(std::string_view text, int64_t minimum, int64_t maximum);
// True when the whole text is such a number, however large: a number that
// fits no range is still told apart from a text that is none.
bool IsIntegerText(std::string_view text);

class IniFile {
 public:
  // Reads the file if it exists (BOM-aware, any line ending); a missing or
  // unreadable file reads as empty.
  explicit IniFile(std::filesystem::path fileName);
  // The same, with a symbolic link in the file's own name followed or
  // refused (refused: it reads as unreadable).
  IniFile(std::filesystem::path fileName, LinkPolicy links);
  // The file's bytes as read elsewhere; nothing reads as empty.
  IniFile(std::filesystem::path fileName, const std::optional<std::string>& bytes);

  const std::filesystem::path& FileName() const { return FFileName; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Optional sign, then decimal, "$" or "0x" hexadecimal; anything else (also
  // out of range, hexadecimal included) gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t defaultValue) const;
  // True when the text is a non-zero integer; a non-integer gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  // Key names of a section, in file order, each once. Sections that appear
  // twice read as one: their keys in file order, the first match winning.
  std::vector<std::string> ReadSection(std::string_view section) const;

  // Writes change the text in memory: a key is updated where it stands (the
  // file's spelling of the key kept), a new key goes right after the last key
  // line of its section (comments and blank lines below it stay with what
  // follows), a new section goes at the end of the file after one blank
  // line. A value with outer blanks or outer matching quotes is written in
  // double quotes so that it reads back unchanged. Throws platform::Exception
  // for a section, key or value with CR or LF, a key that is empty, contains
  // "=" or starts with ";" or "[", and a section containing "]": they would
  // not read back. UpdateFile() saves.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  // Both remove every match, so no later duplicate shows through.
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // The file text as it would be saved: UTF-8, lines ending in CR LF.
  std::string Text() const;
  // Saves atomically (temporary file and rename). Throws platform::Exception
  // on failure. `ownerOnly` makes the file readable by its owner only.
  void UpdateFile(bool ownerOnly = false) const;

 private:
  std::filesystem::path FFileName;
  std::vector<std::string> FLines;  // without line endings
};

// A file a program takes its settings from, read with ReadSettingsFile
// (platform/Files.h): raises platform::Exception when an account other than
// root and the one the program runs as can change it; a missing or
// unreadable file reads as empty.
IniFile ReadSettingsIni(const std::filesystem::path& fileName);

}  // namespace platform
