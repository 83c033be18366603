// Reg-event subscriptions kept at the HSS: a subscription stored with the binding it belongs
// to (a re-registration server assignment to the Diameter-interface block), and the NOTIFY a
// restored registration gets, built from the stored dialog data alone and handed to the
// transaction service, which routes and sends it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"

using qalmsubs::ul;

namespace {

// The event a restoration NOTIFY is posted to the transaction BCSM with.
constexpr uint64_t kSubsRestEvtNotified = 0x400000005ull;
// Both the XML builder and the NOTIFY loop cut their count to this limit, so the contacts in the
// document and the items that get a message come from the same leading part of the array. With 7
// items passed in, items 0 to 4 are used and the other two are ignored.
constexpr uint32_t kSubsRestMaxItems = 5;

unsigned subsRestRc(SipRtn r) { return static_cast<unsigned>(r); }

// Sequence number for the next message to the VEVE. It is taken while the header is filled, before
// the send, so a failed send uses up a number too. Being unsigned, it wraps to 0 after its largest
// value.
uint32_t gSubsRestSeq = 0;

// "%s;tag=%s", or the URI alone without a tag.
void subsRestUriTag(char *dst, size_t size, const char *uri, size_t uriSize, const char *tag,
                    size_t tagSize, bool hasTag) {
  // The lengths are bounded by the array sizes because a URI or tag may fill its array without a
  // terminator. The "%.*s" precision then keeps snprintf from reading past the end.
  const int un = static_cast<int>(strnlen(uri, uriSize));
  const int tn = static_cast<int>(strnlen(tag, tagSize));
  // The caller's presence bit decides, not the tag text. URI "sip:a@b" with tag "x1" gives
  // "sip:a@b;tag=x1"; with hasTag false the result is "sip:a@b", whatever the tag array holds.
  if (hasTag)
    snprintf(dst, size, "%.*s;tag=%.*s", un, uri, tn, tag);
  else
    snprintf(dst, size, "%.*s", un, uri);
}

}  // namespace

