// Parse records of the SIP grammar codec into the typed SIP values: one converter per typed
// record, the dispatcher by PDU and the text, host and enumeration helpers they share.
#include "sip/SipCom/SipMsgCnvt.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

constexpr unsigned kNumberMax = 32;  // digits of a raw number value

// Length of a NUL-terminated text; a null one is empty.
size_t lenOf(const char *s) { return s == nullptr ? 0 : strlen(s); }

// Copies n bytes and the NUL into buff (the caller checked the room).
void put(char *buff, const char *s, size_t n) {
  // memcpy must not be given a null pointer, even for 0 bytes; a null text arrives here with n 0.
  if (n > 0) memcpy(buff, s, n);
  buff[n] = '\0';
}

// The "already" rule of the parameters with a field of their own: the bit is tested, then set
// before the value is converted.
bool already(uint32_t *bits, uint32_t bit, const char *fn, const char *bitName) {
  // The bit stays set when the conversion after it fails, so a set bit means a value only if the
  // whole converter returned sipRtn_OK.
  if (*bits & bit) {
    ULOG(APP, MIN, "%s : already %s exit", fn, bitName);
    return true;
  }
  *bits |= bit;
  return false;
}

// Lets already(), which works on 32 bits, serve masks of another width: the mask is widened,
// tested and set, then cast back. The bit must fit the field's own type, or the cast would drop it
// and a repeat would go unnoticed.
template <class Bits>
bool alreadyIn(Bits *bits, uint32_t bit, const char *fn, const char *bitName) {
  uint32_t b = *bits;
  bool dup = already(&b, bit, fn, bitName);
  *bits = static_cast<Bits>(b);
  return dup;
}

// Host and port of a URI or of a Via sent-by (the same three members).
template <class HP>
SipRtn hostPort(const HP *hp, uint8_t portBit, SipAddress *pAddress, unsigned short defaultPort) {
  // A host that fails leaves mPort untouched. Without a port in the record, defaultPort stands in;
  // the URI and Via converters pass 0, so 0 there reads as "no port given".
  SipRtn rc = sipMsgFS_Host2SipHost(&hp->mHost, &pAddress->mHost);
  if (rc != sipRtn_OK) return rc;
  pAddress->mPort = (hp->bit_mask & portBit) ? static_cast<uint16_t>(hp->mPort) : defaultPort;
  return sipRtn_OK;
}

// Used for the Contact "*", which has no URI. Fields such as mUser and mMaddr keep what they held:
// with bit_mask 0 no reader should look at them. The texts that have no present bit have to be
// emptied here.
void emptyUri(SipUri *u) {
  u->mScheme = sipUriScheme_unspec;
  u->mDisplayName[0] = '\0';
  u->mUserInfo[0] = '\0';
  u->mAddress.mHost.mType = sipHostType_unspec;
  u->mAddress.mHost.mValue[0] = '\0';
  u->mAddress.mPort = 0;
  u->bit_mask = 0;
}

// A display name of either form into mDisplayName; fn names the caller in the log lines.
SipRtn displayName(const FS_NameAddr *na, SipUri *pSipUri, const char *fn) {
  // Emptied first, so a value without a display name, or one that is refused, leaves no old name
  // behind.
  pSipUri->mDisplayName[0] = '\0';
  if (!(na->bit_mask & FS_NameAddr_mDisplayName_present)) return sipRtn_OK;
  const FS_DisplayName &d = na->mDisplayName;
  const char *text;
  unsigned len;
  if (d.choice == FS_DisplayName_mTStr_chosen) {
    text = d.u.mTStr.value;
    len = d.u.mTStr.length;
  } else if (d.choice == FS_DisplayName_mQStr_chosen) {
    text = d.u.mQStr.value;
    len = d.u.mQStr.length;
  } else {
    ULOG(APP, MIN, "%s() unknown choice(%u)", fn, d.choice);
    return sipRtn_InternalErr;
  }
  // The length is checked before the text is cut at a NUL below, so the full length counts even if
  // the kept part would fit.
  if (len + 1u > sizeof(pSipUri->mDisplayName)) {
    ULOG(APP, MIN, "%s : DisplayName too long string(%u) > max(%u)", fn, len + 1u,
         static_cast<unsigned>(sizeof(pSipUri->mDisplayName)));
    return sipRtn_BuffOverflow;
  }
  // The field is a text: a quoted name ends at its first NUL (RFC 4475 intmeth's "\<NUL>"),
  // and the backslash that quoted it goes too, else the name would escape its closing quote.
  if (const void *nul = memchr(text, '\0', len)) {
    // For the four characters a, backslash, NUL, b the cut gives len 2 and a run of 1; the run is
    // odd, so the backslash goes and the name is "a". With two backslashes before the NUL the run
    // is 2: they quote each other and both stay.
    len = static_cast<unsigned>(static_cast<const char *>(nul) - text);
    unsigned run = 0;
    while (run < len && text[len - 1 - run] == '\\') run++;
    if (d.choice == FS_DisplayName_mQStr_chosen && run % 2 == 1) len--;
  }
  put(pSipUri->mDisplayName, text, len);
  return sipRtn_OK;
}

// User info of a known-scheme URI: at most 128 characters.
SipRtn userInfo(uint8_t bits, uint8_t bit, const char *text, SipUri *pSipUri, const char *fn) {
  // No bit of SipUri is set for user info, so an empty text is how a URI without one shows.
  pSipUri->mUserInfo[0] = '\0';
  if (!(bits & bit)) return sipRtn_OK;
  size_t n = lenOf(text);
  if (n + 1 > sizeof(pSipUri->mUserInfo)) {
    ULOG(APP, MIN, "%s : too long userinfo(%u) > max(%u)", fn, static_cast<unsigned>(n + 1),
         static_cast<unsigned>(sizeof(pSipUri->mUserInfo)));
    return sipRtn_BuffOverflow;
  }
  put(pSipUri->mUserInfo, text, n);
  return sipRtn_OK;
}

// A method token of at most 32 characters into a field of 33.
SipRtn methodToken(const char *token, char (&field)[33], const char *fn) {
  // The field is taken by reference to an array, so sizeof(field) is 33 and not the size of a
  // pointer: 32 characters pass, 33 need 34 bytes and are refused.
  size_t n = lenOf(token);
  if (n + 1 > sizeof(field)) {
    ULOG(APP, MIN, "%s : Not Suported Method Length(%d)", fn, static_cast<int>(n));
    return sipRtn_BuffOverflow;
  }
  put(field, token, n);
  return sipRtn_OK;
}

// A null version is refused just as a different one is. Both start line forms pass through here
// before the other fields of the line are converted.
SipRtn version(const char *v, const char *fn) {
  // The version is case-insensitive (RFC 3261 7.1).
  if (v != nullptr && strcasecmp(v, "SIP/2.0") == 0) return sipRtn_OK;
  ULOG(APP, MIN, "%s : not support version(%s)", fn, v != nullptr ? v : "");
  return sipRtn_NotSupport;
}

