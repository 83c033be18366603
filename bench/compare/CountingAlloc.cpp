// The C allocator's entry points, defined in the executable so that every library in the process
// resolves to them, forwarding to the C library's own implementation.
#include "CountingAlloc.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer brings its own allocator, so the definitions below are left out and it keeps
// control of the heap.
#define CMPBENCH_NO_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CMPBENCH_NO_COUNT 1
#endif
#endif

namespace cmpbench {
namespace {
// Both start as constant zeros, so allocations made before any constructor runs are counted too;
// only the difference between two readings is meaningful.
uint64_t sCalls = 0;
int64_t sLive = 0;
}  // namespace
}  // namespace cmpbench

#ifndef CMPBENCH_NO_COUNT

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

namespace {
// Counts the usable size, not the requested one, because free can ask for the same figure again
// without a size being stored. A failed allocation passes through uncounted.
inline void *took(void *p) {
  if (p != nullptr) {
    cmpbench::sCalls++;
    cmpbench::sLive += static_cast<int64_t>(malloc_usable_size(p));
  }
  return p;
}
}  // namespace

void *malloc(size_t n) { return took(__libc_malloc(n)); }

void *calloc(size_t n, size_t size) { return took(__libc_calloc(n, size)); }

void free(void *p) {
  if (p == nullptr) return;
  // The size has to be read while the block is still held.
  cmpbench::sLive -= static_cast<int64_t>(malloc_usable_size(p));
  __libc_free(p);
}

void *realloc(void *p, size_t n) {
  if (p == nullptr) return took(__libc_realloc(nullptr, n));
  size_t old = malloc_usable_size(p);
  void *q = __libc_realloc(p, n);
  if (q == nullptr) {
    if (n == 0) cmpbench::sLive -= static_cast<int64_t>(old);  // freed; else the old block stays
    return nullptr;
  }
  cmpbench::sLive += static_cast<int64_t>(malloc_usable_size(q)) - static_cast<int64_t>(old);
  // Growing in place from 24 to 40 usable bytes adds 16 to sLive but no call; a moved block counts
  // as one.
  if (q != p) cmpbench::sCalls++;
  return q;
}

void *memalign(size_t align, size_t n) { return took(__libc_memalign(align, n)); }

void *aligned_alloc(size_t align, size_t n) { return took(__libc_memalign(align, n)); }

int posix_memalign(void **out, size_t align, size_t n) {
  // With 8-byte pointers, 4 is too small, 24 fails since 24 & 23 is 16, and 16 passes.
  if (align < sizeof(void *) || (align & (align - 1)) != 0) return EINVAL;
  void *p = took(__libc_memalign(align, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

#endif

namespace cmpbench {

HeapCount heapCount() { return {sCalls, sLive}; }

bool heapCounting() {
#ifdef CMPBENCH_NO_COUNT
  return false;
#else
  return true;
#endif
}

}  // namespace cmpbench
