// Chained hash tables in process memory: U (u32 key) or S (text key), holding the caller's
// pointer (P) or a copy of the element (O). One iterator per table, which survives the removal
// of the entry it stands on. Single-threaded; no locks; failures leave a text in errorData.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenUtil.h"

enum GEN_ITER_STATE : int32_t { IterBefore = 0, IterDuring = 1, IterAfter = 2 };

// Unsigned 32-bit key: hashed as its four bytes in host order.
struct GenHashUKey {
  using Key = uint32_t;
  static uint32_t hash(GenKeyMethodFn fn, Key key, uint32_t n) { return fn(&key, 4, n); }
  static Boolean equal(Key a, Key b) { return a == b ? uTrue : uFalse; }
  static Boolean copy(Key *dst, Key src) {
    *dst = src;
    return uTrue;
  }
  static void release(Key) {}
  static Key none() { return 0; }
  static bool valid(Key) { return true; }
};

// Text key: every entry and a key iteration keep their own copy of the text.
struct GenHashSKey {
  using Key = char *;
  static uint32_t hash(GenKeyMethodFn fn, Key key, uint32_t n) {
    return fn(key, static_cast<uint32_t>(strlen(key)), n);
  }
  static Boolean equal(Key a, Key b) {
    if (a == b) return uTrue;
    if (a == nullptr || b == nullptr) return uFalse;
    return strcmp(a, b) == 0 ? uTrue : uFalse;
  }
  static Boolean copy(Key *dst, Key src) {
    size_t len = strlen(src);
    char *p = new (std::nothrow) char[len + 1];
    if (p == nullptr) return uFalse;
    memcpy(p, src, len + 1);
    *dst = p;
    return uTrue;
  }
  static void release(Key key) { delete[] key; }
  static Key none() { return nullptr; }
  static bool valid(Key key) { return key != nullptr; }
};

// How a P table disposes of an element it owns (a GenString owns its text array).
template <typename T>
inline void genHeapHashDeleteElement(T *p) {
  genObjRelease(*p);
  delete p;
}

// The part shared by the four kinds: buckets, growth, lookup, iteration and iterator repair.
// Obj is T* in the P kinds and T in the O kinds.
template <typename K, typename Obj>
class GenHeapHashCore {
 public:
  using Key = typename K::Key;

  struct Entry {
    Key key;
    Obj obj;
    Entry *chain;
    Entry(Key akey, const Obj &base, Entry *next) : key(akey), obj(base), chain(next) {}
  };

  struct IterState {
    GenHeapHashCore *parent = nullptr;
    GEN_ITER_STATE state = IterBefore;
    Boolean onKey = uFalse;
    int32_t bucket = -1;
    Key key = K::none();
    Boolean thereAlready = uFalse;
    Entry *entry = nullptr;

    // Steps like next without delivering; see next() for the moves.
    Boolean advance(Boolean force) {
      if (parent == nullptr || parent->numEntries == 0) {
        state = IterAfter;
        return uFalse;
      }
      if (state == IterAfter) return uFalse;
      if (thereAlready == uTrue && force == uFalse) {
        thereAlready = uFalse;
        return uTrue;
      }
      return step();
    }

    // Moves the iterator off an entry that is about to be freed, so that nothing is skipped.
    void avoid(Entry *entryArg) {
      if (state != IterDuring || entry != entryArg || entryArg == nullptr) return;
      if (parent->numEntries == 0) {
        state = IterAfter;
      } else if (onKey == uTrue) {
        Entry *e = entryArg->chain;
        while (e != nullptr && K::equal(e->key, key) == uFalse) e = e->chain;
        entry = e;
        if (e == nullptr) state = IterAfter;
      } else if (entryArg->chain != nullptr) {
        entry = entryArg->chain;
      } else {
        entry = nullptr;
        if (!nextBucket()) state = IterAfter;
      }
      thereAlready = uTrue;
    }

