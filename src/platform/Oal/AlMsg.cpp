// The body codec of the service libraries.
#include "platform/Oal/AlMsg.h"

#include <cstddef>
#include <cstring>

#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaMsg.h"

// Turns received item sequences into request records and result records into item sequences. A
// decoder binds gMsgMgr to the caller's buffer with bindGet, pulls the fields in turn with
// getField and then ends the texts. An encoder binds with bindSet, appends items with put and its
// wrappers, and leaves through finish, which reports the length. The order of these calls is the
// message format, since nothing here tags an item with the field it belongs to, so a reordered
// line changes what the peer reads.
OaMsgMgr gMsgMgr;
// A refusal made outside the cursor, such as a null parameter or a count over its limit, returns
// without touching gRet, so callers have to test the returned value.
OaRtn gRet = oaRtnSuccess;

namespace {

// ---- decoding

OaRtn bindGet(unsigned char *pBuffer, uint32_t buffLen, const void *pReqInfo) {
  // The null checks come before mInit, so a refused call leaves the shared cursor bound as it was.
  if (pBuffer == nullptr) {
    ALLOG(MIN, "invalid parameter(pBuffer=null)");
    return oaRtnInvalidParm;
  }
  if (pReqInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pReqInfo=null)");
    return oaRtnInvalidParm;
  }
  gRet = gMsgMgr.mInit(oaMsgMgrModeGet, pBuffer, buffLen);
  if (gRet != oaRtnSuccess) ALLOG(DEB2, "gMsgMgr init fail(%s)", oaUtilOaRtn2Str(gRet));
  return gRet;
}

// The next item into a field of width bytes.
OaRtn getField(void *field, size_t width) {
  // width is the room in the record, not the length the sender chose. Callers pass sizeof of the
  // very field they fill, which keeps the limit in step with the record's declaration.
  gRet = gMsgMgr.mGetDataByCpy(static_cast<unsigned char *>(field),
                               static_cast<unsigned int>(width), nullptr);
  if (gRet != oaRtnSuccess) ALLOG(DEB2, "decode fail(%s)", oaUtilOaRtn2Str(gRet));
  return gRet;
}

// N is deduced from the array type, so a plain pointer does not compile here. A text that fills
// the array loses its last character: eight characters in a char[8] become seven and a NUL. A
// shorter, terminated text reads the same as before.
template <size_t N>
void endText(char (&text)[N]) {
  text[N - 1] = '\0';
}

// These texts arrive inside one record image, so nothing has ended them yet. A character array
// added to OalTraceItem needs its own line here.
void endItem(OalTraceItem &item) {
  endText(item.mCgDn);
  endText(item.mCdDn);
  endText(item.mSrcIP);
  endText(item.mDestIP);
  endText(item.mPrId);
  endText(item.mPuId);
  endText(item.mCgSvc);
  endText(item.mCdSvc);
}

OaRtn getKeys(OalKeyList &list) {
  OaRtn rtn = getField(&list.mNum, sizeof(list.mNum));
  if (rtn != oaRtnSuccess) return rtn;
  // The count comes from the message and steers the writes below, so it is tested before the first
  // key is read. A count equal to OAL_MAX_KEY_NUM passes, and 0 reads no key. After a refusal
  // list.mNum still holds the refused count, so the list must not be walked.
  if (list.mNum > OAL_MAX_KEY_NUM) {
    ALLOG(MIN, "mKeyList.mNum(%d) too big(<%d)", static_cast<int>(list.mNum),
          static_cast<int>(OAL_MAX_KEY_NUM));
    return oaRtnFail;
  }
  for (uint32_t i = 0; i < list.mNum; i++) {
    rtn = getField(&list.mKey[i], sizeof(list.mKey[i]));
    if (rtn != oaRtnSuccess) return rtn;
  }
  return oaRtnSuccess;
}

// ---- encoding

OaRtn bindSet(const void *pResInfo, unsigned char *pBuffer, const uint32_t *pBuffLen) {
  // pBuffLen is only read here, as the room; finish writes it. That is why all three pointers are
  // tested before any item is put.
  if (pResInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pResInfo=null)");
    return oaRtnInvalidParm;
  }
  if (pBuffer == nullptr) {
    ALLOG(MIN, "invalid parameter(pBuffer=null)");
    return oaRtnInvalidParm;
  }
  if (pBuffLen == nullptr) {
    ALLOG(MIN, "invalid parameter(pBuffLen=null)");
    return oaRtnInvalidParm;
  }
  gRet = gMsgMgr.mInit(oaMsgMgrModeSet, pBuffer, *pBuffLen);
  if (gRet != oaRtnSuccess) ALLOG(DEB2, "gMsgMgr init fail(%s)", oaUtilOaRtn2Str(gRet));
  return gRet;
}

