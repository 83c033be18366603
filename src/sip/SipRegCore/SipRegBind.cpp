/*
 * Keeps the registrar's bindings in shared memory: a slot table of contexts, addressed by cluster
 * and uid, and two hash indexes, by AOR and by PRID, whose records list binding ids.
 * sipRegGetBindCtx takes a slot and builds an id that carries the slot number, and separate calls
 * enter that id in the indexes. A search then goes from key text to record, from record to ids,
 * and from each id to its context. Slots and indexes change in separate steps, so an id read from
 * a record is checked against its context before use. Removal withdraws the index entries first
 * and frees the slot last.
 */
#include "sip/SipRegCore/SipRegBind.h"

#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegTimer.h"

// A field of the segment printed within its array: "%.*s" with FLD(field).
#define FLD(f) static_cast<int>(sipRegFieldLen(f)), (f)

namespace {

// The registrar's opened segment; null (logged) when there is none.
SipRegCtxMgr *storeMgr() {
  // The three tables are tested together, so after one null test a caller may use whichever of
  // them it needs.
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  if (mgr == nullptr || mgr->mBindShmUId == nullptr || mgr->mAorShmHash == nullptr ||
      mgr->mPridShmHash == nullptr) {
    ULOG(LIBPS, MIN, "the registrar's shared memory is not opened");
    return nullptr;
  }
  return mgr;
}

// True is the refusing answer: callers give up on it. The name serves only for the log.
bool sipRegBindEmptyText(const char *text, const char *name) {
  if (text != nullptr && text[0] != '\0') return false;
  ULOG(LIBPS, DEB2, "%s is NULL or null value", name);
  return true;
}

// An index key: the first 127 characters of the text, with its length without the zero.
struct IndexKey {
  char mText[kSipRegKeyLen];
  uint32_t mLen;
  // strnlen bounds the read, so a segment field filled to its end without a zero is a valid
  // source. A text of 200 characters gives mLen 127 and the zero at mText[127]; two texts that
  // agree in their first 127 characters therefore share one key.
  explicit IndexKey(const char *text) {
    size_t n = strnlen(text, kSipRegKeyLen - 1);
    memcpy(mText, text, n);
    mText[n] = '\0';
    mLen = static_cast<uint32_t>(n);
  }
};

// A text of the segment or of a caller equals a key: compared within the field.
template <size_t N>
bool fieldEq(const char (&field)[N], const char *key) {
  // Lengths are compared first, so memcmp reads no more than the n characters that belong to the
  // field. The key itself must be zero-terminated, since strlen runs on it.
  size_t n = sipRegFieldLen(field);
  return strlen(key) == n && memcmp(field, key, n) == 0;
}

// The twin indexes differ only in their table, key field and words.
struct AorIndex {
  using Rec = SipRegAor2Bind;
  static AorShmHash *table(SipRegCtxMgr *m) { return m->mAorShmHash; }
  static char *keyOf(Rec *r) { return r->mAor; }
  static constexpr const char *sWord = "aor";
  static constexpr const char *sTable = "REG_AOR_HASH";
  static constexpr const char *sRecName = "ppAor2Bind";
};
// Must offer the same member names as AorIndex, because getRec, insertRec and deleteRec are
// written once against both.
struct PridIndex {
  using Rec = SipRegPrid2Bind;
  static PridShmHash *table(SipRegCtxMgr *m) { return m->mPridShmHash; }
  static char *keyOf(Rec *r) { return r->mPrid; }
  static constexpr const char *sWord = "prid";
  static constexpr const char *sTable = "REG_PRID_HASH";
  static constexpr const char *sRecName = "ppPrid2Bind";
};

// Hands out the pointer the table's lookup gave, not a copy, so the record can change or vanish
// when an id is deleted later. On failure *ppRec is left as it was.
template <class Ix>
Boolean getRec(const char *keyText, uint8_t clustId, typename Ix::Rec **ppRec) {
  if (ppRec == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", Ix::sRecName);
    return uFalse;
  }
  if (sipRegBindEmptyText(keyText, Ix::sWord)) return uFalse;
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  IndexKey key(keyText);
  typename Ix::Rec *rec = nullptr;
  if (Ix::table(mgr)->mLookup(clustId, key.mText, key.mLen, &rec, nullptr, nullptr, uFalse) !=
      uTrue) {
    ULOG(LIBPS, DEB3, "FAIL %s->mLookup(clustId:%d %s:%s)", Ix::sTable, clustId, Ix::sWord,
         key.mText);
    return uFalse;
  }
  ULOG(LIBPS, DEB3, "OK %s->mLookup(clustId:%d %s:%s) bindCnt:%d", Ix::sTable, clustId, Ix::sWord,
       key.mText, rec->mBindCnt);
  *ppRec = rec;
  return uTrue;
}

// replacing: the binding bindId replaces (a new boot cycle of its UE), 0 for none.
template <class Ix>
Boolean insertRec(SipRegBindId bindId, const char *keyText, uint8_t clustId,
                  SipRegBindId replacing = 0) {
  // Zero marks a free place in mBindList, so it can never be entered as an id.
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (sipRegBindEmptyText(keyText, Ix::sWord)) return uFalse;
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  IndexKey key(keyText);
  typename Ix::Rec *rec = nullptr;
  if (Ix::table(mgr)->mLookup(clustId, key.mText, key.mLen, &rec, nullptr, nullptr, uFalse) ==
      uTrue) {
    // An id already listed is a success and leaves the count alone, so entering a binding twice is
    // harmless. sipRegRemoveBindCtx relies on this when it enters a replaced binding again.
    for (SipRegBindId id : rec->mBindList) {
      if (id == bindId) return uTrue;
    }
    // A count beyond the list (written by another process) counts as full.
    if (rec->mBindCnt >= kSipRegMaxBindPerKey) {
      // A new boot cycle of a UE takes the place of the binding it replaces (which serves on
      // until the new one is answered, then goes; put back if the new one fails): it is no
      // binding more.
      for (SipRegBindId &id : rec->mBindList) {
        // Reached only when the list is full; with room left, the old and new ids stand side by
        // side. If the full list holds 8 and id 9 replaces 8, then 9 is written over 8 and
        // mBindCnt stays the same. A later delete of 8 finds nothing here and does not lower the
        // count.
        if (replacing == 0 || id != replacing) continue;
        id = bindId;
        return uTrue;
      }
      ULOG(APP, MIN, "bindId:0x%lx) too many binding (%s:%s)", bindId, Ix::sWord, key.mText);
      return uFalse;
    }
    // Deletions leave holes, so the first zero place is taken rather than the one at mBindCnt: {5,
    // 0, 7} with count 2 becomes {5, 9, 7} with count 3. If the count promises room but no place
    // is zero, the id is refused below.
    for (SipRegBindId &id : rec->mBindList) {
      if (id != 0) continue;
      id = bindId;
      ++rec->mBindCnt;
      return uTrue;
    }
    ULOG(APP, MIN, "bindId:0x%lx) too many binding (%s:%s)", bindId, Ix::sWord, key.mText);
    return uFalse;
  }
  typename Ix::Rec fresh;
  // The places after the first must be zero, because zero is what later insertions look for as
  // free.
  memset(&fresh, 0, sizeof(fresh));
  memcpy(Ix::keyOf(&fresh), key.mText, key.mLen + 1);
  fresh.mBindCnt = 1;
  fresh.mBindList[0] = bindId;
  if (Ix::table(mgr)->mInsert(clustId, key.mText, key.mLen, &fresh, nullptr, nullptr) == nullptr) {
    ULOG(APP, MIN, "bindId:0x%lx) FAIL %s->mInsert(%s:%s err:%s)", bindId, Ix::sTable, Ix::sWord,
         key.mText, errorData.string);
    return uFalse;
  }
  return uTrue;
}

// Withdraws one id from the record of a key. A missing record or an id not listed counts as
// success, so the call may be repeated and may follow an insertion that was refused.
template <class Ix>
Boolean deleteRec(SipRegBindId bindId, const char *keyText, uint8_t clustId) {
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (sipRegBindEmptyText(keyText, Ix::sWord)) return uFalse;
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  IndexKey key(keyText);
  typename Ix::Rec *rec = nullptr;
  // A record with count zero is treated as absent, which keeps the decrement below from going
  // under zero.
  if (Ix::table(mgr)->mLookup(clustId, key.mText, key.mLen, &rec, nullptr, nullptr, uFalse) !=
          uTrue ||
      rec->mBindCnt == 0) {
    return uTrue;
  }
  bool changed = false;
  for (SipRegBindId &id : rec->mBindList) {
    if (id != bindId) continue;
    id = 0;
    --rec->mBindCnt;
    changed = true;
    break;
  }
  // The record is deleted only by the call that took out its last id. If mDelete fails, an empty
  // record remains and the result is still uTrue; searches by AOR treat count zero as no binding,
  // and insertRec can fill the record again. After a successful delete, rec must not be used.
  if (changed && rec->mBindCnt == 0 &&
      Ix::table(mgr)->mDelete(clustId, key.mText, key.mLen, nullptr) != uTrue) {
    ULOG(APP, MIN, "bindId:0x%lx) FAIL %s->mDelete(%s:%s err:%s)", bindId, Ix::sTable, Ix::sWord,
         key.mText, errorData.string);
  }
  return uTrue;
}

// The associated URIs of a binding entered under their identity keys, so that a request naming
// one in any spelling RFC 3261 19.1.4 makes equal finds it; withdrawn from that key and from the
// canonical form as written, under which a process of an earlier release entered them.
void assocUris(SipRegBindCtx *ctx, bool insert) {
  // The stored count is capped at the array size, so a larger value in the segment cannot carry
  // the loop past the list.
  const SipRegAssocUriList &list = ctx->assocUriList;
  const uint32_t cnt =
      list.mAssocUriCnt < kSipRegMaxAssocUri ? list.mAssocUriCnt : kSipRegMaxAssocUri;
  const size_t aorLen = sipRegFieldLen(ctx->aor);
  for (uint32_t i = 0; i < cnt; ++i) {
    const char(&uri)[128] = list.mAssocUriList[i];
    const size_t uriLen = sipRegFieldLen(uri);
    if (uriLen == 0) continue;
    // A length equal to the field size means there is no zero in the field, and the encoders below
    // get only a pointer, with no size to stop at.
    if (uriLen == sizeof(uri)) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) assocUri[%u] is not terminated", ctx->bindId, i);
      continue;
    }
    char can[kSipRegKeyLen], written[kSipRegKeyLen];
    unsigned int canLen = 0, writtenLen = 0;
    if (sipMsgEncodeSipUri2IdKey(uri, can, sizeof(can), &canLen) != sipRtn_OK ||
        sipMsgEncodeSipUri2Canonical(uri, written, sizeof(written), &writtenLen, uFalse) !=
            sipRtn_OK) {
      ULOG(LIBPS, MIN, "FAIL sipMsgEncodeSipUri2IdKey(bindId:0x%lx assocUri:%s)", ctx->bindId,
           uri);
      continue;
    }
    // The terminating zero is set here from the reported length, and a length that fills the
    // buffer is cut: a length of 128 in a buffer of 128 puts the zero at index 127.
    can[canLen < sizeof(can) ? canLen : sizeof(can) - 1] = '\0';
    written[writtenLen < sizeof(written) ? writtenLen : sizeof(written) - 1] = '\0';
    const auto isAor = [&](const char *k) {
      return strlen(k) == aorLen && memcmp(k, ctx->aor, aorLen) == 0;
    };
    // The binding's own AOR is left to the callers, which enter or withdraw it by their own flag.
    // Without this skip, a call with doDelBindAor not set could still withdraw it through an
    // associated URI of the same text.
    if (isAor(can) || isAor(written)) continue;
    const uint8_t clust = sipRegBindIdClust(ctx->bindId);
    // When both forms are the same text, the single delete further down covers them.
    if (!insert && strcmp(written, can) != 0) deleteRec<AorIndex>(ctx->bindId, written, clust);
    if (insert) {
      // A refused URI is logged and the loop goes on, so one full record does not keep the other
      // URIs out of the index.
      if (insertRec<AorIndex>(ctx->bindId, can, clust, ctx->replaceBindId) == uTrue) {
        ULOG(LIBPS, INFO, "OK sipRegInsertAorHash(bindId:0x%lx assocUri:%s canAor:%s)", ctx->bindId,
             uri, can);
      } else {
        ULOG(LIBPS, MIN, "FAIL sipRegInsertAorHash(bindId:0x%lx assocUri:%s canAor:%s)",
             ctx->bindId, uri, can);
      }
    } else if (deleteRec<AorIndex>(ctx->bindId, can, clust) == uTrue) {
      ULOG(LIBPS, INFO, "OK sipRegDeleteAorHash(bindId:0x%lx assocUri:%s canAor:%s)", ctx->bindId,
           uri, can);
    } else {
      ULOG(LIBPS, MIN, "FAIL sipRegDeleteAorHash(bindId:0x%lx assocUri:%s canAor:%s)", ctx->bindId,
           uri, can);
    }
  }
}

