// Where the configuration tool finds everything: every path starts from the
// tool's own folder (never the process's current folder) and the relative
// folders of the module kind table. Plain values, any thread; ChooseLauncher
// reads the file system.
#pragma once

#include <filesystem>
#include <string>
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
  // The tree's own launcher, in LauncherPath().
  std::filesystem::path TreeLauncher() const { return LauncherPath() / "ZOMA_Launcher"; }
  // Where an administrator installs the copy of the launcher that only root
  // can change (whether it is there or not).
  const std::filesystem::path& SystemLauncher() const { return FSystemLauncher; }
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

// The launcher the tool may run as root, through pkexec or directly, or why
// there is none: Problem, which ends with the administrator's one-time step.
struct TLauncherChoice {
  std::filesystem::path Program;  // empty when there is none
  std::string Problem;
};

// The tool never runs as root a launcher that another account can change,
// weighed as the launcher weighs itself (CheckLauncherSite): the system copy
// when root alone can change it and its folder and its "Installation.TXT"
// names this tree; else the tree's own launcher when root alone can change
// it and its folder (a tree laid out by root, as run.sh does); else none.
TLauncherChoice ChooseLauncher(const TToolPaths& APaths);

}  // namespace configtool
