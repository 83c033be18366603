// Header helpers of the call model: each reads or writes one header of a message held by the
// message model, by message id. Readers decode the header's raw text with the extension-header
// codec and copy what they need into the caller's fields before they return; writers compose
// the value in bcmSipMsgBuff and add it in front of the header's existing values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "sip/Ap/ApGlb.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// The text buffer every writer composes its value in; valid until the next writer's call.
constexpr size_t kBcmSipMsgBuffLen = 1024;
extern char bcmSipMsgBuff[kBcmSipMsgBuffLen];

// The visited-network field of a registration context.
constexpr size_t kBcmVNIDLen = 128;

// The process-wide codec instance, made on first use; null while it cannot be made (the next
// call tries again).
ApGlb *getApGlb();
// The process-wide 32,768-byte decode arena (no pointer places), made on first use and emptied
// at every later use; null while it cannot be made.
constexpr uint32_t kBcmSListLen = 32768;
char *getSList();

// The first value of a header by registered name. sipRtn_OK with *value set, sipRtn_NotExist
// when the message has no such header, any other result logged as a failed read.
SipRtn bcmSipMsgReadHdr(const char *func, SipMsgId msgId, const char *hdr, SipMsgHdrValue *value);
// Decodes a header value with a root of the extension-header codec into the shared arena;
// *record is the root record (for a list root, the slot holding the first node). A failure is
// logged for the calling function func and leaves *record null.
Boolean bcmSipAbnfDecode(const char *func, const char *hdr, uint16_t rootId,
                         const SipMsgHdrValue &value, void **record);
// Writes text as a quoted string into out (outLen bytes with the NUL). The text is what a
// quoted string read from a peer holds, its quoted pairs as written: a pair goes out as it is,
// a DQUOTE or a backslash alone becomes a pair, so that a value read and written again is the
// peer's octet for octet. A text that does not fit is cut short of its closing quote, never
// inside a pair. uFalse, with nothing written, for a text holding CR or LF.
Boolean bcmSipMsgQuote(const char *text, char *out, size_t outLen, uint32_t *len);

// The first network named in P-Visited-Network-ID into pVNID (kBcmVNIDLen bytes, cut and
// terminated); the field is left as it was when the message has no such header.
Boolean bcmSipMsgGetPVisitNetID(SipMsgId msgId, char *pVNID);
// Adds pVNID as a quoted value of P-Visited-Network-ID, in front of the existing values.
Boolean bcmSipMsgSetPVisitNetID(SipMsgId msgId, const char *pVNID);

// ---------------------------------------------------------------------------------------------
// Charging headers

struct CscfChrgAddr;

// The first P-Charging-Function-Addresses value into pAddr: the first two ecf and ccf
// parameters, later ones dropped. uFalse when the message has no such header (pAddr untouched)
// or when it cannot be read (untouched) or decoded (all four fields empty).
Boolean bcmSipMsgGetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr *pAddr);
// Adds one value made of the non-empty fields, ecf before ccf, in front of the existing ones.
// A field holding CR or LF, or a record with no field, adds nothing.
Boolean bcmSipMsgSetPChrgFnAddr(SipMsgId msgId, const CscfChrgAddr *pAddr);

// The vector's texts into the buffers that are not null (128 bytes each, 16 for cha). uTrue
// with the buffers untouched when the message has no P-Charging-Vector; uFalse, buffers empty,
// when its value does not decode.
Boolean bcmSipMsgGetPChrgVector(SipMsgId msgId, char *pICID, char *pICIDAddr, char *pOrigIOI,
                                char *pTermIOI, char *pChaParm);
// Adds the vector; pICID is required, the others may be null or empty. Texts are cut to their
// types' sizes; quoted texts get '"' and '\' as quoted pairs; CR or LF adds nothing.
Boolean bcmSipMsgSetPChrgVector(SipMsgId msgId, const char *pICID, const char *pICIDAddr,
                                const char *pOrigIOI, const char *pTermIOI, const char *pCha);

// ---------------------------------------------------------------------------------------------
// UE address and Feature-Caps

// The inter-operator traffic leg a TRF URI carries.
enum BcmIotlValue : int32_t {
  homea_homeb = 1,
  homeb_visitedb = 2,
  visiteda_homea = 3,
  homea_visiteda = 4,
  visiteda_homeb = 5,
  other_Iotl = 6,
};

// The UE address from "D-AR-IV-OV", else the host of the first Contact, else empty.
Boolean bcmSipMsgGetUEIP(SipMsgId msgId, char *buff, uint32_t buffLen);
// The same from "D-AR-IV-OV" only; uFalse with buff empty when it cannot be read.
Boolean bcmSipMsgGetZQUEIP(SipMsgId msgId, char *buff, uint32_t buffLen);
// The audio and video addresses and ports from the src parameters of P-UE-Flow-Info; every
// output holds 128 bytes. mSIP and mSPort are never filled.
Boolean bcmSipMsgGetLOUEIP(SipMsgId msgId, char *mAIP, char *mVIP, char *mSIP, char *mAPort,
                           char *mVPort, char *mSPort, uint32_t PrmFlag);
