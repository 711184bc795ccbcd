// One run of the launcher: parse the command line, check it against the
// allow-list, run the program and wait for it or not. Any thread; the run
// reads the launcher's installation and starts one process.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

// Exit codes besides the waited-for program's own.
inline constexpr int LauncherExitStarted = 0;         // started without waiting
inline constexpr int LauncherExitBadCommandLine = 2;  // nothing runs
inline constexpr int LauncherExitRefused = 3;         // outside the allow-list; nothing runs
inline constexpr int LauncherExitCannotStart = 4;     // allowed, but it could not be started

// The launcher's command line from its arguments: its own path in double
// quotes (any double quote in it dropped), then the arguments joined with
// single blanks (the tool hands the whole text as one argument).
std::string LauncherCommandLine(int argc, const char* const* argv);

// Runs the command line ALine (the own path first) for the installation
// whose launcher folder is ALauncherDir. Returns the exit code: with the wait
// flag the program's (128 + the signal number when a signal ended it),
// without it LauncherExitStarted; or one of the failure codes above, after
// one line on AErr saying why.
int RunLauncher(std::string_view ALine, const std::filesystem::path& ALauncherDir, std::ostream& AErr);
