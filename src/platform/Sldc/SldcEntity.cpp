/*
 * Runs the client as a state machine driven by transport events, received messages and two timers.
 * The constructor reads the configuration, and mConnect then requests the connections. A connected
 * event leads to a process-info message, and the answer to it puts the client in service and
 * starts the timers. mConnState tracks the hub link and mFSState the service, and mSend checks
 * both. Each held connection is a pointer with a key, so code goes through mHubConn, mLpConnOf or
 * mLpIdx before using one. The client's own messages are built in the shared buffer mMsg.
 */
#include "platform/Sldc/SldcEntity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkCTCPClient.h"
#include "base/Util/ULog.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

// Shared by every client object in the process, so several clients advance the same rotation.
// mSend keeps it below SLDC_LP_MAX.
uint32_t g_SldcLpRRIdx = 0;
uint32_t g_SldcOverflowCnt = 0;

// The match is exact and case-sensitive: "TADK" gives "RAVN", while null or a name not listed
// gives "LDSH". The result is a string literal, so the caller must not free it.
const char *sldcLpBlkName(const char *ldBlkName) {
  if (ldBlkName == nullptr) return "LDSH";
  if (strcmp(ldBlkName, "TADK") == 0) return "RAVN";
  if (strcmp(ldBlkName, "TODK") == 0) return "ROVN";
  if (strcmp(ldBlkName, "TUDK") == 0) return "RUVN";
  return "LDSH";
}

namespace {

// A port parameter as decimal text: the default when absent; a text that is no port in 1 to
// 65535 is refused with a warning and the default taken, so the client never dials port 0 or a
// wrapped number.
uint16_t portParam(const char *name, uint16_t def) {
  char value[64] = {};
  if (scfgGetSysParamValue(name, value, sizeof(value)) != scfgRtnSucc) return def;
  ULOG(APP, DEB3, "<%s> : scfgGetSysParamValue(%s) = %s", "mGetSLDInfo", name, value);
  // strtoul sets errno on overflow but does not clear it on success, so an old value would make a
  // good port look bad.
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(value, &end, 10);
  // "70000" fails the range test, "80x" stops before the end of the text, and an empty text leaves
  // end at value. The leading minus is tested because strtoul accepts one and negates in unsigned
  // arithmetic, which can turn a large negative text into a small number.
  if (errno != 0 || end == value || *end != '\0' || v == 0 || v > 65535 || value[0] == '-') {
    ULOG(APP, WARN, "<%s> : invalid %s(%s), %u taken", "mGetSLDInfo", name, value, def);
    return def;
  }
  return static_cast<uint16_t>(v);
}

// States after which an LP slot may be asked for again. INIT is not among them, so mLpConnect
// leaves a request still under way alone.
bool isDown(BkCTCPState s) {
  return s == bkCTCPStateCLOSE || s == bkCTCPStateABORT || s == bkCTCPStateCANCEL;
}

}  // namespace

SldcEntity::SldcEntity(SldcInitInfo *info) {
  // Must stay the first statement, as it would wipe anything set before it. It relies on the class
  // having no virtual functions and only plain members. Zero then stands for no connection, no
  // timer and an unused port.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  // The structure is copied, so the caller's own may go after the call, but mWorld and mUserPtr
  // still point at the caller's objects. The names are ended by force below because they are later
  // used as C strings.
  mInfo = *info;
  mInfo.mMyBlk.mBlkName[sizeof(mInfo.mMyBlk.mBlkName) - 1] = '\0';
  mInfo.mSIPLD.mBlkName[sizeof(mInfo.mSIPLD.mBlkName) - 1] = '\0';

  BkCTCPInitOpt opt;
  if (bkCTCPInitOptSetDefault(&opt) != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "SldcEntity] bkCTCPInitTCPOptSetDefault() fail");
    return;
  }
  opt.mMaxEleNum = 2;
  opt.mQueueLen = SLDC_QUEUE_LEN;
  opt.mHandleHead = sldcTCPHeadHandle;
  opt.mHeadLen = SLD_MSG_HEADER_LEN;
  // SIP messages waiting together (a REGISTER nearly fills the default 1,024 bytes) are taken
  // by one read and served in one pass.
  bkCTCPInitOptForBursts(&opt);
  BkRtn rtn = bkCTCPInit(mInfo.mWorld, bkCTCPEntityHead, sTCPReadHandle, sTCPEventHandle, this,
                         &opt, &mCTCPEnt);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "SldcEntity] bkCTCPInit() fail. err(%u:%s)", (unsigned)rtn, bkUtilRtn2Str(rtn));
    // Null tells sldcInit that there is no transport entity to destroy.
    mCTCPEnt = nullptr;
    return;
  }
  // SIP answers leave a pass after what they stand behind (sync, database rows).
  bkCTCPEntitySetFlushLast(mCTCPEnt, uTrue);
  mConnState = bkCTCPStateINIT;
  // Needed in spite of the memset: zero is sldcEventTypeInService, so without this line a new
  // client would count as in service before any answer had come.
  mFSState = sldcEventTypeOutOfService;
  if (bkTTmInit(mInfo.mWorld, TTM_100Msec) != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "SldcEntity] bkTTmInit(100 Msec) fail");
    return;
  }
  if (mGetSLDInfo() != uTrue) return;

  xHostID hid = 0;
  if (scfgGetMyHostID(&hid) != scfgRtnSucc) {
    ULOG(APP, MIN, "SldcEntity] scfgGetMyHostID fail");
    return;
  }
  mHostID = hid;
  if (scfgGetHostIpcAddr(hid, &mLocalIPVer, mLocalIP, sizeof(mLocalIP)) != scfgRtnSucc) {
    char name[64] = {};
    scfgGetHostName(hid, name);
    ULOG(APP, MIN, "SldcEntity] scfgGetHostIpcAddr(%s) fail", name);
    return;
  }
  // Set last, so each early return above leaves the object marked as not usable.
  mIsValid = uTrue;
}

