// What the two part-header grammars need beside the codec runtime: taking back the pointer
// places of an attempt that failed, the rule trace lines, and the line ends of a header block.
#pragma once

#include <cstdint>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/Ap/ApRt.h"

namespace mimert {

using aprt::peek;

// The arena's count of recorded pointer places. An attempt that fails (or whose result is
// thrown away) drops back to the count it started from, so the arena never holds the place of
// a field that was not filled, nor one place twice.
inline uint32_t placeMark(const ApGlb *g) {
  return reinterpret_cast<const GenSlistPrim *>(g->mSList)->mNumOfUsedPtr;
}
inline void placeDrop(ApGlb *g, uint32_t mark) {
  while (placeMark(g) > mark) genSlistDelOffset(g->mSList);
}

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

// A raw header value: a first byte that is none of SP, HTAB, CR and LF, then any bytes up to
// the first line break not followed by SP or HTAB (folds stay in the value).
inline bool takeRawValue(ApGlb *g) {
  int c = peek(g);
  if (c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
  const char *p = g->mInPtr + 1;
  const char *end = g->mEndPtr;
  while (p < end) {
    char b = *p;
    if (b != '\r' && b != '\n') {
      ++p;
      continue;
    }
    const char *q = p + 1;
    if (b == '\r' && q < end && *q == '\n') ++q;
    if (q >= end || (*q != ' ' && *q != '\t')) break;
    p = q + 1;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  g->mInPtr = p;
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
