// The OAM interface file: transport kind, OAM centre entries, the other sections and the
// general values, read from a file written into a fresh QEL_HOME, with a configuration that
// gives this system's id.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Oam/OaIfIni.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace oaifinitest {

// Checks the OAM_CFG.ini readers by writing a small file, calling one reader and comparing its
// return code and output. SetUp builds the configuration that supplies system id 2 and points
// QEL_HOME at a new directory; file() then replaces the ini text there. Tests rewrite the file
// between calls and expect the new content at once, so they depend on the readers not keeping an
// earlier parse. The oamc() helper flattens the linked list of OAM centre entries into strings, so
// that one comparison covers order, fields and count.
class OaIfIniTest : public qtest::LogFixture {
 protected:
  // The namespace must come first, so that the configuration segment opened afterwards is private
  // to this test. QEL_HOME is set before the directory is made, which is harmless because no
  // reader runs until a test has called file().
  void SetUp() override {
    LogFixture::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    oaUtilResetIdsForTest();
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(5, nullptr));
    ASSERT_TRUE(w.addSysParam("SYSTEMID", "2"));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    home = dir() + "/home";
    env.set("QEL_HOME", home.c_str());
    std::filesystem::create_directories(home + "/COMMON/config");
  }
  void TearDown() override {
    scfgClose();
    w.close();
    oaUtilResetIdsForTest();
    LogFixture::TearDown();
  }
  void file(const std::string &text) {
    qtest::writeFile(home + "/COMMON/config/OAM_CFG.ini", text);
  }
  // The entries read, as "name/inst/host/port/mask/sys".
  std::vector<std::string> oamc(OaRtn *r = nullptr) {
    OaIfIniOamcInfoList list;
    OaRtn got = oaIfIniGetOamcInfo(&list);
    if (r != nullptr) *r = got;
    std::vector<std::string> out;
    for (OaIfIniOamcInfoCons *c = list.head; c != nullptr; c = c->cdr) {
      const OaIfIniOamcInfo &i = *c->car;
      out.push_back(std::string(i.mBlkInfo.mName) + "/" + std::to_string(i.mBlkInfo.mInstId) + "/" +
                    i.mHostInfo.mName + "/" + std::to_string(i.mHostInfo.mPort) + "/" +
                    std::to_string(i.mMstMask) + "/" + std::to_string(i.mSysId));
    }
    return out;
  }
  std::string home;
  qtest::EnvGuard env;
  SimCfgWriter w;
};

// Entries are looked up by key 0, 1, 2 and so on until a key is absent. Entry 2 has no host and is
// dropped without ending the search, the second line with key 3 is ignored, and the absent key 4
// hides entry 5. Port 70000 is cut to 16 bits: 70000 - 65536 = 4464. Mask words match by exact
// case and unknown ones add nothing, so "trace EVENT unknown" gives 1, while TRACE and TEST
// together give 6.
TEST_F(OaIfIniTest, OamCentreEntriesAreNumberedWithoutGaps) {
  file(
      "[OAMC_INFO]\n"
      "0 OAMC 0 127.0.0.1 7001 TRACE TEST\n"
      "1 OAMC 1 10.0.0.1 70000 trace EVENT unknown\n"
      "2 OAMC 2\n"
      "3 OAMC 3 host3 7003 CONF # MSRMT RSCMT\n"
      "3 OAMC 9 host9 7009\n"
      "5 OAMC 5 host5 7005\n");
  OaRtn r;
  EXPECT_EQ(oamc(&r),
            (std::vector<std::string>{"OAMC/0/127.0.0.1/7001/6/2", "OAMC/1/10.0.0.1/4464/1/2",
                                      "OAMC/3/host3/7003/8/2"}));
  EXPECT_EQ(r, oaRtnSuccess);
  // An entry with no library word is kept with mask 0.
  file("[OAMC_INFO]\n0 OAMC 0 h 1\n");
  EXPECT_EQ(oamc(), std::vector<std::string>{"OAMC/0/h/1/0/2"});
  // Nothing usable.
  file("[OAMC_INFO]\n1 OAMC 0 h 1\n");
  EXPECT_TRUE(oamc(&r).empty());
  EXPECT_EQ(r, oaRtnFail);
  EXPECT_EQ(oaIfIniGetOamcInfo(nullptr), oaRtnInvalidParm);
}

