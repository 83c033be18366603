// The transaction interface of the users: building messages from a transaction, sending
// through it, its per-transaction data, ending transactions, and the events reported to the
// user that owns a transaction.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The limit counts the terminating zero: a text of 45 characters is accepted and one of 46 is
// refused.
constexpr size_t SIP_MAX_SIGCOMP_UUID_LEN = 46;

// Fetches the transaction entity and logs when there is none. pEntity must not be null, so callers
// test it first; most of them turn a null result into sipRtn_InternalErr.
SipTrsEntity *sipTrsApiTrsEntityOf(SipEntity *pEntity) {
  if (pEntity->mTrsEntity == nullptr) ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
  return pEntity->mTrsEntity;
}

// The transaction of an id, or none; the table takes any 64-bit id by its low 32 bits.
SipTrs *trsOf(SipTrsEntity *te, SipTrsId trsId) {
  // An id of 0x100000005 is looked up as slot 5. Slot 0 means no transaction, and slots above
  // INT32_MAX do not fit the table's int32_t key, so both are refused before the lookup.
  SipTrs *trs = nullptr;
  uint64_t slot = trsId & 0xFFFFFFFFu;
  if (slot == 0 || slot > INT32_MAX || te->mTrsUID == nullptr ||
      !te->mTrsUID->mFind(static_cast<int32_t>(slot), &trs, nullptr))
    return nullptr;
  return trs;
}

// Gives state names for the log line of sipTrsGetState. The switch has no default, so a value
// outside the listed states ends up at the return below it.
const char *stateName(SipTrsState st) {
  switch (st) {
    case sipTrsStateIdle:
      return "Idle";
    case sipTrsStateTrying:
      return "Trying";
    case sipTrsStateCalling:
      return "Calling";
    case sipTrsStateProceeding:
      return "Proceeding";
    case sipTrsStateCompleted:
      return "Completed";
    case sipTrsStateConfirmed:
      return "Confirmed";
    case sipTrsStateTerminated:
      return "Terminated";
  }
  return "Unknown";
}

}  // namespace

// Builds a response from the request the transaction holds, without sending it. The checks run in
// the order most calls here share: bad arguments, then no entity, then no such transaction.
// pReason is not checked and is passed on as it is.
SipRtn sipTrsMakeResponse(SipEntity *pEntity, unsigned int respCode, SipTrsId trsId,
                          SipMsgId *pMsgId, char *pReason) {
  ULOG(LIBPS, DEB1, "<sipTrsMakeResponse]> begin ");
  if (pEntity == nullptr || trsId == 0 || respCode == 0 || pMsgId == nullptr) {
    ULOG(LIBPS, MIN,
         "sipTrsMakeResponse] pEntity(%p), trsId(%d) respCode(%d) or pMsgId(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<int>(respCode),
         pMsgId ? 1 : 0);
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsMakeResponse] pTrs(%d) does not Found", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  // The transaction builds the message because it holds the request's summary, and a response has
  // to repeat parts of that request.
  SipRtn rc = trs->mMakeResponse(static_cast<unsigned short>(respCode), pMsgId, pReason);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsMakeResponse] mMakeResponse() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Builds a CANCEL message from the given transaction. This call creates no transaction for it;
