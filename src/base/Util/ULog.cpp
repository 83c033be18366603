// The process log: line format, destinations (file, terminal, UDP log server), rotation,
// history, the log-level file and the run-time level commands.
#include "base/Util/ULog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/UCfg.h"
#include "base/Util/ULogState.h"
#include "base/Util/ULogText.h"

namespace {

// A finished line must fit with its newline. Text stops at index kLineLimit (99996) at the latest,
// the newline then takes that slot, and the array of 100000 still has room behind it. Keep
// kLineLimit below kLineBufSize - 1 when changing either.
constexpr int kLineBufSize = 100000;  // one line with its network head
// Each line buffer starts with this many bytes reserved for the network head, and the text begins
// right behind them. File and terminal output skip the head, while a datagram carries both, so one
// formatting pass serves every destination.
constexpr int kNetHeadLen = 80;
constexpr int kLineLimit = 99996;  // head and text before the newline
constexpr mode_t kLogFileMode = 0644;
constexpr int32_t kDefLogSize = 4000000;
constexpr int32_t kMaxLogSize = 100000000;
constexpr int kMaxBkupNo = 1000;  // more backups would make every rotation a long walk
constexpr int kHistoryTail = 40000;
constexpr int kCmdMax = 511;
// Read with the bits of m_keyword this is DEB0 to DEB3, MSGHD and MSGBD (0x3F0000), INFO to CRIT
// (0x1F00), DATE (0x40), TTY (0x4) and FILE (0x1). YEAR, SEQNO, ONCEOPEN and NET are off.
constexpr uint32_t kDefaultLogLev = 0x3F1F45;
constexpr uint32_t kDefaultProcMask = 0x0FFFFFFF;
constexpr char kLocalCfgFile[] = "./QEL_LOG_LEVEL.ini";
constexpr char kCfgSubPath[] = "COMMON/config/QEL_LOG_LEVEL.ini";
constexpr char kUdnServerPath[] = "/tmp/netl_server.udm";
constexpr char kNewSession[] =
    "\nSTART A NEW LOG SESSION ------------------------------------------\n\n";

// Texts of the version banner.
const char kQelRel[] = "QALM-R1.0";
const char kQelTime[] = __DATE__ " " __TIME__;
const char kQelDir[] = "src/base/Util";
const char kQelFile[] = "ULog.cpp";
const char kQelVer[] = "1.0.0";
const char kQelView[] = "main";

}  // namespace

// One word holds three things: the level bits, the line format bits and the destination bits. At
// zero no destination is chosen, so lines logged before uLogOpen or a level command are formatted
// and counted but written nowhere.
uint32_t g_logLev = 0;
uint32_t g_procMask = 0xFFFFFFFF;
uint32_t g_logLines = 0;
int32_t g_logSize = kDefLogSize;
// Number of old generations kept by rotateFile. It must stay at least 1: with 0 its loop would not
// run and the full log would not be moved away.
int m_bkupNo = 1;
char g_destFile[128] = "./temp.log";
// Empty until a destfile setting or uMakeLogFile fills it; uLogGen takes the empty path as no file
// for message bodies.
char m_msgFile[128] = "";
char hisfile[256] = "";
char g_destAddr[128] = "localhost";
int m_portNum = 0;
// Greater than zero means an open client socket, and both 0 and -1 mean none. The file descriptors
// below use -1 alone for closed, so the two kinds need different tests.
int m_netFd = 0;
int m_destFd = -1;
int m_msgFd = -1;
char g_blkName[256] = "";
int g_instId = 0;
uint32_t m_seqNo = 0;
char m_tag[80] = "";
char m_defTag[80] = "";
// True while a run of network lines is open. uLogGen marks the first line of a run with O, the
// following ones with W, and sends a head with C when a line arrives with NET switched off. While
// it is true, lines are not written to the file.
Boolean bLogNetFlag = uFalse;

// The peer that uLogNetWriteMsg sends to. netClient fills it with the resolved server address, and
// uLogNetReadMsg overwrites it with the sender of the last datagram, so there is one peer for the
// whole process and not one per socket.
static struct sockaddr_in m_serverUdpAddr;
static struct sockaddr_un m_serverUdnAddr;
static uint32_t s_netSeqNo = 0;  // line counter of uLogNet

// The same bit value can occur in both words, as 0x100 does for INFO and LIBPD, so a lookup is
// meaningful only together with the holder. A name may cover several bits: STK is 0x102, the bits
// of LIBPD and LIBPS. The entry with the empty name ends each scan and must stay last; a new
// keyword also needs the array size raised.
KeywordInfo m_keyword[41] = {
    {"INFO", 0x100, ULOG_LOGLEVEL},
    {"WARN", 0x200, ULOG_LOGLEVEL},
    {"MIN", 0x400, ULOG_LOGLEVEL},
    {"MAJ", 0x800, ULOG_LOGLEVEL},
    {"CRIT", 0x1000, ULOG_LOGLEVEL},
    {"DEB0", 0x10000, ULOG_LOGLEVEL},
    {"DEB1", 0x20000, ULOG_LOGLEVEL},
    {"DEB2", 0x40000, ULOG_LOGLEVEL},
    {"DEB3", 0x80000, ULOG_LOGLEVEL},
    {"MSGHD", 0x100000, ULOG_LOGLEVEL},
    {"MSGBD", 0x200000, ULOG_LOGLEVEL},
    {"SEQNO", 0x10, ULOG_LOGLEVEL},
    {"YEAR", 0x20, ULOG_LOGLEVEL},
    {"DATE", 0x40, ULOG_LOGLEVEL},
    {"ONCEOPEN", 0x80, ULOG_LOGLEVEL},
    {"FILE", 0x1, ULOG_LOGLEVEL},
    {"NET", 0x2, ULOG_LOGLEVEL},
    {"TTY", 0x4, ULOG_LOGLEVEL},
    {"APP", 0x1, ULOG_PROCMASK},
    {"LIBBK", 0x10, ULOG_PROCMASK},
    {"LIBHA", 0x20, ULOG_PROCMASK},
    {"LIBPS", 0x2, ULOG_PROCMASK},
    {"LIBAP", 0x4, ULOG_PROCMASK},
    {"LIBIPCA", 0x8, ULOG_PROCMASK},
    {"LIBXML", 0x40, ULOG_PROCMASK},
    {"LIBPD", 0x100, ULOG_PROCMASK},
    {"LIBNCFG", 0x80, ULOG_PROCMASK},
    {"LIBOAMA", 0x200, ULOG_PROCMASK},
    {"LIBOAMM", 0x400, ULOG_PROCMASK},
    {"LIBCSM", 0x800, ULOG_PROCMASK},
    {"LIBCFG", 0x1000, ULOG_PROCMASK},
    {"LIBPSM", 0x2000, ULOG_PROCMASK},
    {"LIBGS", 0x4000, ULOG_PROCMASK},
    {"LIBCTF", 0x8000, ULOG_PROCMASK},
    {"LIBDBIF", 0x10000, ULOG_PROCMASK},
    {"LIBPDNS", 0x20000, ULOG_PROCMASK},
    {"LIBXDI", 0x40000, ULOG_PROCMASK},
    {"LIBMMS", 0x80000, ULOG_PROCMASK},
    {"LIBCE", 0x100000, ULOG_PROCMASK},
    {"STK", 0x102, ULOG_PROCMASK},
    {"", 0, ULOG_LOGLEVEL},
};

// ---------------------------------------------------------------------------------------------
// small helpers