TEST_F(OaIfIniTest, NamesThatDoNotFitDropTheirEntry) {
  std::string longName(64, 'b');
  // Entry 0 has the long word as its block name and entry 1 as its host name, so both length
  // checks are exercised. Each drop logs once, and entry 2 is still read after them.
  file("[OAMC_INFO]\n0 " + longName + " 0 h 1\n1 OAMC 1 " + longName + " 2\n2 OAMC 2 h 3\n");
  qtest::LogCapture log;
  EXPECT_EQ(oamc(), std::vector<std::string>{"OAMC/2/h/3/0/2"});
  EXPECT_EQ(log.count("name too long(64>=64), entry dropped"), 2u);
}

// Section and key match in any case, but the value must match exactly. A '=' is not skipped here,
// unlike in the general values, and blanks inside the brackets make a different section name.
TEST_F(OaIfIniTest, TheTransportKind) {
  struct Case {
    const char *text;
    OaRtn rtn;
    OaIfType type;
  } cases[] = {
      {"[IF_INFO]\nIF_TYPE IF_TCP\n", oaRtnSuccess, oaIfTypeTcp},
      {"[IF_INFO]\nif_type\tIF_IPC_TCP\n", oaRtnSuccess, oaIfTypeIpc_Tcp},
      {"[if_info]\nIF_TYPE IF_TCP_IPC # comment\n", oaRtnSuccess, oaIfTypeTcp_Ipc},
      {"[IF_INFO]\nIF_TYPE if_tcp\n", oaRtnFail, oaIfTypeMax},
      {"[IF_INFO]\nIF_TYPE = IF_TCP\n", oaRtnFail, oaIfTypeMax},
      {"[IF_INFO]\r\nIF_TYPE IF_TCP\r\n", oaRtnFail, oaIfTypeMax},
      {"[ IF_INFO ]\nIF_TYPE IF_TCP\n", oaRtnFail, oaIfTypeMax},
      {"[IF_INFO]\n[OTHER]\nIF_TYPE IF_TCP\n", oaRtnFail, oaIfTypeMax},
  };
  for (const Case &c : cases) {
    file(c.text);
    // Reset for each case, so that a type left by an earlier success cannot pass for the result of
    // this one.
    OaIfType t = oaIfTypeMax;
    EXPECT_EQ(oaIfIniGetIfType(&t), c.rtn) << c.text;
    EXPECT_EQ(t, c.type) << c.text;
  }
  EXPECT_EQ(oaIfIniGetIfType(nullptr), oaRtnInvalidParm);
}

// Keys match in any case, and a '=' between key and value is optional, with or without blanks
// around it.
TEST_F(OaIfIniTest, GeneralValues) {
  std::string v128(128, 'x');
  file(
      "[GENERAL]\n"
      "MSG_BDL_TYPE = Queue\n"
      "MSG_BDL_OPT_QSIZE=4096\n"
      "MSG_BDL_OPT_MSEC 250\n"
      "FILED_SEPARATOR #\n"
      "LINE_SEPARATOR ;\n"
      "LONG " +
      v128 + "\n");
  char *v = nullptr;
  ASSERT_EQ(oaIfIniGetGeneralValue("MSG_BDL_TYPE", &v), oaRtnSuccess);
  EXPECT_STREQ(v, "Queue");
  ASSERT_EQ(oaIfIniGetGeneralValue("msg_bdl_opt_qsize", &v), oaRtnSuccess);
  EXPECT_STREQ(v, "4096");
  ASSERT_EQ(oaIfIniGetGeneralValue("MSG_BDL_OPT_MSEC", &v), oaRtnSuccess);
  EXPECT_STREQ(v, "250");
  ASSERT_EQ(oaIfIniGetGeneralValue("LINE_SEPARATOR", &v), oaRtnSuccess);
  EXPECT_STREQ(v, ";");
  // '#' starts a comment: the key has no value.
  EXPECT_EQ(oaIfIniGetGeneralValue("FILED_SEPARATOR", &v), oaRtnFail);
  // 128 characters do not fit the buffer with their end.
  EXPECT_EQ(oaIfIniGetGeneralValue("LONG", &v), oaRtnFail);
  EXPECT_EQ(oaIfIniGetGeneralValue(nullptr, &v), oaRtnInvalidParm);
  EXPECT_EQ(oaIfIniGetGeneralValue("LONG", nullptr), oaRtnInvalidParm);
  // A line ending in CR keeps it.
  file("[GENERAL]\r\nMSG_BDL_TYPE Queue\r\n");
  ASSERT_EQ(oaIfIniGetGeneralValue("MSG_BDL_TYPE", &v), oaRtnSuccess);
  EXPECT_STREQ(v, "Queue\r");
}

