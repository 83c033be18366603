/*
 * Builds from a parsed lab file what a lab needs before its peers and process start: its
 * directory, database files and OAM home, then the shared segments, then the iFC store. The steps
 * of run() depend on one another: the segments read the configuration segment and the files
 * already made, and the store is filled through the configuration and HA libraries, which attach
 * to those segments. Each step stops at its first refusal with a message in *err and leaves its
 * partial work in the members, from which remove() takes it down. Paths are recorded for removal
 * only when a run created them. The destructor either removes everything or, once the lab is
 * marked as kept, leaves segments and files in place.
 */
#include "sim/lab/LabProvision.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Ifc/IfcShm.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Xdi/XdiConn.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "platform/Xdi/XdiUtil.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/hasim/HaSim.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/ipcwriter/IpcWriter.h"
#include "sim/oamc/SimOamCentre.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "sim/ovldwriter/SimOvldWriter.h"
#include "sim/sysparawriter/SysParaWriter.h"

namespace {

// A database host names a file: a plain name only, so that it cannot lead out of the directory.
bool labPlainName(const std::string &name) {
  // The leading dot rules out "." and ".."; with no slash among the accepted characters, the name
  // stays one component under the database directory. "db-1.lab" passes, "../x" fails at its first
  // character and "a/b" at the slash.
  if (name.empty() || name[0] == '.' || name.size() > 63) return false;
  // The cast matters: isalnum has undefined behaviour for a negative char, which a byte above 127
  // can be.
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// Returns false in all cases, so that a step can set its message and fail in one return statement.
// err must not be null.
bool labFail(std::string *err, const std::string &what) {
  *err = what;
  return false;
}

}  // namespace

LabProvision::LabProvision() = default;

// Has two endings: with mKept set nothing is taken down, made files included; otherwise remove()
// undoes the run. run() clears mKept, so the mark has to be set after a run, not before.
LabProvision::~LabProvision() {
  if (mKept) {
    // The segments belong to the lab now: the objects go without removing them.
    (void)mCfg.release();
    (void)mHa.release();
    (void)mIpc.release();
    (void)mOam.release();
    // These three stay owned, so their destructors still run after keep(). The four released above
    // are never destroyed, and their memory lasts until the process ends. A pointer is null here
    // when the run never reached that segment.
    if (mPara) mPara->keep();
    if (mFc) mFc->keep();
    if (mOvld) mOvld->keep();
    return;
  }
  remove();
}

// A key given by the caller wins, then the lab file's entry of that name, then the default. Zero
// means "not given": with given 0 and a file entry of 5000 the result is 5000, and without the
// entry it is def.
key_t LabProvision::keyOf(const LabFile &f, const char *name, key_t given, key_t def) {
  if (given != 0) return given;
  uint32_t k = 0;
  return f.shmKey(name, &k) ? static_cast<key_t>(k) : def;
}

// Takes down whatever exists, in roughly the reverse order of making. It serves as the clean start
// of run(), the way back from a failed run and the destructor's work, so it must cope with any
// partial state: flags are cleared and empty pointers reset without effect.
void LabProvision::remove() {
  // profiles() sets mStore before it tries to create the store, so a store that failed half-way is
  // reset here too.
  if (mStore) {
    ifcShmResetForTest();
    mStore = false;
  }
  if (mClientsOpen) {
    haClose();
    // Closes until the library reports itself closed, because one close need not be the last. A
    // close that fails also ends the loop, which otherwise might never finish.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    mClientsOpen = false;
  }
  // The segments go in the reverse order of their making, so the configuration, from which the
  // others were built, goes last.
  mOam.reset();
  mOvld.reset();
  mFc.reset();
  mPara.reset();
  mIpc.reset();
  mHa.reset();
  mCfg.reset();
  haUtilConfigResetForTest();
  ipcUtilConfigResetForTest();
  // Newest first, so files go before the directories that hold them. remove_all takes a whole
  // tree: a directory the run created goes with whatever was put in it since. The error-code form
  // does not throw on a path that is already gone or cannot be removed, so the remaining paths
  // still get their turn.
  for (auto it = mMadeFiles.rbegin(); it != mMadeFiles.rend(); ++it) {
    std::error_code ec;
    std::filesystem::remove_all(*it, ec);
  }
  mMadeFiles.clear();
}

// Writes the lab file's rows into a new configuration segment, and the first refused row ends it
// with a message that names the row. The lab file must be consistent beforehand: blocks named by
// instances and subsystems are looked up and used without a null test.
bool LabProvision::config(const LabFile &f, std::string *err) {
  mCfg = std::make_unique<SimCfgWriter>();
  if (!mCfg->open()) return labFail(err, "configuration segment: cannot be created");
  SimCfgWriter &w = *mCfg;
  // A host named "-" is passed as a null name. For this host, segments() puts
  // SimCfgWriter::myHostName() in the IPC row instead, so both places have to treat "-" specially.
  for (const auto &h : f.mHosts)
    if (!w.addHost(static_cast<xHostID>(h.mId), h.mName == "-" ? nullptr : h.mName.c_str()))
      return labFail(err, "configuration: host " + h.mName + " refused");
  for (const auto &b : f.mBlocks)
    if (!w.addBlock(static_cast<xBlockID>(b.mId), b.mName.c_str(), b.mMaxInst,
                    static_cast<uint16_t>(b.mBasePort)))
      return labFail(err, "configuration: block " + b.mName + " refused");
  for (const auto &in : f.mInstances)
    if (!w.addBlkInst(static_cast<xHostID>(in.mHost),
                      static_cast<xBlockID>(f.block(in.mBlock)->mId),
                      static_cast<xInstID>(in.mInst)))
      return labFail(err, "configuration: instance " + in.mBlock + " " + std::to_string(in.mInst) +
                              " refused");
  for (const auto &s : f.mSubsys) {
    std::vector<xBlockID> ids;
    for (const auto &b : s.mBlocks) ids.push_back(static_cast<xBlockID>(f.block(b)->mId));
    if (!w.addSubsys(static_cast<xSubID>(s.mId), s.mName.c_str(), ids,
                     static_cast<xHostID>(s.mHost)))
      return labFail(err, "configuration: subsystem " + s.mName + " refused");
  }
  for (const auto &l : f.mLinkSets)
    if (!w.addLinkSet(static_cast<xLinkSetID>(l.mId), l.mName.c_str(),
                      static_cast<xHostID>(l.mHost), 4,
                      l.mAddr.find(':') != std::string::npos ? bkIPvModeV6 : bkIPvModeV4,
                      l.mAddr.c_str(), l.mMask.c_str()))
      return labFail(err, "configuration: link set " + l.mName + " refused");
  // Clusters and servers refer to each other's neighbours by number, so a cluster's row lists
  // server ids whose own rows follow only in the next loop.
  for (const auto &c : f.mClusters) {
    std::vector<xVServerID> ids(c.mServers.begin(), c.mServers.end());
    if (!w.addVClus(static_cast<xVClustID>(c.mId), c.mName.c_str(), c.mType.c_str(), ids))
      return labFail(err, "configuration: cluster " + c.mName + " refused");
  }
  for (const auto &s : f.mServers) {
    std::vector<xSubID> ids(s.mSubsys.begin(), s.mSubsys.end());
    if (!w.addVServ(static_cast<xVServerID>(s.mId), s.mName.c_str(), static_cast<xHostID>(s.mHost),
                    ids))
      return labFail(err, "configuration: server " + s.mName + " refused");
  }
  for (const auto &v : f.mVips) {
    if (!w.addVClusIP(static_cast<xVClustIPID>(v.mId), v.mName.c_str(),
                      static_cast<xVClustID>(v.mCluster), v.mAddr.c_str(), v.mMask.c_str(),
                      v.mAddr.find(':') != std::string::npos ? bkIPvModeV6 : bkIPvModeV4,
                      {static_cast<xLinkSetID>(v.mLinkSet)}))
      return labFail(err, "configuration: address " + v.mName + " refused");
  }
  for (const auto &p : f.mParams)
    if (!w.addSysParam(p.first.c_str(), p.second.c_str()))
      return labFail(err, "configuration: parameter " + p.first + " refused");
  for (const auto &k : f.mShmKeys)
    if (!w.addShmKey(k.first.c_str(), k.second))
      return labFail(err, "configuration: key " + k.first + " refused");
  for (const auto &k : f.mSemKeys)
    if (!w.addSemKey(k.first.c_str(), k.second))
      return labFail(err, "configuration: key " + k.first + " refused");
  // The mark comes last, so a segment whose rows were refused part-way is never marked as
  // completely loaded.
  if (!w.setLoadingComplete(true)) return labFail(err, "configuration: loading mark refused");
  return true;
}

// Needs a finished config() and QEL_HOME pointing to the lab's home, which run() sets around this
// call. The IPC and OAM segments depend on what the lab file defines; the others are made in any
// case. On failure the segments made so far stay in their members for remove().
bool LabProvision::segments(const LabFile &f, const Keys &keys, std::string *err) {
  // The HA segment: loaded from the configuration, this host's servers active.
  haUtilConfigResetForTest();
  ipcUtilConfigResetForTest();
  mHa = std::make_unique<SimHaDaemon>(nullptr);
  if (!mHa->create() || !mHa->activateLocal()) return labFail(err, "HA segment: cannot be made");

  // The IPC segment as the manager lays it out: this host and its relay channels up.
  const LabFile::Block *icrd = f.block("ICRD");
  const LabFile::Block *icsm = f.block("ICSM");
  // A lab that lacks either block gets no IPC segment: mIpc stays null and the step goes on
  // without error.
  if (icrd != nullptr && icsm != nullptr) {
    mIpc = std::make_unique<SimIpcWriter>();
    const LabFile::Host *me = f.host(f.mMyHost);
    if (!mIpc->open(static_cast<xHostID>(f.mMyHost)))
      return labFail(err, "IPC segment: cannot be made");
    IpcHostInfo h;
    memset(static_cast<void *>(&h), 0, sizeof(h));
    h.mHostID = static_cast<uint8_t>(f.mMyHost);
    h.mMaxRdmNum = static_cast<uint8_t>(icrd->mMaxInst);
    h.mState = IpcHostState_AVAIL;
    const char *name = me->mName == "-" ? SimCfgWriter::myHostName() : me->mName.c_str();
    snprintf(h.mHostName, sizeof(h.mHostName), "%s", name);
    h.mSmPort = static_cast<uint16_t>(icsm->mBasePort);
    // Channel c listens at the base port plus c: a base of 7000 with three instances gives 7000,
    // 7001 and 7002. The second bound keeps the writes inside mRdmPort.
    for (uint32_t c = 0; c < icrd->mMaxInst && c < IPC_MAX_RDM_NUM; c++)
      h.mRdmPort[c] = static_cast<uint16_t>(icrd->mBasePort + c);
    bool ok = mIpc->setHost(h);
    // The host's row is set before its relay rows. ok carries the first refusal out of the loop,
    // so one message covers both kinds of row.
    for (uint32_t c = 0; ok && c < icrd->mMaxInst; c++) {
      std::unique_ptr<IpcRdmInfo> r(new IpcRdmInfo());
      memset(static_cast<void *>(r.get()), 0, sizeof(IpcRdmInfo));
      r->mHostID = static_cast<uint8_t>(f.mMyHost);
      r->mChID = static_cast<uint8_t>(c);
      r->mState = IpcBlkState_ACTIVE;
      ok = mIpc->setRdm(*r);
    }
    if (!ok) return labFail(err, "IPC segment: rows refused");
  }

  // The lab has one cluster, and the system-parameter, fail-code and overload segments are each
  // created for this id alone.
  const uint32_t vc = f.mCluster;
  mPara = std::make_unique<SimSysParaWriter>();
  if (!mPara->create(keyOf(f, CC_SYS_PARAM_SHMKEY_NAME, keys.mSysPara, CC_SYS_PARAM_SHMKEY_DEF),
                     {vc}))
    return labFail(err, "system-parameter segment: cannot be made");
  for (const auto &s : f.mSysInfo)
    if (!mPara->setSystemInfo(s.first, s.second.c_str()))
      return labFail(
          err, "system parameters: system information " + std::to_string(s.first) + " refused");
  for (const auto &d : f.mHomeDomains)
    if (!mPara->addHomeDomain(d.first.c_str(), static_cast<uint16_t>(d.second)))
      return labFail(err, "system parameters: home domain " + d.first + " refused");
  for (const auto &l : f.mLd) {
    R_CSCF_LD_INFO ld;
    // Zeroed first, so fields not set below are zero. The snprintf calls then cut a text too long
    // for its field and still end it with a zero byte.
    memset(&ld, 0, sizeof(ld));
    ld.VCID = static_cast<uint8_t>(vc);
    ld.C_SYS_TYPE = SysType_scscf;
    ld.C_IP_VER = l.mIp.find(':') != std::string::npos ? ipVer_v6 : ipVer_v4;
    snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "%s", l.mDomain.c_str());
    snprintf(ld.C_IP, sizeof(ld.C_IP), "%s", l.mIp.c_str());
    ld.C_PORT = l.mOrigPort;
    ld.C_TERM_PORT = l.mTermPort;
    if (!mPara->setLdInfo(ld)) return labFail(err, "system parameters: LD row refused");
  }
  // Called after the last row, as with the two segments below; a new kind of row belongs above
  // this call.
  mPara->complete();

