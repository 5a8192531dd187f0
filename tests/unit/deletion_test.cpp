#include "join/deletion.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fake_platform.h"

namespace plyx {
namespace {

using testing::FakeFile;
using testing::FakePlatform;
using testing::Fault;

constexpr int kEscapePrefix = 224;
constexpr int kUpArrowScanCode = 72;

struct DeletionCase {
  const char* what;
  FakeFile file;
  bool exists;
  int silent;
  std::vector<int> keys;
  std::vector<Fault> faults;
  const char* screen;
  int result;
  bool stillThere;
  bool readOnlyAfter;
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.what; }

class DeletionOutcomes : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(DeletionOutcomes, PrintInOrderAndReport) {
  const DeletionCase& c = GetParam();
  FakePlatform fake;
  if (c.exists) fake.files["f.001"] = c.file;
  fake.keys.assign(c.keys.begin(), c.keys.end());
  fake.faults = c.faults;
  EXPECT_EQ(DeleteFileGuarded("f.001", c.silent), c.result);
  EXPECT_EQ(fake.screen, c.screen);
  EXPECT_EQ(fake.err, "");
  ASSERT_EQ(fake.Exists("f.001"), c.stillThere);
  if (c.stillThere) {
    EXPECT_EQ(fake.files["f.001"].readOnly, c.readOnlyAfter);
  }
  EXPECT_TRUE(fake.keys.empty()) << "keys left unread";
}

const FakeFile kPlain{"data"};
const FakeFile kReadOnly{"data", true};
const FakeFile kLocked{"data", false, false, true};
const FakeFile kReadOnlyLocked{"data", true, false, true};
const char* const kAsk =
    "File f.001 has read-only attribute. Delete? Yes/No/All (Y/N/A): ";

INSTANTIATE_TEST_SUITE_P(
    Table, DeletionOutcomes,
    ::testing::Values(
        DeletionCase{"deleted",
                     kPlain,
                     true,
                     0,
                     {},
                     {},
                     "File f.001 successfully deleted.\n",
                     1,
                     false,
                     false},
        DeletionCase{"missing",
                     {},
                     false,
                     0,
                     {},
                     {},
                     "Unable to delete f.001 - No such file or directory.\n",
                     0,
                     false,
                     false},
        DeletionCase{"other error",
                     kPlain,
                     true,
                     0,
                     {},
                     {{"remove", "", 1, 5}},
                     "Unable to delete f.001 - Input/output error.\n",
                     0,
                     true,
                     false},
        DeletionCase{"locked",
                     kLocked,
                     true,
                     0,
                     {},
                     {},
                     "Unable to delete locked or unaccesible file f.001.\n",
                     0,
                     true,
                     false},
        DeletionCase{"silent",
                     kReadOnly,
                     true,
                     1,
                     {},
                     {},
                     "File f.001 has read-only attribute. Clearing read-only "
                     "attribute ...\nFile f.001 successfully deleted.\n",
                     1,
                     false,
                     false},
        DeletionCase{"yes after ignored keys",
                     kReadOnly,
                     true,
                     0,
                     {'x', 'q', 'y'},
                     {},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): xqy\nClearing read-only attribute ...\nFile "
                     "f.001 successfully deleted.\n",
                     1,
                     false,
                     false},
        DeletionCase{"no",
                     kReadOnly,
                     true,
                     0,
                     {'N'},
                     {},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): N",
                     0,
                     true,
                     true},
        // A cursor key is one key press that answers nothing, even though
        // its second code is the letter H.
        DeletionCase{"cursor key",
                     kReadOnly,
                     true,
                     0,
                     {kEscapePrefix, kUpArrowScanCode, 3, 'n'},
                     {},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): \xe0\x03n",
                     0,
                     true,
                     true},
        DeletionCase{"cursor key A",
                     kReadOnly,
                     true,
                     0,
                     {kEscapePrefix, 'A', 0, 'Y', 'n'},
                     {},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): \xe0n",
                     0,
                     true,
                     true},
        DeletionCase{"no console",
                     kReadOnly,
                     true,
                     0,
                     {},
                     {},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): ",
                     0,
                     true,
                     true},
        DeletionCase{"still locked",
                     kReadOnlyLocked,
                     true,
                     1,
                     {},
                     {},
                     "File f.001 has read-only attribute. Clearing read-only "
                     "attribute ...\nUnable to delete read-only file f.001.\n",
                     0,
                     true,
                     false},
        DeletionCase{"vanished while asking",
                     kReadOnly,
                     true,
                     0,
                     {'y'},
                     {{"remove", "", 2, 2}},
                     "File f.001 has read-only attribute. Delete? Yes/No/All "
                     "(Y/N/A): y\nClearing read-only attribute ...\nUnable to "
                     "delete f.001 - No such file or directory.\n",
                     0,
                     true,
                     false},
        DeletionCase{"attributes unreadable",
                     kReadOnly,
                     true,
                     1,
                     {},
                     {{"getattr", "", 1, 13}},
                     "Unable to delete f.001 - Permission denied.\n",
                     0,
                     true,
                     true}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

// A part is deleted while it is still the file that was joined: another
// program may put a read-only file of its own under the name while the
// question waits, or between the look and the attribute change.
struct ExpectedFileCase {
  const char* what;
  int silent;
  std::vector<int> keys;
  const char* changeAt;  // operation, its nth call on the name: "lookup 1"
  const char* change;    // "replace", "rewrite", "remove" or "" for none
  const char* screen;
  int result;
};

void PrintTo(const ExpectedFileCase& c, std::ostream* os) { *os << c.what; }

