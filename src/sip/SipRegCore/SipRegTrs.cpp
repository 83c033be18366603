/*
 * Connects the SIP stack's transactions to the binding state machine. An arriving REGISTER is
 * checked, matched to a binding or given a fresh one, and passed on as an event. The binding's id
 * is kept in the transaction's user pointer, by which later transaction events and traces find the
 * context again. Responses leave through one send function, which also ends the transaction after
 * a final one. A REGISTER that is refused ends its transaction on every path, whether or not the
 * response could be sent.
 */
#include "sip/SipRegCore/SipRegTrs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "base/Util/UStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegBSM.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegFlow.h"
#include "sip/SipRegCore/SipRegInit.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegUtil.h"

namespace {

constexpr uint32_t kKeyLen = kSipRegKeyLen;

// The call with uTrue is a second try, made only when the first is not accepted, so that a
// transaction is not left behind.
void endTrs(SipEntity *ent, SipTrsId trsId) {
  if (ent == nullptr) return;
  if (sipTermTrs(ent, trsId, uFalse) != sipRtn_OK) sipTermTrs(ent, trsId, uTrue);
}

void unusualTrace(SipEntity *ent, const SipTraceInfo &trc) {
  SipUnusualTraceFn fn = nullptr;
  if (ent != nullptr && sipGetUnusualTraceFn(ent, &fn) == sipRtn_OK && fn != nullptr) fn(ent, trc);
}

// Zero means no binding, and also covers a stack that cannot give the pointer.
SipRegBindId bindIdOf(SipEntity *pEntity, SipTrsId trsId) {
  void *p = nullptr;
  if (sipTrsGetTrUserPtr(pEntity, trsId, &p) != sipRtn_OK) return 0;
  return static_cast<SipRegBindId>(reinterpret_cast<uintptr_t>(p));
}

// Stores the id's value in the pointer, not the context's address. A transaction may outlive its
// binding; the lookup by id then fails instead of following a stale pointer.
void setBindId(SipEntity *pEntity, SipTrsId trsId, SipRegBindId id) {
  sipTrsSetTrUserPtr(pEntity, trsId, reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
}

// Method and event numbers agree up to 8. Method 9 has an event of its own outside the sequence,
// so the later ones move down by one: 10 gives 9 and 15 gives 14. Anything else, 0 included, is
// unknown.
uint32_t evtOfMethod(SipMethod m) {
  const uint32_t v = static_cast<uint32_t>(m);
  if (v >= 1 && v <= 8) return v;
  if (v == 9) return sipEvt_PRACK;
  if (v >= 10 && v <= 15) return v - 1;
  return sipEvt_Unknown;
}

// Relies on five consecutive event ids in the order of the transaction events: value 2 gives
// sipEvt_TrsTimeOut + 2, while -1 and 5 give unknown.
uint32_t evtOfTrsEvent(SipTrsEvent e) {
  const int32_t v = static_cast<int32_t>(e);
  return v >= 0 && v <= 4 ? static_cast<uint32_t>(sipEvt_TrsTimeOut + v) : sipEvt_Unknown;
}

// One REGISTER in intake: what it refuses with and how it reports.
struct Intake {
  SipEntity *ent;  // the registrar's stack entity
  SipTrsId trsId;
  SipTraceInfo trc;

  // Ends the transaction without any response, for messages that cannot or must not be answered.
  void drop() {
    endTrs(ent, trsId);
    unusualTrace(ent, trc);
  }
  // ctx null: the request goes to the unusual-message trace.
  void refuse(uint16_t code, const SipRegBindCtx *ctx, uint32_t retryAfter = 0,
              const char *phrase = nullptr) {
    if (ctx != nullptr) {
      // Not tested for null: an Intake is made only after sipRegTrsRecvFn has found the instance.
      SipRegEntity *reg = SipRegEntity::sInstance;
      if (reg->mRegTrcHandler != nullptr) {
        // A copy, so that the binding's user pointer does not stay in the trace data of the
        // intake.
        SipTraceInfo t = trc;
        t.mUserPtr = ctx->userPtr;
        reg->mRegTrcHandler(ctx->bindId, t);
      }
    } else {
      unusualTrace(ent, trc);
    }
    // A final response that was sent has already ended the transaction in sipRegTrsSend; only a
    // failed one leaves that to be done here.
    if (!sipRegTrsSendResponse(trsId, code, retryAfter, phrase)) endTrs(ent, trsId);
  }
};

// The canonical form of a URI into a key buffer; false when it fails or is empty.
bool canonical(SipUri *uri, char *out, Boolean isPort, SipRtn *rc) {
  unsigned int used = 0;
  *rc = sipMsgEncodeSipUri2Canonical(uri, out, kKeyLen, &used, isPort);
  return *rc == sipRtn_OK && out[0] != '\0';
}

// The address of record's key: each spelling RFC 3261 19.1.4 makes equal is one AOR.
bool idKey(const SipUri *uri, char *out, SipRtn *rc) {
  unsigned int used = 0;
  *rc = sipMsgEncodeSipUri2IdKey(uri, out, kKeyLen, &used);
  return *rc == sipRtn_OK && out[0] != '\0';
}

// Any sender can repeat these for every REGISTER: each an outage (the first line, then counts).
UOutage sBindLimit(ulog::APP, ulog::WARN,
                   "REGISTERs refused 403 Too Many Bindings: a user at its bindings' limit");
UOutage sBindFull(ulog::APP, ulog::MAJ, "REGISTERs refused 503: the binding table full");
UOutage sBindFail(ulog::APP, ulog::MAJ, "REGISTERs refused 500: no binding could be made");
UOutage sOtherInst(ulog::APP, ulog::MAJ,
                   "REGISTERs refused 500: the binding is another instance's");

// A binding that could not be made, at MAJ once an outage: its address of record and contact as
// keys show them (a password as "***"); the message's dump at the debug levels holds the rest.
void logBindFail(const char *call, const char *aor, const char *canContact) {
  // Every failure is counted by hit(), but the keys are prepared for the log only when it asks for
  // a line.
  if (!sBindFail.hit()) return;
  char shownAor[kSipUriKeyShownLen];
  char shownContact[kSipUriKeyShownLen];
  ULOG(APP, MAJ, "FAIL %s(aor[%s] canContact[%s])", call,
       sipUriKeyShown(aor, strlen(aor), shownAor, sizeof(shownAor)),
       sipUriKeyShown(canContact, strlen(canContact), shownContact, sizeof(shownContact)));
}

}  // namespace

// Lets each test start with no outage under way, so that its first refusal is logged again.
void sipRegTrsOutagesResetForTest() {
  for (UOutage *o : {&sBindLimit, &sBindFull, &sBindFail, &sOtherInst}) o->resetForTest();
}

// Overwrites the values of ik and ck in a copy, one asterisk per character, so the length and all
// other text stay: ik="ab12" becomes ik="****".
std::string sipRegMaskSentText(const char *text, unsigned int len) {
  std::string out(text, len);
  for (const char *name : {"ik=", "ck="}) {
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
      // Only a parameter name: after a separator.
      if (at > 0 && out[at - 1] != ' ' && out[at - 1] != ',' && out[at - 1] != '\t') continue;
      // Both names are three characters long with their equals sign, so this is the first
      // character of the value.
      size_t v = at + 3;
      const bool quoted = v < out.size() && out[v] == '"';
      if (quoted) ++v;
      // A quoted value runs to its closing quote, or to the end of the text if there is none; an
      // unquoted one ends at a comma or carriage return.
      while (v < out.size() && (quoted ? out[v] != '"' : (out[v] != ',' && out[v] != '\r'))) {
        out[v++] = '*';
      }
    }
  }
  return out;
}

