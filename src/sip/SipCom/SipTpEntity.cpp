// The transport entity: the transport table, finding, making and deleting transports, relay
// mode and the flat transport operations.
#include "sip/SipCom/SipTpEntity.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

constexpr uint32_t kHostTextLen = 65;  // SipHost::mValue

bool sipTpEntityIsIpHost(SipHostType t) { return t == sipHostType_IPv4 || t == sipHostType_IPv6; }

// Brings one address to a fixed form before it is stored or compared: the text ends inside its
// field, the bytes after it are zero, and an empty host has type unspec and port 0. A text of 8
// characters leaves bytes 8 to 64 cleared, which is 57 of the 65.
void fillAddr(SipAddress *a) {
  // Tuples come from outside: the host text is ended inside its field before it is read.
  a->mHost.mValue[kHostTextLen - 1] = '\0';
  size_t len = strlen(a->mHost.mValue);
  memset(a->mHost.mValue + len, 0, kHostTextLen - len);
  // Without this, two addresses that both lack a host could differ in a leftover type or port, and
  // sameAddr would call them different.
  if (len == 0) {
    a->mHost.mType = sipHostType_unspec;
    a->mPort = 0;
  }
}

// The host is compared as text, so two spellings of one IPv6 address count as different. Both
// sides should have been through fillAddr first: mInitTp does it for the stored tuple and mFindTp
// for the key.
bool sameAddr(const SipAddress &a, const SipAddress &b) {
  return a.mHost.mType == b.mHost.mType && a.mPort == b.mPort &&
         strcmp(a.mHost.mValue, b.mHost.mValue) == 0;
}

SipTpEntity *tpEntityOf(SipEntity *pEntity, const char *fn) {
  if (pEntity->mTpEntity == nullptr) ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", fn);
  return pEntity->mTpEntity;
}

}  // namespace

// Works in place on the caller's tuple and takes null as nothing to do. mInitTp and mFindTp share
// it, so stored tuples and lookup keys have the same form.
SipRtn sipUtilFillTpInfo(SipTpInfo *pTpInfo) {
  ULOG(LIBPS, DEB1, "<sipUtilFillAddr]> begin ");
  if (pTpInfo != nullptr) {
    fillAddr(&pTpInfo->mLocalAddr);
    fillAddr(&pTpInfo->mRemoteAddr);
  }
  ULOG(LIBPS, DEB1, "<sipUtilFillAddr]> end ");
  return sipRtn_OK;
}

// The names are found by position, so their order must follow the values of SipTpState: 0 gives
// INIT and 8 gives BADDATA. The cast to unsigned turns a negative state into a large number, so
// one comparison sends it, and values from 9 up, to the fallback text.
const char *sipTpStateName(SipTpState state) {
  static const char *const kNames[] = {"INIT",   "CONNECT",  "LISTEN", "CLOSE",  "ABORT",
                                       "CANCEL", "OVERFLOW", "FDMAX",  "BADDATA"};
  uint32_t s = static_cast<uint32_t>(state);
  return s < sizeof(kNames) / sizeof(kNames[0]) ? kNames[s] : "Unkwon State";
}

// Growth hook given to the table in mInitTpArray. It gets the old size as an argument and reads
// the new one from the table, so the log shows both; it changes nothing.
void tpGrowNotifyFn(void *pGen, int32_t oldMaxEleNum) {
  SipTpArray *arr = static_cast<SipTpArray *>(pGen);
  ULOG(LIBPS, CRIT, "tpGrowNotifyFn] Grow (%u) ->(%u)", static_cast<unsigned>(oldMaxEleNum),
       arr ? arr->mMaxEleNum : 0u);
}

// ---- entity ----

SipTpEntity::SipTpEntity(SipEntity *pEntity, BkWorld *pWorld, uint32_t maxTpNum) {
  // A constructor returns no code, so mIsValid is set at the very end, after table, timers and
  // stream entity are up; whoever creates the entity must test it. What was built before a failure
  // is released by the destructor.
  if (pEntity == nullptr || pWorld == nullptr || maxTpNum == 0) {
    ULOG(LIBPS, MIN, "SipEntity::SipTpEntity] pEntity(%p), pWorld(%p), or maxTpNum(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pWorld), static_cast<int>(maxTpNum));
    return;
  }
  mMaxTpNum = maxTpNum;
  mEntity = pEntity;
  mBkWorld = pWorld;
  if (mInitTpEntity() != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipEntity::SipTpEntity] mInitTpEntity() Fail");
    return;
  }
  mIsValid = uTrue;
}

// Builds the transport table with one slot more than asked for, because slot 0 is taken as a
// placeholder and id 0 can then mean no transport. A request for 100 transports gives 101 slots
// and a growth step of 20.
SipRtn SipTpEntity::mInitTpArray() {
  // The step is a fifth of the requested size. For 4 transports the division gives 80 / 100 = 0,
  // so the step is raised to 1 and the table can still grow.
  uint32_t grow = mMaxTpNum * 20 / 100;
  if (grow == 0) grow = 1;
  mTpArray = new (std::nothrow) SipTpArray(mMaxTpNum + 1, grow, nullptr, this, tpGrowNotifyFn);
  if (mTpArray == nullptr || !mTpArray->mIsValid) {
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpArray] new SipTpArray fail(%s)", errorData.string);
    delete mTpArray;
    mTpArray = nullptr;
    return sipRtn_NotAlloc;
  }
  mMaxTpNum = mMaxTpNum + 1;
  // Slot 0 is never a transport.
  if (mTpArray->mPreISet(0, nullptr, uTrue) == nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpArray] Tp PreISet() Fail(%s)", errorData.string);
    return sipRtn_NotGenSet;
  }
  ULOG(LIBPS, INFO, "SipTpEntity::mInitTpArray] Tp: MaxNum=%d Grow=%d", static_cast<int>(mMaxTpNum),
       static_cast<int>(mMaxTpNum * 20 / 100));
  return sipRtn_OK;
}

