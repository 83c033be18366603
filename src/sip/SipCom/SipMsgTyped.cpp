// Typed header access: a header value read into its typed record, a typed record written as a
// value, the parse of a free-standing text, and the type and request line of a message.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

// Marks the entries of the PDU map that the codec can't parse. The mapping function turns it into
// sipRtn_NotSupport, and callers take that as a cue to use the hand-written conversion, not as a
// failure.
constexpr uint16_t kNoCodecPdu = 0xFFFF;
constexpr uint32_t kReqUriMax = 128;  // a Request-URI read or written
constexpr uint32_t kMethodWordMax = 32;

// A PDU outside the table's range gives an empty string, not null, so the result can go straight
// into a log format. A callee that must refuse the name needs an explicit null, as mDelValue
// passes.
const char *storedName(SipMsgPDU pdu) {
  return pdu >= sipMsgPDU_StartLine && pdu < sipMsgPDU_Max ? g_PDU2Header[pdu].mFull : "";
}

// The bit of the typed-value cache of a PDU, 0 for those not cached.
uint32_t cacheBit(SipMsgPDU pdu) {
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return sipMsgCache_StartLine;
    case sipMsgPDU_To:
      return sipMsgCache_To;
    case sipMsgPDU_From:
      return sipMsgCache_From;
    default:
      return 0;
  }
}

// Has to cover the same PDUs as cacheBit. Callers test only the bit and then copy to or from this
// address, so a PDU given a bit there but no case here would make them copy through null.
void *cacheOf(SipMsg *msg, SipMsgPDU pdu) {
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return &msg->mStartLine;
    case sipMsgPDU_To:
      return &msg->mTo;
    case sipMsgPDU_From:
      return &msg->mFrom;
    default:
      return nullptr;
  }
}

// The place in the factory's mParsed of a PDU whose last value is kept, or -1: the values that
// the layers of the receive path read again and again.
int parsedSlot(SipMsgPDU pdu) {
  // Each slot number is an index into mParsed, so it must be unique and below the size of that
  // array. A PDU without a slot is still parsed correctly, just from scratch each time.
  switch (pdu) {
    case sipMsgPDU_Via:
      return 0;
    case sipMsgPDU_Contact:
      return 1;
    case sipMsgPDU_CSeq:
      return 2;
    case sipMsgPDU_Authorization:
      return 3;
    case sipMsgPDU_ProxyAuthorization:
      return 4;
    case sipMsgPDU_StartLine:
      return 5;
    default:
      return -1;
  }
}

// Sixteen bytes at a time: the kept values are read on every layer of the receive path.
typedef uint64_t ParsedLanes __attribute__((vector_size(16)));

// blendParsed's step over whole Lanes from byte i; the byte after the last one done.
template <typename Lane>
unsigned int blendLanes(unsigned char *__restrict out, const unsigned char *__restrict val,
                        const unsigned char *__restrict mask, unsigned int i, unsigned int len) {
  for (; i + sizeof(Lane) <= len; i += sizeof(Lane)) {
    // The lanes are loaded and stored with memcpy because the record, value and mask pointers may
    // have any alignment. The unmasked OR of v is right only because val is zero wherever mask is
    // clear.
    Lane o, v, m;
    memcpy(&o, out + i, sizeof(Lane));
    memcpy(&v, val + i, sizeof(Lane));
    memcpy(&m, mask + i, sizeof(Lane));
    o = (o & ~m) | v;
    memcpy(out + i, &o, sizeof(Lane));
  }
  return i;
}

// out takes the bytes of val where mask is set (val is zero elsewhere), word by word.
void blendParsed(unsigned char *__restrict out, const unsigned char *__restrict val,
                 const unsigned char *__restrict mask, unsigned int len) {
  // Each pass goes on from where the wider one stopped. With len 45, the sixteen-byte lanes do
  // bytes 0 to 31, the eight-byte lane does 32 to 39, and the last five are done singly.
  unsigned int i = blendLanes<ParsedLanes>(out, val, mask, 0, len);
  i = blendLanes<uint64_t>(out, val, mask, i, len);
  for (; i < len; i++) out[i] = static_cast<unsigned char>((out[i] & ~mask[i]) | val[i]);
}

// to = ~from, word by word.
void complementParsed(unsigned char *__restrict to, const unsigned char *__restrict from,
                      unsigned int len) {
  unsigned int i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, from + i, 8);
    w = ~w;
    memcpy(to + i, &w, 8);
  }
  for (; i < len; i++) to[i] = static_cast<unsigned char>(~from[i]);
}

// Of two runs of a conversion, one on a record and one on its complement: a byte written is the
// same in both, a byte left alone differs in every bit. mask takes the written bytes, val their
// values (zero elsewhere).
void maskOfParsed(const unsigned char *__restrict run, const unsigned char *__restrict other,
                  unsigned char *__restrict val, unsigned char *__restrict mask, unsigned int len) {
  unsigned int i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t r, o;
    memcpy(&r, run + i, 8);
    memcpy(&o, other + i, 8);
    // Worked on one byte: a record byte 0x5A has the complement 0xA5. If the conversion writes
    // 0x07 to both, the XOR is 0, the mask 0xFF and the value 0x07. If it leaves them alone, the
    // XOR is 0xFF and both mask and value become 0. The test is per bit, so a byte written only in
    // part is handled too.
    o = ~(r ^ o);
    r &= o;
    memcpy(mask + i, &o, 8);
    memcpy(val + i, &r, 8);
  }
  for (; i < len; i++) {
    mask[i] = static_cast<unsigned char>(~(run[i] ^ other[i]));
    val[i] = static_cast<unsigned char>(run[i] & mask[i]);
  }
}

