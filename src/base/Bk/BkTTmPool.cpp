/*
 * Hands out timer nodes and turns timer ids back into nodes. An allocation picks a size class by
 * argument size, pops that class's free list, and grows the class by one malloc'd block when the
 * list is empty. Growth gives each new node a permanent index in the pool's id list, and a lookup
 * goes from the id's index to the node and compares the magic. Taking and freeing a node both
 * change its magic, which is how ids of ended timers come to be refused. Blocks stay with the pool
 * until its destructor runs.
 */
#include "base/Bk/BkTTmPool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"

// Dumps are written at the level the caller gives.
#define BKTTM_DUMP(lev, pFile, line, ...)                                                \
  do {                                                                                   \
    if ((g_logLev & (lev)) && (g_procMask & ulog::LIBBK))                                \
      uLogGen((lev), (pFile) != nullptr ? (pFile) : __FILE_NAME__, (line), __VA_ARGS__); \
    else                                                                                 \
      uLogDropped();                                                                     \
  } while (0)

// Head of a block of nodes; the nodes follow it. Blocks are chained per class so the pool can
// release them when it goes.
struct BkTTmBlock {
  BkTTmBlock *mNext;
  // Pads the head to 16 bytes where pointers take 8, so the first node keeps the alignment malloc
  // gave the block.
  uint64_t mPad;
};
static_assert(sizeof(BkTTmBlock) % 16 == 0, "nodes after a block head stay aligned");

// Clears the head only; the argument bytes behind it keep whatever malloc left there.
void BkTTmNode::mInit(BkTTmTmID tmid, BkTTmFreeList *freeList) {
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mTmID = tmid;
  mFreeList = freeList;
}

// ---------------------------------------------------------------- BkTTmFreeList

Boolean BkTTmFreeList::mInit(BkTTmMemPool *pool, uint32_t maxArgSize, uint32_t growPercent) {
  mPool = pool;
  // Rounds up to a multiple of 16, so 20 becomes 32. With a node head that is itself a multiple of
  // 16, each node in a block starts aligned.
  mMaxArgSize =
      (maxArgSize + BkTTmMemPool::sArgStep - 1) / BkTTmMemPool::sArgStep * BkTTmMemPool::sArgStep;
  mNodeSize = static_cast<uint32_t>(sizeof(BkTTmNode)) + mMaxArgSize;
  mGrowPercent = growPercent;
  mFreeList = nullptr;
  mFreeCnt = 0;
  mAllocatedNodeCnt = 0;
  mGrowCnt = 0;
  return uTrue;
}

// The magic moves on here as well as in mInsertToList. A node of index 5 is created with id 1281
// (magic 1), gets magic 2 on entering the free list and 3 when first taken, so its first timer is
// 1283.
BkTTmNode *BkTTmFreeList::mDeleteFromList() {
  BkTTmNode *node = mFreeList;
  if (node == nullptr) return nullptr;
  mFreeList = node->mNext;
  mFreeCnt--;
  node->mNext = nullptr;
  node->mPrev = nullptr;
  node->mTmID.mUpdateMagic();
  return node;
}

// Returns null when the list is empty and growth fails.
BkTTmNode *BkTTmFreeList::mAlloc() {
  if (mFreeList == nullptr) mGrow(0);
  return mDeleteFromList();
}

// Last in, first out. The node must already be out of its wheel slot, because both ring links are
// overwritten here. The new magic makes the id held by the old owner stale at once.
Boolean BkTTmFreeList::mInsertToList(BkTTmNode *node) {
  node->mPrev = nullptr;
  node->mNext = mFreeList;
  mFreeList = node;
  mFreeCnt++;
  node->mTmID.mUpdateMagic();
  return uTrue;
}

Boolean BkTTmFreeList::mFree(BkTTmNode *node) { return mInsertToList(node); }