// sipCreateCancelTrs does that.
SipRtn sipTrsMakeCancel(SipEntity *pEntity, SipTrsId trsId, SipMsgId *pMsgId) {
  if (pEntity == nullptr || trsId == 0 || pMsgId == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsMakeCancel] pEntity(%p), trsId(%d)  or pMsgId(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), pMsgId ? 1 : 0);
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsMakeCancel] pTrs(%d) does not Found", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  SipRtn rc = trs->mMakeCancelMsg(pMsgId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsMakeCancel] mMakeCancel() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Copies the Request-URI out of the INVITE text the transaction keeps and adds a terminating zero.
// A buffer that is too small gets nothing written to it, instead of a shortened URI.
SipRtn sipTrsGetSentReqUri(SipEntity *pEntity, SipTrsId trsId, char *uri, uint32_t uriLen) {
  if (pEntity == nullptr || trsId == 0 || uri == nullptr || uriLen == 0) {
    ULOG(LIBPS, MIN, "sipTrsGetSentReqUri] pEntity(%p), trsId(%d) or uri(%p/%u) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<void *>(uri), uriLen);
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetSentReqUri] pTrs(%d) does not Found", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  const char *from = nullptr;
  // The result is a start and a length inside the kept text, not a terminated string, so it must
  // be copied by length. Length 0 means there is no such text.
  const size_t n = trs->mSentReqUri(&from);
  if (n == 0) {
    ULOG(LIBPS, MIN, "sipTrsGetSentReqUri] trs(%d) keeps no INVITE text", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  // One byte is needed for the terminating zero: with uriLen 64 a URI of 63 characters fits and
  // one of 64 is refused.
  if (n >= uriLen) {
    ULOG(LIBPS, MIN, "sipTrsGetSentReqUri] Request-URI(%u) longer than %u",
         static_cast<unsigned>(n), uriLen - 1);
    return sipRtn_ResourceLimit;
  }
  memcpy(uri, from, n);
  uri[n] = '\0';
  return sipRtn_OK;
}

namespace {

// The common part of the two sends; every failure after the entity is known is counted.
SipRtn sendOn(const char *fn, SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, char **ppEncMsg,
              unsigned int *pEncLen, SipTpInfo *pTpInfo, bool ackOnly) {
  // Without an entity there is no counter to raise, so this failure and the missing transaction
  // entity below are returned uncounted.
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity(%p), trsId(%d), or msgId(%d) is NULL", fn, nullptr,
         static_cast<int>(trsId), static_cast<int>(msgId));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  // Counts the failure and hands the code back unchanged, so each return below can do both in one
  // expression.
  auto failed = [&](SipRtn r) {
    pEntity->mStatValue.mGeneral.mSendFail++;
    return r;
  };
  // The ids are tested only now, after the entity, so that a call with a zero id also shows in the
  // send failures.
  if (trsId == 0 || msgId == 0) {
    ULOG(LIBPS, MIN, "%s] pEntity(%p), trsId(%d), or msgId(%d) is NULL", fn,
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<int>(msgId));
    return failed(sipRtn_BadArg);
  }
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrs(%d) does not Found", fn, static_cast<int>(trsId));
    return failed(sipRtn_NotExist);
  }
  SipRtn rc;
  // Only the 2xx ACK path checks the message itself, and it does so before mSend, so a wrong
  // message does not touch the transaction.
  if (ackOnly) {
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    unsigned short code = 0;
    if ((rc = sipMsgGetType(msgId, &method, &cls, &code)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "%s] sipMsgGetType() Fail(%s)", fn, STR_SipRtn(rc));
      return failed(rc);
    }
    // A response carries a method as well, so the method alone does not prove an ACK request; the
    // status code must also be 0.
    if (method != sipMethod_ACK || code != 0) {
      ULOG(LIBPS, MIN, "%s] sipMethod is not ACK", fn);
      return failed(sipRtn_InvalidMsg);
    }
  }
  // A real message id with the second argument false marks a new message; the timers call the same
  // mSend with id 0 and true to repeat an old one.
  if ((rc = trs->mSend(msgId, uFalse, ppEncMsg, pEncLen, pTpInfo, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "%s] mSend() Fail(%s)", fn, STR_SipRtn(rc));
    return failed(rc);
  }
  return sipRtn_OK;
}

}  // namespace

// Sends any message through the transaction. pTpInfo is the caller's own pointer and goes straight
// to mSend.
SipRtn sipTrsSend(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, char **ppEncMsg,
                  unsigned int *pEncLen, SipTpInfo *pTpInfo) {
  ULOG(LIBPS, DEB1, "<sipTrsSend]> begin ");
  return sendOn("sipTrsSend", pEntity, trsId, msgId, ppEncMsg, pEncLen, pTpInfo, false);
}

// Sends the ACK of a 2xx answer, and refuses anything else with sipRtn_InvalidMsg. The transport
// is taken by value, so mSend works on this call's copy and the caller's stays as it was.
SipRtn sipTrsSend2XXACK(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        char **ppEncMsg, unsigned int *pEncLen) {
  ULOG(LIBPS, DEB1, "<sipTrsSend2XXACK]> begin ");
  return sendOn("sipTrsSend2XXACK", pEntity, trsId, msgId, ppEncMsg, pEncLen, &tpInfo, true);
}

// Attaches the user's own pointer to a transaction. Null is refused as a bad argument, so the
// pointer can be replaced but not cleared this way; sipTrsLetGo clears it.
SipRtn sipTrsSetTrUserPtr(SipEntity *pEntity, SipTrsId trsId, void *pUserPtr) {
  if (pEntity == nullptr || trsId == 0 || pUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetTrUserPtr] Bad argument.(SipEntity*=%p, SIpTrsId=%d, UserPtr*=%p)",
         static_cast<void *>(pEntity), static_cast<int>(trsId), pUserPtr);
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetTrUserPtr] SipTrsUID->mFind(SIpTrsId=%d) fail(%s)",
         static_cast<int>(trsId), errorData.string);
    return sipRtn_NotExist;
  }
  trs->mUserPtr = pUserPtr;
  // The trace pointer keeps the first value: after setting A and then B, mUserPtr is B and
  // mUserPtr4Trace is still A.
  if (trs->mUserPtr4Trace == nullptr) trs->mUserPtr4Trace = pUserPtr;
  return sipRtn_OK;
}

