// PDU 1 and the URI rules the other values share: name-addr and display names, sip, sips, tel,
// im and pres URIs with hosts, ports, parameters and headers, absolute URIs of other schemes,
// and the forms without parameters that addresses written without angle brackets use.
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// Table from which putCut writes the fixed text of a URI parameter. The encoder passes it with a
// kCut index, while the parser compares against its own literals, so a change of spelling has to
// be made in both places.
const unsigned char *const kSipMsgParserUriCut = SipMsgParser_FS_CutArr;

// Holds the first byte of a scheme in takeAbsScheme to a letter; the bytes after it come from a
// wider class.
inline constexpr ApClass kAlpha = ApClass().range('A', 'Z').range('a', 'z');
// Characters of URI parameters, URI headers and path segments; "%" HEXDIG HEXDIG counts too.
inline constexpr ApClass kPrmChar = kAlnum.with("!$&'()*+-./:[]_~");
// Differs from kPrmChar in two bytes. "&" is missing because it separates headers, and "?" is
// present because the headers have already begun by then. "=" is in neither class, since it
// divides a name from its value.
inline constexpr ApClass kHdrChar = kAlnum.with("!$'()*+-./:?[]_~");
// "/" is left out because it separates segments, and "?" because it starts the query. ";", "," and
// "=" are plain segment bytes here.
inline constexpr ApClass kSegChar = kAlnum.with("!$&'()*+,-.:;=@_~");
// Without angle brackets "," and ";" belong to the text around the address, so a segment run must
// stop there: of "a;b" it takes "a" and leaves ";b".
inline constexpr ApClass kSegCharNP = kSegChar.without(",;");
inline constexpr ApClass kUric = kAlnum.with("!$&'()*+,-./:;=?@_~");
// Also drops "?", so an opaque part written without brackets ends at the first ",", ";" or "?".
inline constexpr ApClass kUricNP = kUric.without(",;?");
// An absolute URI whose part after the scheme starts with "/" is a path, so the opaque form may
// not begin with that byte.
inline constexpr ApClass kOpaqueFirst = kUric.without("/");
inline constexpr ApClass kOpaqueFirstNP = kUricNP.without("/");
// The first byte of an authority: no white space, no line break, nothing above 0x7F.
inline constexpr ApClass kAuthorityFirst = ApClass().range(0, 0x7F).without("\t\n\r ");
// The range 0 to 0x7F has 128 members, and removing tab, line feed, carriage return and space
// leaves 128 - 4 = 124. The zero byte is still among them. An edit that changes the number of
// members breaks the build here.
static_assert(kAuthorityFirst.count() == 124, "authority first byte");
// The bytes that end a keyword parameter (lr, orig, comp=sigcomp).
inline constexpr ApClass kPrmStop = ApClass().with(" ;>?");

// Most members that a single capped run may take; an escape uses up one of them, not three.
constexpr size_t kCap = kRptMax;
// The largest size_t, passed to takeEscRun where a run is to have no limit of its own.
constexpr size_t kNoCap = static_cast<size_t>(-1);

