// The call-trace agent: registration of the process with the trace manager block, the trace
// jobs the manager sets and resets, the match of a party against the jobs, and the reports of
// traced messages to the EMS agent (and, as trace records, to the trace manager).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkPTm.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"
#include "platform/ATrc/NTrace.h"
#include "platform/Ipc/BlkEntity.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcType.h"

// ---- identities and kinds

struct TrcBlkInfo {
  uint8_t mBlkId;
  uint8_t mHostId;
};

enum AS_TRC_TYPE : int32_t {
  AS_TRC_IFT = -1,
  AS_TRC_NULL = 0,
  AS_TRC_SVC = 1,
  AS_TRC_SIP = 2,
  AS_TRC_ALL = 3,
  AS_TRC_TLS = 4,
  AS_TRC_DIAM = 5,
  AS_TRC_DNS = 6,
  AS_TRC_HTTP = 7,
  AS_TRC_TYPENum = 8,
};

// What the process can trace; part of the registration.
struct AS_TRC_INTEREST {
  Boolean trcKeyFlag;
  AS_TRC_TYPE trcType;
  char dtype[8][8];
  char scond[2][8];
  char sdesc[2][32];
};
static_assert(sizeof(AS_TRC_INTEREST) == 152 && offsetof(AS_TRC_INTEREST, dtype) == 8 &&
                  offsetof(AS_TRC_INTEREST, scond) == 72 && offsetof(AS_TRC_INTEREST, sdesc) == 88,
              "trace interest layout");

// A trace condition: the party and protocol a caller asks about, or the condition of a reset.
struct AS_TRC_COND {
  char pttId[64];
  char ip[44];
  int32_t protocol;  // trace_protocol bits
  char dtype[8][8];
  char scond[2][8];
  char scval[2][16];
};
static_assert(sizeof(AS_TRC_COND) == 224 && offsetof(AS_TRC_COND, protocol) == 108 &&
                  offsetof(AS_TRC_COND, dtype) == 112 && offsetof(AS_TRC_COND, scond) == 176 &&
                  offsetof(AS_TRC_COND, scval) == 192,
              "trace condition layout");

// The call id of a traced context.
struct AS_TRC_CALL_ID {
  uint32_t mask;  // the matching job's jobIdx; 0: not traced
  uint32_t callKey;
  uint64_t callTime;  // seconds since 1970 at the match
};
static_assert(sizeof(AS_TRC_CALL_ID) == 16 && offsetof(AS_TRC_CALL_ID, callTime) == 8,
              "call id layout");

enum AS_TRC_TRF_MODE : int32_t {
  AS_TRC_TRF_NULL = 0,
  AS_TRC_TRF_RX = 1,
  AS_TRC_TRF_TX = 2,
  AS_TRC_TRF_MODENum = 3,
};

struct AS_TRC_HEAD {
  char prot[5];  // "SIP", "DIA" or "DNS"
  int32_t mode;  // AS_TRC_TRF_MODE
  char ent[32];
  char hostname[65];
};
static_assert(sizeof(AS_TRC_HEAD) == 112 && offsetof(AS_TRC_HEAD, mode) == 8 &&
                  offsetof(AS_TRC_HEAD, ent) == 12 && offsetof(AS_TRC_HEAD, hostname) == 44,
              "trace head layout");

struct AS_TRC_GUI {
  char prtType[32];
  char prtMethodType[32];
  char srcIP[48];
  char srcName[32];
  char destIP[48];
  char destName[32];
};
static_assert(sizeof(AS_TRC_GUI) == 224 && offsetof(AS_TRC_GUI, srcIP) == 64 &&
                  offsetof(AS_TRC_GUI, srcName) == 112 && offsetof(AS_TRC_GUI, destIP) == 144 &&
                  offsetof(AS_TRC_GUI, destName) == 192,
              "trace display data layout");

enum TrcLogType : int32_t {
  TRC_BRF = 0,  // append to the brief and send
  TRC_DET = 1,  // append to the detail and send
  TRC_BWT = 2,  // append to the brief and wait
  TRC_DWT = 3,  // append to the detail and wait
};

// ---- messages with the trace manager (bodies as laid out in memory, no conversion)

constexpr IpcMsgID MA_rqRegElem = 0x0186081d;
constexpr IpcMsgID MA_rsRegElem = 0x0286081d;
constexpr IpcMsgID MA_rqSetTrc = 0x01860bc2;
constexpr IpcMsgID MA_rsSetTrc = 0x02860bc2;
constexpr IpcMsgID MA_rqResetTrc = 0x01860bc3;
constexpr IpcMsgID MA_rsResetTrc = 0x02860bc3;
constexpr IpcMsgID MA_nfTrcData = 0x03860820;

