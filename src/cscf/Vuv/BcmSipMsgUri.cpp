// The Request-URI, To and From URIs of a message read as text and replaced from text, the
// sent-by of the top Via and the parameters of the Request-URI.
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::idOf;
using bcmsipmsg::refused;

namespace {

// The one place where the canonical or the Request-URI form is chosen, used for the start line, To
// and From alike. After uFalse the contents of buff should not be used.
Boolean encodeUri(const char *me, SipUri *uri, char *buff, uint32_t buffLen, Boolean canonical) {
  unsigned len = 0;
  SipRtn rtn = canonical ? sipMsgEncodeSipUri2Canonical(uri, buff, buffLen, &len, uFalse)
                         : sipMsgEncodeSipUri2ReqUri(uri, buff, buffLen, &len);
  if (rtn != sipRtn_OK) {
    if (canonical)
      ULOG(APP, MIN, "<%s> sipMsgEncodeSipUri2Canonical(%s) fail. err(%u:%s)", me,
           STR_SipUri(uri, nullptr, 0), static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    else
      ULOG(APP, MIN, "<%s> sipMsgEncodeSipUri2ReqUri(%s) fail. err(%u:%s)", me,
           STR_SipUri(uri, nullptr, 0), static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    return uFalse;
  }
  return uTrue;
}

// The text of the first To or From value; read: the value kept there, read into it at its first
// use; null: read here.
Boolean fromTo(const char *me, SipMsgId msgId, SipMsgPDU pdu, char *buff, uint32_t buffLen,
               Boolean canonical, BcmSipFromToRead *read) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr || buffLen == 0) return refused(me, "buff");
  // Without a record from the caller the value and its result live on this stack frame. With one,
  // both pointers are moved into the record, so the code below is the same for either case.
  SipFromTo own;
  SipFromTo *value = &own;
  SipRtn ownRtn = sipRtn_OK;
  SipRtn *rtn = &ownRtn;
  bool fresh = true;
  // The record carries no message id, so it must serve a single message, and its mToRead and
  // mFromRead flags must be false at the start. To and From are tracked separately. The argument
  // checks come earlier, so a refused call does not mark anything as read.
  if (read != nullptr) {
    const bool to = pdu == sipMsgPDU_To;
    value = to ? &read->mTo : &read->mFrom;
    rtn = to ? &read->mToRtn : &read->mFromRtn;
    bool &done = to ? read->mToRead : read->mFromRead;
    fresh = !done;
    // Set before the read and whatever its outcome, so a failed read is remembered too: the next
    // call finds the stored error and fails without asking the model again.
    done = true;
  }
  if (fresh) {
    memset(value, 0, sizeof(*value));
    *rtn = sipMsgGetValue(msgId, pdu, value, sizeof(*value), 0);
  }
  if (*rtn != sipRtn_OK) {
    if (pdu == sipMsgPDU_To)
      ULOG(APP, MIN, "<%s> sipMsgGetValue(%u) To header fail", me, static_cast<unsigned>(msgId));
    else
      ULOG(APP, MIN, "<%s> sipMsgGetValue(%u) From header fail", me, static_cast<unsigned>(msgId));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Encoding is done on every call, so one kept value can be asked for in both forms.
  Boolean ok = encodeUri(me, &value->mUri, buff, buffLen, canonical);
  if (ok == uTrue) {
    if (pdu == sipMsgPDU_To)
      ULOG(APP, DEB3, "<%s> : ToURI(%s) from msgId(%lx)", me, buff, idOf(msgId));
    else
      ULOG(APP, DEB3, "<%s> : FromURI(%s) from msgId(%lx)", me, buff, idOf(msgId));
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return ok;
}

}  // namespace

// Works on requests only; a message whose start line is a status line gives uFalse.
Boolean bcmSipMsgGetReqURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical) {
  const char *me = "bcmSipMsgGetReqURI";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr || buffLen == 0) return refused(me, "buff");
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> GetValue(%lu) StartLine fail. err(%u:%s)", me, idOf(msgId),
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The request member of the union is valid only for this choice, so the test has to come before
  // mRequest is touched.
  if (line.choice != 1) {
    ULOG(APP, MIN, "<%s> This message(%lu) is not request(%u)", me, idOf(msgId), line.choice);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  Boolean ok = encodeUri(me, &line.u.mRequest.mUri, buff, buffLen, canonical);
  if (ok == uTrue) ULOG(APP, DEB3, "<%s> : ReqURI(%s) from msgId(%lx)", me, buff, idOf(msgId));
  ULOG(APP, DEB1, "<%s> end", me);
  return ok;
}

Boolean bcmSipMsgGetToURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical) {
  return fromTo("bcmSipMsgGetToURI", msgId, sipMsgPDU_To, buff, buffLen, canonical, nullptr);
}

Boolean bcmSipMsgGetFromURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical) {
  return fromTo("bcmSipMsgGetFromURI", msgId, sipMsgPDU_From, buff, buffLen, canonical, nullptr);
}

// The same as the two plain readers, and logged under their names, but with a record that saves a
// second read of the same header. A value of to other than uTrue selects From.
Boolean bcmSipMsgFromToURIOf(SipMsgId msgId, BcmSipFromToRead *read, Boolean to, char *buff,
                             uint32_t buffLen, Boolean canonical) {
  if (to == uTrue)
    return fromTo("bcmSipMsgGetToURI", msgId, sipMsgPDU_To, buff, buffLen, canonical, read);
  return fromTo("bcmSipMsgGetFromURI", msgId, sipMsgPDU_From, buff, buffLen, canonical, read);
}

namespace {

// A URI text handed to the URI grammar: the length it takes is bounded, so strnlen past it only
// proves the text too long.
unsigned uriLen(const char *text) { return static_cast<unsigned>(strnlen(text, 65536)); }

// Outside text quoted in a log line, at most this many characters.
constexpr int kShowMax = 512;
// The result is the precision of a "%.*s" argument, which has to be an int. The scan stops at
// kShowMax, so a 2,000 character text is shown as its first 512.
int bcmSipMsgUriShown(const char *text) {
  size_t n = strnlen(text, kShowMax);
  return static_cast<int>(n);
}

}  // namespace

// Fills either mIP or mDomain according to the host type and leaves the other as it was, so the
// caller has to clear the structure to tell which one was set. A host of another type writes
// neither, while the port is set in every successful case.
Boolean bcmSipMsgGetViaDomain(SipMsgId msgId, T_domainAddr *pAddr) {
  const char *me = "bcmSipMsgGetViaDomain";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pAddr == nullptr) return refused(me, "pAddr");
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipMsgGetValue(%lx) Get Top Via fail. err(%u:%s)", me, idOf(msgId),
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  const SipHost &host = via.mSentBy.mHost;
  size_t n = strnlen(host.mValue, sizeof(host.mValue));
  if (host.mType == sipHostType_IPv4 || host.mType == sipHostType_IPv6)
    bcmsipmsg::copyCut(pAddr->mIP, sizeof(pAddr->mIP), host.mValue, n);
  else if (host.mType == sipHostType_Domain)
    bcmsipmsg::copyCut(pAddr->mDomain, sizeof(pAddr->mDomain), host.mValue, n);
  pAddr->mPort = via.mSentBy.mPort;
  ULOG(APP, DEB3, "<%s> : msgId(%lx) via domain(%.*s) via type(%d)", me, idOf(msgId),
       static_cast<int>(n), host.mValue, static_cast<int>(host.mType));
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

namespace {

// The addr-spec of a URI text that decoded as one URI: inside the brackets of a name-addr, else
// the text without blanks around it; without the headers part, which no Request-URI carries.
// Empty when it holds a blank or a control character.
std::string reqUriSpec(const char *text) {
  // For example, "N" <sip:u@h;ob?x=1>;q=1 is first cut to sip:u@h;ob?x=1 by the brackets and then
  // to sip:u@h;ob by the question mark. The parameter ob survives because it is inside the
  // brackets; q is outside and goes.
  std::string t(text, uriLen(text));
  const size_t lt = t.find('<');
  if (lt != std::string::npos) {
    const size_t gt = t.find('>', lt + 1);
    // Without a closing bracket the rest of the text is taken.
    t = t.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  }
  const size_t from = t.find_first_not_of(" \t");
  const size_t to = t.find_last_not_of(" \t");
  // A text of blanks only has no first character to keep, and substr with npos as its start would
  // throw, so that case is answered with the empty string.
  t = from == std::string::npos ? std::string() : t.substr(from, to - from + 1);
  t = t.substr(0, t.find('?'));
  // Runs last, so that only what is kept is judged. A blank left inside would break the start line
  // into more than its three parts. The cast keeps bytes from 0x80 up from counting as negative
  // and so as control characters.
  for (char c : t)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::string();
  return t;
}

// The start line as the message holds it, or the empty text.
std::string rawStartLine(SipMsgId msgId) {
  SipMsgHdrValue v{nullptr, 0};
  if (sipMsgGetHdrValue(msgId, sipMsgPDU2HeaderName(sipMsgPDU_StartLine), &v, 0) != sipRtn_OK ||
      v.mValue == nullptr)
    return std::string();
  // A copy of its own, because bcmSipMsgChgReqURI needs the text after it has deleted the value
  // from the message.
  return std::string(v.mValue, v.mLength);
}

// Adds the line as raw text under the start line's header name, so that the URI does not pass
// through the typed record.
SipRtn putStartLine(SipMsgId msgId, std::string &text) {
  return sipMsgAddHdrValue(msgId, sipMsgPDU2HeaderName(sipMsgPDU_StartLine),
                           SipMsgHdrValue{&text[0], static_cast<uint32_t>(text.size())}, uFalse);
}

}  // namespace

