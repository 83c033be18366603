// The fixed fields that hold a value a peer sends: one row each, with the record and field, its
// size, the header (or parameter) it is filled from and the paths that fill it. A message is
// measured against the rows of its path where it enters, before any transaction, context,
// binding or row is made: what fits is held whole, what does not is refused at once naming the
// header and the limit. The owners of the records assert their fields against these rows, the
// documents' table of limits is checked against them, and the tests are made from them: a new
// field is one row here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTrsEntity.h"

// The ways a peer's value comes in.
enum SipPeerPath : uint32_t {
  sipPeerPath_Request = 0x01,      // a request arriving outside a dialog (INVITE, MESSAGE, ...)
  sipPeerPath_Provisional = 0x02,  // a callee's provisional response
  sipPeerPath_Final = 0x04,        // a callee's final response
  sipPeerPath_InDialog = 0x08,     // a request inside a dialog, either way
  sipPeerPath_Register = 0x10,
  sipPeerPath_Subscribe = 0x20,
  sipPeerPath_Notify = 0x40,
  sipPeerPath_AnyRequest = 0x79,
};

// How a row measures its header.
enum class SipPeerMeasure : uint8_t {
  text,       // the first value's text, the blanks around it left out
  tag,        // the tag parameter of the first value
  count,      // how many values
  entry,      // each value's text, the blanks around it left out
  entryHost,  // each value's URI's host as written (IPv6 brackets left out), the longest
  list,       // the values' texts joined by ", " as the record keeps them
  allWithNul, // every value's text as received, each one octet more (its NUL)
  user,       // the URI's user: before a password's colon; a tel URI's number
  canonical,  // the URI's lookup key without its port: scheme, user info, host
  canonicalPort,  // the same with the port
  param,      // the value of parameter mParam of the first value; a quoted one between its
              // quotes as written, a quoted pair two octets (as the records keep it). Of a
              // Contact, From or To: the longest among the header parameters of every value
              // (after the URI), never a parameter of the URI itself
  authUser,   // the username of the credentials, between its quotes as written
  // Measured on the text as written, for the message model's own records: a value one of
  // them cannot hold leaves its header unreadable.
  displayName,  // the display name of the first value: inside its quotes, or its words
  userInfo,     // the URI's user info (a password included), before its '@'
  host,         // the URI's host, IPv6 brackets left out
  uri,          // the URI of the first value as written (inside a name-addr's <>)
};

// Who measures a row.
enum class SipPeerBy : uint8_t {
  table,    // the transaction layer, as a request arrives (sipPeerPastLimits)
  layer,    // the transaction layer against the limits the layers above set
            // (sipSetRecvLimits, sipPastRecvLimits): the dialog's keys, by the rows here
  decoder,  // the message model's records: measured as a request arrives, as the table's,
            // and when one does not read (sipPeerPastDecoder), so that its refusal names the
            // value and the limit
};

struct SipPeerLimit {
  const char *mRecord;  // the record that holds the value
  const char *mField;   // its field
  uint32_t mSize;       // the field: octets with its NUL, or entries
  uint32_t mMax;        // the longest (or most) a peer's value may be
  SipPeerMeasure mMeasure;
  const char *mHeader;  // "Request-URI" for the start line's
  const char *mParam;   // the parameter measured (param), else null
  uint32_t mPaths;      // SipPeerPath bits
  const char *mPhrase;  // the refusal's reason phrase, its "%u" the limit
  SipPeerBy mBy;
};

enum class SipPeerField : uint8_t {
  dlgCallId,
  dlgFromTag,
  dlgToTag,
  dlgRouteCount,
  dlgRspRouteCount,
  dlgRouteEntry,
  dlgRouteHost,
  trsVias,
  regCallId,
  regContact,
  regCanContact,
  regAor,
  regAorUser,
  regPrid,
  regPathList,
  regPathEntry,
  regPathHost,
  regPathCount,
  regIcid,
  callIcid,
  subsIcid,
  nrcCalledUser,
  nrcCallingUser,
  callFromCanUri,
  dlgFromUri,
  dlgToUri,
  uriFromDisplay,
  uriToDisplay,
  uriContactDisplay,
  uriReqUserInfo,
  uriFromUserInfo,
  uriToUserInfo,
  uriContactUserInfo,
  uriReqHost,
  uriFromHost,
  uriToHost,
  uriContactHost,
  viaBranch,
  contactInstance,
  count_
};

// The table, in SipPeerField order.
extern const SipPeerLimit kSipPeerLimits[static_cast<size_t>(SipPeerField::count_)];

