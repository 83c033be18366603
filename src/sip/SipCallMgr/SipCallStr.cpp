/*
 * Turns the call manager's enums and structures into readable text. Enum values are looked up in
 * name tables through nameOf, which yields constant strings. Structures are written through Out
 * into a static buffer that each function owns, so a result stays valid only until the same
 * function is called again. STR_SipCallCtx sits on top and builds the dump of a whole call from
 * the other functions. A null structure gives an empty string, not a null pointer.
 */
#include "sip/SipCallMgr/SipCallStr.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// N is deduced from the table, so the range check follows the table's size by itself. The value is
// the index, which means a table must list its names in numeric order from 0 without gaps. Taking
// it as long long lets negative numbers be caught too: with three names, 2 gives the last one,
// while 3 and -1 give the unknown text.
template <size_t N>
const char *nameOf(const char *const (&names)[N], long long value, const char *unknown) {
  return value >= 0 && static_cast<unsigned long long>(value) < N ? names[value] : unknown;
}

const char *tf(bool b) { return b ? "T" : "F"; }

// Appends to a buffer, never past its end.
struct Out {
  char *buf;
  size_t size;
  size_t len;
  // Ends the text at once, so a function that returns before adding anything hands back an empty
  // string. The size must be at least 1 for this write.
  Out(char *b, size_t s) : buf(b), size(s), len(0) { buf[0] = '\0'; }
  // The format is argument 2 and the values start at 3 because the hidden this pointer counts as
  // argument 1; the compiler can then check each call's arguments.
  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
    // Only the terminator's byte is left, so further text is dropped.
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, not what fitted. With size 1024 and len
    // 1000, a wanted 50 would reach 1050, so len is set to 1023 and later calls add nothing. A
    // negative result leaves len as it was.
    if (n > 0) len = (len + static_cast<size_t>(n) < size) ? len + n : size - 1;
  }
};

// A time of the epoch in local time, with milliseconds when withMs.
void localText(char *buf, size_t size, int64_t sec, int64_t usec, bool withMs) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm;
  // A time that cannot be converted is shown as a dash, so the buffer holds valid text either way.
  if (localtime_r(&t, &tm) == nullptr) {
    snprintf(buf, size, "-");
    return;
  }
  if (withMs) {
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut to
    // milliseconds, not rounded: 123999 prints as .123.
    snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(usec / 1000));
  } else {
    snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
}

}  // namespace

const char *STR_SipCallType(SipCallType type) {
  // As in the other tables here, the closing Max name has its own entry, so that value prints by
  // name and only numbers beyond it are unknown.
  static const char *const names[] = {"sipCallType_Orig", "sipCallType_Term", "sipCallType_Max"};
  return nameOf(names, type, "unknown_SipCallType");
}

const char *STR_SipCallState(SipCallState state) {
  static const char *const names[] = {
      "sipCallState_Null",       "sipCallState_Trying",      "sipCallState_Proceeding",
      "sipCallState_Early",      "sipCallState_Confirmed",   "sipCallState_Rejected",
      "sipCallState_Canceled",   "sipCallState_Challenging", "sipCallState_Released",
      "sipCallState_Terminated", "sipCallState_Max"};
  return nameOf(names, state, "unknown_SipCallState");
}

const char *STR_SipCallEvtId(SipCallEvtId evtId) {
  // Position is meaning here: a new event needs its name at the same place as its number, or the
  // names after it would be shown for the wrong events.
  static const char *const names[] = {
      "sipCallEvtId_Unknown",          "sipCallEvtId_Initiated",
      "sipCallEvtId_Accepted",         "sipCallEvtId_Rejected",
      "sipCallEvtId_Answered",         "sipCallEvtId_Ack",
      "sipCallEvtId_Canceled",         "sipCallEvtId_Released",
      "sipCallEvtId_SubReq",           "sipCallEvtId_SubProvRsp",
      "sipCallEvtId_SubSuccRsp",       "sipCallEvtId_SubFailRsp",
      "sipCallEvtId_ReqTimeout",       "sipCallEvtId_InvalidStateReq",
      "sipCallEvtId_Authenticated",    "sipCallEvtId_AuthFailed",
      "sipCallEvtId_Terminated",       "sipCallEvtId_No2xxAck",
      "sipCallEvtId_NeedSync",         "sipCallEvtId_GlareAnswered",
      "sipCallEvtId_NoRespond",        "sipCallEvtId_NoAnswer",
      "sipCallEvtId_SessExpired",      "sipCallEvtId_UpdateSess",
      "sipCallEvtId_ServerTrsTimeout", "sipCallEvtId_Max"};
  return nameOf(names, evtId, "unknown_SipCallEvtId");
}

