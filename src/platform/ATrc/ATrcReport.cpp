// The working half of the call-trace agent: whether a party is traced, and the reports of its
// messages to the EMS agent and, as trace records, to the trace manager.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Bytes of the IPC body from the start of the detail text to its end; writes to the detail are
// bounded by this.
constexpr uint32_t kDetailRoom = IPC_MSG_BODY_LEN - offsetof(MA_nfTrcDataStruct, msgDetailBegin);

// A null text counts as empty, so callers can pass optional brief and detail texts straight
// through.
size_t textLen(const char *s) { return s != nullptr ? strlen(s) : 0; }

trace_dir mode2Dir(int mode) {
  if (mode == AS_TRC_TRF_RX) return DIR_RECV;
  if (mode == AS_TRC_TRF_TX) return DIR_SEND;
  return DIR_UNKNOWN;
}

// "%s:%d", or "[%s]:%d" for IPv6, into a 128-byte buffer; empty without an address.
void addrText(char *out, size_t cap, BkIPvMode ipMode, const char *ip, long port) {
  out[0] = '\0';
  if (ip == nullptr || ip[0] == '\0') return;
  snprintf(out, cap, ipMode == bkIPvModeV6 ? "[%s]:%ld" : "%s:%ld", ip, port);
}

// Needs a non-null trcID, which each caller tests first. Lengths come from strlen, so a text ends
// at its first zero byte. The result of ntrace_trace is ignored, and uTrue means only that the
// report was handed over. Neither the set-up flag nor a zero mask is tested on this path, unlike
// trcLog.
Boolean report(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID *trcID, const char *local,
               const char *peer, const char *brief, const char *detail) {
  timeval now;
  bkClockGetTimeOfDay(&now);
  ntrace_trace(trcID->mask, &now, protocol, local, peer, dir, brief != nullptr ? brief : "",
               static_cast<int>(textLen(brief)), detail != nullptr ? detail : "",
               static_cast<int>(textLen(detail)));
  return uTrue;
}

Boolean duvoWithMode(BkIPvMode ipMode, trace_protocol protocol, trace_dir dir,
                     AS_TRC_CALL_ID *trcID, const char *localIp, long locPort, const char *dstIp,
                     long dstPort, const char *brief, const char *detail) {
  ULOG(APP, DEB3, "<duvoTrcReport> invoke");
  if (trcID == nullptr) {
    ULOG(APP, MIN, "<duvoTrcReport> invalid parameter-trcID is null");
    return uFalse;
  }
  // These buffers live only for this call; ntrace_trace copies both texts into its record before
  // it returns.
  char local[128], peer[128];
  addrText(local, sizeof(local), ipMode, localIp, locPort);
  addrText(peer, sizeof(peer), ipMode, dstIp, dstPort);
  return report(protocol, dir, trcID, local, peer, brief, detail);
}

// Tests the part of the mask left after its whole units. If the unit were 1000, mask 2005 would
// give q 2 and 2005 % 2000 = 5, and 5 is compared with TRC_MAX_JOB_IDX. A mask below one unit
// gives q 0 and is accepted at once, which also keeps the modulo from dividing by zero.
bool validJob(uint32_t mask) {
  uint32_t q = mask / TRC_REG_SYS_UNIT;
  return !(q != 0 && mask % (q * TRC_REG_SYS_UNIT) > TRC_MAX_JOB_IDX);
}

// The common first steps of every trcLog: set up, traced and a job id in range.
bool canLog(const AS_TRC_CALL_ID *tcid) {
  // A null call id is treated like mask 0, the value trcCond stores when no job matches. Both mean
  // the call is not traced and are logged only at debug level, while a mask out of range is logged
  // as an error.
  uint32_t mask = tcid != nullptr ? tcid->mask : 0;
  if (g_trcIsSetup != uTrue || g_aTrcEntity == nullptr || mask == 0) {
    ULOG(APP, DEB1, "<trcLog> g_trcIsSetup(%d), tcid->mask(%d)", static_cast<int>(g_trcIsSetup),
         static_cast<int>(mask));
    return false;
  }
  if (!validJob(mask)) {
    ULOG(APP, MIN, "<trcLog> JobId is out of range (%u, %x)", mask, mask);
    return false;
  }
  return true;
}

