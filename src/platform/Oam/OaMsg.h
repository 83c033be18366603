// The OAM message and the pack that carries messages between this process's OAM agent library
// and the OAM processes. Every number is in host byte order and is never converted: the
// transports carry a pack as opaque bytes. A message is a 24-byte header and a body whose first
// mBodySize bytes alone are meaningful; a pack is a 16-byte header and its messages back to
// back, with no padding, so a message in a pack may start at any offset: read and write such
// headers and pointer slots with memcpy, never through a cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "platform/Oam/OaType.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the OAM block address keeps its host id in the low byte of its word");

// One block instance: bytes host, block, instance, system in memory order. Two addresses are
// the same instance when their whole words are equal.
union OaBlkPhy {
  uint32_t mValue;
  struct {
    uint8_t mHostId;
    uint8_t mBlkId;
    uint8_t mInstId;
    uint8_t mSysId;
  };
};
typedef OaBlkPhy AlDmId;    // a destination of the agent's sender
typedef OaBlkPhy OaConnId;  // a peer of the OAM interface

enum OaMsgType : uint32_t {
  oaMsgTypeAlRegister = 0,
  oaMsgTypeAlUnregister = 1,
  oaMsgTypeAlService = 2,
  oaMsgTypeRequest = 3,
  oaMsgTypeResponse = 4,
  oaMsgTypeNotify = 5,
  oaMsgTypeIfRegister = 6,
  oaMsgTypeOammStatus = 7,
  oaMsgTypeMax = 8,
};

// Bit 0x100 marks the agent-library modules in this process, 0x200 those of the OAM agent
// process.
enum OaModId : uint32_t {
  oaModIdAlEvt = 256,
  oaModIdAlTrc = 257,
  oaModIdAlTst = 258,
  oaModIdAlCfg = 259,
  oaModIdAlRscmt = 260,
  oaModIdAlMsrmt = 261,
  oaModIdAmApp = 512,
  oaModIdAmEvt = 513,
  oaModIdAmTrc = 514,
  oaModIdAmTst = 515,
  oaModIdAmCfg = 516,
  oaModIdAmRscmt = 517,
  oaModIdAmMsrmt = 518,
  oaModIdOmif = 1024,
  oaModIdIf = 2048,
  oaModIdMax = 2049,
};

enum OaMsgXmlType : uint32_t {
  oaMsgXmlTypeEvtRpt = 0,
  oaMsgXmlTypeEvtThrPfUpdate = 1,
  oaMsgXmlTypeEvtPfUpdate = 2,
  oaMsgXmlTypeTrcJobReg = 3,
  oaMsgXmlTypeTrcJobUnreg = 4,
  oaMsgXmlTypeTrcCallNotify = 5,
  oaMsgXmlTypeTrcProtocolNotify = 6,
  oaMsgXmlTypeTrcJobReqNotify = 7,
  oaMsgXmlTypeTstCall = 8,
  oaMsgXmlTypeTstCallpath = 9,
  oaMsgXmlTypeTstEntity = 10,
  oaMsgXmlTypeMsr = 11,
  oaMsgXmlTypeRsc = 12,
  oaMsgXmlTypeCfg = 13,
  oaMsgXmlTypeEvtAlarmQuery = 14,
  oaMsgXmlTypeMax = 15,
};

// The agent process's answer to a registration.
enum OaMsgBdRet : uint32_t { oaMsgBdRetSuccess = 0, oaMsgBdRetFail = 1, oaMsgBdRetMax = 2 };
// The agent process puts a library's service in or out.
enum OaMsgBdSvc : uint32_t { oaMsgBdSvcOut = 0, oaMsgBdSvcIn = 1, oaMsgBdSvcMax = 2 };
// Status of the OAM manager.
enum OaMsgBdOammSt : uint32_t {
  OaMsgBdOammStAvailable = 0,
  OaMsgBdOammStUnavailable = 1,
  OaMsgBdOammStMax = 2,
};