struct MA_rqRegElemStruct {
  uint32_t entId;  // the agent's own address
  uint32_t sysId;
  char sysName[32];
  AS_TRC_INTEREST trcInter;
};
static_assert(sizeof(MA_rqRegElemStruct) == 192 && offsetof(MA_rqRegElemStruct, trcInter) == 40,
              "registration request layout");

struct MA_rsRegElemStruct {
  Boolean result;
  int32_t trcIndex;
};
static_assert(sizeof(MA_rsRegElemStruct) == 8, "registration answer layout");

struct MA_rqSetTrcStruct {
  uint32_t jobId;
  int32_t count;
  int32_t duration;
  Boolean detFlag;
  Boolean isReqGUI;
  duvoTraceJob trcCond;
  char sysName[32];
};
static_assert(sizeof(MA_rqSetTrcStruct) == 196 && offsetof(MA_rqSetTrcStruct, trcCond) == 20 &&
                  offsetof(MA_rqSetTrcStruct, sysName) == 164,
              "set request layout");

struct MA_rsSetTrcStruct {
  uint32_t jobId;
  Boolean result;
  char reason[128];
};
static_assert(sizeof(MA_rsSetTrcStruct) == 136, "set answer layout");

struct MA_rqResetTrcStruct {
  uint32_t jobId;  // 0: every job
  AS_TRC_COND trcCond;
  char sysName[32];
};
static_assert(sizeof(MA_rqResetTrcStruct) == 260 && offsetof(MA_rqResetTrcStruct, sysName) == 228,
              "reset request layout");

struct MA_rsResetTrcStruct {
  uint32_t jobId;
  uint32_t regSys;
  Boolean result;
  char reason[128];
};
static_assert(sizeof(MA_rsResetTrcStruct) == 140, "reset answer layout");

// A trace record to the trace manager; the detail runs on after the record to the end of the
// message body.
struct MA_nfTrcDataStruct {
  struct Time {
    int64_t sec;
    int64_t usec;
  };
  uint32_t jobId;
  char sysName[32];
  AS_TRC_TYPE trcType;
  AS_TRC_CALL_ID callId;
  uint32_t eventType;
  AS_TRC_GUI guiData;
  Time msgTime;
  AS_TRC_HEAD msgHead;
  char msgBrief[513];
  uint16_t msgDetailLen;
  char msgDetailBegin[4];
};
typedef MA_nfTrcDataStruct MA_nfTrcDataType;
static_assert(sizeof(MA_nfTrcDataStruct) == 936 && offsetof(MA_nfTrcDataStruct, trcType) == 36 &&
                  offsetof(MA_nfTrcDataStruct, callId) == 40 &&
                  offsetof(MA_nfTrcDataStruct, eventType) == 56 &&
                  offsetof(MA_nfTrcDataStruct, guiData) == 60 &&
                  offsetof(MA_nfTrcDataStruct, msgTime) == 288 &&
                  offsetof(MA_nfTrcDataStruct, msgHead) == 304 &&
                  offsetof(MA_nfTrcDataStruct, msgBrief) == 416 &&
                  offsetof(MA_nfTrcDataStruct, msgDetailLen) == 930 &&
                  offsetof(MA_nfTrcDataStruct, msgDetailBegin) == 932,
              "trace record layout");
constexpr uint32_t TRC_DATA_HEAD_LEN = 936;
constexpr uint32_t TRC_BRIEF_MAX = 512;
// The detail may run to the end of the message body: the body length is the record's plus the
// detail's, so its longest is the body's room less the record.
constexpr uint32_t TRC_DETAIL_MAX = IPC_MSG_BODY_LEN - TRC_DATA_HEAD_LEN;

// ---- jobs

constexpr uint32_t TRC_MAX_JOB_IDX = 80000;
constexpr uint32_t TRC_REG_SYS_UNIT = 1000000;
constexpr int TRC_MAX_JOB = 80000;
constexpr uint32_t TRC_REG_CHECK_TICK = 5;  // seconds between registration checks
constexpr int TRC_NTRACE_AGENT = 8750;

// ---- start-up and registration

class ATrcEntity;
extern ATrcEntity *g_aTrcEntity;
extern Boolean g_trcIsSetup;

Boolean trcInit2(TrcBlkInfo *blkInfo, BkWorld *world, IpcEntity *entity, IpcPhysicalID *myIpcId,
                 IpcPhysicalID *destIpcId, AS_TRC_INTEREST *obj, int maxJob);
// The same started from the block framework's descriptor (world, inter-block entity, block and
// host of its inter-block id); the EMS agent library is left to the block framework.
Boolean trcInit(BlkEntity *blkEntity, IpcPhysicalID *myIpcId, IpcPhysicalID *destIpcId,
                AS_TRC_INTEREST *obj, int maxJob);
