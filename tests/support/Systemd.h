// Service units installed into a test's systemd root folder
// (ZOMA_SYSTEMD_ROOT), read back with the real systemctl, which works on such
// a root without a running systemd.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The unit folder below `root`: "<root>/etc/systemd/system".
std::filesystem::path UnitDir(const std::filesystem::path& root);

// What "systemctl --root=<root> is-enabled <unit>" prints, trimmed:
// "enabled", "disabled", or its error message (standard error included).
std::string UnitFileState(const std::filesystem::path& root, std::string_view unit);

}  // namespace testsupport
