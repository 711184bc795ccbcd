// The command texts the tool hands to the launcher, in their Linux form: an
// optional wait flag ("1 " waits, "0 " does not), the working folder in
// double quotes, the program and its parameters. Install and removal name the
// kind's service program with its "/INSTALL" or "/UNINSTALL" switches (the
// launcher writes or removes the unit itself); start and stop name
// systemctl, start all and stop all the installation's "_Start.sh" and
// "_Stop.sh" with /bin/sh (the launcher does these steps itself or runs the
// script, and waits for them either way). Pure functions, any thread, but
// AdminManagerCommand, which reads files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/ModuleKinds.h"
#include "config-tool/core/ToolPaths.h"

namespace configtool {

struct TLauncherCommand {
  // The launcher's whole command line after its own path, its wait flag
  // first.
  std::string Text;

  bool operator==(const TLauncherCommand&) const = default;
};

// The name with every character but letters and digits removed, and where
// the caret (a character position in `AName`) lands in the result.
struct TFilteredName {
  std::string Name;
  int Caret = 0;
};
TFilteredName FilterInstanceName(std::string_view AName, int ACaret);

// Each returns nothing when the instance name is not valid (IsInstanceName).
std::optional<TLauncherCommand> InstallCommand(const TInstanceKindDir& AKind, std::string_view AInstance);
std::optional<TLauncherCommand> RemoveCommand(const TInstanceKindDir& AKind, std::string_view AInstance);
std::optional<TLauncherCommand> StartCommand(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                             std::string_view AInstance);
std::optional<TLauncherCommand> StopCommand(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                            std::string_view AInstance);

TLauncherCommand StartStoreCommand(const TToolPaths& APaths);
TLauncherCommand StopStoreCommand(const TToolPaths& APaths);
TLauncherCommand StartAllCommand(const TToolPaths& APaths);
TLauncherCommand StopAllCommand(const TToolPaths& APaths);

// The administrator's service-manager command: the one line of the file
// AdminManagerFileName beside the launcher the tool runs (ChooseLauncher),
// run without waiting in the system folder. Nothing when there is no such
// launcher, or the file is missing, empty, holds more than one line, or
// root alone cannot change it: the launcher runs the command only then.
inline constexpr std::string_view AdminManagerFileName = "AdminManager.TXT";
std::optional<TLauncherCommand> AdminManagerCommand(const TToolPaths& APaths);

}  // namespace configtool
