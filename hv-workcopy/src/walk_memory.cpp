/*
 * Texts are packed back to back: reserve_tail() finds room, the caller writes at tail(), and
 * commit() advances past those bytes and returns their view.
 */
#include "walk_memory.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hv/core/large_pages.hpp"

namespace hv::cmd {

Block::Block(std::size_t size)
    : bytes_(size >= hv::core::kLargeBufferMin ? static_cast<char*>(hv::core::allocate_large(size)) : new char[size]),
      size_(size) {}

// The null left behind makes the other block's destructor do nothing.
Block::Block(Block&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)), size_(other.size_) {}

Block::~Block() {
  if (bytes_ == nullptr) return;
  // Must match the constructor's test, so memory returns to the allocator it came from.
  if (size_ >= hv::core::kLargeBufferMin) {
    hv::core::free_large(bytes_, size_);
  } else {
    delete[] bytes_;
  }
}

void TextStore::reserve_tail(std::size_t n) {
  if (!blocks_.empty() && room_ >= n) return;
  // With 10 KiB left, a 300 KiB request gets a 300 KiB block; the 10 KiB stay unused.
  blocks_.emplace_back(std::max(blocks_.empty() ? kFirstBlock : kBlock, n));
  tail_ = blocks_.back().bytes();
  room_ = blocks_.back().size();
}

std::string_view TextStore::commit(std::size_t n) {
  // `n` must not exceed room_, or the subtraction below wraps.
  const std::string_view taken(tail_, n);
  tail_ += n;
  room_ -= n;
  return taken;
}

std::string_view TextStore::add(std::string_view text) {
  reserve_tail(text.size());
  if (!text.empty()) std::memcpy(tail(), text.data(), text.size());
  return commit(text.size());
}

std::string_view TextStore::keep(std::string text) {
  // Held by pointer, since a short string's bytes lie inside the object and would move when the
  // vector grows.
  large_.push_back(std::make_unique<std::string>(std::move(text)));
  return *large_.back();
}

}  // namespace hv::cmd
