// Types of the SIP stack shared by the message model, the stack entity and the SIP managers:
// the result of every operation (SipRtn), the transaction users, the HA state of a cluster,
// the capacities handed over at start and the authentication vectors of a subscriber.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// The result of every operation of the message model, the stack and the SIP managers.
enum SipRtn : int32_t {
  sipRtn_OK = 0,
  sipRtn_NotExist = 1,
  sipRtn_Exist = 2,
  sipRtn_Already = 3,
  sipRtn_Unexpected = 4,
  sipRtn_UnknownType = 5,
  sipRtn_BadArg = 6,
  sipRtn_InvalParam = 7,
  sipRtn_NotAlloc = 8,
  sipRtn_NotFree = 9,
  sipRtn_NotInit = 10,
  sipRtn_NotGenSet = 11,
  sipRtn_ResourceLimit = 12,
  sipRtn_BadState = 13,
  sipRtn_SysOperFail = 14,
  sipRtn_NoApp = 15,
  sipRtn_DecodeErr = 16,
  sipRtn_EncodeErr = 17,
  sipRtn_Unknown = 18,
  sipRtn_InternalErr = 19,
  sipRtn_BuffOverflow = 20,
  sipRtn_CallBkErr = 21,
  sipRtn_NotSupport = 22,
  sipRtn_InvalidMsgSize = 23,
  sipRtn_InvalidMsg = 24,
  sipRtn_Unauthorized = 25,
  sipRtn_DbErr = 26,
  sipRtn_TransportFail = 27,
  sipRtn_ProtocolErr = 28,
  sipRtn_AuthErr = 29,
};

enum SipUserType : int32_t {
  sipUserType_None = 0,
  sipUserType_App = 1,
  sipUserType_RegCore = 2,
  sipUserType_Dialog = 3,
};

enum SipHaStatus : int32_t {
  sipHaStatus_Init = 1,
  sipHaStatus_Active = 2,
  sipHaStatus_Standby = 3,
};

// The capacities the application hands to the stack at start, copied whole into the entity.
struct SipCapaInfo {
  uint32_t mInitTpNum;
  uint32_t mInitTrsNum;
  uint32_t mInitMsgNum;  // message slots the message store reserves at start
  uint32_t mMaxBindNum;
  key_t mRegShmKey;
  int32_t mRegTableId[1];
  uint32_t mMaxCallNum;
  key_t mCallShmKey;
  int32_t mCallTableId[1];
  uint32_t mMaxSubsNum;
  key_t mSubsShmKey;
  int32_t mSubsTableId[1];
  key_t mDlgShmKey;
  int32_t mDlgTableId[3];
  uint8_t mInstID;
  void *mCsmHandler;  // carried and printed only
  void *mGssHandler;  // the sync-service client
  uint32_t mClustNum;
  uint32_t mClustIDs[2];
  Boolean mCreateShm;
};

// The general message counters of a stack.
struct SipStatGenValue {
  uint32_t mReceived;
  uint32_t mSent;
  uint32_t mDecodingFail;  // received texts that did not decode
  uint32_t mSendFail;
  uint32_t mRetransR;  // received retransmissions
  uint32_t mRetransS;  // sent retransmissions
};

constexpr uint32_t kSipStatRowNum = 18;      // method value - 1; rows 16 and 17 have no method
constexpr uint32_t kSipStatCodeColNum = 54;  // column 0 requests, then the status codes
constexpr uint32_t kSipStatClsColNum = 6;    // response class - 1

// The message statistics of a stack. The application hands the record to a peer as it
// stands, in host byte order: its layout is a message format.
struct SipStatValue {
  SipStatGenValue mGeneral;
  uint32_t mReceived[kSipStatRowNum][kSipStatCodeColNum];
  uint32_t mSent[kSipStatRowNum][kSipStatCodeColNum];
  uint32_t mClsReceived[kSipStatRowNum][kSipStatClsColNum];
  uint32_t mClsSent[kSipStatRowNum][kSipStatClsColNum];
};

static_assert(sizeof(SipStatGenValue) == 24, "SipStatGenValue");
static_assert(sizeof(SipStatValue) == 8664 && offsetof(SipStatValue, mReceived) == 24 &&
                  offsetof(SipStatValue, mSent) == 24 + 3888 &&
                  offsetof(SipStatValue, mClsReceived) == 24 + 2 * 3888 &&
                  offsetof(SipStatValue, mClsSent) == 24 + 2 * 3888 + 432,
              "SipStatValue");

// The algorithm of an authentication vector; not the DigestAlg of a digest header.
enum SipDigestAlg : int32_t {
  sipDigestAlg_Unknown = 0,
  sipDigestAlg_MD5 = 1,
  sipDigestAlg_MD5_sess = 2,
  sipDigestAlg_AKAv1_MD5 = 3,
  sipDigestAlg_AKAv1_MD5_sess = 4,
  sipDigestAlg_MD5_ZQ = 5,
  sipDigestAlg_Max = 6,
};

enum SipDigestQop : int32_t {
  sipDigestQop_None = 0,
  sipDigestQop_Auth = 1,
  sipDigestQop_Auth_int = 2,
};

// One authentication vector of a subscriber. The registrar keeps five of them in a binding in
// shared memory and the application stores them as raw bytes: the layout is a storage format.
struct SipAuthInfo {
  char mPrid[128];  // private identity
  char mRealm[128];
  SipDigestAlg mAlg;
  uint8_t mQopCnt;
  SipDigestQop mQop[2];
  union {
    struct {
      char mAuthInfo[64];  // RAND and AUTN
      uint16_t mAuthInfoLen;
      char mXres[40];
      uint16_t mXresLen;
      char mIk[20];
      uint16_t mIkLen;
      char mCk[20];
      uint16_t mCkLen;
    } digestAKA;
    struct {
      uint8_t mChosen;  // 0 password, 1 HA1
      union {
        char mPasswd[41];
        char mHA1[33];
      } u;
    } digestMD5;
    struct {
      char mNonce[128];
      uint16_t mNonceLen;
      char mResponse[33];
    } digestMD5ZQ;
  } u;
};

static_assert(sizeof(SipAuthInfo) == 436, "SipAuthInfo");
static_assert(offsetof(SipAuthInfo, mAlg) == 256 && offsetof(SipAuthInfo, mQopCnt) == 260 &&
                  offsetof(SipAuthInfo, mQop) == 264 && offsetof(SipAuthInfo, u) == 272,
              "SipAuthInfo head");
static_assert(offsetof(SipAuthInfo, u.digestAKA.mXres) == 272 + 66 &&
                  offsetof(SipAuthInfo, u.digestAKA.mXresLen) == 272 + 106 &&
                  offsetof(SipAuthInfo, u.digestAKA.mCkLen) == 272 + 150 &&
                  offsetof(SipAuthInfo, u.digestMD5.u) == 272 + 1 &&
                  offsetof(SipAuthInfo, u.digestMD5ZQ.mResponse) == 272 + 130,
              "SipAuthInfo union");
