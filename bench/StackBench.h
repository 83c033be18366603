// What the benchmarks over a running stack share: the world as the process makes it, a SIP
// stack on it, and the registrar's binding store on a segment of the run's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace stackbench {

inline void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
inline void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}

// A segment key of this run's own; the tag tells one benchmark's segments apart.
inline key_t runKey(uint32_t tag) {
  return static_cast<key_t>(0x7E000000 | (getpid() & 0xFFFF) << 8 | tag);
}

// The select world without signal handlers; what an earlier world left in the globals is
// cleared first, so a benchmark can make a world of its own after another's.
inline BkWorld *newWorld() {
  g_World = nullptr;
  g_BkTTmWorld = nullptr;
  BkWorld *world = nullptr;
  BkWorldOpt wopt;
  bkWorldOptSetDefault(bkWorld_Select, &wopt);
  wopt.mIsUseSignalHandler = uFalse;
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  bkWorldInit(bkWorld_Select, 1, argv, wopt, &world);
  return world;
}

inline void dropWorld(BkWorld *world) {
  delete world;
  g_World = nullptr;
  g_BkTTmWorld = nullptr;
}

// Stack room for trsNum transactions in one cluster.
inline SipCapaInfo stackCapa(uint32_t trsNum, uint8_t clust, uint8_t inst) {
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  capa.mInitTpNum = 8;
  capa.mInitTrsNum = trsNum;
  capa.mClustNum = 1;
  capa.mClustIDs[0] = clust;
  capa.mInstID = inst;
  return capa;
}

// The UDP tuple a peer at 192.0.2.10:5060 reaches this node's local address on, port 5060.
inline SipTpInfo udpTuple(const char *local, uint8_t clust) {
  SipTpInfo t;
  memset(&t, 0, sizeof(t));
  t.mProtocol = sipProtocol_udp;
  snprintf(t.mLocalAddr.mHost.mValue, sizeof(t.mLocalAddr.mHost.mValue), "%s", local);
  t.mLocalAddr.mHost.mType = sipHostType_IPv4;
  t.mLocalAddr.mPort = 5060;
  snprintf(t.mRemoteAddr.mHost.mValue, sizeof(t.mRemoteAddr.mHost.mValue), "192.0.2.10");
  t.mRemoteAddr.mHost.mType = sipHostType_IPv4;
  t.mRemoteAddr.mPort = 5060;
  t.mClusterId = clust;
  return t;
}

// A stack on a world of its own; both go with it.
struct Stack {
  BkWorld *mWorld = nullptr;
  SipEntity *mEntity = nullptr;

  explicit Stack(SipCapaInfo capa, SipTrsRecvMsgFn recv = noRecv) : mWorld(newWorld()) {
    sipInit(mWorld, recv, noEvent, &capa, nullptr, &mEntity);
  }
  ~Stack() {
    sipTerm(mEntity);
    dropWorld(mWorld);
  }
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;
};

// The registrar entity of one cluster on a stack, with a segment of maxBind bindings under key
// (its master, so the segment goes with it), logging off. mOk is false when the segment was not
// opened.
struct Registrar {
  // Logging goes off before anything starts: the production level writes nothing on these paths.
  bool mQuiet = (g_logLev = 0, true);
  Stack mStack;
  SipRegEntity *mEnt = new SipRegEntity();
  bool mOk = false;

  Registrar(uint8_t clust, uint8_t inst, uint32_t maxBind, key_t key)
      : mStack(stackCapa(16, clust, inst)) {
    mEnt->mSipEntity = mStack.mEntity;
    mEnt->mInstId = inst;
    mEnt->mMaxBindCnt = static_cast<int32_t>(maxBind);
    mEnt->mClustCnt = 1;
    mEnt->mClustInfo[0].mId = clust;
    mEnt->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = maxBind;
    capa.mRegShmKey = key;
    capa.mRegTableId[0] = -1;
    capa.mInstID = inst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = clust;
    capa.mCreateShm = uTrue;
    mOk = mEnt->mRegDataMgr->mInitialize(&capa) == uTrue;
    if (!mOk) fprintf(stderr, "registrar segment of %u bindings not opened\n", maxBind);
  }
  ~Registrar() {
    mEnt->mRegDataMgr->mTerminate();
    delete mEnt->mRegDataMgr;
    delete mEnt;
  }
  Registrar(const Registrar &) = delete;
  Registrar &operator=(const Registrar &) = delete;
};

}  // namespace stackbench
