// Joining one split set from its first part, and judging whether it was
// complete.
#pragma once

#include <string>

namespace plyx {

// A part that leads to the result itself would be read into it.
inline constexpr const char* kPartIsResultText =
    "Part file is the result file itself";
// The result's length is not the sum of the parts appended.
inline constexpr const char* kResultLengthText =
    "Result file does not hold the bytes appended";

// 1 when the set was joined and judged complete, 0 otherwise. Ends the whole
// run when the user declines to replace an existing result.
int JoinSplitSet(const std::string& firstPartName);

}  // namespace plyx
