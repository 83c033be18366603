// Shadow-table requests over the direct connection to DBRM: their bodies byte for byte, the
// request numbers, the results before and without a connection, the limits of a message, the
// held connection across an abort, and the stand-in applying them to the database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <thread>
#include <vector>

#include "DbmTestEnv.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcInternal.h"
#include "support/LogCapture.h"

namespace dbmtest {
namespace {

// The binding row of the tests: a text key, a 64-bit number, a 32-bit state and raw bytes.
struct Binding {
  char impu[40];
  uint64_t expires;
  int32_t state;
  uint8_t raw[4];
};

struct Shadow {
  XdiTblMeta tbl;
  std::vector<XdiColMeta> cols;
  Shadow(const char *name, int32_t rowSize) {
    memset(&tbl, 0, sizeof(tbl));
    snprintf(tbl.tblName, sizeof(tbl.tblName), "%s", name);
    tbl.rowMaxCnt = 100;
    tbl.rowSize = rowSize;
  }
  void col(const char *name, XdiColType t, int32_t size, int32_t off, int32_t key = 0) {
    XdiColMeta c;
    memset(&c, 0, sizeof(c));
    snprintf(c.colName, sizeof(c.colName), "%s", name);
    c.colType = t;
    c.colSize = size;
    c.colOffset = off;
    c.colKey = key;
    cols.push_back(c);
    tbl.colCnt = static_cast<int32_t>(cols.size());
  }
  static Shadow binding() {
    Shadow s("SH_BINDING", sizeof(Binding));
    s.col("IMPU", XDI_CT_XC8, 40, offsetof(Binding, impu),
          XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW);
    s.col("EXPIRES", XDI_CT_XUI64, 8, offsetof(Binding, expires));
    s.col("STATE", XDI_CT_XI32, 4, offsetof(Binding, state));
    s.col("RAW", XDI_CT_XUC8, 4, offsetof(Binding, raw));
    return s;
  }
};

// A sender on a plain socket, as a process that dies: authenticated to DBRM, it never reads
// what DBRM answers, so that its close resets the connection.
class RawSender {
 public:
  ~RawSender() { close(); }
  bool connect(uint16_t port) {
    mFd = socket(AF_INET, SOCK_STREAM, 0);
    // Each message leaves at once, as the loop that steps the stand-in does not wait for it.
    const int one = 1;
    if (mFd >= 0) setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return mFd >= 0 && ::connect(mFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  bool send(IpcMsgID id, IpcPhysicalID src, IpcPhysicalID dest, const std::vector<char> &body) {
    std::vector<char> b(IPC_MSG_HEAD_LEN + body.size());
    IpcMsgHead h;
    memset(static_cast<void *>(&h), 0, sizeof(h));
    h.mMsgID = id;
    h.mSrcID.value = src.value;
    h.mDestID.value = dest.value;
    h.mBodyLen = static_cast<uint32_t>(body.size());
    memcpy(b.data(), &h, IPC_MSG_HEAD_LEN);
    if (!body.empty()) memcpy(b.data() + IPC_MSG_HEAD_LEN, body.data(), body.size());
    ipcConnHtoN(b.data());
    return ::send(mFd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  void close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
  }

 private:
  int mFd = -1;
};

template <class T>
std::vector<char> bytes(const T &t) {
  const char *p = reinterpret_cast<const char *>(&t);
  return std::vector<char>(p, p + sizeof(t));
}

class XdiShadowTest : public DbmEnv {
 protected:
  // Shadow requests DBRM received, in order.
  SimHistory<SimDbrm::Rx> &rx() { return dbrm.mRx; }
};

TEST_F(XdiShadowTest, RequestsBeforeAndWithoutAConnectionFailAndAreNotKept) {
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_TRUE(dbrm.attach(&peer, "H1"));
  Shadow s = Shadow::binding();
  Binding b{};
  EXPECT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_CONN_ERROR);
  EXPECT_EQ(xdiInsertShadow(&s.tbl, 1, 1, &b), xdiRtn_CONN_ERROR);
  ASSERT_EQ(xdiConnectShadow(entity, dbrm.addr()), xdiRtn_SUCCESS);
  EXPECT_EQ(g_IpcId.value, entity->mMyPhID.value);
  // Requested, not yet up.
  EXPECT_EQ(xdiDeleteShadow(&s.tbl, 1, 1), xdiRtn_DISCONNECTED);
  EXPECT_EQ(g_SqlId, 2);  // every row request took a number
  ASSERT_TRUE(dbrmUp());
  run(200);
  EXPECT_TRUE(rx().empty());
}

TEST_F(XdiShadowTest, BodiesCarryTheDescriptionAndRowImagesByteForByte) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  // 31 columns and a row of 9,616 bytes.
  Shadow big("SH_BIG", 9616);
  for (int i = 0; i < 31; i++) {
    char name[16];
    snprintf(name, sizeof(name), "C%02d", i);
    big.col(name, XDI_CT_XUI32, 4, i * 4, i == 0 ? XDI_COL_KEY_SHADOW : 0);
  }
  std::vector<char> row(9616);
  for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<char>(i * 7);
  g_SqlId = 41;
  ASSERT_EQ(xdiCreateShadow(&big.tbl, big.cols.data()), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiInsertShadow(&big.tbl, 3, 77, row.data()), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiUpdateShadow(&big.tbl, 3, 77, row.data()), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiDeleteShadow(&big.tbl, 3, 77), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return rx().size() == 4; }));

