// Provisioned parameters reloaded into the SIP stack, the managers and the main object when the
// owner block announces a changed group over IPC.
#include <gtest/gtest.h>

#include <string>

#include "DidUrorEnv.h"
#include "platform/Scfg/Scfg.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "support/LogCapture.h"

namespace {

using didurortest::DidUrorEnv;

// Changes provisioned rows under a running main object, announces their group, and checks what
// arrives in the SIP stack, its managers and the main object's own fields. The tests write rows
// first with sysInfo() and timer(); notice() then delivers the group, and that message triggers
// the reload. A table of cases runs against one main object, so a case starts from what the
// previous one left unless the loop presets a field.
class DidUrorReload : public DidUrorEnv {};

TEST_F(DidUrorReload, UdpSizeAndProtocolChange) {
  struct Case {
    const char *overTcp;  // null: no row
    const char *udpMax;
    uint32_t len;  // 777: untouched
    Boolean chg;
  };
  // The provisioned size counts only with TCP switched on, in either letter case, and a usable
  // number: "Yes" with "1300" gives 1300. TCP off, "0" or "abc" gives 65536 and clears
  // mProtocolChg. If either row is missing, neither field is touched.
  const Case cases[] = {
      {"Yes", "1300", 1300, uTrue},  {"no", "1300", 65536, uFalse}, {"yes", "0", 65536, uFalse},
      {"yes", "abc", 65536, uFalse}, {nullptr, "1300", 777, uTrue}, {"yes", nullptr, 777, uTrue},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.overTcp ? c.overTcp : "-") + "/" + (c.udpMax ? c.udpMax : "-"));
    sysInfo(systemInfoType_sipOverTcp, c.overTcp);
    sysInfo(systemInfoType_udpMaxSize, c.udpMax);
    // 777 is a value no case provisions, so finding it afterwards proves that nothing was written.
    // mProtocolChg starts as uTrue for the same reason: the uFalse cases need a real write.
    trs()->mUdpMaxMsgLen = 777;
    trs()->mProtocolChg = uTrue;
    qtest::LogCapture log(ulog::MIN);
    notice(sysParaType_systemInfo);
    EXPECT_EQ(trs()->mUdpMaxMsgLen, c.len);
    EXPECT_EQ(trs()->mProtocolChg, c.chg);
    if (c.len == 777)
      EXPECT_FALSE(log.has("systemInfoType_sipOverTcp(")) << log.text();
    else
      EXPECT_TRUE(log.has("<mUpdateTCPParm> : C_UDP_MAX_SIZE(" + std::to_string(c.len) + ") OK"))
          << log.text();
  }
}

TEST_F(DidUrorReload, PrefixForkingFeaturesAndDscp) {
  struct Case {
    const char *prefix;
    const char *fork;
    const char *pref;
    const char *dscp;
    const char *wantPrefix;
    Boolean wantSeq, wantPref;
    uint8_t wantDscp;
  };
  // Short prefixes are filled with zeros to eight characters, so "123" becomes "12300000", while
  // the nine characters of "123456789" stay whole. The DSCP is stored shifted left by two bits, as
  // it sits in the traffic class byte: 46 * 4 = 184 = 0xb8. 64 does not fit in six bits and ends
  // as 0. The last case expects the third one's values, so the order of the rows matters.
  const Case cases[] = {
      {"123", "SEQ", "yes", "46", "12300000", uTrue, uTrue, 0xb8},
      {"123456789", "par", "no", "64", "123456789", uFalse, uFalse, 0},
      {"", "seq", "YES", "0", "00000000", uTrue, uTrue, 0},
      // A missing forking row leaves both call settings; missing rows keep the rest.
      {nullptr, nullptr, "no", nullptr, "00000000", uTrue, uTrue, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wantPrefix);
    sysInfo(systemInfoType_annm_prefix, c.prefix);
    sysInfo(systemInfoType_forkingMethod, c.fork);
    sysInfo(systemInfoType_useFeaturePreference, c.pref);
    sysInfo(systemInfoType_dscpQosClass, c.dscp);
    qtest::LogCapture log(ulog::MIN);
    notice(sysParaType_systemInfo);
    EXPECT_STREQ(bcm->mAnnmPrefix, c.wantPrefix);
    EXPECT_EQ(bcm->mIsSequentialFork, c.wantSeq);
    EXPECT_EQ(bcm->mSvcFeatPref, c.wantPref);
    EXPECT_EQ(bcm->mDSCP, c.wantDscp);
    // Two separate steps report here: the call settings stop at the missing forking row, which is
    // why the "no" preference is not taken, and the prefix update logs its own failure.
    if (c.fork == nullptr) {
      EXPECT_TRUE(log.has("<mUpdateCP> : cscfDHGetSystemInfo(systemInfoType_forkingMethod) fail"));
      EXPECT_TRUE(log.has("<mUpdatePA> : cscfDHGetSystemInfo(systemInfoType_annm_prefix) fail"));
    } else if (c.wantDscp == 0xb8) {
      EXPECT_TRUE(log.has("<mUpdateParm> : DSCP[46:0xb8]")) << log.text();
    }
  }
}

