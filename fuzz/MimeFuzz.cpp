// The multipart body codec on arbitrary bytes. The whole input is a part text for both
// part-header grammars (decode, print, encode, and the encoded text decoded again); then its
// first line is taken as a boundary and the rest as a multipart body, which is split with its
// headers decoded and joined again, once from the part texts and once from the header records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/Mime/Mime.h"

namespace {

constexpr uint32_t kArenaLen = 131072;  // as mimeInit lays its arenas out in the process

struct Codec {
  MimeEntity *mEntity = mimeInit(4, kArenaLen, uTrue);
  std::vector<char> mArena = std::vector<char>(kArenaLen);
  std::vector<char> mOut = std::vector<char>(65535);
  std::vector<char> mTrace = std::vector<char>(65535);
  std::vector<char> mJoined = std::vector<char>(8 * 65536 + 1024);

  void *decode(ApGlb *g, const char *text, size_t len) {
    genSlistInit(mArena.data(), kArenaLen, kMimeArenaPlaces);
    void *rec = nullptr;
    if (apZuvDecode(g, 0, text, static_cast<uint16_t>(len), mArena.data(), &rec) != uTrue)
      return nullptr;
    if (g->mInStrUsedLen > len) abort();
    return rec;
  }
  // The text of a record, or -1 when it does not fit.
  int encode(ApGlb *g, void *rec) {
    char *p = mOut.data();
    uint16_t used = 0;
    if (apZuvEncode(g, 0, rec, &p, &used, static_cast<uint16_t>(mOut.size())) != uTrue) return -1;
    if (used >= mOut.size() || mOut[used] != '\0') abort();
    return used;
  }
  void grammar(ApGlb *g, const std::vector<char> &text) {
    void *rec = decode(g, text.data(), text.size());
    if (rec == nullptr) return;
    if (apZuvTrace(g, 0, rec, mTrace.data(), static_cast<uint16_t>(mTrace.size()), uFalse) ==
            uTrue &&
        memchr(mTrace.data(), '\0', mTrace.size()) == nullptr)
      abort();
    int n = encode(g, rec);
    if (n <= 0) return;
    std::vector<char> again(mOut.data(), mOut.data() + n);
    void *rec2 = decode(g, again.data(), again.size());
    // What the writer wrote is a whole header block that reads back.
    if (rec2 == nullptr || g->mInStrUsedLen != n) abort();
  }
  void join(Mime *mime, const char *boundary, uint32_t boundaryLen) {
    uint32_t len = 0;
    if (mimeEncode(mEntity, mime, boundary, boundaryLen, mJoined.data(), &len,
                   static_cast<uint32_t>(mJoined.size())) == uTrue &&
        len > mJoined.size())
      abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Codec *codec = new Codec();
  if (codec->mEntity == nullptr) abort();
  if (size == 0 || size > 65535) return 0;
  // Copies of exactly the input's size, so that a read past their end is caught.
  std::vector<char> text(data, data + size);
  codec->grammar(codec->mEntity->mApGlobal, text);
  codec->grammar(codec->mEntity->m1stApGlobal, text);

  char *nl = static_cast<char *>(memchr(text.data(), '\n', text.size()));
  if (nl == nullptr) return 0;
  std::vector<char> boundary(text.data(), nl);
  std::vector<char> body(nl + 1, text.data() + text.size());
  if (boundary.empty() || body.empty()) return 0;
  Mime *mime = codec->mEntity->mMime;
  if (mimeDecode(codec->mEntity, body.data(), static_cast<uint32_t>(body.size()), boundary.data(),
                 static_cast<uint32_t>(boundary.size())) == nullptr)
    return 0;
  if (mime->mPartNum == 0 || mime->mPartNum > 4) abort();
  for (uint32_t i = 0; i < mime->mPartNum; ++i) {
    const MimePart &p = mime->mPartArray[i];
    if (p.mBody < body.data() || p.mBody + p.mBodyLen > body.data() + body.size()) abort();
  }
  codec->join(mime, boundary.data(), static_cast<uint32_t>(boundary.size()));
  for (uint32_t i = 0; i < mime->mPartNum; ++i) mime->mPartArray[i].mEmimeMsg = nullptr;
  codec->join(mime, boundary.data(), static_cast<uint32_t>(boundary.size()));
  return 0;
}
