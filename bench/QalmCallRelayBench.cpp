// A call's relay and its fork ordering. Relaying: a 180 and then a 200 of the callee repeated
// on the caller's incoming call (copy, charging headers rewritten, handed to the call manager
// and sent through the dialog layer and a relay-mode stack); each iteration's incoming call is
// made and ended outside the timing. Ordering: five registered contacts of the called user
// ordered by an INVITE's Accept-Contact through the caller-preference engine and the fork set
// rebuilt. Each run has its own segments on keys of its process, removed at exit; logging off.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/FeatPref.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

constexpr unsigned char kQcrClust = 1;
constexpr uint8_t kQcrInst = 3;

// The low 16 bits hold the process id and n sits just above them: n = 2 with process id 0x1234
// gives 0x7EC21234. Key 0 is the dialog segment, 1 the call segment, 2 the context store and 3 the
// registrar.
key_t qcrKey(int n) { return static_cast<key_t>(0x7EC00000 | n << 16 | (getpid() & 0xFFFF)); }

// The loop bound has to cover every n given to qcrKey. With size 0 and no flags shmget only looks
// a segment up, so keys that were never created return -1 and are passed over, as after a set-up
// that stopped early.
void qcrRemoveKeys() {
  for (int n = 0; n < 4; n++) {
    const int id = shmget(qcrKey(n), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

void qcrNoWait(unsigned) {}
// What the stack sends ends here and is dropped, so the timing includes the whole send path but no
// socket.
void qcrRelayFn(SipEntity *, SipTpId, SipTpInfo, char *, uint32_t) {}
void qcrNoRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void qcrNoEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
// Hands every message to the dialog layer, which is how a pushed INVITE gets to the call manager
// and on to qcrOnEvt.
SipUserType qcrToDialog(SipEntity *, uint64_t, SipTpInfo, uint64_t) { return sipUserType_Dialog; }

// The way the callback passes the new call's id to the benchmark loop; 0 means that no incoming
// call has been reported.
SipCallId g_qcrIncoming = 0;
// Acts only on the event that opens a call. It records the id and sets the callee's target and
// tag, with bit_mask naming the two fields that are filled. The tag is the one qcrResponse puts in
// To, so the relayed answers fit this dialog.
void qcrOnEvt(SipCallId callId, SipCallEvt evt, SipMsgId, SipTpInfo *, char *, uint16_t) {
  if (evt.evtId != sipCallEvtId_Initiated) return;
  g_qcrIncoming = callId;
  SipCallLocalInfo li;
  memset(&li, 0, sizeof(li));
  li.bit_mask = SipCallLocalInfo_LocalTarget_present | SipCallLocalInfo_LocalTag_present;
  strcpy(li.mLocalTarget, "sip:bob@client.biloxi.example.com");
  strcpy(li.mLocalTag, "bobtag");
  sipCallSetLocalInfo(callId, &li);
}

// The branch is also part of the Call-ID, so a new branch makes both a new transaction and a new
// call. The extra text goes in ahead of Content-Length and must bring its own line end.
std::string qcrInvite(const std::string &branch, const std::string &extra = "") {
  return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=" +
         branch +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@atlanta.example.com>;tag=alicetag\r\n"
         "To: <sip:bob@biloxi.example.com>\r\n"
         "Call-ID: relay-bench-" +
         branch +
         "@atlanta.example.com\r\n"
         "CSeq: 1 INVITE\r\n"
         "Contact: <sip:alice@client.atlanta.example.com>\r\n" +
         extra + "Content-Length: 0\r\n\r\n";
}

// Given the branch of a qcrInvite, this answers that request: Via, Call-ID, CSeq and the From tag
// are the same. The P-Charging-Vector gives the relay a callee's charging header to rewrite.
std::string qcrResponse(int code, const std::string &branch) {
  return "SIP/2.0 " + std::to_string(code) +
         " Answer\r\n"
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=" +
         branch +
         "\r\n"
         "From: <sip:alice@atlanta.example.com>;tag=alicetag\r\n"
         "To: <sip:bob@biloxi.example.com>;tag=bobtag\r\n"
         "Call-ID: relay-bench-" +
         branch +
         "@atlanta.example.com\r\n"
         "CSeq: 1 INVITE\r\n"
         "Contact: <sip:bob@client.biloxi.example.com>\r\n"
         "P-Charging-Vector: icid-value=\"callee\";term-ioi=\"callee.net\"\r\n"
         "Content-Length: 0\r\n\r\n";
}

// The text is taken by value because the decoder wants a writable buffer. A failed decode gives 0,
// which callers test for; any other id is theirs to release with sipMsgDelete.
SipMsgId qcrDecode(std::string text) {
  SipMsgId id = 0;
  return sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())) == sipRtn_OK ? id : 0;
}

// The stack, dialog layer, call manager, registrar, context store, process object and the
// application record, made once.
struct QcrWorld {
  BkWorld *mWorld = nullptr;
  SipEntity *mEntity = nullptr;
  std::unique_ptr<BcmScscfCtxMgr> mStore;
  std::unique_ptr<DidUror> mUror;
  SipRegEntity *mReg = nullptr;
  QalmVar mVar;
  SipTpInfo mTuple;
  // Becomes true only at the constructor's last step. Any earlier return leaves it false, and the
  // benchmarks then skip with an error.
  bool mOk = false;

  QcrWorld() {
    g_logLev = 0;
    UShmHandler::sSetWaitFn(qcrNoWait);
    // Registered before the first segment is created, so the segments are removed at exit even
    // when the set-up returns halfway.
    atexit(qcrRemoveKeys);
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTrsNum = 40000;
    c.mInitTpNum = 8;
    c.mInitMsgNum = 64;
    c.mMaxCallNum = 64;
    c.mMaxSubsNum = 4;
    c.mDlgShmKey = qcrKey(0);
    c.mDlgTableId[0] = c.mDlgTableId[1] = -1;
    c.mCallShmKey = qcrKey(1);
    c.mCallTableId[0] = -1;
    c.mInstID = kQcrInst;
    c.mClustNum = 1;
    c.mClustIDs[0] = kQcrClust;
    c.mCreateShm = uTrue;
    // The dialog data comes up before the stack, and both are given the same capacity record.
    if (SipDlgDataMgr::sGetInstance()->mInit(&c) != sipRtn_OK) return;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &mWorld) != bkRtn_SUCCESS) return;
    if (sipInit(mWorld, qcrNoRecv, qcrNoEvent, &c, nullptr, &mEntity) != sipRtn_OK) return;
    SipTpId relay = 0;
    // The conditions run left to right and stop at the first failure: the relay function is set,
    // then the relay transport is made, then messages are routed to the dialog layer.
    if (sipSetRelay(mEntity, qcrRelayFn, 1) != sipRtn_OK ||
        sipMakeRelayTp(mEntity, &relay) != sipRtn_OK ||
        sipAdpSetPlugIn(mEntity, qcrToDialog) != sipRtn_OK)
      return;
    SipCallParm p;
    sipCallGetDefaultParm(&p);
    if (sipCallMgrInit(mEntity, qcrOnEvt, sipCallMgrType_Message, p) != sipRtn_OK) return;
    // The remote address and port are those in the Via of qcrInvite, so a pushed INVITE appears to
    // come from the host it names.
    memset(&mTuple, 0, sizeof(mTuple));
    mTuple.mProtocol = sipProtocol_udp;
    snprintf(mTuple.mLocalAddr.mHost.mValue, sizeof(mTuple.mLocalAddr.mHost.mValue), "10.0.0.1");
    mTuple.mLocalAddr.mHost.mType = sipHostType_IPv4;
    mTuple.mLocalAddr.mPort = 5060;
    snprintf(mTuple.mRemoteAddr.mHost.mValue, sizeof(mTuple.mRemoteAddr.mHost.mValue),
             "192.0.2.10");
    mTuple.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    mTuple.mRemoteAddr.mPort = 5060;
    mTuple.mClusterId = kQcrClust;

    BcmScscfParam sp;
    memset(&sp, 0, sizeof(sp));
    sp.mMaxRegNum = 8;
    sp.mMaxCallNum = 8;
    sp.mMaxSubsNum = 4;
    sp.mShmKey = static_cast<uint32_t>(qcrKey(2));
    sp.mRegTblId = sp.mCallTblId = sp.mSubsTblId = -1;
    sp.mClustNum = 1;
    sp.mClustIDs[0] = kQcrClust;
    sp.mIsMaster = uTrue;
    mStore.reset(new BcmScscfCtxMgr(&sp));
    if (mStore->mIsValid != uTrue) return;
    mUror = std::make_unique<DidUror>();
    mUror->mInstID = kQcrInst;
    strcpy(mUror->mMyIP, "10.0.0.1");
    mUror->mMyIPVer = ipVer_v4;
    mUror->mMyOrigPort = 5070;
    mUror->mMyTermPort = 5080;
    memset(static_cast<void *>(&mVar), 0, sizeof(mVar));
    // The leg ids are set after mVar is cleared, which would otherwise wipe them. g_QalmVar then
    // points into this object, so the object has to outlive every call into the application.
    mVar.mTermLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0);
    mVar.mOrigLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
    g_QalmVar = &mVar;

    // The registrar is put together by hand, with the stack's cluster and instance ids, so that
    // QcrForkWorld can take binding slots from it. It is marked valid only once its data manager
    // has initialised.
    mReg = new SipRegEntity();
    mReg->mSipEntity = mEntity;
    mReg->mMaxBindCnt = 8;
    mReg->mInstId = kQcrInst;
    mReg->mClustCnt = 1;
    mReg->mClustInfo[0].mId = kQcrClust;
    mReg->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo rc;
    memset(&rc, 0, sizeof(rc));
    rc.mMaxBindNum = 8;
    rc.mRegShmKey = qcrKey(3);
    rc.mRegTableId[0] = -1;
    rc.mInstID = kQcrInst;
    rc.mClustNum = 1;
    rc.mClustIDs[0] = kQcrClust;
    rc.mCreateShm = uTrue;
    if (mReg->mRegDataMgr->mInitialize(&rc) != uTrue) return;
    mReg->mIsValid = uTrue;
    mOk = initFeatPref() == uTrue;
  }
};

