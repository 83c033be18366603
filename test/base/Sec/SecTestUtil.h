// Helpers shared by the Sec tests: hex conversion and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Util/ULog.h"
#include "support/LogCapture.h"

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

// The terminal log of these tests: the shared capture with this file's levels.
class LogCapture : public qtest::LogCapture {
 public:
  LogCapture() : qtest::LogCapture(qtest::LogCapture::kAllLevels) {}
};

}  // namespace sectest
