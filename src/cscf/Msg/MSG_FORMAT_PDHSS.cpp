// Body lengths of the Cx family and the safe readers of bodies that VEVE writes.
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"

#include <cstring>

#include "base/Util/ULog.h"

// Looks for the NUL within fieldSize bytes only, so a field filled to its last byte is still read
// inside its bounds. A null field counts as empty. A result equal to fieldSize tells cxCopyText
// that no NUL was found.
size_t cxTextLen(const char *field, size_t fieldSize) {
  return field == nullptr ? 0 : strnlen(field, fieldSize);
}

size_t cxCopyText(char *dst, size_t dstSize, const char *field, size_t fieldSize,
                  const char *name) {
  // Without room for even a NUL nothing can be written, so dst is left as it was.
  if (dst == nullptr || dstSize == 0) return 0;
  size_t len = cxTextLen(field, fieldSize);
  if (len == fieldSize)
    ULOG(APP, MIN, "<%s> : %s holds no NUL within %zu bytes, cut", __func__,
         name != nullptr ? name : "text", fieldSize);
  // One byte is kept for the NUL: 64 characters going into a dst of 64 are cut to 63. This cut is
  // not logged.
  if (len > dstSize - 1) len = dstSize - 1;
  // memmove: a caller may mend a field in place.
  if (len > 0) memmove(dst, field, len);
  // Written for an empty or null field as well, so dst ends up a valid string whenever it has
  // room.
  dst[len] = '\0';
  return len;
}

// Returns a count that is fit to bound a loop over an array of max entries: 12 against a max of 8
// gives 8. The two names serve the log line only.
uint32_t cxClampCount(const char *func, const char *name, uint32_t value, uint32_t max) {
  if (value <= max) return value;
  ULOG(APP, MIN, "<%s> : %s(%u) over %u, clamped", func, name, value, max);
  return max;
}

// Copies text by text instead of as one block, so that each string in dst is terminated even where
// the source's was not.
void cxCopyRestorInfo(CscfRestorInfo *dst, const CscfRestorInfo &src) {
  if (dst == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", __func__, "dst");
    return;
  }
  // Built aside first: dst may be src itself.
  CscfRestorInfo out;
  // The whole struct is copied out at the end, so padding and the bytes behind each NUL must be
  // zero and not stack remains.
  memset(&out, 0, sizeof(out));
  cxCopyText(out.mPRID, src.mPRID, "mRestorInfo.mPRID");
  cxCopyText(out.mPath, src.mPath, "mRestorInfo.mPath");
  cxCopyText(out.mContact, src.mContact, "mRestorInfo.mContact");
  out.bit_mask = src.bit_mask;
  const CscfSubsInfo &s = src.mSubsInfo;
  cxCopyText(out.mSubsInfo.mCallID, s.mCallID, "mSubsInfo.mCallID");
  cxCopyText(out.mSubsInfo.mFrom, s.mFrom, "mSubsInfo.mFrom");
  cxCopyText(out.mSubsInfo.mTo, s.mTo, "mSubsInfo.mTo");
  cxCopyText(out.mSubsInfo.mRecordRoute, s.mRecordRoute, "mSubsInfo.mRecordRoute");
  cxCopyText(out.mSubsInfo.mContact, s.mContact, "mSubsInfo.mContact");
  // The only write to dst; until here src must stay readable, as the two may be one object.
  memcpy(dst, &out, sizeof(out));
}

// Loops over the profile's identities should take their bound from here, not from the raw field.
// The field itself is not corrected, so an excessive count is logged at each call.
uint32_t CscfServiceProfile::mGetPUIDCnt() const {
  return cxClampCount("CscfServiceProfile", "mPUIDCnt", mPUIDCnt, CX_MAX_PROFILE_PUID);
}

uint32_t CscfProfile::mGetSPCnt() const {
  return cxClampCount("CscfProfile", "mSPCnt", mSPCnt, CX_MAX_SERVICE_PROFILE);
}

uint32_t CSCF_rsCxRegNotifyStruct::mGetAssocURICnt() const {
  return cxClampCount("CSCF_rsCxRegNotify", "mAssocURICnt", mAssocURICnt, CX_MAX_ASSOC_URI);
}

uint32_t CSCF_rsCxRegNotifyStruct::mGetRestorInfoCnt() const {
  return cxClampCount("CSCF_rsCxRegNotify", "mRestorInfoCnt", mRestorInfoCnt, CX_MAX_RESTOR_INFO);
}

// Shares its limit with mGetAssocURICnt, though the two counts are clamped separately.
uint32_t CSCF_rsCxRegNotifyStruct::mGetAssocRegiURICnt() const {
  return cxClampCount("CSCF_rsCxRegNotify", "mAssocRegiURICnt", mAssocRegiURICnt, CX_MAX_ASSOC_URI);
}