// Reports of the log about itself that cannot go through the log: on a terminal only.
static void ttyReport(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void ttyReport(const char *fmt, ...) {
  if (!isatty(STDOUT_FILENO)) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

// Formats into dst only when the whole text fits; dst keeps its value otherwise.
static bool fmtFits(char *dst, size_t cap, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static bool fmtFits(char *dst, size_t cap, const char *fmt, ...) {
  // Formatting goes to a scratch buffer first, so a text that is too long leaves dst untouched
  // instead of half overwritten. A length equal to cap is refused too, because the terminating
  // null needs the last byte.
  char tmp[PATH_MAX];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof(tmp), fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= cap || static_cast<size_t>(n) >= sizeof(tmp)) return false;
  memcpy(dst, tmp, static_cast<size_t>(n) + 1);
  return true;
}

// Copies at most cap-1 characters; for names and tags, where a cut is harmless.
static void copyCut(char *dst, size_t cap, const char *src) {
  snprintf(dst, cap, "%s", src ? src : "");
}

// Appends to a line buffer without passing kLineLimit.
static void lineAppendV(char *buf, int *pos, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
static void lineAppendV(char *buf, int *pos, const char *fmt, va_list ap) {
  if (*pos >= kLineLimit) return;
  // The extra one is the terminating null, which may land on index kLineLimit. With *pos at 99990
  // room is 7: a text of 20 characters stores 6 of them and *pos becomes 99996, after which
  // further appends return at once.
  int room = kLineLimit - *pos + 1;
  int n = vsnprintf(buf + *pos, static_cast<size_t>(room), fmt, ap);
  if (n < 0) {
    buf[*pos] = '\0';
    return;
  }
  *pos += n < room ? n : room - 1;
}

static void lineAppend(char *buf, int *pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void lineAppend(char *buf, int *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  lineAppendV(buf, pos, fmt, ap);
  va_end(ap);
}

static void uLogWriteAll(int fd, const char *p, size_t len) {
  // A write may take part of the data, so the loop goes on from where it stopped, and an
  // interrupted call is repeated. On another error the rest of the line is dropped without a
  // report, since a report through the log would come back to this function.
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

static int openLogFile(const char *path) {
  // O_APPEND places every write at the current end of the file, so several descriptors on the same
  // log, such as the kept-open one and the one of uLogRaw, do not overwrite each other. O_CLOEXEC
  // keeps the descriptor out of programs the process starts.
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
}

static FILE *openAppendStream(const char *path) {
  int fd = openLogFile(path);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "a");
  // When fdopen fails the descriptor still belongs to this function and has to be closed here; on
  // success fclose of the stream closes it.
  if (!fp) close(fd);
  return fp;
}

// The 80-byte network head: the text cut to 79 characters, zeros behind it.
static void setNetHead(char *buf, const char *text) {
  memset(buf, 0, kNetHeadLen);
  if (!text) return;
  size_t len = strnlen(text, kNetHeadLen - 1);
  memcpy(buf, text, len);
}

static void setNetStateHead(char *buf, char letter) {
  // The text reads like "ABC_2 O" for block ABC, instance 2 and the opening line of a run. It is
  // built in a larger buffer and setNetHead then cuts it to the head.
  char text[sizeof(g_blkName) + 32];
  snprintf(text, sizeof(text), "%s_%d %c", g_blkName, g_instId, letter);
  setNetHead(buf, text);
}

static const char *levelTag(unsigned int lev) {
  // The argument has to be exactly one level bit. Zero or a combination of bits matches no case
  // and prints as question marks.
  switch (lev) {
    case ulog::INFO:
      return "INF";
    case ulog::WARN:
      return "WAR";
    case ulog::MIN:
      return "MIN";
    case ulog::MAJ:
      return "MAJ";
    case ulog::CRIT:
      return "CRI";
    case ulog::DEB0:
      return "DB0";
    case ulog::DEB1:
      return "DB1";
    case ulog::DEB2:
      return "DB2";
    case ulog::DEB3:
      return "DB3";
    case ulog::MSGHD:
      return "MHD";
    case ulog::MSGBD:
      return "MBD";
    default:
      return "???";
  }
}

struct LogClock {
  struct tm tm;
  char frac[8];  // first four digits of the microseconds
};

static void readClock(LogClock *c) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &c->tm);
  char usec[16];
  // The zero padding matters because the first four characters are taken as decimals: 4217
  // microseconds become "004217" and then "0042", whereas without padding they would read as
  // "4217".
  snprintf(usec, sizeof(usec), "%06ld", static_cast<long>(tv.tv_usec));
  memcpy(c->frac, usec, 4);
  c->frac[4] = '\0';
}

// What a kept-open file was when last examined, and the bytes written to it since: its size and
// whether it was removed are read again at the first line of each second, not at every line.
struct KeptFile {
  off_t size = 0;
  time_t examined = 0;  // 0: examine at the next line
};
static KeptFile m_destKept, m_msgKept;

static void closeFd(int *fd) {
  // Setting -1 after closing makes a second call harmless and tells uLogGen to open the file again
  // at the next line.
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Kept-open descriptors must follow the paths: a reopening may change or remove the file.
static void closeKeptFds() {
  closeFd(&m_destFd);
  closeFd(&m_msgFd);
}

// ---------------------------------------------------------------------------------------------
// rotation

// x.old.(n-1) -> x.old.n ... x.old -> x.old.2, x -> x.old. False when a rename failed.
static bool rotateFile(const char *path) {
  char older[PATH_MAX];
  char newer[PATH_MAX];
  // The walk goes from the oldest generation to the newest so that each target is free when its
  // turn comes. With m_bkupNo 3, x.old.3 is removed, x.old.2 becomes x.old.3, x.old becomes
  // x.old.2 and x becomes x.old. In the other order one file would overwrite the next.
  for (int c = m_bkupNo; c >= 1; --c) {
    if (c == 1) {
      snprintf(older, sizeof(older), "%s", path);
      snprintf(newer, sizeof(newer), "%s.old", path);
    } else if (c == 2) {
      snprintf(older, sizeof(older), "%s.old", path);
      snprintf(newer, sizeof(newer), "%s.old.%d", path, c);
    } else {
      snprintf(older, sizeof(older), "%s.old.%d", path, c - 1);
      snprintf(newer, sizeof(newer), "%s.old.%d", path, c);
    }
    unlink(newer);
    // A missing source is normal: until enough rotations have happened the higher generations do
    // not exist yet. Another error stops the walk, which leaves the younger files under their
    // present names.
    if (rename(older, newer) != 0 && errno != ENOENT) {
      ttyReport("rename(%s, %s):: err=%s\n", older, newer, strerror(errno));
      return false;
    }
  }
  return true;
}

// The first line of a new log file when the lines carry the year (YEAR): their times are local
// time, so the file says in which zone, when it was opened and on which host.
static void writeFileHead(int fd) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char when[64];
  if (strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S %Z (UTC%z)", &tm) == 0) when[0] = '\0';
  char host[256];
  if (gethostname(host, sizeof(host)) != 0) host[0] = '\0';
  // gethostname need not terminate a name it had to cut, so the last byte is set in any case.
  host[sizeof(host) - 1] = '\0';
  char head[512];
  int n = snprintf(head, sizeof(head),
                   "# %s_%d log of host %s, opened %s; the times of its lines are in this zone\n",
                   g_blkName, g_instId, host, when);
  // snprintf returns the length the full text would have had, which can exceed the buffer; the
  // minimum limits the write to the 511 characters really stored.
  if (n > 0) uLogWriteAll(fd, head, std::min(static_cast<size_t>(n), sizeof(head) - 1));
}

// ---------------------------------------------------------------------------------------------
// writing a line

namespace {
// Counts the line as ended on whichever path the writer leaves, written or lost.
struct LineEnd {
  LineEnd() = default;
  LineEnd(const LineEnd &) = delete;
  LineEnd &operator=(const LineEnd &) = delete;
  ~LineEnd() { ++g_logLines; }
};
}  // namespace

// Writes one line in a fixed order: network run state, choice and rotation of the file, text, then
// terminal, file and network. It returns 0 when a rotation failed and the line is lost. A file
// that cannot be opened is reported on the terminal and the other destinations still get the line.
// Whether the level is switched on is not tested here.
int uLogGen(unsigned int lev, const char *pFile, int line, const char *fmt, ...) {
  const LineEnd ends;
  // The buffer has to be local to the call. A failed send makes uLogNetWriteMsg call this function
  // again while the outer line is still in use, and a shared buffer would be overwritten. Each
  // nested call takes another 100000 bytes of stack.
  char buf[kLineBufSize];
  // A copy, so the line keeps one set of destinations and format bits to its end even when a
  // nested error line changes g_logLev for a while.
  uint32_t flags = g_logLev;
  const bool msgBody = lev == ulog::MSGBD;
  const char *target = g_destFile;
  int callFd = -1;
  int *pFd = &callFd;
  KeptFile *kept = nullptr;
  // The mask used here sets every bit except the low seven, so FILE, NET, TTY, SEQNO, YEAR and
  // DATE stay as configured and ONCEOPEN (0x80) becomes set. For example 0x105 becomes 0xFFFFFF85.
  // The ONCEOPEN bit is what keeps the descriptor open at the end of the function.
  if (msgBody) {
    // message bodies: kept open, destinations and format as configured
    flags |= ~0x7Fu;
    target = m_msgFile;
    pFd = &m_msgFd;
    kept = &m_msgKept;
  } else if (flags & ulog::ONCEOPEN) {
    pFd = &m_destFd;
    kept = &m_destKept;
  }

  // network run state and head
  if (flags & ulog::NET) {
    setNetStateHead(buf, bLogNetFlag ? 'W' : 'O');
    bLogNetFlag = uTrue;
  } else if (bLogNetFlag) {
    // The flag is cleared before the closing head is sent. If that send fails, its error line
    // enters this function again, finds no open run and ends there; with the flag still set it
    // would try to send another closing head.
    bLogNetFlag = uFalse;
    setNetStateHead(buf, 'C');
    if (m_netFd > 0) uLogNetWriteMsg(m_netFd, buf, kNetHeadLen);
  }

  // the file, unless the network replaces it; an empty path means no file is configured
  bool fresh = false;
  if ((flags & ulog::FILE) && !bLogNetFlag && target[0] != '\0') {
    bool rotated = false;
    bool reopened = false;
    const time_t now = time(nullptr);
    // A pass either finds a usable descriptor and leaves, or closes it and goes round to open the
    // path again. The reopened and rotated flags allow each of these repeats once, so the loop
    // ends even if the file keeps vanishing or the new one is already too large.
    for (;;) {
      if (*pFd < 0) {
        *pFd = openLogFile(target);
        // A newly opened file has nothing to do with the size remembered for the previous one, so
        // the next check has to look at the file itself.
        if (kept != nullptr) kept->examined = 0;
      }
      if (*pFd < 0) {
        // errno is saved first because ttyReport makes library calls that may change it.
        int e = errno;
        ttyReport("[uLogGen] (%s, %d) open(\"%s\") fail::errno=%d(%s)\n", __FILE_NAME__, __LINE__,
                  target, e, strerror(e));
        break;
      }
      // Examined this second, and our own lines have not taken it past the limit.
      if (!rotated && kept != nullptr && kept->examined == now &&
          kept->size <= static_cast<off_t>(g_logSize)) {
        fresh = kept->size == 0;
        break;
      }
      // one rotation per line at most: the fresh file is written whatever its size
      struct stat st;
      // After a rotation the file is not examined again: statted is then false, the check below
      // leaves the loop and fresh is set through rotated.
      const bool statted = !rotated && fstat(*pFd, &st) == 0;
      if (statted && kept != nullptr) *kept = {st.st_size, now};
      // A kept file removed under the writer would swallow every later line: made again, once.
      if (statted && st.st_nlink == 0 && !reopened) {
        closeFd(pFd);
        reopened = true;
        continue;
      }
      // A file of exactly g_logSize bytes still takes the line; one byte more rotates it. The
      // check comes before the write, so a file can end up over the limit by its last line.
      if (!statted || static_cast<off_t>(g_logSize) >= st.st_size) {
        fresh = rotated || (statted && st.st_size == 0);
        break;
      }
      // The descriptor must be closed before the rename. It stays bound to the file and not to the
      // name, so an open one would go on writing into the file that is now x.old.
      closeFd(pFd);
      if (!rotateFile(target)) return 0;
      rotated = true;
    }
  }
  if (fresh && !msgBody && (flags & ulog::YEAR)) {
    writeFileHead(*pFd);
    // The bytes of the head line are not added to kept->size, so a fresh examination is forced at
    // the next line.
    if (kept != nullptr) kept->examined = 0;
  }

  LogClock clk;
  readClock(&clk);

  int pos = kNetHeadLen;
  if (flags & ulog::SEQNO) lineAppend(buf, &pos, "[%u] ", ++m_seqNo);
  // No blank follows the year, because the date is meant to join it: tm_year 125 and tm_mon 2 on
  // the 7th give "20250307 " with both YEAR and DATE set.
  if (flags & ulog::YEAR) lineAppend(buf, &pos, "%04d", clk.tm.tm_year + 1900);
  if (flags & ulog::DATE) lineAppend(buf, &pos, "%02d%02d ", clk.tm.tm_mon + 1, clk.tm.tm_mday);
  lineAppend(buf, &pos,
             bLogNetFlag ? "%02d:%02d:%02d.%s %d (%-14s, %4d) %3s NET "
                         : "%02d:%02d:%02d.%s %d (%-14s, %4d) %3s ",
             clk.tm.tm_hour, clk.tm.tm_min, clk.tm.tm_sec, clk.frac, g_instId, pFile ? pFile : "",
             line, levelTag(lev));
  // The tag set by uLogTag takes the place of the default tag from uLogOpen; the two are not
  // printed together.
  if (m_tag[0] != '\0') {
    lineAppend(buf, &pos, "%s ", m_tag);
  } else if (m_defTag[0] != '\0') {
    lineAppend(buf, &pos, "%s ", m_defTag);
  }
  va_list ap;
  va_start(ap, fmt);
  // Marks where the caller's text begins, so that the scrub works on that part alone and leaves
  // the time, level and tag before it as formatted. The scrub returns the length of what remains,
  // from which pos is computed anew.
  const int said = pos;
  lineAppendV(buf, &pos, fmt, ap);
  va_end(ap);
  // What the arguments brought from outside: no control octet, no secret, at any level.
  pos = said + static_cast<int>(uLogScrub(buf + said, static_cast<size_t>(pos - said)));
  buf[pos++] = '\n';
  const char *text = buf + kNetHeadLen;
  const size_t textLen = static_cast<size_t>(pos - kNetHeadLen);

  if (flags & ulog::TTY) uLogWriteAll(STDOUT_FILENO, text, textLen);

  if (*pFd >= 0 && !bLogNetFlag) {
    uLogWriteAll(*pFd, text, textLen);
    // Adding the length here lets the next lines of the same second compare the size with the
    // limit without asking the system again. A line that takes the file past the limit is noticed
    // by the next one.
    if (kept != nullptr) kept->size += static_cast<off_t>(textLen);
    if (!(flags & ulog::ONCEOPEN)) closeFd(pFd);
  }

  if (bLogNetFlag && m_netFd > 0) uLogNetWriteMsg(m_netFd, buf, pos);
  return 1;
}

// Writes the caller's text without time, level, tag or newline; pFile goes into the network head.
// The file is opened and closed at each call, whatever ONCEOPEN says, and rotation here keeps the
// single backup x.old regardless of m_bkupNo.
int uLogRaw(const char *pFile, const char *fmt, ...) {
  const LineEnd ends;
  char buf[kLineBufSize];
  setNetHead(buf, pFile);
  int pos = kNetHeadLen;
  va_list ap;
  va_start(ap, fmt);
  lineAppendV(buf, &pos, fmt, ap);
  va_end(ap);
  pos = kNetHeadLen +
        static_cast<int>(uLogScrub(buf + kNetHeadLen, static_cast<size_t>(pos - kNetHeadLen)));

  if (g_logLev & ulog::FILE) {
    FILE *fp = openAppendStream(g_destFile);
    if (!fp) {
      ttyReport("[uLogRaw] fopen()::err=%s", strerror(errno));
      return 0;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && st.st_size > static_cast<off_t>(g_logSize)) {
      // The stream is closed before the rename so that the text goes to a new file under the old
      // name and not to the one moved away.
      fclose(fp);
      char old[PATH_MAX];
      snprintf(old, sizeof(old), "%s.old", g_destFile);
      unlink(old);
      if (rename(g_destFile, old) != 0 && errno != ENOENT) {
        ttyReport("[uLogRaw] rename(%s, %s)::err=%s", g_destFile, old, strerror(errno));
        return 0;
      }
      fp = openAppendStream(g_destFile);
      if (!fp) {
        ttyReport("[uLogRaw] fopen()::err=%s", strerror(errno));
        return 0;
      }
    }
    fwrite(buf + kNetHeadLen, 1, static_cast<size_t>(pos - kNetHeadLen), fp);
    fclose(fp);
  }
  // An open client socket is enough for sending; the NET bit is not consulted. A failure in the
  // file part has returned before this point, and the text is then not sent either.
  if (m_netFd > 0) uLogNetWriteMsg(m_netFd, buf, pos);
  return 1;
}

// Writes a closing line and nothing more: descriptors, socket and settings stay as they are, so
// lines logged afterwards still reach their destinations.
int uLogClose() {
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "uLogClose");
  return 1;
}

// A null or empty tag switches back to the default tag. Longer tags are cut to 79 characters.
void uLogTag(const char *pTag) { copyCut(m_tag, sizeof(m_tag), pTag); }

// A null pointer skips that value. The two strings are handed out as pointers to the live buffers,
// so the caller sees later changes and a write through them changes the settings of the log
// itself.
void uLogGetInfo(unsigned int *logLev, int *logSize, unsigned int *procMask, char **destFile,
                 char **destAddr, int *portNum) {
  if (logLev) *logLev = g_logLev;
  if (logSize) *logSize = g_logSize;
  if (procMask) *procMask = g_procMask;
  if (destFile) *destFile = g_destFile;
  if (destAddr) *destAddr = g_destAddr;
  if (portNum) *portNum = m_portNum;
}

// ---------------------------------------------------------------------------------------------
// size-controlled files and the history

FILE *uLogFileOpen(const char *pFile, int maxSize) {
  if (!pFile) return nullptr;
  // The first pass moves a file larger than maxSize to x.old, and the second returns whatever it
  // opens. Without the pass test, a file that is too large again at once, or a negative maxSize,
  // would keep the loop moving files.
  for (int pass = 0;; ++pass) {
    FILE *fp = openAppendStream(pFile);
    if (!fp) {
      ttyReport("[uLogFileOpen] fopen(%s)::err=%s\n", pFile, strerror(errno));
      return nullptr;
    }
    struct stat st;
    // a file just moved away is not moved again
    if (pass > 0 || fstat(fileno(fp), &st) != 0 || st.st_size <= static_cast<off_t>(maxSize))
      return fp;
    fclose(fp);
    char old[PATH_MAX];
    if (snprintf(old, sizeof(old), "%s.old", pFile) >= static_cast<int>(sizeof(old))) {
      ttyReport("[uLogFileOpen] rename(%s, %s)::err=%s\n", pFile, old, strerror(ENAMETOOLONG));
      return nullptr;
    }
    unlink(old);
    if (rename(pFile, old) != 0 && errno != ENOENT) {
      ttyReport("[uLogFileOpen] rename(%s, %s)::err=%s\n", pFile, old, strerror(errno));
      return nullptr;
    }
  }
}

void uLogFileClose(FILE *fp) {
  if (fp) fclose(fp);
}

int uLogFnHistory(const char *pSFile) {
  if (!pSFile) return 0;
  // hisfile is set before the log is read; a path that does not fit leaves it at its former value
  // and nothing is copied.
  if (!fmtFits(hisfile, sizeof(hisfile), "%s.history", pSFile)) {
    ULOG(APP, MIN, "uLogFnHistory(%s) fail : path too long", pSFile);
    return 0;
  }
  FILE *in = fopen(pSFile, "re");
  if (!in) {
    ttyReport("%s open(\"%s\") fail : %s\n", "[uLogFnHistory]", pSFile, strerror(errno));
    return 0;
  }
  struct stat st;
  // A log of 100000 bytes is read from offset 60000, a shorter one from its start. The cut falls
  // at a byte count, so the copied part may begin in the middle of a line.
  if (fstat(fileno(in), &st) == 0 && st.st_size > kHistoryTail) fseek(in, -kHistoryTail, SEEK_END);
  char chunk[1024];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) {
    // The history is opened for every chunk, so its size is checked each time and it can move to
    // its own backup in the middle of a copy. One open stream for the whole copy would check the
    // size once.
    FILE *out = uLogFileOpen(hisfile, g_logSize);
    if (!out) break;
    fwrite(chunk, 1, n, out);
    uLogFileClose(out);
  }
  fclose(in);
  FILE *out = uLogFileOpen(hisfile, g_logSize);
  if (out) {
    fputs(kNewSession, out);
    uLogFileClose(out);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// network logging

static bool makeNonBlocking(int fd) {
  // The present flags are read first so that O_NONBLOCK is added to them and does not replace
  // them. With it a send that cannot go out at once fails instead of holding up the caller.
  int fl = fcntl(fd, F_GETFL, 0);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

static bool makeReusable(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

static void logCrit(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void logCrit(int line, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // The finished text is passed as an argument to "%s". Used as the format itself, a percent sign
  // in a host name would be interpreted a second time. The line number comes from the caller, so
  // the log names the place of the failure and not this helper.
  uLogGen(ulog::CRIT, __FILE_NAME__, line, "%s", text);
}

// A dotted address is looked up in reverse, a name forward; both must resolve.
static struct hostent *resolveHost(const char *host) {
  // The result points into storage of the resolver that a later lookup may overwrite, so a caller
  // must copy the address before resolving again. The check at the end guarantees the four address
  // bytes that netClient copies.
  struct in_addr in;
  struct hostent *hp;
  if (inet_pton(AF_INET, host, &in) == 1) {
    hp = gethostbyaddr(&in, sizeof(in), AF_INET);
    if (!hp) logCrit(__LINE__, "ERROR [%s] gethostbyaddr : [%s]", host, hstrerror(h_errno));
  } else {
    hp = gethostbyname(host);
    if (!hp) logCrit(__LINE__, "ERROR [%s] gethostbyname : [%s]", host, hstrerror(h_errno));
  }
  if (hp && (hp->h_addrtype != AF_INET || hp->h_length != 4 || !hp->h_addr_list[0])) {
    logCrit(__LINE__, "ERROR [%s] gethostbyname : [%s]", host, "no IPv4 address");
    hp = nullptr;
  }
  return hp;
}

// The socket with its options, or -1 after its error line.
static int netSocket(int family) {
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logCrit(__LINE__, "ERROR socket open : %s", strerror(errno));
    return -1;
  }
  if (!makeNonBlocking(fd)) {
    logCrit(__LINE__, "ERROR : uLogNetMakeNonBlocking %s", strerror(errno));
    close(fd);
    return -1;
  }
  if (!makeReusable(fd)) {
    logCrit(__LINE__, "ERROR : uLogNetMakeReusable %s", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Each step runs only while fd is still valid, and a failure closes the socket and sets fd to -1,
// so all failures meet at one place. finalLine is an extra error line for that place; null leaves
// it out.
static int netClient(const char *pServerAddr, int serverPort, const char *finalLine) {
  int fd = netSocket(AF_INET);
  struct hostent *hp = nullptr;
  if (fd >= 0) {
    hp = resolveHost(pServerAddr ? pServerAddr : "");
    if (!hp) closeFd(&fd);
  }
  if (fd >= 0) {
    memset(&m_serverUdpAddr, 0, sizeof(m_serverUdpAddr));
    m_serverUdpAddr.sin_family = AF_INET;
    memcpy(&m_serverUdpAddr.sin_addr, hp->h_addr_list[0], 4);
    m_serverUdpAddr.sin_port = htons(static_cast<uint16_t>(serverPort));
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The local port stays 0 from the memset, which lets the system choose a free one.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) != 0) {
      logCrit(__LINE__, "ERROR bind : %s", strerror(errno));
      closeFd(&fd);
    }
  }
  if (fd < 0) {
    if (finalLine) logCrit(__LINE__, "%s", finalLine);
    return -1;
  }
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "uLogNetEstablishClient(fd=%d serverPort=%d) Ok", fd,
          serverPort);
  return fd;
}

int uLogNetEstablishClient(const char *pServerAddr, int serverPort, const char *, int) {
  return netClient(pServerAddr, serverPort, "ERROR uLogNetEstablishUdpClient");
}

int uLogNetEstablishUdpClient(const char *pServerAddr, int serverPort) {
  return netClient(pServerAddr, serverPort, nullptr);
}

// Returns bufLen when the datagram was taken, or -1 after an error line. The destination is
// m_serverUdpAddr whatever fd is, so netClient or uLogNetReadMsg must have set it before.
int uLogNetWriteMsg(int fd, const char *pBuf, int bufLen) {
  ssize_t n =
      sendto(fd, pBuf, static_cast<size_t>(bufLen), 0,
             reinterpret_cast<struct sockaddr *>(&m_serverUdpAddr), sizeof(m_serverUdpAddr));
  if (n == bufLen) return bufLen;
  int e = errno;
  // the error line, written with NET off, closes the run; the next line opens a new one
  uint32_t old = g_logLev;
  // With NET still set the error line would itself go to the network, fail and call this function
  // without end. With NET off uLogGen at most sends the closing head of the run; should that fail
  // too, the run is already marked closed and the next error line sends nothing.
  g_logLev &= ~ulog::NET;
  uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "ERROR uLogNetWriteMsg sendto(%d:%s)", e,
          strerror(e));
  g_logLev = old;
  return -1;
}

// On a socket made by netSocket the call does not wait: with no datagram pending it returns -1 and
// logs an error line. After a success the sender becomes the peer, so a following uLogNetWriteMsg
// answers it.
int uLogNetReadMsg(int fd, char *pBuf, int bufLen) {
  struct sockaddr_in from;
  socklen_t fromLen = sizeof(from);
  ssize_t n = recvfrom(fd, pBuf, static_cast<size_t>(bufLen), 0,
                       reinterpret_cast<struct sockaddr *>(&from), &fromLen);
  if (n < 0) {
    int e = errno;
    uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "ERROR uLogNetReadMsg xrecvfrom(%d:%s)", e,
            strerror(e));
    return -1;
  }
  if (fromLen == sizeof(from) && from.sin_family == AF_INET) m_serverUdpAddr = from;
  return static_cast<int>(n);
}

static int netServer(int serverPort, const char *finalLine) {
  int fd = netSocket(AF_INET);
  if (fd >= 0) {
    memset(&m_serverUdpAddr, 0, sizeof(m_serverUdpAddr));
    char host[81] = "";
    gethostname(host, 80);
    host[80] = '\0';
    // The address found is not used; the lookup is a condition. A host that cannot resolve its own
    // name gets no server socket, and the bind below takes all local addresses.
    if (!resolveHost(host)) closeFd(&fd);
  }
  if (fd >= 0) {
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(serverPort));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) != 0) {
      logCrit(__LINE__, "ERROR bind : %s", strerror(errno));
      closeFd(&fd);
    }
  }
  if (fd < 0) {
    if (finalLine) logCrit(__LINE__, "%s", finalLine);
    return -1;
  }
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "uLogNetEstablishServer(listenPort=%d) Ok",
          serverPort);
  return fd;
}

