// The agent library end to end over loopback: ccOalInit against the OAM centre stand-in acting
// as the OAM agent process, in own IPC and network namespaces with a written configuration, a
// temporary QEL_HOME and a clock the test moves; its start-up failures; the report, parameter,
// CPU-load and trace-job services; the call-trace helpers.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/UOs.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgReg.h"
#include "platform/Oal/Oal.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OamShmFltProfile.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/oamagent/SimOamAgent.h"
#include "sim/oamc/SimOamCentre.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace oaltest {

constexpr xHostID kMe = 5;
constexpr xBlockID kQalm = 20, kOamc = 30;
// Fixed keys do not collide with segments of other processes or parallel runs, because SetUp
// enters an IPC namespace of its own before using them.
constexpr uint32_t kShmKey = 0x4F4C0001, kSemKey = 0x4F4C0002, kJobKey = 0x4F4C0003,
                   kCpuKey = 0x4F4C0004, kCpuSemKey = 0x4F4C0005;

// Takes down a started library and everything start-up made for it.
void freeOal(OalEntity *e) {
  // A test whose start-up failed, or that never started the library, leaves a null pointer here.
  if (e == nullptr) return;
  // The library is ended while the log and the lists still exist. These belong to the entity but
  // are not released by oalTerm, so they are deleted one by one before the entity itself.
  oalTerm(e);
  delete e->mOaLog;
  delete[] e->mDmInfo;
  delete[] e->mConnInfo;
  delete e->mOamcList;
  delete e;
}

class OalEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // This has to come before the first segment, semaphore set or socket is made; later ones would
    // otherwise live in the host's namespaces.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWNET);
    oaUtilResetIdsForTest();
    // Cleared early, so that TearDown frees nothing stale when a later step of SetUp fails.
    g_OalEntity = nullptr;
    home = dir() + "/home";
    for (const char *d : {"/COMMON/config", "/COMMON/data", "/COMMON/log"})
      std::filesystem::create_directories(home + d);
    setEnv("QEL_HOME", home.c_str());
    // The CPU-load profile: rising, 90/80/70.
    qtest::writeFile(home + "/COMMON/data/" + FLT_THRESHOLD_PROFILE_FILE,
                     "1#0x500#0#1#0#0#90#80#70#0#0;\n");
    qtest::writeFile(home + "/COMMON/data/" + FLT_EVENT_PROFILE_FILE, "");
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(kMe, nullptr));
    ASSERT_TRUE(cfg.addBlock(kQalm, "QALM", 3));
    ASSERT_TRUE(cfg.addBlock(kOamc, "OAMC", 3));
    ASSERT_TRUE(cfg.addSysParam("SYSTEMID", "2"));
    ASSERT_TRUE(cfg.addShmKey(OAM_COMMON_SHMKEY_NAME, kShmKey));
    ASSERT_TRUE(cfg.addSemKey(OAM_COMMON_SEMKEY_NAME, kSemKey));
    ASSERT_TRUE(cfg.addShmKey(OAMA_OAMC_SHMKEY_NAME, kJobKey));
    ASSERT_TRUE(cfg.addShmKey(OAMA_OARM_SHMKEY_NAME, kCpuKey));
    ASSERT_TRUE(cfg.addSemKey(OAMA_OARM_SEMKEY_NAME, kCpuSemKey));
    // The client opens only after the writer has created the configuration and entered its rows.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    // The fake clock is in place before the world is created, so the world does not see time jump
    // from the real clock to this one.
    qtest::installFakeClock({1000000, 0});
    g_BkTTmWorld = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    // The test process keeps its own signal handling.
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &world), bkRtn_SUCCESS);
    ASSERT_TRUE(oamc.start(world));
    oamc.mRegReply = 0;
    ini("TRACE TEST");
  }
  void TearDown() override {
    freeOal(g_OalEntity);
    g_OalEntity = nullptr;
    oamc.stop();
    if (world != nullptr) {
      delete world;
      world = nullptr;
      // The globals would otherwise point to the deleted world when the next test starts.
      g_World = nullptr;
      g_BkTTmWorld = nullptr;
    }
    // The real clock returns only after everything that ran on the fake one is gone.
    bkClockSetSource(nullptr);
    shm.close();  // the OAM common segment and its set
    scfgClose();
    cfg.close();
    oaUtilResetIdsForTest();
    LogFixture::TearDown();
  }

  // The interface file: TCP, one OAM centre entry at the stand-in with these library words.
  void ini(const std::string &words, const std::string &more = "",
           const std::string &block = "OAMC") {
    qtest::writeFile(home + "/COMMON/config/OAM_CFG.ini",
                     "[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n0 " + block + " 1 127.0.0.1 " +
                         std::to_string(oamc.port()) + " " + words + "\n" + more);
  }

  void step() {
    // Time moves only here, 10 ms for each pass of the loop, so timers run out without real
    // waiting.
    qtest::advanceMs(10);
    BkFdsInfo fi;
    memset(&fi, 0, sizeof(fi));
    ASSERT_EQ(bkWorldMakeRequest(world, &fi), bkRtn_SUCCESS);
    // Replaces the timeout the world asked for. Waiting for real would gain nothing, as the fake
    // clock stands still meanwhile; the call only collects what is ready.
    fi.mSelect.mTimeout = {0, 0};
    ASSERT_EQ(bkWorldWaitForEvents(world, &fi), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldDispatchSensor(world, &fi), bkRtn_SUCCESS);
  }
  // The limit counts fake milliseconds: 20000 means at most 2000 steps. The condition is tested
  // before each step and once more after the last, so a condition that already holds costs no
  // step.
  template <typename F>
  bool until(F cond, int maxMs = 20000) {
    for (int t = 0; t < maxMs; t += 10) {
      if (cond()) return true;
      step();
    }
    return cond();
  }

  size_t count(OaMsgType type, OaModId src) {
    size_t n = 0;
    for (const SimOamCentre::Msg &m : oamc.messages())
      n += m.mHeader.mType == type && m.mHeader.mSrcId.mMod == src;
    return n;
  }
  // Valid only after a successful start and for a library that was started with it.
  AlMgReg *reg(OalLib lib) { return g_OalEntity->mAlMg->mLibMnt[lib]->mRegMnt; }

  // Started, both libraries registered and in service.
  void started(OalCallback cb = nullptr, void *user = nullptr) {
    char name[] = "QALM";
    ASSERT_EQ(ccOalInit(world, name, 0, cb, user), uTrue);
    // Both registrations must be complete before the service messages below are sent.
    ASSERT_TRUE(until([&] {
      return reg(oalLib_Trace)->mRegSt == alRegStRegisterd &&
             reg(oalLib_Test)->mRegSt == alRegStRegisterd;
    }));
    ASSERT_TRUE(oamc.service(0, oaModIdAlTrc, oaMsgBdSvcIn));
    ASSERT_TRUE(oamc.service(0, oaModIdAlTst, oaMsgBdSvcIn));
    // Waits for Test, whose service message was sent last.
    ASSERT_TRUE(until([&] { return reg(oalLib_Test)->mSvcSt == alSvcStIn; }));
  }

  // The responses received from a library module.
  std::vector<SimOamCentre::Msg> responses(OaModId from) {
    // The messages are copied, so the result stays usable while further ones arrive.
    std::vector<SimOamCentre::Msg> out;
    for (const SimOamCentre::Msg &m : oamc.messages())
      if (m.mHeader.mType == oaMsgTypeResponse && m.mHeader.mSrcId.mMod == from) out.push_back(m);
    return out;
  }

  std::string home;
  SimCfgWriter cfg;
  SimOamShmWriter shm;
  BkWorld *world = nullptr;
  SimOamCentre oamc;
};

