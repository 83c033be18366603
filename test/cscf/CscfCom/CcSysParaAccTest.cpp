// The accessors of the provisioned tables on an owner's segment laid out on a test key, with
// one plane (cluster 1) and gSysParaShm pointing at the owner's holder.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/Gen/GenKey.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// The one plane the fixture lays out. The home-domain and Diameter peer builders store it in VCID,
// while the timer, numbering-plan and load-distribution records below leave VCID at 0 and are
// stored all the same, so the setters do not choose the plane by that field.
constexpr uint32_t kVc = 1;
// Of two rows of "ims.example.net" (ids 1 and 2), the id the walk meets first: MurmurHash64A
// of the keys (seed 0x12345678, low 32 bits mod 11) puts id 2 in bucket 0 and id 1 in bucket 2.
constexpr uint16_t kFirstOfTwo = 2;

// Each test gets a fresh segment. SetUp lets the writer create and complete it and then points
// gSysParaShm at the writer's holder, which is where the cscfDH calls find their tables. The tests
// fill rows through the setters and read them back through pointers into the same memory, so a
// write through such a pointer plays the owner changing a row. Failure texts are read from the
// global errorData.
class CcSysParaAccTest : public qtest::LogFixture {
 protected:
  // The guard for the key exists before the segment is created, so a failed create is still
  // covered by it. That failure leaves SetUp at once: the test body is skipped, gSysParaShm stays
  // unset and TearDown still runs.
  void SetUp() override {
    qtest::LogFixture::SetUp();
    key = qtest::sysvTestKey();
    guard.reset(new qtest::ShmGuard(key));
    ASSERT_TRUE(w.create(key, {kVc}));
    w.complete();
    gSysParaShm = w.holder();
  }
  // The reverse of SetUp. The global pointer is cleared first, so nothing can reach the holder
  // once the writer has closed it, and the guard is released only after the writer is done with
  // the key.
  void TearDown() override {
    gSysParaShm = nullptr;  // the writer owns the holder
    w.close();
    guard.reset();
    qtest::LogFixture::TearDown();
  }
  // The buffer keeps its last text until another call writes one. A check that a call wrote its
  // own text, or wrote none, therefore has to blank the buffer first, as some tests below do.
  static std::string err() { return errorData.string; }
  // The key is cast without a range check, so a record with key 50 can be built for the refusal
  // cases. A value longer than the field is cut and still terminated, which is why a value without
  // a terminator has to be written straight into the segment.
  static R_CSCF_SYSTEM_INFO sysInfo(int key, const char *value) {
    R_CSCF_SYSTEM_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = kVc;
    r.C_SYSTEMINFO_TYPE = static_cast<B_systemInfoType>(key);
    snprintf(r.C_VALUE, sizeof(r.C_VALUE), "%s", value);
    return r;
  }
  // Name and id together make the row's key, so two records with the same name and different ids
  // are two rows. The authentication type is outside the key and serves to tell a changed row from
  // the old one.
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
  // Held by pointer because the key is known only in SetUp and because TearDown must end the guard
  // after the writer has closed, not in the order of member destruction.
  std::unique_ptr<qtest::ShmGuard> guard;
  // Owns the holder that gSysParaShm points at, so a row pointer taken in a test is good only
  // until TearDown closes this writer.
  SimSysParaWriter w;
};

