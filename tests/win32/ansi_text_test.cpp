// Text without a byte-order mark that is not UTF-8 was written in the ANSI
// code page by an older Windows tool; the Windows build reads it in the
// system's own. The cases follow the code page the run has: 1252 under
// wine's default locale, 932 under PLYX_WINE_LC_ALL=ja_JP.UTF-8 (the
// unit.win32.cp932 test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode.h"
#include "platform/win32/windows_headers.h"
#include "verify/checksum_file.h"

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

TEST(AnsiText, ChecksumFilesThatAreNotUtf8) {
  const std::vector<AnsiName> names = NamesOfThisCodePage();
  ASSERT_FALSE(names.empty()) << "no cases for code page " << GetACP();
  for (const AnsiName& name : names) {
    const std::string line = " 352441C2\r\n";
    // in the code page: read in it
    ChecksumFile file = ParseChecksumFile("x.sfv", name.ansi + line);
    ASSERT_EQ(file.entries.size(), 1u) << name.utf8;
    EXPECT_EQ(file.entries[0].name, name.utf8);
    // UTF-8 already, with or without its mark: never converted again
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
      file = ParseChecksumFile("x.sfv", mark + name.utf8 + line);
      ASSERT_EQ(file.entries.size(), 1u) << name.utf8;
      EXPECT_EQ(file.entries[0].name, name.utf8);
    }
  }
  // One byte that is not UTF-8 anywhere in the file decides for all of it.
  const AnsiName& first = names.front();
  const ChecksumFile file =
      ParseChecksumFile("x.md5",
                        "900150983cd24fb0d6963f7d28e17f72  plain.zip\n"
                        "900150983cd24fb0d6963f7d28e17f72  " +
                            first.ansi + "\n");
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(file.entries[0].name, "plain.zip");
  EXPECT_EQ(file.entries[1].name, first.utf8);
}

}  // namespace
}  // namespace plyx
