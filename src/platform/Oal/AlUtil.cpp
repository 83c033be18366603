// Texts, modules, message stamps and the library log records of the agent.
#include "platform/Oal/AlUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkNet.h"
#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"

namespace {

// Turns enum values and block addresses into text, stamps addresses into message headers, and
// writes received packs, requests and results to a log as text. Each log writer checks its
// pointers, collects its lines through a Record in gRec and passes the whole text to the OaLog in
// one mWriteStr call. The text functions return table entries or one of the static buffers below,
// so a formatted text lasts only until the next call that writes the same buffer. Calls that share
// a buffer must not overlap.
char gIfUnknown[32];        // unknown values of the library interface
char gMgUnknown[128];       // unknown values of the agent manager, block texts
char gRec[AL_REC_BUF_LEN];  // the record being built

// N comes from the array itself, so the range check follows the table when texts are added. With
// the two entries of kOalStatus, 1 gives "InService" and 2 gives "Unknown[2]".
template <size_t N>
const char *ifText(const char *const (&table)[N], uint32_t value) {
  if (value < N) return table[value];
  snprintf(gIfUnknown, sizeof(gIfUnknown), "Unknown[%d]", static_cast<int>(value));
  return gIfUnknown;
}

// The caller passes its own __func__ as fn, so the trace lines name the public function and not
// this template. Unknown values go to gMgUnknown in round brackets, which leaves a text held in
// gIfUnknown intact.
template <size_t N>
const char *mgText(const char *fn, const char *const (&table)[N], uint32_t value) {
  ALLOG(DEB1, "<BEGIN> %s()", fn);
  const char *t;
  if (value < N) {
    t = table[value];
  } else {
    snprintf(gMgUnknown, sizeof(gMgUnknown), "Unknown(%d)", static_cast<int>(value));
    t = gMgUnknown;
  }
  ALLOG(DEB1, "<END> %s()", fn);
  return t;
}

// These tables are indexed directly by the enum value, so their order must follow the values. A
// value added at the end of an enum without a text here is shown as unknown; one inserted in the
// middle would shift the texts behind it.
const char *const kOalRtn[] = {"Success", "NullPointer", "NotExist", "AlreadyExist", "Fail"};
const char *const kOalLib[] = {"Event", "Msrmt", "Conf", "Rscmt", "Trace", "Test"};
const char *const kOalNotify[] = {"RequestReport", "StatusChanged"};
const char *const kOalStatus[] = {"OutOfService", "InService"};
const char *const kOalConfSrc[] = {"FlagTextCLI", "FlagGUI", "FlagCSSI"};
const char *const kOalTraceChoice[] = {"Reg", "Unreg"};

const char *const kConnSt[] = {"alConnStDisconnected", "alConnStDisconnecting",
                               "alConnStConnected"};
const char *const kRegProcSt[] = {"alRegProcStIdle", "alRegProcStReqReg", "alRegProcStReqUnreg"};
const char *const kRegSt[] = {"alRegStIdle", "alRegStUnregisterd", "alRegStRegisterd"};
const char *const kSvcSt[] = {"alSvcStOut", "alSvcStIn"};
const char *const kBdlType[] = {"alMsgBdlTypeNone", "alMsgBdlTypeQueue", "alMsgBdlTypeTime"};
const char *const kLibTypeAll[] = {"oalLib_Event", "oalLib_Msrmt", "oalLib_Conf",
                                   "oalLib_Rscmt", "oalLib_Trace", "oalLib_Test"};
const char *const kNtfy[] = {"alNtfyRegSt", "alNtfySvcSt", "alNtfyReqRpt", "alNtfySndAppMsg",
                             "alNtfySndMgMsg"};

// Indexed by OalLib and searched in reverse by alUtilGetLibType, so a module may appear only once.
// The fixed size means a forgotten entry would be zero-filled without a compile error.
const OaModId kLibMod[oalLib_Max] = {oaModIdAlEvt,   oaModIdAlMsrmt, oaModIdAlCfg,
                                     oaModIdAlRscmt, oaModIdAlTrc,   oaModIdAlTst};

// One record of the log writers, built by bounded appends: once full, the text is cut with
// the marker and later appends are dropped.
class Record {
 public:
  // The text lives in the shared gRec, so starting a second Record wipes the first: only one may
  // be in use at a time.
  Record() { gRec[0] = '\0'; }
  // The format attribute counts the hidden object pointer as argument 1, hence 2 for the format
  // and 3 for the first value.
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (mCut) return;
    static const size_t kMark = strlen(AL_REC_CUT_MARK);
    // Room includes the terminating null and stays at least 1 until the cut. Were the buffer 100
    // bytes and the marker 5, an mLen of 60 would leave 35: a text of 34 characters fits, one of
    // 35 is cut.
    size_t room = sizeof(gRec) - kMark - mLen;  // the marker always fits behind
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(gRec + mLen, room, fmt, ap);
    va_end(ap);
    // On a formatting error mLen stays put, so the next append starts at the same place.
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so a result equal to room already
    // means that the last character was lost.
    if (static_cast<size_t>(n) >= room) {
      // Steps onto the null that vsnprintf wrote after room - 1 characters; the marker then
      // overwrites it and brings its own null, which is the + 1 in the copy.
      mLen += room - 1;
      memcpy(gRec + mLen, AL_REC_CUT_MARK, kMark + 1);
      mLen += kMark;
      mCut = true;
      return;
    }
    mLen += static_cast<size_t>(n);
  }
  const char *text() const { return gRec; }

