// Building blocks of the generated-style codecs that run on the codec engine: the cursor over
// the text, byte, class and keyword matching, white space and line ends, quoted strings,
// numbers, arena capture of texts and blocks, list appending, counted repetition, the writer of
// the encoders, the printer of the trace functions and the failure trail in mErrMsg.
//
// Conventions every rule keeps:
// - A decoder rule returns kMatch with the cursor (mInPtr) after what it took, or kNoMatch; the
//   caller then puts the cursor back. Bytes at or beyond mEndPtr are never taken, and a
//   look-ahead there sees no byte (peek gives -1). The helpers below answer true for a match
//   and leave the cursor where it was when they do not match.
// - An error number is a note: a rule that fails for a reason sets mErrNo and does not match.
// - Encoders and printers return kMatch when written; on failure they leave a text in the
//   trail, each enclosing rule appends its own type name, and the root reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Gen/GenUtil.h"
#include "base/Util/ULogText.h"
#include "sip/Ap/ApGlb.h"

namespace aprt {

constexpr uint16_t kMatch = 0;
constexpr uint16_t kNoMatch = 1;

// Error numbers of the generated codecs and the engine.
enum ApErr : uint16_t {
  apErr_Fail = 1,         // no number of its own
  apErr_Space = 5,        // output too small, or a choice or enumeration out of range
  apErr_SetOpen = 6,      // a set rule entered while a set is decoded
  apErr_Arena = 20,       // the arena refused a block or a place
  apErr_Number = 25,      // a number beyond 32 bits or 10 digits
  apErr_OptDup = 32,      // a once-only set member twice
  apErr_ManDup = 33,      // a mandatory set member twice
  apErr_ManMissing = 34,  // a mandatory set member missing
  apErr_LeftOver = 36,    // text left after a whole-text PDU
  apErr_PduArena = 60,    // no room for the PDU record
};

constexpr uint32_t kRptMax = 9999;      // rounds of a counted repetition
constexpr size_t kInlineMax = 256;      // bytes of an inline text
constexpr uint32_t kPlaceMax = 0xFFFF;  // field places are 16-bit

// ---------------------------------------------------------------------------------------------
// Character classes: 256 flags indexed by the byte value.

struct ApClass {
  unsigned char mByte[256];

