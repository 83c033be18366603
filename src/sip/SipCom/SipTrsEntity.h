// The transaction layer of a SIP stack: the transaction table, the matching-key index and the
// per-transport lists, the timer values, the upcalls of the three transaction users and the
// switches that shape sending.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenPId.h"
#include "base/Gen/GenUId.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"

constexpr uint32_t SIP_MAX_VIA_COUNT = 10;
constexpr uint32_t SIP_TRS_MAX_VIA_LEN = 512;
constexpr uint32_t SIP_TRS_MAX_ROUTE_NUM = 10;
constexpr uint32_t SIP_TRS_MAX_ROUTE_LEN = 128;
constexpr uint32_t kSipTrsMaxKeySize = 512;
// Records of the next table growth made with each new transaction once the table is within one
// growth of full: the growth then only links them in instead of holding the loop while it makes
// thousands (two a transaction finish them before the table fills).
constexpr uint32_t kSipTrsGrowAhead = 2;

// The longest values the records of the layers above keep (each one octet short of its field,
// for the NUL) and the most Record-Route entries a request may bring. A request past one is
// answered 400 naming the header and the limit before any transaction or dialog is made.
struct SipTrsRecvLimits {
  uint32_t mCallIdMax;
  uint32_t mTagMax;
  uint32_t mRecRouteMax;
  uint32_t mRouteEntryMax;  // one Record-Route entry's text
};

// The summary of a transaction's request from which it builds responses, CANCEL and ACK.
struct SipTrsMsgInfo {
  SipMsgType mMsgType;
  SipMethod mMethod;
  SipStartLineValue mStartLine;
  SipFromValue mFrom;
  SipToValue mTo;
  // The Via values, top first, one after the other, each ended by its NUL: as many as their
  // texts fit (RFC 3261 bounds neither their number nor their length).
  char mVias[SIP_MAX_VIA_COUNT * SIP_TRS_MAX_VIA_LEN];
  uint32_t mViaCnt;
  SipCallIdValue mCallId;
  SipCSeqValue mCSeq;
  char mRoute[SIP_TRS_MAX_ROUTE_NUM][SIP_TRS_MAX_ROUTE_LEN];
  uint32_t mRouteCnt;
  char mPTrcInfo[128];
};

class SipTrsEntity;

// A 2xx the stack ended at once (a stray, or one no record of its own INVITE could take): when
// (monotonic ms), the ACKs its repeats got since, the last when, and the From its ACK carried
// where it was not the 2xx's (the ACK of a repeat is built from the repeat; empty: the repeat's
// own). Kept by a hash of its Call-ID, tags and CSeq.
struct SipTrsEnded2XX {
  int64_t mAtMs;
  uint32_t mAcksAgain;
  int64_t mLastAckMs;
  std::string mAckFrom;
};
// The 2xx ended at once that a table without a maximum remembers within 64*T1; one with a
// maximum remembers as many as it holds transactions (it is sized for 64*T1 of them, and each
// such 2xx answers one INVITE).
constexpr uint32_t kSipTrsEnded2XXNoMax = 4096;
// The dialogs an INVITE let go of remembers as ended; a repeat of an older one is ended again.
constexpr uint32_t kSipTrsLetGo2xxMax = 8;
// The To tag of a response as a key of its dialog among the others of one INVITE; 0 when its
// To does not read.
uint64_t sipTrsToTagKey(SipMsgId rsp);
// What became of the stray responses to INVITE: a 2xx ended (ACK, and BYE when its CSeq allows
// one), dropped as no session of this node's, dropped as naming no call lost at a take-over,
// dropped past the budget, ACKed again as a retransmission, a retransmission dropped past the
// rate of its ACKs; a final answer other than 2xx dropped.
enum SipTrsStrayKind : uint32_t {
  kSipTrsStrayEnded,
  kSipTrsStrayNotOurs,
  kSipTrsStrayNotLost,
  kSipTrsStrayOverBudget,
  kSipTrsStrayAckAgain,
  kSipTrsStrayAckWithheld,
  kSipTrsStrayNon2xx,
  kSipTrsStrayKinds
};

