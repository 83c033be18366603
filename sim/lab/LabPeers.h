// Every peer role of a lab in one process on one event world, each switchable: the HA daemon,
// the IPC manager and relays with the blocks they terminate (VEVE answering from the lab file's
// subscribers, VARA printing a line per charging record, NRCM routing by the file's rules,
// TRCB, NRSH, DBHA terminated, and DBRM applying shadow rows to both database hosts, each host on
// a thread of its own), the load distributor with its UDP bridges, the OAM centre and the sync
// server. A control socket in the lab directory takes one command a line and answers one line
// ("ok ..." or "error: ...").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Bk/BkWorld.h"
#include "platform/Ha/HaShm.h"
#include "sim/lab/LabFile.h"

// An HA state by its name (ACTIVE, STANDBY, ACT_ALONE, SBY_ALONE, UNKNOWN); false for another.
bool labHaStatus(const std::string &name, HaStatus *out);

class SimHaDaemon;
class SimIpcPeer;
class SimTrcb;
class SimNrcm;
class SimVeve;
class SimVara;
class SimNrsh;
class SimDbrm;
class SimSld;
class SimOamCentre;
class SimSyncServer;
class SimSyncMate;

class LabPeers {
 public:
  // A role as help lists it: its name, what it plays and whether it is one the ipc role
  // carries (off while ipc is off, switched on again by "start").
  struct Role {
    const char *mName;
    const char *mWhat;
    bool mWithIpc;
  };
  // Every role, in the order they start; the lab knows no other.
  static const std::vector<Role> &roles();
  // Their names, in the same order.
  static const std::vector<std::string> &roleNames();
  // The roles, one a line with what each plays, as help lists them after the commands.
  static std::string roleList();

  explicit LabPeers(BkWorld *world);
  ~LabPeers();
  LabPeers(const LabPeers &) = delete;
  LabPeers &operator=(const LabPeers &) = delete;

  // Starts every role not in off, then the control socket <dir>/peers.sock (the lab's
  // segments must be provisioned). False with *err, nothing left running.
  bool start(const LabFile &f, const std::string &dir, const std::vector<std::string> &off,
             std::string *err);
  void stop();
  // Two hosts: the sync role also sends each element the process changes to the other host's
  // sync role (its socket matePath) and writes the other's into this host's segments (taken on
  // listenPath, the owner's alone). Set before start.
  bool setSyncMate(const std::string &listenPath, const std::string &matePath, std::string *err);
  // Two hosts: the other host's control socket. A server made active here waits until the
  // other host's DBRM has applied every row request that reached it, so that a take-over that
  // loads the database finds the rows of every binding the mate answered.
  void setMateControl(const std::string &path) { mMateControl = path; }
  // One command line to a lab's control socket and its answer, without its last line feed;
  // false (errno set) when the socket cannot be reached.
  static bool ask(const std::string &socketPath, const std::string &line, std::string *answer);

  // A control command as help lists it: its name, its arguments and what it does.
  struct Command {
    const char *mName;
    const char *mArgs;
    const char *mWhat;
    std::string (LabPeers::*mRun)(const std::string &a, const std::string &b);
  };
  // Every control command; the dispatcher knows no other.
  static const std::vector<Command> &commands();
  // The commands, one a line with their arguments, as "help" answers (after its "ok" line).
  static std::string commandList();
  // One control command line; the answer without its last line feed: "ok ..." or "error: ...".
  std::string command(const std::string &line);

  bool on(const std::string &role) const;
  const std::string &socketPath() const { return mSockPath; }
  // Ports as they were bound (0 where the role is off).
  unsigned short haPort() const;
  unsigned short oamcPort() const;
  unsigned short syncPort() const;
  // Where VARA's lines go (standard output by default).
  std::function<void(const std::string &)> mOut;

  // Control-socket callbacks.
  void onAccept();
  void onClient(int fd);
  void onClientWritable(int fd);
  void onFlush();

 private:
  bool startRole(const std::string &role, std::string *err);
  // The IPC roles served on the stand-in; withTrcb false leaves the trace manager's as it is
  // (the first one started, under the others' handlers), so that a restart of another role
  // does not forget what the process registered with it.
  void ipcRolesDown(bool withTrcb = true);
  bool ipcRolesUp(std::string *err, bool withTrcb = true);
  std::string bindings(const std::string &table, bool all);
  std::string cmdHelp(const std::string &a, const std::string &b);
  std::string cmdStatus(const std::string &a, const std::string &b);
  std::string cmdCounts(const std::string &a, const std::string &b);
  std::string cmdStop(const std::string &a, const std::string &b);
  std::string cmdStart(const std::string &a, const std::string &b);
  std::string cmdHa(const std::string &a, const std::string &b);
  std::string cmdHamode(const std::string &a, const std::string &b);
  std::string cmdHoststate(const std::string &a, const std::string &b);
  std::string cmdBindings(const std::string &a, const std::string &b);
  std::string cmdDrained(const std::string &a, const std::string &b);
  std::string cmdDbrm(const std::string &a, const std::string &b);
  std::string cmdVeve(const std::string &a, const std::string &b);
  std::string cmdNotify(const std::string &a, const std::string &b);
  // Waits up to kLabMateFlushMs for the mate's DBRM to be drained; the line that says how it
  // ended.
  std::string awaitMateDbrm();
  std::string clients() const;
  // The block's instances of this host made reachable in the IPC segment, or taken out.
  bool reachable(const char *blkName, bool live);
  void closeClient(int fd);
  // Standard output written within a few milliseconds (a one-shot timer), not at each line.
  void flushSoon();

  BkWorld *mWorld;
  LabFile mLab;
  LabDb mDb;
  std::string mDir;
  std::map<std::string, bool> mOn;
  std::unique_ptr<SimHaDaemon> mHa;
  std::unique_ptr<SimIpcPeer> mIpc;
  std::unique_ptr<SimDbrm> mDbrm;
  std::unique_ptr<SimTrcb> mTrcb;
  std::unique_ptr<SimNrcm> mNrcm;
  std::unique_ptr<SimVeve> mVeve;
  std::unique_ptr<SimVara> mVara;
  std::unique_ptr<SimNrsh> mNrsh;
  std::unique_ptr<SimSld> mSld;
  std::unique_ptr<SimOamCentre> mOamc;
  std::unique_ptr<SimSyncServer> mSync;
  std::unique_ptr<SimSyncMate> mMate;
  std::string mMateListen;
  std::string mMatePath;
  std::string mMateControl;
  size_t mMateTables = 0;     // of the sync role's table records, those handed to the link
  uint64_t mMateChanges = 0;  // of its change records: the sequence sent up to
  size_t mIpcRx = 0;
  size_t mCdrs = 0;
  size_t mDbhaRx = 0;
  std::string mSockPath;
  BkSensorTimer *mFlushTimer = nullptr;
  int mListenFd = -1;
  BkSensorRdFd *mListenSensor = nullptr;
  std::map<int, std::pair<BkSensorRdFd *, std::string>> mClients;  // fd: sensor, pending text
  // fd: the watch for room, the answer text not yet taken (however long the answer is).
  std::map<int, std::pair<BkSensorWrFd *, std::string>> mClientOut;
};
