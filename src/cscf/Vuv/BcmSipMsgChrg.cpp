// The charging headers: P-Charging-Function-Addresses and P-Charging-Vector read through the
// extension-header codec and written as text composed in bcmSipMsgBuff.
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::copyCut;
using bcmsipmsg::genValText;
using bcmsipmsg::idOf;
using bcmsipmsg::kReadMax;
using bcmsipmsg::refused;

namespace {

const char *const kPcfa = "P-Charging-Function-Addresses";
const char *const kPcv = "P-Charging-Vector";

// Scans at most max characters and stops at the NUL, so a field filled without a terminator is not
// read past its end.
bool hasLineBreak(const char *s, size_t max) {
  size_t n = strnlen(s, max);
  return memchr(s, '\r', n) != nullptr || memchr(s, '\n', n) != nullptr;
}

// Hands the composed value to the message model, in front of the header's values.
Boolean addValue(const char *me, SipMsgId msgId, const char *hdr, uint32_t len) {
  SipMsgHdrValue value = {bcmSipMsgBuff, len};
  SipRtn rtn = sipMsgAddHdrValue(msgId, hdr, value, uFalse);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s) fail. err(%u:%s)", me, hdr,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(len), bcmSipMsgBuff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Appends to bcmSipMsgBuff; the texts the writers take are bounded so that the value fits.
struct Composer {
  // Characters now in bcmSipMsgBuff, the NUL not counted. add keeps it at kBcmSipMsgBuffLen - 1 or
  // below, which is why the subtraction there cannot wrap. A new Composer writes from the start of
  // the shared buffer, so only one value can be composed at a time.
  uint32_t mLen = 0;
  void add(const char *p, size_t n) {
    // Cuts to the room left, with one byte held back for the NUL: at mLen = kBcmSipMsgBuffLen - 4,
    // three more characters fit.
    if (n > kBcmSipMsgBuffLen - 1 - mLen) n = kBcmSipMsgBuffLen - 1 - mLen;
    memcpy(bcmSipMsgBuff + mLen, p, n);
    mLen += static_cast<uint32_t>(n);
    bcmSipMsgBuff[mLen] = '\0';
  }
  void add(const char *s) { add(s, strlen(s)); }
  // A text cut to max characters.
  void addCut(const char *s, size_t max) { add(s, strnlen(s, max)); }
  // A text cut to max characters between double quotes, '"' and '\' as quoted pairs.
  void addQuoted(const char *s, size_t max) {
    // bcmSipMsgQuote gets no input length, so it is given a terminated copy. The quoted buffer
    // covers the worst case, where each character becomes a pair: 2 * (kBcmSipMsgBuffLen - 1)
    // characters, two quotes and the NUL.
    char cut[kBcmSipMsgBuffLen];
    copyCut(cut, sizeof(cut), s, strnlen(s, max));
    char quoted[2 * kBcmSipMsgBuffLen + 3];
    uint32_t n = 0;
    bcmSipMsgQuote(cut, quoted, sizeof(quoted), &n);
    add(quoted, n);
  }
};

bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

// Composes the addresses as one value, event functions before collection functions and primary
// before secondary. With only mPriEvtChrgFnc "a" and mPriChrgCollFnc "c" set, the value is
// "ecf=a;ccf=c". The order carries meaning, because the names do not tell primary from secondary
// and the getter assigns them by position.
Boolean bcmSipMsgSetPChrgFnAddr(SipMsgId msgId, const CscfChrgAddr *pAddr) {
  const char *me = "bcmSipMsgSetPChrgFnAddr";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pAddr == nullptr) return refused(me, "pAddr");

