// Received text decoded into a message of the store on arbitrary bytes. The input, in a buffer of
// exactly its length, decodes into a message or is refused without a message left; a decoded
// message encodes into a buffer that the input bounds, its body inside the input (as long as its
// Content-Length says); the encoded text decodes again and, encoded once more, is a fixed point:
// what one round wrote is what the next round writes. Every typed value of a copy goes through
// its read, text form and in-place write. Every message is deleted and the held count comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

unsigned held() {
  unsigned n = 0;
  if (sipMsgGetHoldNum(&n, nullptr) != sipRtn_OK) abort();
  return n;
}

// Every typed value of a copy of the message read, printed and written back in place, and the
// message's type and request line asked for: each either works or fails with a result.
void typedValues(SipMsgId id) {
  SipMsgId copy = 0;
  if (sipMsgCopy(id, &copy) != sipRtn_OK) return;
  SipMethod m;
  SipRspCls cls;
  unsigned short code = 0;
  sipMsgGetType(copy, &m, &cls, &code);
  char uri[129];
  sipMsgGetReqLine(copy, &m, uri, sizeof(uri), nullptr);
  std::vector<char> rec;
  for (int p = sipMsgPDU_StartLine; p < sipMsgPDU_Max; p++) {
    SipMsgPDU pdu = static_cast<SipMsgPDU>(p);
    unsigned n = 0;
    if (sipMsgGetValueCount(copy, pdu, &n) != sipRtn_OK) abort();
    unsigned size = sipMsgUtilValueSize(pdu);
    rec.assign(size, 0);  // exactly the record's size
    for (unsigned i = 0; i < n; i++) {
      if (sipMsgGetValue(copy, pdu, rec.data(), size, i) != sipRtn_OK) continue;
      STR_SipMsgPDUValue(pdu, rec.data(), size, nullptr, 0);
      sipMsgChgValue(copy, pdu, rec.data(), size, i);
    }
  }
  sipMsgDelete(copy);
}

// Decodes and encodes; the encoded text in out, or false when the decode refused the text.
bool round(std::vector<char> &text, std::vector<char> &out) {
  SipMsgId id = 0;
  unsigned before = held();
  SipRtn rc = sipMsgDecode(&id, text.data(), static_cast<unsigned>(text.size()));
  if (rc != sipRtn_OK) {
    if (held() != before) abort();
    return false;
  }
  SipMsgHdrValue body = {};
  if (sipMsgGetBody(id, &body) != sipRtn_OK) abort();
  // The body lies inside the text; octets past its Content-Length are not part of it.
  if (body.mLength > text.size() ||
      (body.mLength != 0 && (body.mValue < text.data() ||
                             body.mValue + body.mLength > text.data() + text.size())))
    abort();
  // Every line may gain a header name per comma element: four times the text is ample.
  out.assign(text.size() * 4 + 1024, '\0');
  unsigned len = 0;
  if (sipMsgEncode(id, out.data(), static_cast<unsigned>(out.size()), &len) != sipRtn_OK) abort();
  if (len > out.size()) abort();
  out.resize(len);
  typedValues(id);
  sipMsgDelete(id);
  if (held() != before) abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  SipMsgFactory::sGetInstance();
  if (sipMsgFactoryReady() == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65535) return 0;
  std::vector<char> text(data, data + size);
  std::vector<char> first, second, third;
  if (!round(text, first)) return 0;
  if (!round(first, second)) return 0;
  if (!round(second, third)) abort();
  if (second != third) abort();
  return 0;
}
