#include "launcher/Launcher.h"

#include <ostream>
#include <sstream>

#include "common/ServiceFiles.h"
#include "launcher/AllowList.h"
#include "launcher/LauncherCommandLine.h"
#include "launcher/LauncherSite.h"
#include "launcher/UnitTools.h"
#include "platform/Service.h"

namespace {

// The unit steps of a kind program's "/INSTALL" or "/UNINSTALL", done here
// rather than by running the program: the program is the tree account's to
// change, the unit and systemctl are root's.
int DoServiceStep(const TLaunchPlan& APlan, const TLauncherSite& ASite, std::ostream& AOut) {
  const TInstanceKindDir& kind = *APlan.Kind;
  const std::string& name = APlan.Arguments[2];
  if (APlan.Action == TLaunchAction::RemoveService) {
    return platform::ReportServiceStep(platform::ServiceMode::Uninstall, name, AOut, false,
                                       [&name] { platform::RemoveServiceUnit(name); });
  }
  return platform::ReportServiceStep(platform::ServiceMode::Install, name, AOut, false, [&] {
    const platform::ServiceAccount account = platform::ServiceAccountFor(
        APlan.Program, ModuleServiceFiles((ASite.LauncherDir() / kind.ProgramDir).lexically_normal(),
                                          name.substr(kind.ServicePrefix.size())));
    platform::InstallServiceUnit(platform::ServiceUnit{name, APlan.Arguments[4], std::string(kind.Description),
                                                       APlan.Program, true, account.User, account.Group});
  });
}

// The step's line on AOut, as the service programs write it; a failure's
// line on AErr as well, where the tool looks for the launcher's reason.
int RunServiceStep(const TLaunchPlan& APlan, const TLauncherSite& ASite, std::ostream& AOut, std::ostream& AErr) {
  std::ostringstream line;
  const int code = DoServiceStep(APlan, ASite, line);
  AOut << line.str() << std::flush;
  if (code != 0) AErr << "ZOMA_Launcher: " << line.str() << std::flush;
  return code;
}

}  // namespace

std::string LauncherCommandLine(int argc, const char* const* argv) {
  std::string line = "\"";
  for (const char* c = argc > 0 ? argv[0] : ""; *c != '\0'; ++c) {
    if (*c != '"') line += *c;
  }
  line += "\"";
  for (int i = 1; i < argc; ++i) {
    line += " ";
    line += argv[i];
  }
  return line;
}

int RunLauncher(std::string_view ALine, const std::filesystem::path& AProgram, bool AAsRoot, std::ostream& AOut,
                std::ostream& AErr) {
  // The reasons may quote the command: shown on one line.
  const auto fail = [&AErr](const char* AWhat, const std::exception& AError, int ACode) {
    AErr << "ZOMA_Launcher: " << AWhat << platform::EscapeControlChars(AError.what()) << std::endl;
    return ACode;
  };
  TLauncherCommand command;
  try {
    command = ParseLauncherCommandLine(ALine);
  } catch (const ELauncherCommandLine& e) {
    return fail("Invalid command line: ", e, LauncherExitBadCommandLine);
  }
  TLaunchPlan plan;
  TLauncherSite site;
  try {
    site = LauncherSite(AProgram, AAsRoot);
    plan = CheckLauncherCommand(command, site.LauncherDir(), site.OwnDir);
    if (plan.Action != TLaunchAction::Run) {
      CheckTreeProgram(plan.Program);
    } else if (AAsRoot) {
      CheckRunAsRoot(plan);
    }
  } catch (const ECommandRefused& e) {
    return fail("Command refused: ", e, LauncherExitRefused);
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
  if (plan.Action != TLaunchAction::Run) return RunServiceStep(plan, site, AOut, AErr);
  try {
    if (command.Wait) return ExecuteAndWait(plan);
    ExecuteDetached(plan);
    return LauncherExitStarted;
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
}
