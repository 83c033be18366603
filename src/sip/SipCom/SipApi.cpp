// The flat interface of the stack entity: start-up, registrations, HA state, default reason
// phrases and the transaction layer's timer values and switches.
#include "sip/SipCom/SipApi.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Finds the transaction layer for the setters and getters below. A null entity and an entity
// without that layer both come back as null, and only the log tells them apart. Callers that must
// return different codes therefore test pEntity themselves first: sipTrsGetCfgTime gives
// sipRtn_BadArg for the one and sipRtn_InternalErr for the other, while sipTrsSetTraceFn gives
// sipRtn_InternalErr for both.
SipTrsEntity *trsEntityOf(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return nullptr;
  }
  if (pEntity->mTrsEntity == nullptr) ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
  return pEntity->mTrsEntity;
}

}  // namespace

// Tests the pointer only; no field of the capability record is looked at. sipInit passes on
// whatever code this returns, so a field check added here would also decide whether the stack
// starts.
SipRtn sipUtilIsValidCapaInfo(SipCapaInfo *pCapaInfo) {
  if (pCapaInfo == nullptr) {
    ULOG(APP, MIN, "<%s> pCapaInfo(%p) is null", "sipUtilIsValidCapaInfo",
         static_cast<void *>(pCapaInfo));
    return sipRtn_BadArg;
  }
  return sipRtn_OK;
}

// Builds the entity in two stages, allocation and then a check of its layers. The caller's
// *ppEntity is written only on full success, so after an error it still holds its earlier value
// and must not be taken for an entity. pUserPtr is the one argument that may be null.
SipRtn sipInit(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
               SipCapaInfo *pCapaInfo, void *pUserPtr, SipEntity **ppEntity) {
  ULOG(LIBPS, DEB1, "<sipInit> begin");
  if (pWorld == nullptr || recvHandler == nullptr || eventHandler == nullptr ||
      pCapaInfo == nullptr || ppEntity == nullptr) {
    ULOG(LIBPS, MIN,
         "sipInit] pWorld(%p) recvHandler(%p) eventHandler(%p) pCapaInfo(%p) ppEntity(%p) is "
         "NULL",
         static_cast<void *>(pWorld), reinterpret_cast<void *>(recvHandler),
         reinterpret_cast<void *>(eventHandler), static_cast<void *>(pCapaInfo),
         static_cast<void *>(ppEntity));
    return sipRtn_BadArg;
  }
  SipRtn rc = sipUtilIsValidCapaInfo(pCapaInfo);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipInit] : invalid CapaInfo. Check capaInfo[%s]", STR_SipCapaInfo(pCapaInfo));
    return rc;
  }
  // With nothrow, running out of memory gives null instead of an exception, which lets the test
  // below treat it like a layer that failed to build and return a code through this flat
  // interface.
  SipEntity *e =
      new (std::nothrow) SipEntity(pWorld, recvHandler, eventHandler, pCapaInfo, pUserPtr);
  // No layer that failed to build runs: what was built goes with the entity.
  if (e == nullptr || !e->mLayersValid()) {
    ULOG(LIBPS, MIN, "sipInit] new SipEntity fail");
    // Reached with e null as well as with a half-built entity; deleting null does nothing, so one
    // path serves both.
    delete e;
    return sipRtn_NotAlloc;
  }
  *ppEntity = e;
  ULOG(LIBPS, DEB1, "<sipInit> end");
  return sipRtn_OK;
}

// Destroys the entity that sipInit handed out. The pointer is passed by value, so the caller's
// copy is left dangling and must not be used again, nor may a pointer into the entity's layers,
// such as the one from sipTrsGetCfgTime.
SipRtn sipTerm(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTerm] pEntity is NULL");
    return sipRtn_BadArg;
  }
  delete pEntity;
  return sipRtn_OK;
}

SipRtn sipGetCapaInfo(SipEntity *pEntity, SipCapaInfo *pCapaInfo) {
  if (pEntity == nullptr || pCapaInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : pEntity(%p) pCapaInfo(%p) is Null ", "sipGetCapaInfo",
         static_cast<void *>(pEntity), static_cast<void *>(pCapaInfo));
    return sipRtn_BadArg;
  }
  *pCapaInfo = pEntity->mCapaInfo;
  return sipRtn_OK;
}

