/*
 * Reads, writes, builds and compares the SIP security headers Security-Client, Security-Server and
 * Security-Verify, each as a mechanism name and a parameter record whose bit_mask tells which
 * members hold a value. The three getters share one template that reads and decodes the header,
 * walks its mechanisms and merges the parameters of an ipsec-3gpp entry into the caller's record.
 * The three setters share one routine that composes the name and then the parameters in
 * bcmSipMsgBuff and adds the text to the message. That buffer and otherName are shared between
 * calls, so a text in them lasts only until the next call that writes there.
 */
#include "cscf/Vuv/BcmSipMsgSec.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipAbnfInt.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

using bcmsipmsg::idOf;
using bcmsipmsg::refused;

// Holds the text of the last mechanism name outside the basic set. A getter may leave the caller's
// name record pointing here, so that text changes when a later get meets another such name.
char otherName[kBcmSecOtherNameLen];

// Pointers go into the log lines as their low 32 bits, as the lines have always shown them.
unsigned ptrBits(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The q text of a record, never read past its field and never longer than five characters.
size_t qLen(const BCM_SecMechParm &p) { return strnlen(p.mPreference, sizeof(p.mPreference) - 1); }

void printSecMechanismName(const BCM_SecMechanismName *pName) {
  const char *me = "printSecMechanismName";
  if (pName->choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
    ULOG(APP, DEB0, "[%s] pName(0x%x) choice(%s)", me, ptrBits(pName),
         "BCM_SecMechanismName_mBasic_chosen");
    // A basic name without a text gives null here and is logged as an empty string.
    const char *t = bcmsipabnf::secBasicNameText(pName->u.mBasicSecMechName);
    ULOG(APP, DEB0, "BCM_SecMechanismName_mBasic_chosen - %s", t != nullptr ? t : "");
  } else if (pName->choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
    ULOG(APP, DEB0, "[%s] pName(0x%x) choice(%s)", me, ptrBits(pName),
         "BCM_SecMechanismName_mOther_chosen");
  } else {
    ULOG(APP, MIN, "[%s] pName(0x%x) choice(%s)", me, ptrBits(pName), "Invalid Choice");
  }
}

void printSecMechParm(const BCM_SecMechParm *pParm) {
  const char *me = "printSecMechParm";
  const uint16_t m = pParm->bit_mask;
  ULOG(APP, DEB0, "[%s] pParm(0x%x) pParm->bit_mask(0x%x)", me, ptrBits(pParm), m);
  if (m == 0) {
    ULOG(APP, DEB0, "[%s] BCM_SecMechParm is Empty", me);
    return;
  }
  // Printed with a length because the field need not be terminated.
  if (m & BCM_mPreference_present)
    ULOG(APP, DEB0, "[%s] Preference(%.*s)", me, static_cast<int>(qLen(*pParm)),
         pParm->mPreference);
  if (m & BCM_mAlgorithm_present)
    ULOG(APP, DEB0, "[%s] Algorithm(%d)", me, static_cast<int>(pParm->mAlgorithm));
  if (m & BCM_mProtocol_present)
    ULOG(APP, DEB0, "[%s] Protocol(%d)", me, static_cast<int>(pParm->mProtocol));
  if (m & BCM_mMode_present) ULOG(APP, DEB0, "[%s] Mode(%d)", me, static_cast<int>(pParm->mMode));
  if (m & BCM_mEncryptAlgorithm_present)
    ULOG(APP, DEB0, "[%s] EncryptAlgorithm(%d)", me, static_cast<int>(pParm->mEncryptAlgorithm));
  // SPIs and ports are logged as signed numbers, so an SPI of 4294967295 shows as -1. The header
  // text written by numItem is unsigned.
  if (m & BCM_mSpi_c_present)
    ULOG(APP, DEB0, "[%s] Spi-c(%d)", me, static_cast<int>(pParm->mSpi_c));
  if (m & BCM_mSpi_s_present)
    ULOG(APP, DEB0, "[%s] Spi-s(%d)", me, static_cast<int>(pParm->mSpi_s));
  if (m & BCM_mPort_c_present)
    ULOG(APP, DEB0, "[%s] Port-c(%d)", me, static_cast<int>(pParm->mPort_c));
  if (m & BCM_mPort_s_present)
    ULOG(APP, DEB0, "[%s] Port-s(%d)", me, static_cast<int>(pParm->mPort_s));
}

// Copies the present members of one entry over the merged set.
void mergeParm(BCM_SecMechParm *dst, const BCM_SecMechParm &src) {
  // Called once per list entry, so a later entry wins over an earlier one and members it lacks
  // stay as they were. Entries q=0.1, spi-c=7, q=0.5 end as q 0.5 and spi-c 7 with both presence
  // bits set.
  const uint16_t m = src.bit_mask;
  if (m & BCM_mPreference_present) {
    size_t n = qLen(src);
    memcpy(dst->mPreference, src.mPreference, n);
    dst->mPreference[n] = '\0';
  }
  if (m & BCM_mAlgorithm_present) dst->mAlgorithm = src.mAlgorithm;
  if (m & BCM_mProtocol_present) dst->mProtocol = src.mProtocol;
  if (m & BCM_mMode_present) dst->mMode = src.mMode;
  if (m & BCM_mEncryptAlgorithm_present) dst->mEncryptAlgorithm = src.mEncryptAlgorithm;
  if (m & BCM_mSpi_c_present) dst->mSpi_c = src.mSpi_c;
  if (m & BCM_mSpi_s_present) dst->mSpi_s = src.mSpi_s;
  if (m & BCM_mPort_c_present) dst->mPort_c = src.mPort_c;
  if (m & BCM_mPort_s_present) dst->mPort_s = src.mPort_s;
  dst->bit_mask = static_cast<uint16_t>(dst->bit_mask | m);
}

// Steers the walk in getSecurity: kBasic goes on to the parameters, kOther ends the walk, and
// kInvalid skips to the next mechanism.
enum class NameOutcome { kBasic, kOther, kInvalid };

// Copies a decoded name into the caller's record; an other name's text goes to otherName.
NameOutcome parsingSecMechanismName(const BCM_SecMechanismName &from, BCM_SecMechanismName *to) {
  const char *me = "parsingSecMechanismName";
  if (from.choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
    to->choice = from.choice;
    to->u.mBasicSecMechName = from.u.mBasicSecMechName;
    return NameOutcome::kBasic;
  }
  if (from.choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
    const char *t = from.u.mOtherSecMechName != nullptr ? from.u.mOtherSecMechName : "";
    bcmsipmsg::copyCut(otherName, sizeof(otherName), t, strlen(t));
    to->choice = from.choice;
    // Points to the file's own copy and not into the decoded record, so the caller's name does not
    // depend on how long that record lives.
    to->u.mOtherSecMechName = otherName;
    ULOG(APP, MIN, "[%s] Other MechanismName : choice(%u) MechanismName(%s)", me,
         static_cast<unsigned>(from.choice), otherName);
    return NameOutcome::kOther;
  }
  ULOG(APP, MIN, "[%s] Invalid MechanismName : choice(%u)", me, static_cast<unsigned>(from.choice));
  return NameOutcome::kInvalid;
}

// Node is the list type of one header; the code needs only its next and value members. Returns
// uTrue when the last mechanism walked is ipsec-3gpp with at least one parameter. pName is
// rewritten for every mechanism, pParm only for ipsec-3gpp ones, so pParm is untouched if the
// header has none.
template <class Node>
Boolean getSecurity(const char *me, const char *hdr, const char *rootName, uint16_t rootId,
                    bool printName, SipMsgId msgId, BCM_SecMechanismName *pName,
                    BCM_SecMechParm *pParm) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pName == nullptr) return refused(me, "pName");
  if (pParm == nullptr) return refused(me, "pParm");

  SipMsgHdrValue value = {};
  if (bcmSipMsgReadHdr(me, msgId, hdr, &value) != sipRtn_OK) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, hdr, rootId, value, &rec) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : %s(%.*s) decoded", me, hdr, static_cast<int>(value.mLength), value.mValue);

  Boolean result = uFalse;
  // The decoded record is a pointer to the list head. An empty list skips the loop and returns
  // uFalse.
  for (const Node *pVal = *static_cast<Node **>(rec); pVal != nullptr; pVal = pVal->next) {
    ULOG(APP, DEB0, "[%s] %s(0x%x) pVal->next(0x%x)", me, rootName, ptrBits(pVal),
         ptrBits(pVal->next));
    memset(static_cast<void *>(pName), 0, sizeof(*pName));
    // Each mechanism starts from uFalse, so the last one decides. For ipsec-3gpp followed by tls
    // the result is uFalse, pName holds tls, and pParm still holds the parameters of the
    // ipsec-3gpp entry.
    result = uFalse;
    const BCM_SecMechanism &mech = pVal->value;
    NameOutcome o = parsingSecMechanismName(mech.mSecMechanismName, pName);
    // A name outside the basic set ends the walk at once, and mechanisms after it are not looked
    // at. The caller gets uFalse, but pName still tells the name.
    if (o == NameOutcome::kOther) {
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
    if (o == NameOutcome::kInvalid) {
      ULOG(APP, MIN, "[%s] Invalid MechanismName : choice(%u)", me,
           static_cast<unsigned>(mech.mSecMechanismName.choice));
      continue;
    }
    // Affects only the log: either the name's text or just its number is shown.
    if (printName)
      printSecMechanismName(pName);
    else
      ULOG(APP, DEB0, "[%s] secMechName(0x%x) mBasicSecMechName(%u)", me, ptrBits(pName),
           static_cast<unsigned>(pName->u.mBasicSecMechName));
    // Parameters are taken from ipsec-3gpp only; any other basic name leaves pParm alone.
    if (pName->u.mBasicSecMechName != BCM_SecMechanismName_ipsec_3gpp) continue;
    // mergeParm only adds bits, so without this the parameters of an earlier ipsec-3gpp entry, or
    // the caller's old content, would mix with this one's.
    memset(static_cast<void *>(pParm), 0, sizeof(*pParm));
    if (mech.bit_mask & BCM_SecMechanism_mSecMechParmList_present) {
      for (const BCM_SecMechParmList_ *e = mech.mSecMechParmList; e != nullptr; e = e->next) {
        ULOG(APP, DEB0, "[%s] pPrm(0x%x) pPrmList(0x%x)", me, ptrBits(&e->value), ptrBits(e));
        mergeParm(pParm, e->value);
      }
    }
    printSecMechParm(pParm);
    // An ipsec-3gpp entry without any parameter does not count as found.
    result = pParm->bit_mask != 0 ? uTrue : uFalse;
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}

// Composes the whole value in bcmSipMsgBuff, the name first and then the parameters directly
// behind it, and adds it to the message. Only basic names can be written; a name of the other kind
// gives uFalse.
Boolean setSecurity(const char *me, const char *hdr, SipMsgId msgId,
                    const BCM_SecMechanismName *pName, const BCM_SecMechParm *pParm) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pName == nullptr) return refused(me, "pName");
  if (pParm == nullptr) return refused(me, "pParm");
  // Emptied first, so an early exit does not leave the text of an earlier header in the shared
  // buffer.
  bcmSipMsgBuff[0] = '\0';
  if (pName->choice != BCM_SecMechanismName_mBasicSecMechName_chosen) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The length is also the offset at which the parameters start. It is always below the buffer
  // size, so the room computed from it further down is at least one byte.
  uint32_t len = bcmSipMsgSetSecMechanismBasicName(pName->u.mBasicSecMechName, bcmSipMsgBuff,
                                                   sizeof(bcmSipMsgBuff));
  if (len == 0) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // For tls the call ends with uTrue before the add: no header goes into the message and the
  // parameters are not used.
  if (pName->u.mBasicSecMechName == BCM_SecMechanismName_tls) {
    ULOG(APP, MIN, "[%s] Security Mechanism Name is \"tls\"", me);
    ULOG(APP, DEB1, "<%s> end", me);
    return uTrue;
  }
  // A q text that would end the header line early is not written.
  if ((pParm->bit_mask & BCM_mPreference_present) &&
      (memchr(pParm->mPreference, '\r', qLen(*pParm)) != nullptr ||
       memchr(pParm->mPreference, '\n', qLen(*pParm)) != nullptr)) {
    ULOG(APP, MIN, "<%s> : q holds CR or LF: not added", me);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Returns only what it added, possibly 0 if nothing fitted, so the sum is the length of the
  // whole value.
  len += bcmSipMsgSetSecMechParm(pParm, bcmSipMsgBuff + len,
                                 static_cast<uint32_t>(sizeof(bcmSipMsgBuff)) - len);
  SipMsgHdrValue value = {bcmSipMsgBuff, len};
  SipRtn rtn = sipMsgAddHdrValue(msgId, hdr, value, uFalse);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s) fail. err(%u:%s)", me, hdr,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(len), bcmSipMsgBuff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Appends "; keyword=text" within max bytes (the NUL counted); the length added, 0 when it
