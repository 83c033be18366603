// The charging record: the body of CSCF_nfChargingInfo to the charging block VARA, one per
// charged event. The layout is a wire format shared with that block: host byte order, natural
// alignment, every offset pinned below.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipMsgType.h"

// Lays out one charged event as a flat block: identity and party numbers first, then times and
// release causes, the SIP texts, and nested parts for charging addresses, server capabilities and
// application servers. Lists are a count followed by an array of fixed size, so a reader takes the
// count first and stays within the array. Texts have fixed widths too, so every record has the
// same size whatever it carries. The assertions at the end stop the build when a size or position
// moves, because the receiving block relies on the same numbers.
constexpr uint32_t CSCF_nfChargingInfo = 0x3950e2a;

// Numbering starts at 1, so a zeroed record names no ticket type. The fixed 32-bit base keeps the
// field at four bytes in the record.
enum B_CallTicketType : int32_t {
  CallTicketType_EVENT = 1,
  CallTicketType_START = 2,
  CallTicketType_INTERIM = 3,
  CallTicketType_STOP = 4,
  CallTicketType_ATTEMPT = 5,
  CallTicketType_CANCEL = 6,
  B_CallTicketType_Max = 7,
};

// Zero is a real value here: a record cleared and never given a location reads as cdrLoc_S_CSCF.
enum B_cdrLoc : int32_t {
  cdrLoc_S_CSCF = 0,
  cdrLoc_P_CSCF = 1,
  cdrLoc_I_CSCF = 2,
  cdrLoc_MRFC = 3,
  cdrLoc_MGCF = 4,
  cdrLoc_BGCF = 5,
  cdrLoc_AS = 6,
  cdrLoc_UE = 7,
  B_cdrLoc_Max = 8,
};

enum B_CallLogType : int32_t {
  CallLogType_Out_Call = 1,
  CallLogType_In_Call = 2,
  CallLogType_Sub_Call = 3,
  B_CallLogType_Max = 4,
};

enum B_UEType : int32_t {
  UEType_RuQT = 1,
  UEType_Biz = 2,
  B_UEType_Max = 3,
};

enum B_DisconResType : int32_t {
  DisconResType_Unknown = 0,
  DisconResType_Orig_Recovery = 1,
  DisconResType_Term_Recovery = 2,
  DisconResType_Unusual_Termintion = 3,
  DisconResType_Operator_Recovery = 4,
  DisconResType_Sys_Recovery = 5,
  DisconResType_Svc = 6,
  DisconResType_QoS = 7,
  B_DisconResType_Max = 8,
};

// These are plain numbers, not flags: 3 happens to equal audio plus video, but 5 is a reserved
// value and not audio plus image.
enum B_MediaType : int32_t {
  MediaType_NONE = 0,
  MediaType_Audio = 1,
  MediaType_Video = 2,
  MediaType_AudioVideoMix = 3,
  MediaType_Image = 4,
  MediaType_Resv1 = 5,
  MediaType_Resv2 = 6,
  B_MediaType_Max = 7,
};

// Five texts of 128 bytes and one of 16 make the 656 bytes asserted below; having only characters,
// the struct needs no padding.
struct ChargingVectorInfo {
  char mOrigIOI[128];
  char mTermIOI[128];
  char mICID[128];
  char mGCID[128];
  char mGGSN[128];
  char mCha[16];
};

struct ChargingFnInfo {
  char mActCCF[128];  // primary collection function
  char mStdCCF[128];  // secondary collection function
  char mActECF[128];  // primary event charging function
  char mStdECF[128];  // secondary event charging function
};

// The count and names take 4 + 3 * 128 = 388 of the 1744 bytes, leaving 1356 for mCapInfo.
// mServerNameNum must not exceed 3, the rows of mServerName.
struct ServerCapInfo {
  T_capaInfo mCapInfo;
  uint32_t mServerNameNum;
  char mServerName[3][128];
};

// One entry is 128 + 128 + 4 + 2 * 128 = 516 bytes, and mAsCalledURINum may be at most 2.
struct ASInfo {
  char mAsURI[128];
  char mASServiceInfo[128];
  uint32_t mAsCalledURINum;
  char mAsCalledURI[2][128];
};

// The record holds seven stamps, 112 bytes. On a platform with a smaller timeval every field
// behind mTrsTime would move.
static_assert(sizeof(timeval) == 16, "time stamps are two 64-bit words");