int uLogNetEstablishUdpServer(int serverPort) { return netServer(serverPort, nullptr); }

int uLogNetEstablishServer(const char *, int serverPort) {
  return netServer(serverPort, "ERROR uLogNetEstablishUdpServer");
}

static int udnBind(const char *path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The length is checked before the socket is made, so this failure has nothing to close.
  if (!fmtFits(addr.sun_path, sizeof(addr.sun_path), "%s", path)) {
    logCrit(__LINE__, "ERROR bind : %s", strerror(ENAMETOOLONG));
    return -1;
  }
  int fd = netSocket(AF_UNIX);
  if (fd < 0) return -1;
  // A socket file left by an earlier run would make bind fail with the address in use, even when
  // no process listens on it any more.
  unlink(addr.sun_path);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
    logCrit(__LINE__, "ERROR bind : %s", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int uLogNetEstablishUdnServer() { return udnBind(kUdnServerPath); }

// The client binds a path of its own, such as /tmp/netl_ABC_3.udm for block ABC and instance 3.
// The server address is stored after that has worked, so a failure leaves the previous one in
// place. The first two parameters are ignored.
int uLogNetEstablishUdnClient(const char *, int, const char *pBlkName, int instId) {
  char path[sizeof(m_serverUdnAddr.sun_path)];
  if (!fmtFits(path, sizeof(path), "/tmp/netl_%s_%d.udm", pBlkName ? pBlkName : "", instId)) {
    logCrit(__LINE__, "ERROR bind : %s", strerror(ENAMETOOLONG));
    return -1;
  }
  int fd = udnBind(path);
  if (fd < 0) return -1;
  memset(&m_serverUdnAddr, 0, sizeof(m_serverUdnAddr));
  m_serverUdnAddr.sun_family = AF_UNIX;
  snprintf(m_serverUdnAddr.sun_path, sizeof(m_serverUdnAddr.sun_path), "%s", kUdnServerPath);
  return fd;
}

int uLogNet(const char *pFile, const char *fmt, ...) {
  const LineEnd ends;
  // The client is set up at the first use. After a failure m_netFd is -1, so the next call tries
  // again, with its error lines each time, and the current text is dropped although the function
  // returns 1.
  if (m_netFd < 1) m_netFd = uLogNetEstablishClient(g_destAddr, m_portNum, g_blkName, g_instId);
  char buf[kLineBufSize];
  setNetHead(buf, pFile);
  LogClock clk;
  readClock(&clk);
  int pos = kNetHeadLen;
  // The number comes from s_netSeqNo and not from the counter of uLogGen, and it advances whether
  // or not the datagram goes out.
  lineAppend(buf, &pos, "[%u] %02d%02d %02d:%02d:%02d.%s %3s %d ", ++s_netSeqNo, clk.tm.tm_mon + 1,
             clk.tm.tm_mday, clk.tm.tm_hour, clk.tm.tm_min, clk.tm.tm_sec, clk.frac, g_blkName,
             g_instId);
  va_list ap;
  va_start(ap, fmt);
  const int said = pos;
  lineAppendV(buf, &pos, fmt, ap);
  va_end(ap);
  pos = said + static_cast<int>(uLogScrub(buf + said, static_cast<size_t>(pos - said)));
  buf[pos++] = '\n';
  if (m_netFd > 0) uLogNetWriteMsg(m_netFd, buf, pos);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// keywords and run-time commands

KeywordInfo *uLogFnGetKeywordInfo(const char *ptr) {
  if (!ptr) return nullptr;
  for (KeywordInfo *k = m_keyword; k->name[0] != '\0'; ++k) {
    if (strcasecmp(k->name, ptr) == 0) return k;
  }
  return nullptr;
}

static constexpr char kCmdDelims[] = " ,\t\n";

// Splits a command into signed keywords and applies them to the two words. Stops at the first
// unknown word when stopAtUnknown; returns that word (in the copy) or null.
static char *applyCommand(char *copy, uint32_t *level, uint32_t *mask, bool stopAtUnknown,
                          bool logUnknown) {
  // A word without a sign counts as plus, so "INFO -TTY,+net" sets INFO, clears TTY and sets NET.
  // A sign with a blank behind it leaves an empty word, which matches no keyword and is treated as
  // unknown.
  char *save = nullptr;
  for (char *tok = strtok_r(copy, kCmdDelims, &save); tok;
       tok = strtok_r(nullptr, kCmdDelims, &save)) {
    bool clear = false;
    if (*tok == '-') {
      clear = true;
      ++tok;
    } else if (*tok == '+') {
      ++tok;
    }
    KeywordInfo *k = uLogFnGetKeywordInfo(tok);
    if (!k) {
      if (logUnknown)
        uLogGen(ulog::WARN, __FILE_NAME__, __LINE__, "uLogSet() fail  :: unknown %s", tok);
      if (stopAtUnknown) return tok;
      continue;
    }
    // The holder of the keyword picks the word to change. All bits of the keyword go together:
    // "-STK" clears 0x102 and with it LIBPD and LIBPS.
    uint32_t *word = k->holder == ULOG_PROCMASK ? mask : level;
    uint32_t bits = static_cast<uint32_t>(k->id);
    if (clear) {
      *word &= ~bits;
    } else {
      *word |= bits;
    }
  }
  return nullptr;
}

// A command that does not fit the command buffer is refused whole: a cut could apply half a
// keyword.
static bool copyCommand(char *copy, const char *cmd) {
  size_t len = strlen(cmd);
  // copy must hold kCmdMax + 1 bytes: 511 characters are accepted together with their null, 512
  // are refused.
  if (len > static_cast<size_t>(kCmdMax)) {
    uLogGen(ulog::WARN, __FILE_NAME__, __LINE__, "uLogSet() fail  :: command too long(%zu)", len);
    return false;
  }
  memcpy(copy, cmd, len + 1);
  return true;
}

int uLogSet(const char *cmd, char *pErr) {
  const uint32_t oldLev = g_logLev;
  const uint32_t oldMask = g_procMask;
  char copy[kCmdMax + 1];
  if (!copyCommand(copy, cmd ? cmd : "")) {
    if (pErr) snprintf(pErr, 21, "%s", "TOO LONG COMMAND");
    return 0;
  }
  uLogGen(ulog::WARN, __FILE_NAME__, __LINE__, "uLogSet() cmd   :: %s", copy);
  // The live words are changed directly. With pErr given, an unknown word ends the command and the
  // function returns 0, but the words before it stay in force. Without pErr unknown words are
  // logged and skipped.
  char *unknown = applyCommand(copy, &g_logLev, &g_procMask, pErr != nullptr, true);
  // The 21 extra bytes are two quotes, a blank, the 17 characters of UNKNOWN PARAMETER and the
  // null. A caller that sizes its buffer by the command it passes has to add them.
  if (unknown) {
    // the caller's buffer holds the word and 21 bytes more
    snprintf(pErr, strlen(unknown) + 21, "'%s' UNKNOWN PARAMETER", unknown);
    return 0;
  }
  // A file no longer wanted is released now, because a kept-open descriptor would otherwise stay
  // open with no further line to close it. If output is switched on again the next line opens the
  // path anew.
  if (!(g_procMask & ulog::APP) || !(g_logLev & ulog::MSGBD)) closeFd(&m_msgFd);
  if (!(g_procMask & ulog::APP)) closeFd(&m_destFd);
  uLogGen(ulog::WARN, __FILE_NAME__, __LINE__,
          "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x", oldLev, oldMask);
  uLogGen(ulog::WARN, __FILE_NAME__, __LINE__,
          "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x", g_logLev, g_procMask);
  return 1;
}

// This form works on the caller's two words and leaves those of the log alone. Unknown words are
// skipped without a message. A null pointer or a command that is too long returns 0 with both
// words unchanged.
int uLogSet(const char *cmd, unsigned int *Level, unsigned int *Mask) {
  if (!Level || !Mask) return 0;
  const uint32_t oldLev = *Level;
  const uint32_t oldMask = *Mask;
  char copy[kCmdMax + 1];
  if (!copyCommand(copy, cmd ? cmd : "")) return 0;
  applyCommand(copy, Level, Mask, false, false);
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__,
          "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x", oldLev, oldMask);
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__,
          "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x", *Level, *Mask);
  return 1;
}

// The names come in table order, those of the level word before those of the mask: 0x105 and 0x1
// give "INFO FILE TTY APP ". The result lies in a static buffer that the next call overwrites, so
// copy it to keep it.
char *uLogGet(unsigned int LogLev, unsigned int LogMask) {
  static char resultStream[1024];
  resultStream[0] = '\0';
  size_t used = 0;
  for (int pass = 0; pass < 2; ++pass) {
    KeywordHolder holder = pass == 0 ? ULOG_LOGLEVEL : ULOG_PROCMASK;
    unsigned int word = pass == 0 ? LogLev : LogMask;
    for (const KeywordInfo *k = m_keyword; k->name[0] != '\0'; ++k) {
      if (k->holder != holder || !(static_cast<unsigned int>(k->id) & word)) continue;
      int n = snprintf(resultStream + used, sizeof(resultStream) - used, "%s ", k->name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof(resultStream) - used) break;
      used += static_cast<size_t>(n);
    }
  }
  return resultStream;
}

// ---------------------------------------------------------------------------------------------
// the log-level file

// Name and value pairs ended by a null name: the value of the first name equal to ptr
// (ignoring case), or -1.
static int uGetValue(const char *ptr, ...) {
  va_list ap;
  va_start(ap, ptr);
  int result = -1;
  for (;;) {
    // The arguments must alternate strictly between a string pointer and an int, since va_arg
    // reads them by these types without a check. Looking for the end mark before reading a value
    // lets the null name stand alone.
    const char *name = va_arg(ap, const char *);
    if (!name) break;
    int value = va_arg(ap, int);
    if (strcasecmp(name, ptr) == 0) {
      result = value;
      break;
    }
  }
  va_end(ap);
  return result;
}

// A typed pointer is needed as the end mark: a plain 0 passed through the variable arguments would
// be an int, which uGetValue would then read as a pointer.
static const char *const kNoName = nullptr;

static int levelWordValue(const char *w) {
  // The words of the file carry a LOG_ prefix that the run-time commands do not have, but the
  // values must match those of m_keyword because both end up in g_logLev.
  return uGetValue(w, "LOG_INFO", 0x100, "LOG_WARN", 0x200, "LOG_MIN", 0x400, "LOG_MAJ", 0x800,
                   "LOG_CRIT", 0x1000, "LOG_DEB0", 0x10000, "LOG_DEB1", 0x20000, "LOG_DEB2",
                   0x40000, "LOG_DEB3", 0x80000, "LOG_MSGHD", 0x100000, "LOG_MSGBD", 0x200000,
                   kNoName);
}

static int formatWordValue(const char *w) {
  return uGetValue(w, "SEQNO", 0x10, "YEAR", 0x20, "DATE", 0x40, "ONCEOPEN", 0x80, kNoName);
}

static int destWordValue(const char *w) {
  return uGetValue(w, "TTY", 0x4, "NET", 0x2, "FILE", 0x1, kNoName);
}

static int maskWordValue(const char *w) {
  // The values follow the mask entries of m_keyword. LIBPE and LIBEH248 are known here and not
  // there, so the file can set these two bits by name and a run-time command cannot.
  return uGetValue(w, "APP", 0x1, "LIBBK", 0x10, "LIBHA", 0x20, "LIBPS", 0x2, "LIBAP", 0x4,
                   "LIBIPCA", 0x8, "LIBXML", 0x40, "LIBPD", 0x100, "LIBNCFG", 0x80, "LIBOAMA",
                   0x200, "LIBOAMM", 0x400, "LIBCSM", 0x800, "LIBCFG", 0x1000, "LIBPSM", 0x2000,
                   "LIBGS", 0x4000, "LIBCTF", 0x8000, "LIBDBIF", 0x10000, "LIBPDNS", 0x20000,
                   "LIBXDI", 0x40000, "LIBMMS", 0x80000, "LIBCE", 0x100000, "STK", 0x102, "LIBPE",
                   0x400000, "LIBEH248", 0x800000, kNoName);
}

// A "destfile:" value split into its directory and file name.
struct LogPath {
  char dir[256];
  char file[256];
  bool dirList;   // the bracket form: only a directory
  bool hasSlash;  // a plain path with a directory part
};

// False when the value does not fit the path buffer.
static bool resolvePath(const char *value, LogPath *out) {
  // Cleared before anything can fail, because applyDestFile looks at dir and hasSlash even after a
  // false return.
  memset(out, 0, sizeof(*out));
  char work[256];
  if (!fmtFits(work, sizeof(work), "%s", value)) return false;

  // The bracket form lists candidates. With QEL_HOME at /home/q, "[abc|xyz]" tries /home/q/abc/log
  // and then /home/q/xyz/log and takes the first that is an existing directory. A candidate too
  // long for the buffer is passed over.
  if (work[0] == '[') {
    out->dirList = true;
    char *save = nullptr;
    for (char *name = strtok_r(work, "[]| \t\n", &save); name;
         name = strtok_r(nullptr, "[]| \t\n", &save)) {
      char dir[sizeof(out->dir)];
      if (!fmtFits(dir, sizeof(dir), "%s/%s/log", uCfgGetEnv("QEL_HOME"), name)) continue;
      struct stat st;
      if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        memcpy(out->dir, dir, sizeof(dir));
        ULOG(APP, DEB1, "uLogPathInfo: %s -> %s", value, out->dir);
        return true;
      }
    }
    // never a world-writable directory: the working directory instead
    snprintf(out->dir, sizeof(out->dir), "%s", ".");
    return true;
  }

  // The part before the first slash names an environment variable, with or without parentheses.
  // For "$(LOGS)/a/b.log" the name is LOGS and the rest "a/b.log"; with LOGS at /data the path
  // becomes /data/a/b.log, and with LOGS not set ./a/b.log.
  if (work[0] == '$') {
    char *slash = strchr(work, '/');
    const char *rest = slash ? slash + 1 : "";
    if (slash) *slash = '\0';
    char name[256];
    size_t n = 0;
    for (const char *p = work; *p; ++p) {
      if (*p != '$' && *p != '(' && *p != ')') name[n++] = *p;
    }
    name[n] = '\0';
    char joined[256];
    if (!fmtFits(joined, sizeof(joined), "%s/%s", uCfgGetEnv(name), rest)) return false;
    memcpy(work, joined, sizeof(work));
  }

  char *last = strrchr(work, '/');
  if (last) {
    *last = '\0';
    // Tells "/x.log" from "x.log": both leave dir empty, but the first means the root directory
    // and the second has no directory at all.
    out->hasSlash = true;
    snprintf(out->dir, sizeof(out->dir), "%s", work);
    snprintf(out->file, sizeof(out->file), "%s", last + 1);
  } else {
    snprintf(out->file, sizeof(out->file), "%s", work);
  }
  return true;
}

