/*
 * Builds a fail-code segment and writes rows into it, all through one T_FailCodeShm holder that
 * the methods share. Both forms of create() drop the old holder, make a new one, settle its
 * cluster list and end in layOut(). The setters then build a zeroed row and either change or
 * insert it, depending on a lookup by its key. Without a holder the setters return false, and
 * complete() and keep() do nothing.
 */
#include "sim/failcodewriter/SimFailCodeWriter.h"

#include <cstdio>
#include <cstring>

bool SimFailCodeWriter::create(key_t key) {
  close();
  mHolder.reset(new T_FailCodeShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  if (mHolder->chkCluster("LCDH") != uTrue) return false;
  return layOut();
}

// The limit is checked before each store, so a list that is too long fails before any segment is
// attached. Starting from a count of 0, clusters {3, 5} give mClustIds[0] = 3, mClustIds[1] = 5
// and a count of 2.
bool SimFailCodeWriter::create(key_t key, std::initializer_list<uint32_t> clusters) {
  close();
  mHolder.reset(new T_FailCodeShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  for (uint32_t c : clusters) {
    if (mHolder->mClustCnt >= CC_GEN_SHM_MAX_CLUST) return false;
    mHolder->mClustIds[mHolder->mClustCnt++] = c;
  }
  return layOut();
}

bool SimFailCodeWriter::layOut() {
  mHolder->mAddTables();
  // Attaching is not enough: a segment that this holder did not create itself is refused, so its
  // tables are not laid out anew.
  if (mHolder->AttachShm() != uTrue || mHolder->mHandler.mGetIsCreated() != uTrue) return false;
  // The mark goes up before the tables are initialised, so that readers waiting on it do not use
  // them half built.
  mHolder->mSetInitSts();
  return mHolder->mInitTables() == uTrue;
}

void SimFailCodeWriter::close() { mHolder.reset(); }

void SimFailCodeWriter::complete() {
  if (mHolder) mHolder->mSetInitComplete();
}

void SimFailCodeWriter::keep() {
  if (mHolder) mHolder->mHandler.mKeepSegment();
}

bool SimFailCodeWriter::setFailCode(B_failCode fc, B_q850Cause q850, B_sipStatusCode sip,
                                    const char *annmId) {
  if (!mHolder) return false;
  R_CSCF_FAIL_CODE row;
  memset(&row, 0, sizeof(row));
  row.VCID = static_cast<uint8_t>(mHolder->mFirstClust());
  row.C_FAIL_CODE = fc;
  row.C_Q850_CAUSE = q850;
  row.C_SIP_STATUS_CODE = sip;
  // snprintf cuts a long id to the field and keeps it terminated; a null id becomes the empty
  // text.
  snprintf(row.C_ANNM_ID, sizeof(row.C_ANNM_ID), "%s", annmId != nullptr ? annmId : "");
  if (mHolder->mGetFailCode(fc) != nullptr) return mHolder->mChgFailCode(fc, &row) == uTrue;
  return mHolder->mSetFailCode(&row) == uTrue;
}

bool SimFailCodeWriter::setQ850Cause(B_q850Cause q850, B_failCode fc, B_sipStatusCode sip) {
  if (!mHolder) return false;
  R_CSCF_Q850_CAUSE row;
  memset(&row, 0, sizeof(row));
  row.VCID = static_cast<uint8_t>(mHolder->mFirstClust());
  row.C_Q850_CAUSE = q850;
  row.C_FAIL_CODE = fc;
  row.C_SIP_STATUS_CODE = sip;
  if (mHolder->mGetQ850Cause(q850) != nullptr) return mHolder->mChgQ850Cause(q850, &row) == uTrue;
  return mHolder->mSetQ850Cause(&row) == uTrue;
}

bool SimFailCodeWriter::setSipStatusCode(B_sipStatusCode sip, B_failCode fc, B_q850Cause q850) {
  if (!mHolder) return false;
  R_CSCF_SIP_STATUS_CODE row;
  memset(&row, 0, sizeof(row));
  row.VCID = static_cast<uint8_t>(mHolder->mFirstClust());
  row.C_SIP_STATUS_CODE = sip;
  row.C_FAIL_CODE = fc;
  row.C_Q850_CAUSE = q850;
  if (mHolder->mGetSipStatusCode(sip) != nullptr)
    return mHolder->mChgSipStatusCode(sip, &row) == uTrue;
  return mHolder->mSetSipStatusCode(&row) == uTrue;
}

bool SimFailCodeWriter::setAnnmCode(const char *annmId, const char *mrfId, B_annmLangType lang1,
                                    B_annmLangType lang2, uint32_t iteration, uint32_t interval,
                                    const char *desc) {
  if (!mHolder || annmId == nullptr) return false;
  R_CSCF_ANNM_CODE row;
  memset(&row, 0, sizeof(row));
  row.VCID = static_cast<uint8_t>(mHolder->mFirstClust());
  snprintf(row.C_ANNM_ID, sizeof(row.C_ANNM_ID), "%s", annmId);
  snprintf(row.C_MRF_ANNM_ID, sizeof(row.C_MRF_ANNM_ID), "%s", mrfId != nullptr ? mrfId : "");
  snprintf(row.C_DESC_ANNM, sizeof(row.C_DESC_ANNM), "%s", desc != nullptr ? desc : "");
  row.C_LANG_1 = lang1;
  row.C_LANG_2 = lang2;
  row.C_ITERATION = iteration;
  row.C_INTERVAL = interval;
  // The lookup uses the id as stored in the row, possibly cut to the field's size, so a long id
  // given twice finds its first row instead of being inserted again.
  if (mHolder->mGetAnnmCode(row.C_ANNM_ID) != nullptr) return mHolder->mChgAnnmCode(&row) == uTrue;
  return mHolder->mSetAnnmCode(&row) == uTrue;
}
