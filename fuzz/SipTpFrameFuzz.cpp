// Framing arbitrary stream bytes: every split stays inside what was read, a whole message is
// never longer than a message may be, and the bytes it leaves frame the same way again, so a
// stream is cut at the same places however its reads arrive.
#include <cstdint>
#include <cstdlib>

#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipTpEntity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kSipTpBuffLen) return 0;
  const char *text = reinterpret_cast<const char *>(data);
  uint32_t len = static_cast<uint32_t>(size);
  while (len > 0) {
    uint32_t skip = 0, msgLen = 0;
    SipTpFrame f = sipTpFrameStream(text, len, &skip, &msgLen);
    if (skip > len) abort();
    if (f != sipTpFrame_Whole) {
      if (msgLen != 0) abort();
      break;
    }
    if (msgLen == 0 || msgLen > kSipMsgMaxTextLen || skip + msgLen > len) abort();
    // The message alone frames to itself.
    uint32_t s2 = 0, m2 = 0;
    if (sipTpFrameStream(text + skip, msgLen, &s2, &m2) != sipTpFrame_Whole || s2 != 0 ||
        m2 != msgLen)
      abort();
    text += skip + msgLen;
    len -= skip + msgLen;
  }
  return 0;
}
