#include "platform/win32/block_clone.h"

#include <winioctl.h>

#include <algorithm>

#include "platform/win32/errors.h"

// Not in every SDK's headers yet.
#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif

namespace plyx {
namespace win32 {
namespace {

constexpr DWORD kDuplicateExtentsToFile =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr DWORD kGetIntegrityInformation =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct DuplicateExtentsData {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

struct IntegrityInformation {
  WORD ChecksumAlgorithm;
  WORD Reserved;
  DWORD Flags;
  DWORD ChecksumChunkSizeInBytes;
  DWORD ClusterSizeInBytes;
};

// One clone call covers less than 4 GiB; a power of two stays on every
// cluster boundary.
constexpr uint64_t kCloneChunk = uint64_t{1} << 30;

bool VolumeClones(HANDLE file, DWORD* serial) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(file, nullptr, 0, serial, nullptr,
                                       &flags, nullptr, 0) &&
         (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
}

bool IntegrityOf(HANDLE file, IntegrityInformation* info) {
  DWORD returned = 0;
  return DeviceIoControl(file, kGetIntegrityInformation, nullptr, 0, info,
                         sizeof *info, &returned, nullptr) &&
         returned >= sizeof *info;
}

bool Position(HANDLE file, uint64_t* position) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER at;
  if (!SetFilePointerEx(file, zero, &at, FILE_CURRENT)) return false;
  *position = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool MoveTo(HANDLE file, uint64_t position) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool SetLength(HANDLE file, uint64_t length) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end,
                                    sizeof end) != 0;
}

}  // namespace

uint64_t CloneByteCount(uint64_t cluster_size, uint64_t from_offset,
                        uint64_t to_offset, uint64_t n, uint64_t source_size) {
  if (cluster_size == 0 || n == 0) return 0;
  if (from_offset % cluster_size != 0 || to_offset % cluster_size != 0) {
    return 0;
  }
  if (from_offset > source_size || n > source_size - from_offset) return 0;
  if (n % cluster_size == 0) return n;
  if (from_offset + n != source_size) return 0;
  return (n / cluster_size + 1) * cluster_size;
}

KernelCopy CloneRange(HANDLE from, HANDLE to, uint64_t n, int* error) {
  DWORD from_volume = 0;
  DWORD to_volume = 0;
  if (!VolumeClones(from, &from_volume) || !VolumeClones(to, &to_volume) ||
      from_volume != to_volume) {
    return KernelCopy::kUnsupported;
  }
  // Both files must keep integrity streams alike; a sparse source would
  // need a sparse result.
  IntegrityInformation from_integrity;
  IntegrityInformation to_integrity;
  if (!IntegrityOf(from, &from_integrity) || !IntegrityOf(to, &to_integrity) ||
      from_integrity.ChecksumAlgorithm != to_integrity.ChecksumAlgorithm ||
      from_integrity.ClusterSizeInBytes != to_integrity.ClusterSizeInBytes) {
    return KernelCopy::kUnsupported;
  }
  BY_HANDLE_FILE_INFORMATION source;
  if (!GetFileInformationByHandle(from, &source) ||
      (source.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
    return KernelCopy::kUnsupported;
  }
  const uint64_t source_size =
      static_cast<uint64_t>(source.nFileSizeHigh) << 32 | source.nFileSizeLow;
  uint64_t from_offset = 0;
  uint64_t to_offset = 0;
  LARGE_INTEGER to_size;
  if (!Position(from, &from_offset) || !Position(to, &to_offset) ||
      !GetFileSizeEx(to, &to_size) ||
      static_cast<uint64_t>(to_size.QuadPart) != to_offset) {
    return KernelCopy::kUnsupported;
  }
  const uint64_t count = CloneByteCount(from_integrity.ClusterSizeInBytes,
                                        from_offset, to_offset, n, source_size);
  if (count == 0) return KernelCopy::kUnsupported;

  // The clone lands inside the result only: make room first.
  if (!SetLength(to, to_offset + count)) return KernelCopy::kUnsupported;
  bool cloned = true;
  for (uint64_t done = 0; cloned && done < count; done += kCloneChunk) {
    DuplicateExtentsData extents;
    extents.FileHandle = from;
    extents.SourceFileOffset.QuadPart =
        static_cast<LONGLONG>(from_offset + done);
    extents.TargetFileOffset.QuadPart = static_cast<LONGLONG>(to_offset + done);
    extents.ByteCount.QuadPart =
        static_cast<LONGLONG>(std::min(kCloneChunk, count - done));
    DWORD returned = 0;
    cloned =
        DeviceIoControl(to, kDuplicateExtentsToFile, &extents, sizeof extents,
                        nullptr, 0, &returned, nullptr) != 0;
  }
  if (cloned && SetLength(to, to_offset + n) && MoveTo(to, to_offset + n) &&
      MoveTo(from, from_offset + n)) {
    return KernelCopy::kDone;
  }
  // Back to where the copy through the buffer takes over.
  if (SetLength(to, to_offset) && MoveTo(to, to_offset) &&
      MoveTo(from, from_offset)) {
    return KernelCopy::kUnsupported;
  }
  *error = ErrorNumberFromWin32(GetLastError());
  return KernelCopy::kFailed;
}

}  // namespace win32
}  // namespace plyx
