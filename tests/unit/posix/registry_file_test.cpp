#include "platform/posix/registry_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/registry_file_text.h"

namespace plyx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kKeyPath[] = "Software\\Tessaro\\Plyx";
constexpr char kFullKey[] = "HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx";

Bytes Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Replaces "\n" with another line break, for the same case in CRLF.
std::string WithLineEnd(const std::string& text, const std::string& eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plyx-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/registry.reg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(RegistryFileTest, CreatesFileAndFoldersAndReadsFullValuesBack) {
  const std::string path = dir_ + "/config/plyx/registry.reg";
  EXPECT_EQ(OpenFileRegistryKey(path, kKeyPath, false), nullptr);
  EXPECT_FALSE(Exists(dir_ + "/config")) << "a read must create nothing";

  std::unique_ptr<RegistryKey> key = OpenFileRegistryKey(path, kKeyPath, true);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->SetDword("bDelete", 1));
  EXPECT_TRUE(key->SetDword("bSmart", 7));
  EXPECT_TRUE(key->SetDword("bVerbose", 0xFFFFFFFFu));
  EXPECT_TRUE(key->SetDword("bDelete", 0));
  EXPECT_FALSE(key->SetDword("line\nbreak", 1));

  EXPECT_EQ(ReadAll(path),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
            "\"bDelete\"=dword:00000000\n"
            "\"bSmart\"=dword:00000007\n"
            "\"bVerbose\"=dword:ffffffff\n");

  std::unique_ptr<RegistryKey> again =
      OpenFileRegistryKey(path, kKeyPath, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->QueryValue("bDelete"), Dword(0));
  EXPECT_EQ(again->QueryValue("bSmart"), Dword(7));
  EXPECT_EQ(again->QueryValue("bVerbose"), Dword(0xFFFFFFFFu));
  EXPECT_EQ(again->QueryValue("bSilentOverwrite"), std::nullopt);

  // Nothing left behind but the file and its lock, and the file is private.
  const std::string folder = dir_ + "/config/plyx";
  EXPECT_EQ(Entries(folder),
            (std::set<std::string>{"registry.reg", "registry.reg.lock"}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A run reads the file once for all its values; what it writes itself it
// reads back.
TEST_F(RegistryFileTest, AReaderReadsTheFileOnceAndSeesItsOwnWrites) {
  const std::string header =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n";
  WriteAll(path_, header + "\"bDelete\"=dword:00000001\n");
  std::unique_ptr<RegistryKey> key =
      OpenFileRegistryKey(path_, kKeyPath, false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));
  // Another program's change in the middle of a run is not mixed in.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));

  ASSERT_TRUE(key->SetDword("bSmart", 7));
  EXPECT_EQ(key->QueryValue("bSmart"), Dword(7));
  EXPECT_EQ(key->QueryValue("bDelete"), std::nullopt) << "read again";
}

TEST_F(RegistryFileTest, KeepsEveryOtherLineInItsPlace) {
  const std::string before =
      "REGEDIT4\n"
      "\n"
      "; settings of other programs\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"Name\"=\"C:\\\\Program Files\\\\\\\"Other\\\"\"\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,"
      "13,14,15,\\\n"
      "  16,17,18,19\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
      "\"bDelete\"=dword:00000001\n"
      "; keep the prompt\n"
      "\"bSilentOverwrite\"=dword:00000000\n"
      "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\n"
      "; machine-wide\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaro\\Plyx]\n"
      "\"bSmart\"=dword:00000001\n";
  const std::string after =
      "REGEDIT4\n"
      "\n"
      "; settings of other programs\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"Name\"=\"C:\\\\Program Files\\\\\\\"Other\\\"\"\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,"
      "13,14,15,\\\n"
      "  16,17,18,19\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
      "\"bDelete\"=dword:00000000\n"
      "; keep the prompt\n"
      "\"bSilentOverwrite\"=dword:00000000\n"
      "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"bSmart\"=dword:00000003\n"
      "\n"
      "; machine-wide\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaro\\Plyx]\n"
      "\"bSmart\"=dword:00000001\n";

  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    WriteAll(path_, WithLineEnd(before, eol));
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);

    std::unique_ptr<RegistryKey> key =
        OpenFileRegistryKey(path_, kKeyPath, true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ReadAll(path_), WithLineEnd(before, eol))
        << "opening an existing key must not rewrite the file";
    EXPECT_TRUE(key->SetDword("bDelete", 0));
    EXPECT_TRUE(key->SetDword("bSmart", 3));
    EXPECT_EQ(ReadAll(path_), WithLineEnd(after, eol));
    EXPECT_FALSE(Exists(path_ + ".bad")) << "a clean file needs no copy";

    RegistryText text = RegistryText::Parse(ReadAll(path_));
    EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\Software\\Other", "Name"),
              BytesOf(std::string("C:\\Program Files\\\"Other\"") + '\0'));
    Bytes blob;
    for (int i = 0; i < 26; ++i) blob.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\Software\\Other", "Blob"),
              blob);

    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST_F(RegistryFileTest, NamesCompareWithoutCase) {
  WriteAll(path_,
           "REGEDIT4\n"
           "\n"
           "[hkey_current_user\\SOFTWARE\\tessaro\\plyx]\n"
           "\"BDELETE\"=dword:00000001\n");
  std::unique_ptr<RegistryKey> key =
      OpenFileRegistryKey(path_, kKeyPath, false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));
  EXPECT_TRUE(key->SetDword("bdelete", 2));
  EXPECT_EQ(ReadAll(path_),
            "REGEDIT4\n"
            "\n"
            "[hkey_current_user\\SOFTWARE\\tessaro\\plyx]\n"
            "\"BDELETE\"=dword:00000002\n");
}

