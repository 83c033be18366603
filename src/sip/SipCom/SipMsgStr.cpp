// Text forms of the typed SIP values.
#include "sip/SipCom/SipMsgStr.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipUriUser.h"

namespace {

// Size of each static text buffer. SipMsgStrOut takes this as the capacity of whatever it receives
// as own, so a smaller buffer passed there would be overrun.
constexpr uint32_t kTextLen = 2048;
// One buffer for each level of nesting. A header value pulls in a URI, the URI an address, the
// address a host, and the inner text must still stand while the outer one copies it. These are
// process-wide and nothing here locks them, so calls that write the same buffer must not overlap.
char sUriText[kTextLen];
char sAddressText[kTextLen];
char sHostText[kTextLen];
char sValueText[kTextLen];

// Room for the longest fallback text: "unknown[4294967295]" is 19 characters, 20 bytes with its
// NUL.
constexpr size_t kUnknownLen = 32;
// One fallback buffer for each enumeration, so unknown values of different enumerations can stand
// side by side in one format call. Two unknown values of the same enumeration cannot: both
// pointers would show the later number, so copy the first text before asking for the second.
char sSchemeUnknown[kUnknownLen];
char sHostTypeUnknown[kUnknownLen];
char sProtocolUnknown[kUnknownLen];
char sMethodUnknown[kUnknownLen];
char sPduUnknown[kUnknownLen];
char sRspClsUnknown[kUnknownLen];
char sQopUnknown[kUnknownLen];
char sAlgUnknown[kUnknownLen];
char sMsgTypeUnknown[kUnknownLen];
char sSubStateUnknown[kUnknownLen];
char sReasonUnknown[kUnknownLen];
char sMonthUnknown[kUnknownLen];
char sWkdayUnknown[kUnknownLen];

const char *unknown(char *buf, uint32_t value) {
  snprintf(buf, kUnknownLen, "unknown[%u]", value);
  return buf;
}

// The name at index value - first of a table, or "unknown[%u]".
template <size_t N>
const char *named(const char *const (&names)[N], int32_t value, int32_t first, char *buf) {
  // The lower bound is tested first, which keeps the subtraction from going negative. With the 16
  // method names and first 1, value 16 gives index 15, the last name, while 17 gives 16 and falls
  // through to "unknown[17]". A value of 0 is unknown there as well.
  if (value >= first && value - first < static_cast<int32_t>(N)) return names[value - first];
  // The cast makes a negative value print as a large unsigned number: -1 becomes
  // "unknown[4294967295]".
  return unknown(buf, static_cast<uint32_t>(value));
}

// A text written into a buffer of cap bytes, each piece cut at the end of the room.
class SipMsgStrOut {
 public:
  // Picks the target once, for the whole text. A null buffer or a length of 0 selects own, so the
  // capacity is at least 1 and the NUL written here has room. That NUL also clears what an earlier
  // call left behind, so a printer that returns early hands out the empty text.
  SipMsgStrOut(char *buff, uint32_t buffLen, char *own) {
    if (buff == nullptr || buffLen == 0) {
      mBuf = own;
      mCap = kTextLen;
    } else {
      mBuf = buff;
      mCap = buffLen;
    }
    mBuf[0] = '\0';
  }
  // Appends one formatted piece at mLen. The attribute counts the hidden this as argument 1, hence
  // format 2 and first value 3. Arguments must not point into the target buffer, since vsnprintf
  // does not allow source and destination to overlap.
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Only the NUL still fits, so this piece and the later ones are dropped. A capacity of 1 stops
    // here on the first call.
    if (mLen + 1 >= mCap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mLen, mCap - mLen, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the piece would have had uncut, so the sum is held to mCap - 1.
    // With capacity 10, mLen 6 and a piece of 8 characters, 3 are written and mLen becomes 9, not
    // 14; without the limit the next call would start past the end. A negative result, an encoding
    // error, leaves mLen as it was.
    if (n > 0) mLen = std::min<size_t>(mLen + static_cast<size_t>(n), mCap - 1);
  }
  // A text field of a record, read no further than its array.
  template <size_t N>
  void field(const char *before, const char (&text)[N], const char *after) {
    // N comes from the array type, so this takes array members only and not a char pointer. The
    // precision limits the read, so a text that fills its array without a NUL is printed whole and
    // no further.
    add("%s%.*s%s", before, static_cast<int>(strnlen(text, N)), text, after);
  }
  const char *text() const { return mBuf; }

