/*
 * Stores values under byte-string keys in a tree of planes, where each step down uses one key byte
 * as the cell index. A used cell names either a value record, which keeps the full key, or a lower
 * plane, so insertion goes only as deep as it takes to tell keys apart. Planes and values live in
 * two id tables. The GenTrie methods check the input, fetch plane 0 and let the plane methods
 * recurse; mSet then copies key and value into the record they return. Removal gives back emptied
 * planes on the way up.
 */
#include "base/Gen/GenTrie.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// calloc of 0 bytes may give null; every buffer has at least one byte.
void *bufferOf(uint32_t len) { return calloc(1, len != 0 ? len : 1); }

// The buffers of the value table's entries belong to the trie: zero-filled, at least one byte,
// released with entryBufferFree. A failure leaves ENOMEM in errno for the failure text.
uint8_t *entryBufferOf(uint32_t len) {
  // The trailing () zeroes the bytes, which plain new would leave unset.
  uint8_t *p = new (std::nothrow) uint8_t[len != 0 ? len : 1]();
  if (p == nullptr) errno = ENOMEM;
  return p;
}

void entryBufferFree(void *p) { delete[] static_cast<uint8_t *>(p); }

void bufferFailText(const void *key, uint32_t keyLen, const void *value, uint32_t valLen) {
  // Saved first, since later calls may change errno.
  int err = errno;
  genErrorSet(
      "memory allocation fail. mKey(%p) = calloc(%u)  mValue(%p) = calloc(%u) fail. "
      "err(%u:%s)",
      key, keyLen, value, valLen, static_cast<unsigned>(err), strerror(err));
}

// id is a value id or a plane id, as type says. mUsedNum of the plane is left to the caller.
void setCell(GenTrieCell &c, GenTrieCellType type, int32_t id) {
  c.mType = type;
  c.mKey = id;
  c.mIsUsed = uTrue;
}

void clearCell(GenTrieCell &c) {
  c.mType = static_cast<GenTrieCellType>(0);
  c.mKey = 0;
  c.mIsUsed = uFalse;
}

// Appends a step's own words to the text a table left.
void appendError(GenTrie::Lookup what, uint32_t v) {
  // genErrorSet writes errorData itself, so the old text is copied out before it is passed as an
  // argument.
  char prev[sizeof(errorData.string)];
  snprintf(prev, sizeof(prev), "%s", errorData.string);
  switch (what) {
    case GenTrie::lookupNextPlane:
      genErrorSet("%s get next plane(%u) fail", prev, v);
      break;
    case GenTrie::lookupCellValue:
      genErrorSet("%s invalid value ID(%u)", prev, v);
      break;
    case GenTrie::lookupFoundValue:
      genErrorSet("%s find value fail. valID(%u)", prev, v);
      break;
  }
}

// The rest of a stored key from depth d + 1 on equals the rest of the searched key R.
bool sameKey(const GenTrieValue *w, const uint8_t *r, uint32_t n, uint32_t d) {
  // r points at key byte d, which already chose the cell, so the comparison starts one byte later.
  // With "abc" stored and d = 0, "abx" has the right length (0 + 3) but "bx" differs from "bc";
  // "ab" fails on length alone.
  return w->mKeyLen == d + n && (n <= 1 || memcmp(w->mKey + d + 1, r + 1, n - 1) == 0);
}

}  // namespace

// Gives a new table entry its two buffers, sized by the limits of the trie behind mUserPtr. It has
// no result to return, so a failure shows only as a null pointer, which mValueBuffersMissing looks
// for.
void genTrieValueNewFn(void *entry, void *table) {
  auto *e = static_cast<GenTrieValueUIDEntry *>(entry);
  auto *trie = static_cast<GenTrie *>(static_cast<GenTrieValueUID *>(table)->mUserPtr);
  GenTrieValue &v = e->mBase;
  v.mKey = entryBufferOf(trie->mMaxKeyLen);
  v.mValue = entryBufferOf(trie->mMaxValueLen);
  if (v.mKey == nullptr || v.mValue == nullptr)
    bufferFailText(v.mKey, trie->mMaxKeyLen, v.mValue, trie->mMaxValueLen);
}

