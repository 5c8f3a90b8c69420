/*
 * Builds one square icon from two embedded PNG resources: the colour picture named by the size's
 * decimal digits, and a grey mask named by the same digits plus "MASK". The colour's red, green
 * and blue bytes and the mask's low byte, as alpha, are interleaved into straight RGBA rows. Any
 * exception or size mismatch yields an empty icon with Size 0.
 */
#include "game/AppIcon.h"

#include <memory>
#include <string>

#include "engine/ImageLoader.h"
#include "game/KTGlobal.h"

TAppIcon LoadAppIcon(int size) {
  TAppIcon icon;
  try {
    const std::string name = std::to_string(size);
    auto colour = LoadPNGFromStream(OpenGfxResource("ICON", name).get());
    auto mask = LoadPNGFromStream(OpenGfxResource("ICON", name + "MASK").get());
    if (!colour || !mask || colour->Width() != size || colour->Height() != size ||
        mask->Width() != size || mask->Height() != size)
      return icon;
    // With size 16, 16 * 16 * 4 = 1024 bytes; the product is taken in std::size_t.
    icon.Rgba.resize(std::size_t(size) * std::size_t(size) * 4);
    uint8_t* p = icon.Rgba.data();
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x, p += 4) {
        const uint32_t c = colour->PixelRGB(x, y);
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
        p[3] = uint8_t(mask->PixelRGB(x, y));  // grey: every channel is the coverage
      }
    icon.Size = size;
  } catch (...) {
    icon = TAppIcon();  // a missing resource: the window keeps the desktop's default icon
  }
  return icon;
}
