// The event library: report processing, the current-alarm logic, the alarm level and the
// notification to the agent process's event module.
#include "platform/Oal/AlEvtMain.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <new>

#include "base/Bk/BkClock.h"
#include "platform/Ha/Ha.h"
#include "platform/Ipc/IpcType.h"
#include "platform/Oal/AlMsg.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"

namespace {

// The first len characters of src (fewer at a NUL), cut to what dst holds, NUL-ended.
void copyCut(char *dst, size_t dstSize, const char *src, size_t len) {
  // One byte of dst is kept back for the NUL, so dstSize must be at least 1. With dstSize 8 and
  // len 20, n becomes 7 and strnlen then reads no further than 7 bytes, which also covers a source
  // without a NUL. A null src gives an empty text.
  size_t n = len < dstSize - 1 ? len : dstSize - 1;
  n = src == nullptr ? 0 : strnlen(src, n);
  if (n > 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

const char *levelText(FltAlarmLevel level) {
  // Indexed by the level's value, so the order here must follow FltAlarmLevel. The bound check
  // matters because mSetAlarm passes a level read back from a table row.
  static const char *const kText[] = {"Cri", "Maj", "Min", "Nor"};
  return level < fltAlarmLevelMax ? kText[level] : "unknown";
}

}  // namespace

// ---- the report as the alarm logic sees it

AlEventInfo::AlEventInfo(AlEvt *pAlEvt)
    : mAlEvt(pAlEvt),
      mNeId{0, 0, 0},
      mInfo{},
      mProcKey{},
      mOccurTime(0),
      mAlarm{fltAlarmModeOff, fltAlarmLevelNor, 0},
      mIsValid(uTrue) {}

// Loads the profile row of the event id into mShmEventPf. The later steps take the event type, the
// alarm's identity, its level and the key flags from that row, so this must succeed before they
// run.
OaRtn AlEventInfo::mInitEventPf(uint32_t eventId) {
  ShmRtn r =
      mShmEventPf.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pEvtPfShmUID, static_cast<unsigned>(eventId));
  if (r != shmRtn_Success) {
    ALLOG(DEB0, "not exist event profile(%s)", "");
    ALLOG(DEB0, "init eventPf fail(id:%d)", static_cast<int>(eventId));
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// ---- report processing and the notification

AlEvtEvent::AlEvtEvent(AlEvt *pAlEvt, OaRtn *pRetCode) : mAlEvt(nullptr), mIsValid(uFalse) {
  if (pAlEvt == nullptr) {
    ALLOG(MIN, "invalid parameter(pAlEvt=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  mAlEvt = pAlEvt;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
}

// Runs one report through three steps: gather its data, apply it to the current-alarm table, then
// notify. A step that fails ends the report, so a notification goes out only after the table step
// has succeeded. A repeated alarm (oaRtnAlreadyExist) or the clearing of an absent one
// (oaRtnNotExist) therefore sends nothing.
OaRtn AlEvtEvent::mNfEvent(OalEventResInfo *pEvtResInfo, OalPriLvl priLvl) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEvtResInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pEvtResInfo=null)");
    return oaRtnInvalidParm;
  }
  // A text announced without its characters would be read (and sent) from nowhere.
  if (pEvtResInfo->mInfoLen != 0 && pEvtResInfo->mInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(mInfo=null)");
    return oaRtnInvalidParm;
  }
  if (pEvtResInfo->mProcKeyLen != 0 && pEvtResInfo->mProcKey == nullptr) {
    ALLOG(MIN, "invalid parameter(mProcKey=null)");
    return oaRtnInvalidParm;
  }
  AlEventInfo info(mAlEvt);
  OaRtn rtn = mInitEventInfo(pEvtResInfo, &info);
  if (rtn != oaRtnSuccess) return rtn;
  // The profile decides what kind of event this is; the report itself brings only the id.
  uint8_t type = info.mShmEventPf.eventType;
  switch (type) {
    case fltEventTypeAlarm:
      rtn = mAlEvt->mEvtAlarm->mAlarmProcess(&info);
      if (rtn != oaRtnSuccess) {
        ALLOG(DEB0, "process(event:%d) fail", static_cast<int>(pEvtResInfo->mEventId));
        return rtn;
      }
      break;
    // Fault and status events leave the alarm table alone but still reach the notification below.
    case fltEventTypeFault:
      ALLOG(DEB0, "fault event : not process");
      break;
    case fltEventTypeStatus:
      ALLOG(DEB0, "staus event : not process");
      break;
    default:
      ALLOG(DEB0, "unknown event-type(%d)", type);
      return oaRtnFail;
  }
  if (mSendNfEvent(pEvtResInfo, &info, priLvl) != oaRtnSuccess) {
    ALLOG(DEB0, "send nfEvent fail");
    return oaRtnFail;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// Order matters here: an id without a profile ends the work before anything else is gathered, and
// the time is written into the caller's result before mSendNfEvent encodes that same structure.
OaRtn AlEvtEvent::mInitEventInfo(OalEventResInfo *pEvtResInfo, AlEventInfo *pEvtInfo) {
  if (pEvtInfo->mInitEventPf(pEvtResInfo->mEventId) != oaRtnSuccess) {
    ALLOG(DEB0, "init eventInfo fail");
    return oaRtnFail;
  }
  copyCut(pEvtInfo->mInfo, sizeof(pEvtInfo->mInfo), pEvtResInfo->mInfo, pEvtResInfo->mInfoLen);
  copyCut(pEvtInfo->mProcKey, sizeof(pEvtInfo->mProcKey), pEvtResInfo->mProcKey,
          pEvtResInfo->mProcKeyLen);
  // A flag other than uTrue counts as off. For an event with a threshold this is only a first
  // value, which mGetAlarmLevel replaces.
  pEvtInfo->mAlarm.mOnOff = pEvtResInfo->mIsAlarmOn == uTrue ? fltAlarmModeOn : fltAlarmModeOff;
  pEvtInfo->mAlarm.mThresholdVal = static_cast<uint32_t>(pEvtResInfo->mThresholdVal);
  if (mGetNeInfo(pEvtResInfo->mVClusterId, &pEvtInfo->mNeId) != oaRtnSuccess) {
    ALLOG(DEB0, "get neInfo fail");
    return oaRtnFail;
  }
  uint64_t now = 0;
  alEvtUtilGetTime(&now);
  pEvtInfo->mOccurTime = now;
  pEvtResInfo->mOccurTime = now;  // the caller sees the time the report carries
  return oaRtnSuccess;
}

// Names the place an alarm belongs to. Cluster 0 means the host alone. Otherwise the cluster's
// servers are searched for the one on this host: if cluster 3 has server 10 on host 1 and server
// 11 on host 2, host 2 gets host 2, cluster 3, server 11. A host that carries none of the servers
// gets oaRtnFail, and the report is dropped.
OaRtn AlEvtEvent::mGetNeInfo(uint32_t vClusterId, AlEventNeId *pNeId) {
  ScfgHostInfo host;
  if (scfgGetMyHostInfo(&host) != scfgRtnSucc) {
    ALLOG(MIN, "scfgGetMyHostInfo() is fail");
    return oaRtnFail;
  }
  pNeId->mHostId = host.mID;
  if (vClusterId == 0) {
    pNeId->mVClusterId = 0;
    pNeId->mVServerId = 0;
    return oaRtnSuccess;
  }
  HaVClust vc;
  // Cluster ids are one byte: a larger one names no cluster.
  if (vClusterId > 0xFF || haGetVClust(static_cast<xVClustID>(vClusterId), &vc) != haRtn_SUCCESS) {
    ALLOG(MIN, "haGetVClust(vc=%u) is fail", vClusterId);
    return oaRtnFail;
  }
  // The count comes from the cluster data, so it is capped to keep the loop within mVServerID.
  uint32_t n = vc.mVServerNum < HA_VCLUST_VSERVER_MAX ? vc.mVServerNum : HA_VCLUST_VSERVER_MAX;
  for (uint32_t k = 0; k < n; k++) {
    xHostID hostId = 0;
    if (haGetHostID(vc.mVServerID[k], &hostId) != haRtn_SUCCESS) {
      ALLOG(MIN, "haGetHostID(vs=%u) is fail... continue.",
            static_cast<unsigned>(vc.mVServerID[k]));
      // One server whose host cannot be read does not end the search, as a later one may still be
      // on this host.
      continue;
    }
    if (hostId != host.mID) continue;
    pNeId->mVClusterId = vClusterId;
    pNeId->mVServerId = vc.mVServerID[k];
    return oaRtnSuccess;
  }
  ALLOG(MIN, "not found vServerID(vc=%u)", vClusterId);
  return oaRtnFail;
}

// Builds the notification in place in the message buffer held in mAlMgInfo, with the encoded
// report directly behind the OaMsgBdAmRes header. What the buffer's body held before is
// overwritten.
OaRtn AlEvtEvent::mSendNfEvent(OalEventResInfo *pEvtResInfo, AlEventInfo *pEvtInfo,
                               OalPriLvl priLvl) {
  if (pEvtResInfo == nullptr || pEvtInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(%s=null)", pEvtResInfo == nullptr ? "pEvtResInfo" : "pEvtInfo");
    return oaRtnInvalidParm;
  }
  OaMsgFmt *msg = mAlEvt->mAlMgInfo.mComMsg;
  if (msg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  OaMsgBdAmRes &res = msg->mBody.mAmRes;
  // Goes in as the room behind the header and comes back as the length used. That length is stored
  // in mLen, from which mSendMsg computes the body size: 40 encoded bytes give 40 +
  // sizeof(OaMsgBdAmRes).
  uint32_t len = OA_MSG_AM_RES_DATA_LEN;
  res.mRptFmt.mLen = len;
  OaRtn rtn = alMsgEncode(pEvtResInfo, msg->mBody.mBuff + sizeof(OaMsgBdAmRes), &len);
  if (rtn != oaRtnSuccess) {
    ALLOG(DEB2, "encode fail(%s)", oaUtilOaRtn2Str(rtn));
    return rtn;
  }
  res.mRptFmt.mLen = len;
  // Used for the trace only. The result of the conversion is not checked, and the empty start
  // value gives the trace a defined text.
  char when[32] = "";
  oaUtilTime2Str(pEvtResInfo->mOccurTime, when, sizeof(when));
  ALLOG(DEB3, "> eventId:0x%x", pEvtResInfo->mEventId);
  ALLOG(DEB3, "> thresholdVal:%d", pEvtResInfo->mThresholdVal);
  ALLOG(DEB3, "> isAlarmOn:%d", static_cast<int>(pEvtResInfo->mIsAlarmOn));
  ALLOG(DEB3, "> info:%s", pEvtInfo->mInfo);
  ALLOG(DEB3, "> porcKey:%s", pEvtInfo->mProcKey);
  ALLOG(DEB3, "> occurTime:%s(%ld)", when, static_cast<long>(pEvtResInfo->mOccurTime));
  ALLOG(DEB3, "> vClusterId:%d", static_cast<int>(pEvtResInfo->mVClusterId));
  // The whole report travels in this one message, so it is marked as the last. The fillers are set
  // as well, so that nothing left in the reused buffer goes out in them.
  res.mId = 0;
  res.mReserved = 0;
  res.mIsLast = uTrue;
  res.mFiller = 0;
  res.mRptFmt.mFiller = 0;
  res.mRptFmt.mData = nullptr;  // no address of this process leaves in a pack
  return mAlEvt->mSendMsg(msg, priLvl);
}

// ---- the current-alarm logic

AlEvtAlarm::AlEvtAlarm(AlEvt *pAlEvt, OaRtn *pRetCode) : mAlEvt(nullptr), mIsValid(uFalse) {
  if (pAlEvt == nullptr) {
    ALLOG(MIN, "invalid parameter(pAlEvt=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  mAlEvt = pAlEvt;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
}

// Chooses the address stored with the alarm: the physical id of this block when no cluster is
// involved, otherwise an address built on the virtual server that mGetNeInfo found.
uint32_t AlEvtAlarm::mIpcId(const AlEventInfo *pEvtInfo) const {
  const OaBlkPhy &me = mAlEvt->mAlMgInfo.mBlkInfo;
  if (pEvtInfo->mNeId.mVClusterId == 0) return ipcMakePhID(me.mHostId, me.mBlkId, me.mInstId).value;
  IpcVirServerID id(IPC_ADDR_DEFAULT);
  id.u.mInstID = me.mInstId;
  id.u.mBlkID = me.mBlkId;
  id.u.mVirServerID = pEvtInfo->mNeId.mVServerId & 0xFF;
  id.u.mChoice = IpcAddrChoice_VirServer;
  return id.value;
}

// Builds a complete new row in mShmCurAlarm. The same member receives the row found by mFindAlarm,
// so work that needs the found row must be finished before this is called.
void AlEvtAlarm::mFillImage(const AlEventInfo *pEvtInfo, FltAlarmLevel level) {
  const SHM_FLT_EVENT_PROFILE &pf = pEvtInfo->mShmEventPf;
  SHM_OAMA_FLT_CUR_ALARM &a = mShmCurAlarm;
  a.mSetZero();
  a.probableCause = pf.probableCause;
  a.specialProblem = pf.specialProblem;
  // The source size is passed as the length, so a profile text that fills its array without a NUL
  // is not read past its end.
  copyCut(a.printRefNum, sizeof(a.printRefNum), pf.printRefNum, sizeof(pf.printRefNum));
  a.alarmLevel = static_cast<uint8_t>(level);
  // An alarm whose time cannot be converted is still stored, with an empty time text.
  if (oaUtilTime2Str(pEvtInfo->mOccurTime, a.occurTime, sizeof(a.occurTime)) != oaRtnSuccess)
    a.occurTime[0] = '\0';
  a.hostId = pEvtInfo->mNeId.mHostId;
  a.vClusterId = pEvtInfo->mNeId.mVClusterId;
  a.vServerId = pEvtInfo->mNeId.mVServerId;
  a.thresholdVal = pEvtInfo->mAlarm.mThresholdVal;
  copyCut(a.info, sizeof(a.info), pEvtInfo->mInfo, sizeof(pEvtInfo->mInfo));
  // Cut to the same ALEVT_PROC_KEY_MAX as the search key in mFindAlarm; the two limits must stay
  // equal.
  copyCut(a.procKey, sizeof(a.procKey), pEvtInfo->mProcKey, ALEVT_PROC_KEY_MAX);
  a.mIpcId = mIpcId(pEvtInfo);
}

// Looks up the row for this alarm and leaves it in mShmCurAlarm, where the callers read its level,
// value and mIdx. The profile's flags choose which parts of the report go into the search: when
// infoFlag is not 1, two reports that differ only in their info text search with the same
// arguments and so meet the same row.
ShmRtn AlEvtAlarm::mFindAlarm(AlEventInfo *pEvtInfo) {
  const SHM_FLT_EVENT_PROFILE &pf = pEvtInfo->mShmEventPf;
  // With useOnlyPcFlag set to 1, -1 is passed in place of the specific problem, so events of one
  // probable cause share their search key whatever their specialProblem.
  int sp = pf.useOnlyPcFlag == 1 ? -1 : static_cast<int>(pf.specialProblem);
  const char *info = pf.infoFlag == 1 ? pEvtInfo->mInfo : ALEVT_NOT_USE;
  // The key as a row holds it: a longer one would never find its own row.
  char key[ALEVT_PROC_KEY_MAX + 1];
  copyCut(key, sizeof(key), pEvtInfo->mProcKey, ALEVT_PROC_KEY_MAX);
  const char *procKey = pf.procKeyFlag == 1 ? key : ALEVT_NOT_USE;
  return mShmCurAlarm.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID,
                              static_cast<int>(pf.probableCause), sp, pEvtInfo->mNeId.mHostId,
                              pEvtInfo->mNeId.mVClusterId, pEvtInfo->mNeId.mVServerId, info,
                              procKey);
}

// Decides whether the report raises or clears an alarm and hands it to mSetAlarm or mClearAlarm.
// Their result goes back unchanged, and mNfEvent notifies only on oaRtnSuccess.
OaRtn AlEvtAlarm::mAlarmProcess(AlEventInfo *pEvtInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEvtInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pEvtInfo=null)");
    return oaRtnInvalidParm;
  }
  const SHM_FLT_EVENT_PROFILE &pf = pEvtInfo->mShmEventPf;
  mFillImage(pEvtInfo, static_cast<FltAlarmLevel>(pf.alarmLevel));
  // The end of a system-down alarm is handled ahead of the inhibit check, so the stored rows are
  // removed even while the alarm is inhibited. A failed delete is logged and does not stop the
  // processing.
  if (pf.probableCause == ALEVT_SYS_DOWN_PC && pf.specialProblem == ALEVT_SYS_DOWN_SP &&
      pEvtInfo->mAlarm.mOnOff == fltAlarmModeOff) {
    ALLOG(CRIT, "system down alarm clear");
    if (mShmCurAlarm.mDelete(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, ALEVT_SYS_DOWN_ALARM) !=
        shmRtn_Success)
      ALLOG(MIN, "delete alarms fail");
  }
  // An inhibited alarm answers oaRtnFail, which also keeps mNfEvent from sending a notification.
  if (pf.alarmInhibit == 1) {
    ALLOG(DEB0, "alarm inhibit mode");
    return oaRtnFail;
  }
  FltAlarmLevel level = fltAlarmLevelNor;
  // Must come before mOnOff is read below, because for an event with a threshold this call sets
  // mOnOff from the value.
  if (mAlEvt->mEvtThreshold->mGetAlarmLevel(pEvtInfo, &level) != oaRtnSuccess) {
    ALLOG(DEB0, "get alarmLevel fail");
    return oaRtnFail;
  }
  pEvtInfo->mAlarm.mLevel = level;
  OaRtn rtn =
      pEvtInfo->mAlarm.mOnOff == fltAlarmModeOn ? mSetAlarm(pEvtInfo) : mClearAlarm(pEvtInfo);
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Compares the report with the stored row. Take a stored minor alarm with value 70: a report of
// minor 70 is a repeat and gives oaRtnAlreadyExist, minor 75 only updates the value, and major 85
// replaces the row. Without a stored row the alarm is inserted.
OaRtn AlEvtAlarm::mSetAlarm(AlEventInfo *pEvtInfo) {
  if (mFindAlarm(pEvtInfo) != shmRtn_Success) {
    ALLOG(DEB0, "not found current alarm");
    return mInsertAlarm(pEvtInfo);
  }
  if (mShmCurAlarm.alarmLevel == pEvtInfo->mAlarm.mLevel) {
    if (mShmCurAlarm.thresholdVal == pEvtInfo->mAlarm.mThresholdVal) {
      ALLOG(DEB0, "exist alarm");
      return oaRtnAlreadyExist;
    }
    return mUpdateAlarm(pEvtInfo);
  }
  ALLOG(DEB0, "alarm level %s -> %s",
        levelText(static_cast<FltAlarmLevel>(mShmCurAlarm.alarmLevel)),
        levelText(pEvtInfo->mAlarm.mLevel));
  // The old row has to go first: mInsertAlarm refills mShmCurAlarm, which until then holds the row
  // to be deleted. The new row carries the time of this report, whereas mUpdateAlarm keeps the
  // stored time.
  OaRtn rtn = mDeleteAlarm(pEvtInfo);
  if (rtn != oaRtnSuccess) return rtn;
  return mInsertAlarm(pEvtInfo);
}

OaRtn AlEvtAlarm::mClearAlarm(AlEventInfo *pEvtInfo) {
  const SHM_FLT_EVENT_PROFILE &pf = pEvtInfo->mShmEventPf;
  ALLOG(DEB0, "pEvtInfo->mShmEventPf.printRefNum[%s], ALEVT_SYS_DOWN_ALARM[%s]", pf.printRefNum,
        ALEVT_SYS_DOWN_ALARM);
  // The system-down rows are removed by this same reference in mAlarmProcess. A search here could
  // then end in oaRtnNotExist and suppress the notification, so success is returned without one.
  if (strcmp(pf.printRefNum, ALEVT_SYS_DOWN_ALARM) == 0) {
    ALLOG(DEB0, "system Down Clear Alarm");
    return oaRtnSuccess;
  }
  // Clearing an alarm that is not stored changes nothing, and its result stops the notification
  // too.
  if (mFindAlarm(pEvtInfo) != shmRtn_Success) {
    ALLOG(DEB0, "not found current alarm");
    ALLOG(DEB0, "not exist alarm");
    return oaRtnNotExist;
  }
  // The index is that of the row mFindAlarm has just read into the member.
  if (mShmCurAlarm.mDelete(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, mShmCurAlarm.mIdx) !=
      shmRtn_Success) {
    ALLOG(DEB0, "delete fail");
    ALLOG(DEB0, "clear alarm fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// Stores a fresh row built from the report. The level is the one mAlarmProcess put into mAlarm,
// which may differ from the profile's own when a threshold applies.
OaRtn AlEvtAlarm::mInsertAlarm(AlEventInfo *pEvtInfo) {
  mFillImage(pEvtInfo, pEvtInfo->mAlarm.mLevel);
  if (mShmCurAlarm.mInsert(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID) != shmRtn_Success) {
    ALLOG(DEB0, "insert fail");
    ALLOG(DEB0, "insert alarm fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

OaRtn AlEvtAlarm::mUpdateAlarm(AlEventInfo *pEvtInfo) {
  // The image still holds the stored row: only its value changes.
  mShmCurAlarm.thresholdVal = pEvtInfo->mAlarm.mThresholdVal;
  // Valid only directly after a successful mFindAlarm, since both the row's content and mIdx come
  // from that search. The stored level and occurrence time are written back as they were.
  if (mShmCurAlarm.mUpdate(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, mShmCurAlarm.mIdx) !=
      shmRtn_Success) {
    ALLOG(DEB0, "update fail");
    ALLOG(DEB0, "update alarm fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// Removes the row last found by mFindAlarm, identified by its mIdx alone; the report plays no
// part.
OaRtn AlEvtAlarm::mDeleteAlarm(AlEventInfo *pEvtInfo) {
  (void)pEvtInfo;
  if (mShmCurAlarm.mDelete(mAlEvt->mAlMgInfo.mShmInfo.pAlarmShmUID, mShmCurAlarm.mIdx) !=
      shmRtn_Success) {
    ALLOG(DEB0, "delete fail");
    ALLOG(DEB0, "delete alarm fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// ---- the alarm level

AlEvtThreshold::AlEvtThreshold(AlEvt *pAlEvt, OaRtn *pRetCode) : mAlEvt(nullptr), mIsValid(uFalse) {
  if (pAlEvt == nullptr) {
    ALLOG(MIN, "invalid parameter(pAlEvt=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  mAlEvt = pAlEvt;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
}

// Leaves the matching profile in mShmThresholdPf, where mGetAlarmLevel reads the limits right
// after this call.
OaRtn AlEvtThreshold::mFindThresholdPf(unsigned sysType, unsigned pc, unsigned sp) {
  if (mShmThresholdPf.mSelect(mAlEvt->mAlMgInfo.mShmInfo.pPfshmUID, sysType, pc, sp) !=
      shmRtn_Success) {
    ALLOG(DEB0, "not exist threshold profile");
    return oaRtnNotExist;
  }
  return oaRtnSuccess;
}

// Gives the alarm level and, for an event with a threshold, also settles whether the alarm is on.
// A missing threshold profile is an error and does not fall back to the level of the event
// profile.
OaRtn AlEvtThreshold::mGetAlarmLevel(AlEventInfo *pEvtInfo, FltAlarmLevel *pRetLevel) {
  if (pEvtInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pEvtInfo=null)");
    return oaRtnInvalidParm;
  }
  if (pRetLevel == nullptr) {
    ALLOG(MIN, "invalid parameter(pRetLevel=null)");
    return oaRtnInvalidParm;
  }
  const SHM_FLT_EVENT_PROFILE &pf = pEvtInfo->mShmEventPf;
  // Without a threshold the level is fixed by the profile, and the on/off state given in the
  // report stands.
  if (pf.thresholdType == 0) {
    *pRetLevel = static_cast<FltAlarmLevel>(pf.alarmLevel);
    return oaRtnSuccess;
  }
  if (mFindThresholdPf(pf.sysType, pf.probableCause, pf.specialProblem) != oaRtnSuccess) {
    ALLOG(DEB0, "find threshold profile fail(st:%d, pc:%d, sp:%d)", pf.sysType,
          static_cast<int>(pf.probableCause), pf.specialProblem);
    return oaRtnNotExist;
  }
  const SHM_FLT_THRESHOLD_PROFILE &t = mShmThresholdPf;
  uint32_t v = pEvtInfo->mAlarm.mThresholdVal;
  // The first level that holds, from the worst: a value on a threshold takes the worse level.
  auto holds = [&](uint32_t limit) { return t.orderType == 0 ? v <= limit : v >= limit; };
  // Stays normal when no limit holds. With orderType 1 and limits 90, 80 and 70, a value of 80 is
  // major and 69 is normal. With orderType 0 low values are the bad ones: for limits 10, 20 and
  // 30, a value of 20 is major and 31 is normal. The tests run from critical down, because a value
  // that passes the critical limit normally passes the milder ones too.
  FltAlarmLevel level = fltAlarmLevelNor;
  if (holds(t.criVal))
    level = fltAlarmLevelCri;
  else if (holds(t.majVal))
    level = fltAlarmLevelMaj;
  else if (holds(t.minVal))
    level = fltAlarmLevelMin;
  // The value overrules the flag in the report: in the first example above, 69 is handled as a
  // clear even if the report said on.
  pEvtInfo->mAlarm.mOnOff = level == fltAlarmLevelNor ? fltAlarmModeOff : fltAlarmModeOn;
  *pRetLevel = level;
  return oaRtnSuccess;
}

// ---- the library entity

AlEvt::AlEvt(AlMgInfo *pMgInfo, OaRtn *pRetCode)
    : mIsValid(uFalse),
      mAlMgInfo{},
      mEvtEvent(nullptr),
      mEvtAlarm(nullptr),
      mEvtThreshold(nullptr) {
  ALLOG(DEB1, "<BEGIN> %s()", "AlEvt");
  OaRtn dummy;
  // Lets the rest of the constructor write a result without testing the pointer each time.
  if (pRetCode == nullptr) pRetCode = &dummy;
  if (pMgInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pMgInfo=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  // The structure is copied, but the message buffer, table handles and user pointer inside it
  // still refer to what the caller set up, and must stay usable as long as this entity does.
  mAlMgInfo = *pMgInfo;
  *pRetCode = oaRtnAllocErr;
  // The parts report into this local, so the caller's code stays oaRtnAllocErr until the whole
  // entity stands.
  OaRtn rtn = oaRtnAllocErr;
  mEvtEvent = new (std::nothrow) AlEvtEvent(this, &rtn);
  // The nothrow form of new gives null instead of an exception. Returning early leaves mIsValid at
  // uFalse, and the parts already made are released by the destructor.
  if (mEvtEvent == nullptr || mEvtEvent->mIsValid != uTrue) {
    ALLOG(MIN, "create evtEvent fail");
    return;
  }
  rtn = oaRtnAllocErr;
  mEvtAlarm = new (std::nothrow) AlEvtAlarm(this, &rtn);
  if (mEvtAlarm == nullptr || mEvtAlarm->mIsValid != uTrue) {
    ALLOG(MIN, "create evtAlarm fail");
    return;
  }
  rtn = oaRtnAllocErr;
  mEvtThreshold = new (std::nothrow) AlEvtThreshold(this, &rtn);
  if (mEvtThreshold == nullptr || mEvtThreshold->mIsValid != uTrue) {
    ALLOG(MIN, "create evtThreshold fail");
    return;
  }
  // Returns no result, so trouble with the table here does not keep the entity from becoming
  // valid.
  mInitCsm();
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", "AlEvt");
}

AlEvt::~AlEvt() {
  // The parts go in the reverse order of their creation. Those never created are still null from
  // the initialiser list, and deleting null does nothing, so a half-built entity can be destroyed
  // as well.
  delete mEvtThreshold;
  delete mEvtAlarm;
  delete mEvtEvent;
}

void AlEvt::mInitCsm() {
  // Only a trace of the table as it stands.
  SHM_OAMA_FLT_CUR_ALARM csm;
  (void)csm.mCreateTable(mAlMgInfo.mShmInfo.pAlarmShmUID);
}

OaRtn AlEvt::mRecvMsg(OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  (void)pDmId;
  (void)pMsg;
  // Answered with success, so the sender of a stray request sees no error.
  ALLOG(DEB2, "event library takes no request: ignored");
  return oaRtnSuccess;
}

// Addresses the message and passes it to the owner's callback, which does the actual sending. An
// error from the callback comes back as a plain oaRtnFail.
OaRtn AlEvt::mSendMsg(OaMsgFmt *pMsg, OalPriLvl priLvl) {
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  pMsg->mHeader.mType = oaMsgTypeResponse;
  pMsg->mHeader.mDstId.mMod = oaModIdAmEvt;
  pMsg->mHeader.mSrcId.mMod = oaModIdAlEvt;
  pMsg->mHeader.mSrcId.mBlk = mAlMgInfo.mBlkInfo;
  // Relies on mLen being the encoded length already, so mSendNfEvent has to fill it in before
  // calling.
  pMsg->mHeader.mBodySize =
      pMsg->mBody.mAmRes.mRptFmt.mLen + static_cast<uint32_t>(sizeof(OaMsgBdAmRes));
  AlNtfyParm parm;
  memset(&parm, 0, sizeof(parm));
  parm.mSndMgMsg.mMsg = pMsg;
  parm.mSndMgMsg.mPriLvl = priLvl;
  // Remains the answer when no callback was registered.
  OaRtn rtn = oaRtnFail;
  if (mAlMgInfo.mCbInfo.mCb != nullptr)
    rtn = mAlMgInfo.mCbInfo.mCb(oalLib_Event, alNtfySndMgMsg, &parm, mAlMgInfo.mCbInfo.mUserPtr);
  if (rtn != oaRtnSuccess) {
    ALLOG(DEB2, "send msg fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// ---- the flat entry points

OaRtn alEvtInit(AlMgInfo *pMgInfo, AlEvt **ppNewEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (ppNewEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(ppNewEntity=null)");
    return oaRtnInvalidParm;
  }
  // Remains in place for the log if the allocation itself fails, since the constructor then never
  // runs.
  OaRtn rtn = oaRtnAllocErr;
  AlEvt *entity = new (std::nothrow) AlEvt(pMgInfo, &rtn);
  if (entity == nullptr || entity->mIsValid != uTrue) {
    ALLOG(MIN, "create AlEvt fail(%s)", oaUtilOaRtn2Str(rtn));
    // Covers both failures: a null entity is a no-op, and an invalid one gives back the parts it
    // had made.
    delete entity;
    // The caller gets this one code for every failed creation, even a null pMgInfo; the
    // constructor's own code appears only in the log. *ppNewEntity is left untouched.
    return oaRtnAllocErr;
  }
  *ppNewEntity = entity;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alEvtTerm(AlEvt *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  // Ends the entity together with its three parts; the pointer must not be used afterwards.
  delete pEntity;
  return oaRtnSuccess;
}

OaRtn alEvtRecvMsg(AlEvt *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (pDmId == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmId=null)");
    return oaRtnInvalidParm;
  }
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  return pEntity->mRecvMsg(pDmId, pMsg);
}

OaRtn alEvtReport(AlEvt *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (pResInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pResInfo=null)");
    return oaRtnInvalidParm;
  }
  // The union is read as an event result without a check, so the caller must pass a result of that
  // kind. Its mOccurTime is filled in on the way. The processing code is returned as it is, which
  // lets the caller tell a repeated alarm from a failure.
  OaRtn rtn = pEntity->mEvtEvent->mNfEvent(&pResInfo->u.mEventResInfo, priLvl);
  if (rtn != oaRtnSuccess) ALLOG(MIN, "nfEvent process fail");
  return rtn;
}

// Whole seconds only; the microseconds are dropped. A clock before the epoch gives 0, as a
// negative value would turn into a huge unsigned one.
OaRtn alEvtUtilGetTime(uint64_t *pRetTime) {
  timeval tv{};
  bkClockGetTimeOfDay(&tv);
  *pRetTime = tv.tv_sec < 0 ? 0 : static_cast<uint64_t>(tv.tv_sec);
  return oaRtnSuccess;
}

OaRtn alEvtUtilDiffTime(uint64_t start, uint64_t end, uint32_t *pRetDiffTime) {
  double diff = difftime(static_cast<time_t>(start), static_cast<time_t>(end));
  *pRetDiffTime = static_cast<uint32_t>(static_cast<int64_t>(diff));
  return oaRtnSuccess;
}