Boolean GenTrieValue::mInit(uint32_t keyLen, uint32_t valLen) {
  // These buffers come from calloc, so they need free and not the delete[] of entryBufferFree.
  mKey = static_cast<uint8_t *>(bufferOf(keyLen));
  mValue = bufferOf(valLen);
  if (mKey == nullptr || mValue == nullptr) {
    int err = errno;
    genErrorSet(
        "memory allocation fail. mKey(%p) = calloc(%u)  mValue(%p) = calloc(%u) fail. "
        "err(%u:%s)",
        static_cast<void *>(mKey), keyLen, mValue, valLen, static_cast<unsigned>(err),
        strerror(err));
    return uFalse;
  }
  return uTrue;
}

void GenTriePlane::mInit(int32_t id) {
  mID = id;
  mUsedNum = 0;
  for (GenTrieCell &c : mCells) clearCell(c);
  clearCell(mThis);
}

// Finds the place for a new key and hands back a fresh value record in *ppVal, which mSet fills.
// key and keyLen are the part of the key not yet used and idx counts the bytes used, so idx +
// keyLen stays the full length. A key that is already present fails and keeps its value.
Boolean GenTriePlane::mGetTrieValue(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie,
                                    GenTrieValue **ppVal, uint32_t idx) {
  // The key ends at this plane, so its value belongs in mThis, not in a cell.
  if (keyLen == 0) {
    if (mThis.mIsUsed == uTrue) {
      genErrorSet("already used value");
      return uFalse;
    }
    GenTrieValue *v = pTrie->mNewValue();
    if (v == nullptr) return uFalse;
    setCell(mThis, genTrieCellTypeValue, v->mID);
    ++mUsedNum;
    *ppVal = v;
    return uTrue;
  }
  GenTrieCell &c = mCells[key[0]];
  if (c.mIsUsed != uTrue) {
    // The key is alone below this cell: its value record holds the rest of it.
    GenTrieValue *v = pTrie->mNewValue();
    if (v == nullptr) return uFalse;
    setCell(c, genTrieCellTypeValue, v->mID);
    ++mUsedNum;
    *ppVal = v;
    return uTrue;
  }
  if (c.mType == genTrieCellTypePlane) {
    GenTriePlane *q = pTrie->mPlaneOf(c.mKey, GenTrie::lookupNextPlane);
    if (q == nullptr) return uFalse;
    // The cell was in use already, so mUsedNum of this plane does not change.
    return q->mGetTrieValue(key + 1, keyLen - 1, pTrie, ppVal, idx + 1);
  }
  if (c.mType != genTrieCellTypeValue) {
    genErrorSet("unknown cell type [%u]", static_cast<unsigned>(c.mType));
    return uFalse;
  }
  GenTrieValue *w = pTrie->mValueOf(c.mKey, GenTrie::lookupCellValue);
  if (w == nullptr) return uFalse;
  if (sameKey(w, key, keyLen, idx)) {
    genErrorSet("already used value");
    return uFalse;
  }
  // Two keys share this cell: split it into a plane one level down.
  GenTriePlane *s = pTrie->mNewPlane();
  if (s == nullptr) return uFalse;
  // The old key moves down first, by its next byte, or into mThis if it has none. Adding "abd"
  // beside "abc": "abc" leaves root cell a for cell b of a new plane, the recursion meets it there
  // and splits again, and the third plane holds the two keys in cells c and d.
  if (w->mKeyLen == idx + 1)
    setCell(s->mThis, genTrieCellTypeValue, w->mID);
  else
    setCell(s->mCells[w->mKey[idx + 1]], genTrieCellTypeValue, w->mID);
  // Counts the moved key. The recursion adds one only when the new key takes a free cell or mThis.
  s->mUsedNum = 1;
  if (s->mGetTrieValue(key + 1, keyLen - 1, pTrie, ppVal, idx + 1) == uFalse) {
    // Undoes the split. The cell above still names the old value, so the old key can be found as
    // before.
    pTrie->mPlanes->mReset(s->mID);
    return uFalse;
  }
  // Linked last, when the new plane already holds both keys. The cell was and stays used, so
  // mUsedNum is unchanged.
  setCell(c, genTrieCellTypePlane, s->mID);
  return uTrue;
}

