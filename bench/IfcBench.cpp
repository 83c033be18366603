// iFC evaluation: IfcCheck from the first position over an identity with 5 and with 20 iFCs,
// each with a mix of triggers (Request-URI pattern, method, session case, header, SDP line),
// where only the last iFC triggers, so that every iFC before it is evaluated in full. The
// store's tables are laid out in process memory with the store's own table classes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Ifc/IfcApp.h"
#include "cscf/Ifc/IfcShm.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

// The same id goes to both tables' mInit, to every insert and to IfcCheck. They have to agree, or
// the check would search where nothing was stored.
constexpr uint32_t kVc = 1;

// The last iFC needs parts of this text: the second Supported value and the video media line. The
// SDP body is 132 bytes, line ends included, as Content-Length says, so an edit to the body needs
// a new count.
const char kInvite[] =
    "INVITE sip:bob@home.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:alice@home.net>;tag=1\r\n"
    "To: <sip:bob@home.net>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Supported: timer\r\n"
    "Supported: 100rel\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 132\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=video 5000 RTP/AVP 96\r\n";

// Builds the two tables the check reads and the message it is run on. The tables sit in the
// vectors' memory and are reached through the globals pPUIDShm and pIFCShm, so the vectors must
// not be resized or destroyed while checks run.
struct Store {
  std::vector<uint64_t> puidMem, ifcMem;
  std::string text = kInvite;
  SipMsgId msg = 0;

  Store() {
    const uint32_t vcs[] = {kVc};
    size_t ps = PUIDdataHASH::mGetRequiredSize(1, 128, 16, 4);
    size_t is = IFCdataHASH::mGetRequiredSize(1, 12, 16, 4);
    // The sizes are in bytes and the vectors hold 8-byte words, so dividing by 8 and adding 1
    // gives enough aligned room: 100 bytes would get 13 words, or 104 bytes.
    puidMem.assign(ps / 8 + 1, 0);
    ifcMem.assign(is / 8 + 1, 0);
    pPUIDShm = new PUIDdataHASH(puidMem.data(), 0);
    pIFCShm = new IFCdataHASH(ifcMem.data(), 0);
    // The 128, 12, 16 and 4 repeat the arguments of mGetRequiredSize above; the memory was sized
    // from them, so both places change together. The tables must be ready before addIdentity
    // inserts into them.
    pPUIDShm->mInit(ps, 128, genKeyMethodChoiceUnDetermined, 16, 4, nullptr, nullptr, nullptr,
                    0x0000FF02, 1, vcs, nullptr);
    pIFCShm->mInit(is, 12, genKeyMethodChoiceUnDetermined, 16, 4, nullptr, nullptr, nullptr,
                   0x0001FF02, 1, vcs, nullptr);
    sipMsgDecode(&msg, &text[0], static_cast<unsigned>(text.size()));
    addIdentity("sip:five@home.net", 5);
    addIdentity("sip:twenty@home.net", 20);
  }

  // Fills one trigger. What a and b mean depends on the type: a pattern, a method, or a name with
  // its content. A session case takes the default branch, which ignores both and sets IFC_ORIGIN.
  // Text longer than its field is cut.
  static void spt(IfcSPTdataType *s, IfcSptType type, int group, const char *a, const char *b) {
    IfcInitSPTData(s);
    s->mSptType = type;
    s->mGroup = static_cast<int16_t>(group);
    switch (type) {
      case IFC_REQUEST_URI:
        snprintf(s->mRequestUri, sizeof(s->mRequestUri), "%s", a);
        break;
      case IFC_METHOD:
        snprintf(s->mMethod, sizeof(s->mMethod), "%s", a);
        break;
      case IFC_SIP_HEADER:
        snprintf(s->mSipHeader, sizeof(s->mSipHeader), "%s", a);
        snprintf(s->mSipContent, sizeof(s->mSipContent), "%s", b);
        break;
      case IFC_SDP_LINE:
        snprintf(s->mSdpLine, sizeof(s->mSdpLine), "%s", a);
        snprintf(s->mSdpContent, sizeof(s->mSdpContent), "%s", b);
        break;
      default:
        s->mSessionCase = IFC_ORIGIN;
        break;
    }
  }