// The fields' sizes, for the records' own assertions (constexpr: the table's rows read them).
namespace sippeer {
constexpr uint32_t kDlgCallId = 128;   // SipDlgCTX::mCallID
constexpr uint32_t kDlgTag = 64;       // SipDlgCTX::mLocalTag, mRemoteTag
constexpr uint32_t kDlgRoutes = 10;    // SipDlgCTX::mRouteSet
constexpr uint32_t kDlgUri = 128;      // one route entry
constexpr uint32_t kTrsVias = SIP_MAX_VIA_COUNT * SIP_TRS_MAX_VIA_LEN;
constexpr uint32_t kTrsRoutes = SIP_TRS_MAX_ROUTE_NUM;
constexpr uint32_t kRegCallId = 128;   // SipRegBindCtx::sipCallId
constexpr uint32_t kRegContact = 1024; // SipRegBindCtx::contact
constexpr uint32_t kRegKey = 128;      // SipRegBindCtx::canContact, aor, prid
constexpr uint32_t kRegPathList = 256; // SipRegBindCtx::pathList
constexpr uint32_t kAddrUser = 64;     // T_addrInfo::mUserInfo
constexpr uint32_t kIcid = 128;        // CscfICID
constexpr uint32_t kCallUri = 128;     // SipCallCtx::fromCanUri, toCanUri
constexpr uint32_t kUriText = 129;     // SipUri::mDisplayName, mUserInfo; SipViaValue::mBranch
constexpr uint32_t kUriHost = 65;      // SipHost::mValue
constexpr uint32_t kQuoted = 256;      // FS_QStr::value: a quoted parameter value, no NUL
}  // namespace sippeer

inline const SipPeerLimit &sipPeerLimit(SipPeerField f) {
  return kSipPeerLimits[static_cast<size_t>(f)];
}

// The path a request arriving takes: REGISTER, SUBSCRIBE and NOTIFY their own, a request with a
// To tag inside a dialog, any other outside.
uint32_t sipPeerPathOf(SipMsgId msgId);

// The first row of path whose limit msgId passes (the layers' rows left to them): null when
// none, else the reason phrase written into why.
const SipPeerLimit *sipPeerPastLimits(SipMsgId msgId, uint32_t path, char *why, size_t whyLen);

// The first decoder row of msgId's path whose limit it passes: null when none, else the reason
// phrase written into why. Asked of a request that does not read.
const SipPeerLimit *sipPeerPastDecoder(SipMsgId msgId, char *why, size_t whyLen);

// The value row measures in msgId: octets, or entries for count; 0 when it has none.
size_t sipPeerMeasure(SipMsgId msgId, const SipPeerLimit &row);

// The URI of a From, To, Contact or Route value as written: inside a name-addr's <>, an
// addr-spec up to its first ';' (what follows is the header's). Empty when none.
SipMsgHdrValue sipMsgUriAsWritten(SipMsgHdrValue value);

// The host of a From, To, Contact or Route value's URI as written (IPv6 brackets left out), in
// octets; 0 when none.
size_t sipMsgUriHostLen(SipMsgHdrValue value);

// The value of header parameter name (its name matched whole, any case) of one From, To,
// Contact or Route value: among the parameters after its URI as written (after a name-addr's
// '>', from an addr-spec's first ';'), never the URI's own, nor text in a display name (RFC 3261
// 20.10; a Contact's feature tags, RFC 3840). As written, a quoted one with its quotes, the
// blanks around it left out; empty (null) when the value has none.
SipMsgHdrValue sipMsgHdrParam(SipMsgHdrValue value, const char *name);

// The header parameters of one From, To, Contact or Route value as written: what follows its
// URI (after a name-addr's '>', from an addr-spec's first ';'); empty when none.
SipMsgHdrValue sipMsgHdrParamsAsWritten(SipMsgHdrValue value);

// The URI parameter name of a URI as written (sipMsgUriAsWritten), "name=value" whole as
// written: after its user info, before its headers ('?'); empty (null) when it has none.
// Push parameters are the URI's (RFC 8599).
SipMsgHdrValue sipMsgUriParam(SipMsgHdrValue uri, const char *name);

// Adds the values of a comma-separated list (a Path list as a binding keeps it) one by one as
// values of header, each without the blanks around it and in the list's order, after the
// header's values (toLast) or in front of them: a Route value is one route entry. At most
// kSipMsgHdrListMax values (sipRtn_ResourceLimit past them, nothing added).
constexpr size_t kSipMsgHdrListMax = 32;
// The next value of such a list from *at (0 for the first), *at moved past it; false when none
// is left.
bool sipMsgListValue(const char *list, size_t len, size_t *at, SipMsgHdrValue *value);
SipRtn sipMsgAddHdrList(SipMsgId msgId, const char *header, const char *list, size_t len,
                        Boolean toLast);