SipRtn SipTpEntity::mInitTpEntity() {
  SipRtn rc = mInitTpArray();
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpEntity] Object Array Initialization Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  BkRtn brc = bkTTmInit(mBkWorld, TTM_100Msec);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpEntity] bkTTmInit(resolution=%d)Fail", 100);
    return STR_BkRtn2SipRtn(brc);
  }
  ULOG(LIBPS, INFO, "SipTpEntity::mInitTpEntity] bkTTmInit(RES:%d) OK", 100);
  BkCTCPInitOpt opt;
  brc = bkCTCPInitOptSetDefault(&opt);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpEntity] bkCTCPInitOptSetDefault() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  // A read length of 0 means that none was set, so the default kSipTpBuffLen applies.
  opt.mBuffLen = (mReadBuffLen != 0) ? mReadBuffLen : kSipTpBuffLen;
  brc = bkCTCPInit(mBkWorld, bkCTCPEntityNoHead, sipCTCPHandleRecvFn, sipCTCPHandleEventFn, this,
                   &opt, &mBkCTCPEntity);
  if (brc != bkRtn_SUCCESS) {
    mBkCTCPEntity = nullptr;
    ULOG(LIBPS, MIN, "SipTpEntity::mInitTpEntity] bkCTCPInit() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  // SIP leaves a pass after what it stands behind (sync, database rows).
  bkCTCPEntitySetFlushLast(mBkCTCPEntity, uTrue);
  ULOG(LIBPS, INFO, "SipTpEntity::mInitTpEntity] bkCTCPInit OK");
  return sipRtn_OK;
}

// Takes things down in the order of who points at whom: connections first, then the stream entity,
// then the timers, and the table last, since connections and timers may name transports in it.
SipTpEntity::~SipTpEntity() {
  // Stack-owned sockets go with the table: none may report on a freed transport.
  if (mTpArray != nullptr && !mIsRelay) {
    for (uint32_t i = 1; i < mTpArray->mMaxEleId && i < mTpArray->mMaxEleNum; i++) {
      SipTp *tp = nullptr;
      if (!mTpArray->mFind(i, &tp, nullptr)) continue;
      if (tp->mProtocol == sipProtocol_udp && tp->u.mUDPConn != nullptr) {
        bkUDPClose(tp->u.mUDPConn);
      } else if (tp->mProtocol == sipProtocol_tcp && tp->u.mTCPConn != nullptr) {
        // Just the link to the transport is cut here; the stream entity that holds the connection
        // is destroyed right after the loop.
        sipTpForgetConn(tp->u.mTCPConn);
      }
      tp->u.mTCPConn = nullptr;
    }
  }
  if (mBkCTCPEntity != nullptr) bkCTCPDestroy(mBkCTCPEntity);
  mBkCTCPEntity = nullptr;
  if (mTpArray != nullptr) {
    // Idle timers name their transport; none may outlive the table.
    for (uint32_t i = 1; i < mTpArray->mMaxEleId && i < mTpArray->mMaxEleNum; i++) {
      SipTp *tp = nullptr;
      if (mTpArray->mFind(i, &tp, nullptr)) {
        if (tp->mTerminateTmrId != 0) bkMTmCancel(mBkWorld, tp->mTerminateTmrId);
        if (tp->mGlobalTermTmrId != 0) bkMTmCancel(mBkWorld, tp->mGlobalTermTmrId);
      }
    }
  }
  delete mTpArray;
  mTpArray = nullptr;
}

// Scans the table and returns the first match in slot order. The caller's tuple is normalised in
// place, so pass a copy if the original is still needed. Null means a null argument, a missing
// table or no match.
SipTp *SipTpEntity::mFindTp(SipTpInfo *pTpInfo) {
  if (pTpInfo == nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mFindTp] Bad argument (SipTpInfo* = NULL)");
    return nullptr;
  }
  sipUtilFillTpInfo(pTpInfo);
  const SipTpInfo &k = *pTpInfo;
  ULOG(LIBPS, DEB3, "SipTpEntity::mFindTp] P:%s L:%s:%d[T:%u] R:%s:%d, ClusterId:%d]",
       STR_SipProtocol(k.mProtocol), k.mLocalAddr.mHost.mValue, k.mLocalAddr.mPort,
       static_cast<unsigned>(k.mLocalAddr.mHost.mType), k.mRemoteAddr.mHost.mValue,
       k.mRemoteAddr.mPort, k.mClusterId);
  if (mTpArray == nullptr) return nullptr;
  // Starts at 1 to pass over the placeholder in slot 0; free slots inside the range are skipped
  // when mFind finds nothing there.
  for (uint32_t i = 1; i < mTpArray->mMaxEleId && i < mTpArray->mMaxEleNum; i++) {
    SipTp *tp = nullptr;
    if (!mTpArray->mFind(i, &tp, nullptr)) continue;
    const SipTpInfo &t = tp->mTpInfo;
    bool match;
    if (k.mProtocol == sipProtocol_udp) {
      // One UDP transport serves many peers, so the remote end plays no part; sipMakeTp clears it
      // before storing the tuple.
      match = sameAddr(t.mLocalAddr, k.mLocalAddr) && t.mClusterId == k.mClusterId;
    } else if (k.mProtocol == sipProtocol_tcp && k.mLocalAddr.mHost.mValue[0] != '\0' &&
               !mIsRelay) {
      // With a local host given, both ends must match, so two connections to one peer from
      // different local ports stay apart.
      match = sameAddr(t.mLocalAddr, k.mLocalAddr) && sameAddr(t.mRemoteAddr, k.mRemoteAddr) &&
              t.mClusterId == k.mClusterId;
    } else {
      // Without a local host, or in relay mode, the remote end decides. In relay mode sipMakeTp
      // clears the local end of TCP tuples, so comparing it would fail for a key that still has
      // one.
      match = t.mProtocol == sipProtocol_tcp && sameAddr(t.mRemoteAddr, k.mRemoteAddr) &&
              t.mClusterId == k.mClusterId;
    }
    if (match) {
      ULOG(LIBPS, INFO, "SipTpEntity::mFindTp] Tp(%d) Founded", static_cast<int>(i));
      return tp;
    }
  }
  ULOG(LIBPS, DEB0, "SipTpEntity::mFindTp] Not Exist Tp[P:%s, L:%s:%d, R:%s:%d, ClusterId:%d]",
       STR_SipProtocol(k.mProtocol), k.mLocalAddr.mHost.mValue, k.mLocalAddr.mPort,
       k.mRemoteAddr.mHost.mValue[0] ? k.mRemoteAddr.mHost.mValue : "(null)",
       k.mRemoteAddr.mHost.mValue[0] ? k.mRemoteAddr.mPort : 0, k.mClusterId);
  return nullptr;
}

