// The fail-code tables laid out by the holder over a buffer of the test, as the owner lays them
// out in the segment: their geometry, the accessors of the first cluster, the release-cause
// conversions and the announcement parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcAuPkg.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "support/LogCapture.h"

namespace {

// The holder over process memory, its tables laid out, made gFailCodeShm while it lives.
struct FailCodeArea {
  T_FailCodeShm h{nullptr, nullptr, uFalse};
  // Words of 8 bytes instead of chars give the area the alignment that the table structures need.
  std::vector<uint64_t> mem;
  Boolean ok = uFalse;
  // The order of the steps matters: the cluster ids decide how large the tables get,
  // mPlaceTables() turns that into offsets and a total, and only then can memory be reserved and
  // the tables set up in it. The total is rounded up to whole words: 17 bytes would take 3.
  explicit FailCodeArea(std::initializer_list<uint32_t> clusters = {1}) {
    for (uint32_t c : clusters) h.mClustIds[h.mClustCnt++] = c;
    h.mAddTables();
    mem.assign((h.mPlaceTables() + 7) / 8, 0);
    h.mUseArea(reinterpret_cast<char *>(mem.data()));
    ok = h.mInitTables();
    gFailCodeShm = &h;
  }
  ~FailCodeArea() { gFailCodeShm = nullptr; }
  // Builds a row from zeroed memory, so the bytes not set here have known values. snprintf cuts a
  // long announcement id to its field and still ends it with a NUL.
  R_CSCF_FAIL_CODE fc(B_failCode code, B_q850Cause q, B_sipStatusCode s, const char *ann = "") {
    R_CSCF_FAIL_CODE r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_FAIL_CODE = code;
    r.C_Q850_CAUSE = q;
    r.C_SIP_STATUS_CODE = s;
    snprintf(r.C_ANNM_ID, sizeof(r.C_ANNM_ID), "%s", ann);
    return r;
  }
  // Returns void because ASSERT_EQ leaves with a plain return. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE, since otherwise the test would go on without its row.
  void addFc(B_failCode code, B_q850Cause q, B_sipStatusCode s, const char *ann = "") {
    R_CSCF_FAIL_CODE r = fc(code, q, s, ann);
    ASSERT_EQ(cscfDHSetFailCode(&r), uTrue) << errorData.string;
  }
  void addAnn(const char *id, const char *mrf, B_annmLangType l1, B_annmLangType l2, uint32_t it,
              uint32_t iv) {
    // Zeroing matters for the key, which takes in the bytes after the NUL: the row is found again
    // only by an id whose remaining bytes are 0 as well.
    R_CSCF_ANNM_CODE a;
    memset(&a, 0, sizeof(a));
    snprintf(a.C_ANNM_ID, sizeof(a.C_ANNM_ID), "%s", id);
    snprintf(a.C_MRF_ANNM_ID, sizeof(a.C_MRF_ANNM_ID), "%s", mrf);
    a.C_LANG_1 = l1;
    a.C_LANG_2 = l2;
    a.C_ITERATION = it;
    a.C_INTERVAL = iv;
    ASSERT_EQ(cscfDHSetAnnmCode(&a), uTrue) << errorData.string;
  }
};

void clearError() { errorData.string[0] = '\0'; }

TEST(CcFailCodeTest, TablesLieWhereTheOwnerPutsThem) {
  // The element is 44 bytes long but takes 48 in the table, rounded up to a multiple of 8. The
  // owner and this process have to agree on these sizes and offsets, as they share the memory.
  EXPECT_EQ(sizeof(R_CSCF_FAIL_CODEShmUId_2_Ele), 44u);
  EXPECT_EQ(R_CSCF_FAIL_CODEShmUId::sEleSize(), 48u);
  EXPECT_EQ(offsetof(R_CSCF_FAIL_CODEShmUId_2_Ele, mUserIdx), 40u);
  EXPECT_EQ(sizeof(R_CSCF_Q850_CAUSEShmUId_2_Ele), 24u);
  EXPECT_EQ(offsetof(R_CSCF_SIP_STATUS_CODEShmUId_2_Ele, mUserIdx), 20u);
  EXPECT_EQ(sizeof(R_CSCF_ANNM_CODEShmHash_2_Entry), 104u);
  EXPECT_EQ(offsetof(R_CSCF_ANNM_CODEShmHash_2_Entry, mObj), 20u);
  EXPECT_EQ(offsetof(R_CSCF_ANNM_CODEShmHash_2_Entry, mID), 92u);
  // The sizes of the three id tables fit 168 + ids * (stored element + 8): 168 + 300 * 56 = 16968,
  // and 168 + 150 * 32 = 4968. A field added to a row changes them, and with them the offsets
  // below.
  EXPECT_EQ(R_CSCF_FAIL_CODEShmUId_2_::mGetRequiredSize(300), 16968u);
  EXPECT_EQ(R_CSCF_Q850_CAUSEShmUId_2_::mGetRequiredSize(150), 4968u);
  EXPECT_EQ(R_CSCF_SIP_STATUS_CODEShmUId_2_::mGetRequiredSize(700), 22568u);
  EXPECT_EQ(R_CSCF_ANNM_CODEShmHash_2_::mGetRequiredSize(16, 100, 5), 66440u);

  FailCodeArea one;
  ASSERT_EQ(one.ok, uTrue) << errorData.string;
  // With one cluster a table takes its plane plus 264 bytes: 16968 + 264 = 17232 is where the
  // second one starts. The last ends at 45296 + 66440 + 264 = 112000, the total size.
  const size_t offsets[] = {0, 17232, 22464, 45296};
  const uint32_t lows[] = {25345, 25346, 25347, 25348};
  ASSERT_EQ(one.h.countall, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(one.h.tblShm[i].OffSet, offsets[i]) << i;
    EXPECT_EQ(one.h.tblShm[i].TbId, lows[i]) << i;  // GCDH not configured: block id 0
    EXPECT_EQ(one.h.tblShm[i].NeedSync, uTrue);
  }
  // sizeall leaves out the segment head of 32 bytes, which is added here.
  EXPECT_EQ(one.h.sizeall + sizeof(UShmHead), 112032u);
  R_CSCF_ANNM_CODEShmHash_2_ *plane = one.h.mR_CSCF_ANNM_CODEHash->mShmVC[0];
  EXPECT_EQ(plane->mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  // 100 buckets were asked for and 101 are made; with 5 entries a bucket that comes to 505.
  EXPECT_EQ(plane->mHead->mMaxBucketNum, 101u);
  EXPECT_EQ(plane->mHead->mMaxEleNum, 505u);
  EXPECT_EQ(plane->mHead->mEntryOffset, 1800);
  EXPECT_EQ(one.h.mR_FAIL_CODEUId->mShmVC[0]->mHead->mLastEle, 299u);

  // This second area takes over gFailCodeShm, so the checks on it go through its own holder.
  // Another cluster adds a plane to each table but no second table head: 112000 + 16968 + 4968 +
  // 22568 + 66440 = 222944.
  FailCodeArea two({1, 2});
  ASSERT_EQ(two.ok, uTrue);
  EXPECT_EQ(two.h.sizeall, 222944u);
}

TEST(CcFailCodeTest, IdTableAccessorsReadAndChangeTheFirstClustersRows) {
  FailCodeArea a;
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_interworking_unspecified, CS_INTERWORKING_UNSPECIFIED,
                                  SC_500_Server_Internal_Error));
  EXPECT_EQ(cscfDHGetFailCode(FC_interworking_unspecified)->C_SIP_STATUS_CODE, 500);
  // A miss is told in two ways: an id inside the table whose element is free gives "Not Used", an
  // id outside gives the range. Both return null and leave the reason in errorData.
  EXPECT_EQ(cscfDHGetFailCode(FC_internal_communication_problem), nullptr);
  EXPECT_STREQ(errorData.string, "ele(81) is Not Used");
  // A miss after a hit still gives null.
  EXPECT_NE(cscfDHGetFailCode(FC_interworking_unspecified), nullptr);
  EXPECT_EQ(cscfDHGetFailCode(FC_auth_timeout), nullptr);
  EXPECT_STREQ(errorData.string, "ele(16) is Not Used");

