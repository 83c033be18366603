// The SIP grammar's PDU 0 on arbitrary bytes: the decode stays inside the text, the arena and
// its places; a decoded message prints and encodes inside its buffers, and the encoded text goes
// through the decoder and the encoder again. The encoded text need not decode to the same
// record: a quote left open in one header line runs on over the lines after it, and the encoder
// writes the lines in another order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgParser.h"

namespace {

constexpr uint32_t kArenaLen = 32768;  // as the message model lays its arenas out
constexpr uint32_t kArenaPlaces = 128;

struct Codec {
  ApGlb *mGlb = apGlbInit(SipMsgParser);
  alignas(8) char mArena[kArenaLen];
  std::vector<char> mOut = std::vector<char>(65535);
  std::vector<char> mOut2 = std::vector<char>(65535);
  std::vector<char> mTrace = std::vector<char>(32768);

  void *decode(const char *text, size_t len) {
    genSlistInit(mArena, kArenaLen, kArenaPlaces);
    void *rec = nullptr;
    if (apGlbDecode(mGlb, 0, text, static_cast<uint16_t>(len), mArena, &rec) != uTrue)
      return nullptr;
    if (mGlb->mInStrUsedLen > len) abort();
    return rec;
  }
  // The text of a record, or -1 when it does not fit.
  int encode(void *rec, std::vector<char> &out) {
    char *p = out.data();
    uint16_t used = 0;
    if (apGlbEncode(mGlb, 0, rec, &p, &used, static_cast<uint16_t>(out.size())) != uTrue) return -1;
    if (used >= out.size() || out[used] != '\0') abort();
    return used;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Codec *codec = new Codec();
  if (size == 0 || size > 65535) return 0;
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<char> text(data, data + size);
  void *rec = codec->decode(text.data(), text.size());
  if (rec == nullptr) return 0;
  if (apGlbTrace(codec->mGlb, 0, rec, codec->mTrace.data(), 32768, uFalse) == uTrue &&
      memchr(codec->mTrace.data(), '\0', 32768) == nullptr)
    abort();
  int n = codec->encode(rec, codec->mOut);
  if (n < 0) return 0;  // a text that grows past 65,535 bytes when written out
  std::vector<char> again(codec->mOut.data(), codec->mOut.data() + n);
  void *rec2 = codec->decode(again.data(), again.size());
  if (rec2 != nullptr) codec->encode(rec2, codec->mOut2);
  return 0;
}