// Follows the same path as mGetTrieValue without changing anything, and gives the value id in
// *valID. Recursion is bounded by the key length, as each level uses up one byte.
Boolean GenTriePlane::mFindValID(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie,
                                 uint32_t *valID, uint32_t idx) {
  if (keyLen == 0) {
    if (mThis.mIsUsed != uTrue) {
      genErrorSet("not used key");
      return uFalse;
    }
    if (mThis.mType != genTrieCellTypeValue) {
      genErrorSet("this cell have invalid type[%u]", static_cast<unsigned>(mThis.mType));
      return uFalse;
    }
    *valID = static_cast<uint32_t>(mThis.mKey);
    return uTrue;
  }
  const GenTrieCell &c = mCells[key[0]];
  if (c.mIsUsed != uTrue) {
    genErrorSet("not used key");
    return uFalse;
  }
  if (c.mType == genTrieCellTypePlane) {
    GenTriePlane *q = pTrie->mPlaneOf(c.mKey, GenTrie::lookupNextPlane);
    if (q == nullptr) return uFalse;
    return q->mFindValID(key + 1, keyLen - 1, pTrie, valID, idx + 1);
  }
  if (c.mType != genTrieCellTypeValue) {
    genErrorSet("unknown cell type [%u]", static_cast<unsigned>(c.mType));
    return uFalse;
  }
  GenTrieValue *w = pTrie->mValueOf(c.mKey, GenTrie::lookupCellValue);
  if (w == nullptr) return uFalse;
  // Reaching a value cell only proves that the bytes up to here match, so the stored key decides.
  // Looking for "abx" when only "abc" is stored ends here.
  if (!sameKey(w, key, keyLen, idx)) {
    genErrorSet("not used key");
    return uFalse;
  }
  *valID = static_cast<uint32_t>(w->mID);
  return uTrue;
}

// Removes a key and gives back planes left empty; *cleared tells the caller that its cell now
// names nothing. With "abc" and "abd" stored, removing "abd" leaves "abc" in the third plane,
// which is not folded back. Removing "abc" then empties that plane and the one above it, and
// clears root cell a.
Boolean GenTriePlane::mReset(const uint8_t *key, uint32_t keyLen, GenTrie *pTrie, Boolean *cleared,
                             uint32_t idx) {
  *cleared = uFalse;
  if (keyLen == 0) {
    if (mThis.mIsUsed != uTrue) {
      genErrorSet("not used key");
      return uFalse;
    }
    // The cell holds the only id at hand, so the value is released before the cell is cleared.
    pTrie->mValues->mReset(mThis.mKey);
    clearCell(mThis);
    --mUsedNum;
  } else {
    GenTrieCell &c = mCells[key[0]];
    if (c.mIsUsed != uTrue) {
      genErrorSet("not used key");
      return uFalse;
    }
    if (c.mType == genTrieCellTypePlane) {
      GenTriePlane *q = pTrie->mPlaneOf(c.mKey, GenTrie::lookupNextPlane);
      if (q == nullptr) return uFalse;
      Boolean qCleared = uFalse;
      if (q->mReset(key + 1, keyLen - 1, pTrie, &qCleared, idx + 1) == uFalse) return uFalse;
      // The lower plane has been given back, so a cell still naming it would lead to a plane no
      // longer in use.
      if (qCleared == uTrue) {
        clearCell(c);
        --mUsedNum;
      }
    } else if (c.mType == genTrieCellTypeValue) {
      GenTrieValue *w = pTrie->mValueOf(c.mKey, GenTrie::lookupCellValue);
      if (w == nullptr) return uFalse;
      if (!sameKey(w, key, keyLen, idx)) {
        genErrorSet("not used key");
        return uFalse;
      }
      pTrie->mValues->mReset(w->mID);
      clearCell(c);
      --mUsedNum;
    } else {
      genErrorSet("unknown cell type [%u]", static_cast<unsigned>(c.mType));
      return uFalse;
    }
  }
  if (mUsedNum == 0) {
    pTrie->mPlanes->mReset(mID);
    *cleared = uTrue;
  }
  return uTrue;
}

