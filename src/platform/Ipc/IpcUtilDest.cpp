// Whether a destination can be reached now and through which relay channel, read from the IPC
// segment and the topology; whether a message is for the sending instance itself; and the
// number of block instances an address names.
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Room of a topology list: the largest any source answers (virtual servers).
constexpr uint32_t kIpcUtilDestListMax = 1024;

// Only a fully established connection counts; one still in AUTH_ING is as unusable for routing as
// a closed one.
bool connected(EnumIpcConnState s) { return s == IpcConnState_CONNECTED; }

// The address as a physical one with relay channel 15.
IpcPhysicalID anyChannel(IpcPhysicalID a) {
  // Puts 15 in the channel nibble and leaves the rest alone: 0x02010203 becomes 0x0F010203.
  // ipcMakePhID builds its addresses with 15 too, so global table lookups use one form of key
  // whatever channel the sender asked for.
  a.u.mRdmID = IPC_RDM_NOT_SPEC;
  return a;
}

// The last step of the local and remote checks: the row's channel c.
Boolean channelOK(IpcEntity *entity, IpcPhysicalID dest, const EnumIpcConnState *rdmChState,
                  IpcPhysicalID rowPh, unsigned c, const char *who) {
  // A relay block is accepted without a look at its channel states; for any other block the row
  // must show channel c connected. The test uses the destination's block id, while rowPh serves
  // only the log text.
  if (dest.u.mBlkID == entity->mBlkIdIPCRDM) return uTrue;
  // The range test has to come before the index: a channel of 15 or more has no entry, so it is
  // refused and logged as "none".
  if (c < IPC_MAX_RDM_NUM && connected(rdmChState[c])) return uTrue;
  char a[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, MIN, "<%s>  blk(%s) rdmChState[%d](%s) is Not CONNECTED", who,
       ipcUtilPhAddID2Str(rowPh, a), static_cast<int>(c),
       c < IPC_MAX_RDM_NUM ? ipcUtilConnState2Str(rdmChState[c]) : "none");
  return uFalse;
}

// D: a destination on this host through channel c, on the given row or the local table's.
Boolean isLDestOK(IpcEntity *entity, IpcPhysicalID dest, unsigned c, IpcLBlkInfo *row) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> Invalid NULL Input");
    return uFalse;
  }
  IpcShm *shm = entity->mShm;
  if (shm == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> Invalid NULL entity->mShm");
    return uFalse;
  }
  // A row supplied by the caller replaces the table lookup altogether. Its state and its channel c
  // are still checked, but nothing compares its address with dest, so the caller must pass the row
  // that belongs to the destination.
  if (row != nullptr) {
    if (row->mState != IpcBlkState_ACTIVE) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> blk(%s) state is Not ACTIVE/(%s)",
           ipcUtilPhAddID2Str(row->mPhID, a), ipcUtilBlkState2Str(row->mState));
      return uFalse;
    }
    return channelOK(entity, dest, row->mRdmChState, row->mPhID, c, "ipcUtilIsLDestOK");
  }
  if (shm->mShmLBlkInfoHash == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> Invalid NULL shm->mShmLBlkInfoHash");
    return uFalse;
  }
  IpcLBlkInfo *found = nullptr;
  // "All" and "any one" instance are treated alike here: both need just one active instance. The
  // topology gives the number of instances to try, and a count of 0 ends in the "No inst" refusal
  // below.
  if (dest.u.mInstID == IPC_INST_ALL || dest.u.mInstID == IPC_INST_NOT_SPEC) {
    int n = 0;
    if (ipcUtilConfig()->GetInstMaxOfBlk(dest, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> xCO_GetInstMaxOfBlk(%d) Fail",
           static_cast<int>(dest.u.mBlkID));
      return uFalse;
    }
    // The first active instance decides; the others are not looked at.
    for (int i = 0; i < n && i < static_cast<int>(IPC_INST_ALL); i++) {
      // The pointer is reset for each instance, so a failed lookup cannot leave the previous row
      // in place. Unregistered and inactive instances are skipped without a log line of their own.
      IpcLBlkInfo *r = nullptr;
      if (shm->mLookupLBlkInfo(static_cast<xBlockID>(dest.u.mBlkID), static_cast<xInstID>(i), &r,
                               uFalse) == uTrue &&
          r != nullptr && r->mState == IpcBlkState_ACTIVE) {
        found = r;
        break;
      }
    }
    if (found == nullptr) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> No inst for sys(%d) blk(%d) is Not Active",
           static_cast<int>(dest.u.mHostID), static_cast<int>(dest.u.mBlkID));
      return uFalse;
    }
  } else {
    // A named instance must be registered and active itself; no other instance of the block stands
    // in for it.
    if (shm->mLookupLBlkInfo(static_cast<xBlockID>(dest.u.mBlkID),
                             static_cast<xInstID>(dest.u.mInstID), &found, uFalse) != uTrue ||
        found == nullptr) {
      ULOG(LIBIPCA, MIN,
           "<ipcUtilIsLDestOK> bhash->mLookup(%d,%d) Fail. err(%s). --> blk(%s) is not "
           "Registered",
           static_cast<int>(dest.u.mBlkID), static_cast<int>(dest.u.mInstID), errorData.string,
           ipcUtilPhAddID2Str(dest, a));
      return uFalse;
    }
    if (found->mState != IpcBlkState_ACTIVE) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> blk(%s) state is Not ACTIVE/(%s)",
           ipcUtilPhAddID2Str(found->mPhID, a), ipcUtilBlkState2Str(found->mState));
      return uFalse;
    }
  }
  // Being active is not enough: the row found must also have channel c connected, unless the
  // destination is the relay block. This applies to a searched instance just as to a named one.
  return channelOK(entity, dest, found->mRdmChState, found->mPhID, c, "ipcUtilIsLDestOK");
}

