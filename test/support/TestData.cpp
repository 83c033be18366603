/*
 * Finds and reads test messages below a folder fixed at build time; a missing file or folder marks
 * the test failed but returns an empty result, so the caller runs on.
 */
#include "support/TestData.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace qtest {

const std::string &testDataDir() {
  static const std::string dir = QALM_TESTDATA_DIR;
  return dir;
}

std::string readTestData(const std::string &rel) {
  std::string path = testDataDir() + "/" + rel;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "missing test data " << path;
    return std::string();
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> testDataFiles(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  std::string path = testDataDir() + "/" + dir;
  DIR *d = opendir(path.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "missing test data folder " << path;
    return names;
  }
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The size check keeps the subtraction from wrapping and leaves out a file named exactly like
    // the suffix.
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order, so sorting keeps runs alike.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qtest