// Splits "addr:port" or "[addr]:port" into mIP and mPort (128 bytes each); uFalse only for a
// bracket that is never closed.
Boolean getAddrIP_PORT(const char *addr, char *mIP, char *mPort);
// The indicators of the first Feature-Caps value into the outputs that are not null (128
// bytes each). uTrue with the outputs untouched when the header cannot be read.
Boolean bcmSipMsgGetFeatureCaps(SipMsgId msgId, char *TrfUrl, char *LoopBackUri, char *VisitedUri,
                                char *micsiUri);
// Adds a Feature-Caps value: the loopback indicator alone when pLoopback is given, else the
// TRF URI with its traffic leg and the home-visited indicator.
Boolean bcmSipMsgSetFeatureCaps(SipMsgId msgId, const char *pTrf, const char *pVisited,
                                const char *pLoopback, BcmIotlValue IotlValue);

// ---------------------------------------------------------------------------------------------
// URIs and bodies

// The context named in the user part of this node's own URIs.
struct BcmUserInfo {
  BcmBcsmId mBcsmId;
  B_bcsmDir mDir;
  uint8_t mInstId;  // the instance that owns the context
  Boolean mSvcLeg;  // a service leg, not the general one
  uint8_t mSvcLegId;
};

// The user part is always this long; its buffer needs one more byte.
constexpr uint32_t kBcmUserInfoLen = 28;

// Writes "v<cluster>i<instance><tag><id><leg>" (hex digits in lower case; tag ORIG, TERM, svco
// or svct). uFalse for a buffer under 29 bytes or a direction other than 0 and 1.
Boolean bcmSipMsgMakeUserInfo(const BcmUserInfo *pInfo, char *pBuff, uint32_t maxBuffLen);
// Reads such a user part back; the cluster field is ignored (the id carries it). uFalse for any
// other text; an unknown tag is found after the instance, id and leg id are stored.
Boolean bcmSipMsgAnalyzeUserInfo(const char *userInfo, BcmUserInfo *pInfo);
// What a Record-Route entry of this node's has: the host a message came to, one of the two SIP
// ports, the instance, and a cluster of this pair (mOurCluster).
struct BcmOwnRoute {
  const char *mHost;  // the address the message came to
  uint16_t mOrigPort;
  uint16_t mTermPort;
  uint8_t mInstId;
  Boolean (*mOurCluster)(unsigned clustId);
};
// Whether uri is an entry as this node writes them into Record-Route: sip, the host own names (as
// an address, else as a name in any case), one of its ports, lr, and a user part of the form
// bcmSipMsgMakeUserInfo writes naming a cluster of this pair and its instance; *pId (when given)
// the context id it names.
Boolean bcmSipMsgIsOwnRecRouteOf(const SipUri *uri, const BcmOwnRoute *own,
                                 BcmBcsmId *pId = nullptr);
// The same for a message that came on tpInfo, with this node's ports and instance (the dialog
// layer's SipDlgOwnRouteFn: the key, the context id).
Boolean bcmSipMsgIsOwnRecRoute(const SipRecRouteValue *uri, const SipTpInfo *tpInfo,
                               uint64_t *pKey = nullptr);
// The local form of a global number: the first "+<country code>" of a local-number row of the
// numbering plan (indexes 1-10) replaced by the row's toll access code. uFalse, buff
// untouched, when no row applies or the result is longer than buffLen - 1.
Boolean bcmSipMsgLocalNum(const char *pPUID, char *buff, uint32_t buffLen);
// The sent-by of the top Via: an address into mIP, a domain into mDomain, and mPort.
Boolean bcmSipMsgGetViaDomain(SipMsgId msgId, T_domainAddr *pAddr);
// The Request-URI of a request replaced by a URI given as text; method and version kept. A text
// that is no URI leaves the message as it was.
Boolean bcmSipMsgChgReqURI(SipMsgId msgId, const char *reqURI);
// The URI of the first To (isTo) or From value replaced, its display name with it (a bare URI
// text leaves none); tag and other parameters kept.
Boolean bcmSipMsgChgFromToURI(SipMsgId msgId, const char *uri, Boolean isTo);
// The value of Request-URI parameter pname into EXT (buffLen bytes, cut and terminated).
Boolean bcmSipMsgStartLineGetEXT(SipMsgId msgId, const char *pname, uint32_t buffLen, char *EXT);

