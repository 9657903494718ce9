// Maps in, before anything else of the program runs, the pages every start touches anyway.
//
// A short command spends most of its time taking page faults, and on a virtual machine a fault
// costs about as much as mapping a hundred present pages at once. So the code the offline
// commands run and the read-only data but ICU's (each linked together, see hot_text.ld) are
// mapped in with one call each, and the writable data, the zeroed data, the top of the stack
// and the allocator's first heap are made present the same way. This only asks the kernel
// early for pages the run would fault in one by one; a kernel without these requests (before
// 5.14) refuses them and nothing changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

extern "C" {
// The ends of the code run at start, set by the linker script; absent without it.
extern const char hv_hot_text_start[] __attribute__((weak));
extern const char hv_hot_text_end[] __attribute__((weak));
// The same for the read-only data (all but ICU's).
extern const char hv_hot_rodata_start[] __attribute__((weak));
extern const char hv_hot_rodata_end[] __attribute__((weak));
// The start of the writable data after the relocated read-only part, and the end of the
// zeroed data, both set by the C run time and the linker.
extern char __data_start[];
extern char _end[];
}

namespace {

constexpr std::uintptr_t kPage = 4096;

// Addresses as integers: the ranges below lie outside any object of the program's own, where
// pointer arithmetic and comparison are not defined.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void populate(std::uintptr_t from, std::uintptr_t to, int advice) {
  const std::uintptr_t begin = from & ~(kPage - 1);
  const std::uintptr_t end = (to + kPage - 1) & ~(kPage - 1);
  if (from != 0 && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// The stack a run uses: the few pages below the frame of the first function it runs, all
// within the stack's mapping the kernel made at start.
constexpr std::uintptr_t kStackBytes = 32 * 1024;
// More than the allocator's first heap ever is: a larger range is not that heap.
constexpr std::uintptr_t kHeapBytes = 1024 * 1024;

// First in the code run at start, beside the loader's own entry points the start has already
// touched.
__attribute__((section(".text.hv_warm_start"))) void warm_start(int, char**, char**) {
  // A refused request sets errno, which the program must find zero at start.
  const int saved_errno = errno;
  populate(address(hv_hot_text_start), address(hv_hot_text_end), MADV_POPULATE_READ);
  populate(address(hv_hot_rodata_start), address(hv_hot_rodata_end), MADV_POPULATE_READ);
  populate(address(__data_start), address(_end), MADV_POPULATE_WRITE);
  const std::uintptr_t frame = address(__builtin_frame_address(0));
  populate(frame - kStackBytes, frame - kPage, MADV_POPULATE_WRITE);
  // The heap the allocator sets up on its first request (128 KiB and a little), when it is
  // the data segment's (an allocator of a debugging tool may place it anywhere).
  if (void* first = std::malloc(1)) {
    const std::uintptr_t top = address(::sbrk(0));
    const std::uintptr_t bottom = address(first);
    if (top > bottom && top - bottom <= kHeapBytes) populate(bottom, top, MADV_POPULATE_WRITE);
    std::free(first);
  }
  errno = saved_errno;
}

// Run before the static constructors, which are the first to touch those pages.
__attribute__((section(".preinit_array"), used)) void (*const kWarmStart)(int, char**, char**) = &warm_start;

}  // namespace
