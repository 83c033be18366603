// The OAM agent process's request builders and response readers.
#include "sim/oamagent/SimOamAgent.h"

#include <cstring>

namespace simoam {

OaModId peerModule(OaModId libModule) {
  return static_cast<OaModId>(static_cast<uint32_t>(libModule) + 257);
}

namespace {

// The body buffer starts with the fixed record, so these sizes are also the offsets at which the
// encoded items begin.
constexpr uint32_t kReqRec = sizeof(OaMsgBdAmReq);
constexpr uint32_t kResRec = sizeof(OaMsgBdAmRes);

}  // namespace

ReqWriter::ReqWriter(OaMsgFmt *msg, OaModId libModule, uint32_t reqId, uint32_t reserved)
    : mMsg(msg), mOk(true) {
  // Only the header and the record are cleared; the item area keeps its old bytes, and mLen tells
  // how much of it counts.
  memset(&msg->mHeader, 0, sizeof(msg->mHeader));
  memset(&msg->mBody.mAmReq, 0, sizeof(msg->mBody.mAmReq));
  msg->mHeader.mType = oaMsgTypeRequest;
  msg->mHeader.mDstId.mMod = libModule;
  msg->mHeader.mSrcId.mMod = peerModule(libModule);
  msg->mBody.mAmReq.mId = reqId;
  msg->mBody.mAmReq.mReserved = reserved;
  mOk = mCur.mInit(oaMsgMgrModeSet, msg->mBody.mBuff + kReqRec, OA_MSG_AM_REQ_DATA_LEN) ==
        oaRtnSuccess;
}

// The first failure sticks: later items are skipped and finish() returns false, so callers need
// not check each item.
bool ReqWriter::raw(const void *data, uint32_t len) {
  if (mOk)
    mOk = mCur.mSetData(static_cast<const unsigned char *>(data), len, uFalse) == oaRtnSuccess;
  return mOk;
}

bool ReqWriter::num(uint32_t value) { return raw(&value, sizeof(value)); }
bool ReqWriter::byte(uint8_t value) { return raw(&value, 1); }
// The NUL is part of the item: "AB" is written as 3 bytes, an empty string as 1.
bool ReqWriter::text(const char *s) { return raw(s, static_cast<uint32_t>(strlen(s)) + 1); }

bool ReqWriter::finish() {
  // The lengths come from the cursor, so this must follow the last item. With 40 bytes used, mLen
  // is 40 and mBodySize is 40 more than the record. They are filled in on failure too, so only the
  // return value tells whether the message is whole.
  uint32_t len = mCur.mGetCurSize();
  mMsg->mBody.mAmReq.mRptFmt.mLen = len;
  mMsg->mHeader.mBodySize = kReqRec + len;
  return mOk;
}

namespace {

void keys(ReqWriter &w, const OalKeyList &list) {
  w.num(list.mNum);
  for (uint32_t i = 0; i < list.mNum && i < OAL_MAX_KEY_NUM; i++) w.num(list.mKey[i]);
}

}  // namespace

// Parameters follow their count as pairs, name before value; the order of the calls is the order
// on the wire.
bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalConfReqInfo &req) {
  ReqWriter w(msg, oaModIdAlCfg, reqId, reserved);
  w.num(req.mCmdNum);
  w.num(req.mSrcFlag);
  w.num(req.mParaList.mNum);
  for (uint32_t i = 0; i < req.mParaList.mNum && i < OAL_MAX_PARA_NUM; i++) {
    w.text(req.mParaList.mPara[i].mName);
    w.text(req.mParaList.mPara[i].mVal);
  }
  return w.finish();
}

bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalMsrmtReqInfo &req) {
  ReqWriter w(msg, oaModIdAlMsrmt, reqId, reserved);
  // The cluster is a one-byte item, unlike the four-byte numbers around it.
  w.byte(req.mVclust);
  keys(w, req.mKeyList);
  w.text(req.mStime);
  return w.finish();
}

bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalRscmtReqInfo &req) {
  ReqWriter w(msg, oaModIdAlRscmt, reqId, reserved);
  keys(w, req.mKeyList);
  w.text(req.mStime);
  return w.finish();
}

bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalTestReqInfo &req) {
  ReqWriter w(msg, oaModIdAlTst, reqId, reserved);
  // The whole record travels as one item, in its memory layout, so both sides must share the same
  // structure.
  w.raw(&req, sizeof(req));
  return w.finish();
}

bool buildReq(OaMsgFmt *msg, uint32_t reqId, uint32_t reserved, const OalTraceReqInfo &req) {
  ReqWriter w(msg, oaModIdAlTrc, reqId, reserved);
  w.raw(&req, sizeof(req));
  return w.finish();
}

bool readRes(const OaMsgFmt *msg, AmRes *out) {
  memcpy(&out->mHeader, &msg->mHeader, sizeof(out->mHeader));
  // The size is tested before the record is read, so a body too short for it is refused with only
  // the header copied out.
  if (out->mHeader.mType != oaMsgTypeResponse || out->mHeader.mBodySize < kResRec) return false;
  const OaMsgBdAmRes &res = msg->mBody.mAmRes;
  out->mId = res.mId;
  out->mReserved = res.mReserved;
  out->mIsLast = res.mIsLast;
  out->mLen = res.mRptFmt.mLen;
  out->mData = msg->mBody.mBuff + kResRec;
  // The length must fit exactly: for a 100-byte result the body is kResRec + 100. The data pointer
  // is already set by now, so it may be used only when this returns true.
  return out->mHeader.mBodySize == kResRec + out->mLen;
}

namespace {

// A strict reader of one encoded result.
class Reader {
 public:
  Reader(const unsigned char *data, uint32_t len) : mLen(len) {
    // Null or empty input fails here, and every later read then returns false without touching the
    // cursor. The cast only suits the cursor's parameter; this class opens it for getting.
    mOk = data != nullptr && len != 0 &&
          mCur.mInit(oaMsgMgrModeGet, const_cast<unsigned char *>(data), len) == oaRtnSuccess;
  }

  template <class T>
  bool num(T *value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "number items");
    unsigned int got = 0;
    if (mOk)
      mOk = mCur.mGetDataByCpy(reinterpret_cast<unsigned char *>(value), sizeof(T), &got) ==
                oaRtnSuccess &&
            got == sizeof(T);
    return mOk;
  }

  // A whole image of exactly its size.
  template <class T>
  bool image(T *value) {
    unsigned int got = 0;
    if (mOk)
      mOk = mCur.mGetDataByCpy(reinterpret_cast<unsigned char *>(value), sizeof(T), &got) ==
                oaRtnSuccess &&
            got == sizeof(T);
    return mOk;
  }

  template <size_t N>
  bool text(char (&buf)[N]) {
    unsigned int got = 0;
    // The last byte is checked before strlen runs, which keeps strlen inside the buffer. "AB" with
    // its NUL gives got 3 and strlen 2 and passes; a NUL in the middle makes strlen too short and
    // fails.
    if (mOk)
      mOk = mCur.mGetDataByCpy(reinterpret_cast<unsigned char *>(buf), N, &got) == oaRtnSuccess &&
            got >= 1 && buf[got - 1] == '\0' && strlen(buf) == got - 1;
    return mOk;
  }

  // The len characters and NUL of a pointer string, present only when len is not 0.
  bool ptr(uint32_t len, char **out) {
    *out = nullptr;
    if (!mOk || len == 0) return mOk;
    unsigned char *p = nullptr;
    unsigned int got = 0;
    // The length excludes the NUL: for len 5 the item must hold 6 bytes with p[5] zero. Nothing is
    // copied, so the result points into the input.
    mOk = mCur.mGetDataByRef(&p, len, &got) == oaRtnSuccess && got == len + 1 && p[len] == 0;
    if (mOk) *out = reinterpret_cast<char *>(p);
    return mOk;
  }

  // Bytes left behind the last item make the read fail, even when every item was good.
  bool done() { return mOk && mCur.mGetCurSize() == mLen; }
  bool ok() const { return mOk; }
  void fail() { mOk = false; }

