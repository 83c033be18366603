// The event library against real tables: the OAM common segment from the writer with the
// tests' profile rows, the HA segment of this host, a clock the test moves, a recording notify
// callback; and once through the agent manager with the report leaving in a pack.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OalLibEnv.h"
#include "platform/Oal/AlEvtMain.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace almgtest {
namespace {

// A message handed to the notify callback, copied out as the sender would copy it.
struct Sent {
  OalLib mLib;
  OalPriLvl mPri;
  std::vector<unsigned char> mBytes;
  // A view into mBytes, good only as long as this Sent keeps its bytes.
  const OaMsgFmt *msg() const { return reinterpret_cast<const OaMsgFmt *>(mBytes.data()); }
};

// The library takes a plain function pointer, so sCb is static and finds its Recorder through
// userPtr. The Recorder has to outlive the library instance, which the fixture ensures by ending
// that first.
struct Recorder {
  std::vector<Sent> mSent;
  std::vector<AlNtfy> mOther;
  // What the callback answers to a send. Other notifications succeed whatever this is set to.
  OaRtn mResult = oaRtnSuccess;
  static OaRtn sCb(OalLib lib, AlNtfy ntfy, AlNtfyParm *parm, void *userPtr) {
    Recorder *self = static_cast<Recorder *>(userPtr);
    if (ntfy != alNtfySndMgMsg) {
      self->mOther.push_back(ntfy);
      return oaRtnSuccess;
    }
    const OaMsgFmt *m = parm->mSndMgMsg.mMsg;
    Sent s{lib, parm->mSndMgMsg.mPriLvl, {}};
    // The buffer has the full size of the format and is zeroed; then only the header and the
    // mBodySize bytes in use are copied over it. Reading the whole structure later stays inside
    // the buffer.
    s.mBytes.resize(sizeof(OaMsgFmt));
    memcpy(s.mBytes.data(), m, OA_MSG_HEADER_LEN + m->mHeader.mBodySize);
    // Recorded before mResult is returned, so a send made to fail still counts in mSent.
    self->mSent.push_back(std::move(s));
    return self->mResult;
  }
};

// What the agent process reads from a forwarded report.
struct Forwarded {
  simoam::AmRes mRes;
  OalEventResInfo mEvent;
};

// Undoes two layers: the result wrapper first, then the event's items inside it. It uses EXPECT
// because gtest's fatal checks cannot stand in a function that returns a value, so on failure the
// caller gets zeroed fields.
Forwarded readForwarded(const Sent &s) {
  Forwarded f{};
  EXPECT_TRUE(simoam::readRes(s.msg(), &f.mRes));
  EXPECT_TRUE(simoam::readResult(f.mRes.mData, f.mRes.mLen, &f.mEvent));
  return f;
}

constexpr uint32_t kPc = 500, kSp = 1;
constexpr uint32_t kEvThreshold = 0x101;  // level from the threshold profile, rising
constexpr uint32_t kEvFixed = 0x102;      // level Maj from the event profile
constexpr uint32_t kEvLowWorse = 0x103;   // threshold profile, falling

// Everything not set stays 0: the level is the fixed Maj rather than one from a threshold profile,
// the texts are not part of the alarm's identity, nothing is inhibited, and type 0 is the one that
// changes the alarm table.
EventPfTYPE eventPf(uint32_t id, uint32_t pc, uint32_t sp, const char *ref, uint8_t type = 0) {
  EventPfTYPE e;
  memset(&e, 0, sizeof(e));
  e.eventId = id;
  e.sysType = 1;
  e.probableCause = pc;
  e.specialProblem = sp;
  e.eventType = type;
  e.alarmLevel = fltAlarmLevelMaj;
  snprintf(e.printRefNum, sizeof(e.printRefNum), "%s", ref);
  snprintf(e.eventName, sizeof(e.eventName), "event %x", id);
  return e;
}

// Thresholds come worst first. Order 1 is rising, where a value at or above a threshold takes its
// level; order 0 is falling, at or below. System type, cause and special problem have to equal the
// event profile's for the two to be matched.
ProfileTYPE thresholdPf(uint32_t pc, uint32_t sp, uint8_t order, uint32_t cri, uint32_t maj,
                        uint32_t min) {
  ProfileTYPE p;
  memset(&p, 0, sizeof(p));
  p.sysType = 1;
  p.probableCause = pc;
  p.specialProblem = sp;
  p.orderType = order;
  p.criVal = cri;
  p.majVal = maj;
  p.minVal = min;
  return p;
}

class EvtTest : public OalLibEnv {
 protected:
  void SetUp() override {
    mClockStart = {1765746000, 0};  // 2025-12-14 21:00:00 UTC
    OalLibEnv::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the lines below would go on with a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    mMsg.reset(new OaMsgFmt);
    memset(mMsg.get(), 0, sizeof(OaMsgFmt));
    EventPfTYPE e = eventPf(kEvThreshold, kPc, kSp, "A50001");
    // This makes the level come from the threshold profile added below, in place of the event
    // profile's own alarmLevel.
    e.thresholdType = 1;
    ASSERT_TRUE(mShm.addEventPf(e));
    ASSERT_TRUE(mShm.addProfile(thresholdPf(kPc, kSp, 1, 90, 80, 70)));
    ASSERT_TRUE(mShm.addEventPf(eventPf(kEvFixed, 600, 2, "A60002")));
    e = eventPf(kEvLowWorse, 700, 3, "A70003");
    e.thresholdType = 1;
    ASSERT_TRUE(mShm.addEventPf(e));
    ASSERT_TRUE(mShm.addProfile(thresholdPf(700, 3, 0, 10, 20, 30)));
  }
  // The library is ended before the base fixture goes, while the tables, the working message and
  // the recorder it was given still exist. mEvt is null when a test never started it.
  void TearDown() override {
    if (mEvt != nullptr) alEvtTerm(mEvt);
    mEvt = nullptr;
    OalLibEnv::TearDown();
  }

