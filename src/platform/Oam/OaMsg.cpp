// Texts and printers of the OAM message format.
#include "platform/Oam/OaMsg.h"

#include <cstdio>
#include <cstring>

#include "base/Bk/BkNet.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OaUtilInt.h"

namespace {

// Turns OAM messages and the codes in them into readable text, either for the debug log or as a
// string for the caller. The code-to-name functions look values up in fixed tables and hand
// unlisted ones to oaUtilUnknown, so a number straight from a message can be passed in. The
// message printers read through MsgView, which copies records out instead of casting the raw
// pointer, and then name the fields with those same functions. Block addresses pass through
// blkText first, because their text sits in a buffer that later texts reuse.
template <size_t N>
const char *textOf(const char *const (&table)[N], uint32_t value) {
  // A gap in a table counts as unknown just like a value past its end: in kXmlType, 6 has a name,
  // while 7 and 14 both go to oaUtilUnknown.
  if (value < N && table[value] != nullptr) return table[value];
  return oaUtilUnknown(static_cast<int>(value));
}

// The position is the code, so the order must follow the values of OaMsgType, 0 to 7; a new type
// goes in at its own value.
const char *const kMsgType[] = {
    "oaMsgTypeAlRegister", "oaMsgTypeAlUnregister", "oaMsgTypeAlService",  "oaMsgTypeRequest",
    "oaMsgTypeResponse",   "oaMsgTypeNotify",       "oaMsgTypeIfRegister", "oaMsgTypeOammStatus",
};

// Indexed by the distance from oaModIdAlEvt, so the six ids must stay consecutive in the enum;
// kAmMod depends in the same way on seven ids from oaModIdAmApp.
const char *const kAlMod[] = {
    "oaModIdAlEvt", "oaModIdAlTrc",   "oaModIdAlTst",
    "oaModIdAlCfg", "oaModIdAlRscmt", "oaModIdAlMsrmt",
};
const char *const kAmMod[] = {
    "oaModIdAmApp", "oaModIdAmEvt",   "oaModIdAmTrc",   "oaModIdAmTst",
    "oaModIdAmCfg", "oaModIdAmRscmt", "oaModIdAmMsrmt",
};

// Success sits at 0 and the failures follow from 1, wherever oaRtnFail starts in the enum:
// oaRtnFail itself gives index 1, and oaRtnFail + 2 gives 3, "oaRtnNotExist".
const char *const kOaRtn[] = {
    "oaRtnSuccess",          "oaRtnFail",         "oaRtnUnknown",
    "oaRtnNotExist",         "oaRtnAlreadyExist", "oaRtnInvalidParm",
    "oaRtnInvalidState",     "oaRtnAllocErr",     "oaRtnFreeErr",
    "oaRtnNotEnoughtMemory",
};

// Texts exist for 0, 3 to 6 and 8 to 13 only.
const char *const kXmlType[] = {
    "oaMsgXmlTypeEvtRpt",
    nullptr,
    nullptr,
    "oaMsgXmlTypeTrcJobReg",
    "oaMsgXmlTypeTrcJobUnreg",
    "oaMsgXmlTypeTrcCallNotify",
    "oaMsgXmlTypeTrcProtocolNotify",
    nullptr,
    "oaMsgXmlTypeTstCall",
    "oaMsgXmlTypeTstCallpath",
    "oaMsgXmlTypeTstEntity",
    "oaMsgXmlTypeMsr",
    "oaMsgXmlTypeRsc",
    "oaMsgXmlTypeCfg",
};

const char *const kBdRet[] = {"oaMsgBdRetSuccess", "oaMsgBdRetFail"};
const char *const kBdSvc[] = {"oaMsgBdSvcOut", "oaMsgBdSvcIn"};
const char *const kOammSt[] = {"OaMsgBdOammStAvailable", "OaMsgBdOammStUnavailable"};

// The header and the body bytes the header counts (at most one body), copied out of a message
// that may sit at any offset; a body record is read only as far as the body reaches, the rest
// of it reads as zero.
struct MsgView {
  OaMsgHeader head;
  uint32_t bodyLen;
  const unsigned char *body;

