// Crash stack traces: the flat interface of the tracer that the world keeps (BkStackTrace is
// declared with the world).
#pragma once

#include "base/Bk/BkWorld.h"

BkRtn bkStackTraceInit(int argc, char **argv, BkStackTrace **newTrace);
BkRtn bkStackTraceDumpLogWtGDB(BkStackTrace *trace);
BkRtn bkStackTraceDumpLogWtDBX(BkStackTrace *trace);
BkRtn bkStackTraceDumpLogAll(BkStackTrace *trace);
BkRtn bkStackTraceDumpCoreFile(BkStackTrace *trace, const char *corefile);