// isPtr is uTrue for texts that lie in the caller's record or behind its pointers, and uFalse for
// numbers, the lone NUL and whole record images.
OaRtn put(const void *data, uint32_t len, Boolean isPtr) {
  gRet = gMsgMgr.mSetData(static_cast<const unsigned char *>(data), len, isPtr);
  if (gRet != oaRtnSuccess) ALLOG(DEB2, "encode fail(%s)", oaUtilOaRtn2Str(gRet));
  return gRet;
}

// The item is as wide as the field's declared type, so changing a field from 4 to 8 bytes changes
// the message too. A narrower field, say of 2 bytes, stops the build.
template <class T>
OaRtn putNum(const T &value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "number items are 4 or 8 bytes");
  return put(&value, sizeof(T), uFalse);
}

// A text of a fixed array: its characters and a NUL, never read past the array.
template <size_t N>
OaRtn putText(const char (&text)[N]) {
  static const char kNul = '\0';
  // The search stops at N - 1, so an array of 8 bytes without a NUL counts as 7 characters.
  uint32_t len = static_cast<uint32_t>(strnlen(text, N - 1));
  // An empty text still takes up one item. Without it the following item would move into its place
  // at the receiver.
  if (len == 0) return put(&kNul, 1, uFalse);
  return put(text, len, uTrue);
}

// A text behind a pointer, sent only when its length is not 0.
OaRtn putPtr(const char *data, uint32_t len) {
  // Here an empty text yields no item at all. The receiver can tell because the length has gone
  // ahead, as a number or inside the record image, so the length must be sent before this call.
  // With a length above 0, data must point to that many bytes.
  if (len == 0) return oaRtnSuccess;
  return put(data, len, uTrue);
}

// Each entry is its length followed by its text, if any. Two entries with lengths 5 and 0 give
// four items: 2, 5, the text, 0. The caller checks num with countFits first, because the loop
// trusts it.
OaRtn putDataList(uint32_t num, const OalData *data) {
  OaRtn rtn = putNum(num);
  if (rtn != oaRtnSuccess) return rtn;
  for (uint32_t i = 0; i < num; i++) {
    rtn = putNum(data[i].mLen);
    if (rtn != oaRtnSuccess) return rtn;
    rtn = putPtr(data[i].mData, data[i].mLen);
    if (rtn != oaRtnSuccess) return rtn;
  }
  return oaRtnSuccess;
}

// A count past its array would read past the record.
bool countFits(uint32_t num, uint32_t max) {
  if (num <= max) return true;
  ALLOG(MIN, "mNum(%d) too big(<%d)", static_cast<int>(num), static_cast<int>(max));
  return false;
}

// Runs after the last put has succeeded. The encoders' early returns skip it, and that keeps
// *pBuffLen unchanged on failure. The size is the cursor's, so it must be read before another call
// binds the cursor anew.
OaRtn finish(uint32_t *pBuffLen) {
  *pBuffLen = gMsgMgr.mGetCurSize();
  return oaRtnSuccess;
}

}  // namespace

// ---- decoders

OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalConfReqInfo *pReqInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindGet(pBuffer, buffLen, pReqInfo);
  if (rtn != oaRtnSuccess) return rtn;
  OalParaList &list = pReqInfo->mParaList;
  // The chain stops at the first item that fails and leaves that result in rtn, so no later item
  // is read into the wrong field.
  if ((rtn = getField(&pReqInfo->mCmdNum, sizeof(pReqInfo->mCmdNum))) != oaRtnSuccess ||
      (rtn = getField(&pReqInfo->mSrcFlag, sizeof(pReqInfo->mSrcFlag))) != oaRtnSuccess ||
      (rtn = getField(&list.mNum, sizeof(list.mNum))) != oaRtnSuccess)
    return rtn;
  // Tested before the loop because the count indexes mPara; a count equal to OAL_MAX_PARA_NUM is
  // accepted.
  if (list.mNum > OAL_MAX_PARA_NUM) {
    ALLOG(MIN, "mParaList.mNum(%d) too big(<%d)", static_cast<int>(list.mNum),
          static_cast<int>(OAL_MAX_PARA_NUM));
    return oaRtnFail;
  }
  for (uint32_t i = 0; i < list.mNum; i++) {
    OalPara &para = list.mPara[i];
    rtn = getField(para.mName, sizeof(para.mName));
    if (rtn == oaRtnSuccess) rtn = getField(para.mVal, sizeof(para.mVal));
    // Both texts are ended before the result is tested, so the pair being read when an item fails
    // is terminated too. If the name fails, the value is not read but is still ended.
    endText(para.mName);
    endText(para.mVal);
    if (rtn != oaRtnSuccess) return rtn;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalMsrmtReqInfo *pReqInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindGet(pBuffer, buffLen, pReqInfo);
  if (rtn != oaRtnSuccess) return rtn;
  if ((rtn = getField(&pReqInfo->mVclust, sizeof(pReqInfo->mVclust))) != oaRtnSuccess ||
      (rtn = getKeys(pReqInfo->mKeyList)) != oaRtnSuccess)
    return rtn;
  rtn = getField(pReqInfo->mStime, sizeof(pReqInfo->mStime));
  // Ended before the test, so that the text can be printed even after a failed read.
  endText(pReqInfo->mStime);
  if (rtn != oaRtnSuccess) return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalRscmtReqInfo *pReqInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindGet(pBuffer, buffLen, pReqInfo);
  if (rtn != oaRtnSuccess) return rtn;
  // The key list is the first item group here; unlike the measurement request, no mVclust goes
  // before it.
  if ((rtn = getKeys(pReqInfo->mKeyList)) != oaRtnSuccess) return rtn;
  rtn = getField(pReqInfo->mStime, sizeof(pReqInfo->mStime));
  endText(pReqInfo->mStime);
  if (rtn != oaRtnSuccess) return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalTestReqInfo *pReqInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindGet(pBuffer, buffLen, pReqInfo);
  if (rtn != oaRtnSuccess) return rtn;
  // The whole record travels as one item, so its memory layout is the format: field order, widths
  // and padding must be the same on both sides.
  if ((rtn = getField(pReqInfo, sizeof(*pReqInfo))) != oaRtnSuccess) return rtn;
  // Only the chosen variant's texts: another variant's bytes there may be numbers.
  switch (pReqInfo->mTestChoice) {
    case OalTestChoice_Call:
      endText(pReqInfo->u.mCall.mCalledDialNum);
      endText(pReqInfo->u.mCall.mCallingDialNum);
      break;
    case OalTestChoice_CallPath: {
      OalTestCallPathReqData &p = pReqInfo->u.mCallPath;
      endText(p.mCalledDialNum);
      endText(p.mOutEntName);
      endText(p.mOutLocalId);
      endText(p.mCallingDialNum);
      endText(p.mInEntName);
      endText(p.mInLocalId);
      break;
    }
    case OalTestChoice_Entity:
      endText(pReqInfo->u.mEntity.mIpAddr);
      break;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalTraceReqInfo *pReqInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindGet(pBuffer, buffLen, pReqInfo);
  if (rtn != oaRtnSuccess) return rtn;
  if ((rtn = getField(pReqInfo, sizeof(*pReqInfo))) != oaRtnSuccess) return rtn;
  // The registration request is the one variant whose texts are ended here; for another choice the
  // union stays as it was copied.
  if (pReqInfo->mTraceChoice == OalTraceReqChoice_Reg) endItem(pReqInfo->u.mRqReg.mItem);
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// ---- encoders

OaRtn alMsgEncode(OalConfResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  // A success never carries error information.
  if (pResInfo->mResult == uTrue) {
    // Cleared before the first put: with the length at 0, putPtr below adds no item and never
    // follows a pointer left over from an earlier error. The receiver sees code 0 and length 0.
    pResInfo->mErrorCode = 0;
    pResInfo->mErrorInfoLen = 0;
    pResInfo->mErrorInfo = nullptr;
  }
  OalConfResInfo &r = *pResInfo;
  if ((rtn = putNum(r.mResult)) != oaRtnSuccess || (rtn = putNum(r.mErrorCode)) != oaRtnSuccess ||
      (rtn = putNum(r.mErrorInfoLen)) != oaRtnSuccess ||
      (rtn = putPtr(r.mErrorInfo, r.mErrorInfoLen)) != oaRtnSuccess ||
      (rtn = putNum(r.mParaType)) != oaRtnSuccess)
    return rtn;
  // mParaType has just gone out, and it tells the receiver which of two shapes follows: a count
  // with that many name and value pairs, or a single pair.
  if (r.mParaType == oalParaType_ParaList) {
    if (!countFits(r.mParaList.mNum, OAL_MAX_PARA_NUM)) return oaRtnFail;
    if ((rtn = putNum(r.mParaList.mNum)) != oaRtnSuccess) return rtn;
    for (uint32_t i = 0; i < r.mParaList.mNum; i++) {
      if ((rtn = putText(r.mParaList.mPara[i].mName)) != oaRtnSuccess ||
          (rtn = putText(r.mParaList.mPara[i].mVal)) != oaRtnSuccess)
        return rtn;
    }
  } else if (r.mParaType == oalParaType_BigPara) {
    // There is exactly one big parameter, so no count precedes it.
    if ((rtn = putText(r.mParaList.mBigPara.mName)) != oaRtnSuccess ||
        (rtn = putText(r.mParaList.mBigPara.mVal)) != oaRtnSuccess)
      return rtn;
  } else {
    // By now earlier items are already in the buffer. The refusal shows in the return value and in
    // the untouched *pBuffLen, not in the buffer's content.
    ALLOG(MIN, "paraType(%d) is invalid", static_cast<int>(r.mParaType));
    return oaRtnFail;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}

OaRtn alMsgEncode(OalMsrmtResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  OalMsrmtResInfo &r = *pResInfo;
  if ((rtn = putNum(r.mResult)) != oaRtnSuccess || (rtn = putNum(r.mErrorCode)) != oaRtnSuccess ||
      (rtn = putNum(r.mErrorInfoLen)) != oaRtnSuccess ||
      (rtn = putPtr(r.mErrorInfo, r.mErrorInfoLen)) != oaRtnSuccess)
    return rtn;
  // Checked before the count is put, as putDataList walks mData by it without a limit of its own.
  if (!countFits(r.mNum, OAL_MAX_DATA_NUM)) return oaRtnFail;
  if ((rtn = putDataList(r.mNum, r.mData)) != oaRtnSuccess) return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}

OaRtn alMsgEncode(OalRscmtResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  // This result has no result or error items in front; the message starts with the count.
  if (!countFits(pResInfo->mNum, OAL_MAX_DATA_NUM)) return oaRtnFail;
  if ((rtn = putDataList(pResInfo->mNum, pResInfo->mData)) != oaRtnSuccess) return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}

OaRtn alMsgEncode(OalTestResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  // One image with no items behind it, the counterpart of the test request's decoder.
  if ((rtn = put(pResInfo, sizeof(*pResInfo), uFalse)) != oaRtnSuccess) return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}

OaRtn alMsgEncode(OalEventResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  OalEventResInfo &r = *pResInfo;
  // Each text follows its own length. With mInfoLen 0 and mProcKeyLen 4 the message has eight
  // items instead of nine, as the info text is left out.
  if ((rtn = putNum(r.mEventId)) != oaRtnSuccess ||
      (rtn = putNum(r.mThresholdVal)) != oaRtnSuccess ||
      (rtn = putNum(r.mIsAlarmOn)) != oaRtnSuccess || (rtn = putNum(r.mInfoLen)) != oaRtnSuccess ||
      (rtn = putPtr(r.mInfo, r.mInfoLen)) != oaRtnSuccess ||
      (rtn = putNum(r.mProcKeyLen)) != oaRtnSuccess ||
      (rtn = putPtr(r.mProcKey, r.mProcKeyLen)) != oaRtnSuccess ||
      (rtn = putNum(r.mOccurTime)) != oaRtnSuccess || (rtn = putNum(r.mVClusterId)) != oaRtnSuccess)
    return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}

OaRtn alMsgEncode(OalTraceResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = bindSet(pResInfo, pBuffer, pBuffLen);
  if (rtn != oaRtnSuccess) return rtn;
  // The image goes as it is, but its pointer slots leave empty: no address of this process
  // travels, and the data follow as their own items.
  OalTraceResInfo image;
  // Work goes on in a copy so that the caller's record keeps its pointers when the slots are
  // emptied.
  memcpy(&image, pResInfo, sizeof(image));
  const char *data = nullptr;
  uint32_t len = 0;
  switch (pResInfo->mTraceChoice) {
    // data and len are taken from the original, while the length also stays in the image, where it
    // tells the receiver whether a second item follows.
    case OalTraceResChoice_Reg:
    case OalTraceResChoice_Unreg:
      data = pResInfo->u.mRes.mErrorInfo;
      len = pResInfo->u.mRes.mErrorInfoLen;
      image.u.mRes.mErrorInfo = nullptr;
      break;
    case OalTraceResChoice_Protocol:
      data = pResInfo->u.mProtocol.mMsgDetail;
      len = pResInfo->u.mProtocol.mMsgDetailLen;
      image.u.mProtocol.mMsgDetail = nullptr;
      break;
    // Another choice is sent as the plain image. A new variant that holds a pointer needs a case
    // of its own, or its address would travel.
    default:
      break;
  }
  if ((rtn = put(&image, sizeof(image), uFalse)) != oaRtnSuccess ||
      (rtn = putPtr(data, len)) != oaRtnSuccess)
    return rtn;
  ALLOG(DEB1, "<END> %s()", __func__);
  return finish(pBuffLen);
}
