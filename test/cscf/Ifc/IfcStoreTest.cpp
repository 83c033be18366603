// The store's reads on a store the owner filled in another process, and the owner's writers,
// change log, trigger edits, writing forwards, test inserters and printers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IfcTestEnv.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Ifc/IfcUtil.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace ifctest {
namespace {

using Row = SimIfcStore::Identity;
using Crit = SimIfcStore::Criteria;
using Trig = SimIfcStore::Trigger;

// Each test picks one of two roles. With ownerFills the store is written by a child and read here;
// with owner this process writes it too. The static helpers only build input rows or read the
// change log, and touch no fixture state.
class IfcStoreTest : public IfcEnv {
 protected:
  // The owner lays the store out and fills it in a child; this process attaches as a reader.
  void ownerFills(const std::function<bool()> &fill, const Topo &t = Topo()) {
    // The topology is installed before the child starts, so that both processes work from the same
    // sizes and names.
    install(t);
    // What fill changes in ordinary variables stays in the child, and so would a failed EXPECT
    // there. Hence fill reports through its bool: exit code 1 means that the store could not be
    // created, 2 that a row was refused.
    qtest::ChildResult r = qtest::runInChild([&] {
      if (!SimIfcStore::create()) return 1;
      return fill() ? 0 : 2;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0);
    // Attaching comes last, since the segment exists and holds its rows only after the child has
    // succeeded.
    ASSERT_EQ(FnShmInit(nullptr), uTrue);
  }
  // This process is the owner.
  void owner(const Topo &t = Topo()) {
    install(t);
    ASSERT_TRUE(SimIfcStore::create());
  }
  static Row identity(const std::string &puid, const std::string &prid = "alice@home.net") {
    Row r;
    r.mPuid = puid;
    r.mPrid = prid;
    return r;
  }
  static Crit criteria(int priority, int sharedId) {
    Crit c;
    c.mPriority = priority;
    c.mSharedId = sharedId;
    c.mServer = "sip:as@home.net";
    return c;
  }
  // Walks the log from its start and copies each entry out, so the result stays valid when the log
  // is changed afterwards. The ids of the entries are dropped, only their order is kept.
  static std::vector<IfcCHGdataType> changes(uint32_t vc) {
    std::vector<IfcCHGdataType> out;
    FnRewindChgShm(vc, 0);
    IfcCHGdataType *e = nullptr;
    int uid = 0;
    while (FnGetNextChgShm(vc, &e, &uid) == uTrue) out.push_back(*e);
    return out;
  }
};

// Expected log texts below spell this cluster as 1, and mSetHaStatus(1, ...) names it directly.
// Another value here would break those checks.
constexpr uint32_t kIfcStoreTestVc = kSharedVc;

TEST_F(IfcStoreTest, BarringDomainAndChargingReadsOfAnotherProcessesRows) {
  ownerFills([] {
    Row a = identity("sip:a@home.net");
    // One address out of four is enough for a charging read to succeed; row b has none and row c
    // has all four.
    a.mSecCcf = "ccf2.home.net";
    Row b = identity("sip:b@home.net");
    Row c = identity("sip:c@home.net");
    c.mBarred = true;
    c.mDomain = IFC_VOIP;
    c.mPriCcf = "p-ccf";
    c.mSecCcf = "s-ccf";
    c.mPriEcf = "p-ecf";
    // A long value that has to come back whole: the check below builds a std::string up to the
    // NUL, so a cut or an unterminated copy would differ from 63 characters.
    c.mSecEcf = std::string(63, 'e');
    return SimIfcStore::addIdentity(kIfcStoreTestVc, a) &&
           SimIfcStore::addIdentity(kIfcStoreTestVc, b) &&
           SimIfcStore::addIdentity(kIfcStoreTestVc, c);
  });
  EXPECT_EQ(FnGetPUIDCnt(kIfcStoreTestVc), 3);
  CscfChrgAddr ch;
  // The filler tells "left alone" from "emptied": after the failed read of b the first byte is
  // still Z, while the successful read of a turns its missing addresses into empty strings.
  memset(&ch, 'Z', sizeof(ch));
  Logs log;
  EXPECT_EQ(FnGetChargingInfo(kIfcStoreTestVc, "sip:b@home.net", &ch), uFalse);
  EXPECT_TRUE(log.has("ERROR ChargingInfo is Null Data "));
  EXPECT_EQ(ch.mPriEvtChrgFnc[0], 'Z');
  ASSERT_EQ(FnGetChargingInfo(kIfcStoreTestVc, "sip:a@home.net", &ch), uTrue);
  EXPECT_STREQ(ch.mPriEvtChrgFnc, "");
  EXPECT_STREQ(ch.mSecEvtChrgFnc, "");
  EXPECT_STREQ(ch.mPriChrgCollFnc, "");
  EXPECT_STREQ(ch.mSecChrgCollFnc, "ccf2.home.net");
  ASSERT_EQ(FnGetChargingInfo(kIfcStoreTestVc, "sip:c@home.net", &ch), uTrue);
  EXPECT_STREQ(ch.mPriEvtChrgFnc, "p-ecf");
  EXPECT_EQ(std::string(ch.mSecEvtChrgFnc), std::string(63, 'e'));
  EXPECT_STREQ(ch.mPriChrgCollFnc, "p-ccf");
  EXPECT_EQ(FnGetChargingInfo(kIfcStoreTestVc, "sip:nobody@home.net", &ch), uFalse);

  // Starting from uTrue shows that a miss writes uFalse into the output. The domain read below
  // differs: on a miss it leaves the caller's value, here IFC_MVOIP, as it was.
  Boolean barred = uTrue;
  EXPECT_EQ(FnGetBarringInfoShm(kIfcStoreTestVc, "sip:nobody@home.net", &barred), uFalse);
  EXPECT_EQ(barred, uFalse);
  EXPECT_EQ(FnGetBarringInfoShm(kIfcStoreTestVc, "sip:c@home.net", &barred), uTrue);
  EXPECT_EQ(barred, uTrue);
  IfcSvcDomType dom = IFC_MVOIP;
  EXPECT_EQ(FnGetSvcDomShm(kIfcStoreTestVc, "sip:nobody@home.net", &dom), uFalse);
  EXPECT_EQ(dom, IFC_MVOIP);
  EXPECT_EQ(FnGetSvcDomShm(kIfcStoreTestVc, "sip:c@home.net", &dom), uTrue);
  EXPECT_EQ(dom, IFC_VOIP);

  // Records are handed out where they lie; a cluster without a plane finds nothing.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kIfcStoreTestVc, "sip:c@home.net", &rec), uTrue);
  // The returned pointer lies between the segment's start and its end, so the caller holds the
  // live record and not a copy. A write through it would change the store.
  EXPECT_GE(reinterpret_cast<char *>(rec), mShmHandler->mGetShmPtr());
  EXPECT_LT(reinterpret_cast<char *>(rec), mShmHandler->mGetShmPtr() + totalShmSize);
  EXPECT_EQ(FnGetPUIDShm(99, "sip:c@home.net", &rec), uFalse);
  EXPECT_STREQ(errorData.string, "mLookup> mGetVClusterIdx(99) fail.");
  // Identities past the key limit are refused by the table, never cut.
  std::string longId(129, 'x');
  EXPECT_EQ(FnGetPUIDShm(kIfcStoreTestVc, longId.c_str(), &rec), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
}

// The sorts are not stable, and the exact result for equal priorities is fixed here. A and B of
// priority 1 change places when C of priority 2 follows them, but stay put when they are alone. A
// stable sort would give A, B, C and fail the first check.
TEST_F(IfcStoreTest, ExchangeSortsKeepTheirOrderOfExchanges) {
  IfcPUIDdataType p;
  memset(&p, 0, sizeof(p));
  // Loads the keys, sets the count and sorts in place. Keys of an earlier, longer call remain
  // behind the new ones, but only the first k.size() are read back.
  auto keys = [&](std::vector<IfcKey> k) {
    for (size_t i = 0; i < k.size(); ++i) p.mIfc.ifcData[i] = k[i];
    p.mIfcCnt = static_cast<int16_t>(k.size());
    FnSortPuidIfc(&p);
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < k.size(); ++i)
      out.push_back({p.mIfc.ifcData[i].priority, p.mIfc.ifcData[i].sharedID});
    return out;
  };
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(keys({{1, 'A'}, {1, 'B'}, {2, 'C'}}), (V{{1, 'B'}, {1, 'A'}, {2, 'C'}}));
  EXPECT_EQ(keys({{1, 'A'}, {1, 'B'}}), (V{{1, 'A'}, {1, 'B'}}));
  EXPECT_EQ(keys({{3, 'A'}, {-1, 'B'}}), (V{{-1, 'B'}, {3, 'A'}}));
  // A count nothing checked: the sort stays inside the 40 keys.
  for (int i = 0; i < 40; ++i) p.mIfc.ifcData[i] = {40 - i, i};
  p.mIfcCnt = 32767;
  FnSortPuidIfc(&p);
  // The keys were laid down as 40, 39, ... 1, so finding 1 in front and 40 at the end shows that
  // the whole array was sorted despite the count of 32767.
  EXPECT_EQ(p.mIfc.ifcData[0].priority, 1);
  EXPECT_EQ(p.mIfc.ifcData[39].priority, 40);

  IfcSharedIfcList l;
  memset(&l, 0, sizeof(l));
  l.count = 3;
  // The braces hold priority and then shared id. Priorities compare as signed numbers, so 5, -2, 0
  // becomes -2, 0, 5.
  l.List.ifcData[0] = {5, 1};
  l.List.ifcData[1] = {-2, 1};
  l.List.ifcData[2] = {0, 1};
  FnSortIfc(&l);
  EXPECT_EQ(l.List.ifcData[0].priority, -2);
  EXPECT_EQ(l.List.ifcData[2].priority, 5);
  // A null argument ends in a log line and no access, for both sorts.
  Logs log;
  FnSortIfc(nullptr);
  FnSortPuidIfc(nullptr);
  EXPECT_TRUE(log.has("FnSortIfc data is NULL"));
  EXPECT_TRUE(log.has("SortPUID pPUID is NULL"));
}

TEST_F(IfcStoreTest, IdentitiesOfAPrivateIdentityIgnoreCaseAndStopAtFive) {
  ownerFills([] {
    bool ok = SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:1@h", "Alice@Home.Net")) &&
              SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:2@h", "alice@home.net")) &&
              SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:3@h", "ALICE@HOME.NET")) &&
              SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:4@h", "alice@home.net.x")) &&
              SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:5@h", "bob@home.net"));
    // Six rows are one more than the five places of GetPUIDType.
    for (int i = 0; i < 6 && ok; ++i) {
      ok = SimIfcStore::addIdentity(kIfcStoreTestVc,
                                    identity("sip:c" + std::to_string(i) + "@h", "carol"));
    }
    return ok;
  });
  GetPUIDType got;
  memset(&got, 0, sizeof(got));
  ASSERT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, "alice@home.net", &got), uTrue);
  EXPECT_EQ(got.mPuidCnt, 3);
  std::set<std::string> ids;
  // A set is compared because the order in which the identities are found is not part of what this
  // test fixes.
  for (int i = 0; i < got.mPuidCnt; ++i) ids.insert(got.mPuid[i]);
  EXPECT_EQ(ids, (std::set<std::string>{"sip:1@h", "sip:2@h", "sip:3@h"}));
  Logs log;
  EXPECT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, "nobody", &got), uFalse);
  // The failed search also resets the count, which was 3 from the search before, so a caller never
  // sees the old identities as a result.
  EXPECT_EQ(got.mPuidCnt, 0);
  EXPECT_TRUE(log.has("PUID Not Exist 0"));
  // Six of one private identity: the five found are kept, with a line.
  EXPECT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, "CAROL", &got), uTrue);
  // Too many matches still count as success: the return is uTrue with five identities, and only
  // the log tells that there were 6. The shared iFC read treats its overflow differently.
  EXPECT_EQ(got.mPuidCnt, 5);
  EXPECT_TRUE(log.has("ERROR!!! TOO MUCH PUID COUNT 6"));
  EXPECT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, nullptr, &got), uFalse);
  EXPECT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, "carol", nullptr), uFalse);
}

