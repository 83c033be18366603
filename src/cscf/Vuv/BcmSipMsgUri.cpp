// The Request-URI, To and From URIs of a message as text.
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::idOf;
using bcmsipmsg::refused;

namespace {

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

Boolean fromTo(const char *me, SipMsgId msgId, SipMsgPDU pdu, char *buff, uint32_t buffLen,
               Boolean canonical) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr || buffLen == 0) return refused(me, "buff");
  SipFromTo value;
  memset(&value, 0, sizeof(value));
  if (sipMsgGetValue(msgId, pdu, &value, sizeof(value), 0) != sipRtn_OK) {
    if (pdu == sipMsgPDU_To)
      ULOG(APP, MIN, "<%s> sipMsgGetValue(%u) To header fail", me, static_cast<unsigned>(msgId));
    else
      ULOG(APP, MIN, "<%s> sipMsgGetValue(%u) From header fail", me, static_cast<unsigned>(msgId));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  Boolean ok = encodeUri(me, &value.mUri, buff, buffLen, canonical);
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
  return fromTo("bcmSipMsgGetToURI", msgId, sipMsgPDU_To, buff, buffLen, canonical);
}

Boolean bcmSipMsgGetFromURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical) {
  return fromTo("bcmSipMsgGetFromURI", msgId, sipMsgPDU_From, buff, buffLen, canonical);
}