TEST_F(OalEnv, StartsRegistersServesAndComesBackAfterADrop) {
  char name[] = "QALM";
  qtest::LogCapture log;
  ASSERT_EQ(ccOalInit(world, name, 0, nullptr, nullptr), uTrue);
  ASSERT_NE(g_OalEntity, nullptr);
  EXPECT_NE(g_OalEntity->pShm, nullptr);
  EXPECT_EQ(g_OalEntity->mAlMg->mShmInfo.pShm, g_OalEntity->pShm);
  // Two bits are set, one for each library word in the interface file.
  EXPECT_EQ(g_OalEntity->mAlMg->mLibMask, 0x06u);
  // Without IPC_CREAT, shmget only finds a segment that is already there, so this shows that
  // start-up made it.
  EXPECT_GE(shmget(static_cast<key_t>(kShmKey), 0, 0), 0);
  EXPECT_TRUE(qtest::fileExists(home + "/COMMON/log/QALM_OAL.log"));

  // The 44-byte registration frame, then Trace and Test register with module 512.
  ASSERT_TRUE(until([&] { return !oamc.mPeers.empty() && oamc.mPeers[0].mRegistered; }));
  EXPECT_TRUE(oamc.mBadFirst.empty());
  ASSERT_TRUE(until([&] {
    return reg(oalLib_Trace)->mRegSt == alRegStRegisterd &&
           reg(oalLib_Test)->mRegSt == alRegStRegisterd;
  }));
  EXPECT_EQ(count(oaMsgTypeAlRegister, oaModIdAlTrc), 1u);
  EXPECT_EQ(count(oaMsgTypeAlRegister, oaModIdAlTst), 1u);

  // Service, then a trace request reaches the default callback and the library log.
  ASSERT_TRUE(oamc.service(0, oaModIdAlTrc, oaMsgBdSvcIn));
  ASSERT_TRUE(until([&] { return reg(oalLib_Trace)->mSvcSt == alSvcStIn; }));
  OalTraceReqInfo tr;
  memset(&tr, 0, sizeof(tr));
  tr.mTraceChoice = OalTraceReqChoice_Reg;
  tr.u.mRqReg.mJobId = 77;
  snprintf(tr.u.mRqReg.mItem.mCgDn, sizeof(tr.u.mRqReg.mItem.mCgDn), "0101");
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 9, 0, tr));
  ASSERT_TRUE(oamc.sendReq(0, &msg));
  // The request travels over the socket and is handled some steps later; its record in the library
  // log is the sign that it has arrived.
  ASSERT_TRUE(until([&] {
    return qtest::readFile(home + "/COMMON/log/QALM_OAL.log").find("- request Id:") !=
           std::string::npos;
  }));
  // The text is searched for exactly as the library spells it. One request must give one
  // notification.
  EXPECT_EQ(log.count("notify reguest("), 1u);
  EXPECT_TRUE(log.has("status changed(")) << log.text();

  // A dropped connection comes back and both libraries register again.
  oamc.dropAll();
  // Two is the registration from the start plus the new one. The limit is three times the usual
  // one, as the connection has to be made again first.
  ASSERT_TRUE(until([&] { return count(oaMsgTypeAlRegister, oaModIdAlTst) == 2; }, 60000));
  // Trace may finish after Test, so its state is awaited before its count is compared.
  ASSERT_TRUE(until([&] { return reg(oalLib_Trace)->mRegSt == alRegStRegisterd; }));
  EXPECT_EQ(count(oaMsgTypeAlRegister, oaModIdAlTrc), 2u);
}