// Built on first use and shared by both benchmarks; a second one in the same process would use the
// same segment keys.
QcrWorld &qcrWorld() {
  static QcrWorld w;
  return w;
}

void BM_RelayProvisionalAndAnswer(benchmark::State &state) {
  QcrWorld &w = qcrWorld();
  if (!w.mOk) {
    state.SkipWithError("world not set up");
    return;
  }
  // The outgoing call's slot only has to name a call: the relay sends on the opposite leg.
  SipCallId out = 0;
  if (sipCallCreate(&out, w.mTuple, nullptr) != sipRtn_OK) {
    state.SkipWithError("no outgoing call");
    return;
  }
  uint64_t n = 0;
  uint64_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter rises before use, so the branches run z9hG4bKrb1, z9hG4bKrb2 and on, and no
    // iteration repeats an earlier transaction.
    const std::string branch = "z9hG4bKrb" + std::to_string(++n);
    std::string inv = qcrInvite(branch);
    // Cleared first, so that an INVITE that opens no call is noticed below and not hidden by the
    // previous iteration's id.
    g_qcrIncoming = 0;
    // The id is read a few lines down without running the world's loop, so qcrOnEvt has to be
    // called within this push.
    sipTpPushMsg(w.mEntity, w.mTuple, &inv[0], static_cast<unsigned>(inv.size()));
    // The push gives back no message id and the context needs one, so the same INVITE is decoded a
    // second time.
    const SipMsgId invMsg = qcrDecode(qcrInvite(branch));
    BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, invMsg, &w.mTuple, BCSM_DIR_terminate);
    const SipMsgId r180 = qcrDecode(qcrResponse(180, branch));
    const SipMsgId r200 = qcrDecode(qcrResponse(200, branch));
    if (c == nullptr || g_qcrIncoming == 0 || r180 == 0 || r200 == 0) {
      state.SkipWithError("set-up failed");
      break;
    }
    snprintf(c->mICID, sizeof(c->mICID), "icid-%lu", static_cast<unsigned long>(n));
    c->mFlags.mIsHavePCFA = 1;
    c->mFlags.mIsDetOrigLeg = 1;
    snprintf(c->mChrgAddr.mPriChrgCollFnc, sizeof(c->mChrgAddr.mPriChrgCollFnc), "ccf.home.net");
    // The incoming call takes the terminating slot and the shared outgoing call the originating
    // one. Both relays name the originating leg as their source, so the answers go out on the
    // incoming call.
    c->mLegID[LEG_TYPE_term] = g_qcrIncoming;
    c->mLegID[LEG_TYPE_orig] = out;
    state.ResumeTiming();
    // The 180 goes first, since a provisional response cannot follow the final one. Each
    // comparison adds 0 or 1 to failed, which is looked at only after the loop.
    failed += qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_Accepted), w.mVar.mOrigLegID, r180,
                            sipMethod_INVITE) != uTrue;
    failed += qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_Answered), w.mVar.mOrigLegID, r200,
                            sipMethod_INVITE) != uTrue;
    state.PauseTiming();
    sipMsgDelete(r180);
    sipMsgDelete(r200);
    sipMsgDelete(invMsg);
    sipCallTerm(g_qcrIncoming);
    // The outgoing call serves every iteration, so its id is taken off the context before the
    // context is terminated; the call itself ends after the loop.
    c->mLegID[LEG_TYPE_orig] = 0;
    qalmCallTermCTX(c);
    state.ResumeTiming();
  }
  sipCallTerm(out);
  if (failed != 0) state.SkipWithError("a relay failed");
}
// The count is fixed because the library would otherwise choose it from the timed part alone, and
// the untimed set-up of each call could make the run very long. It also bounds the transactions
// opened, against the 40000 asked for in mInitTrsNum.
BENCHMARK(BM_RelayProvisionalAndAnswer)->Iterations(4000);

