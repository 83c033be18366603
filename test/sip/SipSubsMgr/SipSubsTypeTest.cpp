// The manager's records and printers: the id layout, the default parameters, the enumerator
// names with their "unknown" texts, and record printers that stay inside the fields of a
// context written by another process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsStr.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Calls the id packer, the default-parameter filler and the STR_ printers directly on records
// built on the stack, with no manager, store or event world running. Records are often filled with
// a byte pattern first, so that a field left unwritten or a text read too far shows up in the
// result. Short texts are compared whole; long ones are copied into a std::string and searched for
// the stretches that matter. LogFixture is the only set-up the tests need.
class SipSubsTypeTest : public qtest::LogFixture {};

TEST_F(SipSubsTypeTest, AnIdCarriesClusterInstanceSecondAndSlot) {
  // Cluster 1, instance 2, slot 7, made at second 70,000 (0x11170: its low 16 bits 0x1170).
  const SipSubsId id = sipSubsMakeId(1, 2, 70000, 7);
  // From the top: 8 bits of cluster (01), 8 of instance (02), 16 of the second (1170) and 32 of
  // slot (00000007). The second's part repeats every 65,536 s, a little over 18 hours.
  EXPECT_EQ(id, 0x0102117000000007ull);
  SipSubsIdType t;
  // The union lays the fields over the same 64 bits, so their declared order must agree with the
  // shifts of sipSubsMakeId on this host's byte order.
  t.u.val = id;
  EXPECT_EQ(t.u.s.clustId, 1);
  EXPECT_EQ(t.u.s.instId, 2);
  EXPECT_EQ(t.u.s.seq, 0x1170);
  EXPECT_EQ(t.u.s.idx, 7u);
  EXPECT_EQ(sipSubsIdClust(id), 1);
  EXPECT_EQ(sipSubsIdInst(id), 2);
  EXPECT_EQ(sipSubsIdIdx(id), 7u);
  // The instance has a single byte, so 255 is the largest value it can carry.
  EXPECT_EQ(sipSubsIdInst(sipSubsMakeId(9, SIP_SUBS_MULTI_INST_ID, 0, 1)), 255);
}

TEST_F(SipSubsTypeTest, DefaultParametersOverwriteWhateverTheRecordHeld) {
  SipSubsParm p;
  // A field the call forgets would read as 0xa5 bytes, which match none of the values expected
  // below.
  memset(&p, 0xa5, sizeof(p));
  ASSERT_EQ(sipSubsGetDefaultParm(&p), sipRtn_OK);
  EXPECT_EQ(p.mDefaultSubsExpires, 3600u);
  EXPECT_EQ(p.mMinSubsExpires, 90u);
  EXPECT_EQ(p.mMaxSubsExpires, 7200u);
  EXPECT_EQ(p.mApplyExpiresOfMsg, uFalse);
  EXPECT_EQ(p.mSendTrying2SUBSCRIBE, uFalse);
  EXPECT_EQ(p.mMaxAuthCnt, 3);
  // The OR is 0 only when all three padding bytes are 0, so the padding must be written too.
  EXPECT_EQ(p.mPad[0] | p.mPad[1] | p.mPad[2], 0);
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsGetDefaultParm(nullptr), sipRtn_BadArg);
  EXPECT_TRUE(cap.has("pScParm is NULL"));
}