// Finds by id, which is the index of the slot, so no scan is needed. Id 0 is refused because it
// stands for no transport; the lookup would otherwise reach the placeholder in slot 0.
SipTp *SipTpEntity::mFindTp(SipTpId tpId) {
  if (tpId == 0) {
    ULOG(LIBPS, MIN, "SipTpEntity::mFindTp] TpId is 0");
    return nullptr;
  }
  SipTp *tp = nullptr;
  // The range is tested before the cast: 4294967297 would be cut to 1 and name another transport.
  if (mTpArray == nullptr || tpId > UINT32_MAX ||
      !mTpArray->mFind(static_cast<uint32_t>(tpId), &tp, nullptr)) {
    ULOG(LIBPS, MIN, "SipTpEntity::mFindTp]mFind(%ld) Fail", static_cast<long>(tpId));
    return nullptr;
  }
  ULOG(LIBPS, INFO, "SipTpEntity::mFindTp] Tp(%ld) is Found", static_cast<long>(tpId));
  return tp;
}

// Takes a free slot and zeroes it whole, so timer ids and connection pointers start as none;
// mInitTp does not set them and counts on this. The memset also wipes the id, which is why mUid is
// set after it.
SipTp *SipTpEntity::mTakeSlot() {
  uint32_t idx = 0;
  SipTp *tp = mTpArray ? mTpArray->mPreSet(&idx, nullptr) : nullptr;
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mCreateTp] Tp Preset() Fail(%s)", errorData.string);
    return nullptr;
  }
  memset(static_cast<void *>(tp), 0, sizeof(*tp));
  tp->mUid = idx;
  // Taking a slot may have made the table grow, so the maximum is read back.
  mMaxTpNum = mTpArray->mMaxEleNum;
  ULOG(LIBPS, INFO, "SipTpEntity::mCreateTp] Tp[%u] is created", idx);
  return tp;
}

// Reserves a slot but does not fill it in: the caller must run mInitTp next, and mDeleteTp if that
// fails. For a relay transport the tuple is checked for null but otherwise unused. The output is
// also set when sipRtn_Already is returned, and then names the existing transport.
SipRtn SipTpEntity::mCreateTp(SipTpInfo *pTpInfo, SipTp **ppTp, Boolean isRelay) {
  if (pTpInfo == nullptr || ppTp == nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mCreateTp] pTpInfo*(%p) or SipTp**(%p) is NULL",
         static_cast<void *>(pTpInfo), static_cast<void *>(ppTp));
    return sipRtn_BadArg;
  }
  if (isRelay) {
    if (!mIsRelay) {
      ULOG(LIBPS, MIN, "SipTpEntity::mCreateTp] Not Relay Mode");
      return sipRtn_BadArg;
    }
    // Relay mode has a single relay transport, so a second request gets the one that exists. If
    // the stored id no longer finds it, the call fails and does not make a replacement.
    if (mRelayTpId != 0) {
      SipTp *tp = mFindTp(mRelayTpId);
      if (tp == nullptr) {
        ULOG(LIBPS, MIN, "SipTpEntity::mCreateTp] pTp is NULL");
        return sipRtn_InternalErr;
      }
      *ppTp = tp;
      return sipRtn_OK;
    }
    SipTp *tp = mTakeSlot();
    if (tp == nullptr) return sipRtn_NotGenSet;
    mRelayTpId = tp->mUid;
    // The relay transport has no connection to wait for, so it counts as connected at once;
    // mInitTp does not touch the state.
    tp->mTpState = sipTpStateConnect;
    *ppTp = tp;
    return sipRtn_OK;
  }
  SipTp *found = mFindTp(pTpInfo);
  if (found != nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mCreateTp] Already Exist[%u]", found->mUid);
    *ppTp = found;
    return sipRtn_Already;
  }
  SipTp *tp = mTakeSlot();
  if (tp == nullptr) return sipRtn_NotGenSet;
  *ppTp = tp;
  return sipRtn_OK;
}

