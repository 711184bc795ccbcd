#include "config-tool/core/LauncherCommands.h"

#include <sys/stat.h>

#include "platform/Files.h"

namespace configtool {

namespace {

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Quoted(std::string_view AText) { return "\"" + std::string(AText) + "\""; }

std::string WaitFlag(bool AWait) { return AWait ? "1 " : "0 "; }

std::optional<TLauncherCommand> ServiceModeCommand(const TInstanceKindDir& AKind, std::string_view AInstance,
                                                   bool AInstall) {
  if (!IsValidInstanceName(AInstance)) return std::nullopt;
  const std::string programDir(AKind.ProgramDir);
  std::string text = WaitFlag(true) + Quoted(programDir) + " " +
                     Quoted(programDir + "/" + std::string(AKind.Service)) +
                     (AInstall ? " /INSTALL /name " : " /UNINSTALL /name ") +
                     Quoted(std::string(AKind.ServicePrefix) + std::string(AInstance));
  if (AInstall) text += " /display " + Quoted(std::string(AKind.ServiceName) + std::string(AInstance));
  return TLauncherCommand{true, std::move(text)};
}

TLauncherCommand SystemctlCommand(const TToolPaths& APaths, std::string_view AVerb, std::string_view AService) {
  return {false, WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " systemctl " + std::string(AVerb) +
                     " " + std::string(AService) + ".service"};
}

std::optional<TLauncherCommand> InstanceSystemctl(const TToolPaths& APaths, const TInstanceKindDir& AKind,
                                                  std::string_view AInstance, std::string_view AVerb) {
  if (!IsValidInstanceName(AInstance)) return std::nullopt;
  return SystemctlCommand(APaths, AVerb, std::string(AKind.ServicePrefix) + std::string(AInstance));
}

TLauncherCommand RootScript(const TToolPaths& APaths, std::string_view AScript) {
  return {false, WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " /bin/sh " +
                     Quoted((APaths.Root() / AScript).string())};
}

}  // namespace

bool IsValidInstanceName(std::string_view AName) {
  if (AName.empty() || AName.size() > MaxInstanceNameLength) return false;
  for (char c : AName) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

TFilteredName FilterInstanceName(std::string_view AName, int ACaret) {
  TFilteredName result;
  for (size_t i = 0; i < AName.size(); ++i) {
    if (!IsNameChar(AName[i])) continue;
    result.Name += AName[i];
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
  const auto file = APaths.LauncherPath() / AdminManagerFileName;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  const auto text = platform::ReadFileBytes(file);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find_first_of("\r\n"));
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  return TLauncherCommand{false, WaitFlag(false) + Quoted(APaths.WindowsPath().string()) + " " + line};
}

}  // namespace configtool
