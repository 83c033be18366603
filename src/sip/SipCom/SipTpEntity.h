// The transport layer of a SIP stack: the table of transport objects, their ids and tuples,
// and the upcalls to the layers around it. The process runs it in relay mode: text comes in
// through sipTpPushMsg on the one relay transport and leaves through the relay function.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkNet.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkUDP.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

typedef void (*SipTpRecvMsgFn)(SipEntity *entity, SipMsgId msgId, SipTpInfo tpInfo, char *text,
                               uint32_t length);
typedef void (*SipTpEventFn)(SipEntity *entity, SipTpId tpId, SipTpState state, SipTpInfo tpInfo);
typedef void (*SipTpRelayFn)(SipEntity *entity, SipTpId tpId, SipTpInfo tpInfo, char *text,
                             uint32_t length);
typedef void (*SipTpEventFnForDF)(SipEntity *entity, SipTpId tpId, SipTpInfo tpInfo, char *text,
                                  uint32_t length);

constexpr uint32_t kSipTpBuffLen = 65536;
constexpr uint32_t kSipTpGlobalTermMs = 32000;  // period of the idle check
constexpr uint32_t kSipEncBuffLen = 18432;      // encode buffer of a message send
// How long a stack-owned TCP connection may take to send one message, from its first octet:
// 64*T1, past which the sender's own transaction has timed out anyway.
constexpr uint32_t kSipTpMsgLimitMs = 32000;

// How far framing got in the text buffered for one message, so that each read is searched
// only where it added text.
struct SipTpFrameScan {
  uint32_t mSearched;  // octets of the message searched for the empty line, without finding it
  uint32_t mWhole;     // the message's whole length once its header part is in, else 0
};

class SipTpEntity;

// One way of carrying SIP text; lives by value in a slot of the transport table, cleared and
// set up there (constructor and destructor do nothing).
class SipTp {
 public:
  uint32_t mUid;
  SipTpEntity *mTpEntity;
  BkCTCPEntity *mBkCTCPEntity;
  BkWorld *mWorld;
  SipTpState mTpState;
  SipTpInfo mTpInfo;
  SipProtocol mProtocol;
  char mBuffer[kSipTpBuffLen];
  uint32_t mBuffUsedLen;
  SipTpFrameScan mFrameScan;
  int64_t mFrameSinceNs;  // when the message in mBuffer began (monotonic), 0 with none
  uint32_t mFrameTmrId;   // the timer that closes a connection whose message stays unfinished
  union {
    BkCTCPConn *mTCPConn;
    BkUDP *mUDPConn;
  } u;
  uint32_t mTerminateTmrId;
  uint32_t mGlobalTermTmrId;
  Boolean mIsUsedTp;
  void *mUserPtr;
  Boolean mTracOn;
  Boolean mIsPermanent;

  SipRtn mInitTp(SipTpEntity *pTpEntity, SipTpInfo *pTpInfo, void *pUserPtr);
  SipRtn mReadPkt(char *pkt, uint32_t pktLen, BkAddr *pAddr, SipTpInfo *pTpInfo);
  SipRtn mSendEncMsg(char *pEncMsg, uint32_t encMsgLen, SipTpInfo *pTpInfo);
  SipRtn mSendTLS(char *pEncMsg, uint32_t encMsgLen);
  SipRtn mTermTp();
  SipRtn mMoveToConnectState(SipTpInfo *pTpInfo);
  SipRtn mMoveToCancelState();
  SipRtn mMoveToCloseState();
  SipRtn mMoveToOverflowState();
  SipRtn mSetTimer(Boolean isGlobal);
  SipRtn mCancelTimer(Boolean isGlobal);
  // Reports the current state to the application's callback, then to the transaction layer.
  void mReportState();
  // Stack-owned sockets, opened only outside relay mode.
  SipRtn mInitServer();
  SipRtn mInitUDP();
  SipRtn mInitTCPServer();
  SipRtn mInitTCPClient();
  SipRtn mSendUDP(char *pEncMsg, uint32_t encMsgLen, SipTpInfo *pTpInfo);
  SipRtn mSendTCP(char *pEncMsg, uint32_t encMsgLen);
};

GEN_ARRAY_DECLARE(SipTpArray, SipTp);

