// Encoder and printer of table-driven grammars: both walk a record by the abstract-syntax rows
// and the generation rows. Neither stops at a failed piece: each failure leaves its number and
// text, the rest is written, and the call fails at its end.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/Ap/ApMap.h"
#include "sip/Ap/ApRt.h"

namespace {

// What the encoder and the printer share: the tables, the failure notes and the record walk.
class MapGen {
 public:
  explicit MapGen(ApGlb *g) : mG(g) {}
  virtual ~MapGen() = default;

 protected:
  ApGlb *mG;

  // One call may leave several notes: mErrNo keeps the number of the latest, and the texts go to
  // trail. The walk continues; the entry function turns a nonzero mErrNo into a failure at the
  // end.
  void note(uint16_t no, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    mG->mErrNo = no;
    aprt::trail(mG, text);  // stops at the end of mErrMsg
  }

  // A list begins with its count and the ids follow from index 1: 3, 40, 41, 42 stands for the ids
  // 40 to 42.
  const uint16_t *list(uint16_t at) const { return mG->mGenAllEleArray + at; }
  // A literal of the generation table: its length byte, then its text.
  const unsigned char *cut(uint16_t at) const { return mG->mGenAllCutStrArray + at; }

  template <class T>
  static T read(const char *at) {
    // memcpy reads a field at any address, whether or not it is aligned for T.
    T v;
    memcpy(&v, at, sizeof(v));
    return v;
  }

  // A rule's elements over the record at rec.
  void elements(uint16_t ruleId, const char *rec, int depth) {
    const ApGlbAstRule &r = mG->mAstRuleArray[ruleId];
    const uint16_t *l = list(r.mEleId);
    for (uint16_t i = 1; i <= l[0]; ++i) genEle(l[i], rec, r.mBitMaskTypeLen != 0, depth);
  }

  // Kind 1 is a single member. If the rule has presence bytes and the member is optional, a clear
  // bit leaves out the member together with its literals. Without presence bytes it is written in
  // any case. Kind 2 is a choice.
  void genEle(uint16_t id, const char *rec, bool withBits, int depth) {
    const ApGlbGenEle &e = mG->mGenEleArray[id];
    if (e.mChoice == 1) {
      const ApGlbGenSEle &s = mG->mGenSEleArray[e.mChoiceId];
      if (withBits && s.mIsOptional != 0 &&
          (static_cast<uint8_t>(rec[s.mOptionalPos]) & s.mOptionalVal) == 0)
        return;
      literal(e.mPreStrId);
      member(s.mAstEleId, rec + e.mOffset, depth);
      literal(e.mPostStrId);
    } else if (e.mChoice == 2) {
      literal(e.mPreStrId);
      const uint16_t *l = list(e.mChoiceId);
      // Writes the alternative whose number is stored in the record. A number that matches none
      // leaves just the literals around the choice, without a note.
      for (uint16_t i = 1; i <= l[0]; ++i) {
        const ApGlbGenMEle &m = mG->mGenMEleArray[l[i]];
        if (read<uint16_t>(rec + m.mChoicePos) == m.mChoiceVal)
          member(m.mAstEleId, rec + e.mOffset, depth);
      }
      literal(e.mPostStrId);
    } else {
      note(50, "ERROR:mGenEleArray[%d].mChoice(%d)", id, e.mChoice);
    }
  }

  // The nodes of a list from its first one: entry 1 of the rule's list for the first node, entry
  // 2 (when there is one) for the others.
  void nodes(uint16_t ruleId, const char *first, uint32_t offset, int depth) {
    const ApGlbAstRule &r = mG->mAstRuleArray[ruleId];
    const uint16_t *l = list(r.mEleId);
    // With one entry l[l[0]] is that entry, with two it is the second. For 2, 30, 31 the first
    // node goes by row 30 and the rest by 31, so the two kinds of node can have different
    // literals.
    if (l[0] != 1 && l[0] != 2) {
      note(52, "ERROR:Structl(%s)offset(%d)GenRule(%d)eleLenId(%d) must be 1 or 2, but %d",
           r.mRuleName, static_cast<int>(offset), ruleId, r.mEleId, l[0]);
      return;
    }
    // A node's first bytes point to the next one, as the decoder builds them, and a null link ends
    // the walk.
    for (const char *n = first; n != nullptr; n = read<const char *>(n))
      genEle(n == first ? l[1] : l[l[0]], n, r.mBitMaskTypeLen != 0, depth);
  }