class ExpectedFile : public ::testing::TestWithParam<ExpectedFileCase> {};

TEST_P(ExpectedFile, IsDeletedOnlyWhileUnchanged) {
  const ExpectedFileCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f.001", "joined", true);
  EntryStatus joined;
  ASSERT_TRUE(fake.Lookup("f.001", &joined));
  fake.keys.assign(c.keys.begin(), c.keys.end());
  const std::string change = c.change;
  std::map<std::string, int> calls;
  fake.before = [&](const std::string& operation, const std::string& name) {
    if (name != "f.001" || change.empty()) return;
    const std::string at = operation + " " + std::to_string(++calls[operation]);
    if (at != c.changeAt) return;
    if (change == "replace" || change == "replace writable") {
      fake.AddFile("f.001", "theirs", change == "replace");
    } else if (change == "rewrite") {
      fake.Rewrite("f.001", "theirs");
    } else {
      fake.Unlink("f.001");
    }
  };
  EXPECT_EQ(DeleteFileGuarded("f.001", c.silent, &joined.identity), c.result);
  EXPECT_EQ(fake.screen, c.screen);
  if (change != "remove" && !change.empty()) {
    ASSERT_TRUE(fake.Exists("f.001"));
    EXPECT_EQ(fake.files["f.001"].data, "theirs");
    EXPECT_EQ(fake.files["f.001"].readOnly, change != "replace writable")
        << "their attributes were changed";
  }
  EXPECT_TRUE(fake.keys.empty()) << "keys left unread";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExpectedFile,
    ::testing::Values(
        // Clearing the attribute changes the entry, not the file: the part
        // still goes.
        ExpectedFileCase{"unchanged, asked",
                         0,
                         {'y'},
                         "",
                         "",
                         "File f.001 has read-only attribute. Delete? "
                         "Yes/No/All (Y/N/A): y\nClearing read-only "
                         "attribute ...\nFile f.001 successfully deleted.\n",
                         1},
        ExpectedFileCase{"unchanged, silent",
                         1,
                         {},
                         "",
                         "",
                         "File f.001 has read-only attribute. Clearing "
                         "read-only attribute ...\nFile f.001 successfully "
                         "deleted.\n",
                         1},
        ExpectedFileCase{"replaced while asked",
                         0,
                         {'y'},
                         "lookup 1",
                         "replace",
                         "File f.001 has read-only attribute. Delete? "
                         "Yes/No/All (Y/N/A): y\nUnable to delete f.001 - "
                         "Part file changed after it was joined.\n",
                         0},
        ExpectedFileCase{"rewritten while asked",
                         0,
                         {'a'},
                         "lookup 1",
                         "rewrite",
                         "File f.001 has read-only attribute. Delete? "
                         "Yes/No/All (Y/N/A): a\nUnable to delete f.001 - "
                         "Part file changed after it was joined.\n",
                         0},
        ExpectedFileCase{"replaced before a silent clear",
                         1,
                         {},
                         "lookup 1",
                         "replace",
                         "File f.001 has read-only attribute. Unable to "
                         "delete f.001 - Part file changed after it was "
                         "joined.\n",
                         0},
        ExpectedFileCase{"replaced at the clear",
                         0,
                         {'y'},
                         "setattr 1",
                         "replace",
                         "File f.001 has read-only attribute. Delete? "
                         "Yes/No/All (Y/N/A): y\nClearing read-only "
                         "attribute ...\nUnable to delete f.001 - Part file "
                         "changed after it was joined.\n",
                         0},
        ExpectedFileCase{"replaced after the clear",
                         1,
                         {},
                         "lookup 2",
                         "replace writable",
                         "File f.001 has read-only attribute. Clearing "
                         "read-only attribute ...\nUnable to delete f.001 - "
                         "Part file changed after it was joined.\n",
                         0},
        // What vanished cannot be told; the delete says why it fails.
        ExpectedFileCase{"removed while asked",
                         0,
                         {'y'},
                         "lookup 1",
                         "remove",
                         "File f.001 has read-only attribute. Delete? "
                         "Yes/No/All (Y/N/A): y\nClearing read-only "
                         "attribute ...\nUnable to delete f.001 - No such "
                         "file or directory.\n",
                         0}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ' || c == ',') c = '_';
      }
      return name;
    });

TEST(DeleteFileGuarded, AllSilencesLaterCallsThatPassTheFlag) {
  FakePlatform fake;
  for (const char* name : {"a", "b", "c"}) fake.AddFile(name, 1, true);
  fake.keys = {'a'};
  EXPECT_EQ(DeleteFileGuarded("a", g_settings.bSilentDeleteRO), 1);
  EXPECT_EQ(g_settings.bSilentDeleteRO, 1);
  EXPECT_EQ(DeleteFileGuarded("b", g_settings.bSilentDeleteRO), 1);
  EXPECT_EQ(fake.out.find("Delete?", fake.out.find("File b")),
            std::string::npos);
  // A caller that passes 0 is still asked.
  fake.keys = {'n'};
  EXPECT_EQ(DeleteFileGuarded("c", 0), 0);
  EXPECT_TRUE(fake.Exists("c"));
}

TEST(DeleteFileGuarded, ControlCharactersInNamesAreNotSentRaw) {
  FakePlatform fake;
  EXPECT_EQ(DeleteFileGuarded("evil\x1b[2Jname%s", 0), 0);
  EXPECT_EQ(fake.out,
            "Unable to delete evil?[2Jname%s - No such file or directory.\n");
}

}  // namespace
}  // namespace plyx
