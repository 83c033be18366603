/*
 * Turns flat function calls into checked operations on an IpcEntity: start-up and shutdown,
 * sending, opening and closing connections, reachability queries and callback registration.
 * ipcInit builds the entity and publishes it in g_IpcEntity, next to a shared message in g_IpcMsg,
 * so it has to succeed before any call that falls back to those globals. The sending functions
 * prepare a message head where needed and meet in sendLogged, which hands the message to the
 * entity's mSend. Functions check their arguments first, log what is wrong under LIBIPCA and
 * return an IpcRtn code.
 */
#include "platform/Ipc/IpcApp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcMsg.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// An explicit entity wins over the process one. The result is still null when neither exists, as
// before ipcInit or after the process entity was ended, so callers test it before use.
IpcEntity *entityOr(IpcEntity *pEntity) { return pEntity != nullptr ? pEntity : g_IpcEntity; }

// The send path with the interface's log lines.
IpcRtn sendLogged(IpcEntity *entity, IpcMsg *msg, IpcConn *conn, int32_t *rdmID) {
  // The result is stored before its sign is tested, so a failed send leaves mSend's own negative
  // value in *rdmID. Zero counts as sent: 0 returns ipcRtn_SUCCESS with relay id 0, while -1
  // returns ipcRtn_BADVAL.
  int32_t r = entity->mSend(msg, conn);
  *rdmID = r;
  if (r < 0) {
    ULOG(LIBIPCA, MIN, "ipcSend : send message(%s) Fail", ipcUtilMsgHead2Str(&msg->mHead));
    return ipcRtn_BADVAL;
  }
  ULOG(LIBIPCA, INFO, "ipcSend : send message(%s) OK. rdmID[%d]", ipcUtilMsgHead2Str(&msg->mHead),
       static_cast<int>(r));
  return ipcRtn_SUCCESS;
}

// Writes only the five head fields named here and leaves the body alone, so the caller must have
// put msgSize bytes of body into the same message beforehand. The ids arrive as raw 32-bit values,
// which lets physical, virtual server and virtual cluster addresses share this one helper.
void fillHead(IpcMsg *msg, IpcMsgID msgID, uint16_t msgSize, uint32_t src, uint32_t dest,
              uint32_t seqNo) {
  msg->mHead.mMsgID = msgID;
  msg->mHead.mBodyLen = msgSize;
  msg->mHead.mSrcID.value = src;
  msg->mHead.mDestID.value = dest;
  msg->mHead.mSeqNum = ipcMsgSeqNum(seqNo);
}

}  // namespace

// ---- start-up

IpcRtn ipcInitOptSetDefault(IpcInitOpt *opt) {
  if (opt == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcInit : null input(%p)", static_cast<void *>(opt));
    return ipcRtn_BADVAL;
  }
  opt->mConnQLen = IPC_DEFAULT_QLEN;
  opt->mLoopConnQLen = IPC_DEFAULT_QLEN;
  // These two counts suit the choices other than IpcEntityChoice_IPCRDM. For that one the short
  // ipcInit raises them to 4 and 80, but a caller who passes its own options to the long ipcInit
  // has to raise them itself.
  opt->mInterConnNum = 1;
  opt->mIntraConnNum = 4;
  opt->mOpRcvNum = 1;
  opt->mOutBuffSize = IPC_DEFAULT_QLEN;
  return ipcRtn_SUCCESS;
}

// Short form for callers without options: it builds the defaults for the choice on the stack and
// passes them to the long form, which does the remaining checks and the construction.
IpcRtn ipcInit(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
               void *userPtr, IpcEntityChoice choice, IpcEntity **ppEntity) {
  // The valid range includes IpcEntityChoice_IPCSM and excludes IpcEntityChoice_LAST_VAL, so a new
  // kind of entity must be numbered between them to be accepted here and in the long form.
  if (choice < IpcEntityChoice_IPCSM || choice >= IpcEntityChoice_LAST_VAL) {
    ULOG(LIBIPCA, MIN, "ipcInit : invalid choice [%u]", static_cast<unsigned>(choice));
    return ipcRtn_BADVAL;
  }
  IpcInitOpt opt;
  // The result needs no test, since the only failure is a null pointer and &opt is never null.
  ipcInitOptSetDefault(&opt);
  if (choice == IpcEntityChoice_IPCRDM) {
    opt.mInterConnNum = 4;
    opt.mIntraConnNum = 80;
  }
  return ipcInit(world, blkName, instID, msgHandler, userPtr, &opt, choice, ppEntity);
}

