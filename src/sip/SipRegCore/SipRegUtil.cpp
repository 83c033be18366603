/*
 * Helpers for handling a REGISTER: they read its Expires and Contact values, test the rules for a
 * "*" Contact, bring URIs into canonical form, and build or reverse GRUU parameters. Header values
 * are read through the message API by message id, and results go into buffers the caller owns and
 * sizes. The path to a GRUU starts with the instance id cut from a Contact, which is then joined
 * with the address of record. Temporary GRUUs instead carry that address encrypted under the key
 * schedule in SipRegEntity::sInstance, so the entity must exist before one is made or read back.
 */
#include "sip/SipRegCore/SipRegUtil.h"

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Sec/SecAES.h"
#include "base/Sec/SecBase64.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

// Temporary GRUU work sizes: the plain text "%d|%s" of an AOR below kSipRegGruuAorLen, its
// cipher text rounded up to whole blocks, and the Base64 of that.
constexpr uint32_t kPlainLen = 160;
// Roomy enough for the largest case: 160 cipher bytes make 54 groups of four, 216 characters.
constexpr uint32_t kBase64Len = 256;

// Fixed chaining start of temporary GRUUs; both mates must hold the same value.
const AesBlock kTGruuIv = {0x51, 0x61, 0x6c, 0x6d, 0x2d, 0x74, 0x47, 0x72,
                           0x75, 0x75, 0x2d, 0x49, 0x56, 0x30, 0x30, 0x31};

bool sipRegUtilEmptyText(const char *text, const char *name) {
  if (text == nullptr || text[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", name);
    return true;
  }
  return false;
}

bool nullPtr(const void *p, const char *name) {
  if (p == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", name);
    return true;
  }
  return false;
}

// Decodes the value at index 0 alone; later Contact values need their own look, as in
// sipRegContactRulesHold.
bool firstContact(SipMsgId msgId, SipContactValue *c) {
  memset(c, 0, sizeof(*c));
  if (sipMsgGetValue(msgId, sipMsgPDU_Contact, c, sizeof(*c), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(sipMsgPDU_Contact)");
    return false;
  }
  return true;
}

}  // namespace

// Three outcomes: no header gives true with kSipRegNoExpires, a number gives true with its value,
// anything else gives false. A number too large is capped at kSipRegNoExpires - 1, so that it
// cannot be taken for a missing header. The value is bounded by its length, not by a NUL.
bool sipRegExpiresHeader(SipMsgId msgId, uint32_t *pValue) {
  *pValue = kSipRegNoExpires;
  SipMsgHdrValue v;
  if (sipMsgGetHdrValue(msgId, "Expires", &v, 0) != sipRtn_OK || v.mValue == nullptr) return true;
  const char *p = v.mValue;
  const char *end = v.mValue + v.mLength;
  while (p != end && (*p == ' ' || *p == '\t')) ++p;
  while (end != p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // A header that is present but blank counts as malformed, not as absent.
  if (p == end) return false;
  uint64_t n = 0;
  for (; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Once n reaches the limit it stops growing, so a long run of digits cannot overflow it; the
    // loop still goes on to check that the rest are digits.
    if (n < kSipRegNoExpires) n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  *pValue = n < kSipRegNoExpires ? static_cast<uint32_t>(n) : kSipRegNoExpires - 1;
  ULOG(LIBPS, DEB2, "expires(%u) msgId(0x%lx)", *pValue, static_cast<unsigned long>(msgId));
  return true;
}

// The first Contact's own expires parameter wins over the header: "Expires: 3600" with
// ";expires=600" gives 600. With neither, the result is kSipRegNoExpires cast to int32_t. A
// malformed header fails the call even when the Contact has its own period, and on failure
// *pExpires is left untouched.
Boolean sipRegDetermineExpires(SipMsgId msgId, int32_t *pExpires) {
  if (nullPtr(pExpires, "pExpires")) return uFalse;
  uint32_t header = kSipRegNoExpires;
  if (!sipRegExpiresHeader(msgId, &header)) {
    ULOG(LIBPS, MIN, "Expires of msgId(0x%lx) is no delta-seconds", static_cast<unsigned long>(msgId));
    return uFalse;
  }
  int32_t expires = static_cast<int32_t>(header);
  SipContactValue c;
  if (!firstContact(msgId, &c)) return uFalse;
  if (!c.mSTAR && (c.bit_mask & SipContactValue_expires_present) != 0) {
    expires = static_cast<int32_t>(c.mExpires);
  }
  ULOG(LIBPS, DEB2, "expires(%d)", expires);
  *pExpires = expires;
  return uTrue;
}

// A "*" must be the sole Contact value and come with an Expires header of 0. "Contact: *" with
// "Expires: 0" passes; with 3600, or beside a second Contact, it is refused. A malformed Expires
// is refused with or without a "*". The caller says through firstStar whether value 0 is the "*";
// bindId serves the log lines.
bool sipRegContactRulesHold(SipMsgId msgId, uint64_t bindId, bool firstStar) {
  const unsigned long id = static_cast<unsigned long>(bindId);
  uint32_t expires = kSipRegNoExpires;
  if (!sipRegExpiresHeader(msgId, &expires)) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid request (Expires is no delta-seconds)", id);
    return false;
  }
  unsigned int cnt = 0;
  // Without a count the loop below is skipped and firstStar alone decides.
  if (sipMsgGetHdrValueCount(msgId, "Contact", &cnt) != sipRtn_OK) cnt = 1;
  bool star = firstStar;
  // The later values as written: a "*" among them does not decode as a contact.
  for (unsigned int i = 1; i < cnt && !star; ++i) {
    SipMsgHdrValue v;
    if (sipMsgGetHdrValue(msgId, "Contact", &v, i) != sipRtn_OK || v.mValue == nullptr) continue;
    const char *p = v.mValue;
    const char *end = v.mValue + v.mLength;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    while (end != p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    star = end - p == 1 && *p == '*';
  }
  if (!star) return true;
  if (cnt >= 2) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) additional Contact exist", id);
    return false;
  }
  // Told apart from a nonzero period just for the log; both refuse the request.
  if (expires == kSipRegNoExpires) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid request (no Expires)", id);
    return false;
  }
  if (expires != 0) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid request (Expires(%d) is not zero)", id,
         static_cast<int>(expires));
    return false;
  }
  return true;
}

