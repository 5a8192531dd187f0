#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/console_keys.h"
#include "platform/win32/errors.h"
#include "platform/win32/unicode.h"
#include "platform/win32/windows_headers.h"

namespace plyx::win32 {
namespace {

TEST(UnicodeTest, Utf8AndUtf16BothWays) {
  const std::string names[] = {"plain.001", "caf\xc3\xa9.001",
                               "\xe6\x97\xa5\xe6\x9c\xac.001",
                               "\xf0\x9f\x8e\xac.mkv.001"};
  for (const std::string& name : names) {
    EXPECT_EQ(Narrow(Widen(name)), name);
  }
  EXPECT_EQ(Widen("\xf0\x9f\x8e\xac"), std::wstring(L"\xd83c\xdfac"));
}

TEST(UnicodeTest, OemCodePageOneQuestionMarkPerCharacter) {
  EXPECT_EQ(InCodePage(Widen("caf\xc3\xa9"), 437), "caf\x82");
  EXPECT_EQ(InCodePage(Widen("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.zip"), 437),
            "???.zip");
  EXPECT_EQ(InCodePage(Widen("\xf0\x9f\x8e\xac.mkv"), 437), "?.mkv");
  EXPECT_EQ(InCodePage(Widen("\xe3\x82\xbd.001"), 932), "\x83\x5c.001");
  EXPECT_EQ(InCodePage(Widen("\xf0\x9f\x8e\xac"), CP_UTF8), "\xf0\x9f\x8e\xac");
}

// A character is never shown as another one that looks alike: COM1.001
// would be a device's name, naive-x not the file's.
TEST(UnicodeTest, NoBestFit) {
  EXPECT_EQ(InCodePage(Widen("com\xc2\xb9.001"), 437), "com?.001");
  EXPECT_EQ(InCodePage(Widen("na\xc3\xafve\xe2\x80\x94x"), 437), "na\x8bve?x");
  EXPECT_EQ(InCodePage(Widen("\xc4\x80\xc7\x8d"), 437),
            "??");  // A-macron, A-caron
  // What a code page holds comes out as it is.
  EXPECT_EQ(InCodePage(Widen("na\xc3\xafve\xe2\x80\x94x"), 1252),
            "na\xefve\x97x");
  EXPECT_EQ(InCodePage(Widen("com\xc2\xb9"), 1252), "com\xb9");
  EXPECT_EQ(InCodePage(Widen("com\xc2\xb9"), CP_UTF8), "com\xc2\xb9");
}

TEST(UnicodeTest, LineEndsForTheConsole) {
  EXPECT_EQ(WithCarriageReturns("a\nb\r\n\n\r 100%"),
            "a\r\nb\r\r\n\r\n\r 100%");
}

TEST(EchoTextTest, ControlCodesInCaretForm) {
  const struct {
    int code;
    bool without_character;
    const char* echo;
  } cases[] = {
      {13, false, "^M"}, {8, false, "^H"},     {27, false, "^["},
      {3, false, "^C"},  {0, false, "^@"},     {127, false, "^?"},
      {'y', false, "y"}, {224, false, "\xe0"}, {224, true, "~"},
      {0, true, "~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EchoText(c.code, c.without_character), c.echo) << c.code;
  }
}

TEST(ErrorNumberTest, AsThePosixBuildReportsThem) {
  const struct {
    unsigned long code;
    int error;
    const char* text;
  } cases[] = {
      {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, ENOSPC, "No space left on device"},
      {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
      {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
      {ERROR_SHARING_VIOLATION, EACCES, "Permission denied"},
      {ERROR_FILE_EXISTS, EEXIST, "File exists"},
      {ERROR_WRITE_PROTECT, EROFS, "Read-only file system"},
      {ERROR_CRC, EIO, "Input/output error"},
      {ERROR_FILE_TOO_LARGE, EFBIG, "File too large"},
      {ERROR_DIRECTORY, ENOTDIR, "Not a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumberFromWin32(c.code), c.error) << c.code;
    EXPECT_STREQ(std::strerror(ErrorNumberFromWin32(c.code)), c.text) << c.code;
  }
  EXPECT_EQ(ErrorNumberFromWin32(ERROR_FILE_EXISTS), kErrorExists);
}

TEST(ErrorNumberTest, RefusedDeletesAreOneError) {
  for (const unsigned long code :
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
        ERROR_WRITE_PROTECT, ERROR_DRIVE_LOCKED}) {
    EXPECT_EQ(DeleteErrorFromWin32(code), kErrorPermissionDenied) << code;
  }
  EXPECT_EQ(DeleteErrorFromWin32(ERROR_FILE_NOT_FOUND), kErrorNoEntry);
  EXPECT_EQ(DeleteErrorFromWin32(ERROR_DISK_FULL), ENOSPC);
}

}  // namespace
}  // namespace plyx::win32