// E: a destination on another host through channel c.
Boolean isGDestOK(IpcEntity *entity, IpcPhysicalID dest, unsigned c, IpcGBlkInfo *row) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> Invalid NULL Input");
    return uFalse;
  }
  IpcShm *shm = entity->mShm;
  if (shm == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> Invalid NULL  entity->mShm");
    return uFalse;
  }
  // The path to the host is tested before the block, because a block listed as active is of no use
  // when its host or the relay channel to it is down. This also holds when the caller supplies the
  // row.
  if (ipcUtilIsRemoteHostOK(entity, dest, c) != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> ipcUtilIsRemoteHostOK(%s,%d) Fail",
         ipcUtilPhAddID2Str(dest, a), static_cast<int>(c));
    return uFalse;
  }
  if (row != nullptr) {
    if (row->mState != IpcBlkState_ACTIVE) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> blk(%s) state is Not ACTIVE/(%s)",
           ipcUtilPhAddID2Str(row->mPhID, a), ipcUtilBlkState2Str(row->mState));
      return uFalse;
    }
    return channelOK(entity, dest, row->mRdmChState, row->mPhID, c, "ipcUtilIsGDestOK");
  }
  if (shm->mShmGBlkInfoHash == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> Invalid NULL  shm->mShmGBlkInfoHash");
    return uFalse;
  }
  IpcGBlkInfo *found = nullptr;
  if (dest.u.mInstID == IPC_INST_ALL || dest.u.mInstID == IPC_INST_NOT_SPEC) {
    int n = 0;
    if (ipcUtilConfig()->GetInstMaxOfBlk(dest, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> xCO_GetInstMaxOfBlk(%d) Fail",
           static_cast<int>(dest.u.mBlkID));
      return uFalse;
    }
    for (int i = 0; i < n && i < static_cast<int>(IPC_INST_ALL); i++) {
      IpcGBlkInfo *r = nullptr;
      // Global rows are keyed by the whole physical address, so each candidate gets a complete key
      // with its host, block, instance and channel 15. As on the local side, the first active
      // instance is taken.
      IpcPhysicalID key = ipcMakePhID(dest.u.mHostID, dest.u.mBlkID, static_cast<uint32_t>(i));
      if (shm->mLookupGBlkInfo(key, &r, uFalse) == uTrue && r != nullptr &&
          r->mState == IpcBlkState_ACTIVE) {
        found = r;
        break;
      }
    }
    if (found == nullptr) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> No inst for sys(%d) blk(%d) is Not Active",
           static_cast<int>(dest.u.mHostID), static_cast<int>(dest.u.mBlkID));
      return uFalse;
    }
  } else {
    // The channel nibble is normalized before the lookup because it is part of the key value. A
    // lookup with the sender's channel 2 still in the address would be for a different 32-bit key.
    IpcPhysicalID key = anyChannel(dest);
    if (shm->mLookupGBlkInfo(key, &found, uFalse) != uTrue || found == nullptr) {
      ULOG(LIBIPCA, MIN,
           "<ipcUtilIsGDestOK> bhash->mLookup(0x%x) Fail. err(%s) --> blk(%s) is not Registered",
           key.value, errorData.string, ipcUtilPhAddID2Str(dest, a));
      return uFalse;
    }
    if (found->mState != IpcBlkState_ACTIVE) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsGDestOK> blk(%s) state is Not ACTIVE/(%s)",
           ipcUtilPhAddID2Str(found->mPhID, a), ipcUtilBlkState2Str(found->mState));
      return uFalse;
    }
  }
  // The remote block's own row has to show channel c connected as well. The host check above only
  // covered the link between the relays, not the block's connection to its relay.
  return channelOK(entity, dest, found->mRdmChState, found->mPhID, c, "ipcUtilIsGDestOK");
}

