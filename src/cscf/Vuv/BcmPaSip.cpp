// The announcement service's side towards the media server (MRF): the routing query that finds
// one, the SIP leg to it (INVITE with the caller's SDP, ACK, the INFO that orders the play,
// answers to its requests) and the reading of its INFO bodies.
#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcAuPkg.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmIcscfCTX.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmPcscfCTX.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcEntity.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The %lx formats in the log lines take unsigned long, while the ids are uint64_t, which is
// another type on some platforms. The cast keeps argument and format in step; rc() does the same
// for %u.
unsigned long bcmPaSipUl(uint64_t v) { return static_cast<unsigned long>(v); }
unsigned rc(SipRtn r) { return static_cast<unsigned>(r); }

// Texts of a peer's fixed fields need not be terminated: copy within the field.
template <size_t N, size_t M>
void copyField(char (&dst)[N], const char (&src)[M]) {
  // The scan stops at the end of the smaller array. With both fields 64 bytes and no terminator in
  // src, n is 63 and dst[63] becomes the terminator; with a full 16-byte src and a 64-byte dst, n
  // is 16. Bytes of dst behind the terminator keep their old content.
  size_t n = strnlen(src, (M < N ? M : N - 1));
  if (n > N - 1) n = N - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The MRF leg counter: one for the process, 0 at start-up.
uint32_t s_mrfLegCnt = 0;

}  // namespace

// Builds the routing request in the global g_IpcMsg, not in the instance's mIpcMsg, and returns
// once it is sent. uTrue therefore means that the query went out, not that a media server was
// found.
Boolean bcmPaQueryMrfAddr(BcsmCtx_ *pBCSM, AS_TRC_CALL_ID *pTrcJobs) {
  const char *fn = "bcmPaQueryMrfAddr";
  DidUror *u = DidUror::sInstance;
  if (pBCSM == nullptr || u == nullptr || g_IpcMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pBCSM == nullptr ? "pBCSM" : "BCM_INSTANCE");
    return uFalse;
  }
  // A change in the size of CSCF_Tran_RQ stops the build here, before it can alter the message
  // length unnoticed.
  static_assert(sizeof(CSCF_Tran_RQ) == 3320, "routing request body");
  auto *rq = reinterpret_cast<CSCF_Tran_RQ *>(g_IpcMsg->mBody);
  memset(static_cast<void *>(rq), 0, sizeof(*rq));
  // This is the id of the context passed in, the announcement's own, although the field is called
  // mCallID.
  rq->mCallID = pBCSM->mCtxId;
  rq->mSysType = u->mSysType;
  rq->mBcsmDir = pBCSM->mBcsmDir;
  rq->mNrcReq = NrcReq_x_mrf_routing;
  // The prefix padded with "0" to 8 characters.
  char user[64];
  // The prefix is cut to what user can hold and then filled up. A prefix of "777" gives n = 3 and
  // five zeros, so "77700000"; an empty one gives eight zeros; one of eight characters or more
  // gets none.
  size_t n = strnlen(u->mAnnmPrefix, sizeof(u->mAnnmPrefix) - 1);
  if (n > sizeof(user) - 1) n = sizeof(user) - 1;
  memcpy(user, u->mAnnmPrefix, n);
  while (n < 8) user[n++] = '0';
  user[n] = '\0';
  // n + 1 takes the terminator along.
  memcpy(rq->mCdAddr.mUserInfo, user, n + 1);
  if (pTrcJobs != nullptr) rq->mTrcJob = *pTrcJobs;
  if ((g_logLev & ulog::DEB1) && (g_procMask & ulog::APP)) rq->mPutMsg();
  if (nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr) != 1) {
    ULOG(APP, MIN, "<%s> nrcAppSend() fail", fn);
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s>  ctx(%lx) MRF Address query OK", fn, bcmPaSipUl(pBCSM->mCtxId));
  return uTrue;
}

