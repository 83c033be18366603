/*
 * Reads SIP ids and tuples out of events, fills UDP transport tuples, and holds a digest algorithm
 * mapping, time helpers and the trace registration handler. An accessor checks the event's class
 * bits first and then which member of its info is chosen, and gives 0 or null when either does not
 * fit. Tuples come from makeTpAddr for a known address or makeTpAnswer for a routing answer. Both
 * take the local host text and port from DidUror::sInstance; without that object the host is empty
 * and the port 0.
 */
#include <cinttypes>
#include <cstring>

#include "app/QALM/QalmUtil.h"
#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The class bits sit in the upper 32 bits of the event id and are tested as a mask: an id of
// 0x0000000200000005 gives 2.
uint64_t evtClass(const BcsmEvent_ *pEvt) { return pEvt->mEvtId >> 32; }

// True means the event cannot be read and the caller returns at once; the info pointer is looked
// at only after the event itself is known not to be null.
bool nullArgs(const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pEvt");
    return true;
  }
  if (pEvt->mEvtInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pInfo");
    return true;
  }
  return false;
}

// The SIP members all begin with their own id, the message id and the tuple.
const BcmSipTrEvtInfo_ *sipHead(const char *fn, const BcsmEvent_ *pEvt) {
  if (nullArgs(pEvt)) return nullptr;
  // One shared bit is enough, so an event of any of these four classes passes.
  if ((evtClass(pEvt) & (bcmEvtClass_Tr | bcmEvtClass_Reg | bcmEvtClass_Subs | bcmEvtClass_Call)) ==
      0) {
    ULOG(APP, MIN, "<%s> : this event(%" PRIx64 ") is not SIP_EVT", fn, pEvt->mEvtId);
    return nullptr;
  }
  uint32_t c = pEvt->mEvtInfo->mChosen;
  // The range test relies on the SIP members' chosen values lying together from SipTr to SipSubs;
  // a SIP member numbered outside them would be refused here.
  if (c < bcmEvtInfo_SipTr_Chosen || c > bcmEvtInfo_SipSubs_Chosen) {
    ULOG(APP, MIN, "<%s> : EvtInfo->mChosen(%u) !=SipType_chosen", fn, c);
    return nullptr;
  }
  // The view is through mSipTr whichever SIP member is chosen, so callers may read only the shared
  // head from it; a transaction or call id needs its own accessor below.
  return &pEvt->mEvtInfo->u.mSipTr;
}

// Every direction other than originate gets the terminating port.
uint16_t portOf(const DidUror *u, B_bcsmDir dir) {
  if (u == nullptr) return 0;
  return dir == BCSM_DIR_originate ? u->mMyOrigPort : u->mMyTermPort;
}

// This node's address text as the local host value, within the host field.
void myHost(SipHost *host) {
  const DidUror *u = DidUror::sInstance;
  const char *ip = u != nullptr ? u->mMyIP : "";
  // Cut to one byte less than the field, which leaves room for the NUL written below.
  size_t n = strnlen(ip, sizeof(host->mValue) - 1);
  memcpy(host->mValue, ip, n);
  host->mValue[n] = '\0';
}

Boolean makeTpAddr(const char *fn, SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                   B_bcsmDir dir) {
  if (pTpInfo == nullptr || pNextHop == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pTpInfo == nullptr ? "pTpInfo" : "pNextHop");
    return uFalse;
  }
  // Zeroes the fields not set below. pNextHop must not point into *pTpInfo, since this would wipe
  // the address before it is copied.
  memset(static_cast<void *>(pTpInfo), 0, sizeof(*pTpInfo));
  pTpInfo->mProtocol = sipProtocol_udp;
  pTpInfo->mRemoteAddr = *pNextHop;
  // The local host takes the next hop's type, so both ends of the tuple are marked as one address
  // family.
  pTpInfo->mLocalAddr.mHost.mType = pNextHop->mHost.mType;
  myHost(&pTpInfo->mLocalAddr.mHost);
  pTpInfo->mLocalAddr.mPort = portOf(DidUror::sInstance, dir);
  pTpInfo->mIsSigComp = uFalse;
  // The tuple keeps the cluster in eight bits, so only the low byte survives: 259 would be stored
  // as 3.
  pTpInfo->mClusterId = static_cast<uint8_t>(clustId);
  ULOG(APP, DEB3, "<%s> : TP(%s)", fn, STR_SipTpInfo(pTpInfo));
  return uTrue;
}