IpcRtn ipcInit(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
               void *userPtr, IpcInitOpt *opt, IpcEntityChoice choice, IpcEntity **ppEntity) {
  // Tested again because the long form is also called directly, without passing through the short
  // one.
  if (choice < IpcEntityChoice_IPCSM || choice >= IpcEntityChoice_LAST_VAL) {
    ULOG(LIBIPCA, MIN, "ipcInit : invalid choice [%u]", static_cast<unsigned>(choice));
    return ipcRtn_BADVAL;
  }
  // userPtr and ppEntity are left out of this test: the first is only handed on to the entity, and
  // a null ppEntity means the caller will rely on g_IpcEntity.
  if (world == nullptr || blkName == nullptr || msgHandler == nullptr || opt == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcInit : null input(%p,%p,%p, %p)", static_cast<void *>(world),
         static_cast<const void *>(blkName), static_cast<void *>(msgHandler),
         static_cast<void *>(opt));
    return ipcRtn_BADVAL;
  }
  ULOG(LIBIPCA, DEB3,
       "ConnQLen(%u) InterConnNum(%u) IntraConnNum(%u) OpRcvNum(%u) LoopConnQLen(%u)",
       opt->mConnQLen, opt->mInterConnNum, opt->mIntraConnNum, opt->mOpRcvNum, opt->mLoopConnQLen);
  IpcEntity *entity = new (std::nothrow)
      IpcEntity(world, blkName, instID, msgHandler, userPtr, *opt, choice, uTrue);
  // The global is set before the entity is known to be valid and is taken back below on failure. A
  // later successful ipcInit replaces the pointer without deleting the earlier entity, which is
  // then reached only through the pointer its caller received in ppEntity.
  g_IpcEntity = entity;
  // Two failures meet here: the nothrow allocation gave null, or the constructor ran but left
  // mIsValid unset. One branch serves both because deleting a null pointer does nothing.
  if (entity == nullptr || entity->mIsValid != uTrue) {
    ULOG(LIBIPCA, MIN, "entity = new IpcEntity(%s,%s_%d) Fail", ipcUtilEntityChoice2Str(choice),
         blkName, static_cast<int>(instID));
    delete entity;
    g_IpcEntity = nullptr;
    return ipcRtn_BADVAL;
  }
  if (ppEntity != nullptr) *ppEntity = entity;
  // The shared message is created once and kept: ipcTerm does not free it, and the next ipcInit
  // finds it non-null and reuses it. If this allocation fails, ipcInit still succeeds, and only
  // sends that pass no message of their own are refused later.
  if (g_IpcMsg == nullptr) g_IpcMsg = new (std::nothrow) IpcMsg();
  return ipcRtn_SUCCESS;
}

// Deletes the given entity, or the process entity when pEntity is null. The global is cleared only
// if it pointed to the deleted one, so ending a second entity leaves the process entity in use.
IpcRtn ipcTerm(IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "Invalid NULL for ipcTerm()");
    return ipcRtn_BADVAL;
  }
  delete entity;
  if (g_IpcEntity == entity) g_IpcEntity = nullptr;
  return ipcRtn_SUCCESS;
}

// ---- sending

IpcRtn ipcSend(IpcMsg *pMsg, int32_t *rdmID, IpcConn *pConn, IpcEntity *pEntity) {
  // rdmID has to be tested ahead of the entity, because the missing-entity path below already
  // writes -1 through it.
  if (pMsg == nullptr || rdmID == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSend : null input (%p,%p)", static_cast<void *>(pMsg),
         static_cast<void *>(rdmID));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSend : have no IpcEntity object. First call ipcInit()");
    *rdmID = -1;
    return ipcRtn_BADVAL;
  }
  // The head goes out as the caller filled it; unlike the ipcSend2 functions, nothing here sets
  // ids, length or sequence number. A null pConn is passed on as it is.
  return sendLogged(entity, pMsg, pConn, rdmID);
}