// A text of a record that has a second log line of its own after the copy's.
SipRtn namedCopy(const char *text, char *field, unsigned cap, const char *fn, const char *what) {
  SipRtn rc = sipMsgFS_Str2Str(text, field, cap);
  if (rc != sipRtn_OK) ULOG(APP, MIN, "%s : %s(%s) too long. max(%u)", fn, what, text, cap);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts and numbers

SipRtn sipMsgFS_Str2Str(const char *fsStr, char *buff, unsigned int buffLen) {
  // A null text is copied as an empty one and succeeds, so a caller that must tell missing from
  // empty has to test the pointer itself. n + 1 counts the NUL: 5 characters need a buffLen of 6.
  size_t n = lenOf(fsStr);
  if (buff == nullptr || n + 1 > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_Str2Str : too long string(%u) > max(%u)", static_cast<unsigned>(n + 1),
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsStr, n);
  return sipRtn_OK;
}

// Takes the counted text of a quoted string. A NUL inside it is copied along, so a reader that
// uses strlen sees the part before it.
SipRtn sipMsgFS_QStr2Str(const FS_QStr *fsQStr, char *buff, unsigned int buffLen) {
  if (fsQStr == nullptr || buff == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgFS_QStr2Str", "fsQStr");
    return sipRtn_InvalParam;
  }
  // Two bounds: the first is the room in buff, the second the source array itself, so that a
  // length beyond what value can hold is not read past its end.
  if (fsQStr->length + 1u > buffLen || fsQStr->length > sizeof(fsQStr->value)) {
    ULOG(APP, MIN, "sipMsgFS_QStr2Str : too long string(%u) > max(%u)", fsQStr->length + 1u,
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsQStr->value, fsQStr->length);
  return sipRtn_OK;
}

// Turns a raw header value, given as a pointer and a length, into a text. A null mValue is
// accepted when the length is 0 and gives an empty text.
SipRtn sipMsgFS_Value2Str(const SipMsgHdrValue *fsValue, char *buff, unsigned int buffLen) {
  if (fsValue == nullptr || buff == nullptr ||
      (fsValue->mValue == nullptr && fsValue->mLength > 0)) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgFS_Value2Str", "fsValue");
    return sipRtn_InvalParam;
  }
  // 1ull makes the sum 64 bits wide: with mLength 4294967295 a 32-bit sum would wrap to 0 and pass
  // the test.
  if (fsValue->mLength + 1ull > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_Value2Str : too long string(%u) > max(%u)", fsValue->mLength + 1u,
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsValue->mValue, fsValue->mLength);
  return sipRtn_OK;
}

// Reads a raw value as an unsigned decimal that fits 32 bits; Expires and Content-Length go
// through it. " 3600 " gives 3600, while an empty value, "-1" and "12a" return sipRtn_DecodeErr.
SipRtn sipMsgFS_Value2UInt(const SipMsgHdrValue *value, unsigned int *sipValue) {
  if (value == nullptr || sipValue == nullptr || (value->mValue == nullptr && value->mLength > 0)) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgFS_Value2UInt", "value");
    return sipRtn_InvalParam;
  }
  char shown[kULogTextBufLen];
  // The limit applies to the raw length, so blanks around the digits count too, and leading zeros
  // are fine within it.
  if (value->mLength > kNumberMax) {
    ULOG(APP, MIN, "sipMsgFS_Value2Int: too long number(%s)",
         uLogText(value->mValue, value->mLength, shown, sizeof(shown)));
    return sipRtn_BuffOverflow;
  }
  // 1*DIGIT between optional white space, read without wrapping: a sign, any other character
  // or a count past 32 bits is refused and the record left as it was, never taken as a number.
  const char *p = value->mValue;
  const char *end = p + value->mLength;
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;
  // 64 bits leave room for one more step: n is at most 4294967295 before it, so n * 10 + 9 cannot
  // overflow.
  uint64_t n = 0;
  // Starts false when nothing is left after trimming, so an empty or blank value is refused rather
  // than read as 0.
  bool ok = p < end;
  for (; ok && p < end; p++) {
    ok = *p >= '0' && *p <= '9';
    // For 4294967296 n reaches 429496729, then 429496729 * 10 + 6 exceeds UINT32_MAX and ends the
    // loop. After a non-digit the sum is meaningless, but ok is already false and n is not used.
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    ok = ok && n <= UINT32_MAX;
  }
  if (!ok) {
    ULOG(APP, MIN, "sipMsgFS_Value2UInt : invalid number(%s)",
         uLogText(value->mValue, value->mLength, shown, sizeof(shown)));
    return sipRtn_DecodeErr;
  }
  *sipValue = static_cast<unsigned int>(n);
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Hosts and URI parameter texts

SipRtn sipMsgFS_Host2Str(const FS_Host *fsHost, char *buff, unsigned int buffLen) {
  // The range test relies on the three host choices being numbered in a row. The text is then read
  // through mIpv4 for each of them, as sipMsgFS_Host2SipHost does too, so the union's members must
  // all be the same kind of pointer.
  if (fsHost->choice < FS_Host_mIpv4_chosen || fsHost->choice > FS_Host_mHostName_chosen) {
    ULOG(APP, MIN, "sipMsgFS_Host2Str : unknown type(%u)", fsHost->choice);
    return sipRtn_InternalErr;
  }
  size_t n = lenOf(fsHost->u.mIpv4);
  if (n + 1 > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_Host2Str : too long string(%u) > max(%u)", static_cast<unsigned>(n),
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsHost->u.mIpv4, n);
  return sipRtn_OK;
}

// The codec gives the two basic values as an enumeration and others as a token; both come out as
// text, so readers of mUser compare strings.
SipRtn sipMsgFS_UserPrm2Str(const FS_UserPrm *fsUserPrm, char *buff, unsigned int buffLen) {
  const char *text = nullptr;
  if (fsUserPrm->choice == FS_UserPrm_mBasicUserPrm_chosen) {
    if (fsUserPrm->u.mBasicUserPrm == FS_BasicUserPrm_phone)
      text = "phone";
    else if (fsUserPrm->u.mBasicUserPrm == FS_BasicUserPrm_ip)
      text = "ip";
    else {
      ULOG(APP, MIN, "sipMsgFS_UserPrm2Str : unknown basic user(%u) parameter",
           static_cast<unsigned>(fsUserPrm->u.mBasicUserPrm));
      return sipRtn_InternalErr;
    }
  } else if (fsUserPrm->choice == FS_UserPrm_mOtherUserPrm_chosen) {
    text = fsUserPrm->u.mOtherUserPrm;
  } else {
    ULOG(APP, MIN, "sipMsgFS_UserPrm2Str : unknown type(%u)", fsUserPrm->choice);
    return sipRtn_InternalErr;
  }
  size_t n = lenOf(text);
  if (n + 1 > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_UserPrm2Str : too long string(%u) > max(%u)", static_cast<unsigned>(n),
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, text, n);
  return sipRtn_OK;
}

// Only the phone-context text is carried over. A null one gives an empty mPhoneContext with the
// present bit already set by the caller.
SipRtn sipMsgFS_PhonePrm2Str(const FS_PhonePrm *fsPhonePrm, char *buff, unsigned int buffLen) {
  size_t n = lenOf(fsPhonePrm->mPhoneContext);
  if (n + 1 > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_PhonePrm2Str : too long string(%u) > max(%u)",
         static_cast<unsigned>(n), buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsPhonePrm->mPhoneContext, n);
  return sipRtn_OK;
}

SipRtn sipMsgFS_IotlPrm2Str(const FS_IotlPrm *fsIotlPrm, char *buff, unsigned int buffLen) {
  size_t n = lenOf(fsIotlPrm->mIotl);
  if (n + 1 > buffLen) {
    ULOG(APP, MIN, "sipMsgFS_IotlPrm2Str : too long string(%u) > max(%u)", static_cast<unsigned>(n),
         buffLen);
    return sipRtn_BuffOverflow;
  }
  put(buff, fsIotlPrm->mIotl, n);
  return sipRtn_OK;
}

// Keeps the kind of host next to its text, unlike sipMsgFS_Host2Str, which gives the text alone.
// mType is set before the length is checked, so after a failure mType and mValue may not belong
// together.
SipRtn sipMsgFS_Host2SipHost(const FS_Host *fsHost, SipHost *pHost) {
  switch (fsHost->choice) {
    case FS_Host_mIpv4_chosen:
      pHost->mType = sipHostType_IPv4;
      break;
    case FS_Host_mIpv6literal_chosen:
      pHost->mType = sipHostType_IPv6;
      break;
    case FS_Host_mHostName_chosen:
      pHost->mType = sipHostType_Domain;
      break;
    default:
      ULOG(APP, MIN, "sipMsgFS_Host2SipHost : unknown choice(%u)", fsHost->choice);
      return sipRtn_InternalErr;
  }
  size_t n = lenOf(fsHost->u.mIpv4);
  if (n + 1 > sizeof(pHost->mValue)) {
    ULOG(APP, MIN, "sipMsgFS_Host2SipHost : too long string(%u) > max(%u)",
         static_cast<unsigned>(n), static_cast<unsigned>(sizeof(pHost->mValue)));
    return sipRtn_BuffOverflow;
  }
  put(pHost->mValue, fsHost->u.mIpv4, n);
  return sipRtn_OK;
}

SipRtn sipMsgFS_HostPort2SipAddress(const FS_HostPort *fsHostPort, SipAddress *pAddress,
                                    unsigned short defaultPort) {
  return hostPort(fsHostPort, FS_HostPort_mPort_present, pAddress, defaultPort);
}

// ---------------------------------------------------------------------------------------------
// Enumerations

SipUriScheme sipMsgFS_SipBaseScheme2SipScheme(FS_SipBaseScheme scheme) {
  // The switch has no default, so a compiler that checks enumerations can point out a scheme added
  // later. A value outside the list falls through to unspec and is not an error; the caller goes
  // on converting the URI.
  switch (scheme) {
    case FS_SipBaseScheme_sip:
      return sipUriScheme_sip;
    case FS_SipBaseScheme_sips:
      return sipUriScheme_sips;
    case FS_SipBaseScheme_tel:
      return sipUriScheme_tel;
    case FS_SipBaseScheme_im:
      return sipUriScheme_im;
    case FS_SipBaseScheme_pres:
      return sipUriScheme_pres;
  }
  return sipUriScheme_unspec;
}

namespace {

// Shared by the URI and the Via transport, whose records name their union members differently;
// hence the caller passes the enumeration value in as basic. It means something only when choice
// is 1.
template <class Trsp>
SipRtn trspOf(const Trsp *t, uint32_t basic, SipProtocol *pProtocol, const char *fn) {
  if (t->choice == 1) {
    // The numbers 0 to 3 stand for the basic values of both records, so the two enumerations must
    // keep the same order.
    switch (basic) {
      case 0:
        *pProtocol = sipProtocol_udp;
        return sipRtn_OK;
      case 1:
        *pProtocol = sipProtocol_tcp;
        return sipRtn_OK;
      case 2:
        *pProtocol = sipProtocol_sctp;
        return sipRtn_OK;
      case 3:
        *pProtocol = sipProtocol_tls;
        return sipRtn_OK;
    }
    ULOG(APP, MIN, "%s : unknown basic transport(%u)", fn, basic);
    return sipRtn_InternalErr;
  }
  // A transport the codec has no enumeration value for is accepted: the result becomes unspec and
  // the token is not kept.
  if (t->choice == 2) {
    *pProtocol = sipProtocol_unspec;
    return sipRtn_OK;
  }
  ULOG(APP, MIN, "%s : unknown choice(%u)", fn, t->choice);
  return sipRtn_InternalErr;
}

}  // namespace

SipRtn sipMsgFS_Trsp2SipProtocol(const FS_Trsp *fsTrsp, SipProtocol *pProtocol) {
  return trspOf(fsTrsp, fsTrsp->u.mBasicTrsp, pProtocol, "sipMsgFS_Trsp2SipProtocol");
}

SipRtn sipMsgFS_ViaTrsp2SipProtocol(const FS_ViaTrsp *fsTrsp, SipProtocol *pProtocol) {
  return trspOf(fsTrsp, fsTrsp->u.mViaBasicTrsp, pProtocol, "sipMsgFS_ViaTrsp2SipProtocol");
}

// Two routes lead to sipMethod_EXTENSION: an extension token, and the base values 0, 9 and 15 of
// the table. The start line and CSeq converters copy a token into mExt for the first alone, so
// look at ext_present, not at the method, before reading mExt.
SipRtn sipMsgFS_Method2SipMethod(const FS_Method *fsMethod, SipMethod *pMethod) {
  // Indexed by the codec's base method, so the order is fixed by that enumeration: 1 gives INVITE,
  // 8 INFO, 17 PING. A method added there needs its entry at the same index.
  static const SipMethod kMap[] = {
      sipMethod_EXTENSION, sipMethod_INVITE,    sipMethod_ACK,      sipMethod_OPTIONS,
      sipMethod_BYE,       sipMethod_CANCEL,    sipMethod_REGISTER, sipMethod_PRACK,
      sipMethod_INFO,      sipMethod_EXTENSION, sipMethod_REFER,    sipMethod_SUBSCRIBE,
      sipMethod_NOTIFY,    sipMethod_MESSAGE,   sipMethod_UPDATE,   sipMethod_EXTENSION,
      sipMethod_PUBLISH,   sipMethod_PING,
  };
  if (fsMethod->choice == FS_Method_mExtMethod_chosen) {
    *pMethod = sipMethod_EXTENSION;
    return sipRtn_OK;
  }
  if (fsMethod->choice != FS_Method_mBaseMethod_chosen) {
    ULOG(APP, MIN, "sipMsgFS_Method2SipMethod :unknown type[%u]", fsMethod->choice);
    return sipRtn_InternalErr;
  }
  uint32_t m = fsMethod->u.mBaseMethod;
  // The table has 18 entries, so 17 is the last value accepted and 18 is refused before it can
  // index past the end.
  if (m >= sizeof(kMap) / sizeof(kMap[0])) {
    ULOG(APP, MIN, "sipMsgFS_Method2SipMethod :not supported type[%u]", m);
    return sipRtn_NotSupport;
  }
  *pMethod = kMap[m];
  return sipRtn_OK;
}

SipRtn sipMsgFS_Alg2DigestAlg(const FS_AlgVal *fsAlg, DigestAlg *pAlg) {
  // Serves two lookups, by the codec's enumeration value and by the position in kNames, so the
  // order here has to match both.
  static const DigestAlg kAlg[] = {digestAlg_MD5, digestAlg_MD5_sess, digestAlg_AKAv1_MD5,
                                   digestAlg_AKAv1_MD5_sess};
  if (fsAlg->choice == FS_AlgVal_mBasicAlg_chosen) {
    if (fsAlg->u.mBasicAlg > FS_BasicAlg_AKAv1_MD5_sess) {
      ULOG(APP, MIN, "sipMsgFS_Alg2DigestAlg : unknown algorithm(%u)",
           static_cast<unsigned>(fsAlg->u.mBasicAlg));
      return sipRtn_InternalErr;
    }
    *pAlg = kAlg[fsAlg->u.mBasicAlg];
    return sipRtn_OK;
  }
  static const char *const kNames[] = {"MD5", "MD5-sess", "AKAv1-MD5", "AKAv1-MD5-sess"};
  const char *token = fsAlg->u.mOtherAlg;
  // The comparison is exact, so "md5" is not taken for MD5 and ends as sipRtn_NotSupport. The 4
  // must follow the length of kNames and kAlg. A null token skips the loop.
  for (size_t i = 0; token != nullptr && i < 4; i++)
    if (strcmp(token, kNames[i]) == 0) {
      *pAlg = kAlg[i];
      return sipRtn_OK;
    }
  ULOG(APP, MIN, "sipMsgFS_Alg2DigestAlg : not supproted algorithm[%s]",
       token != nullptr ? token : "");
  return sipRtn_NotSupport;
}

// Unlike a transport, an unknown qop is not mapped to an unspecified value: a token returns
// sipRtn_NotSupport, and a digest converter that gets this gives up the whole value.
SipRtn sipMsgFS_QopVal2DigestQop(const FS_QopVal *fsQop, DigestQop *pQop) {
  if (fsQop->choice == FS_QopVal_mBasicQopVal_chosen) {
    if (fsQop->u.mBasicQopVal == FS_BasicQopVal_auth) {
      *pQop = digestQop_auth;
      return sipRtn_OK;
    }
    if (fsQop->u.mBasicQopVal == FS_BasicQopVal_auth_int) {
      *pQop = digestQop_auth_int;
      return sipRtn_OK;
    }
    ULOG(APP, MIN, "sipMsgFS_QopVal2DigestQop : unknown qop(%u)",
         static_cast<unsigned>(fsQop->u.mBasicQopVal));
    return sipRtn_InternalErr;
  }
  const char *token = fsQop->choice == FS_QopVal_mOtherQopVal_chosen ? fsQop->u.mOtherQopVal : "";
  ULOG(APP, MIN, "sipMsgFS_QopVal2DigestQop : not supported qop[%s]",
       token != nullptr ? token : "");
  return sipRtn_NotSupport;
}

// ---------------------------------------------------------------------------------------------
// URIs

SipRtn sipMsgFS_UriPrm2SipUri(FS_UriPrm *fsUriPrm, SipUri *pSipValue) {
  // Converts one parameter per call; sipMsgFS_AddrSpec2SipUri calls it along the list with the
  // same pSipValue. The bits in bit_mask are the memory between the calls, so the mask must be 0
  // before the first one. For ";transport=udp;transport=tcp" the second call finds the bit set and
  // returns sipRtn_Already, which fails the URI.
  const char *fn = "sipMsgFS_UriPrm2SipUri";
  SipUri *u = pSipValue;
  switch (fsUriPrm->choice) {
    case FS_UriPrm_mTrspPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_transport_present, fn, "SipUri_transport_present"))
        return sipRtn_Already;
      return sipMsgFS_Trsp2SipProtocol(&fsUriPrm->u.mTrspPrm, &u->mTransport);
    case FS_UriPrm_mUserPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_user_present, fn, "SipUri_user_present"))
        return sipRtn_Already;
      return sipMsgFS_UserPrm2Str(&fsUriPrm->u.mUserPrm, u->mUser, sizeof(u->mUser));
    case FS_UriPrm_mMethodPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_method_present, fn, "SipUri_method_present"))
        return sipRtn_Already;
      return sipMsgFS_Method2SipMethod(&fsUriPrm->u.mMethodPrm, &u->mMethod);
    case FS_UriPrm_mTtlPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_ttl_present, fn, "SipUri_ttl_present"))
        return sipRtn_Already;
      u->mTtl = fsUriPrm->u.mTtlPrm;
      return sipRtn_OK;
    case FS_UriPrm_mMaddrPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_maddr_present, fn, "SipUri_maddr_present"))
        return sipRtn_Already;
      return sipMsgFS_Host2Str(&fsUriPrm->u.mMaddrPrm, u->mMaddr, sizeof(u->mMaddr));
    // lr is a flag without a value: the bit alone is the result, as with orig and sigcomp below.
    case FS_UriPrm_mLrPrm_chosen:
      return alreadyIn(&u->bit_mask, SipUri_lr_present, fn, "SipUri_lr_present") ? sipRtn_Already
                                                                                 : sipRtn_OK;
    case FS_UriPrm_mOrigPrm_chosen:
      return alreadyIn(&u->bit_mask, SipUri_orig_present, fn, "SipUri_orig_present")
                 ? sipRtn_Already
                 : sipRtn_OK;
    case FS_UriPrm_mPhonePrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_phone_present, fn, "SipUri_phone_present"))
        return sipRtn_Already;
      return sipMsgFS_PhonePrm2Str(&fsUriPrm->u.mPhonePrm, u->mPhoneContext,
                                   sizeof(u->mPhoneContext));
    case FS_UriPrm_mSigcompPrm_chosen:
      return alreadyIn(&u->bit_mask, SipUri_sigcomp_present, fn, "SipUri_sigcomp_present")
                 ? sipRtn_Already
                 : sipRtn_OK;
    // Neither this nor an undefined parameter (mOtherPrm) leaves a trace in the URI, so a repeat
    // of one passes without error.
    case FS_UriPrm_mSigcompIdPrm_chosen:
      ULOG(LIBPSM, DEB0, "sipMsgFS_UriPrm2SipUri : sipcomp-id parameter ignored");
      return sipRtn_OK;
    case FS_UriPrm_mIotlPrm_chosen:
      if (alreadyIn(&u->bit_mask, SipUri_iotl_present, fn, "SipUri_iotl_present"))
        return sipRtn_Already;
      return sipMsgFS_IotlPrm2Str(&fsUriPrm->u.mIotlPrm, u->mIotl, sizeof(u->mIotl));
    case FS_UriPrm_mOtherPrm_chosen:
      ULOG(LIBPSM, DEB0, "sipMsgFS_UriPrm2SipUri : not defined parameter(%s) ignored",
           fsUriPrm->u.mOtherPrm.mPname != nullptr ? fsUriPrm->u.mOtherPrm.mPname : "");
      return sipRtn_OK;
  }
  ULOG(APP, MIN, "sipMsgFS_UriPrm2SipUri : unknown  parameter(%u)", fsUriPrm->choice);
  return sipRtn_InternalErr;
}