 private:
  size_t mLen = 0;
  bool mCut = false;
};

// Length of a text inside a field of n bytes that another side filled.
int fieldLen(const char *s, size_t n) { return s == nullptr ? 0 : static_cast<int>(strnlen(s, n)); }

// A counted text of the application's answer, bounded by its count.
void counted(Record &r, const char *pre, uint32_t len, const char *data, const char *post) {
  // Stops at the count or at the first null, whichever comes first: a count of 10 over "abc" and a
  // null prints three characters. Null data prints as empty text between pre and post.
  int n = data == nullptr ? 0 : static_cast<int>(strnlen(data, len));
  r.add("%s%.*s%s\n", pre, n, data != nullptr ? data : "", post);
}

// Copies into the caller's buffer, so the source and destination texts of one message can be held
// side by side whatever the next lookup does.
void blkText(const OaBlkPhy *blk, char *out, size_t size) {
  const char *t = oaUtilBlkPhy2Str(blk);
  snprintf(out, size, "%s", t != nullptr ? t : "");
}

// Keeps a loop inside a fixed array when the count in the record is larger than the array. The log
// writers print the unclamped count beforehand, so the difference stays visible.
uint32_t clampTo(uint32_t n, uint32_t max) { return n < max ? n : max; }

}  // namespace

const char *oalRtn2Str(OalRtn rtn) { return ifText(kOalRtn, rtn); }
const char *oalLib2Str(OalLib lib) { return ifText(kOalLib, lib); }
const char *oalNotify2Str(OalNotify notify) { return ifText(kOalNotify, notify); }
const char *oalStatus2Str(OalStatus status) { return ifText(kOalStatus, status); }
const char *oalConfSrc2Str(OalConfSrcFlag flag) { return ifText(kOalConfSrc, flag); }
const char *oalTraceChoice2Str(OalTraceReqChoice choice) { return ifText(kOalTraceChoice, choice); }

const char *alUtilConnectSt2Str(AlConnSt st) { return mgText(__func__, kConnSt, st); }
const char *alUtilRegProcSt2Str(AlRegProcSt st) { return mgText(__func__, kRegProcSt, st); }
const char *alUtilRegSt2Str(AlRegSt st) { return mgText(__func__, kRegSt, st); }
const char *alUtilSvcSt2Str(AlSvcSt st) { return mgText(__func__, kSvcSt, st); }
const char *alUtilMsgBdlType2Str(AlMsgBdlType type) { return mgText(__func__, kBdlType, type); }
const char *alUtilLibType2Str(OalLib lib) { return mgText(__func__, kLibTypeAll, lib); }
const char *alUtilNtfyType2Str(AlNtfy ntfy) { return mgText(__func__, kNtfy, ntfy); }

