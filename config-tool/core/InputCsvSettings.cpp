/*
 * Copies the CSV import settings between a plain struct and an INI object held by the caller.
 * Reader and writer use the same section and the same six keys, so a key changed in one must
 * change in the other.
 */
#include "config-tool/core/InputCsvSettings.h"

namespace configtool {

namespace {

const char* const Section = "Import";

}  // namespace

TInputCsvSettings ReadInputCsvSettings(const platform::IniFile& AIni) {
  // The struct's initial values are the only source of defaults; a missing "Delimiter", for
  // example, reads as ";".
  const TInputCsvSettings defaults;
  TInputCsvSettings settings;
  settings.Dir = AIni.ReadString(Section, "Dir", defaults.Dir);
  settings.Mask = AIni.ReadString(Section, "Mask", defaults.Mask);
  settings.Delimiter = AIni.ReadString(Section, "Delimiter", defaults.Delimiter);
  settings.Quote = AIni.ReadString(Section, "Quote", defaults.Quote);
  settings.IntervalMS = AIni.ReadInteger(Section, "IntervalMS", defaults.IntervalMS);
  settings.NotFirstLine = AIni.ReadBool(Section, "NotFirstLine", defaults.NotFirstLine);
  return settings;
}

// Writes values equal to their defaults too, and leaves updating the file to the caller.
void WriteInputCsvSettings(platform::IniFile& AIni, const TInputCsvSettings& ASettings) {
  AIni.WriteString(Section, "Dir", ASettings.Dir);
  AIni.WriteString(Section, "Mask", ASettings.Mask);
  AIni.WriteString(Section, "Delimiter", ASettings.Delimiter);
  AIni.WriteString(Section, "Quote", ASettings.Quote);
  AIni.WriteInteger(Section, "IntervalMS", ASettings.IntervalMS);
  AIni.WriteBool(Section, "NotFirstLine", ASettings.NotFirstLine);
}

}  // namespace configtool
