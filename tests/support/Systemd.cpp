#include "tests/support/Systemd.h"

#include "platform/Process.h"
#include "platform/Text.h"

namespace testsupport {

std::filesystem::path UnitDir(const std::filesystem::path& root) { return root / "etc" / "systemd" / "system"; }

std::string UnitFileState(const std::filesystem::path& root, std::string_view unit) {
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = true;
  const platform::ProcessResult result =
      platform::RunProcess({"systemctl", "--root=" + root.string(), "is-enabled", std::string(unit)}, options);
  return platform::Trim(result.Output);
}

}  // namespace testsupport