  // The literal element of an enumeration value, or null after a note (50, 51, 52).
  const ApGlbAstEle *enumLiteral(const ApGlbAstEle &m, const char *at, uint16_t *preStr) {
    // An enumeration's rule must have one element, and that a choice. The stored number is a
    // zero-based index: with 4 literals, value 2 picks c[3]. The literal must also carry that
    // number in mVal, so a mismatch is noted and no word is written. preStr is set on success
    // alone.
    const ApGlbAstRule &r = mG->mAstRuleArray[m.mRefId];
    const uint16_t *l = list(r.mEleId);
    if (l[0] != 1) {
      note(52, "ERROR:eleLen(%d)", l[0]);
      return nullptr;
    }
    const ApGlbGenEle &e = mG->mGenEleArray[l[1]];
    if (e.mChoice != 2) {
      note(50, "ERROR:mGenEleArray[%d].mChoice(%d)", l[1], e.mChoice);
      return nullptr;
    }
    uint32_t v = read<uint32_t>(at);
    const uint16_t *c = list(e.mChoiceId);
    int eleId = -1;
    const ApGlbAstEle *lit = nullptr;
    if (v < c[0]) {
      eleId = mG->mGenMEleArray[c[1 + v]].mAstEleId;
      lit = &mG->mAstEleArray[eleId];
    }
    if (lit == nullptr || lit->mVal != v) {
      note(51,
           "ERROR:Enum(%s)offset(%d)GenRule(%d)mAstEleArray[%d].mEleName(%s) mVal(%d) enumId(%d)",
           r.mRuleName, m.mOffset, m.mRefId, eleId, lit != nullptr ? lit->mEleName : "",
           lit != nullptr ? lit->mVal : -1, static_cast<int>(v));
      return nullptr;
    }
    *preStr = e.mPreStrId;
    return lit;
  }

  // The shared walk calls these two for its output: the encoder writes literals and values, while
  // the printer drops the literals and writes lines with names.
  virtual void literal(uint16_t at) = 0;
  virtual void member(uint16_t eleId, const char *at, int depth) = 0;
};

// ---------------------------------------------------------------------------------------------

class MapEnc : public MapGen {
 public:
  using MapGen::MapGen;

  // Clears mErrNo for the notes that follow. A list PDU's message is a pointer to its first node;
  // a null one writes nothing and counts as success.
  void pdu(uint16_t ruleId, const char *inMsg) {
    const ApGlbAstRule &r = mG->mAstRuleArray[ruleId];
    mG->mErrNo = 0;
    if (r.mVarType == apMapVar_Record) {
      literal(r.mPreStrId);
      elements(ruleId, inMsg, 0);
      literal(r.mPostStrId);
    } else if (r.mVarType == apMapVar_List) {
      const char *first = read<const char *>(inMsg);
      if (first != nullptr) nodes(ruleId, first, 0, 0);
    } else {
      note(56, "ruleId(%d) VarType(%d) not support encode", ruleId, r.mVarType);
    }
  }

 private:
  // One byte is kept for the NUL: with room for 10 and 6 used, 3 bytes go in and 4 do not. A piece
  // goes in whole or not at all, and shorter ones after it may still fit.
  void put(const void *p, size_t n, const char *what) {
    uint32_t used = mG->mEncStrUsedLen;
    if (used + n >= mG->mEncStrAllocLen) {
      note(55, "ERROR:mEncStrAllocLen(%d)mEncStrUsedLen(%d)%s(%d)", mG->mEncStrAllocLen,
           mG->mEncStrUsedLen, what, static_cast<int>(n));
      return;
    }
    memcpy(mG->mEncStr + used, p, n);
    mG->mEncStrUsedLen = static_cast<uint16_t>(used + n);
    mG->mEncStr[mG->mEncStrUsedLen] = '\0';
  }
  void putText(const char *nul) { put(nul, strlen(nul), "len"); }

