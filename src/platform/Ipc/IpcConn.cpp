#include "platform/Ipc/IpcConn.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcMsg.h"
#include "platform/Ipc/IpcUtil.h"

using namespace ipcmsgid;

namespace {

constexpr uint32_t kAuthReqLen = IPC_MSG_HEAD_LEN + 16;
constexpr uint32_t kAuthResLen = IPC_MSG_HEAD_LEN + 12;

IpcMsgHead *headOf(char *buffer) { return reinterpret_cast<IpcMsgHead *>(buffer); }

// The head of an authentication message of that id, when the read holds all need bytes of one;
// fn names the check in the log.
IpcMsgHead *authHead(char *buffer, uint32_t length, uint32_t need, IpcMsgID id, const char *fn) {
  if (length < need) {
    ULOG(LIBIPCA, MIN, "Too small read Len for IpcConn::%s(%d/%d)", fn, static_cast<int>(length),
         static_cast<int>(need));
    return nullptr;
  }
  IpcMsgHead *h = headOf(buffer);
  if (h->mMsgID != id) {
    ULOG(LIBIPCA, MIN, "Invalid MsgID for IpcConn::%s (0x%x)/(0x%x)", fn, h->mMsgID, id);
    return nullptr;
  }
  return h;
}

// The peer address of a stream connection as text, for the bottleneck lines.
const char *peerText(BkCTCPConn *tconn, char *buf, size_t len) {
  BkCTCPConnInfo info;
  if (tconn == nullptr || bkCTCPConnGetInfo(tconn, &info) != bkRtn_SUCCESS) return "";
  return bkUtilGetSockAddr(&info.mPeerAddr.mBkAddr, uFalse, buf, len);
}

// A host name of the topology as its IPC address; any other text (a loopback name, an address)
// stays as it is.
void resolveName(const char *name, char *out, size_t len, BkIPvMode *mode) {
  snprintf(out, len, "%s", name);
  if (name[0] == '\0') return;
  xHostID id = 0;
  char addr[64] = {};
  BkIPvMode m = *mode;
  if (ipcUtilConfig()->HostName2ID(name, &id) == uTrue &&
      ipcUtilConfig()->HostID2IpcAddr(id, &m, addr, sizeof(addr)) == uTrue) {
    snprintf(out, len, "%s", addr);
    *mode = m;
  }
}

}  // namespace

// ---- statistics

void IpcConnStatistics::getQBytePktFromConn(IpcConn *conn, uint32_t &bytes, uint32_t &packets) {
  bytes = packets = 0;
  if (conn == nullptr || conn->mChoice() != IpcConnChoice_TCP || conn->uc.mTCP == nullptr) return;
  GenPool *pool = nullptr;
  if (bkCTCPConnGetOutgoingQ(conn->uc.mTCP, &pool) != bkRtn_SUCCESS || pool == nullptr) return;
  bytes = pool->mQueueSize - pool->mRemSpace;
  packets = pool->mCurPCount;
}

void IpcConnStatistics::updateQStat(IpcConn *conn) {
  getQBytePktFromConn(conn, mTxQCurByte, mTxQCurPkt);
  if (mTxQCurByte > mTxQMaxByte) mTxQMaxByte = mTxQCurByte;
  if (mTxQCurPkt > mTxQMaxPkt) mTxQMaxPkt = mTxQCurPkt;
}

void IpcConnStatistics::updateOnSend(IpcConn *conn, uint32_t length) {
  mTxByte += length;
  mTxPkt++;
  updateQStat(conn);
}

void IpcConnStatistics::updateOnRecv(IpcConn *conn, uint32_t length) {
  mRxByte += length;
  mRxPkt++;
  updateQStat(conn);
}

void IpcConnStatistics::report(IpcConn *conn) {
  char buf[128] = "";
  const char *peer = conn != nullptr && conn->mChoice() == IpcConnChoice_TCP
                         ? peerText(conn->uc.mTCP, buf, sizeof(buf))
                         : "Loop";
  ULOG(LIBIPCA, INFO,
       "report: %50s TxB:%6d Tx:%4d TxQCB:%4d TxQMB:%4d TxQCP:%4d TxQMP:%4d RxB:%6d RxP:%4d", peer,
       mTxByte, mTxPkt, mTxQCurByte, mTxQMaxByte, mTxQCurPkt, mTxQMaxPkt, mRxByte, mRxPkt);
}

LogStream &operator<<(LogStream &out, const IpcConnStatistics &st) {
  out << "RxB=" << st.mRxByte << " RxPkt=" << st.mRxPkt << " TxB=" << st.mTxByte
      << " TxPkt=" << st.mTxPkt << " TxQB=" << st.mTxQCurByte << " TxQPkt=" << st.mTxQCurPkt
      << " TxQBMax=" << st.mTxQMaxByte << " TxQPktMax=" << st.mTxQMaxPkt;
  return out;
}

// ---- the object

IpcConn::IpcConn()
    : mEntity(nullptr),
      mArrayID(-1),
      mPhID(),
      mPrimitive(),
      mRetryMaxNum(0),
      mPort(0),
      uc(),
      mReConnect(uFalse),
      mUserPtr(nullptr),
      mStatCur(),
      mStatPrev(),
      mRetryTmID(0),
      mNeedStatistics(uFalse),
      mShmLBlkInfo(nullptr),
      mBottleNeck(uFalse),
      mConnArrayID(0),
      mAuthWaitSeq(0) {
  mPrimitive.value = 0;
  uc.mTCP = nullptr;
}

void IpcConn::mInit(IpcEntity *entity, EnumIpcConnChoice choice, EnumIpcConnClass cls,
                    EnumIpcConnWith with, IpcPhysicalID phid, Boolean reconnect, uint32_t retryNum,
                    uint16_t port) {
  mEntity = entity;
  mPrimitive.value = 0;
  mPrimitive.u.mChoice = static_cast<uint32_t>(choice) & 0xF;
  mPrimitive.u.mClass = static_cast<uint32_t>(cls) & 0xF;
  mSetWith(with);
  mSetState(IpcConnState_INIT);
  mPhID = phid;
  mReConnect = reconnect;
  mRetryMaxNum = retryNum;
  mPort = port;
}

