// Whole numbers typed into the tool's entry fields: the grammar of INI
// integers (decimal, "$" or "0x" hexadecimal, optional sign), blanks around
// the number allowed. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace configtool {

// Raises platform::EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view AText);
// ADefault when the text is not a 32-bit whole number.
int32_t StrToIntDef(std::string_view AText, int32_t ADefault);

// The port a text names: a whole number from 1 to 65535 (ParsePort). Raises
// platform::EConvertError "'<text>' is not a valid integer value" for a text
// that is no whole number, "Port <number> is outside 1 to 65535" for one
// outside that range. Every port field of the tool refuses with these words.
uint16_t CheckedPort(std::string_view AText);
// As CheckedPort, but ADefault, when given, for a text that is no whole
// number (the port fields of the kinds' frames save their default then); a
// whole number outside the range is refused all the same.
uint16_t CheckedPortOrDefault(std::string_view AText, std::optional<uint16_t> ADefault);

}  // namespace configtool