// Fills scheme, user info, parameters and address in that order and stops at the first failure,
// which leaves the later ones as they were. mDisplayName is not touched: the caller sets or
// empties it first.
SipRtn sipMsgFS_AddrSpec2SipUri(FS_AddrSpec *fsAddrSpec, SipUri *pSipUri) {
  if (fsAddrSpec->choice == FS_AddrSpec_mUnknown_chosen) {
    const char *scheme = fsAddrSpec->u.mUnknown.mScheme;
    ULOG(APP, MIN, "sipMsgFS_AddrSpec2SipUri() : Not supported scheme(%s)",
         scheme != nullptr ? scheme : "");
    return sipRtn_NotSupport;
  }
  if (fsAddrSpec->choice != FS_AddrSpec_mKnown_chosen) {
    ULOG(APP, MIN, "sipMsgFS_AddrSpec2SipUri : unknown choice(%u)", fsAddrSpec->choice);
    return sipRtn_InternalErr;
  }
  FS_SipUri *k = &fsAddrSpec->u.mKnown;
  pSipUri->mScheme = sipMsgFS_SipBaseScheme2SipScheme(k->mSipBaseScheme);
  SipRtn rc = userInfo(k->bit_mask, FS_SipUri_mUserInfo_present, k->mUserInfo, pSipUri,
                       "sipMsgFS_AddrSpec2SipUri");
  if (rc != sipRtn_OK) return rc;
  // Has to come before the list: sipMsgFS_UriPrm2SipUri tests these bits, and one left from an
  // earlier use of pSipUri would make a first parameter look like a repeat.
  pSipUri->bit_mask = 0;
  if (k->bit_mask & FS_SipUri_mUriPrms_present)
    for (FS_UriPrms_ *n = k->mUriPrms; n != nullptr; n = n->next) {
      rc = sipMsgFS_UriPrm2SipUri(&n->value, pSipUri);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "sipMsgFS_AddrSpec2SipUri : uri parameter(%u) convert fail",
             n->value.choice);
        return rc;
      }
    }
  return sipMsgFS_HostPort2SipAddress(&k->mHostPort, &pSipUri->mAddress, 0);
}