void uLogPathInfo(const char *pStr, char **pDir, char **pFile) {
  // Both results point into this one static buffer, so the next call overwrites them.
  // "/var/log/a.log" is stored as "/var/log", a null, then "a.log", and *pFile points to offset 9.
  // For the bracket form *pFile is null; on failure both point to an empty string.
  static char path[256];
  LogPath lp;
  path[0] = '\0';
  if (!pStr || !resolvePath(pStr, &lp)) {
    ULOG(APP, MIN, "uLogPathInfo(%s) fail : path too long", pStr ? pStr : "");
    if (pDir) *pDir = path;
    if (pFile) *pFile = path;
    return;
  }
  size_t dirLen = strlen(lp.dir);
  if (lp.dirList) {
    memcpy(path, lp.dir, dirLen + 1);
    if (pDir) *pDir = path;
    if (pFile) *pFile = nullptr;
    return;
  }
  // directory and file name side by side in the one buffer
  size_t fileLen = strlen(lp.file);
  if (dirLen + fileLen + 2 > sizeof(path)) fileLen = sizeof(path) - dirLen - 2;
  memcpy(path, lp.dir, dirLen + 1);
  memcpy(path + dirLen + 1, lp.file, fileLen);
  path[dirLen + 1 + fileLen] = '\0';
  if (pDir) *pDir = path;
  if (pFile) *pFile = path + dirLen + 1;
}

