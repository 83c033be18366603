// The process log: level and module words, the line writer and the guard macro every call
// site uses.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/Gen/GenUtil.h"

// Bits of g_logLev and g_procMask. They live in a namespace because FILE, MIN and friends
// would collide with the C library; call sites name them through ULOG(APP, MIN, ...).
namespace ulog {
// levels
constexpr uint32_t INFO = 0x100;
constexpr uint32_t WARN = 0x200;
constexpr uint32_t MIN = 0x400;
constexpr uint32_t MAJ = 0x800;
constexpr uint32_t CRIT = 0x1000;
constexpr uint32_t DEB0 = 0x10000;
constexpr uint32_t DEB1 = 0x20000;
constexpr uint32_t DEB2 = 0x40000;
constexpr uint32_t DEB3 = 0x80000;
constexpr uint32_t MSGHD = 0x100000;
constexpr uint32_t MSGBD = 0x200000;
// line format
constexpr uint32_t SEQNO = 0x10;
constexpr uint32_t YEAR = 0x20;
constexpr uint32_t DATE = 0x40;
constexpr uint32_t ONCEOPEN = 0x80;
// destinations
constexpr uint32_t FILE = 0x1;
constexpr uint32_t NET = 0x2;
constexpr uint32_t TTY = 0x4;
// modules (g_procMask)
constexpr uint32_t APP = 0x1;
constexpr uint32_t LIBPS = 0x2;
constexpr uint32_t LIBAP = 0x4;
constexpr uint32_t LIBIPCA = 0x8;
constexpr uint32_t LIBBK = 0x10;
constexpr uint32_t LIBHA = 0x20;
constexpr uint32_t LIBXML = 0x40;
constexpr uint32_t LIBNCFG = 0x80;
constexpr uint32_t LIBPD = 0x100;
constexpr uint32_t LIBOAMA = 0x200;
constexpr uint32_t LIBOAMM = 0x400;
constexpr uint32_t LIBCSM = 0x800;
constexpr uint32_t LIBCFG = 0x1000;
constexpr uint32_t LIBPSM = 0x2000;
constexpr uint32_t LIBGS = 0x4000;
constexpr uint32_t LIBCTF = 0x8000;
constexpr uint32_t LIBDBIF = 0x10000;
constexpr uint32_t LIBPDNS = 0x20000;
constexpr uint32_t LIBXDI = 0x40000;
constexpr uint32_t LIBMMS = 0x80000;
constexpr uint32_t LIBCE = 0x100000;
constexpr uint32_t STK = 0x102;
constexpr uint32_t LIBPE = 0x400000;
constexpr uint32_t LIBEH248 = 0x800000;
}  // namespace ulog

extern uint32_t g_logLev;
extern uint32_t g_procMask;

// Which word a keyword row switches.
enum KeywordHolder : int32_t { ULOG_LOGLEVEL = 0, ULOG_PROCMASK = 1 };

// One row of the keyword table of run-time level commands; a row with an empty name ends it.
struct KeywordInfo {
  char name[40];
  int id;
  KeywordHolder holder;
};

// The log settings other libraries read (the rest of the state is in ULogState.h).
extern int32_t g_logSize;     // size limit of the log, message-body and history files
extern char g_destFile[128];  // log file
extern char g_destAddr[128];  // host of the UDP log server
extern char g_blkName[256];   // block name given to uLogOpen
extern int g_instId;          // instance number given to uLogOpen

// Opens the log of a block instance from its log-level file (null: the default file).
int uLogOpen(const char *blkName, int instId, const char *pCfgFile, const char *pDefTag);
// Adds an automatic section to the log-level file when the instance has none, then opens.
int uLogOpen2(const char *blkName, int instId, const char *pCfgFile, const char *pDefTag);
// Appends the automatic section of a block instance to the log-level file pCfgFile.
int uMakeLogFile(const char *blkName, int instId, const char *pCfgFile, const char *pDefTag);

// Writes one line; the caller has tested the level and module bits (use ULOG). Returns 0 when
// the rotation of the log file failed and the line is lost.
int uLogGen(unsigned int lev, const char *pFile, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Writes formatted text with no line head to the log file and the log server.
int uLogRaw(const char *pFile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int uLogClose();
void uLogTag(const char *pTag);
void uLogGetInfo(unsigned int *logLev, int *logSize, unsigned int *procMask, char **destFile,
                 char **destAddr, int *portNum);

// Appending stream on pFile, moved to pFile.old first when it is above maxSize.
FILE *uLogFileOpen(const char *pFile, int maxSize);
void uLogFileClose(FILE *fp);
// Appends the tail of pSFile and a session marker to pSFile.history.
int uLogFnHistory(const char *pSFile);

// Run-time level commands: keywords with '-' to clear, '+' or no sign to set.
int uLogSet(const char *cmd, char *pErr);
int uLogSet(const char *cmd, unsigned int *Level, unsigned int *Mask);
// Names of the set bits; static buffer, overwritten by the next call.
char *uLogGet(unsigned int LogLev, unsigned int LogMask);
KeywordInfo *uLogFnGetKeywordInfo(const char *ptr);
// Splits a "destfile:" value into directory and file name (static buffer).
void uLogPathInfo(const char *pStr, char **pDir, char **pFile);

// Network logging: the client used by the log, and the building blocks of a log server.
int uLogNetEstablishClient(const char *pServerAddr, int serverPort, const char *pBlkName,
                           int instId);
int uLogNetEstablishUdpClient(const char *pServerAddr, int serverPort);
int uLogNetWriteMsg(int fd, const char *pBuf, int bufLen);
int uLogNetReadMsg(int fd, char *pBuf, int bufLen);
int uLogNetEstablishUdpServer(int serverPort);
int uLogNetEstablishServer(const char *pServerAddr, int serverPort);
int uLogNetEstablishUdnServer();
int uLogNetEstablishUdnClient(const char *pServerAddr, int serverPort, const char *pBlkName,
                              int instId);
int uLogNet(const char *pFile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Test seam: puts every log variable back to its value at process start and closes what the
// log holds open.
void uLogResetForTest();

// Lines ended, written or dropped: the writer counts each line it ends, on every path, and a
// guard each line it drops. What a printer showed whole for a line (ULogText.h) holds only until
// the count moves, so it never reaches a line it was not shown for.
extern uint32_t g_logLines;
inline void uLogDropped() { ++g_logLines; }

// The one guard of every log call: written only when the level bit is on in g_logLev and the
// module bit in g_procMask. Outside text goes in as an argument of "%s", never as the format.
#define ULOG(mod, lev, ...)                                     \
  do {                                                          \
    if ((g_logLev & ulog::lev) && (g_procMask & ulog::mod))     \
      uLogGen(ulog::lev, __FILE_NAME__, __LINE__, __VA_ARGS__); \
    else                                                        \
      uLogDropped();                                            \
  } while (0)