TEST_F(IfcStoreTest, SharedIfcsAreCollectedSortedUpToForty) {
  Topo t;
  // The two groups need 3 + 41 = 44 iFCs, so the table is configured with ample room for them.
  t.cfg.mIfcNum = "200";
  ownerFills(
      [] {
        bool ok = true;
        for (int p : {5, 1, 3})
          ok = ok && SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(p, 9));
        // Priorities 100 to 140 make 41 iFCs with shared id 7, one more than the list's 40 places.
        for (int p = 100; p < 141 && ok; ++p)
          ok = SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(p, 7));
        return ok;
      },
      t);
  EXPECT_EQ(FnGetIFCCnt(kIfcStoreTestVc), 44);
  IfcSharedIfcList l;
  ASSERT_EQ(FnGetSharedIFCShm(kIfcStoreTestVc, 9, &l), uTrue);
  ASSERT_EQ(l.count, 3);
  // Inserted as 5, 1, 3 and returned as 1, 3, 5: the read sorts what it collected.
  EXPECT_EQ(l.List.ifcData[0].priority, 1);
  EXPECT_EQ(l.List.ifcData[1].priority, 3);
  EXPECT_EQ(l.List.ifcData[2].priority, 5);
  EXPECT_EQ(l.List.ifcData[2].sharedID, 9);
  Logs log;
  // Here overflow is a failure, although the list is left filled with 40 entries. A caller has to
  // go by the return value and not by the count.
  EXPECT_EQ(FnGetSharedIFCShm(kIfcStoreTestVc, 7, &l), uFalse);
  EXPECT_EQ(l.count, 40);
  EXPECT_TRUE(log.has("ERROR!!! TOO MUCH IFC COUNT 41"));
  EXPECT_EQ(FnGetSharedIFCShm(kIfcStoreTestVc, 8, &l), uFalse);
  EXPECT_TRUE(log.has("Share IFC ID 8 Not Exist"));
  // An iFC is found by its key, in place.
  IfcIFCdataType *ifc = nullptr;
  ASSERT_EQ(FnGetIFCShm(kIfcStoreTestVc, 140, 7, &ifc), uTrue);
  EXPECT_EQ(ifc->mPriority, 140);
  EXPECT_STREQ(ifc->mApplicationServer, "sip:as@home.net");
  // Both numbers take part in the key, so priority 140 alone does not find the iFC of shared id 7
  // under id 8.
  EXPECT_EQ(FnGetIFCShm(kIfcStoreTestVc, 140, 8, &ifc), uFalse);
}

