// The SDP body of a message written and read, the multipart boundary, and the media kind of an
// SDP text for the charging record.
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::refused;

namespace {

// Both body readers take the first three kinds, while bcmSipMsgIsSdpBody accepts only kSdp and
// kMultipart, so a kMcptt body can be read although that test answers uFalse for it.
enum class BodyKind { kSdp, kMcptt, kMultipart, kOther };

// The match is on the exact type and subtype, and parameters play no part. Of the multipart family
// only "mixed" counts; multipart/alternative, for example, ends up as kOther.
BodyKind kindOf(const SipContTypeValue &type) {
  if (strcmp(type.mType, "application") == 0) {
    if (strcmp(type.mSubType, "sdp") == 0) return BodyKind::kSdp;
    if (strcmp(type.mSubType, "vnd.3gpp.mcptt-info+xml") == 0) return BodyKind::kMcptt;
  }
  if (strcmp(type.mType, "multipart") == 0 && strcmp(type.mSubType, "mixed") == 0)
    return BodyKind::kMultipart;
  return BodyKind::kOther;
}

// Hands result back unchanged, so that a return statement can log the end of the function and
// leave it in one expression.
Boolean bcmSipMsgBodyEndWith(const char *me, Boolean result) {
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}

// The boundary of a multipart body, without quotes, into bound (kBcmBoundLen bytes) when it is
// not null. The model's value lives in its scratch arena until its next call: it is logged and
// copied here, before anything else asks the model.
Boolean readBoundary(const char *me, SipMsgId msgId, char *bound) {
  char *value = nullptr;
  unsigned int len = 0;
  SipRtn rc = sipMsgGetExtParm(msgId, sipMsgPDU_ContType, "boundary", &value, &len, 0);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Get %s parameter fail. err(%u:%s)", me, "boundary",
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  // A null value counts as an empty one; the zero length also keeps the quote test below from
  // touching the pointer.
  if (value == nullptr) len = 0;
  ULOG(APP, DEB3, "<%s> : Get %s parameter.. %.*s", me, "boundary", static_cast<int>(len),
       value != nullptr ? value : "");
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one. A quoted value of 5 octets, "abc" with its quotes, becomes abc with length 3.
  if (len >= 2 && value[0] == '"' && value[len - 1] == '"') {
    value++;
    len -= 2;
  }
  // Without a buffer only the presence of the parameter matters, so the length limit below is not
  // applied. A 70-character boundary passes here but is refused when the caller wants a copy.
  if (bound == nullptr) return uTrue;
  // Boundaries may have 70 characters; the caller's field holds 63.
  if (len > kBcmBoundLen - 1) {
    ULOG(APP, MIN, "<%s> : boundary length(%u) over %u", me, len, kBcmBoundLen - 1);
    return uFalse;
  }
  bcmsipmsg::copyCut(bound, kBcmBoundLen, value, len);
  ULOG(APP, DEB3, " Pelto Bound %s", bound);
  return uTrue;
}

// The body read by both readers; pBound is null for the plain one.
Boolean readBody(const char *me, SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, char *pBound,
                 uint32_t *pRealSize, bool zovek) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pBuff == nullptr) return refused(me, "pBuff");
  if (maxBuffLen == 0) return bcmsipmsg::refusedZero(me, "maxBuffLen");
  ULOG(APP, MIN, "%s Pelto", me);
  SipContTypeValue type;
  memset(&type, 0, sizeof(type));
  if (sipMsgGetValue(msgId, sipMsgPDU_ContType, &type, sizeof(type), 0) != sipRtn_OK) {
    if (zovek)
      ULOG(APP, MIN, "bcmSipMsgGetSdpBody_ZOVEK sipMsgGetValue fail msg(%lx)",
           bcmsipmsg::idOf(msgId));
    else
      ULOG(APP, MIN, "bcmSipMsgGetSdpBody sipMsgGetValue fail");
    return bcmSipMsgBodyEndWith(me, uFalse);
  }
  BodyKind kind = kindOf(type);
  if (kind == BodyKind::kOther) {
    ULOG(APP, DEB3, "SIP body is not SDP type(%s/%s)", type.mType, type.mSubType);
    return bcmSipMsgBodyEndWith(me, uFalse);
  }
  if (kind == BodyKind::kMcptt) ULOG(APP, MIN, "Pelto Zovek Part");
  // The whole multipart body goes out, parts and delimiters; one without boundary is refused.
  if (kind == BodyKind::kMultipart && readBoundary(me, msgId, zovek ? pBound : nullptr) != uTrue)
    return bcmSipMsgBodyEndWith(me, uFalse);
  SipMsgHdrValue body = {};
  // A null pointer is acceptable only together with length 0, which is an empty body and is
  // returned as an empty text.
  if (sipMsgGetBody(msgId, &body) != sipRtn_OK || (body.mLength != 0 && body.mValue == nullptr))
    return bcmSipMsgBodyEndWith(me, uFalse);
  if (kind == BodyKind::kMultipart)
    ULOG(APP, DEB1, "bcmSipMsgGetSdpBody] msgBody.mValue[%d][%.*s]", static_cast<int>(body.mLength),
         static_cast<int>(body.mLength), body.mValue != nullptr ? body.mValue : "");
  // Equality is refused too, because the terminating NUL needs a byte of its own: with maxBuffLen
  // 100 the longest body accepted has 99 octets.
  if (body.mLength >= maxBuffLen) {
    ULOG(APP, MIN, "pBuff size is TOO SMALL.(%d) sdpBody Len.(%d)", static_cast<int>(maxBuffLen),
         static_cast<int>(body.mLength));
    return bcmSipMsgBodyEndWith(me, uFalse);
  }
  // The copy is skipped for an empty body, whose mValue may be null.
  if (body.mLength != 0) memcpy(pBuff, body.mValue, body.mLength);
  pBuff[body.mLength] = '\0';
  // Set only on success; after uFalse the caller's variable still holds its old value.
  if (pRealSize != nullptr) *pRealSize = body.mLength;
  return bcmSipMsgBodyEndWith(me, uTrue);
}