TEST_F(RegistryFileTest, ValuesOfOtherTypesComeBackWhole) {
  WriteAll(path_,
           "REGEDIT4\n"
           "\n"
           "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
           "\"bVerbose\"=hex(b):07,00,00,00,00,00,00,00\n"
           "\"bSmart\"=hex:01\n"
           "\"bDelete\"=\"on\"\n");
  std::unique_ptr<RegistryKey> key =
      OpenFileRegistryKey(path_, kKeyPath, false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryValue("bVerbose"), (Bytes{7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(key->QueryValue("bSmart"), Bytes{1});
  EXPECT_EQ(key->QueryValue("bDelete"), (Bytes{'o', 'n', 0}));
}

TEST_F(RegistryFileTest, OpensOnlyKeysTheFileHolds) {
  EXPECT_EQ(OpenFileRegistryKey(path_, kKeyPath, false), nullptr);
  EXPECT_EQ(OpenFileRegistryKey("", kKeyPath, true), nullptr);

  const std::string other =
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"x\"=dword:00000001";  // no final line break
  WriteAll(path_, other);
  EXPECT_EQ(OpenFileRegistryKey(path_, kKeyPath, false), nullptr);
  EXPECT_EQ(ReadAll(path_), other);

  std::unique_ptr<RegistryKey> key = OpenFileRegistryKey(path_, kKeyPath, true);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ReadAll(path_),
            other +
                "\n\n"
                "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n");
  EXPECT_EQ(key->QueryValue("x"), std::nullopt);

  // A key line makes its parents exist too, as importing it would.
  EXPECT_NE(OpenFileRegistryKey(path_, "Software\\Tessaro", false), nullptr);
  EXPECT_NE(OpenFileRegistryKey(path_, "software", false), nullptr);
  EXPECT_EQ(OpenFileRegistryKey(path_, "Software\\Tessaro\\Plyx\\Sub", false),
            nullptr);
  EXPECT_EQ(OpenFileRegistryKey(path_, "Software\\Tess", false), nullptr);
}

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RegistryFilePathTest, FollowsTheEnvironment) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/plyx/registry.reg"},
      {"/cfg/", "/home/u", "/cfg/plyx/registry.reg"},
      {"", "/home/u", "/home/u/.config/plyx/registry.reg"},
      {nullptr, "/home/u", "/home/u/.config/plyx/registry.reg"},
      {"relative/cfg", "/home/u", "/home/u/.config/plyx/registry.reg"},
      {"/cfg", nullptr, "/cfg/plyx/registry.reg"},
      {nullptr, nullptr, ""},
      {"", "", ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(RegistryFilePath(), c.expected);
  }
}

