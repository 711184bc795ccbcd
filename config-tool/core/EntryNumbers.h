// Whole numbers typed into the tool's entry fields: the grammar of INI
// integers (decimal, "$" or "0x" hexadecimal, optional sign), blanks around
// the number allowed. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace configtool {

// Raises platform::EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view AText);
// ADefault when the text is not a 32-bit whole number.
int32_t StrToIntDef(std::string_view AText, int32_t ADefault);

}  // namespace configtool
