// The accessors of the provisioned tables of the system-parameter segment.
#include <strings.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"

namespace {

// The table object, or null with the text when the segment is not attached.
template <class Tbl>
Tbl *table(Tbl *T_SysParaShm::*member) {
  // The segment object is tested before the member, as reading the member through a null
  // gSysParaShm would crash. Both cases leave the same text for the caller, whose only task is
  // then to return null or uFalse.
  if (gSysParaShm == nullptr || gSysParaShm->*member == nullptr) {
    genErrorSet("gSysParaShm is not attached");
    return nullptr;
  }
  return gSysParaShm->*member;
}

// Reads gSysParaShm unchecked, so it may be called only once table() has returned a non-null
// pointer. That is why the accessors here fetch the table first and pass vc() to its methods
// afterwards.
uint32_t vc() { return gSysParaShm->mFirstClust(); }

// The id-table pattern, once for the six tables.
template <class Tbl, class Row>
struct IdTbl {
  // A pointer to member, not to the table itself: the accessor objects below are constants that
  // exist before any segment is attached, and table(member) resolves the table anew on each call.
  Tbl *T_SysParaShm::*member;
  // The key is 64 bits wide so that an unsigned 32-bit key arrives unchanged. Index 3,000,000,000
  // stays positive here and is refused by the range test; cast straight to int32_t it would become
  // -1,294,967,296 and name another id.
  Row *get(int64_t key) const {
    Tbl *t = table(member);
    if (t == nullptr) return nullptr;
    Row *row = nullptr;
    if (key < 0 || key > INT32_MAX) {
      // Keys the table's ids cannot name: out of range like any other.
      if (t->planeOf("mFind", vc()) == nullptr) return nullptr;
      // The upper bound in the text comes from the head of plane 0, and is given as 0 when that
      // plane is not there.
      genErrorSet(
          "Out of Range uid(%lld)/(%d,%d)", static_cast<long long>(key), 0,
          static_cast<int>(t->mShmVC[0] != nullptr ? t->mShmVC[0]->mHead->mMaxEleIndex : 0));
      return nullptr;
    }
    // The row pointer counts only when mFind reports uTrue; on failure null is returned, whatever
    // was left in it.
    return t->mFind(vc(), static_cast<int32_t>(key), &row, nullptr) == uTrue ? row : nullptr;
  }
  // The row must not be null: the setters below refuse a null one before they read its key field.
  // The pointer mSet returns is reduced to uTrue or uFalse, so a caller that wants the stored row
  // has to get it again.
  Boolean set(const Row *row, int64_t key) const {
    Tbl *t = table(member);
    if (t == nullptr) return uFalse;
    if (key < 0 || key > INT32_MAX) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(key));
      return uFalse;
    }
    return t->mSet(vc(), static_cast<int32_t>(key), row, nullptr) != nullptr ? uTrue : uFalse;
  }
  Boolean del(int64_t key) const {
    Tbl *t = table(member);
    if (t == nullptr) return uFalse;
    if (key < 0 || key > INT32_MAX) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(key));
      return uFalse;
    }
    return t->mReset(vc(), static_cast<int32_t>(key));
  }
  Boolean chg(int64_t key, const Row *row) const {
    Tbl *t = table(member);
    if (t == nullptr) return uFalse;
    // The range test is made only when there is a row. The change functions below turn a null row
    // away with nullRow before they get here.
    if (row != nullptr && (key < 0 || key > INT32_MAX)) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(key));
      return uFalse;
    }
    return t->mModify(vc(), static_cast<int32_t>(key), row, nullptr);
  }
};

// Each of the six constants binds a table type and its row type to one member of T_SysParaShm. A
// wrong pairing does not compile, because the member's type must match Tbl.
const IdTbl<R_CSCF_SYSTEM_INFOShmUId, R_CSCF_SYSTEM_INFO> kSysInfo{
    &T_SysParaShm::mR_SYSTEM_INFOUId};
const IdTbl<R_CSCF_LD_INFOShmUId, R_CSCF_LD_INFO> kLdInfo{&T_SysParaShm::mR_LD_INFOUId};
const IdTbl<R_CSCF_TIMER_INFOShmUId, R_CSCF_TIMER_INFO> kTimer{&T_SysParaShm::mR_TIMER_INFOUId};
const IdTbl<R_CSCF_NUM_PLANShmUId, R_CSCF_NUM_PLAN> kNumPlan{&T_SysParaShm::mR_NUM_PLANUId};
const IdTbl<R_CSCF_AUTH_DATAShmUId, R_CSCF_AUTH_DATA> kAuthData{&T_SysParaShm::mR_AUTH_DATAUId};
const IdTbl<R_CSCF_OVLD_CONFShmUId, R_CSCF_OVLD_CONF> kOvldConf{&T_SysParaShm::mR_OVLD_CONFUId};