// Text made only of the parts that fail, each on its own.
TEST(RegistryTextTest, ReadsEachValueFormAndRejectsCutOrBrokenOnes) {
  struct Case {
    const char* name;
    std::string line;  // what follows the key line
    std::optional<Bytes> expected;
    bool clean;  // every line was read
  };
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {"dword", "\"v\"=dword:00000007\n", Dword(7), true},
      {"dword upper case", "\"v\"=DWORD:FFFFFFFF\n", Dword(0xFFFFFFFFu), true},
      {"blanks around =", "\"v\" = dword:0000000a\n", Dword(10), true},
      {"no final break", "\"v\"=dword:00000001", Dword(1), true},
      {"string with escapes", "\"v\"=\"a\\\\b\\\"c\"\n",
       Bytes{'a', '\\', 'b', '"', 'c', 0}, true},
      {"empty string", "\"v\"=\"\"\n", Bytes{0}, true},
      {"escaped name", "\"v\\\"\"=dword:00000001\n\"v\"=dword:00000002\n",
       Dword(2), true},
      {"one byte", "\"v\"=hex:2a\n", Bytes{0x2a}, true},
      {"no bytes", "\"v\"=hex:\n", Bytes{}, true},
      {"qword", "\"v\"=hex(b):01,02,03,04,05,06,07,08\n", eight, true},
      {"continued", "\"v\"=hex(7):01,02,03,\\\n  04,05,\\\n      06,07,08\n",
       eight, true},
      {"deleted", "\"v\"=dword:00000001\n\"v\"=-\n", std::nullopt, true},
      {"dword cut short", "\"v\"=dword:0000", std::nullopt, false},
      {"dword too long", "\"v\"=dword:000000011\n", std::nullopt, false},
      {"dword not hex", "\"v\"=dword:0000000g\n", std::nullopt, false},
      {"string unterminated", "\"v\"=\"abc\n", std::nullopt, false},
      {"string bad escape", "\"v\"=\"a\\qb\"\n", std::nullopt, false},
      {"string then junk", "\"v\"=\"a\" x\n", std::nullopt, false},
      {"name unterminated", "\"v=dword:00000001\n", std::nullopt, false},
      {"hex cut at a comma", "\"v\"=hex:01,02,\n", std::nullopt, false},
      {"hex cut in a byte", "\"v\"=hex:01,0", std::nullopt, false},
      {"hex cut after \\", "\"v\"=hex:01,\\\n", std::nullopt, false},
      {"hex continued by junk", "\"v\"=hex:01,\\\n  zz\n", std::nullopt, false},
      {"hex type not hex", "\"v\"=hex(xy):01\n", std::nullopt, false},
      {"hex type too long", "\"v\"=hex(123456789):01\n", std::nullopt, false},
      {"bare word", "\"v\"=yes\n", std::nullopt, false},
      {"later unreadable line leaves the readable one",
       "\"v\"=dword:00000003\n\"v\"=dword:3\n", Dword(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryText text =
        RegistryText::Parse("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n" + c.line);
    EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\K", "v"), c.expected);
    EXPECT_EQ(text.NeedsRepair(), !c.clean);

    // Whatever was read survives a write, and the result reads clean.
    ASSERT_TRUE(text.SetDword("HKEY_CURRENT_USER\\K", "w", 5));
    RegistryText again = RegistryText::Parse(text.Render());
    EXPECT_FALSE(again.NeedsRepair()) << text.Render();
    EXPECT_EQ(again.QueryValue("HKEY_CURRENT_USER\\K", "v"), c.expected);
    EXPECT_EQ(again.QueryValue("HKEY_CURRENT_USER\\K", "w"), Dword(5));
  }
}

TEST(RegistryTextTest, CutContinuationDoesNotSwallowTheNextStatement) {
  RegistryText text = RegistryText::Parse(
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\K]\n"
      "\"v\"=hex:01,\\\n"
      "\"w\"=dword:00000003\n"
      "[HKEY_CURRENT_USER\\L]\n"
      "\"x\"=hex:01,\\\n"
      "[HKEY_CURRENT_USER\\M]\n"
      "@=\"default\"\n");
  EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\K", "v"), std::nullopt);
  EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\K", "w"), Dword(3));
  EXPECT_TRUE(text.HasKey("HKEY_CURRENT_USER\\M"));
  EXPECT_EQ(text.QueryValue("HKEY_CURRENT_USER\\M", ""),
            (Bytes{'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
}

TEST(RegistryTextTest, LastReadableLineDecidesAndIsTheOneReplaced) {
  RegistryText text = RegistryText::Parse(
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
      "\"bSmart\"=dword:00000001\n"
      "[hkey_current_user\\software\\tessaro\\plyx]\n"
      "\"BSMART\"=dword:00000002\n"
      "\"bsmart\"=dword:zz\n"
      "[-HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
      "\"bSmart\"=dword:00000009\n");
  EXPECT_EQ(text.QueryValue(kFullKey, "bSmart"), Dword(2));
  ASSERT_TRUE(text.SetDword(kFullKey, "bSmart", 5));
  EXPECT_EQ(text.Render(),
            "REGEDIT4\n"
            "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
            "\"bSmart\"=dword:00000001\n"
            "[hkey_current_user\\software\\tessaro\\plyx]\n"
            "\"BSMART\"=dword:00000005\n"
            ";\"bsmart\"=dword:zz\n"
            "[-HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
            "\"bSmart\"=dword:00000009\n");
}

TEST(RegistryTextTest, RefusesWhatCannotBeWrittenAsALine) {
  const std::string original = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n";
  RegistryText text = RegistryText::Parse(original);
  for (const std::string key :
       {"", "-HKEY_CURRENT_USER\\K", "HKEY_CURRENT_USER\\\\K",
        "HKEY_CURRENT_USER\\", "HKEY_CURRENT_USER\\a\nb"}) {
    EXPECT_FALSE(text.AddKey(key)) << key;
    EXPECT_FALSE(text.SetDword(key, "v", 1)) << key;
  }
  for (const std::string& name :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(text.SetDword("HKEY_CURRENT_USER\\K", name, 1));
  }
  EXPECT_EQ(text.Render(), original);
}

// A pseudo-random binary blob, the same every run.
std::string Noise(size_t n) {
  std::string out;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

TEST_F(RegistryFileTest, MalformedFilesAreReadTolerantlyAndRepairedWithACopy) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n";
  struct Case {
    const char* name;
    std::string contents;
    std::optional<Bytes> bDelete;   // as read before and after the repair
    std::vector<std::string> kept;  // lines the repaired file must hold
  };
  const Case cases[] = {
      {"binary", Noise(4096), std::nullopt, {}},
      {"binary after a valid start",
       "REGEDIT4\n" + key + "\"bDelete\"=dword:00000001\n" + Noise(300),
       Dword(1),
       {key, "\"bDelete\"=dword:00000001\n"}},
      {"cut in a value",
       "REGEDIT4\n" + key + "\"bSmart\"=dword:00000001\n\"bDelete\"=dword:000",
       std::nullopt,
       {"\"bSmart\"=dword:00000001\n", ";\"bDelete\"=dword:000\n"}},
      {"no header, junk line",
       "junk line\n" + key + "\"bDelete\"=dword:00000001\n",
       Dword(1),
       {";junk line\n", key, "\"bDelete\"=dword:00000001\n"}},
      {"NUL inside a line",
       "REGEDIT4\n" + key + std::string("\"bad\0line\"=dword:00000002\n", 26) +
           "\"bDelete\"=dword:00000001\n",
       Dword(1),
       {key, "\"bDelete\"=dword:00000001\n"}},
      {"UTF-16 export",
       std::string("\xff\xfeW\0i\0n\0\r\0\n\0[\0H\0]\0\r\0\n\0", 22),
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".bad");
    WriteAll(path_, c.contents);

    std::unique_ptr<RegistryKey> reg =
        OpenFileRegistryKey(path_, kKeyPath, true);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->QueryValue("bDelete"), c.bDelete);
    EXPECT_TRUE(reg->SetDword("bNew", 9));

    const std::string repaired = ReadAll(path_);
    RegistryText text = RegistryText::Parse(repaired);
    EXPECT_FALSE(text.NeedsRepair()) << repaired;
    EXPECT_EQ(repaired.rfind("REGEDIT4\n", 0), 0u) << repaired;
    EXPECT_EQ(text.QueryValue(kFullKey, "bDelete"), c.bDelete);
    EXPECT_EQ(text.QueryValue(kFullKey, "bNew"), Dword(9));
    for (const std::string& line : c.kept) {
      EXPECT_NE(repaired.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(ReadAll(path_ + ".bad"), c.contents);

    // Repaired once: the next write needs no further copy.
    EXPECT_TRUE(reg->SetDword("bNew", 10));
    EXPECT_FALSE(Exists(path_ + ".bad.1"));
  }
}

TEST_F(RegistryFileTest, EachRepairKeepsItsOwnCopy) {
  WriteAll(path_, "first junk\n");
  std::unique_ptr<RegistryKey> key = OpenFileRegistryKey(path_, kKeyPath, true);
  ASSERT_NE(key, nullptr);
  WriteAll(path_, "second junk\n");
  EXPECT_TRUE(key->SetDword("bDelete", 1));
  EXPECT_EQ(ReadAll(path_ + ".bad"), "first junk\n");
  EXPECT_EQ(ReadAll(path_ + ".bad.1"), "second junk\n");
  EXPECT_EQ(ReadAll(path_),
            "REGEDIT4\n"
            ";second junk\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
            "\"bDelete\"=dword:00000001\n");
}

TEST_F(RegistryFileTest, OpeningAMalformedFileThatHoldsTheKeyRewritesNothing) {
  const std::string contents =
      "junk\n[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n";
  WriteAll(path_, contents);
  EXPECT_NE(OpenFileRegistryKey(path_, kKeyPath, true), nullptr);
  EXPECT_EQ(ReadAll(path_), contents);
  EXPECT_FALSE(Exists(path_ + ".bad"));
}

TEST_F(RegistryFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  // A folder in the file's place.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(OpenFileRegistryKey(path_, kKeyPath, true), nullptr);
  std::filesystem::remove(path_);

  // Too large to be this program's.
  const std::string large = "REGEDIT4\n" + std::string(5 << 20, ';') + "\n";
  WriteAll(path_, large);
  EXPECT_EQ(OpenFileRegistryKey(path_, kKeyPath, true), nullptr);
  EXPECT_EQ(ReadAll(path_), large);

  // Made read-only by its owner: readable, never written.
  const std::string locked =
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
      "\"bDelete\"=dword:00000001\n";
  WriteAll(path_, locked);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  std::unique_ptr<RegistryKey> key = OpenFileRegistryKey(path_, kKeyPath, true);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));
  EXPECT_FALSE(key->SetDword("bDelete", 0));
  EXPECT_EQ(ReadAll(path_), locked);
}

TEST_F(RegistryFileTest, WritesNeverGoThroughASymlink) {
  const std::string target = dir_ + "/elsewhere.reg";
  const std::string original =
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n";
  WriteAll(target, original);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);

  std::unique_ptr<RegistryKey> key =
      OpenFileRegistryKey(path_, kKeyPath, false);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->SetDword("bDelete", 1));
  struct stat st;
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by a file";
  EXPECT_EQ(ReadAll(target), original);
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));

  // A planted lock link must not create its target.
  const std::string victim = dir_ + "/victim";
  std::filesystem::remove(path_ + ".lock");
  ASSERT_EQ(::symlink(victim.c_str(), (path_ + ".lock").c_str()), 0);
  EXPECT_FALSE(key->SetDword("bDelete", 2));
  EXPECT_FALSE(Exists(victim));
  EXPECT_EQ(key->QueryValue("bDelete"), Dword(1));
}