// For a URI that stands without angle brackets in a header value, where parameters after it belong
// to the header and not to the URI (RFC 3261 20). Hence no parameter list is walked and bit_mask
// ends as 0.
SipRtn sipMsgFS_AddrSpecNP2SipUri(FS_AddrSpecNP *fsAddrSpec, SipUri *pSipUri) {
  if (fsAddrSpec->choice == FS_AddrSpecNP_mUnknownNP_chosen) {
    const char *scheme = fsAddrSpec->u.mUnknownNP.mScheme;
    ULOG(APP, MIN, "sipMsgFS_AddrSpecNP2SipUri() : Not supported scheme(%s)",
         scheme != nullptr ? scheme : "");
    return sipRtn_NotSupport;
  }
  if (fsAddrSpec->choice != FS_AddrSpecNP_mKnownNP_chosen) {
    ULOG(APP, MIN, "sipMsgFS_AddrSpecNP2SipUri : unknown choice(%u)", fsAddrSpec->choice);
    return sipRtn_InternalErr;
  }
  FS_SipUriNP *k = &fsAddrSpec->u.mKnownNP;
  pSipUri->mScheme = sipMsgFS_SipBaseScheme2SipScheme(k->mSipBaseScheme);
  SipRtn rc = userInfo(k->bit_mask, FS_SipUriNP_mUserInfo_present, k->mUserInfo, pSipUri,
                       "sipMsgFS_AddrSpecNP2SipUri");
  if (rc != sipRtn_OK) return rc;
  pSipUri->bit_mask = 0;
  return sipMsgFS_HostPort2SipAddress(&k->mHostPort, &pSipUri->mAddress, 0);
}

// Takes either a name with an address or a bare URI. They differ in more than the name: the first
// can bring URI parameters, the second goes through sipMsgFS_AddrSpecNP2SipUri and brings none.
SipRtn sipMsgFS_UriAddr2SipUri(FS_UriAddr *pUri, SipUri *pSipUri) {
  const char *fn = "sipMsgFS_UriAddr2SipUri";
  if (pUri == nullptr || pSipUri == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, pUri == nullptr ? "pUri" : "pSipUri");
    return sipRtn_InvalParam;
  }
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  SipRtn rc;
  if (pUri->choice == FS_UriAddr_mNameAddr_chosen) {
    rc = displayName(&pUri->u.mNameAddr, pSipUri, fn);
    if (rc == sipRtn_OK) rc = sipMsgFS_AddrSpec2SipUri(&pUri->u.mNameAddr.mAddrSpec, pSipUri);
  } else if (pUri->choice == FS_UriAddr_mAddrSpecNP_chosen) {
    pSipUri->mDisplayName[0] = '\0';
    rc = sipMsgFS_AddrSpecNP2SipUri(&pUri->u.mAddrSpecNP, pSipUri);
  } else {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, pUri->choice);
    rc = sipRtn_InternalErr;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

// Differs from sipMsgFS_UriAddr2SipUri in the bare form: here it is a full address spec, so its
// URI parameters are converted as well.
SipRtn sipMsgFS_Uri2SipUri(FS_Uri *pUri, SipUri *pSipUri) {
  const char *fn = "sipMsgFS_Uri2SipUri";
  if (pUri == nullptr || pSipUri == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, pUri == nullptr ? "pUri" : "pSipUri");
    return sipRtn_InvalParam;
  }
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  SipRtn rc;
  if (pUri->choice == FS_Uri_mNameAddr_chosen) {
    rc = displayName(&pUri->u.mNameAddr, pSipUri, fn);
    if (rc == sipRtn_OK) rc = sipMsgFS_AddrSpec2SipUri(&pUri->u.mNameAddr.mAddrSpec, pSipUri);
  } else if (pUri->choice == FS_Uri_mAddrSpec_chosen) {
    // Emptied because a bare URI has no name and sipMsgFS_AddrSpec2SipUri leaves the field alone.
    pSipUri->mDisplayName[0] = '\0';
    rc = sipMsgFS_AddrSpec2SipUri(&pUri->u.mAddrSpec, pSipUri);
  } else {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, pUri->choice);
    rc = sipRtn_InternalErr;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Header values

SipRtn sipMsgFS_StartLineValue2SipStartLineValue(FS_StartLineValue *fsValue,
                                                 SipStartLineValue *pValue) {
  // choice in the result is set before the line is converted, so after a failure it names the form
  // that was tried while the union below it is incomplete.
  const char *fn = "sipMsgFS_StartLineValue2SipStartLineValue";
  if (fsValue->choice == FS_StartLineValue_mStatusLine_chosen) {
    FS_StatusLine *s = &fsValue->u.mStatusLine;
    pValue->choice = SipStartLineValue_mResponse_chosen;
    SipRtn rc = version(s->mSipVersion, fn);
    if (rc != sipRtn_OK) return rc;
    SipResponseLine *r = &pValue->u.mResponse;
    r->mStatusCode = s->mStatusCode;
    if (s->bit_mask & FS_StatusLine_mReasonPhrase_present)
      return sipMsgFS_Str2Str(s->mReasonPhrase, r->mReason, sizeof(r->mReason));
    // A status line may lack its reason phrase; the text is then emptied, as no bit is set to say
    // so.
    r->mReason[0] = '\0';
    return sipRtn_OK;
  }
  if (fsValue->choice != FS_StartLineValue_mReqLine_chosen) {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, fsValue->choice);
    return sipRtn_InternalErr;
  }
  FS_ReqLine *q = &fsValue->u.mReqLine;
  pValue->choice = SipStartLineValue_mRequest_chosen;
  SipRtn rc = version(q->mSipVersion, fn);
  if (rc != sipRtn_OK) return rc;
  SipRequestLine *r = &pValue->u.mRequest;
  rc = sipMsgFS_Method2SipMethod(&q->mMethod, &r->mMethod);
  if (rc != sipRtn_OK) return rc;
  r->bit_mask = 0;
  if (q->mMethod.choice == FS_Method_mExtMethod_chosen) {
    rc = methodToken(q->mMethod.u.mExtMethod, r->mExt, fn);
    if (rc != sipRtn_OK) return rc;
    r->bit_mask |= SipRequestLine_ext_present;
  }
  r->mUri.mDisplayName[0] = '\0';
  return sipMsgFS_AddrSpec2SipUri(&q->mAddrSpec, &r->mUri);
}