// Needs both the LIBPSM module bit and at least one of the debug levels. mParsedPlace uses it to
// switch the kept values off while debugging, so that every read really parses and its trace
// appears.
bool factoryDebugOn() {
  return (g_procMask & ulog::LIBPSM) != 0 &&
         (g_logLev & (ulog::DEB0 | ulog::DEB1 | ulog::DEB2 | ulog::DEB3)) != 0;
}

// The codec takes 16-bit lengths.
uint16_t sipMsgTypedCodecLen(uint32_t len) {
  // Limits the length before narrowing it. A bare cast would wrap, so that a length of 65546 would
  // reach the codec as 10.
  return static_cast<uint16_t>(len > kSipMsgMaxTextLen ? kSipMsgMaxTextLen : len);
}

// One buffer shared by every trace call. Each listing overwrites the one before it, so the text
// must be logged before the next record is traced.
char sSipMsgTypedTrace[32768];

// The codec's listing of a parse record at DEB3.
void sipMsgTypedTrace(ApGlb *ap, uint16_t fsPdu, void *rec, const char *fn) {
  // Both the level and the module must be on before the listing is built, which keeps the cost out
  // of normal parsing. A failed listing is logged and dropped here, and the parse result of the
  // caller isn't affected.
  if (!((g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBPSM))) return;
  if (apGlbTrace(ap, fsPdu, rec, sSipMsgTypedTrace, sizeof(sSipMsgTypedTrace), uTrue) != uTrue) {
    ULOG(APP, MIN, "%s : SipMsgParser trace fail. err(%u:%s)", fn, ap->mErrNo, ap->mErrMsg);
    return;
  }
  sipMsgUtilTraceShown(sSipMsgTypedTrace, nullptr);
  ULOG(LIBPSM, DEB3, "%s : ###Trace\n%s", fn, sSipMsgTypedTrace);
}

}  // namespace