// Sends to one physical address, with the entity's own physical id as the source. The head is
// overwritten on each call, so a message can be reused for the next destination without resetting
// it.
IpcRtn ipcSend2Phy(IpcMsgID msgID, uint16_t msgSize, IpcPhysicalID destID, int32_t *rdmID,
                   IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity) {
  if (rdmID == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSend2Phy : null input(%p)", static_cast<void *>(rdmID));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  // Without a message of its own the caller uses g_IpcMsg and must have written the body there.
  // That object is shared by every such send in the process, so filling and sending must not be
  // interleaved with another sender.
  IpcMsg *msg = pMsg != nullptr ? pMsg : g_IpcMsg;
  if (entity == nullptr || msg == nullptr) {
    ULOG(LIBIPCA, MIN,
         "ipcSend2Phy : have no IpcEntity object[%p or IpcMsg object[%p] First call "
         "ipcInit()",
         static_cast<void *>(entity), static_cast<void *>(msg));
    *rdmID = -1;
    return ipcRtn_BADVAL;
  }
  fillHead(msg, msgID, msgSize, entity->mMyPhID.value, destID.value, seqNo);
  return sendLogged(entity, msg, nullptr, rdmID);
}

// Works as ipcSend2Phy does, except that the source is given by the caller: the entity supplies
// only its physical id, which cannot stand for a virtual server.
IpcRtn ipcSend2VS(IpcMsgID msgID, uint16_t msgSize, IpcVirServerID destID, IpcVirServerID srcID,
                  int32_t *rdmID, IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity) {
  if (rdmID == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSend2VS : null input(%p)", static_cast<void *>(rdmID));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  IpcMsg *msg = pMsg != nullptr ? pMsg : g_IpcMsg;
  if (entity == nullptr || msg == nullptr) {
    ULOG(LIBIPCA, MIN,
         "ipcSend2VS : have no IpcEntity object[%p or IpcMsg object[%p] First call "
         "ipcInit()",
         static_cast<void *>(entity), static_cast<void *>(msg));
    *rdmID = -1;
    return ipcRtn_BADVAL;
  }
  // No connection is passed to mSend, so the destination written into the head here is what
  // identifies the receiver.
  fillHead(msg, msgID, msgSize, srcID.value, destID.value, seqNo);
  return sendLogged(entity, msg, nullptr, rdmID);
}

// The virtual cluster counterpart of ipcSend2VS: the same steps and fallbacks, with cluster ids
// for both source and destination.
IpcRtn ipcSend2VC(IpcMsgID msgID, uint16_t msgSize, IpcVirClustID destID, IpcVirClustID srcID,
                  int32_t *rdmID, IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity) {
  if (rdmID == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSend2VC : null input(%p)", static_cast<void *>(rdmID));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  IpcMsg *msg = pMsg != nullptr ? pMsg : g_IpcMsg;
  if (entity == nullptr || msg == nullptr) {
    ULOG(LIBIPCA, MIN,
         "ipcSend2VC : have no IpcEntity object[%p or IpcMsg object[%p] First call "
         "ipcInit()",
         static_cast<void *>(entity), static_cast<void *>(msg));
    *rdmID = -1;
    return ipcRtn_BADVAL;
  }
  fillHead(msg, msgID, msgSize, srcID.value, destID.value, seqNo);
  return sendLogged(entity, msg, nullptr, rdmID);
}

// Sends over a connection the caller already holds. That connection is mandatory, since no
// destination address is taken that could replace it.
IpcRtn ipcDirectSend(IpcMsgID msgID, uint16_t msgSize, IpcConn *pDirectConn, IpcMsg *pMsg,
                     uint32_t seqNo, IpcEntity *pEntity) {
  if (pDirectConn == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcDirectSend : null input(%p)", static_cast<void *>(pDirectConn));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  IpcMsg *msg = pMsg != nullptr ? pMsg : g_IpcMsg;
  if (entity == nullptr || msg == nullptr) {
    ULOG(LIBIPCA, MIN,
         "ipcDirectSend : have no IpcEntity object[%p or IpcMsg object[%p] First "
         "call ipcInit()",
         static_cast<void *>(entity), static_cast<void *>(msg));
    return ipcRtn_BADVAL;
  }
  // Only id, length and sequence number are set. mSrcID and mDestID keep what the message already
  // held, which for g_IpcMsg may be the addresses of an earlier send.
  msg->mHead.mMsgID = msgID;
  msg->mHead.mBodyLen = msgSize;
  msg->mHead.mSeqNum = ipcMsgSeqNum(seqNo);
  // sendLogged needs somewhere to store the relay id; this interface does not return it, so it
  // ends in a local and only the return code reaches the caller.
  int32_t rdm = -1;
  return sendLogged(entity, msg, pDirectConn, &rdm);
}

// ---- connections

IpcRtn ipcSetDefault(IpcConnOpt *opt) {
  if (opt == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcSetDefault : null input(%p)", static_cast<void *>(opt));
    return ipcRtn_BADVAL;
  }
  // Clearing the whole structure first makes both host names empty strings, so they can be printed
  // and passed on even if the caller never fills them.
  memset(opt, 0, sizeof(*opt));
  opt->mIpMode = bkIPvModeAll;
  opt->mReconnect = uTrue;
  opt->mRetryTout = IPC_CONN_RETRY_TOUT;
  opt->mRetryNum = 0;
  opt->mRemotePort = 0;
  return ipcRtn_SUCCESS;
}

// Asks for a direct connection owned by the application (IpcConnWith_App). *ppConn is written only
// on success, so after a failure the caller's variable still holds its old value.
IpcRtn ipcReqConnection(IpcPhysicalID addrID, void *userPtr, IpcConn **ppConn, IpcConnOpt *pOpt,
                        IpcEntity *pEntity) {
  if (ppConn == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqConnection : null input(%p)", static_cast<void *>(ppConn));
    return ipcRtn_BADVAL;
  }
  if (pEntity == nullptr || g_IpcEntity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqConnection : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  IpcConnOpt def;
  ipcSetDefault(&def);
  // The caller's options replace the defaults as a whole and are not merged with them. A caller
  // who wants to change one field should run ipcSetDefault on its structure first and then set
  // that field.
  IpcConnOpt *o = pOpt != nullptr ? pOpt : &def;
  IpcConn *c = g_IpcEntity->mRequestDirectConn(addrID, o->mLocalHostName, userPtr, o->mReconnect,
                                               o->mRetryTout, o->mRetryNum, IpcConnWith_App,
                                               o->mIpMode, o->mRemoteHostName, o->mRemotePort);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "entity->mRequestConnection(%s,%s,%d,%d,%d,%s,%d) Fail",
         ipcUtilPhAddID2Str(addrID), o->mLocalHostName, static_cast<int>(o->mReconnect),
         static_cast<int>(o->mRetryTout), static_cast<int>(o->mRetryNum), o->mRemoteHostName,
         static_cast<int>(o->mRemotePort));
    return ipcRtn_BADVAL;
  }
  *ppConn = c;
  return ipcRtn_SUCCESS;
}

// Resolves the block name through the configuration, packs host, block and instance into a
// physical id and continues in the overload above, which makes the remaining checks.
IpcRtn ipcReqConnection(xHostID hostID, const char *blkName, xInstID instID, void *userPtr,
                        IpcConn **ppConn, IpcConnOpt *pOpt, IpcEntity *pEntity) {
  if (ppConn == nullptr || blkName == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqConnection : null input(%p,%p)", static_cast<void *>(ppConn),
         static_cast<const void *>(blkName));
    return ipcRtn_BADVAL;
  }
  xBlockID blk = 0;
  if (ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcReqConnection : BlkName2ID(%s) Fail", blkName);
    return ipcRtn_BADVAL;
  }
  return ipcReqConnection(ipcMakePhID(hostID, blk, instID), userPtr, ppConn, pOpt, pEntity);
}

IpcRtn ipcReqDisConn(IpcConn *pConn, IpcEntity *pEntity) {
  if (pConn == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqDisConn : null input(%p)", static_cast<void *>(pConn));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqDisConn : have no IpcEntity: First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  char text[512];
  // The description is copied before the request, so the failure line does not have to read pConn
  // after mRequestDisConn has worked on it. Text beyond 511 characters is cut.
  snprintf(text, sizeof(text), "%s", pConn->mPrintInfo());
  if (entity->mRequestDisConn(pConn) != uTrue) {
    ULOG(LIBIPCA, MIN, "entity->mRequestDisConn(%s) Fail", text);
    return ipcRtn_BADVAL;
  }
  return ipcRtn_SUCCESS;
}

IpcRtn ipcReqDisConn(IpcPhysicalID addrID, IpcEntity *pEntity) {
  if (entityOr(pEntity) == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqDisConn : have no IpcEntity. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  ULOG(LIBIPCA, MIN, "ipcReqDisConn : invalid adddress[%s]", ipcUtilPhAddID2Str(addrID));
  return ipcRtn_BADVAL;
}

IpcRtn ipcReqDisConn(xHostID hostID, const char *blkName, xInstID instID, IpcEntity *pEntity) {
  if (blkName == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqDisConn : null input(%p)", static_cast<const void *>(blkName));
    return ipcRtn_BADVAL;
  }
  xBlockID blk = 0;
  if (ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcReqConnection : BlkName2ID(%s) Fail", blkName);
    return ipcRtn_BADVAL;
  }
  return ipcReqDisConn(ipcMakePhID(hostID, blk, instID), pEntity);
}

IpcRtn ipcFindConn(IpcPhysicalID, IpcConn **, IpcEntity *) { return ipcRtn_BADVAL; }

// ---- destinations

IpcRtn ipcIsDestOK(xHostID hostID, xBlockID blkID, xInstID instID, IpcEntity *pEntity) {
  // The three parts are packed into a physical id and then widened to the general address type, so
  // both forms give the same answer for the same destination.
  return ipcIsDestOK(IpcAddrID(ipcMakePhID(hostID, blkID, instID).value), pEntity);
}

IpcRtn ipcIsDestOK(IpcAddrID dest, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcIsDestOK : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  // An unreachable destination and a missing entity both return ipcRtn_BADVAL; only the log line
  // tells them apart.
  if (ipcUtilIsDestOK(entity, dest) != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcIsDestOK : not connected to dest[%s]", ipcUtilAddrID2Str(dest));
    return ipcRtn_BADVAL;
  }
  return ipcRtn_SUCCESS;
}

IpcRtn ipcGetDestBlkNum(IpcAddrID dest, unsigned int *num, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcIsDestOK : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  if (num == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcIsDestOK : input parameter(num) is NULL.");
    return ipcRtn_BADVAL;
  }
  // *num is meaningful only when this function returns ipcRtn_SUCCESS.
  if (ipcUtilGetDestBlkNum(entity, dest, num) != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcGetDestBlkNum : fail to get dest block num [%s]",
         ipcUtilAddrID2Str(dest));
    return ipcRtn_BADVAL;
  }
  return ipcRtn_SUCCESS;
}

IpcRtn ipcFindConn(xHostID, const char *blkName, xInstID, IpcConn **, IpcEntity *) {
  xBlockID blk = 0;
  if (blkName == nullptr || ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue)
    ULOG(LIBIPCA, MIN, "ipcReqConnection : BlkName2ID(%s) Fail",
         blkName != nullptr ? blkName : "NULL");
  return ipcRtn_BADVAL;
}

namespace {

// Equality for the close filter: family, address and port must all agree. Ports are compared as
// stored in the socket addresses, so no byte order conversion is needed. Families other than IPv4
// and IPv6 never compare equal, not even to themselves.
bool sameAddr(const BkAddr &a, const BkAddr &b) {
  if (a.mFamily != b.mFamily) return false;
  if (a.mFamily == AF_INET)
    return a.mIn4.sin_addr.s_addr == b.mIn4.sin_addr.s_addr && a.mIn4.sin_port == b.mIn4.sin_port;
  // Only the 16 address bytes and the port count; flow label and scope id are ignored, so they
  // cannot keep two otherwise equal addresses apart.
  if (a.mFamily == AF_INET6)
    return memcmp(&a.mIn6.sin6_addr, &b.mIn6.sin6_addr, 16) == 0 &&
           a.mIn6.sin6_port == b.mIn6.sin6_port;
  return false;
}

// Decides whether a connection falls under the filter of ipcReqDisAllAppConn. A null want accepts
// everything, whereas with a filter only TCP connections can match, by their local address and not
// that of the peer.
bool matches(IpcConn *c, const BkAddr *want) {
  if (want == nullptr) return true;
  if (c == nullptr || c->mChoice() != IpcConnChoice_TCP || c->uc.mTCP == nullptr) return false;
  BkCTCPConnInfo info;
  // A connection whose addresses cannot be read counts as not matching, so it stays open and the
  // search goes on with the next one.
  if (bkCTCPConnGetInfo(c->uc.mTCP, &info) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "ipcAppReqDisAllConn> bkCTCPConnGetInfo fail.(%s)", c->mPrintInfo());
    return false;
  }
  return sameAddr(info.mLocAddr.mBkAddr, *want);
}

}  // namespace

// Closes the extra server connection and the application connections, either all of them or those
// bound to one local address. The filter is built once, as want, and pw stays null when none was
// asked for.
IpcRtn ipcReqDisAllAppConn(const char *localHostName, uint16_t port, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcReqDisAllAppConn : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  BkAddr want;
  BkAddr *pw = nullptr;
  // A null name with port 0 means no filter. A name with port 5000 limits the call to that local
  // address and port, and a null name with port 5000 is refused below, because a port alone gives
  // no address to compare.
  if (localHostName != nullptr || port != 0) {
    memset(&want, 0, sizeof(want));
    if (localHostName == nullptr ||
        bkUtilSetAddrFromHostName(entity->mIpMode, localHostName, &want, port) != bkRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN, "ipcAppReqDisAllAppConn> (%s) resolution fail",
           localHostName != nullptr ? localHostName : "NULL");
      return ipcRtn_BADVAL;
    }
    want.mSetPort(port);
    pw = &want;
  }
  int closed = 0;
  if (entity->mEtcSvConn != nullptr && matches(entity->mEtcSvConn, pw)) {
    IpcConn *sv = entity->mEtcSvConn;
    ULOG(LIBIPCA, INFO, "EtcSvConn(%s)", sv->mPrintInfo());
    if (entity->mRequestDisConn(sv) != uTrue)
      ULOG(LIBIPCA, MIN, "ipcAppReqDisAllConn> EtcSvConn Fail");
    // Cleared even when the request failed, so the entity no longer refers to this connection and
    // a repeated call does not ask to close it again.
    entity->mEtcSvConn = nullptr;
    closed++;
  }
  IpcConnPtrArray *arr = entity->mAppConnArray;
  // Both limits apply: with mMaxEleId 5 and mMaxEleNum 3 the loop visits slots 0 to 2. They are
  // read afresh on each pass, while connections are being closed.
  for (uint32_t i = 0; i < arr->mMaxEleId && i < arr->mMaxEleNum; i++) {
    IpcConnPtr *pp = nullptr;
    // The array stores pointers, so mFind yields the address of a slot. An unused slot and a slot
    // holding null are both skipped.
    if (arr->mFind(i, &pp, nullptr) != uTrue || pp == nullptr || *pp == nullptr) continue;
    IpcConn *c = *pp;
    if (!matches(c, pw)) continue;
    ULOG(LIBIPCA, INFO, "AppConn(%s)", c->mPrintInfo());
    if (entity->mRequestDisConn(c) != uTrue)
      ULOG(LIBIPCA, MIN, "ipcAppReqDisAllConn> GC/Client Conn Fail");
    // Counts matching connections, including one whose close request failed; the total only shows
    // whether the filter found something.
    closed++;
  }
  // Finding nothing is an error only when a particular address was asked for. Without a filter, an
  // entity that has no connections gives ipcRtn_SUCCESS. localHostName can be printed directly,
  // since pw is set only after a non-null name was resolved.
  if (pw != nullptr && closed == 0) {
    ULOG(LIBIPCA, MIN, "ipcAppReqDisAllConn host(%s) port(%u) is not existed", localHostName,
         static_cast<unsigned>(port));
    return ipcRtn_BADVAL;
  }
  return ipcRtn_SUCCESS;
}

IpcRtn ipcInitServer(BkIPvMode ipmode, const char *hname, IpcConn **ppConn, uint16_t port,
                     IpcEntity *pEntity) {
  if (hname == nullptr || ppConn == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcInitServer : null input(%p,%p)", static_cast<const void *>(hname),
         static_cast<void *>(ppConn));
    return ipcRtn_BADVAL;
  }
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcInitServer : have no IpcEntity. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  // The entity creates the server connection, and *ppConn receives it only if that worked.
  IpcConn *c = entity->mInitializeSvConn(ipmode, hname, port);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcInitServer : make server(%s:%u) Fail", hname,
         static_cast<unsigned>(port));
    return ipcRtn_BADVAL;
  }
  *ppConn = c;
  return ipcRtn_SUCCESS;
}

