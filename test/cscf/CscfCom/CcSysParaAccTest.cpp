// The accessors of the provisioned tables on an owner's segment laid out on a test key, with
// one plane (cluster 1) and gSysParaShm pointing at the owner's holder.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

constexpr uint32_t kVc = 1;
// Of two rows of "ims.example.net" (ids 1 and 2), the id the walk meets first: MurmurHash64A
// of the keys (seed 0x12345678, low 32 bits mod 11) puts id 2 in bucket 0 and id 1 in bucket 2.
constexpr uint16_t kFirstOfTwo = 2;

class CcSysParaAccTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    key = qtest::sysvTestKey();
    guard.reset(new qtest::ShmGuard(key));
    ASSERT_TRUE(w.create(key, {kVc}));
    w.complete();
    gSysParaShm = w.holder();
  }
  void TearDown() override {
    gSysParaShm = nullptr;  // the writer owns the holder
    w.close();
    guard.reset();
    qtest::LogFixture::TearDown();
  }
  static std::string err() { return errorData.string; }
  static R_CSCF_SYSTEM_INFO sysInfo(int key, const char *value) {
    R_CSCF_SYSTEM_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = kVc;
    r.C_SYSTEMINFO_TYPE = static_cast<B_systemInfoType>(key);
    snprintf(r.C_VALUE, sizeof(r.C_VALUE), "%s", value);
    return r;
  }
  static R_CSCF_HOME_DOMAIN domain(const char *name, uint16_t idx, uint32_t auth = 0) {
    R_CSCF_HOME_DOMAIN r;
    memset(&r, 0, sizeof(r));
    r.VCID = kVc;
    snprintf(r.C_DOMAIN, sizeof(r.C_DOMAIN), "%s", name);
    r.C_DOMAIN_SHM_IDX = idx;
    r.C_DEF_AUTH_TYPE = auth;
    return r;
  }

  key_t key = 0;
  std::unique_ptr<qtest::ShmGuard> guard;
  SimSysParaWriter w;
};

