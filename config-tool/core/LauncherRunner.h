// Runs launcher commands: ZOMA_Launcher gets the whole command text as one
// argument, started through pkexec (which asks for an administrator) or
// directly when the tool already runs as root, and only a launcher that no
// account but root can change (ChooseLauncher). Every run ends in an outcome
// that says why it failed: the launcher's exit code and the lines it wrote,
// why it could not be started, or why no launcher was started at all. A
// command run with Run keeps the event loop running while it waits; one
// started with Start is watched by a timer, and its outcome arrives when the
// launcher has ended (with its steps: the launcher waits for them). Main
// thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config-tool/core/LauncherCommands.h"
#include "config-tool/core/ToolPaths.h"
#include "platform/Process.h"

class QTimer;

namespace configtool {

// How one launcher command ended.
struct TLauncherOutcome {
  // Why the tool started no launcher (ChooseLauncher's Problem); empty when
  // it did.
  std::string NotRun;
  std::string StartError;  // why the launcher could not be started; empty when it ran
  platform::ProcessExit Exit{0, 0};
  // What the launcher (pkexec, and the steps it did) wrote on standard
  // output and standard error, in order, one entry per line that is not
  // blank, control characters escaped: one line per unit for the service
  // steps, "ZOMA_Launcher: ..." for its refusals.
  std::vector<std::string> Lines;

  bool Succeeded() const {
    return NotRun.empty() && StartError.empty() && Exit.Exited() && Exit.ExitCode == 0;
  }
};

// Why the command failed, for the user: why no launcher ran or could be
// started; else what the launcher's exit code means (2 command line
// unreadable, 3 refused, 4 program not started, a signal) and below it the
// lines it wrote, which for its own steps say each step's outcome and
// cause. Empty when it succeeded.
std::string LauncherFailureText(const TLauncherOutcome& AOutcome);
// `AWhat`, and below it the failure's reason when the command failed.
std::string WithLauncherReason(std::string_view AWhat, const TLauncherOutcome& AOutcome);

class TLauncherRunner {
 public:
  using TDone = std::function<void(const TLauncherOutcome&)>;
  virtual ~TLauncherRunner() = default;
  // Runs `ACommand` and returns when the launcher has ended.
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

  // The argument vector that runs `ACommand` with the launcher `ALauncher`.
  std::vector<std::string> Argv(const TLauncherCommand& ACommand, const std::filesystem::path& ALauncher) const;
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