// Covers sections whose lines differ in shape: OMIF has no number in front, OAMM ends with a host
// id, and CSM is keyed by block name with just a host and port.
TEST_F(OaIfIniTest, TheOtherSections) {
  file(
      "[OMIF_INFO]\nOMIF 3 omif-host 7100\n"
      "[OAMM_INFO]\n0 OAMM 0 m0 7200 9\n1 OAMM 1 m1 7201\n2 OAMM 2 m2 7202 4 extra\n"
      "[CSM_INFO]\nOAMA csm-a 7300\nOAMM csm-m\n");
  OaIfIniConnInfo omif;
  memset(static_cast<void *>(&omif), 0, sizeof(omif));
  ASSERT_EQ(oaIfIniGetOmifInfo(&omif), oaRtnSuccess);
  EXPECT_STREQ(omif.mBlkInfo.mName, "OMIF");
  EXPECT_EQ(omif.mBlkInfo.mInstId, 3u);
  EXPECT_STREQ(omif.mHostInfo.mName, "omif-host");
  EXPECT_EQ(omif.mHostInfo.mPort, 7100);
  // The system id is not in the OMIF line; it comes from the SYSTEMID parameter set in SetUp.
  EXPECT_EQ(omif.mSysId, 2u);

  OaIfIniOammInfoList list;
  ASSERT_EQ(oaIfIniGetOammInfo(&list), oaRtnSuccess);
  // Entry 1 lacks the host id and is dropped, while the surplus word of entry 2 does no harm, so
  // the list holds m0 and m2.
  ASSERT_EQ(list.length, 2);
  EXPECT_EQ(list.head->car->mHostId, 9);
  EXPECT_STREQ(list.tail->car->mHostInfo.mName, "m2");
  EXPECT_EQ(list.tail->car->mHostId, 4);

  OaIfHostInfo csm;
  memset(static_cast<void *>(&csm), 0, sizeof(csm));
  ASSERT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOama, &csm), oaRtnSuccess);
  EXPECT_STREQ(csm.mName, "csm-a");
  EXPECT_EQ(csm.mPort, 7300);
  // The OAMM line has a host but no port, so the call fails after the name has already been
  // written to the output.
  EXPECT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOamm, &csm), oaRtnFail);
  EXPECT_STREQ(csm.mName, "csm-m");  // what was read stays
  EXPECT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOama, nullptr), oaRtnInvalidParm);

  UCfgStrList *values = nullptr;
  ASSERT_EQ(oaIfIniGetStrList("OAMM_INFO", "2", &values), oaRtnSuccess);
  // The key itself is not counted: OAMM, 2, m2, 7202, 4 and extra make 6. The caller owns the list
  // and deletes it.
  EXPECT_EQ(values->length, 6);
  delete values;
  // The pointer still holds the deleted list here, so the null seen afterwards shows that a failed
  // lookup clears the output.
  EXPECT_EQ(oaIfIniGetStrList("OAMM_INFO", "7", &values), oaRtnFail);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(oaIfIniGetMstMask("RSCMT"), 0x20u);
  EXPECT_EQ(oaIfIniGetMstMask("rscmt"), 0u);
}

TEST_F(OaIfIniTest, NoHomeOrAPathTooLongIsAMissingFile) {
  file("[IF_INFO]\nIF_TYPE IF_TCP\n");
  OaIfType t = oaIfTypeMax;
  // A successful read first, so the later failures can only come from the change of QEL_HOME.
  ASSERT_EQ(oaIfIniGetIfType(&t), oaRtnSuccess);
  EXPECT_EQ(std::string(oaIfIniGetCfgFileName()), home + "/COMMON/config/OAM_CFG.ini");
  env.set("QEL_HOME", nullptr);
  EXPECT_EQ(oaIfIniGetCfgFileName(), nullptr);
  EXPECT_EQ(oaIfIniGetIfType(&t), oaRtnFail);
  // The home is 241 characters long and the fixed tail "/COMMON/config/OAM_CFG.ini" adds 26,
  // giving a path of 267, which is refused as a whole and not cut short.
  std::string deep = "/" + std::string(240, 'd');
  env.set("QEL_HOME", deep.c_str());
  EXPECT_EQ(oaIfIniGetCfgFileName(), nullptr);
  OaIfIniOamcInfoList list;
  EXPECT_EQ(oaIfIniGetOamcInfo(&list), oaRtnFail);
}

}  // namespace oaifinitest