// Rewind sets the position and each FnGetNextPUIDShm call moves it on, so a rewind has to come
// first. A null text selects all buckets, and a given text only the bucket it hashes to.
TEST_F(IfcStoreTest, WalksCoverThePlaneOrOneBucket) {
  ownerFills([] {
    bool ok = true;
    for (int i = 0; i < 30 && ok; ++i) {
      ok = SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:u" + std::to_string(i) + "@h"));
    }
    return ok;
  });
  std::set<std::string> seen;
  ASSERT_EQ(FnRewindPUIDShm(kIfcStoreTestVc, nullptr), uTrue);
  char *key = nullptr;
  uint32_t len = 0;
  IfcPUIDdataType *rec = nullptr;
  while (FnGetNextPUIDShm(kIfcStoreTestVc, &key, &len, &rec) == uTrue) {
    // The insert fails on a repeated key, so this together with the count of 30 shows that each
    // identity is visited exactly once.
    EXPECT_TRUE(seen.insert(std::string(key, len)).second);
  }
  // At the end the record pointer is cleared, so the last record cannot be mistaken for a further
  // one.
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(seen.size(), 30u);

  // On a text: that text's bucket only.
  const GenShmHash2Head *h = pPUIDShm->mShmVC[0]->mHead;
  // Computes the bucket with the plane's own hash method and bucket number, since a different
  // choice of either would put the key elsewhere.
  auto bucket = [&](const char *k, uint32_t n) {
    return genShmHashBucket(h->mMethodChoice, k, n, h->mMaxBucketNum);
  };
  const char *probe = "sip:u7@h";
  ASSERT_EQ(FnRewindPUIDShm(kIfcStoreTestVc, probe), uTrue);
  size_t n = 0;
  bool found = false;
  while (FnGetNextPUIDShm(kIfcStoreTestVc, &key, &len, &rec) == uTrue) {
    // The 8 is the length of "sip:u7@h" without its NUL. Other identities may share the bucket, so
    // the walk may return more than the probe.
    EXPECT_EQ(bucket(key, len), bucket(probe, 8));
    found = found || std::string(key, len) == probe;
    ++n;
  }
  EXPECT_TRUE(found);
  EXPECT_LT(n, 30u);

  // A search by private identity ends a walk in progress.
  ASSERT_EQ(FnRewindPUIDShm(kIfcStoreTestVc, nullptr), uTrue);
  // One successful step proves that the walk was running, so the failure after the search can only
  // come from the search.
  ASSERT_EQ(FnGetNextPUIDShm(kIfcStoreTestVc, &key, &len, &rec), uTrue);
  GetPUIDType got;
  // All 30 rows carry this private identity, so the search overflows its five places and still
  // returns uTrue.
  ASSERT_EQ(FnGetPUIDByPridShm(kIfcStoreTestVc, "alice@home.net", &got), uTrue);
  // The search and the walk share one position. Code that walks the identities must therefore not
  // call FnGetPUIDByPridShm inside its loop, or the loop stops early without an error of its own.
  EXPECT_EQ(FnGetNextPUIDShm(kIfcStoreTestVc, &key, &len, &rec), uFalse);
  EXPECT_EQ(FnRewindPUIDShm(42, "x"), uFalse);
}

