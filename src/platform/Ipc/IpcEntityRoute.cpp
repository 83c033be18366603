// The entity's side of routing: a relay's choice of the connections a message goes out on
// (application blocks of its own host, relays of other hosts), the application connections of
// one block, and the number of block instances an address names.
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Room of a topology list: the largest any source answers (virtual servers).
constexpr uint32_t kIpcEntityRouteListMax = 1024;

// Appends behind whatever the caller already collected, so one list can gather results from
// several lookups. The list must have room for IPC_ROUTE_LIST_NUM entries. At that limit the
// connection is dropped with a log and the earlier entries stay valid.
bool append(IpcConn **list, uint16_t *num, IpcConn *c) {
  if (*num >= IPC_ROUTE_LIST_NUM) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRoute> connection list full(%u), conn not added",
         static_cast<unsigned>(*num));
    return false;
  }
  list[(*num)++] = c;
  return true;
}

// Accepts a null pointer, so the result of slot() can be passed straight in.
bool usable(IpcConn *c) { return c != nullptr && c->mState() == IpcConnState_CONNECTED; }

// Folds a null array, an index that is not found and an empty slot into one nullptr result. The
// array hands back a pointer to the stored pointer, hence the second dereference.
IpcConn *slot(IpcConnPtrArray *arr, uint32_t idx) {
  IpcConnPtr *pp = nullptr;
  if (arr == nullptr || arr->mFind(idx, &pp, nullptr) != uTrue || pp == nullptr) return nullptr;
  return *pp;
}

// Exclusive upper bound for index walks: the smaller of the array's two limits, for example 40
// when they are 40 and 256. Slots below it may still be empty, so each walk tests what slot()
// returns. arr must not be null here.
uint32_t walkTop(IpcConnPtrArray *arr) {
  return arr->mMaxEleId < arr->mMaxEleNum ? arr->mMaxEleId : arr->mMaxEleNum;
}

// Compares address kind and host as well as block, so an address still holding a wildcard host or
// a virtual kind does not match a real peer. Callers first rewrite it with ipcEntityRoutePhysOn.
// With instToo false, any instance of the block matches.
bool samePeer(IpcPhysicalID p, IpcPhysicalID a, bool instToo) {
  return p.u.mChoice == a.u.mChoice && p.u.mHostID == a.u.mHostID && p.u.mBlkID == a.u.mBlkID &&
         (!instToo || p.u.mInstID == a.u.mInstID);
}

// The destination as a physical address on host: block, instance and channel kept.
IpcPhysicalID ipcEntityRoutePhysOn(uint32_t dest, uint32_t host) {
  // Starts from the raw value so that the fields not overwritten below carry over from the
  // original destination, whichever kind of address it was.
  IpcPhysicalID p(dest);
  p.u.mChoice = IpcAddrChoice_Physical;
  // The host is cut to eight bits, so 0x105 would become 5.
  p.u.mHostID = host & 0xFF;
  return p;
}

// Each other host once, in the order first met.
struct HostSet {
  uint8_t mHost[kIpcEntityRouteListMax];
  uint32_t mNum = 0;
  void add(uint8_t h) {
    for (uint32_t k = 0; k < mNum; k++)
      if (mHost[k] == h) return;
    // An entry is a uint8_t and is stored once, so at most 256 can exist and the array limit is
    // not reached. Adding 3, 5, 3 leaves 3, 5 with mNum at 2.
    if (mNum < kIpcEntityRouteListMax) mHost[mNum++] = h;
  }
};

}  // namespace

// ---- application connections of one block

Boolean IpcEntity::mFindAppConn(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  // The two wildcard values live in the same field as real instance numbers, so they must be
  // tested before the exact lookup. Not specified picks one connection, all collects every
  // connected one, and a number asks for that instance.
  Boolean ok;
  if (addr.u.mInstID == IPC_INST_NOT_SPEC)
    ok = mFindAppConnInstNotSpec(addr, list, num);
  else if (addr.u.mInstID == IPC_INST_ALL)
    ok = mFindAppConnInstToAll(addr, list, num);
  else
    ok = mFindAppConnInstSpec(addr, list, num);
  if (ok != uTrue) ULOG(LIBIPCA, DEB0, "<IpcEntity::mFindAppConn> Fail");
  return ok;
}