// does not fit.
uint32_t item(char *buffer, uint32_t at, uint32_t max, const char *kw, const char *text) {
  // Keeps max - at from wrapping to a huge size, since both are unsigned.
  if (at >= max) return 0;
  int n = snprintf(buffer + at, max - at, "; %s=%s", kw, text);
  // snprintf returns the full length without the NUL, so equality already means a lost character.
  // With at 10 and max 20, "; spi-c=1" (9) fits, but "; spi-c=12" (10) does not. The NUL put back
  // at the old end removes the partial text, so an item is written whole or not at all.
  if (n < 0 || static_cast<uint32_t>(n) >= max - at) {
    buffer[at] = '\0';
    return 0;
  }
  return static_cast<uint32_t>(n);
}

uint32_t numItem(char *buffer, uint32_t at, uint32_t max, const char *kw, uint32_t v) {
  // Ten digits and the NUL are the most an unsigned 32-bit number needs, so 16 bytes are enough.
  char num[16];
  snprintf(num, sizeof(num), "%u", v);
  return item(buffer, at, max, kw, num);
}

}  // namespace

// Writes the name with its NUL and returns the length without it. Returns 0 and leaves the buffer
// untouched for a name without a text, a null buffer or too little room: a name of 10 characters
// needs a max_size of at least 11.
uint32_t bcmSipMsgSetSecMechanismBasicName(BCM_SecMechBasicName name, char *buffer,
                                           uint32_t max_size) {
  const char *t = bcmsipabnf::secBasicNameText(name);
  if (t == nullptr || buffer == nullptr || max_size == 0) return 0;
  size_t n = strlen(t);
  if (n >= max_size) return 0;
  memcpy(buffer, t, n + 1);
  return static_cast<uint32_t>(n);
}

