// Deleting one file, with the read-only attribute cleared after asking.
#pragma once

#include <string>

#include "platform/platform.h"

namespace plyx {

// Why a part is kept that is no longer the file that was appended: the
// result lacks what it gained or holds what it lost.
inline constexpr const char* kPartChangedText =
    "Part file changed after it was joined";

// 1 when the file was deleted, 0 when it was not; every outcome is printed.
// A non-zero `silent` clears a read-only attribute without asking. With
// `expected`, a read-only file is cleared and deleted only while it is
// still that very file, unchanged: what another program put under the name
// while the question waited is kept, with its attributes.
int DeleteFileGuarded(const std::string& name, int silent,
                      const FileIdentity* expected = nullptr);

// "Unable to delete NAME - REASON." for a file that stays.
void ReportUndeletable(const std::string& name, const std::string& reason);

}  // namespace plyx