// Gives the slot back and clears what could still reach it, namely the connection link and the
// timers. It reports nothing: mTermTp makes the Close report before sipTermTp calls this.
SipRtn SipTpEntity::mDeleteTp(SipTp *pTp) {
  if (pTp == nullptr) {
    ULOG(LIBPS, MIN, "SipTpEntity::mDeleteTp] SipTp*=%p", static_cast<void *>(pTp));
    return sipRtn_BadArg;
  }
  uint32_t id = pTp->mUid;
  // Slot 0 must stay taken, as id 0 stands for no transport. If the table refuses the reset,
  // nothing else is changed.
  if (id == 0 || mTpArray == nullptr || !mTpArray->mReset(id)) {
    ULOG(LIBPS, MIN, "SipTpEntity::mDeleteTp(%d) fail(%s)", static_cast<int>(id),
         id == 0 ? "slot 0" : errorData.string);
    return sipRtn_BadArg;
  }
  // A stack-owned connection that outlives its transport must not name the freed slot.
  if (!mIsRelay && pTp->mProtocol == sipProtocol_tcp && pTp->u.mTCPConn != nullptr) {
    sipTpForgetConn(pTp->u.mTCPConn);
    pTp->u.mTCPConn = nullptr;
  }
  // The slot goes back to the table: no idle timer may act on it later.
  if (pTp->mTerminateTmrId != 0) bkMTmCancel(mBkWorld, pTp->mTerminateTmrId);
  if (pTp->mGlobalTermTmrId != 0) bkMTmCancel(mBkWorld, pTp->mGlobalTermTmrId);
  if (pTp->mFrameTmrId != 0) bkMTmCancel(mBkWorld, pTp->mFrameTmrId);
  pTp->mTerminateTmrId = 0;
  pTp->mGlobalTermTmrId = 0;
  pTp->mFrameTmrId = 0;
  ULOG(LIBPS, INFO, "SipTpEntity::mDeleteTp] Tp[%d] is deleted", static_cast<int>(id));
  return sipRtn_OK;
}

// Writes the sender's address into the received parameter of Via by reading the value, changing
// two fields and writing it back, so the rest of the value stays as it came. mReadPkt calls it for
// requests.
SipRtn SipTpEntity::mSetViaReceived(SipMsgId msgId, const char *pRemoteAddr) {
  if (msgId == 0 || pRemoteAddr == nullptr) {
    ULOG(LIBPS, MIN, "mSetViaReceived] Bad Arg. msgId = %ld, RemoteAddr=%p)",
         static_cast<long>(msgId), static_cast<const void *>(pRemoteAddr));
    return sipRtn_BadArg;
  }
  SipViaValue via;
  if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "mSetViaReceived] sipMsgGetValue() Fail");
    return sipRtn_NotExist;
  }
  // The search stops at 65 bytes, so a text without an end is not read further. Up to 64
  // characters pass, and 65 bytes are then copied with the terminator.
  size_t len = strnlen(pRemoteAddr, kHostTextLen);
  if (len >= kHostTextLen) {
    ULOG(LIBPS, MIN, "mSetViaReceived] RemoteAddr String is too long(%d)", static_cast<int>(len));
    return sipRtn_InternalErr;
  }
  memcpy(via.mReceived, pRemoteAddr, len + 1);
  // The bit tells that mReceived holds a value, so text and bit have to be set together.
  via.bit_mask |= SipViaValue_received_present;
  if (sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "mSetViaReceived] sipMsgChgValue() Fail");
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// ---- flat interface ----

SipRtn sipSetRelay(SipEntity *pEntity, SipTpRelayFn relayFn, uint8_t instNum) {
  if (pEntity == nullptr || relayFn == nullptr) {
    ULOG(LIBPS, MIN, "sipSetRelay] pEntity(%p) or relayFn(%p) is NULL",
         static_cast<void *>(pEntity), reinterpret_cast<void *>(relayFn));
    return sipRtn_BadArg;
  }
  if (pEntity->mTpEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetRelay] pEntity->mTpEntity is NULL");
    return sipRtn_InternalErr;
  }
  pEntity->mTpEntity->mRelayFn = relayFn;
  // The flag is kept twice: the sends by tuple read the one in SipEntity to pick a transport,
  // while mSendEncMsg and mReadPkt read the one in SipTpEntity. Both must change together, or a
  // message would be looked up in one mode and sent in the other.
  pEntity->mTpEntity->mIsRelay = uTrue;
  pEntity->mIsRelay = uTrue;
  pEntity->mInstNum = instNum;
  ULOG(LIBPS, DEB3, "sipSetRelay] instNum:%d", static_cast<int>(instNum));
  return sipRtn_OK;
}

// Makes the transport that carries pushed and relayed messages; sipSetRelay has to come first. Its
// tuple is all zero, because each message brings its own tuple through sipTpPushMsg or sipTpSend.
SipRtn sipMakeRelayTp(SipEntity *pEntity, SipTpId *pTpId) {
  if (pEntity == nullptr || pTpId == nullptr) {
    ULOG(LIBPS, MIN, "sipMakeRelayTp] pEntity(%p) or pTpId(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pTpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  if (!te->mIsRelay) {
    ULOG(LIBPS, MIN, "sipMakeRelayTp] No Relay Mode");
    return sipRtn_NotExist;
  }
  SipTpInfo tuple;
  memset(&tuple, 0, sizeof(tuple));
  SipTp *tp = nullptr;
  SipRtn rc = te->mCreateTp(&tuple, &tp, uTrue);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipMakeRelayTp] mCreateTp() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  rc = tp->mInitTp(te, &tuple, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipMakeRelayTp] mInitTp() Fail(%s)", STR_SipRtn(rc));
    SipRtn drc = te->mDeleteTp(tp);
    if (drc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipMakeRelayTp] mDeleteTp(%d) Fail(%s)", static_cast<int>(tp->mUid),
           STR_SipRtn(drc));
      return drc;
    }
    return rc;
  }
  *pTpId = tp->mUid;
  ULOG(LIBPS, DEB3, "sipMakeRelayTp] Relay Tp Id :%d", static_cast<int>(tp->mUid));
  return sipRtn_OK;
}

