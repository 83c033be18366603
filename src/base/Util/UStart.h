// Why a start-up failed, for the one line the process writes to standard error before it ends:
// while the process starts, the first code that fails records its cause, which is the deepest
// one since a caller records only after its callee has; once in service nothing is recorded.
#pragma once

// Starts recording (clears an earlier cause); uStartEnd stops it.
void uStartBegin();
void uStartEnd();
bool uStarting();
// Records the cause unless one is already recorded or the process is not starting.
void uStartCause(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// While the process starts: one line on standard error, "<program>: <text>", for a cause that
// does not end the start-up (what is retried); the caller writes it once.
void uStartNote(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The recorded cause; empty when none was.
const char *uStartCauseText();