// Converts the URI, then walks the header's parameters. A tag has no "already" rule here: with two
// of them the later overwrites the earlier. Extension parameters are logged and dropped.
SipRtn sipMsgFS_FromTo2SipFromTo(FS_FromTo *fsFromToValue, SipFromTo *pFromTo) {
  pFromTo->bit_mask = 0;
  // The URI converter clears this mask only after scheme and user info. Clearing it here too means
  // a failure before that point leaves no parameter marked as present.
  pFromTo->mUri.bit_mask = 0;
  SipRtn rc = sipMsgFS_UriAddr2SipUri(&fsFromToValue->mUriAddr, &pFromTo->mUri);
  if (rc != sipRtn_OK) return rc;
  if (!(fsFromToValue->bit_mask & FS_FromTo_mFromToPrmList_present)) return sipRtn_OK;
  for (FS_FromToPrmList_ *n = fsFromToValue->mFromToPrmList; n != nullptr; n = n->next) {
    FS_FromToPrm *p = &n->value;
    if (p->choice == FS_FromToPrm_mTag_chosen) {
      size_t len = lenOf(p->u.mTag);
      if (len + 1 > sizeof(pFromTo->mTag)) {
        ULOG(APP, MIN, "sipMsgFS_FromTo2SipFromTo : too long tag(%u) > max(%u)",
             static_cast<unsigned>(len + 1), static_cast<unsigned>(sizeof(pFromTo->mTag)));
        return sipRtn_BuffOverflow;
      }
      put(pFromTo->mTag, p->u.mTag, len);
      pFromTo->bit_mask |= SipFromTo_tag_present;
    } else if (p->choice == FS_FromToPrm_mExt_chosen) {
      ULOG(LIBPSM, DEB3, "sipMsgFS_FromTo2SipFromTo : extension parameter(%s) ignored",
           p->u.mExt.mPrmName != nullptr ? p->u.mExt.mPrmName : "");
    } else {
      ULOG(APP, MIN, "sipMsgFS_FromTo2SipFromTo : unknwon parameter choice(%u)", p->choice);
      return sipRtn_InternalErr;
    }
  }
  return sipRtn_OK;
}

// Converts either the "*" of a Contact or one address with its parameters. Readers must look at
// mSTAR first: for "*" the URI is an emptied one with scheme unspec. A repeated q or expires fails
// the value; extension parameters are dropped.
SipRtn sipMsgFS_ContactValue2SipContactValue(FS_ContactValue *fsValue, SipContactValue *pValue) {
  const char *fn = "sipMsgFS_ContactValue2SipContactValue";
  pValue->bit_mask = 0;
  if (fsValue->choice == FS_ContactValue_mSTAR_chosen) {
    pValue->mSTAR = uTrue;
    emptyUri(&pValue->mUri);
    return sipRtn_OK;
  }
  if (fsValue->choice != FS_ContactValue_mContactAddr_chosen) {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, fsValue->choice);
    return sipRtn_InternalErr;
  }
  pValue->mSTAR = uFalse;
  FS_ContactAddr *a = &fsValue->u.mContactAddr;
  SipRtn rc = sipMsgFS_UriAddr2SipUri(&a->mUriAddr, &pValue->mUri);
  if (rc != sipRtn_OK) return rc;
  if (!(a->bit_mask & FS_ContactAddr_mPrmsList_present)) return sipRtn_OK;
  for (FS_ContactPrmsList_ *n = a->mPrmsList; n != nullptr; n = n->next) {
    FS_ContactPrms *p = &n->value;
    switch (p->choice) {
      case FS_ContactPrms_mCpQ_chosen:
        if (alreadyIn(&pValue->bit_mask, SipContactValue_q_present, fn,
                      "SipContactValue_q_present"))
          return sipRtn_Already;
        // A contact without q leaves mQ unwritten, so read it under its bit; the same goes for
        // mExpires.
        pValue->mQ = p->u.mCpQ;
        break;
      case FS_ContactPrms_mCpExpires_chosen:
        if (alreadyIn(&pValue->bit_mask, SipContactValue_expires_present, fn,
                      "SipContactValue_expires_present"))
          return sipRtn_Already;
        pValue->mExpires = p->u.mCpExpires;
        break;
      case FS_ContactPrms_mGenPrm_chosen:
        ULOG(LIBPSM, DEB3, "%s : extension parameter(%s) ignored", fn,
             p->u.mGenPrm.mPrmName != nullptr ? p->u.mGenPrm.mPrmName : "");
        break;
      default:
        ULOG(APP, MIN, "%s: unknown prameter choice(%u)", fn, p->choice);
        return sipRtn_InternalErr;
    }
  }
  return sipRtn_OK;
}

// Route and Record-Route are reduced to their URI; what the record holds besides mUriAddr is not
// carried over.
SipRtn sipMsgFS_RouteValue2SipRouteValue(FS_RouteValue *fsValue, SipUri *pValue) {
  return sipMsgFS_UriAddr2SipUri(&fsValue->mUriAddr, pValue);
}

SipRtn sipMsgFS_RecRouteValue2SipRecRouteValue(FS_RecRouteValue *fsValue, SipUri *pValue) {
  return sipMsgFS_UriAddr2SipUri(&fsValue->mUriAddr, pValue);
}

// Converts transport, sent-by, then parameters; the mask is cleared first because the parameter
// cases test it. The parameters with a field are refused when repeated, before their value is
// looked at.
SipRtn sipMsgFS_ViaValue2SipViaValue(FS_ViaValue *fsValue, SipViaValue *pValue) {
  const char *fn = "sipMsgFS_ViaValue2SipViaValue";
  pValue->bit_mask = 0;
  SipRtn rc =
      sipMsgFS_ViaTrsp2SipProtocol(&fsValue->mSentProtocol.mViaTrsp, &pValue->mSentProtocol);
  if (rc != sipRtn_OK) return rc;
  // The sent-by port is 0 when the Via has none; no default such as 5060 is filled in here.
  rc = hostPort(&fsValue->mSentBy, FS_SentBy_mPort_present, &pValue->mSentBy, 0);
  if (rc != sipRtn_OK) return rc;
  if (!(fsValue->bit_mask & FS_ViaValue_mViaPrmsList_present)) return sipRtn_OK;
  for (FS_ViaPrmsList_ *n = fsValue->mViaPrmsList; n != nullptr; n = n->next) {
    FS_ViaPrms *p = &n->value;
    switch (p->choice) {
      case FS_ViaPrms_mViaTtl_chosen:
        if (alreadyIn(&pValue->bit_mask, SipViaValue_ttl_present, fn, "SipViaValue_ttl_present"))
          return sipRtn_Already;
        pValue->mTtl = p->u.mViaTtl;
        break;
      case FS_ViaPrms_mViaMaddr_chosen:
        if (alreadyIn(&pValue->bit_mask, SipViaValue_maddr_present, fn,
                      "SipViaValue_maddr_present"))
          return sipRtn_Already;
        rc = sipMsgFS_Host2Str(&p->u.mViaMaddr, pValue->mMaddr, sizeof(pValue->mMaddr));
        if (rc != sipRtn_OK) return rc;
        break;
      case FS_ViaPrms_mViaReceived_chosen: {
        if (alreadyIn(&pValue->bit_mask, SipViaValue_received_present, fn,
                      "SipViaValue_received_present"))
          return sipRtn_Already;
        const FS_ViaReceived &r = p->u.mViaReceived;
        if (r.choice != FS_ViaReceived_mIpv4_chosen && r.choice != FS_ViaReceived_mIpv6_chosen) {
          ULOG(APP, MIN, "%s : received parameter unknown type(%u)", fn, r.choice);
          return sipRtn_InternalErr;
        }
        // The address is read through mIpv4 for IPv6 as well, after the test above has limited
        // choice to these two.
        size_t len = lenOf(r.u.mIpv4);
        if (len + 1 > sizeof(pValue->mReceived)) {
          ULOG(APP, MIN, "%s : too long string(%u) > max(%u)", fn, static_cast<unsigned>(len + 1),
               static_cast<unsigned>(sizeof(pValue->mReceived)));
          return sipRtn_BuffOverflow;
        }
        put(pValue->mReceived, r.u.mIpv4, len);
        break;
      }
      case FS_ViaPrms_mViaBranch_chosen:
        if (alreadyIn(&pValue->bit_mask, SipViaValue_branch_present, fn,
                      "SipViaValue_branch_present"))
          return sipRtn_Already;
        rc = sipMsgFS_Str2Str(p->u.mViaBranch, pValue->mBranch, sizeof(pValue->mBranch));
        if (rc != sipRtn_OK) return rc;
        break;
      case FS_ViaPrms_mViaRport_chosen:
        if (alreadyIn(&pValue->bit_mask, SipViaValue_rport_present, fn,
                      "SipViaValue_rport_present"))
          return sipRtn_Already;
        // The bit and the number tell three cases apart: no rport leaves the bit off, ";rport"
        // sets it with mRPort 0, and ";rport=5062" sets it with 5062. A bare rport is how a client
        // asks for the port to be filled in (RFC 3581).
        pValue->mRPort = (p->u.mViaRport.bit_mask & FS_ViaRport_mPort_present)
                             ? static_cast<uint16_t>(p->u.mViaRport.mPort)
                             : 0;
        break;
      case FS_ViaPrms_mViaExt_chosen:
        ULOG(LIBPSM, DEB3, "%s : extension parameter(%s) ingored", fn,
             p->u.mViaExt.mPrmName != nullptr ? p->u.mViaExt.mPrmName : "");
        break;
      default:
        ULOG(APP, MIN, "%s : unknown parameter(%u)", fn, p->choice);
        return sipRtn_InternalErr;
    }
  }
  return sipRtn_OK;
}

