// The program's allocation functions, all on malloc/free so that they pair with each other
// (also under the sanitizers); only the nothrow forms can be made to fail.
#include "GenTestAlloc.h"

#include <cstdlib>
#include <new>

namespace {
int sBudget = -1;  // -1: never fail

bool nothrowMayAllocate() {
  if (sBudget < 0) return true;
  if (sBudget == 0) return false;
  sBudget--;
  return true;
}

void *allocOrThrow(std::size_t n) {
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace gentest {
void failNothrowAllocAfter(int n) { sBudget = n; }
void allocNormal() { sBudget = -1; }
}  // namespace gentest

void *operator new(std::size_t n) { return allocOrThrow(n); }
void *operator new[](std::size_t n) { return allocOrThrow(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return nothrowMayAllocate() ? malloc(n == 0 ? 1 : n) : nullptr;
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  return nothrowMayAllocate() ? malloc(n == 0 ? 1 : n) : nullptr;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
