/*
 * Creates a shared memory segment of system parameter tables and writes rows into it, one copy for
 * each cluster the holder lists. A create() call comes first, as it makes the holder that the
 * setters work through; rows follow, and complete() then marks the initialisation finished.
 * Without a holder the setters return false, while complete() and keep() do nothing.
 */
#include "sim/sysparawriter/SysParaWriter.h"

#include <cstdio>
#include <cstring>

bool SimSysParaWriter::create(key_t key) {
  close();
  mHolder.reset(new T_SysParaShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  if (mHolder->chkCluster("LCDH") != uTrue) return false;
  return layOut();
}

bool SimSysParaWriter::create(key_t key, std::initializer_list<uint32_t> clusters) {
  close();
  mHolder.reset(new T_SysParaShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  // The ids go straight into the holder's fixed array, so the bound is tested before each one is
  // stored.
  for (uint32_t c : clusters) {
    if (mHolder->mClustCnt >= CC_GEN_SHM_MAX_CLUST) return false;
    mHolder->mClustIds[mHolder->mClustCnt++] = c;
  }
  return layOut();
}

// The tables are added before the attach. Attaching alone is not enough: the handler must also
// report the segment as created, or no table is initialised.
bool SimSysParaWriter::layOut() {
  mHolder->mAddTables();
  if (mHolder->AttachShm() != uTrue || mHolder->mHandler.mGetIsCreated() != uTrue) return false;
  mHolder->mSetInitSts();
  return mHolder->mInitTables() == uTrue;
}

void SimSysParaWriter::close() { mHolder.reset(); }

void SimSysParaWriter::complete() {
  if (mHolder) mHolder->mSetInitComplete();
}

// Has to be called before close(), which destroys the holder and its handler.
void SimSysParaWriter::keep() {
  if (mHolder) mHolder->mHandler.mKeepSegment();
}

bool SimSysParaWriter::setSystemInfo(uint32_t type, const char *value) {
  if (!mHolder || mHolder->mR_SYSTEM_INFOUId == nullptr || value == nullptr) return false;
  R_CSCF_SYSTEM_INFO row;
  memset(&row, 0, sizeof(row));
  row.C_SYSTEMINFO_TYPE = static_cast<B_systemInfoType>(type);
  snprintf(row.C_VALUE, sizeof(row.C_VALUE), "%s", value);
  // The type is both a column and the index of the row. A failure part way returns false and
  // leaves the rows of earlier clusters written.
  for (uint32_t i = 0; i < mHolder->mClustCnt; i++) {
    row.VCID = static_cast<uint8_t>(mHolder->mClustIds[i]);
    if (mHolder->mR_SYSTEM_INFOUId->mSet(mHolder->mClustIds[i], static_cast<int32_t>(type), &row,
                                         nullptr) == nullptr)
      return false;
  }
  return true;
}

bool SimSysParaWriter::setLdInfo(const R_CSCF_LD_INFO &in) {
  if (!mHolder || mHolder->mR_LD_INFOUId == nullptr) return false;
  R_CSCF_LD_INFO row = in;
  for (uint32_t i = 0; i < mHolder->mClustCnt; i++) {
    row.VCID = static_cast<uint8_t>(mHolder->mClustIds[i]);
    if (mHolder->mR_LD_INFOUId->mSet(mHolder->mClustIds[i], static_cast<int32_t>(row.C_SYS_TYPE),
                                     &row, nullptr) == nullptr)
      return false;
  }
  return true;
}

// The key is 64 bytes of domain padded with zeros, then two bytes of index in host order. With
// "example.org" and 1, bytes 0 to 10 hold the name, 11 to 63 are zero and 64 to 65 hold the index.
// A domain of 64 or more characters fills its part with no terminator.
void SimSysParaWriter::homeDomainKey(const char *domain, uint16_t idx, char key[66]) {
  memset(key, 0, 66);
  memcpy(key, domain, strnlen(domain, 64));
  memcpy(key + 64, &idx, sizeof(idx));
}

bool SimSysParaWriter::addHomeDomain(const char *domain, uint16_t idx, uint32_t defAuthType) {
  if (!mHolder || mHolder->mR_HOME_DOMAINHash == nullptr || domain == nullptr) return false;
  R_CSCF_HOME_DOMAIN row;
  memset(&row, 0, sizeof(row));
  snprintf(row.C_DOMAIN, sizeof(row.C_DOMAIN), "%s", domain);
  row.C_DEF_AUTH_TYPE = defAuthType;
  row.C_DOMAIN_SHM_IDX = idx;
  char key[66];
  homeDomainKey(domain, idx, key);
  for (uint32_t i = 0; i < mHolder->mClustCnt; i++) {
    row.VCID = static_cast<uint8_t>(mHolder->mClustIds[i]);
    if (mHolder->mR_HOME_DOMAINHash->mInsert(mHolder->mClustIds[i], key, sizeof(key), &row, nullptr,
                                             nullptr) == nullptr)
      return false;
  }
  return true;
}

bool SimSysParaWriter::setStartRows(const char *ip, uint32_t port, const char *domain) {
  R_CSCF_LD_INFO ld;
  memset(&ld, 0, sizeof(ld));
  ld.C_SYS_TYPE = SysType_scscf;
  ld.C_IP_VER = ipVer_v4;
  snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "scscf.%s", domain);
  snprintf(ld.C_IP, sizeof(ld.C_IP), "%s", ip);
  ld.C_PORT = port;
  ld.C_TERM_PORT = port;
  // The other ports follow from the one given: 5060 yields 5061 here and 5062 for IPSEC.
  ld.C_SIGCOMP_PORT = port + 1;
  ld.C_IPSEC_PORT = port + 2;
  // The chain stops at the first failure, and rows already written stay.
  return setLdInfo(ld) && setSystemInfo(1, domain) && setSystemInfo(20, "12") &&
         addHomeDomain(domain, 1);
}
