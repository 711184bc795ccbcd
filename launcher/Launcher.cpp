#include "launcher/Launcher.h"

#include <ostream>

#include "launcher/AllowList.h"
#include "launcher/LauncherCommandLine.h"
#include "launcher/UnitTools.h"
#include "platform/Service.h"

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

int RunLauncher(std::string_view ALine, const std::filesystem::path& ALauncherDir, std::ostream& AErr) {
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
  try {
    plan = CheckLauncherCommand(command, ALauncherDir);
  } catch (const ECommandRefused& e) {
    return fail("Command refused: ", e, LauncherExitRefused);
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
  try {
    if (command.Wait) return ExecuteAndWait(plan);
    ExecuteDetached(plan);
    return LauncherExitStarted;
  } catch (const std::exception& e) {
    return fail("Cannot start the program: ", e, LauncherExitCannotStart);
  }
}
