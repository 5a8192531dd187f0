// Text decoded by the standards' rules alone, as the static program does
// it, against the system's converter that the dynamic one uses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/unicode.h"

namespace plyx {
namespace {

TEST(DecodeUtf16, AgreesWithTheSystemsConverter) {
  struct {
    const char* what;
    std::u16string units;
    std::optional<std::string> utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"archive.zip", "archive.zip"},
      {"two bytes", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {"three bytes", u"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf"},
      {"a surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"a lone lead at the end", std::u16string(u"a") + char16_t{0xD83D},
       std::nullopt},
      {"a lead before a letter", std::u16string{char16_t{0xD83D}, u'a'},
       std::nullopt},
      {"a lone trail", std::u16string{u'a', char16_t{0xDE00}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUtf16(c.units), c.utf8);
    EXPECT_EQ(Utf8FromUtf16(c.units), c.utf8);
  }
}

TEST(DecodeWindows1252, AgreesWithTheSystemsConverterOnEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text{'a', static_cast<char>(byte), 'z'};
    EXPECT_EQ(DecodeWindows1252(text), Utf8FromWindows1252(text));
  }
  // A name as an older Windows tool wrote it.
  EXPECT_EQ(DecodeWindows1252("caf\xe9 \x80\x9f.002"),
            "caf\xc3\xa9 \xe2\x82\xac\xc5\xb8.002");
  EXPECT_EQ(DecodeWindows1252("a\x81"), std::nullopt);
}

}  // namespace
}  // namespace plyx
