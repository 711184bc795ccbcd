// Small stateless functions every program links: Base64, SQL text escaping,
// the program folder, file size, Unix time, line splitting, and the
// settings-password cipher with its zlib stream helpers. Any thread may call
// them; none changes process-wide state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

// Base64 (standard alphabet, "=" padding, one line) of the UTF-8 bytes of S.
std::string Encode64(std::string_view S);
// The inverse; never raises. Groups of four characters; a final shorter group
// is ignored; invalid UTF-8 in the result is replaced.
std::string Decode64(std::string_view S);

// Backslash before every backslash, single and double quote; NUL becomes "\0".
std::string Escape(std::string_view AValue);
// A double quote, Escape(AValue), a double quote.
std::string EscapeAndQuote(std::string_view AValue);

// Folder of the running program, without trailing "/".
std::string GetProgramDir();

// Size of the file, -1 on failure. AWithoutOpen reads the directory entry only.
int64_t GetFileSize(const std::string& AFileName, bool AWithoutOpen);

// Whole seconds from 1970-01-01 00:00:00 to AValue, toward zero; no zone
// conversion.
int64_t DateTimeToUnix(const platform::LocalDateTime& AValue);
// DateTimeToUnix of the current local date and time.
int64_t GetUnixTime();

// Splits at ASeparator; AMax -1 splits everywhere, AMax k gives at most k
// fields with the rest in the last. Always at least one field.
std::vector<std::string> SplitToStrings(std::string_view AStr, char ASeparator, int32_t AMax);

// Settings-password cipher.
enum class TEncryptMode : int { tools_emXor = 0, tools_emXorAndCompress = 1 };
using TBytes = std::vector<uint8_t>;

// The 73-character password key text shared by every program that reads or
// writes stored passwords. A setting with a built-in default; never logged.
const std::string& PasswordKeyText();
// Replaces the key text (for installations that changed it); empty restores
// the default.
void SetPasswordKeyText(const std::string& AKeyText);

// Key bytes from a key text: a zero byte followed by the first L-1 bytes.
TBytes KeyFromText(std::string_view AKey);

// Enciphers the Windows-1252 bytes of the text (the form every reader of
// stored passwords expects). Raises platform::EConvertError (the text of
// PasswordRefusal) for a character the code page cannot hold.
std::string Encrypt(const TBytes& AKey, std::string_view AText, TEncryptMode AMode);
std::string Encrypt(std::string_view AKey, std::string_view AText, TEncryptMode AMode);
// Reads the deciphered bytes as Windows-1252, except bytes that form UTF-8
// with characters beyond ASCII: those are the form earlier versions stored
// and are read as UTF-8. Raises platform::EConvertError for a pair that is
// not hexadecimal.
std::string Decrypt(const TBytes& AKey, std::string_view AText, TEncryptMode AMode);
std::string Decrypt(std::string_view AKey, std::string_view AText, TEncryptMode AMode);

// Why APassword cannot be stored so that Decrypt gives it back: a
// character Windows-1252 cannot hold, or Windows-1252 bytes that read back
// as UTF-8. Empty when it can. For the fields where passwords are typed.
std::string PasswordRefusal(std::string_view APassword);

// Streams are byte buffers here; AOut is replaced.
void EncryptStream(const TBytes& AKey, const std::string& AIn, std::string& AOut, TEncryptMode AMode);
void DecryptStream(const TBytes& AKey, const std::string& AIn, std::string& AOut, TEncryptMode AMode);
// One zlib stream (level 9, window bits 15, memory level 8). Raise
// platform::Exception on failure.
void CompressStream(std::string& AStream);
void DecompressStream(std::string& AStream);