// Succeeds even when no user pointer was given to sipInit; the caller then receives null with
// sipRtn_OK and has to test the value itself.
SipRtn sipGetUserPtr(SipEntity *pEntity, void **ppUserPtr) {
  if (pEntity == nullptr || ppUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipGetUserPtr] pTpEntity(%p) or ppUserPtr(%p) is Null",
         static_cast<void *>(pEntity), static_cast<void *>(ppUserPtr));
    return sipRtn_BadArg;
  }
  *ppUserPtr = pEntity->mUserPtr;
  return sipRtn_OK;
}

// Null is refused, so a pointer once set can be replaced here but not cleared.
SipRtn sipSetUserPtr(SipEntity *pEntity, void *pUserPtr) {
  if (pEntity == nullptr || pUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipSetUserPtr] pTpEntity(%p) or pUserPtr(%p) is Null",
         static_cast<void *>(pEntity), pUserPtr);
    return sipRtn_BadArg;
  }
  pEntity->mUserPtr = pUserPtr;
  return sipRtn_OK;
}

SipRtn sipAdpSetPlugIn(SipEntity *pEntity, SipUserSelectFn plugIn) {
  if (pEntity == nullptr || plugIn == nullptr) {
    ULOG(LIBPS, MIN, "sipAdpSetPlugIn] pEntity(%p) or plugIn(%p) is NULL",
         static_cast<void *>(pEntity), reinterpret_cast<void *>(plugIn));
    return sipRtn_BadArg;
  }
  pEntity->mPlugInFn = plugIn;
  return sipRtn_OK;
}

// Gives one of the upper users its own message handler, event handler and user pointer in the
// transaction layer. Both handlers are required, while userPtr may be null and is stored as given.
// Calling it again for the same type overwrites all three values.
SipRtn sipAdpSetUser(SipEntity *pEntity, SipUserType type, SipTrsRecvMsgFn msgHandler,
                     SipTrsEventFn eventHandler, void *userPtr) {
  if (pEntity == nullptr || type == sipUserType_None || msgHandler == nullptr ||
      eventHandler == nullptr) {
    ULOG(LIBPS, MIN,
         "sipAdpSetUser] pEntity(%p), type(%u), msgHandler(%p) or eventHandler(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<unsigned>(type),
         reinterpret_cast<void *>(msgHandler), reinterpret_cast<void *>(eventHandler));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipAdpSetUser] mTrsEntity is NULL");
    return sipRtn_InternalErr;
  }
  // Each user type has its own set of fields, so registering one leaves the other's handlers
  // alone. sipUserType_App has no case and ends in the default with sipRtn_InvalParam: the
  // handlers given to sipInit go to the entity's constructor instead.
  switch (type) {
    case sipUserType_RegCore:
      te->mTrsRecvFn4RC = msgHandler;
      te->mTrsEventFn4RC = eventHandler;
      te->mUserPtr4RC = userPtr;
      return sipRtn_OK;
    case sipUserType_Dialog:
      te->mTrsRecvFn4D = msgHandler;
      te->mTrsEventFn4D = eventHandler;
      te->mUserPtr4D = userPtr;
      return sipRtn_OK;
    default:
      ULOG(LIBPS, MIN, "sipAdpSetUser] Invalid User Type(%d)", static_cast<int>(type));
      return sipRtn_InvalParam;
  }
}

// Null is refused here, so a trace function can be exchanged but not removed through this call.
SipRtn sipSetUnusualTraceFn(SipEntity *pEntity, SipUnusualTraceFn traceFn) {
  if (pEntity == nullptr || traceFn == nullptr) {
    ULOG(LIBPS, MIN, "sipSetUnusualTraceFn] pEntity(%p) or traceFn(%p) is NULL",
         static_cast<void *>(pEntity), reinterpret_cast<void *>(traceFn));
    return sipRtn_BadArg;
  }
  pEntity->mUnusualTraceFn = traceFn;
  return sipRtn_OK;
}

