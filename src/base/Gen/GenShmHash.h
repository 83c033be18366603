// Per-cluster shared-memory hash table: records of one type found by byte keys of bounded
// length through bucket chains, one region per virtual cluster, in a System V segment. Every
// change is reported to the change hook after the region's lock is released.
//
// An instance is made with GEN_SHM_HASH_DECLARE(Name, T): the front Name, its plane Name_2_ and
// its entry Name_2_Entry. Chains link entries by index, never by address, and every process
// computes the same bucket for a key.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenShmFront.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"

// Head of one cluster's region. Behind it follow, in fixed order, P bucket offsets of 8 bytes, P
// bucket cells of 8 bytes, M entry offsets of 8 bytes, then M entries, each with its key storage
// right after it. With P = 7 and 2 entries per bucket M is 14: the bucket offsets start at byte
// 184, the cells at 240, the entry offsets at 296 and the first entry at 408.
struct GenShmHash2Head {
  GenShmMat mShmMat;
  GenMutex mMutex;  // the lock when no semaphore key was given
  GenSem mSem;      // the lock when one was
  uint32_t mTblId;
  uint32_t mClustId;
  uint32_t mMaxEleNum;  // entries: buckets times entries per bucket
  // Longest key in bytes that the table accepts; each entry has its own storage for that many,
  // sized by mChkAlign.
  uint32_t mKeyLen;
  // Kept in the region so that a process attaching later hashes with the method the creator
  // settled on.
  GenKeyMethodChoice mMethodChoice;
  // Counted from the region's start, and leading to an array of offsets rather than to the bucket
  // cells themselves. mEntryOffset works the same way for the entries.
  int64_t mBucketOffset;
  uint32_t mMaxBucketNum;
  uint32_t mMaxEntPerBucket;
  // Entries in use. insert refuses new keys once this reaches mMaxEleNum, so it has to change
  // together with mIsUsed under the lock.
  uint32_t mHoldNum;
  uint32_t mLastUsedKey;  // entry handed out last; 0xFFFFFFFF when none
  int64_t mEntryOffset;
  uint32_t mObjSize;
  uint32_t mEntrySize;  // an entry with its key storage
  // Its address goes to genShmRegionLock with each lock. The table code clears it, after laying
  // the region out or rebuilding the chains, and mRebuild does nothing while it is not uTrue.
  Boolean mNeedRebuild;
  // Fills bytes 180 to 183, so the size is a multiple of 8 without hidden padding.
  uint32_t mPad;
};

// The region is zeroed with memset and its head is used in place through a cast, with no
// constructor run, so the type has to stay plain.
static_assert(std::is_standard_layout<GenShmHash2Head>::value &&
                  std::is_trivially_copyable<GenShmHash2Head>::value,
              "GenShmHash2Head lies in shared memory");
static_assert(sizeof(GenShmHash2Head) == 184, "GenShmHash2Head is 184 bytes");
// The offsets are pinned one by one because two uint32_t fields could change places without
// changing the size, and processes built from different layouts would then misread each other's
// heads.
static_assert(offsetof(GenShmHash2Head, mTblId) == 116 &&
                  offsetof(GenShmHash2Head, mMaxEleNum) == 124 &&
                  offsetof(GenShmHash2Head, mKeyLen) == 128 &&
                  offsetof(GenShmHash2Head, mMethodChoice) == 132 &&
                  offsetof(GenShmHash2Head, mBucketOffset) == 136 &&
                  offsetof(GenShmHash2Head, mMaxBucketNum) == 144 &&
                  offsetof(GenShmHash2Head, mMaxEntPerBucket) == 148 &&
                  offsetof(GenShmHash2Head, mHoldNum) == 152 &&
                  offsetof(GenShmHash2Head, mLastUsedKey) == 156 &&
                  offsetof(GenShmHash2Head, mEntryOffset) == 160 &&
                  offsetof(GenShmHash2Head, mObjSize) == 168 &&
                  offsetof(GenShmHash2Head, mEntrySize) == 172 &&
                  offsetof(GenShmHash2Head, mNeedRebuild) == 176,
              "GenShmHash2Head layout");

struct GenShmHashBucket {
  uint32_t mNextID;  // first entry of the chain, 0xFFFFFFFF when empty
  uint32_t mPad;
};
static_assert(sizeof(GenShmHashBucket) == 8, "bucket cell is 8 bytes");

// The same bits as -1 in the signed Entry::mNextID, so a link can be cast between bucket cell and
// entry and still mean the end of the chain. No real index reaches it, since mInitBase limits a
// table to 0x7FFFFFFF entries.
constexpr uint32_t GEN_SHM_HASH_NONE = 0xFFFFFFFFu;

// The head as one line; into buff (at least 512 bytes) or, when null, a static buffer.
char *GenShmHash2Head2Str(const GenShmHash2Head *pHead, char *buff);

// The key method a table takes when the creator leaves it undetermined.
GenKeyMethodChoice genShmHashMethodChoice(GenKeyMethodChoice method, uint32_t keyLen,
                                          uint32_t numBucket);
// The bucket of a key under a stored method; values outside the enumeration use lookup2.
uint32_t genShmHashBucket(GenKeyMethodChoice method, const void *key, uint32_t keySize,
                          uint32_t numBucket);

// A named array because its address is a template argument of GenShmFront, which a string literal
// cannot be.
inline constexpr char genShmHashPlaneTag[] = "Hash";

// A key in a failure text: its bytes as a hex dump, or the form of a table whose keys may hold a
// secret (GEN_SHM_HASH_DECLARE_KEYS: an identity's password shown as "***").
template <class Texts, class = void>
struct GenShmHashKeyText {
  static char *dump(const void *key, uint32_t keySize, Boolean dispLen) {
    return genUtilGetHexDump(static_cast<const unsigned char *>(key), keySize, dispLen);
  }
};
// std::void_t is well formed only if Texts has a member sKeyDump, and that selects this form at
// compile time. A Texts without the member, or with its name misspelled, compiles just as well and
// gets the plain hex dump above.
template <class Texts>
struct GenShmHashKeyText<Texts, std::void_t<decltype(&Texts::sKeyDump)>> {
  static char *dump(const void *key, uint32_t keySize, Boolean dispLen) {
    return Texts::sKeyDump(static_cast<const unsigned char *>(key), keySize, dispLen);
  }
};

// Front over one Plane per virtual cluster. The base class lays out or attaches the planes and
// finds the one for a cluster id; the methods here add the calls that depend on T. Texts supplies
// the names for printouts and failure texts, and since it is part of the type, two tables of the
// same T remain distinct types.
template <class T, class Texts>
class GenShmHash : public GenShmFront<GenShmHash<T, Texts>, genShmHashPlaneTag> {
  using Front = GenShmFront<GenShmHash<T, Texts>, genShmHashPlaneTag>;

  // Records are stored with memcpy, compared with memcmp in mDelete, and read by other processes
  // from the same bytes.
  static_assert(std::is_trivially_copyable<T>::value, "records in shared memory are plain");

 public:
  // One slot of the region. mInitBase creates all slots once; afterwards they only change between
  // idle and used. mDelete and mClean leave an idle slot with key size 0 and no link, but its
  // record and key bytes stay in place until the slot is taken again.
  struct Entry {
    Boolean mIsUsed;
    int32_t mNextID;     // next entry of the bucket's chain, -1 at the end
    int64_t mKeyOffset;  // of the key storage from the entry
    uint32_t mKeySize;
    T mObj;
    // Equals the slot's position in the entry offset array; bucket cells and links store this
    // number.
    int32_t mID;        // own index, fixed at creation
    uint32_t mUserIdx;  // the user's word: handed out, never written by the table