// Looks the PDU up in a table indexed by the enum value. There are three outcomes to tell apart:
// sipRtn_OK with *fsPDU set, sipRtn_NotSupport for a known PDU without a codec type, and
// sipRtn_InvalParam for a bad argument. *fsPDU is written only on sipRtn_OK.
SipRtn sipMsgUtilSipPDU2FS_PDU(SipMsgPDU pdu, unsigned short *fsPDU) {
  // The entries stand in the order of the SipMsgPDU enum, with a filler for 0. A PDU added to the
  // enum needs its entry at the same position, or all later ones map to the wrong codec type.
  static const uint16_t kMap[] = {0,
                                  FS_StartLineValue_PDU,
                                  FS_FromTo_PDU,
                                  FS_FromTo_PDU,
                                  FS_ViaValue_PDU,
                                  FS_CSeqValue_PDU,
                                  kNoCodecPdu,
                                  FS_ContactValue_PDU,
                                  FS_RouteValue_PDU,
                                  FS_RecRouteValue_PDU,
                                  FS_DigestChallenge_PDU,
                                  FS_DigestChallenge_PDU,
                                  FS_DigestCredential_PDU,
                                  FS_DigestCredential_PDU,
                                  kNoCodecPdu,
                                  kNoCodecPdu,
                                  FS_ContTypeValue_PDU,
                                  FS_RAckValue_PDU,
                                  FS_EventValue_PDU,
                                  FS_SubStateValue_PDU,
                                  FS_DateValue_PDU,
                                  FS_ReasonValue_PDU,
                                  FS_EventValue_PDU};
  if (fsPDU == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgUtilSipPDU2FS_PDU", "fsPDU");
    return sipRtn_InvalParam;
  }
  // Must come before the table is indexed, since a value outside the enum would read beyond kMap.
  if (pdu < sipMsgPDU_StartLine || pdu >= sipMsgPDU_Max) {
    ULOG(APP, MIN, "sipMsgUtilSipPDU2FS_PDU : unknown PDU(%u)", static_cast<unsigned>(pdu));
    return sipRtn_InvalParam;
  }
  if (kMap[pdu] == kNoCodecPdu) {
    ULOG(LIBPSM, DEB3, "sipMsgUtilSipPDU2FS_PDU : %s have no FS_PDU", STR_SipMsgPDU(pdu));
    return sipRtn_NotSupport;
  }
  *fsPDU = kMap[pdu];
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Parse and conversion of one value

SipMsgFactory::Parsed *SipMsgFactory::mParsedPlace(SipMsgPDU pdu, const SipMsgHdrValue &raw) {
  // Returns the slot only if the text and the typed record both fit the fixed arrays of Parsed.
  // Empty texts are refused because a text length of 0 marks a slot that holds nothing. A null
  // result means parse without keeping, not an error.
  int slot = parsedSlot(pdu);
  if (slot < 0 || raw.mLength == 0 || raw.mLength > kParsedTextMax ||
      sipMsgUtilValueSize(pdu) > kParsedValueMax || factoryDebugOn())
    return nullptr;
  return &mParsed[slot];
}

// The match is on the bytes of the text alone, not on message or address, so the same header value
// arriving in another message is also a hit. The lengths are compared first, which keeps memcmp
// within the stored text.
bool SipMsgFactory::Parsed::mHolds(const SipMsgHdrValue &raw) const {
  return mTextLen == raw.mLength && memcmp(mText, raw.mValue, raw.mLength) == 0;
}

// Empties the list that decoded records are allocated from and starts a new round. The round
// number is what makes mLastRec stale without touching it: mScratchRecOf rejects a record whose
// round isn't the current one. Cleaning mSList directly would leave a dangling record looking
// valid.
void SipMsgFactory::mCleanScratch() {
  genSlistClean(mSList);
  mScratchRound++;
}

// Gives back the record of the last decode if it still belongs to this value: same scratch round,
// same PDU, same address and same bytes. The address alone isn't enough, because the storage there
// may have been rewritten since. Null means the caller has to decode again.
void *SipMsgFactory::mScratchRecOf(SipMsgPDU pdu, const SipMsgHdrValue &raw) const {
  const ScratchRec &r = mLastRec;
  return r.mRec != nullptr && r.mRound == mScratchRound && r.mPdu == pdu && r.mAt == raw.mValue &&
                 r.mTextLen == raw.mLength && memcmp(r.mText, raw.mValue, raw.mLength) == 0
             ? r.mRec
             : nullptr;
}

// Turns a raw text into the caller's typed record by one of three ways: replay of a kept value,
// direct conversion for PDUs without a codec type, or codec decode followed by conversion. After a
// decode it also leaves the record in mLastRec for mChgValue and, if the PDU has a slot, the
// result in mParsed.
SipRtn SipMsgFactory::mParseValue(const char *fn, SipMsgPDU pdu, SipMsgHdrValue *raw, void *value,
                                  unsigned int valLen) {
  Parsed *kept = mParsedPlace(pdu, *raw);
  if (kept != nullptr && kept->mHolds(*raw)) {
    // Only the bytes the conversion would have written are replaced. The rest of the caller's
    // record stays as it was, exactly as after a real parse.
    blendParsed(static_cast<unsigned char *>(value), kept->mValue, kept->mMask, valLen);
    return sipRtn_OK;
  }
  mCleanScratch();
  uint16_t fsPdu = 0;
  SipRtn rc = sipMsgUtilSipPDU2FS_PDU(pdu, &fsPdu);
  if (rc == sipRtn_NotSupport) {
    ULOG(LIBPSM, DEB3, "%s : ##Trace. length(%u)\n%s", fn, raw->mLength,
         sipMsgUtilShown(pdu, raw->mValue, raw->mLength).c_str());
    // Without a codec type there is no parse record, so the conversion gets the raw header value
    // itself in its place. This path fills neither mLastRec nor a kept slot.
    return sipMsgFS_Value2SipValue(pdu, raw, value, valLen);
  }
  if (rc != sipRtn_OK) return rc;
  void *rec = nullptr;
  if (apGlbDecode(mApGlb, fsPdu, raw->mValue, sipMsgTypedCodecLen(raw->mLength), mSList, &rec) !=
      uTrue) {
    ULOG(APP, MIN, "%s() : SipMsgParser error(%u:%s)", fn, mApGlb->mErrNo, mApGlb->mErrMsg);
    ULOG(APP, MIN, "%s() : INPUT[%s]", fn,
         sipMsgUtilShown(pdu, raw->mValue, sipMsgTypedCodecLen(raw->mLength)).c_str());
    return sipRtn_DecodeErr;
  }
  sipMsgTypedTrace(mApGlb, fsPdu, rec, fn);
  // Remembers which text the record came from, so that a change straight after a read can skip the
  // decode. A longer text doesn't fit mText and is left out, and mLastRec then keeps its old
  // round, which no longer matches.
  if (raw->mLength <= kParsedTextMax) {
    mLastRec.mRound = mScratchRound;
    mLastRec.mPdu = pdu;
    mLastRec.mAt = raw->mValue;
    mLastRec.mTextLen = raw->mLength;
    memcpy(mLastRec.mText, raw->mValue, raw->mLength);
    mLastRec.mRec = rec;
  }
  if (kept == nullptr) return sipMsgFS_Value2SipValue(pdu, rec, value, valLen);
  // The conversion run a second time on the complement of the caller's record tells the bytes
  // it writes.
  unsigned char other[kParsedValueMax];
  // Empties the slot before the conversions run. If one of them fails, the early return leaves a
  // slot that matches no text, since mParsedPlace never lets an empty text through.
  kept->mTextLen = 0;
  // The complement has to be taken before the first conversion, while value still holds what the
  // caller passed in. Taken afterwards, written and untouched bytes could no longer be told apart.
  complementParsed(other, static_cast<unsigned char *>(value), valLen);
  rc = sipMsgFS_Value2SipValue(pdu, rec, value, valLen);
  // A failure of the first run is the caller's error. If only the second run fails, rc is still
  // sipRtn_OK and the caller's record is complete, so the value is returned but not kept.
  if (rc != sipRtn_OK || sipMsgFS_Value2SipValue(pdu, rec, other, valLen) != sipRtn_OK) return rc;
  maskOfParsed(static_cast<unsigned char *>(value), other, kept->mValue, kept->mMask, valLen);
  memcpy(kept->mText, raw->mValue, raw->mLength);
  // The length is set last, since it is what makes the slot valid. By then the value, the mask and
  // the text all belong together.
  kept->mTextLen = raw->mLength;
  return sipRtn_OK;
}

// The text of a typed value in mEncBuff. With a codec PDU the record in *rec is updated (a
// decoded one) or made new (null).
SipRtn SipMsgFactory::mMakeValueText(const char *fn, SipMsgPDU pdu, void *value,
                                     unsigned int valLen, void **rec, SipMsgHdrValue *text) {
  uint16_t fsPdu = 0;
  SipRtn rc = sipMsgUtilSipPDU2FS_PDU(pdu, &fsPdu);
  if (rc == sipRtn_NotSupport) {
    // PDUs without a codec type are written by hand, and *rec is left untouched.
    rc = mMakeHdrValue(pdu, value, valLen, text);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "%s : %s make hdrValue fail", fn, STR_SipMsgPDU(pdu));
      return rc;
    }
    ULOG(LIBPSM, DEB3, "%s : Encoded %s (%u) %s", fn, STR_SipMsgPDU(pdu), text->mLength,
         sipMsgUtilShown(pdu, text->mValue, text->mLength).c_str());
    return sipRtn_OK;
  }
  if (rc != sipRtn_OK) return rc;
  // The record is allocated from mSList when *rec is null, so the scratch must have been cleaned
  // before this call and must not be cleaned until the encode is done.
  rc = sipMsgSipValue2FS_Value(pdu, value, valLen, mSList, rec);
  if (rc != sipRtn_OK) return rc;
  sipMsgTypedTrace(mApGlb, fsPdu, *rec, fn);
  char *out = mEncBuff;
  uint16_t len = 0;
  if (apGlbEncode(mApGlb, fsPdu, *rec, &out, &len, static_cast<uint16_t>(kSipMsgEncBuffLen)) !=
      uTrue) {
    ULOG(APP, MIN, "%s() : SipMsgParser error(%u:%s)", fn, mApGlb->mErrNo, mApGlb->mErrMsg);
    ULOG(APP, MIN, "%s() : %s %s", fn, STR_SipMsgPDU(pdu),
         STR_SipMsgPDUValue(pdu, value, valLen, nullptr, 0));
    return sipRtn_InternalErr;
  }
  // The text lies in the factory's own buffer and isn't copied here. It has to be stored in the
  // message before anything else is encoded into mEncBuff.
  text->mValue = mEncBuff;
  text->mLength = len;
  ULOG(LIBPSM, DEB3, "%s : Encoded %s(%u) %.*s", fn, STR_SipMsgPDU(pdu), len, static_cast<int>(len),
       mEncBuff);
  return sipRtn_OK;
}

