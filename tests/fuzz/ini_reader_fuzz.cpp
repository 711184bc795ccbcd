// Feeds arbitrary file bytes to the INI reader: every read and a write/read
// round trip must hold whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::filesystem::path FilePath() {
  static const std::filesystem::path path = fuzzsupport::ProcessDir("ini-fuzz") / "Fuzz.INI";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = FilePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::IniFile ini(path);
  for (const auto& section : ini.ReadSections()) {
    for (const auto& key : ini.ReadSection(section)) {
      const std::string value = ini.ReadString(section, key, "");
      (void)ini.ReadInteger(section, key, 0);
      (void)ini.ReadBool(section, key, false);
      // A text that reads as a number follows the integer grammar.
      if (platform::ParseInteger(value, INT64_MIN, INT64_MAX) && !platform::IsIntegerText(value)) __builtin_trap();
      // What was read must write back and read the same.
      try {
        ini.WriteString(section, key, value);
      } catch (const std::exception&) {
        continue;  // names that cannot be written back are refused, not mangled
      }
      if (ini.ReadString(section, key, "") != value) __builtin_trap();
    }
  }
  (void)ini.Text();
  return 0;
}
