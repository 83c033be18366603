// Singly linked lists of cons cells: object lists own a copy of each element, pointer lists
// hold pointers and delete the objects in their deleting operations. An instance named N is
// the list class N##List and the cell class N##Cons, made by GEN_OLIST_DECLARE or
// GEN_PLIST_DECLARE.
#pragma once

#include <cstdint>
#include <functional>
#include <new>

#include "base/Gen/GenUtil.h"

// Cell-chain steps shared by both list kinds: L has head, tail and length, and its cells a
// cdr. Only the links move here; what a cell holds is the list's own business.
namespace genlist {

template <class L, class C>
void linkFront(L &l, C *c) {
  c->cdr = l.head;
  l.head = c;
  if (l.tail == nullptr) l.tail = c;
  l.length++;
}

template <class L, class C>
void linkBack(L &l, C *c) {
  c->cdr = nullptr;
  if (l.tail == nullptr)
    l.head = c;
  else
    l.tail->cdr = c;
  l.tail = c;
  l.length++;
}

// Takes the first cell off the chain; the caller has checked that there is one.
template <class L>
auto unlinkFront(L &l) {
  auto *c = l.head;
  l.head = c->cdr;
  if (l.head == nullptr) l.tail = nullptr;
  if (l.length > 0) l.length--;
  return c;
}

template <class L, class C>
void unlinkAfter(L &l, C *prev, C *c) {
  if (prev == nullptr)
    l.head = c->cdr;
  else
    prev->cdr = c->cdr;
  if (l.tail == c) l.tail = prev;
  l.length--;
}

// Cell n counted from 0, or null.
template <class L>
auto cellAt(L &l, int n) -> decltype(l.head) {
  if (n < 0) return nullptr;
  auto *c = l.head;
  for (; c != nullptr && n > 0; n--) c = c->cdr;
  return c;
}

// Puts c in front of the first cell for which goesAfter(c, cell) is false.
template <class L, class C, class F>
void linkSorted(L &l, C *c, F goesAfter) {
  C *prev = nullptr;
  C *cur = l.head;
  while (cur != nullptr && goesAfter(c, cur)) {
    prev = cur;
    cur = cur->cdr;
  }
  c->cdr = cur;
  if (prev == nullptr)
    l.head = c;
  else
    prev->cdr = c;
  if (cur == nullptr) l.tail = c;
  l.length++;
}

// Unlinks the cells that match and hands each to release; stops after the first when asked.
template <class L, class M, class R>
Boolean unlinkIf(L &l, M matches, R release, bool firstOnly) {
  Boolean removed = uFalse;
  auto *prev = decltype(l.head)(nullptr);
  for (auto *c = l.head; c != nullptr;) {
    auto *next = c->cdr;
    if (matches(c)) {
      unlinkAfter(l, prev, c);
      release(c);
      removed = uTrue;
      if (firstOnly) break;
    } else {
      prev = c;
    }
    c = next;
  }
  return removed;
}

// Moves the cells of s behind (or in front of) l's and leaves s empty; false when s has none.
template <class L>
bool spliceBack(L &l, L &s) {
  if (s.head == nullptr) return false;
  if (l.tail == nullptr)
    l.head = s.head;
  else
    l.tail->cdr = s.head;
  l.tail = s.tail;
  l.length += s.length;
  s.init();
  return true;
}

template <class L>
bool spliceFront(L &l, L &s) {
  if (s.head == nullptr) return false;
  s.tail->cdr = l.head;
  if (l.tail == nullptr) l.tail = s.tail;
  l.head = s.head;
  l.length += s.length;
  s.init();
  return true;
}

}  // namespace genlist

template <class T>
class GenOList {
 public:
  typedef Boolean (*CompFn)(T *, T *);
  struct Cons {
    Cons *cdr;
    T car;
  };

  Cons *head;
  Cons *tail;
  int32_t length;

  GenOList() : head(nullptr), tail(nullptr), length(0) {}
  ~GenOList() { freeMember(); }
  GenOList(const GenOList &) = delete;
  GenOList &operator=(const GenOList &) = delete;

  // Empties the header without releasing the cells.
  void init() {
    head = tail = nullptr;
    length = 0;
  }

  void freeMember() {
    for (Cons *c = head; c != nullptr;) {
      Cons *next = c->cdr;
      destroy(c);
      c = next;
    }
    init();
  }