SipRtn sipGetRelayTp(SipEntity *pEntity, SipTpId *pTpId) {
  if (pEntity == nullptr || pTpId == nullptr) {
    ULOG(LIBPS, MIN, "sipGetRelayTp] pEntity(%p) or pTpId(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(pTpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  if (!te->mIsRelay || te->mRelayTpId == 0) {
    ULOG(LIBPS, MIN, "sipGetRelayTp] RelayTpId(%d) does not exist or No Relay Mode",
         static_cast<int>(te->mRelayTpId));
    return sipRtn_NotExist;
  }
  *pTpId = te->mRelayTpId;
  return sipRtn_OK;
}

// Entry for received text in relay mode: the caller has got it elsewhere and gives the tuple it
// belongs to. The text runs through the same mReadPkt as socket input, with a null address because
// the remote end comes in tpInfo.
SipRtn sipTpPushMsg(SipEntity *pEntity, SipTpInfo tpInfo, char *pMsg, unsigned int msgLen) {
  if (pEntity == nullptr || pMsg == nullptr || msgLen == 0) {
    ULOG(LIBPS, MIN, "sipTpPushMsg] pEntity(%p),pMsg(%p), msgLen(%d) is Null",
         static_cast<void *>(pEntity), static_cast<void *>(pMsg), static_cast<int>(msgLen));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  if (!te->mIsRelay) {
    ULOG(LIBPS, MIN, "sipTpPushMsg] This api does not operate in Relay Mode ");
    return sipRtn_BadState;
  }
  SipTp *tp = te->mRelayTpId != 0 ? te->mFindTp(te->mRelayTpId) : nullptr;
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTpPushMsg] pTpEntity->mFindTp(%d) Fail", static_cast<int>(te->mRelayTpId));
    return sipRtn_NotExist;
  }
  SipRtn rc = tp->mReadPkt(pMsg, msgLen, nullptr, &tpInfo);
  if (rc != sipRtn_OK) {
    // The text itself is logged once, by the decode-failure hook.
    ULOG(LIBPS, MIN, "sipTpPushMsg] pTp->mReadPkt(msgLen(%u)) Fail", msgLen);
    return rc;
  }
  return sipRtn_OK;
}

// Returns the transport for a tuple, making one if none matches. An existing one is returned as it
// is: it is not initialised again, no event is sent and isPermanent is not applied. The id is
// written only on success.
SipRtn sipMakeTp(SipEntity *pEntity, SipTpInfo tpInfo, SipTpId *pTpId, Boolean isPermanent) {
  if (pEntity == nullptr || pTpId == nullptr) {
    ULOG(LIBPS, MIN, "sipMakeTp] pEntity(%p), LocalAddr(%p) RemoteAddr(%p), or pTpId(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(tpInfo.mLocalAddr.mHost.mValue),
         static_cast<void *>(tpInfo.mRemoteAddr.mHost.mValue), static_cast<void *>(pTpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTpInfo work = tpInfo;
  if (work.mProtocol == sipProtocol_udp) {
    if (!sipTpEntityIsIpHost(work.mLocalAddr.mHost.mType)) {
      ULOG(LIBPS, MIN, "sipMakeTp] Address Type(%d) is neither IPv4 or IPv6",
           static_cast<int>(work.mLocalAddr.mHost.mType));
      return sipRtn_BadArg;
    }
    // A UDP transport is known by its local end, so the remote end is cleared and the stored tuple
    // does not suggest a fixed peer.
    memset(&work.mRemoteAddr, 0, sizeof(work.mRemoteAddr));
  } else if (work.mProtocol == sipProtocol_tcp) {
    if (!sipTpEntityIsIpHost(work.mRemoteAddr.mHost.mType)) {
      ULOG(LIBPS, MIN, "sipMakeTp] Address Type(%d) is neither IPv4 or IPv6",
           static_cast<int>(work.mRemoteAddr.mHost.mType));
      return sipRtn_BadArg;
    }
    // Relay mode knows a TCP transport by its remote end, as mFindTp does, so the local end is
    // cleared before lookup and storage.
    if (te->mIsRelay) memset(&work.mLocalAddr, 0, sizeof(work.mLocalAddr));
  }
  SipTp *tp = te->mFindTp(&work);
  if (tp != nullptr) {
    *pTpId = tp->mUid;
    ULOG(LIBPS, DEB3, "sipMakeTp] Tp(%d) Found", static_cast<int>(tp->mUid));
    return sipRtn_OK;
  }
  SipRtn rc = te->mCreateTp(&work, &tp, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipMakeTp] mCreateTp[L:%s:%d, R:%s:%d]) Fail(%s)",
         work.mLocalAddr.mHost.mValue, work.mLocalAddr.mPort, work.mRemoteAddr.mHost.mValue,
         work.mRemoteAddr.mPort, STR_SipRtn(rc));
    return rc;
  }
  // A failure after the slot was taken gives the slot back.
  auto undo = [&](SipRtn failed) {
    // If the delete fails too, its code is returned instead of the first failure, so the caller
    // learns that the slot was not given back.
    SipRtn drc = te->mDeleteTp(tp);
    if (drc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipMakeTp] mDeleteTp(%d) Fail(%s)", static_cast<int>(tp->mUid),
           STR_SipRtn(drc));
      return drc;
    }
    return failed;
  };
  rc = tp->mInitTp(te, &work, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipMakeTp] mInitTp[L:%s:%d, R:%s:%d]) Fail(%s)", work.mLocalAddr.mHost.mValue,
         work.mLocalAddr.mPort, work.mRemoteAddr.mHost.mValue, work.mRemoteAddr.mPort,
         STR_SipRtn(rc));
    return undo(rc);
  }
  // This has to follow mInitTp, which resets mIsPermanent to uFalse.
  if (isPermanent) tp->mIsPermanent = uTrue;
  if (work.mProtocol == sipProtocol_udp) {
    // In relay mode the table entry is all there is. Otherwise the socket is set up before the
    // event goes out, or the listener would be told of a transport that may still be undone.
    if (!te->mIsRelay) {
      rc = tp->mInitUDP();
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "sipMakeTp] mInitUDP() Fail(%s)", STR_SipRtn(rc));
        return undo(rc);
      }
    }
    if (te->mTpEventFn != nullptr) te->mTpEventFn(te->mEntity, tp->mUid, tp->mTpState, tp->mTpInfo);
  } else if (work.mProtocol == sipProtocol_tcp && !te->mIsRelay) {
    // No event is sent from this function for TCP. In relay mode the entry is made without a
    // connection, and sipTpSetTpState moves it to Connect afterwards.
    rc = tp->mInitTCPClient();
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipMakeTp] mInitTCPClient() Fail(%s)", STR_SipRtn(rc));
      return undo(rc);
    }
  }
  *pTpId = tp->mUid;
  ULOG(LIBPS, DEB3, "sipMakeTp] MakeTp Success[L:%s:%d R:%s:%d TpId:%d, ClusterId:%d]",
       tp->mTpInfo.mLocalAddr.mHost.mValue, tp->mTpInfo.mLocalAddr.mPort,
       tp->mTpInfo.mRemoteAddr.mHost.mValue, tp->mTpInfo.mRemoteAddr.mPort,
       static_cast<int>(tp->mUid), tp->mTpInfo.mClusterId);
  return sipRtn_OK;
}