 private:
  OaMsgMgr mCur;
  uint32_t mLen;
  bool mOk;
};

bool dataList(Reader &r, uint32_t *num, OalData *data) {
  if (!r.num(num)) return false;
  // Tested before the loop, as data has room for OAL_MAX_DATA_NUM entries and the count comes from
  // the message.
  if (*num > OAL_MAX_DATA_NUM) return false;
  for (uint32_t i = 0; i < *num; i++) {
    if (!r.num(&data[i].mLen) || !r.ptr(data[i].mLen, &data[i].mData)) return false;
  }
  return true;
}

}  // namespace

bool readResult(const unsigned char *data, uint32_t len, OalConfResInfo *out) {
  // Fields not reached stay zero, so after a failure the record holds only what was read up to
  // that point.
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  if (!r.num(&out->mResult) || !r.num(&out->mErrorCode) || !r.num(&out->mErrorInfoLen) ||
      !r.ptr(out->mErrorInfoLen, &out->mErrorInfo) || !r.num(&out->mParaType))
    return false;
  if (out->mParaType == oalParaType_ParaList) {
    if (!r.num(&out->mParaList.mNum) || out->mParaList.mNum > OAL_MAX_PARA_NUM) return false;
    for (uint32_t i = 0; i < out->mParaList.mNum; i++)
      if (!r.text(out->mParaList.mPara[i].mName) || !r.text(out->mParaList.mPara[i].mVal))
        return false;
  } else if (out->mParaType == oalParaType_BigPara) {
    if (!r.text(out->mParaList.mBigPara.mName) || !r.text(out->mParaList.mBigPara.mVal))
      return false;
  } else {
    // Any other parameter type is refused, since the form of what follows would be unknown.
    return false;
  }
  return r.done();
}

bool readResult(const unsigned char *data, uint32_t len, OalMsrmtResInfo *out) {
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  if (!r.num(&out->mResult) || !r.num(&out->mErrorCode) || !r.num(&out->mErrorInfoLen) ||
      !r.ptr(out->mErrorInfoLen, &out->mErrorInfo))
    return false;
  return dataList(r, &out->mNum, out->mData) && r.done();
}

bool readResult(const unsigned char *data, uint32_t len, OalRscmtResInfo *out) {
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  return dataList(r, &out->mNum, out->mData) && r.done();
}

bool readResult(const unsigned char *data, uint32_t len, OalTestResInfo *out) {
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  return r.image(out) && r.done();
}

bool readResult(const unsigned char *data, uint32_t len, OalTraceResInfo *out) {
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  if (!r.image(out)) return false;
  // The image brings the sender's pointer values along; ptr() replaces the one in use with null or
  // an address inside data. Its result needs no check here, because done() also fails after a
  // failed read.
  switch (out->mTraceChoice) {
    case OalTraceResChoice_Reg:
    case OalTraceResChoice_Unreg:
      r.ptr(out->u.mRes.mErrorInfoLen, &out->u.mRes.mErrorInfo);
      break;
    case OalTraceResChoice_Protocol:
      r.ptr(out->u.mProtocol.mMsgDetailLen, &out->u.mProtocol.mMsgDetail);
      break;
    default:
      break;
  }
  return r.done();
}

bool readResult(const unsigned char *data, uint32_t len, OalEventResInfo *out) {
  memset(out, 0, sizeof(*out));
  Reader r(data, len);
  // The chain stops at the first bad item, and each length is read before the string that depends
  // on it.
  return r.num(&out->mEventId) && r.num(&out->mThresholdVal) && r.num(&out->mIsAlarmOn) &&
         r.num(&out->mInfoLen) && r.ptr(out->mInfoLen, &out->mInfo) && r.num(&out->mProcKeyLen) &&
         r.ptr(out->mProcKeyLen, &out->mProcKey) && r.num(&out->mOccurTime) &&
         r.num(&out->mVClusterId) && r.done();
}

}  // namespace simoam
