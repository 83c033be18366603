// The library's helpers: the local daemon's connection data and a block's addresses from the
// configuration, whole transfers on a descriptor, and the log line form.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "DbmTestEnv.h"
#include "base/Util/ULogText.h"
#include "platform/Dbm/DbmLog.h"
#include "platform/Dbm/DbmUtil.h"
#include "support/LogCapture.h"

namespace dbmtest {
namespace {

using DbmUtilTest = DbmEnv;

TEST_F(DbmUtilTest, ConnectionDataTakesThePortParameterOrTheDefault) {
  ASSERT_EQ(scfgOpen(), scfgRtnSucc);
  BkIPvMode mode = bkIPvModeAll;
  char host[16] = {};
  uint16_t port = 0;
  uint32_t num = 0;
  ASSERT_EQ(dbmUtilGetConnInfo(&mode, host, &port, &num), uTrue);
  EXPECT_TRUE(std::string(host) == "localhost" || std::string(host) == "localhost6");
  EXPECT_EQ(port, DBM_DEFAULT_PORT);
  EXPECT_EQ(num, 32u);
  ASSERT_TRUE(cfg.addSysParam("DMB_PORT", "11300"));
  ASSERT_EQ(dbmUtilGetConnInfo(&mode, host, &port, &num), uTrue);
  EXPECT_EQ(port, 11300);
  EXPECT_EQ(dbmUtilGetConnInfo(nullptr, host, &port, &num), uFalse);
  scfgClose();
}

TEST_F(DbmUtilTest, BlockInformationFromTheConfiguration) {
  ASSERT_TRUE(cfg.addBlkInst(kHost, kQalm, kInst, BLK_NORM_STS, 0, kQalmPort));
  ASSERT_EQ(scfgOpen(), scfgRtnSucc);
  DbmBlkInfo info;
  memset(&info, 0, sizeof(info));
  ASSERT_EQ(dbmGetBlkInfo("QALM", kInst, &info), uTrue);
  EXPECT_STREQ(info.mBlkName, "QALM");
  EXPECT_EQ(info.mBlkId, kQalm);
  EXPECT_EQ(info.mHostId, kHost);
  EXPECT_STREQ(info.mLocalIp, "127.0.0.2");
  EXPECT_EQ(info.mPort, kQalmPort);
  EXPECT_EQ(dbmGetBlkInfo("NOPE", 0, &info), uFalse);
  scfgClose();
}

TEST(DbmUtil, WholeTransfersOnADescriptor) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string out(100000, 'x');
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>('a' + i % 26);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(sv[0]);
    _exit(dbmWriten(sv[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(sv[1]);
  std::string in(out.size() + 10, '\0');
  // The peer closes after its bytes: the read returns what came.
  EXPECT_EQ(dbmReadn(sv[0], in.data(), in.size()), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(in.substr(0, out.size()), out);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(dbmReadn(sv[0], in.data(), 0), 0);
  close(sv[0]);
  qtest::LogCapture cap;
  EXPECT_EQ(dbmWriten(-1, "a", 1), -1);
  EXPECT_TRUE(cap.has("write error on sfd(-1): Bad file descriptor"));
}

TEST(DbmUtil, LogLinesNameTheOperationAndAreCut) {
  qtest::LogCapture cap;
  dbmLogMsg("f.cpp", 1, "dbmOpen", ulog::APP, ulog::MIN, "%s", "hello");
  g_DbmThrIdPrn = uTrue;
  dbmLogMsg("f.cpp", 1, "dbmOpen", ulog::APP, ulog::MIN, "%s", "again");
  g_DbmThrIdPrn = uFalse;
  std::string big(20000, 'y');
  dbmLogMsg("f.cpp", 1, "dbmOpen", ulog::APP, ulog::MIN, "%s", big.c_str());
  EXPECT_TRUE(cap.has("dbmOpen> hello"));
  EXPECT_TRUE(cap.has("dbmOpen> again [thr#"));
  EXPECT_EQ(cap.text().find(std::string(10240, 'y')), std::string::npos);
  EXPECT_NE(cap.text().find(std::string(10000, 'y')), std::string::npos);
}

// A value a printer showed whole for a line this guard drops (its level off) is held for that
// line alone: it unmasks nothing in the next line written.
TEST(DbmUtil, ALineDroppedByTheGuardEndsTheValuesShownForIt) {
  qtest::LogCapture cap(ulog::DEB3);
  const std::string v = "sip:u:Pw3@h";
  char shown[kULogTextBufLen];
  uLogTextIn("Call-ID", v.data(), v.size(), shown, sizeof(shown));
  DBMLOG(DEB0, "callId(%s)", shown);
  ULOG(APP, DEB3, "Contact: <%s>", v.c_str());
  EXPECT_EQ(cap.text().find("Pw3"), std::string::npos) << cap.text();
}

}  // namespace
}  // namespace dbmtest