Boolean IpcConn::mConnInit(IpcEntity *entity, IpcPhysicalID phid, EnumIpcConnChoice choice,
                           EnumIpcConnClass cls, EnumIpcConnWith with, Boolean reconnect,
                           uint32_t connArrayID, uint16_t port) {
  mPhID = phid;
  mEntity = entity;
  mPrimitive.value = 0;
  mPrimitive.u.mChoice = static_cast<uint32_t>(choice) & 0xF;
  mPrimitive.u.mClass = static_cast<uint32_t>(cls) & 0xF;
  mSetWith(with);
  mSetState(IpcConnState_INIT);
  mReConnect = reconnect;
  mPort = port;
  mBottleNeck = uFalse;
  mNeedStatistics = entity != nullptr && entity->mChoice == IpcEntityChoice_IPCRDM ? uTrue : uFalse;
  mConnArrayID = connArrayID;
  mArrayID = -1;
  if (choice == IpcConnChoice_Loop) {
    char name[BkLoopConn::kNameLen];
    snprintf(name, sizeof(name), "%d_%04X_%d.loop", static_cast<int>(phid.u.mHostID),
             static_cast<unsigned>(phid.u.mBlkID), static_cast<int>(phid.u.mInstID));
    BkLoopOpt opt;
    bkLoopSetDefault(&opt);
    opt.mQueueLen = entity != nullptr ? entity->mLoopConnQLen : IPC_DEFAULT_QLEN;
    opt.mName = name;
    opt.userPtr = this;
    opt.mGrow = 0;
    uc.mLoop = nullptr;
    BkRtn r = bkLoopConnRequestConnection(entity != nullptr ? entity->mWorld : nullptr,
                                          ipcLoopHandleRead, ipcLoopHandleEvt, &uc.mLoop, &opt);
    if (r != bkRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN, "<IpcConn::IpcConn> bkLoopConnRequestConnection Fail. err(%u)",
           static_cast<unsigned>(r));
      uc.mLoop = nullptr;
      return uFalse;
    }
    ULOG(LIBIPCA, DEB3, "<IpcConn::IpcConn> bkLoopConnRequestConnection Success Name(%s) QLen(%d)",
         name, static_cast<int>(opt.mQueueLen));
  }
  ULOG(LIBIPCA, DEB3, "<IpcConn::IpcConn> new (0x%p)[%s]", static_cast<void *>(this), mPrintInfo());
  return uTrue;
}

char *IpcConn::mPrintInfo() {
  static char sBuf[512];
  char ph[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilPhAddID2Str(mPhID, ph);
  int n = 0;
  if (mChoice() == IpcConnChoice_TCP) {
    if (uc.mTCP != nullptr) {
      BkCTCPConnInfo info;
      if (bkCTCPConnGetInfo(uc.mTCP, &info) != bkRtn_SUCCESS) {
        ULOG(LIBIPCA, MIN, "mPrintInfo : bkCTCPConnGetInfo fail");
        sBuf[0] = '\0';
        return sBuf;
      }
      char loc[128], rem[128];
      n = snprintf(sBuf, sizeof(sBuf), "TCP,%s,%s,with(%s) local(%s) remote(%s) fd(%d)",
                   ipcUtilConnClass2Str(mClass()), ipcUtilConnState2Str(mState()),
                   ipcUtilConnWith2Str(mWith()),
                   bkUtilGetSockAddr(&info.mLocAddr.mBkAddr, uFalse, loc, sizeof(loc)),
                   bkUtilGetSockAddr(&info.mPeerAddr.mBkAddr, uFalse, rem, sizeof(rem)), info.mFd);
    } else {
      n = snprintf(sBuf, sizeof(sBuf), "TCP,%s,%s,with(%s)", ipcUtilConnClass2Str(mClass()),
                   ipcUtilConnState2Str(mState()), ipcUtilConnWith2Str(mWith()));
    }
  } else if (mChoice() == IpcConnChoice_Loop) {
    n = snprintf(sBuf, sizeof(sBuf), "Loop");
  } else {
    snprintf(sBuf, sizeof(sBuf), "Invalid Conn choice(%d)", static_cast<int>(mChoice()));
    return sBuf;
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof(sBuf)) n = static_cast<int>(strlen(sBuf));
  snprintf(sBuf + n, sizeof(sBuf) - static_cast<size_t>(n), " phid[%s] aidx=%d", ph,
           static_cast<int>(mArrayID));
  return sBuf;
}

uint32_t IpcConn::mGetRdmInst() {
  return mWith() == IpcConnWith_IPCRDM ? mPhID.u.mInstID : 0xFFFFFFFFu;
}

void IpcConn::mSwitchStat() {
  mStatPrev = mStatCur;
  memset(&mStatCur, 0, sizeof(mStatCur));
  if (mNeedStatistics != uTrue) mStatPrev.report(this);
}

// ---- sending

void IpcConn::mAfterSend(uint32_t length) {
  if (mChoice() != IpcConnChoice_TCP || uc.mTCP == nullptr) return;
  GenPool *pool = nullptr;
  if (bkCTCPConnGetOutgoingQ(uc.mTCP, &pool) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "bkCTCPConnGetOutgoingQ  fail");
  } else if (pool != nullptr) {  // none yet: nothing has had to wait
    char buf[128] = "";
    if (mBottleNeck != uTrue && pool->mCurPCount > IPC_CONN_BOTTLENECK_PKTS) {
      mBottleNeck = uTrue;
      ULOG(APP, CRIT,
           "<IpcConn::mSend> conn=%s pk_count=%d rem_space=%d q_size=%d enter in bottleneck",
           peerText(uc.mTCP, buf, sizeof(buf)), static_cast<int>(pool->mCurPCount),
           static_cast<int>(pool->mRemSpace), static_cast<int>(pool->mQueueSize));
    } else if (mBottleNeck == uTrue && pool->mCurPCount < IPC_CONN_BOTTLENECK_PKTS) {
      mBottleNeck = uFalse;
      ULOG(APP, CRIT,
           "<IpcConn::mSend> conn=%s pk_count=%d rem_space=%d q_size=%d exit from bottleneck",
           peerText(uc.mTCP, buf, sizeof(buf)), static_cast<int>(pool->mCurPCount),
           static_cast<int>(pool->mRemSpace), static_cast<int>(pool->mQueueSize));
    }
  }
  if (mNeedStatistics == uTrue) mStatCur.updateOnSend(this, length);
}