Boolean makeTpAnswer(const char *fn, SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS,
                     B_bcsmDir dir) {
  if (pTpInfo == nullptr || pNrcRS == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pTpInfo == nullptr ? "pTpInfo" : "pNrcRS");
    return uFalse;
  }
  memset(static_cast<void *>(pTpInfo), 0, sizeof(*pTpInfo));
  pTpInfo->mProtocol = sipProtocol_udp;
  const T_domainAddr &ogt = pNrcRS->mOgtAddr;
  // Any version other than v6, an unset one included, counts as IPv4.
  SipHostType type = ogt.mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  pTpInfo->mLocalAddr.mHost.mType = type;
  pTpInfo->mRemoteAddr.mHost.mType = type;
  myHost(&pTpInfo->mLocalAddr.mHost);
  pTpInfo->mLocalAddr.mPort = portOf(DidUror::sInstance, dir);
  // The answer's address may fill its field without a NUL.
  size_t n = strnlen(ogt.mIP, sizeof(ogt.mIP));
  // The strnlen above bounds the read of the answer's field; this bounds the write into the
  // tuple's field, whatever their two sizes are.
  if (n > sizeof(pTpInfo->mRemoteAddr.mHost.mValue) - 1)
    n = sizeof(pTpInfo->mRemoteAddr.mHost.mValue) - 1;
  memcpy(pTpInfo->mRemoteAddr.mHost.mValue, ogt.mIP, n);
  pTpInfo->mRemoteAddr.mHost.mValue[n] = '\0';
  pTpInfo->mRemoteAddr.mPort = ogt.mPort;
  // The call id of the answer carries the cluster, so this variant needs no cluster argument.
  pTpInfo->mClusterId = bcmUtilGetClustId(pNrcRS->mCallID);
  pTpInfo->mIsSigComp = uFalse;
  ULOG(APP, DEB3, "<%s> : TP(%s)", fn, STR_SipTpInfo(pTpInfo));
  return uTrue;
}

}  // namespace

SipMsgId qalmUtilGetMsgId(const BcsmEvent_ *pEvt) {
  const BcmSipTrEvtInfo_ *h = sipHead("qalmUtilGetMsgId", pEvt);
  return h != nullptr ? h->mMsgId : 0;
}

// The pointer is the one the event holds, not a copy, so changes made through it are seen by other
// readers of the event.
SipTpInfo *qalmUtilGetTpInfo(const BcsmEvent_ *pEvt) {
  const BcmSipTrEvtInfo_ *h = sipHead("qalmUtilGetTpInfo", pEvt);
  return h != nullptr ? h->mTpInfo : nullptr;
}

// Stricter than the message id accessor: the call id is read from mSipCall itself, so both the
// Call class and exactly that member are required.
SipCallId qalmUtilGetCallId(const BcsmEvent_ *pEvt) {
  const char *fn = "qalmUtilGetCallId";
  if (nullArgs(pEvt)) return 0;
  if ((evtClass(pEvt) & bcmEvtClass_Call) == 0) {
    ULOG(APP, MIN, "<%s> : this event(%" PRIx64 ") is not CALL_EVT", fn, pEvt->mEvtId);
    return 0;
  }
  if (pEvt->mEvtInfo->mChosen != bcmEvtInfo_SipCall_Chosen) {
    ULOG(APP, MIN, "<%s> : EvtInfo->mChosen(%u) != bcmEvtInfo_SipCall_Chosen", fn,
         pEvt->mEvtInfo->mChosen);
    return 0;
  }
  return pEvt->mEvtInfo->u.mSipCall.mCallId;
}

