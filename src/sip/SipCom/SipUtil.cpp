// Text forms of the stack's own types.
#include "sip/SipCom/SipUtil.h"

#include <cstdio>
#include <cstring>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

// Turns the stack's enum values and structures into text for log lines, and event-world results
// into SipRtn values. The enum printers hand a local table to pick, which checks the range and
// falls back to a fixed text. The structure printers call the enum printers for their parts and
// compose the whole with snprintf in a static buffer, one for each such printer. Nothing locks
// those buffers, so a caller uses or copies the text before the same printer runs again.
// STR_SipAuthInfo can write into the caller's buffer instead.
const char *const kRtnText[] = {
    "OK",
    "NOT EXIST",
    "EXIST",
    "ALREADY",
    "UNEXPECTED",
    "UNKNOWN TYPE",
    "BAD ARGUMENTS",
    "INVALID PARAMETER",
    "NOT ALLOCATION",
    "NOT FREE",
    "NOT INITIALIZATION",
    "GEN SET FAIL",
    "RESOURCE LIMIT",
    "BAD STATE",
    "SYSTEM OPERATION FAIL",
    "NO APPLICATION",
    "DECODE ERROR",
    "ENCODE ERROR",
    "UNKNOWNN",
    "INTERNAL ERROR",
    "BUFFER OVERFLOW",
    "CALL BACK ERROR",
    "NOT SUPPORT",
    "INVALID MSG SIZE",
    "INVALID MSG",
    "UNAUTHORIZED",
    "DB ERROR",
    "TRANSPORT FAIL",
    "PROTOCOL ERROR",
    "AUTHENTICATION ERROR",
};
constexpr uint32_t kRtnNum = sizeof(kRtnText) / sizeof(kRtnText[0]);
// STR_SipRtn indexes the table by the result's value, so a new result needs its text at the same
// position. The assertion catches a missing or surplus text, but not two texts that changed
// places.
static_assert(kRtnNum == sipRtn_AuthErr + 1, "one text per result");

// The text of value v in a table of n texts starting at first, or other.
template <size_t N>
const char *pick(const char *const (&texts)[N], int32_t v, int32_t first, const char *other) {
  // Widened to 64 bits before the subtraction, so no pair of 32-bit values can overflow. With
  // first 1, v 1 gives index 0 and v 0 gives -1, which selects other.
  int64_t i = static_cast<int64_t>(v) - first;
  return (i >= 0 && i < static_cast<int64_t>(N)) ? texts[i] : other;
}

// The length of a text in a fixed array that may be full and hold no NUL. Used as the precision of
// "%.*s", it keeps snprintf from reading past the array; for a secret it is the number shown.
int fieldLen(const char *field, size_t size) { return static_cast<int>(strnlen(field, size)); }

constexpr uint32_t kAddrLen = 256;
// Separate buffers let one log line hold the texts of different printers. Two calls of the same
// printer in one line would both show the text composed last.
char sTpInfoText[512];
char sServerInfoText[512];
char sCapaInfoText[10240];
char sAuthInfoText[1024];

}  // namespace

const char *STR_SipRtn(SipRtn rc) {
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is past
  // the table like any value that is too large.
  if (static_cast<uint32_t>(rc) >= kRtnNum) {
    ULOG(LIBPS, MIN, "sipUtilSipRtn] Invalid RtnCode(%d)", static_cast<int>(rc));
    return "Invalid RtnCode";
  }
  return kRtnText[rc];
}

SipRtn STR_BkRtn2SipRtn(BkRtn rtn) {
  // The switch has no default, so a compiler that warns about unhandled enum values can point out
  // a new BkRtn. A value outside the cases leaves the switch and becomes sipRtn_Unknown.
  switch (rtn) {
    case bkRtn_SUCCESS:
      return sipRtn_OK;
    case bkRtn_BADARG:
      return sipRtn_BadArg;
    case bkRtn_BADVAL:
      return sipRtn_InvalParam;
    case bkRtn_RLIMIT:
      return sipRtn_ResourceLimit;
    case bkRtn_BADSTATE:
      return sipRtn_BadState;
    case bkRtn_ESYSTEM:
      return sipRtn_SysOperFail;
    case bkRtn_NOAPP:
      return sipRtn_NoApp;
    case bkRtn_NOTALLOC:
      return sipRtn_NotAlloc;
  }
  return sipRtn_Unknown;
}

const char *STR_SipTpState(SipTpState state) {
  // As in the other enum printers, the texts stand in the order of the enum's values, without
  // gaps, from the first value handed to pick. A state added in the middle of the enum would shift
  // the names after it.
  static const char *const texts[] = {"INIT",   "CONNECT",  "LISTEN", "CLOSE",  "ABORT",
                                      "CANCEL", "OVERFLOW", "FDMAX",  "BADDATA"};
  return pick(texts, state, sipTpStateInit, "Unkwon State");
}