// A null row is refused with the template's text before its key is read.
bool nullRow(const void *row, const char *op) {
  // True means refused, with the text already set, so callers return uFalse at once. As this runs
  // before table(), a null row on a detached segment is reported as null input and not as a
  // missing segment.
  if (row != nullptr) return false;
  genErrorSet("Invalid NULL Input for %s()", op);
  return true;
}

// Exact equality of a text with a field read within its width: a field without a terminator
// in its width equals nothing.
bool fieldIs(const char *field, size_t width, const char *text) {
  // strnlen gives width when no terminator is found, and n < width then fails before anything is
  // compared. The length test comes before memcmp so that n bytes surely exist in text as well;
  // without it a short text would be read past its end. An empty text equals an empty field.
  size_t n = strnlen(field, width);
  return n < width && strlen(text) == n && memcmp(field, text, n) == 0;
}

// A host compared as RFC 3261 19.1.4 compares hosts: ASCII case does not count.
bool hostIs(const char *field, size_t width, const char *text) {
  // The same width and length rules as fieldIs, so a prefix does not match: "home.net" equals
  // "Home.NET" but not "home.net.org".
  size_t n = strnlen(field, width);
  return n < width && strlen(text) == n && strncasecmp(field, text, n) == 0;
}

}  // namespace

// ---- system information

R_CSCF_SYSTEM_INFO *cscfDHGetSystemInfo(B_systemInfoType sysInfoType) {
  return kSysInfo.get(sysInfoType);
}
Boolean cscfDHSetSystemInfo(const R_CSCF_SYSTEM_INFO *sysInfo) {
  if (nullRow(sysInfo, "GenShmUId::mSet")) return uFalse;
  // The id is taken from the row itself, so the row is filed under the type it carries.
  return kSysInfo.set(sysInfo, sysInfo->C_SYSTEMINFO_TYPE);
}
Boolean cscfDHDelSystemInfo(B_systemInfoType sysInfoType) { return kSysInfo.del(sysInfoType); }
Boolean cscfDHChgSystemInfo(B_systemInfoType sysInfoType, const R_CSCF_SYSTEM_INFO *sysInfo) {
  if (nullRow(sysInfo, "GenShmUId::mModify")) return uFalse;
  // The row to change is chosen by the argument, not by the type inside sysInfo; the two are not
  // compared here, so the caller has to keep them in agreement.
  return kSysInfo.chg(sysInfoType, sysInfo);
}

// ---- load distribution

R_CSCF_LD_INFO *cscfDHGetLDInfo(B_sysType sysType) { return kLdInfo.get(sysType); }
Boolean cscfDHSetLDInfo(const R_CSCF_LD_INFO *ldInfo) {
  if (nullRow(ldInfo, "GenShmUId::mSet")) return uFalse;
  return kLdInfo.set(ldInfo, ldInfo->C_SYS_TYPE);
}
Boolean cscfDHDelLDInfo(B_sysType sysType) { return kLdInfo.del(sysType); }
Boolean cscfDHChgLDInfo(B_sysType sysType, const R_CSCF_LD_INFO *ldInfo) {
  if (nullRow(ldInfo, "GenShmUId::mModify")) return uFalse;
  return kLdInfo.chg(sysType, ldInfo);
}

namespace {

// Walks the plane from its start for the first row whose domain (or IPv4 address) equals text;
// the cursor stays behind the row found.
R_CSCF_LD_INFO *ldWalk(const char *text, bool byIp) {
  R_CSCF_LD_INFOShmUId *t = table(&T_SysParaShm::mR_LD_INFOUId);
  if (t == nullptr || text == nullptr) return nullptr;
  // The table keeps the cursor between calls, and an earlier search may have left it in the middle
  // of the plane. Without the rewind the rows before that point would be missed.
  t->mRewind(vc());
  R_CSCF_LD_INFO *row = nullptr;
  int32_t uid = 0;
  while (t->mNext(vc(), &row, &uid, nullptr) == uTrue) {
    const char *field = byIp ? row->C_IP : row->C_SYSTEM_DOMAIN;
    // With duplicates the first row in walking order wins. The comparison is exact, so case counts
    // for a domain here, unlike in cscfDHMatchDomain.
    if (fieldIs(field, sizeof(row->C_IP), text)) return row;
  }
  return nullptr;
}

}  // namespace