  constexpr ApClass() : mByte{} {}
  constexpr bool has(int c) const { return c >= 0 && c < 256 && mByte[c] != 0; }
  constexpr ApClass range(int lo, int hi) const {
    ApClass c = *this;
    for (int i = lo; i <= hi; ++i) c.mByte[i] = 1;
    return c;
  }
  constexpr ApClass with(const char *bytes) const {
    ApClass c = *this;
    for (; *bytes != '\0'; ++bytes) c.mByte[static_cast<unsigned char>(*bytes)] = 1;
    return c;
  }
  constexpr ApClass without(const char *bytes) const {
    ApClass c = *this;
    for (; *bytes != '\0'; ++bytes) c.mByte[static_cast<unsigned char>(*bytes)] = 0;
    return c;
  }
  constexpr ApClass unite(const ApClass &o) const {
    ApClass c = *this;
    for (int i = 0; i < 256; ++i) c.mByte[i] = (mByte[i] | o.mByte[i]) ? 1 : 0;
    return c;
  }
  constexpr int count() const {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += mByte[i] ? 1 : 0;
    return n;
  }
};

inline constexpr ApClass kDigit = ApClass().range('0', '9');
inline constexpr ApClass kWsp = ApClass().with(" \t");
// Bytes of a quoted string's text: not a control byte other than HTAB, LF and CR, not DQUOTE
// and not backslash.
constexpr ApClass qdtextClass() {
  ApClass c = ApClass().range(0, 255);
  for (int i = 0; i <= 0x1F; ++i)
    if (i != '\t' && i != '\n' && i != '\r') c.mByte[i] = 0;
  c.mByte[static_cast<unsigned char>('"')] = 0;
  c.mByte[static_cast<unsigned char>('\\')] = 0;
  return c;
}
// The byte after a backslash in a quoted-pair: 0x00-0x7F except LF and CR.
constexpr ApClass pairClass() { return ApClass().range(0, 0x7F).without("\n\r"); }
inline constexpr ApClass kQdtext = qdtextClass();
inline constexpr ApClass kPairByte = pairClass();

// ---------------------------------------------------------------------------------------------
// Cursor

// The byte k places ahead of the cursor, or -1 when that lies at or beyond the end.
inline int peek(const ApGlb *g, size_t k = 0) {
  return static_cast<size_t>(g->mEndPtr - g->mInPtr) > k ? static_cast<unsigned char>(g->mInPtr[k])
                                                         : -1;
}
inline bool atEnd(const ApGlb *g) { return g->mInPtr >= g->mEndPtr; }
inline size_t left(const ApGlb *g) { return static_cast<size_t>(g->mEndPtr - g->mInPtr); }

// ---------------------------------------------------------------------------------------------
// Matching

inline bool take(ApGlb *g, int c) {
  if (peek(g) != c) return false;
  ++g->mInPtr;
  return true;
}

inline bool takeIn(ApGlb *g, const ApClass &cls) {
  if (!cls.has(peek(g))) return false;
  ++g->mInPtr;
  return true;
}

// *class: the number of bytes taken.
inline size_t takeRun(ApGlb *g, const ApClass &cls) {
  const char *p = g->mInPtr;
  while (p < g->mEndPtr && cls.mByte[static_cast<unsigned char>(*p)]) ++p;
  size_t n = static_cast<size_t>(p - g->mInPtr);
  g->mInPtr = p;
  return n;
}
inline bool takeRun1(ApGlb *g, const ApClass &cls) { return takeRun(g, cls) != 0; }

inline bool isAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A keyword as a prefix of the text: each letter in either case, every other byte exactly.
inline bool takeNoCase(ApGlb *g, const char *lit, size_t n) {
  if (left(g) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    int t = static_cast<unsigned char>(g->mInPtr[i]);
    int l = static_cast<unsigned char>(lit[i]);
    if (isAlpha(l) ? (t | 0x20) != (l | 0x20) : t != l) return false;
  }
  g->mInPtr += n;
  return true;
}

// A literal compared byte for byte, as a prefix of the text.
inline bool takeExact(ApGlb *g, const char *lit, size_t n) {
  if (left(g) < n || memcmp(g->mInPtr, lit, n) != 0) return false;
  g->mInPtr += n;
  return true;
}

// ---------------------------------------------------------------------------------------------
// White space and line ends

inline bool isWsp(int c) { return c == ' ' || c == '\t'; }
inline size_t takeWsp(ApGlb *g) { return takeRun(g, kWsp); }

// Length of a line break (CR LF, LF or CR) k places ahead, 0 when none.
inline size_t breakAt(const ApGlb *g, size_t k) {
  int c = peek(g, k);
  if (c == '\n') return 1;
  if (c == '\r') return peek(g, k + 1) == '\n' ? 2 : 1;
  return 0;
}

// A line end: LF, CR LF or CR alone, each only when the byte after it is not SP or HTAB.
inline bool takeLineEnd(ApGlb *g) {
  int c = peek(g);
  if (c == '\n') {
    if (isWsp(peek(g, 1))) return false;
    g->mInPtr += 1;
    return true;
  }
  if (c != '\r') return false;
  if (peek(g, 1) == '\n' && !isWsp(peek(g, 2))) {
    g->mInPtr += 2;
    return true;
  }
  if (isWsp(peek(g, 1))) return false;
  g->mInPtr += 1;  // CR alone: the byte after it (maybe LF) is no white space
  return true;
}

// An empty line: LF, CR LF or CR alone, whatever follows.
inline bool takeEmptyLine(ApGlb *g) {
  size_t n = breakAt(g, 0);
  g->mInPtr += n;
  return n != 0;
}

// A fold: LF 1*WSP, or CR [LF] 1*WSP, taken whole.
inline bool takeFold(ApGlb *g) {
  size_t n = breakAt(g, 0);
  if (n == 0 || !isWsp(peek(g, n))) return false;
  g->mInPtr += n;
  takeWsp(g);
  return true;
}

// LWS: [*WSP line-break] 1*WSP, the line break taken only when WSP follows it.
inline bool takeLws(ApGlb *g) {
  const char *start = g->mInPtr;
  takeWsp(g);
  size_t n = breakAt(g, 0);
  if (n != 0 && isWsp(peek(g, n))) {
    g->mInPtr += n;
    takeWsp(g);
    return true;
  }
  g->mInPtr = start;
  return takeWsp(g) != 0;
}

// SWS: an LWS or nothing.
inline void takeSws(ApGlb *g) { takeLws(g); }

// *WSP line-break with WSP after it; that WSP stays.
inline bool takeLwsO1(ApGlb *g) {
  const char *start = g->mInPtr;
  takeWsp(g);
  size_t n = breakAt(g, 0);
  if (n != 0 && isWsp(peek(g, n))) {
    g->mInPtr += n;
    return true;
  }
  g->mInPtr = start;
  return false;
}

// 1*n of a class.
inline bool takeUpTo(ApGlb *g, const ApClass &cls, size_t n) {
  size_t i = 0;
  while (i < n && takeIn(g, cls)) ++i;
  return i != 0;
}

// IPv4address = 1*3DIGIT 3( "." 1*3DIGIT ), the numbers not checked; taken whole or not at all.
inline bool matchIpv4(ApGlb *g) {
  const char *start = g->mInPtr;
  for (int i = 0; i < 4; ++i) {
    if ((i != 0 && !take(g, '.')) || !takeUpTo(g, kDigit, 3)) {
      g->mInPtr = start;
      return false;
    }
  }
  return true;
}

// A raw header value: a first byte that is none of SP, HTAB, CR and LF, then any bytes up to the
// first CR or LF that does not begin a fold (folds stay in the value).
inline constexpr ApClass kLineBreakByte = ApClass().with("\r\n");
inline bool takeRawValue(ApGlb *g) {
  int c = peek(g);
  if (c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
  const char *p = g->mInPtr + 1;
  const char *end = g->mEndPtr;
  for (;;) {
    while (p < end && !kLineBreakByte.mByte[static_cast<unsigned char>(*p)]) ++p;
    if (p >= end) break;
    const char *q = p + 1;
    if (*p == '\r' && q < end && *q == '\n') ++q;
    if (q >= end || (*q != ' ' && *q != '\t')) break;
    p = q + 1;
  }
  g->mInPtr = p;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Quoted strings

// *(qdtext / quoted-pair): stops before the first byte that is neither; a backslash followed by
// a byte that may not be quoted (CR, LF, 0x80-0xFF, or the end) stops before the backslash.
inline void takeQuotedText(ApGlb *g) {
  const char *p = g->mInPtr;
  const char *end = g->mEndPtr;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kQdtext.mByte[c]) {
      ++p;
    } else if (c == '\\' && p + 1 < end && kPairByte.mByte[static_cast<unsigned char>(p[1])]) {
      p += 2;
    } else {
      break;
    }
  }
  g->mInPtr = p;
}

// DQUOTE *(qdtext / quoted-pair) DQUOTE, taken whole or not at all.
inline bool takeQuoted(ApGlb *g) {
  const char *start = g->mInPtr;
  if (!take(g, '"')) return false;
  takeQuotedText(g);
  if (take(g, '"')) return true;
  g->mInPtr = start;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Numbers

// n digits already taken at p as an unsigned 32-bit value: at most 10 digits (leading zeros
// counted), and 10 digits no greater than 4294967295 compared as text.
inline bool digitsToU32(const char *p, size_t n, uint32_t *out) {
  if (n == 0 || n > 10 || (n == 10 && memcmp(p, "4294967295", 10) > 0)) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  *out = v;
  return true;
}

// 1*DIGIT as an unsigned 32-bit value. A number digitsToU32 refuses notes error 25 and does not
// match. The text is left as it is.
inline bool takeU32(ApGlb *g, uint32_t *out) {
  const char *start = g->mInPtr;
  size_t n = takeRun(g, kDigit);
  if (n == 0) return false;
  if (!digitsToU32(start, n, out)) {
    g->mErrNo = apErr_Number;
    g->mInPtr = start;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Arena capture
//
// Every text and node of a decoded record comes from the caller's arena. A block whose address
// goes into a pointer field records the field as a pointer place (its data-area offset), so the
// arena can be moved and its pointers rebased. ApPlaces counts the places one attempt recorded:
// an attempt that fails after taking blocks forgets them again, so the arena never holds a place
// whose field was not filled, nor one place twice.

struct ApPlaces {
  uint32_t mNum = 0;
  // Forgets the places counted here, the most recent first.
  void forget(ApGlb *g) {
    for (; mNum > 0; --mNum) genSlistDelOffset(g->mSList);
  }
};

// The place of a pointer field in the PDU record or in a block after it. The field's distance
// from the record goes to mOffset; one that 16 bits cannot hold is refused (error 20).
inline bool placeOf(ApGlb *g, const void *field, uint32_t *place) {
  uintptr_t f = reinterpret_cast<uintptr_t>(field);
  uintptr_t base = reinterpret_cast<uintptr_t>(g->mPDUAddr);
  if (f < base || f - base > kPlaceMax) {
    g->mErrNo = apErr_Arena;
    return false;
  }
  g->mOffset = static_cast<uint16_t>(f - base);
  *place = static_cast<uint32_t>(g->mOffset) + g->mPDUOffset;
  return true;
}

// A block of size bytes whose address will be stored in field; null with error 20 when the
// arena refuses it. The block is not cleared.
inline void *takeBlock(ApGlb *g, uint32_t size, const void *field, ApPlaces *tally = nullptr) {
  uint32_t place;
  if (!placeOf(g, field, &place)) return nullptr;
  void *p = genSlistNextPtr(g->mSList, size, place, uFalse);
  if (p == nullptr) {
    g->mErrNo = apErr_Arena;
    return nullptr;
  }
  if (tally != nullptr) ++tally->mNum;
  return p;
}

// A block that no pointer field of the record will hold (the caller keeps its address).
inline void *takeBlockNoPlace(ApGlb *g, uint32_t size) {
  void *p = genSlistNextPtr(g->mSList, size);
  if (p == nullptr) g->mErrNo = apErr_Arena;
  return p;
}

// A NUL-terminated copy of n bytes into *field.
inline bool capText(ApGlb *g, char **field, const char *p, size_t n, ApPlaces *tally = nullptr) {
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
  char *copy = static_cast<char *>(takeBlock(g, static_cast<uint32_t>(n + 1), field, tally));
  if (copy == nullptr) return false;
  memcpy(copy, p, n);
  copy[n] = '\0';
  *field = copy;
  return true;
}

// A counted copy (length and bytes, no NUL) into a record with members length and value.
template <class T>
inline bool capCounted(ApGlb *g, T *rec, const char *p, size_t n, ApPlaces *tally = nullptr) {
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
  char *copy = static_cast<char *>(takeBlock(g, static_cast<uint32_t>(n), &rec->value, tally));
  if (copy == nullptr) return false;
  memcpy(copy, p, n);
  rec->length = static_cast<uint16_t>(n);
  rec->value = copy;
  return true;
}

// An inline copy into a record with members length and value[kInlineMax]; a longer text does
// not fit and does not match (no error number).
template <class T>
inline bool capInline(ApGlb *g, T *rec, const char *p, size_t n) {
  static_assert(sizeof(rec->value) == kInlineMax, "inline texts hold 256 bytes");
  if (n > kInlineMax) return false;
  g->mSelPtr = p;
  g->mSelLen = static_cast<uint16_t>(n);
  memcpy(rec->value, p, n);
  rec->length = static_cast<uint16_t>(n);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Going back: an alternative that fails puts the cursor back and forgets the pointer places it
// recorded, so that no place names a field that a later alternative fills with something else.

struct ApMark {
  const char *mAt;
  uint32_t mPlaces;
};
inline uint32_t placesUsed(const ApGlb *g) {
  return reinterpret_cast<const GenSlistPrim *>(g->mSList)->mNumOfUsedPtr;
}
// Forgets the places recorded after the first keep, the cursor left where it is.
inline void dropPlaces(ApGlb *g, uint32_t keep) {
  for (uint32_t n = placesUsed(g); n > keep; --n) genSlistDelOffset(g->mSList);
}
inline ApMark mark(const ApGlb *g) { return ApMark{g->mInPtr, placesUsed(g)}; }
inline void rewind(ApGlb *g, const ApMark &m) {
  g->mInPtr = m.mAt;
  dropPlaces(g, m.mPlaces);
}

// One node appended at *tailLink when elem(&node->value) matched: the node is taken first and
// linked only on a match; a failed element leaves the list, the cursor and the places as they
// were. The node is cleared before the element runs.
template <class Node, class F>
inline bool appendNode(ApGlb *g, Node **&tailLink, F &&elem) {
  ApMark m = mark(g);
  Node *n = static_cast<Node *>(takeBlock(g, sizeof(Node), tailLink));
  if (n == nullptr) {
    rewind(g, m);
    return false;
  }
  memset(static_cast<void *>(n), 0, sizeof(Node));
  if (!elem(&n->value)) {
    rewind(g, m);
    return false;
  }
  *tailLink = n;
  tailLink = &n->next;
  return true;
}

// Runs of characters where "%" HEXDIG HEXDIG counts as one character: the number of characters
// taken, at most cap.
inline constexpr ApClass kHexDig = ApClass().range('0', '9').range('A', 'F').range('a', 'f');
inline size_t takeEscRun(ApGlb *g, const ApClass &cls, size_t cap) {
  const char *p = g->mInPtr;
  const char *end = g->mEndPtr;
  size_t n = 0;
  while (n < cap && p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (cls.mByte[c]) {
      ++p;
    } else if (c == '%' && end - p > 2 && kHexDig.mByte[static_cast<unsigned char>(p[1])] &&
               kHexDig.mByte[static_cast<unsigned char>(p[2])]) {
      p += 3;
    } else {
      break;
    }
    ++n;
  }
  g->mInPtr = p;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Lists of {next, value} nodes, appended at the tail.
//
// Nodes for one attempt (an element, or a line of elements) are held back in a chain of their
// own and linked into the list only by commit(), once the attempt matched in full; drop()
// forgets them and their places. The list is emptied first while its presence bit is clear.

template <class Node>
class ApList {
 public:
  ApList(ApGlb *g, Node **head, bool present) : mG(g) {
    if (!present) *head = nullptr;
    Node **link = head;
    while (*link != nullptr) link = &(*link)->next;
    mTailLink = link;
  }
  ApList(const ApList &) = delete;
  ApList &operator=(const ApList &) = delete;

  // A cleared node for the next element, or null (error 20).
  Node *add() {
    Node **field = mLast != nullptr ? &mLast->next : mTailLink;
    Node *n = static_cast<Node *>(takeBlock(mG, sizeof(Node), field, &mPlaces));
    if (n == nullptr) return nullptr;
    memset(static_cast<void *>(n), 0, sizeof(Node));
    if (mLast != nullptr)
      mLast->next = n;
    else
      mFirst = n;
    mLast = n;
    return n;
  }
  // Where the blocks of a held node's value count their places.
  ApPlaces *places() { return &mPlaces; }
  bool held() const { return mFirst != nullptr; }

  void commit() {
    if (mFirst == nullptr) return;
    *mTailLink = mFirst;
    mTailLink = &mLast->next;
    mFirst = mLast = nullptr;
    mPlaces.mNum = 0;
  }
  void drop() {
    mPlaces.forget(mG);
    mFirst = mLast = nullptr;
  }

 private:
  ApGlb *mG;
  Node **mTailLink;
  Node *mFirst = nullptr;
  Node *mLast = nullptr;
  ApPlaces mPlaces;
};

// ---------------------------------------------------------------------------------------------
// Repetition

// one() while it matches, the cursor put back after a failed round; returns the rounds taken.
template <class F>
inline uint32_t repeat(ApGlb *g, F &&one) {
  uint32_t n = 0;
  for (;;) {
    const char *at = g->mInPtr;
    if (!one()) {
      g->mInPtr = at;
      return n;
    }
    ++n;
  }
}

// As repeat, but at most kRptMax rounds; mRptIdx follows the count.
template <class F>
inline uint32_t repeatCounted(ApGlb *g, F &&one) {
  uint32_t n = 0;
  g->mRptIdx = 0;
  while (n < kRptMax) {
    const char *at = g->mInPtr;
    if (!one()) {
      g->mInPtr = at;
      break;
    }
    g->mRptIdx = static_cast<uint16_t>(++n);
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Set bookkeeping (members in any order; mandatory and once-only members checked)

// Opens a set; false when one is open already (error 6, the caller logs).
inline bool setOpen(ApGlb *g) {
  if (g->mBraCur != 0 || g->mBraIdx != 0) {
    g->mErrNo = apErr_SetOpen;
    return false;
  }
  g->mBraCur = 1;
  g->mBraMan = 0;
  memset(g->mBraOpt, 0, sizeof(g->mBraOpt));
  return true;
}
inline bool setManSeen(const ApGlb *g, uint32_t bit) { return (g->mBraMan & bit) != 0; }
inline void setManMark(ApGlb *g, uint32_t bit) { g->mBraMan |= bit; }
inline bool setOptSeen(const ApGlb *g, unsigned pos, uint8_t bit) {
  return (g->mBraOpt[pos] & bit) != 0;
}
inline void setOptMark(ApGlb *g, unsigned pos, uint8_t bit) { g->mBraOpt[pos] |= bit; }

// ---------------------------------------------------------------------------------------------
// Failure trail (mErrMsg): texts appended at mErrPtr, cut at the end of the buffer.

inline void trail(ApGlb *g, const char *text, size_t n) {
  char *end = g->mErrMsg + sizeof(g->mErrMsg) - 1;
  if (g->mErrPtr < g->mErrMsg || g->mErrPtr > end) g->mErrPtr = end;
  size_t room = static_cast<size_t>(end - g->mErrPtr);
  if (n > room) n = room;
  memcpy(g->mErrPtr, text, n);
  g->mErrPtr += n;
  *g->mErrPtr = '\0';
}
inline void trail(ApGlb *g, const char *text) { trail(g, text, strlen(text)); }

// An enclosing rule's share of a failure: its type name and a blank.
inline uint16_t failAs(ApGlb *g, const char *typeName) {
  trail(g, typeName);
  trail(g, " ", 1);
  return kNoMatch;
}
// "[Type choice] ": a choice or enumeration value out of range.
inline uint16_t failChoice(ApGlb *g, const char *typeName) {
  g->mErrNo = apErr_Space;
  trail(g, "[", 1);
  trail(g, typeName);
  trail(g, " choice] ");
  return kNoMatch;
}
// "[member NULL] ": a list whose presence bit is set but whose head is null.
inline uint16_t failNullList(ApGlb *g, const char *member) {
  trail(g, "[", 1);
  trail(g, member);
  trail(g, " NULL] ");
  return kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Writer of the encoders: every write checks that it fits before mEncEnd.

inline bool put(ApGlb *g, const void *p, size_t n) {
  if (static_cast<size_t>(g->mEncEnd - g->mEncPtr) < n) {
    g->mErrNo = apErr_Space;
    trail(g, "[Buffer Space too small] ");
    return false;
  }
  if (n != 0) memcpy(g->mEncPtr, p, n);
  g->mEncPtr += n;
  return true;
}
inline bool putByte(ApGlb *g, char c) { return put(g, &c, 1); }
inline bool putText(ApGlb *g, const char *nul) { return put(g, nul, strlen(nul)); }
// The literal at byte offset at of a codec's literal table.
inline bool putCut(ApGlb *g, const unsigned char *cutArr, uint16_t at) {
  return put(g, cutArr + at + 1, cutArr[at]);
}
// v in decimal, zero-filled to width digits (at most 15), into buf of 20: its length. Every
// encoded number comes here: printf's format parsing cost more than the digits.
inline int decimal(char *buf, uint32_t v, int width) {
  return static_cast<int>(genUtilDecimal(buf, v, width > 15 ? 15 : width < 0 ? 0 : width));
}
inline bool putU32(ApGlb *g, uint32_t v) {
  char buf[20];
  int n = decimal(buf, v, 1);
  return put(g, buf, static_cast<size_t>(n));
}
// A number in decimal, zero-filled to width digits, with room for ten digits asked for whatever
// its own length.
inline bool putNum(ApGlb *g, uint32_t v, int width = 1) {
  char buf[20];
  int n = decimal(buf, v, width);
  size_t need = n > 10 ? static_cast<size_t>(n) : 10;
  if (static_cast<size_t>(g->mEncEnd - g->mEncPtr) < need) {
    g->mErrNo = apErr_Space;
    trail(g, "[Buffer Space too small] ");
    return false;
  }
  return put(g, buf, static_cast<size_t>(n));
}
// The root's NUL, not counted in the text.
inline bool endText(ApGlb *g) {
  if (g->mEncPtr >= g->mEncEnd) {
    g->mErrNo = apErr_Space;
    trail(g, "[Enc Space too small] ");
    return false;
  }
  *g->mEncPtr = '\0';
  return true;
}

// ---------------------------------------------------------------------------------------------
// Printer of the trace functions: one line per member, indented by its depth.

inline bool tPut(ApGlb *g, const void *p, size_t n) {
  if (static_cast<size_t>(g->mTrcEnd - g->mTrcPtr) < n) {
    g->mErrNo = apErr_Space;
    trail(g, "[Trace Space too small] ");
    return false;
  }
  if (n != 0) memcpy(g->mTrcPtr, p, n);
  g->mTrcPtr += n;
  return true;
}
inline bool tText(ApGlb *g, const char *nul) { return tPut(g, nul, strlen(nul)); }
inline bool tIndent(ApGlb *g, uint16_t ind) {
  static const char kSpaces[] = "                                ";
  while (ind > 0) {
    uint16_t n = ind < sizeof(kSpaces) - 1 ? ind : static_cast<uint16_t>(sizeof(kSpaces) - 1);
    if (!tPut(g, kSpaces, n)) return false;
    ind = static_cast<uint16_t>(ind - n);
  }
  return true;
}
// "label {" opening a record or list member.
inline bool tOpen(ApGlb *g, uint16_t ind, const char *label) {
  return tIndent(g, ind) && tText(g, label) && tPut(g, " {\n", 3);
}
inline bool tClose(ApGlb *g, uint16_t ind) { return tIndent(g, ind) && tPut(g, "}\n", 2); }
// A line of its own, such as an enumerator name.
inline bool tLine(ApGlb *g, uint16_t ind, const char *text) {
  return tIndent(g, ind) && tText(g, text) && tPut(g, "\n", 1);
}
// A line end or another control octet in a text (a fold kept raw in a quoted string or a
// header's value), which could begin a line of its own in a listing; a tab cannot.
inline bool tControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
// Octets of a text on its label's line, each control octet shown as an escape ("\r", "\n",
// "\xHH"), so that no value starts a line a listing's reader would take for a field.
inline bool tPutShown(ApGlb *g, const char *p, size_t n) {
  size_t from = 0;
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (!tControl(c)) continue;
    char esc[5];
    const int w = c == '\r'   ? snprintf(esc, sizeof(esc), "\\r")
                  : c == '\n' ? snprintf(esc, sizeof(esc), "\\n")
                             : snprintf(esc, sizeof(esc), "\\x%02X", c);
    if (!tPut(g, p + from, i - from) || !tPut(g, esc, static_cast<size_t>(w))) return false;
    from = i + 1;
  }
  return tPut(g, p + from, n - from);
}
// A NUL-terminated text: label, blank, the text.
inline bool tNulText(ApGlb *g, uint16_t ind, const char *label, const char *nul) {
  return tIndent(g, ind) && tText(g, label) && tPut(g, " ", 1) &&
         tPutShown(g, nul, strlen(nul)) && tPut(g, "\n", 1);
}
// A text that may begin with a URI's user info (an opaque part or an authority, "user:pw@host"):
// the log takes no "a:b@c" for one, so the printer masks the password, from the user's colon to
// the at sign (neither a user nor a password holds one), as "***". put writes a run of octets.
template <class Put>
inline bool tUserAt(const char *p, size_t n, Put put) {
  const void *at = memchr(p, '@', n);
  const void *colon = at != nullptr ? memchr(p, ':', static_cast<size_t>(static_cast<const char *>(at) - p)) : nullptr;
  if (colon == nullptr) return put(p, n);
  const size_t c = static_cast<size_t>(static_cast<const char *>(colon) - p) + 1;
  const size_t a = static_cast<size_t>(static_cast<const char *>(at) - p);
  return put(p, c) && put("***", 3) && put(p + a, n - a);
}
// A NUL-terminated text that may begin with a user info: label, blank, the text.
inline bool tNulUserAt(ApGlb *g, uint16_t ind, const char *label, const char *nul) {
  return tIndent(g, ind) && tText(g, label) && tPut(g, " ", 1) &&
         tUserAt(nul, strlen(nul), [g](const char *p, size_t k) { return tPutShown(g, p, k); }) &&
         tPut(g, "\n", 1);
}
inline bool tU32(ApGlb *g, uint16_t ind, const char *label, uint32_t v) {
  char buf[16];
  int n = snprintf(buf, sizeof(buf), "%u", v);
  return tIndent(g, ind) && tText(g, label) && tPut(g, " ", 1) &&
         tPut(g, buf, static_cast<size_t>(n)) && tPut(g, "\n", 1);
}
// A text with control octets, on its label's line: read by the log's masker as it stands (its
// secrets found by its own line ends), then each control octet shown as an escape ("\r", "\n",
// "\xHH"), so that no value starts a line a listing's reader would take for a field.
inline bool tEscaped(ApGlb *g, const char *p, size_t n) {
  char buf[1024];
  for (size_t off = 0; off < n;) {
    const size_t k = uLogMaskCopy(p + off, n - off, off, buf, sizeof(buf));
    if (k == 0 || !tPutShown(g, buf, k)) return false;
    off += k;
  }
  return true;
}
// Bytes of a counted or inline text: as they are (control octets escaped), or unless
// mIsOctetPrintStr, two upper-case hexadecimal digits each.
inline bool tOctets(ApGlb *g, const char *p, size_t n) {
  if (g->mIsOctetPrintStr == uTrue) {
    for (size_t i = 0; i < n; i++)
      if (tControl(static_cast<unsigned char>(p[i]))) return tEscaped(g, p, n);
    return tPut(g, p, n);
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    char two[2] = {kHex[c >> 4], kHex[c & 0xF]};
    if (!tPut(g, two, 2)) return false;
  }
  return true;
}
// Opens and closes the quotes of a counted text: "label '" and "'" or "'H", then a line feed.
inline bool tCountedOpen(ApGlb *g, uint16_t ind, const char *label) {
  return tIndent(g, ind) && tText(g, label) && tPut(g, " '", 2);
}
inline bool tCountedClose(ApGlb *g) {
  return g->mIsOctetPrintStr == uTrue ? tPut(g, "'\n", 2) : tPut(g, "'H\n", 3);
}
// A counted or inline text: 'text' or, unless mIsOctetPrintStr, 'HEX'H.
inline bool tCounted(ApGlb *g, uint16_t ind, const char *label, const char *p, size_t n) {
  return tCountedOpen(g, ind, label) && tOctets(g, p, n) && tCountedClose(g);
}
// A counted text that may begin with a user info, as tCounted shows one.
inline bool tCountedUserAt(ApGlb *g, uint16_t ind, const char *label, const char *p, size_t n) {
  return tCountedOpen(g, ind, label) &&
         tUserAt(p, n, [g](const char *q, size_t k) { return tOctets(g, q, k); }) &&
         tCountedClose(g);
}
// "value Type ::" or "pointer Type ::", then "{".
inline bool tRootOpen(ApGlb *g, bool isList, const char *typeName) {
  return tText(g, isList ? "pointer " : "value ") && tText(g, typeName) && tPut(g, " ::\n{\n", 6);
}
// The closing brace and the NUL, which must fit too.
inline bool tRootClose(ApGlb *g) {
  if (!tPut(g, "}\n", 2)) return false;
  if (g->mTrcPtr >= g->mTrcEnd) {
    g->mErrNo = apErr_Space;
    trail(g, "[Trace Space too small] ");
    return false;
  }
  *g->mTrcPtr = '\0';
  return true;
}
// A failed listing still ends with a NUL inside the buffer.
inline void tTerminate(ApGlb *g) {
  if (g->mTrcEnd <= g->mTrcStr) return;
  char *at = g->mTrcPtr < g->mTrcEnd ? g->mTrcPtr : g->mTrcEnd - 1;
  *at = '\0';
}

}  // namespace aprt
