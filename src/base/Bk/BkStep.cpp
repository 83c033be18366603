// Driving a world from an outside loop, one step at a time: prepare the request, wait once,
// dispatch what the wait found.
#include <errno.h>

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPoll.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"

namespace {

constexpr timeval kNoTimerTout = {1000000, 999999};

bool knownType(const BkWorld *w) {
  return w->mType == bkWorld_Select || w->mType == bkWorld_Poll || w->mType == bkWorld_DevPoll;
}

// A world whose back-end was dropped at creation runs on select, and so is driven.
bool drivenByDevPoll(const BkWorld *w) { return w->sSensorDevPoll != nullptr; }
bool drivenByPoll(const BkWorld *w) { return w->sSensorPoll != nullptr; }

BkRtn makeDevPollRequest(BkWorld *world, BkFdsDevPoll &req) {
  req.mEventNum = 0;
  BkSensorDevPoll *be = world->sSensorDevPoll;
  const uint64_t need = (uint64_t)be->mRWArray->mMaxEleNum * sizeof(epoll_event);
  if (!req.mFds || req.mMaxFdsLen < need) {
    ULOG(APP, CRIT, "bkWorldMakeRequest : it need more buffer(%u) > max(%u)", (unsigned)need,
         req.mMaxFdsLen);
    return bkRtn_RLIMIT;
  }
  // Signal sensors are served from the loop's side: an outside loop needs it too.
  req.mTimeout = world->sRequestTimeoutMs(kNoTimerTout, uFalse, uTrue);
  be->mWatchWakeFd();
  req.mFdNum = be->mRWArray->mHoldNum;
  return bkRtn_SUCCESS;
}

BkRtn makePollRequest(BkWorld *world, BkFdsPoll &req) {
  req.mEventNum = 0;
  req.mTimeout = world->sRequestTimeoutMs(kNoTimerTout, uFalse, uTrue);
  BkSensorPoll *be = world->sSensorPoll;
  const uint32_t need = be->mRWArray->mMaxEleNum;
  if (!req.mFds || req.mMaxFdsNum < need) {
    ULOG(APP, CRIT, "bkWorldMakeRequest : it need more buffer(%u) > max(%u)", need, req.mMaxFdsNum);
    return bkRtn_RLIMIT;
  }
  be->mBPos = 0;
  be->mNFds = be->mPollIdx;
  be->mCopyRequest(req.mFds);
  req.mFdNum = be->mNFds;
  // The signal handlers wake the wait through this pipe, as in a select request; the
  // dispatch walks only the world's own block before it.
  int wake = world == g_World ? BkWorld::sWakeFd() : -1;
  if (wake >= 0 && req.mFdNum < req.mMaxFdsNum) req.mFds[req.mFdNum++] = {wake, POLLIN, 0};
  return bkRtn_SUCCESS;
}

}  // namespace

BkRtn bkWorldMakeRequest(BkWorld *world, BkFdsInfo *info) {
  if (!world || !info) {
    ULOG(APP, CRIT, "bkWorldMakeRequest : invalid input (%p, %p)", (void *)world, (void *)info);
    return bkRtn_BADARG;
  }
  if (!knownType(world)) return bkRtn_BADVAL;
  if (drivenByDevPoll(world)) return makeDevPollRequest(world, info->mDevPoll);
  if (drivenByPoll(world)) return makePollRequest(world, info->mPoll);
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
  if (!knownType(world)) return bkRtn_BADVAL;
  if (drivenByDevPoll(world)) {
    BkFdsDevPoll &req = info->mDevPoll;
    BkSensorDevPoll *be = world->sSensorDevPoll;
    const uint32_t room = req.mFds ? req.mMaxFdsLen / (uint32_t)sizeof(epoll_event) : 0;
    if (room == 0) {
      ULOG(APP, CRIT, "bkWorldWaitForEvents : invalid buffer(%p,%u)", req.mFds, req.mMaxFdsLen);
      return bkRtn_BADARG;
    }
    uint32_t n = req.mFdNum == 0 ? 1 : req.mFdNum;
    if (be->mWakeFd >= 0) n++;
    if (n > room) n = room;
    req.mEventNum = epoll_wait(be->mFd, static_cast<epoll_event *>(req.mFds), (int)n, req.mTimeout);
    return bkRtn_SUCCESS;
  }
  if (drivenByPoll(world)) {
    BkFdsPoll &req = info->mPoll;
    // The caller may have added descriptors of its own, within its buffer.
    if (!req.mFds || req.mFdNum > req.mMaxFdsNum) {
      ULOG(APP, CRIT, "bkWorldWaitForEvents : invalid mFdNum(%u) max(%u)", req.mFdNum,
           req.mMaxFdsNum);
      return bkRtn_BADARG;
    }
    req.mEventNum = poll(req.mFds, req.mFdNum, req.mTimeout);
    return bkRtn_SUCCESS;
  }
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
  if (!knownType(world)) return bkRtn_BADVAL;
  if (drivenByDevPoll(world)) {
    world->sDispatchDevPoll(info->mDevPoll.mFds, info->mDevPoll.mEventNum);
    return bkRtn_SUCCESS;
  }
  if (drivenByPoll(world)) {
    // The wake-up pipe, when the request added it, follows the world's own block.
    const BkFdsPoll &req = info->mPoll;
    const int wake = world == g_World ? BkWorld::sWakeFd() : -1;
    for (uint32_t i = 0; wake >= 0 && req.mFds && req.mEventNum > 0 && i < req.mFdNum; i++)
      if (req.mFds[i].fd == wake && req.mFds[i].revents != 0) BkWorld::sNoteWakeReady();
    world->sDispatchPoll(info->mPoll.mFds, info->mPoll.mEventNum);
    return bkRtn_SUCCESS;
  }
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
