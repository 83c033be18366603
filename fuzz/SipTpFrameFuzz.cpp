// Framing arbitrary stream bytes as a connection reads them: the stream is read once whole and
// once cut into reads at the places the input names, and both must hand up the same messages
// and end the same way (unframeable, or with the same text left over). Every message handed up
// is no longer than a message may be and frames to itself alone.
//
// Input: a count n (first byte, mod 32), n piece lengths (two bytes each, 1 to 4096, taken in
// turn and again from the first), then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipTpEntity.h"

namespace {

bool collect(void *ctx, const char *msg, uint32_t len) {
  static_cast<std::vector<std::string> *>(ctx)->emplace_back(msg, len);
  return true;
}

struct Run {
  std::vector<std::string> mMsgs;
  bool mBad = false;
};

SipTp *freshTp() {
  static SipTp *tp = static_cast<SipTp *>(malloc(sizeof(SipTp)));
  memset(static_cast<void *>(tp), 0, sizeof(*tp));
  return tp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4 * kSipTpBuffLen) return 0;
  size_t n = data[0] % 32;
  if (size < 1 + 2 * n) return 0;
  std::vector<uint32_t> pieces;
  for (size_t i = 0; i < n; i++)
    pieces.push_back((static_cast<uint32_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i]) % 4096 + 1);
  const char *text = reinterpret_cast<const char *>(data + 1 + 2 * n);
  const uint32_t len = static_cast<uint32_t>(size - 1 - 2 * n);

  // Whole: the stream in one read.
  Run whole;
  SipTp *tp = freshTp();
  bool delivered = false;
  whole.mBad = sipTpStreamRead(tp, text, len, collect, &whole.mMsgs, &delivered) == sipTpStream_Bad;
  if (delivered != !whole.mMsgs.empty()) abort();
  std::string left(tp->mBuffer, tp->mBuffUsedLen);

  // Cut: the same stream in pieces.
  Run cut;
  tp = freshTp();
  uint32_t at = 0;
  for (size_t i = 0; at < len && !cut.mBad; i++) {
    uint32_t piece = pieces.empty() ? 1 : pieces[i % pieces.size()];
    if (piece > len - at) piece = len - at;
    cut.mBad =
        sipTpStreamRead(tp, text + at, piece, collect, &cut.mMsgs, &delivered) == sipTpStream_Bad;
    at += piece;
  }
  if (cut.mBad != whole.mBad || cut.mMsgs != whole.mMsgs) abort();
  if (!whole.mBad && std::string(tp->mBuffer, tp->mBuffUsedLen) != left) abort();

  for (const std::string &m : whole.mMsgs) {
    if (m.empty() || m.size() > kSipMsgMaxTextLen) abort();
    uint32_t s2 = 0, m2 = 0;
    if (sipTpFrameStream(m.data(), static_cast<uint32_t>(m.size()), &s2, &m2) !=
            sipTpFrame_Whole ||
        s2 != 0 || m2 != m.size())
      abort();
  }
  return 0;
}
