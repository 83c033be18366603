// The database-replication block DBRM's role in the IPC peer stand-in, for tests and the lab:
// it listens as DBRM instance 0 of the own host, records every shadow-table request
// DB_rqExecSql that reaches it, and applies it to a database of the lab through the embedded-SQL
// layer's driver, to the table of the described name: made from the description when it is missing
// (one column per described column, texts and user-defined columns as the text they hold, raw bytes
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
// loop (up to kReadsPerPass from each connection) go in as one transaction on each host (group
// commit), and each is answered only once every host has committed it. The database hosts are
// separate servers: each host's transactions run on a thread of its own, with its own
// connection and its own view of the tables, so that their work does not sit on the loop's
// core. With mOverlap the loop hands a pass over at its end, goes on serving, and answers the
// pass, in order, once every host is done (requests that arrive meanwhile make the next pass,
// kPassMax requests at most a pass);
// without, it waits for the hosts at the pass's end (for mWaitMs at most). A row the database
// refuses may end the whole transaction, so a host's pass with a refused statement or a failed
// commit is rolled back and applied again row by row on that host, each row committed alone; a
// pass that waited out a busy database is answered failed whole (each row would wait out the
// same lock). A row
// is answered done when every host applied it; one that a host refused is sent again by the
// application and applies again as it applied the first time (an insert replaces the row). The
// SQLite files run in WAL mode with synchronous=NORMAL: a commit waits for no disk flush, and a
// kill of the peers process loses at most the passes in flight, whose requests are unanswered
// and sent again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

  SimDbrm();
  ~SimDbrm();
  SimDbrm(const SimDbrm &) = delete;
  SimDbrm &operator=(const SimDbrm &) = delete;

  // Serves DBRM on the stand-in (which must be started): listens as DBRM:0 and follows what
  // the stand-in receives. With a database host, requests are applied to that host (a file of
  // the current driver) on a connection of the stand-in's own. False when it cannot.
  bool attach(SimIpcPeer *peer, const char *dbHost = nullptr);
  // The same on each of these hosts, as the database's replication keeps a pair of hosts equal
  // (the lab's database hosts are files that do not replicate themselves).
  bool attach(SimIpcPeer *peer, const std::vector<std::string> &dbHosts);
  void detach();
  // Stopped: the database connections closed and requests dropped unanswered, as with DBRM
  // down; started again: the connections made anew. False when a host cannot be reached within
  // mConnectWait.
  void pause();
  bool resume();
  bool paused() const { return mPaused; }
  // Every request that reached DBRM is applied and answered (or dropped while stopped): none
  // waits in its connections, in a pass being read or with the hosts.
  bool drained() const;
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
  uint32_t mCommits = 0;  // passes that went in as one transaction on every host
  uint32_t mApplied = 0;  // requests that changed the database as asked
  uint32_t mFailed = 0;   // requests that read but that the database refused
  uint32_t mBad = 0;      // requests that did not read
  std::string mLastError;
  bool mAnswer = true;  // answer row requests
  // Held: requests are read and kept, none applied (a DBRM far behind its database); release()
  // applies what was kept, in order, and the next ones as they come.
  bool mHold = false;
  void release();
  // The loop goes on serving while the hosts' threads apply a pass, and answers it at a later
  // pass (the lab). Off: the loop waits for them at the pass's end, as tests that step the loop
  // without waiting want.
  bool mOverlap = false;
  // Without overlap, the longest the loop waits for the hosts at a pass's end (negative: as long
  // as they take); a pass they have not finished by then is answered once they have, as with
  // overlap, so that a hung database does not stop the loop (the lab).
  int mWaitMs = -1;

  // Requests read from one connection at a time before the loop goes on: a pass's share.
  static constexpr uint32_t kReadsPerPass = 64;
  // Requests of one pass at most: a backlog (requests that came while a pass was in flight or
  // while held) goes in passes of this size, each committed on its own.
  static constexpr size_t kPassMax = 64;

  // Seconds a host's connection is tried again (a second apart) before attach or resume give up.
  int mConnectWait = 30;

  // Seconds a statement waits for a busy database before it fails (read when connecting).
  static constexpr int kBusyWait = 3;
  int mBusyWait = kBusyWait;

  // Runs fn on the n-th host's thread with its connection (null while the host is away), after
  // the pass that thread applies, and returns when it ran; false when there is no such host.
  bool onHost(size_t n, const std::function<void(XdiSqlSession *)> &fn);

 private:
  class Host;  // one database host's writer and its thread
  // A request of a pass and where its answer goes.
  struct Pending {
    Rx mRx;
    IpcPhysicalID mAs;
    IpcPhysicalID mSrc;
  };
  using Pass = std::vector<Pending>;
  void onRx(const SimIpcPeer::Rx &rx);
  // Hands the pass read so far to every host's thread, unless one is still in flight; armed by
  // the first request of a loop pass.
  void endPass();
  static void sEndPass(BkWorld *world, BkSensorTimer *sensor);
  // A host's thread is done: once every one is, the pass in flight is counted and answered.
  static void sHostDone(BkWorld *world, BkSensorRdFd *sensor);
  void finishPass();
  // The pass in flight waited for and dropped unanswered, as is the one being read.
  void dropPass();
  bool answer(const Pending &p, bool done);
  bool connect();
  void disconnect();

  std::string mUser = "DBRM";
  std::string mPasswd;
  uint32_t mPort = 0;
  SimIpcPeer *mPeer = nullptr;
  IpcPhysicalID mAddr;
  std::vector<std::string> mHosts;
  std::vector<std::unique_ptr<Host>> mWriters;  // one a database host, while connected
  std::vector<std::unique_ptr<Host>> mLeft;     // busy at a disconnect: end their pass alone
  bool mFresh = false;                          // a writer took the place of one left
  bool mPaused = false;
  Pass mPass;                           // being read
  std::shared_ptr<const Pass> mFlight;  // handed to the hosts' threads
  BkSensorTimer *mPassTimer = nullptr;
  int mDoneFd = -1;  // written by a host's thread when it is done
  BkSensorRdFd *mDoneSensor = nullptr;
};