// Collects what the connections need: the hub port, one port per LP instance and, last, the LD
// address. A block missing from the configuration fails the whole set-up, whereas a missing or bad
// port falls back to its default.
Boolean SldcEntity::mGetSLDInfo() {
  if (scfgOpen() != scfgRtnSucc) {
    ULOG(APP, MIN, "SldEntity] scfgOpen() fail");
    return uFalse;
  }
  xBlockID ldID = 0;
  if (scfgGetBlkID(mInfo.mSIPLD.mBlkName, &ldID) != scfgRtnSucc) {
    ULOG(APP, MIN, "SldEntity] scfgGetBlkID(%s) fail", mInfo.mSIPLD.mBlkName);
    return uFalse;
  }
  mSLD_Port = portParam(SCFG_PARAM("LDDH_PORT").mName, SLDC_DEF_HUB_PORT);
  ULOG(APP, INFO, "<%s> : SLD_Port = %u", "mGetSLDInfo", mSLD_Port);

  const char *lpName = sldcLpBlkName(mInfo.mSIPLD.mBlkName);
  xBlockID lpID = 0;
  if (scfgGetBlkID(lpName, &lpID) != scfgRtnSucc) {
    ULOG(APP, MIN, "SldEntity] scfgGetBlkID(%s) fail", lpName);
    return uFalse;
  }
  xui8 maxInst = 0;
  if (scfgGetBlkMaxInstNum(lpID, &maxInst) != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgGetBlkMaxInstNum(%u,%s) fail.", "mGetSLDInfo", lpID, lpName);
    return uFalse;
  }
  // The configured instance count is capped at the 16 slots the arrays hold.
  const uint32_t lpNum = maxInst < SLDC_LP_MAX ? maxInst : SLDC_LP_MAX;
  const uint16_t base = portParam(SCFG_PARAM("LDSH_PORT").mName, SLDC_DEF_LP_PORT);
  // All 16 entries are written, and 0 marks a slot that mLpConnect skips. The sum is made in 32
  // bits, so it can exceed 65535 without wrapping: with base 65530 and 16 instances, slot 5 gets
  // 65535 and slots 6 to 15 get 0.
  for (uint32_t i = 0; i < SLDC_LP_MAX; i++) {
    // A slot whose port would pass 65535 is not used rather than wrapped.
    mSLP_Port[i] = (i < lpNum && base + i <= 65535u) ? static_cast<uint16_t>(base + i) : 0;
    ULOG(APP, INFO, "<%s> : SLD_Port[%u] = %u", "mGetSLDInfo", i, mSLP_Port[i]);
  }
  return mGetLdAddr();
}

// ---- connecting ----

BkCTCPConn *SldcEntity::mHubConn() const {
  if (mConn == nullptr || mConn->mEntity != mCTCPEnt || mConn->mMagicKey != mConnKey)
    return nullptr;
  return mConn;
}

BkCTCPConn *SldcEntity::mLpConnOf(uint32_t idx) const {
  if (idx >= SLDC_LP_MAX) return nullptr;
  BkCTCPConn *c = mLpConn[idx];
  if (c == nullptr || c->mEntity != mCTCPEnt || c->mMagicKey != mLpConnKey[idx]) return nullptr;
  return c;
}

int SldcEntity::mLpIdx(BkCTCPConn *conn) const {
  if (conn == nullptr) return -1;
  // The pointer match alone is not enough, since a reused record has the same address; mLpConnOf
  // also checks the key. A stale slot therefore gives -1.
  for (uint32_t i = 0; i < SLDC_LP_MAX; i++)
    if (mLpConn[i] == conn && mLpConnOf(i) == conn) return static_cast<int>(i);
  return -1;
}

