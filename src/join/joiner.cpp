#include "join/joiner.h"

#include <cinttypes>
#include <cstdint>
#include <memory>
#include <vector>

#include "front/quit.h"
#include "front/settings.h"
#include "join/appender.h"
#include "join/deletion.h"
#include "join/naming.h"
#include "join/prompt.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace plyx {
namespace {

// How far past the first missing number a later part is still looked for.
constexpr int kLookAhead = 20;

// Clears the way for a new result; 0 when an existing one stays.
int RemoveExistingResult(const std::string& outputName) {
  if (!Sys().Exists(outputName)) return 1;
  if (g_settings.bSilentOverwrite == 0) {
    Print("File %s already exists. Overwrite? Yes, No, All (Y/N/A): ",
          ConsoleText(outputName).c_str());
    switch (ReadYesNoAll()) {
      case Answer::kNo:
        Quit("User break.\n");
      case Answer::kAll:
        g_settings.bSilentOverwrite = 1;
        break;
      case Answer::kYes:
        break;
    }
  }
  if (DeleteFileGuarded(outputName, g_settings.bSilentDeleteRO) == 0) {
    Print("Cann't continue. Unable to delete target file %s\n",
          ConsoleText(outputName).c_str());
    return 0;
  }
  return 1;
}

void DiscardIncompleteResult(const std::string& outputName) {
  if (g_settings.bSmart != 0) DeleteFileGuarded(outputName, 0);
}

// Makes sure every byte of the result reached the OS and, when the parts are
// to be deleted afterwards, stable storage.
bool FinishResult(File& result, const std::string& outputName) {
  const bool durable = g_settings.bDelete == 0 || result.Sync();
  const int syncError = durable ? 0 : result.error();
  const bool closed = result.Close();
  if (durable && closed) return true;
  Print("I/O error while writing %s:\n%s\n", ConsoleText(outputName).c_str(),
        ConsoleText(Sys().ErrorText(durable ? result.error() : syncError))
            .c_str());
  DiscardIncompleteResult(outputName);
  return false;
}

// A part that is still being written has gained bytes since its length was
// taken, and those are not in the result. One whose length cannot be taken
// now is left to the delete, which reports why it cannot go.
bool StillAsAppended(const std::string& partName, uint64_t appended) {
  int error = 0;
  const std::unique_ptr<File> part = Sys().OpenForReading(partName, &error);
  uint64_t length = 0;
  if (!part || !part->Length(&length)) return true;
  return length == appended;
}

}  // namespace

int JoinSplitSet(const std::string& firstPartName) {
  if (!Sys().Exists(firstPartName)) {
    Print("File %s not found.\n", ConsoleText(firstPartName).c_str());
    return 0;
  }
  if (AnalyseFirstPart(firstPartName) == NotFirstPart) {
    Print("File %s is not first part of splitted file!\n",
          ConsoleText(firstPartName).c_str());
    return 0;
  }
  const std::string outputName = g_splitSet.outputName;
  if (!RemoveExistingResult(outputName)) return 0;

  Print("\nMaking file %s...\n", ConsoleText(outputName).c_str());
  int createError = 0;
  std::unique_ptr<File> result =
      Sys().CreateForWriting(outputName, &createError);
  if (!result) {
    Print("Cann't open file for output %s:\n%s\n",
          ConsoleText(outputName).c_str(),
          ConsoleText(Sys().ErrorText(createError)).c_str());
    return 0;
  }

  uint64_t totalBytes = 0;
  uint64_t lastSize = 0;
  int64_t previousSize = -1;
  int lastPart = 0;
  int n = 1;
  std::vector<uint64_t> appendedSizes;
  std::string partName;
  while (PartExists(n)) {
    partName = g_splitSet.probeName;  // part n's name, made by the probe
    Print("Part: %03d\tFile: %s\n", n, ConsoleText(partName).c_str());
    if (n >= 2) previousSize = static_cast<int64_t>(lastSize);
    std::string failure;
    lastSize = AppendPart(*result, partName, &failure);
    if (lastSize == 0) {
      Print("I/O error while appending %s to %s:\n%s\n",
            ConsoleText(partName).c_str(), ConsoleText(outputName).c_str(),
            ConsoleText(failure).c_str());
      result->Close();
      result.reset();
      DiscardIncompleteResult(outputName);
      return 0;
    }
    totalBytes += lastSize;
    appendedSizes.push_back(lastSize);
    lastPart = n;
    ++n;
  }
  if (!FinishResult(*result, outputName)) return 0;
  result.reset();

  const int missing = n;
  if (PartExists(missing + 1)) {
    DiscardIncompleteResult(outputName);
    Print("Error: incomplete download - at least part %d missing!\n", missing);
    return 0;
  }
  for (int k = missing + 2; k <= missing + kLookAhead; ++k) {
    if (PartExists(k)) {
      DiscardIncompleteResult(outputName);
      Print("Error: incomplete download - at least parts %d - %d missing!\n",
            missing, k - 1);
      return 0;
    }
  }
  if (previousSize == -1) {
    Print("Error: only one part founded!");
    return 0;
  }
  if (g_splitSet.scheme == NumberedExtension &&
      static_cast<uint64_t>(previousSize) == lastSize) {
    Print(
        "Error: last part has same size as previous.\nProbability of this is "
        "about 1/%" PRId64 ".\nMost likely some parts lost!\n",
        previousSize);
    return 0;
  }

  if (g_settings.bDelete != 0) {
    for (int i = 1; i <= lastPart; ++i) {
      FormatPartName(partName, i);
      if (!StillAsAppended(partName,
                           appendedSizes[static_cast<size_t>(i - 1)])) {
        Print("Unable to delete %s - %s.\n", ConsoleText(partName).c_str(),
              ConsoleText(kPartChangedText).c_str());
        continue;
      }
      DeleteFileGuarded(partName, g_settings.bSilentDeleteRO);
    }
  }
  Print("%" PRIu64 " bytes in %d part(s) glued together!\n", totalBytes,
        lastPart);
  return 1;
}

}  // namespace plyx