// One header value added in front, or replacing the first value.
bool putHdr(const char *me, SipMsgId msgId, const char *name, const char *text, bool change) {
  // The length leaves out the NUL. The cast is needed because the text arrives as const while the
  // value structure is initialised with a plain char pointer.
  SipMsgHdrValue v = {const_cast<char *>(text), static_cast<uint32_t>(strlen(text))};
  SipRtn rc =
      change ? sipMsgChgHdrValue(msgId, name, v, 0) : sipMsgAddHdrValue(msgId, name, v, uFalse);
  if (rc == sipRtn_OK) return true;
  if (change)
    ULOG(APP, MIN, "<%s> : sipMsgChgHdrValue(%lx,%s,%.*s) fail. err(%u:%s)", me,
         bcmsipmsg::idOf(msgId), name, static_cast<int>(v.mLength), text, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
  else
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%lx,%s,%.*s) fail. err(%u:%s)", me,
         bcmsipmsg::idOf(msgId), name, static_cast<int>(v.mLength), text, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
  return false;
}

// Content-Type, body and Content-Length; a failed step leaves what the steps before it did.
Boolean writeSdp(const char *me, SipMsgId msgId, const char *pSDP, bool change) {
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pSDP == nullptr) return refused(me, "pSDP");
  // The type goes first, so a message whose Content-Type cannot be written is left with its body
  // untouched.
  if (!putHdr(me, msgId, "Content-Type", "application/sdp", change))
    return bcmSipMsgBodyEndWith(me, uFalse);
  // The body ends at the first NUL of pSDP. An empty text is not refused: it sets a body of length
  // 0 and writes "0" as Content-Length.
  size_t sdpLen = strlen(pSDP);
  SipMsgHdrValue body = {const_cast<char *>(pSDP), static_cast<uint32_t>(sdpLen)};
  SipRtn rc = sipMsgSetBody(msgId, body);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgSetBody(%lx,%u) fail. err(%u:%s)", me, bcmsipmsg::idOf(msgId),
         body.mLength, static_cast<unsigned>(rc), STR_SipRtn(rc));
    return bcmSipMsgBodyEndWith(me, uFalse);
  }
  // Room for any 32-bit length: the largest, 4294967295, takes ten digits and the NUL.
  char lenText[16];
  // Printed from the same field that was handed to sipMsgSetBody, so that header and body cannot
  // disagree.
  snprintf(lenText, sizeof(lenText), "%u", body.mLength);
  if (!putHdr(me, msgId, "Content-Length", lenText, change))
    return bcmSipMsgBodyEndWith(me, uFalse);
  ULOG(APP, DEB0, "<%s> : msgId(%lx) OK", me, bcmsipmsg::idOf(msgId));
  return bcmSipMsgBodyEndWith(me, uTrue);
}

}  // namespace

Boolean bcmSipMsgSetSdpBody(SipMsgId msgId, const char *pSDP) {
  return writeSdp("bcmSipMsgSetSdpBody", msgId, pSDP, false);
}

Boolean bcmSipMsgChgSdpBody(SipMsgId msgId, const char *pSDP) {
  return writeSdp("bcmSipMsgChgSdpBody", msgId, pSDP, true);
}

