// A log at its initial state in a fresh working directory, for every test that writes or
// reads log lines. "./QEL_LOG_LEVEL.ini" and "./temp.log" resolve inside that directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Util/LogStream.h"
#include "base/Util/ULog.h"

namespace qtest {

// A temporary directory made the working directory; the previous one is restored and the
// directory removed with everything in it when the object goes.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir &) = delete;
  TempWorkDir &operator=(const TempWorkDir &) = delete;
  const std::string &path() const { return mPath; }

 private:
  std::string mPath;
  std::string mOldCwd;
};

// Environment variables set or cleared for the life of the object, then put back.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;
  void set(const char *name, const char *value);  // null value: unset
 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  std::vector<Saved> mSaved;
};

std::string readFile(const std::string &path);  // empty when missing
void writeFile(const std::string &path, const std::string &text);
bool fileExists(const std::string &path);
// The lines of a file, each without its newline.
std::vector<std::string> readLines(const std::string &path);
// Returns once the wall clock's second has changed: a kept log file is examined again (size,
// removal) at the first line of a second.
void waitForNextSecond();

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mEnv.set("TZ", "UTC");
    tzset();
    mEnv.set("QEL_HOME", nullptr);
    mEnv.set("QEL_LOG_LEVEL", nullptr);
    mDir = new TempWorkDir();
    resetLog();
  }
  void TearDown() override {
    resetLog();
    delete mDir;
    mDir = nullptr;
  }
  static void resetLog() {
    uLogResetForTest();
    g_LogStream.clearAll();
  }
  void setEnv(const char *name, const char *value) { mEnv.set(name, value); }
  const std::string &dir() const { return mDir->path(); }

 private:
  EnvGuard mEnv;
  TempWorkDir *mDir = nullptr;
};

}  // namespace qtest
