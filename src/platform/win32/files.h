// Files, attributes and directory listings on Windows, through the W calls
// on \\?\ paths: any name the file system holds, of any length. Each file
// is a Win32 handle, never a C runtime descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
AttributeWrite WriteAttributesIfUnchanged(const std::string& name,
                                          uint32_t attributes,
                                          const FileIdentity& expected);
std::unique_ptr<DirectoryListing> ListMatches(const std::string& folder,
                                              const std::string& pattern);
bool NamesEndingIn(const std::string& folder,
                   const std::vector<std::string>& suffixes,
                   std::vector<std::string>* names, int* error);
KernelCopy CloneBlocks(File& from, File& to, uint64_t n);

}  // namespace win32
}  // namespace plyx