TEST_F(OalEnv, TheLabsOamFilesStartTheLibrary) {
  std::string lab = dir() + "/lab";
  ASSERT_TRUE(SimOamCentre::writeLabHome(lab, "127.0.0.1", oamc.port()));
  for (const char *f : {FLT_THRESHOLD_PROFILE_FILE, FLT_EVENT_PROFILE_FILE})
    EXPECT_TRUE(qtest::fileExists(lab + "/COMMON/data/" + f));
  // Set after SetUp has pointed QEL_HOME to its own directory and before the start, which reads
  // the files and opens the log there.
  setEnv("QEL_HOME", lab.c_str());
  started();
  EXPECT_TRUE(qtest::fileExists(lab + "/COMMON/log/QALM_OAL.log"));
}

// The test callback answers each test request at once.
OalRtn answerTests(OalLib lib, OalNotify notify, OalCbParm *parm, void *userPtr) {
  // The callback also gets status changes and the Trace library's events; these are acknowledged
  // without an answer.
  if (lib != oalLib_Test || notify != oalNotify_RequestReport) return oalRtn_Success;
  // The pointer given to ccOalInit comes back unchanged; here it is the test's counter.
  int *answered = static_cast<int *>(userPtr);
  OalRes res;
  memset(&res, 0, sizeof(res));
  // Id and reserved value are copied from the request, so that the receiver can tell which request
  // this answers.
  res.mId = parm->mReqInfo->mId;
  res.mReserved = parm->mReqInfo->mReserved;
  res.mIsLast = uTrue;
  res.u.mTestResInfo.mTestChoice = parm->mReqInfo->u.mTestReqInfo.mTestChoice;
  res.u.mTestResInfo.u.mCall.mCallState = OalCallState_Answer;
  res.u.mTestResInfo.u.mCall.mCallFailReason = OalCallFailReason_Reason_None;
  // The report is made from inside the notification, while the world is still dispatching the
  // request. Only an accepted report is counted.
  if (oalReport(g_OalEntity, oalLib_Test, &res, oalPriLvlHigh) == oalRtn_Success) (*answered)++;
  return oalRtn_Success;
}

TEST_F(OalEnv, ATestRequestIsAnsweredThroughOalReport) {
  int answered = 0;
  started(answerTests, &answered);
  OalTestReqInfo req;
  // A zeroed request has the test choice OalTestChoice_Call, as the answer shows below.
  memset(&req, 0, sizeof(req));
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 31, 5, req));
  ASSERT_TRUE(oamc.sendReq(0, &msg));
  ASSERT_TRUE(until([&] { return !responses(oaModIdAlTst).empty(); }));
  EXPECT_EQ(answered, 1);
  simoam::AmRes res;
  OaMsgFmt got;
  const SimOamCentre::Msg m = responses(oaModIdAlTst)[0];
  memcpy(&got.mHeader, &m.mHeader, sizeof(m.mHeader));
  memcpy(got.mBody.mBuff, m.mBody.data(), m.mBody.size());
  ASSERT_TRUE(simoam::readRes(&got, &res));
  // The 5 given to buildReq has made the full round trip through the callback's copy.
  EXPECT_EQ(res.mReserved, 5u);
  EXPECT_EQ(res.mIsLast, uTrue);
  OalTestResInfo tres;
  ASSERT_TRUE(simoam::readResult(res.mData, res.mLen, &tres));
  EXPECT_EQ(tres.mTestChoice, OalTestChoice_Call);
  EXPECT_EQ(tres.u.mCall.mCallState, OalCallState_Answer);
  EXPECT_NE(qtest::readFile(home + "/COMMON/log/QALM_OAL.log").find("OUT>"), std::string::npos);
}

