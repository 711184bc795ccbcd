// Where the launcher runs, which installation it serves, and the checks that
// keep what it does as root out of other accounts' hands: the installation
// tree belongs to an ordinary account, so the launcher that pkexec runs is a
// copy that only root can change, beside a file that names the tree it
// serves. Reads the file system; any thread.
#pragma once

#include <filesystem>

#include "common/LauncherInstallation.h"
#include "launcher/AllowList.h"

// Without InstallationFileName beside it the launcher serves the folder
// above its own folder.

// Where an administrator installs the launcher that pkexec runs; the polkit
// action names it.
inline constexpr const char* SystemLauncherProgram = ZOMA_SYSTEM_LAUNCHER;

struct TLauncherSite {
  // The running launcher's real folder: "AdminManager.TXT" and
  // "Installation.TXT" lie here.
  std::filesystem::path OwnDir;
  // The installation root, a real path.
  std::filesystem::path Tree;
  // Relative paths of the tool's commands start here.
  std::filesystem::path LauncherDir() const { return Tree / "Launcher"; }
};

// The site of the launcher whose real program path is AProgram. Raises
// ECommandRefused with the reason and what an administrator must do when
// InstallationFileName is there but root alone cannot change it, or it names
// no folder; and, when AAsRoot, when another account can change the launcher
// itself (the file or a folder on its way) or put files beside it (its own
// folder sticky and writable by others counts as writable).
TLauncherSite LauncherSite(const std::filesystem::path& AProgram, bool AAsRoot);

// The kind program of an installation or removal must lie in the
// installation by its real path (AProgram, lexically inside the real tree,
// is its own real path). Raises ECommandRefused when a symbolic link on the
// way leads elsewhere, platform::Exception when there is no such program
// file.
void CheckTreeProgram(const std::filesystem::path& AProgram);

// Before the launcher runs APlan as root: raises ECommandRefused with the
// reason unless root alone can change its program and, for /bin/sh, the
// script it runs ("_Start.sh", "_Stop.sh").
void CheckRunAsRoot(const TLaunchPlan& APlan);
