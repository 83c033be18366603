/*
 * Counts repeated failures and writes the summary and end lines of an outage. Objects built with a
 * text link themselves into the list at sAll, which uOutageTick() walks; hit() opens an outage
 * through begin(), and a quiet spell closes it through endLine(). mLastHit decides when it ends,
 * mLastLine when the next summary is due.
 */
#include "base/Util/UOutage.h"

#include <time.h>

#include <cinttypes>

#include "base/Util/ULog.h"

namespace {

// Constant-initialised, so static objects of other files can link themselves in whatever their
// construction order.
UOutage *sAll = nullptr;
int64_t (*sClock)() = nullptr;

}  // namespace

UOutage::UOutage(uint32_t mod, uint32_t lev, const char *what)
    : mMod(mod), mLev(lev), mWhat(what), mNext(sAll) {
  sAll = this;
}

// A null mWhat marks an object whose caller writes the lines; it stays out of the list.
UOutage::UOutage() : mMod(0), mLev(0), mWhat(nullptr) {}

UOutage::~UOutage() {
  for (UOutage **p = &sAll; *p != nullptr; p = &(*p)->mNext)
    if (*p == this) {
      *p = mNext;
      break;
    }
}

bool UOutage::begin(int64_t now) {
  if (mOn) return false;
  mOn = true;
  mSince = now;
  mLastLine = now;
  mLastHit = now;
  mRepeats = 0;
  mLineRepeats = 0;
  for (uint32_t &c : mCount) c = 0;
  return true;
}

bool UOutage::summaryDue(int64_t now) {
  if (!mOn || now - mLastLine < kUOutageLineMs) return false;
  mLastLine = now;
  return true;
}

bool UOutage::finish(int64_t) {
  // mSince and the counters keep their values until the next begin(), so the caller can still
  // print them.
  if (!mOn) return false;
  mOn = false;
  return true;
}

bool UOutage::hit(int64_t now) {
  // One that went quiet with no step to end it ends before this one starts.
  if (mOn && mWhat != nullptr && now - mLastHit >= kUOutageLineMs) endLine(now);
  if (begin(now)) return true;
  mRepeats++;
  mLastHit = now;
  if (mWhat == nullptr || !summaryDue(now)) return false;
  // Failures at 0, 4000 and 10000 ms: the third finds the summary due and reports 2 more, 2 of
  // them since the last line.
  const uint32_t n = mRepeats - mLineRepeats;
  mLineRepeats = mRepeats;
  if ((g_logLev & mLev) && (g_procMask & mMod))
    uLogGen(mLev, __FILE_NAME__, __LINE__,
            "%s: going on for %" PRId64 " s: %u more since the first line, %u in the last %" PRId64
            " s",
            mWhat, (now - mSince) / 1000, mRepeats, n, kUOutageLineMs / 1000);
  return false;
}

bool UOutage::hit() { return hit(uOutageNowMs()); }

void UOutage::ok(int64_t now) {
  if (mOn && mWhat != nullptr && now - mLastHit >= kUOutageLineMs) endLine(now);
}

void UOutage::ok() {
  if (mOn) ok(uOutageNowMs());  // no clock read on the common path
}

void UOutage::tick(int64_t now) {
  if (mOn && mWhat != nullptr && now - mLastHit >= kUOutageLineMs) endLine(now);
}

void UOutage::endLine(int64_t now) {
  finish(now);
  // The duration stops at the last failure: begun at 0, last hit at 25000, ended at 36000 gives 25
  // s, then 11 s without one.
  if ((g_logLev & mLev) && (g_procMask & mMod))
    uLogGen(mLev, __FILE_NAME__, __LINE__,
            "%s: over after %" PRId64 " s: %u more after the first line, none for %" PRId64 " s",
            mWhat, (mLastHit - mSince) / 1000, mRepeats, (now - mLastHit) / 1000);
}

void UOutage::resetForTest() {
  mOn = false;
  mSince = mLastLine = mLastHit = 0;
  mRepeats = mLineRepeats = 0;
  for (uint32_t &c : mCount) c = 0;
}

int64_t uOutageNowMs() {
  if (sClock != nullptr) return sClock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void uOutageTick(int64_t now) {
  for (UOutage *o = sAll; o != nullptr; o = o->mNext) o->tick(now);
}

void uOutageTick() { uOutageTick(uOutageNowMs()); }

void uOutageSetClockForTest(int64_t (*nowMs)()) { sClock = nowMs; }