TEST_F(OalEnv, EachStartUpFailureEndsWithItsLine) {
  struct Case {
    const char *name;
    std::string ini;
    const char *line;
  } cases[] = {
      {"no IF_TYPE", "[OAMC_INFO]\n0 OAMC 1 127.0.0.1 1 TRACE TEST\n", "oalInit> get if-type fail"},
      {"no OAM centre entry", "[IF_INFO]\nIF_TYPE IF_TCP\n", "oalInit> get oamc-info fail"},
      {"unknown block", "", "oalInit> dmList is 0"},
      {"no TRACE or TEST word", "", "oalInit> alInit() fail"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "unknown block")
      ini("TRACE TEST", "", "NOPE");
    else if (std::string(c.name) == "no TRACE or TEST word")
      ini("EVENT CONF");
    else
      qtest::writeFile(home + "/COMMON/config/OAM_CFG.ini", c.ini);
    // A new capture for each case, so that a line from an earlier one cannot satisfy the check.
    qtest::LogCapture log;
    char name[] = "QALM";
    EXPECT_EQ(ccOalInit(world, name, 0, nullptr, nullptr), uFalse);
    // A failed start leaves no entity behind, which is also why the next case can start afresh.
    EXPECT_EQ(g_OalEntity, nullptr);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_TRUE(log.has("ccOalInit init oal fail(")) << log.text();
  }
  // QEL_HOME unset: the library log cannot be opened.
  OalEntity e;
  // oalInitLog needs only an entity with empty fields, so a zeroed one on the stack takes the
  // place of a started library.
  memset(static_cast<void *>(&e), 0, sizeof(e));
  setEnv("QEL_HOME", nullptr);
  char file[] = "X_OAL.log";
  {
    qtest::LogCapture log;
    EXPECT_EQ(oalInitLog(0, file, &e), oalRtn_Fail);
    EXPECT_TRUE(log.has("getenv(QEL_HOME) fail."));
  }
  // The failed call may have left its log object in the entity, and there is no freeOal() for this
  // one; deleting a null pointer would do nothing.
  delete e.mOaLog;
  EXPECT_EQ(oalInitLog(0, nullptr, &e), oalRtn_NullPointer);
  EXPECT_EQ(oalInit(nullptr, &g_OalEntity), oalRtn_NullPointer);
}

TEST_F(OalEnv, TheLaterEntryOfALibraryWinsAndTheLogNameIsCut) {
  // The second entry has instance 2 and names only TRACE. Trace therefore moves to instance 2,
  // while Test keeps instance 1 from the first entry.
  ini("TRACE TEST", "1 OAMC 2 127.0.0.1 " + std::to_string(oamc.port()) + " TRACE\n");
  char name[] = "QALMWITHAVERYLONGBLOCKNAMEXYZ";  // 29 characters
  OalInitOpt opt;
  memset(&opt, 0, sizeof(opt));
  opt.mBk = world;
  opt.mBlkInfo = {name, 0};
  opt.mLibMask = 6;
  opt.mCallbackInfo = {ccOalCbFn, nullptr};
  // The block is unknown to the configuration, so the manager refuses; the list was built.
  qtest::LogCapture log;
  // A refused start can be repeated with the same options and the same global; only the block name
  // is changed for the second call.
  EXPECT_EQ(oalInit(&opt, &g_OalEntity), oalRtn_Fail);
  EXPECT_TRUE(log.has("oalInit> alInit() fail"));
  char qalm[] = "QALM";
  opt.mBlkInfo = {qalm, 0};
  ASSERT_EQ(oalInit(&opt, &g_OalEntity), oalRtn_Success);
  AlMg *mg = g_OalEntity->mAlMg;
  OaBlkPhy trc = mg->mLibMnt[oalLib_Trace]->mTrsMnt->mDmId;
  OaBlkPhy tst = mg->mLibMnt[oalLib_Test]->mTrsMnt->mDmId;
  // The ids are read from each library's own transport data, so this shows which centre it would
  // really talk to.
  EXPECT_EQ(trc.mInstId, 2);
  EXPECT_EQ(tst.mInstId, 1);
  EXPECT_EQ(g_OalEntity->mOaIf->mEntityList->mHoldNum, 2u);
}

// Bundling needs an exactly written type and an option of that type above zero. A lower-case
// "queue", a zero, a missing value or letters for a number switch it off without failing the call.
TEST_F(OalEnv, BundlingComesFromTheGeneralSection) {
  struct Case {
    const char *general;
    AlMsgBdlType type;
    uint32_t opt;
  } cases[] = {
      {"", alMsgBdlTypeNone, 0},
      {"MSG_BDL_TYPE Queue\nMSG_BDL_OPT_QSIZE 4000\n", alMsgBdlTypeQueue, 4000},
      {"MSG_BDL_TYPE queue\nMSG_BDL_OPT_QSIZE 4000\n", alMsgBdlTypeNone, 0},
      {"MSG_BDL_TYPE Queue\nMSG_BDL_OPT_QSIZE 0\n", alMsgBdlTypeNone, 0},
      {"MSG_BDL_TYPE Queue\n", alMsgBdlTypeNone, 0},
      {"MSG_BDL_TYPE Time\nMSG_BDL_OPT_MSEC 500\n", alMsgBdlTypeTime, 500},
      {"MSG_BDL_TYPE Time\nMSG_BDL_OPT_MSEC abc\n", alMsgBdlTypeNone, 0},
      {"MSG_BDL_TYPE Other\nMSG_BDL_OPT_MSEC 500\n", alMsgBdlTypeNone, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.general);
    ini("TRACE TEST", std::string("[GENERAL]\n") + c.general);
    // Only the file is read here, so no library has to be running.
    AlMsgBdlInfo b;
    ASSERT_EQ(oalGetMsgBdlInfo(&b), oalRtn_Success);
    EXPECT_EQ(b.mType, c.type);
    // The options share their storage, so mMsec also gives back the queue size, 4000 in the second
    // row.
    EXPECT_EQ(b.uOpt.mMsec, c.opt);
  }
}