// Compares whole values, case included: "path" matches neither "Path" nor "path2". A header that
// cannot be counted gives the same uFalse as a value not found.
Boolean sipRegCheckPrmFromHeader(SipMsgId msgId, const char *header, const char *param) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (sipRegUtilEmptyText(header, "header") || sipRegUtilEmptyText(param, "param")) return uFalse;
  unsigned int cnt = 0;
  if (sipMsgGetHdrValueCount(msgId, header, &cnt) != sipRtn_OK) return uFalse;
  ULOG(LIBPS, DEB3, "sipMsgGetHdrValueCount(%s) cnt(%d)", header, static_cast<int>(cnt));
  size_t plen = strlen(param);
  // A 32-bit index: an 8-bit one never ends on 256 values or more.
  for (uint32_t i = 0; i < cnt; ++i) {
    SipMsgHdrValue v;
    if (sipMsgGetHdrValue(msgId, header, &v, i) != sipRtn_OK || v.mValue == nullptr) continue;
    if (v.mLength == plen && memcmp(v.mValue, param, plen) == 0) {
      ULOG(LIBPS, DEB3, "tag value(%s) is Found", param);
      return uTrue;
    }
  }
  return uFalse;
}

// uFalse also stands for a Contact that could not be decoded, so it does not prove that an
// ordinary contact is there.
Boolean sipRegIsStarContact(SipMsgId msgId) {
  SipContactValue c;
  if (!firstContact(msgId, &c)) return uFalse;
  return c.mSTAR ? uTrue : uFalse;
}

// Goes through a decoded SipUri, so text that does not parse is refused rather than copied. Use
// canUri only after uTrue.
Boolean sipRegUtilMakeCanonicalUri(const char *uri, char *canUri, uint16_t canUriSize) {
  if (sipRegUtilEmptyText(uri, "uri") || nullPtr(canUri, "canUri")) return uFalse;
  if (canUriSize == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "canUriSize");
    return uFalse;
  }
  SipUri u;
  memset(&u, 0, sizeof(u));
  SipRtn rc = sipMsgDecode2SipUri(uri, static_cast<unsigned int>(strlen(uri)), &u);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgDecode2SipUri(uri:%s rtn:%s)", uri, STR_SipRtn(rc));
    return uFalse;
  }
  unsigned int used = 0;
  rc = sipMsgEncodeSipUri2Canonical(&u, canUri, canUriSize, &used, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  return uTrue;
}