TEST_F(DidUrorReload, GruuSwitchesEndOnAndTheKeyIsNeverPrinted) {
  // The two lengths sit on either side of the limit: 32 characters are accepted, 33 are replaced
  // by the built-in key. The strings must outlive the table, which keeps only their c_str()
  // pointers.
  const std::string key32(32, 'k'), key33(33, 'k');
  struct Case {
    const char *gruu;
    const char *temp;
    const char *key;
    const char *wantKey;
    const char *wantLine;
  };
  const Case cases[] = {
      {"no", "no", "s3cret", "s3cret", "<mUpdateGRUU> : systemInfoType_useTempGruu [no]"},
      {"yes", nullptr, key32.c_str(), key32.c_str(), "fail, Set Default:[NO]"},
      {"no", "yes", key33.c_str(), "cerwsnp.jgt", "Key is too long! Set Default Value:[****]"},
      {"no", "yes", nullptr, "cerwsnp.jgt",
       "cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey) fail. Set Default Value:[****]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wantLine);
    sysInfo(systemInfoType_useGruu, c.gruu);
    sysInfo(systemInfoType_useTempGruu, c.temp);
    sysInfo(systemInfoType_gruuEncryptKey, c.key);
    // Both switches are cleared before each notice, so finding them on shows that the reload set
    // them, even where the rows say "no".
    bcm->mSvcGruu = bcm->mSvcTempGruu = uFalse;
    qtest::LogCapture log(ulog::MIN);
    notice(sysParaType_systemInfo);
    EXPECT_EQ(bcm->mSvcGruu, uTrue);
    EXPECT_EQ(bcm->mSvcTempGruu, uTrue);
    EXPECT_STREQ(bcm->mGruuEncryptKey, c.wantKey);
    const std::string &t = log.text();
    EXPECT_NE(t.find(c.wantLine), std::string::npos) << t;
    EXPECT_NE(t.find("mSvcGruu[1], mSvcTempGruu[1] mGruuEncrypt[****]"), std::string::npos);
    // Searches for the key now in force, which in the last two cases is the built-in one. The log
    // may show only the mask.
    EXPECT_EQ(t.find(c.wantKey), std::string::npos) << t;
  }
  // No useGruu row: nothing of the GRUU settings changes.
  sysInfo(systemInfoType_useGruu, nullptr);
  // This key is short enough to be accepted, so the old key staying in place shows that the whole
  // GRUU step was skipped, not just the switch.
  sysInfo(systemInfoType_gruuEncryptKey, "other");
  bcm->mSvcGruu = uFalse;
  notice(sysParaType_systemInfo);
  EXPECT_EQ(bcm->mSvcGruu, uFalse);
  EXPECT_STREQ(bcm->mGruuEncryptKey, "cerwsnp.jgt");
  // The key the registrar starts with when nothing is provisioned is this same one.
  SipRegParm rp;
  ASSERT_EQ(sipRegGetDefaultParm(&rp), sipRtn_OK);
  EXPECT_STREQ(rp.mGruuEncryptKey, bcm->mGruuEncryptKey);
}

TEST_F(DidUrorReload, TimerGroupRebuildsTheManagersRecordsAndTransactionTimers) {
  SipTrsCfgTime before = trs()->mTrsCfgTime;
  // Taken from the live registrar before the notice, to show later that a refused record leaves
  // its old minimum in force.
  const uint32_t regMin = SipRegEntity::sInstance->mRcParm.mMinRegiExpires;
  timer(timerType_regiExpire, timerUnit_sec, 1200, 60, 3000);  // the registrar refuses 60
  timer(timerType_alerting, timerUnit_sec, 45);
  // Competes with the alerting row above: the call manager's no-answer time comes from the 45
  // seconds there, and 99 must not appear.
  timer(timerType_noAnswer, timerUnit_sec, 99);
  timer(timerType_MIN_SE, timerUnit_sec, 120);
  timer(timerType_subsExpire, timerUnit_sec, 900, 60, 1800);
  timer(timerType_seqForkingIntv, timerUnit_sec, 7);
  timer(timerType_t1, timerUnit_sec, 1);
  timer(timerType_t4, static_cast<B_TimerUnit>(9), 3);  // no unit: yields 0
  qtest::LogCapture log(ulog::MIN);
  notice(sysParaType_timerInfo);
  EXPECT_EQ(bcm->mRegParm.mMinRegiExpires, 60u);
  // The main object's record already holds the new minimum of 60 while the registrar still runs on
  // its old one, so after a refusal the two differ.
  EXPECT_EQ(SipRegEntity::sInstance->mRcParm.mMinRegiExpires, regMin);  // kept
  EXPECT_EQ(bcm->mCallParm.mNoAnswerTimer, 45u);
  EXPECT_EQ(SipCallEntity::sInstance->mCcParm.mNoAnswerTimer, 45u);
  EXPECT_EQ(SipCallEntity::sInstance->mCcParm.mMinSE, 120u);
  SipSubsParm sp;
  // Reads the record back from the subscription manager itself, so the check covers the hand-over
  // and not only the main object's copy.
  ASSERT_EQ(sipSubsGetSubsParm(&sp), sipRtn_OK);
  EXPECT_EQ(sp.mDefaultSubsExpires, 900u);
  EXPECT_EQ(sp.mMinSubsExpires, 60u);
  EXPECT_EQ(sp.mApplyExpiresOfMsg, uTrue);
  EXPECT_EQ(bcm->mSeqForkIntv, 7u);
  const SipTrsCfgTime &now = trs()->mTrsCfgTime;
  EXPECT_EQ(now.mValue[sipTrsTimerT1], 1000u);
  EXPECT_EQ(now.mValue[sipTrsTimerT2], 4000u);  // built-in default
  // A timer of 0 msec is refused and the former value stays, unlike T2 above, which has no row and
  // gets its default.
  EXPECT_EQ(now.mValue[sipTrsTimerT4], before.mValue[sipTrsTimerT4]);
  for (int i = sipTrsTimerA; i < sipTrsTimerMax; i++) EXPECT_EQ(now.mValue[i], before.mValue[i]);
  const std::string &t = log.text();
  // The registrar's refusal does not end the update: the call and subscription managers still get
  // their records, as the two OK lines show.
  EXPECT_NE(t.find("<mUpdateSipParm> : sipRegSetRegParm() fail. err("), std::string::npos) << t;
  EXPECT_NE(t.find("<mUpdateSipParm> : sipCallSetCallParm() OK"), std::string::npos);
  EXPECT_NE(t.find("<mUpdateSipParm> : sipSubsSetSubsParm() OK"), std::string::npos);
  EXPECT_NE(t.find("<mUpdateSipTrsTimer> : TimerT4 of 0 msec refused"), std::string::npos) << t;
  EXPECT_NE(t.find("<mUpdateSipTrsTimer> : Timer(TimerT1).... Value(1000 msec)"),
            std::string::npos);
  EXPECT_NE(t.find("<mUpdateSipTrsTimer> : Timer(Unknown).... Value("), std::string::npos);
}

TEST_F(DidUrorReload, OtherGroupsAndBadNoticesChangeNothing) {
  // A DSCP row waits to be loaded. Had any case below triggered a system-info reload, mDSCP would
  // become 0xb8 instead of staying 0.
  sysInfo(systemInfoType_dscpQosClass, "46");
  struct Case {
    int32_t type;
    uint32_t len;
    const char *line;
  };
  // A notice for all groups is only logged and reloads nothing, and a type without a name prints
  // empty brackets. The last two cases name the right group, so only the length check stops them;
  // it wants exactly four bytes, neither fewer nor more.
  const Case cases[] = {
      {sysParaType_all, 4, "<mHandleChgShmInfo> : sysParaType_all"},
      {sysParaType_authData, 4, "<mHandleChgShmInfo> : sysParaType_authData"},
      {12, 4, "SYSPARA_TYPE()"},
      {sysParaType_systemInfo, 3, "<bcmDefaultMsgHandler> : Invalid body length(3) != defined(4)"},
      {sysParaType_systemInfo, 8, "<bcmDefaultMsgHandler> : Invalid body length(8) != defined(4)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    qtest::LogCapture log(ulog::MIN | ulog::INFO | ulog::DEB2);
    // Eight bytes cover the longest length sent, so the 8-byte case reads within the buffer.
    char body[8] = {};
    memcpy(body, &c.type, sizeof(c.type));
    send(CSCF_nfShmInfo, body, c.len);
    EXPECT_EQ(bcm->mDSCP, 0u);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
}

}  // namespace