TEST_F(OalEnv, ReportChecksAndParameters) {
  char name[] = "QALM";
  ASSERT_EQ(ccOalInit(world, name, 0, nullptr, nullptr), uTrue);
  OalRes res;
  memset(&res, 0, sizeof(res));
  {
    qtest::LogCapture log;
    // One more than is accepted; the limit itself, 20, passes below.
    res.u.mMsrmtResInfo.mNum = 21;
    EXPECT_EQ(oalReport(g_OalEntity, oalLib_Msrmt, &res, oalPriLvlLow), oalRtn_Fail);
    EXPECT_TRUE(log.has("oalReport> data number(21) too big (<20)"));
    EXPECT_TRUE(log.has("oalReport> alMgReport() fail"));
  }
  // 20 passes the check; the measurement library is not started here.
  res.u.mMsrmtResInfo.mNum = 20;
  // The two results tell how far the call came: Fail is the refused number, NotExist means the
  // number was accepted and the library was then not found.
  EXPECT_EQ(oalReport(g_OalEntity, oalLib_Msrmt, &res, oalPriLvlLow), oalRtn_NotExist);
  memset(&res, 0, sizeof(res));
  // oalReport always sends the list form. It changes the type in the caller's own structure, which
  // the check after the call shows.
  res.u.mConfResInfo.mParaType = oalParaType_BigPara;
  res.u.mConfResInfo.mParaList.mNum = 3;
  EXPECT_EQ(oalReport(g_OalEntity, oalLib_Conf, &res, oalPriLvlLow), oalRtn_NotExist);
  EXPECT_EQ(res.u.mConfResInfo.mParaType, oalParaType_ParaList);
  // The list form has a limit on its entries, and 97 is beyond it.
  res.u.mConfResInfo.mParaList.mNum = 97;
  EXPECT_EQ(oalReport(g_OalEntity, oalLib_Conf, &res, oalPriLvlLow), oalRtn_Fail);
  EXPECT_EQ(oalReport(g_OalEntity, static_cast<OalLib>(7), &res, oalPriLvlLow), oalRtn_Fail);
  EXPECT_EQ(oalReport(nullptr, oalLib_Test, &res, oalPriLvlLow), oalRtn_NullPointer);
  res.u.mConfResInfo.mParaType = oalParaType_BigPara;
  res.u.mConfResInfo.mParaList.mNum = 5000;  // the big form passes unchecked
  {
    qtest::LogCapture log;
    EXPECT_EQ(oalConfReport(g_OalEntity, &res, oalPriLvlLow), oalRtn_Fail);
    EXPECT_TRUE(log.has("oalConfReport> alCfgReport() fail"));
    EXPECT_FALSE(log.has("too big"));
  }
  // Unlike oalReport, this call leaves the big form in place.
  EXPECT_EQ(res.u.mConfResInfo.mParaType, oalParaType_BigPara);

  OalParaList list;
  memset(&list, 0, sizeof(list));
  // Two names differ only in case. The search ignores case and takes the first match, so "LEVEL"
  // gives the value of entry 1 and not the empty one of entry 2.
  list.mNum = 3;
  snprintf(list.mPara[0].mName, sizeof(list.mPara[0].mName), "other");
  snprintf(list.mPara[1].mName, sizeof(list.mPara[1].mName), "level");
  snprintf(list.mPara[1].mVal, sizeof(list.mPara[1].mVal), "first");
  snprintf(list.mPara[2].mName, sizeof(list.mPara[2].mName), "LEVEL");
  EXPECT_STREQ(oalGetParam(&list, "LEVEL"), "first");
  EXPECT_EQ(oalGetParam(&list, "none"), nullptr);
  // The entry is still in the array, but lies beyond the count and must not be found.
  list.mNum = 1;
  EXPECT_EQ(oalGetParam(&list, "level"), nullptr);
  EXPECT_EQ(oalGetParam(nullptr, "level"), nullptr);
}

