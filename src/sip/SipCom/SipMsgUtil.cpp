// The header registry: the built-in name tables, the registration of names into the factory's
// trie and the resolution of a name to its key.
#include <strings.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

// Resolves SIP header names to keys and prepares header values for the log. mInitTable has to run
// first: it enters the names of the PDU types into the factory's trie and sets the number from
// which mRegHeader counts on for all further headers. sipMsgUtilHeaderToKey then looks a name up
// in three stages: a small memory of names met before, the trie with the exact spelling, and the
// folded names that mFoldName collected during registration. The remaining functions check value
// sizes, parse a content length and mask values before they are logged.
const SipMsgPDU2HeaderName g_PDU2Header[sipMsgPDU_Max + 1] = {
    {static_cast<SipMsgPDU>(0), nullptr, nullptr},
    {sipMsgPDU_StartLine, "StartLine", nullptr},
    {sipMsgPDU_To, "To", "t"},
    {sipMsgPDU_From, "From", "f"},
    {sipMsgPDU_Via, "Via", "v"},
    {sipMsgPDU_CSeq, "CSeq", nullptr},
    {sipMsgPDU_CallId, "Call-ID", "i"},
    {sipMsgPDU_Contact, "Contact", "m"},
    {sipMsgPDU_Route, "Route", nullptr},
    {sipMsgPDU_RecRoute, "Record-Route", nullptr},
    {sipMsgPDU_WwwAuthenticate, "WWW-Authenticate", nullptr},
    {sipMsgPDU_ProxyAuthenticate, "Proxy-Authenticate", nullptr},
    {sipMsgPDU_Authorization, "Authorization", nullptr},
    {sipMsgPDU_ProxyAuthorization, "Proxy-Authorization", nullptr},
    {sipMsgPDU_Expires, "Expires", nullptr},
    {sipMsgPDU_ContLength, "Content-Length", "l"},
    {sipMsgPDU_ContType, "Content-Type", "c"},
    {sipMsgPDU_RAck, "RAck", nullptr},
    {sipMsgPDU_Event, "Event", "o"},
    {sipMsgPDU_SubState, "Subscription-State", nullptr},
    {sipMsgPDU_Date, "Date", nullptr},
    {sipMsgPDU_Reason, "Reason", nullptr},
    {sipMsgPDU_event, "event", "O"},
    {sipMsgPDU_Max, nullptr, nullptr},
};

// The letters are read by optionsOf: M sets mIsMandatory, O mIsOnlyOne, H mIsMHeader and V
// mIsMValue, in any order. For a name mInitTable has already entered, such as "Expires",
// mRegHeader returns before it reads the row, so the trie keeps the options from
// sipMsgUtilCheckHeader.
const SipMsgHeaderRow g_3261Header[kSipMsgBuiltInRows] = {
    {"Accept", "HV"},
    {"Accept-Encoding", "HV"},
    {"Accept-Language", "HV"},
    {"Alert-Info", "HV"},
    {"Allow", "HV"},
    {"Authentication-Info", "H"},
    {"Authorization", "H"},
    {"Call-ID", "M"},
    {"Call-Info", "HV"},
    {"Contact", "MHV"},
    {"Content-Disposition", "O"},
    {"Content-Encoding", "VH"},
    {"Content-Language", "VH"},
    {"Content-Length", "O"},
    {"Content-Type", "O"},
    {"CSeq", "MO"},
    {"Date", "O"},
    {"Error-Info", "VH"},
    {"Expires", "O"},
    {"From", "MO"},
    {"In-Reply-To", "VH"},
    {"Max-Forwards", "MO"},
    {"Min-Expires", "O"},
    {"MIME-Version", "O"},
    {"Organization", "O"},
    {"Priority", "O"},
    {"Proxy-Authenticate", "H"},
    {"Proxy-Authorization", "H"},
    {"Proxy-Require", "VH"},
    {"Record-Route", "HV"},
    {"Reply-To", "O"},
    {"Require", "VH"},
    {"Retry-After", "O"},
    {"Route", "HV"},
    {"Server", "HV"},
    {"Subject", "O"},
    {"Supported", "HV"},
    {"Timestamp", "O"},
    {"To", "MO"},
    {"Unsupported", "HV"},
    {"User-Agent", "HV"},
    {"Via", "MHV"},
    {"Warning", "HV"},
    {"WWW-Authenticate", "H"},
    {"RAck", "O"},
};