// A pure lookup that creates nothing. The tuple is passed by value, so the normalising done by
// mFindTp does not reach the caller's copy.
SipRtn sipFindTp(SipEntity *pEntity, SipTpInfo tpInfo, SipTpId *pTpId) {
  if (pEntity == nullptr || pTpId == nullptr) {
    ULOG(LIBPS, MIN, "sipFindTp] pEntity(%p), pTpId(%p) is NULL", static_cast<void *>(pEntity),
         static_cast<void *>(pTpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTp *tp = te->mFindTp(&tpInfo);
  if (tp == nullptr) {
    ULOG(LIBPS, DEB0, "sipFindTp] mFindTp[P:%s, L:%s:%d, R:%s:%d, ClusterId:%d] Fail(%s)",
         STR_SipProtocol(tpInfo.mProtocol), tpInfo.mLocalAddr.mHost.mValue, tpInfo.mLocalAddr.mPort,
         tpInfo.mRemoteAddr.mHost.mValue, tpInfo.mRemoteAddr.mPort, tpInfo.mClusterId, "NOT EXIST");
    return sipRtn_NotExist;
  }
  *pTpId = tp->mUid;
  ULOG(LIBPS, DEB3, "sipFindTp] Find Tp(%d)", static_cast<int>(tp->mUid));
  return sipRtn_OK;
}

// Ends a transport and frees its slot. mTermTp makes the Close report while the slot is still
// taken, and a failure there leaves the transport in the table. sipRtn_NotFree means that it was
// terminated but this call could not free it.
SipRtn sipTermTp(SipEntity *pEntity, SipTpId tpId) {
  if (pEntity == nullptr || tpId == 0) {
    ULOG(LIBPS, MIN, "sipTermTp] pEntity(%p) or tpId(%d) is NULL", static_cast<void *>(pEntity),
         static_cast<int>(tpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTp *tp = te->mFindTp(tpId);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTermTp] mFindTp(%d) Fail(%s)", static_cast<int>(tpId), "NOT EXIST");
    return sipRtn_NotExist;
  }
  // Relay mode stands or falls with its one transport: it is never terminated.
  if (te->mIsRelay && tpId == te->mRelayTpId) {
    ULOG(LIBPS, MIN, "sipTermTp] Tp(%d) is the relay transport", static_cast<int>(tpId));
    return sipRtn_BadState;
  }
  SipRtn rc = tp->mTermTp();
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTermTp] mTermConn(%d) Fail", static_cast<int>(tpId));
    return rc;
  }
  // The report may have ended the transport already.
  tp = te->mFindTp(tpId);
  if (tp == nullptr || te->mDeleteTp(tp) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTermTp] mDeleteTp(%d) Fail", static_cast<int>(tpId));
    return sipRtn_NotFree;
  }
  ULOG(LIBPS, INFO, "sipTermTp] Connection Terminate OK!");
  return sipRtn_OK;
}

SipRtn sipGetTpInfo(SipEntity *pEntity, SipTpId tpId, SipTpInfo *pTpInfo) {
  if (pEntity == nullptr || tpId == 0 || pTpInfo == nullptr) {
    ULOG(LIBPS, MIN, "sipGetTpInfo] pTpEntity(%p) , tpId(%d) or pTpInfo(%p) is Null",
         static_cast<void *>(pEntity), static_cast<int>(tpId), static_cast<void *>(pTpInfo));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTp *tp = te->mFindTp(tpId);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipGetTpInfo] mFindTp(%d) Fail(%s)", static_cast<int>(tpId), "NOT EXIST");
    return sipRtn_NotExist;
  }
  *pTpInfo = tp->mTpInfo;
  ULOG(LIBPS, DEB0, "sipGetTpInfo]P:%s L:%s:%d, R:%s:%d, State:%s",
       STR_SipProtocol(tp->mTpInfo.mProtocol), tp->mTpInfo.mLocalAddr.mHost.mValue,
       tp->mTpInfo.mLocalAddr.mPort, tp->mTpInfo.mRemoteAddr.mHost.mValue,
       tp->mTpInfo.mRemoteAddr.mPort, sipTpStateName(tp->mTpState));
  return sipRtn_OK;
}

