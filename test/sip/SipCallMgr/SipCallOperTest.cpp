// Operations on call records: the dialog list on real dialogs of the dialog layer, the release
// cause, taking, setting, finding, writing back and freeing slots, and the release protocol.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SipCallTestEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::CallEnv;
using sipcalltest::gPosted;
using sipcalltest::kClust;
using sipcalltest::kClust2;
using sipcalltest::kInst;

// Exercises call records in their shared table together with the dialogs they refer to. A call
// takes a slot, its first dialog is set with the record and further forks go into free entries;
// determining one dialog or removing the call then lets go of the others. The tests compare three
// views of one step: the record's entries, the dialogs' own state and the log. The release test
// swaps the message builders for local ones and catches the posted events, so no state machine
// acts on them. Slots, dialogs and messages are counted again at the end to show that none is left
// held.
class SipCallOperTest : public CallEnv {
 public:
  // The table's lambdas run in a class derived from this one but hold a pointer to this one,
  // through which C++ gives no access to protected members. What they call must therefore be
  // public.
  SipDlgDataMgr *dlgMgr() { return mgr; }
  int *usage() { return &mUsage; }

  // A call on n real dialogs, as forks of one originating INVITE: this side's tag "lt" in every
  // entry, the peer's "rt<i>".
  SipCallCtx *forked(int n, std::vector<SipDlgId> &ids) {
    // The entries are filled in the order of ids, so entry i belongs to ids[i]; entries() compares
    // them by that index.
    ids.clear();
    for (int i = 0; i < n; ++i) ids.push_back(dlg("lt"));
    char lt[] = "lt", rt0[] = "rt0";
    SipCallCtx *c = nullptr;
    // The first dialog comes in with the record itself, the others are added below. The tags are
    // local arrays because the calls take writable text.
    if (sipCallGetCtx(kClust, kInst, &c) != uTrue ||
        sipCallInitCtx(c, sipCallType_Orig, ids[0], sipCallState_Early, lt, rt0) != uTrue) {
      return nullptr;
    }
    for (int i = 1; i < n; ++i) {
      unsigned char idx = 0;
      std::string rt = "rt" + std::to_string(i);
      // Dialog id 0 asks for a free entry, and its index is then filled with the fork's dialog and
      // tags.
      if (sipCallGetDlgIdx(c, &idx, 0) != uTrue ||
          sipCallSetDlgInfo(c, idx, ids[i], lt, &rt[0]) != uTrue) {
        return nullptr;
      }
    }
    return c;
  }
  // The call usage lets go of a dialog as another part of the system would.
  void unbind(SipDlgId id, SipDlgUsage usage = sipDlgUsage_Call) {
    SipDlgCTX *d = nullptr;
    // A dialog that is gone is passed over, so the clean-up can call this for dialogs a case has
    // already ended. A dialog ends with its last usage.
    if (mgr->mFindDlg(id, &d) == sipRtn_OK) d->mUnbindUsage(usage);
  }
  // 'b' alive with the call bound, 's' alive without it, 'g' gone.
  std::string alive(const std::vector<SipDlgId> &ids) {
    std::string s;
    for (SipDlgId id : ids) {
      bool bound = false;
      s += !dlgAlive(id, &bound) ? 'g' : bound ? 'b' : 's';
    }
    return s;
  }
  // 'k' the entry keeps its dialog, '0' cleared.
  static std::string entries(const SipCallCtx *c, const std::vector<SipDlgId> &ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i) {
      // A '?' means the entry names some other dialog, which no row expects.
      s += c->dlgInfo.dlgList[i].mDlgId == ids[i] ? 'k'
           : c->dlgInfo.dlgList[i].mDlgId == 0    ? '0'
                                                  : '?';
    }
    return s;
  }
  int indexOf(const std::vector<SipDlgId> &ids, SipDlgId id) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return static_cast<int>(i);
    }
    // -2 rather than -1, so that a foreign dialog id is not mistaken for the "not found" answer of
    // getId.
    return -2;
  }
};