// Creates the SIP call towards the media server without sending anything yet: it fills the
// transport addresses, generates the identifiers, calls sipCallCreate and ties the call to the
// context. It returns the call id, or 0 on failure. The caller owns the call from then on and has
// to end it with sipCallTerm when a later step fails.
uint64_t bcmPaCreateCall(BcsmCtx_ *pBCSM, char *callingURI, T_domainAddr *pMRF) {
  const char *fn = "bcmPaCreateCall";
  DidUror *u = DidUror::sInstance;
  if (pBCSM == nullptr || callingURI == nullptr || pMRF == nullptr || u == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pBCSM");
    return 0;
  }
  char mrfIP[64];
  char mrfDomain[64];
  // Local copies with a certain terminator are needed because both texts are used as plain
  // strings, in snprintf and in the log.
  copyField(mrfIP, pMRF->mIP);
  copyField(mrfDomain, pMRF->mDomain);
  SipTpInfo tp;
  memset(static_cast<void *>(&tp), 0, sizeof(tp));
  tp.mProtocol = sipProtocol_udp;
  // Any version other than ipVer_v6 counts as IPv4. The media server's version sets the type of
  // both ends.
  SipHostType ht = pMRF->mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  tp.mLocalAddr.mHost.mType = ht;
  copyField(tp.mLocalAddr.mHost.mValue, u->mMyIP);
  tp.mLocalAddr.mPort = u->mMyOrigPort;
  tp.mRemoteAddr.mHost.mType = ht;
  copyField(tp.mRemoteAddr.mHost.mValue, mrfIP);
  tp.mRemoteAddr.mPort = pMRF->mPort;
  // The cluster is taken from the context id, so the call is created in the same cluster as the
  // context it belongs to.
  tp.mClusterId = bcmUtilGetClustId(pBCSM->mCtxId);
  tp.mIsSigComp = uFalse;
  ULOG(APP, DEB2, "<%s> : %s context. tpInfo(%s:%u->%s:%u)", fn, STR_BcmBcsmId(pBCSM->mCtxId),
       tp.mLocalAddr.mHost.mValue, tp.mLocalAddr.mPort, tp.mRemoteAddr.mHost.mValue,
       tp.mRemoteAddr.mPort);

  struct timeval tv = {};
  gettimeofday(&tv, nullptr);
  SipCallCreateInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  // The Call-ID joins seconds and microseconds in hex, the counter in decimal and the local host.
  // 255 seconds, 16 microseconds and counter 0 give "ff_10_0@" plus the host. The counter keeps
  // two legs apart that start within the same microsecond.
  snprintf(info.mCallId, sizeof(info.mCallId), "%lx_%lx_%u@%s", static_cast<long>(tv.tv_sec),
           static_cast<long>(tv.tv_usec), s_mrfLegCnt, tp.mLocalAddr.mHost.mValue);
  // Raised between the two uses, so the From tag shows a value one higher than the Call-ID, and in
  // hex: a leg with 10 in its Call-ID has a tag that starts with "b_". The context id completes
  // the tag.
  s_mrfLegCnt++;
  // An overlong URI is cut; the terminator comes from the memset of info.
  size_t cl = strnlen(callingURI, sizeof(info.mFromUri) - 1);
  memcpy(info.mFromUri, callingURI, cl);
  snprintf(info.mFromTag, sizeof(info.mFromTag), "%x_%lx", s_mrfLegCnt, bcmPaSipUl(pBCSM->mCtxId));
  // To and Contact take the form with angle brackets, while the request URI below is bare, as the
  // SIP request line demands.
  snprintf(info.mToUri, sizeof(info.mToUri), "<sip:%s>", mrfDomain);
  snprintf(info.mContactUri, sizeof(info.mContactUri), "<sip:%s:%u>", tp.mLocalAddr.mHost.mValue,
           static_cast<unsigned>(u->mMyOrigPort));
  snprintf(info.mReqUri, sizeof(info.mReqUri), "sip:%s", mrfDomain);
  info.mCSeq = 1;
  ULOG(APP, DEB1,
       "<%s> : %s context Try CreateCall. Info(CallId[%s] FromUri[%s] FromTag[%s] ToUri[%s] "
       "ContactUri[%s] ReqUri[%s] CSeq[%u]) Tp(%s:%u)",
       fn, STR_BcmBcsmId(pBCSM->mCtxId), info.mCallId, info.mFromUri, info.mFromTag, info.mToUri,
       info.mContactUri, info.mReqUri, info.mCSeq, tp.mRemoteAddr.mHost.mValue,
       tp.mRemoteAddr.mPort);

  SipCallId callId = 0;
  SipRtn r = sipCallCreate(&callId, tp, &info);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallCreate() fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    return 0;
  }
  // The PA id itself is the user pointer: the call-event handler finds the context by it.
  r = sipCallSetUserPtr(callId, reinterpret_cast<void *>(pBCSM->mCtxId));
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallSetUserPtr(%lx) fail. err(%u:%s)", fn, bcmPaSipUl(callId), rc(r),
         STR_SipRtn(r));
    // The call exists by now, and returning 0 leaves the caller no id to end it with, so it has to
    // be ended here.
    sipCallTerm(callId);
    return 0;
  }
  ULOG(APP, DEB1, "<%s> :  %s context. created call(%lx)", fn, STR_BcmBcsmId(pBCSM->mCtxId),
       bcmPaSipUl(callId));
  return callId;
}

