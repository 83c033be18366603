// The lab description file: one INI file (read with the project's configuration-file reader)
// naming the hosts, blocks and instances, clusters, link sets, parameters and keys of the
// configuration, the rows of the CSCF segments (system information, home domains, the
// load-distribution row, fail codes, SIP statuses, overload limits), the subscribers with their
// application servers and iFCs, subscriber ranges, routing rules and the charging functions of
// the subscribers' profiles. Everything is checked
// before anything is written: a file that does not read is refused whole with the line and the
// key at fault.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Xdi/XdiSql.h"

struct LabFile {
  struct Host {
    uint32_t mId = 0;
    std::string mName;  // "-": the machine's own name
    std::string mAddr;  // inter-block address
  };
  struct Block {
    uint32_t mId = 0;
    std::string mName;
    uint32_t mMaxInst = 0;
    uint32_t mBasePort = 0;
  };
  struct Instance {
    uint32_t mHost = 0;
    std::string mBlock;
    uint32_t mInst = 0;
  };
  struct Subsys {
    uint32_t mId = 0;
    std::string mName;
    uint32_t mHost = 0;
    std::vector<std::string> mBlocks;
  };
  struct Cluster {
    uint32_t mId = 0;
    std::string mName;
    std::string mType;  // ALONE, ACT_STBY ...
    std::vector<uint32_t> mServers;
  };
  struct Server {
    uint32_t mId = 0;
    std::string mName;
    uint32_t mHost = 0;
    std::vector<uint32_t> mSubsys;
  };
  struct LinkSet {
    uint32_t mId = 0;
    std::string mName;
    uint32_t mHost = 0;
    std::string mAddr;
    std::string mMask;
  };
  struct Vip {
    uint32_t mId = 0;
    std::string mName;
    uint32_t mCluster = 0;
    std::string mAddr;
    std::string mMask;
    uint32_t mLinkSet = 0;
  };
  struct Ld {
    std::string mIp;
    uint32_t mOrigPort = 0;
    uint32_t mTermPort = 0;
    std::string mDomain;
  };
  struct FailCode {
    uint32_t mFailCode = 0;
    uint32_t mQ850 = 0;
    uint32_t mSip = 0;
  };
  struct As {
    std::string mName;
    std::string mServer;  // SIP URI
    bool mTerminate = false;
  };
  struct Ifc {
    std::string mAs;
    uint32_t mPriority = 0;
    std::string mMethod;
    int mRegType = -1;  // 0 initial, 1 re-, 2 de-registration; -1 any
  };
  struct User {
    std::string mPuid;
    std::string mPrid;
    std::vector<std::string> mAliases;  // further identities of the implicit set
    bool mIfcs = true;                  // false: a profile without any iFC ("plain")
  };
  struct Range {
    std::string mPrefix;
    uint64_t mFirst = 0;
    uint32_t mCount = 0;
    std::string mDomain;
  };
  struct Route {
    std::string mPrefix;  // "-": any
    std::string mIp;
    uint32_t mPort = 0;
    bool mTcp = false;
  };

  // [lab]
  uint32_t mMyHost = 0;   // this host's id
  uint32_t mCluster = 0;  // the cluster QALM, VEVE and PLSM share
  std::string mHostName;
  std::string mOamcAddr = "127.0.0.1";
  uint32_t mOamcPort = 30020;
  uint32_t mSyncPort = 30002;
  uint32_t mSldHubPort = 30009;
  uint32_t mSldLpPort = 30010;
  uint32_t mSldLpNum = 3;
  std::vector<std::string> mBridges;  // UDP bridge addresses, address:port
  // "dbrm = overlap": the peers' loop serves on while the database hosts' threads commit a pass
  // (as separate database servers would); "wait [ms]" (the default): it waits for them, for ms
  // milliseconds at most (a hung database does not stop the loop), then serves on as with
  // overlap until they are done.
  bool mDbrmOverlap = false;
  uint32_t mDbrmWaitMs = 500;

  std::vector<Host> mHosts;
  std::vector<Block> mBlocks;
  std::vector<Instance> mInstances;
  std::vector<Subsys> mSubsys;
  std::vector<Cluster> mClusters;
  std::vector<Server> mServers;
  std::vector<LinkSet> mLinkSets;
  std::vector<Vip> mVips;  // clusters' virtual addresses
  std::vector<std::pair<std::string, std::string>> mParams;
  std::vector<std::pair<std::string, uint32_t>> mShmKeys;
  std::vector<std::pair<std::string, uint32_t>> mSemKeys;
  std::vector<std::pair<uint32_t, std::string>> mSysInfo;
  std::vector<std::pair<std::string, uint32_t>> mHomeDomains;
  std::vector<Ld> mLd;
  std::vector<FailCode> mFailCodes;   // fail code -> Q.850, SIP
  std::vector<FailCode> mSipStatus;   // SIP -> fail code, Q.850
  uint32_t mOvld[4] = {0, 0, 0, 0};   // CPS and RPS limits (operator and mean)
  uint32_t mGrade[4] = {0, 0, 0, 0};  // CPU grade and the three gaps
  std::vector<As> mAs;
  std::vector<Ifc> mIfcs;
  std::vector<User> mUsers;
  std::vector<Range> mRanges;
  std::vector<Route> mRoutes;
  // [charging]: the charging collection and event charging functions (primary, secondary) the
  // HSS hands out with every profile; empty where not given.
  std::string mCcf[2];
  std::string mEcf[2];

  // Reads and checks the file; false with *err "<file>:<line>: <key>: <why>" (or without the
  // line where the fault is the file's as a whole).
  bool read(const std::string &path, std::string *err);
  // The sections and their lines, and the parameters and keys a file may name.
  static std::string help();

  // Look-ups over what was read.
  const std::string *param(const std::string &name) const;
  bool shmKey(const std::string &name, uint32_t *key) const;
  const Block *block(const std::string &name) const;
  const Host *host(uint32_t id) const;
};

// The database the lab's peers reach, as its parameters name it: the driver ("DB_DRIVER":
// SQLite files when absent, or PostgreSQL servers with "DB_NAME" and "DB_SOCKET_DIR"), and the
// system account (upper-cased, as the process reads it) and port they log in with.
struct LabDb {
  XdiSqlDriver *mDriver = nullptr;  // null: the SQLite files of the lab
  bool mPg = false;
  std::string mUser;
  std::string mPasswd;
  uint32_t mPort = 0;
};
bool labDb(const LabFile &f, LabDb *db, std::string *err);