  mFc = std::make_unique<SimFailCodeWriter>();
  if (!mFc->create(keyOf(f, CC_FAIL_CODE_SHMKEY_NAME, keys.mFailCode, CC_FAIL_CODE_SHMKEY_DEF),
                   {vc}))
    return labFail(err, "fail-code segment: cannot be made");
  for (const auto &c : f.mFailCodes)
    if (!mFc->setFailCode(static_cast<B_failCode>(c.mFailCode), static_cast<B_q850Cause>(c.mQ850),
                          static_cast<B_sipStatusCode>(c.mSip)))
      return labFail(err, "fail codes: row " + std::to_string(c.mFailCode) + " refused");
  // The Q.850 cause table from the same rows: each cause to the fail code and SIP status of the
  // first row that names it.
  std::vector<uint32_t> causes;
  for (const auto &c : f.mFailCodes) {
    // A cause already seen is skipped, so the order of rows in the lab file decides. With rows
    // (fail code 10, cause 17, SIP 486) and (11, 17, 600), cause 17 leads to 10 and 486, while
    // both rows stand in the fail-code table filled above.
    if (std::find(causes.begin(), causes.end(), c.mQ850) != causes.end()) continue;
    causes.push_back(c.mQ850);
    if (!mFc->setQ850Cause(static_cast<B_q850Cause>(c.mQ850), static_cast<B_failCode>(c.mFailCode),
                           static_cast<B_sipStatusCode>(c.mSip)))
      return labFail(err, "fail codes: Q.850 cause " + std::to_string(c.mQ850) + " refused");
  }
  for (const auto &c : f.mSipStatus)
    if (!mFc->setSipStatusCode(static_cast<B_sipStatusCode>(c.mSip),
                               static_cast<B_failCode>(c.mFailCode),
                               static_cast<B_q850Cause>(c.mQ850)))
      return labFail(err, "fail codes: SIP status " + std::to_string(c.mSip) + " refused");
  mFc->complete();

