// The feature-parameter codec and the caller-preference engine on arbitrary bytes. The whole
// input is a value of each root (Contact, Accept-Contact, Reject-Contact), decoded from a copy
// of exactly its size into an arena laid out as the engine lays out its own, printed both ways
// and written back; what was written decodes and writes the same text, never longer than what
// was read. Then the input's lines make a request: a line starting with "A" or "R" is an
// Accept-Contact or Reject-Contact value (the rest of the line), one starting with "G" the gr
// parameter of a public GRUU, any other line a fork target (at most five). The computation and
// the GRUU's choice keep or drop targets, never invent one, and a failed one leaves the result
// untouched; the q ordering keeps every target.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/QALM/FeatPref.h"
#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

constexpr uint16_t kRoots[] = {FP_ContactValue_PDU, FP_AcceptContactValue_PDU,
                               FP_RejectContactValue_PDU};

struct Codec {
  ApGlb *mGlb = apGlbInit(FeatPrefAbnf);
  alignas(8) char mArena[kFpSlistLen];
  std::vector<char> mOut = std::vector<char>(65535);
  std::vector<char> mTrace = std::vector<char>(kFpTrcBuffLen);

  void *decode(uint16_t root, const char *text, size_t len) {
    genSlistInit(mArena, kFpSlistLen, kFpSlistPtrNum);
    void *rec = nullptr;
    if (apGlbDecode(mGlb, root, text, static_cast<uint16_t>(len), mArena, &rec) != uTrue)
      return nullptr;
    if (mGlb->mInStrUsedLen != len || rec == nullptr) abort();
    return rec;
  }
  std::string encode(uint16_t root, void *rec) {
    char *p = mOut.data();
    uint16_t used = 0;
    if (apGlbEncode(mGlb, root, rec, &p, &used, static_cast<uint16_t>(mOut.size())) != uTrue)
      return std::string();
    if (used >= mOut.size() || mOut[used] != '\0') abort();
    return std::string(mOut.data(), used);
  }
  void print(uint16_t root, void *rec, Boolean octet) {
    apGlbTrace(mGlb, root, rec, mTrace.data(), static_cast<uint16_t>(mTrace.size()), octet);
    if (memchr(mTrace.data(), '\0', mTrace.size()) == nullptr) abort();
  }
  void root(uint16_t root, const std::vector<char> &text) {
    void *rec = decode(root, text.data(), text.size());
    if (rec == nullptr) return;
    print(root, rec, uTrue);
    print(root, rec, uFalse);
    std::string once = encode(root, rec);
    if (once.empty()) abort();
    // A q value is written as "%g" ("1." becomes "1"): never longer than what was read.
    if (once.size() > text.size()) abort();
    std::vector<char> again(once.begin(), once.end());
    void *rec2 = decode(root, again.data(), again.size());
    if (rec2 == nullptr || encode(root, rec2) != once) abort();
  }
};

void engine(const std::vector<char> &text) {
  SipMsgId id = 0;
  if (sipMsgCreate(&id) != sipRtn_OK) abort();
  std::vector<std::string> targets;
  std::string gr;
  for (size_t at = 0; at < text.size();) {
    const char *nl = static_cast<const char *>(memchr(text.data() + at, '\n', text.size() - at));
    size_t end = nl != nullptr ? static_cast<size_t>(nl - text.data()) : text.size();
    std::string line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == 'G') {
      gr = line.substr(1);
    } else if ((line[0] == 'A' || line[0] == 'R') && line.size() > 1) {
      SipMsgHdrValue v = {line.data() + 1, static_cast<uint32_t>(line.size() - 1)};
      sipMsgAddHdrValue(id, line[0] == 'A' ? "Accept-Contact" : "Reject-Contact", v, uTrue);
    } else if (targets.size() < kFpTargetMax) {
      targets.push_back(line);  // a NUL inside ends the Contact text early, as it would
    }
  }
  TargetSet in{};
  in.mCnt = static_cast<uint32_t>(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    in.mSets[i] = Target{i + 1, targets[i].data(), static_cast<float>(i % 3) / 2};
  auto kept = [&](Boolean done, const TargetSet &out, const TargetSet &mark) {
    if (done == uTrue) {
      if (out.mCnt > in.mCnt) abort();
      for (uint32_t i = 0; i < out.mCnt; ++i) {
        unsigned long long h = out.mSets[i].mUserPtr;
        if (h < 1 || h > in.mCnt || out.mSets[i].mContact != in.mSets[h - 1].mContact) abort();
      }
    } else if (memcmp(&out, &mark, sizeof(out)) != 0) {
      abort();
    }
  };
  TargetSet out;
  memset(&out, 0x5A, sizeof(out));
  const TargetSet mark = out;
  kept(computeFeatPref(&in, id, &out), out, mark);
  memset(&out, 0x5A, sizeof(out));
  kept(sortTargetByPGruu(gr.data(), &in, &out), out, mark);
  if (sortTargetByQ(&in, &out) != uTrue || out.mCnt != in.mCnt) abort();
  sipMsgDelete(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  if (initFeatPref() != uTrue) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Codec *codec = new Codec();
  if (codec->mGlb == nullptr) abort();
  if (size == 0 || size > 65535) return 0;
  std::vector<char> text(data, data + size);
  for (uint16_t r : kRoots) codec->root(r, text);
  engine(text);
  return 0;
}
