// ZOMA_Launcher: runs one of the configuration tool's privileged commands
// (started through pkexec, or directly by root) and ends.
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

#include "launcher/AllowList.h"
#include "launcher/Launcher.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  try {
    // The systemctl of a unit's installation is looked up here as well.
    ::setenv("PATH", LauncherSafePath, 1);
    return RunLauncher(LauncherCommandLine(argc, argv), platform::ProgramPath(), ::geteuid() == 0, std::cout,
                       std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "ZOMA_Launcher: " << e.what() << std::endl;
    return LauncherExitCannotStart;
  }
}
