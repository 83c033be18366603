/*
 * Keeps one flag and one text for the whole process: uStartBegin opens the recording, the first
 * non-empty cause fills the text, and uStartEnd closes it while the text stays readable.
 */
#include "base/Util/UStart.h"

#include <errno.h>

#include <cstdarg>
#include <cstdio>

namespace {

bool s_starting = false;
char s_cause[512] = "";

}  // namespace

void uStartBegin() {
  s_starting = true;
  s_cause[0] = '\0';
}

void uStartEnd() { s_starting = false; }

bool uStarting() { return s_starting; }

void uStartCause(const char *fmt, ...) {
  // A non-empty first byte marks the cause as taken.
  if (!s_starting || s_cause[0] != '\0') return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s_cause, sizeof(s_cause), fmt, ap);
  va_end(ap);
}

void uStartNote(const char *fmt, ...) {
  if (!s_starting) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
  fflush(stderr);
}

const char *uStartCauseText() { return s_cause; }
