// The information record of a BCSM event and the classes of event ids. The class is in the
// upper 32 bits of an id; the readers of an event go by its class, the record's selector only
// names the member filled.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"

// Ids of the SIP managers' contexts: 64-bit.
typedef uint64_t SipRegBindId;
typedef uint64_t SipCallId;
typedef uint64_t SipSubsId;

// Event classes (upper 32 bits of an event id).
constexpr uint64_t bcmEvtClass_Tr = 0x1;
constexpr uint64_t bcmEvtClass_Reg = 0x2;
constexpr uint64_t bcmEvtClass_Subs = 0x4;
constexpr uint64_t bcmEvtClass_Call = 0x8;
constexpr uint64_t bcmEvtClass_Nrc = 0x10;
constexpr uint64_t bcmEvtClass_Timer = 0x20;
constexpr uint64_t bcmEvtClass_Cx = 0x40;
constexpr uint64_t bcmEvtClass_Qm = 0x80;
constexpr uint64_t bcmEvtClass_Opt = 0x100;
constexpr uint64_t bcmEvtClass_Pa = 0x200;
constexpr uint64_t bcmEvtClass_IPSec = 0x400;
constexpr uint64_t bcmEvtClass_Alg = 0x500;

// mChosen of BcmEvtInfo_.
constexpr uint32_t bcmEvtInfo_SipTr_Chosen = 1;
constexpr uint32_t bcmEvtInfo_SipReg_Chosen = 2;
constexpr uint32_t bcmEvtInfo_SipCall_Chosen = 3;
constexpr uint32_t bcmEvtInfo_SipSubs_Chosen = 4;
constexpr uint32_t bcmEvtInfo_Nrc_Chosen = 5;
constexpr uint32_t bcmEvtInfo_Cx_Chosen = 7;
constexpr uint32_t bcmEvtInfo_Opt_Chosen = 8;
constexpr uint32_t bcmEvtInfo_Pa_Chosen = 9;

// The four SIP members begin alike: their own id, then message, transport, method and status.
struct BcmSipTrEvtInfo_ {
  SipTrsId mTrsId;
  SipMsgId mMsgId;  // 0 for transaction events
  SipTpInfo *mTpInfo;
  SipMethod mMethod;
  uint16_t mRspCode;  // of a response, else 0
  SipRspCls mRspCls;
};
struct BcmSipRegEvtInfo_ {
  SipRegBindId mBindId;
  SipMsgId mMsgId;
  SipTpInfo *mTpInfo;
  SipMethod mMethod;
  uint16_t mRspCode;
  SipRspCls mRspCls;
};
struct BcmSipCallEvtInfo_ {
  SipCallId mCallId;
  SipMsgId mMsgId;
  SipTpInfo *mTpInfo;
  SipMethod mMethod;
  uint16_t mRspCode;
  SipRspCls mRspCls;
  void *mCallEvtInfo;
};
struct BcmSipSubsEvtInfo_ {
  SipSubsId mSubsId;
  SipMsgId mMsgId;
  SipTpInfo *mTpInfo;
  SipMethod mMethod;
  uint16_t mRspCode;
  SipRspCls mRspCls;
  void *mSubsEvtInfo;
  uint64_t mBindId;  // the context id
};
// The IPC members point at the body of the received message.
struct BcmNrcEvtInfo_ {
  void *mMsg;
};
typedef BcmNrcEvtInfo_ BcmCxEvtInfo_;
typedef BcmNrcEvtInfo_ BcmOptEvtInfo_;
typedef BcmNrcEvtInfo_ BcmPaEvtInfo_;
typedef BcmNrcEvtInfo_ BcmAlgEvtInfo_;
struct BcmQmEvtInfo_ {
  void *mMsg;
  uint32_t mSeqNum;
  Boolean isCallforReg;
};
struct BcmTimerEvtInfo_ {};

struct BcmEvtInfo_ {
  uint32_t mChosen;
  union {
    BcmSipTrEvtInfo_ mSipTr;
    BcmSipRegEvtInfo_ mSipReg;
    BcmSipCallEvtInfo_ mSipCall;
    BcmSipSubsEvtInfo_ mSipSubs;
    BcmNrcEvtInfo_ mNrc;
    BcmCxEvtInfo_ mCx;
    BcmQmEvtInfo_ mQm;
    BcmOptEvtInfo_ mOpt;
    BcmPaEvtInfo_ mPa;
    BcmAlgEvtInfo_ mAlg;
    BcmTimerEvtInfo_ mTimer;
  } u;
};
typedef BcmEvtInfo_ BcmEvtInfo;

// The name of an event id, or "0x%016lx"; a static buffer valid until the next call.
const char *STR_BcmEvtId(uint64_t evtId);
