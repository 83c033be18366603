// Stack-owned transports, used only outside relay mode: UDP endpoints, TCP listening servers,
// accepted and requested TCP connections, and the handlers that feed their reads into the
// transport's packet reader and turn connection events into transport states.
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The transport whose listening or connecting call is running: the stream entity may report
// on the new connection before the call hands it back.
SipTp *gOpeningTp = nullptr;

// Running total over all streams, and nothing here resets it. It counts the octets framing looks
// at, not the octets received, so an octet searched twice counts twice.
uint64_t gFrameExamined = 0;

// Marks the transport for exactly the scope of the opening call and clears the mark on every way
// out. The destructor sets null and does not restore an earlier value, so one opening must not run
// inside another.
struct OpeningGuard {
  explicit OpeningGuard(SipTp *tp) { gOpeningTp = tp; }
  ~OpeningGuard() { gOpeningTp = nullptr; }
};

// A connection acts on a transport only while the transport holds it: after the transport
// was deleted, or its slot went to another transport, the connection's events touch nothing.
bool holdsConn(const SipTp *tp, const BkCTCPConn *conn) {
  // The usual case: the opening call has returned, or mCreateTcpGClient has stored the connection.
  if (tp->u.mTCPConn == conn) return true;
  // While the opening call runs, the connection pointer is not stored yet, so an empty slot on the
  // marked transport counts as a match. This is why the opening methods set u.mTCPConn to null
  // before they call.
  return tp == gOpeningTp && tp->u.mTCPConn == nullptr;
}

// Host text, port and host type of a socket address; false when it has no text form.
bool sipTpSockFillAddr(const BkAddr &addr, SipAddress *out) {
  // Cleared first, so a caller that gets false is left with an all-zero address and no half-filled
  // one.
  memset(out, 0, sizeof(*out));
  char text[64] = {};
  if (addr.mGetAddrStr(text, sizeof(text)) == nullptr || text[0] == '\0') return false;
  size_t len = strnlen(text, sizeof(text));
  // A text exactly as long as the field is refused too, because the copy below takes len + 1
  // octets to bring the terminating null along.
  if (len >= sizeof(out->mHost.mValue)) return false;
  memcpy(out->mHost.mValue, text, len + 1);
  out->mHost.mType = sipTpHostTypeOf(addr.mGetIPvMode());
  out->mPort = addr.mGetPort();
  return true;
}

// Deletes tp only if id still leads to it. The caller reads id before the report, since afterwards
// tp may be gone; here the pointer is only compared until the lookup has confirmed it.
void deleteAfterReport(SipTpEntity *te, SipTp *tp, uint32_t id) {
  // The report may have ended the transport already.
  if (te->mFindTp(static_cast<SipTpId>(id)) != tp) return;
  SipRtn rc = te->mDeleteTp(tp);
  if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "sipCTCPHandleEventFn]mDeleteTp fail(%s)", STR_SipRtn(rc));
}

// The header line at [line, end) names Content-Length, in full or compact form, in any case:
// its value in *value.
bool contentLengthLine(const char *line, const char *end, const char **value) {
  const char *p = line;
  // Lengths are checked before the text is compared, because the line is not null-terminated at
  // its end.
  if (end - p >= 14 && strncasecmp(p, "Content-Length", 14) == 0)
    p += 14;
  else if (end - p >= 1 && (*p == 'l' || *p == 'L'))
    p += 1;
  else
    return false;
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  // The colon test is what makes the one-letter form work. For "L : 5" the blanks are passed and
  // the value is " 5"; for "Language: en" the "L" matches, but the next character is "a", so the
  // line is turned down.
  if (p == end || *p != ':') return false;
  *value = p + 1;
  return true;
}

// What a closing connection had buffered goes: nothing more is framed on it.
void dropStream(SipTp *tp) {
  // The three go together: mFrameScan holds offsets into the buffered text and would mislead the
  // next search once that text is gone. A timer still running is left alone; when it fires it
  // finds mFrameSinceNs zero and does nothing.
  tp->mBuffUsedLen = 0;
  tp->mFrameScan = {0, 0};
  tp->mFrameSinceNs = 0;
}

// The connection's message has stayed unfinished for the time allowed: the connection is
// closed. A message that began later than the one the timer was set for gets what is left of
// its own time.
Boolean sipTpFrameTimerCallBk(BkTTm *pTTm) {
  // The timer carries the transport's id and no pointer to it, so a transport deleted in the
  // meantime is simply not found.
  SipTpEntity *te = pTTm != nullptr ? static_cast<SipTpEntity *>(pTTm->mUserPtr) : nullptr;
  if (te == nullptr || pTTm->mArg == nullptr || pTTm->mArgSize != sizeof(uint32_t)) return uFalse;
  uint32_t id = 0;
  memcpy(&id, pTTm->mArg, sizeof(id));
  SipTp *tp = te->mFindTp(static_cast<SipTpId>(id));
  // A slot can be in use by another transport under the same id. The timer id tells them apart:
  // only the timer this transport set last may act on it.
  if (tp == nullptr || tp->mFrameTmrId != pTTm->mTmID) return uFalse;
  // This timer has fired, and zero means none is running, so sipTpTimeFrame can set one for the
  // next message.
  tp->mFrameTmrId = 0;
  // Zero means no message is unfinished: the one the timer was set for was completed or dropped.
  if (tp->mFrameSinceNs == 0) return uFalse;
  // The clock counts nanoseconds and the limit milliseconds, hence the division by 1000000.
  int64_t spentMs = (bkTTmGetHighResClk(uFalse) - tp->mFrameSinceNs) / 1000000;
  // Within a tick of the limit counts as the limit: the timer fires on whole ticks.
  if (spentMs + TTM_100Msec < static_cast<int64_t>(kSipTpMsgLimitMs)) {
    // Suppose the current message began 3000 ms after the timer was set. When the timer fires, the
    // message has used the limit less 3000 ms, so the timer is set again for the remaining 3000
    // ms. The test above ensures that what remains is longer than one tick.
    if (bkMTmSet(te->mBkWorld, kSipTpMsgLimitMs - spentMs, 1, sipTpFrameTimerCallBk, te,
                 &tp->mFrameTmrId, &id, sizeof(id), TTM_100Msec, 0) != bkRtn_SUCCESS)
      tp->mFrameTmrId = 0;
    return uFalse;
  }
  ULOG(LIBPS, MIN, "sipTpFrameTimerCallBk] Tp(%u) message unfinished after %u ms (%u octets): "
       "connection closed", id, kSipTpMsgLimitMs, tp->mBuffUsedLen);
  // Comes after the log line, which still prints how much was buffered, and before the
  // termination, so that no part of the unfinished message is left to frame.
  dropStream(tp);
  sipTermTp(te->mEntity, static_cast<SipTpId>(id));
  return uFalse;
}