// Hands back the pointer kept for the user. It can be null with a result of sipRtn_OK when none
// was attached or the user let go of the transaction, so callers must test the pointer as well as
// the code.
SipRtn sipTrsGetTrUserPtr(SipEntity *pEntity, SipTrsId trsId, void **ppUserPtr) {
  if (pEntity == nullptr || trsId == 0 || ppUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTrUserPtr] Bad argument.(SipEntity*=%p, SIpTrsId=%d, UserPtr**=%p)",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<void *>(ppUserPtr));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTrUserPtr] SipTrsUID->mFind(SIpTrsId=%d) fail(%s)",
         static_cast<int>(trsId), errorData.string);
    return sipRtn_NotExist;
  }
  *ppUserPtr = trs->mUserPtr;
  return sipRtn_OK;
}

// Copies the transport data out, so later changes by sipTrsChgTpInfo do not show in the caller's
// copy.
SipRtn sipTrsGetTpInfo(SipEntity *pEntity, SipTrsId trsId, SipTpInfo *pTpInfo) {
  if (pEntity == nullptr || trsId == 0 || pTpInfo == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTpInfo] pEntity(%p), trsId(%d) or pTpInfo(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<void *>(pTpInfo));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetTpInfo] Invalid TrsId(%d)", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  *pTpInfo = trs->mTpInfo;
  return sipRtn_OK;
}

// Moves a transaction to another transport. The transport is made first, and the record changes
// only if that worked, so after a failure it still uses its old one. A trsId of 0 is caught by the
// lookup and gives sipRtn_NotExist, not sipRtn_BadArg.
SipRtn sipTrsChgTpInfo(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsChgTpInfo] pEntity is NULL");
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsChgTpInfo] pTrsEnt is NULL");
    return sipRtn_BadArg;
  }
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsChgTpInfo] Invalid TrsId(%d)", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  SipTpId tpId = 0;
  SipRtn rc = sipMakeTp(pEntity, tpInfo, &tpId, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsChgTpInfo] sipMakeTp() fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // Id and data must change together: sHoldMsgTimeOut finds the transport by mTpId, while events
  // and a CANCEL made later take mTpInfo.
  trs->mIsChgTp = uTrue;
  trs->mTpId = tpId;
  trs->mTpInfo = tpInfo;
  ULOG(LIBPS, DEB3, "SipTrsChgTpInfo] TpInfo changed (%s)", STR_SipTpInfo(&tpInfo));
  return sipRtn_OK;
}