// Turns one binding and one subscription into a re-registration assignment with restoration info,
// and sends it to the VEVE of the subscription's cluster. The message is built in place and sent
// once, with no wait for an answer: uTrue means only that ipcSend accepted it. All four pointers
// must be set, and they are only read.
Boolean qalmSubsSendRegNotify(BcmSSubsCTX *pSubsCTX, BcmSRegCTX *pRegCTX, SipRegBindInfo *pBindInfo,
                              SipSubsInfo *pSubsInfo) {
  static const char fn[] = "qalmSubsSendRegNotify";
  DidUror *u = DidUror::sInstance;
  if (pSubsCTX == nullptr || pRegCTX == nullptr || pBindInfo == nullptr || pSubsInfo == nullptr ||
      u == nullptr || g_QalmVar == nullptr) {
    // The chain tests the pointers in the same order as the condition above, so the log names the
    // first one that is null.
    ULOG(APP, MIN, "<%s> : %s is null", fn,
         pSubsCTX == nullptr    ? "pSubsCTX"
         : pRegCTX == nullptr   ? "pRegCTX"
         : pBindInfo == nullptr ? "pBindInfo"
         : pSubsInfo == nullptr ? "pSubsInfo"
         : u == nullptr         ? "DidUror"
                                : "g_QalmVar");
    return uFalse;
  }
  // The message is built inside the DidUror instance's own mIpcMsg, so whatever that buffer held
  // before is lost. Clearing the body matters for the rest of the method: optional fields are
  // written only when present, and the others must go out as zero.
  IpcMsg *msg = &u->mIpcMsg;
  auto *body = reinterpret_cast<CSCF_rqCxRegNotifyStruct *>(msg->mBody);
  memset(static_cast<void *>(body), 0, sizeof(*body));
  body->mDomainID = pRegCTX->mDomainID;
  // This is the subscription context's ID, not the SIP Call-ID of the dialog. The latter travels
  // in the subscription part of the restoration info below.
  body->mCallID = pSubsCTX->mCtxId;
  body->mAssignType = cscfAssignType_ReReg;
  body->mUserDataAvail = uTrue;
  snprintf(body->mServerName, sizeof(body->mServerName), "sip:%s", bcmUtilGetDefSysName());
  qalmsubs::copyField(body->mPUID, sizeof(body->mPUID), pRegCTX->mPUID, sizeof(pRegCTX->mPUID));
  // A plain assignment, so it has to come before the PRID and HSS name blocks, which add their own
  // bits to the mask with |=.
  body->bit_mask = CX_RQREG_RESTORINFO;
  const SipRegBindInfo &bi = *pBindInfo;
  CscfRestorInfo &ri = body->mRestorInfo;
  // The private ID needs both its presence bit and a non-empty text. It is written twice, once for
  // the assignment itself and once inside the restoration info.
  if ((bi.bit_mask & SipRegBindInfo_prid_present) != 0 && bi.mPrid[0] != '\0') {
    body->bit_mask |= CX_RQREG_PRID;
    qalmsubs::copyField(body->mPRID, sizeof(body->mPRID), bi.mPrid, sizeof(bi.mPrid));
    qalmsubs::copyField(ri.mPRID, sizeof(ri.mPRID), bi.mPrid, sizeof(bi.mPrid));
    ULOG(APP, DEB3, "<%s> : PRID(%s)", fn, ri.mPRID);
  }
  if (pRegCTX->mHSS[0] != '\0') {
    body->bit_mask |= CX_RQREG_HSSNAME;
    qalmsubs::copyField(body->mHSSName, sizeof(body->mHSSName), pRegCTX->mHSS,
                        sizeof(pRegCTX->mHSS));
  }
  // Without the trace flag the field keeps the zero from the memset above.
  if (pRegCTX->mFlags.mIsTrc != 0) body->mTrcJob = pRegCTX->mTrcJobs;
  if ((bi.bit_mask & SipRegBindInfo_pathList_present) != 0) {
    qalmsubs::copyField(ri.mPath, sizeof(ri.mPath), bi.mPathList, sizeof(bi.mPathList));
    ULOG(APP, DEB3, "<%s> : Path(%s)", fn, ri.mPath);
  }
  // Unlike the path, the contact is copied without a look at a presence bit. It is the binding's
  // contact as registered; the canonical form in mCanContact serves only for the match in
  // qalmSubsStore.
  qalmsubs::copyField(ri.mContact, sizeof(ri.mContact), bi.mContact, sizeof(bi.mContact));
  ULOG(APP, DEB3, "<%s> : Contact(%s)", fn, ri.mContact);

  const SipSubsInfo &si = *pSubsInfo;
  // A subscription that is ending is left out: the message still carries the path and contact, but
  // without CSCF_RESTOR_SUBS_INFO. That is the bit qalmSubsNotifyRestore tests before it sends an
  // item a NOTIFY.
  if (si.mState == sipSubsState_Unsubscribing) {
    ri.bit_mask = 0;
    ULOG(APP, DEB3, "<%s> : It is unsubscribing", fn);
  } else {
    ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
    CscfSubsInfo &s = ri.mSubsInfo;
    // From here on each dialog field is copied only if its bit is set in the subscription's mask.
    // A missing one stays empty from the memset of the body.
    if ((si.bit_mask & sipSubsInfo_SipCallId) != 0) {
      qalmsubs::copyField(s.mCallID, sizeof(s.mCallID), si.mSipCallId, sizeof(si.mSipCallId));
      ULOG(APP, DEB3, "<%s> : Call-ID(%s)", fn, s.mCallID);
    }
    // The local side of the dialog is stored as From and the remote side as To, because
    // subsRestItem copies them unchanged into a NOTIFY that this side sends.
    if ((si.bit_mask & sipSubsInfo_LocalUri) != 0) {
      subsRestUriTag(s.mFrom, sizeof(s.mFrom), si.mLocalUri, sizeof(si.mLocalUri), si.mLocalTag,
                     sizeof(si.mLocalTag), (si.bit_mask & sipSubsInfo_LocalTag) != 0);
      ULOG(APP, DEB3, "<%s> : From(%s)", fn, s.mFrom);
    }
    if ((si.bit_mask & sipSubsInfo_RemoteUri) != 0) {
      subsRestUriTag(s.mTo, sizeof(s.mTo), si.mRemoteUri, sizeof(si.mRemoteUri), si.mRemoteTag,
                     sizeof(si.mRemoteTag), (si.bit_mask & sipSubsInfo_RemoteTag) != 0);
      ULOG(APP, DEB3, "<%s> : To(%s)", fn, s.mTo);
    }
    if ((si.bit_mask & sipSubsInfo_RouteSet) != 0) {
      // At most 10 entries of the route set are read, even if the stored count is larger.
      const uint32_t n = si.mRouteSetNum < 10 ? si.mRouteSetNum : 10;
      // XmlOut serves here as a bounded string builder. The entries are joined with ";" in their
      // stored order, so "<sip:a;lr>" and "<sip:b;lr>" become "<sip:a;lr>;<sip:b;lr>".
      qalmsubs::XmlOut joined(s.mRecordRoute, sizeof(s.mRecordRoute));
      for (uint32_t i = 0; i < n; i++) {
        if (i != 0) joined.put(";");
        joined.put(si.mRouteSet[i], strnlen(si.mRouteSet[i], sizeof(si.mRouteSet[i])));
      }
      // A route set longer than the field is kept as far as whole entries go.
      if (joined.full()) {
        char *cut = strrchr(s.mRecordRoute, ';');
        if (cut != nullptr) *cut = '\0';
      }
      ULOG(APP, DEB3, "<%s> : RecordRoute[%s]", fn, s.mRecordRoute);
    }
    // This contact is the watcher's remote target, not the binding's contact stored in
    // ri.mContact. subsRestItem later uses it as the request URI of the NOTIFY.
    if ((si.bit_mask & sipSubsInfo_RemoteTarget) != 0) {
      qalmsubs::copyField(s.mContact, sizeof(s.mContact), si.mRemoteTarget,
                          sizeof(si.mRemoteTarget));
    }
  }

  // The cluster comes from the context ID and picks the destination address below: it fills the
  // second byte, mVEVE the third, and the last is 0xff. Cluster 3 with mVEVE 2 gives 0x2f0302ff.
  const uint32_t clust = bcmUtilGetClustId(pSubsCTX->mCtxId);
  msg->mHead.mMsgID = CSCF_rqCxRegNotify;
  msg->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  // The active VEVE of the subscription's virtual cluster.
  msg->mHead.mDestID = IpcAddrID(0x2f000000u + (clust & 0xFF) * 0x10000u +
                                 static_cast<uint32_t>(g_QalmVar->mVEVE) * 0x100u + 0xffu);
  msg->mHead.mSeqNum = gSubsRestSeq++;
  msg->mHead.mUserParm = 0;
  // The length depends on the message ID alone, so the whole fixed structure is sent however many
  // optional fields were filled.
  msg->mHead.mBodyLen = qalmCxGetMsgLen(CSCF_rqCxRegNotify);
  char dest[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilAddrID2Str(msg->mHead.mDestID, dest);
  int32_t rdm = -1;
  if (ipcSend(msg, &rdm, nullptr, nullptr) != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> msgID(%u) send to VEVE(%s) fail.\n%s", fn,
         static_cast<unsigned>(CSCF_rqCxRegNotify), dest, STR_CxMsg(CSCF_rqCxRegNotify, body));
    return uFalse;
  }
  ULOG(APP, INFO, "<%s> CxMsg(%lu) send to VEVE(%s) OK. rdmID(%u)\n%s", fn,
       static_cast<unsigned long>(CSCF_rqCxRegNotify), dest, static_cast<unsigned>(rdm),
       STR_CxMsg(CSCF_rqCxRegNotify, body));
  return uTrue;
}