const char *STR_SipTrsState(SipTrsState state) {
  static const char *const texts[] = {"Idle",      "Trying",    "Calling",   "Proceeding",
                                      "Completed", "Confirmed", "Terminated"};
  return pick(texts, state, sipTrsStateIdle, "Unknown");
}

const char *STR_SipTrsEvent(SipTrsEvent event) {
  static const char *const texts[] = {"TimeOut", "NoACK", "TransportErr", "ProvRetransTimeOut",
                                      "ServerTimeOut"};
  return pick(texts, event, sipTrsEventTimeOut, "Unknown");
}

const char *STR_SipTrsTimerType(SipTrsTimerType timer) {
  static const char *const texts[] = {"TimerT1",     "TimerT2",      "TimerT4", "TimerA", "TimerB",
                                      "TimerC",      "TimerD",       "TimerE",  "TimerF", "TimerG",
                                      "TimerH",      "TimerI",       "TimerJ",  "TimerK", "HoldMsg",
                                      "ProvRetrans", "ServerTimeOut"};
  return pick(texts, timer, sipTrsTimerT1, "Unknown");
}

const char *STR_SipUserType(SipUserType type) {
  static const char *const texts[] = {"None", "App", "RegCore", "Dialog"};
  return pick(texts, type, sipUserType_None, "Unknown");
}

const char *STR_SipDigestAlg(SipDigestAlg alg) {
  // STR_SipAuthInfo prints these names too, and relies on the fallback text when it logs an
  // algorithm its switch doesn't know.
  static const char *const texts[] = {"MD5", "MD5_sess", "AKAv1_MD5", "AKAv1_MD5_sess", "MD5_ZQ"};
  return pick(texts, alg, sipDigestAlg_MD5, "Unknown");
}

const char *STR_SipDigestQop(SipDigestQop qop) {
  static const char *const texts[] = {"None", "auth", "auth-int"};
  return pick(texts, qop, sipDigestQop_None, "Unknown");
}

const char *STR_SipHaStatus(SipHaStatus status) {
  static const char *const texts[] = {"sipHaStatus_Init", "sipHaStatus_Active",
                                      "sipHaStatus_Standby"};
  return pick(texts, status, sipHaStatus_Init, "Not defined");
}

const char *STR_SipTpInfo(const SipTpInfo *pTpInfo) {
  if (pTpInfo == nullptr) return "null";
  // Both addresses are arguments of one snprintf call, so each needs its own buffer: with a shared
  // one, both would show the address formatted last.
  char local[kAddrLen];
  char remote[kAddrLen];
  snprintf(sTpInfoText, sizeof(sTpInfoText),
           "Protocol[%s] Local Addr[%s] Remote Addr[%s] clustId(%d)IsSigComp(%s)",
           STR_SipProtocol(pTpInfo->mProtocol),
           STR_SipAddress(&pTpInfo->mLocalAddr, local, sizeof(local)),
           STR_SipAddress(&pTpInfo->mRemoteAddr, remote, sizeof(remote)),
           static_cast<int>(pTpInfo->mClusterId), pTpInfo->mIsSigComp ? "YES" : "NO");
  return sTpInfoText;
}

const char *STR_SipServerInfo(const SipServerInfo *pSvInfo) {
  if (pSvInfo == nullptr) return "null";
  char local[kAddrLen];
  snprintf(sServerInfoText, sizeof(sServerInfoText), "Protocol[%s] Local Addr[%s] clustId(%d)",
           STR_SipProtocol(pSvInfo->mProtocol),
           STR_SipAddress(&pSvInfo->mAddr, local, sizeof(local)),
           static_cast<int>(pSvInfo->mClusterId));
  return sServerInfoText;
}