  const SimDbrm::Rx &c = rx()[0];
  EXPECT_EQ(c.mHead.mMsgID, DB_rqExecSql);
  EXPECT_EQ(c.mHead.mBodyLen, 4760u);  // 156 + 140 + 31 x 144
  EXPECT_EQ(c.mHead.mSrcID.value, me().value);
  EXPECT_EQ(c.mRq.command, XDI_CMD_CREATE_SHADOW);
  EXPECT_STREQ(c.mRq.tblName, "SH_BIG");
  EXPECT_EQ(c.mRq.dataLen, 4604u);
  EXPECT_EQ(memcmp(c.mData.data(), &big.tbl, sizeof(XdiTblMeta)), 0);
  EXPECT_EQ(memcmp(c.mData.data() + 140, big.cols.data(), 31 * 144), 0);

  const XdiCmd cmds[] = {XDI_CMD_INSERT_SHADOW, XDI_CMD_UPDATE_SHADOW, XDI_CMD_DELETE_SHADOW};
  for (int i = 0; i < 3; i++) {
    const SimDbrm::Rx &r = rx()[1 + i];
    EXPECT_EQ(r.mRq.command, cmds[i]);
    EXPECT_EQ(r.mRq.vcId, 3u);
    EXPECT_EQ(r.mRq.rowId, 77u);
    EXPECT_EQ(r.mRq.ipcId.value, me().value);
    EXPECT_EQ(r.mRq.sqlId, 41 + i);
    if (i < 2) {
      EXPECT_EQ(r.mHead.mBodyLen, 9772u);
      EXPECT_EQ(r.mData, row);
    } else {
      EXPECT_EQ(r.mHead.mBodyLen, 156u);
    }
  }
}

TEST_F(XdiShadowTest, ALongRunKeepsTheLatestRequestsTheCountAndEveryDescription) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  const size_t rows = SimHistory<SimDbrm::Rx>::kKeep + 100;
  Binding b{};
  for (size_t i = 0; i < rows; i++) {
    snprintf(b.impu, sizeof(b.impu), "sip:u%zu@x", i);
    ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, static_cast<uint32_t>(i), &b), xdiRtn_SUCCESS);
    if (i % 50 == 49) run(20);
  }
  ASSERT_TRUE(until([&] { return rx().total() == rows + 1; }, 8000));
  EXPECT_EQ(rx().size(), SimHistory<SimDbrm::Rx>::kKeep);
  EXPECT_EQ(rx().back().mRq.rowId, rows - 1);
  EXPECT_EQ(rx().front().mRq.rowId, rows - SimHistory<SimDbrm::Rx>::kKeep);
  // The description has left the latest requests but is still known by its table.
  ASSERT_EQ(dbrm.mDescriptions.count("SH_BINDING"), 1u);
  const SimDbrm::Rx &c = dbrm.mDescriptions.at("SH_BINDING");
  EXPECT_EQ(c.mRq.command, XDI_CMD_CREATE_SHADOW);
  EXPECT_EQ(memcmp(c.mData.data(), &s.tbl, sizeof(XdiTblMeta)), 0);
}