 private:
  // Borrowed, either from the caller or from the static buffers; never freed here. The pointer
  // text() returns therefore outlives this object.
  char *mBuf;
  size_t mCap;
  // Characters written so far, without the NUL; stays at or below mCap - 1.
  size_t mLen = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Enumerations

const char *STR_SipUriScheme(SipUriScheme scheme) {
  // The tables here are indexed by enumerator value minus the first value given to named(), so
  // their order must follow the enumeration. A new enumerator needs its name at the matching
  // place, or the names after it shift.
  static const char *const k[] = {"sipUriScheme_unspec", "sipUriScheme_sip",  "sipUriScheme_sips",
                                  "sipUriScheme_tel",    "sipUriScheme_pres", "sipUriScheme_im"};
  return named(k, scheme, 1, sSchemeUnknown);
}

const char *STR_SipHostType(SipHostType type) {
  static const char *const k[] = {"sipHostType_unspec", "sipHostType_IPv4", "sipHostType_IPv6",
                                  "sipHostType_Domain"};
  return named(k, type, 1, sHostTypeUnknown);
}

const char *STR_SipProtocol(SipProtocol protocol) {
  static const char *const k[] = {"sipProtocol_unspec", "sipProtocol_udp", "sipProtocol_tcp",
                                  "sipProtocol_tls", "sipProtocol_sctp"};
  return named(k, protocol, 1, sProtocolUnknown);
}

// Both tables list the methods in the same order and must grow together. The prefix choice does
// not affect the fallback: 17 gives "unknown[17]" either way. An extension method comes out as the
// word EXTENSION, since only the number is passed in, not its text.
const char *STR_SipMethod(SipMethod method, Boolean noPrefix) {
  static const char *const kFull[] = {
      "sipMethod_REGISTER", "sipMethod_INVITE",  "sipMethod_ACK",       "sipMethod_BYE",
      "sipMethod_CANCEL",   "sipMethod_OPTIONS", "sipMethod_SUBSCRIBE", "sipMethod_NOTIFY",
      "sipMethod_PRACK",    "sipMethod_REFER",   "sipMethod_MESSAGE",   "sipMethod_INFO",
      "sipMethod_UPDATE",   "sipMethod_PUBLISH", "sipMethod_PING",      "sipMethod_EXTENSION"};
  static const char *const kBare[] = {
      "REGISTER", "INVITE", "ACK",     "BYE",  "CANCEL", "OPTIONS", "SUBSCRIBE", "NOTIFY",
      "PRACK",    "REFER",  "MESSAGE", "INFO", "UPDATE", "PUBLISH", "PING",      "EXTENSION"};
  return noPrefix ? named(kBare, method, 1, sMethodUnknown)
                  : named(kFull, method, 1, sMethodUnknown);
}

const char *STR_SipMsgPDU(SipMsgPDU pdu) {
  // The 22 names cover 1 to 22. The end marker sipMsgPDU_Max, 23, is outside the table and prints
  // as "unknown[23]". The last entry differs from sipMsgPDU_Event only in the case of one letter.
  static const char *const k[] = {"sipMsgPDU_StartLine",
                                  "sipMsgPDU_To",
                                  "sipMsgPDU_From",
                                  "sipMsgPDU_Via",
                                  "sipMsgPDU_CSeq",
                                  "sipMsgPDU_CallId",
                                  "sipMsgPDU_Contact",
                                  "sipMsgPDU_Route",
                                  "sipMsgPDU_RecRoute",
                                  "sipMsgPDU_WwwAuthenticate",
                                  "sipMsgPDU_ProxyAuthenticate",
                                  "sipMsgPDU_Authorization",
                                  "sipMsgPDU_ProxyAuthorization",
                                  "sipMsgPDU_Expires",
                                  "sipMsgPDU_ContLength",
                                  "sipMsgPDU_ContType",
                                  "sipMsgPDU_RAck",
                                  "sipMsgPDU_Event",
                                  "sipMsgPDU_SubState",
                                  "sipMsgPDU_Date",
                                  "sipMsgPDU_Reason",
                                  "sipMsgPDU_event"};
  return named(k, pdu, 1, sPduUnknown);
}

const char *STR_SipRspCls(SipRspCls cls) {
  static const char *const k[] = {"sipRspCls_none", "sipRspCls_1xx", "sipRspCls_2xx",
                                  "sipRspCls_3xx",  "sipRspCls_4xx", "sipRspCls_5xx",
                                  "sipRspCls_6xx"};
  // This enumeration starts at 0, with none for a request, so first is 0 and the index equals the
  // response class: 4 gives sipRspCls_4xx.
  return named(k, cls, 0, sRspClsUnknown);
}

const char *STR_DigestQop(DigestQop qop) {
  static const char *const k[] = {"digestQop_auth", "digestQop_auth_int"};
  return named(k, qop, 1, sQopUnknown);
}

const char *STR_DigestAlg(DigestAlg alg) {
  static const char *const k[] = {"digestAlg_MD5", "digestAlg_MD5_sess", "digestAlg_AKAv1_MD5",
                                  "digestAlg_AKAv1_MD5_sess"};
  return named(k, alg, 1, sAlgUnknown);
}

const char *STR_SipMsgType(SipMsgType type) {
  static const char *const k[] = {"sipMsgType_Request", "sipMsgType_Response"};
  return named(k, type, 0, sMsgTypeUnknown);
}

const char *STR_SipSubStateVal(SipSubStateVal state) {
  static const char *const k[] = {"sipSubStateVal_active", "sipSubStateVal_pending",
                                  "sipSubStateVal_terminated", "sipSubStateVal_nospec"};
  return named(k, state, 0, sSubStateUnknown);
}

const char *STR_SipEventReasonValue(SipEventReasonValue reason) {
  static const char *const k[] = {
      "sipEventReasonValue_deactivated", "sipEventReasonValue_probation",
      "sipEventReasonValue_rejected",    "sipEventReasonValue_timeout",
      "sipEventReasonValue_giveup",      "sipEventReasonValue_noresource"};
  return named(k, reason, 0, sReasonUnknown);
}

const char *STR_SipMonthValue(SipMonthValue month) {
  // Counted from 0, as tm_mon is in struct tm: 0 is January and 11 December; 12 is unknown.
  static const char *const k[] = {"sipMonthValue_Jan", "sipMonthValue_Feb", "sipMonthValue_Mar",
                                  "sipMonthValue_Apr", "sipMonthValue_May", "sipMonthValue_Jun",
                                  "sipMonthValue_Jul", "sipMonthValue_Aug", "sipMonthValue_Sep",
                                  "sipMonthValue_Oct", "sipMonthValue_Nov", "sipMonthValue_Dec"};
  return named(k, month, 0, sMonthUnknown);
}

const char *STR_SipWkdayValue(SipWkdayValue day) {
  // The week starts with Monday at 0, unlike tm_wday in struct tm, where 0 is Sunday. A weekday
  // taken from a struct tm has to be converted first.
  static const char *const k[] = {"sipWkdayValue_Mon", "sipWkdayValue_Tue", "sipWkdayValue_Wed",
                                  "sipWkdayValue_Thu", "sipWkdayValue_Fri", "sipWkdayValue_Sat",
                                  "sipWkdayValue_Sun"};
  return named(k, day, 0, sWkdayUnknown);
}

// ---------------------------------------------------------------------------------------------
// Records

const char *STR_SipHost(const SipHost *pHost, char *buff, uint32_t buffLen) {
  SipMsgStrOut out(buff, buffLen, sHostText);
  // The output object is built before the null test, so a null record also leaves the caller's
  // buffer as a valid empty string.
  if (pHost == nullptr) return out.text();
  out.add("%s", STR_SipHostType(pHost->mType));
  out.field("[", pHost->mValue, "]");
  return out.text();
}

// Always rewrites the static host text, even when the caller supplies a buffer, so an earlier
// STR_SipHost result held in static storage is lost. A port that was not given shows as "port(0)".
const char *STR_SipAddress(const SipAddress *pAddress, char *buff, uint32_t buffLen) {
  SipMsgStrOut out(buff, buffLen, sAddressText);
  if (pAddress == nullptr) return out.text();
  // The host text goes through the host buffer, as the other record printers do.
  out.add("%s port(%u)", STR_SipHost(&pAddress->mHost, nullptr, 0),
          static_cast<unsigned>(pAddress->mPort));
  return out.text();
}

// Writes the fixed part on one line and adds a second line only when parameter bits are set.
// Static address and host texts are overwritten on the way, whichever buffer receives the result.
const char *STR_SipUri(const SipUri *pUri, char *buff, uint32_t buffLen) {
  SipMsgStrOut out(buff, buffLen, sUriText);
  if (pUri == nullptr) return out.text();
  out.add("%s", STR_SipUriScheme(pUri->mScheme));
  out.field(" Display[", pUri->mDisplayName, "]");
  // A password written after the user's colon shows as "***".
  char user[kSipUriUserShownLen];
  // The length passed is limited to the array, so a user info without a NUL is not read past its
  // end. The local buffer only has to last until add() has copied the text.
  out.add(" UserInfo[%s]",
          sipUriUserShown(pUri->mUserInfo, strnlen(pUri->mUserInfo, sizeof(pUri->mUserInfo)),
                          user, sizeof(user)));
  out.add(" %s", STR_SipAddress(&pUri->mAddress, nullptr, 0));
  // Guarded fields are read only when their bit is set; otherwise their content means nothing. A
  // mask of 0x21, transport and lr, gives "Uri parameter : Transport(sipProtocol_udp) lr" for a
  // UDP transport.
  uint16_t b = pUri->bit_mask;
  if (b == 0) return out.text();
  out.add("\nUri parameter :");
  if (b & SipUri_transport_present) out.add(" Transport(%s)", STR_SipProtocol(pUri->mTransport));
  if (b & SipUri_user_present) out.field(" User(", pUri->mUser, ")");
  if (b & SipUri_ttl_present) out.add(" TTL(%u)", pUri->mTtl);
  if (b & SipUri_method_present) out.add(" %s", STR_SipMethod(pUri->mMethod, uFalse));
  if (b & SipUri_maddr_present) out.field(" Maddr(", pUri->mMaddr, ")");
  // This parameter and the two after it carry no value in the record; the bit is all there is.
  if (b & SipUri_lr_present) out.add(" lr");
  if (b & SipUri_orig_present) out.add(" orig");
  if (b & SipUri_sigcomp_present) out.add(" comp=sigcomp");
  return out.text();
}

namespace {

// The AKA keys of a challenge and the response of credentials are secrets: "***", present or
// not as the record has them.
template <size_t N>
void secret(SipMsgStrOut *out, const char *label, const char (&)[N]) {
  // The array parameter has no name, so its bytes cannot reach the text; only the label is
  // printed.
  out->add(" %s[***]", label);
}

// Realm and nonce are mandatory in the record and have no presence bit, so they are printed
// without a test.
void challenge(SipMsgStrOut *out, const SipDigestChallenge *c) {
  out->field("realm[", c->mRealm, "]");
  out->field(" nonce[", c->mNonce, "]");
  uint16_t b = c->bit_mask;
  if (b & SipDigestChallenge_stale_present) out->add(" stale[%s]", c->mIsStale ? "true" : "false");
  if (b & SipDigestChallenge_domain_present) out->field(" domain[", c->mDomain, "]");
  if (b & SipDigestChallenge_opaque_present) out->field(" opaque[", c->mOpaque, "]");
  if (b & SipDigestChallenge_algorithm_present) out->add(" %s", STR_DigestAlg(c->mAlgorithm));
  // The second limit is the size of mQop: a count of 5 in a bad record still reads two entries.
  // Each name is added in a call of its own because unknown values share one fallback buffer.
  if (b & SipDigestChallenge_qops_present)
    for (uint16_t i = 0; i < c->mQops.mNum && i < 2; i++)
      out->add(" %s", STR_DigestQop(c->mQops.mQop[i]));
  if (b & SipDigestChallenge_ik_present) secret(out, "ik", c->mIK);
  if (b & SipDigestChallenge_ck_present) secret(out, "ck", c->mCK);
}

void credentials(SipMsgStrOut *out, const SipDigestCredential *c) {
  uint16_t b = c->bit_mask;
  out->field("user[", c->mUserName, "]");
  out->field(" realm[", c->mRealm, "]");
  // Fields the record does not hold print empty rather than what the record happens to contain.
  if (b & SipDigestCredential_nonce_present)
    out->field(" nonce[", c->mNonce, "]");
  else
    out->add(" nonce[]");
  if (b & SipDigestCredential_digestUri_present)
    out->field(" uri[", c->mDigestUri, "]");
  else
    out->add(" uri[]");
  if (b & SipDigestCredential_response_present)
    secret(out, "response", c->mResponse);
  else
    out->add(" response[]");
  // From here on an absent field leaves no trace in the text, unlike the nonce, uri and response
  // above, whose labels are always written.
  if (b & SipDigestCredential_algorithm_present) out->add(" %s", STR_DigestAlg(c->mAlgorithm));
  if (b & SipDigestCredential_cnonce_present) out->field(" cnonce[", c->mCnonce, "]");
  if (b & SipDigestCredential_opaque_present) out->field(" opaque[", c->mOpaque, "]");
  if (b & SipDigestCredential_qop_present) out->add(" %s", STR_DigestQop(c->mQoP));
  if (b & SipDigestCredential_noncecount_present) out->field(" noncecount[", c->mNonceCount, "]");
  if (b & SipDigestCredential_integrity_protected_present)
    out->add(" integrity_prected[%s]", c->mIntegrityProtected ? "true" : "false");
}

}  // namespace

// Checks the PDU number, then the pointer and length, and only then casts value to the record that
// belongs to the PDU. The pointer must also be aligned for that record. Nested URI, address and
// host texts go through their static buffers even when buff is given.
const char *STR_SipMsgPDUValue(SipMsgPDU pdu, const void *value, uint32_t valLen, char *buff,
                               uint32_t buffLen) {
  SipMsgStrOut out(buff, buffLen, sValueText);
  // A size of 0 marks a number without a record. This has to come before the length test, where a
  // valLen of 0 would otherwise match it. RAck is named separately because the switch has no case
  // for it.
  if (sipMsgUtilValueSize(pdu) == 0 || pdu == sipMsgPDU_RAck) {
    ULOG(APP, MIN, "STR_SipMsgPDUValue : unknown PDU(%u)", static_cast<unsigned>(pdu));
    return out.text();
  }
  // The exact size match is what lets the casts below read a whole record; a longer value is
  // refused just like a shorter one.
  if (value == nullptr || valLen != sipMsgUtilValueSize(pdu)) {
    ULOG(APP, MIN, "STR_SipMsgPDUValue : %s  invalid valLen(%u)", STR_SipMsgPDU(pdu), valLen);
    return out.text();
  }
  switch (pdu) {
    case sipMsgPDU_StartLine: {
      auto *v = static_cast<const SipStartLineValue *>(value);
      // The choice says which union member is live, so the other one must not be read. An
      // unexpected number is printed instead of guessing a member.
      if (v->choice == SipStartLineValue_mRequest_chosen)
        out.add("Request[%s] %s", STR_SipMethod(v->u.mRequest.mMethod, uFalse),
                STR_SipUri(&v->u.mRequest.mUri, nullptr, 0));
      else if (v->choice == SipStartLineValue_mResponse_chosen)
        out.add("Response[%u] %.*s", static_cast<unsigned>(v->u.mResponse.mStatusCode),
                static_cast<int>(strnlen(v->u.mResponse.mReason, sizeof(v->u.mResponse.mReason))),
                v->u.mResponse.mReason);
      else
        out.add("unknown StartLine choice[%u]", v->choice);
      break;
    }
    case sipMsgPDU_To:
    case sipMsgPDU_From: {
      auto *v = static_cast<const SipFromTo *>(value);
      out.add("%s", STR_SipUri(&v->mUri, nullptr, 0));
      // The URI text may already end in its own parameter line. Header parameters start a new line
      // under the header's name, which keeps a tag apart from the parameters of the URI.
      if (v->bit_mask != 0) {
        out.add("\n%s parameter :", sipMsgPDU2HeaderName(pdu));
        if (v->bit_mask & SipFromTo_tag_present) out.field(" tag(", v->mTag, ")");
      }
      break;
    }
    case sipMsgPDU_Via: {
      auto *v = static_cast<const SipViaValue *>(value);
      // Both texts can be used in one call because the protocol and address printers write to
      // different static buffers.
      out.add("%s %s", STR_SipProtocol(v->mSentProtocol), STR_SipAddress(&v->mSentBy, nullptr, 0));
      uint16_t b = v->bit_mask;
      if (b != 0) {
        out.add("\nVia parameter :");
        if (b & SipViaValue_branch_present) out.field(" branch(", v->mBranch, ")");
        if (b & SipViaValue_ttl_present) out.add(" ttl(%u)", v->mTtl);
        if (b & SipViaValue_maddr_present) out.field(" maddr(", v->mMaddr, ")");
        if (b & SipViaValue_received_present) out.field(" received(", v->mReceived, ")");
        // A value of 0 means that rport stood without a number, so "rport(0)" is a normal text for
        // a request.
        if (b & SipViaValue_rport_present) out.add(" rport(%u)", static_cast<unsigned>(v->mRPort));
      }
      break;
    }
    case sipMsgPDU_CSeq: {
      auto *v = static_cast<const SipCSeqValue *>(value);
      out.add("%u %s", v->mCount, STR_SipMethod(v->mMethod, uFalse));
      break;
    }
    case sipMsgPDU_CallId: {
      auto *v = static_cast<const char *>(value);
      // The value is a plain char array reached through a pointer, so field() cannot deduce its
      // size. valLen, already matched against the record size, limits the read instead.
      out.add("%.*s", static_cast<int>(strnlen(v, valLen)), v);
      break;
    }
    case sipMsgPDU_Contact: {
      auto *v = static_cast<const SipContactValue *>(value);
      // With the star form the URI is empty and nothing else is set, so the case ends before the
      // URI is printed.
      if (v->mSTAR) {
        out.add("STAR[*]");
        break;
      }
      out.add("%s", STR_SipUri(&v->mUri, nullptr, 0));
      if (v->bit_mask != 0) {
        out.add("\n parameter :");
        // %lf prints six decimals, so a q of 0.5 reads "q(0.500000)".
        if (v->bit_mask & SipContactValue_q_present) out.add(" q(%lf)", static_cast<double>(v->mQ));
        if (v->bit_mask & SipContactValue_expires_present) out.add(" expires(%u)", v->mExpires);
      }
      break;
    }
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
      out.add("%s", STR_SipUri(static_cast<const SipUri *>(value), nullptr, 0));
      break;
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
      challenge(&out, static_cast<const SipDigestChallenge *>(value));
      break;
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      credentials(&out, static_cast<const SipDigestCredential *>(value));
      break;
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
      out.add("%u", *static_cast<const uint32_t *>(value));
      break;
    case sipMsgPDU_ContType: {
      auto *v = static_cast<const SipContTypeValue *>(value);
      out.field("type(", v->mType, ")");
      out.field(" subtype(", v->mSubType, ")");
      break;
    }
    case sipMsgPDU_Event:
    case sipMsgPDU_event: {
      auto *v = static_cast<const SipEventValue *>(value);
      out.field("EventType(", v->mType, ")");
      // The fixed "(null)" tells an absent id from one that is present but empty, which prints as
      // "EventID()".
      if (v->bit_mask & SipEventValue_id_present)
        out.field(" EventID(", v->mID, ")");
      else
        out.add(" EventID((null))");
      break;
    }
    case sipMsgPDU_SubState: {
      auto *v = static_cast<const SipSubStateValue *>(value);
      // Each piece ends with a blank, so the whole text does too, for example
      // "sipSubStateVal_active Expires(3600) ".
      out.add("%s ", STR_SipSubStateVal(v->mSubStateVal));
      if (v->bit_mask & SipSubStateValue_reason_present)
        out.add("%s ", STR_SipEventReasonValue(v->mReason));
      if (v->bit_mask & SipSubStateValue_expires_present)
        out.add("Expires(%d) ", static_cast<int>(v->mExpires));
      if (v->bit_mask & SipSubStateValue_retryAfter_present)
        out.add("RetryAfter(%d) ", static_cast<int>(v->mRetryAfter));
      break;
    }
    case sipMsgPDU_Date: {
      auto *v = static_cast<const SipDateValue *>(value);
      // The numbers are not padded: five minutes and three seconds past nine prints as "9:5:3".
      out.add("%s, %d", STR_SipWkdayValue(v->mWkday), static_cast<int>(v->mDay));
      out.add(" %s %d %d:%d:%d", STR_SipMonthValue(v->mMonth), static_cast<int>(v->mYear),
              static_cast<int>(v->mTime.mOclock), static_cast<int>(v->mTime.mMinute),
              static_cast<int>(v->mTime.mSecond));
      break;
    }
    case sipMsgPDU_Reason: {
      auto *v = static_cast<const SipReasonValue *>(value);
      const SipReasonProtocol &p = v->mReasonProtocol;
      // A basic protocol other than the two known ones gives empty brackets, and an unknown choice
      // prints no protocol at all. The pieces follow each other without a blank, as in
      // "BasicProtocol[Q850]ProtocolCause[16]".
      if (p.choice == SipReasonProtocol_mBasicProtocol_chosen)
        out.add("BasicProtocol[%s]", p.u.mBasicProtocol == sipReasonBasicProt_SIP    ? "SIP"
                                     : p.u.mBasicProtocol == sipReasonBasicProt_Q850 ? "Q850"
                                                                                     : "");
      else if (p.choice == SipReasonProtocol_mOtherProtocol_chosen)
        out.field("OtherProtocol[", p.u.mOtherProtocol, "]");
      if (v->bit_mask & SipReasonValue_cause_present)
        out.add("ProtocolCause[%d]", static_cast<int>(v->mProtocolCause));
      if (v->bit_mask & SipReasonValue_text_present) out.field("ReasonText[", v->mReasonText, "]");
      break;
    }
    // A number that passed the size test but has no case above leaves the text empty.
    default:
      break;
  }
  return out.text();
}