// Writes the PDUs that have no codec type: the Call-ID as it stands, Expires and Content-Length as
// decimal numbers. Any other PDU is an error, so a new entry marked kNoCodecPdu in the map needs a
// branch here before it can be added or changed.
SipRtn SipMsgFactory::mMakeHdrValue(SipMsgPDU pdu, void *value, unsigned int valLen,
                                    SipMsgHdrValue *hdr) {
  if (pdu == sipMsgPDU_CallId) {
    const char *id = static_cast<const char *>(value);
    // Bounded by the record size, so a Call-ID that fills the whole array is found without reading
    // past it. Such a value is refused, because the record must hold its terminator.
    size_t n = strnlen(id, valLen);
    if (n == valLen) {  // no terminator inside the record
      ULOG(APP, MIN, "mMakeHdrValue : invalid %s", STR_SipMsgPDU(pdu));
      return sipRtn_InternalErr;
    }
    // Here the text points into the caller's record rather than mEncBuff, so that record must
    // outlive the use of hdr.
    hdr->mValue = const_cast<char *>(id);
    hdr->mLength = static_cast<uint32_t>(n);
    return sipRtn_OK;
  }
  if (pdu == sipMsgPDU_Expires || pdu == sipMsgPDU_ContLength) {
    int n = snprintf(mEncBuff, sizeof(mEncBuff), "%u", *static_cast<const uint32_t *>(value));
    hdr->mValue = mEncBuff;
    hdr->mLength = static_cast<uint32_t>(n);
    return sipRtn_OK;
  }
  ULOG(APP, MIN, "mMakeHdrValue : invalid %s", STR_SipMsgPDU(pdu));
  return sipRtn_InternalErr;
}

// ---------------------------------------------------------------------------------------------
// Typed operations

SipRtn SipMsgFactory::mGetValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                                unsigned int idx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mGetValue");
  SipRtn rc = sipMsgUtilCheckValue(pdu, value, valLen);
  if (rc != sipRtn_OK) return rc;
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : FindMsg(%u) fail", "mGetValue", static_cast<unsigned>(id));
    return sipRtn_BadArg;
  }
  uint32_t bit = cacheBit(pdu);
  // A set bit means the typed copy in the message is valid, so neither the header lookup nor the
  // parse is needed. valLen has already passed sipMsgUtilCheckValue.
  if (bit != 0 && (msg->mGetTypeCache & bit)) {
    memcpy(value, cacheOf(msg, pdu), valLen);
    return sipRtn_OK;
  }
  SipMsgHdrValue raw = {};
  rc = mGetHdrValue(id, storedName(pdu), &raw, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) {
    // A header that isn't there is an ordinary answer for optional headers, so it is logged only
    // at debug level. Other failures go to the APP log.
    if (rc == sipRtn_NotExist)
      ULOG(LIBPSM, DEB3, "mGetValue : get hdr(%s) value fail", storedName(pdu));
    else
      ULOG(APP, MIN, "mGetValue : get hdr(%s) value fail", storedName(pdu));
    return rc;
  }
  ULOG(LIBPSM, DEB3, "mGetValue: msgID(%u) PDU(%s) idx(%u)\n%s", static_cast<unsigned>(id),
       STR_SipMsgPDU(pdu), idx, sipMsgUtilShown(pdu, raw.mValue, raw.mLength).c_str());
  rc = mParseValue("mGetValue", pdu, &raw, value, valLen);
  if (rc != sipRtn_OK) return rc;
  if (bit != 0) {
    memcpy(cacheOf(msg, pdu), value, valLen);
    msg->mGetTypeCache |= bit;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", "mGetValue");
  return sipRtn_OK;
}

// Parses a text that belongs to no message, so no message cache is read or filled. It goes through
// the same mParseValue as mGetValue and shares the kept values with it: a text decoded here can
// serve a later header read, and the other way round.
SipRtn SipMsgFactory::mDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void *value,
                                 unsigned int valLen) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mDecodePDU");
  SipRtn rc = sipMsgUtilCheckValue(pdu, value, valLen);
  if (rc != sipRtn_OK) return rc;
  // Only a null pointer with a length is refused here; a null pointer with length 0 counts as an
  // empty text.
  if (str.mValue == nullptr && str.mLength > 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mDecodePDU", "str.mValue");
    return sipRtn_InvalParam;
  }
  // Too long a text is refused outright. Otherwise mParseValue would cut it to the codec limit and
  // decode only its beginning.
  if (str.mLength > kSipMsgMaxTextLen) {
    ULOG(APP, MIN, "mDecodePDU : text length(%u) over max(%u)", str.mLength, kSipMsgMaxTextLen);
    return sipRtn_InvalidMsgSize;
  }
  ULOG(LIBPSM, DEB3, "mDecodePDU: string(%s) PDU(%s) ",
       sipMsgUtilShown(pdu, str.mValue, str.mLength).c_str(), STR_SipMsgPDU(pdu));
  rc = mParseValue("mDecodePDU", pdu, &str, value, valLen);
  if (rc == sipRtn_OK) ULOG(LIBPSM, DEB1, "<%s> end", "mDecodePDU");
  return rc;
}