// A run of class members (escapes counted as one) of at least one, copied to *field.
bool capRun(ApGlb *g, const ApClass &cls, size_t cap, char **field) {
  // The start is kept for two uses: the length copied is the distance in bytes, not the member
  // count, and a failed copy gives the run back. "a%20b" counts as 3 members against the cap but
  // copies 5 bytes.
  const char *start = g->mInPtr;
  if (takeEscRun(g, cls, cap) == 0) return false;
  if (!capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}
// Alternatives 1 and 2 of a host into a choice and its text (FS_Host and FS_HostVal alike).
bool hostAddr(ApGlb *g, uint16_t *choice, char **text) {
  // The first byte decides: a digit means IPv4, "[" means IPv6, and other bytes are refused with
  // nothing read. A failed address also returns to the start, so callers can try the same bytes as
  // a host name. The choices are the plain numbers 1 and 2 because two record types share this
  // code.
  int c = peek(g);
  const char *start = g->mInPtr;
  if (_tokSipMsgParser_DIGIT.has(c)) {
    if (!matchIpv4(g) || !capText(g, text, start, static_cast<size_t>(g->mInPtr - start))) {
      g->mInPtr = start;
      return false;
    }
    *choice = 1;
    return true;
  }
  if (c == '[') {
    ++g->mInPtr;
    // The text starts behind the "[" and its length is fixed before the "]" is taken, so the
    // brackets are not stored. "[::1]" gives "::1" with n = 3, and putHostText writes the brackets
    // back.
    const char *v = g->mInPtr;
    if (!takeIpv6(g)) {
      g->mInPtr = start;
      return false;
    }
    size_t n = static_cast<size_t>(g->mInPtr - v);
    if (!take(g, ']') || !capText(g, text, v, n)) {
      g->mInPtr = start;
      return false;
    }
    *choice = 2;
    return true;
  }
  return false;
}

// The scheme of a known URI, in any case (RFC 3261 25.1: an ABNF quoted string matches either
// case); the encoder writes it back in lower case, its equal (RFC 3261 19.1.4).
bool takeScheme(ApGlb *g, FS_SipBaseScheme *scheme) {
  // Setting bit 0x20 folds an upper-case letter to lower case, so one switch serves both. It only
  // picks the candidates; takeNoCase then compares the whole word.
  switch (peek(g) | 0x20) {
    case 's':
      // The colon is part of the compared text, which keeps the two schemes apart: "sips:" fails
      // against "sip:" at its fourth byte and goes on to the next test.
      if (takeNoCase(g, "sip:", 4)) {
        *scheme = FS_SipBaseScheme_sip;
        return true;
      }
      if (takeNoCase(g, "sips:", 5)) {
        *scheme = FS_SipBaseScheme_sips;
        return true;
      }
      return false;
    // From here on the scheme is stored before the text is compared, so *scheme has meaning only
    // when the function returns true.
    case 't':
      *scheme = FS_SipBaseScheme_tel;
      return takeNoCase(g, "tel:", 4);
    case 'i':
      *scheme = FS_SipBaseScheme_im;
      return takeNoCase(g, "im:", 3);
    case 'p':
      *scheme = FS_SipBaseScheme_pres;
      return takeNoCase(g, "pres:", 5);
    default:
      return false;
  }
}
// Indexed by the FS_SipBaseScheme value, as is kSchemeLabel, so both tables must keep the order of
// the enumerators. A new scheme needs an entry in each, a larger kSchemeNum and a case in
// takeScheme.
const char *const kSchemeText[] = {"sip:", "sips:", "tel:", "im:", "pres:"};
const char *const kSchemeLabel[] = {"SipBaseScheme_sip", "SipBaseScheme_sips", "SipBaseScheme_tel",
                                    "SipBaseScheme_im", "SipBaseScheme_pres"};
// The encoders and the printer compare a record's scheme with this bound before they index the
// tables; a value of 5 or more ends as a choice failure instead of a read past the end.
constexpr uint32_t kSchemeNum = 5;

// [ userinfo "@" ]: the run is user info only when "@" follows it.
bool takeUserInfo(ApGlb *g, char **field, uint8_t *bits, uint8_t bit) {
  // Missing user info is a success: the run is given back, the bit stays clear and the same bytes
  // are then read as the host. False is returned only when the copy fails. The scan has to come
  // first, because nothing but the "@" behind it tells "alice@host" from a bare host.
  const char *start = g->mInPtr;
  size_t n = takeRun(g, _tokSipMsgParser_UserInfo);
  if (n == 0 || peek(g) != '@') {
    g->mInPtr = start;
    return true;
  }
  if (!capText(g, field, start, n)) {
    g->mInPtr = start;
    return false;
  }
  // Steps over the "@", which is not part of the stored text; the encoder writes it again when the
  // bit is set.
  ++g->mInPtr;
  *bits |= bit;
  return true;
}

// host [ ":" port ].
bool takeHostPort(ApGlb *g, FS_HostPort *hp) {
  // Must be cleared before the port is tried, because the port step only adds its bit and would
  // leave an old one standing.
  hp->bit_mask = 0;
  // Both host forms start from this mark. The address form goes first, and the rewind lets a text
  // that begins with a digit but is no IPv4 address be read again as a name.
  ApMark m = mark(g);
  if (_xdSipMsgParser_FS_Host_1(g, &hp->mHost) != kMatch) {
    rewind(g, m);
    if (_xdSipMsgParser_FS_Host_2(g, &hp->mHost) != kMatch) {
      rewind(g, m);
      return false;
    }
  }
  // The result is dropped on purpose: the port is optional, and when none can be read that step
  // puts the position back before the ":".
  _xdSipMsgParser_FS_HostPort_O_2(g, hp);
  return true;
}

// "?" header *( "&" header ), header = hname "=" [ hvalue ].
bool hdrOne(ApGlb *g, FS_Hdr *h) {
  // Reads one header. The "=" is required and the value is not: "a=" gives a name with the value
  // bit clear, while "a" alone fails. A failure does not put the position back here; for the first
  // header takeHdrs rewinds.
  h->bit_mask = 0;
  if (!capRun(g, kHdrChar, kCap, &h->mHname)) return false;
  if (!take(g, '=')) return false;
  const char *v = g->mInPtr;
  size_t n = takeEscRun(g, kHdrChar, kCap);
  // With no value bytes mHvalue is left unwritten, so readers must test the bit before they touch
  // the pointer.
  if (n != 0) {
    if (!capText(g, &h->mHvalue, v, static_cast<size_t>(g->mInPtr - v))) return false;
    h->bit_mask = FS_Hdr_mHvalue_present;
  }
  return true;
}
bool takeHdrs(ApGlb *g, FS_Hdrs_ **head) {
  // At least one complete header must follow the "?". Otherwise the position returns to before it
  // and the result is false, which the URI parsers read as "no headers" and not as an error.
  ApMark m = mark(g);
  if (!take(g, '?')) return false;
  FS_Hdrs_ **tail = head;
  if (!appendNode(g, tail, [&](FS_Hdr *h) { return hdrOne(g, h); })) {
    rewind(g, m);
    return false;
  }
  // Each further header needs its own "&" in front. "?a=1&b=2" becomes two nodes, a then b, in the
  // order read.
  repeat(g, [&] {
    return take(g, '&') && appendNode(g, tail, [&](FS_Hdr *h) { return hdrOne(g, h); });
  });
  return true;
}

// segment *( "/" segment ), one node per segment; a "/" without a segment after it stays.
template <class Node>
bool takeSegments(ApGlb *g, Node **head, const ApClass &cls) {
  // The first segment is mandatory, and a leading "/" is the caller's business. capRun wants at
  // least one byte, so empty segments are not stored: "a//b" yields the single node "a" and leaves
  // "//b" unread.
  Node **tail = head;
  auto seg = [&](char **value) { return capRun(g, cls, kCap, value); };
  if (!appendNode(g, tail, seg)) return false;
  repeat(g, [&] { return take(g, '/') && appendNode(g, tail, seg); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// URI parameters

// A keyword parameter needs a stop after it.
bool takeKeyword(ApGlb *g, const char *name, size_t n) {
  // The stop byte is looked at but not taken. Without that test "lrx" would be read as "lr" with
  // "x" left over. "lr=on" fails too, since "=" is no stop, and uriPrmElement then keeps it as
  // another parameter named "lr" with the value "on".
  const char *at = g->mInPtr;
  if (takeNoCase(g, name, n) && kPrmStop.has(peek(g))) return true;
  g->mInPtr = at;
  return false;
}

// A basic value word, by its letters alone.
template <class E>
bool sipMsgParserUriTakeWord(ApGlb *g, const char *const *words, size_t num, E *out) {
  // The index of the matching word becomes the enum value, so each table must follow its enum:
  // "sctp" stands at index 2 and gives the value 2.
  for (size_t i = 0; i < num; ++i)
    if (takeNoCase(g, words[i], strlen(words[i]))) {
      *out = static_cast<E>(i);
      return true;
    }
  return false;
}
// Shared by the parser and the encoder. A new word also touches the count of 4 passed at the
// parser's call, the encoder's and printer's upper bound FS_BasicTrsp_tls, and kTrspLabel.
const char *const kTrspWords[] = {"udp", "tcp", "sctp", "tls"};
const char *const kUserWords[] = {"phone", "ip"};

// Catches parameters the known forms do not take. A name alone is enough; for "foo=" with nothing
// usable behind it the name is kept and the "=" stays unread.
bool otherPrm(ApGlb *g, FS_OtherPrm *p) {
  p->bit_mask = 0;
  if (!capRun(g, kPrmChar, kCap, &p->mPname)) return false;
  // Two positions are needed: this one lies before the "=", the mark below lies after it.
  // Rewinding to the mark alone would leave the "=" consumed.
  const char *at = g->mInPtr;
  if (take(g, '=')) {
    ApMark m = mark(g);
    // A value the arena refuses leaves the parameter without one, and the "=" unread.
    if (capRun(g, kPrmChar, kCap, &p->mPvalue)) {
      p->bit_mask = FS_OtherPrm_mPvalue_present;
      return true;
    }
    rewind(g, m);
  }
  g->mInPtr = at;
  return true;
}

// A known name with an unfit value is not lost. "ttl=abc" fails the known form for want of a
// digit, the rewind returns to "ttl", and the parameter is stored as another one with name "ttl"
// and value "abc".
bool uriPrmElement(ApGlb *g, FS_UriPrm *p) {
  ApMark m = mark(g);
  if (_xdSipMsgParser_FS_UriPrm_1(g, p) == kMatch) return true;
  rewind(g, m);
  p->choice = FS_UriPrm_mOtherPrm_chosen;
  return otherPrm(g, &p->u.mOtherPrm);
}

}  // namespace

// One known URI parameter, chosen by its first letter; its name is complete before the value
// is looked at.
uint16_t _xdSipMsgParser_FS_UriPrm_1(ApGlb *g, FS_UriPrm *p) {
  // On kNoMatch the position may already be past the name and parts of the record may be written,
  // so the caller has to hold a mark and rewind, as uriPrmElement does. The choice is stored last,
  // after the value has been read.
  switch (peek(g) | 0x20) {
    case 't':
      if (takeNoCase(g, "transport=", 10)) {
        FS_Trsp *t = &p->u.mTrspPrm;
        // The basic words are tried before the general token. In the other order capToken would
        // accept "udp" as text and the enum form would not be reached.
        if (sipMsgParserUriTakeWord(g, kTrspWords, 4, &t->u.mBasicTrsp)) {
          t->choice = FS_Trsp_mBasicTrsp_chosen;
        } else if (capToken(g, &t->u.mOtherTrsp)) {
          t->choice = FS_Trsp_mOtherTrsp_chosen;
        } else {
          return kNoMatch;
        }
        p->choice = FS_UriPrm_mTrspPrm_chosen;
        return kMatch;
      }
      if (takeNoCase(g, "ttl=", 4)) {
        uint32_t v = 0;
        int n = 0;
        // Takes at most three digits, so the value stays within 999 and cannot overflow. For "255"
        // v goes 2, 25, 255. A run of no digits is refused below.
        while (n < 3 && _tokSipMsgParser_DIGIT.has(peek(g))) {
          v = v * 10 + static_cast<uint32_t>(*g->mInPtr++ - '0');
          ++n;
        }
        if (n == 0) return kNoMatch;
        p->u.mTtlPrm = v;
        p->choice = FS_UriPrm_mTtlPrm_chosen;
        return kMatch;
      }
      return kNoMatch;
    case 'u':
      if (!takeNoCase(g, "user=", 5)) return kNoMatch;
      // Same scheme as transport: the fixed words first, then a free token.
      if (sipMsgParserUriTakeWord(g, kUserWords, 2, &p->u.mUserPrm.u.mBasicUserPrm)) {
        p->u.mUserPrm.choice = FS_UserPrm_mBasicUserPrm_chosen;
      } else if (capToken(g, &p->u.mUserPrm.u.mOtherUserPrm)) {
        p->u.mUserPrm.choice = FS_UserPrm_mOtherUserPrm_chosen;
      } else {
        return kNoMatch;
      }
      p->choice = FS_UriPrm_mUserPrm_chosen;
      return kMatch;
    case 'm':
      if (takeNoCase(g, "method=", 7)) {
        if (_xdSipMsgParser_FS_Method(g, &p->u.mMethodPrm) != kMatch) return kNoMatch;
        p->choice = FS_UriPrm_mMethodPrm_chosen;
        return kMatch;
      }
      if (takeNoCase(g, "maddr=", 6)) {
        FS_Host *h = &p->u.mMaddrPrm;
        // The mark lies after "maddr=", so the second host form starts again at the value and not
        // at the name.
        ApMark m = mark(g);
        if (_xdSipMsgParser_FS_Host_1(g, h) != kMatch) {
          rewind(g, m);
          if (_xdSipMsgParser_FS_Host_2(g, h) != kMatch) return kNoMatch;
        }
        p->choice = FS_UriPrm_mMaddrPrm_chosen;
        return kMatch;
      }
      return kNoMatch;
    case 'l':
      // Keyword parameters carry no value; the choice alone records that they were present.
      if (!takeKeyword(g, "lr", 2)) return kNoMatch;
      p->choice = FS_UriPrm_mLrPrm_chosen;
      return kMatch;
    case 'o':
      if (!takeKeyword(g, "orig", 4)) return kNoMatch;
      p->choice = FS_UriPrm_mOrigPrm_chosen;
      return kMatch;
    case 'p':
      if (!takeNoCase(g, "phone-context=", 14) || !capToken(g, &p->u.mPhonePrm.mPhoneContext))
        return kNoMatch;
      p->choice = FS_UriPrm_mPhonePrm_chosen;
      return kMatch;
    case 'c':
      // Name and value are matched as one 12-byte keyword. A different value, as in "comp=other",
      // fails here and ends up as another parameter named "comp".
      if (!takeKeyword(g, "comp=sigcomp", 12)) return kNoMatch;
      p->choice = FS_UriPrm_mSigcompPrm_chosen;
      return kMatch;
    case 's':
      if (!takeNoCase(g, "sigcomp-id=", 11) ||
          _xdSipMsgParser_FS_SigcompIdPrm(g, &p->u.mSigcompIdPrm) != kMatch)
        return kNoMatch;
      p->choice = FS_UriPrm_mSigcompIdPrm_chosen;
      return kMatch;
    case 'i':
      if (!takeNoCase(g, "iotl=", 5) || !capToken(g, &p->u.mIotlPrm.mIotl)) return kNoMatch;
      p->choice = FS_UriPrm_mIotlPrm_chosen;
      return kMatch;
    default:
      return kNoMatch;
  }
}

// "urn:uuid=" DQUOTE *( HEXDIG / "-" ) DQUOTE, kept whole.
uint16_t _xdSipMsgParser_FS_SigcompIdPrm(ApGlb *g, FS_SigcompIdPrm *p) {
  // The start is taken before the prefix because the stored text includes the prefix and both
  // quotes; the encoder can then write it unchanged after the parameter's name.
  const char *start = g->mInPtr;
  if (!takeExact(g, "urn:uuid=\"", 10)) return kNoMatch;
  // The count is not checked, so an empty run passes: the 10-byte prefix and the closing quote
  // alone are stored as 11 bytes. Only a missing closing quote or a failed copy is refused.
  takeRun(g, _tokSipMsgParser_UUID_P_3);
  if (!take(g, '"') || !capText(g, &p->mUUID, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return kNoMatch;
  }
  return kMatch;
}

// ";" uri-parameter, appended to the list whose tail link is given.
uint16_t _xdSipMsgParser_FS_UriPrms_P_1(ApGlb *g, FS_UriPrms_ **&tail) {
  // The tail is passed by reference so that appending can move it on, and the next call adds
  // behind the node just stored. A ";" with no parameter after it is given back, which ends the
  // list without failing the URI.
  const char *at = g->mInPtr;
  if (!take(g, ';')) return kNoMatch;
  if (appendNode(g, tail, [&](FS_UriPrm *p) { return uriPrmElement(g, p); })) return kMatch;
  g->mInPtr = at;
  return kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Hosts

uint16_t _xdSipMsgParser_FS_Host_1(ApGlb *g, FS_Host *rec) {
  // One address, that of u.mIpv4, serves both choices. The encoder and printer also read the text
  // of all three choices through this member, so the text pointers in the union have to share one
  // place and one type.
  return hostAddr(g, &rec->choice, &rec->u.mIpv4) ? kMatch : kNoMatch;
}

uint16_t _xdSipMsgParser_FS_HostVal_1(ApGlb *g, FS_HostVal *rec) {
  return hostAddr(g, &rec->choice, &rec->u.mIpv4) ? kMatch : kNoMatch;
}

uint16_t _xdSipMsgParser_FS_Host_2(ApGlb *g, FS_Host *rec) {
  const char *start = g->mInPtr;
  // Takes one run of host-name bytes and checks no structure in it, such as labels or dots. The
  // choice is written after the copy has succeeded.
  size_t n = takeRun(g, _tokSipMsgParser_HostName_P_1);
  if (n == 0 || !capText(g, &rec->u.mHostName, start, n)) {
    g->mInPtr = start;
    return kNoMatch;
  }
  rec->choice = FS_Host_mHostName_chosen;
  return kMatch;
}

uint16_t _xdSipMsgParser_FS_HostPort_O_2(ApGlb *g, FS_HostPort *rec) {
  const char *at = g->mInPtr;
  // Read into a local first, so a ":" without a usable number leaves both mPort and the bit mask
  // as they were.
  uint32_t port;
  if (!take(g, ':') || !takeU32(g, &port)) {
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->mPort = port;
  // Added to the mask and not assigned, so the caller must have cleared it; takeHostPort does.
  rec->bit_mask |= FS_HostPort_mPort_present;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Known-scheme URIs

uint16_t _xdSipMsgParser_FS_SipUri(ApGlb *g, FS_SipUri *rec) {
  // The mask and the list heads are cleared first because the optional parts below write only when
  // they are found. Scheme and host are required, and once both are read the result is a match
  // whatever follows. On a failure the position is not restored here.
  rec->bit_mask = 0;
  rec->mUriPrms = nullptr;
  rec->mHdrs = nullptr;
  rec->mHostPort.bit_mask = 0;
  if (!takeScheme(g, &rec->mSipBaseScheme)) return kNoMatch;
  if (!takeUserInfo(g, &rec->mUserInfo, &rec->bit_mask, FS_SipUri_mUserInfo_present))
    return kNoMatch;
  if (!takeHostPort(g, &rec->mHostPort)) return kNoMatch;
  FS_UriPrms_ **tail = &rec->mUriPrms;
  // Parameters come before headers. In "sip:bob@h;lr?a=b" the "?" is one of the bytes allowed to
  // end "lr", so the loop stops there with one parameter and takeHdrs goes on from the "?".
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_UriPrms_P_1(g, tail) == kMatch; }) != 0)
    rec->bit_mask |= FS_SipUri_mUriPrms_present;
  if (takeHdrs(g, &rec->mHdrs)) rec->bit_mask |= FS_SipUri_mHdrs_present;
  return kMatch;
}

uint16_t _xdSipMsgParser_FS_SipUriNP(ApGlb *g, FS_SipUriNP *rec) {
  rec->bit_mask = 0;
  rec->mHdrs = nullptr;
  rec->mHostPort.bit_mask = 0;
  if (!takeScheme(g, &rec->mSipBaseScheme)) return kNoMatch;
  if (!takeUserInfo(g, &rec->mUserInfo, &rec->bit_mask, FS_SipUriNP_mUserInfo_present))
    return kNoMatch;
  // Goes from the host directly to the headers. In "sip:bob@h;tag=1" the ";tag=1" stays unread,
  // for the caller to take as a parameter of the field and not of the URI.
  if (!takeHostPort(g, &rec->mHostPort)) return kNoMatch;
  if (takeHdrs(g, &rec->mHdrs)) rec->bit_mask |= FS_SipUriNP_mHdrs_present;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Absolute URIs

namespace {

// ALPHA *scheme-char, copied before the ":" is looked at; then ":".
bool takeAbsScheme(ApGlb *g, char **field) {
  // On false the position may lie past the scheme, and the field may already be set when only the
  // ":" is missing. The callers pass the failure on without undoing it.
  const char *start = g->mInPtr;
  if (!takeIn(g, kAlpha)) return false;
  takeRun(g, _tokSipMsgParser_Scheme_P_2);
  if (!capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) return false;
  return take(g, ':');
}

// An opaque part: a first byte (or escape) of its class, then the longest run of URI
// characters, with no cap.
bool capOpaque(ApGlb *g, const ApClass &first, const ApClass &rest, char **field) {
  // The first step takes exactly one member, which can be a three-byte escape. The second may take
  // none, so its count is ignored and a one-character opaque part is valid.
  const char *start = g->mInPtr;
  if (takeEscRun(g, first, 1) == 0) return false;
  takeEscRun(g, rest, kNoCap);
  if (!capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

// The authority after "//": a first byte of its class, then the longest run of cls.
template <class T>
bool capAuthority(ApGlb *g, const ApClass &cls, T *rec) {
  // The first byte is tested against kAuthorityFirst and not against cls, so it may be one that
  // cls would refuse. That class includes the zero byte, which is why the text is kept with a
  // length: a terminator could not mark its end.
  const char *start = g->mInPtr;
  if (!takeIn(g, kAuthorityFirst)) return false;
  takeRun(g, cls);
  if (!capCounted(g, rec, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

}  // namespace

uint16_t _xdSipMsgParser_FS_HierPart(ApGlb *g, FS_HierPart *rec) {
  rec->bit_mask = 0;
  // "//" has to be tested before a single "/", because both forms begin with that byte. Once it
  // has matched, a bad authority fails the whole part; there is no second try as a plain path.
  if (takeExact(g, "//", 2)) {
    FS_NetPath *np = &rec->u.mNetPath;
    np->bit_mask = 0;
    np->mAbsPath = nullptr;
    if (!capAuthority(g, _tokSipMsgParser_Authority_P_2, &np->mAuthority)) return kNoMatch;
    // The path after an authority is optional. A "/" with no segment behind it is given back, and
    // the net path still matches with its path bit clear.
    const char *at = g->mInPtr;
    if (take(g, '/') && takeSegments(g, &np->mAbsPath, kSegChar))
      np->bit_mask = FS_NetPath_mAbsPath_present;
    else
      g->mInPtr = at;
    rec->choice = FS_HierPart_mNetPath_chosen;
  } else {
    const char *at = g->mInPtr;
    // Here the path is the whole content, so "/" without a segment is a failure and not an absent
    // option.
    if (!take(g, '/') || !takeSegments(g, &rec->u.mAbsPathNoSlash, kSegChar)) {
      g->mInPtr = at;
      return kNoMatch;
    }
    rec->choice = FS_HierPart_mAbsPathNoSlash_chosen;
  }
  // Both path forms share this optional query. A bare "?" is left unread and the part still
  // matches.
  const char *at = g->mInPtr;
  if (take(g, '?')) {
    if (capRun(g, kUric, kCap, &rec->mQuery))
      rec->bit_mask = FS_HierPart_mQuery_present;
    else
      g->mInPtr = at;
  }
  return kMatch;
}

uint16_t _xdSipMsgParser_FS_AbsUri(ApGlb *g, FS_AbsUri *rec) {
  if (!takeAbsScheme(g, &rec->mScheme)) return kNoMatch;
  // One byte of lookahead settles the form, and a failed path does not fall back to the opaque
  // one. "mailto:a@b" has no "/" after the colon, so it is stored as scheme "mailto" and opaque
  // part "a@b".
  if (peek(g) == '/') {
    if (_xdSipMsgParser_FS_HierPart(g, &rec->u.mHierPart) != kMatch) return kNoMatch;
    rec->choice = FS_AbsUri_mHierPart_chosen;
    return kMatch;
  }
  if (!capOpaque(g, kOpaqueFirst, kUric, &rec->u.mOpaquePart)) return kNoMatch;
  rec->choice = FS_AbsUri_mOpaquePart_chosen;
  return kMatch;
}

// Starts at the first segment; the caller has already taken the "/" in front of it.
uint16_t _xdSipMsgParser_FS_AbsPathNP(ApGlb *g, FS_AbsPathNP_ **head) {
  return takeSegments(g, head, kSegCharNP) ? kMatch : kNoMatch;
}

uint16_t _xdSipMsgParser_FS_AbsUriNP(ApGlb *g, FS_AbsUriNP *rec) {
  if (!takeAbsScheme(g, &rec->mScheme)) return kNoMatch;
  FS_HierPartNP *hp = &rec->u.mHierPartNP;
  // Follows the same order as the bracketed form, but reads no query, so a "?" after the path
  // stays unread.
  if (takeExact(g, "//", 2)) {
    FS_NetPathNP *np = &hp->u.mNetPathNP;
    np->mAbsPathNP = nullptr;
    if (!capAuthority(g, _tokSipMsgParser_AuthorityNP_P_2, &np->mAuthorityNP)) return kNoMatch;
    ApMark m = mark(g);
    if (!take(g, '/') || _xdSipMsgParser_FS_AbsPathNP(g, &np->mAbsPathNP) != kMatch) {
      rewind(g, m);
      // In this record a null list is the mark for "no path", so it is set again after the rewind
      // in case the failed try wrote to the link.
      np->mAbsPathNP = nullptr;
    }
    hp->choice = FS_HierPartNP_mNetPathNP_chosen;
    rec->choice = FS_AbsUriNP_mHierPartNP_chosen;
    return kMatch;
  }
  if (peek(g) == '/') {
    const char *at = g->mInPtr;
    ++g->mInPtr;
    if (_xdSipMsgParser_FS_AbsPathNP(g, &hp->u.mAbsPathNP) != kMatch) {
      g->mInPtr = at;
      return kNoMatch;
    }
    hp->choice = FS_HierPartNP_mAbsPathNP_chosen;
    rec->choice = FS_AbsUriNP_mHierPartNP_chosen;
    return kMatch;
  }
  if (!capOpaque(g, kOpaqueFirstNP, kUricNP, &rec->u.mOpaquePartNP)) return kNoMatch;
  rec->choice = FS_AbsUriNP_mOpaquePartNP_chosen;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// addr-spec, name-addr, display name, PDU 1

uint16_t _xdSipMsgParser_FS_AddrSpec(ApGlb *g, FS_AddrSpec *rec) {
  // The known form must be tried first. An absolute URI accepts other scheme names and "sip" as
  // well, and would keep user, host and parameters as one unsplit text.
  return firstOf(
      g, &rec->choice, [&] { return _xdSipMsgParser_FS_SipUri(g, &rec->u.mKnown) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AbsUri(g, &rec->u.mUnknown) == kMatch; });
}

uint16_t _xdSipMsgParser_FS_AddrSpecNP(ApGlb *g, FS_AddrSpecNP *rec) {
  return firstOf(
      g, &rec->choice, [&] { return _xdSipMsgParser_FS_SipUriNP(g, &rec->u.mKnownNP) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AbsUriNP(g, &rec->u.mUnknownNP) == kMatch; });
}

// A quoted string (its inside kept, SWS after it), or a token character or a byte above 0x7F
// followed by the longest run of words, blanks and fold bytes: the blanks before "<" included.
uint16_t _xdSipMsgParser_FS_DisplayName(ApGlb *g, FS_DisplayName *rec) {
  int c = peek(g);
  const char *start = g->mInPtr;
  if (c == '"') {
    // If this fails or the copy below is refused, the optional name counts as absent in
    // _xdSipMsgParser_FS_NameAddr. That parser then finds a quote where "<" is due, so the whole
    // name-addr fails.
    if (!takeQuoted(g)) return kNoMatch;
    // The two quotes are cut off: one by starting a byte later, both by subtracting 2. A quoted
    // Bob is 5 bytes long and gives 3, and an empty pair of quotes gives 0.
    if (!capInline(g, &rec->u.mQStr, start + 1, static_cast<size_t>(g->mInPtr - start - 2))) {
      g->mInPtr = start;
      return kNoMatch;
    }
    takeSws(g);
    rec->choice = FS_DisplayName_mQStr_chosen;
    return kMatch;
  }
  // Letting bytes from 0x80 up begin a name admits UTF-8 text written without quotes. Other bytes
  // must be token characters, so "<" is refused here and the name counts as absent.
  if (!_tokSipMsgParser_Token_P_1.has(c) && c < 0x80) return kNoMatch;
  ++g->mInPtr;
  takeRun(g, _tokSipMsgParser_TokenEChar);
  if (!capInline(g, &rec->u.mTStr, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return kNoMatch;
  }
  rec->choice = FS_DisplayName_mTStr_chosen;
  return kMatch;
}

uint16_t _xdSipMsgParser_FS_NameAddr(ApGlb *g, FS_NameAddr *rec) {
  // One mark serves two rewinds: dropping a display name that did not match, and giving up the
  // whole form. For "sip:bob@h" the first letters are taken as a display name, no "<" follows, and
  // the full rewind lets the plain address form start clean.
  ApMark m = mark(g);
  rec->bit_mask = 0;
  if (_xdSipMsgParser_FS_DisplayName(g, &rec->mDisplayName) == kMatch)
    rec->bit_mask = FS_NameAddr_mDisplayName_present;
  else
    rewind(g, m);
  if (!take(g, '<') || _xdSipMsgParser_FS_AddrSpec(g, &rec->mAddrSpec) != kMatch || !take(g, '>')) {
    rewind(g, m);
    return kNoMatch;
  }
  // White space after ">" is taken here, so the caller continues at the next significant byte.
  takeSws(g);
  return kMatch;
}

uint16_t _xdpSipMsgParser_FS_Uri(ApGlb *g) {
  // Entry point for decoding. mDecMsg must already point to room for an FS_Uri, because the result
  // is written straight into it.
  FS_Uri *rec = reinterpret_cast<FS_Uri *>(g->mDecMsg);
  return firstOf(
      g, &rec->choice, [&] { return _xdSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AddrSpec(g, &rec->u.mAddrSpec) == kMatch; });
}

// ---------------------------------------------------------------------------------------------
// Encoders

namespace {

// Host text by its choice, an IPv6 reference between brackets.
bool putHostText(ApGlb *g, uint16_t choice, const char *text, const char *typeName) {
  // Choices 1 to 3 are the same numbers in FS_Host and FS_HostVal, so one check serves both. The
  // failure is recorded here without a type of its own level; the caller adds that with failAs.
  if (choice < 1 || choice > 3 || text == nullptr) {
    failChoice(g, typeName);
    return false;
  }
  if (choice != 2) return putText(g, text);
  return putByte(g, '[') && putText(g, text) && putByte(g, ']');
}

uint16_t putHostPort(ApGlb *g, const FS_HostPort *hp) {
  // Failures are named from the inside out: a bad host reports "Host", then "HostPort", then the
  // URI and what holds it. Each level adds its name and returns a result that the next one treats
  // as no match.
  if (_xeSipMsgParser_FS_Host(g, &hp->mHost) != kMatch) return failAs(g, "HostPort");
  if ((hp->bit_mask & FS_HostPort_mPort_present) && !(putByte(g, ':') && putNum(g, hp->mPort)))
    return failAs(g, "HostPort");
  return kMatch;
}

uint16_t putHdrs(ApGlb *g, const FS_Hdrs_ *first) {
  // An empty list is an error and not "no headers", because the callers come here only when the
  // header bit is set.
  if (first == nullptr) return failNullList(g, "hdrs");
  for (const FS_Hdrs_ *n = first; n != nullptr; n = n->next) {
    // The separator depends on the place in the list: a=1 and b=2 come out as "?a=1&b=2". The "="
    // is written even without a value, as hdrOne needs it to read the header back.
    if (!putByte(g, n == first ? '?' : '&')) return failAs(g, "Hdrs");
    const FS_Hdr &h = n->value;
    if (!(putNul(g, h.mHname, "Hdr") && putByte(g, '=') &&
          (!(h.bit_mask & FS_Hdr_mHvalue_present) || putNul(g, h.mHvalue, "Hdr")))) {
      failAs(g, "Hdr");
      return failAs(g, "Hdrs");
    }
  }
  return kMatch;
}

// Segments joined by "/" (a leading "/" before each when lead is set).
template <class Node>
bool putSegments(ApGlb *g, const Node *first, bool lead, const char *typeName) {
  // For segments a and b, lead gives "/a/b" and no lead gives "a/b". A null list would write
  // nothing and still succeed, so the callers test for null first.
  for (const Node *n = first; n != nullptr; n = n->next) {
    if ((lead || n != first) && !putByte(g, '/')) return false;
    if (!putNul(g, n->value, typeName)) return false;
  }
  return true;
}

uint16_t putHierPart(ApGlb *g, const FS_HierPart *hp) {
  const char *me = "HierPart";
  // The first "/" is common to both forms. A net path adds its second one below, and a plain path
  // goes on with its first segment and therefore passes lead as false.
  if (!putByte(g, '/')) return failAs(g, me);
  if (hp->choice == FS_HierPart_mNetPath_chosen) {
    const FS_NetPath &np = hp->u.mNetPath;
    if (!putByte(g, '/') || !putCountedOf(g, np.mAuthority, "NetPath")) {
      failAs(g, "NetPath");
      return failAs(g, me);
    }
    if (np.bit_mask & FS_NetPath_mAbsPath_present) {
      // The bit promises a list, so a null pointer under it is an inconsistent record and stops
      // the encoding.
      if (np.mAbsPath == nullptr) {
        failNullList(g, "absPath");
        failAs(g, "AbsPath");
        failAs(g, "NetPath");
        return failAs(g, me);
      }
      if (!putSegments(g, np.mAbsPath, true, "AbsPath")) {
        failAs(g, "AbsPath");
        failAs(g, "NetPath");
        return failAs(g, me);
      }
    }
  } else if (hp->choice == FS_HierPart_mAbsPathNoSlash_chosen) {
    if (hp->u.mAbsPathNoSlash == nullptr) {
      failNullList(g, "absPathNoSlash");
      failAs(g, "AbsPathNoSlash");
      return failAs(g, me);
    }
    if (!putSegments(g, hp->u.mAbsPathNoSlash, false, "AbsPathNoSlash")) {
      failAs(g, "AbsPathNoSlash");
      return failAs(g, me);
    }
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  if ((hp->bit_mask & FS_HierPart_mQuery_present) &&
      !(putByte(g, '?') && putNul(g, hp->mQuery, me)))
    return failAs(g, me);
  return kMatch;
}

uint16_t putAbsUri(ApGlb *g, const FS_AbsUri *rec) {
  const char *me = "AbsUri";
  if (!putNul(g, rec->mScheme, me) || !putByte(g, ':')) return failAs(g, me);
  if (rec->choice == FS_AbsUri_mHierPart_chosen) {
    if (putHierPart(g, &rec->u.mHierPart) != kMatch) return failAs(g, me);
  } else if (rec->choice == FS_AbsUri_mOpaquePart_chosen) {
    if (!putNul(g, rec->u.mOpaquePart, me)) return failAs(g, me);
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  return kMatch;
}

uint16_t putSipUriNP(ApGlb *g, const FS_SipUriNP *rec) {
  const char *me = "SipUriNP";
  // Has to come before the table is read, since the record may hold a number outside the enum.
  if (rec->mSipBaseScheme >= kSchemeNum) {
    failChoice(g, me);
    return failAs(g, me);
  }
  if (!putText(g, kSchemeText[rec->mSipBaseScheme])) return failAs(g, me);
  if ((rec->bit_mask & FS_SipUriNP_mUserInfo_present) &&
      !(putNul(g, rec->mUserInfo, me) && putByte(g, '@')))
    return failAs(g, me);
  if (putHostPort(g, &rec->mHostPort) != kMatch) return failAs(g, me);
  if ((rec->bit_mask & FS_SipUriNP_mHdrs_present) && putHdrs(g, rec->mHdrs) != kMatch)
    return failAs(g, me);
  return kMatch;
}

uint16_t putAbsUriNP(ApGlb *g, const FS_AbsUriNP *rec) {
  const char *me = "AbsUriNP";
  if (!putNul(g, rec->mScheme, me) || !putByte(g, ':')) return failAs(g, me);
  if (rec->choice == FS_AbsUriNP_mOpaquePartNP_chosen) {
    if (!putNul(g, rec->u.mOpaquePartNP, me)) return failAs(g, me);
    return kMatch;
  }
  if (rec->choice != FS_AbsUriNP_mHierPartNP_chosen) {
    failChoice(g, me);
    return failAs(g, me);
  }
  const FS_HierPartNP &hp = rec->u.mHierPartNP;
  const char *hpName = "HierPartNP";
  const FS_AbsPathNP_ *segs;
  // Kept for the failure chain below: "NetPathNP" is named only when the segments really lie
  // inside a net path.
  bool net = hp.choice == FS_HierPartNP_mNetPathNP_chosen;
  if (net) {
    segs = hp.u.mNetPathNP.mAbsPathNP;
    if (!(putByte(g, '/') && putByte(g, '/') &&
          putCountedOf(g, hp.u.mNetPathNP.mAuthorityNP, "NetPathNP"))) {
      failAs(g, "NetPathNP");
      failAs(g, hpName);
      return failAs(g, me);
    }
  } else if (hp.choice == FS_HierPartNP_mAbsPathNP_chosen) {
    segs = hp.u.mAbsPathNP;
  } else {
    failChoice(g, hpName);
    failAs(g, hpName);
    return failAs(g, me);
  }
  // A net path is always written with "/" and at least one segment after its authority.
  bool ok = segs != nullptr ? putSegments(g, segs, true, "AbsPathNP")
                            : failNullList(g, "absPathNP") == kMatch;
  if (!ok) {
    failAs(g, "AbsPathNP");
    if (net) failAs(g, "NetPathNP");
    failAs(g, hpName);
    return failAs(g, me);
  }
  return kMatch;
}

}  // namespace

uint16_t _xeSipMsgParser_FS_Host(ApGlb *g, const FS_Host *rec) {
  return putHostText(g, rec->choice, rec->u.mIpv4, "Host") ? kMatch : failAs(g, "Host");
}

uint16_t _xeSipMsgParser_FS_HostVal(ApGlb *g, const FS_HostVal *rec) {
  return putHostText(g, rec->choice, rec->u.mIpv4, "HostVal") ? kMatch : failAs(g, "HostVal");
}

// The reverse of the parser: the choice selects a literal and then the value. The ";" in front is
// written by the caller, so the function can be used on a single parameter.
uint16_t _xeSipMsgParser_FS_UriPrm(ApGlb *g, const FS_UriPrm *p) {
  const char *me = "UriPrm";
  // The parameter's literal, then its value by put(); a failure in the value names the
  // parameter's type before this one's.
  auto cutThen = [&](uint16_t cut, const char *typeName, auto &&put) {
    // When the literal itself cannot be written the value has not begun, so only "UriPrm" is
    // named.
    if (!putCut(g, kSipMsgParserUriCut, cut)) return failAs(g, me);
    if (!put()) {
      failAs(g, typeName);
      return failAs(g, me);
    }
    return kMatch;
  };
  switch (p->choice) {
    case FS_UriPrm_mTrspPrm_chosen:
      return cutThen(kCutTransport, "TrspPrm", [&] {
        const FS_Trsp &t = p->u.mTrspPrm;
        bool ok;
        // The upper bound keeps the index inside kTrspWords. A free token must not be null; if
        // neither form fits, the names run "Trsp", "TrspPrm", "UriPrm" from the inside out.
        if (t.choice == FS_Trsp_mBasicTrsp_chosen && t.u.mBasicTrsp <= FS_BasicTrsp_tls)
          ok = putText(g, kTrspWords[t.u.mBasicTrsp]);
        else if (t.choice == FS_Trsp_mOtherTrsp_chosen && t.u.mOtherTrsp != nullptr)
          ok = putText(g, t.u.mOtherTrsp);
        else
          ok = failChoice(g, "Trsp") == kMatch;
        if (!ok) failAs(g, "Trsp");
        return ok;
      });
    case FS_UriPrm_mUserPrm_chosen:
      return cutThen(kCutUser, "UserPrm", [&] {
        const FS_UserPrm &u = p->u.mUserPrm;
        // There is one level less than for transport: the value's type is also the parameter's, so
        // cutThen adds "UserPrm" and the lambda does not.
        if (u.choice == FS_UserPrm_mBasicUserPrm_chosen && u.u.mBasicUserPrm <= FS_BasicUserPrm_ip)
          return putText(g, kUserWords[u.u.mBasicUserPrm]);
        if (u.choice == FS_UserPrm_mOtherUserPrm_chosen && u.u.mOtherUserPrm != nullptr)
          return putText(g, u.u.mOtherUserPrm);
        return failChoice(g, "UserPrm") == kMatch;
      });
    case FS_UriPrm_mMethodPrm_chosen:
      return cutThen(kCutMethod, "MethodPrm",
                     [&] { return _xeSipMsgParser_FS_Method(g, &p->u.mMethodPrm) == kMatch; });
    case FS_UriPrm_mTtlPrm_chosen:
      // The number has no type name of its own, so a failure here goes directly to "UriPrm".
      return putCut(g, kSipMsgParserUriCut, kCutTtl) && putNum(g, p->u.mTtlPrm) ? kMatch
                                                                                : failAs(g, me);
    case FS_UriPrm_mMaddrPrm_chosen:
      return cutThen(kCutMaddr, "MaddrPrm",
                     [&] { return _xeSipMsgParser_FS_Host(g, &p->u.mMaddrPrm) == kMatch; });
    case FS_UriPrm_mLrPrm_chosen:
      return putCut(g, kSipMsgParserUriCut, kCutLr) ? kMatch : failAs(g, me);
    case FS_UriPrm_mOrigPrm_chosen:
      return putCut(g, kSipMsgParserUriCut, kCutOrig) ? kMatch : failAs(g, me);
    case FS_UriPrm_mPhonePrm_chosen:
      return cutThen(kCutPhoneContext, "PhonePrm",
                     [&] { return putNul(g, p->u.mPhonePrm.mPhoneContext, "PhonePrm"); });
    case FS_UriPrm_mSigcompPrm_chosen:
      return putCut(g, kSipMsgParserUriCut, kCutCompSigcomp) ? kMatch : failAs(g, me);
    case FS_UriPrm_mSigcompIdPrm_chosen:
      return cutThen(kCutSigcompId, "SigcompIdPrm",
                     [&] { return putNul(g, p->u.mSigcompIdPrm.mUUID, "SigcompIdPrm"); });
    case FS_UriPrm_mIotlPrm_chosen:
      return cutThen(kCutIotl, "IotlPrm",
                     [&] { return putNul(g, p->u.mIotlPrm.mIotl, "IotlPrm"); });
    case FS_UriPrm_mOtherPrm_chosen: {
      const FS_OtherPrm &o = p->u.mOtherPrm;
      // The "=" depends on the value bit, so a parameter that was read as a name alone is written
      // without one.
      if (!(putNul(g, o.mPname, "OtherPrm") &&
            (!(o.bit_mask & FS_OtherPrm_mPvalue_present) ||
             (putByte(g, '=') && putNul(g, o.mPvalue, "OtherPrm"))))) {
        failAs(g, "OtherPrm");
        return failAs(g, me);
      }
      return kMatch;
    }
    default:
      failChoice(g, me);
      return failAs(g, me);
  }
}

uint16_t _xeSipMsgParser_FS_SipUri(ApGlb *g, const FS_SipUri *rec) {
  const char *me = "SipUri";
  // Writes the parts in the order in which the parser needs them: scheme, user info with "@", host
  // and port, each parameter behind ";", then the headers.
  if (rec->mSipBaseScheme >= kSchemeNum) {
    failChoice(g, me);
    return failAs(g, me);
  }
  if (!putText(g, kSchemeText[rec->mSipBaseScheme])) return failAs(g, me);
  if ((rec->bit_mask & FS_SipUri_mUserInfo_present) &&
      !(putNul(g, rec->mUserInfo, me) && putByte(g, '@')))
    return failAs(g, me);
  if (putHostPort(g, &rec->mHostPort) != kMatch) return failAs(g, me);
  if (rec->bit_mask & FS_SipUri_mUriPrms_present) {
    // A set bit with no list is refused, where the loop below would simply write nothing and
    // report success.
    if (rec->mUriPrms == nullptr) {
      failNullList(g, "uriPrms");
      return failAs(g, me);
    }
    for (const FS_UriPrms_ *n = rec->mUriPrms; n != nullptr; n = n->next) {
      if (!putByte(g, ';') || _xeSipMsgParser_FS_UriPrm(g, &n->value) != kMatch) {
        failAs(g, "UriPrms");
        return failAs(g, me);
      }
    }
  }
  if ((rec->bit_mask & FS_SipUri_mHdrs_present) && putHdrs(g, rec->mHdrs) != kMatch)
    return failAs(g, me);
  return kMatch;
}

uint16_t _xeSipMsgParser_FS_AddrSpec(ApGlb *g, const FS_AddrSpec *rec) {
  const char *me = "AddrSpec";
  uint16_t r;
  // An unknown choice gives the same kind of result as a failed encoder, so the single return
  // below adds this level's name for all three ways.
  if (rec->choice == FS_AddrSpec_mKnown_chosen)
    r = _xeSipMsgParser_FS_SipUri(g, &rec->u.mKnown);
  else if (rec->choice == FS_AddrSpec_mUnknown_chosen)
    r = putAbsUri(g, &rec->u.mUnknown);
  else
    r = failChoice(g, me);
  return r == kMatch ? kMatch : failAs(g, me);
}

uint16_t _xeSipMsgParser_FS_AddrSpecNP(ApGlb *g, const FS_AddrSpecNP *rec) {
  const char *me = "AddrSpecNP";
  uint16_t r;
  if (rec->choice == FS_AddrSpecNP_mKnownNP_chosen)
    r = putSipUriNP(g, &rec->u.mKnownNP);
  else if (rec->choice == FS_AddrSpecNP_mUnknownNP_chosen)
    r = putAbsUriNP(g, &rec->u.mUnknownNP);
  else
    r = failChoice(g, me);
  return r == kMatch ? kMatch : failAs(g, me);
}

uint16_t _xeSipMsgParser_FS_NameAddr(ApGlb *g, const FS_NameAddr *rec) {
  const char *me = "NameAddr";
  if (rec->bit_mask & FS_NameAddr_mDisplayName_present) {
    const FS_DisplayName &d = rec->mDisplayName;
    // Lengths are compared with kInlineMax before the bytes are read, because the length comes
    // from the record and must not reach beyond the inline text.
    bool ok;
    if (d.choice == FS_DisplayName_mTStr_chosen && d.u.mTStr.length <= kInlineMax)
      ok = put(g, d.u.mTStr.value, d.u.mTStr.length);
    else if (d.choice == FS_DisplayName_mQStr_chosen && d.u.mQStr.length <= kInlineMax)
      ok = putByte(g, '"') && put(g, d.u.mQStr.value, d.u.mQStr.length) && putByte(g, '"');
    else
      ok = failChoice(g, "DisplayName") == kMatch;
    if (!ok) {
      failAs(g, "DisplayName");
      return failAs(g, me);
    }
  }
  // No blank is put in front. The parser keeps the blanks of an unquoted name in its text, so "Bob
  // " is followed directly by "<"; a record filled in by hand has to bring its own blank.
  if (!putByte(g, '<')) return failAs(g, me);
  if (_xeSipMsgParser_FS_AddrSpec(g, &rec->mAddrSpec) != kMatch) return failAs(g, me);
  return putByte(g, '>') ? kMatch : failAs(g, me);
}

uint16_t _xepSipMsgParser_FS_Uri(ApGlb *g) {
  // Entry point for encoding: mInMsg must point to a filled FS_Uri.
  const FS_Uri *rec = reinterpret_cast<const FS_Uri *>(g->mInMsg);
  const char *me = "Uri";
  uint16_t r;
  if (rec->choice == FS_Uri_mNameAddr_chosen)
    r = _xeSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr);
  else if (rec->choice == FS_Uri_mAddrSpec_chosen)
    r = _xeSipMsgParser_FS_AddrSpec(g, &rec->u.mAddrSpec);
  else
    r = failChoice(g, me);
  if (r != kMatch) return failAs(g, me);
  // The text is ended after the whole value has been written; if that fails, no type name is
  // added.
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace {

// Must list the transports in the order of kTrspWords, as both are indexed by the same enum value.
const char *const kTrspLabel[] = {"BasicTrsp_udp", "BasicTrsp_tcp", "BasicTrsp_sctp",
                                  "BasicTrsp_tls"};
const char *const kUserLabel[] = {"BasicUserPrm_phone", "BasicUserPrm_ip"};
// Choices start at 1, so the index is choice - 1: choice 2 prints as "mIpv6literal".
const char *const kHostLabel[] = {"mIpv4", "mIpv6literal", "mHostName"};

// Prints a block: a line that opens it, the content two columns further in, then the closing line.
// Each open must be paired with a close at the same indent, and the other printers follow the same
// pattern.
uint16_t tHostPort(ApGlb *g, const FS_HostPort *hp, uint16_t ind) {
  const char *me = "HostPort";
  if (!tOpen(g, ind, "mHostPort")) return failAs(g, me);
  if (_xtSipMsgParser_FS_Host(g, &hp->mHost, in2(ind)) != kMatch) return failAs(g, me);
  if ((hp->bit_mask & FS_HostPort_mPort_present) && !tU32(g, in2(ind), "mPort", hp->mPort))
    return failAs(g, me);
  return tClose(g, ind) ? kMatch : failAs(g, me);
}

uint16_t tHdrs(ApGlb *g, const FS_Hdrs_ *first, uint16_t ind) {
  if (first == nullptr) return failNullList(g, "hdrs");
  if (!tOpen(g, ind, "mHdrs")) return failAs(g, "Hdrs");
  for (const FS_Hdrs_ *n = first; n != nullptr; n = n->next) {
    const FS_Hdr &h = n->value;
    // The checks are chained so that the first failing line stops the rest of the header, and a
    // single place then names "Hdr" and "Hdrs".
    if (!(tOpen(g, in2(ind), "mHdr") && tNul(g, in4(ind), "mHname", h.mHname, "Hdr") &&
          (!(h.bit_mask & FS_Hdr_mHvalue_present) ||
           tUriHdrValue(g, in4(ind), "mHvalue", h.mHname, h.mHvalue, "Hdr")) &&
          tClose(g, in2(ind)))) {
      failAs(g, "Hdr");
      return failAs(g, "Hdrs");
    }
  }
  return tClose(g, ind) ? kMatch : failAs(g, "Hdrs");
}

// The scheme line, user info, host and port, and the headers of both known-URI forms.
template <class Uri>
bool tSipUriHead(ApGlb *g, const Uri *rec, uint16_t ind, uint8_t userBit, const char *me) {
  // Comparing the result of failChoice with kMatch turns the failure into a false for this bool
  // function. The headers are not printed here: each caller does that afterwards, since the
  // parameters of the bracketed form come in between.
  if (rec->mSipBaseScheme >= kSchemeNum) return failChoice(g, me) == kMatch;
  if (!tLine(g, ind, kSchemeLabel[rec->mSipBaseScheme])) return false;
  if ((rec->bit_mask & userBit) && !tUserInfo(g, ind, "mUserInfo", rec->mUserInfo, me))
    return false;
  return tHostPort(g, &rec->mHostPort, ind) == kMatch;
}

template <class Node>
bool tSegments(ApGlb *g, const Node *first, uint16_t ind, const char *label, const char *typeName) {
  for (const Node *n = first; n != nullptr; n = n->next)
    if (!tNul(g, ind, label, n->value, typeName)) return false;
  return true;
}

uint16_t tHierPart(ApGlb *g, const FS_HierPart *hp, uint16_t ind) {
  const char *me = "HierPart";
  if (hp->choice == FS_HierPart_mNetPath_chosen) {
    const FS_NetPath &np = hp->u.mNetPath;
    // A null pointer is accepted only together with length 0; with another length there would be
    // nothing to read the bytes from.
    if (np.mAuthority.length != 0 && np.mAuthority.value == nullptr) {
      failChoice(g, "NetPath");
      failAs(g, "NetPath");
      return failAs(g, me);
    }
    bool ok = tOpen(g, ind, "mNetPath") &&
              tCountedUserAt(g, in2(ind), "mAuthority", np.mAuthority.value, np.mAuthority.length);
    if (ok && (np.bit_mask & FS_NetPath_mAbsPath_present)) {
      if (np.mAbsPath == nullptr) {
        failNullList(g, "absPath");
        ok = false;
      } else {
        ok = tOpen(g, in2(ind), "mAbsPath") &&
             tSegments(g, np.mAbsPath, in4(ind), "mSegment", "AbsPath") && tClose(g, in2(ind));
      }
      // Covers both the null list and a failed line, so "AbsPath" is named once before "NetPath"
      // and "HierPart".
      if (!ok) failAs(g, "AbsPath");
    }
    if (!(ok && tClose(g, ind))) {
      failAs(g, "NetPath");
      return failAs(g, me);
    }
  } else if (hp->choice == FS_HierPart_mAbsPathNoSlash_chosen) {
    // The null test feeds ok, and the chain after it then skips the printing, so one block below
    // names the failure for all causes.
    bool ok = hp->u.mAbsPathNoSlash != nullptr;
    if (!ok) failNullList(g, "absPathNoSlash");
    ok = ok && tOpen(g, ind, "mAbsPathNoSlash") &&
         tSegments(g, hp->u.mAbsPathNoSlash, in2(ind), "mSegment", "AbsPathNoSlash") &&
         tClose(g, ind);
    if (!ok) {
      failAs(g, "AbsPathNoSlash");
      return failAs(g, me);
    }
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  if ((hp->bit_mask & FS_HierPart_mQuery_present) && !tNul(g, ind, "mQuery", hp->mQuery, me))
    return failAs(g, me);
  return kMatch;
}

uint16_t tAbsUri(ApGlb *g, const FS_AbsUri *rec, uint16_t ind) {
  const char *me = "AbsUri";
  if (!tNul(g, ind, "mScheme", rec->mScheme, me)) return failAs(g, me);
  if (rec->choice == FS_AbsUri_mHierPart_chosen) {
    if (!tOpen(g, ind, "mHierPart") || tHierPart(g, &rec->u.mHierPart, in2(ind)) != kMatch ||
        !tClose(g, ind))
      return failAs(g, me);
    return kMatch;
  }
  if (rec->choice == FS_AbsUri_mOpaquePart_chosen)
    return tNulUser(g, ind, "mOpaquePart", rec->u.mOpaquePart, me) ? kMatch : failAs(g, me);
  failChoice(g, me);
  return failAs(g, me);
}

}  // namespace

uint16_t _xtSipMsgParser_FS_Host(ApGlb *g, const FS_Host *rec, uint16_t ind) {
  const char *me = "Host";
  // The choice is checked before it serves as an index below, and the text is read through mIpv4
  // for all three forms.
  if (rec->choice < 1 || rec->choice > 3 || rec->u.mIpv4 == nullptr) {
    failChoice(g, me);
    return failAs(g, me);
  }
  bool ok = tOpen(g, ind, "mHost") &&
            tNulText(g, in2(ind), kHostLabel[rec->choice - 1], rec->u.mIpv4) && tClose(g, ind);
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtSipMsgParser_FS_UriPrm(ApGlb *g, const FS_UriPrm *p, uint16_t ind) {
  const char *me = "UriPrm";
  bool ok;
  switch (p->choice) {
    case FS_UriPrm_mTrspPrm_chosen: {
      const FS_Trsp &t = p->u.mTrspPrm;
      // Transport opens two blocks, the parameter and the choice inside it, so the value stands
      // four columns in and two closes are needed, the inner one first.
      if (!tOpen(g, ind, "mTrspPrm") || !tOpen(g, in2(ind), "mTrsp")) {
        ok = false;
      } else if (t.choice == FS_Trsp_mBasicTrsp_chosen && t.u.mBasicTrsp <= FS_BasicTrsp_tls) {
        ok = tLine(g, in4(ind), kTrspLabel[t.u.mBasicTrsp]);
      } else if (t.choice == FS_Trsp_mOtherTrsp_chosen) {
        ok = tNul(g, in4(ind), "mOtherTrsp", t.u.mOtherTrsp, "Trsp");
      } else {
        ok = failChoice(g, "Trsp") == kMatch;
      }
      if (!(ok && tClose(g, in2(ind)))) {
        failAs(g, "Trsp");
        failAs(g, "TrspPrm");
        return failAs(g, me);
      }
      ok = tClose(g, ind);
      break;
    }
    case FS_UriPrm_mUserPrm_chosen: {
      const FS_UserPrm &u = p->u.mUserPrm;
      if (!tOpen(g, ind, "mUserPrm"))
        ok = false;
      else if (u.choice == FS_UserPrm_mBasicUserPrm_chosen &&
               u.u.mBasicUserPrm <= FS_BasicUserPrm_ip)
        ok = tLine(g, in2(ind), kUserLabel[u.u.mBasicUserPrm]);
      else if (u.choice == FS_UserPrm_mOtherUserPrm_chosen)
        ok = tNul(g, in2(ind), "mOtherUserPrm", u.u.mOtherUserPrm, "UserPrm");
      else
        ok = failChoice(g, "UserPrm") == kMatch;
      if (!(ok && tClose(g, ind))) {
        failAs(g, "UserPrm");
        return failAs(g, me);
      }
      return kMatch;
    }
    case FS_UriPrm_mMethodPrm_chosen:
      ok = tOpen(g, ind, "mMethodPrm") && tOpen(g, in2(ind), "mMethod");
      // A failure inside the method names "MethodPrm" first. If opening the blocks failed, ok is
      // already false and only "UriPrm" is added at the end.
      if (ok && _xtSipMsgParser_FS_Method(g, &p->u.mMethodPrm, in4(ind)) != kMatch) {
        failAs(g, "MethodPrm");
        return failAs(g, me);
      }
      ok = ok && tClose(g, in2(ind)) && tClose(g, ind);
      break;
    case FS_UriPrm_mTtlPrm_chosen:
      ok = tU32(g, ind, "mTtlPrm", p->u.mTtlPrm);
      break;
    case FS_UriPrm_mMaddrPrm_chosen:
      ok = tOpen(g, ind, "mMaddrPrm");
      if (ok && _xtSipMsgParser_FS_Host(g, &p->u.mMaddrPrm, in2(ind)) != kMatch) {
        failAs(g, "MaddrPrm");
        return failAs(g, me);
      }
      ok = ok && tClose(g, ind);
      break;
    case FS_UriPrm_mLrPrm_chosen:
      // A keyword has no value to nest, so it takes a single line and no block.
      ok = tLine(g, ind, "mLrPrm lr");
      break;
    case FS_UriPrm_mOrigPrm_chosen:
      ok = tLine(g, ind, "mOrigPrm orig");
      break;
    case FS_UriPrm_mSigcompPrm_chosen:
      ok = tLine(g, ind, "mSigcompPrm comp=sigcomp");
      break;
    case FS_UriPrm_mPhonePrm_chosen:
      ok = tOpen(g, ind, "mPhonePrm") &&
           tNul(g, in2(ind), "mPhoneContext", p->u.mPhonePrm.mPhoneContext, "PhonePrm") &&
           tClose(g, ind);
      if (!ok) failAs(g, "PhonePrm");
      break;
    case FS_UriPrm_mSigcompIdPrm_chosen:
      ok = tOpen(g, ind, "mSigcompIdPrm") &&
           tNul(g, in2(ind), "mUUID", p->u.mSigcompIdPrm.mUUID, "SigcompIdPrm") && tClose(g, ind);
      if (!ok) failAs(g, "SigcompIdPrm");
      break;
    case FS_UriPrm_mIotlPrm_chosen:
      ok = tOpen(g, ind, "mIotlPrm") &&
           tNul(g, in2(ind), "mIotl", p->u.mIotlPrm.mIotl, "IotlPrm") && tClose(g, ind);
      if (!ok) failAs(g, "IotlPrm");
      break;
    case FS_UriPrm_mOtherPrm_chosen: {
      const FS_OtherPrm &o = p->u.mOtherPrm;
      ok = tOpen(g, ind, "mOtherPrm") && tNul(g, in2(ind), "mPname", o.mPname, "OtherPrm") &&
           (!(o.bit_mask & FS_OtherPrm_mPvalue_present) ||
            tNul(g, in2(ind), "mPvalue", o.mPvalue, "OtherPrm")) &&
           tClose(g, ind);
      if (!ok) failAs(g, "OtherPrm");
      break;
    }
    default:
      failChoice(g, me);
      // failChoice has recorded the bad choice; ok is set so that the common return adds "UriPrm".
      ok = false;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtSipMsgParser_FS_SipUri(ApGlb *g, const FS_SipUri *rec, uint16_t ind) {
  const char *me = "SipUri";
  if (!tSipUriHead(g, rec, ind, FS_SipUri_mUserInfo_present, me)) return failAs(g, me);
  if (rec->bit_mask & FS_SipUri_mUriPrms_present) {
    if (rec->mUriPrms == nullptr) {
      failNullList(g, "uriPrms");
      return failAs(g, me);
    }
    bool ok = tOpen(g, ind, "mUriPrms");
    // The loop also stops when ok turns false, so a failed open or close is handled once below. A
    // failed parameter leaves at once, and both ways name "UriPrms" before "SipUri".
    for (const FS_UriPrms_ *n = rec->mUriPrms; ok && n != nullptr; n = n->next) {
      if (!tOpen(g, in2(ind), "mUriPrm")) {
        ok = false;
      } else if (_xtSipMsgParser_FS_UriPrm(g, &n->value, in4(ind)) != kMatch) {
        failAs(g, "UriPrms");
        return failAs(g, me);
      } else {
        ok = tClose(g, in2(ind));
      }
    }
    if (!(ok && tClose(g, ind))) {
      failAs(g, "UriPrms");
      return failAs(g, me);
    }
  }
  if ((rec->bit_mask & FS_SipUri_mHdrs_present) && tHdrs(g, rec->mHdrs, ind) != kMatch)
    return failAs(g, me);
  return kMatch;
}

uint16_t _xtSipMsgParser_FS_SipUriNP(ApGlb *g, const FS_SipUriNP *rec, uint16_t ind) {
  const char *me = "SipUriNP";
  if (!tSipUriHead(g, rec, ind, FS_SipUriNP_mUserInfo_present, me)) return failAs(g, me);
  if ((rec->bit_mask & FS_SipUriNP_mHdrs_present) && tHdrs(g, rec->mHdrs, ind) != kMatch)
    return failAs(g, me);
  return kMatch;
}

uint16_t _xtSipMsgParser_FS_AbsUriNP(ApGlb *g, const FS_AbsUriNP *rec, uint16_t ind) {
  const char *me = "AbsUriNP";
  if (!tNul(g, ind, "mScheme", rec->mScheme, me)) return failAs(g, me);
  if (rec->choice == FS_AbsUriNP_mOpaquePartNP_chosen)
    return tNulUser(g, ind, "mOpaquePartNP", rec->u.mOpaquePartNP, me) ? kMatch : failAs(g, me);
  if (rec->choice != FS_AbsUriNP_mHierPartNP_chosen) {
    failChoice(g, me);
    return failAs(g, me);
  }
  const char *hpName = "HierPartNP";
  const FS_HierPartNP &hp = rec->u.mHierPartNP;
  if (!tOpen(g, ind, "mHierPartNP")) return failAs(g, me);
  bool net = hp.choice == FS_HierPartNP_mNetPathNP_chosen;
  const FS_AbsPathNP_ *segs = nullptr;
  // Indent of the path block, which depends on the form. With ind = 4 a plain path opens at 6 and
  // its segments stand at 8; inside a net path it opens at 8 and they stand at 10.
  uint16_t at = in2(ind);
  if (net) {
    const FS_NetPathNP &np = hp.u.mNetPathNP;
    segs = np.mAbsPathNP;
    bool ok = np.mAuthorityNP.length == 0 || np.mAuthorityNP.value != nullptr;
    if (!ok) failChoice(g, "NetPathNP");
    ok = ok && tOpen(g, in2(ind), "mNetPathNP") &&
         tCountedUserAt(g, in4(ind), "mAuthorityNP", np.mAuthorityNP.value, np.mAuthorityNP.length);
    if (!ok) {
      failAs(g, "NetPathNP");
      failAs(g, hpName);
      return failAs(g, me);
    }
    at = in4(ind);
  } else if (hp.choice == FS_HierPartNP_mAbsPathNP_chosen) {
    segs = hp.u.mAbsPathNP;
  } else {
    failChoice(g, hpName);
    failAs(g, hpName);
    return failAs(g, me);
  }
  // In both forms the printer needs a path, as the encoder does: a null list is a failure and not
  // an empty block.
  bool ok = segs != nullptr;
  if (!ok) failNullList(g, "absPathNP");
  ok = ok && tOpen(g, at, "mAbsPathNP") &&
       tSegments(g, segs, static_cast<uint16_t>(at + 2), "mSegmentNP", "AbsPathNP") &&
       tClose(g, at);
  if (!ok) {
    failAs(g, "AbsPathNP");
    if (net) failAs(g, "NetPathNP");
    failAs(g, hpName);
    return failAs(g, me);
  }
  // Blocks close from the inside out, so the net path comes before mHierPartNP; a plain path has
  // no such block to close.
  if (net && !tClose(g, in2(ind))) {
    failAs(g, "NetPathNP");
    failAs(g, hpName);
    return failAs(g, me);
  }
  if (!tClose(g, ind)) {
    failAs(g, hpName);
    return failAs(g, me);
  }
  return kMatch;
}

uint16_t _xtSipMsgParser_FS_AddrSpec(ApGlb *g, const FS_AddrSpec *rec, uint16_t ind) {
  const char *me = "AddrSpec";
  bool ok;
  if (rec->choice == FS_AddrSpec_mKnown_chosen) {
    ok = tOpen(g, ind, "mKnown");
    if (ok && _xtSipMsgParser_FS_SipUri(g, &rec->u.mKnown, in2(ind)) != kMatch)
      return failAs(g, me);
  } else if (rec->choice == FS_AddrSpec_mUnknown_chosen) {
    ok = tOpen(g, ind, "mUnknown");
    if (ok && tAbsUri(g, &rec->u.mUnknown, in2(ind)) != kMatch) return failAs(g, me);
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  // Reached with ok false only when the opening line failed; in that case the close is skipped and
  // the failure is named here.
  return ok && tClose(g, ind) ? kMatch : failAs(g, me);
}

uint16_t _xtSipMsgParser_FS_NameAddr(ApGlb *g, const FS_NameAddr *rec, uint16_t ind) {
  const char *me = "NameAddr";
  if (rec->bit_mask & FS_NameAddr_mDisplayName_present) {
    const FS_DisplayName &d = rec->mDisplayName;
    bool ok = tOpen(g, ind, "mDisplayName");
    // Each branch tests ok first, so a failed opening line is not reported as a bad choice as
    // well.
    if (ok && d.choice == FS_DisplayName_mTStr_chosen && d.u.mTStr.length <= kInlineMax)
      ok = tCounted(g, in2(ind), "mTStr", d.u.mTStr.value, d.u.mTStr.length);
    else if (ok && d.choice == FS_DisplayName_mQStr_chosen && d.u.mQStr.length <= kInlineMax)
      ok = tCounted(g, in2(ind), "mQStr", d.u.mQStr.value, d.u.mQStr.length);
    else if (ok)
      ok = failChoice(g, "DisplayName") == kMatch;
    if (!(ok && tClose(g, ind))) {
      failAs(g, "DisplayName");
      return failAs(g, me);
    }
  }
  if (!tOpen(g, ind, "mAddrSpec") ||
      _xtSipMsgParser_FS_AddrSpec(g, &rec->mAddrSpec, in2(ind)) != kMatch || !tClose(g, ind))
    return failAs(g, me);
  return kMatch;
}

uint16_t _xtpSipMsgParser_FS_Uri(ApGlb *g) {
  const FS_Uri *rec = reinterpret_cast<const FS_Uri *>(g->mInMsg);
  const char *me = "Uri";
  // Entry point for printing. Each failing way out calls tTerminate, so the text printed so far is
  // ended even when the printing breaks off.
  if (!tRootOpen(g, false, me)) {
    tTerminate(g);
    return kNoMatch;
  }
  bool ok;
  if (rec->choice == FS_Uri_mNameAddr_chosen)
    ok = tOpen(g, 2, "mNameAddr") && _xtSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr, 4) == kMatch;
  else if (rec->choice == FS_Uri_mAddrSpec_chosen)
    ok = tOpen(g, 2, "mAddrSpec") && _xtSipMsgParser_FS_AddrSpec(g, &rec->u.mAddrSpec, 4) == kMatch;
  else
    ok = failChoice(g, me) == kMatch;
  if (!(ok && tClose(g, 2))) {
    tTerminate(g);
    return failAs(g, me);
  }
  // The comma expression ends the text and then yields kNoMatch, in case the closing line of the
  // root fails.
  return tRootClose(g) ? kMatch : (tTerminate(g), kNoMatch);
}

}  // namespace sipmp