// Shares its row count with g_3261Header because lookUpRows and mRegBuiltIn walk either table to
// kSipMsgBuiltInRows. Fewer rows than that would leave null names at the end, which would reach
// strcmp. No name stands in both tables, so the order in which they are searched does not change a
// result.
const SipMsgHeaderRow g_ExtHeader[kSipMsgBuiltInRows] = {
    {"RSeq", "O"},
    {"Replaces", "O"},
    {"Session-Expires", "O"},
    {"Min-SE", "O"},
    {"Privacy", "VH"},
    {"Allow-Events", "VH"},
    {"Event", "O"},
    {"Subscription-State", "O"},
    {"Refer-To", "O"},
    {"Reason", "VH"},
    {"Referred-By", "O"},
    {"P-Asserted-Identity", "VH"},
    {"P-Preferred-Identity", "VH"},
    {"History-Info", "VH"},
    {"Remote-Party-ID", "O"},
    {"RPID-Privacy", "VH"},
    {"Diversion", "H"},
    {"P-Associated-URI", "VH"},
    {"P-Called-Party-ID", "O"},
    {"P-Visited-Network-ID", "VH"},
    {"P-Access-Network-Info", "O"},
    {"P-Charging-Vector", "O"},
    {"P-Charging-Function-Addresses", "VH"},
    {"P-User-Database", "O"},
    {"Path", "VH"},
    {"Service-Route", "VH"},
    {"Security-Client", "VH"},
    {"Security-Server", "VH"},
    {"Security-Verify", "VH"},
    {"P-Media-Authorization", "VH"},
    {"Accept-Contact", "VH"},
    {"Reject-Contact", "VH"},
    {"Request-Disposition", "VH"},
    {"P-Preferred-Service", "VH"},
    {"P-Asserted-Service", "VH"},
    {"P-Subservice-Info", "O"},
    {"P-Call-Limit", "O"},
    {"P-Term-UE-Info", "O"},
    {"P-Trc-Info", "V"},
    {"P-Profile-Key", "VH"},
    {"D-AR-IV-OV", "O"},
    {"Resource-Priority", "O"},
    {"P-ZQ-Trigger-Info", "O"},
    {"P-ZQ-Auth", "O"},
    {"Feature-Caps", "VH"},
};

namespace {

// The compact forms of RFC 3261 and its extensions, each with the full name it stands for.
const struct {
  // Has to be lower case: mFoldName enters the letter as it stands, while sipMsgUtilHeaderToKey
  // folds the name it was given before it searches.
  char mLetter;
  const char *mFull;
} kCompactForms[] = {
    {'a', "Accept-Contact"},
    {'b', "Referred-By"},
    {'c', "Content-Type"},
    {'d', "Request-Disposition"},
    {'e', "Content-Encoding"},
    {'f', "From"},
    {'i', "Call-ID"},
    {'j', "Reject-Contact"},
    {'k', "Supported"},
    {'l', "Content-Length"},
    {'m', "Contact"},
    {'o', "Event"},
    {'r', "Refer-To"},
    {'s', "Subject"},
    {'t', "To"},
    {'u', "Allow-Events"},
    {'v', "Via"},
    {'x', "Session-Expires"},
};

// Touches ASCII letters alone and does not depend on the locale, so names fold the same way at
// registration and at look-up.
char foldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A name in lower case into out (room for kSipMsgHeaderKeyLen bytes); 0 when it does not fit.
uint32_t foldName(const char *name, char *out) {
  // No terminating zero is written, so the returned length has to travel with the buffer.
  // "Call-ID" gives "call-id" and 7. An empty name gives 0 as well, so callers treat it like one
  // that is too long; a name of exactly kSipMsgHeaderKeyLen bytes still fits.
  uint32_t n = 0;
  for (; name[n] != '\0'; n++) {
    if (n == kSipMsgHeaderKeyLen) return 0;
    out[n] = foldByte(name[n]);
  }
  return n;
}

const char *yesNo(Boolean b) { return b ? "YES" : "NO"; }

// Options from the letters of a built-in row.
void optionsOf(const char *flags, SipMsgHeaderKey *pKey) {
  // All four options are overwritten, whatever pKey held before, while mIndex and mTrieID stay
  // untouched. "MHV" gives mIsMandatory, mIsMHeader and mIsMValue as uTrue and mIsOnlyOne as
  // uFalse.
  pKey->mIsMHeader = strstr(flags, "H") != nullptr ? uTrue : uFalse;
  pKey->mIsMValue = strstr(flags, "V") != nullptr ? uTrue : uFalse;
  pKey->mIsMandatory = strstr(flags, "M") != nullptr ? uTrue : uFalse;
  pKey->mIsOnlyOne = strstr(flags, "O") != nullptr ? uTrue : uFalse;
}

// Searches one built-in table; true when a row matched.
bool lookUpRows(const SipMsgHeaderRow *rows, const char *table, const char *pHeader,
                SipMsgHeaderKey *pKey) {
  bool found = false;
  for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) {
    // The comparison is case-sensitive, so "accept" does not match the row "Accept". pKey is
    // written only on a match, which lets mGetHeaderKey try the second table with the same key.
    if (strcmp(rows[i].mName, pHeader) != 0) continue;
    ULOG(LIBPSM, DEB3, "mGetHeaderKey] pHeader:%s, %s:%s", pHeader, table, rows[i].mName);
    optionsOf(rows[i].mFlags, pKey);
    ULOG(LIBPSM, DEB3,
         "mGetHeaderKey] Header:%s, IsMandatory:%s, isOnlyOne=%s, isMValue=%s, "
         "isMHeader:%s",
         rows[i].mName, yesNo(pKey->mIsMandatory), yesNo(pKey->mIsOnlyOne), yesNo(pKey->mIsMValue),
         yesNo(pKey->mIsMHeader));
    found = true;
  }
  return found;
}

}  // namespace