// Reads the method from the transaction's message summary. For a transaction made by
// mMakeCancelTrs this is CANCEL, although the rest of its summary comes from the INVITE.
SipRtn sipTrsGetMethod(SipEntity *pEntity, SipTrsId trsId, SipMethod *pMethod) {
  if (pEntity == nullptr || trsId == 0 || pMethod == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetMethod] pEntity(%p), trsId(%d), or pMethod(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<void *>(pMethod));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetMethod] pTrsEntity is NULL");
    return sipRtn_InternalErr;
  }
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetMethod] pTrs was not found");
    return sipRtn_NotExist;
  }
  *pMethod = trs->mMsgInfo.mMethod;
  ULOG(LIBPS, DEB0, "sipTrsGetMethod] Trs(%d) Method(%s)", static_cast<int>(trsId),
       STR_SipMethod(*pMethod, uFalse));
  return sipRtn_OK;
}

// Gives the state at the moment of the call. A timer or a message can change it later, and a
// deleted transaction gives sipRtn_NotExist, not Terminated.
SipRtn sipTrsGetState(SipEntity *pEntity, SipTrsId trsId, SipTrsState *pState) {
  if (pEntity == nullptr || trsId == 0 || pState == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetState] pEntity(%p), trsId(%d), or pState(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<void *>(pState));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGetState] pTrs(%d) does not Found", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  *pState = trs->mTrsState;
  ULOG(LIBPS, DEB3, "sipTrsGetState : trsId(%lu) state(%s)", static_cast<unsigned long>(trsId),
       stateName(*pState));
  return sipRtn_OK;
}