  explicit MsgView(const OaMsgFmt *msg) {
    memcpy(&head, msg, sizeof(head));
    // The cap limits the length to one body of the format; it knows nothing of the buffer behind
    // msg. The caller must have the header and the counted body bytes in memory.
    bodyLen = head.mBodySize < OA_MSG_BODY_LEN ? head.mBodySize : OA_MSG_BODY_LEN;
    // This points into the caller's message and is not a copy, so the view must not outlive the
    // message.
    body = reinterpret_cast<const unsigned char *>(msg) + OA_MSG_HEADER_LEN;
  }
  template <class T>
  T record() const {
    // T has to be a plain record, since it is filled byte by byte. With a 4-byte body and a
    // 12-byte record, the first 4 bytes are copied and the other 8 stay zero.
    T rec;
    memset(&rec, 0, sizeof(rec));
    memcpy(&rec, body, bodyLen < sizeof(rec) ? bodyLen : sizeof(rec));
    return rec;
  }
};

// The block text of an address, kept apart from the short buffer that the next text reuses.
void blkText(const OaBlkPhy *blk, char *out, size_t size) {
  const char *t = oaUtilBlkPhy2Str(blk);
  // A missing text becomes an empty string, and a text longer than the caller's buffer is cut but
  // still terminated.
  snprintf(out, size, "%s", t != nullptr ? t : "");
}

}  // namespace

const char *oaUtilMsgType2Str(OaMsgType type) { return textOf(kMsgType, type); }

// Module ids form two runs, each with its own table, and two single values; the range tests must
// come before the subtraction, which would otherwise index outside the table.
const char *oaUtilModId2Str(OaModId mod) {
  uint32_t v = mod;
  if (v >= oaModIdAlEvt && v <= oaModIdAlMsrmt) return kAlMod[v - oaModIdAlEvt];
  if (v >= oaModIdAmApp && v <= oaModIdAmMsrmt) return kAmMod[v - oaModIdAmApp];
  if (v == oaModIdOmif) return "oaModIdOmif";
  if (v == oaModIdIf) return "oaModIdIf";
  return oaUtilUnknown(static_cast<int>(v));
}

const char *oaUtilOaRtn2Str(OaRtn rtn) {
  uint32_t v = rtn;
  if (v == oaRtnSuccess) return kOaRtn[0];
  if (v >= oaRtnFail && v <= oaRtnNotEnoughtMemory) return kOaRtn[v - oaRtnFail + 1];
  return oaUtilUnknown(static_cast<int>(v));
}

const char *oaUtilXmlType2Str(OaMsgXmlType type) { return textOf(kXmlType, type); }
const char *oaUtilMsgBdRet2Str(OaMsgBdRet ret) { return textOf(kBdRet, ret); }
const char *oaUtilSvcSt2Str(OaMsgBdSvc svc) { return textOf(kBdSvc, svc); }
const char *oaUtilOammSt2Str(OaMsgBdOammSt st) { return textOf(kOammSt, st); }

