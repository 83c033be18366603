/*
 * Reads, decodes and writes SIP header values for the call model, with helpers that quote text or
 * copy it with a cut. A getter fetches the raw value with bcmSipMsgReadHdr, has bcmSipAbnfDecode
 * turn it into a record and copies out what it needs. The codec instance, the arena for the
 * records and the text buffer exist once and are shared by the calls. Each decode cleans the arena
 * first, so a record has to be used up before the next decode. No lock is taken here, so calls
 * that share them must not overlap.
 */
#include "cscf/Vuv/BcmSipMsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

// Scratch space for a header value being built; its text lasts only until the next user writes
// there.
char bcmSipMsgBuff[kBcmSipMsgBuffLen];

namespace {

// Both stay null until first use. A failed set-up leaves them null, so the next call tries again.
ApGlb *sAp = nullptr;
char *sSlist = nullptr;

using bcmsipmsg::idOf;
using bcmsipmsg::refused;

// A value printed into a decode failure line: the engine takes at most 65,535 bytes.
constexpr uint32_t kDecodeMax = 0xFFFF;
// The precision of %.*s is an int; a value of 70,000 bytes prints its first 65,535.
int shown(const SipMsgHdrValue &v) {
  return static_cast<int>(v.mLength < kDecodeMax ? v.mLength : kDecodeMax);
}

}  // namespace

namespace bcmsipmsg {

// Returns uFalse so that a caller can log and leave in one statement. A null what means the
// message id was 0.
Boolean refused(const char *func, const char *what) {
  if (what == nullptr)
    ULOG(APP, DEB2, "SipMsgId is invalid");
  else
    ULOG(APP, DEB2, "%s is NULL", what);
  ULOG(APP, DEB1, "<%s> end", func);
  return uFalse;
}

Boolean refusedZero(const char *func, const char *what) {
  ULOG(APP, DEB2, "%s is zero", what);
  ULOG(APP, DEB1, "<%s> end", func);
  return uFalse;
}

// A CR or LF inside a value would end the header line and let the rest be read as another header.
bool hasCrLf(const char *text) { return strpbrk(text, "\r\n") != nullptr; }

// Cuts to fit and ends with a NUL: "abcdef" into 4 bytes gives "abc". The test for a zero outLen
// also keeps outLen - 1 from wrapping around.
void copyCut(char *out, size_t outLen, const char *p, size_t n) {
  if (outLen == 0) return;
  if (n > outLen - 1) n = outLen - 1;
  if (n != 0) memcpy(out, p, n);
  out[n] = '\0';
}

// Gives the text of whichever alternative the decoder chose. On false, out is left untouched, so
// the caller must look at the result first.
bool genValText(const BCM_GenVal &v, char *out, size_t outLen) {
  const char *text = nullptr;
  switch (v.choice) {
    case BCM_GenVal_mHostVal_chosen:
      switch (v.u.mHostVal.choice) {
        case BCM_HostVal_mIpv4_chosen:
          text = v.u.mHostVal.u.mIpv4;
          break;
        case BCM_HostVal_mIpv6literal_chosen:
          text = v.u.mHostVal.u.mIpv6literal;
          break;
        case BCM_HostVal_mHostNameVal_chosen:
          text = v.u.mHostVal.u.mHostNameVal;
          break;
        default:
          return false;
      }
      break;
    case BCM_GenVal_mQStr_chosen: {
      // A quoted string carries its own length, capped here at kBcmQStrMax; the other forms end at
      // a NUL.
      size_t n = v.u.mQStr.length < kBcmQStrMax ? v.u.mQStr.length : kBcmQStrMax;
      copyCut(out, outLen, v.u.mQStr.value, n);
      return true;
    }
    case BCM_GenVal_mToken_chosen:
      text = v.u.mToken;
      break;
    default:
      return false;
  }
  if (text == nullptr) return false;
  copyCut(out, outLen, text, strlen(text));
  return true;
}

}  // namespace bcmsipmsg

ApGlb *getApGlb() {
  if (sAp != nullptr) return sAp;
  sAp = apGlbInit(static_cast<const ApGlbEntry *>(BcmSipAbnf));
  if (sAp == nullptr)
    ULOG(APP, CRIT, "<%s> : apGblInit(BcmSipAbnf) fail", "getApGlb");
  else
    ULOG(APP, DEB0, "<%s> : apGblInit(BcmSipAbnf) OK", "getApGlb");
  return sAp;
}

