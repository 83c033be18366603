// Number normalisation by the numbering plan: with row 1 missing (the built-in codes) and with a
// provisioned row 1, on a system-parameter segment laid out on a test key.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cscf/CscfCom/CcNumNorm.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Runs the two normalisers, global to local and local to global, over tables of numbers. The
// functions find the numbering plan through the global gSysParaShm, which the fixture points at a
// segment written for the test. A test that calls plan() first works with its own codes in row 1;
// without that call the row is missing and the built-in codes apply. The shared runner compares
// the return value and the output record of each case, including the fields that must stay
// unwritten.
class CcNumNormTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    key = qtest::sysvTestKey();
    guard.reset(new qtest::ShmGuard(key));
    ASSERT_TRUE(w.create(key, {1}));
    w.complete();
    gSysParaShm = w.holder();
  }
  void TearDown() override {
    // Cleared before the writer closes, because it points at the holder that belongs to the
    // writer.
    gSysParaShm = nullptr;
    w.close();
    guard.reset();
    qtest::LogFixture::TearDown();
  }
  // Row 1 with these codes.
  void plan(const char *country, const char *toll, const char *intl, const char *video) {
    R_CSCF_NUM_PLAN np;
    memset(&np, 0, sizeof(np));
    np.VCID = 1;
    np.C_NUMPLAN_IDX = 1;
    snprintf(np.C_COUNTRY_CODE, sizeof(np.C_COUNTRY_CODE), "%s", country);
    snprintf(np.C_TOLL_ACCESS_CODE, sizeof(np.C_TOLL_ACCESS_CODE), "%s", toll);
    snprintf(np.C_INTL_ACCESS_CODE, sizeof(np.C_INTL_ACCESS_CODE), "%s", intl);
    snprintf(np.C_VIDEO_ACCESS_CODE, sizeof(np.C_VIDEO_ACCESS_CODE), "%s", video);
    ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
  }

  key_t key = 0;
  std::unique_ptr<qtest::ShmGuard> guard;
  SimSysParaWriter w;
};

using Fn = int (*)(T_addrInfo *, T_addrInfo *);

struct Case {
  const char *name;
  Fn fn;
  const char *user;
  const char *domain;
  // 1 when the number written differs from the input. 0 covers two outcomes: the number needed no
  // change and was still written out, or the input was refused and nothing was written.
  int result;
  const char *out;  // null: the output record untouched
  // When null, the phone context must still hold the marker; in these tables it is set only for a
  // number of the own country made local.
  const char *phoneContext;
};

T_addrInfo addr(const char *user, const char *domain = "") {
  T_addrInfo a;
  // Zeroing the whole record leaves the fields not set here, such as the phone context, empty in
  // the input.
  memset(&a, 0, sizeof(a));
  snprintf(a.mUserInfo, sizeof(a.mUserInfo), "%s", user);
  snprintf(a.mDomain, sizeof(a.mDomain), "%s", domain);
  return a;
}

// Runs each case on an output record filled with a marker, so that untouched fields show.
void run(const Case *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    T_addrInfo in = addr(c.user, c.domain);
    T_addrInfo out;
    memset(&out, 'M', sizeof(out));
    T_addrInfo marked = out;
    EXPECT_EQ(c.fn(&out, &in), c.result);
    // The domain must stay unwritten in every case, successful or not.
    EXPECT_EQ(memcmp(out.mDomain, marked.mDomain, sizeof(out.mDomain)), 0);
    if (c.out == nullptr) {
      EXPECT_EQ(memcmp(&out, &marked, sizeof(out)), 0);
      continue;
    }
    EXPECT_STREQ(out.mUserInfo, c.out);
    if (c.phoneContext != nullptr)
      EXPECT_STREQ(out.mPhoneContext, c.phoneContext);
    else
      EXPECT_EQ(memcmp(out.mPhoneContext, marked.mPhoneContext, sizeof(out.mPhoneContext)), 0);
  }
}

const Fn G = ccNumberNormalize_Global2Local;
const Fn L = ccNumberNormalize_Local2Global;