// Builds the INVITE on an existing call and returns it unsent, or 0. The message then belongs to
// the caller. A failure on the SDP, the user part or the Record-Route deletes the message; the
// call itself is left for the caller to end.
SipMsgId bcmPaMakeINVITE(BcsmCtx_ *pBCSM, uint64_t callId, char *pSDP) {
  const char *fn = "bcmPaMakeINVITE";
  DidUror *u = DidUror::sInstance;
  if (pBCSM == nullptr || u == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pBCSM");
    return 0;
  }
  SipMsgId msgId = 0;
  SipRtn r = sipCallMakeReq(callId, sipMethod_INVITE, &msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallMakeReq(%lx,%s) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         STR_SipMethod(sipMethod_INVITE, uTrue), rc(r), STR_SipRtn(r));
    return 0;
  }
  // A null or empty SDP is no error: the INVITE then goes out without a body. An SDP that cannot
  // be set does end the attempt.
  if (pSDP != nullptr && pSDP[0] != '\0' && bcmSipMsgSetSdpBody(msgId, pSDP) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetSdpBody(%lx) fail", fn, bcmPaSipUl(msgId));
    sipMsgDelete(msgId);
    return 0;
  }
  // Being static, this keeps the values of the previous INVITE, so it must be cleared on each
  // call, and two threads must not build an INVITE at once.
  static SipUri uri;
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  BcmUserInfo ui = {};
  // Context id, direction and instance id are packed into the user part of the Record-Route URI.
  // The peer repeats that URI in the Route header of later requests in the dialog, so those
  // requests bring the identification back.
  ui.mBcsmId = pBCSM->mCtxId;
  ui.mDir = BCSM_DIR_originate;
  ui.mInstId = u->mInstID;
  ui.mSvcLeg = uFalse;
  ui.mSvcLegId = 0;
  if (bcmSipMsgMakeUserInfo(&ui, uri.mUserInfo, sizeof(uri.mUserInfo)) != uTrue) {
    ULOG(APP, MIN, "<%s> MakeUserInfo fail", fn);
    sipMsgDelete(msgId);
    return 0;
  }
  uri.mScheme = sipUriScheme_sip;
  uri.mAddress.mHost.mType = u->mMyIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  copyField(uri.mAddress.mHost.mValue, u->mMyIP);
  uri.mAddress.mPort = u->mMyOrigPort;
  // Marks the lr parameter as present, which declares loose routing; without it a peer would treat
  // this hop as a strict router and rewrite the request URI.
  uri.bit_mask = SipUri_lr_present;
  r = sipMsgAddValue(msgId, sipMsgPDU_RecRoute, &uri, sizeof(uri), uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> :Add RecRoute my own URI fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return 0;
  }
  unsigned int expires = 360;
  // Expires is in seconds and optional in an INVITE, so failing to add it is logged and the
  // message is used all the same.
  r = sipMsgAddValue(msgId, sipMsgPDU_Expires, &expires, sizeof(expires), uFalse);
  if (r != sipRtn_OK)
    ULOG(APP, MIN, "<%s> :Add sipMsgPDU_Expires. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
  ULOG(APP, DEB3, "<%s> : Make INVITE msg(%lx)", fn, bcmPaSipUl(msgId));
  return msgId;
}

