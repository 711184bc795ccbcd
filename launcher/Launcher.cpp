#include "launcher/Launcher.h"

#include <chrono>
#include <optional>
#include <ostream>

#include "launcher/AllowList.h"
#include "launcher/LauncherCommandLine.h"
#include "launcher/LauncherSite.h"
#include "launcher/ServiceSteps.h"
#include "launcher/UnitTools.h"
#include "platform/Service.h"

namespace {

// How long the installation's own _Start.sh or _Stop.sh may take: many units
// one after another, each up to its 30 seconds to stop.
constexpr std::chrono::minutes RootScriptTimeout{10};

// "X" for the unit "X.service" of a ControlService plan.
std::string ServiceOfUnit(const std::string& AUnit) { return AUnit.substr(0, AUnit.rfind(".service")); }

// "start" for "_Start.sh", "stop" for "_Stop.sh".
std::string_view ScriptVerb(const TLaunchPlan& APlan) {
  return std::filesystem::path(APlan.Arguments[0]).filename() == "_Start.sh" ? "start" : "stop";
}

// The installation's script runs where root alone can change it (or the
// launcher is not root); otherwise the launcher does its steps itself.
bool RunsTheScript(const TLaunchPlan& APlan, bool AAsRoot) {
  if (!AAsRoot) return true;
  try {
    CheckRunAsRoot(APlan);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
  bool runScript = false;
  try {
    site = LauncherSite(AProgram, AAsRoot);
    if (AAsRoot) CheckSystemdRoot();
    plan = CheckLauncherCommand(command, site.LauncherDir(), site.OwnDir);
    switch (plan.Action) {
      case TLaunchAction::InstallService:
        CheckTreeProgram(plan.Program);
        break;
      case TLaunchAction::RemoveService:
        CheckTreeProgram(plan.Program);
        CheckTreeService(plan.Arguments[2], site.Tree);
        break;
      case TLaunchAction::ControlService:
        CheckTreeService(ServiceOfUnit(plan.Arguments[1]), site.Tree);
        break;
      case TLaunchAction::ControlAll:
        runScript = RunsTheScript(plan, AAsRoot);
        break;
      case TLaunchAction::Run:
        if (AAsRoot) CheckRunAsRoot(plan);
        break;
    }
  } catch (const ECommandRefused& e) {
    return fail("Command refused: ", e, LauncherExitRefused);
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
  switch (plan.Action) {
    case TLaunchAction::InstallService:
    case TLaunchAction::RemoveService:
      return RunUnitStep(plan, site.LauncherDir(), AOut);
    case TLaunchAction::ControlService:
      return ControlService(plan.Arguments[0], ServiceOfUnit(plan.Arguments[1]), AOut);
    case TLaunchAction::ControlAll:
      if (!runScript) return ControlAllServices(ScriptVerb(plan), site.Tree, AOut);
      break;
    case TLaunchAction::Run:
      break;
  }
  try {
    // The installation's steps end before the launcher does, whatever the
    // wait flag says.
    if (plan.Action == TLaunchAction::ControlAll) {
      if (const std::optional<int> code = ExecuteAndWait(plan, RootScriptTimeout)) return *code;
      AErr << "ZOMA_Launcher: " << plan.Arguments[0] << " did not end within "
           << std::chrono::duration_cast<std::chrono::seconds>(RootScriptTimeout).count() << " seconds and was ended"
           << std::endl;
      return 1;
    }
    if (command.Wait) return *ExecuteAndWait(plan);
    ExecuteDetached(plan);
    return LauncherExitStarted;
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
}