  // Offset 0 means no literal. With a length byte in front, a literal holds at most 255 bytes.
  void literal(uint16_t at) override {
    if (at != 0) put(cut(at) + 1, *cut(at), "len");
  }

  // A fixed width applies when mMin and mMax are equal and within 1 to maxWidth. With both at 3, 7
  // is written as 007, and 1234 in full since a width does not cut. With 1 and 5, 7 stays 7.
  void number(const ApGlbAstEle &m, uint32_t v, unsigned maxWidth) {
    char work[80];
    int w = m.mMin == m.mMax && m.mMin >= 1 && m.mMin <= maxWidth ? m.mMin : 0;
    // Fixed widths below ten are zero-padded, ten is blank-padded.
    int n = w == 0    ? snprintf(work, sizeof(work), "%u", v)
            : w == 10 ? snprintf(work, sizeof(work), "%10u", v)
                      : snprintf(work, sizeof(work), "%0*u", w, v);
    put(work, static_cast<size_t>(n), "len");
  }

  // Records, lists and enumerations take the literals of the rule they refer to, plain values
  // those of the member row. An empty list writes neither nodes nor literals.
  void member(uint16_t eleId, const char *at, int depth) override {
    const ApGlbAstEle &m = mG->mAstEleArray[eleId];
    switch (m.mVarType) {
      case apMapVar_Record: {
        const ApGlbAstRule &r = mG->mAstRuleArray[m.mRefId];
        literal(r.mPreStrId);
        elements(m.mRefId, at, depth);
        literal(r.mPostStrId);
        return;
      }
      case apMapVar_List: {
        const char *first = read<const char *>(at);
        if (first == nullptr) return;
        const ApGlbAstRule &r = mG->mAstRuleArray[m.mRefId];
        literal(r.mPreStrId);
        nodes(m.mRefId, first, m.mOffset, depth);
        literal(r.mPostStrId);
        return;
      }
      // Nothing is encoded for this type, though the printer shows it like a list.
      case apMapVar_List2:
        return;
      case apMapVar_Enum: {
        uint16_t pre = 0;
        // A value without a literal is noted in enumLiteral, and nothing of the member is written,
        // its rule's literals included.
        const ApGlbAstEle *lit = enumLiteral(m, at, &pre);
        if (lit == nullptr) return;
        const ApGlbAstRule &r = mG->mAstRuleArray[m.mRefId];
        literal(r.mPreStrId);
        literal(pre);
        put(lit->mEleName, strlen(lit->mEleName), "eleLen");
        literal(r.mPostStrId);
        return;
      }
      default:
        break;
    }
    literal(m.mPreId);
    value(eleId, m, at);
    literal(m.mPostId);
  }