// The record. The SIP part, mSIPMethod to mSdp, is filled from the charged message.
struct CSCF_ChargingInfo_NF {
  B_CallTicketType mCallTicketType;
  // One padding byte follows, since mSystemId needs an even offset; three more follow mInstId at 8
  // to bring mCdrLoc to 12. Assigning the fields does not set these bytes, only clearing the whole
  // record does.
  uint8_t mVClustId;
  uint16_t mSystemId;
  uint8_t mInstId;
  B_cdrLoc mCdrLoc;
  SipAddress mIncomingEntIP;
  SipAddress mOutgoingEntIP;  // all zero when there is none
  B_CallLogType mCallLogType;
  // Needs an offset divisible by 8, so the four bytes after mCallLogType, 172 to 175, are padding.
  uint64_t mCtxId;
  int32_t mCallDir;  // B_bcsmDir: originating 0, terminating 1
  B_UEType mUEType;
  char mRxCallingPartyNum[128];
  char mTxCallingPartyNum[128];
  char mRxCalledPartyNum[128];
  char mTxCalledPartyNum[128];
  timeval mTrsTime[2];   // request, final response
  // Entries are told apart by index alone, so the order is part of the format. The five take 80
  // bytes, from 736 to 816.
  timeval mCallTime[5];  // start, setup, alert, answer, disconnect
  B_DisconResType mDisconnectReason;
  int32_t mCauseType;      // B_causeType
  int32_t mQ850Cause;      // B_q850Cause
  int32_t mFailCode;       // B_failCode
  int32_t mSipStatusCode;  // B_sipStatusCode
  uint32_t mPCRFRejectCode;
  // Room for nine letters and a terminator: SUBSCRIBE just fits. Two padding bytes follow, 850 and
  // 851.
  char mSIPMethod[10];
  uint32_t mSIPResponse;
  char mEvent[20];
  uint32_t mExpires;
  char mContentType[32];
  uint32_t mContentLength;
  char mContentDisposition[32];
  char mReqUri[128];
  char mUserSessionID[128];
  char mFrom[128];
  char mTo[128];
  // Half the width of mFrom and mTo, so a text that fits there may not fit here.
  char mContact[64];
  char mPZQUEIP[64];
  // Number of rows in use in the array that follows, here at most 2; mPAssociatedURINum may reach
  // 3.
  uint32_t mCallingPAssertedIDNum;
  char mCallingPAssertedID[2][128];
  uint32_t mCalledPAssertedIDNum;
  char mCalledPAssertedID[2][128];
  uint32_t mPAssociatedURINum;
  char mPAssociatedURI[3][128];
  char mPAccessNetworkInfo[128];
  char mAcceptContact[128];
  B_MediaType mSdpMediaType;
  // Takes its full 4096 bytes in every record, more than a third of the total, however short the
  // body is.
  char mSdp[4096];
  ChargingVectorInfo mCvInfo;
  ChargingFnInfo mChrgFnInfo;
  ServerCapInfo mScInfo;
  uint32_t mAsInfoNum;  // at most 4
  ASInfo mAsInfo[4];
  AS_TRC_CALL_ID mTrcJob;

  // Writes the record to the log at the given level, one line per field, each line bounded
  // and every text read within its field.
  void mPutMsg(uint32_t level) const;
};
typedef CSCF_ChargingInfo_NF CSCF_nfChargingInfoType;

static_assert(sizeof(SipAddress) == 76 && offsetof(SipAddress, mPort) == 72, "address layout");
static_assert(sizeof(ChargingVectorInfo) == 656 && sizeof(ChargingFnInfo) == 512 &&
                  sizeof(ServerCapInfo) == 1744 && sizeof(ASInfo) == 516,
              "charging record parts");
