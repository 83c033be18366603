// The documents and the source against the list of the parameters QALM reads
// (src/platform/Scfg/ScfgParamList.h): a parameter or key the documents name is read, with the
// default they give; every row of the list is documented and named by a reader; no reader names
// a parameter past the list. And the log levels the documents say nothing logs at.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs/DocTables.h"
#include "platform/Scfg/ScfgParamList.h"

namespace {

namespace fs = std::filesystem;

const char *kindText(ScfgParamKind k) {
  return k == scfgParamKind_value    ? "system parameter"
         : k == scfgParamKind_shmKey ? "shared-memory key"
                                     : "semaphore key";
}

// README.md and docs/*.md, by the name the repository gives them.
std::vector<std::string> documents() {
  std::vector<std::string> docs = {"README.md"};
  std::vector<std::string> more;
  for (const auto &e : fs::directory_iterator(fs::path(QALM_SOURCE_DIR) / "docs"))
    if (e.path().extension() == ".md") more.push_back("docs/" + e.path().filename().string());
  std::sort(more.begin(), more.end());
  docs.insert(docs.end(), more.begin(), more.end());
  return docs;
}

std::vector<DocParamRow> allRows() {
  std::vector<DocParamRow> rows;
  for (const std::string &d : documents()) {
    const bool read = docParamRows(std::string(QALM_SOURCE_DIR) + "/" + d, d, &rows);
    EXPECT_TRUE(read) << d;
  }
  return rows;
}

std::string readFile(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default cell's part for name i of a row: rows naming several give one default each,
// separated by ", ", or one for all.
std::string defaultPart(const DocParamRow &r, size_t i) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    size_t next = r.mDefault.find(", ", at);
    parts.push_back(docTrim(r.mDefault.substr(at, next - at)));
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return parts.size() == r.mNames.size() ? parts[i] : r.mDefault;
}

// Why a documented default is not the list's, or empty when it is.
std::string defaultFault(const ScfgParamDef &d, std::string shown) {
  shown.erase(std::remove(shown.begin(), shown.end(), '`'), shown.end());
  const bool required = shown.compare(0, 10, "(required)") == 0;
  if (d.mNeed == scfgParamNeed_required)
    return required ? "" : "read as required, documented \"" + shown + "\"";
  if (required) return "read as optional, documented as required";
  if (d.mDefault == nullptr) {
    // A reader without a default value: the document says what happens, and gives no value.
    if (!shown.empty() && isdigit(static_cast<unsigned char>(shown[0])))
      return "read without a default, documented \"" + shown + "\"";
    return "";
  }
  const std::string first = shown.substr(0, shown.find(' '));
  if (strcasecmp(first.c_str(), d.mDefault) != 0)
    return "default " + std::string(d.mDefault) + ", documented \"" + shown + "\"";
  return "";
}

TEST(DocParams, DocumentedParametersAreReadWithTheirDefaults) {
  for (const DocParamRow &r : allRows()) {
    const std::string at = r.mFile + ":" + std::to_string(r.mLine) + ": ";
    EXPECT_FALSE(r.mNames.empty()) << at << "a row that names no parameter in backquotes";
    for (size_t i = 0; i < r.mNames.size(); i++) {
      const ScfgParamDef *d = scfgParamFind(r.mNames[i].c_str(), r.mKind);
      if (d == nullptr) {
        ADD_FAILURE() << at << r.mNames[i] << ": no " << kindText(r.mKind) << " QALM reads";
        continue;
      }
      const std::string fault = defaultFault(*d, defaultPart(r, i));
      EXPECT_TRUE(fault.empty()) << at << r.mNames[i] << ": " << fault;
    }
  }
}

TEST(DocParams, EveryParameterReadIsDocumented) {
  std::set<std::pair<std::string, int>> documented;
  for (const DocParamRow &r : allRows())
    for (const std::string &n : r.mNames) documented.insert({n, r.mKind});
  for (const ScfgParamDef &d : g_ScfgParams)
    EXPECT_TRUE(documented.count({d.mName, d.mKind}) == 1)
        << d.mName << ": a " << kindText(d.mKind)
        << " QALM reads, in no table of the documents (docs/OPERATIONS.md)";
}

// In running text a default is given as "`NAME` (value": the value must be the list's.
TEST(DocParams, DefaultsInTheTextAreTheList) {
  static const std::regex kShown("`([A-Z][A-Z0-9_]*)` \\((0x[0-9A-Fa-f]+|[0-9][0-9,]*)");
  for (const std::string &doc : documents()) {
    std::ifstream in(std::string(QALM_SOURCE_DIR) + "/" + doc);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      n++;
      for (std::sregex_iterator it(line.begin(), line.end(), kShown), end; it != end; ++it) {
        const std::string name = (*it)[1];
        std::string value = (*it)[2];
        value.erase(std::remove(value.begin(), value.end(), ','), value.end());
        const ScfgParamDef *d = scfgParamFind(name.c_str(), scfgParamKind_value);
        if (d == nullptr) d = scfgParamFind(name.c_str(), scfgParamKind_shmKey);
        if (d == nullptr) d = scfgParamFind(name.c_str(), scfgParamKind_semKey);
        if (d == nullptr) {
          ADD_FAILURE() << doc << ":" << n << ": " << name << " (" << value
                        << "): no parameter or key QALM reads";
          continue;
        }
        const ScfgParamDef shown{d->mName, d->mKind, d->mNeed, value.c_str(), 0, 0};
        EXPECT_TRUE(d->mDefault != nullptr && shown.mDefaultNum() == d->mDefaultNum())
            << doc << ":" << n << ": " << name << " (" << value << "): the default is "
            << (d->mDefault != nullptr ? d->mDefault : "none");
      }
    }
  }
}