// A context with id zero is refused because sipRegRemoveBindCtx zeroes the id when it gives up the
// slot; no index entry or slot could be worked out from it.
bool checkCtx(SipRegBindCtx *ctx, const char *name) {
  if (ctx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", name);
    return false;
  }
  if (ctx->bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return false;
  }
  return true;
}

// An id of an AOR's record without a context: logged and taken out of the record.
void dropDangling(SipRegBindId id, const char *aor, uint8_t clustId) {
  // Only the record of this AOR is cleaned. The same id under another AOR or a PRID stays there
  // until it is withdrawn separately.
  ULOG(LIBPS, MIN, "invalid bindId(0x%lx). bindId(0x%lx) exists in AorHashTable but not in BindCtx",
       id, id);
  sipRegDeleteAorHash(id, aor, clustId);
}

// A state read from the segment is below Registered only when it is one of the four first.
bool beforeRegistered(SipRegBindState state) {
  return state >= sipRegBindState_Null && state < sipRegBindState_Registered;
}

}  // namespace

// Takes a slot and prepares its context in place. The new binding is in neither index yet, so it
// can be found only by its id.
Boolean sipRegGetBindCtx(uint8_t clustId, uint8_t instId, SipRegBindCtx **ppBindCtx) {
  if (ppBindCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppBindCtx");
    return uFalse;
  }
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  int32_t uid = 0;
  SipRegBindCtx *ctx = nullptr;
  if (mgr->mBindShmUId->mPreSet(clustId, &uid, &ctx, nullptr) != uTrue) {
    ULOG(APP, MAJ, "FAIL REG_BIND_UID->mPreSet err(%s)", errorData.string);
    return uFalse;
  }
  // Clears whatever the slot held before. A leftover reqTrsId or replaceBindId would make
  // sipRegRemoveBindCtx act on a foreign transaction or binding.
  memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
  ctx->clustId = clustId;
  ctx->instId = instId;
  struct timeval now;
  bkClockGetTimeOfDay(&now);
  // The slot number goes into the id so that sipRegFindBindCtx can go straight to the slot, and
  // the time lets a later user of the same slot have a different id.
  ctx->bindId = sipRegMakeBindId(clustId, instId, static_cast<uint64_t>(now.tv_sec),
                                 static_cast<uint32_t>(uid));
  ULOG(LIBPS, DEB1, "bindId:0x%lx %lu) new SipRegBindCtx created.(clustId:%d instId:%d uid:%d)",
       ctx->bindId, ctx->bindId, clustId, instId, uid);
  *ppBindCtx = ctx;
  return uTrue;
}

