// Decoder of table-driven grammars: a backtracking walk over the node graph. Rule and element
// frames go on the handle's stack; a mismatch unwinds it to the nearest frame that still has a
// way on. Matched bytes gather in the selection and go into the record at the offsets the
// abstract-syntax rows give.
#include <cstdlib>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/Ap/ApMap.h"

// A failure line of the decode under way, bounded with the other decode failures
// (apDecLineDue): the lines of the first failing decode of an outage, the rest counted.
#define MAPDEC_FAIL_LOG(...)        \
  do {                              \
    if (apDecLineDue())             \
      ULOG(APP, CRIT, __VA_ARGS__); \
    else                            \
      uLogDropped();                \
  } while (0)

namespace {

constexpr uint16_t kRunning = 1;  // mErrNo while nodes run
// Push raises mStkCur before it writes, so slot 0 stays unused and mStkCur == 0 means an empty
// stack.
constexpr uint16_t kStkTop = kApStkNum - 1;
constexpr uint8_t kRuleFrame = apNode_Ptr;
constexpr uint8_t kEleFrame = apNode_Elr;

// Walks the tables one node at a time, with mNode naming the next. The rest of the changing state
// is on the handle. Rule and element nodes push frames that save it, byte nodes move the input on
// and fill the selection, value nodes empty the selection into the record, and a mismatch makes
// unwind pick a frame and put its state back. apDecByMap must have set up the handle first.
class MapDec {
 public:
  MapDec(ApGlb *g, uint16_t pduNum, const char *text)
      : mG(g), mPdu(pduNum), mText(text), mRec(g->mDecMsg) {}

  // The loop ends when a step changes mErrNo: 0 is a finished decode, another number a failure.
  void run(uint16_t start) {
    mNode = start;
    while (mG->mErrNo == kRunning) step();
  }

 private:
  ApGlb *mG;
  uint16_t mPdu;
  const char *mText;
  char *mRec;
  uint16_t mNode = 0;

  void fail(uint16_t no) { mG->mErrNo = no; }

  // The operator's failure lines hold no text from outside: the text goes to a debug level,
  // masked and bounded, escaped only for a line that is written.
  void debugText(const char *what, const char *text, uint32_t len) const {
    if (mG->mNoLogText == uTrue || !(g_logLev & ulog::DEB3) || !(g_procMask & ulog::APP) ||
        !apDecLineDue())
      return;
    char shown[kULogTextBufLen];
    apGlbShowText(mG, mPdu, text, len, shown, sizeof(shown));
    ULOG(APP, DEB3, "DecodePDU(%d) %s[\n%s]", mPdu, what, shown);
  }
  // A number that does not fit its field: its length and where the decode stands.
  void tooLarge(const char *what, const char *sel, uint32_t len) const {
    MAPDEC_FAIL_LOG("%s value too large(length %u at %d of %d)", what, len, mG->mInLen,
                    mG->mInStrLen);
    debugText("value", sel, len);
  }

  // End of text gives -1, which no byte can equal, so a class test fails there. The cast keeps
  // bytes of 128 and above positive for use as table indexes.
  int byteAt(uint32_t pos) const {
    return pos < mG->mInStrLen ? static_cast<unsigned char>(mText[pos]) : -1;
  }
  bool inClass(uint16_t rcc, uint32_t pos) const {
    int c = byteAt(pos);
    return c >= 0 && mG->mRccArray[rcc].mByte[c] != 0;
  }
  uint8_t kindOf(uint16_t node) const { return mG->mByteArray[node].mChoice; }
  ApDecStk &top() { return mG->mStkVal[mG->mStkCur]; }

  // Adds all n bytes or none. No NUL is written, so readers of mSelStr must go by mSelLen.
  bool selAdd(const char *p, uint32_t n) {
    if (mG->mSelLen + n > kApSelStrLen) {
      fail(35);
      return false;
    }
    memcpy(mG->mSelStr + mG->mSelLen, p, n);
    mG->mSelLen = static_cast<uint16_t>(mG->mSelLen + n);
    return true;
  }

  // The arena block whose address goes into the field at offset field of the PDU record.
  char *block(uint32_t size, uint32_t field) {
    // The field counts from the PDU record and the arena from its own start: field 40 in a record
    // placed at 1000 gives 1040.
    uint32_t place = field + mG->mPDUOffset;
    char *p = static_cast<char *>(genSlistNextPtr(mG->mSList, size, place, uFalse));
    if (p == nullptr) {
      MAPDEC_FAIL_LOG("ERROR:size(%d)offset(%d) %s", static_cast<int>(size),
                      static_cast<int>(place), errorData.string);
      fail(20);
    }
    return p;
  }

  // ---- stack