// The transaction id is read under the same double check, here for the Tr class and the SipTr
// member.
SipTrsId qalmUtilGetTrsId(const BcsmEvent_ *pEvt) {
  const char *fn = "qalmUtilGetTrsId";
  if (nullArgs(pEvt)) return 0;
  if ((evtClass(pEvt) & bcmEvtClass_Tr) == 0) {
    ULOG(APP, MIN, "<%s> : this event(%" PRIx64 ") is not TR_EVT", fn, pEvt->mEvtId);
    return 0;
  }
  if (pEvt->mEvtInfo->mChosen != bcmEvtInfo_SipTr_Chosen) {
    ULOG(APP, MIN, "<%s> : EvtInfo->mChosen(%u) != bcmEvtInfo_SipTr_Chosen", fn,
         pEvt->mEvtInfo->mChosen);
    return 0;
  }
  return pEvt->mEvtInfo->u.mSipTr.mTrsId;
}

Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                       B_bcsmDir dir) {
  return makeTpAddr("qalmUtilMakeTp", pTpInfo, clustId, pNextHop, dir);
}

// Gives the same tuple as qalmUtilMakeTp for the same arguments; only the name in the log differs.
Boolean qalmUtilMakeTp_Term_Send(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                                 B_bcsmDir dir) {
  return makeTpAddr("qalmUtilMakeTp_Term_Send", pTpInfo, clustId, pNextHop, dir);
}

Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir) {
  return makeTpAnswer("qalmUtilMakeTp", pTpInfo, pNrcRS, dir);
}

// Differs from the answer form of qalmUtilMakeTp only in the name logged.
Boolean qalmUtilMakeTp_Send_Orig(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir) {
  return makeTpAnswer("qalmUtilMakeTp_Send_Orig", pTpInfo, pNrcRS, dir);
}

// Maps by name rather than by casting, so the two enums may number their values differently; an
// algorithm without a case is logged and becomes sipDigestAlg_Unknown.
SipDigestAlg qalmUtilGetSipDigestAlg(DigestAlg alg) {
  switch (alg) {
    case digestAlg_MD5:
      return sipDigestAlg_MD5;
    case digestAlg_MD5_sess:
      return sipDigestAlg_MD5_sess;
    case digestAlg_AKAv1_MD5:
      return sipDigestAlg_AKAv1_MD5;
    case digestAlg_AKAv1_MD5_sess:
      return sipDigestAlg_AKAv1_MD5_sess;
    default:
      ULOG(APP, MIN, "<%s> : unknown alg(%u)", "qalmUtilGetSipDigestAlg",
           static_cast<unsigned>(alg));
      return sipDigestAlg_Unknown;
  }
}

void qalmUtilSetCurrTime(struct timeval *pTime) {
  if (pTime == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", "qalmUtilSetCurrTime", "pTime");
    return;
  }
  bkClockGetTimeOfDay(pTime);
}

// The result is a constant 30, computed from neither the clock nor the user's present expiry.
void qalmUtilGetReRegTime(uint32_t *pTime) {
  if (pTime == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", "qalmUtilGetReRegTime", "pTime");
    return;
  }
  *pTime = 30;
}

// The arguments are ignored: whatever the message holds, the same single SIP interest is
// registered again.
void RcvIpcTRCB(IpcEntity *, IpcConn *, IpcMsg *, void *) {
  ULOG(APP, DEB0, "RcvIpcTRCB]");
  AS_TRC_INTEREST interest;
  // Clearing first leaves the type entries after the first one empty.
  memset(&interest, 0, sizeof(interest));
  interest.trcKeyFlag = uTrue;
  interest.trcType = AS_TRC_SIP;
  // Four bytes, so the NUL goes along with the three letters.
  memcpy(interest.dtype[0], "SIP", 4);
  trc_rqRegElem(&interest);
}
