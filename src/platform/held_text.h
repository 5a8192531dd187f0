// Text gathered to be written later in one piece: standard output held
// between the moments the user waits for. A join adds a few short texts
// for every part, so adding is a copy into room kept from the last time,
// with no call into the string library.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace plyx {

class HeldText {
 public:
  void Append(std::string_view text) {
    const size_t n = text.size();
    if (n > capacity_ - size_) Grow(n);
    char* const to = data_.get() + size_;
    const char* const from = text.data();
    if (n >= 16 && n <= 32) {
      // A part's line, most often: two overlapping copies of a fixed size,
      // which the compiler makes without a call.
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n != 0) {
      std::memcpy(to, from, n);
    }
    size_ += n;
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The room stays for the next text.
  void clear() { size_ = 0; }

 private:
  // Out of the way of Append, which seldom needs it.
  __attribute__((noinline)) void Grow(size_t more) {
    size_t capacity = capacity_ == 0 ? 8192 : capacity_ * 2;
    while (capacity - size_ < more) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace plyx
