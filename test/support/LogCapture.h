// Captures what the log writes to the terminal while the object lives: the given level bits
// with the terminal as the only destination, every module on. Restores both words after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Util/ULog.h"

namespace qtest {

class LogCapture {
 public:
  static constexpr uint32_t kAllLevels = ulog::INFO | ulog::WARN | ulog::MIN | ulog::MAJ |
                                         ulog::CRIT | ulog::DEB0 | ulog::DEB1 | ulog::DEB2 |
                                         ulog::DEB3;

  explicit LogCapture(uint32_t levels = kAllLevels) : mLev(g_logLev), mMask(g_procMask) {
    g_logLev = levels | ulog::TTY;
    g_procMask = 0xFFFFFFFF;
    testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    text();
    g_logLev = mLev;
    g_procMask = mMask;
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Ends the capture on the first call; later calls return the same text.
  const std::string &text() {
    if (!mDone) {
      mText = testing::internal::GetCapturedStdout();
      mDone = true;
    }
    return mText;
  }
  bool has(const std::string &s) { return text().find(s) != std::string::npos; }
  size_t count(const std::string &s) {
    size_t n = 0;
    for (size_t at = text().find(s); at != std::string::npos; at = text().find(s, at + 1)) n++;
    return n;
  }

 private:
  uint32_t mLev, mMask;
  bool mDone = false;
  std::string mText;
};

}  // namespace qtest
