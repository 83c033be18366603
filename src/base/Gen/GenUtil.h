// Conventions shared by every container: the yes/no type, the failure text and the element
// types of the reference instances.
#pragma once

#include <cstdint>

enum Boolean : int32_t { uFalse = 0, uTrue = 1 };

struct GenErrorData {
  uint32_t code;     // reserved
  int32_t index;     // reserved
  char string[1024]; // text of the most recent failure
};

extern GenErrorData errorData;

// Writes the failure text of a container into errorData; a text that does not fit is cut.
void genErrorSet(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