// The return value is 0 on every path, null input included, so it tells the caller nothing about
// success.
int oaUtilPrintMsgFmt(const OaMsgFmt *pMsg, Boolean isBody) {
  if (pMsg == nullptr) {
    OALOG(MIN, "invalid parameter(pMsg=null)");
    return 0;
  }
  // Leaves before the message is read when debug output is off, which spares the address texts and
  // the hex dump.
  if (!((g_logLev & ulog::DEB2) && (g_procMask & ulog::LIBOAMA))) return 0;
  MsgView m(pMsg);
  char blk[OA_UTIL_SHORT_BUF_LEN];
  OALOG(DEB2, "msg.mType:%s", oaUtilMsgType2Str(m.head.mType));
  // The address is copied out first because the module text in the same log line may need the
  // shared buffer.
  blkText(&m.head.mSrcId.mBlk, blk, sizeof(blk));
  OALOG(DEB2, "msg.mSrcId(blk:%s, mod:%s)", blk, oaUtilModId2Str(m.head.mSrcId.mMod));
  blkText(&m.head.mDstId.mBlk, blk, sizeof(blk));
  OALOG(DEB2, "msg.mDstId(blk:%s, mod:%s)", blk, oaUtilModId2Str(m.head.mDstId.mMod));
  OALOG(DEB2, "msg.mBodySize:%d", static_cast<int>(m.head.mBodySize));
  // The dump covers at most one body, while the line above shows the size as the header states it,
  // so the two can differ.
  OALOG(DEB2, "msg.mBody.mBuffer:%s",
        bkUtilGetHexDump(reinterpret_cast<const char *>(m.body), m.bodyLen, uFalse));
  if (isBody != uTrue || m.head.mBodySize == 0) return 0;

  // The body layout depends on which side oaModIdOmif is on: a request is tested by its source, a
  // response or notification by its destination. Testing the wrong end would read the body as the
  // other record type.
  bool fromOmif = m.head.mSrcId.mMod == oaModIdOmif;
  bool toOmif = m.head.mDstId.mMod == oaModIdOmif;
  switch (m.head.mType) {
    case oaMsgTypeAlRegister:
    case oaMsgTypeAlUnregister:
      OALOG(DEB2, "msg.mBody.mAmRetCode:%s", oaUtilMsgBdRet2Str(m.record<OaMsgBdRet>()));
      break;
    case oaMsgTypeAlService:
      OALOG(DEB2, "msg.mBody.mAmSvcCode:%s", oaUtilSvcSt2Str(m.record<OaMsgBdSvc>()));
      break;
    case oaMsgTypeRequest:
      if (fromOmif) {
        auto r = m.record<OaMsgBdOmifReq>();
        OALOG(DEB2, "msg.mBody.mOammReq.mXmlType:%s", oaUtilXmlType2Str(r.mXmlType));
        OALOG(DEB2, "msg.mBody.mOammReq.mMsgId:%d", static_cast<int>(r.mMsgId));
        blkText(&r.mNeId, blk, sizeof(blk));
        OALOG(DEB2, "msg.mBody.mOammReq.mNeId:%s", blk);
        // The length is logged as the record claims it and is not used to read anything, so a
        // wrong value does no harm here.
        OALOG(DEB2, "msg.mBody.mOammReq.mXmlText.mLen:%d", static_cast<int>(r.mXmlText.mLen));
      } else {
        auto r = m.record<OaMsgBdAmReq>();
        OALOG(DEB2, "msg.mBody.mAmReq.mId:%d", static_cast<int>(r.mId));
        OALOG(DEB2, "msg.mBody.mAmReq.mReserved:%d", static_cast<int>(r.mReserved));
        OALOG(DEB2, "msg.mBody.mAmReq.mRptFmt.mLen:%d", static_cast<int>(r.mRptFmt.mLen));
      }
      break;
    case oaMsgTypeResponse:
      if (toOmif) {
        auto r = m.record<OaMsgBdOmifRes>();
        OALOG(DEB2, "msg.mBody.mOammRes.mXmlType:%s", oaUtilXmlType2Str(r.mXmlType));
        OALOG(DEB2, "msg.mBody.mOammRes.mMsgId:%d", static_cast<int>(r.mMsgId));
        blkText(&r.mNeId, blk, sizeof(blk));
        OALOG(DEB2, "msg.mBody.mOammRes.mNeId:%s", blk);
        OALOG(DEB2, "msg.mBody.mOammRes.mXmlText.mLen:%d", static_cast<int>(r.mXmlText.mLen));
      } else {
        auto r = m.record<OaMsgBdAmRes>();
        OALOG(DEB2, "msg.mBody.mAmRes.mId:%d", static_cast<int>(r.mId));
        OALOG(DEB2, "msg.mBody.mAmRes.mReserved:%d", static_cast<int>(r.mReserved));
        OALOG(DEB2, "msg.mBody.mAmRes.mIsLast:%d", static_cast<int>(r.mIsLast));
        OALOG(DEB2, "msg.mBody.mAmRes.mRptFmt.mLen:%d", static_cast<int>(r.mRptFmt.mLen));
      }
      break;
    case oaMsgTypeNotify:
      if (toOmif) {
        auto r = m.record<OaMsgBdOmifNf>();
        OALOG(DEB2, "msg.mBody.mOammNf.mXmlType:%s", oaUtilXmlType2Str(r.mXmlType));
        blkText(&r.mNeId, blk, sizeof(blk));
        OALOG(DEB2, "msg.mBody.mOammNf.mNeId:%s", blk);
        OALOG(DEB2, "msg.mBody.mOammNf.mXmlText.mLen:%d", static_cast<int>(r.mXmlText.mLen));
      } else {
        auto r = m.record<OaMsgBdAmNf>();
        OALOG(DEB2, "msg.mBody.mAmNf.mReserved:%d", static_cast<int>(r.mReserved));
        OALOG(DEB2, "msg.mBody.mAmNf.mIsLast:%d", static_cast<int>(r.mIsLast));
        OALOG(DEB2, "msg.mBody.mAmNf.mRptFmt.mLen:%d", static_cast<int>(r.mRptFmt.mLen));
      }
      break;
    case oaMsgTypeIfRegister:
      // The registration pack has no body by design, so there is nothing to add to the header
      // lines above.
      break;
    case oaMsgTypeOammStatus:
      OALOG(DEB2, "msg.mBody.mOammSt:%s", oaUtilOammSt2Str(m.record<OaMsgBdOammSt>()));
      break;
    default:
      OALOG(DEB2, "unknown msg-type(%d)", static_cast<int>(m.head.mType));
      break;
  }
  return 0;
}