// Starts the leg from end to end: reads the caller's URI and SDP, creates the call, builds the
// INVITE and sends it. pBCSM is the announcement's context, ctxId names the call context whose
// texts are used. It returns the call id, or 0 after undoing what was created so far.
uint64_t bcmPaSendMsg_INVITE(BcsmCtx_ *pBCSM, uint64_t ctxId, T_domainAddr *pMRF) {
  const char *fn = "bcmPaSendMsg_INVITE";
  if (pBCSM == nullptr || pMRF == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pBCSM == nullptr ? "pBCSM" : "pMRF");
    return 0;
  }
  BcmCtxInfo info = {};
  // info receives pointers to texts inside the call context, not copies, so they are used up
  // within this function.
  if (bcmCtxGetInfo(ctxId, &info) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmCtxGetInfo(%s) fail", fn, STR_BcmBcsmId(ctxId));
    return 0;
  }
  uint64_t callId = bcmPaCreateCall(pBCSM, info.mCallingURI, pMRF);
  if (callId == 0) {
    ULOG(APP, MIN, "<%s> : bcmPaCreateCall() fail", fn);
    return 0;
  }
  SipMsgId msgId = bcmPaMakeINVITE(pBCSM, callId, info.mLocalSDP);
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : bcmPaMakeINVITE() fail", fn);
    // Only the call is left to undo, since bcmPaMakeINVITE deletes its own message when it fails.
    sipCallTerm(callId);
    return 0;
  }
  SipRtn r = sipCallInitiate(callId, msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallInitiate(%lx,%lx) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         bcmPaSipUl(msgId), rc(r), STR_SipRtn(r));
    // When the start fails, both call and message are still ours to release. After a successful
    // start neither may be released here.
    sipCallTerm(callId);
    sipMsgDelete(msgId);
    return 0;
  }
  char ip[64];
  copyField(ip, pMRF->mIP);
  ULOG(APP, DEB1, "<%s> : send INVITE to %s. OK. callId(%lx)", fn, ip, bcmPaSipUl(callId));
  return callId;
}

// Makes the ACK on the call and hands it to sipCallAck. A failure deletes the message but leaves
// the call standing, so ending it is up to the caller.
Boolean bcmPaSendMsg_ACK(uint64_t callId) {
  const char *fn = "bcmPaSendMsg_ACK";
  SipMsgId msgId = 0;
  SipRtn r = sipCallMakeReq(callId, sipMethod_ACK, &msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallMakeReq(%lx, %s) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         STR_SipMethod(sipMethod_ACK, uTrue), rc(r), STR_SipRtn(r));
    return uFalse;
  }
  r = sipCallAck(callId, msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallAck(%lx,%lx) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         bcmPaSipUl(msgId), rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> : CallId(%lx) send ACK OK", fn, bcmPaSipUl(callId));
  return uTrue;
}

// Orders the play inside an existing call: the failure code selects a package text, which becomes
// the body of an INFO. The text is fetched before the message is made, so a code without a package
// fails with nothing to clean up. From sipCallMakeReq on, each failing step deletes the message
// and leaves the call alone.
Boolean bcmPaSendMsg_INFO(uint64_t callId, B_failCode fc) {
  const char *fn = "bcmPaSendMsg_INFO";
  AuPkgInfo_t au;
  memset(static_cast<void *>(&au), 0, sizeof(au));
  if (ccGetAuPkg_byFailCode(fc, &au) != uTrue) {
    ULOG(APP, MIN, "<%s> : ccGetAuPkg_byFailCode(%s) fail", fn, STR_B_failCode(fc));
    return uFalse;
  }
  // This one length serves the body, the Content-Length header and the log lines, so they cannot
  // disagree, and none of them relies on a terminator.
  uint32_t len = static_cast<uint32_t>(strnlen(au.mAuPkg, sizeof(au.mAuPkg) - 1));
  ULOG(APP, DEB3, "<%s> : FC(%s) AuPkg(%.*s)", fn, STR_B_failCode(fc), static_cast<int>(len),
       au.mAuPkg);
  SipMsgId msgId = 0;
  SipRtn r = sipCallMakeReq(callId, sipMethod_INFO, &msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallMakeReq(%lx, %s) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         STR_SipMethod(sipMethod_INFO, uTrue), rc(r), STR_SipRtn(r));
    return uFalse;
  }
  static char contType[] = "application/AUPkg";
  // 17 is the length of "application/AUPkg" without its terminator (11 + 1 + 5). It has to change
  // together with the text.
  SipMsgHdrValue v = {contType, 17};
  r = sipMsgAddHdrValue(msgId, "Content-Type", v, uTrue);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%lx, %s, %.*s) fail. err(%u:%s)", fn,
         bcmPaSipUl(msgId), "Content-Type", 17, contType, rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  SipMsgBody body = {au.mAuPkg, len};
  r = sipMsgSetBody(msgId, body);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgSetBody(%lx, %.*s) fail. err(%u:%s)", fn, bcmPaSipUl(msgId),
         static_cast<int>(len), au.mAuPkg, rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  char lenText[16];
  // ln is the number of digits: a body of 42 bytes gives "42" and 2. The largest 32-bit length has
  // ten digits, so 16 bytes are enough.
  int ln = snprintf(lenText, sizeof(lenText), "%u", len);
  SipMsgHdrValue lv = {lenText, static_cast<uint32_t>(ln)};
  r = sipMsgAddHdrValue(msgId, "Content-Length", lv, uTrue);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%lx, %s, %.*s) fail. err(%u:%s)", fn,
         bcmPaSipUl(msgId), "Content-Length", ln, lenText, rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  r = sipCallSubReq(callId, msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallSubReq(%lx,%lx) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         bcmPaSipUl(msgId), rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> : CallId(%lx) send INFO %.*s OK", fn, bcmPaSipUl(callId),
       static_cast<int>(len), au.mAuPkg);
  return uTrue;
}

