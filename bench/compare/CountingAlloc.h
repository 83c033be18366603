// Heap use of the whole process, counted by the C allocator's own entry points, so that the
// C libraries' malloc calls are seen as well as operator new. Release builds only: under the
// sanitizers the counts stay zero.
#pragma once

#include <cstdint>

namespace cmpbench {

struct HeapCount {
  uint64_t mCalls;     // allocations (malloc, calloc, realloc that moved or made a block, ...)
  int64_t mLiveBytes;  // usable bytes held now
};

HeapCount heapCount();
// True when this build counts (false under a sanitizer).
bool heapCounting();

}  // namespace cmpbench
