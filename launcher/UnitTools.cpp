#include "launcher/UnitTools.h"

#include "platform/Exception.h"
#include "platform/Process.h"

namespace {

platform::ProcessOptions Options(const TLaunchPlan& APlan) {
  // Said plainly: the spawn would only report the program as missing.
  std::error_code error;
  if (!std::filesystem::is_directory(APlan.WorkingDir, error)) {
    throw platform::Exception("the working folder \"" + APlan.WorkingDir.string() + "\" does not exist");
  }
  platform::ProcessOptions options;
  options.WorkingDir = APlan.WorkingDir;
  options.Environment["PATH"] = LauncherSafePath;
  return options;
}

// The program is an absolute path: nothing is looked up on the caller's PATH.
std::vector<std::string> Argv(const TLaunchPlan& APlan) {
  std::vector<std::string> argv{APlan.Program.string()};
  argv.insert(argv.end(), APlan.Arguments.begin(), APlan.Arguments.end());
  return argv;
}

}  // namespace

int ExecuteAndWait(const TLaunchPlan& APlan) {
  platform::Process process(Argv(APlan), Options(APlan));
  const platform::ProcessExit exit = process.Wait();
  return exit.Exited() ? exit.ExitCode : 128 + exit.Signal;
}

void ExecuteDetached(const TLaunchPlan& APlan) {
  platform::ProcessOptions options = Options(APlan);
  options.NewSession = true;
  options.StdInFromNull = true;
  platform::Process process(Argv(APlan), options);
  process.Release();
}