// Encodes a typed value and adds it to the message as a new header value. The order is check,
// clean the scratch, encode, store, and only then update the typed cache, so a failure on the way
// leaves the cache as it was.
SipRtn SipMsgFactory::mAddValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                                Boolean toLast) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mAddValue");
  SipRtn rc = sipMsgUtilCheckValue(pdu, value, valLen);
  if (rc != sipRtn_OK) return rc;
  mCleanScratch();
  ULOG(LIBPSM, DEB3, "mAddValue : msgID(%u) %s value(%p) length(%u) toLast(%u)",
       static_cast<unsigned>(id), STR_SipMsgPDU(pdu), value, valLen, static_cast<unsigned>(toLast));
  // Null asks mMakeValueText for a new record, in contrast to mChgValue, which hands in the
  // decoded one.
  void *rec = nullptr;
  SipMsgHdrValue text = {};
  rc = mMakeValueText("mAddValue", pdu, value, valLen, &rec, &text);
  if (rc != sipRtn_OK) return rc;
  rc = mAddHdrValue(id, storedName(pdu), text, toLast);
  // A bad message ID or parameter is passed on as it is. Every other failure of the raw add is
  // reported as sipRtn_NotAlloc.
  if (rc != sipRtn_OK) return rc == sipRtn_BadArg || rc == sipRtn_InvalParam ? rc : sipRtn_NotAlloc;
  uint32_t bit = cacheBit(pdu);
  if (bit != 0) {
    SipMsg *msg = nullptr;
    if (mFindMsg(id, &msg) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : FindMsg(%u) fail", "mAddValue", static_cast<unsigned>(id));
      return sipRtn_BadArg;
    }
    // Stores the value just written, so that the next mGetValue of this PDU returns it without
    // parsing the new text.
    memcpy(cacheOf(msg, pdu), value, valLen);
    msg->mGetTypeCache |= bit;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", "mAddValue");
  return sipRtn_OK;
}

// Replaces an existing value by decoding the old text, writing the typed value into that record
// and encoding the result. The value must already exist; if the lookup fails, its error is
// returned and nothing changes. As in mAddValue, the typed cache follows only after the raw change
// has succeeded.
SipRtn SipMsgFactory::mChgValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                                unsigned int idx) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "mChgValue");
  SipRtn rc = sipMsgUtilCheckValue(pdu, value, valLen);
  if (rc != sipRtn_OK) return rc;
  SipMsgHdrValue raw = {};
  rc = mGetHdrValue(id, storedName(pdu), &raw, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) return rc;
  ULOG(LIBPSM, DEB3, "mChgValue : msgID(%u) %s value(%p) length(%u) idx(%u)",
       static_cast<unsigned>(id), STR_SipMsgPDU(pdu), value, valLen, idx);
  // The record a read just decoded from this text serves; the update below writes into it.
  void *rec = mScratchRecOf(pdu, raw);
  // The update below alters the record, so it will no longer match the text it was decoded from.
  // Forgetting it here keeps a later change from picking it up as an unmodified decode.
  mLastRec.mRec = nullptr;
  uint16_t fsPdu = 0;
  // Clean only when no record is being reused. The reused one lives in mSList, and cleaning would
  // destroy it just before the update writes into it.
  if (rec == nullptr) mCleanScratch();
  // For a PDU without a codec type the mapping fails, the decode is skipped and rec stays null.
  // That isn't an error, since mMakeValueText doesn't use the record for those PDUs.
  if (rec == nullptr && sipMsgUtilSipPDU2FS_PDU(pdu, &fsPdu) == sipRtn_OK &&
      apGlbDecode(mApGlb, fsPdu, raw.mValue, sipMsgTypedCodecLen(raw.mLength), mSList, &rec) !=
          uTrue) {
    ULOG(APP, MIN, "mChgValue() : SipMsgParser error(%u:%s)", mApGlb->mErrNo, mApGlb->mErrMsg);
    ULOG(APP, MIN, "mChgValue() : INPUT[%s]",
         sipMsgUtilShown(pdu, raw.mValue, sipMsgTypedCodecLen(raw.mLength)).c_str());
    return sipRtn_DecodeErr;
  }
  SipMsgHdrValue text = {};
  rc = mMakeValueText("mChgValue", pdu, value, valLen, &rec, &text);
  if (rc != sipRtn_OK) return rc;
  rc = mChgHdrValue(id, storedName(pdu), text, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) return rc;
  uint32_t bit = cacheBit(pdu);
  if (bit != 0) {
    SipMsg *msg = nullptr;
    if (mFindMsg(id, &msg) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : FindMsg(%u) fail", "mChgValue", static_cast<unsigned>(id));
      return sipRtn_BadArg;
    }
    memcpy(cacheOf(msg, pdu), value, valLen);
    msg->mGetTypeCache |= bit;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", "mChgValue");
  return sipRtn_OK;
}

// Removes the raw value first and then clears the typed cache bit, so that a later read can't
// return a value that is gone. If the raw delete fails, the cache stays valid and is kept.
SipRtn SipMsgFactory::mDelValue(SipMsgId id, SipMsgPDU pdu, unsigned int idx) {
  // PDU 0 and sipMsgPDU_Max have no stored name: the raw delete refuses the null name.
  const char *name = pdu == 0 || pdu == sipMsgPDU_Max ? nullptr : storedName(pdu);
  SipRtn rc = mDelHdrValue(id, name, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) return rc;
  uint32_t bit = cacheBit(pdu);
  SipMsg *msg = nullptr;
  if (bit != 0 && mFindMsg(id, &msg) == sipRtn_OK) msg->mGetTypeCache &= ~bit;
  return sipRtn_OK;
}