R_CSCF_LD_INFO *cscfDHGetLDInfoByDomain(const char *domain) { return ldWalk(domain, false); }

R_CSCF_LD_INFO *cscfDHGetLDInfoByIp(const char *ipaddr) { return ldWalk(ipaddr, true); }

// ---- timers

R_CSCF_TIMER_INFO *cscfDHGetTimerInfo(B_TimerType timerType) { return kTimer.get(timerType); }
Boolean cscfDHSetTimerInfo(const R_CSCF_TIMER_INFO *timerInfo) {
  if (nullRow(timerInfo, "GenShmUId::mSet")) return uFalse;
  return kTimer.set(timerInfo, timerInfo->C_TIMER_ID);
}
Boolean cscfDHDelTimerInfo(B_TimerType timerType) { return kTimer.del(timerType); }
Boolean cscfDHChgTimerInfo(B_TimerType timerType, const R_CSCF_TIMER_INFO *timerInfo) {
  if (nullRow(timerInfo, "GenShmUId::mModify")) return uFalse;
  return kTimer.chg(timerType, timerInfo);
}

// ---- numbering plan

R_CSCF_NUM_PLAN *cscfDHGetNumPlan(uint32_t numPlanIdx) { return kNumPlan.get(numPlanIdx); }
Boolean cscfDHSetNumPlan(const R_CSCF_NUM_PLAN *numPlan) {
  if (nullRow(numPlan, "GenShmUId::mSet")) return uFalse;
  return kNumPlan.set(numPlan, numPlan->C_NUMPLAN_IDX);
}
Boolean cscfDHDelNumPlan(uint32_t numPlanIdx) { return kNumPlan.del(numPlanIdx); }
Boolean cscfDHChgNumPlan(const R_CSCF_NUM_PLAN *numPlan) {
  if (nullRow(numPlan, "GenShmUId::mModify")) return uFalse;
  // The index comes from the row, so a change cannot move a plan to another index; that takes a
  // delete and a set.
  return kNumPlan.chg(numPlan->C_NUMPLAN_IDX, numPlan);
}

// ---- home domains

void cscfDHHomeDomainKey(const R_CSCF_HOME_DOMAIN *row, char key[CC_HOME_DOMAIN_KEY_LEN]) {
  // The zero fill makes the key depend on nothing but domain and index. A 7-character domain fills
  // bytes 0 to 6, bytes 7 to 63 stay zero, and the index follows at byte 64. Without the fill,
  // leftover bytes would make equal rows give different keys.
  memset(key, 0, CC_HOME_DOMAIN_KEY_LEN);
  // A domain that fills all 64 bytes is copied whole and needs no terminator, since the index
  // always starts at the fixed offset 64.
  memcpy(key, row->C_DOMAIN, strnlen(row->C_DOMAIN, 64));
  // With the index in the key, the same domain under two indexes makes two separate entries.
  memcpy(key + 64, &row->C_DOMAIN_SHM_IDX, sizeof(row->C_DOMAIN_SHM_IDX));
}

namespace {

// Walks the plane for the first row that match accepts; its key and key size too.
template <class Match>
R_CSCF_HOME_DOMAIN *hdWalk(Match match, void **keyOut = nullptr, uint32_t *keySizeOut = nullptr) {
  R_CSCF_HOME_DOMAINShmHash *t = table(&T_SysParaShm::mR_HOME_DOMAINHash);
  // A failed rewind gives the same null as a walk without a match, so callers cannot tell the two
  // apart by the result.
  if (t == nullptr || t->mRewind(vc(), nullptr, 0) != uTrue) return nullptr;
  void *key = nullptr;
  uint32_t keySize = 0;
  R_CSCF_HOME_DOMAIN *row = nullptr;
  while (t->mNext(vc(), &key, &keySize, &row, nullptr, nullptr) == uTrue) {
    if (!match(row)) continue;
    // This hands out a pointer to the key inside the table entry, not a copy; it must not be used
    // once the entry is gone.
    if (keyOut != nullptr) *keyOut = key;
    if (keySizeOut != nullptr) *keySizeOut = keySize;
    return row;
  }
  return nullptr;
}

Boolean hdDelete(void *key, uint32_t keySize) {
  // The key lies in the entry the delete frees: it is taken out first.
  char copy[CC_HOME_DOMAIN_KEY_LEN];
  uint32_t n = keySize < sizeof(copy) ? keySize : static_cast<uint32_t>(sizeof(copy));
  memcpy(copy, key, n);
  // The table pointer is used without a null test, so this may be called only after hdWalk has
  // returned a row, which shows that the table is attached.
  return table(&T_SysParaShm::mR_HOME_DOMAINHash)->mDelete(vc(), copy, keySize, nullptr);
}

}  // namespace

