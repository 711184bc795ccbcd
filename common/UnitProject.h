// File times, dot-decimal numbers, the instance-file readers the modules
// share and the advanced item settings that target modules apply to values
// before passing them on. Any thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

// Modification time of a regular file at full resolution (nanoseconds since
// 1970), 0 when the trimmed name is empty or no regular file matches.
int64_t GetFileTime(const std::string& AFileIncludingPath);

// General format, at most 15 significant digits, "." as separator; "NAN",
// "INF", "-INF" for the special values. Independent of the process locale.
std::string FloatToStrDot(double Value);
// Parses a "." decimal (blanks around, sign, exponent), also "NAN", "INF" and
// "-INF" in any case. Raises platform::EConvertError naming the text.
double StrToFloatDot(std::string_view Value);

// The task files "Tasks/*.INI" of an instance folder (the extension in any
// case), numbers first by value, then by name; empty without the folder.
std::vector<std::filesystem::path> ListTaskFiles(const std::filesystem::path& AInstanceDir);

// An interval key in milliseconds, kept within 0 .. 2^32-1.
uint32_t ReadIntervalMS(const platform::IniFile& AIni, std::string_view ASection);

// A port as written in a file or typed into a field, blanks around it
// ignored: `IsNumber` when it is a whole number in the grammar of INI
// integers, however large; `Port` that number when it lies from 1 to 65535,
// else 0. The one rule of what a port is, so that no reader takes a number
// beyond the range as another port (its low 16 bits) or as none.
struct TPortText {
  std::string Text;  // trimmed, for messages
  bool IsNumber = false;
  uint16_t Port = 0;
};
TPortText ParsePort(std::string_view AText);

// The key "Port" of `ASection` (ParsePort): `ADefault` when the key is
// missing or its text is no whole number. Any other number outside 1 to
// 65535 raises platform::Exception "Port <text> in section "<section>" of
// <file> is outside 1 to 65535". The modules read their connection's port
// and the store's address ([Connect]) with it; the store's own listening
// port, where 0 asks for any free port, is read by the store itself.
uint16_t ReadPort(const platform::IniFile& AIni, std::string_view ASection, uint16_t ADefault);

// [Connect] "IP" and "Port" of the store settings file "ZOMA_Store.INI": the
// address every client of the store connects to. A missing key, or a port
// text that is no number, gives the default (127.0.0.1, 24488); a port
// outside 1 to 65535 raises (ReadPort).
struct TStoreConnect {
  std::string IP;
  uint16_t Port = 0;
};
// Taken from the settings file as read already (each reader reads it by its
// own rule).
TStoreConnect ReadStoreConnect(const platform::IniFile& AStoreIni);

struct TAdvancedItemConfig {
  struct {
    std::string Multiplier;
    std::string Offset;
  } Normalize;
  struct {
    bool HandleLowLimit = false;
    std::string LowerLimitValue;
    std::string LowerLimitSet;
    bool HandleUpperLimit = false;
    std::string UpperLimitValue;
    std::string UpperLimitSet;
  } Bounds;
  struct {
    std::string Prefix;
    std::string Suffix;
    bool Replace = false;
    std::string SearchValue;
    std::string ReplaceValue;
  } Strings;
  struct {
    std::string ValueTrue;
    std::string ValueFalse;
  } Boolean;
};
using PAdvancedItemConfig = TAdvancedItemConfig*;

// Section "Input" for I == -1, else "Input." + I.
std::string AdvancedSectionName(int32_t I);
void WriteAdvanced(platform::IniFile& INI, const TAdvancedItemConfig& AAdvancedItemConfig, int32_t I);
void ReadAdvanced(const platform::IniFile& INI, TAdvancedItemConfig& AAdvancedItemConfig, int32_t I);

// The rules a target applies to a value it read. Invalid numbers in the
// settings raise platform::EConvertError.
std::string ApplyAdvancedString(const TAdvancedItemConfig& A, std::string_view AValue);
int64_t ApplyAdvancedInteger(const TAdvancedItemConfig& A, int64_t AValue);
double ApplyAdvancedFloat(const TAdvancedItemConfig& A, double AValue);
// The MySQL target's text for a bit.
std::string ApplyAdvancedBoolean(const TAdvancedItemConfig& A, bool AValue);
