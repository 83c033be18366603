// Helpers shared by the Sec tests: hex conversion and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Util/ULog.h"

namespace sectest {

inline std::vector<uint8_t> fromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string toHex(const uint8_t *p, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 0x0f];
  }
  return s;
}

inline std::string toHex(const std::vector<uint8_t> &v) { return toHex(v.data(), v.size()); }

// Switches every level on with the terminal as the only destination and captures what is
// written there, so a test can look for a failure line or for a secret that must not appear.
class LogCapture {
 public:
  LogCapture() : mLev(g_logLev), mMask(g_procMask) {
    g_logLev = ulog::INFO | ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::DEB0 |
               ulog::DEB1 | ulog::DEB2 | ulog::DEB3 | ulog::TTY;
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

 private:
  uint32_t mLev, mMask;
  bool mDone = false;
  std::string mText;
};

}  // namespace sectest
