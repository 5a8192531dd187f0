#include "join/joiner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/settings.h"
#include "fake_platform.h"
#include "flags.h"

namespace plyx {
namespace {

using testing::ExitCalled;
using testing::FakePlatform;
using testing::Fault;
using testing::Flags;

// What AppendPart prints for a part below 1 MiB with the clock standing.
const std::string kSmallPartProgress =
    "\r0%\r100.00%\tElapsed time: 000m:00s\tEstimated time: 000m:00s"
    "\r 100% OK!\t\t\t\t\t\t\n";

std::string PartLine(int n, const std::string& name) {
  return "Part: " + Format("%03d", n) + "\tFile: " + name + "\n" +
         kSmallPartProgress;
}

class JoinFixture : public ::testing::Test {
 protected:
  void SetUp() override { g_settings = Flags().SilentOverwrite(); }

  // Parts of the given sizes under "a.zip.NNN"; size 0 leaves a gap.
  void AddParts(const std::vector<size_t>& sizes,
                const std::string& base = "a.zip.") {
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i] == 0) continue;
      fake_.AddFile(base + Format("%03d", static_cast<int>(i + 1)), sizes[i]);
    }
  }

  std::string Joined(const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) bytes += fake_.files[name].data;
    return bytes;
  }

  FakePlatform fake_;
};

TEST_F(JoinFixture, CompleteSetIsJoinedInOrder) {
  AddParts({100, 100, 50});
  const std::string expected = Joined({"a.zip.001", "a.zip.002", "a.zip.003"});
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_EQ(fake_.out, "\nMaking file a.zip...\n" + PartLine(1, "a.zip.001") +
                           PartLine(2, "a.zip.002") + PartLine(3, "a.zip.003") +
                           "250 bytes in 3 part(s) glued together!\n");
  EXPECT_EQ(fake_.files["a.zip"].data, expected);
  EXPECT_TRUE(fake_.removed.empty());
  EXPECT_EQ(fake_.openFiles, 0);
}

TEST_F(JoinFixture, DeletesThePartsInOrderOnlyAfterACompleteJoin) {
  g_settings.bDelete = 1;
  AddParts({100, 100, 50});
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_EQ(fake_.removed,
            (std::vector<std::string>{"a.zip.001", "a.zip.002", "a.zip.003"}));
  const std::string tail =
      "File a.zip.001 successfully deleted.\n"
      "File a.zip.002 successfully deleted.\n"
      "File a.zip.003 successfully deleted.\n"
      "250 bytes in 3 part(s) glued together!\n";
  EXPECT_EQ(fake_.out.substr(fake_.out.size() - tail.size()), tail);
  EXPECT_EQ(fake_.files["a.zip"].data.size(), 250u);
}

struct CompletenessCase {
  const char* what;
  std::vector<size_t> sizes;  // 0: that number is missing
  int smart;
  const char* verdict;  // the last output, after the part lines
  int result;
  bool resultKept;
};

void PrintTo(const CompletenessCase& c, std::ostream* os) { *os << c.what; }

class Completeness : public JoinFixture,
                     public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(Completeness, JudgesTheSetAndNeverDeletesAPart) {
  const CompletenessCase& c = GetParam();
  g_settings.bDelete = 1;
  g_settings.bSmart = c.smart;
  AddParts(c.sizes);
  const size_t partsBefore = fake_.files.size();
  EXPECT_EQ(JoinSplitSet("a.zip.001"), c.result);
  const std::string verdict = c.verdict;
  ASSERT_GE(fake_.out.size(), verdict.size());
  EXPECT_EQ(fake_.out.substr(fake_.out.size() - verdict.size()), verdict);
  EXPECT_EQ(fake_.Exists("a.zip"), c.resultKept);
  const size_t resultCount = c.resultKept ? 1 : 0;
  EXPECT_EQ(fake_.files.size(), partsBefore + resultCount)
      << "a source part was deleted";
}

std::vector<size_t> PartsWithLast(size_t last) {
  std::vector<size_t> sizes(last, 0);
  sizes[0] = sizes[1] = 10;
  sizes[2] = 5;
  sizes[last - 1] = 5;
  return sizes;
}

