// Text encodings. Inside the programs every text is UTF-8. Files we read may
// carry a byte-order mark or be Windows-1252 (written by older tools); the
// store's wire is 7-bit ASCII. All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// File bytes to UTF-8: a UTF-8 BOM is dropped, a UTF-16 LE or BE BOM selects
// UTF-16; otherwise valid UTF-8 is taken as it is and anything else is read
// as Windows-1252, so no byte is ever lost.
std::string DecodeText(std::string_view bytes);

bool IsValidUtf8(std::string_view s);
std::string Cp1252ToUtf8(std::string_view bytes);
// The inverse of Cp1252ToUtf8: one byte per character (the five unassigned
// bytes come back from the C1 controls they were read as). Nothing when the
// text is not valid UTF-8 or holds a character the code page has no byte
// for; `refused` (when given) then receives that character's bytes.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* refused = nullptr);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

// Every character that is not 7-bit ASCII becomes one "?": a whole UTF-8
// sequence counts as one character, a byte that starts no valid sequence as one.
std::string FoldToAscii(std::string_view utf8);

// ASCII-only case rules, for INI sections and keys and command-line switches.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ignoring ASCII letter case.
int CompareTextAscii(std::string_view a, std::string_view b);

// Removes leading and trailing characters up to and including the blank
// (control characters too), as the original trim did.
std::string Trim(std::string_view s);

// `text` in double quotes, as messages quote a path or a command.
std::string Quoted(std::string_view text);

// The lines of a text: CR, LF and CR LF each end a line; lines are kept as
// they are (no trimming). A line break at the very end starts no further
// line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace platform
