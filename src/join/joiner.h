// Joining one split set from its first part, and judging whether it was
// complete.
#pragma once

#include <string>

namespace plyx {

// Why a part is kept that no longer has the length it had when it was
// appended: the result lacks what it gained.
inline constexpr const char* kPartChangedText =
    "Part file changed after it was joined";

// 1 when the set was joined and judged complete, 0 otherwise. Ends the whole
// run when the user declines to replace an existing result.
int JoinSplitSet(const std::string& firstPartName);

}  // namespace plyx
