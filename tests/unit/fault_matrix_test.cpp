// Every fault the platform can report, at every place where a join of a
// three-part set meets it, with the parts deleted afterwards or kept and with
// smart mode on or off. Whatever happens, each byte of the set must remain in
// a part that is still there or in the result, on stable storage before the
// first part went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/settings.h"
#include "fake_platform.h"
#include "flags.h"
#include "join/appender.h"
#include "join/deletion.h"
#include "join/joiner.h"

namespace plyx {
namespace {

using testing::ExitCalled;
using testing::FakeFile;
using testing::FakePlatform;
using testing::Fault;
using testing::Flags;
using testing::kEBUSY;
using testing::kEFBIG;
using testing::kEIO;
using testing::kENOSPC;
using testing::kEROFS;

const std::string kResult = "a.zip";
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr int kParts = 3;

// Totals over every join of the matrix, printed once at the end.
struct Totals {
  uint64_t faults = 0;
  uint64_t joins = 0;
  uint64_t bytesLost = 0;
};
Totals g_totals;

class TotalsReport : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_totals.joins == 0) return;
    std::printf("Fault matrix: %" PRIu64 " faults injected, %" PRIu64
                " joins run, %" PRIu64 " bytes lost\n",
                g_totals.faults, g_totals.joins, g_totals.bytesLost);
    std::fflush(stdout);
  }
};
[[maybe_unused]] ::testing::Environment* const g_totalsReport =
    ::testing::AddGlobalTestEnvironment(new TotalsReport);

std::string Text(int error) { return FakePlatform::TextOf(error); }

std::string PartName(int n) { return Format("a.zip.%03d", n); }

// Two sets: one whose parts take several whole blocks of the full 1 MiB
// buffer (and end in a part of exactly 1 MiB), and one small enough to be
// copied, and to fail, byte by byte.
const std::vector<size_t>& SetSizes(bool small) {
  static const std::vector<size_t> large = {2621447, 2621443, 1048576};
  static const std::vector<size_t> little = {3001, 2999, 1000};
  return small ? little : large;
}

// Made on first use only, as each case may run in a process of its own.
const std::vector<std::string>& SetData(bool small) {
  static std::vector<std::string> sets[2];
  std::vector<std::string>& set = sets[small ? 1 : 0];
  if (set.empty()) {
    const std::vector<size_t>& sizes = SetSizes(small);
    for (size_t i = 0; i < sizes.size(); ++i) {
      set.push_back(FakePlatform::Pattern(
          sizes[i], 100 + (small ? 10 : 0) + static_cast<unsigned>(i)));
    }
  }
  return set;
}

uint64_t SizeOf(bool small, int part) {
  return SetSizes(small)[static_cast<size_t>(part - 1)];
}

// The buffer a part gets when allocations above `limit` bytes are refused;
// 0 when even one byte is refused and the part goes byte by byte.
uint64_t BufferFor(uint64_t length, uint64_t limit) {
  uint64_t size = std::min<uint64_t>(length, kMaxBufferSize);
  while (size > limit) {
    if (size == 1) return 0;
    size /= 2;
  }
  return size;
}

// The copy operations (a read and a write each, or one kernel copy) that
// move one part: whole blocks and at most one shorter rest.
struct Geometry {
  uint64_t length;
  uint64_t buffer;  // 0: byte by byte
  uint64_t unit() const { return buffer == 0 ? 1 : buffer; }
  uint64_t operations() const {
    return length / unit() + (length % unit() != 0 ? 1 : 0);
  }
  uint64_t SizeOf(uint64_t k) const {
    return k * unit() <= length ? unit() : length % unit();
  }
  uint64_t BytesBefore(uint64_t k) const { return (k - 1) * unit(); }
};