// Delivers to one instance of the block, whichever is connected. It adds at most one connection
// and returns uFalse if none is connected or the list is full.
Boolean IpcEntity::mFindAppConnInstNotSpec(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  // The entity kind decides how mAppConnArray is indexed. For IPCRDM the slot number is computed
  // from block and instance; for the other kinds it says nothing about the address, so the slots
  // must be searched.
  if (mChoice != IpcEntityChoice_IPCRDM) {
    // Slots are in order of connection here: the first connected one of the block.
    for (uint32_t i = 0; i < walkTop(mAppConnArray); i++) {
      IpcConn *c = slot(mAppConnArray, i);
      if (c != nullptr && samePeer(c->mPhID, addr, false) && usable(c))
        return append(list, num, c) ? uTrue : uFalse;
    }
    ULOG(LIBIPCA, DEB0,
         "<IpcEntity::mFindAppConnInstNotSpec> cannot find available conn for phid[%s]",
         ipcUtilPhAddID2Str(addr, a));
    return uFalse;
  }
  int count = 0;
  // A count of zero or less is refused here because it is the divisor of the modulo below.
  if (ipcUtilConfig()->GetInstMaxOfBlk(static_cast<xBlockID>(addr.u.mBlkID), &count) != uTrue ||
      count <= 0) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mFindAppConnInstNotSpec> xCO_GetInstMaxOfBlk(0x%x) Fail",
         static_cast<unsigned>(addr.u.mBlkID));
    return uFalse;
  }
  // A block owns 256 consecutive slots, so a larger count would run into the next block. With
  // block 2 and a count of 300, the last index would be 2 * 256 + 299 = 811, which lies in block
  // 3's range of 768 to 1023.
  if (count > 256) count = 256;
  // The random start spreads messages over the instances instead of favouring instance 0.
  uint32_t r = static_cast<uint32_t>(random()) % static_cast<uint32_t>(count);
  for (int k = 0; k < count; k++) {
    // Walks once round the ring from the instance after r, so each instance is tried exactly once.
    // With count 4 and r 1 the order is 2, 3, 0, 1.
    uint32_t i = (r + 1 + static_cast<uint32_t>(k)) % static_cast<uint32_t>(count);
    IpcConn *c = slot(mAppConnArray, addr.u.mBlkID * 256u + i);
    // The first connected instance ends the search, even when the list is full and append refuses
    // it.
    if (usable(c)) return append(list, num, c) ? uTrue : uFalse;
  }
  ULOG(LIBIPCA, DEB0,
       "<IpcEntity::mFindAppConnInstNotSpec> cannot find available conn for phid[%s]",
       ipcUtilPhAddID2Str(addr, a));
  return uFalse;
}

// Collects every connected instance of the block. Success means that at least one connection was
// added; instances that are not connected are passed over without an error.
Boolean IpcEntity::mFindAppConnInstToAll(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  uint16_t before = *num;
  if (mChoice != IpcEntityChoice_IPCRDM) {
    for (uint32_t i = 0; i < walkTop(mAppConnArray); i++) {
      IpcConn *c = slot(mAppConnArray, i);
      // The result of append is ignored on purpose of the count test at the end: if the list fills
      // up midway, the entries already added still make the call succeed.
      if (c != nullptr && samePeer(c->mPhID, addr, false) && usable(c)) append(list, num, c);
    }
  } else {
    int count = 0;
    if (ipcUtilConfig()->GetInstMaxOfBlk(static_cast<xBlockID>(addr.u.mBlkID), &count) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mFindAppConnInstToAll> xCO_GetInstMaxOfBlk(0x%x) Fail",
           static_cast<unsigned>(addr.u.mBlkID));
      return uFalse;
    }
    if (count > 256) count = 256;
    // A count of zero or less skips the loop, and the call then ends in the failure branch because
    // nothing was added.
    for (int i = 0; i < count; i++) {
      IpcConn *c = slot(mAppConnArray, addr.u.mBlkID * 256u + static_cast<uint32_t>(i));
      if (usable(c)) append(list, num, c);
    }
  }
  // Compared with the count on entry, not with zero, because the list may already hold connections
  // from earlier lookups.
  if (*num != before) return uTrue;
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mFindAppConnInstToAll> cannot find available conn for phid[%s]",
       ipcUtilPhAddID2Str(addr, a));
  return uFalse;
}

Boolean IpcEntity::mFindAppConnInstSpec(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  return mChoice == IpcEntityChoice_IPCRDM ? mFindAppConnInstSpec4Rdm(addr, list, num)
                                           : mFindAppConnInstSpec4Etc(addr, list, num);
}

Boolean IpcEntity::mFindAppConnInstSpec4Rdm(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  // Same numbering as in the wildcard lookups: block 0x12 with instance 3 gives 18 * 256 + 3 =
  // 4611.
  uint32_t key = addr.u.mBlkID * 256u + addr.u.mInstID;
  IpcConn *c = slot(mAppConnArray, key);
  // An empty slot is handled apart from one that is not connected, since the second log calls
  // mPrintInfo on the connection and needs it to exist.
  if (c == nullptr) {
    ULOG(LIBIPCA, DEB0,
         "<IpcEntity::mFindAppConnInstSpec4Rdm> mAppConnArray->mFind(%d) Fail. (0x%02x_%d) "
         "err(%s)",
         static_cast<int>(key), static_cast<unsigned>(addr.u.mBlkID),
         static_cast<int>(addr.u.mInstID), errorData.string);
    return uFalse;
  }
  if (!usable(c)) {
    ULOG(LIBIPCA, DEB0,
         "<IpcEntity::mFindAppConnInstSpec4Rdm> conn with app state is not CONNECTED [%s]",
         c->mPrintInfo());
    return uFalse;
  }
  return append(list, num, c) ? uTrue : uFalse;
}