// C: one physical destination through channel c.
Boolean isDestOKVia(IpcEntity *entity, IpcPhysicalID dest, unsigned c) {
  // The channel travels as the separate argument c from here on, so the nibble in the address is
  // neutralized. The host then decides the table: 253 or this host's own id leads to the local
  // one, anything else to the global one.
  IpcPhysicalID d = anyChannel(dest);
  if (d.u.mHostID == IPC_HOST_LOCAL || ipcUtilIsToLocalHost(entity, d) == uTrue)
    return isLDestOK(entity, d, c, nullptr);
  return isGDestOK(entity, d, c, nullptr);
}

// B: a physical destination with the relay channel of the address.
Boolean isPhyDestOK(IpcEntity *entity, IpcPhysicalID dest) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (dest.u.mRdmID == IPC_RDM_NOT_SPEC) {
    if (entity == nullptr) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> Invalid NULL Input");
      return uFalse;
    }
    // With channel 15 the channels are tried in ascending order and the first usable one is
    // enough. 0x0F010203 may try them all, 0x02010203 only channel 2. Each failing channel logs
    // its own reason, and with mRdmConnMaxNum at 0 the answer is uFalse.
    for (unsigned c = 0; c < entity->mRdmConnMaxNum; c++)
      if (isDestOKVia(entity, dest, c) == uTrue) return uTrue;
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> for any of rdm ch, the dest[%s] is Not OK",
         ipcUtilPhAddID2Str(dest, a));
    return uFalse;
  }
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> Invalid NULL Input");
    return uFalse;
  }
  return isDestOKVia(entity, dest, dest.u.mRdmID);
}

bool inList(const xBlockID *list, xui32 n, uint32_t v) {
  // The count is limited a second time by the room of the lists, so the scan stays inside the
  // array even if a caller has not capped n.
  for (xui32 k = 0; k < n && k < kIpcUtilDestListMax; k++)
    if (list[k] == v) return true;
  return false;
}

IpcVirServerID serverAddr(IpcVirClustID vc, uint32_t vs) {
  // Starts from the cluster word so that the instance, block and relay channel carry over, then
  // replaces the choice and byte 2. Cluster address 0x2F050AFF with server 7 becomes 0x1F070AFF.
  IpcVirServerID s(vc.value);
  s.u.mChoice = IpcAddrChoice_VirServer;
  s.u.mVirServerID = vs & 0xFF;
  return s;
}

}  // namespace

