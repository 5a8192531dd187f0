// The text of the registry file (.reg export syntax, REGEDIT4), parsed and
// rendered without touching the file system, so that tests and the fuzzer
// can feed it any bytes.
//
// The text is kept line by line. Lines that are read are rendered back
// exactly as they were; only a changed value is rewritten, in its place.
// Lines that cannot be read are never taken as keys or values; Render keeps
// the readable ones as comments and drops those that cannot stay in a text
// file (control characters, NUL), which is why a text that NeedsRepair()
// should be kept somewhere else before it is replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plyx {

// Key paths are full paths as they stand between the brackets of a key
// line, "HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx". Key paths and value
// names compare without ASCII letter case; the value name "" is the key's
// default value, written @.
bool SameRegistryKey(std::string_view a, std::string_view b);
bool SameRegistryValueName(std::string_view a, std::string_view b);

class RegistryText {
 public:
  // Never fails: any bytes give a text, possibly with nothing readable.
  static RegistryText Parse(std::string_view text);

  // True when a key line names the key or a key below it.
  bool HasKey(std::string_view keyPath) const;
  // The raw data of a value: a string's bytes and a terminating NUL,
  // dword's 4 bytes little-endian, hex's bytes. When a name is given more
  // than once, the last readable line decides, as an import would.
  std::optional<std::vector<uint8_t>> QueryValue(std::string_view keyPath,
                                                 std::string_view name) const;
  // The keys and value names that the text holds, as first written, each
  // once; for checks that walk everything.
  std::vector<std::string> KeyPaths() const;
  std::vector<std::string> ValueNames(std::string_view keyPath) const;

  // Adds a section for the key at the end unless HasKey. False when the
  // path cannot be written as a key line.
  bool AddKey(std::string_view keyPath);
  // Replaces the value's deciding line in place, or adds the value at the
  // end of the key's last section (adding the section when missing). False
  // when the path or the name cannot be written.
  bool SetDword(std::string_view keyPath, std::string_view name,
                uint32_t value);

  // A complete file: "REGEDIT4" first, then every line kept (see above),
  // each ending in a line break.
  std::string Render() const;
  // True when Render cannot give back every line as it was read (a line
  // that could not be read, or no REGEDIT4 line first).
  bool NeedsRepair() const;

 private:
  enum class LineKind {
    kHeader,         // REGEDIT4, first line only
    kBlank,          // nothing but blanks
    kComment,        // ; ...
    kKey,            // [path]
    kKeyDeletion,    // [-path]: ends the section, otherwise ignored
    kValue,          // "name"=data or @=data
    kValueDeletion,  // "name"=-
    kUnreadable,     // text that is none of the above; kept as a comment
    kUnkeepable,     // holds a control character; dropped
  };
  struct Line {
    LineKind kind = LineKind::kUnreadable;
    // The physical lines, each with its own line break ("" at the end of a
    // text that lacks one); several for hex data continued with "\".
    std::vector<std::string> raw;
    std::string key;   // kKey
    std::string name;  // kValue, kValueDeletion
    std::vector<uint8_t> data;
  };

  // Index of the line that decides the value, if any.
  std::optional<size_t> DecidingLine(std::string_view keyPath,
                                     std::string_view name) const;
  void AppendSection(std::string_view keyPath);
  std::string Terminated(const std::string& raw) const;

  std::vector<Line> lines_;
  std::string eol_ = "\n";  // for new lines: the first line's break
};

}  // namespace plyx