// Every dialog-list operation in one table. op answers the index it found (-1: uFalse) or 1
// for an operation without output.
TEST_F(SipCallOperTest, DialogListOnRealDialogs) {
  using Ids = std::vector<SipDlgId>;
  // One row is a call with a number of dialogs, a preparation, the operation and the state it must
  // leave. A null log means that the log is not looked at.
  struct Case {
    const char *name;
    int dialogs;
    std::function<void(SipCallOperTest *, SipCallCtx *, Ids &)> prep;
    std::function<int(SipCallOperTest *, SipCallCtx *, Ids &)> op;
    int want;
    const char *entriesAfter;
    const char *aliveAfter;
    int dlgCnt, detIdx;
    const char *log;
  };
  auto getId = [](const char *to, const char *from) {
    return [to, from](SipCallOperTest *t, SipCallCtx *c, Ids &ids) {
      // The copies give the call writable text and live as long as it runs. A null peer's tag is
      // passed on as null, not as an empty text, since the null case has its own log line.
      std::string tt = to, ft = from == nullptr ? "" : from;
      SipDlgId id = 0;
      if (sipCallGetDlgId(c, &tt[0], from == nullptr ? nullptr : &ft[0], &id) != uTrue) return -1;
      return t->indexOf(ids, id);
    };
  };
  auto getIdx = [](int of) {
    return [of](SipCallOperTest *, SipCallCtx *c, Ids &ids) {
      // 9 is outside the five entries, so an index that was never written shows up as a wrong
      // answer. A negative argument asks for a free entry, any other for the entry of that dialog.
      unsigned char idx = 9;
      if (sipCallGetDlgIdx(c, &idx, of < 0 ? 0 : ids[of]) != uTrue) return -1;
      return static_cast<int>(idx);
    };
  };
  auto determine = [](unsigned char idx) {
    return [idx](SipCallOperTest *, SipCallCtx *c, Ids &) {
      return sipCallDetermineDlg(c, idx) == uTrue ? 1 : -1;
    };
  };
  auto nothing = [](SipCallOperTest *, SipCallCtx *, Ids &) {};
  auto clearTwo = [](SipCallOperTest *t, SipCallCtx *c, Ids &ids) {
    // Clearing the entry and unbinding the dialog are separate steps: the first empties the
    // record's side, the second ends the dialog, which has no other usage.
    ASSERT_EQ(sipCallClrDlgInfo(c, 2), uTrue);
    t->unbind(ids[2]);
    EXPECT_STREQ(c->dlgInfo.dlgList[2].mTag, "");  // the whole entry goes
  };
  // mDlgCnt counts the entries taken, not those in use: three dialogs give 3, clearing one leaves
  // 3 and taking the free entry again makes 4. Five entries are the limit, so index 5 is already
  // invalid. After determining index 1 of three, entries 0 and 2 are cleared and their dialogs
  // gone, "0k0" and "gbg".
  const Case cases[] = {
      {"one candidate by this side's tag", 3,
       [](SipCallOperTest *, SipCallCtx *c, Ids &) { strcpy(c->dlgInfo.dlgList[2].mTag, "own"); },
       getId("own", nullptr), 2, "kkk", "bbb", 3, 0, "match_cnt 1"},
      {"forks of one tag: the peer's tag picks", 3, nothing, getId("lt", "rt1"), 1, "kkk", "bbb", 3,
       0, "match_cnt > 1, matchIdx = 1"},
      {"an unknown peer's tag: the first", 3, nothing, getId("lt", "zz"), 0, "kkk", "bbb", 3, 0,
       "but fromTag don't match. So use default matchIdx[0]"},
      {"no peer's tag: the first", 3, nothing, getId("lt", nullptr), 0, "kkk", "bbb", 3, 0,
       "but fromTag is null. So use default matchIdx[0]"},
      {"a cleared entry is skipped", 2,
       [](SipCallOperTest *t, SipCallCtx *c, Ids &ids) {
         // The cleared entry had the same tag as the other, so the search would have two
         // candidates if it did not pass over it; the log must say one.
         ASSERT_EQ(sipCallClrDlgInfo(c, 0), uTrue);
         t->unbind(ids[0]);
       },
       getId("lt", nullptr), 1, "0k", "gb", 2, 0, "match_cnt 1"},
      {"no dialog of that tag", 2, nothing, getId("other", "rt0"), -1, "kk", "bb", 2, 0,
       "sipCallGetDlgId don't find"},
      {"an empty tag is refused", 2, nothing, getId("", "rt0"), -1, "kk", "bb", 2, 0,
       "toTag is NULL or null value"},
      {"a free entry after a cleared one is taken and counted", 3, clearTwo, getIdx(-1), 2, "kk0",
       "bbg", 4, 0, nullptr},
      {"no sixth entry", 5, nothing, getIdx(-1), -1, "kkkkk", "bbbbb", 5, 0, nullptr},
      {"the entry of a dialog", 3, nothing, getIdx(2), 2, "kkk", "bbb", 3, 0, nullptr},
      {"determined: the other dialogs go", 3, nothing, determine(1), 1, "0k0", "gbg", 3, 1,
       "OK sipDlgUnbindUsage(dlgId:0x"},
      {"determined again: nothing more goes", 3,
       [](SipCallOperTest *, SipCallCtx *c, Ids &) { ASSERT_EQ(sipCallDetermineDlg(c, 1), uTrue); },
       determine(1), 1, "0k0", "gbg", 3, 1, "is determined"},
      {"a dialog the subscription shares stays, without the call", 3,
       [](SipCallOperTest *t, SipCallCtx *, Ids &ids) {
         SipDlgCTX *d = nullptr;
         ASSERT_EQ(t->dlgMgr()->mFindDlg(ids[0], &d), sipRtn_OK);
         // With a second usage on dialog 0, determining index 2 takes away just the call's usage:
         // dialog 0 shows 's' while dialog 1, which had no other, shows 'g'.
         ASSERT_EQ(d->mBindUsage(sipDlgUsage_Subscription, t->usage(), uFalse), sipRtn_OK);
       },
       determine(2), 1, "00k", "sgb", 3, 2, "OK sipDlgUnbindUsage"},
      {"a dialog already gone is let go all the same", 3,
       [](SipCallOperTest *t, SipCallCtx *, Ids &ids) {
         // The dialog is deleted behind the call's back. Its unbinding then fails and is logged,
         // yet the operation succeeds and the entry is cleared, so a lost dialog cannot block the
         // choice.
         ASSERT_EQ(t->dlgMgr()->mDeleteDlg(ids[1]), sipRtn_OK);
       },
       determine(0), 1, "k00", "bgg", 3, 0, "FAIL sipDlgUnbindUsage(rtn:NOT EXIST dlgId:0x"},
      {"no sixth index", 2, nothing, determine(5), -1, "kk", "bb", 2, 0, "invalid dlgIdx(5)"},
      {"removed: every dialog goes with the slot", 3, nothing,
       [](SipCallOperTest *, SipCallCtx *c, Ids &) { return sipCallRemoveCtx(c, uTrue) ? 1 : -1; },
       1, "000", "ggg", 3, 0, "OK sipDlgUnbindUsage"},
      {"removed without the dialogs: they stay bound", 2, nothing,
       [](SipCallOperTest *, SipCallCtx *c, Ids &) {
         // This removal frees the slot but keeps the dialogs bound, so the clean-up below the
         // checks has to unbind them.
         return sipCallRemoveCtxNoDlgUnbind(c, uTrue) ? 1 : -1;
       },
       1, "kk", "bb", 2, 0, "sipCallRemoveCtxNoDlgUnbind::clustId(1)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Ids ids;
    SipCallCtx *c = forked(k.dialogs, ids);
    ASSERT_NE(c, nullptr);
    // The id is kept because a removal sets the record's callId to 0, and the clean-up needs it to
    // ask whether the call still exists.
    const SipCallId id = c->callId;
    k.prep(this, c, ids);
    int got;
    {
      // The capture starts after the preparation, so a log line must come from the operation
      // itself. The row that determines twice depends on this.
      qtest::LogCapture cap;
      got = k.op(this, c, ids);
      if (k.log != nullptr) {
        EXPECT_TRUE(cap.has(k.log)) << cap.text();
      }
    }
    EXPECT_EQ(got, k.want);
    // The record is read even after a removal: c points into the table, where the slot's memory
    // remains and still shows what was cleared.
    EXPECT_EQ(entries(c, ids), k.entriesAfter);
    EXPECT_EQ(alive(ids), k.aliveAfter);
    EXPECT_EQ(c->dlgInfo.mDlgCnt, k.dlgCnt);
    EXPECT_EQ(c->dlgInfo.mDetDlgIdx, k.detIdx);
    // Whatever the case left: the call and its dialogs go.
    SipCallCtx *still = nullptr;
    if (sipCallFindCtx(id, &still) == uTrue) {
      ASSERT_EQ(sipCallRemoveCtx(still, uTrue), uTrue);
    }
    for (SipDlgId d : ids) {
      // Both usages are dropped since rows differ in what they leave: the removal without
      // unbinding leaves the call's, the shared dialog keeps the subscription's.
      unbind(d, sipDlgUsage_Call);
      unbind(d, sipDlgUsage_Subscription);
      EXPECT_FALSE(dlgAlive(d));
    }
  }
  // No slot and no dialog may be left over from the rows, or later takes would run into the
  // table's limit.
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 0u);
  EXPECT_EQ(mgr->mShm->mShmUId->mGetHoldEleNum(sipdlgtest::kClust), 0u);

  // Letting go of a dialog keeps its entry's tags.
  Ids ids;
  SipCallCtx *c = forked(3, ids);
  ASSERT_EQ(sipCallDetermineDlg(c, 1), uTrue);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(c->dlgInfo.dlgList[i].mTag, "lt");
    // The tags stay readable after the dialog is let go, unlike sipCallClrDlgInfo, which empties
    // the whole entry.
    EXPECT_EQ(c->dlgInfo.dlgList[i].mServeTag, "rt" + std::to_string(i));
  }
  EXPECT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
  EXPECT_EQ(alive(ids), "ggg");
}

