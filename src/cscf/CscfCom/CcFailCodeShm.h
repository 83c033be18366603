// The fail-code segment: the four release-cause tables that GCDH provisions (table ids GCDH's
// block id x 65,536 + 25345..25348, one plane per virtual cluster of LCDH on this host). The
// process attaches it once at start-up with ccInitFailCodeShm and reads the rows in place; every
// accessor works on the plane of the first cluster only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "cscf/CscfCom/CcGenShm.h"
#include "cscf/CscfCom/TBL_FAILCODE.h"
#include "platform/Scfg/ScfgParamList.h"

GEN_SHM_UID_DECLARE(R_CSCF_FAIL_CODEShmUId, R_CSCF_FAIL_CODE);
GEN_SHM_UID_DECLARE(R_CSCF_Q850_CAUSEShmUId, R_CSCF_Q850_CAUSE);
GEN_SHM_UID_DECLARE(R_CSCF_SIP_STATUS_CODEShmUId, R_CSCF_SIP_STATUS_CODE);
GEN_SHM_HASH_DECLARE(R_CSCF_ANNM_CODEShmHash, R_CSCF_ANNM_CODE);

// Low table ids; a table id is GCDH's block id x 65,536 plus one of these.
constexpr uint32_t CC_TBL_FAIL_CODE = 25345;
constexpr uint32_t CC_TBL_Q850_CAUSE = 25346;
constexpr uint32_t CC_TBL_SIP_STATUS_CODE = 25347;
constexpr uint32_t CC_TBL_ANNM_CODE = 25348;

// Capacities per plane: a row's slot id is its code.
constexpr uint32_t CC_FAIL_CODE_NUM = 300;
constexpr uint32_t CC_Q850_CAUSE_NUM = 150;
constexpr uint32_t CC_SIP_STATUS_CODE_NUM = 700;
constexpr uint32_t CC_ANNM_CODE_BUCKET = 100;  // 101 used, the next prime
constexpr uint32_t CC_ANNM_CODE_PER_BUCKET = 5;

constexpr const char *CC_FAIL_CODE_SHMKEY_NAME = SCFG_SHMKEY("CSCF_FAIL_CODE_SHMKEY").mName;
constexpr uint32_t CC_FAIL_CODE_SHMKEY_DEF = SCFG_SHMKEY("CSCF_FAIL_CODE_SHMKEY").mDefaultNum();

class T_FailCodeShm : public T_GenShm {
 public:
  R_CSCF_FAIL_CODEShmUId *mR_FAIL_CODEUId;
  R_CSCF_Q850_CAUSEShmUId *mR_Q850_CAUSEUId;
  R_CSCF_SIP_STATUS_CODEShmUId *mR_SIP_STATUS_CODEUId;
  R_CSCF_ANNM_CODEShmHash *mR_CSCF_ANNM_CODEHash;