// Reduces ;+sip.instance="<urn:uuid:1234>" to 1234 by taking off the quotes, the angle brackets
// and the URN prefix in that order. buf must hold kSipRegInsIdLen bytes and is written on success
// alone.
Boolean sipRegUtilGetSipInsValue(const char *contact, char *buf) {
  if (sipRegUtilEmptyText(contact, "contact") || nullPtr(buf, "buf")) return uFalse;
  // The first Contact value's own +sip.instance header parameter: text of the same name in a
  // display name, in the URI or in another value is no feature tag.
  size_t at = 0;
  SipMsgHdrValue first = {nullptr, 0};
  if (!sipMsgListValue(contact, strlen(contact), &at, &first)) return uFalse;
  const SipMsgHdrValue ins = sipMsgHdrParam(first, "+sip.instance");
  const char *t = ins.mValue;
  size_t len = ins.mLength;
  if (t == nullptr) return uFalse;
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (len >= 2 && t[0] == '"' && t[len - 1] == '"') {
    ++t;
    len -= 2;
  }
  if (len >= 2 && t[0] == '<' && t[len - 1] == '>') {
    ++t;
    len -= 2;
  }
  // "urn:uuid:", its colons escaped as some clients write them.
  size_t skip = 0;
  for (const char *form : {"urn:uuid:", "urn:uuid%3A", "urn%3Auuid%3A"}) {
    const size_t n = strlen(form);
    // len > n keeps the comparison inside the value and demands at least one character after the
    // prefix. Ignoring case also accepts "%3a".
    if (len > n && strncasecmp(t, form, n) == 0) {
      skip = n;
      break;
    }
  }
  if (skip == 0) return uFalse;
  t += skip;
  len -= skip;
  // A quote left inside would end the quoted text early when sipRegUtilSetPGruuValue writes the id
  // into it.
  if (memchr(t, '<', len) != nullptr || memchr(t, '>', len) != nullptr ||
      memchr(t, '"', len) != nullptr)
    return uFalse;
  if (len >= kSipRegInsIdLen) {
    ULOG(LIBPS, MIN, "instance id of %zu characters is too long", len);
    return uFalse;
  }
  memcpy(buf, t, len);
  buf[len] = '\0';
  ULOG(LIBPS, DEB3, "Get UUID(%s) is Found", buf);
  return uTrue;
}

// For "sip:a@b" and "1234" the text is pub-gruu="sip:a@b;gr=urn%3Auuid%3A1234". pGruu must hold
// kSipRegGruuTextLen bytes.
Boolean sipRegUtilSetPGruuValue(const char *aor, const char *uuid, char *pGruu) {
  if (sipRegUtilEmptyText(aor, "aor") || sipRegUtilEmptyText(uuid, "uuid") ||
      nullPtr(pGruu, "pGruu"))
    return uFalse;
  if (strlen(aor) >= kSipRegGruuAorLen || strlen(uuid) >= kSipRegInsIdLen) {
    ULOG(LIBPS, MIN, "aor or instance id too long for a GRUU");
    return uFalse;
  }
  snprintf(pGruu, kSipRegGruuTextLen, "pub-gruu=\"%s;gr=urn%%3Auuid%%3A%s\"", aor, uuid);
  ULOG(LIBPS, DEB3, "Public GRUU(%s) ", pGruu);
  return uTrue;
}

// The token is the encrypted address of record itself, so sipRegUtilGetTGruuValue can recover it
// without a lookup table. tGruu must hold kSipRegGruuTextLen bytes.
Boolean sipRegUtilSetTGruuValue(const char *aor, const char *uuid, char *tGruu) {
  if (sipRegUtilEmptyText(aor, "aor") || sipRegUtilEmptyText(uuid, "uuid") ||
      nullPtr(tGruu, "tGruu"))
    return uFalse;
  if (strlen(aor) >= kSipRegGruuAorLen) {
    ULOG(LIBPS, MIN, "aor too long for a GRUU");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) {
    ULOG(LIBPS, MIN, "FAIL! secAES Encryption for Temp GRUU");
    return uFalse;
  }
  char plain[kPlainLen];
  // The seconds in front alter the first block, and chaining carries the change into the later
  // ones, so one address gets different tokens over time. Within the same second the token is the
  // same.
  int plen = snprintf(plain, sizeof(plain), "%d|%s", static_cast<int>(time(nullptr) % 10000), aor);
  unsigned char cipher[kPlainLen];
  AesBlock iv;
  memcpy(iv, kTGruuIv, sizeof(iv));
  if (secAES(reinterpret_cast<const unsigned char *>(plain), plen, ent->mAesKS, 1, &iv, cipher,
             AES_CBC_NOT_UPDATE_IV) == nullptr) {
    ULOG(LIBPS, MIN, "FAIL! secAES Encryption for Temp GRUU");
    return uFalse;
  }
  // "1234|sip:a@b" has 12 characters, hence 16 cipher bytes and 24 Base64 characters.
  uint32_t clen = (static_cast<uint32_t>(plen) + 15) / 16 * 16;
  char b64[kBase64Len];
  uint32_t blen = 0;
  if (!secUtilBase64Encode(cipher, clen, b64, &blen)) {
    ULOG(LIBPS, MIN, "FAIL! secUtilBase64Encode for Temp GRUU");
    return uFalse;
  }
  // The domain is taken with its '@', so the GRUU keeps the domain of the address of record.
  const char *domain = strchr(aor, '@');
  snprintf(tGruu, kSipRegGruuTextLen, "temp-gruu=\"sip:tgruu.%s%s;gr\"", b64,
           domain != nullptr ? domain : "");
  ULOG(LIBPS, DEB3, "Temp GRUU(%s) From (%s)", tGruu, plain);
  return uTrue;
}