// After a read: the message left unfinished in the buffer is timed from its first octet.
void sipTpTimeFrame(SipTp *tp, bool delivered) {
  // When this read completed a message, whatever remains in the buffer belongs to a later one, and
  // its time starts anew.
  if (delivered || tp->mBuffUsedLen == 0) tp->mFrameSinceNs = 0;
  // A start time already set stays as it is. A peer sending one octet at a time therefore gains no
  // extra time with each read.
  if (tp->mBuffUsedLen == 0 || tp->mFrameSinceNs != 0) return;
  tp->mFrameSinceNs = bkTTmGetHighResClk(uFalse);
  // One timer per transport is enough. If it was set for an earlier message, it fires early for
  // this one, and the callback sets it again for the time left.
  if (tp->mFrameTmrId != 0) return;
  uint32_t id = tp->mUid;
  SipTpEntity *te = tp->mTpEntity;
  if (bkMTmSet(te->mBkWorld, kSipTpMsgLimitMs, 1, sipTpFrameTimerCallBk, te, &tp->mFrameTmrId,
               &id, sizeof(id), TTM_100Msec, 0) != bkRtn_SUCCESS) {
    // Zero marks that no timer runs, so the next message to be timed tries to set one again.
    tp->mFrameTmrId = 0;
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] Tp(%u) message timer not set", id);
  }
}

// What readUp needs for each message of one read. The entity and the id are copied out of the
// transport beforehand, because after a message went up the transport may no longer exist to be
// asked for them.
struct StreamUp {
  SipTp *mTp;
  BkCTCPConn *mConn;
  BkAddr *mPeer;
  SipTpEntity *mTe;
  uint32_t mId;
  std::vector<char> mMsg;
};

// A whole message up to the packet reader; false once the layers above took the transport off
// this connection.
bool readUp(void *ctx, const char *text, uint32_t len) {
  StreamUp *up = static_cast<StreamUp *>(ctx);
  // The message leaves the buffer before it goes up: whatever the layers above do to the
  // transport, the text they read stays as it is.
  up->mMsg.assign(text, text + len);
  SipTp *tp = up->mTp;
  SipRtn rc = tp->mReadPkt(up->mMsg.data(), len, up->mPeer, nullptr);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] SipTp::mReadPkt fail(%s)", STR_SipRtn(rc));
  else
    tp->mIsUsedTp = uTrue;
  // The order matters: the lookup by id confirms that tp still exists before holdsConn reads its
  // fields. The connection is checked as well, since the transport may live on with another one.
  return up->mTe->mFindTp(static_cast<SipTpId>(up->mId)) == tp && holdsConn(tp, up->mConn);
}

// Reads what a stack-owned TCP connection delivered into its transport's buffer and hands each
// whole message to the packet reader; false when the stream cannot be framed any more.
bool sipTpReadStream(SipTp *tp, BkCTCPConn *conn, const char *pkt, uint32_t pktLen, BkAddr *peer) {
  StreamUp up = {tp, conn, peer, tp->mTpEntity, tp->mUid, {}};
  bool delivered = false;
  SipTpStreamRtn r = sipTpStreamRead(tp, pkt, pktLen, readUp, &up, &delivered);
  if (r == sipTpStream_Bad) return false;
  // Only after a complete read may tp be touched. If the transport left this connection during
  // delivery, the result is still true, because the stream itself was not at fault and the caller
  // has nothing to close.
  if (r == sipTpStream_Read) sipTpTimeFrame(tp, delivered);
  return true;
}

}  // namespace

