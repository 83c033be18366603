// Stack traces of the running process: a debugger (gdb in batch mode, or dbx) attaches to this
// very process, its output goes to a private temporary file that is copied into the log line
// by line and removed. The debuggers are started with fork and exec and an argument vector;
// no shell ever sees a path.
#include "base/Bk/BkStackTrace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"

namespace {

// Three plain ups leave the frames nearest the wait in runTool, then arguments and locals are
// printed for 12 frames: 11 blocks that end in an up and a last one without. Counting the
// innermost frame as 0, that covers frames 3 to 14. The closing detach lets this process, which
// the debugger has stopped, run on.
const char kGdbStackScript[] =
    "where\n"
    "info threads\n"
    "up\n"
    "up\n"
    "up\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\nup\n"
    "info args\ninfo locals\n"
    "detach\n"
    "quit\n"
    "\x04";

// Same walk as the gdb script, 3 frames skipped and 12 dumped, in dbx's own commands. A change of
// depth in one script needs the same change in the other to keep the two traces comparable.
const char kDbxStackScript[] =
    "whereami\n"
    "where\n"
    "up\n"
    "up\n"
    "up\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\nup\n"
    "frame\ndump\n"
    "detach\n"
    "exit\n";

const char kBanner[] = "====================================";

// Runs a tool found through PATH with its input and its output (standard output and error
// both) on the given descriptors, -1 meaning /dev/null. Returns its exit status, non-zero
// when it could not be started or was killed.
int runTool(char *const argv[], int inFd, int outFd) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    int in = inFd >= 0 ? inFd : devNull;
    int out = outFd >= 0 ? outFd : devNull;
    // dup2 clears the close-on-exec flag on the copy, so temporary files opened with O_CLOEXEC
    // still reach the tool as descriptors 0, 1 and 2, while the originals vanish at exec.
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execvp(argv[0], argv);
    // Reached only when exec failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be run or written twice; 127 is the shell's status
    // for a command not found.
    _exit(127);
  }
  int status = 0;
  // A signal handled meanwhile may interrupt the wait; giving up then would leave a zombie and let
  // the caller read the log before the tool is done.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention, so a tool killed by SIGKILL (9) gives 137 and can't be taken
  // for success.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A private temporary file "<prefix>.<pid>.XXXXXX" (mode 0600); its name goes to `path`.
int makeTemp(const char *prefix, char *path, size_t cap) {
  // With prefix "/tmp/bkgdbcmd" and pid 4321 the template is "/tmp/bkgdbcmd.4321.XXXXXX"; mkostemp
  // replaces the six X in place, so `path` ends up with the real name. A template cut short would
  // lose its X's, hence the length check. On success the caller must close the descriptor and
  // delete the file.
  int n = snprintf(path, cap, "%s.%d.XXXXXX", prefix, (int)getpid());
  if (n < 0 || (size_t)n >= cap) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return mkostemp(path, O_CLOEXEC);
}

// write may take only part of the text: if 500 of 700 bytes went out, the next turn starts at
// offset 500. A result of 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, const char *text, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t w = write(fd, text + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
}

// Probes by really running the tool with arguments that make it finish at once, its output
// discarded. A tool missing from PATH gives 127 and so false. A null arg2 simply ends the argument
// vector one place earlier.
bool toolPresent(const char *tool, const char *arg1, const char *arg2) {
  char *argv[] = {const_cast<char *>(tool), const_cast<char *>(arg1), const_cast<char *>(arg2),
                  nullptr};
  return runTool(argv, -1, -1) == 0;
}

}  // namespace

Boolean BkStackTrace::chmodFile(const char *file, unsigned mode) {
  if (!file || chmod(file, (mode_t)mode) != 0) {
    // A null name never reaches chmod, so errno would be stale; EINVAL stands in for it.
    int err = file ? errno : EINVAL;
    ULOG(APP, CRIT, "chmodFile: chmod file(%s) fail. err=%d(%s)", file ? file : "", err,
         strerror(err));
    return uFalse;
  }
  return uTrue;
}