  bool push(uint16_t row, uint8_t kind) {
    // Saves the positions as they are before the node's work, for unwinding to put back. For an
    // element frame, elr later replaces mOffset with the member's place.
    if (mG->mStkCur >= kStkTop) {
      MAPDEC_FAIL_LOG("ERROR:STACK_INC_ERROR");
      fail(7);
      return false;
    }
    ApDecStk &f = mG->mStkVal[++mG->mStkCur];
    f.mCId = row;
    f.mIdx = 0;
    f.mChoice = kind;
    f.mIsAlt = 0;
    f.mInLen = mG->mInLen;
    f.mSelLen = mG->mSelLen;
    f.mOffset = mG->mOffset;
    f.mGlbBtr = nullptr;
    return true;
  }

  // Leaving a member's frame moves mOffset back to the record that holds the member. If the frame
  // below has offset 0 and the member sits at 24, elr had set 24 and this makes it 0 again. Input
  // and selection are not touched, since frames are popped after a match as well as after a
  // mismatch.
  bool pop() {
    if (mG->mStkCur == 0) {
      MAPDEC_FAIL_LOG("ERROR:STACK_DEC_ERROR");
      fail(8);
      return false;
    }
    const ApDecStk &f = top();
    if (f.mChoice == kEleFrame && (mG->mElrArray[f.mCId].mBitMask & apBit_Member) != 0)
      mG->mOffset = mG->mStkCur > 1 ? mG->mStkVal[mG->mStkCur - 1].mOffset : 0;
    --mG->mStkCur;
    return true;
  }

  // The record that holds the member of the element frame on top: the enclosing frame's, as
  // the frame of a member record or list keeps that record or the list's last node.
  uint16_t holder() const {
    // Gives the offset pop would go back to, as marks are written while the frame is still on the
    // stack.
    const ApDecStk &f = mG->mStkVal[mG->mStkCur];
    if ((mG->mElrArray[f.mCId].mBitMask & apBit_Member) == 0) return f.mOffset;
    return mG->mStkCur > 1 ? mG->mStkVal[mG->mStkCur - 1].mOffset : 0;
  }

  // ---- values

  // A member's mark in the record at offset base: presence bits or its choice number.
  void mark(uint16_t eleId, uint16_t base) {
    // Presence bits are ORed in because members may share a byte: 0x04 over 0x01 leaves 0x05. A
    // choice number takes two bytes and replaces an earlier one.
    const ApGlbAstEle &m = mG->mAstEleArray[eleId];
    char *at = mRec + base + m.mPos;
    if (m.mEleChoice == 1) {
      *at = static_cast<char>(*at | static_cast<char>(m.mVal & 0xFF));
    } else if (m.mEleChoice == 2) {
      uint16_t v = m.mVal;
      memcpy(at, &v, sizeof(v));
    }
  }

  // Decimal digits, at most maxDigits of them and not above max at that width.
  static bool decimal(const char *s, uint32_t n, uint32_t maxDigits, const char *max,
                      uint32_t *out) {
    // At full width, digits compare byte by byte in the order of their numbers, so "65536" is
    // refused against "65535" before any arithmetic, and "9999" needs no comparison. Leading zeros
    // count: "000080" is too long for five digits. Empty text is refused.
    if (n == 0 || n > maxDigits || (n == maxDigits && memcmp(s, max, n) > 0)) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    *out = v;
    return true;
  }