// The Request-URI of a request, the URI of the first To or From value as text into buff:
// canonical (scheme, user and host only) or in the Request-URI form. uFalse on a response (for
// the Request-URI), a header that cannot be read or a buffer too short.
Boolean bcmSipMsgGetReqURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical);
// The Request-URI names this node: its address or, failing that, its domain (byte for byte), with
// no port or one of its two SIP ports.
Boolean bcmSipMsgReqUriIsMine(SipMsgId msgId);
Boolean bcmSipMsgGetToURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical);
Boolean bcmSipMsgGetFromURI(SipMsgId msgId, char *buff, uint32_t buffLen, Boolean canonical);
// A message's first From and To values as read (each read at its first use), for callers that
// take their texts more than once.
struct BcmSipFromToRead {
  SipFromTo mFrom;
  SipFromTo mTo;
  SipRtn mFromRtn = sipRtn_OK;
  SipRtn mToRtn = sipRtn_OK;
  bool mFromRead = false;
  bool mToRead = false;
};
// bcmSipMsgGetToURI (to) or bcmSipMsgGetFromURI of msgId, the value read into read at the first
// call and taken from there after: the same text, result and lines.
Boolean bcmSipMsgFromToURIOf(SipMsgId msgId, BcmSipFromToRead *read, Boolean to, char *buff,
                             uint32_t buffLen, Boolean canonical);

// Content-Type application/sdp, the text as body and its Content-Length, added in front; on a
// message that has either header already the model refuses the second value.
Boolean bcmSipMsgSetSdpBody(SipMsgId msgId, const char *pSDP);
// The same replacing the first Content-Type and Content-Length values.
Boolean bcmSipMsgChgSdpBody(SipMsgId msgId, const char *pSDP);
// The body of an SDP, mission-critical info or multipart/mixed message (whole, parts and
// delimiters; its Content-Type must carry a boundary) into pBuff as a terminated text, its
// length into *pRealSize when given; uFalse, pBuff untouched, for another body kind or a body
// of maxBuffLen bytes or more.
Boolean bcmSipMsgGetSdpBody(SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, uint32_t *pRealSize);
// The boundary buffer of the multipart reader: a longer boundary is refused.
constexpr uint32_t kBcmBoundLen = 64;
// The same, and for a multipart body its boundary, without quotes, into pBound (kBcmBoundLen
// bytes); pBound keeps the boundary even when the body then cannot be read or is too long.
Boolean bcmSipMsgGetSdpBody_ZOVEK(SipMsgId msgId, char *pBuff, uint32_t maxBuffLen, char *pBound,
                                  uint32_t *pRealSize);
// Whether the message carries an SDP, or a multipart/mixed body with its boundary.
Boolean bcmSipMsgIsSdpBody(SipMsgId msgId);
// The media kind of a terminated SDP text (B_MediaType: none, audio, video or image); sdpLen
// only bounds the text quoted in the log.
int32_t bcmSipMsgGetMediaType(const char *sdp, uint32_t sdpLen);
// The position behind the next line feed, or of the terminating NUL; null for null.
const char *fn_getNextLine(const char *ptr);

// ---------------------------------------------------------------------------------------------
// Identity, reason and routing headers

// The first P-Asserted-Service value into PAssertedService (buffLen bytes, cut).
Boolean bcmSipMsgGetPAssertedService(SipMsgId msgId, uint32_t buffLen, char *PAssertedService);
// The cause of the first Reason value when it is a Q.850 one with a cause; any number passes.
Boolean bcmSipMsgGetQ850Cause(SipMsgId msgId, B_q850Cause *pCause);
Boolean bcmSipMsgGetReason(SipMsgId msgId, SipReasonValue *pReason);
// A Reason value in front of the existing ones; the last two with a Q.850 cause or a SIP
// status code and, when text is given, its text (cut to 127 characters).
Boolean bcmSipMsgSetReason(SipMsgId msgId, const SipReasonValue *pReason);
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_q850Cause q850, const char *text);
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_sipStatusCode statusCode, const char *text);
// Raw texts of the first P-Asserted-Identity (into a CscfURI), P-Profile-Key and User-Agent
// values, cut; the empty text and uTrue when the message has none.
Boolean bcmSipMsgGetAsstURI(SipMsgId msgId, char *pURI);
Boolean bcmSipMsgGetPProfileKey(SipMsgId msgId, char *buff, uint32_t buffLen);
Boolean bcmSipMsgGetUAInfo(SipMsgId msgId, char *buff, uint32_t buffLen);
// P-Asserted-Identity after the existing values, P-Profile-Key in front of them. An empty text,
// or one holding CR or LF, is refused.
Boolean bcmSipMsgSetAsstURI(SipMsgId msgId, const char *pURI);
Boolean bcmSipMsgSetPProfileKey(SipMsgId msgId, const char *key);
// The application server's Route "<uri;lr;orig>" or "<uri;lr;term>" by the context's direction,
// in front of the Route values: the server's URI (or a sip URI on the bare host name asURI)
// with svcInfo, when given, as its user part, its port kept and its parameters dropped.
Boolean bcmSipMsgSetRoute4AS(SipMsgId msgId, const BcsmCtx *pCTX, const char *asURI,
                             const char *svcInfo);
// Retry-After with intv seconds, after the existing values.
Boolean bcmSipMsgSetRetryAfter(SipMsgId msgId, uint32_t intv);
