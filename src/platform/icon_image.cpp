/*
 * Converts icon pixels from the system's B,G,R,A order to R,G,B,A and encodes them as PNG bytes
 * with stb_image_write, whose callback appends each chunk to a string.
 */
#include "platform/icon_image.h"

#include <algorithm>
#include <utility>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace lw::platform {

void icon_pixels_to_rgba(std::span<std::uint8_t> pixels, std::optional<std::span<const std::uint8_t>> mask) {
  std::size_t count = pixels.size() / 4;
  bool has_alpha = false;
  // One scan for any non-zero alpha decides for the whole image, so an icon whose alpha bytes are
  // all zero takes its alpha from the mask.
  for (std::size_t i = 0; i < count && !has_alpha; ++i) has_alpha = pixels[i * 4 + 3] != 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = &pixels[i * 4];
    std::swap(p[0], p[2]);
    if (has_alpha) continue;
    // A mask shorter than the pixels leaves the remaining pixels opaque.
    bool transparent = mask && i * 4 < mask->size() && (*mask)[i * 4] != 0;
    p[3] = transparent ? 0 : 255;
  }
}

std::optional<std::string> encode_png_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::nullopt;
  std::string out;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4)) return std::nullopt;
  return out;
}

}  // namespace lw::platform
