// The launcher's allow-list: the launcher runs as administrator, so it does
// nothing but the commands the configuration tool builds, checked against the
// installation it serves (the root R; relative paths start from R/Launcher):
// - R/<kind folder>/<kind service program> in R/<kind folder> with exactly
//   "/INSTALL /name <prefix><name> /display <display prefix><name>" or
//   "/UNINSTALL /name <prefix><name>" (module kind table; name: letters and
//   digits): the launcher installs or removes that service's unit itself and
//   does not run the program;
// - "systemctl start|stop <prefix><name>.service" and
//   "systemctl start|stop ZOMA_StoreSvc.service": the launcher starts or
//   stops that service itself and waits for it;
// - "/bin/sh R/_Start.sh" and "/bin/sh R/_Stop.sh": start or stop every
//   service of the installation (the launcher runs the script only where
//   root alone can change it, and otherwise does its steps itself);
// - the administrator's service-manager command, the one line of
//   "AdminManager.TXT" beside the running launcher, when only root can change
//   that file.
// Pure apart from reading that file; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/ModuleKinds.h"
#include "launcher/LauncherCommandLine.h"
#include "platform/Exception.h"

// A command outside the allow-list; nothing runs (exit code 3).
class ECommandRefused : public platform::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ECommandRefused"; }
};

// The file beside the launcher that holds the administrator's
// service-manager command: the program (in double quotes when it holds
// blanks) and its parameters, on one line.
inline constexpr const char* AdminManagerFileName = "AdminManager.TXT";

// The PATH the launcher's programs run with, and on which "systemctl" and a
// bare manager program are looked up (pkexec clears the environment).
inline constexpr const char* LauncherSafePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

enum class TLaunchAction {
  Run,             // run Program with Arguments
  InstallService,  // install the unit of the kind program Program (Arguments as the tool wrote them)
  RemoveService,   // remove the unit named in Arguments
  ControlService,  // systemctl (Program) start or stop (Arguments[0]) of one unit (Arguments[1])
  ControlAll,      // the installation's _Start.sh or _Stop.sh (Arguments[0]) through /bin/sh (Program)
};

// What an allowed command does.
struct TLaunchPlan {
  TLaunchAction Action = TLaunchAction::Run;
  std::filesystem::path Program;       // absolute
  std::vector<std::string> Arguments;  // after the program
  // InstallService and RemoveService: the kind's row.
  const TInstanceKindDir* Kind = nullptr;
};

// Checks ACommand against the allow-list of the installation whose launcher
// folder is ALauncherDir (absolute, without symbolic links), with the
// administrator's file in AOwnDir (the running launcher's folder). The
// command's working folder is part of its grammar: it must read as a path
// of the installation, and a kind program's must be its kind folder (which
// kind the command is for); nothing runs there, since every program runs in
// "/", so it need not exist. Raises ECommandRefused with the reason when the
// command is not allowed: a control character anywhere, a path with "..", an
// unknown program, a wrong working folder, wrong switches, a name that is not
// letters and digits. Raises
// platform::Exception when an allowed program is not found on
// LauncherSafePath.
TLaunchPlan CheckLauncherCommand(const TLauncherCommand& ACommand, const std::filesystem::path& ALauncherDir,
                                 const std::filesystem::path& AOwnDir);
// The same for a launcher that runs from ALauncherDir itself.
TLaunchPlan CheckLauncherCommand(const TLauncherCommand& ACommand, const std::filesystem::path& ALauncherDir);

// True for the service name of a module instance of some kind:
// "<kind's service prefix><instance name>".
bool IsModuleService(std::string_view AService);

// The manager command when root alone can change AFile
// (platform::ReadRootOnlyFile); otherwise nothing (empty text).
std::string ReadAdminManagerCommand(const std::filesystem::path& AFile);