// Reads the count from the header entry of the message without parsing anything. A header that is
// absent gives sipRtn_OK with a count of 0, and mSetReqLine relies on this to choose between
// adding and changing the start line.
SipRtn SipMsgFactory::mGetValueCount(SipMsgId id, SipMsgPDU pdu, unsigned int *count) {
  const char *fn = "mGetValueCount";
  if (id == 0 || pdu == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn, id == 0 ? "id" : "pdu");
    return sipRtn_InvalParam;
  }
  if (count == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "count");
    return sipRtn_InvalParam;
  }
  if (static_cast<uint32_t>(pdu) > sipMsgPDU_Max) {
    ULOG(APP, MIN, "mGetValueCount : invalid pdu(%u) > max(%u)", static_cast<unsigned>(pdu),
         static_cast<unsigned>(sipMsgPDU_Max));
    return sipRtn_BadArg;
  }
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "mGetValueCount : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  SipMsgHeader *rec = msg->mHeaderOf(static_cast<uint32_t>(pdu));
  if (rec == nullptr) {
    ULOG(LIBPSM, DEB0, "mGetValueCount : message(%u) have no header(%s) index(%u)",
         static_cast<unsigned>(id), storedName(pdu), static_cast<unsigned>(pdu));
    *count = 0;
    return sipRtn_OK;
  }
  *count = rec->mCount;
  ULOG(LIBPSM, DEB3, "mGetValueCount : %s count(%u)", STR_SipMsgPDU(pdu), *count);
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Message type and request line

SipRtn sipMsgUtilRspCode2RspCls(unsigned short rspCode, SipRspCls *rspCls) {
  if (rspCls == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgUtilRspCode2RspCls", "rspCls");
    return sipRtn_InvalParam;
  }
  // The range check keeps the division below within classes 1 to 6. For example, 486 gives 4,
  // while 99 and 700 are refused and leave *rspCls unwritten.
  if (rspCode < 100 || rspCode > 699) {
    ULOG(APP, MIN, "sipMsgUtilRspCode2RspCls : invalid response code(%u)", rspCode);
    return sipRtn_BadArg;
  }
  *rspCls = static_cast<SipRspCls>(rspCode / 100);
  return sipRtn_OK;
}

// Tells request from response by the start line alone. It uses a kept typed start line if the text
// matches and decodes otherwise. Nothing is stored in the message here; mGetMsgTypeCached does
// that.
SipRtn SipMsgFactory::mGetMsgType(SipMsgId id, SipMsgType *pType) {
  const char *fn = "mGetMsgType";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  if (id == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn, "id");
    return sipRtn_InvalParam;
  }
  if (pType == nullptr) {
    ULOG(APP, MIN, "mGetMsgType] pType is NULL");
    return sipRtn_BadArg;
  }
  SipMsgHdrValue raw = {};
  SipRtn rc = mGetHdrValue(id, storedName(sipMsgPDU_StartLine), &raw, 0, sipMsgPDU_StartLine);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetMsgType : get hdr(%s) value fail", storedName(sipMsgPDU_StartLine));
    return rc;
  }
  // A start line whose typed value is kept is of the kept kind: the transaction layer reads that
  // value next, and the line is parsed for neither.
  const Parsed *kept = mParsedPlace(sipMsgPDU_StartLine, raw);
  if (kept != nullptr && kept->mHolds(raw)) {
    uint16_t choice = 0;
    // Only the choice is needed, so it is copied out of the kept bytes at its offset. mValue is a
    // plain byte array, and memcpy avoids reading it through a pointer of another type.
    memcpy(&choice, kept->mValue + offsetof(SipStartLineValue, choice), sizeof(choice));
    *pType =
        choice == SipStartLineValue_mResponse_chosen ? sipMsgType_Response : sipMsgType_Request;
    ULOG(LIBPSM, DEB3, "mGetMsgType: msgID(%u) %s", static_cast<unsigned>(id),
         STR_SipMsgType(*pType));
    ULOG(LIBPSM, DEB1, "<%s> end", fn);
    return sipRtn_OK;
  }
  // Ends the round of any earlier decode, so a record in mLastRec can't be reused after this. The
  // start line decoded here isn't entered there either, and a following mChgValue decodes again.
  mCleanScratch();
  void *rec = nullptr;
  if (apGlbDecode(mApGlb, FS_StartLineValue_PDU, raw.mValue, sipMsgTypedCodecLen(raw.mLength),
                  mSList, &rec) != uTrue) {
    ULOG(APP, MIN, "mGetMsgType() : SipMsgParser error(%u:%s)", mApGlb->mErrNo, mApGlb->mErrMsg);
    char in[kULogTextBufLen];
    ULOG(APP, MIN, "mGetMsgType() : INPUT[%s]",
         uLogText(raw.mValue, sipMsgTypedCodecLen(raw.mLength), in, sizeof(in)));
    return sipRtn_DecodeErr;
  }
  sipMsgTypedTrace(mApGlb, FS_StartLineValue_PDU, rec, fn);
  uint16_t choice = static_cast<FS_StartLineValue *>(rec)->choice;
  // The codec's choice constants belong to FS_StartLineValue and are separate from those of
  // SipStartLineValue used for the kept value above. The two sets must not be mixed.
  if (choice == FS_StartLineValue_mStatusLine_chosen) {
    *pType = sipMsgType_Response;
  } else if (choice == FS_StartLineValue_mReqLine_chosen) {
    *pType = sipMsgType_Request;
  } else {
    ULOG(APP, MIN, "sipMsgFS_StartLineValue2SipStartLineValue : unknown choice(%u)", choice);
    return sipRtn_InternalErr;
  }
  ULOG(LIBPSM, DEB3, "mGetMsgType: msgID(%u) %s", static_cast<unsigned>(id),
       STR_SipMsgType(*pType));
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return sipRtn_OK;
}