// Call id, time and event of a record; false for an event above 3.
bool startRecord(MA_nfTrcDataType *d, const AS_TRC_CALL_ID *tcid, int event) {
  d->callId = *tcid;
  timeval now;
  bkClockGetTimeOfDay(&now);
  d->msgTime.sec = now.tv_sec;
  d->msgTime.usec = now.tv_usec;
  // The cast also catches negative events: -1 becomes 4294967295 and is refused. The call id and
  // time are already in the record by then, but the caller returns without sending it.
  if (static_cast<uint32_t>(event) > 3) {
    ULOG(APP, MIN, "<trcLog> Invalid event(%d)", event);
    return false;
  }
  d->eventType = static_cast<uint32_t>(event);
  return true;
}

// Completes the record that the caller has built in mTrcData and sends it. The caller must have
// passed canLog, since neither the agent nor tcid is tested here. The offsets and the fixed part
// are reset only after a successful send.
Boolean sendRecord(const AS_TRC_CALL_ID *tcid, const AS_TRC_HEAD *head, uint32_t detailLen) {
  ATrcEntity *a = g_aTrcEntity;
  MA_nfTrcDataType *d = a->mTrcData;
  d->jobId = tcid->mask;
  d->trcType = a->mObj.trcType;
  // The top four bits of callKey hold the trace index that trcCond put there. With no trace type
  // set in mObj, an index of 8 to 15 selects AS_TRC_IFT: key 0x90000000 gives 9, key 0x10000000
  // gives 1 and keeps AS_TRC_NULL.
  if (a->mObj.trcType == AS_TRC_NULL && (tcid->callKey >> 28) >= 8) d->trcType = AS_TRC_IFT;
  if (head != nullptr) {
    d->msgHead = *head;
  } else {
    // A missing head is sent as zeros, so that the head of an earlier record cannot remain in the
    // buffer.
    memset(static_cast<void *>(&d->msgHead), 0, sizeof(d->msgHead));
  }
  // The length fits what was written because logWhole and append both stop at TRC_DETAIL_MAX.
  d->msgDetailLen = static_cast<uint16_t>(detailLen);
  IpcMsgHead &h = a->mTrcMsg.mHead;
  // The message buffer is reused for each record, so head fields not set below must be cleared of
  // what the last send left.
  memset(static_cast<void *>(&h), 0, sizeof(h));
  h.mMsgID = MA_nfTrcData;
  h.mSrcID = a->mMyIpcID;
  h.mDestID = a->mDestIpcID;
  // Only the used part of the body is sent: a detail of 20 characters gives TRC_DATA_HEAD_LEN +
  // 20, and a terminator behind the detail is not counted.
  h.mBodyLen = TRC_DATA_HEAD_LEN + detailLen;
  int32_t rdm = 0;
  IpcRtn r = ipcSend(&a->mTrcMsg, &rdm, nullptr, nullptr);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> ipcSend() fail. head[%s] err[%s]", "trcLog", ipcUtilMsgHead2Str(&h),
         ipcRtn2Str(r));
    ULOG(APP, CRIT, "<trcLog> MA_nfTrcData Msg Sending Fail");
    return uFalse;
  }
  // The next record starts empty, so nothing of this one is carried into it.
  a->mBrfOffset = a->mDetOffset = 0;
  // Clears only TRC_DATA_HEAD_LEN bytes, not the whole body. Older detail text may stay in the
  // buffer, but the length sent with the next record marks how much of it counts.
  memset(static_cast<void *>(d), 0, TRC_DATA_HEAD_LEN);
  return uTrue;
}