Boolean BkTTmFreeList::mGrow(uint32_t growCount) {
  uint32_t n = growCount;
  // The added 1 lets an empty class start with one node and keeps growth above zero at 0 percent.
  // With 100 nodes and 50 percent, 51 are added. The product is taken in 64 bits so that it cannot
  // overflow.
  if (n == 0) n = static_cast<uint32_t>(uint64_t(mAllocatedNodeCnt) * mGrowPercent / 100 + 1);
  ULOG(APP, MIN, "mGrow: curAlloc=%d growCount=%d", mAllocatedNodeCnt, n);
  // Every node needs an index of its own: refuse the growth when the id list cannot give them.
  if (mPool == nullptr || mPool->mIdList.mReserve(n) != uTrue) {
    ULOG(APP, CRIT, "mempool grow malloc fail");
    return uFalse;
  }
  // The reserve above issued no index, so giving up here wastes none; the id blocks it allocated
  // serve the next growth.
  size_t bytes = sizeof(BkTTmBlock) + size_t(n) * mNodeSize;
  ULOG(APP, CRIT, "@@@@@@@@@@@@@@@@@@@@ SIZE(%u)", static_cast<unsigned int>(bytes));
  void *mem = malloc(bytes);
  if (mem == nullptr) {
    ULOG(APP, CRIT, "mempool grow malloc fail");
    return uFalse;
  }
  BkTTmBlock *blk = static_cast<BkTTmBlock *>(mem);
  // One chain holds the blocks of all size classes, and the pool's destructor walks it.
  blk->mNext = static_cast<BkTTmBlock *>(mPool->mBlocks);
  mPool->mBlocks = blk;
  unsigned char *p = static_cast<unsigned char *>(mem) + sizeof(BkTTmBlock);
  for (uint32_t i = 0; i < n; i++, p += mNodeSize) {
    BkTTmNode *node = reinterpret_cast<BkTTmNode *>(p);
    BkTTmTmID none = BkTTmTmID::sFrom(0);
    node->mInit(none, this);
    // Must follow mInit, which clears the whole head. It cannot run out of indexes, since all n
    // were reserved before the loop.
    node->mTmID = BkTTmTmID::sFrom(mPool->mIdList.mGetNewBkTTmTmID(node));
    mInsertToList(node);
  }
  mAllocatedNodeCnt += n;
  mGrowCnt++;
  return uTrue;
}

void BkTTmFreeList::mPrint(unsigned int lev, const char *pFile, int line, unsigned int idx) {
  BKTTM_DUMP(lev, pFile, line,
             "BkTTmFreeList: idx=%d this=%p pool=%p maxarg=%d nodeSize=%d growPer=%d "
             "mFreeList=%p freecnt=%d alloccnt=%d growCnt=%d",
             idx, static_cast<void *>(this), static_cast<void *>(mPool), mMaxArgSize, mNodeSize,
             mGrowPercent, static_cast<void *>(mFreeList), mFreeCnt, mAllocatedNodeCnt, mGrowCnt);
}

// ---------------------------------------------------------------- BkTTmIdList

BkTTmIdList::BkTTmIdList() : mIdCnt(0) {
  for (uint32_t i = 0; i < sBlockNum; i++) mIdList[i] = nullptr;
}

BkTTmIdList::~BkTTmIdList() {
  // Frees the pointer tables only; the nodes they point to belong to the pool's blocks.
  for (uint32_t i = 0; i < sBlockNum; i++) free(mIdList[i]);
}

static BkTTmNode **allocIdBlock() {
  ULOG(LIBBK, DEB1, "id list malloc");
  size_t bytes = sizeof(BkTTmNode *) * BkTTmIdList::sBlockSize;
  ULOG(APP, CRIT, "@@@@@@@@@@@@@@@@@@@@ SIZE(%u)", static_cast<unsigned int>(bytes));
  // Zeroed, so an entry whose index has not been issued reads as null.
  BkTTmNode **blk = static_cast<BkTTmNode **>(calloc(BkTTmIdList::sBlockSize, sizeof(BkTTmNode *)));
  if (blk == nullptr) ULOG(APP, CRIT, "id list malloc fail");
  return blk;
}

// Allocates each block the next n indexes touch: with 65530 issued and n = 10, the last index is
// 65539, so blocks 0 and 1 are needed. Blocks obtained before a failure are kept and skipped next
// time.
Boolean BkTTmIdList::mReserve(uint32_t n) {
  // Without this, last would wrap below zero on an empty list.
  if (n == 0) return uTrue;
  if (uint64_t(mIdCnt) + n > sMaxId) {
    ULOG(APP, CRIT, "id list malloc fail");
    return uFalse;
  }
  uint32_t last = mIdCnt + n - 1;
  for (uint32_t b = mIdCnt / sBlockSize; b <= last / sBlockSize; b++) {
    if (mIdList[b] != nullptr) continue;
    mIdList[b] = allocIdBlock();
    if (mIdList[b] == nullptr) return uFalse;
  }
  return uTrue;
}