  // Stores the selection at the current record offset plus the member's own, then empties it for
  // the next value. On false the failure number is set. Presence bits are set here; a choice
  // number is left to the callers, which pass mark the right record.
  bool setVal(uint16_t eleId) {
    const ApGlbAstEle &m = mG->mAstEleArray[eleId];
    uint32_t off = static_cast<uint32_t>(mG->mOffset) + m.mOffset;
    char *at = mRec + off;
    const char *sel = mG->mSelStr;
    uint32_t len = mG->mSelLen;
    if (m.mEleChoice == 1) mark(eleId, mG->mOffset);
    switch (m.mVarType) {
      case apMapVar_Record:
      case apMapVar_List:
        fail(25);
        return false;
      case apMapVar_U32:
      case apMapVar_SkipNum: {
        uint32_t v;
        if (!decimal(sel, len, 10, "4294967295", &v)) {
          tooLarge("ERROR:AP_UINT", sel, len);
          fail(25);
          return false;
        }
        memcpy(at, &v, sizeof(v));
        // The number is also kept on the handle, where a later skip node takes it as a byte count.
        if (m.mVarType == apMapVar_SkipNum) {
          mG->mIsPresentSkipNum = uTrue;
          mG->mSkipNum = v;
        }
        break;
      }
      case apMapVar_U16: {
        uint32_t v;
        if (!decimal(sel, len, 5, "65535", &v)) {
          tooLarge("ERROR:AP_USHORT", sel, len);
          fail(25);
          return false;
        }
        uint16_t s = static_cast<uint16_t>(v);
        memcpy(at, &s, sizeof(s));
        break;
      }
      case apMapVar_EscText:
        // The escapes are undone in the selection itself, which can only get shorter, so sel stays
        // valid and len is the new length.
        len = apDecChangeEsc(mG->mSelStr, static_cast<uint16_t>(len));
        [[fallthrough]];
      case apMapVar_TextRef: {
        char *copy = block(len + 1, off);
        if (copy == nullptr) return false;
        memcpy(copy, sel, len);
        copy[len] = '\0';
        memcpy(at, &copy, sizeof(copy));
        break;
      }
      case apMapVar_TextInline:
        // A text of exactly mTypeNum bytes passes and its NUL lands at index mTypeNum, so the
        // member needs mTypeNum + 1 bytes.
        if (len > m.mTypeNum) {
          MAPDEC_FAIL_LOG("ERROR:AP_CHARNUM_Has_LargeData");
          fail(24);
          return false;
        }
        memcpy(at, sel, len);
        at[len] = '\0';
        break;
      case apMapVar_Char:
      case apMapVar_UChar:
        if (len != 1) {
          MAPDEC_FAIL_LOG("ERROR:AP_CHAR_UCHAR_Has_NOTDataOne");
          fail(25);
          return false;
        }
        *at = sel[0];
        break;
      case apMapVar_OctInline: {
        if (len > m.mTypeNum) {
          MAPDEC_FAIL_LOG(
              "ERROR:AP_OCTETNUM_Has_LargeData mAstEleArray[%d].mTypeNum(%d) mSelLen(%d)", eleId,
              m.mTypeNum, static_cast<int>(len));
          fail(27);
          return false;
        }
        uint16_t n = static_cast<uint16_t>(len);
        memcpy(at, &n, sizeof(n));
        memcpy(at + 2, sel, len);
        break;
      }
      case apMapVar_OctRef: {
        // The length sits at the member's start and the pointer eight bytes on, hence off + 8.
        char *copy = block(len, off + 8);
        if (copy == nullptr) return false;
        memcpy(copy, sel, len);
        uint16_t n = static_cast<uint16_t>(len);
        memcpy(at, &n, sizeof(n));
        memcpy(at + 8, &copy, sizeof(copy));
        break;
      }
      case apMapVar_Float: {
        char work[80];  // numbers are read from a bounded copy
        // strtof needs a NUL, which the selection lacks. Bytes past 79 are left out, and text that
        // is no number gives 0.
        uint32_t n = len < sizeof(work) - 1 ? len : sizeof(work) - 1;
        memcpy(work, sel, n);
        work[n] = '\0';
        float v = strtof(work, nullptr);
        memcpy(at, &v, sizeof(v));
        break;
      }
      case apMapVar_LitByte:
      case apMapVar_Lit:
        break;
      default:
        MAPDEC_FAIL_LOG("ERROR:VarType(%d) must be implemented", m.mVarType);
        fail(19);
        return false;
    }
    mG->mSelLen = 0;
    return true;
  }

  // ---- list nodes

  bool startNode() {
    // Adds a node to the innermost open list and makes it the current record. The search goes from
    // the top of the stack down to index 2. If no list member is found, the PDU itself must be a
    // list, and its rule frame at index 1 serves as the list's frame.
    uint16_t ruleId = 0;
    uint16_t frame = 0;
    for (uint16_t i = mG->mStkCur; i >= 2; --i) {
      const ApDecStk &f = mG->mStkVal[i];
      if (f.mChoice != kEleFrame) continue;
      const ApGlbElr &e = mG->mElrArray[f.mCId];
      const ApGlbAstEle &m = mG->mAstEleArray[e.mAstEleId];
      if ((e.mBitMask & apBit_Member) != 0 && m.mVarType == apMapVar_List) {
        frame = i;
        ruleId = m.mRefId;
        break;
      }
    }
    bool pduLevel = frame == 0;
    if (pduLevel) {
      if (mG->mAstRuleArray[mG->mPDURuleId].mVarType != apMapVar_List || mG->mStkCur == 0 ||
          mG->mStkVal[1].mChoice != kRuleFrame) {
        MAPDEC_FAIL_LOG("ERROR:mGetEle Structl inc");
        fail(14);
        return false;
      }
      frame = 1;
      ruleId = mG->mPtrArray[mG->mStkVal[1].mCId].mAstRuleId;
    }
    // The frame's offset is where the new node's address goes: first the list's head pointer,
    // later the last node, which begins with its link. With the head at 16 and a node made at 200,
    // the frame moves to 200, and a second node at 264 is linked from there.
    ApDecStk &f = mG->mStkVal[frame];
    uint32_t link = f.mOffset;
    // A link filled earlier in this decode: the list goes on from its last node.
    for (uint16_t i = 0; i < mG->mLstNth; ++i) {
      if (mG->mLstVal[i] != link) continue;
      char *n;
      memcpy(&n, mRec + link, sizeof(n));
      // Nodes are cleared when made, so the last one has a null link and stops this walk.
      while (n != nullptr) {
        link = static_cast<uint32_t>(n - mRec);
        char *next;
        memcpy(&next, n, sizeof(next));
        n = next;
      }
      break;
    }
    const ApGlbAstRule &r = mG->mAstRuleArray[ruleId];
    uint32_t size = r.mSize < sizeof(char *) ? sizeof(char *) : r.mSize;
    // Checked before the block is taken, so that no node is made whose link mLstVal could not
    // record.
    if (mG->mLstNth >= kApLstNum) {
      MAPDEC_FAIL_LOG("ERROR:size(%d)offset(%d) %s", static_cast<int>(size),
                      static_cast<int>(link + mG->mPDUOffset), "no list link left");
      fail(20);
      return false;
    }
    char *node = block(size, link);
    if (node == nullptr) return false;
    uintptr_t off = static_cast<uintptr_t>(node - mRec);
    if (off > 0xFFFF) {
      // Offsets are 16-bit: a node beyond them is refused rather than wrapped.
      genSlistDelOffset(mG->mSList);
      MAPDEC_FAIL_LOG("ERROR:size(%d)offset(%d) %s", static_cast<int>(size),
                      static_cast<int>(link + mG->mPDUOffset), "node beyond 16-bit offsets");
      fail(20);
      return false;
    }
    // The whole node is cleared, so a member the text never reaches reads as absent.
    memset(node, 0, size);
    memcpy(mRec + link, &node, sizeof(node));
    mG->mLstVal[mG->mLstNth++] = static_cast<uint16_t>(link);
    // Members that follow go into the new node. The frame keeps its offset too, to link the next
    // node and to bring mOffset back here when a member's frame is popped.
    mG->mOffset = static_cast<uint16_t>(off);
    f.mOffset = mG->mOffset;
    if (pduLevel) ++mG->mStructlIdx;
    return true;
  }