TEST_F(CcNumNormTest, BuiltInCodesWithoutRowOne) {
  const std::string over = "+44" + std::string(60, '5');  // 63 characters: "00" + 62 is too long
  // With codes 82, 0, 00 and *, "+82-10-1234-5678" loses its hyphens and its +82 and gains the 0:
  // 01012345678. In a video number the * stays in front of the toll code, so "+82*1234" becomes
  // "*01234". On the way back, 001202555 also begins with the toll code 0 but becomes +1202555, so
  // the international code is tried before the national one.
  const Case cases[] = {
      {"own country, hyphens dropped", G, "+82-10-1234-5678", "", 1, "01012345678", "+82"},
      {"own country, video", G, "+82*1234", "", 1, "*01234", "+82"},
      {"other country", G, "+1-202-555", "", 1, "001202555", nullptr},
      {"already local", G, "01012345678", "", 0, "01012345678", nullptr},
      {"separators only differ", G, "12-34", "", 1, "1234", nullptr},
      {"letters only", G, "alice", "", 0, nullptr, nullptr},
      {"with a domain", G, "+8210", "example.net", 0, nullptr, nullptr},
      {"empty", G, "", "", 0, nullptr, nullptr},
      {"result too long", G, over.c_str(), "", 0, nullptr, nullptr},
      {"international", L, "001202555", "", 1, "+1202555", nullptr},
      {"national", L, "01012345678", "", 1, "+821012345678", nullptr},
      {"video national", L, "*01234", "", 1, "+82*1234", nullptr},
      {"video international: no global form", L, "*00123", "", 0, nullptr, nullptr},
      {"no prefix", L, "1234", "", 0, "1234", nullptr},
      {"letters and digits", L, "tel-0-10", "", 1, "+8210", nullptr},
      {"with a domain", L, "010", "example.net", 0, nullptr, nullptr},
  };
  qtest::LogCapture log(ulog::MIN | ulog::DEB0 | ulog::DEB3);
  run(cases, sizeof(cases) / sizeof(cases[0]));
  // Each call that read the plan said it was missing, with the codes it took instead.
  EXPECT_EQ(log.count("NUMBERING PLAN is Not Accessable !!!"), 13u);
  // Of the 16 cases, 13 reach the plan; the two with a domain and the one with an empty user part
  // are turned away without reading it.
  EXPECT_EQ(log.count("> default local::local::82 0 00 * "), 13u);
  // From "already local" and "no prefix", whose results are the same as their input.
  EXPECT_EQ(log.count("mCdAddr and mChgCdAddr are equal!"), 2u);
  EXPECT_TRUE(log.has("<ccNumberNormalize_Global2Local> mCdAddr(+82*1234)--> mChgCdAddr(*01234)"));
  EXPECT_TRUE(log.has("<ccNumberNormalize_Local2Global> mCdAddr(*01234) --> mChgCdAddr(+82*1234)"));
  EXPECT_TRUE(log.has("<ccNumberNormalize_Global2Local> Input mCdAddr->mDomain is NOTNULL,"));
  EXPECT_TRUE(log.has("<ccNumberNormalize_Global2Local> Input mCdAddr->mUserInfo is NULL"));
}

TEST_F(CcNumNormTest, ProvisionedRowOne) {
  plan("1", "9", "011", "#");
  // Spaces are dropped like hyphens: "+1 202 555 0100" loses its country code 1 and gains the toll
  // code 9, giving 92025550100. For another country the plus is replaced by 011. The last case
  // starts with the built-in 00, which a provisioned row replaces, so the number comes back as it
  // was.
  const Case cases[] = {
      {"own country", G, "+1 202 555 0100", "", 1, "92025550100", "+1"},
      {"other country", G, "+44 20 7123", "", 1, "01144207123", nullptr},
      {"own country, video", G, "+1#555", "", 1, "#9555", "+1"},
      {"international", L, "011-44-20", "", 1, "+4420", nullptr},
      {"national", L, "9555", "", 1, "+1555", nullptr},
      {"video national", L, "#9555", "", 1, "+1#555", nullptr},
      {"built-in prefixes mean nothing here", L, "0010", "", 0, "0010", nullptr},
  };
  qtest::LogCapture log(ulog::MIN);
  run(cases, sizeof(cases) / sizeof(cases[0]));
  EXPECT_FALSE(log.has("NUMBERING PLAN is Not Accessable"));
}

TEST_F(CcNumNormTest, EmptyCodesMatchEveryNumber) {
  plan("", "0", "", "*");
  const Case cases[] = {
      {"every plus number is own country", G, "+123", "", 1, "0123", "+"},
      {"every number is international", L, "0123", "", 1, "+0123", nullptr},
  };
  run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(CcNumNormTest, LongCodesGiveAResultThatDoesNotFit) {
  plan("1", "0123456789", "0123456789", "*");
  // Dropping "+1" and adding the ten-character toll code gives 10 + 55 = 65 characters. Both cases
  // are numbers of the own country, so the equally long international code plays no part in them.
  std::string national = "+1" + std::string(55, '7');  // 57 characters, 65 once made local
  const Case cases[] = {
      {"too long", G, national.c_str(), "", 0, nullptr, nullptr},
      {"fits", G, "+1555", "", 1, "0123456789555", "+1"},
  };
  run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(CcNumNormTest, NullRecordsAreRefused) {
  T_addrInfo a = addr("+8210");
  qtest::LogCapture log(ulog::MIN);
  // Each function is given a different null record, the first its output and the second its input.
  // The 0 is also what an unchanged number returns, so the result alone does not tell a caller
  // that a record was missing.
  EXPECT_EQ(ccNumberNormalize_Global2Local(nullptr, &a), 0);
  EXPECT_EQ(ccNumberNormalize_Local2Global(&a, nullptr), 0);
  EXPECT_TRUE(log.has("<ccNumberNormalize_Global2Local> : oAddr is null"));
  EXPECT_TRUE(log.has("<ccNumberNormalize_Local2Global> : iAddr is null"));
}

}  // namespace