class SipTpEntity {
 public:
  uint32_t mMaxTpNum = 0;
  BkWorld *mBkWorld = nullptr;
  BkCTCPEntity *mBkCTCPEntity = nullptr;
  SipEntity *mEntity = nullptr;
  Boolean mIsValid = uFalse;
  Boolean mIsRelay = uFalse;
  SipTpId mRelayTpId = 0;
  SipTpArray *mTpArray = nullptr;
  uint32_t mReadBuffLen = 0;
  uint32_t mReceiveNum = 0;
  Boolean mTraceOn = uFalse;
  Boolean mTcpTraceOn = uFalse;
  Boolean mUdpTraceOn = uFalse;
  Boolean mTlsTraceOn = uFalse;
  uint32_t mTermTimerValue = 0;
  Boolean mIsUsedTerminateTimer = uFalse;
  SipStatValue *mStatValue = nullptr;
  void *mUserPtr = nullptr;
  SipTpRecvMsgFn mTpRecvFn = nullptr;
  SipTpEventFn mTpEventFn = nullptr;
  SipTpRelayFn mRelayFn = nullptr;
  SipTpEventFn mTpEventFnForApp = nullptr;
  SipTpEventFnForDF mTpEventFnForDF = nullptr;

  SipTpEntity(SipEntity *pEntity, BkWorld *pWorld, uint32_t maxTpNum);
  ~SipTpEntity();
  SipTpEntity(const SipTpEntity &) = delete;
  SipTpEntity &operator=(const SipTpEntity &) = delete;

  SipTp *mFindTp(SipTpInfo *pTpInfo);
  SipTp *mFindTp(SipTpId tpId);
  SipRtn mCreateTp(SipTpInfo *pTpInfo, SipTp **ppTp, Boolean isRelay);
  SipRtn mDeleteTp(SipTp *pTp);
  SipRtn mSetViaReceived(SipMsgId msgId, const char *pRemoteAddr);
  SipRtn mCreateTcpGClient(BkCTCPEntity *pCTCPEntity, BkCTCPConn *pCTCPConn, SipTpInfo *pTpInfo,
                           SipTp **ppTp);

 private:
  SipRtn mInitTpEntity();
  SipRtn mInitTpArray();
  SipTp *mTakeSlot();
};

// Normalises a tuple in place: bytes after each host text's end cleared, and an empty host
// text goes with host type unspec and port 0. Always sipRtn_OK.
SipRtn sipUtilFillTpInfo(SipTpInfo *pTpInfo);

// The name of a transport state as the transport's log lines show it.
const char *sipTpStateName(SipTpState state);

// Handlers of the stream entity for stack-owned TCP connections.
void sipCTCPHandleRecvFn(BkCTCPEntity *pTCPEntity, BkCTCPConn *pTCPConn, char *pReadPkt,
                         unsigned int pktLen);
void sipCTCPHandleEventFn(BkCTCPEntity *pTCPEntity, BkCTCPConn *pTCPConn, BkCTCPState state);
// How the octets read so far on a stream split into messages (RFC 3261 7.5, 18.3).
enum SipTpFrame { sipTpFrame_More, sipTpFrame_Whole, sipTpFrame_Bad };
// In text[0, len): *skip octets of CR and LF that come before a message, then, when Whole, a
// message of *msgLen octets: its header part up to the empty line and the body its
// Content-Length counts (none: no body). Bad: a header part longer than a message may be, a
// Content-Length that is no count or given twice with two counts, a message too long.
// With scan, the text after the skipped octets must begin as it did at the last call with the
// same scan, which then resumes where that call stopped; Whole clears it for the next message.
SipTpFrame sipTpFrameStream(const char *text, uint32_t len, uint32_t *skip, uint32_t *msgLen,
                            SipTpFrameScan *scan = nullptr);
// Octets stream framing has examined since the process began: what peers' reads cost it.
uint64_t sipTpFrameExamined();
// Takes a whole message of a stream, in the transport's buffer; false when the transport must
// not be read any more.
typedef bool (*SipTpStreamUpFn)(void *ctx, const char *msg, uint32_t len);
enum SipTpStreamRtn { sipTpStream_Read, sipTpStream_Gone, sipTpStream_Bad };
// Adds a read of a stream to what tp buffers and hands each whole message to up, in order
// (*delivered: whether any). Read: all of it taken; Gone: up said stop; Bad: the stream cannot
// be framed any more. The buffer is moved only after up returns, so up may read it in place.
SipTpStreamRtn sipTpStreamRead(SipTp *tp, const char *pkt, uint32_t pktLen, SipTpStreamUpFn up,
                               void *ctx, bool *delivered);
// Takes the transport off a stream connection (the stream entity's setter refuses null).
void sipTpForgetConn(BkCTCPConn *pConn);
// Handlers of a stack-owned UDP endpoint.
void sipUDPHandleRecvFn(BkUDP *pUDPConn, BkUDPRecvInfo *pRecvInfo);
void sipUDPHandleEventFn(BkUDP *pUDPConn, BkUDPState state);
// Address family of a host type, and back.
BkIPvMode sipTpIPvModeOf(SipHostType type);
SipHostType sipTpHostTypeOf(BkIPvMode mode);

void tpGrowNotifyFn(void *pGen, int32_t oldMaxEleNum);
Boolean globalTermTimerCallBk(BkTTm *pTTm);
Boolean termTimerCallBk(BkTTm *pTTm);
