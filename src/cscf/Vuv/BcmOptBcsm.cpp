// The OPTIONS domain-status machine: NRSH's decisions carried to peer CSCFs over SIP OPTIONS
// (originating) and a peer's OPTIONS carried to NRSH (terminating). The call model takes no
// decision of its own; every failure ends the exchange without an answer the peer or NRSH
// could misread.
#include "cscf/Vuv/BcmOptBcsm.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Carries one domain-status exchange per context through a state machine with an originating and a
// terminating side. Originating, NRSH's request is copied into mRQ, sent as a SIP OPTIONS on a new
// transaction, and the final response is reported back to NRSH. Terminating, a received OPTIONS
// fills mRQ, goes to NRSH as a request, and the result returns to the peer as 200 or 503. States
// hand over with mProcNext, and the event that caused the move stays readable in the next state.
// The Disconnect states free the context, so it must not be used after them.
constexpr uint64_t kTrTimeOut = bcmEvtClass_Tr << 32 | 0;
// The event class sits in the upper 32 bits and the event number in the lower ones, because the
// shift binds tighter than the OR. The whole 64-bit value is compared, so an equal number in
// another class does not match.
constexpr uint64_t kTrTransportErr = bcmEvtClass_Tr << 32 | 2;
constexpr uint64_t kTrServerTimeOut = bcmEvtClass_Tr << 32 | 4;
constexpr uint64_t kTrRecvReq = bcmEvtClass_Tr << 32 | 5;
constexpr uint64_t kTrRecvProvRsp = bcmEvtClass_Tr << 32 | 6;
constexpr uint64_t kTrRecvSuccRsp = bcmEvtClass_Tr << 32 | 7;
constexpr uint64_t kTrRecvFailRsp = bcmEvtClass_Tr << 32 | 8;

// One CSeq counter for every OPTIONS of the process.
uint32_t s_optSeq = 1;

const char *stsName(B_chgDomStsType s) { return STR_B_chgDomStsType(s); }

// A null event and an event without a context both give null, on which the calling PIC function
// returns at once without touching any state.
BcmOptCTX *bcmOptBcsmCtxOf(BcsmEvent_ *e, const char *fn) {
  BcmOptCTX *c = e != nullptr ? static_cast<BcmOptCTX *>(e->mCTXp) : nullptr;
  if (c == nullptr) ULOG(APP, DEB2, "%s is NULL", "pCTX");
  (void)fn;
  return c;
}

// Logs an event the current state does not handle and drops it: neither the PIC nor the context
// changes. The cast prints just the lower half of the id, so the class does not show in the hex
// number.
void notImpl(const char *fn, uint64_t evtId) {
  ULOG(APP, MIN, "<%s> : Not Implemented event(0x%08x:%s)", fn, static_cast<uint32_t>(evtId),
       STR_BcmEvtId(evtId));
}

// The peer's address as NRSH gave it: terminated within its field and an address literal of
// the family it names, before it is written into SIP text.
bool peerIpOk(const CSCF_TcpDomSts_RQ &rq) {
  // This has to come first: inet_pton reads up to a terminator and would run past the field if
  // there were none.
  if (memchr(rq.mIP, '\0', sizeof(rq.mIP)) == nullptr) return false;
  // Sixteen bytes are what inet_pton writes for an IPv6 address, the larger of the two families;
  // the binary result itself is not used.
  unsigned char buf[16];
  // Any version other than v6 is checked as IPv4, so ipVer_none passes with a valid IPv4 literal.
  // The host text and the transport tuple make the same choice.
  int af = rq.mIPVer == ipVer_v6 ? AF_INET6 : AF_INET;
  return inet_pton(af, rq.mIP, buf) == 1;
}

// Adds one header whose length is taken with strlen, so value must be terminated. The start line
// goes through here too, under the name StartLine. The Boolean result lets the caller chain
// additions and stop at the first that fails.
Boolean addHdr(SipMsgId msgId, const char *name, char *value, const char *fn) {
  SipMsgHdrValue v{value, static_cast<uint32_t>(strlen(value))};
  SipRtn rc = sipMsgAddHdrValue(msgId, name, v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddrHdrValue(%lx,%s) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), name, static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  return uTrue;
}