// Gives the options of a PDU type and uses its value as mIndex. Apart from mIndex and mIsMValue,
// options are only ever set to uTrue here and not cleared, so the caller has to pass a zeroed key,
// as mInitTable does. With an unknown type, sipMsgPDU_Max included, mIndex stays 0 and the call
// fails.
SipRtn sipMsgUtilCheckHeader(SipMsgPDU pdu, SipMsgHeaderKey *pKey) {
  if (pKey == nullptr) {
    ULOG(APP, MIN, "sipMsgUtilCheckValue() Fail()");
    return sipRtn_BadArg;
  }
  pKey->mIndex = 0;
  pKey->mIsMValue = uFalse;
  switch (pdu) {
    case sipMsgPDU_StartLine:
    case sipMsgPDU_To:
    case sipMsgPDU_From:
    case sipMsgPDU_CSeq:
    case sipMsgPDU_CallId:
      pKey->mIsMandatory = uTrue;
      pKey->mIsOnlyOne = uTrue;
      break;
    case sipMsgPDU_Contact:
      pKey->mIsMandatory = uTrue;
      pKey->mIsMValue = uTrue;
      pKey->mIsMHeader = uTrue;
      break;
    case sipMsgPDU_Via:
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
    case sipMsgPDU_Reason:
      pKey->mIsMValue = uTrue;
      pKey->mIsMHeader = uTrue;
      break;
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      pKey->mIsMHeader = uTrue;
      break;
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
    case sipMsgPDU_ContType:
    case sipMsgPDU_RAck:
    case sipMsgPDU_Event:
    case sipMsgPDU_SubState:
    case sipMsgPDU_Date:
    case sipMsgPDU_event:
      pKey->mIsOnlyOne = uTrue;
      break;
    default:
      ULOG(APP, MIN, "sipMsgUtilCheckValue() unknown pdu(%u)", static_cast<unsigned>(pdu));
      return sipRtn_InternalErr;
  }
  pKey->mIndex = static_cast<uint32_t>(pdu);
  return sipRtn_OK;
}