// With 1000 elements, 1000 held gives uTrue and 999 gives uFalse. uFalse is also the answer when
// the shared memory is not opened, so it does not promise that a slot can be had.
Boolean sipRegBindTableFull(uint8_t clustId) {
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  return mgr->mBindShmUId->mGetHoldEleNum(clustId) >= mgr->mElementCnt ? uTrue : uFalse;
}

// Stores a ready context in a slot the caller chooses, unlike sipRegGetBindCtx, where the table
// chooses. The uid must be the slot number inside pBindCtx->bindId, because a search by id looks
// only there.
Boolean sipRegSetBindCtx(uint8_t clustId, int32_t uid, SipRegBindCtx *pBindCtx) {
  if (pBindCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBindCtx");
    return uFalse;
  }
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  if (mgr->mBindShmUId->mISet(clustId, uid, pBindCtx, nullptr, uFalse) != uTrue) {
    ULOG(APP, MAJ, "FAIL REG_BIND_UID->mISet(clustId:%d uid:%d bindId:0x%lx) err(%s)", clustId, uid,
         pBindCtx->bindId, errorData.string);
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "bindId:0x%lx %lu) new SipRegBindCtx set.(clustId:%d uid:%d)", pBindCtx->bindId,
       pBindCtx->bindId, clustId, uid);
  return uTrue;
}