// The table has one slot for each key from 0 to 49 and the key is the slot number. Set fills a
// free slot, change needs a used one, delete frees it, and get returns a pointer to the record in
// the slot.
TEST_F(CcSysParaAccTest, SystemInformationKeysZeroToFortyNine) {
  // 0 and 49 are the two ends of the range. The row under 20 is used again below for the
  // duplicate, the change and the delete.
  for (int k : {0, 1, 20, 41, 49}) {
    R_CSCF_SYSTEM_INFO r = sysInfo(k, "v");
    ASSERT_EQ(cscfDHSetSystemInfo(&r), uTrue) << k;
    ASSERT_NE(cscfDHGetSystemInfo(static_cast<B_systemInfoType>(k)), nullptr) << k;
  }
  const auto k50 = static_cast<B_systemInfoType>(50);
  EXPECT_EQ(cscfDHGetSystemInfo(k50), nullptr);
  // Get adds the permitted range to its text, while set, change and delete name just the key, so
  // the two forms must not be merged.
  EXPECT_EQ(err(), "Out of Range uid(50)/(0,49)");
  R_CSCF_SYSTEM_INFO r50 = sysInfo(50, "x");
  EXPECT_EQ(cscfDHSetSystemInfo(&r50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");
  EXPECT_EQ(cscfDHDelSystemInfo(k50), uFalse);
  EXPECT_EQ(cscfDHChgSystemInfo(k50, &r50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");

  // Key 34 lies in the range but was not filled by the loop, so a free slot is told apart from a
  // bad key by its text alone; both give null.
  EXPECT_EQ(cscfDHGetSystemInfo(systemInfoType_useGruu), nullptr);
  EXPECT_EQ(err(), "ele(34) is Not Used");
  // Slot 20 was filled with "v" in the loop. Set does not overwrite a used slot; a new value has
  // to go through change.
  R_CSCF_SYSTEM_INFO again = sysInfo(20, "99");
  EXPECT_EQ(cscfDHSetSystemInfo(&again), uFalse);
  EXPECT_EQ(err(), "mEle[20] is Already used");
  // Set takes the slot from the record itself, so the null test has to come before the key is
  // read.
  EXPECT_EQ(cscfDHSetSystemInfo(nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mSet()");
  EXPECT_EQ(cscfDHChgSystemInfo(systemInfoType_annm_prefix, nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");

  // A pointer shows a later change; a change stores the record whole in the key's slot.
  R_CSCF_SYSTEM_INFO *p = cscfDHGetSystemInfo(systemInfoType_annm_prefix);
  ASSERT_NE(p, nullptr);
  // The record carries key 7 but is stored under key 20, so slot 20 then reports type 7. The key
  // given to the call chooses the slot and the record's own key is not compared with it.
  R_CSCF_SYSTEM_INFO other = sysInfo(7, "12345");
  ASSERT_EQ(cscfDHChgSystemInfo(systemInfoType_annm_prefix, &other), uTrue);
  EXPECT_STREQ(p->C_VALUE, "12345");
  EXPECT_EQ(p->C_SYSTEMINFO_TYPE, systemInfoType_sipOverTcp);
  EXPECT_EQ(cscfDHDelSystemInfo(systemInfoType_annm_prefix), uTrue);
  // The slot became free one line earlier, so a second delete fails instead of passing as already
  // done.
  EXPECT_EQ(cscfDHDelSystemInfo(systemInfoType_annm_prefix), uFalse);
  EXPECT_EQ(err(), "Not Used");
  EXPECT_STREQ(ccSystemInfoType2Str(systemInfoType_gruuEncryptKey),
               "systemInfoType_gruuEncryptKey");
  // 45 is a valid slot number but has no name; the result is an empty text and not null, so it can
  // be printed as it is.
  EXPECT_STREQ(ccSystemInfoType2Str(static_cast<B_systemInfoType>(45)), "");
}

// The role is the slot number here, with five slots from 0 to 4. Lookup by role goes to the slot,
// while lookup by domain or address compares the fields of the stored rows.
TEST_F(CcSysParaAccTest, LoadDistributionRowsByRoleDomainAndAddress) {
  R_CSCF_LD_INFO p;
  memset(&p, 0, sizeof(p));
  p.C_SYS_TYPE = SysType_pcscf;
  snprintf(p.C_SYSTEM_DOMAIN, sizeof(p.C_SYSTEM_DOMAIN), "%s", "pcscf.ims.example.net");
  snprintf(p.C_IP, sizeof(p.C_IP), "%s", "10.0.0.1");
  snprintf(p.C_IP_V6, sizeof(p.C_IP_V6), "%s", "2001:db8::1");
  // The copy keeps the IPv6 address of the first record, so both rows hold "2001:db8::1" when the
  // address lookup is tried below.
  R_CSCF_LD_INFO s = p;
  s.C_SYS_TYPE = SysType_scscf;
  snprintf(s.C_SYSTEM_DOMAIN, sizeof(s.C_SYSTEM_DOMAIN), "%s", "scscf.ims.example.net");
  snprintf(s.C_IP, sizeof(s.C_IP), "%s", "10.0.0.3");
  ASSERT_EQ(cscfDHSetLDInfo(&p), uTrue);
  ASSERT_EQ(cscfDHSetLDInfo(&s), uTrue);

  // SysType_max is 5, one past the last slot, and is refused like any other key outside the range.
  EXPECT_EQ(cscfDHGetLDInfo(SysType_max), nullptr);
  EXPECT_EQ(err(), "Out of Range uid(5)/(0,4)");
  EXPECT_EQ(cscfDHGetLDInfo(SysType_scscf)->C_SYS_TYPE, SysType_scscf);
  // Both lookups return the same address, so they hand out the row in the segment and not a copy
  // of it.
  EXPECT_EQ(cscfDHGetLDInfoByDomain("scscf.ims.example.net"), cscfDHGetLDInfo(SysType_scscf));
  // Case counts here, unlike in the home-domain lookup, and the next line shows that the start of
  // a stored name is not enough.
  EXPECT_EQ(cscfDHGetLDInfoByDomain("SCSCF.ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHGetLDInfoByDomain("scscf.ims.example"), nullptr);
  EXPECT_EQ(cscfDHGetLDInfoByIp("10.0.0.1"), cscfDHGetLDInfo(SysType_pcscf));
  // Both rows hold this text in C_IP_V6 and still nothing is found: the address lookup compares
  // C_IP alone.
  EXPECT_EQ(cscfDHGetLDInfoByIp("2001:db8::1"), nullptr);

  // A walk: roles 1 and 3, then the end; a null uid leaves the cursor.
  R_CSCF_LD_INFOShmUId *t = gSysParaShm->mR_LD_INFOUId;
  R_CSCF_LD_INFO *row = nullptr;
  int32_t uid = -1;
  // The cursor belongs to the table and not to the caller, so a walk has to begin with a rewind.
  // The walk skips the free slots 0 and 2.
  ASSERT_EQ(t->mRewind(kVc), uTrue);
  ASSERT_EQ(t->mNext(kVc, &row, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 1);
  EXPECT_EQ(t->mNext(kVc, &row, nullptr, nullptr), uFalse);
  ASSERT_EQ(t->mNext(kVc, &row, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 3);
  EXPECT_EQ(t->mNext(kVc, &row, &uid, nullptr), uFalse);
  // The segment was created with cluster 1 alone, so cluster 9 has no plane and the rewind fails
  // before a cursor is touched.
  EXPECT_EQ(t->mRewind(9), uFalse);
  EXPECT_EQ(err(), "mRewind> mGetVClusterIdx(9) fail.");

  // A change stores the record, its own role included, in the slot named.
  ASSERT_EQ(cscfDHChgLDInfo(SysType_pcscf, &s), uTrue);
  // Slot 1 now holds a record that says role 3. Lookup by role trusts the slot number, so a caller
  // cannot take the record's role for the one it asked for.
  EXPECT_EQ(cscfDHGetLDInfo(SysType_pcscf)->C_SYS_TYPE, SysType_scscf);
  // No row was stored under this role, and deleting a free slot is reported as a failure.
  EXPECT_EQ(cscfDHDelLDInfo(SysType_bgcf), uFalse);
  EXPECT_EQ(cscfDHSetLDInfo(nullptr), uFalse);
}

// Timers and numbering plans follow the same slot pattern. The numbering-plan change takes its
// slot from the record, where the change calls for system information and load distribution take a
// separate key.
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
  // A copy of a valid record with just the id moved to 50, so the id is the sole reason for the
  // refusal.
  R_CSCF_TIMER_INFO t50 = t1;
  t50.C_TIMER_ID = static_cast<B_TimerType>(50);
  EXPECT_EQ(cscfDHSetTimerInfo(&t50), uFalse);
  EXPECT_EQ(err(), "Out of Range uid(50)");
  // This changes the local record alone. The second set is refused and the stored value is still
  // 500, which also shows that the first set copied the record into the segment.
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
  // The largest unsigned value would be -1 as a signed number; it must yield no row and must not
  // be used as an index in front of the table.
  EXPECT_EQ(cscfDHGetNumPlan(0xFFFFFFFFu), nullptr);
  R_CSCF_NUM_PLAN free = np;
  free.C_NUMPLAN_IDX = 2;
  // Slot 2 was never filled, and change does not create a row: it fails and the slot stays free.
  EXPECT_EQ(cscfDHChgNumPlan(&free), uFalse);
  EXPECT_EQ(cscfDHGetNumPlan(2), nullptr);
  EXPECT_EQ(cscfDHChgNumPlan(nullptr), uFalse);  // refused before its key is read
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");
  // The toll access code goes from "0" to "9" while the index stays 1, so the change finds the row
  // stored above.
  np.C_TOLL_ACCESS_CODE[0] = '9';
  EXPECT_EQ(cscfDHChgNumPlan(&np), uTrue);
  EXPECT_STREQ(cscfDHGetNumPlan(1)->C_TOLL_ACCESS_CODE, "9");
  EXPECT_EQ(cscfDHDelNumPlan(1), uTrue);
  EXPECT_EQ(cscfDHGetNumPlan(1), nullptr);
}

// This table is a hash and not an array of slots. Its key is the domain and the id, so a lookup by
// name alone or by id alone cannot be hashed and walks the rows, and the walk order decides which
// of several matches is returned.
TEST_F(CcSysParaAccTest, HomeDomainsAreMatchedInAnyCaseInWalkOrder) {
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHGetDomain(1), nullptr);
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uFalse);
  // An unsigned argument chooses the overload that deletes by id; the line above uses the one that
  // deletes by name. Both fail on an empty table.
  EXPECT_EQ(cscfDHDelHomeDomain(1u), uFalse);

  // The same name under ids 1 and 2 gives two keys, so both inserts succeed. The types 7 and 8
  // keep the two records distinct outside the key as well.
  R_CSCF_HOME_DOMAIN a = domain("ims.example.net", 1, 7);
  R_CSCF_HOME_DOMAIN b = domain("ims.example.net", 2, 8);
  R_CSCF_HOME_DOMAIN c = domain("other.example.org", 3);
  for (const R_CSCF_HOME_DOMAIN *r : {&a, &b, &c}) ASSERT_EQ(cscfDHSetHomeDomain(r), uTrue);
  // A host's case does not count (RFC 3261 19.1.4); the row is the one met first all the same.
  ASSERT_NE(cscfDHMatchDomain("IMS.example.NET"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("IMS.example.NET")->C_DOMAIN_SHM_IDX, kFirstOfTwo);
  // The whole name has to match. A stored name that merely begins with the text is no match, and
  // neither is one that is the beginning of the text on the next line.
  EXPECT_EQ(cscfDHMatchDomain("ims.example"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net.x"), nullptr);
  // Walk order (buckets ascending, latest insert first in a bucket): pinned.
  ASSERT_NE(cscfDHMatchDomain("ims.example.net"), nullptr);
  EXPECT_EQ(cscfDHMatchDomain("ims.example.net")->C_DOMAIN_SHM_IDX, kFirstOfTwo);
  EXPECT_EQ(cscfDHGetDomain(3)->C_DOMAIN_SHM_IDX, 3u);
  // 65539 cut to 16 bits would be 3, the id of an existing row. The id has to be compared at full
  // width for this to find nothing.
  EXPECT_EQ(cscfDHGetDomain(65536 + 3), nullptr);

  // The default domain is the row named by system information 1.
  R_CSCF_SYSTEM_INFO def = sysInfo(1, "other.example.org");
  ASSERT_EQ(cscfDHSetSystemInfo(&def), uTrue);
  ASSERT_NE(cscfDHGetDefDomain(), nullptr);
  EXPECT_EQ(cscfDHGetDefDomain()->C_DOMAIN_SHM_IDX, 3u);
  def = sysInfo(1, "none.example");
  ASSERT_EQ(cscfDHChgSystemInfo(systemInfoType_defHomeDomain, &def), uTrue);
  // The default is looked up afresh on each call: once the system information names a domain
  // without a row, the earlier answer is gone.
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);

  // Duplicates and changes.
  EXPECT_EQ(cscfDHSetHomeDomain(&a), uFalse);
  // The key is 66 bytes, 64 for the name and 2 for the id. The rest of the text shows the key
  // itself, so just its beginning is compared.
  EXPECT_EQ(err().rfind("Already data exist key len(66)(", 0), 0u);
  R_CSCF_HOME_DOMAIN changed = a;
  changed.C_DEF_AUTH_TYPE = 99;
  // The name given plays no part. The row is found by the key inside the record, here the name
  // with id 1, so that row gets the new type although no domain is called "anything".
  EXPECT_EQ(cscfDHChgHomeDomain("anything", &changed), uTrue);
  EXPECT_EQ(cscfDHGetDomain(1)->C_DEF_AUTH_TYPE, 99u);
  R_CSCF_HOME_DOMAIN absent = domain("absent.example", 9);
  // Row 1 exists, but the record's own key, "absent.example" with id 9, does not. The change
  // fails, so the id argument does not choose the row either.
  EXPECT_EQ(cscfDHChgHomeDomain(1u, &absent), uFalse);
  EXPECT_EQ(err().rfind("No Data for key(", 0), 0u);

  // Delete by name takes the first in walk order; by index the row of that id.
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uTrue);
  ASSERT_NE(cscfDHMatchDomain("ims.example.net"), nullptr);
  // The delete took id 2, the one met first, so the same name now leads to the row with id 1.
  EXPECT_NE(cscfDHMatchDomain("ims.example.net")->C_DOMAIN_SHM_IDX, kFirstOfTwo);
  EXPECT_EQ(cscfDHDelHomeDomain(3u), uTrue);
  EXPECT_EQ(cscfDHDelHomeDomain("ims.example.net"), uTrue);
  // Ids 2, 3 and 1 are gone in that order. Index 0 of mShmVC is the plane of cluster 1, the only
  // one there is, and its count must be back at zero.
  EXPECT_EQ(gSysParaShm->mR_HOME_DOMAINHash->mShmVC[0]->mHead->mHoldNum, 0u);
  // An empty plane gives entry 0 to the next insert.
  ASSERT_EQ(cscfDHSetHomeDomain(&c), uTrue);
  char key[CC_HOME_DOMAIN_KEY_LEN];
  // The direct lookup needs the full 66-byte key, so it is built from the record with the same
  // helper and not from the name alone.
  cscfDHHomeDomainKey(&c, key);
  // Starts at a value other than the expected 0, so the check passes only if the lookup has
  // written the entry number.
  uint32_t entry = 99;
  R_CSCF_HOME_DOMAIN *row = nullptr;
  ASSERT_EQ(gSysParaShm->mR_HOME_DOMAINHash->mLookup(kVc, key, sizeof(key), &row, nullptr, &entry,
                                                     uFalse),
            uTrue);
  EXPECT_EQ(entry, 0u);
}

// The 55 rows are 5 for each of the 11 buckets, but the limit is on the plane as a whole. Both
// limits are met here: the longest name and the last free entry.
TEST_F(CcSysParaAccTest, APlaneHoldsFiftyFiveDomainsOfUpToSixtyFourCharacters) {
  std::string longName(64, 'd');
  R_CSCF_HOME_DOMAIN full = domain(longName.c_str(), 64);
  ASSERT_EQ(cscfDHSetHomeDomain(&full), uTrue);
  ASSERT_NE(cscfDHMatchDomain(longName.c_str()), nullptr);
  // 65 characters must not match the stored 64, which would happen if the text were cut to the
  // field before the comparison.
  EXPECT_EQ(cscfDHMatchDomain((longName + "d").c_str()), nullptr);
  // 54 rows with ids 1 to 54 join the long name with id 64, which makes 55 in all.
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

// The owner can write the segment at any time, so the readers may meet a field or a chain number
// that no setter would store. The damage is written through row pointers, bypassing the setters.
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
  // One damaged row must not end the search: the other row is still found.
  ASSERT_NE(cscfDHMatchDomain("b.example"), nullptr);

  // A chain that loops on itself, or points past the plane, ends the walk.
  using Entry = R_CSCF_HOME_DOMAINShmHash_2_Entry;
  // A lookup returns a pointer to the record inside its entry. Stepping back by the offset of mObj
  // gives the entry, which holds the chain number that the accessors do not expose.
  auto entryOf = [](R_CSCF_HOME_DOMAIN *row) {
    return reinterpret_cast<Entry *>(reinterpret_cast<char *>(row) - offsetof(Entry, mObj));
  };
  R_CSCF_HOME_DOMAIN *rb = cscfDHMatchDomain("b.example");
  Entry *eb = entryOf(rb);
  // Kept so that the chain can be repaired before the default-domain part, which has to find this
  // row again.
  const int32_t saved = eb->mNextID;
  eb->mNextID = eb->mID;
  // An absent name is looked for on purpose. A name that is present could be found before the walk
  // reached the damaged link, and the damage would go unnoticed.
  EXPECT_EQ(cscfDHMatchDomain("nowhere.example"), nullptr);
  // Far beyond the 55 entries of the plane, so following it would read outside the table.
  eb->mNextID = 100000;
  EXPECT_EQ(cscfDHMatchDomain("nowhere.example"), nullptr);
  eb->mNextID = saved;

  // A system-information value without a terminator names no default domain.
  R_CSCF_SYSTEM_INFO def = sysInfo(1, "b.example");
  ASSERT_EQ(cscfDHSetSystemInfo(&def), uTrue);
  ASSERT_NE(cscfDHGetDefDomain(), nullptr);
  // All 41 bytes are overwritten, the terminator included. This goes through the row pointer
  // because a record made by sysInfo is always terminated.
  memset(cscfDHGetSystemInfo(systemInfoType_defHomeDomain)->C_VALUE, 'b', 41);
  EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
}

// The two id tables of this part: the same pattern with their own sizes and keys.
TEST_F(CcSysParaAccTest, AuthenticationDataAndOverloadConfiguration) {
  R_CSCF_AUTH_DATA a;
  memset(&a, 0, sizeof(a));
  a.VCID = kVc;
  a.C_AUTH_IDX = 19;
  memset(a.C_SIP_AUTH, 's', 32);  // 32 characters fill the field with its terminator
  snprintf(a.C_DIA_AUTH, sizeof(a.C_DIA_AUTH), "%s", "Digest-AKAv1-MD5");
  ASSERT_EQ(cscfDHSetAuthData(&a), uTrue);
  ASSERT_NE(cscfDHGetAuthData(19), nullptr);
  // The whole record can be compared, padding included, because it was cleared before its fields
  // were set.
  EXPECT_EQ(memcmp(cscfDHGetAuthData(19), &a, sizeof(a)), 0);
  EXPECT_EQ(cscfDHSetAuthData(&a), uFalse);
  EXPECT_EQ(err(), "mEle[19] is Already used");
  EXPECT_EQ(cscfDHGetAuthData(3), nullptr);
  EXPECT_EQ(err(), "ele(3) is Not Used");

  R_CSCF_OVLD_CONF o;
  memset(&o, 0, sizeof(o));
  // 49 is the last slot of this table, as 19 is of the authentication table; the range cases below
  // rely on both rows being in place.
  o.C_HOST_ID = 49;
  o.C_METHOD = static_cast<B_ovldMth>(7);  // out of range: kept as it is
  o.C_MAN_GAP_CRI = 4000000000u;
  memset(o.C_DESCR, 'd', 64);
  ASSERT_EQ(cscfDHSetOvldConf(&o), uTrue);
  ASSERT_NE(cscfDHGetOvldConf(49), nullptr);
  EXPECT_EQ(memcmp(cscfDHGetOvldConf(49), &o, sizeof(o)), 0);

  // Range, null rows and free slots, the same texts in both tables.
  struct Case {
    const char *what;
    // Returns true when the accessor gave the failure expected of it. The lambdas that need a
    // stored record borrow a and o, so neither may change before the loop has run.
    std::function<bool()> call;
    const char *text;
  } cases[] = {
      {"auth get 20", [] { return cscfDHGetAuthData(20) == nullptr; },
       "Out of Range uid(20)/(0,19)"},
      {"auth get 2^31", [] { return cscfDHGetAuthData(0x80000000u) == nullptr; },
       "Out of Range uid(2147483648)/(0,19)"},
      {"auth set 20",
       [] {
         R_CSCF_AUTH_DATA r{};
         r.C_AUTH_IDX = 20;
         return cscfDHSetAuthData(&r) == uFalse;
       },
       "Out of Range uid(20)"},
      {"auth chg 20", [&] { return cscfDHChgAuthData(20, &a) == uFalse; }, "Out of Range uid(20)"},
      {"auth del 20", [] { return cscfDHDelAuthData(20) == uFalse; }, "Out of Range uid(20)"},
      {"auth set null", [] { return cscfDHSetAuthData(nullptr) == uFalse; },
       "Invalid NULL Input for GenShmUId::mSet()"},
      {"auth chg null", [] { return cscfDHChgAuthData(19, nullptr) == uFalse; },
       "Invalid NULL Input for GenShmUId::mModify()"},
      {"auth del free", [] { return cscfDHDelAuthData(4) == uFalse; }, "Not Used"},
      {"auth chg free", [&] { return cscfDHChgAuthData(4, &a) == uFalse; }, "Not Used"},
      {"ovld get 50", [] { return cscfDHGetOvldConf(50) == nullptr; },
       "Out of Range uid(50)/(0,49)"},
      {"ovld get 65535", [] { return cscfDHGetOvldConf(65535) == nullptr; },
       "Out of Range uid(65535)/(0,49)"},
      {"ovld set 50",
       [] {
         R_CSCF_OVLD_CONF r{};
         r.C_HOST_ID = 50;
         return cscfDHSetOvldConf(&r) == uFalse;
       },
       "Out of Range uid(50)"},
      {"ovld chg 50", [&] { return cscfDHChgOvldConf(50, &o) == uFalse; }, "Out of Range uid(50)"},
      {"ovld del 50", [] { return cscfDHDelOvldConf(50) == uFalse; }, "Out of Range uid(50)"},
      {"ovld set null", [] { return cscfDHSetOvldConf(nullptr) == uFalse; },
       "Invalid NULL Input for GenShmUId::mSet()"},
      {"ovld chg null", [] { return cscfDHChgOvldConf(49, nullptr) == uFalse; },
       "Invalid NULL Input for GenShmUId::mModify()"},
      {"ovld get free", [] { return cscfDHGetOvldConf(0) == nullptr; }, "ele(0) is Not Used"},
      {"ovld set twice", [&] { return cscfDHSetOvldConf(&o) == uFalse; },
       "mEle[49] is Already used"},
  };
  for (const Case &c : cases) {
    // Several cases expect the same text. Without the blanking, a case that wrote nothing could
    // pass on what the case before it had left.
    errorData.string[0] = '\0';
    EXPECT_TRUE(c.call()) << c.what;
    EXPECT_EQ(err(), c.text) << c.what;
  }

  // A change stores the record whole in the slot it names, whatever the record's own key.
  R_CSCF_AUTH_DATA five = a;
  // Key 5 goes into slot 19. Slot 19 then reports index 5 while slot 5 itself stays free, as the
  // two checks after the change show.
  five.C_AUTH_IDX = 5;
  ASSERT_EQ(cscfDHChgAuthData(19, &five), uTrue);
  EXPECT_EQ(cscfDHGetAuthData(19)->C_AUTH_IDX, 5u);
  EXPECT_EQ(cscfDHGetAuthData(5), nullptr);
  R_CSCF_OVLD_CONF three = o;
  three.C_HOST_ID = 3;
  ASSERT_EQ(cscfDHChgOvldConf(49, &three), uTrue);
  EXPECT_EQ(cscfDHGetOvldConf(49)->C_HOST_ID, 3);
  EXPECT_EQ(cscfDHGetOvldConf(49)->C_METHOD, 7);
  EXPECT_EQ(cscfDHDelAuthData(19), uTrue);
  EXPECT_EQ(cscfDHGetAuthData(19), nullptr);
  EXPECT_EQ(err(), "ele(19) is Not Used");
  EXPECT_EQ(cscfDHDelOvldConf(49), uTrue);
  EXPECT_EQ(cscfDHGetOvldConf(49), nullptr);

  // Both planes as the owner laid them out.
  const GenShmUId2Head *ah = gSysParaShm->mR_AUTH_DATAUId->mShmVC[0]->mHead;
  EXPECT_EQ(ah->mMaxEleNum, 20u);
  EXPECT_EQ(ah->mMaxEleIndex, 19);
  // Record and entry sizes are part of the layout shared through the segment: an entry is 8 bytes
  // larger than its record, 76 and 84 here, 108 and 116 for the other table. A new field in the
  // record changes these numbers.
  EXPECT_EQ(ah->mObjSize, 76u);
  EXPECT_EQ(ah->mEntrySize, 84u);
  const GenShmUId2Head *oh = gSysParaShm->mR_OVLD_CONFUId->mShmVC[0]->mHead;
  EXPECT_EQ(oh->mMaxEleNum, 50u);
  EXPECT_EQ(oh->mObjSize, 108u);
  EXPECT_EQ(oh->mEntrySize, 116u);
  // 50 entries of 116 bytes take 5800 bytes, which leaves 768 of the 6568 for the rest of the
  // plane.
  EXPECT_EQ(R_CSCF_OVLD_CONFShmUId_2_::mGetRequiredSize(50), 6568u);
}

// ---- Diameter peers

R_CSCF_DIA_PEER peer(const char *identity, B_sysType role, B_diaPeerType kind,
                     Boolean defRoute = uFalse) {
  R_CSCF_DIA_PEER r;
  // Clearing first gives the unset fields and the padding known bytes, which the comparison of
  // whole records further down depends on.
  memset(&r, 0, sizeof(r));
  r.VCID = kVc;
  r.C_SYS_TYPE = role;
  snprintf(r.C_IDENTITY, sizeof(r.C_IDENTITY), "%s", identity);
  snprintf(r.C_REALM, sizeof(r.C_REALM), "%s", "ims.example.net");
  r.C_PEER_TYPE = kind;
  r.C_IS_DEFAULT_ROUTING = defRoute;
  // 3868 is the registered port of Diameter. The duplicate case changes just this field to tell
  // two records with the same key apart.
  r.C_PORT = 3868;
  r.C_PROTOCOL = diaProtoType_TCP;
  r.C_STATUS = diaPeerState_open;
  return r;
}

// Buckets of the 68-byte keys (MurmurHash64A, seed 0x12345678, low 32 bits mod 53), computed
// apart from this code: with the S-CSCF role "hss2..." lies in bucket 6, "hss1..." in 52; with
// the P-CSCF role both lie in bucket 34.
TEST_F(CcSysParaAccTest, DiameterPeerDefaultRouteIsTheFirstInVisitingOrder) {
  T_diaPeerKey k1, k2;
  cscfDHDiaPeerKey("hss1.ims.example.net", SysType_scscf, &k1);
  cscfDHDiaPeerKey("hss2.ims.example.net", SysType_scscf, &k2);
  // The buckets are pinned before any row is stored, since the expected order below rests on them:
  // bucket 6 is visited before bucket 52.
  EXPECT_EQ(genKeyFnDefOver16Byte(&k1, sizeof(k1), 53), 52u);
  EXPECT_EQ(genKeyFnDefOver16Byte(&k2, sizeof(k2), 53), 6u);

  EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS), nullptr);
  // The overload that takes a kind returns a list, and null when no peer qualifies, so a caller
  // has to test the pointer before it reads the count.
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, diaPeerType_HSS), nullptr);
  // The older insert in the lower bucket wins over the newer one in a later bucket; state and
  // deactivation take no part.
  R_CSCF_DIA_PEER hss2 = peer("hss2.ims.example.net", SysType_scscf, diaPeerType_HSS, uTrue);
  hss2.C_STATUS = diaPeerState_closed;
  hss2.C_IS_DACT_BY_USER = uTrue;
  R_CSCF_DIA_PEER hss1 = peer("hss1.ims.example.net", SysType_scscf, diaPeerType_HSS, uTrue);
  R_CSCF_DIA_PEER two = peer("hss3.ims.example.net", SysType_scscf, diaPeerType_HSS);
  two.C_IS_DEFAULT_ROUTING = static_cast<Boolean>(2);  // only 1 routes by default
  // "hss2" goes in first, so it is the older insert. If the newest won across buckets, "hss1"
  // would be returned below.
  for (const R_CSCF_DIA_PEER *r : {&hss2, &hss1, &two}) ASSERT_EQ(cscfDHSetDiaPeer(r), uTrue);
  R_CSCF_DIA_PEER *def = cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def->C_IDENTITY, "hss2.ims.example.net");
  // The default route is the same row that the lookup by key finds, so a change made through
  // either pointer is seen through both.
  EXPECT_EQ(def, cscfDHGetDiaPeer(SysType_scscf, "hss2.ims.example.net"));
  // Role and kind both have to match; the next line keeps the kind and changes the role.
  EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_CDF), nullptr);
  EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_icscf, diaPeerType_HSS), nullptr);
  ASSERT_EQ(cscfDHDelDiaPeer(SysType_scscf, "hss2.ims.example.net"), uTrue);
  EXPECT_STREQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS)->C_IDENTITY,
               "hss1.ims.example.net");
  ASSERT_EQ(cscfDHDelDiaPeer(SysType_scscf, "hss1.ims.example.net"), uTrue);
  // "hss3" is still stored with the same role and kind, but its flag is 2, so with the two others
  // deleted no default is left.
  EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS), nullptr);

  // One bucket: the newest insert heads the chain and wins.
  R_CSCF_DIA_PEER p1 = peer("hss1.ims.example.net", SysType_pcscf, diaPeerType_HSS, uTrue);
  R_CSCF_DIA_PEER p2 = peer("hss2.ims.example.net", SysType_pcscf, diaPeerType_HSS, uTrue);
  ASSERT_EQ(cscfDHSetDiaPeer(&p1), uTrue);
  ASSERT_EQ(cscfDHSetDiaPeer(&p2), uTrue);
  EXPECT_STREQ(cscfDHGetDiaPeerDefRoute(SysType_pcscf, diaPeerType_HSS)->C_IDENTITY,
               "hss2.ims.example.net");
  DiaPeerList *list = cscfDHGetDiaPeer(SysType_pcscf, diaPeerType_HSS);
  ASSERT_NE(list, nullptr);
  // The list follows the visiting order too, newest first within bucket 34, and its first record
  // is the peer that the default route chose.
  ASSERT_EQ(list->mDiaPeerCnt, 2u);
  EXPECT_STREQ(list->mDiaPeer[0].C_IDENTITY, "hss2.ims.example.net");
  EXPECT_STREQ(list->mDiaPeer[1].C_IDENTITY, "hss1.ims.example.net");
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_pcscf, diaPeerType_SLF), nullptr);
}

