#include "config-tool/core/ToolContext.h"

namespace configtool {

void RunUnlessBusy(TToolContext& AContext, const TLauncherCommand& ACommand) {
  if (AContext.Busy) return;
  AContext.Launcher.Run(ACommand);
}

}  // namespace configtool