uint32_t BkTTmIdList::mGetNewBkTTmTmID(BkTTmNode *node) {
  uint32_t index = mIdCnt;
  if (index >= sMaxId) {
    ULOG(APP, CRIT, "id list malloc fail");
    return 0;
  }
  uint32_t b = index / sBlockSize;
  if (mIdList[b] == nullptr) {
    mIdList[b] = allocIdBlock();
    if (mIdList[b] == nullptr) return 0;
  }
  mIdList[b][index % sBlockSize] = node;
  // Counted only once the entry is stored, so a failed call uses up no index.
  mIdCnt++;
  return index * 256 + 1;
}

// Id 1283 splits into index 5 and magic 3; once that timer's node is freed its magic is 4 and the
// lookup gives null. Id 0 is refused too, as a node's magic runs from 1 to 255.
BkTTmNode *BkTTmIdList::mGetBkTTmData(uint32_t tmid) {
  uint32_t index = tmid / 256;
  if (index >= mIdCnt) {
    ULOG(LIBBK, MIN, "mGetBkTTmData: invalid index range tmid=%08x idCnt=%d", tmid, mIdCnt);
    return nullptr;
  }
  BkTTmNode **blk = mIdList[index / sBlockSize];
  if (blk == nullptr) {
    ULOG(APP, CRIT, "mGetBkTTmData: data not found tmid=%08x, maybe memory corrupt", tmid);
    return nullptr;
  }
  BkTTmNode *node = blk[index % sBlockSize];
  if (node == nullptr) {
    ULOG(LIBBK, MIN, "mGetBkTTmData: invalid node ptr tmid=%08x node=%p", tmid,
         static_cast<void *>(node));
    return nullptr;
  }
  if (node->mTmID.mIndex != index) {
    ULOG(LIBBK, MIN, "mGetBkTTmData: Index mismatch tmid=%08x nodeid=%08x", tmid,
         node->mTmID.mGet());
    return nullptr;
  }
  if (node->mTmID.mMagic != (tmid & 0xff)) {
    ULOG(LIBBK, MIN, "mGetBkTTmData: magic mismatch -> deleted already tmid=%08x nodeid=%08x", tmid,
         node->mTmID.mGet());
    return nullptr;
  }
  return node;
}

// ---------------------------------------------------------------- BkTTmMemPool

BkTTmMemPool::BkTTmMemPool(uint32_t maxArgSize, uint32_t growPercent)
    : mMaxArgSize(0), mList(nullptr), mNodeCnt(0), mBlocks(nullptr) {
  uint32_t cnt = (maxArgSize + sArgStep - 1) / sArgStep;
  // At least one class exists even for a maximum of 0; a maximum of 4096 gives 256 classes.
  if (cnt == 0) cnt = 1;
  size_t bytes = sizeof(BkTTmFreeList) * cnt;
  ULOG(APP, CRIT, "@@@@@@@@@@@@@@@@@@@@ SIZE(%u)", static_cast<unsigned int>(bytes));
  mList = static_cast<BkTTmFreeList *>(malloc(bytes));
  if (mList == nullptr) {
    ULOG(APP, CRIT, "mempool grow malloc fail");
    // Class count and maximum stay 0, so mClassOf answers -1 for every size and later allocations
    // return null.
    return;
  }
  // The array comes from malloc and no constructor runs, so mInit has to set every field.
  for (uint32_t i = 0; i < cnt; i++) mList[i].mInit(this, sArgStep * (i + 1), growPercent);
  mNodeCnt = cnt;
  mMaxArgSize = cnt * sArgStep;
}

BkTTmMemPool::~BkTTmMemPool() {
  BkTTmBlock *blk = static_cast<BkTTmBlock *>(mBlocks);
  while (blk != nullptr) {
    BkTTmBlock *next = blk->mNext;
    free(blk);
    blk = next;
  }
  free(mList);
}