Boolean IpcConn::mSend(char *buff, uint32_t buffLen) {
  if (uc.mTCP == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mSend> uc.mTCP is NULL");
    return uFalse;
  }
  if (mChoice() != IpcConnChoice_TCP) {
    ULOG(LIBIPCA, MIN, "Invalid Conn Choice(%d)", static_cast<int>(mChoice()));
    return uFalse;
  }
  // The head's own length decides how much is converted: never more than is written.
  if (buff == nullptr || buffLen < IPC_MSG_HEAD_LEN || buffLen > IPC_MSG_STREAM_MAX_LEN ||
      headOf(buff)->mBodyLen != buffLen - IPC_MSG_HEAD_LEN) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mSend> invalid message length(%u)/(%u). conn(%s)", buffLen,
         IPC_MSG_STREAM_MAX_LEN, mPrintInfo());
    return uFalse;
  }
  ipcConnHtoN(buff);
  BkCTCPConn *tconn = uc.mTCP;
  BkRtn r = bkCTCPConnSend(tconn, buff, buffLen, uFalse);
  ipcConnNtoH(buff);
  if (r != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "mTCP->mSend(%d) Fail. conn(%s)", static_cast<int>(buffLen), mPrintInfo());
    return uFalse;
  }
  mAfterSend(buffLen);
  return uTrue;
}

// ---- authentication

Boolean IpcConn::mSendAuth() {
  alignas(8) static char sReq[kAuthReqLen];
  memset(sReq, 0, sizeof(sReq));
  IpcMsgHead *h = headOf(sReq);
  IpcEntity *entity = mEntity;
  h->mMsgID = _IPC_MSG_ID_REQ_AUTH_;
  h->mSrcID.value = entity != nullptr ? entity->mMyPhID.value : IPC_ADDR_DEFAULT;
  IpcPhysicalID dest = mPhID;
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  h->mDestID.value = dest.value;
  h->mSeqNum = 0;
  h->mUserParm = 0;
  h->mBodyLen = 16;
  IpcInternalReqAuthType body;
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.mAccessID =
      ipcConnAccessWord(h->mSrcID.value, h->mDestID.value,
                        entity != nullptr ? entity->mAccessMult : IPC_ACCESS_MULT_DEFAULT);
  body.mPhID.value = 0;
  body.mPort = entity != nullptr ? entity->mMyPort : 0;
  body.mOutBuffSize = entity != nullptr ? entity->mOutBuffSize : 0;
  memcpy(sReq + IPC_MSG_HEAD_LEN, &body, sizeof(body));
  if (uc.mTCP == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mSend> uc.mTCP is NULL");
    ULOG(LIBIPCA, MIN, "<IpcConn::mSendAuth> fail");
    return uFalse;
  }
  if (mChoice() != IpcConnChoice_TCP) {
    ULOG(LIBIPCA, MIN, "Invalid Conn Choice(%d)", static_cast<int>(mChoice()));
    return uFalse;
  }
  ipcConnHtoN(sReq);
  BkRtn r = bkCTCPConnSend(uc.mTCP, sReq, kAuthReqLen, uFalse);
  ipcConnNtoH(sReq);
  if (r != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "mTCP->mSend(%d) Fail. conn(%s)", static_cast<int>(kAuthReqLen),
         mPrintInfo());
    ULOG(LIBIPCA, MIN, "<IpcConn::mSendAuth> fail");
    return uFalse;
  }
  mAfterSend(kAuthReqLen);
  return uTrue;
}

Boolean IpcConn::mIsWatcterReq(char *buffer, uint32_t length) {
  if (buffer == nullptr || length < 4) return uFalse;
  return headOf(buffer)->mMsgID == _IPC_MSG_ID_REQ_WATCHER_ ? uTrue : uFalse;
}

Boolean IpcConn::mCheckAuthReq(char *buffer, uint32_t length) {
  IpcEntity *entity = mEntity;
  IpcMsgHead *h = authHead(buffer, length, kAuthReqLen, _IPC_MSG_ID_REQ_AUTH_, "mCheckAuthReq");
  if (h == nullptr) return uFalse;
  IpcInternalReqAuthType req;
  memcpy(&req, buffer + IPC_MSG_HEAD_LEN, sizeof(req));
  if (req.mAccessID != ipcConnAccessWord(h->mSrcID.value, h->mDestID.value, entity->mAccessMult)) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuthReq> access check fail. conn(%s)", mPrintInfo());
    return uFalse;
  }
  mPhID.value = h->mSrcID.value;
  uint32_t blk = mPhID.u.mBlkID;
  if (blk == entity->mBlkIdIPCRDM)
    mSetWith(IpcConnWith_IPCRDM);
  else if (blk == entity->mBlkIdIPCSM)
    mSetWith(IpcConnWith_IPCSM);
  else
    mSetWith(IpcConnWith_App);
  if (req.mOutBuffSize != 0 && (mWith() == IpcConnWith_IPCRDM || mWith() == IpcConnWith_App) &&
      entity->mChoice == IpcEntityChoice_IPCRDM) {
    ULOG(LIBIPCA, DEB3, "%s > RqAuth->mOutBuffSize (%d)", "mCheckAuthReq",
         static_cast<int>(req.mOutBuffSize));
    if (mResizeOutBuff(req.mOutBuffSize, uFalse) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuthReq> mResizeOutBuff(%d) Fail",
           static_cast<int>(req.mOutBuffSize));
      return uFalse;
    }
  }
  Boolean isOK = uTrue;
  if (entity->mChoice == IpcEntityChoice_IPCSM && mWith() == IpcConnWith_App &&
      entity->mNotifyBlkInfoFromAppFn != nullptr &&
      entity->mNotifyBlkInfoFromAppFn(entity, mPhID, req.mPort) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuthReq> mNotifyBlkInfoFromAppFn() Fail. conn(%s)",
         mPrintInfo());
    isOK = uFalse;
  }
  alignas(8) char res[kAuthResLen];
  memset(res, 0, sizeof(res));
  IpcMsgHead *r = headOf(res);
  r->mMsgID = _IPC_MSG_ID_RES_AUTH_;
  r->mSrcID = h->mDestID;
  r->mDestID = h->mSrcID;
  r->mSeqNum = 0;
  r->mUserParm = 0;
  r->mBodyLen = 12;
  IpcInternalResAuthType body = {isOK, 0, req.mOutBuffSize};
  memcpy(res + IPC_MSG_HEAD_LEN, &body, sizeof(body));
  if (mSend(res, kAuthResLen) != uTrue) {
    ULOG(LIBIPCA, MIN, "mSend(0x%x, %d) Fail. conn(%s)", _IPC_MSG_ID_RES_AUTH_,
         static_cast<int>(kAuthResLen), mPrintInfo());
    return uFalse;
  }
  ULOG(LIBIPCA, DEB0, "send back IpcInternalResAuth, conn(%s) isOK(%d)", mPrintInfo(),
       static_cast<int>(isOK));
  return uTrue;
}

