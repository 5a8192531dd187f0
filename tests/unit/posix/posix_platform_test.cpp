// The POSIX platform against the real file system and a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/fd.h"
#include "posix/disk_bytes.h"

namespace plyx {
namespace {

using testing::FileBytes;
using testing::WriteFileBytes;

mode_t ModeOf(const std::string& name) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

bool Present(const std::string& name) {
  struct stat info;
  return ::lstat(name.c_str(), &info) == 0;
}

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Each test runs in a fresh scratch folder as its current directory.
class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    char scratch[] = "/tmp/plyx_posix_test.XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    scratch_ = scratch;
    ASSERT_EQ(::chdir(scratch_.c_str()), 0);
    platform_ = CreateNativePlatform(0, nullptr);
  }

  void TearDown() override {
    ASSERT_EQ(::chdir(previous_.c_str()), 0);
    // Read-only files and folders must not keep rm from cleaning up.
    const std::string command = "chmod -R u+rwx '" + scratch_ +
                                "' 2>/dev/null; rm -rf '" + scratch_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  Platform& sys() { return *platform_; }

  std::string previous_;
  std::string scratch_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(PosixPlatformTest, RemoveRefusesLikeWindows) {
  struct Case {
    const char* name;
    int expected;
    bool still_there;
  };
  WriteFileBytes("plain", "x");
  WriteFileBytes("read-only", "x");
  ASSERT_EQ(::chmod("read-only", 0444), 0);
  // Only the owner's bit counts, not what others may do.
  WriteFileBytes("others-may-write", "x");
  ASSERT_EQ(::chmod("others-may-write", 0466), 0);
  ASSERT_EQ(::mkdir("folder", 0777), 0);
  // A link goes, whatever its target's mode; the target stays.
  ASSERT_EQ(::symlink("read-only", "link-to-read-only"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling-link"), 0);
  WriteFileBytes("file", "x");

  // Run as root too, where unlink itself would delete a read-only file.
  const Case cases[] = {
      {"plain", 0, false},
      {"read-only", kErrorPermissionDenied, true},
      {"others-may-write", kErrorPermissionDenied, true},
      {"folder", kErrorPermissionDenied, true},
      {"link-to-read-only", 0, false},
      {"dangling-link", 0, false},
      {"missing", kErrorNoEntry, false},
      {"file/below-a-file", ENOTDIR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sys().Remove(c.name), c.expected);
    EXPECT_EQ(Present(c.name), c.still_there);
  }
  EXPECT_EQ(ModeOf("read-only"), 0444u) << "a refusal changes nothing";
  EXPECT_TRUE(Present("file"));
}

TEST_F(PosixPlatformTest, AttributesFollowTheOwnerWriteBit) {
  struct Case {
    const char* name;
    mode_t mode;
    bool folder;
    uint32_t expected;
  };
  const Case cases[] = {
      {"writable", 0644, false, 0},
      {"read-only", 0444, false, kAttributeReadOnly},
      {"others-may-write", 0466, false, kAttributeReadOnly},
      {"folder", 0755, true, kAttributeDirectory},
      {"read-only-folder", 0555, true,
       kAttributeDirectory | kAttributeReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      ASSERT_EQ(::mkdir(c.name, 0700), 0);
    } else {
      WriteFileBytes(c.name, "x");
    }
    ASSERT_EQ(::chmod(c.name, c.mode), 0);
    uint32_t attributes = 0xdead;
    int error = -1;
    ASSERT_TRUE(sys().GetAttributes(c.name, &attributes, &error));
    EXPECT_EQ(attributes, c.expected);
  }
  uint32_t attributes = 0;
  int error = 0;
  EXPECT_FALSE(sys().GetAttributes("missing", &attributes, &error));
  EXPECT_EQ(error, kErrorNoEntry);
}

TEST_F(PosixPlatformTest, SetAttributesChangesOnlyTheWriteBits) {
  struct Case {
    mode_t before;
    uint32_t attributes;
    mode_t after;
  };
  const Case cases[] = {
      {0444, 0, 0644},
      {0000, 0, 0200},
      {04550, 0, 04750},  // set-user-ID and group bits survive
      {01555, 0, 01755},
      {0644, 0, 0644},
      {0666, kAttributeReadOnly, 0444},
      {0777, kAttributeReadOnly, 0555},
      {02775, kAttributeReadOnly, 02555},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << c.before << " to " << c.attributes);
    WriteFileBytes("file", "x");
    ASSERT_EQ(::chmod("file", c.before), 0);
    EXPECT_TRUE(sys().SetAttributes("file", c.attributes));
    EXPECT_EQ(ModeOf("file"), c.after);
  }
  EXPECT_FALSE(sys().SetAttributes("missing", 0));
}

// A link is looked at and changed as itself, never through to what it leads
// to, and a folder's mode is never touched.
TEST_F(PosixPlatformTest, AttributesOfLinksAndFoldersStayAsTheyAre) {
  WriteFileBytes("elsewhere", "x");
  ASSERT_EQ(::chmod("elsewhere", 0444), 0);
  ASSERT_EQ(::symlink("elsewhere", "link"), 0);
  ASSERT_EQ(::mkdir("folder", 0555), 0);
  uint32_t attributes = 0;
  int error = 0;
  ASSERT_TRUE(sys().GetAttributes("link", &attributes, &error));
  EXPECT_EQ(attributes & (kAttributeReparsePoint | kAttributeReadOnly),
            kAttributeReparsePoint);
  EXPECT_FALSE(sys().SetAttributes("link", 0));
  EXPECT_FALSE(sys().SetAttributes("folder", 0));
  EXPECT_EQ(ModeOf("elsewhere"), 0444u);
  EXPECT_EQ(ModeOf("folder"), 0555u);
}

// The attribute is changed only on the very file that was looked at, still
// as it was; whatever took its name keeps its mode.
TEST_F(PosixPlatformTest, SetAttributesIfUnchangedOnlyOnThatFile) {
  WriteFileBytes("part", "joined");
  ASSERT_EQ(::chmod("part", 0444), 0);
  EntryStatus joined;
  ASSERT_TRUE(sys().Lookup("part", &joined));
  EXPECT_EQ(sys().SetAttributesIfUnchanged("part", 0, joined.identity),
            AttributeWrite::kDone);
  EXPECT_EQ(ModeOf("part"), 0644u);
  // The entry changed (its mode), the file did not.
  EntryStatus now;
  ASSERT_TRUE(sys().Lookup("part", &now));
  EXPECT_TRUE(now.identity.SameContents(joined.identity));

  // Replaced by a rename, rewritten in place, a link in its place.
  ASSERT_EQ(::chmod("part", 0444), 0);
  ASSERT_TRUE(sys().Lookup("part", &joined));
  WriteFileBytes("theirs", "theirs");
  ASSERT_EQ(::chmod("theirs", 0444), 0);
  ASSERT_EQ(::rename("theirs", "part"), 0);
  EXPECT_EQ(sys().SetAttributesIfUnchanged("part", 0, joined.identity),
            AttributeWrite::kChanged);
  EXPECT_EQ(ModeOf("part"), 0444u);

  ASSERT_TRUE(sys().Lookup("part", &joined));
  ::usleep(30000);  // file times move in ticks of a few milliseconds
  ASSERT_EQ(::chmod("part", 0644), 0);
  WriteFileBytes("part", "Theirs");
  ASSERT_EQ(::chmod("part", 0444), 0);
  EXPECT_EQ(sys().SetAttributesIfUnchanged("part", 0, joined.identity),
            AttributeWrite::kChanged);
  EXPECT_EQ(ModeOf("part"), 0444u);

  ASSERT_TRUE(sys().Lookup("part", &joined));
  ASSERT_EQ(::rename("part", "elsewhere"), 0);
  ASSERT_EQ(::symlink("elsewhere", "part"), 0);
  EXPECT_EQ(sys().SetAttributesIfUnchanged("part", 0, joined.identity),
            AttributeWrite::kChanged);
  EXPECT_EQ(ModeOf("elsewhere"), 0444u);

  EXPECT_EQ(sys().SetAttributesIfUnchanged("missing", 0, joined.identity),
            AttributeWrite::kFailed);
}

TEST_F(PosixPlatformTest, NamesEndingInOnePassOrWhyNot) {
  for (const char* name : {"a.sfv", "b.SFV", "c.md5", "SHA1SUMS", ".sfv"}) {
    WriteFileBytes(name, "x");
  }
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  WriteFileBytes("sub/d.sfv", "x");
  std::vector<std::string> names{"stale"};
  int error = 0;
  ASSERT_TRUE(sys().NamesEndingIn("", {".sfv", "SUMS"}, &names, &error));
  std::sort(names.begin(), names.end());
  // A name that is the ending itself ends in it.
  EXPECT_EQ(names, (std::vector<std::string>{".sfv", "SHA1SUMS", "a.sfv"}));
  ASSERT_TRUE(sys().NamesEndingIn("sub/", {".sfv"}, &names, &error));
  EXPECT_EQ(names, std::vector<std::string>{"d.sfv"});
  ASSERT_TRUE(sys().NamesEndingIn("sub", {".md5"}, &names, &error));
  EXPECT_TRUE(names.empty());
  // A folder whose entries take the kernel several blocks to hand out:
  // each of them is looked at, across every block boundary.
  ASSERT_EQ(::mkdir("many", 0755), 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "Some.Long.Name.Of.A.Part." + std::to_string(i);
    WriteFileBytes("many/" + name + (i % 3 == 0 ? ".sfv" : ".bin"), "x");
    if (i % 3 == 0) expected.push_back(name + ".sfv");
  }
  ASSERT_TRUE(sys().NamesEndingIn("many", {".sfv"}, &names, &error));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // A folder that cannot be opened says why.
  EXPECT_FALSE(sys().NamesEndingIn("missing/", {".sfv"}, &names, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(sys().NamesEndingIn("a.sfv/", {".sfv"}, &names, &error));
  EXPECT_EQ(error, ENOTDIR);
}

// A read of the folder that fails, as a failing disk or network makes it
// fail: in a child whose every getdents64 is refused with EIO.
TEST_F(PosixPlatformTest, NamesEndingInTellsAFailedRead) {
  WriteFileBytes("a.sfv", "x");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(refuse)),
                                 refuse};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(10);
    }
    std::vector<std::string> names;
    int error = 0;
    const bool listed = sys().NamesEndingIn("", {".sfv"}, &names, &error);
    ::_exit(listed ? 11 : error == EIO ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no seccomp filter, 11: the failure went unnoticed, 12: another "
         "error";
}

TEST_F(PosixPlatformTest, LookupTellsWhatANameStandsFor) {
  WriteFileBytes("file", "12345");
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::symlink("file", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  struct Case {
    const char* name;
    bool link;
    bool resolved;
    EntryKind kind;
  };
  const Case cases[] = {
      {"file", false, true, EntryKind::kRegular},
      {"folder", false, true, EntryKind::kDirectory},
      {"link", true, true, EntryKind::kRegular},
      {"dangling", true, false, EntryKind::kOther},
      {"fifo", false, true, EntryKind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryStatus status;
    ASSERT_TRUE(sys().Lookup(c.name, &status));
    EXPECT_EQ(status.link, c.link);
    EXPECT_EQ(status.resolved, c.resolved);
    if (c.resolved) {
      EXPECT_EQ(status.kind, c.kind);
    }
  }
  EntryStatus file;
  EntryStatus link;
  ASSERT_TRUE(sys().Lookup("file", &file) && sys().Lookup("link", &link));
  EXPECT_TRUE(file.identity == link.identity);
  EXPECT_EQ(file.identity.size, 5u);
  EXPECT_FALSE(sys().Lookup("missing", &file));
}

// What the joiner compares before a part goes: the identity taken from the
// open handle against the name's, after the file was left alone, rewritten
// in place with the same length, or replaced by a rename.
TEST_F(PosixPlatformTest, IdentityTellsAChangedOrReplacedFile) {
  WriteFileBytes("part", "abc");
  int error = 0;
  auto part = sys().OpenForReading("part", &error);
  ASSERT_NE(part, nullptr);
  FileIdentity opened;
  ASSERT_TRUE(part->Identify(&opened));
  EntryStatus now;
  ASSERT_TRUE(sys().Lookup("part", &now));
  EXPECT_TRUE(now.identity == opened);

  // File times move in ticks of a few milliseconds.
  ::usleep(30000);
  WriteFileBytes("part", "xyz");
  ASSERT_TRUE(sys().Lookup("part", &now));
  EXPECT_TRUE(now.identity.SameFile(opened));
  EXPECT_FALSE(now.identity == opened) << "rewritten in place";

  WriteFileBytes("other", "abc");
  ASSERT_EQ(::rename("other", "part"), 0);
  ASSERT_TRUE(sys().Lookup("part", &now));
  EXPECT_FALSE(now.identity.SameFile(opened)) << "replaced";
}

TEST_F(PosixPlatformTest, ANewFileIsNeverMadeThroughALink) {
  ASSERT_EQ(::mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(::symlink("elsewhere/new", "result"), 0);
  int error = 0;
  EXPECT_EQ(sys().CreateNewFile("result", &error), nullptr);
  EXPECT_EQ(error, kErrorExists);
  EXPECT_FALSE(Present("elsewhere/new"));
}

// The deletion's own loop: refused, attribute cleared, deleted.
TEST_F(PosixPlatformTest, ClearingReadOnlyLetsRemoveSucceed) {
  WriteFileBytes("part.001", "data");
  ASSERT_EQ(::chmod("part.001", 0440), 0);
  ASSERT_EQ(sys().Remove("part.001"), kErrorPermissionDenied);
  uint32_t attributes = 0;
  int error = 0;
  ASSERT_TRUE(sys().GetAttributes("part.001", &attributes, &error));
  ASSERT_EQ(attributes, kAttributeReadOnly);
  ASSERT_TRUE(
      sys().SetAttributes("part.001", attributes & ~kAttributeReadOnly));
  EXPECT_EQ(ModeOf("part.001"), 0640u);
  EXPECT_EQ(sys().Remove("part.001"), 0);
  EXPECT_FALSE(Present("part.001"));
}

TEST_F(PosixPlatformTest, ToConsoleTextMasksOnlyControlCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"archive.zip.001", "archive.zip.001"},
      {"with blanks and ~!#$%&'()", "with blanks and ~!#$%&'()"},
      {"caf\xc3\xa9 \xe6\x97\xa5.001", "caf\xc3\xa9 \xe6\x97\xa5.001"},
      // Bytes that are no UTF-8 pass, but for the C1 controls 0x80-0x9F.
      {"\xff\xa0 raw bytes", "\xff\xa0 raw bytes"},
      {"\xff\x80\x9b[2J raw", "\xff??[2J raw"},
      // C1 controls written in UTF-8: CSI and OSC, each one '?'.
      {"csi\xc2\x9b"
       "31m.001",
       "csi?31m.001"},
      {"osc\xc2\x9d"
       "0;t\x07",
       "osc?0;t?"},
      {"nbsp\xc2\xa0x", "nbsp\xc2\xa0x"},
      // Cut short or overlong sequences are no characters.
      {"cut\xe6\x97", "cut\xe6?"},
      {"overlong\xc0\x9b", "overlong\xc0?"},
      {"red\x1b[31m.001", "red?[31m.001"},
      {"line\nbreak\rreturn\ttab", "line?break?return?tab"},
      {std::string("\x01\x1f\x7f\x20", 4), "??? "},
      {std::string(5000, 'n') + "\x07", std::string(5000, 'n') + "?"},
      // The bidirectional embeddings, overrides and isolates, which would
      // show what follows them reversed; their neighbours pass.
      {"\xe2\x80\xaeX.sfv", "?X.sfv"},
      {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xaez",
       "a?????z"},
      {"a\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9z", "a????z"},
      {"a\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaaz",
       "a\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaaz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys().ToConsoleText(c.text), c.shown);
  }
}

TEST_F(PosixPlatformTest, OpenForReadingRefusesAFolder) {
  ASSERT_EQ(::mkdir("name.001", 0777), 0);
  int error = 0;
  EXPECT_EQ(sys().OpenForReading("name.001", &error), nullptr);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(sys().OpenForReading("missing.001", &error), nullptr);
  EXPECT_EQ(error, kErrorNoEntry);
  EXPECT_EQ(sys().CreateNewFile("name.001", &error), nullptr);
  EXPECT_EQ(error, kErrorExists);
}

TEST_F(PosixPlatformTest, FilesWriteReadAndReportTheEnd) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  const std::string bytes = Pattern(300000);
  for (const std::string& name :
       {std::string("bare"), std::string("sub/nested"), scratch_ + "/full"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(name, "old and longer than the new contents");
    int error = 0;
    // A new file is never made over an old one: that one stays as it was.
    EXPECT_EQ(sys().CreateNewFile(name, &error), nullptr);
    EXPECT_EQ(error, kErrorExists);
    EXPECT_EQ(FileBytes(name), "old and longer than the new contents");
    ASSERT_EQ(::unlink(name.c_str()), 0);
    auto out = sys().CreateNewFile(name, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_EQ(out->Write(bytes.data(), bytes.size()), bytes.size());
    EXPECT_TRUE(out->Sync()) << out->error();
    EXPECT_TRUE(out->Close()) << out->error();
    EXPECT_EQ(FileBytes(name), bytes);

    auto in = sys().OpenForReading(name, &error);
    ASSERT_NE(in, nullptr) << error;
    uint64_t length = 0;
    ASSERT_TRUE(in->Length(&length));
    EXPECT_EQ(length, bytes.size());
    std::string back(bytes.size() + 100, '\0');
    EXPECT_EQ(in->Read(back.data(), back.size()), bytes.size());
    EXPECT_EQ(in->error(), 0) << "the end of the file is no failure";
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
  }
}

TEST_F(PosixPlatformTest, SyncFolderOfSyncsTheFoldersEntries) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  WriteFileBytes("sub/x", "x");
  WriteFileBytes("y", "y");
  EXPECT_EQ(sys().SyncFolderOf("sub/x"), 0);
  EXPECT_EQ(sys().SyncFolderOf("y"), 0);
  EXPECT_EQ(sys().SyncFolderOf(scratch_ + "/y"), 0);
  EXPECT_EQ(sys().SyncFolderOf("missing/x"), ENOENT);
  EXPECT_EQ(sys().SyncFolderOf("y/x"), ENOTDIR);
}

TEST_F(PosixPlatformTest, AFailedReadKeepsItsError) {
  // A file whose first byte cannot be read: address 0 of this process.
  int error = 0;
  auto in = sys().OpenForReading("/proc/self/mem", &error);
  ASSERT_NE(in, nullptr) << error;
  char byte;
  EXPECT_EQ(in->Read(&byte, 1), 0u);
  EXPECT_EQ(in->error(), EIO);
}

// The join reads back the bytes the result holds, through the handle it
// writes them with, wherever it stands in the file.
TEST_F(PosixPlatformTest, ANewFileReadsBackWhatItHolds) {
  int error = 0;
  auto out = sys().CreateNewFile("result", &error);
  ASSERT_NE(out, nullptr) << error;
  const std::string bytes = Pattern(100000);
  ASSERT_EQ(out->Write(bytes.data(), bytes.size()), bytes.size());
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(out->ReadAt(back.data(), back.size(), 0), bytes.size());
  EXPECT_EQ(out->error(), 0);
  EXPECT_EQ(back, bytes);
  back.assign(10, '\0');
  EXPECT_EQ(out->ReadAt(back.data(), 10, 99995), 5u);
  EXPECT_EQ(back.substr(0, 5), bytes.substr(99995));
  // Reading did not move where the writes go on.
  ASSERT_EQ(out->Write("end", 3), 3u);
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(FileBytes("result"), bytes + "end");
}

// A repair writes slices where they belong, past the end too, through the
// handle that holds the result; the writes at its end go on where they were.
TEST_F(PosixPlatformTest, WritesAtAnOffsetKeepTheEndsPosition) {
  int error = 0;
  auto out = sys().CreateNewFile("mended", &error);
  ASSERT_NE(out, nullptr) << error;
  ASSERT_EQ(out->Write("0123456789", 10), 10u);
  ASSERT_EQ(out->WriteAt("ab", 2, 3), 2u);
  ASSERT_EQ(out->WriteAt("xyz", 3, 14), 3u);
  ASSERT_EQ(out->Write("++", 2), 2u);
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(FileBytes("mended"), std::string("012ab56789++\0\0xyz", 17));
}

class KernelCopyTest : public PosixPlatformTest {
 protected:
  std::unique_ptr<File> Open(const std::string& name) {
    int error = 0;
    auto file = sys().OpenForReading(name, &error);
    EXPECT_NE(file, nullptr) << name << ": " << error;
    return file;
  }
  std::unique_ptr<File> Create(const std::string& name) {
    int error = 0;
    auto file = sys().CreateNewFile(name, &error);
    EXPECT_NE(file, nullptr) << name << ": " << error;
    return file;
  }
};

// Blocks move from where the source was read to, onto what the result
// already holds.
TEST_F(KernelCopyTest, MovesExactlyTheBytesAskedFor) {
  const std::string bytes = Pattern(200000);
  WriteFileBytes("part", bytes);
  auto from = Open("part");
  auto to = Create("result");
  ASSERT_TRUE(from && to);
  ASSERT_EQ(to->Write("head", 4), 4u);
  char skipped[10];
  ASSERT_EQ(from->Read(skipped, sizeof skipped), sizeof skipped);

  ASSERT_EQ(sys().CopyInKernel(*from, *to, 65536), KernelCopy::kDone);
  EXPECT_EQ(FileBytes("result"), "head" + bytes.substr(10, 65536));
  ASSERT_EQ(sys().CopyInKernel(*from, *to, bytes.size() - 10 - 65536),
            KernelCopy::kDone);
  EXPECT_EQ(sys().CopyInKernel(*from, *to, 0), KernelCopy::kDone);
  // The result's own position moved along too.
  ASSERT_EQ(to->Write("tail", 4), 4u);
  EXPECT_TRUE(to->Close());
  EXPECT_EQ(FileBytes("result"), "head" + bytes.substr(10) + "tail");
}

TEST_F(KernelCopyTest, ASourceThatEndsEarlyFailsWithoutAnError) {
  const std::string bytes = Pattern(1000);
  WriteFileBytes("part", bytes);
  auto from = Open("part");
  auto to = Create("result");
  ASSERT_TRUE(from && to);
  EXPECT_EQ(sys().CopyInKernel(*from, *to, 4096), KernelCopy::kFailed);
  EXPECT_EQ(from->error(), 0);
  EXPECT_EQ(to->error(), 0);
  EXPECT_EQ(FileBytes("result"), bytes) << "what there was is kept";
  // At the very end nothing can move; the buffered copy takes over and
  // finds the end itself.
  EXPECT_EQ(sys().CopyInKernel(*from, *to, 10), KernelCopy::kUnsupported);
  EXPECT_EQ(FileBytes("result"), bytes);
}

TEST_F(KernelCopyTest, ARefusedPairFallsBackHavingMovedNothing) {
  WriteFileBytes("part", Pattern(5000));
  WriteFileBytes("not-writable", "old");
  auto from = Open("part");
  auto to = Open("not-writable");  // copy_file_range refuses it: EBADF
  ASSERT_TRUE(from && to);
  EXPECT_EQ(sys().CopyInKernel(*from, *to, 100), KernelCopy::kUnsupported);
  EXPECT_EQ(sys().CopyInKernel(*from, *to, 100), KernelCopy::kUnsupported);
  // Nothing was consumed: the buffered copy starts at the same place.
  char first;
  ASSERT_EQ(from->Read(&first, 1), 1u);
  EXPECT_EQ(first, Pattern(1)[0]);
  EXPECT_EQ(FileBytes("not-writable"), "old");
}

// Only a file on disk, or what a link leads to, is opened as a part; a FIFO
// without a writer, which would hold a plain open for ever, and a device
// are refused at once.
TEST_F(PosixPlatformTest, OpenForReadingTakesOnlyFiles) {
  WriteFileBytes("file", "bytes");
  ASSERT_EQ(::symlink("file", "link"), 0);
  ASSERT_EQ(::symlink("/dev/null", "device"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  int error = 0;
  EXPECT_NE(sys().OpenForReading("link", &error), nullptr) << error;
  for (const char* name : {"fifo", "device", "/dev/zero"}) {
    SCOPED_TRACE(name);
    error = 0;
    EXPECT_EQ(sys().OpenForReading(name, &error), nullptr);
    EXPECT_EQ(error, kErrorNotRegularFile);
  }
  EXPECT_EQ(sys().ErrorText(kErrorNotRegularFile), "Not a regular file");
}

std::vector<std::string> Names(DirectoryListing* listing) {
  std::vector<std::string> names;
  std::string name;
  while (listing->Next(&name)) names.push_back(name);
  return names;
}

TEST_F(PosixPlatformTest, ListingIsSortedAndSkipsDotEntries) {
  for (const char* name :
       {"b.001", "a.001", "B.001", ".hidden.001", "a.002", "c.0011"}) {
    WriteFileBytes(name, "x");
  }
  ASSERT_EQ(::mkdir("d.001", 0777), 0);

  auto parts = sys().ListDirectory("", "*.001");
  ASSERT_NE(parts, nullptr);
  // Created while the listing is in use: not yielded.
  WriteFileBytes("0.001", "x");
  EXPECT_EQ(Names(parts.get()),
            (std::vector<std::string>{".hidden.001", "B.001", "a.001", "b.001",
                                      "d.001"}));

  auto dotted =
      sys().ListDirectory("", ".*");  // fnmatch alone would give . and ..
  ASSERT_NE(dotted, nullptr);
  EXPECT_EQ(Names(dotted.get()), (std::vector<std::string>{".hidden.001"}));

  EXPECT_EQ(sys().ListDirectory("", "*.999"), nullptr);
  ASSERT_EQ(::mkdir("empty", 0777), 0);
  ASSERT_EQ(::chdir("empty"), 0);
  EXPECT_EQ(sys().ListDirectory("", "*"), nullptr);
}

// A checksum file may be named exactly as the ending the caller looks for
// (SHA256SUMS); names are compared as bytes here.
TEST_F(PosixPlatformTest, NamesEndingInKeepsANameThatIsTheEnding) {
  for (const char* name : {"SHA256SUMS", "x.sfv", ".sfv", "X.SFV", "sfv",
                           "SHA256SUMS.txt", "a.par2"}) {
    WriteFileBytes(name, "x");
  }
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  WriteFileBytes("sub/y.sfv", "x");
  std::vector<std::string> names;
  int error = 0;
  ASSERT_TRUE(
      sys().NamesEndingIn("", {".sfv", "SHA256SUMS", ".par2"}, &names, &error));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".sfv", "SHA256SUMS", "a.par2",
                                             "x.sfv"}));
  ASSERT_TRUE(sys().NamesEndingIn("sub/", {".sfv"}, &names, &error));
  EXPECT_EQ(names, (std::vector<std::string>{"y.sfv"}));
}

TEST_F(PosixPlatformTest, ExistsCountsFoldersAndTakesNamesAsGiven) {
  WriteFileBytes("file", "x");
  ASSERT_EQ(::mkdir("folder", 0777), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  EXPECT_TRUE(sys().Exists("file"));
  EXPECT_TRUE(sys().Exists("./folder"));
  EXPECT_TRUE(sys().Exists(scratch_ + "/file"));
  EXPECT_FALSE(sys().Exists("missing"));
  EXPECT_FALSE(sys().Exists("file/"));
  EXPECT_FALSE(sys().Exists("dangling"));
  EXPECT_FALSE(sys().Exists("*"));
}

TEST_F(PosixPlatformTest, ErrorTextIsTheSystemText) {
  EXPECT_EQ(sys().ErrorText(kErrorNoEntry), "No such file or directory");
  EXPECT_EQ(sys().ErrorText(kErrorPermissionDenied), "Permission denied");
}

// The clock counts milliseconds from the platform's start, in whatever
// steps the system's coarse clock takes (a few milliseconds), and never
// back. The bounds only tell a wrong unit or origin: seconds, microseconds
// or the time since boot.
TEST_F(PosixPlatformTest, ClockCountsMillisecondsFromItsStart) {
  struct timespec step;
  ASSERT_EQ(::clock_getres(CLOCK_MONOTONIC_COARSE, &step), 0);
  const int32_t stepMs = static_cast<int32_t>(step.tv_nsec / 1000000 + 1);
  const int32_t first = sys().ClockMilliseconds();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10000);
  const struct timespec pause = {0, 60 * 1000 * 1000};
  ASSERT_EQ(::nanosleep(&pause, nullptr), 0);
  const int32_t later = sys().ClockMilliseconds();
  EXPECT_GE(later - first, 60 - stepMs);
  EXPECT_LT(later - first, 10000);
  EXPECT_GE(sys().ClockMilliseconds(), later);
}

// Only a test build of the program refuses memory on request; the program
// itself reads no variable of the tests.
TEST(PosixPlatformAllocationTest, TheProgramHasNoTestHook) {
  ASSERT_EQ(::setenv("PLYX_TEST_ALLOC_LIMIT", "0", 1), 0);
  auto platform = CreateNativePlatform(0, nullptr);
  ASSERT_EQ(::unsetenv("PLYX_TEST_ALLOC_LIMIT"), 0);
  void* block = platform->Allocate(size_t{1} << 20);
  EXPECT_NE(block, nullptr);
  platform->Release(block);
}

// ReadKey in a child process whose controlling terminal is a pty that the
// test types into.
class ReadKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int results[2];
    int resume[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(resume), 0);
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGHUP, SIG_IGN);  // so the hang-up shows as a failed read
      auto platform = CreateNativePlatform(0, nullptr);
      for (;;) {
        const int code = platform->ReadKey();
        if (::write(results[1], &code, sizeof code) != sizeof code) break;
        if (code < 0) break;
        // After q the child waits outside ReadKey until told to go on.
        char go;
        if (code == 'q' && ::read(resume[0], &go, 1) != 1) break;
      }
      ::_exit(0);
    }
    child_ = pid;
    ::close(results[1]);
    ::close(resume[0]);
    results_ = results[0];
    resume_ = resume[1];
  }

  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(results_);
    ::close(resume_);
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, &status, 0);
    }
  }

  // Waits until the child has its terminal in raw mode, that is inside
  // ReadKey, so no key arrives while the terminal would still edit lines.
  bool WaitForRawMode() {
    for (int i = 0; i < 10000; ++i) {
      struct termios mode;
      if (::tcgetattr(master_, &mode) != 0) return false;
      if ((mode.c_lflag & ICANON) == 0) return true;
      ::usleep(1000);
    }
    return false;
  }

  // The next code the child read; -2 when none came (a guard, not a timing).
  int NextCode() {
    struct pollfd waiting = {results_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return -2;
    int code = -2;
    if (::read(results_, &code, sizeof code) != sizeof code) return -2;
    return code;
  }

  std::vector<int> Press(const std::string& bytes, size_t codes) {
    std::vector<int> read;
    if (!WaitForRawMode()) return read;
    if (::write(master_, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
      return read;
    }
    for (size_t i = 0; i < codes; ++i) read.push_back(NextCode());
    return read;
  }

  std::string Echo() {
    std::string echo;
    char buffer[256];
    struct pollfd waiting = {master_, POLLIN, 0};
    while (::poll(&waiting, 1, 100) == 1) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      echo.append(buffer, static_cast<size_t>(got));
    }
    return echo;
  }

  int master_ = -1;
  int results_ = -1;
  int resume_ = -1;
  pid_t child_ = -1;
};