  // The lambdas turn getters with different row types into one signature. They are called in the
  // loop, not while the table is built, because each call overwrites the single error text that
  // the row checks.
  struct Range {
    bool (*get)();
    const char *text;
  } const ranges[] = {
      {[] { return cscfDHGetFailCode(static_cast<B_failCode>(300)) != nullptr; },
       "Out of Range uid(300)/(0,299)"},
      {[] { return cscfDHGetFailCode(static_cast<B_failCode>(-1)) != nullptr; },
       "Out of Range uid(-1)/(0,299)"},
      {[] { return cscfDHGetSipStatusCode(static_cast<B_sipStatusCode>(700)) != nullptr; },
       "Out of Range uid(700)/(0,699)"},
      {[] { return cscfDHGetSipStatusCode(static_cast<B_sipStatusCode>(699)) != nullptr; },
       "ele(699) is Not Used"},
      {[] { return cscfDHGetQ850Cause(static_cast<B_q850Cause>(150)) != nullptr; },
       "Out of Range uid(150)/(0,149)"},
      {[] { return cscfDHGetQ850Cause(static_cast<B_q850Cause>(149)) != nullptr; },
       "ele(149) is Not Used"},
  };
  for (const Range &r : ranges) {
    EXPECT_FALSE(r.get()) << r.text;
    EXPECT_STREQ(errorData.string, r.text);
  }