Boolean IpcConn::mCheckAuthRes(char *buffer, uint32_t length) {
  IpcEntity *entity = mEntity;
  IpcMsgHead *h = authHead(buffer, length, kAuthResLen, _IPC_MSG_ID_RES_AUTH_, "mCheckAuthRes");
  if (h == nullptr) return uFalse;
  IpcInternalResAuthType res;
  memcpy(&res, buffer + IPC_MSG_HEAD_LEN, sizeof(res));
  if (res.mIsOK == uFalse) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuthRes> Authentication Fail. conn(%s)", mPrintInfo());
    return uFalse;
  }
  if (res.mOutBuffSize != 0 && mWith() == IpcConnWith_IPCRDM &&
      (entity->mChoice == IpcEntityChoice_IPCRDM || entity->mChoice == IpcEntityChoice_App) &&
      mResizeOutBuff(res.mOutBuffSize, uFalse) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuthRes> mResizeOutBuff(%d) Fail",
         static_cast<int>(res.mOutBuffSize));
    return uFalse;
  }
  return uTrue;
}

Boolean IpcConn::mCheckAuth(char *buffer, uint32_t length) {
  if (buffer == nullptr || mEntity == nullptr) {
    ULOG(LIBIPCA, MIN, "Invalid NULL for IpcConn::mCheckAuth()");
    return uFalse;
  }
  if (mClass() == IpcConnClass_GClient) {
    if (mCheckAuthReq(buffer, length) != uTrue) {
      ULOG(LIBIPCA, MIN, "ipcConn->mCheckAuthReq() Fail. conn(%s)", mPrintInfo());
      return uFalse;
    }
    return uTrue;
  }
  if (mClass() == IpcConnClass_Client) {
    if (mCheckAuthRes(buffer, length) != uTrue) {
      ULOG(LIBIPCA, MIN, "ipcConn->mCheckAuthRes() Fail. conn(%s)", mPrintInfo());
      return uFalse;
    }
    return uTrue;
  }
  ULOG(LIBIPCA, MIN, "<IpcConn::mCheckAuth> Invalid conn class(%s)",
       ipcUtilConnClass2Str(mClass()));
  return uFalse;
}

Boolean IpcConn::mHandleAuthIngConn(char *buffer, uint32_t length) {
  IpcEntity *entity = mEntity;
  // The first message decides: the connection waits no more, whatever it holds.
  if (entity != nullptr) entity->mAuthWaitEnd(this);
  if (mCheckAuth(buffer, length) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCheckAuth() Fail. conn(%s)", mPrintInfo());
    ipcConnMakeClosed(this, IpcConnState_AUTH_FAIL, uFalse);
    return uFalse;
  }
  ULOG(LIBIPCA, INFO, "mCheckAuth() OK conn(%s)", mPrintInfo());
  mSetState(IpcConnState_CONNECTED);
  if (mArrayID < 0 || mWith() == IpcConnWith_IPCSM) {
    Boolean ok = uFalse;
    switch (mWith()) {
      case IpcConnWith_IPCRDM:
        ok = entity->mSet2RdmArray(this);
        break;
      case IpcConnWith_App:
        ok = entity->mSet2AppArray(this);
        break;
      case IpcConnWith_IPCSM:
        entity->mSmConn = this;
        ok = uTrue;
        break;
      default:
        ULOG(LIBIPCA, MIN, "<ipcConnSet2EntityConnArray> Invalid conn with(%s)",
             ipcUtilConnWith2Str(mWith()));
    }
    if (ok != uTrue) {
      ULOG(LIBIPCA, MIN,
           "<IpcConn::mHandleAuthIngConn> ipcConnSet2EntityConnArray() Fail. conn(%s)",
           mPrintInfo());
      return uFalse;
    }
  }
  entity->mCheckEntityState(this, 1);
  if (entity->mEventHandlerFn != nullptr)
    entity->mEventHandlerFn(entity, this, IpcConnState_CONNECTED);
  if (entity->mChoice == IpcEntityChoice_App) {
    if (mWith() == IpcConnWith_IPCRDM) {
      if (ipcInternalSendIpcInternalReqRdmChn(entity, this) != uTrue) {
        ULOG(LIBIPCA, MIN,
             "<IpcConn::mHandleAuthIngConn> ipcUtilSendIpcInternalReqRdmChn() Fail. conn(%s)",
             mPrintInfo());
        return uFalse;
      }
    } else if (mWith() == IpcConnWith_IPCSM) {
      if (ipcInternalSendMyRdmChnInfo(entity) != uTrue) {
        ULOG(LIBIPCA, MIN, "<IpcConn::mHandleAuthIngConn> ipcInternalSendMyRdmChnInfo() Fail");
        return uFalse;
      }
      if (entity->mNotifyHostStateFn != nullptr &&
          ipcInternalSendCtlRegHostStatNotify(entity) != uTrue) {
        ULOG(LIBIPCA, MIN,
             "<IpcConn::mHandleAuthIngConn> ipcInternalSendCtlRegHostStatNotify() Fail");
        return uFalse;
      }
    }
  }
  return uTrue;
}

