#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BkTestWorld.h"
#include "base/Bk/BkStackTrace.h"

using namespace bktest;

namespace {

// A stand-in gdb first in PATH: it answers the presence test, writes its arguments and the
// batch file it was given to its output, creates the core file a batch asks for (world-
// writable, as a careless tool would), and ends with the status in BKTEST_GDB_RC.
const char kStandInGdb[] = R"(#!/bin/sh
[ "$1" = "-help" ] && exit 0
echo "standin-gdb $*"
[ -e "$BKTEST_CORE" ] && echo "core already there"
cat "$3"; echo
core=$(sed -n 's/^generate-core-file //p' "$3")
[ -n "$core" ] && echo core > "$core" && chmod 666 "$core"
head -c 2500 /dev/zero | tr '\0' 'L'
echo
exit ${BKTEST_GDB_RC:-0}
)";

class BkStackTraceTest : public ::testing::Test {
 protected:
  std::string dir;
  std::string oldPath;
  BkStackTrace *trace = nullptr;

  void SetUp() override {
    char tmpl[] = "/tmp/bkstackXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    const char *p = getenv("PATH");
    oldPath = p ? p : "";
    unsetenv("BKTEST_GDB_RC");
    unsetenv("BKTEST_CORE");
    char name[] = "/opt/qalm/bin/QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkRtn_SUCCESS, bkStackTraceInit(1, argv, &trace));
  }

  void TearDown() override {
    delete trace;
    setenv("PATH", oldPath.c_str(), 1);
    std::string cmd;
    for (const char *f : {"/gdb", "/core"}) unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }

  // PATH holds only the test directory (and the shell's tools after it when a stand-in is
  // installed), so no debugger of the host is found.
  void installStandIn() {
    std::ofstream(dir + "/gdb") << kStandInGdb;
    ASSERT_EQ(0, chmod((dir + "/gdb").c_str(), 0700));
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  void noDebugger() { setenv("PATH", dir.c_str(), 1); }

  // Temporary files of this process's dumps still in /tmp.
  static std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const char *kind : {"bkgdbcmd", "bkgdblog", "bkdbxcmd", "bkdbxlog"}) {
      std::string pattern = "/tmp/" + std::string(kind) + "." + std::to_string(getpid()) + ".*";
      glob_t g;
      if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++) out.push_back(g.gl_pathv[i]);
      globfree(&g);
    }
    return out;
  }
};

TEST_F(BkStackTraceTest, StackDumpRunsTheDebuggerOnThisProcessAndCleansUp) {
  installStandIn();
  BkLogCapture log;
  EXPECT_EQ(bkRtn_SUCCESS, bkStackTraceDumpLogWtGDB(trace));
  const std::string &t = log.text();
  EXPECT_NE(std::string::npos, t.find("dumpLogWtGDB: start exefile=/opt/qalm/bin/QALM"));
  EXPECT_NE(std::string::npos,
            t.find("standin-gdb -batch -x /tmp/bkgdbcmd." + std::to_string(getpid()) + "."));
  EXPECT_NE(std::string::npos, t.find("-q /opt/qalm/bin/QALM " + std::to_string(getpid())));
  // The batch file reached gdb as written, and its output reached the log line by line.
  for (const char *line : {"where", "info threads", "info locals", "detach", "quit"})
    EXPECT_NE(std::string::npos, t.find(std::string(" ") + line + "\n")) << line;
  EXPECT_NE(std::string::npos, t.find("dumpLogFromLogFile: start dump logfile=/tmp/bkgdblog."));
  EXPECT_NE(std::string::npos, t.find("dumpLogFromLogFile: end dump logfile=/tmp/bkgdblog."));
  // A 2,500-character line arrives in pieces of 1,023, 1,023 and 454.
  for (size_t len : {1023u, 454u}) {
    std::string piece = " " + std::string(len, 'L') + "\n";
    EXPECT_NE(std::string::npos, t.find(piece)) << len;
  }
  EXPECT_EQ(std::string::npos, t.find(std::string(1024, 'L')));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BkStackTraceTest, FailingDebuggerStillCopiesItsOutputAndRemovesTheFiles) {
  installStandIn();
  setenv("BKTEST_GDB_RC", "3", 1);
  BkLogCapture log;
  EXPECT_EQ(bkRtn_ESYSTEM, trace->executeGDB("echo 100%s %d\n"));
  EXPECT_TRUE(log.has("executeGDB: gdb: fail. err="));
  EXPECT_TRUE(log.has("executeGDB: start batchcomand[echo 100%s %d\n]"));
  EXPECT_TRUE(log.has(" echo 100%s %d\n"));  // written unchanged, '%' included
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BkStackTraceTest, WithoutDebuggersTheDumpsSayNotFound) {
  noDebugger();
  BkLogCapture log;
  EXPECT_EQ(bkRtn_NOAPP, bkStackTraceDumpLogWtGDB(trace));
  EXPECT_EQ(bkRtn_NOAPP, bkStackTraceDumpLogWtDBX(trace));
  EXPECT_EQ(bkRtn_NOAPP, bkStackTraceDumpLogAll(trace));  // the dbx result
  EXPECT_EQ(bkRtn_ESYSTEM, bkStackTraceDumpCoreFile(trace, (dir + "/core").c_str()));
  EXPECT_TRUE(log.has("dumpLogWtGDB: gdb not found"));
  EXPECT_TRUE(log.has("dumpLogWtDBX: dbx not found"));
  EXPECT_TRUE(log.has("=============== START STACK TRACE WITH DBX ====================="));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BkStackTraceTest, GdbAloneMakesTheWholeDumpSucceed) {
  installStandIn();
  BkLogCapture log;
  EXPECT_EQ(bkRtn_SUCCESS, bkStackTraceDumpLogAll(trace));
  EXPECT_TRUE(log.has("standin-gdb -batch"));
  EXPECT_TRUE(log.has("dumpLogWtDBX: dbx not found"));
  EXPECT_TRUE(log.has("================ END STACK TRACE WITH DBX ======================"));
}