// May be called repeatedly: a connected hub returns success at once and a pending request is not
// doubled. Success means only that the request was accepted, as mConnState changes to connected in
// mEvent.
BkRtn SldcEntity::mConnect() {
  if (mSLD_IP[0] == '\0' || mSLD_Port == 0) {
    ULOG(APP, MIN, "mConnect] invalid para (IP*=%p, port=%d)",
         mSLD_IP[0] == '\0' ? nullptr : static_cast<void *>(mSLD_IP), mSLD_Port);
    return bkRtn_BADARG;
  }
  if (mConnState == bkCTCPStateCONNECTED) {
    ULOG(APP, DEB0, "mConnect] already connect(%s)",
         mHubConn() != nullptr ? bkCTCPConnPrintInfo(mConn, nullptr, 0) : "");
    return bkRtn_SUCCESS;
  }
  // A hub request still under way is kept: a second one would leave the first running unseen.
  BkCTCPConn *pending = mHubConn();
  if (pending != nullptr && pending->mState == bkCTCPStateINIT) {
    ULOG(APP, DEB0, "mConnect] request under way(%s:%d)", mSLD_IP, mSLD_Port);
  } else {
    BkCTCPReqConnOpt opt;
    BkRtn rtn = bkCTCPReqConnOptSetDefault(&opt);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "mConnect] bkCTCPReqConnOptSetDefault fail. err(%u:%s)", (unsigned)rtn,
           bkUtilRtn2Str(rtn));
      return rtn;
    }
    BkCTCPConn *conn = nullptr;
    rtn = bkCTCPRequestConnection(mCTCPEnt, mSLD_IPVer, mSLD_IP, mSLD_Port, mLocalIP, mLocalPort,
                                  nullptr, &opt, &conn);
    if (rtn != bkRtn_SUCCESS || conn == nullptr) {
      ULOG(APP, MIN, "bkCTCPRequestConnection(%s:%d) fail. err(%u:%s)", mSLD_IP, mSLD_Port,
           (unsigned)rtn, bkUtilRtn2Str(rtn));
      return rtn != bkRtn_SUCCESS ? rtn : bkRtn_BADSTATE;
    }
    // Pointer and key are stored together, because mHubConn treats a pointer with another key as
    // no connection.
    mConn = conn;
    mConnKey = conn->mMagicKey;
    ULOG(APP, DEB0, "TCP request connection (remote:%s/%d, local:%s/%d)", mSLD_IP, mSLD_Port,
         mLocalIP, mLocalPort);
  }
  // Reached for a pending hub request as well as a new one, so empty or closed LP slots are asked
  // for in both cases. An LP failure does not change the result, which speaks for the hub alone.
  if (mInfo.mType == sldPrcTypeSIPFS) mLpConnect();
  return bkRtn_SUCCESS;
}

// Asks for the connection of one slot and records it with its key. The flag again alters only the
// log texts. The caller must have dealt with any live connection in the slot, since its pointer is
// overwritten here.
BkRtn SldcEntity::mLpRequest(uint32_t idx, Boolean again) {
  const char *caller = again == uTrue ? "mLpReConnect" : "mLpConnect";
  BkCTCPReqConnOpt opt;
  BkRtn rtn = bkCTCPReqConnOptSetDefault(&opt);
  if (rtn != bkRtn_SUCCESS) {
    if (again == uTrue)
      ULOG(APP, MIN, "mLpReConnect] bkCTCPReqConnOptSetDefault fail. Lp Idx[%u]", idx);
    else
      ULOG(APP, MIN, "mLpConnect] bkCTCPReqConnOptSetDefault fail");
    return rtn;
  }
  BkCTCPConn *conn = nullptr;
  rtn = bkCTCPRequestConnection(mCTCPEnt, mSLD_IPVer, mSLD_IP, mSLP_Port[idx], mLocalIP, mLocalPort,
                                nullptr, &opt, &conn);
  if (rtn != bkRtn_SUCCESS || conn == nullptr) {
    ULOG(APP, MIN, "%s] bkCTCPRequestConnection(%s:%d) fail. Lp Idx[%u] err(%u:%s)", caller,
         mSLD_IP, mSLP_Port[idx], idx, (unsigned)rtn, bkUtilRtn2Str(rtn));
    // An emptied slot is tried again by the next mLpConnect, which requests each null slot that
    // has a port.
    mLpConn[idx] = nullptr;
    mLpConnKey[idx] = 0;
    return rtn != bkRtn_SUCCESS ? rtn : bkRtn_BADSTATE;
  }
  mLpConn[idx] = conn;
  mLpConnKey[idx] = conn->mMagicKey;
  ULOG(APP, CRIT, "%sTCP request connection to LP(%u) (remote:%s/%s/%d, local:%s/%s/%d)",
       again == uTrue ? "mLpReConnect] " : "", idx, bkUtilIPvMode2Str(mSLD_IPVer), mSLD_IP,
       mSLP_Port[idx], bkUtilIPvMode2Str(mLocalIPVer), mLocalIP, mLocalPort);
  return bkRtn_SUCCESS;
}

// Fills the gaps among the LP slots and leaves live or pending ones untouched, so any LP close
// event can call it without knowing which slot was lost. A failed request for one slot does not
// stop the others.
BkRtn SldcEntity::mLpConnect() {
  for (uint32_t i = 0; i < SLDC_LP_MAX; i++) {
    if (mSLP_Port[i] == 0) continue;
    if (mLpConn[i] != nullptr) {
      // A record the transport has released counts as closed.
      BkCTCPConn *c = mLpConnOf(i);
      BkCTCPState st = c != nullptr ? c->mState : bkCTCPStateCLOSE;
      ULOG(APP, CRIT, "LP Conn(%u) state:%d", i, (int)st);
      if (!isDown(st)) continue;
      mLpConnected[i] = uFalse;
    }
    mLpRequest(i, uFalse);
  }
  return bkRtn_SUCCESS;
}