char *getSList() {
  if (sSlist != nullptr) {
    // Cleaning frees the arena for reuse, which ends the life of the records from the last decode.
    genSlistClean(sSlist);
    return sSlist;
  }
  char *buf = static_cast<char *>(malloc(kBcmSListLen));
  if (buf == nullptr) {
    ULOG(APP, CRIT, "<%s> : malloc(%u) fail. err(%u:%s)", "getSList", kBcmSListLen, ENOMEM,
         strerror(ENOMEM));
    return nullptr;
  }
  if (genSlistInit(buf, kBcmSListLen, 0) != uTrue) {
    ULOG(APP, CRIT, "<%s> : genSlistInit(%p,%u) fail. err(%s)", "getSList",
         static_cast<void *>(buf), kBcmSListLen, errorData.string);
    free(buf);
    return nullptr;
  }
  // Stored only after a successful init, so a block that could not be set up is never handed out
  // or cleaned later.
  sSlist = buf;
  ULOG(APP, DEB0, "<%s> : genSlist(%p,%u) OK", "getSList", static_cast<void *>(sSlist),
       kBcmSListLen);
  return sSlist;
}

// An absent header is not logged, and the code goes back as it is, so each caller decides whether
// sipRtn_NotExist is a failure.
SipRtn bcmSipMsgReadHdr(const char *func, SipMsgId msgId, const char *hdr, SipMsgHdrValue *value) {
  SipRtn rtn = sipMsgGetHdrValue(msgId, hdr, value, 0);
  if (rtn == sipRtn_OK) {
    ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) Value(%.*s)", func, idOf(msgId), idOf(msgId),
         hdr, shown(*value), value->mValue);
  } else if (rtn != sipRtn_NotExist) {
    ULOG(APP, MIN, "<%s>:  MsgId(%lu) Get Hdr(%s) fail. err(%u:%s)", func, idOf(msgId), hdr,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
  }
  return rtn;
}

Boolean bcmSipAbnfDecode(const char *func, const char *hdr, uint16_t rootId,
                         const SipMsgHdrValue &value, void **record) {
  *record = nullptr;
  // The engine counts in 16 bits: a longer value is refused, never cut to what fits.
  if (value.mLength > kDecodeMax) {
    ULOG(APP, MIN, "<%s> : %s(%.*s) decode fail. err(%u:%s) usedLen(%u)", func, hdr, shown(value),
         value.mValue, 0u, "value longer than 65535 bytes", 0u);
    return uFalse;
  }
  ApGlb *ap = getApGlb();
  char *arena = getSList();
  if (ap != nullptr) {
    // The fields logged on failure belong to this call only.
    ap->mErrNo = 0;
    ap->mErrMsg[0] = '\0';
    ap->mInStrUsedLen = 0;
  }
  void *rec = nullptr;
  // The cast loses nothing after the length test above; without that test a length of 65,536 would
  // become 0.
  if (apGlbDecode(ap, rootId, value.mValue, static_cast<uint16_t>(value.mLength), arena, &rec) !=
      uTrue) {
    if (ap != nullptr)
      ULOG(APP, MIN, "<%s> : %s(%.*s) decode fail. err(%u:%s) usedLen(%u)", func, hdr, shown(value),
           value.mValue, ap->mErrNo, ap->mErrMsg, ap->mInStrUsedLen);
    else
      ULOG(APP, MIN, "<%s> : %s(%.*s) decode fail. no codec instance", func, hdr, shown(value),
           value.mValue);
    return uFalse;
  }
  // Success without a record counts as a failure, so uTrue means that *record is not null.
  if (rec == nullptr) {
    ULOG(APP, MIN, "<%s> : pUserPtr is NULL", func);
    return uFalse;
  }
  *record = rec;
  return uTrue;
}

