// The dialog record and its companions. A record lives in the dialog segment as one element of
// the record table and is copied to the mate, and other instances of the block, the sync service
// and the S-CSCF store read it: every size and offset below is a storage format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// Cluster (bits 56-63), instance (48-55), low 16 bits of the second (32-47), slot from 1 (0-31).
typedef uint64_t SipDlgId;

constexpr uint32_t kSipDlgUriLen = 128;
constexpr uint32_t kSipDlgTagLen = 64;
constexpr uint32_t kSipDlgCallIdLen = 128;
constexpr uint32_t maxRouteNum = 10;

typedef char SipDlgURI[kSipDlgUriLen];

struct SipDlgEvt;

enum SipDlgState : int32_t {
  sipDlgState_Null = 1,
  sipDlgState_Trying = 2,
  sipDlgState_Completed = 3,
  sipDlgState_Terminated = 4,
};

enum SipDlgType : int32_t {
  sipDlgType_orig = 1,
  sipDlgType_term = 2,
};

enum SipDlgUsage : int32_t {
  sipDlgUsage_None = 0,
  sipDlgUsage_Call = 1,
  sipDlgUsage_Subscription = 2,
  sipDlgUsage_Max = 3,
};

// bit_mask of the record.
enum : uint32_t {
  SipDlgCTX_route_fixed = 0x1,
  SipDlgCTX_recRoute_fixed = 0x2,
  SipDlgCTX_authInfo_present = 0x4,
  SipDlgCTX_refer_seen = 0x8,
  SipDlgCTX_inHash = 0x10,
  SipDlgCTX_confirmed = 0x20,
};

// The authentication vector a dialog checks the peer's credentials against.
struct SipDlgAuthInfo {
  char mPrid[128];
  char mRealm[128];
  uint8_t mXresChosen;  // 0 XRES, 1 password, 2 HA1, 4 the operator's MD5 response
  char mXres[40];       // binary for XRES, text otherwise
  uint16_t mXresLen;
  char mAuthInfo[64];  // RAND and AUTN
  uint16_t mAuthInfoLen;
  SipDigestAlg mAlg;
  uint8_t mQopCnt;
  SipDigestQop mQop[2];
  char mNonce[128];
  char mOpaque[128];
  char mIk[20];
  uint16_t mIkLen;
  char mCk[20];
  uint16_t mCkLen;
  uint32_t mNonceCnt;
};

// The key of a dialog in the key index and of a message in lookups. Always built on a zeroed
// record: the index hashes and compares all of its bytes.
struct SipDlgKey {
  SipDlgURI mRoute[maxRouteNum];  // entries from mRouteNum on are zero
  uint32_t mRouteNum;
  char mCallID[kSipDlgCallIdLen];
  char mLocalTag[kSipDlgTagLen];
  char mRemoteTag[kSipDlgTagLen];
};

// The copy of a dialog handed to a usage.
struct SipDlgInfo {
  SipDlgState mState;
  SipDlgType mType;
  char mCallID[kSipDlgCallIdLen];
  char mLocalTag[kSipDlgTagLen];
  char mRemoteTag[kSipDlgTagLen];
  SipDlgURI mLocalURI;
  SipDlgURI mRemoteURI;
  SipDlgURI mLocalTargetURI;
  SipDlgURI mRemoteTargetURI;
  SipTpInfo mNextHop;
  SipDlgURI mRouteSet[maxRouteNum];
  uint32_t mRouteSetNum;
  uint32_t mLocalCSeq;
  uint32_t mRemoteCSeq;
  uint32_t mInitInvCSeq;
};

// What a usage gives to create an originating dialog.
struct SipDlgCreateInfo {
  char mCallID[kSipDlgCallIdLen];
  char mLocalTag[kSipDlgTagLen];
  SipDlgURI mLocalURI;
  SipDlgURI mRemoteURI;
  SipDlgURI mLocalTargetURI;
  SipDlgURI mReqURI;
  uint32_t mLocalCSeq;
};