// Replaces one LP connection that has gone silent. The slot is emptied before the new request, so
// a late event from the old connection matches no slot and cannot be taken for the new one.
void SldcEntity::mLpReConnect(uint32_t idx) {
  BkCTCPConn *c = mLpConnOf(idx);
  if (c != nullptr) bkCTCPRequestDisConn(mCTCPEnt, c);
  mLpConnected[idx] = uFalse;
  mLpConn[idx] = nullptr;
  mLpConnKey[idx] = 0;
  ULOG(APP, CRIT, "mLpReConnect] Disconnect LP conn(%u)", idx);
  mLpRequest(idx, uTrue);
}

// Drops the LP connections only; the hub and both timers are left as they are. A slot whose record
// is stale gets no disconnect request but is still emptied.
void SldcEntity::mLpDisconnect() {
  if (mInfo.mType != sldPrcTypeSIPFS) return;
  for (uint32_t i = 0; i < SLDC_LP_MAX; i++) {
    BkCTCPConn *c = mLpConnOf(i);
    if (c != nullptr) bkCTCPRequestDisConn(mCTCPEnt, c);
    if (mLpConn[i] == nullptr) continue;
    mLpConnected[i] = uFalse;
    mLpConn[i] = nullptr;
    mLpConnKey[i] = 0;
    ULOG(APP, CRIT, "Disconnect LP conn(%u)", i);
  }
}

// Resets the hub side and immediately requests it again. The LP connections are not dropped. The
// returned code is that of the disconnect request, not of the new connection attempt.
BkRtn SldcEntity::mDisconnect() {
  char st[24];
  ULOG(APP, CRIT, "mDisconnect] mConnState:%s", bkCTCPState2Str(mConnState, st));
  BkRtn rtn = bkRtn_SUCCESS;
  BkCTCPConn *c = mHubConn();
  if (c != nullptr) {
    rtn = bkCTCPRequestDisConn(mCTCPEnt, c);
    if (rtn != bkRtn_SUCCESS) ULOG(APP, MIN, "mDisconnect]  bkCTCPRequestDisConn fail");
  }
  // Forgotten before mConnect runs, or the old record could be taken for a request still under
  // way.
  mConn = nullptr;
  mConnKey = 0;
  if (mTmrId != 0) {
    if (bkTTmCancel(mTmrId) != bkRtn_SUCCESS)
      ULOG(APP, MIN, "mDisconnect] bkTTmCancel(TmrId:%d) fail", (int)mTmrId);
    mTmrId = 0;
  }
  // The application hears of the loss only if it was told the service had come, so a hub that
  // never got into service causes no event.
  if (mFSState == sldcEventTypeInService && mInfo.mEventHandler != nullptr)
    mInfo.mEventHandler(this, sldcEventTypeOutOfService, mInfo.mUserPtr);
  mFSState = sldcEventTypeOutOfService;
  // Must come before mConnect, which would otherwise see CONNECTED and return without requesting
  // anything.
  mConnState = bkCTCPStateCLOSE;
  mConnect();
  return rtn;
}

// ---- the client's own messages ----

void SldcEntity::mFillPrcInfo() {
  // Prepares mMsg for either kind of connection. The source and destination are left to the
  // senders. The body is cleared first so that the bytes behind the block name are zero and not
  // remains of earlier use.
  SldMsgHeader &h = mMsg.mHeader;
  sMkSldMsgVersion(&h.mMsgVer);
  h.mMsgType = sldMsgTypePrcInfo;
  h.mLen = SLD_PRC_INFO_LEN;
  h.mUserIdx = 0;
  memset(&mMsg.mPrcInfo, 0, sizeof(mMsg.mPrcInfo));
  mMsg.mPrcInfo.mPrcType = mInfo.mType;
  mMsg.mPrcInfo.mIMSEntType = mInfo.mIMSEntType;
  mMsg.mPrcInfo.mHostID = mHostID;
  snprintf(mMsg.mPrcInfo.mBlkName, sizeof(mMsg.mPrcInfo.mBlkName), "%s", mInfo.mMyBlk.mBlkName);
}

Boolean SldcEntity::mSendPrcInfo() {
  mFillPrcInfo();
  return mSend(reinterpret_cast<SldMsg *>(&mMsg)) == bkRtn_SUCCESS ? uTrue : uFalse;
}

