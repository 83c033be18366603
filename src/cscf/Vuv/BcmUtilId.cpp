// BCSM ids, charging identifiers, their text forms and the accessors of a BCSM event.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"

namespace {

// The parameter is unsigned so that one comparison rejects every value outside the table. A type
// read back from an id has three bits and can be 7, which has no name here.
const char *bcsmTypeName(uint32_t type) {
  static const char *const kNames[] = {"BCSM_TYPE_call",    "BCSM_TYPE_reg", "BCSM_TYPE_subs",
                                       "BCSM_TYPE_tr",      "BCSM_TYPE_opt", "BCSM_TYPE_pa",
                                       "BCSM_TYPE_restored"};
  return type < 7 ? kNames[type] : "unknown B_bcsmType";
}

// The table is indexed by the enumerator's value, so its order must follow B_bcsmPic from 0 to
// BCSM_PIC_B_PlayAnn.
const char *bcsmPicName(B_bcsmPic pic) {
  static const char *const kNames[] = {
      "BCSM_PIC_O_Null",          "BCSM_PIC_O_AuthAttempt",   "BCSM_PIC_O_EvaliFC",
      "BCSM_PIC_O_AnalyzeNumber", "BCSM_PIC_O_SelectRoute",   "BCSM_PIC_O_SendCall",
      "BCSM_PIC_O_Alerting",      "BCSM_PIC_O_Active",        "BCSM_PIC_O_Abandon",
      "BCSM_PIC_O_Disconnect",    "BCSM_PIC_T_Null",          "BCSM_PIC_T_AuthAttempt",
      "BCSM_PIC_T_EvaliFC",       "BCSM_PIC_T_AnalyzeNumber", "BCSM_PIC_T_SelectRoute",
      "BCSM_PIC_T_SendCall",      "BCSM_PIC_T_Alerting",      "BCSM_PIC_T_Active",
      "BCSM_PIC_T_Abandon",       "BCSM_PIC_T_Disconnect",    "BCSM_PIC_B_PlayAnn"};
  return pic >= 0 && pic <= BCSM_PIC_B_PlayAnn ? kNames[pic] : "unknown B_bcsmPic";
}

// Last part of each ICID, shared by all callers. It wraps from 65535 to 0 and so fits the four hex
// digits printed.
uint16_t s_icidSeq = 0;

// The class bits are the upper 32 bits of the event id; the getters test them against the
// bcmEvtClass_ masks.
uint64_t evtClass(const BcsmEvent_ *e) { return e->mEvtId >> 32; }

// The SIP members share their beginning: id, then the message id and the rest.
const BcmSipTrEvtInfo_ &sipHead(const BcmEvtInfo_ *info) { return info->u.mSipTr; }

// Returns true when the getter must give up, after logging which pointer is null. The event is
// tested first because the second test reads through it.
bool nullArgs(const char *fn, const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pEvt");
  } else if (pEvt->mEvtInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pInfo");
  } else {
    return false;
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return true;
}

}  // namespace

// Packs uid into bits 0-31, seconds into 32-48, clustId into 49-56, instId into 57-59 and type
// into 60-62; bit 63 stays 0. Type 1, instId 2, clustId 3, seconds 5 and uid 7 give
// 0x1406000500000007. The getters and bcmUtilChgInstId rely on these positions.
BcmBcsmId bcmUtilMakeBcmBcsmId(B_bcsmType type, uint8_t clustId, uint8_t instId, int32_t uid) {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  // 131072 is 2^17, so the remainder fits its 17 bits and cannot run into clustId. The value
  // repeats after about 36.4 hours.
  uint64_t t = static_cast<uint64_t>(tv.tv_sec) % 131072u;
  // Each part is widened to 64 bits before its shift. uid passes through uint32_t first, since a
  // negative value would otherwise be sign-extended over the upper fields.
  BcmBcsmId id = (static_cast<uint64_t>(type) & 0x7) << 60 |
                 (static_cast<uint64_t>(instId) & 0x7) << 57 |
                 static_cast<uint64_t>(clustId) << 49 | t << 32 | static_cast<uint32_t>(uid);
  ULOG(APP, DEB3,
       "<%s> : %s clustID(%u) instID(%u) uid(%u) created bcmBcsmId(%" PRIx64 ":%" PRIu64 ")",
       "bcmUtilMakeBcmBcsmId", bcsmTypeName(static_cast<uint32_t>(type)), clustId, instId,
       static_cast<uint32_t>(uid), id, id);
  return id;
}

uint8_t bcmUtilGetClustId(BcmBcsmId id) { return static_cast<uint8_t>(id >> 49); }
uint8_t bcmUtilGetInstId(BcmBcsmId id) { return static_cast<uint8_t>((id >> 57) & 0x7); }
B_bcsmType bcmUtilGetBcsmType(BcmBcsmId id) { return static_cast<B_bcsmType>((id >> 60) & 0x7); }
// The sign survives the round trip: uid -1 is stored as 0xFFFFFFFF and comes back as -1.
int32_t bcmUtilGetUId(BcmBcsmId id) { return static_cast<int32_t>(static_cast<uint32_t>(id)); }

