// The transaction layer's small helpers: the magic-cookie test, the base64url encoder of the
// ids, the id generator and the default reason phrases.
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Offers helpers that mostly work on the caller's buffers alone. The id generator is the
// exception: it combines the time, a clock sequence kept by the caller and a counter shared by the
// whole process, then has the encoder turn the 16-byte record into text. The cookie test, the
// reason lookup and the response address do not depend on each other or on the generator.
const char kMagicCookie[] = "z9hG4bK";
constexpr unsigned int kMagicCookieLen = 7;
const char SIP_UTIL_B64_TBL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The pad is itself a letter of the alphabet, so encoded text holds only letters, digits, '-' and
// '_', but a pad cannot be told from data.
constexpr char kB64Pad = 'x';
constexpr unsigned int SIP_LID_HEX_LEN = 10;
constexpr unsigned int kGidRecordLen = 16;
constexpr unsigned int kGidEncLen = 24;  // 16 bytes: five groups and one byte with two pads
// 16 bytes are 128 bits, which need 22 characters of 6 bits; the other two of the 24 are pads.
constexpr unsigned int kGidLen = 22;
constexpr uint16_t kClockSeqMax = 8192;

// Counts every id of the process; unique ids within the process rest on it.
uint32_t gGidCounter = 0;

// Writes byte by byte, so the record is the same on hosts of either byte order.
void putLe16(unsigned char *p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLe32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Compares exactly seven bytes, with case. The length is tested first, so the branch needs no
// terminator and a short one is never read past its end.
Boolean sipTrsUtilIsExistMC(const char *pRecvBranch, unsigned int branchLen) {
  if (pRecvBranch == nullptr || branchLen < kMagicCookieLen) return uFalse;
  return memcmp(pRecvBranch, kMagicCookie, kMagicCookieLen) == 0 ? uTrue : uFalse;
}

// Writes no terminator; the caller must add one if it needs a string. Each three bytes become four
// characters, and a rest of one or two bytes becomes a padded group.
Boolean sipTrsUtilBase64Encode(const unsigned char *src, unsigned int srcLen, char *dst,
                               unsigned int dstLen) {
  if (src == nullptr || dst == nullptr) {
    ULOG(LIBPS, MIN, "Invalid NULL(%x/%x) for sipUtilBase64Encode()",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(src)),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst)));
    return uFalse;
  }
  // One group more than the whole groups, even when nothing is left over.
  uint64_t minLen = 4ull * (srcLen / 3) + 4;
  // 15 bytes need room for 24 characters although only 20 are written; 16 bytes need 24 and fill
  // them.
  if (dstLen < minLen) {
    ULOG(LIBPS, MIN, "Invalid dstLen(%d), minLen(%d)", static_cast<int>(dstLen),
         static_cast<int>(minLen));
    return uFalse;
  }
  unsigned int i = 0;
  char *out = dst;
  for (; i + 3 <= srcLen; i += 3) {
    uint32_t v = (static_cast<uint32_t>(src[i]) << 16) | (static_cast<uint32_t>(src[i + 1]) << 8) |
                 src[i + 2];
    *out++ = SIP_UTIL_B64_TBL[(v >> 18) & 0x3F];
    *out++ = SIP_UTIL_B64_TBL[(v >> 12) & 0x3F];
    *out++ = SIP_UTIL_B64_TBL[(v >> 6) & 0x3F];
    *out++ = SIP_UTIL_B64_TBL[v & 0x3F];
  }
  // The single byte 0xFF becomes "_wxx": its upper six bits give 63, its lower two, shifted up,
  // give 48, and two pads follow.
  unsigned int rest = srcLen - i;
  if (rest == 1) {
    *out++ = SIP_UTIL_B64_TBL[src[i] >> 2];
    *out++ = SIP_UTIL_B64_TBL[(src[i] & 0x03) << 4];
    *out++ = kB64Pad;
    *out++ = kB64Pad;
  } else if (rest == 2) {
    *out++ = SIP_UTIL_B64_TBL[src[i] >> 2];
    *out++ = SIP_UTIL_B64_TBL[((src[i] & 0x03) << 4) | (src[i + 1] >> 4)];
    *out++ = SIP_UTIL_B64_TBL[(src[i + 1] & 0x0F) << 2];
    *out++ = kB64Pad;
  }
  return uTrue;
}

