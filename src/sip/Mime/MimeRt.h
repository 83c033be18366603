// What the two part-header grammars need beside the codec runtime: taking back the pointer
// places of an attempt that failed, the rule trace lines, and the line ends of a header block.
#pragma once

#include <cstdint>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/Ap/ApRt.h"

namespace mimert {

using aprt::peek;

// At most the next 12 bytes of input, never past its end.
inline int ahead12(const ApGlb *g) {
  long n = g->mEndPtr - g->mInPtr;
  return static_cast<int>(n < 0 ? 0 : (n > 12 ? 12 : n));
}

inline bool traceOn() { return (g_logLev & ulog::DEB3) && (g_procMask & ulog::APP); }

// EOL: LF whatever follows, CR LF not followed by SP or HTAB, or CR followed by none of SP,
// HTAB and LF. A line break followed by SP or HTAB is a fold, not the end of the line.
inline bool takeEol(ApGlb *g) {
  int c = peek(g);
  if (c == '\n') {
    ++g->mInPtr;
    return true;
  }
  if (c != '\r') return false;
  int n = peek(g, 1);
  if (n == '\n') {
    if (aprt::isWsp(peek(g, 2))) return false;
    g->mInPtr += 2;
    return true;
  }
  if (aprt::isWsp(n)) return false;
  ++g->mInPtr;
  return true;
}

// 1*DIGIT already taken at [p, p + n) as an unsigned 32-bit value: at most 10 digits, leading
// zeros counted, and 10 digits no greater than 4294967295 compared as text.
inline bool digitsToU32(const char *p, size_t n, uint32_t *out) {
  if (n == 0 || n > 10 || (n == 10 && memcmp(p, "4294967295", 10) > 0)) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  *out = v;
  return true;
}

}  // namespace mimert