  void value(uint16_t eleId, const ApGlbAstEle &m, const char *at) {
    char work[80];
    switch (m.mVarType) {
      case apMapVar_U32:
        number(m, read<uint32_t>(at), 10);
        return;
      case apMapVar_U16:
        number(m, read<uint16_t>(at), 5);
        return;
      case apMapVar_TextRef:
      case apMapVar_EscText: {
        // A null pointer writes no text, but member still writes the literals around it.
        const char *t = read<const char *>(at);
        if (t != nullptr) putText(t);
        return;
      }
      case apMapVar_TextInline: {
        // Looks one byte beyond mTypeNum, where the NUL of a full text sits. A result above
        // mTypeNum means no NUL was found in that room, so the text is refused.
        size_t n = strnlen(at, static_cast<size_t>(m.mTypeNum) + 1);
        if (n > m.mTypeNum) {
          note(54, "ERROR: len(%d) mAstEleArray[%d].mTypeNum(%d)", static_cast<int>(n), eleId,
               m.mTypeNum);
          return;
        }
        put(at, n, "len");
        return;
      }
      case apMapVar_Char:
      case apMapVar_UChar:
        put(at, 1, "len");
        return;
      case apMapVar_OctInline: {
        uint16_t n = read<uint16_t>(at);
        // A length beyond the member's room would read past it.
        if (n > m.mTypeNum) {
          note(54, "ERROR: len(%d) mAstEleArray[%d].mTypeNum(%d)", n, eleId, m.mTypeNum);
          return;
        }
        put(at + 2, n, "uShort");
        return;
      }
      case apMapVar_OctRef: {
        // Same layout as in setVal: two bytes of length at the start, the pointer eight bytes on.
        const char *p = read<const char *>(at + 8);
        if (p != nullptr) put(p, read<uint16_t>(at), "uShort");
        return;
      }
      case apMapVar_Float: {
        // %g keeps six significant digits: 1234567 is written as 1.23457e+06.
        int n = snprintf(work, sizeof(work), "%g", static_cast<double>(read<float>(at)));
        put(work, static_cast<size_t>(n), "len");
        return;
      }
      case apMapVar_LitByte:
      case apMapVar_Lit:
        putText(m.mEleName);
        return;
      case apMapVar_SkipNum: {
        int n = snprintf(work, sizeof(work), "%d", static_cast<int>(read<uint32_t>(at)));
        put(work, static_cast<size_t>(n), "len");
        return;
      }
      default:
        note(55, "ERROR:VarType(%d) must be imulemented", m.mVarType);
        return;
    }
  }
};

// ---------------------------------------------------------------------------------------------

// The listing goes in line by line; a line that does not fit whole is left out, so the listing
// never passes the buffer and its NUL always fits.
class MapDump : public MapGen {
 public:
  using MapGen::MapGen;

  // Unlike the encoder's pdu, this one does not clear mErrNo; apDumpByMap does so before the call.
  void pdu(uint16_t ruleId, const char *inMsg) {
    const ApGlbAstRule &r = mG->mAstRuleArray[ruleId];
    if (r.mVarType == apMapVar_Record) {
      open(0);
      add("value ");
      add(r.mRuleName);
      add(" ::=\n{\n");
      close();
      elements(ruleId, inMsg, 2);
      line(0, "}\n");
    } else if (r.mVarType == apMapVar_List) {
      open(0);
      add("pointer ");
      add(r.mRuleName);
      add(" ::=\n{\n");
      close();
      const char *first = read<const char *>(inMsg);
      if (first != nullptr) nodes(ruleId, first, 0, 2);
      line(0, "}\n");
    } else {
      note(56, "ruleId(%d) VarType(%d) not support dump", ruleId, r.mVarType);
    }
  }

 private:
  uint32_t mLine = 0;  // where the line being written starts
  // Turns false at the first piece that does not fit; add then ignores the rest of the line and
  // close takes it back.
  bool mFits = true;

  // Begins a line and notes its start. Each open needs a close before the next one, or the start
  // is lost and the NUL is not written.
  void open(int depth) {
    mLine = mG->mTrcIdx;
    mFits = true;
    for (int i = 0; i < depth; ++i) add(" ", 1);
  }
  void add(const char *p, size_t n) {
    if (!mFits) return;
    // Equal is refused as well, which leaves one byte for the NUL that close writes.
    if (mG->mTrcIdx + n >= mG->mTrcStrAllocLen) {
      mFits = false;
      return;
    }
    memcpy(mG->mTrcStr + mG->mTrcIdx, p, n);
    mG->mTrcIdx = static_cast<uint16_t>(mG->mTrcIdx + n);
  }
  void add(const char *nul) { add(nul, strlen(nul)); }
  // The piece must stay under 80 bytes, since vsnprintf returns the full length even when it cuts
  // and add copies that many. Callers format one number at a time.
  void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char work[80];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(work, sizeof(work), fmt, ap);
    va_end(ap);
    add(work, static_cast<size_t>(n));
  }
  void close() {
    // In a buffer of 100, a line of 15 begun at 90 is dropped and the NUL goes to 90. No note is
    // made, so a listing with lines left out still counts as success.
    if (!mFits) mG->mTrcIdx = static_cast<uint16_t>(mLine);
    mG->mTrcStr[mG->mTrcIdx] = '\0';
  }
  void line(int depth, const char *text) {
    open(depth);
    add(text);
    close();
  }
  // The member's name and a blank, opening its line.
  void named(int depth, const ApGlbAstEle &m) {
    open(depth);
    add(m.mVarName);
    add(" ", 1);
  }