Boolean BkStackTrace::deleteFile(const char *file) {
  if (!file) return uFalse;
  // Removing what is not there is no failure, as with "rm -f".
  if (unlink(file) != 0 && errno != ENOENT) {
    int err = errno;
    ULOG(APP, CRIT, "deleteFile: rm: file(%s) fail. err=%d(%s)", file, err, strerror(err));
    return uFalse;
  }
  return uTrue;
}

Boolean BkStackTrace::dumpLogFromLogFile(const char *logfile) {
  FILE *fp = logfile ? fopen(logfile, "re") : nullptr;
  if (!fp) {
    int err = logfile ? errno : EINVAL;
    ULOG(APP, CRIT, "dumpLogWtGDB: fopen: log file(%s) fail. err=%d(%s)", logfile ? logfile : "",
         err, strerror(err));
    return uFalse;
  }
  ULOG(APP, CRIT, "dumpLogFromLogFile: start dump logfile=%s %s", logfile, kBanner);
  char line[1024];
  // A line longer than 1023 characters is logged in pieces: 2500 characters become 1023, 1023 and
  // 454. Only the piece that holds the newline has it stripped.
  while (fgets(line, sizeof(line), fp)) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    ULOG(APP, CRIT, "%s", line);
  }
  fclose(fp);
  ULOG(APP, CRIT, "dumpLogFromLogFile: end dump logfile=%s %s", logfile, kBanner);
  return uTrue;
}

// Runs gdb on this process with the given commands and blocks until it ends. The commands go in by
// file name and the output comes back through an inherited descriptor, so both files must exist
// until gdb has exited. A null command text is treated as an empty script.
BkRtn BkStackTrace::executeGDB(const char *batchcommand) {
  if (!batchcommand) batchcommand = "";
  ULOG(APP, CRIT, "executeGDB: start batchcomand[%s]", batchcommand);
  char cmdFile[128];
  char logFile[128];
  int cmdFd = makeTemp("/tmp/bkgdbcmd", cmdFile, sizeof(cmdFile));
  if (cmdFd < 0) {
    int err = errno;
    ULOG(APP, CRIT, "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", cmdFile, err,
         strerror(err));
    return bkRtn_BADVAL;
  }
  if (!writeAll(cmdFd, batchcommand, strlen(batchcommand))) {
    int err = errno;
    ULOG(APP, CRIT, "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", cmdFile, err,
         strerror(err));
    close(cmdFd);
    deleteFile(cmdFile);
    return bkRtn_BADVAL;
  }
  // gdb opens the command file by name, so this descriptor is no longer needed; the text went out
  // through write and no buffer is left to flush.
  close(cmdFd);
  int logFd = makeTemp("/tmp/bkgdblog", logFile, sizeof(logFile));
  if (logFd < 0) {
    int err = errno;
    ULOG(APP, CRIT, "executeGDB: fopen: log file(%s) fail. err=%d(%s)", logFile, err,
         strerror(err));
    deleteFile(cmdFile);
    return bkRtn_BADVAL;
  }

  char pidText[16];
  snprintf(pidText, sizeof(pidText), "%d", (int)getpid());
  ULOG(APP, CRIT, "executeGDB: gdb -batch -x %s -q %s %s > %s 2>&1", cmdFile, mExecutableFileName,
       pidText, logFile);
  char *argv[] = {const_cast<char *>("gdb"),
                  const_cast<char *>("-batch"),
                  const_cast<char *>("-x"),
                  cmdFile,
                  const_cast<char *>("-q"),
                  mExecutableFileName,
                  pidText,
                  nullptr};
  int status = runTool(argv, -1, logFd);
  if (status != 0) {
    int err = errno;
    ULOG(APP, CRIT, "executeGDB: gdb: fail. err=%d(%s)", err, strerror(err));
  }
  close(logFd);
  // Copied even after a failure, because gdb's standard error is in the same file and may tell the
  // reason.
  dumpLogFromLogFile(logFile);
  deleteFile(logFile);
  deleteFile(cmdFile);
  return status == 0 ? bkRtn_SUCCESS : bkRtn_ESYSTEM;
}