// Asks the stack to end the transaction without force. mTrsId is cleared only when the stack
// agrees; otherwise it stays set, and the later bcmOptTermCTX ends the transaction by force.
void termTrsSoft(BcmOptCTX *c, const char *fn) {
  DidUror *u = DidUror::sInstance;
  if (c->mTrsId == 0 || u == nullptr) return;
  if (sipTermTrs(u->mSipEntity, c->mTrsId, uFalse) == sipRtn_OK) {
    ULOG(APP, DEB0, "<%s> : %s context.. TermTrs(%lx)", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
         static_cast<unsigned long>(c->mTrsId));
    c->mTrsId = 0;
  }
}

// Head of a message to NRSH in the shared send buffer; sequence and user word zeroed so that
// nothing of the previous message goes along.
IpcMsg *headToNrsh(DidUror *u, uint32_t msgId, uint32_t bodyLen) {
  // The result points into the one buffer that requests and responses to NRSH share, so the body
  // has to be filled in and sent before the next call of this function.
  IpcMsg *m = &u->mIpcMsg;
  m->mHead.mMsgID = static_cast<IpcMsgID>(msgId);
  m->mHead.mSrcID = u->mMyPhyID;
  m->mHead.mDestID = u->mNRSH;
  m->mHead.mSeqNum = 0;
  m->mHead.mUserParm = 0;
  m->mHead.mBodyLen = bodyLen;
  return m;
}

const char *ipVerName(B_ipVer v) {
  return v == ipVer_v6 ? "ipVer_v6" : v == ipVer_v4 ? "ipVer_v4" : "ipVer_none";
}

}  // namespace

// Static storage starts out as null pointers; states that bcmOptInitPicTbl does not set stay null.
BcsmPicFunc optPICFunc[BCSM_PIC_max] = {};

// Fills a null, a sending and a disconnect state for either direction. It has to run before the
// table is used to drive events.
void bcmOptInitPicTbl() {
  optPICFunc[BCSM_PIC_O_Null] = bcmOrigOpt_Null;
  optPICFunc[BCSM_PIC_O_SendCall] = bcmOrigOpt_SendTr;
  optPICFunc[BCSM_PIC_O_Disconnect] = bcmOrigOpt_Disconnect;
  optPICFunc[BCSM_PIC_T_Null] = bcmTermOpt_Null;
  optPICFunc[BCSM_PIC_T_SendCall] = bcmTermOpt_SendTr;
  optPICFunc[BCSM_PIC_T_Disconnect] = bcmTermOpt_Disconnect;
}

// Passing 0 makes the next message carry 1, because bcmOptMakeOPTIONS replaces a zero counter
// before using it.
void bcmOptResetSeqForTest(uint32_t next) { s_optSeq = next; }