// The message alone is judged first: type, To, Contact, expiry, stored texts, CSeq, Call-ID and
// credentials. Only then are bindings looked up, so a malformed request changes none. Next come
// the checks against the binding found, then a fresh context or an update of the old one, and last
// the state machine. Each refusal returns at once, as its transaction is then over.
void sipRegTrsRecvFn(SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo,
                     char *pEncMsg, uint32_t encMsgLen, void *) {
  SipRegEntity *reg = SipRegEntity::sInstance;
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return;
  }
  // After termination the stack keeps these functions: end what arrives.
  if (reg == nullptr) {
    endTrs(pEntity, trsId);
    return;
  }
  Intake in{reg->mSipEntity, trsId, SipTraceInfo()};
  memset(&in.trc, 0, sizeof(in.trc));
  in.trc.mEncMsg = pEncMsg;
  in.trc.mEncMsgLen = encMsgLen;
  in.trc.mTpInfo = tpInfo;
  in.trc.mIsSend = uFalse;
  in.trc.mIsRetrans = uFalse;

  SipMethod method;
  SipRspCls cls;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetType(msgId:0x%lx)", static_cast<unsigned long>(msgId));
    in.drop();
    return;
  }
  char remote[128], local[128];
  ULOG(LIBPS, DEB0, ">>> SIP message(%s/%s/%d) received (%s --> %s)", STR_SipMethod(method, uTrue),
       STR_SipRspCls(cls), code, STR_SipAddress(&tpInfo.mRemoteAddr, remote, sizeof(remote)),
       STR_SipAddress(&tpInfo.mLocalAddr, local, sizeof(local)));
  if (pEncMsg != nullptr) {
    ULOG(LIBPS, INFO, "<<< SIP MESSAGE RECEIVED >>> \n%.*s", static_cast<int>(encMsgLen), pEncMsg);
  }
  // A response class other than none means the message is a response. It belongs to no
  // registration here, and a response is never answered, so it is dropped.
  if (cls != sipRspCls_none) {
    ULOG(LIBPS, MIN, "invalid SIP message received(%s/%s/%d)", STR_SipMethod(method, uTrue),
         STR_SipRspCls(cls), code);
    in.drop();
    return;
  }
  // The cluster the message arrived on limits the lookups, the binding limit and the table-full
  // test below.
  const uint8_t clustId = tpInfo.mClusterId;
  SipToValue to;
  memset(&to, 0, sizeof(to));
  if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(sipMsgPDU_To)");
    in.refuse(400, nullptr);
    return;
  }
  // The address of record is taken from To, which names whose registration it is; From may name
  // another party registering on its behalf.
  char aor[kKeyLen] = {0};
  SipRtn rc;
  if (!idKey(&to.mUri, aor, &rc)) {
    ULOG(APP, MIN, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s) or aor is null string",
         STR_SipRtn(rc));
    in.refuse(500, nullptr);
    return;
  }
  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  rc = sipMsgGetValue(msgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0);
  if (rc != sipRtn_OK) {
    // A REGISTER without Contact asks for the bindings held; this registrar answers none
    // (docs/DECISIONS.md), and names what it lacks.
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(sipMsgPDU_Contact rtn:%s)", STR_SipRtn(rc));
    in.refuse(400, nullptr, 0, rc == sipRtn_NotExist ? "Missing Contact" : "Bad Contact");
    return;
  }
  const bool star = contact.mSTAR == uTrue;
  if (!sipRegContactRulesHold(msgId, 0, star)) {
    in.refuse(400, nullptr);
    return;
  }
  // Counts as a removal only if an expiry was determined and it is 0; when none is determined the
  // request is treated as a registration.
  int32_t expires = -1;
  const bool dereg = sipRegDetermineExpires(msgId, &expires) == uTrue && expires == 0;
  // A removal (Expires 0, Contact * with it) stores none of its text: a client whose
  // User-Agent is Latin-1 can always de-register. Any other REGISTER may make a binding of its
  // text, so a value the row cannot hold is refused before any binding, and no 200 is answered
  // for a row the database would refuse (docs/OPERATIONS.md, "What a binding row holds"). Of
  // the To, the row keeps the address of record alone (not the display name).
  const char *bad = nullptr;
  if (!dereg) {
    bad = sipRegIllFormedHeader(msgId);
    if (bad == nullptr && !uStrIsUtf8(aor, strlen(aor))) bad = "To";
  }
  if (bad != nullptr) {
    char phrase[64];
    // The status names the header at fault, for example "Bad Contact: not UTF-8".
    snprintf(phrase, sizeof(phrase), "Bad %s: not UTF-8", bad);
    ULOG(LIBPS, MIN, "REGISTER refused: its %s holds octets that are not UTF-8", bad);
    in.refuse(400, nullptr, 0, phrase);
    return;
  }
  // Stays empty for Contact *, which has no URI to put into canonical form.
  char canContact[kKeyLen] = {0};
  if (!star && !canonical(&contact.mUri, canContact, uTrue, &rc)) {
    ULOG(APP, MIN, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s) or canContact is null string)",
         STR_SipRtn(rc));
    in.refuse(500, nullptr);
    return;
  }
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  rc = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(sipMsgPDU_CSeq rtn:%s)", STR_SipRtn(rc));
    in.refuse(400, nullptr);
    return;
  }
  SipMsgHdrValue cid;
  rc = sipMsgGetHdrValue(msgId, "Call-ID", &cid, 0);
  if (rc != sipRtn_OK || cid.mValue == nullptr || cid.mLength == 0) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetHdrValue(Call-ID rtn:%s)", STR_SipRtn(rc));
    in.refuse(400, nullptr);
    return;
  }
  // Cut as the binding stores it (no character split), so a long Call-ID still matches its own
  // binding.
  char callId[kKeyLen];
  // The limit leaves one octet for the terminator added below.
  const size_t callIdLen = uStrUtf8Cut(cid.mValue, cid.mLength, kKeyLen - 1);
  memcpy(callId, cid.mValue, callIdLen);
  callId[callIdLen] = '\0';

  char prid[kKeyLen] = {0};
  Boolean usePrid = uFalse;
  SipAuthorizationValue auth;
  memset(&auth, 0, sizeof(auth));
  rc = sipMsgGetValue(msgId, sipMsgPDU_Authorization, &auth, sizeof(auth), 0);
  // Bounded by the array, as the name may fill it without a terminator.
  const size_t userLen = strnlen(auth.mUserName, sizeof(auth.mUserName));
  // A user name the identity keys cannot hold counts as none.
  if (rc == sipRtn_OK && userLen > 0 && userLen < kKeyLen) {
    // The buffer starts as zeros and the length is below kKeyLen, so the copy is always
    // terminated. A longer name is not cut, since two different names could then become the same
    // key.
    memcpy(prid, auth.mUserName, userLen);
    usePrid = uTrue;
    // A digest response cannot be checked without its algorithm and nonce, so it is refused before
    // it costs a binding. Credentials without a response, as in a first REGISTER that only names
    // its user, pass.
    if ((auth.bit_mask & SipDigestCredential_response_present) && auth.mResponse[0] != '\0') {
      if (!(auth.bit_mask & SipDigestCredential_algorithm_present)) {
        ULOG(APP, MIN, "no algorithm parameter");
        in.refuse(400, nullptr);
        return;
      }
      if (!(auth.bit_mask & SipDigestCredential_nonce_present)) {
        ULOG(APP, MIN, "no nonce parameter");
        in.refuse(400, nullptr);
        return;
      }
    }
  } else {
    ULOG(LIBPS, INFO,
         "FAIL sipMsgGetValue(sipMsgPDU_Authorization rtn:%s) or authVal.mUserName is null "
         "string",
         STR_SipRtn(rc));
  }

  // Done before the lookups below, so that they see its result. A failure is logged and the intake
  // goes on.
  if (sipClearAuthRegBindCtx(clustId, aor, callId, canContact, prid) != uTrue) {
    ULOG(APP, INFO, "sipClearAuthRegBindCtx Fail");
  }
  // A UE that names its instance (RFC 5626, 5627) is that binding wherever it registers from:
  // rebooted at a new address, it replaces its own binding.
  SipRegFlow flow;
  SipMsgHdrValue rawContact;
  const bool hasFlow =
      !star && sipMsgGetHdrValue(msgId, "Contact", &rawContact, 0) == sipRtn_OK &&
      rawContact.mValue != nullptr && sipRegContactFlow(rawContact.mValue, rawContact.mLength, &flow);
  SipRegBindCtx *ctx = nullptr;
  // Tries the keys from the narrowest to the widest: Call-ID, the instance named in the Contact,
  // the canonical contact, and last the user name. The && chain moves on only while each lookup
  // fails, so the first hit leaves its context in ctx and skips the rest.
  if (sipRegFindBindCtx(clustId, aor, callId, sipRegKeyType_CallId, &ctx) != uTrue &&
      (!hasFlow || (ctx = sipRegFindBindByFlow(clustId, aor, flow)) == nullptr) &&
      sipRegFindBindCtx(clustId, aor, canContact, sipRegKeyType_CanContact, &ctx) != uTrue) {
    ctx = nullptr;
    // A match by user name counts only if the binding found has usePrid set; otherwise the request
    // is treated as having no binding.
    if (prid[0] != '\0' &&
        sipRegFindBindCtx(clustId, aor, prid, sipRegKeyType_Prid, &ctx) == uTrue &&
        !(ctx != nullptr && ctx->flags.usePrid)) {
      ctx = nullptr;
    }
  }
  // A context with id 0 is not in use, so it is the same as none found.
  if (ctx != nullptr && ctx->bindId == 0) ctx = nullptr;

  // A de-registration of nothing registered has nothing left to do (RFC 3261 10.3): a late
  // de-REGISTER whose binding another request of the UE already removed is answered as done.
  if (ctx == nullptr && (star || dereg)) {
    ULOG(APP, MIN, "can't fetch any binding context. (aor[%s] prid[%s] contact[%s])", aor, prid,
         star ? "*" : canContact);
    in.refuse(200, nullptr);
    return;
  }
  // Contact * is accepted for a completed registration only, not while one is still being
  // authenticated or is already removed.
  if (ctx != nullptr && star && ctx->bindState != sipRegBindState_Registered) {
    ULOG(APP, MIN, "invalid binding state (aor[%s] prid[%s] contact[*] bindState[%s])", aor, prid,
         STR_SipRegBindState(ctx->bindState));
    // Set before the refusal, so that the trace of the response finds the binding through the
    // transaction.
    setBindId(pEntity, trsId, ctx->bindId);
    in.refuse(400, ctx);
    return;
  }
  SipRegBindCtx *replaced = nullptr;
  SipRegBindId replaceBindId = 0;
  bool isNew = ctx == nullptr;
  if (ctx != nullptr) {
    setBindId(pEntity, trsId, ctx->bindId);
    if (ctx->instId != reg->mInstId) {
      // A sender that keeps reaching this instance for another's binding repeats it at will.
      char shownAor[kSipUriKeyShownLen];
      if (sOtherInst.hit())
        ULOG(APP, MAJ,
             "@@@ INVALID INSTANCE ID(%d)(aor[%s] prid[%zu octets] bindState[%s]) myInstId(%d)",
             ctx->instId, sipUriKeyShown(aor, strlen(aor), shownAor, sizeof(shownAor)),
             strlen(prid), STR_SipRegBindState(ctx->bindState), reg->mInstId);
      in.refuse(500, ctx);
      return;
    }
    const unsigned long id = static_cast<unsigned long>(ctx->bindId);
    // The same Call-ID means a further request of the same registration, whose CSeq must rise:
    // with 7 stored, 7 is refused with 500 and 8 goes on.
    if (strncmp(ctx->sipCallId, callId, sizeof(ctx->sipCallId)) == 0) {
      if (cseq.mCount <= ctx->cseq) {
        ULOG(APP, MIN, "bindId:0x%lx) detect out-of-request(msg's cseq:%u VS bind's cseq:%u)", id,
             cseq.mCount, ctx->cseq);
        in.refuse(500, ctx);
        return;
      }
      // One request at a time per binding. This comes after the CSeq test, so an old request gets
      // 500 even while another is in progress.
      if (ctx->reqTrsId != 0) {
        ULOG(APP, MIN,
             "bindId:0x%lx) any transaction is already in progress. (aor[%s] canContact[%.*s]) "
             "==> 491 response",
             id, aor, static_cast<int>(sipRegFieldLen(ctx->canContact)), ctx->canContact);
        in.refuse(491, ctx);
        return;
      }
    } else {
      ULOG(APP, INFO,
           "bindId:%lu) detect UE's another boot cycle(msg's call-id:%s VS bind's call-id:%.*s) "
           "aor(%s) prid(%s) bindState(%s)",
           id, callId, static_cast<int>(sipRegFieldLen(ctx->sipCallId)), ctx->sipCallId, aor, prid,
           STR_SipRegBindState(ctx->bindState));
      // Depends on the order of the states: null, registering, challenging and authenticated all
      // come before registered. Until the first registration completes, another Call-ID cannot
      // take the binding over.
      if (ctx->bindState < sipRegBindState_Registered) {
        ULOG(APP, MIN,
             "bindId:%lu) RECEIVED a new REGISTER request with another Call-ID (aor:%s at '%s'", id,
             aor, STR_SipRegBindState(ctx->bindState));
        in.refuse(403, ctx);
        return;
      }
      // A replacement of this binding is already under way; a second one would leave two fresh
      // bindings claiming the same place.
      if (ctx->flags.isSameUERegistering) {
        ULOG(APP, MIN, "bindId:0x%lx) same UE registering (aor:%s)", id, aor);
        in.refuse(491, ctx);
        return;
      }
      // Only a registration makes a fresh binding to replace the old. A removal under another
      // Call-ID works on the binding found, so it goes the re-registration way below.
      if (!dereg) {
        replaced = ctx;
        // From here each refusal must call unmark, or later REGISTERs with another Call-ID would
        // keep getting 491 from the test above.
        replaced->flags.isSameUERegistering = 1;
        replaceBindId = replaced->bindId;
        isNew = true;
      }
    }
  }

  if (isNew) {
    // Undoes the replacement mark after a refusal.
    auto unmark = [&]() {
      if (replaced != nullptr && replaced->bindId != 0) replaced->flags.isSameUERegistering = 0;
    };
    // A user at its limit is the client's to mend: refused before any binding is taken, its
    // status naming the limit (RFC 3261 10.3 leaves the code to the registrar).
    // A new boot cycle of a UE (another Call-ID, the contact of a binding held) replaces that
    // binding and takes its place: no binding more.
    SipRegAor2Bind *held = nullptr;
    // At the limit a request still passes if the binding it replaces is in this user's list: with
    // a full list holding 0x12, replacing 0x12 goes on, while a new contact or a binding not in
    // the list is refused. The whole list is searched, since entries may have gaps.
    if (sipRegGetAor2Bind(aor, clustId, &held) == uTrue && held != nullptr &&
        held->mBindCnt >= kSipRegMaxBindPerKey &&
        (replaceBindId == 0 ||
         std::find(std::begin(held->mBindList), std::end(held->mBindList), replaceBindId) ==
             std::end(held->mBindList))) {
      char phrase[48];
      snprintf(phrase, sizeof(phrase), "Too Many Bindings (%u per user)", kSipRegMaxBindPerKey);
      if (sBindLimit.hit()) {
        char shownAor[kSipUriKeyShownLen];
        ULOG(APP, WARN, "REGISTER: refused 403 %s: aor[%s]", phrase,
             sipUriKeyShown(aor, strlen(aor), shownAor, sizeof(shownAor)));
      }
      in.refuse(403, nullptr, 0, phrase);
      unmark();
      return;
    }
    // A full table is overload: 503, the application counting it and saying when to retry.
    if (sipRegBindTableFull(clustId) == uTrue) {
      if (sBindFull.hit()) {
        char shownAor[kSipUriKeyShownLen];
        ULOG(APP, MAJ, "REGISTER: refused 503, the binding table full: aor[%s]",
             sipUriKeyShown(aor, strlen(aor), shownAor, sizeof(shownAor)));
      }
      // Without a handler the value is 0, and the response then carries no Retry-After.
      const uint32_t after = reg->mOverloadHandler != nullptr ? reg->mOverloadHandler(clustId) : 0;
      in.refuse(503, nullptr, after);
      unmark();
      return;
    }
    // There is room again: ends the outage, so the next full table is logged as a new one.
    sBindFull.ok();
    SipRegBindCtx *fresh = nullptr;
    // The context is taken under this instance's id, which the instance test above compares when
    // the binding's later requests arrive.
    if (sipRegGetBindCtx(clustId, reg->mInstId, &fresh) != uTrue || fresh == nullptr) {
      logBindFail("sipRegGetBindCtx", aor, canContact);
      in.refuse(500, nullptr);
      unmark();
      return;
    }
    // Known before the binding enters the indexes, where it takes the replaced one's place.
    fresh->replaceBindId = replaceBindId;
    if (sipRegInitBindCtx(fresh, aor, &contact, canContact, prid, msgId, trsId, usePrid) != uTrue) {
      logBindFail("sipRegInitBindCtx", aor, canContact);
      // The context is already taken from the table, so it has to be given back or it would hold a
      // place for nothing.
      sipRegRemoveBindCtx(fresh, uFalse);
      in.refuse(500, nullptr);
      unmark();
      return;
    }
    sBindFail.ok();
    ULOG(LIBPS, DEB0, "##################################################################");
    ULOG(LIBPS, DEB0, "#                    INITIAL REGISTRATION                        #");
    ULOG(LIBPS, DEB0, "##################################################################");
    ULOG(LIBPS, DEB0,
         "bindId:0x%lx) aor[%s] canContact[%s] prid[%s] msgId(0x%lx) trsId(0x%lx) "
         "replaceBindId(0x%lx)",
         static_cast<unsigned long>(fresh->bindId), aor, canContact, prid,
         static_cast<unsigned long>(msgId), static_cast<unsigned long>(trsId),
         static_cast<unsigned long>(replaceBindId));
    // Has to precede the state machine, whose responses are traced through this id.
    setBindId(pEntity, trsId, fresh->bindId);
    ctx = fresh;
  } else {
    const unsigned long id = static_cast<unsigned long>(ctx->bindId);
    ULOG(LIBPS, DEB0, "##################################################################");
    ULOG(LIBPS, DEB0, "#           RE-REGISTRATION  or  DE-REGISTRATION                 #");
    ULOG(LIBPS, DEB0, "##################################################################");
    ULOG(LIBPS, DEB0, "bindId:0x%lx) aor[%s] canContact[%s] prid[%s] msgId(0x%lx) trsId(0x%lx)", id,
         aor, canContact, prid, static_cast<unsigned long>(msgId),
         static_cast<unsigned long>(trsId));
    // The CSeq orders the requests of the binding's own Call-ID only: a de-REGISTER of another
    // one leaves it, so that the binding's own later request is not taken as out of order.
    if (strncmp(ctx->sipCallId, callId, sizeof(ctx->sipCallId)) == 0) ctx->cseq = cseq.mCount;
    // Marks the binding as busy, which makes a further request with its Call-ID get 491 until the
    // transaction is over. A fresh binding gets its transaction in sipRegInitBindCtx.
    ctx->reqTrsId = trsId;
    // A removal's text is not checked above: it changes no contact.
    if (ctx->bindState == sipRegBindState_Challenging && !star && !dereg &&
        strncmp(canContact, ctx->canContact, sizeof(ctx->canContact)) != 0) {
      // The request that answers the challenge may come with a different contact, for instance
      // after an address change. The binding then takes the later one, both as key and as text.
      ULOG(APP, INFO, "bindId:0x%lx) contact changed(2nd:%s VS 1th:%.*s)", id, canContact,
           static_cast<int>(sipRegFieldLen(ctx->canContact)), ctx->canContact);
      snprintf(ctx->canContact, sizeof(ctx->canContact), "%s", canContact);
      // The stored Contact text must not carry the expires parameter. It is taken out of the
      // message, the text is read, and the parameter is put back so that the state machine sees
      // the request as it came.
      const bool hadExpires = (contact.bit_mask & SipContactValue_expires_present) != 0;
      if (hadExpires) {
        contact.bit_mask =
            static_cast<uint16_t>(contact.bit_mask & ~SipContactValue_expires_present);
        if (sipMsgChgValue(msgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0) != sipRtn_OK) {
          ULOG(APP, MIN, "FAIL sipMsgChgValue(sipMsgPDU_Contact)");
        }
      }
      SipMsgHdrValue raw;
      if (sipMsgGetHdrValue(msgId, "Contact", &raw, 0) == sipRtn_OK && raw.mValue != nullptr) {
        // Cut to the field without splitting a UTF-8 character, leaving one octet for the
        // terminator.
        snprintf(ctx->contact, sizeof(ctx->contact), "%.*s",
                 static_cast<int>(uStrUtf8Cut(raw.mValue, raw.mLength, sizeof(ctx->contact) - 1)),
                 raw.mValue);
        ULOG(APP, INFO, "bindId:0x%lx) contact updated(canContact:%s contact:%s)", id,
             ctx->canContact, ctx->contact);
      }
      if (hadExpires) {
        contact.bit_mask =
            static_cast<uint16_t>(contact.bit_mask | SipContactValue_expires_present);
        if (sipMsgChgValue(msgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0) != sipRtn_OK) {
          ULOG(APP, MIN, "FAIL sipMsgChgValue(sipMsgPDU_Contact)");
        }
      }
    }
  }

  // Accepted requests are traced here, once their binding is known; refused ones are traced in
  // refuse().
  if (reg->mRegTrcHandler != nullptr) {
    SipTraceInfo t = in.trc;
    t.mUserPtr = ctx->userPtr;
    reg->mRegTrcHandler(ctx->bindId, t);
  }
  // Sent before the state machine runs, as that may already send the final response. A provisional
  // code leaves the transaction open.
  if (reg->mRcParm.mSend100Trying) sipRegTrsSendResponse(trsId, 100);
  SipRegEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = evtOfMethod(method);
  evt.msgId = msgId;
  evt.trsId = trsId;
  // Points to this function's own parameter, so the state machine must not keep it after it
  // returns.
  evt.pTpInfo = &tpInfo;
  evt.pEncMsg = pEncMsg;
  evt.encMsgLen = encMsgLen;
  sipRegBindBSM(&evt, ctx);
}

