// An in-dialog INFO of the peer through every layer to the application and its 200 back: the
// relay transport, the stack's server transaction, the dialog layer's matching and update, the
// call manager's dispatch (SubReq reported), then the application's response built with
// sipCallMakeRsp and sent with sipCallSubRsp down the same path. One established call; the
// transactions stay until their timers, which do not run here, so the run is bounded.
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "StackBench.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipDlg/SipDlgDataMgr.h"

namespace {

// Sets up one confirmed call by pushing the peer's INVITE and ACK through the stack, then times
// INFO requests pushed into that call. Each push ends in onEvt, which answers and records the
// outcome in the file's globals. The setup and the benchmark read those globals right after
// pushing, so they rely on the callback having run before sipTpPushMsg returns.
constexpr unsigned char kClust = 1;

uint64_t g_answered = 0;
uint64_t g_relayed = 0;
SipCallId g_call = 0;
bool g_confirmed = false;

void relayFn(SipEntity *, SipTpId, SipTpInfo, char *, uint32_t) { ++g_relayed; }
void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
SipUserType toDialog(SipEntity *, uint64_t, SipTpInfo, uint64_t) { return sipUserType_Dialog; }

// The application: answers the INVITE at once and every INFO with 200.
void onEvt(SipCallId callId, SipCallEvt evt, SipMsgId, SipTpInfo *, char *, uint16_t) {
  SipMsgId rsp = 0;
  if (evt.evtId == sipCallEvtId_Initiated) {
    g_call = callId;
    SipCallLocalInfo li;
    memset(&li, 0, sizeof(li));
    // The mask marks which fields are filled. The tag must stay equal to the To tag that request()
    // writes, or the later ACK and INFO would not match this dialog.
    li.bit_mask = SipCallLocalInfo_LocalTarget_present | SipCallLocalInfo_LocalTag_present;
    strcpy(li.mLocalTarget, "sip:bob@client.biloxi.example.com");
    strcpy(li.mLocalTag, "bobtag");
    // The response is deleted here only if sipCallAnswer refuses it; after a success it is no
    // longer this function's to free.
    if (sipCallSetLocalInfo(callId, &li) == sipRtn_OK &&
        sipCallMakeRsp(callId, sipMethod_INVITE, 200, &rsp) == sipRtn_OK &&
        sipCallAnswer(callId, rsp) != sipRtn_OK) {
      sipMsgDelete(rsp);
    }
  } else if (evt.evtId == sipCallEvtId_Ack) {
    g_confirmed = true;
  } else if (evt.evtId == sipCallEvtId_SubReq) {
    if (sipCallMakeRsp(callId, sipMethod_INFO, 200, &rsp) != sipRtn_OK) return;
    if (sipCallSubRsp(callId, rsp) == sipRtn_OK) {
      ++g_answered;
    } else {
      sipMsgDelete(rsp);
    }
  }
}

// Call-ID and From tag are fixed so that all requests belong to one dialog. Only the INVITE goes
// without a To tag, since the answering side has yet to choose it.
std::string request(const char *method, uint32_t cseq, const std::string &branch, bool withToTag) {
  return std::string(method) +
         " sip:bob@client.biloxi.example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=" +
         branch +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@atlanta.example.com>;tag=alicetag\r\n"
         "To: <sip:bob@biloxi.example.com>" +
         (withToTag ? ";tag=bobtag" : "") +
         "\r\n"
         "Call-ID: info-bench@atlanta.example.com\r\n"
         "CSeq: " +
         std::to_string(cseq) + " " + method +
         "\r\n"
         "Contact: <sip:alice@client.atlanta.example.com>\r\n"
         "Content-Length: 0\r\n\r\n";
}

struct CallWorld {
  key_t mDlgKey, mCallKey;
  BkWorld *mWorld = nullptr;
  SipEntity *mEntity = nullptr;
  SipTpInfo mTuple;
  bool mOk = false;

  // The keys carry the low 16 bits of the process id, so parallel runs seldom collide: pid 1234
  // (0x04D2) gives 0x7EB204D2 and 0x7EB304D2. Each failed step returns early and leaves mOk false.
  CallWorld()
      : mDlgKey(static_cast<key_t>(0x7EB20000 | (getpid() & 0xFFFF))),
        mCallKey(static_cast<key_t>(0x7EB30000 | (getpid() & 0xFFFF))) {
    g_logLev = 0;
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    // Sized above the 10000 INFO transactions that pile up during the run; raise it along with the
    // iteration count.
    c.mInitTrsNum = 20000;
    c.mInitTpNum = 8;
    c.mInitMsgNum = 64;
    c.mMaxCallNum = 16;
    c.mMaxSubsNum = 4;
    c.mDlgShmKey = mDlgKey;
    c.mDlgTableId[0] = c.mDlgTableId[1] = -1;
    c.mCallShmKey = mCallKey;
    c.mCallTableId[0] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mCreateShm = uTrue;
    if (SipDlgDataMgr::sGetInstance()->mInit(&c) != sipRtn_OK) return;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &mWorld) != bkRtn_SUCCESS) return;
    if (sipInit(mWorld, noRecv, noEvent, &c, nullptr, &mEntity) != sipRtn_OK) return;
    SipTpId relay = 0;
    if (sipSetRelay(mEntity, relayFn, 1) != sipRtn_OK ||
        sipMakeRelayTp(mEntity, &relay) != sipRtn_OK ||
        sipAdpSetPlugIn(mEntity, toDialog) != sipRtn_OK) {
      return;
    }
    SipCallParm p;
    sipCallGetDefaultParm(&p);
    if (sipCallMgrInit(mEntity, onEvt, sipCallMgrType_Message, p) != sipRtn_OK) return;
    mTuple = stackbench::udpTuple("10.0.0.1", kClust);
    push(request("INVITE", 1, "z9hG4bKinfoinv", false));
    // The ACK repeats CSeq 1 of the INVITE it confirms.
    push(request("ACK", 1, "z9hG4bKinfoack", true));
    mOk = g_confirmed;
  }
  ~CallWorld() {
    sipCallMgrTerm();
    // Size 0 without flags only looks the segment up, so nothing is created when it is absent.
    int id = shmget(mDlgKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  // Taken by value because the stack is handed a writable buffer.
  void push(std::string t) {
    sipTpPushMsg(mEntity, mTuple, &t[0], static_cast<unsigned>(t.size()));
  }
};

void BM_CallInfoAndItsOk(benchmark::State &state) {
  static CallWorld w;
  if (!w.mOk) return state.SkipWithError("call not established");
  // The INVITE used 1. A rising number and its own branch make each INFO a new request, not a
  // retransmission: the third has CSeq 4 and branch z9hG4bKinfo4.
  uint32_t cseq = 2;
  std::string t;
  const uint64_t before = g_answered;
  for (auto _ : state) {
    state.PauseTiming();
    t = request("INFO", cseq, "z9hG4bKinfo" + std::to_string(cseq), true);
    ++cseq;
    state.ResumeTiming();
    sipTpPushMsg(w.mEntity, w.mTuple, &t[0], static_cast<unsigned>(t.size()));
  }
  // A lost or refused INFO would make the timing look better than it is, so the run is reported as
  // an error unless the answers match the iterations.
  if (g_answered - before != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("an INFO was not answered");
  }
}
BENCHMARK(BM_CallInfoAndItsOk)->Iterations(10000);

}  // namespace