// The log-level file: the caller's, QEL_LOG_LEVEL, or the one under QEL_HOME.
static bool logCfgFileName(const char *pCfgFile, char *out, size_t cap) {
  if (pCfgFile) return fmtFits(out, cap, "%s", pCfgFile);
  const char *env = getenv("QEL_LOG_LEVEL");
  if (env) return fmtFits(out, cap, "%s", env);
  return fmtFits(out, cap, "%s/%s", uCfgGetEnv("QEL_HOME"), kCfgSubPath);
}

// What a section sets as a whole once its last line is read.
struct LogCfgApply {
  bool fallback;       // found under the block's instance 0 or in the local file
  uint32_t collected;  // level, format and destination words of the section
  bool create;         // "fileflag: CREATE"
};

static void applyDestFile(const LogCfgApply &ctx, const char *value) {
  LogPath lp;
  char destFile[sizeof(g_destFile)];
  char msgFile[sizeof(m_msgFile)];
  bool ok = resolvePath(value, &lp);
  // a plain file name lies in the working directory, not in the root directory
  const char *dir = lp.dir[0] != '\0' || lp.hasSlash ? lp.dir : ".";
  if (ok) {
    // Under the section of instance 0 or the local file several instances may read the same line,
    // so the file name is made from block and instance. Block ABC, instance 3 and "/var/log/x.log"
    // then give /var/log/ABC_3.log, while its own section gives /var/log/x.log. The message file
    // is /var/log/ABC_3.msg in both cases.
    if (lp.dirList || ctx.fallback) {
      ok = fmtFits(destFile, sizeof(destFile), "%s/%s_%d.log", dir, g_blkName, g_instId);
    } else {
      ok = fmtFits(destFile, sizeof(destFile), "%s/%s", dir, lp.file);
    }
  }
  if (ok) ok = fmtFits(msgFile, sizeof(msgFile), "%s/%s_%d.msg", dir, g_blkName, g_instId);
  if (!ok) {
    uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "invalid destfile(=%s) : path too long", value);
    return;
  }
  // Both paths are complete before either global is touched, so a value that is too long leaves
  // the former pair together.
  memcpy(g_destFile, destFile, sizeof(g_destFile));
  memcpy(m_msgFile, msgFile, sizeof(m_msgFile));
}

