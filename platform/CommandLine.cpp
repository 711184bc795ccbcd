// Command-line switches: "/name" or "-name", case-insensitive, with the value
// as the next argument or appended to the switch. Pure functions; any thread
// may call them.
#include "platform/CommandLine.h"

#include "platform/Text.h"

namespace platform {

namespace {

bool IsSwitch(std::string_view arg) { return !arg.empty() && (arg[0] == '/' || arg[0] == '-'); }

}  // namespace

std::vector<std::string> ArgsFromMain(int argc, char** argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  return args;
}

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (IsSwitch(arg) && SameTextAscii(std::string_view(arg).substr(1), name)) return true;
  }
  return false;
}

std::optional<std::string> SwitchValue(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!IsSwitch(arg) || arg.size() - 1 < name.size() ||
        !SameTextAscii(arg.substr(1, name.size()), name)) {
      continue;
    }
    // The first argument that carries the switch decides, value or not; an
    // empty value counts as none.
    std::string_view value = arg.substr(1 + name.size());
    if (value.empty()) {
      if (i + 1 < args.size()) value = args[i + 1];
    } else if (value.front() == ':') {
      value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace platform
