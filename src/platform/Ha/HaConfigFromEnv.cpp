#include "platform/Ha/HaConfigFromEnv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaText.h"

namespace {

const char *orNull(const char *s) { return s != nullptr ? s : "(null)"; }

// Space-separated tokens of an environment value. Runs of blanks count as one separator.
class Tokens {
 public:
  explicit Tokens(const char *text) : mAt(text) {}

  // The next token into out (width bytes with the NUL). A token that does not fit is
  // refused: *tooLong is set and the token is passed over.
  bool next(char *out, size_t width, bool *tooLong) {
    *tooLong = false;
    while (*mAt == ' ' || *mAt == '\t') mAt++;
    if (*mAt == '\0') return false;
    const char *start = mAt;
    while (*mAt != '\0' && *mAt != ' ' && *mAt != '\t') mAt++;
    size_t len = static_cast<size_t>(mAt - start);
    if (len >= width) {
      *tooLong = true;
      out[0] = '\0';
      return true;
    }
    memcpy(out, start, len);
    out[len] = '\0';
    return true;
  }

  // The next token as a decimal number.
  bool number(long *value) {
    char tok[32];
    bool tooLong;
    if (!next(tok, sizeof(tok), &tooLong) || tooLong) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(tok, &end, 10);
    if (errno != 0 || end == tok || *end != '\0') return false;
    *value = v;
    return true;
  }

  bool text(char *out, size_t width) {
    bool tooLong;
    return next(out, width, &tooLong) && !tooLong;
  }