// Passes no boundary buffer, so a multipart body needs a boundary parameter but its length is not
// limited.
Boolean bcmSipMsgGetSdpBody(SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, uint32_t *pRealSize) {
  return readBody("bcmSipMsgGetSdpBody", msgId, pBuff, maxBuffLen, nullptr, pRealSize, false);
}

// pBound may be null, in which case the boundary is only checked for presence. For a body that is
// not multipart, pBound is not written at all.
Boolean bcmSipMsgGetSdpBody_ZOVEK(SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, char *pBound,
                                  uint32_t *pRealSize) {
  return readBody("bcmSipMsgGetSdpBody_ZOVEK", msgId, pBuff, maxBuffLen, pBound, pRealSize, true);
}

// Makes the same type and boundary checks as the readers but copies nothing. Of the body itself
// only the result code of sipMsgGetBody counts; its length is not looked at.
Boolean bcmSipMsgIsSdpBody(SipMsgId msgId) {
  const char *me = "bcmSipMsgIsSdpBody";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  SipContTypeValue type;
  memset(&type, 0, sizeof(type));
  if (sipMsgGetValue(msgId, sipMsgPDU_ContType, &type, sizeof(type), 0) != sipRtn_OK)
    return bcmSipMsgBodyEndWith(me, uFalse);
  BodyKind kind = kindOf(type);
  if (kind != BodyKind::kSdp && kind != BodyKind::kMultipart) {
    ULOG(APP, DEB3, "SIP body is not SDP type(%s/%s)", type.mType, type.mSubType);
    return bcmSipMsgBodyEndWith(me, uFalse);
  }
  if (kind == BodyKind::kMultipart && readBoundary(me, msgId, nullptr) != uTrue)
    return bcmSipMsgBodyEndWith(me, uFalse);
  SipMsgHdrValue body = {};
  return bcmSipMsgBodyEndWith(me, sipMsgGetBody(msgId, &body) == sipRtn_OK ? uTrue : uFalse);
}

const char *fn_getNextLine(const char *ptr) {
  if (ptr == nullptr) return nullptr;
  const char *nl = strchr(ptr, '\n');
  // Without a further line feed the result points at the NUL, not at null, so a loop that runs
  // until *line is NUL ends by itself after the last line.
  return nl != nullptr ? nl + 1 : ptr + strlen(ptr);
}

namespace {

// Fields read the way formatted input reads them, without its limits: blanks (line ends too)
// are skipped first; a word takes every character up to the next blank and keeps the first
// outLen - 1; a number takes a sign and digits and saturates instead of overflowing.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Stops at the terminating NUL as well, since that is not a blank.
const char *skipBlanks(const char *p) {
  while (isBlank(*p)) p++;
  return p;
}

// Moves *pp only on success. Characters beyond outLen - 1 are consumed but dropped, so the next
// scan starts behind the whole word. outLen must be at least 1, as the NUL is written in any case.
bool scanWord(const char **pp, char *out, size_t outLen) {
  const char *p = skipBlanks(*pp);
  if (*p == '\0') return false;
  size_t n = 0;
  for (; *p != '\0' && !isBlank(*p); p++)
    if (n + 1 < outLen) out[n++] = *p;
  out[n] = '\0';
  *pp = p;
  return true;
}

// On failure neither *out nor *pp changes; bcmSipMsgGetMediaType relies on this to keep its preset
// port and payload type.
bool scanInt(const char **pp, int *out) {
  const char *p = skipBlanks(*pp);
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (*p < '0' || *p > '9') return false;
  // Digits are added only while v is at most INT_MAX, so v stays far inside 64 bits; the remaining
  // digits are consumed without effect. "99999999999" stops growing at 9999999999 and is returned
  // as INT_MAX.
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
  if (neg) v = -v;
  *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  *pp = p;
  return true;
}

const char *mediaTypeName(int32_t t) {
  // Indexed by the media type value, so the order of the names must follow the B_MediaType enum.
  static const char *const kNames[] = {
      "MediaType_NONE",  "MediaType_Audio", "MediaType_Video", "MediaType_AudioVideoMix",
      "MediaType_Image", "MediaType_Resv1", "MediaType_Resv2"};
  return t >= 0 && t < B_MediaType_Max ? kNames[t] : "unknown";
}

// The decision once both media are known: video only when both ports are open.
int32_t decide(const char *me, unsigned aPort, unsigned vPort, int vPt) {
  if (vPort == 0)
    ULOG(APP, DEB1, "<%s> : videoRtpPort(%u) Disabled. [m=video %d RTP/AVP %d]", me, 0u, 0, vPt);
  // Ports 5000 and 5002 give video; 5000 and 0, or 0 and 5002, give audio.
  return aPort != 0 && vPort != 0 ? MediaType_Video : MediaType_Audio;
}

}  // namespace