  // ---- unwinding

  void unwind() {
    // Goes down from the top of the stack to a frame with another way on, popping those that have
    // none. It ends with mNode set to that way or with a failure number. The handle's positions go
    // back, but what the failed way wrote to the record stays there.
    for (;;) {
      if (mG->mStkCur == 0) {
        MAPDEC_FAIL_LOG("ERROR:NO Stack");
        fail(10);
        return;
      }
      ApDecStk &f = top();
      if (f.mChoice == kRuleFrame) {
        const ApGlbPtr &p = mG->mPtrArray[f.mCId];
        if ((p.mBitMask & apBit_Alt) != 0 && f.mIsAlt == 0) {
          // The frame stays on the stack while its alternative runs. If that fails too, mIsAlt
          // shows the choice is used up and the frame is popped.
          f.mIsAlt = 1;
          mG->mInLen = f.mInLen;
          mG->mSelLen = f.mSelLen;
          mG->mOffset = f.mOffset;
          mNode = p.mAltId;
          return;
        }
        // With mIsAlt set on the set's frame, failElr passes over the set's alternative and ele
        // ends the set after the round in hand. A depth above 3 keeps the index looked at from
        // being the unused slot 0.
        if ((p.mBitMask & apBit_Once) != 0 && mG->mStkCur > 3) {
          ApDecStk &s = mG->mStkVal[mG->mStkCur - 3];
          if (s.mChoice == kEleFrame && (mG->mElrArray[s.mCId].mBitMask & apBit_Set) != 0)
            s.mIsAlt = 1;  // a set member failed
        }
        if (!pop()) return;
        continue;
      }
      if (f.mChoice != kEleFrame) {
        MAPDEC_FAIL_LOG("ERROR:mStkVal[%d].mChoice(%d)", mG->mStkCur, f.mChoice);
        fail(11);
        return;
      }
      if (failElr(f)) return;
    }
  }

  // An element frame on top while unwinding; true when a node was chosen or the decode failed.
  bool failElr(ApDecStk &f) {
    // Input and selection go back to the end of the last completed round, as ele moves the
    // snapshot on: with three rounds done and a fourth broken off, the three are kept. False tells
    // unwind that the frame was popped and the next one is due.
    const ApGlbElr &e = mG->mElrArray[f.mCId];
    mG->mInLen = f.mInLen;
    mG->mSelLen = f.mSelLen;
    if (f.mIsAlt == 0) {
      if ((e.mBitMask & apBit_Alt) != 0) {
        f.mIsAlt = 1;
        mG->mOffset = f.mOffset;
        mNode = e.mAltId;
        return true;
      }
      if (f.mIdx > 0) {
        // Ends after completed rounds: a member record's choice number counts from the member
        // record itself. A list frame's own offset is its last node, whose link a mark would
        // overwrite, so a list member is marked where it is held.
        const ApGlbAstEle &m = mG->mAstEleArray[e.mAstEleId];
        bool own = m.mEleChoice == 2 && m.mVarType == apMapVar_Record;
        mark(e.mAstEleId, own ? f.mOffset : holder());
        return pop() ? goTo(e.mOutId) : true;
      }
      // No round was completed. A required element passes the mismatch on, and so does one
      // followed by a bte node, since going there would record a set member that was not matched.
      // !pop() is false after a good pop, which keeps unwind going.
      if (e.mMin != 0 || kindOf(e.mOutId) == apNode_Bte) return !pop();
      return pop() ? goTo(e.mOutId) : true;
    }
    if (f.mIdx == 0 && e.mMin != 0) return !pop();
    return pop() ? goTo(e.mOutId) : true;
  }