struct MatrixCase {
  std::string name;
  // The run.
  bool small = false;
  bool kernel = false;
  uint64_t allocationLimit = kNoLimit;
  std::vector<Fault> faults;
  int readOnlyPart = 0;  // that part carries the read-only attribute
  int grownPart = 0;     // that part grew after its length was taken
  uint64_t grownBy = 0;
  bool existingResult = false;
  int bDelete = 0;
  int bSmart = 0;
  // What must come of it.
  bool fires = true;  // the path meets the fault
  int joined = 0;
  std::string tail;          // the end of standard output
  int partsBegun = 0;        // "Part:" lines
  int silentPart = 0;        // a part that failed before its copy began
  bool fatal = false;        // "Fatal: i/o error.\n" was printed
  int64_t resultBytes = -1;  // the first bytes of the joined set; -1: none
  bool oldResultKept = false;
  std::vector<std::string> deleted;
  std::vector<std::string> attributeWrites;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

uint64_t AppendedSize(const MatrixCase& c, int part) {
  const uint64_t size = SizeOf(c.small, part);
  return part == c.grownPart ? size - c.grownBy : size;
}

uint64_t BytesBefore(const MatrixCase& c, int part) {
  uint64_t bytes = 0;
  for (int i = 1; i < part; ++i) bytes += AppendedSize(c, i);
  return bytes;
}

uint64_t Total(const MatrixCase& c) { return BytesBefore(c, kParts + 1); }

Geometry GeometryOf(const MatrixCase& c, int part) {
  const uint64_t length = AppendedSize(c, part);
  return {length, BufferFor(length, c.allocationLimit)};
}

std::string Deleted(const std::string& name) {
  return "File " + name + " successfully deleted.\n";
}

// --- What each kind of outcome prints and leaves. ---------------------

// `lines[i]` is what deleting part i + 1 prints, `gone[i]` whether it goes.
void ExpectComplete(MatrixCase& c, std::vector<std::string> lines = {},
                    std::vector<bool> gone = {}) {
  for (int i = static_cast<int>(lines.size()); i < kParts; ++i) {
    lines.push_back(Deleted(PartName(i + 1)));
    gone.push_back(true);
  }
  c.joined = 1;
  c.partsBegun = kParts;
  c.resultBytes = static_cast<int64_t>(Total(c));
  c.tail.clear();
  if (c.bDelete != 0) {
    for (int i = 0; i < kParts; ++i) {
      c.tail += lines[static_cast<size_t>(i)];
      if (gone[static_cast<size_t>(i)]) c.deleted.push_back(PartName(i + 1));
    }
  }
  c.tail +=
      Format("%" PRIu64 " bytes in 3 part(s) glued together!\n", Total(c));
}

// The copy of `part` failed with `kept` bytes of the set in the result.
void ExpectAppendFailure(MatrixCase& c, int part, uint64_t kept,
                         const std::string& reason, bool fatal,
                         const std::string& discard = Deleted(kResult),
                         bool discarded = true) {
  c.joined = 0;
  c.partsBegun = part;
  c.fatal = fatal;
  if (!fatal) c.silentPart = part;
  c.tail = std::string(fatal ? "Fatal: i/o error.\n" : "") +
           "I/O error while appending " + PartName(part) + " to " + kResult +
           ":\n" + reason + "\n";
  c.resultBytes = static_cast<int64_t>(kept);
  if (c.bSmart != 0) {
    c.tail += discard;
    if (discarded) c.resultBytes = -1;
  }
}

void ExpectUnfinished(MatrixCase& c, const std::string& reason) {
  c.joined = 0;
  c.partsBegun = kParts;
  c.tail = "I/O error while writing " + kResult + ":\n" + reason + "\n";
  c.resultBytes = static_cast<int64_t>(Total(c));
  if (c.bSmart != 0) {
    c.tail += Deleted(kResult);
    c.resultBytes = -1;
  }
}

void ExpectNotCreated(MatrixCase& c, const std::string& reason) {
  c.tail = "\nMaking file " + kResult + "...\nCann't open file for output " +
           kResult + ":\n" + reason + "\n";
}

void ExpectOldResultKept(MatrixCase& c, const std::string& deletion) {
  c.tail = deletion + "Cann't continue. Unable to delete target file " +
           kResult + "\n";
  c.oldResultKept = true;
}

// --- The matrix. --------------------------------------------------------

class Matrix {
 public:
  // One case for each of the four settings of bDelete and bSmart.
  void Add(const MatrixCase& base,
           const std::function<void(MatrixCase&)>& expect) {
    for (int del = 0; del <= 1; ++del) {
      for (int smart = 0; smart <= 1; ++smart) {
        MatrixCase c = base;
        c.bDelete = del;
        c.bSmart = smart;
        c.name += del != 0 ? "_delete" : "_keep";
        c.name += smart != 0 ? "_smart" : "_plain";
        expect(c);
        cases_.push_back(c);
      }
    }
  }
  std::vector<MatrixCase> Take() { return std::move(cases_); }