// Gives bkRtn_BADVAL without an executable name and bkRtn_NOAPP when the probe of gdb fails;
// otherwise the result is that of executeGDB.
BkRtn BkStackTrace::dumpLogWtGDB() {
  if (mExecutableFileName[0] == '\0') {
    ULOG(APP, CRIT, "dumpLogWtGDB: no exefile");
    return bkRtn_BADVAL;
  }
  ULOG(APP, CRIT, "dumpLogWtGDB: start exefile=%s", mExecutableFileName);
  if (!toolPresent("gdb", "-help", nullptr)) {
    ULOG(APP, CRIT, "dumpLogWtGDB: gdb not found");
    return bkRtn_NOAPP;
  }
  return executeGDB(kGdbStackScript);
}

BkRtn BkStackTrace::dumpLogWtDBX() {
  if (mExecutableFileName[0] == '\0') {
    ULOG(APP, CRIT, "dumpLogWtDBX: no exefile");
    return bkRtn_BADVAL;
  }
  ULOG(APP, CRIT, "dumpLogWtDBX: start exefile=%s", mExecutableFileName);
  if (!toolPresent("dbx", "-c", "quit")) {
    ULOG(APP, CRIT, "dumpLogWtDBX: dbx not found");
    return bkRtn_NOAPP;
  }
  // The script reaches dbx on its standard input, from a private file.
  char scriptFile[128];
  char logFile[128];
  int scriptFd = makeTemp("/tmp/bkdbxcmd", scriptFile, sizeof(scriptFile));
  // The tool shares this descriptor's file offset, which stands at the end after writing; without
  // the rewind dbx would read end of file at once. The -1 keeps the terminating null out of the
  // script.
  if (scriptFd < 0 || !writeAll(scriptFd, kDbxStackScript, sizeof(kDbxStackScript) - 1) ||
      lseek(scriptFd, 0, SEEK_SET) != 0) {
    int err = errno;
    ULOG(APP, CRIT, "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", scriptFile, err,
         strerror(err));
    // A descriptor below 0 means that no file was created, so there is nothing to close or remove.
    if (scriptFd >= 0) {
      close(scriptFd);
      deleteFile(scriptFile);
    }
    return bkRtn_BADVAL;
  }
  int logFd = makeTemp("/tmp/bkdbxlog", logFile, sizeof(logFile));
  if (logFd < 0) {
    int err = errno;
    ULOG(APP, CRIT, "dumpLogWtDBX: fopen: log file(%s) fail. err=%d(%s)", logFile, err,
         strerror(err));
    close(scriptFd);
    deleteFile(scriptFile);
    return bkRtn_BADVAL;
  }
  char pidText[16];
  snprintf(pidText, sizeof(pidText), "%d", (int)getpid());
  ULOG(APP, CRIT, "dumpLogWtDBX: dbx");
  char *argv[] = {const_cast<char *>("dbx"), const_cast<char *>("-q"), mExecutableFileName, pidText,
                  nullptr};
  int status = runTool(argv, scriptFd, logFd);
  if (status != 0) {
    int err = errno;
    ULOG(APP, CRIT, "dumpLogWtDBX: gdb: fail. err=%d(%s)", err, strerror(err));
  }
  close(scriptFd);
  close(logFd);
  dumpLogFromLogFile(logFile);
  deleteFile(logFile);
  deleteFile(scriptFile);
  return status == 0 ? bkRtn_SUCCESS : bkRtn_ESYSTEM;
}

// Both debuggers are tried, even when gdb succeeds. The result is success if either one worked; if
// both fail it is dbx's code, and gdb's shows only in the log.
BkRtn BkStackTrace::dumpLogAll() {
  ULOG(APP, CRIT, "================================================================");
  ULOG(APP, CRIT, "=============== START STACK TRACE WITH GDB =====================");
  BkRtn gdb = dumpLogWtGDB();
  ULOG(APP, CRIT, "================ END STACK TRACE WITH GDB ======================");
  ULOG(APP, CRIT, "%s", "");
  ULOG(APP, CRIT, "=============== START STACK TRACE WITH DBX =====================");
  BkRtn dbx = dumpLogWtDBX();
  ULOG(APP, CRIT, "================ END STACK TRACE WITH DBX ======================");
  return gdb == bkRtn_SUCCESS ? bkRtn_SUCCESS : dbx;
}