// Writes to the connection directly, because mSend would put this message on the hub and would
// refuse it while the hub is not connected. The addresses that mSend would fill in are therefore
// set here.
Boolean SldcEntity::mSendPrcInfo2Lp(BkCTCPConn *conn) {
  mFillPrcInfo();
  mMsg.mHeader.mSrc.mVC = mInfo.mMyBlk.mVCID;
  mMsg.mHeader.mSrc.mInst = mInfo.mMyBlk.mInstID;
  mMsg.mHeader.mDest.mVC = mInfo.mSIPLD.mVCID;
  mMsg.mHeader.mDest.mInst = mInfo.mSIPLD.mInstID;
  if (bkCTCPConnSend(conn, reinterpret_cast<char *>(&mMsg), sizeof(mMsg), uTrue) != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mSendPrcInfo2Lp] bkCTCPConnSend fail");
    return uFalse;
  }
  return uTrue;
}

// A watchdog is a bare header with no body. On the hub it goes through mSend, which adds version
// and destination; for an LP connection both are filled here, as mSend would route the message to
// the hub.
Boolean SldcEntity::mSendWatchdog(BkCTCPConn *conn) {
  SldMsgHeader &h = mMsg.mHeader;
  h.mMsgType = sldMsgTypeWatchdog;
  h.mLen = 0;
  h.mUserIdx = 0;
  BkRtn rtn;
  if (conn == mConn) {
    rtn = mSend(reinterpret_cast<SldMsg *>(&mMsg));
  } else {
    sMkSldMsgVersion(&h.mMsgVer);
    h.mDest.mVC = mInfo.mSIPLD.mVCID;
    h.mDest.mInst = mInfo.mSIPLD.mInstID;
    rtn = bkCTCPConnSend(conn, reinterpret_cast<char *>(&mMsg), SLD_MSG_HEADER_LEN, uTrue);
  }
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mSendWatchdog] Watchdog fail");
    return uFalse;
  }
  return uTrue;
}

// ---- sending ----

BkRtn SldcEntity::mSend(SldMsg *msg) {
  // The hub must be up even for a message that will leave over an LP connection. The checks run
  // before the header is touched, so a message refused by them is unchanged.
  BkCTCPConn *hub = mHubConn();
  if (msg == nullptr || hub == nullptr) {
    ULOG(APP, MIN, "mSend] invalid para (SldMsg*=%p, BkCTCPConn*=%p)", static_cast<void *>(msg),
         static_cast<void *>(hub));
    return bkRtn_BADARG;
  }
  char st[24];
  if (mConnState != bkCTCPStateCONNECTED) {
    ULOG(APP, MIN, "mSend] ConnState(%s) isn't CONNECTED", bkCTCPState2Str(mConnState, st));
    return bkRtn_BADARG;
  }
  SldMsgHeader &h = msg->mHeader;
  // Process info is the one type let through before service starts, because its answer is what
  // brings the client into service.
  if (mFSState == sldcEventTypeOutOfService && h.mMsgType != sldMsgTypePrcInfo) {
    ULOG(APP, MIN, "mSend] FSState is OUT-OF-SERVICE");
    return bkRtn_BADARG;
  }
  sMkSldMsgVersion(&h.mMsgVer);
  h.mDest.mVC = mInfo.mSIPLD.mVCID;
  h.mDest.mInst = mInfo.mSIPLD.mInstID;

  bool overLp = false;
  switch (h.mMsgType) {
    case sldMsgTypeOutSIPMsg: {
      const uint32_t sipLen = msg->mBody.mOutSIPMsg.mSIPMsgLen;
      // Checked before the addition below, so that an oversized length cannot wrap the sum into a
      // small header length.
      if (sipLen > SLD_MAX_SIP_MSG_LEN) {
        ULOG(APP, MIN, "mSend] too long (SIP msg len:%u > max:%u)", sipLen, SLD_MAX_SIP_MSG_LEN);
        return bkRtn_BADARG;
      }
      h.mLen = SLD_OUT_SIP_MSG_HEAD_LEN + sipLen;
      // Only SIP text marked as UDP takes the LP rotation; for other transports it stays on the
      // hub.
      overLp = msg->mBody.mOutSIPMsg.mProt == sldTpProtUDP;
      break;
    }
    case sldMsgTypeCtrlTbl: {
      const uint32_t n = msg->mBody.mCtrlTbl.mKeyNum;
      if (n > SLD_MAX_TBL_KEY_NUM) {
        ULOG(APP, MIN, "mSend] too many (key num:%u > max:%u)", n, SLD_MAX_TBL_KEY_NUM);
        return bkRtn_BADARG;
      }
      h.mLen = SLD_CTRL_TBL_HEAD_LEN + static_cast<uint32_t>(sizeof(SldTblKeyInfo)) * n;
      break;
    }
    case sldMsgTypeCtrlAllowIP: {
      const uint32_t n = msg->mBody.mCtrlAllowIP.mNum;
      if (n > SLD_MAX_ALLOW_IP_NUM) {
        ULOG(APP, MIN, "mSend] too many (CtrlAllowIP.mNum:%d > max:%d)", (int)n,
             (int)SLD_MAX_ALLOW_IP_NUM);
        return bkRtn_BADARG;
      }
      h.mLen = SLD_CTRL_ALLOW_IP_HEAD_LEN + SLD_IP_ADDR_LEN * n;
      break;
    }
    // For the remaining types mLen is used exactly as the caller set it, so the caller must fill
    // it in.
    default:
      break;
  }
  // The transport takes one message of at most its write limit: a longer one is refused here,
  // whole, before a slot is chosen, and never written cut short.
  const uint64_t total = static_cast<uint64_t>(SLD_MSG_HEADER_LEN) + h.mLen;
  if (total > mCTCPEnt->mMaxWriteHandleBufSize) {
    ULOG(APP, MIN, "mSend] too long (msg len:%llu > max:%u)", (unsigned long long)total,
         mCTCPEnt->mMaxWriteHandleBufSize);
    return bkRtn_BADARG;
  }

  BkCTCPConn *out = hub;
  int lp = -1;
  if (overLp) {
    // Tries each slot at most once, starting at the shared index. With the index at 3, slots 3 and
    // 4 down and slot 5 up, the message takes slot 5 and the index is left at 6. If no slot is
    // usable, 16 steps bring the index back to its start and the message is refused, not moved to
    // the hub.
    for (uint32_t n = 0; n < SLDC_LP_MAX; n++) {
      const uint32_t i = g_SldcLpRRIdx % SLDC_LP_MAX;
      g_SldcLpRRIdx = (i + 1) % SLDC_LP_MAX;
      if (mLpConnected[i] == uTrue && mLpConnOf(i) != nullptr) {
        lp = static_cast<int>(i);
        out = mLpConn[i];
        break;
      }
    }
    if (lp < 0) {
      ULOG(APP, WARN, "mSend] LP conn's are out of service");
      return bkRtn_BADARG;
    }
  }
  if (h.mMsgType != sldMsgTypeWatchdog) mSldMsgPrint(msg);
  BkRtn rtn =
      bkCTCPConnSend(out, reinterpret_cast<char *>(msg), static_cast<uint32_t>(total), uTrue);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mSend] bkCTCPConnSend fail. err(%u:%s)", (unsigned)rtn, bkUtilRtn2Str(rtn));
    return rtn;
  }
  // Messages sent raise the same counters as messages received in mRead; the timer ticks read and
  // clear them.
  if (lp >= 0)
    mLpMsgCnt[lp]++;
  else
    mMsgCnt++;
  return bkRtn_SUCCESS;
}

