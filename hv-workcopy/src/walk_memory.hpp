// Where a walk of a tree keeps what its threads found: the texts and paths read, and the
// files met, each thread in blocks of its own that never move, so the views handed out hold
// as long as the blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace hv::cmd {

// A block of memory: large ones in large pages shared with other buffers where the system
// gives them, small ones from the heap. Given back when it goes.
class Block {
 public:
  explicit Block(std::size_t size);
  Block(Block&& other) noexcept;
  Block& operator=(Block&&) = delete;
  ~Block();
  char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  char* bytes_;
  std::size_t size_;
};

// The texts (and paths) one walking thread has read, back to back in blocks: each thread
// fills a store of its own, so the threads never wait on each other for memory, and a block
// is never cleared or moved.
class TextStore {
 public:
  // The first block is small, so that the walk of a small tree touches little memory; the
  // later ones share large pages with the other threads' blocks.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  static constexpr std::size_t kBlock = std::size_t{256} << 10;

  // Room for at least `n` more bytes at tail(), in the current block or a new one.
  void reserve_tail(std::size_t n);
  char* tail() { return tail_; }
  std::size_t room() const { return room_; }
  // The `n` bytes at tail() are taken: their view.
  std::string_view commit(std::size_t n);
  std::string_view add(std::string_view text);
  // A text read in pieces, kept whole.
  std::string_view keep(std::string text);

 private:
  std::vector<Block> blocks_;
  char* tail_ = nullptr;
  std::size_t room_ = 0;
  std::vector<std::unique_ptr<std::string>> large_;
};

// A list of plain records in blocks that never move: a list grown by copying would leave its
// earlier copies behind in large pages it shares with the texts, which stay.
template <class T>
class BlockList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  void push_back(const T& item) {
    if (blocks_.empty() || last_count_ == capacity(blocks_.back())) {
      blocks_.emplace_back((blocks_.empty() ? kFirstItems : kBlockItems) * sizeof(T));
      last_count_ = 0;
    }
    new (blocks_.back().bytes() + last_count_ * sizeof(T)) T(item);
    ++last_count_;
    ++size_;
  }
  std::size_t size() const { return size_; }
  T& back() { return at(blocks_.back(), last_count_ - 1); }
  // Calls fn(item) for each item, in the order they were added.
  template <class Fn>
  void each(Fn&& fn) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t count = b + 1 == blocks_.size() ? last_count_ : capacity(blocks_[b]);
      for (std::size_t i = 0; i < count; ++i) fn(static_cast<const T&>(at(blocks_[b], i)));
    }
  }

 private:
  static constexpr std::size_t kFirstItems = 64;
  static constexpr std::size_t kBlockItems = TextStore::kBlock / sizeof(T);
  static std::size_t capacity(const Block& block) { return block.size() / sizeof(T); }
  static T& at(const Block& block, std::size_t i) {
    return *std::launder(reinterpret_cast<T*>(block.bytes() + i * sizeof(T)));
  }

  std::vector<Block> blocks_;
  std::size_t last_count_ = 0;
  std::size_t size_ = 0;
};

}  // namespace hv::cmd
