// One compiled regular expression over the GNU regex interface of the C library, and the
// wildcard forms where the expression stands between two '!' (wildcarded public identities).
#pragma once

#include <regex.h>

#include "base/Gen/GenUtil.h"

// Last error of a URegExpr.
struct ErrorData {
  int mErrorNum;  // 0 none, 1 compile failed or no match, -3 not a wildcard text
  char mErrorString[125];
};

// POSIX extended syntax without RE_CONTEXT_INVALID_OPS: a repetition operator with nothing in
// front of it is not an error.
constexpr reg_syntax_t kURegExprSyntax = 0x3B2DC;
static_assert(kURegExprSyntax == (RE_SYNTAX_POSIX_EXTENDED & ~RE_CONTEXT_INVALID_OPS));

struct URegExpr {
  re_pattern_buffer mPattern_buffer;
  re_registers mRegisters;  // never filled: patterns are compiled with no_sub
  int mRegex_size;          // length of the last pattern, or of the text searched from start
  int mMatchCnt;            // 0 after a match, 1 after none
  Boolean mRtnPattern;      // uTrue while a compiled pattern is held
  ErrorData mErrorInfo;

  URegExpr();
  // Releases a compiled form the owner did not free (a failed compile, an early return).
  ~URegExpr();
  URegExpr(const URegExpr &) = delete;
  URegExpr &operator=(const URegExpr &) = delete;

  // Compiles regex; an earlier compiled form is released first.
  Boolean mCreatePattern(const char *regex);
  // Compiles the expression of a wildcard text: the text without its first and last '!'.
  Boolean mMakePattern(const char *regex);
  // uTrue when the pattern occurs in str at or after start ('^' and '$' only at the text's ends).
  Boolean mMatchPattern(const char *str, int start);
  // Releases the compiled form; the object can be compiled again.
  void mFree();
  // "ErroNum : %d, ErrorReason : %s" in a static buffer shared by all objects.
  char *mError2Str();
};

// uTrue when the wildcard's expression matches src from its first character, in full or a
// non-empty beginning of it; *count (when given) receives the length matched.
Boolean wildcardMatch(const char *wild, const char *src, int *count);
// Always uFalse; kept for the callers of the wildcard interface.
Boolean wildcardIsStored(const char *wild);