    char *mGetKeyPtr() { return reinterpret_cast<char *>(this) + mKeyOffset; }
    // Marks the entry used and fills its key and link, but touches neither a bucket cell nor
    // mHoldNum. keyLen is not checked here, so the caller has to keep it within the table's key
    // length.
    void mInit(const void *key, uint32_t keyLen, int32_t next) {
      mIsUsed = uTrue;
      if (keyLen > 0) memcpy(mGetKeyPtr(), key, keyLen);
      mKeySize = keyLen;
      mNextID = next;
    }
    // As above, with the record copied too; base must not be null.
    void mInit(const void *key, uint32_t keyLen, const T *base, int32_t next) {
      mInit(key, keyLen, next);
      memcpy(static_cast<void *>(&mObj), base, sizeof(T));
    }
    // Leaves the entry as it is: Plane::mClean resets the entries' fields itself.
    void mClean() {}
    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<name2(%s,_2_)Entry::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      int in = indent + 1;
      // The && chain stops at the first line that does not fit, and the result is then 0 rather
      // than a partial length.
      bool ok =
          p.line(indent, "Entry", "<name2(%s,_2_)Entry> Size[%d]\n", Texts::sName,
                 static_cast<int>(sizeof(Entry))) &&
          p.line(in, "mIsUsed", "mIsUsed = %s\n", mIsUsed == uTrue ? "uTrue" : "uFalse") &&
          p.line(in, "mKeyOffset", "mKeyOffset = 0x%lX(%lu)\n",
                 static_cast<unsigned long>(mKeyOffset), static_cast<unsigned long>(mKeyOffset)) &&
          p.num(in, "mKeySize", mKeySize) &&
          (sizeof(T) < 2048
               ? p.line(in, "mObj", "(%s)mObj Hex Dump Size = %4d\n", Texts::sObjName,
                        static_cast<int>(sizeof(T))) &&
                     p.line(in, "mObj", "%s\n",
                            genUtilGetHexDump(reinterpret_cast<const unsigned char *>(&mObj),
                                              static_cast<uint32_t>(sizeof(T)), uFalse))
               // Records of 2048 bytes or more are not dumped.
               : p.line(in, "mObj", " Size(%d) is too big(>= 2048)\n",
                        static_cast<int>(sizeof(T)))) &&
          p.num(in, "mNextID", mNextID) && p.num(in, "mID", mID) && p.num(in, "mUserIdx", mUserIdx);
      return ok ? p.used() : 0;
    }
  };

  static constexpr size_t sHeadSize = sizeof(GenShmHash2Head);
  // Also the distance from an entry to its key storage, so it takes part in the region's layout
  // and not just in its size.
  static size_t sEntSize() { return GenShmMat::mChkAlign(sizeof(Entry)); }

  // Region size for P buckets of e entries and keys of up to keyLen bytes.
  static size_t sRegionSize(uint32_t keyLen, uint64_t P, uint64_t e) {
    uint64_t M = P * e;
    // Each bucket takes two 8-byte items, its offset and its cell, and each entry one offset
    // besides its own body and key storage. mInitBase and mChkRegion both measure the region
    // against this sum, so it has to change together with the blocks mInitBase takes from the
    // allocator.
    return sHeadSize + 16 * P + 8 * M + M * (sEntSize() + GenShmMat::mChkAlign(keyLen));
  }

  // One process's view of one cluster's region. The fields below are local to the process:
  // addresses, hook and walk positions; what the processes share lies behind mHead. Inserts,
  // updates, deletes, mClean and mRebuild take the region's lock themselves, while lookups, walks
  // and the getters read without it.
  class Plane {
   public:
    GenShmHash2Head *mHead;
    char *mShmStart;
    key_t mSemKey;
    Boolean mIsValid;
    void *mUserArg;
    // notify overwrites this single object and passes its address to the hook, so a hook that
    // needs the values later has to copy them.
    GenShmChgInfo mShmChgInfo;
    GenShmChgdNotifyFn mShmChgNtfyFn;
    void *mSyncUserPtr;
    int32_t mIterEntry;  // next entry of the chain walk, -1 = none
    Boolean mIsOnKey;    // the walk stays in one bucket
    uint32_t mPosOfBucket;
    uint32_t mPosOfEntry;  // next entry of the entry-by-entry walk
    uint32_t mWalkSteps;   // entries given by the chain walk, bounded by the capacity
    bool mIsSemOpened;     // this process counted itself in to the region's semaphore set

    // Stores addresses only, because the region may not be laid out yet when the plane is made.
    // Next comes mInit when the table is created, or mChkRegion and then mHook when it is
    // attached.
    Plane(void *shmAddr, key_t semKey)
        : mHead(static_cast<GenShmHash2Head *>(shmAddr)),
          mShmStart(static_cast<char *>(shmAddr)),
          mSemKey(semKey),
          mIsValid(uTrue),
          mUserArg(nullptr),
          mShmChgInfo{0, 0, genShmOp_Set, GEN_SHM_NO_INDEX},
          mShmChgNtfyFn(nullptr),
          mSyncUserPtr(nullptr),
          mIterEntry(-1),
          mIsOnKey(uFalse),
          mPosOfBucket(0),
          mPosOfEntry(0),
          mWalkSteps(0),
          mIsSemOpened(false) {}

    // The region's mutex is shared by every attached process and outlives this plane.
    ~Plane() {
      // mIsSemOpened turns true in mInitBase, so a plane that merely attached to a finished region
      // does not close the semaphore set.
      if (mIsSemOpened && mHead->mSem.mIsValid == uTrue) mHead->mSem.mClose(mHead->mSem.mId);
    }
    // A copy would carry mIsSemOpened along, and both destructors would close the same semaphore
    // set.
    Plane(const Plane &) = delete;
    Plane &operator=(const Plane &) = delete;

    // numBucket goes through genUtilGetPrimNum here just as in mInitBase, so a creator who sizes
    // the region with the requested count arrives at the size mInitBase demands.
    static size_t mGetRequiredSize(uint32_t keyLen, uint32_t numBucket, uint32_t maxEperB) {
      return sRegionSize(keyLen, genUtilGetPrimNum(numBucket), maxEperB);
    }

    // Lays the region out: lock, allocator, head, bucket offsets and cells, entry offsets, entries
    // with key storage. The allocator hands out the blocks in the order of the mNextPtr calls and
    // mChkRegion expects exactly the offsets that result, so a call moved or added here needs the
    // same change there and in sRegionSize. A failure after the size check leaves the region
    // partly written.
    Boolean mInitBase(size_t shmSize, size_t *usedSize, uint32_t keyLen, GenKeyMethodChoice method,
                      uint32_t numBucket, uint32_t maxEperB) {
      const uint32_t P = genUtilGetPrimNum(numBucket);
      const uint64_t M = static_cast<uint64_t>(P) * maxEperB;
      size_t need = sRegionSize(keyLen, P, maxEperB);
      // Entry indexes are signed 32-bit in the chains.
      if (M > 0x7FFFFFFFu || shmSize != need) {
        genErrorSet(
            "The inputed size is different from the calculated size(%lu != %lu)keyLen(%d) "
            "numBucket(%d) maxEperB(%d)",
            static_cast<unsigned long>(shmSize), static_cast<unsigned long>(need),
            static_cast<int>(keyLen), static_cast<int>(numBucket), static_cast<int>(maxEperB));
        return uFalse;
      }
      // Must come before the lock and the allocator are set up, as it would wipe both. It also
      // gives the records and key storage their zero start.
      memset(mShmStart, 0, shmSize);
      if (genShmRegionLockOpen(&mHead->mMutex, &mHead->mSem, mSemKey) != uTrue) return uFalse;
      // Set only after the lock was opened; without a semaphore key there is no set for the
      // destructor to close.
      mIsSemOpened = mSemKey != 0;
      GenShmMat *mat = &mHead->mShmMat;
      if (mat->mInit(mShmStart, shmSize) != uTrue) return uFalse;
      const size_t E = sEntSize();
      const size_t K = GenShmMat::mChkAlign(keyLen);
      mHead->mKeyLen = keyLen;
      mHead->mMaxBucketNum = P;
      // Chosen with the final bucket count P, not the requested one. The stored value is never the
      // undetermined one, so attaching processes have nothing left to choose.
      mHead->mMethodChoice = genShmHashMethodChoice(method, keyLen, P);
      mHead->mMaxEntPerBucket = maxEperB;
      mHead->mMaxEleNum = static_cast<uint32_t>(M);
      // Claims the head's own bytes; without this call the bucket offsets would be handed out on
      // top of the head.
      if (mat->mNextPtr(mShmStart, sHeadSize) == nullptr) return uFalse;
      char *bucketArray = static_cast<char *>(mat->mNextPtr(mShmStart, 8ull * P));
      if (bucketArray == nullptr) return uFalse;
      mHead->mBucketOffset = bucketArray - mShmStart;
      for (uint32_t j = 0; j < P; ++j) {
        GenShmHashBucket *b =
            static_cast<GenShmHashBucket *>(mat->mNextPtr(mShmStart, sizeof(GenShmHashBucket)));
        if (b == nullptr) return uFalse;
        // The zeroed cell would name entry 0 as the first of the chain, so the end mark has to be
        // written.
        b->mNextID = GEN_SHM_HASH_NONE;
        int64_t off = reinterpret_cast<char *>(b) - mShmStart;
        // The offset counts from the region's start, so it holds wherever another process maps the
        // segment.
        memcpy(bucketArray + 8ull * j, &off, sizeof(off));
      }
      char *entryArray = static_cast<char *>(mat->mNextPtr(mShmStart, 8 * M));
      if (entryArray == nullptr) return uFalse;
      mHead->mEntryOffset = entryArray - mShmStart;
      for (uint32_t i = 0; i < M; ++i) {
        Entry *e = static_cast<Entry *>(mat->mNextPtr(mShmStart, E));
        // The key storage is claimed directly after its entry and its address is not kept: keyOf
        // finds it at the entry plus sEntSize.
        if (e == nullptr || mat->mNextPtr(mShmStart, K) == nullptr) return uFalse;
        int64_t off = reinterpret_cast<char *>(e) - mShmStart;
        memcpy(entryArray + 8ull * i, &off, sizeof(off));
        e->mKeyOffset = static_cast<int64_t>(E);
        e->mID = static_cast<int32_t>(i);
        e->mKeySize = 0;
        e->mIsUsed = uFalse;
        e->mNextID = -1;
        e->mUserIdx = 0;
      }
      mHead->mLastUsedKey = GEN_SHM_HASH_NONE;
      mHead->mEntrySize = static_cast<uint32_t>(E + K);
      mHead->mObjSize = static_cast<uint32_t>(sizeof(T));
      mHead->mNeedRebuild = uFalse;
      mHead->mHoldNum = 0;
      if (usedSize != nullptr) *usedSize = static_cast<size_t>(mat->mCurOffset);
      return uTrue;
    }

    // Lays the region out and ties this plane to it. The ids are written twice: into the head,
    // where an attaching process finds them through mHook, and into the change info that this
    // process's hook receives.
    Boolean mInit(size_t shmSize, void *userArg, size_t *usedSize, uint32_t keyLen,
                  GenKeyMethodChoice method, uint32_t numBucket, uint32_t maxEperB,
                  GenShmChgdNotifyFn shmChgNtfyFn, uint32_t tblId, uint32_t vClusterId,
                  void *syncUserPtr, Boolean useNtfyFn) {
      (void)useNtfyFn;
      if (mInitBase(shmSize, usedSize, keyLen, method, numBucket, maxEperB) != uTrue) return uFalse;
      mHead->mTblId = tblId;
      mHead->mClustId = vClusterId;
      mShmChgNtfyFn = shmChgNtfyFn;
      mShmChgInfo.mTblId = tblId;
      mShmChgInfo.mClustId = vClusterId;
      mSyncUserPtr = syncUserPtr;
      mUserArg = userArg;
      mIsValid = uTrue;
      return uTrue;
    }

    // Checks a region laid out by another process before it is used here.
    Boolean mChkRegion(uint64_t regionSize) const {
      const GenShmHash2Head *h = mHead;
      // Widened to 64 bits, so that the product compared below cannot match by wrapping round.
      const uint64_t P = h->mMaxBucketNum, M = h->mMaxEleNum;
      const size_t E = sEntSize(), K = GenShmMat::mChkAlign(h->mKeyLen);
      // The numbers later used to compute addresses have to agree with each other and with this
      // program's own sizes; a creator built with another sizeof(T) fails here. Chains are not
      // followed, since findInChain and mNext limit their own walks.
      if (P == 0 || M != P * h->mMaxEntPerBucket || M > 0x7FFFFFFFu ||
          regionSize != sRegionSize(h->mKeyLen, P, h->mMaxEntPerBucket) ||
          h->mBucketOffset != static_cast<int64_t>(sHeadSize) ||
          h->mEntryOffset != static_cast<int64_t>(sHeadSize + 16 * P) || h->mEntrySize != E + K ||
          h->mObjSize != sizeof(T) || h->mHoldNum > M) {
        return uFalse;
      }
      // Bucket cell j belongs at 184 + 8P + 8j; with P = 7, cell 2 is expected at byte 256.
      for (uint64_t j = 0; j < P; ++j) {
        int64_t off;
        memcpy(&off, mShmStart + h->mBucketOffset + 8 * j, sizeof(off));
        if (off != static_cast<int64_t>(sHeadSize + 8 * P + 8 * j)) return uFalse;
      }
      // Entry i belongs at 184 + 16P + 8M + i * (E + K). bucketAt and entryAt add the stored
      // offsets with no check of their own, which is why each one is compared here.
      for (uint64_t i = 0; i < M; ++i) {
        int64_t off;
        memcpy(&off, mShmStart + h->mEntryOffset + 8 * i, sizeof(off));
        if (off != static_cast<int64_t>(sHeadSize + 16 * P + 8 * M + i * (E + K))) return uFalse;
      }
      return uTrue;
    }

    // Sets the hook for this process only. The ids come from the head, so an attached plane
    // reports the creator's ids. A null userArg keeps the present one, whereas a null fn switches
    // the reports off.
    void mHook(GenShmChgdNotifyFn fn, void *syncUserPtr, void *userArg) {
      mShmChgNtfyFn = fn;
      mSyncUserPtr = syncUserPtr;
      mShmChgInfo.mTblId = mHead->mTblId;
      mShmChgInfo.mClustId = mHead->mClustId;
      if (userArg != nullptr) mUserArg = userArg;
    }

    // i must be below mMaxEleNum; callers test it with isEntry or take it from a loop with that
    // bound.
    Entry *entryAt(uint32_t i) const {
      int64_t off;
      memcpy(&off, mShmStart + mHead->mEntryOffset + 8ull * i, sizeof(off));
      return reinterpret_cast<Entry *>(mShmStart + off);
    }
    GenShmHashBucket *bucketAt(uint32_t j) const {
      int64_t off;
      memcpy(&off, mShmStart + mHead->mBucketOffset + 8ull * j, sizeof(off));
      return reinterpret_cast<GenShmHashBucket *>(mShmStart + off);
    }
    // The key storage of an entry: the table's own layout, not the entry's stored offset.
    char *keyOf(Entry *e) const { return reinterpret_cast<char *>(e) + sEntSize(); }
    // Stored key size, never past the key storage.
    uint32_t keySizeOf(const Entry *e) const {
      return e->mKeySize < mHead->mKeyLen ? e->mKeySize : mHead->mKeyLen;
    }
    uint32_t bucketOf(const void *key, uint32_t keySize) const {
      return genShmHashBucket(mHead->mMethodChoice, key, keySize, mHead->mMaxBucketNum);
    }
    // GEN_SHM_HASH_NONE fails this test too, so the end of a chain and a link out of the table
    // both stop a walk.
    bool isEntry(uint32_t idx) const { return idx < mHead->mMaxEleNum; }

    // Walks the key's chain. A chain read without the lock may be mid-change elsewhere, so the
    // walk ends at an index beyond the table or after as many steps as there are entries.
    Entry *findInChain(const void *key, uint32_t keySize, uint32_t bucket, Entry **prev) const {
      // Stays null both when nothing matches and when the match is first in its chain; the
      // returned entry tells the two apart.
      if (prev != nullptr) *prev = nullptr;
      uint32_t idx = bucketAt(bucket)->mNextID;
      Entry *before = nullptr;
      for (uint32_t steps = 0; isEntry(idx) && steps < mHead->mMaxEleNum; ++steps) {
        Entry *e = entryAt(idx);
        // Sizes are compared first, so memcmp runs only over keySize bytes, which the callers keep
        // within the key storage. Two keys of size 0 are equal without a compare.
        if (e->mKeySize == keySize && (keySize == 0 || memcmp(keyOf(e), key, keySize) == 0)) {
          if (prev != nullptr) *prev = before;
          return e;
        }
        before = e;
        // A link of -1 becomes GEN_SHM_HASH_NONE here and ends the loop.
        idx = static_cast<uint32_t>(e->mNextID);
      }
      // A chain that leaves the table is damaged, not a plain miss: say so.
      if (idx != GEN_SHM_HASH_NONE && !isEntry(idx)) {
        genErrorSet("invalid resource index(%u) > max(%u)", idx, mHead->mMaxEleNum);
      }
      // Reached by a plain miss, by a link out of the table and by a looping chain that used up
      // its steps; only the second has set a text.
      return nullptr;
    }

    // Returns uTrue when the key is refused, with the text set; a key of exactly mKeyLen bytes
    // passes.
    Boolean keyTooLong(uint32_t keySize) const {
      if (keySize <= mHead->mKeyLen) return uFalse;
      genErrorSet("too long key len(%d)/(%d)", static_cast<int>(keySize),
                  static_cast<int>(mHead->mKeyLen));
      return uTrue;
    }
    bool nullInput(const void *p, const char *op) const {
      if (p != nullptr) return false;
      genErrorSet("Invalid NULL Input for GenShmHash::%s()", op);
      return true;
    }

    // The rebuild flag is passed along with the lock, so it may be looked at again once the lock
    // is held, as mRebuild does.
    Boolean lock() { return genShmRegionLock(&mHead->mMutex, &mHead->mSem, &mHead->mNeedRebuild); }
    Boolean unlock() { return genShmRegionUnlock(&mHead->mMutex, &mHead->mSem); }
    // The callers that change the table call this after their unlock, so a slow hook does not keep
    // other processes waiting for the region. Without a hook the change passes unreported.
    void notify(GenShmOp op, uint32_t index) {
      if (mShmChgNtfyFn == nullptr) return;
      mShmChgInfo.mOp = op;
      mShmChgInfo.mIndex = index;
      mShmChgNtfyFn(mSyncUserPtr, &mShmChgInfo);
    }

    // A free entry, under the caller's lock, looked for from the one after the last handed out
    // round to that one itself, so entries are reused as late as possible.
    Boolean mGetIdleEntry(Entry **ent) {
      const uint32_t M = mHead->mMaxEleNum;
      uint32_t last = mHead->mLastUsedKey;
      // With 14 entries and 4 handed out last, the search runs 5 to 13 and then 0 to 4; after 13
      // it starts at 0. The first test also covers a table without entries, so the remainder is
      // never taken by zero.
      uint32_t start = (last == GEN_SHM_HASH_NONE || last >= M) ? 0 : (last + 1) % M;
      for (uint32_t n = 0; n < M; ++n) {
        // Both terms are below M, and M is at most 0x7FFFFFFF, so the sum fits 32 bits.
        uint32_t i = (start + n) % M;
        Entry *e = entryAt(i);
        if (e->mIsUsed == uTrue) continue;
        mHead->mLastUsedKey = i;
        if (ent != nullptr) *ent = e;
        return uTrue;
      }
      genErrorSet("<GenShmHash::mGetIdleEntry> no idle entry");
      return uFalse;
    }

    // Common part of mInsert, which passes a record to copy, and mPreInsert, which passes pBase to
    // receive the place of the record. An existing key is refused rather than overwritten; mUpdate
    // is the call for that. The out parameters are written only once the entry is linked.
    T *insert(const void *key, uint32_t keySize, const T *base, T **pBase, uint32_t *userIdx,
              uint32_t *rIdx) {
      if (keyTooLong(keySize)) return nullptr;
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (lock() != uTrue) return nullptr;
      // Comes before the search for the key, so a full table gives this text even for a key it
      // already holds.
      if (mHead->mHoldNum >= mHead->mMaxEleNum) {
        genErrorSet("No emptry room (%d)/(%d)", static_cast<int>(mHead->mHoldNum),
                    static_cast<int>(mHead->mMaxEleNum));
        unlock();
        return nullptr;
      }
      uint32_t bucket = bucketOf(key, keySize);
      if (findInChain(key, keySize, bucket, nullptr) != nullptr) {
        genErrorSet("Already data exist key len(%d)(%s)", static_cast<int>(keySize),
                    GenShmHashKeyText<Texts>::dump(key, keySize, uTrue));
        unlock();
        return nullptr;
      }
      Entry *e = nullptr;
      if (mGetIdleEntry(&e) != uTrue) {
        unlock();
        return nullptr;
      }
      GenShmHashBucket *b = bucketAt(bucket);
      e->mIsUsed = uTrue;
      if (keySize > 0) memcpy(keyOf(e), key, keySize);
      // For mPreInsert the record keeps the bytes it had: zeros in a new table, or the record of
      // an earlier key.
      if (base != nullptr) memcpy(static_cast<void *>(&e->mObj), base, sizeof(T));
      e->mKeySize = keySize;
      // The new entry goes to the front of its chain. If the cell holds 5 and entry 9 is taken, 9
      // links to 5 and the cell becomes 9. The link has to be written first, because the cell is
      // the only place that names the old first entry.
      e->mNextID = static_cast<int32_t>(b->mNextID);
      b->mNextID = static_cast<uint32_t>(e->mID);
      ++mHead->mHoldNum;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (rIdx != nullptr) *rIdx = static_cast<uint32_t>(e->mID);
      if (pBase != nullptr) *pBase = &e->mObj;
      // A failed unlock gives null and no report although the entry is already linked, so null
      // does not prove that the key is absent.
      if (unlock() != uTrue) return nullptr;
      notify(genShmOp_Set, static_cast<uint32_t>(e->mID));
      return &e->mObj;
    }

    T *mInsert(const void *key, uint32_t keySize, const T *base, uint32_t *userIdx,
               uint32_t *rIdx) {
      if (nullInput(key, "mInsert") || nullInput(base, "mInsert")) return nullptr;
      return insert(key, keySize, base, nullptr, userIdx, rIdx);
    }
    // Hands out the record's place for the caller to fill. The hook has already run by the time
    // the caller gets it; mSync can report the record again once it is filled.
    T *mPreInsert(const void *key, uint32_t keySize, T **base, uint32_t *userIdx, uint32_t *rIdx) {
      if (nullInput(key, "mPreInsert") || nullInput(base, "mPreInsert")) return nullptr;
      return insert(key, keySize, nullptr, base, userIdx, rIdx);
    }

    // Replaces the record of an existing key in place. Index, chain and user word stay as they
    // are, and pointers handed out earlier show the new bytes.
    Boolean mUpdate(const void *key, uint32_t keySize, const T *base, uint32_t *userIdx,
                    uint32_t *rIdx) {
      if (nullInput(key, "mUpdate") || nullInput(base, "mUpdate")) return uFalse;
      if (keyTooLong(keySize)) return uFalse;
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (lock() != uTrue) return uFalse;
      // The limit lies in shared memory, so it is read again now that the lock is held.
      if (keyTooLong(keySize)) {
        unlock();
        return uFalse;
      }
      Entry *e = findInChain(key, keySize, bucketOf(key, keySize), nullptr);
      if (e == nullptr) {
        genErrorSet("No Data for key(%s)",
                    GenShmHashKeyText<Texts>::dump(key, keySize, uFalse));
        unlock();
        return uFalse;
      }
      memcpy(static_cast<void *>(&e->mObj), base, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (rIdx != nullptr) *rIdx = static_cast<uint32_t>(e->mID);
      if (unlock() != uTrue) return uFalse;
      notify(genShmOp_Update, static_cast<uint32_t>(e->mID));
      return uTrue;
    }

    // With onlyObj, the entry goes only while it still holds that record: an entry another
    // writer has since given to someone else stays, checked under the same lock.
    Boolean mDelete(const void *key, uint32_t keySize, uint32_t *rIdx, const T *onlyObj = nullptr) {
      // Cleared before the checks, so a refused delete does not leave the index of an earlier
      // change in mShmChgInfo.
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (nullInput(key, "mDelete")) return uFalse;
      if (keyTooLong(keySize)) return uFalse;
      if (lock() != uTrue) return uFalse;
      uint32_t bucket = bucketOf(key, keySize);
      Entry *prev = nullptr;
      Entry *e = findInChain(key, keySize, bucket, &prev);
      if (e == nullptr) {
        // The lock is given back before the text is built, and a failed unlock returns with its
        // own error instead of this one.
        if (unlock() != uTrue) return uFalse;
        genErrorSet("<GenShmHash::mDelete>key(%s) keysz(%d) is NOT found.",
                    GenShmHashKeyText<Texts>::dump(key, keySize, uTrue),
                    static_cast<int>(keySize));
        return uFalse;
      }
      // A compare of raw bytes, padding included, so onlyObj should be a byte copy of the stored
      // record and not one built field by field.
      if (onlyObj != nullptr && memcmp(&e->mObj, onlyObj, sizeof(T)) != 0) {
        if (unlock() != uTrue) return uFalse;
        genErrorSet("<GenShmHash::mDelete>key(%s) keysz(%d) holds another object.",
                    GenShmHashKeyText<Texts>::dump(key, keySize, uTrue),
                    static_cast<int>(keySize));
        return uFalse;
      }
      // In the chain 9, 5, 2, deleting 5 makes entry 9 link to 2, and deleting 9 puts 5 into the
      // bucket cell. This has to happen before the entry's own link is reset below.
      if (prev != nullptr) {
        prev->mNextID = e->mNextID;
      } else {
        bucketAt(bucket)->mNextID = static_cast<uint32_t>(e->mNextID);
      }
      e->mIsUsed = uFalse;
      e->mKeySize = 0;
      e->mNextID = -1;
      // The guard keeps a count that is already 0 from wrapping to 0xFFFFFFFF, which insert would
      // take for a full table.
      if (mHead->mHoldNum > 0) --mHead->mHoldNum;
      // An emptied table starts handing out entries from index 0 again.
      if (mHead->mHoldNum == 0) mHead->mLastUsedKey = GEN_SHM_HASH_NONE;
      uint32_t index = static_cast<uint32_t>(e->mID);
      if (rIdx != nullptr) *rIdx = index;
      if (unlock() != uTrue) return uFalse;
      notify(genShmOp_Reset, index);
      return uTrue;
    }

    // Gives a pointer into the region, not a copy, and takes no lock: another process may change
    // or delete the record while the caller uses it. A caller who needs it to stay put can hold
    // mMutexLock around the lookup and the use.
    Boolean mLookup(const void *key, uint32_t keySize, T **base, uint32_t *userIdx, uint32_t *rIdx,
                    Boolean errNotify) {
      if (nullInput(key, "mLookup") || nullInput(base, "mLookup")) return uFalse;
      if (keyTooLong(keySize)) return uFalse;
      Entry *e = findInChain(key, keySize, bucketOf(key, keySize), nullptr);
      if (e == nullptr) {
        // Silences only the plain miss. A null input, an overlong key and a damaged chain set
        // their texts regardless.
        if (errNotify == uTrue) {
          genErrorSet("No Data for key(%s)",
                      GenShmHashKeyText<Texts>::dump(key, keySize, uFalse));
        }
        return uFalse;
      }
      *base = &e->mObj;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (rIdx != nullptr) *rIdx = static_cast<uint32_t>(e->mID);
      return uTrue;
    }

    // Reports a record that the caller changed through a pointer, for instance one from mLookup or
    // mPreInsert. Nothing in the region is written and the lock is not taken.
    Boolean mSync(const void *key, uint32_t keySize) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (nullInput(key, "mSync")) return uFalse;
      if (keyTooLong(keySize)) return uFalse;
      Entry *e = findInChain(key, keySize, bucketOf(key, keySize), nullptr);
      if (e == nullptr) {
        genErrorSet("No Data for key(%s)",
                    GenShmHashKeyText<Texts>::dump(key, keySize, uFalse));
        return uFalse;
      }
      notify(genShmOp_Update, static_cast<uint32_t>(e->mID));
      return uTrue;
    }

    // Tests only the range, so the index of an idle entry is reported as well.
    Boolean mSyncByRIdx(uint32_t rIdx) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (!isEntry(rIdx)) {
        genErrorSet("Invalid Resource Index(%u) > max(%u)", rIdx, mHead->mMaxEleNum);
        return uFalse;
      }
      notify(genShmOp_Update, rIdx);
      return uTrue;
    }

    // Null for an index out of range and for an idle entry alike, with no text set, so a caller
    // can scan all indexes with it.
    T *mGetGenBasePtrByIdx(uint32_t idx) {
      if (!isEntry(idx)) return nullptr;
      Entry *e = entryAt(idx);
      return e->mIsUsed == uTrue ? &e->mObj : nullptr;
    }

    // The key pointer leads into the region and stays meaningful only while the entry keeps its
    // key. The size is limited to the key storage, whatever the entry says.
    Boolean mGetKeyByIdx(uint32_t idx, void **key, uint32_t *keySize) {
      if (!isEntry(idx)) return uFalse;
      Entry *e = entryAt(idx);
      if (e->mIsUsed != uTrue) return uFalse;
      if (key != nullptr) *key = keyOf(e);
      if (keySize != nullptr) *keySize = keySizeOf(e);
      return uTrue;
    }

    // Hands out idle entries too; the caller has to look at mIsUsed.
    Entry *mGetEntry(uint32_t rIdx) {
      if (!isEntry(rIdx)) {
        genErrorSet("invalid resource index(%u) > max(%u)", rIdx, mHead->mMaxEleNum);
        return nullptr;
      }
      return entryAt(rIdx);
    }

    GenShmHashBucket *mGetBucket(uint32_t bId) {
      if (bId >= mHead->mMaxBucketNum) {
        genErrorSet("invalid bucket index(%u) > max(%u)", bId, mHead->mMaxBucketNum);
        return nullptr;
      }
      return bucketAt(bId);
    }

    uint32_t mGetHoldEleNum() const { return mHead->mHoldNum; }
    uint32_t mGetMaxEleNum() const { return mHead->mMaxEleNum; }

    // First non-empty bucket from `from` on; the walk ends (-1) when there is none.
    void walkFromBucket(uint32_t from) {
      // Set before the search, so running out of buckets leaves the walk ended.
      mIterEntry = -1;
      for (uint32_t j = from; j < mHead->mMaxBucketNum; ++j) {
        uint32_t first = bucketAt(j)->mNextID;
        if (first == GEN_SHM_HASH_NONE) continue;
        mPosOfBucket = j;
        mIterEntry = static_cast<int32_t>(first);
        return;
      }
    }

    // Starts both walks over. With a key, the chain walk covers that key's whole bucket, so it
    // also gives other keys that fall into the same bucket, and the caller has to compare. Without
    // a key it covers all buckets. The positions lie in this plane, so the walks of other
    // processes are not disturbed, but users of the same plane share one.
    void mRewind(const void *key, uint32_t keySize) {
      mIterEntry = -1;
      mPosOfEntry = 0;
      mWalkSteps = 0;
      if (key != nullptr) {
        mIsOnKey = uTrue;
        mPosOfBucket = bucketOf(key, keySize);
        mIterEntry = static_cast<int32_t>(bucketAt(mPosOfBucket)->mNextID);
      } else {
        mIsOnKey = uFalse;
        mPosOfBucket = 0;
        walkFromBucket(0);
      }
    }

    // One step of the chain walk that mRewind started. Suppose bucket 1 holds 9 then 5, bucket 3
    // holds 2 and the rest are empty: after mRewind with a null key the calls give 9, 5 and 2,
    // then uFalse with *base null. Both at the end and on a bad entry the result is uFalse, but
    // only the end sets *base to null.
    Boolean mNext(void **key, uint32_t *keySize, T **base, uint32_t *userIdx, uint32_t *rIdx) {
      if (base == nullptr) return uFalse;
      if (mIterEntry == -1) {
        *base = nullptr;
        return uFalse;
      }
      uint32_t idx = static_cast<uint32_t>(mIterEntry);
      // The position is not moved on here or for an unused entry below, so further calls fail the
      // same way until mRewind.
      if (!isEntry(idx)) {
        genErrorSet("invalid resource index(%u) > max(%u)", idx, mHead->mMaxEleNum);
        return uFalse;
      }
      if (mWalkSteps >= mHead->mMaxEleNum) {  // a chain that loops: end the walk
        mIterEntry = -1;
        *base = nullptr;
        return uFalse;
      }
      Entry *e = entryAt(idx);
      if (e->mIsUsed != uTrue) {
        genErrorSet("mNext : entID(%u) is not used", idx);
        return uFalse;
      }
      ++mWalkSteps;
      if (key != nullptr) *key = keyOf(e);
      if (keySize != nullptr) *keySize = keySizeOf(e);
      *base = &e->mObj;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (rIdx != nullptr) *rIdx = static_cast<uint32_t>(e->mID);
      // The next position is taken before returning, so the caller may delete the record just
      // given and go on. Deleting the entry that comes next instead makes the following call fail
      // as not used.
      mIterEntry = e->mNextID;
      // At the end of a chain the full walk moves on to the next non-empty bucket; a walk on a key
      // ends here.
      if (mIterEntry == -1 && mIsOnKey != uTrue) walkFromBucket(mPosOfBucket + 1);
      return uTrue;
    }

    // Goes through the entries by index, idle ones included, independent of the chain walk; only
    // mRewind sets it back to 0.
    Boolean mNext(Entry **ent) {
      if (ent == nullptr) return uFalse;
      if (mPosOfEntry >= mHead->mMaxEleNum) {
        *ent = nullptr;
        return uFalse;
      }
      *ent = entryAt(mPosOfEntry++);
      return uTrue;
    }

    // Empties the table under one lock and sends a single report without an index. Records, key
    // bytes and user words stay, and so does mLastUsedKey, so the next insert continues from there
    // rather than from entry 0.
    void mClean() {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (lock() != uTrue) return;
      for (uint32_t j = 0; j < mHead->mMaxBucketNum; ++j) bucketAt(j)->mNextID = GEN_SHM_HASH_NONE;
      for (uint32_t i = 0; i < mHead->mMaxEleNum; ++i) {
        Entry *e = entryAt(i);
        e->mIsUsed = uFalse;
        e->mNextID = -1;
        e->mKeySize = 0;
      }
      mHead->mHoldNum = 0;
      if (unlock() != uTrue) return;
      notify(genShmOp_Clean, GEN_SHM_NO_INDEX);
    }

    // Rebuilds every chain from the entries alone, e.g. after they were copied in one by one.
    Boolean mRebuild() {
      // A cheap look without the lock for the usual case of nothing to do; uTrue means that the
      // chains need no work, not that they were rebuilt.
      if (__atomic_load_n(&mHead->mNeedRebuild, __ATOMIC_ACQUIRE) != uTrue) return uTrue;
      if (lock() != uTrue) return uFalse;
      // Asked again under the lock, because another process may have finished the rebuild while
      // this one waited.
      if (mHead->mNeedRebuild == uTrue) {
        for (uint32_t j = 0; j < mHead->mMaxBucketNum; ++j) {
          bucketAt(j)->mNextID = GEN_SHM_HASH_NONE;
        }
        mHead->mHoldNum = 0;
        for (uint32_t i = 0; i < mHead->mMaxEleNum; ++i) {
          Entry *e = entryAt(i);
          // Reset for idle entries as well, so no old link survives.
          e->mNextID = -1;
          if (e->mIsUsed != uTrue) continue;
          // The stored size is cut to the key storage before it is hashed, and written back so
          // that later compares use the size the bucket was chosen with.
          e->mKeySize = keySizeOf(e);
          GenShmHashBucket *b = bucketAt(bucketOf(keyOf(e), e->mKeySize));
          ++mHead->mHoldNum;
          // Each entry goes to the front, so a rebuilt chain runs from the highest index down: 2,
          // 5 and 9 in one bucket become 9, 5, 2. Keys are not compared, so two used entries with
          // equal keys would both be linked.
          e->mNextID = static_cast<int32_t>(b->mNextID);
          b->mNextID = static_cast<uint32_t>(e->mID);
        }
        // Cleared only after all chains stand and before the unlock, so the next holder of the
        // lock finds flag and chains in agreement.
        mHead->mNeedRebuild = uFalse;
      }
      return unlock();
    }

    // Lets a caller hold the region over several reads. Inserts, updates, deletes, mClean and
    // mRebuild take the same lock themselves, so calling them in between asks for it a second
    // time.
    Boolean mMutexLock() { return lock(); }
    Boolean mMutexUnlock() { return unlock(); }

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<name2(%s,_2_)::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      int in = indent + 1;
      const GenShmHash2Head *h = mHead;
      // As soon as one line does not fit, the result is 0, which lets the front's mPrint start the
      // next plane at the same place in the buffer.
      bool ok = p.line(indent, "Plane", "<name2(%s,_2_)> Size[%d]\n", Texts::sName,
                       static_cast<int>(sizeof(Plane))) &&
                p.num(in, "mHead->mMaxEleNum", h->mMaxEleNum) &&
                p.num(in, "mHead->mHoldNum", h->mHoldNum) &&
                p.num(in, "mHead->mLastUsedKey", h->mLastUsedKey) &&
                p.num(in, "mHead->mKeyLen", h->mKeyLen) &&
                p.num(in, "mHead->mMethodChoice", h->mMethodChoice) &&
                p.num(in, "mHead->mMaxBucketNum", h->mMaxBucketNum) &&
                p.num(in, "mHead->mMaxEntPerBucket", h->mMaxEntPerBucket) &&
                p.line(in, "mHead->mEntryOffset", "mHead->mEntryOffset = 0x%lX(%lu)\n",
                       static_cast<unsigned long>(h->mEntryOffset),
                       static_cast<unsigned long>(h->mEntryOffset)) &&
                p.line(in, "mHead->mBucketOffset", "mHead->mBucketOffset = 0x%lX(%lu)\n",
                       static_cast<unsigned long>(h->mBucketOffset),
                       static_cast<unsigned long>(h->mBucketOffset)) &&
                p.line(in, "mIsOnKey", "mIsOnKey = %s\n", mIsOnKey == uTrue ? "uTrue" : "uFalse") &&
                p.num(in, "mPosOfBucket", mPosOfBucket) && p.num(in, "mPosOfEntry", mPosOfEntry) &&
                p.line(in, "mShmChgNtfyFn", "mShmChgNtfyFn = GenShmChgdNotifyFn[%p]\n",
                       reinterpret_cast<void *>(mShmChgNtfyFn)) &&
                p.ptr(in, "mSyncUserPtr", mSyncUserPtr) && p.ptr(in, "mHead", mHead) &&
                p.ptr(in, "mShmStart", mShmStart) && p.num(in, "mSemKey", mSemKey) &&
                p.ptr(in, "mUserArg", mUserArg) &&
                p.line(in, "mIsValid", "mIsValid = %s\n", mIsValid == uTrue ? "uTrue" : "uFalse");
      return ok ? p.used() : 0;
    }
  };

  // ---- the front over all clusters ----

  GenTableInfo *mHead;
  char *mShmStart;
  key_t mSemKey;
  // Slot i belongs to mVClusterInfo[i] in the table head, which is how planeOf gets from a cluster
  // id to a plane. Unused slots are null; the front owns the planes.
  Plane *mShmVC[MAX_VCLUSTER_PER_TBL];

  GenShmHash(void *shmAddr, key_t semKey)
      : mHead(static_cast<GenTableInfo *>(shmAddr)),
        mShmStart(static_cast<char *>(shmAddr)),
        mSemKey(semKey),
        mShmVC{} {}
  // Frees this process's planes; the records in the segment stay for the others.
  ~GenShmHash() { dropPlanes(); }
  // A copy would share the plane pointers, and both destructors would delete them.
  GenShmHash(const GenShmHash &) = delete;
  GenShmHash &operator=(const GenShmHash &) = delete;

  using Front::mChgNtfyUser;
  using Front::mChkInitCompleted;
  using Front::planeOf;

  // layOut accepts exactly this size, neither less nor more, so the creator has to reserve the
  // table with the same four values it passes to mInit.
  static size_t mGetRequiredSize(uint32_t vClusterCnt, uint32_t keyLen, uint32_t numBucket,
                                 uint32_t maxEperB) {
    return sizeof(GenTableInfo) +
           vClusterCnt * Plane::mGetRequiredSize(keyLen, numBucket, maxEperB);
  }

  Boolean mInit(size_t initSize, uint32_t keyLen, GenKeyMethodChoice method, uint32_t numBucket,
                uint32_t maxEperB, void *userArg, size_t *usedSize, GenShmChgdNotifyFn shmChgNtfyFn,
                uint32_t tblId, uint32_t vClusterCnt, const uint32_t *vClusterIdList,
                void *syncUserPtr, Boolean useNtfyFn = uFalse) {
    // A null list is accepted with a count of 0, which gives a table of just its head.
    if (vClusterCnt > 0 && vClusterIdList == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmHash::mInit()");
      return uFalse;
    }
    return this->layOut(
        "initSize", initSize, mGetRequiredSize(vClusterCnt, keyLen, numBucket, maxEperB),
        Plane::mGetRequiredSize(keyLen, numBucket, maxEperB), genShmType_Hash, tblId, vClusterCnt,
        vClusterIdList, usedSize, [&](Plane *plane, size_t regionSize, uint32_t vClusterId) {
          // The plane's own usedSize is not asked for, since layOut adds up the region sizes
          // itself.
          return plane->mInit(regionSize, userArg, nullptr, keyLen, method, numBucket, maxEperB,
                              shmChgNtfyFn, tblId, vClusterId, syncUserPtr, useNtfyFn);
        });
  }

  // Creates the front and lays the table out or attaches to it; the front is handed out also
  // when this fails, and the caller deletes it.
  static Boolean sInitObj(GenShmHash **ppNewObj, GenShmSyncInfo *syncInfo) {
    if (syncInfo == nullptr || ppNewObj == nullptr) {
      genErrorSet("<%s> : Input parameter syncInto is NULL", "sInitObj");
      return uFalse;
    }
    *ppNewObj = nullptr;
    // Checked before any field of syncInfo is used to form an address.
    if (genShmChkSyncInfo(syncInfo) != uTrue) return uFalse;
    // The table begins mTblOffset bytes into the segment. The semaphore key is 0, so planes made
    // through this path lock with the mutex in their region.
    GenShmHash *obj = new (std::nothrow)
        GenShmHash(static_cast<char *>(syncInfo->mShmPtr) + syncInfo->mTblOffset, 0);
    if (obj == nullptr) {
      genErrorSet("<%s> : new GenShmHash fail", "sInitObj");
      return uFalse;
    }
    *ppNewObj = obj;
    Boolean ok;
    // The creator lays the table out; any other process waits and attaches. Only one process may
    // take the first branch for a table, as layOut overwrites its head and regions.
    if (syncInfo->mIsCreated == uTrue) {
      ok = obj->mInit(syncInfo->mTblSize, syncInfo->mHashKeyLen, syncInfo->mHashKeyMetChoice,
                      syncInfo->mHashNumBucket, syncInfo->mHashMaxEperB, syncInfo->mUserArg,
                      nullptr, syncInfo->mShmChgNtfyFn, syncInfo->mTblId, syncInfo->mClustCnt,
                      syncInfo->mClustIds, syncInfo->mGssEntity);
    } else {
      // layOut sets the completion mark last, so waiting for it keeps mChgNtfyUser from checking
      // regions that are still being written.
      ok = genShmWaitComplete(obj->mHead, syncInfo);
      if (ok == uTrue) {
        ok = obj->mChgNtfyUser(syncInfo->mTblId, syncInfo->mShmChgNtfyFn, syncInfo->mGssEntity,
                               GEN_SHM_ALL_VCLUSTER, nullptr);
      }
    }
    if (ok != uTrue) return uFalse;
    // Reached only by a table that is ready for use. The result of this call is the result of
    // sInitObj, so a refusal here also counts as failure with the front already handed out.
    return syncInfo->mShmAddTblFn(syncInfo->mGssEntity, syncInfo->mShmKey, syncInfo->mShmSize,
                                  syncInfo->mTblOffset);
  }

  // From here on the calls pick the cluster's plane and pass through. An unknown cluster gives
  // null or uFalse with planeOf's text, so the result alone does not tell it from a refused key.
  T *mInsert(uint32_t vc, const void *key, uint32_t keySize, const T *base, uint32_t *userIdx,
             uint32_t *rIdx) {
    Plane *p = planeOf("mInsert", vc);
    return p == nullptr ? nullptr : p->mInsert(key, keySize, base, userIdx, rIdx);
  }
  T *mPreInsert(uint32_t vc, const void *key, uint32_t keySize, T **base, uint32_t *userIdx,
                uint32_t *rIdx) {
    Plane *p = planeOf("mPreInsert", vc);
    return p == nullptr ? nullptr : p->mPreInsert(key, keySize, base, userIdx, rIdx);
  }
  Boolean mUpdate(uint32_t vc, const void *key, uint32_t keySize, const T *base, uint32_t *userIdx,
                  uint32_t *rIdx) {
    Plane *p = planeOf("mUpdate", vc);
    return p == nullptr ? uFalse : p->mUpdate(key, keySize, base, userIdx, rIdx);
  }
  Boolean mDelete(uint32_t vc, const void *key, uint32_t keySize, uint32_t *rIdx,
                  const T *onlyObj = nullptr) {
    Plane *p = planeOf("mDelete", vc);
    return p == nullptr ? uFalse : p->mDelete(key, keySize, rIdx, onlyObj);
  }
  Boolean mLookup(uint32_t vc, const void *key, uint32_t keySize, T **base, uint32_t *userIdx,
                  uint32_t *rIdx, Boolean errNotify) {
    Plane *p = planeOf("mLookup", vc);
    return p == nullptr ? uFalse : p->mLookup(key, keySize, base, userIdx, rIdx, errNotify);
  }
  // uTrue says only that the cluster exists; an empty bucket or table shows at the first mNext.
  Boolean mRewind(uint32_t vc, const void *key, uint32_t keyLen) {
    Plane *p = planeOf("mRewind", vc);
    if (p == nullptr) return uFalse;
    p->mRewind(key, keyLen);
    return uTrue;
  }
  Boolean mNext(uint32_t vc, void **key, uint32_t *keySize, T **base, uint32_t *userIdx,
                uint32_t *rIdx) {
    Plane *p = planeOf("mNext", vc);
    return p == nullptr ? uFalse : p->mNext(key, keySize, base, userIdx, rIdx);
  }
  T *mGetGenBasePtrByIdx(uint32_t vc, uint32_t idx) {
    Plane *p = planeOf("mGetGenBasePtrByIdx", vc);
    return p == nullptr ? nullptr : p->mGetGenBasePtrByIdx(idx);
  }
  Boolean mGetKeyByIdx(uint32_t vc, uint32_t idx, void **key, uint32_t *keySize) {
    Plane *p = planeOf("mGetKeyByIdx", vc);
    return p == nullptr ? uFalse : p->mGetKeyByIdx(idx, key, keySize);
  }
  // Per cluster, not for the whole table: layOut gives each region the same bucket and entry
  // counts, so the first plane speaks for all. It is 0 before the table is laid out or attached.
  uint32_t mGetMaxEleNum() { return mShmVC[0] == nullptr ? 0 : mShmVC[0]->mGetMaxEleNum(); }
  // Clears one cluster only. uTrue means the plane was found; a lock that failed inside
  // Plane::mClean does not show in the result.
  Boolean mClean(uint32_t vc) {
    Plane *p = planeOf("mClean", vc);
    if (p == nullptr) return uFalse;
    p->mClean();
    return uTrue;
  }
  Boolean mSync(uint32_t vc, const void *key, uint32_t keyLen) {
    Plane *p = planeOf("mSync", vc);
    return p == nullptr ? uFalse : p->mSync(key, keyLen);
  }
  Boolean mSyncByRIdx(uint32_t vc, uint32_t rIdx) {
    Plane *p = planeOf("mSyncByRIdx", vc);
    return p == nullptr ? uFalse : p->mSyncByRIdx(rIdx);
  }

 private:
  using Front::dropPlanes;
};

