// The holder of one started service library: the library object, the sender of its
// destination and its registration machine.
#pragma once

#include "platform/Oal/AlType.h"

class AlMg;
class AlMgReg;
class AlMgTrsEntity;

class AlMgLib {
 public:
  AlMgLib(AlMg *pMg, OalLib libType, AlMgTrsEntity *pTrsEntity, OaRtn *pRetCode);
  ~AlMgLib();  // deletes the registration machine
  AlMgLib(const AlMgLib &) = delete;
  AlMgLib &operator=(const AlMgLib &) = delete;

  Boolean mIsValid;
  AlMg *mMg;
  void *mEntity;  // the library object, stored by the library's init function
  OalLib mType;
  AlMgTrsEntity *mTrsMnt;  // not owned
  AlMgReg *mRegMnt;        // owned
};