// Writes the top Via of a message on behalf of the transaction. The three strings are optional as
// far as this call is concerned: they are neither checked nor logged here, only handed to
// mSetTopVia.
SipRtn sipTrsSetTopVia(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, char *pBranch,
                       char *pGenPrmName, char *pGenPrmValue) {
  if (pEntity == nullptr || trsId == 0 || msgId == 0) {
    ULOG(LIBPS, MIN, "sipTrsSetTopVia] pEntity(%p), trsId(%d) or msgId(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId), static_cast<int>(msgId));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetTopVia] pTrs(%d) does not Found", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  SipRtn rc = trs->mSetTopVia(msgId, pBranch, pGenPrmName, pGenPrmValue, uTrue);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsSetTopVia] mSetTopVia() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Stores one UUID for the whole entity, not for a single transaction. A text that is too long is
// refused entirely, and the old value stays.
SipRtn sipSetUUID(SipEntity *pEntity, const char *uuid) {
  if (pEntity == nullptr || uuid == nullptr) {
    ULOG(LIBPS, MIN, "sipSetUUID] pEntity(%p) or uuid(%p) is NULL", static_cast<void *>(pEntity),
         static_cast<const void *>(uuid));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  // The scan stops after 46 characters, so a result of 46 means no terminating zero was found
  // within the limit.
  size_t len = strnlen(uuid, SIP_MAX_SIGCOMP_UUID_LEN);
  if (len >= SIP_MAX_SIGCOMP_UUID_LEN) {
    ULOG(LIBPS, MIN, "sipSetUUID] uuid len(%d) > SIP_MAX_SIGCOMP_UUID_LEN(%d)",
         static_cast<int>(strlen(uuid)), static_cast<int>(SIP_MAX_SIGCOMP_UUID_LEN));
    return sipRtn_BadArg;
  }
  // The copy includes the terminating zero: 45 characters make 46 bytes. The flag is set only
  // after the text is in place.
  memcpy(te->mUUID, uuid, len + 1);
  te->mIsSetUUID = uTrue;
  return sipRtn_OK;
}

// Sets two switches of the entity: the first for resending the ACK of a 2xx, the second for
// resending the 2xx itself. Both have the same type, so swapped arguments would go unnoticed. Both
// are overwritten on each call.
SipRtn sipTrsSetAutoResend(SipEntity *pEntity, Boolean inv2xxACK, Boolean inv2xx) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsSetAutoResend] Bad argument (SipEntity*=%p)",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  te->mAutoAckReSend = inv2xxACK;
  te->mAuto2xxReSend = inv2xx;
  return sipRtn_OK;
}

// Ends a transaction for its user. isForce is passed on to mDeleteTrs, which decides whether the
// record goes at once. The id should be treated as dead after success, since the record may be
// gone.
SipRtn sipTermTrs(SipEntity *pEntity, SipTrsId trsId, Boolean isForce) {
  ULOG(LIBPS, DEB1, "<sipTermTrs]> begin ");
  if (pEntity == nullptr || trsId == 0) {
    ULOG(LIBPS, MIN, "sipTermTrs] pEntity(%p) or trsId(%d) is NULL", static_cast<void *>(pEntity),
         static_cast<int>(trsId));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipTrs *trs = trsOf(te, trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "sipTermTrs] Invalid trsId(%d)", static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  SipRtn rc = te->mDeleteTrs(trs, isForce);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTermTrs] mDeleteTrs(%d) Fail(%s)", static_cast<int>(trsId),
         STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

SipRtn sipTrsLetGo(SipEntity *pEntity, SipTrsId trsId) {
  // Lets a user drop a transaction without breaking the protocol. A client INVITE still waiting
  // for its answer stays until it ends, a server INVITE that sent a failure stays for its ACK, and
  // the rest are ended by force.
  SipTrsEntity *te = pEntity != nullptr ? sipTrsApiTrsEntityOf(pEntity) : nullptr;
  SipTrs *trs = te != nullptr && trsId != 0 ? trsOf(te, trsId) : nullptr;
  // With no record found, sipTermTrs runs the same checks again and returns the fitting error, so
  // both calls answer bad ids alike.
  if (trs == nullptr) return sipTermTrs(pEntity, trsId, uTrue);
  // An INVITE still waiting for its final answer: the stack takes that answer and ACKs it, so
  // that the far end does not resend it unanswered (RFC 3261 17.1.1.3); it goes when it ends.
  if (trs->mIsClientTrs == uTrue && trs->mOrigReq == 0 &&
      trs->mMsgInfo.mMethod == sipMethod_INVITE &&
      (trs->mTrsState == sipTrsStateCalling || trs->mTrsState == sipTrsStateProceeding)) {
    // The record loses its user first: with type None and no pointers left, nothing in it refers
    // to an owner who may be gone.
    trs->mUserType = sipUserType_None;
    trs->mUserPtr = trs->mUserPtr4Trace = nullptr;
    // This silences mRptEvent and lets mSetState delete the record as soon as it reaches
    // Terminated. Clearing the user type would not be enough, because mEventCallBack reports to
    // the application whenever no plug-in function is set.
    trs->mDoDelete = uTrue;
    trs->mLetGoInvite = uTrue;
    // A To tag in the request means it was sent inside an existing dialog, so it is a re-INVITE; a
    // first INVITE has no To tag yet.
    trs->mLetGoReInvite = trs->mMsgInfo.mTo.mTag[0] != '\0' ? uTrue : uFalse;
    // Nobody wants it any more: it waits, it does not ask again (timer B still bounds it).
    trs->mCancelTimer(sipTrsTimerA);
    return sipRtn_OK;
  }
  // The status code is read only when the start line is a response, because the request and the
  // response share one union.
  const SipStartLineValue &sl = trs->mMsgInfo.mStartLine;
  const bool failed = sl.choice == SipStartLineValue_mResponse_chosen &&
                      sl.u.mResponse.mStatusCode >= 300;
  // A 486 sent by an INVITE server in Completed or Confirmed passes this test and the record stays
  // for its ACK. A 200, a BYE, or an INVITE not yet answered is ended by force.
  if (trs->mIsClientTrs == uTrue || trs->mMsgInfo.mMethod != sipMethod_INVITE || !failed ||
      (trs->mTrsState != sipTrsStateCompleted && trs->mTrsState != sipTrsStateConfirmed))
    return sipTermTrs(pEntity, trsId, uTrue);
  // The mark and the cleared user come before mDeleteTrs, which is called without force, so the
  // record is already ownerless when the deletion is asked for.
  trs->mLetGo = uTrue;
  trs->mUserType = sipUserType_None;
  trs->mUserPtr = trs->mUserPtr4Trace = nullptr;
  return te->mDeleteTrs(trs, uFalse);
}

// Ends the transactions of one cluster id in a single call. There is no lookup here, so a cluster
// without transactions is not told apart by this function; the result is whatever mDeleteTrsCID
// gives.
SipRtn sipTermTrsCID(SipEntity *pEntity, uint8_t clusterId) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTermTrsCID] pEntity(%p) is NULL", static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipRtn rc = te->mDeleteTrsCID(clusterId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTermTrsCID] mDeleteTrs(%d) Fail(%s)", clusterId, STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Delivers an event to the user that owns the transaction. Without a plug-in function everything
// goes to the application. With one, the record's user type decides, and an event without a
// transaction is assigned by asking the plug-in function about the message.
SipRtn SipTrsEntity::mEventCallBack(SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event,
                                    SipTrsState state, SipMsgId msgId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mEventCallBack]> begin ");
  SipUserType user = sipUserType_App;
  if (mEntity->mPlugInFn != nullptr) {
    // An id that is no longer in the table gives sipRtn_NotExist, so an event for a deleted
    // transaction reaches nobody.
    if (trsId != 0) {
      SipTrs *trs = trsOf(this, trsId);
      if (trs == nullptr) {
        ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] mFindTrs(%ld) Fail(%s)",
             static_cast<long>(trsId), STR_SipRtn(sipRtn_NotExist));
        return sipRtn_NotExist;
      }
      user = trs->mUserType;
    } else if (msgId == 0) {
      // With neither a transaction nor a message there is nothing from which an owner could be
      // found.
      ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] trsId is 0, msgId is 0");
      return sipRtn_NotSupport;
    } else {
      user = mEntity->mPlugInFn(mEntity, 0, tpInfo, msgId);
    }
  }
  // Each kind of user has its own function and its own pointer, and the two must be taken from the
  // same set. A function not registered is an error here, not a silent skip.
  switch (user) {
    case sipUserType_App:
      if (mTrsEventFn == nullptr) {
        ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] mTrsEventFn is NULL");
        return sipRtn_InternalErr;
      }
      // The handler may end the transaction, so the record is not used after the call; everything
      // passed on was copied into parameters before.
      mTrsEventFn(mEntity, trsId, tpInfo, event, state, mEntity->mUserPtr);
      break;
    case sipUserType_RegCore:
      if (mTrsEventFn4RC == nullptr) {
        ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] mTrsEventFn4RC is NULL");
        return sipRtn_InternalErr;
      }
      mTrsEventFn4RC(mEntity, trsId, tpInfo, event, state, mUserPtr4RC);
      break;
    case sipUserType_Dialog:
      if (mTrsEventFn4D == nullptr) {
        ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] mTrsEventFn4D is NULL");
        return sipRtn_InternalErr;
      }
      mTrsEventFn4D(mEntity, trsId, tpInfo, event, state, mUserPtr4D);
      break;
    // User type None, which sipTrsLetGo sets, ends up here when a plug-in function is installed,
    // so an event for a transaction without an owner is refused.
    default:
      ULOG(LIBPS, MIN, "SipTrsEntity::mEventCallBack] Invalid UserType(%d)",
           static_cast<int>(user));
      return sipRtn_InvalParam;
  }
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mEventCallBack]> end ");
  return sipRtn_OK;
}