// The buffer must hold at least 24 characters, since the encoder writes the pads too. The caller
// must keep the clock sequence between calls, because each one advances it and stores the time
// used.
SipRtn sipTrsUtilGenerateGID(uint16_t *pClockSeq, timeval *pSavedUTCTime, char *pBuff,
                             unsigned int buffLen, unsigned int *pUsedLen) {
  ULOG(LIBPS, DEB1, "<sipTrsUtilGenerateGID]> begin ");
  if (pBuff == nullptr || buffLen < SIP_LID_HEX_LEN || pClockSeq == nullptr ||
      pSavedUTCTime == nullptr) {
    ULOG(LIBPS, MIN,
         "sipTrsUtilGenerateGID] invalid parampBuff=%p, bufflen(%d) < SIP_LID_HEX_LEN(%d)",
         static_cast<void *>(pBuff), static_cast<int>(buffLen), static_cast<int>(SIP_LID_HEX_LEN));
    return sipRtn_BadArg;
  }
  timeval now = {0, 0};
  bkClockGetTimeOfDay(&now);
  // 1, 2, ... 8192, 0, 1, ...: 8192 enters the record as 0 (13 bits kept).
  uint16_t seq = static_cast<uint16_t>(*pClockSeq + 1);
  if (seq > kClockSeqMax) seq = 0;
  *pClockSeq = seq;
  *pSavedUTCTime = now;

  unsigned char rec[kGidRecordLen] = {};
  uint32_t secs = static_cast<uint32_t>(now.tv_sec);
  putLe32(rec, static_cast<uint32_t>(now.tv_usec));
  putLe16(rec + 4, static_cast<uint16_t>(secs >> 16));
  putLe16(rec + 6, static_cast<uint16_t>((secs & 0x0FFF) << 4));  // version 0 in bits 0-3
  putLe16(rec + 8, static_cast<uint16_t>((seq & 0x1FFF) << 3));   // variant and reserved 0
  // Ids made within the same microsecond still differ in these four bytes, as the counter moves on
  // with each id.
  putLe32(rec + 10, gGidCounter++);
  // Bytes 14 and 15 stay zero.

  if (!sipTrsUtilBase64Encode(rec, kGidRecordLen, pBuff, buffLen)) {
    ULOG(LIBPS, MIN, "sipUtilBase64Encode(%d,%d) Fail", static_cast<int>(kGidRecordLen),
         static_cast<int>(buffLen));
    return sipRtn_InternalErr;
  }
  // 16 / 3 is 5 whole groups, so 4 * 5 + 4 gives 24; a changed record length stops the build here.
  static_assert(kGidEncLen == 4 * (kGidRecordLen / 3) + 4, "encoded id length");
  if (pUsedLen != nullptr) {
    *pUsedLen = kGidLen;
    // The terminator replaces the first pad, leaving 22 characters. A caller that passes no
    // pUsedLen gets all 24 characters and no terminator.
    pBuff[kGidLen] = '\0';
  }
  ULOG(LIBPS, DEB1, "<sipTrsUtilGenerateGID]> end ");
  return sipRtn_OK;
}

// Copies the entity's default phrase for a status code. On failure the caller's buffer is left
// untouched.
SipRtn sipTrsUtilSetDftReason(SipEntity *pEntity, unsigned short statusCode, char *pReason,
                              unsigned int buffLen) {
  if (pEntity == nullptr || statusCode == 0 || pReason == nullptr || buffLen == 0) {
    ULOG(LIBPS, MIN,
         "sipTrsUtilSetDftReason] pEntity(%p), statusCode(%d), pReason(%p) or buffLen(%d) is NULL",
         static_cast<void *>(pEntity), statusCode, static_cast<void *>(pReason),
         static_cast<int>(buffLen));
    return sipRtn_BadArg;
  }
  if (buffLen < SIP_MSG_MAX_REASON_LEN) {
    ULOG(LIBPS, MIN, "sipTrsUtilSetDftReason] buffLen(%d) is too Small(%d)",
         static_cast<int>(buffLen), static_cast<int>(SIP_MSG_MAX_REASON_LEN));
    return sipRtn_BadArg;
  }
  // The range protects the table index: 100 reads row 0, 486 row 386 and 699 row 599.
  if (statusCode < 100 || statusCode > 699) {
    ULOG(LIBPS, MIN,
         "sipTrsUtilSetDftReason] Invalid statusCode. 100 > statusCode(%d), or statusCode(%d) > "
         "699",
         statusCode, statusCode);
    return sipRtn_InvalParam;
  }
  const char *phrase = pEntity->mDftReason[statusCode - 100];
  // The bounded length keeps the scan from running on through the table if a row has no
  // terminator.
  size_t len = strnlen(phrase, SIP_MSG_MAX_REASON_LEN + 1);
  if (len == 0) {
    ULOG(LIBPS, MIN, "sipTrsUtilSetDftReason] Default Reason(%d) does not Exist", statusCode);
    return sipRtn_NotExist;
  }
  // A phrase of the full 64 characters needs 65 bytes: never a cut or unterminated copy.
  if (len + 1 > buffLen) {
    ULOG(LIBPS, MIN, "sipTrsUtilSetDftReason] buffLen(%d) is too Small(%d)",
         static_cast<int>(buffLen), static_cast<int>(len + 1));
    return sipRtn_BadArg;
  }
  memcpy(pReason, phrase, len);
  pReason[len] = '\0';
  ULOG(LIBPS, DEB3, "sipTrsUtilSetDftReason] StatusCode:%d Reason:%s", statusCode, pReason);
  return sipRtn_OK;
}

// Completes the address a response goes to, from the top Via: maddr comes first, then rport, then
// the sent-by port. Only maddr replaces the host; otherwise the host already in pRemote stays, so
// the caller must have set it. With no port in sent-by and neither parameter present, the port
// becomes 5060.
SipRtn sipTrsUtilRespAddr(const SipViaValue &via, SipAddress *pRemote) {
  constexpr uint16_t kDftPort = 5060;
  uint16_t sentByPort = via.mSentBy.mPort != 0 ? via.mSentBy.mPort : kDftPort;
  if (via.bit_mask & SipViaValue_maddr_present) {
    SipHost &h = pRemote->mHost;
    h.mType = via.mSentBy.mHost.mType;
    memset(h.mValue, 0, sizeof(h.mValue));
    snprintf(h.mValue, sizeof(h.mValue), "%s", via.mMaddr);
    pRemote->mPort = sentByPort;
  } else if (via.bit_mask & SipViaValue_rport_present) {
    // An rport without a usable port leaves no place to send to, so the message is rejected and
    // pRemote stays unchanged.
    if (via.mRPort == 0) return sipRtn_InvalidMsg;
    pRemote->mPort = via.mRPort;
  } else {
    pRemote->mPort = sentByPort;
  }
  return sipRtn_OK;
}