  // Public: tables of cases reach them through a pointer to the fixture.
 public:
  // The result holds pointers into the fixture, to the recorder and the working message, so it is
  // good only for this test.
  AlMgInfo info() {
    AlMgInfo i;
    memset(&i, 0, sizeof(i));
    i.mBk = mWorld;
    i.mCbInfo.mCb = Recorder::sCb;
    i.mCbInfo.mUserPtr = &mRec;
    i.mComMsg = mMsg.get();
    i.mBlkInfo = kMine;
    i.mShmInfo = mShm.mBase;
    return i;
  }
  void startEvt() {
    AlMgInfo i = info();
    ASSERT_EQ(alEvtInit(&i, &mEvt), oaRtnSuccess);
  }

  // One report; the texts are the test's.
  OaRtn report(uint32_t eventId, bool on, int32_t value, std::string text = "",
               std::string key = "", uint32_t vc = 0) {
    fill(eventId, on, value, std::move(text), std::move(key), vc);
    return alEvtReport(mEvt, &mRes, oalPriLvlMiddle);
  }
  // The report carries pointers into mInfoText and mKeyText, so the texts are moved into members
  // that outlive the call. The next fill invalidates the earlier pointers. An empty text gives
  // length 0 with a pointer that is not null; the null cases are set by hand.
  void fill(uint32_t eventId, bool on, int32_t value, std::string text = "", std::string key = "",
            uint32_t vc = 0) {
    mInfoText = std::move(text);
    mKeyText = std::move(key);
    memset(&mRes, 0, sizeof(mRes));
    OalEventResInfo &e = mRes.u.mEventResInfo;
    e.mEventId = eventId;
    e.mThresholdVal = value;
    e.mIsAlarmOn = on ? uTrue : uFalse;
    e.mInfoLen = static_cast<uint32_t>(mInfoText.size());
    e.mInfo = mInfoText.data();
    e.mProcKeyLen = static_cast<uint32_t>(mKeyText.size());
    e.mProcKey = mKeyText.data();
    e.mVClusterId = vc;
  }

  // The current rows in id order.
  std::vector<std::pair<int, OamaAlarmTYPE>> alarms() {
    // Rows are copied out, so a vector taken before a report still shows the old state afterwards
    // and has to be fetched again. The int is the table index, which is the alarm's id.
    std::vector<std::pair<int, OamaAlarmTYPE>> rows;
    OamaAlarmShmUID *t = mShm.mBase.pAlarmShmUID;
    for (int32_t k = 0; k < static_cast<int32_t>(BIG_ARRAY_SIZE); k++) {
      OamaAlarmTYPE *r = nullptr;
      if (t->mIsUsed(k) == uTrue && t->mFind(k, &r, nullptr) == uTrue) rows.push_back({k, *r});
    }
    return rows;
  }
  std::vector<std::string> alarmFile() {
    return qtest::readLines(dataFile(OAMA_FLT_CUR_ALARM_FILE));
  }