TEST_F(ReadKeyTest, ReadsKeysRawAndShowsThemHarmlessly) {
  struct Key {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
  };
  const Key keys[] = {
      {"letter", "y", {'y'}},
      {"Ctrl+C is a key, not a signal", "\x03", {3}},
      {"Enter is not turned into a line feed", "\r", {13}},
      {"Up", "\x1b[A", {224, 72}},
      {"lone Esc", "\x1b", {27}},
      {"F1", "\x1bOP", {0, 59}},
      {"Ctrl+Right", "\x1b[1;5C", {224, 77}},
      {"Alt+A", "\033A", {224, 0}},
      {"capital", "A", {'A'}},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.what);
    ASSERT_EQ(Press(key.bytes, key.codes.size()), key.codes);
  }
  EXPECT_EQ(Echo(), "y^C^M~^[~~~A");

  // Between reads the terminal is back in the mode it had before.
  ASSERT_EQ(Press("q", 1), std::vector<int>{'q'});
  struct termios mode;
  ASSERT_EQ(::tcgetattr(master_, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  EXPECT_NE(mode.c_iflag & ICRNL, 0u);

  ASSERT_EQ(::write(resume_, "g", 1), 1);
  ASSERT_TRUE(WaitForRawMode());
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(NextCode(), -1) << "a terminal that went away";
}

TEST(ReadKeyWithoutTerminalTest, GivesMinusOne) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    auto platform = CreateNativePlatform(0, nullptr);
    ::_exit(platform->ReadKey() == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// Each byte value at each place of a name that is printable ASCII around
// it: the runs found eight bytes at a time give what the byte-by-byte rule
// gives (a lone byte of 0x80 and more is no UTF-8, and shows as '?' up to
// 0x9F).
TEST_F(PosixPlatformTest, ConsoleTextOfEveryByteAtEveryPlace) {
  const std::string plain = "archive-of-many.bytes.001";
  for (size_t at = 0; at < plain.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      const char byte = static_cast<char>(value);
      std::string name = plain;
      name[at] = byte;
      std::string expected = plain;
      const bool control =
          (value >= 0x01 && value <= 0x1F) || (value >= 0x7F && value <= 0x9F);
      expected[at] = control ? '?' : byte;
      ASSERT_EQ(sys().ToConsoleText(name), expected)
          << "byte " << value << " at " << at;
    }
  }
}

// A file with holes on the file system under /tmp: where its data lies, and
// a hole made at the end of another file, with the positions where they
// were asked to be. Skipped where the file system keeps no holes.
TEST_F(PosixPlatformTest, DataRangesAndHolesOfARealSparseFile) {
  constexpr off_t kMiB = 1 << 20;
  posix::UniqueFd sparse(::open("sparse", O_RDWR | O_CREAT | O_EXCL, 0644));
  ASSERT_TRUE(sparse.valid());
  ASSERT_EQ(::ftruncate(sparse.get(), 8 * kMiB), 0);
  ASSERT_EQ(::pwrite(sparse.get(), "data", 4, 3 * kMiB), 4);
  struct stat info;
  ASSERT_EQ(::fstat(sparse.get(), &info), 0);
  if (info.st_blocks * 512 >= 8 * kMiB) GTEST_SKIP() << "no holes here";

  int error = 0;
  std::unique_ptr<File> part = sys().OpenForReading("sparse", &error);
  ASSERT_NE(part, nullptr);
  char head[10];
  ASSERT_EQ(part->Read(head, sizeof head), sizeof head);  // position 10
  uint64_t start = 0;
  uint64_t end = 0;
  ASSERT_TRUE(sys().DataRange(*part, 10, &start, &end));
  EXPECT_LE(start, uint64_t{3} * kMiB);
  EXPECT_GT(end, uint64_t{3} * kMiB);
  EXPECT_LT(end, uint64_t{8} * kMiB);
  ASSERT_TRUE(sys().DataRange(*part, end, &start, &end));
  EXPECT_EQ(start, uint64_t{8} * kMiB) << "only a hole after the data";
  EXPECT_EQ(end, uint64_t{8} * kMiB);

  std::unique_ptr<File> result = sys().CreateNewFile("result", &error);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Write("abc", 3), 3u);
  ASSERT_EQ(sys().CopyHole(*part, *result, 2 * kMiB), KernelCopy::kDone);
  ASSERT_EQ(result->Write("z", 1), 1u);
  // Both positions moved past the hole, and the hole reads as zeros.
  ASSERT_EQ(part->Read(head, 1), 1u);
  EXPECT_EQ(head[0], 0);
  uint64_t length = 0;
  ASSERT_TRUE(result->Length(&length));
  EXPECT_EQ(length, uint64_t{2} * kMiB + 4);
  char back[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(result->ReadAt(back, 8, 3), 8u);
  EXPECT_EQ(std::string(back, 8), std::string(8, '\0'));
  ASSERT_EQ(result->ReadAt(back, 1, 2 * kMiB + 3), 1u);
  EXPECT_EQ(back[0], 'z');
  ASSERT_EQ(::stat("result", &info), 0);
  EXPECT_LT(info.st_blocks * 512, kMiB) << "the hole was written";
}

}  // namespace
}  // namespace plyx