R_CSCF_HOME_DOMAIN *cscfDHMatchDomain(const char *domain) {
  if (domain == nullptr) return nullptr;
  return hdWalk([domain](const R_CSCF_HOME_DOMAIN *r) {
    return hostIs(r->C_DOMAIN, sizeof(r->C_DOMAIN), domain);
  });
}

R_CSCF_HOME_DOMAIN *cscfDHGetDomain(uint32_t index) {
  // The hash key holds domain and index together, so an index alone cannot be looked up directly
  // and the plane is walked, at a cost that grows with the number of rows.
  return hdWalk([index](const R_CSCF_HOME_DOMAIN *r) {
    return static_cast<uint32_t>(r->C_DOMAIN_SHM_IDX) == index;
  });
}

R_CSCF_HOME_DOMAIN *cscfDHGetDefDomain() {
  // Two steps: the system-information row gives the default domain's name, then the home-domain
  // table gives its row. Null comes back when either is missing, so a configured name without a
  // home-domain row yields null too.
  R_CSCF_SYSTEM_INFO *def = cscfDHGetSystemInfo(systemInfoType_defHomeDomain);
  if (def == nullptr) return nullptr;
  // The value is read within its field; one without a terminator names no domain.
  char name[sizeof(def->C_VALUE)];
  size_t n = strnlen(def->C_VALUE, sizeof(def->C_VALUE));
  if (n == sizeof(def->C_VALUE)) return nullptr;
  memcpy(name, def->C_VALUE, n);
  // n is below the field's size at this point, so the terminator fits in name.
  name[n] = '\0';
  return cscfDHMatchDomain(name);
}

Boolean cscfDHSetHomeDomain(const R_CSCF_HOME_DOMAIN *homeDomain) {
  if (nullRow(homeDomain, "GenShmHash::mInsert")) return uFalse;
  R_CSCF_HOME_DOMAINShmHash *t = table(&T_SysParaShm::mR_HOME_DOMAINHash);
  if (t == nullptr) return uFalse;
  char key[CC_HOME_DOMAIN_KEY_LEN];
  cscfDHHomeDomainKey(homeDomain, key);
  return t->mInsert(vc(), key, sizeof(key), homeDomain, nullptr, nullptr) != nullptr ? uTrue
                                                                                     : uFalse;
}

Boolean cscfDHDelHomeDomain(const char *domain) {
  if (domain == nullptr) return uFalse;
  void *key = nullptr;
  uint32_t keySize = 0;
  // Only the first row with this name goes; the same domain under another index stays until a
  // further call. The name must match in case as well, although cscfDHMatchDomain finds it in any
  // case.
  if (hdWalk(
          [domain](const R_CSCF_HOME_DOMAIN *r) {
            return fieldIs(r->C_DOMAIN, sizeof(r->C_DOMAIN), domain);
          },
          &key, &keySize) == nullptr)
    return uFalse;
  return hdDelete(key, keySize);
}

Boolean cscfDHDelHomeDomain(uint32_t index) {
  void *key = nullptr;
  uint32_t keySize = 0;
  if (hdWalk(
          [index](const R_CSCF_HOME_DOMAIN *r) {
            return static_cast<uint32_t>(r->C_DOMAIN_SHM_IDX) == index;
          },
          &key, &keySize) == nullptr)
    return uFalse;
  return hdDelete(key, keySize);
}

Boolean cscfDHChgHomeDomain(const char *, const R_CSCF_HOME_DOMAIN *homeDomain) {
  if (nullRow(homeDomain, "GenShmHash::mUpdate")) return uFalse;
  R_CSCF_HOME_DOMAINShmHash *t = table(&T_SysParaShm::mR_HOME_DOMAINHash);
  if (t == nullptr) return uFalse;
  char key[CC_HOME_DOMAIN_KEY_LEN];
  // The row to update is found by the domain and index inside homeDomain, and the first argument
  // plays no part. Neither of these two can therefore be changed here: a new name or index means
  // deleting the old row and setting a new one.
  cscfDHHomeDomainKey(homeDomain, key);
  return t->mUpdate(vc(), key, sizeof(key), homeDomain, nullptr, nullptr);
}

