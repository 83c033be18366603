// Application-side routing: the one relay channel a message without a named connection leaves
// on. The destination is resolved to one host and instance from the topology, and a channel
// is chosen through which the IPC segment says the destination is alive. The entity's cursors
// make successive messages take turns over channels, hosts, instances, servers and clusters.
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Room of a topology list: the largest any source answers (virtual servers).
constexpr uint32_t kListMax = 1024;

// Gives null alike for a missing set, an index mFind rejects and a slot that holds a null pointer,
// so callers need only one test.
IpcConn *slotConn(IpcConnPtrArray *arr, uint32_t idx) {
  IpcConnPtr *pp = nullptr;
  if (arr == nullptr || arr->mFind(idx, &pp, nullptr) != uTrue || pp == nullptr) return nullptr;
  return *pp;
}

// The destination as a physical address on host, block, instance and channel kept.
IpcPhysicalID physOn(uint32_t dest, uint32_t host) {
  IpcPhysicalID p(dest);
  // The choice must become physical along with the host, since the rest of the routing reads this
  // value as a physical address. Block, instance and channel stay as the sender gave them, so an
  // unspecified instance is still resolved later.
  p.u.mChoice = IpcAddrChoice_Physical;
  p.u.mHostID = host & 0xFF;
  return p;
}

// A head's instance left unspecified takes the one resolution chose.
void instanceRule(IpcMsgHead *head, IpcPhysicalID resolved) {
  // The instance is the low byte of the destination word. An instance named by the sender is left
  // alone; the other three bytes are kept in either case.
  if ((head->mDestID.value & 0xFF) == IPC_INST_NOT_SPEC)
    head->mDestID.value = (head->mDestID.value & ~0xFFu) | resolved.u.mInstID;
}

void setIdField(IpcMsgHead *head, uint32_t id) {
  // The id of a virtual server or cluster sits in bits 16-23. Id 5, for example, puts 0x00050000
  // there and leaves choice, block and instance bits untouched.
  head->mDestID.value = (head->mDestID.value & ~0x00FF0000u) | (id & 0xFF) << 16;
}

// Start of a round-robin search over n entries: the cursor moves on first.
uint32_t nextStart(uint32_t &cursor, uint32_t n) {
  // The cursor itself is not wrapped, only the returned start. With n = 3, a cursor of 1 gives
  // start 2, and a cursor of 2 becomes 3 and gives start 0. Callers store the index they settled
  // on back into the cursor; until one does, it keeps growing and searches start at 0. With n = 0
  // the result is 0, and the callers' loops do not run.
  cursor += 1;
  return cursor < n ? cursor : 0;
}

// The relay channel for one address naming one host.
IpcConn *chooseChannel(IpcEntity *entity, IpcPhysicalID addr) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  uint32_t max = entity->mRdmConnMaxNum;
  if (max == 0) {
    ULOG(LIBIPCA, DEB0, "<IpcConn::sGetPConnByPhAddr> CANNOT GO NEXT NODE. phid(%s)",
         ipcUtilPhAddID2Str(addr, a));
    return nullptr;
  }
  uint32_t c;
  if (addr.u.mRdmID != IPC_RDM_NOT_SPEC) {
    // A named channel is only where the search starts, not a demand: if it is down or cannot reach
    // the destination, the loop goes on to the others.
    c = addr.u.mRdmID;
  } else {
    c = nextStart(entity->mRdmCurrentIdx, max);
  }
  // Up to max starting points are tried, wrapping to 0 after max - 1. Where the set has gaps, two
  // values of c can lead to the same slot s, so a channel may be probed twice.
  for (uint32_t k = 0; k < max; k++, c = c + 1 >= max ? 0 : c + 1) {
    int32_t s = ipcUtilGetRDMInstIDK(entity, c);
    IpcConn *held = s < 0 ? nullptr : slotConn(entity->mRdmConnArray, static_cast<uint32_t>(s));
    if (held == nullptr || held->mState() != IpcConnState_CONNECTED) {
      ULOG(LIBIPCA, DEB0,
           "<IpcConn::sGetPConnByPhAddr> ipcUtilGetRDMInstIDK(%s,%d) Fail. try next RDM Inst",
           ipcUtilPhAddID2Str(addr, a), static_cast<int>(c));
      continue;
    }
    // The cursor is moved before the destination is checked, so it records the last connected
    // channel tried, even one that is then turned down. The next message with no named channel
    // starts after it.
    entity->mRdmCurrentIdx = static_cast<uint32_t>(s);
    if (ipcUtilIsDestOK(entity, addr, static_cast<unsigned>(s), nullptr, nullptr, nullptr) !=
        uTrue) {
      ULOG(LIBIPCA, DEB0,
           "<IpcConn::sGetPConnByPhAddr> ipcUtilIsDestOK(%s,%d) Fail. try next RDM Inst",
           ipcUtilPhAddID2Str(addr, a), static_cast<int>(s));
      continue;
    }
    // The slot is read again by number instead of reusing held. If it is empty now, the search
    // ends with null rather than moving on to another channel.
    IpcConn *conn = ipcGetConn4RDMByChID(entity, static_cast<uint32_t>(s));
    if (conn == nullptr) {
      ULOG(LIBIPCA, DEB0, "<IpcConn::sGetPConnByPhAddr> ipcGetConn4RDMByChID(%d) Fail",
           static_cast<int>(s));
      return nullptr;
    }
    return conn;
  }
  ULOG(LIBIPCA, DEB0, "<IpcConn::sGetPConnByPhAddr> CANNOT GO NEXT NODE. phid(%s)",
       ipcUtilPhAddID2Str(addr, a));
  return nullptr;
}

}  // namespace