// One dialog. A plain record without virtual operations, built all zero. The usage values are
// the usages' context ids, never dereferenced here; they are kept as 64-bit numbers so that the
// record reads the same in every process.
class SipDlgCTX {
 public:
  SipDlgId mDlgId;  // 0 once the dialog is deleted
  SipDlgState mDlgState;
  SipDlgType mDlgType;
  uint32_t bit_mask;
  char mCallID[kSipDlgCallIdLen];
  char mLocalTag[kSipDlgTagLen];
  char mRemoteTag[kSipDlgTagLen];
  SipDlgURI mLocalURI;
  SipDlgURI mRemoteURI;
  SipDlgURI mLocalTargetURI;
  SipDlgURI mRemoteTargetURI;  // the Request-URI of in-dialog requests
  SipDlgURI mReqURI;
  uint32_t mLocalCSeq;
  uint32_t mRemoteCSeq;
  uint32_t mInitInvCSeq;
  Boolean mCallBind;
  uint64_t mCallUsage;
  Boolean mSubsBind;
  uint64_t mSubsUsage;
  SipTpInfo mTpInfo;  // the next hop
  uint32_t mTDlgId;   // the process-local transaction context; 0: none
  SipDlgURI mRouteSet[maxRouteNum];
  uint32_t mRouteNum;
  SipDlgURI mRecRouteSet[maxRouteNum];  // the Route values of the peer's requests: key part
  uint32_t mRecRouteNum;
  SipDlgAuthInfo mAuthInfo;

  SipDlgCTX() { mClean(); }

  void mClean();
  SipRtn mBindUsage(SipDlgUsage usage, void *usageInfo, Boolean checkUsage);
  // Deletes the dialog when no usage is left bound.
  SipRtn mUnbindUsage(SipDlgUsage usage);
  void mSync();
  void mMakeHashKey(SipDlgKey *pKey);
  SipRtn mInsertToHash(unsigned char clustID);
  SipRtn mDeleteInHash(unsigned char clustID);
  // A message sent (isSend uTrue) or received in the dialog: CSeq check, target refresh, state,
  // tags, route sets, key index, CSeq numbers and flags, then replication.
  SipRtn mUpdateDlgCtx(SipDlgEvt *pEVT, Boolean isSend);
  SipRtn mConstructRoute(SipMsgId msgId, SipMsgType msgType, SipRspCls rspCls);

  // In-dialog messages and what a usage may read or set of its dialog.
  SipRtn mMakeReq(SipMethod method, SipMsgId *pMsgId);
  // The request itself, from the record's Call-ID, URIs, tags and route set, to target with
  // that CSeq number: every in-dialog request, and the ACK and BYE of a 2xx no dialog holds.
  SipRtn mBuildReq(SipMethod method, const char *target, uint32_t cseq, SipMsgId *pMsgId) const;
  // cseq 0: the oldest server transaction of the method.
  SipRtn mMakeResp(SipMethod method, uint16_t respCode, SipMsgId *pMsgId, uint32_t cseq,
                   const char *reason);
  SipRtn mGetInfo(SipDlgInfo *info);
  SipRtn mChgNextHop(SipTpInfo tpInfo, Boolean chgFlag);
  SipRtn mSetLocalTargetURI(const char *targetURI);
  SipRtn mSetLocalTag(const char *tag);
  SipRtn mSetLocalSeq(uint32_t cseq);

  // Digest challenge of the peer and check of its credentials.
  SipRtn mSetAuthInfo(const SipAuthInfo *authInfo);
  SipRtn mAddAuthHeader(SipMsgId msgId, uint16_t respCode);
  SipRtn mCheckAuth(SipMsgId msgId);

  // Counts as written by another process may exceed the arrays: read them through these.
  uint32_t mRouteCount() const { return mRouteNum < maxRouteNum ? mRouteNum : maxRouteNum; }
  uint32_t mRecRouteCount() const {
    return mRecRouteNum < maxRouteNum ? mRecRouteNum : maxRouteNum;
  }
};

static_assert(std::is_standard_layout<SipDlgAuthInfo>::value &&
                  std::is_trivially_copyable<SipDlgAuthInfo>::value,
              "SipDlgAuthInfo lies in shared memory");