// Hands out the pointer the trie returned, not a copy of the key, so a change made through it
// would be seen by later look-ups of the same name. A look-up also writes to the factory, since
// both a remembered hit and a newly remembered name update mNameOlder.
SipRtn sipMsgUtilHeaderToKey(GenTrie *table, const char *header, SipMsgHeaderKey **pKey) {
  const char *missing = header == nullptr  ? "header"
                        : pKey == nullptr  ? "pKey"
                        : table == nullptr ? "table"
                                           : nullptr;
  if (missing != nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgUtilHeaderToKey", missing);
    return sipRtn_InvalParam;
  }
  SipMsgFactory *f = SipMsgFactory::sFactory;
  // A name met byte for byte before comes from the factory's memory of names.
  uint32_t hash = 2166136261u;
  // One pass yields both the length and a 32-bit FNV-1a hash; the unsigned multiplication wraps by
  // design. The cast to unsigned char keeps bytes above 127 from being sign-extended into the
  // hash.
  size_t len = 0;
  for (; header[len] != '\0'; len++)
    hash = (hash ^ static_cast<unsigned char>(header[len])) * 16777619u;
  const uint32_t place = hash % SipMsgFactory::kNameHits;
  // The memory belongs to the factory's own trie, so a look-up in another table must bypass it or
  // it could return a key from the wrong trie. The length limit also guards the memcpy into mName
  // further down.
  SipMsgFactory::NameHit *hits =
      f != nullptr && f->mHeaderTable == table && len != 0 && len <= kSipMsgHeaderKeyLen
          ? f->mNameHits[place]
          : nullptr;
  // Two names can be remembered at each place. The hash picks the place, but length and bytes must
  // agree too, so two names with the same hash are not confused. On a hit in slot 0, mNameOlder
  // becomes 1, making the other slot the next to be replaced.
  for (uint32_t w = 0; hits != nullptr && w < 2; w++) {
    const SipMsgFactory::NameHit &hit = hits[w];
    if (hit.mLen == len && hit.mHash == hash && memcmp(hit.mName, header, len) == 0) {
      f->mNameOlder[place] = static_cast<uint8_t>(1 - w);
      *pKey = hit.mKey;
      ULOG(LIBPSM, DEB3, "sipMsgUtilHeaderToKey : table(%p) header(%s) to key(%p)",
           static_cast<void *>(table), header, static_cast<void *>(hit.mKey));
      return sipRtn_OK;
    }
  }
  void *val = nullptr;
  uint32_t valLen = 0;
  // The name as registered first; any other case, and a compact letter of either case, through
  // the folded names.
  bool found = table->mFind(header, static_cast<uint32_t>(len), &val, &valLen);
  bool exact = found;
  // mFoldLens holds a bit set for each first byte, with bit len - 1 telling that a folded name of
  // that length exists. "CALL-ID" has 7 letters, so bit 6 of the entry for 'c' is tested. A clear
  // bit saves folding the name and searching mFoldTable.
  if (!found && f != nullptr && f->mHeaderTable == table && f->mFoldTable != nullptr && len != 0 &&
      len <= kSipMsgHeaderKeyLen &&
      (f->mFoldLens[static_cast<unsigned char>(foldByte(header[0]))] >> (len - 1) & 1u) != 0) {
    char folded[kSipMsgHeaderKeyLen];
    uint32_t n = foldName(header, folded);
    void *id = nullptr;
    uint32_t idLen = 0;
    // The folded table stores a trie id instead of a key, so a second search in the header trie by
    // that id is needed to reach the key. The size of the stored id is checked before it is read.
    // "EVENT" arrives this way at the entry for "Event", whereas "event" has an entry of its own
    // and is found exactly.
    found = n != 0 && f->mFoldTable->mFind(folded, n, &id, &idLen) && idLen == sizeof(uint32_t) &&
            table->mFind(*static_cast<uint32_t *>(id), &val, &valLen);
  }
  if (!found) {
    ULOG(LIBPSM, DEB3, "sipMsgUtilHeaderToKey : Not registered header(%s) table(%p) err(%s)",
         header, static_cast<void *>(table), errorData.string);
    return sipRtn_BadArg;
  }
  // Guards the cast below: an entry holding anything other than a SipMsgHeaderKey is refused.
  // Misses return before this point and are not remembered, so a header registered later is still
  // found.
  if (valLen != sizeof(SipMsgHeaderKey)) {
    ULOG(APP, MIN, "sipMsgUtilHeaderToKey : valLen(%u) != keyLen(%u)", valLen,
         static_cast<unsigned>(sizeof(SipMsgHeaderKey)));
    return sipRtn_InternalErr;
  }
  *pKey = static_cast<SipMsgHeaderKey *>(val);
  // Only names found as they stand are remembered: a folded look-up leaves its first miss in
  // the error text, as it always did.
  if (exact && hits != nullptr) {
    // Replaces the slot that was used less recently, then marks the other one as next. If
    // mNameOlder is 0, slot 0 is filled and the mark becomes 1. The name is stored without a
    // terminating zero, which is why a hit compares mLen first.
    const uint8_t w = f->mNameOlder[place];
    SipMsgFactory::NameHit &hit = hits[w];
    hit.mHash = hash;
    hit.mLen = static_cast<uint32_t>(len);
    hit.mKey = *pKey;
    memcpy(hit.mName, header, len);
    f->mNameOlder[place] = static_cast<uint8_t>(1 - w);
  }
  ULOG(LIBPSM, DEB3, "sipMsgUtilHeaderToKey : table(%p) header(%s) to key(%p)",
       static_cast<void *>(table), header, val);
  return sipRtn_OK;
}

// Has two different answers for "no name": an empty string beyond the table, but a null pointer
// for 0 and sipMsgPDU_Max, whose rows exist with null names. Callers have to be ready for both.
const char *sipMsgPDU2HeaderName(SipMsgPDU pdu) {
  if (static_cast<uint32_t>(pdu) > sipMsgPDU_Max) return "";
  return g_PDU2Header[pdu].mFull;
}