// ---- receiving

void IpcConn::mHandleRead(char *buffer, uint32_t length) {
  if (mState() == IpcConnState_INIT) {
    ULOG(LIBIPCA, MIN, "Invalid State for IpcConn::mHandleRead. conn(%s)", mPrintInfo());
    return;
  }
  ipcConnNtoH(buffer);
  mStatCur.updateOnRecv(this, length);
  if (mState() == IpcConnState_AUTH_ING) {
    if (mHandleAuthIngConn(buffer, length) != uTrue)
      ULOG(LIBIPCA, MIN, "<IpcConn::mHandleRead> mHandleAuthIngConn() Fail conn(%s)", mPrintInfo());
    return;
  }
  if (mWith() == IpcConnWith_IPCRDM) headOf(buffer)->mSrcID.u.mRdmID = mPhID.u.mInstID & 0xF;
  reinterpret_cast<IpcMsg *>(buffer)->mMsgHandle(mEntity, this);
}

void ipcConnCTCPHandleRead(BkCTCPEntity *entity, BkCTCPConn *tconn, char *buffer,
                           unsigned int length) {
  if (entity == nullptr || tconn == nullptr || buffer == nullptr) {
    ULOG(LIBIPCA, MIN, "Invalid NULL for ipcConnTCPHandleRead()");
    return;
  }
  void *p = nullptr;
  if (bkCTCPConnGetUserPtr(tconn, &p) != bkRtn_SUCCESS || p == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcConnCTCPHandleRead : bkCTCPConnGetUserPtr fail");
    return;
  }
  IpcConn *conn = static_cast<IpcConn *>(p);
  void *ent = nullptr;
  bkCTCPGetUserPtr(entity, &ent);
  // A message on a connection this entity no longer holds (its transport outlived it).
  if (conn->uc.mTCP != tconn) {
    ULOG(LIBIPCA, MIN, "Invalid State for IpcConn::mHandleRead. conn(%s)", conn->mPrintInfo());
    return;
  }
  conn->mEntity = static_cast<IpcEntity *>(ent);
  conn->mHandleRead(buffer, length);
}

// ---- the accepted connection

IpcConn *IpcConn::sSetGCliConn(IpcEntity *entity, BkCTCPConn *tconn) {
  if (entity == nullptr || tconn == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcConn::sSetGCliConn> Invalid NULL input");
    return nullptr;
  }
  IpcConn blank;
  uint32_t idx = 0;
  IpcConn *c = entity->mConnArray->mSet(&blank, nullptr, &idx);
  if (c == nullptr) {
    ULOG(LIBIPCA, CRIT, "<IpcConn::sSetGCliConn> mConnArray->mSet fail");
    return nullptr;
  }
  BkCTCPConnInfo info;
  if (bkCTCPConnGetInfo(tconn, &info) != bkRtn_SUCCESS || info.mType != bkCTCPConnTypeTCP) {
    ULOG(LIBIPCA, MIN, "<IpcConn::sSetGCliConn> unknown type [%u]",
         static_cast<unsigned>(info.mType));
    entity->mConnArray->mReset(idx);
    return nullptr;
  }
  c->mEntity = entity;
  c->mPrimitive.value = 0;
  c->mPrimitive.u.mChoice = IpcConnChoice_TCP;
  c->mPrimitive.u.mClass = IpcConnClass_GClient;
  c->mSetWith(IpcConnWith_NotDetermined);
  c->mSetState(IpcConnState_AUTH_ING);
  c->uc.mTCP = tconn;
  c->mArrayID = -1;
  c->mConnArrayID = idx;
  c->mNeedStatistics = entity->mChoice == IpcEntityChoice_IPCRDM ? uTrue : uFalse;
  bkCTCPConnSetUserPtr(tconn, c);
  return c;
}

// ---- transport events