  std::unique_ptr<OaMsgFmt> mMsg;
  Recorder mRec;
  AlEvt *mEvt = nullptr;
  // Kept after the call so that a test can read what the library wrote back, such as the
  // occurrence time.
  OalRes mRes;
  std::string mInfoText, mKeyText;
};

TEST_F(EvtTest, ThresholdAlarmRaisesChangesAndClears) {
  startEvt();
  // 75 on a rising profile 90/80/70: Min, a new row, forwarded.
  ASSERT_EQ(report(kEvThreshold, true, 75, "disk /var", "proc-1"), oaRtnSuccess);
  ASSERT_EQ(mRec.mSent.size(), 1u);
  auto rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  const OamaAlarmTYPE &r = rows[0].second;
  EXPECT_EQ(r.probableCause, kPc);
  EXPECT_EQ(r.specialProblem, kSp);
  EXPECT_STREQ(r.printRefNum, "A50001");
  EXPECT_EQ(r.alarmLevel, fltAlarmLevelMin);
  EXPECT_STREQ(r.occurTime, "20251214210000");
  EXPECT_EQ(r.hostId, kMe);
  EXPECT_EQ(r.vClusterId, 0u);
  EXPECT_EQ(r.thresholdVal, 75u);
  EXPECT_STREQ(r.info, "disk /var");
  EXPECT_STREQ(r.procKey, "proc-1");
  EXPECT_EQ(r.ipcId, 0x0F051400u);  // physical, relay 15, host 5, block 20, instance 0
  // One line per row, fields split by # and closed by a semicolon. It starts with the table id and
  // ends with the ipcId in decimal: 0x0F051400 is 251991040.
  EXPECT_EQ(alarmFile(),
            std::vector<std::string>{
                "0#500#1#A50001#2#20251214210000#5#0#0#75#disk /var#proc-1#251991040;"});

  // The same level and value again: 259, nothing sent, nothing changed.
  qtest::advanceMs(60000);
  // The other text and key do not make this another alarm, since the profile leaves both identity
  // flags at 0.
  EXPECT_EQ(report(kEvThreshold, true, 75, "other text", "other key"), oaRtnAlreadyExist);
  EXPECT_EQ(mRec.mSent.size(), 1u);

  // Same level, new value: the row keeps its time and texts and takes the value.
  ASSERT_EQ(report(kEvThreshold, true, 78, "newer text", "k"), oaRtnSuccess);
  EXPECT_EQ(mRec.mSent.size(), 2u);
  rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second.thresholdVal, 78u);
  EXPECT_STREQ(rows[0].second.occurTime, "20251214210000");
  EXPECT_STREQ(rows[0].second.info, "disk /var");

  // A value equal to the Maj threshold takes Maj: the row is replaced, new time and texts.
  ASSERT_EQ(report(kEvThreshold, true, 80, "now major", "k2"), oaRtnSuccess);
  rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second.alarmLevel, fltAlarmLevelMaj);
  EXPECT_STREQ(rows[0].second.occurTime, "20251214210100");
  EXPECT_STREQ(rows[0].second.info, "now major");
  EXPECT_EQ(alarmFile().size(), 1u);
  EXPECT_EQ(mRec.mSent.size(), 3u);

  // Below every threshold: Nor, the raise becomes a clear.
  ASSERT_EQ(report(kEvThreshold, true, 69), oaRtnSuccess);
  EXPECT_TRUE(alarms().empty());
  EXPECT_TRUE(alarmFile().empty());
  EXPECT_EQ(mRec.mSent.size(), 4u);
  // A clear of an alarm that is not current: 258, not forwarded.
  qtest::LogCapture log;
  EXPECT_EQ(report(kEvThreshold, false, 0), oaRtnNotExist);
  EXPECT_EQ(mRec.mSent.size(), 4u);
  EXPECT_TRUE(log.has("not exist alarm"));
  EXPECT_TRUE(log.has("nfEvent process fail"));
}