  mOvld = std::make_unique<SimOvldWriter>();
  if (!mOvld->create(keyOf(f, CC_OVLD_SHMKEY_NAME, keys.mOvld, CC_OVLD_SHMKEY_DEF), {vc}) ||
      !mOvld->setLimits(f.mOvld[0], f.mOvld[1], f.mOvld[2], f.mOvld[3]) ||
      !mOvld->setGrade(f.mGrade[0], f.mGrade[1], f.mGrade[2], f.mGrade[3]))
    return labFail(err, "overload segment: cannot be made");
  mOvld->complete();

  uint32_t k = 0;
  // Only the presence of the key counts here; k is not used afterwards. Without the key the lab
  // has no OAM common segment, and that is no error.
  if (f.shmKey("OAM_COMMON_SHMKEY", &k)) {
    // Its keys are read through the configuration library, as every OAM process reads them.
    mOam = std::make_unique<SimOamShmWriter>();
    // This open is paired with its own close whether or not the segment could be made, so nothing
    // is left open for profiles(), which opens the library for itself.
    const bool opened = scfgOpen() == scfgRtnSucc;
    const bool made = opened && mOam->open();
    if (opened) scfgClose();
    if (!made) return labFail(err, "OAM common segment: cannot be made");
  }
  return true;
}