// ---- receiving ----

void SldcEntity::sTCPReadHandle(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len) {
  if (ent == nullptr || conn == nullptr || buff == nullptr) {
    ULOG(APP, MIN,
         "sldcTCPReadHandle] invalid para(BkCTCPEntity*=%p, BkCTCPConn*=%p, readBuff*=%p, "
         "readPkeLen=%d)",
         static_cast<void *>(ent), static_cast<void *>(conn), static_cast<void *>(buff), (int)len);
    return;
  }
  void *user = nullptr;
  // The user pointer is the client object handed to bkCTCPInit in the constructor, which is how
  // this static callback reaches its object.
  if (bkCTCPGetUserPtr(ent, &user) != bkRtn_SUCCESS || user == nullptr) {
    ULOG(APP, MIN, "sldcTCPReadHandle] bkCTCPGetUserPtr() fail");
    return;
  }
  static_cast<SldcEntity *>(user)->mRead(conn, buff, len);
}

void SldcEntity::mRead(BkCTCPConn *conn, char *buff, unsigned int len) {
  uint32_t bodyLen = 0;
  // The length is copied out only once a full header is known to be there. Below, the header size
  // is subtracted from len instead of added to bodyLen, since that sum could wrap for a huge
  // bodyLen.
  if (len >= SLD_MSG_HEADER_LEN) memcpy(&bodyLen, buff + offsetof(SldMsgHeader, mLen), 4);
  if (len < SLD_MSG_HEADER_LEN || len - SLD_MSG_HEADER_LEN < bodyLen) {
    ULOG(APP, MIN, "sldcTCPReadHandle] readPktLen(%d) < msgLen(bodylen:%d + header:%d)", (int)len,
         (int)bodyLen, (int)SLD_MSG_HEADER_LEN);
    return;
  }
  SldMsg *msg = reinterpret_cast<SldMsg *>(buff);
  SldMsgHeader &h = msg->mHeader;
  if (sChkSldMsgVersion(&h.mMsgVer) != uTrue) return;

  const bool hub = conn == mHubConn();
  if (hub) {
    mMsgCnt++;
  } else if (mInfo.mType == sldPrcTypeSIPFS) {
    int lp = mLpIdx(conn);
    // Only a slot that has been announced counts traffic, matching mLpTick, which passes over the
    // others.
    if (lp >= 0 && mLpConnected[lp] == uTrue) mLpMsgCnt[lp]++;
  }

  switch (h.mMsgType) {
    case sldMsgTypePrcInfoRes:
      mSldMsgPrint(msg);
      // The answering side's address replaces the configured one, and later messages take their
      // destination from it.
      mInfo.mSIPLD.mVCID = h.mSrc.mVC;
      mInfo.mSIPLD.mInstID = h.mSrc.mInst;
      if (mFSState == sldcEventTypeOutOfService) {
        // Changed before the handler is called, so mSend does not refuse messages on service state
        // if the application sends from inside the handler. A repeated answer raises no second
        // event but does restart the timers.
        mFSState = sldcEventTypeInService;
        if (mInfo.mEventHandler != nullptr)
          mInfo.mEventHandler(this, sldcEventTypeInService, mInfo.mUserPtr);
      }
      mSetTmr();
      if (mInfo.mType == sldPrcTypeSIPFS) mLpSetTmr();
      return;
    // Its whole effect is the count made above; the application does not see it.
    case sldMsgTypeWatchdog:
      return;
    case sldMsgTypeInSIPMsg: {
      // The SIP text must lie inside the message and its bound; the texts the application reads
      // are ended inside their fields.
      SldInSIPMsg &in = msg->mBody.mInSIPMsg;
      // The order matters: the first test makes sure the length field lies within the body and
      // keeps the subtraction in the last test from going below zero.
      if (bodyLen < SLD_IN_SIP_MSG_HEAD_LEN || in.mSIPMsgLen > SLD_MAX_SIP_MSG_LEN ||
          in.mSIPMsgLen > bodyLen - SLD_IN_SIP_MSG_HEAD_LEN) {
        ULOG(APP, MIN, "sldcTCPReadHandle] bad InSIPMsg (SIP msg len:%u, body len:%u), dropped",
             bodyLen < SLD_IN_SIP_MSG_HEAD_LEN ? 0 : in.mSIPMsgLen, bodyLen);
        return;
      }
      in.mSrc.mIPAddr[SLD_IP_ADDR_LEN - 1] = '\0';
      in.mDest.mIPAddr[SLD_IP_ADDR_LEN - 1] = '\0';
      in.mVDN[sizeof(in.mVDN) - 1] = '\0';
      break;
    }
    default:
      break;
  }
  mSldMsgPrint(msg);
  // The message is handed over in place, in the buffer the transport passed in, not as a copy.
  if (mInfo.mMsgHandler != nullptr) mInfo.mMsgHandler(this, msg, mInfo.mUserPtr);
}