// One transaction. Lives by value in a slot of the transaction table and is set up there each
// time its slot is given out. The state machines, timers and send path come with the
// transaction layer proper; this is the record and what deletion needs of it.
class SipTrs {
 public:
  uint32_t mTrsIdx;
  SipTrsEntity *mTrsEntity;
  SipTrsState mTrsState;
  Boolean mIsClientTrs;
  Boolean mIsProcessACK;
  SipTpId mTpId;
  SipTpInfo mTpInfo;
  void *mTrsPIDEntry;  // its entry in the key index, null while it has no key
  uint32_t mTmrId[sipTrsTimerMax];
  uint32_t mT1Value;
  uint32_t mT1DoubleNum;
  SipTrsId mPreTrsId;
  SipTrsId mNextTrsId;
  Boolean mIsHold;
  void *mUserPtr;
  void *mUserPtr4Trace;
  char mEncBuffer[kSipEncBuffLen];
  uint32_t mEncMsgLen;
  Boolean mIsSetVia;
  SipTrsMsgInfo mMsgInfo;
  SipTrsId mOrigReq;
  Boolean mIsNormTerm;
  Boolean m2XXRcvd;
  Boolean mDoDelete;
  // Its final response was marked a refusal (sipMsgSetRefusal), or, on a client transaction,
  // the final response it received is this node's own refusal (mIsOwnRefusal): no record kept
  // once let go.
  Boolean mRefusal;
  // That refusal is a count's (sipMsgSetCountRefusal): its key is noted so, for its repeat.
  Boolean mCountRefusal;
  // Its request repeats one refused and let go (sipMsgSetRepeat): the answers it makes say so.
  Boolean mRepeat;
  // A request this node sent on that a next hop (an application server that proxies) sent back
  // to it: on the server transaction the client transaction that sent it (named by the
  // request's second Via), on that client transaction the server one; 0 for none.
  uint32_t mLoopTrs;
  // On such a client transaction: the status of the refusal its server transaction made and
  // let go, which the next hop relays back (0 while there is none), and whether a count made it.
  uint16_t mOwnRefusal;
  Boolean mOwnCountRefusal;
  uint32_t mAckTmrId;
  int64_t mT1DoubleVal;
  uint32_t m2xxTmrId;
  uint32_t mNonAckTmrId;
  uint32_t mProvRetransTmrId;
  uint32_t mProvRetransTmOutTmrId;
  SipUserType mUserType;
  timeval mStartTime;
  // The last response mMakeResponse built; sent final without a To tag, it gets one.
  SipMsgId mMadeRsp;
  timeval mUsedTime;
  Boolean mIsUsed;
  Boolean mIsChgTp;
  // The BYE to a stray 2xx: its record is one of the strays' own.
  Boolean mIsStrayBye;
  // An INVITE server transaction its user let go of with its final failure sent
  // (sipTrsLetGo): the stack's own until its timers end.
  Boolean mLetGo;
  // The transport whose chain holds the transaction, 0 while it is in none.
  SipTpId mChainTpId;
  // INVITE client: a CANCEL was made for it; timer C fired once and now bounds the wait for
  // the final answer that CANCEL brings.
  Boolean mCanceled;
  Boolean mTimerCFired;
  // An INVITE client transaction its user let go of before its final answer (mLetGoInvite):
  // whether it was a re-INVITE, and the To tags (as keys) of the 2xx it ended, each a dialog of its
  // own (the INVITE forked further on), the last kSipTrsLetGo2xxMax of mLetGo2xxNum.
  Boolean mLetGoInvite;
  Boolean mLetGoReInvite;
  uint32_t mLetGo2xxNum;
  uint64_t mLetGo2xx[kSipTrsLetGo2xxMax];
  // An INVITE client transaction still held by its user once a 2xx ended it: the To tag (as a
  // key) of that 2xx, whose dialog is its user's, whether the INVITE was a re-INVITE, and a 2xx
  // of another dialog just received (the INVITE forked further on), which the stack ends itself
  // as it would one let go (mAckLetGo) while its user keeps the first.
  uint64_t mHeld2xx;
  Boolean mHeldReInvite;
  Boolean mOtherFork2xx;

  SipRtn mInit(uint32_t trsIdx, SipTrsEntity *pTrsEntity, SipTpId tpId, Boolean isClientTrs,
               SipTpInfo *pTpInfo, void *pUserPtr);
  // A client transaction of the stack's own (the BYE to a stray 2xx), or a server one its user
  // let go of: no user hears of it.
  bool mIsStackOwn() const {
    return (mIsClientTrs == uTrue || mLetGo == uTrue) && mUserType == sipUserType_None;
  }
  // Stops every running timer of the transaction and clears its id.
  SipRtn mTerm();

