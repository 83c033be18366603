// The log lines of an outage, so that a failure repeated for every request writes a bounded
// number of lines: one when the outage starts (the caller's own line, at the caller's level),
// at most one summary with counts every kUOutageLineMs while failures go on (written by the
// failure that finds it due), and one line with counts when it ends. Two ways to use it:
//  - hit(), ok() and tick(): every failure calls hit(), which says whether it is the first of
//    an outage (the caller then writes its line); the repeats are counted, and the summary and
//    end lines are written here ("<what>: ..."). The outage ends once kUOutageLineMs pass
//    without a failure, seen by ok() (something went through) or by tick() (the periodic step).
//  - begin(), summaryDue(), finish() and the counters: the caller decides when an outage starts
//    and ends and writes every line itself (the DBRM row queue).
// Each outage object lives as long as the process (a static of its user); uOutageTick steps
// them all. Everything runs on the event loop: no locking.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t kUOutageLineMs = 10000;

class UOutage {
 public:
  static constexpr size_t kCounts = 4;

  // mod and lev: the module and level bits (ulog::) of the summary and end lines; what: their
  // leading text, naming the failure (kept, not copied).
  UOutage(uint32_t mod, uint32_t lev, const char *what);
  // One whose caller writes every line and ends it (begin, summaryDue, finish): no tick ends it.
  UOutage();
  ~UOutage();
  UOutage(const UOutage &) = delete;
  UOutage &operator=(const UOutage &) = delete;

  // A failure at now: true when it starts an outage (the caller writes its first line);
  // otherwise it is counted, and writes the summary line when one is due.
  bool hit(int64_t now);
  bool hit();
  // Something went through at now: the outage ends when no failure came for kUOutageLineMs.
  void ok(int64_t now);
  void ok();
  // The periodic step: the end after kUOutageLineMs without a failure.
  void tick(int64_t now);

  // The bare state. begin: true when an outage starts at now (none was on), its counters
  // cleared; summaryDue: true (and taken as written) when an outage is on and its last line is
  // kUOutageLineMs old; finish: true when an outage was on and ends at now.
  bool begin(int64_t now);
  bool summaryDue(int64_t now);
  bool finish(int64_t now);

  bool on() const { return mOn; }
  int64_t since() const { return mSince; }  // when the outage began
  uint32_t &count(size_t i) { return mCount[i < kCounts ? i : 0]; }
  uint32_t repeats() const { return mRepeats; }  // hit() failures after the first
  const char *what() const { return mWhat; }

  void resetForTest();

 private:
  friend void uOutageTick(int64_t now);
  void endLine(int64_t now);

  uint32_t mMod, mLev;
  const char *mWhat;
  bool mOn = false;
  int64_t mSince = 0;
  int64_t mLastLine = 0;
  int64_t mLastHit = 0;
  uint32_t mRepeats = 0;
  uint32_t mLineRepeats = 0;  // mRepeats at the last line
  uint32_t mCount[kCounts] = {};
  UOutage *mNext = nullptr;  // every outage object, for uOutageTick
};

// Milliseconds of the monotonic clock, or of the clock a test set.
int64_t uOutageNowMs();
// Steps every outage object (the event loop calls it about once a second).
void uOutageTick(int64_t now);
void uOutageTick();
// Test seam: the clock uOutageNowMs reads (null: the monotonic clock).
void uOutageSetClockForTest(int64_t (*nowMs)());