  bool goTo(uint16_t node) {
    mNode = node;
    return true;
  }

  // ---- nodes

  void step() {
    const ApGlbByte &b = mG->mByteArray[mNode];
    uint16_t row = b.mChoiceId;
    switch (b.mChoice) {
      case apNode_Alt:
      case apNode_Car:
        altCar();
        return;
      case apNode_Ptr:
        if (push(row, kRuleFrame)) mNode = mG->mPtrArray[row].mInId;
        return;
      case apNode_Pte:
        pte(mG->mPteArray[row]);
        return;
      case apNode_Elr:
        elr(row);
        return;
      case apNode_Ele:
        ele(mG->mEleArray[row]);
        return;
      case apNode_Sng:
        sng(mG->mSngArray[row]);
        return;
      case apNode_Rca:
        rca(mG->mRcaArray[row]);
        return;
      case apNode_Lst: {
        const ApGlbLst &l = mG->mLstArray[row];
        // With this bit the next byte is tested before a node is made, so a list that has ended
        // gains no empty node.
        if ((l.mBitMask & apBit_LookAhead) != 0 && !inClass(l.mRccId, mG->mInLen)) {
          unwind();
          return;
        }
        if (startNode()) mNode = l.mOutId;
        return;
      }
      case apNode_Skp:
        skp(mG->mSkpArray[row]);
        return;
      case apNode_Bte:
        // bte uses mPos as an index into mBraOpt for kind 3, so the range is checked before the
        // call.
        if (mG->mBteArray[row].mBChoice != 3 || mG->mBteArray[row].mPos < sizeof(mG->mBraOpt)) {
          bte(mG->mBteArray[row]);
          return;
        }
        break;  // a once-only bit outside the eight bytes: the table is broken
      default:
        break;
    }
    MAPDEC_FAIL_LOG(
        "ERROR:DecodePDU(%d)Errno(%d)byteId(%d)choice(%d)choiceId(%d)inStrLen(%d)UsedLen(%d)[%s at "
        "%d of %d]",
        mPdu, 4, mNode, b.mChoice, row, mG->mInStrLen, mG->mInLen, apPduName(mG, mPdu), mG->mInLen,
        mG->mInStrLen);
    debugText("text", mText, mG->mInStrLen);
    fail(4);
  }

  // Follows a chain of byte nodes. Alt nodes look ahead with mAltLen and take nothing; Car nodes
  // take the byte at mInLen. Reaching a node of another kind is a match. If the chain breaks,
  // input and selection go back to its start and unwind looks for another way.
  void altCar() {
    // With the text used up, one frame left on the stack ends the decode as a success; a deeper
    // stack still has something open and is unwound.
    if (mG->mInLen >= mG->mInStrLen) {
      if (mG->mStkCur == 1)
        mG->mErrNo = 0;
      else
        unwind();
      return;
    }
    uint16_t inLen = mG->mInLen;
    uint16_t selLen = mG->mSelLen;
    mG->mAltLen = mG->mInLen;
    uint16_t n = mNode;
    for (;;) {
      const ApGlbByte &b = mG->mByteArray[n];
      if (b.mChoice == apNode_Alt) {
        const ApGlbAlt &a = mG->mAltArray[b.mChoiceId];
        int c = byteAt(mG->mAltLen);
        // Entry 0 means the byte has no way on. Otherwise entry and mDiff add up to the next node:
        // 12 with mDiff 100 leads to node 112.
        uint16_t t = c < 0 ? 0 : mG->mLccArray[a.mLccId].mCdr[c];
        if (t == 0) break;
        ++mG->mAltLen;
        n = static_cast<uint16_t>(t + a.mDiff);
      } else if (b.mChoice == apNode_Car) {
        const ApGlbCar &r = mG->mCarArray[b.mChoiceId];
        int c = byteAt(mG->mInLen);
        uint16_t t = c < 0 ? 0 : mG->mLccArray[r.mLccId].mCdr[c];
        if (t == 0) break;
        // A cut byte is matched and taken but kept out of the selection, so it does not become
        // part of a value.
        if (r.mIsCut == 0 && !selAdd(mText + mG->mInLen, 1)) return;
        ++mG->mInLen;
        mG->mAltLen = mG->mInLen;
        n = static_cast<uint16_t>(t + r.mDiff);
        // The text ended and the next node would need one more byte. mEndId gives the way on;
        // without it the loop would break and undo the match.
        if (mG->mInLen >= mG->mInStrLen && r.mEndId != 0 && kindOf(n) == apNode_Alt) {
          mNode = r.mEndId;
          return;
        }
      } else {
        mNode = n;
        return;
      }
    }
    mG->mInLen = inLen;
    mG->mSelLen = selLen;
    unwind();
  }

