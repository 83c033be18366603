// Messages between a SIP-serving process and the SIP load-distributor blocks: a 24-byte header
// and a body whose record depends on the type, all in host byte order with natural alignment
// (both ends run on x86-64 hosts). Every size and offset the peer reads is pinned below.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"

// From 1 to 16 each odd request is followed by its even answer, and 24 is answered by 25; 17 to 23
// have no answer type. A new type also needs its row in sldMsgType2Str and a higher
// sldMsgType_MAX.
enum SldMsgType : uint32_t {
  sldMsgTypePrcInfo = 1,
  sldMsgTypePrcInfoRes = 2,
  sldMsgTypeSetDomain = 3,
  sldMsgTypeSetDomainRes = 4,
  sldMsgTypeCtrlLocExtTp = 5,
  sldMsgTypeCtrlLocExtTpRes = 6,
  sldMsgTypeCtrlTbl = 7,
  sldMsgTypeCtrlTblRes = 8,
  sldMsgTypeCtrlAllowIP = 9,
  sldMsgTypeCtrlAllowIPRes = 10,
  sldMsgTypeCtrlExtTCPTp = 11,
  sldMsgTypeCtrlExtTCPTpRes = 12,
  sldMsgTypeCtrlThreshold = 13,
  sldMsgTypeCtrlThresholdRes = 14,
  sldMsgTypeGetExtTpStats = 15,
  sldMsgTypeGetExtTpStatsRes = 16,
  sldMsgTypeExtTCPStatus = 17,
  sldMsgTypeCongStatus = 18,
  sldMsgTypeInSIPMsg = 19,
  sldMsgTypeOutSIPMsg = 20,
  sldMsgTypeWatchdog = 21,
  sldMsgTypeReg = 22,
  sldMsgTypeDereg = 23,
  sldMsgTypeSetLdParams = 24,
  sldMsgTypeSetLdParamsRes = 25,
  sldMsgType_MAX = 26,
};

// Counts from 1, like the entity and protocol enumerations, so a zeroed record names no valid
// value.
enum SldPrcType : uint32_t {
  sldPrcTypeSIPFS = 1,
  sldPrcTypeApp = 2,
  sldPrcTypeSIPLD = 3,
  sldPrcTypeERRHdler = 4,
};

enum SldIMSEntityType : uint32_t {
  sldIMSEntityICSCF = 1,
  sldIMSEntityPCSCF = 2,
  sldIMSEntitySCSCF = 3,
  sldIMSEntityBGCF = 4,
  sldIMSEntityNonIMS = 5,
  sldIMSEntitymVoIP = 6,
};

enum SldTpProt : uint32_t {
  sldTpProtUDP = 1,
  sldTpProtTCP = 2,
  sldTpProtTLS = 3,
};

// Starts at 0, so a zeroed control record reads as an insert; set the field explicitly.
enum SldCtrlType : uint32_t {
  sldCtrlTypeInsert = 0,
  sldCtrlTypeDelete = 1,
  sldCtrlTypeSearch = 2,
};

constexpr uint8_t SLD_MSG_VER_NUM = 1;
// sChkSldMsgVersion wants this and SLD_MSG_VER_NUM to be equal, so raising either one makes ends
// built with the former value fail that check.
constexpr uint8_t SLD_MSG_PATCH = 2;
constexpr uint32_t SLD_MSG_HEADER_LEN = 24;
constexpr uint32_t SLD_MAX_SIP_MSG_LEN = 131072;
constexpr uint32_t SLD_MAX_TBL_KEY_NUM = 10;
constexpr uint32_t SLD_MAX_ALLOW_IP_NUM = 32;
// With the two-byte port in front, an address takes 2 + 46 = 48 bytes, which keeps whatever
// follows a SldTpAddr on a four-byte boundary.
constexpr uint32_t SLD_IP_ADDR_LEN = 46;
constexpr uint32_t SLD_BLK_NAME_LEN = 64;

struct SldMsgVersion {
  char mMark[6];  // "SldC2" and its zero byte
  uint8_t mVerNum;
  uint8_t mPatch;
};

struct SldPrcAddr {
  uint8_t mVC;
  uint8_t mInst;
};

