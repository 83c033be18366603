/*
 * Builds the registrar's answer to a REGISTER from the binding. sipRegMakeResponse creates the
 * message on the transaction kept in the binding and then fills it by code: a 200 through
 * make200Response, a 401 through make401Response, a 423 with Min-Expires, other codes with nothing
 * more. The message is handed to the caller unsent, and only on success. A header that cannot be
 * added is logged where that is checked and does not fail the answer. Building a 200 is not
 * read-only: it can rewrite the binding's stored contact and remove stale ids from the aor's
 * record.
 */
#include "sip/SipRegCore/SipRegRsp.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/Util/ULog.h"
#include "base/Util/UStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegAuth.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegUtil.h"

namespace {

constexpr uint32_t kContactLen = 1024;
// Has to equal the length of an entry of mAssocUriList: addAssocUri takes a reference to an array
// of exactly this size, so a mismatch does not compile.
constexpr uint32_t kAssocLen = 128;

// Length of a field that may fill its array without a terminator; int because it also serves as
// the precision of "%.*s".
template <size_t N>
int sipRegRspLenOf(const char (&field)[N]) {
  return static_cast<int>(strnlen(field, N));
}

// The value points at text itself, so text must live until the call that uses the value has
// returned. The length leaves out the terminator.
SipMsgHdrValue hv(char *text) {
  SipMsgHdrValue v;
  v.mValue = text;
  v.mLength = static_cast<uint32_t>(strlen(text));
  return v;
}

// "%s;expires=%d" of a binding's stored contact, added in front of the Contact values.
void addContact(SipMsgId rsp, const SipRegBindCtx *b) {
  if (b->contact[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "contact");
    return;
  }
  // The stored contact whole, and its parameter after it.
  char line[sizeof(b->contact) + sizeof(";expires=-2147483648")];
  // The buffer holds the worst case: a contact filling its whole array, 9 characters of
  // ";expires=", 11 of the longest int and the terminator.
  UCutText(line, sizeof(line))
      .add(b->contact, static_cast<size_t>(sipRegRspLenOf(b->contact)))
      .add(";expires=", 9)
      .addInt(static_cast<int>(b->expires));
  SipMsgHdrValue v = hv(line);
  const SipRtn rc = sipMsgAddHdrValue(rsp, "Contact", v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN,
         "bindId:0x%lx) FAIL sipMsgAddHdrValue(rtn:%s Contact sipHdrVal.mValue:%s "
         "sipHdrVal.mLength:%d)",
         b->bindId, STR_SipRtn(rc), line, static_cast<int>(v.mLength));
  }
}

// The decorated text, cut to the field.
void setContact(SipRegBindCtx *b, const std::string &text) {
  // Overwrites the contact in the binding, so later answers, including those to other bindings of
  // the same aor, show the decorated text.
  const size_t n = text.size() < sizeof(b->contact) - 1 ? text.size() : sizeof(b->contact) - 1;
  memcpy(b->contact, text.data(), n);
  b->contact[n] = '\0';
}

