/*
 * Derives the installation's folders from the tool's own folder and picks the launcher that may
 * run as root. Paths are worked out on their text alone; only KindAvailable and ChooseLauncher
 * look at the disk. ChooseLauncher tries the system copy, then the tree's own, and collects a
 * reason from each for the final message.
 */
#include "config-tool/core/ToolPaths.h"

#include <system_error>

#include "common/LauncherInstallation.h"
#include "platform/Exception.h"

namespace configtool {

namespace fs = std::filesystem;

namespace {

// "/x/Config/" becomes "/x/Config", while "/" stays as it is. Without this, going up one folder
// could merely drop the slash.
fs::path WithoutTrailingSlash(fs::path APath) {
  APath = APath.lexically_normal();
  if (!APath.has_filename() && APath.has_parent_path() && APath != APath.root_path()) APath = APath.parent_path();
  return APath;
}

}  // namespace

TToolPaths::TToolPaths(fs::path AToolDir) : TToolPaths(std::move(AToolDir), ZOMA_SYSTEM_LAUNCHER) {}

TToolPaths::TToolPaths(fs::path AToolDir, fs::path ASystemLauncher)
    : FToolDir(WithoutTrailingSlash(std::move(AToolDir))), FSystemLauncher(std::move(ASystemLauncher)) {}

fs::path TToolPaths::Root() const { return Expand(".."); }

fs::path TToolPaths::LauncherPath() const { return Expand("../Launcher"); }

// "/x/Config" with "../Launcher" gives "/x/Launcher".
fs::path TToolPaths::Expand(std::string_view ARelative) const {
  return WithoutTrailingSlash(FToolDir / fs::path(ARelative));
}

bool TToolPaths::KindAvailable(const TInstanceKindDir& AKind) const {
  // With the error code, a folder that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  return fs::is_directory(ProgramDir(AKind), ec);
}

TLauncherChoice ChooseLauncher(const TToolPaths& APaths) {
  const fs::path& system = APaths.SystemLauncher();
  std::error_code ec;
  std::string systemProblem;
  bool otherTree = false;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // check.
  if (!fs::exists(fs::symlink_status(system, ec))) {
    systemProblem = "there is no launcher at " + system.string();
  } else {
    try {
      CheckLauncherSite(system);
      const fs::path served = ReadInstallationRecord(system.parent_path() / InstallationFileName);
      // Root() keeps symbolic links; they are resolved here because the recorded path is compared
      // exactly.
      const fs::path own = fs::weakly_canonical(APaths.Root(), ec);
      if (served == own) return {system, {}};
      // Reached only when the copy passed its check and its record was read; it selects the
      // message about serving another tree.
      otherTree = true;
      systemProblem = "The launcher " + system.string() + " serves the installation " + served.string() +
                      ", not this one (" + APaths.Root().string() + ")";
    } catch (const platform::Exception& e) {
      systemProblem = "the launcher " + system.string() + " cannot be used: " + e.what();
    }
  }

  const fs::path tree = APaths.TreeLauncher();
  std::string treeProblem = "there is no launcher at " + tree.string();
  if (fs::exists(fs::symlink_status(tree, ec))) {
    try {
      CheckLauncherSite(tree);
      return {tree, {}};
    } catch (const platform::Exception& e) {
      treeProblem = e.what();
    }
  }

  const std::string step = OneTimeStepLines(APaths.Root(), system);
  if (otherTree) {
    return {{},
            systemProblem + ", and " + treeProblem +
                ". One copy serves one installation; to have it serve this one, an administrator runs:\n\n" + step};
  }
  return {{},
          "The administrator's one-time step is missing: " + systemProblem + ", and " + treeProblem +
              ". The tool runs no launcher as administrator that another account can change; an administrator "
              "installs it once:\n\n" +
              step};
}

}  // namespace configtool
