// Joins while other programs, or other runs, change the files under them:
// nothing is deleted that the result does not hold, and nothing is removed
// for a set that cannot even start.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/settings.h"
#include "fake_platform.h"
#include "flags.h"
#include "join/deletion.h"
#include "join/joiner.h"
#include "join/naming.h"

namespace plyx {
namespace {

using testing::ExitCalled;
using testing::FakePlatform;
using testing::Flags;
using testing::kCharacter224;

std::string Deleted(const std::string& name) {
  return "File " + name + " successfully deleted.\n";
}

// `out` ends in `tail`; on failure both show.
::testing::AssertionResult EndsWith(const std::string& out,
                                    const std::string& tail) {
  if (out.size() >= tail.size() &&
      out.compare(out.size() - tail.size(), tail.size(), tail) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the output\n"
                                       << out << "\ndoes not end in\n"
                                       << tail;
}

class HostileJoin : public ::testing::Test {
 protected:
  void SetUp() override { g_settings = Flags().Delete().SilentOverwrite(); }

  // A fresh run on a fresh three-part set, for the next case of a table.
  void StartCase() {
    FakePlatform::ResetProgramState();
    g_settings = Flags().Delete().SilentOverwrite();
    fake_.files.clear();
    fake_.removed.clear();
    fake_.out.clear();
    fake_.before = nullptr;
    AddSet();
  }

  void AddSet(const std::string& base = "a.zip.",
              const std::vector<size_t>& sizes = {100, 100, 50}) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      fake_.AddFile(base + Format("%03d", static_cast<int>(i + 1)), sizes[i]);
    }
  }

  // Runs `change` once, just before the named operation meets `name` for
  // the `nth` time.
  void ChangeBefore(const std::string& operation, const std::string& name,
                    std::function<void()> change, int nth = 1) {
    fake_.before = [=, count = 0](const std::string& op,
                                  const std::string& at) mutable {
      if (op != operation || at != name || ++count != nth) return;
      change();
    };
  }

  std::vector<std::string> PartsRemoved() const {
    std::vector<std::string> parts;
    for (const std::string& name : fake_.removed) {
      if (name != "a.zip") parts.push_back(name);
    }
    return parts;
  }