  // 299 is the last id of a table of 300. Setting is for free elements only: the second call is
  // refused, even though the row is the same.
  R_CSCF_FAIL_CODE r = a.fc(static_cast<B_failCode>(299), CS_NORMAL_RELEASE, SC_486_Busy_Here);
  EXPECT_EQ(cscfDHSetFailCode(&r), uTrue);
  EXPECT_EQ(cscfDHSetFailCode(&r), uFalse);
  EXPECT_STREQ(errorData.string, "mEle[299] is Already used");
  r.C_FAIL_CODE = static_cast<B_failCode>(300);
  EXPECT_EQ(cscfDHSetFailCode(&r), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(300)");
  EXPECT_EQ(cscfDHSetFailCode(nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmUId::mSet()");

  // A change stores the whole row under the id, its key field uncompared.
  r = a.fc(FC_called_barring, CS_CALL_REJECTED, SC_403_Forbidden);
  // A change does not create a row, so it is refused until the one for this id has been set.
  EXPECT_EQ(cscfDHChgFailCode(FC_wrong_prefix, &r), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_wrong_prefix, CS_UNALLOCATED_NUMBER, SC_404_Not_Found));
  EXPECT_EQ(cscfDHChgFailCode(FC_wrong_prefix, &r), uTrue);
  // The row now found under FC_wrong_prefix names FC_called_barring in its key field. Lookups go
  // by the position in the table, so code that reads C_FAIL_CODE from a row cannot take it for the
  // id it asked for.
  EXPECT_EQ(cscfDHGetFailCode(FC_wrong_prefix)->C_FAIL_CODE, FC_called_barring);
  EXPECT_EQ(cscfDHChgFailCode(FC_wrong_prefix, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmUId::mModify()");
  EXPECT_EQ(cscfDHDelFailCode(FC_wrong_prefix), uTrue);
  EXPECT_EQ(cscfDHGetFailCode(FC_wrong_prefix), nullptr);

  R_CSCF_Q850_CAUSE q;
  memset(&q, 0, sizeof(q));
  q.C_Q850_CAUSE = CS_NORMAL_RELEASE;
  q.C_FAIL_CODE = FC_normal_release;
  ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue);
  // The row is altered in the local variable and passed again, because set and change copy it into
  // the table; the caller's variable stays its own.
  q.C_FAIL_CODE = FC_no_answer;
  EXPECT_EQ(cscfDHChgQ850Cause(CS_NORMAL_RELEASE, &q), uTrue);
  EXPECT_EQ(cscfDHGetQ850Cause(CS_NORMAL_RELEASE)->C_FAIL_CODE, FC_no_answer);
  EXPECT_EQ(cscfDHDelQ850Cause(CS_NORMAL_RELEASE), uTrue);
  EXPECT_EQ(cscfDHGetQ850Cause(CS_NORMAL_RELEASE), nullptr);
  EXPECT_EQ(cscfDHDelQ850Cause(CS_NORMAL_RELEASE), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");

  R_CSCF_SIP_STATUS_CODE s;
  memset(&s, 0, sizeof(s));
  s.C_SIP_STATUS_CODE = SC_486_Busy_Here;
  s.C_FAIL_CODE = FC_called_busy;
  ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue);
  s.C_FAIL_CODE = FC_no_alert;
  EXPECT_EQ(cscfDHChgSipStatusCode(SC_486_Busy_Here, &s), uTrue);
  EXPECT_EQ(cscfDHGetSipStatusCode(SC_486_Busy_Here)->C_FAIL_CODE, FC_no_alert);
  EXPECT_EQ(cscfDHDelSipStatusCode(SC_486_Busy_Here), uTrue);
  EXPECT_EQ(cscfDHGetSipStatusCode(SC_486_Busy_Here), nullptr);
}

TEST(CcFailCodeTest, AnnouncementKeysAreSixteenBytes) {
  FailCodeArea a;
  ASSERT_NO_FATAL_FAILURE(a.addAnn("ANN-1", "1001", annmLangType_kor, annmLangType_none, 2, 3));
  // The initialiser fills the rest of the array with zeros, which matches the zeroed row that
  // addAnn stored.
  char id[CC_ANNM_ID_LEN] = "ANN-1";
  ASSERT_NE(cscfDHGetAnnmCode(id), nullptr);
  EXPECT_STREQ(cscfDHGetAnnmCode(id)->C_MRF_ANNM_ID, "1001");
  // Bytes after the NUL take part in the key.
  id[10] = 'x';
  EXPECT_EQ(cscfDHGetAnnmCode(id), nullptr);
  // Sixteen characters fill the key; the 17th byte is the NUL.
  ASSERT_NO_FATAL_FAILURE(
      a.addAnn("0123456789abcdef", "2002", annmLangType_eng, annmLangType_none, 1, 1));
  char full[CC_ANNM_ID_LEN] = "0123456789abcdef";
  EXPECT_NE(cscfDHGetAnnmCode(full), nullptr);

  // A copy, not the pointer the lookup gives: that one points into the table, and the row is still
  // needed after it has been deleted there.
  R_CSCF_ANNM_CODE row = *cscfDHGetAnnmCode(full);
  EXPECT_EQ(cscfDHSetAnnmCode(&row), uFalse);
  // rfind(text, 0) == 0 tests for a beginning. The message goes on with the key, which is not
  // compared.
  EXPECT_EQ(std::string(errorData.string).rfind("Already data exist key len(16)(", 0), 0u)
      << errorData.string;
  row.C_ITERATION = 7;
  // Unlike the id tables, this change takes no separate key: the id inside the row selects the
  // entry, so changing C_ANNM_ID would address another one.
  EXPECT_EQ(cscfDHChgAnnmCode(&row), uTrue);
  EXPECT_EQ(cscfDHGetAnnmCode(full)->C_ITERATION, 7u);
  EXPECT_EQ(cscfDHDelAnnmCode(full), uTrue);
  EXPECT_EQ(cscfDHGetAnnmCode(full), nullptr);
  EXPECT_EQ(cscfDHDelAnnmCode(full), uFalse);
  EXPECT_EQ(cscfDHChgAnnmCode(&row), uFalse);
  EXPECT_EQ(std::string(errorData.string).rfind("No Data for key(", 0), 0u) << errorData.string;
  EXPECT_EQ(cscfDHSetAnnmCode(nullptr), uFalse);
}

TEST(CcFailCodeTest, OnlyTheFirstClustersRowsAreSeen) {
  // The first cluster is the first in the list, not the lowest number, so here it is 4.
  FailCodeArea a({4, 2});
  R_CSCF_FAIL_CODE r = a.fc(FC_called_busy, CS_USER_BUSY, SC_486_Busy_Here);
  // Stored past the accessors, straight into cluster 2. The accessors must not fall back to it,
  // which is why the conversion still gives its default.
  ASSERT_NE(a.h.mR_FAIL_CODEUId->mSet(2, FC_called_busy, &r, nullptr), nullptr);
  EXPECT_EQ(cscfDHGetFailCode(FC_called_busy), nullptr);
  EXPECT_EQ(ccFailCode2SipCode(FC_called_busy), SC_undefined);
  // fc() writes 1 into VCID, a cluster this area does not have, and the row still lands in cluster
  // 4: the accessor chooses the cluster, not the row.
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_called_busy, CS_USER_BUSY, SC_600_Busy_Everywhere));
  EXPECT_EQ(a.h.mR_FAIL_CODEUId->mShmVC[0]->mHead->mClustId, 4u);
  EXPECT_EQ(ccFailCode2SipCode(FC_called_busy), SC_600_Busy_Everywhere);

  // A first cluster the tables do not hold: every accessor fails and names itself.
  a.h.mClustIds[0] = 9;
  // The accessors look at mClustIds[0] on each call, so changing it after the layout is enough to
  // make them miss. The tables keep their planes for 4 and 2.
  EXPECT_EQ(cscfDHGetFailCode(FC_called_busy), nullptr);
  EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(9) fail.");
  EXPECT_EQ(cscfDHSetFailCode(&r), uFalse);
  EXPECT_STREQ(errorData.string, "mSet> mGetVClusterIdx(9) fail.");
  a.h.mRebuild(9);
  EXPECT_STREQ(errorData.string, "mRebuild> mGetVClusterIdx(9) fail.");
}

TEST(CcFailCodeTest, DiameterResultsBecomeFailCodes) {
  // One number is put through both conversions, as the two sets overlap but differ. 5017 gives
  // different fail codes, the 506x values mean something to Rx only, and 15001 and 15011 to Cx
  // only; a number the side does not know becomes FC_interworking_unspecified.
  struct Case {
    int code;
    B_failCode cx, rx;
  } const cases[] = {
      {5017, FC_dia_diameter_no_common_application, FC_dia_diameter_no_common_security},
      {5010, FC_dia_diameter_no_common_application, FC_dia_diameter_no_common_application},
      {0, FC_none, FC_interworking_unspecified},
      {1, FC_interworking_unspecified, FC_interworking_unspecified},
      {2, FC_subs_absent, FC_interworking_unspecified},
      {3, FC_subs_absent, FC_interworking_unspecified},
      {4, FC_interworking_unspecified, FC_interworking_unspecified},
      {5, FC_internal_communication_problem, FC_interworking_unspecified},
      {6, FC_internal_communication_problem, FC_interworking_unspecified},
      {7, FC_interworking_unspecified, FC_interworking_unspecified},
      {1001, FC_dia_multi_round_auth, FC_dia_multi_round_auth},
      {3003, FC_dia_diameter_realm_not_served, FC_dia_diameter_realm_not_served},
      {4003, FC_dia_election_lost, FC_dia_election_lost},
      {5061, FC_interworking_unspecified, FC_rx_invalid_service_information},
      {5065, FC_interworking_unspecified, FC_rx_ipcan_session_not_available},
      {15001, FC_cx_user_unknown, FC_interworking_unspecified},
      {15010, FC_interworking_unspecified, FC_interworking_unspecified},
      {15011, FC_cx_feature_unsupported, FC_interworking_unspecified},
      {9999, FC_interworking_unspecified, FC_interworking_unspecified},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ccCxFailCode2FailCode(static_cast<CscfFailCode>(c.code)), c.cx) << c.code;
    EXPECT_EQ(ccRxFailCode2FailCode(static_cast<CscfRxResultCode>(c.code)), c.rx) << c.code;
  }
  // Each code once, in ascending order; no Cx result gives 189.
  unsigned n = 0;
  // The function returns the table and writes its length through the argument. The length is
  // asserted before the loop, which relies on it as its bound.
  const T_CxFailCode *cx = ccCxFailCodeTable(&n);
  ASSERT_EQ(n, 50u);
  for (unsigned i = 0; i < n; i++) {
    if (i > 0) {
      EXPECT_LT(cx[i - 1].mCxCode, cx[i].mCxCode);
    }
    EXPECT_NE(cx[i].mFailCode, FC_dia_diameter_no_common_security);
  }
  const T_RxFailCode *rx = ccRxFailCodeTable(&n);
  ASSERT_EQ(n, 38u);
  for (unsigned i = 1; i < n; i++) EXPECT_LT(rx[i - 1].mRxCode, rx[i].mRxCode);
}