// Each use makes its own Texts type, which keeps tables of the same T apart and turns both names
// into text. T has to be a single macro argument, so a type with a comma in it needs an alias
// first. This Texts has no sKeyDump, so failure texts show keys as a hex dump.
#define GEN_SHM_HASH_DECLARE(Name, T)                            \
  struct Name##Texts {                                           \
    [[maybe_unused]] static constexpr const char *sName = #Name; \
    [[maybe_unused]] static constexpr const char *sObjName = #T; \
  };                                                             \
  using Name = GenShmHash<T, Name##Texts>;                       \
  using Name##_2_ = Name::Plane;                                 \
  using Name##_2_Entry = Name::Entry

// The same for a table whose keys are made from URIs or may hold a secret: KeyDump(key, keySize,
// dispLen) gives the text of a key in its failure texts, in place of the plain hex dump.
#define GEN_SHM_HASH_DECLARE_KEYS(Name, T, KeyDump)                                 \
  struct Name##Texts {                                                              \
    [[maybe_unused]] static constexpr const char *sName = #Name;                    \
    [[maybe_unused]] static constexpr const char *sObjName = #T;                    \
    static char *sKeyDump(const unsigned char *key, uint32_t keySize, Boolean disp) { \
      return KeyDump(key, keySize, disp);                                           \
    }                                                                               \
  };                                                                                \
  using Name = GenShmHash<T, Name##Texts>;                                          \
  using Name##_2_ = Name::Plane;                                                    \
  using Name##_2_Entry = Name::Entry