TEST_F(IfcStoreTest, AnEmptyPlaneWalksToItsEndAtOnce) {
  ownerFills([] { return true; });
  ASSERT_EQ(FnRewindPUIDShm(kIfcStoreTestVc, nullptr), uTrue);
  IfcPUIDdataType dummy;
  // The pointer starts at a real object, so finding null afterwards shows that the call cleared
  // it. Null for the key and the length is accepted by a caller that wants neither.
  IfcPUIDdataType *rec = &dummy;
  Logs log;
  EXPECT_EQ(FnGetNextPUIDShm(kIfcStoreTestVc, nullptr, nullptr, &rec), uFalse);
  EXPECT_EQ(rec, nullptr);
  EXPECT_TRUE(log.has("ERROR mGetNext VCID 1 PUID Data"));
}

TEST_F(IfcStoreTest, AnIdentityExistsWithAllItsIfcsOnly) {
  ownerFills([] {
    Row full = identity("sip:full@h");
    // The keys are given in descending order on purpose; the last checks of this test find them
    // ascending in the store.
    full.mKeys = {{2, 2}, {1, 1}};
    Row gap = identity("sip:gap@h");
    // Key 1/1 is in the store and 3/3 is not, so one missing iFC is enough to make the whole
    // identity fail.
    gap.mKeys = {{1, 1}, {3, 3}};
    return SimIfcStore::addIdentity(kIfcStoreTestVc, full) &&
           SimIfcStore::addIdentity(kIfcStoreTestVc, gap) &&
           SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:none@h")) &&
           SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(1, 1)) &&
           SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(2, 2));
  });
  Logs log;
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, "sip:full@h"), uTrue);
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, "sip:gap@h"), uFalse);
  EXPECT_TRUE(log.has("Priority 3 SIFCID 3 Not Exist IFC"));
  // An identity without any key fails as well: an empty list does not count as a complete one.
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, "sip:none@h"), uFalse);
  EXPECT_TRUE(log.has("IFC NOT EXIST sip:none@h"));
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, "sip:absent@h"), uFalse);
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, nullptr), uFalse);
  // The owner stored the keys sorted.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kIfcStoreTestVc, "sip:full@h", &rec), uTrue);
  EXPECT_EQ(rec->mIfc.ifcData[0].priority, 1);
  EXPECT_EQ(rec->mIfc.ifcData[1].priority, 2);
}

TEST_F(IfcStoreTest, TheChangeFlagDecidesWhatIsLoggedAndDeletesAlwaysAre) {
  owner();
  ASSERT_EQ(bChgUSeFlag, uTrue);
  // Off: everything succeeds, nothing is recorded.
  bChgUSeFlag = uFalse;
  // The helper asks for a change entry by default, so the empty log below is due to the flag
  // alone.
  ASSERT_TRUE(SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:x@h")));
  ASSERT_TRUE(SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(1, 2)));
  ASSERT_EQ(FnDelPUIDShm(kIfcStoreTestVc, "sip:x@h"), uTrue);
  ASSERT_EQ(FnDelIfcShm(kIfcStoreTestVc, 1, 2), uTrue);
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), 0);
  // On, change arguments false: only the deletes.
  bChgUSeFlag = uTrue;
  // The last argument suppresses the change entry for this one insert while the flag stays on.
  ASSERT_TRUE(SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:y@h"), false));
  ASSERT_TRUE(SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(4, 5), false));
  IfcPUIDdataType rec;
  SimIfcStore::toRecord(identity("sip:y@h"), kIfcStoreTestVc, &rec);
  ASSERT_EQ(FnUpdatePUIDShm(kIfcStoreTestVc, &rec, uFalse), uTrue);
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), 0);
  // The deletes take no change argument. With the flag on they are recorded in any case, so a
  // caller cannot delete silently in the way it can insert.
  ASSERT_EQ(FnDelPUIDShm(kIfcStoreTestVc, "sip:y@h"), uTrue);
  ASSERT_EQ(FnDelIfcShm(kIfcStoreTestVc, 4, 5), uTrue);
  // On with change arguments: inserts and updates too.
  ASSERT_TRUE(SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:z@h")));
  SimIfcStore::toRecord(identity("sip:z@h"), kIfcStoreTestVc, &rec);
  ASSERT_EQ(FnUpdatePUIDShm(kIfcStoreTestVc, &rec, uTrue), uTrue);
  ASSERT_TRUE(SimIfcStore::addCriteria(kIfcStoreTestVc, criteria(-3, 6)));
  std::vector<IfcCHGdataType> c = changes(kIfcStoreTestVc);
  // The log keeps the order of the calls: delete of y, delete of 4/5, insert of z, update of z,
  // insert of -3/6. The earlier inserts and the update of y are missing, since they were made
  // without change entries.
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].mTblType, IFC_PUID_TYPE);
  EXPECT_EQ(c[0].mOpType, IFC_DELETE);
  EXPECT_STREQ(c[0].mPuId, "sip:y@h");
  EXPECT_EQ(c[0].mVCID, kIfcStoreTestVc);
  EXPECT_EQ(c[1].mTblType, IFC_IFC_TYPE);
  EXPECT_EQ(c[1].mOpType, IFC_DELETE);
  EXPECT_EQ(c[1].mPriority, 4);
  EXPECT_EQ(c[1].mSIfcId, 5);
  EXPECT_EQ(c[2].mOpType, IFC_INSERT);
  EXPECT_EQ(c[3].mOpType, IFC_UPDATE);
  EXPECT_EQ(c[4].mTblType, IFC_IFC_TYPE);
  EXPECT_EQ(c[4].mPriority, -3);
}