// A module of a block instance.
struct OaMsgId {
  OaBlkPhy mBlk;
  OaModId mMod;
};

struct OaMsgHeader {
  OaMsgType mType;
  OaMsgId mDstId;
  OaMsgId mSrcId;
  uint32_t mBodySize;  // body bytes that follow the header
};

// The counted data behind a body record. The mLen bytes follow the record inside the same
// body; the pointer slot travels with whatever it holds and no receiver reads it from the wire.
struct OaMsgStr {
  uint32_t mLen;
  uint32_t mFiller;
  unsigned char *mData;
};

struct OaMsgBdAmReq {
  uint32_t mId;        // request id of the agent process; every response carries it back
  uint32_t mReserved;  // handed to the application and sent back as it gives it
  OaMsgStr mRptFmt;
};

struct OaMsgBdAmRes {
  uint32_t mId;
  uint32_t mReserved;
  Boolean mIsLast;  // uTrue on the last response to a request
  uint32_t mFiller;
  OaMsgStr mRptFmt;
};

struct OaMsgBdAmNf {
  uint32_t mReserved;
  Boolean mIsLast;
  OaMsgStr mRptFmt;
};

struct OaMsgBdOmifReq {
  OaMsgXmlType mXmlType;
  uint32_t mMsgId;
  OaBlkPhy mNeId;
  uint32_t mFiller;
  OaMsgStr mXmlText;
};

struct OaMsgBdOmifRes {
  OaMsgXmlType mXmlType;
  uint32_t mMsgId;
  OaBlkPhy mNeId;
  Boolean mIsLast;
  OaMsgStr mXmlText;
};

struct OaMsgBdOmifNf {
  OaMsgXmlType mXmlType;
  OaBlkPhy mNeId;
  Boolean mIsLast;
  uint32_t mFiller;
  OaMsgStr mXmlText;
};

constexpr uint32_t OA_MSG_HEADER_LEN = 24;
constexpr uint32_t OA_MSG_BODY_LEN = 65024;
constexpr uint32_t OA_MSG_MAX_LEN = OA_MSG_HEADER_LEN + OA_MSG_BODY_LEN;
constexpr uint32_t OA_MSG_PACK_HEADER_LEN = 16;

union OaMsgBody {
  unsigned char mBuff[OA_MSG_BODY_LEN];
  OaMsgBdRet mAmRetCode;
  OaMsgBdSvc mAmSvcCode;
  OaMsgBdAmReq mAmReq;
  OaMsgBdAmRes mAmRes;
  OaMsgBdAmNf mAmNf;
  OaMsgBdOammSt mOammSt;
  OaMsgBdOmifReq mOammReq;
  OaMsgBdOmifRes mOammRes;
  OaMsgBdOmifNf mOammNf;
};

struct OaMsgFmt {
  OaMsgHeader mHeader;
  OaMsgBody mBody;
};

// Room for the counted data behind each record.
constexpr uint32_t OA_MSG_AM_RES_DATA_LEN = OA_MSG_BODY_LEN - sizeof(OaMsgBdAmRes);  // 64,992
constexpr uint32_t OA_MSG_AM_REQ_DATA_LEN = OA_MSG_BODY_LEN - sizeof(OaMsgBdAmReq);  // 65,000

struct OaMsgSeqId {
  uint32_t mFsn;  // sequence number of the pack from its sender
  uint32_t mBsn;  // not written by the agent's sender
};

struct OaMsgPackHeader {
  uint32_t mMsgNum;   // messages in the pack, at least 1
  uint32_t mMsgSize;  // bytes of messages after the pack header
  OaMsgSeqId mSeqId;
};