uint32_t CSCF_rqCxDeRegNotifyStruct::mGetPUIDCnt() const {
  return cxClampCount("CSCF_rqCxDeRegNotify", "mPUIDCnt", mPUIDCnt, CX_MAX_PUID);
}

uint32_t CSCF_rqCxNetworkDeregStruct::mGetPUIDCnt() const {
  return cxClampCount("CSCF_rqCxNetworkDereg", "mPUIDCnt", mPUIDCnt, CX_MAX_PUID);
}

uint32_t CSCF_rqCxNetworkDeregStruct::mGetAssocURICnt() const {
  return cxClampCount("CSCF_rqCxNetworkDereg", "mAssocURICnt", mAssocURICnt, CX_MAX_ASSOC_URI);
}

uint32_t CSCF_rsCxNetworkDeregStruct::mGetAssocURICnt() const {
  return cxClampCount("CSCF_rsCxNetworkDereg", "mAssocURICnt", mAssocURICnt, CX_MAX_ASSOC_URI);
}

uint32_t CSCF_rsCxAuthenticationStruct::mGetNumberAuthItem() const {
  // This count is signed, so negatives are handled before the cast: -1 would become 4294967295 and
  // be clamped to the full array instead of to none.
  if (mNumberAuthItem < 0) {
    ULOG(APP, MIN, "<%s> : %s(%d) below 0, taken as 0", "CSCF_rsCxAuthentication",
         "mNumberAuthItem", mNumberAuthItem);
    return 0;
  }
  return cxClampCount("CSCF_rsCxAuthentication", "mNumberAuthItem",
                      static_cast<uint32_t>(mNumberAuthItem), CX_MAX_AUTH_ITEM);
}

// Gives the size of the struct that belongs to an id, padding included. An unknown id gives 0
// without a log line, so callers must treat 0 as no such message.
uint32_t cxMsgBodySize(uint32_t msgId) {
  switch (msgId) {
    case CSCF_rqCxUserRegStatus:
      return sizeof(CSCF_rqCxUserRegStatusStruct);
    case CSCF_rsCxUserRegStatus:
      return sizeof(CSCF_rsCxUserRegStatusStruct);
    case CSCF_rqCxRegNotify:
      return sizeof(CSCF_rqCxRegNotifyStruct);
    case CSCF_rsCxRegNotify:
      return sizeof(CSCF_rsCxRegNotifyStruct);
    case CSCF_rqCxDeRegNotify:
      return sizeof(CSCF_rqCxDeRegNotifyStruct);
    case CSCF_rsCxDeRegNotify:
      return sizeof(CSCF_rsCxDeRegNotifyStruct);
    case CSCF_rqCxNetworkDereg:
      return sizeof(CSCF_rqCxNetworkDeregStruct);
    case CSCF_rsCxNetworkDereg:
      return sizeof(CSCF_rsCxNetworkDeregStruct);
    case CSCF_rqCxUserLocation:
      return sizeof(CSCF_rqCxUserLocationStruct);
    case CSCF_rsCxUserLocation:
      return sizeof(CSCF_rsCxUserLocationStruct);
    case CSCF_rqCxUserProfileUpdate:
      return sizeof(CSCF_rqCxUserProfileUpdateStruct);
    case CSCF_rsCxUserProfileUpdate:
      return sizeof(CSCF_rsCxUserProfileUpdateStruct);
    case CSCF_rqCxAuthentication:
      return sizeof(CSCF_rqCxAuthenticationStruct);
    case CSCF_rsCxAuthentication:
      return sizeof(CSCF_rsCxAuthenticationStruct);
    case CSCF_rqCxOamDeReg:
      return sizeof(CSCF_rqCxOamDeRegStruct);
    case CSCF_rsCxOamDeReg:
      return sizeof(CSCF_rsCxOamDeRegStruct);
    case CSCF_rqCxOamReReg:
      return sizeof(CSCF_rqCxOamReRegStruct);
    case CSCF_rsCxOamReReg:
      return sizeof(CSCF_rsCxOamReRegStruct);
    default:
      return 0;
  }
}

// Answers for eight of the ids only and takes their sizes from cxMsgBodySize. Others are logged
// and give 0 even when that function knows them, as with CSCF_rsCxRegNotify.
uint32_t qalmCxGetMsgLen(uint32_t msgId) {
  switch (msgId) {
    case CSCF_rqCxUserRegStatus:
    case CSCF_rqCxRegNotify:
    case CSCF_rqCxDeRegNotify:
    case CSCF_rqCxAuthentication:
    case CSCF_rsCxNetworkDereg:
    case CSCF_rsCxUserProfileUpdate:
    case CSCF_rsCxOamDeReg:
    case CSCF_rsCxOamReReg:
      return cxMsgBodySize(msgId);
    default:
      ULOG(APP, MIN, "<%s> : not implemented(%x)", __func__, msgId);
      return 0;
  }
}