// Writes text as a quoted string and its length, without the NUL, to *len. Text that does not fit
// is cut, still with its closing quote and uTrue; CR, LF or a buffer under 3 bytes is refused.
Boolean bcmSipMsgQuote(const char *text, char *out, size_t outLen, uint32_t *len) {
  if (strpbrk(text, "\r\n") != nullptr || outLen < 3) return uFalse;
  // Room for the quotes and the NUL.
  const size_t room = outLen - 3;
  size_t n = 0;
  out[n++] = '"';
  for (const char *p = text; *p != '\0'; ++p) {
    // A quoted pair as the peer wrote it goes on as it is; a DQUOTE or a backslash alone
    // becomes one.
    const bool kept = *p == '\\' && p[1] != '\0';
    const bool pair = kept || *p == '"' || *p == '\\';
    const size_t need = pair ? 2 : 1;
    // n - 1 is the content so far, without the opening quote. A pair goes in whole or not at all:
    // outLen 8 gives room 5, so a"b takes 4 and a lone backslash after it, needing 2, is left out.
    if (n - 1 + need > room) break;
    if (kept) {
      // Copies the backslash and steps on, so the write after the branches takes the character it
      // escapes and does not escape it again.
      out[n++] = *p++;
    } else if (pair) {
      out[n++] = '\\';
    }
    out[n++] = *p;
  }
  out[n++] = '"';
  out[n] = '\0';
  *len = static_cast<uint32_t>(n);
  return uTrue;
}

// pVNID must hold kBcmVNIDLen bytes. An absent header gives uTrue with pVNID not written, so a
// caller that needs to tell this apart sets it beforehand.
Boolean bcmSipMsgGetPVisitNetID(SipMsgId msgId, char *pVNID) {
  const char *me = "bcmSipMsgGetPVisitNetID";
  const char *hdr = "P-Visited-Network-ID";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pVNID == nullptr) return refused(me, "pVNID");

  SipMsgHdrValue value = {};
  SipRtn rtn = bcmSipMsgReadHdr(me, msgId, hdr, &value);
  if (rtn == sipRtn_NotExist) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uTrue;
  }
  if (rtn != sipRtn_OK) return uFalse;

  pVNID[0] = '\0';
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, hdr, BCM_PVisitNetIDValue_PDU, value, &rec) != uTrue) return uFalse;
  // The record is a pointer to the list's head; a null head means an empty list.
  const BCM_PVisitNetIDValue_ *first = *static_cast<BCM_PVisitNetIDValue_ **>(rec);
  if (first == nullptr) {
    ULOG(APP, MIN, "<%s> : pUserPtr is NULL", me);
    return uFalse;
  }
  // The first network only; its parameters and the others are not kept.
  const BCM_VNetworkSpec &spec = first->value;
  const char *from;
  size_t n;
  if (spec.choice == BCM_VNetworkSpec_mToken_chosen) {
    from = spec.u.mToken;
    n = strlen(from);
  } else if (spec.choice == BCM_VNetworkSpec_mQStr_chosen) {
    from = spec.u.mQStr.value;
    n = spec.u.mQStr.length;
  } else {
    ULOG(APP, MIN, "<%s> : unknown choice(%u)", me, spec.choice);
    return uFalse;
  }
  if (n > kBcmVNIDLen - 1) n = kBcmVNIDLen - 1;
  memcpy(pVNID, from, n);
  pVNID[n] = '\0';
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Adds the id in quoted form, even if it was received as a token. An id too long for bcmSipMsgBuff
// is cut by bcmSipMsgQuote, not refused.
Boolean bcmSipMsgSetPVisitNetID(SipMsgId msgId, const char *pVNID) {
  const char *me = "bcmSipMsgSetPVisitNetID";
  const char *hdr = "P-Visited-Network-ID";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pVNID == nullptr) return refused(me, "pVNID");

  uint32_t len = 0;
  if (bcmSipMsgQuote(pVNID, bcmSipMsgBuff, sizeof(bcmSipMsgBuff), &len) != uTrue) {
    ULOG(APP, MIN, "<%s> : pVNID holds CR or LF: not added", me);
    return uFalse;
  }
  SipMsgHdrValue value = {bcmSipMsgBuff, len};
  SipRtn rtn = sipMsgAddHdrValue(msgId, hdr, value, uFalse);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s) fail. err(%u:%s)", me, hdr,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(len), bcmSipMsgBuff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}