  T_FailCodeShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster);
  ~T_FailCodeShm() override;

  // Lists the four tables with their sizes for the current planes, GCDH's block id in the ids.
  void mAddTables();
  // Sets the four tables up in their order; uFalse at the first that cannot be (logged).
  Boolean mInitTables();

  Boolean mInit_R_CSCF_FAIL_CODEShmUId(uint32_t tbl_id, R_CSCF_FAIL_CODEShmUId **mPtr);
  Boolean mInit_R_CSCF_Q850_CAUSEShmUId(uint32_t tbl_id, R_CSCF_Q850_CAUSEShmUId **mPtr);
  Boolean mInit_R_CSCF_SIP_STATUS_CODEShmUId(uint32_t tbl_id, R_CSCF_SIP_STATUS_CODEShmUId **mPtr);
  Boolean mInit_R_CSCF_ANNM_CODEShmHash(uint32_t tbl_id, R_CSCF_ANNM_CODEShmHash **mPtr);

  // Rebuilds the plane of one cluster in each table.
  void mRebuild(uint8_t vcID);

  // The accessors on the first cluster's plane (the cscfDH forms call these on gFailCodeShm).
  // A Get gives the row in the segment or null; the others copy the row and tell success.
  R_CSCF_FAIL_CODE *mGetFailCode(B_failCode id);
  Boolean mSetFailCode(const R_CSCF_FAIL_CODE *row);
  Boolean mDelFailCode(B_failCode id);
  Boolean mChgFailCode(B_failCode id, const R_CSCF_FAIL_CODE *row);
  R_CSCF_Q850_CAUSE *mGetQ850Cause(B_q850Cause id);
  Boolean mSetQ850Cause(const R_CSCF_Q850_CAUSE *row);
  Boolean mDelQ850Cause(B_q850Cause id);
  Boolean mChgQ850Cause(B_q850Cause id, const R_CSCF_Q850_CAUSE *row);
  R_CSCF_SIP_STATUS_CODE *mGetSipStatusCode(B_sipStatusCode id);
  Boolean mSetSipStatusCode(const R_CSCF_SIP_STATUS_CODE *row);
  Boolean mDelSipStatusCode(B_sipStatusCode id);
  Boolean mChgSipStatusCode(B_sipStatusCode id, const R_CSCF_SIP_STATUS_CODE *row);
  // annmId: 16 bytes are read (a C_ANNM_ID field).
  R_CSCF_ANNM_CODE *mGetAnnmCode(const char *annmId);
  Boolean mSetAnnmCode(const R_CSCF_ANNM_CODE *row);
  Boolean mDelAnnmCode(const char *annmId);
  Boolean mChgAnnmCode(const R_CSCF_ANNM_CODE *row);

  // Sizes of the tables for a number of planes.
  static size_t sSizeFailCode(uint32_t planes);
  static size_t sSizeQ850Cause(uint32_t planes);
  static size_t sSizeSipStatusCode(uint32_t planes);
  static size_t sSizeAnnmCode(uint32_t planes);
  static uint32_t sTblId(uint32_t low) { return sBlkTblId("GCDH", low); }
};

extern T_FailCodeShm *gFailCodeShm;

// Creates gFailCodeShm, attaches the segment and sets the tables up. pGssEntity is not used:
// the tables are not replicated from here. A master creates and lays the segment out.
Boolean ccInitFailCodeShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster);

// The rows of gFailCodeShm's first cluster; the Get forms give null when there is none.
R_CSCF_FAIL_CODE *cscfDHGetFailCode(B_failCode failCodeType);
Boolean cscfDHSetFailCode(R_CSCF_FAIL_CODE *failCode);
Boolean cscfDHDelFailCode(B_failCode failCodeType);
Boolean cscfDHChgFailCode(B_failCode failCodeType, R_CSCF_FAIL_CODE *failCode);
R_CSCF_Q850_CAUSE *cscfDHGetQ850Cause(B_q850Cause q850CauseType);
Boolean cscfDHSetQ850Cause(R_CSCF_Q850_CAUSE *q850Cause);
Boolean cscfDHDelQ850Cause(B_q850Cause q850CauseType);
Boolean cscfDHChgQ850Cause(B_q850Cause q850CauseType, R_CSCF_Q850_CAUSE *q850Cause);
R_CSCF_SIP_STATUS_CODE *cscfDHGetSipStatusCode(B_sipStatusCode sipStatusCodeType);
Boolean cscfDHSetSipStatusCode(R_CSCF_SIP_STATUS_CODE *sipStatusCode);
Boolean cscfDHDelSipStatusCode(B_sipStatusCode sipStatusCodeType);
Boolean cscfDHChgSipStatusCode(B_sipStatusCode sipStatusCodeType,
                               R_CSCF_SIP_STATUS_CODE *sipStatusCode);
R_CSCF_ANNM_CODE *cscfDHGetAnnmCode(char *annmId);
Boolean cscfDHSetAnnmCode(R_CSCF_ANNM_CODE *annmCode);
Boolean cscfDHDelAnnmCode(char *annmId);
Boolean cscfDHChgAnnmCode(R_CSCF_ANNM_CODE *annmCode);

// Test seam: forgets the holder (detaching; a creator removes its segment).
void ccFailCodeShmResetForTest();