Boolean trc_rqRegElem(AS_TRC_INTEREST *obj);
void trc_rsRegElem(IpcMsg *msg, IpcEntity *entity, IpcAddrID destID);
void trc_rqSetTrc(IpcMsg *msg, IpcEntity *entity, IpcAddrID destID);
void trc_rqResetTrc(IpcMsg *msg, IpcEntity *entity, IpcAddrID destID);
void trcUnknownMsgHandlerFn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);
// The agent's watch on the IPC entity's connection events, in front of the monitor the entity
// had: a connection toward the trace manager that comes back after the agent was registered
// makes it register again (the manager may have restarted and forgotten it), checked every
// five seconds until accepted as at start-up. Every event then reaches the saved monitor.
void trcIpcEventFn(IpcEntity *entity, IpcConn *conn, IpcConnState state);
Boolean trcBkPTm_CheckTrcReg(BkPTm *tm);
Boolean trcBkPTm_SetTmTrcReg();
Boolean trcBkPTm_Setup();
void trcClean();
void trcPrinState();

uint32_t trcTrcJobId2JobIdx(uint32_t id);
uint32_t trcJobIdx2TrcJobId(uint32_t index, uint32_t regSys);
uint32_t trcGetRegSysByTrcJob(uint32_t id);
int trcGetJobArrIdxBySys(int regSys);
int trcGetJobArrIdxByTrcJob(uint32_t id);

// ---- matching and reports

Boolean trcCond(AS_TRC_COND *cond, uint64_t cid, AS_TRC_CALL_ID *tcid);
Boolean trcCond(char *bunchId, char *compId, char *svcName, char *pttId, AS_TRC_CALL_ID *tcid,
                uint64_t cid);

Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, TrcLogType type, AS_TRC_HEAD *head, const char *fmt,
               ...) __attribute__((format(printf, 5, 6)));
Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, AS_TRC_HEAD *head, const char *brfdata,
               const char *detdata);
Boolean trcLog(AS_TRC_CALL_ID *tcid, int event, AS_TRC_HEAD *head, AS_TRC_GUI *guidata,
               const char *brfdata, const char *detdata);

Boolean sipTrcReport(BkIPvMode ipMode, uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event,
                     const char *localIp, int localPort, const char *dstIp, int dstPort,
                     const char *brief, const char *detail);
Boolean sipTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                     int localPort, const char *dstIp, int dstPort, const char *brief,
                     const char *detail);
Boolean diamTrcReport(BkIPvMode ipMode, uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event,
                      const char *localIp, int localPort, const char *dstIp, int dstPort,
                      const char *brief, const char *detail);
Boolean diamTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                      int localPort, const char *dstIp, int dstPort, const char *brief,
                      const char *detail);
Boolean diamTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                      const char *dstIp, const char *entity, const char *brief, const char *detail);
Boolean dnsTrcReport(uint64_t id, AS_TRC_CALL_ID *trcID, int mode, int event, const char *localIp,
                     int locPort, const char *dstIp, int dstPort, const char *entity,
                     const char *Cg, const char *Cd, int dnsSvrType, const char *brief,
                     const char *detail);
Boolean duvoTrcReport(BkIPvMode ipMode, trace_protocol protocol, trace_dir dir,
                      AS_TRC_CALL_ID *trcID, const char *localIp, uint32_t locPort,
                      const char *dstIp, uint32_t dstPort, const char *brief, const char *detail);
Boolean duvoTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID *trcID,
                      const char *localIp, uint32_t locPort, const char *dstIp, uint32_t dstPort,
                      const char *brief, const char *detail);
Boolean duvoTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID *trcID,
                      const char *localAddr, const char *dstAddr, const char *brief,
                      const char *detail);

Boolean sipTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity);
Boolean diamTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity);
Boolean dnsTrcSetHead(AS_TRC_HEAD *trcHead, int mode, const char *hostname, const char *entity);
Boolean sipTrcSetID(uint64_t id, char *userInfo, char *ip, AS_TRC_CALL_ID *trcID);
Boolean diamTrcSetID(uint64_t id, char *userInfo, char *ip, AS_TRC_CALL_ID *trcID);
Boolean dnsTrcSetID(uint64_t id, char *userInfo, char *ip, AS_TRC_CALL_ID *trcID);

// The user part of an identity, in a static 32-byte buffer reused by the next call.
char *parseDn(const char *entity);

// Ends the agent of the process: its handler is taken out of the IPC entity when that is still
// the one it served, its timers stop and the job table goes. For tests and orderly shutdown.
void trcTermForTest();