const char *STR_SipCallRelLoc(SipCallRelLoc loc) {
  static const char *const names[] = {"sipCallRelLoc_Unknown", "sipCallRelLoc_Local",
                                      "sipCallRelLoc_Remote", "sipCallRelLoc_Max"};
  return nameOf(names, loc, "unknown_SipCallRelLoc");
}

const char *STR_SipCallRelCause(SipCallRelCause cause) {
  static const char *const names[] = {
      "sipCallRelCause_Unknown",          "sipCallRelCause_Bye",
      "sipCallRelCause_Cancel",           "sipCallRelCause_Error_response",
      "sipCallRelCause_No_respond",       "sipCallRelCause_No_answer",
      "sipCallRelCause_No_prack",         "sipCallRelCause_Auth_await_timer_expired",
      "sipCallRelCause_Dialog_destroyed", "sipCallRelCause_MaxAuthCntReached",
      "sipCallRelCause_SessExpired",      "sipCallRelCause_Max"};
  return nameOf(names, cause, "unknown_SipCallRelCause");
}

const char *STR_SipCallTimeId(SipCallTimeId id) {
  // These names also label the entries of STR_SipCallTime, which walks the ids from 0 up to Max.
  static const char *const names[] = {"sipCallTimeId_Attempt", "sipCallTimeId_Setup",
                                      "sipCallTimeId_Alert",   "sipCallTimeId_Answer",
                                      "sipCallTimeId_Release", "sipCallTimeId_Max"};
  return nameOf(names, id, "unknown_SipCallTimeId");
}

const char *STR_SipCallSessExpiredRsn(SipCallSessExpiredRsn rsn) {
  static const char *const names[] = {
      "sipCallSessExpiredRsn_Unknown", "sipCallSessExpiredRsn_No_refresh",
      "sipCallSessExpiredRsn_Error_response", "sipCallSessExpiredRsn_Trs_timeout",
      "sipCallSessExpiredRsn_Max"};
  return nameOf(names, rsn, "unknown_SipCallSessExpiredRsn");
}

const char *STR_SipCallTimerId(SipCallTimerId id) {
  // STR_SipCallTimer prints these names as labels, one for each timer slot.
  static const char *const names[] = {"sipCallTimerId_Respond_await",
                                      "sipCallTimerId_Answer_await",
                                      "sipCallTimerId_Call_auth_await",
                                      "sipCallTimerId_Call_complete_await",
                                      "sipCallTimerId_Sess_refresh_await",
                                      "sipCallTimerId_Sess_expiration_await",
                                      "sipCallTimerId_Max"};
  return nameOf(names, id, "unknown_SipCallTimerId");
}

const char *STR_SipCallSessRefresher(SipCallSessRefresher refresher) {
  static const char *const names[] = {"sipCallSessRefresher_None", "sipCallSessRefresher_Local",
                                      "sipCallSessRefresher_Remote", "sipCallSessRefresher_Max"};
  return nameOf(names, refresher, "unknown_SipCallSessRefresher");
}

const char *STR_SipCallSessRefresherParm(SipCallSessRefresherParm parm) {
  static const char *const names[] = {
      "sipCallSessRefresherParm_None", "sipCallSessRefresherParm_Uac",
      "sipCallSessRefresherParm_Uas", "sipCallSessRefresherParm_Max"};
  return nameOf(names, parm, "unknown_SipCallSessRefresherParm");
}