// Walks the text line by line, tracking the first audio and the first video section. A medium is
// done once its payload type is settled, by a static number on the m= line or by a matching
// a=rtpmap line. The walk ends early when both are done or an image section turns up; otherwise
// the flags decide after the loop.
int32_t bcmSipMsgGetMediaType(const char *sdp, uint32_t sdpLen) {
  const char *me = "bcmSipMsgGetMediaType";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (sdp == nullptr) {
    refused(me, "sdp");
    return MediaType_NONE;
  }
  enum Section { kNone, kAudio, kVideo };
  bool mSeen = false, audioSeen = false, videoSeen = false, audioDone = false, videoDone = false;
  Section section = kNone;
  // Payload types start above 95: unknown until a line gives them.
  int aPt = 96, vPt = 96;
  unsigned aPort = 0, vPort = 0;
  // Negative means undecided and keeps the loop running.
  int32_t result = -1;
  for (const char *line = sdp; *line != '\0' && result < 0; line = fn_getNextLine(line)) {
    if (line[0] == 'm') {
      mSeen = true;
      // Cleared at each m= line, so that attributes below a medium that is not tracked, or below a
      // second audio or video section, are not credited to the section before it.
      section = kNone;
      // An image section settles the result even after an audio or a video one, unless both of
      // those were already done and ended the loop before this line.
      if (strncmp(line, "m=image", 7) == 0) {
        result = MediaType_Image;
        break;
      }
      bool audio = strncmp(line, "m=audio", 7) == 0 && !audioSeen;
      bool video = strncmp(line, "m=video", 7) == 0 && !videoSeen;
      if (!audio && !video) continue;
      // "m=<media> <port> <proto> <pt>": a field the line lacks keeps the value before it.
      char media[32] = "", proto[32] = "";
      // Presets for fields that fail to scan: port 0 and payload type 96, since only the first
      // section of each kind gets here.
      int port = audio ? static_cast<int>(aPort) : static_cast<int>(vPort);
      int pt = audio ? aPt : vPt;
      const char *p = line + 2;
      if (scanWord(&p, media, sizeof(media)) && scanInt(&p, &port))
        if (scanWord(&p, proto, sizeof(proto))) scanInt(&p, &pt);
      ULOG(APP, DEB3, "<%s> : m=%s %d %s %d", me, media, port, proto, pt);
      if (audio) {
        audioSeen = true;
        section = kAudio;
        aPort = static_cast<unsigned>(port);
        aPt = pt;
        // Types 0 to 95 need no rtpmap: "m=audio 49170 RTP/AVP 0" completes audio at once, whereas
        // "RTP/AVP 97" waits for "a=rtpmap:97".
        if (aPt >= 0 && aPt <= 95) audioDone = true;
      } else {
        videoSeen = true;
        section = kVideo;
        vPort = static_cast<unsigned>(port);
        vPt = pt;
        if (vPt >= 0 && vPt <= 95) videoDone = true;
      }
      if (audioDone && videoDone) result = decide(me, aPort, vPort, vPt);
    } else if (line[0] == 'a' && mSeen && section != kNone &&
               !(section == kAudio ? audioDone : videoDone) && strncmp(line, "a=rtpmap", 8) == 0) {
      int pt = -1;
      const char *p = line + 9;
      // Position line + 9 is read only after line[8] has proved to be the colon, so a text ending
      // right after "a=rtpmap" is not read past its NUL. The -1 can never match below.
      if (line[8] != ':' || !scanInt(&p, &pt)) pt = -1;
      int want = section == kAudio ? aPt : vPt;
      // Only the first payload type of the m= line counts: after "m=audio 5000 RTP/AVP 97 98" a
      // line "a=rtpmap:98" changes nothing.
      if (pt >= 96 && pt <= 127 && pt == want) {
        (section == kAudio ? audioDone : videoDone) = true;
        if (audioDone && videoDone) result = decide(me, aPort, vPort, vPt);
      }
    }
  }
  if (result < 0) {
    // Reached when the text ran out first. A section whose dynamic payload type never got its
    // rtpmap counts as not done, so an SDP with nothing but such sections yields MediaType_NONE.
    if (!mSeen || (!audioDone && !videoDone)) {
      ULOG(APP, MIN, "<%s> : Media Desc NOT Present or something wrong..\n%.*s", me,
           static_cast<int>(sdpLen), sdp);
      result = MediaType_NONE;
    } else if (audioDone != videoDone) {
      // With just one medium done the answer is audio, whichever of the two it was, and the ports
      // are not consulted.
      result = MediaType_Audio;
    } else {
      result = decide(me, aPort, vPort, vPt);
    }
  }
  ULOG(APP, DEB0, "<%s> : %s", me, mediaTypeName(result));
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}