// 8 + 4 + 4 + 4 + 2 + 2 = 24 with no padding. The type alone decides which member of the body may
// be read.
struct SldMsgHeader {
  SldMsgVersion mMsgVer;
  SldMsgType mMsgType;
  uint32_t mLen;  // body bytes, the header not included
  uint32_t mUserIdx;
  SldPrcAddr mSrc;
  SldPrcAddr mDest;
};

struct SldTpAddr {
  uint16_t mPort;
  char mIPAddr[SLD_IP_ADDR_LEN];
};

// The members end at 73 and alignment adds three bytes, so the 76 bytes of SLD_PRC_INFO_LEN
// include a padded tail. Clearing the record before filling it keeps stale memory out of those
// bytes.
struct SldPrcInfo {
  SldPrcType mPrcType;
  SldIMSEntityType mIMSEntType;
  uint8_t mHostID;
  char mBlkName[SLD_BLK_NAME_LEN];
};
// Request and answer share one layout here, so only mMsgType tells them apart.
typedef SldPrcInfo SldPrcInfoRes;

struct SldSetDomain {
  SldIMSEntityType mIMSEntType;
  char mDomain[48];
};
typedef SldSetDomain SldSetDomainRes;

// Six four-byte members, then two 48-byte addresses: 24 + 2 * 48 = 120.
struct SldCtrlLocExtTp {
  Boolean mIsUE;
  Boolean mIsSigComp;
  Boolean mIsAcceptAll;
  SldIMSEntityType mIMSEntType;
  SldTpProt mProt;
  BkIPvMode mIPver;
  SldTpAddr mClose;
  SldTpAddr mListen;
};

// The result comes first, which puts every field of the embedded record four bytes later than in
// the request.
struct SldCtrlLocExtTpRes {
  Boolean mResult;
  SldCtrlLocExtTp mInfo;
};

struct SldTblKeyInfo {
  Boolean mIsWCard;
  char mKey[128];
  char mVDN[128];
};

// A table can be cut after its last used key: n keys need 12 + n * 260 bytes, so one key takes 272
// and the full ten take 2612. mSIPFS is followed by two padding bytes before mKeyNum.
struct SldCtrlTbl {
  SldCtrlType mCtrlType;
  SldPrcAddr mSIPFS;
  uint32_t mKeyNum;
  SldTblKeyInfo mKeyInfo[SLD_MAX_TBL_KEY_NUM];
};

// Not a SldTblKeyInfo with fields added at the end: the key starts at 10 and not at 4, so copy
// field by field. The members end at 266 and the record is padded to 268.
struct SldTblKeyInfoRes {
  Boolean mResult;
  Boolean mIsWCard;
  SldPrcAddr mAlreadySIPFS;
  char mKey[128];
  char mVDN[128];
};

struct SldCtrlTblRes {
  SldCtrlType mCtrlType;
  SldPrcAddr mSIPFS;
  uint32_t mKeyNum;
  SldTblKeyInfoRes mKeyInfoRes[SLD_MAX_TBL_KEY_NUM];
};

// Fixed part of 16 bytes, then up to 32 addresses of 46 bytes each, so n addresses need 16 + n *
// 46.
struct SldCtrlAllowIP {
  SldIMSEntityType mIMSEntType;
  Boolean mIsSet;
  uint32_t mNum;
  BkIPvMode mIPver;
  char mIPAddr[SLD_MAX_ALLOW_IP_NUM][SLD_IP_ADDR_LEN];
};

// The 32 results stand before mIPver, which moves the addresses from 16 to 144. The request can't
// be copied over this record in one piece.
struct SldCtrlAllowIPRes {
  SldIMSEntityType mIMSEntType;
  Boolean mIsSet;
  uint32_t mNum;
  Boolean mResult[SLD_MAX_ALLOW_IP_NUM];
  BkIPvMode mIPver;
  char mIPAddr[SLD_MAX_ALLOW_IP_NUM][SLD_IP_ADDR_LEN];
};

struct SldCtrlExtTCPTp {
  Boolean mIsConnect;
  Boolean mIsUE;
  Boolean mIsSigComp;
  SldIMSEntityType mIMSEntType;
  BkIPvMode mIPver;
  SldTpAddr mSrc;
  SldTpAddr mDest;
};