TEST_F(CcSysParaAccTest, SystemInformationKeysZeroToFortyNine) {
  for (int k : {0, 1, 20, 41, 49}) {
    R_CSCF_SYSTEM_INFO r = sysInfo(k, "v");
    ASSERT_EQ(cscfDHSetSystemInfo(&r), uTrue) << k;
    ASSERT_NE(cscfDHGetSystemInfo(static_cast<B_systemInfoType>(k)), nullptr) << k;
  }
  const auto k50 = static_cast<B_systemInfoType>(50);
  EXPECT_EQ(cscfDHGetSystemInfo(k50), nullptr);
  EXPECT_EQ(err(), "Out of Range uid(50)/(0,49)");
  R_CSCF_SYSTEM_INFO r50 = sysInfo(50, "x");
  EXPECT_EQ(cscfDHSetSystemInfo(&r50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");
  EXPECT_EQ(cscfDHDelSystemInfo(k50), uFalse);
  EXPECT_EQ(cscfDHChgSystemInfo(k50, &r50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");

  EXPECT_EQ(cscfDHGetSystemInfo(systemInfoType_useGruu), nullptr);
  EXPECT_EQ(err(), "ele(34) is Not Used");
  R_CSCF_SYSTEM_INFO again = sysInfo(20, "99");
  EXPECT_EQ(cscfDHSetSystemInfo(&again), uFalse);
  EXPECT_EQ(err(), "mEle[20] is Already used");
  EXPECT_EQ(cscfDHSetSystemInfo(nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mSet()");
  EXPECT_EQ(cscfDHChgSystemInfo(systemInfoType_annm_prefix, nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");

  // A pointer shows a later change; a change stores the record whole in the key's slot.
  R_CSCF_SYSTEM_INFO *p = cscfDHGetSystemInfo(systemInfoType_annm_prefix);
  ASSERT_NE(p, nullptr);
  R_CSCF_SYSTEM_INFO other = sysInfo(7, "12345");
  ASSERT_EQ(cscfDHChgSystemInfo(systemInfoType_annm_prefix, &other), uTrue);
  EXPECT_STREQ(p->C_VALUE, "12345");
  EXPECT_EQ(p->C_SYSTEMINFO_TYPE, systemInfoType_sipOverTcp);
  EXPECT_EQ(cscfDHDelSystemInfo(systemInfoType_annm_prefix), uTrue);
  EXPECT_EQ(cscfDHDelSystemInfo(systemInfoType_annm_prefix), uFalse);
  EXPECT_EQ(err(), "Not Used");
  EXPECT_STREQ(ccSystemInfoType2Str(systemInfoType_gruuEncryptKey),
               "systemInfoType_gruuEncryptKey");
  EXPECT_STREQ(ccSystemInfoType2Str(static_cast<B_systemInfoType>(45)), "");
}

TEST_F(CcSysParaAccTest, LoadDistributionRowsByRoleDomainAndAddress) {
  R_CSCF_LD_INFO p;
  memset(&p, 0, sizeof(p));
  p.C_SYS_TYPE = SysType_pcscf;
  snprintf(p.C_SYSTEM_DOMAIN, sizeof(p.C_SYSTEM_DOMAIN), "%s", "pcscf.ims.example.net");
  snprintf(p.C_IP, sizeof(p.C_IP), "%s", "10.0.0.1");
  snprintf(p.C_IP_V6, sizeof(p.C_IP_V6), "%s", "2001:db8::1");
  R_CSCF_LD_INFO s = p;
  s.C_SYS_TYPE = SysType_scscf;
  snprintf(s.C_SYSTEM_DOMAIN, sizeof(s.C_SYSTEM_DOMAIN), "%s", "scscf.ims.example.net");
  snprintf(s.C_IP, sizeof(s.C_IP), "%s", "10.0.0.3");
  ASSERT_EQ(cscfDHSetLDInfo(&p), uTrue);
  ASSERT_EQ(cscfDHSetLDInfo(&s), uTrue);

  EXPECT_EQ(cscfDHGetLDInfo(SysType_max), nullptr);
  EXPECT_EQ(err(), "Out of Range uid(5)/(0,4)");
  EXPECT_EQ(cscfDHGetLDInfo(SysType_scscf)->C_SYS_TYPE, SysType_scscf);
  EXPECT_EQ(cscfDHGetLDInfoByDomain("scscf.ims.example.net"), cscfDHGetLDInfo(SysType_scscf));
  EXPECT_EQ(cscfDHGetLDInfoByDomain("SCSCF.ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHGetLDInfoByDomain("scscf.ims.example"), nullptr);
  EXPECT_EQ(cscfDHGetLDInfoByIp("10.0.0.1"), cscfDHGetLDInfo(SysType_pcscf));
  EXPECT_EQ(cscfDHGetLDInfoByIp("2001:db8::1"), nullptr);

  // A walk: roles 1 and 3, then the end; a null uid leaves the cursor.
  R_CSCF_LD_INFOShmUId *t = gSysParaShm->mR_LD_INFOUId;
  R_CSCF_LD_INFO *row = nullptr;
  int32_t uid = -1;
  ASSERT_EQ(t->mRewind(kVc), uTrue);
  ASSERT_EQ(t->mNext(kVc, &row, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 1);
  EXPECT_EQ(t->mNext(kVc, &row, nullptr, nullptr), uFalse);
  ASSERT_EQ(t->mNext(kVc, &row, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 3);
  EXPECT_EQ(t->mNext(kVc, &row, &uid, nullptr), uFalse);
  EXPECT_EQ(t->mRewind(9), uFalse);
  EXPECT_EQ(err(), "mRewind> mGetVClusterIdx(9) fail.");

  // A change stores the record, its own role included, in the slot named.
  ASSERT_EQ(cscfDHChgLDInfo(SysType_pcscf, &s), uTrue);
  EXPECT_EQ(cscfDHGetLDInfo(SysType_pcscf)->C_SYS_TYPE, SysType_scscf);
  EXPECT_EQ(cscfDHDelLDInfo(SysType_bgcf), uFalse);
  EXPECT_EQ(cscfDHSetLDInfo(nullptr), uFalse);
}

TEST_F(CcSysParaAccTest, TimersAndNumberingPlans) {
  R_CSCF_TIMER_INFO t1;
  memset(&t1, 0, sizeof(t1));
  t1.C_TIMER_ID = timerType_t1;
  t1.C_VALUE_TYPE = timerUnit_msec;
  t1.C_VALUE = 500;
  ASSERT_EQ(cscfDHSetTimerInfo(&t1), uTrue);
  ASSERT_NE(cscfDHGetTimerInfo(timerType_t1), nullptr);
  EXPECT_EQ(cscfDHGetTimerInfo(timerType_t1)->C_VALUE, 500u);
  EXPECT_EQ(cscfDHGetTimerInfo(static_cast<B_TimerType>(50)), nullptr);
  EXPECT_EQ(err(), "Out of Range uid(50)/(0,49)");
  EXPECT_EQ(cscfDHGetTimerInfo(timerType_t2), nullptr);
  EXPECT_EQ(err(), "ele(11) is Not Used");
  R_CSCF_TIMER_INFO t50 = t1;
  t50.C_TIMER_ID = static_cast<B_TimerType>(50);
  EXPECT_EQ(cscfDHSetTimerInfo(&t50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");
  t1.C_VALUE = 1;
  EXPECT_EQ(cscfDHSetTimerInfo(&t1), uFalse);
  EXPECT_EQ(err(), "mEle[10] is Already used");
  EXPECT_EQ(cscfDHGetTimerInfo(timerType_t1)->C_VALUE, 500u);

  R_CSCF_NUM_PLAN np;
  memset(&np, 0, sizeof(np));
  np.C_NUMPLAN_IDX = 1;
  np.C_REQURI_NUM_TYPE = numPlanType_localNum;
  snprintf(np.C_COUNTRY_CODE, sizeof(np.C_COUNTRY_CODE), "%s", "1234567890");  // fills the field
  snprintf(np.C_TOLL_ACCESS_CODE, sizeof(np.C_TOLL_ACCESS_CODE), "%s", "0");
  ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
  ASSERT_NE(cscfDHGetNumPlan(1), nullptr);
  EXPECT_STREQ(cscfDHGetNumPlan(1)->C_COUNTRY_CODE, "1234567890");
  EXPECT_EQ(cscfDHGetNumPlan(10), nullptr);
  EXPECT_EQ(cscfDHGetNumPlan(0xFFFFFFFFu), nullptr);
  R_CSCF_NUM_PLAN free = np;
  free.C_NUMPLAN_IDX = 2;
  EXPECT_EQ(cscfDHChgNumPlan(&free), uFalse);
  EXPECT_EQ(cscfDHGetNumPlan(2), nullptr);
  EXPECT_EQ(cscfDHChgNumPlan(nullptr), uFalse);  // refused before its key is read
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");
  np.C_TOLL_ACCESS_CODE[0] = '9';
  EXPECT_EQ(cscfDHChgNumPlan(&np), uTrue);
  EXPECT_STREQ(cscfDHGetNumPlan(1)->C_TOLL_ACCESS_CODE, "9");
  EXPECT_EQ(cscfDHDelNumPlan(1), uTrue);
  EXPECT_EQ(cscfDHGetNumPlan(1), nullptr);
}

TEST_F(CcSysParaAccTest, HomeDomainsAreMatchedExactlyInWalkOrder) {
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHGetDomain(1), nullptr);
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uFalse);
  EXPECT_EQ(cscfDHDelHomeDomain(1u), uFalse);

  R_CSCF_HOME_DOMAIN a = domain("ims.example.net", 1, 7);
  R_CSCF_HOME_DOMAIN b = domain("ims.example.net", 2, 8);
  R_CSCF_HOME_DOMAIN c = domain("other.example.org", 3);
  for (const R_CSCF_HOME_DOMAIN *r : {&a, &b, &c}) ASSERT_EQ(cscfDHSetHomeDomain(r), uTrue);
  EXPECT_EQ(cscfDHMatchDomain("IMS.example.net"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("ims.example"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net.x"), nullptr);
  // Walk order (buckets ascending, latest insert first in a bucket): pinned.
  ASSERT_NE(cscfDHMatchDomain("ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net")->C_DOMAIN_SHM_IDX, kFirstOfTwo);
  EXPECT_EQ(cscfDHGetDomain(3)->C_DOMAIN_SHM_IDX, 3u);
  EXPECT_EQ(cscfDHGetDomain(65536 + 3), nullptr);

  // The default domain is the row named by system information 1.
  R_CSCF_SYSTEM_INFO def = sysInfo(1, "other.example.org");
  ASSERT_EQ(cscfDHSetSystemInfo(&def), uTrue);
  ASSERT_NE(cscfDHGetDefDomain(), nullptr);
  EXPECT_EQ(cscfDHGetDefDomain()->C_DOMAIN_SHM_IDX, 3u);
  def = sysInfo(1, "none.example");
  ASSERT_EQ(cscfDHChgSystemInfo(systemInfoType_defHomeDomain, &def), uTrue);
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);

  // Duplicates and changes.
  EXPECT_EQ(cscfDHSetHomeDomain(&a), uFalse);
  EXPECT_EQ(err().rfind("Already data exist key len(66)(", 0), 0u);
  R_CSCF_HOME_DOMAIN changed = a;
  changed.C_DEF_AUTH_TYPE = 99;
  EXPECT_EQ(cscfDHChgHomeDomain("anything", &changed), uTrue);
  EXPECT_EQ(cscfDHGetDomain(1)->C_DEF_AUTH_TYPE, 99u);
  R_CSCF_HOME_DOMAIN absent = domain("absent.example", 9);
  EXPECT_EQ(cscfDHChgHomeDomain(1u, &absent), uFalse);
  EXPECT_EQ(err().rfind("No Data for key(", 0), 0u);

  // Delete by name takes the first in walk order; by index the row of that id.
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uTrue);
  ASSERT_NE(cscfDHMatchDomain("ims.example.net"), nullptr);
  EXPECT_NE(cscfDHMatchDomain("ims.example.net")->C_DOMAIN_SHM_IDX, kFirstOfTwo);
  EXPECT_EQ(cscfDHDelHomeDomain(3u), uTrue);
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uTrue);
  EXPECT_EQ(gSysParaShm->mR_HOME_DOMAINHash->mShmVC[0]->mHead->mHoldNum, 0u);
  // An empty plane gives entry 0 to the next insert.
  ASSERT_EQ(cscfDHSetHomeDomain(&c), uTrue);
  char key[CC_HOME_DOMAIN_KEY_LEN];
  cscfDHHomeDomainKey(&c, key);
  uint32_t entry = 99;
  R_CSCF_HOME_DOMAIN *row = nullptr;
  ASSERT_EQ(gSysParaShm->mR_HOME_DOMAINHash->mLookup(kVc, key, sizeof(key), &row, nullptr, &entry,
                                                     uFalse),
            uTrue);
  EXPECT_EQ(entry, 0u);
}

TEST_F(CcSysParaAccTest, APlaneHoldsFiftyFiveDomainsOfUpToSixtyFourCharacters) {
  std::string longName(64, 'd');
  R_CSCF_HOME_DOMAIN full = domain(longName.c_str(), 64);
  ASSERT_EQ(cscfDHSetHomeDomain(&full), uTrue);
  ASSERT_NE(cscfDHMatchDomain(longName.c_str()), nullptr);
  EXPECT_EQ(cscfDHMatchDomain((longName + "d").c_str()), nullptr);
  for (uint16_t i = 1; i < 55; i++) {
    std::string n = "d" + std::to_string(i) + ".example";
    R_CSCF_HOME_DOMAIN r = domain(n.c_str(), i);
    ASSERT_EQ(cscfDHSetHomeDomain(&r), uTrue) << i << " " << err();
  }
  R_CSCF_HOME_DOMAIN extra = domain("d56.example", 56);
  EXPECT_EQ(cscfDHSetHomeDomain(&extra), uFalse);
  EXPECT_EQ(err(), "No emptry room (55)/(55)");
  EXPECT_EQ(cscfDHSetHomeDomain(&full), uFalse);  // the room test comes first
  EXPECT_EQ(err(), "No emptry room (55)/(55)");
}

TEST_F(CcSysParaAccTest, DamagedRowsAndChainsFromTheOwnerAreReadSafely) {
  R_CSCF_HOME_DOMAIN a = domain("a.example", 1);
  R_CSCF_HOME_DOMAIN b = domain("b.example", 2);
  ASSERT_EQ(cscfDHSetHomeDomain(&a), uTrue);
  ASSERT_EQ(cscfDHSetHomeDomain(&b), uTrue);
  R_CSCF_HOME_DOMAIN *ra = cscfDHMatchDomain("a.example");
  ASSERT_NE(ra, nullptr);
  // A domain without a terminator in its field matches nothing, and is read within it.
  memset(ra->C_DOMAIN, 'x', sizeof(ra->C_DOMAIN));
  EXPECT_EQ(cscfDHMatchDomain(std::string(65, 'x').c_str()), nullptr);
  EXPECT_EQ(cscfDHMatchDomain(std::string(64, 'x').c_str()), nullptr);
  ASSERT_NE(cscfDHMatchDomain("b.example"), nullptr);

  // A chain that loops on itself, or points past the plane, ends the walk.
  using Entry = R_CSCF_HOME_DOMAINShmHash_2_Entry;
  auto entryOf = [](R_CSCF_HOME_DOMAIN *row) {
    return reinterpret_cast<Entry *>(reinterpret_cast<char *>(row) - offsetof(Entry, mObj));
  };
  R_CSCF_HOME_DOMAIN *rb = cscfDHMatchDomain("b.example");
  Entry *eb = entryOf(rb);
  const int32_t saved = eb->mNextID;
  eb->mNextID = eb->mID;
  EXPECT_EQ(cscfDHMatchDomain("nowhere.example"), nullptr);
  eb->mNextID = 100000;
  EXPECT_EQ(cscfDHMatchDomain("nowhere.example"), nullptr);
  eb->mNextID = saved;

  // A system-information value without a terminator names no default domain.
  R_CSCF_SYSTEM_INFO def = sysInfo(1, "b.example");
  ASSERT_EQ(cscfDHSetSystemInfo(&def), uTrue);
  ASSERT_NE(cscfDHGetDefDomain(), nullptr);
  memset(cscfDHGetSystemInfo(systemInfoType_defHomeDomain)->C_VALUE, 'b', 41);
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
}

}  // namespace