// Finds one message at the front of text: leading CR and LF are skipped, the empty line ends the
// headers, and Content-Length gives the body. With 200 octets of headers and a count of 50, the
// message is 250 octets. If only 230 are there, the result is More and the scan keeps 250, so
// later calls just compare lengths. Offsets in the scan count from after the skipped octets.
SipTpFrame sipTpFrameStream(const char *text, uint32_t len, uint32_t *skip, uint32_t *msgLen,
                            SipTpFrameScan *scan) {
  // Without a scan from the caller a local one starts at zero, and each call searches the text
  // from its beginning.
  SipTpFrameScan none = {0, 0};
  SipTpFrameScan &sc = scan != nullptr ? *scan : none;
  uint32_t s = 0;
  while (s < len && (text[s] == '\r' || text[s] == '\n')) s++;
  gFrameExamined += s;
  *skip = s;
  *msgLen = 0;
  const char *start = text + s;
  const uint32_t have = len - s;
  // Zero means the end of the headers has not been found yet. A found length is never zero, as it
  // includes at least the empty line.
  if (sc.mWhole == 0) {
    // The empty line may straddle the end of what was searched before.
    uint32_t from = sc.mSearched > 3 ? sc.mSearched - 3 : 0;
    // The scan claims more than the text holds, so it cannot belong to this text; the search
    // starts over.
    if (from > have) from = 0;
    // Example: 10 octets were searched and they end in CR LF CR. The search resumes at 7, so when
    // the LF arrives at offset 10 the four octets from 7 to 10 match.
    const void *found = have - from >= 4 ? memmem(start + from, have - from, "\r\n\r\n", 4) : nullptr;
    if (found == nullptr) {
      gFrameExamined += have - from;
      sc.mSearched = have;
      // Headers that pass the limit without ending are refused at once, as no later octets could
      // bring the message back under it.
      return have > kSipMsgMaxTextLen ? sipTpFrame_Bad : sipTpFrame_More;
    }
    // Points just past the empty line, which is where the body begins.
    const char *head = static_cast<const char *>(found) + 4;
    // Two passes are counted: the search just done, from where it resumed, and the walk over all
    // header lines that follows.
    gFrameExamined += static_cast<uint64_t>(head - (start + from)) + (head - start);
    bool counted = false;
    uint32_t body = 0;
    // Every header line after the start line; the empty line ends them.
    for (const char *line = static_cast<const char *>(memchr(start, '\n', head - start)) + 1;
         line < head - 2;) {
      // Found for every line the loop enters, because the CR of the empty line itself lies at head
      // - 2, behind the line's start.
      const char *eol = static_cast<const char *>(memchr(line, '\r', head - line));
      const char *value = nullptr;
      if (contentLengthLine(line, eol, &value)) {
        uint32_t count = 0;
        // A repeated header is accepted only if it agrees: 10 and 10 pass, 10 and 12 do not, as
        // the end of the message would then depend on which one is believed. With no such header
        // at all, body stays 0 and the message ends at the empty line.
        if (!sipMsgUtilContentLength(value, static_cast<size_t>(eol - value), &count) ||
            (counted && count != body))
          return sipTpFrame_Bad;
        counted = true;
        body = count;
      }
      line = eol + 2;
    }
    // Added in 64 bits so that a huge count cannot wrap round: 300 octets of headers plus a count
    // of 4294967295 would come out as 299 in 32 bits and pass the limit.
    uint64_t whole = static_cast<uint64_t>(head - start) + body;
    if (whole > kSipMsgMaxTextLen) return sipTpFrame_Bad;
    sc.mWhole = static_cast<uint32_t>(whole);
  }
  // The scan is kept, so the headers are not searched again when more octets arrive.
  if (sc.mWhole > have) return sipTpFrame_More;
  *msgLen = sc.mWhole;
  // The scan described the message now handed out; the next one in the buffer has to start from
  // nothing.
  sc = {0, 0};
  return sipTpFrame_Whole;
}

// The total only grows, so the cost of some framing is the difference between a reading before and
// one after.
uint64_t sipTpFrameExamined() { return gFrameExamined; }

// Copies the packet into the transport's buffer in as many rounds as it takes and passes each
// whole message to up. Read means all octets were taken in and any unfinished message is at the
// front of the buffer. Bad means the stream cannot be framed, and Gone means that up returned
// false.
SipTpStreamRtn sipTpStreamRead(SipTp *tp, const char *pkt, uint32_t pktLen, SipTpStreamUpFn up,
                               void *ctx, bool *delivered) {
  *delivered = false;
  while (true) {
    uint32_t room = kSipTpBuffLen - tp->mBuffUsedLen;
    // A packet may be larger than the free room. With 100 octets free and 250 arriving, 100 are
    // taken, the whole messages among them are handed out, and the other 150 follow in the next
    // round.
    uint32_t n = pktLen < room ? pktLen : room;
    memcpy(tp->mBuffer + tp->mBuffUsedLen, pkt, n);
    tp->mBuffUsedLen += n;
    pkt += n;
    pktLen -= n;
    // What the messages taken out used, moved off the buffer once they are all out.
    uint32_t at = 0;
    while (true) {
      uint32_t skip = 0, len = 0;
      SipTpFrame f = sipTpFrameStream(tp->mBuffer + at, tp->mBuffUsedLen - at, &skip, &len,
                                      &tp->mFrameScan);
      // Returns with the buffer as it stands, messages already handed out included, so the caller
      // has to drop the stream before anything else is read into it.
      if (f == sipTpFrame_Bad) return sipTpStream_Bad;
      // CR and LF before a message: nothing to keep of them.
      at += skip;
      if (f == sipTpFrame_More) break;
      const char *msg = tp->mBuffer + at;
      at += len;
      *delivered = true;
      // The transport may no longer exist, so it is not touched again, not even to tidy its
      // buffer. The rest of the packet is given up.
      if (!up(ctx, msg, len)) return sipTpStream_Gone;
    }
    if (at > 0) {
      // The regions can overlap, hence memmove. The scan stays valid, because its offsets count
      // from the start of the unfinished message, which is now the start of the buffer.
      memmove(tp->mBuffer, tp->mBuffer + at, tp->mBuffUsedLen - at);
      tp->mBuffUsedLen -= at;
    }
    if (pktLen == 0) return sipTpStream_Read;
    // A full buffer with no whole message in it leaves no room for the rest of the packet, and
    // another round would copy nothing and loop forever. The test comes second because a buffer
    // filled exactly, with nothing left over, is still a good read.
    if (tp->mBuffUsedLen == kSipTpBuffLen) return sipTpStream_Bad;
  }
}

// With the pointer cleared, the receive and event handlers find no transport for this connection
// and return early.
void sipTpForgetConn(BkCTCPConn *pConn) {
  if (pConn != nullptr) pConn->mUserPtr = nullptr;
}

