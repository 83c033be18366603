/*
 * Finds how to reach a service on the local host, collects the identity and addresses of one block
 * instance, and moves whole buffers over a descriptor. The functions share no state of their own
 * and do not call each other. The two lookups fill the caller's output step by step, so after
 * uFalse it may be partly written. The two transfer loops hide short counts and EINTR; a write
 * reports all or -1, while a read can come back short at end of input.
 */
#include "platform/Dbm/DbmUtil.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkNet.h"
#include "platform/Dbm/DbmLog.h"
#include "platform/Scfg/Scfg.h"

Boolean dbmUtilGetConnInfo(BkIPvMode *ipmode, char *host, uint16_t *port, uint32_t *connNum) {
  if (ipmode == nullptr || host == nullptr) {
    DBMLOG(MIN, "invalid input: ipmode(%p) host(%p)", static_cast<void *>(ipmode),
           static_cast<void *>(host));
    return uFalse;
  }
  BkAddr addr;
  memset(&addr, 0, sizeof(addr));
  // The lookup only tests whether the name resolves: addr is dropped and the caller gets the name.
  // IPv6 is tried first, so IPv4 is used only when localhost6 is unknown.
  if (bkUtilSetAddrFromHostName(bkIPvModeV6, "localhost6", &addr, 0) == bkRtn_SUCCESS) {
    snprintf(host, 16, "%s", "localhost6");
    *ipmode = bkIPvModeV6;
    DBMLOG(DEB0, "IPv6 conn: host(%s), ipmode(%d)", host, static_cast<int>(*ipmode));
  } else if (bkUtilSetAddrFromHostName(bkIPvModeV4, "localhost", &addr, 0) == bkRtn_SUCCESS) {
    snprintf(host, 16, "%s", "localhost");
    *ipmode = bkIPvModeV4;
    DBMLOG(DEB0, "IPv4 conn: host(%s), ipmode(%d)", host, static_cast<int>(*ipmode));
  } else {
    DBMLOG(MIN, "bkUtilSetAddrFromHostName failed: cannot find these hostname(%s, %s)",
           "localhost6", "localhost");
    return uFalse;
  }
  if (port != nullptr) {
    char err[64];
    // Opened only when a port is asked for. No path between here and scfgClose returns, which
    // keeps the pair balanced; keep it so when adding checks.
    ScfgRtn r = scfgOpen();
    if (r != scfgRtnSucc) {
      DBMLOG(MIN, "scfgOpen failed(%d:%s)", static_cast<int>(r), scfgRtn2Str(r, err));
      return uFalse;
    }
    char value[64] = {};
    *port = DBM_DEFAULT_PORT;
    if (scfgGetSysParamValue(SCFG_PARAM("DMB_PORT").mName, value, sizeof(value)) == scfgRtnSucc) {
      char *end = nullptr;
      // strtoul signals overflow through errno and leaves it alone on success, so a stale value
      // would reject a good port.
      errno = 0;
      // "8080" is taken; "8080x" stops at the x, "70000" is above the range, and an empty value
      // leaves end at value, so these keep the default.
      unsigned long v = strtoul(value, &end, 10);
      // Only a port in 1..65535 is taken; anything else keeps the default.
      if (errno == 0 && end != value && *end == '\0' && v >= 1 && v <= 65535 && value[0] != '-')
        *port = static_cast<uint16_t>(v);
      else
        DBMLOG(MIN, "invalid DBM_PORT_NAME(%s) value(%s), so use DBM_DEFAULT_PORT(%d)", "DMB_PORT",
               value, DBM_DEFAULT_PORT);
      DBMLOG(DEB0, "port(%d)", *port);
    } else {
      DBMLOG(MIN, "mGetSysParam DBM_PORT_NAME(%s) failed, so use DBM_DEFAULT_PORT(%d)", "DMB_PORT",
             DBM_DEFAULT_PORT);
    }
    scfgClose();
    // Written only when port was asked for as well.
    if (connNum != nullptr) *connNum = DBM_CONN_NUM;
  }
  DBMLOG(DEB0, "succeed: host(%s) port(%d)", host, port != nullptr ? *port : 0);
  return uTrue;
}