TEST_F(EvtTest, LevelsOfAFallingProfileTakeTheWorseLevelOnAThreshold) {
  startEvt();
  // The cases run in order and build on each other. With thresholds 10, 20 and 30 a value takes
  // the worst level it does not exceed: 10 is still Cri, 11 is Maj. The last, 31, is past them all
  // and clears the row that 30 left.
  struct Case {
    int32_t value;
    int level;  // -1: Nor, a clear
  } cases[] = {{0, fltAlarmLevelCri},  {10, fltAlarmLevelCri}, {11, fltAlarmLevelMaj},
               {20, fltAlarmLevelMaj}, {30, fltAlarmLevelMin}, {31, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    OaRtn rtn = report(kEvLowWorse, true, c.value);
    auto rows = alarms();
    if (c.level < 0) {
      EXPECT_EQ(rtn, oaRtnSuccess);  // the Min row of 30 is cleared
      EXPECT_TRUE(rows.empty());
      continue;
    }
    EXPECT_EQ(rtn, oaRtnSuccess);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second.alarmLevel, c.level);
    // Checked for pairs of one level too, such as 0 and 10, where only the value in the row
    // changes.
    EXPECT_EQ(rows[0].second.thresholdVal, static_cast<uint32_t>(c.value));
  }
}

TEST_F(EvtTest, ForwardedReportCarriesItsItemsAndTheTimeGoesBackToTheCaller) {
  startEvt();
  // The event has a fixed level, so -5 is not compared with any threshold. It is there to show
  // that the sign survives the trip.
  ASSERT_EQ(report(kEvFixed, true, -5, "cpu 3", "", 2), oaRtnSuccess);
  // The library writes the time it took into the caller's own report, the same second that travels
  // in the message.
  EXPECT_EQ(mRes.u.mEventResInfo.mOccurTime, 1765746000u);
  ASSERT_EQ(mRec.mSent.size(), 1u);
  // A reference into the vector. The report further down adds another message and may move the
  // elements, so s is not to be used after it.
  const Sent &s = mRec.mSent[0];
  EXPECT_EQ(s.mLib, oalLib_Event);
  EXPECT_EQ(s.mPri, oalPriLvlMiddle);
  const OaMsgHeader &h = s.msg()->mHeader;
  EXPECT_EQ(h.mType, oaMsgTypeResponse);
  EXPECT_EQ(h.mSrcId.mMod, oaModIdAlEvt);
  EXPECT_EQ(h.mDstId.mMod, oaModIdAmEvt);
  EXPECT_EQ(h.mSrcId.mBlk.mValue, kMine.mValue);
  Forwarded f = readForwarded(s);
  EXPECT_EQ(f.mRes.mId, 0u);
  EXPECT_EQ(f.mRes.mReserved, 0u);
  EXPECT_EQ(f.mRes.mIsLast, uTrue);
  // The wrapper in front of the items takes 32 bytes. The items take 70, eight heads of 4 and 38
  // bytes of content, so the body is 102. The absent key has no item of its own, only its length
  // of 0.
  EXPECT_EQ(h.mBodySize, f.mRes.mLen + 32);
  // Items: id, value, on, 5 and the text, 0 and no key, the time in 8 bytes, the cluster.
  EXPECT_EQ(f.mRes.mLen, 8u * 4 + (4 + 4 + 4 + 4 + 6 + 4 + 8 + 4));
  EXPECT_EQ(f.mEvent.mEventId, kEvFixed);
  EXPECT_EQ(f.mEvent.mThresholdVal, -5);
  EXPECT_EQ(f.mEvent.mIsAlarmOn, uTrue);
  ASSERT_EQ(f.mEvent.mInfoLen, 5u);
  EXPECT_EQ(std::string(f.mEvent.mInfo, 5), "cpu 3");
  EXPECT_EQ(f.mEvent.mProcKeyLen, 0u);
  EXPECT_EQ(f.mEvent.mOccurTime, 1765746000u);
  EXPECT_EQ(f.mEvent.mVClusterId, 2u);

  // A cluster alarm: the cluster's server on this host, its address as virtual server 3.
  auto rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second.vClusterId, 2u);
  EXPECT_EQ(rows[0].second.vServerId, 3u);
  // The leading 1 marks a virtual server's address, so the third byte from the right holds server
  // 3 and not host 5. Block 20 (0x14) and instance 0 are as in a physical address.
  EXPECT_EQ(rows[0].second.ipcId, 0x1F031400u);

  // A failing send: 256 after the table changed; it stays changed.
  mRec.mResult = oaRtnFail;
  qtest::LogCapture log;
  // A caller that gets this failure cannot take it that nothing happened: the clear has already
  // removed the row, and repeating it would find no alarm.
  EXPECT_EQ(report(kEvFixed, false, 0, "", "", 2), oaRtnFail);
  EXPECT_TRUE(log.has("send msg fail"));
  EXPECT_TRUE(log.has("send nfEvent fail"));
  EXPECT_TRUE(alarms().empty());
}