const char *STR_SipCapaInfo(const SipCapaInfo *p) {
  if (p == nullptr) return "";
  // The arguments follow the format strictly by position, so a field added to one must be added at
  // the same place in the other. Of the registration, call and subscription table ids only element
  // 0 is shown; the dialog ids show elements 0 to 2 under one repeated label.
  snprintf(sCapaInfoText, sizeof(sCapaInfoText),
           "-mInitTpNum[%d] mInitTrsNum[%d] mInitMsgNum[%d]\n"
           "-mMaxBindNum[%d] mRegShmKey[0x%x] mRegTableId[%d]\n"
           "-mMaxCallNum[%d] mCallShmKey[0x%x] mCallTableId[%d]\n"
           "-mMaxSubsNum[%d] mSubsShmKey[0x%x] mSubsTableId[%d]\n"
           "-mDlgShmKey[0x%x] mDlgTableId[%d] mDlgTableId[%d] mDlgTableId[%d]\n"
           "-mInstID[%d] mCsmHandler[%p] mGssHandler[%p]\n"
           "-mClustNum[%d] mClustID[%d] mClustID[%d] mCreateShm[%s]\n",
           static_cast<int>(p->mInitTpNum), static_cast<int>(p->mInitTrsNum),
           static_cast<int>(p->mInitMsgNum), static_cast<int>(p->mMaxBindNum),
           static_cast<unsigned>(p->mRegShmKey), p->mRegTableId[0],
           static_cast<int>(p->mMaxCallNum), static_cast<unsigned>(p->mCallShmKey),
           p->mCallTableId[0], static_cast<int>(p->mMaxSubsNum),
           static_cast<unsigned>(p->mSubsShmKey), p->mSubsTableId[0],
           static_cast<unsigned>(p->mDlgShmKey), p->mDlgTableId[0], p->mDlgTableId[1],
           p->mDlgTableId[2], static_cast<int>(p->mInstID), p->mCsmHandler, p->mGssHandler,
           static_cast<int>(p->mClustNum), static_cast<int>(p->mClustIDs[0]),
           static_cast<int>(p->mClustIDs[1]), p->mCreateShm ? "true" : "false");
  return sCapaInfoText;
}

// Composes in two steps: a head common to all algorithms, then a tail chosen by mAlg that is
// appended where the head ended. An unknown algorithm or MD5 choice empties the whole text, so the
// caller never gets a head without its tail.
const char *STR_SipAuthInfo(const SipAuthInfo *info, char *buff, uint32_t buffLen) {
  char *out = sAuthInfoText;
  size_t len = sizeof(sAuthInfoText);
  if (buff != nullptr && buffLen != 0) {
    out = buff;
    len = buffLen;
  }
  // Terminated before anything else, so a null info returns an empty text and not what an earlier
  // call left in the buffer.
  out[0] = '\0';
  if (info == nullptr) return out;

  int n = snprintf(out, len, "prid(%.*s) %s realm(%.*s) qopCnt(%d) qop(%s,%s)",
                   fieldLen(info->mPrid, sizeof(info->mPrid)), info->mPrid,
                   STR_SipDigestAlg(info->mAlg), fieldLen(info->mRealm, sizeof(info->mRealm)),
                   info->mRealm, static_cast<int>(info->mQopCnt), STR_SipDigestQop(info->mQop[0]),
                   STR_SipDigestQop(info->mQop[1]));
  // snprintf returns the length it wanted, not what it wrote, so a cut head must be clamped. With
  // len 64 and n 100, used is 63 and room is 1, and the tail adds only its NUL; with n 40, the
  // tail starts at 40 with room 24.
  size_t used = (n < 0) ? 0 : (static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len - 1);
  char *tail = out + used;
  size_t room = len - used;
  // Secrets are shown as their length only.
  switch (info->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess: {
      const auto &md5 = info->u.digestMD5;
      // mChosen tells which union member is set: 0 the password, 1 the HA1. Reading the other
      // would measure octets that mean something else.
      if (md5.mChosen == 0) {
        snprintf(tail, room, " passwd(len %d)", fieldLen(md5.u.mPasswd, sizeof(md5.u.mPasswd)));
      } else if (md5.mChosen == 1) {
        snprintf(tail, room, " HA1(len %d)", fieldLen(md5.u.mHA1, sizeof(md5.u.mHA1)));
      } else {
        ULOG(LIBPS, MIN, "<%s> unknown digestMD5.mChosen(%d)", "STR_SipAuthInfo",
             static_cast<int>(md5.mChosen));
        out[0] = '\0';
      }
      break;
    }
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
      const auto &aka = info->u.digestAKA;
      // The lengths come from the structure's own counters and not from a scan for a NUL, since
      // these values are octets that may include zero.
      snprintf(tail, room, "authInfo(len %u) xres(len %u)", static_cast<unsigned>(aka.mAuthInfoLen),
               static_cast<unsigned>(aka.mXresLen));
      break;
    }
    case sipDigestAlg_MD5_ZQ: {
      const auto &zq = info->u.digestMD5ZQ;
      snprintf(tail, room, " nonce(len %d) response(len %d)", static_cast<int>(zq.mNonceLen),
               fieldLen(zq.mResponse, sizeof(zq.mResponse)));
      break;
    }
    default:
      ULOG(LIBPS, MIN, "<%s> %s", "STR_SipAuthInfo", STR_SipDigestAlg(info->mAlg));
      out[0] = '\0';
      break;
  }
  return out;
}
