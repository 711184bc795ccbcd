#include "config-tool/core/FrameStatus.h"

namespace configtool {

TStatusView StatusView(uint32_t AState) {
  switch (AState) {
    case 1:
      return {"Status: Service stopped!", LightRed, LightGrey, LightGrey};
    case 2:
      return {"Status: Service start pending...", LightGrey, LightYellow, LightGrey};
    case 3:
      return {"Status: Service stop pending...", LightRed, LightGrey, LightGrey};
    case 4:
      return {"Status: Service running", LightGrey, LightGrey, LightLime};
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
