// The instance settings of the kind "Input CSV", whose module program is not
// part of this system: section "Import" of "Config.INI" (which folder and
// file to import, how the text is split, how often) and "VariableNames.DAT"
// (one variable name per line). Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/IniFile.h"

namespace configtool {

inline constexpr const char* CsvVariableNamesFile = "VariableNames.DAT";

struct TInputCsvSettings {
  std::string Dir;
  std::string Mask;
  std::string Delimiter = ";";
  std::string Quote = "\"";
  int32_t IntervalMS = 1000;
  bool NotFirstLine = true;
};

// The keys of section "Import"; missing keys give the defaults above.
TInputCsvSettings ReadInputCsvSettings(const platform::IniFile& AIni);
// Writes the six keys in the order "Dir", "Mask", "Delimiter", "Quote",
// "IntervalMS", "NotFirstLine".
void WriteInputCsvSettings(platform::IniFile& AIni, const TInputCsvSettings& ASettings);

}  // namespace configtool
