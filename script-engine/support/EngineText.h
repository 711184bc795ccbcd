// Text inside the script engine. Every engine text is UTF-16 held in
// std::u16string (std::u16string_view for read-only arguments): scripts
// count Length, Copy, Pos, Ord, Chr and s[i] in UTF-16 code units, and
// source columns count the same units, so storing the units themselves keeps
// all of these exact and O(1). A character outside the Basic Multilingual
// Plane is two units (a surrogate pair), as scripts always saw it. Text is
// converted to and from UTF-8 only at the edges (files, the store, the log,
// exception messages of the rest of the system) with fsToUtf16 and fsToUtf8.
//
// Also here: case mapping and case-insensitive comparison, the platform's
// integer syntax, line-break normalisation and reading text files.
// All functions are pure or read constant tables; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class TFileStream;

// UTF-8 to engine text; an invalid byte becomes U+FFFD.
std::u16string fsToUtf16(std::string_view Utf8);
// Engine text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fsToUtf8(std::u16string_view Text);

// Appends one code point (a surrogate pair above U+FFFF). The caller checks
// the range: 0 to U+10FFFF.
void fsAppendCodePoint(std::u16string& Text, char32_t CodePoint);

// Simple Unicode case mapping of one code unit (one-to-one, so the length
// never changes: attribute lookups and keyword searches rely on positions in
// the upper-cased text matching the unchanged text). Surrogates and characters
// without a simple mapping stay as they are; "ß" stays "ß".
char16_t fsUpCaseChar(char16_t C);
char16_t fsLowCaseChar(char16_t C);
std::u16string fsUpperCase(std::u16string_view S);
std::u16string fsLowerCase(std::u16string_view S);

// Case-insensitive comparison: both texts upper-cased unit by unit, then
// compared by code unit. <0, 0, >0 like strcmp; independent of any locale.
int fsCompareText(std::u16string_view A, std::u16string_view B);
bool fsSameText(std::u16string_view A, std::u16string_view B);

// Each "%s" of Pattern is replaced by the next argument (missing arguments
// give the empty text), "%%" by "%"; anything else is copied.
std::u16string fsFormat(std::u16string_view Pattern, std::initializer_list<std::u16string_view> Args);

std::u16string fsIntToStr(int64_t Value);

// Splits comma text as a string list reads it: parts end at a comma or a
// blank (any code up to 32) outside double quotes; a part in double quotes
// may hold both, with "" standing for one quote; a comma at the very end
// adds one empty part. A code 0 ends the text.
std::vector<std::u16string> fsSplitCommaText(std::u16string_view S);

// The platform's integer syntax: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X";
// nothing may follow. Hexadecimal texts may use the full unsigned width and
// wrap ("$FFFFFFFF" is -1 as a 32-bit integer). False on any other text or
// when the value does not fit.
bool fsTryStrToInt(std::u16string_view S, int32_t& Value);
bool fsTryStrToInt64(std::u16string_view S, int64_t& Value);
// The same, raising EfsConvertError "'S' is not a valid integer value".
int32_t fsStrToInt(std::u16string_view S);
int64_t fsStrToInt64(std::u16string_view S);

// Script source reaches the engine as lines ended by CR LF. Every line break
// (CR LF, a lone LF, a lone CR) becomes CR LF, and a non-empty text that does
// not end with a line break gets one, as a list of lines joined again would.
// Idempotent; the empty text stays empty.
std::u16string fsNormalizeLineBreaks(std::u16string_view S);

// File bytes to engine text: a UTF-8 or UTF-16 (LE or BE) byte-order mark is
// honoured and dropped; otherwise valid UTF-8 is taken as UTF-8 and anything
// else as Windows-1252, so no byte is lost.
std::u16string fsDecodeText(std::string_view Bytes);
// How a text file was written, so that it can be saved the same way.
enum class TfsTextEncoding : uint8_t { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };
// fsDecodeText, also telling which encoding it found.
std::u16string fsDecodeText(std::string_view Bytes, TfsTextEncoding& Encoding);
// Text to file bytes in Encoding, with its byte-order mark where it has
// one. Windows-1252 writes "?" for a character it cannot hold.
std::string fsEncodeText(std::u16string_view Text, TfsTextEncoding Encoding);

// The whole file decoded with fsDecodeText. Raises EfsFOpenError when the
// file cannot be read.
std::u16string fsReadTextFile(const std::filesystem::path& FileName);
// The rest of an open file, decoded the same way.
std::u16string fsReadTextFile(TFileStream& File);