  // Runs the state machine for one message received (isRecv) or about to be sent. isPass
  // uFalse: a received message was absorbed, or a message to send must not leave. doRetrans
  // uTrue: the kept text was sent again in answer. Either output may be null.
  SipRtn mCtrlMsg(SipMsgId msgId, Boolean isRecv, Boolean *isPass, Boolean *doRetrans);
  SipRtn mCtrlINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method, uint32_t statuscode,
                     Boolean *isPass, Boolean *doRetrans);
  SipRtn mCtrlINVSer(SipMsgId msgId, SipMsgType msgtype, SipMethod method, uint32_t statuscode,
                     Boolean *isPass, Boolean *doRetrans);
  SipRtn mCtrlNonINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method, uint32_t statuscode,
                        Boolean *isPass);
  SipRtn mCtrlNonINVSer(SipMsgId msgId, SipMsgType msgtype, SipMethod method, uint32_t statuscode,
                        Boolean *isPass, Boolean *doRetrans);
  SipRtn mSetState(SipTrsState state, Boolean isReport, Boolean isDelete);
  SipRtn mRptEvent(SipTrsEvent event);
  // value 0: the configured value of the timer.
  SipRtn mSetTimer(SipTrsTimerType timer, uint32_t value);
  SipRtn mCancelTimer(SipTrsTimerType timer);
  // Arms a one-shot 100 ms timer that finds this transaction again through its id.
  BkRtn mArmTimer(uint32_t ms, BkTTmHandle handle, uint32_t *pTmrId);

  // Sends a message on the transaction (msgId consumed on success) or, with isRetrans, the
  // kept text again.
  SipRtn mSend(SipMsgId msgId, Boolean isRetrans, char **ppEncBuff, uint32_t *pEncBuffLen,
               SipTpInfo *pTpInfo, Boolean doNotTrace);
  SipRtn mReTrans(SipMsgId msgId, char **ppEncBuff, uint32_t *pEncBuffLen);
  // Gives request msgId its top Via: the branch given, or the magic cookie, the generic
  // parameter's value and a fresh id.
  SipRtn mSetTopVia(SipMsgId msgId, const char *pBranch, const char *pGenPrmName,
                    const char *pGenPrmValue, Boolean quoted);
  // Gives request msgId this node's top Via with a fresh branch, in relay mode with the
  // parameter that names the cluster and instance its responses come back to.
  SipRtn mSetOwnVia(SipMsgId msgId);
  // Stops the resend and wait timers a reliable transport does not need.
  SipRtn mTimerCancel4TCP();
  // Moves a server transaction to a new TCP transport towards its request's top Via.
  SipRtn mReMakeTp(SipTpInfo tpInfo);

  // The summary of the transaction's request and the messages built from it.
  SipRtn mSaveMsgInfo(SipMsgId msgId, Boolean isRecv);
  SipRtn mMakeMsg(SipMsgId *pMsgId, Boolean isCancel);
  // pReason null: the stack's default phrase of the code.
  SipRtn mMakeResponse(uint16_t rspCode, SipMsgId *pMsgId, const char *pReason);
  SipRtn mMake100Trying(SipMsgId *pTrying);
  SipRtn mMakeCancelMsg(SipMsgId *pMsgId);
  SipRtn mMakeNon2xxACK(SipMsgId non2xx, SipMsgId *pACKId);
  // The ACK of an INVITE client transaction its user let go of, to the final answer rsp: a
  // non-2xx's on the transaction, a 2xx's to its Contact (RFC 3261 17.1.1.3, 13.2.2.4). held:
  // the 2xx of another fork than the one whose dialog its user holds, whose ACK leaves on its
  // own, the transaction keeping its user's ACK and summary.
  SipRtn mAckLetGo(SipMsgId rsp, bool held = false);
  // The CANCEL of a pending INVITE client transaction, on a CANCEL transaction of the stack's
  // own that goes once it ends (timer C, RFC 3261 16.8).
  SipRtn mCancelOwn();
  // The Request-URI of a client INVITE transaction's request as it left, from the kept text
  // (an ACK to a non-2xx sent on the transaction repeats it): its length, 0 when none is kept.
  size_t mSentReqUri(const char **uri) const;
  SipRtn mAddContentLen(SipMsgId msgId);
  // Sends a response this record made without it becoming a transaction: the stateless answer
  // of a request the full table refuses (rspId consumed on success).
  SipRtn mSendStateless(SipMsgId rspId);

  static SipRtn sGetTimeInfo(BkTTm *pTTm, SipTrsEntity **ppTrsEntity, SipTrs **ppTrs);
  static Boolean sT1TimeOut(BkTTm *pTTm);
  static Boolean sT2TimeOut(BkTTm *pTTm);
  static Boolean sT4TimeOut(BkTTm *pTTm);
  static Boolean sATimeOut(BkTTm *pTTm);
  static Boolean sBTimeOut(BkTTm *pTTm);
  static Boolean sCTimeOut(BkTTm *pTTm);
  static Boolean sDTimeOut(BkTTm *pTTm);
  static Boolean sETimeOut(BkTTm *pTTm);
  static Boolean sFTimeOut(BkTTm *pTTm);
  static Boolean sGTimeOut(BkTTm *pTTm);
  static Boolean sHTimeOut(BkTTm *pTTm);
  static Boolean sITimeOut(BkTTm *pTTm);
  static Boolean sJTimeOut(BkTTm *pTTm);
  static Boolean sKTimeOut(BkTTm *pTTm);
  static Boolean sHoldMsgTimeOut(BkTTm *pTTm);
  static Boolean sServerTimeOut(BkTTm *pTTm);
  static Boolean sAckTimeOut(BkTTm *pTTm);
  static Boolean s2xxReSendFn(BkTTm *pTTm);
  static Boolean sNonAckHandleFn(BkTTm *pTTm);

 private:
  // Whether the slot of this transaction is still in use (the user may delete it in an upcall).
  bool mStillThere() const;
  // Resends the kept text in answer to a retransmitted message (traced by the receive path).
  SipRtn mResend(Boolean *doRetrans);
  SipRtn mMakeMsgAs(SipMsgId *pMsgId, SipMethod cseqMethod, Boolean withVia, const char *caller);
  SipRtn mMakeStatus(uint16_t code, const char *reason, SipMsgId *pMsgId, bool routes,
                     const char *caller);
  SipRtn mMakeRequest(SipMethod method, SipMsgId *pMsgId, const char *caller);
  // A To tag on a response that has none.
  SipRtn mAddToTag(SipMsgId msgId);
  SipRtn mFirstSend(SipMsgId msgId, char **ppEncBuff, uint32_t *pEncBuffLen, SipTpInfo *pTpInfo,
                    Boolean doNotTrace);
  // Steps after a first sending has left: summary, key, ACK and 2xx timers, trace, release.
  SipRtn mAfterSend(SipMsgId msgId, bool isResp, SipMethod method, bool ack2xx, Boolean doNotTrace);
};