// The text belongs to oaUtilBlkPhy2Str and is passed on without a copy, so it lasts as long as
// that function keeps it.
const char *alUtilDmId2Str(const OaBlkPhy *pDmId) {
  const char *t = oaUtilBlkPhy2Str(pDmId);
  return t != nullptr ? t : "null";
}

// Shares gMgUnknown with the unknown texts of the alUtil functions. Two such results used in one
// log call would both show the later text.
const char *alUtilBlkInfo2Str(const OalBlkInfo *pBlkInfo) {
  if (pBlkInfo == nullptr) {
    snprintf(gMgUnknown, sizeof(gMgUnknown), "null");
    return gMgUnknown;
  }
  snprintf(gMgUnknown, sizeof(gMgUnknown), "blkname:%s, instid:%d",
           pBlkInfo->mName != nullptr ? pBlkInfo->mName : "null",
           static_cast<int>(pBlkInfo->mInstId));
  return gMgUnknown;
}

// The range check comes before the index, and oaModIdMax stands for no module.
OaModId alUtilGetModId(OalLib lib) { return lib < oalLib_Max ? kLibMod[lib] : oaModIdMax; }

// Returns oalLib_Max when the module belongs to none of the libraries, so the caller must test for
// it before using the result as an index.
OalLib alUtilGetLibType(OaModId modId) {
  for (uint32_t i = 0; i < oalLib_Max; i++)
    if (kLibMod[i] == modId) return static_cast<OalLib>(i);
  return oalLib_Max;
}

namespace {

// The sender of a started library, or null with a MIN line.
AlMgTrsEntity *senderOf(AlMg *pMg, OalLib lib, OaMsgFmt *pRetMsg) {
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return nullptr;
  }
  if (pRetMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pRetMsg=null)");
    return nullptr;
  }
  // The order matters: the range test protects the index into mLibMnt, and the entry is tested
  // before its mTrsMnt is read.
  if (lib >= oalLib_Max || pMg->mLibMnt[lib] == nullptr || pMg->mLibMnt[lib]->mTrsMnt == nullptr) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(lib));
    return nullptr;
  }
  return pMg->mLibMnt[lib]->mTrsMnt;
}

}  // namespace

OaRtn alUtilMakeMsg(AlMg *pMg, OaMsgType msgType, OalLib srcLib, OaModId dstModId,
                    OaMsgFmt *pRetMsg) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  AlMgTrsEntity *trs = senderOf(pMg, srcLib, pRetMsg);
  // The header is written only after this check, so a failed call leaves the message as it was.
  if (trs == nullptr) return oaRtnInvalidParm;
  OaMsgHeader &h = pRetMsg->mHeader;
  h.mType = msgType;
  h.mDstId.mBlk = trs->mDmId;
  h.mDstId.mMod = dstModId;
  h.mSrcId.mBlk = pMg->mMyBlkPhy;
  h.mSrcId.mMod = alUtilGetModId(srcLib);
  // The message starts out empty; whoever adds a body must set the size afterwards.
  h.mBodySize = 0;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alUtilModifyMsg(AlMg *pMg, OalLib libType, OaMsgFmt *pRetMsg) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  AlMgTrsEntity *trs = senderOf(pMg, libType, pRetMsg);
  if (trs == nullptr) return oaRtnInvalidParm;
  // Only the two block addresses change. AlSvcLib::mReport sets the type, modules and body size
  // but no blocks, and this completes such a header.
  pRetMsg->mHeader.mSrcId.mBlk = pMg->mMyBlkPhy;
  pRetMsg->mHeader.mDstId.mBlk = trs->mDmId;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// The size is that of one value: an array column of ten SDT_XI16 values needs 20 bytes for them.
