// Returning digest nonces on arbitrary bytes: both key extractors stay inside the decoded bytes
// and the caller's buffer, and a key handed out never exceeds what was asked for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sip/SipCom/SipUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint16_t authInfoLen = static_cast<uint16_t>(data[0] % 64 + 1);
  uint16_t buffLen = static_cast<uint16_t>(data[1] % 129 + 1);
  std::string nonce(reinterpret_cast<const char *>(data + 2), size - 2);
  unsigned char key[129];
  uint16_t keyLen = 0;
  if (sipUtilGetKeyValFrom2617Nonce(nonce.c_str(), key, buffLen, &keyLen) == sipRtn_OK &&
      keyLen > buffLen)
    abort();
  keyLen = 0;
  if (sipUtilGetKeyValFrom3310Nonce(nonce.c_str(), authInfoLen, key, buffLen, &keyLen) ==
          sipRtn_OK &&
      keyLen > buffLen)
    abort();
  return 0;
}