TEST_F(EvtTest, IdentityFollowsTheProfileFlags) {
  // Each case gets its own event id and so its own probable cause, 800 + id. Rows of different
  // cases can then be counted apart in the one table.
  struct Case {
    const char *name;
    uint8_t infoFlag, procKeyFlag;
    size_t rows;  // after two raises that differ only in text and key
  } cases[] = {{"texts not part of it", 0, 0, 1},
               {"information part of it", 1, 0, 2},
               {"process key part of it", 0, 1, 2}};
  uint32_t id = 0x200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    EventPfTYPE e = eventPf(id, 800 + id, 1, "B1");
    e.infoFlag = c.infoFlag;
    e.procKeyFlag = c.procKeyFlag;
    ASSERT_TRUE(mShm.addEventPf(e));
  }
  startEvt();
  // Set back so that the second loop walks the ids the first one registered: 0x201, 0x202 and
  // 0x203.
  id = 0x200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(report(id, true, 1, "alpha", "key-a"), oaRtnSuccess);
    // Level and value are the same as before, so the result depends on identity alone: a repeat of
    // the first row, or a second row of its own.
    OaRtn second = report(id, true, 1, "beta", "key-b");
    EXPECT_EQ(second, c.rows == 1 ? oaRtnAlreadyExist : oaRtnSuccess);
    size_t n = 0;
    for (auto &row : alarms()) n += row.second.probableCause == 800 + id;
    EXPECT_EQ(n, c.rows);
  }
  // With the information part of the identity, a clear removes only its own row.
  ASSERT_EQ(report(0x202, false, 0, "beta", ""), oaRtnSuccess);
  size_t left = 0;
  for (auto &row : alarms())
    if (row.second.probableCause == 800 + 0x202) {
      left++;
      EXPECT_STREQ(row.second.info, "alpha");
    }
  EXPECT_EQ(left, 1u);
}

TEST_F(EvtTest, OnlyTheProbableCauseClearsTheLowestIdOfAnySpecialProblem) {
  // Two events of one probable cause that differ in their special problem, both told to match by
  // the cause alone. The event added after the loop has no such flag.
  for (uint32_t sp : {7u, 8u}) {
    EventPfTYPE e = eventPf(0x300 + sp, 900, sp, "C1");
    e.useOnlyPcFlag = 1;
    ASSERT_TRUE(mShm.addEventPf(e));
  }
  ASSERT_TRUE(mShm.addEventPf(eventPf(0x310, 900, 8, "C1")));  // special problem counts
  startEvt();
  ASSERT_EQ(report(0x310, true, 1), oaRtnSuccess);       // id 0, special problem 8
  // Its level and value also equal the row's, so the match ends as a repeat and nothing is written
  // or sent.
  ASSERT_EQ(report(0x307, true, 1), oaRtnAlreadyExist);  // finds row 0: any special problem
  auto rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  // A clear with another special problem removes it.
  ASSERT_EQ(report(0x307, false, 0), oaRtnSuccess);
  EXPECT_TRUE(alarms().empty());
  // One message for the raise and one for the clear; the repeat in between sent none.
  EXPECT_EQ(mRec.mSent.size(), 2u);
}