    // One move: key iteration along the key's chain, full iteration along chains and buckets.
    Boolean step() {
      if (onKey == uTrue) {
        Entry *e;
        if (state == IterBefore) {
          e = (bucket >= 0 && static_cast<uint32_t>(bucket) < parent->numBuckets)
                  ? parent->first[bucket]
                  : nullptr;
          if (e == nullptr) {
            entry = nullptr;
            state = IterAfter;
            return uFalse;
          }
          state = IterDuring;
        } else {
          e = entry != nullptr ? entry->chain : nullptr;
        }
        while (e != nullptr && K::equal(e->key, key) == uFalse) e = e->chain;
        entry = e;
        if (e == nullptr) {
          state = IterAfter;
          return uFalse;
        }
        return uTrue;
      }
      state = IterDuring;
      if (entry != nullptr && entry->chain != nullptr) {
        entry = entry->chain;
        return uTrue;
      }
      entry = nullptr;
      if (nextBucket()) return uTrue;
      state = IterAfter;
      return uFalse;
    }

    // The head of the first non-empty bucket after `bucket`; at the end bucket = numBuckets.
    bool nextBucket() {
      for (uint32_t b = static_cast<uint32_t>(bucket + 1); b < parent->numBuckets; ++b) {
        if (parent->first[b] != nullptr) {
          bucket = static_cast<int32_t>(b);
          entry = parent->first[b];
          return true;
        }
      }
      bucket = static_cast<int32_t>(parent->numBuckets);
      entry = nullptr;
      return false;
    }

    // Back to the state before any delivery, over the whole table.
    void reset(GenHeapHashCore *table) {
      parent = table;
      state = IterBefore;
      onKey = uFalse;
      bucket = -1;
      K::release(key);
      key = K::none();
      thereAlready = uFalse;
      entry = nullptr;
    }
  };

  uint32_t numBuckets;
  uint32_t numEntries;
  uint32_t maxEntriesPerBucket;
  uint32_t nBits;
  uint32_t mask;
  uint32_t mGrowNum;
  GenKeyMethodFn mMethodFn;
  Entry **first;
  Entry **last;
  IterState iterState;

  GenHeapHashCore(uint32_t n, uint32_t maxEperB, uint32_t growNum, GenKeyMethodFn method) {
    clearFields();
    setUp(n, maxEperB, growNum, method);
  }
  GenHeapHashCore(const GenHeapHashCore &) = delete;
  GenHeapHashCore &operator=(const GenHeapHashCore &) = delete;

  // Sets up on an object that holds no live table; releases nothing it held before.
  void init(uint32_t n, uint32_t maxEperB, uint32_t growNum, GenKeyMethodFn method) {
    clearFields();
    setUp(n, maxEperB, growNum, method);
  }

  // A new empty bucket array of numBuckets heads; the previous array is left as it is.
  Boolean initTable() {
    Entry **arr = newArray(numBuckets);
    if (arr == nullptr) return uFalse;
    first = arr;
    last = first + numBuckets;
    computeBits();
    iterState.reset(this);
    return uTrue;
  }

  // Grows once when the next insertion would have to; adds nothing.
  Boolean preInsert() {
    if (growDue()) return grow();
    return uTrue;
  }

  // One growth step. A growth that cannot get its new array leaves the table as it was.
  Boolean grow() {
    uint32_t oldNum = numBuckets;
    Entry **old = first;
    uint32_t newNum = numBuckets + mGrowNum;
    Entry **arr = newArray(newNum);
    if (arr == nullptr) return uFalse;
    numBuckets = newNum;
    first = arr;
    last = first + numBuckets;
    computeBits();
    iterState.reset(this);
    for (uint32_t b = 0; b < oldNum; ++b) {
      Entry *e = old[b];
      while (e != nullptr) {
        Entry *next = e->chain;
        uint32_t nb = keyHash(e->key);
        e->chain = first[nb];
        first[nb] = e;
        e = next;
      }
    }
    delete[] old;
    return uTrue;
  }

  void rewind() { iterState.reset(this); }

  void rewindKey(Key key) {
    Key copy = K::none();
    if (!K::valid(key)) {
      // A key iteration without a key delivers nothing.
      iterState.reset(this);
      iterState.state = IterAfter;
      genErrorSet("Invalid NULL key for rewindKey()");
      return;
    }
    if (K::copy(&copy, key) == uFalse) {
      // Without a copy of the key the iteration cannot run; it ends at once.
      iterState.reset(this);
      iterState.state = IterAfter;
      genErrorSet("memory allocation fail for rewindKey()");
      return;
    }
    iterState.reset(this);
    iterState.onKey = uTrue;
    iterState.bucket = first != nullptr ? static_cast<int32_t>(keyHash(key)) : -1;
    iterState.key = copy;
  }

