// The built executable's resources, read back the way Windows reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t* const kExe = L"" LW_BINARY_DIR "/linkward.exe";

std::wstring version_string(const std::vector<char>& block, const std::wstring& key) {
  void* value = nullptr;
  UINT size = 0;
  std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &size) || size == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ExeResources, VersionBlockNamesTheProduct) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(kExe, &handle);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kExe, 0, size, block.data()));
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"CompanyName", L"linkward"}, {L"FileDescription", L"Linkward"}, {L"ProductName", L"Linkward"},
      {L"FileVersion", L"0.1.0"},    {L"ProductVersion", L"0.1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_string(block, c.key), c.value);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

class ExeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(kExe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(ExeModule, IconGroup32512LoadsAtEverySize) {
  HRSRC group = FindResourceW(module_, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  // The group's header: reserved, type, count; then one 14-byte entry per image.
  auto* dir = static_cast<const WORD*>(LockResource(LoadResource(module_, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir[1], 1);
  EXPECT_EQ(dir[2], 6) << "images in the icon group";
  // Each entry: width, height, colours, reserved, planes, bits, bytes, then the icon's id.
  const BYTE* entries = reinterpret_cast<const BYTE*>(dir + 3);
  for (int i = 0; i < dir[2]; ++i) {
    const BYTE* e = entries + 14 * i;
    int size = e[0] == 0 ? 256 : e[0];
    WORD id = *reinterpret_cast<const WORD*>(e + 12);
    HRSRC image = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr) << size;
    auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, image)));
    EXPECT_EQ(*reinterpret_cast<const WORD*>(e + 6), 32) << size << " px: bits per pixel";
    EXPECT_TRUE(bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        << size << " px: not PNG-encoded";
  }
  for (int size : {16, 24, 32, 48, 64, 256}) {
    HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(icon);
  }
}

TEST_F(ExeModule, ManifestAsksForCommonControls6) {
  HRSRC res = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr);
  auto* text = static_cast<const char*>(LockResource(LoadResource(module_, res)));
  std::string manifest(text, SizeofResource(module_, res));
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
}

}  // namespace
