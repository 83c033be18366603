/*
 * Holds the process's view of the fail-code segment and gives row access to its four tables.
 * ccInitFailCodeShm builds the one holder, gFailCodeShm, in a fixed order: key, clusters, table
 * list, attach, table set-up. The table sizes depend on the cluster count and the offsets on the
 * sizes, so no step can move ahead of the one before it. Afterwards a cscfDH call fetches the
 * holder, which passes the request to a table object on the first cluster's plane. A missing
 * holder or table leaves an error text and gives null or uFalse.
 */
#include "cscf/CscfCom/CcFailCodeShm.h"

#include <new>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcUtil.h"

// Null until ccInitFailCodeShm runs. It stays set when a later step of the set-up fails, so a
// non-null value does not prove that the tables can be used.
T_FailCodeShm *gFailCodeShm = nullptr;

// The table pointers must start as null because mJoinUId and mJoinHash delete the old object
// before they store a new one. The base constructor has already run InitEnv with empty values; the
// second run puts in the real world, entity and role.
T_FailCodeShm::T_FailCodeShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster)
    : T_GenShm(),
      mR_FAIL_CODEUId(nullptr),
      mR_Q850_CAUSEUId(nullptr),
      mR_SIP_STATUS_CODEUId(nullptr),
      mR_CSCF_ANNM_CODEHash(nullptr) {
  InitEnv(pWorld, pGssEntity, isMaster);
}

T_FailCodeShm::~T_FailCodeShm() {
  // The table objects were made with new in the join templates and belong to this holder. They go
  // before the base class's mHandler is destroyed, so the segment outlives the objects that point
  // into it.
  delete mR_FAIL_CODEUId;
  delete mR_Q850_CAUSEUId;
  delete mR_SIP_STATUS_CODEUId;
  delete mR_CSCF_ANNM_CODEHash;
}

// The capacity here must be the one mAddTables passes for the same table, since the creator lays
// the table out with both the size and the row count.
size_t T_FailCodeShm::sSizeFailCode(uint32_t p) {
  return R_CSCF_FAIL_CODEShmUId::mGetRequiredSize(p, CC_FAIL_CODE_NUM);
}
size_t T_FailCodeShm::sSizeQ850Cause(uint32_t p) {
  return R_CSCF_Q850_CAUSEShmUId::mGetRequiredSize(p, CC_Q850_CAUSE_NUM);
}
size_t T_FailCodeShm::sSizeSipStatusCode(uint32_t p) {
  return R_CSCF_SIP_STATUS_CODEShmUId::mGetRequiredSize(p, CC_SIP_STATUS_CODE_NUM);
}
size_t T_FailCodeShm::sSizeAnnmCode(uint32_t p) {
  // Room for 100 x 5 = 500 announcement rows in each plane, before the template rounds the bucket
  // count up.
  return R_CSCF_ANNM_CODEShmHash::mGetRequiredSize(p, CC_ANNM_KEY_LEN, CC_ANNM_CODE_BUCKET,
                                                   CC_ANNM_CODE_PER_BUCKET);
}

// Needs chkCluster first, as mClustCnt sets the number of planes in each size. The order of the
// calls fixes the offsets, so every process that shares the segment must list the same tables in
// the same order. A second call would append the four tables again and enlarge the segment.
void T_FailCodeShm::mAddTables() {
  const uint32_t p = mClustCnt;
  AddTable(sTblId(CC_TBL_FAIL_CODE), uTrue, CC_FAIL_CODE_NUM, sSizeFailCode(p));
  AddTable(sTblId(CC_TBL_Q850_CAUSE), uTrue, CC_Q850_CAUSE_NUM, sSizeQ850Cause(p));
  AddTable(sTblId(CC_TBL_SIP_STATUS_CODE), uTrue, CC_SIP_STATUS_CODE_NUM, sSizeSipStatusCode(p));
  // This is the hash overload: the size comes third, where the id tables pass their row count, and
  // AddTable works the row count out from the buckets.
  AddTable(sTblId(CC_TBL_ANNM_CODE), uTrue, sSizeAnnmCode(p), CC_ANNM_KEY_LEN,
           genKeyMethodChoiceUnDetermined, CC_ANNM_CODE_BUCKET, CC_ANNM_CODE_PER_BUCKET);
}

