// Memory for large buffers, in pages of 2 MiB where the system gives them. A buffer of many
// megabytes filled once (the texts of a tree read whole, a cache file) otherwise costs a page
// fault for every 4 KiB of it, and on a virtual machine a fault costs more than filling the
// page does. (Without large pages, status without a cache takes 1.13–1.64x the time and
// 1.13–1.48x the processor time, 10k–50k files, for 2–7 MB less peak memory.)
//
// The gain needs transparent huge pages set to `madvise` or `always`
// (/sys/kernel/mm/transparent_hugepage/enabled); on `never` the advice does nothing and the
// buffers are as good, only filled page by page. With the `madvise` defrag setting a fault in
// an advised region may compact memory synchronously, which on a busy host can cost more than
// it saves: HALVORNCTL_LARGE_PAGES=0 (or false, off, no), read once at start, turns the device off (every buffer
// then is mapped on its own, without the advice).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace hv::core {

// Whether large buffers use large pages: HALVORNCTL_LARGE_PAGES's value read as a switch
// (env_switch_on): off for "0", "false", "off" or "no" in any case; unset or empty means on.
bool large_pages_wanted(const char* value) noexcept;
// Turns the device on or off for the whole process. The program sets it once at start, before
// any large buffer is taken; a buffer must be given back in the setting it was taken in.
void use_large_pages(bool on) noexcept;

// With the device on (and HALVORNCTL_HEAP_LARGE_PAGES not off, read once): the process's heap
// is made to grow 64 MiB at a time and not to be trimmed while the process runs, and what it
// grows to now, its first 64 MiB past its first large page, is advised into large pages, to
// come in them as it is first touched. What the heap grows past that comes in small pages (the
// kernel keeps the advice to the range given, and the C library gives no hook at a growth), as
// does what threads other than the calling one allocate from heaps of their own. For a command
// that holds a large tree and ends the process (a pull): the tens of thousands of small strings
// and nodes of 50,000 files (the heap grows once, and stays within those 64 MiB) then take a
// few large pages rather than a fault every 4 KiB: see docs/performance.md for its figures.
// (Not for every command: a streamed listing of 100,000 hosts would peak 6 MB higher.) Nothing
// with the device off or with an allocator that keeps no heap of its own (a sanitizer's).
void advise_heap_large_pages() noexcept;
// advise_heap_large_pages for a process whose other threads allocate much (a script engine
// compiling on threads of its own): every thread that has not allocated yet then allocates from
// that one heap, where each would take a heap of its own in small pages. Called before those
// threads start. Same conditions as advise_heap_large_pages.
void advise_heap_large_pages_for_threads() noexcept;

// Requests at least this large are served in large pages; smaller ones as usual. (Filling one
// large page costs less than the faults of 64 small ones.)
inline constexpr std::size_t kLargeBufferMin = std::size_t{256} << 10;

// `bytes` (at least kLargeBufferMin) of memory, zero until written and aligned to 64 bytes (a
// cache line): a buffer of a large page or more starts on a page of its own, smaller ones share
// large pages (with the device off, each is mapped on its own). Throws std::bad_alloc.
void* allocate_large(std::size_t bytes);
// Gives back what allocate_large(bytes) gave.
void free_large(void* p, std::size_t bytes) noexcept;
// Asks for the whole large pages within [p, p + bytes) of memory already had (a large
// string's room, say) to come as large pages when first touched. Only advice; none with the
// device off.
void advise_large_pages(const void* p, std::size_t bytes) noexcept;

// An allocator for containers that can grow large: kLargeBufferMin and more from
// allocate_large, less from the usual heap.
template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLargeBufferMin) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBufferMin) {
      std::allocator<T>().deallocate(p, n);
    } else {
      free_large(p, n * sizeof(T));
    }
  }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace hv::core
