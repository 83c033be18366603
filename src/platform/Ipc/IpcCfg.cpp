/*
 * Chooses the process's topology source on first use and answers its questions from the
 * configuration segment (scfg calls) and the HA segment (ha calls). ipcUtilConfig() keeps the one
 * object that the factory makes, so the choice is made once and later calls share it. The lookup
 * methods hold no data of their own: they pass the question on, turn the library's return code
 * into uTrue or uFalse, and mostly log the code with its text on failure. Open() must have
 * succeeded before the lookups are used, and both factory paths see to that before handing an
 * object out.
 */
#include "platform/Ipc/IpcCfg.h"

#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ha/Ha.h"
#include "platform/Ipc/IpcUtil.h"
#include "platform/Scfg/Scfg.h"

namespace {

// Owned here and null until the first ipcUtilConfig(). Callers get the bare pointer and must not
// delete it.
IpcConfigBase *gIpcConfig = nullptr;

// Gives log calls a text that is never null, since a null pointer for %s is undefined behaviour.
const char *scfgText(ScfgRtn rtn) {
  const char *t = scfgRtn2Str(rtn, nullptr);
  return t != nullptr ? t : "unknown";
}

// The same guard for HA return codes, which have their own text function.
const char *haText(HaRtn rtn) {
  const char *t = haRtn2Str(rtn);
  return t != nullptr ? t : "unknown";
}

// Copies a segment list into the caller's array, cutting it to max entries. Id is deduced from the
// output array, so one body serves both host and block lists.
template <class Id, class List>
void copyList(const List &l, uint32_t max, Id *out, xui32 *n) {
  // The stored count is not taken at face value: with mCnt 130 and max 128 the loop copies 128
  // entries and *n becomes 128, so neither the source array nor the caller's buffer is overrun.
  uint32_t cnt = l.mCnt < max ? l.mCnt : max;
  for (uint32_t k = 0; k < cnt; k++) out[k] = l.mList[k];
  *n = cnt;
}

}  // namespace

// Tries the environment first, then the segments, and falls back to the dummy, so callers need no
// null check. The environment source is returned without a look at its mIsValid; a caller that
// cares about that must test it.
IpcConfigBase *IpcConfigFactory::makeIpcConfigBase() {
  // Only the presence of the variable counts: set to an empty text it still selects the
  // environment.
  if (getenv("X_CLUST_L") != nullptr) {
    ULOG(APP, CRIT, "IpcConfigFactory::makeIpcConfigBase from env");
    return new IpcConfigFromEnv();
  }
  ULOG(APP, CRIT, "IpcConfigFactory : makeIpcConfigBase from Scfg");
  IpcConfigFromScfg *config = new IpcConfigFromScfg();
  // Open() is what decides between the real source and the dummy. The half-built object is deleted
  // first because nobody else holds it.
  if (config->Open() != uTrue) {
    ULOG(LIBIPCA, MIN, "IpcConfigFromScfg::create  config->Open() Fail");
    delete config;
    return new IpcConfigFromDummy();
  }
  return config;
}

// A dummy is kept like the other sources, so a process whose first call came before the segments
// could be opened goes on getting uFalse; nothing here tries again.
IpcConfigBase *ipcUtilConfig() {
  if (gIpcConfig == nullptr) gIpcConfig = IpcConfigFactory::makeIpcConfigBase();
  return gIpcConfig;
}

// Pointers obtained earlier from ipcUtilConfig() dangle after this call. Deleting through the base
// class works because its destructor is virtual, and deleting null does nothing, so a reset before
// first use is harmless.
void ipcUtilConfigResetForTest() {
  delete gIpcConfig;
  gIpcConfig = nullptr;
}

// ---- the configuration-segment source

IpcConfigFromScfg *IpcConfigFromScfg::create() {
  IpcConfigFromScfg *config = new IpcConfigFromScfg();
  if (config->Open() != uTrue) {
    ULOG(LIBIPCA, MIN, "IpcConfigFromScfg::create  config->Open() Fail");
    delete config;
    return nullptr;
  }
  return config;
}

