/*
 * Owns the process-wide holder of the parameter tables in shared memory and the sequence that
 * brings it up. ccInitSysParaShm creates the holder, gives it the segment key, takes in the
 * clusters, registers the table sizes, attaches, and then joins one handle per table. Registration
 * and joining meet through the id built by sTblId, so both must use the same low id for a table.
 * The joined handles belong to the holder, which frees them when it is destroyed.
 */
#include "cscf/CscfCom/CcSysParaShm.h"

#include <new>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcUtil.h"
#include "platform/Gss/GssApi.h"
#include "platform/Scfg/Scfg.h"

T_SysParaShm *gSysParaShm = nullptr;

// The handles start out null so that mRebuild and the destructor can run on a holder whose tables
// were not all joined.
T_SysParaShm::T_SysParaShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster)
    : T_GenShm(),
      mR_SYSTEM_INFOUId(nullptr),
      mR_TIMER_INFOUId(nullptr),
      mR_AUTH_DATAUId(nullptr),
      mR_LD_INFOUId(nullptr),
      mR_OVLD_CONFUId(nullptr),
      mR_NUM_PLANUId(nullptr),
      mR_DIA_PEERHash(nullptr),
      mR_HOME_DOMAINHash(nullptr) {
  InitEnv(pWorld, pGssEntity, isMaster);
}

// Deleting a null handle does nothing, so a holder that stopped before mInitTables is destroyed
// the same way as a full one.
T_SysParaShm::~T_SysParaShm() {
  delete mR_SYSTEM_INFOUId;
  delete mR_TIMER_INFOUId;
  delete mR_AUTH_DATAUId;
  delete mR_LD_INFOUId;
  delete mR_OVLD_CONFUId;
  delete mR_NUM_PLANUId;
  delete mR_DIA_PEERHash;
  delete mR_HOME_DOMAINHash;
}

// The size helpers combine the number of planes with the same capacity constants that mAddTables
// registers, so changing a constant moves both figures together.
size_t T_SysParaShm::sSizeSystemInfo(uint32_t p) {
  return R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize(p, CC_SYSTEM_INFO_NUM);
}
size_t T_SysParaShm::sSizeTimerInfo(uint32_t p) {
  return R_CSCF_TIMER_INFOShmUId::mGetRequiredSize(p, CC_TIMER_INFO_NUM);
}
size_t T_SysParaShm::sSizeAuthData(uint32_t p) {
  return R_CSCF_AUTH_DATAShmUId::mGetRequiredSize(p, CC_AUTH_DATA_NUM);
}
size_t T_SysParaShm::sSizeLdInfo(uint32_t p) {
  return R_CSCF_LD_INFOShmUId::mGetRequiredSize(p, CC_LD_INFO_NUM);
}
size_t T_SysParaShm::sSizeOvldConf(uint32_t p) {
  return R_CSCF_OVLD_CONFShmUId::mGetRequiredSize(p, CC_OVLD_CONF_NUM);
}
size_t T_SysParaShm::sSizeNumPlan(uint32_t p) {
  return R_CSCF_NUM_PLANShmUId::mGetRequiredSize(p, CC_NUM_PLAN_NUM);
}
// A hash table is sized from its key length and bucket shape instead of a row count: 10 buckets of
// 5 give 50 entries per plane.
size_t T_SysParaShm::sSizeHomeDomain(uint32_t p) {
  return R_CSCF_HOME_DOMAINShmHash::mGetRequiredSize(
      p, CC_HOME_DOMAIN_KEY_LEN, CC_HOME_DOMAIN_BUCKET, CC_HOME_DOMAIN_PER_BUCKET);
}
size_t T_SysParaShm::sSizeDiaPeer(uint32_t p) {
  return R_CSCF_DIA_PEERShmHash::mGetRequiredSize(p, CC_DIA_PEER_KEY_LEN, CC_DIA_PEER_BUCKET,
                                                  CC_DIA_PEER_PER_BUCKET);
}

