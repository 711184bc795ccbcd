#include "config-tool/core/ToolPaths.h"

#include <system_error>

namespace configtool {

namespace fs = std::filesystem;

namespace {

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

fs::path TToolPaths::LauncherProgram() const {
  std::error_code ec;
  if (fs::is_regular_file(FSystemLauncher, ec)) return FSystemLauncher;
  return LauncherPath() / "ZOMA_Launcher";
}

fs::path TToolPaths::Expand(std::string_view ARelative) const {
  return WithoutTrailingSlash(FToolDir / fs::path(ARelative));
}

bool TToolPaths::KindAvailable(const TInstanceKindDir& AKind) const {
  std::error_code ec;
  return fs::is_directory(ProgramDir(AKind), ec);
}

}  // namespace configtool
