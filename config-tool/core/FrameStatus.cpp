/*
 * Translates a service state number into a status line and three lights with a single switch. Each
 * row gives the text, then red, yellow and green, in the field order of TStatusView. Exactly one
 * light per row is not grey: yellow for a pending start, lime for running, red for everything
 * else.
 */
#include "config-tool/core/FrameStatus.h"

#include "config-tool/core/ServiceBackend.h"

namespace configtool {

TStatusView StatusView(uint32_t AState) {
  switch (AState) {
    case SvcStopped:
      return {"Status: Service stopped!", LightRed, LightGrey, LightGrey};
    case SvcStartPending:
      return {"Status: Service start pending...", LightGrey, LightYellow, LightGrey};
    case SvcStopPending:
      return {"Status: Service stop pending...", LightRed, LightGrey, LightGrey};
    case SvcRunning:
      return {"Status: Service running", LightGrey, LightGrey, LightLime};
    // The pause states: systemd reports none of them, but each keeps its text.
    case 5:
      return {"Status: Service continue pending...", LightRed, LightGrey, LightGrey};
    case 6:
      return {"Status: Service pause pending...", LightRed, LightGrey, LightGrey};
    case 7:
      return {"Status: Service paused!", LightRed, LightGrey, LightGrey};
    default:
      return {"Status: Unknown!", LightRed, LightGrey, LightGrey};
  }
}

}  // namespace configtool
