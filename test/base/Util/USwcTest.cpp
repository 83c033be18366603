/*
 * Runs the topology library on real ini text: a case writes OAM_CFG.ini into its working
 * directory, calls the library, then checks return values, the global SWC_ tables and the log.
 * uSwcInit fills the system, component and block tables and the process's own identity; the
 * lookups read those tables, and the load-plan calls need them filled first. The tables are
 * process globals, so the fixture empties them before and after a case, and loops that call
 * uSwcInit again empty them between rows. The ini text is built at run time because it must name
 * the machine the tests run on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Util/ULog.h"
#include "base/Util/USwc.h"
#include "support/LogFixture.h"

namespace {

using ::testing::HasSubstr;

std::string hostName() {
  // The array starts zeroed and gethostname gets one byte less than its size, so the text ends in
  // a NUL even if a long name is cut.
  char h[256] = {};
  gethostname(h, sizeof(h) - 1);
  return std::string(h).substr(0, 31);  // system names hold at most 31 characters
}

// Every case starts with empty tables in a fresh working directory whose "./OAM_CFG.ini" the
// case writes; the log goes to "./temp.log".
class USwcTest : public qtest::LogFixture {
 protected:
  // The base set-up runs first, so the log mask set here is the one in force. Cases search the log
  // for lines of several levels, and a level missing from the mask would make those checks fail.
  void SetUp() override {
    LogFixture::SetUp();
    g_logLev = ulog::FILE | ulog::MIN | ulog::CRIT | ulog::DEB1 | ulog::DEB3;
    clearTables();
  }
  void TearDown() override {
    clearTables();
    LogFixture::TearDown();
  }
  static void clearTables() {
    // The block list of a system is a separate heap block reached only through its table entry, so
    // the lists go before FreeSysInfo(), while the entries can still be read. Systems without a
    // list hold null, which free() accepts.
    for (int i = 0; i < SWC_numSys; i++) free(SWC_sysInfo[i].blkInfo);
    FreeSysInfo();
    FreeBlkInfo();
    // The component table is freed by hand. Nulling the pointer and the count lets this method run
    // twice in a row, as it does when a loop and then TearDown both call it.
    free(SWC_sysComp);
    SWC_sysComp = nullptr;
    SWC_numComp = 0;
    // The own name and id are wiped too, so a case cannot pass on the identity an earlier uSwcInit
    // left behind.
    SWC_mySysName[0] = '\0';
    SWC_mySysID = 0;
  }
  static void writeCfg(const std::string &text) { qtest::writeFile("OAM_CFG.ini", text); }
  static std::string log() { return qtest::readFile("temp.log"); }

  // A topology in which this machine is system A (id 1) of component C1 with B (id 2).
  static std::string topology(const std::string &blocks = "", const std::string &extra = "") {
    // Some lines carry text that must have no effect, such as the third word of sysB. Block lines
    // give name, hexadecimal id, path (or EMS) and ports. The blocks argument lands inside
    // BLOCK_INFO, so it is plain block lines; extra follows it and has to open with a section
    // header of its own.
    return "[SYSTEM]\n" + hostName() + " 1\nsysB 2 ignored\nsysC 3\n" + "[COMPONENT]\nC1 ACTSBY " +
           hostName() + " sysB\nC3 loadshare sysC\n" + "[VRAD_LOCATION]\nLOC C3\nLOC2 ignored\n" +
           "[BLOCK_INFO]\n"
           "QALM 0x2A /home/qalm 5060 5061 5062\n"
           "OAMA 1b EMS 7000\n"
           "NOPT 30 /bin/nopt\n" +
           blocks + extra;
  }
};

// One ini text, the section asked for and the records expected. An empty want stands for a missing
// section, a section without entries and a failed read alike, since the reader answers null and 0
// to them.
struct SectionCase {
  const char *name;
  std::string file;
  const char *section;
  std::vector<std::vector<std::string>> want;  // key then values, per record
};

TEST_F(USwcTest, SectionReaderGrammar) {
  // One key and 255 values, two characters a value. The row that drops the last two characters
  // therefore has 254 values, the most a line may hold.
  std::string many = "k";
  for (int i = 0; i < 255; i++) many += " v";
  // One character over the longest key the reader takes, which is 63.
  std::string longKey(64, 'k');
  // A section ends at the first key line under another header, not at the header itself. In the
  // text with S and T, the first [T] has no lines, so reading goes on through the second [S] and
  // yields b; c under the next [T] ends it, and d is not returned.
  std::vector<SectionCase> cases = {
      {"bracket token with blanks is a key line", "[ BLOCK_INFO ]\na 1\n", "BLOCK_INFO", {}},
      {"indented header with a comment",
       "  [BLOCK_INFO]   # blocks\na 1 2 # note 3\n  # comment\nnovalue\nb\t2\n",
       "BLOCK_INFO",
       {{"a", "1", "2"}, {"b", "2"}}},
      {"names compare without case", "[block_info]\na 1\n", "BLOCK_INFO", {{"a", "1"}}},
      {"ends at a key line under another header",
       "[S]\na 1\n[T]\n[S]\nb 2\n[T]\nc 3\n[S]\nd 4\n",
       "S",
       {{"a", "1"}, {"b", "2"}}},
      {"bracket without its end makes a key", "[S]\n[x 1\n", "S", {{"[x", "1"}}},
      {"missing section", "[S]\na 1\n", "T", {}},
      {"section without entries", "[S]\nonlykey\n[T]\na 1\n", "S", {}},
      {"254 values fit", ("[S]\n" + many.substr(0, many.size() - 2) + "\n").c_str(), "S", {}},
      {"255 values fail the read", ("[S]\na 1\n" + many + "\n").c_str(), "S", {}},
      {"a key over 63 characters fails the read",
       ("[S]\na 1\n" + longKey + " 1\n").c_str(),
       "S",
       {}},
  };
  // Filled in after the table because 254 values are too many to write out: 255 strings, the first
  // then replaced by the key. The index is the position of the 254-value row, so a row added
  // before it must move the index along.
  cases[7].want = {std::vector<std::string>(255, "v")};
  cases[7].want[0][0] = "k";
  for (const SectionCase &c : cases) {
    writeCfg(c.file);
    // Starting from -1 exposes a reader that leaves the count unset: a null result with -1 fails
    // the check that null and 0 come together.
    int n = -1;
    Swc_CfgInfoType *info = IN_GetSection(c.section, &n);
    std::vector<std::vector<std::string>> got;
    for (int i = 0; i < n; i++) {
      std::vector<std::string> rec{info[i].field};
      for (int v = 0; v < info[i].numValue; v++) rec.push_back(info[i].value[v]);
      got.push_back(rec);
      EXPECT_STREQ(info[i].section, c.section) << c.name;
      EXPECT_EQ(info[i].errCode, 0);
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(info == nullptr, n == 0) << c.name;
    // The release call is made for null with a count of 0 as well and has to succeed there, so
    // callers need no test of their own. After it fp_local must be null, failed reads included.
    EXPECT_EQ(IN_FreeSection(info, n), uTrue);
    EXPECT_EQ(fp_local, nullptr);
  }
}

TEST_F(USwcTest, FileUnderTheInstallationRoot) {
  // mkdir makes one level at a time, so the path is built from the top down.
  ASSERT_EQ(mkdir("root", 0755), 0);
  ASSERT_EQ(mkdir("root/COMMON", 0755), 0);
  ASSERT_EQ(mkdir("root/COMMON/config", 0755), 0);
  qtest::writeFile("root/COMMON/config/OAM_CFG.ini", "[S]\na 1\n");
  int n = 0;
  // Without the file in the working directory the reader falls back to COMMON/config under the
  // installation root, and the log shows that root as "." until QEL_HOME names another one.
  EXPECT_EQ(IN_GetSection("S", &n), nullptr);
  EXPECT_THAT(log(), HasSubstr("./COMMON/config/OAM_CFG.ini Not Found or Read Err"));
  setEnv("QEL_HOME", (dir() + "/root").c_str());
  Swc_CfgInfoType *info = IN_GetSection("S", &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(info[0].value[0], "1");
  IN_FreeSection(info, n);
  // The working directory's file comes first.
  writeCfg("[S]\nlocal 2\n");
  // Both files now hold a section S. The single record with the key "local" shows that the two are
  // not merged: the first file found is the one read.
  info = IN_GetSection("S", &n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(info[0].field, "local");
  IN_FreeSection(info, n);
}

TEST_F(USwcTest, HexadecimalBlockIds) {
  // Digits count in base 16 with or without 0x and in either case, so "1A" is 1 * 16 + 10 = 26. A
  // blank between digits is passed over and does not end the number: "1 0" is 16.
  struct Case {
    const char *text;
    int want = 0;
  } cases[] = {{"0x1A", 26}, {"1A", 26}, {"1a", 26},  {"0x2A", 42},
               {"2a", 42},   {"7", 7},   {"1 0", 16}, {"0", 0}};
  for (const Case &c : cases) EXPECT_EQ(atox(c.text), c.want) << c.text;
}

TEST_F(USwcTest, OwnIdentityAndLookups) {
  // TOP is the fourth block line, index 3 in SWC_blkInfo, and its second port is the highest one
  // allowed. InitFailures holds the neighbour that is refused, 65536.
  writeCfg(topology("TOP 31 /p 0 65535\n"));
  ASSERT_EQ(uSwcInit("QALM", 2), uTrue) << log();
  EXPECT_EQ(SWC_blkInfo[3].portID[1], 65535);
  EXPECT_EQ(std::string(SWC_mySysName), hostName());
  EXPECT_EQ(SWC_mySysID, 1u);
  EXPECT_STREQ(SWC_myCompName, "C1");
  EXPECT_EQ(SWC_myCompID, 0);
  EXPECT_STREQ(SWC_myBlkName, "QALM");
  EXPECT_EQ(SWC_myBlkID, 42);
  EXPECT_EQ(SWC_myInstID, 2);
  // An entity id packs the system id into the top byte, the block id above the low byte and the
  // instance into the low byte: system 1, block 0x2A and instance 2 give 0x01002A02.
  EXPECT_EQ(SWC_myEntID, 0x01002A02u);
  // The instance number picks the port by position, counted from 0: instance 2 of 5060 5061 5062
  // is 5062.
  EXPECT_EQ(SWC_myPortID, 5062);
  EXPECT_THAT(log(), HasSubstr("<SWC> GetSysConfigInit"));

  ASSERT_EQ(SWC_numComp, 2);
  EXPECT_EQ(SWC_sysComp[0].redundancy, DU_ACTSBY);
  EXPECT_EQ(SWC_sysComp[1].redundancy, DU_LOADSHARE);
  EXPECT_EQ(SWC_sysComp[1].numSys, 1);
  Swc_SysInfoType sys{};
  // Names are compared without case, here and in the other lookups by name below, so SYSB finds
  // sysB.
  ASSERT_EQ(uSwcGetSysInfo("SYSB", &sys), uTrue);
  EXPECT_EQ(sys.sysID, 2u);
  EXPECT_STREQ(sys.compName, "C1");
  EXPECT_STREQ(sys.VRAD_loc, "C3");
  ASSERT_EQ(uSwcGetSysInfo("sysC", &sys), uTrue);
  EXPECT_STREQ(sys.compName, "C3");
  EXPECT_EQ(uSwcGetSysInfo("nosuch", &sys), uFalse);
  EXPECT_THAT(log(), HasSubstr("<SWC CFG> No such sysInfo: sysName(nosuch)"));

  EXPECT_EQ(uSwcSysName2ID("sysb"), 2);
  EXPECT_EQ(uSwcSysName2ID("C3"), 3);  // a component stands for its first member
  EXPECT_EQ(uSwcSysName2ID("nosuch"), 0);
  EXPECT_STREQ(uSwcSysID2Name(2), "sysB");
  EXPECT_STREQ(uSwcSysID2Name(9), "");
  // The pair is the other member of the same component: C1 holds systems 1 and 2, so each answers
  // with the other. An unknown id and a system alone in its component both give 0.
  EXPECT_EQ(uSwcGetPairSysID(1), 2);
  EXPECT_EQ(uSwcGetPairSysID(2), 1);
  EXPECT_EQ(uSwcGetPairSysID(3), 0);  // alone in its component
  EXPECT_EQ(uSwcGetPairSysID(9), 0);

  Swc_BlkInfoType blk{};
  // Only the low byte of the instance enters the entity id, so 0x105 ends up as 05 and does not
  // spill into the block id. The system part is the own one, 1.
  ASSERT_EQ(uSwcGetBlkInstInfo("qalm", &blk, 0x105), uTrue);
  EXPECT_EQ(blk.entID, 0x01002A05u);
  EXPECT_EQ(blk.numInst, 3);
  EXPECT_STREQ(blk.blkPath, "/home/qalm");
  // The "EMS" block's system part is the location's system: component C3, member sysC.
  ASSERT_EQ(uSwcGetBlkInfo("OAMA", &blk), uTrue);
  EXPECT_EQ(blk.entID, 0x03001B00u);
  ASSERT_EQ(uSwcGetBlkInfo("NOPT", &blk), uTrue);
  // The instance count follows the ports on the line: three for QALM, none for NOPT, which is
  // still a valid block because it has a path.
  EXPECT_EQ(blk.numInst, 0);
  EXPECT_EQ(blk.blkID, 0x30);
  EXPECT_EQ(uSwcBlkName2ID("Oama"), 0x1B);
  EXPECT_EQ(uSwcBlkName2ID("nosuch"), 0);
  EXPECT_STREQ(uSwcBlkID2Name(0x2A), "QALM");
  EXPECT_STREQ(uSwcBlkID2Name(99), "");
  EXPECT_EQ(uSwcGetBlkInfo("nosuch", &blk), uFalse);
  EXPECT_THAT(log(), HasSubstr("<SWC CFG> No such blkInfo: blkName(nosuch)"));

  Swc_SysInfoType *all = nullptr;
  ASSERT_EQ(uSwcGetCurSysInfoAll(&all), uTrue);
  // The caller gets the address of the table itself, not a copy. It must not free it, and the
  // pointer is stale once the tables are cleared. The block table is handed out in the same way.
  EXPECT_EQ(all, SWC_sysInfo);
  Swc_BlkInfoType *blks = nullptr;
  ASSERT_EQ(uSwcGetCurBlkInfoAll(&blks), uTrue);
  EXPECT_EQ(blks, SWC_blkInfo);

  // Both copies carry the NOPT block, id 0x30. With null as the third argument the call succeeds
  // and leaves the system byte at 0, so the entity id is 0x30 shifted by one byte, 0x3000.
  Swc_BlkInfoType a = blk, b = blk;
  ASSERT_EQ(uSwcSetSysID_for_VRAD(&a, &b, nullptr), uTrue);
  EXPECT_EQ(a.entID, 0x3000u);
}

// Each row breaks the start-up at one step and looks for the log text of that step. The sections
// needed earlier are sound, so a new row must supply them as well, or it will stop too soon and
// log something else.
TEST_F(USwcTest, InitFailures) {
  struct Case {
    const char *name;
    std::string file;
    const char *blk;
    int inst = 0;
    std::string logText;
  };
  std::string h = hostName();
  // The limits are probed one past the end: port 65536, a name of 11 characters, instance 255. A
  // port too long for any integer type has to be reported with its own digits and the same range
  // text, not as a wrapped number.
  std::vector<Case> cases = {
      {"no file", "", "QALM", 0, "Not Found or Read Err"},
      {"system id 0", "[SYSTEM]\n" + h + " 0\n", "QALM", 0,
       "SYSTEM " + std::string(h) + " Cannot Use ID 0"},
      {"no component", "[SYSTEM]\n" + h + " 1\n", "QALM", 0, "IN_GetSection COMPONENT err"},
      {"no location", "[SYSTEM]\n" + h + " 1\n[COMPONENT]\nC " + h + "\n", "QALM", 0,
       "SWC Init read error: sec(VRAD_LOCATION)"},
      {"this host not listed", "[SYSTEM]\nother 1\n[COMPONENT]\nC other\n[VRAD_LOCATION]\nL C\n",
       "QALM", 0, "<SWC> uSwcGetCurSysInfo() fail"},
      {"no blocks", topology().substr(0, topology().find("[BLOCK_INFO]")), "QALM", 0,
       "Init read error: sec(BLOCK_INFO)"},
      {"block without port or path", topology("BAD 5\n"), "QALM", 0, "Service/Port is not Defined"},
      {"unknown service", topology("SVC 5 /p no-such-service-name\n"), "QALM", 0,
       "no-such-service-name is not defined in /etc/service"},
      {"port over 65535", topology("BIG 5 /p 5060 65536\n"), "QALM", 0,
       "BLK BIG: port 65536 is out of range (0..65535)"},
      {"port past any number", topology("BIG 5 /p 99999999999999999999999\n"), "QALM", 0,
       "BLK BIG: port 99999999999999999999999 is out of range (0..65535)"},
      {"own block missing", topology(), "ZZZZ", 0, "No BlockInfo: blk(ZZZZ)"},
      {"block name over 10", topology(), "ABCDEFGHIJK", 0, "<SWC> invalid block"},
      {"instance over 254", topology(), "QALM", 255, "<SWC> invalid block"},
  };
  for (const Case &c : cases) {
    clearTables();
    // The file of the previous row is removed first, so that a row with empty text really runs
    // without a file.
    unlink("OAM_CFG.ini");
    if (!c.file.empty()) writeCfg(c.file);
    EXPECT_EQ(uSwcInit(c.blk, c.inst), uFalse) << c.name;
    EXPECT_THAT(log(), HasSubstr(c.logText)) << c.name;
  }
}

TEST_F(USwcTest, PortByServiceName) {
  // A service this machine knows for udp only.
  std::string name;
  // The service has to come from the machine's own list, as the library resolves names through the
  // same system database. The loop takes the first entry that fits.
  int udpPort = -1;
  for (const std::string &line : qtest::readLines("/etc/services")) {
    size_t end = line.find_first_of(" \t");
    // Comment lines, lines without a blank and lines that do not mention udp cannot supply a name.
    if (end == std::string::npos || line[0] == '#' || line.find("/udp") == std::string::npos)
      continue;
    std::string n = line.substr(0, end);
    struct servent *udp = getservbyname(n.c_str(), "udp");
    if (udp == nullptr || n.size() > 29) continue;
    int port = ntohs(static_cast<uint16_t>(udp->s_port));  // before the next lookup reuses it
    // A name that tcp knows as well is passed over: a lookup that never tried udp could find that
    // one too, and the case would prove nothing.
    if (getservbyname(n.c_str(), "tcp") != nullptr) continue;
    name = n;
    udpPort = port;
    break;
  }
  // Which services exist depends on the machine, so finding none skips the case and is not a
  // failure.
  if (name.empty()) GTEST_SKIP() << "no udp-only service here";
  writeCfg(topology("SVC 5 /bin/svc " + name + " 9000\n"));
  ASSERT_EQ(uSwcInit("SVC", 0), uTrue) << log();
  // Instance 0 takes the first port, the one given by name. The number 9000 after it shows that
  // names and numbers can share a line.
  EXPECT_EQ(SWC_myPortID, udpPort);
  Swc_BlkInfoType blk{};
  ASSERT_EQ(uSwcGetBlkInfo("SVC", &blk), uTrue);
  EXPECT_EQ(blk.portID[1], 9000);
}

// A HOST line gives a system and the sections of its plan. A section line gives block, priority,
// wait time and then the arguments, where "-i 2" sets the instance. SEC_MISSING is named but has
// no section, and the lower-case cri, the lone -i and the instance 300 are there to be handled as
// special cases.
const char kPlan[] =
    "[HOST]\n"
    "other  SEC_X\n"
    "%HOST% SEC_A SEC_B SEC_MISSING\n"
    "[SEC_A]\n"
    "QALM MAJ 3 -i 2 -x\n"
    "NOPT ONES 1 -i\n"
    "[SEC_B]\n"
    "QALM cri 0 -i 3\n"
    "OAMA NORM 0 -i 300\n";

std::string plan() {
  std::string p = kPlan;
  // The number 6 is the length of the marker. If kPlan lost the marker, find() would give npos and
  // replace() would throw.
  p.replace(p.find("%HOST%"), 6, hostName());
  return p;
}

TEST_F(USwcTest, LoadPlanOfOneSystem) {
  writeCfg(topology("", plan()));
  ASSERT_EQ(uSwcInit("QALM", 0), uTrue) << log();
  ASSERT_EQ(uSwcGetLoadInfo("C1"), uTrue) << log();  // the component's first member: this host
  EXPECT_EQ(std::string(loadSection.sysName), hostName());
  EXPECT_EQ(loadSection.sysID, 1u);
  // A section that is named but absent keeps its place in the list with 0 entries and costs a
  // warning; the load as a whole still succeeds.
  ASSERT_EQ(loadSection.numSection, 3);
  EXPECT_STREQ(loadSection.section[2], "SEC_MISSING");
  EXPECT_EQ(loadSection.numloadEntry[0], 2);
  EXPECT_EQ(loadSection.numloadEntry[1], 2);
  EXPECT_EQ(loadSection.numloadEntry[2], 0);
  EXPECT_THAT(log(), HasSubstr("WARNING! Not Exist: (SEC_MISSING) Section"));
  EXPECT_THAT(log(), HasSubstr("i=0, " + hostName() + ", other"));

  const Load_Entry &e = loadEntry[0][0];
  EXPECT_STREQ(e.blkINFO.blkName, "QALM");
  EXPECT_EQ(e.priority, AC_MAJ);
  EXPECT_EQ(e.wtime, 3);
  // The arguments are joined with a blank after each one, the last included, hence the blank at
  // the end.
  EXPECT_STREQ(reinterpret_cast<const char *>(e.argINFO), "-i 2 -x ");
  EXPECT_EQ(e.blkINFO.entID, 0x01002A02u);
  EXPECT_EQ(loadEntry[0][1].priority, AC_ONES);
  EXPECT_EQ(loadEntry[0][1].blkINFO.entID & 0xFF, 0u);    // no instance argument
  // The plan says "cri" in lower case, which matches no priority word and falls back to AC_NORM
  // without an error.
  EXPECT_EQ(loadEntry[1][0].priority, AC_NORM);           // priorities are exact-case words
  EXPECT_EQ(loadEntry[1][1].blkINFO.entID, 0x03001B00u);  // instance 300 gives 0

  // A system without a HOST line has an empty plan.
  ASSERT_EQ(uSwcGetLoadInfo("sysC"), uTrue);
  EXPECT_EQ(loadSection.numSection, 0);
}

// A broken load plan is reported to the caller; the process goes on.
TEST_F(USwcTest, LoadPlanFailuresReturn) {
  struct Case {
    const char *name;
    std::string plan;
    const char *logText;
  };
  std::string h = hostName();
  // uSwcInit succeeds for these rows because it does not look at the plan; only the load calls
  // fail. A load line needs three values after the block: "QALM NORM 0" has two and is refused,
  // while "NOPT ONES 1 -i" in kPlan just passes.
  std::vector<Case> cases = {
      {"no HOST section", "", "HOST read err  (HOST)(0)"},
      {"unknown block", "[HOST]\n" + h + " S\n[S]\nNOSUCH NORM 0 -i\n", "BLK NOSUCH NO EXIST"},
      {"too few values", "[HOST]\n" + h + " S\n[S]\nQALM NORM 0\n", "BLK QALM Err"},
  };
  for (const Case &c : cases) {
    clearTables();
    writeCfg(topology("", c.plan));
    ASSERT_EQ(uSwcInit("QALM", 0), uTrue) << c.name;
    EXPECT_EQ(uSwcGetLoadInfo(h.c_str()), uFalse) << c.name;
    EXPECT_EQ(MMS_InitLoadInfo(h.c_str()), uFalse) << c.name;
    EXPECT_THAT(log(), HasSubstr(c.logText)) << c.name;
  }
  // Before any block table is loaded a load line cannot name a block.
  clearTables();
  writeCfg(topology("", "[HOST]\n" + h + " S\n[S]\nQALM NORM 0 -i\n"));
  // This call fills the system table alone, so the HOST line can be resolved but the block count
  // is still 0. The load line is otherwise good, which leaves the empty block table as the cause
  // of the failure.
  ASSERT_EQ(GetSysInfo_from_INI(), uTrue);
  EXPECT_EQ(uSwcGetLoadInfo(h.c_str()), uFalse);
  EXPECT_THAT(log(), HasSubstr("SWC_numBlk[0] is Invalid"));
}

TEST_F(USwcTest, ArgumentTextIsBounded) {
  std::string args;
  // Ten arguments of 5 characters and ninety of 6, blanks included, make 590 characters, well past
  // the 255 allowed. The text must stop after the last argument that fits whole.
  for (int i = 0; i < 100; i++) args += " arg" + std::to_string(i);
  writeCfg(topology("", "[HOST]\n" + hostName() + " S\n[S]\nQALM NORM 0" + args + "\n"));
  ASSERT_EQ(uSwcInit("QALM", 0), uTrue);
  ASSERT_EQ(uSwcGetLoadInfo(hostName().c_str()), uTrue);
  std::string text = reinterpret_cast<const char *>(loadEntry[0][0].argINFO);
  EXPECT_LE(text.size(), 255u);
  EXPECT_EQ(text.rfind("arg0 arg1 arg2 ", 0), 0u);
  EXPECT_EQ(text.back(), ' ');                          // whole arguments only
  EXPECT_EQ(loadEntry[0][0].blkINFO.entID & 0xFF, 0u);  // "arg1" is no number
}

TEST_F(USwcTest, BlockListsPerSystem) {
  writeCfg(topology("", plan() + "[SEC_X]\nNOPT NORM 0 -i 1\n"));
  ASSERT_EQ(uSwcInit("QALM", 0), uTrue);
  // "other" is not a system: every system is rebuilt.
  ASSERT_EQ(MMS_InitLoadInfo("other"), uTrue) << log();
  Swc_SysInfoType &own = SWC_sysInfo[0];
  // The two sections hold four lines, but QALM stands in both, so they merge into three blocks in
  // the order they are first met.
  ASSERT_EQ(own.numBlk, 3);
  EXPECT_STREQ(own.blkInfo[0].blkName, "QALM");
  // The count fits the highest instance plus one, not the number of lines: 3 + 1 = 4 here, and
  // NOPT with instance 0 gives 1.
  EXPECT_EQ(own.blkInfo[0].numInst, 4);  // instances 2 and 3 of two sections
  EXPECT_STREQ(own.blkInfo[1].blkName, "NOPT");
  EXPECT_EQ(own.blkInfo[1].numInst, 1);
  EXPECT_STREQ(own.blkInfo[2].blkName, "OAMA");
  EXPECT_EQ(SWC_sysInfo[1].numBlk, 0);  // no HOST line
  EXPECT_EQ(SWC_sysInfo[1].blkInfo, nullptr);

  EXPECT_EQ(isExistBlkFromSystem(hostName().c_str(), "oama"), uTrue);
  EXPECT_EQ(isExistBlkFromSystem("C1", "QALM"), uTrue);  // a component: its first member
  // QALM is a known block, yet it is not in the list of sysB, so the answer is no. An unknown
  // block is refused with the same log text.
  EXPECT_EQ(isExistBlkFromSystem("sysB", "QALM"), uFalse);
  EXPECT_THAT(log(), HasSubstr("unknown blkname(QALM)"));
  EXPECT_EQ(isExistBlkFromSystem("sysB", "nosuch"), uFalse);
  EXPECT_THAT(log(), HasSubstr("unknown blkname(nosuch)"));

  // Rebuilding one system replaces its list.
  ASSERT_EQ(MMS_InitLoadInfo(hostName().c_str()), uTrue);
  // Still three, not six: the second call does not append to the list of the first.
  EXPECT_EQ(SWC_sysInfo[0].numBlk, 3);
}

// SetUp has cleared the tables and no ini file is read, so these calls run before any start-up.
// They have to answer with 0, an empty string or uFalse instead of reading a null table, and
// uSwcFree reports uFalse when there is nothing to free.
TEST_F(USwcTest, EmptyTables) {
  EXPECT_EQ(uSwcSysName2ID("x"), 0);
  EXPECT_THAT(log(), HasSubstr("<SWC> Library is not initialized"));
  EXPECT_EQ(isExistBlkFromSystem("x", "y"), uFalse);
  EXPECT_EQ(uSwcSetSysID_for_VRAD(nullptr, nullptr, nullptr), uFalse);
  Swc_SysInfoType *all = nullptr;
  EXPECT_EQ(uSwcGetCurSysInfoAll(&all), uFalse);
  Swc_BlkInfoType *blks = nullptr;
  EXPECT_EQ(uSwcGetCurBlkInfoAll(&blks), uFalse);
  EXPECT_EQ(uSwcFree(), uFalse);
  EXPECT_STREQ(uSwcSysID2Name(1), "");
}

}  // namespace
