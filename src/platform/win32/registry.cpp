// Keys of the real registry under HKEY_CURRENT_USER: OpenKey opens an
// existing key only, CreateKey makes every missing level of the path.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dword.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"

namespace plyx {
namespace win32 {
namespace {

class UserKey final : public RegistryKey {
 public:
  explicit UserKey(HKEY key) : key_(key) {}
  ~UserKey() override { RegCloseKey(key_); }
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;

  std::optional<std::vector<uint8_t>> QueryValue(
      const std::string& name) override {
    DWORD size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, nullptr,
                         &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<uint8_t> data;
    // Another process may make the value larger between the two calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
      data.resize(size);
      DWORD got = size;
      const LONG result =
          RegQueryValueExA(key_, name.c_str(), nullptr, nullptr,
                           data.empty() ? nullptr : data.data(), &got);
      if (result == ERROR_SUCCESS) {
        data.resize(got);
        return data;
      }
      if (result != ERROR_MORE_DATA) return std::nullopt;
      size = got > size ? got : size * 2 + 16;
    }
    return std::nullopt;
  }

  bool SetDword(const std::string& name, uint32_t value) override {
    const std::array<uint8_t, 4> bytes = DwordBytes(value);
    return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> Win32Platform::OpenKey(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<UserKey>(key);
}

std::unique_ptr<RegistryKey> Win32Platform::CreateKey(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<UserKey>(key);
}

}  // namespace win32
}  // namespace plyx