const char* const kGapSmart =
    "File a.zip successfully deleted.\n"
    "Error: incomplete download - at least part 4 missing!\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, Completeness,
    ::testing::Values(
        CompletenessCase{"gap next",
                         {10, 10, 5, 0, 5},
                         0,
                         "Error: incomplete download - at least part 4 "
                         "missing!\n",
                         0,
                         true},
        CompletenessCase{
            "gap next smart", {10, 10, 5, 0, 5}, 1, kGapSmart, 0, false},
        CompletenessCase{"gap of three", PartsWithLast(7), 0,
                         "Error: incomplete download - at least parts 4 - 6 "
                         "missing!\n",
                         0, true},
        CompletenessCase{"gap of twenty", PartsWithLast(24), 1,
                         "File a.zip successfully deleted.\nError: incomplete "
                         "download - at least parts 4 - 23 missing!\n",
                         0, false},
        CompletenessCase{"only part 1 and 3",
                         {10, 0, 10},
                         0,
                         "Error: incomplete download - at least part 2 "
                         "missing!\n",
                         0,
                         true},
        CompletenessCase{
            "single part", {10}, 1, "Error: only one part founded!", 0, true},
        CompletenessCase{"equal last sizes",
                         {1000, 1000},
                         1,
                         "Error: last part has same size as previous.\n"
                         "Probability of this is about 1/1000.\n"
                         "Most likely some parts lost!\n",
                         0,
                         true}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST_F(JoinFixture, APartTwentyOneNumbersOnIsNotLookedFor) {
  AddParts(PartsWithLast(25));
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_NE(fake_.out.find("25 bytes in 3 part(s) glued together!\n"),
            std::string::npos);
}

TEST_F(JoinFixture, EqualSizesAreFineInTheStemScheme) {
  fake_.AddFile("photo001.jpg", 1000);
  fake_.AddFile("photo002.jpg", 1000);
  EXPECT_EQ(JoinSplitSet("photo001.jpg"), 1);
  EXPECT_EQ(fake_.files["photo_all.jpg"].data.size(), 2000u);
}

TEST_F(JoinFixture, NamesThatCannotBeJoined) {
  fake_.AddFile("readme.txt", 5);
  EXPECT_EQ(JoinSplitSet("missing.001"), 0);
  EXPECT_EQ(JoinSplitSet("readme.txt"), 0);
  EXPECT_EQ(fake_.out,
            "File missing.001 not found.\n"
            "File readme.txt is not first part of splitted file!\n");
  EXPECT_EQ(fake_.files.size(), 1u);
}

TEST_F(JoinFixture, FailedAppendKeepsEveryPartAndSmartDropsTheResult) {
  g_settings.bDelete = 1;
  g_settings.bSmart = 1;
  AddParts({100, 100, 50});
  fake_.faults.push_back({"write", "a.zip", 2, testing::kENOSPC});
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  const std::string tail =
      "Part: 002\tFile: a.zip.002\n\r0%Fatal: i/o error.\n"
      "I/O error while appending a.zip.002 to a.zip:\n"
      "No space left on device\n"
      "File a.zip successfully deleted.\n";
  EXPECT_EQ(fake_.out.substr(fake_.out.size() - tail.size()), tail);
  EXPECT_TRUE(fake_.Exists("a.zip.001"));
  EXPECT_TRUE(fake_.Exists("a.zip.002"));
  EXPECT_FALSE(fake_.Exists("a.zip"));
  EXPECT_EQ(fake_.openFiles, 0);
}

TEST_F(JoinFixture, EmptyPartFailsTheJoin) {
  AddParts({100, 100});
  fake_.AddFile("a.zip.003", "");
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  const std::string tail =
      "Part: 003\tFile: a.zip.003\n"
      "I/O error while appending a.zip.003 to a.zip:\nPart file is empty\n";
  EXPECT_EQ(fake_.out.substr(fake_.out.size() - tail.size()), tail);
  EXPECT_EQ(fake_.files["a.zip"].data.size(), 200u);
}

TEST_F(JoinFixture, ResultThatDidNotReachTheDiskKeepsEveryPart) {
  struct {
    const char* operation;
    int bDelete;
  } cases[] = {{"sync", 1}, {"close", 1}, {"close", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    FakePlatform fake;
    g_settings = Flags().Delete(c.bDelete).SilentOverwrite();
    fake.AddFile("a.zip.001", 10);
    fake.AddFile("a.zip.002", 5);
    fake.faults.push_back({c.operation, "a.zip", 1, testing::kEIO});
    EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
    EXPECT_NE(fake.out.find("I/O error while writing a.zip:\n"
                            "Input/output error\n"),
              std::string::npos);
    EXPECT_TRUE(fake.removed.empty());
    EXPECT_EQ(fake.out.find("glued"), std::string::npos);
  }
}

// The result's data reached the disk but its entry in the folder may not
// have: no part may go, and the message says which step failed.
TEST_F(JoinFixture, AFolderThatCannotBeSyncedKeepsEveryPart) {
  for (const int smart : {0, 1}) {
    SCOPED_TRACE(smart);
    FakePlatform fake;
    g_settings = Settings{0, 1, 0, smart, 1};
    fake.AddFile("a.zip.001", 10);
    fake.AddFile("a.zip.002", 5);
    fake.faults.push_back({"syncfolder", "a.zip", 1, kErrorPermissionDenied});
    EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
    const std::string failure =
        "I/O error while writing a.zip:\n"
        "The folder could not be synced: Permission denied\n";
    ASSERT_GE(fake.out.size(), failure.size());
    EXPECT_EQ(fake.out.substr(fake.out.rfind("I/O error")),
              failure + (smart ? "File a.zip successfully deleted.\n" : ""));
    EXPECT_EQ(fake.removed, smart ? std::vector<std::string>{"a.zip"}
                                  : std::vector<std::string>{});
  }
}

TEST_F(JoinFixture, ResultThatCannotBeMade) {
  fake_.AddFile(".001", 10);
  fake_.AddFile(".002", 5);
  EXPECT_EQ(JoinSplitSet(".001"), 0);
  EXPECT_EQ(fake_.out,
            "\nMaking file ...\n"
            "Cann't open file for output :\nNo such file or directory\n");
}

TEST_F(JoinFixture, DirectoryInTheResultsPlace) {
  AddParts({10, 5});
  fake_.AddDirectory("a.zip");
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_EQ(fake_.out,
            "Unable to delete locked or unaccesible file a.zip.\n"
            "Cann't continue. Unable to delete target file a.zip\n");
}

// Windows takes CON, NUL.txt, COM1.bin and the like, with any extension,
// for devices: a set of such parts has a device in the result's place.
TEST_F(JoinFixture, DeviceNamesAreNeverPartsAndNeverTheResult) {
  for (const char* base : {"con", "COM1.bin"}) {
    SCOPED_TRACE(base);
    const std::string name = base;
    fake_.devices = {name, name + ".000", name + ".001", name + ".002"};
    for (const char* options : {"", "o"}) {
      g_settings.bSilentOverwrite = options[0] == 'o';
      g_settings.bDelete = g_settings.bSmart = 1;
      fake_.out.clear();
      EXPECT_EQ(JoinSplitSet(name + ".001"), 0);
      EXPECT_EQ(fake_.out, "Cann't open file for output " + name +
                               ":\nNot a regular file\n");
    }
  }
  EXPECT_TRUE(fake_.log.empty());
}

TEST_F(JoinFixture, DirectoryAsAPart) {
  fake_.AddDirectory("a.zip.001");
  fake_.AddFile("a.zip.002", 5);
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_NE(fake_.out.find("I/O error while appending a.zip.001 to a.zip:\n"
                           "Permission denied\n"),
            std::string::npos);
}

TEST_F(JoinFixture, OverwriteQuestion) {
  struct {
    std::vector<int> keys;
    const char* echoed;
    int silentAfter;
  } cases[] = {{{'x', 'q', 'y'}, "xqy", 0},
               {{224, 'A', 3, 'Y'}, "\xe0\x03Y", 0},  // Up arrow, then Ctrl+C
               {{'a'}, "a", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echoed);
    FakePlatform fake;
    g_settings = Flags();
    fake.AddFile("a.zip.001", 10);
    fake.AddFile("a.zip.002", 5);
    fake.AddFile("a.zip", "old");
    fake.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
    EXPECT_EQ(
        fake.screen.rfind(std::string("File a.zip already exists. "
                                      "Overwrite? Yes, No, All (Y/N/A): ") +
                              c.echoed +
                              "File a.zip successfully deleted.\n"
                              "\nMaking file a.zip...\n",
                          0),
        0u);
    EXPECT_EQ(fake.files["a.zip"].data.size(), 15u);
    EXPECT_EQ(g_settings.bSilentOverwrite, c.silentAfter);
  }
}

TEST_F(JoinFixture, DecliningToOverwriteEndsTheRunWithNothingChanged) {
  for (std::vector<int> keys : {std::vector<int>{'N'}, std::vector<int>{}}) {
    FakePlatform fake;
    g_settings = Flags().Delete().SilentDeleteRO().Smart();
    fake.AddFile("a.zip.001", 10);
    fake.AddFile("a.zip.002", 5);
    fake.AddFile("a.zip", "old");
    fake.keys.assign(keys.begin(), keys.end());
    try {
      JoinSplitSet("a.zip.001");
      ADD_FAILURE() << "the run went on";
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 2);
    }
    EXPECT_EQ(fake.err, "User break.\n");
    EXPECT_EQ(fake.files["a.zip"].data, "old");
    EXPECT_EQ(fake.files.size(), 3u);
  }
}

TEST_F(JoinFixture, ReadOnlyPartsAllAnswersOnceForTheRest) {
  g_settings.bDelete = 1;
  for (const char* name : {"a.zip.001", "a.zip.002", "a.zip.003"}) {
    fake_.AddFile(name, std::string(name) == "a.zip.003" ? 5 : 10, true);
  }
  fake_.keys = {'A'};
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_EQ(fake_.removed.size(), 3u);
  EXPECT_EQ(g_settings.bSilentDeleteRO, 1);
  size_t questions = 0;
  for (size_t at = fake_.out.find("Delete?"); at != std::string::npos;
       at = fake_.out.find("Delete?", at + 1)) {
    ++questions;
  }
  EXPECT_EQ(questions, 1u);
}

TEST_F(JoinFixture, LongSetsPrintFourDigitPartNumbers) {
  AddParts(std::vector<size_t>(1001, 2));
  fake_.files["a.zip.1001"].data = "x";
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_NE(fake_.out.find("Part: 1000\tFile: a.zip.1000\n"),
            std::string::npos);
  EXPECT_NE(fake_.out.find("2001 bytes in 1001 part(s) glued together!\n"),
            std::string::npos);
}

}  // namespace
}  // namespace plyx