// ---- connection events ----

void SldcEntity::sTCPEventHandle(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state) {
  if (ent == nullptr || conn == nullptr) {
    ULOG(APP, MIN, "sldcTCPEventHandle] invalid para (BkCTCPEntity* =%p, BkCTCPConn*=%p)",
         static_cast<void *>(ent), static_cast<void *>(conn));
    return;
  }
  void *user = nullptr;
  if (bkCTCPGetUserPtr(ent, &user) != bkRtn_SUCCESS || user == nullptr) {
    ULOG(APP, MIN, "sldcTCPEventHandle] bkCTCPGetUserPtr() fail");
    return;
  }
  static_cast<SldcEntity *>(user)->mEvent(conn, state);
}

void SldcEntity::mEvent(BkCTCPConn *conn, BkCTCPState state) {
  // Decided before the switch, because mDisconnect and mConnect change which connection is the
  // hub. Anything that is not the current hub, including a former one, is handled as an LP
  // connection.
  const bool hub = conn == mHubConn();
  const char *kind = hub ? "HubConn" : "LpConn";
  if (state == bkCTCPStateOVERFLOW) {
    g_SldcOverflowCnt++;
    // Thins the log when overflows come in numbers: events 1, 500, 1000 and so on are written,
    // counted over all clients in the process.
    if (g_SldcOverflowCnt == 1 || g_SldcOverflowCnt % 500 == 0)
      ULOG(APP, CRIT, "sldcTCPEventHandle] [%s:%s]", kind, bkCTCPConnPrintInfo(conn, nullptr, 0));
    return;
  }
  ULOG(APP, CRIT, "sldcTCPEventHandle] [%s:%s]", kind, bkCTCPConnPrintInfo(conn, nullptr, 0));
  switch (state) {
    case bkCTCPStateCONNECTED:
      if (hub) {
        // Has to precede mSendPrcInfo, as mSend refuses everything until the state is CONNECTED.
        mConnState = bkCTCPStateCONNECTED;
        if (mSendPrcInfo() != uTrue) ULOG(APP, MIN, "mSendPrcInfo] PrcInfo fail");
        return;
      }
      {
        int lp = mLpIdx(conn);
        if (lp < 0) {
          // Not a connection the client holds (a slot asked for again meanwhile): closed.
          ULOG(APP, MIN, "sldcTCPEventHandle] connection held by no LP slot, closed");
          bkCTCPRequestDisConn(mCTCPEnt, conn);
          return;
        }
        // The slot joins the rotation in mSend only after its process info has been sent; if that
        // fails, it carries no SIP text.
        if (mSendPrcInfo2Lp(conn) == uTrue) mLpConnected[lp] = uTrue;
      }
      return;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
      if (hub)
        mDisconnect();
      else
        mLpConnect();
      return;
    case bkCTCPStateCANCEL:
      if (hub) {
        // A cancelled hub request needs no full mDisconnect: recording the state and asking again
        // is enough.
        mConnState = bkCTCPStateCANCEL;
        mConnect();
      } else {
        mLpConnect();
      }
      return;
    case bkCTCPStateINIT:
    case bkCTCPStateLISTEN:
    case bkCTCPStateFDMAX:
    case bkCTCPStateRSVD:
    case bkCTCPStateBADDATA:
      return;
    default:
      ULOG(APP, MIN, "sldcTCPEventHandle] unknwon event(%d)", (int)state);
      return;
  }
}

