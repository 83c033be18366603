/*
 * Turns each reported message into a record that is appended to the trace file and kept in a
 * bounded list in memory. ntrace_trace copies and masks the texts, writes the record and then
 * stores it, so both places hold the same masked text. The file is opened and closed for each
 * write, and ntrace_init adds a start line to it. The list, the start-up count and the last
 * start-up arguments are process-wide state without a lock.
 */
#include "platform/ATrc/NTrace.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

namespace {

std::deque<NTraceRecord> gRecords;
int gInitCount = 0;
int gInitArg[2] = {0, 0};

// A traced message as it is kept and written: its secrets masked octet for octet, so that the
// lengths stay those of the message (and a binary one stays as it was).
std::string text(const char *p, int len) {
  if (p == nullptr || len <= 0) return std::string();
  std::string t(p, static_cast<size_t>(len));
  // Masks the copy in place, so the caller's message is not changed.
  uLogMaskCopy(&t[0], t.size(), 0, &t[0], t.size());
  return t;
}

// Writes one record: a head line, then the brief and the detail (masked), each followed
// by a newline; the lengths in the head tell where each ends.
void writeRecord(const NTraceRecord &r) {
  std::string path = ntraceFileName();
  FILE *fp = uLogFileOpen(path.c_str(), g_logSize);
  // A file that cannot be opened loses only the written copy; ntrace_trace still keeps the record
  // in the list.
  if (fp == nullptr) {
    ULOG(APP, MIN, "<ntrace_trace> cannot open the trace file(%s)", path.c_str());
    return;
  }
  struct tm tmv;
  time_t sec = r.mTime.tv_sec;
  localtime_r(&sec, &tmv);
  fprintf(fp,
          "[%04d-%02d-%02d %02d:%02d:%02d.%06ld] job(%u) %s %s local(%s) peer(%s) brief(%zu) "
          "detail(%zu)\n",
          tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
          static_cast<long>(r.mTime.tv_usec), r.mJob, trace_protocol2Str(r.mProtocol),
          trace_dir2Str(r.mDir), r.mLocal.c_str(), r.mPeer.c_str(), r.mBrief.size(),
          r.mDetail.size());
  // Written by length because the text may hold newlines or zero bytes. A reader takes the sizes
  // from the head line: brief(6) means six bytes, then a newline.
  fwrite(r.mBrief.data(), 1, r.mBrief.size(), fp);
  fputc('\n', fp);
  fwrite(r.mDetail.data(), 1, r.mDetail.size(), fp);
  fputc('\n', fp);
  if (ferror(fp)) ULOG(APP, MIN, "<ntrace_trace> cannot write the trace file(%s)", path.c_str());
  uLogFileClose(fp);
}

}  // namespace

const char *trace_method2Str(int32_t method) {
  switch (method) {
    case METHOD_UNKNOWN:
      return "METHOD_UNKNOWN";
    case METHOD_DURATION:
      return "METHOD_DURATION";
    case METHOD_COUNT:
      return "METHOD_COUNT";
    default:
      return "METHOD_UNDEFINED";
  }
}

const char *trace_protocol2Str(int32_t protocol) {
  switch (protocol) {
    case PROTO_UNKNOWN:
      return "UNKNOWN";
    case PROTO_SIP:
      return "SIP";
    case PROTO_HTTP:
      return "HTTP";
    case PROTO_DIAMETER:
      return "DIAMETER";
    case PROTO_MBCP:
      return "MBCP";
    default:
      // Also reached by combined bits, such as 5 for SIP and DIAMETER together.
      return "MIXED";
  }
}

const char *trace_dir2Str(int32_t dir) {
  switch (dir) {
    case DIR_SEND:
      return "SEND";
    case DIR_RECV:
      return "RECV";
    default:
      return "UNKNOWN";
  }
}

std::string ntraceFileName() {
  char *dir = nullptr;
  uLogPathInfo(g_destFile, &dir, nullptr);
  // Without a log directory the file goes to the current directory.
  std::string d = (dir != nullptr && dir[0] != '\0') ? dir : ".";
  char name[320];
  // Block "ABC" with instance 2 gives "ABC_2.trc"; an empty block name is replaced by "trace".
  snprintf(name, sizeof(name), "%s_%d.trc", g_blkName[0] != '\0' ? g_blkName : "trace", g_instId);
  return d + "/" + name;
}

int ntrace_init(int agentId, int option) {
  // Counted before the file is opened, so failed starts are included.
  gInitCount++;
  gInitArg[0] = agentId;
  gInitArg[1] = option;
  std::string path = ntraceFileName();
  FILE *fp = uLogFileOpen(path.c_str(), g_logSize);
  if (fp == nullptr) {
    ULOG(APP, MIN, "<ntrace_init> cannot open the trace file(%s)", path.c_str());
    return -1;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  struct tm tmv;
  time_t sec = now.tv_sec;
  localtime_r(&sec, &tmv);
  fprintf(fp, "[%04d-%02d-%02d %02d:%02d:%02d.%06ld] start agent(%d) option(%d)\n",
          tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
          static_cast<long>(now.tv_usec), agentId, option);
  uLogFileClose(fp);
  return 0;
}

int ntrace_trace(uint32_t job, const timeval *when, trace_protocol protocol, const char *local,
                 const char *peer, trace_dir dir, const char *brief, int briefLen,
                 const char *detail, int detailLen) {
  NTraceRecord r;
  r.mJob = job;
  if (when != nullptr) {
    r.mTime = *when;
  } else {
    gettimeofday(&r.mTime, nullptr);
  }
  r.mProtocol = protocol;
  r.mLocal = local != nullptr ? local : "";
  r.mPeer = peer != nullptr ? peer : "";
  r.mDir = dir;
  r.mBrief = text(brief, briefLen);
  r.mDetail = text(detail, detailLen);
  // Has to come before the move below, which takes the texts out of r.
  writeRecord(r);
  // Dropping the oldest record first keeps the list at NTRACE_KEEP or fewer.
  if (gRecords.size() >= NTRACE_KEEP) gRecords.pop_front();
  gRecords.push_back(std::move(r));
  return 0;
}

const std::deque<NTraceRecord> &ntraceRecords() { return gRecords; }
int ntraceInitCount() { return gInitCount; }
// Other positions give 0 instead of reading past the array.
int ntraceInitArg(int which) { return which == 0 || which == 1 ? gInitArg[which] : 0; }

void ntraceResetForTest() {
  // Only the state in memory is reset; the trace file keeps its content.
  gRecords.clear();
  gInitCount = 0;
  gInitArg[0] = gInitArg[1] = 0;
}
