// Files on POSIX as the program sees them on Windows: opened as raw bytes,
// created new and never through a link, deleted under the Windows rules
// (a read-only file is refused, whoever asks), with the owner-write bit for
// the read-only attribute.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace plyx::posix {

bool PathExists(const std::string& name);
bool LookUp(const std::string& name, EntryStatus* status);
std::unique_ptr<File> OpenFileForReading(const std::string& name, int* error);
std::unique_ptr<File> CreateNewFile(const std::string& name, int* error);
KernelCopy CopyInKernel(File& from, File& to, uint64_t n);
KernelCopy CloneInKernel(File& from, File& to, uint64_t n);
int SyncFolderOf(const std::string& fileName);
int RemoveFile(const std::string& name);
bool ReadAttributes(const std::string& name, uint32_t* attributes, int* error);
bool WriteAttributes(const std::string& name, uint32_t attributes);
AttributeWrite WriteAttributesIfUnchanged(const std::string& name,
                                          uint32_t attributes,
                                          const FileIdentity& expected);

}  // namespace plyx::posix