  Boolean push(T *base) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    genlist::linkFront(*this, c);
    return uTrue;
  }

  Boolean endPush(T *base) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    genlist::linkBack(*this, c);
    return uTrue;
  }

  // Hands the first element over to *base; the caller owns what it holds from then on.
  Boolean pop(T *base) {
    if (head == nullptr || base == nullptr) return uFalse;
    Cons *c = genlist::unlinkFront(*this);
    *base = c->car;
    delete c;
    return uTrue;
  }

  // Moves the cells of secondList behind ours and deletes the secondList object, which must
  // come from new.
  void append(GenOList *secondList) {
    if (secondList == nullptr) return;
    if (!genlist::spliceBack(*this, *secondList)) secondList->freeMember();
    delete secondList;
  }

  // Moves the cells of secondList in front of ours and deletes the secondList object.
  void appendHead(GenOList *secondList) {
    if (secondList == nullptr) return;
    if (!genlist::spliceFront(*this, *secondList)) secondList->freeMember();
    delete secondList;
  }

  Boolean nth(T **base, int n) {
    Cons *c = genlist::cellAt(*this, n);
    if (c == nullptr) return uFalse;
    if (base != nullptr) *base = &c->car;
    return uTrue;
  }

  // Goes in front of the first cell for which comp(new, cell) is false.
  Boolean insert(T *base, CompFn comp) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    link(c, comp);
    return uTrue;
  }

  Boolean deleteObj(T *base, CompFn comp) { return remove(base, comp, false); }
  Boolean deleteFirstMatch(T *base, CompFn comp) { return remove(base, comp, true); }

  // Re-inserts every cell in its old order by the insertion rule; allocates nothing.
  Boolean sort(CompFn comp) {
    Cons *c = head;
    init();
    while (c != nullptr) {
      Cons *next = c->cdr;
      link(c, comp);
      c = next;
    }
    return uTrue;
  }

  Boolean carEqual(T *a, T *b) { return a == b ? uTrue : uFalse; }
  void carAssign(T *a, T *b) { *a = *b; }

 private:
  Cons *make(T *base) {
    if (base == nullptr) return nullptr;
    return new (std::nothrow) Cons{nullptr, *base};
  }

  void destroy(Cons *c) {
    genObjRelease(c->car);
    delete c;
  }

  void link(Cons *c, CompFn comp) {
    genlist::linkSorted(*this, c, [comp](Cons *a, Cons *b) { return comp(&a->car, &b->car); });
  }

  Boolean remove(T *base, CompFn comp, bool firstOnly) {
    return genlist::unlinkIf(
        *this, [&](Cons *c) { return comp(&c->car, base) != uFalse; },
        [this](Cons *c) { destroy(c); }, firstOnly);
  }
};

template <class T>
class GenPList {
 public:
  typedef Boolean (*CompFn)(T *, T *);
  struct Cons {
    Cons *cdr;
    T *car;
  };

  Cons *head;
  Cons *tail;
  int32_t length;

  GenPList() : head(nullptr), tail(nullptr), length(0) {}
  ~GenPList() { freePtr(); }
  GenPList(const GenPList &) = delete;
  GenPList &operator=(const GenPList &) = delete;

  // Empties the header without releasing the cells.
  void init() {
    head = tail = nullptr;
    length = 0;
  }

  // Deletes every object pointed to and every cell. An object held by several cells is
  // deleted once: the cells are ordered by address first so that copies lie side by side.
  void freePtr() {
    Cons *c = sortByAddress(head);
    init();
    while (c != nullptr) {
      Cons *next = c->cdr;
      if (next == nullptr || next->car != c->car) destroyObj(c->car);
      delete c;
      c = next;
    }
  }

  // Deletes the cells only; the objects stay with their other owners.
  void freePtrOnly() {
    for (Cons *c = head; c != nullptr;) {
      Cons *next = c->cdr;
      delete c;
      c = next;
    }
    init();
  }

