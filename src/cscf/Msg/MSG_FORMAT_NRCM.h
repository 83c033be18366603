// The routing-block message set: requests to the routing block NRCM and its answers, and the
// domain-status pair. Bodies travel exactly as laid out here on the x86-64 hosts (little-endian,
// natural alignment, padding included); only the message head is in network byte order. Texts
// are NUL-terminated within their fields. Every offset other blocks read is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/CscfNrcENUM.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcType.h"

constexpr uint32_t CSCF_rqTran = 0x1950e2e;
constexpr uint32_t CSCF_rsTran = 0x2950e2e;
// Handled with CSCF_rsTran; no body of its own.
constexpr uint32_t CSCF_rsDomainTran = 0x2950e2f;
constexpr uint32_t CSCF_rqDomSts = 0x1950e32;
constexpr uint32_t CSCF_rsDomSts = 0x2950e32;

// The server capabilities of a user-authorisation answer, for S-CSCF selection. The counts say
// how many entries of each array are in use.
struct T_capaInfo {
  uint32_t mManCapaCnt;
  uint32_t mOptCapaCnt;
  int32_t mManCapa[8];
  int32_t mOptCapa[8];
  uint32_t mServerNameCnt;
  char mServerName[10][128];
};
static_assert(sizeof(T_capaInfo) == 1356 && offsetof(T_capaInfo, mOptCapa) == 40 &&
                  offsetof(T_capaInfo, mServerNameCnt) == 72 &&
                  offsetof(T_capaInfo, mServerName) == 76,
              "capabilities layout");

// The routing request (CSCF_rqTran). Fields the request's kind does not use stay zero.
struct CSCF_Tran_RQ {
  uint64_t mCallID;  // BCSM id of the requesting context; echoed
  uint32_t mSubID;   // leg id within the context, 0 when not needed; echoed
  B_sysType mSysType;
  B_bcsmDir mBcsmDir;
  B_nrcReq mNrcReq;
  T_addrInfo mCdAddr;  // called party (Request-URI)
  T_addrInfo mToAddr;
  T_addrInfo mCgAddr;  // calling party
  AS_TRC_CALL_ID mTrcJob;
  char mVisitedNetworkID[64];
  char mServiceRouteDomain[64];
  char mServiceRouteIP[64];
  B_ipVer mServiceRouteIPVer;
  uint16_t mServiceRoutePort;
  B_domProtoType mServiceRouteProto;
  T_addrInfo mSubsAddr_for_LIR;
  char mServerName_from_LIR[64];
  Boolean mUnavailHSS;
  char mApplicationServer[64];  // the host to resolve
  char mOrig_IOI[64];
  char mTerm_IOI[64];
  T_domainAddr mIncAddr;  // where the request came from
  T_capaInfo mCapaInfo;
  uint32_t mSCapaPriority;
  T_addrInfo mPAssertedID;
  char mPAssertedService[64];
  char mRoutingNum[32];  // "rn" parameter of the Request-URI
  uint32_t mReserved[64];