TEST_F(IfcStoreTest, RecordWritersRefuseWhatDoesNotFit) {
  owner();
  Logs log;
  // 39 keys in descending priority go in, sorted for the caller too; 40 do not.
  IfcPUIDdataType rec;
  Row r = identity("sip:many@h");
  // Priorities run from 100 down to 100 - 38 = 62.
  for (int i = 0; i < 39; ++i) r.mKeys.push_back({100 - i, i});
  SimIfcStore::toRecord(r, kIfcStoreTestVc, &rec);
  ASSERT_EQ(FnInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uTrue);
  // The insert sorts the caller's record itself before storing it, so the argument is changed: 62
  // is now in front and 100 at position 38.
  EXPECT_EQ(rec.mIfc.ifcData[0].priority, 62);
  EXPECT_EQ(rec.mIfc.ifcData[38].priority, 100);
  rec.mIfcCnt = 40;
  // A new identity, so that the refusal can come only from the count and not from a duplicate key.
  snprintf(rec.mPuid, sizeof(rec.mPuid), "sip:forty@h");
  EXPECT_EQ(FnInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uFalse);
  EXPECT_TRUE(log.has("ERROR To Much Ifc Count 40::40"));
  // A second insert of an identity: refused, no change entry, stored record unchanged.
  int before = FnGetChgShmCnt(kIfcStoreTestVc);
  SimIfcStore::toRecord(identity("sip:many@h", "other"), kIfcStoreTestVc, &rec);
  EXPECT_EQ(FnInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uFalse);
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), before);
  IfcPUIDdataType *stored = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kIfcStoreTestVc, "sip:many@h", &stored), uTrue);
  EXPECT_STREQ(stored->mPrid, "alice@home.net");
  // An identity of 128 characters fills its field without a NUL: 129 is past the limit.
  memset(rec.mPuid, 'q', sizeof(rec.mPuid));
  memset(rec.mPrid, 'q', sizeof(rec.mPrid));
  rec.mIfcCnt = 0;
  EXPECT_EQ(FnInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uFalse);
  EXPECT_TRUE(log.has("too long key len(129)/(128)"));
  // iFCs: 40 triggers, and keys of 20 characters.
  std::unique_ptr<IfcIFCdataType> ifc(new IfcIFCdataType);
  SimIfcStore::toRecord(criteria(1, 1), ifc.get());
  ifc->mSptCnt = 40;
  EXPECT_EQ(FnInsertIfcShm(kIfcStoreTestVc, ifc.get(), uTrue), uFalse);
  EXPECT_TRUE(log.has("ERROR To Much Spt Count 40::40"));
  // 39 triggers pass the count check, so the refusals that follow are due to the key.
  ifc->mSptCnt = 39;
  // Priority and shared id are written one after the other to form the key: 10 digits and 10
  // digits give 20 characters, past the limit of 12.
  ifc->mPriority = 1000000000;
  ifc->mSharedIFC = 1234567890;
  EXPECT_EQ(FnInsertIfcShm(kIfcStoreTestVc, ifc.get(), uTrue), uFalse);
  EXPECT_TRUE(log.has("too long key len(20)/(12)"));
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  // It prints as 11 characters with its sign, and two of them give the 22 in the message.
  ifc->mPriority = -2147483647 - 1;
  ifc->mSharedIFC = -2147483647 - 1;
  EXPECT_EQ(FnInsertIfcShm(kIfcStoreTestVc, ifc.get(), uTrue), uFalse);
  EXPECT_TRUE(log.has("too long key len(22)/(12)"));
  EXPECT_EQ(FnInsertPUIDShm(kIfcStoreTestVc, nullptr, uTrue), uFalse);
  EXPECT_EQ(FnInsertIfcShm(kIfcStoreTestVc, nullptr, uTrue), uFalse);
  EXPECT_EQ(FnDelPUIDShm(kIfcStoreTestVc, "sip:absent@h"), uFalse);
  // The record still carries the 22-character key, so the update cannot find an entry for it.
  EXPECT_EQ(FnUpdateIfcShm(kIfcStoreTestVc, ifc.get(), uTrue), uFalse);
}

