// OAM message bodies and messages on arbitrary bytes. The whole input is read as a sequence of
// body items, by copy and by reference, each item written again into a second body that must
// read back the same; then it is printed as a message (header and counted body), held in a
// buffer of exactly the input's length so that any read past the counted bytes is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaMsgMgr.h"

namespace {

void items(const uint8_t *data, size_t size) {
  std::vector<unsigned char> in(data, data + size);
  std::vector<unsigned char> out(size);
  OaMsgMgr get, ref, set;
  if (get.mInit(oaMsgMgrModeGet, in.data(), static_cast<unsigned>(size)) != oaRtnSuccess ||
      ref.mInit(oaMsgMgrModeGet, in.data(), static_cast<unsigned>(size)) != oaRtnSuccess ||
      set.mInit(oaMsgMgrModeSet, out.data(), static_cast<unsigned>(size)) != oaRtnSuccess)
    return;
  std::vector<unsigned char> room(64);
  for (;;) {
    unsigned char *p = nullptr;
    unsigned int len = 0;
    if (ref.mGetDataByRef(&p, 0xFFFFFFFEu, &len) != oaRtnSuccess) break;
    if (p < in.data() || p + len > in.data() + size) abort();
    unsigned int cpyLen = 0;
    OaRtn r = get.mGetDataByCpy(room.data(), static_cast<unsigned>(room.size()), &cpyLen);
    if (len <= room.size()) {
      if (r != oaRtnSuccess || cpyLen != len || memcmp(room.data(), p, len) != 0) abort();
    } else if (r != oaRtnNotEnoughtMemory) {
      abort();
    } else {
      get.mCurOffset = ref.mCurOffset;  // past the item too big to copy
    }
    if (len != 0 && set.mSetData(p, len, uFalse) != oaRtnSuccess) abort();
    if (len == 0) set.mCurOffset += 4;  // an empty item cannot be written; its place stays
  }
  // What was read lies wholly in the input, and the items written again read back the same.
  if (ref.mCurOffset > size || set.mCurOffset != ref.mCurOffset) abort();
  for (uint32_t at = 0; at < ref.mCurOffset;) {
    uint32_t l;
    memcpy(&l, in.data() + at, 4);
    if (l != 0 && memcmp(in.data() + at, out.data() + at, 4 + l) != 0) abort();
    at += 4 + l;
  }
}

void message(const uint8_t *data, size_t size) {
  if (size < OA_MSG_HEADER_LEN) return;
  OaMsgHeader h;
  memcpy(&h, data, sizeof(h));
  size_t len = OA_MSG_HEADER_LEN + (h.mBodySize < OA_MSG_BODY_LEN ? h.mBodySize : OA_MSG_BODY_LEN);
  if (len > size) return;  // a message is only ever printed whole
  std::vector<unsigned char> msg(data, data + len);
  const OaMsgFmt *m = reinterpret_cast<const OaMsgFmt *>(msg.data());
  oaUtilPrintMsgFmt(m, uTrue);
  if (oaUtilMsgFmt2Str(m) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Every OAM line formatted, none written anywhere.
  g_logLev = ulog::MIN | ulog::DEB1 | ulog::DEB2;
  g_procMask = ulog::LIBOAMA;
  items(data, size);
  message(data, size);
  return 0;
}