// Any type other than IPv4 and IPv6 becomes the mode for all; sipTpHostTypeOf maps that mode back
// to unspecified.
BkIPvMode sipTpIPvModeOf(SipHostType type) {
  if (type == sipHostType_IPv4) return bkIPvModeV4;
  if (type == sipHostType_IPv6) return bkIPvModeV6;
  return bkIPvModeAll;
}

SipHostType sipTpHostTypeOf(BkIPvMode mode) {
  if (mode == bkIPvModeV4) return sipHostType_IPv4;
  if (mode == bkIPvModeV6) return sipHostType_IPv6;
  return sipHostType_unspec;
}

// Works in three steps: create the transport from a tuple, initialise it, then open its socket. If
// either of the last two fails, the transport is deleted again and *pTpId is left as it was.
// serverInfo is passed by value, so changes to it here do not reach the caller.
SipRtn sipOpenServer(SipEntity *pEntity, SipServerInfo serverInfo, void *pUserPtr, SipTpId *pTpId) {
  if (pEntity == nullptr || pTpId == nullptr) {
    ULOG(LIBPS, MIN, "sipOpenServer] pEntity(%d) or pTpId(%p) is NULL", pEntity != nullptr,
         static_cast<void *>(pTpId));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipTpInfo tuple;
  memset(&tuple, 0, sizeof(tuple));
  // The caller's host text must end inside its field.
  serverInfo.mAddr.mHost.mValue[sizeof(serverInfo.mAddr.mHost.mValue) - 1] = '\0';
  // A TCP server may come without a host text; its local address then stays zeroed and its host
  // type is not checked. UDP needs a valid host type in any case.
  if (serverInfo.mProtocol == sipProtocol_udp ||
      (serverInfo.mProtocol == sipProtocol_tcp && serverInfo.mAddr.mHost.mValue[0] != '\0')) {
    SipHostType type = serverInfo.mAddr.mHost.mType;
    if (type != sipHostType_IPv4 && type != sipHostType_IPv6) {
      ULOG(LIBPS, MIN, "sipOpenServer] Address Type(%d) is neither IPv4 or IPv6",
           static_cast<int>(type));
      return sipRtn_BadArg;
    }
    tuple.mLocalAddr = serverInfo.mAddr;
    // In relay mode the port does not take part in the tuple, so TCP servers that differ only in
    // port give equal tuples.
    if (te->mIsRelay && serverInfo.mProtocol == sipProtocol_tcp) tuple.mLocalAddr.mPort = 0;
  }
  tuple.mProtocol = serverInfo.mProtocol;
  tuple.mClusterId = serverInfo.mClusterId;
  SipTp *tp = nullptr;
  SipRtn rc = te->mCreateTp(&tuple, &tp, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipOpenServer] mCreateTp(%s:%d) Fail(%s)", tuple.mLocalAddr.mHost.mValue,
         tuple.mLocalAddr.mPort, STR_SipRtn(rc));
    return rc;
  }
  rc = tp->mInitTp(te, &tuple, pUserPtr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipOpenServer] mInitTp(%s:%d) Fail(%s)", tuple.mLocalAddr.mHost.mValue,
         tuple.mLocalAddr.mPort, STR_SipRtn(rc));
  } else {
    rc = tp->mInitServer();
    if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "sipOpenServer] mInitServer() Fail(%s)", STR_SipRtn(rc));
  }
  if (rc != sipRtn_OK) {
    // Read before the deletion, since the log line below needs it when tp may no longer be used.
    uint32_t id = tp->mUid;
    SipRtn drc = te->mDeleteTp(tp);
    if (drc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipOpenServer] mDeleteTp(%d) Fail(%s)", static_cast<int>(id),
           STR_SipRtn(drc));
      // A failed deletion takes precedence: the caller gets this code, and the first failure is
      // found only in the log.
      return drc;
    }
    return rc;
  }
  *pTpId = tp->mUid;
  ULOG(LIBPS, DEB3, "sipOpenServer] Server Open[%s]:%s:%d, :: TpId:%d",
       STR_SipProtocol(tuple.mProtocol), tuple.mLocalAddr.mHost.mValue, tuple.mLocalAddr.mPort,
       static_cast<int>(tp->mUid));
  return sipRtn_OK;
}

SipRtn SipTp::mInitServer() {
  SipRtn rc;
  switch (mProtocol) {
    case sipProtocol_udp:
      rc = mInitUDP();
      if (rc != sipRtn_OK)
        ULOG(LIBPS, MIN, "SipTp::mInitServer] mInitUDP() Fail(%s)", STR_SipRtn(rc));
      return rc;
    case sipProtocol_tcp:
      rc = mInitTCPServer();
      if (rc != sipRtn_OK)
        ULOG(LIBPS, MIN, "SipTp::mInitServer] mInitTCPServer() Fail(%s)", STR_SipRtn(rc));
      return rc;
    // TLS is a known protocol that has no server here, so it gets a code of its own, apart from
    // values that name no protocol at all.
    case sipProtocol_tls:
      ULOG(LIBPS, MIN, "SipTp::mInitServer] Not Supported Protocol(%d)",
           static_cast<int>(mProtocol));
      return sipRtn_NotSupport;
    default:
      ULOG(LIBPS, MIN, "SipTp::mInitServer] Invalid Protocol(%d)", static_cast<int>(mProtocol));
      return sipRtn_InvalParam;
  }
}

