// Makes the nothrow allocations of the containers fail on demand, so that the paths where a
// growth cannot get its memory run in the tests.
#pragma once

namespace gentest {

// The next n nothrow allocations succeed, every later one fails, until allocNormal().
void failNothrowAllocAfter(int n);
void allocNormal();

// Ends the failures when the test leaves its scope.
struct AllocFailScope {
  explicit AllocFailScope(int n) { failNothrowAllocAfter(n); }
  ~AllocFailScope() { allocNormal(); }
};

}  // namespace gentest