// mIsValid becomes uTrue only after the last step. An early return leaves it uFalse, with whatever
// was built left to the destructor. maxValueLen may be 0, and then only empty values fit.
GenTrie::GenTrie(uint32_t maxKeyLen, uint32_t maxValueLen, uint32_t planeNum, uint32_t valueNum)
    : mPlanes(nullptr),
      mValues(nullptr),
      mIsValid(uFalse),
      mMaxKeyLen(maxKeyLen),
      mMaxValueLen(maxValueLen),
      mMaxPlaneNum(planeNum),
      mMaxValueNum(valueNum) {
  if (maxKeyLen == 0 || planeNum == 0 || valueNum == 0) {
    genErrorSet("invalid input. maxKeyLen(%u) planeNum(%u) valueNum(%u)", maxKeyLen, planeNum,
                valueNum);
    return;
  }
  mPlanes = new (std::nothrow) GenTriePlaneUID(0, planeNum, "", static_cast<int32_t>(planeNum));
  if (mPlanes == nullptr || mPlanes->mIsValid != uTrue) {
    int err = errno;
    genErrorSet("new GenTrieePlaneUID() fail. err(%u:%s)", static_cast<unsigned>(err),
                strerror(err));
    return;
  }
  // The trie passes itself on before it is fully built. genTrieValueNewFn reads only the two
  // length limits, which the initializer list has already set.
  mValues = new (std::nothrow)
      GenTrieValueUID(0, valueNum, "", static_cast<int32_t>(valueNum), genTrieValueNewFn, this);
  if (mValues == nullptr || mValues->mIsValid != uTrue) {
    int err = errno;
    genErrorSet("new GenTrieValueUID() fail. err(%u:%s)", static_cast<unsigned>(err),
                strerror(err));
    return;
  }
  // The entry callback cannot fail the table: a value entry without its buffers fails here.
  if (mValueBuffersMissing(0)) return;
  if (mSetRoot() == uFalse) return;
  mIsValid = uTrue;
}

// Also runs after a failed construction, so either table may be null. The buffers go before
// mValues is deleted, because they are reached through its entries.
GenTrie::~GenTrie() {
  if (mValues != nullptr) {
    for (uint32_t slot = 0; slot < mValues->mMaxBucketNum; ++slot) {
      GenTrieValueUIDEntry *e = nullptr;
      if (mValues->mFindEntry(slot, &e) == uTrue && e != nullptr) {
        entryBufferFree(e->mBase.mKey);
        entryBufferFree(e->mBase.mValue);
      }
    }
  }
  delete mValues;
  delete mPlanes;
  mIsValid = uFalse;
}

// Looks only from fromSlot on, so a growth from 8 to 16 slots checks 8 to 15.
bool GenTrie::mValueBuffersMissing(uint32_t fromSlot) const {
  for (uint32_t slot = fromSlot; slot < mValues->mMaxBucketNum; ++slot) {
    GenTrieValueUIDEntry *e = mValues->mEntry[slot];
    if (e == nullptr || e->mBase.mKey == nullptr || e->mBase.mValue == nullptr) return true;
  }
  return false;
}

Boolean GenTrie::mSetRoot() {
  GenTriePlane *root = nullptr;
  // Id 0 is asked for by number, since mGetRoot and mRootForUse look the root up as plane 0.
  if (mPlanes->mPreISet(0, &root, nullptr, nullptr, uFalse) == uFalse) {
    genErrorSet("set root plane fail (%u).", 0u);
    return uFalse;
  }
  root->mInit(0);
  setCell(root->mThis, genTrieCellTypeValue, -1);  // the empty key is taken
  // This one use is never removed, because GenTrie::mReset refuses empty keys. The count of the
  // root therefore stays above 0 and removal does not give the root back.
  root->mUsedNum = 1;
  return uTrue;
}

