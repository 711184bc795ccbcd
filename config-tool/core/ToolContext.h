// What the tool's windows and flows share: its paths and its three seams
// (service backend, launcher runner, message sink), and the busy flag that
// is set while a launcher command runs. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "config-tool/core/LauncherRunner.h"
#include "config-tool/core/ServiceBackend.h"
#include "config-tool/core/ToolPaths.h"

namespace configtool {

class TMessageSink {
 public:
  virtual ~TMessageSink() = default;
  // Shows `AText` to the user as information and returns when it was
  // acknowledged.
  virtual void ShowMessage(const std::string& AText) = 0;
  // The same for a failure (a conversion, a save, a listing): the desktop's
  // error box, so that it is not mistaken for a mere notice.
  virtual void ShowError(const std::string& AText) = 0;
};

struct TToolContext {
  TToolPaths Paths;
  TServiceBackend& Services;
  TLauncherRunner& Launcher;
  TMessageSink& Messages;
  // While a launcher command runs the window keeps serving events: further
  // launcher actions are ignored and the window refuses to close, since the
  // waiting handler, or the one that tells a started command's outcome,
  // still has to return into it.
  bool Busy = false;
  // Told each time Busy changes through SetBusy: the window shows that it
  // waits, since what it ignores meanwhile (a start, a close) it ignores
  // without a word, for up to minutes while systemd starts the units.
  std::function<void(bool)> BusyChanged = {};
};

// Sets Busy and tells BusyChanged.
void SetBusy(TToolContext& AContext, bool ABusy);

// Sets the context busy for its lifetime.
class TBusyScope {
 public:
  explicit TBusyScope(TToolContext& AContext) : FContext(AContext) { SetBusy(FContext, true); }
  ~TBusyScope() { SetBusy(FContext, false); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TToolContext& FContext;
};

// Starts a command, unless the tool is busy, and keeps the tool busy until
// the launcher has ended. When the launcher fails, `AFailure` ("Could not
// start the service") is shown as an error with the launcher's reason below
// it; success shows nothing.
void RunUnlessBusy(TToolContext& AContext, const TLauncherCommand& ACommand, std::string AFailure);

}  // namespace configtool