TEST(CcFailCodeTest, ProvisionedRowsRenderFailCodes) {
  FailCodeArea a;
  // Absent rows and codes outside the tables give the defaults.
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_undefined);
  EXPECT_EQ(ccFailCode2Q850Cause(FC_overload_st), CS_UNDEFINED_CAUSE);
  EXPECT_EQ(ccFailCode2SipCode(static_cast<B_failCode>(300)), SC_undefined);
  EXPECT_EQ(ccFailCode2SipCode(static_cast<B_failCode>(-5)), SC_undefined);
  EXPECT_EQ(ccSipCode2FailCode(static_cast<B_sipStatusCode>(700)), FC_none);
  EXPECT_EQ(ccSipCode2FailCode(SC_486_Busy_Here), FC_none);
  EXPECT_EQ(ccQ850Cause2FailCode(CS_USER_BUSY), FC_none);

  ASSERT_NO_FATAL_FAILURE(
      a.addFc(FC_overload_st, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable));
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_503_Service_Unavailable);
  EXPECT_EQ(ccFailCode2Q850Cause(FC_overload_st), CS_SWITCHING_CONGESTION);
  R_CSCF_SIP_STATUS_CODE s = {0, SC_486_Busy_Here, FC_called_busy, CS_NORMAL_RELEASE};
  ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue);
  EXPECT_EQ(ccSipCode2FailCode(SC_486_Busy_Here), FC_called_busy);
  R_CSCF_Q850_CAUSE q = {0, CS_USER_BUSY, FC_called_busy, SC_600_Busy_Everywhere};
  ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue);
  EXPECT_EQ(ccQ850Cause2FailCode(CS_USER_BUSY), FC_called_busy);
  // The writer's change shows at the next call.
  R_CSCF_FAIL_CODE r = a.fc(FC_overload_st, CS_TEMPORARY_FAILURE, SC_480_Temporarily_Unavailable);
  // The conversion reads the table on each call, so a change by the owner needs no signal to the
  // readers.
  ASSERT_EQ(cscfDHChgFailCode(FC_overload_st, &r), uTrue);
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_480_Temporarily_Unavailable);

  // Without the segment the conversions give their defaults.
  gFailCodeShm = nullptr;
  // The pointer is checked before any table is touched, so a conversion is allowed before the
  // start-up has joined a segment.
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_undefined);
  EXPECT_EQ(cscfDHGetFailCode(FC_overload_st), nullptr);
}