  // Chain-length statistics into the text of errorData.
  void checkBuckets() {
    uint32_t buckets = 0, zero = 0, c5 = 0, c9 = 0, c13 = 0, c17 = 0, cMore = 0, sum = 0, max = 0;
    for (Entry **b = first; b != nullptr && b < last; ++b) {
      uint32_t len = 0;
      for (Entry *e = *b; e != nullptr; e = e->chain) ++len;
      ++buckets;
      sum += len;
      if (len > max) max = len;
      if (len == 0)
        ++zero;
      else if (len <= 4)
        ++c5;
      else if (len <= 8)
        ++c9;
      else if (len <= 12)
        ++c13;
      else if (len <= 16)
        ++c17;
      else
        ++cMore;
    }
    uint32_t nonEmpty = buckets - zero;
    uint32_t mean = nonEmpty == 0 ? 0 : sum / nonEmpty;
    genErrorSet("bkt%d Hold:%d zero:%d mean:%d max:%d <5:%d <9:%d <13:%d <17:%d >=17:%d",
                static_cast<int>(buckets), static_cast<int>(numEntries), static_cast<int>(zero),
                static_cast<int>(mean), static_cast<int>(max), static_cast<int>(c5),
                static_cast<int>(c9), static_cast<int>(c13), static_cast<int>(c17),
                static_cast<int>(cMore));
  }

  uint32_t keyHash(Key key) const { return K::hash(mMethodFn, key, numBuckets); }

  static void keyAssign(Key *key1, Key key2) { *key1 = key2; }
  static void keyMAssign(Key *key1, Key key2) {
    if (K::copy(key1, key2) == uFalse) *key1 = K::none();
  }
  static Boolean keyEqual(Key key1, Key key2) { return K::equal(key1, key2); }
  static void keyDelete(Key key) { K::release(key); }

 protected:
  ~GenHeapHashCore() {
    K::release(iterState.key);
    iterState.key = K::none();
    delete[] first;
  }

  bool growDue() const { return numEntries + 1 > numBuckets * maxEntriesPerBucket; }

  // Grows when due, then links a new entry at the head of the key's chain.
  Boolean insertObj(Key key, const Obj &obj, Boolean compVal) {
    if (!K::valid(key)) {
      genErrorSet("Invalid NULL key for insert()");
      return uFalse;
    }
    if (growDue()) grow();                // a growth that fails leaves the table usable as it is
    if (first == nullptr) return uFalse;  // no bucket array could be had; text already set
    uint32_t b = keyHash(key);
    if (compVal == uTrue) {
      for (Entry *e = first[b]; e != nullptr; e = e->chain)
        if (K::equal(e->key, key) == uTrue) return uFalse;
    }
    Key copy = K::none();
    if (K::copy(&copy, key) == uFalse) {
      genErrorSet("memory allocation fail for the key of insert()");
      return uFalse;
    }
    Entry *e = new (std::nothrow) Entry(copy, obj, first[b]);
    if (e == nullptr) {
      K::release(copy);
      genErrorSet("memory allocation fail for the entry of insert()");
      return uFalse;
    }
    first[b] = e;
    ++numEntries;
    return uTrue;
  }

  Entry *find(Key key) const {
    if (first == nullptr || !K::valid(key)) return nullptr;
    for (Entry *e = first[keyHash(key)]; e != nullptr; e = e->chain)
      if (K::equal(e->key, key) == uTrue) return e;
    return nullptr;
  }

  // Unlinks the first entry of the key's chain for which match(entry) holds, repairs the
  // iterator and hands the entry back for the caller to release.
  template <typename Match>
  Entry *unlink(Key key, Match match) {
    if (first == nullptr || !K::valid(key)) return nullptr;
    Entry **link = &first[keyHash(key)];
    for (Entry *e = *link; e != nullptr; link = &e->chain, e = e->chain) {
      if (K::equal(e->key, key) == uTrue && match(e)) {
        *link = e->chain;
        iterState.avoid(e);
        return e;
      }
    }
    return nullptr;
  }