// Finds the binding that the subscription was made from and stores the two together. It fetches
// the bindings of the AoR and the subscription's dialog data, brings the watcher's contact to
// canonical form, and sends for the first binding whose canonical contact is equal. Nothing is
// returned, so a failure shows only in the log.
void qalmSubsStore(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  static const char fn[] = "qalmSubsStore";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  SipRtn r = sipRegFindBindingByAor(pCTX->mPUID, clust, &binds);
  if (r != sipRtn_OK || binds.mBindCnt == 0) {
    // A lookup that succeeds with no bindings is turned into an error code, so that the log line
    // below gives a reason instead of OK.
    if (r == sipRtn_OK) r = sipRtn_NotExist;
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)I have no binding.. for(%s). err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, pCTX->mPUID, subsRestRc(r), STR_SipRtn(r));
    return;
  }
  const uint32_t n = binds.mBindCnt < kSipRegMaxBindPerKey ? binds.mBindCnt : kSipRegMaxBindPerKey;
  ULOG(APP, DEB3, "<%s> : PUID(%s) bindCnt(%u)", fn, pCTX->mPUID, n);
  // The unique_ptr frees the structure on each of the early returns below.
  std::unique_ptr<SipSubsInfo> info(new SipSubsInfo());
  memset(static_cast<void *>(info.get()), 0, sizeof(SipSubsInfo));
  r = sipSubsGetInfo(subsId, info.get());
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipSubsGetInfo(0x%lx) fail. err(%u:%s)", fn, ul(subsId), subsRestRc(r),
         STR_SipRtn(r));
    return;
  }
  // The canonical form is needed because the match below is a plain text comparison with the
  // binding's mCanContact. If encoding fails, target is emptied, the loop does not run, and the
  // method ends at the "no binding" log line.
  char target[128] = {0};
  unsigned used = 0;
  char remote[sizeof(info->mRemoteTarget)];
  qalmsubs::copyField(remote, sizeof(remote), info->mRemoteTarget, sizeof(info->mRemoteTarget));
  if (sipMsgEncodeSipUri2Canonical(remote, target, sizeof(target), &used, uTrue) != sipRtn_OK)
    target[0] = '\0';
  ULOG(APP, DEB3, "<%s> : Subscription Contact[%s] Full[%s]", fn, target, remote);
  std::unique_ptr<SipRegBindInfo> bi(new SipRegBindInfo());
  for (uint32_t i = 0; i < n && target[0] != '\0'; i++) {
    // One structure is reused for all bindings, so it is cleared on each pass. Otherwise fields or
    // presence bits of the previous binding could remain and be sent with this one.
    memset(static_cast<void *>(bi.get()), 0, sizeof(SipRegBindInfo));
    r = sipRegGetBindingInfo(binds.mBindList[i], bi.get());
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipRegGetBindingInfo(0x%lx) fail. err(%u:%s)", fn,
           ul(binds.mBindList[i]), subsRestRc(r), STR_SipRtn(r));
      // A binding that can't be read is passed over, as a later one may still match. After a
      // match, in contrast, a failure ends the method.
      continue;
    }
    ULOG(APP, DEB3, "<%s> : Compare Subscription(%s) Binding(%s)", fn, target, bi->mCanContact);
    if (strncmp(bi->mCanContact, target, sizeof(bi->mCanContact)) != 0) continue;
    void *user = nullptr;
    r = sipRegGetUserPtr(binds.mBindList[i], &user);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> sipRegGetUserPtr(0x%lx) fail. err(%u:%s)", fn, ul(binds.mBindList[i]),
           subsRestRc(r), STR_SipRtn(r));
      return;
    }
    // The user pointer kept with the binding is not an address to follow: its value is the
    // registration context's ID, which qalmRegFindCTX turns into the context.
    const uint64_t regId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
    BcmSRegCTX *pReg = qalmRegFindCTX(regId, uFalse, uFalse);
    if (pReg == nullptr) {
      ULOG(APP, MIN, "<%s> qalmRegFindCTX(0x%lx) fail", fn, ul(regId));
      return;
    }
    if (qalmSubsSendRegNotify(pCTX, pReg, bi.get(), info.get()) != uTrue) {
      ULOG(APP, MIN, "<%s> : qalmSubsSendRegNotify() fail", fn);
    } else {
      ULOG(APP, DEB0, "<%s> : PUID(%s) Contact(%s) Subscription Store...", fn, pCTX->mPUID, target);
    }
    // The first match ends the search even if the send failed, so one call sends at most one
    // message.
    return;
  }
  ULOG(APP, DEB0, "<%s> : no binding for PUID(%s) Contact(%s)", fn, pCTX->mPUID, target);
}

