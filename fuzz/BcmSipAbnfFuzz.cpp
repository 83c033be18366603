// The IMS extension-header codec on arbitrary bytes: the whole input is a header value for each
// built root (P-Visited-Network-ID, the two charging headers, the three Security headers,
// Feature-Caps, P-UE-Flow-Info), decoded in an arena laid out as the call model lays out its own,
// printed both ways and written back; what was written decodes again and writes the same text. Then
// each line of the input is one value read from a message by the visited-network and charging
// helpers, whose outputs stay terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

constexpr uint32_t kArenaLen = 32768;  // as the call model lays its decode arena out
constexpr uint16_t kRoots[] = {BCM_PVisitNetIDValue_PDU,     BCM_PChargingFnAddrValue_PDU,
                               BCM_PChargingVectorValue_PDU, BCM_SecurityClient_PDU,
                               BCM_SecurityServer_PDU,       BCM_SecurityVerify_PDU,
                               BCM_TFeatureCapsValue_PDU,    BCM_PUEFlowInfoValue_PDU};

bool terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

struct Codec {
  ApGlb *mGlb = apGlbInit(static_cast<const ApGlbEntry *>(BcmSipAbnf));
  std::vector<char> mArena = std::vector<char>(kArenaLen);
  std::vector<char> mOut = std::vector<char>(65535);
  std::vector<char> mTrace = std::vector<char>(65535);

  void *decode(uint16_t root, const char *text, size_t len) {
    genSlistInit(mArena.data(), kArenaLen, 0);
    void *rec = nullptr;
    if (apGlbDecode(mGlb, root, text, static_cast<uint16_t>(len), mArena.data(), &rec) != uTrue)
      return nullptr;
    if (mGlb->mInStrUsedLen != len || rec == nullptr) abort();
    return rec;
  }
  // The written text, or empty when the record cannot be written.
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
    if (once.empty()) return;
    // Written text is never longer than what was read: white space goes, nothing is added.
    if (once.size() > text.size()) abort();
    std::vector<char> again(once.begin(), once.end());
    void *rec2 = decode(root, again.data(), again.size());
    if (rec2 == nullptr || encode(root, rec2) != once) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Codec *codec = new Codec();
  if (codec->mGlb == nullptr) abort();
  if (size == 0 || size > 65535) return 0;
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<char> text(data, data + size);
  for (uint16_t r : kRoots) codec->root(r, text);

  SipMsgId id = 0;
  if (sipMsgCreate(&id) != sipRtn_OK) abort();
  for (size_t at = 0; at < size;) {
    const char *nl = static_cast<const char *>(memchr(text.data() + at, '\n', size - at));
    size_t end = nl != nullptr ? static_cast<size_t>(nl - text.data()) : size;
    std::vector<char> line(text.data() + at, text.data() + end);
    at = end + 1;
    if (line.empty() || line.size() > 4096) continue;
    SipMsgHdrValue v = {line.data(), static_cast<uint32_t>(line.size())};
    if (sipMsgAddHdrValue(id, "P-Visited-Network-ID", v, uFalse) != sipRtn_OK) continue;
    char field[kBcmVNIDLen];
    if (bcmSipMsgGetPVisitNetID(id, field) == uTrue &&
        memchr(field, '\0', sizeof(field)) == nullptr)
      abort();
    if (sipMsgDelHdrValue(id, "P-Visited-Network-ID", 0) != sipRtn_OK) abort();

    if (sipMsgAddHdrValue(id, "P-Charging-Function-Addresses", v, uFalse) == sipRtn_OK) {
      CscfChrgAddr addr;
      memset(&addr, 'x', sizeof(addr));
      if (bcmSipMsgGetPChrgFnAddr(id, &addr) == uTrue &&
          !(terminated(addr.mPriEvtChrgFnc, 128) && terminated(addr.mSecEvtChrgFnc, 128) &&
            terminated(addr.mPriChrgCollFnc, 128) && terminated(addr.mSecChrgCollFnc, 128)))
        abort();
      if (sipMsgDelHdrValue(id, "P-Charging-Function-Addresses", 0) != sipRtn_OK) abort();
    }
    if (sipMsgAddHdrValue(id, "P-Charging-Vector", v, uFalse) == sipRtn_OK) {
      char icid[128] = "", at[128] = "", orig[128] = "", term[128] = "", cha[16] = "";
      if (bcmSipMsgGetPChrgVector(id, icid, at, orig, term, cha) == uTrue &&
          !(terminated(icid, 128) && terminated(at, 128) && terminated(orig, 128) &&
            terminated(term, 128) && terminated(cha, 16)))
        abort();
      if (sipMsgDelHdrValue(id, "P-Charging-Vector", 0) != sipRtn_OK) abort();
    }
  }
  sipMsgDelete(id);
  return 0;
}
