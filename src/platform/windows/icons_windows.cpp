/*
 * Turns an executable's icon into PNG bytes. It first asks for a 64x64 icon from the file's first
 * icon resource, and failing that for the shell's icon of the file. It then reads the icon's
 * colour and mask bitmaps as 32-bit pixels, lets icon_pixels_to_rgba combine them and encodes the
 * result. COM is initialised for the whole call because the shell lookup needs it.
 */
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "platform/icon_image.h"
#include "platform/icons.h"
#include "platform/windows/wide.h"

namespace lw::platform {
namespace {

// Icons wider or taller than this are refused, which also bounds each pixel buffer to 512*512*4
// bytes.
constexpr LONG kMaxIconSide = 512;

// The shell's icon lookup needs COM on the calling thread.
struct ComScope {
  // ok is true also for S_FALSE, when the thread already had COM. Each successful initialisation
  // is then paired with one CoUninitialize, and a failed one with none.
  ComScope() : ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ok) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok;
};

// Reads a bitmap as 32-bit top-down pixels; false when GetDIBits fails.
bool read_bitmap(HDC dc, HBITMAP bitmap, LONG width, LONG height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, so the buffer starts with the image's top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) != 0;
}

// Takes the icon over: it and the bitmaps GetIconInfo hands out are released on every path.
std::optional<std::string> icon_to_png(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) {
    DestroyIcon(icon);
    return std::nullopt;
  }
  auto release = [&] {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  };
  // A monochrome icon has only its mask, which holds both of its images.
  BITMAP bm{};
  // Icons without a colour bitmap, with an empty side or with a side beyond kMaxIconSide are
  // refused, after their handles are released.
  if (!info.hbmColor || !GetObjectW(info.hbmColor, sizeof bm, &bm) || bm.bmWidth < 1 ||
      bm.bmWidth > kMaxIconSide || bm.bmHeight < 1 || bm.bmHeight > kMaxIconSide) {
    release();
    return std::nullopt;
  }
  LONG width = bm.bmWidth;
  LONG height = bm.bmHeight;
  // 32-bit rows need no padding; a 64x64 icon takes 16384 bytes.
  std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::vector<std::uint8_t> colour(bytes, 0);
  std::vector<std::uint8_t> mask;

  HDC dc = GetDC(nullptr);
  bool have_colour = read_bitmap(dc, info.hbmColor, width, height, colour);
  bool have_mask = false;
  if (info.hbmMask) {
    mask.assign(bytes, 0);
    have_mask = read_bitmap(dc, info.hbmMask, width, height, mask);
  }
  ReleaseDC(nullptr, dc);
  // The bitmaps and the icon go as soon as their pixels are copied, whether or not the reads
  // succeeded.
  release();
  if (!have_colour) return std::nullopt;

  std::optional<std::span<const std::uint8_t>> mask_pixels;
  // A mask that could not be read is passed as none rather than as zeroed bytes.
  if (have_mask) mask_pixels = std::span<const std::uint8_t>(mask);
  icon_pixels_to_rgba(colour, mask_pixels);
  return encode_png_rgba(width, height, colour);
}

}  // namespace

std::optional<std::string> executable_icon_png(const std::string& path) {
  ComScope com;
  std::wstring wpath = to_wide(path);

  HICON icon = nullptr;
  UINT id = 0;
  // Asks for one icon, index 0, at 64x64; 0xFFFFFFFF means the file could not be read and 0 that
  // it has no icon.
  UINT got = PrivateExtractIconsW(wpath.c_str(), 0, 64, 64, &icon, &id, 1, 0);
  if (got != 0 && got != 0xFFFFFFFF && icon) {
    // On failure icon_to_png has already destroyed the icon, and the shell is asked next.
    if (auto png = icon_to_png(icon)) return png;
  } else if (icon) {
    DestroyIcon(icon);
  }

  SHFILEINFOW file_info{};
  // The icon the shell returns is handed to icon_to_png, which releases it.
  if (SHGetFileInfoW(wpath.c_str(), 0, &file_info, sizeof file_info, SHGFI_ICON) && file_info.hIcon)
    return icon_to_png(file_info.hIcon);
  if (file_info.hIcon) DestroyIcon(file_info.hIcon);
  return std::nullopt;
}

}  // namespace lw::platform