SipRtn SipTp::mInitUDP() {
  if (mWorld == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mInitUDP]\tmWorld is NULL");
    return sipRtn_BadArg;
  }
  BkUDPOpt opt;
  BkRtn brc = bkUDPOptSetDefault(&opt);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mInitUDP]bkUDPOptSetDefault() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  // The way back from the socket: both UDP handlers fetch this pointer with bkUDPGetInfo to find
  // their transport.
  opt.mUserPtr = this;
  opt.mHandleEvent = sipUDPHandleEventFn;
  // Zero in the entity means not configured, and the default applies; the same holds for the
  // receive count below.
  opt.mReadBuffLen = mTpEntity->mReadBuffLen != 0 ? mTpEntity->mReadBuffLen : kSipTpBuffLen;
  opt.mReceiveNum = mTpEntity->mReceiveNum != 0 ? mTpEntity->mReceiveNum : 1;
  opt.mHostName = mTpInfo.mLocalAddr.mHost.mValue;
  opt.mIpMode = sipTpIPvModeOf(mTpInfo.mLocalAddr.mHost.mType);
  u.mUDPConn = nullptr;
  brc = bkUDPEstablish(mWorld, mTpInfo.mLocalAddr.mPort, sipUDPHandleRecvFn, &opt, &u.mUDPConn);
  if (brc != bkRtn_SUCCESS) {
    // Whatever a failed call left in the pointer is cleared, so that mSendUDP refuses to send.
    u.mUDPConn = nullptr;
    ULOG(LIBPS, MIN, "SipTp::mInitUDP] bkUDPEstablish Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  ULOG(LIBPS, INFO, "SipTp::mInitUDP] mInitUDP() Success");
  return sipRtn_OK;
}

SipRtn SipTp::mInitTCPServer() {
  if (mBkCTCPEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPServer] bkCTCPEntity is NULL");
    return sipRtn_BadArg;
  }
  BkCTCPInitServerOpt opt;
  BkRtn brc = bkCTCPInitServerOptSetDefault(&opt);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPServer] bkCTCPInitServerOptSetDefault() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  // Must be null before the call: only then does holdsConn accept events that arrive while the
  // call still runs.
  u.mTCPConn = nullptr;
  BkCTCPConn *conn = nullptr;
  {
    // The inner block ends the mark as soon as the call returns. From then on only the stored
    // pointer decides.
    OpeningGuard guard(this);
    brc = bkCTCPInitializeServer(mBkCTCPEntity, sipTpIPvModeOf(mTpInfo.mLocalAddr.mHost.mType),
                                 mTpInfo.mLocalAddr.mHost.mValue, mTpInfo.mLocalAddr.mPort, this,
                                 &opt, &conn);
  }
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPServer] bkCTCPInitializeServer() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  u.mTCPConn = conn;
  ULOG(LIBPS, INFO, "SipTp::mInitTCPServer] InitTCPServer() Success");
  return sipRtn_OK;
}

// Follows the same pattern as mInitTCPServer. Success means that the request was accepted and the
// connection stored; the transport moves to its connected state when sipCTCPHandleEventFn gets the
// CONNECTED event.
SipRtn SipTp::mInitTCPClient() {
  if (mBkCTCPEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPClient] bkCTCPEntity is NULL");
    return sipRtn_BadArg;
  }
  BkCTCPReqConnOpt opt;
  BkRtn brc = bkCTCPReqConnOptSetDefault(&opt);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPClient] bkCRCPReqConnOptSetDefault Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  u.mTCPConn = nullptr;
  BkCTCPConn *conn = nullptr;
  {
    OpeningGuard guard(this);
    brc = bkCTCPRequestConnection(mBkCTCPEntity, sipTpIPvModeOf(mTpInfo.mRemoteAddr.mHost.mType),
                                  mTpInfo.mRemoteAddr.mHost.mValue, mTpInfo.mRemoteAddr.mPort,
                                  mTpInfo.mLocalAddr.mHost.mValue, mTpInfo.mLocalAddr.mPort, this,
                                  &opt, &conn);
  }
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mInitTCPClient] bkCTCPRequestConnection() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  u.mTCPConn = conn;
  ULOG(LIBPS, DEB2, "bkCTCRequestConnection([%s/%d]->[%s/%d]", mTpInfo.mLocalAddr.mHost.mValue,
       mTpInfo.mLocalAddr.mPort, mTpInfo.mRemoteAddr.mHost.mValue, mTpInfo.mRemoteAddr.mPort);
  return sipRtn_OK;
}

// The destination comes from the tuple passed in, not from the transport's own, because one UDP
// socket serves many peers.
SipRtn SipTp::mSendUDP(char *pEncMsg, uint32_t encMsgLen, SipTpInfo *pTpInfo) {
  if (pTpInfo == nullptr || pTpInfo->mRemoteAddr.mHost.mValue[0] == '\0') {
    ULOG(LIBPS, MIN, "SipTPobj::mSendEncMsg] UDP: pTpInfo(%p) or RemoteAddr(%s) is NULL",
         static_cast<void *>(pTpInfo), pTpInfo ? "" : "(null)");
    return sipRtn_BadArg;
  }
  if (u.mUDPConn == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] UDPConn is NULL");
    return sipRtn_InternalErr;
  }
  const SipAddress &rem = pTpInfo->mRemoteAddr;
  // 5060 is the standard SIP port, used when the address names none.
  unsigned short port = rem.mPort != 0 ? rem.mPort : 5060;
  ULOG(LIBPS, DEB1, "SipTp::mSendByEncMsg] Remote[%s:%d]", rem.mHost.mValue, port);
  if (rem.mHost.mType != sipHostType_IPv4 && rem.mHost.mType != sipHostType_IPv6) {
    ULOG(LIBPS, MIN, "sipTp::mSendEncMsg] invalid host type (%d)",
         static_cast<int>(rem.mHost.mType));
    return sipRtn_BadArg;
  }
  BkAddr addr;
  memset(static_cast<void *>(&addr), 0, sizeof(addr));
  BkRtn brc =
      bkUtilSetAddrFromHostName(sipTpIPvModeOf(rem.mHost.mType), rem.mHost.mValue, &addr, port);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mSendByEncMsg] bkUtilSetAddrFromHostName (%s) Fail(%s)",
         rem.mHost.mValue, STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  int written = 0;
  brc = bkUDPSend(u.mUDPConn, pEncMsg, encMsgLen, &addr, &written);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] bkUDSIPend() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  return sipRtn_OK;
}

