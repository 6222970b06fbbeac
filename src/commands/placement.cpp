/*
 * Computes the picker's rectangle in physical pixels from the cursor, the page's content height
 * and the monitor's work area and scale; the helpers clamp and round so the result fits a 32-bit
 * signed position and an unsigned 32-bit size.
 */
#include "commands/placement.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace lw {

namespace {

// Halves go away from zero; the result fits the range, whatever the input.
double round_saturated(double v, double low, double high) {
  // NaN becomes zero when the range holds zero, otherwise its low end; for a size range the low
  // end is 0, so NaN gives 0 either way.
  if (std::isnan(v)) return low < 0 && high > 0 ? 0 : low;
  v = std::round(v);
  if (v < low) return low;
  if (v > high) return high;
  return v;
}

double limit(double v, double low, double high) {
  // high is never below low here: callers raise it first.
  if (v < low) return low;
  if (v > high) return high;
  return v;
}

}  // namespace

double picker_height(double content_height) {
  if (std::isnan(content_height) || content_height < kPickerMinHeight) return kPickerMinHeight;
  if (content_height > kPickerMaxHeight) return kPickerMaxHeight;
  return content_height;
}

PickerPlacement place_picker(Point cursor, double content_height, const Monitor& monitor) {
  double s = monitor.scale;
  // A non-finite or non-positive scale is taken as 1, so logical and physical pixels coincide.
  if (!std::isfinite(s) || s <= 0) s = 1;
  const Rect& area = monitor.work_area;
  double left = area.x;
  double top = area.y;
  double right = left + static_cast<double>(area.width);
  double bottom = top + static_cast<double>(area.height);

  double w = kPickerWidth * s;
  double h = picker_height(content_height) * s;
  double margin = kPickerMargin * s;
  double gap = kPickerCursorGap * s;

  double low_x = left + margin;
  double high_x = right - w - margin;
  if (high_x < low_x) high_x = low_x;
  double low_y = top + margin;
  double high_y = bottom - h - margin;
  if (high_y < low_y) high_y = low_y;

  double x = limit(cursor.x - w / 2, low_x, high_x);
  double below = cursor.y + gap;
  // Example at scale 1.5 on a 1920x1040 area at the origin with content 300: h is 450, margin 18,
  // gap 27; a cursor at (1900, 900) leaves no room below, so y is 423, and x, 1600, is capped at
  // 1302.
  double y = bottom - margin < below + h ? cursor.y - h - gap : below;
  y = limit(y, low_y, high_y);

  constexpr double kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kIntMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kSizeMax = std::numeric_limits<std::uint32_t>::max();
  return PickerPlacement{round_saturated(x, kIntMin, kIntMax), round_saturated(y, kIntMin, kIntMax),
                         round_saturated(w, 0, kSizeMax), round_saturated(h, 0, kSizeMax)};
}

}  // namespace lw