static bool parseInt(const char *s, long long *out) {
  if (!s || !*s) return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would be taken for a
  // new one. The whole text must be a number, so "12k" is refused; a number too large is turned
  // into the extreme value, which lets callers apply their own limits.
  errno = 0;
  long long v = strtoll(s, &end, 10);
  if (end == s || *end != '\0') return false;
  if (errno == ERANGE) v = v > 0 ? LLONG_MAX : LLONG_MIN;
  *out = v;
  return true;
}

// Keys are compared with their colon, ignoring case. Level, format and destination words are
// gathered in ctx and take effect after the section is read, while the other settings change the
// globals at once. A bad value is logged and the former setting stays.
static void applyLine(LogCfgApply &ctx, int argc, char **argv) {
  if (argc < 1 || !argv[0]) return;
  const char *key = argv[0];
  const char *value = argc > 1 ? argv[1] : nullptr;
  int (*wordValue)(const char *) = nullptr;
  if (strcasecmp(key, "loglevel:") == 0) wordValue = levelWordValue;
  if (strcasecmp(key, "logformat:") == 0) wordValue = formatWordValue;
  if (strcasecmp(key, "destmask:") == 0) wordValue = destWordValue;
  if (wordValue) {
    for (int i = 1; i < argc; ++i) {
      int v = wordValue(argv[i]);
      if (v < 0) {
        uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "unknown loglevel(=%s)", argv[i]);
        continue;
      }
      // Words add up over the three keys and over repeated lines, since all of them feed the one
      // word that becomes g_logLev.
      ctx.collected |= static_cast<uint32_t>(v);
    }
  } else if (strcasecmp(key, "procmask:") == 0) {
    uint32_t mask = 0;
    for (int i = 1; i < argc; ++i) {
      int v = maskWordValue(argv[i]);
      if (v < 0) {
        uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "unknown loglevel (%s)", argv[i]);
        continue;
      }
      mask |= static_cast<uint32_t>(v);
    }
    // Each procmask line replaces the mask as a whole, so the last one with a known word counts. A
    // line without any known word leaves the mask alone instead of switching every process bit
    // off.
    if (mask != 0) g_procMask = mask;
  } else if (!value) {
    // a key that needs a value and has none is ignored
  } else if (strcasecmp(key, "logsize:") == 0) {
    long long v;
    if (!parseInt(value, &v) || v < 0) {
      // a negative size would make every line rotate: keep the size we have
      uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "invalid logsize");
    } else if (v == 0) {
      g_logSize = 2000000;
    } else {
      g_logSize = static_cast<int32_t>(v > kMaxLogSize ? kMaxLogSize : v);
    }
  } else if (strcasecmp(key, "logbkup:") == 0) {
    long long v;
    if (!parseInt(value, &v)) {
      uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "invalid logbkup");
    } else {
      // Zero, one and negative numbers all mean one backup, and anything above kMaxBkupNo is cut
      // to it, which keeps the range rotateFile needs.
      m_bkupNo = v < 2 ? 1 : static_cast<int>(v > kMaxBkupNo ? kMaxBkupNo : v);
    }
  } else if (strcasecmp(key, "destfile:") == 0) {
    applyDestFile(ctx, value);
  } else if (strcasecmp(key, "destaddr:") == 0) {
    char host[sizeof(g_destAddr)];
    const char *colon = strchr(value, ':');
    long long port = -1;
    if (colon) {
      char portText[32];
      const char *end = strchr(colon + 1, ':');
      // The port is the text between the first colon and the second or the end.
      // "localhost:5000:TCP" gives host localhost and port 5000, and the third part is ignored.
      // Without a colon, or with a port outside 0 to 65535, host and port both stay as they were.
      size_t len = end ? static_cast<size_t>(end - colon - 1) : strlen(colon + 1);
      if (len < sizeof(portText)) {
        memcpy(portText, colon + 1, len);
        portText[len] = '\0';
        if (!parseInt(portText, &port)) port = -1;
      }
    }
    size_t hostLen = colon ? static_cast<size_t>(colon - value) : 0;
    if (!colon || port < 0 || port > 65535 || hostLen >= sizeof(host)) {
      uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "invalid destaddr(=%s)", value);
    } else {
      memcpy(host, value, hostLen);
      host[hostLen] = '\0';
      memcpy(g_destAddr, host, sizeof(host));
      m_portNum = static_cast<int>(port);
    }
  } else if (strcasecmp(key, "fileflag:") == 0) {
    ctx.create = strcasecmp(value, "CREATE") == 0;
  }
}