Boolean cscfDHChgHomeDomain(uint32_t, const R_CSCF_HOME_DOMAIN *homeDomain) {
  // The cast picks the overload above, which does the work for both.
  return cscfDHChgHomeDomain(static_cast<const char *>(nullptr), homeDomain);
}

// ---- authentication data

R_CSCF_AUTH_DATA *cscfDHGetAuthData(uint32_t authAlg) { return kAuthData.get(authAlg); }
Boolean cscfDHSetAuthData(const R_CSCF_AUTH_DATA *authData) {
  if (nullRow(authData, "GenShmUId::mSet")) return uFalse;
  // The row is filed under C_AUTH_IDX, and the authAlg passed to get, delete and change is looked
  // up among those same ids, so it has to be that index.
  return kAuthData.set(authData, authData->C_AUTH_IDX);
}
Boolean cscfDHDelAuthData(uint32_t authAlg) { return kAuthData.del(authAlg); }
Boolean cscfDHChgAuthData(uint32_t authAlg, const R_CSCF_AUTH_DATA *authData) {
  if (nullRow(authData, "GenShmUId::mModify")) return uFalse;
  return kAuthData.chg(authAlg, authData);
}

// ---- overload configuration

R_CSCF_OVLD_CONF *cscfDHGetOvldConf(uint16_t hostId) { return kOvldConf.get(hostId); }
// The host id passed to the get, delete and change functions is 16 bits wide, 0 to 65,535, so it
// cannot fail the range test in IdTbl.
Boolean cscfDHSetOvldConf(const R_CSCF_OVLD_CONF *ovldConf) {
  if (nullRow(ovldConf, "GenShmUId::mSet")) return uFalse;
  return kOvldConf.set(ovldConf, ovldConf->C_HOST_ID);
}
Boolean cscfDHDelOvldConf(uint16_t hostId) { return kOvldConf.del(hostId); }
Boolean cscfDHChgOvldConf(uint16_t hostId, const R_CSCF_OVLD_CONF *ovldConf) {
  if (nullRow(ovldConf, "GenShmUId::mModify")) return uFalse;
  return kOvldConf.chg(hostId, ovldConf);
}

// ---- Diameter peers

void cscfDHDiaPeerKey(const char *identity, B_sysType sysType, T_diaPeerKey *key) {
  // The table is given the key as sizeof(key) raw bytes, so the unused tail of the identity, and
  // any padding, must be zero for equal peers to give equal keys.
  memset(key, 0, sizeof(*key));
  // A null identity leaves the field all zero, the same key as an empty one. A longer identity is
  // cut at the field's width and then has no terminator.
  if (identity != nullptr)
    memcpy(key->mIdentity, identity, strnlen(identity, sizeof(key->mIdentity)));
  key->mSysType = static_cast<uint32_t>(sysType);
}

namespace {

R_CSCF_DIA_PEERShmHash *diaPeers() { return table(&T_SysParaShm::mR_DIA_PEERHash); }

// The key of a row: its identity is read within its field.
void rowKey(const R_CSCF_DIA_PEER *row, T_diaPeerKey *key) {
  // This must yield byte for byte what cscfDHDiaPeerKey yields for the same identity and type.
  // Rows are inserted and updated under this key but looked up and deleted under that one, so a
  // change to one belongs in both.
  memset(key, 0, sizeof(*key));
  memcpy(key->mIdentity, row->C_IDENTITY, strnlen(row->C_IDENTITY, sizeof(key->mIdentity)));
  key->mSysType = static_cast<uint32_t>(row->C_SYS_TYPE);
}

// Visits the rows in visiting order until visit returns true; that row, or null at the end of
// the walk (also when it stops on a damaged chain, the template's text then in errorData).
template <class Visit>
R_CSCF_DIA_PEER *dpWalk(Visit visit) {
  R_CSCF_DIA_PEERShmHash *t = diaPeers();
  if (t == nullptr || t->mRewind(vc(), nullptr, 0) != uTrue) return nullptr;
  R_CSCF_DIA_PEER *row = nullptr;
  while (t->mNext(vc(), nullptr, nullptr, &row, nullptr, nullptr) == uTrue) {
    if (visit(row)) return row;
  }
  return nullptr;
}

}  // namespace

