// Rebuilding a message from arbitrary bytes: the record reader stays inside the buffer, a
// refused buffer leaves no message behind, and a rebuilt message copies out to records that
// rebuild to a message copying out to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

unsigned held() {
  unsigned hold = 0;
  if (sipMsgGetHoldNum(&hold, nullptr) != sipRtn_OK) abort();
  return hold;
}

// The records of a message, or an empty vector when the copy failed.
std::vector<char> copyOut(SipMsgId id, size_t room) {
  std::vector<char> out(room);
  unsigned used = 0;
  if (sipMsgCopy2Buff(id, out.data(), static_cast<unsigned>(out.size()), &used) != sipRtn_OK)
    return {};
  if (used > out.size()) abort();
  out.resize(used);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // refusals are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 262144) return 0;
  unsigned before = held();
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<char> buff(data, data + size);
  SipMsgId id = 0;
  if (sipMsgRecover2Msg(&id, buff.data(), static_cast<unsigned>(buff.size())) != sipRtn_OK) {
    if (held() != before) abort();  // a refused buffer leaves no message
    return 0;
  }
  // The copy differs from the input by names: the body's is dropped and every value of a header
  // takes the name of its first one (at most 64 bytes), for no more values than a message's
  // arena holds.
  std::vector<char> first = copyOut(id, size + 131072);
  std::vector<char> text(65535);
  unsigned len = 0;
  sipMsgEncode(id, text.data(), static_cast<unsigned>(text.size()), &len);
  sipMsgDelete(id);
  if (first.empty()) abort();
  SipMsgId again = 0;
  if (sipMsgRecover2Msg(&again, first.data(), static_cast<unsigned>(first.size())) != sipRtn_OK)
    abort();
  std::vector<char> second = copyOut(again, first.size());
  sipMsgDelete(again);
  if (second != first) abort();
  if (held() != before) abort();
  return 0;
}
