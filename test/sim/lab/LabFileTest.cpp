// The lab file: the default lab reads, and a file that does not read is refused with its line
// and key and nothing of it kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "docs/DocTables.h"
#include "sim/lab/LabFile.h"

namespace {

// The smallest lab that reads (lines 1 to 13).
const char kLabMinimal[] =
    "[lab]\n"
    "host = 1\n"
    "cluster = 1\n"
    "[hosts]\n"
    "host = 1 lab1 127.0.0.1\n"
    "[blocks]\n"
    "block = PLSM 1 1 0\n"
    "block = QALM 7 1 30000\n"
    "block = VEVE 8 1 7300\n"
    "[clusters]\n"
    "cluster = 1 VC1 ALONE 1\n"
    "[as]\n"
    "as = as1 sip:127.0.0.1:5090\n";

// Gives each test one LabFile and one scratch path. Tests that need their own text go through
// read(), which replaces the scratch file and parses it into the same mLab, so several reads in
// one test also show what a later read does to the values of an earlier one. TearDown removes the
// scratch file; where a test never wrote it, unlink just fails and the result is ignored.
class LabFileTest : public ::testing::Test {
 protected:
  void TearDown() override { unlink(mPath.c_str()); }
  bool read(const std::string &text, std::string *err) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before mLab opens the file.
    std::ofstream(mPath) << text;
    return mLab.read(mPath, err);
  }
  // The process id keeps test processes running side by side from overwriting each other's file.
  std::string mPath = "/tmp/labfile-" + std::to_string(getpid()) + ".ini";
  LabFile mLab;
};

// The counts, names and ports below are those of the default lab file, so a change to that file
// has to be carried over here. Sizes are asserted before an element is indexed, which ends the
// test instead of reading past the vector.
TEST_F(LabFileTest, DefaultLabReads) {
  std::string err;
  ASSERT_TRUE(mLab.read(QALM_LAB_INI, &err)) << err;
  EXPECT_EQ(mLab.mMyHost, 1u);
  EXPECT_NE(mLab.mCluster, 0u);
  ASSERT_EQ(mLab.mUsers.size(), 5u);
  EXPECT_EQ(mLab.mUsers[0].mPuid, "sip:user1@home.test");
  EXPECT_EQ(mLab.mUsers[1].mPrid, "user2@home.test");
  EXPECT_TRUE(mLab.mUsers[1].mIfcs);
  EXPECT_EQ(mLab.mUsers[2].mPuid, "sip:user3@home.test");
  // The longest user part the routing messages carry.
  EXPECT_EQ(mLab.mUsers[4].mPuid, "sip:long" + std::string(59, 'u') + "@home.test");
  EXPECT_FALSE(mLab.mUsers[2].mIfcs);
  // user4's second identity, which the reg-event checks watch it through.
  EXPECT_EQ(mLab.mUsers[3].mAliases, std::vector<std::string>{"sip:user4b@home.test"});
  ASSERT_EQ(mLab.mIfcs.size(), 2u);
  EXPECT_EQ(mLab.mIfcs[0].mMethod, "REGISTER");
  EXPECT_EQ(mLab.mIfcs[1].mRegType, 2);
  // Asserted because the next line dereferences the pointer; param() gives null for a name the lab
  // does not hold.
  ASSERT_NE(mLab.param("CHECK_OVLC"), nullptr);
  EXPECT_EQ(*mLab.param("CHECK_OVLC"), "YES");
  ASSERT_EQ(mLab.mLd.size(), 1u);
  EXPECT_EQ(mLab.mLd[0].mOrigPort, 5060u);
  EXPECT_EQ(mLab.mLd[0].mTermPort, 5070u);
  uint32_t key = 0;
  EXPECT_TRUE(mLab.shmKey("HA_SHMKEY", &key));
  EXPECT_EQ(key, 0x3101u);
  // Every SIP status of the lab has its fail-code row and its status row.
  for (uint32_t sip : {200u, 403u, 404u, 408u, 480u, 486u, 487u, 500u, 503u}) {
    // The two flags gather over all rows, and both have to be set: a status with a fail-code row
    // but no status row still fails, and the message names it.
    bool fc = false, st = false;
    for (const auto &r : mLab.mFailCodes) fc = fc || r.mSip == sip;
    for (const auto &r : mLab.mSipStatus) st = st || r.mSip == sip;
    EXPECT_TRUE(fc && st) << sip;
  }
  // A request to an identity the HSS does not know (Cx user unknown) is a callee not found.
  uint32_t unknownUser = 0;
  // unknownUser stays 0 when no row has this fail code, so a missing row fails the check just as a
  // wrong status does.
  for (const auto &r : mLab.mFailCodes)
    if (r.mFailCode == 190) unknownUser = r.mSip;
  EXPECT_EQ(unknownUser, 404u);
  ASSERT_EQ(mLab.mRanges.size(), 1u);
  EXPECT_EQ(mLab.mRanges[0].mCount, 20u);
  EXPECT_EQ(mLab.mBridges.size(), 2u);
}

