// What the application sees of the OAM agent library: the service libraries, the priority of
// an outgoing message, and the records through which a library hands a decoded request to the
// application and takes back its answer. The records live in process memory only; on the
// wire a request or an answer is a sequence of body items (AlMsg.h). Pointer members point
// into the caller's memory and the codec copies the bytes they point at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// The service libraries, in the order the agent starts them.
enum OalLib : uint32_t {
  oalLib_Event = 0,
  oalLib_Msrmt = 1,
  oalLib_Conf = 2,
  oalLib_Rscmt = 3,
  oalLib_Trace = 4,
  oalLib_Test = 5,
  oalLib_Max = 6,  // no library: a whole pack, or a module that is not a library's
};

// The bit of each library in the library mask, indexed by OalLib.
extern const uint32_t g_LibMask[oalLib_Max];

// Result of the library interface (the oal and cc operations).
enum OalRtn : uint32_t {
  oalRtn_Success = 0,
  oalRtn_NullPointer = 1,
  oalRtn_NotExist = 2,
  oalRtn_AlreadyExist = 3,
  oalRtn_Fail = 4,
  oalRtn_Max = 5,
};

enum OalNotify : uint32_t {
  oalNotify_RequestReport = 0,
  oalNotify_StatusChanged = 1,
};

enum OalStatus : uint32_t {
  oalStatus_OutOfService = 0,
  oalStatus_InService = 1,
};

// This block by name and instance.
struct OalBlkInfo {
  char *mName;
  uint32_t mInstId;
};

enum OalPriLvl : uint32_t {
  oalPriLvlHigh = 0,
  oalPriLvlMiddle = 1,
  oalPriLvlLow = 2,
};

typedef uint32_t OalReqId;
typedef uint32_t OalKey;
typedef uint8_t xVClustID;

// Limits of the lists in the records; the codec refuses requests beyond them.
constexpr uint32_t OAL_MAX_PARA_NUM = 96;
constexpr uint32_t OAL_MAX_KEY_NUM = 20;
constexpr uint32_t OAL_MAX_DATA_NUM = 20;
constexpr uint32_t OAL_MAX_TRACE_JOB_NUM = 10;

// The trace jobs a subscriber matched, with the subscriber's id. Peer message bodies carry it.
struct CcTrcJobs {
  uint32_t JobID[OAL_MAX_TRACE_JOB_NUM];
  char mSubsId[128];
};
static_assert(sizeof(CcTrcJobs) == 168 && offsetof(CcTrcJobs, mSubsId) == 40, "trace jobs layout");

constexpr size_t OAL_PARA_NAME_LEN = 32;
constexpr size_t OAL_PARA_VAL_LEN = 512;
constexpr size_t OAL_BIG_PARA_VAL_LEN = 8192;
constexpr size_t OAL_STIME_LEN = 32;
constexpr size_t OAL_DIAL_NUM_LEN = 32;
constexpr size_t OAL_IP_ADDR_LEN = 46;

// ---- configuration

enum OalConfSrcFlag : uint32_t {
  oalConfSrcFlagTextCLI = 0,
  oalConfSrcFlagGUI = 1,
  oalConfSrcFlagCSSI = 2,
};

enum OalParaType : uint32_t {
  oalParaType_ParaList = 0,
  oalParaType_BigPara = 1,
};

struct OalPara {
  char mName[OAL_PARA_NAME_LEN];
  char mVal[OAL_PARA_VAL_LEN];
};

struct OalBigPara {
  char mName[OAL_PARA_NAME_LEN];
  char mVal[OAL_BIG_PARA_VAL_LEN];
};

union OalParaList {
  struct {
    uint32_t mNum;
    OalPara mPara[OAL_MAX_PARA_NUM];
  };
  OalBigPara mBigPara;
};

struct OalConfReqInfo {
  uint32_t mCmdNum;
  OalConfSrcFlag mSrcFlag;
  OalParaList mParaList;  // always the list form; only the first mNum entries count
};

struct OalConfResInfo {
  Boolean mResult;
  uint32_t mErrorCode;
  uint32_t mErrorInfoLen;
  char *mErrorInfo;
  OalParaType mParaType;  // which form of mParaList is filled
  OalParaList mParaList;
};

// ---- measurement and resource measurement

struct OalKeyList {
  uint32_t mNum;
  OalKey mKey[OAL_MAX_KEY_NUM];
};
typedef OalKeyList OalMsrmtKeyList;
typedef OalKeyList OalRscmtKeyList;

struct OalData {
  uint32_t mLen;
  char *mData;
};

struct OalMsrmtReqInfo {
  xVClustID mVclust;
  OalMsrmtKeyList mKeyList;
  char mStime[OAL_STIME_LEN];
};

struct OalMsrmtResInfo {
  Boolean mResult;
  uint32_t mErrorCode;
  uint32_t mErrorInfoLen;
  char *mErrorInfo;
  uint32_t mNum;
  OalData mData[OAL_MAX_DATA_NUM];
};

