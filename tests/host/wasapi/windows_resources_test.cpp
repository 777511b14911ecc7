/*
 * Checks the manifest, icon and version resources of the running test executable. The manifest and
 * icon are looked up in the process's own module, which a null module handle stands for, while the
 * version is read from the executable's file on disk. The resources must therefore be linked into
 * the test binary itself.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the raw bytes of a resource, or an empty string when it is not found. The length comes
// from SizeofResource, so binary data with zero bytes in it is kept whole.
std::string resourceText(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes ? std::string(bytes, SizeofResource(nullptr, found)) : std::string();
}

std::vector<char> ownVersionInfo() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The size is 0 when the file has no version information, which ends in an empty result.
  std::vector<char> info(GetFileVersionInfoSizeW(path, nullptr));
  if (info.empty() || !GetFileVersionInfoW(path, 0, DWORD(info.size()), info.data())) return {};
  return info;
}

// The path selects the strings for language 0409 and code page 04e4 (1252). The value found points
// into `info`, so it is copied out; a missing key gives an empty string.
std::wstring versionString(std::vector<char>& info, const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904e4\\" + key;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(WindowsResources, ManifestAsksNoElevationIsPerMonitorDpiAwareAndTargetsWindows10) {
  const std::string manifest = resourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

TEST(WindowsResources, IconIsResource101) {
  // The group lists the icon's sizes; each image is an RT_ICON resource of its own.
  const std::string group = resourceText(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  // The count is a little-endian 16-bit number in bytes 4 and 5. The casts keep bytes of 128 and
  // above from turning negative.
  const int images = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  EXPECT_EQ(images, 4);  // 16, 32, 48 and 256 pixels
  // A 6-byte header and 14 bytes per image: 62 bytes for four.
  ASSERT_EQ(group.size(), 6u + 14u * unsigned(images));
  for (int i = 0; i < images; ++i) {
    const char* entry = group.data() + 6 + 14 * i;
    // The last two bytes of an entry hold the id of the image's own resource.
    const int id = static_cast<unsigned char>(entry[12]) | static_cast<unsigned char>(entry[13]) << 8;
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)), nullptr) << id;  // RT_ICON
  }
}

TEST(WindowsResources, VersionIsOnePointZeroBuildOneNamedKestrum) {
  std::vector<char> info = ownVersionInfo();
  ASSERT_FALSE(info.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(versionString(info, L"FileVersion"), L"1.0.0+1");
  EXPECT_EQ(versionString(info, L"ProductVersion"), L"1.0.0+1");
  EXPECT_EQ(versionString(info, L"ProductName"), L"kestrum");
  EXPECT_EQ(versionString(info, L"FileDescription"), L"kestrum");
  EXPECT_EQ(versionString(info, L"OriginalFilename"), L"kestrum.exe");
}

}  // namespace