// Whole-record forms.
Boolean logWhole(AS_TRC_CALL_ID *tcid, int event, AS_TRC_HEAD *head, const AS_TRC_GUI *gui,
                 const char *brfdata, const char *detdata) {
  // Must come first: it proves that g_aTrcEntity is not null, and a refused call then leaves a
  // partly gathered record untouched.
  if (!canLog(tcid)) return uFalse;
  MA_nfTrcDataType *d = g_aTrcEntity->mTrcData;
  // There is one record buffer for all forms of trcLog. Text gathered earlier with TRC_BWT or
  // TRC_DWT and not yet sent is dropped here, and this call's texts take its place.
  memset(static_cast<void *>(d), 0, TRC_DATA_HEAD_LEN);
  if (!startRecord(d, tcid, event)) return uFalse;
  if (gui != nullptr) d->guiData = *gui;
  size_t b = textLen(brfdata);
  // Longer texts are cut without an error; the same holds for the detail below.
  if (b > TRC_BRIEF_MAX) b = TRC_BRIEF_MAX;
  if (b != 0) memcpy(d->msgBrief, brfdata, b);
  d->msgBrief[b] = '\0';
  size_t n = textLen(detdata);
  if (n > TRC_DETAIL_MAX) n = TRC_DETAIL_MAX;
  char *det = reinterpret_cast<char *>(d) + offsetof(MA_nfTrcDataStruct, msgDetailBegin);
  if (n != 0) memcpy(det, detdata, n);
  // The terminator is written only if a byte is left for it. The receiver gets the length in
  // msgDetailLen, so the text is complete without it.
  if (n < kDetailRoom) det[n] = '\0';
  g_aTrcEntity->mBrfOffset = static_cast<uint32_t>(b);
  g_aTrcEntity->mDetOffset = static_cast<uint32_t>(n);
  return sendRecord(tcid, head, static_cast<uint32_t>(n));
}

// Appends formatted text at *off in a field of `cap` bytes holding at most `max` characters.
__attribute__((format(printf, 5, 0))) void append(char *field, uint32_t cap, uint32_t max,
                                                  uint32_t *off, const char *fmt, va_list ap) {
  // A full field ignores further text. The test also keeps the unsigned subtraction below from
  // wrapping.
  if (*off >= max) return;
  // The extra byte is for the terminator that vsnprintf writes. With max 100, cap 101 and *off 90,
  // room is 11, so at most 10 characters are added.
  uint32_t room = max - *off + 1;
  if (room > cap - *off) room = cap - *off;
  int w = vsnprintf(field + *off, room, fmt, ap);
  if (w < 0) {
    // After a format error the field ends where it ended before and the offset does not move, so
    // the next piece is written in the same place.
    field[*off] = '\0';
    return;
  }
  // vsnprintf returns the length the whole text would have had, not what it wrote. With room 11
  // and a text of 25 characters w is 25, so 10 is counted; a text of 4 counts 4.
  uint32_t took = static_cast<uint32_t>(w) < room ? static_cast<uint32_t>(w) : room - 1;
  *off += took;
}

}  // namespace

// ---------------------------------------------------------------- matching

Boolean trcCond(AS_TRC_COND *cond, uint64_t cid, AS_TRC_CALL_ID *tcid) {
  // These two early refusals leave tcid as it was; only a search without a match clears its mask.
  // Callers therefore have to go by the return value, not by the mask alone.
  if (cond == nullptr || tcid == nullptr) {
    ULOG(APP, MIN, "<trcCond> param is NULL");
    return uFalse;
  }
  if (g_trcIsSetup != uTrue || g_aTrcEntity == nullptr) {
    ULOG(APP, DEB1, "<trccond> g_trcIsSetup(%d)", static_cast<int>(g_trcIsSetup));
    return uFalse;
  }
  ATrcData *job = nullptr;
  if (g_aTrcEntity->mFind(cond, &job) != uTrue || job == nullptr) {
    ULOG(APP, DEB3, "<trcCond> g_aTrcEntity->mFind Fail PttId[%.*s] Prot[%d]",
         static_cast<int>(strnlen(cond->pttId, sizeof(cond->pttId))), cond->pttId, cond->protocol);
    // Mask 0 makes each later trcLog with this call id stop in canLog.
    tcid->mask = 0;
    return uFalse;
  }
  ATrcEntity *a = g_aTrcEntity;
  tcid->mask = static_cast<uint32_t>(job->mData.jobIdx);
  // Example: cid 0x12, mBlkId 3, mHostId 2 and mTrcIndex 1 give 0x12030012. The parts are ORed
  // without masking, so they stay apart only while cid is below 65536 and mHostId below 16.
  // sendRecord reads the top four bits back.
  tcid->callKey = static_cast<uint32_t>(cid) | static_cast<uint32_t>(a->mBlkId) << 16 |
                  static_cast<uint32_t>(a->mHostId) << 24 |
                  static_cast<uint32_t>(a->mTrcIndex) << 28;
  timeval now;
  bkClockGetTimeOfDay(&now);
  tcid->callTime = static_cast<uint64_t>(now.tv_sec);
  return uTrue;
}