TEST(CcFailCodeTest, AnnouncementParametersOfAFailCode) {
  FailCodeArea a;
  // The rows vary the language pair, the MRF id and the numbers. The interval is printed times
  // ten: 3 becomes iv=30. For A6 the product is 429496730 * 10 = 4294967300, which wraps past 32
  // bits to 4.
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A1", "1001", annmLangType_kor, annmLangType_none, 2, 3));
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A2", "1001", annmLangType_kor, annmLangType_eng, 2, 3));
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A3", "1001", annmLangType_eng, annmLangType_eng, 0, 0));
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A4", "", annmLangType_kor, annmLangType_none, 1, 1));
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A5", "77", annmLangType_none, annmLangType_eng, 1, 1));
  ASSERT_NO_FATAL_FAILURE(a.addAnn("A6", "9", static_cast<B_annmLangType>(7), annmLangType_kor,
                                   4294967295u, 429496730u));
  // The check and the build are separate answers. A4 has no MRF id, so the check says no while the
  // text is still built. A5 has no first language: the check says yes, but the build fails and
  // leaves the text it had begun.
  struct Case {
    B_failCode fc;
    const char *ann;
    Boolean chk, built;
    const char *text;
  } const cases[] = {
      {FC_no_answer, "A1", uTrue, uTrue, "pa(an=1001 it=2 iv=30)"},
      {FC_called_busy, "A2", uTrue, uTrue, "pa(an=1001, it=2 iv=30)"},
      {FC_no_alert, "A3", uTrue, uTrue, "pa(an=1001 it=0 iv=0)"},
      {FC_subs_absent, "A4", uFalse, uTrue, "pa(an= it=1 iv=10)"},
      {FC_called_barring, "A5", uTrue, uFalse, "pa(an=77"},
      // Values past 31 bits print as their signed 32-bit form.
      {FC_wrong_number, "A6", uTrue, uTrue, "pa(an=9, it=-1 iv=4)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ann);
    ASSERT_NO_FATAL_FAILURE(
        a.addFc(c.fc, CS_NORMAL_RELEASE, SC_480_Temporarily_Unavailable, c.ann));
    EXPECT_EQ(ccChkMRFAnnmID_byFC(c.fc), c.chk);
    AuPkgInfo_t info;
    // The pattern fills the record with bytes other than 0, so the text compares equal only if the
    // build wrote its own NUL.
    memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(ccGetAuPkg_byFailCode(c.fc, &info), c.built);
    // The comma after the MRF id stands for a second language that differs from the first, as in
    // A2 and A6. A1 has none and A3 repeats the first, so both get a blank.
    EXPECT_STREQ(info.mAuPkg, c.text);
    EXPECT_EQ(info.mAppCtx.value, 0x0A00u);  // package AC_AU, event 10
    EXPECT_EQ(info.mAppCtx.bits.pkg, static_cast<uint32_t>(AC_AU));
  }

  // No announcement: the record is untouched.
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_routing_fail, CS_NORMAL_RELEASE, SC_404_Not_Found, ""));
  // The id is written in lower case on purpose, since A1 exists and the key is compared byte by
  // byte.
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_wrong_prefix, CS_NORMAL_RELEASE, SC_404_Not_Found, "a1"));
  struct Miss {
    B_failCode fc;
    const char *line;
  } const misses[] = {
      {FC_routing_fail, "\t<ccGetAnn> : Not Exist ANNM_ID"},
      {FC_preemption, "\t<ccGetAnn> : Not Exist FailCode(FC_preemption) in R_CSCF_FAIL_CODE"},
      {FC_wrong_prefix, nullptr},  // the case differs from A1: not found, nothing logged
  };
  for (const Miss &m : misses) {
    AuPkgInfo_t info;
    memset(&info, 0x55, sizeof(info));
    // A capture of its own for each row, so that the check for no log text cannot see lines of the
    // row before.
    qtest::LogCapture cap(ulog::MIN);
    EXPECT_EQ(ccChkMRFAnnmID_byFC(m.fc), uFalse);
    EXPECT_EQ(ccGetAuPkg_byFailCode(m.fc, &info), uFalse);
    // The fill pattern is still there, so the context was not touched either. A caller must not
    // use the record after uFalse.
    EXPECT_EQ(info.mAppCtx.value, 0x55555555u);
    if (m.line != nullptr)
      EXPECT_NE(cap.text().find(m.line), std::string::npos) << cap.text();
    else
      EXPECT_EQ(cap.text(), "");
  }
}

