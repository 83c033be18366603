// The log's own state behind ULog.h: read by the log's tests, written only by the log.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"

extern int m_bkupNo;         // backups kept on rotation (at least 1)
extern char m_msgFile[128];  // message-body file
extern char hisfile[256];    // history file
extern int m_portNum;        // UDP port of the log server
extern int m_netFd;          // socket towards the log server; 0 or less: none
extern int m_destFd;         // log file kept open (ONCEOPEN)
extern int m_msgFd;          // message-body file, kept open once opened
extern uint32_t m_seqNo;     // number of the last line that carried a sequence number
extern char m_tag[80];       // tag set by uLogTag
extern char m_defTag[80];    // default tag given to uLogOpen
extern Boolean bLogNetFlag;  // a network logging run is on
extern KeywordInfo m_keyword[41];
