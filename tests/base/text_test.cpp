#include "base/text.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

#define FFFD "\xEF\xBF\xBD"

// Byte strings by what they are made of; `replaced` is what a browser decoding them
// shows: one U+FFFD per maximal ill-formed subpart.
struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::string_view replaced;
};

const Utf8Case kUtf8Cases[] = {
    {"", true, ""},
    {"plain ASCII\x7F", true, "plain ASCII\x7F"},
    {"caf\xC3\xA9", true, "caf\xC3\xA9"},                            // two bytes
    {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},                          // three bytes: €
    {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},                  // four bytes
    {"\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},  // either side of the surrogates
    {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
    {"\xC0\xAF", false, FFFD FFFD},                                  // overlong "/"
    {"\xC1\xBF", false, FFFD FFFD},
    {"\xE0\x80\xAF", false, FFFD FFFD FFFD},
    {"\xE0\x9F\xBF", false, FFFD FFFD FFFD},
    {"\xF0\x80\x80\xAF", false, FFFD FFFD FFFD FFFD},
    {"\xF0\x8F\xBF\xBF", false, FFFD FFFD FFFD FFFD},
    {"\xED\xA0\x80", false, FFFD FFFD FFFD},           // U+D800
    {"\xED\xBF\xBF", false, FFFD FFFD FFFD},           // U+DFFF
    {"\xF4\x90\x80\x80", false, FFFD FFFD FFFD FFFD},  // past U+10FFFF
    {"\xF5\x80\x80\x80", false, FFFD FFFD FFFD FFFD},
    {"a\xF8\x88\x80\x80\x80", false, "a" FFFD FFFD FFFD FFFD FFFD},
    {"\xFE\xFF", false, FFFD FFFD},
    {"\x80", false, FFFD},  // lone continuation
    {"\xBF\xBFx", false, FFFD FFFD "x"},
    {"\xC3", false, FFFD},  // truncated at the end
    {"\xE2\x82", false, FFFD},
    {"\xF0\x9F\x98", false, FFFD},
    {"a\xF0\x9F\x98"
     "b",
     false, "a" FFFD "b"},  // truncated mid-text
    {"\xE2\x82\xAC\xE2\x82\xE2\x82\xAC", false, "\xE2\x82\xAC" FFFD "\xE2\x82\xAC"},
    {"\xF0\x9F\x98\x80\x80", false, "\xF0\x9F\x98\x80" FFFD},
    {"long ASCII run before the fault \xFF", false, "long ASCII run before the fault " FFFD},
};

TEST(Utf8, ValidityAndReplacement) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_replacing_invalid(c.bytes), c.replaced) << testing::PrintToString(c.bytes);
    std::string appended = "x";
    append_utf8_replacing_invalid(c.bytes, appended);
    EXPECT_EQ(appended, std::string("x").append(c.replaced));
  }
}

TEST(Utf8, DecodeOneCharacter) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9z", 0xE9, 2, true},
      {"\xE3\x80\x80", 0x3000, 3, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xA0", 0xFFFD, 1, false},  // overlong space: the lead alone is replaced
      {"\xE2\x82", 0xFFFD, 2, false},  // a truncated sequence goes as one
      {"\xE2\x82x", 0xFFFD, 2, false},
      {"\xF5\x80", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Text, TrimWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n a b \v\f", "a b"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},            // NBSP, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8\xE2\x80\xAF", "x"},  // em space, line separator, NNBSP
      {"\xC2\x85x\xE1\x9A\x80", "x"},                  // NEL, Ogham space mark
      {"\xE3\x80\x80\xE3\x80\x80", ""},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not White_Space
      {"x\xE2\x80", "x\xE2\x80"},                                  // truncated sequence stays
      {"\xC2\xA0\xC2", "\xC2"},
      {"\x80\xC2\xA0", "\x80"},
      {"\xA0\xA0", "\xA0\xA0"},  // continuation bytes alone
      // Invalid bytes are not white space, even when their bits spell a space.
      {"a\xF8\x80\x80\xA0", "a\xF8\x80\x80\xA0"},
      {"\xC0\xA0"
       "a",
       "\xC0\xA0"
       "a"},
      {"a\xE0\x80\xA0", "a\xE0\x80\xA0"},
      {"a\xF0\x80\x80\xA0", "a\xF0\x80\x80\xA0"},
      {"\xED\xA0\x80 a \xED\xA0\x80", "\xED\xA0\x80 a \xED\xA0\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << testing::PrintToString(in);
}

TEST(Text, AsciiCase) {
  EXPECT_EQ(ascii_lower("MiXeD-Case_09@[`{"), "mixed-case_09@[`{");
  EXPECT_EQ(ascii_upper("MiXeD-Case_09@[`{"), "MIXED-CASE_09@[`{");
  EXPECT_EQ(ascii_lower("\xC3\x84"
                        "BC"),
            "\xC3\x84"
            "bc");  // Ä is not ASCII and stays
  EXPECT_EQ(ascii_upper("\xC3\xA4"
                        "bc"),
            "\xC3\xA4"
            "BC");

  struct Case {
    std::string_view a, b;
    bool equal, a_starts_with_b, less;
  } cases[] = {
      {"LinkwardURL", "linkwardurl", true, true, false},
      {"linkward", "LINKWARD", true, true, false},
      {"chrome.exe", "Chrome", false, true, false},
      {"Chrome", "chrome.exe", false, false, true},
      {"a", "B", false, false, true},
      {"B", "a", false, false, false},
      {"_", "a", false, false, false},  // the registry folds to upper case: "_" sorts after "A"
      {"\xC3\xA4", "\xC3\x84", false, false, false},
      {"", "", true, true, false},
      {"x", "", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(starts_with_ignoring_ascii_case(c.a, c.b), c.a_starts_with_b) << c.a << " " << c.b;
    EXPECT_EQ(less_ignoring_ascii_case(c.a, c.b), c.less) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace lw