// Builds the reginfo document for the restored registration: one registration element for each URI
// that is not barred, each listing all restored contacts. The text is written to a static buffer
// that the next call overwrites, so a caller must copy what it wants to keep. A null pInfo is
// accepted when restCnt is 0; other null arguments give an empty string.
const char *qalmSubsMakeXML4Restore(const char *pPUID, BcsmCtx_ *pCTX, uint32_t restCnt,
                                    CscfRestorInfo *pInfo, SipRegAssocUriList *pIRS) {
  static const char fn[] = "qalmSubsMakeXML4Restore";
  static char sDoc[kQalmSubsXmlLen];
  sDoc[0] = '\0';
  if (pPUID == nullptr || pCTX == nullptr || (pInfo == nullptr && restCnt != 0)) {
    ULOG(APP, MIN, "<%s> : %s is null", fn,
         pPUID == nullptr ? "pPUID" : (pCTX == nullptr ? "pCTX" : "pInfo"));
    return sDoc;
  }
  if (restCnt > kSubsRestMaxItems) restCnt = kSubsRestMaxItems;
  qalmsubs::XmlOut x(sDoc, sizeof(sDoc));
  qalmsubs::putProlog(x, 0);  // the watcher's first document from this node
  char puid[sizeof(CscfURI)];
  qalmsubs::copyField(puid, sizeof(puid), pPUID, sizeof(CscfURI));
  // The registration id is derived from the PUID alone, with no counter or clock, and is computed
  // once for the whole document.
  const uint32_t id = genEvaHash(reinterpret_cast<const unsigned char *>(puid),
                                 static_cast<uint32_t>(strlen(puid)), 0xFFFFFFFFu);
  // Without an implicit registration set, a list holding just the PUID takes its place, so the
  // loop below needs no special case. The pointer has function scope because pIRS refers to that
  // list until the end.
  std::unique_ptr<SipRegAssocUriList> own;
  if (pIRS == nullptr) {
    own.reset(new SipRegAssocUriList());
    memset(static_cast<void *>(own.get()), 0, sizeof(SipRegAssocUriList));
    qalmsubs::copyField(own->mAssocUriList[0], sizeof(own->mAssocUriList[0]), puid, sizeof(puid));
    own->mAssocUriCnt = 1;
    pIRS = own.get();
  }
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  uint32_t expires = 0;
  // Each contact gets this one configured time as its expiry; the restoration info is not
  // consulted for it.
  qalmUtilGetReRegTime(&expires);
  const uint32_t uriCnt =
      pIRS->mAssocUriCnt < kSipRegMaxAssocUri ? pIRS->mAssocUriCnt : kSipRegMaxAssocUri;
  for (uint32_t k = 0; k < uriCnt && !x.full(); k++) {
    char uri[sizeof(pIRS->mAssocUriList[0])];
    qalmsubs::copyField(uri, sizeof(uri), pIRS->mAssocUriList[k], sizeof(pIRS->mAssocUriList[k]));
    if (uri[0] == '\0') continue;  // a hole in a list written elsewhere
    Boolean barred = uFalse;
    // A failed barring lookup counts as not barred, so the URI is still listed.
    if (IfcGetBarringInfo(clust, uri, &barred) != uTrue) barred = uFalse;
    ULOG(APP, DEB3, "<%s> : aor(%s) barring(%u)", fn, uri, static_cast<unsigned>(barred));
    if (barred == uTrue) continue;
    qalmsubs::putRegistration(x, uri, sizeof(uri), id, "active");
    for (uint32_t j = 0; j < restCnt; j++) {
      char contact[sizeof(pInfo[j].mContact)];
      qalmsubs::contactUri(pInfo[j].mContact, sizeof(pInfo[j].mContact), contact,
                           sizeof(contact));
      ULOG(APP, DEB3, "<%s> : Contact URI [%s]", fn, contact);
      // The contact id is the context ID plus the item's index. With context ID 0x100, items 0 and
      // 1 get 0x100 and 0x101, and an item keeps the same id in every registration element of the
      // document.
      qalmsubs::putContact(x, pCTX->mCtxId + j, "active", "shortened", expires, contact,
                           sizeof(contact));
    }
    x.put("</registration>\n");
  }
  x.put("</reginfo>");
  if (x.full()) {
    ULOG(APP, MIN, "<%s> : PUID(%s) document exceeds %u bytes", fn, puid, kQalmSubsXmlLen - 1);
  }
  const char *doc = x.done();
  ULOG(APP, DEB3, "<%s> : BODY\n%.*s", fn, static_cast<int>(x.len()), doc);
  return doc;
}

