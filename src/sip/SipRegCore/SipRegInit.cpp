/*
 * Turns a REGISTER into the contents of a binding slot that was already taken, and later stores
 * the user's authentication vectors in it. sipRegInitBindCtx reads the headers into strings of its
 * own first, then writes the binding, and as its last step enters the binding under its aor.
 * sipRegSetAuthBindCtx is called per vector; it checks the position, the texts and the parts the
 * algorithm needs before the copy. Both expect a non-zero bindId in the context, and the first
 * also takes clustId and replaceBindId from it. Expiry limits and the Path switch come from the
 * parameters of SipRegEntity::sInstance.
 */
#include "sip/SipRegCore/SipRegInit.h"

#include <strings.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "base/Util/UStr.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegBkp.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegUtil.h"

// The binding's texts a REGISTER fills are rows of the table of peers' values.
static_assert(sizeof(SipRegBindCtx::contact) == sippeer::kRegContact &&
                  sizeof(SipRegBindCtx::sipCallId) == sippeer::kRegCallId &&
                  sizeof(SipRegBindCtx::canContact) == sippeer::kRegKey &&
                  sizeof(SipRegBindCtx::aor) == sippeer::kRegKey &&
                  sizeof(SipRegBindCtx::prid) == sippeer::kRegKey &&
                  sizeof(SipRegBindCtx::pathList) == sippeer::kRegPathList,
              "SipRegBindCtx against the table of peers' values");

namespace {

// Bits of contactInfoFlag. decorateGruu in SipRegRsp.cpp tests kCInfoInstance as the plain number
// 8, so renumbering these here alone would attach the GRUU parameters to the wrong contacts.
constexpr uint32_t kCInfoQ = 0x01;
constexpr uint32_t kCInfoSigcomp = 0x02;
constexpr uint32_t kCInfoRegId = 0x04;
constexpr uint32_t kCInfoInstance = 0x08;
constexpr uint32_t kCInfoDeviceId = 0x10;

// A raw header value as a text of its own (values are not terminated in the message).
bool rawValue(SipMsgId msgId, const char *header, unsigned int idx, std::string *out) {
  // An absent header and an empty value both give false, and *out then keeps its old text; callers
  // that reuse a string clear it beforehand.
  SipMsgHdrValue v;
  if (sipMsgGetHdrValue(msgId, header, &v, idx) != sipRtn_OK || v.mValue == nullptr ||
      v.mLength == 0) {
    return false;
  }
  out->assign(v.mValue, v.mLength);
  return true;
}

// Cut to the field without splitting a character: the intake refused what is not UTF-8, and a
// cut text stays what a row's text column holds.
template <size_t N>
void copyCut(char (&dst)[N], const std::string &src) {
  // N - 1 leaves room for a terminator, and the whole rest of the field is zeroed so nothing of a
  // longer earlier text remains. Two ASCII letters and a two-byte character going into a 4-byte
  // field would be split at byte 3, so n is 2 and the last two bytes become zero. A char pointer
  // argument becomes a temporary string first, so the source is read before dst is written.
  const size_t n = uStrUtf8Cut(src.data(), src.size(), N - 1);
  memcpy(dst, src.data(), n);
  memset(dst + n, 0, N - n);
}

// Log helper: a null pointer must not reach a %s, and an empty text would be hard to see in the
// log.
const char *orNull(const char *s) { return s != nullptr && s[0] != '\0' ? s : "null"; }
const char *boolText(bool b) { return b ? "uTrue" : "uFalse"; }

// The Contact text without its expires header parameter; everything else, the URI inside <...>
// with all its parameters above all, stays as received (RFC 3261 20.10). Written into *out, whose
// storage a caller keeps from one REGISTER to the next.
void withoutExpires(const std::string &contact, std::string *out) {
  // First finds where the header parameters begin, then copies them piece by piece. From "A"
  // <sip:a@h;expires=5>;expires=60;q=0.5 the copy starts as everything up to and including '>',
  // the piece ;expires=60 is dropped and ;q=0.5 is appended; the expires inside the brackets is
  // part of the URI and stays.
  size_t at = 0;
  bool quoted = false;
  size_t lt = std::string::npos;
  for (size_t i = 0; i < contact.size() && lt == std::string::npos; i++) {
    // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
    // the display name and a '<' in the name is not taken for the start of the URI.
    if (contact[i] == '\\' && quoted) {
      i++;
    } else if (contact[i] == '"') {
      quoted = !quoted;
    } else if (contact[i] == '<' && !quoted) {
      lt = i;
    }
  }
  if (lt != std::string::npos) {
    size_t gt = contact.find('>', lt);
    // A bracket that never closes gives no point where header parameters start, so the text is
    // kept whole.
    if (gt == std::string::npos) {
      out->assign(contact);
      return;
    }
    at = gt + 1;
  } else {
    // Without brackets, parameters after the first ';' belong to the header and not to the URI, so
    // sip:a@h;expires=60 becomes sip:a@h.
    at = contact.find(';');
    if (at == std::string::npos) {
      out->assign(contact);
      return;
    }
  }
  out->assign(contact, 0, at);
  while (at < contact.size()) {
    // One ";name[=value]" piece, a quoted value kept whole.
    size_t end = at + 1;
    quoted = false;
    while (end < contact.size() && (quoted || contact[end] != ';')) {
      if (contact[end] == '\\' && quoted)
        end++;
      else if (contact[end] == '"')
        quoted = !quoted;
      end++;
    }
    // A backslash as the very last character of an unclosed quoted value moves end one past the
    // size; it is brought back before it serves as a bound.
    if (end > contact.size()) end = contact.size();
    // Blanks around the name are allowed and case is ignored, so "; Expires = 60" is dropped. The
    // length test comes first so that a longer name such as expires2 is kept.
    size_t n = at + 1;
    while (n < end && (contact[n] == ' ' || contact[n] == '\t')) n++;
    size_t e = n;
    while (e < end && contact[e] != '=' && contact[e] != ' ' && contact[e] != '\t') e++;
    if (e - n != 7 || strncasecmp(contact.c_str() + n, "expires", 7) != 0)
      out->append(contact, at, end - at);
    // end is at least at + 1, so each round moves forward; it rests on the next ';' or on the end
    // of the text.
    at = end;
  }
}

}  // namespace

