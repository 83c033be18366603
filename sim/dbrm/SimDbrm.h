// The database-replication block DBRM's role in the IPC peer stand-in, for tests and the lab:
// it listens as DBRM instance 0 of the own host, records every shadow-table request
// DB_rqExecSql that reaches it, and applies it to a database of the lab through the embedded-SQL
// layer, to the table of the described name: made from the description when it is missing (one
// column per described column, texts and user-defined columns as the text they hold, raw bytes
// as hex), an existing one used as it stands. A row request names its row by cluster and number;
// the stand-in keeps the image each row was inserted with and finds the row in the table by the
// values of its shadow-key columns there, so an update changes every column but the keys. The
// key columns of each row are kept in the database too (table SIM_DBRM_KEYS_), so that a
// stand-in serving another host of the same database hosts, or started again, finds the rows
// it did not insert itself (the standby's after a switch-over). Every
// value is bound, never written into the statement; names go in only as SQL identifiers. A
// request that does not read (short body, lengths that disagree, a column outside the row, no
// shadow key, an unknown table) is counted bad and changes nothing; an update or delete of a row
// never inserted is counted failed. Each row request is answered (DB_rsExecSql, the request's
// head with the outcome): done, or failed when the database refused it or stayed busy for
// kBusyWait seconds.
//
// It writes as a database server does under load: the requests read in one pass of the event
// loop (up to kReadsPerPass from each connection) go in at the end of that pass as one
// transaction on each host (group commit), and each is answered only once that transaction has
// committed. A row the database refuses may end the whole transaction, so a pass with a refused
// statement or a failed commit is rolled back and applied again row by row, each row committed
// and answered alone; a pass that waited out a busy database is answered failed whole (each row
// would wait out the same lock). The SQLite files run in WAL mode with synchronous=NORMAL: a
// commit waits for no disk flush, and a kill of the peers process loses at most the pass in
// flight, whose requests are unanswered and sent again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Dbm/XdiShadow.h"
#include "platform/Xdi/XdiSql.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"

class SimDbrm {
 public:
  // One request as it arrived.
  struct Rx {
    IpcMsgHead mHead;
    XdiRqExecSql mRq;
    std::vector<char> mData;
  };

  SimDbrm() = default;
  ~SimDbrm();
  SimDbrm(const SimDbrm &) = delete;
  SimDbrm &operator=(const SimDbrm &) = delete;

  // Serves DBRM on the stand-in (which must be started): listens as DBRM:0 and follows what
  // the stand-in receives. With a database host, requests are applied on a connection of the
  // embedded-SQL layer to that host (a file of the current driver). False when it cannot.
  bool attach(SimIpcPeer *peer, const char *dbHost = nullptr);
  // The same on each of these hosts, as the database's replication keeps a pair of hosts equal
  // (the lab's database hosts are files that do not replicate themselves).
  bool attach(SimIpcPeer *peer, const std::vector<std::string> &dbHosts);
  void detach();
  // Stopped: the database connections closed and requests dropped unanswered, as with DBRM
  // down; started again: the connections made anew. False when a host cannot be reached.
  void pause();
  bool resume();
  bool paused() const { return mPaused; }
  // The account and port the next attach logs in with ("DBRM" without a password, port 0, by
  // default: the SQLite files take any).
  void setAccount(const std::string &user, const std::string &passwd, uint32_t port) {
    mUser = user;
    mPasswd = passwd;
    mPort = port;
  }
  IpcPhysicalID addr() const { return mAddr; }

  // The latest requests (and the count of all); a load run passes millions.
  SimHistory<Rx> mRx;
  // The last table description each table name came with, however long ago.
  std::map<std::string, Rx> mDescriptions;
  uint32_t mCommits = 0;  // passes that went in as one transaction
  uint32_t mApplied = 0;  // requests that changed the database as asked
  uint32_t mFailed = 0;   // requests that read but that the database refused
  uint32_t mBad = 0;      // requests that did not read
  std::string mLastError;
  bool mAnswer = true;  // answer row requests

  // Requests read from one connection at a time before the loop goes on: a pass's share.
  static constexpr uint32_t kReadsPerPass = 64;

  // Seconds a statement waits for a busy database before it fails (read when connecting).
  static constexpr int kBusyWait = 3;
  int mBusyWait = kBusyWait;

  // The embedded-SQL connection name the stand-in uses (to its first host; "DBRM_C<n>" to the
  // n-th after it).
  static constexpr const char *kConn = "DBRM_C";

 private:
  struct Table {
    XdiTblMeta mMeta;
    std::vector<XdiColMeta> mCols;
    std::map<uint64_t, std::vector<char>> mRows;  // by cluster << 32 | number: the image as kept
  };
  // A request of the pass in flight and where its answer goes.
  struct Pending {
    Rx mRx;
    IpcPhysicalID mAs;
    IpcPhysicalID mSrc;
  };
  void onRx(const SimIpcPeer::Rx &rx);
  // Applies and answers the pass's requests; armed by the first of them.
  void endPass();
  static void sEndPass(BkWorld *world, BkSensorTimer *sensor);
  void dropPass();
  // Every connection into, or out of, one transaction; commit is false at the first host that
  // refuses (the later ones rolled back).
  void begin();
  bool commit();
  void rollback();
  bool reconnect();
  bool apply(const Rx &r);
  bool create(const Rx &r);
  bool row(const Rx &r);
  bool bad(const char *why);
  bool answer(const Pending &p, bool done);
  // Runs the statement on every host; false with mLastError at the first that refuses it.
  bool exec(const std::string &sql, const XdiHostVar *hv, int32_t n);
  // The row's image as far as its key columns go, from the database; false when none is kept.
  bool keptKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                std::vector<char> *img);
  bool keepKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                const std::vector<char> &img);

  bool mLost = false;  // a connection lost its server: made again before the next statement
  std::string mUser = "DBRM";
  std::string mPasswd;
  uint32_t mPort = 0;
  SimIpcPeer *mPeer = nullptr;
  IpcPhysicalID mAddr;
  std::vector<std::string> mConns;  // one connection a database host
  std::vector<std::string> mHosts;
  bool mPaused = false;
  bool mInPass = false;     // a transaction runs: a lost connection is not made again in it
  bool mSqlFailed = false;  // a statement failed since it was last cleared
  std::vector<Pending> mPass;
  BkSensorTimer *mPassTimer = nullptr;
  bool connect();
  std::map<std::string, Table> mTables;
};