Boolean ipcUtilIsToLocalHost(IpcEntity *entity, EnumIpcAddrChoice choice, unsigned id) {
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsToLocalHost> Invalid NULL Input");
    return uFalse;
  }
  // This host's id comes from the entity's own address. Every virtual form is first translated to
  // a host id by the topology and then compared with it; a failed translation counts as not local.
  xHostID my = static_cast<xHostID>(entity->mMyPhID.u.mHostID);
  xHostID host = 0;
  IpcConfigBase *cfg = ipcUtilConfig();
  switch (choice) {
    case IpcAddrChoice_Physical:
      return id == IPC_HOST_LOCAL || id == my ? uTrue : uFalse;
    case IpcAddrChoice_VirServer:
      if (cfg->VirServerID2HostID(static_cast<xVServerID>(id), &host) != uTrue) {
        ULOG(LIBIPCA, MIN, "<ipcUtilIsToLocalHost> VirServerID2HostID(%u) Fail", id);
        return uFalse;
      }
      return host == my ? uTrue : uFalse;
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustAll:
      if (cfg->VirClustID2ActHostID(static_cast<xVClustID>(id), &host) != uTrue) {
        ULOG(LIBIPCA, MIN, "<ipcUtilisToLocalHost> VirClustID2ActHostID(%u) Fail", id);
        return uFalse;
      }
      // With both sides addressed, one match is enough. If the active side is host 3 and the
      // standby host 4, then on host 4 the "all" choice falls through and gives uTrue, while the
      // "active" choice stops here with uFalse.
      if (host == my) return uTrue;
      if (choice == IpcAddrChoice_VirClustAct) return uFalse;
      [[fallthrough]];
    case IpcAddrChoice_VirClustSBy:
      if (cfg->VirClustID2SByHostID(static_cast<xVClustID>(id), &host) != uTrue) {
        ULOG(LIBIPCA, MIN, "<ipcUtilIsToLocalHost> VirClustID2SByHostID(%u) Fail", id);
        return uFalse;
      }
      return host == my ? uTrue : uFalse;
    default:
      ULOG(LIBIPCA, MIN, "<ipcUtilIsToLocalHost> Invalid addr choice (%s)",
           ipcUtilAddrChoice2Str(choice));
      return uFalse;
  }
}

Boolean ipcUtilIsToLocalHost(IpcEntity *entity, IpcPhysicalID dest) {
  // The choice is taken from the address, not assumed to be physical. A word with another choice
  // therefore has its byte 2 read as a virtual server or cluster id.
  return ipcUtilIsToLocalHost(entity, static_cast<EnumIpcAddrChoice>(dest.u.mChoice),
                              dest.u.mHostID);
}

Boolean ipcUtilIsRemoteHostOK(IpcEntity *entity, IpcPhysicalID dest, unsigned rinst) {
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsRemoteHostOK> invalid NULL Input");
    return uFalse;
  }
  // Takes only the segment from the entity; the tests and the null check on the segment are in the
  // function below, which can also be used where no entity exists.
  return ipcUtilIsRemoteHostOK_By_Shm(entity->mShm, dest, rinst);
}