// Refusals up to the CSeq check leave the context untouched. The two later ones, a Path list that
// is too long and a failed entry under the aor, leave it partly filled, so after a failure its
// contents mean nothing.
Boolean sipRegInitBindCtx(SipRegBindCtx *pBindCtx, const char *aor, SipContactValue *pContactVal,
                          const char *canContact, const char *prid, SipMsgId msgId, SipTrsId trsId,
                          Boolean usePrid) {
  if (pBindCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBindCtx");
    return uFalse;
  }
  if (pBindCtx->bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (aor == nullptr || aor[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "aor");
    return uFalse;
  }
  if (pContactVal == nullptr || canContact == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pContactVal == nullptr ? "pContactVal" : "canContact");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return uFalse;
  const SipRegBindId bindId = pBindCtx->bindId;

  // Kept from one REGISTER to the next: the texts reuse their storage (the process has one
  // thread).
  static std::string orig, changed, from, callId, ua, joined, v;
  // clear() keeps the storage. It is also needed for correctness: rawValue leaves its output alone
  // when a header is missing, so the log below would otherwise show the User-Agent of an earlier
  // REGISTER.
  for (std::string *t : {&orig, &changed, &from, &callId, &ua, &joined, &v}) t->clear();
  if (!rawValue(msgId, "Contact", 0, &orig)) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetHdrValue(Contact)");
    return uFalse;
  }
  ULOG(LIBPS, INFO, "orig Contact(%s/%d)", orig.c_str(), static_cast<int>(orig.size()));
  uint32_t info = 0;
  // Searched in the whole text, URI included, because comp is a URI parameter; the lookups for
  // reg-id and +sip.instance below see header parameters only. The match is case-sensitive.
  if (orig.find("comp=sigcomp") != std::string::npos) info |= kCInfoSigcomp;
  // Header parameters of the value (RFC 5626, RFC 3840): never text in its URI or display name.
  const SipMsgHdrValue value = {&orig[0], static_cast<uint32_t>(orig.size())};
  if (sipMsgHdrParam(value, "reg-id").mValue != nullptr) info |= kCInfoRegId;
  if (sipMsgHdrParam(value, "+sip.instance").mValue != nullptr) info |= kCInfoInstance;
  if (orig.find("deviceID") != std::string::npos) info |= kCInfoDeviceId;

  SipContactValue typed;
  memset(&typed, 0, sizeof(typed));
  if (sipMsgGetValue(msgId, sipMsgPDU_Contact, &typed, sizeof(typed), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(sipMsgPDU_Contact)");
    return uFalse;
  }
  // The typed value is read just to learn whether q was present; the number stored in qval comes
  // from the caller's pContactVal.
  if (typed.bit_mask & SipContactValue_q_present) info |= kCInfoQ;
  // The binding keeps the contact as received (the text read above) without its expires
  // parameter.
  withoutExpires(orig, &changed);
  ULOG(LIBPS, INFO, "changed Contact(%s/%d)", changed.c_str(), static_cast<int>(changed.size()));

  // From, Call-ID and CSeq are required, and lacking one refuses the REGISTER. User-Agent,
  // Supported and Path may be absent.
  if (!rawValue(msgId, "From", 0, &from)) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetHdrValue(From)");
    return uFalse;
  }
  if (!rawValue(msgId, "Call-ID", 0, &callId)) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetHdrValue(Call-ID)");
    return uFalse;
  }
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(CSeq)");
    return uFalse;
  }
  const bool hasUa = rawValue(msgId, "User-Agent", 0, &ua);
  if (!hasUa) ULOG(LIBPS, INFO, "no sipMsgGetHdrValue(User-Agent)");
  const bool gruu = sipRegCheckPrmFromHeader(msgId, "Supported", "gruu") == uTrue;

  ULOG(LIBPS, INFO, "================ binding init data ===================");
  ULOG(LIBPS, INFO, "-bindId(0x%lx)", static_cast<unsigned long>(bindId));
  ULOG(LIBPS, INFO, "-clustId(%d)", pBindCtx->clustId);
  ULOG(LIBPS, INFO, "-instId(%d)", pBindCtx->instId);
  ULOG(LIBPS, INFO, "-aor(%s)", aor);
  ULOG(LIBPS, INFO, "-canContact(%s)", orNull(canContact));
  ULOG(LIBPS, INFO, "-contact(%s)", orNull(changed.c_str()));
  ULOG(LIBPS, INFO, "-contactInfo(0x%x)", info);
  ULOG(LIBPS, INFO, "-qval(%3.2f)", static_cast<double>(pContactVal->mQ));
  ULOG(LIBPS, INFO, "-from(%s)", orNull(from.c_str()));
  ULOG(LIBPS, INFO, "-callId(%s)", orNull(callId.c_str()));
  ULOG(LIBPS, INFO, "-cseq(%d)", static_cast<int>(cseq.mCount));
  ULOG(LIBPS, INFO, "-uaInfo(%s)", orNull(ua.c_str()));
  ULOG(LIBPS, INFO, "-prid(%s)", orNull(prid));
  ULOG(LIBPS, INFO, "-usePrid(%s)", boolText(usePrid == uTrue));
  ULOG(LIBPS, INFO, "-trsId(%d)", static_cast<int>(trsId));
  ULOG(LIBPS, INFO, "-gruuSupport(%s)", boolText(gruu));

  // From here on the binding is written. uaInfo, prid, pathList and the two flags are set only
  // when there is something to set and are not cleared otherwise, so what the slot held in them
  // before the call would remain.
  SipRegBindCtx &c = *pBindCtx;
  copyCut(c.aor, aor);
  copyCut(c.canContact, canContact);
  copyCut(c.contact, changed);
  c.contactInfoFlag = info;
  c.qval = pContactVal->mQ;
  copyCut(c.fromUri, from);
  copyCut(c.sipCallId, callId);
  c.cseq = cseq.mCount;
  if (hasUa) copyCut(c.uaInfo, ua);
  if (prid != nullptr) copyCut(c.prid, prid);
  if (usePrid == uTrue) c.flags.usePrid = 1;
  if (gruu) c.flags.isGruuSupport = 1;
  gettimeofday(&c.timeInfo.initRegiTime, nullptr);
  // sipRegMakeResponse builds the answer on this transaction and refuses a binding where it is
  // zero.
  c.reqTrsId = trsId;
  c.bindState = sipRegBindState_Null;
  // The limits are copied into the binding; a 423 answer later takes its Min-Expires from this
  // copy and not from the registrar's parameters.
  c.defaultRegiExpires = ent->mRcParm.mDefaultRegiExpires;
  c.minRegiExpires = ent->mRcParm.mMinRegiExpires;
  c.maxRegiExpires = ent->mRcParm.mMaxRegiExpires;

  if (ent->mRcParm.mSupportPath) {
    unsigned int cnt = 0;
    if (sipMsgGetHdrValueCount(msgId, "Path", &cnt) == sipRtn_OK && cnt != 0) {
      ULOG(LIBPS, DEB3, "bindId:0x%lx) pathCnt:%d", static_cast<unsigned long>(bindId),
           static_cast<int>(cnt));
      joined.clear();
      for (unsigned int i = 0; i < cnt; ++i) {
        // An unreadable or empty Path value is skipped before the separator is added, so it leaves
        // no stray comma. The order of the headers is kept.
        if (!rawValue(msgId, "Path", i, &v)) continue;
        if (!joined.empty()) joined += ", ";
        joined += v;
        // Refused rather than cut: the list is sent back in the 200 OK, and a shortened one would
        // name a different or broken route. A list of exactly sizeof(pathList) - 1 characters
        // still fits with its terminator.
        if (joined.size() > sizeof(c.pathList) - 1) {
          ULOG(APP, MIN, "bindId:0x%lx) path list size(%d) is more than buffer size(%d)",
               static_cast<unsigned long>(bindId), static_cast<int>(joined.size()),
               static_cast<int>(sizeof(c.pathList)));
          return uFalse;
        }
      }
      copyCut(c.pathList, joined);
      ULOG(LIBPS, INFO, "bindId:0x%lx) path list (%s)", static_cast<unsigned long>(bindId),
           c.pathList);
    }
  }

  // Last on purpose, so that no failure above leaves an entry for a slot the caller is about to
  // give back. The key is the stored c.aor, possibly cut, because make200Response looks the record
  // up by that same field.
  if (sipRegInsertAorHash(bindId, c.aor, c.clustId, c.replaceBindId) != uTrue) {
    char shownAor[kSipUriKeyShownLen];
    ULOG(APP, MAJ, "bindId:0x%lx) FAIL sipRegInsertAorHash(aor[%s])",
         static_cast<unsigned long>(bindId),
         sipUriKeyShown(c.aor, strnlen(c.aor, sizeof(c.aor)), shownAor, sizeof(shownAor)));
    return uFalse;
  }
  return uTrue;
}

