// The icon, version record and manifest compiled into the built program, read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host_test_support.h"

namespace {

// The tests read the program where the build placed it, not an Installation copy.
std::wstring ProgramPath() {
  return (host_test::BuildFolder() / L"pelmar_transfert_local.exe").wstring();
}

#pragma pack(push, 2)
// Packing to 2 matches the stored group layout: a 6-byte header and 14-byte entries. Without it,
// the DWORD and the trailing WORD would be padded.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitsPerPixel;
  DWORD bytes;
  WORD id;
};
// With one entry this is 6 + 14 = 20 bytes, so the size check below also proves the count is
// exactly one.
struct IconGroup {
  WORD reserved;
  WORD type;
  WORD count;
  IconGroupEntry entries[1];
};
#pragma pack(pop)

class ProgramResources : public testing::Test {
 protected:
  void SetUp() override {
    // Mapped only as data, so no code in the program runs while its resources are read.
    _module = LoadLibraryExW(ProgramPath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(_module, nullptr);
  }
  void TearDown() override {
    if (_module) FreeLibrary(_module);
  }

  // Returns an empty string when the resource is absent; otherwise it copies the bytes while the
  // module is still mapped.
  std::string Resource(const wchar_t* name, const wchar_t* type) const {
    HRSRC found = FindResourceW(_module, name, type);
    if (!found) return {};
    const auto* data = static_cast<const char*>(LockResource(LoadResource(_module, found)));
    return std::string(data, SizeofResource(_module, found));
  }

  HMODULE _module = nullptr;
};

}  // namespace

TEST_F(ProgramResources, IconGroup101HoldsOne16By16ImageOf32Bits) {
  const std::string group = Resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
  ASSERT_EQ(group.size(), sizeof(IconGroup));
  const auto* icons = reinterpret_cast<const IconGroup*>(group.data());
  EXPECT_EQ(icons->type, 1);
  ASSERT_EQ(icons->count, 1);
  EXPECT_EQ(icons->entries[0].width, 16);
  EXPECT_EQ(icons->entries[0].height, 16);
  EXPECT_EQ(icons->entries[0].bitsPerPixel, 32);
  // The entry's id names the RT_ICON resource that holds the image itself, so that resource must
  // exist too.
  EXPECT_FALSE(Resource(MAKEINTRESOURCEW(icons->entries[0].id), RT_ICON).empty());
}

TEST_F(ProgramResources, ManifestAsksForNoElevationPerMonitorDpiAndWindows10) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  // These are plain substring searches over the raw manifest, so spacing and attribute quoting
  // must match exactly.
  for (const char* expected :
       {"level=\"asInvoker\"", "uiAccess=\"false\"",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2</dpiAwareness>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
    EXPECT_NE(manifest.find(expected), std::string::npos) << expected << "\n" << manifest;
  }
}

TEST(ProgramVersion, RecordsVersion1001InUsEnglish) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(ProgramPath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(ProgramPath().c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The MS word holds major and minor and the LS word holds build and revision, so these values
  // read as 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes make one language and code-page pair of two WORDs.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  const std::pair<const wchar_t*, const wchar_t*> texts[] = {
      {L"FileVersion", L"1.0.0+1"},
      {L"ProductVersion", L"1.0.0+1"},
      {L"FileDescription", L"pelmar_transfert_local"},
      {L"InternalName", L"pelmar_transfert_local"},
      {L"ProductName", L"pelmar_transfert_local"},
      {L"OriginalFilename", L"pelmar_transfert_local.exe"},
  };
  for (const auto& [name, expected] : texts) {
    wchar_t* value = nullptr;
    // The block name is the pair above in hex: 0409 followed by 04e4, which is 1252.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        << path.size();
    EXPECT_STREQ(value, expected);
  }
}
