// ZOMA_Launcher: runs one of the configuration tool's privileged commands
// (started through pkexec, or directly by root) and ends. It takes nothing
// from its caller but the command: it runs in "/" with the safe PATH, and
// keeps only a test's systemd root, which it checks before it uses it.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "launcher/AllowList.h"
#include "launcher/Launcher.h"
#include "platform/Files.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  try {
    std::map<std::string, std::string> environment{{"PATH", LauncherSafePath}};
    if (const char* root = std::getenv("ZOMA_SYSTEMD_ROOT"); root != nullptr && *root != '\0') {
      // Made absolute before "/" becomes the working folder.
      environment["ZOMA_SYSTEMD_ROOT"] = std::filesystem::absolute(root).string();
    }
    platform::UseFixedEnvironment(environment);
    return RunLauncher(LauncherCommandLine(argc, argv), platform::ProgramPath(), ::geteuid() == 0, std::cout,
                       std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "ZOMA_Launcher: " << e.what() << std::endl;
    return LauncherExitCannotStart;
  }
}
