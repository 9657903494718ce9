#include "hv/core/large_pages.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "hv/core/env_switch.hpp"

namespace hv::core {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = std::size_t{4} << 10;
// Requests are packed at this alignment (a cache line).
constexpr std::size_t kPackAlign = 64;

std::atomic<bool> g_large_pages{true};

std::size_t round_up(std::size_t bytes, std::size_t to) { return (bytes + to - 1) & ~(to - 1); }

// With the device off: a mapping of its own, as the heap gives a buffer this large, unadvised.
void* map_plain(std::size_t bytes) {
  void* p = ::mmap(nullptr, round_up(bytes, kSmallPage), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// `size` bytes (a whole number of large pages) starting on a large page's boundary, advised
// into large pages.
void* map_large(std::size_t size) {
  // Mapped a page longer, so that a start on a large page's boundary lies within; the rest is
  // given back.
  const std::size_t mapped = size + kLargePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = round_up(at, kLargePage);
  if (start > at) ::munmap(p, start - at);
  if (at + mapped > start + size) ::munmap(reinterpret_cast<void*>(start + size), at + mapped - (start + size));
  advise_large_pages(reinterpret_cast<void*>(start), size);
  return reinterpret_cast<void*>(start);
}

// Requests smaller than a large page share large pages: a large page is filled whole when
// first touched, so one of its own for each buffer of a few hundred kilobytes would pay for
// memory that is never used. A page is handed out from its start onwards and never again
// (so what it hands out is zero), and given back once everything handed out of it is.
class Packer {
 public:
  void* take(std::size_t bytes) {
    const std::size_t size = round_up(bytes, kPackAlign);
    std::lock_guard lock(mutex_);
    for (Page& page : pages_) {
      if (kLargePage - page.used >= size) return hand_out(page, size);
    }
    pages_.push_back(Page{static_cast<char*>(map_large(kLargePage)), 0, 0});
    return hand_out(pages_.back(), size);
  }

  void give_back(void* p) noexcept {
    const auto start = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) & ~(kLargePage - 1));
    std::lock_guard lock(mutex_);
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->start != start || --it->live != 0) continue;
      ::munmap(it->start, kLargePage);
      pages_.erase(it);
      return;
    }
  }

 private:
  struct Page {
    char* start;
    std::size_t used;
    std::size_t live;  // what was handed out and not yet given back
  };
  static void* hand_out(Page& page, std::size_t size) {
    void* p = page.start + page.used;
    page.used += size;
    ++page.live;
    return p;
  }

  std::mutex mutex_;
  std::vector<Page> pages_;
};

Packer& packer() {
  static Packer* const p = new Packer;  // never destroyed: buffers may outlive static destructors
  return *p;
}

}  // namespace

bool large_pages_wanted(const char* value) noexcept { return env_switch_on(value, true); }

void use_large_pages(bool on) noexcept { g_large_pages.store(on, std::memory_order_relaxed); }

#if defined(__GLIBC__)
namespace {
bool heap_advice_wanted() noexcept {
  if (!g_large_pages.load(std::memory_order_relaxed)) return false;
  static const bool wanted = env_switch_on(std::getenv("HALVORNCTL_HEAP_LARGE_PAGES"), true);
  return wanted;
}
}  // namespace
#endif

void advise_heap_large_pages() noexcept {
#if defined(__GLIBC__)
  if (!heap_advice_wanted()) return;
  // Each growth of the heap takes 64 MiB more than asked for, and the heap is not trimmed.
  ::mallopt(M_TOP_PAD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Two blocks below the size that is mapped on its own grow the heap once; given back, they
  // join its free top.
  void* first = std::malloc(120 << 10);
  void* second = std::malloc(120 << 10);
  const auto first_at = reinterpret_cast<std::uintptr_t>(first);
  const bool grown = first != nullptr && second != nullptr;
  std::free(first);
  std::free(second);
  if (!grown) return;
  const std::uintptr_t from = round_up(first_at, kLargePage);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(std::uintptr_t{kLargePage} - 1);
  // (Only where the blocks came from the heap the break ends: another allocator's are elsewhere.)
  if (first_at < to && to > from + kLargePage)
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void advise_heap_large_pages_for_threads() noexcept {
#if defined(__GLIBC__)
  if (!heap_advice_wanted()) return;
  ::mallopt(M_ARENA_MAX, 1);
  advise_heap_large_pages();
#endif
}

void* allocate_large(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  if (!g_large_pages.load(std::memory_order_relaxed)) return map_plain(bytes);
  if (bytes < kLargePage) return packer().take(bytes);
  return map_large(round_up(bytes, kLargePage));
}

void advise_large_pages(const void* p, std::size_t bytes) noexcept {
  if (!g_large_pages.load(std::memory_order_relaxed)) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = round_up(at, kLargePage);
  const std::uintptr_t to = (at + bytes) & ~(std::uintptr_t{kLargePage} - 1);
  // Only advice: without large pages the memory is as good, only slower to fill.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void free_large(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (!g_large_pages.load(std::memory_order_relaxed)) {
    ::munmap(p, round_up(bytes, kSmallPage));
  } else if (bytes < kLargePage) {
    packer().give_back(p);
  } else {
    ::munmap(p, round_up(bytes, kLargePage));
  }
}

}  // namespace hv::core