// Both segments are needed, as host and block questions go to scfg while virtual server and
// cluster questions go to HA. The HA segment is tried only after the configuration segment has
// opened.
Boolean IpcConfigFromScfg::Open() {
  if (scfgOpen() != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "IpcCOnfigFromScfg::Open ScfgOpen Fail");
    return uFalse;
  }
  if (haOpen() != haRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "IpcConfigFromScfg::Open  HaOpen Fail");
    return uFalse;
  }
  return uTrue;
}

// Reports uTrue whatever the two close calls do. The destructor does not call it, so deleting the
// object leaves closing to the caller.
Boolean IpcConfigFromScfg::Close() {
  scfgClose();
  haClose();
  return uTrue;
}

// The null check on the name protects only the log line; the name itself goes to scfg unchanged.
Boolean IpcConfigFromScfg::BlkName2ID(const xc8 *blkName, xBlockID *blkID) {
  ScfgRtn r = scfgGetBlkID(blkName, blkID);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "BlkName2ID : blkName[%s] Fail. err[%u:%s]", blkName != nullptr ? blkName : "",
       r, scfgText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::BlkID2Name(xBlockID blkID, xc8 *blkName) {
  if (scfgGetBlkName(blkID, blkName) == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "BlkID2Name : blockID[%u]", blkID);
  return uFalse;
}

// Builds the own address in two steps: the own host ID first, then the ID of the block instance on
// that host. The second step needs the host from the first, so a failure there ends the call
// early.
Boolean IpcConfigFromScfg::GetMyIpcID(const char *blkName, xuc8 instNum, IpcID *ipcID) {
  // Preset so that the failure log below has a defined value to print.
  xHostID host = 0;
  ScfgRtn r = scfgGetMyHostID(&host);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetMyIpcID : get my HostID[%u] Fail err[%u:%s]", host, r, scfgText(r));
    return uFalse;
  }
  r = scfgGetBlkIpcID(blkName, host, instNum, ipcID);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetMyIpcID : hostID[%u] blkname[%s] inst[%u]. Err[%u:%s]", host,
         blkName != nullptr ? blkName : "", instNum, r, scfgText(r));
    return uFalse;
  }
  return uTrue;
}

// Takes the host part out of the combined ID and leaves the lookup and its logging to the overload
// for xHostID.
Boolean IpcConfigFromScfg::HostID2Name(IpcID ipcID, char *hname) {
  return HostID2Name(ipcID.ipcid_s.mHostID, hname);
}

Boolean IpcConfigFromScfg::HostID2Name(xHostID hostID, char *hname) {
  ScfgRtn r = scfgGetHostName(hostID, hname);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "HostID2Name : hostID[%u] Fail. Err[%u:%s]", hostID, r, scfgText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::HostName2ID(const xc8 *hname, xHostID *hostID) {
  ScfgRtn r = scfgGetHostID(hname, hostID);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "HostName2ID : hostname[%s] Fail. Err[%u:%s]", hname != nullptr ? hname : "",
       r, scfgText(r));
  return uFalse;
}