TEST_F(XdiShadowTest, ACreateWithoutAShadowKeyOrPastAMessageSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  Shadow s("SH_NOKEY", 8);
  s.col("A", XDI_CT_XI32, 4, 0, XDI_COL_KEY_PRIMARY);
  s.col("B", XDI_CT_XI32, 4, 4);
  EXPECT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_NOT_EXIST);
  // 451 columns would make a body of 65,240 bytes.
  Shadow wide("SH_WIDE", 4 * 451);
  for (int i = 0; i < 451; i++) {
    char name[16];
    snprintf(name, sizeof(name), "C%d", i);
    wide.col(name, XDI_CT_XI32, 4, i * 4, XDI_COL_KEY_SHADOW);
  }
  EXPECT_EQ(xdiCreateShadow(&wide.tbl, wide.cols.data()), xdiRtn_INVALID_VALUE);
  Shadow fat("SH_FAT", 65000);
  fat.col("A", XDI_CT_XI32, 4, 0, XDI_COL_KEY_SHADOW);
  std::vector<char> row(65000);
  const int32_t before = g_SqlId;
  EXPECT_EQ(xdiInsertShadow(&fat.tbl, 1, 1, row.data()), xdiRtn_INVALID_VALUE);
  EXPECT_EQ(xdiInsertShadow(&fat.tbl, 1, 1, nullptr), xdiRtn_INVALID_VALUE);
  EXPECT_EQ(g_SqlId, before);
  run(300);
  EXPECT_TRUE(rx().empty());
}

TEST_F(XdiShadowTest, TheFilesAsAKillLeavesThemHoldEveryAnsweredRow) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  Binding b{};
  for (uint32_t i = 0; i < 300; i++) {
    snprintf(b.impu, sizeof(b.impu), "sip:u%u@x", i);
    ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, i, &b), xdiRtn_SUCCESS);
    if (i % 20 == 19) run(10);  // several passes
  }
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 301; })) << dbrm.mLastError;
  EXPECT_GT(dbrm.mCommits, 1u);
  // The stand-in's connection still open, its files copied as they are (the log's index
  // left behind, as a killed process's is stale): the copy holds every row.
  for (const char *ext : {".db", ".db-wal"}) {
    std::ifstream in(dir->path() + "/H1" + ext, std::ios::binary);
    std::ofstream out(dir->path() + "/H9" + ext, std::ios::binary);
    out << in.rdbuf();
  }
  EXPECT_EQ(countRows("H9", "SH_BINDING"), 300);
}

