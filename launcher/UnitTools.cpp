#include "launcher/UnitTools.h"

#include "platform/Exception.h"
#include "platform/Process.h"

namespace {

platform::ProcessOptions Options(const TLaunchPlan& APlan) {
  // A command whose folder is missing is not what the tool sends: said
  // plainly, although the program runs in "/".
  std::error_code error;
  if (!std::filesystem::is_directory(APlan.WorkingDir, error)) {
    throw platform::Exception("the working folder \"" + APlan.WorkingDir.string() + "\" does not exist");
  }
  platform::ProcessOptions options;
  options.WorkingDir = "/";
  options.ClearEnvironment = true;
  options.Environment["PATH"] = LauncherSafePath;
  return options;
}

// The program is an absolute path: nothing is looked up on the caller's PATH.
std::vector<std::string> Argv(const TLaunchPlan& APlan) {
  std::vector<std::string> argv{APlan.Program.string()};
  argv.insert(argv.end(), APlan.Arguments.begin(), APlan.Arguments.end());
  return argv;
}

int ExitCode(const platform::ProcessExit& AExit) { return AExit.Exited() ? AExit.ExitCode : 128 + AExit.Signal; }

}  // namespace

int ExecuteAndWait(const TLaunchPlan& APlan) {
  platform::Process process(Argv(APlan), Options(APlan));
  return ExitCode(process.Wait());
}

std::optional<int> ExecuteAndWait(const TLaunchPlan& APlan, std::chrono::milliseconds ATimeout) {
  platform::Process process(Argv(APlan), Options(APlan));
  if (const std::optional<platform::ProcessExit> exit = process.WaitFor(ATimeout)) return ExitCode(*exit);
  return std::nullopt;  // the process object kills and reaps it
}

void ExecuteDetached(const TLaunchPlan& APlan) {
  platform::ProcessOptions options = Options(APlan);
  options.NewSession = true;
  options.StdInFromNull = true;
  options.OutputToNull = true;
  platform::Process process(Argv(APlan), options);
  process.Release();
}