void ipcConnCTCPHandleEvent(BkCTCPEntity *entity, BkCTCPConn *tconn, BkCTCPState state) {
  if (entity == nullptr || tconn == nullptr) {
    ULOG(LIBIPCA, MIN, "Invalid NULL for ipcConnTCPHandleEvent()");
    return;
  }
  char st[24];
  ULOG(LIBIPCA, INFO, "<ipcConnTCPHandleEvent> tcp(%s) state(%s)",
       bkCTCPConnPrintInfo(tconn, nullptr, 0), bkCTCPState2Str(state, st));
  void *ent = nullptr;
  bkCTCPGetUserPtr(entity, &ent);
  IpcEntity *ipc = static_cast<IpcEntity *>(ent);
  void *p = nullptr;
  bkCTCPConnGetUserPtr(tconn, &p);
  IpcConn *conn = static_cast<IpcConn *>(p);
  if (ipc == nullptr) return;
  EnumIpcConnState s = ipcUtilBkCTCPSt2IpcSt(state);

  switch (state) {
    case bkCTCPStateINIT:
      return;
    case bkCTCPStateLISTEN:
      if (conn == nullptr) return;
      conn->uc.mTCP = tconn;
      conn->mSetState(IpcConnState_LISTEN);
      if (ipc->mEventHandlerFn != nullptr) ipc->mEventHandlerFn(ipc, conn, IpcConnState_LISTEN);
      return;
    case bkCTCPStateCONNECTED:
      if (tconn->mChoice == bkCTCPChoiceGClient) {
        IpcConn *accepted = IpcConn::sSetGCliConn(ipc, tconn);
        if (accepted == nullptr) {
          ULOG(LIBIPCA, MIN, "<ipcConnTCPHandleEvent> IpcConn::sSetGCliConn(%s) Fail",
               bkCTCPConnPrintInfo(tconn, nullptr, 0));
          bkCTCPRequestDisConn(entity, tconn);
          return;
        }
        ipc->mAuthWaitAdd(accepted);
        return;
      }
      if (tconn->mChoice == bkCTCPChoiceClient) {
        if (conn == nullptr) return;
        conn->uc.mTCP = tconn;
        conn->mSetState(IpcConnState_AUTH_ING);
        if (conn->mRetryTmID != 0) {
          if (bkTTmCancel(conn->mRetryTmID) != bkRtn_SUCCESS) {
            ULOG(LIBIPCA, MIN, "<ipcConnTCPHandleEvent> skPTmCancel(%d) Fail",
                 static_cast<int>(conn->mRetryTmID));
            return;
          }
          conn->mRetryTmID = 0;
        }
        if (conn->mSendAuth() != uTrue) {
          ULOG(LIBIPCA, MIN, "<ipcConnTCPHandleEvent> conn->mSendAuth() Fail. conn(%s)",
               conn->mPrintInfo());
          ipcConnMakeClosed(conn, IpcConnState_ABORT, uFalse);
          return;
        }
        ULOG(LIBIPCA, DEB0, "<ipcConnTCPHandleEvent> ipcConn->mSendAuth() OK. conn(%s)",
             conn->mPrintInfo());
        return;
      }
      ULOG(LIBIPCA, MIN,
           "<ipcConnTCPHandleEvent> Invalid tcp_conn choice(%d) for "
           "skTCPStateCONNECTED",
           static_cast<int>(tconn->mChoice));
      return;
    case bkCTCPStateOVERFLOW:
      if (conn != nullptr && ipc->mEventHandlerFn != nullptr)
        ipc->mEventHandlerFn(ipc, conn, IpcConnState_OVERFLOW);
      return;
    default:
      break;
  }

  // Closed: CLOSE, ABORT, CANCEL, FDMAX, RSVD, BADDATA. A connection this entity no longer
  // holds is left alone.
  if (conn == nullptr || conn->mEntity == nullptr || conn->uc.mTCP != tconn) return;
  if (conn->mWith() == IpcConnWith_IPCRDM && ipc->mChoice == IpcEntityChoice_App) {
    EnumIpcConnState old = conn->mState();
    conn->mSetState(s);
    if (ipcInternalSendIpcInternalReqRdmChn(ipc, conn) != uTrue)
      ULOG(LIBIPCA, MIN, "<ipcConnUnTCPHandleEvent> ipcInternalSendIpcInternalReqRdmChn() Fail");
    conn->mSetState(old);
  }
  ipc->mCheckEntityState(conn, -1);
  Boolean keep = conn->mReConnect == uTrue && s != IpcConnState_FDMAX ? uTrue : uFalse;
  IpcTConnRetryInfo ri;
  memset(&ri, 0, sizeof(ri));
  if (keep == uTrue) {
    ri.mEntity = ipc;
    snprintf(ri.mLocalHostName, sizeof(ri.mLocalHostName), "%s", tconn->mLocalHostName);
    snprintf(ri.mRemoteHostName, sizeof(ri.mRemoteHostName), "%s", tconn->mHostName);
    ri.mPort = tconn->mPortNum;
    ri.mRTout = IPC_CONN_RETRY_TOUT;
    ri.mRTNum = conn->mRetryMaxNum;
    ri.mIpMode = tconn->mIPvMode;
  }
  BkCTCPChoice role = tconn->mChoice;
  int fd = tconn->mFd;
  ipcConnMakeClosed(conn, s, keep);
  if (keep == uTrue && role == bkCTCPChoiceClient) {
    conn->uc.mTCP = nullptr;
    BkTTmInfo ti;
    ti.mTimeMsec = IPC_CONN_RECONNECT_MS;
    ti.mRepeatNum = 1;
    ti.mUserPtr = conn;
    ti.mArg = &ri;
    ti.mArgSize = sizeof(ri);
    ti.mTTmHandle = ipcConnSkPTmTRetryHandleFn;
    ti.mRes = TTM_100Msec;
    unsigned int id = 0;
    if (bkTTmSet(ti, &id) == bkRtn_SUCCESS) {
      conn->mRetryTmID = id;
      ULOG(LIBIPCA, INFO,
           "<ipcConnTCPHandleEvent> skPTmSet(%d) ipcConnSkPTmTRetryHandleFn OK. "
           "tmID(%d)",
           static_cast<int>(IPC_CONN_RECONNECT_MS), static_cast<int>(id));
    } else {
      ULOG(LIBIPCA, MIN, "<ipcConnTCPHandleEvent> skPTmSet(%d) ipcConnSkPTmTRetryHandleFn Fail",
           static_cast<int>(IPC_CONN_RECONNECT_MS));
    }
    return;
  }
  ULOG(APP, CRIT,
       "<ipcConnTCPHandleEvent> bkCTCPChoiceServer so Do not try reconnection fd(%d) istate(%s)",
       fd, ipcUtilConnState2Str(s));
}

