#include "url/punycode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lw::punycode {
namespace {

std::string encoded(std::u32string_view text) {
  std::string out;
  EXPECT_TRUE(encode(text, out));
  return out;
}

TEST(Punycode, KnownEncodings) {
  struct Case {
    std::u32string text;
    std::string punycode;
  } cases[] = {
      {U"bücher", "bcher-kva"},
      {U"ß", "zca"},
      {U"日本語", "wgv71a119e"},
      {U"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
      {U"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
      {U"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0010FFFF", "dn32g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.text), c.punycode);
    std::u32string decoded = U"kept";
    EXPECT_TRUE(decode(c.punycode, decoded)) << c.punycode;
    EXPECT_EQ(decoded, U"kept" + c.text) << c.punycode;
  }
  std::u32string upper;
  EXPECT_TRUE(decode("BCHER-KVA", upper));
  EXPECT_EQ(upper, U"BüCHER");
}

TEST(Punycode, RoundTrips) {
  std::mt19937 random(46);
  const char32_t ranges[][2] = {{0x20, 0x7E},     {0xA0, 0x2FF},    {0x590, 0x6FF},
                                {0x3040, 0x30FF}, {0x4E00, 0x9FFF}, {0x1F300, 0x1FAFF}};
  for (int round = 0; round < 500; ++round) {
    const size_t length = round < 490 ? random() % 40 : 400 + random() % 100;
    std::u32string text;
    for (size_t i = 0; i < length; ++i) {
      const auto& range = ranges[random() % std::size(ranges)];
      text.push_back(range[0] + static_cast<char32_t>(random() % (range[1] - range[0] + 1)));
    }
    const std::string code = encoded(text);
    std::u32string back;
    ASSERT_TRUE(decode(code, back)) << code;
    ASSERT_EQ(back, text) << code;
  }
}

TEST(Punycode, InvalidInputs) {
  const std::string cases[] = {
      "-",               // a delimiter with nothing before it is read as a digit
      "abc-!",           // no digit
      "b",               // a number cut short
      "\xC3\xA9-zca",    // a basic part beyond ASCII
      "99999999999999",  // overflow
      "ib9b",            // U+D800, no scalar value
      "en32g",           // U+110000
  };
  for (const std::string& text : cases) {
    std::u32string out = U"kept";
    EXPECT_FALSE(decode(text, out)) << text;
    EXPECT_EQ(out, U"kept") << text;
  }
  std::string out = "kept";
  EXPECT_FALSE(encode(std::u32string(kMaxEncodedUtf16Length + 1, U'é'), out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace lw::punycode
