// What a dialog keeps in this process only, beside its replicated record: the records of the
// stack transactions it takes part in, the tuple they are made on, and the reliable 1xx being
// retransmitted. None of it goes to the mate: after a switch-over a dialog starts with an
// empty context.
#pragma once

#include <cstdint>

#include "base/Gen/GenUId.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipDlg/SipDlgType.h"

struct SipDlgTrs;
struct SipDlgEvt;
class SipDlgTCtx;

// Dialogs that may share one transaction record: the forks of one INVITE.
constexpr uint32_t kSipDlgMaxSharer = 5;

// One context's place in a record. A record shared by several contexts sits in each one's list
// through a node of its own, so unlinking it from one list never touches another.
struct SipDlgTrsNode {
  SipDlgTrs *mTrs;
  SipDlgTCtx *mOwner;  // null: the node is free
  SipDlgTrsNode *mPrev;
  SipDlgTrsNode *mNext;
};

// The records of one context, oldest first.
struct SipDlgTrsList {
  uint32_t mCount;
  SipDlgTrsNode *mHead;
  SipDlgTrsNode *mTail;

  SipDlgTrsList() : mCount(0), mHead(nullptr), mTail(nullptr) {}
  void mInsert(SipDlgTrsNode *pNode);
  void mDelete(SipDlgTrsNode *pNode);
  void mClean() { *this = SipDlgTrsList(); }
};

// The contexts sharing a record, the creating one first.
struct SipDlgTCtxList {
  uint32_t mCount;
  SipDlgTCtx *mArray[kSipDlgMaxSharer];

  SipDlgTCtxList() : mCount(0), mArray{} {}
  // The new count; with the list full nothing changes and kSipDlgMaxSharer comes back.
  uint32_t mInsert(SipDlgTCtx *pCtx);
  // Removes the first equal entry, keeping the order of the rest; uTrue when one was found.
  Boolean mDelete(SipDlgTCtx *pCtx);
  void mClean() { mCount = 0; }
};

// The dialog layer's record of one stack transaction; the transaction's user pointer names it.
struct SipDlgTrs {
  uint32_t mID;     // slot in SipDlgTrsUId
  SipTrsId mTrsId;  // 0 once released
  SipMethod mMethod;
  uint16_t mRspCode;  // last response sent or received on it
  SipRspCls mRspCls;
  uint32_t mCSeq;
  SipDlgUsage mUsage;  // hears the transaction's events
  Boolean mIsClient;
  SipDlgTCtxList mDlgList;
  SipDlgTrsNode mNode[kSipDlgMaxSharer];  // one per sharer: its links in that sharer's list

  SipDlgTrs()
      : mID(0),
        mTrsId(0),
        mMethod(),
        mRspCode(0),
        mRspCls(sipRspCls_none),
        mCSeq(0),
        mUsage(sipDlgUsage_None),
        mIsClient(uFalse),
        mDlgList(),
        mNode{} {}

  void mInit(uint32_t id, SipTrsId trsId, SipDlgTCtx *pTCTX, SipDlgUsage usage, SipMethod method,
             uint32_t cseq, Boolean isClient);
  uint32_t mGetDlgNum() const { return mDlgList.mCount; }
  // 0 when i is not below the number of sharers.
  SipDlgId mGetDlgId(uint32_t i) const;
  // The node of a sharer, or null.
  SipDlgTrsNode *mNodeOf(const SipDlgTCtx *pCtx);
};

// A transaction the context let go of while the stack may still trace it, with the usage that
// hears about it.
struct SipDlgTrsGone {
  SipTrsId mTrsId;
  SipDlgUsage mUsage;
};
constexpr uint32_t kSipDlgTrsGoneNum = 8;

class SipDlgTCtx {
 public:
  uint32_t mID;     // slot in SipDlgTCtxUId, the record's mTDlgId; 0 once ended
  SipDlgId mDlgId;  // 0 once ended
  SipDlgTrsList mTrsList;
  SipTpInfo mTpInfo;  // the next hop
  Boolean mTpChgFlag;
  uint32_t mProvRetransTmrId;
  uint32_t mProvRetransTmOutTmrId;
  SipMsgId m1xxMsg;    // own copy of the reliable 1xx being retransmitted
  SipDlgTrs *m1xxTrs;  // the server record it was sent on
  SipDlgTCtx *mPrev;   // never linked
  SipDlgTCtx *mNext;
  SipDlgTrsGone mGone[kSipDlgTrsGoneNum];  // the latest released, oldest overwritten
  uint32_t mGoneNext;