SipRtn sipGetUnusualTraceFn(SipEntity *pEntity, SipUnusualTraceFn *pTraceFn) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (pTraceFn == nullptr) {
    ULOG(LIBPS, MIN, "sipGetUnusualTraceFn] pTraceFn is NULL");
    return sipRtn_BadArg;
  }
  // An entity without a trace function is an expected state, logged at INFO and told apart by
  // sipRtn_NotExist. *pTraceFn is not written in that case, so the caller must look at the return
  // code before using it.
  if (pEntity->mUnusualTraceFn == nullptr) {
    ULOG(LIBPS, INFO, "sipGetUnusualTraceFn] UnsuaulTraceFn does not exist");
    return sipRtn_NotExist;
  }
  *pTraceFn = pEntity->mUnusualTraceFn;
  return sipRtn_OK;
}

// The layer is looked up before the other arguments are checked, so a null entity gives
// sipRtn_InternalErr even when traceFn is null too. Unlike sipAdpSetUser, this accepts
// sipUserType_App, which has a trace slot of its own beside those of the two other users.
SipRtn sipTrsSetTraceFn(SipEntity *pEntity, SipTrsTraceFn traceFn, SipUserType type) {
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  if (traceFn == nullptr || type == sipUserType_None) {
    ULOG(LIBPS, MIN, "sipTrsSetTraceFn] traceFn(%p) or type(%u) is NULL",
         reinterpret_cast<void *>(traceFn), static_cast<unsigned>(type));
    return sipRtn_BadArg;
  }
  switch (type) {
    case sipUserType_App:
      te->mTrsTraceFn = traceFn;
      return sipRtn_OK;
    case sipUserType_RegCore:
      te->mTrsTraceFn4RC = traceFn;
      return sipRtn_OK;
    case sipUserType_Dialog:
      te->mTrsTraceFn4D = traceFn;
      return sipRtn_OK;
    default:
      ULOG(LIBPS, MIN, "sipAdpSetUser] Invalid User Type(%d)", static_cast<int>(type));
      return sipRtn_InvalParam;
  }
}

