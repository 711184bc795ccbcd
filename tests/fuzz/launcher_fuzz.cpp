// Feeds arbitrary command lines to the launcher's parser and allow-list
// against a fake installation (never running or installing anything). A line
// is refused with the launcher's own exceptions or yields a plan that is
// exactly one of the allowed commands; parsing what the parser took apart, put together
// again, gives the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ModuleKinds.h"
#include "launcher/AllowList.h"
#include "launcher/LauncherCommandLine.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// The administrator's manager command of the fake installation.
constexpr std::string_view ManagerLine = "\"/opt/Service Manager/manager\" --open \"two words\"";

// <scratch>/Launcher, with the manager file beside it (honoured only when
// root owns it, as it does when the harness runs as root).
const fs::path& LauncherDir() {
  static const fs::path launcher = [] {
    const fs::path dir = fuzzsupport::ProcessDir("launcher-fuzz") / "Launcher";
    fs::create_directories(dir);
    std::ofstream(dir / AdminManagerFileName) << ManagerLine << "\n";
    fs::permissions(dir / AdminManagerFileName, fs::perms(0644));
    return dir;
  }();
  return launcher;
}

bool HasControlChar(std::string_view AText) {
  for (const char c : AText) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool Clean(const fs::path& APath) {
  if (!APath.is_absolute() || HasControlChar(APath.string())) return false;
  for (const fs::path& part : APath) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

bool IsUnit(std::string_view AUnit) {
  if (AUnit == "ZOMA_StoreSvc.service") return true;
  if (!AUnit.ends_with(".service")) return false;
  const std::string_view service = AUnit.substr(0, AUnit.size() - 8);
  for (const TInstanceKindDir& kind : InstanceKindDirs) {
    if (service.starts_with(kind.ServicePrefix) && IsInstanceName(service.substr(kind.ServicePrefix.size()))) {
      return true;
    }
  }
  return false;
}

// The command's working folder as a path: from the launcher's folder when
// relative, lexically normal, without a trailing "/".
fs::path WorkingFolder(const TLauncherCommand& ACommand) {
  fs::path folder = (LauncherDir() / UnquoteLauncherText(ACommand.WorkingDirectory)).lexically_normal();
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  return folder;
}

// The plan of the allowed command ACommand is one of the allowed commands of
// the installation.
void CheckPlan(const TLauncherCommand& ACommand, const TLaunchPlan& APlan) {
  const fs::path& launcher = LauncherDir();
  const fs::path root = launcher.parent_path();
  Check(Clean(APlan.Program) && Clean(WorkingFolder(ACommand)));
  for (const std::string& argument : APlan.Arguments) Check(!HasControlChar(argument));
  const std::vector<std::string>& args = APlan.Arguments;
  // Only a kind program's installation or removal names its kind.
  Check((APlan.Action == TLaunchAction::InstallService || APlan.Action == TLaunchAction::RemoveService) ==
        (APlan.Kind != nullptr));
  if (APlan.Program.filename() == "systemctl") {
    Check(APlan.Action == TLaunchAction::ControlService && args.size() == 2 &&
          (args[0] == "start" || args[0] == "stop") && IsUnit(args[1]));
    return;
  }
  if (APlan.Program == "/bin/sh") {
    Check(APlan.Action == TLaunchAction::ControlAll && args.size() == 1 &&
          (args[0] == (root / "_Start.sh").string() || args[0] == (root / "_Stop.sh").string()));
    return;
  }
  if (APlan.Program == "/opt/Service Manager/manager") {
    Check(APlan.Action == TLaunchAction::Run && args == std::vector<std::string>{"--open", "two words"});
    return;
  }
  for (const TInstanceKindDir& kind : InstanceKindDirs) {
    const fs::path programDir = (launcher / kind.ProgramDir).lexically_normal();
    if (APlan.Program != programDir / kind.Service) continue;
    Check(APlan.Kind == &kind && WorkingFolder(ACommand) == programDir);
    Check(args.size() == 5 || args.size() == 3);
    Check(args[1] == "/name" && args[2].starts_with(kind.ServicePrefix) &&
          IsInstanceName(std::string_view(args[2]).substr(kind.ServicePrefix.size())));
    if (args.size() == 5) {
      Check(APlan.Action == TLaunchAction::InstallService && args[0] == "/INSTALL" && args[3] == "/display" &&
            args[4] == std::string(kind.ServiceName) + args[2].substr(kind.ServicePrefix.size()));
    } else {
      Check(APlan.Action == TLaunchAction::RemoveService && args[0] == "/UNINSTALL");
    }
    return;
  }
  Check(false);  // a program outside the allow-list
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  TLauncherCommand command;
  try {
    command = ParseLauncherCommandLine(line);
  } catch (const ELauncherCommandLine&) {
    return 0;
  }
  // The tool's form of the same command parses to the same parts.
  const std::string again = "\"/opt/zoma/Launcher/ZOMA_Launcher\" " + std::string(command.Wait ? "1 " : "0 ") +
                            command.WorkingDirectory + " " + command.Command + " " + command.Parameter;
  const TLauncherCommand reparsed = ParseLauncherCommandLine(again);
  Check(reparsed.Wait == command.Wait && reparsed.WorkingDirectory == command.WorkingDirectory &&
        reparsed.Command == command.Command && reparsed.Parameter == command.Parameter);
  try {
    CheckPlan(command, CheckLauncherCommand(command, LauncherDir()));
  } catch (const ECommandRefused&) {
  } catch (const platform::Exception&) {
    // An allowed program missing from the safe path.
  }
  return 0;
}
