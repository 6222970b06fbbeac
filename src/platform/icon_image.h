// Icon pixels as the system hands them out, turned into a PNG image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lw::platform {

// Turns 32-bit B,G,R,A pixels into R,G,B,A in place. When any alpha byte is non-zero the
// icon carries its own alpha, which is kept. Otherwise alpha comes from the mask, given
// in the same 32-bit layout: opaque where the mask pixel's first byte is 0, transparent
// elsewhere; without a mask every pixel is opaque.
void icon_pixels_to_rgba(std::span<std::uint8_t> pixels, std::optional<std::span<const std::uint8_t>> mask);

// An 8-bit RGBA PNG of top-down rows; nullopt when the sizes do not match the pixels or
// the encoder fails.
std::optional<std::string> encode_png_rgba(int width, int height, std::span<const std::uint8_t> rgba);

}  // namespace lw::platform