Boolean sipRegFindBindCtx(SipRegBindId bindId, SipRegBindCtx **ppBindCtx) {
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (ppBindCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppBindCtx");
    return uFalse;
  }
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  // A slot beyond 2^31 - 1 turns negative and is out of range like any other.
  const int32_t uid = static_cast<int32_t>(sipRegBindIdSlot(bindId));
  SipRegBindCtx *ctx = nullptr;
  if (mgr->mBindShmUId->mFind(sipRegBindIdClust(bindId), uid, &ctx, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL REG_BIND_UID->mFind", bindId);
    return uFalse;
  }
  *ppBindCtx = ctx;
  // Catches an outdated id: its slot was freed and now holds a binding with another id. The output
  // pointer is already set at this point, so callers must go by the return value and not by the
  // pointer.
  if (ctx->bindId != bindId) {
    ULOG(LIBPS, MIN, "bindId differenct bindId(%lu VS %lu)", bindId, ctx->bindId);
    return uFalse;
  }
  return uTrue;
}

// Finds the binding of an AOR whose contact, PRID or Call-ID equals the key. ppBindCtx may be null
// here when only the existence matters. Ids without a context are dropped from the record on the
// way.
Boolean sipRegFindBindCtx(uint8_t clustId, const char *aor, const char *key, uint8_t keyType,
                          SipRegBindCtx **ppBindCtx) {
  if (sipRegBindEmptyText(aor, "aor") || sipRegBindEmptyText(key, "key")) return uFalse;
  SipRegAor2Bind *rec = nullptr;
  if (sipRegGetAor2Bind(aor, clustId, &rec) != uTrue) {
    ULOG(LIBPS, INFO, "FAIL sipRegGetAor2Bind(aor:%s clustId:%d)", aor, clustId);
    return uFalse;
  }
  if (rec->mBindCnt == 0) {
    ULOG(LIBPS, MIN, "any binding(aor:%s clustId:%d) is not existed", aor, clustId);
    return uFalse;
  }
  // The ids are read first: dropping a dangling one may end the record.
  SipRegBindId ids[kSipRegMaxBindPerKey];
  memcpy(ids, rec->mBindList, sizeof(ids));
  for (SipRegBindId id : ids) {
    if (id == 0) continue;
    SipRegBindCtx *ctx = nullptr;
    if (sipRegFindBindCtx(id, &ctx) != uTrue) {
      dropDangling(id, aor, clustId);
      continue;
    }
    bool same;
    switch (keyType) {
      case sipRegKeyType_CanContact:
        same = fieldEq(ctx->canContact, key);
        break;
      case sipRegKeyType_Prid:
        same = fieldEq(ctx->prid, key);
        break;
      case sipRegKeyType_CallId:
        same = fieldEq(ctx->sipCallId, key);
        break;
      default:
        // An unknown keyType ends the whole search, since no other id could be compared either.
        ULOG(LIBPS, MIN, "invalid keyType(%d)", keyType);
        return uFalse;
    }
    if (same) {
      ULOG(LIBPS, DEB0, "OK find binding(clustId:%d aor:%s key:%s)", clustId, aor, key);
      if (ppBindCtx != nullptr) *ppBindCtx = ctx;
      return uTrue;
    }
    // Only the three known key types get this far, so the last branch is the Call-ID.
    const char *target = keyType == sipRegKeyType_CanContact ? ctx->canContact
                         : keyType == sipRegKeyType_Prid     ? ctx->prid
                                                             : ctx->sipCallId;
    ULOG(LIBPS, INFO, "key value are different(bindId:0x%lx key:%s targetKey:%.*s)", id, key,
         static_cast<int>(strnlen(target, 128)), target);
  }
  ULOG(LIBPS, DEB0, "NOK find binding(clustId:%d aor:%s key:%s)", clustId, aor, key);
  return uFalse;
}

// The order matters: index keys are read from the context, so entries are withdrawn while the slot
// is still held, and the id and uid are copied first because the context's id is zeroed before the
// reset. Failures in the transaction or the indexes are only logged. After uTrue the slot may
// belong to another binding, so pBindCtx must not be used.
Boolean sipRegRemoveBindCtx(SipRegBindCtx *pBindCtx, Boolean stopTimer) {
  if (!checkCtx(pBindCtx, "pBindCtx")) return uFalse;
  const SipRegBindId bindId = pBindCtx->bindId;
  const uint8_t clustId = sipRegBindIdClust(bindId);
  const int32_t uid = static_cast<int32_t>(sipRegBindIdSlot(bindId));
  ULOG(LIBPS, DEB1, "bindId:0x%lx) sipRegRemoveBindCtx::clustId(%d) instId(%d) uid(%d)", bindId,
       clustId, sipRegBindIdInst(bindId), uid);
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  if (stopTimer == uTrue) sipRegCancelTimer(pBindCtx, sipRegTimerId_all);

  if (pBindCtx->reqTrsId != 0) {
    const SipTrsId trsId = pBindCtx->reqTrsId;
    ULOG(LIBPS, INFO, "terminate the transaction(trsId:0x%lx)", trsId);
    SipEntity *stack = SipRegEntity::sInstance->mSipEntity;
    void *userPtr = nullptr;
    if (sipTrsGetTrUserPtr(stack, trsId, &userPtr) == sipRtn_OK) {
      // The transaction's user pointer carries a binding id as a number, not an address. Comparing
      // it keeps a transaction that belongs to another binding from being terminated through an
      // outdated reqTrsId.
      const SipRegBindId owner = static_cast<SipRegBindId>(reinterpret_cast<uintptr_t>(userPtr));
      if (owner == bindId) {
        if (sipTermTrs(stack, trsId, uTrue) != sipRtn_OK) {
          ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipTermTrs(trsId:0x%lx)", bindId, trsId);
        }
      } else {
        ULOG(APP, MIN, "bindId:0x%lx) trsId(0x%lx) has invalid bindId(0x%lx)", bindId, trsId,
             owner);
      }
    }
  }

  sipRegDeleteAorsInHash(pBindCtx, uTrue);
  if (pBindCtx->flags.usePrid != 0) {
    char prid[kSipRegKeyLen];
    size_t n = strnlen(pBindCtx->prid, sizeof(prid) - 1);
    memcpy(prid, pBindCtx->prid, n);
    prid[n] = '\0';
    if (sipRegDeletePridHash(bindId, prid, clustId) != uTrue) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegDataDeletePridHash(prid:%s)", bindId, prid);
    }
  }
  if (pBindCtx->replaceBindId != 0) {
    SipRegBindCtx *replaced = nullptr;
    if (sipRegFindBindCtx(pBindCtx->replaceBindId, &replaced) == uTrue) {
      replaced->flags.isSameUERegistering = 0;
      // The new boot cycle failed: the binding it replaced takes back any place it took.
      if (replaced->bindState == sipRegBindState_Registered) {
        // Must come after this binding's own entries are withdrawn, since that frees the place. If
        // 9 had overwritten 8 in a full list, deleting 9 leaves a zero and 8 goes back there;
        // where 8 was still listed, nothing changes.
        sipRegInsertAorsInHash(replaced, uTrue);
        if (replaced->flags.usePrid != 0) {
          IndexKey prid(replaced->prid);
          sipRegInsertPridHash(replaced->bindId, prid.mText, clustId);
        }
      }
    } else {
      ULOG(APP, MIN, "bindId:0x%lx) FAIL sipRegFindBindCtx(replaceBindId:0x%lx)", bindId,
           pBindCtx->replaceBindId);
    }
  }
  // The id goes before the slot: once free, the slot may be taken by another instance at once.
  pBindCtx->bindId = 0;
  if (mgr->mBindShmUId->mReset(clustId, uid) != uTrue) {
    // The slot is still held, so the id is put back and the context can be found and removed again
    // by id. Its index entries are gone already.
    pBindCtx->bindId = bindId;
    ULOG(APP, MAJ, "bindId:0x%lx) FAIL REG_BIND_UID->mReset err(%s)", bindId, errorData.string);
    return uFalse;
  }
  return uTrue;
}