// Passes the stack's transaction events to the state machine and then ends the transaction. Events
// that lead to no binding just end it.
void sipRegTrsEventFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo, SipTrsEvent trsEvent,
                      SipTrsState trsState, void *) {
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return;
  }
  if (SipRegEntity::sInstance == nullptr) {
    endTrs(pEntity, trsId);
    return;
  }
  const SipRegBindId bindId = bindIdOf(pEntity, trsId);
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "no bindId");
    endTrs(pEntity, trsId);
    return;
  }
  ULOG(APP, MIN, "bindId:0x%lx) SIP transaction event(%s) received (trsState:%s)",
       static_cast<unsigned long>(bindId), STR_SipTrsEvent(trsEvent), STR_SipTrsState(trsState));
  SipRegBindCtx *ctx = nullptr;
  if (sipRegFindBindCtx(bindId, &ctx) != uTrue || ctx == nullptr) {
    ULOG(LIBPS, INFO, "no binding context");
    endTrs(pEntity, trsId);
    return;
  }
  SipRegEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = evtOfTrsEvent(trsEvent);
  evt.trsId = trsId;
  sipRegBindBSM(&evt, ctx);
  // Follows the state machine, which may still need the transaction while it handles the event.
  if (sipTermTrs(pEntity, trsId, uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipTrsTerm (trsId:0x%lx)", static_cast<unsigned long>(trsId));
    sipTermTrs(pEntity, trsId, uTrue);
  }
  // The state machine may have released the context or attached another transaction to it.
  // Clearing without this test could wipe the mark of a newer request.
  if (ctx->bindId == bindId && ctx->reqTrsId == trsId) ctx->reqTrsId = 0;
}