TEST_F(IfcStoreTest, AFullChangeLogDoesNotFailTheRecordWriter) {
  Topo t;
  t.cfg.mIfcChgNum = "2";
  owner(t);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:f" + std::to_string(i) + "@h")));
  }
  // The third insert is stored but leaves no change entry. A reader that follows only the log
  // would miss it, so the log alone is no proof of what the table holds.
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), 2);
  EXPECT_EQ(FnGetPUIDCnt(kIfcStoreTestVc), 3);
}

TEST_F(IfcStoreTest, TriggerEditsFindTriggersByTheirIndex) {
  owner();
  Crit c = criteria(1, 1);
  // The indexes 3, 7, 9 differ from the positions 0, 1, 2, so an edit that took one for the other
  // would fail here.
  for (int idx : {3, 7, 9}) {
    Trig tr;
    tr.mIdx = idx;
    tr.mText = "sip:.*";
    c.mTriggers.push_back(tr);
  }
  ASSERT_TRUE(SimIfcStore::addCriteria(kIfcStoreTestVc, c));
  IfcIFCdataType *ifc = nullptr;
  // The pointer leads into the store, so the edits below show through it without another lookup.
  ASSERT_EQ(FnGetIFCShm(kIfcStoreTestVc, 1, 1, &ifc), uTrue);
  Logs log;
  EXPECT_EQ(FnDelSPTShm(kIfcStoreTestVc, 1, 1, 8), uFalse);
  EXPECT_EQ(ifc->mSptCnt, 3);
  ASSERT_EQ(FnDelSPTShm(kIfcStoreTestVc, 1, 1, 7), uTrue);
  EXPECT_EQ(ifc->mSptCnt, 2);
  EXPECT_EQ(ifc->mSptData[0].mIdx, 3);
  // The delete closes the gap: the trigger with index 9 moves from position 2 to position 1.
  EXPECT_EQ(ifc->mSptData[1].mIdx, 9);

  IfcSPTdataType spt;
  IfcInitSPTData(&spt);
  spt.mIdx = 12;
  spt.mSptType = IFC_METHOD;
  snprintf(spt.mMethod, sizeof(spt.mMethod), "INVITE");
  // The whole trigger is replaced, its index included. What was found as 9 is afterwards found
  // only as 12.
  ASSERT_EQ(FnChgSPTShm(kIfcStoreTestVc, 1, 1, 9, &spt), uTrue);
  IfcSPTdataType out;
  EXPECT_EQ(FnGetSPTShm(kIfcStoreTestVc, 1, 1, 9, &out), uFalse);
  ASSERT_EQ(FnGetSPTShm(kIfcStoreTestVc, 1, 1, 12, &out), uTrue);
  EXPECT_STREQ(out.mMethod, "INVITE");
  EXPECT_EQ(FnChgSPTShm(kIfcStoreTestVc, 1, 1, 99, &spt), uFalse);
  EXPECT_TRUE(log.has("ERROR NOT FOUND SPT idx 99"));
  EXPECT_EQ(FnAddSPTShm(kIfcStoreTestVc, 5, 5, &spt), uFalse);
  EXPECT_TRUE(log.has("ERROR Get IFC VCID 1 Priority 5 sIfcId 5"));
  EXPECT_EQ(FnAddSPTShm(kIfcStoreTestVc, 1, 1, nullptr), uFalse);

  // Up to 40, no further.
  while (ifc->mSptCnt < 40) ASSERT_EQ(FnAddSPTShm(kIfcStoreTestVc, 1, 1, &spt), uTrue);
  // The loop added 38 copies, all with index 12, so indexes need not be unique. Adding allows a
  // 40th trigger, while FnInsertIfcShm accepts at most 39.
  EXPECT_EQ(FnAddSPTShm(kIfcStoreTestVc, 1, 1, &spt), uFalse);
  EXPECT_TRUE(log.has("MAX SPT COUNT OVER 40 40"));
  // A count the owner's peers corrupted: deletes stay inside the 40 triggers.
  ifc->mSptCnt = 1000;
  spt.mIdx = 77;
  ASSERT_EQ(FnChgSPTShm(kIfcStoreTestVc, 1, 1, 12, &spt), uTrue);  // the first with index 12
  EXPECT_EQ(FnDelSPTShm(kIfcStoreTestVc, 1, 1, 77), uTrue);
  // The count of 1000 is first taken as 40 and then lowered by the one deleted trigger. The delete
  // thus leaves a count in range, and the next add works again.
  EXPECT_EQ(ifc->mSptCnt, 39);
  EXPECT_EQ(FnAddSPTShm(kIfcStoreTestVc, 1, 1, &spt), uTrue);
  // A negative count is not corrected but refused, by the add and by the delete alike.
  ifc->mSptCnt = -4;
  EXPECT_EQ(FnAddSPTShm(kIfcStoreTestVc, 1, 1, &spt), uFalse);
  EXPECT_EQ(FnDelSPTShm(kIfcStoreTestVc, 1, 1, 12), uFalse);
  EXPECT_TRUE(log.has("ERROR Invalid SPT COunt -4"));
}