// Searches by address, instance included, because the slot number does not encode the address for
// these entity kinds. The first match ends the search.
Boolean IpcEntity::mFindAppConnInstSpec4Etc(IpcPhysicalID addr, IpcConn **list, uint16_t *num) {
  for (uint32_t i = 0; i < walkTop(mAppConnArray); i++) {
    IpcConn *c = slot(mAppConnArray, i);
    if (c != nullptr && samePeer(c->mPhID, addr, true))
      return append(list, num, c) ? uTrue : uFalse;
  }
  char a[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mFindAppConnInstSpec4Etc> there is no conn for %s",
       ipcUtilPhAddID2Str(addr, a));
  return uFalse;
}

// ---- relay side, physical destinations

Boolean IpcEntity::mCtrlGetConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num,
                                    EnumIpcConnWith with) {
  // The null test is made once here; the methods below dereference these pointers without testing
  // them. *num must already hold the number of valid entries in list, since new ones are added
  // behind them.
  if (head == nullptr || list == nullptr || num == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetConn4Msg> Invalid NULL Input");
    return uFalse;
  }
  switch (head->mDestID.u.mChoice) {
    case IpcAddrChoice_Physical:
      return mCtrlGetPConn4Msg(head, list, num, with);
    case IpcAddrChoice_VirServer:
      return mCtrlGetVSConn4Msg(head, list, num, with);
    // The cluster kinds share one method, which reads the choice again to decide whether active
    // servers, standby servers or both are meant.
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
      return mCtrlGetVCConn4Msg(head, list, num, with);
    default:
      ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice (%s)",
           ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(head->mDestID.u.mChoice)));
      return uFalse;
  }
}

// Routes by destination host. The argument with tells where the message came from: one that
// arrived from another relay may only be delivered on this host and is never passed on, which
// keeps relays from sending it round in circles.
Boolean IpcEntity::mCtrlGetPConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num,
                                     EnumIpcConnWith with) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcPhysicalID d(head->mDestID.value);
  uint32_t my = mMyPhID.u.mHostID;
  // The local wildcard is replaced first, so that an address written as local and one naming this
  // host by number take the same branch below.
  uint32_t host = d.u.mHostID == IPC_HOST_LOCAL ? my : d.u.mHostID;
  bool fromRelay = with == IpcConnWith_IPCRDM;
  bool allBlk = d.u.mBlkID == IPC_BLK_ALL;
  bool found = false;
  if (host == IPC_HOST_NOT_SPEC) {
    if (allBlk || fromRelay) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetPConn4Msg> : not supported address[%s]",
           ipcUtilPhAddID2Str(d, a));
      return uFalse;
    }
    // The wildcard value itself serves as the slot number in the relay array.
    found = mCtrlGetRConn4Msg(static_cast<uint8_t>(host), list, num) == uTrue;
  } else if (host == my) {
    found = (allBlk ? mCtrlGetLBallConn4Msg(head, list, num)
                    : mCtrlGetLBConn4Msg(head, list, num)) == uTrue;
  } else if (host == IPC_HOST_ALL) {
    // Local blocks are collected before the relays, so they come first in the list if it fills up.
    found = (allBlk ? mCtrlGetLBallConn4Msg(head, list, num)
                    : mCtrlGetLBConn4Msg(head, list, num)) == uTrue;
    // Each receiving relay serves its own blocks, so only the first relay spreads the message to
    // other hosts. The call stands left of || so that it runs even when local connections were
    // already found.
    if (!fromRelay) found = (mCtrlGetRBallConn4Msg(head, list, num) == uTrue) || found;
  } else {
    // A message from another relay must be meant for this host or for all hosts. One that names a
    // third host is refused rather than forwarded.
    if (fromRelay) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetPConn4Msg> invalid routed msg [%s] from(%s)",
           ipcUtilPhAddID2Str(d, a), ipcUtilConnWith2Str(IpcConnWith_IPCRDM));
      return uFalse;
    }
    found = mCtrlGetRConn4Msg(static_cast<uint8_t>(host), list, num) == uTrue;
  }
  if (found) return uTrue;
  ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetPConn4Msg> : cannot find conn(%s)",
       ipcUtilPhAddID2Str(d, a));
  return uFalse;
}

