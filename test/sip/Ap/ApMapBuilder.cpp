/*
 * Builds in memory the row tables that an ApGlbEntry points to, so that a test can put a map
 * together by calls. Each call appends rows to vectors and hands back a 16-bit index, and rows
 * refer to one another by such indexes. A node is a pair of kind and row in mByte, and most node
 * calls take the node that follows, so a chain is built from its end to its start. Where a node
 * must be named before its row is known, it is reserved first and set later. entry() comes last,
 * since it takes plain pointers into the vectors.
 */
#include "ApMapBuilder.h"

#include <cstring>

namespace apmap {

namespace {
template <class T>
uint16_t push(std::vector<T> &v, const T &row) {
  // The index is cut to 16 bits, so a table must stay within 65536 rows; one more would wrap to 0.
  v.push_back(row);
  return static_cast<uint16_t>(v.size() - 1);
}
}  // namespace

MapBuilder::MapBuilder() {
  // Row 0 of the node table and of the members stands for none.
  mByte.push_back(ApGlbByte{0, 0});
  mEle.push_back(Mem("", apMapVar_Lit, 0).e);
  mRcc.push_back(ApGlbRcc{});
  mLcc.push_back(ApGlbLcc{});
  // Lists here and in mCut start with their length, so index 0 reads as an empty list or an empty
  // text.
  mGenAll.push_back(0);
  mCut.push_back(0);
  mBtr.push_back(ApGlbBtr{});
}

// Stores the length in one byte, then the text, so a text may have at most 255 bytes. In a new
// builder cut("abc") returns 1 and adds 3, 'a', 'b', 'c'; the next text starts at 5.
uint16_t MapBuilder::cut(const std::string &text) {
  if (text.empty()) return 0;
  uint16_t at = static_cast<uint16_t>(mCut.size());
  mCut.push_back(static_cast<unsigned char>(text.size()));
  mCut.insert(mCut.end(), text.begin(), text.end());
  return at;
}

uint16_t MapBuilder::rcc(const ApClass &c) {
  ApGlbRcc r;
  memcpy(r.mByte, c.mByte, sizeof(r.mByte));
  return push(mRcc, r);
}

uint16_t MapBuilder::rule(const char *name, uint16_t size, uint16_t kind, uint16_t bits,
                          uint16_t pre, uint16_t post) {
  return push(mRule, ApGlbAstRule{name, size, kind, bits, 0, pre, post});
}

// Writes the count and then the indexes, and points the rule at the count. In a new builder {3, 4}
// gives mEleId 1 and the table 0, 2, 3, 4. A second call for the same rule points it at the new
// list and leaves the old one unused.
void MapBuilder::elements(uint16_t r, const std::vector<uint16_t> &genEles) {
  mRule[r].mEleId = static_cast<uint16_t>(mGenAll.size());
  mGenAll.push_back(static_cast<uint16_t>(genEles.size()));
  mGenAll.insert(mGenAll.end(), genEles.begin(), genEles.end());
}

uint16_t MapBuilder::add(const Mem &m) { return push(mEle, m.e); }

// The element sits in a row of its own table, and the general row points to it with form 1;
// genChoice uses form 2. An optVal of 0 means no optional value, so 0 itself cannot be given as
// one.
uint16_t MapBuilder::genOne(uint16_t ele, uint16_t offset, uint16_t pre, uint16_t post,
                            uint8_t optVal, uint16_t optPos) {
  uint16_t s = push(mGenS, ApGlbGenSEle{0, ele, static_cast<uint8_t>(optVal != 0), optVal, optPos});
  return push(mGen, ApGlbGenEle{0, 0, offset, pre, post, 1, s});
}

// Each alternative must hold at least three values, as a[0] to a[2] are read unchecked. The rows
// go to mGenM, which keeps the count and the indexes in mGenAll next to each other.
uint16_t MapBuilder::genChoice(uint16_t offset, const std::vector<std::vector<uint16_t>> &alts,
                               uint16_t pre, uint16_t post) {
  uint16_t at = static_cast<uint16_t>(mGenAll.size());
  mGenAll.push_back(static_cast<uint16_t>(alts.size()));
  for (const auto &a : alts) mGenAll.push_back(push(mGenM, ApGlbGenMEle{0, a[0], a[1], a[2]}));
  return push(mGen, ApGlbGenEle{0, 0, offset, pre, post, 2, at});
}

uint16_t MapBuilder::btr(uint32_t manVal, uint16_t endRcc) {
  return push(mBtr, ApGlbBtr{0, 0, 0, manVal, 0, endRcc});
}

uint16_t MapBuilder::node(uint8_t kind, uint16_t row) { return push(mByte, ApGlbByte{kind, row}); }
// Gives out a node number before its row exists, so that bodies can refer to it; set() must fill
// it in later.
uint16_t MapBuilder::reserve() { return node(0, 0); }
void MapBuilder::set(uint16_t n, uint8_t kind, uint16_t row) { mByte[n] = ApGlbByte{kind, row}; }

// Returns a class row and a base, such that a matching byte's entry plus the base is the target
// node. One target 7 gives entries of 1 and base 6; several targets are stored as they are, with
// base 0.
std::pair<uint16_t, uint16_t> MapBuilder::lcc(const std::vector<std::pair<ApClass, uint16_t>> &to) {
  ApGlbLcc row{};
  if (to.size() == 1) {
    // One target: a class row of ones shared by every node with the same bytes.
    for (int b = 0; b < 256; ++b) row.mCdr[b] = to[0].first.mByte[b] ? 1 : 0;
    // Starts at 1 because row 0 is the constructor's placeholder and must not be shared.
    for (size_t i = 1; i < mLcc.size(); ++i)
      if (memcmp(mLcc[i].mCdr, row.mCdr, sizeof(row.mCdr)) == 0)
        return {static_cast<uint16_t>(i), static_cast<uint16_t>(to[0].second - 1)};
    return {push(mLcc, row), static_cast<uint16_t>(to[0].second - 1)};
  }
  // Where classes overlap, the later pair in the list wins the byte.
  for (const auto &t : to)
    for (int b = 0; b < 256; ++b)
      if (t.first.mByte[b]) row.mCdr[b] = t.second;
  return {push(mLcc, row), 0};
}

uint16_t MapBuilder::car(const std::vector<std::pair<ApClass, uint16_t>> &to, bool isCut,
                         uint16_t endId) {
  auto l = lcc(to);
  return node(apNode_Car,
              push(mCar, ApGlbCar{static_cast<uint16_t>(isCut), endId, l.first, l.second}));
}

uint16_t MapBuilder::alt(const std::vector<std::pair<ApClass, uint16_t>> &to) {
  auto l = lcc(to);
  return node(apNode_Alt, push(mAlt, ApGlbAlt{l.first, l.second}));
}

// Makes one node for each character, last first, each leading to the one made before it. "ab" with
// next 9 makes 'b' leading to 9, then 'a' leading to 'b', and returns the node of 'a'. Only the
// last character carries endId, and an empty text returns next unchanged.
uint16_t MapBuilder::lit(const std::string &text, uint16_t next, bool noCase, uint16_t endId) {
  for (size_t i = text.size(); i-- > 0;) {
    char s[3] = {text[i], 0, 0};
    // Flipping bit 0x20 changes the case of an ASCII letter: 'a' is 0x61 and 'A' is 0x41.
    if (noCase && aprt::isAlpha(text[i])) s[1] = static_cast<char>(text[i] ^ 0x20);
    next = car({{ApClass().with(s), next}}, true, i + 1 == text.size() ? endId : 0);
  }
  return next;
}

uint16_t MapBuilder::rca(uint16_t r, uint16_t min, uint16_t max, uint16_t next, bool isCut) {
  return node(apNode_Rca, push(mRca, ApGlbRca{static_cast<uint8_t>(isCut), 0, min, max, next, r}));
}

uint16_t MapBuilder::sng(uint16_t ele, uint16_t next) {
  return node(apNode_Sng, push(mSng, ApGlbSng{0, 0, ele, next}));
}

// A lookRcc of 0 means no look-ahead, which works because row 0 of the class table is a
// placeholder.
uint16_t MapBuilder::lst(uint16_t next, uint16_t lookRcc) {
  return node(apNode_Lst,
              push(mLst, ApGlbLst{next, static_cast<uint8_t>(lookRcc != 0 ? apBit_LookAhead : 0),
                                  lookRcc}));
}

uint16_t MapBuilder::skp(uint16_t ele, uint16_t next) {
  return node(apNode_Skp, push(mSkp, ApGlbSkp{0, ele, next}));
}

uint16_t MapBuilder::bte(uint16_t ele, uint16_t pte, uint16_t bChoice, uint16_t pos, uint32_t val) {
  return node(apNode_Bte, push(mBte, ApGlbBte{0, ele, pte, bChoice, pos, val}));
}

// Lays out the entry node, the two Btr nodes of a set, and the loop node in consecutive numbers: n
// to n+3 for a set, n and n+1 otherwise. The bodies are built after that, so nothing may add a
// node between these steps.
uint16_t MapBuilder::elem(const Elem &s, const Body &body, uint16_t next, const Body &again,
                          const Body &altBody) {
  bool isSet = (s.mElrBits & apBit_Set) != 0;
  uint16_t elr = reserve();
  if (isSet) node(apNode_Btr, s.mBtr);  // right after the Elr node
  if (isSet) node(apNode_Btr, s.mBtr);  // right before the Ele node
  uint16_t ele = reserve();
  // The body gets the loop node's number to lead back to. Without a separate body for repeats,
  // later rounds enter at the same node as the first.
  uint16_t in = body(ele);
  uint16_t more = again ? again(ele) : in;
  uint16_t altId = altBody ? altBody(ele) : 0;
  uint8_t bits = static_cast<uint8_t>(s.mElrBits | (altBody ? apBit_Alt : 0));
  // The two rows refer to each other differently: this one names the loop node by node number, the
  // loop row names this one by its row in mElr.
  uint16_t elrRow =
      push(mElr, ApGlbElr{0, s.mMin, s.mMax, ele, in, next, bits, s.mEle, altId, s.mRcc});
  set(elr, apNode_Elr, elrRow);
  set(ele, apNode_Ele,
      push(mEleRow, ApGlbEle{0, s.mMin, s.mMax, elrRow, more, next, s.mEleBits, s.mEle, s.mSng}));
  return elr;
}

uint16_t MapBuilder::ptr(uint16_t r, uint8_t bits, const Body &body, const Body &altBody) {
  return ptrAt(reserve(), r, bits, body, altBody);
}

// Takes a node the caller has reserved, so a rule that contains itself can be referred to before
// it is built. The Pte node is made ahead of the body because the body ends in it, and its row
// names p in turn.
uint16_t MapBuilder::ptrAt(uint16_t p, uint16_t r, uint8_t bits, const Body &body,
                           const Body &altBody) {
  uint16_t pte = node(apNode_Pte, push(mPte, ApGlbPte{r, p}));
  uint16_t in = body(pte);
  uint16_t altId = altBody ? altBody(pte) : 0;
  set(p, apNode_Ptr,
      push(mPtr, ApGlbPtr{r, in, static_cast<uint8_t>(bits | (altBody ? apBit_Alt : 0)), altId}));
  return p;
}

uint16_t MapBuilder::pdu(uint16_t start, uint16_t r, uint16_t isLCmp) {
  return push(mPdu, ApGlbPDU{start, r, isLCmp});
}

// The pointers hold only while the builder lives and no table grows, as a vector may move its rows
// when it does; finish every row first.
ApGlbEntry MapBuilder::entry() {
  ApGlbEntry e{};
  e.mGlbKind = apGlbKind_Table;
  e.mPDUArray = mPdu.data();
  e.mAstRuleArray = mRule.data();
  e.mAstEleArray = mEle.data();
  e.mRccArray = mRcc.data();
  e.mLccArray = mLcc.data();
  e.mByteArray = mByte.data();
  e.mAltArray = mAlt.data();
  e.mPtrArray = mPtr.data();
  e.mPteArray = mPte.data();
  e.mBtrArray = mBtr.data();
  e.mBteArray = mBte.data();
  e.mElrArray = mElr.data();
  // The names cross here: mEleRow holds the rows of the loop nodes, while mEle holds the members
  // and goes to mAstEleArray.
  e.mEleArray = mEleRow.data();
  e.mSngArray = mSng.data();
  e.mCarArray = mCar.data();
  e.mRcaArray = mRca.data();
  e.mLstArray = mLst.data();
  e.mSkpArray = mSkp.data();
  e.mGenAllEleArray = mGenAll.data();
  e.mGenAllCutStrArray = mCut.data();
  e.mGenEleArray = mGen.data();
  e.mGenSEleArray = mGenS.data();
  e.mGenMEleArray = mGenM.data();
  e.mPDUNum = static_cast<uint16_t>(mPdu.size());
  return e;
}

}  // namespace apmap