int32_t ipcUtilGetRDMInstIDK(IpcEntity *entity, uint32_t ch) {
  if (entity == nullptr || entity->mRdmConnArray == nullptr) return -1;
  IpcConnPtrArray *arr = entity->mRdmConnArray;
  // Slots at top and beyond are not examined, so top is the exclusive end of the search and the
  // point where it wraps.
  uint32_t top = arr->mMaxEleId < arr->mMaxEleNum ? arr->mMaxEleId : arr->mMaxEleNum;
  if (top == 0) return -1;
  // A channel number beyond the set is folded back instead of refused. With top = 3, ch 5 starts
  // at slot 1, while ch 3 stays 3 and is wrapped to 0 by the loop.
  uint32_t s = ch < top ? ch : ch % (top + 1);
  // No more slots are looked at than the set holds connections.
  for (uint32_t seen = 0; seen < arr->mHoldNum; seen++, s++) {
    if (s >= top) s = 0;
    if (slotConn(arr, s) != nullptr) return static_cast<int32_t>(s);
  }
  // Because of the bound on slots looked at, -1 does not prove the set empty. With a single
  // connection in slot 2 and ch 0, only slot 0 is looked at. chooseChannel therefore treats -1 as
  // a reason to try the next channel number, not as the end.
  return -1;
}

// Takes exactly slot ch, with no search for a neighbour, unlike ipcUtilGetRDMInstIDK. An empty
// slot is logged; a null entity is not.
IpcConn *ipcGetConn4RDMByChID(IpcEntity *entity, uint32_t ch) {
  if (entity == nullptr) return nullptr;
  IpcConn *c = slotConn(entity->mRdmConnArray, ch);
  if (c == nullptr)
    ULOG(LIBIPCA, MIN, "<ipcGetConn4RDMByChID> entity->mRdmConnArray(%d) Fail. err(%s)",
         static_cast<int>(ch), errorData.string);
  return c;
}