// Attaches a trace pointer to one live transaction, found by its id. Zero is refused as an id
// before any lookup, and a null pointer is refused too, so an attached pointer can be replaced but
// not cleared here.
SipRtn sipTrsSetTrUserPtr4Trace(SipEntity *pEntity, SipTrsId trsId, void *pUserPtr) {
  if (pEntity == nullptr || trsId == 0 || pUserPtr == nullptr) {
    ULOG(LIBPS, MIN,
         "sipTrsSetTrUserPtr4Trace] Bad argument.(SipEntity*=%p, SIpTrsId=%d, UserPtr*=%p)",
         static_cast<void *>(pEntity), static_cast<int>(trsId), pUserPtr);
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = nullptr;
  // Only the low 32 bits of the id are the key into the table; the bits above them take no part in
  // this lookup. An id of 0x100000005, for example, looks up slot 5.
  uint32_t slot = static_cast<uint32_t>(trsId & 0xFFFFFFFFu);
  // mFind takes a signed 32-bit key, so a slot above INT32_MAX must be stopped before the cast.
  // For 0x80000000 the first test is already true and the short circuit skips mFind, which would
  // otherwise be asked for a negative key.
  if (slot > INT32_MAX || !te->mTrsUID->mFind(static_cast<int32_t>(slot), &trs, nullptr)) {
    // mFind did not run in this case, so the error text is set here for the log line that both
    // failures share.
    if (slot > INT32_MAX) genErrorSet("Out of Range uid(%u)", slot);
    ULOG(LIBPS, MIN, "sipTrsSetTrUserPtr4Trace] SipTrsUID->mFind(SIpTrsId=%d) fail(%s)",
         static_cast<int>(trsId), errorData.string);
    return sipRtn_NotExist;
  }
  trs->mUserPtr4Trace = pUserPtr;
  return sipRtn_OK;
}

SipRtn sipGetHaStatus(SipEntity *pEntity, uint8_t clustId, SipHaStatus *pSts) {
  if (pEntity == nullptr || pSts == nullptr) {
    ULOG(APP, MIN, "<%s> : invalid input. pEntity(%p) pSts(%p) is null", "sipGetHaStatus",
         static_cast<void *>(pEntity), static_cast<void *>(pSts));
    return sipRtn_BadArg;
  }
  // clustId is not checked here; the table judges it, and its return code goes to the caller
  // unchanged. The same holds for sipSetHaStatus.
  return pEntity->mHaTable.mGetHaStatus(clustId, pSts);
}

SipRtn sipSetHaStatus(SipEntity *pEntity, uint8_t clustId, SipHaStatus sts) {
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : invalid input. pEntity(%p) is null", "sipSetHaStatus",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  return pEntity->mHaTable.mSetHaStatus(clustId, sts);
}

// Replaces the default reason phrase of one status code in this entity's table. The text is
// copied, so the caller may release it afterwards; it must end with a NUL. An empty phrase is
// accepted and stored as such. Status code 0 gives sipRtn_BadArg, while other codes out of range
// give sipRtn_InvalParam.
SipRtn sipSetDftRspReason(SipEntity *pEntity, unsigned short statusCode, const char *pReason) {
  if (pEntity == nullptr || statusCode == 0 || pReason == nullptr) {
    ULOG(LIBPS, MIN, "sipSetDftRspReason] pEntity(%p), statusCode(%d), or pReason(%p) is NULL",
         static_cast<void *>(pEntity), statusCode, static_cast<const void *>(pReason));
    return sipRtn_BadArg;
  }
  // This range is what keeps the table index below valid: codes 100 to 699 become rows 0 to 599.
  // Widening it without enlarging mDftReason would write outside the table.
  if (statusCode < 100 || statusCode > 699) {
    ULOG(LIBPS, MIN,
         "sipSetDftRspReason] Invalid Status Code(%d). statusCode < 100, or statusCode > 699",
         statusCode);
    return sipRtn_InvalParam;
  }
  // Looking one character past the limit is enough to tell a phrase of exactly
  // SIP_MSG_MAX_REASON_LEN characters, which is accepted, from a longer one, which gives a length
  // of the limit plus one and is refused.
  size_t len = strnlen(pReason, SIP_MSG_MAX_REASON_LEN + 1);
  if (len > SIP_MSG_MAX_REASON_LEN) {
    ULOG(LIBPS, MIN, "sipSetDftRspReason] pReason len(%d) > SIP_MSG_MAX_REASON_LEN(%d)",
         static_cast<int>(strlen(pReason)), static_cast<int>(SIP_MSG_MAX_REASON_LEN));
    return sipRtn_InvalParam;
  }
  // The row is the code less 100, so 486 goes to row 386. Copying len + 1 bytes takes the NUL
  // along, which ends the new phrase even where a longer one stood before.
  memcpy(pEntity->mDftReason[statusCode - 100], pReason, len + 1);
  return sipRtn_OK;
}

// ---- transaction timer values and switches ----

SipRtn sipTrsGetCfgTime(SipEntity *pEntity, SipTrsCfgTime **ppCfgTime) {
  // What the caller gets is the address of the layer's own timer record, not a copy. Writing
  // through it changes the stack's values directly, without the range check and log of
  // sipTrsSetTimeVal, and it stays usable only as long as the entity lives.
  if (pEntity == nullptr || ppCfgTime == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetCfgTime] pEntity(%p) or ppCfgTime(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(ppCfgTime));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  *ppCfgTime = &te->mTrsCfgTime;
  return sipRtn_OK;
}

SipRtn sipTrsSetCfgTime(SipEntity *pEntity, SipTrsCfgTime *pCfgTime) {
  if (pEntity == nullptr || pCfgTime == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetCfgTime] pEntity(%p) or pCfgTime(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pCfgTime));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  // Replaces the whole record in one assignment, with no check of the single values. To change one
  // timer and keep the others, use sipTrsSetTimeVal or start from the current record.
  te->mTrsCfgTime = *pCfgTime;
  return sipRtn_OK;
}

