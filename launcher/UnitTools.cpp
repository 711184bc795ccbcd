/*
 * Both entry points build a child process from the same base options and argument vector, then add
 * their own grouping or session settings; nothing is kept between calls.
 */
#include "launcher/UnitTools.h"

#include <signal.h>

#include "platform/Process.h"

namespace {

platform::ProcessOptions Options() {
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

// Folds both endings into one int: SIGKILL (9) gives 137, the same as a program that itself exits
// with 137.
int ExitCode(const platform::ProcessExit& AExit) { return AExit.Exited() ? AExit.ExitCode : 128 + AExit.Signal; }

}  // namespace

std::optional<int> ExecuteAndWait(const TLaunchPlan& APlan, std::optional<std::chrono::milliseconds> ATimeout) {
  platform::ProcessOptions options = Options();
  if (!ATimeout) return ExitCode(platform::Process(Argv(APlan), options).Wait());
  // A script's systemctl must not run on once the script is ended.
  options.NewProcessGroup = true;
  platform::Process process(Argv(APlan), options);
  if (const std::optional<platform::ProcessExit> exit = process.WaitFor(*ATimeout)) return ExitCode(*exit);
  process.SignalGroup(SIGKILL);
  // The result is dropped, so a program that ends just after the limit still counts as timed out.
  process.Wait();
  return std::nullopt;
}

void ExecuteDetached(const TLaunchPlan& APlan) {
  platform::ProcessOptions options = Options();
  options.NewSession = true;
  options.StdInFromNull = true;
  options.OutputToNull = true;
  platform::Process process(Argv(APlan), options);
  // No exit code is collected, so the caller learns only of a failed start.
  process.Release();
}
