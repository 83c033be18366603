// The call model's own block messages: the SIP statistics request, the domain-status request
// and answer, and the notice of changed provisioned parameters.
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"

// Takes the block messages of the call model and carries each to the part that acts on it. The
// rows tie message IDs to handlers and end with a null row; bcmDefaultMsgHandler then branches on
// the ID again. A statistics request is answered on the spot from the shared DidUror object, the
// two domain-status messages become events for the OPTIONS engine, and a parameter notice goes to
// mHandleChgShmInfo. Messages with a fixed body pass a length check before their body is read.
IpcMsgHandler defaultIpcMsgHandler[] = {
    {"CSCF_rqSipStat", CSCF_rqSipStat, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rqDomSts", CSCF_rqDomSts, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rsDomSts", CSCF_rsDomSts, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfShmInfo", CSCF_nfShmInfo, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfOperComplete", CSCF_nfOperComplete, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfSessEstablished", CSCF_nfSessEstablished, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rsTran", CSCF_rsTran, bcmNrcMsgHandler, nullptr},
    {"CSCF_rsDomainTran", CSCF_rsDomainTran, bcmNrcMsgHandler, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

namespace {

const char kFn[] = "bcmDefaultMsgHandler";
const char kDidUrorIpcRule[] =
    "==================================================================================="
    "================";  // 99

// The value comes out of a message body, so it may lie outside the enum; the cast to int lets such
// a value reach the default branch.
const char *didUrorIpcIpVerName(B_ipVer v) {
  switch (static_cast<int>(v)) {
    case 0:
      return "ipVer_none";
    case 1:
      return "ipVer_v6";
    case 2:
      return "ipVer_v4";
    default:
      return "";
  }
}

// A body read from outside is taken only at its defined size.
bool bodyLenOk(const IpcMsg *msg, uint32_t defined) {
  // Only an exact match passes: a shorter body would make the later memcpy read past it, and a
  // longer one is refused as well.
  if (msg->mHead.mBodyLen == defined) return true;
  ULOG(APP, MIN, "<%s> : Invalid body length(%u) != defined(%u)", kFn, msg->mHead.mBodyLen,
       defined);
  return false;
}

// The peer's address text, read within its field.
template <typename T>
void dumpAddr(const T &b, char (&ip)[sizeof(T::mIP) + 1]) {
  // The text may fill mIP with no terminator. The caller's buffer is one byte larger than the
  // field, so ip[n] is within it even then.
  size_t n = strnlen(b.mIP, sizeof(b.mIP));
  memcpy(ip, b.mIP, n);
  ip[n] = '\0';
}

// Answers with the counters gathered since the previous request, and clears them.
void sipStat(const IpcMsg *msg, uint32_t seq) {
  DidUror *d = DidUror::sInstance;
  // The answer is built in the message buffer of the object, not on the stack, so one answer must
  // be sent before the next is built.
  IpcMsg *out = &d->mIpcMsg;
  out->mHead.mMsgID = static_cast<IpcMsgID>(CSCF_rsSipStat);
  // Source and destination are swapped, which sends the answer back to the asker.
  out->mHead.mSrcID = msg->mHead.mDestID;
  out->mHead.mDestID = msg->mHead.mSrcID;
  out->mHead.mSeqNum = seq;
  out->mHead.mUserParm = msg->mHead.mUserParm;
  out->mHead.mBodyLen = sizeof(SipStatValue);
  SipRtn rc = sipGetMsgStat(d->mSipEntity, reinterpret_cast<SipStatValue *>(out->mBody), uTrue);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipGetMsgStat() fail. err(%u:%s)", kFn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return;
  }
  int32_t rdm = 0;
  IpcRtn irc = ipcSend(out, &rdm, nullptr, nullptr);
  if (irc != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSend(%s) fail. err(%u:%s)", kFn, ipcUtilMsgHead2Str(&out->mHead),
         static_cast<unsigned>(irc), ipcRtn2Str(irc));
    return;
  }
  ULOG(APP, DEB3, "<%s> : CSCF_rsSipStat response OK. rdmId(%u)", kFn, static_cast<unsigned>(rdm));
}

// Hands the body to the OPTIONS machine of the context; the body lives while the PIC runs.
void postOpt(BcmOptCTX *ctx, uint32_t msgId, void *body) {
  // Reused by every call, so it holds only the latest post; its mMsg points into the received
  // message and is no copy.
  static BcmEvtInfo_ evt;
  DidUror *d = DidUror::sInstance;
  BcmBcsm *engine = d->mBcsm[BCSM_TYPE_opt];
  if (engine == nullptr) {
    ULOG(APP, MIN, "<%s> : no BCSM of type opt", kFn);
    return;
  }
  evt.mChosen = bcmEvtInfo_Opt_Chosen;
  evt.u.mOpt.mMsg = body;
  // The key carries the event class in the upper 32 bits and the message ID in the lower: class 2
  // with ID 0x10 would give 0x200000010. The class must therefore be a 64-bit value. The PIC runs
  // only when the event was accepted.
  if (engine->mSetEvent(ctx, bcmEvtClass_Opt << 32 | msgId, &evt) == uTrue) engine->mProcPic();
}

}  // namespace