// Virtual names are resolved by the HA library, so the codes here are HaRtn and need haText(), not
// scfgText().
Boolean IpcConfigFromScfg::VirServerName2ID(const xc8 *vsname, xVServerID *vsid) {
  HaRtn r = haGetVServerName2ID(vsname, vsid);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "VirServerName2ID : virtual server name[%s] Fail. err[%u:%s]",
       vsname != nullptr ? vsname : "", r, haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::VirClustName2ID(const xc8 *vcname, xVClustID *vcid) {
  HaRtn r = haGetVClustName2ID(vcname, vcid);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "VirClustName2ID : virtual clust name[%s] Fail. err[%u:%s]",
       vcname != nullptr ? vcname : "", r, haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::GetBlkID2Port(xBlockID blkid, xui16 *port, xuc8 inst) {
  ScfgRtn r = scfgGetBlkInstPort(blkid, inst, port);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "GetBlkID2Port : blkID[%u] instID[%u] Fail[%u:%s]", blkid, inst, r,
       scfgText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::GetParamValue(const xc8 *pname, xc8 *pval) {
  ScfgRtn r = scfgGetSysParamValue(pname, pval);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "GetParamValue : %s Fail. err[%u:%s]", pname != nullptr ? pname : "", r,
       scfgText(r));
  return uFalse;
}

// Checks the kind of address before reading its block, because the block number is only used for a
// physical address. The cast then selects the xBlockID overload.
Boolean IpcConfigFromScfg::GetInstMaxOfBlk(IpcPhysicalID phid, int *instNum) {
  if (phid.u.mChoice != IpcAddrChoice_Physical) {
    ULOG(LIBIPCA, MIN, "GetInstMaxofBlk : invalid address[%s]", ipcUtilPhAddID2Str(phid));
    return uFalse;
  }
  return GetInstMaxOfBlk(static_cast<xBlockID>(phid.u.mBlkID), instNum);
}

Boolean IpcConfigFromScfg::GetInstMaxOfBlk(xBlockID blkid, int *instNum) {
  // scfg writes an xui8 while the caller has an int, so the value goes through a local of the
  // right width. Passing instNum directly would fill only part of the int.
  xui8 max = 0;
  // A null output is turned into scfgRtnBadArg, so it takes the same log and return path as a
  // failed lookup, and scfg is not called.
  ScfgRtn r = instNum == nullptr ? scfgRtnBadArg : scfgGetBlkMaxInstNum(blkid, &max);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetInstMaxOfBlk : blk[%u] Fail. err[%u:%s]", blkid, r, scfgText(r));
    return uFalse;
  }
  *instNum = max;
  return uTrue;
}

// Resolves the name first and then asks by ID. An unknown name leaves two log lines, one from
// BlkName2ID() and one from here.
Boolean IpcConfigFromScfg::GetInstMaxOfBlk(const char *blkName, int *instNum) {
  xBlockID blk = 0;
  if (BlkName2ID(blkName, &blk) != uTrue) {
    ULOG(LIBIPCA, MIN, "GetInstMaxOfBlk : get blockID[%s] Fail", blkName != nullptr ? blkName : "");
    return uFalse;
  }
  return GetInstMaxOfBlk(blk, instNum);
}

// The list is read into a local first and copied only on success, so a failure leaves the caller's
// array and count untouched.
Boolean IpcConfigFromScfg::GetHostList(xHostID *hostList, xui32 *hostNum) {
  HostIDList l;
  ScfgRtn r = hostList == nullptr || hostNum == nullptr ? scfgRtnBadArg : scfgGetHostIDList(&l);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetHostList : scfgGetHostIDList Fail.err[%u:%s]", r, scfgText(r));
    return uFalse;
  }
  copyList(l, SCFG_MAX_HOST, hostList, hostNum);
  return uTrue;
}

Boolean IpcConfigFromScfg::GetHostList4BlockID(xBlockID blkid, xHostID *hostList, xui32 *hostNum) {
  HostIDList l;
  ScfgRtn r =
      hostList == nullptr || hostNum == nullptr ? scfgRtnBadArg : scfgGetBlkHostIDList(blkid, &l);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetHostList4BlockID : blockID[%u] Fail.err[%u:%s]", blkid, r, scfgText(r));
    return uFalse;
  }
  copyList(l, SCFG_MAX_HOST, hostList, hostNum);
  return uTrue;
}

// Works like the host lists, but the cut is at SCFG_MAX_BLOCK, the size the caller's block array
// must have.
Boolean IpcConfigFromScfg::GetBlockList4HostID(xHostID hostID, xBlockID *blkList, xui32 *blkNum) {
  BlkIDList l;
  ScfgRtn r =
      blkList == nullptr || blkNum == nullptr ? scfgRtnBadArg : scfgGetHostBlkIDList(hostID, &l);
  if (r != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "GetBlockList4HostID : hostID[%u] Fail. err[%u:%s]", hostID, r, scfgText(r));
    return uFalse;
  }
  copyList(l, SCFG_MAX_BLOCK, blkList, blkNum);
  return uTrue;
}

