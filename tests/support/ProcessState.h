// What /proc tells of another process, for tests that check that a process
// they did not start themselves has ended.
#pragma once

#include <optional>
#include <string>

#include "platform/Files.h"

namespace testsupport {

// Whether the process `pid` has ended: gone, or a zombie that its parent
// has not reaped yet.
inline bool ProcessEnded(const std::string& pid) {
  const std::optional<std::string> stat = platform::ReadFileBytes("/proc/" + pid + "/stat");
  if (!stat) return true;
  // The name in parentheses may hold anything; the state follows the last ")".
  const size_t name = stat->rfind(')');
  return name == std::string::npos || stat->compare(name, 3, ") Z") == 0;
}

}  // namespace testsupport