void bcmDefaultMsgHandler(IpcEntity * /*entity*/, IpcConn * /*conn*/, IpcMsg *msg,
                          void * /*userPtr*/) {
  // Counts every message handled here, not only statistics requests: if a domain-status request
  // comes between two of those, their answers carry 1 and 3.
  static uint32_t seq = 0;
  if (msg == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", kFn);
  ULOG(APP, DEB3, "<%s> : message(%s) receive", kFn, ipcUtilMsgHead2Str(&msg->mHead));
  seq++;
  DidUror *d = DidUror::sInstance;
  uint32_t id = static_cast<uint32_t>(msg->mHead.mMsgID);
  if (id == CSCF_rqSipStat) {
    if (d == nullptr) return;
    sipStat(msg, seq);
  } else if (id == CSCF_rqDomSts) {
    if (!bodyLenOk(msg, sizeof(CSCF_TcpDomSts_RQ))) return;
    CSCF_TcpDomSts_RQ rq;
    memcpy(&rq, msg->mBody, sizeof(rq));
    char ip[sizeof(rq.mIP) + 1];
    dumpAddr(rq, ip);
    ULOG(APP, DEB1, "%s", kDidUrorIpcRule);
    ULOG(APP, DEB1, " CSCF_TcpDomSts_RQ(%lx)", static_cast<unsigned long>(rq.mTR_IDX));
    ULOG(APP, DEB1, "IP(%s) IP_VER(%s) PORT(%d) STS(%d)", ip, didUrorIpcIpVerName(rq.mIPVer),
         static_cast<int>(rq.mPort), static_cast<int>(rq.mSts));
    // Tested only after the dump, so the message is logged even when there is no object to act on
    // it.
    if (d == nullptr) return;
    xVClustID vc = d->mGetClustId();
    // Done before the assignment, so that a request repeating an index leaves no older context
    // beside the new one; the answer is matched by this index alone.
    bcmOptRelByTrIdx(rq.mTR_IDX);
    BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, static_cast<uint8_t>(vc));
    if (ctx == nullptr) {
      ULOG(APP, MIN, "<%s> : bcmOptAssignNewCTX() fail", kFn);
      return;
    }
    postOpt(ctx, CSCF_rqDomSts, msg->mBody);
  } else if (id == CSCF_rsDomSts) {
    if (!bodyLenOk(msg, sizeof(CSCF_TcpDomSts_RS))) return;
    CSCF_TcpDomSts_RS rs;
    memcpy(&rs, msg->mBody, sizeof(rs));
    char ip[sizeof(rs.mIP) + 1];
    dumpAddr(rs, ip);
    ULOG(APP, DEB1, "%s", kDidUrorIpcRule);
    ULOG(APP, DEB1, " CSCF_TcpDomSts_RS(%lx)", static_cast<unsigned long>(rs.mTR_IDX));
    ULOG(APP, DEB1, "RESULT(%d) :: IP(%s) IP_VER(%s) PORT(%d) STS(%d)",
         static_cast<int>(rs.mResult), ip, didUrorIpcIpVerName(rs.mIPVer),
         static_cast<int>(rs.mPort), static_cast<int>(rs.mSts));
    if (d == nullptr) return;
    // An answer never creates a context: without one found under its index it is logged and
    // dropped.
    BcmOptCTX *ctx = bcmOptFindCTX(rs.mTR_IDX);
    if (ctx == nullptr) {
      ULOG(APP, MIN, "<%s> : bcmOptFindCTX(%lx) fail", kFn, static_cast<unsigned long>(rs.mTR_IDX));
      return;
    }
    postOpt(ctx, CSCF_rsDomSts, msg->mBody);
  } else if (id == CSCF_nfShmInfo) {
    if (!bodyLenOk(msg, sizeof(CSCF_nfShmInfoType))) return;
    CSCF_nfShmInfoType nf;
    memcpy(&nf, msg->mBody, sizeof(nf));
    ULOG(APP, DEB2, "===== CSCF_nfShmInfoType =====");
    ULOG(APP, DEB2, "SYSPARA_TYPE(%s)", STR_B_sysParaType(nf.mSysParaType));
    ULOG(APP, DEB2, "==============================");
    if (d != nullptr) d->mHandleChgShmInfo(nf.mSysParaType);
  } else {
    ULOG(APP, MIN, "<%s> : NOT IMPLEMENTED msgId(0x%08x)", kFn, id);
  }
  // The early returns above skip this line, so a "begin" without an "end" in the log means the
  // message was dropped on the way.
  ULOG(APP, DEB1, "<%s> end", kFn);
}
