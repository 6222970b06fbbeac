/*
 * Checks upper_case_full and lower_case_full on UTF-8 strings against full case mapping. One
 * character may become several (ß to SS, the ffi ligature to FFI), İ lowers to i plus a combining
 * dot above, characters outside the BMP map too, and no locale tailoring applies.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace lw::platform {
namespace {

// One input with the expected UTF-8 result of each mapping.
struct CaseMapping {
  const char* in;
  const char* upper;
  const char* lower;
};

TEST(Unicode, FullCaseMapping) {
  // clang-format off
  const CaseMapping cases[] = {
      {"", "", ""},
      {"abcXYZ09", "ABCXYZ09", "abcxyz09"},
      {"\xC3\x9F", "SS", "\xC3\x9F"},                                 // ß
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},           // straße
      {"\xEF\xAC\x83", "FFI", "\xEF\xAC\x83"},                        // ﬃ
      {"\xC5\x89", "\xCA\xBCN", "\xC5\x89"},                          // ŉ
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81", "\xCE\x90"},           // ΐ
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                          // İ
      {"\xC3\xA9" "t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // été
      {"\xD0\x96\xD0\xB6", "\xD0\x96\xD0\x96", "\xD0\xB6\xD0\xB6"},   // Жж
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},   // Deseret 𐐨 (outside the BMP)
      {"i", "I", "i"},                                                // no Turkish tailoring
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(upper_case_full(c.in), c.upper) << c.in;
    EXPECT_EQ(lower_case_full(c.in), c.lower) << c.in;
  }
}

}  // namespace
}  // namespace lw::platform
