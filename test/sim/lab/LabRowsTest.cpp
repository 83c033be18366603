// The lab's provisioned rows against what the sources read: every fail code the services choose
// (named in the application and the call model, or reached from a Cx answer's failure) has its
// fail-code row, every fail code the SIP-status rows name has one too, and every system-information
// row QALM reads by name is provisioned, the services switched on as a deployment has them; and
// the overload control is on, with limits that refuse calls and REGISTERs before the tables the
// lab's capacities size are full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmType.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sim/lab/LabFile.h"

namespace {

namespace fs = std::filesystem;

// A source's code alone: comments and the texts of string and character literals blanked, so
// that a name in a log text or a comment does not count as read.
std::string codeOf(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); i++) {
    if (t.compare(i, 2, "//") == 0) {
      while (i < t.size() && t[i] != '\n') i++;
      out += '\n';
    } else if (t.compare(i, 2, "/*") == 0) {
      const size_t end = t.find("*/", i + 2);
      i = end == std::string::npos ? t.size() : end + 1;
      out += ' ';
    } else if (t[i] == '"' || t[i] == '\'') {
      const char q = t[i];
      for (i++; i < t.size() && t[i] != q; i++)
        if (t[i] == '\\') i++;
      out += "\"\"";
    } else {
      out += t[i];
    }
  }
  return out;
}

bool nameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every identifier starting with prefix in the code of the .cpp files under the directories and
// files given (a plain scan: std::regex over the tree takes seconds under the sanitizers).
std::set<std::string> namesIn(const std::vector<std::string> &places, const std::string &prefix) {
  std::set<std::string> names;
  auto scan = [&](const fs::path &p) {
    const std::string code = codeOf(p);
    for (size_t at = code.find(prefix); at != std::string::npos; at = code.find(prefix, at + 1)) {
      if (at > 0 && nameChar(code[at - 1])) continue;
      size_t end = at + prefix.size();
      while (end < code.size() && nameChar(code[end])) end++;
      names.insert(code.substr(at, end - at));
    }
  };
  for (const std::string &place : places) {
    const fs::path p = fs::path(QALM_SOURCE_DIR) / place;
    if (fs::is_regular_file(p)) {
      scan(p);
      continue;
    }
    EXPECT_TRUE(fs::is_directory(p)) << p;
    for (const auto &e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file() && e.path().extension() == ".cpp") scan(e.path());
  }
  return names;
}

class LabRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(mLab.read(QALM_LAB_INI, &err)) << err;
  }
  bool hasFailCode(uint32_t fc) const {
    for (const auto &r : mLab.mFailCodes)
      if (r.mFailCode == fc) return true;
    return false;
  }
  const std::string *sysInfo(uint32_t type) const {
    for (const auto &r : mLab.mSysInfo)
      if (r.first == type) return &r.second;
    return nullptr;
  }
  LabFile mLab;
};

TEST_F(LabRowsTest, EveryFailCodeTheServicesChooseHasItsRow) {
#define LAB_ROWS_FC(name, value) {#name, value},
  const std::map<std::string, uint32_t> kByName = {CC_FAIL_CODE_LIST(LAB_ROWS_FC)};
#undef LAB_ROWS_FC
  std::map<uint32_t, std::string> chosen;
  for (const std::string &n :
       namesIn({"src/app", "src/cscf/Vuv"}, "FC_")) {
    auto it = kByName.find(n);
    if (n == "FC_MaxFailCode") continue;
    ASSERT_NE(it, kByName.end()) << n << ": no such fail code";
    chosen[it->second] = n;
  }
  // The two requests of the lab: a session interval too brief, a Cx user unknown.
  EXPECT_EQ(chosen.count(FC_protocol_error_unspecified), 1u);
  unsigned rows = 0;
  const T_CxFailCode *cx = ccCxFailCodeTable(&rows);
  for (unsigned i = 0; i < rows; i++)
    chosen.emplace(static_cast<uint32_t>(cx[i].mFailCode), "the Cx failure " +
                                                               std::to_string(cx[i].mCxCode));
  for (const auto &c : chosen)
    EXPECT_TRUE(hasFailCode(c.first)) << "fail code " << c.first << " (" << c.second
                                      << ") has no row in [failcodes]";
  for (const auto &s : mLab.mSipStatus)
    EXPECT_TRUE(hasFailCode(s.mFailCode))
        << "[sipstatus] " << s.mSip << " names fail code " << s.mFailCode << ", which has no row";
}

