/*
 * Forks a child whose exit code is the function's return value, then polls from the parent until
 * the child ends or the limit passes.
 */
#include "ForkChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qtest {

pid_t startChild(const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = fn();
    // _exit skips the exit handlers and stdio flush inherited from the parent, so output buffered
    // before the fork is not written twice.
    _exit(rc);
  }
  return pid;
}

ChildResult waitChild(pid_t pid, int timeoutMs) {
  ChildResult res;
  if (pid < 0) return res;
  struct timespec step = {0, 1000000};  // 1 ms
  int status = 0;
  for (int waited = 0;; ++waited) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return res;
    // Checked after the poll, so a limit of 0 still collects a child that has already ended.
    if (waited >= timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      res.timedOut = true;
      return res;
    }
    nanosleep(&step, nullptr);
  }
  if (WIFEXITED(status)) {
    res.exited = true;
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.signaled = true;
    res.signal = WTERMSIG(status);
  }
  return res;
}

ChildResult runInChild(const std::function<int()> &fn, int timeoutMs) {
  return waitChild(startChild(fn), timeoutMs);
}

}  // namespace qtest