// Gives the number, the method and, for an extension method, its token. For "7 FOO" the result is
// mCount 7, mMethod sipMethod_EXTENSION, mExt "FOO" and ext_present set.
SipRtn sipMsgFS_CSeqValue2SipCSeqValue(FS_CSeqValue *fsValue, SipCSeqValue *pValue) {
  pValue->mCount = fsValue->mNumber;
  SipRtn rc = sipMsgFS_Method2SipMethod(&fsValue->mMethod, &pValue->mMethod);
  if (rc != sipRtn_OK) return rc;
  pValue->bit_mask = 0;
  if (fsValue->mMethod.choice == FS_Method_mExtMethod_chosen) {
    rc =
        methodToken(fsValue->mMethod.u.mExtMethod, pValue->mExt, "sipMsgFS_CSeqValue2SipCSeqValue");
    if (rc != sipRtn_OK) return rc;
    pValue->bit_mask |= SipCSeqValue_ext_present;
  }
  return sipRtn_OK;
}

// Copies both numbers and maps the method. No token is kept here: an extension method is seen as
// sipMethod_EXTENSION and nothing more.
SipRtn sipMsgFS_RAckValue2SipRAckValue(FS_RAckValue *fsValue, SipRAckValue *pValue) {
  pValue->mRSeq = fsValue->mRSeq;
  pValue->mCSeq = fsValue->mCSeq;
  return sipMsgFS_Method2SipMethod(&fsValue->mMethod, &pValue->mMethod);
}

// Takes over type and subtype, each bounded by its own field. If the subtype is too long, mType
// has already been written, so use the result on sipRtn_OK alone.
SipRtn sipMsgFS_ContTypeValue2SipContTypeValue(FS_ContTypeValue *fsValue,
                                               SipContTypeValue *pValue) {
  SipRtn rc = namedCopy(fsValue->mType, pValue->mType, sizeof(pValue->mType),
                        "sipMsgFS_ContTypeValue2SipContTypeValue", "type");
  if (rc != sipRtn_OK) return rc;
  return namedCopy(fsValue->mSubType, pValue->mSubType, sizeof(pValue->mSubType),
                   "sipMsgFS_ContTypeValue2SipContTypeValue", "subtype");
}

// The event package becomes mType; of the parameters, id alone is kept. The others are passed over
// without a log line, and of two ids the later wins.
SipRtn sipMsgFS_EventValue2SipEventValue(FS_EventValue *fsValue, SipEventValue *pValue) {
  SipRtn rc = namedCopy(fsValue->mEventType.mEventPackage, pValue->mType, sizeof(pValue->mType),
                        "sipMsgFS_EventValue2SipEventValue", "eventtype");
  if (rc != sipRtn_OK) return rc;
  pValue->bit_mask = 0;
  if (!(fsValue->bit_mask & FS_EventValue_mEventParamList_present)) return sipRtn_OK;
  for (FS_EventParamList_ *n = fsValue->mEventParamList; n != nullptr; n = n->next) {
    if (n->value.choice != FS_EventParam_mId_chosen) continue;
    rc = namedCopy(n->value.u.mId, pValue->mID, sizeof(pValue->mID),
                   "sipMsgFS_EventValue2SipEventValue", "ID");
    if (rc != sipRtn_OK) return rc;
    pValue->bit_mask |= SipEventValue_id_present;
  }
  return sipRtn_OK;
}

SipRtn sipMsgFS_SubStateValue2SipSubStateValue(FS_SubStateValue *fsValue,
                                               SipSubStateValue *pValue) {
  // The state is converted first, then the parameters, with a local mask that is stored on the way
  // out. A repeated parameter is not refused: the later value replaces the earlier.
  const char *fn = "sipMsgFS_SubStateValue2SipSubStateValue";
  const FS_SubStateVal &v = fsValue->mSubStateVal;
  if (v.choice == FS_SubStateVal_mBasicSubStateVal_chosen) {
    // The bound goes before the cast: both enumerations must number the states alike up to
    // terminated, and a larger value has no counterpart.
    if (v.u.mBasicSubStateVal > FS_BasicSSVal_terminated) {
      ULOG(APP, MIN, "%s : unknown state(%u)", fn, static_cast<unsigned>(v.u.mBasicSubStateVal));
      return sipRtn_InternalErr;
    }
    pValue->mSubStateVal = static_cast<SipSubStateVal>(v.u.mBasicSubStateVal);
  } else if (v.choice == FS_SubStateVal_mOtherSubStateVal_chosen) {
    pValue->mSubStateVal = sipSubStateVal_nospec;
  } else {
    ULOG(APP, MIN, "%s : unknown choice(%u)", fn, v.choice);
    return sipRtn_InternalErr;
  }
  // Kept apart from pValue->bit_mask until the end, so each exit from the loop below has to store
  // it, the two failing ones included.
  uint32_t bits = 0;
  if (fsValue->bit_mask & FS_SubStateValue_mSubStatePrmList_present)
    for (FS_SubStatePrmList_ *n = fsValue->mSubStatePrmList; n != nullptr; n = n->next) {
      FS_SubStatePrm *p = &n->value;
      switch (p->choice) {
        case FS_SubStatePrm_mSubStateReason_chosen: {
          const FS_SubStateReason &r = p->u.mSubStateReason;
          // A reason given as a token of another kind leaves reason_present off, so the reader
          // sees the state without a reason and not an error.
          if (r.choice == FS_SubStateReason_mBasicSubStateReason_chosen) {
            if (r.u.mBasicSubStateReason > FS_BasicSSRsn_noresource) {
              pValue->bit_mask = bits;
              ULOG(APP, MIN, "%s : unknown reason(%u)", fn,
                   static_cast<unsigned>(r.u.mBasicSubStateReason));
              return sipRtn_InternalErr;
            }
            bits |= SipSubStateValue_reason_present;
            pValue->mReason = static_cast<SipEventReasonValue>(r.u.mBasicSubStateReason);
          }
          break;
        }
        case FS_SubStatePrm_mSubStateExpires_chosen:
          bits |= SipSubStateValue_expires_present;
          pValue->mExpires = p->u.mSubStateExpires;
          break;
        case FS_SubStatePrm_mSubStateRetryAfter_chosen:
          bits |= SipSubStateValue_retryAfter_present;
          pValue->mRetryAfter = p->u.mSubStateRetryAfter;
          break;
        default:
          pValue->bit_mask = bits;
          ULOG(APP, MIN, "%s] Unknown Parameter(%d)", fn, p->choice);
          return sipRtn_InternalErr;
      }
    }
  pValue->bit_mask = bits;
  return sipRtn_OK;
}

// The casts of weekday and month carry the number over unchanged, so SipWkdayValue and
// SipMonthValue have to be numbered like the codec's enumerations. Nothing here can fail; the
// return value gives the dispatcher its common form.
SipRtn sipMsgFS_DateValue2SipDateValue(FS_DateValue *fsValue, SipDateValue *pValue) {
  pValue->mDay = fsValue->mDate.mDay;
  pValue->mWkday = static_cast<SipWkdayValue>(fsValue->mWkDay);
  pValue->mMonth = static_cast<SipMonthValue>(fsValue->mDate.mMonth);
  pValue->mYear = fsValue->mDate.mYear;
  pValue->mTime.mOclock = fsValue->mTime.mOClock;
  pValue->mTime.mMinute = fsValue->mTime.mMinute;
  pValue->mTime.mSecond = fsValue->mTime.mSecond;
  return sipRtn_OK;
}