  // Releases every entry through dispose(entry); the iterator is rewound so that it never
  // points at a freed entry.
  template <typename Dispose>
  void clearAll(Dispose dispose) {
    for (Entry **b = first; b != nullptr && b < last; ++b) {
      Entry *e = *b;
      while (e != nullptr) {
        Entry *next = e->chain;
        K::release(e->key);
        dispose(e);
        e = next;
      }
      *b = nullptr;
    }
    numEntries = 0;
    iterState.reset(this);
  }

  Boolean nextEntry(Key *kp, Entry **out) {
    if (numEntries == 0) {
      iterState.state = IterAfter;
      return uFalse;
    }
    if (iterState.state == IterAfter) return uFalse;
    if (iterState.thereAlready == uTrue) {
      iterState.thereAlready = uFalse;
    } else if (iterState.step() == uFalse) {
      return uFalse;
    }
    if (iterState.entry == nullptr) return uFalse;
    if (kp != nullptr) *kp = iterState.entry->key;
    *out = iterState.entry;
    return uTrue;
  }

 private:
  void clearFields() {
    numBuckets = numEntries = maxEntriesPerBucket = nBits = mask = mGrowNum = 0;
    mMethodFn = nullptr;
    first = last = nullptr;
    iterState.parent = nullptr;
    iterState.state = IterBefore;
    iterState.onKey = uFalse;
    iterState.bucket = -1;
    iterState.key = K::none();
    iterState.thereAlready = uFalse;
    iterState.entry = nullptr;
  }

  void setUp(uint32_t n, uint32_t maxEperB, uint32_t growNum, GenKeyMethodFn method) {
    numEntries = 0;
    mGrowNum = growNum != 0 ? growNum : 127;
    numBuckets = n != 0 ? n : 128;
    mMethodFn = method;
    if (mMethodFn == nullptr) mMethodFn = numBuckets < 256 ? genKeyFnLight : genKeyFnDefBelow16Byte;
    maxEntriesPerBucket = maxEperB != 0 ? maxEperB : 4;
    iterState.onKey = uFalse;
    iterState.key = K::none();
    if (initTable() == uFalse) {
      // No bucket array: the table holds nothing and refuses insertions.
      numBuckets = 0;
      first = last = nullptr;
      computeBits();
      iterState.reset(this);
    }
  }

  void computeBits() {
    uint64_t power = 2;
    uint32_t b = 1;
    while (power < numBuckets) {
      power *= 2;
      ++b;
    }
    nBits = b;
    mask = static_cast<uint32_t>(power - 1);
  }

  static Entry **newArray(uint32_t n) {
    Entry **arr = new (std::nothrow) Entry *[n];
    if (arr == nullptr) {
      genErrorSet("memory allocation fail for %u buckets", n);
      return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) arr[i] = nullptr;
    return arr;
  }
};

// P kinds: the entry holds the caller's pointer; the table deletes the element when it removes
// the entry, unless told otherwise (the *Only forms).
template <typename T, typename K>
class GenPHash : public GenHeapHashCore<K, T *> {
  using Core = GenHeapHashCore<K, T *>;

 public:
  using Key = typename K::Key;
  using Entry = typename Core::Entry;
  using IterState = typename Core::IterState;
  using CompFunc = Boolean (*)(T **, T **);

  GenPHash(uint32_t n = 0, uint32_t maxEperB = 0, uint32_t growNum = 0,
           GenKeyMethodFn method = nullptr)
      : Core(n, maxEperB, growNum, method) {}
  ~GenPHash() { freePtr(); }

  Boolean insert(Key key, T **base, Boolean compVal) {
    return this->insertObj(key, *base, compVal);
  }

  Boolean lookup(Key key, T **base) {
    Entry *e = this->find(key);
    if (e == nullptr) return uFalse;
    *base = e->obj;
    return uTrue;
  }

  Boolean deletePtr(Key key, T **base, Boolean compVal, CompFunc compFunc) {
    return remove(key, base, compVal, compFunc, true);
  }
  Boolean deletePtrOnly(Key key, T **base, Boolean compVal, CompFunc compFunc) {
    return remove(key, base, compVal, compFunc, false);
  }

  void freePtr() {
    this->clearAll([](Entry *e) {
      if (e->obj != nullptr) genHeapHashDeleteElement(e->obj);
      delete e;
    });
  }
  void freePtrOnly() {
    this->clearAll([](Entry *e) { delete e; });
  }

