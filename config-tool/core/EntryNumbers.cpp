#include "config-tool/core/EntryNumbers.h"

#include <limits>
#include <optional>
#include <string>

#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace configtool {

namespace {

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

namespace {

// Any whole number, however large, so that one outside the ports' range is
// told as such rather than as no number.
std::optional<int64_t> ParseWide(std::string_view ATrimmed) {
  return platform::ParseInteger(ATrimmed, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

uint16_t InRange(int64_t APort, const std::string& ATrimmed) {
  // In the words the modules use for the same fault in a file.
  if (APort < 1 || APort > 65535) throw platform::EConvertError("Port " + ATrimmed + " is outside 1 to 65535");
  return static_cast<uint16_t>(APort);
}

}  // namespace

uint16_t CheckedPort(std::string_view AText) {
  const std::string trimmed = platform::Trim(AText);
  const std::optional<int64_t> port = ParseWide(trimmed);
  if (!port) throw platform::EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return InRange(*port, trimmed);
}

uint16_t CheckedPortOrDefault(std::string_view AText, uint16_t ADefault) {
  const std::string trimmed = platform::Trim(AText);
  const std::optional<int64_t> port = ParseWide(trimmed);
  return port ? InRange(*port, trimmed) : ADefault;
}

}  // namespace configtool