// Types not listed, the end mark SDT_DATA_TYPE_NOUSE among them, give -1, which must be tested
// before it enters a sum.
int32_t alUtilSizeOfDataType(STAT_DATA_TYPE type) {
  switch (type) {
    case SDT_XC8:
    case SDT_XUC8:
    case SDT_XI8:
    case SDT_XUI8:
      return 1;
    case SDT_XI16:
    case SDT_XUI16:
      return 2;
    case SDT_XI32:
    case SDT_XUI32:
    case SDT_XF32:
      return 4;
    case SDT_XI64:
    case SDT_XUI64:
    case SDT_XF64:
      return 8;
    default:
      ALLOG(MIN, "Invalid SDT_DATA_TYPE(%d)", static_cast<int>(type));
      return -1;
  }
}

// ---- the library log

OalRtn oalRecvMsgLogWrite(unsigned char *pBuff, uint32_t buffLen, OaLog *pEntity) {
  if (pBuff == nullptr || pEntity == nullptr) {
    ALLOG(MIN, "Invalid NULL input");
    return oalRtn_NullPointer;
  }
  // Must come before the size comparison below, where buffLen minus the header length is unsigned
  // and would wrap for a shorter buffer.
  if (buffLen < OA_MSG_PACK_HEADER_LEN) {
    ALLOG(MIN, "invlaid parameter(buffLen:%d)", static_cast<int>(buffLen));
    return oalRtn_Fail;
  }
  OaMsgPackHeader pack;
  // Copied out because the receive buffer need not be aligned for the header type.
  memcpy(&pack, pBuff, sizeof(pack));
  if (pack.mMsgNum == 0) {
    ALLOG(MIN, "invalid msg count(0)");
    return oalRtn_Fail;
  }
  // mMsgSize counts the bytes behind the pack header, so it has to match the received length
  // exactly; a truncated or overlong pack gets no record.
  if (pack.mMsgSize != buffLen - OA_MSG_PACK_HEADER_LEN) {
    ALLOG(MIN, "invalid msg size(pack:%d!=recv:%d)", static_cast<int>(pack.mMsgSize),
          static_cast<int>(buffLen - OA_MSG_PACK_HEADER_LEN));
    return oalRtn_Fail;
  }
  Record r;
  r.add("IN>\n");
  r.add("pack.mMsgNum:%d\n", static_cast<int>(pack.mMsgNum));
  r.add("pack.mMsgSize:%d\n", static_cast<int>(pack.mMsgSize));
  r.add("pack.mSeqId:fsn(%d), bsn(%d)\n", static_cast<int>(pack.mSeqId.mFsn),
        static_cast<int>(pack.mSeqId.mBsn));
  // The offset never passes buffLen, because each step adds a header and a body already checked
  // against what is left. That keeps the subtraction in the loop from wrapping.
  uint32_t off = OA_MSG_PACK_HEADER_LEN;
  // The count is only an upper limit. If the bytes run out earlier, the loop stops, the messages
  // read so far are still written and the function returns success.
  for (uint32_t i = 0; i < pack.mMsgNum; i++) {
    uint32_t left = buffLen - off;
    if (left < OA_MSG_HEADER_LEN) {
      ALLOG(DEB2, "not enougnt msg-len(bufflen:%d<msgheader:%d)", static_cast<int>(left),
            static_cast<int>(OA_MSG_HEADER_LEN));
      break;
    }
    OaMsgHeader h;
    memcpy(&h, pBuff + off, sizeof(h));
    // Compared against what is left behind the header, so a huge size cannot wrap.
    if (h.mBodySize > left - OA_MSG_HEADER_LEN) {
      // The sum is made in 64 bits, so a body size near the 32-bit limit is logged without
      // wrapping.
      ALLOG(DEB2, "not enougnt msg-len(bufflen:%d<msglen:%llu)", static_cast<int>(left),
            OA_MSG_HEADER_LEN + static_cast<unsigned long long>(h.mBodySize));
      break;
    }
    const OaMsgFmt *msg = reinterpret_cast<const OaMsgFmt *>(pBuff + off);
    oaUtilPrintMsgFmt(msg, uTrue);
    char src[128], dst[128];
    blkText(&h.mSrcId.mBlk, src, sizeof(src));
    blkText(&h.mDstId.mBlk, dst, sizeof(dst));
    r.add("msg.mType:%s\n", oaUtilMsgType2Str(h.mType));
    r.add("msg.mSrcId(blk:%s, mod:%s)\n", src, oaUtilModId2Str(h.mSrcId.mMod));
    r.add("msg.mDstId(blk:%s, mod:%s)\n", dst, oaUtilModId2Str(h.mDstId.mMod));
    r.add("msg.mBodySize:%d\n", static_cast<int>(h.mBodySize));
    // A large dump can fill the record. Later appends are then dropped, but the loop goes on and
    // still passes the remaining messages to oaUtilPrintMsgFmt.
    r.add("msg.mBody(Dump):%s\n",
          bkUtilGetHexDump(reinterpret_cast<const char *>(pBuff + off + OA_MSG_HEADER_LEN),
                           h.mBodySize, uTrue));
    // Messages follow each other without padding, so the next header may start at an odd offset,
    // which is why it is copied out too.
    off += OA_MSG_HEADER_LEN + h.mBodySize;
  }
  pEntity->mWriteStr(0, r.text(), uTrue);
  return oalRtn_Success;
}

