// Storage in blocks that never move: an append-only list of records, and copies of texts. A
// list of hundreds of thousands of records grows without copying itself, so its memory is
// written once (growing a vector writes it about twice, and a large read spends much of its
// time on the first writes to fresh pages).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace hv::mib {

template <class T>
class BlockList {
 public:
  static constexpr std::size_t kShift = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;  // elements per block

  T& push_back(T value) {
    // Each slot is assigned before it is read: the block is not cleared first.
    if ((size_ & (kBlock - 1)) == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    T& slot = blocks_.back()[size_ & (kBlock - 1)];
    slot = std::move(value);
    ++size_;
    return slot;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const BlockList* list, std::size_t i) : list_(list), i_(i) {}
    const T& operator*() const { return (*list_)[i_]; }
    const T* operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const BlockList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Hands the block holding element `i` back to the system; its elements must not be used
  // again.
  void release_block_of(std::size_t i) { blocks_[i >> kShift].reset(); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Copies of texts that outlive what they were read from. A text kept is never a view without
// data, even when empty: such a view stands for a text absent.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    static constexpr char kEmpty[] = "";
    if (text.empty()) return {kEmpty, 0};
    if (text.size() > left_) new_block(text.size());
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }
  std::string_view keep_if(const std::optional<std::string_view>& text) {
    return text ? keep(*text) : std::string_view();
  }
  // A text that `write(char* out)` writes in place, at most `most` bytes, returning the length
  // it wrote.
  template <class Write>
  std::string_view keep_written(std::size_t most, Write write) {
    if (most > left_) new_block(most);
    const std::size_t length = write(next_);
    if (length == 0) return keep({});
    const std::string_view kept(next_, length);
    next_ += length;
    left_ -= length;
    return kept;
  }

 private:
  void new_block(std::size_t at_least) {
    const std::size_t size = std::max(at_least, kBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }

  static constexpr std::size_t kBlockBytes = 65536;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace hv::mib