// Builds the message header by header under the flag ok, so that any failure after creation
// reaches one place that deletes the message. *pMsgId is written only on success; from then on the
// caller owns the message. mRQ.mIP must already have passed peerIpOk, since it is written into the
// start line and the To header.
Boolean bcmOptMakeOPTIONS(BcmOptCTX *pCTX, SipMsgId *pMsgId) {
  const char *fn = "bcmOptMakeOPTIONS";
  if (pCTX == nullptr || pMsgId == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "pMsgId");
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  SipMsgId msgId = 0;
  SipRtn rc = sipMsgCreate(&msgId);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgCreate() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return uFalse;
  }
  // One time stamp serves both the From tag and the Call-ID, each time joined with the context id.
  // 5 March 2024, 14:07:09 and 123 microseconds gives 20240305140709000123; tm_year counts from
  // 1900 and tm_mon from 0, hence the additions.
  timeval tv{};
  bkClockGetTimeOfDay(&tv);
  time_t t = tv.tv_sec;
  struct tm lt {};
  localtime_r(&t, &lt);
  char ts[96];  // room for any field values, so the stamp is never cut
  snprintf(ts, sizeof(ts), "%04d%02d%02d%02d%02d%02d%06ld", lt.tm_year + 1900, lt.tm_mon + 1,
           lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<long>(tv.tv_usec));

  const CSCF_TcpDomSts_RQ &rq = pCTX->mRQ;
  char host[128];
  // An IPv6 literal needs brackets in a SIP URI, as its colons would otherwise read as a port
  // separator: ::1 becomes [::1]. The peer's port is not written here; it reaches the stack
  // through bcmOptSetTpInfo.
  snprintf(host, sizeof(host), rq.mIPVer == ipVer_v6 ? "[%.63s]" : "%.63s", rq.mIP);
  // A node with only an IPv6 address has no IPv4 URI to name itself by.
  const char *myUri = u->mMyIP4URI[0] != '\0' ? u->mMyIP4URI : u->mMyIP6URI;
  unsigned long id = static_cast<unsigned long>(pCTX->mBcsm.mCtxId);
  char v[1024];
  bool ok = true;
  snprintf(v, sizeof(v), "%s sip:%s SIP/2.0", "OPTIONS", host);
  // The && skips addHdr once an earlier header has failed, so the first error is the only one
  // logged.
  ok = ok && addHdr(msgId, "StartLine", v, fn);
  snprintf(v, sizeof(v), "sip:%s", host);
  ok = ok && addHdr(msgId, "To", v, fn);
  // With no angle brackets around the URI, what follows the semicolon is a parameter of the
  // header, which makes tag the From tag.
  snprintf(v, sizeof(v), "sip:%.46s;tag=%s_%lx_velmo", myUri, ts, id);
  ok = ok && addHdr(msgId, "From", v, fn);
  snprintf(v, sizeof(v), "%lx_%s@%.46s", id, ts, u->mMyIP);
  ok = ok && addHdr(msgId, "Call-ID", v, fn);
  snprintf(v, sizeof(v), "70");
  ok = ok && addHdr(msgId, "Max-Forwards", v, fn);
  snprintf(v, sizeof(v), "sip:%.46s", myUri);
  ok = ok && addHdr(msgId, "Contact", v, fn);
  if (ok) {
    // The unsigned counter wraps to 0, which is skipped in favour of 1. A number is used up only
    // if the headers before it were added.
    if (s_optSeq == 0) s_optSeq = 1;
    uint32_t seq = s_optSeq++;
    snprintf(v, sizeof(v), "%u %s", seq, "OPTIONS");
    ok = addHdr(msgId, "CSeq", v, fn);
  }
  uint32_t bodyLen = 0;
  if (ok) {
    // A null pointer means no body. DOMBLK gives "Route-Inhibit: yes", 18 bytes, and DOMUBLK gives
    // "Route-Inhibit: no", 17 bytes. NORM goes without a body, and so does an unlisted status
    // after its log line. bcmOptGetDomSts parses this same text on the receiving node.
    const char *what = nullptr;
    if (rq.mSts == chgDomStsType_DOMBLK) {
      what = "yes";
    } else if (rq.mSts == chgDomStsType_DOMUBLK) {
      what = "no";
    } else if (rq.mSts != chgDomStsType_NORM) {
      ULOG(APP, MIN, "<%s> : NOT IMPLEMENTEDSts(%s)", fn, stsName(rq.mSts));
    }
    if (what != nullptr) {
      snprintf(v, sizeof(v), "text/plain");
      ok = addHdr(msgId, "Content-Type", v, fn);
      if (ok) {
        char body[64];
        snprintf(body, sizeof(body), "%s: %s", "Route-Inhibit", what);
        bodyLen = static_cast<uint32_t>(strlen(body));
        SipMsgHdrValue b{body, bodyLen};
        rc = sipMsgSetBody(msgId, b);
        if (rc != sipRtn_OK) {
          ULOG(APP, MIN, "<%s> : sipMsgSetBody(%lx) fail. err(%u:%s)", fn,
               static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
          ok = false;
        }
      }
    }
  }
  if (ok) {
    // Added last because the length is known only once the body is set; without a body it is 0.
    snprintf(v, sizeof(v), "%u", bodyLen);
    ok = addHdr(msgId, "Content-Length", v, fn);
  }
  if (!ok) {
    sipMsgDelete(msgId);
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  *pMsgId = msgId;
  ULOG(APP, DEB0, "<%s> : Make OPTIONS request(%lx) OK. (%s)", fn,
       static_cast<unsigned long>(msgId), stsName(rq.mSts));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Sends the request in mRQ to NRSH. On the terminating side mTR_IDX holds the context id, put
// there by bcmTermOpt_Null, so the answer can be tied to this exchange.
Boolean bcmOptSendDomReq(BcmOptCTX *pCTX) {
  const char *fn = "bcmOptSendDomReq";
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  IpcMsg *m = headToNrsh(u, CSCF_rqDomSts, sizeof(CSCF_TcpDomSts_RQ));
  // Works on a copy so that this node's address goes into the message while the context's own
  // request stays unchanged.
  CSCF_TcpDomSts_RQ rq = pCTX->mRQ;
  rq.mSysIpcAddr = u->mMyPhyID;
  memcpy(m->mBody, &rq, sizeof(rq));
  int32_t rdm = 0;
  IpcRtn r = ipcSend(m, &rdm, nullptr, nullptr);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSend(%s) fail. err(%u)", fn, ipcUtilMsgHead2Str(&m->mHead),
         static_cast<unsigned>(r));
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  ULOG(APP, DEB1, "CSCF_TcpDomSts_RQ(%lx)", static_cast<unsigned long>(rq.mTR_IDX));
  ULOG(APP, DEB1, "IP(%.63s) IP_VER(%s) PORT(%d) STS(%d)", rq.mIP, ipVerName(rq.mIPVer),
       static_cast<int>(rq.mPort), static_cast<int>(rq.mSts));
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. IP(%.63s) sts(%s)", fn,
       static_cast<uint32_t>(rdm), ipcUtilMsgHead2Str(&m->mHead), rq.mIP, stsName(rq.mSts));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Reports the outcome of an originating exchange by echoing the fields of NRSH's request, with its
// own mTR_IDX, so that NRSH can match the result to what it asked.
Boolean bcmOptSendDomRsp(BcmOptCTX *pCTX, Boolean isResult) {
  const char *fn = "bcmOptSendDomRsp";
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  IpcMsg *m = headToNrsh(u, CSCF_rsDomSts, sizeof(CSCF_TcpDomSts_RS));
  CSCF_TcpDomSts_RS rs;
  // Clearing the whole structure also clears any padding, which the memcpy into the body would
  // otherwise fill with leftover stack bytes.
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = pCTX->mRQ.mTR_IDX;
  rs.mIPVer = pCTX->mRQ.mIPVer;
  memcpy(rs.mIP, pCTX->mRQ.mIP, sizeof(rs.mIP));
  rs.mPort = pCTX->mRQ.mPort;
  rs.mSts = pCTX->mRQ.mSts;
  rs.mResult = isResult;
  rs.mSysIpcAddr = u->mMyPhyID;
  memcpy(m->mBody, &rs, sizeof(rs));
  int32_t rdm = 0;
  IpcRtn r = ipcSend(m, &rdm, nullptr, nullptr);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSend(%s) fail. err(%u)", fn, ipcUtilMsgHead2Str(&m->mHead),
         static_cast<unsigned>(r));
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  ULOG(APP, DEB1, "CSCF_TcpDomSts_RS(%lx)", static_cast<unsigned long>(rs.mTR_IDX));
  ULOG(APP, DEB1, "RESULT(%d) :: IP(%.63s) IP_VER(%s) PORT(%d) STS(%d)",
       static_cast<int>(rs.mResult), rs.mIP, ipVerName(rs.mIPVer), static_cast<int>(rs.mPort),
       static_cast<int>(rs.mSts));
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. result(%u) IP(%.63s) sts(%s)", fn,
       static_cast<uint32_t>(rdm), ipcUtilMsgHead2Str(&m->mHead), static_cast<unsigned>(isResult),
       rs.mIP, stsName(rs.mSts));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Builds a response with the given code from the server transaction, sends it and then lets the
