#include "config-tool/core/ToolContext.h"

namespace configtool {

void RunUnlessBusy(TToolContext& AContext, const TLauncherCommand& ACommand, std::string AFailure) {
  if (AContext.Busy) return;
  TMessageSink& messages = AContext.Messages;
  AContext.Launcher.Start(ACommand, [&messages, failure = std::move(AFailure)](const TLauncherOutcome& AOutcome) {
    if (!AOutcome.Succeeded()) messages.ShowError(WithLauncherReason(failure, AOutcome));
  });
}

}  // namespace configtool
