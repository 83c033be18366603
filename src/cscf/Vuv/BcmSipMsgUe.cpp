// The UE address of a request ("D-AR-IV-OV", Contact, P-UE-Flow-Info) and the Feature-Caps
// indicators of the transit and roaming function, read through the extension-header codec and
// written as text composed in bcmSipMsgBuff.
#include <cstring>
#include <initializer_list>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::copyCut;
using bcmsipmsg::genValText;
using bcmsipmsg::idOf;
using bcmsipmsg::kReadMax;
using bcmsipmsg::refused;

namespace {

// Both UE address readers take this header first. Only bcmsipmsg::ueIp goes on to the Contact when
// it is absent.
const char *const kUeHdr = "D-AR-IV-OV";
const char *const kFeatureCaps = "Feature-Caps";
const char *const kUeFlow = "P-UE-Flow-Info";

// The most a reader writes into a caller's buffer of buffLen bytes.
size_t room(uint32_t buffLen) { return buffLen < kReadMax + 1 ? buffLen : kReadMax + 1; }

}  // namespace

// Null for read makes ueIp fetch the Contact itself, in which case the sipRtn_OK given here is not
// looked at.
Boolean bcmSipMsgGetUEIP(SipMsgId msgId, char *buff, uint32_t buffLen) {
  return bcmsipmsg::ueIp(msgId, buff, buffLen, nullptr, sipRtn_OK);
}