// ---- watchdogs ----

void SldcEntity::mSetTmr() {
  // An earlier timer is cancelled first, so a repeated answer does not leave two running. The
  // counters restart at zero to give the new period a clean count.
  if (mTmrId != 0) bkTTmCancel(mTmrId);
  mTmrId = 0;
  mMsgCnt = 0;
  mWatchdogCnt = 0;
  if (bkTTmSet(SLDC_WATCHDOG_MSEC, 0, sTTmHandle, this, &mTmrId, nullptr, 0, TTM_100Msec, 0) !=
      bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mSetTmr] bkTTmSet fail");
    mTmrId = 0;
  }
}

void SldcEntity::mLpSetTmr() {
  if (mLpTmrId != 0) bkTTmCancel(mLpTmrId);
  mLpTmrId = 0;
  memset(mLpMsgCnt, 0, sizeof(mLpMsgCnt));
  memset(mLpWatchdogCnt, 0, sizeof(mLpWatchdogCnt));
  if (bkTTmSet(SLDC_WATCHDOG_MSEC, 0, sLpTTmHandle, this, &mLpTmrId, nullptr, 0, TTM_100Msec, 0) !=
      bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mLpSetTmr] bkTTmSet fail");
    mLpTmrId = 0;
  }
}

Boolean SldcEntity::sTTmHandle(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uFalse;
  SldcEntity *e = static_cast<SldcEntity *>(tm->mUserPtr);
  if (e->mTmrId != tm->mTmID) return uFalse;  // a timer the client has replaced
  return e->mTick();
}

// Runs once per watchdog period. Anything counted since the last tick clears the watchdog count;
// otherwise the count rises, and a watchdog goes out if the hub is connected and in service.
Boolean SldcEntity::mTick() {
  if (mMsgCnt != 0) {
    mMsgCnt = 0;
    mWatchdogCnt = 0;
    return uTrue;
  }
  if (mWatchdogCnt == SLDC_WATCHDOG_MAX) {
    ULOG(APP, CRIT, "sldcTTmHandle] no reposen (watchdog)");
    // mDisconnect also cancels this timer and zeroes mTmrId; the next process-info answer sets a
    // new one.
    mDisconnect();
    return uFalse;
  }
  mWatchdogCnt++;
  if (mHubConn() != nullptr && mConnState == bkCTCPStateCONNECTED &&
      mFSState == sldcEventTypeInService) {
    if (mSendWatchdog(mConn) != uTrue)
      ULOG(APP, MIN, "sldcTTmHandle] sendWatchdog fail(WatchdogCnt:%d)", (int)mWatchdogCnt);
  }
  return uTrue;
}

Boolean SldcEntity::sLpTTmHandle(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uFalse;
  SldcEntity *e = static_cast<SldcEntity *>(tm->mUserPtr);
  if (e->mLpTmrId != tm->mTmID) return uFalse;
  e->mLpTick();
  // The timer serves all slots together, so losing one connection does not end the watch over the
  // rest.
  return uTrue;
}

// Judges each announced slot by its own counters. At the 1000 ms period, a silent slot gets
// watchdogs on ticks 1, 2 and 3, raising its count to 3, and is replaced on tick 4.
void SldcEntity::mLpTick() {
  for (uint32_t i = 0; i < SLDC_LP_MAX; i++) {
    if (mLpConnected[i] != uTrue) continue;
    if (mLpMsgCnt[i] != 0) {
      mLpMsgCnt[i] = 0;
      mLpWatchdogCnt[i] = 0;
      continue;
    }
    if (mLpWatchdogCnt[i] == SLDC_WATCHDOG_MAX) {
      ULOG(APP, CRIT, "sldcLpTTmHandle] no response (watchdog, Cur/Max[%d|%d]) for Lp Idx[%d]",
           (int)mLpWatchdogCnt[i], (int)SLDC_WATCHDOG_MAX, (int)i);
      mLpReConnect(i);
      // mLpReConnect leaves the counters alone, so they are cleared here for the new connection to
      // start afresh.
      mLpMsgCnt[i] = 0;
      mLpWatchdogCnt[i] = 0;
      continue;
    }
    // Counted even when the hub is down and no watchdog can be sent, so a silent LP connection is
    // still replaced after the same number of ticks.
    mLpWatchdogCnt[i]++;
    BkCTCPConn *c = mLpConnOf(i);
    if (c != nullptr && mHubConn() != nullptr && mConnState == bkCTCPStateCONNECTED &&
        mFSState == sldcEventTypeInService) {
      if (mSendWatchdog(c) != uTrue)
        ULOG(APP, MIN, "sldcLpTTmHandle] sendWatchdog fail(WatchdogCnt:%d) Lp Idx[%d]",
             (int)mLpWatchdogCnt[i], (int)i);
    }
  }
}
