/*
 * Decodes, encodes and prints three small message forms with the engine's primitives. The engine
 * reaches the functions through the rows of kSrc, which TcEntry hands out together with the
 * literal table. Decoders read at mInPtr and fill the message at mDecMsg, while encoders and
 * printers walk the one at mInMsg. A decoder whose text does not fit returns kNoMatch; the other
 * two report a failure through failAs under the rule's name.
 */
#include "ApTestCodec.h"

#include "sip/Ap/ApRt.h"

using namespace aprt;

namespace aptest {
namespace {

const ApClass kWord = ApClass().range('a', 'z').range('A', 'Z').range('0', '9');
// Literal table: "" at 0, " " at 1, "," at 3.
const unsigned char kCut[] = {0, 1, ' ', 1, ','};

// Takes one word, then as many pairs of blank and word as follow: "ab cd ef" gives mFirst "ab" and
// two nodes, "cd" and "ef".
uint16_t decWords(ApGlb *g) {
  TcWords *rec = reinterpret_cast<TcWords *>(g->mDecMsg);
  rec->bit_mask = 0;
  const char *w = g->mInPtr;
  if (!takeRun1(g, kWord) || !capText(g, &rec->mFirst, w, static_cast<size_t>(g->mInPtr - w)))
    return kNoMatch;
  ApList<TcWordList_> list(g, &rec->mRest, false);
  uint32_t n = repeatCounted(g, [&] {
    if (!take(g, ' ')) return false;
    const char *s = g->mInPtr;
    if (!takeRun1(g, kWord)) return false;
    TcWordList_ *node = list.add();
    // The null test comes first because capText is handed a member of the node. The node is
    // committed only once its text is captured.
    bool ok = node != nullptr &&
              capText(g, &node->value, s, static_cast<size_t>(g->mInPtr - s), list.places());
    if (ok)
      list.commit();
    else
      list.drop();
    return ok;
  });
  // encWords fails on a set bit with a null list, so the bit needs at least one counted word.
  if (n > 0) rec->bit_mask |= 0x80;
  return kMatch;
}

uint16_t encWords(ApGlb *g) {
  const TcWords *rec = reinterpret_cast<const TcWords *>(g->mInMsg);
  if (!putText(g, rec->mFirst)) return failAs(g, "Words");
  if (rec->bit_mask & 0x80) {
    if (rec->mRest == nullptr) {
      failNullList(g, "rest");
      return failAs(g, "Words");
    }
    for (const TcWordList_ *n = rec->mRest; n != nullptr; n = n->next)
      if (!putCut(g, kCut, 1) || !putText(g, n->value)) {
        failAs(g, "WordList");
        return failAs(g, "Words");
      }
  }
  return endText(g) ? kMatch : failAs(g, "Words");
}

uint16_t trcWords(ApGlb *g) {
  const TcWords *rec = reinterpret_cast<const TcWords *>(g->mInMsg);
  bool ok = tRootOpen(g, false, "Words") && tNulText(g, 2, "mFirst", rec->mFirst);
  if (ok && (rec->bit_mask & 0x80)) {
    ok = tOpen(g, 2, "mRest");
    for (const TcWordList_ *n = rec->mRest; ok && n != nullptr; n = n->next)
      ok = tNulText(g, 4, "mWord", n->value);
    ok = ok && tClose(g, 2);
  }
  ok = ok && tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return failAs(g, "Words");
}

// mDecMsg is the place of the list head here, not a record, which is why kSrc gives the size of a
// pointer.
uint16_t decNums(ApGlb *g) {
  TcNums_ **head = reinterpret_cast<TcNums_ **>(g->mDecMsg);
  ApList<TcNums_> list(g, head, false);
  bool first = true;
  uint32_t n = repeatCounted(g, [&] {
    if (!first && !take(g, ',')) return false;
    uint32_t v;
    // The number is read before a node is added, so a failed read leaves no node to drop.
    if (!takeU32(g, &v)) return false;
    TcNums_ *node = list.add();
    if (node == nullptr) return false;
    node->value = v;
    list.commit();
    first = false;
    return true;
  });
  return n > 0 ? kMatch : kNoMatch;
}

// mInMsg is the first node itself, so comparing with it finds the one number that gets no comma: 1
// and 2 give "1,2". An empty list goes straight to endText.
uint16_t encNums(ApGlb *g) {
  for (const TcNums_ *n = reinterpret_cast<const TcNums_ *>(g->mInMsg); n != nullptr; n = n->next)
    if ((n != reinterpret_cast<const TcNums_ *>(g->mInMsg) && !putCut(g, kCut, 3)) ||
        !putU32(g, n->value))
      return failAs(g, "Nums");
  return endText(g) ? kMatch : failAs(g, "Nums");
}

uint16_t trcNums(ApGlb *g) {
  bool ok = tRootOpen(g, true, "Nums");
  for (const TcNums_ *n = reinterpret_cast<const TcNums_ *>(g->mInMsg); ok && n != nullptr;
       n = n->next)
    ok = tU32(g, 2, "mNum", n->value);
  ok = ok && tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return failAs(g, "Nums");
}

uint16_t decQuoted(ApGlb *g) {
  TcQuoted *rec = reinterpret_cast<TcQuoted *>(g->mDecMsg);
  const char *start = g->mInPtr;
  if (!takeQuoted(g)) return kNoMatch;
  // For abc in quotes mInPtr moves 5 bytes; less the two quotes, 3 bytes are kept from start + 1.
  return capInline(g, rec, start + 1, static_cast<size_t>(g->mInPtr - start - 2)) ? kMatch
                                                                                  : kNoMatch;
}

uint16_t encQuoted(ApGlb *g) {
  const TcQuoted *rec = reinterpret_cast<const TcQuoted *>(g->mInMsg);
  bool ok = putByte(g, '"') && put(g, rec->value, rec->length) && putByte(g, '"') && endText(g);
  return ok ? kMatch : failAs(g, "Quoted");
}

uint16_t trcQuoted(ApGlb *g) {
  const TcQuoted *rec = reinterpret_cast<const TcQuoted *>(g->mInMsg);
  bool ok = tRootOpen(g, false, "Quoted") && tCounted(g, 2, "mQStr", rec->value, rec->length) &&
            tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return failAs(g, "Quoted");
}

// The second column is 0 where trailing text is allowed and 1 where the whole text must match.
const ApGlbSrc kSrc[] = {
    {0, 0, "TcWords", apVarType_Record, sizeof(TcWords), decWords, encWords, trcWords},
    {1, 1, "TcNums", apVarType_List, sizeof(void *), decNums, encNums, trcNums},
    {2, 1, "TcQuoted", apVarType_Record, sizeof(TcQuoted), decQuoted, encQuoted, trcQuoted},
};

}  // namespace

const ApGlbEntry TcEntry = {
    apGlbKind_Generated,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kSrc,
    kCut,
    3,
};

}  // namespace aptest