  // n iFCs in CNF with five groups; all but the last fail on their header group.
  void addIdentity(const char *puid, int n) {
    IfcPUIDdataType p;
    IfcInitPUIDData(&p);
    snprintf(p.mPuid, sizeof(p.mPuid), "%s", puid);
    for (int i = 0; i < n; ++i) {
      // Five iFCs get 5000 to 5004 and twenty get 20000 to 20019, so the two identities share one
      // iFC table without their keys meeting.
      int prio = 1000 * n + i;
      std::unique_ptr<IfcIFCdataType> f(new IfcIFCdataType);
      IfcInitIFCData(f.get());
      f->mPriority = prio;
      f->mSharedIFC = 0;
      // In conjunctive form every group must hold. Each trigger below has a group of its own, so
      // one failing trigger fails the iFC.
      f->mIsCNF = 1;
      snprintf(f->mApplicationServer, sizeof(f->mApplicationServer), "sip:as%d@home.net", i);
      bool last = i == n - 1;
      spt(&f->mSptData[0], IFC_REQUEST_URI, 1, "^sip:[a-z]+@home\\.net$", "");
      spt(&f->mSptData[1], IFC_METHOD, 2, "INVITE", "");
      spt(&f->mSptData[2], IFC_SESSION_CASE, 3, "", "");
      // The message's Supported values are timer and 100rel. The pattern for path matches neither,
      // while the last iFC's pattern matches the second.
      spt(&f->mSptData[3], IFC_SIP_HEADER, 4, "Supported", last ? "^100rel$" : "^path$");
      spt(&f->mSptData[4], IFC_SDP_LINE, 5, "m", "video");
      f->mSptCnt = 5;
      char key[24];
      // The key is the priority with the shared flag, 0, written straight after it: 5004 gives
      // 50040. The identity's ifcData entry holds the same pair, which ties it to this row.
      int len = snprintf(key, sizeof(key), "%d%d", prio, 0);
      pIFCShm->mInsert(kVc, key, static_cast<uint32_t>(len), f.get(), nullptr, nullptr);
      p.mIfc.ifcData[i] = {prio, 0};
    }
    p.mIfcCnt = static_cast<int16_t>(n);
    pPUIDShm->mInsert(kVc, p.mPuid, static_cast<uint32_t>(strlen(p.mPuid)), &p, nullptr, nullptr);
  }
};

Store &store() {
  static Store s;
  return s;
}

void BM_IfcCheckLastOf(benchmark::State &state) {
  Store &s = store();
  const int n = static_cast<int>(state.range(0));
  IFCReqType q;
  memset(&q, 0, sizeof(q));
  snprintf(q.mPuid, sizeof(q.mPuid), "%s", n == 5 ? "sip:five@home.net" : "sip:twenty@home.net");
  q.mSessionCase = IFC_ORIG_INV;
  snprintf(q.mRequestUri, sizeof(q.mRequestUri), "sip:bob@home.net");
  snprintf(q.mMethod, sizeof(q.mMethod), "INVITE");
  q.mSipMsg = s.msg;
  IFCResType res;
  for (auto _ : state) {
    // Set afresh for each pass so that every check starts before the first iFC.
    q.mPriority = -1;
    IfcRtn r = IfcCheck(kVc, &q, &res);
    // The result's mPriority is compared with a position in the identity's list, not with the
    // stored priority: with five iFCs it must be 4, not 5004. This also catches an earlier iFC
    // triggering, which would make the figure too low.
    if (r != IfcRtn_TRIGGER || res.mPriority != n - 1) {
      state.SkipWithError("the last iFC did not trigger");
      break;
    }
    benchmark::DoNotOptimize(res);
  }
  state.counters["iFCs"] = n;
}
BENCHMARK(BM_IfcCheckLastOf)->Arg(5)->Arg(20);

}  // namespace