 private:
  const char *mAt;
};

void malformed(const char *var, const char *value, const char *what) {
  ULOG(APP, MIN, "HaConfigFromEnv : %s = [%s] %s. entry skipped", var, value, what);
}

// Reads the element count (the last fixed field) and clamps it to the record's room.
bool readCount(Tokens &t, const char *var, const char *value, unsigned room, uint32_t *count) {
  long n;
  if (!t.number(&n) || n < 0) {
    malformed(var, value, "has no valid count");
    return false;
  }
  if (static_cast<unsigned long>(n) > room) {
    ULOG(APP, MIN, "HaConfigFromEnv : %s count(%ld) above %u. only %u read", var, n, room, room);
    n = room;
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

// After the elements: a short list keeps the elements read.
void shortList(const char *var, uint32_t *count, uint32_t got) {
  if (got < *count) {
    ULOG(APP, MIN, "HaConfigFromEnv : %s has %u of %u elements", var, got, *count);
    *count = got;
  }
}

template <class Id>
uint32_t readIds(Tokens &t, Id *ids, uint32_t count) {
  uint32_t k = 0;
  for (long v; k < count && t.number(&v); k++) ids[k] = static_cast<Id>(v);
  return k;
}

template <class Id>
void joinIds(char *buff, size_t size, const Id *ids, uint32_t count) {
  hatext::Buf b(buff, size);
  for (uint32_t k = 0; k < count; k++) b.add(k == 0 ? "%u" : ":%u", static_cast<unsigned>(ids[k]));
}

void copyName(char *dst, const char *name) {
  strncpy(dst, name, HA_CFG_NAME_LEN - 1);
  dst[HA_CFG_NAME_LEN - 1] = '\0';
}

struct EnvList {
  const char *listVar;
  const char *logName;  // as the reading logs it
  const char *prefix;
};

}  // namespace

bool HaConfigFromEnv::readClust(const char *var, const char *value) {
  HaCfgVClust &r = mVClust[mVClustNum];
  Tokens t(value);
  long id;
  if (!t.number(&id) || !t.text(r.mType, sizeof(r.mType))) {
    malformed(var, value, "is malformed");
    return false;
  }
  r.mVCID = static_cast<xVClustID>(id);
  if (!readCount(t, var, value, HA_CFG_VCLUST_VSERVER_MAX, &r.mVServerNum)) return false;
  shortList(var, &r.mVServerNum, readIds(t, r.mVServer, r.mVServerNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mVServer, r.mVServerNum);
  ULOG(APP, MIN, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]", r.mVCID, r.mName, r.mType,
       r.mVServerNum, ids);
  return true;
}

bool HaConfigFromEnv::readServer(const char *var, const char *value) {
  HaCfgVServer &r = mVServer[mVServerNum];
  Tokens t(value);
  long id, host;
  if (!t.number(&id) || !t.number(&host)) {
    malformed(var, value, "is malformed");
    return false;
  }
  r.mVSID = static_cast<xVServerID>(id);
  r.mHostID = static_cast<xHostID>(host);
  if (!readCount(t, var, value, HA_CFG_BLOCK_MAX, &r.mBlockNum)) return false;
  shortList(var, &r.mBlockNum, readIds(t, r.mBlockID, r.mBlockNum));
  // The server's cluster: the first cluster that lists it.
  r.mVCID = HA_VCLUST_NONE;
  for (uint32_t c = 0; c < mVClustNum; c++) {
    bool listed = false;
    for (uint32_t k = 0; k < mVClust[c].mVServerNum; k++)
      if (mVClust[c].mVServer[k] == r.mVSID) listed = true;
    if (listed) {
      r.mVCID = mVClust[c].mVCID;
      break;
    }
  }
  char ids[128];
  joinIds(ids, sizeof(ids), r.mBlockID, r.mBlockNum);
  ULOG(APP, MIN, "VSERVER : ID[%u] Name[%s] HostID[%u] VCID[%u] BlockNum[%u][%s]", r.mVSID, r.mName,
       r.mHostID, r.mVCID, r.mBlockNum, ids);
  return true;
}

bool HaConfigFromEnv::readHost(const char *var, const char *value) {
  HaCfgHost &r = mHost[mHostNum];
  Tokens t(value);
  long id;
  if (!t.number(&id)) {
    malformed(var, value, "is malformed");
    return false;
  }
  r.mHostID = static_cast<xHostID>(id);
  if (!readCount(t, var, value, HA_CFG_BLOCK_MAX, &r.mBlockNum)) return false;
  shortList(var, &r.mBlockNum, readIds(t, r.mBlockID, r.mBlockNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mBlockID, r.mBlockNum);
  ULOG(APP, MIN, "Host : ID[%u] Name[%s] BlockNum[%u][%s]", r.mHostID, r.mName, r.mBlockNum, ids);
  return true;
}

bool HaConfigFromEnv::readVIP(const char *var, const char *value) {
  HaCfgVIP &r = mVIP[mVIPNum];
  Tokens t(value);
  long id, vc;
  if (!t.number(&id) || !t.text(r.mIP, sizeof(r.mIP)) || !t.text(r.mNetmask, sizeof(r.mNetmask)) ||
      !t.number(&vc)) {
    malformed(var, value, "is malformed");
    return false;
  }
  r.mVIPID = static_cast<uint32_t>(id);
  r.mVCID = static_cast<xVClustID>(vc);
  if (!readCount(t, var, value, HA_CFG_VIP_LINKSET_MAX, &r.mLinkSetNum)) return false;
  shortList(var, &r.mLinkSetNum, readIds(t, r.mLinkSetID, r.mLinkSetNum));
  char ids[128];
  joinIds(ids, sizeof(ids), r.mLinkSetID, r.mLinkSetNum);
  ULOG(APP, MIN, "VIP : ID[%u] Name[%s] IP[%s] Netmask[%s] VCID[%u] LinkSetNum[%u][%s]", r.mVIPID,
       r.mName, r.mIP, r.mNetmask, r.mVCID, r.mLinkSetNum, ids);
  return true;
}

int HaConfigFromEnv::readLinkSet(const char *var, const char *value) {
  HaCfgLinkSet &r = mLinkSet[mLinkSetNum];
  Tokens t(value);
  long id, host;
  char letters[128];
  if (!t.number(&id) || !t.text(letters, sizeof(letters)) || !t.number(&host) ||
      !t.text(r.mHostIP, sizeof(r.mHostIP)) || !t.text(r.mNetmask, sizeof(r.mNetmask))) {
    malformed(var, value, "is malformed");
    return 0;
  }
  r.mLinkSetID = static_cast<uint32_t>(id);
  r.mHostID = static_cast<xHostID>(host);
  for (const char *c = letters; *c != '\0'; c++) {
    if (*c == 'G') {
      r.mType |= HA_LINKSET_TYPE_G;
    } else if (*c == 'M') {
      r.mType |= HA_LINKSET_TYPE_MCAST;
    } else if (*c == 'I') {
      r.mType |= HA_LINKSET_TYPE_IPC;
    } else {
      ULOG(APP, MIN, "<%s> : invalid linkset type[%s:%c]", "HaConfigFromEnv", letters, *c);
      return -1;
    }
  }
  if (!readCount(t, var, value, HA_CFG_LINK_MAX, &r.mLinkNum)) return 0;
  uint32_t got = 0;
  while (got < r.mLinkNum && t.text(r.mLinkList[got], HA_CFG_IP_LEN)) got++;
  shortList(var, &r.mLinkNum, got);
  char links[128];
  hatext::Buf b(links, sizeof(links));
  for (uint32_t k = 0; k < r.mLinkNum; k++) b.add(k == 0 ? "%s" : ":%s", r.mLinkList[k]);
  ULOG(APP, MIN, "LinkSet : ID[%u] Name[%s] IP[%s] Netmask[%s] HostID[%u] LinkNum[%u][%s]",
       r.mLinkSetID, r.mName, r.mHostIP, r.mNetmask, r.mHostID, r.mLinkNum, links);
  return 1;
}

bool HaConfigFromEnv::readBlock(const char *var, const char *value) {
  HaCfgBlock &r = mBlock[mBlockNum];
  Tokens t(value);
  long id, port;
  if (!t.number(&id) || !t.number(&port)) {
    malformed(var, value, "is malformed");
    return false;
  }
  r.mBlockID = static_cast<xBlockID>(id);
  r.mPort = static_cast<uint16_t>(port);
  ULOG(APP, MIN, "Block : ID[%u] Name[%s] Port[%u]", r.mBlockID, r.mName, r.mPort);
  return true;
}

HaConfigFromEnv::HaConfigFromEnv()
    : mVClustNum(0), mVServerNum(0), mVIPNum(0), mHostNum(0), mLinkSetNum(0), mBlockNum(0) {
  static const EnvList kLists[] = {
      {"X_CLUST_L", "X_CLUST_L", "C_"},     {"X_SERVER_L", "X_SERVER_L", "S_"},
      {"X_HOST_L", "X_HOST_L", "H_"},       {"X_VIP_L", "X_VIP_L", "V_"},
      {"X_LINKSET_L", "X_INKSET_L", "LS_"}, {"X_BLOCK_L", "X_BLOCK_L", "B_"},
  };
  uint32_t *counts[] = {&mVClustNum, &mVServerNum, &mHostNum, &mVIPNum, &mLinkSetNum, &mBlockNum};
  const unsigned caps[] = {HA_ENV_VCLUST_MAX, HA_ENV_VSERVER_MAX, HA_ENV_HOST_MAX,
                           HA_ENV_VIP_MAX,    HA_ENV_LINKSET_MAX, HA_ENV_BLOCK_MAX};

  for (unsigned l = 0; l < 6; l++) {
    const EnvList &list = kLists[l];
    const char *names = getenv(list.listVar);
    ULOG(APP, INFO, "%s = %s", list.logName, orNull(names));
    if (names == nullptr) continue;
    Tokens t(names);
    char name[HA_CFG_NAME_LEN];
    bool tooLong;
    while (t.next(name, sizeof(name), &tooLong)) {
      if (tooLong) {
        ULOG(APP, MIN, "HaConfigFromEnv : %s names an entry longer than %u characters. skipped",
             list.listVar, HA_CFG_NAME_LEN - 1);
        continue;
      }
      if (*counts[l] >= caps[l]) {
        ULOG(APP, MIN, "HaConfigFromEnv : %s holds more than %u entries. [%s] and the rest ignored",
             list.listVar, caps[l], name);
        break;
      }
      char var[HA_CFG_NAME_LEN + 8];
      snprintf(var, sizeof(var), "%s%s", list.prefix, name);
      const char *value = getenv(var);
      ULOG(APP, INFO, "%s = %s", var, orNull(value));
      if (value == nullptr) {
        ULOG(APP, MIN, "HaConfigFromEnv : %s is not set. entry skipped", var);
        continue;
      }
      bool ok = false;
      switch (l) {
        case 0:
          mVClust[mVClustNum] = HaCfgVClust{};
          copyName(mVClust[mVClustNum].mName, name);
          ok = readClust(var, value);
          break;
        case 1:
          mVServer[mVServerNum] = HaCfgVServer{};
          copyName(mVServer[mVServerNum].mName, name);
          ok = readServer(var, value);
          break;
        case 2:
          mHost[mHostNum] = HaCfgHost{};
          copyName(mHost[mHostNum].mName, name);
          ok = readHost(var, value);
          break;
        case 3:
          mVIP[mVIPNum] = HaCfgVIP{};
          copyName(mVIP[mVIPNum].mName, name);
          ok = readVIP(var, value);
          break;
        case 4: {
          mLinkSet[mLinkSetNum] = HaCfgLinkSet{};
          copyName(mLinkSet[mLinkSetNum].mName, name);
          int r = readLinkSet(var, value);
          if (r < 0) return;  // a bad type letter ends the reading
          ok = r > 0;
          break;
        }
        default:
          mBlock[mBlockNum] = HaCfgBlock{};
          copyName(mBlock[mBlockNum].mName, name);
          ok = readBlock(var, value);
          break;
      }
      if (ok) (*counts[l])++;
    }
  }

  char host[HA_CFG_NAME_LEN + 1] = {};
  if (gethostname(host, HA_CFG_NAME_LEN) != 0) return;
  host[HA_CFG_NAME_LEN] = '\0';
  for (uint32_t h = 0; h < mHostNum; h++) {
    if (strcmp(mHost[h].mName, host) == 0) {
      mMyHostID = mHost[h].mHostID;
      ULOG(APP, MIN, "MyHost[%s] HostID[%u]", host, mMyHostID);
      break;
    }
  }
}

Boolean HaConfigFromEnv::GetMyIpcID(const char *blkName, xInstID instID, IpcID *ipcID) {
  if (blkName == nullptr || ipcID == nullptr) return uFalse;
  ipcID->ipcid_s.mHostID = mMyHostID;
  xBlockID blk;
  if (GetBlockName2ID(blkName, &blk) != uTrue) return uFalse;
  ipcID->ipcid_s.mBlkID = blk;
  ipcID->ipcid_s.mInstID = instID;
  return uTrue;
}

unsigned HaConfigFromEnv::GetMyVClustList(HaCfgVClust *list) {
  return GetVClustList(mMyHostID, list);
}

unsigned HaConfigFromEnv::GetMyVServerList(HaCfgVServer *list) {
  return GetVServerList(mMyHostID, list);
}

unsigned HaConfigFromEnv::GetMyVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  HaCfgVClust *clusts = new (std::nothrow) HaCfgVClust[HA_CFG_VCLUST_LIST_MAX];
  if (clusts == nullptr) {
    ULOG(APP, MIN, "GetMyVIPList : no memory for the cluster list");
    return 0;
  }
  unsigned nc = GetMyVClustList(clusts);
  unsigned n = 0;
  for (unsigned c = 0; c < nc; c++) {
    for (uint32_t v = 0; v < mVIPNum; v++) {
      if (mVIP[v].mVCID != clusts[c].mVCID) continue;
      if (n == HA_CFG_VIP_LIST_MAX) {
        ULOG(APP, MIN, "GetMyVIPList : more than %u addresses. the rest left out",
             HA_CFG_VIP_LIST_MAX);
        delete[] clusts;
        return n;
      }
      list[n++] = mVIP[v];
    }
  }
  delete[] clusts;
  return n;
}

unsigned HaConfigFromEnv::GetMyLinkSet(HaCfgLinkSet *list) {
  return GetLinkSetList(mMyHostID, list);
}

HaCfgLinkSet *HaConfigFromEnv::GetLinkSet(uint32_t linkSetID) {
  for (uint32_t k = 0; k < mLinkSetNum; k++)
    if (mLinkSet[k].mLinkSetID == linkSetID) return &mLinkSet[k];
  return nullptr;
}

Boolean HaConfigFromEnv::GetHostName2ID(const char *name, xHostID *hostID) {
  if (name == nullptr || hostID == nullptr) return uFalse;
  for (uint32_t k = 0; k < mHostNum; k++) {
    if (strcmp(mHost[k].mName, name) == 0) {
      *hostID = mHost[k].mHostID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetHostID2Name(xHostID hostID, char *name) {
  if (name == nullptr) return uFalse;
  for (uint32_t k = 0; k < mHostNum; k++) {
    if (mHost[k].mHostID == hostID) {
      memcpy(name, mHost[k].mName, HA_CFG_NAME_LEN);
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetBlockName2ID(const char *name, xBlockID *blockID) {
  if (name == nullptr || blockID == nullptr) return uFalse;
  for (uint32_t k = 0; k < mBlockNum; k++) {
    if (strcmp(mBlock[k].mName, name) == 0) {
      *blockID = mBlock[k].mBlockID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) {
  if (vcID == nullptr) return uFalse;
  for (uint32_t c = 0; c < mVClustNum; c++) {
    for (uint32_t k = 0; k < mVClust[c].mVServerNum; k++) {
      if (mVClust[c].mVServer[k] == vsID) {
        *vcID = mVClust[c].mVCID;
        return uTrue;
      }
    }
  }
  return uFalse;
}

unsigned HaConfigFromEnv::GetHostList(HaCfgHost *list) {
  if (list == nullptr) return 0;
  for (uint32_t k = 0; k < mHostNum; k++) list[k] = mHost[k];
  return mHostNum;
}

unsigned HaConfigFromEnv::GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) {
  if (list == nullptr) return 0;
  unsigned n = 0;
  for (uint32_t k = 0; k < mLinkSetNum; k++)
    if (mLinkSet[k].mHostID == hostID) list[n++] = mLinkSet[k];
  return n;
}

unsigned HaConfigFromEnv::GetVClustList(xHostID hostID, HaCfgVClust *list) {
  if (list == nullptr) return 0;
  // One copy of a server's cluster for each server on the host, in server order.
  unsigned n = 0;
  for (uint32_t s = 0; s < mVServerNum; s++) {
    if (mVServer[s].mHostID != hostID) continue;
    HaCfgVClust *vc = GetVClust(mVServer[s].mVCID);
    if (vc == nullptr) continue;
    if (n == HA_CFG_VCLUST_LIST_MAX) {
      ULOG(APP, MIN, "GetVClustList : more than %u clusters. the rest left out",
           HA_CFG_VCLUST_LIST_MAX);
      break;
    }
    list[n++] = *vc;
  }
  return n;
}

unsigned HaConfigFromEnv::GetVServerList(xHostID hostID, HaCfgVServer *list) {
  if (list == nullptr) return 0;
  unsigned n = 0;
  for (uint32_t k = 0; k < mVServerNum; k++)
    if (mVServer[k].mHostID == hostID) list[n++] = mVServer[k];
  return n;
}

unsigned HaConfigFromEnv::GetVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  for (uint32_t k = 0; k < mVIPNum; k++) list[k] = mVIP[k];
  return mVIPNum;
}

void HaConfigFromEnv::GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) {
  if (vclustNum != nullptr) *vclustNum = 512;
  if (vserverNum != nullptr) *vserverNum = 1024;
  if (vipNum != nullptr) *vipNum = 1024;
}

HaCfgVClust *HaConfigFromEnv::GetVClust(xVClustID vcID) {
  for (uint32_t k = 0; k < mVClustNum; k++)
    if (mVClust[k].mVCID == vcID) return &mVClust[k];
  return nullptr;
}