// The load benchmark's lab file reads too: its parameters and keys are QALM's.
TEST_F(LabFileTest, BenchmarkLabReads) {
  std::string err;
  EXPECT_TRUE(mLab.read(QALM_BENCH_LAB_INI, &err)) << err;
}

// Section names match in any case, so [USERS] opens [users]. A section may also be opened again
// further down, which is how the later texts add [lab] lines behind the minimal lab's own.
TEST_F(LabFileTest, CommentsBlankLinesAndCaseOfSections) {
  std::string err;
  ASSERT_TRUE(read(std::string("# a lab\n\n") + kLabMinimal +
                       "[USERS]\n  # indented comment\n"
                       "user = sip:a@h a@h tel:+15550001 # the rest is comment\n",
                   &err))
      << err;
  // One user shows that neither comment line was taken for an entry.
  ASSERT_EQ(mLab.mUsers.size(), 1u);
  // A leading zero is decimal, not octal.
  ASSERT_TRUE(read(std::string(kLabMinimal) + "[lab]\nsync = 010\n", &err)) << err;
  // Read as octal, 010 would give 8.
  EXPECT_EQ(mLab.mSyncPort, 10u);
  // This lab has no dbrm line, so these two are the defaults: waiting, for 500 ms.
  EXPECT_FALSE(mLab.mDbrmOverlap);
  EXPECT_EQ(mLab.mDbrmWaitMs, 500u);
  ASSERT_TRUE(read(std::string(kLabMinimal) + "[lab]\ndbrm = overlap\n", &err)) << err;
  EXPECT_TRUE(mLab.mDbrmOverlap);
  ASSERT_TRUE(read(std::string(kLabMinimal) + "[lab]\ndbrm = wait 60000\n", &err)) << err;
  // The read before had set overlap on this same object, so the wait form has to turn it off
  // again.
  EXPECT_FALSE(mLab.mDbrmOverlap);
  EXPECT_EQ(mLab.mDbrmWaitMs, 60000u);
  ASSERT_TRUE(read(std::string(kLabMinimal) + "[shmkeys]\nHA_SHMKEY = 0x3101\n", &err)) << err;
  uint32_t key = 0;
  EXPECT_TRUE(mLab.shmKey("HA_SHMKEY", &key));
  EXPECT_EQ(key, 0x3101u);
  // The trailing comment must not end up among the aliases: exactly the tel: identity is expected.
  ASSERT_TRUE(read(std::string("# a lab\n\n") + kLabMinimal +
                       "[USERS]\nuser = sip:a@h a@h tel:+15550001 # comment\n",
                   &err));
  EXPECT_EQ(mLab.mUsers[0].mAliases, std::vector<std::string>{"tel:+15550001"});
}

// Each refusal: the lines added after the minimal lab, and what the message must say.
struct LabRefusal {
  // Shown by SCOPED_TRACE when a case fails; it is not matched against anything.
  const char *mName;
  const char *mAdded;
  // Text expected directly behind the file's path; it may stop before the end of the message.
  // Entries with no line number are those that refer to a row of another section, such as an iFC
  // naming a server missing from [as]; they give the section and the name instead.
  const char *mWant;
};