TEST_F(BkStackTraceTest, CoreFileReplacesAnOldOneAndStaysPrivate) {
  installStandIn();
  const std::string core = dir + "/core";
  std::ofstream(core) << "old";
  setenv("BKTEST_CORE", core.c_str(), 1);
  BkLogCapture log;
  EXPECT_EQ(bkRtn_SUCCESS, bkStackTraceDumpCoreFile(trace, core.c_str()));
  EXPECT_FALSE(log.has("core already there"));  // removed before gdb ran
  EXPECT_TRUE(log.has(" generate-core-file " + core + "\n"));
  struct stat st;
  ASSERT_EQ(0, stat(core.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BkStackTraceTest, RefusedInputs) {
  installStandIn();
  BkLogCapture log;
  EXPECT_EQ(bkRtn_BADARG, bkStackTraceDumpLogWtGDB(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkStackTraceDumpLogWtDBX(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkStackTraceDumpLogAll(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkStackTraceDumpCoreFile(trace, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkStackTraceDumpCoreFile(nullptr, "/tmp/x"));
  // A name that would end the gdb command line, an empty one, one too long for the script.
  const std::string injected = dir + "/core\nshell touch " + dir + "/owned";
  for (const std::string &name : {injected, std::string(), std::string(300, 'c')})
    EXPECT_EQ(bkRtn_BADARG, trace->dumpCoreFile(name.c_str()));
  EXPECT_FALSE(log.has("standin-gdb"));
  EXPECT_TRUE(log.has("dumpCoreFile: invalid core file name"));
  EXPECT_TRUE(log.has("bkStackTraceDumpCoreFile : invalid input("));

  // No path can be formed: the output is left alone.
  BkStackTrace *untouched = reinterpret_cast<BkStackTrace *>(0x1);
  char empty[] = "";
  char *argv[] = {empty, nullptr};
  EXPECT_EQ(bkRtn_BADVAL, bkStackTraceInit(0, argv, &untouched));
  EXPECT_EQ(bkRtn_BADVAL, bkStackTraceInit(1, nullptr, &untouched));
  EXPECT_EQ(bkRtn_BADVAL, bkStackTraceInit(1, argv, &untouched));
  EXPECT_EQ(reinterpret_cast<BkStackTrace *>(0x1), untouched);

  EXPECT_TRUE(trace->deleteFile((dir + "/missing").c_str()));  // like "rm -f"
  EXPECT_FALSE(trace->deleteFile(nullptr));
  EXPECT_FALSE(trace->chmodFile((dir + "/missing").c_str(), 0600));
  EXPECT_FALSE(trace->dumpLogFromLogFile((dir + "/missing").c_str()));
}

}  // namespace