// The list head of the transactions running over one transport.
struct SipTrsTpData {
  SipTpId mTpId;
  SipTrsId mStartTrsId;
  SipTrsId mEndTrsId;
  uint32_t mListNum;
  SipTpState mTpState;
};

struct SipTrsCfgTime {
  uint32_t mValue[sipTrsTimerMax];
};

enum SipTrsKeyType : int32_t {
  sipTrsKeyTypeNone = 0,
  sipTrsKeyTypeMC = 1,    // branch with the magic cookie, method, sent-by host, side
  sipTrsKeyTypeNoMC = 2,  // request fields of a request without the cookie
};

// The matching key of a message; only the first mKeySize bytes of mKey are the key, the other
// fields serve the log lines.
struct SipTrsMsgKey {
  SipTrsKeyType mType;
  SipMsgType mMsgType;
  SipMethod mMethod;  // as the message gives it, not mapped
  uint32_t mStatusCode;
  char mKey[kSipTrsMaxKeySize];
  uint32_t mKeySize;
};

GEN_UID_DECLARE(SipTrsUID, SipTrs);
GEN_PID_DECLARE(SipTrsPID, SipTrsId);
GEN_UID_DECLARE(SipTrsListInTpUID, SipTrsTpData);

class SipTrsEntity {
 public:
  uint32_t mMaxTrsNum = 0;
  BkWorld *mBkWorld = nullptr;
  SipTpEntity *mTpEntity = nullptr;
  SipEntity *mEntity = nullptr;
  SipTrsCfgTime mTrsCfgTime = {};
  SipTrsUID *mTrsUID = nullptr;
  SipTrsPID *mTrsPID = nullptr;
  SipTrsListInTpUID *mListInTpUID = nullptr;
  SipTrsRecvMsgFn mTrsRecvFn = nullptr;
  SipTrsEventFn mTrsEventFn = nullptr;
  SipTrsRecvMsgFn mTrsRecvFn4RC = nullptr;
  SipTrsEventFn mTrsEventFn4RC = nullptr;
  void *mUserPtr4RC = nullptr;
  SipTrsRecvMsgFn mTrsRecvFn4D = nullptr;
  SipTrsEventFn mTrsEventFn4D = nullptr;
  void *mUserPtr4D = nullptr;
  SipTrsTraceFn mTrsTraceFn = nullptr;
  SipTraceInfo mTraceInfo = {};
  SipTrsTraceFn mTrsTraceFn4RC = nullptr;
  SipTrsTraceFn mTrsTraceFn4D = nullptr;
  uint16_t mClockSeq = 0;
  timeval mSavedUTCTime = {};
  Boolean mIsValid = uFalse;
  uint32_t mAckTimerValue = 0;
  Boolean mAutoAckReSend = uFalse;
  Boolean mAuto2xxReSend = uFalse;
  Boolean mDoViaControl = uTrue;
  Boolean mProtocolChg = uFalse;
  uint32_t mUdpMaxMsgLen = 65536;
  Boolean mDoGarbageCollect = uFalse;
  uint32_t mGarbageTmrId = 0;
  uint32_t mTTLValue = 600000;
  uint32_t mCheckTmr = 0;
  uint32_t mSearchCnt = 0;
  uint32_t mRestCnt = 1;
  uint32_t bit_mask = 0;
  SipTrsMsgKey mTrsKey = {};
  char mUUID[46] = {};
  Boolean mIsSetUUID = uFalse;
  Boolean mIsSendNon2XXACK4NoTrs = uFalse;
  // The most transactions the table holds, 0 for no bound; a new request past it is answered
  // 503 (with Retry-After when mRefuseRetryAfter is not 0) without a transaction.
  uint32_t mTrsMax = 0;
  uint32_t mRefuseRetryAfter = 0;
  // The table's growth step as sized; the last growth below mTrsMax is cut to reach it exactly.
  uint32_t mTrsGrowStep = 0;
  // The table-full outage: its first line here, its summaries and end line by the logger.
  UOutage mFullOutage{ulog::LIBPS, ulog::MAJ,
                      "SipTrsEntity] transaction table full, new requests refused 503"};
  // What a received request's values may hold: the transaction record's own fields unless the
  // layers above set smaller ones (sipSetRecvLimits).
  SipTrsRecvLimits mRecvLimits = {kSipCallIdSize - 1, kSipTagSize - 1, SIP_TRS_MAX_ROUTE_NUM,
                                  SIP_TRS_MAX_ROUTE_LEN - 1};
  // The record the stateless answers are built in; outside the table, made at the first.
  SipTrs *mRefuseTrs = nullptr;
  // The keys of the refusals let go in the last 65*T1 (64*T1 and a T1 for the copies' delays),
  // by a secret hash of the key, in sets of kRefusedWays (a later one takes the place of the
  // set's oldest): a retransmission that finds no record is known for one (mIsRefusedRepeat),
  // with its first answer: the status and whether a count refused it. Made at the first refusal
  // let go. At 1,000 refusals a second a key is lost before its retransmissions 1.5 s later about
  // once in 10^6.
  static constexpr uint32_t kRefusedKeys = 16384;  // a power of 2
  static constexpr uint32_t kRefusedWays = 8;      // a power of 2
  struct RefusedKey {
    uint64_t mHash;
    // Monotonic ms (47 bits hold 4,000 years) beside the answer, in the 16 octets a key had.
    int64_t mUntilMs : 47;
    int64_t mStatus : 16;
    bool mByCount : 1;
  };
  RefusedKey *mRefusedKeys = nullptr;
  // The secret the keys are hashed under, drawn when the table is made.
  unsigned char mRefusedSecret[16] = {};
  void mNoteRefused(const void *key, uint32_t keySize, uint16_t status = 0, bool byCount = false);
  // status and byCount (either may be null) get the first answer of a repeat.
  bool mIsRefusedRepeat(const void *key, uint32_t keySize, uint16_t *status = nullptr,
                        bool *byCount = nullptr);
  // Whether the final response rsp to this node's request of method is this node's own refusal:
  // the request came back to a server transaction of this entity (its own terminating side),
  // which answered it itself and let it go, the key noted above; byCount: whether a count made
  // it.
  bool mIsOwnRefusal(SipMsgId rsp, SipMethod method, bool *byCount);
  // Links a new server transaction to the client transaction of this node that sent its
  // request to the next hop that sent it back (its second Via is that client's own).
  void mLinkLoop(SipTrs *server, SipMsgId msgId);
  // A server transaction let go with its refusal: the client transaction linked to it learns
  // the status it will receive back.
  void mNoteLoopRefusal(const SipTrs *server, uint16_t code, bool byCount);
  // A 2xx to INVITE that matches no transaction goes up to mStray2XXFn while set, which ends it
  // (mEnd2XX4NoTrs, RFC 3261 13.2.2.4) or drops it (mDrop2XX4NoTrs).
  Boolean mIsEnd2XX4NoTrs = uFalse;
  SipStray2XXFn mStray2XXFn = nullptr;
  // Tells a received request of a dialog held, which may take the reserve past mTrsMax.
  SipHeldDialogFn mHeldDialogFn = nullptr;
  // Tells this node's own Record-Route entries, which a strict router puts in the Request-URI.
  SipOwnRecRouteFn mOwnRecRouteFn = nullptr;
  // The stray BYE transactions in flight, each in a record beside mTrsMax (at most
  // kSipTrsStrayByeMax), and the strays by what became of them.
  uint32_t mStrayByeHeld = 0;
  uint32_t mStrayCount[kSipTrsStrayKinds] = {};
  // Strays as an outage: one line when they start, a summary every 10 s, one when they stop.
  UOutage mStrayOutage{ulog::LIBPS, ulog::MIN,
                       "SipTrsEntity::mEnd2XX4NoTrs] 2xx without transaction nor dialog"};
  // The 2xx ended within 64*T1, so that a retransmission gets its ACK again and no second BYE:
  // by hash, and their hashes oldest first with when each was ended. One past 64*T1 goes when
  // the next is ended; while the record holds mEnded2XXMax() within it, the oldest gives way,
  // an outage.
  std::unordered_map<uint32_t, SipTrsEnded2XX> mEnded2XX;
  std::deque<std::pair<int64_t, uint32_t>> mEnded2XXOrder;
  UOutage mEnded2XXFull{ulog::LIBPS, ulog::MAJ,
                        "SipTrsEntity] record of 2xx ended at once full, the oldest forgotten"};
  uint32_t mEnded2XXMax() const { return mTrsMax != 0 ? mTrsMax : kSipTrsEnded2XXNoMax; }
  // Notes a 2xx of hash ended at now, the From its repeats' ACK carries (empty: their own).
  void mNoteEnded2XX(uint32_t hash, int64_t now, std::string ackFrom);
  // The calls lost at a take-over (sipTrsStrayLost), by key, and when each was lost (monotonic
  // ms): a stray 2xx is ended only when it names one, once each.
  std::unordered_map<uint64_t, int64_t> mStrayLost;
  int64_t mStrayLostSweptMs = 0;
  // The record a stray 2xx's ACK takes its Via from; outside the table, made at the first.
  SipTrs *mStrayTrs = nullptr;

