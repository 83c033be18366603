// The SIP grammar on arbitrary bytes. The whole input goes through PDU 0: the decode stays inside
// the text, the arena and its places; a decoded message prints and encodes inside its buffers,
// and the encoded text goes through the decoder and the encoder again (it need not decode to the
// same record: a quote left open in one header line runs on over the lines after it, and the
// encoder writes the lines in another order). The values of a decoded message then go through
// their typed PDUs, and the input after its first byte goes through the typed PDU that byte
// picks: each typed value that decodes prints, encodes, and its text decodes and encodes again
// to the same text.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgParser.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

constexpr uint32_t kArenaLen = 32768;  // as the message model lays its arenas out
constexpr uint32_t kArenaPlaces = 128;

// The typed PDUs.
constexpr uint16_t kTyped[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

struct Codec {
  ApGlb *mGlb = apGlbInit(SipMsgParser);
  alignas(8) char mArena[kArenaLen];
  std::vector<char> mOut = std::vector<char>(65535);
  std::vector<char> mOut2 = std::vector<char>(65535);
  std::vector<char> mTrace = std::vector<char>(32768);

  void *decode(uint16_t pdu, const char *text, size_t len) {
    genSlistInit(mArena, kArenaLen, kArenaPlaces);
    void *rec = nullptr;
    if (apGlbDecode(mGlb, pdu, text, static_cast<uint16_t>(len), mArena, &rec) != uTrue)
      return nullptr;
    if (mGlb->mInStrUsedLen > len) abort();
    return rec;
  }
  // The text of a record, or -1 when it does not fit.
  int encode(uint16_t pdu, void *rec, std::vector<char> &out) {
    char *p = out.data();
    uint16_t used = 0;
    if (apGlbEncode(mGlb, pdu, rec, &p, &used, static_cast<uint16_t>(out.size())) != uTrue)
      return -1;
    if (used >= out.size() || out[used] != '\0') abort();
    return used;
  }
  // Printed as octets and as text: a value's own line ends and control octets show escaped in
  // the text, so it holds the lines of the octets' listing and no more.
  void print(uint16_t pdu, void *rec) {
    const bool hex = apGlbTrace(mGlb, pdu, rec, mTrace.data(), 32768, uFalse) == uTrue;
    if (hex && memchr(mTrace.data(), '\0', 32768) == nullptr) abort();
    const size_t lines = hex ? std::count(mTrace.data(), mTrace.data() + strlen(mTrace.data()), '\n') : 0;
    if (apGlbTrace(mGlb, pdu, rec, mTrace.data(), 32768, uTrue) != uTrue || !hex) return;
    const char *t = mTrace.data();
    if (std::count(t, t + strlen(t), '\n') != static_cast<ptrdiff_t>(lines) ||
        strchr(t, '\r') != nullptr)
      abort();
  }

  // The typed record of a decoded value: converted into a record of exactly its size and printed;
  // its URI written back into the parse record in place, which then encodes or fails cleanly.
  void convert(uint16_t pdu, void *rec) {
    static const int kTypedOf[] = {0, -1, 2, 4, 7, 8, 9, 10, 12, 1, 5, 16, 17, 18, 19, 20, 21};
    if (pdu >= sizeof(kTypedOf) / sizeof(kTypedOf[0]) || kTypedOf[pdu] == 0) return;
    if (pdu == FS_Uri_PDU) {
      SipUri u;
      if (sipMsgFS_Uri2SipUri(static_cast<FS_Uri *>(rec), &u) != sipRtn_OK) return;
      STR_SipUri(&u, nullptr, 0);
      auto *r = static_cast<FS_Uri *>(rec);
      FS_AddrSpec *as =
          r->choice == FS_Uri_mNameAddr_chosen ? &r->u.mNameAddr.mAddrSpec : &r->u.mAddrSpec;
      if (sipMsgSipUri2FS_AddrSpec(&u, mArena, as) == sipRtn_OK) encode(pdu, rec, mOut);
      return;
    }
    SipMsgPDU typedPdu = static_cast<SipMsgPDU>(kTypedOf[pdu]);
    unsigned size = sipMsgUtilValueSize(typedPdu);
    std::vector<char> value(size);
    if (sipMsgFS_Value2SipValue(typedPdu, rec, value.data(), size) != sipRtn_OK) return;
    STR_SipMsgPDUValue(typedPdu, value.data(), size, nullptr, 0);
    SipUri *u = nullptr;
    FS_UriAddr *ua = nullptr;
    if (pdu == FS_FromTo_PDU) {
      u = &reinterpret_cast<SipFromTo *>(value.data())->mUri;
      ua = &static_cast<FS_FromTo *>(rec)->mUriAddr;
    } else if (pdu == FS_RouteValue_PDU) {
      u = reinterpret_cast<SipUri *>(value.data());
      ua = &static_cast<FS_RouteValue *>(rec)->mUriAddr;
    } else if (pdu == FS_ContactValue_PDU &&
               static_cast<FS_ContactValue *>(rec)->choice == FS_ContactValue_mContactAddr_chosen) {
      u = &reinterpret_cast<SipContactValue *>(value.data())->mUri;
      ua = &static_cast<FS_ContactValue *>(rec)->u.mContactAddr.mUriAddr;
    }
    if (ua != nullptr && sipMsgSipUri2FS_UriAddr(u, mArena, ua, uFalse) == sipRtn_OK)
      encode(pdu, rec, mOut);
  }

  // A typed value: decode, print, encode; the encoded text decodes and encodes the same. A value
  // with a line break in it is only held to staying inside its buffers: the encoder drops folds,
  // and without the fold that stopped it the user-info run of an addr-spec may read on past ";"
  // and quotes to a later "@", so the text can read as another value or as none.
  void typed(uint16_t pdu, const char *text, size_t len) {
    if (len == 0 || len > 65535) return;
    const bool strict = memchr(text, '\r', len) == nullptr && memchr(text, '\n', len) == nullptr;
    std::vector<char> copy(text, text + len);  // exactly the value's bytes
    void *rec = decode(pdu, copy.data(), copy.size());
    if (rec == nullptr) return;
    print(pdu, rec);
    int n = encode(pdu, rec, mOut2);
    if (n <= 0) return;
    std::vector<char> first(mOut2.data(), mOut2.data() + n);
    void *again = decode(pdu, first.data(), first.size());
    if (again == nullptr) {
      if (strict) abort();  // what the encoder writes must decode
      return;
    }
    print(pdu, again);
    int m = encode(pdu, again, mOut2);
    if (strict && (m != n || memcmp(mOut2.data(), first.data(), static_cast<size_t>(n)) != 0))
      abort();
    convert(pdu, again);
  }
};

void typedValues(Codec *c, const FS_SipMessage *m) {
  // Copies first: each typed decode reuses the arena that holds the message.
  FS_SipMessage msg = *m;
  std::vector<std::pair<uint16_t, std::vector<char>>> values;
  auto add = [&](uint16_t pdu, const char *p, size_t n) {
    values.emplace_back(pdu, std::vector<char>(p, p + n));
  };
  const FS_MsgHdrList &h = msg.mMsgHdrList;
  add(9, msg.mStartLine.value, msg.mStartLine.length);
  add(2, h.mFrom.value, h.mFrom.length);
  add(2, h.mTo.value, h.mTo.length);
  add(10, h.mCSeq.value, h.mCSeq.length);
  auto addList = [&](uint16_t pdu, auto *n) {
    for (; n != nullptr; n = n->next) add(pdu, n->value.value, n->value.length);
  };
  if (h.bit_mask & FS_MsgHdrList_mContactList_present) addList(4, h.mContactList);
  if (h.bit_mask & FS_MsgHdrList_mRouteList_present) addList(5, h.mRouteList);
  if (h.bit_mask & FS_MsgHdrList_mRecRouteList_present) addList(6, h.mRecRouteList);
  if (h.bit_mask & FS_MsgHdrList_mViaList_present) addList(3, h.mViaList);
  if (h.bit_mask & FS_MsgHdrList_mReasonList_present) addList(16, h.mReasonList);
  if (h.bit_mask & FS_MsgHdrList_mWwwAuthenticateList_present) addList(7, h.mWwwAuthenticateList);
  if (h.bit_mask & FS_MsgHdrList_mProxyAuthenticateList_present)
    addList(7, h.mProxyAuthenticateList);
  if (h.bit_mask & FS_MsgHdrList_mAuthorizationList_present) addList(8, h.mAuthorizationList);
  if (h.bit_mask & FS_MsgHdrList_mProxyAuthorizationList_present)
    addList(8, h.mProxyAuthorizationList);
  if (h.bit_mask & FS_MsgHdrList_mContType_present) add(11, h.mContType.value, h.mContType.length);
  if (h.bit_mask & FS_MsgHdrList_mExtHdrList_present)
    for (const FS_ExtHdrList_ *n = h.mExtHdrList; n != nullptr; n = n->next)
      if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present) {
        // Event and Subscription-State by their names; every value as a multi-value one too.
        const char *name = n->value.mHdrName;
        if (strcasecmp(name, "Event") == 0 || strcmp(name, "o") == 0)
          add(13, n->value.mHdrValue.value, n->value.mHdrValue.length);
        else if (strcasecmp(name, "Subscription-State") == 0)
          add(14, n->value.mHdrValue.value, n->value.mHdrValue.length);
        add(17, n->value.mHdrValue.value, n->value.mHdrValue.length);
      }
  for (auto &v : values) {
    size_t len = v.second.size();
    while (len > 0 && (v.second[len - 1] == ' ' || v.second[len - 1] == '\t')) --len;
    c->typed(v.first, v.second.data(), len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // failures are expected here; their log lines would only slow the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Codec *codec = new Codec();
  if (size == 0 || size > 65535) return 0;
  // The input's first byte picks a typed PDU for the rest.
  codec->typed(kTyped[data[0] % (sizeof(kTyped) / sizeof(kTyped[0]))],
               reinterpret_cast<const char *>(data) + 1, size - 1);
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<char> text(data, data + size);
  void *rec = codec->decode(0, text.data(), text.size());
  if (rec == nullptr) return 0;
  codec->print(0, rec);
  int n = codec->encode(0, rec, codec->mOut);
  if (n >= 0) {
    std::vector<char> again(codec->mOut.data(), codec->mOut.data() + n);
    void *rec2 = codec->decode(0, again.data(), again.size());
    if (rec2 != nullptr) codec->encode(0, rec2, codec->mOut2);
  }
  rec = codec->decode(0, text.data(), text.size());
  if (rec != nullptr) typedValues(codec, static_cast<const FS_SipMessage *>(rec));
  return 0;
}
