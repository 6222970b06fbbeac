#include "url/nfc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lw::unicode {
namespace {

std::u32string nfc(std::u32string_view text) {
  std::u32string out;
  append_nfc(text, out);
  return out;
}

std::u32string parse_code_points(const std::string& field) {
  std::istringstream in(field);
  std::u32string out;
  std::string hex;
  while (in >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

TEST(Nfc, Cases) {
  struct Case {
    std::u32string text;
    std::u32string nfc;
  } cases[] = {
      {U"A\u030A", U"\u00C5"},
      {U"\u212B", U"\u00C5"},
      // A precomposed letter decomposes so that a mark of lower class may take its place.
      {U"\u0161\u0323", U"\u1E63\u030C"},
      {U"\u00EA\u032D", U"\u1E19\u0302"},
      {U"a\u0301\u0301", U"\u00E1\u0301"},
      {U"\u1100\u1161\u11A8", U"\uAC01"},
      {U"\uAC00\u11A8", U"\uAC01"},
      {U"\uAC01\u11A8", U"\uAC01\u11A8"},
      {U"\u0915\u093C", U"\u0915\u093C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nfc(c.text), c.nfc);
    EXPECT_TRUE(is_nfc(c.nfc));
    EXPECT_EQ(is_nfc(c.text), c.text == c.nfc);
  }
}

// Unicode's own normalisation conformance data (NormalizationTest.txt, unpacked by the
// build): for each line c1;c2;c3;c4;c5, NFC gives c2 for the first three and c4 for the
// last two; and every code point its part 1 does not list is its own NFC.
TEST(Nfc, UnicodeConformance) {
  std::ifstream in(LW_BINARY_DIR "/testdata/NormalizationTest.txt");
  ASSERT_TRUE(in) << "cannot read " LW_BINARY_DIR "/testdata/NormalizationTest.txt";
  std::vector<bool> listed(0x110000);
  std::string line, part;
  int cases = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      part = line;
      continue;
    }
    std::vector<std::u32string> c;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) {
      c.push_back(parse_code_points(field));
    }
    ASSERT_EQ(c.size(), 5u) << line;
    if (part.rfind("@Part1", 0) == 0 && c[0].size() == 1) listed[c[0][0]] = true;
    ++cases;
    const bool ok = nfc(c[0]) == c[1] && nfc(c[1]) == c[1] && nfc(c[2]) == c[1] && nfc(c[3]) == c[3] &&
                    nfc(c[4]) == c[3] && is_nfc(c[1]) && is_nfc(c[3]) && is_nfc(c[0]) == (c[0] == c[1]);
    if (!ok && ++failures <= 10) ADD_FAILURE() << line;
  }
  EXPECT_GT(cases, 10000);
  EXPECT_EQ(failures, 0);

  int unlisted_failures = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (listed[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    const std::u32string one(1, cp);
    if ((nfc(one) != one || !is_nfc(one)) && ++unlisted_failures <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " changes";
    }
  }
  EXPECT_EQ(unlisted_failures, 0);
}

}  // namespace
}  // namespace lw::unicode