namespace {

// Adds one header given as text and logs the outcome. The value is passed as pointer and length;
// the const_cast is there because SipMsgHdrValue holds a plain char pointer. subsRestItem gives up
// its item on false.
bool subsRestAddHdr(const char *fn, SipMsgId msg, const char *name, const char *value) {
  const SipRtn r = sipMsgAddHdrValue(
      msg, name, SipMsgHdrValue{const_cast<char *>(value), static_cast<uint32_t>(strlen(value))},
      uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s, %s) fail. err(%u:%s)", fn, name, value,
         subsRestRc(r), STR_SipRtn(r));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : %s %s", fn, name, value);
  return true;
}

// The request line, dialog headers, next hop and transaction context of one item; false when
// the item is skipped. The message stays the caller's.
bool subsRestItem(const char *fn, uint8_t clust, SipMsgId msg, const CscfSubsInfo &si) {
  // The watcher's stored contact becomes the request URI, so an item whose contact can't be
  // decoded is skipped before anything is added to its message.
  char target[sizeof(si.mContact)];
  qalmsubs::copyField(target, sizeof(target), si.mContact, sizeof(si.mContact));
  SipStartLineValue line;
  memset(static_cast<void *>(&line), 0, sizeof(line));
  line.choice = SipStartLineValue_mRequest_chosen;
  line.u.mRequest.mMethod = sipMethod_NOTIFY;
  SipRtn r =
      sipMsgDecode2SipUri(target, static_cast<unsigned>(strlen(target)), &line.u.mRequest.mUri);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Contact URI(%s) decode fail. err(%u:%s)", fn, target, subsRestRc(r),
         STR_SipRtn(r));
    return false;
  }
  r = sipMsgAddValue(msg, sipMsgPDU_StartLine, &line, sizeof(line), uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddValue(%s, %s) fail. err(%u:%s)", fn,
         sipMsgPDU2HeaderName(sipMsgPDU_StartLine), target, subsRestRc(r), STR_SipRtn(r));
    return false;
  }
  char from[sizeof(si.mFrom)], to[sizeof(si.mTo)], callId[sizeof(si.mCallID)];
  char route[sizeof(si.mRecordRoute)];
  qalmsubs::copyField(from, sizeof(from), si.mFrom, sizeof(si.mFrom));
  qalmsubs::copyField(to, sizeof(to), si.mTo, sizeof(si.mTo));
  qalmsubs::copyField(callId, sizeof(callId), si.mCallID, sizeof(si.mCallID));
  qalmsubs::copyField(route, sizeof(route), si.mRecordRoute, sizeof(si.mRecordRoute));
  if (!subsRestAddHdr(fn, msg, sipMsgPDU2HeaderName(sipMsgPDU_From), from) ||
      !subsRestAddHdr(fn, msg, sipMsgPDU2HeaderName(sipMsgPDU_To), to) ||
      !subsRestAddHdr(fn, msg, sipMsgPDU2HeaderName(sipMsgPDU_CallId), callId))
    return false;
  // The Route header is added only when a route set was stored, since the dialog may have none.
  if (route[0] != '\0' && !subsRestAddHdr(fn, msg, "Route", route)) return false;
  if (!subsRestAddHdr(fn, msg, "Max-Forwards", "70")) return false;
  // The next hop: the stored route set as the HSS keeps it, else the watcher's target.
  const char *hop = route[0] != '\0' ? route : target;
  SipUri uri;
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  r = sipMsgDecode2SipUri(hop, static_cast<unsigned>(strlen(hop)), &uri);
  if (r != sipRtn_OK && hop[0] == '<') {
    // A set of several routes, joined as the HSS keeps it, is no one URI: its first entry is
    // the next hop.
    const char *gt = strchr(hop, '>');
    if (gt != nullptr) {
      memset(static_cast<void *>(&uri), 0, sizeof(uri));
      // The length runs up to and including the first ">". For "<sip:a;lr>;<sip:b;lr>" that is 10
      // characters, "<sip:a;lr>". The structure is cleared again beforehand because the failed
      // first attempt may have left parts in it.
      r = sipMsgDecode2SipUri(hop, static_cast<unsigned>(gt + 1 - hop), &uri);
    }
  }
  // Here r is the result of the second attempt if there was one, and otherwise that of the first.
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgDecode2SipUri(%s) fail. err(%u:%s)", fn, hop, subsRestRc(r),
         STR_SipRtn(r));
    return false;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  // The transport data is made from the address of the next hop, not of the request URI; the two
  // differ when a route set is stored.
  qalmUtilMakeTp(&tp, clust, &uri.mAddress, BCSM_DIR_terminate);
  BcmSTrCTX *tr = qalmTrAssignNew(BCSM_TYPE_subs, 0, msg, &tp, BCSM_DIR_terminate);
  if (tr == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmTrAssignNew() fail", fn);
    return false;
  }
  // These values are read back out of the message, so the start line and the From and To headers
  // must already be in it. The context has to be filled before the event below starts its
  // processing.
  bcmSipMsgGetReqURI(msg, tr->mOrgReqURI, sizeof(tr->mOrgReqURI), uFalse);
  bcmSipMsgGetToURI(msg, tr->mCalledURI, sizeof(tr->mCalledURI), uFalse);
  bcmSipMsgGetFromURI(msg, tr->mCallingURI, sizeof(tr->mCallingURI), uFalse);
  bcmSipMsgGetUEIP(msg, tr->mUEIP, sizeof(tr->mUEIP));
  qalmTrSaveICID(tr, msg);
  qalmTrSaveMsg(tr, msg);
  tr->mFlags.mIsDetOrigLeg = 1;
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "IsDetOrigLeg",
       static_cast<unsigned>(tr->mFlags.value));
  DidUror *u = DidUror::sInstance;
  BcmBcsm *engine = u == nullptr ? nullptr : u->mBcsm[BCSM_TYPE_tr];
  if (engine == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "BCSM_TYPE_tr");
    return true;
  }
  BcmEvtInfo_ evt;
  memset(static_cast<void *>(&evt), 0, sizeof(evt));
  // The event must be set first: mSetEvent is what names the context, while mProcPic takes only
  // the direction and the point in call to run from.
  engine->mSetEvent(tr, kSubsRestEvtNotified, &evt);
  engine->mProcPic(BCSM_DIR_terminate, BCSM_PIC_T_AnalyzeNumber);
  return true;
}

}  // namespace