TEST(CcFailCodeTest, UnterminatedIdsAreReadWithinTheirFields) {
  FailCodeArea a;
  // The owner wrote 17 characters without a NUL into every id.
  R_CSCF_ANNM_CODE ann;
  // The whole record is filled, not just the ids, so a read past the end of one id would pick up
  // more Q characters from its neighbour and make the text longer than 17.
  memset(&ann, 'Q', sizeof(ann));
  ann.C_LANG_1 = annmLangType_kor;
  ann.C_LANG_2 = annmLangType_none;
  ann.C_ITERATION = 1;
  ann.C_INTERVAL = 1;
  ASSERT_EQ(cscfDHSetAnnmCode(&ann), uTrue);
  R_CSCF_FAIL_CODE r = a.fc(FC_no_answer, CS_NORMAL_RELEASE, SC_408_Request_Timeout);
  // The key is the first 16 bytes, equal in both rows, so the announcement is found although
  // neither id ends in a NUL.
  memset(r.C_ANNM_ID, 'Q', sizeof(r.C_ANNM_ID));
  ASSERT_EQ(cscfDHSetFailCode(&r), uTrue);
  qtest::LogCapture cap;
  AuPkgInfo_t info;
  ASSERT_EQ(ccGetAuPkg_byFailCode(FC_no_answer, &info), uTrue);
  EXPECT_EQ(std::string(info.mAuPkg), "pa(an=" + std::string(17, 'Q') + " it=1 iv=10)");
  EXPECT_NE(cap.text().find("ann=" + std::string(17, 'Q') + ", " + std::string(17, 'Q') + "\n"),
            std::string::npos)
      << cap.text();
}