TEST_F(EvtTest, SystemDownClearRemovesEveryRowOfItsReference) {
  EventPfTYPE down = eventPf(0x400, ALEVT_SYS_DOWN_PC, ALEVT_SYS_DOWN_SP, "A40300");
  down.alarmLevel = fltAlarmLevelCri;
  ASSERT_TRUE(mShm.addEventPf(down));
  startEvt();
  ASSERT_EQ(report(0x400, true, 0), oaRtnSuccess);
  // The mate's system-down row and an unrelated one, as other processes wrote them.
  OamaAlarmTYPE other;
  // Zeroing first also gives printRefNum its end, since the copy below brings six characters and
  // no NUL.
  memset(&other, 0, sizeof(other));
  other.probableCause = ALEVT_SYS_DOWN_PC;
  memcpy(other.printRefNum, "A40300", 6);
  other.hostId = kMate;
  memcpy(other.occurTime, "20251214200000", 14);
  ASSERT_TRUE(mShm.addAlarm(other));
  // Same cause and host as the mate's row, with only the reference changed. That it survives the
  // clear shows the rows are picked by reference and not by cause.
  memcpy(other.printRefNum, "B40300", 6);  // contains no "A40300"
  ASSERT_TRUE(mShm.addAlarm(other));
  ASSERT_EQ(report(kEvFixed, true, 1), oaRtnSuccess);
  ASSERT_EQ(alarms().size(), 4u);

  qtest::LogCapture log;
  ASSERT_EQ(report(0x400, false, 0), oaRtnSuccess);
  EXPECT_TRUE(log.has("CRI") && log.has("system down alarm clear"));
  EXPECT_TRUE(log.has("system Down Clear Alarm"));
  auto rows = alarms();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0].second.printRefNum, "B40300");
  EXPECT_STREQ(rows[1].second.printRefNum, "A60002");
  // The row added straight to the table is in the file too, so the file is written from the whole
  // table and not line by line per report.
  EXPECT_EQ(alarmFile().size(), 2u);
  // Two raises and one clear. Rows put directly into the table sent nothing, and the clear that
  // removed two rows sent a single message.
  EXPECT_EQ(mRec.mSent.size(), 3u);
  // With none left, the clear is still forwarded.
  EXPECT_EQ(report(0x400, false, 0), oaRtnSuccess);
  EXPECT_EQ(mRec.mSent.size(), 4u);
}

TEST_F(EvtTest, FaultAndStatusEventsAreForwardedWithoutTableChange) {
  ASSERT_TRUE(mShm.addEventPf(eventPf(0x501, 1001, 0, "F1", fltEventTypeFault)));
  ASSERT_TRUE(mShm.addEventPf(eventPf(0x502, 1002, 0, "S1", fltEventTypeStatus)));
  // Type 7 is none of the kinds the library handles, so the report below fails before anything is
  // sent.
  ASSERT_TRUE(mShm.addEventPf(eventPf(0x503, 1003, 0, "U1", 7)));
  startEvt();
  EXPECT_EQ(report(0x501, true, 1), oaRtnSuccess);
  // On or off makes no difference to these kinds: even an off report goes out, where an alarm's
  // clear without a row would be dropped.
  EXPECT_EQ(report(0x502, false, 1), oaRtnSuccess);
  EXPECT_EQ(mRec.mSent.size(), 2u);
  EXPECT_TRUE(alarms().empty());
  qtest::LogCapture log;
  EXPECT_EQ(report(0x503, true, 1), oaRtnFail);
  EXPECT_TRUE(log.has("unknown event-type(7)"));
  EXPECT_EQ(mRec.mSent.size(), 2u);
}