  // Ends a rule. The PDU's own rule ends the decode if its frame is the one left. Otherwise the
  // rule frames above the calling element are dropped and the element's end node comes next. Their
  // untried alternatives go with them, so a finished rule is not matched again in another way.
  void pte(const ApGlbPte &p) {
    if (p.mPtrId == mG->mPDUByteId) {
      if (mG->mStkCur == 1) {
        mG->mErrNo = 0;
      } else {
        MAPDEC_FAIL_LOG("ERROR:STACK_IS_NOT_CLEAN");
        fail(6);
      }
      return;
    }
    while (mG->mStkCur > 0 && top().mChoice == kRuleFrame) pop();
    if (mG->mStkCur == 0) {
      pop();  // logs and fails with 8
      return;
    }
    mNode = mG->mElrArray[top().mCId].mEleId;
  }

  // The first byte decides whether the element is entered. Outside the class, an optional element
  // is skipped without a frame and a required one unwinds.
  void elr(uint16_t row) {
    const ApGlbElr &e = mG->mElrArray[row];
    if (!inClass(e.mRccId, mG->mInLen)) {
      if (e.mMin != 0)
        unwind();
      else
        mNode = e.mOutId;
      return;
    }
    if (!push(row, kEleFrame)) return;
    ApDecStk &f = top();
    if ((e.mBitMask & apBit_Member) != 0) {
      const ApGlbAstEle &m = mG->mAstEleArray[e.mAstEleId];
      uint32_t off = static_cast<uint32_t>(mG->mOffset) + m.mOffset;
      if (off > 0xFFFF) {
        MAPDEC_FAIL_LOG("ERROR:size(%d)offset(%d) %s", 0, static_cast<int>(off),
                        "member beyond 16-bit offsets");
        fail(20);
        return;
      }
      mG->mOffset = static_cast<uint16_t>(off);
      // The presence bytes are cleared again because an earlier try may have marked members in
      // this same place.
      if (m.mVarType == apMapVar_Record)
        memset(mRec + off, 0, mG->mAstRuleArray[m.mRefId].mBitMaskTypeLen);
    }
    if ((e.mBitMask & apBit_Set) != 0) {
      // The node numbered right after the set's element node must be its closing row, which holds
      // the class that ends the set and the mask of required members.
      f.mGlbBtr = &mG->mBtrArray[mG->mByteArray[mNode + 1].mChoiceId];
      if (mG->mBraCur != 0) {
        MAPDEC_FAIL_LOG("ERROR:BRACUR_IS_ZERO");
        fail(6);
        return;
      }
      mG->mBraMan = 0;
      memset(mG->mBraOpt, 0, sizeof(mG->mBraOpt));
      mG->mBraCur = 1;
    }
    // Replaces the offset saved by push with the member's place, which frames above this one go
    // back to when popped.
    f.mOffset = mG->mOffset;
    mNode = e.mInId;
  }

  // Ends one round of an element: stores the value if there is one, marks the member, then leaves
  // or goes round again. Marking comes first, as holder reads the frame that leaving pops.
  void ele(const ApGlbEle &e) {
    if (mG->mStkCur == 0 || top().mChoice != kEleFrame) {
      MAPDEC_FAIL_LOG("ERROR:mStkVal[%d].mChoice(%d)", mG->mStkCur, top().mChoice);
      fail(11);
      return;
    }
    ApDecStk &f = top();
    uint16_t member = e.mAstEleId;
    if ((e.mBitMask & apBit_Sng) != 0) {
      member = mG->mSngArray[mG->mByteArray[e.mSngId].mChoiceId].mAstEleId;
      if (!setVal(member)) return;
    }
    if ((e.mBitMask & apBit_Member) != 0) {
      mark(member, holder());
    }
    if ((e.mBitMask & apBit_Once) != 0) {
      if (pop()) mNode = e.mOutId;
      return;
    }
    // Counts the round just ended. With mMax 3, the third round finds mIdx at 2, gives 3 and
    // leaves.
    uint32_t rounds = static_cast<uint32_t>(f.mIdx) + 1;
    if ((e.mBitMask & apBit_Set) != 0) {
      const ApGlbBtr *btr = f.mGlbBtr;
      // A byte of the closing class ends the set. The required members must all have left their
      // bits by then: 0x03 against 0x07 fails with 34.
      if (btr != nullptr && inClass(btr->mRccId, mG->mInLen)) {
        if (mG->mBraMan != btr->mManVal) {
          MAPDEC_FAIL_LOG("ERROR:AP_SET_MANDATORY_MISSING mBraMan(%x) Val(%x)", mG->mBraMan,
                          btr->mManVal);
          fail(34);
          return;
        }
        if (pop()) mNode = e.mOutId;
        return;
      }
      if (f.mIsAlt != 0 || rounds >= e.mMax) {
        if (pop()) mNode = e.mOutId;
        return;
      }
    } else if (rounds >= e.mMax) {
      if (pop()) mNode = e.mOutId;
      return;
    }
    // A round that took no text would repeat for ever: the repetition ends there.
    if (mG->mInLen == f.mInLen) {
      if (pop()) mNode = e.mOutId;
      return;
    }
    // Moves the snapshot on, so a later mismatch gives back the broken round alone. mIdx stops at
    // 255, so rounds does not pass 256.
    f.mInLen = mG->mInLen;
    f.mSelLen = mG->mSelLen;
    if (f.mIdx < 0xFF) ++f.mIdx;
    mNode = e.mInId;
  }