// The request being answered is named only by its call and method. If the response cannot be
// submitted, it is deleted here and the call stays as it is.
Boolean bcmPaSendResp(uint64_t callId, SipMethod method, uint16_t rspCode) {
  const char *fn = "bcmPaSendResp";
  SipMsgId msgId = 0;
  SipRtn r = sipCallMakeRsp(callId, method, rspCode, &msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallMakeRsp(%lx, %s,%u) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         STR_SipMethod(method, uTrue), static_cast<unsigned>(rspCode), rc(r), STR_SipRtn(r));
    return uFalse;
  }
  r = sipCallSubRsp(callId, msgId);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallSubRsp(%lx, %lx) fail. err(%u:%s)", fn, bcmPaSipUl(callId),
         bcmPaSipUl(msgId), rc(r), STR_SipRtn(r));
    sipMsgDelete(msgId);
    return uFalse;
  }
  ULOG(APP, DEB1, "<%s> : Send %s %u response OK", fn, STR_SipMethod(method, uTrue),
       static_cast<unsigned>(rspCode));
  return uTrue;
}

// Tells the kind of an INFO body by its first two bytes. pBody is written only on a match, so the
// caller must not read it after uFalse.
Boolean bcmPaGetMsgBody(SipMsgId msgId, BcmPaBody *pBody) {
  const char *fn = "bcmPaGetMsgBody";
  if (pBody == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pBody");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return uFalse;
  }
  SipMsgBody body = {nullptr, 0};
  SipRtn r = sipMsgGetBody(msgId, &body);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetBody(%lx) fail. err(%u:%s)", fn, bcmPaSipUl(msgId), rc(r),
         STR_SipRtn(r));
    return uFalse;
  }
  // A missing body counts as length 0. Neither the log lines nor the comparison then touch the
  // null pointer, and the result is uFalse as for an unknown body.
  int len = body.mValue == nullptr ? 0 : static_cast<int>(body.mLength);
  ULOG(APP, DEB3, "<%s> : msgBody[%u]\n%.*s", fn, static_cast<unsigned>(len), len,
       len > 0 ? body.mValue : "");
  static const struct {
    const char *mKey;
    BcmPaBody mKind;
    const char *mName;
  } kKeys[] = {{"os", bcmPaBody_OS, "bcmPaBody_OS"}, {"oc", bcmPaBody_OC, "bcmPaBody_OC"}};
  // The comparison is exact and starts at the first byte: "oc" followed by anything gives
  // bcmPaBody_OC, whereas "OC" or a leading blank is unknown. The length test keeps memcmp from
  // reading past a one-byte body.
  for (const auto &k : kKeys) {
    if (len >= 2 && memcmp(body.mValue, k.mKey, 2) == 0) {
      *pBody = k.mKind;
      ULOG(APP, DEB1, "<%s> : %s[%u]", fn, k.mName, static_cast<unsigned>(k.mKind));
      return uTrue;
    }
  }
  ULOG(APP, MIN, "<%s> : unknown msgBody[%.*s]", fn, len, len > 0 ? body.mValue : "");
  return uFalse;
}

