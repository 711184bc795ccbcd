// ZOMA_Launcher: runs one of the configuration tool's privileged commands
// (started through pkexec, or directly by root) and ends.
#include <iostream>

#include "launcher/Launcher.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  try {
    return RunLauncher(LauncherCommandLine(argc, argv), platform::ProgramDir(), std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "ZOMA_Launcher: " << e.what() << std::endl;
    return LauncherExitCannotStart;
  }
}