// Either output may be null if the caller does not want it. Unlike sipMsgPDU2HeaderName, a value
// beyond the table yields a null pointer and not an empty string; a header without a compact form
// gives null in compact as well.
void getSipMsgPDU2Name(SipMsgPDU pdu, const char **full, const char **compact) {
  bool inTable = static_cast<uint32_t>(pdu) <= sipMsgPDU_Max;
  if (full != nullptr) *full = inTable ? g_PDU2Header[pdu].mFull : nullptr;
  if (compact != nullptr) *compact = inTable ? g_PDU2Header[pdu].mCompact : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registration into the factory's trie

SipRtn SipMsgFactory::mInitTable() {
  if (mHeaderTable == nullptr) {
    ULOG(APP, MIN, "mInitTable : mHeaderTable is null. first initialize");
    return sipRtn_InternalErr;
  }
  // Takes g_PDU2Header by index, so its rows must stand in the order of the SipMsgPDU values; the
  // empty rows at 0 and sipMsgPDU_Max are left out. The order also decides folded names: "Event"
  // comes before "event" and so claims the folded "event" and the letter 'o'.
  for (uint32_t pdu = sipMsgPDU_StartLine; pdu < sipMsgPDU_Max; pdu++) {
    const SipMsgPDU2HeaderName &row = g_PDU2Header[pdu];
    if (row.mFull == nullptr) {
      ULOG(APP, MIN, "mInitTable : sipMsgPDU(%u) have no string", pdu);
      return sipRtn_InternalErr;
    }
    SipMsgHeaderKey key = {};
    SipRtn rc = sipMsgUtilCheckHeader(static_cast<SipMsgPDU>(pdu), &key);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "mInitTable : sipMsgUtilCheckHeader() Fail()");
      return rc;
    }
    const char *names[2] = {row.mFull, row.mCompact};
    // The full name and the compact form become separate trie entries with the same mIndex, so
    // "Via" and "v" lead to the same header number. A failure returns at once and leaves the names
    // entered so far in the trie.
    for (const char *name : names) {
      if (name == nullptr) continue;
      if (!mHeaderTable->mSet(name, static_cast<uint32_t>(strlen(name)), &key, sizeof(key),
                              &key.mTrieID)) {
        ULOG(APP, MIN, "mInitTable : headerTable->mInsert(%s) key(%u) fail. err(%s)", name, pdu,
             errorData.string);
        return sipRtn_InternalErr;
      }
      if ((rc = mFoldName(name, key.mTrieID)) != sipRtn_OK) return rc;
    }
    if (row.mCompact == nullptr)
      ULOG(LIBPSM, DEB0, "mInitTable : headerTable(%p) insert OK. header(%s) id(%u)",
           static_cast<void *>(mHeaderTable), row.mFull, pdu);
    else
      ULOG(LIBPSM, DEB0, "mInitTable : headerTable(%p) insert OK. header(%s) compact(%s) id(%u)",
           static_cast<void *>(mHeaderTable), row.mFull, row.mCompact, pdu);
  }
  // Numbers below sipMsgPDU_Max belong to the PDU types, and mRegHeader counts on from here. If
  // mReg3261Header runs next, "Accept" gets sipMsgPDU_Max and "Accept-Encoding" the number after
  // it.
  mRegHeaderNum = sipMsgPDU_Max;
  ULOG(APP, INFO, "mInitTable : default talbe register OK");
  return sipRtn_OK;
}

