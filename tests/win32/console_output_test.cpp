#include "platform/win32/console_output.h"

#include <gtest/gtest.h>

namespace plyx::win32 {
namespace {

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
