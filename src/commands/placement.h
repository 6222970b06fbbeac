// Where the picker window goes: next to the cursor, inside the work area of the monitor
// under it, in that monitor's physical pixels.
#pragma once

#include "shell/shell.h"

namespace lw {

inline constexpr double kPickerMinHeight = 160;
inline constexpr double kPickerMaxHeight = 760;
inline constexpr double kPickerWidth = 400;
inline constexpr double kPickerMargin = 12;
inline constexpr double kPickerCursorGap = 18;

// Top-left corner and size, both in physical pixels and whole.
struct PickerPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PickerPlacement&) const = default;
};

// The page's content height (logical pixels) limited to what the window may be.
double picker_height(double content_height);

// Centred on the cursor horizontally, below it when the window fits there and above it
// otherwise, then kept a margin inside the work area. A work area too small for the
// window puts its left or top edge on the margin and lets it overhang the far side.
PickerPlacement place_picker(Point cursor, double content_height, const Monitor& monitor);

}  // namespace lw
