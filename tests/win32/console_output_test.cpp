#include "platform/win32/console_output.h"

#include <gtest/gtest.h>

namespace plyx::win32 {
namespace {

TEST(TextForFileTest, NoBidirectionalControlGetsThere) {
  const struct {
    const char* text;
    unsigned code_page;
    const char* bytes;
  } cases[] = {
      {"plain\r\n", 437, "plain\r\n"},
      // Where the code page holds them, as UTF-8 does.
      {"\xe2\x80\xaeX.sfv", CP_UTF8, "?X.sfv"},
      {"a\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9z", CP_UTF8, "a????z"},
      {"caf\xc3\xa9\xe2\x80\xaez", CP_UTF8, "caf\xc3\xa9?z"},
      {"caf\xc3\xa9\xe2\x80\xaez", 437, "caf\x82?z"},
      // Their neighbours in the block stay.
      {"\xe2\x80\xa9\xe2\x81\xa5", CP_UTF8, "\xe2\x80\xa9\xe2\x81\xa5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextForFile(c.text, c.code_page), c.bytes) << c.text;
  }
}

TEST(StandardHandlesTest, AClosedOneBecomesTheNulDevice) {
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  // The value of a handle that was closed: the next file opened may get it.
  const HANDLE closed = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  CloseHandle(closed);
  SetStdHandle(STD_INPUT_HANDLE, closed);
  SecureStandardHandles();
  const HANDLE now = GetStdHandle(STD_INPUT_HANDLE);
  EXPECT_EQ(GetFileType(now), static_cast<DWORD>(FILE_TYPE_CHAR));
  // A file opened now gets a handle of its own.
  wchar_t temp[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring name = std::wstring(temp) + L"plyx-handle-test";
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_NE(file, now);
  CloseHandle(file);
  CloseHandle(now);
  SetStdHandle(STD_INPUT_HANDLE, saved);
}

TEST(StandardHandlesTest, OpenOnesStay) {
  const HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
  SecureStandardHandles();
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), before);
}

}  // namespace
}  // namespace plyx::win32