// The iFC store of VEVE with every subscriber: each identity carries every iFC of the lab, a
// plain subscriber's none.
bool LabProvision::profiles(const LabFile &f, std::string *err) {
  uint32_t storeKey = 0;
  // A lab file without the store's key wants no iFC store, so this counts as success.
  if (!f.shmKey("CSCF_SSD_SHMKEY", &storeKey)) return true;
  if (scfgOpen() != scfgRtnSucc) return labFail(err, "configuration: cannot be read back");
  // Both flags are set before the steps they cover, so a failure further down is still undone. The
  // libraries stay open on return, whatever the result; run() closes them.
  mClientsOpen = true;
  mStore = true;
  if (haOpen() != haRtn_SUCCESS) return labFail(err, "HA segment: cannot be read back");
  if (!SimIfcStore::create("VEVE")) return labFail(err, "iFC store: cannot be made");
  std::vector<IfcKey> keys;
  // Shared ids count from 1 in file order and keep iFCs of equal priority apart: two of priority 5
  // get the keys {5, 1} and {5, 2}.
  int shared = 1;
  for (const auto &c : f.mIfcs) {
    SimIfcStore::Criteria cr;
    cr.mPriority = static_cast<int>(c.mPriority);
    cr.mSharedId = shared++;
    // The loop does not stop at a match: if two servers bear the same name, the values of the last
    // one stand.
    for (const auto &a : f.mAs)
      if (a.mName == c.mAs) {
        cr.mServer = a.mServer;
        cr.mHandling = a.mTerminate ? IFC_SESS_TERMINATED : IFC_SESS_CONTINUE;
      }
    SimIfcStore::Trigger t;
    t.mType = IFC_METHOD;
    t.mText = c.mMethod;
    // A negative registration type means that none was given, and the trigger then rests on the
    // method alone.
    if (c.mRegType >= 0) {
      t.mRegiTypeCnt = 1;
      t.mRegiType = static_cast<IfcRegisterType>(c.mRegType);
    }
    cr.mTriggers.push_back(t);
    if (!SimIfcStore::addCriteria(f.mCluster, cr))
      return labFail(err, "iFC store: iFC of " + c.mAs + " refused");
    keys.push_back(IfcKey{cr.mPriority, cr.mSharedId});
  }
  // Captures keys by reference, so it may be used only after the loop above has filled them. The
  // default suits the ranges, whose subscribers all carry the iFCs.
  auto add = [&](const std::string &puid, const std::string &prid, bool ifcs = true) {
    SimIfcStore::Identity id;
    id.mPuid = puid;
    id.mPrid = prid;
    if (ifcs) id.mKeys = keys;
    return SimIfcStore::addIdentity(f.mCluster, id);
  };
  for (const auto &u : f.mUsers) {
    if (!add(u.mPuid, u.mPrid, u.mIfcs)) return labFail(err, "iFC store: " + u.mPuid + " refused");
    // An alias becomes an identity of its own, with the private identity and the iFC choice of its
    // subscriber.
    for (const auto &a : u.mAliases)
      if (!add(a, u.mPrid, u.mIfcs)) return labFail(err, "iFC store: " + a + " refused");
  }
  for (const auto &r : f.mRanges)
    for (uint32_t i = 0; i < r.mCount; i++) {
      // Numbers are appended without padding: prefix "user", first 8 and count 3 give user8, user9
      // and user10. The private identity is the public one without "sip:".
      const std::string user = r.mPrefix + std::to_string(r.mFirst + i);
      if (!add("sip:" + user + "@" + r.mDomain, user + "@" + r.mDomain))
        return labFail(err, "iFC store: range " + r.mPrefix + " refused (store full?)");
    }
  return true;
}