Boolean trcCond(char *, char *, char *, char *, AS_TRC_CALL_ID *, uint64_t) { return uFalse; }

// ---------------------------------------------------------------- trace records

Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, TrcLogType type, AS_TRC_HEAD *head, const char *fmt,
               ...) {
  // Builds one record over several calls. TRC_BWT and TRC_DWT add text and wait; TRC_BRF and
  // TRC_DET add text and send. For example TRC_BWT "a", TRC_DWT "b" and TRC_DET "c" send one
  // record with brief "a" and detail "bc".
  if (!canLog(tcid)) return uFalse;
  ATrcEntity *a = g_aTrcEntity;
  MA_nfTrcDataType *d = a->mTrcData;
  // Once the brief has text, later pieces keep the call id, time and event of the record already
  // begun. While it is empty, each call sets them anew.
  if (a->mBrfOffset == 0 && !startRecord(d, tcid, event)) return uFalse;
  // Checked before va_start, so this return needs no va_end.
  if (type != TRC_BRF && type != TRC_DET && type != TRC_BWT && type != TRC_DWT) {
    ULOG(APP, MIN, "<trcLog> Invalid Trace Type");
    return uFalse;
  }
  va_list ap;
  va_start(ap, fmt);
  // A null format adds nothing, but TRC_BRF and TRC_DET still send what has been gathered.
  if (fmt != nullptr) {
    if (type == TRC_BRF || type == TRC_BWT) {
      append(d->msgBrief, sizeof(d->msgBrief), TRC_BRIEF_MAX, &a->mBrfOffset, fmt, ap);
    } else {
      char *det = reinterpret_cast<char *>(d) + offsetof(MA_nfTrcDataStruct, msgDetailBegin);
      append(det, kDetailRoom, TRC_DETAIL_MAX, &a->mDetOffset, fmt, ap);
    }
  }
  va_end(ap);
  if (type == TRC_BWT || type == TRC_DWT) return uTrue;
  // Only the sending call's head reaches the record; a head given with a waiting type is not used.
  return sendRecord(tcid, head, a->mDetOffset);
}

Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, AS_TRC_HEAD *head, const char *brfdata,
               const char *detdata) {
  // Without GUI data the guiData field stays as logWhole cleared it.
  return logWhole(tcid, event, head, nullptr, brfdata, detdata);
}

Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, AS_TRC_HEAD *head, AS_TRC_GUI *guidata,
               const char *brfdata, const char *detdata) {
  return logWhole(tcid, event, head, guidata, brfdata, detdata);
}

// ---------------------------------------------------------------- reports to the EMS agent

Boolean duvoTrcReport(BkIPvMode ipMode, trace_protocol protocol, trace_dir dir,
                      AS_TRC_CALL_ID *trcID, const char *localIp, uint32_t locPort,
                      const char *dstIp, uint32_t dstPort, const char *brief, const char *detail) {
  return duvoWithMode(ipMode, protocol, dir, trcID, localIp, locPort, dstIp, dstPort, brief,
                      detail);
}

Boolean duvoTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID *trcID,
                      const char *localIp, uint32_t locPort, const char *dstIp, uint32_t dstPort,
                      const char *brief, const char *detail) {
  // With the IPv4 mode the address is written without brackets, whatever its text looks like.
  return duvoWithMode(bkIPvModeV4, protocol, dir, trcID, localIp, locPort, dstIp, dstPort, brief,
                      detail);
}

