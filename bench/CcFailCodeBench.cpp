// Rendering a fail code: the SIP status of a provisioned row (a direct slot read), and the
// announcement text of a fail code whose announcement the walk meets last in a full table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcAuPkg.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"

namespace {

// The holder over process memory, one cluster, every announcement entry used.
struct FullTables {
  T_FailCodeShm h{nullptr, nullptr, uFalse};
  std::vector<uint64_t> mem;
  B_failCode lastFc = FC_no_answer;
  FullTables() {
    g_logLev = 0;  // the walk's trace lines are off in production
    h.mClustIds[h.mClustCnt++] = 1;
    h.mAddTables();
    mem.assign((h.mPlaceTables() + 7) / 8, 0);
    h.mUseArea(reinterpret_cast<char *>(mem.data()));
    if (h.mInitTables() != uTrue) std::abort();
    gFailCodeShm = &h;
    R_CSCF_ANNM_CODE a;
    memset(&a, 0, sizeof(a));
    a.C_LANG_1 = annmLangType_kor;
    a.C_LANG_2 = annmLangType_eng;
    a.C_ITERATION = 2;
    a.C_INTERVAL = 3;
    for (int i = 0; i < 505; i++) {
      snprintf(a.C_ANNM_ID, sizeof(a.C_ANNM_ID), "ANN-%d", i);
      snprintf(a.C_MRF_ANNM_ID, sizeof(a.C_MRF_ANNM_ID), "%d", 1000 + i);
      if (h.mSetAnnmCode(&a) != uTrue) std::abort();
    }
    // The fail code names the announcement the walk reaches last.
    R_CSCF_ANNM_CODE *row = nullptr;
    const char *lastId = nullptr;
    h.mR_CSCF_ANNM_CODEHash->mRewind(1, nullptr, 0);
    while (h.mR_CSCF_ANNM_CODEHash->mNext(1, nullptr, nullptr, &row, nullptr, nullptr) == uTrue)
      lastId = row->C_ANNM_ID;
    R_CSCF_FAIL_CODE f;
    memset(&f, 0, sizeof(f));
    f.C_FAIL_CODE = lastFc;
    f.C_Q850_CAUSE = CS_NO_ANSWER_FROM_USER;
    f.C_SIP_STATUS_CODE = SC_480_Temporarily_Unavailable;
    snprintf(f.C_ANNM_ID, sizeof(f.C_ANNM_ID), "%s", lastId);
    if (h.mSetFailCode(&f) != uTrue) std::abort();
  }
  ~FullTables() { gFailCodeShm = nullptr; }
};

void BM_FailCode2SipCode(benchmark::State &state) {
  FullTables t;
  for (auto _ : state) benchmark::DoNotOptimize(ccFailCode2SipCode(t.lastFc));
}
BENCHMARK(BM_FailCode2SipCode);

void BM_GetAuPkgByFailCode(benchmark::State &state) {
  FullTables t;
  AuPkgInfo_t info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ccGetAuPkg_byFailCode(t.lastFc, &info));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetAuPkgByFailCode);

}  // namespace