// The D-AR-IV-OV value wins, and the host of the Contact is used only when that header does not
// exist; any other error of the header read fails at once. A caller that has already read the
// Contact hands it over in read, with the result of that read in readRtn. With neither header nor
// Contact the result is uTrue and an empty text, so a caller has to test buff as well as the
// return value. When uFalse is returned, nothing has been written to buff.
Boolean bcmsipmsg::ueIp(SipMsgId msgId, char *buff, uint32_t buffLen, const SipContactValue *read,
                        SipRtn readRtn) {
  const char *me = "bcmSipMsgGetUEIP";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr || buffLen == 0) return refused(me, "buff");

  SipMsgHdrValue value = {};
  SipRtn rtn = sipMsgGetHdrValue(msgId, kUeHdr, &value, 0);
  if (rtn == sipRtn_OK) {
    copyCut(buff, room(buffLen), value.mValue, value.mLength);
  } else if (rtn == sipRtn_NotExist) {
    SipContactValue own;
    const SipContactValue *contact = read;
    if (contact != nullptr) {
      // The result of the caller's earlier read takes the place of a read here, so both ways go
      // through the same check below.
      rtn = readRtn;
    } else {
      memset(&own, 0, sizeof(own));
      rtn = sipMsgGetValue(msgId, sipMsgPDU_Contact, &own, sizeof(own), 0);
      contact = &own;
    }
    if (rtn == sipRtn_OK) {
      const char *host = contact->mUri.mAddress.mHost.mValue;
      // The length is bounded by the size of the host array, so a host that fills it without a NUL
      // is not read past its end.
      copyCut(buff, room(buffLen), host,
              strnlen(host, sizeof(contact->mUri.mAddress.mHost.mValue)));
    } else if (rtn == sipRtn_NotExist) {
      buff[0] = '\0';
    } else {
      ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%lu,%s) fail. err(%u:%s)", me, idOf(msgId), kUeHdr,
           static_cast<unsigned>(rtn), STR_SipRtn(rtn));
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
  } else {
    ULOG(APP, MIN, "<%s> :sipMsgGetHdrValue(%lu,%s) fail. err(%u:%s)", me, idOf(msgId), kUeHdr,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : UEIP(%s)", me, buff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Unlike bcmSipMsgGetUEIP this has no fallback to the Contact: a header that is absent or cannot
// be read empties buff and gives uFalse.
Boolean bcmSipMsgGetZQUEIP(SipMsgId msgId, char *buff, uint32_t buffLen) {
  const char *me = "bcmSipMsgGetZQUEIP";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr || buffLen == 0) return refused(me, "buff");

  SipMsgHdrValue value = {};
  if (sipMsgGetHdrValue(msgId, kUeHdr, &value, 0) != sipRtn_OK) {
    buff[0] = '\0';
    ULOG(APP, MIN, "D-AR-IV-OV no value");
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  copyCut(buff, room(buffLen), value.mValue, value.mLength);
  ULOG(APP, DEB0, "<%s> : UEIP(%s)", me, buff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// Splits "host:port" or "[IPv6]:port" into its two texts. No sizes are passed, so mIP and mPort
// must each have room for kReadMax + 1 bytes. An IPv6 address has to come in brackets, because
// without them the text is split at its colons. An opening bracket that is never closed gives
// uFalse with both outputs untouched.
Boolean getAddrIP_PORT(const char *addr, char *mIP, char *mPort) {
  const char *me = "getAddrIP_PORT";
  constexpr size_t kOut = kReadMax + 1;
  if (addr == nullptr || mIP == nullptr || mPort == nullptr) return refused(me, "addr");
  if (addr[0] == '[') {
    const char *close = strchr(addr, ']');
    if (close == nullptr) {
      ULOG(APP, MIN, "<%s> : Parsing Fail(%s)", me, addr);
      return uFalse;
    }
    copyCut(mIP, kOut, addr + 1, static_cast<size_t>(close - addr - 1));
    // The port begins behind "]:"; nothing there gives the empty text.
    const char *port = close[1] != '\0' ? close + 2 : close + 1;
    // For "[h]:5060" port points at "5060". For "[h]" close[1] is the NUL and port stays on it,
    // since close + 2 would already lie past the end of the text.
    copyCut(mPort, kOut, port, strlen(port));
    ULOG(APP, DEB0, "<%s> : Pelto mIP %s mPort = %s", me, mIP, mPort);
    return uTrue;
  }
  // Pieces between colons, a run of colons being one separator: the first two are kept.
  const char *p = addr;
  // With "host:5060" the first round copies 4 characters to mIP and stops on the colon; the second
  // skips the colon and copies "5060" to mPort. A third piece would be ignored.
  for (char *out : {mIP, mPort}) {
    while (*p == ':') ++p;
    // With no port in the text mPort keeps what it held before, so the caller should set it to a
    // known value first.
    if (*p == '\0') break;
    size_t n = strcspn(p, ":");
    copyCut(out, kOut, p, n);
    p += n;
  }
  return uTrue;
}

// Takes the audio and video source addresses out of P-UE-Flow-Info and splits each with
// getAddrIP_PORT, so the four outputs in use need kReadMax + 1 bytes each. An absent or
// undecodable header gives uFalse. A header without an audio or video source still gives uTrue and
// leaves the matching pair as the caller set it. mSIP and mSPort may be null, as they are not
// used.
Boolean bcmSipMsgGetLOUEIP(SipMsgId msgId, char *mAIP, char *mVIP, char *mSIP, char *mAPort,
                           char *mVPort, char *mSPort, uint32_t PrmFlag) {
  const char *me = "bcmSipMsgGetLOUEIP";
  (void)mSIP;  // nothing of the flow fills the third pair
  (void)mSPort;
  (void)PrmFlag;
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (mAIP == nullptr || mVIP == nullptr || mAPort == nullptr || mVPort == nullptr)
    return refused(me, "mAIP");

  char audio[kReadMax + 1] = "";
  char video[kReadMax + 1] = "";
  SipMsgHdrValue value = {};
  if (sipMsgGetHdrValue(msgId, kUeFlow, &value, 0) != sipRtn_OK) {
    ULOG(APP, DEB0, "<%s> : LO UE Flow Header no Found", me);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, kUeFlow, BCM_PUEFlowInfoValue_PDU, value, &rec) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  // The decoder hands back a pointer to the head pointer of the list, not to the first node, hence
  // the extra dereference. An empty list has a null head and the loop body does not run.
  for (const BCM_PUEFlowInfoValue_ *n = *static_cast<BCM_PUEFlowInfoValue_ **>(rec); n != nullptr;
       n = n->next) {
    // Selects the buffer for this flow. It stays null for signalling, application and unknown
    // types, whose address lists are then skipped.
    char *work = nullptr;
    switch (n->value.mUEValTypePrm) {
      case BCM_msig:
        ULOG(APP, MIN, "sig ===");
        break;
      case BCM_maudio:
        ULOG(APP, MIN, "audio ===");
        work = audio;
        break;
      case BCM_mvideo:
        ULOG(APP, MIN, "video ===");
        work = video;
        break;
      case BCM_mapplication:
        ULOG(APP, MIN, "application ===");
        break;
      default:
        ULOG(APP, DEB0, "<%s> : Type unknown choice(%u)", me,
             static_cast<unsigned>(n->value.mUEValTypePrm));
    }
    if (work == nullptr) continue;
    // Only an msrc entry is turned into text. The mmsrc and mdst entries are known kinds and are
    // passed over without a log line.
    for (const BCM_UEValList_ *p = n->value.mUEValList; p != nullptr; p = p->next) {
      if (p->value.choice == BCM_UEValVecPrm_msrc_chosen)
        genValText(p->value.u.msrc, work, kReadMax + 1);
      else if (p->value.choice != BCM_UEValVecPrm_mmsrc_chosen &&
               p->value.choice != BCM_UEValVecPrm_mdst_chosen)
        ULOG(APP, DEB0, "<%s> : unknown choice(%u)", me, p->value.choice);
    }
  }
  // The buffer started empty, so text in it means that a source was found. Without this test an
  // absent flow would be handed on for splitting.
  if (audio[0] != '\0') {
    ULOG(APP, DEB0, "<%s> : mAudio Buf(%s)", me, audio);
    getAddrIP_PORT(audio, mAIP, mAPort);
    ULOG(APP, DEB0, "<%s> : mAudio Buf(IP : %s) (PORT : %s)", me, mAIP, mAPort);
  }
  if (video[0] != '\0') {
    ULOG(APP, DEB0, "<%s> : mVideo Buf(%s)", me, video);
    getAddrIP_PORT(video, mVIP, mVPort);
    ULOG(APP, DEB0, "<%s> : mVideo Buf(IP : %s) (PORT : %s)", me, mVIP, mVPort);
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

// A header that cannot be read, an absent one included, returns uTrue before the outputs are
// cleared, so they keep the caller's contents. A decode failure returns uFalse with the outputs
// already emptied. Each of the four outputs may be null when it is not wanted; the others need
// kReadMax + 1 bytes, as no size is passed.
Boolean bcmSipMsgGetFeatureCaps(SipMsgId msgId, char *TrfUrl, char *LoopBackUri, char *VisitedUri,
                                char *micsiUri) {
  const char *me = "bcmSipMsgGetFeatureCaps";
  ULOG(APP, DEB1, "<%s> begin", me);
  SipMsgHdrValue value = {};
  if (bcmSipMsgReadHdr(me, msgId, kFeatureCaps, &value) != sipRtn_OK) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uTrue;
  }
  // The order has to follow the choice numbers and not the parameter list: TrfUrl is the first
  // output parameter but the second slot here.
  char *outs[] = {LoopBackUri, TrfUrl, VisitedUri, micsiUri};  // by choice, from 1
  for (char *o : outs)
    if (o != nullptr) o[0] = '\0';
  void *rec = nullptr;
  if (bcmSipAbnfDecode(me, kFeatureCaps, BCM_TFeatureCapsValue_PDU, value, &rec) != uTrue) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  const auto *caps = static_cast<const BCM_TFeatureCapsValue *>(rec);
  if (caps->bit_mask & BCM_TFeatureCapsValue_mTFeaCapsPrmList_present) {
    for (const BCM_TFeaCapsPrmList_ *n = caps->mTFeaCapsPrmList; n != nullptr; n = n->next) {
      uint16_t c = n->value.choice;
      // This check guards the index c - 1 used below: choice 0 would give -1, and one above micsi
      // would run past the four slots.
      if (c < BCM_TFeaCapsPrm_mloopback_chosen || c > BCM_TFeaCapsPrm_micsi_chosen) {
        ULOG(APP, DEB0, "<%s> : unknown choice(%u)", me, c);
        continue;
      }
      char text[kReadMax + 1] = "";
      // The value is read through mloopback whatever the choice is, which works only while the
      // four union members share one type.
      genValText(n->value.u.mloopback, text, sizeof(text));
      if (c == BCM_TFeaCapsPrm_mloopback_chosen)
        ULOG(APP, MIN, "loopBack = %s", text);
      else if (c == BCM_TFeaCapsPrm_mtrf_chosen)
        ULOG(APP, MIN, "Trf = %s", text);
      else if (c == BCM_TFeaCapsPrm_mvisited_chosen)
        ULOG(APP, MIN, "VisitedUri = %s", text);
      else
        ULOG(APP, MIN, "micsiUri = %s", text);
      // The copy includes the NUL. If the same kind of parameter comes twice, the later one
      // replaces the earlier.
      if (outs[c - 1] != nullptr) memcpy(outs[c - 1], text, strlen(text) + 1);
    }
  }
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

namespace {

// Appends to bcmSipMsgBuff, at most the 1,023 characters it holds; a cut never splits a
// quoted pair.
struct CapsComposer {
  // Counts the characters without the NUL and never exceeds kBcmSipMsgBuffLen - 1, so the
  // terminator always fits. The text itself is in the shared bcmSipMsgBuff, so a second composer
  // would overwrite the first.
  uint32_t mLen = 0;
  // For the fixed pieces of the header only, since it copies quotes and backslashes unchanged.
  // Text from a caller goes through addEscaped.
  void add(const char *s) {
    for (; *s != '\0' && mLen < kBcmSipMsgBuffLen - 1; ++s) bcmSipMsgBuff[mLen++] = *s;
    bcmSipMsgBuff[mLen] = '\0';
  }
  // Outside text inside the quotes the writer adds: '"' and '\' as quoted pairs.
  void addEscaped(const char *s) {
    for (; *s != '\0'; ++s) {
      bool pair = *s == '"' || *s == '\\';
      // With 1,022 characters held, a plain character still fits, but a pair would need 1,024 and
      // is dropped whole. Half a pair would leave a backslash that swallows the closing quote
      // added next.
      if (mLen + (pair ? 2u : 1u) > kBcmSipMsgBuffLen - 1) break;
      if (pair) bcmSipMsgBuff[mLen++] = '\\';
      bcmSipMsgBuff[mLen++] = *s;
    }
    bcmSipMsgBuff[mLen] = '\0';
  }
};

// Null for a value outside the five names tells the caller to leave the parameter out.
const char *iotlText(BcmIotlValue v) {
  switch (v) {
    case homea_homeb:
      return "homeA-homeB";
    case homeb_visitedb:
      return "homeB-visitedB";
    case visiteda_homea:
      return "visitedA-homeA";
    case homea_visiteda:
      return "homeA-visitedA";
    case visiteda_homeb:
      return "visitedA-homeB";
    default:
      return nullptr;
  }
}

// A CR or LF would end the header line in the middle of the value, and addEscaped does not deal
// with them. Null counts as having none, so the optional pVisited can be passed unchecked.
bool bcmSipMsgUeHasLineBreak(const char *s) {
  return s != nullptr && strpbrk(s, "\r\n") != nullptr;
}

}  // namespace

// Writes one of two forms. A non-empty pLoopback gives the loopback indicator alone, and pTrf,
// pVisited and IotlValue are then not used, though pTrf must still not be null. Otherwise pTrf
// "trf1" with homea_homeb gives *;+g.3gpp.trf="<sip:trf1;lr;iotl=homeA-homeB>", followed by the
// home-visited indicator if pVisited is not empty.
Boolean bcmSipMsgSetFeatureCaps(SipMsgId msgId, const char *pTrf, const char *pVisited,
                                const char *pLoopback, BcmIotlValue IotlValue) {
  const char *me = "bcmSipMsgSetFeatureCaps";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pTrf == nullptr) return refused(me, "pTrf");

  CapsComposer c;
  if (pLoopback != nullptr && pLoopback[0] != '\0') {
    if (bcmSipMsgUeHasLineBreak(pLoopback)) {
      ULOG(APP, MIN, "<%s> : a text holds CR or LF: not added", me);
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
    c.add("*;+g.3gpp.loopback=\"");
    c.addEscaped(pLoopback);
    c.add("\"");
  } else {
    // Tested before the first add, so a refused text leaves bcmSipMsgBuff as it was.
    if (bcmSipMsgUeHasLineBreak(pTrf) || bcmSipMsgUeHasLineBreak(pVisited)) {
      ULOG(APP, MIN, "<%s> : a text holds CR or LF: not added", me);
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
    c.add("*;+g.3gpp.trf=\"");
    // Already a URI, its scheme in any case (RFC 3261 25.1).
    if (strcasestr(pTrf, "sip:") != nullptr) {
      // The text goes in as it stands: neither angle brackets nor the iotl parameter are added, so
      // IotlValue has no effect here.
      c.addEscaped(pTrf);
    } else {
      c.add("<sip:");
      c.addEscaped(pTrf);
      if (const char *iotl = iotlText(IotlValue)) {
        c.add(";lr;iotl=");
        c.add(iotl);
      }
      c.add(">");
    }
    c.add("\"");
    if (pVisited != nullptr && pVisited[0] != '\0') {
      c.add(";+g.3gpp.home-visited=\"<");
      c.addEscaped(pVisited);
      c.add(">\"");
    }
  }
  // Points into the shared buffer, so nothing else may compose there before the add below and the
  // log line after it.
  SipMsgHdrValue value = {bcmSipMsgBuff, c.mLen};
  SipRtn rtn = sipMsgAddHdrValue(msgId, kFeatureCaps, value, uFalse);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s) fail. err(%u:%s)", me, kFeatureCaps,
         static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       kFeatureCaps, static_cast<int>(c.mLen), bcmSipMsgBuff);
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}