// Appends the parameters in a fixed order, each with its own leading "; ", so the text can follow
// a mechanism name directly. Returns the length without the NUL. An item that does not fit is left
// out without an error, and a shorter one after it may still be added.
uint32_t bcmSipMsgSetSecMechParm(const BCM_SecMechParm *pParm, char *buffer, uint32_t max_size) {
  if (pParm == nullptr || buffer == nullptr || max_size == 0) return 0;
  buffer[0] = '\0';
  const uint16_t m = pParm->bit_mask;
  uint32_t at = 0;
  // ealg is always written: "null" unless a known algorithm is set.
  if (!(m & BCM_mEncryptAlgorithm_present))
    at += item(buffer, at, max_size, "ealg", "null");
  else if (const char *t = bcmsipabnf::secEncryptAlgorithmText(pParm->mEncryptAlgorithm))
    at += item(buffer, at, max_size, "ealg", t);
  // An algorithm, protocol or mode that is marked present but has no text is left out, and the
  // remaining parameters are still written.
  if (m & BCM_mAlgorithm_present) {
    if (const char *t = bcmsipabnf::secAlgorithmText(pParm->mAlgorithm))
      at += item(buffer, at, max_size, "alg", t);
  }
  if (m & BCM_mSpi_c_present) at += numItem(buffer, at, max_size, "spi-c", pParm->mSpi_c);
  if (m & BCM_mSpi_s_present) at += numItem(buffer, at, max_size, "spi-s", pParm->mSpi_s);
  if (m & BCM_mPort_c_present) at += numItem(buffer, at, max_size, "port-c", pParm->mPort_c);
  if (m & BCM_mPort_s_present) at += numItem(buffer, at, max_size, "port-s", pParm->mPort_s);
  if (m & BCM_mProtocol_present) {
    if (const char *t = bcmsipabnf::secProtocolText(pParm->mProtocol))
      at += item(buffer, at, max_size, "prot", t);
  }
  if (m & BCM_mMode_present) {
    if (const char *t = bcmsipabnf::secModeText(pParm->mMode))
      at += item(buffer, at, max_size, "mod", t);
  }
  if (m & BCM_mPreference_present) {
    // item takes a terminated string, which mPreference need not be, so a closed copy is made.
    char q[kBcmSecQValueLen];
    size_t n = qLen(*pParm);
    memcpy(q, pParm->mPreference, n);
    q[n] = '\0';
    at += item(buffer, at, max_size, "q", q);
  }
  return at;
}

