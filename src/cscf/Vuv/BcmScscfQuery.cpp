/*
 * Answers questions about registration bindings, registration contexts and subscriptions by
 * walking index tables in shared memory and copying what is found into caller-owned structures. A
 * binding query looks an identity up in an index, then follows each non-zero binding id of the
 * entry to the binding and on to its registration context. The subscription query goes from the
 * identity's context through subscription ids to each subscription and its dialog. The identity
 * lookups share one cluster rule: a miss in a cluster the caller named fails the call, while a
 * miss during a walk over the store moves on to the next cluster.
 */
#include "cscf/Vuv/BcmScscfQuery.h"

#include <cstdio>
#include <cstring>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"

namespace {

template <size_t N>
int lenOf(const char (&f)[N]) {
  // strnlen stops at the array's end, so a field that fills its whole array without a NUL still
  // gets a length, at most N.
  return static_cast<int>(strnlen(f, N));
}
template <size_t M, size_t N>
void bcmScscfQueryCopyField(char (&dst)[M], const char (&src)[N]) {
  // The precision keeps snprintf from reading past src when it has no NUL. The result is cut to M
  // - 1 characters and is terminated.
  snprintf(dst, M, "%.*s", lenOf(src), src);
}

bool bcmScscfQueryNullArg(const void *p, const char *name) {
  // True means the pointer is null, so callers can chain these checks with || and leave at the
  // first hit.
  if (p != nullptr) return false;
  ULOG(APP, DEB2, "%s is NULL", name);
  return true;
}

// The registrar's segment with its AoR index, as the binding queries need it.
bool regReady() {
  // The manager is checked before its member because the second check dereferences it. The binding
  // table is not covered here; fillBind and the time query test it themselves.
  if (bcmScscfQueryNullArg(g_RegShmMgr, "g_RegShmMgr")) return false;
  if (bcmScscfQueryNullArg(g_RegShmMgr->mAorShmHash, "g_RegShmMgr->mAorShmHash")) return false;
  return true;
}

// The clusters a query walks: the one given, or every cluster of the store in order.
uint32_t clustersOf(unsigned clustId, uint32_t out[BcmScscfCtxMgr::sMaxClust]) {
  // A given id is passed on without looking at the store's own list, so an id the store lacks
  // shows up later as a failed lookup.
  if (clustId != 0) {
    out[0] = clustId;
    return 1;
  }
  const BcmScscfCtxMgr *m = BcmScscfCtxMgr::sInstance;
  if (m == nullptr) return 0;
  // The count is held to sMaxClust because the callers' arrays have exactly that many places.
  uint32_t n = m->mParam.mClustNum < BcmScscfCtxMgr::sMaxClust ? m->mParam.mClustNum
                                                               : BcmScscfCtxMgr::sMaxClust;
  for (uint32_t i = 0; i < n; ++i) out[i] = m->mParam.mClustIDs[i];
  return n;
}

// One binding and its registration context into *pInfo; prid, when given, must be the
// binding's private identity.
bool fillBind(const char *fn, uint32_t clust, SipRegBindId bindId, const char *prid,
              BcmSRegBindInfo *pInfo) {
  // The low 32 bits of the binding id are the key in the binding table, so an id of
  // 0x0100000000000007 is looked up as 7. The cluster comes from the caller, not from the id.
  const uint32_t uid = static_cast<uint32_t>(bindId);
  SipRegBindCtx *b = nullptr;
  if (g_RegShmMgr->mBindShmUId == nullptr ||
      g_RegShmMgr->mBindShmUId->mFind(clust, static_cast<int32_t>(uid), &b, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> :  bindUId->mFind(%u, %u) fail. err(%s)", fn, clust, uid,
         errorData.string);
    return false;
  }
  const BcmScscfCtxMgr *m = BcmScscfCtxMgr::sInstance;
  // userPtr is used here as a number, not as an address: its low 32 bits are the key of the
  // registration context in the same cluster.
  const uint32_t regUid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b->userPtr));
  BcmSRegCTX *reg = nullptr;
  if (m == nullptr || m->mRegMgr == nullptr ||
      m->mRegMgr->mFind(clust, static_cast<int32_t>(regUid), &reg, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : mRegMgr->mFind(%u,%u) fail. err(%s)", fn, clust, regUid,
         errorData.string);
    return false;
  }
  // Null means no filter. An empty string is a filter that matches a binding whose private
  // identity is empty. The test comes before the first write to *pInfo, so a rejected binding
  // leaves an earlier result there intact.
  if (prid != nullptr) {
    // One byte more than the field, so an identity that fills the field completely is compared
    // whole and not cut.
    char bprid[sizeof(b->prid) + 1];
    bcmScscfQueryCopyField(bprid, b->prid);
    if (strcmp(bprid, prid) != 0) {
      ULOG(APP, DEB0, "<%s> : have other prid(%s)", fn, bprid);
      return false;
    }
  }
  memcpy(static_cast<void *>(&pInfo->mRegCTX), reg, sizeof(*reg));
  SipRegBindInfo &i = pInfo->mInfo;
  // Clearing first gives the |= steps below a zero bit_mask and leaves optional fields that are
  // not copied at zero.
  memset(&i, 0, sizeof(i));
  i.mClustId = b->clustId;
  bcmScscfQueryCopyField(i.mContact, b->contact);
  i.mContactInfoFlag = b->contactInfoFlag;
  bcmScscfQueryCopyField(i.mCanContact, b->canContact);
  bcmScscfQueryCopyField(i.mAor, b->aor);
  bcmScscfQueryCopyField(i.mSipCallId, b->sipCallId);
  i.mBindState = b->bindState;
  i.mInitRegiTime = b->timeInfo.initRegiTime;
  i.mLastRegiTime = b->timeInfo.lastRegiTime;
  i.mExpireTime = b->timeInfo.expireTime;
  i.mExpires = b->expires;
  i.mUserPtr = b->userPtr;
  // Optional fields are copied together with their presence bit. A reader has to test the bit,
  // since an absent field is just zeros.
  if (b->prid[0] != '\0') {
    bcmScscfQueryCopyField(i.mPrid, b->prid);
    i.bit_mask |= SipRegBindInfo_prid_present;
  }
  if (b->pathList[0] != '\0') {
    bcmScscfQueryCopyField(i.mPathList, b->pathList);
    i.bit_mask |= SipRegBindInfo_pathList_present;
  }
  if (b->uaInfo[0] != '\0') {
    bcmScscfQueryCopyField(i.mUaInfo, b->uaInfo);
    i.bit_mask |= SipRegBindInfo_uaInfo_present;
  }
  if (b->replaceBindId != 0) {
    i.mReplaceBindId = b->replaceBindId;
    i.bit_mask |= SipRegBindInfo_replaceBindId_present;
  }
  // The q-value is not reported: bit 4 stays clear.
  return true;
}

