/*
 * Turns registrar enumerations and records into text for log lines. Enumeration values index
 * constant name tables through one bounds-checked lookup. Record printers format into
 * function-static buffers that all callers of a printer share, so a text has to be used or copied
 * before the same printer runs again. The context printer nests the smaller printers inside one
 * format call, which works because each has a buffer of its own. Printers that append keep a count
 * of the length wanted so far; once it reaches the buffer size, nothing more is written.
 */
#include "sip/SipRegCore/SipRegStr.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipEvt.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegBind.h"

namespace {

// N is deduced from the table, so the bound follows when a name is added. The 64-bit parameter
// takes signed and unsigned 32-bit values unchanged: -1 fails the first test, and 6 in a table of
// six fails the second, both giving the unknown text.
template <size_t N>
const char *nameOf(const char *const (&names)[N], int64_t value, const char *unknown) {
  return value >= 0 && value < static_cast<int64_t>(N) ? names[value] : unknown;
}

// A text field of a record, printed within its array: "%.*s" with FLD(field).
#define FLD(f) static_cast<int>(sipRegFieldLen(f)), (f)

// "-" for a time never set, else local time with milliseconds.
void timeText(const struct timeval &tv, char *out, size_t len) {
  // Seconds alone decide: a time with tv_sec 0 prints "-" whatever its microseconds.
  if (tv.tv_sec == 0) {
    snprintf(out, len, "-");
    return;
  }
  time_t sec = tv.tv_sec;
  struct tm tmv;
  // A time that cannot be converted leaves an all-zero structure, which prints as "1900-01-00
  // 00:00:00" plus the milliseconds instead of stale stack content.
  if (localtime_r(&sec, &tmv) == nullptr) memset(&tmv, 0, sizeof(tmv));
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut, not
  // rounded: 45678 prints as ".045".
  snprintf(out, len, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace

// The table is indexed by the enumeration's value, so its order has to follow the enumeration. A
// state inserted in the middle needs its name at the same position, or the later states are logged
// under wrong names.
const char *STR_SipRegBindState(SipRegBindState state) {
  static const char *const names[] = {
      "sipRegBindState_Null",        "sipRegBindState_Registering",
      "sipRegBindState_Challenging", "sipRegBindState_Authenticated",
      "sipRegBindState_Registered",  "sipRegBindState_Deregistered",
  };
  return nameOf(names, state, "unknown_SipRegBindState");
}

const char *STR_SipRegBindEvt(SipRegBindEvt evt) {
  static const char *const names[] = {
      "sipRegBindEvt_Unknown",           "sipRegBindEvt_Registering",
      "sipRegBindEvt_Deregistered",      "sipRegBindEvt_Refreshed",
      "sipRegBindEvt_Authenticated",     "sipRegBindEvt_AuthFailed",
      "sipRegBindEvt_InvalidReg",        "sipRegBindEvt_RegisteringCanceled",
      "sipRegBindEvt_MaxAuthCntReached", "sipRegBindEvt_NeedSync",
      "sipRegBindEvt_ServerTrTimeOut",
  };
  return nameOf(names, evt, "unknown_SipRegBindEvt");
}

const char *STR_SipRegDeRegRsn(SipRegDeRegRsn rsn) {
  static const char *const names[] = {
      "sipRegDeRegRsn_Unknown",
      "sipRegDeRegRsn_UE_deregistration",
      "sipRegDeRegRsn_Refresh_timer_expired",
      "sipRegDeRegRsn_New_registration_same_ue",
  };
  return nameOf(names, rsn, "unknown_SipRegDeRegRsn");
}

const char *STR_SipRegTimerId(SipRegTimerId id) {
  static const char *const names[] = {
      "sipRegTimerId_unknown",
      "sipRegTimerId_reg_await",
      "sipRegTimerId_refresh_await",
      "sipRegTimerId_all",
  };
  return nameOf(names, id, "unknown_SipRegTimerId");
}

// Event ids of three kinds share one number space. The command and timer ranges are tested first,
// and an id in neither is named by the common SIP event printer.
const char *STR_SipRegEvt(uint32_t evtId) {
  if (sipRegIsCmdEvt(evtId)) {
    static const char *const names[] = {
        "sipRegCmdEvt_Unknown", "sipRegCmdEvt_AcceptBinding", "sipRegCmdEvt_RejectBinding",
        "sipRegCmdEvt_ReqAuth", "sipRegCmdEvt_Respond",
    };
    // The range's first id is subtracted to get a table index: the base plus 2 gives
    // "sipRegCmdEvt_RejectBinding". An id beyond the named ones falls to the unknown text.
    return nameOf(names, evtId - sipRegCmdEvt_Unknown, "unknown_SipRegCmdEvt");
  }
  if (sipRegIsTimerEvt(evtId)) {
    static const char *const names[] = {
        "sipRegTimerEvt_Unknown",
        "sipRegTimerEvt_Reg_await_expired",
        "sipRegTimerEvt_Refresh_await_expired",
    };
    return nameOf(names, evtId - sipRegTimerEvt_Unknown, "unknown_SipRegTimerEvt");
  }
  return STR_SipEvt(evtId);
}

const char *STR_SipRegTime(const SipRegTime *t) {
  static char buf[1024];
  // Emptied before the null test, so that a null record gives "" and not the text of the previous
  // call.
  buf[0] = '\0';
  if (t == nullptr) return buf;
  // Three separate buffers, because all three texts are arguments of the same snprintf below.
  char a[64], b[64], c[64];
  timeText(t->initRegiTime, a, sizeof(a));
  timeText(t->lastRegiTime, b, sizeof(b));
  timeText(t->expireTime, c, sizeof(c));
  snprintf(buf, sizeof(buf), "\n\t\t%s:%s\n\t\t%s:%s\n\t\t%s:%s", "initRegiTime", a, "lastRegiTime",
           b, "expireTime", c);
  return buf;
}

const char *STR_SipRegFlags(const SipRegFlags *f) {
  static char buf[256];
  buf[0] = '\0';
  if (f == nullptr) return buf;
  // Any nonzero value counts as set, so the result does not depend on how wide a flag is.
  auto tf = [](uint32_t bit) { return bit != 0 ? "T" : "F"; };
  snprintf(buf, sizeof(buf),
           "isAuthed(%s) isDeregistering(%s) usePrid(%s) isSameUERegistering(%s) "
           "isChallengingInRegistered(%s) isGruuSupport(%s)",
           tf(f->isAuthed), tf(f->isDeregistering), tf(f->usePrid), tf(f->isSameUERegistering),
           tf(f->isChallengingInRegistered), tf(f->isGruuSupport));
  return buf;
}

const char *STR_SipRegAssocUriList(const SipRegAssocUriList *l) {
  static char buf[2048];
  buf[0] = '\0';
  if (l == nullptr) return buf;
  // snprintf returns the length it wanted to write, which can exceed the buffer; that is why used
  // is compared with the size before each further write.
  size_t used = static_cast<size_t>(snprintf(buf, sizeof(buf),
                                             "mAssocUriCnt(%u) mDefaultAorIdx(%u) mAssocUriList(",
                                             l->mAssocUriCnt, l->mDefaultAorIdx));
  // Bounds the loop to the array even if the record's count is larger. The count printed above is
  // still the record's own, so a bad one shows in the log.
  const uint32_t cnt = l->mAssocUriCnt < kSipRegMaxAssocUri ? l->mAssocUriCnt : kSipRegMaxAssocUri;
  for (uint32_t i = 0; i < cnt && used < sizeof(buf); ++i) {
    int n = snprintf(buf + used, sizeof(buf) - used, "%.*s ", FLD(l->mAssocUriList[i]));
    // On truncation used passes the buffer size: at 2040 of 2048, a 30-character entry makes it
    // 2070. The loop then ends and the closing bracket is left out.
    if (n > 0) used += static_cast<size_t>(n);
  }
  if (used < sizeof(buf)) snprintf(buf + used, sizeof(buf) - used, ")");
  return buf;
}

namespace {

// Serves both index records, which share mBindCnt and mBindList but name their key differently;
// the key is therefore passed beside the record.
template <typename Rec>
const char *keyRecText(const Rec *r, const char *word, const char *key, char *buf, size_t len) {
  buf[0] = '\0';
  if (r == nullptr) return buf;
  size_t used = static_cast<size_t>(snprintf(buf, len, "%s(%.*s) mBindCnt(%u) mBindList(", word,
                                             static_cast<int>(strnlen(key, kSipRegKeyLen)), key,
                                             static_cast<unsigned>(r->mBindCnt)));
  // Every entry, whatever the count: ids of other instances may sit behind empty ones.
  for (uint32_t i = 0; i < kSipRegMaxBindPerKey && used < len; ++i) {
    int n = snprintf(buf + used, len - used, " 0x%lx", static_cast<unsigned long>(r->mBindList[i]));
    if (n > 0) used += static_cast<size_t>(n);
  }
  if (used < len) snprintf(buf + used, len - used, " )");
  return buf;
}

}  // namespace

const char *STR_SipRegAor2Bind(const SipRegAor2Bind *r) {
  static char buf[512];
  // Arguments are evaluated before keyRecText can test r, so the null case has to be handled here
  // too; the empty key is then never printed.
  return keyRecText(r, "mAor", r != nullptr ? r->mAor : "", buf, sizeof(buf));
}

const char *STR_SipRegPrid2Bind(const SipRegPrid2Bind *r) {
  static char buf[512];
  return keyRecText(r, "mPrid", r != nullptr ? r->mPrid : "", buf, sizeof(buf));
}

const char *STR_SipRegBindCtx(const SipRegBindCtx *c) {
  static char buf[10240];
  buf[0] = '\0';
  // A context whose bindId is 0 is treated as unused, and its other fields are not read.
  if (c == nullptr || c->bindId == 0) return buf;
  const SipMultiAuthInfo &m = c->multiAuthInfo;
  // The index is signed and may lie outside the array, for instance below zero when no item is
  // current, so it is checked before it selects an entry.
  const bool hasVector =
      m.mCurrAuthItem >= 0 && m.mCurrAuthItem < static_cast<int8_t>(kSipRegMaxAuthItem);
  char vector[1024];
  STR_SipAuthInfo(hasVector ? &m.mAuthInfo[m.mCurrAuthItem] : nullptr, vector, sizeof(vector));
  // The nested record printers are each called once here. Calling one of them twice in this
  // statement would make both places show the same text, as both results point to one buffer. The
  // current item is shown counted from 1: index 0 of 3 prints "1/3", and -1 prints "0/3".
  snprintf(
      buf, sizeof(buf),
      "BINDING INFO :: bindId(0x%lx-%lu) clustId(%u) instId(%u)\n\n\tcanContact(%.*s) aor(%.*s) "
      "contact(%.*s)\n\tcontactInfoFlag(0x%x) fromUri(%.*s) sipCallId(%.*s)\n\tcseq(%u) "
      "uaInfo(%.*s) prid(%.*s)\n\tdefaultRegiExpires(%u) minRegiExpires(%u) "
      "maxRegiExpires(%u)\n\ttimeInfo(%s)\n\tqval(%3.2f) expires(%u) reg_await_timer(0x%x) "
      "refresh_await_timer(0x%x)\n\tbindState(%s) reqTrsId(0x%lx) userPtr(0x%lx)\n\tdeRegRsn(%s) "
      "authCnt(%u) flags(%s)\n\tassocUriList(%s) pathList(%.*s)\n\tauthInfo(%s|%d/%d) "
      "nonce(%.*s) nonceCnt(%u) opaque(%.*s)\n\treplaceBindId(0x%lx-%lu)\n",
      c->bindId, c->bindId, c->clustId, c->instId, FLD(c->canContact), FLD(c->aor), FLD(c->contact),
      c->contactInfoFlag, FLD(c->fromUri), FLD(c->sipCallId), c->cseq, FLD(c->uaInfo), FLD(c->prid),
      c->defaultRegiExpires, c->minRegiExpires, c->maxRegiExpires, STR_SipRegTime(&c->timeInfo),
      static_cast<double>(c->qval), c->expires, c->reg_await_timer, c->refresh_await_timer,
      STR_SipRegBindState(c->bindState), c->reqTrsId,
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->userPtr)),
      STR_SipRegDeRegRsn(c->deRegRsn), c->authCnt, STR_SipRegFlags(&c->flags),
      STR_SipRegAssocUriList(&c->assocUriList), FLD(c->pathList), vector, m.mCurrAuthItem + 1,
      m.mAuthItemNum, FLD(c->nonce), c->nonceCnt, FLD(c->opaque), c->replaceBindId,
      c->replaceBindId);
  return buf;
}

namespace {

// The attribute lets the compiler check the arguments from the fifth on against the format, the
// fourth.
__attribute__((format(printf, 4, 5))) void appendf(char *buf, size_t len, size_t *used,
                                                   const char *fmt, ...) {
  // Without this test len - *used would wrap to a huge size once the text has been truncated, and
  // vsnprintf would write past the buffer.
  if (*used >= len) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + *used, len - *used, fmt, ap);
  va_end(ap);
  // Adds the wanted length, not the written one: at 4000 of 4096, a piece of 200 makes it 4200,
  // and each later call returns at once.
  if (n > 0) *used += static_cast<size_t>(n);
}

// The head both binding printers share.
size_t bindHead(char *buf, size_t len, const char *contact, size_t contactLen, uint32_t flag,
                const char *canContact, const char *aor, SipRegBindState state, uint32_t expires) {
  size_t used = 0;
  appendf(buf, len, &used,
          "\n\tmContact(%.*s) \n\tmContactInfoFlag(0x%x/%d) \n\tmCanContact(%.*s) "
          "\n\tmAor(%.*s) \n\tmBindState(%s) \n\tmExpires(%d) ",
          static_cast<int>(contactLen), contact, flag, static_cast<int>(flag),
          static_cast<int>(strnlen(canContact, kSipRegKeyLen)), canContact,
          static_cast<int>(strnlen(aor, kSipRegKeyLen)), aor, STR_SipRegBindState(state),
          static_cast<int>(expires));
  return used;
}

void bindTimes(char *buf, size_t len, size_t *used, const SipRegTime &t,
               const char *const (&names)[3]) {
  // The order here pairs with the caller's names: first registration, last registration, expiry.
  const struct timeval *times[3] = {&t.initRegiTime, &t.lastRegiTime, &t.expireTime};
  for (int i = 0; i < 3; ++i) {
    char text[64];
    timeText(*times[i], text, sizeof(text));
    appendf(buf, len, used, "\n\t%s(%s) ", names[i], text);
  }
}

}  // namespace

