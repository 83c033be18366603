// Byte trie from byte-string keys to byte-string values. Planes have one cell per byte value;
// a path is only as deep as needed to tell the stored keys apart, and a cell that leads to a
// single key points straight at its value record, which holds the whole key. Planes and value
// records live in two id tables and refer to each other by id.
#pragma once

#include <cstdint>

#include "base/Gen/GenUId.h"
#include "base/Gen/GenUtil.h"

class GenTrie;

enum GenTrieCellType : int32_t { genTrieCellTypePlane = 1, genTrieCellTypeValue = 2 };

struct GenTrieCell {
  GenTrieCellType mType;
  int32_t mKey;  // id of the plane or value record
  Boolean mIsUsed;
};

struct GenTrieValue {
  int32_t mID;
  uint8_t *mKey;  // the whole key, buffer of the trie's maximum key length
  uint32_t mKeyLen;
  void *mValue;  // buffer of the trie's maximum value length
  uint32_t mValLen;

  // Buffers for a free-standing record; the caller releases them.
  Boolean mInit(uint32_t keyLen, uint32_t valLen);
};

struct GenTriePlane {
  int32_t mID;
  uint32_t mUsedNum;  // used cells, mThis included
  GenTrieCell mCells[256];
  GenTrieCell mThis;  // the key that ends at this plane

  void mInit(int32_t id);
  Boolean mGetTrieValue(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie, GenTrieValue **ppVal,
                        uint32_t idx);
  Boolean mFindValID(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie, uint32_t *valID,
                     uint32_t idx);
  Boolean mReset(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie, Boolean *cleared,
                 uint32_t idx);
};

GEN_UID_DECLARE(GenTriePlaneUID, GenTriePlane);
GEN_UID_DECLARE(GenTrieValueUID, GenTrieValue);

// Entry callback of the value table: allocates the entry's key and value buffers.
void genTrieValueNewFn(void *entry, void *table);

class GenTrie {
 public:
  GenTriePlaneUID *mPlanes;
  GenTrieValueUID *mValues;
  Boolean mIsValid;
  uint32_t mMaxKeyLen;
  uint32_t mMaxValueLen;
  uint32_t mMaxPlaneNum;  // initial plane slots and grow step
  uint32_t mMaxValueNum;  // initial value slots and grow step

  GenTrie(uint32_t maxKeyLen, uint32_t maxValueLen, uint32_t planeNum, uint32_t valueNum);
  ~GenTrie();
  GenTrie(const GenTrie &) = delete;
  GenTrie &operator=(const GenTrie &) = delete;

  Boolean mSet(const void *key, uint32_t keyLen, const void *val, uint32_t valLen, uint32_t *rIdx);
  Boolean mFind(const void *key, uint32_t keyLen, void **val, uint32_t *valLen);
  Boolean mFind(uint32_t rIdx, void **val, uint32_t *valLen);
  Boolean mReset(const void *key, uint32_t keyLen);
  void mClean();
  GenTriePlane *mGetRoot();
  Boolean mSetRoot();

  // Steps shared with the planes. A failed lookup by id adds words naming the step.
  enum Lookup { lookupNextPlane, lookupCellValue, lookupFoundValue };
  GenTriePlane *mNewPlane();
  GenTrieValue *mNewValue();
  GenTriePlane *mPlaneOf(int32_t id, Lookup what);
  GenTrieValue *mValueOf(int32_t id, Lookup what);

 private:
  GenTriePlane *mRootForUse();
  bool mValueBuffersMissing(uint32_t fromSlot) const;
};