bool checkBindInfo(const char *prid, uint32_t clust, SipRegBindId bindId, BcmSRegBindInfo *pInfo) {
  // A null prid becomes an empty string so that fillBind still filters, where null would have
  // turned the comparison off.
  return fillBind("checkBindInfo", clust, bindId, prid != nullptr ? prid : "", pInfo);
}

void insertBindInfo(BcmSRegBindInfoList *pList, uint32_t clust, SipRegBindId bindId) {
  // The limit is tested before the slot's address is formed: with mBindCnt at 5 the next slot
  // would lie behind the array. Further bindings are dropped and the query goes on.
  if (pList->mBindCnt >= BCM_MAX_BIND_INFO) {
    ULOG(APP, MIN, "<%s> : too many bindInfo..max(%u)", "insertBindInfo", BCM_MAX_BIND_INFO);
    return;
  }
  // The count moves after a successful fill, so a binding that cannot be resolved leaves no gap:
  // the next one reuses its slot.
  if (fillBind("insertBindInfo", clust, bindId, nullptr, &pList->mBindInfo[pList->mBindCnt]))
    ++pList->mBindCnt;
}

// The index entry of an identity in a cluster; logged at MIN for a given cluster, DEB0 in a walk.
template <class Entry, class Hash>
const Entry *lookup(Hash *hash, const char *fn, const char *hashName, uint32_t clust,
                    const char *key, bool walking) {
  Entry *e = nullptr;
  // A null hash is handled like a failed lookup, which is how a missing private-identity index is
  // caught, as regReady does not test that one.
  if (hash == nullptr || hash->mLookup(clust, key, static_cast<uint32_t>(strlen(key)), &e, nullptr,
                                       nullptr, uFalse) != uTrue) {
    if (walking)
      ULOG(APP, DEB0, "<%s> : %s->mLookup(%u,%s) fail. err(%s)", fn, hashName, clust, key,
           errorData.string);
    else
      ULOG(APP, MIN, "<%s> : %s->mLookup(%u,%s) fail. err(%s)", fn, hashName, clust, key,
           errorData.string);
    return nullptr;
  }
  return e;
}