// Reads a section of the log-level file and applies it line by line; false when the section
// is absent. Without ctx only tells whether it exists.
static bool readSection(const char *file, const char *section, LogCfgApply *ctx) {
  if (!ctx) return uCfgGetSection(file, section, nullptr) != 0;
  UCfgEntryList entries;
  if (!uCfgGetSection(file, section, &entries)) return false;
  for (UCfgEntryCons *c = entries.head; c; c = c->cdr) {
    if (c->car) applyLine(*ctx, c->car->argc, c->car->argv);
  }
  return true;
}

static void logOpenSummary(const char *cfgFile) {
  uLogGen(ulog::INFO, __FILE_NAME__, __LINE__,
          "uLogOpen(blkName=%s, instId=%d)\n\tcfgFile=%s\n\tlogLev=0x%08x, procMask=0x%08x, "
          "destFile=%s,\n\tdestAddr=%s, logSize=%d bytes, msgFile=%s",
          g_blkName, g_instId, cfgFile, g_logLev, g_procMask, g_destFile, g_destAddr, g_logSize,
          m_msgFile);
}

// Reads the settings, then opens the network client, copies the old log to the history and, if
// asked, starts a new file. Missing sections, a bad path or a failed network client are logged and
// covered by defaults, and the result is 1 in every case.
int uLogOpen(const char *blkName, int instId, const char *pCfgFile, const char *pDefTag) {
  copyCut(g_blkName, sizeof(g_blkName), blkName);
  g_instId = instId;

  printf("QEL_REL (%p)\n", static_cast<const void *>(kQelRel));
  printf("QEL_REL (%s)\n", kQelRel);
  printf("QEL_TIME(%s)\n", kQelTime);
  printf("QEL_DIR (%s)\n", kQelDir);
  printf("QEL_FILE(%s)\n", kQelFile);
  printf("QEL_VER (%s)\n", kQelVer);
  printf("QEL_VIEW(%s)\n", kQelView);
  fflush(stdout);

  char section[300];
  snprintf(section, sizeof(section), "%s_%d", g_blkName, g_instId);
  char cfgFile[PATH_MAX];
  if (!logCfgFileName(pCfgFile, cfgFile, sizeof(cfgFile))) {
    uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "uLogOpen():: filename too long");
    // An empty name stands for no usable file: both lookups below are skipped and the local file
    // is tried next.
    cfgFile[0] = '\0';
  }
  uLogGen(ulog::WARN, __FILE_NAME__, __LINE__, "uLogOpen():: filename(%s)", cfgFile);
  if (pDefTag) copyCut(m_defTag, sizeof(m_defTag), pDefTag);

  LogCfgApply ctx = {false, 0, false};
  bool found = cfgFile[0] != '\0' && readSection(cfgFile, section, &ctx);
  if (!found) {
    char section0[300];
    snprintf(section0, sizeof(section0), "%s_0", g_blkName);
    // Stays set for the lookup in the local file as well, so there too the log file is named after
    // block and instance.
    ctx.fallback = true;
    found = cfgFile[0] != '\0' && readSection(cfgFile, section0, &ctx);
  }
  if (!found) {
    uLogGen(ulog::WARN, __FILE_NAME__, __LINE__,
            "uLogOpen()::uCfgGetSection(\"%s\") fail ==> Open Fail", cfgFile);
    found = readSection(kLocalCfgFile, section, &ctx);
    if (!found)
      uLogGen(ulog::WARN, __FILE_NAME__, __LINE__,
              "uLogOpen()::uCfgGetSection(\"%s\") fail ==> Open Fail", kLocalCfgFile);
  }
  // A section without any level, format or destination word leaves g_logLev as it was and does not
  // silence the log.
  if (found && ctx.collected != 0) g_logLev = ctx.collected;
  if (!found) {
    g_logLev = kDefaultLogLev;
    g_procMask = kDefaultProcMask;
    if (!fmtFits(g_destFile, sizeof(g_destFile), "./%s_%u.log", g_blkName,
                 static_cast<unsigned>(g_instId)))
      uLogGen(ulog::MIN, __FILE_NAME__, __LINE__, "invalid destfile(=./%s_%u.log) : path too long",
              g_blkName, static_cast<unsigned>(g_instId));
  }
  // The settings may have changed the paths while descriptors of the former files are still open;
  // closing them makes the next line open the new ones.
  closeKeptFds();

  // The new socket is made before the old one is closed and stored afterwards. A failure stores
  // -1, which the tests for an open socket take as none, and logging goes on without the network.
  int fd = uLogNetEstablishClient(g_destAddr, m_portNum, g_blkName, g_instId);
  if (m_netFd > 0) close(m_netFd);
  m_netFd = fd;
  if (fd <= 0)
    uLogGen(ulog::CRIT, __FILE_NAME__, __LINE__, "uLogNetEstablishClient failed (%d)", fd);

  logOpenSummary(cfgFile);
  if (g_logLev & ulog::ONCEOPEN) uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "ONCEOPEN detected");

  // This must come before the file is removed below, as it saves the end of the previous log in
  // the history.
  uLogFnHistory(g_destFile);

  if (ctx.create) {
    // The descriptors are closed before the unlink because a kept-open one would go on writing to
    // the removed file. The summary is then written again, as the first one went away with the old
    // file.
    closeKeptFds();
    unlink(g_destFile);
    logOpenSummary(cfgFile);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// the automatic section

static void writeNames(FILE *fp, const char *key, uint32_t word, const char *const *names,
                       const uint32_t *bits, int count) {
  // names and bits are parallel arrays of count entries. The key comes with its colon and a blank,
  // the form in which applyLine recognises it when the section is read back.
  fputs(key, fp);
  for (int i = 0; i < count; ++i) {
    if (word & bits[i]) fprintf(fp, "%s ", names[i]);
  }
  fputc('\n', fp);
}

// Sets the globals to the automatic settings first and then writes them out as a section, so the
// log already runs with them while the file is made. If the file cannot be opened the result is 0
// and the new settings remain in force.
int uMakeLogFile(const char *blkName, int instId, const char *pCfgFile, const char *) {
  char cfgFile[PATH_MAX];
  if (!logCfgFileName(pCfgFile, cfgFile, sizeof(cfgFile))) {
    ULOG(APP, MIN, "uMakeLogFile():: filename too long");
    return 0;
  }
  copyCut(g_blkName, sizeof(g_blkName), blkName);
  g_instId = instId;
  // The command adds bits to the present words and clears none, so a level or destination switched
  // on earlier also ends up in the section.
  uLogSet("+INFO WARN MIN MAJ CRIT DEB0 DEB1 FILE TTY APP", nullptr);
  g_logLev |= ulog::DATE;
  g_logSize = 10000000;
  char destFile[sizeof(g_destFile)];
  char msgFile[sizeof(m_msgFile)];
  if (fmtFits(destFile, sizeof(destFile), "./%s_%d.log", g_blkName, g_instId) &&
      fmtFits(msgFile, sizeof(msgFile), "./%s_%d.msg", g_blkName, g_instId)) {
    memcpy(g_destFile, destFile, sizeof(destFile));
    memcpy(m_msgFile, msgFile, sizeof(msgFile));
  } else {
    ULOG(APP, MIN, "invalid destfile(=./%s_%d.log) : path too long", g_blkName, g_instId);
  }
  m_portNum = 5000;

  ULOG(APP, INFO, "uMakeLogFile %s", cfgFile);
  // Appending keeps the sections already in the file. The flags have to agree with the "a+" mode
  // of the stream opened on this descriptor.
  int fd = open(cfgFile, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
  FILE *fp = fd >= 0 ? fdopen(fd, "a+") : nullptr;
  if (!fp) {
    if (fd >= 0) close(fd);
    ULOG(APP, INFO, "uMakeLogFile \"%s\" open fail", cfgFile);
    return 0;
  }
  ULOG(APP, INFO, "uMakeLogFile writing....");
  static const char *const kLevelNames[] = {"LOG_INFO", "LOG_WARN",  "LOG_MIN",  "LOG_MAJ",
                                            "LOG_CRIT", "LOG_DEB0",  "LOG_DEB1", "LOG_DEB2",
                                            "LOG_DEB3", "LOG_MSGHD", "LOG_MSGBD"};
  static const uint32_t kLevelBits[] = {0x100,   0x200,   0x400,   0x800,    0x1000,  0x10000,
                                        0x20000, 0x40000, 0x80000, 0x100000, 0x200000};
  static const char *const kFormatNames[] = {"SEQNO", "YEAR", "DATE", "ONCEOPEN"};
  static const uint32_t kFormatBits[] = {0x10, 0x20, 0x40, 0x80};
  static const char *const kDestNames[] = {"TTY", "NET", "FILE"};
  static const uint32_t kDestBits[] = {0x4, 0x2, 0x1};
  static const char *const kMaskNames[] = {"APP"};
  static const uint32_t kMaskBits[] = {0x1};
  fprintf(fp, "\n## automatic generated .... for [%s_%d]\n", g_blkName, g_instId);
  fprintf(fp, "[%s_%d]\n", g_blkName, g_instId);
  writeNames(fp, "loglevel: ", g_logLev, kLevelNames, kLevelBits, 11);
  writeNames(fp, "logformat: ", g_logLev, kFormatNames, kFormatBits, 4);
  writeNames(fp, "destmask: ", g_logLev, kDestNames, kDestBits, 3);
  fprintf(fp, "logsize: %d\n", g_logSize);
  // With this line every uLogOpen that reads the section starts a new log file, after the end of
  // the old one has gone into the history.
  fprintf(fp, "fileflag: CREATE\n");
  writeNames(fp, "procmask: ", g_procMask, kMaskNames, kMaskBits, 1);
  fprintf(fp, "destfile: %s\n", g_destFile);
  fprintf(fp, "destaddr: %s:%d:TCP\n", g_destAddr, m_portNum);
  fclose(fp);
  ULOG(APP, INFO, "uMakeLogFile close");
  return 1;
}

// Makes the section for this block and instance if it is missing, then opens the log as usual,
// which finds it there. The lookup asks for the exact instance, so a section for instance 0 does
// not prevent a new one.
int uLogOpen2(const char *blkName, int instId, const char *pCfgFile, const char *pDefTag) {
  char cfgFile[PATH_MAX];
  if (!logCfgFileName(pCfgFile, cfgFile, sizeof(cfgFile))) cfgFile[0] = '\0';
  char section[300];
  snprintf(section, sizeof(section), "%s_%d", blkName ? blkName : "", instId);
  if (cfgFile[0] != '\0' && !readSection(cfgFile, section, nullptr))
    uMakeLogFile(blkName, instId, cfgFile, pDefTag);
  // With no usable name null is passed on, so that uLogOpen works the name out itself and reports
  // the problem.
  return uLogOpen(blkName, instId, cfgFile[0] != '\0' ? cfgFile : nullptr, pDefTag);
}

// ---------------------------------------------------------------------------------------------

void uLogResetForTest() {
  // Files and socket are closed before their numbers are overwritten, since they could not be
  // closed afterwards. g_logLines is not reset, so a caller that counts lines has to compare with
  // an earlier value.
  closeKeptFds();
  if (m_netFd > 0) close(m_netFd);
  g_logLev = 0;
  g_procMask = 0xFFFFFFFF;
  g_logSize = kDefLogSize;
  m_bkupNo = 1;
  snprintf(g_destFile, sizeof(g_destFile), "%s", "./temp.log");
  m_msgFile[0] = '\0';
  hisfile[0] = '\0';
  snprintf(g_destAddr, sizeof(g_destAddr), "%s", "localhost");
  m_portNum = 0;
  m_netFd = 0;
  g_blkName[0] = '\0';
  g_instId = 0;
  m_seqNo = 0;
  m_tag[0] = '\0';
  m_defTag[0] = '\0';
  bLogNetFlag = uFalse;
  s_netSeqNo = 0;
  memset(&m_serverUdpAddr, 0, sizeof(m_serverUdpAddr));
  memset(&m_serverUdnAddr, 0, sizeof(m_serverUdnAddr));
}