  // The trace text, one log line at DEB1.
  void mPutMsg() const;
};
static_assert(
    sizeof(CSCF_Tran_RQ) == 3320 && offsetof(CSCF_Tran_RQ, mSubID) == 8 &&
        offsetof(CSCF_Tran_RQ, mSysType) == 12 && offsetof(CSCF_Tran_RQ, mBcsmDir) == 16 &&
        offsetof(CSCF_Tran_RQ, mNrcReq) == 20 && offsetof(CSCF_Tran_RQ, mCdAddr) == 24 &&
        offsetof(CSCF_Tran_RQ, mToAddr) == 216 && offsetof(CSCF_Tran_RQ, mCgAddr) == 408 &&
        offsetof(CSCF_Tran_RQ, mTrcJob) == 600 &&
        offsetof(CSCF_Tran_RQ, mVisitedNetworkID) == 616 &&
        offsetof(CSCF_Tran_RQ, mServiceRouteDomain) == 680 &&
        offsetof(CSCF_Tran_RQ, mServiceRouteIP) == 744 &&
        offsetof(CSCF_Tran_RQ, mServiceRouteIPVer) == 808 &&
        offsetof(CSCF_Tran_RQ, mServiceRoutePort) == 812 &&
        offsetof(CSCF_Tran_RQ, mServiceRouteProto) == 816 &&
        offsetof(CSCF_Tran_RQ, mSubsAddr_for_LIR) == 820 &&
        offsetof(CSCF_Tran_RQ, mServerName_from_LIR) == 1012 &&
        offsetof(CSCF_Tran_RQ, mUnavailHSS) == 1076 &&
        offsetof(CSCF_Tran_RQ, mApplicationServer) == 1080 &&
        offsetof(CSCF_Tran_RQ, mOrig_IOI) == 1144 && offsetof(CSCF_Tran_RQ, mTerm_IOI) == 1208 &&
        offsetof(CSCF_Tran_RQ, mIncAddr) == 1272 && offsetof(CSCF_Tran_RQ, mCapaInfo) == 1416 &&
        offsetof(CSCF_Tran_RQ, mSCapaPriority) == 2772 &&
        offsetof(CSCF_Tran_RQ, mPAssertedID) == 2776 &&
        offsetof(CSCF_Tran_RQ, mPAssertedService) == 2968 &&
        offsetof(CSCF_Tran_RQ, mRoutingNum) == 3032 && offsetof(CSCF_Tran_RQ, mReserved) == 3064,
    "CSCF_Tran_RQ layout");

// The routing answer (CSCF_rsTran). TodoNrc_fail ends the attempt with mFailCode; otherwise the
// request goes on to mOgtAddr, or to mApplicationServerInfo when mExistPSI is set.
struct CSCF_Tran_RS {
  uint64_t mCallID;  // the context to resume
  uint32_t mSubID;
  B_sysType mSysType;
  B_bcsmDir mBcsmDir;
  B_nrcReq mNrcRequested;
  B_todoNrc mTodoNrc;
  T_addrInfo mCdAddr;
  T_addrInfo mToAddr;
  T_addrInfo mCgAddr;
  Boolean mEmergencyCallFlag;
  Boolean mRoamingCallFlag;
  Boolean mChgFlag;    // use mChgCdAddr
  Boolean mChgToFlag;  // use mChgToAddr
  Boolean mChgCgFlag;  // use mChgCgAddr
  T_addrInfo mChgCdAddr;
  T_addrInfo mChgToAddr;
  T_addrInfo mChgCgAddr;
  AS_TRC_CALL_ID mTrcJob;
  T_domainAddr mIncAddr;
  T_domainAddr mOgtAddr;  // the next hop
  T_domainAddr mTrfAddr;  // transit-routing address
  uint32_t mSCapaPriority;
  Boolean mExistPSI;
  char mApplicationServerInfo[64];
  char mServiceInfo[64];
  Boolean mNeedToReport_mIncAddr;
  Boolean mNeedToReport_mOgtAddr;
  Boolean mPAssertedIDChgFlag;
  T_addrInfo mPAssertedID;
  char mCIC[32];
  B_failCode mFailCode;
  B_q850Cause mQ850Cause;
  B_sipStatusCode mSipStatusCode;
  char mFailStr[128];
  char mAnnID[16];