// The called user's five bindings (RFC 3841's worked example) and the call toward them, made
// once: the benchmark function runs several times.
struct QcrForkWorld {
  BcmSCallCTX *mCtx = nullptr;
  std::vector<uint64_t> mRegs;
  // Stays null when the set-up succeeds; otherwise it names the step that failed, and the
  // benchmark reports it.
  const char *mError = nullptr;

  explicit QcrForkWorld(QcrWorld &w) {
    static const char *const contacts[] = {
        "<sip:u1@192.0.2.1>;audio;video;methods=\"INVITE,BYE\";q=0.2",
        "<sip:u2@192.0.2.2>;audio=\"FALSE\";methods=\"INVITE\";actor=\"msg-taker\";q=0.2",
        "<sip:u3@192.0.2.3>;audio;actor=\"msg-taker\";methods=\"INVITE\";video;q=0.3",
        "<sip:u4@192.0.2.4>;audio;methods=\"INVITE,OPTIONS\";q=0.2",
        "<sip:u5@192.0.2.5>;q=0.5",
    };
    // These repeat the q values in the contact texts above, in the same order; a change to one
    // needs the other.
    const float qs[] = {0.2f, 0.2f, 0.3f, 0.2f, 0.5f};
    const SipMsgId inv =
        qcrDecode(qcrInvite("z9hG4bKorder", "Accept-Contact: *;audio;require\r\n"));
    mCtx = inv == 0 ? nullptr : qalmCallAssignNew(BcmLegID{0}, inv, &w.mTuple, BCSM_DIR_terminate);
    if (mCtx == nullptr) {
      mError = "no context";
      return;
    }
    // Saved before inv is deleted, because qalmCallHndlFeatPref is given only the context and
    // needs the INVITE's Accept-Contact from it.
    qalmCallSaveMsg(mCtx, inv);
    sipMsgDelete(inv);
    for (int i = 0; i < 5; i++) {
      SipRegBindCtx *b = nullptr;
      if (sipRegGetBindCtx(kQcrClust, kQcrInst, &b) != uTrue) {
        mError = "no binding slot";
        return;
      }
      snprintf(b->aor, sizeof(b->aor), "sip:bob@biloxi.example.com");
      snprintf(b->contact, sizeof(b->contact), "%s", contacts[i]);
      snprintf(b->canContact, sizeof(b->canContact), "sip:u%d@192.0.2.%d", i + 1, i + 1);
      snprintf(b->sipCallId, sizeof(b->sipCallId), "order-%d", i);
      b->contactInfoFlag = 1;
      b->qval = qs[i];
      // The binding is filled in before it is indexed by its address of record, and indexed before
      // the recovery call, which receives nothing but the binding's id.
      b->bindState = sipRegBindState_Registered;
      if (sipRegInsertAorHash(b->bindId, b->aor, kQcrClust) != uTrue) {
        mError = "binding not indexed";
        return;
      }
      BcmSRegCTX *r = qalmRegAssignNew4Recover(b->bindId);
      if (r == nullptr) {
        mError = "no registration context";
        return;
      }
      mRegs.push_back(r->mBcsm.mCtxId);
    }
  }
};