// The protocol is one of the codec's known ones as a number, or a token as text; choice in the
// result tells which union member to read.
SipRtn sipMsgFS_ReasonValue2SipReasonValue(FS_ReasonValue *fsValue, SipReasonValue *pValue) {
  const char *fn = "sipMsgFS_ReasonValue2SipReasonValue";
  const FS_ReasonProtocol &p = fsValue->mReasonProtocol;
  SipReasonProtocol *out = &pValue->mReasonProtocol;
  if (p.choice == FS_ReasonProtocol_mBasicRsnProt_chosen) {
    out->choice = SipReasonProtocol_mBasicProtocol_chosen;
    out->u.mBasicProtocol = static_cast<SipReasonBasicProt>(p.u.mBasicRsnProt);
  } else if (p.choice == FS_ReasonProtocol_mOtherRsnProt_chosen) {
    size_t n = lenOf(p.u.mOtherRsnProt);
    // Same bound as n + 1 > size elsewhere, but this converter reports too long a text as
    // sipRtn_DecodeErr instead of sipRtn_BuffOverflow, which matters to a caller that tells them
    // apart.
    if (n >= sizeof(out->u.mOtherProtocol)) {
      ULOG(APP, MIN, "%s] OtherRsnProt Len(%d) >= Buffer(%d)", fn, static_cast<int>(n),
           static_cast<int>(sizeof(out->u.mOtherProtocol)));
      return sipRtn_DecodeErr;
    }
    out->choice = SipReasonProtocol_mOtherProtocol_chosen;
    put(out->u.mOtherProtocol, p.u.mOtherRsnProt, n);
  } else {
    ULOG(APP, MIN, "%s : Invalid Choice(%d)", fn, p.choice);
    return sipRtn_InternalErr;
  }
  pValue->bit_mask = 0;
  if (!(fsValue->bit_mask & FS_ReasonValue_mReasonPrmList_present)) return sipRtn_OK;
  for (FS_ReasonPrmList_ *n = fsValue->mReasonPrmList; n != nullptr; n = n->next) {
    FS_ReasonPrm *r = &n->value;
    switch (r->choice) {
      case FS_ReasonPrm_mProtocolCause_chosen:
        // No repeat rule here: of two causes the later stays. The same holds for the text.
        pValue->bit_mask |= SipReasonValue_cause_present;
        pValue->mProtocolCause = r->u.mProtocolCause;
        break;
      case FS_ReasonPrm_mReasonText_chosen: {
        unsigned len = r->u.mReasonText.length;
        if (len >= sizeof(pValue->mReasonText)) {
          ULOG(APP, MIN, "%s] ReasonText Len(%d) >= Buffer(%d)", fn, static_cast<int>(len),
               static_cast<int>(sizeof(pValue->mReasonText)));
          return sipRtn_DecodeErr;
        }
        pValue->bit_mask |= SipReasonValue_text_present;
        put(pValue->mReasonText, r->u.mReasonText.value, len);
        break;
      }
      case FS_ReasonPrm_mGenPrm_chosen:
        break;
      default:
        ULOG(APP, MIN, "%s] Unknown Parameter(%d)", fn, r->choice);
        return sipRtn_InternalErr;
    }
  }
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Digest challenge and credentials

SipRtn sipMsgFS_DigestChallenge2SipDigestChallenge(FS_DigestChallenge_ **fsValue,
                                                   SipDigestChallenge *pValue) {
  // Walks the list of challenge parameters and copies each known one into its field. fsValue
  // points at the list head, so an empty list is a null *fsValue; it leaves seen at 0 and ends as
  // a missing mandatory parameter. The first failing parameter ends the walk.
  const char *fn = "sipMsgFS_DigestChallenge2SipDigestChallenge";
  // Realm and nonce are mandatory and have no bit set in bit_mask; these local bits record them.
  // The log shows them in hex: realm without nonce prints 2, nonce without realm 8.
  constexpr uint32_t kRealm = 0x2, kNonce = 0x8;
  uint32_t seen = 0;
  pValue->bit_mask = 0;
  SipRtn rc = sipRtn_OK;
  for (FS_DigestChallenge_ *n = fsValue != nullptr ? *fsValue : nullptr; n != nullptr;
       n = n->next) {
    FS_DigCln *c = &n->value;
    switch (c->choice) {
      case FS_DigCln_mRealm_chosen:
        // No repeat rule for realm and nonce: a second one overwrites the first, while a repeat of
        // a parameter with a bit of its own fails the challenge.
        rc = sipMsgFS_QStr2Str(&c->u.mRealm, pValue->mRealm, sizeof(pValue->mRealm));
        seen |= kRealm;
        break;
      case FS_DigCln_mDomain_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_domain_present, fn,
                      "SipDigestChallenge_domain_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mDomain, pValue->mDomain, sizeof(pValue->mDomain));
        break;
      case FS_DigCln_mNonce_chosen:
        rc = sipMsgFS_QStr2Str(&c->u.mNonce, pValue->mNonce, sizeof(pValue->mNonce));
        seen |= kNonce;
        break;
      case FS_DigCln_mOpaque_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_opaque_present, fn,
                      "SipDigestChallenge_opaque_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mOpaque, pValue->mOpaque, sizeof(pValue->mOpaque));
        break;
      case FS_DigCln_mStale_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_stale_present, fn,
                      "SipDigestChallenge_stale_present"))
          return sipRtn_Already;
        pValue->mIsStale = c->u.mStale == FS_Stale_true ? uTrue : uFalse;
        break;
      case FS_DigCln_mAlg_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_algorithm_present, fn,
                      "SipDigestChallenge_algorithm_present"))
          return sipRtn_Already;
        rc = sipMsgFS_Alg2DigestAlg(&c->u.mAlg, &pValue->mAlgorithm);
        break;
      case FS_DigCln_mQopOptions_chosen: {
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_qops_present, fn,
                      "SipDigestChallenge_qops_present"))
          return sipRtn_Already;
        // The count has to start at 0: it is the index for the next qop as well.
        pValue->mQops.mNum = 0;
        for (FS_QopValList_ *q = c->u.mQopOptions.mQopValList; q != nullptr && rc == sipRtn_OK;
             q = q->next) {
          // Tested before the conversion, so an entry past the second is neither stored nor able
          // to fail the challenge. For auth, auth-int and an unknown third, mNum ends as 2 and the
          // result is sipRtn_OK.
          if (pValue->mQops.mNum >= 2) break;  // a challenge keeps two
          rc = sipMsgFS_QopVal2DigestQop(&q->value, &pValue->mQops.mQop[pValue->mQops.mNum]);
          // Counted after success alone, so mQop[0] to mQop[mNum - 1] hold converted values.
          if (rc == sipRtn_OK) pValue->mQops.mNum++;
        }
        break;
      }
      case FS_DigCln_mIkPrm_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_ik_present, fn,
                      "SipDigestChallenge_ik_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mIkPrm, pValue->mIK, sizeof(pValue->mIK));
        break;
      case FS_DigCln_mCkPrm_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestChallenge_ck_present, fn,
                      "SipDigestChallenge_ck_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mCkPrm, pValue->mCK, sizeof(pValue->mCK));
        break;
      case FS_DigCln_mAuthPrm_chosen:
        ULOG(LIBPSM, DEB3, "%s: extension parameter[%s] ignored", fn,
             c->u.mAuthPrm.mName != nullptr ? c->u.mAuthPrm.mName : "");
        break;
      default:
        ULOG(APP, MIN, "%s : unknown parameter[%u}", fn, c->choice);
        return sipRtn_InternalErr;
    }
    if (rc != sipRtn_OK) return rc;
  }
  // Runs after the walk because the parameters may come in any order.
  if ((seen & (kRealm | kNonce)) != (kRealm | kNonce)) {
    ULOG(APP, MIN, "%s : mandatory mission[%x]", fn, seen);
    return sipRtn_DecodeErr;
  }
  return sipRtn_OK;
}