Boolean IpcEntity::mCtrlGetLBConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num) {
  // The destination may say local host or all hosts, while samePeer compares host numbers exactly,
  // so the address is first rewritten to this host.
  IpcPhysicalID d = ipcEntityRoutePhysOn(head->mDestID.value, mMyPhID.u.mHostID);
  uint16_t before = *num;
  mFindAppConn(d, list, num);
  // The growth of the list decides the result, so the return value of mFindAppConn is not needed.
  if (*num != before) return uTrue;
  char a[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mCtrlGetLBConn4Msg > get conn[%s] fail",
       ipcUtilPhAddID2Str(d, a));
  return uFalse;
}

// Delivers to every block configured on this host. Blocks with no connection are skipped, and one
// connection found for any block is enough for success.
Boolean IpcEntity::mCtrlGetLBallConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcPhysicalID d = ipcEntityRoutePhysOn(head->mDestID.value, mMyPhID.u.mHostID);
  d.u.mChoice = head->mDestID.u.mChoice;
  xBlockID blocks[kIpcEntityRouteListMax];
  xui32 n = 0;
  if (ipcUtilConfig()->GetBlockList4HostID(static_cast<xHostID>(mMyPhID.u.mHostID), blocks, &n) !=
      uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetLBallConn4Msg> : get block list fail");
    return uFalse;
  }
  // Picking any one instance is not supported together with all blocks; the sender must name an
  // instance or ask for all of them.
  if (d.u.mInstID == IPC_INST_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetLBallConn4Msg> : not supported address[%s]",
         ipcUtilPhAddID2Str(d, a));
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  uint16_t before = *num;
  for (xui32 k = 0; k < n; k++) {
    // Works on a copy, so only the block changes from round to round while instance and channel
    // stay as sent.
    IpcPhysicalID one = d;
    one.u.mBlkID = blocks[k];
    mFindAppConn(one, list, num);
  }
  if (*num != before) return uTrue;
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mCtrlGetLBallConn4Msg > get conn[%s] fail",
       ipcUtilPhAddID2Str(d, a));
  return uFalse;
}

// In mRdmConnArray the slot number is the host ID, so no search is needed. A host without an entry
// gives uFalse and leaves the list unchanged.
Boolean IpcEntity::mCtrlGetRConn4Msg(uint8_t hostID, IpcConn **list, uint16_t *num) {
  IpcConn *c = slot(mRdmConnArray, hostID);
  if (c == nullptr) {
    ULOG(LIBIPCA, DEB0, "mCtrlGetRBallConn4Msg : get rdm channel with hostID[%u] Fail. err(%s)",
         static_cast<unsigned>(hostID), errorData.string);
    return uFalse;
  }
  return append(list, num, c) ? uTrue : uFalse;
}

Boolean IpcEntity::mCtrlGetRBConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num) {
  // Takes the host from bits 16 to 23 of the ID: 0x050203 shifted right by 16 gives 5.
  return mCtrlGetRConn4Msg(static_cast<uint8_t>(head->mDestID.u.mID >> 16), list, num);
}

Boolean IpcEntity::mCtrlGetRBallConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcPhysicalID d(head->mDestID.value);
  uint16_t before = *num;
  if (d.u.mBlkID == IPC_BLK_ALL) {
    // All blocks means all hosts, so every relay connection present is taken without asking the
    // configuration.
    for (uint32_t h = 0; h < walkTop(mRdmConnArray); h++) {
      IpcConn *c = slot(mRdmConnArray, h);
      if (c != nullptr) append(list, num, c);
    }
  } else {
    xHostID hosts[kIpcEntityRouteListMax];
    xui32 n = 0;
    // A named block goes only to the hosts the configuration lists for it, which spares the relays
    // of hosts that do not run it.
    if (ipcUtilConfig()->GetHostList4BlockID(static_cast<xBlockID>(d.u.mBlkID), hosts, &n) !=
        uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetRBallConn4Msg> : get host list fail");
      return uFalse;
    }
    if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
    // A host without a relay connection is logged by the callee and skipped; the remaining hosts
    // are still tried.
    for (xui32 k = 0; k < n; k++) mCtrlGetRConn4Msg(hosts[k], list, num);
  }
  if (*num != before) return uTrue;
  ULOG(LIBIPCA, DEB0, "mCtrlGetRBallConn4Msg : get rdm channel fail. dest[%s]",
       ipcUtilPhAddID2Str(d, a));
  return uFalse;
}

// ---- relay side, virtual servers