Boolean ipcUtilIsRemoteHostOK_By_Shm(IpcShm *shm, IpcPhysicalID dest, unsigned rinst) {
  if (shm == nullptr || shm->mIsValid != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsRemoteHostOK_By_Shm> Invalid NULL Input");
    return uFalse;
  }
  // Everything in this block is log output and has no influence on the answer. The level and mask
  // are tested up front so that the table is walked only when INFO lines of this library are
  // wanted.
  if ((g_logLev & ulog::INFO) && (g_procMask & ulog::LIBIPCA) &&
      shm->mShmHostInfoArray != nullptr) {
    static const char kRule63[] = "---------------------------------------------------------------";
    IpcHostInfoShmArray *a = shm->mShmHostInfoArray;
    ULOG(LIBIPCA, INFO, "\n%s\n kevarin IPC System Information. hold(%d)\n%s", kRule63,
         static_cast<int>(a->mHoldNum), kRule63);
    uint32_t top = a->mMaxEleId < IPC_SHM_HOST_INFO_NUM ? a->mMaxEleId : IPC_SHM_HOST_INFO_NUM;
    for (uint32_t k = 0; k < top; k++) {
      IpcHostInfo *h = nullptr;
      if (shm->mFindHostInfo(k, &h) != uTrue || h == nullptr) continue;
      char ports[16 * 8] = {};
      size_t used = 0;
      unsigned n = h->mMaxRdmNum < IPC_MAX_RDM_NUM ? h->mMaxRdmNum : IPC_MAX_RDM_NUM;
      // used is the position after the text written so far, so every port is appended to the last
      // and the remaining room shrinks by the same amount.
      for (unsigned p = 0; p < n; p++)
        used += static_cast<size_t>(
            snprintf(ports + used, sizeof(ports) - used, "%d,", static_cast<int>(h->mRdmPort[p])));
      ULOG(LIBIPCA, INFO, "host_id(%d) host_name(%.16s) state(%s) maxRdmNum(%d) rdm_port[%s]",
           static_cast<int>(h->mHostID), h->mHostName, ipcUtilHostState2Str(h->mState),
           static_cast<int>(h->mMaxRdmNum), ports);
    }
  }
  uint32_t host = dest.u.mHostID;
  IpcHostInfo *h = nullptr;
  if (shm->mFindHostInfo(host, &h) != uTrue || h == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsRemoteHostOK> mShm->mShmHostInfoArray->mFind(%d) Fail. err(%s)",
         static_cast<int>(host), errorData.string);
    return uFalse;
  }
  // A host in INCOMP state is accepted along with an available one; INIT, DISCONN, UNAVAIL and
  // NULL all refuse the destination.
  if (h->mState != IpcHostState_AVAIL && h->mState != IpcHostState_INCOMP) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsRemoteHostOK> sys(%d,%.16s) state is Not available st(%s)",
         static_cast<int>(host), h->mHostName, ipcUtilHostState2Str(h->mState));
    return uFalse;
  }
  IpcRdmInfo *r = nullptr;
  // rinst selects the relay row, and the destination host selects the entry within it. For host 5
  // through channel 2, row 2 must have entry 5 with an ACTIVE peer block and a CONNECTED
  // connection.
  if (shm->mFindRdmInfo(rinst, &r) != uTrue || r == nullptr) {
    ULOG(LIBIPCA, MIN,
         "<ipcUtilIsRemoteHostOK> rarray->mFind(%d) Fail. err(%s) --> IPCRDM_%d is not "
         "Registered",
         static_cast<int>(rinst), errorData.string, static_cast<int>(rinst));
    return uFalse;
  }
  // A relay process skips the test of the relay row's own state and goes straight to the peer
  // entry. All other kinds of process need the relay block to be ACTIVE first.
  if (shm->mGetChoice() != IpcEntityChoice_IPCRDM && r->mState != IpcBlkState_ACTIVE) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsRemoteHostOK> rdm(sys(%d),inst%d)) state(%s) is Not ACTIVE",
         static_cast<int>(r->mHostID), static_cast<int>(r->mChID), ipcUtilBlkState2Str(r->mState));
    return uFalse;
  }
  // Host ids index the peer arrays; an id past them names no peer.
  if (host < IPC_MAX_HOST_NUM && r->mPeerHostRdmBlkState[host] == IpcBlkState_ACTIVE &&
      connected(r->mPeerHostRdmConnState[host]))
    return uTrue;
  ULOG(LIBIPCA, MIN,
       "<ipcUtilIsRemoteHostOK> remote RDM(sys(%d)ch(%d)) is not connected. bst(%s) cst(%s)",
       static_cast<int>(host), static_cast<int>(rinst),
       host < IPC_MAX_HOST_NUM ? ipcUtilBlkState2Str(r->mPeerHostRdmBlkState[host]) : "none",
       host < IPC_MAX_HOST_NUM ? ipcUtilConnState2Str(r->mPeerHostRdmConnState[host]) : "none");
  return uFalse;
}

Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcPhysicalID dest, unsigned ridx, IpcLBlkInfo *lbinfo,
                        IpcGBlkInfo *gbinfo, Boolean *isLocal) {
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> Invalid NULL Input");
    return uFalse;
  }
  // The channel to use is ridx alone; whatever channel the address carries is discarded here.
  IpcPhysicalID d = anyChannel(dest);
  // Besides the host id, the rows given also decide: a local row without a global one makes the
  // destination local, and the topology is then not asked. With both rows or neither, the address
  // decides.
  bool local = d.u.mHostID == IPC_HOST_LOCAL || (lbinfo != nullptr && gbinfo == nullptr) ||
               ipcUtilIsToLocalHost(entity, d) == uTrue;
  // Stored before the reachability checks, so the caller learns the side even when the result is
  // uFalse. With a null entity the function has already returned and *isLocal is untouched.
  if (isLocal != nullptr) *isLocal = local ? uTrue : uFalse;
  return local ? isLDestOK(entity, d, ridx, lbinfo) : isGDestOK(entity, d, ridx, gbinfo);
}

Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcPhysicalID dest) { return isPhyDestOK(entity, dest); }