// The Unknown cause does not count as set, so No_answer is still taken after it. The later Bye is
// refused and logged with the cause and side already held.
TEST_F(SipCallOperTest, TheFirstReleaseCauseWins) {
  SipCallCtx *c = call();
  qtest::LogCapture cap;
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Unknown);  // leaves it open
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_answer);
  sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Bye);
  EXPECT_EQ(c->relLoc, sipCallRelLoc_Local);
  EXPECT_EQ(c->relCause, sipCallRelCause_No_answer);
  EXPECT_TRUE(cap.has("relCause:sipCallRelCause_No_answer relLoc:sipCallRelLoc_Local"));
  EXPECT_TRUE(
      cap.has("already set(relCause:sipCallRelCause_No_answer relLoc:sipCallRelLoc_Local)"));
}

TEST_F(SipCallOperTest, TakeSetFindSyncAndRemove) {
  // The clock is fixed because the upper half of a call id depends on the time; two calls taken in
  // the same second on one cluster and instance must agree in it and differ in the slot.
  qtest::gNow = {1700000000, 0};
  SipCallCtx *a = nullptr, *b = nullptr;
  ASSERT_EQ(sipCallGetCtx(kClust, kInst, &a), uTrue);
  ASSERT_EQ(sipCallGetCtx(kClust, kInst, &b), uTrue);
  EXPECT_NE(sipCallIdSlot(a->callId), sipCallIdSlot(b->callId));  // round robin
  EXPECT_EQ(a->callId >> 32, b->callId >> 32);
  SipCallCtx *found = nullptr;
  ASSERT_EQ(sipCallFindCtx(b->callId, &found), uTrue);
  EXPECT_EQ(found, b);
  EXPECT_EQ(sipCallSyncCtx(b), uTrue);

  // Fill cluster 1: the ninth take is refused and makes nothing.
  std::vector<SipCallCtx *> calls = {a, b};
  // With a and b already taken, six more fill the eight slots of the cluster.
  for (int i = 2; i < 8; ++i) {
    SipCallCtx *c = nullptr;
    ASSERT_EQ(sipCallGetCtx(kClust, kInst, &c), uTrue);
    calls.push_back(c);
  }
  {
    qtest::LogCapture cap;
    // The odd pointer is a marker: a refused take must leave the caller's pointer as it was.
    SipCallCtx *none = reinterpret_cast<SipCallCtx *>(0x1);
    EXPECT_EQ(sipCallGetCtx(kClust, kInst, &none), uFalse);
    EXPECT_EQ(none, reinterpret_cast<SipCallCtx *>(0x1));
    EXPECT_TRUE(cap.has("FAIL CALL_CTX_UID->mPreSet err(Max Hold Num Over (8)/(8))")) << cap.text();
    EXPECT_EQ(sipCallGetCtx(9, kInst, &none), uFalse);  // a cluster this process does not serve
  }
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 8u);
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust2), 0u);

  // The freed slot taken again a second later: the old id no longer finds or removes it.
  SipCallCtx *old = calls[3];
  const SipCallId oldId = old->callId;
  // Freeing one slot of a full cluster leaves one place for the next take, so the reuse below is
  // certain whatever the round robin points at.
  ASSERT_EQ(sipCallRemoveCtx(oldId, uTrue), uTrue);
  EXPECT_EQ(old->callId, 0u);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallFindCtx(oldId, &found), uFalse);
    EXPECT_TRUE(cap.has("FAIL CALL_CTX_UID->mFind"));
    EXPECT_EQ(sipCallSyncCtx(old), uFalse);  // no call any more
  }
  // One second moves the time part of the id by one, compared modulo 65536. That is what tells the
  // new call from the old one in the same slot.
  qtest::gNow.tv_sec += 1;
  SipCallCtx *newer = nullptr;
  ASSERT_EQ(sipCallGetCtx(kClust, kInst, &newer), uTrue);
  EXPECT_EQ(newer, old);
  EXPECT_EQ(sipCallIdSlot(newer->callId), sipCallIdSlot(oldId));
  EXPECT_EQ((newer->callId >> 32) & 0xffff, ((oldId >> 32) + 1) & 0xffff);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallFindCtx(oldId, &found), uFalse);
    // Removal by the old id must fail as well, or a late caller would end the call that now has
    // the slot.
    EXPECT_EQ(sipCallRemoveCtx(oldId, uTrue), uFalse);
    EXPECT_TRUE(cap.has("differenct callId(0x"));
    EXPECT_TRUE(cap.has("FAIL sipCallFindCtx"));
  }
  ASSERT_EQ(sipCallFindCtx(newer->callId, &found), uTrue);
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 8u);

  // A whole record into a free slot: it must be free and the record's id must name it.
  SipCallCtx copy = *calls[5];
  const int uid = static_cast<int>(sipCallIdSlot(copy.callId));
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallSetCtx(kClust, uid, &copy), uFalse);
    EXPECT_TRUE(cap.has("err(Already Used uid(")) << cap.text();
  }
  ASSERT_EQ(sipCallRemoveCtxNoDlgUnbind(calls[5], uTrue), uTrue);
  SipCallCtx elsewhere = copy;
  // This id names the slot after the one it is offered for. Accepting it would store a record that
  // a search by its id could not find there.
  elsewhere.callId = sipCallMakeId(kClust, kInst, 1, static_cast<uint32_t>(uid) + 1);
  EXPECT_EQ(sipCallSetCtx(kClust, uid, &elsewhere), uFalse);
  EXPECT_EQ(sipCallSetCtx(kClust2, uid, &copy), uFalse);
  // The changed value shows that the stored record is the copy and not what the slot held before.
  copy.invCSeq = 4711;
  ASSERT_EQ(sipCallSetCtx(kClust, uid, &copy), uTrue);
  ASSERT_EQ(sipCallFindCtx(copy.callId, &found), uTrue);
  EXPECT_EQ(found->invCSeq, 4711u);
  SipCallCtx none;
  memset(&none, 0, sizeof(none));
  // A record with id 0 is no call and cannot be stored.
  EXPECT_EQ(sipCallSetCtx(kClust, 1, &none), uFalse);
  EXPECT_EQ(sipCallFindCtx(0, &found), uFalse);
  EXPECT_EQ(sipCallFindCtx(copy.callId, nullptr), uFalse);

  // Removal by record and by id, then the table is empty.
  for (SipCallCtx *c : calls) {
    // The pointers name slots, not ids, so calls[3] and calls[5] show the calls put there later
    // and are removed by those ids.
    if (c->callId != 0) {
      ASSERT_EQ(sipCallRemoveCtx(c->callId, uTrue), uTrue);
    }
  }
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 0u);
  // The casts choose between the overloads by id and by record, as a bare 0 could mean either.
  EXPECT_EQ(sipCallRemoveCtx(static_cast<SipCallId>(0), uTrue), uFalse);
  EXPECT_EQ(sipCallRemoveCtx(static_cast<SipCallCtx *>(nullptr), uTrue), uFalse);
}