  SipTrsEntity(SipEntity *pEntity, SipTpEntity *pTpEntity, BkWorld *pWorld, SipTrsRecvMsgFn recvFn,
               SipTrsEventFn eventFn, uint32_t maxTrsNum);
  ~SipTrsEntity();
  SipTrsEntity(const SipTrsEntity &) = delete;
  SipTrsEntity &operator=(const SipTrsEntity &) = delete;

  // A transaction on the transport of tpInfo (the relay transport in relay mode), linked at
  // the end of that transport's list.
  // stray: a record of the stray BYEs', beside mTrsMax (the caller holds their budget); room:
  // where the record may come from (the reserve of the dialogs held, SipTrsRoom).
  SipRtn mCreateTrs(SipTpInfo tpInfo, SipTrs **ppTrs, Boolean isClientTrs, void *pUserPtr,
                    bool stray = false, SipTrsRoom room = SipTrsRoom::normal);
  // Whether the table holds all that room may take: its maximum, or the maximum and the reserve
  // for a request of a dialog held (one refused for it is the outage's failure).
  bool mTrsTableFull(SipTrsRoom room = SipTrsRoom::normal);
  // The records past mTrsMax for the requests of the dialogs held.
  uint32_t mTrsReserve() const;
  // The records held but the strays'.
  uint32_t mTrsHeld() const;
  // The most records mTrsHeld counted since the peak was last read (sipTrsGetTrsPeak).
  uint32_t mTrsPeak = 0;
  // Sets the table's next growth to what is left below what room may take, so that no record is
  // made past it.
  void mTrsGrowToMax(bool stray = false, SipTrsRoom room = SipTrsRoom::normal);
  // A received request's room: the reserve for one of a dialog the layer above holds, or a
  // CANCEL of an INVITE transaction held; a BYE of a dialog held anywhere.
  SipTrsRoom mRoomOf(SipMsgId msgId, SipTpInfo tpInfo);
  // A request that finds the table full: answered 503 without a transaction.
  SipRtn mRefuseStateless(SipMsgId msgId, SipTpInfo tpInfo);
  // A request with a value past mRecvLimits: answered 400 naming it, counted in the decode
  // failures' outage; true when it was (the request goes no further).
  bool mRefuseOversize(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen);
  // The stack's own answer code to a request, sent as a stateless server sends it.
  SipRtn mAnswerStateless(SipMsgId msgId, SipTpInfo tpInfo, unsigned code);
  // A CANCEL of an INVITE that already has its final failure: answered 200 here, the INVITE's
  // transaction unchanged; its user may have let go of the call with that answer.
  bool mCancelAfterFinal(SipMsgId msgId, SipTpInfo tpInfo);
  // A CANCEL of a request other than INVITE whose server transaction stands: 200 from the stack
  // with no record, the request going on (RFC 3261 9.2, 16.10); true when answered.
  bool mCancelNonInvite(SipMsgId msgId, SipTpInfo tpInfo);
  // A request a strict router sent on (RFC 2543: its Request-URI an entry this node
  // record-routed, the remote target its last Route) taken back to the loose form it stands for
  // (RFC 3261 16.4): that Route the Request-URI, the entry on top of Route. True when rewritten.
  bool mLooseOfStrict(SipMsgId msgId, const SipTpInfo &tpInfo);
  // The server transaction of a request other than INVITE that CANCEL msgId names (its branch
  // and sent-by); sipRtn_NotExist when none.
  SipRtn mFindCanceledNonInvite(SipMsgId msgId, SipTrsId *pTrsId);
  // Hands one message text of a transaction to the trace hook of its user.
  SipRtn mTraceCallBack(SipTrsId trsId, SipTpInfo tpInfo, Boolean isSend, Boolean isRetrans,
                        char *pEncMsg, uint32_t encMsgLen, SipMsgId msgId);
  SipTrs *mFindTrs(SipTrsId trsId);
  SipRtn mDeleteTrs(SipTrs *pTrs, Boolean isForce);
  SipRtn mDeleteTrsCID(uint8_t clusterId);
  void mSetDftReason();
  void mSetDefaultTime();