TEST_F(EvtTest, BadReportsChangeNothingAndSendNothing) {
  EventPfTYPE inhibited = eventPf(0x601, 1100, 0, "I1");
  inhibited.alarmInhibit = 1;
  ASSERT_TRUE(mShm.addEventPf(inhibited));
  EventPfTYPE orphan = eventPf(0x602, 1200, 0, "T1");
  // The level has to come from a threshold profile, and none exists for cause 1200, so no level
  // can be found and the report fails.
  orphan.thresholdType = 1;  // and no threshold profile
  ASSERT_TRUE(mShm.addEventPf(orphan));
  startEvt();
  // One good alarm is put in place first and its message forgotten. Every case below then has to
  // leave the file and the single row exactly as they are and send nothing.
  ASSERT_EQ(report(kEvFixed, true, 1), oaRtnSuccess);
  mRec.mSent.clear();
  std::vector<std::string> file = alarmFile();
  struct Case {
    const char *name;
    // The calls get the fixture as an argument, as the table is built before they run. The cluster
    // id 0x101 checks that it is not cut to a byte, which would turn 257 into cluster 1.
    std::function<OaRtn(EvtTest *)> call;
    OaRtn rtn;
    const char *line;
  } cases[] = {
      {"event id without profile", [](EvtTest *t) { return t->report(0x999, true, 1); }, oaRtnFail,
       "init eventPf fail(id:2457)"},
      {"cluster without a server here",
       [](EvtTest *t) { return t->report(kEvFixed, true, 2, "", "", 3); }, oaRtnFail,
       "not found vServerID(vc=3)"},
      {"unknown cluster", [](EvtTest *t) { return t->report(kEvFixed, true, 2, "", "", 9); },
       oaRtnFail, "haGetVClust(vc=9) is fail"},
      {"cluster id past one byte",
       [](EvtTest *t) { return t->report(kEvFixed, true, 2, "", "", 0x101); }, oaRtnFail,
       "haGetVClust(vc=257) is fail"},
      {"inhibited alarm", [](EvtTest *t) { return t->report(0x601, true, 1); }, oaRtnFail,
       "alarm inhibit mode"},
      {"no threshold profile", [](EvtTest *t) { return t->report(0x602, true, 1); }, oaRtnFail,
       "find threshold profile fail(st:1, pc:1200, sp:0)"},
      {"text length without text",
       [](EvtTest *t) {
         // fill sets valid pointers first, and then one is broken. The value 3 differs from the 1
         // in the existing row, so a report let through by mistake would change the file and be
         // noticed.
         t->fill(kEvFixed, true, 3);
         t->mRes.u.mEventResInfo.mInfo = nullptr;
         t->mRes.u.mEventResInfo.mInfoLen = 5;
         return alEvtReport(t->mEvt, &t->mRes, oalPriLvlHigh);
       },
       oaRtnInvalidParm, "invalid parameter(mInfo=null)"},
      {"key length without key",
       [](EvtTest *t) {
         t->fill(kEvFixed, true, 3);
         t->mRes.u.mEventResInfo.mProcKey = nullptr;
         t->mRes.u.mEventResInfo.mProcKeyLen = 1;
         return alEvtReport(t->mEvt, &t->mRes, oalPriLvlHigh);
       },
       oaRtnInvalidParm, "invalid parameter(mProcKey=null)"},
      {"null report", [](EvtTest *t) { return alEvtReport(t->mEvt, nullptr, oalPriLvlHigh); },
       oaRtnInvalidParm, "invalid parameter(pResInfo=null)"},
      {"null entity", [](EvtTest *t) { return alEvtReport(nullptr, &t->mRes, oalPriLvlHigh); },
       oaRtnInvalidParm, "invalid parameter(pEntity=null)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qtest::LogCapture log;
    // The cases share the fixture and run in order. The last passes whatever report the earlier
    // ones left in mRes, since the null entity alone has to stop it.
    EXPECT_EQ(c.call(this), c.rtn);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_TRUE(mRec.mSent.empty());
    EXPECT_EQ(alarmFile(), file);
    EXPECT_EQ(alarms().size(), 1u);
  }
}

TEST_F(EvtTest, LongTextsAreCutInTheRowAndSentWhole) {
  EventPfTYPE e = eventPf(0x701, 1300, 0, "L1");
  // With both flags set the texts are part of the identity, so the search has to match a text
  // longer than the one kept in the row.
  e.infoFlag = 1;
  e.procKeyFlag = 1;
  ASSERT_TRUE(mShm.addEventPf(e));
  // A profile whose texts fill their fields: the reference has no NUL in the row.
  EventPfTYPE full = eventPf(0x702, 1301, 0, "");
  memset(full.printRefNum, 'R', sizeof(full.printRefNum));
  memset(full.eventName, 'N', sizeof(full.eventName));
  ASSERT_TRUE(mShm.addEventPf(full));
  startEvt();
  std::string info(2000, 'i'), key(300, 'k');
  // Position 1500 lies past the 1024 characters the row keeps, so this letter can only be seen in
  // the forwarded text.
  info[1500] = 'X';
  ASSERT_EQ(report(0x701, true, 1, info, key), oaRtnSuccess);
  auto rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::string(rows[0].second.info), info.substr(0, 1024));
  EXPECT_EQ(std::string(rows[0].second.procKey), key.substr(0, 128));
  // The whole texts travel.
  Forwarded f = readForwarded(mRec.mSent.at(0));
  EXPECT_EQ(std::string(f.mEvent.mInfo, f.mEvent.mInfoLen), info);
  EXPECT_EQ(std::string(f.mEvent.mProcKey, f.mEvent.mProcKeyLen), key);
  // The long key finds its own row again: a repeat is a repeat and a clear clears it.
  EXPECT_EQ(report(0x701, true, 1, info, key), oaRtnAlreadyExist);
  ASSERT_EQ(report(0x701, false, 0, info, key), oaRtnSuccess);
  EXPECT_TRUE(alarms().empty());

  ASSERT_EQ(report(0x702, true, 1), oaRtnSuccess);
  rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  // Seven bytes are compared on purpose, NUL included: the profile's full field is cut to six
  // characters to make room for the end.
  EXPECT_EQ(std::string(rows[0].second.printRefNum, 7), std::string("RRRRRR\0", 7));
}

