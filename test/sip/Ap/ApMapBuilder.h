// Builds the tables of a table-driven grammar for the interpreter's tests: literals, classes,
// transition rows, abstract-syntax and generation rows, and the node graph. Graphs are built
// from the back: each call takes the node that follows and returns the node it made, so an
// element's body and a rule's body are functions of the Ele or Pte node they end at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sip/Ap/ApMap.h"
#include "sip/Ap/ApRt.h"

namespace apmap {

using aprt::ApClass;
using Body = std::function<uint16_t(uint16_t end)>;

// A member row under construction.
struct Mem {
  ApGlbAstEle e{};
  Mem(const char *var, uint16_t kind, uint16_t offset) {
    e.mEleName = "";
    e.mVarName = var;
    e.mVarType = kind;
    e.mOffset = offset;
  }
  Mem &ref(uint16_t rule) { return e.mRefId = rule, *this; }
  Mem &width(uint16_t w) { return e.mMin = e.mMax = w, *this; }
  Mem &cap(uint16_t n) { return e.mTypeNum = n, *this; }
  Mem &lits(uint16_t pre, uint16_t post) { return e.mPreId = pre, e.mPostId = post, *this; }
  Mem &bit(uint16_t pos, uint8_t val) {
    return e.mEleChoice = 1, e.mPos = pos, e.mVal = val, *this;
  }
  Mem &choice(uint16_t pos, uint16_t val) {
    return e.mEleChoice = 2, e.mPos = pos, e.mVal = val, *this;
  }
  Mem &literal(const char *text, uint16_t val) { return e.mEleName = text, e.mVal = val, *this; }
};

// An element: its member, whether it is mandatory, its rounds, its first-byte class and bits.
struct Elem {
  uint16_t mEle = 0;
  uint16_t mMin = 0;
  uint16_t mMax = 1;
  uint16_t mRcc = 0;
  uint8_t mElrBits = 0;
  uint8_t mEleBits = apBit_Once;
  uint16_t mSng = 0;  // Sng node for apBit_Sng
  uint16_t mBtr = 0;  // Btr row of a set
};

class MapBuilder {
 public:
  MapBuilder();

  uint16_t cut(const std::string &text);
  uint16_t rcc(const ApClass &c);
  uint16_t rule(const char *name, uint16_t size, uint16_t kind, uint16_t bits = 0, uint16_t pre = 0,
                uint16_t post = 0);
  void elements(uint16_t rule, const std::vector<uint16_t> &genEles);
  uint16_t add(const Mem &m);
  uint16_t genOne(uint16_t ele, uint16_t offset, uint16_t pre = 0, uint16_t post = 0,
                  uint8_t optVal = 0, uint16_t optPos = 0);
  // Alternatives as {member, choice position, choice value}.
  uint16_t genChoice(uint16_t offset, const std::vector<std::vector<uint16_t>> &alts,
                     uint16_t pre = 0, uint16_t post = 0);
  uint16_t btr(uint32_t manVal, uint16_t endRcc);

  // Nodes
  uint16_t reserve();
  uint16_t car(const std::vector<std::pair<ApClass, uint16_t>> &to, bool cut = true,
               uint16_t endId = 0);
  uint16_t alt(const std::vector<std::pair<ApClass, uint16_t>> &to);
  // A literal as a chain of Car nodes; endId on its last one.
  uint16_t lit(const std::string &text, uint16_t next, bool noCase = false, uint16_t endId = 0);
  uint16_t rca(uint16_t rcc, uint16_t min, uint16_t max, uint16_t next, bool cut = false);
  uint16_t sng(uint16_t ele, uint16_t next);
  uint16_t lst(uint16_t next, uint16_t lookRcc = 0);
  uint16_t skp(uint16_t ele, uint16_t next);
  uint16_t bte(uint16_t ele, uint16_t pte, uint16_t bChoice, uint16_t pos, uint32_t val);
  uint16_t elem(const Elem &spec, const Body &body, uint16_t next, const Body &again = {},
                const Body &alt = {});
  uint16_t ptr(uint16_t rule, uint8_t bits, const Body &body, const Body &alt = {});
  // The same on a node reserved before, for rules that reach themselves.
  uint16_t ptrAt(uint16_t node, uint16_t rule, uint8_t bits, const Body &body,
                 const Body &alt = {});
  uint16_t pdu(uint16_t start, uint16_t rule, uint16_t isLCmp);

  ApGlbEntry entry();

  std::vector<ApGlbPDU> mPdu;
  std::vector<ApGlbAstRule> mRule;
  std::vector<ApGlbAstEle> mEle;
  std::vector<ApGlbRcc> mRcc;
  std::vector<ApGlbLcc> mLcc;
  std::vector<ApGlbByte> mByte;
  std::vector<ApGlbAlt> mAlt;
  std::vector<ApGlbPtr> mPtr;
  std::vector<ApGlbPte> mPte;
  std::vector<ApGlbBtr> mBtr;
  std::vector<ApGlbBte> mBte;
  std::vector<ApGlbElr> mElr;
  std::vector<ApGlbEle> mEleRow;
  std::vector<ApGlbSng> mSng;
  std::vector<ApGlbCar> mCar;
  std::vector<ApGlbRca> mRca;
  std::vector<ApGlbLst> mLst;
  std::vector<ApGlbSkp> mSkp;
  std::vector<uint16_t> mGenAll;
  std::vector<unsigned char> mCut;
  std::vector<ApGlbGenEle> mGen;
  std::vector<ApGlbGenSEle> mGenS;
  std::vector<ApGlbGenMEle> mGenM;

 private:
  uint16_t node(uint8_t kind, uint16_t row);
  void set(uint16_t node, uint8_t kind, uint16_t row);
  // A transition row and the difference to add for the given targets.
  std::pair<uint16_t, uint16_t> lcc(const std::vector<std::pair<ApClass, uint16_t>> &to);
};

}  // namespace apmap