  // Matching keys: the look-up of a message's transaction (isClient: a response's side;
  // isCancel: a CANCEL looks for its INVITE), the fallback key of a request without the magic
  // cookie, and the registration of a transaction's key. Each builds its key in mTrsKey.
  SipRtn mFindTrs(SipMsgId msgId, SipTrsId *pTrsId, Boolean isCancel, Boolean isClient);
  // The key of a request without the magic cookie (RFC 3261 17.2.3): Request-URI, From tag,
  // Call-ID, CSeq number and method, top Via's sent-by and branch, and the To tag but for INVITE
  // and its ACK, each piece with its length; an ACK (and a CANCEL when isCancel) keys as the
  // INVITE it belongs to.
  SipRtn mMakeTrsKey4NoMC(SipMsgId msgId, SipTrsMsgKey *pMsgKey, Boolean isCancel = uFalse);
  SipRtn mSetPID(SipTrsId trsId, SipMsgId msgId);

  // The transactions of each transport.
  SipTrsTpData *mFindTpData(SipTpId tpId);
  SipRtn mCreateTpData(SipTpId tpId, SipTrsTpData **ppTpData);
  SipRtn mDeleteTpData(SipTpInfo tpInfo);
  // A transaction already in a chain leaves it first.
  SipRtn mLinkInTp(SipTrsTpData *pTpData, SipTrs *pTrs);
  SipRtn mUnlinkInTp(SipTrsTpData *pTpData, SipTrs *pTrs);
  // Out of whatever chain holds the transaction; none, or a record already gone, is no fault.
  SipRtn mUnlinkInTp(SipTrs *pTrs);