Boolean bcmSipMsgGetSecurityClient(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm) {
  // The node type and the PDU id must belong to the same header: getSecurity casts the decoded
  // record to that node type without any check.
  return getSecurity<BCM_SecurityClient_>("bcmSipMsgGetSecurityClient", "Security-Client",
                                          "SecurityClient", BCM_SecurityClient_PDU, true, msgId,
                                          pName, pParm);
}
Boolean bcmSipMsgGetSecurityServer(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm) {
  return getSecurity<BCM_SecurityServer_>("bcmSipMsgGetSecurityServer", "Security-Server",
                                          "SecurityServer", BCM_SecurityServer_PDU, false, msgId,
                                          pName, pParm);
}
Boolean bcmSipMsgGetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName *pName,
                                   BCM_SecMechParm *pParm) {
  return getSecurity<BCM_SecurityVerify_>("bcmSipMsgGetSecurityVerify", "Security-Verify",
                                          "SecurityVerify", BCM_SecurityVerify_PDU, false, msgId,
                                          pName, pParm);
}

Boolean bcmSipMsgSetSecurityClient(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm) {
  // The three setters differ only in the log name and the header name; how the value is composed
  // is decided in setSecurity.
  return setSecurity("bcmSipMsgSetSecurityClient", "Security-Client", msgId, pName, pParm);
}
Boolean bcmSipMsgSetSecurityServer(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm) {
  return setSecurity("bcmSipMsgSetSecurityServer", "Security-Server", msgId, pName, pParm);
}
Boolean bcmSipMsgSetSecurityVerify(SipMsgId msgId, const BCM_SecMechanismName *pName,
                                   const BCM_SecMechParm *pParm) {
  return setSecurity("bcmSipMsgSetSecurityVerify", "Security-Verify", msgId, pName, pParm);
}