// mTrcJob starts at 11832, so 16 bytes remain for it and any tail padding. This check catches
// growth in the last field, which no later offset would show.
static_assert(sizeof(CSCF_ChargingInfo_NF) == 11848, "charging record size");
// An offset shows a change only in the fields before it, and padding can hide one: mSIPMethod
// could grow from 10 to 12 bytes unnoticed, while 13 would push mSIPResponse from 852 to 856 and
// stop the build.
static_assert(offsetof(CSCF_ChargingInfo_NF, mVClustId) == 4 &&
                  offsetof(CSCF_ChargingInfo_NF, mSystemId) == 6 &&
                  offsetof(CSCF_ChargingInfo_NF, mInstId) == 8 &&
                  offsetof(CSCF_ChargingInfo_NF, mCdrLoc) == 12 &&
                  offsetof(CSCF_ChargingInfo_NF, mIncomingEntIP) == 16 &&
                  offsetof(CSCF_ChargingInfo_NF, mOutgoingEntIP) == 92 &&
                  offsetof(CSCF_ChargingInfo_NF, mCallLogType) == 168 &&
                  offsetof(CSCF_ChargingInfo_NF, mCtxId) == 176 &&
                  offsetof(CSCF_ChargingInfo_NF, mCallDir) == 184 &&
                  offsetof(CSCF_ChargingInfo_NF, mUEType) == 188 &&
                  offsetof(CSCF_ChargingInfo_NF, mRxCallingPartyNum) == 192 &&
                  offsetof(CSCF_ChargingInfo_NF, mTxCallingPartyNum) == 320 &&
                  offsetof(CSCF_ChargingInfo_NF, mRxCalledPartyNum) == 448 &&
                  offsetof(CSCF_ChargingInfo_NF, mTxCalledPartyNum) == 576 &&
                  offsetof(CSCF_ChargingInfo_NF, mTrsTime) == 704 &&
                  offsetof(CSCF_ChargingInfo_NF, mCallTime) == 736 &&
                  offsetof(CSCF_ChargingInfo_NF, mDisconnectReason) == 816 &&
                  offsetof(CSCF_ChargingInfo_NF, mCauseType) == 820 &&
                  offsetof(CSCF_ChargingInfo_NF, mQ850Cause) == 824 &&
                  offsetof(CSCF_ChargingInfo_NF, mFailCode) == 828 &&
                  offsetof(CSCF_ChargingInfo_NF, mSipStatusCode) == 832 &&
                  offsetof(CSCF_ChargingInfo_NF, mPCRFRejectCode) == 836 &&
                  offsetof(CSCF_ChargingInfo_NF, mSIPMethod) == 840 &&
                  offsetof(CSCF_ChargingInfo_NF, mSIPResponse) == 852 &&
                  offsetof(CSCF_ChargingInfo_NF, mEvent) == 856 &&
                  offsetof(CSCF_ChargingInfo_NF, mExpires) == 876 &&
                  offsetof(CSCF_ChargingInfo_NF, mContentType) == 880 &&
                  offsetof(CSCF_ChargingInfo_NF, mContentLength) == 912 &&
                  offsetof(CSCF_ChargingInfo_NF, mContentDisposition) == 916 &&
                  offsetof(CSCF_ChargingInfo_NF, mReqUri) == 948 &&
                  offsetof(CSCF_ChargingInfo_NF, mUserSessionID) == 1076 &&
                  offsetof(CSCF_ChargingInfo_NF, mFrom) == 1204 &&
                  offsetof(CSCF_ChargingInfo_NF, mTo) == 1332 &&
                  offsetof(CSCF_ChargingInfo_NF, mContact) == 1460 &&
                  offsetof(CSCF_ChargingInfo_NF, mPZQUEIP) == 1524 &&
                  offsetof(CSCF_ChargingInfo_NF, mCallingPAssertedIDNum) == 1588 &&
                  offsetof(CSCF_ChargingInfo_NF, mCallingPAssertedID) == 1592 &&
                  offsetof(CSCF_ChargingInfo_NF, mCalledPAssertedIDNum) == 1848 &&
                  offsetof(CSCF_ChargingInfo_NF, mCalledPAssertedID) == 1852 &&
                  offsetof(CSCF_ChargingInfo_NF, mPAssociatedURINum) == 2108 &&
                  offsetof(CSCF_ChargingInfo_NF, mPAssociatedURI) == 2112 &&
                  offsetof(CSCF_ChargingInfo_NF, mPAccessNetworkInfo) == 2496 &&
                  offsetof(CSCF_ChargingInfo_NF, mAcceptContact) == 2624 &&
                  offsetof(CSCF_ChargingInfo_NF, mSdpMediaType) == 2752 &&
                  offsetof(CSCF_ChargingInfo_NF, mSdp) == 2756 &&
                  offsetof(CSCF_ChargingInfo_NF, mCvInfo) == 6852 &&
                  offsetof(CSCF_ChargingInfo_NF, mChrgFnInfo) == 7508 &&
                  offsetof(CSCF_ChargingInfo_NF, mScInfo) == 8020 &&
                  offsetof(CSCF_ChargingInfo_NF, mAsInfoNum) == 9764 &&
                  offsetof(CSCF_ChargingInfo_NF, mAsInfo) == 9768 &&
                  offsetof(CSCF_ChargingInfo_NF, mTrcJob) == 11832,
              "charging record layout");