// The key is 68 bytes: 64 for the identity and 4 for the role. Set and change take it from the
// record, while get and delete build it from their arguments.
TEST_F(CcSysParaAccTest, DiameterPeersByIdentityAndRole) {
  std::string id64(64, 'h');
  R_CSCF_DIA_PEER full = peer(id64.c_str(), SysType_scscf, diaPeerType_HSS);
  full.C_AVPSELECT = static_cast<HssAvpType>(9);  // out of range: stored as it is
  full.C_PROTOCOL = static_cast<B_diaProtoType>(-1);
  ASSERT_EQ(cscfDHSetDiaPeer(&full), uTrue);
  R_CSCF_DIA_PEER *found = cscfDHGetDiaPeer(SysType_scscf, id64.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(memcmp(found, &full, sizeof(full)), 0);
  // A longer identity is looked up by its first 64 characters; the key has no terminator.
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, (id64 + "tail").c_str()), found);
  T_diaPeerKey key;
  cscfDHDiaPeerKey((id64 + "tail").c_str(), SysType_scscf, &key);
  EXPECT_EQ(memcmp(key.mIdentity, id64.data(), 64), 0);
  EXPECT_EQ(key.mSysType, 3u);
  // One character less is a different key, so a lookup by key does not accept the beginning of an
  // identity.
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, std::string(63, 'h').c_str()), nullptr);

  // The same identity under another role is another row.
  errorData.string[0] = '\0';
  // The role is part of the key, so the S-CSCF row is not found when the I-CSCF role is asked for.
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, id64.c_str()), nullptr);
  EXPECT_EQ(err(), "");  // a miss writes nothing
  R_CSCF_DIA_PEER icscf = peer(id64.c_str(), SysType_icscf, diaPeerType_HSS);
  ASSERT_EQ(cscfDHSetDiaPeer(&icscf), uTrue);
  EXPECT_NE(cscfDHGetDiaPeer(SysType_icscf, id64.c_str()), found);

  // Duplicates, changes and deletes by the key.
  R_CSCF_DIA_PEER dup = full;
  // Same key, other port: the set must be refused and leave 3868 in place, and the change must
  // then store 1.
  dup.C_PORT = 1;
  EXPECT_EQ(cscfDHSetDiaPeer(&dup), uFalse);
  EXPECT_EQ(err().rfind("Already data exist key len(68)(", 0), 0u) << err();
  EXPECT_EQ(found->C_PORT, 3868u);
  ASSERT_EQ(cscfDHChgDiaPeer(&dup), uTrue);
  // The change writes into the existing entry, so a pointer taken before it stays good and shows
  // the new port.
  EXPECT_EQ(found->C_PORT, 1u);
  R_CSCF_DIA_PEER absent = peer("absent.example", SysType_scscf, diaPeerType_HSS);
  EXPECT_EQ(cscfDHChgDiaPeer(&absent), uFalse);
  EXPECT_EQ(err().rfind("No Data for key(", 0), 0u);
  EXPECT_EQ(cscfDHDelDiaPeer(SysType_scscf, "absent.example"), uFalse);
  EXPECT_EQ(err().rfind("<GenShmHash::mDelete>key(", 0), 0u);
  EXPECT_EQ(cscfDHSetDiaPeer(nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmHash::mInsert()");
  EXPECT_EQ(cscfDHChgDiaPeer(nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmHash::mUpdate()");
  // The cast names the overload that takes an identity and not a kind; a null identity gives no
  // row.
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, static_cast<const char *>(nullptr)), nullptr);
  EXPECT_EQ(ccGetDiaPeerShm(), gSysParaShm->mR_DIA_PEERHash);
}

TEST_F(CcSysParaAccTest, APlaneHolds265PeersAndTheListTheFirst50) {
  // The plane has 53 buckets with 5 entries for each, which makes the 265. The size asked for
  // below names 50 buckets, so the count in use is larger than the count requested.
  const R_CSCF_DIA_PEERShmHash_2_ *plane = gSysParaShm->mR_DIA_PEERHash->mShmVC[0];
  EXPECT_EQ(plane->mHead->mMaxBucketNum, 53u);
  EXPECT_EQ(plane->mHead->mMaxEleNum, 265u);
  EXPECT_EQ(plane->mHead->mKeyLen, 68u);
  EXPECT_EQ(plane->mHead->mObjSize, 260u);
  EXPECT_EQ(plane->mHead->mEntrySize, 360u);
  EXPECT_EQ(plane->mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  // 265 entries of 360 bytes are 95400 bytes, leaving 3152 for the rest of the plane. Counting
  // with the 50 requested buckets would cover just 250 entries.
  EXPECT_EQ(R_CSCF_DIA_PEERShmHash_2_::mGetRequiredSize(68, 50, 5), 98552u);

  for (int i = 0; i < 265; i++) {
    std::string id = "cdf" + std::to_string(i) + ".ims.example.net";
    R_CSCF_DIA_PEER r = peer(id.c_str(), SysType_scscf, diaPeerType_CDF);
    // Stops at the first failure: with fewer than 265 rows the checks that follow would mean
    // nothing.
    ASSERT_EQ(cscfDHSetDiaPeer(&r), uTrue) << i << " " << err();
  }
  R_CSCF_DIA_PEER extra = peer("cdf265.ims.example.net", SysType_scscf, diaPeerType_CDF);
  EXPECT_EQ(cscfDHSetDiaPeer(&extra), uFalse);
  EXPECT_EQ(err(), "No emptry room (265)/(265)");

  // 265 qualify: the first 50 in visiting order are listed.
  std::vector<std::string> order;
  auto *t = gSysParaShm->mR_DIA_PEERHash;
  // The table's own walk gives the reference order. It runs to its end before the list is asked
  // for, so two users of a walk are never mixed.
  ASSERT_EQ(t->mRewind(kVc, nullptr, 0), uTrue);
  R_CSCF_DIA_PEER *row = nullptr;
  while (t->mNext(kVc, nullptr, nullptr, &row, nullptr, nullptr) == uTrue)
    order.push_back(row->C_IDENTITY);
  ASSERT_EQ(order.size(), 265u);
  DiaPeerList *list = cscfDHGetDiaPeer(SysType_scscf, diaPeerType_CDF);
  ASSERT_NE(list, nullptr);
  // The list has room for 50, so the other 215 peers are left out, and a caller cannot take the
  // list for the full set.
  ASSERT_EQ(list->mDiaPeerCnt, 50u);
  for (int i = 0; i < 50; i++) EXPECT_EQ(order[i], list->mDiaPeer[i].C_IDENTITY) << i;
}

// Chains damaged in the owner's segment: every walk and lookup ends, within the plane, with
// the template's text; the list keeps what it had gathered.
TEST_F(CcSysParaAccTest, DamagedDiameterPeerChainsEndTheWalks) {
  // hss2 (bucket 6) is visited before hss1 (bucket 52).
  R_CSCF_DIA_PEER a = peer("hss2.ims.example.net", SysType_scscf, diaPeerType_HSS);
  // Only this peer routes by default, and it lies in the later bucket. A search for the default
  // therefore has to pass the first peer and reach the damaged bucket.
  R_CSCF_DIA_PEER b = peer("hss1.ims.example.net", SysType_scscf, diaPeerType_HSS, uTrue);
  ASSERT_EQ(cscfDHSetDiaPeer(&a), uTrue);
  ASSERT_EQ(cscfDHSetDiaPeer(&b), uTrue);
  using Entry = R_CSCF_DIA_PEERShmHash_2_Entry;
  R_CSCF_DIA_PEERShmHash_2_ *plane = gSysParaShm->mR_DIA_PEERHash->mShmVC[0];
  Entry *ea = reinterpret_cast<Entry *>(
      reinterpret_cast<char *>(cscfDHGetDiaPeer(SysType_scscf, "hss2.ims.example.net")) -
      offsetof(Entry, mObj));
  GenShmHashBucket *b52 = plane->mGetBucket(52);
  // The good head of bucket 52, put back after each kind of damage so that the cases do not build
  // on each other.
  const uint32_t head52 = b52->mNextID;

  struct Damage {
    const char *what;
    // Writes the damage straight into the chain. Each case touches one link, either the head of
    // bucket 52 or the link behind "hss2".
    std::function<void()> apply;
    const char *text;  // null: the walk ends without one
  } damages[] = {
      {"entry index beyond the plane", [&] { b52->mNextID = 265; },
       "invalid resource index(265) > max(265)"},
      {"bucket head far beyond", [&] { b52->mNextID = 0x80000000u; },
       "invalid resource index(2147483648) > max(265)"},
      {"chain into a free entry", [&] { b52->mNextID = 200; }, "mNext : entID(200) is not used"},
      {"chain that loops", [&] { ea->mNextID = ea->mID; }, nullptr},
  };
  for (const Damage &d : damages) {
    d.apply();
    errorData.string[0] = '\0';
    DiaPeerList *list = cscfDHGetDiaPeer(SysType_scscf, diaPeerType_HSS);
    ASSERT_NE(list, nullptr) << d.what;
    // With the loop, the walk may meet "hss2" more than once before it ends, so only the upper
    // limit of the list is certain.
    EXPECT_LE(list->mDiaPeerCnt, 50u) << d.what;
    EXPECT_STREQ(list->mDiaPeer[0].C_IDENTITY, "hss2.ims.example.net") << d.what;
    if (d.text != nullptr) {
      // "hss2" was gathered before bucket 52 was reached, so one peer is kept although the walk
      // broke off.
      EXPECT_EQ(list->mDiaPeerCnt, 1u) << d.what;
      EXPECT_EQ(err(), d.text) << d.what;
      // The only default peer lies behind the broken link, so the result is null and not a peer
      // without the flag.
      EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS), nullptr) << d.what;
    }
    b52->mNextID = head52;
    // -1 marks the end of a chain. It is the right value here because "hss2" is alone in bucket 6.
    ea->mNextID = -1;
  }
  // A lookup along a chain that leaves the plane ends there, with the text.
  b52->mNextID = 4000;
  errorData.string[0] = '\0';
  EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, "hss1.ims.example.net"), nullptr);
  EXPECT_EQ(err(), "invalid resource index(4000) > max(265)");
  b52->mNextID = head52;
  // With the head restored the default peer is found again, so the failed lookups did not alter
  // the chain.
  EXPECT_NE(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS), nullptr);
}

}  // namespace