  Boolean next(Key *kp, T **base) {
    Entry *e = nullptr;
    if (this->nextEntry(kp, &e) == uFalse) return uFalse;
    *base = e->obj;
    return uTrue;
  }

 private:
  Boolean remove(Key key, T **base, Boolean compVal, CompFunc compFunc, bool deleteElement) {
    Entry *e = this->unlink(key, [&](Entry *cand) {
      if (compVal != uTrue) return true;
      if (compFunc != nullptr) return compFunc(base, &cand->obj) == uTrue;
      return cand->obj == *base;
    });
    if (e == nullptr) return uFalse;
    K::release(e->key);
    if (deleteElement && e->obj != nullptr) genHeapHashDeleteElement(e->obj);
    delete e;
    --this->numEntries;
    return uTrue;
  }
};

// O kinds: the entry holds a copy of the element, destroyed with the entry.
template <typename T, typename K>
class GenOHash : public GenHeapHashCore<K, T> {
  using Core = GenHeapHashCore<K, T>;

 public:
  using Key = typename K::Key;
  using Entry = typename Core::Entry;
  using IterState = typename Core::IterState;
  using CompFunc = Boolean (*)(T *, T *);

  GenOHash(uint32_t n = 0, uint32_t maxEperB = 0, uint32_t growNum = 0,
           GenKeyMethodFn method = nullptr)
      : Core(n, maxEperB, growNum, method) {}
  ~GenOHash() { freeMember(); }

  Boolean insert(Key key, T *base, Boolean compVal) { return this->insertObj(key, *base, compVal); }

  Boolean lookup(Key key, T **base) {
    Entry *e = this->find(key);
    if (e == nullptr) return uFalse;
    *base = &e->obj;
    return uTrue;
  }

  Boolean deleteObj(Key key, T *base, Boolean compVal, CompFunc compFunc) {
    Entry *e = this->unlink(key, [&](Entry *cand) {
      if (compVal != uTrue) return true;
      if (compFunc != nullptr) return compFunc(base, &cand->obj) == uTrue;
      return memcmp(&cand->obj, base, sizeof(T)) == 0;
    });
    if (e == nullptr) {
      genErrorSet("No Data exist for the key");
      return uFalse;
    }
    K::release(e->key);
    genObjRelease(e->obj);
    delete e;
    --this->numEntries;
    return uTrue;
  }

  void freeMember() {
    this->clearAll([](Entry *e) {
      genObjRelease(e->obj);
      delete e;
    });
  }

  Boolean next(Key *kp, T **base) {
    Entry *e = nullptr;
    if (this->nextEntry(kp, &e) == uFalse) return uFalse;
    *base = &e->obj;
    return uTrue;
  }
};

template <typename T>
using GenUPHash = GenPHash<T, GenHashUKey>;
template <typename T>
using GenUOHash = GenOHash<T, GenHashUKey>;
template <typename T>
using GenSPHash = GenPHash<T, GenHashSKey>;
template <typename T>
using GenSOHash = GenOHash<T, GenHashSKey>;

// Declares an instance: the table X and its XEntry and XIterState.
#define GEN_HEAP_HASH_DECLARE(X, Kind, T) \
  using X = Kind<T>;                      \
  using X##Entry = X::Entry;              \
  using X##IterState = X::IterState

GEN_HEAP_HASH_DECLARE(GenUIntUPHash, GenUPHash, GenUInt);
GEN_HEAP_HASH_DECLARE(GenUIntUOHash, GenUOHash, GenUInt);
GEN_HEAP_HASH_DECLARE(GenUIntSPHash, GenSPHash, GenUInt);
GEN_HEAP_HASH_DECLARE(GenUIntSOHash, GenSOHash, GenUInt);
GEN_HEAP_HASH_DECLARE(GenStringUPHash, GenUPHash, GenString);
GEN_HEAP_HASH_DECLARE(GenStringSPHash, GenSPHash, GenString);
GEN_HEAP_HASH_DECLARE(GenStrUOHash, GenUOHash, GenStr);
GEN_HEAP_HASH_DECLARE(GenStrSOHash, GenSOHash, GenStr);