// Removes the Via at index 0, the topmost one, which makes the next Via the top. RFC 3261 has a
// proxy do this with a response before passing it on.
SipRtn SipTrsEntity::mDeleteTopVia(SipMsgId msgId) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTopVia] msgId is NULL");
    return sipRtn_BadArg;
  }
  SipRtn rc = sipMsgDelValue(msgId, sipMsgPDU_Via, 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTopVia] sipMsgDelValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Creates a client transaction for one kind of user. Transport and handlers are checked before the
// record is made, so a failed check leaves nothing to clean up, and the caller's id is written
// only on success.
SipRtn sipCreateTrs(SipEntity *pEntity, SipTpInfo tpInfo, void *pUserPtr, SipTrsId *pTrsId,
                    SipUserType userType, SipTrsRoom room) {
  ULOG(LIBPS, DEB1, "<sipCreateTrs> begin ");
  if (pEntity == nullptr || pTrsId == nullptr) {
    ULOG(LIBPS, MIN, "sipCreate] invalid para(SipEntity*=%p,  SipTrsId*=%p)",
         static_cast<void *>(pEntity), static_cast<void *>(pTrsId));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipRtn rc;
  // The transport id is dropped: the call only shows that a transport for this address can be had.
  // A relay entity skips this step.
  if (!pEntity->mIsRelay) {
    SipTpId tpId = 0;
    if ((rc = sipMakeTp(pEntity, tpInfo, &tpId, uFalse)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipCreateTrs] sipMakeTp() fail");
      return rc;
    }
  }
  // Both functions of the user must be registered beforehand. Otherwise the transaction's answers
  // or events would have nowhere to go, and the error would only show when the first one arrived.
  switch (userType) {
    case sipUserType_App:
      if (te->mTrsRecvFn == nullptr || te->mTrsEventFn == nullptr) {
        ULOG(LIBPS, MIN, "sipCreateTrs] mTrsRecvFn(%p) or mTrsEventFn(%p) is NULL",
             reinterpret_cast<void *>(te->mTrsRecvFn), reinterpret_cast<void *>(te->mTrsEventFn));
        return sipRtn_InternalErr;
      }
      break;
    case sipUserType_RegCore:
      if (te->mTrsRecvFn4RC == nullptr || te->mTrsEventFn4RC == nullptr) {
        ULOG(LIBPS, MIN, "sipCreateTrs] mTrsRecvFn4RC(%p) or mTrsEventFn4RC(%p) is NULL",
             reinterpret_cast<void *>(te->mTrsRecvFn4RC),
             reinterpret_cast<void *>(te->mTrsEventFn4RC));
        return sipRtn_InternalErr;
      }
      break;
    case sipUserType_Dialog:
      if (te->mTrsRecvFn4D == nullptr || te->mTrsEventFn4D == nullptr) {
        ULOG(LIBPS, MIN, "sipCreateTrs] mTrsRecvFn4D(%p) or mTrsEventFn4D(%p) is NULL",
             reinterpret_cast<void *>(te->mTrsRecvFn4D),
             reinterpret_cast<void *>(te->mTrsEventFn4D));
        return sipRtn_InternalErr;
      }
      break;
    default:
      ULOG(LIBPS, MIN, "sipCreateTrs] Invalid UserType(%d)", static_cast<int>(userType));
      return sipRtn_InvalParam;
  }
  SipTrs *trs = nullptr;
  if ((rc = te->mCreateTrs(tpInfo, &trs, uTrue, pUserPtr, false, room)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipCreateTrs] mCreateTr(..) fail");
    return rc;
  }
  // The owner is set once the record exists; from then on mEventCallBack uses it to choose the
  // handler.
  trs->mUserType = userType;
  *pTrsId = trs->mTrsIdx;
  ULOG(LIBPS, DEB1, "<sipTrsCreate> end ");
  return sipRtn_OK;
}

// Creates the transaction that will carry the CANCEL of an earlier request, as a copy of that
// request's summary with a few fields changed. The given id has to belong to a transaction holding
// a request, because the start line is written as one. Nothing is sent yet.
SipRtn SipTrsEntity::mMakeCancelTrs(SipTrsId reqTrsId, void *pUserPtr, SipTrsId *pCancelTrsId) {
  if (reqTrsId == 0 || pCancelTrsId == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeCancelTrs] reqTrsId(%d) or pCancelTrsId(%p) is NULL",
         static_cast<int>(reqTrsId), static_cast<void *>(pCancelTrsId));
    return sipRtn_BadArg;
  }
  SipTrs *inv = trsOf(this, reqTrsId);
  if (inv == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeCancelTrs] Invalid TrsId(%d)", static_cast<int>(reqTrsId));
    return sipRtn_NotExist;
  }
  // A CANCEL of an INVITE held takes the reserve of the dialogs.
  SipTrs *cancel = nullptr;
  // The CANCEL takes the INVITE's transport data, because it has to reach the same next hop as the
  // request it cancels.
  SipRtn rc = mCreateTrs(inv->mTpInfo, &cancel, uTrue, pUserPtr, false, SipTrsRoom::inDialog);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeCancelTrs] mCreateTrs() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // The INVITE's summary with CANCEL for method and no Via: the send path copies the
  // INVITE's top Via.
  cancel->mMsgInfo = inv->mMsgInfo;
  // The method stands in the start line and in CSeq, and both must say CANCEL. The CSeq number
  // stays that of the INVITE, which RFC 3261 requires for the far end to match them.
  cancel->mMsgInfo.mStartLine.u.mRequest.mMethod = sipMethod_CANCEL;
  cancel->mMsgInfo.mCSeq.mMethod = sipMethod_CANCEL;
  // Count and entries are cleared together, so no Via of the INVITE is left behind a count of
  // zero.
  cancel->mMsgInfo.mViaCnt = 0;
  memset(cancel->mMsgInfo.mVias, 0, sizeof(cancel->mMsgInfo.mVias));
  // This link also marks the record as a CANCEL: sCTimeOut and sipTrsLetGo treat a record as an
  // INVITE of its own only when mOrigReq is 0.
  cancel->mOrigReq = reqTrsId;
  // Events of the CANCEL go to the same user as those of the INVITE, while pUserPtr may differ.
  cancel->mUserType = inv->mUserType;
  // Tells sCTimeOut that a CANCEL already exists, so that on expiry it only limits the wait and
  // does not make another.
  inv->mCanceled = uTrue;
  *pCancelTrsId = cancel->mTrsIdx;
  ULOG(LIBPS, DEB3, "SipTrsEntity::mMakeCancelTrs] CanceldTrsId:%d", static_cast<int>(reqTrsId));
  return sipRtn_OK;
}

// The users' entry to mMakeCancelTrs. It adds the entity checks and returns the inner code
// unchanged, so sipRtn_NotExist means that the transaction to be cancelled is gone. The new
// transaction still has to be given its message through sipTrsSend.
SipRtn sipCreateCancelTrs(SipEntity *pEntity, SipTrsId canceledTrsId, void *pUserPtr,
                          SipTrsId *pTrsId) {
  if (pEntity == nullptr || canceledTrsId == 0 || pTrsId == nullptr) {
    ULOG(LIBPS, MIN, "sipCreateCancelTrs] pEntity(%p), canceledTrsId(%d) or pTrsId(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(canceledTrsId),
         static_cast<void *>(pTrsId));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = sipTrsApiTrsEntityOf(pEntity);
  if (te == nullptr) return sipRtn_InternalErr;
  SipRtn rc = te->mMakeCancelTrs(canceledTrsId, pUserPtr, pTrsId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipCreateCancelTrs] mMakeCancelTrs(CanceledTrsId:%d)",
         static_cast<int>(canceledTrsId));
    return rc;
  }
  ULOG(LIBPS, DEB3, "sipCreaeCancelTrs] Cancel Transaction Created:%d", static_cast<int>(*pTrsId));
  return sipRtn_OK;
}