Boolean duvoTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID *trcID,
                      const char *localAddr, const char *dstAddr, const char *brief,
                      const char *detail) {
  ULOG(APP, DEB3, "<duvoTrcReport> invoke");
  if (trcID == nullptr) {
    ULOG(APP, MIN, "<duvoTrcReport> invalid parameter-trcID is null");
    return uFalse;
  }
  // The addresses are taken as finished texts, with any port already in them; a null one is
  // reported as empty.
  return report(protocol, dir, trcID, localAddr != nullptr ? localAddr : "",
                dstAddr != nullptr ? dstAddr : "", brief, detail);
}

Boolean sipTrcReport(BkIPvMode ipMode, uint64_t, AS_TRC_CALL_ID *trcID, int mode, int,
                     const char *localIp, int localPort, const char *dstIp, int dstPort,
                     const char *brief, const char *detail) {
  ULOG(APP, DEB3, "<sipTrcReport> invoke");
  if (trcID == nullptr) {
    ULOG(APP, MIN, "<sipTrcReport> invalid parameter-trcID is null");
    return uFalse;
  }
  // A mode other than AS_TRC_TRF_RX or AS_TRC_TRF_TX is still reported, with direction unknown.
  // The id and the event number do not enter the report.
  return duvoWithMode(ipMode, PROTO_SIP, mode2Dir(mode), trcID, localIp, localPort, dstIp, dstPort,
                      brief, detail);
}

Boolean sipTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                     int localPort, const char *dstIp, int dstPort, const char *brief,
                     const char *detail) {
  // The leading IP mode picks the other overload; without it the call would resolve to this same
  // function.
  return sipTrcReport(bkIPvModeV4, id, trcID, mode, event, localIp, localPort, dstIp, dstPort,
                      brief, detail);
}

Boolean diamTrcReport(BkIPvMode ipMode, uint64_t, AS_TRC_CALL_ID *trcID, int mode, int,
                      const char *localIp, int localPort, const char *dstIp, int dstPort,
                      const char *brief, const char *detail) {
  ULOG(APP, DEB3, "<diamTrcReport> invoke");
  if (trcID == nullptr) {
    ULOG(APP, MIN, "<diamTrcReport> invalid parameter-trcID is null");
    return uFalse;
  }
  // A peer address is required here, while sipTrcReport accepts a missing one and reports it as
  // empty text.
  if (dstIp == nullptr || dstIp[0] == '\0') {
    ULOG(APP, MIN, "<diamTrcReport> invalid parameter-dstIp is null");
    return uFalse;
  }
  return duvoWithMode(ipMode, PROTO_DIAMETER, mode2Dir(mode), trcID, localIp, localPort, dstIp,
                      dstPort, brief, detail);
}

Boolean diamTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                      int localPort, const char *dstIp, int dstPort, const char *brief,
                      const char *detail) {
  return diamTrcReport(bkIPvModeV4, id, trcID, mode, event, localIp, localPort, dstIp, dstPort,
                       brief, detail);
}

Boolean diamTrcReport(uint64_t, AS_TRC_CALL_ID *, int, int, const char *, const char *,
                      const char *, const char *, const char *) {
  return uFalse;
}

Boolean dnsTrcReport(uint64_t, AS_TRC_CALL_ID *trcID, int mode, int, const char *localIp,
                     int locPort, const char *dstIp, int dstPort, const char *, const char *Cg,
                     const char *Cd, int, const char *brief, const char *detail) {
  ULOG(APP, DEB3, "<dnsTrcReport> invoke");
  if (trcID == nullptr) {
    ULOG(APP, MIN, "<dnsTrcReport> invalid parameter-trcID is null");
    return uFalse;
  }
  if (dstIp == nullptr || dstIp[0] == '\0') {
    ULOG(APP, MIN, "<dnsTrcReport> invalid parameter-dstIp is null");
    return uFalse;
  }
  // One of the two texts is enough. They serve only this test and are not part of the report.
  if ((Cg == nullptr || Cg[0] == '\0') && (Cd == nullptr || Cd[0] == '\0')) {
    ULOG(APP, MIN, "<dnsTrcReport> invalid Cg(%p) or Cd(%p) is null", static_cast<const void *>(Cg),
         static_cast<const void *>(Cd));
    return uFalse;
  }
  // trace_protocol has no value for DNS, so these records carry PROTO_UNKNOWN and appear in the
  // trace file as "UNKNOWN".
  return duvoWithMode(bkIPvModeV4, PROTO_UNKNOWN, mode2Dir(mode), trcID, localIp, locPort, dstIp,
                      dstPort, brief, detail);
}

