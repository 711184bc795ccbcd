// Runs launcher commands: ZOMA_Launcher gets the whole command text as one
// argument, started through pkexec (which asks for an administrator) or
// directly when the tool already runs as root. Waiting commands keep the
// event loop running while they wait. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config-tool/core/LauncherCommands.h"
#include "config-tool/core/ToolPaths.h"

namespace configtool {

// Starts `AArgv` in `AWorkingDir` and waits for it to end, serving the Qt
// event loop meanwhile (repaints and timers go on; the caller does not return
// before the child has ended). The child's exit code, -1 when a signal ended
// it, nothing when it could not be started.
std::optional<int> ExecuteAndWait(const std::vector<std::string>& AArgv, const std::filesystem::path& AWorkingDir);

class TLauncherRunner {
 public:
  virtual ~TLauncherRunner() = default;
  // A waiting command returns when the launcher has ended; the launcher's
  // exit code, or nothing when it could not be started. A command that does
  // not wait returns at once (0 when it was started).
  virtual std::optional<int> Run(const TLauncherCommand& ACommand) = 0;
};

class TProcessLauncherRunner : public TLauncherRunner {
 public:
  // `AAsRoot`: start the launcher directly instead of through pkexec.
  TProcessLauncherRunner(TToolPaths APaths, bool AAsRoot);

  // The argument vector that runs `ACommand`.
  std::vector<std::string> Argv(const TLauncherCommand& ACommand) const;
  std::optional<int> Run(const TLauncherCommand& ACommand) override;

 private:
  TToolPaths FPaths;
  bool FAsRoot;
};

}  // namespace configtool