// Works out method, response class and status code once and keeps them in the message; later calls
// answer from there. Each out pointer may be null if the caller doesn't need that item. For a
// request the class is sipRspCls_none and the code 0, which mGetReqLine uses to recognise a
// request.
SipRtn SipMsgFactory::mGetType(SipMsgId id, SipMethod *pMethod, SipRspCls *pRspCls,
                               unsigned short *pRspCode) {
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "sipMsgGetType] mFindMsg(%d)  Fail()", static_cast<int>(id));
    return sipRtn_BadArg;
  }
  if (msg->mGetTypeCache & sipMsgCache_Method) {
    ULOG(LIBPSM, DEB3, "sipMsgGetType()  method, rspCls, rspCode and type was cached");
  } else {
    SipStartLineValue sl;
    SipRtn rc = mGetValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
    if (rc != sipRtn_OK) return rc;
    SipMethod method;
    SipRspCls cls = sipRspCls_none;
    uint32_t code = 0;
    SipMsgType type;
    if (sl.choice == SipStartLineValue_mRequest_chosen) {
      method = sl.u.mRequest.mMethod;
      type = sipMsgType_Request;
    } else if (sl.choice == SipStartLineValue_mResponse_chosen) {
      code = sl.u.mResponse.mStatusCode;
      // A status code outside 100 to 699 isn't an error for this call: the class becomes
      // sipRspCls_none and the code is still reported as read.
      if (sipMsgUtilRspCode2RspCls(static_cast<unsigned short>(code), &cls) != sipRtn_OK)
        cls = sipRspCls_none;
      // A response's status line names no method, so the method is taken from its CSeq header. A
      // response whose CSeq is missing or can't be parsed therefore fails the whole call.
      SipCSeqValue cseq;
      rc = mGetValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0);
      if (rc != sipRtn_OK) return rc;
      method = cseq.mMethod;
      type = sipMsgType_Response;
    } else {
      ULOG(APP, MIN, "sipMsgGetType : StartLine unknown choice(%u)", sl.choice);
      return sipRtn_InternalErr;
    }
    // The fields are written only after all parts have been read, and the bits after the fields.
    // An early return above leaves nothing half cached. The message type is known as well by now,
    // so its bit is set too and mGetMsgTypeCached needs no parse.
    msg->mMethod = method;
    msg->mRspCls = cls;
    msg->mRspCode = code;
    msg->mMsgType = type;
    msg->mGetTypeCache |= sipMsgCache_MsgType | sipMsgCache_Method;
  }
  ULOG(LIBPSM, DEB3, "sipMsgGetType : msgID(%u) %s %s %u", static_cast<unsigned>(id),
       STR_SipMethod(msg->mMethod, uFalse), STR_SipRspCls(msg->mRspCls), msg->mRspCode);
  if (pMethod != nullptr) *pMethod = msg->mMethod;
  if (pRspCls != nullptr) *pRspCls = msg->mRspCls;
  if (pRspCode != nullptr) *pRspCode = static_cast<unsigned short>(msg->mRspCode);
  return sipRtn_OK;
}

// Returns the type from the message if it is known, whether this function or mGetType put it
// there. On a miss it sets only the type bit, because method and response class are still unknown
// and mGetType must read them.
SipRtn SipMsgFactory::mGetMsgTypeCached(SipMsgId id, SipMsgType *pType) {
  SipMsg *msg = nullptr;
  if (mFindMsg(id, &msg) != sipRtn_OK) {
    ULOG(APP, MIN, "sipMsgGetType] mFindMsg(%d)  Fail()", static_cast<int>(id));
    return sipRtn_BadArg;
  }
  if (msg->mGetTypeCache & sipMsgCache_MsgType) {
    ULOG(LIBPSM, DEB3, "sipMsgGetMsgType()  MsgType was cached");
  } else {
    SipMsgType type;
    SipRtn rc = mGetMsgType(id, &type);
    if (rc != sipRtn_OK) return rc;
    msg->mMsgType = type;
    msg->mGetTypeCache |= sipMsgCache_MsgType;
  }
  ULOG(LIBPSM, DEB3, "sipMsgGetMsgType : msgID(%u) %s", static_cast<unsigned>(id),
       STR_SipMsgType(msg->mMsgType));
  *pType = msg->mMsgType;
  return sipRtn_OK;
}

