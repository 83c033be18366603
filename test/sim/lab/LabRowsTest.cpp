// The lab's provisioned rows against what the sources read: every fail code the services choose
// (named in the application and the call model, or reached from a Cx answer's failure) has its
// fail-code row, every fail code the SIP-status rows name has one too, and every system-information
// row QALM reads by name is provisioned, the services switched on as a deployment has them.
#include <gtest/gtest.h>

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

}  // namespace