OalRtn oalReqLogWrite(OalLib libType, OalReq *pReqInfo, OaLog *pEntity) {
  if (pReqInfo == nullptr || pEntity == nullptr) {
    ALLOG(MIN, "Invalid NULL input");
    return oalRtn_NullPointer;
  }
  Record r;
  r.add("IN>\n");
  r.add("- request Id:%d\n", static_cast<int>(pReqInfo->mId));
  // libType alone decides which member of the union is read, so it must be the library the request
  // was made for.
  if (libType == oalLib_Msrmt) {
    const OalMsrmtReqInfo &q = pReqInfo->u.mMsrmtReqInfo;
    r.add("- key num:%d\n", static_cast<int>(q.mKeyList.mNum));
    for (uint32_t i = 0; i < clampTo(q.mKeyList.mNum, OAL_MAX_KEY_NUM); i++)
      r.add("- key data[%d]\n", static_cast<int>(q.mKeyList.mKey[i]));
    // The precision limits the read to the field, so a text that fills it without a null is still
    // printed correctly.
    r.add("- stime:%.*s\n", fieldLen(q.mStime, sizeof(q.mStime)), q.mStime);
  } else if (libType == oalLib_Conf) {
    const OalConfReqInfo &q = pReqInfo->u.mConfReqInfo;
    r.add("- cmd num:%d\n", static_cast<int>(q.mCmdNum));
    r.add("- src flag:%s\n", oalConfSrc2Str(q.mSrcFlag));
    r.add("- para num:%d\n", static_cast<int>(q.mParaList.mNum));
    for (uint32_t i = 0; i < clampTo(q.mParaList.mNum, OAL_MAX_PARA_NUM); i++) {
      const OalPara &p = q.mParaList.mPara[i];
      r.add("- para name :[%.*s]\n", fieldLen(p.mName, sizeof(p.mName)), p.mName);
      r.add("- para value:[%.*s]\n", fieldLen(p.mVal, sizeof(p.mVal)), p.mVal);
    }
  } else {
    // The record is still written for the other libraries, with nothing but the request id.
    ALLOG(INFO, "no log libType(%s)", oalLib2Str(libType));
  }
  pEntity->mWriteStr(0, r.text(), uTrue);
  return oalRtn_Success;
}