TEST_F(SipSubsTypeTest, EnumeratorNamesAndTheirUnknownTexts) {
  struct Case {
    const char *got, *want;
  };
  // The enumerations are tried with valid names and with Max, which must give the unknown text.
  // STR_SipSubsBsmEvt picks a family by the high part of the code: 0x31 for commands, 0x32 for
  // timers, and small numbers for SIP events, where 24 is the last name and 25 is already unknown.
  // A code of a foreign family falls to the SIP text. The unknown texts are matched letter by
  // letter, odd spellings included.
  const Case cases[] = {
      {STR_SipSubsType(sipSubsType_Notifier), "sipSubsType_Notifier"},
      {STR_SipSubsType(sipSubsType_Max), "unknown_SipSubsType"},
      {STR_SipSubsState(sipSubsState_Null), "sipSubsState_Null"},
      {STR_SipSubsState(sipSubsState_Terminated), "sipSubsState_Terminated"},
      {STR_SipSubsState(sipSubsState_Max), "unknown_SipSubsState"},
      {STR_SipSubsState(static_cast<SipSubsState>(-1)), "unknown_SipSubsState"},
      {STR_SipSubsStateVal(sipSubsStateVal_Unknown), "sipSubsStateVal_Unknown"},
      {STR_SipSubsStateVal(sipSubsStateVal_Max), "unknown_SipSubsStateVal"},
      {STR_SipSubsEventRsnVal(sipSubsEventRsnVal_Noresource), "sipSubsEventRsnVal_Noresource"},
      {STR_SipSubsEventRsnVal(sipSubsEventRsnVal_Max), "unknown_SipSubsEventRsnVal"},
      {STR_SipSubsUnsubsRsn(sipSubsUnsubsRsn_DialogDestroyed), "sipSubsUnsubsRsn_DialogDestroyed"},
      {STR_SipSubsUnsubsRsn(sipSubsUnsubsRsn_Max), "unknown_SipSubsUnsubsRsn"},
      {STR_SipSubsEvtId(sipSubsEvtId_Subscribed), "sipSubsEvtId_Subscribed"},
      {STR_SipSubsEvtId(sipSubsEvtId_Max), "unknown_SipSubsEvtId"},
      {STR_SipSubsTimerId(sipSubsTimerId_Notify_await), "sipSubsTimerId_Notify_await"},
      {STR_SipSubsTimerId(sipSubsTimerId_Max), "unknown_SipSubsTimerId"},
      {STR_SipSubsBsmEvt(sipSubsCmdEvt_Unknown), "sipSubsCmdEvt_Unknown"},
      {STR_SipSubsBsmEvt(sipSubsCmdEvt_ReqAuth), "sipSubsCmdEvt_ReqAuth"},
      {STR_SipSubsBsmEvt(0x31000009), "unknown_SipSubsCdmEvt"},
      {STR_SipSubsBsmEvt(0x32000000), "sipSubsTimerEvt_Unknown"},
      {STR_SipSubsBsmEvt(sipSubsTimerEvt_Notify_await), "sipSubsTimerEvt_Notify_await"},
      {STR_SipSubsBsmEvt(0x32000006), "unknown_SipSubsTimerEvt"},
      {STR_SipSubsBsmEvt(0), "sipEvt_Unknown"},
      {STR_SipSubsBsmEvt(7), "sipEvt_SUBSCRIBE"},
      {STR_SipSubsBsmEvt(24), "sipEvt_TrsServerTimeOut"},
      {STR_SipSubsBsmEvt(25), "unknown_SipEvt"},
      {STR_SipSubsBsmEvt(SIP_SUBS_BSM_END_MARKER), "unknown_SipEvt"},
      {STR_SipSubsBsmEvt(0x11000001), "unknown_SipEvt"},  // the registrar's command family
  };
  // The whole table is filled before the first comparison, so each returned pointer must still
  // hold its own text after all the later calls. A printer that reused one buffer would fail here.
  for (const Case &k : cases) EXPECT_STREQ(k.got, k.want);
}

TEST_F(SipSubsTypeTest, RecordPrinters) {
  SipSubsTime t;
  memset(&t, 0, sizeof(t));
  // A time of zero prints as a dash, not as the first moment of 1970.
  EXPECT_STREQ(STR_SipSubsTime(&t), "\n\t\tinitSubsTime:-\n\t\tlastSubsTime:-\n\t\texpireTime:-");
  // One day plus 3,723 s is 01:02:03 on 2 January; the 456,789 microseconds are cut to 456 ms, not
  // rounded up to 457.
  t.lastSubsTime = {86400 + 3723, 456789};  // TZ=UTC
  EXPECT_NE(std::string(STR_SipSubsTime(&t)).find("lastSubsTime:1970-01-02 01:02:03.456"),
            std::string::npos);
  // The values follow slot order, the same order in which the printer lists them, and are printed
  // in hex.
  SipSubsTimer tm = {{0, 0x1f, 0, 0, 7}};
  EXPECT_STREQ(STR_SipSubsTimer(&tm),
               "sipSubsTimerId_Subs_refresh:0x0 sipSubsTimerId_Refresh_await:0x1f "
               "sipSubsTimerId_Term_await:0x0 sipSubsTimerId_Auth_await:0x0 "
               "sipSubsTimerId_Notify_await:0x7 ");
  SipSubsParm p;
  sipSubsGetDefaultParm(&p);
  p.mSendTrying2SUBSCRIBE = uTrue;
  // The text is matched exactly, including the missing space between mMaxSubsExpires and
  // mApplyExpiresOfMsg.
  EXPECT_STREQ(STR_SipSubsParm(&p),
               "mDefaultSubsExpires(3600) mMinSubsExpires(90) mMaxSubsExpires(7200)"
               "mApplyExpiresOfMsg(F) mSendTrying2SUBSCRIBE(T) mMaxAuthCnt(3)");
  // Two named flags and the top bit; the extra bit must not disturb the stretches checked below.
  SipSubsFlags f = sipSubsFlag_isAuthed | sipSubsFlag_needSyncWithDlg | 0x80000000u;
  const std::string flags = STR_SipSubsFlags(&f);
  EXPECT_EQ(flags.find("isAuthed(T) dontRefresh(F) "), 0u);
  EXPECT_NE(flags.find("waitSndRsp2UnSUBSCRIBE4Term(F) needSyncWithDlg(T)"), std::string::npos);
  // A null record gives an empty string, not a null pointer, so a caller can pass the result
  // straight to a log format.
  EXPECT_STREQ(STR_SipSubsTime(nullptr), "");
  EXPECT_STREQ(STR_SipSubsCtx(nullptr), "");
  EXPECT_STREQ(STR_SipSubsInfo(nullptr), "");
}