// The binding's own contact with its GRUU parameters, when the UE and the registrar both use
// GRUU and the contact names its instance.
void decorateGruu(SipRegBindCtx *b) {
  const SipRegParm &parm = SipRegEntity::sInstance->mRcParm;
  // 8 is the bit sipRegInitBindCtx sets when the Contact carries +sip.instance. sInstance is used
  // unchecked because make200Response has already tested it.
  if (!(b->contactInfoFlag & 8) || !b->flags.isGruuSupport || !parm.mUseGruu) return;
  char aor[kSipRegKeyLen];
  snprintf(aor, sizeof(aor), "%.*s", sipRegRspLenOf(b->aor), b->aor);
  ULOG(LIBPS, DEB3, "bindId:0x%lx) aor[%s] : Set GRUU", b->bindId, aor);
  char contact[kContactLen];
  snprintf(contact, sizeof(contact), "%.*s", sipRegRspLenOf(b->contact), b->contact);
  // The parameters of an earlier 200 OK would repeat: start from the bare contact.
  sipRegStripGruuParams(contact);
  char uuid[kSipRegInsIdLen] = {0};
  // Without a usable instance value the stored contact stays as it is; the stripping above touched
  // only the local copy.
  if (sipRegUtilGetSipInsValue(contact, uuid) != uTrue || uuid[0] == '\0') return;
  static char pGruu[kSipRegGruuTextLen], tGruu[kSipRegGruuTextLen];
  pGruu[0] = tGruu[0] = '\0';
  const bool pOk = sipRegUtilSetPGruuValue(aor, uuid, pGruu) == uTrue;
  const bool tOk = parm.mUseTempGruu && sipRegUtilSetTGruuValue(aor, uuid, tGruu) == uTrue;
  const size_t cl = strlen(contact), pl = strlen(pGruu), tl = strlen(tGruu);
  // With temporary GRUUs on, both texts are needed, and if either fails the contact is left alone;
  // with them off the public one is enough. A sum that is too long also changes nothing: 700 + 200
  // + 150 is 1050, not below 1024.
  if (parm.mUseTempGruu && pOk && tOk) {
    ULOG(LIBPS, DEB3, "SET GRUU : contact(%s) Pgruu(%s) Tgruu(%s) tContact(%s) contactSize[%d]",
         contact, pGruu, tGruu, contact, static_cast<int>(cl + pl + tl));
    if (cl + pl + tl < kContactLen) {
      setContact(b, std::string(contact) + ";" + pGruu + ";" + tGruu);
    }
  } else if (!parm.mUseTempGruu && pOk) {
    ULOG(LIBPS, DEB3, "SET GRUU : contact(%s) Pgruu(%s) tContact(%s) contactSize[%d]", contact,
         pGruu, contact, static_cast<int>(cl + pl));
    if (cl + pl < kContactLen) setContact(b, std::string(contact) + ";" + pGruu);
  }
}

void addAssocUri(SipMsgId rsp, const SipRegBindCtx *b, const char (&uri)[kAssocLen]) {
  static char text[kAssocLen];
  const size_t len = static_cast<size_t>(sipRegRspLenOf(uri));
  // An entry already in name-addr form is taken as it is; a bare sip:a@h becomes <sip:a@h>.
  if (uri[0] == '<') {
    UCutText(text, sizeof(text)).add(uri, len);
  } else {
    UCutText(text, sizeof(text)).add("<", 1).add(uri, len).add(">", 1);
  }
  SipMsgHdrValue v = hv(text);
  const SipRtn rc = sipMsgAddHdrValue(rsp, "P-Associated-URI", v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN,
         "FAIL sipMsgAddHdrValue(bindId:0x%lx rtn:%s P-Associated-URI sipHdrVal.mValue:%s "
         "sipHdrVal.mLength:%d)",
         b->bindId, STR_SipRtn(rc), text, static_cast<int>(v.mLength));
  } else {
    ULOG(LIBPS, DEB3, "sipMsgAddHdrValue P-Associated-URI sipHdrVal.mValue:%s)", text);
  }
}

void addAssocUris(SipMsgId rsp, const SipRegBindCtx *b) {
  const SipRegAssocUriList &l = b->assocUriList;
  if (l.mAssocUriCnt == 0) return;
  // Read from the segment: never past the ten entries.
  uint32_t cnt = l.mAssocUriCnt;
  if (cnt > kSipRegMaxAssocUri) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid mAssocUriCnt(%u)", b->bindId, cnt);
    cnt = kSipRegMaxAssocUri;
  }
  // An index out of range means no default: the loop then skips nothing for it, and the block
  // after the loop adds nothing.
  uint32_t def = l.mDefaultAorIdx;
  if (def >= kSipRegMaxAssocUri) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid mDefaultAorIdx(%u)", b->bindId, def);
    def = kSipRegMaxAssocUri;  // none
  }
  for (uint32_t i = 0; i < cnt; ++i) {
    if (i == def || l.mAssocUriList[i][0] == '\0') continue;
    addAssocUri(rsp, b, l.mAssocUriList[i]);
  }
  // The default goes in last because a value is added in front of those already there, so it ends
  // up first. With three entries and default 1, the calls are made for 0, 2, 1 and the message
  // reads 1, 2, 0.
  if (def < kSipRegMaxAssocUri && l.mAssocUriList[def][0] != '\0') {
    addAssocUri(rsp, b, l.mAssocUriList[def]);
  }
}