Boolean IpcEntity::mCtrlGetLVSallConn4Msg(IpcVirServerID dest, IpcConn **list, uint16_t *num) {
  xBlockID blocks[kIpcEntityRouteListMax];
  xui32 n = 0;
  uint32_t vs = dest.u.mVirServerID;
  if (ipcUtilConfig()->GetBlockList4VServerID(static_cast<xVServerID>(vs), blocks, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGetLVSallConn4Msg : get block list for virtual server[%u]", vs);
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    IpcPhysicalID one = ipcEntityRoutePhysOn(dest.value, mMyPhID.u.mHostID);
    one.u.mBlkID = blocks[k];
    mFindAppConn(one, list, num);
  }
  return uTrue;
}

// Variant for messages that came from another relay: it delivers only if the server is on this
// host.
Boolean IpcEntity::mCtrlGetLVSConn4MsgSpec(IpcVirServerID dest, IpcConn **list, uint16_t *num) {
  uint32_t vs = dest.u.mVirServerID;
  xHostID host = 0;
  if (ipcUtilConfig()->VirServerID2HostID(static_cast<xVServerID>(vs), &host) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGetLVSConn4MsgSpec : get hostID for virtual server[%u]", vs);
    return uFalse;
  }
  // A server on another host is left alone, because forwarding here would pass a relayed message
  // on a second time.
  if (host != mMyPhID.u.mHostID) return uFalse;
  if (dest.u.mBlkID == IPC_BLK_ALL) return mCtrlGetLVSallConn4Msg(dest, list, num);
  mFindAppConn(ipcEntityRoutePhysOn(dest.value, host), list, num);
  return uTrue;
}

// Variant for messages that did not come from a relay: a server on another host is reached through
// that host's relay. Once the server's host is known the result is uTrue, even if no connection
// was added.
Boolean IpcEntity::mCtrlGetGVSConn4MsgSpec(IpcVirServerID dest, IpcConn **list, uint16_t *num) {
  uint32_t vs = dest.u.mVirServerID;
  xHostID host = 0;
  if (ipcUtilConfig()->VirServerID2HostID(static_cast<xVServerID>(vs), &host) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGetGVS?gConn4MsgSpec : get hostID for virtual server[%u]", vs);
    return uFalse;
  }
  if (host != mMyPhID.u.mHostID) {
    mCtrlGetRConn4Msg(host, list, num);
    return uTrue;
  }
  if (dest.u.mBlkID == IPC_BLK_ALL) return mCtrlGetLVSallConn4Msg(dest, list, num);
  mFindAppConn(ipcEntityRoutePhysOn(dest.value, host), list, num);
  return uTrue;
}

Boolean IpcEntity::mCtrlGetVSConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num,
                                      EnumIpcConnWith with) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcVirServerID d(head->mDestID.value);
  uint32_t vs = d.u.mVirServerID;
  bool fromRelay = with == IpcConnWith_IPCRDM;
  IpcConfigBase *cfg = ipcUtilConfig();
  xHostID my = static_cast<xHostID>(mMyPhID.u.mHostID);
  if (vs == IPC_VID_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetVSConn4Msg> : not supported address[%s]",
         ipcUtilVirServerID2Str(d, a));
    return uFalse;
  }
  // A single server needs one host lookup only. The rest of the method deals with the all-servers
  // address.
  if (vs != IPC_VID_ALL)
    return fromRelay ? mCtrlGetLVSConn4MsgSpec(d, list, num)
                     : mCtrlGetGVSConn4MsgSpec(d, list, num);
  xVServerID servers[kIpcEntityRouteListMax];
  xui32 n = 0;
  HostSet others;
  // For a relayed message to all blocks, only the servers of this host matter, so the shorter list
  // is asked for and no lookup of each server's host is needed.
  if (d.u.mBlkID == IPC_BLK_ALL && fromRelay) {
    if (cfg->GetVServerList4HostID(my, servers, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get all vertual server in localhost Fail");
      return uFalse;
    }
    if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
    for (xui32 k = 0; k < n; k++) {
      IpcVirServerID one = d;
      one.u.mVirServerID = servers[k];
      mCtrlGetLVSallConn4Msg(one, list, num);
    }
    return uTrue;
  }
  bool allBlk = d.u.mBlkID == IPC_BLK_ALL;
  if (allBlk) {
    if (cfg->GetAllVServerList(servers, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get all vertual server Fail");
      return uFalse;
    }
  } else if (cfg->GetVServerList4BlockID(static_cast<xBlockID>(d.u.mBlkID), servers, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get virtual server for blockID[%u]",
         static_cast<unsigned>(d.u.mBlkID));
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    xHostID host = 0;
    if (cfg->VirServerID2HostID(servers[k], &host) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get hostID for virtual server[%u]",
           static_cast<unsigned>(servers[k]));
      // A server without a known host is skipped so that it does not stop delivery to the others.
      continue;
    }
    if (host != my) {
      // Remote hosts are gathered first and sent to after the loop, so that a relay gets the
      // message once however many servers its host has. With servers 1 and 2 on host 5 and server
      // 3 on host 7, two relay connections are asked for. A relayed message adds none.
      if (!fromRelay) others.add(host);
      continue;
    }
    IpcVirServerID one = d;
    one.u.mVirServerID = servers[k];
    if (allBlk)
      mCtrlGetLVSallConn4Msg(one, list, num);
    else
      mFindAppConn(ipcEntityRoutePhysOn(d.value, my), list, num);
  }
  for (uint32_t k = 0; k < others.mNum; k++) mCtrlGetRConn4Msg(others.mHost[k], list, num);
  return uTrue;
}

