// Singly linked lists of cons cells: object lists own a copy of each element, pointer lists
// hold pointers and delete the objects in their deleting operations. An instance named N is
// the list class N##List and the cell class N##Cons, made by GEN_OLIST_DECLARE or
// GEN_PLIST_DECLARE.
#pragma once

#include <cstdint>
#include <functional>
#include <new>

#include "base/Gen/GenUtil.h"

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
    c->cdr = head;
    head = c;
    if (tail == nullptr) tail = c;
    length++;
    return uTrue;
  }

  Boolean endPush(T *base) {
    Cons *c = make(base);
    if (c == nullptr) return uFalse;
    if (tail == nullptr)
      head = c;
    else
      tail->cdr = c;
    tail = c;
    length++;
    return uTrue;
  }

  // Hands the first element over to *base; the caller owns what it holds from then on.
  Boolean pop(T *base) {
    if (head == nullptr || base == nullptr) return uFalse;
    Cons *c = head;
    *base = c->car;
    head = c->cdr;
    if (head == nullptr) tail = nullptr;
    if (length > 0) length--;
    delete c;
    return uTrue;
  }

  // Moves the cells of secondList behind ours and deletes the secondList object, which must
  // come from new.
  void append(GenOList *secondList) {
    if (secondList == nullptr) return;
    if (secondList->head != nullptr) {
      if (tail == nullptr)
        head = secondList->head;
      else
        tail->cdr = secondList->head;
      tail = secondList->tail;
      length += secondList->length;
      secondList->init();
    } else {
      secondList->freeMember();
    }
    delete secondList;
  }

  // Moves the cells of secondList in front of ours and deletes the secondList object.
  void appendHead(GenOList *secondList) {
    if (secondList == nullptr) return;
    if (secondList->head != nullptr) {
      secondList->tail->cdr = head;
      if (tail == nullptr) tail = secondList->tail;
      head = secondList->head;
      length += secondList->length;
      secondList->init();
    } else {
      secondList->freeMember();
    }
    delete secondList;
  }

  Boolean nth(T **base, int n) {
    Cons *c = cell(n);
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

  Cons *cell(int n) {
    if (n < 0) return nullptr;
    Cons *c = head;
    for (; c != nullptr && n > 0; n--) c = c->cdr;
    return c;
  }

  void link(Cons *c, CompFn comp) {
    Cons *prev = nullptr;
    Cons *cur = head;
    while (cur != nullptr && comp(&c->car, &cur->car)) {
      prev = cur;
      cur = cur->cdr;
    }
    c->cdr = cur;
    if (prev == nullptr)
      head = c;
    else
      prev->cdr = c;
    if (cur == nullptr) tail = c;
    length++;
  }

  Boolean remove(T *base, CompFn comp, bool firstOnly) {
    Boolean removed = uFalse;
    Cons *prev = nullptr;
    for (Cons *c = head; c != nullptr;) {
      Cons *next = c->cdr;
      if (comp(&c->car, base)) {
        if (prev == nullptr)
          head = next;
        else
          prev->cdr = next;
        if (tail == c) tail = prev;
        length--;
        destroy(c);
        removed = uTrue;
        if (firstOnly) break;
      } else {
        prev = c;
      }
      c = next;
    }
    return removed;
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
    if (base == nullptr) return uFalse;
    Cons *c = new (std::nothrow) Cons{head, *base};
    if (c == nullptr) return uFalse;
    head = c;
    if (tail == nullptr) tail = c;
    length++;
    return uTrue;
  }

  Boolean endPush(T **base) {
    if (base == nullptr) return uFalse;
    Cons *c = new (std::nothrow) Cons{nullptr, *base};
    if (c == nullptr) return uFalse;
    if (tail == nullptr)
      head = c;
    else
      tail->cdr = c;
    tail = c;
    length++;
    return uTrue;
  }

  // Takes the first cell off; the object stays and goes to the caller.
  Boolean pop(T **base) {
    if (head == nullptr || base == nullptr) return uFalse;
    Cons *c = head;
    *base = c->car;
    head = c->cdr;
    if (head == nullptr) tail = nullptr;
    if (length > 0) length--;
    delete c;
    return uTrue;
  }

  // Moves the cells of secondList behind ours and deletes the secondList object, which must
  // come from new.
  void append(GenPList *secondList) {
    if (secondList == nullptr) return;
    if (secondList->head != nullptr) {
      if (tail == nullptr)
        head = secondList->head;
      else
        tail->cdr = secondList->head;
      tail = secondList->tail;
      length += secondList->length;
      secondList->init();
    } else {
      secondList->freePtr();
    }
    delete secondList;
  }

  // Moves the cells of secondList in front of ours and deletes the secondList object.
  void appendHead(GenPList *secondList) {
    if (secondList == nullptr) return;
    if (secondList->head != nullptr) {
      secondList->tail->cdr = head;
      if (tail == nullptr) tail = secondList->tail;
      head = secondList->head;
      length += secondList->length;
      secondList->init();
    } else {
      secondList->freePtr();
    }
    delete secondList;
  }

  Boolean nth(T **base, int n) {
    if (n < 0) return uFalse;
    Cons *c = head;
    for (; c != nullptr && n > 0; n--) c = c->cdr;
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
    if (prev == nullptr)
      head = c->cdr;
    else
      prev->cdr = c->cdr;
    if (tail == c) tail = prev;
    length--;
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
      Cons *prev = nullptr;
      Cons *cur = head;
      while (cur != nullptr && comp(c->car, cur->car)) {
        prev = cur;
        cur = cur->cdr;
      }
      c->cdr = cur;
      if (prev == nullptr)
        head = c;
      else
        prev->cdr = c;
      if (cur == nullptr) tail = c;
      length++;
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
    Boolean removed = uFalse;
    Cons *prev = nullptr;
    for (Cons *c = head; c != nullptr;) {
      Cons *next = c->cdr;
      if (c->car == obj) {
        if (prev == nullptr)
          head = next;
        else
          prev->cdr = next;
        if (tail == c) tail = prev;
        length--;
        delete c;
        removed = uTrue;
      } else {
        prev = c;
      }
      c = next;
    }
    return removed;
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