// This wrapper and the next three only fix the table type, from which the join template is chosen;
// the work of creating or joining is in CcGenShm.h.
Boolean T_FailCodeShm::mInit_R_CSCF_FAIL_CODEShmUId(uint32_t id, R_CSCF_FAIL_CODEShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_FailCodeShm::mInit_R_CSCF_Q850_CAUSEShmUId(uint32_t id, R_CSCF_Q850_CAUSEShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_FailCodeShm::mInit_R_CSCF_SIP_STATUS_CODEShmUId(uint32_t id,
                                                          R_CSCF_SIP_STATUS_CODEShmUId **p) {
  return mJoinUId(id, p);
}
Boolean T_FailCodeShm::mInit_R_CSCF_ANNM_CODEShmHash(uint32_t id, R_CSCF_ANNM_CODEShmHash **p) {
  return mJoinHash(id, p);
}

Boolean T_FailCodeShm::mInitTables() {
  // A table that cannot be used ends the set-up with its line and the text it left.
  auto step = [](const char *name, Boolean ok) {
    if (ok != uTrue)
      ULOG(APP, MIN, "<%s> : table %s not set up. err(%s)", "ccInitFailCodeShm", name,
           errorData.string);
    return ok == uTrue;
  };
  // The && chain stops at the first failing table. The pointers of the tables after it stay null,
  // and noTable then turns their accessors away.
  return step("R_CSCF_FAIL_CODE",
              mInit_R_CSCF_FAIL_CODEShmUId(sTblId(CC_TBL_FAIL_CODE), &mR_FAIL_CODEUId)) &&
                 step("R_CSCF_Q850_CAUSE", mInit_R_CSCF_Q850_CAUSEShmUId(sTblId(CC_TBL_Q850_CAUSE),
                                                                         &mR_Q850_CAUSEUId)) &&
                 step("R_CSCF_SIP_STATUS_CODE",
                      mInit_R_CSCF_SIP_STATUS_CODEShmUId(sTblId(CC_TBL_SIP_STATUS_CODE),
                                                         &mR_SIP_STATUS_CODEUId)) &&
                 step("R_CSCF_ANNM_CODE", mInit_R_CSCF_ANNM_CODEShmHash(sTblId(CC_TBL_ANNM_CODE),
                                                                        &mR_CSCF_ANNM_CODEHash))
             ? uTrue
             : uFalse;
}

// Unlike the row accessors, this works on the plane of the cluster given, not on the first one. A
// table not set up is skipped without an error text.
void T_FailCodeShm::mRebuild(uint8_t vcID) {
  if (mR_FAIL_CODEUId != nullptr) mR_FAIL_CODEUId->mRebuild(vcID);
  if (mR_Q850_CAUSEUId != nullptr) mR_Q850_CAUSEUId->mRebuild(vcID);
  if (mR_SIP_STATUS_CODEUId != nullptr) mR_SIP_STATUS_CODEUId->mRebuild(vcID);
  if (mR_CSCF_ANNM_CODEHash != nullptr) mR_CSCF_ANNM_CODEHash->mRebuild(vcID);
}

namespace {

// A table not set up: nothing to read or change.
template <class Tbl>
bool noTable(const Tbl *tbl, const char *op) {
  // True means that the caller must stop. The text names the table operation that was about to
  // run, not the accessor.
  if (tbl != nullptr) return false;
  genErrorSet("<%s> : table is not set up", op);
  return true;
}

// The id tables: one accessor pattern over the template, key = the row's code.
template <class Tbl, class Row>
Row *getRow(Tbl *tbl, uint32_t vc, int32_t id) {
  if (noTable(tbl, "mFind")) return nullptr;
  Row *row = nullptr;  // a miss gives null, whatever an earlier call found
  tbl->mFind(vc, id, &row, nullptr);
  return row;
}

template <class Tbl, class Row>
Boolean setRow(Tbl *tbl, uint32_t vc, int32_t id, const Row *row) {
  if (noTable(tbl, "mSet")) return uFalse;
  // The template answers with a pointer, null on failure; callers here get only success or
  // failure.
  return tbl->mSet(vc, id, row, nullptr) != nullptr ? uTrue : uFalse;
}

}  // namespace

R_CSCF_FAIL_CODE *T_FailCodeShm::mGetFailCode(B_failCode id) {
  // Row appears only in getRow's return type, so the compiler cannot deduce it and both template
  // arguments are written out. setRow takes the row as a parameter and needs neither.
  return getRow<R_CSCF_FAIL_CODEShmUId, R_CSCF_FAIL_CODE>(mR_FAIL_CODEUId, mFirstClust(), id);
}
Boolean T_FailCodeShm::mSetFailCode(const R_CSCF_FAIL_CODE *row) {
  // The slot comes from the code inside the row. The test keeps a null row from being read: it
  // goes on as id 0 with a null pointer, and mSet's answer decides the result.
  return setRow(mR_FAIL_CODEUId, mFirstClust(), row != nullptr ? row->C_FAIL_CODE : 0, row);
}
Boolean T_FailCodeShm::mDelFailCode(B_failCode id) {
  if (noTable(mR_FAIL_CODEUId, "mReset")) return uFalse;
  return mR_FAIL_CODEUId->mReset(mFirstClust(), id);
}
Boolean T_FailCodeShm::mChgFailCode(B_failCode id, const R_CSCF_FAIL_CODE *row) {
  if (noTable(mR_FAIL_CODEUId, "mModify")) return uFalse;
  // The id argument picks the slot here, not the code inside the row, so the caller must keep the
  // two equal.
  return mR_FAIL_CODEUId->mModify(mFirstClust(), id, row, nullptr);
}

R_CSCF_Q850_CAUSE *T_FailCodeShm::mGetQ850Cause(B_q850Cause id) {
  return getRow<R_CSCF_Q850_CAUSEShmUId, R_CSCF_Q850_CAUSE>(mR_Q850_CAUSEUId, mFirstClust(), id);
}
Boolean T_FailCodeShm::mSetQ850Cause(const R_CSCF_Q850_CAUSE *row) {
  return setRow(mR_Q850_CAUSEUId, mFirstClust(), row != nullptr ? row->C_Q850_CAUSE : 0, row);
}
Boolean T_FailCodeShm::mDelQ850Cause(B_q850Cause id) {
  if (noTable(mR_Q850_CAUSEUId, "mReset")) return uFalse;
  return mR_Q850_CAUSEUId->mReset(mFirstClust(), id);
}
Boolean T_FailCodeShm::mChgQ850Cause(B_q850Cause id, const R_CSCF_Q850_CAUSE *row) {
  if (noTable(mR_Q850_CAUSEUId, "mModify")) return uFalse;
  return mR_Q850_CAUSEUId->mModify(mFirstClust(), id, row, nullptr);
}

R_CSCF_SIP_STATUS_CODE *T_FailCodeShm::mGetSipStatusCode(B_sipStatusCode id) {
  return getRow<R_CSCF_SIP_STATUS_CODEShmUId, R_CSCF_SIP_STATUS_CODE>(mR_SIP_STATUS_CODEUId,
                                                                      mFirstClust(), id);
}
Boolean T_FailCodeShm::mSetSipStatusCode(const R_CSCF_SIP_STATUS_CODE *row) {
  // Same pattern as mSetFailCode: the status inside the row is the slot, so 486 is stored under id
  // 486.
  return setRow(mR_SIP_STATUS_CODEUId, mFirstClust(), row != nullptr ? row->C_SIP_STATUS_CODE : 0,
                row);
}
Boolean T_FailCodeShm::mDelSipStatusCode(B_sipStatusCode id) {
  if (noTable(mR_SIP_STATUS_CODEUId, "mReset")) return uFalse;
  return mR_SIP_STATUS_CODEUId->mReset(mFirstClust(), id);
}
Boolean T_FailCodeShm::mChgSipStatusCode(B_sipStatusCode id, const R_CSCF_SIP_STATUS_CODE *row) {
  if (noTable(mR_SIP_STATUS_CODEUId, "mModify")) return uFalse;
  return mR_SIP_STATUS_CODEUId->mModify(mFirstClust(), id, row, nullptr);
}

R_CSCF_ANNM_CODE *T_FailCodeShm::mGetAnnmCode(const char *annmId) {
  // A null id gives null without an error text, while a table not set up leaves one. The key is
  // read at its full fixed length, so a short id still needs a buffer of that length.
  if (noTable(mR_CSCF_ANNM_CODEHash, "mLookup") || annmId == nullptr) return nullptr;
  R_CSCF_ANNM_CODE *row = nullptr;
  mR_CSCF_ANNM_CODEHash->mLookup(mFirstClust(), annmId, CC_ANNM_KEY_LEN, &row, nullptr, nullptr,
                                 uFalse);
  return row;
}
Boolean T_FailCodeShm::mSetAnnmCode(const R_CSCF_ANNM_CODE *row) {
  if (noTable(mR_CSCF_ANNM_CODEHash, "mInsert")) return uFalse;
  // The key is taken from the row itself, so a null row has to be refused before C_ANNM_ID is
  // touched.
  if (row == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmHash::mInsert()");
    return uFalse;
  }
  return mR_CSCF_ANNM_CODEHash->mInsert(mFirstClust(), row->C_ANNM_ID, CC_ANNM_KEY_LEN, row,
                                        nullptr, nullptr) != nullptr
             ? uTrue
             : uFalse;
}
Boolean T_FailCodeShm::mDelAnnmCode(const char *annmId) {
  if (noTable(mR_CSCF_ANNM_CODEHash, "mDelete")) return uFalse;
  if (annmId == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmHash::mDelete()");
    return uFalse;
  }
  return mR_CSCF_ANNM_CODEHash->mDelete(mFirstClust(), annmId, CC_ANNM_KEY_LEN, nullptr);
}
// Takes no separate id, unlike the Chg forms of the other tables: the row's own C_ANNM_ID finds
// the entry. Giving an announcement a new id therefore takes a delete and an insert.
Boolean T_FailCodeShm::mChgAnnmCode(const R_CSCF_ANNM_CODE *row) {
  if (noTable(mR_CSCF_ANNM_CODEHash, "mUpdate")) return uFalse;
  if (row == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmHash::mUpdate()");
    return uFalse;
  }
  return mR_CSCF_ANNM_CODEHash->mUpdate(mFirstClust(), row->C_ANNM_ID, CC_ANNM_KEY_LEN, row,
                                        nullptr, nullptr);
}

Boolean ccInitFailCodeShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster) {
  (void)pGssEntity;
  ULOG(APP, DEB3, "ENTER ccInitFailCodeShm.........");
  // One set-up per process: a second call gives uFalse even when the first succeeded, and leaves
  // the existing holder untouched.
  if (gFailCodeShm != nullptr) {
    ULOG(APP, MIN, "<%s> : already attached", "ccInitFailCodeShm");
    return uFalse;
  }
  // With a null entity mRegSync returns before it registers anything, although the tables are
  // listed with doSync set.
  gFailCodeShm = new (std::nothrow) T_FailCodeShm(pWorld, nullptr, isMaster);
  if (gFailCodeShm == nullptr) return uFalse;
  gFailCodeShm->SetKey(
      static_cast<key_t>(ccGetShmFromSysParam(CC_FAIL_CODE_SHMKEY_NAME, CC_FAIL_CODE_SHMKEY_DEF)));
  // Without a cluster the list stays empty: the sizes then differ from the owner's and the
  // tables are not found.
  gFailCodeShm->chkCluster("LCDH");
  // Must stand between chkCluster, which supplies the plane count, and AttachShm, which turns the
  // listed sizes into offsets and the segment size.
  gFailCodeShm->mAddTables();
  // An attaching process can block here until the creator's initialisation mark is cleared. This
  // function does not call mSetInitComplete itself, so a master's caller has to see to that once
  // its data is ready.
  if (gFailCodeShm->AttachShm() != uTrue) return uFalse;
  return gFailCodeShm->mInitTables();
}

namespace {
T_FailCodeShm *holder(const char *op) {
  // The text carries the name of the cscfDH function called, which tells a missing holder apart
  // from a missing table, reported by noTable.
  if (gFailCodeShm == nullptr) genErrorSet("<%s> : gFailCodeShm is NULL", op);
  return gFailCodeShm;
}
}  // namespace

// Null can mean no holder, no table or no row, and the caller cannot tell which from the result. A
// row that is found lies in the segment, so it can change while the caller holds the pointer.
R_CSCF_FAIL_CODE *cscfDHGetFailCode(B_failCode t) {
  T_FailCodeShm *h = holder("cscfDHGetFailCode");
  return h != nullptr ? h->mGetFailCode(t) : nullptr;
}
Boolean cscfDHSetFailCode(R_CSCF_FAIL_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHSetFailCode");
  return h != nullptr ? h->mSetFailCode(r) : uFalse;
}
Boolean cscfDHDelFailCode(B_failCode t) {
  T_FailCodeShm *h = holder("cscfDHDelFailCode");
  return h != nullptr ? h->mDelFailCode(t) : uFalse;
}
// The key and the row travel separately through all three id-table Chg forms; see mChgFailCode for
// which one picks the slot.
Boolean cscfDHChgFailCode(B_failCode t, R_CSCF_FAIL_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHChgFailCode");
  return h != nullptr ? h->mChgFailCode(t, r) : uFalse;
}
R_CSCF_Q850_CAUSE *cscfDHGetQ850Cause(B_q850Cause t) {
  T_FailCodeShm *h = holder("cscfDHGetQ850Cause");
  return h != nullptr ? h->mGetQ850Cause(t) : nullptr;
}
Boolean cscfDHSetQ850Cause(R_CSCF_Q850_CAUSE *r) {
  T_FailCodeShm *h = holder("cscfDHSetQ850Cause");
  return h != nullptr ? h->mSetQ850Cause(r) : uFalse;
}
Boolean cscfDHDelQ850Cause(B_q850Cause t) {
  T_FailCodeShm *h = holder("cscfDHDelQ850Cause");
  return h != nullptr ? h->mDelQ850Cause(t) : uFalse;
}
Boolean cscfDHChgQ850Cause(B_q850Cause t, R_CSCF_Q850_CAUSE *r) {
  T_FailCodeShm *h = holder("cscfDHChgQ850Cause");
  return h != nullptr ? h->mChgQ850Cause(t, r) : uFalse;
}
R_CSCF_SIP_STATUS_CODE *cscfDHGetSipStatusCode(B_sipStatusCode t) {
  T_FailCodeShm *h = holder("cscfDHGetSipStatusCode");
  return h != nullptr ? h->mGetSipStatusCode(t) : nullptr;
}
Boolean cscfDHSetSipStatusCode(R_CSCF_SIP_STATUS_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHSetSipStatusCode");
  return h != nullptr ? h->mSetSipStatusCode(r) : uFalse;
}
Boolean cscfDHDelSipStatusCode(B_sipStatusCode t) {
  T_FailCodeShm *h = holder("cscfDHDelSipStatusCode");
  return h != nullptr ? h->mDelSipStatusCode(t) : uFalse;
}
Boolean cscfDHChgSipStatusCode(B_sipStatusCode t, R_CSCF_SIP_STATUS_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHChgSipStatusCode");
  return h != nullptr ? h->mChgSipStatusCode(t, r) : uFalse;
}
R_CSCF_ANNM_CODE *cscfDHGetAnnmCode(char *annmId) {
  T_FailCodeShm *h = holder("cscfDHGetAnnmCode");
  return h != nullptr ? h->mGetAnnmCode(annmId) : nullptr;
}
Boolean cscfDHSetAnnmCode(R_CSCF_ANNM_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHSetAnnmCode");
  return h != nullptr ? h->mSetAnnmCode(r) : uFalse;
}
Boolean cscfDHDelAnnmCode(char *annmId) {
  T_FailCodeShm *h = holder("cscfDHDelAnnmCode");
  return h != nullptr ? h->mDelAnnmCode(annmId) : uFalse;
}
Boolean cscfDHChgAnnmCode(R_CSCF_ANNM_CODE *r) {
  T_FailCodeShm *h = holder("cscfDHChgAnnmCode");
  return h != nullptr ? h->mChgAnnmCode(r) : uFalse;
}

void ccFailCodeShmResetForTest() {
  // Row pointers handed out earlier must not be used after this, as they point into the segment
  // being detached. With the pointer null again, ccInitFailCodeShm can run anew.
  delete gFailCodeShm;
  gFailCodeShm = nullptr;
}