void addOne(SipMsgId rsp, const SipRegBindCtx *b, const char *header, const char *text,
            int textLen) {
  static char buf[256];
  UCutText(buf, sizeof(buf)).add(text, static_cast<size_t>(textLen));
  SipMsgHdrValue v = hv(buf);
  const SipRtn rc = sipMsgAddHdrValue(rsp, header, v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN,
         "FAIL sipMsgAddHdrValue(bindId:0x%lx rtn:%s %s sipHdrVal.mValue:%s "
         "sipHdrVal.mLength:%d)",
         b->bindId, STR_SipRtn(rc), header, buf, static_cast<int>(v.mLength));
  }
}

}  // namespace

// Works in place and removes each occurrence of both parameters, matching their names
// case-sensitively. <sip:a@h>;pub-gruu="x;y";q=1 becomes <sip:a@h>;q=1: the ';' inside the quotes
// does not end the value.
void sipRegStripGruuParams(char *contact) {
  for (const char *name : {";pub-gruu=", ";temp-gruu="}) {
    char *at;
    // Searches from the start again after each removal; the text gets shorter every time, so the
    // loop ends.
    while ((at = strstr(contact, name)) != nullptr) {
      char *end = at + strlen(name);
      if (*end == '"') {
        ++end;
        while (*end != '\0' && *end != '"') {
          // An escaped character is stepped over together with its backslash, but never the
          // terminator. If the closing quote is missing, everything to the end of the text is
          // removed.
          if (*end == '\\' && end[1] != '\0') ++end;
          ++end;
        }
        if (*end == '"') ++end;
      } else {
        while (*end != '\0' && *end != ';') ++end;
      }
      // The ranges overlap, hence memmove; the extra byte carries the terminator along.
      memmove(at, end, strlen(end) + 1);
    }
  }
}