GenTriePlane *GenTrie::mGetRoot() {
  GenTriePlane *root = nullptr;
  if (mPlanes == nullptr || mPlanes->mFind(0, &root, nullptr) == uFalse) {
    char prev[sizeof(errorData.string)];
    // Keeps the table's text in front, where mRootForUse replaces it with its own.
    snprintf(prev, sizeof(prev), "%s", errorData.string);
    genErrorSet("%s get root plane fail", prev);
    return nullptr;
  }
  return root;
}

GenTriePlane *GenTrie::mRootForUse() {
  GenTriePlane *root = nullptr;
  if (mPlanes == nullptr || mPlanes->mFind(0, &root, nullptr) == uFalse) {
    genErrorSet("this MemoryMap(%p) is invalid. No have root plane", static_cast<void *>(this));
    return nullptr;
  }
  return root;
}

GenTriePlane *GenTrie::mNewPlane() {
  int32_t id = 0;
  GenTriePlane *p = nullptr;
  if (mPlanes->mPreSet(&id, &p, nullptr, nullptr) == uFalse) {
    genErrorSet("new assign plane fail");
    return nullptr;
  }
  // Clears the cells and the count, so that nothing from an earlier use of the plane shows
  // through.
  p->mInit(id);
  return p;
}

GenTrieValue *GenTrie::mNewValue() {
  // mPreSet may enlarge the table. Comparing the slot count before and after shows whether there
  // are new entries to check.
  uint32_t before = mValues->mMaxBucketNum;
  int32_t id = 0;
  GenTrieValue *v = nullptr;
  if (mValues->mPreSet(&id, &v, nullptr, nullptr) == uFalse) {
    genErrorSet("new assign value fail");
    return nullptr;
  }
  // A growth whose new entries did not all get their buffers fails, and no entry without
  // buffers is ever used.
  bool grownBad = mValues->mMaxBucketNum != before && mValueBuffersMissing(before);
  if (!grownBad && (v->mKey == nullptr || v->mValue == nullptr)) {
    // An entry left without buffers by an earlier failed growth gets them on its first use.
    if (v->mKey == nullptr) v->mKey = entryBufferOf(mMaxKeyLen);
    if (v->mValue == nullptr) v->mValue = entryBufferOf(mMaxValueLen);
    if (v->mKey == nullptr || v->mValue == nullptr)
      bufferFailText(v->mKey, mMaxKeyLen, v->mValue, mMaxValueLen);
  }
  if (grownBad || v->mKey == nullptr || v->mValue == nullptr) {
    // Gives the id back, so a failed call leaves no value in use.
    mValues->mReset(id);
    return nullptr;
  }
  v->mID = id;
  return v;
}

// Turns the plane id of a cell into its plane. On failure the words for what are added to the
// table's text, so the message tells which step met the bad id.
GenTriePlane *GenTrie::mPlaneOf(int32_t id, Lookup what) {
  GenTriePlane *p = nullptr;
  if (mPlanes->mFind(id, &p, nullptr) == uFalse) {
    appendError(what, static_cast<uint32_t>(id));
    return nullptr;
  }
  return p;
}

GenTrieValue *GenTrie::mValueOf(int32_t id, Lookup what) {
  GenTrieValue *v = nullptr;
  if (mValues->mFind(id, &v, nullptr) == uFalse) {
    appendError(what, static_cast<uint32_t>(id));
    return nullptr;
  }
  return v;
}

// Adds a new key only; to change a stored value, mReset the key first. *rIdx gets the id that the
// other mFind accepts, and it is written only on success.
Boolean GenTrie::mSet(const void *key, uint32_t keyLen, const void *val, uint32_t valLen,
                      uint32_t *rIdx) {
  if (key == nullptr || keyLen == 0) {
    genErrorSet("invalid null input . key(%p) keyLen(%u)", key, keyLen);
    return uFalse;
  }
  if (valLen != 0 && val == nullptr) {
    genErrorSet("invalid input. valLen(%u) != 0 && val(%p) == 0", valLen, val);
    return uFalse;
  }
  if (keyLen > mMaxKeyLen || valLen > mMaxValueLen) {
    genErrorSet("keyLen(%u) over maxKeyLen(%u) or valLen(%u) over maxValueLen(%u)", keyLen,
                mMaxKeyLen, valLen, mMaxValueLen);
    return uFalse;
  }
  GenTriePlane *root = mRootForUse();
  if (root == nullptr) return uFalse;
  GenTrieValue *v = nullptr;
  if (root->mGetTrieValue(static_cast<const uint8_t *>(key), keyLen, this, &v, 0) == uFalse)
    return uFalse;
  if (rIdx != nullptr) *rIdx = static_cast<uint32_t>(v->mID);
  // The record keeps the whole key, not just the rest below its cell, because sameKey and later
  // splits index it by depth from the start. The limits checked above are the buffer sizes, so
  // both copies fit.
  v->mKeyLen = keyLen;
  memcpy(v->mKey, key, keyLen);
  v->mValLen = valLen;
  if (valLen != 0) memcpy(v->mValue, val, valLen);
  return uTrue;
}