struct OalRscmtReqInfo {
  OalRscmtKeyList mKeyList;
  char mStime[OAL_STIME_LEN];
};

struct OalRscmtResInfo {
  uint32_t mNum;
  OalData mData[OAL_MAX_DATA_NUM];
};

// ---- test calls: request and result travel as memory images

enum OalTestChoice : uint32_t {
  OalTestChoice_Call = 0,
  OalTestChoice_CallPath = 1,
  OalTestChoice_Entity = 2,
};

enum OalCallState : uint32_t {
  OalCallState_None = 0,
  OalCallState_Trying = 1,
  OalCallState_Ringing = 2,
  OalCallState_Answer = 3,
  OalCallState_AnnPlaying = 4,
  OalCallState_AnnPlayStop = 5,
  OalCallState_TestClear = 6,
  OalCallState_CalledClear = 7,
  OalCallState_Failed = 8,
};

enum OalCallFailReason : uint32_t {
  OalCallFailReason_Reason_None = 600,
  OalCallFailReason_Route_Not_Exist = 601,
  OalCallFailReason_Not_Ivr_Route = 602,
  OalCallFailReason_Ann_File_Not_Found = 603,
  OalCallFailReason_Too_Many_Test_Call = 604,
  OalCallFailReason_Wrong_Pfx = 605,
  OalCallFailReason_Invalid_Number = 606,
  OalCallFailReason_Call_Setup_Fail = 607,
  OalCallFailReason_Call_Busy = 608,
  OalCallFailReason_No_Answer = 609,
  OalCallFailReason_Route_Selete_Fail = 610,
  OalCallFailReason_Speech_Path_Conn_Err = 611,
  OalCallFailReason_Not_Subscriber = 612,
};

struct OalTestCallReqData {
  uint32_t mTestType;
  char mCalledDialNum[OAL_DIAL_NUM_LEN];
  char mCallingDialNum[OAL_DIAL_NUM_LEN];
};

struct OalTestCallPathReqData {
  uint32_t mTestType;
  char mCalledDialNum[OAL_DIAL_NUM_LEN];
  uint32_t mOutRte;
  char mOutEntName[32];
  char mOutLocalId[32];
  uint32_t mOutOpc;
  uint32_t mOutDpc;
  uint32_t mOutCic;
  char mCallingDialNum[OAL_DIAL_NUM_LEN];
  uint32_t mInRte;
  char mInEntName[32];
  char mInLocalId[32];
  uint32_t mInOpc;
  uint32_t mInDpc;
  uint32_t mInCic;
};

struct OalTestEntityReqData {
  char mIpAddr[OAL_IP_ADDR_LEN];
};

struct OalTestReqInfo {
  OalTestChoice mTestChoice;
  union {
    OalTestCallReqData mCall;
    OalTestCallPathReqData mCallPath;
    OalTestEntityReqData mEntity;
  } u;
};

struct OalTestCallResData {
  OalCallState mCallState;
  OalCallFailReason mCallFailReason;
};

struct OalTestEntityResData {
  Boolean mIsAnswered;
  OalCallFailReason mFailReason;
};

struct OalTestResInfo {
  OalTestChoice mTestChoice;
  union {
    OalTestCallResData mCall;
    OalTestCallResData mCallPath;
    OalTestEntityResData mEntity;
  } u;
};

// ---- trace: request and result travel as memory images

enum OalTraceReqChoice : uint32_t {
  OalTraceReqChoice_Reg = 0,
  OalTraceReqChoice_Unreg = 1,
};

enum OalTraceResChoice : uint32_t {
  OalTraceResChoice_Reg = 0,
  OalTraceResChoice_Unreg = 1,
  OalTraceResChoice_Protocol = 2,  // a traced message, unasked: answers no request
  OalTraceResChoice_JobReq = 3,
};

enum OalTraceIPType : uint32_t {
  OalTraceIPType_Device = 0,
  OalTraceIPType_IntServer = 1,
  OalTraceIPType_ExtServer = 2,
};

// Values of mProtocolType; 4 is matched by the rule of 1, 8 and 16.
constexpr uint32_t OAL_TRACE_PROTO_SIP = 1;
constexpr uint32_t OAL_TRACE_PROTO_DIAMETER = 2;
constexpr uint32_t OAL_TRACE_PROTO_DNS = 8;
constexpr uint32_t OAL_TRACE_PROTO_SERVICE = 16;
constexpr uint32_t OAL_TRACE_PROTO_MVOIP_SIP = 32;
constexpr uint32_t OAL_TRACE_PROTO_MVOIP_MSCS = 48;
constexpr uint32_t OAL_TRACE_PROTO_MVOIP_MSS = 64;

// One traced message or one trace condition.
struct OalTraceItem {
  char mCgDn[32];
  char mCdDn[32];
  char mSrcIP[OAL_IP_ADDR_LEN];
  char mDestIP[OAL_IP_ADDR_LEN];
  char mPrId[128];
  char mPuId[128];
  char mCgSvc[64];
  char mCdSvc[64];
};