TEST_F(IfcStoreTest, TheChangeLogIsWalkedReleasedAndCleaned) {
  Topo t;
  t.cfg.mIfcChgNum = "3";
  owner(t);
  IfcCHGdataType e;
  memset(&e, 0, sizeof(e));
  for (int i = 0; i < 3; ++i) {
    e.mPriority = i;
    // The entries get the ids 1, 2, 3 for the priorities 0, 1, 2, so an id is one more than its
    // priority here.
    ASSERT_EQ(FnSetChgShm(kIfcStoreTestVc, &e), uTrue);
  }
  EXPECT_EQ(FnSetChgShm(kIfcStoreTestVc, &e), uFalse);  // full
  EXPECT_EQ(FnSetChgShm(kIfcStoreTestVc, nullptr), uFalse);
  IfcCHGdataType *got = nullptr;
  int uid = 0;
  // The walk starts behind the given id: after 1 the first entry returned is id 2. Passing 0
  // therefore starts at the beginning.
  ASSERT_EQ(FnRewindChgShm(kIfcStoreTestVc, 1), uTrue);
  ASSERT_EQ(FnGetNextChgShm(kIfcStoreTestVc, &got, &uid), uTrue);
  EXPECT_EQ(uid, 2);
  EXPECT_EQ(got->mPriority, 1);
  // Id 2 released: the next entry (after id 3, the last taken) wraps around to it.
  ASSERT_EQ(FnResetChgShm(kIfcStoreTestVc, 2), uTrue);
  // An id can be released once; a second release fails, as does id 4, which lies past the three
  // entries.
  EXPECT_EQ(FnResetChgShm(kIfcStoreTestVc, 2), uFalse);
  EXPECT_EQ(FnResetChgShm(kIfcStoreTestVc, 4), uFalse);
  e.mPriority = 9;
  ASSERT_EQ(FnSetChgShm(kIfcStoreTestVc, &e), uTrue);
  ASSERT_EQ(FnRewindChgShm(kIfcStoreTestVc, 0), uTrue);
  std::vector<int> order;
  while (FnGetNextChgShm(kIfcStoreTestVc, &got, &uid) == uTrue) order.push_back(got->mPriority);
  // The walk follows the ids and not the time of writing. The newest entry, priority 9, took over
  // id 2 and so comes between 0 and 2.
  EXPECT_EQ(order, (std::vector<int>{0, 9, 2}));
  EXPECT_EQ(FnGetNextChgShm(kIfcStoreTestVc, nullptr, &uid), uFalse);
  ASSERT_EQ(FnCleanChgShm(kIfcStoreTestVc), uTrue);
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), 0);
  EXPECT_EQ(FnCleanChgShm(42), uFalse);
  EXPECT_EQ(FnRewindChgShm(42, 0), uFalse);
}

// The notice is copied, so the test can look at it after the call that sent it has returned. The
// user pointer must be the vector given at registration.
Boolean recordChange(void *user, void *info) {
  auto *seen = static_cast<std::vector<GenShmChgInfo> *>(user);
  seen->push_back(*static_cast<GenShmChgInfo *>(info));
  return uTrue;
}

TEST_F(IfcStoreTest, ReannouncingAndRebuildingTheIdentityPlane) {
  owner();
  std::vector<GenShmChgInfo> seen;
  // Registered on the identity table only, before the first insert, so that insert is seen[0] and
  // the re-announcement seen[1].
  ASSERT_EQ(pPUIDShm->mChgNtfyUser(kIfcStoreTestVc, recordChange, &seen, nullptr), uTrue);
  ASSERT_TRUE(SimIfcStore::addIdentity(kIfcStoreTestVc, identity("sip:s@h")));
  ASSERT_EQ(FnSyncPUIDShm(kIfcStoreTestVc, "sip:s@h", 7), uTrue);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].mOp, genShmOp_Update);
  EXPECT_EQ(seen[1].mTblId, static_cast<uint32_t>(puidTblId));
  EXPECT_EQ(FnSyncPUIDShm(kIfcStoreTestVc, "sip:t@h", 7), uFalse);
  EXPECT_EQ(FnSyncPUIDShm(kIfcStoreTestVc, "sip:s@h", -1), uFalse);
  EXPECT_EQ(FnSyncIFCShm(kIfcStoreTestVc, "x", 1), uTrue);
  // The two refused calls sent no notice, and neither did FnSyncIFCShm reach this callback
  // although it returned uTrue.
  EXPECT_EQ(seen.size(), 2u);
  // Without the mark nothing changes; with it the chains are rebuilt from the entries.
  EXPECT_EQ(FnRebuilShm(kIfcStoreTestVc), uTrue);
  // The mark is set by hand to ask for the rebuild; a finished rebuild clears it, and the identity
  // must still be found through the new chains.
  pPUIDShm->mShmVC[0]->mHead->mNeedRebuild = uTrue;
  EXPECT_EQ(FnRebuilShm(kIfcStoreTestVc), uTrue);
  EXPECT_EQ(pPUIDShm->mShmVC[0]->mHead->mNeedRebuild, uFalse);
  IfcPUIDdataType *rec = nullptr;
  EXPECT_EQ(FnGetPUIDShm(kIfcStoreTestVc, "sip:s@h", &rec), uTrue);
  EXPECT_EQ(FnRebuilShm(42), uFalse);
}