// With a block id of 3, low id 7681 becomes 3 x 65,536 + 7681 = 204,289.
uint32_t T_SysParaShm::sTblId(uint32_t low) { return sBlkTblId("GCDH", low); }

// Runs after chkCluster, because mClustCnt scales every size here, and before AttachShm, so that
// the tables are listed when the segment is attached.
void T_SysParaShm::mAddTables() {
  const uint32_t p = mClustCnt;
  AddTable(sTblId(CC_TBL_SYSTEM_INFO), uTrue, CC_SYSTEM_INFO_NUM, sSizeSystemInfo(p));
  AddTable(sTblId(CC_TBL_TIMER_INFO), uTrue, CC_TIMER_INFO_NUM, sSizeTimerInfo(p));
  AddTable(sTblId(CC_TBL_AUTH_DATA), uTrue, CC_AUTH_DATA_NUM, sSizeAuthData(p));
  AddTable(sTblId(CC_TBL_LD_INFO), uTrue, CC_LD_INFO_NUM, sSizeLdInfo(p));
  AddTable(sTblId(CC_TBL_OVLD_CONF), uTrue, CC_OVLD_CONF_NUM, sSizeOvldConf(p));
  AddTable(sTblId(CC_TBL_NUM_PLAN), uTrue, CC_NUM_PLAN_NUM, sSizeNumPlan(p));
  // The hash tables use another AddTable overload: the size comes third, ahead of the key length,
  // whereas the calls above pass the row count third and the size fourth.
  AddTable(sTblId(CC_TBL_HOME_DOMAIN), uTrue, sSizeHomeDomain(p), CC_HOME_DOMAIN_KEY_LEN,
           genKeyMethodChoiceUnDetermined, CC_HOME_DOMAIN_BUCKET, CC_HOME_DOMAIN_PER_BUCKET);
  AddTable(sTblId(CC_TBL_DIA_PEER), uTrue, sSizeDiaPeer(p), CC_DIA_PEER_KEY_LEN,
           genKeyMethodChoiceUnDetermined, CC_DIA_PEER_BUCKET, CC_DIA_PEER_PER_BUCKET);
}

