// Timer, read, write and St sensors: building, registration, enabling and the accessors.
#include <cstring>

#include "base/Bk/BkPoll.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"

namespace {

// Splits milliseconds so that tv_usec stays below one second: 2500 gives 2 s and 500000 us.
timeval msToTv(uint32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (suseconds_t)(ms % 1000) * 1000;
  return tv;
}

// Keeps the low 32 bits of the address for the %x in the log texts, so on a 64-bit build two
// sensors can print the same number. It is for logs, not for telling sensors apart.
unsigned ptrHex(const void *p) { return (unsigned)(uintptr_t)p; }

// The arrays, maps and sets of a select world hold descriptors 0 to 1023 and priorities 0
// and 1; anything else would write outside them. A poll or epoll back-end grows its entries
// to any descriptor.
bool fdSensorArgsFit(const BkWorld *world, int fd, unsigned pri, const char *kind) {
  // The descriptor limit depends on the kind of world: 1500 is refused in a select world and
  // accepted with a poll or epoll back-end. The priority limit is the same for both, as it indexes
  // arrays of two.
  const bool fdOk = world->sIsSelect() ? (fd >= 0 && fd < FD_SETSIZE) : fd >= 0;
  if (fdOk && pri <= 1) return true;
  ULOG(LIBBK, MIN, "bkWorldRegister : invalid %s fd(%d) pri(%u)", kind, fd, pri);
  return false;
}

// The world-level steps are also called directly: they never write outside the sets.
bool fdFitsSet(const BkWorld *world, int fd) {
  if (fd >= 0 && (fd < FD_SETSIZE || !world->sIsSelect())) return true;
  genErrorSet("Invalid fd(%d)", fd);
  return false;
}

}  // namespace

// ---- constructors ----

BkSensorTimer::BkSensorTimer(BkWorld *pWorld, BkSensorHandleTimer handleTimer, uint32_t initial,
                             uint32_t reload, void *userPtr, uint32_t repeatNum,
                             uint32_t minGuardTime, uint32_t guardNum)
    : mWorld(pWorld),
      mHandleTimer(handleTimer),
      mInitial(initial),
      mReload(reload),
      mRepeatNum(repeatNum),
      mRemainNum(repeatNum),
      mUserPtr(userPtr),
      mReloadTimeVal(msToTv(reload)),
      mMinGuardTime(minGuardTime),
      mGuardTimeVal(msToTv(minGuardTime) + msToTv(reload)),
      mGuardNum(guardNum) {
  // The first expiry counts from the world's eventTime, not from a clock read here. With an
  // initial time of 100 it falls 100 ms after eventTime. Without a world there is no base time and
  // mNextTo is not set here.
  if (pWorld) mNextTo = pWorld->eventTime + msToTv(initial);
}

// Fills a record that is not yet known to a world. The slot id and the back-end entry come later
// from sRegister, which hands back the stored sensor; the record built here can then go out of
// scope.
BkSensorRdFd::BkSensorRdFd(BkWorld *pWorld, BkSensorHandleRdFd handleRdFd, int fd, uint8_t pri,
                           void *userPtr, BkSensorHandleCleanRdFd handleCleanRdFd)
    : mWorld(pWorld),
      mHandleRdFd(handleRdFd),
      mHandleCleanRdFd(handleCleanRdFd),
      mFd(fd),
      mPri(pri),
      mUserPtr(userPtr) {}

// Builds the record alone, as for a read sensor. mEnableIdx, the sensor's place in the enable
// list, is given its value by sRegister.
BkSensorWrFd::BkSensorWrFd(BkWorld *pWorld, BkSensorHandleWrFd handleWrFd, int fd, uint8_t pri,
                           void *userPtr, BkSensorHandleCleanWrFd handleCleanWrRd)
    : mWorld(pWorld),
      mHandleWrFd(handleWrFd),
      mHandleCleanWrFd(handleCleanWrRd),
      mFd(fd),
      mPri(pri),
      mUserPtr(userPtr) {}

// Unlike read and write sensors, an St sensor takes no clean-up handler.
BkSensorStFd::BkSensorStFd(BkWorld *pWorld, BkSensorHandleStFd handleStFd, int fd, uint8_t pri,
                           void *userPtr)
    : mWorld(pWorld), mHandleStFd(handleStFd), mFd(fd), mPri(pri), mUserPtr(userPtr) {}

// ---- option defaults ----

