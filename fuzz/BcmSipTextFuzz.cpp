// Text the call model reads from peers without the SIP codec: the context user part of a URI
// that comes back from an application server, and the media lines of a peer's SDP. A user part
// that parses is written again and reads back to the same context, the written text being the
// input with its cluster field from the id and its digits in lower case; the media kind is one
// the charging record knows.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmSipMsg.h"

namespace {

bool sameContext(const BcmUserInfo &a, const BcmUserInfo &b) {
  return a.mBcsmId == b.mBcsmId && a.mDir == b.mDir && a.mInstId == b.mInstId &&
         a.mSvcLeg == b.mSvcLeg && a.mSvcLegId == b.mSvcLegId;
}

void userPart(const std::string &text) {
  BcmUserInfo u;
  memset(&u, 0, sizeof(u));
  if (bcmSipMsgAnalyzeUserInfo(text.c_str(), &u) != uTrue) return;
  if (text.size() != kBcmUserInfoLen) abort();
  char made[kBcmUserInfoLen + 1];
  if (bcmSipMsgMakeUserInfo(&u, made, sizeof(made)) != uTrue) abort();
  std::string want = text;
  for (size_t i : {4u, 5u})
    want[i] = static_cast<char>(tolower(static_cast<unsigned char>(want[i])));
  for (size_t i = 10; i < kBcmUserInfoLen; i++)
    want[i] = static_cast<char>(tolower(static_cast<unsigned char>(want[i])));
  if (want.compare(3, std::string::npos, made + 3) != 0) abort();
  BcmUserInfo back;
  memset(&back, 0, sizeof(back));
  if (bcmSipMsgAnalyzeUserInfo(made, &back) != uTrue || !sameContext(u, back)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // refusals are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // A C text ends at its first NUL, as a field read from a message does.
  std::string cText = text.c_str();
  userPart(cText);
  int32_t kind = bcmSipMsgGetMediaType(cText.c_str(), static_cast<uint32_t>(cText.size()));
  if (kind != MediaType_NONE && kind != MediaType_Audio && kind != MediaType_Video &&
      kind != MediaType_Image)
    abort();
  return 0;
}
