// A host for the database-status client and the shadow tables: the messaging fixture's host
// (IPC peer stand-in, relays, moved clock) with the database-status block DBHA added to its
// topology, the configuration segment naming DBHA and DBRM for the client's look-ups, the
// database access layer on SQLite files in a fresh directory (hosts H1 and H2), and the DBRM
// role of the stand-in applying shadow requests to host H1.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "IpcEntityEnv.h"
#include "XdiTestUtil.h"
#include "platform/Dbm/DbmApp.h"
#include "platform/Dbm/DbmEntity.h"
#include "platform/Dbm/XdiShadow.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/dbrm/SimDbrm.h"
#include "support/LogFixture.h"

namespace dbmtest {

using namespace ipcentitytest;

constexpr xBlockID kDbha = 10;

// The database layer's settings and reset, as its own tests make them.
struct XdiSetup : xditest::XdiFixture {
  using XdiFixture::resetLayer;
  using XdiFixture::setSettings;
};

// What the frame's handler saw.
struct Events {
  std::vector<DbmEvent> seen;
  std::vector<void *> users;
};
inline Events *gEvents = nullptr;

// The process frame's handler: log, then the status-change reaction.
inline void frameHandler(DbmEvent *ev) {
  gEvents->seen.push_back(*ev);
  gEvents->users.push_back(ev->mUserPtr);
  dbmHndEvent(ev);
}

class DbmEnv : public IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped()) return;
    gEvents = &events;
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE DBHA");
    env("B_DBHA", "10 7400 0");
    env(std::string("H_") + kMyHost, "1 6 7 2 3 9 8 10");
    ipcUtilConfigResetForTest();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(kHost, kMyHost));
    ASSERT_TRUE(cfg.addBlock(ipcentitytest::kQalm, "QALM", 3, 30000));
    ASSERT_TRUE(cfg.addBlock(kDbrm, "DBRM", 0, 7200));
    ASSERT_TRUE(cfg.addBlock(kDbha, "DBHA", 0, 7400));
    ASSERT_TRUE(cfg.addLinkSet(1, "IPC", kHost, 4, bkIPvModeV4, "127.0.0.2"));
    dir = new qtest::TempWorkDir();
    XdiSetup::resetLayer();
    sqlite = new XdiSqliteDriver(dir->path().c_str());
    xdiSqlSetDriver(sqlite);
    XdiSetup::setSettings("H1", "H2");
    makeHost("H1");
    xdiShadowResetForTest();
  }
  void TearDown() override {
    dbrm.detach();
    dbmClose();
    xdiShadowResetForTest();
    XdiSetup::resetLayer();
    delete sqlite;
    sqlite = nullptr;
    delete dir;
    dir = nullptr;
    gEvents = nullptr;
    IpcEntityEnv::TearDown();
    cfg.close();
  }

  void makeHost(const std::string &host) {
    std::string path = dir->path() + "/" + host + ".db";
    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  void dropHost(const std::string &host) {
    ::unlink((dir->path() + "/" + host + ".db").c_str());
    ::unlink((dir->path() + "/" + host + ".db-wal").c_str());
    ::unlink((dir->path() + "/" + host + ".db-shm").c_str());
  }

  // The entity up, the client open with the frame's handler, and the DBRM role served.
  void opened(Boolean reqDbrm = uTrue, bool reg = true) {
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_TRUE(dbrm.attach(&peer, "H1")) << dbrm.mLastError;
    IpcID id = scfgMakeIpcID(kHost, ipcentitytest::kQalm, ipcentitytest::kInst);
    ASSERT_EQ(dbmOpen(world, entity, "QALM", ipcentitytest::kInst, id, reqDbrm), dbmRtn_SUCCESS);
    if (reg) {
      ASSERT_EQ(dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, frameHandler, nullptr), dbmRtn_SUCCESS);
    }
  }
  bool dbrmUp() {
    return until([&] {
      return g_IpcConnDbrm != nullptr && g_IpcConnDbrm->mState() == IpcConnState_CONNECTED &&
             peer.authenticated(dbrm.addr()) == 1;
    });
  }

  // A DB_rsDbmOp from DBHA, arriving through relay channel 0.
  bool sendStatus(DbmStatus oldSt, DbmStatus curSt, uint16_t hostIdx,
                  DbmEventType type = dbmEventType_DB_STATUS_CHANGED, uint32_t bodyLen = 32) {
    IpcMsg *m = new IpcMsg;
    memset(static_cast<void *>(m), 0, sizeof(*m));
    m->mHead.mMsgID = DB_rsDbmOp;
    m->mHead.mSrcID.value = ipcMakePhID(kHost, kDbha, 0).value;
    m->mHead.mDestID.value = me().value;
    m->mHead.mBodyLen = bodyLen;
    DbmEvent ev;
    memset(&ev, 0, sizeof(ev));
    ev.mType = type;
    ev.u.mStatus.mDbHostIdx = hostIdx;
    ev.u.mStatus.mOldStatus = oldSt;
    ev.u.mStatus.mCurStatus = curSt;
    memcpy(m->mBody, &ev, sizeof(ev));
    bool ok = peer.sendAs(peer.rdmID(0), m);
    delete m;
    return ok;
  }

  // Rows of a table in a host's file, through a connection of its own.
  int64_t countRows(const char *host, const std::string &where) {
    std::string opt = std::string("DSN=") + host + ";CONNTYPE=1;PORT_NO=0;TIMEOUT=1";
    if (xdiSqlConnect("CHECK_C", "QALM", "", opt.c_str()) != XDI_SQL_SUCCESS) return -1;
    int64_t n = -1;
    XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
    std::string q = "SELECT COUNT(*) FROM " + where;
    if (xdiSqlSelectOne("CHECK_C", q.c_str(), nullptr, 0, &out, 1) != XDI_SQL_SUCCESS) n = -1;
    xdiSqlDisconnect("CHECK_C");
    return n;
  }

  // A statement on DBRM's own connection to its n-th host (on that host's thread), with out a
  // query of one integer; the completion code, the message in dbrmError.
  int32_t dbrmSql(size_t n, const char *sql, int64_t *out = nullptr) {
    int32_t rc = XDI_SQL_ERROR;
    dbrmError = "no such host";
    dbrm.onHost(n, [&](XdiSqlSession *session) {
      XdiSqlStatus st{};
      if (session == nullptr) {
        dbrmError = "not connected";
      } else if (out == nullptr) {
        rc = session->mExecImmediate(sql, &st);
      } else if (XdiSqlStmt *stmt = session->mPrepare(sql, &st)) {
        XdiHostVar hv = xdiHv(out, xdiHvDir_Out);
        rc = stmt->mOpen(nullptr, 0, &st);
        if (rc == XDI_SQL_SUCCESS) rc = stmt->mFetch(&hv, 1, &st);
        stmt->mClose();
        delete stmt;
      } else {
        rc = st.mCode;
      }
      if (session != nullptr) dbrmError = st.mMessage;
    });
    return rc;
  }

  SimCfgWriter cfg;
  std::string dbrmError;
  qtest::TempWorkDir *dir = nullptr;
  XdiSqliteDriver *sqlite = nullptr;
  SimDbrm dbrm;
  Events events;
};

}  // namespace dbmtest