TEST_F(OalEnv, CpuLoadFromTheMonitorsRecordAgainstTheProfile) {
  char name[] = "QALM";
  ASSERT_EQ(ccOalInit(world, name, 0, nullptr, nullptr), uTrue);
  float load = -1;
  FltAlarmLevel level = fltAlarmLevelMax;
  {
    qtest::LogCapture log;
    EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Fail);  // no record yet
    EXPECT_TRUE(log.has("uShmAttach() is fail("));
  }
  // The test plays the monitor: it makes the segment under the configured key, with the size the
  // library expects.
  int id = shmget(static_cast<key_t>(kCpuKey), OAL_CPU_LOAD_SHM_SIZE, IPC_CREAT | 0660);
  ASSERT_GE(id, 0);
  char *rec = static_cast<char *>(shmat(id, nullptr, 0));
  // The record is a time in seconds (8 bytes) followed by the idle share as a float (4 bytes). A
  // negative "ago" dates it into the future.
  auto write = [&](int64_t ago, float idle) {
    int64_t t = qtest::gNow.tv_sec - ago;
    memcpy(rec, &t, 8);
    memcpy(rec + 8, &idle, 4);
  };
  write(11, 15.0f);
  {
    qtest::LogCapture log;
    EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Fail);
    EXPECT_TRUE(log.has("invalid time"));
    EXPECT_TRUE(log.has("time shm-"));
  }
  // A failed call leaves the caller's value alone.
  EXPECT_EQ(load, -1);
  // The same record passes with a limit of 11, so an age equal to the limit is still accepted.
  // Idle 15 makes a load of 85, which reaches 80 but not 90: major.
  ASSERT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 11), oalRtn_Success);
  EXPECT_FLOAT_EQ(load, 85.0f);
  EXPECT_EQ(level, fltAlarmLevelMaj);
  write(0, 5.0f);
  ASSERT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Success);
  EXPECT_EQ(level, fltAlarmLevelCri);  // 95 against 90
  // A falling profile {10, 20, 30}: 85 is normal.
  SHM_FLT_THRESHOLD_PROFILE p;
  ProfileShmUID *t = g_OalEntity->mAlMg->mShmInfo.pPfshmUID;
  // The row is read first, so that the update changes only the order and the three limits and
  // keeps its other values.
  ASSERT_EQ(p.mSelect(t, 0x500u, 0u), shmRtn_Success);
  // With 0 the alarm is raised when the value falls to a limit instead of rising to it, so the
  // critical limit is now the smallest.
  p.orderType = 0;
  p.criVal = 10;
  p.majVal = 20;
  p.minVal = 30;
  ASSERT_EQ(p.mUpdate(t, 0x500, 0), shmRtn_Success);
  write(0, 15.0f);
  ASSERT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Success);
  EXPECT_EQ(level, fltAlarmLevelNor);
  // Idle 75 is a load of 25: under 30 but still above 20, so minor.
  write(0, 75.0f);
  ASSERT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Success);
  EXPECT_EQ(level, fltAlarmLevelMin);
  // A record from the future or an idle share that is no percentage is refused.
  load = -1;
  write(-60, 15.0f);
  EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Fail);
  // NaN makes every ordered comparison false, so a check that only asks "below 0 or above 100"
  // would let it through.
  write(0, NAN);
  EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Fail);
  // Idle 180 would give a load of -80.
  write(0, 180.0f);
  EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Fail);
  EXPECT_EQ(load, -1);
  // Without a profile: the load and level Max.
  ASSERT_EQ(p.mDelete(t, 0x500, 0), shmRtn_Success);
  // Idle 40 still gives its load of 60. A missing profile costs only the level, so the call
  // succeeds and the caller has to expect fltAlarmLevelMax.
  write(0, 40.0f);
  {
    qtest::LogCapture log;
    ASSERT_EQ(oalGetCpuLoad(g_OalEntity, &load, &level, 10), oalRtn_Success);
    EXPECT_TRUE(log.has("threshold profile not exist"));
  }
  EXPECT_FLOAT_EQ(load, 60.0f);
  EXPECT_EQ(level, fltAlarmLevelMax);
  EXPECT_EQ(oalGetCpuLoad(g_OalEntity, &load, nullptr, 10), oalRtn_NullPointer);
  // Detached first and then removed, so the segment is gone before the library is taken down.
  shmdt(rec);
  shmctl(id, IPC_RMID, nullptr);
}

// ---- trace jobs