  // One transaction event to the user that owns the transaction (the application without a
  // select plug-in).
  SipRtn mEventCallBack(SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event, SipTrsState state,
                        SipMsgId msgId);
  // Removes the topmost Via of a message.
  SipRtn mDeleteTopVia(SipMsgId msgId);

  // The receive side: a message that matched no transaction (a new server transaction comes
  // back through ppTrs, with *pIsContinue when it carries the message on), delivery to the
  // owning user (trsId 0 without transaction), the 501 to a request nobody takes, and the ACK
  // to a stray 300-699 response to INVITE (into the empty message *pMsgACKId).
  SipRtn mCtrlRecvMsg(SipMsgId msgId, Boolean *pIsContinue, SipTpInfo tpInfo, char *pEncMsg,
                      unsigned int encMsgLen, SipTrs **ppTrs);
  SipRtn mRecvCallBack(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                       unsigned int encMsgLen);
  SipRtn mSendNotImpleMsg(SipTrsId trsId);
  SipRtn mSendNon2XXACK4NoTrs(SipMsgId rspMsgId, SipTpInfo tpInfo, SipMsgId *pMsgACKId);
  // Sends the ACK and the BYE (0: none) built for a stray 2xx to INVITE, on the tuple it came
  // on, and takes both messages; a retransmission of one ended within 64*T1 gets the ACK only,
  // within kSipTrsStrayAckAgainMax and one a T1; a new one is ended only when lostKey names a
  // call lost at a take-over, not yet ended, and within kSipTrsStrayByeMax BYEs in flight.
  // own: the answer to an INVITE of this node's own that no record could take (no call lost
  // asked for, no budget: its BYE's record is a call's).
  SipRtn mEnd2XX4NoTrs(SipMsgId rspMsgId, SipMsgId ack, SipMsgId bye, SipTpInfo tpInfo,
                       uint64_t lostKey, bool own);
  // The rules above for one stray 2xx, before anything is built for it: a drop is counted and
  // logged here, its cause in mRtn; otherwise its hash and, for a repeat, the one it repeats.
  struct StrayPlan {
    SipStray2XXVerdict mVerdict;
    SipRtn mRtn;
    uint32_t mHash;
    int64_t mNow;
    SipTrsEnded2XX *mAgain;
  };
  StrayPlan mStrayPlan(SipMsgId rspMsgId, uint64_t lostKey, bool own);
  // The record of the 2xx ended within 64*T1 that rspMsgId repeats (its hash into *pHash), or
  // null; nothing counted.
  SipTrsEnded2XX *mEndedOf(SipMsgId rspMsgId, uint32_t *pHash, int64_t now);
  // A stray 2xx the layer above does not act on, counted.
  void mDrop2XX4NoTrs(SipMsgId rspMsgId, const char *why);
  // A stray 300-699 to INVITE not acknowledged (RFC 6026), counted.
  void mDropNon2XX4NoTrs(SipMsgId rspMsgId, unsigned code);
  // Whether key names a call lost at a take-over within kSipTrsStrayLostKeepMs; one past it is
  // forgotten.
  bool mStrayIsLost(uint64_t key, int64_t now);
  // A stray as a failure of the strays' outage: its line when it is the first.
  void mStrayLine(const char *text, SipMsgId rspMsgId);
  // The client transaction of a CANCEL for the INVITE transaction reqTrsId.
  SipRtn mMakeCancelTrs(SipTrsId reqTrsId, void *pUserPtr, SipTrsId *pCancelTrsId);