  // Stores the selection in a member. Two such nodes in a row are an enumeration: the first names
  // the matched literal, the second the member that gets its mVal, in four bytes.
  void sng(const ApGlbSng &s) {
    const ApGlbByte &next = mG->mByteArray[s.mOutId];
    if (next.mChoice == apNode_Sng) {
      // An enumeration value matched: the literal's value goes into the enumeration member.
      const ApGlbSng &s2 = mG->mSngArray[next.mChoiceId];
      const ApGlbAstEle &m2 = mG->mAstEleArray[s2.mAstEleId];
      uint32_t v = mG->mAstEleArray[s.mAstEleId].mVal;
      memcpy(mRec + mG->mOffset + m2.mOffset, &v, sizeof(v));
      mG->mSelLen = 0;
      mark(s2.mAstEleId, mG->mOffset);
      mNode = s2.mOutId;
      return;
    }
    if (!setVal(s.mAstEleId)) return;
    mark(s.mAstEleId, mG->mOffset);
    mNode = s.mOutId;
  }

  // Takes as many bytes of the class as it can and does not try a shorter run later. With mMin 2
  // and mMax 4 over digits, "12345" leaves the 5, while "1a" puts the input back and unwinds.
  void rca(const ApGlbRca &r) {
    uint16_t inLen = mG->mInLen;
    uint16_t selLen = mG->mSelLen;
    uint32_t n = 0;
    while (n < r.mMax && inClass(r.mRccId, mG->mInLen)) {
      if (r.mIsCut == 0 && !selAdd(mText + mG->mInLen, 1)) return;
      ++mG->mInLen;
      ++n;
    }
    if (n < r.mMin) {
      mG->mInLen = inLen;
      mG->mSelLen = selLen;
      unwind();
      return;
    }
    mNode = r.mOutId;
  }

  // Takes as many bytes as an earlier number said, whatever they are. The selection must be empty,
  // or they would be mixed with other text. Each number serves one skip.
  void skp(const ApGlbSkp &s) {
    if (mG->mIsPresentSkipNum != uTrue) {
      MAPDEC_FAIL_LOG("ERROR:mGetSkip mIsPresentSkipNum is uFalse");
      fail(20);
      return;
    }
    if (mG->mSelLen != 0) {
      MAPDEC_FAIL_LOG("ERROR:mGetSkip mSelLen is not 0");
      fail(20);
      return;
    }
    mG->mIsPresentSkipNum = uFalse;
    // A count of 10 with 25 bytes left goes on to the next node with 15; with 4 left it takes the
    // 4 and stops.
    uint32_t rest = static_cast<uint32_t>(mG->mInStrLen - mG->mInLen);
    if (rest < mG->mSkipNum) {
      // The count runs past the text: the rest is taken and the decode ends here.
      if (!selAdd(mText + mG->mInLen, rest)) return;
      mG->mInLen = mG->mInStrLen;
      mG->mErrNo = 0;
      return;
    }
    if (!selAdd(mText + mG->mInLen, mG->mSkipNum)) return;
    mG->mInLen = static_cast<uint16_t>(mG->mInLen + mG->mSkipNum);
    mNode = s.mOutId;
  }