// Makes what is missing on disk and keeps what is there. A path enters mMadeFiles only when this
// run created it, so remove() leaves directories and databases of earlier origin alone.
bool LabProvision::files(const LabFile &f, const std::string &dir, std::string *err) {
  std::error_code ec;
  const std::string db = dbDir(dir);
  if (!std::filesystem::exists(dir)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return labFail(err, dir + ": " + ec.message());
    mMadeFiles.push_back(dir);
  }
  if (!std::filesystem::exists(db)) {
    std::filesystem::create_directories(db, ec);
    if (ec) return labFail(err, db + ": " + ec.message());
    mMadeFiles.push_back(db);
  }
  // The name is pasted into the text of the ALTER REPLICATION statement below, so anything but an
  // SQL name is refused before a database is touched.
  const std::string *repName = f.param("DB_REP_NAME");
  if (repName != nullptr && xdiIsSqlName(repName->c_str()) != uTrue)
    return labFail(err, "DB_REP_NAME: not a name: " + *repName);
  // Collects the distinct hosts in the order of the parameters, since several may name the same
  // one: db1, db2, db1, db2 gives two entries. A host listed twice would have its file and
  // replication handled twice.
  std::vector<std::string> hosts;
  for (const char *p : {"DB_HOST1", "DB_HOST2", "DB_REP_HOST1", "DB_REP_HOST2"}) {
    const std::string *host = f.param(p);
    if (host == nullptr) continue;
    bool seen = false;
    for (const auto &h : hosts) seen = seen || h == *host;
    if (!seen) hosts.push_back(*host);
    if (!labPlainName(*host)) return labFail(err, std::string(p) + ": not a plain name: " + *host);
  }
  LabDb ldb;
  if (!labDb(f, &ldb, err)) return false;
  // SQLite: one file a host; an empty file is an empty database, and the connect refuses a file
  // that is missing. The servers' databases are made before the lab (sim/lab/lab -P).
  for (const auto &host : ldb.mPg ? std::vector<std::string>() : hosts) {
    const std::string path = db + "/" + host + ".db";
    // An existing database keeps its contents and is not recorded, so remove() will not delete it.
    if (std::filesystem::exists(path)) continue;
    // O_EXCL makes the open fail if the file appeared after the test above, so a file recorded as
    // made really is this run's. Mode 0600 leaves it to the owner.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return labFail(err, path + ": " + strerror(errno));
    close(fd);
    mMadeFiles.push_back(path);
  }
  // The replication name on every host, stopped, as the process finds it before it adds its
  // tables; through the database layer with the lab's driver and system account.
  if (repName != nullptr && !hosts.empty()) {
    XdiSqliteDriver files(db.c_str());
    // The driver is global to the database layer and may point to the local files object, which
    // dies with this block. The old one must be back before the block is left, so errors in the
    // loop are gathered in failed instead of returned at once.
    XdiSqlDriver *was = xdiSqlGetDriver();
    xdiSqlSetDriver(ldb.mPg ? ldb.mDriver : &files);
    std::string failed;
    for (const auto &h : hosts) {
      // Before the lab runs nothing waits for it but the lab: a server slow on a loaded machine
      // gets the time QALM's own start-up gives it (DB_START_TIMEOUT's default).
      char option[160];
      // CONNECTION_TIMEOUT takes the span in seconds and CALL_TIMEOUT the same span in
      // milliseconds. A host name of at most 63 characters, as checked above, leaves room for the
      // numbers in the 160 bytes.
      snprintf(option, sizeof(option),
               "DSN=%s;CONNTYPE=1;PORT_NO=%u;TIMEOUT=1;CONNECTION_TIMEOUT=%u;CALL_TIMEOUT=%u",
               h.c_str(), ldb.mPort, XDI_START_TIMEOUT_DEFAULT_S,
               XDI_START_TIMEOUT_DEFAULT_S * 1000);
      const std::string stmt = "ALTER REPLICATION " + *repName + " STOP";
      if (xdiSqlConnect("LAB_PROV", ldb.mUser.c_str(), ldb.mPasswd.c_str(), option) !=
              XDI_SQL_SUCCESS ||
          xdiSqlExecImmediate("LAB_PROV", stmt.c_str()) != XDI_SQL_SUCCESS)
        failed = h + ": " + xdiSqlGetStatus()->mMessage;
      // Also reached when the statement failed after a good connect: the next host uses the same
      // connection name, so it must be free again. The error text is copied before this, while the
      // status still belongs to the failed call.
      if (xdiSqlIsConnected("LAB_PROV") == uTrue) xdiSqlDisconnect("LAB_PROV");
      if (!failed.empty()) break;
    }
    xdiSqlSetDriver(was);
    if (!failed.empty()) return labFail(err, "database host " + failed);
  }
  const std::string h = home(dir);
  // Has to be asked before writeLabHome, which creates the home. An existing home gets its files
  // written as well, but is not recorded for removal.
  const bool homeNew = !std::filesystem::exists(h);
  if (!SimOamCentre::writeLabHome(h, f.mOamcAddr.c_str(), static_cast<uint16_t>(f.mOamcPort)))
    return labFail(err, h + ": OAM files cannot be written");
  if (homeNew) mMadeFiles.push_back(h);
  return true;
}