  Boolean push(T **base) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    genlist::linkFront(*this, c);
    return uTrue;
  }

  Boolean endPush(T **base) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    genlist::linkBack(*this, c);
    return uTrue;
  }

  // Takes the first cell off; the object stays and goes to the caller.
  Boolean pop(T **base) {
    if (head == nullptr || base == nullptr) return uFalse;
    Cons *c = genlist::unlinkFront(*this);
    *base = c->car;
    delete c;
    return uTrue;
  }

  // Moves the cells of secondList behind ours and deletes the secondList object, which must
  // come from new.
  void append(GenPList *secondList) {
    if (secondList == nullptr) return;
    if (!genlist::spliceBack(*this, *secondList)) secondList->freePtr();
    delete secondList;
  }

  // Moves the cells of secondList in front of ours and deletes the secondList object.
  void appendHead(GenPList *secondList) {
    if (secondList == nullptr) return;
    if (!genlist::spliceFront(*this, *secondList)) secondList->freePtr();
    delete secondList;
  }

  Boolean nth(T **base, int n) {
    Cons *c = genlist::cellAt(*this, n);
    if (c == nullptr) return uFalse;
    if (base != nullptr) *base = c->car;
    return uTrue;
  }

  // Removes every cell holding *base and deletes the object once.
  Boolean deletePtr(T **base) {
    if (base == nullptr) return uFalse;
    T *obj = *base;
    Boolean removed = unlinkAll(obj);
    if (removed) destroyObj(obj);
    return removed;
  }

  // Removes every cell holding *base; the object stays.
  Boolean deletePtrOnly(T **base) {
    if (base == nullptr) return uFalse;
    return unlinkAll(*base);
  }

  // Removes cell n and deletes its object, unless another cell still holds it.
  Boolean deleteNth(int n) {
    if (n < 0 || head == nullptr) return uFalse;
    Cons *prev = nullptr;
    Cons *c = head;
    for (; c != nullptr && n > 0; n--) {
      prev = c;
      c = c->cdr;
    }
    if (c == nullptr) return uFalse;
    genlist::unlinkAfter(*this, prev, c);
    T *obj = c->car;
    delete c;
    if (!holds(obj)) destroyObj(obj);
    return uTrue;
  }

  // Re-inserts every cell in its old order; it goes in front of the first cell for which
  // comp(new, cell) is false. Allocates nothing.
  Boolean sort(CompFn comp) {
    Cons *c = head;
    init();
    while (c != nullptr) {
      Cons *next = c->cdr;
      genlist::linkSorted(*this, c, [comp](Cons *a, Cons *b) { return comp(a->car, b->car); });
      c = next;
    }
    return uTrue;
  }

  Boolean carEqual(T **a, T **b) { return *a == *b ? uTrue : uFalse; }
  void carAssign(T **a, T **b) { *a = *b; }

 private:
  static void destroyObj(T *obj) {
    if (obj == nullptr) return;
    genObjRelease(*obj);
    delete obj;
  }

  bool holds(T *obj) const {
    for (Cons *c = head; c != nullptr; c = c->cdr)
      if (c->car == obj) return true;
    return false;
  }

  Boolean unlinkAll(T *obj) {
    return genlist::unlinkIf(
        *this, [obj](Cons *c) { return c->car == obj; }, [](Cons *c) { delete c; }, false);
  }

  static Cons *make(T **base) {
    if (base == nullptr) return nullptr;
    return new (std::nothrow) Cons{nullptr, *base};
  }

  // Merge sort of a chain of cells by the address they hold.
  static Cons *sortByAddress(Cons *list) {
    if (list == nullptr || list->cdr == nullptr) return list;
    Cons *slow = list;
    for (Cons *fast = list->cdr; fast != nullptr && fast->cdr != nullptr; fast = fast->cdr->cdr)
      slow = slow->cdr;
    Cons *second = slow->cdr;
    slow->cdr = nullptr;
    Cons *a = sortByAddress(list);
    Cons *b = sortByAddress(second);
    Cons first{nullptr, nullptr};
    Cons *end = &first;
    std::less<T *> less;
    while (a != nullptr && b != nullptr) {
      if (less(b->car, a->car)) {
        end->cdr = b;
        b = b->cdr;
      } else {
        end->cdr = a;
        a = a->cdr;
      }
      end = end->cdr;
    }
    end->cdr = (a != nullptr) ? a : b;
    return first.cdr;
  }
};

#define GEN_OLIST_DECLARE(N, T) \
  using N##List = GenOList<T>;  \
  using N##Cons = GenOList<T>::Cons

#define GEN_PLIST_DECLARE(N, T) \
  using N##List = GenPList<T>;  \
  using N##Cons = GenPList<T>::Cons

extern template class GenOList<GenUInt>;
extern template class GenOList<GenString>;
extern template class GenPList<GenUInt>;
extern template class GenPList<GenString>;

GEN_OLIST_DECLARE(GenUIntO, GenUInt);
GEN_OLIST_DECLARE(GenStringO, GenString);
GEN_PLIST_DECLARE(GenUIntP, GenUInt);
GEN_PLIST_DECLARE(GenStringP, GenString);

// The plain list of GenUInt values.
struct GenUIntCons {
  GenUIntCons *mCdr;
  GenUInt mCar;
};

class GenUIntList {
 public:
  GenUIntCons *mHead;
  GenUIntCons *mTail;
  int32_t mLength;

  GenUIntList() : mHead(nullptr), mTail(nullptr), mLength(0) {}
  ~GenUIntList() { mFree(); }
  GenUIntList(const GenUIntList &) = delete;
  GenUIntList &operator=(const GenUIntList &) = delete;

  Boolean mPush(GenUInt *base);
  Boolean mEndPush(GenUInt *base);
  Boolean mPop(GenUInt *base);
  void mFree();
  void mInit();  // empties the header without releasing the cells
};