// Many rows sit just past a limit. Ten ports from 65530 would run to 65539, above 65535. The
// networkId value has 41 characters against 40, and the domain 64 against 63. The twenty nines
// exceed 18446744073709551615, the largest 64-bit number. Rows given twice often clash with the
// minimal lab itself: QALM is already a block there, 7 is already its id, and [lab] already has a
// host. Parameter names, unlike section names, must match in case.
const LabRefusal kLabRefusals[] = {
    {"unknown section", "[bogus]\nx = 1\n", ":14: [bogus]: unknown section"},
    {"bad header", "[users\n", ":14: [users: bad section header"},
    {"missing private identity", "[users]\nuser = sip:u@h\n",
     ":15: user: missing private identity"},
    {"missing public identity", "[users]\nuser\n", ":15: user: missing public identity"},
    {"identity not a URI", "[users]\nuser = u@h u@h\n", ":15: user: public identity not a"},
    {"identity twice", "[users]\nuser = sip:u@h u@h\nuser = sip:u@h v@h\n",
     ":16: user: given twice"},
    {"plain identity twice", "[users]\nuser = sip:u@h u@h\nplain = sip:u@h v@h\n",
     ":16: plain: given twice"},
    {"unknown key of users", "[users]\nfancy = sip:u@h u@h\n",
     ":15: fancy: unknown key in [users]"},
    {"port out of range", "[blocks]\nblock = VARA 10 1 70000\n",
     ":15: block: 70000 out of range 0..65535"},
    {"ports pass the top", "[blocks]\nblock = VARA 10 10 65530\n", ":15: block: ports pass"},
    {"host id out of range", "[hosts]\nhost = 300 x 127.0.0.2\n",
     ":15: host: 300 out of range 1..252"},
    {"capacity out of range", "[params]\nCSCF_BINDING_NUM = 0\n",
     ":15: CSCF_BINDING_NUM: 0 out of range"},
    {"third-party wait out of range", "[params]\nCSCF_3RD_REG_WAIT_MS = 40000\n",
     ":15: CSCF_3RD_REG_WAIT_MS: 40000 out of range 100..30000"},
    {"capacity not a number", "[params]\nCSCF_CALL_CPS = 5x\n",
     ":15: CSCF_CALL_CPS: not a number: 5x"},
    {"unknown system parameter", "[params]\nCSCF_BINDNG_NUM = 40\n",
     ":15: CSCF_BINDNG_NUM: unknown system parameter"},
    {"system parameter in other case", "[params]\ncscf_binding_num = 40\n",
     ":15: cscf_binding_num: unknown system parameter"},
    {"system parameter below QALM's bound", "[params]\nDB_CALL_TIMEOUT = 10\n",
     ":15: DB_CALL_TIMEOUT: 10 out of range 50..600000"},
    {"system parameter past QALM's bound", "[params]\nIPC_AUTH_WAIT_MAX = 65536\n",
     ":15: IPC_AUTH_WAIT_MAX: 65536 out of range 1..65535"},
    {"port not a number", "[params]\nHA_PORT = http\n", ":15: HA_PORT: not a number: http"},
    {"key as a parameter", "[params]\nCSCF_OVLD = 0x7000\n",
     ":15: CSCF_OVLD: unknown system parameter"},
    {"unknown shared-memory key", "[shmkeys]\nHA_SHMKY = 0x3101\n",
     ":15: HA_SHMKY: unknown shared-memory key"},
    {"semaphore key as a segment's", "[shmkeys]\nOAMA_COMMON_SEMKEY = 0x8102\n",
     ":15: OAMA_COMMON_SEMKEY: unknown shared-memory key"},
    {"unknown semaphore key", "[semkeys]\nOAMA_COMMON_SEMKY = 0x8102\n",
     ":15: OAMA_COMMON_SEMKY: unknown semaphore key"},
    {"negative number", "[lab]\nsync = -1\n", ":15: sync: not a number: -1"},
    {"signed number", "[lab]\nsync = +1\n", ":15: sync: not a number: +1"},
    {"hex without digits", "[lab]\nsync = 0x\n", ":15: sync: not a number: 0x"},
    {"number past 64 bits", "[lab]\nsync = 99999999999999999999\n",
     ":15: sync: not a number: 99999999999999999999"},
    {"SIP status out of range", "[failcodes]\nfc = 0 16 99\n", ":15: fc: 99 out of range 100..606"},
    {"fail code out of range", "[sipstatus]\nsip = 200 213 16\n", ":15: sip: 213 out of range"},
    {"Q.850 out of range", "[failcodes]\nfc = 0 128 200\n", ":15: fc: 128 out of range 0..127"},
    {"LP ports pass the top", "[lab]\nsld = 30009 65530 16\n", ":15: sld: LP ports pass"},
    {"block twice", "[blocks]\nblock = QALM 9 1 0\n", ":15: block: given twice: QALM"},
    {"block id twice", "[blocks]\nblock = VARA 7 1 0\n", ":15: block: given twice"},
    {"unknown system information", "[sysinfo]\nnoSuch = x\n",
     ":15: noSuch: unknown system information"},
    {"system information past its row",
     "[sysinfo]\nnetworkId = a123456789a123456789a123456789a123456789x\n",
     ":15: networkId: value longer than 40"},
    {"charging address not a host", "[charging]\nccf = ccf1;lr\n",
     ":15: ccf: not a host or token: ccf1;lr"},
    {"three charging functions", "[charging]\necf = a b c\n", ":15: ecf: too many values"},
    {"unknown key of charging", "[charging]\ncdf = a\n", ":15: cdf: unknown key in [charging]"},
    {"unknown key", "[hosts]\nhots = 2 x 127.0.0.2\n", ":15: hots: unknown key in [hosts]"},
    {"too many values", "[lab]\nsync = 1 2\n", ":15: sync: too many values"},
    {"bad registration type", "[ifc]\nifc = as1 0 REGISTER sometimes\n",
     ":15: ifc: registration type not"},
    {"bad bridge", "[lab]\nbridge = 127.0.0.1\n", ":15: bridge: not address:port"},
    {"bad database writing", "[lab]\ndbrm = later\n", ":15: dbrm: neither overlap nor wait"},
    {"overlap with a time", "[lab]\ndbrm = overlap 5\n", ":15: dbrm: overlap takes no time"},
    {"bridge port out of range", "[lab]\nbridge = 127.0.0.1:0\n",
     ":15: bridge: 0 out of range 1..65535"},
    {"text too long",
     "[homedomains]\ndomain = "
     "a123456789a123456789a123456789a123456789a123456789a123456789abcd 0\n",
     ":15: domain: domain longer than 63"},
    {"iFC of an unknown server", "[ifc]\nifc = nobody 0 REGISTER\n",
     ": [ifc] nobody: server not among [as]"},
    {"instance of an unknown block", "[instances]\ninst = 1 NOPE 0\n",
     ": [instances] NOPE: block not among [blocks]"},
    {"lab key twice", "[lab]\nhost = 1\n", ":15: host: given twice"},
    {"address of an unknown cluster", "[vips]\nvip = 1 LDVIP 9 127.0.0.1 255.0.0.0 1\n",
     ": [vips] LDVIP: cluster not among [clusters]"},
    {"address on an unknown link set", "[vips]\nvip = 1 LDVIP 1 127.0.0.1 255.0.0.0 4\n",
     ": [vips] LDVIP: link set not among [linksets]"},
    {"address without its link set", "[vips]\nvip = 1 LDVIP 1 127.0.0.1 255.0.0.0\n",
     ":15: vip: missing values"},
};