  FakePlatform fake_;
};

// A part that is not the file that was appended any more is kept: replaced
// by another of the same length, rewritten in place, or grown.
TEST_F(HostileJoin, APartChangedAfterItWasAppendedIsKept) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> change;
  };
  const Case cases[] = {
      {"replaced",
       [](FakePlatform& f) { f.AddFile("a.zip.002", std::string(100, 'r')); }},
      {"rewritten in place",
       [](FakePlatform& f) { f.Rewrite("a.zip.002", std::string(100, 'w')); }},
      {"grown", [](FakePlatform& f) { f.files["a.zip.002"].data += "more"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase();
    const std::string before = fake_.files["a.zip.002"].data;
    ChangeBefore("remove", "a.zip.001", [&] { c.change(fake_); });
    EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
    EXPECT_TRUE(EndsWith(
        fake_.out, Deleted("a.zip.001") +
                       "Unable to delete a.zip.002 - Part file changed after "
                       "it was joined.\n" +
                       Deleted("a.zip.003") +
                       "250 bytes in 3 part(s) glued together!\n"));
    EXPECT_EQ(PartsRemoved(),
              (std::vector<std::string>{"a.zip.001", "a.zip.003"}));
    EXPECT_EQ(fake_.files["a.zip"].data.substr(100, 100), before);
  }
}

// Another run took the result's name (it removed this run's result and
// made its own), or something else removed or cut it: no part goes, and the
// run says why instead of claiming success.
TEST_F(HostileJoin, AResultThatIsNoLongerOursKeepsEveryPart) {
  struct Case {
    const char* what;
    const char* operation;  // the moment of the change
    const char* name;
    int nth;
    std::function<void(FakePlatform&)> change;
    std::vector<std::string> removed;
  };
  const auto replace = [](FakePlatform& f) { f.AddFile("a.zip", 250); };
  const Case cases[] = {
      {"replaced while the parts were read",
       "open",
       "a.zip.003",
       1,
       replace,
       {}},
      {"removed",
       "open",
       "a.zip.003",
       1,
       [](FakePlatform& f) { f.Unlink("a.zip"); },
       {}},
      // The first look is for an old result in the way, the second after
      // the result was closed.
      {"cut short after it was closed",
       "lookup",
       "a.zip",
       2,
       [](FakePlatform& f) { f.files["a.zip"].data.resize(10); },
       {}},
      // Right after part 2 was seen to be safe to go: part 3 stays.
      {"replaced while the parts were deleted",
       "remove",
       "a.zip.002",
       1,
       replace,
       {"a.zip.001", "a.zip.002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase();
    ChangeBefore(
        c.operation, c.name, [&] { c.change(fake_); }, c.nth);
    EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
    EXPECT_TRUE(
        EndsWith(fake_.out,
                 "Error: a.zip was replaced or removed by another program "
                 "while it was joined.\n"));
    EXPECT_EQ(fake_.out.find("glued"), std::string::npos);
    EXPECT_EQ(PartsRemoved(), c.removed);
  }
}

TEST_F(HostileJoin, SmartModeNeverDeletesWhatTookTheResultsName) {
  g_settings.bSmart = 1;
  AddSet("a.zip.", {100, 100});
  fake_.AddFile("a.zip.004", 10);  // a gap: the result is to be thrown away
  ChangeBefore("open", "a.zip.003",
               [&] { fake_.AddFile("a.zip", "another run's result"); });
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_TRUE(
      EndsWith(fake_.out,
               "Error: a.zip was replaced or removed by another program "
               "while it was joined.\n"
               "Error: incomplete download - at least part 3 missing!\n"));
  EXPECT_EQ(fake_.files["a.zip"].data, "another run's result");
  EXPECT_TRUE(fake_.removed.empty());
}

TEST_F(HostileJoin, AResultThatGainedBytesIsNoGoodJoin) {
  AddSet();
  ChangeBefore("open", "a.zip.003",
               [&] { fake_.files["a.zip"].data += "stranger's bytes"; });
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_TRUE(EndsWith(fake_.out,
                       "I/O error while writing a.zip:\n"
                       "Result file does not hold the bytes appended\n"));
  EXPECT_TRUE(PartsRemoved().empty());
}

TEST_F(HostileJoin, ThePartsMayNotLeadIntoTheResult) {
  g_settings.bSmart = 1;
  AddSet();
  fake_.AddLink("a.zip.002", "a.zip");
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_TRUE(EndsWith(fake_.out,
                       "Part: 002\tFile: a.zip.002\n"
                       "I/O error while appending a.zip.002 to a.zip:\n"
                       "Part file is the result file itself\n" +
                           Deleted("a.zip")));
  EXPECT_TRUE(PartsRemoved().empty());
}

TEST_F(HostileJoin, AFifoOrDeviceIsNoPart) {
  AddSet();
  fake_.files["a.zip.002"].special = true;
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_TRUE(EndsWith(fake_.out,
                       "Part: 002\tFile: a.zip.002\n"
                       "I/O error while appending a.zip.002 to a.zip:\n"
                       "Not a regular file\n"));
  EXPECT_TRUE(PartsRemoved().empty());
}

// An old file in the result's place goes only for a set that can start:
// otherwise it stays, nobody is asked, and the set's own failure is told.
TEST_F(HostileJoin, AnOldResultStaysWhenTheSetCannotStart) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> make;
    const char* out;
  };
  const Case cases[] = {
      {"empty first part",
       [](FakePlatform& f) {
         f.AddFile("a.zip.001", "");
         f.AddFile("a.zip.002", 10);
       },
       "I/O error while appending a.zip.001 to a.zip:\nPart file is empty\n"},
      {"folder as first part",
       [](FakePlatform& f) {
         f.AddDirectory("a.zip.001");
         f.AddFile("a.zip.002", 10);
       },
       "I/O error while appending a.zip.001 to a.zip:\nPermission denied\n"},
      {"fifo as first part",
       [](FakePlatform& f) {
         f.AddFile("a.zip.001", 10);
         f.files["a.zip.001"].special = true;
         f.AddFile("a.zip.002", 10);
       },
       "I/O error while appending a.zip.001 to a.zip:\nNot a regular file\n"},
      {"lone first part", [](FakePlatform& f) { f.AddFile("a.zip.001", 10); },
       "Error: only one part founded!"},
      {"second part missing",
       [](FakePlatform& f) {
         f.AddFile("a.zip.001", 10);
         f.AddFile("a.zip.004", 10);
       },
       "Error: incomplete download - at least parts 2 - 3 missing!\n"},
  };
  for (const Case& c : cases) {
    for (const int silent : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (silent ? " /o+" : " /o-"));
      FakePlatform fake;
      g_settings =
          Flags().Delete().SilentDeleteRO().Smart().SilentOverwrite(silent);
      c.make(fake);
      fake.AddFile("a.zip", "the user's document");
      const size_t entries = fake.files.size();
      fake.keys = {'y'};
      EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
      EXPECT_EQ(fake.out, c.out);
      EXPECT_EQ(fake.files["a.zip"].data, "the user's document");
      EXPECT_EQ(fake.files.size(), entries);
      EXPECT_EQ(fake.keys.size(), 1u) << "a question was asked";
    }
  }
}