// Both numbers leave out the placeholder in slot 0: a table of 101 slots with 4 taken is reported
// as a maximum of 100 with 3 transports held. The maximum rises when the table grows.
SipRtn sipTpGetTpNum(SipEntity *pEntity, unsigned int *pMaxTpObjNum, unsigned int *pHoldTpObjNum) {
  if (pEntity == nullptr || pMaxTpObjNum == nullptr || pHoldTpObjNum == nullptr) {
    ULOG(LIBPS, MIN, "sipTpGetTpObjNum] pEntity(%p) pMaxTpObjNum(%p), or pHoldTpObjNum(%p) is Null",
         static_cast<void *>(pEntity), static_cast<void *>(pMaxTpObjNum),
         static_cast<void *>(pHoldTpObjNum));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr || te->mTpArray == nullptr) {
    ULOG(LIBPS, MIN, "sipTpGetTpObjNum] pTpEntity(%p) or pTpEntity->mTpArray(%p) is NULL",
         static_cast<void *>(te), te ? static_cast<void *>(te->mTpArray) : nullptr);
    return sipRtn_InternalErr;
  }
  *pMaxTpObjNum = te->mTpArray->mMaxEleNum - 1;
  *pHoldTpObjNum = te->mTpArray->mHoldNum - 1;
  ULOG(LIBPS, DEB0, "sipTpGetTpObjNum] MaxTp=%d  HoldTp = %d", static_cast<int>(*pMaxTpObjNum),
       static_cast<int>(*pHoldTpObjNum));
  return sipRtn_OK;
}

SipRtn sipTpSetBuffLen(SipEntity *pEntity, unsigned int buffLen, unsigned int recvNum) {
  if (pEntity == nullptr || buffLen == 0) {
    ULOG(LIBPS, MIN, "sipTpSetBuffLen] pEntity(%p) or buffLen(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(buffLen));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  // A length above kSipTpBuffLen is cut to it without an error, so the stored value can be smaller
  // than the one asked for; a receive count of 0 likewise becomes 1.
  te->mReadBuffLen = buffLen > kSipTpBuffLen ? kSipTpBuffLen : buffLen;
  te->mReceiveNum = recvNum == 0 ? 1 : recvNum;
  ULOG(LIBPS, DEB3, "sipTpSetBuffLen] BufferSize = %d, ReceiveNum = %d",
       static_cast<int>(te->mReadBuffLen), static_cast<int>(te->mReceiveNum));
  return sipRtn_OK;
}

// Holds one callback: a new one replaces the old, and null is refused, so it cannot be removed
// here. mReportState calls it before mTpEventFn; the event that sipMakeTp sends for UDP goes to
// mTpEventFn alone.
SipRtn sipTpRegCb(SipEntity *pEntity, SipTpEventFn tpEventFn) {
  if (pEntity == nullptr || tpEventFn == nullptr) {
    ULOG(LIBPS, MIN, "sipTpRegCb] pEntity(%p), or tpEventFn(%p) is Null",
         static_cast<void *>(pEntity), reinterpret_cast<void *>(tpEventFn));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  te->mTpEventFnForApp = tpEventFn;
  return sipRtn_OK;
}

// mReadPkt calls this hook with the raw text when decoding fails, before an answer is tried; text
// that decodes does not reach it.
SipRtn sipTpRegCbForDF(SipEntity *pEntity, SipTpEventFnForDF tpEventFnForDF) {
  if (pEntity == nullptr || tpEventFnForDF == nullptr) {
    ULOG(LIBPS, MIN, "sipTpRegCbForDF] pEntity(%p), or tpEventFnForDF(%p) is Null",
         static_cast<void *>(pEntity), reinterpret_cast<void *>(tpEventFnForDF));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  te->mTpEventFnForDF = tpEventFnForDF;
  return sipRtn_OK;
}

// Tells the stack about relayed TCP connections, whose sockets it does not hold; just Connect and
// Close are accepted. Connect makes the transport if needed and starts its idle check when that is
// in use; Close terminates and deletes it.
SipRtn sipTpSetTpState(SipEntity *pEntity, SipTpInfo tpInfo, SipTpState state) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSetTpState] pEntity is NULL");
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSetTpState] pTpEntity is NULL");
    return sipRtn_InternalErr;
  }
  if (tpInfo.mProtocol != sipProtocol_tcp) {
    ULOG(LIBPS, MIN, "sipTpSetTpState] Protocol is not TCP(%s)", STR_SipProtocol(tpInfo.mProtocol));
    return sipRtn_BadArg;
  }
  if (!te->mIsRelay) {
    ULOG(LIBPS, MIN, "sipTpSetTpState] TpEntitys does not relay mode");
    return sipRtn_InternalErr;
  }
  SipTpId id = 0;
  SipRtn rc;
  if (state == sipTpStateConnect) {
    // A repeated Connect for the same tuple finds the existing transport, so no second entry is
    // made; mMoveToConnectState then replaces its periodic check with a fresh one.
    rc = sipMakeTp(pEntity, tpInfo, &id, uTrue);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipTpSetTpState] sipMakeTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    SipTp *tp = te->mFindTp(id);
    if (tp == nullptr) {
      ULOG(LIBPS, MIN, "sipTpSetTpState] mFindTp(%d) Fail", static_cast<int>(id));
      return sipRtn_NotExist;
    }
    rc = tp->mMoveToConnectState(nullptr);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipTpSetTpState] mMoveToConnectState() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    return sipRtn_OK;
  }
  if (state == sipTpStateClose) {
    rc = sipFindTp(pEntity, tpInfo, &id);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipTpSetTpState] sipFindTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    rc = sipTermTp(pEntity, id);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipTpSetTpState] sipTermTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    return sipRtn_OK;
  }
  ULOG(LIBPS, MIN, "sipTpSetTpState] Invalid Tp State(%s)", sipTpStateName(state));
  return sipRtn_BadArg;
}

