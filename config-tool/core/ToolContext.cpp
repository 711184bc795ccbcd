#include "config-tool/core/ToolContext.h"

namespace configtool {

void SetBusy(TToolContext& AContext, bool ABusy) {
  AContext.Busy = ABusy;
  if (AContext.BusyChanged) AContext.BusyChanged(ABusy);
}

void RunUnlessBusy(TToolContext& AContext, const TLauncherCommand& ACommand, std::string AFailure) {
  if (AContext.Busy) return;
  // The launcher waits for systemd (up to a minute per unit): busy until it
  // has ended and its outcome was told, like the commands the tool waits for.
  SetBusy(AContext, true);
  AContext.Launcher.Start(ACommand, [&AContext, failure = std::move(AFailure)](const TLauncherOutcome& AOutcome) {
    if (!AOutcome.Succeeded()) AContext.Messages.ShowError(WithLauncherReason(failure, AOutcome));
    SetBusy(AContext, false);
  });
}

}  // namespace configtool