// Replaces the Request-URI and keeps the method. The new text is checked first, then the old line
// is deleted, the new one added and read back, and on failure the old one restored. A bad URI is
// therefore refused before the message is touched, and a later failure still returns uFalse even
// when the restore succeeds.
Boolean bcmSipMsgChgReqURI(SipMsgId msgId, const char *reqURI) {
  const char *me = "bcmSipMsgChgReqURI";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (reqURI == nullptr) return refused(me, "reqURI");
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipMsgGetValue(%lu) StartLine fail. err(%u:%s)", me, idOf(msgId),
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  if (line.choice != SipStartLineValue_mRequest_chosen) {
    ULOG(APP, MIN, "<%s> This message(%lu) is not request(%u)", me, idOf(msgId), line.choice);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The text must decode as one URI that the typed record holds; the line is then written from
  // the text itself, since the typed URI keeps only the parameters it has fields for and the
  // target must get the URI as it registered it (ob, pn-provider, pn-prid, any other one).
  SipStartLineValue copy = line;
  // Decoded into a copy purely as a test; the copy is not written to the message.
  rtn = sipMsgDecode2SipUri(reqURI, uriLen(reqURI), &copy.u.mRequest.mUri);
  const std::string spec = rtn == sipRtn_OK ? reqUriSpec(reqURI) : std::string();
  // The decoder may accept a text from which reqUriSpec keeps nothing, for instance one with a
  // blank inside. That is treated as a decode error, since the line would have no target.
  if (rtn == sipRtn_OK && spec.empty()) rtn = sipRtn_DecodeErr;
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Request-URI(%.*s) decode fail. err(%u:%s)", me,
         bcmSipMsgUriShown(reqURI), reqURI, static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Has to be taken before the delete below, as it supplies both the method and the line to
  // restore.
  std::string old = rawStartLine(msgId);
  const size_t sp = old.find(' ');
  // From "INVITE sip:old SIP/2.0" sp is 6, and with spec "sip:new;ob" the text becomes "INVITE
  // sip:new;ob SIP/2.0". If there is no blank, the text built here is meaningless, but the next
  // statement then sets an error and it is not used.
  std::string text = old.substr(0, sp) + " " + spec + " SIP/2.0";
  // No blank, or one at the very start, means there is no method to carry over; the delete is then
  // not attempted and the message stays as it is.
  rtn = sp == std::string::npos || sp == 0 ? sipRtn_InvalidMsg
                                           : sipMsgDelValue(msgId, sipMsgPDU_StartLine, 0);
  // The new line is put in, and the old one restored if need be, only after a delete that
  // succeeded.
  if (rtn == sipRtn_OK) {
    rtn = putStartLine(msgId, text);
    // A line the request grammar does not take is no better than none.
    SipStartLineValue check;
    if (rtn == sipRtn_OK &&
        sipMsgGetValue(msgId, sipMsgPDU_StartLine, &check, sizeof(check), 0) != sipRtn_OK) {
      // The rejected line is taken out before the old one is put back below.
      sipMsgDelValue(msgId, sipMsgPDU_StartLine, 0);
      rtn = sipRtn_DecodeErr;
    }
    if (rtn != sipRtn_OK) {
      // A message without its start line cannot be sent or answered: the old one goes back.
      SipRtn back = putStartLine(msgId, old);
      if (back != sipRtn_OK)
        ULOG(APP, MAJ, "<%s> : msgId(%lu) old StartLine not restored. err(%u:%s)", me, idOf(msgId),
             static_cast<unsigned>(back), STR_SipRtn(back));
    }
  }
  // rtn still holds the first error here, because the result of the restore is kept apart in back.
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgChgValue(%lu) StartLine fail. err(%u:%s)", me, idOf(msgId),
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : msgId(%lx) Change Request-URI(%.*s) OK", me, idOf(msgId),
       bcmSipMsgUriShown(reqURI), reqURI);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Reads the whole To or From value, replaces its URI and writes it back, so the rest of the value,
// such as the tag, is carried over. Here the URI does pass through the typed record, unlike in
// bcmSipMsgChgReqURI, so a parameter without a field there is not kept.
Boolean bcmSipMsgChgFromToURI(SipMsgId msgId, const char *uri, Boolean isTo) {
  const char *me = "bcmSipMsgChgFromToURI";
  const char *name = isTo ? "To" : "From";
  SipMsgPDU pdu = isTo ? sipMsgPDU_To : sipMsgPDU_From;
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (uri == nullptr) return refused(me, "uri");
  SipFromTo value;
  memset(&value, 0, sizeof(value));
  SipRtn rtn = sipMsgGetValue(msgId, pdu, &value, sizeof(value), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipMsgGetValue(%lu) %s fail. err(%u:%s)", me, idOf(msgId), name,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // Decodes into the local value only, so a text that fails leaves the message unchanged.
  rtn = sipMsgDecode2SipUri(uri, uriLen(uri), &value.mUri);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : %s(%.*s) decode fail. err(%u:%s)", me, name, bcmSipMsgUriShown(uri), uri,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  rtn = sipMsgChgValue(msgId, pdu, &value, sizeof(value), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgChgValue(%lu) %s fail. err(%u:%s)", me, idOf(msgId), name,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : msgId(%lx) Change %s(%.*s) OK", me, idOf(msgId), name,
       bcmSipMsgUriShown(uri), uri);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Copies one extension parameter of the start line into EXT, which has buffLen bytes. A null value
// from the model is copied with length 0, whatever len says. On failure EXT is not written, so the
// caller must go by the return value.
Boolean bcmSipMsgStartLineGetEXT(SipMsgId msgId, const char *pname, uint32_t buffLen, char *EXT) {
  const char *me = "bcmSipMsgStartLineGetEXT";
  if (EXT == nullptr) return refused(me, "EXT");
  if (buffLen == 0) return bcmsipmsg::refusedZero(me, "buffLen");
  char *value = nullptr;
  unsigned len = 0;
  SipRtn rtn = sipMsgGetExtParm(msgId, sipMsgPDU_StartLine, pname, &value, &len, 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "get extension parameter(%s) fail Err(%u:%s)", pname != nullptr ? pname : "",
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The value lives in the model's scratch arena: copied before anything else runs.
  bcmsipmsg::copyCut(EXT, buffLen, value, value != nullptr ? len : 0);
  ULOG(APP, DEB1, "RURI RN parameter(%s) size(%u) len(%u)", EXT, buffLen, len);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// The host must equal our own IP or domain byte for byte, and the port must fit as well. Without a
// DidUror instance, or for a message that is not a request, the answer is uFalse.
Boolean bcmSipMsgReqUriIsMine(SipMsgId msgId) {
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr) return uFalse;
  // One static record serves all calls, so it is cleared each time and calls must not overlap.
  static SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK ||
      line.choice != SipStartLineValue_mRequest_chosen)
    return uFalse;
  const SipAddress &a = line.u.mRequest.mUri.mAddress;
  const char *host = a.mHost.mValue;
  const size_t hostLen = strnlen(host, sizeof(a.mHost.mValue));
  // Comparing the lengths first keeps memcmp inside both arrays and stops a host that merely
  // begins with our name from matching.
  auto same = [&](const char *mine, size_t room) {
    const size_t n = strnlen(mine, room);
    return n == hostLen && memcmp(mine, host, n) == 0;
  };
  if (!same(u->mMyIP, sizeof(u->mMyIP)) && !same(u->mMyDomain, sizeof(u->mMyDomain)))
    return uFalse;
  // Port 0 is accepted whatever our own ports are. With own ports 5060 and 5070, a URI with 5070
  // is ours and one with 5080 is not, even if the host matches.
  return a.mPort == 0 || a.mPort == u->mMyOrigPort || a.mPort == u->mMyTermPort ? uTrue : uFalse;
}