// The entry point: true with everything in place, or false with *err from the failing step and
// this run's work removed.
bool LabProvision::run(const LabFile &f, const std::string &dir, const Keys &keys,
                       std::string *err) {
  // A repeated run starts from nothing: segments and recorded files of the previous one go first,
  // even if they had been marked as kept.
  remove();
  mKept = false;
  // Files first: the OAM common segment loads its profiles from QEL_HOME.
  bool ok = files(f, dir, err) && config(f, err);
  if (ok) {
    const char *was = getenv("QEL_HOME");
    // Copied because setenv may invalidate the pointer getenv returned. The variable is restored
    // even when segments() fails, and one that was unset becomes unset again, not empty. The
    // environment belongs to the whole process, so no other thread should be reading it meanwhile.
    const std::string saved = was != nullptr ? was : "";
    setenv("QEL_HOME", home(dir).c_str(), 1);
    ok = segments(f, keys, err);
    if (was != nullptr)
      setenv("QEL_HOME", saved.c_str(), 1);
    else
      unsetenv("QEL_HOME");
  }
  // Skipped after an earlier failure, so *err keeps the first message.
  ok = ok && profiles(f, err);
  if (mClientsOpen) {
    // The store stays attached: letting it go here would remove it.
    haClose();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    mClientsOpen = false;
  }
  // Comes after the libraries were closed above; mStore is still set if the store was begun, so
  // remove() resets that too.
  if (!ok) remove();
  return ok;
}
