// Runs launcher commands: ZOMA_Launcher gets the whole command text as one
// argument, started through pkexec (which asks for an administrator) or
// directly when the tool already runs as root. Every run ends in an outcome
// that says why it failed: the launcher's exit code and its line on standard
// error, or why it could not be started at all. A command that waits keeps
// the event loop running while it waits; one that does not wait is watched
// by a timer, and its outcome arrives when the launcher has ended. Main
// thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config-tool/core/LauncherCommands.h"
#include "config-tool/core/ToolPaths.h"
#include "platform/Process.h"

class QTimer;

namespace configtool {

// Starts `AArgv` in `AWorkingDir` and waits for it to end, serving the Qt
// event loop meanwhile (repaints and timers go on; the caller does not return
// before the child has ended). The child's exit code, -1 when a signal ended
// it, nothing when it could not be started.
std::optional<int> ExecuteAndWait(const std::vector<std::string>& AArgv, const std::filesystem::path& AWorkingDir);

// How one launcher command ended.
struct TLauncherOutcome {
  bool Waited = false;     // the command waited for its program
  std::string StartError;  // why the launcher could not be started; empty when it ran
  platform::ProcessExit Exit{0, 0};
  // The last line the launcher (pkexec, or the program it waited for) wrote
  // on standard error, control characters escaped; the launcher's own
  // reason "ZOMA_Launcher: ..." when it failed.
  std::string ErrorLine;

  bool Succeeded() const { return StartError.empty() && Exit.Exited() && Exit.ExitCode == 0; }
};

// Why the command failed, for the user: what the launcher's exit code means
// (2 command line unreadable, 3 refused, 4 program not started, else the
// waited-for program's own code), then its standard-error line; or that it
// could not be started. Empty when it succeeded.
std::string LauncherFailureText(const TLauncherOutcome& AOutcome);
// `AWhat`, and below it the failure's reason when the command failed.
std::string WithLauncherReason(std::string_view AWhat, const TLauncherOutcome& AOutcome);

class TLauncherRunner {
 public:
  using TDone = std::function<void(const TLauncherOutcome&)>;
  virtual ~TLauncherRunner() = default;
  // Runs `ACommand` and returns when the launcher has ended (for a command
  // that does not wait: once it has started the program).
  virtual TLauncherOutcome Run(const TLauncherCommand& ACommand) = 0;
  // Starts `ACommand` and returns at once; `ADone` runs later on the main
  // thread with the outcome, never after the runner is gone.
  virtual void Start(const TLauncherCommand& ACommand, TDone ADone) = 0;
};

class TProcessLauncherRunner : public TLauncherRunner {
 public:
  // `AAsRoot`: start the launcher directly instead of through pkexec.
  TProcessLauncherRunner(TToolPaths APaths, bool AAsRoot);
  // A launcher still running is let go: it goes on (a password prompt
  // included), and its outcome is no longer reported.
  ~TProcessLauncherRunner() override;

  // The argument vector that runs `ACommand`.
  std::vector<std::string> Argv(const TLauncherCommand& ACommand) const;
  TLauncherOutcome Run(const TLauncherCommand& ACommand) override;
  void Start(const TLauncherCommand& ACommand, TDone ADone) override;

 private:
  struct TRunning;
  std::unique_ptr<TRunning> Spawn(const TLauncherCommand& ACommand);
  // Hands the outcome of every launcher that has ended to its caller.
  void Poll();

  TToolPaths FPaths;
  bool FAsRoot;
  std::vector<std::unique_ptr<TRunning>> FRunning;
  std::unique_ptr<QTimer> FPollTimer;
};

}  // namespace configtool