Boolean make200Response(SipRegBindCtx *pBinding, SipMsgId rspMsgId) {
  if (pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    return uFalse;
  }
  if (rspMsgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return uFalse;
  const SipRegParm &parm = ent->mRcParm;
  const unsigned long id = pBinding->bindId;
  const bool dereg = pBinding->flags.isDeregistering != 0;
  char aor[kSipRegKeyLen];
  UCutText(aor, sizeof(aor)).add(pBinding->aor, static_cast<size_t>(sipRegRspLenOf(pBinding->aor)));

  SipRegAor2Bind *rec = nullptr;
  // A binding being removed may find its aor record already gone, and its 200 is still a valid
  // answer without contacts. For any other binding a missing record is a failure, and
  // sipRegMakeResponse then deletes the message.
  if (sipRegGetAor2Bind(aor, pBinding->clustId, &rec) != uTrue || rec == nullptr) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegGetAor2Bind(aor:%s clustId:%d)", id, aor,
         pBinding->clustId);
    return dereg ? uTrue : uFalse;
  }
  ULOG(LIBPS, DEB3, "bindId:0x%lx) aor[%s] bindCnt(%d)", id, aor, rec->mBindCnt);

  // The binding's own contact is listed even before it has reached Registered, while the others
  // below must have reached it. Deregistering does not suppress it here; only the state decides.
  const SipRegBindState st = pBinding->bindState;
  if (st == sipRegBindState_Registering || st == sipRegBindState_Authenticated ||
      st == sipRegBindState_Registered) {
    decorateGruu(pBinding);
    addContact(rspMsgId, pBinding);
  }
  // The slots are copied first: removing a stale id changes the record.
  SipRegBindId slots[kSipRegMaxBindPerKey];
  // rec is not read after this point, since sipRegDeleteAorHash below may change it.
  memcpy(slots, rec->mBindList, sizeof(slots));
  for (SipRegBindId other : slots) {
    if (dereg) break;
    // Passes over empty slots, the binding's own id, whose contact was handled above, and the
    // binding it replaces, which would otherwise be listed beside its successor.
    if (other == 0 || other == pBinding->bindId || other == pBinding->replaceBindId) continue;
    SipRegBindCtx *ob = nullptr;
    if (sipRegFindBindCtx(other, &ob) != uTrue || ob == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx)", static_cast<unsigned long>(other));
      // The record still names a binding that no longer exists; the id is taken out here so that
      // later answers do not meet it again.
      sipRegDeleteAorHash(other, aor, pBinding->clustId);
      continue;
    }
    if (ob->bindState == sipRegBindState_Registered) addContact(rspMsgId, ob);
  }
  // Also sent when deregistering, unlike Path and Service-Route below.
  if (parm.mSupportAssocUri) addAssocUris(rspMsgId, pBinding);
  if (dereg) return uTrue;
  if (parm.mSupportPath && pBinding->pathList[0] != '\0') {
    addOne(rspMsgId, pBinding, "Path", pBinding->pathList, sipRegRspLenOf(pBinding->pathList));
  }
  if (parm.mSupportServiceRoute && parm.mServiceRte[0] != '\0') {
    addOne(rspMsgId, pBinding, "Service-Route", parm.mServiceRte, sipRegRspLenOf(parm.mServiceRte));
  }
  return uTrue;
}

// *pRspMsgId is written only on the successful return, so a caller must not use it after uFalse.
Boolean sipRegMakeResponse(SipRegBindCtx *pBinding, uint16_t rspCode, SipMsgId *pRspMsgId) {
  if (pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    return uFalse;
  }
  const unsigned long id = pBinding->bindId;
  if (id == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (pBinding->reqTrsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return uFalse;
  }
  if (pRspMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pRspMsgId");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return uFalse;
  SipMsgId rsp = 0;
  const SipRtn rc = sipTrsMakeResponse(ent->mSipEntity, rspCode, pBinding->reqTrsId, &rsp, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipTrsMakeResponse(bindId:0x%lx rtn:%s rspCode:%d trsId:0x%lx)", id,
         STR_SipRtn(rc), rspCode, static_cast<unsigned long>(pBinding->reqTrsId));
    return uFalse;
  }
  // A success without a message id counts as a failure; there is nothing to delete.
  if (rsp == 0) return uFalse;
  switch (rspCode) {
    case 200:
      if (make200Response(pBinding, rsp) != uTrue) {
        ULOG(LIBPS, MIN, "FAIL make200Response(bindId:0x%lx)", id);
        // The message belongs to this function until it is handed out, so a failed fill has to
        // delete it or it would leak.
        sipMsgDelete(rsp);
        return uFalse;
      }
      break;
    case 401:
      if (make401Response(pBinding, rsp) != uTrue) {
        ULOG(LIBPS, MIN, "FAIL make401Response(bindId:0x%lx)", id);
        sipMsgDelete(rsp);
        return uFalse;
      }
      break;
    // Tells the UE the shortest expiry it may ask for: with minRegiExpires at 60 the header reads
    // Min-Expires: 60. Sixteen bytes hold any int with its sign and terminator.
    case 423: {
      char text[16];
      snprintf(text, sizeof(text), "%d", static_cast<int>(pBinding->minRegiExpires));
      sipMsgAddHdrValue(rsp, "Min-Expires", hv(text), uFalse);
      break;
    }
    default:
      break;
  }
  *pRspMsgId = rsp;
  return uTrue;
}
