// Pieces of the crash record written on a fatal signal. They run inside a signal handler, so
// they use only system calls that are safe there: fork and exec, pipes, open and write.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

// Runs "<tool> <pid>" through fork and exec and reads its output through a pipe. Every line
// (at most 1023 bytes; a longer one is split) goes into `out` with nine blanks in front; the
// text is cut to fit `cap` bytes with its terminating zero. False when the tool could not be
// started or ran without output after failing.
bool bkCrashCollectListing(const char *tool, pid_t pid, char *out, size_t cap);

// "MMDD_hh:mm:ss.uuuuuu\n<listing>\n" into `out` (cut to `cap`); returns the length.
size_t bkCrashFormatRecord(char *out, size_t cap, const struct tm &when, long usec,
                           const char *listing);

// Appends `len` bytes to the file at `path`: created with mode 0600, never through a symbolic
// link and only when it is a regular file; a file past `maxSize` bytes is first moved to
// "<path>.old". False when the file cannot be opened or written.
bool bkCrashAppendRecord(const char *path, const char *rec, size_t len, long maxSize);
