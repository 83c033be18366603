// The SIP test messages (the QALM_TESTDATA_DIR cache variable, by default test/data in the
// source tree), read as bytes.
#pragma once

#include <string>
#include <vector>

namespace qtest {

// The folder of the test messages.
const std::string &testDataDir();
// The bytes of a file below that folder; a missing file fails the running test.
std::string readTestData(const std::string &rel);
// Names of the files in a folder below it that end in suffix, sorted.
std::vector<std::string> testDataFiles(const std::string &dir, const std::string &suffix);

}  // namespace qtest
