// Driving a world from an outside loop, one step at a time: prepare the request, wait once,
// dispatch what the wait found.
#include <errno.h>

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"

namespace {

constexpr timeval kNoTimerTout = {1000000, 999999};

}  // namespace

BkRtn bkWorldMakeRequest(BkWorld *world, BkFdsInfo *info) {
  if (!world || !info) {
    ULOG(APP, CRIT, "bkWorldMakeRequest : invalid input (%p, %p)", (void *)world, (void *)info);
    return bkRtn_BADARG;
  }
  if (world->mType != bkWorld_Select) return bkRtn_BADVAL;
  BkFdsSelect &req = info->mSelect;
  FD_ZERO(&req.mRdFds);
  FD_ZERO(&req.mWrFds);
  FD_ZERO(&req.mExFds);
  req.mTimeout = kNoTimerTout;
  req.mEventNum = 0;
  world->makeSelectRequest(&req.mRdFds, &req.mWrFds, &req.mExFds, &req.mTimeout, uTrue);
  req.mMaxFdId = (uint32_t)world->sRequestMaxFd();
  return bkRtn_SUCCESS;
}

BkRtn bkWorldWaitForEvents(BkWorld *world, BkFdsInfo *info) {
  if (!world || !info) {
    ULOG(APP, CRIT, "bkWorldWaitForEvents : invalid input (%p,%p)", (void *)world, (void *)info);
    return bkRtn_BADARG;
  }
  if (world->mType != bkWorld_Select) return bkRtn_BADVAL;
  BkFdsSelect &req = info->mSelect;
  // The caller may have raised mMaxFdId for descriptors of its own; a set holds 1024.
  uint32_t nfds = req.mMaxFdId + 1;
  if (nfds > FD_SETSIZE) {
    ULOG(APP, CRIT, "bkWorldWaitForEvents : invalid mMaxFdId(%u)", req.mMaxFdId);
    return bkRtn_BADARG;
  }
  req.mEventNum = world->sSelect((int)nfds, &req.mRdFds, &req.mWrFds, &req.mExFds, &req.mTimeout);
  return bkRtn_SUCCESS;
}

BkRtn bkWorldDispatchSensor(BkWorld *world, BkFdsInfo *info) {
  if (!world || !info) {
    ULOG(APP, CRIT, "bkWorldDispatchSensor : invalid input(%p,%p)", (void *)world, (void *)info);
    return bkRtn_BADARG;
  }
  if (world->mType != bkWorld_Select) return bkRtn_BADVAL;
  BkFdsSelect &req = info->mSelect;
  world->sDispatchSensors(&req.mRdFds, &req.mWrFds, &req.mExFds, &req.mTimeout, req.mEventNum);
  return bkRtn_SUCCESS;
}

BkRtn bkWorldMakeRequestTime(BkWorld *world, timeval *seltout) {
  if (!world || !seltout) {
    ULOG(LIBBK, MIN, "bkWorldMakeRequestTime : invalid input (%p,%p)", (void *)world,
         (void *)seltout);
    return bkRtn_BADARG;
  }
  world->sMakeSelectRequestSensorTimers(seltout);
  return bkRtn_SUCCESS;
}

BkRtn bkWorldDispatchSensorTimers(BkWorld *world) {
  if (!world) {
    ULOG(LIBBK, MIN, "bkWorldDispatchSensorTimers : invalid input (%p)", (void *)world);
    return bkRtn_BADARG;
  }
  world->sDispatchSensorTimers();
  return bkRtn_SUCCESS;
}

uint32_t bkWorldTimeval2msec(timeval tout) {
  uint32_t ms = (uint32_t)tout.tv_sec * 1000u;
  if (tout.tv_usec > 0) ms += (uint32_t)(tout.tv_usec / 1000);
  return ms;
}