Boolean ipcUtilIsLDestOK(IpcEntity *entity, IpcPhysicalID dest) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (dest.u.mChoice != IpcAddrChoice_Physical) {
    ULOG(LIBIPCA, MIN, "ipcUtilIsLDestOK : dest[%s] Fail",
         ipcUtilAddrID2Str(IpcAddrID(dest.value), a));
    return uFalse;
  }
  if (entity == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsLDestOK> Invalid NULL Input");
    return uFalse;
  }
  // dest is a copy, so the caller's address keeps its host. Writing this host's id forces the
  // local branch further down: an address for host 9, asked on host 3, is tested as the same block
  // and instance on host 3.
  dest.u.mHostID = entity->mMyPhID.u.mHostID;
  return isPhyDestOK(entity, dest);
}

Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcVirServerID dest) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, DEB3, "<ipcUtilIsDestOK> dest[%s]", ipcUtilVirServerID2Str(dest, a));
  IpcConfigBase *cfg = ipcUtilConfig();
  uint32_t vs = dest.u.mVirServerID;
  if (vs == IPC_VID_ALL || vs == IPC_VID_NOT_SPEC) {
    xVServerID list[kIpcUtilDestListMax];
    xui32 n = 0;
    if (cfg->GetAllVServerList(list, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> GetAllVServerList fail. dest[%s]",
           ipcUtilVirServerID2Str(dest, a));
      return uFalse;
    }
    // The count comes back from the topology, so it is capped at the size of the array before it
    // is used as the loop bound.
    if (n > kIpcUtilDestListMax) n = kIpcUtilDestListMax;
    for (xui32 k = 0; k < n; k++) {
      IpcVirServerID one = dest;
      one.u.mVirServerID = list[k];
      // Each server is checked by calling this same function with a concrete id, so the block and
      // host steps further down exist only once. "Any" returns at the first server that works,
      // "all" at the first that does not.
      Boolean ok = ipcUtilIsDestOK(entity, one);
      if (vs == IPC_VID_NOT_SPEC && ok == uTrue) return uTrue;
      if (vs == IPC_VID_ALL && ok != uTrue) {
        ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(one, a));
        return uFalse;
      }
    }
    // Reaching this point under "all" means no server failed, which is also the case for an empty
    // list. Under "any" it means none worked, so an empty list is refused.
    if (vs == IPC_VID_ALL) return uTrue;
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(dest, a));
    return uFalse;
  }
  xBlockID blocks[kIpcUtilDestListMax];
  xui32 nb = 0;
  if (cfg->GetBlockList4VServerID(static_cast<xVServerID>(vs), blocks, &nb) != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> GetBlockList2VServerID fail. dest[%s]",
         ipcUtilVirServerID2Str(dest, a));
    return uFalse;
  }
  if (nb > kIpcUtilDestListMax) nb = kIpcUtilDestListMax;
  // All blocks of the server must be reachable, each checked by another call with its own block
  // id. The first failure ends the loop; a server with no blocks passes.
  if (dest.u.mBlkID == IPC_BLK_ALL) {
    for (xui32 k = 0; k < nb; k++) {
      IpcVirServerID one = dest;
      one.u.mBlkID = blocks[k];
      if (ipcUtilIsDestOK(entity, one) != uTrue) {
        ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(one, a));
        return uFalse;
      }
    }
    return uTrue;
  }
  xHostID host = 0;
  if (cfg->VirServerID2HostID(static_cast<xVServerID>(vs), &host) != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> VirServerID2HostID fail. dest[%s]",
         ipcUtilVirServerID2Str(dest, a));
    return uFalse;
  }
  // The topology must list the block on this server. Otherwise the answer is uFalse without a log
  // line, and the host's tables are not consulted.
  if (!inList(blocks, nb, dest.u.mBlkID)) return uFalse;
  IpcPhysicalID ph = ipcMakePhID(host, dest.u.mBlkID, dest.u.mInstID);
  // ipcMakePhID has set channel 15, so the sender's channel has to be put back or every channel
  // would be tried. For server 4 on host 2, 0x13040A01 becomes 0x0F020A01 and then 0x03020A01,
  // block 10 through channel 3.
  ph.u.mRdmID = dest.u.mRdmID;
  return isPhyDestOK(entity, ph);
}

Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcVirClustID dest) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcConfigBase *cfg = ipcUtilConfig();
  uint32_t choice = dest.u.mChoice;
  // The "all" choice sets both flags, the other two cluster choices one each. The flags are used
  // only for the reserved cluster ids; a concrete cluster passes its choice to the topology
  // instead.
  bool act = choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
  bool sby = choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
  uint32_t vc = dest.u.mVirClustID;
  xVServerID list[kIpcUtilDestListMax];
  xui32 n = 0;
  if (vc == IPC_VID_ALL || vc == IPC_VID_NOT_SPEC) {
    if (cfg->GetAllVServerList(list, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> GetAllVServerList fail. dest[%s]",
           ipcUtilVirClustID2Str(dest, a));
      return uFalse;
    }
    if (n > kIpcUtilDestListMax) n = kIpcUtilDestListMax;
    for (xui32 k = 0; k < n; k++) {
      // For the reserved ids the search runs over all virtual servers, not clusters, and the role
      // test below picks out those on a wanted side. The relay channel, block and instance of the
      // cluster address go along unchanged.
      IpcVirServerID one = serverAddr(dest, list[k]);
      for (int side = 0; side < 2; side++) {
        bool counts = side == 0 ? act && cfg->IsActVirServer(list[k]) == uTrue
                                : sby && cfg->IsSByVirServer(list[k]) == uTrue;
        // A server without the wanted role is skipped and does not count as a failure. So "all"
        // also succeeds when no server has the role, whereas "any" then ends in uFalse.
        if (!counts) continue;
        Boolean ok = ipcUtilIsDestOK(entity, one);
        if (vc == IPC_VID_NOT_SPEC && ok == uTrue) return uTrue;
        if (vc == IPC_VID_ALL && ok != uTrue) {
          ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK",
               ipcUtilVirServerID2Str(one, a));
          return uFalse;
        }
      }
    }
    if (vc == IPC_VID_ALL) return uTrue;
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirClustID2Str(dest, a));
    return uFalse;
  }
  // The topology turns the cluster and the side into a list of servers, and every one of them must
  // be reachable. For the choice of both sides, a reachable active server alone is therefore not
  // enough if the standby is listed too.
  if (cfg->VirClustID2VirServerID(static_cast<IpcAddrChoice>(choice), static_cast<xVClustID>(vc),
                                  list, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> VirClustID2VirServerID fail. dest[%s]",
         ipcUtilVirClustID2Str(dest, a));
    return uFalse;
  }
  if (n > kIpcUtilDestListMax) n = kIpcUtilDestListMax;
  for (xui32 k = 0; k < n; k++) {
    IpcVirServerID one = serverAddr(dest, list[k]);
    if (ipcUtilIsDestOK(entity, one) != uTrue) {
      ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> dest[%s] is not OK", ipcUtilVirServerID2Str(one, a));
      return uFalse;
    }
  }
  return uTrue;
}

Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcAddrID dest) {
  // The same 32 bits are rewrapped in the type their choice calls for, and that type selects the
  // overload. Choices 5 to 15 are logged and refused.
  switch (dest.u.mChoice) {
    case IpcAddrChoice_Physical:
      return isPhyDestOK(entity, IpcPhysicalID(dest.value));
    case IpcAddrChoice_VirServer:
      return ipcUtilIsDestOK(entity, IpcVirServerID(dest.value));
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
      return ipcUtilIsDestOK(entity, IpcVirClustID(dest.value));
    default:
      ULOG(LIBIPCA, MIN, "<ipcUtilIsDestOK> Invalid IpcAddrChoice type");
      return uFalse;
  }
}