// Builds a parameter record from plain arguments. bit_mask says which arguments count, and those
// with a clear bit are ignored. With the bits for q and spi-c set, q null and spi_c 7, the record
// ends with only the spi-c bit set.
void bcmSetSecMechParm(BCM_SecMechParm *pParm, uint32_t bit_mask, const char *q, int32_t alg,
                       int32_t prot, int32_t mod, int32_t ealg, uint32_t spi_c, uint32_t spi_s,
                       uint32_t port_c, uint32_t port_s) {
  const char *me = "bcmSetSecMechParm";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pParm == nullptr) {
    refused(me, "pParm");
    return;
  }
  ULOG(APP, DEB0,
       "<<%s>> pParm(0x%x), bit_mask(0x%x) q(%s) alg(%d) prot(%d) mod(%d) ealg(%d) spi_c(%d) "
       "spi_s(%d) port_c(%d) port_s(%d)",
       me, ptrBits(pParm), bit_mask, q != nullptr ? q : "", alg, prot, mod, ealg,
       static_cast<int>(spi_c), static_cast<int>(spi_s), static_cast<int>(port_c),
       static_cast<int>(port_s));
  // Starts from an empty record: bits are only added below, and members not chosen stay zero.
  memset(static_cast<void *>(pParm), 0, sizeof(*pParm));
  if (bit_mask & BCM_mPreference_present) {
    // A requested q without a text does not fail the call; its presence bit just stays clear.
    if (q == nullptr) {
      ULOG(APP, DEB2, "%s is NULL", "q");
    } else {
      // A q text longer than the field is cut to leave room for the NUL.
      bcmsipmsg::copyCut(pParm->mPreference, sizeof(pParm->mPreference), q, strlen(q));
      pParm->bit_mask |= BCM_mPreference_present;
      ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mPreference(%s)", me, pParm->bit_mask,
           pParm->mPreference);
    }
  }
  if (bit_mask & BCM_mAlgorithm_present) {
    // Enum values are stored as given, with no range check here. The writer looks up their texts
    // later and leaves out an algorithm, protocol or mode that has none.
    pParm->mAlgorithm = static_cast<BCM_SecAlgorithm>(alg);
    pParm->bit_mask |= BCM_mAlgorithm_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mAlgorithm(%d)", me, pParm->bit_mask, alg);
  }
  if (bit_mask & BCM_mProtocol_present) {
    pParm->mProtocol = static_cast<BCM_SecProtocol>(prot);
    pParm->bit_mask |= BCM_mProtocol_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mProtocol(%d)", me, pParm->bit_mask, prot);
  }
  if (bit_mask & BCM_mMode_present) {
    pParm->mMode = static_cast<BCM_SecMode>(mod);
    pParm->bit_mask |= BCM_mMode_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mMode(%d)", me, pParm->bit_mask, mod);
  }
  if (bit_mask & BCM_mEncryptAlgorithm_present) {
    pParm->mEncryptAlgorithm = static_cast<BCM_SecEncryptAlgorithm>(ealg);
    pParm->bit_mask |= BCM_mEncryptAlgorithm_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mEncryptAlgorithm(%d)", me, pParm->bit_mask, ealg);
  }
  if (bit_mask & BCM_mSpi_c_present) {
    pParm->mSpi_c = spi_c;
    pParm->bit_mask |= BCM_mSpi_c_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mSpi_c(%d)", me, pParm->bit_mask,
         static_cast<int>(spi_c));
  }
  if (bit_mask & BCM_mSpi_s_present) {
    pParm->mSpi_s = spi_s;
    pParm->bit_mask |= BCM_mSpi_s_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mSpi_s(%d)", me, pParm->bit_mask,
         static_cast<int>(spi_s));
  }
  if (bit_mask & BCM_mPort_c_present) {
    pParm->mPort_c = port_c;
    pParm->bit_mask |= BCM_mPort_c_present;
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mPort_c(%d)", me, pParm->bit_mask,
         static_cast<int>(port_c));
  }
  if (bit_mask & BCM_mPort_s_present) {
    pParm->mPort_s = port_s;
    pParm->bit_mask = static_cast<uint16_t>(pParm->bit_mask | BCM_mPort_s_present);
    ULOG(APP, DEB0, "<<%s>> bit_mask(0x%x) mPort_s(%d)", me, pParm->bit_mask,
         static_cast<int>(port_s));
  }
  ULOG(APP, DEB1, "<%s> end", me);
}