// ---- relay side, virtual clusters

namespace {

// The choice for the whole cluster counts as both the active and the standby side, so it passes
// this test and the next one.
bool actSide(uint32_t choice) {
  return choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
}
bool sbySide(uint32_t choice) {
  return choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
}

// Turns a cluster address into the address of one of its servers. Only kind and server number are
// replaced, so block and instance reach mCtrlGetLVSallConn4Msg as sent.
IpcVirServerID serverOf(uint32_t dest, uint32_t vs) {
  IpcVirServerID s(dest);
  s.u.mChoice = IpcAddrChoice_VirServer;
  s.u.mVirServerID = vs & 0xFF;
  return s;
}

// The servers of one cluster: those on this host get the message; with remote, those on
// another host get it through that host's relay, without it they are left to that relay.
// side ('L' or 'G') names the caller in the log.
Boolean vcSpec(IpcEntity &e, IpcVirClustID dest, IpcConn **list, uint16_t *num, bool remote,
               char side) {
  IpcConfigBase *cfg = ipcUtilConfig();
  uint32_t vc = dest.u.mVirClustID;
  xVServerID servers[kIpcEntityRouteListMax];
  xui32 n = 0;
  // The address kind goes into the lookup together with the cluster number, and no role is tested
  // afterwards: the servers returned are taken as the ones meant.
  if (cfg->VirClustID2VirServerID(static_cast<IpcAddrChoice>(dest.u.mChoice),
                                  static_cast<xVClustID>(vc), servers, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGet%cVConn4MsgSpec : get virtual server id for %s virtual cluster[%u]",
         side, ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(dest.u.mChoice)), vc);
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    xHostID host = 0;
    if (cfg->VirServerID2HostID(servers[k], &host) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGet%cVCConn4MsgSpec : get hostID for virtual server[%u]", side,
           static_cast<unsigned>(servers[k]));
      continue;
    }
    if (host != e.mMyPhID.u.mHostID) {
      if (remote) e.mCtrlGetRConn4Msg(host, list, num);
    } else if (dest.u.mBlkID == IPC_BLK_ALL) {
      e.mCtrlGetLVSallConn4Msg(serverOf(dest.value, servers[k]), list, num);
    } else {
      e.mFindAppConn(ipcEntityRoutePhysOn(dest.value, host), list, num);
    }
  }
  return uTrue;
}

}  // namespace

Boolean IpcEntity::mCtrlGetLVCConn4MsgSpec(IpcVirClustID dest, IpcConn **list, uint16_t *num) {
  return vcSpec(*this, dest, list, num, false, 'L');
}

Boolean IpcEntity::mCtrlGetGVCConn4MsgSpec(IpcVirClustID dest, IpcConn **list, uint16_t *num) {
  return vcSpec(*this, dest, list, num, true, 'G');
}

