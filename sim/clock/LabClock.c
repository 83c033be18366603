/* The lab's clock step for one process (preloaded into QALM by sim/lab/lab with LAB_CLOCK=on):
 * the time of day it reads (gettimeofday, time, clock_gettime of the real-time clocks) is the
 * system's plus the seconds written in the file LAB_CLOCK_FILE names, read again at most every
 * 100 ms, so that a test steps the clock of a running process as an operator's or NTP's step
 * would. The monotonic clocks, and with them every timer, are left alone. A missing or empty file
 * is no step. The system's clocks are read by system call: the process's own entries may be
 * interposed (the sanitizers' runtime comes first and calls these). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int64_t sStep;      /* seconds added, as last read */
static int64_t sReadAtNs;  /* monotonic time of that read; 0: never read */

static int64_t monoNs(void) {
  struct timespec ts;
  if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts) != 0) return 0;
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* The step in seconds: the file's number ("-120"), read again once 100 ms have passed. */
static int64_t step(void) {
  const int64_t now = monoNs();
  const int64_t at = __atomic_load_n(&sReadAtNs, __ATOMIC_ACQUIRE);
  if (at != 0 && now - at < 100000000) return __atomic_load_n(&sStep, __ATOMIC_RELAXED);
  __atomic_store_n(&sReadAtNs, now == 0 ? 1 : now, __ATOMIC_RELEASE);
  const char *name = getenv("LAB_CLOCK_FILE");
  int64_t v = 0;
  if (name != NULL) {
    const long fd = syscall(SYS_openat, AT_FDCWD, name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[32];
      const long n = syscall(SYS_pread64, fd, buf, sizeof(buf) - 1, 0);
      syscall(SYS_close, fd);
      if (n > 0) {
        buf[n] = '\0';
        v = strtoll(buf, NULL, 10);
      }
    }
  }
  __atomic_store_n(&sStep, v, __ATOMIC_RELAXED);
  return v;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  const long rc = syscall(SYS_clock_gettime, id, ts);
  if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += step();
  return (int)rc;
}

int gettimeofday(struct timeval *tv, void *tz) {
  struct timespec ts;
  (void)tz;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t time(time_t *t) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (t != NULL) *t = ts.tv_sec;
  return ts.tv_sec;
}