  // A transport's state change: one that ended terminates the transactions of its chain and
  // releases its record; one that connected sends what its transactions held for it.
  SipRtn mTpTerminated(SipTrsTpData *pTpData, SipTpInfo tpInfo);
  SipRtn mTpStateChanged(SipTrsTpData *pTpData, SipTpInfo tpInfo, SipTpState state);

  // The transport's upcalls (set by the stack entity).
  static void mTpRecvFn(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                        uint32_t encMsgLen);
  static void mTpEventFn(SipEntity *pEntity, SipTpId tpId, SipTpState state, SipTpInfo tpInfo);

  // Resending of the provisional response a server transaction sent last: at T1, then at
  // doubling intervals, until stopped or until the ProvRetrans period reports
  // sipTrsEventProvRetransTimeOut. A second start replaces the running timers.
  SipRtn mSetProvRetrans(SipTrsId trsId);
  SipRtn mResetProvRetrans(SipTrsId trsId);
  // Collection of transactions idle for longer than ttl ms: a repeating timer of checkTmr / 100
  // ms that inspects a share of the table per tick. Switching on again replaces the timer.
  SipRtn mSetGarbageCollect(Boolean on, uint32_t ttl, uint32_t checkTmr);

 private:
  SipRtn mRemove(SipTrs *pTrs);
  // Delivery of a message its transaction passed up: a response loses its top Via under Via
  // control, a 2xx ACK that reached the ended INVITE goes up without transaction.
  SipRtn mDeliver(SipTrs *pTrs, SipTrsId trsId, SipMsgId msgId, char *pEncMsg, uint32_t encMsgLen);
  void mClearKey(SipTrsMsgKey *pKey);
  // By id without a log line: the walks over chains meet ids that may be gone.
  SipTrs *mFindTrsQuiet(SipTrsId trsId);
};

// The key index of a table of n transactions: entries per bucket, the bucket number asked for
// (the index rounds it up to a prime) and the bucket growth step.
void sipTrsPIDSize(uint32_t n, uint32_t *pPerBucket, uint32_t *pBuckets, int32_t *pGrowB);

// The default transaction timer values in ms, by SipTrsTimerType.
extern const uint32_t kSipTrsDftTime[sipTrsTimerMax];

// The timer callback of transaction collection; uFalse stops the timer.
Boolean sipTrsGarbageHandle(BkTTm *bkTTm);

void sipTrsUIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum);
void sipTrsListInTpUIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum);
void sipTrsPIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum);
void sipTrsPIDGrowEachNotiFn(void *pGen, void *pBase, void *pEntry);
