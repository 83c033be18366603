/*
 * Fills a configuration store, reached through mMng, with hosts, blocks, subsystems, links,
 * clusters and keys. The add methods build a zeroed record, copy texts in through put, and pass it
 * to a set call on mMng, so a text that is refused stops the write. Their result is true only if
 * each step succeeded. Block instances, and subsystems given a host, are also entered in that
 * host's lists by reading its record, changing the copy and writing it back. The host, and for an
 * instance its block, must therefore be readable from the store first.
 */
#include "sim/cfgwriter/CfgWriter.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Copies a text into a fixed field; a text that does not fit with its NUL is refused.
template <size_t N>
bool put(char (&field)[N], const char *text) {
  // N counts the NUL, so a 16-byte field takes at most 15 characters. A null text is refused too,
  // an empty one is accepted, and a refusal leaves the field untouched.
  if (text == nullptr || strlen(text) >= N) return false;
  // The copy below leaves out the NUL; this clearing supplies it.
  memset(field, 0, N);
  memcpy(field, text, strlen(text));
  return true;
}

}  // namespace

bool SimCfgWriter::open(CFGDA_ACCESS_MODE mode) { return mMng.mOpenSHM(mode) == uTrue; }

void SimCfgWriter::close() {
  if (mMng.mGetMode() != CFGDA_UNKOWN_MODE) mMng.mCloseSHM();
}

const char *SimCfgWriter::myHostName() {
  // Static so that the pointer outlives the call; the next call overwrites the same buffer.
  static char name[SCFG_NAME_LEN];
  if (gethostname(name, sizeof(name)) != 0) name[0] = '\0';
  // A truncated host name may come back without a NUL.
  name[sizeof(name) - 1] = '\0';
  return name;
}

bool SimCfgWriter::addHost(xHostID id, const char *name) {
  HostInfo h{};
  h.mID = id;
  h.mSts = HOST_STS_NORM;
  // A null name stands for this machine's own host name.
  return put(h.mName, name != nullptr ? name : myHostName()) &&
         mMng.mSetHostInfo(h, uFalse) == uTrue;
}

bool SimCfgWriter::addBlock(xBlockID id, const char *name, uint32_t maxInst, uint16_t basePort,
                            uint32_t maxStamp) {
  BlkInfo b{};
  b.mID = id;
  b.mMaxInst = maxInst;
  b.mMaxStamp = maxStamp;
  b.mPrio = BLK_PRIO_NORM;
  b.mLoading = BLK_LOADED_BY_PLSM;
  // Gives instance i the port basePort + i: with 6000, instance 2 gets 6002. A basePort of 0
  // leaves all ports zero.
  for (uint32_t i = 0; basePort != 0 && i < SCFG_MAX_BLOCK; i++)
    b.mPort[i] = static_cast<uint16_t>(basePort + i);
  // One text fills both the name and the file name, so it must fit the smaller field.
  return put(b.mName, name) && put(b.mFileName, name) && mMng.mSetBlkInfo(b, uFalse) == uTrue;
}

bool SimCfgWriter::addBlkInst(xHostID hid, xBlockID bid, xInstID iid, SCFG_BLK_STS sts, pid_t pid,
                              uint16_t port) {
  BlkInfo b;
  HostInfo h;
  if (mMng.mGetBlkInfo(bid, &b) != uTrue || mMng.mGetHostInfo(hid, &h) != uTrue) return false;
  BlkSts s{};
  s.mIpcID = scfgMakeIpcID(hid, bid, iid);
  memcpy(s.mName, b.mName, sizeof(s.mName));
  s.mMaxStamp = b.mMaxStamp;
  s.mPrio = b.mPrio;
  // A port of 0 selects the one addBlock derived for this instance number.
  s.mPort = port != 0 ? port : b.mPort[iid];
  s.mLoading = b.mLoading;
  s.mPid = pid;
  s.mBlkSts = sts;
  s.mRWho = BLK_RWHO_PLSM;
  if (mMng.mSetBlkSts(s, uFalse) != uTrue) return false;
  // A block is listed once per host, but its instances each add an IPC id: instances 0 and 1 of
  // one block give one block entry and two IPC entries.
  bool listed = false;
  for (uint32_t k = 0; k < h.mBlkIDList.mCnt; k++) listed = listed || h.mBlkIDList.mList[k] == bid;
  if (!listed) {
    if (h.mBlkIDList.mCnt >= SCFG_MAX_BLOCK) return false;
    h.mBlkIDList.mList[h.mBlkIDList.mCnt++] = bid;
  }
  if (h.mIpcIDList.mCnt >= SCFG_MAX_BLK_INST) return false;
  h.mIpcIDList.mList[h.mIpcIDList.mCnt++] = s.mIpcID;
  return mMng.mSetHostInfo(h, uTrue) == uTrue;
}

bool SimCfgWriter::addSubsys(xSubID id, const char *name, std::initializer_list<xBlockID> blocks,
                             xHostID host) {
  // The explicit vector selects the other overload; passing the list on unchanged would call this
  // one again.
  return addSubsys(id, name, std::vector<xBlockID>(blocks), host);
}

