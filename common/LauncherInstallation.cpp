/*
 * Links a launcher installed by root to the installation tree it serves. OneTimeStepLines builds
 * the shell commands that copy the launcher into place and write the tree's path to a record
 * beside it; ReadInstallationRecord later turns such a one-line record into a canonical folder
 * path. CheckLauncherSite applies the root-only check to the program and its folder.
 */
#include "common/LauncherInstallation.h"

#include <system_error>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Ownership.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::Quoted;

// APath as one word of a shell command line.
std::string ShellWord(const fs::path& APath) {
  const std::string text = APath.string();
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+:,=@") ==
                           std::string::npos) {
    return text;
  }
  // Within single quotes the shell treats only the quote itself as special, so each one closes the
  // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes '',
  // which still counts as a word.
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

fs::path ReadInstallationRecord(const fs::path& AFile) {
  std::string text;
  try {
    text = platform::ReadRootOnlyFileOrRaise(AFile);
  } catch (const platform::Exception& e) {
    throw platform::Exception(std::string(e.what()) +
                              "; the launcher takes its installation only from a file that root alone can change");
  }
  const std::string line = platform::Trim(text);
  const fs::path tree(line);
  // An empty record fails here too, since an empty path is not absolute.
  if (line.find_first_of("\r\n") != std::string::npos || !tree.is_absolute()) {
    throw platform::Exception(Quoted(AFile.string()) +
                              " must hold one line: the absolute path of the installation root");
  }
  std::error_code error;
  const fs::path real = fs::canonical(tree, error);
  if (error || !fs::is_directory(real, error)) {
    throw platform::Exception(Quoted(AFile.string()) + " names " + Quoted(tree.string()) + ", which is not a folder");
  }
  return real;
}

void CheckLauncherSite(const fs::path& AProgram) {
  platform::CheckOnlyRootCanChange(AProgram);
  std::error_code error;
  const fs::path real = fs::canonical(AProgram, error);
  // The folder is the one holding the file once links are resolved, or the given path's parent if
  // resolving fails.
  platform::CheckOnlyRootCanChange((error ? AProgram : real).parent_path(), platform::StickyEnd::Writable);
}

std::string OneTimeStepLines(const fs::path& ATree, const fs::path& ASystemLauncher) {
  const fs::path launcherDir = ATree / "Launcher";
  // The first command's -D creates missing parent folders, so tee has somewhere to write. A plain
  // redirect would open the record as the calling user, not root.
  return "sudo install -D -o root -g root -m 0755 " + ShellWord(launcherDir / "ZOMA_Launcher") + " " +
         ShellWord(ASystemLauncher) + "\necho " + ShellWord(ATree) + " | sudo tee " +
         ShellWord(ASystemLauncher.parent_path() / InstallationFileName) +
         " >/dev/null\nsudo install -o root -g root -m 0644 " +
         ShellWord(launcherDir / "com.korvat.zoma.launcher.policy") + " /usr/share/polkit-1/actions/";
}