// transaction end. On failure mTrsId stays set, so that the context's end can still force the
// transaction down.
Boolean bcmOptSendSipRsp(BcmOptCTX *pCTX, unsigned int rspCode) {
  const char *fn = "bcmOptSendSipRsp";
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  SipMsgId msgId = 0;
  SipRtn rc = sipTrsMakeResponse(u->mSipEntity, rspCode, pCTX->mTrsId, &msgId, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsMakeResponse(%lx,%u) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(pCTX->mTrsId), rspCode, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  // An answer of this node's own: let go as a refusal is, no record kept for retransmissions,
  // which are taken as new and answered again (a flood of OPTIONS would hold 32 s each).
  sipMsgSetRefusal(msgId);
  rc = sipTrsSend(u->mSipEntity, pCTX->mTrsId, msgId, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) {
    // The transaction takes the message only when it is sent.
    sipMsgDelete(msgId);
    ULOG(APP, MIN, "<%s> : sipTrsSend(%lx,%lx) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(pCTX->mTrsId), static_cast<unsigned long>(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  // If the stack accepts this, mTrsId becomes 0 and the bcmOptTermCTX that follows in the
  // Disconnect state has nothing left to force.
  termTrsSoft(pCTX, fn);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Reads the status from the body text. *pSts is set to NORM before any parsing, so it is valid on
// each return after the null check, also when the result is uFalse.
Boolean bcmOptGetDomSts(SipMsgId msgId, B_chgDomStsType *pSts) {
  const char *fn = "bcmOptGetDomSts";
  if (pSts == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pSts");
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> begin", fn);
  *pSts = chgDomStsType_NORM;
  SipMsgHdrValue b{nullptr, 0};
  // An OPTIONS without a body is a plain one and counts as success with NORM.
  if (sipMsgGetBody(msgId, &b) != sipRtn_OK || b.mValue == nullptr || b.mLength == 0) {
    ULOG(APP, DEB1, "<%s> end", fn);
    return uTrue;
  }
  char text[128];
  // The body comes with a length and need not be terminated, so it is copied and closed here. A
  // 200-byte body is cut to 126 bytes and its terminator lands at index 126, inside the 128-byte
  // buffer.
  size_t n = b.mLength < 126 ? b.mLength : 126;
  memcpy(text, b.mValue, n);
  text[n] = '\0';
  ULOG(APP, DEB3, "<%s> : OPTIONS Body(%s)", fn, text);
  if (strncmp(text, "Route-Inhibit", 13) != 0) {
    ULOG(APP, MIN, "<%s> : unknown body (%s)", fn, text);
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  // 13 is the length of "Route-Inhibit". The loop then skips colons, blanks and tabs in any mix:
  // from ": yes" the pointer comes to rest on the y. It stops at the terminator at the latest.
  const char *p = text + 13;
  while (*p == '\t' || *p == ' ' || *p == ':') p++;
  // Only the start of the value is compared, so a line end after "yes" does no harm; the
  // comparison is case-sensitive.
  if (strncmp(p, "yes", 3) == 0) {
    *pSts = chgDomStsType_DOMBLK;
  } else if (strncmp(p, "no", 2) == 0) {
    *pSts = chgDomStsType_DOMUBLK;
  } else {
    // An unknown value under the known name is logged and still returns uTrue with NORM, unlike a
    // body with another name.
    ULOG(APP, MIN, "<%s> : unknown body(%s:%s)", fn, text, p);
  }
  ULOG(APP, DEB0, "<%s> : %s ", fn, stsName(*pSts));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Tests in turn the body, a Request-URI without a user part, and whether the URI names this node.
// The body comes first, so a Route-Inhibit request is taken whatever its URI says.
Boolean bcmOptIsForMe(SipMsgId msgId) {
  SipMsgHdrValue b{nullptr, 0};
  // The length is checked before memcmp, which reads 13 bytes whatever it finds; a shorter body
  // cannot match.
  if (sipMsgGetBody(msgId, &b) == sipRtn_OK && b.mValue != nullptr && b.mLength >= 13 &&
      memcmp(b.mValue, "Route-Inhibit", 13) == 0)
    return uTrue;
  static SipStartLineValue line;
  // The buffer is static and still holds the previous call's start line, so it is cleared first.
  // Being shared between calls, it allows one caller at a time.
  memset(&line, 0, sizeof(line));
  if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK ||
      line.choice != SipStartLineValue_mRequest_chosen)
    return uFalse;
  // Valid only because the choice was checked above: for another kind of start line the union
  // would hold different data.
  const SipUri &uri = line.u.mRequest.mUri;
  // "sip:host" is accepted here, while "sip:user@host" and URIs of other schemes are left to
  // bcmSipMsgReqUriIsMine.
  if ((uri.mScheme == sipUriScheme_sip || uri.mScheme == sipUriScheme_sips) &&
      uri.mUserInfo[0] == '\0')
    return uTrue;
  return bcmSipMsgReqUriIsMine(msgId);
}

// ---- originating: NRSH asks, this node sends the OPTIONS.

void bcmOrigOpt_Null(BcsmEvent_ *pEvt) {
  const char *fn = "bcmOrigOpt_Null";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  // Takes only NRSH's request, and only with a message attached. The pointers are tested in order,
  // mEvtInfo before the union inside it.
  if (pEvt->mEvtId != bcmOptEvtId_rqDomSts || pEvt->mEvtInfo == nullptr ||
      pEvt->mEvtInfo->u.mOpt.mMsg == nullptr) {
    notImpl(fn, pEvt->mEvtId);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  // The message must be at least as long as the structure. The copy is needed because later states
  // build the OPTIONS and the answer to NRSH from mRQ, not from the event.
  memcpy(&c->mRQ, pEvt->mEvtInfo->u.mOpt.mMsg, sizeof(c->mRQ));
  if (!peerIpOk(c->mRQ)) {
    // Never let the text NRSH gave into a SIP message unless it is an address.
    ULOG(APP, MIN, "<%s> : invalid IP(%.63s) ver(%s)", fn, c->mRQ.mIP, ipVerName(c->mRQ.mIPVer));
    ULOG(APP, MIN, "<%s>  : bcmOptMakeOPTIONS() fail", "bcmOrigOpt_SendTr");
    // The slot is free after this call, so c must not be used again. NRSH gets no answer.
    bcmOptTermCTX(c);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  if (c->mRQ.mSts != chgDomStsType_NORM)
    ULOG(APP, INFO, "<%s> : IP(%s) %s", fn, c->mRQ.mIP, stsName(c->mRQ.mSts));
  // The sending state may fail and end the context, so c is not used after this call.
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SendCall);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Does two jobs: on entry it builds and sends the OPTIONS, and on later events it waits for the
// transaction's outcome.
void bcmOrigOpt_SendTr(BcsmEvent_ *pEvt) {
  const char *fn = "bcmOrigOpt_SendTr";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    SipMsgId msgId = 0;
    if (bcmOptMakeOPTIONS(c, &msgId) != uTrue) {
      ULOG(APP, MIN, "<%s>  : bcmOptMakeOPTIONS() fail", fn);
      bcmOptTermCTX(c);
      ULOG(APP, DEB1, "<%s> end", fn);
      return;
    }
    SipTpInfo tp;
    memset(&tp, 0, sizeof(tp));
    // The result can be ignored: the function fails only for null arguments, and neither is null
    // here.
    bcmOptSetTpInfo(c, &tp);
    bcmSipMsgGetReqURI(msgId, c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse);
    bcmSipMsgGetFromURI(msgId, c->mCallingURI, sizeof(c->mCallingURI), uFalse);
    SipTrsId trsId = 0;
    // The user pointer is the context id: a context reused by then is not mistaken for it.
    SipRtn rc = sipCreateTrs(u->mSipEntity, tp,
                             reinterpret_cast<void *>(static_cast<uintptr_t>(c->mBcsm.mCtxId)),
                             &trsId, sipUserType_App);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipCreateTrs(%s) fail. err(%u:%s)", fn, STR_SipTpInfo(&tp),
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      sipMsgDelete(msgId);
      bcmOptTermCTX(c);
      ULOG(APP, DEB1, "<%s> end", fn);
      return;
    }
    rc = sipTrsSend(u->mSipEntity, trsId, msgId, nullptr, nullptr, nullptr);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipTrsSend(%lx,%lx) fail", fn, static_cast<unsigned long>(trsId),
           static_cast<unsigned long>(msgId));
      // mTrsId is still 0 here, so bcmOptTermCTX would not know of this transaction; it has to be
      // ended by hand. The unsent message likewise still belongs to this function and is deleted.
      sipTermTrs(u->mSipEntity, trsId, uTrue);
      sipMsgDelete(msgId);
      bcmOptTermCTX(c);
      ULOG(APP, DEB1, "<%s> end", fn);
      return;
    }
    // Recorded only after a successful send. From here on the context owns the transaction, and
    // bcmOptTermCTX ends it.
    c->mTrsId = trsId;
    ULOG(APP, DEB0, "<%s> : Send OPTIONS OK. %s trsId(%lx) %s", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
         static_cast<unsigned long>(trsId), STR_SipTpInfo(&tp));
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  uint64_t id = pEvt->mEvtId;
  // A provisional response decides nothing; the state stays and goes on waiting for a final one.
  if (id == kTrRecvProvRsp) {
    unsigned code = pEvt->mEvtInfo != nullptr ? pEvt->mEvtInfo->u.mSipTr.mRspCode : 0;
    ULOG(APP, DEB3, "<%s> : Recv %u response..", fn, code);
  } else if (id == kTrRecvSuccRsp || id == kTrRecvFailRsp || id == kTrTimeOut ||
             id == kTrTransportErr) {
    // Final responses, the time-out and the transport error share this path; the Disconnect state
    // tells them apart by the event id.
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
  } else {
    notImpl(fn, id);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmOrigOpt_Disconnect(BcsmEvent_ *pEvt) {
  const char *fn = "bcmOrigOpt_Disconnect";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The work is done once, on entry; an event that arrives here otherwise is ignored.
  if (BcmBcsm::mIsBasicTransition(pEvt) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  uint64_t id = pEvt->mEvtId;
  // Only a final response from the peer is reported to NRSH, success as uTrue and failure as
  // uFalse. After a time-out or transport error the context ends without a report.
  if (id == kTrRecvSuccRsp || id == kTrRecvFailRsp) {
    bcmOptSendDomRsp(c, id == kTrRecvSuccRsp ? uTrue : uFalse);
    termTrsSoft(c, fn);
  } else {
    ULOG(APP, DEB3, "<%s> : %s.. no action", fn, STR_BcmEvtId(id));
  }
  // Forces down the transaction if the gentle end above did not succeed or was not tried, then
  // frees the slot.
  bcmOptTermCTX(c);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// ---- terminating: a peer's OPTIONS, NRSH decides the answer.

void bcmTermOpt_Null(BcsmEvent_ *pEvt) {
  const char *fn = "bcmTermOpt_Null";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  // Needs the transport data as well as the event, since the peer's address and port are read from
  // it below.
  if (pEvt->mEvtId != kTrRecvReq || pEvt->mEvtInfo == nullptr ||
      pEvt->mEvtInfo->u.mSipTr.mTpInfo == nullptr) {
    notImpl(fn, pEvt->mEvtId);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  const BcmSipTrEvtInfo_ &tr = pEvt->mEvtInfo->u.mSipTr;
  const SipAddress &ra = tr.mTpInfo->mRemoteAddr;
  CSCF_TcpDomSts_RQ &rq = c->mRQ;
  // The context's own id serves as the transaction index, unlike on the originating side, where
  // NRSH's index is kept.
  rq.mTR_IDX = c->mBcsm.mCtxId;
  memset(rq.mIP, 0, sizeof(rq.mIP));
  size_t n = strnlen(ra.mHost.mValue, sizeof(ra.mHost.mValue));
  // Leaves room for the terminator, which the memset above has already put in place; a longer host
  // text is cut.
  if (n > sizeof(rq.mIP) - 1) n = sizeof(rq.mIP) - 1;
  memcpy(rq.mIP, ra.mHost.mValue, n);
  rq.mIPVer = ra.mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4;
  rq.mPort = ra.mPort;
  B_chgDomStsType sts = chgDomStsType_NORM;
  // The result is not needed: a body of another kind leaves sts at NORM, and the request goes on
  // to NRSH as a plain OPTIONS.
  bcmOptGetDomSts(tr.mMsgId, &sts);
  // A retransmission of one already answered 2xx (the answer keeps no record) is answered anew,
  // its status not applied again: a late copy would undo a newer one the peer sent since. One
  // whose status was refused or failed (503, 500) was never applied: asked again with it.
  if (sts != chgDomStsType_NORM && sipMsgIsRepeat(tr.mMsgId) == uTrue &&
      sipMsgRepeatStatus(tr.mMsgId) / 100 == 2) {
    ULOG(APP, DEB0, "<%s> : IP(%s) %s repeated: answered, not applied again", fn, rq.mIP,
         stsName(sts));
    sts = chgDomStsType_NORM;
  }
  rq.mSts = sts;
  if (sts != chgDomStsType_NORM) ULOG(APP, INFO, "<%s> : IP(%s) %s", fn, rq.mIP, stsName(sts));
  // The context takes over the server transaction here, before moving on, because the next state
  // may already have to answer on it with a 500.
  c->mTrsId = tr.mTrsId;
  ULOG(APP, DEB0, "<%s> : %s have trsId(%lx)", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
       static_cast<unsigned long>(c->mTrsId));
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// On entry passes the request to NRSH; afterwards waits for its answer or for the transaction to
// give up. Handled outcomes lead to the Disconnect state, whether or not the SIP response could be
// sent.
void bcmTermOpt_SendTr(BcsmEvent_ *pEvt) {
  const char *fn = "bcmTermOpt_SendTr";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    if (bcmOptSendDomReq(c) != uTrue) {
      ULOG(APP, MIN, "<%s> bcmOptSendDomReq() fail", fn);
      bcmOptSendSipRsp(c, 500);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
    }
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  uint64_t id = pEvt->mEvtId;
  if (id == bcmOptEvtId_rsDomSts && pEvt->mEvtInfo != nullptr &&
      pEvt->mEvtInfo->u.mOpt.mMsg != nullptr) {
    CSCF_TcpDomSts_RS rs;
    memcpy(&rs, pEvt->mEvtInfo->u.mOpt.mMsg, sizeof(rs));
    // Any result other than uFalse counts as success and gives 200; a refusal gives 503.
    bcmOptSendSipRsp(c, rs.mResult != uFalse ? 200 : 503);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
  } else if (id == kTrServerTimeOut) {
    // Here the peer is still sent a 500, whereas after a time-out or transport error below the
    // context ends without a response.
    bcmOptSendSipRsp(c, 500);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
  } else if (id == kTrTimeOut || id == kTrTransportErr) {
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
  } else {
    notImpl(fn, id);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmTermOpt_Disconnect(BcsmEvent_ *pEvt) {
  const char *fn = "bcmTermOpt_Disconnect";
  BcmOptCTX *c = bcmOptBcsmCtxOf(pEvt, fn);
  if (c == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The response, if any, was sent before this state was entered, so all that remains is to free
  // the context and force down a transaction still recorded in it.
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) bcmOptTermCTX(c);
  ULOG(APP, DEB1, "<%s> end", fn);
}