// Builders standing in for the message construction: real messages from the RFC flows.
SipCallOperTest *gSelf = nullptr;
// The methods the builders were asked for, noted even when the build fails. An empty list shows
// that a state without release never tried to build a message.
std::vector<SipMethod> gAsked;
bool gBuildFails = false;

// Turns a stored BYE into the request asked for. For a CANCEL both the start line and the CSeq are
// changed, because the two must name the same method.
Boolean makeReq(SipCallCtx *, SipMethod method, SipMsgId *id) {
  gAsked.push_back(method);
  if (gBuildFails) return uFalse;
  std::string text = qtest::readTestData("sip/flows/09-rfc3665-bye.sip");
  if (method == sipMethod_CANCEL) {
    text.replace(0, 3, "CANCEL");
    text.replace(text.find("1 BYE"), 5, "1 CANCEL");
  }
  return sipMsgDecode(id, &text[0], static_cast<unsigned>(text.size())) == sipRtn_OK ? uTrue
                                                                                     : uFalse;
}

// Rewrites the status line of a stored 200, so 500 becomes "SIP/2.0 500 Oops". The method is noted
// but does not change the text.
Boolean makeRsp(SipCallCtx *, SipMethod method, uint16_t code, SipMsgId *id) {
  gAsked.push_back(method);
  if (gBuildFails) return uFalse;
  std::string text = qtest::readTestData("sip/flows/07-rfc3665-200-sdp.sip");
  text.replace(0, strlen("SIP/2.0 200 OK"), "SIP/2.0 " + std::to_string(code) + " Oops");
  return sipMsgDecode(id, &text[0], static_cast<unsigned>(text.size())) == sipRtn_OK ? uTrue
                                                                                     : uFalse;
}