// A sender killed with DBRM's answers unread resets the connection: the stand-in's next answer
// fails, and what the sender wrote before it died must still be read and applied.
TEST_F(XdiShadowTest, WhatADeadSenderLeftInTheConnectionIsApplied) {
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_TRUE(dbrm.attach(&peer, "H1")) << dbrm.mLastError;
  const IpcPhysicalID src = ipcMakePhID(kHost, ipcentitytest::kQalm, 3);
  IpcPhysicalID dest = dbrm.addr();
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  RawSender raw;
  ASSERT_TRUE(raw.connect(7200));
  IpcInternalReqAuthType auth;
  memset(static_cast<void *>(&auth), 0, sizeof(auth));
  auth.mAccessID = ipcConnAccessWord(src.value, dest.value, ipcUtilAccessMultiplier());
  ASSERT_TRUE(raw.send(ipcmsgid::_IPC_MSG_ID_REQ_AUTH_, src, dest, bytes(auth)));
  ASSERT_TRUE(until([&] { return peer.authenticated(dbrm.addr()) == 1; }));

  Shadow s = Shadow::binding();
  XdiRqExecSql rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  snprintf(rq.tblName, sizeof(rq.tblName), "%s", "SH_BINDING");
  rq.command = XDI_CMD_CREATE_SHADOW;
  std::vector<char> create = bytes(s.tbl);
  for (const XdiColMeta &c : s.cols) {
    std::vector<char> col = bytes(c);
    create.insert(create.end(), col.begin(), col.end());
  }
  rq.dataLen = static_cast<uint32_t>(create.size());
  std::vector<char> body = bytes(rq);
  body.insert(body.end(), create.begin(), create.end());
  ASSERT_TRUE(raw.send(DB_rqExecSql, src, dest, body));
  auto row = [&](uint32_t id) {
    Binding b{};
    snprintf(b.impu, sizeof(b.impu), "sip:u%u@x", id);
    rq.command = XDI_CMD_INSERT_SHADOW;
    rq.vcId = 1;
    rq.rowId = id;
    rq.sqlId = static_cast<int32_t>(id);
    rq.dataLen = sizeof(b);
    std::vector<char> r = bytes(rq);
    std::vector<char> d = bytes(b);
    r.insert(r.end(), d.begin(), d.end());
    return r;
  };
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 1; })) << dbrm.mLastError;
  // Row 1 applied and answered (the answer left unread), row 2 sent, then the sender dies.
  ASSERT_TRUE(raw.send(DB_rqExecSql, src, dest, row(1)));
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 2; })) << dbrm.mLastError;
  ASSERT_TRUE(raw.send(DB_rqExecSql, src, dest, row(2)));
  raw.close();
  EXPECT_FALSE(dbrm.drained());
  // The stand-in writes to the connection before it reads again, as an answer of a pass does:
  // the write fails on the reset.
  XdiRsExecSql rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  IpcMsgHead head;
  memset(static_cast<void *>(&head), 0, sizeof(head));
  head.mMsgID = DB_rsExecSql;
  head.mSrcID.value = dbrm.addr().value;
  head.mDestID.value = src.value;
  head.mBodyLen = sizeof(rs);
  EXPECT_FALSE(peer.sendAs(dbrm.addr(), head, &rs));
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 3; })) << dbrm.mApplied << " applied";
  EXPECT_EQ(countRows("H1", "SH_BINDING"), 2);
  EXPECT_TRUE(dbrm.drained());
}

TEST_F(XdiShadowTest, RowsLandInTheDatabaseWithEveryValueBound) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  Binding a{};
  snprintf(a.impu, sizeof(a.impu), "%s", "sip:o'hara@example.com");  // a quote stays a value
  a.expires = 0xFFFFFFFFFFFFFFF0ull;
  a.state = -2;
  memcpy(a.raw, "\x01\xAB\x00\xFF", 4);
  Binding b = a;
  snprintf(b.impu, sizeof(b.impu), "%s", "sip:bob@example.com");
  ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, 10, &a), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, 11, &b), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 3; })) << dbrm.mApplied << " applied";
  EXPECT_EQ(countRows("H1", "SH_BINDING"), 2);
  EXPECT_EQ(countRows("H1",
                      "SH_BINDING WHERE IMPU = 'sip:o''hara@example.com' AND "
                      "STATE = -2 AND RAW = '01AB00FF' AND EXPIRES = -16"),
            1);

  // The request's cluster and number name the row; an update image's key carries nothing.
  b.state = 5;
  memset(b.impu, 0, sizeof(b.impu));
  ASSERT_EQ(xdiUpdateShadow(&s.tbl, 1, 11, &b), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiDeleteShadow(&s.tbl, 1, 10), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 5; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_BINDING"), 1);
  EXPECT_EQ(countRows("H1", "SH_BINDING WHERE IMPU = 'sip:bob@example.com' AND STATE = 5"), 1);
  EXPECT_EQ(dbrm.mBad, 0u);
  EXPECT_EQ(dbrm.mFailed, 0u);

  // Described again when the link comes back, the table keeps its rows and the stand-in knows
  // them; a row never inserted cannot be changed or deleted.
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  b.state = 6;
  ASSERT_EQ(xdiUpdateShadow(&s.tbl, 1, 11, &b), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiUpdateShadow(&s.tbl, 1, 12, &b), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiDeleteShadow(&s.tbl, 2, 11), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 7 && dbrm.mFailed == 2; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_BINDING WHERE IMPU = 'sip:bob@example.com' AND STATE = 6"), 1);
  EXPECT_EQ(countRows("H1", "SH_BINDING"), 1);
}

// A host the stand-in cannot reach at its start (a server slow to take sessions on a loaded
// machine) is tried again a second apart, a line for each failed try, until it can or its bound
// runs out.
TEST_F(XdiShadowTest, AHostUnreachableAtTheStartFailsOnlyOnceItsBoundRunsOut) {
  ASSERT_NO_FATAL_FAILURE(ready());
  dbrm.mConnectWait = 0;
  EXPECT_FALSE(dbrm.attach(&peer, std::vector<std::string>{"H1", "H2"}));
  EXPECT_NE(dbrm.mLastError.find("H2: "), std::string::npos) << dbrm.mLastError;
  EXPECT_NE(dbrm.mLastError.find("(1 tries in 0 s)"), std::string::npos) << dbrm.mLastError;
}

TEST_F(XdiShadowTest, AHostUnreachableAtTheStartIsTriedAgainUntilItAnswers) {
  ASSERT_NO_FATAL_FAILURE(ready());
  dbrm.mConnectWait = 60;
  testing::internal::CaptureStderr();
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    makeHost("H2");
  });
  const bool ok = dbrm.attach(&peer, std::vector<std::string>{"H1", "H2"});
  later.join();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << dbrm.mLastError;
  EXPECT_NE(err.find("dbrm: not connected (try 1): H2: "), std::string::npos) << err;
}