// Narrows the address step by step: all hosts become one host at a time through recursion, an
// unspecified instance becomes one instance at a time, and chooseChannel then looks for a channel
// for the single address left. Only a chosen instance is written back to addr; hosts and blocks
// replaced on the way stay in local copies.
IpcConn *IpcConn::sGetPConnByPhAddr(IpcEntity *entity, IpcPhysicalID *addr) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr || addr == nullptr) return nullptr;
  IpcConfigBase *cfg = ipcUtilConfig();
  IpcPhysicalID copy = *addr;
  // A message to all blocks of a host lives or dies with that host's relay block.
  if (copy.u.mBlkID == IPC_BLK_ALL) copy.u.mBlkID = entity->mBlkIdIPCRDM;
  if (copy.u.mHostID == IPC_HOST_ALL) {
    xHostID hosts[kListMax];
    xui32 n = 0;
    if (cfg->GetHostList4BlockID(static_cast<xBlockID>(copy.u.mBlkID), hosts, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetPConnByPhAddr> : get host list for block[%u]",
           static_cast<unsigned>(copy.u.mBlkID));
      return nullptr;
    }
    if (n > kListMax) n = kListMax;
    // The first host that any channel reaches decides, in list order and without a cursor. Each
    // try starts from the caller's address, so the recursive call replaces an all-blocks id again.
    // An instance chosen there stays in one, so addr and the message head keep theirs unspecified.
    for (xui32 k = 0; k < n; k++) {
      IpcPhysicalID one = *addr;
      one.u.mHostID = hosts[k];
      IpcConn *c = sGetPConnByPhAddr(entity, &one);
      if (c != nullptr) return c;
    }
    return nullptr;
  }
  if (copy.u.mInstID == IPC_INST_NOT_SPEC) {
    int count = 0;
    if (cfg->GetInstMaxOfBlk(static_cast<xBlockID>(addr->u.mBlkID), &count) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetPConnByPhAddr> : get block[%u] max instance num fail",
           static_cast<unsigned>(addr->u.mBlkID));
      return nullptr;
    }
    // Instances are numbered from 0 in an 8-bit field, so the count is held to 0-255. A count of
    // zero or less leaves nothing to try, and the result is null.
    uint32_t n = count < 0 ? 0 : (count > 255 ? 255 : static_cast<uint32_t>(count));
    // Here the cursor is not changed until an instance succeeds, unlike with nextStart. With n = 3
    // and a cursor of 0 the order is 1, 2, 0; with a cursor of 2 the start would be 3 and becomes
    // 0. The cast wraps 255 to 0.
    uint32_t start = static_cast<uint8_t>(entity->mInstCurrentIdx + 1);
    if (start >= n) start = 0;
    for (uint32_t k = 0; k < n; k++) {
      uint32_t m = (start + k) % n;
      IpcPhysicalID one = copy;
      one.u.mInstID = m;
      // Each instance gets a full pass over the channels before the next is tried, so the channel
      // cursor can also move during this loop.
      IpcConn *c = chooseChannel(entity, one);
      if (c != nullptr) {
        entity->mInstCurrentIdx = m;
        // The caller must learn which instance was found alive, because instanceRule copies it
        // from here into the head.
        addr->u.mInstID = m;
        return c;
      }
    }
    ULOG(LIBIPCA, DEB0, "<IpcConn::sGetPConnByPhAddr> get conn to address[%s]",
         ipcUtilPhAddID2Str(*addr, a));
    return nullptr;
  }
  // Any other instance value is used as it stands, and the instance cursor is not touched.
  return chooseChannel(entity, copy);
}

// Entry point of the routing: the address choice alone picks the resolver. Each resolver works on
// a copy of the destination and changes the head only once it has a connection, so a failed call
// leaves the head as it was.
IpcConn *IpcConn::sGetConnByMsgHead(IpcEntity *entity, IpcMsgHead *head) {
  if (entity == nullptr || head == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcConn::sGetConnByMsgHead> Invalid NULL Input");
    return nullptr;
  }
  switch (head->mDestID.u.mChoice) {
    case IpcAddrChoice_Physical:
      return sGetPConnByMsgHead(entity, head);
    case IpcAddrChoice_VirServer:
      return sGetVSConnByMsgHead(entity, head);
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll:
      return sGetVCConnByMsgHead(entity, head);
    default: {
      char c[32];
      snprintf(c, sizeof(c), "%s",
               ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(head->mDestID.u.mChoice)));
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetConnByMsgHead> Invalid addr choice(%s) for head[%s]", c,
           ipcUtilMsgHead2Str(head));
      return nullptr;
    }
  }
}

