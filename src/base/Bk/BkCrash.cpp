/*
 * Runs an external tool on a process, puts a time stamp before its output and appends the result
 * to a file that is rotated by size. The caller carries the text between the three steps in its
 * own buffers, and text that does not fit is cut.
 */
#include "base/Bk/BkCrash.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/Gen/GenUtil.h"

namespace {

// Decimal text of a non-negative number, zero-padded to `width`; returns the length.
size_t putNum(char *out, unsigned long v, size_t width) { return genUtilDecimal(out, v, width); }

// Appends bytes to a bounded text, keeping room for the terminating zero.
struct Text {
  char *buf;
  size_t cap;
  size_t len;
  void add(const char *s, size_t n) {
    if (cap == 0) return;
    // One byte stays reserved for the zero: with cap 10 and len 7 only two more bytes fit.
    size_t room = cap - 1 - len;
    if (n > room) n = room;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  void add(const char *s) { add(s, strlen(s)); }
};

}  // namespace

bool bkCrashCollectListing(const char *tool, pid_t pid, char *out, size_t cap) {
  if (!tool || !out || cap == 0) return false;
  out[0] = '\0';
  char pidText[24];
  pidText[putNum(pidText, (unsigned long)pid, 1)] = '\0';

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    // The copy on stdout does not inherit close-on-exec, so it is the only pipe end the tool
    // keeps.
    dup2(fds[1], STDOUT_FILENO);
    char *const argv[] = {const_cast<char *>(tool), pidText, nullptr};
    execv(tool, argv);
    _exit(127);
  }
  // The parent's write end must go, or read would never report the end of the output.
  close(fds[1]);

  static const char kIndent[] = "         ";
  Text text{out, cap, 0};
  size_t lineLen = 0;
  bool atLineStart = true;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (atLineStart) {
        text.add(kIndent);
        atLineStart = false;
        lineLen = 0;
      }
      text.add(&chunk[i], 1);
      lineLen++;
      // A line without a newline gets a fresh indent after 1023 bytes, though no line break is
      // inserted.
      if (chunk[i] == '\n' || lineLen == 1023) atLineStart = true;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 127 counts as a failed start only when nothing was printed; other statuses are
  // accepted.
  bool failed = WIFEXITED(status) && WEXITSTATUS(status) == 127;
  return !(failed && text.len == 0);
}

size_t bkCrashFormatRecord(char *out, size_t cap, const struct tm &when, long usec,
                           const char *listing) {
  if (!out || cap == 0) return 0;
  char stamp[40];
  size_t n = 0;
  // tm_mon starts at 0, so 5 March, 14:07:09 and 42 microseconds give "0305_14:07:09.000042".
  n += putNum(stamp + n, (unsigned long)(when.tm_mon + 1), 2);
  n += putNum(stamp + n, (unsigned long)when.tm_mday, 2);
  stamp[n++] = '_';
  n += putNum(stamp + n, (unsigned long)when.tm_hour, 2);
  stamp[n++] = ':';
  n += putNum(stamp + n, (unsigned long)when.tm_min, 2);
  stamp[n++] = ':';
  n += putNum(stamp + n, (unsigned long)when.tm_sec, 2);
  stamp[n++] = '.';
  n += putNum(stamp + n, (unsigned long)(usec < 0 ? 0 : usec), 6);
  stamp[n++] = '\n';
  Text text{out, cap, 0};
  out[0] = '\0';
  text.add(stamp, n);
  text.add(listing ? listing : "");
  text.add("\n");
  return text.len;
}

bool bkCrashAppendRecord(const char *path, const char *rec, size_t len, long maxSize) {
  if (!path || !rec) return false;
  // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps open from hanging on a
  // FIFO.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = open(path, flags, 0600);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return false;
    }
    // Only the first pass rotates. The size is checked before writing, so a record may carry the
    // file past maxSize.
    if (attempt == 0 && st.st_size > maxSize) {
      close(fd);
      char old[4096];
      size_t plen = strlen(path);
      if (plen + sizeof(".old") > sizeof(old)) return false;
      memcpy(old, path, plen);
      memcpy(old + plen, ".old", sizeof(".old"));
      unlink(old);
      // ENOENT means the file has already been moved away, so the second pass can simply create a
      // new one.
      if (rename(path, old) < 0 && errno != ENOENT) return false;
      continue;
    }
    size_t done = 0;
    while (done < len) {
      ssize_t w = write(fd, rec + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += (size_t)w;
    }
    close(fd);
    return done == len;
  }
  return false;
}