static_assert(
    sizeof(SipDlgAuthInfo) == 688 && offsetof(SipDlgAuthInfo, mXresChosen) == 256 &&
        offsetof(SipDlgAuthInfo, mXres) == 257 && offsetof(SipDlgAuthInfo, mXresLen) == 298 &&
        offsetof(SipDlgAuthInfo, mAuthInfo) == 300 &&
        offsetof(SipDlgAuthInfo, mAuthInfoLen) == 364 && offsetof(SipDlgAuthInfo, mAlg) == 368 &&
        offsetof(SipDlgAuthInfo, mQopCnt) == 372 && offsetof(SipDlgAuthInfo, mQop) == 376 &&
        offsetof(SipDlgAuthInfo, mNonce) == 384 && offsetof(SipDlgAuthInfo, mOpaque) == 512 &&
        offsetof(SipDlgAuthInfo, mIk) == 640 && offsetof(SipDlgAuthInfo, mIkLen) == 660 &&
        offsetof(SipDlgAuthInfo, mCk) == 662 && offsetof(SipDlgAuthInfo, mCkLen) == 682 &&
        offsetof(SipDlgAuthInfo, mNonceCnt) == 684,
    "SipDlgAuthInfo layout");

static_assert(std::is_standard_layout<SipDlgKey>::value &&
                  std::is_trivially_copyable<SipDlgKey>::value,
              "SipDlgKey lies in shared memory");
static_assert(sizeof(SipDlgKey) == 1540 && offsetof(SipDlgKey, mRouteNum) == 1280 &&
                  offsetof(SipDlgKey, mCallID) == 1284 && offsetof(SipDlgKey, mLocalTag) == 1412 &&
                  offsetof(SipDlgKey, mRemoteTag) == 1476,
              "SipDlgKey layout");

static_assert(std::is_standard_layout<SipDlgCTX>::value &&
                  std::is_trivially_copyable<SipDlgCTX>::value,
              "SipDlgCTX lies in shared memory");
static_assert(
    sizeof(SipDlgCTX) == 4384 && offsetof(SipDlgCTX, mDlgState) == 8 &&
        offsetof(SipDlgCTX, mDlgType) == 12 && offsetof(SipDlgCTX, bit_mask) == 16 &&
        offsetof(SipDlgCTX, mCallID) == 20 && offsetof(SipDlgCTX, mLocalTag) == 148 &&
        offsetof(SipDlgCTX, mRemoteTag) == 212 && offsetof(SipDlgCTX, mLocalURI) == 276 &&
        offsetof(SipDlgCTX, mRemoteURI) == 404 && offsetof(SipDlgCTX, mLocalTargetURI) == 532 &&
        offsetof(SipDlgCTX, mRemoteTargetURI) == 660 && offsetof(SipDlgCTX, mReqURI) == 788 &&
        offsetof(SipDlgCTX, mLocalCSeq) == 916 && offsetof(SipDlgCTX, mRemoteCSeq) == 920 &&
        offsetof(SipDlgCTX, mInitInvCSeq) == 924 && offsetof(SipDlgCTX, mCallBind) == 928 &&
        offsetof(SipDlgCTX, mCallUsage) == 936 && offsetof(SipDlgCTX, mSubsBind) == 944 &&
        offsetof(SipDlgCTX, mSubsUsage) == 952 && offsetof(SipDlgCTX, mTpInfo) == 960 &&
        offsetof(SipDlgCTX, mTDlgId) == 1124 && offsetof(SipDlgCTX, mRouteSet) == 1128 &&
        offsetof(SipDlgCTX, mRouteNum) == 2408 && offsetof(SipDlgCTX, mRecRouteSet) == 2412 &&
        offsetof(SipDlgCTX, mRecRouteNum) == 3692 && offsetof(SipDlgCTX, mAuthInfo) == 3696,
    "SipDlgCTX layout");

static_assert(sizeof(SipDlgInfo) == 2236 && offsetof(SipDlgInfo, mNextHop) == 776 &&
                  offsetof(SipDlgInfo, mRouteSet) == 940 &&
                  offsetof(SipDlgInfo, mRouteSetNum) == 2220 &&
                  offsetof(SipDlgInfo, mInitInvCSeq) == 2232,
              "SipDlgInfo layout");
static_assert(sizeof(SipDlgCreateInfo) == 708 && offsetof(SipDlgCreateInfo, mLocalURI) == 192 &&
                  offsetof(SipDlgCreateInfo, mReqURI) == 576 &&
                  offsetof(SipDlgCreateInfo, mLocalCSeq) == 704,
              "SipDlgCreateInfo layout");