TEST_F(RegistryFileTest, ConcurrentWritersNeverTearTheFileOrLoseAValue) {
  constexpr int kWriters = 16;
  constexpr int kReaders = 2;
  constexpr int kWrites = 40;
  const std::string path = dir_ + "/plyx/registry.reg";
  const std::string stop = dir_ + "/stop";

  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Every look at the file while the writers run shows a whole file.
      for (int i = 0; i < 1000000 && !Exists(stop); ++i) {
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
          text.append(buffer, n);
        ::close(fd);
        RegistryText doc = RegistryText::Parse(text);
        if (doc.NeedsRepair() || !doc.HasKey(kFullKey)) ::_exit(1);
      }
      ::_exit(0);
    }
    readers.push_back(pid);
  }

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<RegistryKey> key =
          OpenFileRegistryKey(path, kKeyPath, true);
      if (key == nullptr) ::_exit(1);
      for (int i = 1; i <= kWrites; ++i) {
        if (!key->SetDword("w" + std::to_string(w), static_cast<uint32_t>(i))) {
          ::_exit(2);
        }
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  WriteAll(stop, "");
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a reader saw a torn file";
  }

  const std::string text = ReadAll(path);
  RegistryText doc = RegistryText::Parse(text);
  EXPECT_FALSE(doc.NeedsRepair()) << text;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(doc.QueryValue(kFullKey, "w" + std::to_string(w)), Dword(kWrites))
        << w;
  }
  EXPECT_EQ(text.find("[HKEY_CURRENT_USER"), text.rfind("[HKEY_CURRENT_USER"))
      << "one section only";
  EXPECT_EQ(Entries(dir_ + "/plyx"),
            (std::set<std::string>{"registry.reg", "registry.reg.lock"}));
}

}  // namespace
}  // namespace plyx
