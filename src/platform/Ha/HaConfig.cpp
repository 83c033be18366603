/*
 * Chooses where the process learns its HA topology and renders topology records as text for the
 * log. The first haUtilConfig() call runs the factory and keeps the result in gHaConfig; later
 * calls hand back that same object, so a change of X_CLUST_L after the first call has no effect.
 * The text functions do not touch that object: they format a record the caller passes, so they
 * work with records from any source.
 */
#include "platform/Ha/HaConfig.h"

#include <cstdlib>

#include "base/Util/ULog.h"
#include "platform/Ha/HaConfigFromEnv.h"
#include "platform/Ha/HaConfigFromScfg.h"
#include "platform/Ha/HaText.h"

namespace {

// Bounds the walk over a record's array, because the count in the record is a plain number that
// may exceed the array. The text still prints the unclamped count: a cluster with mVServerNum 5
// shows vsnum[5] but lists two ids.
unsigned clampCount(uint32_t n, unsigned max) { return n < max ? n : max; }

HaConfigBase *gHaConfig = nullptr;

}  // namespace

HaConfigBase *HaConfigFactory::makeHaConfigBase() {
  // The variable only has to exist. Set to an empty text it still selects the environment, and the
  // configuration segment is then not tried.
  if (getenv("X_CLUST_L") != nullptr) {
    ULOG(APP, CRIT, "HaConfigFactory::makeHaConfigBase from env");
    return new HaConfigFromEnv();
  }
  ULOG(APP, CRIT, "HaConfigFactory : makeHaConfigBase from Scfg");
  HaConfigFromScfg *config = new HaConfigFromScfg();
  // Construction alone does not make this source usable: Open() attaches the segment and finds the
  // own host id. After a failure the half-opened object is deleted, and the dummy keeps callers
  // free of null checks.
  if (config->Open() != uTrue) {
    ULOG(APP, MIN, "HaConfigFromScfg::create  config->Open() Fail");
    delete config;
    return new HaConfigFromDummy();
  }
  return config;
}

HaConfigBase *haUtilConfig() {
  if (gHaConfig == nullptr) gHaConfig = HaConfigFactory::makeHaConfigBase();
  return gHaConfig;
}

void haUtilConfigResetForTest() {
  // Pointers taken from haUtilConfig() earlier dangle after this. Without the null store the next
  // call would hand out the deleted object.
  delete gHaConfig;
  gHaConfig = nullptr;
}

char *haCfgVClust2Str(const HaCfgVClust *vc) {
  static char sBuf[256];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("vclustID[%u] name[%.*s] type[%.*s] vsnum[%u] vsList[", vc->mVCID,
        hatext::fieldLen(vc->mName, sizeof(vc->mName)), vc->mName,
        hatext::fieldLen(vc->mType, sizeof(vc->mType)), vc->mType, vc->mVServerNum);
  for (unsigned k = 0; k < clampCount(vc->mVServerNum, HA_CFG_VCLUST_VSERVER_MAX); k++)
    b.add("%u,", vc->mVServer[k]);
  b.closeList();
  return b.text();
}

char *haCfgVServer2Str(const HaCfgVServer *vs) {
  static char sBuf[512];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("vserverID[%u] name[%.*s] vclustID[%u] hostID[%u] blknum[%u] blkList[", vs->mVSID,
        hatext::fieldLen(vs->mName, sizeof(vs->mName)), vs->mName, vs->mVCID, vs->mHostID,
        vs->mBlockNum);
  for (unsigned k = 0; k < clampCount(vs->mBlockNum, HA_CFG_BLOCK_MAX); k++)
    b.add("%u,", vs->mBlockID[k]);
  b.closeList();
  return b.text();
}

char *haCfgHost2Str(const HaCfgHost *host) {
  static char sBuf[512];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("name[%.*s] hostID[%u] blkNum[%u] blkIDList[",
        hatext::fieldLen(host->mName, sizeof(host->mName)), host->mName, host->mHostID,
        host->mBlockNum);
  for (unsigned k = 0; k < clampCount(host->mBlockNum, HA_CFG_BLOCK_MAX); k++)
    b.add("%u,", host->mBlockID[k]);
  b.closeList();
  return b.text();
}

char *haCfgVIP2Str(const HaCfgVIP *vip) {
  static char sBuf[512];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("name[%.*s] vclustIP[%.*s] netmask[%.*s] vclustID[%u] linksetnum[%u] linksetlist[",
        hatext::fieldLen(vip->mName, sizeof(vip->mName)), vip->mName,
        hatext::fieldLen(vip->mIP, sizeof(vip->mIP)), vip->mIP,
        hatext::fieldLen(vip->mNetmask, sizeof(vip->mNetmask)), vip->mNetmask, vip->mVCID,
        vip->mLinkSetNum);
  for (unsigned k = 0; k < clampCount(vip->mLinkSetNum, HA_CFG_VIP_LINKSET_MAX); k++)
    b.add("%u,", vip->mLinkSetID[k]);
  b.closeList();
  return b.text();
}

char *haCfgLinkSet2Str(const HaCfgLinkSet *ls) {
  static char sBuf[512];
  hatext::Buf b(sBuf, sizeof(sBuf));
  b.add("name[%.*s] hostIP[%.*s] netmask[%.*s] hostID[%u] linknum[%u] linklist[",
        hatext::fieldLen(ls->mName, sizeof(ls->mName)), ls->mName,
        hatext::fieldLen(ls->mHostIP, sizeof(ls->mHostIP)), ls->mHostIP,
        hatext::fieldLen(ls->mNetmask, sizeof(ls->mNetmask)), ls->mNetmask, ls->mHostID,
        ls->mLinkNum);
  // Each link is a text row of HA_CFG_IP_LEN bytes, so the row length bounds the read, not the
  // size of the whole list.
  for (unsigned k = 0; k < clampCount(ls->mLinkNum, HA_CFG_LINK_MAX); k++)
    b.add("%.*s,", hatext::fieldLen(ls->mLinkList[k], HA_CFG_IP_LEN), ls->mLinkList[k]);
  b.closeList();
  return b.text();
}