class OalJobs : public OalEnv {
 protected:
  void SetUp() override {
    // The base comes first because it enters the IPC namespace; a segment made earlier would be on
    // the host's side.
    OalEnv::SetUp();
    int id = shmget(static_cast<key_t>(kJobKey), OAL_TRACE_JOB_SHM_SIZE, IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    table = static_cast<char *>(shmat(id, nullptr, 0));
    // A zeroed slot counts as free, so a test has only the jobs it enters itself.
    memset(table, 0, OAL_TRACE_JOB_SHM_SIZE);
    jobId = id;
  }
  void TearDown() override {
    shmdt(table);
    shmctl(jobId, IPC_RMID, nullptr);
    OalEnv::TearDown();
  }
  // Sets the id of a slot and returns its conditions for the caller to fill. Calling it again for
  // the same slot keeps the conditions already there.
  OalTraceItem &job(uint32_t slot, uint32_t id) {
    OalTraceReqRegData *d =
        reinterpret_cast<OalTraceReqRegData *>(table + slot * OAL_TRACE_JOB_SLOT_LEN);
    d->mJobId = id;
    return d->mItem;
  }
  char *table = nullptr;
  int jobId = -1;
};

// The size is taken from the array type, so a text is cut to its field and always ends with a NUL;
// a plain pointer does not compile here.
template <size_t N>
void put(char (&f)[N], const char *s) {
  snprintf(f, N, "%s", s);
}

TEST_F(OalJobs, CheckHelpersFindTheJobsOfAMessageByItsProtocol) {
  CcTrcJobs jobs;
  // A pattern instead of zeros, so that an untouched list can be told from an emptied one.
  memset(&jobs, 0x5A, sizeof(jobs));
  {
    qtest::LogCapture log;
    EXPECT_EQ(ccCheckTrace_SIP("1.1.1.1", "2.2.2.2", "0101", "0202", &jobs), uFalse);
    EXPECT_EQ(log.count("ccCheckTrace_SIP First Call ccOalInit() !!"), 1u);
  }
  EXPECT_EQ(jobs.JobID[0], 0x5A5A5A5Au);  // untouched before start-up
  char name[] = "QALM";
  ASSERT_EQ(ccOalInit(world, name, 0, nullptr, nullptr), uTrue);

  put(job(3, 33).mCgDn, "4567");      // a tail of the calling number
  put(job(7, 77).mSrcIP, "1.1.1.1");  // an address
  put(job(8, 88).mCgDn, "999");       // another number
  OalTraceItem &d = job(9, 99);       // every text filled to its last byte
  // No NUL is left in either number, so the library has to stop at the field's size by itself.
  memset(d.mCgDn, '1', sizeof(d.mCgDn));
  memset(d.mCdDn, '2', sizeof(d.mCdDn));
  // Job 33 matches since "01234567" ends in "4567", job 77 by its address. The ids come in slot
  // order, and a zero ends the list.
  ASSERT_EQ(ccCheckTrace_SIP("1.1.1.1", "2.2.2.2", "01234567", "0202", &jobs), uTrue);
  EXPECT_EQ(jobs.JobID[0], 33u);
  EXPECT_EQ(jobs.JobID[1], 77u);
  EXPECT_EQ(jobs.JobID[2], 0u);
  // Exact numbers for the mobile VoIP kinds; a job with nothing set matches all of those.
  ASSERT_EQ(ccCheckTrace_mVoIP_SIP("01234567", "0202", "svc", "", &jobs), uTrue);
  EXPECT_EQ(jobs.JobID[0], 77u);  // only the address job: it sets no number
  // An empty text is no condition; the call only puts job 22 into slot 2 with nothing set.
  put(job(2, 22).mCgSvc, "");
  // Job 22 matches because it asks for nothing, and job 33 because the number is now exactly its
  // own.
  ASSERT_EQ(ccCheckTrace_mVoIP_mSS("4567", "svc", &jobs), uTrue);
  EXPECT_EQ(jobs.JobID[0], 22u);
  EXPECT_EQ(jobs.JobID[1], 33u);
  // The filled row compares within its fields: 31 characters.
  ASSERT_EQ(ccCheckTrace_SIP("9.9.9.9", "", std::string(40, '1').c_str(),
                             std::string(31, '2').c_str(), &jobs),
            uTrue);
  EXPECT_EQ(jobs.JobID[0], 99u);  // a job without any condition is no match here
  EXPECT_EQ(jobs.JobID[1], 0u);
  // Identities for Diameter: a job without any is no match.
  put(job(2, 22).mPuId, "sip:alice");
  // The stored "sip:alice" is only the beginning of the identity in the message, so equality is
  // not required here.
  ASSERT_EQ(ccCheckTrace_DIAMETER("", "", "sip:alice@home", "", &jobs), uTrue);
  EXPECT_EQ(jobs.JobID[0], 22u);
  EXPECT_EQ(jobs.JobID[1], 0u);

  OalTraceReqRegData all[OAL_MAX_TRACE_JOB_NUM];
  unsigned n = 0;
  // This call lists the used slots without any condition: 22, 33, 77, 88 and 99. The last one, at
  // index 4, holds the filled numbers, now ended after 31 characters.
  ASSERT_EQ(oalGetTraceJob(g_OalEntity, all, &n), oalRtn_Success);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(strlen(all[4].mItem.mCgDn), 31u);
  OalTraceItem item;
  memset(&item, 0, sizeof(item));
  OalTraceJobIdList ids;
  qtest::LogCapture log;
  EXPECT_EQ(oalGetTraceJob(g_OalEntity, 3, &item, &ids), oalRtn_NotExist);
  // The protocol is looked at anew for each job, so the line appears once for each of the five.
  EXPECT_EQ(log.count("Unknown prototype [3:0x03]"), 5u);
  EXPECT_TRUE(log.has("not exist matched trace job"));
}

TEST_F(OalJobs, ReportHelpersSendTheTracedMessage) {
  CcTrcJobs jobs;
  memset(&jobs, 0, sizeof(jobs));
  EXPECT_EQ(ccReportTrace_SIP(&jobs, "a", "b", "c", "d", "brief", "detail", nullptr), uFalse);
  started();
  // The ids are placed with gaps on purpose; the message must carry them packed, as two ids at
  // positions 0 and 1.
  jobs.JobID[1] = 12;
  jobs.JobID[3] = 34;
  timeval tv = {1234, 567};
  // The percent sign shows that the number is copied as text and not used as a format.
  ASSERT_EQ(ccReportTrace_SIP(&jobs, "1.1.1.1", "2.2.2.2", "100%", "0202", "INVITE",
                              "INVITE sip:x SIP/2.0", &tv),
            uTrue);
  // A detail beyond the limit is cut to OAL_TRACE_DETAIL_MAX with a log line, and the message is
  // still sent.
  std::string big(70000, 'x');
  {
    qtest::LogCapture log;
    ASSERT_EQ(
        ccReportTrace_SIP(&jobs, "1.1.1.1", "2.2.2.2", "0101", "0202", "BIG", big.c_str(), nullptr),
        uTrue);
    EXPECT_TRUE(log.has("ccReportTrace pTrcMsg->mMsgDetailLen = 70000 too Long"));
  }
  // A message without its brief text is refused, and so is the next one, which has no number.
  EXPECT_EQ(ccReportTrace_SIP(&jobs, "", "", "", "", nullptr, "d", nullptr), uFalse);
  EXPECT_EQ(ccReportTrace_mVoIP_mSS(&jobs, "1.1.1.1", OalTraceIPType_Device, "2.2.2.2",
                                    OalTraceIPType_Device, nullptr, "svc", uTrue, nullptr, "b", "d",
                                    nullptr),
            uFalse);
  ASSERT_EQ(ccReportTrace_mVoIP_mSS(&jobs, "1.1.1.1", OalTraceIPType_Device, "2.2.2.2",
                                    OalTraceIPType_ExtServer, "0101", "svc", uFalse, "busy", "b",
                                    "d", nullptr),
            uTrue);
  // Five reports were made since the start and two were refused, so exactly three must arrive.
  ASSERT_TRUE(until([&] { return responses(oaModIdAlTrc).size() == 3; }));
  std::vector<SimOamCentre::Msg> got = responses(oaModIdAlTrc);
  OalTraceResInfo r[3];
  // Sized once and never grown, since moving the buffers would break the pointers in the results.
  std::vector<OaMsgFmt> msgs(3);  // the results point into them
  for (int i = 0; i < 3; i++) {
    OaMsgFmt &m = msgs[i];
    memcpy(&m.mHeader, &got[i].mHeader, sizeof(m.mHeader));
    memcpy(m.mBody.mBuff, got[i].mBody.data(), got[i].mBody.size());
    simoam::AmRes a;
    ASSERT_TRUE(simoam::readRes(&m, &a)) << i;
    // These messages answer no single request, so they carry id 0.
    EXPECT_EQ(a.mId, 0u);
    ASSERT_TRUE(simoam::readResult(a.mData, a.mLen, &r[i])) << i;
    ASSERT_EQ(r[i].mTraceChoice, OalTraceResChoice_Protocol);
  }
  const OalTraceResProtocol &p0 = r[0].u.mProtocol;
  EXPECT_EQ(p0.mJobIdList.mCount, 2u);
  EXPECT_EQ(p0.mJobIdList.mIds[0], 12u);
  EXPECT_EQ(p0.mJobIdList.mIds[1], 34u);
  EXPECT_EQ(p0.mProtocolType, 1u);
  EXPECT_STREQ(p0.mItem.mCgDn, "100%");
  EXPECT_EQ(p0.mMsgTimeSec, 1234u);
  EXPECT_EQ(p0.mMsgTimeMcr, 567u);
  EXPECT_STREQ(p0.mMsgBrief, "INVITE");
  EXPECT_EQ(std::string(p0.mMsgDetail, p0.mMsgDetailLen), "INVITE sip:x SIP/2.0");
  // The second message has the full allowed length and not the 70000 given.
  EXPECT_EQ(r[1].u.mProtocol.mMsgDetailLen, OAL_TRACE_DETAIL_MAX);
  const OalTraceResProtocol &p2 = r[2].u.mProtocol;
  // The source was passed as a device, so its number stands in the address field. The destination,
  // an external server, keeps its address.
  EXPECT_STREQ(p2.mItem.mSrcIP, "0101");  // the device side by its number
  EXPECT_STREQ(p2.mItem.mDestIP, "2.2.2.2");
  EXPECT_STREQ(p2.mItem.mCgDn, "0101");
  EXPECT_STREQ(p2.mItem.mCgSvc, "svc");
  EXPECT_EQ(p2.mResult, uFalse);
  // The failure text goes along with the result uFalse.
  EXPECT_STREQ(p2.mResultMsg, "busy");
  EXPECT_EQ(p2.mProtocolType, 64u);
}

}  // namespace oaltest