Boolean ipcUtilIsNeedLoopBack(IpcEntity *entity, IpcMsg *msg) {
  if (entity == nullptr || msg == nullptr) return uFalse;
  IpcAddrID d = msg->mHead.mDestID;
  if (d.u.mChoice != IpcAddrChoice_Physical) return uFalse;
  IpcPhysicalID ph(d.value);
  IpcPhysicalID my = entity->mMyPhID;
  // Host, block and instance must match exactly, with 253 also accepted as the host; the relay
  // channel is not compared. For own address 0x0F030A01, destination 0x02FD0A01 matches, but
  // 0x0FFD0AFF, any instance, does not.
  if ((ph.u.mHostID != my.u.mHostID && ph.u.mHostID != IPC_HOST_LOCAL) ||
      ph.u.mBlkID != my.u.mBlkID || ph.u.mInstID != my.u.mInstID)
    return uFalse;
  // Three buffers are needed because the three texts appear in one log line; the shared buffer
  // would show one of them three times.
  char m[IPC_UTIL_ADDR_STR_LEN], a[IPC_UTIL_ADDR_STR_LEN], p[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, INFO, "<ipcUtilIsNeedLoopBack> Loop Back my(%s) dest(%s) ph_dest(%s)",
       ipcUtilPhAddID2Str(my, m), ipcUtilAddrID2Str(d, a), ipcUtilPhAddID2Str(ph, p));
  return uTrue;
}