SipRtn sipMsgFS_DigestCredential2SipDigestCredential(FS_DigestCredential_ **fsValue,
                                                     SipDigestCredential *pValue) {
  // Built like the challenge converter, with a different mandatory pair: user name and realm.
  // Nonce, URI, response and the rest are optional here, so whoever checks a response must test
  // their bits first.
  const char *fn = "sipMsgFS_DigestCredential2SipDigestCredential";
  constexpr uint32_t kUser = 0x2, kRealm = 0x4;
  uint32_t seen = 0;
  pValue->bit_mask = 0;
  SipRtn rc = sipRtn_OK;
  for (FS_DigestCredential_ *n = fsValue != nullptr ? *fsValue : nullptr; n != nullptr;
       n = n->next) {
    FS_DigResp *c = &n->value;
    switch (c->choice) {
      case FS_DigResp_mUserName_chosen:
        // The user name, the response and the nonce count arrive as plain NUL-terminated texts,
        // the other texts as counted quoted strings, hence the two copy helpers.
        rc = sipMsgFS_Str2Str(c->u.mUserName, pValue->mUserName, sizeof(pValue->mUserName));
        seen |= kUser;
        break;
      case FS_DigResp_mRealm_chosen:
        rc = sipMsgFS_QStr2Str(&c->u.mRealm, pValue->mRealm, sizeof(pValue->mRealm));
        seen |= kRealm;
        break;
      case FS_DigResp_mNonce_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_nonce_present, fn,
                      "SipDigestCredential_nonce_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mNonce, pValue->mNonce, sizeof(pValue->mNonce));
        break;
      case FS_DigResp_mDigestUri_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_digestUri_present, fn,
                      "SipDigestCredential_digestUri_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mDigestUri, pValue->mDigestUri, sizeof(pValue->mDigestUri));
        break;
      case FS_DigResp_mDResp_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_response_present, fn,
                      "SipDigestCredential_response_present"))
          return sipRtn_Already;
        rc = sipMsgFS_Str2Str(c->u.mDResp, pValue->mResponse, sizeof(pValue->mResponse));
        break;
      case FS_DigResp_mAlg_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_algorithm_present, fn,
                      "SipDigestCredential_algorithm_present"))
          return sipRtn_Already;
        rc = sipMsgFS_Alg2DigestAlg(&c->u.mAlg, &pValue->mAlgorithm);
        break;
      case FS_DigResp_mCNonce_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_cnonce_present, fn,
                      "SipDigestCredential_cnonce_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mCNonce, pValue->mCnonce, sizeof(pValue->mCnonce));
        break;
      case FS_DigResp_mOpaque_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_opaque_present, fn,
                      "SipDigestCredential_opaque_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mOpaque, pValue->mOpaque, sizeof(pValue->mOpaque));
        break;
      case FS_DigResp_mMessageQop_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_qop_present, fn,
                      "SipDigestCredential_qop_present"))
          return sipRtn_Already;
        // A credential names one qop, where a challenge offers a list; a token outside auth and
        // auth-int returns sipRtn_NotSupport and ends the conversion.
        rc = sipMsgFS_QopVal2DigestQop(&c->u.mMessageQop, &pValue->mQoP);
        break;
      case FS_DigResp_mNonceCount_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_noncecount_present, fn,
                      "SipDigestCredential_noncecount_present"))
          return sipRtn_Already;
        // Kept as text, not as a number: its digits enter the digest as they stand, so leading
        // zeros matter.
        rc = sipMsgFS_Str2Str(c->u.mNonceCount, pValue->mNonceCount, sizeof(pValue->mNonceCount));
        break;
      case FS_DigResp_mIntegrityProtected_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_integrity_protected_present, fn,
                      "SipDigestCredential_integrity_protected_present"))
          return sipRtn_Already;
        // The bit tells that the parameter was there, the value whether it said yes; anything else
        // counts as no.
        pValue->mIntegrityProtected =
            c->u.mIntegrityProtected.mProtected == FS_Protected_yes ? uTrue : uFalse;
        break;
      case FS_DigResp_mAuthPrm_chosen:
        ULOG(LIBPSM, DEB3, "%s : extension parameter[%s] ignored", fn,
             c->u.mAuthPrm.mName != nullptr ? c->u.mAuthPrm.mName : "");
        break;
      case FS_DigResp_mAuts_chosen:
        if (alreadyIn(&pValue->bit_mask, SipDigestCredential_auts_present, fn,
                      "SipDigestCredential_auts_present"))
          return sipRtn_Already;
        rc = sipMsgFS_QStr2Str(&c->u.mAuts, pValue->mAuts, sizeof(pValue->mAuts));
        break;
      default:
        ULOG(APP, MIN, "%s : unknown parameter(%u)", fn, c->choice);
        return sipRtn_InternalErr;
    }
    if (rc != sipRtn_OK) return rc;
  }
  if ((seen & (kUser | kRealm)) != (kUser | kRealm)) {
    ULOG(APP, MIN, "%s : mandatory mission[%x]", fn, seen);
    return sipRtn_DecodeErr;
  }
  return sipRtn_OK;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

SipRtn sipMsgFS_Value2SipValue(SipMsgPDU pdu, void *fsValue, void *sipValue,
                               unsigned int sipValLen) {
  // Entry point for a caller that has the PDU number and two untyped pointers. pdu alone decides
  // what both are cast to, so fsValue must be the record parsed for that same PDU; the null test
  // below cannot tell a wrong record from a right one.
  SipRtn rc = sipMsgUtilCheckValue(pdu, sipValue, sipValLen);
  if (rc != sipRtn_OK) return rc;
  if (fsValue == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgFS_Value2SipValue", "fsValue");
    return sipRtn_InvalParam;
  }
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return sipMsgFS_StartLineValue2SipStartLineValue(static_cast<FS_StartLineValue *>(fsValue),
                                                       static_cast<SipStartLineValue *>(sipValue));
    case sipMsgPDU_To:
    case sipMsgPDU_From:
      return sipMsgFS_FromTo2SipFromTo(static_cast<FS_FromTo *>(fsValue),
                                       static_cast<SipFromTo *>(sipValue));
    case sipMsgPDU_Via:
      return sipMsgFS_ViaValue2SipViaValue(static_cast<FS_ViaValue *>(fsValue),
                                           static_cast<SipViaValue *>(sipValue));
    case sipMsgPDU_CSeq:
      return sipMsgFS_CSeqValue2SipCSeqValue(static_cast<FS_CSeqValue *>(fsValue),
                                             static_cast<SipCSeqValue *>(sipValue));
    // Call-ID has no parse record: fsValue is the raw header value, and sipValue is a text buffer
    // whose size is sipValLen. It is the one case that passes the length on.
    case sipMsgPDU_CallId:
      return sipMsgFS_Value2Str(static_cast<SipMsgHdrValue *>(fsValue),
                                static_cast<char *>(sipValue), sipValLen);
    case sipMsgPDU_Contact:
      return sipMsgFS_ContactValue2SipContactValue(static_cast<FS_ContactValue *>(fsValue),
                                                   static_cast<SipContactValue *>(sipValue));
    case sipMsgPDU_Route:
      return sipMsgFS_RouteValue2SipRouteValue(static_cast<FS_RouteValue *>(fsValue),
                                               static_cast<SipUri *>(sipValue));
    case sipMsgPDU_RecRoute:
      return sipMsgFS_RecRouteValue2SipRecRouteValue(static_cast<FS_RecRouteValue *>(fsValue),
                                                     static_cast<SipUri *>(sipValue));
    // The digest lists are passed as the address of the list head, one level of pointer more than
    // the other records.
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
      return sipMsgFS_DigestChallenge2SipDigestChallenge(
          static_cast<FS_DigestChallenge_ **>(fsValue),
          static_cast<SipDigestChallenge *>(sipValue));
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      return sipMsgFS_DigestCredential2SipDigestCredential(
          static_cast<FS_DigestCredential_ **>(fsValue),
          static_cast<SipDigestCredential *>(sipValue));
    // Also raw header values without a parse record; the result is a plain unsigned int.
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
      return sipMsgFS_Value2UInt(static_cast<SipMsgHdrValue *>(fsValue),
                                 static_cast<unsigned int *>(sipValue));
    case sipMsgPDU_ContType:
      return sipMsgFS_ContTypeValue2SipContTypeValue(static_cast<FS_ContTypeValue *>(fsValue),
                                                     static_cast<SipContTypeValue *>(sipValue));
    case sipMsgPDU_RAck:
      return sipMsgFS_RAckValue2SipRAckValue(static_cast<FS_RAckValue *>(fsValue),
                                             static_cast<SipRAckValue *>(sipValue));
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
      return sipMsgFS_EventValue2SipEventValue(static_cast<FS_EventValue *>(fsValue),
                                               static_cast<SipEventValue *>(sipValue));
    case sipMsgPDU_SubState:
      return sipMsgFS_SubStateValue2SipSubStateValue(static_cast<FS_SubStateValue *>(fsValue),
                                                     static_cast<SipSubStateValue *>(sipValue));
    case sipMsgPDU_Date:
      return sipMsgFS_DateValue2SipDateValue(static_cast<FS_DateValue *>(fsValue),
                                             static_cast<SipDateValue *>(sipValue));
    case sipMsgPDU_Reason:
      return sipMsgFS_ReasonValue2SipReasonValue(static_cast<FS_ReasonValue *>(fsValue),
                                                 static_cast<SipReasonValue *>(sipValue));
    // Listed so that the switch can do without a default: a compiler that checks enumerations can
    // then report a PDU added later.
    case sipMsgPDU_Max:
      break;
  }
  return sipRtn_InternalErr;  // the check above admits 1 to 22 only
}