// The caller's array goes straight to the HA library, with no local copy or cut here, so it must
// have the full size named in the header.
Boolean IpcConfigFromScfg::GetVServerList4BlockID(xBlockID blkID, xVServerID *vsList,
                                                  xui32 *vsNum) {
  HaRtn r = haGetVServerList(blkID, vsList, vsNum);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "GetVServerList : get virtual serverID for block[%u] err[%u:%s]", blkID, r,
       haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::GetVClustList4BlockID(xBlockID blkID, xVClustID *vcList, xui32 *vcNum) {
  HaRtn r = haGetVClustList(blkID, vcList, vcNum);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "GetVClustList : get virtual clustID for block[%u]. Err[%u:%s]", blkID, r,
       haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::VirClustID2ActHostID(xVClustID vcid, xHostID *hostID) {
  HaRtn r = haGetActHostID(vcid, hostID);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "VirClustID2ActHostID : get act hostID in virtual clust[%u]. Fail Err[%u:%s]",
       vcid, r, haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::VirClustID2SByHostID(xVClustID vcid, xHostID *hostID) {
  HaRtn r = haGetSByHostID(vcid, hostID);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "VirClustID2SByHostID : get sby hostID in virtual clust[%u]. Fail Err[%u:%s]",
       vcid, r, haText(r));
  return uFalse;
}

// Unlike its neighbours it collects up to two answers. A failed HA lookup only means that this
// side is missing, and the call fails when no side was found. *vsnum is written on success only.
Boolean IpcConfigFromScfg::VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid,
                                                  xVServerID *vsid, xui32 *vsnum) {
  if (vsid == nullptr || vsnum == nullptr) return uFalse;
  xui32 n = 0;
  switch (choice) {
    case IpcAddrChoice_VirClustAct:
      if (haGetActVServer(vcid, &vsid[0]) == haRtn_SUCCESS) n = 1;
      break;
    case IpcAddrChoice_VirClustSBy:
      if (haGetSByVServer(vcid, &vsid[0]) == haRtn_SUCCESS) n = 1;
      break;
    // With active server 7 and standby 9 the result is 7, 9 and a count of 2. If the active lookup
    // fails, 9 moves to slot 0 and the count is 1, so a single entry does not tell the caller
    // which side it is.
    case IpcAddrChoice_VirClustAll:
      // The active side always comes first.
      if (haGetActVServer(vcid, &vsid[0]) == haRtn_SUCCESS) {
        n = 1;
        if (haGetSByVServer(vcid, &vsid[1]) == haRtn_SUCCESS) n = 2;
      } else if (haGetSByVServer(vcid, &vsid[0]) == haRtn_SUCCESS) {
        n = 1;
      }
      break;
    default:
      ULOG(LIBIPCA, MIN, "VirClustID2VirServerID : not supported choice[%s]",
           ipcUtilAddrChoice2Str(choice));
      return uFalse;
  }
  if (n == 0) {
    ULOG(LIBIPCA, MIN, "VirClustIDVirServerID : choice[%s] clustID[%u] have  no virtual server",
         ipcUtilAddrChoice2Str(choice), vcid);
    return uFalse;
  }
  *vsnum = n;
  return uTrue;
}

Boolean IpcConfigFromScfg::VirServerID2HostID(xVServerID vsid, xHostID *hostID) {
  HaRtn r = haGetHostID(vsid, hostID);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "VirServerID2HostID : get hostID for virtual serverID[%u]. Fail Err[%u:%s]",
       vsid, r, haText(r));
  return uFalse;
}

// A failed lookup and a server that is not active both give uFalse, and nothing is logged, so the
// caller cannot tell them apart.
Boolean IpcConfigFromScfg::IsActVirServer(xVServerID vsid) {
  return haIsActVirServer(vsid) == haRtn_SUCCESS ? uTrue : uFalse;
}

Boolean IpcConfigFromScfg::IsSByVirServer(xVServerID vsid) {
  return haIsSByVirServer(vsid) == haRtn_SUCCESS ? uTrue : uFalse;
}

