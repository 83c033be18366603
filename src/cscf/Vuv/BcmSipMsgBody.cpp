// The SDP body of a message and the media kind of an SDP text for the charging record.
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::refused;

Boolean bcmSipMsgGetSdpBody(SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, uint32_t *pRealSize) {
  const char *me = "bcmSipMsgGetSdpBody";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pBuff == nullptr) return refused(me, "pBuff");
  if (maxBuffLen == 0) {
    ULOG(APP, DEB2, "%s is zero", "maxBuffLen");
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  ULOG(APP, MIN, "bcmSipMsgGetSdpBody Pelto");
  SipContTypeValue type;
  memset(&type, 0, sizeof(type));
  if (sipMsgGetValue(msgId, sipMsgPDU_ContType, &type, sizeof(type), 0) != sipRtn_OK) {
    ULOG(APP, MIN, "bcmSipMsgGetSdpBody sipMsgGetValue fail");
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  bool sdp = strcmp(type.mType, "application") == 0 && strcmp(type.mSubType, "sdp") == 0;
  bool mcptt = strcmp(type.mType, "application") == 0 &&
               strcmp(type.mSubType, "vnd.3gpp.mcptt-info+xml") == 0;
  bool multipart = strcmp(type.mType, "multipart") == 0 && strcmp(type.mSubType, "mixed") == 0;
  if (multipart) {
    // The whole body goes out, parts and delimiters; a body without its boundary is refused.
    char *bound = nullptr;
    unsigned int boundLen = 0;
    SipRtn rc = sipMsgGetExtParm(msgId, sipMsgPDU_ContType, "boundary", &bound, &boundLen, 0);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : Get %s parameter fail. err(%u:%s)", me, "boundary",
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      ULOG(APP, DEB1, "<%s> end", me);
      return uFalse;
    }
    ULOG(APP, DEB3, "<%s> : Get %s parameter.. %.*s", me, "boundary", static_cast<int>(boundLen),
         bound != nullptr ? bound : "");
  }
  if (!sdp && !mcptt && !multipart) {
    ULOG(APP, DEB3, "SIP body is not SDP type(%s/%s)", type.mType, type.mSubType);
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  if (mcptt) ULOG(APP, MIN, "Pelto Zovek Part");
  SipMsgHdrValue body = {};
  if (sipMsgGetBody(msgId, &body) != sipRtn_OK || (body.mLength != 0 && body.mValue == nullptr)) {
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  if (multipart)
    ULOG(APP, DEB1, "bcmSipMsgGetSdpBody] msgBody.mValue[%d][%.*s]", static_cast<int>(body.mLength),
         static_cast<int>(body.mLength), body.mValue != nullptr ? body.mValue : "");
  if (body.mLength >= maxBuffLen) {
    ULOG(APP, MIN, "pBuff size is TOO SMALL.(%d) sdpBody Len.(%d)", static_cast<int>(maxBuffLen),
         static_cast<int>(body.mLength));
    ULOG(APP, DEB1, "<%s> end", me);
    return uFalse;
  }
  if (body.mLength != 0) memcpy(pBuff, body.mValue, body.mLength);
  pBuff[body.mLength] = '\0';
  if (pRealSize != nullptr) *pRealSize = body.mLength;
  ULOG(APP, DEB1, "<%s> end", me);
  return uTrue;
}

const char *fn_getNextLine(const char *ptr) {
  if (ptr == nullptr) return nullptr;
  const char *nl = strchr(ptr, '\n');
  return nl != nullptr ? nl + 1 : ptr + strlen(ptr);
}

namespace {

const char *mediaTypeName(int32_t t) {
  static const char *const kNames[] = {
      "MediaType_NONE",  "MediaType_Audio", "MediaType_Video", "MediaType_AudioVideoMix",
      "MediaType_Image", "MediaType_Resv1", "MediaType_Resv2"};
  return t >= 0 && t < B_MediaType_Max ? kNames[t] : "unknown";
}

// The decision once both media are known: video only when both ports are open.
int32_t decide(const char *me, unsigned aPort, unsigned vPort, int vPt) {
  if (vPort == 0)
    ULOG(APP, DEB1, "<%s> : videoRtpPort(%u) Disabled. [m=video %d RTP/AVP %d]", me, 0u, 0, vPt);
  return aPort != 0 && vPort != 0 ? MediaType_Video : MediaType_Audio;
}

}  // namespace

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
  int32_t result = -1;
  for (const char *line = sdp; *line != '\0' && result < 0; line = fn_getNextLine(line)) {
    if (line[0] == 'm') {
      mSeen = true;
      section = kNone;
      if (strncmp(line, "m=image", 7) == 0) {
        result = MediaType_Image;
        break;
      }
      bool audio = strncmp(line, "m=audio", 7) == 0 && !audioSeen;
      bool video = strncmp(line, "m=video", 7) == 0 && !videoSeen;
      if (!audio && !video) continue;
      // Fields of bounded width: a peer's long tokens never overrun.
      char media[32] = "", proto[32] = "";
      int port = audio ? static_cast<int>(aPort) : static_cast<int>(vPort);
      int pt = audio ? aPt : vPt;
      sscanf(line, "m=%31s %d %31s %d", media, &port, proto, &pt);
      ULOG(APP, DEB3, "<%s> : m=%s %d %s %d", me, media, port, proto, pt);
      if (audio) {
        audioSeen = true;
        section = kAudio;
        aPort = static_cast<unsigned>(port);
        aPt = pt;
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
      char codec[32] = "";
      sscanf(line, "a=rtpmap:%d %31s", &pt, codec);
      int want = section == kAudio ? aPt : vPt;
      if (pt >= 96 && pt <= 127 && pt == want) {
        (section == kAudio ? audioDone : videoDone) = true;
        if (audioDone && videoDone) result = decide(me, aPort, vPort, vPt);
      }
    }
  }
  if (result < 0) {
    if (!mSeen || (!audioDone && !videoDone)) {
      ULOG(APP, MIN, "<%s> : Media Desc NOT Present or something wrong..\n%.*s", me,
           static_cast<int>(sdpLen), sdp);
      result = MediaType_NONE;
    } else if (audioDone != videoDone) {
      result = MediaType_Audio;
    } else {
      result = decide(me, aPort, vPort, vPt);
    }
  }
  ULOG(APP, DEB0, "<%s> : %s", me, mediaTypeName(result));
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}