// The id is resolved first, so an outdated id is refused instead of removing the slot's present
// binding.
Boolean sipRegRemoveBindCtx(SipRegBindId bindId, Boolean stopTimer) {
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  SipRegBindCtx *ctx = nullptr;
  if (sipRegFindBindCtx(bindId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegFindBindCtx", bindId);
    return uFalse;
  }
  return sipRegRemoveBindCtx(ctx, stopTimer);
}

Boolean sipRegGetAor2Bind(const char *aor, uint8_t clustId, SipRegAor2Bind **ppAor2Bind) {
  return getRec<AorIndex>(aor, clustId, ppAor2Bind);
}
Boolean sipRegGetPrid2Bind(const char *prid, uint8_t clustId, SipRegPrid2Bind **ppPrid2Bind) {
  return getRec<PridIndex>(prid, clustId, ppPrid2Bind);
}
Boolean sipRegInsertAorHash(SipRegBindId bindId, const char *aor, uint8_t clustId,
                            SipRegBindId replacing) {
  return insertRec<AorIndex>(bindId, aor, clustId, replacing);
}
// No replaced id is passed on, so a full PRID record refuses a new id even if the binding replaces
// one listed there.
Boolean sipRegInsertPridHash(SipRegBindId bindId, const char *prid, uint8_t clustId) {
  return insertRec<PridIndex>(bindId, prid, clustId);
}
Boolean sipRegDeleteAorHash(SipRegBindId bindId, const char *aor, uint8_t clustId) {
  return deleteRec<AorIndex>(bindId, aor, clustId);
}
Boolean sipRegDeletePridHash(SipRegBindId bindId, const char *prid, uint8_t clustId) {
  return deleteRec<PridIndex>(bindId, prid, clustId);
}

// Only the binding's own AOR decides the result; associated URIs that were refused are just
// logged. When the own AOR fails, associated entries already made stay until
// sipRegDeleteAorsInHash or sipRegRemoveBindCtx withdraws them.
Boolean sipRegInsertAorsInHash(SipRegBindCtx *pBindCtx, Boolean doInsBindAor) {
  if (!checkCtx(pBindCtx, "pBindCtx")) return uFalse;
  assocUris(pBindCtx, true);
  if (doInsBindAor == uTrue) {
    IndexKey aor(pBindCtx->aor);
    if (insertRec<AorIndex>(pBindCtx->bindId, aor.mText, sipRegBindIdClust(pBindCtx->bindId),
                            pBindCtx->replaceBindId) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL sipRegInsertAorHash(bindId:0x%lx aor:%s)", pBindCtx->bindId,
           aor.mText);
      return uFalse;
    }
  }
  return uTrue;
}