void BM_OrderFiveContactsByAcceptContact(benchmark::State &state) {
  QcrWorld &w = qcrWorld();
  if (!w.mOk) {
    state.SkipWithError("world not set up");
    return;
  }
  // Constructed only after the check of mOk, as it needs the store and the registrar. Were it
  // built on every call of this function, the second five bindings would make 10, over the limit
  // of 8.
  static QcrForkWorld f(w);
  if (f.mError != nullptr) {
    state.SkipWithError(f.mError);
    return;
  }
  w.mUror->mSvcFeatPref = uTrue;
  BcmSCallCTX *c = f.mCtx;
  for (auto _ : state) {
    // Each pass starts from an empty fork set. Otherwise the four legs left by the last pass would
    // still be there when five more are added.
    c->mForkSet.mLegCnt = 0;
    for (uint64_t r : f.mRegs) qalmCallAssignForkLeg(c, r);
    qalmCallHndlFeatPref(c);
    benchmark::DoNotOptimize(c->mForkSet.mLegCnt);
  }
  // u2 (audio="FALSE") fails the required audio; the others stay.
  if (c->mForkSet.mLegCnt != 4) state.SkipWithError("unexpected order");
}
BENCHMARK(BM_OrderFiveContactsByAcceptContact);

}  // namespace