Boolean T_SysParaShm::mInit_R_CSCF_SYSTEM_INFOShmUId(uint32_t id, R_CSCF_SYSTEM_INFOShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_TIMER_INFOShmUId(uint32_t id, R_CSCF_TIMER_INFOShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_AUTH_DATAShmUId(uint32_t id, R_CSCF_AUTH_DATAShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_LD_INFOShmUId(uint32_t id, R_CSCF_LD_INFOShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_OVLD_CONFShmUId(uint32_t id, R_CSCF_OVLD_CONFShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_NUM_PLANShmUId(uint32_t id, R_CSCF_NUM_PLANShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_HOME_DOMAINShmHash(uint32_t id, R_CSCF_HOME_DOMAINShmHash **p) {
  return mJoinHash(id, p);
}
Boolean T_SysParaShm::mInit_R_CSCF_DIA_PEERShmHash(uint32_t id, R_CSCF_DIA_PEERShmHash **p) {
  return mJoinHash(id, p);
}

// Goes on to the remaining tables after a failure, so one bad table does not hold back the later
// ones; the result is uFalse if at least one failed.
Boolean T_SysParaShm::mInitTables() {
  Boolean all = uTrue;
  // Each table in its order; a failure is logged at once, with the text it left.
  auto step = [&all](const char *name, Boolean ok) {
    if (ok == uTrue) return;
    // The join ran as the argument of step, so errorData still holds this table's text; a later
    // table's failure could overwrite it.
    ULOG(APP, MIN, "<%s> : table %s not set up. err(%s)", "ccInitSysParaShm", name,
         errorData.string);
    all = uFalse;
  };
  step("R_CSCF_SYSTEM_INFO",
       mInit_R_CSCF_SYSTEM_INFOShmUId(sTblId(CC_TBL_SYSTEM_INFO), &mR_SYSTEM_INFOUId));
  step("R_CSCF_TIMER_INFO",
       mInit_R_CSCF_TIMER_INFOShmUId(sTblId(CC_TBL_TIMER_INFO), &mR_TIMER_INFOUId));
  step("R_CSCF_AUTH_DATA",
       mInit_R_CSCF_AUTH_DATAShmUId(sTblId(CC_TBL_AUTH_DATA), &mR_AUTH_DATAUId));
  step("R_CSCF_LD_INFO", mInit_R_CSCF_LD_INFOShmUId(sTblId(CC_TBL_LD_INFO), &mR_LD_INFOUId));
  step("R_CSCF_OVLD_CONF",
       mInit_R_CSCF_OVLD_CONFShmUId(sTblId(CC_TBL_OVLD_CONF), &mR_OVLD_CONFUId));
  step("R_CSCF_NUM_PLAN", mInit_R_CSCF_NUM_PLANShmUId(sTblId(CC_TBL_NUM_PLAN), &mR_NUM_PLANUId));
  step("R_CSCF_HOME_DOMAIN",
       mInit_R_CSCF_HOME_DOMAINShmHash(sTblId(CC_TBL_HOME_DOMAIN), &mR_HOME_DOMAINHash));
  step("R_CSCF_DIA_PEER", mInit_R_CSCF_DIA_PEERShmHash(sTblId(CC_TBL_DIA_PEER), &mR_DIA_PEERHash));
  return all;
}

// Null handles are skipped, so the joined tables are rebuilt even when another one is absent.
void T_SysParaShm::mRebuild(uint8_t vcID) {
  if (mR_SYSTEM_INFOUId != nullptr) mR_SYSTEM_INFOUId->mRebuild(vcID);
  if (mR_TIMER_INFOUId != nullptr) mR_TIMER_INFOUId->mRebuild(vcID);
  if (mR_AUTH_DATAUId != nullptr) mR_AUTH_DATAUId->mRebuild(vcID);
  if (mR_LD_INFOUId != nullptr) mR_LD_INFOUId->mRebuild(vcID);
  if (mR_OVLD_CONFUId != nullptr) mR_OVLD_CONFUId->mRebuild(vcID);
  if (mR_NUM_PLANUId != nullptr) mR_NUM_PLANUId->mRebuild(vcID);
  if (mR_HOME_DOMAINHash != nullptr) mR_HOME_DOMAINHash->mRebuild(vcID);
  if (mR_DIA_PEERHash != nullptr) mR_DIA_PEERHash->mRebuild(vcID);
}

Boolean ccInitSysParaShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster) {
  (void)pGssEntity;
  ULOG(APP, DEB3, "ENTER ccInitSysParaShm.........");
  // An existing holder is left untouched and the caller gets uFalse, so a second call cannot
  // replace handles already in use.
  if (gSysParaShm != nullptr) {
    ULOG(APP, MIN, "<%s> : already attached", "ccInitSysParaShm");
    return uFalse;
  }
  gSysParaShm = new (std::nothrow) T_SysParaShm(pWorld, nullptr, isMaster);
  if (gSysParaShm == nullptr) return uFalse;
  // The key must be in place before AttachShm; the built-in default is used when the configuration
  // gives none.
  gSysParaShm->SetKey(
      static_cast<key_t>(ccGetShmFromSysParam(CC_SYS_PARAM_SHMKEY_NAME, CC_SYS_PARAM_SHMKEY_DEF)));
  gSysParaShm->chkCluster("LCDH");
  gSysParaShm->mAddTables();
  if (gSysParaShm->AttachShm() != uTrue) return uFalse;
  return gSysParaShm->mInitTables();
}

// Clearing the pointer lets the next ccInitSysParaShm pass its test for an existing holder.
void ccSysParaShmResetForTest() {
  delete gSysParaShm;
  gSysParaShm = nullptr;
}