// The layout every OAM peer shares, byte for byte.
static_assert(sizeof(OaBlkPhy) == 4, "block address");
static_assert(sizeof(OaMsgId) == 8 && offsetof(OaMsgId, mMod) == 4, "module address");
static_assert(sizeof(OaMsgHeader) == OA_MSG_HEADER_LEN && offsetof(OaMsgHeader, mDstId) == 4 &&
                  offsetof(OaMsgHeader, mSrcId) == 12 && offsetof(OaMsgHeader, mBodySize) == 20,
              "message header");
static_assert(sizeof(OaMsgStr) == 16 && offsetof(OaMsgStr, mData) == 8, "string slot");
static_assert(sizeof(OaMsgBdRet) == 4 && sizeof(OaMsgBdSvc) == 4 && sizeof(OaMsgBdOammSt) == 4,
              "one-word bodies");
static_assert(sizeof(OaMsgBdAmReq) == 24 && offsetof(OaMsgBdAmReq, mRptFmt) == 8, "mAmReq");
static_assert(sizeof(OaMsgBdAmRes) == 32 && offsetof(OaMsgBdAmRes, mIsLast) == 8 &&
                  offsetof(OaMsgBdAmRes, mRptFmt) == 16,
              "mAmRes");
static_assert(sizeof(OaMsgBdAmNf) == 24 && offsetof(OaMsgBdAmNf, mIsLast) == 4 &&
                  offsetof(OaMsgBdAmNf, mRptFmt) == 8,
              "mAmNf");
static_assert(sizeof(OaMsgBdOmifReq) == 32 && offsetof(OaMsgBdOmifReq, mNeId) == 8 &&
                  offsetof(OaMsgBdOmifReq, mXmlText) == 16,
              "mOammReq");
static_assert(sizeof(OaMsgBdOmifRes) == 32 && offsetof(OaMsgBdOmifRes, mIsLast) == 12 &&
                  offsetof(OaMsgBdOmifRes, mXmlText) == 16,
              "mOammRes");
static_assert(sizeof(OaMsgBdOmifNf) == 32 && offsetof(OaMsgBdOmifNf, mNeId) == 4 &&
                  offsetof(OaMsgBdOmifNf, mIsLast) == 8 && offsetof(OaMsgBdOmifNf, mXmlText) == 16,
              "mOammNf");
static_assert(sizeof(OaMsgBody) == OA_MSG_BODY_LEN, "body");
static_assert(sizeof(OaMsgFmt) == 65048 && offsetof(OaMsgFmt, mBody) == OA_MSG_HEADER_LEN,
              "message");
static_assert(sizeof(OaMsgPackHeader) == OA_MSG_PACK_HEADER_LEN &&
                  offsetof(OaMsgPackHeader, mSeqId) == 8,
              "pack header");
static_assert(std::is_trivially_copyable<OaMsgFmt>::value &&
                  std::is_trivially_copyable<OaMsgPackHeader>::value,
              "messages and packs are copied as bytes");

// ---- texts and printers (the short and long text buffers of the OAM helpers, OaUtil.h)

// The enumerator's name, or "Unknown(%d)" in the short buffer for a value without text.
const char *oaUtilMsgType2Str(OaMsgType type);
const char *oaUtilModId2Str(OaModId mod);
const char *oaUtilOaRtn2Str(OaRtn rtn);
const char *oaUtilXmlType2Str(OaMsgXmlType type);
const char *oaUtilMsgBdRet2Str(OaMsgBdRet ret);
const char *oaUtilSvcSt2Str(OaMsgBdSvc svc);
const char *oaUtilOammSt2Str(OaMsgBdOammSt st);

// Log a message (its body fields too with isBody) or a pack header at DEB2; always 0. The
// message may sit at any offset in a pack: only its header and mBodySize body bytes are read.
int oaUtilPrintMsgFmt(const OaMsgFmt *pMsg, Boolean isBody);
int oaUtilPrintMsgPack(const OaMsgPackHeader *pPack);
// The same content as one text in the long buffer.
char *oaUtilMsgFmt2Str(const OaMsgFmt *pMsg);
char *oaUtilMsgPack2Str(const OaMsgPackHeader *pPack);