// Copies the Request-URI out of the raw start line and takes the method from mGetType. The URI is
// split off as text, so it comes back exactly as it stands in the line. pUsedLen may be null, the
// other outputs are required, and they are written only when every check has passed.
SipRtn SipMsgFactory::mGetReqLine(SipMsgId msgId, SipMethod *pMethod, char *pReqUri,
                                  unsigned int uriBuffSize, unsigned int *pUsedLen) {
  unsigned short code = 0;
  SipMethod method;
  SipRtn rc = mGetType(msgId, &method, nullptr, &code);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "sipMsgGetReqLine] sipMsgGetMsgType() fail(%d)", static_cast<int>(rc));
    return rc;
  }
  if (code != 0) {
    ULOG(APP, MIN, "sipMsgGetReqLine] msg is not request");
    return sipRtn_BadArg;
  }
  SipMsgHdrValue raw = {};
  rc = mGetHdrValue(msgId, storedName(sipMsgPDU_StartLine), &raw, 0, 0);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "sipMsgGetReqLine] sipMsgGetHdrValue() fail(%d)", static_cast<int>(rc));
    return rc;
  }
  ULOG(LIBPSM, DEB3, "sipMsgGetReqLine] StartLine: value(%.*s),length(%d)",
       static_cast<int>(raw.mLength), raw.mValue, static_cast<int>(raw.mLength));
  // Three words separated by blanks, each read within the line.
  const char *p = raw.mValue;
  const char *end = raw.mValue + raw.mLength;
  const char *word[3] = {};
  size_t len[3] = {};
  int words = 0;
  // For "INVITE sip:a SIP/2.0" the three lengths are 6, 5 and 7. Runs of blanks or tabs count as
  // one separator, and the loop stops after the third word, so anything behind it is ignored. The
  // bound is the header length, not a terminator.
  while (words < 3) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) break;
    word[words] = p;
    while (p < end && *p != ' ' && *p != '\t') ++p;
    len[words] = static_cast<size_t>(p - word[words]);
    ++words;
  }
  if (words != 3) {
    ULOG(APP, MIN, "sipMsgGetReqLine] invalid StartLine format(%d)", words);
    return sipRtn_InternalErr;
  }
  if (len[0] > kMethodWordMax) {
    ULOG(APP, MIN, "sipMsgGetReqLine] method word too long(%u) > max(%u)",
         static_cast<unsigned>(len[0]), kMethodWordMax);
    return sipRtn_InternalErr;
  }
  ULOG(LIBPSM, DEB3, "sipMsgGetReqLine] reqUriLen(%d),uriBuffSize(%d)", static_cast<int>(len[1]),
       static_cast<int>(uriBuffSize));
  if (len[1] > kReqUriMax) {
    ULOG(APP, MIN, "sipMsgGetReqLine] Request-URI too long(%u) > max(%u)",
         static_cast<unsigned>(len[1]), kReqUriMax);
    return sipRtn_BadArg;
  }
  // Equality is refused as well, because the terminator needs a byte: a URI of 20 characters needs
  // a buffer of at least 21. pUsedLen reports the length without the terminator.
  if (len[1] >= uriBuffSize) {
    ULOG(APP, MIN, "sipMsgGetReqLine] uriBuffSize too small: reqUriLen(%d), uriBuffSize(%d)",
         static_cast<int>(len[1]), static_cast<int>(uriBuffSize));
    return sipRtn_BadArg;
  }
  memcpy(pReqUri, word[1], len[1]);
  pReqUri[len[1]] = '\0';
  if (pUsedLen != nullptr) *pUsedLen = static_cast<unsigned int>(len[1]);
  *pMethod = method;
  ULOG(LIBPSM, DEB3, "sipMsgGetReqLine] Method(%.*s), Req-URI:value(%s),length(%d), ver(%.*s)",
       static_cast<int>(len[0]), word[0], pReqUri, static_cast<int>(len[1]),
       static_cast<int>(len[2]), word[2]);
  return sipRtn_OK;
}

// Builds a request line from method and URI and stores it as the start line, adding it to a
// message that has none and replacing it in one that is already a request. A response is refused,
// so this call can't turn one into a request.
SipRtn SipMsgFactory::mSetReqLine(SipMsgId msgId, SipMethod method, const char *uriStr) {
  unsigned int count = 0;
  SipRtn rc = mGetValueCount(msgId, sipMsgPDU_StartLine, &count);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "sipMsgSetReqLine] mGetValuecount() fail (%d)", static_cast<int>(rc));
    return rc;
  }
  ULOG(LIBPSM, DEB3, "sipMsgSetReqLine] hdrCnt(%d)", static_cast<int>(count));
  if (count > 1) {
    ULOG(APP, MIN, "sipMsgSetReqLine] invalid startLine count(%d)", static_cast<int>(count));
    return sipRtn_BadArg;
  }
  // Only an existing start line has a type to check. Asking for it on a message without one would
  // fail, and a new request could never get its first line.
  if (count == 1) {
    SipMsgType type;
    rc = mGetMsgTypeCached(msgId, &type);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "sipMsgGetReqLine] sipMsgGetMsgType() fail(%d)", static_cast<int>(rc));
      return rc;
    }
    ULOG(LIBPSM, DEB3, "sipMsgGetReqLine] msgType(%s)", STR_SipMsgType(type));
    if (type != sipMsgType_Request) {
      ULOG(APP, MIN, "sipMsgGetReqLine] msg is not request");
      return sipRtn_BadArg;
    }
  }
  // Looking one character past the limit is enough to tell 128, which is allowed, from anything
  // longer, without walking a very long string to its end.
  size_t uriLen = strnlen(uriStr, kReqUriMax + 1);
  if (uriLen > kReqUriMax) {
    ULOG(APP, MIN, "sipMsgSetReqLine] invalid length(%d),max(%d)", static_cast<int>(uriLen),
         static_cast<int>(kReqUriMax));
    return sipRtn_BadArg;
  }
  ULOG(LIBPSM, DEB3, "Request-URI(%s)", uriStr);
  // With the longest URI, the line takes 128 characters for it, 2 blanks, 7 for the version and 1
  // for the terminator, 138 in all. Of the 176 bytes, 38 are left for the method word.
  char line[kMethodWordMax + kReqUriMax + 16];
  int n = snprintf(line, sizeof(line), "%s %s %s", STR_SipMethod(method, uTrue), uriStr, "SIP/2.0");
  ULOG(LIBPSM, DEB3, "startLine(%s)", line);
  SipMsgHdrValue v = {line, static_cast<uint32_t>(n)};
  if (count == 0) {
    rc = mAddHdrValue(msgId, storedName(sipMsgPDU_StartLine), v, uFalse);
    if (rc == sipRtn_OK) ULOG(LIBPSM, DEB3, "sipMsgSetReqLine] header added");
  } else {
    // At this point count is exactly 1, so index 0 names the only start line there is.
    rc = mChgHdrValue(msgId, storedName(sipMsgPDU_StartLine), v, 0, 0);
    if (rc == sipRtn_OK) ULOG(LIBPSM, DEB3, "sipMsgSetReqLine] header changed");
  }
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "sipMsgSetReqLine] pFactory->mAddHdrValue() fail(%d)", static_cast<int>(rc));
  return rc;
}