TEST_F(HostileJoin, ADeviceInTheResultsPlaceIsLeftAlone) {
  AddSet();
  fake_.AddFile("a.zip", "");
  fake_.files["a.zip"].special = true;
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 0);
  EXPECT_EQ(fake_.out,
            "Cann't open file for output a.zip:\nNot a regular file\n");
  EXPECT_TRUE(fake_.removed.empty());
}

// x.001 is part 1 of set x and, named x.001.001 ..., the result of another
// set: joining that one must not destroy the part.
TEST_F(HostileJoin, AResultNamedLikeAnotherSetsPartIsNotReplaced) {
  g_settings = Flags().Delete().SilentDeleteRO().Smart().SilentOverwrite();
  AddSet("x.", {100, 50});
  AddSet("x.001.", {30, 20});
  const std::string part = fake_.files["x.001"].data;
  EXPECT_EQ(JoinSplitSet("x.001.001"), 0);
  EXPECT_EQ(fake_.out,
            "File x.001 is a part of another split file.\n"
            "Cann't continue. Unable to delete target file x.001\n");
  EXPECT_EQ(fake_.files["x.001"].data, part);
  EXPECT_TRUE(fake_.removed.empty());

  // Without the rest of set x beside it, x.001 is just an old result.
  fake_.files.erase("x.002");
  fake_.out.clear();
  EXPECT_EQ(JoinSplitSet("x.001.001"), 1);
  EXPECT_EQ(fake_.files["x.001"].data.size(), 50u);
}

TEST_F(HostileJoin, ALinkInTheResultsPlaceIsAskedAboutAndRemovedAsALink) {
  g_settings = Flags();
  AddSet();
  fake_.AddLink("a.zip", "/elsewhere/new");
  fake_.keys = {'y'};
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_EQ(fake_.out.rfind("File a.zip already exists. Overwrite? Yes, No, "
                            "All (Y/N/A): File a.zip successfully deleted.\n",
                            0),
            0u);
  EXPECT_TRUE(fake_.files["a.zip"].linkTo.empty());
  EXPECT_EQ(fake_.files["a.zip"].data.size(), 250u);
  EXPECT_EQ(fake_.files.count("/elsewhere/new"), 0u);
}

