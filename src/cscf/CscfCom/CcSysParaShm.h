// The system-parameter segment: the eight provisioned parameter tables that the owner block
// fills (table ids GCDH's block id x 65,536 + 7681..7688, planes the virtual clusters of LCDH
// on this host). The process attaches it once at start-up with ccInitSysParaShm and reads the
// rows in place through the cscfDH accessors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "cscf/CscfCom/CcGenShm.h"
#include "cscf/CscfCom/TBL_LdInfo.h"
#include "cscf/CscfCom/TBL_PeerInfo.h"
#include "cscf/CscfCom/TBL_SysParam.h"
#include "platform/Scfg/ScfgParamList.h"

GEN_SHM_UID_DECLARE(R_CSCF_SYSTEM_INFOShmUId, R_CSCF_SYSTEM_INFO);
GEN_SHM_UID_DECLARE(R_CSCF_TIMER_INFOShmUId, R_CSCF_TIMER_INFO);
GEN_SHM_UID_DECLARE(R_CSCF_AUTH_DATAShmUId, R_CSCF_AUTH_DATA);
GEN_SHM_UID_DECLARE(R_CSCF_LD_INFOShmUId, R_CSCF_LD_INFO);
GEN_SHM_UID_DECLARE(R_CSCF_OVLD_CONFShmUId, R_CSCF_OVLD_CONF);
GEN_SHM_UID_DECLARE(R_CSCF_NUM_PLANShmUId, R_CSCF_NUM_PLAN);
GEN_SHM_HASH_DECLARE(R_CSCF_HOME_DOMAINShmHash, R_CSCF_HOME_DOMAIN);
GEN_SHM_HASH_DECLARE(R_CSCF_DIA_PEERShmHash, R_CSCF_DIA_PEER);

// Low table ids; a table id is GCDH's block id x 65,536 plus one of these.
constexpr uint32_t CC_TBL_SYSTEM_INFO = 7681;
constexpr uint32_t CC_TBL_TIMER_INFO = 7682;
constexpr uint32_t CC_TBL_AUTH_DATA = 7683;
constexpr uint32_t CC_TBL_HOME_DOMAIN = 7684;
constexpr uint32_t CC_TBL_LD_INFO = 7685;
constexpr uint32_t CC_TBL_DIA_PEER = 7686;
constexpr uint32_t CC_TBL_OVLD_CONF = 7687;
constexpr uint32_t CC_TBL_NUM_PLAN = 7688;

// Capacities per plane.
constexpr uint32_t CC_SYSTEM_INFO_NUM = 50;
constexpr uint32_t CC_TIMER_INFO_NUM = 50;
constexpr uint32_t CC_AUTH_DATA_NUM = 20;
constexpr uint32_t CC_LD_INFO_NUM = SysType_max;
constexpr uint32_t CC_OVLD_CONF_NUM = 50;
constexpr uint32_t CC_NUM_PLAN_NUM = 10;
constexpr uint32_t CC_HOME_DOMAIN_BUCKET = 10;
constexpr uint32_t CC_HOME_DOMAIN_PER_BUCKET = 5;
constexpr uint32_t CC_HOME_DOMAIN_KEY_LEN = 66;  // domain NUL-padded to 64, then its index
constexpr uint32_t CC_DIA_PEER_BUCKET = 50;
constexpr uint32_t CC_DIA_PEER_PER_BUCKET = 5;
constexpr uint32_t CC_DIA_PEER_KEY_LEN = 68;  // identity NUL-padded to 64, then the role

constexpr const char *CC_SYS_PARAM_SHMKEY_NAME = SCFG_SHMKEY("CSCF_SYS_PARAM_SHMKEY").mName;
constexpr uint32_t CC_SYS_PARAM_SHMKEY_DEF = SCFG_SHMKEY("CSCF_SYS_PARAM_SHMKEY").mDefaultNum();

class T_SysParaShm : public T_GenShm {
 public:
  R_CSCF_SYSTEM_INFOShmUId *mR_SYSTEM_INFOUId;
  R_CSCF_TIMER_INFOShmUId *mR_TIMER_INFOUId;
  R_CSCF_AUTH_DATAShmUId *mR_AUTH_DATAUId;
  R_CSCF_LD_INFOShmUId *mR_LD_INFOUId;
  R_CSCF_OVLD_CONFShmUId *mR_OVLD_CONFUId;
  R_CSCF_NUM_PLANShmUId *mR_NUM_PLANUId;
  R_CSCF_DIA_PEERShmHash *mR_DIA_PEERHash;
  R_CSCF_HOME_DOMAINShmHash *mR_HOME_DOMAINHash;