  struct Field {
    const char *mText;
    const char *mName;
  } fields[] = {{pAddr->mPriEvtChrgFnc, "ecf="},
                {pAddr->mSecEvtChrgFnc, "ecf="},
                {pAddr->mPriChrgCollFnc, "ccf="},
                {pAddr->mSecChrgCollFnc, "ccf="}};
  // All four texts are checked before composing starts, so one bad address refuses the whole
  // header and not just its own parameter.
  for (const Field &f : fields) {
    if (hasLineBreak(f.mText, sizeof(CscfURI))) {
      ULOG(APP, MIN, "<%s> : an address holds CR or LF: not added", me);
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
  }
  Composer c;
  for (const Field &f : fields) {
    if (f.mText[0] == '\0') continue;
    // The separator depends on what has been written, not on the loop position, so an empty
    // primary address leaves no leading ";".
    if (c.mLen != 0) c.add(";");
    c.add(f.mName);
    c.addCut(f.mText, sizeof(CscfURI) - 1);
  }
  return addValue(me, msgId, kPcfa, c.mLen);
}

// Returns uFalse for a message without the header, unlike bcmSipMsgGetPChrgVector, which returns
// uTrue then. Up to that point pAddr is untouched; once the header has been read, its four texts
// are cleared even if decoding then fails.
Boolean bcmSipMsgGetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr *pAddr) {
  const char *me = "bcmSipMsgGetPChrgFnAddr";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pAddr == nullptr) return refused(me, "pAddr");

  SipMsgHdrValue value = {};
  SipRtn rtn = bcmSipMsgReadHdr(me, msgId, kPcfa, &value);
  if (rtn == sipRtn_NotExist)
    ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) NotExist", me, idOf(msgId), idOf(msgId),
         kPcfa);
  if (rtn != sipRtn_OK) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }

  // Clearing is more than a default: the loop below takes an empty text as the sign of a free
  // slot.
  pAddr->mPriEvtChrgFnc[0] = '\0';
  pAddr->mSecEvtChrgFnc[0] = '\0';
  pAddr->mPriChrgCollFnc[0] = '\0';
  pAddr->mSecChrgCollFnc[0] = '\0';
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, kPcfa, BCM_PChargingFnAddrValue_PDU, value, &rec) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // For this list type the decoder's record is a pointer to the list head, hence the extra
  // dereference.
  for (const BCM_PChargingFnAddrValue_ *n = *static_cast<BCM_PChargingFnAddrValue_ **>(rec);
       n != nullptr; n = n->next) {
    const BCM_ChargeAddrPrm &p = n->value;
    char *to = nullptr;
    if (p.choice == BCM_ChargeAddrPrm_mCcfPrm_chosen) {
      // The first ccf goes to the primary slot, the second to the secondary, and a third is logged
      // and dropped. A value that yields no text leaves its slot empty, so the next ccf takes it.
      to = pAddr->mPriChrgCollFnc[0] == '\0'   ? pAddr->mPriChrgCollFnc
           : pAddr->mSecChrgCollFnc[0] == '\0' ? pAddr->mSecChrgCollFnc
                                               : nullptr;
      if (to == nullptr) ULOG(APP, DEB0, "<%s> : CCF is ignored", me);
    } else if (p.choice == BCM_ChargeAddrPrm_mEcfPrm_chosen) {
      to = pAddr->mPriEvtChrgFnc[0] == '\0'   ? pAddr->mPriEvtChrgFnc
           : pAddr->mSecEvtChrgFnc[0] == '\0' ? pAddr->mSecEvtChrgFnc
                                              : nullptr;
      if (to == nullptr) ULOG(APP, DEB0, "<%s> : ECF is ignored", me);
    } else {
      ULOG(APP, DEB0, "<%s> : unknown choice(%u)", me, p.choice);
    }
    // ccf and ecf share the generic value's place in the union.
    if (to != nullptr) genValText(p.u.mCcfPrm, to, kReadMax + 1);
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Writes the icid-value first and then each optional text that is neither null nor empty. With
// pICID "ab", pOrigIOI "x" and the rest null, the value is icid-value="ab";orig-ioi="x". Since the
// first part is always written, the other names can carry their own leading ";".
Boolean bcmSipMsgSetPChrgVector(SipMsgId msgId, const char *pICID, const char *pICIDAddr,
                                const char *pOrigIOI, const char *pTermIOI, const char *pCha) {
  const char *me = "bcmSipMsgSetPChrgVector";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pICID == nullptr) return refused(me, "pICID");

  // Each text cut to its type's size: the whole value then fits the buffer.
  struct Part {
    const char *mText;
    const char *mName;
    // The most characters taken from the text. It bounds both the line-break check and the cut, so
    // a break beyond it is not reported but is not written either.
    size_t mMax;
    bool mQuoted;
  } parts[] = {{pICID, "icid-value=", sizeof(CscfICID) - 1, true},
               {pICIDAddr, ";icid-generated-at=", sizeof(CscfURI) - 1, false},
               {pOrigIOI, ";orig-ioi=", sizeof(CscfIOI) - 1, true},
               {pTermIOI, ";term-ioi=", sizeof(CscfIOI) - 1, true},
               {pCha, ";cha=", sizeof(CscfChaParm) - 1, true}};
  for (const Part &p : parts) {
    if (p.mText != nullptr && hasLineBreak(p.mText, p.mMax)) {
      ULOG(APP, MIN, "<%s> : a text holds CR or LF: not added", me);
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
  }
  Composer c;
  // The loop has to run by reference: the test for the first part compares addresses, and a copy
  // would never match parts[0].
  for (const Part &p : parts) {
    // The icid-value is written also when empty.
    if (&p != &parts[0] && !given(p.mText)) continue;
    c.add(p.mName);
    if (p.mQuoted)
      c.addQuoted(p.mText, p.mMax);
    else
      c.addCut(p.mText, p.mMax);
  }
  // Adds up each name and its longest text, a quoted one counted double plus two quotes: 267 for
  // icid-value, 146 for icid-generated-at, 532 for both ioi parts and 37 for cha, 982 in all. The
  // limits 127 and 15 are literals, so a change to the text types has to be carried over here by
  // hand.
  static_assert(
      11 + 2 * 127 + 2 + 19 + 127 + 2 * (10 + 2 * 127 + 2) + 5 + 2 * 15 + 2 < kBcmSipMsgBuffLen,
      "the longest vector fits the buffer");
  return addValue(me, msgId, kPcv, c.mLen);
}

// Each output pointer may be null when the caller does not want that part. A message without the
// header gives uTrue and leaves the outputs as they were, because they are cleared only after a
// successful read.
Boolean bcmSipMsgGetPChrgVector(SipMsgId msgId, char *pICID, char *pICIDAddr, char *pOrigIOI,
                                char *pTermIOI, char *pChaParm) {
  const char *me = "bcmSipMsgGetPChrgVector";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);

  SipMsgHdrValue value = {};
  SipRtn rtn = bcmSipMsgReadHdr(me, msgId, kPcv, &value);
  if (rtn == sipRtn_NotExist) {
    ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
         kPcv, 0, "");
    ULOG(APP, DEB1, "<%s> end", me);
    return uTrue;
  }
  if (rtn != sipRtn_OK) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }

  char *outs[] = {pICID, pICIDAddr, pOrigIOI, pTermIOI, pChaParm};
  // Cleared before decoding, so a parameter the header lacks comes back as an empty text.
  for (char *o : outs)
    if (o != nullptr) o[0] = '\0';
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, kPcv, BCM_PChargingVectorValue_PDU, value, &rec) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Here the record is the value itself, not a pointer to a list head as for the function
  // addresses.
  const auto *v = static_cast<const BCM_PChargingVectorValue *>(rec);
  if (pICID != nullptr) genValText(v->mIcidVal, pICID, sizeof(CscfICID));
  // The list pointer counts only when its presence bit is set.
  if (v->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) {
    // Parameters may come in any order. If one is repeated, the later text replaces the earlier.
    for (const BCM_PChgVecPrmList_ *n = v->mPChgVecPrmList; n != nullptr; n = n->next) {
      const BCM_PChgVecPrm &p = n->value;
      switch (p.choice) {
        case BCM_PChgVecPrm_mIcidGenAddr_chosen:
          if (pICIDAddr != nullptr) {
            const BCM_Host &h = p.u.mIcidGenAddr;
            // The choice selects the union member to read; a host of another kind leaves pICIDAddr
            // empty.
            const char *text = h.choice == BCM_Host_mIpv4_chosen          ? h.u.mIpv4
                               : h.choice == BCM_Host_mIpv6literal_chosen ? h.u.mIpv6literal
                               : h.choice == BCM_Host_mHostName_chosen    ? h.u.mHostName
                                                                          : nullptr;
            if (text != nullptr) copyCut(pICIDAddr, sizeof(CscfURI), text, strlen(text));
          }
          break;
        case BCM_PChgVecPrm_mOrigIoi_chosen:
          if (pOrigIOI != nullptr) genValText(p.u.mOrigIoi, pOrigIOI, sizeof(CscfIOI));
          break;
        case BCM_PChgVecPrm_mTermIoi_chosen:
          if (pTermIOI != nullptr) genValText(p.u.mTermIoi, pTermIOI, sizeof(CscfIOI));
          break;
        case BCM_PChgVecPrm_mChaParm_chosen:
          if (pChaParm != nullptr) genValText(p.u.mChaParm, pChaParm, sizeof(CscfChaParm));
          break;
        default:
          ULOG(APP, DEB0, "<%s> : unknown choice(%u)", me, p.choice);
      }
    }
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}