// Refusals up to the check of texts and lengths change nothing in the binding. Those in the switch
// on the algorithm come after the count, the current index and possibly prid have been written,
// and only the vector itself is then left out.
Boolean sipRegSetAuthBindCtx(SipRegBindCtx *pBindCtx, SipAuthInfo *pAuthInfo, int32_t nNumItem,
                             int32_t nNumberAuthItem) {
  if (pBindCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBindCtx");
    return uFalse;
  }
  if (pBindCtx->bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (pAuthInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pAuthInfo");
    return uFalse;
  }
  if (pAuthInfo->mPrid[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "pAuthInfo->mPrid");
    return uFalse;
  }
  const unsigned long bindId = static_cast<unsigned long>(pBindCtx->bindId);
  char text[1024];
  ULOG(LIBPS, DEB3, "bindId:0x%lx) authentication info.(%s) AuthItem[%d/%d]", bindId,
       STR_SipAuthInfo(pAuthInfo, text, sizeof(text)), nNumItem + 1, nNumberAuthItem);
  // Together with the range check below this gives 0 <= nNumItem < nNumberAuthItem <=
  // kSipRegMaxAuthItem, so the index stays inside mAuthInfo and the count is at least 1. Items
  // count from 0: item 1 of 2 is accepted, item 2 of 2 is refused and logged as [3/2].
  if (nNumItem >= nNumberAuthItem) {
    ULOG(APP, MIN, "bindId:0x%lx) invalid auth. AuthItem is overed [%d/%d]", bindId, nNumItem + 1,
         nNumberAuthItem);
    return uFalse;
  }
  // A binding holds five vectors; anything else would write past them or leave a count the
  // challenge would walk past.
  if (nNumItem < 0 || nNumberAuthItem > static_cast<int32_t>(kSipRegMaxAuthItem)) {
    ULOG(APP, MIN, "bindId:0x%lx) invalid auth. AuthItem is out of range [%d/%d]", bindId,
         nNumItem + 1, nNumberAuthItem);
    return uFalse;
  }
  // Texts and lengths past their arrays never reach the segment.
  const char *fault = sipRegAuthInfoFault(pAuthInfo);
  if (fault != nullptr) {
    ULOG(APP, MIN, "bindId:0x%lx) invalid auth. param (%s)", bindId, fault);
    return uFalse;
  }
  SipMultiAuthInfo &m = pBindCtx->multiAuthInfo;
  m.mAuthItemNum = static_cast<int8_t>(nNumberAuthItem);
  // Each call that gets this far goes back to the first vector, so adding one while a later vector
  // is in use restarts the sequence.
  m.mCurrAuthItem = 0;
  // The prid that came with the vectors wins over the one stored from the REGISTER. The copy reads
  // a full field's length from mPrid, which must therefore be no shorter than the binding's prid,
  // and the last byte is then forced to zero.
  if (strncmp(pBindCtx->prid, pAuthInfo->mPrid, sizeof(pBindCtx->prid)) != 0) {
    ULOG(APP, INFO, "bindId:0x%lx different prid(%.*s/%s)", bindId,
         static_cast<int>(strnlen(pBindCtx->prid, sizeof(pBindCtx->prid))), pBindCtx->prid,
         pAuthInfo->mPrid);
    memcpy(pBindCtx->prid, pAuthInfo->mPrid, sizeof(pBindCtx->prid));
    pBindCtx->prid[sizeof(pBindCtx->prid) - 1] = '\0';
  }
  // Only references are taken here; a union member is read once the switch has matched it to mAlg.
  const auto &aka = pAuthInfo->u.digestAKA;
  const auto &zq = pAuthInfo->u.digestMD5ZQ;
  // Each algorithm must bring what its check of the user's answer needs: a password for MD5,
  // authentication info and Xres for AKA, a nonce and a response for MD5_ZQ. An algorithm not
  // listed is refused.
  switch (pAuthInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      if (pAuthInfo->u.digestMD5.u.mPasswd[0] == '\0') {
        ULOG(APP, MIN, "bindId:0x%lx) invalid auth. param (no password)", bindId);
        return uFalse;
      }
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
      if (aka.mAuthInfoLen == 0 || aka.mXresLen == 0) {
        ULOG(APP, MIN, "bindId:0x%lx) invalid auth. param (no authInfo or no Xres)", bindId);
        return uFalse;
      }
      break;
    case sipDigestAlg_MD5_ZQ:
      if (zq.mNonceLen == 0 || zq.mResponse[0] == '\0') {
        ULOG(APP, MIN, "bindId:0x%lx) invalid auth. param (no Nonce or no Response)", bindId);
        return uFalse;
      }
      break;
    default:
      return uFalse;
  }
  m.mAuthInfo[nNumItem] = *pAuthInfo;
  return uTrue;
}