  T_SysParaShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster);
  ~T_SysParaShm() override;

  // Lists the eight tables with their sizes for the current planes, GCDH's block id in the ids.
  void mAddTables();
  // Sets the eight tables up in their order; uFalse at the first that cannot be.
  Boolean mInitTables();

  Boolean mInit_R_CSCF_SYSTEM_INFOShmUId(uint32_t tbl_id, R_CSCF_SYSTEM_INFOShmUId **mPtr);
  Boolean mInit_R_CSCF_TIMER_INFOShmUId(uint32_t tbl_id, R_CSCF_TIMER_INFOShmUId **mPtr);
  Boolean mInit_R_CSCF_AUTH_DATAShmUId(uint32_t tbl_id, R_CSCF_AUTH_DATAShmUId **mPtr);
  Boolean mInit_R_CSCF_LD_INFOShmUId(uint32_t tbl_id, R_CSCF_LD_INFOShmUId **mPtr);
  Boolean mInit_R_CSCF_OVLD_CONFShmUId(uint32_t tbl_id, R_CSCF_OVLD_CONFShmUId **mPtr);
  Boolean mInit_R_CSCF_NUM_PLANShmUId(uint32_t tbl_id, R_CSCF_NUM_PLANShmUId **mPtr);
  Boolean mInit_R_CSCF_HOME_DOMAINShmHash(uint32_t tbl_id, R_CSCF_HOME_DOMAINShmHash **mPtr);
  Boolean mInit_R_CSCF_DIA_PEERShmHash(uint32_t tbl_id, R_CSCF_DIA_PEERShmHash **mPtr);

  // Rebuilds the plane of one cluster in each table.
  void mRebuild(uint8_t vcID);

  // Sizes of the tables for a number of planes.
  static size_t sSizeSystemInfo(uint32_t planes);
  static size_t sSizeTimerInfo(uint32_t planes);
  static size_t sSizeAuthData(uint32_t planes);
  static size_t sSizeLdInfo(uint32_t planes);
  static size_t sSizeOvldConf(uint32_t planes);
  static size_t sSizeNumPlan(uint32_t planes);
  static size_t sSizeHomeDomain(uint32_t planes);
  static size_t sSizeDiaPeer(uint32_t planes);
  // GCDH's block id x 65,536 + low (block id 0 when GCDH is not configured).
  static uint32_t sTblId(uint32_t low);
};

extern T_SysParaShm *gSysParaShm;

// Creates gSysParaShm, attaches the segment and sets the tables up.
Boolean ccInitSysParaShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster);

// Test seam: forgets the holder (detaching; a creator removes its segment).
void ccSysParaShmResetForTest();

// ---- accessors of the provisioned tables. Each works on the plane of gSysParaShm's first
// cluster, reads without a lock, leaves its failure text in errorData and writes no log line.
// A row pointer points into the segment: callers copy what they need at once.

R_CSCF_SYSTEM_INFO *cscfDHGetSystemInfo(B_systemInfoType sysInfoType);
Boolean cscfDHSetSystemInfo(const R_CSCF_SYSTEM_INFO *sysInfo);
Boolean cscfDHDelSystemInfo(B_systemInfoType sysInfoType);
Boolean cscfDHChgSystemInfo(B_systemInfoType sysInfoType, const R_CSCF_SYSTEM_INFO *sysInfo);

R_CSCF_LD_INFO *cscfDHGetLDInfo(B_sysType sysType);
R_CSCF_LD_INFO *cscfDHGetLDInfoByDomain(const char *domain);
R_CSCF_LD_INFO *cscfDHGetLDInfoByIp(const char *ipaddr);
Boolean cscfDHSetLDInfo(const R_CSCF_LD_INFO *ldInfo);
Boolean cscfDHDelLDInfo(B_sysType sysType);
Boolean cscfDHChgLDInfo(B_sysType sysType, const R_CSCF_LD_INFO *ldInfo);

R_CSCF_TIMER_INFO *cscfDHGetTimerInfo(B_TimerType timerType);
Boolean cscfDHSetTimerInfo(const R_CSCF_TIMER_INFO *timerInfo);
Boolean cscfDHDelTimerInfo(B_TimerType timerType);
Boolean cscfDHChgTimerInfo(B_TimerType timerType, const R_CSCF_TIMER_INFO *timerInfo);

R_CSCF_NUM_PLAN *cscfDHGetNumPlan(uint32_t numPlanIdx);
Boolean cscfDHSetNumPlan(const R_CSCF_NUM_PLAN *numPlan);
Boolean cscfDHDelNumPlan(uint32_t numPlanIdx);
// The key is the record's own C_NUMPLAN_IDX.
Boolean cscfDHChgNumPlan(const R_CSCF_NUM_PLAN *numPlan);