SipRtn SipTp::mSendTCP(char *pEncMsg, uint32_t encMsgLen) {
  // Null until an opening call has returned a connection, so a send during the opening is refused
  // here.
  if (u.mTCPConn == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] mTCPConn is NULL");
    return sipRtn_InternalErr;
  }
  BkRtn brc = bkCTCPConnSend(u.mTCPConn, pEncMsg, encMsgLen, uTrue);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] bkCTCPConnSend() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] bkCTCPConnPrintInfo() \n %s", u.mTCPConn->mPrintInfo());
    return STR_BkRtn2SipRtn(brc);
  }
  return sipRtn_OK;
}

// Gives an accepted connection a transport of its own in place of the server's, which it carried
// so far. On any failure after the argument check the connection is refused here, so the caller
// has nothing left to close; *ppTp is set on success only.
SipRtn SipTpEntity::mCreateTcpGClient(BkCTCPEntity *pCTCPEntity, BkCTCPConn *pCTCPConn,
                                      SipTpInfo *pTpInfo, SipTp **ppTp) {
  if (pCTCPEntity == nullptr || pCTCPConn == nullptr || pTpInfo == nullptr || ppTp == nullptr) {
    ULOG(LIBPS, MIN,
         "SipTpEntity::mCreateTcpGClient]pCTCPEntity(%p), pCTCPConn(%p), pTpInfo(%p), or "
         "ppTp(%p) is NULL",
         static_cast<void *>(pCTCPEntity), static_cast<void *>(pCTCPConn),
         static_cast<void *>(pTpInfo), static_cast<void *>(ppTp));
    return sipRtn_BadArg;
  }
  // A connection left without a transport is refused; it carries no user pointer meanwhile.
  auto refuse = [&](SipRtn failed, bool fromCreate) {
    // Cleared before the disconnect is requested, because the pointer may still name the server's
    // transport, and events of the closing connection must not reach that one.
    sipTpForgetConn(pCTCPConn);
    BkRtn brc = bkCTCPRequestDisConn(pCTCPEntity, pCTCPConn);
    if (brc != bkRtn_SUCCESS) {
      if (fromCreate)
        ULOG(LIBPS, MIN, "SipTpEntity::mCreateTcpGClient] bkCTCPRequestDisConn Fail(%s)",
             STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      else
        ULOG(LIBPS, MIN, "] bkCTCPRequestDisConn Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      // A failed disconnect replaces the code of the failure that led here.
      return STR_BkRtn2SipRtn(brc);
    }
    return failed;
  };
  SipTp *tp = nullptr;
  SipRtn rc = mCreateTp(pTpInfo, &tp, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTpEntity::mCreateTcpGClient] mCreateTp Fail(%s)", STR_SipRtn(rc));
    return refuse(rc, true);
  }
  rc = tp->mInitTp(this, pTpInfo, tp);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTpEntity::mCreateTcpGClient] mInitTp Fail(%s)", STR_SipRtn(rc));
    uint32_t id = tp->mUid;
    SipRtn drc = mDeleteTp(tp);
    SipRtn out = refuse(rc, false);
    if (drc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTpEntity::mCreateTcpGClient] mDeleteTp(%d) Fail(%s)",
           static_cast<int>(id), STR_SipRtn(drc));
      return sipRtn_BadArg;
    }
    return out;
  }
  // Stored before the user pointer is set, so that as soon as the connection names this transport,
  // holdsConn finds the two matching.
  tp->u.mTCPConn = pCTCPConn;
  tp->mBkCTCPEntity = pCTCPEntity;
  BkRtn brc = bkCTCPConnSetUserPtr(pCTCPConn, tp);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "] bkCTCPConnSetUserPtr() Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    // Taken off the transport before the deletion, which then finds no connection on it; closing
    // it is left to refuse.
    tp->u.mTCPConn = nullptr;
    mDeleteTp(tp);
    // The connection would otherwise stay open with no transport of its own.
    refuse(sipRtn_OK, false);
    return STR_BkRtn2SipRtn(brc);
  }
  *ppTp = tp;
  return sipRtn_OK;
}

void sipUDPHandleRecvFn(BkUDP *pUDPConn, BkUDPRecvInfo *pRecvInfo) {
  if (pUDPConn == nullptr || pRecvInfo == nullptr) {
    ULOG(LIBPS, MIN, "sipUDPHandleRecvFn] bad argumentBkUDP*(%p), BkUDPRecvInfo*(%p)",
         static_cast<void *>(pUDPConn), static_cast<void *>(pRecvInfo));
    return;
  }
  // The text is printed with an explicit length, as a datagram need not end in a null.
  ULOG(LIBPS, DEB1, "sipUDPHandleRecvFn] Recv %d:\n%.*s", static_cast<int>(pRecvInfo->mReadLen),
       pRecvInfo->mReadLen > 0 ? static_cast<int>(pRecvInfo->mReadLen) : 0,
       pRecvInfo->mReadBuff ? pRecvInfo->mReadBuff : "");
  BkUDPInfo info;
  BkRtn brc = bkUDPGetInfo(pUDPConn, &info);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipUDPHandleRecvFn] bkUDPGetInfo fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return;
  }
  SipTp *tp = static_cast<SipTp *>(info.mUserPtr);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipUDPHandleRecvFn]");
    return;
  }
  // Must come before the cast below, where a length of -1 would turn into 4294967295.
  if (pRecvInfo->mReadLen <= 0) {
    ULOG(LIBPS, MIN, "sipUDPHandleRecvFn] empty datagram dropped");
    return;
  }
  // Each datagram is handed over as one message, so the framing used for TCP has no part here.
  SipRtn rc = tp->mReadPkt(pRecvInfo->mReadBuff, static_cast<uint32_t>(pRecvInfo->mReadLen),
                           &pRecvInfo->mReadRemAddr, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipUDPHeaderRecvFn] SipTp::mReadPktfail(%s)", STR_SipRtn(rc));
    return;
  }
  tp->mIsUsedTp = uTrue;
}