// Lists the dialogs of a call, one line each, after a line with the count and the determined
// index.
const char *STR_SipCallDlgInfo(const SipCallDlgInfo *pInfo) {
  static char buf[10240];
  Out o(buf, sizeof(buf));
  // Tested after Out is built, because its constructor is what empties the text left by the
  // previous call.
  if (pInfo == nullptr) return buf;
  o.add("mDlgCnt(%u) mDetDlgIdx(%u)\n", pInfo->mDlgCnt, pInfo->mDetDlgIdx);
  // The first line shows mDlgCnt as stored, but the loop is held to the array: a count above
  // kSipCallMaxDlg lists kSipCallMaxDlg dialogs.
  const uint32_t cnt = pInfo->mDlgCnt < kSipCallMaxDlg ? pInfo->mDlgCnt : kSipCallMaxDlg;
  for (uint32_t i = 0; i < cnt; ++i) {
    const SipCallDlg &d = pInfo->dlgList[i];
    // The tags are cut at 64 characters to bound each line. mDlgId is passed twice, once for the
    // hexadecimal and once for the decimal form.
    o.add(
        "\t\tdlgList[%u](mTag(%.64s) mServeTag(%.64s) mDlgId(0x%lx-%lu) mLocSupportedTagBit(0x%x) "
        "mLocRequireTagBit(0x%x) mRmtSupportedTagBit(0x%x) mRmtRequireTagBit(0x%x) "
        "mRequiredPRACK(%s) mRSeq(%u)\n",
        i, d.mTag, d.mServeTag, d.mDlgId, d.mDlgId, d.mLocSupportedTagBit, d.mLocRequireTagBit,
        d.mRmtSupportedTagBit, d.mRmtRequireTagBit, tf(d.mRequiredPRACK == uTrue), d.mRSeq);
  }
  return buf;
}

const char *STR_SipCallTime(const SipCallTime *pTime) {
  static char buf[1024];
  Out o(buf, sizeof(buf));
  if (pTime == nullptr) return buf;
  for (int i = 0; i < sipCallTimeId_Max; ++i) {
    // The dash stays for a moment that has not been recorded, which is recognised by zero seconds.
    char t[64] = "-";
    const timeval &tv = pTime->time[i];
    if (tv.tv_sec != 0) localText(t, sizeof(t), tv.tv_sec, tv.tv_usec, true);
    o.add("\n\t\t%s:%s", STR_SipCallTimeId(static_cast<SipCallTimeId>(i)), t);
  }
  return buf;
}

const char *STR_SipCallTimer(const SipCallTimer *pTimer) {
  static char buf[1024];
  Out o(buf, sizeof(buf));
  if (pTimer == nullptr) return buf;
  // Every slot is printed, whether in use or not, with its raw tmVal in hexadecimal.
  for (SipCallTimerId i = 0; i < sipCallTimerId_Max; ++i) {
    o.add("%s:0x%x ", STR_SipCallTimerId(i), pTimer->tmVal[i]);
  }
  return buf;
}

const char *STR_SipCallFlags(const SipCallFlags *pFlags) {
  static char buf[1024];
  Out o(buf, sizeof(buf));
  if (pFlags == nullptr) return buf;
  const char *b[sipCallFlag::count];
  // Spreads the bit mask into one text per flag, b[i] standing for bit i. A mask of 0x5 gives T
  // for b[0] and b[2] and F for the rest.
  for (uint32_t i = 0; i < sipCallFlag::count; ++i) b[i] = tf((*pFlags >> i) & 1u);
  // The names must stand in bit order, since the link between a name and its flag is only the
  // position of its %s. A new flag therefore needs both a name here and its b[] argument; the 23
  // names use b[0] to b[22].
  o.add(
      "isAck2InitialINVITE(%s) isTerminating(%s) mustBeTerminated(%s) isNotAckPR(%s)"
      "isNoPrack(%s) isSndRefer(%s) isRcvRefer(%s) waitRsp2BYE(%s)waitRsp2CANCEL(%s) "
      "waitFinalRsp4Rel(%s) waitACK4Rel(%s) waitSndFinalRsp4Rel(%s)waitSndRsp2BYE(%s) "
      "waitSndACK4Rel(%s) waitSndRsp2CANCEL(%s) waitTermNOTIFY(%s)waitSndTermNOTIFY(%s) "
      "waitRsp2TermNOTIFY(%s) waitSndRsp2TermNOTIFY(%s) isAuthed(%s)needSyncWithDlg(%s) "
      "isGlareAnswered(%s) isSessTimer(%s)",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22]);
  return buf;
}