// The keys are worked out again from aor and assocUriList, so these fields must still hold what
// they held at insertion. To change the list, withdraw the old entries first; otherwise they stay
// in the index under keys nobody withdraws.
Boolean sipRegDeleteAorsInHash(SipRegBindCtx *pBindCtx, Boolean doDelBindAor) {
  if (!checkCtx(pBindCtx, "pBindCtx")) return uFalse;
  assocUris(pBindCtx, false);
  if (doDelBindAor == uTrue) {
    IndexKey aor(pBindCtx->aor);
    if (deleteRec<AorIndex>(pBindCtx->bindId, aor.mText, sipRegBindIdClust(pBindCtx->bindId)) !=
        uTrue) {
      ULOG(LIBPS, MIN, "FAIL sipRegDeleteAorHash(bindId:0x%lx aor:%s)", pBindCtx->bindId,
           aor.mText);
    }
  }
  return uTrue;
}

// Removes an AOR's unfinished bindings that have the same contact or PRID but another Call-ID. No
// record for the AOR means nothing to clear and gives uTrue, while a record with count zero gives
// uFalse. prid may be null.
Boolean sipClearAuthRegBindCtx(uint8_t clustId, const char *aor, const char *callId,
                               const char *contact, const char *prid) {
  if (sipRegBindEmptyText(aor, "aor") || sipRegBindEmptyText(callId, "callId") ||
      sipRegBindEmptyText(contact, "contact")) {
    return uFalse;
  }
  if (prid == nullptr) prid = "";
  SipRegAor2Bind *rec = nullptr;
  if (sipRegGetAor2Bind(aor, clustId, &rec) != uTrue) {
    ULOG(LIBPS, INFO, "FAIL sipRegGetAor2Bind(aor:%s clustId:%d)", aor, clustId);
    return uTrue;
  }
  if (rec->mBindCnt == 0) {
    ULOG(LIBPS, MIN, "any binding(aor:%s clustId:%d) is not existed", aor, clustId);
    return uFalse;
  }
  SipRegBindId ids[kSipRegMaxBindPerKey];
  // sipRegRemoveBindCtx withdraws ids from this very record and may end it, so the loop walks a
  // copy and rec is not read again.
  memcpy(ids, rec->mBindList, sizeof(ids));
  int cnt = 0;
  for (SipRegBindId id : ids) {
    if (id == 0) continue;
    SipRegBindCtx *ctx = nullptr;
    if (sipRegFindBindCtx(id, &ctx) != uTrue) {
      dropDangling(id, aor, clustId);
      continue;
    }
    // Bindings with the caller's own Call-ID are kept, and so are those that have reached
    // Registered, whatever their contact.
    if (fieldEq(ctx->sipCallId, callId)) continue;
    if (!beforeRegistered(ctx->bindState)) continue;
    if (fieldEq(ctx->canContact, contact)) {
      ULOG(APP, DEB3, "Find Garbage BindCtx[%lu] msg's contact:%s VS bind's contact:%.*s", id,
           contact, FLD(ctx->canContact));
      SipRegCtxRemoveFn removed = SipRegEntity::sInstance->mRegCtxRemoveHandler;
      // Called before the removal, while the id still leads to a context.
      if (removed != nullptr) removed(id);
      sipRegRemoveBindCtx(id, uTrue);
      ++cnt;
    } else if (prid[0] != '\0' && fieldEq(ctx->prid, prid)) {
      ULOG(APP, DEB3, "Find Garbage BindCtx[%lu] msg's prid:%s VS bind's prid:%.*s", id, prid,
           FLD(ctx->prid));
      sipRegRemoveBindCtx(id, uTrue);
      ++cnt;
    }
  }
  if (cnt > 0) {
    ULOG(APP, DEB0, "find binding(clustId:%d aor:%s cnt:%d)", clustId, aor, cnt);
  } else {
    ULOG(APP, DEB0, "NOK find binding(clustId:%d aor:%s", clustId, aor);
  }
  return uTrue;
}

Boolean sipRegGetBindCnt(uint8_t clustId, uint32_t *pBindCnt) {
  if (pBindCnt == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBindCnt");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr || ent->mCheckClustId(clustId) != uTrue) return uFalse;
  SipRegCtxMgr *mgr = storeMgr();
  if (mgr == nullptr) return uFalse;
  // The table is rebuilt before its count is read, and if that fails *pBindCnt stays untouched.
  // sipRegBindTableFull reads the same count without this step.
  if (mgr->mBindShmUId->mRebuild(clustId) != uTrue) return uFalse;
  *pBindCnt = mgr->mBindShmUId->mGetHoldEleNum(clustId);
  return uTrue;
}