const char *STR_SipRegBindInfo(const SipRegBindInfo *i) {
  static char buf[4096];
  buf[0] = '\0';
  if (i == nullptr) return buf;
  const size_t len = sizeof(buf);
  size_t used = bindHead(buf, len, i->mContact, sipRegFieldLen(i->mContact), i->mContactInfoFlag,
                         i->mCanContact, i->mAor, i->mBindState, i->mExpires);
  // Presence comes from the mask, not the content: a field marked present but empty is still
  // printed, as "mPrid()".
  if (i->bit_mask & SipRegBindInfo_prid_present) {
    appendf(buf, len, &used, "\n\tmPrid(%.*s) ", FLD(i->mPrid));
  }
  if (i->bit_mask & SipRegBindInfo_pathList_present) {
    appendf(buf, len, &used, "\n\tmPathList(%.*s) ", FLD(i->mPathList));
  }
  if (i->bit_mask & SipRegBindInfo_uaInfo_present) {
    appendf(buf, len, &used, "\n\tmUaInfo(%.*s) ", FLD(i->mUaInfo));
  }
  if (i->bit_mask & SipRegBindInfo_qval_present) {
    appendf(buf, len, &used, "\n\tmQval(%3.2f) ", static_cast<double>(i->mQval));
  }
  // Collects the three separate times so that bindTimes serves both records. The braces fill by
  // position, so the order must match the declaration of SipRegTime.
  const SipRegTime t{i->mInitRegiTime, i->mLastRegiTime, i->mExpireTime};
  static const char *const names[3] = {"mInitRegiTime", "mLastRegiTime", "mExpireTime"};
  bindTimes(buf, len, &used, t, names);
  return buf;
}

const char *STR_SipRegBkpBinding(const SipRegBkpBinding *b) {
  static char buf[4096];
  buf[0] = '\0';
  if (b == nullptr) return buf;
  const size_t len = sizeof(buf);
  size_t used = bindHead(buf, len, b->mContact, sipRegFieldLen(b->mContact), b->mContactInfoFlag,
                         b->mCanContact, b->mAor, b->mBindState, b->mExpires);
  // No presence mask is consulted for the backup record: an empty text counts as absent and its
  // line is left out.
  if (b->mPrid[0] != '\0') appendf(buf, len, &used, "\n\tmPrid(%.*s) ", FLD(b->mPrid));
  if (b->mPathList[0] != '\0') appendf(buf, len, &used, "\n\tmPathList(%.*s) ", FLD(b->mPathList));
  if (b->mUaInfo[0] != '\0') appendf(buf, len, &used, "\n\tmUaInfo(%.*s) ", FLD(b->mUaInfo));
  static const char *const names[3] = {"mTimeInfo.initRegiTime", "mTimeInfo.lastRegiTime",
                                       "mTimeInfo.expireTime"};
  bindTimes(buf, len, &used, b->mTimeInfo, names);
  return buf;
}