// Traces sent messages and retransmissions to the binding's handler, or to the unusual-message
// trace when no binding is found.
void sipRegTrsTraceFn(SipEntity *pEntity, uint64_t trsId, SipTraceInfo trcInfo, uint64_t) {
  if (pEntity == nullptr || trsId == 0) return;
  if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0) return;
  // A message received for the first time is left out, because the intake traces it itself.
  if (!trcInfo.mIsSend && !trcInfo.mIsRetrans) return;
  SipRegEntity *reg = SipRegEntity::sInstance;
  const SipRegBindId bindId = bindIdOf(pEntity, trsId);
  SipRegBindCtx *ctx = nullptr;
  if (reg != nullptr && bindId != 0 && sipRegFindBindCtx(bindId, &ctx) == uTrue && ctx != nullptr) {
    if (reg->mRegTrcHandler != nullptr) {
      trcInfo.mUserPtr = ctx->userPtr;
      reg->mRegTrcHandler(bindId, trcInfo);
    }
    // A known binding without a trace handler is not unusual, so nothing is traced for it.
    return;
  }
  ULOG(LIBPS, INFO, "bindId:0x%lx) no binding context", static_cast<unsigned long>(bindId));
  unusualTrace(pEntity, trcInfo);
}

// Gives the name of the first header with ill-formed text, or null if there is none. Every
// occurrence is checked, as Path or Contact may appear several times. The name is a constant text
// and stays valid after the message is gone.
const char *sipRegIllFormedHeader(SipMsgId msgId) {
  static const char *const kStored[] = {"From",       "Contact", "Call-ID",
                                        "User-Agent", "Path",    "Authorization"};
  for (const char *name : kStored) {
    unsigned int cnt = 0;
    if (sipMsgGetHdrValueCount(msgId, name, &cnt) != sipRtn_OK) continue;
    for (unsigned int i = 0; i < cnt; ++i) {
      SipMsgHdrValue v;
      if (sipMsgGetHdrValue(msgId, name, &v, i) != sipRtn_OK || v.mValue == nullptr) continue;
      if (!uStrIsUtf8(v.mValue, v.mLength)) return name;
    }
  }
  return nullptr;
}