Boolean ipcConnSkPTmTRetryHandleFn(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr || tm->mArg == nullptr) return uFalse;
  IpcConn *conn = static_cast<IpcConn *>(tm->mUserPtr);
  IpcTConnRetryInfo ri;
  memcpy(&ri, tm->mArg, sizeof(ri));
  IpcEntity *entity = conn->mEntity;
  if (entity == nullptr) {
    ULOG(LIBIPCA, WARN, "<ipcConnSkPTmTRetryHandleFn> ipc_conn has already cleared. remote[%s/%d]",
         ri.mRemoteHostName, static_cast<int>(ri.mPort));
    return uFalse;
  }
  conn->mRetryTmID = 0;
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  opt.mRetryTout = ri.mRTout;
  opt.mRetryNum = ri.mRTNum;
  opt.mIsSoftClose = uTrue;
  // Names of the topology are looked up again; a name or address first used as it stands
  // (the loopback name of the own host, an address text) is used again as it was.
  BkIPvMode locMode = ri.mIpMode, remMode = ri.mIpMode;
  char loc[64], rem[64];
  resolveName(ri.mLocalHostName, loc, sizeof(loc), &locMode);
  resolveName(ri.mRemoteHostName, rem, sizeof(rem), &remMode);
  BkCTCPConn *tconn = nullptr;
  BkRtn r = bkCTCPRequestConnection(entity->mCTCPEntity, remMode, rem, ri.mPort,
                                    loc[0] != '\0' ? loc : nullptr, 0, conn, &opt, &tconn);
  if (r == bkRtn_SUCCESS && tconn != nullptr) {
    conn->uc.mTCP = tconn;
    ULOG(LIBIPCA, DEB0,
         "<ipcConnSkPTmTRetryHandleFn> conn->u.mTCP = entity->mTCPEntity->mRequestConnection("
         "r[%s],port[%d],l[%s], rtNum[%d]) OK. tmID(%d)",
         rem, static_cast<int>(ri.mPort), loc, static_cast<int>(ri.mRTNum),
         static_cast<int>(tm->mTmID));
    return uFalse;
  }
  ULOG(LIBIPCA, MIN,
       "<ipcConnSkPTmTRetryHandleFn> conn->u.mTCP = entity->mTCPEntity->mRequestConnection("
       "r[%s],port[%d],l[%s]) Fail",
       rem, static_cast<int>(ri.mPort), loc);
  BkTTmInfo ti;
  ti.mTimeMsec = IPC_CONN_RECONNECT_MS;
  ti.mRepeatNum = 1;
  ti.mUserPtr = conn;
  ti.mArg = &ri;
  ti.mArgSize = sizeof(ri);
  ti.mTTmHandle = ipcConnSkPTmTRetryHandleFn;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  if (bkTTmSet(ti, &id) == bkRtn_SUCCESS) {
    ri.mTmID = id;
    conn->mRetryTmID = id;
  }
  return uFalse;
}

// ---- close and deletion

void ipcConnMakeClosed(IpcConn *conn, EnumIpcConnState s, Boolean doNotDelete) {
  if (conn == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcConnMakeClosed> Invalid NULL input");
    return;
  }
  IpcEntity *entity = conn->mEntity;
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcConnMakeClosed> Already closed conn");
    return;
  }
  ULOG(LIBIPCA, INFO, "<ipcConnMakeClosed> conn=%s, st=%s, doNotDelete=%d", conn->mPrintInfo(),
       ipcUtilConnState2Str(s), static_cast<int>(doNotDelete));
  if (!(conn->mClass() == IpcConnClass_GClient && conn->mState() == IpcConnState_AUTH_ING)) {
    if (entity->mEventHandlerFn != nullptr) entity->mEventHandlerFn(entity, conn, s);
    conn->mSetState(s);
  }
  switch (conn->mWith()) {
    case IpcConnWith_IPCSM:
      if (entity->mSmConn == conn) entity->mSmConn = nullptr;
      break;
    case IpcConnWith_IPCRDM:
    case IpcConnWith_App: {
      if (conn->mArrayID < 0 || doNotDelete == uTrue) break;
      bool rdm = conn->mWith() == IpcConnWith_IPCRDM;
      IpcConnPtrArray *arr = rdm ? entity->mRdmConnArray : entity->mAppConnArray;
      const char *name = rdm ? "mRdmConnArray" : "mAppConnArray";
      if (arr->mReset(static_cast<uint32_t>(conn->mArrayID)) == uTrue) {
        ULOG(LIBIPCA, DEB0, "<ipcConnMakeClosed> %s->mReset(%d) OK. conn(%s). (%d)/(%d)", name,
             static_cast<int>(conn->mArrayID), conn->mPrintInfo(), static_cast<int>(arr->mHoldNum),
             static_cast<int>(arr->mMaxEleNum));
        conn->mArrayID = -1;
      } else {
        ULOG(LIBIPCA, MIN, "<ipcConnMakeClosed> %s->mReset(%d) Fail. conn(%s) err(%s)", name,
             static_cast<int>(conn->mArrayID), conn->mPrintInfo(), errorData.string);
      }
      break;
    }
    default:
      ULOG(LIBIPCA, MIN, "<ipcConnMakeClosed> Invalid conn with(%d)",
           static_cast<int>(conn->mWith()));
  }
  if (doNotDelete == uTrue) {
    conn->uc.mTCP = nullptr;
    return;
  }
  entity->mFreeConn(conn);
}

void IpcConn::mConnClean() {
  ULOG(LIBIPCA, DEB3, "<IpcConn::~IpcConn> delete (0x%p)[%s]", static_cast<void *>(this),
       mPrintInfo());
  if (mEntity != nullptr) mEntity->mAuthWaitEnd(this);
  if (mChoice() == IpcConnChoice_Loop) {
    if (uc.mLoop != nullptr) bkLoopConnTerm(uc.mLoop);
  } else if (mChoice() == IpcConnChoice_TCP && uc.mTCP != nullptr) {
    BkCTCPConnInfo info;
    if (bkCTCPConnGetInfo(uc.mTCP, &info) == bkRtn_SUCCESS &&
        (info.mState == bkCTCPStateINIT || info.mState == bkCTCPStateCONNECTED ||
         info.mState == bkCTCPStateLISTEN) &&
        mEntity != nullptr)
      bkCTCPRequestDisConn(mEntity->mCTCPEntity, uc.mTCP);
  }
  uc.mTCP = nullptr;
  mArrayID = -1;
  mSetState(IpcConnState_INIT);
  if (mRetryTmID != 0 && mEntity != nullptr) {
    if (bkTTmCancel(mRetryTmID) != bkRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN, "IpcConn::~IpcConn bkTTmCancel(%d) Fail", static_cast<int>(mRetryTmID));
      return;
    }
  }
  mRetryTmID = 0;
  mShmLBlkInfo = nullptr;
  mEntity = nullptr;
}

