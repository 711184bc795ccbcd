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

}  // namespace configtool