IpcConn *IpcConn::sGetPConnByMsgHead(IpcEntity *entity, IpcMsgHead *head) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr || head == nullptr) return nullptr;
  IpcPhysicalID d(head->mDestID.value);
  IpcConn *c = nullptr;
  switch (d.u.mHostID) {
    case IPC_HOST_LOCAL: {
      IpcPhysicalID r = d;
      // The local host is replaced by this entity's own host id for the search only. The head
      // keeps its local-host value and at most gains an instance.
      r.u.mHostID = entity->mMyPhID.u.mHostID;
      c = sGetPConnByPhAddr(entity, &r);
      if (c != nullptr) instanceRule(head, r);
      break;
    }
    case IPC_HOST_NOT_SPEC: {
      // With no host given, the candidates come from the hosts that carry the block, so a
      // particular block is required. This differs from a named host, where all blocks are stood
      // for by the relay block.
      if (d.u.mBlkID == IPC_BLK_ALL) {
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetPConnByMsgHead> : invalid address[%s]",
             ipcUtilPhAddID2Str(d, a));
        return nullptr;
      }
      xHostID hosts[kListMax];
      xui32 n = 0;
      if (ipcUtilConfig()->GetHostList4BlockID(static_cast<xBlockID>(d.u.mBlkID), hosts, &n) !=
          uTrue) {
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetPConnByMsgHead> : get hostlist4block[%u]",
             static_cast<unsigned>(d.u.mBlkID));
        return nullptr;
      }
      if (n > kListMax) n = kListMax;
      // With three hosts and a cursor of 1 the order is 2, 0, 1. If host entry 0 succeeds, the
      // cursor becomes 0 and the next message starts at entry 1.
      uint32_t start = nextStart(entity->mHostCurrentIdx, n);
      for (uint32_t k = 0; k < n && c == nullptr; k++) {
        uint32_t p = (start + k) % n;
        IpcPhysicalID r = d;
        r.u.mHostID = hosts[p];
        c = sGetPConnByPhAddr(entity, &r);
        if (c != nullptr) {
          entity->mHostCurrentIdx = p;
          // The whole word is written, fixing host and instance together, since the channel was
          // checked for exactly this pair. The channel picked by chooseChannel is not recorded in
          // the head.
          head->mDestID.value = r.value;
        }
      }
      break;
    }
    default: {
      // Covers a named host and also IPC_HOST_ALL, which sGetPConnByPhAddr expands itself. The
      // head's host field stays as sent.
      IpcPhysicalID r = d;
      c = sGetPConnByPhAddr(entity, &r);
      if (c != nullptr) instanceRule(head, r);
      break;
    }
  }
  if (c == nullptr)
    ULOG(LIBIPCA, MIN, "<IpcConn::sGetPConnByMsgHead> : get RDM conn fail. addr[%s]",
         ipcUtilPhAddID2Str(d, a));
  return c;
}

IpcConn *IpcConn::sGetVSConnByMsgHead(IpcEntity *entity, IpcMsgHead *head) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr || head == nullptr) return nullptr;
  IpcConfigBase *cfg = ipcUtilConfig();
  IpcVirServerID d(head->mDestID.value);
  uint32_t vs = d.u.mVirServerID;
  IpcConn *c = nullptr;
  if (vs == IPC_VID_ALL) {
    // All virtual servers are searched as all hosts of the block. The head keeps its virtual
    // address, so it is still meant for all of them after the channel is found.
    IpcPhysicalID r = physOn(d.value, IPC_HOST_ALL);
    c = sGetPConnByPhAddr(entity, &r);
    if (c != nullptr) instanceRule(head, r);
  } else if (vs == IPC_VID_NOT_SPEC) {
    if (d.u.mBlkID == IPC_BLK_ALL) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetVSConnByMsgHead> : invalid address[%s]",
           ipcUtilVirServerID2Str(d, a));
      return nullptr;
    }
    xVServerID list[kListMax];
    xui32 n = 0;
    if (cfg->GetVServerList4BlockID(static_cast<xBlockID>(d.u.mBlkID), list, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetVSConnByMsgHead> : get vserverList by blockID[%u]",
           static_cast<unsigned>(d.u.mBlkID));
      return nullptr;
    }
    if (n > kListMax) n = kListMax;
    uint32_t start = nextStart(entity->mVServerCurrentIdx, n);
    for (uint32_t k = 0; k < n && c == nullptr; k++) {
      uint32_t p = (start + k) % n;
      xHostID host = 0;
      if (cfg->VirServerID2HostID(list[p], &host) != uTrue) {
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetVSConnByMsgHead> get hostID by vserverID[%u] fail",
             static_cast<unsigned>(list[p]));
        // A server whose host is unknown is passed over so that the others in the list still get
        // their turn.
        continue;
      }
      IpcPhysicalID r = physOn(d.value, host);
      c = sGetPConnByPhAddr(entity, &r);
      if (c != nullptr) {
        entity->mVServerCurrentIdx = p;
        // The head stays a virtual server address: the chosen server's id is filled in, not the
        // host it resolved to.
        setIdField(head, list[p]);
        instanceRule(head, r);
      }
    }
  } else {
    xHostID host = 0;
    // A named server has no substitute, so an unknown host ends the routing here, unlike in the
    // list search above.
    if (cfg->VirServerID2HostID(static_cast<xVServerID>(vs), &host) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetVSConnByMsgHead> get hostID by vserverID[%u] fail", vs);
      return nullptr;
    }
    IpcPhysicalID r = physOn(d.value, host);
    c = sGetPConnByPhAddr(entity, &r);
    if (c != nullptr) instanceRule(head, r);
  }
  if (c == nullptr)
    ULOG(LIBIPCA, MIN, "<IpcConn::sGetVSConnByMsgHead> : get RDM conn fail. addr[%s]",
         ipcUtilVirServerID2Str(d, a));
  return c;
}

