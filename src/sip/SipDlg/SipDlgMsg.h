// What the dialog layer reads of a SIP message: URIs as text, tags, Call-ID, CSeq, Contact and
// Request-URI in Request-URI form, the Route and Record-Route lists; the impact of a failure
// response on a dialog (RFC 5057), the option-tag test of Require, and a message as trace text.
// Every accessor takes the message id first; text outputs are cut to their size, but a tag or
// Call-ID longer than its output is refused (sipRtn_BuffOverflow, one line naming it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipDlg/SipDlgType.h"

enum SipDlgTrsImpact : int32_t {
  sipDlgTrsImpact_Transaction = 1,
  sipDlgTrsImpact_Usage = 2,
  sipDlgTrsImpact_Dialog = 3,
};

// The reason phrase naming the Call-ID, tag or Record-Route entries of a message past what a
// dialog holds, with the limit ("To Tag Too Long (63 octets at most)"), written into why and
// returned; null when all fit.
const char *sipDlgMsgPastLimit(SipMsgId msgId, char *why, size_t whyLen);
// The name of the first of a message's Call-ID, From and To that does not read as its typed
// value (a control octet, a quote without its pair in a display name); null when all read.
const char *sipDlgMsgUnreadable(SipMsgId msgId);

// What a callee's response to an INVITE may carry and still be held and passed on, beyond the
// keys above: a To display name the typed To holds (SipUri::mDisplayName, its NUL included),
// measured without its quotes; the whole text as received, with room left in the send buffer
// for what this node adds to a response it passes on (P-Charging-Vector with its icid and
// IOIs, P-Charging-Function-Addresses).
constexpr uint32_t kSipDlgDisplayNameMax = 128;
constexpr uint32_t kSipDlgRspAddRoom = 1024;
constexpr uint32_t kSipDlgRspTextMax = kSipEncBuffLen - kSipDlgRspAddRoom;
// Why a response no dialog record can take, as a reason phrase in why: the first of the keys
// (with the Record-Route entries when routed: an answer to an INVITE, whose route set they
// make; another request's answer carries none a record takes), the To display name and the
// text's length (textLen octets) past its limit ("Response Too Large (17408 octets at most)"),
// else the first of its Call-ID, From and To that does not read; null when all fit and read.
const char *sipDlgMsgRspUnheld(SipMsgId msgId, size_t textLen, bool routed, char *why,
                               size_t whyLen);
// The unread part of the above alone: named by the message model's row whose limit the value
// passes ("From Display Name Too Long (128 octets at most)"), else "Bad From".
const char *sipDlgMsgRspUnread(SipMsgId msgId, char *why, size_t whyLen);
// The octets of a From or To value's display name as written (len octets), without its
// quotes; 0 without one.
size_t sipDlgMsgDisplayNameLen(const char *value, size_t len);
// URI and tag; either output may be null or of size 0 and is then skipped. No tag: empty.
SipRtn sipDlgMsgGetFrom(SipMsgId msgId, char *uri, uint32_t uriLen, char *tag, uint32_t tagLen);
// The From URI in Request-URI form: an RFC 2543 request's target when it has no Contact.
SipRtn sipDlgMsgGetFromTarget(SipMsgId msgId, char *uri, uint32_t uriLen);
SipRtn sipDlgMsgGetTo(SipMsgId msgId, char *uri, uint32_t uriLen, char *tag, uint32_t tagLen);
SipRtn sipDlgMsgGetCallID(SipMsgId msgId, char *callID, uint32_t callIDLen);
// The first Contact in Request-URI form: its URI as written, every URI parameter in its place
// (ob, gr, transport...; RFC 5626, RFC 5627), its headers left out (RFC 3261 19.1.1); a value
// only typed (set by this node), or one longer than uriLen holds with its NUL, as the model
// writes it (its known parameters only); sipRtn_BuffOverflow when that does not fit either.
SipRtn sipDlgMsgGetContact(SipMsgId msgId, char *uri, uint32_t uriLen);
// The URI of a Contact value as written (len octets) in Request-URI form, as above, into out;
// its length (which may be outLen or more: then nothing is written), or 0 when the value holds
// no URI ("*", no closing '>').
size_t sipDlgMsgTargetOf(const char *value, size_t len, char *out, size_t outLen);
// The longest target a request built from a message itself (no record in between) carries.
constexpr uint32_t kSipDlgTargetMax = 2048;
SipRtn sipDlgMsgGetCSeq(SipMsgId msgId, uint32_t *pCSeq);
// sipRtn_BadArg for a response.
SipRtn sipDlgMsgGetReqURI(SipMsgId msgId, char *uri, uint32_t uriLen);
// More than maxUri values: sipRtn_ResourceLimit with the list and *uriNum untouched.
SipRtn sipDlgMsgGetRecRouteURI(SipMsgId msgId, SipDlgURI *uris, uint32_t *uriNum, uint32_t maxUri);
SipRtn sipDlgMsgGetRoute(SipMsgId msgId, SipDlgURI *uris, uint32_t *uriNum, uint32_t maxUri);
SipDlgTrsImpact sipDlgMsgGetImpact(uint16_t respCode);
// sipRtn_OK when a Require value equals extTag byte for byte, sipRtn_NotExist when none does.
SipRtn sipDlgMsgIsRequire(SipMsgId msgId, const char *extTag);
// The whole message as text in buff, always NUL-terminated within buffLen.
void sipDlgMsgTrace(SipMsgId msgId, char *buff, uint32_t buffLen);
// Where a request sent inside a dialog goes (RFC 3261 12.2.1.1, 16.6 steps 6-7, RFC 3263 4.1):
// the URI of its top Route, else its Request-URI. A top Route without lr is a strict router's:
// the request is first put in the form it takes (that URI the Request-URI, the Request-URI the
// last Route) and goes to its Request-URI. The URI's port, else 5061 for sips and 5060; its
// transport parameter, else TLS for sips and UDP. Into *pHop: base with that remote end and
// protocol. sipRtn_NotExist when the host is a name (no resolution here), another failure when
// the URI does not read, its address is not of base's local end's family or the form cannot be
// written; *pHop is base then.
SipRtn sipDlgMsgNextHop(SipMsgId msgId, const SipTpInfo &base, SipTpInfo *pHop);
// uTrue for the 3xx to 6xx classes.
Boolean SIP_DLG_IS_NON_2xx_FINAL(SipRspCls rspCls);