TEST(CcFailCodeTest, ElementPrinterOfAFailCodeRow) {
  FailCodeArea a;
  ASSERT_NO_FATAL_FAILURE(a.addFc(FC_no_answer, CS_NORMAL_RELEASE, SC_408_Request_Timeout));
  R_CSCF_FAIL_CODEShmUId_2_Ele *ele = nullptr;
  // Gives the element inside the plane, with its bookkeeping around the row, where the accessors
  // give only the row.
  ASSERT_EQ(a.h.mR_FAIL_CODEUId->mShmVC[0]->mFindEle(FC_no_answer, &ele), uTrue);
  std::vector<char> out(4096);
  uint32_t n = ele->mPrint(out.data(), static_cast<uint32_t>(out.size()), 0);
  // The printer returns the number of characters it wrote, and the text is cut to that. The dump
  // shows 36 bytes, the row alone, out of an element of 44.
  std::string text(out.data(), n);
  EXPECT_EQ(text.rfind("<name2(R_CSCF_FAIL_CODEShmUId,_2_)Ele> Size[44]\n", 0), 0u) << text;
  EXPECT_NE(text.find("(R_CSCF_FAIL_CODE)mBase Hex Dump Size =   36\n"), std::string::npos);
  clearError();
  // 90 bytes hold the heading but not the dump of the row. The printer then returns 0 rather than
  // a partial length, and the error names the member it stopped at. The text was cleared before,
  // so it comes from this call.
  EXPECT_EQ(ele->mPrint(out.data(), 90, 0), 0u);
  EXPECT_STREQ(errorData.string, "<mPrint> Exceed buffLen(90) at mBase");
}

}  // namespace

