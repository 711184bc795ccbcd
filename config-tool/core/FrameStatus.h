// What a settings frame and the store dialog show for a service state: the
// status text and the colours of the three lights (red, yellow, green from
// top to bottom). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace configtool {

struct TLightColour {
  uint8_t R = 128;
  uint8_t G = 128;
  uint8_t B = 128;
  bool operator==(const TLightColour&) const = default;
};

inline constexpr TLightColour LightRed{255, 0, 0};
inline constexpr TLightColour LightYellow{255, 255, 0};
inline constexpr TLightColour LightLime{0, 255, 0};
inline constexpr TLightColour LightGrey{128, 128, 128};

struct TStatusView {
  std::string Text;
  TLightColour Red = LightGrey;
  TLightColour Yellow = LightGrey;
  TLightColour Green = LightGrey;
  bool operator==(const TStatusView&) const = default;
};

// The text and lights of a service state (SvcStatus's values); any value
// without a row of its own is "Status: Unknown!" with the red light.
TStatusView StatusView(uint32_t AState);

}  // namespace configtool
