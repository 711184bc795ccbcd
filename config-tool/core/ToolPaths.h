// Where the configuration tool finds everything: every path starts from the
// tool's own folder (never the process's current folder) and the relative
// folders of the module kind table. Plain values, any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/ModuleKinds.h"

namespace configtool {

class TToolPaths {
 public:
  // `AToolDir`: the folder of the tool's program (tests pass a temporary
  // installation tree's "Config" folder). `ASystemLauncher`: the launcher's
  // copy that only root can change, which the administrator installs once
  // (tests pass their own).
  explicit TToolPaths(std::filesystem::path AToolDir);
  TToolPaths(std::filesystem::path AToolDir, std::filesystem::path ASystemLauncher);

  const std::filesystem::path& ToolDir() const { return FToolDir; }
  // The installation root, the folder above the tool's.
  std::filesystem::path Root() const;
  // The tool folder + "/../Launcher", expanded.
  std::filesystem::path LauncherPath() const;
  // The launcher the tool runs: the system copy when it is there, else the
  // tree's own (which refuses to act as root unless root alone can change
  // it). Its folder holds the administrator's "AdminManager.TXT".
  std::filesystem::path LauncherProgram() const;
  // The folder the system commands (systemctl, /bin/sh) run in.
  std::filesystem::path WindowsPath() const { return "/"; }

  // A relative folder of the kind table resolved against the tool folder,
  // without a trailing "/" (symbolic links are not resolved).
  std::filesystem::path Expand(std::string_view ARelative) const;
  std::filesystem::path ProgramDir(const TInstanceKindDir& AKind) const { return Expand(AKind.ProgramDir); }
  std::filesystem::path InstancesDir(const TInstanceKindDir& AKind) const { return Expand(AKind.Dir); }
  // True when the kind's program folder exists.
  bool KindAvailable(const TInstanceKindDir& AKind) const;

 private:
  std::filesystem::path FToolDir;
  std::filesystem::path FSystemLauncher;
};

}  // namespace configtool