SipRtn sipTrsGetTimeVal(SipEntity *pEntity, SipTrsTimerType timerType, unsigned int *pTimerValue) {
  if (pEntity == nullptr || pTimerValue == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTimeVal] pEntity(%p) or pTimerValue(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pTimerValue));
    return sipRtn_BadArg;
  }
  // timerType is used as an index into mValue, so both ends are checked. sipTrsTimerMax is one
  // past the last usable type and is itself refused.
  if (timerType < sipTrsTimerT1 || timerType >= sipTrsTimerMax) {
    ULOG(LIBPS, MIN, "sipTrsGetTimeVal] Invalid timerType(%d)", static_cast<int>(timerType));
    return sipRtn_InvalParam;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  *pTimerValue = te->mTrsCfgTime.mValue[timerType];
  ULOG(LIBPS, DEB0, "sipTrsGetTimeVal] timerType(%d)'s value(%d) ", static_cast<int>(timerType),
       static_cast<int>(*pTimerValue));
  return sipRtn_OK;
}

// Changes one entry of the timer record and leaves the rest. The type is range-checked because it
// indexes the array, but the value is not: any unsigned number is stored, 0 included.
SipRtn sipTrsSetTimeVal(SipEntity *pEntity, SipTrsTimerType timerType, unsigned int timerValue) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetTimeVal] pEntity is NULL");
    return sipRtn_BadArg;
  }
  if (timerType < sipTrsTimerT1 || timerType >= sipTrsTimerMax) {
    ULOG(LIBPS, MIN, "sipTrsSetTimeVal] Invalid timerType(%d)", static_cast<int>(timerType));
    return sipRtn_InvalParam;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  // Logged before the assignment, since the old value is gone after it.
  ULOG(LIBPS, DEB0, "sipTrsSetTimeVal] timer(%d) value (%d --> %d)", static_cast<int>(timerType),
       static_cast<int>(te->mTrsCfgTime.mValue[timerType]), static_cast<int>(timerValue));
  te->mTrsCfgTime.mValue[timerType] = timerValue;
  return sipRtn_OK;
}

// Reads the counters of the transaction tables themselves. The maximum given here is the table's
// bucket count, not the bound set with sipTrsSetMaxTrs, which sipTrsGetTrsPeak reports.
SipRtn sipTrsGetTrsNum(SipEntity *pEntity, unsigned int *pMaxTrsNum, unsigned int *pHoldTrsNum,
                       unsigned int *pHoldTrsPNum) {
  if (pEntity == nullptr || pMaxTrsNum == nullptr || pHoldTrsNum == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTrsNum] pEntity(%p), pMaxTrsNum(%p) or pHoldTrsNum(%p)is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pMaxTrsNum),
         static_cast<void *>(pHoldTrsNum));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  *pMaxTrsNum = te->mTrsUID->mMaxBucketNum;
  *pHoldTrsNum = te->mTrsUID->mHoldBucket;
  // This count is optional: a caller with no interest in the second table passes null and still
  // gets the other two.
  if (pHoldTrsPNum != nullptr) *pHoldTrsPNum = te->mTrsPID->mHoldEntry;
  ULOG(LIBPS, DEB0, "sipTrsGetTrsNum] MaxTrsNum(%d), HoldTrsNum(%d)", static_cast<int>(*pMaxTrsNum),
       static_cast<int>(*pHoldTrsNum));
  return sipRtn_OK;
}

// The stored peak is compared with the records held now and the larger is returned, so the peak is
// never reported below the current use. With a stored peak of 40 and 25 held, the caller reads 40;
// with 25 stored and 30 held, it reads 30.
SipRtn sipTrsGetTrsPeak(SipEntity *pEntity, unsigned int *pMax, unsigned int *pHeld,
                        unsigned int *pPeak, Boolean doClean) {
  if (pEntity == nullptr || pMax == nullptr || pHeld == nullptr || pPeak == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTrsPeak] an argument is NULL");
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  *pMax = te->mTrsMax;
  *pHeld = te->mTrsHeld();
  *pPeak = te->mTrsPeak > *pHeld ? te->mTrsPeak : *pHeld;
  // The next period starts from the records still in use, not from 0, because those already count
  // towards its peak. In the example of 40 and 25, the stored peak becomes 25. Without doClean it
  // is left as it was, and a later read can return the same peak again.
  if (doClean) te->mTrsPeak = *pHeld;
  return sipRtn_OK;
}