  // Literals belong to the encoded text; the listing shows names in their place.
  void literal(uint16_t) override {}

  void number(int depth, const ApGlbAstEle &m, uint32_t v, unsigned maxWidth) {
    // The encoder's width rule again, so the listing shows the same digits as the encoded text.
    int w = m.mMin == m.mMax && m.mMin >= 1 && m.mMin <= maxWidth ? m.mMin : 0;
    named(depth, m);
    if (w == 0)
      addf("%u\n", v);
    else if (w == 10)
      addf("%10u\n", v);
    else
      addf("%0*u\n", w, v);
    close();
  }

  void octets(int depth, const ApGlbAstEle &m, const char *p, uint16_t n) {
    named(depth, m);
    add("'", 1);
    // Octets are printed as they are or as two hex digits each: the bytes 0A and FF give '0AFF'H.
    if (mG->mIsOctetPrintStr == uTrue) {
      add(p, n);
      add("'\n", 2);
    } else {
      for (uint16_t i = 0; i < n; ++i) addf("%.2X", static_cast<unsigned char>(p[i]));
      add("'H\n", 3);
    }
    close();
  }

  void text(int depth, const ApGlbAstEle &m, const char *t, size_t n) {
    named(depth, m);
    add("\"", 1);
    add(t, n);
    add("\"\n", 2);
    close();
  }

  // Nested content is indented by two more blanks. A null list, text or octet pointer gives no
  // line at all.
  void member(uint16_t eleId, const char *at, int depth) override {
    const ApGlbAstEle &m = mG->mAstEleArray[eleId];
    switch (m.mVarType) {
      case apMapVar_Record:
        open(depth);
        add(m.mVarName);
        add("  {\n");
        close();
        elements(m.mRefId, at, depth + 2);
        line(depth, "}\n");
        return;
      case apMapVar_List:
      case apMapVar_List2: {
        const char *first = read<const char *>(at);
        if (first == nullptr) return;
        open(depth);
        add(m.mVarName);
        add("\n", 1);
        close();
        nodes(m.mRefId, first, m.mOffset, depth + 2);
        line(depth, "}\n");
        return;
      }
      case apMapVar_Enum: {
        uint16_t pre = 0;
        const ApGlbAstEle *lit = enumLiteral(m, at, &pre);
        if (lit == nullptr) return;
        // The literal's name stands alone on the line, without the member's name.
        open(depth);
        add(" ", 1);
        add(lit->mVarName);
        add("\n", 1);
        close();
        return;
      }
      case apMapVar_U32:
        number(depth, m, read<uint32_t>(at), 10);
        return;
      case apMapVar_U16:
        number(depth, m, read<uint16_t>(at), 5);
        return;
      case apMapVar_TextRef:
      case apMapVar_EscText: {
        const char *t = read<const char *>(at);
        if (t != nullptr) text(depth, m, t, strlen(t));
        return;
      }
      case apMapVar_TextInline: {
        size_t n = strnlen(at, static_cast<size_t>(m.mTypeNum) + 1);
        if (n > m.mTypeNum) {
          note(54, "ERROR:len(%d) mAstEleArray[%d].mTypeNum(%d)", static_cast<int>(n), eleId,
               m.mTypeNum);
          return;
        }
        text(depth, m, at, n);
        return;
      }
      case apMapVar_Char:
      case apMapVar_UChar:
      case apMapVar_LitByte:
        named(depth, m);
        add(at, 1);
        add("\n", 1);
        close();
        return;
      case apMapVar_OctInline: {
        uint16_t n = read<uint16_t>(at);
        if (n > m.mTypeNum) {
          note(54, "ERROR:len(%d) mAstEleArray[%d].mTypeNum(%d)", n, eleId, m.mTypeNum);
          return;
        }
        octets(depth, m, at + 2, n);
        return;
      }
      case apMapVar_OctRef: {
        const char *p = read<const char *>(at + 8);
        if (p != nullptr) octets(depth, m, p, read<uint16_t>(at));
        return;
      }
      case apMapVar_Float:
        named(depth, m);
        addf("%g\n", static_cast<double>(read<float>(at)));
        close();
        return;
      case apMapVar_Lit:
        open(depth);
        add(m.mVarName);
        add("\n", 1);
        close();
        return;
      case apMapVar_SkipNum:
        named(depth, m);
        addf("%d\n", static_cast<int>(read<uint32_t>(at)));
        close();
        return;
      default:
        note(55, "ERROR:VarType(%d) must be imulemented", m.mVarType);
        return;
    }
  }
};

}  // namespace

