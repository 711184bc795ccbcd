/*
 * Runs localedef as a child process and judges success by the files it leaves, not by its exit
 * status.
 */
#include "tests/support/TestLocale.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

bool BuildGermanLocale(const std::filesystem::path& Folder) {
  std::vector<std::string> args = {"localedef", "-i", "de_DE", "-f", "UTF-8", (Folder / "de_DE.UTF-8").string()};
  std::vector<char*> argv;
  // By reference: argv must point into the strings in `args`, since a copy's buffer would be gone
  // before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);  // warnings give a non-zero status; the files decide
  return std::filesystem::exists(Folder / "de_DE.UTF-8" / "LC_NUMERIC");
}

}  // namespace testsupport