Boolean ipcUtilIsForLoopBack(IpcEntity *entity, IpcConn *conn, IpcMsg *msg) {
  if (entity == nullptr || entity->mLoopConn == nullptr) return uFalse;
  // A connection that is given settles the question alone and msg is not looked at. Only without
  // one does the message's destination decide, and without a loop connection the answer is always
  // uFalse.
  if (conn != nullptr) return conn == entity->mLoopConn ? uTrue : uFalse;
  return ipcUtilIsNeedLoopBack(entity, msg);
}

Boolean ipcUtilGetDestBlkNum(IpcEntity *entity, IpcAddrID dest, unsigned *num) {
  if (entity == nullptr || num == nullptr) return uFalse;
  *num = 0;
  return entity->mGetDestBlkNum(dest, num);
}

unsigned ipcUtilGetMaxRdmNum4HostFromCfg() {
  int n = 0;
  // A negative count is treated like a failed query, since the cast below would turn it into a
  // huge unsigned number. Callers get 0 in both cases and cannot tell it from a topology with no
  // relay instances.
  if (ipcUtilConfig()->GetInstMaxOfBlk("IPCRDM", &n) != uTrue || n < 0) {
    ULOG(LIBIPCA, MIN, "<ipcUtilGetMaxRdmNum4HostFromCfg> : get max instace num for IPCRDM. fail");
    return 0;
  }
  return static_cast<unsigned>(n);
}

Boolean ipcUtilIsHostRunning(const IpcHostInfo *row, IpcEntityChoice kind) {
  if (row == nullptr) return uFalse;
  if (row->mState == IpcHostState_AVAIL || row->mState == IpcHostState_INCOMP) return uTrue;
  // A host still in INIT counts as running for the system manager and the relays but not for an
  // application block, which has to wait for AVAIL or INCOMP.
  return row->mState == IpcHostState_INIT && kind != IpcEntityChoice_App ? uTrue : uFalse;
}

Boolean ipcUtilIsBlkRunningSt(IpcBlkState state) {
  // Running is wider than reachable: PARTIAL and SUSP count here, while the destination checks
  // above accept a block only in ACTIVE state.
  return state == IpcBlkState_PARTIAL || state == IpcBlkState_ACTIVE || state == IpcBlkState_SUSP
             ? uTrue
             : uFalse;
}

Boolean ipcUtilIsVirtualAddr(IpcAddrID addr) {
  // Anything but the physical choice counts as virtual, including the values 5 to 15 that name no
  // address form. A caller that needs a valid address has to check the choice itself.
  return addr.u.mChoice != IpcAddrChoice_Physical ? uTrue : uFalse;
}
