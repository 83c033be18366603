// Framing, version mark and the debug printer of the load-distributor messages.
#include "platform/Sldc/SldMsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Sldc/SldcEntity.h"

// Reads offsets 12 to 15, so the buffer must hold at least 16 bytes of the header. The length is
// returned as received, without a comparison with the record's size; 0 means either an empty body
// or a null buffer.
unsigned int sldcTCPHeadHandle(char *headBuffer) {
  if (headBuffer == nullptr) return 0;
  uint32_t len;
  // Copied bytewise, because a char buffer need not be aligned for a uint32_t.
  memcpy(&len, headBuffer + offsetof(SldMsgHeader, mLen), sizeof(len));
  return len;
}

const char *sldMsgType2Str(uint32_t type) {
  // Indexed by the type value, so the order must follow SldMsgType. Row 0 belongs to no type and
  // serves as the answer for everything out of range.
  static const char *const kNames[] = {
      "NOT DEFINED",
      "sldMsgTypePrcInfo",
      "sldMsgTypePrcInfoRes",
      "sldMsgTypeSetDomain",
      "sldMsgTypeSetDomainRes",
      "sldMsgTypeCtrlLocExtTp",
      "sldMsgTypeCtrlLocExtTpRes",
      "sldMsgTypeCtrlTbl",
      "sldMsgTypeCtrlTblRes",
      "sldMsgTypeCtrlAllowIP",
      "sldMsgTypeCtrlAllowIPRes",
      "sldMsgTypeCtrlExtTCPTp",
      "sldMsgTypeCtrlExtTCPTpRes",
      "sldMsgTypeCtrlThreshold",
      "sldMsgTypeCtrlThresholdRes",
      "sldMsgTypeGetExtTpStats",
      "sldMsgTypeGetExtTpStatsRes",
      "sldMsgTypeExtTCPStatus",
      "sldMsgTypeCongStatus",
      "sldMsgTypeInSIPMsg",
      "sldMsgTypeOutSIPMsg",
      "sldMsgTypeWatchdog",
      "sldMsgTypeReg",
      "sldMsgTypeDereg",
      "sldMsgTypeSetLdParams",
      "sldMsgTypeSetLdParamsRes",
  };
  return type >= 1 && type < sldMsgType_MAX ? kNames[type] : kNames[0];
}

void SldcEntity::sMkSldMsgVersion(SldMsgVersion *ver) {
  if (ver == nullptr) return;
  // Six bytes with the zero, exactly the width of mMark, so the copy leaves no byte of the field
  // unset.
  static const char kMark[6] = {'S', 'l', 'd', 'C', '2', '\0'};
  memcpy(ver->mMark, kMark, sizeof(kMark));
  ver->mVerNum = SLD_MSG_VER_NUM;
  ver->mPatch = SLD_MSG_PATCH;
}

// Number and patch must both be equal to this build's; a higher patch is refused just like a lower
// one. A difference is logged, a null pointer is refused silently.
Boolean SldcEntity::sChkSldMsgVersion(SldMsgVersion *ver) {
  if (ver == nullptr) return uFalse;
  if (ver->mVerNum == SLD_MSG_VER_NUM && ver->mPatch == SLD_MSG_PATCH) return uTrue;
  ULOG(APP, MIN, "SldMsg version is different [Ver=0x%X][Patch=%d]", ver->mVerNum, ver->mPatch);
  return uFalse;
}

namespace {

// Builds one debug text in a buffer, cut at its end.
class Text {
 public:
  // The format positions are 2 and 3 because the implicit this counts as argument 1.
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // One byte stays reserved for the NUL, so a full buffer makes every later call return at once.
    if (mUsed >= sizeof(mBuf) - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mUsed, sizeof(mBuf) - mUsed, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text would have had, not what it wrote. With 8000 bytes
    // used, a 300-byte text gives 8300, which the next line brings back to 8191, the place of the
    // NUL.
    if (n > 0) mUsed += static_cast<size_t>(n);
    if (mUsed > sizeof(mBuf) - 1) mUsed = sizeof(mBuf) - 1;
  }
  const char *str() const { return mBuf; }

 private:
  // Zeroed, so str() is a valid empty text even before the first add.
  char mBuf[8192] = {};
  size_t mUsed = 0;
};

// Length of a text field up to its width.
int fieldLen(const char *s, size_t width) { return static_cast<int>(strnlen(s, width)); }

// The precision from fieldLen lets an address that fills all 46 bytes without a NUL be printed
// without running into the next field.
void addTpAddr(Text &t, const char *name, const SldTpAddr &a) {
  t.add(" %s(%.*s/%u)", name, fieldLen(a.mIPAddr, sizeof(a.mIPAddr)), a.mIPAddr, a.mPort);
}

}  // namespace