struct SldCtrlExtTCPTpRes {
  Boolean mResult;
  SldCtrlExtTCPTp mInfo;
};

struct SldCtrlThreshold {
  uint32_t mREGLimit;
  uint32_t mInitREQLimit;
  uint32_t mDuration;
  uint32_t mCongOnset;
  uint32_t mCongAbatement;
};

struct SldCtrlThresholdRes {
  Boolean mResult;
  SldCtrlThreshold mInfo;
};

// C++ gives an empty struct the size 1, so sizeof does not express that this request carries no
// fields.
struct SldGetExtTpStats {};

struct SldExtTpStats {
  char mMethod[16];
  uint32_t mDiscardCnt;
};

// The fixed part is 108 bytes; 16 counters of 20 bytes bring the entry to 428.
struct SldExtTpStatsInfo {
  SldTpProt mProt;
  BkIPvMode mIPver;
  SldTpAddr mSrc;
  SldTpAddr mDest;
  uint32_t mStatsNum;
  SldExtTpStats mStats[16];
};

// Holds at most 10 entries, 8 + 10 * 428 = 4288 bytes.
struct SldGetExtTpStatsRes {
  Boolean mIsLast;
  uint32_t mExtTpNum;
  SldExtTpStatsInfo mExtTp[10];
};

struct SldExtTCPStatus {
  Boolean mIsClient;
  Boolean mIsConnect;
  Boolean mIsUE;
  Boolean mIsSigComp;
  Boolean mIsDeleted;
  SldIMSEntityType mIMSEntType;
  BkIPvMode mIPver;
  SldTpAddr mSrc;
  SldTpAddr mDest;
};

// timeval takes two 8-byte numbers on x86-64. It follows the two Booleans at 8 without a gap and
// gives the body union its 8-byte alignment.
struct SldCongStatus {
  Boolean mIsCongestion;
  Boolean mIsREGISTER;
  timeval mTime;
};

struct SldInSIPMsg {
  SldTpProt mProt;
  BkIPvMode mIPver;
  SldTpAddr mSrc;   // where the SIP text came from
  SldTpAddr mDest;  // where it arrived
  SldIMSEntityType mIMSEntType;
  Boolean mIsOrig;
  Boolean mIsExistXDI;
  Boolean mIsSigComp;
  Boolean mIsWCardMatch;
  // Sits at 124 and ends at 252, which leaves the length at 252 and the text at 256.
  char mVDN[128];
  uint32_t mSIPMsgLen;
  char mSIPMsg[SLD_MAX_SIP_MSG_LEN];
};

struct SldOutSIPMsg {
  SldTpProt mProt;
  BkIPvMode mIPver;
  SldTpAddr mSrc;
  SldTpAddr mDest;  // where the SIP text is to go
  Boolean mIsSigComp;
  // One byte at 108; three padding bytes follow so that mSIPMsgLen is aligned at 112.
  uint8_t mDSCP;
  uint32_t mSIPMsgLen;
  char mSIPMsg[SLD_MAX_SIP_MSG_LEN];
};

struct SldReg {
  char mSubs[128];
};
typedef SldReg SldDereg;

struct SldSetLdParams {
  uint32_t mTcpMinKeepTime;
};
typedef SldSetLdParams SldSetLdParamsRes;

// The union is as large as SldInSIPMsg, so every SldMsg takes 131352 bytes even for a tiny body.
// Use the header plus mLen, not sizeof(SldMsg), as the length of a message.
struct SldMsg {
  SldMsgHeader mHeader;
  union {
    SldPrcInfo mPrcInfo;
    SldPrcInfoRes mPrcInfoRes;
    SldSetDomain mSetDomain;
    SldSetDomainRes mSetDomainRes;
    SldCtrlLocExtTp mCtrlLocExtTp;
    SldCtrlLocExtTpRes mCtrlLocExtTpRes;
    SldCtrlTbl mCtrlTbl;
    SldCtrlTblRes mCtrlTblRes;
    SldCtrlAllowIP mCtrlAllowIP;
    SldCtrlAllowIPRes mCtrlAllowIPRes;
    SldCtrlExtTCPTp mCtrlExtTCPTp;
    SldCtrlExtTCPTpRes mCtrlExtTCPTpRes;
    SldCtrlThreshold mCtrlThreshold;
    SldCtrlThresholdRes mCtrlThresholdRes;
    SldGetExtTpStats mGetExtTpStats;
    SldGetExtTpStatsRes mGetExtTpStatsRes;
    SldExtTCPStatus mExtTCPStatus;
    SldCongStatus mCongStatus;
    SldInSIPMsg mInSIPMsg;
    SldOutSIPMsg mOutSIPMsg;
    SldReg mReg;
    SldDereg mDereg;
    SldSetLdParams mSetLdParams;
    SldSetLdParamsRes mSetLdParamsRes;
  } mBody;
};