TEST_F(SipCallOperTest, TheReleaseProtocolSendsWhatTheStateAllows) {
  gSelf = this;
  const unsigned held = siptest::SipTestStack::heldMsgs();
  gAsked.clear();
  gBuildFails = false;
  // The local builders must be in place before the first release, which would otherwise go to the
  // real message construction.
  sipCallMsgSetBuildersForTest(makeReq, makeRsp);
  struct Case {
    SipCallState state;
    SipCallType type;
    uint32_t evt;  // 0: nothing released
    SipMethod method;
    uint16_t code;
  };
  // Before the answer the caller's side cancels and the called side rejects the INVITE with 500;
  // once confirmed either side sends a BYE. In the other states nothing is posted, and the method
  // in those rows is not looked at.
  const Case cases[] = {
      {sipCallState_Trying, sipCallType_Orig, sipCallCmdEvt_Cancel, sipMethod_CANCEL, 0},
      {sipCallState_Proceeding, sipCallType_Orig, sipCallCmdEvt_Cancel, sipMethod_CANCEL, 0},
      {sipCallState_Early, sipCallType_Orig, sipCallCmdEvt_Cancel, sipMethod_CANCEL, 0},
      {sipCallState_Trying, sipCallType_Term, sipCallCmdEvt_Reject, sipMethod_INVITE, 500},
      {sipCallState_Proceeding, sipCallType_Term, sipCallCmdEvt_Reject, sipMethod_INVITE, 500},
      {sipCallState_Early, sipCallType_Term, sipCallCmdEvt_Reject, sipMethod_INVITE, 500},
      {sipCallState_Confirmed, sipCallType_Orig, sipCallCmdEvt_Release, sipMethod_BYE, 0},
      {sipCallState_Confirmed, sipCallType_Term, sipCallCmdEvt_Release, sipMethod_BYE, 0},
      {sipCallState_Null, sipCallType_Orig, 0, sipMethod_BYE, 0},
      {sipCallState_Rejected, sipCallType_Term, 0, sipMethod_BYE, 0},
      {sipCallState_Canceled, sipCallType_Orig, 0, sipMethod_BYE, 0},
      {sipCallState_Challenging, sipCallType_Term, 0, sipMethod_BYE, 0},
      {sipCallState_Released, sipCallType_Orig, 0, sipMethod_BYE, 0},
      {sipCallState_Terminated, sipCallType_Term, 0, sipMethod_BYE, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(STR_SipCallState(k.state)) + " " + STR_SipCallType(k.type));
    gPosted.clear();
    gAsked.clear();
    SipCallCtx *c = call(0x0100000000000077ull, k.type, k.state);
    ASSERT_NE(c, nullptr);
    // With the ACK marked as seen, the confirmed rows must run without the warning checked below.
    sipCallSetFlag(c, sipCallFlag::isAck2InitialINVITE);
    // A copy of the whole record, compared octet by octet after the release, catches a change to
    // any field.
    const SipCallCtx before = *c;
    qtest::LogCapture cap;
    const Boolean r = sipCallReleaseProtocol(c);
    EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);  // the machine acts, not the protocol
    if (k.evt == 0) {
      EXPECT_EQ(r, uFalse);
      EXPECT_TRUE(gPosted.empty());
      EXPECT_TRUE(gAsked.empty());
      EXPECT_TRUE(cap.has("nothing to do that release this call(callState:" +
                          std::string(STR_SipCallState(k.state)) + ")"));
    } else {
      EXPECT_EQ(r, uTrue);
      ASSERT_EQ(gPosted.size(), 1u);
      const SipCallBsmEvt &e = gPosted[0].evt;
      EXPECT_EQ(gPosted[0].callId, c->callId);
      EXPECT_EQ(e.evtId, k.evt);
      EXPECT_NE(e.msgId, 0u);
      EXPECT_EQ(e.method, k.method);
      EXPECT_EQ(e.rspCode, k.code);
      // The event carries the class along with the code: 500 gives 5xx, and a request, with code
      // 0, gives none.
      EXPECT_EQ(e.rspCls, k.code == 0 ? sipRspCls_none : sipRspCls_5xx);
      EXPECT_EQ(e.dlgId, 0u);
      EXPECT_EQ(e.pTpInfo, nullptr);
      EXPECT_EQ(e.pEncMsg, nullptr);
      EXPECT_EQ(e.rslt, sipRtn_OK);
      EXPECT_FALSE(cap.has("NOT recevied or sent"));
      // The posted event hands over the message. No state machine takes it here, so the test
      // deletes it, or the count at the end would be off.
      sipMsgDelete(e.msgId);
    }
    ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
  }

  // A BYE before the ACK is still built, after a warning; a failed build releases nothing.
  gPosted.clear();
  SipCallCtx *c = call(0x0100000000000077ull, sipCallType_Orig, sipCallState_Confirmed);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallReleaseProtocol(c), uTrue);
    EXPECT_TRUE(cap.has("callId:0x0" + [&] {
      // %lx drops leading zeros while the logged id has one before its first digit, so that zero
      // is written out in the prefix.
      char b[32];
      snprintf(b, sizeof(b), "%lx", c->callId);
      return std::string(b);
    }() + ") ACK to the initial INVITE NOT recevied or sent"));
  }
  ASSERT_EQ(gPosted.size(), 1u);
  sipMsgDelete(gPosted[0].evt.msgId);
  gPosted.clear();
  gBuildFails = true;
  // Of the four pairs, just the called side in Early builds a response; the other three build a
  // request. The log line expected follows that split.
  for (SipCallState s : {sipCallState_Early, sipCallState_Confirmed}) {
    c->callState = s;
    for (SipCallType t : {sipCallType_Orig, sipCallType_Term}) {
      c->callType = t;
      qtest::LogCapture cap;
      EXPECT_EQ(sipCallReleaseProtocol(c), uFalse);
      EXPECT_TRUE(cap.has(t == sipCallType_Term && s == sipCallState_Early
                              ? "FAIL sipCallMsgMakeResponse(method:"
                              : "FAIL sipCallMsgMakeRequest(method:"));
    }
  }
  EXPECT_TRUE(gPosted.empty());
  EXPECT_EQ(sipCallReleaseProtocol(nullptr), uFalse);
  // Back at the starting count: the messages built were deleted and the failed builds left none.
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
}

}  // namespace