R_CSCF_DIA_PEER *cscfDHGetDiaPeer(B_sysType sysType, const char *identity) {
  R_CSCF_DIA_PEERShmHash *t = diaPeers();
  if (t == nullptr) return nullptr;
  if (identity == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmHash::mLookup()");
    return nullptr;
  }
  T_diaPeerKey key;
  cscfDHDiaPeerKey(identity, sysType, &key);
  R_CSCF_DIA_PEER *row = nullptr;
  // A direct lookup, not a walk: identity and system type must both match, and the identity's case
  // counts.
  return t->mLookup(vc(), &key, sizeof(key), &row, nullptr, nullptr, uFalse) == uTrue ? row
                                                                                      : nullptr;
}

DiaPeerList *cscfDHGetDiaPeer(B_sysType sysType, B_diaPeerType peerType) {
  // One list serves every call in the process, so the result holds only until the next call of
  // this overload; a caller that needs it longer must copy it.
  static DiaPeerList sList;
  sList.mDiaPeerCnt = 0;
  // With more rows than the list holds, the first 50 met are kept.
  dpWalk([&](const R_CSCF_DIA_PEER *r) {
    if (r->C_SYS_TYPE == sysType && r->C_PEER_TYPE == peerType) {
      // Rows are copied, so later changes in the table do not show in the list.
      memcpy(&sList.mDiaPeer[sList.mDiaPeerCnt++], r, sizeof(*r));
    }
    // Checked after each row, which keeps the index in bounds: the 50th copy goes to element 49,
    // the count becomes 50 and the walk ends before a 51st could be written.
    return sList.mDiaPeerCnt == CC_DIA_PEER_LIST_NUM;
  });
  // No matching peer and a detached table both give null, so a list that is returned has at least
  // one entry.
  return sList.mDiaPeerCnt > 0 ? &sList : nullptr;
}

R_CSCF_DIA_PEER *cscfDHGetDiaPeerDefRoute(B_sysType sysType, B_diaPeerType peerType) {
  // Returns the table's own row and not a copy, unlike the list above. If several peers are marked
  // as default, the first one met is taken.
  return dpWalk([&](const R_CSCF_DIA_PEER *r) {
    ULOG(APP, DEB3, "INPUT:MY_TYPE[%d]|PEER_TYPE[%d] --- MY_TYPE[%d]|PEER_TYPE[%d]|D_ROUTING[%d]",
         sysType, peerType, r->C_SYS_TYPE, r->C_PEER_TYPE, r->C_IS_DEFAULT_ROUTING);
    return r->C_SYS_TYPE == sysType && r->C_PEER_TYPE == peerType &&
           r->C_IS_DEFAULT_ROUTING == uTrue;
  });
}

Boolean cscfDHSetDiaPeer(const R_CSCF_DIA_PEER *diaPeer) {
  if (nullRow(diaPeer, "GenShmHash::mInsert")) return uFalse;
  R_CSCF_DIA_PEERShmHash *t = diaPeers();
  if (t == nullptr) return uFalse;
  T_diaPeerKey key;
  rowKey(diaPeer, &key);
  return t->mInsert(vc(), &key, sizeof(key), diaPeer, nullptr, nullptr) != nullptr ? uTrue : uFalse;
}

Boolean cscfDHChgDiaPeer(const R_CSCF_DIA_PEER *diaPeer) {
  if (nullRow(diaPeer, "GenShmHash::mUpdate")) return uFalse;
  R_CSCF_DIA_PEERShmHash *t = diaPeers();
  if (t == nullptr) return uFalse;
  T_diaPeerKey key;
  rowKey(diaPeer, &key);
  return t->mUpdate(vc(), &key, sizeof(key), diaPeer, nullptr, nullptr);
}

Boolean cscfDHDelDiaPeer(B_sysType sysType, const char *identity) {
  R_CSCF_DIA_PEERShmHash *t = diaPeers();
  if (t == nullptr) return uFalse;
  // Tested here because cscfDHDiaPeerKey accepts null and would build the key of an empty
  // identity.
  if (identity == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmHash::mDelete()");
    return uFalse;
  }
  T_diaPeerKey key;
  cscfDHDiaPeerKey(identity, sysType, &key);
  return t->mDelete(vc(), &key, sizeof(key), nullptr);
}

// Null when the segment or this table is absent. Unlike diaPeers() it sets no error text, so it
// can serve as a plain test for attachment.
void *ccGetDiaPeerShm() { return gSysParaShm != nullptr ? gSysParaShm->mR_DIA_PEERHash : nullptr; }
