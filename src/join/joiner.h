// Joining one split set from its first part, and judging whether it was
// complete.
#pragma once

#include <string>
#include <vector>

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

// The first parts (bare names) of the moving joins whose records lie in the
// current folder and that took their first part already: the batch
// command finishes them, though no "*.001" is left of them.
std::vector<std::string> MovingJoinsHere();

}  // namespace plyx