IpcConn *IpcConn::sGetVCConnByMsgHead(IpcEntity *entity, IpcMsgHead *head) {
  char a[IPC_UTIL_ADDR_STR_LEN];
  if (entity == nullptr || head == nullptr) return nullptr;
  IpcConfigBase *cfg = ipcUtilConfig();
  IpcVirClustID d(head->mDestID.value);
  uint32_t vc = d.u.mVirClustID;
  uint32_t choice = d.u.mChoice;
  // The choice for both sides sets act and sby together; the other two set one each. Every later
  // branch except the all-clusters one depends on these flags.
  bool act = choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
  bool sby = choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
  IpcConn *c = nullptr;
  // One side of cluster id: its host resolved into r, or null.
  auto side = [&](uint32_t id, bool active, IpcPhysicalID &r) -> IpcConn * {
    xHostID host = 0;
    Boolean found = active ? cfg->VirClustID2ActHostID(static_cast<xVClustID>(id), &host)
                           : cfg->VirClustID2SByHostID(static_cast<xVClustID>(id), &host);
    if (found != uTrue) {
      if (active)
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> get hostID by active vclustID[%u] fail",
             id);
      else
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> get hostID by standby vclustID[%u] Fail",
             id);
      return nullptr;
    }
    // r is assigned only once the host is known, and sGetPConnByPhAddr may then put the chosen
    // instance into it. Callers read r only when a connection came back.
    r = physOn(d.value, host);
    return sGetPConnByPhAddr(entity, &r);
  };
  if (vc == IPC_VID_ALL) {
    // All clusters are searched as all hosts of the block, so active and standby are not told
    // apart here.
    IpcPhysicalID r = physOn(d.value, IPC_HOST_ALL);
    c = sGetPConnByPhAddr(entity, &r);
    if (c != nullptr) instanceRule(head, r);
  } else if (vc == IPC_VID_NOT_SPEC) {
    if (d.u.mBlkID == IPC_BLK_ALL) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> : invalid address[%s]",
           ipcUtilVirClustID2Str(d, a));
      return nullptr;
    }
    xVClustID list[kListMax];
    xui32 n = 0;
    if (cfg->GetVClustList4BlockID(static_cast<xBlockID>(d.u.mBlkID), list, &n) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> : get vclustList by blockID[%u]",
           static_cast<unsigned>(d.u.mBlkID));
      return nullptr;
    }
    if (n > kListMax) n = kListMax;
    uint32_t start = nextStart(entity->mVClustCurrentIdx, n);
    for (uint32_t k = 0; k < n && c == nullptr; k++) {
      uint32_t p = (start + k) % n;
      IpcPhysicalID r;
      // The active host first: the standby host only when the active one gave nothing.
      if (act) c = side(list[p], true, r);
      // When the active side failed, side overwrites r with the standby address, so r matches
      // whichever side gave c.
      if (c == nullptr && sby) c = side(list[p], false, r);
      if (c != nullptr) {
        entity->mVClustCurrentIdx = p;
        setIdField(head, list[p]);
        instanceRule(head, r);
      }
    }
  } else {
    IpcPhysicalID r, rs;
    if (act) c = side(vc, true, r);
    // A known standby host replaces the active side's answer, found or not.
    if (sby) {
      xHostID host = 0;
      // The standby host is looked up before side is called, so that an unknown one leaves c and r
      // from the active side in place. Calling side directly would replace c with null in that
      // case.
      if (cfg->VirClustID2SByHostID(static_cast<xVClustID>(vc), &host) == uTrue) {
        c = side(vc, false, rs);
        // r must follow c to the standby side; otherwise instanceRule would put the active side's
        // instance into a message routed for the standby host.
        r = rs;
      } else {
        ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> get hostID by standby vclustID[%u] Fail",
             vc);
      }
    }
    // Only the instance can change, as the sender already named the cluster.
    if (c != nullptr) instanceRule(head, r);
  }
  if (c == nullptr)
    ULOG(LIBIPCA, MIN, "<IpcConn::sGetVCConnByMsgHead> : get RDM conn fail. addr[%s]",
         ipcUtilVirClustID2Str(d, a));
  return c;
}