// A named cluster is resolved through its own server list. For all clusters the method walks the
// servers instead and tests the role of those on this host.
Boolean IpcEntity::mCtrlGetVCConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num,
                                      EnumIpcConnWith with) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  IpcVirClustID d(head->mDestID.value);
  uint32_t vc = d.u.mVirClustID;
  bool fromRelay = with == IpcConnWith_IPCRDM;
  bool act = actSide(d.u.mChoice), sby = sbySide(d.u.mChoice);
  IpcConfigBase *cfg = ipcUtilConfig();
  xHostID my = static_cast<xHostID>(mMyPhID.u.mHostID);
  if (vc == IPC_VID_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetVCConn4Msg> : not supported address[%s]",
         ipcUtilVirClustID2Str(d, a));
    return uFalse;
  }
  if (vc != IPC_VID_ALL)
    return fromRelay ? mCtrlGetLVCConn4MsgSpec(d, list, num)
                     : mCtrlGetGVCConn4MsgSpec(d, list, num);
  xVServerID servers[kIpcEntityRouteListMax];
  xui32 n = 0;
  HostSet others;
  bool allBlk = d.u.mBlkID == IPC_BLK_ALL;
  // The server list is chosen as narrowly as the address allows: this host's servers for a relayed
  // message to all blocks, every server for other messages to all blocks, otherwise the servers
  // that contain the named block.
  if (allBlk && fromRelay) {
    if (cfg->GetVServerList4HostID(my, servers, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get all vertual server in localhost Fail");
      return uFalse;
    }
  } else if (allBlk) {
    if (cfg->GetAllVServerList(servers, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get all vertual server Fail");
      return uFalse;
    }
  } else if (cfg->GetVServerList4BlockID(static_cast<xBlockID>(d.u.mBlkID), servers, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get virtual server for blockID[%u]",
         static_cast<unsigned>(d.u.mBlkID));
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    xHostID host = my;
    // When the list was asked for by this host's ID, the host is already known and keeps its
    // preset value; otherwise each server has to be looked up.
    if (!(allBlk && fromRelay) && cfg->VirServerID2HostID(servers[k], &host) != uTrue) {
      ULOG(LIBIPCA, MIN, "mCtrlGetVCConn4Msg : get hostID for virtual server[%u]",
           static_cast<unsigned>(servers[k]));
      continue;
    }
    if (host != my) {
      // The relay of that host tests the role when the message reaches it.
      if (!fromRelay) others.add(host);
      continue;
    }
    // The configuration is asked about a role only if the address wants that side, so an address
    // for standby servers never tests for active ones.
    bool isAct = act && cfg->IsActVirServer(servers[k]) == uTrue;
    bool isSby = sby && cfg->IsSByVirServer(servers[k]) == uTrue;
    if (allBlk) {
      // One call covers both roles, so a server is not served twice here even if both flags are
      // set.
      if (isAct || isSby) mCtrlGetLVSallConn4Msg(serverOf(d.value, servers[k]), list, num);
    } else {
      if (isAct) mFindAppConn(ipcEntityRoutePhysOn(d.value, my), list, num);
      if (isSby) mFindAppConn(ipcEntityRoutePhysOn(d.value, my), list, num);
    }
  }
  // Relay connections follow the local ones in the list, one request for each remote host gathered
  // above.
  for (uint32_t k = 0; k < others.mNum; k++) mCtrlGetRConn4Msg(others.mHost[k], list, num);
  return uTrue;
}

// ---- destination block counts

Boolean IpcEntity::mGetDestBlkNum(IpcAddrID dest, unsigned int *num) {
  // The count is added to *num and not reset here or in the methods below, so the caller must set
  // a starting value. After a failure *num may already include part of the sum.
  if (num == nullptr) return uFalse;
  switch (dest.u.mChoice) {
    case IpcAddrChoice_Physical:
      return mGetDestBlkNumByPhy(IpcPhysicalID(dest.value), num);
    case IpcAddrChoice_VirServer:
      return mGetDestBlkNumByVS(IpcVirServerID(dest.value), num);
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
      return mGetDestBlkNumByVC(IpcVirClustID(dest.value), num);
    default:
      ULOG(LIBIPCA, MIN, "<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice (%s)",
           ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(dest.u.mChoice)));
      return uFalse;
  }
}

namespace {

// The instance rule of one matching block with max instances.
void addInstances(unsigned int instid, int max, unsigned int *num) {
  // With max 4, the all-instances address adds 4, instance 2 adds 1 and instance 4 adds nothing,
  // as numbering starts at 0. A negative max counts as 0.
  if (instid == IPC_INST_ALL)
    *num += static_cast<unsigned int>(max < 0 ? 0 : max);
  else if (max > 0 && instid < static_cast<unsigned int>(max))
    *num += 1;
}

// Every listed block is asked for its instance count, matching or not.
Boolean countBlocks(const xBlockID *blocks, xui32 n, unsigned int blkid, unsigned int instid,
                    unsigned int *num, const char *failText) {
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    int max = 0;
    // One failed lookup ends the whole count, even for a block that would not have matched.
    if (ipcUtilConfig()->GetInstMaxOfBlk(blocks[k], &max) != uTrue) {
      ULOG(LIBIPCA, MIN, "%s", failText);
      return uFalse;
    }
    if (blkid == IPC_BLK_ALL || blkid == blocks[k]) addInstances(instid, max, num);
  }
  return uTrue;
}

}  // namespace

// Counts from the configuration alone. Connections are not consulted, so the number tells how many
// instances are configured, not how many can be reached now.
Boolean IpcEntity::mGetDestBlkNumByHostID(unsigned char hostid, unsigned int blkid,
                                          unsigned int instid, unsigned int *num) {
  xBlockID blocks[kIpcEntityRouteListMax];
  xui32 n = 0;
  if (ipcUtilConfig()->GetBlockList4HostID(hostid, blocks, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByHostID : get block list for host id[%u]",
         static_cast<unsigned>(hostid));
    return uFalse;
  }
  return countBlocks(blocks, n, blkid, instid, num,
                     "mGetDestBlkNumByHostID : GetInstMaxOfBlk fail");
}