// Prints the pack header alone; the messages behind it have to go through oaUtilPrintMsgFmt one by
// one.
int oaUtilPrintMsgPack(const OaMsgPackHeader *pPack) {
  if (pPack == nullptr) {
    OALOG(MIN, "invalid parameter(pPack=null)");
    return 0;
  }
  OaMsgPackHeader h;
  // Copied first because the pack may start at an address not aligned for its fields.
  memcpy(&h, pPack, sizeof(h));
  OALOG(DEB2, "pack.mMsgNum:%d", static_cast<int>(h.mMsgNum));
  OALOG(DEB2, "pack.mMsgSize:%d", static_cast<int>(h.mMsgSize));
  OALOG(DEB2, "pack.mSeqId:fsn(%d), bsn(%d)", static_cast<int>(h.mSeqId.mFsn),
        static_cast<int>(h.mSeqId.mBsn));
  return 0;
}

// The text is built in the buffer that oaUtilLongBuf supplies, so the caller does not own it. Null
// input gives a null result, not an empty string, and must be checked before printing.
char *oaUtilMsgFmt2Str(const OaMsgFmt *pMsg) {
  if (pMsg == nullptr) {
    OALOG(MIN, "invalid parameter(pMsg=null)");
    return nullptr;
  }
  MsgView m(pMsg);
  char *out = oaUtilLongBuf();
  // Both addresses go into one snprintf call, so each needs a buffer of its own.
  char dst[OA_UTIL_SHORT_BUF_LEN], src[OA_UTIL_SHORT_BUF_LEN];
  blkText(&m.head.mDstId.mBlk, dst, sizeof(dst));
  blkText(&m.head.mSrcId.mBlk, src, sizeof(src));
  int n = snprintf(out, OA_UTIL_LONG_BUF_LEN,
                   "Fmt.mType(%s)\nFmt.mDstId(%s)\nFmt.mSrcId(%s)\nFmt.mBodySize(%d)\n",
                   oaUtilMsgType2Str(m.head.mType), dst, src, static_cast<int>(m.head.mBodySize));
  const char *dump = bkUtilGetHexDump(reinterpret_cast<const char *>(m.body), m.bodyLen, uFalse);
  // n is the length the first part wanted. If that part was cut, out + n would lie past the buffer
  // and the remaining size would wrap round to a huge number, so the dump is then left out.
  if (dump != nullptr && n >= 0 && static_cast<size_t>(n) < OA_UTIL_LONG_BUF_LEN)
    snprintf(out + n, OA_UTIL_LONG_BUF_LEN - static_cast<size_t>(n), "Fmt.mBody.mBuff(%s)", dump);
  return out;
}

char *oaUtilMsgPack2Str(const OaMsgPackHeader *pPack) {
  if (pPack == nullptr) {
    OALOG(MIN, "invalid parameter(pPack=null)");
    return nullptr;
  }
  OaMsgPackHeader h;
  memcpy(&h, pPack, sizeof(h));
  char *out = oaUtilLongBuf();
  snprintf(out, OA_UTIL_LONG_BUF_LEN,
           "Header.mMsgNum(%d) Header.mMsgSize(%d) Header.mSeqId:fsn(%d), bsn(%d) ",
           static_cast<int>(h.mMsgNum), static_cast<int>(h.mMsgSize),
           static_cast<int>(h.mSeqId.mFsn), static_cast<int>(h.mSeqId.mBsn));
  return out;
}
