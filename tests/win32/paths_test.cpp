#include "platform/win32/paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/unicode.h"
#include "platform/win32/windows_headers.h"

namespace plyx::win32 {
namespace {

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(
      GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

TEST(ExtendedLengthPathTest, EveryFormOfFullPath) {
  const struct {
    const wchar_t* full;
    const wchar_t* extended;
  } cases[] = {
      {L"C:\\x\\a.001", L"\\\\?\\C:\\x\\a.001"},
      {L"Z:\\", L"\\\\?\\Z:\\"},
      {L"\\\\server\\share\\a.001", L"\\\\?\\UNC\\server\\share\\a.001"},
      {L"\\\\?\\C:\\x.", L"\\\\?\\C:\\x."},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
      {L"\\\\.\\CON", L"\\\\.\\CON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtendedLengthPath(c.full), c.extended) << Narrow(c.full);
  }
}

TEST(IsDevicePathTest, OneComponentBehindTheDevicePrefix) {
  for (const wchar_t* device : {L"\\\\.\\CON", L"\\\\.\\COM1", L"\\\\.\\C:",
                                L"\\\\?\\NUL", L"\\\\.\\PhysicalDrive0"}) {
    EXPECT_TRUE(IsDevicePath(device)) << Narrow(device);
  }
  for (const wchar_t* file :
       {L"\\\\?\\C:\\CON", L"\\\\.\\C:\\x", L"\\\\?\\UNC\\s\\share", L"C:\\NUL",
        L"\\\\.\\", L"CON"}) {
    EXPECT_FALSE(IsDevicePath(file)) << Narrow(file);
  }
}

TEST(ToNativePathTest, RelativeNamesGetTheCurrentFolder) {
  const NativePath native = ToNativePath("sub/a.zip.001");
  EXPECT_EQ(native.error, 0u);
  EXPECT_FALSE(native.device);
  EXPECT_EQ(native.path, L"\\\\?\\" + CurrentFolder() + L"\\sub\\a.zip.001");
}

TEST(ToNativePathTest, TrailingDotsAndBlanksGoAsWindowsOpensTheName) {
  EXPECT_EQ(ToNativePath("s.bin.001. .").path,
            L"\\\\?\\" + CurrentFolder() + L"\\s.bin.001");
}

TEST(ToNativePathTest, NamesBeyondMaxPathAndOutsideTheAnsiCodePage) {
  std::string name;
  for (int i = 0; i < 16; ++i) name += std::string(60, 'f') + "\\";
  name += "\xe6\x97\xa5\xe6\x9c\xac.zip.001";  // 日本
  const NativePath native = ToNativePath(name);
  ASSERT_EQ(native.error, 0u);
  EXPECT_GT(native.path.size(), 1000u);
  EXPECT_EQ(native.path.substr(native.path.size() - 11),
            L"\\\x65e5\x672c.zip.001");
}

TEST(ToNativePathTest, DevicesAreTold) {
  for (const char* device :
       {"CON", "con.001", "NUL.txt", "sub\\aux.zip.001", "COM1", "LPT1.bin",
        "\\\\.\\C:", "COM\xc2\xb9.001", "aux.tar.gz.001", "CON .txt"}) {
    EXPECT_TRUE(ToNativePath(device).device) << device;
  }
  for (const char* file :
       {"CONSOLE.001", "x.001", "COM_all", "\\\\?\\C:\\CON"}) {
    EXPECT_FALSE(ToNativePath(file).device) << file;
  }
}

TEST(ToNativePathTest, AnEmptyNameIsNoPath) {
  EXPECT_NE(ToNativePath("").error, 0u);
}

TEST(IsDosDeviceNameTest, AnyCaseAnyExtensionAnyFolder) {
  for (const char* device : {"CON",
                             "con",
                             "Con.001",
                             "nul.txt.001",
                             "PRN.tar.gz",
                             "aux.tar.gz.001",
                             "COM1",
                             "com9.bin.001",
                             "LPT1.001",
                             "lpt5",
                             "sub\\aux.001",
                             "C:\\dl\\NUL.txt",
                             "C:con.001",
                             "d/CON.001",
                             "CON ",
                             "CON .txt",
                             "con...",
                             "CON:",
                             "COM\xc2\xb9.001",
                             "lpt\xc2\xb2",
                             "COM\xc2\xb3.bin"}) {
    EXPECT_TRUE(IsDosDeviceName(device)) << device;
  }
  for (const char* file :
       {"CONSOLE.001", "x.001", "COM_all", "COM0", "COM10", "LPT0.001",
        "LPT10.001", "COM.001", "ACON.001", " CON.001", "CON\\x.001", "con_all",
        "COM\xc2\xb9\xc2\xb9", "COM\xc2\xb4", "NUL_all.txt", ""}) {
    EXPECT_FALSE(IsDosDeviceName(file)) << file;
  }
}

TEST(NameAsOpenedTest, TheLastComponentAsWindowsOpensIt) {
  const std::unique_ptr<Platform> platform = CreateNativePlatform(0, nullptr);
  const struct {
    const char* given;
    const char* opened;
  } cases[] = {
      {"s.bin.001.", "s.bin.001"},
      {"s.bin.001 ", "s.bin.001"},
      {"s.bin.001. . .", "s.bin.001"},
      // The folder keeps its spelling; each call resolves it alike.
      {"dl.\\s.bin.001.", "dl.\\s.bin.001"},
      {"Z:/tmp/s.bin.001.", "Z:/tmp/s.bin.001"},
      {"\xce\xbb\xcf\x8d.001.", "\xce\xbb\xcf\x8d.001"},
      {"CON.001.", "CON.001"},
      // Nothing to take away, or nothing but a folder.
      {"s.bin.001", "s.bin.001"},
      {".", "."},
      {"..", ".."},
      {"sub\\...", "sub\\..."},
      {"\\\\?\\C:\\s.bin.001.", "\\\\?\\C:\\s.bin.001."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform->NameAsOpened(c.given), c.opened) << c.given;
  }
}

TEST(MatchesWildcardTest, OnlyTheNameItself) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"*.001", L"a.zip.001", true},
      {L"*.001", L".001", true},
      {L"*.001", L"A.001", true},
      // What FindFirstFileW finds through the 8.3 short names only.
      {L"*.001", L"v1.0012", false},
      {L"*.001", L"clip1.001 copy", false},
      {L"*.001", L"a.001.", false},
      {L"*.001", L"a.01", false},
      {L"*.zip", L"X.ZIP", true},
      {L"*", L"", true},
      {L"a*b*c", L"axxbyybc", true},
      {L"a*b*c", L"axxbyybcd", false},
      {L"?.001", L"\xd83c\xdfac.001", true},  // one character, two units
      {L"??.001", L"\xd83c\xdfac.001", false},
      {L"caf\x00e9.*", L"CAF\x00c9.txt", true},
      {L"\x65e5*", L"\x65e5\x672c\x8a9e.001", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches)
        << Narrow(c.pattern) << " " << Narrow(c.name);
  }
}

}  // namespace
}  // namespace plyx::win32