bool SimCfgWriter::addSubsys(xSubID id, const char *name, const std::vector<xBlockID> &blocks,
                             xHostID host) {
  SubsysInfo s{};
  s.mID = id;
  // The size is checked here because the loop below appends without a bound.
  if (!put(s.mName, name) || blocks.size() > SCFG_MAX_BLOCK) return false;
  for (xBlockID b : blocks) s.mBlkIDList.mList[s.mBlkIDList.mCnt++] = b;
  if (mMng.mSetSubsysInfo(s, uFalse) != uTrue) return false;
  // Host 0 means the subsystem is attached to no host.
  if (host == 0) return true;
  HostInfo h;
  if (mMng.mGetHostInfo(host, &h) != uTrue || h.mSubsysIDList.mCnt >= SCFG_MAX_SUBSYS_LIST)
    return false;
  h.mSubsysIDList.mList[h.mSubsysIDList.mCnt++] = id;
  return mMng.mSetHostInfo(h, uTrue) == uTrue;
}

bool SimCfgWriter::addSysParam(const char *name, const char *value) {
  SysParam p{};
  return put(p.mName, name) && put(p.mValue, value) && mMng.mSetSysParam(p, uFalse) == uTrue;
}

bool SimCfgWriter::addShmKey(const char *name, uint32_t key) {
  ShmKeyInfo k{};
  k.mKey = key;
  return put(k.mName, name) && mMng.mSetShmKeyInfo(k, uFalse) == uTrue;
}

bool SimCfgWriter::addSemKey(const char *name, uint32_t key) {
  SemKeyInfo k{};
  k.mKey = key;
  return put(k.mName, name) && mMng.mSetSemKeyInfo(k, uFalse) == uTrue;
}

bool SimCfgWriter::addLinkSet(xLinkSetID id, const char *name, xHostID host, uint32_t type,
                              BkIPvMode mode, const char *ip, const char *mask) {
  LinkSet l{};
  l.mID = id;
  l.mHostID = host;
  l.mType = type;
  l.mIPvMode = mode;
  // The address and mask are required: a null for either refuses the link set.
  return put(l.mName, name) && put(l.mHostIP, ip) && put(l.mHostIPMask, mask) &&
         mMng.mSetLinkSet(l, uFalse) == uTrue;
}

bool SimCfgWriter::addVClus(xVClustID id, const char *name, const char *type,
                            std::initializer_list<xVServerID> servers) {
  return addVClus(id, name, type, std::vector<xVServerID>(servers));
}

bool SimCfgWriter::addVClus(xVClustID id, const char *name, const char *type,
                            const std::vector<xVServerID> &servers) {
  VClusInfo c{};
  c.mID = id;
  if (!put(c.mName, name) || !put(c.mType, type) || servers.size() > SCFG_MAX_VSERV_LIST)
    return false;
  // The ids are stored as given; this method does not look the servers up.
  for (xVServerID s : servers) c.mVServIDList.mList[c.mVServIDList.mCnt++] = s;
  return mMng.mSetVClusInfo(c, uFalse) == uTrue;
}

bool SimCfgWriter::addVServ(xVServerID id, const char *name, xHostID host,
                            std::initializer_list<xSubID> subsystems) {
  return addVServ(id, name, host, std::vector<xSubID>(subsystems));
}

bool SimCfgWriter::addVServ(xVServerID id, const char *name, xHostID host,
                            const std::vector<xSubID> &subsystems) {
  VServInfo v{};
  v.mID = id;
  v.mHostID = host;
  if (!put(v.mName, name) || subsystems.size() > SCFG_MAX_SUBSYS_LIST) return false;
  for (xSubID s : subsystems) v.mSubsysIDList.mList[v.mSubsysIDList.mCnt++] = s;
  return mMng.mSetVServInfo(v, uFalse) == uTrue;
}

bool SimCfgWriter::addVClusIP(xVClustIPID id, const char *name, xVClustID clus, const char *addr,
                              const char *mask, BkIPvMode mode,
                              std::initializer_list<xLinkSetID> linkSets) {
  VClusIP v{};
  v.mID = id;
  v.mVClusID = clus;
  v.mIPvMode = mode;
  if (!put(v.mName, name) || !put(v.mVCIPAddr, addr) || !put(v.mVCIPMask, mask) ||
      linkSets.size() > SCFG_MAX_LINKSET)
    return false;
  for (xLinkSetID l : linkSets) v.mLinkSetIDList.mList[v.mLinkSetIDList.mCnt++] = l;
  return mMng.mSetVClusIP(v, uFalse) == uTrue;
}

bool SimCfgWriter::setLoadingComplete(bool complete) {
  // The result tells whether the status was written, not what it is: passing false still returns
  // true on success.
  return mMng.mSetLoadingStatus(complete ? uTrue : uFalse) == uTrue;
}