 private:
  std::vector<MatrixCase> cases_;
};

void AddCleanJoins(Matrix& m) {
  for (const bool small : {false, true}) {
    MatrixCase c;
    c.name = small ? "clean_small" : "clean_large";
    c.small = small;
    c.fires = false;
    m.Add(c, [](MatrixCase& c) { ExpectComplete(c); });
  }
  MatrixCase c;
  c.name = "clean_kernel";
  c.kernel = true;
  c.fires = false;
  m.Add(c, [](MatrixCase& c) { ExpectComplete(c); });
}

void AddAllocationRefusals(Matrix& m) {
  // The large set down to a 1 KiB buffer, the small one down to a byte and
  // then byte by byte.
  for (uint64_t limit = kMaxBufferSize / 2; limit >= 1024; limit /= 2) {
    MatrixCase c;
    c.name = "allocation_large_upto_" + std::to_string(limit);
    c.allocationLimit = limit;
    m.Add(c, [](MatrixCase& c) { ExpectComplete(c); });
  }
  std::vector<uint64_t> limits;
  for (int part = 1; part <= kParts; ++part) {
    for (uint64_t size = SizeOf(true, part); size >= 1; size /= 2) {
      limits.push_back(size - 1);  // refuses `size`, grants the next half
    }
  }
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  for (const uint64_t limit : limits) {
    MatrixCase c;
    c.name = "allocation_small_upto_" + std::to_string(limit);
    c.small = true;
    c.allocationLimit = limit;
    m.Add(c, [](MatrixCase& c) { ExpectComplete(c); });
  }
}

struct CopyFault {
  const char* name;
  const char* operation;
  int error;
  bool shortTransfer;
};

void AddCopyFaults(Matrix& m) {
  struct Mode {
    const char* name;
    bool small;
    bool kernel;
    uint64_t limit;
    std::vector<CopyFault> faults;
  };
  const std::vector<CopyFault> buffered = {
      {"read_EIO", "read", kEIO, false},
      {"read_short", "read", 0, true},
      {"write_ENOSPC", "write", kENOSPC, false},
      {"write_EFBIG", "write", kEFBIG, false},
      {"write_short_ENOSPC", "write", kENOSPC, true},
      {"write_short_EFBIG", "write", kEFBIG, true},
  };
  const std::vector<CopyFault> inKernel = {
      {"kernelcopy_EIO", "kernelcopy", kEIO, false},
      {"kernelcopy_ENOSPC", "kernelcopy", kENOSPC, false},
      {"kernelcopy_EFBIG", "kernelcopy", kEFBIG, false},
      {"kernelcopy_short_ENOSPC", "kernelcopy", kENOSPC, true},
      {"kernelcopy_short_EIO", "kernelcopy", kEIO, true},
  };
  const std::vector<Mode> modes = {
      {"buffered", false, false, kNoLimit, buffered},
      {"halved", false, false, kMaxBufferSize / 4, buffered},
      {"kernel", false, true, kNoLimit, inKernel},
      {"bytewise", true, false, 0, buffered},
  };
  for (const Mode& mode : modes) {
    MatrixCase base;
    base.small = mode.small;
    base.kernel = mode.kernel;
    base.allocationLimit = mode.limit;
    uint64_t writesBefore = 0;
    for (int part = 1; part <= kParts; ++part) {
      const Geometry g = GeometryOf(base, part);
      std::vector<uint64_t> places = {1, (g.operations() + 1) / 2,
                                      g.operations()};
      places.erase(std::unique(places.begin(), places.end()), places.end());
      for (const uint64_t k : places) {
        for (const CopyFault& f : mode.faults) {
          MatrixCase c = base;
          c.name =
              Format("%s_%s_part%d_op%" PRIu64, mode.name, f.name, part, k);
          const bool onResult = std::string(f.operation) == "write";
          const uint64_t nth = onResult ? writesBefore + k : k;
          c.faults.push_back({f.operation, onResult ? kResult : PartName(part),
                              static_cast<int>(nth), f.error, f.shortTransfer});
          // A short read writes nothing of its block; a short write or
          // kernel copy leaves half of it.
          const bool halfMoved =
              f.shortTransfer && std::string(f.operation) != "read";
          const uint64_t kept = BytesBefore(c, part) + g.BytesBefore(k) +
                                (halfMoved ? g.SizeOf(k) / 2 : 0);
          const std::string reason =
              std::string(f.operation) == "read" && f.shortTransfer
                  ? kPartShrankText
                  : Text(f.error);
          m.Add(c, [=](MatrixCase& c) {
            ExpectAppendFailure(c, part, kept, reason, true);
          });
        }
      }
      writesBefore += g.operations();
    }
  }
}

void AddPartOpenFaults(Matrix& m) {
  for (const bool small : {false, true}) {
    for (int part = 1; part <= kParts; ++part) {
      for (const int error : {kErrorPermissionDenied, kEIO, kErrorNoEntry}) {
        MatrixCase c;
        c.small = small;
        c.name = Format("%s_open_part%d_error%d", small ? "small" : "large",
                        part, error);
        c.faults.push_back({"open", PartName(part), 1, error});
        m.Add(c, [=](MatrixCase& c) {
          ExpectAppendFailure(c, part, BytesBefore(c, part), Text(error),
                              false);
        });
      }
      MatrixCase c;
      c.small = small;
      c.name = Format("%s_length_part%d", small ? "small" : "large", part);
      c.faults.push_back({"length", PartName(part), 1, kEIO});
      m.Add(c, [=](MatrixCase& c) {
        ExpectAppendFailure(c, part, BytesBefore(c, part), Text(kEIO), false);
      });
    }
  }
}

// A part still being written: its length, taken when it was opened, is short
// of what it holds by the time the parts are deleted.
void AddGrownParts(Matrix& m) {
  for (int part = 1; part <= kParts; ++part) {
    MatrixCase c;
    c.name = Format("grown_part%d", part);
    c.small = true;
    c.grownPart = part;
    c.grownBy = 100;
    m.Add(c, [=](MatrixCase& c) {
      std::vector<std::string> lines;
      std::vector<bool> gone;
      for (int i = 1; i <= kParts; ++i) {
        lines.push_back(i == part ? "Unable to delete " + PartName(i) + " - " +
                                        kPartChangedText + ".\n"
                                  : Deleted(PartName(i)));
        gone.push_back(i != part);
      }
      ExpectComplete(c, lines, gone);
    });
  }
}

void AddResultFaults(Matrix& m) {
  for (const int error : {kErrorPermissionDenied, kENOSPC, kEROFS}) {
    MatrixCase c;
    c.name = Format("create_error%d", error);
    c.faults.push_back({"create", kResult, 1, error});
    m.Add(c, [=](MatrixCase& c) { ExpectNotCreated(c, Text(error)); });
  }
  for (const char* operation : {"sync", "syncfolder", "close"}) {
    for (const int error : {kEIO, kENOSPC}) {
      MatrixCase c;
      c.name = Format("%s_error%d", operation, error);
      c.faults.push_back({operation, kResult, 1, error});
      const bool sync = std::string(operation) != "close";
      const std::string reason = (std::string(operation) == "syncfolder"
                                      ? "The folder could not be synced: "
                                      : "") +
                                 Text(error);
      m.Add(c, [=](MatrixCase& c) {
        // The result is synced only when the parts are to go.
        if (sync && c.bDelete == 0) {
          c.fires = false;
          ExpectComplete(c);
        } else {
          ExpectUnfinished(c, reason);
        }
      });
    }
  }
}

// The deletion of part `part` meets `faults`; `line` is what it prints and
// `gone` whether the part is deleted after all.
void AddPartDeletion(Matrix& m, const std::string& name, int part,
                     std::vector<Fault> faults, bool readOnly,
                     const std::string& line, bool gone,
                     bool attributeCleared) {
  MatrixCase c;
  c.name = Format("delete_part%d_", part) + name;
  c.faults = std::move(faults);
  c.readOnlyPart = readOnly ? part : 0;
  m.Add(c, [=](MatrixCase& c) {
    c.fires = c.bDelete != 0 && !c.faults.empty();
    std::vector<std::string> lines;
    std::vector<bool> goes;
    for (int i = 1; i <= kParts; ++i) {
      lines.push_back(i == part ? line : Deleted(PartName(i)));
      goes.push_back(i == part ? gone : true);
    }
    ExpectComplete(c, lines, goes);
    if (c.bDelete != 0 && attributeCleared) {
      c.attributeWrites.push_back(PartName(part));
    }
  });
}

void AddDeletionFaults(Matrix& m) {
  for (int part = 1; part <= kParts; ++part) {
    const std::string p = PartName(part);
    const std::string readOnly = "File " + p +
                                 " has read-only attribute. Clearing read-only "
                                 "attribute ...\n";
    AddPartDeletion(m, "refused13", part,
                    {{"remove", p, 1, kErrorPermissionDenied}}, false,
                    "Unable to delete locked or unaccesible file " + p + ".\n",
                    false, false);
    for (const int error : {kEIO, kEBUSY, kEROFS}) {
      AddPartDeletion(m, "error" + std::to_string(error), part,
                      {{"remove", p, 1, error}}, false,
                      "Unable to delete " + p + " - " + Text(error) + ".\n",
                      false, false);
    }
    for (const int error : {kErrorNoEntry, kEIO}) {
      AddPartDeletion(
          m, "refused13_getattr" + std::to_string(error), part,
          {{"remove", p, 1, kErrorPermissionDenied}, {"getattr", p, 1, error}},
          false, "Unable to delete " + p + " - " + Text(error) + ".\n", false,
          false);
      AddPartDeletion(m, "readonly_getattr" + std::to_string(error), part,
                      {{"getattr", p, 1, error}}, true,
                      "Unable to delete " + p + " - " + Text(error) + ".\n",
                      false, false);
    }
    AddPartDeletion(m, "readonly", part, {}, true, readOnly + Deleted(p), true,
                    true);
    // Before a part goes it is looked at again; when that cannot be done,
    // the delete decides.
    AddPartDeletion(m, "relookup_error5", part, {{"lookup", p, 1, kEIO}}, false,
                    Deleted(p), true, false);
    AddPartDeletion(m, "readonly_again13", part,
                    {{"remove", p, 2, kErrorPermissionDenied}}, true,
                    readOnly + "Unable to delete read-only file " + p + ".\n",
                    false, true);
    AddPartDeletion(m, "readonly_again2", part,
                    {{"remove", p, 2, kErrorNoEntry}}, true,
                    readOnly + "Unable to delete " + p + " - " +
                        Text(kErrorNoEntry) + ".\n",
                    false, true);
  }
}

// Smart mode cannot throw the partial result away.
void AddDiscardFaults(Matrix& m) {
  struct {
    const char* name;
    std::vector<Fault> faults;
    std::string line;
  } cases[] = {
      {"refused13",
       {{"remove", kResult, 1, kErrorPermissionDenied}},
       "Unable to delete locked or unaccesible file " + kResult + ".\n"},
      {"error5",
       {{"remove", kResult, 1, kEIO}},
       "Unable to delete " + kResult + " - " + Text(kEIO) + ".\n"},
      {"refused13_getattr2",
       {{"remove", kResult, 1, kErrorPermissionDenied},
        {"getattr", kResult, 1, kErrorNoEntry}},
       "Unable to delete " + kResult + " - " + Text(kErrorNoEntry) + ".\n"},
  };
  for (const auto& d : cases) {
    MatrixCase c;
    c.name = std::string("discard_") + d.name;
    c.faults = d.faults;
    c.faults.push_back({"read", PartName(2), 2, kEIO});
    const uint64_t kept = SizeOf(false, 1) + kMaxBufferSize;
    const std::string line = d.line;
    m.Add(c, [=](MatrixCase& c) {
      ExpectAppendFailure(c, 2, kept, Text(kEIO), true, line, false);
    });
  }
}

// An old result in the way, with bSilentOverwrite on.
void AddExistingResultFaults(Matrix& m) {
  const std::string readOnly = "File " + kResult +
                               " has read-only attribute. Clearing read-only "
                               "attribute ...\n";
  struct {
    const char* name;
    std::vector<Fault> faults;
    bool readOnly;
    std::string line;
  } cases[] = {
      {"refused13",
       {{"remove", kResult, 1, kErrorPermissionDenied}},
       false,
       "Unable to delete locked or unaccesible file " + kResult + ".\n"},
      {"error5",
       {{"remove", kResult, 1, kEIO}},
       false,
       "Unable to delete " + kResult + " - " + Text(kEIO) + ".\n"},
      {"refused13_getattr5",
       {{"remove", kResult, 1, kErrorPermissionDenied},
        {"getattr", kResult, 1, kEIO}},
       false,
       "Unable to delete " + kResult + " - " + Text(kEIO) + ".\n"},
      {"readonly_again13",
       {{"remove", kResult, 2, kErrorPermissionDenied}},
       true,
       readOnly + "Unable to delete read-only file " + kResult + ".\n"},
  };
  for (const auto& d : cases) {
    MatrixCase c;
    c.name = std::string("existing_result_") + d.name;
    c.faults = d.faults;
    c.existingResult = true;
    c.readOnlyPart = d.readOnly ? -1 : 0;  // -1: the old result
    const std::string line = d.line;
    const bool readOnlyResult = d.readOnly;
    m.Add(c, [=](MatrixCase& c) {
      ExpectOldResultKept(c, line);
      if (readOnlyResult) c.attributeWrites.push_back(kResult);
    });
  }
  MatrixCase c;
  c.name = "existing_result_replaced";
  c.existingResult = true;
  c.fires = false;
  m.Add(c, [](MatrixCase& c) { ExpectComplete(c); });
}

std::vector<MatrixCase> AllCases() {
  Matrix m;
  AddCleanJoins(m);
  AddAllocationRefusals(m);
  AddCopyFaults(m);
  AddPartOpenFaults(m);
  AddGrownParts(m);
  AddResultFaults(m);
  AddDeletionFaults(m);
  AddDiscardFaults(m);
  AddExistingResultFaults(m);
  return m.Take();
}

// --- The check. ---------------------------------------------------------

std::string BufferLine(uint64_t buffer) {
  if (buffer == 0) return "Out of memory: non-buffered copying...\n";
  return Format("Copying using %lu-bytes length buffer...\n",
                static_cast<unsigned long>(buffer));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

class JoinUnderFault : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(JoinUnderFault, LosesNoByteAndTellsWhatHappened) {
  const MatrixCase& c = GetParam();
  const std::vector<std::string>& parts = SetData(c.small);
  FakePlatform fake;
  g_settings = Flags()
                   .Verbose()
                   .Delete(c.bDelete)
                   .SilentDeleteRO()
                   .Smart(c.bSmart)
                   .SilentOverwrite();
  for (int i = 1; i <= kParts; ++i) {
    fake.AddFile(PartName(i), parts[static_cast<size_t>(i - 1)],
                 c.readOnlyPart == i);
    if (c.grownPart == i) {
      fake.files[PartName(i)].lengthShownAs =
          static_cast<int64_t>(AppendedSize(c, i));
    }
  }
  if (c.existingResult) {
    fake.AddFile(kResult, "old result", c.readOnlyPart == -1);
  }
  fake.faults = c.faults;
  fake.kernelCopyWorks = c.kernel;
  if (c.allocationLimit != kNoLimit) {
    const uint64_t limit = c.allocationLimit;
    fake.refuseAllocation = [limit](size_t size) { return size > limit; };
  }

  int joined = -1;
  try {
    joined = JoinSplitSet("a.zip.001");
  } catch (const ExitCalled& exit) {
    ADD_FAILURE() << "the run ended with status " << exit.status;
  }
  const std::string& out = fake.out;

  // Messages.
  EXPECT_EQ(joined, c.joined);
  ASSERT_GE(out.size(), c.tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail)
      << "the output ends\n"
      << out.substr(out.size() - std::min(out.size(), c.tail.size() + 200));
  EXPECT_EQ(Count(out, "Part: "), static_cast<size_t>(c.partsBegun));
  EXPECT_EQ(Count(out, "Fatal: i/o error.\n"), c.fatal ? 1u : 0u);
  for (int i = 1; i <= c.partsBegun; ++i) {
    const std::string header =
        "Part: " + Format("%03d", i) + "\tFile: " + PartName(i) + "\n";
    const std::string begun =
        i == c.silentPart ? "I/O error while appending "
                          : BufferLine(GeometryOf(c, i).buffer) + "\r0%";
    EXPECT_NE(out.find(header + begun), std::string::npos)
        << "part " << i << " did not begin with " << begun;
  }
  if (c.joined == 0) {
    EXPECT_EQ(out.find("glued"), std::string::npos);
  }
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(fake.faultsInjected > 0, c.fires || c.allocationLimit != kNoLimit)
      << "faults that fired: " << fake.faultsInjected;

  // The result: the first bytes of the set, or none, or the old one.
  std::string appended;
  for (int i = 1; i <= kParts; ++i) {
    appended += parts[static_cast<size_t>(i - 1)].substr(0, AppendedSize(c, i));
  }
  const bool resultThere = fake.Exists(kResult);
  if (c.oldResultKept) {
    ASSERT_TRUE(resultThere);
    EXPECT_EQ(fake.files[kResult].data, "old result");
    EXPECT_EQ(Count(out, "Making file"), 0u);
  } else if (c.resultBytes < 0) {
    EXPECT_FALSE(resultThere) << "the result was kept";
  } else {
    ASSERT_TRUE(resultThere) << "the result is missing";
    const std::string& data = fake.files[kResult].data;
    EXPECT_EQ(data.size(), static_cast<uint64_t>(c.resultBytes));
    EXPECT_TRUE(data == appended.substr(0, data.size()))
        << "the result is not the set's first " << data.size() << " bytes";
  }

  // The parts: only those whose delete succeeded after a durable join went.
  std::vector<std::string> partsRemoved;
  for (const std::string& name : fake.removed) {
    if (name != kResult) partsRemoved.push_back(name);
  }
  EXPECT_EQ(partsRemoved, c.deleted);
  for (int i = 1; i <= kParts; ++i) {
    const std::string name = PartName(i);
    const bool expectedGone =
        std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
    EXPECT_EQ(fake.Exists(name), !expectedGone) << name;
    if (fake.Exists(name)) {
      EXPECT_TRUE(fake.files[name].data == parts[static_cast<size_t>(i - 1)])
          << name << " was changed";
    }
  }
  if (!partsRemoved.empty()) {
    const auto firstRemoval = std::find(fake.log.begin(), fake.log.end(),
                                        "remove " + partsRemoved[0]);
    const auto sync =
        std::find(fake.log.begin(), firstRemoval, "sync " + kResult);
    const auto folder = std::find(sync, firstRemoval, "syncfolder " + kResult);
    const auto close = std::find(sync, firstRemoval, "close " + kResult);
    EXPECT_NE(sync, firstRemoval) << "a part went before the result was synced";
    EXPECT_NE(folder, firstRemoval)
        << "a part went before the result's entry was synced";
    EXPECT_NE(close, firstRemoval)
        << "a part went before the result was closed";
  }
  EXPECT_EQ(fake.attributeWrites, c.attributeWrites);
  EXPECT_EQ(fake.openFiles, 0);
  EXPECT_EQ(fake.liveBlocks, 0);

  // Bytes lost: of a part that is gone or changed, those that the result
  // does not hold in its place on stable storage.
  uint64_t lost = 0;
  uint64_t offset = 0;
  const FakeFile* result = resultThere ? &fake.files[kResult] : nullptr;
  for (int i = 1; i <= kParts; ++i) {
    const std::string& original = parts[static_cast<size_t>(i - 1)];
    const std::string name = PartName(i);
    const bool survives =
        fake.Exists(name) && fake.files[name].data == original;
    const bool covered =
        result != nullptr && AppendedSize(c, i) == original.size() &&
        result->syncedSize >= static_cast<int64_t>(offset + original.size()) &&
        result->data.compare(offset, original.size(), original) == 0;
    if (!survives && !covered) lost += original.size();
    offset += AppendedSize(c, i);
  }
  EXPECT_EQ(lost, 0u) << "bytes lost";

  g_totals.faults += static_cast<uint64_t>(fake.faultsInjected);
  g_totals.joins += 1;
  g_totals.bytesLost += lost;
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, JoinUnderFault,
                         ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace plyx