// Lends out the calling URI, called URI and local SDP of a call context. The pointers lead into
// the context itself, so they hold only as long as it does. pInfo is filled only on success.
Boolean bcmCtxGetInfo(uint64_t bcsmId, BcmCtxInfo *pInfo) {
  const char *fn = "bcmCtxGetInfo";
  if (pInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pInfo");
    return uFalse;
  }
  B_bcsmType type = bcmUtilGetBcsmType(bcsmId);
  // The type is read out of the id itself, so an id of another kind, such as an announcement's, is
  // refused before any store is searched.
  if (type != BCSM_TYPE_call) {
    ULOG(APP, MIN, "<%s> : not supported %s", fn, STR_B_bcsmType(type));
    return uFalse;
  }
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) {
    ULOG(APP, MIN, "<%s> : BCM_INSTANCE is not initialized", fn);
    return uFalse;
  }
  // The id also contains its place in the store: cluster and unit number are the two keys that
  // mFind takes.
  uint32_t clust = bcmUtilGetClustId(bcsmId);
  int32_t uid = bcmUtilGetUId(bcsmId);
  // Each role keeps its calls in a manager of its own type, so the same steps recur per case: make
  // sure the store is open, find the context, hand out its pointers. A new role needs its own
  // case, otherwise it ends in the default branch.
  switch (u->mSysType) {
    case SysType_scscf: {
      BcmScscfCtxMgr *m = BcmScscfCtxMgr::sInstance;
      if (m == nullptr || m->mCallMgr == nullptr) {
        ULOG(APP, MIN, "<%s> : BCM_SCSCF_CTX_MGR is not initialized", fn);
        return uFalse;
      }
      BcmSCallCTX *c = nullptr;
      if (m->mCallMgr->mFind(clust, uid, &c, nullptr) != uTrue) {
        ULOG(APP, MIN, "<%s> : BCM_SCSCF_CALL_CTX->mFind(%u,%u) fail. err(%s)", fn, clust,
             static_cast<uint32_t>(uid), errorData.string);
        return uFalse;
      }
      pInfo->mCallingURI = c->mCallingURI;
      pInfo->mCalledURI = c->mCalledURI;
      pInfo->mLocalSDP = c->mLocalSDP;
      return uTrue;
    }
    case SysType_pcscf: {
      BcmPcscfCtxMgr *m = BcmPcscfCtxMgr::sInstance;
      if (m == nullptr || m->mCallCtxMgr == nullptr) {
        ULOG(APP, MIN, "<%s> : BCM_PCSCF_CTX_MGR is not initialized", fn);
        return uFalse;
      }
      BcmPCallCTX_ *c = nullptr;
      if (m->mCallCtxMgr->mFind(clust, uid, &c, nullptr) != uTrue) {
        ULOG(APP, MIN, "<%s> : BCM_PCSCF_CALL_CTX->mFind(%u,%u) fail. err(%s)", fn, clust,
             static_cast<uint32_t>(uid), errorData.string);
        return uFalse;
      }
      pInfo->mCallingURI = c->mCallingURI;
      pInfo->mCalledURI = c->mCalledURI;
      pInfo->mLocalSDP = c->mLocalSdp;
      return uTrue;
    }
    case SysType_icscf: {
      BcmIcscfCtxMgr *m = BcmIcscfCtxMgr::sInstance;
      if (m == nullptr || m->mCallMgr == nullptr) {
        ULOG(APP, MIN, "<%s> : BCM_ICSCF_CTX_MGR is not initialized", fn);
        return uFalse;
      }
      BcmICallCTX *c = nullptr;
      if (m->mCallMgr->mFind(clust, uid, &c, nullptr) != uTrue) {
        ULOG(APP, MIN, "<%s> : BCM_ICSCF_CALL_CTX->mFind(%u,%u) fail. err(%s)", fn, clust,
             static_cast<uint32_t>(uid), errorData.string);
        return uFalse;
      }
      pInfo->mCallingURI = c->mCallingURI;
      pInfo->mCalledURI = c->mCalledURI;
      pInfo->mLocalSDP = c->mLocalSDP;
      return uTrue;
    }
    default:
      ULOG(APP, MIN, "<%s> : not supported %s(%u)", fn, "system type",
           static_cast<unsigned>(u->mSysType));
      return uFalse;
  }
}