void sipUDPHandleEventFn(BkUDP *pUDPConn, BkUDPState state) {
  if (pUDPConn == nullptr) {
    ULOG(LIBPS, MIN, "sipUDPHandleEventFn] pUDPConn is NULL");
    return;
  }
  BkUDPInfo info;
  BkRtn brc = bkUDPGetInfo(pUDPConn, &info);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipUDPHandleEventFn] bkUDPGetInfo fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return;
  }
  SipTp *tp = static_cast<SipTp *>(info.mUserPtr);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipUDPHandleEventFn]");
    return;
  }
  // Listening is the only UDP state acted on. There is no connection to wait for, so the transport
  // goes straight to its connected state, with no tuple to learn from the socket.
  if (state != bkUDPStateLISTEN) return;
  SipRtn rc = tp->mMoveToConnectState(nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipCTCPHandleEventFn]SipTp.mMoveToConnectState() fail(%s)", STR_SipRtn(rc));
    return;
  }
  tp->mReportState();
}

void sipCTCPHandleRecvFn(BkCTCPEntity *pTCPEntity, BkCTCPConn *pTCPConn, char *pReadPkt,
                         unsigned int pktLen) {
  if (pTCPEntity == nullptr || pTCPConn == nullptr || pReadPkt == nullptr || pktLen == 0) {
    ULOG(LIBPS, MIN,
         "sipCTCPHandleRecvFn] bad argumentBkCTCPEntity*(%p), BkCTCPConn*(%p), "
         "pReadPkt*(%p),pktLen(%d)",
         static_cast<void *>(pTCPEntity), static_cast<void *>(pTCPConn),
         static_cast<void *>(pReadPkt), static_cast<int>(pktLen));
    return;
  }
  void *user = nullptr;
  if (bkCTCPConnGetUserPtr(pTCPConn, &user) != bkRtn_SUCCESS || user == nullptr) {
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] bkCTCPConnGetUserPtr(CTCPConn*(%p)) fail",
         static_cast<void *>(pTCPConn));
    return;
  }
  SipTp *tp = static_cast<SipTp *>(user);
  // Also drops data on an accepted connection that still carries its server's transport; it would
  // otherwise end up in the server's buffer.
  if (!holdsConn(tp, pTCPConn)) {
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] CTCPConn*(%p) is not the transport's(%u): dropped",
         static_cast<void *>(pTCPConn), tp->mUid);
    return;
  }
  BkCTCPConnInfo info;
  BkRtn brc = bkCTCPConnGetInfo(pTCPConn, &info);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] bkCTCPConnGetInfo()Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return;
  }
  char peer[64] = {};
  info.mPeerAddr.mBkAddr.mGetAddrStr(peer, sizeof(peer));
  ULOG(LIBPS, DEB1, "sipCTCPHandleRecvFn] address(%s:%d)", peer, info.mPeerAddr.mBkAddr.mGetPort());
  if (tp->mTpEntity->mIsRelay) {
    // Relay mode frames nothing here: the packet reader refuses a read without a pushed tuple.
    SipRtn rc = tp->mReadPkt(pReadPkt, pktLen, &info.mPeerAddr.mBkAddr, nullptr);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] SipTp::mReadPkt fail(%s)", STR_SipRtn(rc));
      return;
    }
    tp->mIsUsedTp = uTrue;
    return;
  }
  if (!sipTpReadStream(tp, pTCPConn, pReadPkt, pktLen, &info.mPeerAddr.mBkAddr)) {
    // Where one message ends is lost: nothing read later on this connection can be trusted.
    ULOG(LIBPS, MIN, "sipCTCPHandleRecvFn] Tp(%u) stream cannot be framed: connection closed",
         tp->mUid);
    // The buffer still holds the text that could not be framed, since a bad stream returns without
    // tidying up. It goes before the transport is terminated.
    dropStream(tp);
    sipTermTp(tp->mTpEntity->mEntity, tp->mUid);
  }
}