// A row needs only to be added to kLabRefusals to be run. Each is appended to a lab that reads by
// itself, so the added lines alone cause the refusal.
TEST_F(LabFileTest, RefusedWithLineAndKey) {
  for (const LabRefusal &c : kLabRefusals) {
    SCOPED_TRACE(c.mName);
    std::string err;
    EXPECT_FALSE(read(std::string(kLabMinimal) + c.mAdded, &err));
    // Searched for within the message rather than compared whole, since mWant can be just its
    // beginning.
    EXPECT_NE(err.find(mPath + c.mWant), std::string::npos) << err;
    // Nothing of a refused file is kept.
    EXPECT_TRUE(mLab.mHosts.empty());
    // The minimal lab sets host = 1 ahead of the bad line, so 0 shows that values already read are
    // dropped too.
    EXPECT_EQ(mLab.mMyHost, 0u);
  }
}

// Holds the refusals that cannot be made by adding lines at the end: something removed or changed
// inside the minimal lab, a key ahead of the first section, or a line built at run time.
TEST_F(LabFileTest, RefusedWhole) {
  struct Whole {
    std::string mText;
    const char *mWant;
  };
  std::string noHost = kLabMinimal;
  // The newline in the search text matters: it finds the [lab] line and not "host = 1 lab1 ..."
  // under [hosts]. The count 9 is the length of that text, as 12 and 23 are below. If kLabMinimal
  // changes so that the text is not found, replace throws and the test fails.
  noHost.replace(noHost.find("host = 1\n"), 9, "# no host\n");
  std::string otherHost = kLabMinimal;
  otherHost.replace(otherHost.find("host = 1\n"), 9, "host = 2\n");
  std::string noCluster = kLabMinimal;
  noCluster.replace(noCluster.find("cluster = 1\n"), 12, "cluster = 2\n");
  std::string noQalm = kLabMinimal;
  noQalm.replace(noQalm.find("block = QALM 7 1 30000\n"), 23, "");
  const Whole cases[] = {
      {noHost, ": [lab] host: missing: this host's identity"},
      {otherHost, ": [lab] host: not among [hosts]"},
      {noCluster, ": [lab] cluster: not among [clusters]"},
      {noQalm, ": [blocks] QALM: missing"},
      {"key = 1\n" + std::string(kLabMinimal), ":1: key: outside any section"},
      {std::string(kLabMinimal) + "[users]\nuser = sip:" + std::string(2100, 'a') + "\n",
       ":15: line: longer than 2047"},
  };
  for (const Whole &c : cases) {
    SCOPED_TRACE(c.mWant);
    std::string err;
    EXPECT_FALSE(read(c.mText, &err));
    EXPECT_NE(err.find(mPath + c.mWant), std::string::npos) << err;
  }
}