void SldcEntity::mSldMsgPrint(SldMsg *msg) {
  // Level and mask are tested first, so the 8 KB text is not built when the line would not be
  // wanted.
  if (msg == nullptr || !(g_logLev & ulog::DEB3) || !(g_procMask & ulog::APP)) return;
  const SldMsgHeader &h = msg->mHeader;
  if (h.mMsgType == sldMsgTypeWatchdog) return;
  // The type comes from the message and may be any 32-bit number; only 1 to 25 go on to the body.
  if (h.mMsgType < 1 || h.mMsgType >= sldMsgType_MAX) {
    ULOG(APP, DEB3, "NOT DEFINED SldMsgType(%d)", static_cast<int>(h.mMsgType));
    return;
  }
  // Only the bytes the header announces are read, and never past the whole record.
  const uint64_t bodyLen = h.mLen < sizeof(msg->mBody) ? h.mLen : sizeof(msg->mBody);
  Text t;
  t.add("%s len(%u) userIdx(%u) src(%u/%u) dest(%u/%u)", sldMsgType2Str(h.mMsgType), h.mLen,
        h.mUserIdx, h.mSrc.mVC, h.mSrc.mInst, h.mDest.mVC, h.mDest.mInst);
  switch (h.mMsgType) {
    case sldMsgTypeCtrlLocExtTp: {
      // A body shorter than its record ends the case, and the header part collected so far is
      // still logged.
      if (bodyLen < sizeof(SldCtrlLocExtTp)) break;
      const SldCtrlLocExtTp &b = msg->mBody.mCtrlLocExtTp;
      t.add(" isUE(%d) sigComp(%d) acceptAll(%d) entType(%u) prot(%u) ipver(%d)", b.mIsUE,
            b.mIsSigComp, b.mIsAcceptAll, b.mIMSEntType, b.mProt, b.mIPver);
      addTpAddr(t, "close", b.mClose);
      addTpAddr(t, "listen", b.mListen);
      break;
    }
    case sldMsgTypeCtrlTbl: {
      if (bodyLen < SLD_CTRL_TBL_HEAD_LEN) break;
      const SldCtrlTbl &b = msg->mBody.mCtrlTbl;
      t.add(" ctrlType(%u) sipfs(%u/%u) keyNum(%u)", b.mCtrlType, b.mSIPFS.mVC, b.mSIPFS.mInst,
            b.mKeyNum);
      // Three limits apply: the announced count, the array's 10 entries and the bytes present. A
      // body of 532 bytes holds 12 + 2 * 260, so with mKeyNum 5 just two keys are printed; a third
      // would need 792.
      for (uint32_t i = 0; i < b.mKeyNum && i < SLD_MAX_TBL_KEY_NUM &&
                           SLD_CTRL_TBL_HEAD_LEN + (i + 1) * sizeof(SldTblKeyInfo) <= bodyLen;
           i++) {
        const SldTblKeyInfo &k = b.mKeyInfo[i];
        t.add(" [%u] wcard(%d) key(%.*s) vdn(%.*s)", i, k.mIsWCard,
              fieldLen(k.mKey, sizeof(k.mKey)), k.mKey, fieldLen(k.mVDN, sizeof(k.mVDN)), k.mVDN);
      }
      break;
    }
    case sldMsgTypeInSIPMsg: {
      if (bodyLen < SLD_IN_SIP_MSG_HEAD_LEN) break;
      const SldInSIPMsg &b = msg->mBody.mInSIPMsg;
      t.add(" prot(%u) ipver(%d)", b.mProt, b.mIPver);
      addTpAddr(t, "src", b.mSrc);
      addTpAddr(t, "dest", b.mDest);
      // The text printed is the smaller of the announced SIP length and what follows the 256-byte
      // head. A body of 356 bytes allows 100 characters whatever mSIPMsgLen says. The head check
      // above keeps the subtraction from wrapping.
      t.add(" entType(%u) orig(%d) xdi(%d) sigComp(%d) wcard(%d) vdn(%.*s) sipLen(%u)\n%.*s",
            b.mIMSEntType, b.mIsOrig, b.mIsExistXDI, b.mIsSigComp, b.mIsWCardMatch,
            fieldLen(b.mVDN, sizeof(b.mVDN)), b.mVDN, b.mSIPMsgLen,
            static_cast<int>(b.mSIPMsgLen < bodyLen - SLD_IN_SIP_MSG_HEAD_LEN
                                 ? b.mSIPMsgLen
                                 : bodyLen - SLD_IN_SIP_MSG_HEAD_LEN),
            b.mSIPMsg);
      break;
    }
    case sldMsgTypeOutSIPMsg: {
      // Same scheme as for incoming messages, but the fixed part ends at 116.
      if (bodyLen < SLD_OUT_SIP_MSG_HEAD_LEN) break;
      const SldOutSIPMsg &b = msg->mBody.mOutSIPMsg;
      t.add(" prot(%u) ipver(%d)", b.mProt, b.mIPver);
      addTpAddr(t, "src", b.mSrc);
      addTpAddr(t, "dest", b.mDest);
      t.add(" sigComp(%d) dscp(%u) sipLen(%u)\n%.*s", b.mIsSigComp, b.mDSCP, b.mSIPMsgLen,
            static_cast<int>(b.mSIPMsgLen < bodyLen - SLD_OUT_SIP_MSG_HEAD_LEN
                                 ? b.mSIPMsgLen
                                 : bodyLen - SLD_OUT_SIP_MSG_HEAD_LEN),
            b.mSIPMsg);
      break;
    }
    // SldDereg is the same type as SldReg, so mReg reads the body of both messages.
    case sldMsgTypeReg:
    case sldMsgTypeDereg: {
      if (bodyLen < sizeof(SldReg)) break;
      t.add(" subs(%.*s)", fieldLen(msg->mBody.mReg.mSubs, sizeof(msg->mBody.mReg.mSubs)),
            msg->mBody.mReg.mSubs);
      break;
    }
    // The remaining types are logged with their header values only.
    default:
      break;
  }
  // Passed as an argument, not as the format, because SIP text may contain percent signs.
  ULOG(APP, DEB3, "%s", t.str());
}