// Same count as for a host, but over the blocks of one virtual server.
Boolean IpcEntity::mGetDestBlkNumByVirServerID(unsigned char vsid, unsigned int blkid,
                                               unsigned int instid, unsigned int *num) {
  xBlockID blocks[kIpcEntityRouteListMax];
  xui32 n = 0;
  if (ipcUtilConfig()->GetBlockList4VServerID(vsid, blocks, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "GetBlockList4VServerID : get block list for virtual server[%u]",
         static_cast<unsigned>(vsid));
    return uFalse;
  }
  return countBlocks(blocks, n, blkid, instid, num,
                     "mGetDestBlkNumByVirServerID : GetInstMaxOfBlk fail");
}

Boolean IpcEntity::mGetDestBlkNumByPhy(IpcPhysicalID dest, unsigned int *num) {
  uint32_t host = dest.u.mHostID;
  // All hosts is a sum over the host list: 2 matching instances on one host and 3 on another add
  // 5. A failure on one host fails the whole count.
  if (host == IPC_HOST_ALL) {
    xHostID hosts[kIpcEntityRouteListMax];
    xui32 n = 0;
    if (ipcUtilConfig()->GetHostList(hosts, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "mGetDestBlkNumByPhy : GetHostLIst fail");
      return uFalse;
    }
    if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
    for (xui32 k = 0; k < n; k++)
      if (mGetDestBlkNumByHostID(hosts[k], dest.u.mBlkID, dest.u.mInstID, num) != uTrue)
        return uFalse;
    return uTrue;
  }
  if (host == IPC_HOST_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByPhy : IPC_HOST_NOT_SPECIFIED not supported");
    return uFalse;
  }
  // The wildcard must become a real host number before the lookup, since the configuration is
  // asked by host ID.
  if (host == IPC_HOST_LOCAL) host = mMyPhID.u.mHostID;
  return mGetDestBlkNumByHostID(static_cast<unsigned char>(host), dest.u.mBlkID, dest.u.mInstID,
                                num);
}

Boolean IpcEntity::mGetDestBlkNumByVS(IpcVirServerID dest, unsigned int *num) {
  uint32_t vs = dest.u.mVirServerID;
  if (vs == IPC_VID_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported");
    return uFalse;
  }
  // A single server goes straight to its block list; only the all-servers address needs the walk
  // below.
  if (vs != IPC_VID_ALL)
    return mGetDestBlkNumByVirServerID(static_cast<unsigned char>(vs), dest.u.mBlkID,
                                       dest.u.mInstID, num);
  xVServerID servers[kIpcEntityRouteListMax];
  xui32 n = 0;
  if (ipcUtilConfig()->GetAllVServerList(servers, &n) != uTrue) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByVS : get all vertual server Fail");
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++)
    if (mGetDestBlkNumByVirServerID(servers[k], dest.u.mBlkID, dest.u.mInstID, num) != uTrue)
      return uFalse;
  return uTrue;
}

Boolean IpcEntity::mGetDestBlkNumByVC(IpcVirClustID dest, unsigned int *num) {
  uint32_t vc = dest.u.mVirClustID;
  uint32_t choice = dest.u.mChoice;
  IpcConfigBase *cfg = ipcUtilConfig();
  if (vc == IPC_VID_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported");
    return uFalse;
  }
  xVServerID servers[kIpcEntityRouteListMax];
  xui32 n = 0;
  // All clusters starts from every virtual server, a named cluster from its own servers. Both
  // lists then pass through the same role tests.
  Boolean listed = vc == IPC_VID_ALL
                       ? cfg->GetAllVServerList(servers, &n)
                       : cfg->VirClustID2VirServerID(static_cast<IpcAddrChoice>(choice),
                                                     static_cast<xVClustID>(vc), servers, &n);
  if (listed != uTrue) {
    ULOG(LIBIPCA, MIN, "mGetDestBlkNumByVC : get all vertual server Fail");
    return uFalse;
  }
  if (n > kIpcEntityRouteListMax) n = kIpcEntityRouteListMax;
  for (xui32 k = 0; k < n; k++) {
    // The order of the conditions matters: a server is counted only if this side is wanted and it
    // holds the role, and the method gives up only if that count fails. A server without the role
    // adds nothing and is not an error.
    if (actSide(choice) && cfg->IsActVirServer(servers[k]) == uTrue &&
        mGetDestBlkNumByVirServerID(servers[k], dest.u.mBlkID, dest.u.mInstID, num) != uTrue)
      return uFalse;
    if (sbySide(choice) && cfg->IsSByVirServer(servers[k]) == uTrue &&
        mGetDestBlkNumByVirServerID(servers[k], dest.u.mBlkID, dest.u.mInstID, num) != uTrue)
      return uFalse;
  }
  return uTrue;
}