// A status QALM sends always gets a fail code and a Q.850 cause: its row of the status table,
// else RFC 3398's cause for it with that cause's fail code; a status without a row costs the
// outage's lines, not a line each time.
TEST(CcFailCodeTest, EveryFinalStatusHasACauseWithOrWithoutItsRow) {
  FailCodeArea a;
  ASSERT_EQ(a.ok, uTrue) << errorData.string;
  // RFC 3398 8.2.6.1, every status it maps; the others of 4xx-6xx go to 127.
  const struct {
    unsigned mStatus, mQ850;
  } known[] = {{400, 41},  {401, 21},  {402, 21},  {403, 21},  {404, 1},   {405, 63},  {406, 79},
               {407, 21},  {408, 102}, {410, 22},  {413, 127}, {414, 127}, {415, 79},  {416, 127},
               {420, 127}, {421, 127}, {423, 127}, {480, 18},  {481, 41},  {482, 25},  {483, 25},
               {484, 28},  {485, 1},   {486, 17},  {487, 127}, {488, 127}, {491, 127}, {500, 41},
               {501, 79},  {502, 38},  {503, 41},  {504, 102}, {505, 127}, {513, 127}, {580, 127},
               {600, 17},  {603, 21},  {604, 1},   {606, 127}, {200, 16}};
  // The Q.850 table names the fail code of one cause; the others get interworking.
  R_CSCF_Q850_CAUSE q = {0, CS_NETWORK_OUT_OF_ORDER, FC_internal_communication_problem,
                         SC_502_Bad_Gateway};
  // The only row in the table is the one for cause 38. Status 502 goes to 38 and takes its fail
  // code from there; 404 goes to cause 1, finds no row and gets FC_interworking_unspecified.
  ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue);
  for (const auto &k : known) {
    // Preset to a fail code that no row expects, so an output left unwritten shows up.
    B_failCode fc = FC_called_busy;
    B_q850Cause cause = CS_USER_BUSY;
    EXPECT_TRUE(ccSipStatusCause(static_cast<B_sipStatusCode>(k.mStatus), &fc, &cause))
        << k.mStatus;
    EXPECT_EQ(cause, static_cast<B_q850Cause>(k.mQ850)) << k.mStatus;
    EXPECT_EQ(fc, k.mQ850 == 38 ? FC_internal_communication_problem : FC_interworking_unspecified)
        << k.mStatus;
  }
  // A row wins over the default; statuses that are not final have neither.
  R_CSCF_SIP_STATUS_CODE s = {0, SC_486_Busy_Here, FC_called_busy, CS_USER_BUSY};
  // Set only after the loop, which needed 486 without a row. The cause is 17 either way, so it is
  // the fail code that shows the row was used.
  ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue);
  B_failCode fc = FC_none;
  B_q850Cause cause = CS_UNDEFINED_CAUSE;
  EXPECT_TRUE(ccSipStatusCause(SC_486_Busy_Here, &fc, &cause));
  EXPECT_EQ(fc, FC_called_busy);
  EXPECT_EQ(cause, CS_USER_BUSY);
  for (unsigned st : {0u, 100u, 180u, 199u, 700u}) {
    EXPECT_FALSE(ccSipStatusCause(static_cast<B_sipStatusCode>(st), &fc, &cause)) << st;
    // Both outputs are cleared on a refusal; before the first pass they still hold the values for
    // 486. As 0 also stands for FC_normal_release, a caller has to go by the return value.
    EXPECT_EQ(static_cast<int>(fc), 0) << st;
    EXPECT_EQ(static_cast<int>(cause), 0) << st;
  }
}

// A cause a peer's messages repeat (a status or a Q.850 cause with no row in its table) is logged
// as an outage: the first line, a summary every 10 s, the end.
TEST(CcFailCodeTest, ACauseWithoutARowIsLoggedAsAnOutage) {
  FailCodeArea a;
  ASSERT_EQ(a.ok, uTrue) << errorData.string;
  const struct {
    const char *what;
    void (*hit)();
    const char *first;
    const char *outage;
  } cases[] = {
      {"status", [] {
         // The results are dropped, as the log is what counts. The status table of this area is
         // empty, so each call is a miss.
         B_failCode fc;
         B_q850Cause cause;
         ccSipStatusCause(SC_502_Bad_Gateway, &fc, &cause);
       },
       "SIP status 502 has no row in the status table: fail code 80, Q.850 cause 38 by default",
       "SIP status without a row in the status table"},
      {"q850", [] { ccQ850CauseNoRow("relFn", static_cast<B_q850Cause>(99)); },
       "<relFn> : cscfDHGetQ850Cause(99) fail", "Q.850 cause without a row in the Q.850 table"},
  };
  for (const auto &c : cases) {
    // An hour past the real clock: whatever an earlier test or row left on is over.
    static int64_t now = 0;
    // The clock is static because a lambda without captures has to read it. The row index adds an
    // hour for each row, so the second starts two hours ahead, beyond anything the first left
    // open.
    now = uOutageNowMs() + 3600000 * (1 + (&c - cases));
    uOutageSetClockForTest([] { return now; });
    // Closes outages still open from before. It runs ahead of the capture, so their closing lines
    // are not counted.
    uOutageTick(now);
    qtest::LogCapture log(ulog::MAJ);
    // At 100 a second for 25 s: the first line, two summaries; then quiet, the end.
    for (int i = 0; i < 2500; i++, now += 10) c.hit();
    // The last hit was 24990 ms after the first, so the end reports 24 s and 2500 - 1 = 2499 more.
    // Another 11 s takes the clock beyond the 10 s period without a hit, and the tick then writes
    // the closing line.
    now += 11000;
    uOutageTick(now);
    // The real clock is put back before the checks, so that later tests do not run on a clock that
    // stands still.
    uOutageSetClockForTest(nullptr);
    EXPECT_EQ(log.count(c.first), 1u) << c.what << ":\n" << log.text();
    EXPECT_EQ(log.count(std::string(c.outage) + ": going on for "), 2u) << c.what;
    EXPECT_EQ(log.count(std::string(c.outage) + ": over after 24 s: 2499 more"), 1u)
        << c.what << ":\n" << log.text();
    // One first line, two summaries at 10 and 20 s and the end make four; one more would mean that
    // single hits are logged too.
    EXPECT_EQ(log.count("\n"), 4u) << c.what << ":\n" << log.text();
  }
}
