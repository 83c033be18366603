// Runs a function in a forked child and reaps it with a time limit, so that a stuck child fails
// the test instead of hanging the run.
#pragma once

#include <sys/types.h>

#include <functional>

namespace qtest {

struct ChildResult {
  bool exited = false;    // ended by _exit/exit
  int exitCode = -1;      // valid when exited
  bool signaled = false;  // ended by a signal
  int signal = 0;         // valid when signaled
  bool timedOut = false;  // killed by us after the time limit
};

// Forks; the child runs fn and ends with _exit(fn()). The parent waits at most timeoutMs.
ChildResult runInChild(const std::function<int()> &fn, int timeoutMs = 10000);

// Started child that the caller reaps later with waitChild (for parent/child interplay).
pid_t startChild(const std::function<int()> &fn);
ChildResult waitChild(pid_t pid, int timeoutMs = 10000);

}  // namespace qtest