// Two names are the same only when both are basic and equal. Names of the other kind never match,
// even with identical text, and a null argument gives uFalse as well. The choices are tested
// before the union is read.
Boolean bcmCmpSecMechanismName(const BCM_SecMechanismName *pName1,
                               const BCM_SecMechanismName *pName2) {
  const char *me = "bcmCmpSecMechanismName";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pName1 == nullptr) return refused(me, "pName1");
  if (pName2 == nullptr) return refused(me, "pName2");
  printSecMechanismName(pName1);
  printSecMechanismName(pName2);
  Boolean same = pName1->choice == BCM_SecMechanismName_mBasicSecMechName_chosen &&
                         pName2->choice == BCM_SecMechanismName_mBasicSecMechName_chosen &&
                         pName1->u.mBasicSecMechName == pName2->u.mBasicSecMechName
                     ? uTrue
                     : uFalse;
  ULOG(APP, DEB1, "<%s> end", me);
  return same;
}

// Records are equal when they have the same members present and those members are equal. A value
// whose presence bit is clear is not looked at, so leftovers in such a field make no difference.
Boolean bcmCmpSecMechParm(const BCM_SecMechParm *pParm1, const BCM_SecMechParm *pParm2) {
  const char *me = "bcmCmpSecMechParm";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pParm1 == nullptr) return refused(me, "pParm1");
  if (pParm2 == nullptr) return refused(me, "pParm2");
  printSecMechParm(pParm1);
  printSecMechParm(pParm2);
  const uint16_t m = pParm1->bit_mask;
  // Once the masks agree, testing one mask covers both records. Each step below runs only while
  // same still holds, so the first difference decides.
  bool same = m == pParm2->bit_mask;
  // q is compared as a number and not as text, so "0.5" and "0.50" are equal. The terminated
  // copies are needed because strtod reads up to a NUL.
  if (same && (m & BCM_mPreference_present)) {
    char q1[kBcmSecQValueLen], q2[kBcmSecQValueLen];
    bcmsipmsg::copyCut(q1, sizeof(q1), pParm1->mPreference, qLen(*pParm1));
    bcmsipmsg::copyCut(q2, sizeof(q2), pParm2->mPreference, qLen(*pParm2));
    float f1 = static_cast<float>(strtod(q1, nullptr));
    float f2 = static_cast<float>(strtod(q2, nullptr));
    // strtod also accepts the text "nan"; such a q equals nothing, not even itself.
    same = !std::isnan(f1) && !std::isnan(f2) && f1 == f2;
  }
  if (same && (m & BCM_mAlgorithm_present)) same = pParm1->mAlgorithm == pParm2->mAlgorithm;
  if (same && (m & BCM_mProtocol_present)) same = pParm1->mProtocol == pParm2->mProtocol;
  if (same && (m & BCM_mMode_present)) same = pParm1->mMode == pParm2->mMode;
  if (same && (m & BCM_mEncryptAlgorithm_present))
    same = pParm1->mEncryptAlgorithm == pParm2->mEncryptAlgorithm;
  if (same && (m & BCM_mSpi_c_present)) same = pParm1->mSpi_c == pParm2->mSpi_c;
  if (same && (m & BCM_mSpi_s_present)) same = pParm1->mSpi_s == pParm2->mSpi_s;
  if (same && (m & BCM_mPort_c_present)) same = pParm1->mPort_c == pParm2->mPort_c;
  if (same && (m & BCM_mPort_s_present)) same = pParm1->mPort_s == pParm2->mPort_s;
  ULOG(APP, DEB1, "<%s> end", me);
  return same ? uTrue : uFalse;
}