Boolean dbmGetBlkInfo(const char *blkName, uint8_t instId, DbmBlkInfo *blkInfo) {
  if (blkName == nullptr || blkInfo == nullptr) {
    DBMLOG(MAJ, "invalid input: blkName(%p) blkInfo(%p)", static_cast<const void *>(blkName),
           static_cast<void *>(blkInfo));
    return uFalse;
  }
  // A name too long for the field is cut here, while the lookups below still use the full blkName.
  snprintf(blkInfo->mBlkName, sizeof(blkInfo->mBlkName), "%s", blkName);
  xBlockID bid = 0;
  if (scfgGetBlkID(blkName, &bid) != scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetBlkID failed: blkName(%s)", blkName);
    return uFalse;
  }
  blkInfo->mBlkId = bid;
  blkInfo->mInstId = instId;
  // The IPC id found here is the key for the port lookup further down, so this step must come
  // first.
  if (scfgGetMyIpcID(blkName, instId, &blkInfo->mIpcId) != scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetMyIpcID failed: blkName(%s) instId(%d)", blkName, instId);
    return uFalse;
  }
  xHostID hid = 0;
  if (scfgGetMyHostID(&hid) != scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetMyHostID failed");
    return uFalse;
  }
  blkInfo->mHostId = hid;
  if (scfgGetHostIpcAddr(hid, &blkInfo->mIpMode, blkInfo->mLocalIp, sizeof(blkInfo->mLocalIp)) !=
      scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetHostIpcAddr failed: hostId(%d)", hid);
    return uFalse;
  }
  xui16 port = 0;
  if (scfgGetBlkInstPort(blkInfo->mIpcId, &port) != scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetBlkInstPort failed");
    return uFalse;
  }
  blkInfo->mPort = port;
  xui32 stamp = 0;
  if (scfgGetBlkMaxStamp(bid, &stamp) != scfgRtnSucc) {
    DBMLOG(MAJ, "scfgGetBlkMaxStamp failed: blkId(%u)", bid);
    return uFalse;
  }
  blkInfo->mMaxStamp = stamp;
  DBMLOG(CRIT,
         "blkName(%s) blkId(%u) instId(%d) ipcId(0x%08x:%s) hostId(%d) localIp(%s) port(%d) "
         "maxStamp(%u)",
         blkInfo->mBlkName, blkInfo->mBlkId, blkInfo->mInstId, blkInfo->mIpcId.ipcid_i,
         ipcID2Str(&blkInfo->mIpcId), blkInfo->mHostId, blkInfo->mLocalIp, blkInfo->mPort,
         blkInfo->mMaxStamp);
  return uTrue;
}

// Returns n or -1, never a partial count: of 10 bytes with 4 written, the loop goes on with 6
// left. For n of 0 it returns 0 without a write.
ssize_t dbmWriten(int fd, const void *buff, size_t n) {
  const char *p = static_cast<const char *>(buff);
  size_t left = n;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      DBMLOGSYS(CRIT, "write error on sfd(%d)", fd);
      return -1;
    }
    left -= static_cast<size_t>(w);
    p += w;
  }
  return static_cast<ssize_t>(n);
}

ssize_t dbmReadn(int fd, void *buff, size_t n) {
  char *p = static_cast<char *>(buff);
  size_t left = n;
  while (left > 0) {
    ssize_t r = read(fd, p, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      DBMLOG(CRIT, "read error(%d) on sfd(%d)", errno, fd);
      return -1;
    }
    // End of input: with 10 asked and 4 received, left is 6 and the result is 4. Callers must
    // compare the result with n.
    if (r == 0) break;
    left -= static_cast<size_t>(r);
    p += r;
  }
  return static_cast<ssize_t>(n - left);
}
