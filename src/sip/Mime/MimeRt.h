// What the two part-header grammars need beside the codec runtime: the rule trace lines, the
// line ends of a header block and the list of other headers.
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

// Start and end lines of a rule at DEB3, with the next 12 bytes of input; Grammar names the
// grammar in the rule's function name.
template <const char *Grammar>
class RuleLog {
 public:
  RuleLog(const ApGlb *g, const char *name) : mG(g), mName(name) {
    if (traceOn())
      ULOG(APP, DEB3, "<_xd%s_%s start [%.*s]>", Grammar, mName, ahead12(mG), mG->mInPtr);
  }
  bool end(bool ok) {
    if (traceOn())
      ULOG(APP, DEB3, "<_xd%s_%s end %s [%.*s]>", Grammar, mName, ok ? "suc" : "err", ahead12(mG),
           mG->mInPtr);
    return ok;
  }

 private:
  const ApGlb *mG;
  const char *mName;
};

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

// An other header, name ":" value, appended at *tail (which then follows the new node): the
// name copied with its NUL, the value counted. Nothing is kept when the arena refuses a block.
template <class Node>
bool appendExtHdr(ApGlb *g, Node **&tail, const char *name, size_t nameLen, const char *value,
                  size_t valueLen) {
  uint32_t mark = aprt::placesUsed(g);
  auto *node = static_cast<Node *>(aprt::takeBlock(g, sizeof(Node), tail));
  if (node == nullptr || !aprt::capText(g, &node->value.mHdrName, name, nameLen) ||
      !aprt::capCounted(g, &node->value.mHdrValue, value, valueLen)) {
    aprt::dropPlaces(g, mark);
    return false;
  }
  node->next = nullptr;
  *tail = node;
  tail = &node->next;
  return true;
}

}  // namespace mimert
