/*
 * Counts the heap bytes in use and their highest level, so that tests can measure memory. Two
 * atomic counters are shared by all threads, raised by taken() and lowered by givenBack(). A
 * sanitized build feeds them from the sanitizer's hooks; any other build replaces malloc and its
 * relatives with wrappers around glibc's allocator.
 */
#include "HeapUsage.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace tarn {
namespace {

// Constant-initialized, so the counters are ready for allocations made before other static objects
// are constructed. Signed, because a release may be counted for a block whose allocation was not.
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void taken(size_t bytes) {
  const int64_t now = live.fetch_add(int64_t(bytes), std::memory_order_relaxed) + int64_t(bytes);
  int64_t high = peak.load(std::memory_order_relaxed);
  // Raises the peak unless another thread has already set it higher; a failed exchange reloads
  // high and tests again. With live 100 and peak 120, taking 50 makes now 150 and the peak 150.
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}

void givenBack(size_t bytes) { live.fetch_sub(int64_t(bytes), std::memory_order_relaxed); }

}  // namespace

int64_t liveHeapBytes() { return live.load(std::memory_order_relaxed); }
int64_t peakHeapBytes() { return peak.load(std::memory_order_relaxed); }
// Starts a new measurement: the peak then never reads below the level in use at this moment.
void resetHeapPeak() {
  peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace tarn

#if defined(TARN_SANITIZED)

// The sanitizer's allocator calls these for every allocation and release, operator new included.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onRelease)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}

namespace {
void onAllocate(const volatile void*, size_t bytes) { tarn::taken(bytes); }
void onRelease(const volatile void* pointer) {
  // The hook receives only the pointer, so the size has to be asked from the sanitizer.
  tarn::givenBack(__sanitizer_get_allocated_size(pointer));
}
// The initializer exists for its side effect: it installs the hooks during static initialization.
// Nothing reads the value.
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease);
}  // namespace

#else

// glibc lets a program replace malloc and its relatives; these count what each block holds and
// leave the work to glibc's own allocator.
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* pointer, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void* __libc_valloc(size_t bytes);
void* __libc_pvalloc(size_t bytes);
void __libc_free(void* pointer);
}

namespace {
// Counts the usable size, not the requested one, because free() can find only the usable size
// again; both sides then cancel out.
void* counted(void* pointer) {
  if (pointer) tarn::taken(malloc_usable_size(pointer));
  return pointer;
}
}  // namespace

extern "C" {

void* malloc(size_t bytes) { return counted(__libc_malloc(bytes)); }
void* calloc(size_t count, size_t bytes) { return counted(__libc_calloc(count, bytes)); }
void* memalign(size_t alignment, size_t bytes) {
  return counted(__libc_memalign(alignment, bytes));
}
// Goes through memalign above, which does the counting; wrapping the result in counted() would
// count it twice.
void* aligned_alloc(size_t alignment, size_t bytes) { return memalign(alignment, bytes); }
void* valloc(size_t bytes) { return counted(__libc_valloc(bytes)); }
void* pvalloc(size_t bytes) { return counted(__libc_pvalloc(bytes)); }

int posix_memalign(void** result, size_t alignment, size_t bytes) {
  // The alignment must be a power of two and a multiple of the pointer size: 24 fails, since 24 &
  // 23 is 16. Errors are returned, and *result is left untouched.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = memalign(alignment, bytes);
  if (!pointer) return ENOMEM;
  *result = pointer;
  return 0;
}

void free(void* pointer) {
  // The size is read before the release, after which the block may no longer be examined.
  if (pointer) tarn::givenBack(malloc_usable_size(pointer));
  __libc_free(pointer);
}

void* realloc(void* pointer, size_t bytes) {
  // Read first, since the old block may be gone after the call. Growing from 24 to 40 usable bytes
  // subtracts 24 and adds 40.
  const size_t before = pointer ? malloc_usable_size(pointer) : 0;
  void* moved = __libc_realloc(pointer, bytes);
  // A failed realloc keeps the block; realloc(pointer, 0) frees it and gives nothing.
  if (moved || bytes == 0) tarn::givenBack(before);
  return counted(moved);
}

}  // extern "C"

#endif