// Undoes sipRegUtilSetTGruuValue: Base64, then decryption, then the text after the '|'. The digits
// before the bar serve to vary the token and are not evaluated here. aor must hold
// kSipRegGruuAorLen bytes and is written on success alone.
Boolean sipRegUtilGetTGruuValue(const char *tGruu, char *aor) {
  if (sipRegUtilEmptyText(tGruu, "tGruu") || nullPtr(aor, "aor")) return uFalse;
  const char *p = strstr(tGruu, "tgruu.");
  if (p != nullptr) {
    p += 6;
    while (*p == '@') ++p;
  }
  // A missing "tgruu." and an empty token both give 0 and share the failure below.
  size_t n = p != nullptr ? strcspn(p, "@") : 0;
  if (n == 0) {
    ULOG(LIBPS, MIN, "FAIL! Get STEP1. Base64 String  From Temp GRUU");
    return uFalse;
  }
  // Whole 4-character groups that fit the work buffers; the text comes from user agents.
  unsigned char cipher[kBase64Len];
  uint32_t clen = 0;
  // At most 252 characters pass, which decode to no more than 189 bytes.
  if (n >= kBase64Len || n % 4 != 0 ||
      !secUtilBase64DecodeN(p, static_cast<uint32_t>(n), cipher, sizeof(cipher), &clen)) {
    ULOG(LIBPS, MIN, "FAIL! secUtilBase64Decode From Temp GRUU");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  // The cipher works on whole 16-byte blocks, so any other length cannot be a token made here.
  if (ent == nullptr || clen == 0 || clen % 16 != 0) {
    ULOG(LIBPS, MIN, "FAIL! secAES Decryption From Temp GRUU");
    return uFalse;
  }
  // Works on a copy because secAESInvKey converts the schedule in place; converting the entity's
  // own would spoil later encryption.
  AesKS dks = ent->mAesKS;
  AesBlock iv;
  memcpy(iv, kTGruuIv, sizeof(iv));
  unsigned char plain[kBase64Len + 1];
  if (!secAESInvKey(&dks) || secAES(cipher, static_cast<int32_t>(clen), dks, 0, &iv, plain,
                                    AES_CBC_NOT_UPDATE_IV) == nullptr) {
    ULOG(LIBPS, MIN, "FAIL! secAES Decryption From Temp GRUU");
    return uFalse;
  }
  // Ends the text even when it fills its last block exactly; the extra byte in plain is for this.
  plain[clen] = '\0';
  const char *text = reinterpret_cast<const char *>(plain);
  ULOG(LIBPS, DEB3, "decryptTxt(%s)", text);
  // The first bar is the separator, since digits alone precede it; a '|' within the address
  // survives.
  const char *bar = strchr(text, '|');
  if (bar == nullptr) {
    ULOG(LIBPS, MIN, "FAIL! GET AOR From Decrypted TempGruu");
    return uFalse;
  }
  size_t alen = strlen(bar + 1);
  if (alen >= kSipRegGruuAorLen) {
    ULOG(LIBPS, MIN, "FAIL! GET AOR From Decrypted TempGruu");
    return uFalse;
  }
  memcpy(aor, bar + 1, alen + 1);
  ULOG(LIBPS, DEB3, "aor(%s) from tGruu(%s)", aor, tGruu);
  return uTrue;
}