Boolean IpcConn::mCleanWithSM() {
  ULOG(APP, CRIT, "<IpcConn::mCleanWithSM> @ FFS @");
  return uTrue;
}

Boolean IpcConn::mCleanWithRDM() {
  ULOG(APP, CRIT, "<IpcConn::mCleanWithRDM> @ FFS @");
  return uTrue;
}

Boolean IpcConn::mCleanWithApp() {
  ULOG(APP, CRIT, "<IpcConn::mCleanWithApp> @ FFS @");
  return uTrue;
}

Boolean IpcConn::mClean() {
  switch (mWith()) {
    case IpcConnWith_IPCSM:
      return mCleanWithSM();
    case IpcConnWith_IPCRDM:
      return mCleanWithRDM();
    case IpcConnWith_App:
      return mCleanWithApp();
    default:
      ULOG(LIBIPCA, MIN, "Invalid with(%d)", static_cast<int>(mWith()));
      return uFalse;
  }
}

Boolean IpcConn::mResizeOutBuff(uint32_t queueSize, Boolean forced) {
  ULOG(LIBIPCA, DEB3, "mResizeOutBuff call (%d)", static_cast<int>(queueSize));
  if (uc.mTCP == nullptr) {
    ULOG(LIBIPCA, MIN, "mResizeOutBuff : Invalid IpcConn. union conn = NULL");
    return uFalse;
  }
  GenPool *pool = nullptr;
  // A TCP connection on which no message has waited has no queue yet, only its future size.
  uint32_t unmade = 0;
  if (mChoice() == IpcConnChoice_TCP) {
    bkCTCPConnGetOutgoingQ(uc.mTCP, &pool);
    if (pool == nullptr) bkCTCPConnGetOutgoingQLen(uc.mTCP, &unmade);
  } else if (mChoice() == IpcConnChoice_Loop) {
    bkLoopConnGetOutgoingQ(uc.mLoop, &pool);
  } else {
    ULOG(LIBIPCA, MIN, "mResizeOutBuff : Invalid Primitive Choice(%d)",
         static_cast<int>(mChoice()));
    return uFalse;
  }
  if (pool == nullptr && unmade == 0) {
    ULOG(LIBIPCA, MIN, "mResizeOutBuff : no curPool");
    return uFalse;
  }
  const uint32_t oldSize = pool != nullptr ? pool->mQueueSize : unmade;
  if (forced != uTrue && oldSize >= queueSize) {
    ULOG(LIBIPCA, INFO, "Current outgoing queueuLen(%d) >= req queueLen(%d). so not change",
         static_cast<int>(oldSize), static_cast<int>(queueSize));
    return uTrue;
  }
  GenPool *clone = nullptr;
  if (pool == nullptr ? bkCTCPConnSetOutgoingQLen(uc.mTCP, queueSize) != bkRtn_SUCCESS
                      : pool->mClone(&clone, queueSize) != uTrue || clone == nullptr) {
    ULOG(LIBIPCA, MIN, "GenPool->mClone(%d) Fail. err(%s)", static_cast<int>(queueSize),
         errorData.string);
    return uFalse;
  }
  if (clone != nullptr) {
    if (mChoice() == IpcConnChoice_TCP)
      bkCTCPConnSetOutgoingQ(uc.mTCP, clone);
    else
      bkLoopConnSetOutgoingQ(uc.mLoop, clone);
  }
  ULOG(LIBIPCA, DEB0, "Outgoing Pool (%d) = > (%d) Changed", static_cast<int>(oldSize),
       static_cast<int>(queueSize));
  delete pool;
  return uTrue;
}

// ---- the loop connection

void ipcLoopHandleRead(BkLoopConn *loop, char *buffer, uint32_t length) {
  void *p = nullptr;
  if (loop == nullptr || buffer == nullptr || bkLoopConnGetUserPtr(loop, &p) != bkRtn_SUCCESS ||
      p == nullptr || length < IPC_MSG_HEAD_LEN)
    return;
  IpcConn *conn = static_cast<IpcConn *>(p);
  // Handlers are given a whole message record: the loop hands over a buffer only as long as
  // the message. Loop messages are delivered one at a time, never from inside a handler.
  static IpcMsg *sRecv = new (std::nothrow) IpcMsg();
  if (sRecv == nullptr || length > sizeof(IpcMsg)) return;
  memcpy(static_cast<void *>(sRecv), buffer, length);
  sRecv->mMsgHandle(conn->mEntity, conn);
}

void ipcLoopHandleEvt(BkLoopConn *loop, BkLoopConnState state) {
  void *p = nullptr;
  if (loop == nullptr || bkLoopConnGetUserPtr(loop, &p) != bkRtn_SUCCESS || p == nullptr) return;
  IpcConn *conn = static_cast<IpcConn *>(p);
  IpcEntity *entity = conn->mEntity;
  if (entity == nullptr) return;
  switch (state) {
    case bkLoopConnState_CONNECTED:
      if (entity->mEventHandlerFn != nullptr)
        entity->mEventHandlerFn(entity, conn, IpcConnState_CONNECTED);
      break;
    case bkLoopConnState_OVERFLOW:
      if (entity->mEventHandlerFn != nullptr)
        entity->mEventHandlerFn(entity, conn, IpcConnState_OVERFLOW);
      break;
    case bkLoopConnState_ABORT:
      if (entity->mEventHandlerFn != nullptr)
        entity->mEventHandlerFn(entity, conn, IpcConnState_ABORT);
      if (entity->mLoopConn != nullptr) {
        IpcConn *lc = entity->mLoopConn;
        entity->mLoopConn = nullptr;
        entity->mFreeConn(lc);
      }
      break;
    default:
      break;
  }
}

void ipcConnMcHandleRead(BkMcUDP *udp) {
  ULOG(APP, CRIT, "<ipcConnMcHandleRead> conn(0x%08x) @FFS",
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(udp)));
}