  // Records a set member and refuses it a second time. Optional members have bits in mBraOpt;
  // required ones share the mask mBraMan, which ele compares when the set closes. Other kinds pass
  // straight on.
  void bte(const ApGlbBte &b) {
    if (b.mBChoice == 3) {
      uint8_t bits = static_cast<uint8_t>(b.mVal & 0xFF);
      if ((mG->mBraOpt[b.mPos] & bits) != 0) {
        MAPDEC_FAIL_LOG("ERROR: AP_SET_OPTIONAL_DUP %s pos(%d)val(%x)",
                        mG->mAstEleArray[b.mAstEleId].mVarName, b.mPos, b.mVal);
        fail(32);
        return;
      }
      mG->mBraOpt[b.mPos] = static_cast<uint8_t>(mG->mBraOpt[b.mPos] | bits);
    } else if (b.mBChoice == 2) {
      if ((mG->mBraMan & b.mVal) != 0) {
        MAPDEC_FAIL_LOG("ERROR: AP_SET_MANDATORY_DUP %s pos(%d)val(%x)",
                        mG->mAstEleArray[b.mAstEleId].mVarName, b.mPos, b.mVal);
        fail(33);
        return;
      }
      mG->mBraMan |= b.mVal;
    }
    mNode = b.mPteId;
  }
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that isHex accepts. Setting bit 0x20 makes a letter small, so B is read as b
// and gives 11.
int hexVal(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

uint16_t apMapIsLCmp(const ApGlb *glb, uint16_t pduNum) { return glb->mPDUArray[pduNum].mIsLCmp; }

// Undoes percent escapes in place and returns the new length, without a NUL. Writing stays at or
// behind reading. "a%20b" becomes "a b", 5 bytes to 3. A decoded character is not looked at again,
// so "%2541" gives "%41".
uint16_t apDecChangeEsc(char *selPtr, uint16_t selLen) {
  uint16_t out = 0;
  for (uint32_t in = 0; in < selLen;) {
    // Only a "%" with both digits inside the text is looked at.
    if (selPtr[in] == '%' && in + 2 < selLen && isHex(selPtr[in + 1]) && isHex(selPtr[in + 2])) {
      int v = hexVal(selPtr[in + 1]) * 16 + hexVal(selPtr[in + 2]);
      // Values outside 32 to 127 stay escaped: %0A remains three characters.
      if (v >= 32 && v <= 127) {
        selPtr[out++] = static_cast<char>(v);
        in += 3;
        continue;
      }
    }
    selPtr[out++] = selPtr[in++];
  }
  return out;
}

// Decodes one text into a record taken from sList. The handle is set up afresh, the walk runs, and
// mErrNo tells the outcome. Once the record is taken, *decMsg points to it even if the walk fails;
// if it cannot be taken, *decMsg is left untouched.
Boolean apDecByMap(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                   void **decMsg, uint16_t isLCmp) {
  const ApGlbPDU &pdu = glb->mPDUArray[pduNum];
  apDecBegin();
  glb->mInPtr = inStr;
  glb->mEndPtr = inStr + inStrLen;
  glb->mPDURuleId = pdu.mRuleId;
  glb->mPDUByteId = pdu.mByteId;
  glb->mSList = sList;
  glb->mInStrLen = inStrLen;
  glb->mErrPtr = glb->mErrMsg;
  glb->mSelLen = 0;
  glb->mAltLen = 0;
  glb->mInLen = 0;
  glb->mBraCur = 0;
  glb->mStkCur = 0;
  glb->mOffset = 0;
  glb->mStructlIdx = 0;
  glb->mLstNth = 0;
  glb->mIsPresentSkipNum = uFalse;
  glb->mSkipNum = 0;
  glb->mInStrUsedLen = 0;

  const ApGlbAstRule &rule = glb->mAstRuleArray[pdu.mRuleId];
  // A PDU that is a list has no record of its own, just the pointer to its first node.
  uint32_t size = rule.mVarType == apMapVar_List ? sizeof(char *) : rule.mSize;
  // Offsets are 16-bit: a record that would start beyond them is refused rather than wrapped.
  uint32_t offset = genSlistGetOffset(sList);
  char *rec = offset <= 0xFFFF ? static_cast<char *>(genSlistNextPtr(sList, size)) : nullptr;
  // block adds this to offsets inside the record to get places in the arena.
  glb->mPDUOffset = static_cast<uint16_t>(offset <= 0xFFFF ? offset : 0);
  glb->mDecMsg = rec;
  glb->mPDUAddr = rec;
  if (rec == nullptr) {
    glb->mErrNo = 60;
    apLogDecodeFail(glb, pduNum, inStr, inStrLen, 0, false);
    return uFalse;
  }
  // The whole record is cleared, presence bits and all, so that nothing the text did not
  // reach reads as a list or a text.
  memset(rec, 0, size);
  // Must be set before run, which stops at once on another number.
  glb->mErrNo = kRunning;
  MapDec(glb, pduNum, inStr).run(pdu.mByteId);

  uint16_t used = glb->mInLen;
  glb->mInStrUsedLen = used;
  *decMsg = rec;
  if (glb->mErrNo != 0) {
    apLogDecodeFail(glb, pduNum, inStr, inStrLen, used, false);
    return uFalse;
  }
  // With isLCmp set the whole text must be taken, so 90 of 100 bytes fails with 36. Without it,
  // text left over is accepted.
  if (isLCmp == 0 || used == inStrLen) return uTrue;
  glb->mErrNo = 36;
  apLogDecodeFail(glb, pduNum, inStr, inStrLen, used, true);
  return uFalse;
}