// Sorts events by whom the connection belongs to. One that its transport holds changes that
// transport's state; a newly accepted one gets its own transport on CONNECTED; the rest are
// dropped.
void sipCTCPHandleEventFn(BkCTCPEntity *pTCPEntity, BkCTCPConn *pTCPConn, BkCTCPState state) {
  if (pTCPEntity == nullptr || pTCPConn == nullptr) {
    ULOG(LIBPS, MIN,
         "sipCTCPHandleReadFn] bad argumentBkCTCPEntity*(%p), BkCTCPConn*(%p), BkCTCSIPtate(%s)",
         static_cast<void *>(pTCPEntity), static_cast<void *>(pTCPConn),
         bkCTCPState2Str(state, nullptr));
    return;
  }
  void *user = nullptr;
  if (bkCTCPConnGetUserPtr(pTCPConn, &user) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] bkCTCPConnGetUserPtr(CTCPConn*(%p)) fail",
         static_cast<void *>(pTCPConn));
    return;
  }
  SipTp *tp = static_cast<SipTp *>(user);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, " pTp is NULL");
    return;
  }
  BkCTCPConnInfo info;
  BkRtn brc = bkCTCPConnGetInfo(pTCPConn, &info);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] bkCTCPConnGetInfo() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return;
  }
  SipTpEntity *te = tp->mTpEntity;
  // An accepted connection still carries its server's transport until it gets its own.
  bool accepted = info.mChoice == bkCTCPChoiceGClient && !holdsConn(tp, pTCPConn);
  // Typically a connection whose transport has since moved on to another one; its late events must
  // not change the state of the new one.
  if (!accepted && !holdsConn(tp, pTCPConn)) {
    ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] CTCPConn*(%p) is not the transport's(%u): %s dropped",
         static_cast<void *>(pTCPConn), tp->mUid, bkCTCPState2Str(state, nullptr));
    return;
  }
  if (accepted && state != bkCTCPStateCONNECTED) {
    ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] accepted CTCPConn*(%p) has no transport: %s dropped",
         static_cast<void *>(pTCPConn), bkCTCPState2Str(state, nullptr));
    return;
  }
  // The state on entry, kept so that a repeated event is not reported again.
  SipTpState before = tp->mTpState;
  auto setReportIfChanged = [&](SipTpState s) {
    tp->mTpState = s;
    if (s != before) tp->mReportState();
  };
  // The connection ends with this event: it must not name the freed slot afterwards.
  auto endConn = [&]() {
    // The order is fixed: the connection forgets the transport first, then the id is saved,
    // because the report may delete the transport. The final deletion looks the id up again.
    sipTpForgetConn(pTCPConn);
    uint32_t id = tp->mUid;
    tp->mReportState();
    deleteAfterReport(te, tp, id);
  };
  switch (state) {
    case bkCTCPStateINIT:
      setReportIfChanged(sipTpStateInit);
      break;
    case bkCTCPStateCONNECTED: {
      SipTpInfo tuple;
      memset(&tuple, 0, sizeof(tuple));
      tuple.mProtocol = sipProtocol_tcp;
      // A connection made without a local address learns it from its socket.
      BkAddr local = info.mLocAddr.mBkAddr;
      socklen_t localLen = sizeof(local);
      // The result is not checked, because on failure the address from the connection info, copied
      // above, remains in use.
      if (info.mFd >= 0) getsockname(info.mFd, reinterpret_cast<sockaddr *>(&local), &localLen);
      if (!sipTpSockFillAddr(local, &tuple.mLocalAddr) ||
          !sipTpSockFillAddr(info.mPeerAddr.mBkAddr, &tuple.mRemoteAddr)) {
        ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] connection addresses unreadable");
        // An accepted connection has no transport that could close it later, so it is asked to
        // disconnect here.
        if (accepted) bkCTCPRequestDisConn(pTCPEntity, pTCPConn);
        return;
      }
      ULOG(LIBPS, DEB0, "sipCTCPHandleEventFn] localAddr[%s/%d], remoteAddr[%s/%d]: choice[%d]",
           tuple.mLocalAddr.mHost.mValue, tuple.mLocalAddr.mPort, tuple.mRemoteAddr.mHost.mValue,
           tuple.mRemoteAddr.mPort, static_cast<int>(info.mChoice));
      if (accepted) {
        // The accepted connection belongs to the server's cluster.
        tuple.mClusterId = tp->mTpInfo.mClusterId;
        SipTp *ntp = nullptr;
        SipRtn rc = te->mCreateTcpGClient(pTCPEntity, pTCPConn, &tuple, &ntp);
        if (rc != sipRtn_OK) {
          ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] mCreateTcpGClient() Fail");
          // mCreateTcpGClient has already refused the connection, so there is nothing left to
          // close.
          return;
        }
        // No tuple is passed, as this transport was just created with the full one.
        rc = ntp->mMoveToConnectState(nullptr);
        if (rc != sipRtn_OK) {
          ULOG(LIBPS, MIN, "sipCTCPHandleEventFn]SipTp.mMoveToConnectState() fail(%s)",
               STR_SipRtn(rc));
          return;
        }
        ntp->mReportState();
        return;
      }
      // Here the tuple is passed, because a requested connection may have had no local address or
      // port until the socket was connected.
      SipRtn rc = tp->mMoveToConnectState(&tuple);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "sipCTCPHandleEventFn]SipTp.mMoveToConnectState() fail(%s)",
             STR_SipRtn(rc));
        return;
      }
      tp->mReportState();
      break;
    }
    case bkCTCPStateLISTEN:
      setReportIfChanged(sipTpStateListen);
      break;
    case bkCTCPStateCLOSE:
      // A second CLOSE is ignored: the first one has reported the state and ended the connection.
      // ABORT below works the same way.
      if (before == sipTpStateClose) break;
      tp->mTpState = sipTpStateClose;
      endConn();
      break;
    case bkCTCPStateABORT:
      if (before == sipTpStateAbort) break;
      tp->mTpState = sipTpStateAbort;
      endConn();
      break;
    case bkCTCPStateCANCEL:
      tp->mMoveToCancelState();
      // Tests the state from before the move: a transport that had already aborted was reported
      // and ended then.
      if (before == sipTpStateAbort) break;
      endConn();
      break;
    case bkCTCPStateOVERFLOW:
      // The transport is kept and nothing is reported from here; the change of state is left to
      // the method.
      tp->mMoveToOverflowState();
      break;
    case bkCTCPStateFDMAX:
      setReportIfChanged(sipTpStateFdMax);
      break;
    case bkCTCPStateBADDATA:
      setReportIfChanged(sipTpStateBadData);
      break;
    default:
      ULOG(LIBPS, MIN, "sipCTCPHandleEventFn] unknown TCP state(%d)", static_cast<int>(state));
      break;
  }
}
