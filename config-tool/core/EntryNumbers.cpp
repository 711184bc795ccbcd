/*
 * Converts typed text to numbers along two paths. General integers go through Parse, whose empty
 * result becomes either an exception or the caller's default; ports go through ParsePort, which
 * tells text that is no number from a number out of range.
 */
#include "config-tool/core/EntryNumbers.h"

#include <limits>
#include <optional>
#include <string>

#include "common/UnitProject.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace configtool {

namespace {

// The limits passed to ParseInteger make the cast below lossless: "2147483648" gives no value
// instead of wrapping to a negative one.
std::optional<int32_t> Parse(std::string_view AText) {
  const std::string trimmed = platform::Trim(AText);
  const std::optional<int64_t> value =
      platform::ParseInteger(trimmed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

}  // namespace

int32_t StrToInt(std::string_view AText) {
  const std::optional<int32_t> value = Parse(AText);
  if (!value) throw platform::EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return *value;
}

int32_t StrToIntDef(std::string_view AText, int32_t ADefault) { return Parse(AText).value_or(ADefault); }

uint16_t CheckedPort(std::string_view AText) {
  // Without a default, text that is no number raises.
  return CheckedPortOrDefault(AText, std::nullopt);
}

uint16_t CheckedPortOrDefault(std::string_view AText, std::optional<uint16_t> ADefault) {
  const TPortText port = ParsePort(AText);
  // Tested before the range, since the default replaces only non-numbers: with default 502, "abc"
  // gives 502 but "70000" raises.
  if (!port.IsNumber) {
    if (ADefault) return *ADefault;
    throw platform::EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  }
  // In the words the modules use for the same fault in a file.
  if (port.Port == 0) throw platform::EConvertError("Port " + port.Text + " is outside 1 to 65535");
  return port.Port;
}

}  // namespace configtool