TEST_F(LabRowsTest, EverySystemInformationRowQalmReadsIsProvisioned) {
  std::map<std::string, uint32_t> byName;
  for (uint32_t t = systemInfoType_none; t < systemInfoType_max; t++)
    byName[ccSystemInfoType2Str(static_cast<B_systemInfoType>(t))] = t;
  // The start-up log's loop reads every row by number between these two bounds.
  const std::set<std::string> bounds = {"systemInfoType_none", "systemInfoType_reserved16",
                                        "systemInfoType_max"};
  size_t read = 0;
  for (const std::string &n :
       namesIn({"src/app", "src/cscf/Vuv", "src/cscf/CscfCom/CcSysParaAcc.cpp"},
               "systemInfoType_")) {
    if (bounds.count(n) != 0) continue;
    auto it = byName.find(n);
    ASSERT_NE(it, byName.end()) << n << ": no such system information";
    EXPECT_NE(sysInfo(it->second), nullptr) << n << " is read and has no row in [sysinfo]";
    read++;
  }
  EXPECT_GE(read, 19u) << "the scan found fewer readers than QALM has";
  // The services as a deployment runs them.
  for (B_systemInfoType on : {systemInfoType_useFeaturePreference, systemInfoType_useGruu}) {
    const std::string *v = sysInfo(on);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, "yes") << ccSystemInfoType2Str(on);
  }
  const std::string *net = sysInfo(systemInfoType_networkId);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(*net, "home.test") << "the home network the lab's REGISTERs name";
  EXPECT_FALSE(mLab.mCcf[0].empty()) << "no charging function for the REGISTER's 200";
}

// The lab's overload limits against the tables its capacities size (one cluster, one instance),
// by the sizing QALM itself does: an INVITE admitted at the limit holds a call context while it
// rings (the no-answer timer) or for the mean holding time, and about a hundred transaction-
// seconds; a REGISTER admitted holds its server transaction 32 s and a third-party REGISTER's
// client transaction 5 s. At both limits at once the transaction table is not full.
TEST_F(LabRowsTest, TheOverloadLimitsRefuseBeforeTheTablesAreFull) {
  const std::string *ovlc = mLab.param("CHECK_OVLC");
  ASSERT_NE(ovlc, nullptr) << "CHECK_OVLC unset: each check writes a line";
  EXPECT_NE(*ovlc, "NO") << "the lab runs with its overload control off";
  const uint32_t invites = mLab.mOvld[0] != 0 ? mLab.mOvld[0] : mLab.mOvld[1];
  const uint32_t registers = mLab.mOvld[2] != 0 ? mLab.mOvld[2] : mLab.mOvld[3];
  ASSERT_GT(invites, 0u) << "no INVITE limit: every INVITE is admitted";
  ASSERT_GT(registers, 0u) << "no REGISTER limit: every REGISTER is admitted";
  auto number = [&](const char *name, uint32_t dflt) {
    const std::string *v = mLab.param(name);
    return v == nullptr ? dflt : static_cast<uint32_t>(std::stoul(*v));
  };
  BcmCapaFactor fc{};
  fc.mSysType = SysType_scscf;
  fc.mSubs = number("CSCF_BINDING_NUM", 250000);
  fc.mCPS = number("CSCF_CALL_CPS", 350);
  fc.mAHT = number("CSCF_CALL_AHT", 120);
  fc.mRegCPS = number("CSCF_REG_CPS", 0);
  fc.mMCC = fc.mCPS * fc.mAHT;
  fc.mClustNum = 1;
  fc.mInstNum = 1;
  fc.mFactor = 1.2f;
  fc.mRegIntv = 1800;
  BcmCapaInfo info{};
  bcmUtilCalCapaInfo(fc, &info);
  const uint32_t sized = info.mMaxTrsNum + bcmUtilRegPeakTrsNum(fc);
  const uint32_t trsMax = number("CSCF_SIP_TRS_MAX", 0) != 0 ? number("CSCF_SIP_TRS_MAX", 0)
                                                              : 2 * sized;
  const uint32_t noAnswer = 30, timerJ = 32, timerK = 5;
  EXPECT_LE(invites, 2 * fc.mCPS) << "both sides of a call count: at most twice CSCF_CALL_CPS";
  EXPECT_LE(invites * std::max(noAnswer, fc.mAHT), info.mMaxCallNum)
      << "calls at the INVITE limit fill the " << info.mMaxCallNum << " call contexts";
  // The REGISTERs' share of the sized table: what is left beside the calls' (96 records for each
  // INVITE transaction a second).
  uint32_t t = static_cast<uint32_t>(static_cast<float>(2 * fc.mCPS) * fc.mFactor);
  if (t == 0) t = 10;
  const uint32_t registerShare = sized - 96 * t;
  EXPECT_LE(registers * timerJ, registerShare)
      << "REGISTERs at the limit hold more than the table's share for them: raise CSCF_REG_CPS";
  // An admitted INVITE left ringing: its server and client transactions for the no-answer
  // timer, then the server's 5 s after the ACK, the client's 32 s (timer D), and the CANCEL QALM
  // sends 5 s.
  const uint32_t perInvite = (noAnswer + 5) + (noAnswer + 32) + timerK;
  const uint32_t atLimits = invites * perInvite + registers * (timerJ + timerK);
  EXPECT_LT(atLimits, trsMax) << "both limits at once fill the transaction table of " << trsMax;
}

}  // namespace
