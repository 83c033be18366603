// The binding table's hot paths: one row inserted and deleted on the SQL path (a SQLite file
// in a temporary folder), the shadow image of a row built for DBRM, and a shadow insert kept
// for DBRM's answer (no link: the request is built and kept, then the queue is emptied), and
// the steady state of the keep: a shadow insert kept, then DBRM's answer that it is done.
// Logging stays off.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/TBL_REG_BINDING.h"
#include "base/Util/ULog.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"

namespace {

TBL_REG_BINDING *row() {
  static TBL_REG_BINDING r;
  static bool made = false;
  if (!made) {
    memset(static_cast<void *>(&r), 0, sizeof(r));
    r.VCID = 5;
    snprintf(r.aor, sizeof(r.aor), "%s", "sip:alice@ims.example");
    snprintf(r.canContact, sizeof(r.canContact), "%s", "sip:alice@10.1.1.1:5060");
    snprintf(r.contact, sizeof(r.contact), "%s", "<sip:alice@10.1.1.1:5060>;expires=3600");
    snprintf(r.sipCallId, sizeof(r.sipCallId), "%s", "a84b4c76e66710@pc33.example");
    snprintf(r.prid, sizeof(r.prid), "%s", "alice@ims.example");
    r.flags.isAuthed = 1;
    r.assocUriList.mAssocUriCnt = 2;
    r.multiAuthInfo.mAuthItemNum = 1;
    r.multiAuthInfo.mAuthInfo[0].mAlg = sipDigestAlg_MD5;
    r.qval = 0.5f;
    made = true;
  }
  return &r;
}

// A database host in a fresh folder, the main connection on it and the table of cluster 5.
bool openDb() {
  static bool done = false;
  if (done) return true;
  g_logLev = 0;
  static char tmpl[] = "/tmp/QalmRegDataBench.XXXXXX";
  char *dir = mkdtemp(tmpl);
  if (dir == nullptr) return false;
  // The folder goes at exit, with the database and its journal files.
  atexit([] {
    xdiSqlDisconnectAll();
    for (const char *f : {"/H1.db", "/H1.db-wal", "/H1.db-shm"})
      unlink((std::string(tmpl) + f).c_str());
    rmdir(tmpl);
  });
  std::string path = std::string(dir) + "/H1.db";
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fclose(f);
  static XdiSqliteDriver driver(dir);
  xdiSqlSetDriver(&driver);
  XdiConnScfg &c = gXdiConn.mConnScfg;
  snprintf(c.mUserId, sizeof(c.mUserId), "%s", "QALM");
  snprintf(c.mDbHost[0], sizeof(c.mDbHost[0]), "%s", "H1");
  snprintf(c.mDbHost[1], sizeof(c.mDbHost[1]), "%s", "H1");
  c.mDbPort = 20300;
  gXdiConn.mRepCnt = 1;
  gXdiConn.mIsValid = uTrue;
  if (gXdiConn.mEstablishDbConn(uFalse) != 1) return false;
  char create[4096];
  TBL_REG_BINDING::sCreateTableText(5, create, sizeof(create));
  done = xdiAltibaseSQLExecute(XdiString(create)) == xdiRtn_SUCCESS;
  return done;
}

void BM_RowInsertDeleteSql(benchmark::State &state) {
  if (!openDb()) {
    state.SkipWithError("no database");
    return;
  }
  TBL_REG_BINDING *r = row();
  uint64_t id = 0x0500000000000001ull;
  for (auto _ : state) {
    r->bindId = id;
    r->mRowId = static_cast<uint32_t>(id);
    if (r->mInsert(5) != xdiRtn_SUCCESS || r->mDelete(5, regBindCondBindId(id)) != xdiRtn_SUCCESS) {
      state.SkipWithError("statement failed");
      break;
    }
    id++;
  }
}
BENCHMARK(BM_RowInsertDeleteSql);

void BM_ShadowRowBuild(benchmark::State &state) {
  TBL_REG_BINDING *r = row();
  for (auto _ : state) {
    r->mFillShadow(&TBL_REG_BINDING_SHADOW, true);
    benchmark::DoNotOptimize(TBL_REG_BINDING_SHADOW.multiAuthInfo[0]);
  }
}
BENCHMARK(BM_ShadowRowBuild);

void BM_ShadowInsertKept(benchmark::State &state) {
  g_logLev = 0;
  TBL_REG_BINDING *r = row();
  r->bindId = 0x0500000000000001ull;
  r->mRowId = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r->mInsertShadow(5));
    xdiShadowKeepResetForTest();
  }
}
BENCHMARK(BM_ShadowInsertKept);

void BM_ShadowInsertAnswered(benchmark::State &state) {
  g_logLev = 0;
  xdiShadowKeepResetForTest();
  TBL_REG_BINDING *r = row();
  r->bindId = 0x0500000000000001ull;
  r->mRowId = 1;
  std::unique_ptr<IpcMsg> answer(new IpcMsg);
  answer->mHead.mMsgID = DB_rsExecSql;
  answer->mHead.mBodyLen = sizeof(XdiRsExecSql);
  XdiRsExecSql rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.command = XDI_CMD_INSERT_SHADOW;
  snprintf(rs.tblName, sizeof(rs.tblName), "TBL_REG_BINDING_%u", static_cast<unsigned>(r->VCID));
  rs.vcId = static_cast<uint8_t>(r->VCID);
  rs.rowId = r->mRowId;
  rs.result = XDI_RS_EXEC_SQL_OK;
  for (auto _ : state) {
    r->mInsertShadow(5);
    rs.sqlId = g_SqlId - 1;
    memcpy(answer->mBody, &rs, sizeof(rs));
    xdiShadowKeepAnswer(nullptr, nullptr, answer.get(), nullptr);
  }
  if (xdiShadowKeptCount() != 0) state.SkipWithError("a request was not confirmed");
  xdiShadowKeepResetForTest();
}
BENCHMARK(BM_ShadowInsertAnswered);

}  // namespace