TEST_F(EvtTest, StartTakesNoRequestsAndEndsCleanly) {
  qtest::LogCapture log;
  // A failed creation is reported as an allocation error, with the true cause, the invalid
  // parameter, only in the log. A null place for the result is caught earlier and returned as an
  // invalid parameter itself.
  EXPECT_EQ(alEvtInit(nullptr, &mEvt), oaRtnAllocErr);
  EXPECT_TRUE(log.has("invalid parameter(pMgInfo=null)"));
  EXPECT_TRUE(log.has("create AlEvt fail(oaRtnInvalidParm)"));
  EXPECT_EQ(mEvt, nullptr);
  AlMgInfo i = info();
  EXPECT_EQ(alEvtInit(&i, nullptr), oaRtnInvalidParm);
  startEvt();
  OaBlkPhy dm = kDm1;
  // A well-formed message is accepted and ignored: the result is success, and no answer goes out.
  // Only null arguments are errors.
  EXPECT_EQ(alEvtRecvMsg(mEvt, &dm, mMsg.get()), oaRtnSuccess);
  EXPECT_EQ(alEvtRecvMsg(mEvt, nullptr, mMsg.get()), oaRtnInvalidParm);
  EXPECT_EQ(alEvtRecvMsg(mEvt, &dm, nullptr), oaRtnInvalidParm);
  EXPECT_EQ(alEvtRecvMsg(nullptr, &dm, mMsg.get()), oaRtnInvalidParm);
  EXPECT_TRUE(mRec.mSent.empty());
  EXPECT_EQ(alEvtTerm(nullptr), oaRtnInvalidParm);
}

// Through the manager: the report is queued on the event library's sender and leaves in a
// pack when the send timer runs.
TEST_F(EvtTest, ThroughTheManagerAReportLeavesInAPack) {
  mOpt.mLibMask = 0x01;
  mOpt.mLibInfo[oalLib_Event].mDmId = kDm1;
  mOpt.mShmInfo = mShm.mBase;
  bundling(alMsgBdlTypeTime, 2000);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_NE(mMg->mLibMnt[oalLib_Event], nullptr);
  // In this test the manager owns the event library, so the fixture's own pointer stays null and
  // TearDown does not end an instance twice.
  mEvt = nullptr;
  OalRes res;
  memset(&res, 0, sizeof(res));
  res.u.mEventResInfo.mEventId = kEvFixed;
  res.u.mEventResInfo.mIsAlarmOn = uTrue;
  ASSERT_EQ(alMgReport(mMg, oalLib_Event, &res, oalPriLvlLow), oaRtnSuccess);
  // The table changes during the call; only the message waits for the timer.
  EXPECT_EQ(alarms().size(), 1u);
  EXPECT_TRUE(mApp.mPacks.empty());  // queued
  ticks(21);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  const Pack &p = mApp.mPacks[0];
  EXPECT_EQ(p.mDmId.mValue, kDm1.mValue);
  ASSERT_EQ(p.mMsgs.size(), 1u);
  const OaMsgHeader &h = p.mMsgs[0].mHeader;
  EXPECT_EQ(h.mSrcId.mMod, oaModIdAlEvt);
  EXPECT_EQ(h.mDstId.mMod, oaModIdAmEvt);
  EXPECT_EQ(h.mSrcId.mBlk.mValue, kMine.mValue);
  EXPECT_EQ(h.mDstId.mBlk.mValue, kDm1.mValue);
  // The pack keeps header and body apart, while readRes wants one message in one piece. The two
  // are joined in a zeroed buffer of the full format size.
  std::vector<unsigned char> whole(sizeof(OaMsgFmt), 0);
  memcpy(whole.data(), &h, sizeof(h));
  memcpy(whole.data() + sizeof(h), p.mMsgs[0].mBody.data(), p.mMsgs[0].mBody.size());
  simoam::AmRes amRes;
  ASSERT_TRUE(simoam::readRes(reinterpret_cast<const OaMsgFmt *>(whole.data()), &amRes));
  OalEventResInfo got;
  ASSERT_TRUE(simoam::readResult(amRes.mData, amRes.mLen, &got));
  EXPECT_EQ(got.mEventId, kEvFixed);
  // The time is the one of the report, not of the sending: the ticks have since moved the clock on
  // by two whole seconds.
  EXPECT_EQ(got.mOccurTime, static_cast<uint64_t>(qtest::gNow.tv_sec - 2));
}

}  // namespace
}  // namespace almgtest