BkRtn BkStackTrace::dumpCoreFile(const char *corefile) {
  // The name ends a gdb command line: a line break in it would start a command of its own.
  bool bad = !corefile || corefile[0] == '\0';
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be
  // refused as a control character. A null name never gets to the dereference, as `bad` is already
  // set.
  for (const char *p = corefile; !bad && *p; p++) bad = (unsigned char)*p < 0x20 || *p == 0x7f;
  char script[256];
  if (!bad) {
    int n = snprintf(script, sizeof(script), "generate-core-file %s\ndetach\nquit\n\x04", corefile);
    // The fixed text takes 33 characters, so with the terminating null a name of up to 222 fits;
    // 223 gives n = 256 and is refused rather than cut to another file's name.
    bad = n < 0 || (size_t)n >= sizeof(script);
  }
  if (bad) {
    ULOG(APP, CRIT, "dumpCoreFile: invalid core file name");
    return bkRtn_BADARG;
  }
  // Unlike dumpLogWtGDB, a missing gdb is reported here as bkRtn_ESYSTEM, the same code as a
  // failed run.
  if (!toolPresent("gdb", "-help", nullptr)) {
    ULOG(APP, CRIT, "dumpLogWtGDB: gdb not found");
    return bkRtn_ESYSTEM;
  }
  // An old file of this name goes first, so that it can't pass for the new core if gdb fails. It
  // is lost in that case too.
  deleteFile(corefile);
  BkRtn rtn = executeGDB(script);
  // A core holds the process's memory: for its owner only.
  chmodFile(corefile, 0600);
  // Only gdb's result counts; a failed chmod, as when no core was written, is just logged.
  return rtn;
}

// ---- flat interface ----

BkRtn bkStackTraceInit(int argc, char **argv, BkStackTrace **newTrace) {
  // When create gives null, *newTrace is left untouched, so callers must check the result before
  // using it.
  BkStackTrace *trace = BkStackTrace::create(argc, argv);
  if (!trace) {
    ULOG(LIBBK, DEB0, "bkStackTrace: argc & argv should be given at first time");
    return bkRtn_BADVAL;
  }
  // The casts keep the low 32 bits of each pointer: 0x7f1234567890 is logged as 0x34567890.
  ULOG(LIBBK, DEB0, "bkStackTrace: stkTrc&=0x%08x stkTrc=0x%08x", (unsigned)(uintptr_t)newTrace,
       (unsigned)(uintptr_t)trace);
  if (newTrace) {
    *newTrace = trace;
  } else {
    // Nobody would hold it.
    delete trace;
  }
  return bkRtn_SUCCESS;
}

BkRtn bkStackTraceDumpLogWtGDB(BkStackTrace *trace) {
  if (!trace) {
    ULOG(LIBBK, MIN, "bkStackTraceDumpLogWtGDB : invalid input(%p)", (void *)trace);
    return bkRtn_BADARG;
  }
  return trace->dumpLogWtGDB();
}

BkRtn bkStackTraceDumpLogWtDBX(BkStackTrace *trace) {
  if (!trace) {
    ULOG(LIBBK, MIN, "bkStackTraceDumpLogWtDBX : invalid input(%p)", (void *)trace);
    return bkRtn_BADARG;
  }
  return trace->dumpLogWtDBX();
}

BkRtn bkStackTraceDumpLogAll(BkStackTrace *trace) {
  if (!trace) {
    ULOG(LIBBK, MIN, "bkStackTraceDumpLogAll : invalid input(%p)", (void *)trace);
    return bkRtn_BADARG;
  }
  return trace->dumpLogAll();
}

BkRtn bkStackTraceDumpCoreFile(BkStackTrace *trace, const char *corefile) {
  // An empty name passes this check and is refused by dumpCoreFile with the same bkRtn_BADARG.
  if (!trace || !corefile) {
    ULOG(LIBBK, MIN, "bkStackTraceDumpCoreFile : invalid input(%p,%p)", (void *)trace,
         (const void *)corefile);
    return bkRtn_BADARG;
  }
  return trace->dumpCoreFile(corefile);
}
