/*
 * Reads a lab configuration file into a LabFile, stopping at the first fault with a message that
 * says where it is. LabFile::read runs a LabParser, which first scans the file for line numbers
 * and section headers, then has uCfgGetSection split it into entries and pairs the two by
 * position. Each entry goes through one(), which validates and stores it; check() runs last, so a
 * line may refer to a row given further down. labDb works out the database access from the
 * parameters read, and help() prints the accepted sections and names.
 */
#include "sim/lab/LabFile.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "base/Util/UCfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "platform/Xdi/XdiPg.h"

namespace {

// The reader's limits: a longer line would be read as several.
constexpr size_t kLabLineMax = 2047;

// The sections, with the form of their lines (for the help text).
struct LabSection {
  const char *mName;
  const char *mLines;
};
// Both the header check and the help text read this table. A new section needs a row here and a
// branch in LabParser::one(): without the row its header is refused, without the branch its lines
// are.
const LabSection kLabSections[] = {
    {"lab", "host, cluster, hostname, oamc, sync, sld, bridge, dbrm = value"},
    {"hosts", "host = id name inter-block-address"},
    {"blocks", "block = name id instances base-port"},
    {"instances", "inst = host block instance..."},
    {"subsystems", "subsys = id name host blocks..."},
    {"clusters", "cluster = id name type servers..."},
    {"servers", "server = id name host subsystems..."},
    {"linksets", "linkset = id name host address mask"},
    {"vips", "vip = id name cluster address mask link-set"},
    {"params", "NAME = value: a system parameter QALM reads (below)"},
    {"shmkeys", "NAME = key: a shared-memory key QALM reads (below)"},
    {"semkeys", "NAME = key: a semaphore key QALM reads (below)"},
    {"sysinfo", "name = value: a system-information row"},
    {"homedomains", "domain = name index"},
    {"ld", "scscf = address originating-port terminating-port system-domain"},
    {"failcodes", "fc = fail-code Q.850 SIP"},
    {"sipstatus", "sip = SIP fail-code Q.850"},
    {"overload", "limits = operator-CPS CPS operator-RPS RPS; grade = grade minor major critical"},
    {"as", "as = name server-URI [continue|terminate]"},
    {"ifc", "ifc = server priority method [initial|re|de|any]"},
    {"users", "user|plain = public-identity private-identity further-identities..."},
    {"ranges", "range = user-prefix first count domain"},
    {"routes", "route = called-prefix|- next-hop port [udp|tcp]"},
    {"charging", "ccf = primary [secondary]; ecf = primary [secondary]"}};

// Case is ignored here because one() lowers the section name before it picks a branch.
bool labKnownSection(const std::string &name) {
  for (const LabSection &s : kLabSections)
    if (strcasecmp(s.mName, name.c_str()) == 0) return true;
  return false;
}

// System-information rows by the names the system logs them with (the three checks are
// provisioned by deployments though QALM reads them only into its start-up log).
const std::map<std::string, uint32_t> kLabSysInfo = {
    {"defHomeDomain", 1},         {"type1Ioi", 2},        {"type2Ioi", 3},
    {"type3Ioi", 4},              {"networkId", 5},       {"countryCode", 6},
    {"sipOverTcp", 7},            {"udpMaxSize", 8},      {"chkIoi", 9},
    {"chkNetworkId", 10},         {"authReRegi", 12},     {"useQos", 13},
    {"annm_prefix", 20},          {"forkingMethod", 22},  {"useFeaturePreference", 23},
    {"dscpQosClass", 24},         {"useRestoration", 27}, {"use100Reinvite", 29},
    {"useGruu", 34},              {"useTempGruu", 35},    {"gruuEncryptKey", 36},
    {"useRegQos", 38}};

// A system-information value fills at most this much of its row (C_VALUE, terminator aside).
constexpr size_t kLabSysInfoMax = 40;

// A charging function's address travels as a header parameter's value (a token or a host):
// nothing that would end or split it.
bool labChargingAddr(const std::string &a) {
  if (a.empty()) return false;
  // Colon and brackets let an address such as [::1]:3868 through, while a blank, a comma or a
  // semicolon is refused.
  for (char c : a)
    if (!isalnum(static_cast<unsigned char>(c)) && strchr("-.!%*_+`'~:[]", c) == nullptr)
      return false;
  return true;
}

// The parameters and keys are those QALM reads (src/platform/Scfg/ScfgParamList.h): a name it
// does not read would be provisioned and never read, its default taken instead. Names are exact
// (case counts), and a number is held to the bounds QALM holds it to.
//
// Parameters whose values are capacities: a lab keeps them smaller still.
const std::map<std::string, std::pair<uint64_t, uint64_t>> kLabParamRange = {
    {"CSCF_BINDING_NUM", {1, 100000}},
    {"CSCF_CALL_CPS", {1, 10000}},
    {"CSCF_CALL_AHT", {1, 3600}},
    {"CSCF_REG_CPS", {0, 100000}},
    {"CSCF_SIP_TRS_MAX", {0, 1000000}},
    {"CSCF_IFC_NUM", {1, 100000}},
    {"CSCF_IFCCHG_NUM", {1, 100000}}};

// Where a key line stands and what it says.
struct LabLine {
  int mLine;
  std::string mSection;
  // Values therefore count from index 1, which is how num() and text() are called.
  std::vector<std::string> mArgs;  // key first
};

// Parses one file into one LabFile. The checks return true or record a message in mErr and return
// false, so they can be chained with && and the first one to fail decides what is reported.
class LabParser {
 public:
  LabParser(LabFile *f, const std::string &path) : mF(f), mPath(path) {}