TEST_F(XdiShadowTest, OnTwoHostsEachRequestChangesBoth) {
  makeHost("H2");
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_TRUE(dbrm.attach(&peer, std::vector<std::string>{"H1", "H2"})) << dbrm.mLastError;
  IpcID id = scfgMakeIpcID(kHost, ipcentitytest::kQalm, ipcentitytest::kInst);
  ASSERT_EQ(dbmOpen(world, entity, "QALM", ipcentitytest::kInst, id, uTrue), dbmRtn_SUCCESS);
  ASSERT_TRUE(dbrmUp());
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  Binding a{};
  snprintf(a.impu, sizeof(a.impu), "%s", "sip:alice@example.com");
  Binding b = a;
  snprintf(b.impu, sizeof(b.impu), "%s", "sip:bob@example.com");
  ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, 1, &a), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, 2, &b), xdiRtn_SUCCESS);
  b.state = 7;
  ASSERT_EQ(xdiUpdateShadow(&s.tbl, 1, 2, &b), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiDeleteShadow(&s.tbl, 1, 1), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 5; })) << dbrm.mLastError;
  for (const char *h : {"H1", "H2"}) {
    EXPECT_EQ(countRows(h, "SH_BINDING"), 1) << h;
    EXPECT_EQ(countRows(h, "SH_BINDING WHERE IMPU = 'sip:bob@example.com' AND STATE = 7"), 1) << h;
  }
  EXPECT_EQ(dbrm.mFailed, 0u);
}

TEST_F(XdiShadowTest, RowsGoToATableOfThatNameAlreadyThere) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  // The application's own table, with a column the description does not name.
  ASSERT_EQ(dbrmSql(0,
                    "CREATE TABLE SH_BINDING (IMPU VARCHAR(39), EXPIRES NUMERIC(20), "
                    "STATE NUMERIC(10), RAW VARCHAR(8), NOTE VARCHAR(8) NULL, "
                    "PRIMARY KEY (IMPU))"),
            XDI_SQL_SUCCESS)
      << dbrmError;
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  Binding a{};
  snprintf(a.impu, sizeof(a.impu), "%s", "sip:alice@example.com");
  a.state = 1;
  ASSERT_EQ(xdiInsertShadow(&s.tbl, 1, 3, &a), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 2; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_BINDING WHERE IMPU = 'sip:alice@example.com' AND NOTE IS NULL"), 1);
  EXPECT_EQ(dbrm.mFailed, 0u);
}