BkRtn bkSensorTimerOptSetDefault(BkSensorTimerOpt *opt) {
  // Fills in workable times, but the handler stays null and is left for the caller. The times are
  // milliseconds, as msToTv takes them: first expiry after 100, then a reload of 100.
  if (!opt) {
    ULOG(LIBBK, MIN, "bkSensorTimerOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mHandleTimer = nullptr;
  opt->mInitial = 100;
  opt->mReload = 100;
  opt->mUserPtr = nullptr;
  opt->mRepeatNum = 0;
  opt->mMinGuardTime = 3000;
  opt->mGuardNum = 3;
  return bkRtn_SUCCESS;
}

// The descriptor of -1 must be replaced: fdSensorArgsFit refuses it, so registering untouched
// options gives bkRtn_BADARG. The handler is not checked at registration. With a poll or epoll
// back-end, bkServeReadyFd answers a ready descriptor whose read handler is null by logging an
// error and calling mForcedDel.
BkRtn bkSensorRdFdOptSetDefault(BkSensorRdFdOpt *opt) {
  if (!opt) {
    ULOG(LIBBK, MIN, "bkSensorRdFdOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mHandleRdFd = nullptr;
  opt->mFd = -1;
  opt->mPri = 1;
  opt->mUserPtr = nullptr;
  opt->mHandleCleanRdFd = nullptr;
  return bkRtn_SUCCESS;
}

// The same defaults as for a read sensor, so mFd and mHandleWrFd are the fields to fill in before
// registering. Priority 1 is the higher of the two values accepted.
BkRtn bkSensorWrFdOptSetDefault(BkSensorWrFdOpt *opt) {
  if (!opt) {
    ULOG(LIBBK, MIN, "bkSensorWrFdOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mHandleWrFd = nullptr;
  opt->mFd = -1;
  opt->mPri = 1;
  opt->mUserPtr = nullptr;
  opt->mHandleCleanWrFd = nullptr;
  return bkRtn_SUCCESS;
}

// Here too the -1 makes a forgotten descriptor fail at registration instead of reaching the select
// sets.
BkRtn bkSensorStFdOptSetDefault(BkSensorStFdOpt *opt) {
  if (!opt) {
    ULOG(LIBBK, MIN, "bkSensorStFdOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mHandleStFd = nullptr;
  opt->mFd = -1;
  opt->mPri = 1;
  opt->mUserPtr = nullptr;
  return bkRtn_SUCCESS;
}

// ---- world steps ----

BkSensorTimer *BkWorld::sRegister(BkSensorTimer *sensor) {
  if (!sTimerArray) {
    genErrorSet("no timer array");
    return nullptr;
  }
  uint32_t id = 0;
  // From here on work goes on with the stored sensor t, not the caller's record: the id and the
  // registration number have to be in the slot that later calls are given.
  BkSensorTimer *t = sTimerArray->mSet(sensor, nullptr, &id);
  if (!t) return nullptr;
  // The slot number is what sUnregister passes to mReset to release the timer.
  t->mId = id;
  // The number grows with every timer registered, so two timers that use the same slot one after
  // the other still differ in mRegNum.
  t->mRegNum = ++sTimerRegSeq;
  ULOG(LIBBK, INFO, "BkSensorTimer[%x,%d] sRegister", ptrHex(t), (int)id);
  return t;
}

BkSensorRdFd *BkWorld::sRegister(BkSensorRdFd *sensor) {
  if (!fdFitsSet(this, sensor->mFd)) return nullptr;
  BkSensorRdFdArray *arr = sensor->mPri <= 1 ? sRdFdArray[sensor->mPri] : nullptr;
  // The descriptor-to-slot map is demanded in a select world alone, where the end of this method
  // writes to it. A poll or epoll world finds sensors through its back-end entries and may lack
  // the map.
  if (!arr || (sIsSelect() && !sFd2RdArrayIdxArray[sensor->mPri])) {
    genErrorSet("no read sensor array for pri(%d)", (int)sensor->mPri);
    return nullptr;
  }
  uint32_t id = 0;
  BkSensorRdFd *s = arr->mSet(sensor, nullptr, &id);
  if (!s) return nullptr;
  s->mId = id;
  // Null means "not in a back-end". sEnableBackend, sDisableBackend and sUnregisterBackend all
  // decide by this pointer, so it must not keep a value from the record passed in.
  s->mSensorRW = nullptr;
  if (s->mFd > sRdFdMaxFd) sRdFdMaxFd = s->mFd;
  if (!sIsSelect()) {
    // With a back-end, the sensor joins the entry of its descriptor and the method ends in this
    // branch; the map and the select bits below are left alone.
    if (!sRegisterBackend(s->mFd, s, nullptr, &s->mSensorRW, "sRegisterRd")) {
      // Nobody gets a pointer to this sensor: its slot goes back.
      arr->mReset(id);
      return nullptr;
    }
    ULOG(LIBBK, INFO, "BkSensorRdFd[%x,%d] sRegister", ptrHex(s), (int)id);
    return s;
  }
  ULOG(LIBBK, INFO, "BkSensorRdFd[%x,%d] sRegister", ptrHex(s), (int)id);
  // Lets a descriptor and priority lead to the slot: a sensor for descriptor 12 in slot 3 puts 3
  // at index 12 of its priority's map. sUnregister puts -1 back.
  sFd2RdArrayIdxArray[s->mPri][s->mFd] = (int32_t)id;
  sFd2RdArrayIdxArrayHoldNum[s->mPri]++;
  // A disabled sensor keeps its slot and its map entry but stays out of the read set until mEnable
  // sets the bit.
  if (s->mEnabled) FD_SET(s->mFd, &sRdFdBits);
  return s;
}

BkSensorWrFd *BkWorld::sRegister(BkSensorWrFd *sensor) {
  if (!fdFitsSet(this, sensor->mFd)) return nullptr;
  BkSensorWrFdArray *arr = sensor->mPri <= 1 ? sWrFdArray[sensor->mPri] : nullptr;
  BkSensorEnableArray *en = sensor->mPri <= 1 ? sWrFdEnableArray[sensor->mPri] : nullptr;
  // Both tables are required in every kind of world, although the enable list is filled in the
  // select case alone.
  if (!arr || !en) {
    genErrorSet("no write sensor array for pri(%d)", (int)sensor->mPri);
    return nullptr;
  }
  uint32_t id = 0;
  BkSensorWrFd *s = arr->mSet(sensor, nullptr, &id);
  if (!s) return nullptr;
  s->mId = id;
  s->mSensorRW = nullptr;
  // -1 means "not in the enable list". It has to be set before the listing below, because mEnable
  // lists a sensor when the index is negative and sUnregister looks at the list when it is not.
  s->mEnableIdx = -1;
  if (s->mFd > sWrFdMaxFd) sWrFdMaxFd = s->mFd;
  if (!sIsSelect()) {
    if (!sRegisterBackend(s->mFd, nullptr, s, &s->mSensorRW, "sRegisterWr")) {
      arr->mReset(id);
      return nullptr;
    }
    ULOG(LIBBK, INFO, "BkSensorWrFd[%x,%d] sRegister", ptrHex(s), (int)id);
    return s;
  }
  ULOG(LIBBK, INFO, "BkSensorWrFd[%x,%d] sRegister", ptrHex(s), (int)id);
  if (s->mEnabled) {
    uint32_t pos = 0;
    // The enable list holds slot ids, not pointers, and pos tells where the id went. A sensor in
    // slot 7 listed at position 2 gets mEnableIdx 2, and the list holds 7 there.
    if (!en->mSet(&id, nullptr, &pos)) {
      ULOG(APP, CRIT, "ERROR:BkWorld::sWrFdEnableArray[%d]->mSet(%d)Fail. err(%s)", (int)s->mPri,
           (int)id, errorData.string);
      // Nobody can reach this sensor without a pointer: give the slot back.
      arr->mReset(id);
      return nullptr;
    }
    s->mEnableIdx = (int32_t)pos;
    // The bit is set after the listing has succeeded, so a registration that fails above leaves no
    // trace of this sensor in the write set.
    FD_SET(s->mFd, &sWrFdBits);
  }
  return s;
}

BkSensorStFd *BkWorld::sRegister(BkSensorStFd *sensor) {
  // St sensors live in the select sets whatever the world.
  if (sensor->mFd < 0 || sensor->mFd >= FD_SETSIZE) {
    genErrorSet("Invalid fd(%d)", sensor->mFd);
    return nullptr;
  }
  // St sensors are kept in two halves, enabled and disabled, with one table per priority in each.
  // mIsEnable picks the half; sExchange is what moves a sensor between them.
  BkSensorStFdArray *arr = nullptr;
  if (sensor->mPri <= 1)
    arr = sensor->mIsEnable ? sStEnFdArray[sensor->mPri] : sStDiFdArray[sensor->mPri];
  if (!arr) {
    ULOG(LIBBK, MIN, "Invalid NULL stFdArray[%d] isEnable(%d)", (int)sensor->mPri,
         (int)sensor->mIsEnable);
    genErrorSet("Invalid NULL stFdArray[%d]", (int)sensor->mPri);
    return nullptr;
  }
  uint32_t id = 0;
  BkSensorStFd *s = arr->mSet(sensor, nullptr, &id);
  if (!s) return nullptr;
  s->mId = id;
  ULOG(LIBBK, INFO, "BkSensorStFd[%x,%d] sRegister", ptrHex(s), (int)id);
  if (s->mIsEnable) {
    // An enabled St sensor is watched through the read set, so its bit goes into both: sRdFdBits
    // for the wait and sStEnFdBits for the St sensors alone.
    FD_SET(s->mFd, &sRdFdBits);
    FD_SET(s->mFd, &sStEnFdBits);
    if (s->mFd > sStEnFdMaxFd) sStEnFdMaxFd = s->mFd;
  }
  return s;
}

void BkWorld::sUnregister(BkSensorTimer *sensor) {
  if (sTimerArray && sTimerArray->mReset(sensor->mId)) {
    ULOG(LIBBK, INFO, "BkSensorTimer[%x,%d] sUnregister", ptrHex(sensor), (int)sensor->mId);
  } else {
    // The table's error text is used only when there is a table; otherwise no mReset has run and
    // errorData could hold the text of an older failure.
    ULOG(APP, CRIT, "ERROR:BkSensorTimer[%x,%d] sUnregister err(%s)", ptrHex(sensor),
         (int)sensor->mId, sTimerArray ? errorData.string : "no timer array");
  }
}

void BkWorld::sUnregister(BkSensorRdFd *sensor) {
  // Pending state and the back-end entry are given up while the sensor still has its slot. Were
  // the slot released first, the entry could go on naming a sensor whose slot has a new owner.
  sClearRdPending(sensor);
  sUnregisterBackend(sensor->mFd, sensor, nullptr, &sensor->mSensorRW);
  BkSensorRdFdArray *arr = sensor->mPri <= 1 ? sRdFdArray[sensor->mPri] : nullptr;
  if (arr && arr->mReset(sensor->mId)) {
    ULOG(LIBBK, INFO, "BkSensorRdFd[%x,%d] sUnregister", ptrHex(sensor), (int)sensor->mId);
    // The bit in sRdFdBits is not cleared here, since St sensors share that set. The flag says
    // that the set has to be worked out again.
    sRdFdRedoFds = uTrue;
    int32_t *map = sFd2RdArrayIdxArray[sensor->mPri];
    // The map may be missing outside a select world, and a back-end descriptor may lie beyond its
    // end, hence both checks.
    if (map && sensor->mFd >= 0 && (uint32_t)sensor->mFd < sFd2RdArrayIdxArrayMaxNum) {
      map[sensor->mFd] = -1;
      // A registration with a back-end returns before counting itself, so the count can be 0 here
      // and must not be taken below that.
      if (sFd2RdArrayIdxArrayHoldNum[sensor->mPri] > 0) sFd2RdArrayIdxArrayHoldNum[sensor->mPri]--;
    }
  } else {
    ULOG(APP, CRIT, "ERROR:BkSensorRdFd[%x,%d] sUnregister err(%s)", ptrHex(sensor),
         (int)sensor->mId, arr ? errorData.string : "no array");
  }
}

void BkWorld::sUnregister(BkSensorWrFd *sensor) {
  sUnregisterBackend(sensor->mFd, nullptr, sensor, &sensor->mSensorRW);
  const uint8_t pri = sensor->mPri;
  BkSensorWrFdArray *arr = pri <= 1 ? sWrFdArray[pri] : nullptr;
  // Read what is needed before the slot is freed: the record may be the slot itself.
  const uint32_t id = sensor->mId;
  const int32_t enableIdx = sensor->mEnableIdx;
  if (arr && arr->mReset(id)) {
    ULOG(LIBBK, INFO, "BkSensorWrFd[%x,%d] sUnregister", ptrHex(sensor), (int)id);
    sWrFdRedoFds = uTrue;
  } else {
    ULOG(APP, CRIT, "ERROR:BkSensorWrFd[%x,%d] sUnregister err(%s)", ptrHex(sensor), (int)id,
         arr ? errorData.string : "no array");
  }
  BkSensorEnableArray *en = pri <= 1 ? sWrFdEnableArray[pri] : nullptr;
  if (en && enableIdx >= 0) {
    uint32_t *listed = nullptr;
    // The position is released only if it still lists this sensor's id. A position that now holds
    // another sensor's id is left as it is, otherwise that sensor would drop out of the list.
    if (en->mFind((uint32_t)enableIdx, &listed, nullptr) && *listed == id) {
      en->mReset((uint32_t)enableIdx);
      sensor->mEnableIdx = -1;
    }
  }
}

void BkWorld::sUnregister(BkSensorStFd *sensor) {
  // The priority and the half are read before mReset, because they are still needed once the slot
  // has been released.
  const uint8_t pri = sensor->mPri;
  const bool enabledHalf = sensor->mIsEnable;
  BkSensorStFdArray *arr = nullptr;
  if (pri <= 1) arr = enabledHalf ? sStEnFdArray[pri] : sStDiFdArray[pri];
  // Only the enabled half has bits in the sets. The read bit may also belong to a read sensor on
  // the same descriptor, so a successful release below flags the read set to be worked out again.
  if (enabledHalf && sensor->mFd >= 0 && sensor->mFd < FD_SETSIZE) {
    FD_CLR(sensor->mFd, &sStEnFdBits);
    FD_CLR(sensor->mFd, &sRdFdBits);
  }
  if (arr && arr->mReset(sensor->mId)) {
    ULOG(LIBBK, INFO, "BkSensorStFd[%x,%d] sUnregister", ptrHex(sensor), (int)sensor->mId);
    if (enabledHalf) sRdFdRedoFds = uTrue;
  } else {
    ULOG(APP, CRIT, "ERROR:BkSensorStFd[%x,%d] sUnregister err(%s)", ptrHex(sensor),
         (int)sensor->mId, arr ? errorData.string : "no array");
  }
}

// Moves an St sensor to the other half and returns its new address. The slot id stays the same in
// both halves, but the old pointer names a released slot after a successful move.
BkSensorStFd *BkWorld::sExchange(BkSensorStFd *sensor) {
  const uint8_t pri = sensor->mPri;
  if (pri > 1) {
    ULOG(LIBBK, MIN, "sensor pri(%d) Invalid", (int)pri);
    return nullptr;
  }
  const bool toEnabled = !sensor->mIsEnable;
  BkSensorStFdArray *target = toEnabled ? sStEnFdArray[pri] : sStDiFdArray[pri];
  BkSensorStFdArray *source = toEnabled ? sStDiFdArray[pri] : sStEnFdArray[pri];
  const char *targetName = toEnabled ? "sStEnFdArray" : "sStDiFdArray";
  const char *sourceName = toEnabled ? "sStDiFdArray" : "sStEnFdArray";
  if (!target || !source) {
    ULOG(LIBBK, MIN, "Invalid NULL stFdArray[%d] isEnable(%d)", (int)pri, (int)toEnabled);
    return nullptr;
  }
  const uint32_t id = sensor->mId;
  // The copy is made before the old slot is released, so when the target refuses it the sensor is
  // still registered where it was.
  BkSensorStFd *copy = target->mISet(sensor, id, nullptr, uFalse);
  if (!copy) {
    ULOG(LIBBK, MIN, "%s[%d]->mISet(%d) Fail. err(%s)", targetName, (int)pri, (int)id,
         errorData.string);
    return nullptr;
  }
  ULOG(LIBBK, INFO, "%s[%d]->mISet(%d) OK. hold(%d) max(%d)", targetName, (int)pri, (int)id,
       (int)target->mHoldNum, (int)target->mMaxEleNum);
  if (!source->mReset(id)) {
    ULOG(LIBBK, MIN, "srcFdArray->mReset(%d) Fail. err(%s)", (int)id, errorData.string);
    return nullptr;
  }
  ULOG(LIBBK, INFO, "%s[%d]->mReset(%d) OK. hold(%d) max(%d)", sourceName, (int)pri, (int)id,
       (int)source->mHoldNum, (int)source->mMaxEleNum);
  const int fd = copy->mFd;
  if (toEnabled) {
    // The copy arrives with the flag of the half it left. It must be turned over, because
    // sUnregister and the next sExchange choose the table by it.
    copy->mIsEnable = uTrue;
    FD_SET(fd, &sRdFdBits);
    FD_SET(fd, &sStEnFdBits);
    if (fd > sStEnFdMaxFd) sStEnFdMaxFd = fd;
  } else {
    copy->mIsEnable = uFalse;
    FD_CLR(fd, &sRdFdBits);
    FD_CLR(fd, &sStEnFdBits);
    // The highest descriptor can go down when a sensor leaves, so it is searched again over both
    // priorities. With 5, 9 and 12 enabled, taking 12 away gives 9; with nothing left it stays -1.
    sStEnFdMaxFd = -1;
    for (int p = 0; p < 2; p++) {
      BkSensorStFdArray *en = sStEnFdArray[p];
      for (uint32_t i = 0; en && i < en->mMaxEleId; i++) {
        BkSensorStFdArrayEle *ele = en->mArray[i];
        // Being in the enabled half is not enough: a sensor there that was switched off with
        // mDisable has mEnabled 0 and does not count for the maximum.
        if (ele->mIsUsed && ele->mObj.mEnabled && ele->mObj.mFd > sStEnFdMaxFd)
          sStEnFdMaxFd = ele->mObj.mFd;
      }
    }
  }
  return copy;
}

// ---- back-end steps of the read and write sensors ----

bool BkWorld::sRegisterBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwOut,
                               const char *who) {
  // The epoll back-end goes first if the world has one, then poll. On failure *rwOut is not
  // written and the error text is set for the caller to log.
  BkSensorRW *rw = nullptr;
  if (sSensorDevPoll) {
    rw = sSensorDevPoll->mAdd(fd, rd, wr);
    if (!rw) {
      ULOG(LIBBK, MIN, "<BkWorld::%s> rw = sSensorDevPoll->mAdd(%d) Fail", who, fd);
      genErrorSet("sSensorDevPoll->mAdd(%d) Fail", fd);
      return false;
    }
  } else if (sSensorPoll) {
    rw = sSensorPoll->mAdd(fd, rd, wr);
    if (!rw) {
      ULOG(LIBBK, MIN, "<BkWorld::%s> rw = sSensorPoll->mAdd(%d) Fail", who, fd);
      genErrorSet("sSensorPoll->mAdd(%d) Fail", fd);
      return false;
    }
    // The callback exists for the poll back-end alone. It gets the whole interest of the
    // descriptor, not just the new side: adding a write sensor next to a read sensor reports
    // POLLIN | POLLOUT.
    if (sPollFdEvtFn) {
      pollfd p = {fd, (short)bkSensorRWInterest(rw), 0};
      sPollFdEvtFn(&p, rw);
    }
  }
  *rwOut = rw;
  return true;
}

// A null entry means the sensor is disabled or was not put in a back-end, so there is nothing to
// remove and no callback. Otherwise the pointer is null afterwards, even when the back-end reports
// a failure.
void BkWorld::sUnregisterBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo) {
  BkSensorRW *rw = *rwIo;
  if (!rw) return;
  if (sSensorDevPoll) {
    if (!sSensorDevPoll->mDel(fd, rd, wr))
      ULOG(LIBBK, MIN, "<BkWorld::sUnregister> sSensorDevPoll->mDel(%d) Fail", fd);
  } else if (sSensorPoll) {
    // Handed to mDel for the events still asked of the descriptor, and passed on to the callback.
    // It starts at 0, meaning no interest.
    short remaining = 0;
    if (!sSensorPoll->mDel(fd, rd, wr, &remaining))
      ULOG(LIBBK, MIN, "<BkWorld::sUnregister> sSensorPoll->mDel(%d) Fail", fd);
    if (sPollFdEvtFn) {
      pollfd p = {fd, remaining, 0};
      sPollFdEvtFn(&p, rw);
    }
  }
  *rwIo = nullptr;
}

// A sensor that already has an entry is enabled, so a second call changes nothing. After a failure
// the pointer is null and a later call tries again.
void BkWorld::sEnableBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo) {
  if (*rwIo) return;
  BkSensorRW *rw = nullptr;
  if (sSensorDevPoll)
    rw = sSensorDevPoll->mEnableSensor(fd, rd, wr);
  else if (sSensorPoll)
    rw = sSensorPoll->mEnableSensor(fd, rd, wr);
  if (!rw) ULOG(LIBBK, MIN, "<BkWorld::sEnable> mEnableSensor(%d) Fail", fd);
  *rwIo = rw;
}

// The reverse of sEnableBackend. If the back-end refuses, the pointer is kept: the sensor still
// counts as enabled and a later call can try again.
void BkWorld::sDisableBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo) {
  if (!*rwIo) return;
  Boolean ok = uFalse;
  if (sSensorDevPoll)
    ok = sSensorDevPoll->mDisableSensor(fd, rd, wr);
  else if (sSensorPoll)
    ok = sSensorPoll->mDisableSensor(fd, rd, wr);
  if (ok)
    *rwIo = nullptr;
  else
    ULOG(LIBBK, MIN, "<BkWorld::sDisable> mDisableSensor(%d) Fail", fd);
}

// ---- flat registration ----

BkRtn bkWorldRegister(BkWorld *world, BkSensorTimerOpt *opt, BkSensorTimer **newTimer) {
  // Builds the timer on the stack and gives the caller the address of the stored one. *newTimer is
  // written on success alone, and a refusal by sRegister, whatever its cause, comes back as
  // bkRtn_RLIMIT.
  if (!world || !opt || !newTimer) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid input(%p,%p,%p)", (void *)world, (void *)opt,
         (void *)newTimer);
    return bkRtn_BADARG;
  }
  BkSensorTimer sensor(world, opt->mHandleTimer, opt->mInitial, opt->mReload, opt->mUserPtr,
                       opt->mRepeatNum, opt->mMinGuardTime, opt->mGuardNum);
  BkSensorTimer *t = world->sRegister(&sensor);
  if (!t) {
    ULOG(APP, CRIT, "ERROR:BkSensorTimer[%x,%d] sRegister err(%s)", 0u, 0, errorData.string);
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  *newTimer = t;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld *world, BkSensorRdFdOpt *opt, BkSensorRdFd **newRdFd) {
  if (!world || !opt || !newRdFd) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid input(%p,%p,%p)", (void *)world, (void *)opt,
         (void *)newRdFd);
    return bkRtn_BADARG;
  }
  // The priority is checked here as an unsigned, before the constructor takes it as a uint8_t,
  // where 257 would turn into 1.
  if (!fdSensorArgsFit(world, opt->mFd, opt->mPri, "rd")) return bkRtn_BADARG;
  BkSensorRdFd sensor(world, opt->mHandleRdFd, opt->mFd, opt->mPri, opt->mUserPtr,
                      opt->mHandleCleanRdFd);
  BkSensorRdFd *s = world->sRegister(&sensor);
  if (!s) {
    ULOG(APP, CRIT, "ERROR:BkSensorRdFd[%x,%d] sRegister err(%s)", 0u, 0, errorData.string);
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  *newRdFd = s;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld *world, BkSensorWrFdOpt *opt, BkSensorWrFd **newWrFd) {
  if (!world || !opt || !newWrFd) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid input(%p,%p,%p)", (void *)world, (void *)opt,
         (void *)newWrFd);
    return bkRtn_BADARG;
  }
  // Bad arguments end here as bkRtn_BADARG; a missing table or a full one shows up below as
  // bkRtn_RLIMIT.
  if (!fdSensorArgsFit(world, opt->mFd, opt->mPri, "wr")) return bkRtn_BADARG;
  BkSensorWrFd sensor(world, opt->mHandleWrFd, opt->mFd, opt->mPri, opt->mUserPtr,
                      opt->mHandleCleanWrFd);
  BkSensorWrFd *s = world->sRegister(&sensor);
  if (!s) {
    ULOG(APP, CRIT, "ERROR:BkSensorWrFd[%x,%d] sRegister err(%s)", 0u, 0, errorData.string);
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  *newWrFd = s;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld *world, BkSensorStFdOpt *opt, BkSensorStFd **newStFd) {
  if (!world || !opt || !newStFd) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid input(%p,%p,%p)", (void *)world, (void *)opt,
         (void *)newStFd);
    return bkRtn_BADARG;
  }
  // In a poll or epoll world this lets descriptors of FD_SETSIZE and above through, but sRegister
  // refuses them for St sensors. Such a call therefore returns bkRtn_RLIMIT, not bkRtn_BADARG.
  if (!fdSensorArgsFit(world, opt->mFd, opt->mPri, "st")) return bkRtn_BADARG;
  BkSensorStFd sensor(world, opt->mHandleStFd, opt->mFd, opt->mPri, opt->mUserPtr);
  // The disabled half of the priority has to exist, whichever half sRegister then picks from
  // mIsEnable.
  if (!world->sStDiFdArray[sensor.mPri]) {
    ULOG(LIBBK, MIN, "Invalid NULL stFdArray[%d] isEnable(%d)", (int)sensor.mPri, 0);
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  BkSensorStFd *s = world->sRegister(&sensor);
  if (!s) {
    ULOG(APP, CRIT, "ERROR:BkSensorStFd[%x,%d] sRegister err(%s)", 0u, 0, errorData.string);
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  *newStFd = s;
  return bkRtn_SUCCESS;
}

// Success means the arguments were not null. sUnregister returns nothing, so a table that refuses
// to release the slot shows up in the log and not in the result.
BkRtn bkWorldUnregister(BkWorld *world, BkSensorTimer *sensor) {
  if (!world || !sensor) {
    ULOG(LIBBK, MIN, "bkWorldUnregister : invalid input (%p,%p)", (void *)world, (void *)sensor);
    return bkRtn_BADARG;
  }
  world->sUnregister(sensor);
  return bkRtn_SUCCESS;
}

BkRtn bkWorldUnregister(BkWorld *world, BkSensorRdFd *sensor) {
  if (!world || !sensor) {
    ULOG(LIBBK, MIN, "bkWorldUnregister : invalid input(%p,%p)", (void *)world, (void *)sensor);
    return bkRtn_BADARG;
  }
  world->sUnregister(sensor);
  return bkRtn_SUCCESS;
}

BkRtn bkWorldUnregister(BkWorld *world, BkSensorWrFd *sensor) {
  if (!world || !sensor) {
    ULOG(LIBBK, MIN, "bkWorldUnregister : invalid input(%p,%p)", (void *)world, (void *)sensor);
    return bkRtn_BADARG;
  }
  world->sUnregister(sensor);
  return bkRtn_SUCCESS;
}

// After bkWorldExchange the pointer to pass is the one it returned, since the sensor lives in a
// different table from then on.
BkRtn bkWorldUnregister(BkWorld *world, BkSensorStFd *sensor) {
  if (!world || !sensor) {
    ULOG(LIBBK, MIN, "bkWorldUnregister : invalid input(%p,%p)", (void *)world, (void *)sensor);
    return bkRtn_BADARG;
  }
  world->sUnregister(sensor);
  return bkRtn_SUCCESS;
}

// On success the caller must go on with *newSt and drop the old pointer. On failure *newSt is not
// written.
BkRtn bkWorldExchange(BkWorld *world, BkSensorStFd *sensor, BkSensorStFd **newSt) {
  if (!world || !sensor || !newSt) {
    ULOG(LIBBK, MIN, "bkWorldExchange : invalid input(%p,%p,%p)", (void *)world, (void *)sensor,
         (void *)newSt);
    return bkRtn_BADARG;
  }
  BkSensorStFd *copy = world->sExchange(sensor);
  if (!copy) {
    ULOG(LIBBK, MIN, "bkWorldExchange : exchange fail");
    return bkRtn_RLIMIT;
  }
  *newSt = copy;
  return bkRtn_SUCCESS;
}

// ---- sensor operations ----

void BkSensorTimer::mEnable() {
  // Starts a full reload period from now, so time spent disabled is not made up for and the
  // initial delay is not used again. With a reload of 100 the timer is due 100 ms after eventTime.
  if (mWorld) mNextTo = mWorld->eventTime + mReloadTimeVal;
  mEnabled = 1;
}

// mNextTo keeps its old value while the timer is off; mEnable sets a new one.
void BkSensorTimer::mDisable() { mEnabled = 0; }

void BkSensorTimer::mChangeReload(uint32_t reload) {
  // With a poll or epoll back-end a reload of 0 or 1 is raised to 2, so mReload can differ from
  // the value asked for.
  if (mWorld && (mWorld->sSensorPoll || mWorld->sSensorDevPoll) && reload < 2) {
    ULOG(LIBBK, INFO, "the minimum reload(%d) value is 2", (int)reload);
    reload = 2;
  }
  mReload = reload;
  // The guard time follows the reload upwards only. With a guard number of 3 and a minimum of
  // 3000, a reload of 2000 gives 6000 and raises it to 6 s, while 500 gives 1500 and changes
  // nothing. Going back from 2000 to 500 keeps the 6 s.
  uint32_t g = mGuardNum * reload;
  if (g > mMinGuardTime) {
    mMinGuardTime = g;
    mGuardTimeVal = msToTv(g);
  }
  mReloadTimeVal = msToTv(reload);
  // The new period starts at once, in place of what was left of the old one. mEnabled is
  // untouched, so a disabled timer stays disabled.
  if (mWorld) mNextTo = mWorld->eventTime + mReloadTimeVal;
}

void BkSensorRdFd::mEnable() {
  // With a back-end, mSensorRW tells whether the sensor is enabled; mEnabled is neither read nor
  // changed on this path. In a select world mEnabled and the bit in the read set play that part.
  if (mWorld && !mWorld->sIsSelect()) {
    mWorld->sEnableBackend(mFd, this, nullptr, &mSensorRW);
    return;
  }
  // FD_SET writes outside the set for a descriptor out of range, so such a sensor is left disabled
  // without a log.
  if (!mWorld || mFd < 0 || mFd >= FD_SETSIZE) return;
  FD_SET(mFd, &mWorld->sRdFdBits);
  if (mFd > mWorld->sRdFdMaxFd) mWorld->sRdFdMaxFd = mFd;
  mEnabled = 1;
}

void BkSensorRdFd::mDisable() {
  if (mWorld && !mWorld->sIsSelect()) {
    mWorld->sDisableBackend(mFd, this, nullptr, &mSensorRW);
    return;
  }
  // The read bit stays set until the set is worked out again, as an St sensor may be using the
  // same descriptor.
  if (mWorld) mWorld->sRdFdRedoFds = uTrue;
  mEnabled = 0;
}

void BkSensorWrFd::mEnable() {
  if (mWorld && !mWorld->sIsSelect()) {
    mWorld->sEnableBackend(mFd, nullptr, this, &mSensorRW);
    return;
  }
  if (!mWorld || mFd < 0 || mFd >= FD_SETSIZE || mPri > 1) return;
  FD_SET(mFd, &mWorld->sWrFdBits);
  if (mFd > mWorld->sWrFdMaxFd) mWorld->sWrFdMaxFd = mFd;
  mEnabled = 1;
  BkSensorEnableArray *en = mWorld->sWrFdEnableArray[mPri];
  // An index of 0 or more means the sensor is already listed. Without this test, enabling twice
  // would list the id twice, and mDisable would remove just one of the two.
  if (mEnableIdx < 0 && en) {
    uint32_t id = mId, pos = 0;
    if (en->mSet(&id, nullptr, &pos)) {
      mEnableIdx = (int32_t)pos;
    } else {
      ULOG(APP, CRIT, "ERROR:BkWorld::sWrFdEnableArray[%d]->mSet(%d) Fail. err(%s)", (int)mPri,
           (int)mId, errorData.string);
    }
  }
}

void BkSensorWrFd::mDisable() {
  if (mWorld && !mWorld->sIsSelect()) {
    mWorld->sDisableBackend(mFd, nullptr, this, &mSensorRW);
    return;
  }
  if (!mWorld || mPri > 1) return;
  mWorld->sWrFdRedoFds = uTrue;
  mEnabled = 0;
  BkSensorEnableArray *en = mWorld->sWrFdEnableArray[mPri];
  // The index goes back to -1 only once the position has been released, which is what allows the
  // next mEnable to list the sensor again.
  if (mEnableIdx >= 0 && en) {
    if (en->mReset((uint32_t)mEnableIdx)) {
      mEnableIdx = -1;
    } else {
      ULOG(APP, CRIT, "ERROR:sWrFdEnableArray[%d]->mReset(%d) Fail. err(%s)", (int)mPri,
           (int)mEnableIdx, errorData.string);
    }
  }
}

void BkSensorStFd::mEnable() {
  // Changes mEnabled, not mIsEnable: the sensor stays in its half and its slot. No bit is touched
  // here either; the two flags ask for the sets to be worked out again.
  mEnabled = 1;
  if (mWorld) {
    mWorld->sStEnFdRedoFds = uTrue;
    mWorld->sRdFdRedoFds = uTrue;  // the St set is part of the read set
  }
}

void BkSensorStFd::mDisable() {
  // Lighter than an exchange: the sensor's address stays valid and mEnable can switch it on again.
  mEnabled = 0;
  if (mWorld) {
    mWorld->sStEnFdRedoFds = uTrue;
    mWorld->sRdFdRedoFds = uTrue;
  }
}

BkRtn bkSensorTimerChangeReload(BkSensorTimer *timer, unsigned reload) {
  // A reload of 0 is refused here, whereas mChangeReload itself accepts it in a select world. A
  // reload of 1 passes and may still be raised to 2.
  if (!timer || reload == 0) {
    ULOG(LIBBK, MIN, "bkSensorTimerChangeReload : invalid input(%p,%p)", (void *)timer,
         (void *)(uintptr_t)reload);
    return bkRtn_BADARG;
  }
  timer->mChangeReload(reload);
  return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerEnable(BkSensorTimer *timer) {
  if (!timer) {
    ULOG(LIBBK, MIN, "bkSensorTimerEnable : invalid input(%p)", (void *)timer);
    return bkRtn_BADARG;
  }
  timer->mEnable();
  return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerDisable(BkSensorTimer *timer) {
  if (!timer) {
    ULOG(LIBBK, MIN, "bkSensorTimerDisable invalid input(%p)", (void *)timer);
    return bkRtn_BADARG;
  }
  timer->mDisable();
  return bkRtn_SUCCESS;
}

BkRtn bkSensorTimerGetUserPtr(BkSensorTimer *timer, void **userPtr) {
  if (!timer || !userPtr) {
    ULOG(LIBBK, MIN, "bkSensorTimerGetUserPtr : invalid input (%p,%p)", (void *)timer,
         (void *)userPtr);
    return bkRtn_BADARG;
  }
  *userPtr = timer->mUserPtr;
  return bkRtn_SUCCESS;
}

// Gives the reload in force, which can be 2 after 1 was asked for with a poll or epoll back-end.
BkRtn bkSensorTimerGetReload(BkSensorTimer *timer, unsigned *reload) {
  if (!timer || !reload) {
    ULOG(LIBBK, MIN, "bkSensorTimerGetReload : invalid input (%p,%p)", (void *)timer,
         (void *)reload);
    return bkRtn_BADARG;
  }
  *reload = timer->mReload;
  return bkRtn_SUCCESS;
}

// mEnable returns nothing, so success here does not prove that the back-end took the sensor; a
// refusal is found in the log.
BkRtn bkSensorRdFdEnable(BkSensorRdFd *rdfd) {
  if (!rdfd) {
    ULOG(LIBBK, MIN, "bkSensorRdFdEnable : invalid input(%p)", (void *)rdfd);
    return bkRtn_BADARG;
  }
  rdfd->mEnable();
  return bkRtn_SUCCESS;
}

// The sensor keeps its slot and handler, so bkSensorRdFdEnable can bring it back without a new
// registration.
BkRtn bkSensorRdFdDisable(BkSensorRdFd *rdfd) {
  if (!rdfd) {
    ULOG(LIBBK, MIN, "bkSensorRdFdDisable : invalid input(%p)", (void *)rdfd);
    return bkRtn_BADARG;
  }
  rdfd->mDisable();
  return bkRtn_SUCCESS;
}

// Hands back the pointer given at registration as it is; this library code does not look into it
// here.
BkRtn bkSensorRdFdGetUserPtr(BkSensorRdFd *rdfd, void **userPtr) {
  if (!rdfd || !userPtr) {
    ULOG(LIBBK, MIN, "bkSensorRdFdGetUserPtr : invalid input(%p,%p)", (void *)rdfd,
         (void *)userPtr);
    return bkRtn_BADARG;
  }
  *userPtr = rdfd->mUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkSensorRdFdGetFd(BkSensorRdFd *rdfd, int *fd) {
  if (!rdfd || !fd) {
    ULOG(LIBBK, MIN, "bkSensorRdFdGetFd : invalid input(%p,%p)", (void *)rdfd, (void *)fd);
    return bkRtn_BADARG;
  }
  *fd = rdfd->mFd;
  return bkRtn_SUCCESS;
}

BkRtn bkSensorWrFdEnable(BkSensorWrFd *wrfd) {
  if (!wrfd) {
    ULOG(LIBBK, MIN, "bkSensorWrFdEnable : invalid input(%p)", (void *)wrfd);
    return bkRtn_BADARG;
  }
  wrfd->mEnable();
  return bkRtn_SUCCESS;
}

// In a select world this also takes the sensor off the enable list, so its mEnableIdx can be
// another one after the next enable.
BkRtn bkSensorWrFdDisable(BkSensorWrFd *wrfd) {
  if (!wrfd) {
    ULOG(LIBBK, MIN, "bkSensorWrFdDisable : invalid input(%p)", (void *)wrfd);
    return bkRtn_BADARG;
  }
  wrfd->mDisable();
  return bkRtn_SUCCESS;
}

BkRtn bkSensorWrFdGetUserPtr(BkSensorWrFd *wrfd, void **userPtr) {
  if (!wrfd || !userPtr) {
    ULOG(LIBBK, MIN, "bkSensorWrFdGetUserPtr : invalid input(%p,%p)", (void *)wrfd,
         (void *)userPtr);
    return bkRtn_BADARG;
  }
  *userPtr = wrfd->mUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkSensorWrFdGetFd(BkSensorWrFd *wrfd, int *fd) {
  if (!wrfd || !fd) {
    ULOG(LIBBK, MIN, "bkSensorWrFdGetFd : invalid input(%p,%p)", (void *)wrfd, (void *)fd);
    return bkRtn_BADARG;
  }
  *fd = wrfd->mFd;
  return bkRtn_SUCCESS;
}

// Works on the sensor's own switch. Moving it between the enabled and disabled halves is the job
// of bkWorldExchange.
BkRtn bkSensorStFdEnable(BkSensorStFd *stFd) {
  if (!stFd) {
    ULOG(LIBBK, MIN, "bkSensorStFdEnable : invalid input(%p)", (void *)stFd);
    return bkRtn_BADARG;
  }
  stFd->mEnable();
  return bkRtn_SUCCESS;
}

BkRtn bkSensorStFdDisable(BkSensorStFd *stFd) {
  if (!stFd) {
    ULOG(LIBBK, MIN, "bkSensorStFdDisable : invalid input(%p)", (void *)stFd);
    return bkRtn_BADARG;
  }
  stFd->mDisable();
  return bkRtn_SUCCESS;
}

BkRtn bkSensorStFdGetUserPtr(BkSensorStFd *stfd, void **userPtr) {
  if (!stfd || !userPtr) {
    // The text shows the sensor pointer alone, so a non-null value in this log line means that
    // userPtr was the null argument.
    ULOG(LIBBK, MIN, "bkSensorStFdGetUserPtr : invalid input(%p)", (void *)stfd);
    return bkRtn_BADARG;
  }
  *userPtr = stfd->mUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkSensorStFdGetFd(BkSensorStFd *stfd, int *fd) {
  if (!stfd || !fd) {
    ULOG(LIBBK, MIN, "bkSensorStFdGetFd : invalid input(%p,%p)", (void *)stfd, (void *)fd);
    return bkRtn_BADARG;
  }
  *fd = stfd->mFd;
  return bkRtn_SUCCESS;
}