// A name the reader functions take as their first argument, and the parameter-shaped texts in
// quotes: a plain scan, as std::regex over the whole tree takes seconds under the sanitizers.
const char *const kReaders[] = {
    "scfgGetSysParamValue", "scfgGetShmKey",        "scfgGetSemKey",        "bcmUtilGetParm",
    "bcmUtilGetShmKey",     "ccGetValFromSysParam", "ccGetIntFromSysParam", "ccGetShmFromSysParam",
    "ccGetSemFromSysParam", "ccGetIPFromSysParam",  "ccGetIP6FromSysParam", "GetParamValue",
    "ipcUtilParamU32",      "ipcUtilReadShmKey",    "mGetSysParam"};

bool nameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The literal a reader is called with, at each call in text that takes one.
std::vector<std::string> literalReads(const std::string &text, const char *fn) {
  std::vector<std::string> found;
  const size_t len = strlen(fn);
  for (size_t at = text.find(fn); at != std::string::npos; at = text.find(fn, at + len)) {
    if ((at > 0 && nameChar(text[at - 1])) || nameChar(text[at + len])) continue;
    size_t p = text.find_first_not_of(" \t\n", at + len);
    if (p == std::string::npos || text[p] != '(') continue;
    p = text.find_first_not_of(" \t\n", p + 1);
    if (p == std::string::npos || text[p] != '"') continue;
    const size_t close = text.find('"', p + 1);
    found.push_back(text.substr(p + 1, close - p - 1));
  }
  return found;
}

// Every "NAME" in quotes shaped as a parameter (capitals, digits and underscores).
void quotedNames(const std::string &text, std::set<std::string> *names) {
  for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() &&
           (isupper(static_cast<unsigned char>(text[end])) ||
            isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      end++;
    if (end < text.size() && text[end] == '"' && end > at + 1) {
      names->insert(text.substr(at + 1, end - at - 1));
      at = end;
    }
  }
}

// The readers of src/ name every parameter through the list, and every row is named by one.
TEST(DocParams, ReadersNameTheListsRows) {
  const fs::path src = fs::path(QALM_SOURCE_DIR) / "src";
  const fs::path list = src / "platform/Scfg/ScfgParamList.h";
  std::set<std::string> quoted;
  for (const auto &e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") || e.path() == list) continue;
    const std::string text = readFile(e.path());
    quotedNames(text, &quoted);
    // A reader given its name as a literal does not consult the list.
    for (const char *fn : kReaders)
      for (const std::string &name : literalReads(text, fn))
        ADD_FAILURE() << fs::relative(e.path(), QALM_SOURCE_DIR).string() << ": " << fn << "(\""
                      << name << "\"): name it with SCFG_PARAM, SCFG_SHMKEY or SCFG_SEMKEY of "
                      << "src/platform/Scfg/ScfgParamList.h";
  }
  for (const ScfgParamDef &d : g_ScfgParams)
    EXPECT_TRUE(quoted.count(d.mName) == 1)
        << d.mName << ": a row of the list that no reader of src/ names";
}

// docs/OPERATIONS.md: nothing logs at the message-header and message-body levels, so no
// QALM_<instance>.msg is written. A log call at either level makes that untrue.
TEST(DocLog, NothingLogsAtTheMessageLevels) {
  const fs::path src = fs::path(QALM_SOURCE_DIR) / "src";
  const fs::path util = src / "base/Util";
  for (const auto &e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    // The log itself names the levels.
    if (e.path().parent_path() == util && e.path().filename().string().rfind("ULog", 0) == 0)
      continue;
    const std::string text = readFile(e.path());
    for (const char *level : {"MSGHD", "MSGBD"})
      EXPECT_EQ(text.find(level), std::string::npos)
          << fs::relative(e.path(), QALM_SOURCE_DIR).string() << " names " << level
          << ": docs/OPERATIONS.md says nothing logs at it and no QALM_<instance>.msg is written";
  }
}

// The list itself: one row a name and kind, bounds that hold the default.
TEST(DocParams, ListRowsAreSound) {
  for (size_t i = 0; i < g_ScfgParamNum; i++) {
    const ScfgParamDef &d = g_ScfgParams[i];
    EXPECT_EQ(scfgParamIndex(d.mName, d.mKind), i) << d.mName << ": given twice";
    EXPECT_FALSE(d.mNeed == scfgParamNeed_required && d.mDefault != nullptr)
        << d.mName << ": required with a default";
    if (d.mBounded() && d.mDefault != nullptr) {
      EXPECT_TRUE(d.mDefaultNum() >= d.mMin && d.mDefaultNum() <= d.mMax)
          << d.mName << ": default outside its bounds";
    }
    EXPECT_LT(strlen(d.mName), 64u) << d.mName << ": longer than the segment's names";
  }
  EXPECT_EQ(SCFG_PARAM("IPC_ACCESS_MULT").mDefaultNum(), 0x9E3779B1u);
  EXPECT_EQ(SCFG_SHMKEY("CSCF_FAIL_CODE_SHMKEY").mDefaultNum(), 0xB000u);
  EXPECT_EQ(scfgParamFind("CSCF_OVLD", scfgParamKind_value), nullptr);
  EXPECT_EQ(scfgParamFind("db_call_timeout", scfgParamKind_value), nullptr);
}

}  // namespace
