#include "hv/core/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace hv::core {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }

}  // namespace

void* allocate_large(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  const std::size_t size = round_up(bytes);
  // Mapped a page longer, so that a start on a large page's boundary lies within; the rest is
  // given back.
  const std::size_t mapped = size + kLargePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (at + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
  if (start > at) ::munmap(p, start - at);
  if (at + mapped > start + size) ::munmap(reinterpret_cast<void*>(start + size), at + mapped - (start + size));
  advise_large_pages(reinterpret_cast<void*>(start), size);
  return reinterpret_cast<void*>(start);
}

void advise_large_pages(const void* p, std::size_t bytes) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (at + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
  const std::uintptr_t to = (at + bytes) & ~(std::uintptr_t{kLargePage} - 1);
  // Only advice: without large pages the memory is as good, only slower to fill.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void free_large(void* p, std::size_t bytes) noexcept {
  if (p != nullptr) ::munmap(p, round_up(bytes));
}

}  // namespace hv::core