int BkTTmMemPool::mClassOf(uint32_t argSize) const {
  // Sizes 0 to 16 give class 0, 17 gives 1 and 4096 gives 255. Zero is handled apart because the
  // formula would wrap below 0. A size so large that the sum wraps is still caught by the
  // comparison with mMaxArgSize.
  uint32_t idx = argSize == 0 ? 0 : (argSize + sArgStep - 1) / sArgStep - 1;
  if (argSize > mMaxArgSize || idx >= mNodeCnt) return -1;
  return static_cast<int>(idx);
}

BkTTmNode *BkTTmMemPool::mAlloc(uint32_t argSize) {
  int idx = mClassOf(argSize);
  if (idx < 0) {
    uint64_t rounded = (uint64_t(argSize) + sArgStep - 1) / sArgStep * sArgStep;
    ULOG(APP, CRIT,
         "BkTTmMemPool::mAlloc: size too large max=%d request=%d size=%d idx=%d mNodeCnt=%d",
         mMaxArgSize, argSize, static_cast<unsigned int>(rounded),
         static_cast<int>(rounded / sArgStep) - 1, mNodeCnt);
    return nullptr;
  }
  return mList[idx].mAlloc();
}

Boolean BkTTmMemPool::mFree(BkTTmNode *node) {
  if (node == nullptr || node->mFreeList == nullptr) return uFalse;
  // The node goes back to the class that created it, whatever argument size it last held.
  return node->mFreeList->mFree(node);
}

// Adds growCount nodes on top of those already free; 0 means the class's percentage growth.
Boolean BkTTmMemPool::mGrow(uint32_t argSize, uint32_t growCount) {
  int idx = mClassOf(argSize);
  if (idx < 0) {
    ULOG(APP, CRIT, "BkTTmMemPool::mGrow: size too large max=%d request=%d", mMaxArgSize, argSize);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : BkTTmMemPool Grow. argSize(%u) idx(%u) growCount(%u) currentCount(%u)",
       "mGrow", argSize, idx, growCount, mList[idx].mAllocatedNodeCnt);
  return mList[idx].mGrow(growCount);
}

void BkTTmMemPool::mPrint(unsigned int lev, const char *pFile, int line, unsigned int detail) {
  if (!(g_logLev & lev)) return;
  BKTTM_DUMP(lev, pFile, line, "BkTTmMemPool: this=%p maxarg=%d list=%p cnt=%d",
             static_cast<void *>(this), mMaxArgSize, static_cast<void *>(mList), mNodeCnt);
  uint32_t used = 0, growCnt = 0;
  uint64_t allocCnt = 0, allocBytes = 0, freeCnt = 0, freeBytes = 0;
  for (uint32_t i = 0; i < mNodeCnt; i++) {
    BkTTmFreeList &fl = mList[i];
    // Classes that never grew are left out of the totals and of the detailed dump.
    if (fl.mAllocatedNodeCnt == 0) continue;
    used++;
    if (detail) fl.mPrint(lev, pFile, line, i);
    allocCnt += fl.mAllocatedNodeCnt;
    allocBytes += uint64_t(fl.mAllocatedNodeCnt) * fl.mNodeSize;
    freeCnt += fl.mFreeCnt;
    freeBytes += uint64_t(fl.mFreeCnt) * fl.mNodeSize;
    growCnt += fl.mGrowCnt;
  }
  BKTTM_DUMP(lev, pFile, line,
             "BkTTmMemPool: totallist=%d usedlist=%d allocCount=%d allocSize=%.3fMB "
             "avgSize=%dbytes freeCount=%d freeSize=%.3fMB growCnt=%d",
             mNodeCnt, used, static_cast<int>(allocCnt), allocBytes / (1024.0 * 1024.0),
             allocCnt ? static_cast<int>(allocBytes / allocCnt) : 0, static_cast<int>(freeCnt),
             freeBytes / (1024.0 * 1024.0), growCnt);
  // Guards the division by allocCnt. With 200 nodes created and 50 free, the count figure is 25%.
  if (allocCnt != 0)
    BKTTM_DUMP(lev, pFile, line, "BkTTmMemPool: freePercent(cnt:%d%% space:%d%%)",
               static_cast<int>(freeCnt * 100 / allocCnt),
               allocBytes ? static_cast<int>(freeBytes * 100 / allocBytes) : 0);
}
