// One run of the launcher: parse the command line, find the installation it
// serves, check the command against the allow-list, then do the service
// steps itself (install or remove a unit, start or stop a service, start or
// stop every service of the installation, each with systemctl) or run the
// installation's _Start.sh or _Stop.sh or the administrator's manager. Any
// thread; a run may start several processes, one after another, and leaves
// at most the manager running when it ends.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

// Exit codes besides the waited-for program's own.
inline constexpr int LauncherExitStarted = 0;         // started without waiting
inline constexpr int LauncherExitBadCommandLine = 2;  // nothing runs
inline constexpr int LauncherExitRefused = 3;         // outside the allow-list or unsafe; nothing runs
inline constexpr int LauncherExitCannotStart = 4;     // allowed, but it could not be started

// The launcher's command line from its arguments: its own path in double
// quotes (any double quote in it dropped), then the arguments joined with
// single blanks (the tool hands the whole text as one argument).
std::string LauncherCommandLine(int argc, const char* const* argv);

// Runs the command line ALine (the own path first) as the launcher whose
// real program path is AProgram; AAsRoot when it runs as root (effective
// user 0), which it then does only from a place and with files that root
// alone can change (launcher/LauncherSite.h). Returns the exit code: for the
// service steps 0 or 1 after one line per unit on AOut, as a service
// program's "/INSTALL" and "/UNINSTALL" report (whatever the wait flag says:
// the steps have ended when the launcher does); for _Start.sh and _Stop.sh
// their own; for the manager with the wait flag its own (128 + the signal
// number when a signal ended it), without it LauncherExitStarted; or one of
// the failure codes above, after one line on AErr saying why.
int RunLauncher(std::string_view ALine, const std::filesystem::path& AProgram, bool AAsRoot, std::ostream& AOut,
                std::ostream& AErr);
