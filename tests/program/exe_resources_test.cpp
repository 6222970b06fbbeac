// The built executable's resources, read back the way Windows reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <iterator>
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

// The manifest read by the system's own parser, as the loader reads it when the program starts.
class ExeActivationContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ACTCTXW actctx{};
    actctx.cbSize = sizeof actctx;
    actctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    actctx.lpSource = kExe;
    actctx.lpResourceName = MAKEINTRESOURCEW(1);
    context_ = CreateActCtxW(&actctx);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  std::wstring setting(const wchar_t* ns, const wchar_t* name) {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context_, ns, name, value, std::size(value), &written)) return L"<none>";
    return value;
  }
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

// Per-monitor (version 2) DPI awareness from the first instruction, the older systems'
// form beside it; the program still asks at run time where the manifest was not read.
TEST_F(ExeActivationContext, DeclaresPerMonitorV2DpiAwareness) {
  struct Case {
    const wchar_t* ns;
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
       L"PerMonitorV2, PerMonitor"},
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setting(c.ns, c.name), c.value);
  }
}

// The rights of whoever started it, never an elevation prompt: without a level Windows
// treats the program as one written before User Account Control.
TEST_F(ExeActivationContext, RunsAsItsInvoker) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                           &written))
      << GetLastError();
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

// Without it Windows 10 and 11 run the program as one written for Windows Vista: the
// version calls lie and some newer behaviour stays off.
TEST_F(ExeActivationContext, DeclaresWindows10And11AsSupported) {
  const GUID windows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  SIZE_T needed = 0;
  QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &needed);
  ASSERT_GT(needed, 0u) << GetLastError();
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                           buffer.size(), &needed))
      << GetLastError();
  // A count, then that many elements, each an identifier and its kind; the element's size
  // differs between system versions, so the identifier is looked for in the whole answer.
  DWORD count = *reinterpret_cast<const DWORD*>(buffer.data());
  bool found = false;
  for (std::size_t at = sizeof(DWORD); at + sizeof windows10 <= needed && !found; at += sizeof(DWORD)) {
    found = std::memcmp(buffer.data() + at, &windows10, sizeof windows10) == 0;
  }
  EXPECT_TRUE(found) << count << " compatibility entries";
}

}  // namespace
