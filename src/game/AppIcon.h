#pragma once
// The program's icon for its windows and the desktop: the embedded "ICON" resources (a colour
// picture and a grey mask per size) and the desktop entry's id.
#include <cstdint>
#include <vector>

// The reverse-DNS id of the desktop entry, its icons and its metadata (set by the build).
inline constexpr const char* kAppId = KT_APP_ID;

// The sizes embedded, smallest first.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

struct TAppIcon {
  int Size = 0;               // width and height; 0 when there is no icon
  std::vector<uint8_t> Rgba;  // Size x Size pixels, rows top-down, bytes R, G, B, A (straight)
};

// The embedded icon of that size; empty when there is none or it cannot be decoded.
TAppIcon LoadAppIcon(int size);