IpcRtn ipcResizeOutBuff(IpcConn *conn, uint32_t queueLen, Boolean) {
  // A length of 0 is refused here, before the connection is touched.
  if (conn == nullptr || queueLen == 0) {
    ULOG(LIBIPCA, MIN, "<ipcAppResizeOutBuff> invalid NULL input");
    return ipcRtn_BADVAL;
  }
  if (conn->mResizeOutBuff(queueLen, uFalse) != uTrue) {
    ULOG(LIBIPCA, MIN, "mResizeOutBuff(%d) Fail", static_cast<int>(queueLen));
    return ipcRtn_BADVAL;
  }
  return ipcRtn_SUCCESS;
}

IpcRtn ipcGetUserPtr(IpcConn *pConn, void **ppUserPtr) {
  if (pConn == nullptr || ppUserPtr == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcGetUserPtr : null input(%p:%p)", static_cast<void *>(pConn),
         static_cast<void *>(ppUserPtr));
    return ipcRtn_BADVAL;
  }
  *ppUserPtr = pConn->mUserPtr;
  return ipcRtn_SUCCESS;
}

// ---- entity

IpcRtn ipcGetIPvMode(BkIPvMode *ipmode, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcGetIPvMode : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  if (ipmode == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcGetIPvMode : ipmode is NULL");
    return ipcRtn_BADVAL;
  }
  // An entity can exist without being valid, so the mode is read only once mIsValid confirms it.
  if (entity->mIsValid != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcGetIPvMode : IpcEntity is not valid");
    return ipcRtn_BADVAL;
  }
  *ipmode = entity->mIpMode;
  return ipcRtn_SUCCESS;
}