// Sends a NOTIFY for each restored item that has subscription data. What the messages share (body,
// common headers, charging data) is put once into a template; subsRestItem then adds what belongs
// to one dialog. Unlike the XML builder, it refuses a null pInfo even when restCnt is 0.
void qalmSubsNotifyRestore(const char *pPUID, BcsmCtx_ *pCTX, uint32_t restCnt,
                           CscfRestorInfo *pInfo, SipRegAssocUriList *pIRS) {
  static const char fn[] = "qalmSubsNotifyRestore";
  if (pPUID == nullptr || pCTX == nullptr || pInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn,
         pPUID == nullptr ? "pPUID" : (pCTX == nullptr ? "pCTX" : "pInfo"));
    return;
  }
  if (restCnt > kSubsRestMaxItems) restCnt = kSubsRestMaxItems;
  SipMsgId tmpl = 0;
  SipRtn r = sipMsgCreate(&tmpl);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgCreate() fail. err(%u:%s)", fn, subsRestRc(r), STR_SipRtn(r));
    return;
  }
  // The std::string takes a copy out of the builder's static buffer, so the text no longer depends
  // on later calls.
  const std::string doc = qalmSubsMakeXML4Restore(pPUID, pCTX, restCnt, pInfo, pIRS);
  // With an empty document no body is set, and the Content-Length below, taken from the same
  // string, is 0.
  if (!doc.empty()) {
    r = sipMsgSetBody(
        tmpl, SipMsgHdrValue{const_cast<char *>(doc.data()), static_cast<uint32_t>(doc.size())});
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgSetBody(%lx) fail. err(%u:%s)", fn, ul(tmpl), subsRestRc(r),
           STR_SipRtn(r));
      // Until the template is handed on, each error return has to delete it here.
      sipMsgDelete(tmpl);
      return;
    }
  }
  char len[16];
  snprintf(len, sizeof(len), "%u", static_cast<unsigned>(doc.size()));
  char cseq[32];
  snprintf(cseq, sizeof(cseq), "%u NOTIFY", 4294967295u);
  // The watcher's later requests come to this node, as to the Contact of its 200 to SUBSCRIBE.
  char contact[64];
  qalmsubs::ownContact(contact, sizeof(contact));
  // These headers are the same for all items, so they go into the template. A failure on any of
  // them gives up the whole restoration, whereas a failure in subsRestItem costs only its own
  // item.
  const struct {
    const char *name;
    const char *value;
  } hdrs[] = {{"Content-Length", len},
              {"Content-Type", "application/reginfo+xml"},
              {"Subscription-State", "active"},
              {"Event", "reg"},
              {"CSeq", cseq},
              {"Contact", contact}};
  for (const auto &h : hdrs) {
    r = sipMsgAddHdrValue(
        tmpl, h.name,
        SipMsgHdrValue{const_cast<char *>(h.value), static_cast<uint32_t>(strlen(h.value))},
        uFalse);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> sipMsgAddHdrValue(%lx) %s fail. err(%u:%s)", fn, ul(tmpl), h.name,
           subsRestRc(r), STR_SipRtn(r));
      sipMsgDelete(tmpl);
      return;
    }
    ULOG(APP, DEB3, "<%s> : %s %s", fn, h.name, h.value);
  }
  CscfICID icid;
  memset(icid, 0, sizeof(icid));
  bcmUtilGenerateICID(icid, pCTX->mCtxId);
  const char *ioi = bcmUtilGetDefIOI(bcmIOI_Type_3);
  // The charging headers are not essential: if this one or the function address below can't be
  // set, that is logged and the NOTIFYs still go out.
  if (bcmSipMsgSetPChrgVector(tmpl, icid, nullptr, ioi, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetPChrgVector(%lu,%s,%s) fail", fn, ul(tmpl), icid, ioi);
  }
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  CscfChrgAddr addr;
  memset(&addr, 0, sizeof(addr));
  char puid[sizeof(CscfURI)];
  qalmsubs::copyField(puid, sizeof(puid), pPUID, sizeof(CscfURI));
  IfcGetChargingInfo(clust, puid, &addr);
  // The lookup's result is not used; the cleared structure tells what was found. If all four names
  // are empty, the header is left out.
  if ((addr.mPriEvtChrgFnc[0] != '\0' || addr.mSecEvtChrgFnc[0] != '\0' ||
       addr.mPriChrgCollFnc[0] != '\0' || addr.mSecChrgCollFnc[0] != '\0') &&
      bcmSipMsgSetPChrgFnAddr(tmpl, &addr) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetPChrgFnAddr(%lu,%s) fail", fn, ul(tmpl),
         STR_CscfChrgAddr(&addr));
  }
  // The template goes to the last item; the others get copies. The transaction context keeps
  // a copy of its own, so every item's message is deleted here once handed over.
  for (uint32_t i = 0; i < restCnt; i++) {
    if ((pInfo[i].bit_mask & CSCF_RESTOR_SUBS_INFO) == 0) continue;
    // Last means last by position, not last with a subscription. With three items of which 0 and 2
    // have one, item 0 gets a copy and item 2 the template. If item 2 has none, the template is
    // used by nobody and is deleted after the loop.
    const bool last = i + 1 == restCnt;
    SipMsgId msg = tmpl;
    if (!last) {
      r = sipMsgCopy(tmpl, &msg);
      if (r != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : sipMsgCopy(%lx) fail. err(%u:%s)", fn, ul(tmpl), subsRestRc(r),
             STR_SipRtn(r));
        // Only this item is lost; the template is intact for the ones that follow.
        continue;
      }
      ULOG(APP, DEB3, "<%s> : sipMsgCopy(%lx) OK. copyed(0x%lx)", fn, ul(tmpl), ul(msg));
    }
    // The result is ignored on purpose of the loop: whether the item was sent or skipped, its
    // message is deleted and the next item is tried.
    subsRestItem(fn, clust, msg, pInfo[i].mSubsInfo);
    sipMsgDelete(msg);
    // msg was the template itself here, so the handle is cleared to keep the line after the loop
    // from deleting it a second time.
    if (last) tmpl = 0;
  }
  if (tmpl != 0) sipMsgDelete(tmpl);
}