// Every parameter and key docs/OPERATIONS.md documents is taken by the lab file, each in its
// section; a misspelt one is refused with the file and its line.
TEST_F(LabFileTest, DocumentedParametersAreTaken) {
  // The lab text is built from the document itself, so a parameter newly documented there is
  // tested without a change here. Names are gathered by kind, and each kind is written under its
  // own section.
  std::vector<DocParamRow> rows;
  ASSERT_TRUE(docParamRows(QALM_OPERATIONS_MD, "docs/OPERATIONS.md", &rows));
  std::string params = "[params]\n", shm = "[shmkeys]\n", sem = "[semkeys]\n";
  // Indexed by the kind's value. The misspelt cases further down count on 0 being the parameters,
  // 1 the shared-memory keys and 2 the semaphore keys.
  std::vector<std::string> names[3];
  // Counted up for each key, so no two keys in the text share a value.
  uint32_t key = 0x7E7E0001;
  for (const DocParamRow &r : rows)
    for (const std::string &n : r.mNames) {
      names[r.mKind].push_back(n);
      if (r.mKind != scfgParamKind_value) {
        (r.mKind == scfgParamKind_shmKey ? shm : sem) += n + " = " + std::to_string(key++) + "\n";
        continue;
      }
      // A value within the bounds QALM holds the parameter to (the lab's capacities take 1).
      const ScfgParamDef *d = scfgParamFind(n.c_str(), scfgParamKind_value);
      // A lower bound of 50 gives 50, while a lower bound of 0 is raised to 1. A name without
      // bounds, or not in the table, also gets 1.
      params += n + " = " +
                std::to_string(d != nullptr && d->mBounded() ? std::max(d->mMin, 1u) : 1) + "\n";
    }
  // The three tables were found: a document rewritten past the reader fails here, not silently.
  for (const auto &k : names) ASSERT_FALSE(k.empty());
  std::string err;
  ASSERT_TRUE(read(std::string(kLabMinimal) + params + shm + sem, &err)) << err;
  for (const std::string &n : names[scfgParamKind_value]) EXPECT_NE(mLab.param(n), nullptr) << n;
  for (const std::string &n : names[scfgParamKind_shmKey]) {
    uint32_t k = 0;
    EXPECT_TRUE(mLab.shmKey(n, &k)) << n;
  }
  // Semaphore keys are compared by number only, not looked up by name as the other two kinds are.
  EXPECT_EQ(mLab.mSemKeys.size(), names[scfgParamKind_semKey].size());

  // Misspelt: one letter dropped from the last documented name of each kind.
  struct Misspelt {
    const char *mSection;
    std::string mName;
    const char *mWhy;
  } cases[] = {{"params", names[0].back(), "unknown system parameter"},
               {"shmkeys", names[1].back(), "unknown shared-memory key"},
               {"semkeys", names[2].back(), "unknown semaphore key"}};
  // Taken by reference without const because the name is shortened in place. The shortened name is
  // used both in the lab text and in the expected message.
  for (Misspelt &c : cases) {
    // Drops the letter in the middle: HA_PORT has seven characters, so index 3 goes and HA_ORT is
    // left. The result must not happen to be another known name.
    c.mName.erase(c.mName.size() / 2, 1);
    SCOPED_TRACE(c.mName);
    EXPECT_FALSE(
        read(std::string(kLabMinimal) + "[" + c.mSection + "]\n" + c.mName + " = 1\n", &err));
    EXPECT_NE(err.find(mPath + ":15: " + c.mName + ": " + c.mWhy), std::string::npos) << err;
  }
}