Boolean IpcConfigFromScfg::GetVServerList4HostID(xHostID hostID, xVServerID *vsList, xui32 *vsNum) {
  HaRtn r = haGetVServerList4HostID(hostID, vsList, vsNum);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "GetVServerList4HostID : hostID[%u] Fail. err[%u:%s]", hostID, r, haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::GetAllVServerList(xVServerID *vsList, xui32 *vsNum) {
  HaRtn r = haGetAllVServerList(vsList, vsNum);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "GetAllVServerList : Fail. err[%u:%s]", r, haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::GetBlockList4VServerID(xVServerID vsid, xBlockID *blkList,
                                                  xui32 *blkNum) {
  HaRtn r = haGetBlockList4VServerID(vsid, blkList, blkNum);
  if (r == haRtn_SUCCESS) return uTrue;
  ULOG(LIBIPCA, MIN, "GetBlockList4VServerID : virtual server[%u] Fail. Err[%u:%s]", vsid, r,
       haText(r));
  return uFalse;
}

Boolean IpcConfigFromScfg::HostID2IpcAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *ipcAddr,
                                          xi32 ipcAddrLen) {
  // The placeholder for the own host is replaced by the real ID before the address lookup.
  // Overwriting the parameter also makes the failure log below show the real ID.
  if (hostID == IPC_HOST_LOCAL) {
    ScfgRtn r = scfgGetMyHostID(&hostID);
    if (r != scfgRtnSucc) {
      ULOG(LIBIPCA, MIN, "HostName2IpcAddr : scfgGetMyHostID Fail[%s].", scfgText(r));
      return uFalse;
    }
  }
  ScfgRtn r = scfgGetHostIpcAddr(hostID, ipmode, ipcAddr, ipcAddrLen);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "HostName2IpcAddr : hostID[%u] Fail. Err[%u:%s]", hostID, r, scfgText(r));
  return uFalse;
}

// The host ID is passed on as given; the replacement of IPC_HOST_LOCAL is done in HostID2IpcAddr()
// only.
Boolean IpcConfigFromScfg::HostID2McLocAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *mcLocAddr,
                                            xi32 mcLocAddrLen) {
  ScfgRtn r = scfgGetHostMcLocAddr(hostID, ipmode, mcLocAddr, mcLocAddrLen);
  if (r == scfgRtnSucc) return uTrue;
  ULOG(LIBIPCA, MIN, "HostName2McLocAddr : hostID[%u] Fail. Err[%u:%s]", hostID, r, scfgText(r));
  return uFalse;
}

// Walks the host's link sets in list order and takes the IP version of the first one that carries
// the IPC type. With three link sets of which the second matches, the third is not read.
Boolean IpcConfigFromScfg::GetIpcIpMode(xHostID hostID, BkIPvMode *ipmode) {
  const char *fn = "GetIpcIpMode";
  if (ipmode == nullptr) {
    ULOG(APP, MIN, "%s >> input parameter is NULL. ipmode(%p) ", fn, static_cast<void *>(ipmode));
    return uFalse;
  }
  LinkSetIDList ids;
  if (scfgGetHostLinkSetIDList(hostID, &ids) != scfgRtnSucc) {
    ULOG(APP, MIN, "%s >> scfgGetHostLinkSetIDList(%u) fail", fn, hostID);
    return uFalse;
  }
  // The count is cut to the array size so that the loop stays within mList.
  uint32_t n = ids.mCnt < SCFG_MAX_LINKSET ? ids.mCnt : SCFG_MAX_LINKSET;
  for (uint32_t k = 0; k < n; k++) {
    LinkSet ls;
    memset(&ls, 0, sizeof(ls));
    if (scfgGetLinkSet(ids.mList[k], &ls) != scfgRtnSucc) {
      ULOG(APP, MIN, "%s >> scfgGetLinkSet(%u) fail", fn, ids.mList[k]);
      // A link set that cannot be read ends the search, even if a later one might have matched.
      return uFalse;
    }
    // The precision limits each text to its array, so printing stays inside the field even without
    // a terminating zero.
    ULOG(APP, DEB3, "%s >> LinkSet[%.*s, %d, %.*s]", fn, static_cast<int>(sizeof(ls.mName)),
         ls.mName, static_cast<int>(ls.mType), static_cast<int>(sizeof(ls.mHostIP)), ls.mHostIP);
    // mType is tested as a bit mask, so a link set that serves other purposes as well still
    // counts.
    if ((ls.mType & HA_LINKSET_TYPE_IPC) != 0) {
      *ipmode = ls.mIPvMode;
      return uTrue;
    }
  }
  ULOG(APP, MIN, "%s >> can't find hostID(%u)'s IPC address", fn, hostID);
  return uFalse;
}