// split -d -a 3 f f. makes f.000, f.001, ...; the set begins with f.000,
// whichever of the two is named.
TEST_F(HostileJoin, ASetNumberedFromZeroBeginsThere) {
  for (const char* named : {"f.001", "f.000"}) {
    SCOPED_TRACE(named);
    FakePlatform fake;
    g_settings = Flags().Delete().SilentOverwrite();
    for (int i = 0; i <= 2; ++i) {
      fake.AddFile(Format("f.%03d", i), i == 2 ? 30 : 100);
    }
    const std::string expected = fake.files["f.000"].data +
                                 fake.files["f.001"].data +
                                 fake.files["f.002"].data;
    EXPECT_EQ(JoinSplitSet(named), 1);
    EXPECT_NE(fake.out.find("\nMaking file f...\nPart: 000\tFile: f.000\n"),
              std::string::npos);
    EXPECT_NE(fake.out.find("230 bytes in 3 part(s) glued together!\n"),
              std::string::npos);
    EXPECT_EQ(fake.files["f"].data, expected);
    EXPECT_EQ(fake.removed,
              (std::vector<std::string>{"f.000", "f.001", "f.002"}));
  }
}

// GNU split without -a: x00 ... x89, x9000 ... x9899, x990000 ...
TEST_F(HostileJoin, GnuSplitsWidenedSuffixesAreFollowed) {
  std::vector<std::string> names;
  for (int i = 0; i < 90; ++i) names.push_back(Format("x%02d", i));
  for (int i = 0; i < 10; ++i) names.push_back(Format("x90%02d", i));
  std::string expected;
  for (const std::string& name : names) {
    fake_.AddFile(name, name == "x9009" ? 3 : 7);
    expected += fake_.files[name].data;
  }
  EXPECT_EQ(JoinSplitSet("x01"), 1);
  EXPECT_NE(fake_.out.find("Part: 089\tFile: x89\n"), std::string::npos);
  EXPECT_NE(fake_.out.find("Part: 090\tFile: x9000\n"), std::string::npos);
  EXPECT_NE(fake_.out.find("696 bytes in 100 part(s) glued together!\n"),
            std::string::npos);
  EXPECT_EQ(fake_.files["x_all"].data, expected);
  EXPECT_EQ(fake_.removed, names);
}

TEST_F(HostileJoin, AGapInWidenedSuffixesIsStillAGap) {
  g_settings.bDelete = 1;
  for (int i = 0; i < 90; ++i) fake_.AddFile(Format("x%02d", i), 7);
  fake_.AddFile("x9001", 7);  // x9000 lost
  EXPECT_EQ(JoinSplitSet("x00"), 0);
  EXPECT_TRUE(EndsWith(
      fake_.out, "Error: incomplete download - at least part 90 missing!\n"));
  EXPECT_TRUE(fake_.removed.empty());
}

TEST_F(HostileJoin, TypedAheadKeysNeverAnswerAndA224IsACharacter) {
  g_settings = Flags();
  AddSet();
  fake_.AddFile("a.zip", "old");
  // 224 alone is a character ('à' in code page 1252), passed over like any
  // other key: it must not swallow the 'y' behind it.
  fake_.keys = {kCharacter224, 'y'};
  EXPECT_EQ(JoinSplitSet("a.zip.001"), 1);
  EXPECT_EQ(fake_.typeAheadDiscards, 1);
  EXPECT_TRUE(fake_.keys.empty());
  EXPECT_NE(fake_.screen.find("(Y/N/A): \xe0yFile a.zip successfully"),
            std::string::npos);
}

// A folder is never a file to delete, and a link goes as a link: neither
// gets its attributes touched, whatever they are.
TEST(DeletingFoldersAndLinks, NeverTouchesTheirAttributes) {
  FakePlatform fake;
  fake.AddDirectory("folder");
  fake.files["folder"].readOnly = true;
  fake.AddLink("link", "target");
  fake.AddFile("target", "data", true);
  fake.files["link"].locked = true;  // its folder refuses the delete
  for (const char* name : {"folder", "link"}) {
    fake.out.clear();
    EXPECT_EQ(DeleteFileGuarded(name, 1), 0);
    EXPECT_EQ(fake.out, "Unable to delete locked or unaccesible file " +
                            std::string(name) + ".\n");
  }
  EXPECT_TRUE(fake.attributeWrites.empty());
  EXPECT_TRUE(fake.files["target"].readOnly);
}

}  // namespace
}  // namespace plyx