// The row equal to the system information's default home domain (key 1).
R_CSCF_HOME_DOMAIN *cscfDHGetDefDomain();
// The first row in walk order whose domain equals the text exactly (case-sensitive).
R_CSCF_HOME_DOMAIN *cscfDHMatchDomain(const char *domain);
// The first row in walk order whose domain id equals index.
R_CSCF_HOME_DOMAIN *cscfDHGetDomain(uint32_t index);
Boolean cscfDHSetHomeDomain(const R_CSCF_HOME_DOMAIN *homeDomain);
Boolean cscfDHDelHomeDomain(const char *domain);
Boolean cscfDHDelHomeDomain(uint32_t index);
// The row is chosen by the key of homeDomain; the first argument takes no part.
Boolean cscfDHChgHomeDomain(const char *domain, const R_CSCF_HOME_DOMAIN *homeDomain);
Boolean cscfDHChgHomeDomain(uint32_t index, const R_CSCF_HOME_DOMAIN *homeDomain);

// The 66-byte key of a home-domain row: the domain NUL-padded to 64, then its id.
void cscfDHHomeDomainKey(const R_CSCF_HOME_DOMAIN *row, char key[CC_HOME_DOMAIN_KEY_LEN]);

// ---- authentication data (uids 0..19) and overload configuration (host ids 0..49)

R_CSCF_AUTH_DATA *cscfDHGetAuthData(uint32_t authAlg);
Boolean cscfDHSetAuthData(const R_CSCF_AUTH_DATA *authData);
Boolean cscfDHDelAuthData(uint32_t authAlg);
Boolean cscfDHChgAuthData(uint32_t authAlg, const R_CSCF_AUTH_DATA *authData);

R_CSCF_OVLD_CONF *cscfDHGetOvldConf(uint16_t hostId);
Boolean cscfDHSetOvldConf(const R_CSCF_OVLD_CONF *ovldConf);
Boolean cscfDHDelOvldConf(uint16_t hostId);
Boolean cscfDHChgOvldConf(uint16_t hostId, const R_CSCF_OVLD_CONF *ovldConf);

// ---- Diameter peers, hashed by (identity, role)

// The 68-byte key: the identity NUL-padded to 64 (a 64-character one has no terminator, a
// longer one counts by its first 64), then the role.
struct T_diaPeerKey {
  char mIdentity[64];
  uint32_t mSysType;
};
static_assert(sizeof(T_diaPeerKey) == CC_DIA_PEER_KEY_LEN && offsetof(T_diaPeerKey, mSysType) == 64,
              "T_diaPeerKey layout");

constexpr uint32_t CC_DIA_PEER_LIST_NUM = 50;

// Copies of the rows of one role and kind; one static list, overwritten by every call.
struct DiaPeerList {
  uint32_t mDiaPeerCnt;
  R_CSCF_DIA_PEER mDiaPeer[CC_DIA_PEER_LIST_NUM];
};
static_assert(sizeof(DiaPeerList) == 13004, "DiaPeerList is 13,004 bytes");

// Other processes walk the same planes: entry, key slot and plane pinned.
static_assert(sizeof(R_CSCF_DIA_PEERShmHash_2_Entry) == 288 &&
                  offsetof(R_CSCF_DIA_PEERShmHash_2_Entry, mObj) == 20 &&
                  offsetof(R_CSCF_DIA_PEERShmHash_2_Entry, mID) == 280 &&
                  offsetof(R_CSCF_DIA_PEERShmHash_2_Entry, mUserIdx) == 284,
              "R_CSCF_DIA_PEERShmHash_2_Entry layout");
static_assert(sizeof(R_CSCF_AUTH_DATAShmUId_2_Ele) == 84 &&
                  sizeof(R_CSCF_OVLD_CONFShmUId_2_Ele) == 116,
              "id-table elements of the authentication data and overload configuration");

void cscfDHDiaPeerKey(const char *identity, B_sysType sysType, T_diaPeerKey *key);

// The row of (identity, role) in the segment, null when there is none.
R_CSCF_DIA_PEER *cscfDHGetDiaPeer(B_sysType sysType, const char *identity);
// Copies of the rows of the role and kind in visiting order (buckets ascending, each chain from
// its head, so the newest insert first), the first 50 when more qualify; null when none does.
DiaPeerList *cscfDHGetDiaPeer(B_sysType sysType, B_diaPeerType peerType);
// The first row in visiting order of the role and kind whose C_IS_DEFAULT_ROUTING is 1.
R_CSCF_DIA_PEER *cscfDHGetDiaPeerDefRoute(B_sysType sysType, B_diaPeerType peerType);
Boolean cscfDHSetDiaPeer(const R_CSCF_DIA_PEER *diaPeer);
Boolean cscfDHChgDiaPeer(const R_CSCF_DIA_PEER *diaPeer);
Boolean cscfDHDelDiaPeer(B_sysType sysType, const char *identity);
// The table object, R_CSCF_DIA_PEERShmHash; null while the segment is not attached.
void *ccGetDiaPeerShm();
