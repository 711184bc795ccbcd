// The administrator's one-time step that lets pkexec run the launcher as
// root: a copy of the launcher where only root can change it, a file beside
// it that names the installation it serves, and the polkit action. The
// launcher reads that file to know its installation; the tool reads it to
// know whether the copy serves the tool's own installation, and shows the
// step when it is missing. Reads the file system; any thread.
#pragma once

#include <filesystem>
#include <string>

// The file beside the launcher that names the installation root it serves
// (one absolute path).
inline constexpr const char* InstallationFileName = "Installation.TXT";

// The installation root that the file `AFile` names, as a real path. Raises
// platform::Exception with the reason when root alone cannot change the file
// (or a folder on its way), when it holds anything but one absolute path, or
// when that path is no folder.
std::filesystem::path ReadInstallationRecord(const std::filesystem::path& AFile);

// Raises platform::Exception with the reason unless root alone can change
// the launcher `AProgram` and its own folder, by its real path, where the
// files it reads lie (InstallationFileName, "AdminManager.TXT"): that folder
// counts as writable when it is sticky and others may write into it, since
// anyone may then put a missing file there first. The launcher runs as root
// only where this holds, and the tool starts no launcher as root elsewhere.
void CheckLauncherSite(const std::filesystem::path& AProgram);

// The one-time step's three lines for the installation root `ATree` and the
// launcher's system copy `ASystemLauncher`, as shell commands an
// administrator runs: copy the tree's launcher there, name the tree beside
// it, install the polkit action.
std::string OneTimeStepLines(const std::filesystem::path& ATree, const std::filesystem::path& ASystemLauncher);