  bool run(std::string *err);

 private:
  bool fail(const LabLine &l, const std::string &why) {
    mErr = mPath + ":" + std::to_string(l.mLine) + ": " + l.mArgs[0] + ": " + why;
    return false;
  }
  // For faults that belong to no single line, such as a missing section or a reference that leads
  // nowhere.
  bool failWhole(const std::string &key, const std::string &why) {
    mErr = mPath + ": " + key + ": " + why;
    return false;
  }
  // Value i of the line as a number within [lo, hi] (decimal, or hex with 0x).
  bool num(const LabLine &l, size_t i, uint64_t lo, uint64_t hi, uint64_t *v) {
    if (i >= l.mArgs.size()) return fail(l, "missing value " + std::to_string(i));
    const std::string &t = l.mArgs[i];
    char *end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value
    // would look like a fault.
    errno = 0;
    // Decimal, or hex with 0x: a leading zero is no octal here.
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    // Signs are refused beforehand because strtoull would take -1 and wrap it to a huge number.
    // "010" gives 10 and "0x10" gives 16; a bare "0x" is read as decimal, stops at the x and is
    // refused below.
    unsigned long long x =
        t.empty() || t[0] == '-' || t[0] == '+' ? 0 : strtoull(t.c_str(), &end, hex ? 16 : 10);
    if (t.empty() || t[0] == '-' || t[0] == '+' || end == nullptr || *end != '\0' || errno != 0)
      return fail(l, "not a number: " + t);
    if (x < lo || x > hi)
      return fail(l, t + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    *v = x;
    return true;
  }
  // The range is checked on 64 bits before the value is narrowed, so hi must fit T. The inner call
  // passes a uint64_t pointer and so picks the plain overload above, not this template again. On
  // failure *v is left as it was.
  template <typename T>
  bool num(const LabLine &l, size_t i, uint64_t lo, uint64_t hi, T *v) {
    uint64_t x = 0;
    if (!num(l, i, lo, hi, &x)) return false;
    *v = static_cast<T>(x);
    return true;
  }
  bool text(const LabLine &l, size_t i, const char *what, size_t max, std::string *v) {
    if (i >= l.mArgs.size()) return fail(l, std::string("missing ") + what);
    // max counts bytes without a terminator: with 63, a text of 63 bytes still passes.
    if (l.mArgs[i].size() > max)
      return fail(l, std::string(what) + " longer than " + std::to_string(max));
    *v = l.mArgs[i];
    return true;
  }
  // lo and hi leave out the key, so "sync = 5000" has one value. An empty mArgs would make size()
  // - 1 wrap; run() drops such entries before they get here.
  bool count(const LabLine &l, size_t lo, size_t hi) {
    if (l.mArgs.size() - 1 < lo) return fail(l, "missing values");
    if (l.mArgs.size() - 1 > hi) return fail(l, "too many values");
    return true;
  }
  // Ignores case, whereas the keys of [lab], [overload] and [charging] are compared exactly.
  bool key(const LabLine &l, const char *want) {
    if (strcasecmp(l.mArgs[0].c_str(), want) == 0) return true;
    return fail(l, std::string("unknown key in [") + l.mSection + "]");
  }

  bool lines(std::vector<int> *keyLines);
  bool one(const LabLine &l);
  bool lab(const LabLine &l);
  bool check();

  LabFile *mF;
  std::string mPath;
  std::string mErr;
  std::set<std::string> mSeen;  // unique keys: "section/id"
};

// The key lines of the file as the reader counts them, and the section headers checked.
bool LabParser::lines(std::vector<int> *keyLines) {
  std::ifstream in(mPath);
  if (!in) return failWhole("file", "cannot be read");
  std::string s;
  int n = 0;
  while (std::getline(in, s)) {
    // Comments, blank lines and headers are numbered too, so the number is the one an editor
    // shows.
    n++;
    // The word "line" stands in for the key, since fail() prints mArgs[0] and nothing has been
    // split yet.
    LabLine l{n, "", {"line"}};
    // Checked before comments are skipped: an overlong comment would also be split by the reader
    // and could shift the pairing in run().
    if (s.size() >= kLabLineMax) return fail(l, "longer than " + std::to_string(kLabLineMax));
    if (s.empty() || s[0] == '#') continue;
    if (s[0] == '[') {
      size_t close = s.find(']');
      // In "[hosts]" the bracket closes at 6, so five characters from position 1 are taken.
      // Without a closing bracket the name is empty and the header is refused.
      std::string name = s.substr(1, close == std::string::npos ? 0 : close - 1);
      l.mArgs[0] = s;
      if (close == std::string::npos || name.empty()) return fail(l, "bad section header");
      if (!labKnownSection(name)) return fail(l, "unknown section");
      continue;
    }
    // A line made up of separators alone holds no key. This test has to judge lines as the reader
    // does, or the counts compared in run() differ.
    size_t at = s.find_first_not_of(" ,=\t");
    if (at == std::string::npos || s[at] == '#') continue;
    keyLines->push_back(n);
  }
  return true;
}

bool LabParser::run(std::string *err) {
  std::vector<int> keyLines;
  if (!lines(&keyLines)) {
    *err = mErr;
    return false;
  }
  UCfgEntryList list;
  if (uCfgGetSection(mPath.c_str(), nullptr, &list) != 1) {
    *err = mPath + ": file: cannot be read";
    return false;
  }
  // Entries carry no line numbers of their own here, so entry i is taken to stand on keyLines[i].
  // With unequal counts that would report wrong lines or index past the end.
  if (static_cast<size_t>(list.length) != keyLines.size()) {
    *err = mPath + ": file: changed while read";
    return false;
  }
  size_t i = 0;
  for (UCfgEntryCons *c = list.head; c != nullptr; c = c->cdr, i++) {
    LabLine l{keyLines[i], c->car->section, {}};
    // The arguments are copied into strings, so the checks can edit and keep them apart from the
    // reader's list.
    for (int a = 0; a < c->car->argc; a++) l.mArgs.emplace_back(c->car->argv[a]);
    // "key = value": the reader ends the key at '=' but keeps a free-standing one as a value.
    if (l.mArgs.size() > 1 && l.mArgs[1] == "=") l.mArgs.erase(l.mArgs.begin() + 1);
    // fail(), count() and one() all read mArgs[0]. The loop header still advances i, so the
    // pairing holds.
    if (l.mArgs.empty()) continue;
    if (!one(l)) {
      *err = mErr;
      return false;
    }
  }
  if (!check()) {
    *err = mErr;
    return false;
  }
  return true;
}

// Values are written straight into the LabFile as each check passes, so a line that fails late may
// leave some behind; LabFile::read clears them all on failure.
bool LabParser::lab(const LabLine &l) {
  const std::string &k = l.mArgs[0];
  LabFile &f = *mF;
  if (k == "host") return count(l, 1, 1) && num(l, 1, 1, 252, &f.mMyHost);
  if (k == "cluster") return count(l, 1, 1) && num(l, 1, 1, 255, &f.mCluster);
  if (k == "hostname") return count(l, 1, 1) && text(l, 1, "host name", 63, &f.mHostName);
  if (k == "oamc")
    return count(l, 2, 2) && text(l, 1, "address", 45, &f.mOamcAddr) &&
           num(l, 2, 1, 65535, &f.mOamcPort);
  if (k == "sync") return count(l, 1, 1) && num(l, 1, 1, 65535, &f.mSyncPort);
  // The LP ports are counted from the second value on: 65530 with 6 of them ends at 65535 and
  // passes, with 7 it is refused.
  if (k == "sld")
    return count(l, 3, 3) && num(l, 1, 1, 65535, &f.mSldHubPort) &&
           num(l, 2, 1, 65535, &f.mSldLpPort) && num(l, 3, 0, 16, &f.mSldLpNum) &&
           (f.mSldLpPort + f.mSldLpNum <= 65536 || fail(l, "LP ports pass 65535"));
  if (k == "bridge") {
    std::string b;
    if (!count(l, 1, 1) || !text(l, 1, "address:port", 63, &b)) return false;
    // The last colon is the one that splits, so an address with colons of its own keeps them:
    // "::1:5060" gives "::1" and 5060.
    size_t at = b.rfind(':');
    // A line made up with the port as its only value lets num() check it and report it under the
    // real line and key.
    LabLine p{l.mLine, l.mSection, {k, at == std::string::npos ? "" : b.substr(at + 1)}};
    uint32_t port = 0;
    if (at == std::string::npos || at == 0) return fail(l, "not address:port: " + b);
    if (!num(p, 1, 1, 65535, &port)) return false;
    // The text is kept whole; the split above serves only to check it.
    f.mBridges.push_back(b);
    return true;
  }
  // "wait 500" turns overlap off and sets 500 ms; "wait" alone leaves the time at what LabFile
  // starts with. "overlap" must stand alone.
  if (k == "dbrm") {
    if (!count(l, 1, 2)) return false;
    if (l.mArgs[1] != "overlap" && l.mArgs[1] != "wait")
      return fail(l, "neither overlap nor wait: " + l.mArgs[1]);
    f.mDbrmOverlap = l.mArgs[1] == "overlap";
    if (l.mArgs.size() < 3) return true;
    if (f.mDbrmOverlap) return fail(l, "overlap takes no time");
    return num(l, 2, 1, 600000, &f.mDbrmWaitMs);
  }
  return fail(l, "unknown key in [lab]");
}

// Picks the branch by section. A row is built in a local and appended once its checks have passed,
// while [lab], [overload] and [charging] fill fields of the LabFile directly.
bool LabParser::one(const LabLine &l) {
  std::string sec = l.mSection;
  for (char &c : sec) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string &k = l.mArgs[0];
  LabFile &f = *mF;
  if (sec.empty()) return fail(l, "outside any section");
  // Records the id on first use and fails on the second. The section in front lets the same id
  // occur in different sections, and because it is in lower case, [Hosts] and [hosts] share their
  // ids.
  auto unique = [&](const std::string &id) {
    if (mSeen.insert(sec + "/" + id).second) return true;
    return fail(l, "given twice: " + id);
  };
  // A bridge line may be repeated, each adding one address; other keys of [lab] may be given once.
  if (sec == "lab") return (k == "bridge" || unique(k)) && lab(l);
  if (sec == "hosts") {
    LabFile::Host h;
    // The comma expression gives push_back, which returns nothing, the value true. Standing last
    // in the chain, it stores the row only when the checks before it have passed.
    return key(l, "host") && count(l, 3, 3) && num(l, 1, 1, 252, &h.mId) &&
           text(l, 2, "host name", 63, &h.mName) && text(l, 3, "address", 45, &h.mAddr) &&
           unique(l.mArgs[1]) && (f.mHosts.push_back(h), true);
  }
  if (sec == "blocks") {
    LabFile::Block b;
    // Base port 0 skips the port check; otherwise base plus highest instance must fit, so 65500
    // with 35 passes and with 36 does not. Name and number must both be unique, and the "#" keeps
    // a block named "5" from colliding with block number 5.
    return key(l, "block") && count(l, 4, 4) && text(l, 1, "block name", 15, &b.mName) &&
           num(l, 2, 1, 255, &b.mId) && num(l, 3, 0, 253, &b.mMaxInst) &&
           num(l, 4, 0, 65535, &b.mBasePort) &&
           (b.mBasePort == 0 || b.mBasePort + b.mMaxInst <= 65535 || fail(l, "ports pass 65535")) &&
           unique(b.mName) && unique("#" + l.mArgs[2]) && (f.mBlocks.push_back(b), true);
  }
  if (sec == "instances") {
    LabFile::Instance in;
    // At most 256 values leave room for 254 instances after host and block, which is the whole
    // range 0 to 253.
    if (!key(l, "inst") || !count(l, 3, 256) || !num(l, 1, 1, 252, &in.mHost) ||
        !text(l, 2, "block name", 15, &in.mBlock))
      return false;
    // One line gives a row for each instance: "inst = 1 QALM 0 1" appends two rows that differ
    // only in mInst. The id is "1/QALM/0", so a repeat is caught on a later line as well.
    for (size_t i = 3; i < l.mArgs.size(); i++) {
      if (!num(l, i, 0, 253, &in.mInst) || !unique(l.mArgs[1] + "/" + in.mBlock + "/" + l.mArgs[i]))
        return false;
      f.mInstances.push_back(in);
    }
    return true;
  }
  if (sec == "subsystems") {
    LabFile::Subsys s;
    if (!key(l, "subsys") || !count(l, 3, 64) || !num(l, 1, 1, 255, &s.mId) ||
        !text(l, 2, "subsystem name", 15, &s.mName) || !num(l, 3, 0, 252, &s.mHost) ||
        !unique(l.mArgs[1]))
      return false;
    // The key and the three values count() insists on come first, so begin() + 4 is at most end()
    // and a subsystem without blocks gets an empty list. The names are resolved in check().
    s.mBlocks.assign(l.mArgs.begin() + 4, l.mArgs.end());
    f.mSubsys.push_back(s);
    return true;
  }
  if (sec == "clusters") {
    LabFile::Cluster c;
    // Four to eight values mean one to five servers after id, name and type.
    if (!key(l, "cluster") || !count(l, 4, 8) || !num(l, 1, 1, 255, &c.mId) ||
        !text(l, 2, "cluster name", 15, &c.mName) || !text(l, 3, "cluster type", 15, &c.mType) ||
        !unique(l.mArgs[1]))
      return false;
    for (size_t i = 4; i < l.mArgs.size(); i++) {
      uint32_t s = 0;
      if (!num(l, i, 1, 255, &s)) return false;
      c.mServers.push_back(s);
    }
    f.mClusters.push_back(c);
    return true;
  }
  if (sec == "servers") {
    LabFile::Server s;
    // Three values suffice, so a server may have no subsystems.
    if (!key(l, "server") || !count(l, 3, 64) || !num(l, 1, 1, 255, &s.mId) ||
        !text(l, 2, "server name", 15, &s.mName) || !num(l, 3, 1, 252, &s.mHost) ||
        !unique(l.mArgs[1]))
      return false;
    for (size_t i = 4; i < l.mArgs.size(); i++) {
      uint32_t sub = 0;
      if (!num(l, i, 1, 255, &sub)) return false;
      s.mSubsys.push_back(sub);
    }
    f.mServers.push_back(s);
    return true;
  }
  if (sec == "linksets") {
    LabFile::LinkSet s;
    return key(l, "linkset") && count(l, 5, 5) && num(l, 1, 1, 255, &s.mId) &&
           text(l, 2, "link-set name", 15, &s.mName) && num(l, 3, 1, 252, &s.mHost) &&
           text(l, 4, "address", 45, &s.mAddr) && text(l, 5, "mask", 45, &s.mMask) &&
           unique(l.mArgs[1]) && (f.mLinkSets.push_back(s), true);
  }
  if (sec == "vips") {
    LabFile::Vip v;
    // The cluster and link-set numbers are only held to their range here; check() looks them up
    // once all the sections are read.
    return key(l, "vip") && count(l, 6, 6) && num(l, 1, 1, 255, &v.mId) &&
           text(l, 2, "address name", 15, &v.mName) && num(l, 3, 1, 255, &v.mCluster) &&
           text(l, 4, "address", 45, &v.mAddr) && text(l, 5, "mask", 45, &v.mMask) &&
           num(l, 6, 1, 255, &v.mLinkSet) && unique(l.mArgs[1]) && (f.mVips.push_back(v), true);
  }
  if (sec == "params") {
    // The kind is part of the lookup, so the name of a shared-memory or semaphore key is not
    // accepted as a parameter.
    const ScfgParamDef *d = scfgParamFind(k.c_str(), scfgParamKind_value);
    if (d == nullptr) return fail(l, "unknown system parameter");
    std::string v;
    if (!count(l, 1, 1) || !text(l, 1, "value", 63, &v) || !unique(k)) return false;
    // LAB_PARAMS_UNCHECKED (tests of QALM's own checks): each value written as it stands, out of
    // its bounds too, and "" as an empty value, as a configuration loader might write them.
    if (getenv("LAB_PARAMS_UNCHECKED") != nullptr) {
      // Two quote characters, which is how an empty value can be written on a line that needs one
      // value.
      if (v == "\"\"") v.clear();
      f.mParams.emplace_back(k, v);
      return true;
    }
    uint64_t x = 0;
    // A value has to pass the bounds of its definition and, where kLabParamRange lists it, the
    // lab's own range too. x serves only for these checks: the text is stored as written, so a
    // hexadecimal value stays hexadecimal.
    if (d->mBounded() && !num(l, 1, d->mMin, d->mMax, &x)) return false;
    auto r = kLabParamRange.find(k);
    if (r != kLabParamRange.end() && !num(l, 1, r->second.first, r->second.second, &x))
      return false;
    f.mParams.emplace_back(k, v);
    return true;
  }
  if (sec == "shmkeys" || sec == "semkeys") {
    const bool shm = sec == "shmkeys";
    if (scfgParamFind(k.c_str(), shm ? scfgParamKind_shmKey : scfgParamKind_semKey) == nullptr)
      return fail(l, shm ? "unknown shared-memory key" : "unknown semaphore key");
    // Zero is refused as a key. Unlike a parameter, the key is stored as a number, so 0xF001 and
    // 61441 give the same entry.
    uint32_t v = 0;
    if (!count(l, 1, 1) || !num(l, 1, 1, 0xFFFFFFFFu, &v) || !unique(k)) return false;
    (shm ? f.mShmKeys : f.mSemKeys).emplace_back(k, v);
    return true;
  }
  if (sec == "sysinfo") {
    auto t = kLabSysInfo.find(k);
    std::string v;
    if (t == kLabSysInfo.end()) return fail(l, "unknown system information");
    if (!count(l, 1, 1) || !text(l, 1, "value", kLabSysInfoMax, &v) || !unique(k)) return false;
    // The row is stored under its number from kLabSysInfo, not under the name given in the file.
    f.mSysInfo.emplace_back(t->second, v);
    return true;
  }
  if (sec == "homedomains") {
    std::string d;
    uint32_t idx = 0;
    return key(l, "domain") && count(l, 2, 2) && text(l, 1, "domain", 63, &d) &&
           num(l, 2, 0, 65535, &idx) && unique(d) && (f.mHomeDomains.emplace_back(d, idx), true);
  }
  if (sec == "ld") {
    LabFile::Ld d;
    // unique() takes the key itself rather than a value, so a second line with the same key is
    // refused.
    return key(l, "scscf") && count(l, 4, 4) && unique(k) && text(l, 1, "address", 45, &d.mIp) &&
           num(l, 2, 1, 65535, &d.mOrigPort) && num(l, 3, 1, 65535, &d.mTermPort) &&
           text(l, 4, "system domain", 63, &d.mDomain) && (f.mLd.push_back(d), true);
  }
  if (sec == "failcodes") {
    LabFile::FailCode c;
    return key(l, "fc") && count(l, 3, 3) && num(l, 1, 0, 212, &c.mFailCode) &&
           num(l, 2, 0, 127, &c.mQ850) && num(l, 3, 100, 606, &c.mSip) && unique(l.mArgs[1]) &&
           (f.mFailCodes.push_back(c), true);
  }
  // The same struct as [failcodes] with the values in another order, and unique by SIP status
  // instead of fail code. "fc = 5 17 486" and "sip = 486 5 17" fill the three fields alike but go
  // to separate lists.
  if (sec == "sipstatus") {
    LabFile::FailCode c;
    return key(l, "sip") && count(l, 3, 3) && num(l, 1, 100, 606, &c.mSip) &&
           num(l, 2, 0, 212, &c.mFailCode) && num(l, 3, 0, 127, &c.mQ850) && unique(l.mArgs[1]) &&
           (f.mSipStatus.push_back(c), true);
  }
  if (sec == "overload") {
    // Both keys take four numbers in the same form, so only the target array differs.
    uint32_t *to = k == "limits" ? f.mOvld : k == "grade" ? f.mGrade : nullptr;
    if (to == nullptr) return fail(l, "unknown key in [overload]");
    if (!count(l, 4, 4) || !unique(k)) return false;
    for (size_t i = 0; i < 4; i++)
      if (!num(l, i + 1, 0, 1000000, &to[i])) return false;
    return true;
  }
  if (sec == "as") {
    LabFile::As a;
    std::string h = "continue";
    // The name must be unique because [ifc] lines refer to a server by it. Without a third value
    // the handling stays "continue".
    if (!key(l, "as") || !count(l, 2, 3) || !text(l, 1, "server name", 31, &a.mName) ||
        !text(l, 2, "server URI", 127, &a.mServer) ||
        (l.mArgs.size() > 3 && !text(l, 3, "handling", 15, &h)) || !unique(a.mName))
      return false;
    if (h != "continue" && h != "terminate") return fail(l, "handling not continue|terminate");
    a.mTerminate = h == "terminate";
    f.mAs.push_back(a);
    return true;
  }
  if (sec == "ifc") {
    LabFile::Ifc c;
    std::string rt = "any";
    // The id is the priority alone, so two lines may not share one even when they name different
    // servers.
    if (!key(l, "ifc") || !count(l, 3, 4) || !text(l, 1, "server name", 31, &c.mAs) ||
        !num(l, 2, 0, 0x7FFFFFFF, &c.mPriority) || !text(l, 3, "method", 31, &c.mMethod) ||
        (l.mArgs.size() > 4 && !text(l, 4, "registration type", 15, &rt)) || !unique(l.mArgs[2]))
      return false;
    // "any" has a value outside 0 to 2, so it stays distinct from the three definite types.
    static const std::map<std::string, int> kRegType = {
        {"any", -1}, {"initial", 0}, {"re", 1}, {"de", 2}};
    auto t = kRegType.find(rt);
    if (t == kRegType.end()) return fail(l, "registration type not any|initial|re|de");
    c.mRegType = t->second;
    f.mIfcs.push_back(c);
    return true;
  }
  if (sec == "users") {
    LabFile::User u;
    // "plain": a subscriber whose profile has no iFC at all.
    u.mIfcs = strcasecmp(l.mArgs[0].c_str(), "plain") != 0;
    if (u.mIfcs && !key(l, "user")) return false;
    // The number of further identities has no upper limit, so count() is not used and the two
    // required values are tested by hand.
    if (l.mArgs.size() < 2) return fail(l, "missing public identity");
    if (l.mArgs.size() < 3) return fail(l, "missing private identity");
    if (!text(l, 1, "public identity", 127, &u.mPuid) ||
        !text(l, 2, "private identity", 127, &u.mPrid) || !unique(u.mPuid))
      return false;
    // The prefix is compared exactly, so "SIP:" in capitals is refused.
    if (u.mPuid.compare(0, 4, "sip:") != 0 && u.mPuid.compare(0, 4, "tel:") != 0)
      return fail(l, "public identity not a sip: or tel: URI: " + u.mPuid);
    // Further identities go into the same set as the public ones, so an identity can belong to one
    // user only, in either place. The private identity is not entered there.
    for (size_t i = 3; i < l.mArgs.size(); i++) {
      std::string a;
      if (!text(l, i, "identity", 127, &a) || !unique(a)) return false;
      u.mAliases.push_back(a);
    }
    f.mUsers.push_back(u);
    return true;
  }
  if (sec == "ranges") {
    LabFile::Range r;
    return key(l, "range") && count(l, 4, 4) && text(l, 1, "prefix", 31, &r.mPrefix) &&
           num(l, 2, 0, 999999999999ull, &r.mFirst) && num(l, 3, 1, 1000000, &r.mCount) &&
           text(l, 4, "domain", 63, &r.mDomain) && unique(r.mPrefix) &&
           (f.mRanges.push_back(r), true);
  }
  // Routes are not tested for uniqueness: one prefix may stand on several lines, and the rows keep
  // the order of the file.
  if (sec == "routes") {
    LabFile::Route r;
    std::string proto = "udp";
    if (!key(l, "route") || !count(l, 3, 4) || !text(l, 1, "prefix", 63, &r.mPrefix) ||
        !text(l, 2, "address", 45, &r.mIp) || !num(l, 3, 1, 65535, &r.mPort) ||
        (l.mArgs.size() > 4 && !text(l, 4, "protocol", 3, &proto)))
      return false;
    if (proto != "udp" && proto != "tcp") return fail(l, "protocol not udp|tcp");
    r.mTcp = proto == "tcp";
    f.mRoutes.push_back(r);
    return true;
  }
  if (sec == "charging") {
    // Element 0 takes the primary address and element 1 the secondary, which is left alone when
    // the line gives just one.
    std::string *to = k == "ccf" ? f.mCcf : k == "ecf" ? f.mEcf : nullptr;
    if (to == nullptr) return fail(l, "unknown key in [charging]");
    if (!count(l, 1, 2) || !unique(k)) return false;
    for (size_t i = 1; i < l.mArgs.size(); i++) {
      if (!text(l, i, "address", 127, &to[i - 1])) return false;
      if (!labChargingAddr(to[i - 1])) return fail(l, "not a host or token: " + to[i - 1]);
    }
    return true;
  }
  // lines() has already refused headers missing from kLabSections, so this catches a section that
  // has a table row but no branch above.
  return fail(l, "unknown section");
}

// What ties the sections together.
bool LabParser::check() {
  LabFile &f = *mF;
  // Zero works as "not given" for the host and, below, the cluster, because num() accepts neither
  // below 1.
  if (f.mMyHost == 0) return failWhole("[lab] host", "missing: this host's identity");
  if (f.mHosts.empty()) return failWhole("[hosts] host", "missing: no host");
  if (f.host(f.mMyHost) == nullptr) return failWhole("[lab] host", "not among [hosts]");
  if (f.mCluster == 0) return failWhole("[lab] cluster", "missing: the shared cluster");
  bool cl = false;
  for (const auto &c : f.mClusters) cl = cl || c.mId == f.mCluster;
  if (!cl) return failWhole("[lab] cluster", "not among [clusters]");
  // The message names the block in both cases, since the line number is no longer known at this
  // stage.
  for (const auto &in : f.mInstances) {
    if (f.block(in.mBlock) == nullptr)
      return failWhole("[instances] " + in.mBlock, "block not among [blocks]");
    if (f.host(in.mHost) == nullptr)
      return failWhole("[instances] " + in.mBlock, "host not among [hosts]");
  }
  for (const auto &s : f.mSubsys)
    for (const auto &b : s.mBlocks)
      if (f.block(b) == nullptr)
        return failWhole("[subsystems] " + s.mName, "block " + b + " not among [blocks]");
  for (const auto &s : f.mServers)
    if (f.host(s.mHost) == nullptr)
      return failWhole("[servers] " + s.mName, "host not among [hosts]");
  for (const auto &v : f.mVips) {
    bool found = false;
    for (const auto &c : f.mClusters) found = found || c.mId == v.mCluster;
    if (!found) return failWhole("[vips] " + v.mName, "cluster not among [clusters]");
    found = false;
    for (const auto &s : f.mLinkSets) found = found || s.mId == v.mLinkSet;
    if (!found) return failWhole("[vips] " + v.mName, "link set not among [linksets]");
  }
  for (const auto &c : f.mIfcs) {
    bool found = false;
    for (const auto &a : f.mAs) found = found || a.mName == c.mAs;
    if (!found) return failWhole("[ifc] " + c.mAs, "server not among [as]");
  }
  // These three must be defined even when no other section mentions them.
  for (const char *b : {"QALM", "VEVE", "PLSM"})
    if (f.block(b) == nullptr) return failWhole(std::string("[blocks] ") + b, "missing");
  return true;
}

}  // namespace

// Starts from an empty LabFile and empties it again on failure, so a caller does not see a
// half-filled one and nothing from an earlier read remains.
bool LabFile::read(const std::string &path, std::string *err) {
  *this = LabFile();
  LabParser p(this, path);
  // run() writes through its pointer without a test, so a local string takes the message and the
  // caller may pass null for err.
  std::string e;
  if (p.run(&e)) return true;
  *this = LabFile();
  if (err != nullptr) *err = e;
  return false;
}

// The result points into mParams and holds only until that list changes, for instance by another
// read(). Null means the parameter was not given, which differs from one given as empty.
const std::string *LabFile::param(const std::string &name) const {
  for (const auto &p : mParams)
    if (p.first == name) return &p.second;
  return nullptr;
}

// *key is left as it was when the name is absent, so a caller can preset a default.
bool LabFile::shmKey(const std::string &name, uint32_t *key) const {
  for (const auto &k : mShmKeys)
    if (k.first == name) {
      *key = k.second;
      return true;
    }
  return false;
}

// The name is compared with its case, and the pointer goes into mBlocks, so it ends with the next
// read().
const LabFile::Block *LabFile::block(const std::string &name) const {
  for (const auto &b : mBlocks)
    if (b.mName == name) return &b;
  return nullptr;
}

const LabFile::Host *LabFile::host(uint32_t id) const {
  for (const auto &h : mHosts)
    if (h.mId == id) return &h;
  return nullptr;
}

// Needs a non-null err, which is written without a test when the driver settings fail.
bool labDb(const LabFile &f, LabDb *db, std::string *err) {
  *db = LabDb();
  // An absent parameter and an empty one look the same from here on.
  auto value = [&](const char *name) {
    const std::string *v = f.param(name);
    return v != nullptr ? *v : std::string();
  };
  auto upper = [](std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  };
  db->mUser = upper(value("DB_SYS_ID"));
  db->mPasswd = upper(value("DB_SYS_PASSWD"));
  // An absent port gives 0. Only the low 16 bits are kept, so 65541 would become 5.
  db->mPort = static_cast<uint32_t>(strtoul(value("DB_PORT").c_str(), nullptr, 10)) & 0xFFFF;
  const std::string driver = value("DB_DRIVER");
  // SQLite is the default when no driver is named. Returning here leaves mDriver and mPg as
  // LabDb() set them.
  if (driver.empty() || strcasecmp(driver.c_str(), "SQLite") == 0) return true;
  if (strcasecmp(driver.c_str(), "PostgreSQL") != 0)
    return *err = "DB_DRIVER: neither SQLite nor PostgreSQL: " + driver, false;
  // A name given in DB_NAME is used as written, whereas the user id that replaces a missing one is
  // put in capitals.
  std::string name = value("DB_NAME");
  if (name.empty()) name = upper(value("DB_USER_ID"));
  db->mDriver = xdiPgDriver(name.c_str(), value("DB_SOCKET_DIR").c_str());
  // A null driver has two causes, and xdiPgAvailable() decides which message applies. The comma
  // expression stores it and then returns false.
  if (db->mDriver == nullptr)
    return *err = xdiPgAvailable() ? "DB_NAME: " + name + " does not fit"
                                   : "DB_DRIVER: built without the PostgreSQL driver",
           false;
  db->mPg = true;
  return true;
}

std::string LabFile::help() {
  std::string t = "sections of a lab file, and their lines:\n";
  for (const LabSection &s : kLabSections)
    t += std::string("  [") + s.mName + "] " + s.mLines + "\n";
  const struct {
    ScfgParamKind mKind;
    const char *mWhat;
  } kinds[] = {{scfgParamKind_value, "system parameters"},
               {scfgParamKind_shmKey, "shared-memory keys"},
               {scfgParamKind_semKey, "semaphore keys"}};
  for (const auto &k : kinds) {
    std::string line = std::string("  ") + k.mWhat + ":";
    for (const ScfgParamDef &d : g_ScfgParams) {
      if (d.mKind != k.mKind) continue;
      // The 1 counts the blank before the name. A line that would pass 98 characters is written
      // out first, and the next starts with an indent.
      if (line.size() + 1 + strlen(d.mName) > 98) {
        t += line + "\n";
        line = "   ";
      }
      line += std::string(" ") + d.mName;
    }
    // Writes the last line of the kind, which the loop leaves pending.
    t += line + "\n";
  }
  return t;
}