  // The trace text: at DEB1 with the PSI line after it when mExistPSI is set; a failure at MIN,
  // after an error line.
  void mPutMsg() const;
};
static_assert(
    sizeof(CSCF_Tran_RS) == 2176 && offsetof(CSCF_Tran_RS, mNrcRequested) == 20 &&
        offsetof(CSCF_Tran_RS, mTodoNrc) == 24 && offsetof(CSCF_Tran_RS, mCdAddr) == 28 &&
        offsetof(CSCF_Tran_RS, mToAddr) == 220 && offsetof(CSCF_Tran_RS, mCgAddr) == 412 &&
        offsetof(CSCF_Tran_RS, mEmergencyCallFlag) == 604 &&
        offsetof(CSCF_Tran_RS, mChgCgFlag) == 620 && offsetof(CSCF_Tran_RS, mChgCdAddr) == 624 &&
        offsetof(CSCF_Tran_RS, mChgToAddr) == 816 && offsetof(CSCF_Tran_RS, mChgCgAddr) == 1008 &&
        offsetof(CSCF_Tran_RS, mTrcJob) == 1200 && offsetof(CSCF_Tran_RS, mIncAddr) == 1216 &&
        offsetof(CSCF_Tran_RS, mOgtAddr) == 1360 && offsetof(CSCF_Tran_RS, mTrfAddr) == 1504 &&
        offsetof(CSCF_Tran_RS, mSCapaPriority) == 1648 &&
        offsetof(CSCF_Tran_RS, mExistPSI) == 1652 &&
        offsetof(CSCF_Tran_RS, mApplicationServerInfo) == 1656 &&
        offsetof(CSCF_Tran_RS, mServiceInfo) == 1720 &&
        offsetof(CSCF_Tran_RS, mNeedToReport_mIncAddr) == 1784 &&
        offsetof(CSCF_Tran_RS, mNeedToReport_mOgtAddr) == 1788 &&
        offsetof(CSCF_Tran_RS, mPAssertedIDChgFlag) == 1792 &&
        offsetof(CSCF_Tran_RS, mPAssertedID) == 1796 && offsetof(CSCF_Tran_RS, mCIC) == 1988 &&
        offsetof(CSCF_Tran_RS, mFailCode) == 2020 && offsetof(CSCF_Tran_RS, mQ850Cause) == 2024 &&
        offsetof(CSCF_Tran_RS, mSipStatusCode) == 2028 &&
        offsetof(CSCF_Tran_RS, mFailStr) == 2032 && offsetof(CSCF_Tran_RS, mAnnID) == 2160,
    "CSCF_Tran_RS layout");

// The domain-status request (CSCF_rqDomSts) and its answer (CSCF_rsDomSts).
struct CSCF_TcpDomSts_RQ {
  uint64_t mTR_IDX;  // transaction index
  B_ipVer mIPVer;
  char mIP[64];
  uint16_t mPort;
  B_chgDomStsType mSts;
  IpcAddrID mSysIpcAddr;  // the requester

  void mPutMsg() const;  // the trace text at DEB1
};
static_assert(sizeof(CSCF_TcpDomSts_RQ) == 88 && offsetof(CSCF_TcpDomSts_RQ, mIPVer) == 8 &&
                  offsetof(CSCF_TcpDomSts_RQ, mIP) == 12 &&
                  offsetof(CSCF_TcpDomSts_RQ, mPort) == 76 &&
                  offsetof(CSCF_TcpDomSts_RQ, mSts) == 80 &&
                  offsetof(CSCF_TcpDomSts_RQ, mSysIpcAddr) == 84,
              "CSCF_TcpDomSts_RQ layout");

struct CSCF_TcpDomSts_RS {
  uint64_t mTR_IDX;
  B_ipVer mIPVer;
  char mIP[64];
  uint16_t mPort;
  Boolean mResult;
  B_chgDomStsType mSts;
  IpcAddrID mSysIpcAddr;

  void mPutMsg() const;  // the trace text at DEB1
};
static_assert(sizeof(CSCF_TcpDomSts_RS) == 96 && offsetof(CSCF_TcpDomSts_RS, mPort) == 76 &&
                  offsetof(CSCF_TcpDomSts_RS, mResult) == 80 &&
                  offsetof(CSCF_TcpDomSts_RS, mSts) == 84 &&
                  offsetof(CSCF_TcpDomSts_RS, mSysIpcAddr) == 88,
              "CSCF_TcpDomSts_RS layout");

// Sends a message whose body the caller has filled (null msg: the shared send buffer g_IpcMsg)
// to the routing block NRCM on the active side of its virtual cluster on this host; the head
// is left to the messaging layer. A CSCF_rqTran goes to the instance its context's slot selects
// (the body's first word modulo NRCM's instance count), so every request of a context reaches
// the same instance; other messages take the instances in turn. Cluster and block are looked up
// at the first call and kept once found. A refused send is tried once more with the instance
// left to the messaging layer. 1 when handed to the messaging layer, else 0.
int nrcAppSend(uint32_t msgID, int32_t bodysize, IpcMsg *msg);

// Test seam: nrcAppSend's lookups forgotten.
void nrcAppSendResetForTest();
