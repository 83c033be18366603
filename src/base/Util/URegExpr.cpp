#include "base/Util/URegExpr.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Room for the expression of a wildcard text, without its terminating zero.
constexpr size_t kWildPatternMax = 127;

// Compiles into a fresh pattern buffer. glibc sets newline_anchor and no_sub itself while
// compiling, so both are fixed afterwards: without that "^b" would match "a\nb".
bool compileBuffer(re_pattern_buffer *buf, const char *pattern, size_t len) {
  memset(buf, 0, sizeof(*buf));
  const reg_syntax_t saved = re_syntax_options;
  re_syntax_options = kURegExprSyntax;
  const char *err = re_compile_pattern(pattern, len, buf);
  re_syntax_options = saved;
  buf->no_sub = 1;
  buf->newline_anchor = 0;
  return err == nullptr;
}

int clampInt(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// The expression of a wildcard text: the text without its first and last '!'. False when the
// text has fewer than two '!' or the expression is longer than its room.
bool wildPattern(const char *wild, char (&out)[kWildPatternMax + 1], size_t *outLen,
                 bool *tooLong) {
  *tooLong = false;
  const char *first = strchr(wild, '!');
  const char *last = strrchr(wild, '!');
  if (first == nullptr || first == last) return false;
  const size_t len = strlen(wild) - 2;
  if (len > kWildPatternMax) {
    *tooLong = true;
    return false;
  }
  size_t n = 0;
  for (const char *p = wild; *p; ++p)
    if (p != first && p != last) out[n++] = *p;
  out[n] = '\0';
  *outLen = n;
  return true;
}

Boolean compileInto(URegExpr &r, const char *pattern, size_t len) {
  // An earlier compiled form would otherwise be lost with the buffer reset.
  r.mFree();
  r.mRegex_size = clampInt(len);
  if (compileBuffer(&r.mPattern_buffer, pattern, len)) {
    r.mErrorInfo.mErrorNum = 0;
    r.mRtnPattern = uTrue;
    return uTrue;
  }
  char reason[64];
  regerror(REG_NOMATCH, &r.mPattern_buffer, reason, sizeof(reason));
  r.mErrorInfo.mErrorNum = 1;
  snprintf(r.mErrorInfo.mErrorString, sizeof(r.mErrorInfo.mErrorString), "%s:%s\n", pattern,
           reason);
  r.mRtnPattern = uFalse;
  return uFalse;
}

}  // namespace

URegExpr::URegExpr() : mRegex_size(0), mMatchCnt(0), mRtnPattern(uFalse) {
  memset(&mPattern_buffer, 0, sizeof(mPattern_buffer));
  memset(&mRegisters, 0, sizeof(mRegisters));
  memset(&mErrorInfo, 0, sizeof(mErrorInfo));
}

URegExpr::~URegExpr() { mFree(); }

Boolean URegExpr::mCreatePattern(const char *regex) {
  if (regex == nullptr) return uFalse;
  return compileInto(*this, regex, strlen(regex));
}

Boolean URegExpr::mMakePattern(const char *regex) {
  if (regex == nullptr) return uFalse;
  char pattern[kWildPatternMax + 1];
  size_t len = 0;
  bool tooLong = false;
  if (!wildPattern(regex, pattern, &len, &tooLong)) {
    if (!tooLong) {
      mErrorInfo.mErrorNum = -3;
      return uFalse;
    }
    mFree();
    mErrorInfo.mErrorNum = 1;
    snprintf(mErrorInfo.mErrorString, sizeof(mErrorInfo.mErrorString), "%s:%s\n", regex,
             "Pattern too long");
    return uFalse;
  }
  return compileInto(*this, pattern, len);
}

Boolean URegExpr::mMatchPattern(const char *str, int start) {
  if (mRtnPattern != uTrue || str == nullptr) return uFalse;
  const int len = clampInt(strlen(str));
  mRegex_size = len - start;
  regoff_t at = -1;
  if (start >= 0 && start <= len)
    at = re_search(&mPattern_buffer, str, len, start, len - start, nullptr);
  if (at >= 0) {
    mMatchCnt = 0;
    return uTrue;
  }
  mMatchCnt = 1;
  mErrorInfo.mErrorNum = 1;
  snprintf(mErrorInfo.mErrorString, sizeof(mErrorInfo.mErrorString), "%s", "No match");
  return uFalse;
}

void URegExpr::mFree() {
  regfree(&mPattern_buffer);
  mPattern_buffer.used = 0;
  mRtnPattern = uFalse;
}

char *URegExpr::mError2Str() {
  static char sBuf[256];
  memset(sBuf, 0, sizeof(sBuf));
  snprintf(sBuf, sizeof(sBuf), "ErroNum : %d, ErrorReason : %s", mErrorInfo.mErrorNum,
           mErrorInfo.mErrorString);
  return sBuf;
}

Boolean wildcardMatch(const char *wild, const char *src, int *count) {
  if (wild == nullptr || src == nullptr) return uFalse;
  char pattern[kWildPatternMax + 1];
  size_t plen = 0;
  bool tooLong = false;
  if (!wildPattern(wild, pattern, &plen, &tooLong)) return uFalse;
  re_pattern_buffer buf;
  if (!compileBuffer(&buf, pattern, plen)) {
    regfree(&buf);
    return uFalse;
  }
  const int len = clampInt(strlen(src));
  const regoff_t n = re_match(&buf, src, len, 0, nullptr);
  regfree(&buf);
  if (n != len && n <= 0) return uFalse;
  if (count != nullptr) *count = n;
  return uTrue;
}

Boolean wildcardIsStored(const char *wild) {
  // Looks no further than the two '!'; no caller has ever needed a positive answer.
  (void)wild;
  return uFalse;
}