TEST_F(XdiShadowTest, AnAbortedConnectionIsReusedNotMultiplied) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  IpcConn *held = g_IpcConnDbrm;
  // The frame asks again when the connection is aborted.
  ipcSetEventMon(
      [](IpcEntity *e, IpcConn *c, IpcConnState st) {
        if (c == g_IpcConnDbrm && st == IpcConnState_ABORT)
          xdiConnectShadow(e, g_DbmEntity->mDbrmDstId);
      },
      entity);
  peer.drop(dbrm.addr());
  run(200);
  EXPECT_EQ(g_IpcConnDbrm, held);
  Shadow s = Shadow::binding();
  EXPECT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_DISCONNECTED);
  // The messaging layer brings it back after 5 seconds: one connection, not two.
  ASSERT_TRUE(until([&] { return peer.authenticated(dbrm.addr()) == 1; }, 8000));
  run(6000);
  EXPECT_EQ(peer.authenticated(dbrm.addr()), 1u);
  EXPECT_EQ(g_IpcConnDbrm, held);
  EXPECT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  // A second request while it stands keeps it too.
  EXPECT_EQ(xdiConnectShadow(entity, g_DbmEntity->mDbrmDstId), xdiRtn_SUCCESS);
  run(300);
  EXPECT_EQ(peer.authenticated(dbrm.addr()), 1u);
}

TEST_F(XdiShadowTest, TheStandInRefusesRequestsThatDoNotRead) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  Shadow s = Shadow::binding();
  ASSERT_EQ(xdiCreateShadow(&s.tbl, s.cols.data()), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 1; }));

  struct Case {
    const char *why;
    void (*make)(XdiRqExecSql *, std::vector<char> *);
    uint32_t bodyLen;  // 0: as built
  };
  const Case cases[] = {
      {"dataLen disagrees", [](XdiRqExecSql *rq, std::vector<char> *) { rq->dataLen = 9999; }, 0},
      {"short body", [](XdiRqExecSql *, std::vector<char> *) {}, 100},
      {"table name",
       [](XdiRqExecSql *rq, std::vector<char> *) {
         snprintf(rq->tblName, sizeof(rq->tblName), "%s", "SH_BINDING; DROP TABLE SH_BINDING");
       },
       0},
      {"unknown table",
       [](XdiRqExecSql *rq, std::vector<char> *) {
         snprintf(rq->tblName, sizeof(rq->tblName), "%s", "SH_OTHER");
       },
       0},
      {"row size",
       [](XdiRqExecSql *rq, std::vector<char> *d) {
         d->resize(8);
         rq->dataLen = 8;
       },
       0},
  };
  for (const Case &c : cases) {
    XdiRqExecSql rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.command = XDI_CMD_INSERT_SHADOW;
    snprintf(rq.tblName, sizeof(rq.tblName), "%s", "SH_BINDING");
    std::vector<char> data(sizeof(Binding));
    rq.dataLen = static_cast<uint32_t>(data.size());
    c.make(&rq, &data);
    memcpy(g_IpcMsg->mBody, &rq, sizeof(rq));
    memcpy(g_IpcMsg->mBody + sizeof(rq), data.data(), data.size());
    uint32_t len = c.bodyLen != 0 ? c.bodyLen : static_cast<uint32_t>(sizeof(rq) + data.size());
    ASSERT_EQ(xdiSendIpcMsg(DB_rqExecSql, static_cast<uint16_t>(len), g_IpcConnDbrm, g_IpcMsg),
              uTrue);
  }
  ASSERT_TRUE(until([&] { return dbrm.mBad == 5; })) << dbrm.mLastError;
  EXPECT_EQ(dbrm.mApplied, 1u);
  EXPECT_EQ(countRows("H1", "SH_BINDING"), 0);
  EXPECT_EQ(xdiSendIpcMsg(DB_rqExecSql, 156, nullptr, g_IpcMsg), uFalse);
}

}  // namespace
}  // namespace dbmtest
