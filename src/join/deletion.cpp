#include "join/deletion.h"

#include <cstdint>

#include "core/console.h"
#include "core/settings.h"
#include "join/prompt.h"
#include "platform/platform.h"

namespace plyx {

void ReportUndeletable(const std::string& name, const std::string& reason) {
  Print("Unable to delete %s - %s.\n", ConsoleText(name).c_str(),
        ConsoleText(reason).c_str());
}

namespace {

// Whether the name still leads to `expected` as it was, or cannot be looked
// at, which the delete then reports.
bool StillExpected(const std::string& name, const FileIdentity& expected,
                   bool attributeCleared) {
  EntryStatus status;
  if (!Sys().Lookup(name, &status)) return true;
  if (status.link || !status.resolved) return false;
  // Clearing the attribute changed the entry's change time, not the file.
  return attributeCleared ? status.identity.SameContents(expected)
                          : status.identity == expected;
}

}  // namespace

int DeleteFileGuarded(const std::string& name, int silent,
                      const FileIdentity* expected) {
  bool readOnlyCleared = false;
  for (;;) {
    Sys().FlushOut();  // what led up to it shows before the file goes
    if (readOnlyCleared && expected != nullptr &&
        !StillExpected(name, *expected, true)) {
      ReportUndeletable(name, kPartChangedText);
      return 0;
    }
    const int error = Sys().Remove(name);
    if (error == 0) {
      Print("File %s successfully deleted.\n", ConsoleText(name).c_str());
      return 1;
    }
    if (error != kErrorPermissionDenied) {
      ReportUndeletable(name, Sys().ErrorText(error));
      return 0;
    }
    if (readOnlyCleared) {
      Print("Unable to delete read-only file %s.\n", ConsoleText(name).c_str());
      return 0;
    }

    uint32_t attributes = 0;
    int attributeError = 0;
    if (!Sys().GetAttributes(name, &attributes, &attributeError)) {
      // A failed query says nothing about the attribute; nothing is written.
      ReportUndeletable(name, Sys().ErrorText(attributeError));
      return 0;
    }
    // A folder is never a file to delete, and a link is removed as a link:
    // the attributes of neither are touched.
    if ((attributes & kAttributeReadOnly) == 0 ||
        (attributes & (kAttributeDirectory | kAttributeReparsePoint)) != 0) {
      Print("Unable to delete locked or unaccesible file %s.\n",
            ConsoleText(name).c_str());
      return 0;
    }

    Print("File %s has read-only attribute. ", ConsoleText(name).c_str());
    if (silent == 0) {
      Print("Delete? Yes/No/All (Y/N/A): ");
      switch (ReadYesNoAll()) {
        case Answer::kNo:
          return 0;
        case Answer::kAll:
          g_settings.bSilentDeleteRO = 1;
          [[fallthrough]];
        case Answer::kYes:
          Print("\n");
          break;
      }
    }
    // While the question waited, another program may have put a file of
    // its own under the name.
    if (expected != nullptr && !StillExpected(name, *expected, false)) {
      ReportUndeletable(name, kPartChangedText);
      return 0;
    }
    Print("Clearing read-only attribute ...\n");
    const uint32_t cleared = attributes & ~kAttributeReadOnly;
    if (expected == nullptr) {
      Sys().SetAttributes(name, cleared);
    } else if (Sys().SetAttributesIfUnchanged(name, cleared, *expected) ==
               AttributeWrite::kChanged) {
      ReportUndeletable(name, kPartChangedText);
      return 0;
    }
    readOnlyCleared = true;
  }
}

}  // namespace plyx
