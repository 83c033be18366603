// Caller preferences as a terminating call uses them: a typical registered Contact value decoded
// by the feature-parameter codec into one of the engine's 10,240-byte arenas, and the whole
// computation over five such targets with two Accept-Contact values (explicit handling: five
// Contact decodes, two header decodes, matching and ordering), beside the implicit q ordering.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/QALM/FeatPref.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

const std::string kContact =
    "<sip:+821012345678@10.20.30.40:5060;transport=udp>;"
    "+sip.instance=\"<urn:gsma:imei:35209900-176148-0>\";"
    "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";audio;video;expires=3600;"
    "q=0.5";

const std::vector<std::string> kTargets = {
    kContact,
    "<sip:+821012345678@10.20.30.41:5060>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi."
    "mmtel\";audio;expires=3600;q=0.7",
    "<sip:+821012345678@10.20.30.42:5060>;audio;video;methods=\"INVITE,BYE,CANCEL\";q=0.5",
    "<sip:+821012345678@10.20.30.43:5060>;text;expires=600",
    "\"Desk\" <sip:desk@10.20.30.44>;audio;+g.oma.sip-im;q=0.3",
};

const std::vector<std::string> kAccept = {
    "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"",
    "*;audio;video;explicit",
};

void BM_DecodeContact(benchmark::State &state) {
  if (initFeatPref() != uTrue) {
    state.SkipWithError("no engine");
    return;
  }
  char *arena = g_FP->mTargetSet[0].mSlist;
  for (auto _ : state) {
    void *rec = FeatPref::mDecode(FP_ContactValue_PDU, kContact.data(),
                                  static_cast<unsigned>(kContact.size()), arena);
    if (rec == nullptr) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContact.size()));
}
BENCHMARK(BM_DecodeContact);

struct Request {
  SipMsgId mId = 0;
  std::vector<std::string> mTexts = kTargets;
  std::vector<std::string> mValues;
  TargetSet mSet{};

  explicit Request(const std::vector<std::string> &accept) : mValues(accept) {
    sipMsgCreate(&mId);
    for (std::string &v : mValues)
      sipMsgAddHdrValue(mId, "Accept-Contact", {v.data(), static_cast<uint32_t>(v.size())}, uTrue);
    mSet.mCnt = static_cast<uint32_t>(mTexts.size());
    for (size_t i = 0; i < mTexts.size(); ++i)
      mSet.mSets[i] = Target{i + 1, mTexts[i].data(), 1.0f - 0.1f * static_cast<float>(i)};
  }
  ~Request() { sipMsgDelete(mId); }
};

void compute(benchmark::State &state, const std::vector<std::string> &accept, uint32_t want) {
  if (initFeatPref() != uTrue) {
    state.SkipWithError("no engine");
    return;
  }
  Request req(accept);
  for (auto _ : state) {
    TargetSet out;
    if (computeFeatPref(&req.mSet, req.mId, &out) != uTrue || out.mCnt != want) {
      state.SkipWithError("computation failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

// Two targets have no MMTel reference and so score below the others; none is dropped.
void BM_ComputeFiveTargetsTwoAcceptContact(benchmark::State &state) { compute(state, kAccept, 5); }
BENCHMARK(BM_ComputeFiveTargetsTwoAcceptContact);

// Without preferences nothing is decoded: the targets are only ordered by q.
void BM_ComputeFiveTargetsImplicit(benchmark::State &state) { compute(state, {}, 5); }
BENCHMARK(BM_ComputeFiveTargetsImplicit);

}  // namespace