// ---------------------------------------------------------------- heads, ids, identities

namespace {

Boolean setHead(const char *who, const char *prot, AS_TRC_HEAD *trcHead, int mode,
                const char *hostname, const char *entity) {
  if (trcHead == nullptr) {
    ULOG(APP, MIN, "<%s> invalid parameter-trcHead is null", who);
    return uFalse;
  }
  if (entity == nullptr) {
    ULOG(APP, MIN, "<%s> invalid parameter-entity is null", who);
    return uFalse;
  }
  // Done after the checks, so a refused call leaves the caller's head unchanged. Clearing also
  // leaves hostname empty when none is given. The snprintf calls cut long texts to the field and
  // terminate them.
  memset(static_cast<void *>(trcHead), 0, sizeof(*trcHead));
  snprintf(trcHead->prot, sizeof(trcHead->prot), "%s", prot);
  trcHead->mode = mode;
  snprintf(trcHead->ent, sizeof(trcHead->ent), "%s", entity);
  if (hostname != nullptr && hostname[0] != '\0')
    snprintf(trcHead->hostname, sizeof(trcHead->hostname), "%s", hostname);
  return uTrue;
}

}  // namespace

Boolean sipTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity) {
  if (setHead("enumTrcSetHead", "SIP", trcHead, mode, hostname, entity) != uTrue) return uFalse;
  // Logs the stored hostname, not the argument, which may be null.
  ULOG(APP, DEB3, "<sipTrcSetHead> success to set trace head mode(%d), hostname(%s) entity(%s)",
       mode, trcHead->hostname, trcHead->ent);
  return uTrue;
}

Boolean diamTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity) {
  if (setHead("diamTrcSetHead", "DIA", trcHead, mode, hostname, entity) != uTrue) return uFalse;
  ULOG(APP, DEB3, "<diamTrcSetHead> success to set trace head mode(%d), hostname(%s) entity(%s)",
       mode, trcHead->hostname, trcHead->ent);
  return uTrue;
}

Boolean dnsTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity) {
  if (setHead("dnsTrcSetHead", "DNS", trcHead, mode, hostname, entity) != uTrue) return uFalse;
  ULOG(APP, DEB3, "<dnsTrcSetHead> success to set trace head mode(%d), hostname(%s) entity(%s)",
       mode, trcHead->hostname, trcHead->ent);
  return uTrue;
}

Boolean sipTrcSetID(uint64_t, char *, char *, AS_TRC_CALL_ID *) { return uTrue; }
Boolean diamTrcSetID(uint64_t, char *, char *, AS_TRC_CALL_ID *) { return uTrue; }
Boolean dnsTrcSetID(uint64_t, char *, char *, AS_TRC_CALL_ID *) { return uTrue; }

// Returns the user part of an identity: "sip:alice@host" gives "alice", "tel:12345" gives "12345",
// and "bob@host" without a prefix gives "bob". Prefixes are matched in lower case only. The result
// is a static buffer that the next call overwrites, so callers must copy what they want to keep
// and must not call this from several threads at once.
char *parseDn(const char *entity) {
  static char user[32];
  memset(user, 0, sizeof(user));
  if (entity == nullptr) return user;
  const char *from = entity;
  if (strncmp(entity, "tel:", 4) == 0) {
    const char *rest = entity + 4;
    size_t n = strnlen(rest, sizeof(user));
    // A number of 32 or more characters gives an empty result instead of a cut one; 31 is the
    // longest that leaves room for the terminator.
    if (n < sizeof(user)) memcpy(user, rest, n);
    return user;
  }
  if (strncmp(entity, "sip:", 4) == 0) from = entity + 4;
  size_t n = 0;
  while (n < sizeof(user) - 1 && from[n] != '\0' && from[n] != '@') n++;
  // n is at most 31, so the last byte stays zero from the memset and ends the text. Longer users
  // are cut, unlike numbers after "tel:".
  memcpy(user, from, n);
  return user;
}