namespace {

// Each field is bounded by its own size: a 4-byte field holding "ABCD" without a null prints four
// characters and does not run into the next field.
void traceItem(Record &r, const OalTraceItem &it) {
  r.add("- cgDn:%.*s\n", fieldLen(it.mCgDn, sizeof(it.mCgDn)), it.mCgDn);
  r.add("- cdDn:%.*s\n", fieldLen(it.mCdDn, sizeof(it.mCdDn)), it.mCdDn);
  r.add("- srcIP:%.*s\n", fieldLen(it.mSrcIP, sizeof(it.mSrcIP)), it.mSrcIP);
  r.add("- destIP:%.*s\n", fieldLen(it.mDestIP, sizeof(it.mDestIP)), it.mDestIP);
  r.add("- prId:%.*s\n", fieldLen(it.mPrId, sizeof(it.mPrId)), it.mPrId);
  r.add("- puId:%.*s\n", fieldLen(it.mPuId, sizeof(it.mPuId)), it.mPuId);
  r.add("- cgSvc:%.*s\n", fieldLen(it.mCgSvc, sizeof(it.mCgSvc)), it.mCgSvc);
  r.add("- cdSvc:%.*s\n", fieldLen(it.mCdSvc, sizeof(it.mCdSvc)), it.mCdSvc);
}

// Takes plain pointers and sizes so that OalPara and OalBigPara, which are separate types, can
// share it. The sizes must be those of the arrays, taken where their type is still known.
void confPara(Record &r, const char *name, size_t nameLen, const char *val, size_t valLen) {
  r.add("- para name :[%.*s]\n", fieldLen(name, nameLen), name);
  r.add("- para value:[%.*s]\n", fieldLen(val, valLen), val);
}

void eventRes(Record &r, const OalEventResInfo &e) {
  r.add("- event id:  %d\n", static_cast<int>(e.mEventId));
  r.add("- threshold: %d\n", static_cast<int>(e.mThresholdVal));
  r.add("- isAlarmOn: %d\n", static_cast<int>(e.mIsAlarmOn));
  r.add("- info len:  %d\n", static_cast<int>(e.mInfoLen));
  // The count is printed on its own line first, so a text that ends early at a null can be told
  // from its stated length.
  counted(r, "- info:[", e.mInfoLen, e.mInfo, "]");
  r.add("- proc key len:%d\n", static_cast<int>(e.mProcKeyLen));
  counted(r, "- proc key:[", e.mProcKeyLen, e.mProcKey, "]");
  char when[20] = {0};
  // A time that cannot be converted leaves empty brackets behind the raw number, and the rest of
  // the event is still logged.
  if (oaUtilTime2Str(e.mOccurTime, when, sizeof(when)) != oaRtnSuccess) when[0] = '\0';
  r.add("- occurTime: %ld (%s)\n", static_cast<long>(e.mOccurTime), when);
  r.add("- vCluster id: %d\n", static_cast<int>(e.mVClusterId));
}

void traceRes(Record &r, const OalTraceResInfo &t) {
  r.add("- trace choice:%d\n", static_cast<int>(t.mTraceChoice));
  // The choice selects the union member: both job answers use mRes, a traced message uses
  // mProtocol. Reading the wrong one would take unrelated bytes for lengths and pointers.
  if (t.mTraceChoice == OalTraceResChoice_Reg || t.mTraceChoice == OalTraceResChoice_Unreg) {
    const OalTraceResData &d = t.u.mRes;
    r.add("- jobId:%d\n", static_cast<int>(d.mJobId));
    r.add("- result:%d\n", static_cast<int>(d.mResult));
    r.add("- errorCode:%d\n", static_cast<int>(d.mErrorCode));
    r.add("- errorInfoLen:%d\n", static_cast<int>(d.mErrorInfoLen));
    if (d.mErrorInfoLen != 0) counted(r, "- errorInfo:", d.mErrorInfoLen, d.mErrorInfo, "");
  } else if (t.mTraceChoice == OalTraceResChoice_Protocol) {
    const OalTraceResProtocol &p = t.u.mProtocol;
    // A traced message may belong to several jobs, and each gets its own line.
    for (uint32_t i = 0; i < clampTo(p.mJobIdList.mCount, OAL_MAX_TRACE_JOB_NUM); i++)
      r.add("- jobId:%d\n", static_cast<int>(p.mJobIdList.mIds[i]));
    r.add("- protocolType:%d\n", static_cast<int>(p.mProtocolType));
    traceItem(r, p.mItem);
    r.add("- msg time sec:%d\n", static_cast<int>(p.mMsgTimeSec));
    r.add("- msg time usec:%d\n", static_cast<int>(p.mMsgTimeMcr));
    r.add("- msg brief:%.*s\n", fieldLen(p.mMsgBrief, sizeof(p.mMsgBrief)), p.mMsgBrief);
    r.add("- msg detail len:%d\n", static_cast<int>(p.mMsgDetailLen));
    r.add("- result:%s\n", p.mResult != 0 ? "success" : "fail");
    r.add("- result msg:%.*s\n", fieldLen(p.mResultMsg, sizeof(p.mResultMsg)), p.mResultMsg);
  } else {
    // An unknown choice leaves the union unread; the record ends after the choice number and is
    // still written by the caller.
    ALLOG(MIN, "invalid mTraceChoice(%d)", static_cast<int>(t.mTraceChoice));
  }
}

}  // namespace