// *val points at the trie's own buffer, not at a copy, and *valLen is needed to read it, as no
// terminator is added.
Boolean GenTrie::mFind(const void *key, uint32_t keyLen, void **val, uint32_t *valLen) {
  if (key == nullptr || keyLen == 0 || val == nullptr || valLen == nullptr) {
    genErrorSet("invalid null input . key(%p) keyLen(%u) val(%p) valLen(%p)", key, keyLen,
                static_cast<void *>(val), static_cast<void *>(valLen));
    return uFalse;
  }
  if (keyLen > mMaxKeyLen) {
    genErrorSet("keyLen(%u) over maxKeyLen(%u)", keyLen, mMaxKeyLen);
    return uFalse;
  }
  GenTriePlane *root = mRootForUse();
  if (root == nullptr) return uFalse;
  uint32_t id = 0;
  if (root->mFindValID(static_cast<const uint8_t *>(key), keyLen, this, &id, 0) == uFalse)
    return uFalse;
  GenTrieValue *v = mValueOf(static_cast<int32_t>(id), GenTrie::lookupFoundValue);
  if (v == nullptr) return uFalse;
  *val = v->mValue;
  *valLen = v->mValLen;
  return uTrue;
}

// Takes the id that mSet gave in *rIdx and goes straight to the value table, without walking the
// planes.
Boolean GenTrie::mFind(uint32_t rIdx, void **val, uint32_t *valLen) {
  if (val == nullptr || valLen == nullptr) {
    genErrorSet("invalid null input, val(%p) valLen(%p)", static_cast<void *>(val),
                static_cast<void *>(valLen));
    return uFalse;
  }
  GenTrieValue *v = nullptr;
  // An index above INT32_MAX would turn negative in the cast, so it is stopped first and gets its
  // own text. When the table lookup fails, the table's text stands.
  if (mValues == nullptr || rIdx > static_cast<uint32_t>(INT32_MAX) ||
      mValues->mFind(static_cast<int32_t>(rIdx), &v, nullptr) == uFalse) {
    if (rIdx > static_cast<uint32_t>(INT32_MAX))
      genErrorSet("Out of Range uid(%d)/(%d,%d)", static_cast<int32_t>(rIdx), 0,
                  mValues != nullptr ? mValues->mMaxBucketIndex : 0);
    return uFalse;
  }
  *val = v->mValue;
  *valLen = v->mValLen;
  return uTrue;
}

Boolean GenTrie::mReset(const void *key, uint32_t keyLen) {
  if (key == nullptr || keyLen == 0) {
    genErrorSet("invalid null input . key(%p) keyLen(%u)", key, keyLen);
    return uFalse;
  }
  if (keyLen > mMaxKeyLen) {
    genErrorSet("keyLen(%u) over maxKeyLen(%u)", keyLen, mMaxKeyLen);
    return uFalse;
  }
  GenTriePlane *root = mRootForUse();
  if (root == nullptr) return uFalse;
  Boolean cleared = uFalse;
  return root->mReset(static_cast<const uint8_t *>(key), keyLen, this, &cleared, 0);
}

// Empties both tables, then sets the root up again, since mSet, mFind by key and mReset start from
// plane 0.
void GenTrie::mClean() {
  if (mPlanes == nullptr || mValues == nullptr) return;
  mPlanes->mClean();
  mValues->mClean();
  mSetRoot();
}