// Calls mLab.read directly, since the fixture's read() would create the file first. With no line
// to point at, the message has "file" in that place.
TEST_F(LabFileTest, MissingFileIsRefused) {
  std::string err;
  EXPECT_FALSE(mLab.read("/nonexistent/lab.ini", &err));
  EXPECT_NE(err.find("/nonexistent/lab.ini: file: cannot be read"), std::string::npos) << err;
}

// labprovision --help: status 0, the usage and the lab file's form, every section the default
// lab uses and every parameter and key a file may name; a wrong command line: the usage on
// standard error, status 2.
TEST(LabProvisionProgram, HelpListsTheSectionsAndTheParameters) {
  // Gives back standard output alone, as standard error is thrown away. When popen fails, status
  // keeps the caller's -1, which passes for neither exit status 0 nor 2, so an empty result is not
  // mistaken for a refused command line.
  auto run = [](const std::string &args, int *status) {
    FILE *p = popen((std::string(QALM_LABPROVISION) + " " + args + " 2>/dev/null").c_str(), "r");
    std::string out;
    if (p == nullptr) return out;
    char buf[4096];
    // Reads to the end before pclose, so that the program can write all its output and exit by
    // itself.
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
  };
  for (const char *opt : {"--help", "-h"}) {
    int status = -1;
    const std::string help = run(opt, &status);
    EXPECT_EQ(status, 0) << opt;
    // rfind with position 0 matches only at the very start, so nothing may be printed ahead of the
    // usage.
    EXPECT_EQ(help.rfind("usage: labprovision <lab-file> <lab-directory>\n", 0), 0u) << help;
    // The program's output holds the whole of LabFile::help(), so the checks below can work on
    // that text without running the program again.
    EXPECT_NE(help.find(LabFile::help()), std::string::npos) << help;
  }
  const std::string form = LabFile::help();
  std::ifstream ini(QALM_LAB_INI);
  std::string line;
  int sections = 0;
  while (std::getline(ini, line)) {
    if (line.empty() || line[0] != '[') continue;
    sections++;
    // Looks for the bracketed name at the start of a line, indented by two spaces and followed by
    // one. A section merely mentioned in running text does not count.
    EXPECT_NE(form.find("\n  " + line.substr(0, line.find(']') + 1) + " "), std::string::npos)
        << line;
  }
  // Without this the loop would pass unnoticed if the file could not be opened or its headers were
  // no longer recognised.
  EXPECT_GT(sections, 20);
  // Split at white space so that a parameter has to stand as a word of its own. A plain search
  // would also accept a name that is only part of a longer one.
  std::set<std::string> words;
  std::istringstream in(form);
  for (std::string w; in >> w;) words.insert(w);
  for (const ScfgParamDef &d : g_ScfgParams) EXPECT_EQ(words.count(d.mName), 1u) << d.mName;
  // The program takes exactly two arguments; these give it none, one and three.
  for (const char *bad : {"", "one", "a b c"}) {
    int status = -1;
    // Empty because the usage goes to standard error here, which run() discards.
    EXPECT_EQ(run(bad, &status), "") << "[" << bad << "]";
    // pclose returns a wait status, not the exit code, so it has to be taken apart; a program
    // ended by a signal fails the first half.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "[" << bad << "]";
  }
}

}  // namespace
