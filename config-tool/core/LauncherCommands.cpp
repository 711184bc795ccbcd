/*
 * Builds each launcher command as one string: wait flag, quoted working folder, then program and
 * parameters. Install and removal share one builder and ask the launcher to wait; everything else
 * goes out with "0 " and the system folder as working folder. Commands for a single instance check
 * its name before any text is built and return nothing if it fails, while store and
 * whole-installation commands take no user input and always give a text. The administrator's
 * command alone takes its program from a file.
 */
#include "config-tool/core/LauncherCommands.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Text.h"

namespace configtool {

namespace {

// Compares plain ASCII ranges, so the locale has no influence and the bytes of a non-ASCII UTF-8
// character are all rejected.
bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Quoted(std::string_view AText) { return "\"" + std::string(AText) + "\""; }

std::string WaitFlag(bool AWait) { return AWait ? "1 " : "0 "; }

std::optional<TLauncherCommand> ServiceModeCommand(const TInstanceKindDir& AKind, std::string_view AInstance,
                                                   bool AInstall) {
  if (!IsInstanceName(AInstance)) return std::nullopt;
  const std::string programDir(AKind.ProgramDir);
  // For an instance "Line1" an install reads: 1 "<ProgramDir>" "<ProgramDir>/<Service>" /INSTALL
  // /name "<ServicePrefix>Line1" /display "<ServiceName>Line1". Removal ends after the /name
  // value.
  std::string text = WaitFlag(true) + Quoted(programDir) + " " +
                     Quoted(programDir + "/" + std::string(AKind.Service)) +
                     (AInstall ? " /INSTALL /name " : " /UNINSTALL /name ") +
                     Quoted(std::string(AKind.ServicePrefix) + std::string(AInstance));
  if (AInstall) text += " /display " + Quoted(std::string(AKind.ServiceName) + std::string(AInstance));
  return TLauncherCommand{std::move(text)};
}

TLauncherCommand SystemctlCommand(const TToolPaths& APaths, std::string_view AVerb, std::string_view AService) {
  return {WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " systemctl " + std::string(AVerb) + " " +
          std::string(AService) + ".service"};
}

// The unit name goes into the text without quotes, so the name check has to come before
// SystemctlCommand.
std::optional<TLauncherCommand> InstanceSystemctl(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                                  std::string_view AInstance, std::string_view AVerb) {
  if (!IsInstanceName(AInstance)) return std::nullopt;
  return SystemctlCommand(APaths, AVerb, std::string(AKind.ServicePrefix) + std::string(AInstance));
}

TLauncherCommand RootScript(const TToolPaths& APaths, std::string_view AScript) {
  return {WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " /bin/sh " +
          Quoted((APaths.Root() / AScript).string())};
}

}  // namespace

TFilteredName FilterInstanceName(std::string_view AName, int ACaret) {
  TFilteredName result;
  for (size_t i = 0; i < AName.size(); ++i) {
    if (!IsNameChar(AName[i])) continue;
    result.Name += AName[i];
    // Counts the kept characters left of the old caret: "a-b c" with caret 4 gives "abc" with
    // caret 2. A caret past the end lands at the end of the result, a negative one at 0.
    if (static_cast<int>(i) < ACaret) ++result.Caret;
  }
  return result;
}

std::optional<TLauncherCommand> InstallCommand(const TInstanceKindDir& AKind, std::string_view AInstance) {
  return ServiceModeCommand(AKind, AInstance, true);
}

std::optional<TLauncherCommand> RemoveCommand(const TInstanceKindDir& AKind, std::string_view AInstance) {
  return ServiceModeCommand(AKind, AInstance, false);
}

std::optional<TLauncherCommand> StartCommand(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                             std::string_view AInstance) {
  return InstanceSystemctl(APaths, AKind, AInstance, "start");
}

std::optional<TLauncherCommand> StopCommand(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                            std::string_view AInstance) {
  return InstanceSystemctl(APaths, AKind, AInstance, "stop");
}

TLauncherCommand StartStoreCommand(const TToolPaths& APaths) {
  return SystemctlCommand(APaths, "start", StoreServiceName);
}

TLauncherCommand StopStoreCommand(const TToolPaths& APaths) {
  return SystemctlCommand(APaths, "stop", StoreServiceName);
}

TLauncherCommand StartAllCommand(const TToolPaths& APaths) { return RootScript(APaths, "_Start.sh"); }

TLauncherCommand StopAllCommand(const TToolPaths& APaths) { return RootScript(APaths, "_Stop.sh"); }

std::optional<TLauncherCommand> AdminManagerCommand(const TToolPaths& APaths) {
  const std::filesystem::path launcher = ChooseLauncher(APaths).Program;
  if (launcher.empty()) return std::nullopt;
  const auto text = platform::ReadRootOnlyFile(launcher.parent_path() / AdminManagerFileName);
  if (!text) return std::nullopt;
  // Trimmed before the test for line breaks, so a final newline does not count as a second line; a
  // break that remains lies between two texts and refuses the file.
  const std::string line = platform::Trim(*text);
  if (line.empty() || std::any_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    return std::nullopt;
  }
  // Not quoted, because the line already holds a program together with its parameters.
  return TLauncherCommand{WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " " + line};
}

}  // namespace configtool
