/*
 * Instantiates the list templates that the header declares extern, and implements the plain
 * GenUInt list, whose cells hold copies of the values. Head and tail are null together when the
 * list is empty, and pushes and pops keep it so.
 */
#include "base/Gen/GenList.h"

template class GenOList<GenUInt>;
template class GenOList<GenString>;
template class GenPList<GenUInt>;
template class GenPList<GenString>;

Boolean GenUIntList::mPush(GenUInt *base) {
  if (base == nullptr) return uFalse;
  GenUIntCons *c = new (std::nothrow) GenUIntCons{mHead, *base};
  if (c == nullptr) return uFalse;
  mHead = c;
  if (mTail == nullptr) mTail = c;
  mLength++;
  return uTrue;
}

Boolean GenUIntList::mEndPush(GenUInt *base) {
  if (base == nullptr) return uFalse;
  GenUIntCons *c = new (std::nothrow) GenUIntCons{nullptr, *base};
  // A failed allocation returns before any link changes.
  if (c == nullptr) return uFalse;
  if (mTail == nullptr)
    mHead = c;
  else
    mTail->mCdr = c;
  mTail = c;
  mLength++;
  return uTrue;
}

Boolean GenUIntList::mPop(GenUInt *base) {
  if (mHead == nullptr || base == nullptr) return uFalse;
  GenUIntCons *c = mHead;
  *base = c->mCar;
  mHead = c->mCdr;
  // Without this, the next mEndPush would write through the deleted cell.
  if (mHead == nullptr) mTail = nullptr;
  if (mLength > 0) mLength--;
  delete c;
  return uTrue;
}

void GenUIntList::mFree() {
  for (GenUIntCons *c = mHead; c != nullptr;) {
    GenUIntCons *next = c->mCdr;
    delete c;
    c = next;
  }
  mInit();
}

void GenUIntList::mInit() {
  mHead = mTail = nullptr;
  mLength = 0;
}