TEST_F(IfcStoreTest, WritingForwardsNeedAnActiveServer) {
  owner();
  // The cluster is active at this point, so the null record gets through the server check and is
  // refused by the writer behind it.
  ASSERT_EQ(IfcInsertPUIDShm(kIfcStoreTestVc, nullptr, uTrue),
            uFalse);  // checked, then refused as null
  ASSERT_EQ(ha->mSetHaStatus(1, haStatus_STANDBY), uTrue);
  IfcPUIDdataType rec;
  SimIfcStore::toRecord(identity("sip:w@h"), kIfcStoreTestVc, &rec);
  Logs log;
  EXPECT_EQ(IfcInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uFalse);
  EXPECT_TRUE(log.has("VC ID 1 is Not ACTIVE Server it's ERROR"));
  // Cleaning the change log counts as writing, so it is refused on a standby cluster, unlike the
  // count and the rewind below.
  EXPECT_EQ(IfcCleanChgShm(kIfcStoreTestVc), uFalse);
  EXPECT_EQ(IfcDelPUIDShm(77, "sip:w@h"), uFalse);  // a cluster the HA client does not know
  EXPECT_TRUE(log.has("VC ID 77 is Not ACTIVE Server it's ERROR"));
  EXPECT_EQ(FnGetPUIDCnt(kIfcStoreTestVc), 0);
  // Readers of the change log and of triggers run on a standby cluster too.
  EXPECT_EQ(IfcGetChgShmCnt(kIfcStoreTestVc), 0);
  EXPECT_EQ(IfcRewindChgShm(kIfcStoreTestVc, 0), uTrue);
  ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
  EXPECT_EQ(IfcInsertPUIDShm(kIfcStoreTestVc, &rec, uTrue), uTrue);
  // Exactly one entry: the insert refused on standby left none behind.
  EXPECT_EQ(IfcGetChgShmCnt(kIfcStoreTestVc), 1);
  std::unique_ptr<IfcIFCdataType> ifc(new IfcIFCdataType);
  SimIfcStore::toRecord(criteria(3, 3), ifc.get());
  EXPECT_EQ(IfcInsertIFCShm(kIfcStoreTestVc, ifc.get(), uTrue), uTrue);
  // The same key again: the server check passes, the table refuses the duplicate, and the forward
  // logs and returns that result.
  EXPECT_EQ(IfcInsertIFCShm(kIfcStoreTestVc, ifc.get(), uTrue), uFalse);
  EXPECT_TRUE(log.has("IFC Insert iFC Shm Result 0"));
}

TEST_F(IfcStoreTest, TestInsertersAndPrinters) {
  owner();
  ASSERT_EQ(FnTestInsertPUID(kIfcStoreTestVc, "sip:test@h", "test", 4), uTrue);
  Logs log;
  EXPECT_EQ(FnTestInsertPUID(kIfcStoreTestVc, "sip:test@h", "test", 4), uFalse);
  EXPECT_TRUE(log.has("ERROR!!! INSERT TEST PUID DATA"));
  ASSERT_EQ(FnTestInsertIFC(kIfcStoreTestVc, 4, 2), uTrue);
  // The last argument becomes the trigger's group and is no part of the key, so group 3 with the
  // same priority 4 is a duplicate.
  EXPECT_EQ(FnTestInsertIFC(kIfcStoreTestVc, 4, 3), uFalse);
  EXPECT_TRUE(log.has("ERROR!!! INSERT TEST IFC DATA"));
  EXPECT_EQ(FnGetChgShmCnt(kIfcStoreTestVc), 2);
  EXPECT_EQ(FnExistIFC(kIfcStoreTestVc, "sip:test@h"),
            uTrue);  // the sample identity names the sample iFC
  IfcIFCdataType *ifc = nullptr;
  // The sample iFC is stored under shared id 0, whatever the caller passes as priority and group.
  ASSERT_EQ(FnGetIFCShm(kIfcStoreTestVc, 4, 0, &ifc), uTrue);
  EXPECT_EQ(ifc->mSptData[0].mGroup, 2);
  EXPECT_EQ(ifc->mSptData[0].mSessionCase, IFC_TERM_REG);

  IfcPrintIFC(kIfcStoreTestVc, 4, 0);
  EXPECT_TRUE(log.has("SESSCASE= 1:IFC_TERM_REG "));
  EXPECT_TRUE(log.has("IncludeRegister = Request(uFalse) Response(uFalse)"));
  // Written straight into the stored record, because the printer looks the iFC up again by its
  // key. Values without a name of their own must print as text and not index past a name table.
  ifc->mSptData[0].mSptType = static_cast<IfcSptType>(0);
  ifc->mSptData[0].mRegiType = static_cast<IfcRegisterType>(9);
  IfcPrintIFC(kIfcStoreTestVc, 4, 0);
  EXPECT_TRUE(log.has("SptType= 0:IFC_INVALID_SPT"));
  EXPECT_TRUE(log.has("UNKNOWN SptType= 0:IFC_INVALID_SPT"));
  EXPECT_TRUE(log.has("RegistrationType = 9:unknown(9)"));
  IfcPrintIFC(kIfcStoreTestVc, 5, 0);
  EXPECT_TRUE(log.has("NOT EXIST IFC 5 SIFCID 0"));

  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kIfcStoreTestVc, "sip:test@h", &rec), uTrue);
  rec->mIfcCnt = 32767;  // as another process could leave it
  IfcPrintPUID(kIfcStoreTestVc, "sip:test@h");
  EXPECT_TRUE(log.has("PrimaryCCF=  pccf.ifc-test.invalid SecondaryCCF= sccf.ifc-test.invalid "));
  EXPECT_TRUE(log.has("ServiceDomain= 0:IFC_BCN IFCCount= 32767"));
  // The head prints the count as stored, 32767, but the list of keys ends at position 39, the last
  // of the 40.
  EXPECT_TRUE(log.has("IFC[39] Priority="));
  EXPECT_FALSE(log.has("IFC[40] Priority="));
}

TEST_F(IfcStoreTest, APrinterOfNoIdentityPrintsItsHeadOnly) {
  owner();
  qtest::LogCapture log(ulog::DEB3);
  IfcPrintPUID(kIfcStoreTestVc, nullptr);
  EXPECT_EQ(log.count("=========PRINT PUID============="), 1u);
  EXPECT_TRUE(log.has("Invalid PUID 0"));
  // Only two lines at this level: with a null identity the printer returns before it reaches any
  // field of a record.
  EXPECT_EQ(log.count(" DB3 "), 2u);
}

}  // namespace
}  // namespace ifctest
