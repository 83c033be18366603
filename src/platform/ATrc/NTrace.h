// The EMS agent's trace interface, as this process knows it: a job condition, the protocol and
// direction values of a report, start-up and one call per traced message. The agent itself is
// not on these machines, so this layer is ours: every report becomes one record in the trace
// file beside the log ("<log directory>/<block>_<instance>.trc") and in a short list of the
// latest records that tests and diagnostics read, with the secrets of the message masked as in
// the log (uLogMaskCopy).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

enum trace_method : int32_t {
  METHOD_UNKNOWN = 0,
  METHOD_DURATION = 1,
  METHOD_COUNT = 2,
};

// Bits: a job's protocols and a condition's protocol.
enum trace_protocol : int32_t {
  PROTO_UNKNOWN = 0,
  PROTO_SIP = 1,
  PROTO_HTTP = 2,
  PROTO_DIAMETER = 4,
  PROTO_MBCP = 8,
};

enum trace_dir : int32_t {
  DIR_UNKNOWN = 0,
  DIR_SEND = 1,
  DIR_RECV = 2,
};

// A trace job as the trace manager sends it.
struct duvoTraceJob {
  int32_t jobIdx;  // the job's number for the agent; copied into every call id of the job
  trace_method method;
  int32_t value;  // duration or count of the method
  char mco[64];
  char pttId[64];    // party identity to trace
  int32_t protocol;  // trace_protocol bits
};
static_assert(sizeof(duvoTraceJob) == 144 && offsetof(duvoTraceJob, mco) == 12 &&
                  offsetof(duvoTraceJob, pttId) == 76 && offsetof(duvoTraceJob, protocol) == 140,
              "trace job layout");

const char *trace_method2Str(int32_t method);
const char *trace_protocol2Str(int32_t protocol);
const char *trace_dir2Str(int32_t dir);

// Starts the agent; the result is not used by callers.
int ntrace_init(int agentId, int option);
// One traced message; the texts need not be terminated within their lengths. The result is
// not used by callers.
int ntrace_trace(uint32_t job, const timeval *when, trace_protocol protocol, const char *local,
                 const char *peer, trace_dir dir, const char *brief, int briefLen,
                 const char *detail, int detailLen);

// ---- what the layer keeps

struct NTraceRecord {
  uint32_t mJob;
  timeval mTime;
  trace_protocol mProtocol;
  std::string mLocal;
  std::string mPeer;
  trace_dir mDir;
  std::string mBrief;
  std::string mDetail;
};

// The latest records, oldest first; at most NTRACE_KEEP of them.
constexpr size_t NTRACE_KEEP = 256;
const std::deque<NTraceRecord> &ntraceRecords();
// Calls of ntrace_init so far, and the arguments of the last one.
int ntraceInitCount();
int ntraceInitArg(int which);
// The trace file a report is written to now: beside the log file of the process.
std::string ntraceFileName();
// Forgets the records and the start-up calls.
void ntraceResetForTest();
