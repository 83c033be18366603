// The node pool of the timing-wheel timers: nodes in 256 size classes by argument capacity,
// grown in blocks and never given back, each with a permanent index and a magic that changes
// whenever the node is taken or given back, so a timer id names one incarnation of a timer.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

struct BkTTm;
struct BkTTmTimingWheel;
class BkTTmFreeList;
class BkTTmMemPool;

// The timer callback; returning exactly uTrue keeps a repeating timer running.
typedef Boolean (*BkTTmHandle)(BkTTm *);

// Timer id: magic (1 to 255) in bits 0-7, the node's permanent index in bits 8-31. Never 0.
struct BkTTmTmID {
  uint32_t mMagic : 8;
  uint32_t mIndex : 24;

  void mUpdateMagic() { mMagic = mMagic == 255 ? 1 : mMagic + 1; }
  uint32_t mGet() const { return (static_cast<uint32_t>(mIndex) << 8) | mMagic; }
  static BkTTmTmID sFrom(uint32_t id) {
    BkTTmTmID t;
    t.mMagic = id & 0xff;
    t.mIndex = id >> 8;
    return t;
  }
};
static_assert(sizeof(BkTTmTmID) == 4, "a timer id is 32 bits");

// One timer; created once by growth, then reused. The argument bytes follow the head, with the
// capacity of the node's size class.
struct BkTTmNode {
  int64_t mGivenTimeMsec;    // period in ms, rounded up to the tick
  int64_t mExpireTick;       // wheel time (ms) of the next expiry
  BkTTmTimingWheel *mWheel;  // slot holding the node; null while in none
  BkTTmFreeList *mFreeList;  // size class, fixed at creation
  BkTTmTmID mTmID;           // index and current magic
  int32_t mRemainRpt;        // remaining expiries, 0 = without limit
  BkTTmNode *mPrev;          // ring links in a slot; a free node has mPrev null
  BkTTmNode *mNext;          // and uses mNext as the free-list link
  BkTTmHandle mTTmHandle;
  uint32_t mArgSize;         // argument bytes held
  uint8_t mIsCallbacking;    // set while the callback runs
  uint8_t mIsDeletePending;  // cancel asked while the node could not be removed
  void *mUserPtr;

  unsigned char *mArg() { return reinterpret_cast<unsigned char *>(this + 1); }
  void mInit(BkTTmTmID tmid, BkTTmFreeList *freeList);
};
static_assert(sizeof(BkTTmNode) % 16 == 0, "node heads keep the argument bytes aligned");

// One size class.
class BkTTmFreeList {
 public:
  BkTTmMemPool *mPool;
  uint32_t mMaxArgSize;  // 16 x (class + 1)
  uint32_t mNodeSize;    // node head + argument capacity
  uint32_t mGrowPercent;
  BkTTmNode *mFreeList;  // head of the free nodes
  uint32_t mFreeCnt;
  uint32_t mAllocatedNodeCnt;  // nodes ever created
  uint32_t mGrowCnt;           // growth steps taken

  Boolean mInit(BkTTmMemPool *pool, uint32_t maxArgSize, uint32_t growPercent);
  BkTTmNode *mAlloc();
  BkTTmNode *mDeleteFromList();
  Boolean mFree(BkTTmNode *node);
  Boolean mInsertToList(BkTTmNode *node);
  Boolean mGrow(uint32_t growCount);
  void mPrint(unsigned int lev, const char *pFile, int line, unsigned int idx);
};

// Index -> node of every node of a pool: 256 blocks of 65,536 pointers, each allocated when
// its first index is issued.
class BkTTmIdList {
 public:
  static constexpr uint32_t sBlockNum = 256;
  static constexpr uint32_t sBlockSize = 65536;
  static constexpr uint32_t sMaxId = sBlockNum * sBlockSize;

  BkTTmNode **mIdList[sBlockNum];
  uint32_t mIdCnt;  // indexes issued so far

  BkTTmIdList();
  ~BkTTmIdList();
  BkTTmIdList(const BkTTmIdList &) = delete;
  BkTTmIdList &operator=(const BkTTmIdList &) = delete;

  // Makes sure the next n indexes can be issued (blocks allocated, within 24 bits).
  Boolean mReserve(uint32_t n);
  // The node's first id, (index x 256) + 1; 0 when no index can be had.
  uint32_t mGetNewBkTTmTmID(BkTTmNode *node);
  // The node the id names while its magic matches, or null.
  BkTTmNode *mGetBkTTmData(uint32_t tmid);
};

class BkTTmMemPool {
 public:
  static constexpr uint32_t sArgStep = 16;

  uint32_t mMaxArgSize;  // largest argument a node can hold
  BkTTmFreeList *mList;  // the size classes
  uint32_t mNodeCnt;     // number of size classes
  BkTTmIdList mIdList;
  void *mBlocks;  // every node block, chained, released with the pool

  BkTTmMemPool(uint32_t maxArgSize, uint32_t growPercent);
  ~BkTTmMemPool();
  BkTTmMemPool(const BkTTmMemPool &) = delete;
  BkTTmMemPool &operator=(const BkTTmMemPool &) = delete;

  // Class of an argument size, or -1 when the size selects none.
  int mClassOf(uint32_t argSize) const;
  BkTTmNode *mAlloc(uint32_t argSize);
  Boolean mFree(BkTTmNode *node);
  Boolean mGrow(uint32_t argSize, uint32_t growCount);
  void mPrint(unsigned int lev, const char *pFile, int line, unsigned int detail);
};