OalRtn oalResLogWrite(OalLib libType, OalRes *pResInfo, OaLog *pEntity) {
  if (pResInfo == nullptr || pEntity == nullptr) {
    ALLOG(MIN, "Invalid NULL input");
    return oalRtn_NullPointer;
  }
  Record r;
  r.add("OUT>\n");
  // Event records start directly with the event's own fields, without the lines that tie an answer
  // to its request.
  if (libType != oalLib_Event) {
    r.add("- response Id:%d\n", static_cast<int>(pResInfo->mId));
    r.add("- isLast:%d\n", static_cast<int>(pResInfo->mIsLast));
  }
  switch (libType) {
    case oalLib_Event:
      eventRes(r, pResInfo->u.mEventResInfo);
      break;
    case oalLib_Msrmt: {
      const OalMsrmtResInfo &m = pResInfo->u.mMsrmtResInfo;
      r.add("- data num:%d\n", static_cast<int>(m.mNum));
      // Two bounds apply here: the clamp limits the entries, and counted limits each text to its
      // mLen.
      for (uint32_t i = 0; i < clampTo(m.mNum, OAL_MAX_DATA_NUM); i++)
        counted(r, "- data[", m.mData[i].mLen, m.mData[i].mData, "]");
      break;
    }
    case oalLib_Conf: {
      const OalConfResInfo &c = pResInfo->u.mConfResInfo;
      r.add("- result:%d\n", static_cast<int>(c.mResult));
      // Error details are read only for a failed result; a successful one goes straight on to its
      // parameters.
      if (c.mResult == uFalse) {
        r.add("- errorCode:%d\n", static_cast<int>(c.mErrorCode));
        r.add("- errorInfoLen:%d\n", static_cast<int>(c.mErrorInfoLen));
        if (c.mErrorInfoLen != 0) counted(r, "- errorInfo:", c.mErrorInfoLen, c.mErrorInfo, "");
      }
      // mParaType says which form mParaList holds. The long form is a single parameter, so its
      // count is written as 1 and mNum is not read.
      if (c.mParaType == oalParaType_BigPara) {
        // One parameter whose value may be long.
        r.add("- para num:%d\n", 1);
        const OalBigPara &b = c.mParaList.mBigPara;
        confPara(r, b.mName, sizeof(b.mName), b.mVal, sizeof(b.mVal));
      } else {
        r.add("- para num:%d\n", static_cast<int>(c.mParaList.mNum));
        for (uint32_t i = 0; i < clampTo(c.mParaList.mNum, OAL_MAX_PARA_NUM); i++) {
          const OalPara &p = c.mParaList.mPara[i];
          confPara(r, p.mName, sizeof(p.mName), p.mVal, sizeof(p.mVal));
        }
      }
      break;
    }
    case oalLib_Trace:
      traceRes(r, pResInfo->u.mTraceResInfo);
      break;
    default:
      // Resource measurement and test results end up here: their record holds just the id and the
      // last-answer flag.
      ALLOG(INFO, "no log libType(%s)", oalLib2Str(libType));
      break;
  }
  pEntity->mWriteStr(0, r.text(), uTrue);
  return oalRtn_Success;
}
