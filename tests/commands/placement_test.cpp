/*
 * Table tests for place_picker and picker_height. The cases show a window 400 logical pixels wide,
 * centred on the cursor's x and placed 18 below the cursor. It goes 18 above instead when its
 * bottom would pass the work area less a 12 pixel margin, and all these lengths scale with the
 * monitor. The result is clamped into the work area, with the left and top bounds winning when the
 * area is too small, and its height is kept between 160 and 760. Coordinates are rounded half away
 * from zero and saturated at the integer limits.
 */
#include "commands/placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace lw {
namespace {

// Uses one rectangle as both the full monitor area and the work area.
Monitor monitor(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                double scale) {
  Rect area{left, top, width, height};
  return Monitor{area, area, scale};
}

struct Case {
  const char* name;
  Monitor monitor;
  Point cursor;
  double height;
  PickerPlacement expected;
};

TEST(PlacePicker, Table) {
  const Monitor hd = monitor(0, 0, 1920, 1040, 1);
  // Worked, one pixel lower: 711+18+300 = 1029 passes 1040-12 = 1028, so y = 711-18-300 = 393. The
  // narrow work area gives a right bound of 100+300-12-400 = -12, below the left bound 112, and
  // 112 wins.
  const Case cases[] = {
      {"middle of the screen, below the cursor", hd, {960, 500}, 300, {760, 518, 400, 300}},
      {"bottom-right corner goes above", hd, {1900, 1000}, 300, {1508, 682, 400, 300}},
      {"lower edge exactly on the margin stays below", hd, {500, 710}, 300, {300, 728, 400, 300}},
      {"one pixel lower goes above", hd, {500, 711}, 300, {300, 393, 400, 300}},
      {"left edge", hd, {0, 400}, 300, {12, 418, 400, 300}},
      {"right edge", hd, {1920, 400}, 300, {1508, 418, 400, 300}},
      {"top edge", hd, {960, 0}, 300, {760, 18, 400, 300}},
      {"above but past the top is kept inside", hd, {960, 300}, 1000, {760, 12, 400, 760}},
      {"short content is made taller", hd, {960, 100}, 100, {760, 118, 400, 160}},
      {"tall content is cut", hd, {960, 100}, 1000, {760, 118, 400, 760}},
      {"fractional height is kept, then rounded", hd, {960, 100}, 412.5, {760, 118, 400, 413}},
      {"scale 1.5, near the top-left", monitor(0, 0, 2880, 1560, 1.5), {100, 100}, 420, {18, 127, 600, 630}},
      {"scale 1.5, near the bottom-right",
       monitor(0, 0, 2880, 1560, 1.5),
       {2870, 1550},
       420,
       {2262, 893, 600, 630}},
      {"monitor left of the primary",
       monitor(-1920, 0, 1920, 1040, 1),
       {-960, 500},
       300,
       {-1160, 518, 400, 300}},
      {"monitor above the primary",
       monitor(0, -1080, 1920, 1040, 1),
       {960, -1070},
       300,
       {760, -1052, 400, 300}},
      {"work area narrower than the window",
       monitor(100, 0, 300, 1040, 1),
       {390, 500},
       300,
       {112, 518, 400, 300}},
      {"work area lower than the window", monitor(0, 50, 1920, 200, 1), {960, 240}, 300, {760, 62, 400, 300}},
      {"work area of nothing", monitor(0, 0, 0, 0, 1), {5, 5}, 300, {12, 12, 400, 300}},
      {"a scale that cannot be right counts as 1",
       monitor(0, 0, 1920, 1040, 0),
       {960, 500},
       300,
       {760, 518, 400, 300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_picker(c.cursor, c.height, c.monitor), c.expected) << c.name;
  }
}

TEST(PlacePicker, HalvesRoundAwayFromZero) {
  const Monitor wide = monitor(-100000, 0, 200000, 1040, 1);
  // 210.5-200 = 10.5 rounds to 11, and 189.5-200 = -10.5 rounds to -11.
  EXPECT_EQ(place_picker({210.5, 400}, 300, wide).x, 11);
  EXPECT_EQ(place_picker({189.5, 400}, 300, wide).x, -11);
}

TEST(PlacePicker, ExtremeCoordinatesSaturate) {
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  const Monitor huge = monitor(std::numeric_limits<std::int32_t>::max() - 10, 0, 4000000000u, 1040, 1);
  PickerPlacement far = place_picker({1e12, 400}, 300, huge);
  EXPECT_EQ(far.x, kMax);
  // A scale of 1e9 makes the width 400e9, past the uint32 range, and pushes the clamped x past the
  // int32 range; both stop at their maximum.
  const Monitor low = monitor(std::numeric_limits<std::int32_t>::min(), 0, 100, 1040, 1e9);
  PickerPlacement small = place_picker({-1e12, 400}, 300, low);
  EXPECT_EQ(small.x, kMax);
  EXPECT_EQ(small.width, std::numeric_limits<std::uint32_t>::max());
}

TEST(PickerHeight, LimitsAndKeepsFractions) {
  EXPECT_EQ(picker_height(100), 160);
  EXPECT_EQ(picker_height(160), 160);
  EXPECT_EQ(picker_height(412.5), 412.5);
  EXPECT_EQ(picker_height(760), 760);
  EXPECT_EQ(picker_height(1000), 760);
  EXPECT_EQ(picker_height(-5), 160);
}

}  // namespace
}  // namespace lw
