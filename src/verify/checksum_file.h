// Checksum files that lie beside a joined file: what their names say, the
// entries they hold, and which of them names a given file. Pure code on
// bytes; the caller reads the file (bounded) and compares names the way its
// file system does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"

namespace plyx {

enum class ChecksumFormat {
  // "HEX  NAME", "HEX *NAME" (coreutils, also "HEX NAME" as BSD -r and
  // OpenSSL -r write it) and "TAG (NAME) = HEX" (BSD, coreutils --tag,
  // OpenSSL dgst); a leading '\' marks a name with \\, \n or \r escapes;
  // lines starting with '#' are comments.
  kDigestLines,
  // SFV: "NAME CRC32", the CRC last on the line and 1 to 8 hex digits;
  // lines starting with ';' are comments.
  kSfv,
  // The file managers' .crc beside a split file (Total Commander, Krusader,
  // Double Commander): lines "filename=NAME", "size=BYTES", "crc32=HEX".
  kCrcFile,
};

struct ChecksumFileKind {
  ChecksumFormat format;
  DigestAlgorithm algorithm;  // of untagged lines; a BSD tag names its own
};

// The kind a checksum file's bare name announces: X.sha512, X.sha256,
// X.sha1, X.md5 (digest lines), X.sfv, X.crc, and SHA512SUMS, SHA256SUMS,
// SHA1SUMS, MD5SUMS (digest lines). Letter case is ignored, since a folder
// listing on Windows may show any case. nullopt for every other name.
std::optional<ChecksumFileKind> ChecksumFileKindOf(std::string_view bare_name);

struct ChecksumEntry {
  // The name as the file gives it, escapes undone. UTF-8 when the file
  // is UTF-16 or starts with a UTF-8 byte-order mark; otherwise the bytes as
  // written, which an old Windows tool may have written in its ANSI code
  // page.
  std::string name;
  DigestAlgorithm algorithm;
  // As Digest::Finish yields it (CRC32 most significant byte first).
  std::vector<uint8_t> digest;
  std::optional<uint64_t> size;  // .crc files only
};

enum class ChecksumVerdict {
  kParsed,           // entries holds every entry; it may be empty
  kCannotParse,      // a line does not fit the format the name announces
  kNotChecksumFile,  // the name is none that ChecksumFileKindOf knows
};

struct ChecksumFile {
  ChecksumVerdict verdict = ChecksumVerdict::kNotChecksumFile;
  std::vector<ChecksumEntry> entries;
  // kCannotParse: the first line, counted from 1, that does not fit.
  size_t bad_line = 0;
};

// Reads a checksum file's bytes as its bare name announces: UTF-8 with or
// without a byte-order mark, or UTF-16 LE or BE with its mark; LF or CR LF
// line ends; hex in either case; blank lines and comments skipped. A single
// line that does not fit makes the whole file kCannotParse (and no entries):
// a file that says something else than expected proves nothing. A file
// without entries (empty, or comments only) is kParsed.
ChecksumFile ParseChecksumFile(std::string_view bare_name,
                               std::string_view bytes);

// Says whether two names are the same file's; exact bytes on POSIX,
// without regard to case on Windows.
using NameComparison =
    std::function<bool(std::string_view entry_name, std::string_view name)>;
bool SameBytes(std::string_view entry_name, std::string_view name);

// The bare names of the file that `written_name` (an entry's, or a .par2
// file's) may name in the describing file's own folder: read with '/'
// between folders, as POSIX tools write names (where '\' may stand in a
// name), and with '\' between folders too, as Windows tools write them.
// Each reading may begin with any number of "./" (or ".\"); one with any
// other folder part ("sub/x", "../x", "/x", "C:\x") names nothing here.
std::vector<std::string_view> HereNames(std::string_view written_name);

// Whether one of those readings is `bare_name`.
bool NamesFileHere(std::string_view written_name, std::string_view bare_name,
                   const NameComparison& same = SameBytes);
// NamesFileHere for an entry's name.
bool EntryNames(const ChecksumEntry& entry, std::string_view bare_name,
                const NameComparison& same = SameBytes);

// The names of the checksum files that may describe the joined file
// `result` (a bare name), in the order to look at them: R.sha512, R.sha256,
// R.sha1, R.md5, R.sfv, R.crc; the same six with R's last extension
// replaced (none when R has no extension: a leading dot does not start
// one); SHA512SUMS, SHA256SUMS, SHA1SUMS, MD5SUMS. A name that is the
// result itself is left out.
std::vector<std::string> ChecksumFileCandidates(
    std::string_view result, const NameComparison& same = SameBytes);

}  // namespace plyx