// The client's own buffer for the messages it builds: a header and one process record.
struct SldcMsg {
  // 24 + 76 = 100 bytes, enough for a process record without setting aside the 128 KiB text area
  // of SldMsg.
  SldMsgHeader mHeader;
  SldPrcInfo mPrcInfo;
};

// Body lengths of the fixed records and of the variable ones before their lists.
constexpr uint32_t SLD_PRC_INFO_LEN = 76;
// Equals the offset of mSIPMsg: a SIP text of 500 bytes makes a body of 756. This and the next
// three lengths are also the minimum a body needs before its list or text may be read.
constexpr uint32_t SLD_IN_SIP_MSG_HEAD_LEN = 256;
constexpr uint32_t SLD_OUT_SIP_MSG_HEAD_LEN = 116;
constexpr uint32_t SLD_CTRL_TBL_HEAD_LEN = 12;
constexpr uint32_t SLD_CTRL_ALLOW_IP_HEAD_LEN = 16;

// Shortens the offset checks below and is undefined after them, so the name doesn't reach
// including files.
#define SLD_AT(T, f, off) (offsetof(T, f) == (off))
static_assert(sizeof(SldMsgVersion) == 8 && sizeof(SldPrcAddr) == 2, "version, address");
// The framing callback reads mLen from these offsets, so a moved field would break the splitting
// of the stream, not just one message.
static_assert(sizeof(SldMsgHeader) == 24 && SLD_AT(SldMsgHeader, mMsgType, 8) &&
                  SLD_AT(SldMsgHeader, mLen, 12) && SLD_AT(SldMsgHeader, mUserIdx, 16) &&
                  SLD_AT(SldMsgHeader, mSrc, 20) && SLD_AT(SldMsgHeader, mDest, 22),
              "header");
static_assert(sizeof(SldTpAddr) == 48 && SLD_AT(SldTpAddr, mIPAddr, 2), "transport address");
static_assert(sizeof(SldPrcInfo) == 76 && SLD_AT(SldPrcInfo, mHostID, 8) &&
                  SLD_AT(SldPrcInfo, mBlkName, 9),
              "process record");
static_assert(sizeof(SldSetDomain) == 52 && SLD_AT(SldSetDomain, mDomain, 4), "domain");
static_assert(sizeof(SldCtrlLocExtTp) == 120 && SLD_AT(SldCtrlLocExtTp, mIPver, 20) &&
                  SLD_AT(SldCtrlLocExtTp, mClose, 24) && SLD_AT(SldCtrlLocExtTp, mListen, 72),
              "local external transport");
static_assert(sizeof(SldCtrlLocExtTpRes) == 124 && SLD_AT(SldCtrlLocExtTpRes, mInfo, 4), "");
static_assert(sizeof(SldTblKeyInfo) == 260 && SLD_AT(SldTblKeyInfo, mKey, 4) &&
                  SLD_AT(SldTblKeyInfo, mVDN, 132),
              "key");
static_assert(sizeof(SldCtrlTbl) == 2612 && SLD_AT(SldCtrlTbl, mSIPFS, 4) &&
                  SLD_AT(SldCtrlTbl, mKeyNum, 8) && SLD_AT(SldCtrlTbl, mKeyInfo, 12),
              "key table");
static_assert(sizeof(SldTblKeyInfoRes) == 268 && SLD_AT(SldTblKeyInfoRes, mAlreadySIPFS, 8) &&
                  SLD_AT(SldTblKeyInfoRes, mKey, 10) && SLD_AT(SldTblKeyInfoRes, mVDN, 138),
              "key result");
