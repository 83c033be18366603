// The program entry and the application's start-up: command line, the callback list and
// handler table handed to the call model, the init callback run inside the call model's
// start-up, and the version texts of the build.
#pragma once

#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/HaMsg.h"
#include "platform/Ipc/IpcEntity.h"

// The version texts, set by the build.
extern const char *version_release;
extern const char *qel_time;
extern const char *qel_dir;
extern const char *qel_file;
extern const char *qel_view;
extern const char *version_string;
void print_version();
void print_version_detail();

// The whole program: command line, start-up, event loop. Returns 0 when the loop returns;
// every other end goes through exit().
int qalmMain(int argc, char **argv);

// The 18 services of the application and its inter-block handler rows (null-name row last).
void qalmFillCBList(BcmCBList *cbList);
extern IpcMsgHandler g_QalmIpcHandlers[];

// The init callback of the call model's start-up; ends the process with -1 on a failure that
// leaves the application unable to serve.
void qalmUserInitFn();
Boolean qalmSipInit();
Boolean InitTrc();
void qalmSetCscfAddr();
void qalmHaEventFn(HaEventStatus *status);

// The call manager's trace hook (mCallTraceFn).
void qalmCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId);