// One trace job.
struct OalTraceReqRegData {
  uint32_t mJobId;
  OalTraceItem mItem;
};

struct OalTraceReqUnRegData {
  uint32_t mJobId;
};

struct OalTraceReqInfo {
  OalTraceReqChoice mTraceChoice;
  union {
    OalTraceReqRegData mRqReg;
    OalTraceReqUnRegData mRqUnReg;
  } u;
};

struct OalTraceJobIdList {
  uint32_t mCount;
  uint32_t mIds[OAL_MAX_TRACE_JOB_NUM];
};

struct OalTraceResData {
  uint32_t mJobId;
  Boolean mResult;
  uint32_t mErrorCode;
  uint32_t mErrorInfoLen;
  char *mErrorInfo;
};

// One traced message reported to the OAM centre.
struct OalTraceResProtocol {
  Boolean mResult;
  char mResultMsg[128];
  OalTraceJobIdList mJobIdList;
  uint32_t mProtocolType;
  OalTraceItem mItem;
  uint32_t mMsgTimeSec;
  uint32_t mMsgTimeMcr;
  char mMsgBrief[128];
  uint32_t mMsgDetailLen;
  char *mMsgDetail;
};

struct OalTraceResJobReq {
  uint32_t mSysId;
};

struct OalTraceResInfo {
  OalTraceResChoice mTraceChoice;
  union {
    OalTraceResData mRes;
    OalTraceResProtocol mProtocol;
    OalTraceResJobReq mJobReq;
  } u;
};

// ---- event

struct OalEventResInfo {
  uint32_t mEventId;
  int32_t mThresholdVal;
  Boolean mIsAlarmOn;
  uint32_t mInfoLen;
  char *mInfo;
  uint32_t mProcKeyLen;
  char *mProcKey;
  uint64_t mOccurTime;  // seconds
  uint32_t mVClusterId;
};

// ---- the envelopes

// A decoded request, valid only during the notification that carries it.
struct OalReq {
  OalReqId mId;        // the library's request id; the answer names it
  uint32_t mReserved;  // copied from the request message
  union {
    OalMsrmtReqInfo mMsrmtReqInfo;
    OalConfReqInfo mConfReqInfo;
    OalRscmtReqInfo mRscmtReqInfo;
    OalTraceReqInfo mTraceReqInfo;
    OalTestReqInfo mTestReqInfo;
  } u;
};

// An answer of the application.
struct OalRes {
  OalReqId mId;
  uint32_t mReserved;  // sent back unchanged: the application copies it from the request
  Boolean mIsLast;     // uTrue on the last answer; it frees the request id
  union {
    OalMsrmtResInfo mMsrmtResInfo;
    OalConfResInfo mConfResInfo;
    OalRscmtResInfo mRscmtResInfo;
    OalTraceResInfo mTraceResInfo;
    OalTestResInfo mTestResInfo;
    OalEventResInfo mEventResInfo;
  } u;
};

// The images that travel as one item, byte for byte.
static_assert(sizeof(OalTraceItem) == 540, "trace item");
static_assert(sizeof(OalTraceReqRegData) == 544 && offsetof(OalTraceReqRegData, mItem) == 4,
              "trace job");
static_assert(sizeof(OalTraceReqInfo) == 548 && offsetof(OalTraceReqInfo, u) == 4,
              "trace request image");
static_assert(sizeof(OalTraceResInfo) == 880 && offsetof(OalTraceResInfo, u) == 8,
              "trace result image");
static_assert(offsetof(OalTraceResData, mErrorInfo) == 16, "trace result: error slot at 24");
static_assert(offsetof(OalTraceResProtocol, mResultMsg) == 4 &&
                  offsetof(OalTraceResProtocol, mJobIdList) == 132 &&
                  offsetof(OalTraceResProtocol, mProtocolType) == 176 &&
                  offsetof(OalTraceResProtocol, mItem) == 180 &&
                  offsetof(OalTraceResProtocol, mMsgTimeSec) == 720 &&
                  offsetof(OalTraceResProtocol, mMsgBrief) == 728 &&
                  offsetof(OalTraceResProtocol, mMsgDetailLen) == 856 &&
                  offsetof(OalTraceResProtocol, mMsgDetail) == 864,
              "trace protocol record: detail slot at 872");
static_assert(sizeof(OalTestReqInfo) == 232 && offsetof(OalTestReqInfo, u) == 4,
              "test request image");
static_assert(offsetof(OalTestCallPathReqData, mOutRte) == 36 &&
                  offsetof(OalTestCallPathReqData, mOutOpc) == 104 &&
                  offsetof(OalTestCallPathReqData, mCallingDialNum) == 116 &&
                  offsetof(OalTestCallPathReqData, mInCic) == 224,
              "test call-path request");
static_assert(sizeof(OalTestResInfo) == 12, "test result image");