// On uFalse nothing was sent and the transaction is still open, so the caller has to end it. A
// phrase replaces the standard reason text.
Boolean sipRegTrsSendResponse(SipTrsId trsId, uint16_t rspCode, uint32_t retryAfter,
                              const char *phrase) {
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return uFalse;
  }
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return uFalse;
  }
  SipRegEntity *reg = SipRegEntity::sInstance;
  if (reg == nullptr) return uFalse;
  SipMsgId rsp = 0;
  if (sipTrsMakeResponse(reg->mSipEntity, rspCode, trsId, &rsp, nullptr) != sipRtn_OK || rsp == 0) {
    ULOG(LIBPS, MIN, "FAIL sipTrsMakeResponse(trsId:0x%lx rspCode:%d)",
         static_cast<unsigned long>(trsId), rspCode);
    return uFalse;
  }
  if (phrase != nullptr) sipMsgSetStatus(rsp, 0, phrase);
  // A 423 has to tell the client the shortest expiry accepted, so that it can try again with a
  // longer one.
  if (rspCode == 423) {
    char text[16];
    int n = snprintf(text, sizeof(text), "%d", static_cast<int>(reg->mRcParm.mMinRegiExpires));
    SipMsgHdrValue v{text, static_cast<uint32_t>(n)};
    sipMsgAddHdrValue(rsp, "Min-Expires", v, uFalse);
  }
  if (retryAfter != 0) {
    char text[16];
    int n = snprintf(text, sizeof(text), "%u", retryAfter);
    SipMsgHdrValue v{text, static_cast<uint32_t>(n)};
    sipMsgAddHdrValue(rsp, "Retry-After", v, uFalse);
  }
  if (!sipRegTrsSend(trsId, rsp)) {
    ULOG(LIBPS, MIN, "FAIL sipRegTrsSend(trsId:0x%lx rspMsgId:0x%lx)",
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
    // A response that was not sent still belongs to this function; after a successful send it is
    // not touched again.
    sipMsgDelete(rsp);
    return uFalse;
  }
  ULOG(LIBPS, DEB3, "OK sipRegTrsSend(trsId:0x%lx rspMsgId:0x%lx)",
       static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
  return uTrue;
}

// Sends a message on its transaction, logs it with the keys masked and ends the transaction if the
// response was final. On uFalse the message remains the caller's and the transaction is not ended.
Boolean sipRegTrsSend(SipTrsId trsId, SipMsgId msgId) {
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  SipRegEntity *reg = SipRegEntity::sInstance;
  if (reg == nullptr) return uFalse;
  SipMethod method;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // Read before the send, after which the message itself is not used again. If the type cannot be
  // read, the code starts as 0 and the transaction stays open.
  sipMsgGetType(msgId, &method, &cls, &code);
  char *text = nullptr;
  unsigned int len = 0;
  if (sipTrsSend(reg->mSipEntity, trsId, msgId, &text, &len, nullptr) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipTrsSend (trsId:0x%lx msgId:0x%lx)", static_cast<unsigned long>(trsId),
         static_cast<unsigned long>(msgId));
    return uFalse;
  }
  // The masked copy is made only when the line will be logged, which spares the work on each send.
  if (text != nullptr && (g_logLev & ulog::INFO) && (g_procMask & ulog::LIBPS)) {
    const std::string shown = sipRegMaskSentText(text, len);
    ULOG(LIBPS, INFO, "<<< SIP MESSAGE SENT >>> \n%s", shown.c_str());
  }
  // From 200 on the response is final and the transaction is over. Trouble in ending it does not
  // change the result, as the message has already gone out.
  if (code >= 200) {
    if (sipTermTrs(reg->mSipEntity, trsId, uFalse) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "FAIL sipTrsTerm (trsId:0x%lx msgId:0x%lx)",
           static_cast<unsigned long>(trsId), static_cast<unsigned long>(msgId));
      sipTermTrs(reg->mSipEntity, trsId, uTrue);
    }
  }
  return uTrue;
}
