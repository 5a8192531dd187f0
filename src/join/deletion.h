// Deleting one file, with the read-only attribute cleared after asking.
#pragma once

#include <string>

namespace plyx {

// 1 when the file was deleted, 0 when it was not; every outcome is printed.
// A non-zero `silent` clears a read-only attribute without asking.
int DeleteFileGuarded(const std::string& name, int silent);

// "Unable to delete NAME - REASON." for a file that stays.
void ReportUndeletable(const std::string& name, const std::string& reason);

}  // namespace plyx