static_assert(sizeof(SldCtrlTblRes) == 2692 && SLD_AT(SldCtrlTblRes, mKeyNum, 8) &&
                  SLD_AT(SldCtrlTblRes, mKeyInfoRes, 12),
              "key table result");
static_assert(sizeof(SldCtrlAllowIP) == 1488 && SLD_AT(SldCtrlAllowIP, mIPver, 12) &&
                  SLD_AT(SldCtrlAllowIP, mIPAddr, 16),
              "allowed addresses");
static_assert(sizeof(SldCtrlAllowIPRes) == 1616 && SLD_AT(SldCtrlAllowIPRes, mResult, 12) &&
                  SLD_AT(SldCtrlAllowIPRes, mIPver, 140) && SLD_AT(SldCtrlAllowIPRes, mIPAddr, 144),
              "allowed addresses result");
static_assert(sizeof(SldCtrlExtTCPTp) == 116 && SLD_AT(SldCtrlExtTCPTp, mSrc, 20) &&
                  SLD_AT(SldCtrlExtTCPTp, mDest, 68),
              "external TCP transport");
static_assert(sizeof(SldCtrlExtTCPTpRes) == 120, "external TCP transport result");
static_assert(sizeof(SldCtrlThreshold) == 20 && sizeof(SldCtrlThresholdRes) == 24, "threshold");
// Pins the one byte of the empty struct, a size that C would not give it.
static_assert(sizeof(SldGetExtTpStats) == 1, "statistics request");
static_assert(sizeof(SldExtTpStats) == 20 && sizeof(SldExtTpStatsInfo) == 428 &&
                  SLD_AT(SldExtTpStatsInfo, mDest, 56) &&
                  SLD_AT(SldExtTpStatsInfo, mStatsNum, 104) &&
                  SLD_AT(SldExtTpStatsInfo, mStats, 108),
              "statistics");
static_assert(sizeof(SldGetExtTpStatsRes) == 4288 && SLD_AT(SldGetExtTpStatsRes, mExtTp, 8),
              "statistics answer");
static_assert(sizeof(SldExtTCPStatus) == 124 && SLD_AT(SldExtTCPStatus, mIPver, 24) &&
                  SLD_AT(SldExtTCPStatus, mSrc, 28) && SLD_AT(SldExtTCPStatus, mDest, 76),
              "external TCP status");
static_assert(sizeof(SldCongStatus) == 24 && SLD_AT(SldCongStatus, mTime, 8), "congestion");
static_assert(sizeof(SldInSIPMsg) == 131328 && SLD_AT(SldInSIPMsg, mSrc, 8) &&
                  SLD_AT(SldInSIPMsg, mDest, 56) && SLD_AT(SldInSIPMsg, mIMSEntType, 104) &&
                  SLD_AT(SldInSIPMsg, mIsWCardMatch, 120) && SLD_AT(SldInSIPMsg, mVDN, 124) &&
                  SLD_AT(SldInSIPMsg, mSIPMsgLen, 252) && SLD_AT(SldInSIPMsg, mSIPMsg, 256),
              "SIP in");
static_assert(sizeof(SldOutSIPMsg) == 131188 && SLD_AT(SldOutSIPMsg, mDest, 56) &&
                  SLD_AT(SldOutSIPMsg, mIsSigComp, 104) && SLD_AT(SldOutSIPMsg, mDSCP, 108) &&
                  SLD_AT(SldOutSIPMsg, mSIPMsgLen, 112) && SLD_AT(SldOutSIPMsg, mSIPMsg, 116),
              "SIP out");
static_assert(sizeof(SldReg) == 128 && sizeof(SldSetLdParams) == 4, "registration, parameters");
// The body starts directly after the header at 24, a multiple of 8, so the timeval inside it
// causes no gap.
static_assert(sizeof(SldMsg) == 131352 && SLD_AT(SldMsg, mBody, 24), "whole message");
static_assert(sizeof(SldcMsg) == 100, "client buffer");
#undef SLD_AT

// Framing callback of the stream transport (24-byte head): the body length.
unsigned int sldcTCPHeadHandle(char *headBuffer);

// Name of a message type, "NOT DEFINED" outside 1 to 25.
const char *sldMsgType2Str(uint32_t type);