// Sets up the handle, walks the message and leaves the text in the caller's buffer, which must
// have at least one byte for the first NUL. Failures show in mErrNo after the walk. The length is
// then 0, though the pieces that fitted are still in the buffer when apEncFail gets it.
Boolean apEncByMap(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr, uint16_t *encStrUsedLen,
                   uint16_t encStrAllocLen) {
  glb->mEncStr = *encStr;
  glb->mEncStr[0] = '\0';
  glb->mEncStrUsedLen = 0;
  glb->mEncStrAllocLen = encStrAllocLen;
  glb->mErrPtr = glb->mErrMsg;
  glb->mErrMsg[0] = '\0';
  glb->mInMsg = static_cast<char *>(inMsg);
  MapEnc(glb).pdu(glb->mPDUArray[pduNum].mRuleId, static_cast<const char *>(inMsg));
  if (glb->mErrNo != 0) {
    *encStrUsedLen = 0;
    apEncFail(glb, pduNum, inMsg, *encStr, encStrAllocLen);
    return uFalse;
  }
  *encStrUsedLen = glb->mEncStrUsedLen;
  (*encStr)[glb->mEncStrUsedLen] = '\0';
  return uTrue;
}

// Prints the record as readable lines. mErrNo and mTrcIdx must be zero before the walk, as MapDump
// goes on from the values it finds. A nonzero mErrNo fails the call, but the lines written stay in
// trcStr.
Boolean apDumpByMap(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                    Boolean isOctetPrintStr) {
  glb->mTrcStr = trcStr;
  glb->mTrcStr[0] = '\0';
  glb->mTrcStrAllocLen = trcStrAllocLen;
  glb->mIsOctetPrintStr = isOctetPrintStr;
  glb->mErrNo = 0;
  glb->mErrPtr = glb->mErrMsg;
  glb->mErrMsg[0] = '\0';
  glb->mTrcIdx = 0;
  glb->mInMsg = static_cast<char *>(inMsg);
  MapDump(glb).pdu(glb->mPDUArray[pduNum].mRuleId, static_cast<const char *>(inMsg));
  if (glb->mErrNo == 0) return uTrue;
  ULOG(APP, CRIT,
       "ERROR:DumpPDU(%d)ErrNo(%d)ErrMsg(%s)inMsg(%p)trcStr(%p)trcStrAllocLen(%d)isOctetPrintStr(%"
       "d)",
       pduNum, glb->mErrNo, glb->mErrMsg, inMsg, static_cast<void *>(trcStr), trcStrAllocLen,
       static_cast<int>(isOctetPrintStr));
  return uFalse;
}
