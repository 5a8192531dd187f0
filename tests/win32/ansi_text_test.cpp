// Text in the ANSI code page, as older Windows tools wrote it, read in the
// system's own. The cases follow the code page the run has: 1252 under
// wine's default locale, 932 under PLYX_WINE_LC_ALL=ja_JP.UTF-8 (the
// unit.win32.cp932 test).
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"
#include "platform/win32/windows_headers.h"

namespace plyx {
namespace {

struct AnsiName {
  std::string ansi;  // as the code page writes it
  std::string utf8;
};

// Names as the code page of this run writes them; none for another.
std::vector<AnsiName> NamesOfThisCodePage() {
  switch (GetACP()) {
    case 1252:
      return {{"caf\xe9.zip", "caf\xc3\xa9.zip"},
              {"\x80uro.zip", "\xe2\x82\xacuro.zip"}};
    case 932:
      // The second byte of ソ is '\\' in ASCII.
      return {{"\x93\xfa\x96\x7b.zip", "\xe6\x97\xa5\xe6\x9c\xac.zip"},
              {"\x83\x5c.zip", "\xe3\x82\xbd.zip"}};
  }
  return {};
}

TEST(AnsiText, Utf8FromTheSystemsCodePage) {
  const std::vector<AnsiName> names = NamesOfThisCodePage();
  ASSERT_FALSE(names.empty()) << "no cases for code page " << GetACP();
  for (const AnsiName& name : names) {
    EXPECT_EQ(Utf8FromAnsi(name.ansi), name.utf8);
  }
  EXPECT_EQ(Utf8FromAnsi(""), "");
  EXPECT_EQ(Utf8FromAnsi("plain.zip"), "plain.zip");
}

}  // namespace
}  // namespace plyx