SipRtn sipTrsSetViaControl(SipEntity *pEntity, Boolean doViaControl) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetViaControl] pEntity is NULL");
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetViaControl] pTrsEntity is NULL");
    return sipRtn_InternalErr;
  }
  pEntity->mTrsEntity->mDoViaControl = doViaControl;
  ULOG(LIBPS, DEB3, "sipTrsSetViaControl] ViaControl : %s", doViaControl ? "YES" : "NO");
  return sipRtn_OK;
}

SipRtn sipTrsSetChgProtocol(SipEntity *pEntity, Boolean chgProtocol) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetChgProtocol] pEntity is NULL");
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetChgProtocol] pTrsEntity is NULL");
    return sipRtn_InternalErr;
  }
  pEntity->mTrsEntity->mProtocolChg = chgProtocol;
  ULOG(LIBPS, DEB3, "sipTrsSetChgProtocol] Change Protocol : %s", chgProtocol ? "YES" : "NO");
  return sipRtn_OK;
}

// Sets the bound and the Retry-After value together, so a caller changing one must pass the other
// again. Nothing is ended here: when the new bound is below the number of records held, they stay,
// and sipTrsIsFull answers true until enough of them are gone.
SipRtn sipTrsSetMaxTrs(SipEntity *pEntity, unsigned int maxTrsNum, unsigned int retryAfter) {
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetMaxTrs] pEntity(%p) has no transaction layer",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  te->mTrsMax = maxTrsNum;
  te->mRefuseRetryAfter = retryAfter;
  ULOG(LIBPS, MIN, "sipTrsSetMaxTrs] at most %u transactions, past it 503 Retry-After(%u)",
       maxTrsNum, retryAfter);
  return sipRtn_OK;
}

// A null function is accepted and stored, unlike in sipTrsSetTraceFn, so this call can also take
// the function away again. The same goes for sipTrsSetOwnRecRouteFn.
SipRtn sipTrsSetHeldDialogFn(SipEntity *pEntity, SipHeldDialogFn heldFn) {
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_BadArg;
  te->mHeldDialogFn = heldFn;
  return sipRtn_OK;
}

SipRtn sipTrsSetOwnRecRouteFn(SipEntity *pEntity, SipOwnRecRouteFn ownFn) {
  SipTrsEntity *te = trsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_BadArg;
  te->mOwnRecRouteFn = ownFn;
  return sipRtn_OK;
}

Boolean sipTrsIsFull(SipEntity *pEntity) {
  SipTrsEntity *te = trsEntityOf(pEntity);
  // Without a layer, a bound or a table there is no maximum to reach, so the answer is false. A
  // caller cannot tell a missing entity from a table with room by this result.
  if (te == nullptr || te->mTrsMax == 0 || te->mTrsUID == nullptr) return uFalse;
  // As the table's own check counts: the stray BYEs' records are beside the maximum.
  const uint32_t all = te->mTrsUID->mGetHoldEntryNum();
  // The subtraction is unsigned, so it is made only when it cannot go below 0; otherwise a stray
  // count above the total would wrap to a huge number and report a full table. With a maximum of
  // 100, 103 records of which 3 are stray BYEs give 100 and the table is full; with 4 stray ones
  // it is 99 and there is room.
  const uint32_t held = all > te->mStrayByeHeld ? all - te->mStrayByeHeld : 0;
  return held >= te->mTrsMax ? uTrue : uFalse;
}

// A length of 0 is refused as a bad argument, so it cannot be used to mean no limit. Other values
// are stored as given, without an upper bound.
SipRtn sipTrsSetUDPMaxMsgLen(SipEntity *pEntity, unsigned int maxLen) {
  if (pEntity == nullptr || maxLen == 0) {
    ULOG(LIBPS, MIN, "sipTrsSetUDPMaxMsgLen] pEntity(%p) or maxLen(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(maxLen));
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetUDPMaxMsgLen] pTrsEntity is NULL");
    return sipRtn_InternalErr;
  }
  pEntity->mTrsEntity->mUdpMaxMsgLen = maxLen;
  ULOG(LIBPS, DEB3, "sipTrsSetUDPMaxMsgLen] UDP Max Msg Len = %d", static_cast<int>(maxLen));
  return sipRtn_OK;
}
