// Appending one part to the open result, with a progress line that is
// rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/platform.h"

namespace plyx {

// Texts for failures that leave no system error number behind.
inline constexpr const char* kPartEmptyText = "Part file is empty";
inline constexpr const char* kPartShrankText =
    "Part file became shorter while it was copied";

inline constexpr uint64_t kMaxBufferSize = 1048576;

// Copies the open part onto the end of `result` and returns its length; 0
// when it is empty or a read or write fails. Then `failure` holds the reason
// for the user. The bytes already appended stay in the result. Each of
// `digests` is fed every byte appended, block by block.
uint64_t AppendPart(File& result, File& part, std::string* failure,
                    const std::vector<Digest*>& digests = {});

// Results of CopyBlock.
inline constexpr int kBlockCopied = 1;
inline constexpr int kBlockNotWritten = -1;
inline constexpr int kBlockNotRead = -2;

// Moves n bytes from source to result, through `buffer` (of at least n
// bytes) or, where the OS can, inside the kernel.
int CopyBlock(File& source, File& result, void* buffer, uint64_t n);

// Before the first part of a new result: every way of copying is tried
// afresh.
void BeginResult();

void StartTimer();
// Prints one progress step: `line` holds its percentage text, and the
// elapsed time and the estimate for the whole part are added to it.
void ShowTimes(std::string& line, uint64_t total, uint64_t done);
// text = label + duration as "%03dm:%02ds".
void FormatDuration(std::string& text, const char* label, int32_t duration);

}  // namespace plyx