// Returns the pointer given to ipcInit for the entity, whereas the overload above returns the one
// belonging to a single connection.
IpcRtn ipcGetUserPtr(void **ppUserPtr, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (ppUserPtr == nullptr || entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcGetUserPtr : null input(%p,%p)", static_cast<void *>(ppUserPtr),
         static_cast<void *>(entity));
    return ipcRtn_BADVAL;
  }
  *ppUserPtr = entity->mUserPtr;
  return ipcRtn_SUCCESS;
}

// Forms the whole body of a setter: it expects a parameter called pEntity, declares entity and
// returns, so nothing can follow it in the function. fnName must be a string literal because it is
// joined to the format text at compile time. value is expanded twice and should have no side
// effects. The closing semicolon comes from the place of use.
#define IPC_SET_MON(fnName, field, value)                                                      \
  IpcEntity *entity = entityOr(pEntity);                                                       \
  if (entity == nullptr) {                                                                     \
    ULOG(LIBIPCA, MIN, fnName " : null inpu(%p)", static_cast<void *>(entity));                \
    return ipcRtn_BADVAL;                                                                      \
  }                                                                                            \
  ULOG(LIBIPCA, DEB0, fnName " : old(%p) => new(%p)", reinterpret_cast<void *>(entity->field), \
       reinterpret_cast<void *>(value));                                                       \
  entity->field = value;                                                                       \
  return ipcRtn_SUCCESS

