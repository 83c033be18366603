// A 2xx to INVITE that matches no transaction and whose dialog no user holds: the INVITE it
// answers is no longer this node's (its call ended here, or this host took the cluster over from
// a mate whose transactions did not come along), yet the UA that answered waits for an ACK and
// resends its 2xx for 32 s. Nobody is left to take the dialog, so the stack acknowledges the 2xx
// and ends the dialog with BYE at once (RFC 3261 13.2.2.4), both built from the 2xx alone: its
// Contact for the Request-URI and its Record-Route for the route set (12.1.2), its From, To and
// Call-ID, its CSeq number for the ACK and the next one for the BYE. Both leave on the tuple the
// 2xx came on, as the ACK to a stray non-2xx does: the next element towards the UA.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

constexpr uint32_t kMaxRoutes = 32;
constexpr size_t kStartLineMax = 4096;

int64_t nowMs() {
  timespec ts{0, 0};
  bkClockGetTime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SipMsgHdrValue rawOf(SipMsgId msgId, const char *header, unsigned idx, SipRtn *rc) {
  SipMsgHdrValue v{nullptr, 0};
  *rc = sipMsgGetHdrValue(msgId, header, &v, idx);
  if (*rc == sipRtn_OK && v.mValue == nullptr) *rc = sipRtn_NotExist;
  return v;
}

// The URI a Contact or To value names: between its angle brackets, else up to its first
// parameter. Its text goes into a start line, so no white space or control character may be
// in it. Length 0 when there is none.
size_t uriIn(const SipMsgHdrValue &v, const char **uri) {
  const char *p = v.mValue;
  const char *end = v.mValue + v.mLength;
  const char *lt = static_cast<const char *>(memchr(p, '<', v.mLength));
  if (lt != nullptr) {
    p = lt + 1;
    const char *gt = static_cast<const char *>(memchr(p, '>', static_cast<size_t>(end - p)));
    if (gt == nullptr) return 0;
    end = gt;
  } else {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char *semi = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
    if (semi != nullptr) end = semi;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  }
  for (const char *c = p; c < end; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return 0;
  }
  *uri = p;
  return static_cast<size_t>(end - p);
}

// What the ACK and the BYE take from the 2xx.
struct Stray2xx {
  const char *mTarget = nullptr;  // the Request-URI, mTargetLen bytes
  size_t mTargetLen = 0;
  SipMsgHdrValue mRoutes[kMaxRoutes] = {};  // the route set, first hop first
  uint32_t mRouteNum = 0;
  SipMsgHdrValue mFrom{nullptr, 0};
  SipMsgHdrValue mTo{nullptr, 0};
  SipMsgHdrValue mCallId{nullptr, 0};
  SipCSeqValue mCSeq;
};

// An address literal's bytes (IPv6 with or without its brackets); 0 when the text is none.
int addressOf(const char *text, size_t room, unsigned char *out) {
  char bare[sizeof(SipHost::mValue)];
  size_t n = strnlen(text, room);
  if (n > 1 && text[0] == '[' && text[n - 1] == ']') {
    ++text;
    n -= 2;
  }
  if (n >= sizeof(bare)) return 0;
  memcpy(bare, text, n);
  bare[n] = '\0';
  if (inet_pton(AF_INET, bare, out) == 1) return AF_INET;
  if (inet_pton(AF_INET6, bare, out) == 1) return AF_INET6;
  return 0;
}

// Whether a Record-Route value names this node: its host is the address the 2xx came to (as an
// address, else as a name in any case). The port is not compared: this node records its
// originating or its terminating port, whichever the 2xx arrived on.
bool namesThisNode(const SipRecRouteValue &uri, const SipTpInfo &tpInfo) {
  const SipHost &mine = tpInfo.mLocalAddr.mHost;
  const SipHost &host = uri.mAddress.mHost;
  if (mine.mValue[0] == '\0') return false;
  unsigned char a[16], b[16];
  const int fa = addressOf(mine.mValue, sizeof(mine.mValue), a);
  const int fb = addressOf(host.mValue, sizeof(host.mValue), b);
  if (fa != 0 || fb != 0) return fa == fb && memcmp(a, b, fa == AF_INET ? 4 : 16) == 0;
  return strncasecmp(host.mValue, mine.mValue, sizeof(host.mValue)) == 0;
}

}  // namespace