TEST_F(SipSubsTypeTest, TheContextPrinterReadsTextsWithinTheirFields) {
  // Every text of the record full to its last byte, without a terminator, as a peer process
  // could have left it; enumerations out of range.
  SipSubsCtx c;
  // The fill reaches the numbers and enumerations as well, so those whose output is checked are
  // set again below.
  memset(&c, 'x', sizeof(c));
  c.subsId = 0x0300000000000001ull;
  c.subsType = static_cast<SipSubsType>(99);
  c.unsubsRsn = static_cast<SipSubsUnsubsRsn>(-5);
  // Each text gets its own letter, so bytes taken from a neighbouring field would be visible in
  // the output.
  memset(c.origReqUri, 'u', sizeof(c.origReqUri));
  memset(c.evtId, 'e', sizeof(c.evtId));
  memset(c.paid, 'p', sizeof(c.paid));
  const std::string s = STR_SipSubsCtx(&c);
  // The id is printed in hex without leading zeros and then in decimal: 3 x 2^56 + 1 =
  // 216172782113783809.
  EXPECT_EQ(s.find("SUBSCRIPTION INFO :: subsId(0x300000000000001-216172782113783809)"), 0u);
  // The closing bracket right after the 128th letter proves both limits: nothing of the field is
  // lost and nothing beyond it is read. The widths are literals, so a change to a field's size
  // must be made here too.
  EXPECT_NE(s.find("origReqUri(" + std::string(128, 'u') + ") "), std::string::npos);
  EXPECT_NE(s.find("evtId(" + std::string(64, 'e') + ")\n"), std::string::npos);
  EXPECT_NE(s.find("paid(" + std::string(128, 'p') + ")\n"), std::string::npos);
  EXPECT_NE(s.find("subsType(unknown_SipSubsType)"), std::string::npos);
  EXPECT_NE(s.find("unsubsRsn(unknown_SipSubsUnsubsRsn)\n"), std::string::npos);

  SipSubsInfo i;
  memset(&i, 'y', sizeof(i));
  i.mType = sipSubsType_Notifier;
  i.mState = sipSubsState_Subscribed;
  i.mRouteSetNum = 200;  // clamped to the ten routes there are
  memset(&i.mNextHop, 0, sizeof(i.mNextHop));
  // Clears three members in one call, which holds only while mInitSubsTime, mLastSubsTime and
  // mExpireTime stand next to each other in that order. If they were moved apart, one would keep
  // its 'y' bytes and the check for three dashes would fail.
  memset(&i.mInitSubsTime, 0, 3 * sizeof(struct timeval));
  const std::string info = STR_SipSubsInfo(&i);
  // The count is printed as stored, 200, and only the walk over the routes is limited. A full
  // route ends at its 128th byte.
  EXPECT_NE(info.find("mRouteSetNum(200) \n\tmRouteSet( " + std::string(128, 'y') + " "),
            std::string::npos);
  EXPECT_NE(info.find("\n\tmInitSubsTime(-) \n\tmLastSubsTime(-) \n\tmExpireTime(-) "),
            std::string::npos);
  EXPECT_NE(info.find("\n\tmEvtPkg(" + std::string(20, 'y') + ") "), std::string::npos);
}

}  // namespace