// Terminates the TCP transports of relay mode one by one. One that fails is logged and passed
// over, so sipRtn_OK means that the table was gone through, not that each transport has ended.
SipRtn sipTpTermAllTcp(SipEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTpTermAllTcp] pEntity is NULL");
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTpTermAllTcp] pTpEntity is NULL");
    return sipRtn_InternalErr;
  }
  if (!te->mIsRelay) {
    ULOG(LIBPS, MIN, "sipTpTermAllTcp] TpEntitys does not relay mode");
    return sipRtn_InternalErr;
  }
  // The limits are read again on each turn and each slot is looked up afresh, because sipTermTp
  // frees slots and runs callbacks while the loop goes on.
  for (uint32_t i = 1; i < te->mTpArray->mMaxEleId && i < te->mTpArray->mMaxEleNum; i++) {
    SipTp *tp = nullptr;
    if (!te->mTpArray->mFind(i, &tp, nullptr) || tp->mProtocol != sipProtocol_tcp) continue;
    SipRtn rc = sipTermTp(pEntity, i);
    if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "sipTpTermAllTcp] sipTermTp() Fail(%s)", STR_SipRtn(rc));
  }
  return sipRtn_OK;
}

// For a transport made by sipMakeTp or sipMakeRelayTp the result is null until sipTpSetUserPtr is
// called, as both pass null to mInitTp.
SipRtn sipTpGetUserPtr(SipEntity *pEntity, SipTpId tpId, void **ppUserPtr) {
  if (pEntity == nullptr || tpId == 0 || ppUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipTpGetUserPtr] pTpEntity(%p) , tpId(%d) or ppUserPtr(%p) is Null",
         static_cast<void *>(pEntity), static_cast<int>(tpId), static_cast<void *>(ppUserPtr));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTp *tp = te->mFindTp(tpId);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTpGetUserPtr] mFindTpObjByRef(%d) Fail(%s)", static_cast<int>(tpId),
         "NOT EXIST");
    return sipRtn_NotExist;
  }
  *ppUserPtr = tp->mUserPtr;
  return sipRtn_OK;
}

// Null is refused, so a pointer can be replaced but not cleared through this call. Just the
// pointer is stored; what it points to remains the caller's to keep alive.
SipRtn sipTpSetUserPtr(SipEntity *pEntity, SipTpId tpId, void *pUserPtr) {
  if (pEntity == nullptr || tpId == 0 || pUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSetUserPtr] pTpEntity(%p) , tpId(%d) or pUserPtr(%p) is Null",
         static_cast<void *>(pEntity), static_cast<int>(tpId), pUserPtr);
    return sipRtn_BadArg;
  }
  SipTpEntity *te = tpEntityOf(pEntity, "_funcname_");
  if (te == nullptr) return sipRtn_InternalErr;
  SipTp *tp = te->mFindTp(tpId);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSetUserPtr] mFindTp(%d) Fail(%s)", static_cast<int>(tpId), "NOT EXIST");
    return sipRtn_NotExist;
  }
  tp->mUserPtr = pUserPtr;
  return sipRtn_OK;
}

// This pointer belongs to the entity as a whole and is separate from the one that each transport
// carries.
SipRtn sipGetTpEntityUserPtr(SipEntity *pEntity, void **ppUserPtr) {
  if (pEntity == nullptr || ppUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipGetTpEntityUserPtr] pTpEntity(%p) or ppUserPtr(%p) is Null",
         static_cast<void *>(pEntity), static_cast<void *>(ppUserPtr));
    return sipRtn_BadArg;
  }
  if (pEntity->mTpEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipGetTpEntityUserPtr] mTpEntity is NULL");
    return sipRtn_InternalErr;
  }
  *ppUserPtr = pEntity->mTpEntity->mUserPtr;
  return sipRtn_OK;
}

SipRtn sipSetTpEntityUserPtr(SipEntity *pEntity, void *pUserPtr) {
  if (pEntity == nullptr || pUserPtr == nullptr) {
    ULOG(LIBPS, MIN, "sipSetTpEntityUserPtr] pTpEntity(%p) or pUserPtr(%p) is Null",
         static_cast<void *>(pEntity), pUserPtr);
    return sipRtn_BadArg;
  }
  if (pEntity->mTpEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetTpEntityUserPtr] mTpEntity is NULL");
    return sipRtn_InternalErr;
  }
  pEntity->mTpEntity->mUserPtr = pUserPtr;
  return sipRtn_OK;
}