// The old bits are cleared first, because OR alone would mix them: 5 over 2 would give 7. Only
// three bits of instId count, so 9 becomes 1.
BcmBcsmId bcmUtilChgInstId(BcmBcsmId id, uint8_t instId) {
  return (id & ~(0x7ull << 57)) | (static_cast<uint64_t>(instId) & 0x7) << 57;
}

// pICID must have room for sizeof(CscfICID) bytes, the limit given to snprintf. The text is 10 hex
// digits, "_", 24 hex digits, "_" and 4 hex digits, 40 characters before the terminator.
Boolean bcmUtilGenerateICID(char *pICID, BcmBcsmId bcsmId) {
  if (pICID == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pICID");
    return uFalse;
  }
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  DidUror *u = DidUror::sInstance;
  // Without a DidUror instance both system fields are printed as zeros and the ICID is still made.
  uint32_t sysType = u != nullptr ? static_cast<uint32_t>(u->mSysType) : 0;
  uint32_t me = u != nullptr ? u->mMyIpcID.ipcid_i : 0;
  snprintf(pICID, sizeof(CscfICID), "%02x%08x_%016" PRIx64 "%08x_%04x", sysType & 0xFF, me, bcsmId,
           static_cast<uint32_t>(tv.tv_usec), static_cast<unsigned>(s_icidSeq++));
  return uTrue;
}

// The result lives in one static buffer, so a second call overwrites the first text. uid is shown
// unsigned: -1 appears as 4294967295.
const char *STR_BcmBcsmId(BcmBcsmId id) {
  static char buf[128];
  snprintf(buf, sizeof(buf), "0x%" PRIx64 "(%" PRIu64 ", clustId:%u isntId:%u bcsmType:%s uid:%u)",
           id, id, bcmUtilGetClustId(id), bcmUtilGetInstId(id),
           bcsmTypeName(static_cast<uint32_t>(bcmUtilGetBcsmType(id))), static_cast<uint32_t>(id));
  return buf;
}

const char *STR_BcsmCtx(const BcsmCtx_ *pCTX) {
  static char buf[512];
  if (pCTX == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  snprintf(buf, sizeof(buf), "mCtxId:%s mBcsmDir:%s mBcsmPic:%s mTimerId:0x%x",
           STR_BcmBcsmId(pCTX->mCtxId), STR_B_bcsmDir(pCTX->mBcsmDir), bcsmPicName(pCTX->mBcsmPic),
           pCTX->mTimerId);
  return buf;
}

SipMsgId bcmUtilGetMsgId(const BcsmEvent_ *pEvt) {
  const char *fn = "bcmUtilGetMsgId";
  if (nullArgs(fn, pEvt)) return 0;
  if ((evtClass(pEvt) & (bcmEvtClass_Tr | bcmEvtClass_Reg | bcmEvtClass_Subs | bcmEvtClass_Call)) ==
      0) {
    ULOG(APP, MIN, "<%s> : this event(%" PRIx64 ") is not SIP_EVT", fn, pEvt->mEvtId);
    return 0;
  }
  // The range test relies on the SIP choices being numbered consecutively from SipTr to SipSubs.
  // Only for these may sipHead read the shared beginning.
  uint32_t c = pEvt->mEvtInfo->mChosen;
  if (c < bcmEvtInfo_SipTr_Chosen || c > bcmEvtInfo_SipSubs_Chosen) {
    ULOG(APP, MIN, "<%s> : EvtInfo->mChosen(%u) !=SipType_chosen", fn, c);
    return 0;
  }
  return sipHead(pEvt->mEvtInfo).mMsgId;
}

SipCallId bcmUtilGetCallId(const BcsmEvent_ *pEvt) {
  const char *fn = "bcmUtilGetCallId";
  if (nullArgs(fn, pEvt)) return 0;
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

SipTrsId bcmUtilGetTrsId(const BcsmEvent_ *pEvt) {
  const char *fn = "bcmUtilGetTrsId";
  if (nullArgs(fn, pEvt)) return 0;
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

// sipMethod_EXTENSION doubles as the failure value, so a caller cannot tell it from a real
// extension method.
SipMethod bcmUtilGetMethod(const BcsmEvent_ *pEvt) {
  const char *fn = "bcmUtilGetMethod";
  if (nullArgs(fn, pEvt)) return sipMethod_EXTENSION;
  if ((evtClass(pEvt) & bcmEvtClass_Call) == 0) {
    ULOG(APP, MIN, "<%s> : this event(%" PRIx64 ") is not CALL_EVT", fn, pEvt->mEvtId);
    return sipMethod_EXTENSION;
  }
  uint32_t c = pEvt->mEvtInfo->mChosen;
  if (c < bcmEvtInfo_SipTr_Chosen || c > bcmEvtInfo_SipSubs_Chosen) {
    ULOG(APP, MIN, "<%s> : invalid chosend(%x)", fn, c);
    return sipMethod_EXTENSION;
  }
  return sipHead(pEvt->mEvtInfo).mMethod;
}
