#include "config-tool/core/ToolContext.h"

namespace configtool {

void RunUnlessBusy(TToolContext& AContext, const TLauncherCommand& ACommand, std::string AFailure) {
  if (AContext.Busy) return;
  // The launcher waits for systemd (up to a minute per unit): busy until it
  // has ended and its outcome was told, like the commands the tool waits for.
  AContext.Busy = true;
  AContext.Launcher.Start(ACommand, [&AContext, failure = std::move(AFailure)](const TLauncherOutcome& AOutcome) {
    if (!AOutcome.Succeeded()) AContext.Messages.ShowError(WithLauncherReason(failure, AOutcome));
    AContext.Busy = false;
  });
}

}  // namespace configtool