SipRtn SipTrsEntity::mEnd2XX4NoTrs(SipMsgId rspMsgId, SipTpInfo tpInfo) {
  static const char fn[] = "SipTrsEntity::mEnd2XX4NoTrs]";
  SipRtn rc = sipRtn_OK;
  auto fail = [&](const char *what) {
    ULOG(LIBPS, MIN, "%s %s Fail(%s): 2xx without transaction not ended", fn, what,
         STR_SipRtn(rc));
    return rc;
  };
  Stray2xx s;
  memset(&s.mCSeq, 0, sizeof(s.mCSeq));
  s.mCallId = rawOf(rspMsgId, "Call-ID", 0, &rc);
  if (rc != sipRtn_OK) return fail("sipMsgGetHdrValue(Call-ID)");
  s.mFrom = rawOf(rspMsgId, "From", 0, &rc);
  if (rc != sipRtn_OK) return fail("sipMsgGetHdrValue(From)");
  s.mTo = rawOf(rspMsgId, "To", 0, &rc);
  if (rc != sipRtn_OK) return fail("sipMsgGetHdrValue(To)");
  SipToValue to;
  memset(&to, 0, sizeof(to));
  if ((rc = sipMsgGetValue(rspMsgId, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK)
    return fail("sipMsgGetValue(To)");
  if (!(to.bit_mask & SipFromTo_tag_present) || to.mTag[0] == '\0') {
    // No dialog without the answerer's tag: nothing a BYE could name.
    rc = sipRtn_InvalidMsg;
    return fail("To tag");
  }
  if ((rc = sipMsgGetValue(rspMsgId, sipMsgPDU_CSeq, &s.mCSeq, sizeof(s.mCSeq), 0)) != sipRtn_OK)
    return fail("sipMsgGetValue(CSeq)");

  // The remote target: the Contact's URI, else (a 2xx without one is broken) the To URI.
  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  rc = sipMsgGetValue(rspMsgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0);
  SipMsgHdrValue target{nullptr, 0};
  if (rc == sipRtn_OK && contact.mSTAR != uTrue) {
    target = rawOf(rspMsgId, "Contact", 0, &rc);
  } else if (rc == sipRtn_OK || rc == sipRtn_NotExist) {
    target = s.mTo;
    rc = sipRtn_OK;
  }
  if (rc != sipRtn_OK) return fail("sipMsgGetValue(Contact)");
  s.mTargetLen = uriIn(target, &s.mTarget);
  if (s.mTargetLen == 0 || s.mTargetLen > kStartLineMax - sizeof("ACK  SIP/2.0")) {
    rc = sipRtn_InvalidMsg;
    return fail("Request-URI");
  }

  // The route set: the Record-Route values above the first that names this node (those the
  // elements towards the answerer added), last first; all of them, last first, when none does.
  unsigned rrNum = 0;
  if ((rc = sipMsgGetValueCount(rspMsgId, sipMsgPDU_RecRoute, &rrNum)) != sipRtn_OK)
    return fail("sipMsgGetValueCount(Record-Route)");
  unsigned above = rrNum;
  for (unsigned i = 0; i < rrNum; ++i) {
    SipRecRouteValue uri;
    memset(&uri, 0, sizeof(uri));
    if ((rc = sipMsgGetValue(rspMsgId, sipMsgPDU_RecRoute, &uri, sizeof(uri), i)) != sipRtn_OK)
      return fail("sipMsgGetValue(Record-Route)");
    if (namesThisNode(uri, tpInfo)) {
      above = i;
      break;
    }
  }
  if (above > kMaxRoutes) {
    rc = sipRtn_ResourceLimit;
    return fail("Record-Route count");
  }
  for (unsigned i = 0; i < above; ++i) {
    s.mRoutes[i] = rawOf(rspMsgId, "Record-Route", above - 1 - i, &rc);
    if (rc != sipRtn_OK) return fail("sipMsgGetHdrValue(Record-Route)");
  }
  s.mRouteNum = above;

  // A retransmission of a 2xx ended within 64*T1 (as long as its sender resends it): its ACK
  // was lost or crossed it, and the BYE has already gone.
  uint32_t hash = genEvaHash(reinterpret_cast<const unsigned char *>(s.mCallId.mValue),
                             s.mCallId.mLength, s.mCSeq.mCount);
  hash = genEvaHash(reinterpret_cast<const unsigned char *>(s.mFrom.mValue), s.mFrom.mLength, hash);
  hash = genEvaHash(reinterpret_cast<const unsigned char *>(to.mTag),
                    static_cast<uint32_t>(strnlen(to.mTag, sizeof(to.mTag))), hash);
  const int64_t now = nowMs();
  const int64_t keep = 64 * static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  bool again = false;
  for (const SipTrsEnded2XX &e : mEnded2XX) {
    if (e.mAtMs != 0 && e.mHash == hash && now - e.mAtMs <= keep) again = true;
  }

  // Both requests alike but for the method and the CSeq number.
  auto build = [&](SipMethod method, uint32_t cseq, SipMsgId *out) -> SipRtn {
    SipMsgId msg = 0;
    if ((rc = sipMsgCreate(&msg)) != sipRtn_OK) return fail("sipMsgCreate()");
    auto bad = [&](const char *what) {
      sipMsgDelete(msg);
      return fail(what);
    };
    char line[kStartLineMax];
    const int n = snprintf(line, sizeof(line), "%s %.*s SIP/2.0", STR_SipMethod(method, uTrue),
                           static_cast<int>(s.mTargetLen), s.mTarget);
    SipMsgHdrValue v{line, static_cast<uint32_t>(n)};
    if ((rc = sipMsgAddHdrValue(msg, sipMsgPDU2HeaderName(sipMsgPDU_StartLine), v, uFalse)) !=
        sipRtn_OK)
      return bad("sipMsgAddHdrValue(start line)");
    for (uint32_t i = 0; i < s.mRouteNum; ++i) {
      if ((rc = sipMsgAddHdrValue(msg, "Route", s.mRoutes[i], uTrue)) != sipRtn_OK)
        return bad("sipMsgAddHdrValue(Route)");
    }
    static char kMaxFwd[] = "70";
    if ((rc = sipMsgAddHdrValue(msg, "Max-Forwards", SipMsgHdrValue{kMaxFwd, 2}, uTrue)) !=
            sipRtn_OK ||
        (rc = sipMsgAddHdrValue(msg, "From", s.mFrom, uTrue)) != sipRtn_OK ||
        (rc = sipMsgAddHdrValue(msg, "To", s.mTo, uTrue)) != sipRtn_OK ||
        (rc = sipMsgAddHdrValue(msg, "Call-ID", s.mCallId, uTrue)) != sipRtn_OK)
      return bad("sipMsgAddHdrValue()");
    SipCSeqValue c = s.mCSeq;
    c.mCount = cseq;
    c.mMethod = method;
    c.bit_mask = static_cast<uint16_t>(c.bit_mask & ~SipCSeqValue_ext_present);
    c.mExt[0] = '\0';
    if ((rc = sipMsgAddValue(msg, sipMsgPDU_CSeq, &c, sizeof(c), uTrue)) != sipRtn_OK)
      return bad("sipMsgAddValue(CSeq)");
    static char kNone[] = "0";
    if ((rc = sipMsgAddHdrValue(msg, "Content-Length", SipMsgHdrValue{kNone, 1}, uTrue)) !=
        sipRtn_OK)
      return bad("sipMsgAddHdrValue(Content-Length)");
    *out = msg;
    return sipRtn_OK;
  };

  // The ACK, a transaction of its own that gets no answer: sent as it is, with a Via of this
  // node's.
  SipMsgId ack = 0;
  if (build(sipMethod_ACK, s.mCSeq.mCount, &ack) != sipRtn_OK) return rc;
  if (mStrayTrs == nullptr) mStrayTrs = new (std::nothrow) SipTrs();
  if (mStrayTrs == nullptr) {
    sipMsgDelete(ack);
    rc = sipRtn_NotAlloc;
    return fail("new SipTrs");
  }
  SipTpId tpId = mEntity->mIsRelay ? mTpEntity->mRelayTpId : 0;
  if ((rc = mStrayTrs->mInit(0, this, tpId, uTrue, &tpInfo, nullptr)) != sipRtn_OK ||
      (rc = mStrayTrs->mSetOwnVia(ack)) != sipRtn_OK) {
    sipMsgDelete(ack);
    return fail("ACK Via");
  }
  rc = sipTpSend(mEntity, ack, tpInfo, nullptr, nullptr);
  sipMsgDelete(ack);
  if (rc != sipRtn_OK) return fail("sipTpSend(ACK)");
  char callId[128];
  snprintf(callId, sizeof(callId), "%.*s", static_cast<int>(s.mCallId.mLength), s.mCallId.mValue);
  if (again) {
    ULOG(LIBPS, MIN, "%s 2xx without transaction repeated (Call-ID %s): ACK sent again", fn,
         callId);
    return sipRtn_OK;
  }

  // The BYE, on a client transaction of the stack's own that resends it and takes its answer;
  // it goes once it ends. None past the table's maximum: the ACK alone then.
  if (mTrsTableFull()) {
    ULOG(LIBPS, MIN, "%s 2xx without transaction nor dialog (Call-ID %s): ACK sent, no BYE: "
         "transaction table full", fn, callId);
    return sipRtn_ResourceLimit;
  }
  SipMsgId bye = 0;
  if (build(sipMethod_BYE, s.mCSeq.mCount + 1, &bye) != sipRtn_OK) return rc;
  SipTrs *trs = nullptr;
  if ((rc = mCreateTrs(tpInfo, &trs, uTrue, nullptr)) != sipRtn_OK) {
    sipMsgDelete(bye);
    return fail("mCreateTrs(BYE)");
  }
  trs->mUserType = sipUserType_None;
  if ((rc = trs->mSend(bye, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK) {
    sipMsgDelete(bye);
    mDeleteTrs(trs, uTrue);
    return fail("mSend(BYE)");
  }
  mDeleteTrs(trs, uFalse);
  mEnded2XX[mEnded2XXNext] = SipTrsEnded2XX{hash, now};
  mEnded2XXNext = (mEnded2XXNext + 1) % kSipTrsEnded2XXNum;
  ULOG(LIBPS, MIN, "%s 2xx without transaction nor dialog (Call-ID %s): ACK and BYE sent", fn,
       callId);
  return sipRtn_OK;
}

SipRtn sipSetEnd2XX4NoTrs(SipEntity *pEntity, Boolean isSet, SipHeld2XXFn heldFn) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetEnd2XX4NoTrs] pEntity(%p) or its TrsEntity is NULL",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  pEntity->mTrsEntity->mIsEnd2XX4NoTrs = isSet;
  pEntity->mTrsEntity->mHeld2XXFn = heldFn;
  return sipRtn_OK;
}