  SipDlgTCtx()
      : mID(0),
        mDlgId(0),
        mTrsList(),
        mTpInfo(),
        mTpChgFlag(uFalse),
        mProvRetransTmrId(0),
        mProvRetransTmOutTmrId(0),
        m1xxMsg(0),
        m1xxTrs(nullptr),
        mPrev(nullptr),
        mNext(nullptr),
        mGone{},
        mGoneNext(0) {}

  // pTpInfo null: an all-zero tuple.
  void mInit(uint32_t id, SipDlgId dlgId, const SipTpInfo *pTpInfo);
  // This (new) context shares the first record of another context's list.
  void mCopyTrs(const SipDlgTrsList &trsList);
  // Records a server transaction the stack opened for a received request.
  SipDlgTrs *mSaveTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method, uint32_t cseq);
  // Takes a record slot and fills it as this context's; the caller makes the user pointer and
  // links it (mLinkTrs). Null when no slot is left.
  SipDlgTrs *mNewTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method, uint32_t cseq,
                     Boolean isClient);
  // Appends a record this context shares to its list.
  void mLinkTrs(SipDlgTrs *pTrs);
  // Oldest first; cseq 0 matches any.
  SipDlgTrs *mFindTrs(SipMethod method, uint32_t cseq, Boolean isClient);
  // Through the stack transaction's user pointer.
  SipDlgTrs *mFindTrs(SipTrsId trsId);
  void mTermTrs(SipDlgTrs *pTrs, Boolean isForced);
  void mTermAll();
  // Each request received on the dialog and still unanswered gets 487.
  void mAnswerPending();
  // Requests of method received on the dialog still waiting for their final answer.
  uint32_t mCountPending(SipMethod method) const;
  // Requests sent or received on the dialog still waiting for their final answer (ACK and
  // CANCEL aside).
  uint32_t mCountAwaiting() const;
  void mClear100rel();
  // The usage of a transaction this context released; sipDlgUsage_None when not kept.
  SipDlgUsage mUsageOfTrs(SipTrsId trsId) const;

  // Per-dialog transaction rules: the transaction of an outgoing message, sent; the records of
  // an incoming one (never fails).
  SipRtn mHandleForSend(SipDlgEvt *pEVT);
  SipRtn mHandleForRecv(SipDlgEvt *pEVT);
  // A client transaction of the stack with its record, to pHop (null: the dialog's next hop);
  // for CANCEL bound to the INVITE client transaction of cseq (0: the oldest). Null on failure.
  SipDlgTrs *mCreateTrs(SipDlgUsage usage, SipMethod method, uint32_t cseq,
                        SipTrsRoom room = SipTrsRoom::normal, const SipTpInfo *pHop = nullptr);
  // The one place a message goes to the stack; consumed only on success. A 2xx's ACK goes to
  // pHop (null: the dialog's next hop).
  SipRtn mSendMsg(SipDlgTrs *pTrs, SipMsgId msgId, Boolean is2xxACK,
                  const SipTpInfo *pHop = nullptr);
  // Where a call's request inside the dialog, or its ACK of a 2xx, goes: its own route
  // (sipDlgMsgNextHop), not the address the dialog began with; false (logged) when the message
  // names no address of its own and the dialog's next hop is taken.
  bool mRouteOf(const SipDlgEvt *pEVT, SipTpInfo *pHop);

  // Reliable provisional responses: retransmitted until a PRACK, the limit or the end.
  SipRtn mSetRetrans(SipDlgTrs *pTrs, SipMsgId msgId);
  void mStopRetrans(SipDlgEvt *pEVT);
};

GEN_UID_DECLARE(SipDlgTCtxUId, SipDlgTCtx);
GEN_UID_DECLARE(SipDlgTrsUId, SipDlgTrs);

// Grow notifications of the two tables: (table, old capacity).
void sipDlgTCtxUIdGrowFn(void *container, int32_t oldNum);
void sipDlgTrsUIdGrowFn(void *container, int32_t oldNum);

// Into buff or, when buff is null or buffLen 0, a static buffer of 512 bytes valid until the
// next call of the same helper.
const char *STR_SipDlgTrs(const SipDlgTrs *pTrs, char *buff, uint32_t buffLen);
const char *STR_SipDlgTCtx(const SipDlgTCtx *pTCTX, char *buff, uint32_t buffLen);