const char *STR_SipCallParm(const SipCallParm *pParm) {
  static char buf[1024];
  Out o(buf, sizeof(buf));
  if (pParm == nullptr) return buf;
  // Booleans are compared with uTrue, so any other value shows as F. The timer values are printed
  // as stored, without a unit.
  o.add(
      "mNoRespondTimer(%u) mNoAnswerTimer(%u) mSendTrying2INVITE(%s) mSendACK2Non2xx(%s) "
      "mSend2xx2CANCEL(%s) mMaxAuthCnt(%u) mSupportSessTimer(%s) mActUAOnSessTimer(%s) "
      "mMinSE(%u)",
      pParm->mNoRespondTimer, pParm->mNoAnswerTimer, tf(pParm->mSendTrying2INVITE == uTrue),
      tf(pParm->mSendACK2Non2xx == uTrue), tf(pParm->mSend2xx2CANCEL == uTrue), pParm->mMaxAuthCnt,
      tf(pParm->mSupportSessTimer == uTrue), tf(pParm->mActUAOnSessTimer == uTrue), pParm->mMinSE);
  return buf;
}

const char *STR_SipCallCtx(const SipCallCtx *pCallCtx) {
  // Has to hold the nested texts together: up to 10240 bytes of dialogs and four parts of up to
  // 1024 bytes make 14336, which leaves about 6000 for the labels, numbers and URIs.
  static char buf[20480];
  Out o(buf, sizeof(buf));
  // A callId of 0 marks a context without a call, so there is nothing to print.
  if (pCallCtx == nullptr || pCallCtx->callId == 0) return buf;
  const SipCallCtx &c = *pCallCtx;
  // The nested functions all run before the text is put together, and their results are live at
  // the same time. That works because each one writes to its own static buffer; two of them
  // sharing one would show the same text twice.
  o.add(
      "CALL INFO :: callId(0x%lx-%lu) instId(%u) clustId(%u)\n\n\tcallType(%s) callState(%s)\n"
      "\tdlgInfo(%s)\n\torigReqUri(%.128s) fromCanUri(%.128s) toCanUri(%.128s)\n"
      "\tinvCSeq(%u) authCnt(%u) userPtr(0x%lx)\n\tcallTime(%s)\n\trelLoc(%s) relCause(%s)\n"
      "\ttimer(%s)\n\tflags(%s)\n\tccParm(%s)\n\tcseqOfTermNOTIFY(%u)\n",
      c.callId, c.callId, c.instId, c.clustId, STR_SipCallType(c.callType),
      STR_SipCallState(c.callState), STR_SipCallDlgInfo(&c.dlgInfo), c.origReqUri, c.fromCanUri,
      c.toCanUri, c.invCSeq, c.authCnt, c.userPtr, STR_SipCallTime(&c.callTime),
      STR_SipCallRelLoc(c.relLoc), STR_SipCallRelCause(c.relCause), STR_SipCallTimer(&c.timer),
      STR_SipCallFlags(&c.flags), STR_SipCallParm(&c.ccParm), c.cseqOfTermNOTIFY);
  char t[64];
  t[0] = '\0';
  // A time of 0 means not set and prints as empty parentheses. These times are kept in whole
  // seconds, so no milliseconds are shown.
  if (c.expireTimeOfReferEvt != 0) localText(t, sizeof(t), c.expireTimeOfReferEvt, 0, false);
  o.add("\texpireTimeOfReferEvt(%s)\n", t);
  o.add(
      "\tsessExpiresVal(%d) detSessRefresher(%s) reqSessRefresherParm(%s) "
      "cseqOfSessRefreshReq(%d)\n",
      static_cast<int>(c.sessExpiresVal), STR_SipCallSessRefresher(c.detSessRefresher),
      STR_SipCallSessRefresherParm(c.reqSessRefresherParm),
      static_cast<int>(c.cseqOfSessRefreshReq));
  // The buffer is reused, so it is emptied before each time; an unset one would otherwise repeat
  // the time printed before it.
  t[0] = '\0';
  if (c.sessExpirationTime != 0) localText(t, sizeof(t), c.sessExpirationTime, 0, false);
  o.add("\tsessExpirationTime(%s)\n", t);
  t[0] = '\0';
  if (c.sessUpdateTime != 0) localText(t, sizeof(t), c.sessUpdateTime, 0, false);
  o.add("\tsessUpdateTime(%s)\n", t);
  return buf;
}