template <class Entry, class Hash>
Boolean bindList(const char *fn, const char *hashName, Hash *hash, const char *key,
                 BcmSRegBindInfoList *pList, unsigned clustId, const char *okLine) {
  // Emptied before the first lookup, so the list reads as empty when the call fails on a named
  // cluster.
  pList->mBindCnt = 0;
  uint32_t clusters[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = clustersOf(clustId, clusters);
  for (uint32_t c = 0; c < n; ++c) {
    const Entry *e = lookup<Entry>(hash, fn, hashName, clusters[c], key, clustId == 0);
    if (e == nullptr) {
      // In a walk over all clusters a miss is normal. Such a walk returns uTrue even when no
      // cluster knew the identity, so callers must look at mBindCnt.
      if (clustId != 0) return uFalse;
      continue;
    }
    for (uint32_t s = 0; s < kSipRegMaxBindPerKey; ++s) {
      // A zero slot is skipped and does not end the scan, as used slots may follow it.
      if (e->mBindList[s] != 0) insertBindInfo(pList, clusters[c], e->mBindList[s]);
    }
  }
  // okLine chooses the label of the log line and has no influence on the result.
  if (strcmp(okLine, "AoR") == 0)
    ULOG(APP, DEB3, "<%s> : AoR(%s) BindCnt(%u) OK", fn, key, pList->mBindCnt);
  else
    ULOG(APP, DEB3, "<%s> : Prid(%s) BindCnt(%u) OK", fn, key, pList->mBindCnt);
  return uTrue;
}

Boolean bindNum(const char *fn, const unsigned *domainID, unsigned *pRegBindNum,
                unsigned *pTotalBindNum, unsigned clustId) {
  // domainID may be null, which means contexts of every domain are counted; the two result
  // pointers may not.
  if (bcmScscfQueryNullArg(pRegBindNum, "pRegBindNum") ||
      bcmScscfQueryNullArg(pTotalBindNum, "pTotalBindNum"))
    return uFalse;
  // Counting is done in locals and stored once at the end. Without a store or a context table both
  // results are 0 and the call still succeeds.
  unsigned reg = 0, total = 0;
  const BcmScscfCtxMgr *m = BcmScscfCtxMgr::sInstance;
  uint32_t clusters[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = clustersOf(clustId, clusters);
  for (uint32_t c = 0; m != nullptr && m->mRegMgr != nullptr && c < n; ++c) {
    // An unknown cluster has no plane: it adds nothing.
    if (m->mRegMgr->mRewind(clusters[c]) != uTrue) continue;
    if (domainID != nullptr) {
      ULOG(APP, DEB3, "<%s> : DomainID(%u) clustID(%u)", fn, *domainID, clusters[c]);
      ULOG(APP, DEB3, "<%s> : GetHoldEleNum(%u)", fn, m->mRegMgr->mGetHoldEleNum(clusters[c]));
    }
    BcmSRegCTX *ctx = nullptr;
    int32_t uid = 0;
    // The mRewind above must come before this loop so that it starts at the cluster's first
    // context.
    while (m->mRegMgr->mNext(clusters[c], &ctx, &uid, nullptr) == uTrue) {
      // A context of another domain counts in neither number. With three contexts in the domain,
      // two of them Registered, the results are 2 and 3.
      if (domainID != nullptr && ctx->mDomainID != *domainID) continue;
      ++total;
      if (ctx->mState == sipRegBindState_Registered) ++reg;
    }
  }
  *pRegBindNum = reg;
  *pTotalBindNum = total;
  return uTrue;
}

// A time as text into a caller's 24-byte buffer; a time read from shared memory may print
// longer than the usual 23 characters and is cut.
void timeText(const timeval &tv, char *out) {
  char buf[64];
  bcmUtilGetTimeStr(&tv, buf);
  // At most 23 bytes are taken, so the NUL below lands at out[23] at the latest, the last byte of
  // a 24-byte buffer.
  size_t n = strnlen(buf, kBcmTimeStrLen - 1);
  memcpy(out, buf, n);
  out[n] = '\0';
}

void insertSubsInfo(BcmSSubsInfoList *pList, SipSubsId subsId) {
  const char *fn = "insertSubsInfo";
  // The order matters: each manager is tested before the check that reads a member through it.
  if (bcmScscfQueryNullArg(g_SubsShmMgr, "g_SubsShmMgr") ||
      bcmScscfQueryNullArg(g_SubsShmMgr->mSubsShmUId, "g_SubsShmMgr->mSubsShmUId") ||
      bcmScscfQueryNullArg(pList, "pList") || bcmScscfQueryNullArg(g_DlgShmMgr, "g_DlgShmMgr") ||
      bcmScscfQueryNullArg(g_DlgShmMgr->mShmUId, "g_DlgShmMgr->mShmUId"))
    return;
  if (pList->mSubsCnt >= BCM_MAX_SUBS_INFO) {
    ULOG(APP, DEB0, "<%s> : too many insert subsInfo(%u) >= max(%u)", fn, pList->mSubsCnt,
         BCM_MAX_SUBS_INFO);
    return;
  }
  // A subscription id carries its cluster in the top byte and its table key in the low 32 bits:
  // 0x0300000000000010 gives cluster 3 and key 16.
  const uint32_t clust = static_cast<uint32_t>(subsId >> 56);
  const uint32_t uid = static_cast<uint32_t>(subsId);
  SipSubsCtx *s = nullptr;
  if (g_SubsShmMgr->mSubsShmUId->mFind(clust, static_cast<int32_t>(uid), &s, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> :  pSubsUId->mFind(%u, %u) fail. err(%s)", fn, clust, uid,
         errorData.string);
    return;
  }
  // The dialog is searched in the subscription's own cluster. A subscription whose dialog is not
  // found is left out of the list.
  const uint32_t dlgUid = sipDlgUtilGetUID(s->dlgId);
  SipDlgCTX *d = nullptr;
  if (g_DlgShmMgr->mShmUId->mFind(clust, static_cast<int32_t>(dlgUid), &d, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> :  pDlgUId->mFind(%u, %u) fail. err(%s)", fn, clust, dlgUid,
         errorData.string);
    return;
  }
  SipDlgInfo info;
  memset(&info, 0, sizeof(info));
  d->mGetInfo(&info);
  // The slot is touched after both lookups succeeded and is counted last, so the list holds no
  // half-filled entry.
  SipSubsInfo &out = pList->mSubsInfo[pList->mSubsCnt];
  memset(static_cast<void *>(&out), 0, sizeof(out));
  sipSubsFillInfo(s, subsId, &info, &out);
  ++pList->mSubsCnt;
}

}  // namespace

Boolean bcmScscfGetBindInfo(const char *puid, const char *prid, BcmSRegBindInfo *pInfo,
                            unsigned clustId) {
  const char *fn = "bcmScscfGetBindInfo";
  if (bcmScscfQueryNullArg(puid, "puid") || bcmScscfQueryNullArg(prid, "prid") ||
      bcmScscfQueryNullArg(pInfo, "pInfo") || !regReady())
    return uFalse;
  bool found = false;
  uint32_t clusters[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = clustersOf(clustId, clusters);
  for (uint32_t c = 0; c < n; ++c) {
    const SipRegAor2Bind *e = lookup<SipRegAor2Bind>(g_RegShmMgr->mAorShmHash, fn, "pAorShmHash",
                                                     clusters[c], puid, clustId == 0);
    if (e == nullptr) {
      if (clustId != 0) return uFalse;
      continue;
    }
    for (uint32_t s = 0; s < kSipRegMaxBindPerKey; ++s) {
      // checkBindInfo leaves *pInfo alone on a mismatch, so trying one slot after another does not
      // disturb a match from an earlier cluster.
      if (e->mBindList[s] != 0 && checkBindInfo(prid, clusters[c], e->mBindList[s], pInfo)) {
        found = true;
        // Ends the slot loop only. The cluster loop goes on, and a later match overwrites *pInfo.
        break;
      }
    }
  }
  if (!found) {
    ULOG(APP, INFO, "<%s> : PRID(%s) PUID(%s) have no bindingInfo", fn, prid, puid);
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : PRID(%s) PUID(%s) have bindingInfo", fn, prid, puid);
  return uTrue;
}

Boolean bcmScscfGetBindInfo(const char *puid, BcmSRegBindInfoList *pList, unsigned clustId) {
  if (bcmScscfQueryNullArg(puid, "puid") || bcmScscfQueryNullArg(pList, "pList") || !regReady())
    return uFalse;
  return bindList<SipRegAor2Bind>("bcmScscfGetBindInfo", "pAorShmHash", g_RegShmMgr->mAorShmHash,
                                  puid, pList, clustId, "AoR");
}

Boolean bcmScscfGetBindInfoByPrid(const char *prid, BcmSRegBindInfoList *pList, unsigned clustId) {
  if (bcmScscfQueryNullArg(prid, "prid") || bcmScscfQueryNullArg(pList, "pList") || !regReady())
    return uFalse;
  return bindList<SipRegPrid2Bind>("bcmScscfGetBindInfoByPrid", "pPridShmHash",
                                   g_RegShmMgr->mPridShmHash, prid, pList, clustId, "Prid");
}

Boolean bcmScscfGetBindInfo_Time(const char *puid, BcmSRegBindInfoList *pList, unsigned clustId,
                                 char *initRegiTimeStr, char *expireRegiTimeStr) {
  const char *fn = "bcmScscfGetBindInfo_Time";
  if (bcmScscfQueryNullArg(puid, "puid") || bcmScscfQueryNullArg(pList, "pList") ||
      bcmScscfQueryNullArg(initRegiTimeStr, "initRegiTimeStr") ||
      bcmScscfQueryNullArg(expireRegiTimeStr, "expireRegiTimeStr") || !regReady())
    return uFalse;
  // The list serves no other purpose here than to be emptied, yet it must not be null.
  pList->mBindCnt = 0;
  uint32_t clusters[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = clustersOf(clustId, clusters);
  for (uint32_t c = 0; c < n; ++c) {
    const SipRegAor2Bind *e = lookup<SipRegAor2Bind>(g_RegShmMgr->mAorShmHash, fn, "pAorShmHash",
                                                     clusters[c], puid, clustId == 0);
    if (e == nullptr) {
      if (clustId != 0) return uFalse;
      continue;
    }
    // Only a given cluster's times are written.
    if (clustId == 0) continue;
    for (uint32_t s = 0; s < kSipRegMaxBindPerKey; ++s) {
      const uint32_t uid = static_cast<uint32_t>(e->mBindList[s]);
      if (e->mBindList[s] == 0) continue;
      SipRegBindCtx *b = nullptr;
      if (g_RegShmMgr->mBindShmUId == nullptr ||
          g_RegShmMgr->mBindShmUId->mFind(clusters[c], static_cast<int32_t>(uid), &b, nullptr) !=
              uTrue) {
        ULOG(APP, MIN, "<%s> :  bindUId->mFind(%u, %u) fail. err(%s)", fn, clusters[c], uid,
             errorData.string);
        // One binding that cannot be found fails the whole call. The buffers may already hold the
        // times of an earlier slot by then.
        return uFalse;
      }
      // Each binding writes the same two buffers, so the last non-zero slot decides what the
      // caller sees.
      timeText(b->timeInfo.initRegiTime, initRegiTimeStr);
      timeText(b->timeInfo.expireTime, expireRegiTimeStr);
    }
  }
  ULOG(APP, DEB3, "<%s> : AoR(%s) BindCnt(%u) OK", fn, puid, pList->mBindCnt);
  return uTrue;
}

Boolean bcmScscfGetBindNum(unsigned *pRegBindNum, unsigned *pTotalBindNum, unsigned clustId) {
  return bindNum("bcmScscfGetBindNum", nullptr, pRegBindNum, pTotalBindNum, clustId);
}

Boolean bcmScscfGetBindNum(unsigned domainID, unsigned *pRegBindNum, unsigned *pTotalBindNum,
                           unsigned clustId) {
  // The domain goes by address because null is what switches the filter off; domain 0 is therefore
  // an ordinary filter value.
  return bindNum("bcmScscfGetBindNum", &domainID, pRegBindNum, pTotalBindNum, clustId);
}

Boolean bcmScscfGetSubsInfo(const char *puid, BcmSSubsInfoList *pList, unsigned clustId) {
  const char *fn = "bcmScscfGetSubsInfo";
  if (bcmScscfQueryNullArg(puid, "puid") || bcmScscfQueryNullArg(pList, "pList")) return uFalse;
  const BcmScscfCtxMgr *m = BcmScscfCtxMgr::sInstance;
  if (m == nullptr || m->mSubsMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : BCM_SCSCF_CTX_MGR->mSubsMgr is NULL", fn);
    return uFalse;
  }
  pList->mSubsCnt = 0;
  uint32_t clusters[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = clustersOf(clustId, clusters);
  // The walk ends at the first cluster that yields a subscription, so results of two clusters are
  // not mixed, unlike in the binding lists.
  for (uint32_t c = 0; c < n && pList->mSubsCnt == 0; ++c) {
    BcmSSubsCTX *ctx = nullptr;
    if (m->mSubsMgr->mLookup(clusters[c], puid, static_cast<uint32_t>(strlen(puid)), &ctx, nullptr,
                             nullptr, uFalse) != uTrue) {
      if (clustId == 0) {
        ULOG(APP, DEB0, "<%s> : pSubsCtxMgr->mLookup(%u, %s) fail. err(%s)", fn, clusters[c], puid,
             errorData.string);
        continue;
      }
      ULOG(APP, MIN, "<%s> : pSubsCtxMgr->mLookup(%u, %s) fail. err(%s)", fn, clusters[c], puid,
           errorData.string);
      return uFalse;
    }
    // The count comes from a record other processes write: held to its array.
    const uint32_t cnt =
        ctx->mSubsCnt < BCM_MAX_SUBS_PER_CTX ? ctx->mSubsCnt : BCM_MAX_SUBS_PER_CTX;
    // Two limits apply: the slots of the context and the room in the caller's list. Ids that
    // insertSubsInfo cannot resolve use up a slot but no room.
    for (uint32_t i = 0; i < cnt && pList->mSubsCnt < BCM_MAX_SUBS_INFO; ++i) {
      if (ctx->mSubs[i].mSubsId != 0) insertSubsInfo(pList, ctx->mSubs[i].mSubsId);
    }
  }
  // An empty result is a failure here, whereas the binding lists report success with a count of 0.
  if (pList->mSubsCnt == 0) {
    ULOG(APP, MIN, "<%s> : puid(%s) clustId(%u) find fail", fn, puid, clustId);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : puid(%s) clustId(%u) infoCnt(%u) OK", fn, puid, clustId, pList->mSubsCnt);
  return uTrue;
}
