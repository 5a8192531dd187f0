// Files, attributes and directory listings on Windows. Files go through the
// C runtime so that error numbers and their texts are the runtime's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace plyx {
namespace win32 {

std::unique_ptr<File> OpenFileForReading(const std::string& name, int* error);
std::unique_ptr<File> CreateNewFile(const std::string& name, int* error);
bool LookUp(const std::string& name, EntryStatus* status);
bool PathExists(const std::string& name);
int RemoveFile(const std::string& name);
bool ReadAttributes(const std::string& name, uint32_t* attributes, int* error);
bool WriteAttributes(const std::string& name, uint32_t attributes);
std::unique_ptr<DirectoryListing> ListMatches(const std::string& folder,
                                              const std::string& pattern);

// The C runtime's error number for a Win32 error code.
int ErrorNumberFromWin32(unsigned long code);

}  // namespace win32
}  // namespace plyx
