// A sequence that grows at its end in blocks, each twice the size of the
// one before: an element never moves once it is in, the memory of a long
// sequence is touched once (not again at every doubling, as a vector's
// is) and asked of the heap a few dozen times at most (not once for every
// few elements, as a deque's is). A short sequence takes one small block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace plyx {

template <typename T>
class BlockList {
  static constexpr size_t kFirstBlock = 8;  // elements in block 0
  static constexpr size_t kBlocks = 56;     // room for any size_t index

  template <bool kConst>
  class Iterator {
    using List = std::conditional_t<kConst, const BlockList, BlockList>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const T*, T*>;
    using reference = std::conditional_t<kConst, const T&, T&>;

    Iterator() = default;
    Iterator(List* list, difference_type at) : list_(list), at_(at) {}
    // An iterator converts to a const one.
    template <bool kOther, typename = std::enable_if_t<kConst && !kOther>>
    Iterator(const Iterator<kOther>& other)  // NOLINT: implicit on purpose
        : list_(other.list_), at_(other.at_) {}

    reference operator*() const { return (*list_)[static_cast<size_t>(at_)]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    Iterator& operator++() { return ++at_, *this; }
    Iterator& operator--() { return --at_, *this; }
    Iterator operator++(int) { return Iterator(list_, at_++); }
    Iterator operator--(int) { return Iterator(list_, at_--); }
    Iterator& operator+=(difference_type n) { return at_ += n, *this; }
    Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.at_ == b.at_;
    }
    friend bool operator!=(const Iterator& a, const Iterator& b) {
      return a.at_ != b.at_;
    }
    friend bool operator<(const Iterator& a, const Iterator& b) {
      return a.at_ < b.at_;
    }
    friend bool operator>(const Iterator& a, const Iterator& b) {
      return a.at_ > b.at_;
    }
    friend bool operator<=(const Iterator& a, const Iterator& b) {
      return a.at_ <= b.at_;
    }
    friend bool operator>=(const Iterator& a, const Iterator& b) {
      return a.at_ >= b.at_;
    }

   private:
    friend class BlockList;
    template <bool>
    friend class Iterator;
    List* list_ = nullptr;
    difference_type at_ = 0;
  };

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  BlockList() = default;
  template <typename It,
            typename = typename std::iterator_traits<It>::iterator_category>
  BlockList(It first, It last) {
    Append(first, last);
  }
  BlockList(const BlockList& other) { Append(other.begin(), other.end()); }
  BlockList(BlockList&& other) noexcept { Take(other); }
  BlockList& operator=(const BlockList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  BlockList& operator=(BlockList&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~BlockList() { Release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t i) { return *Slot(i); }
  const T& operator[](size_t i) const { return *Slot(i); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, Signed(size_)); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, Signed(size_)); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    const Place place = PlaceOf(size_);
    if (blocks_[place.block] == nullptr) {
      blocks_[place.block] = std::allocator<T>().allocate(SizeOf(place.block));
    }
    T* const slot = blocks_[place.block] + place.offset;
    if constexpr (sizeof...(Args) == 0) {
      // Made as a variable declared without a value is: by the element's
      // own constructor and member initialisers alone, with no zeroing of
      // the whole first. A type that leaves members without a value has
      // to be given one.
      static_assert(!std::is_trivially_default_constructible_v<T>,
                    "an element made from nothing needs initialisers");
      ::new (static_cast<void*>(slot)) T;
    } else if constexpr (std::is_aggregate_v<T>) {
      // Its members in order, as a later standard makes of parentheses.
      ::new (static_cast<void*>(slot)) T{std::forward<Args>(args)...};
    } else {
      ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
    }
    ++size_;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  void pop_back() {
    back().~T();
    --size_;
  }
  // The blocks stay for what comes next.
  void clear() {
    // Block by block, each from its end.
    size_t left = size_;
    for (size_t b = 0; left > 0; ++b) {
      const size_t in = std::min(left, SizeOf(b));
      std::destroy(blocks_[b], blocks_[b] + in);
      left -= in;
    }
    size_ = 0;
  }
  template <typename It>
  void assign(It first, It last) {
    clear();
    Append(first, last);
  }
  // At the end only: this list grows nowhere else.
  template <typename It>
  iterator insert(const_iterator at, It first, It last) {
    const difference_type from = at.at_;
    Append(first, last);
    return iterator(this, from);
  }

 private:
  struct Place {
    size_t block;
    size_t offset;
  };

  static difference_type Signed(size_t n) {
    return static_cast<difference_type>(n);
  }
  static constexpr size_t SizeOf(size_t block) { return kFirstBlock << block; }
  // Block b holds the elements from kFirstBlock * (2^b - 1) on.
  static Place PlaceOf(size_t i) {
    const uint64_t j = i / kFirstBlock + 1;
    const auto block = static_cast<size_t>(63 - __builtin_clzll(j));
    return {block, i - kFirstBlock * ((size_t{1} << block) - 1)};
  }
  T* Slot(size_t i) const {
    const Place place = PlaceOf(i);
    return blocks_[place.block] + place.offset;
  }

  template <typename It>
  void Append(It first, It last) {
    for (; first != last; ++first) emplace_back(*first);
  }
  void Take(BlockList& other) {
    blocks_ = std::exchange(other.blocks_, {});
    size_ = std::exchange(other.size_, 0);
  }
  void Release() {
    clear();
    for (size_t b = 0; b < kBlocks && blocks_[b] != nullptr; ++b) {
      std::allocator<T>().deallocate(blocks_[b], SizeOf(b));
      blocks_[b] = nullptr;
    }
  }

  std::array<T*, kBlocks> blocks_{};
  size_t size_ = 0;
};

}  // namespace plyx
