/*
 * Tests how icon pixels become RGBA and PNG data, and how exe_icon_png returns an executable's
 * icon as PNG bytes. The pixel tests pass BGRA buffers, with or without a mask, to
 * icon_pixels_to_rgba and check the byte order and alpha that come back. The PNG tests read header
 * fields with be32 and decode the result again with stb_image through decode_png. The fixture
 * tests load generated executables from LW_ICON_FIXTURE_DIR and compare each pixel of the 64×64
 * result with a formula; they are skipped when that directory is empty. Other tests cover a
 * missing file, monochrome and iconless files, and the logo lookup under a WindowsApps folder.
 */
#include "discovery/exe_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "platform/icon_image.h"
#include "platform/platform.h"
#include "support/test_util.h"

namespace lw {
namespace {

// A decoded picture as width, height and tightly packed RGBA bytes; when decoding fails, width and
// height stay 0 and rgba stays empty.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// stb_image is asked for four channels whatever the file holds, so on success rgba holds exactly
// width*height*4 bytes. On failure px is null and the empty Image is returned.
Image decode_png(const std::string& png) {
  Image img;
  int channels = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                      static_cast<int>(png.size()), &img.width, &img.height, &channels, 4);
  // Casting width to size_t before multiplying makes width*height*4 a size_t product rather than
  // an int one.
  if (px) img.rgba.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 4);
  stbi_image_free(px);
  return img;
}

// Reads four bytes starting at at as a big-endian number, the byte order of PNG chunk fields;
// bytes 00 00 00 03 give 3. Each char goes through unsigned char first, so bytes above 0x7F are
// not sign-extended into the upper bits.
std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Each case: B,G,R,A pixels and the mask's first bytes, then the expected R,G,B,A.
TEST(IconPixels, AlphaRule) {
  // mask_first_bytes holds one value per pixel; nullopt means no mask span is passed at all.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bgra;
    std::optional<std::vector<std::uint8_t>> mask_first_bytes;
    std::vector<std::uint8_t> rgba;
  };
  // Case two has no pixel with alpha, so the mask decides: first byte 0 gives alpha 255, while 255
  // and 1 both give 0, so any non-zero byte makes the pixel transparent. In case one, pixels carry
  // alpha 7 and 255, so every pixel keeps its own alpha, the one with 0 included, and the mask is
  // ignored.
  const Case cases[] = {
      {"own alpha kept, mask ignored",
       {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 255},
       std::vector<std::uint8_t>{255, 0, 255},
       {3, 2, 1, 0, 6, 5, 4, 7, 10, 9, 8, 255}},
      {"no alpha: mask decides",
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       std::vector<std::uint8_t>{0, 255, 1},
       {3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}},
      {"no alpha, no mask: opaque", {1, 2, 3, 0, 4, 5, 6, 0}, std::nullopt, {3, 2, 1, 255, 6, 5, 4, 255}},
      {"no pixels", {}, std::nullopt, {}},
  };
  // The conversion works in place, so each case copies its input into px first.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px = c.bgra;
    std::vector<std::uint8_t> mask;
    std::optional<std::span<const std::uint8_t>> mask_span;
    if (c.mask_first_bytes) {
      // Only the first byte of a mask pixel counts; the others carry noise.
      for (auto b : *c.mask_first_bytes) mask.insert(mask.end(), {b, 0x5A, 0xA5, 0xFF});
      mask_span = std::span<const std::uint8_t>(mask);
    }
    platform::icon_pixels_to_rgba(px, mask_span);
    EXPECT_EQ(px, c.rgba) << c.what;
  }
}

TEST(IconPixels, PngEncoding) {
  // Six pixels for a 3×2 image. Alpha runs from 0 at i=0 to 250 at i=5, so the decode check below
  // shows that alpha survives the round trip.
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 3 * 2; ++i)
    rgba.insert(rgba.end(), {std::uint8_t(i), std::uint8_t(i * 40), 7, std::uint8_t(i * 50)});
  auto png = platform::encode_png_rgba(3, 2, rgba);
  ASSERT_TRUE(png);
  // 33 bytes cover the 8-byte signature and the 25-byte IHDR chunk (length, type, 13 data bytes,
  // CRC), so every offset read below exists.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // IHDR starts after the signature and its own 4-byte length field, at offset 12. Width and
  // height are its first two big-endian fields, at 16 and 20.
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(*png, 16), 3u);
  EXPECT_EQ(be32(*png, 20), 2u);
  EXPECT_EQ(png->substr(24, 5),
            std::string("\x08\x06\x00\x00\x00", 5));  // depth, RGBA, deflate, filter, no interlace
  Image img = decode_png(*png);
  EXPECT_EQ(img.rgba, rgba);

  // A 3×3 image needs 36 bytes but rgba has 24, and a 0×0 image has nothing to encode; neither
  // yields a PNG.
  EXPECT_FALSE(platform::encode_png_rgba(3, 3, rgba));
  EXPECT_FALSE(platform::encode_png_rgba(0, 0, {}));
}

TEST(ExeIcon, MissingFileHasNoPicture) {
  testing::TempDir dir;
  // The path is inside a fresh temporary folder, so no such file exists.
  EXPECT_EQ(exe_icon_png(dir.file("missing.exe")), std::nullopt);
}

// The fixture icons' pixels, as the generator script writes them (top-down rows).
bool mask_transparent(int x, int y) { return (x + 2 * y) % 7 == 0 || x < 4; }

// Builds the path with forward slashes, then replaces each one with the platform separator.
std::string fixture(const char* name) {
  std::string path = std::string(LW_ICON_FIXTURE_DIR) + "/lw_fixture_" + name + ".exe";
  std::replace(path.begin(), path.end(), '/', platform::kPathSep);
  return path;
}

class ExeIconFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty LW_ICON_FIXTURE_DIR means there are no fixture executables, so every test using
    // this fixture is skipped instead of failing.
    if (std::string(LW_ICON_FIXTURE_DIR).empty()) GTEST_SKIP() << "executables carry no icons on this system";
  }
};

// The fixture's 64×64 icon as a PNG, compared pixel by pixel with the picture it was
// drawn from; the first few differences are reported.
void expect_icon_pixels(const char* name,
                        const std::function<std::array<std::uint8_t, 4>(int x, int y)>& want) {
  auto png = exe_icon_png(fixture(name));
  ASSERT_TRUE(png) << name;
  Image img = decode_png(*png);
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  int wrong = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Rows are top-down with no padding, so pixel (x,y) starts at byte (y*64+x)*4; for example,
      // (1,2) starts at 516.
      const std::uint8_t* p = &img.rgba[(y * 64 + x) * 4];
      std::array<std::uint8_t, 4> w = want(x, y);
      // The post-increment compares the old count, so only the first five mismatches are reported
      // in detail. Later ones are only counted, and EXPECT_EQ below fails with the full number.
      if (!std::equal(p, p + 4, w.begin()) && wrong++ < 5)
        ADD_FAILURE() << name << " " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " "
                      << int(p[2]) << " " << int(p[3]);
    }
  }
  EXPECT_EQ(wrong, 0) << name;
}

TEST_F(ExeIconFixture, TwentyFourBitIconTakesAlphaFromItsMask) {
  expect_icon_pixels("icon24", [](int x, int y) {
    // Alpha is 0 wherever mask_transparent holds and 255 elsewhere. For example, (0,0) is
    // transparent because x<4, and (4,1) is opaque because 4+2=6 is not a multiple of 7.
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t((x * y) % 256),
                                       std::uint8_t(mask_transparent(x, y) ? 0 : 255)};
  });
}

TEST_F(ExeIconFixture, ThirtyTwoBitIconKeepsItsAlpha) {
  expect_icon_pixels("icon32", [](int x, int y) {
    // Pixels where (x*3+y)%5 is 0 get alpha 0 whatever (x*4+y) gives. For example, (1,2) gives 5,
    // so its alpha is 0; (1,1) gives 4, so its alpha is 4+1=5. The colour channels stay within
    // 0–255 because x and y are below 64.
    std::uint8_t alpha = (x * 3 + y) % 5 == 0 ? 0 : std::uint8_t((x * 4 + y) % 256);
    return std::array<std::uint8_t, 4>{std::uint8_t(255 - x * 2), std::uint8_t(y * 3), std::uint8_t(x ^ y),
                                       alpha};
  });
}

// Neither a monochrome icon nor a file without icons has a colour picture of its own;
// both get the shell's icon for the file, at the system's large-icon size.
TEST_F(ExeIconFixture, MonochromeAndIconlessFilesGetTheShellIcon) {
  // A width other than 64 shows that the picture came from the shell and not from the file's own
  // icon. Only a non-zero size and a square shape are checked, since the large-icon size depends
  // on the system.
  for (const char* name : {"mono", "noicon"}) {
    auto png = exe_icon_png(fixture(name));
    ASSERT_TRUE(png) << name;
    Image img = decode_png(*png);
    EXPECT_GT(img.width, 0) << name;
    EXPECT_NE(img.width, 64) << name;
    EXPECT_EQ(img.width, img.height) << name;
  }
}

// The manifest names Assets\Logo.png, but only Logo.scale-200.png exists, so an answer of "logo"
// shows that the scaled file was found and returned byte for byte, without any check that it is a
// real PNG.
TEST(ExeIcon, PackagedAppLogoComesFirst) {
  testing::TempDir dir;
  std::string sep(1, platform::kPathSep);
  std::string pkg = dir.str() + sep + "WindowsApps" + sep + "Pkg";
  ASSERT_TRUE(platform::create_dirs(pkg + sep + "Assets").ok());
  ASSERT_TRUE(
      platform::write_file(pkg + sep + "AppxManifest.xml", "<Logo>Assets\\Logo.png</Logo>", false).ok());
  ASSERT_TRUE(platform::write_file(pkg + sep + "Assets" + sep + "Logo.scale-200.png", "logo", false).ok());

  // Only a backslash path names the folder of packaged applications.
  std::string forward = pkg + "/app.exe";
  // Turns every backslash into '/', so the WindowsApps rule must not apply to this path.
  std::replace(forward.begin(), forward.end(), '\\', '/');
  EXPECT_NE(exe_icon_png(forward), "logo");
  if (platform::kPathSep == '\\') {
    EXPECT_EQ(exe_icon_png(pkg + "\\app.exe"), "logo");
    // A package folder that does not exist, under a lower-case windowsapps folder, gives no
    // picture at all.
    EXPECT_EQ(exe_icon_png(dir.str() + "\\windowsapps\\Other\\app.exe"), std::nullopt);
  }
}

// Uses the fixture class, so it is skipped when there are no fixture executables. A copy of icon24
// inside a WindowsApps folder with no AppxManifest.xml still yields its own 64-pixel icon.
TEST_F(ExeIconFixture, FailedPackageLookupFallsBackToTheFilesIcon) {
  testing::TempDir dir;
  std::string folder = dir.str() + "\\WindowsApps\\NoManifest";
  ASSERT_TRUE(platform::create_dirs(folder).ok());
  std::filesystem::copy_file(fixture("icon24"), folder + "\\app.exe");
  auto png = exe_icon_png(folder + "\\app.exe");
  ASSERT_TRUE(png);
  EXPECT_EQ(decode_png(*png).width, 64);
}

}  // namespace
}  // namespace lw