// Names already in the trie count as success, so rows that repeat PDU headers such as "To" are
// passed over and a second run adds nothing. The first real failure ends the loop, with the
// earlier rows still registered.
SipRtn SipMsgFactory::mRegBuiltIn(const SipMsgHeaderRow *rows, const char *fn) {
  for (uint32_t i = 0; i < kSipMsgBuiltInRows; i++) {
    SipRtn rc = mRegHeader(rows[i].mName, uFalse, nullptr);
    if (rc != sipRtn_OK && rc != sipRtn_Already) {
      ULOG(APP, MIN, "%s : register header(%s) fail", fn, rows[i].mName);
      return rc;
    }
  }
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mReg3261Header() { return mRegBuiltIn(g_3261Header, "mReg3261Header"); }

SipRtn SipMsgFactory::mRegExtHeader() { return mRegBuiltIn(g_ExtHeader, "mRegExtHeader"); }

// Fills in the options alone; mIndex and mTrieID are left for mRegHeader to set. The name must be
// spelled as in the tables, because neither folding nor compact letters apply here.
SipRtn SipMsgFactory::mGetHeaderKey(const char *pHeader, SipMsgHeaderKey *pKey) {
  if (pHeader == nullptr || pKey == nullptr) {
    ULOG(APP, MIN, "mGetHeaderKey] pHeader(%p) or pKey(%p) is NULL",
         static_cast<const void *>(pHeader), static_cast<void *>(pKey));
    return sipRtn_BadArg;
  }
  if (lookUpRows(g_3261Header, "g_3261Header", pHeader, pKey)) return sipRtn_OK;
  if (lookUpRows(g_ExtHeader, "g_ExtHeader", pHeader, pKey)) return sipRtn_OK;
  return sipRtn_NotExist;
}

// Adds a header under the next free number. With isNew the options come from pOpt, which must then
// be given; otherwise the name has to be in a built-in table, or sipRtn_NotExist is returned.
SipRtn SipMsgFactory::mRegHeader(const char *header, Boolean isNew, const SipMsgHeaderOpt *pOpt) {
  if (header == nullptr || mHeaderTable == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mRegHeader",
         header == nullptr ? "header" : "mHeaderTable");
    return sipRtn_InvalParam;
  }
  uint32_t len = static_cast<uint32_t>(strlen(header));
  void *val = nullptr;
  uint32_t valLen = 0;
  // A name that is already there reports success and keeps its options, even if pOpt asks for
  // others. The match is exact: "x-foo" after "X-Foo" becomes an entry with its own number, though
  // other spellings such as "X-FOO" still lead to the first.
  if (mHeaderTable->mFind(header, len, &val, &valLen)) {
    ULOG(LIBPSM, DEB0, "mRegHeader : header(%s) is already registered", header);
    return sipRtn_OK;
  }
  SipMsgHeaderKey key = {};
  if (isNew) {
    if (pOpt == nullptr) {
      ULOG(APP, MIN, "mRegHeader] pOpt is NULL");
      return sipRtn_InternalErr;
    }
    key.mIsMandatory = pOpt->mIsMandatory;
    key.mIsMHeader = pOpt->mIsMHeader;
    key.mIsMValue = pOpt->mIsMValue;
    key.mIsOnlyOne = pOpt->mIsOnlyOne;
  } else if (mGetHeaderKey(header, &key) != sipRtn_OK) {
    ULOG(APP, MIN, "mRegHeader] sipMsgUtilGetHeaderKey() Fail()");
    return sipRtn_NotExist;
  }
  key.mIndex = mRegHeaderNum;
  if (!mHeaderTable->mSet(header, len, &key, sizeof(key), &key.mTrieID)) {
    ULOG(APP, MIN, "mRegHeader : headerTable->insert(%s) fail. err(%s)", header, errorData.string);
    return sipRtn_InternalErr;
  }
  SipRtn rc = mFoldName(header, key.mTrieID);
  if (rc != sipRtn_OK) return rc;
  ULOG(LIBPSM, DEB0, "mRegHeader : headerTable insert OK. header(%s) id(%d)", header,
       static_cast<int>(mRegHeaderNum));
  mRegHeaderNum++;
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mFoldName(const char *name, uint32_t trieId) {
  // Without a folded table registration still succeeds, and names are then found by their exact
  // spelling alone.
  if (mFoldTable == nullptr) return sipRtn_OK;
  // The first header to claim a folded name or a letter keeps it.
  auto fold = [&](const char *text, uint32_t n) {
    void *val = nullptr;
    uint32_t valLen = 0;
    // A name claimed earlier counts as success and its id is not replaced, so registering another
    // spelling cannot redirect existing look-ups.
    if (mFoldTable->mFind(text, n, &val, &valLen)) return true;
    if (mFoldTable->mSet(text, n, &trieId, sizeof(trieId), nullptr)) {
      // Keeps the length filter in step with mFoldTable; without this bit sipMsgUtilHeaderToKey
      // would skip the entry just made. The bit is n - 1 in a 64-bit word, so kSipMsgHeaderKeyLen
      // must not go beyond 64.
      mFoldLens[static_cast<unsigned char>(text[0])] |= uint64_t{1} << (n - 1);
      return true;
    }
    ULOG(APP, MIN, "mFoldName : foldTable->mSet(%.*s) fail. err(%s)", static_cast<int>(n), text,
         errorData.string);
    return false;
  };
  char folded[kSipMsgHeaderKeyLen];
  uint32_t n = foldName(name, folded);
  // A name too long to fold is no error: it stays reachable by its exact spelling, but gets no
  // folded entry and no compact letter.
  if (n == 0 || !fold(folded, n)) return n == 0 ? sipRtn_OK : sipRtn_InternalErr;
  // Ties a letter to its header at the moment that header is registered: 'k' resolves once
  // "Supported" is in the trie and not before. The comparison ignores case, so the spelling used
  // for registration does not matter.
  for (const auto &c : kCompactForms)
    if (strcasecmp(c.mFull, name) == 0 && !fold(&c.mLetter, 1)) return sipRtn_InternalErr;
  return sipRtn_OK;
}

GenTrie *SipMsgFactory::mGetHeaderTable() {
  if (mHeaderTable == nullptr) ULOG(APP, MIN, "mHeaderTable is NULL");
  return mHeaderTable;
}

// Accepts plain decimal digits with blanks or tabs around them: " 142 " gives 142, while "+5", "1
// 2" and an empty value are refused. count is written on success alone.
bool sipMsgUtilContentLength(const char *value, size_t length, uint32_t *count) {
  const char *p = value, *end = value + length;
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;
  if (p == end) return false;
  uint64_t n = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Testing the limit after every digit keeps n small before the next multiplication by ten, so
    // a long run of digits cannot overflow it.
    if (n > kSipMsgMaxTextLen) return false;
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

std::string sipMsgUtilLogSafe(const char *header, const char *value, size_t length) {
  if (value == nullptr) return std::string();
  const ULogRule *rule = uLogHeaderRule(header);
  // Only headers whose rule is kChallenge are masked here; the value of any other header comes
  // back unchanged.
  if (rule == nullptr || rule->mask != ULogMask::kChallenge) return std::string(value, length);
  // The log's masker finds the secrets (the keys among them); each shows as "***".
  struct Shown {
    const char *value;
    std::string out;
    // The first byte of the value not yet handled. With a range from 10 to 14 in a value of 20
    // bytes, bytes 0 to 9 are copied, "***" is added and at becomes 14; the append after the call
    // then adds bytes 14 to 19. This needs ranges in ascending order without overlap.
    size_t at = 0;
  } shown{value, std::string()};
  uLogSecrets(
      value, length,
      [](void *ctx, size_t start, size_t end) {
        Shown &s = *static_cast<Shown *>(ctx);
        s.out.append(s.value + s.at, start - s.at);
        s.out += "***";
        s.at = end;
      },
      &shown);
  shown.out.append(value + shown.at, length - shown.at);
  return shown.out;
}

std::string sipMsgUtilShown(SipMsgPDU pdu, const char *value, size_t length) {
  // Types outside the named range pass a null header name instead of reading beyond the table.
  const char *header =
      pdu >= sipMsgPDU_StartLine && pdu < sipMsgPDU_Max ? g_PDU2Header[pdu].mFull : nullptr;
  char shown[kULogTextBufLen];
  return uLogTextIn(header, value, value != nullptr ? length : 0, shown, sizeof(shown));
}

std::string sipMsgUtilShownParam(SipMsgPDU pdu, const char *name, const char *value,
                                 size_t length) {
  // Read as "name=value" in its header: the name says whether the value is shown.
  const std::string prefix = std::string(name != nullptr ? name : "") + "=";
  const std::string shown =
      sipMsgUtilShown(pdu, (prefix + std::string(value != nullptr ? value : "", length)).c_str(),
                      prefix.size() + (value != nullptr ? length : 0));
  // The value is cut out only if the text still begins with "name="; if masking or shortening
  // changed that part, where the value starts is no longer known and "***" is returned.
  return shown.compare(0, prefix.size(), prefix) == 0 ? shown.substr(prefix.size()) : "***";
}

// Walks a trace line by line and passes the quoted values it recognises to the log's text
// functions under the header they belong to. Nothing is returned, and shown is scratch room that
// each call overwrites. A null trace does nothing.
void sipMsgUtilTraceShown(const char *trace, const char *header) {
  char shown[kULogTextBufLen];
  std::string extName;
  // A quoted parameter's value is listed as "mQStr" too: only the one right under mDisplayName
  // is a display name.
  bool inDisplayName = false;
  for (const char *line = trace; line != nullptr && *line != '\0';) {
    const char *end = strchr(line, '\n');
    if (end == nullptr) end = line + strlen(line);
    const char *p = line;
    while (p < end && *p == ' ') ++p;
    const std::string_view l(p, static_cast<size_t>(end - p));
    const size_t quote = l.find(" '");
    const std::string_view label = l.substr(0, quote);
    // The name is kept beyond its own line, because the "mHdrValue" that belongs to it comes on a
    // later one.
    if (label.substr(0, 9) == "mHdrName ") extName.assign(label.substr(9));
    // Three bytes beyond the label are the least a quoted value needs: a blank and two quotes. For
    // "mCallId 'ab'" quote is 7 and the size 12, so the value starts at 9 and n is 2; an empty
    // pair of quotes gives n = 0.
    if (quote != std::string_view::npos && l.size() >= quote + 3 && l.back() == '\'') {
      const char *v = p + quote + 2;
      const size_t n = l.size() - quote - 3;
      if (label == "mCallId") {
        uLogTextIn("Call-ID", v, n, shown, sizeof(shown));
      } else if (label == "mQStr" && inDisplayName) {
        uLogTextName(v, n, shown, sizeof(shown));
      } else if (label == "mHdrValue" && !extName.empty()) {
        uLogTextIn(extName.c_str(), v, n, shown, sizeof(shown));
      } else if (label == "mPayload2" && header != nullptr) {
        uLogTextIn(header, v, n, shown, sizeof(shown));
      }
    }
    // Set after the line has been handled, so it holds for the very next line and is cleared again
    // by the one after.
    inDisplayName = l == "mDisplayName {";
    line = *end != '\0' ? end + 1 : nullptr;
  }
}

namespace {

// The value as a dump shows it, read alone.
std::string maskedValue(const SipMsgHeader *rec, const SipMsgHdrValueCons *cell) {
  // Masking is done in place and the length stays that of the raw value, which lets
  // sipMsgUtilLogSafeIn compare masked and raw bytes at the same position.
  std::string text(cell->mValue.mValue, cell->mValue.mLength);
  uLogMaskCopyIn(rec->mHeader, text.data(), text.size(), 0, &text[0], text.size());
  return text;
}

}  // namespace

std::string sipMsgUtilLogSafeIn(const SipMsgHeader *rec, const SipMsgHdrValueCons *cell) {
  // Each value is read alone: what an earlier one left open (a quote, a '<', a password) would
  // else make the start of this one its tail, and show what follows that tail.
  std::string text = maskedValue(rec, cell);
  // A comma-list header is cut at every comma, one inside a URI's password too: where the value
  // before ends masked, this one's run to its first at sign is that password's rest.
  const SipMsgHdrValueCons *before = cell->mPrev;
  if (before != nullptr && before->mValue.mLength > 0) {
    const std::string prev = maskedValue(rec, before);
    const size_t last = prev.size() - 1;
    // A '*' that was already in the raw value does not count as masking. Suppose "sip:u:a,b@host"
    // was cut at the comma and the first part was masked to end in '*': the second part, "b@host",
    // then becomes "*@host". If a blank, bracket, quote, comma or semicolon comes before the at
    // sign, the text is left as it is.
    if (prev[last] == '*' && before->mValue.mValue[last] != '*') {
      const size_t at = text.find_first_of("@ \t<>\",;");
      if (at != std::string::npos && text[at] == '@') text.replace(0, at, at, '*');
    }
  }
  return sipMsgUtilLogSafe(rec->mHeader, text.data(), text.size());
}

// Gives the size of the structure that carries a value of this type, with 0 meaning that there is
// none. The switch has no default, so a compiler that warns about unhandled enumerators points out
// a newly added type.
unsigned int sipMsgUtilValueSize(SipMsgPDU pdu) {
  switch (pdu) {
    case sipMsgPDU_StartLine:
      return sizeof(SipStartLineValue);
    case sipMsgPDU_To:
    case sipMsgPDU_From:
      return sizeof(SipFromTo);
    case sipMsgPDU_Via:
      return sizeof(SipViaValue);
    case sipMsgPDU_CSeq:
      return sizeof(SipCSeqValue);
    case sipMsgPDU_CallId:
      return sizeof(SipCallIdValue);
    case sipMsgPDU_Contact:
      return sizeof(SipContactValue);
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
      return sizeof(SipUri);
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
      return sizeof(SipDigestChallenge);
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
      return sizeof(SipDigestCredential);
    case sipMsgPDU_Expires:
      return sizeof(SipExpiresValue);
    case sipMsgPDU_ContLength:
      return sizeof(SipContLengthValue);
    case sipMsgPDU_ContType:
      return sizeof(SipContTypeValue);
    case sipMsgPDU_RAck:
      return sizeof(SipRAckValue);
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
      return sizeof(SipEventValue);
    case sipMsgPDU_SubState:
      return sizeof(SipSubStateValue);
    case sipMsgPDU_Date:
      return sizeof(SipDateValue);
    case sipMsgPDU_Reason:
      return sizeof(SipReasonValue);
    case sipMsgPDU_Max:
      break;
  }
  return 0;
}

// Compares the size alone and does not look into the value. A mismatch such as a Route value whose
// valLen is not sizeof(SipUri) gives sipRtn_BadArg, and a type without a structure gives
// sipRtn_InternalErr.
SipRtn sipMsgUtilCheckValue(SipMsgPDU pdu, const void *value, unsigned int valLen) {
  if (value == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgUtilCheckValue", "value");
    return sipRtn_InvalParam;
  }
  unsigned int size = sipMsgUtilValueSize(pdu);
  if (size == 0) {
    ULOG(APP, MIN, "sipMsgUtilCheckValue() unknown pdu(%u)", static_cast<unsigned>(pdu));
    return sipRtn_InternalErr;
  }
  if (valLen != size) {
    ULOG(APP, MIN, "sipMsgUtilCheckValue() : invalid valLen(%u) != len(%u). pdu(%s)", valLen, size,
         STR_SipMsgPDU(pdu));
    return sipRtn_BadArg;
  }
  return sipRtn_OK;
}