// This and the next three setters replace the single callback of their kind; an earlier one is not
// chained, only its address is logged. A null function is stored like any other value.
IpcRtn ipcSetUnknownMsgMon(IpcMsgHandleFn unknownMsgHandleFn, IpcEntity *pEntity) {
  IPC_SET_MON("ipcSetUnknownMsgMon", mUnknownMsgHandleFn, unknownMsgHandleFn);
}

IpcRtn ipcSetEventMon(IpcEventHandlerFn eventHandlerFn, IpcEntity *pEntity) {
  IPC_SET_MON("ipcSetEventMon", mEventHandlerFn, eventHandlerFn);
}

IpcRtn ipcSetHostStateMon(IpcNotifyHostStateFn notifyHostStateFn, IpcEntity *pEntity) {
  IPC_SET_MON("ipcSetHostStateMon", mNotifyHostStateFn, notifyHostStateFn);
}

IpcRtn ipcSetInitCompleteMon(IpcNotifyInitCompleteFn notifyInitCompeteFn, IpcEntity *pEntity) {
  IPC_SET_MON("ipcSetInitCompleteMon", mNotifyInitCompleteFn, notifyInitCompeteFn);
}

// Adds one message handler to an entity that is already running, beside those given to ipcInit.
// Message ids must stay unique within the array, so the existing entries are searched before the
// new one is set.
IpcRtn ipcRegMsgHandler(IpcMsgHandler *handler, IpcEntity *pEntity) {
  IpcEntity *entity = entityOr(pEntity);
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcRegMsgHandler : have no IpcEntity object. First call ipcInit()");
    return ipcRtn_BADVAL;
  }
  if (handler == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcRegMsgHandler : msgHandler is null(%p)", static_cast<void *>(handler));
    return ipcRtn_BADVAL;
  }
  IpcMsgHandlerArray *arr = entity->mMsgHandlerArray;
  if (arr == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcRegMsgHandler : invalid IpcEntity(%p)", static_cast<void *>(entity));
    return ipcRtn_BADVAL;
  }
  for (uint32_t i = 0; i < arr->mMaxEleId && i < arr->mMaxEleNum; i++) {
    IpcMsgHandler *h = nullptr;
    // Empty slots are passed over and only the id is compared, not the name or the function. With
    // ids 3 and 7 registered, another handler for 7 returns ipcRtn_ALREADY and the first one stays
    // in place.
    if (arr->mFind(i, &h, nullptr) == uTrue && h != nullptr && h->mMsgID == handler->mMsgID) {
      ULOG(LIBIPCA, MIN, "ipcRegMsgHandler : already registered %s",
           h->mMsgName != nullptr && h->mMsgName[0] != '\0' ? h->mMsgName : "NULL");
      return ipcRtn_ALREADY;
    }
  }
  if (arr->mSet(handler, nullptr, nullptr) == nullptr) {
    ULOG(LIBIPCA, MIN, "ipcRegMsgHandler : Array->mSet fail . err(%s)", errorData.string);
    return ipcRtn_ALREADY;
  }
  ULOG(LIBIPCA, INFO, "ipcRegMsgHandler : mMsgHandlerArray->Set(0x%x) OK, msg(%s)", handler->mMsgID,
       handler->mMsgName != nullptr && handler->mMsgName[0] != '\0' ? handler->mMsgName : "NULL");
  return ipcRtn_SUCCESS;
}
