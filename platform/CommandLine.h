// Command-line switches as the programs read them: "/name" or "-name",
// matched case-insensitively; a value is the next argument, or appended to
// the switch, optionally after ":".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `args` without the program name.
std::vector<std::string> ArgsFromMain(int argc, char** argv);

// True when the bare switch is present ("/INSTALL", "-install").
bool HasSwitch(const std::vector<std::string>& args, std::string_view name);

// The value of switch `name`: "/name value", "/name:value" or "/namevalue".
// Nothing when the switch is absent or has no (or an empty) value. The next
// argument is taken as it is, even when it starts with "/" (a path).
std::optional<std::string> SwitchValue(const std::vector<std::string>& args, std::string_view name);

}  // namespace platform
