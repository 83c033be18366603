#include "base/Util/ULogText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/Util/ULog.h"

namespace {

// How far a user info or a parameter value is followed: one that does not end within it is
// masked to the end of the text. Keeps the work per line bounded.
constexpr size_t kScanMax = 2 * kULogTextCut;

size_t scanEnd(size_t at, size_t len) { return len - at > kScanMax ? at + kScanMax : len; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Whether c is one of the octets of set (never its terminator).
bool oneOf(char c, const char *set) { return c != '\0' && strchr(set, c) != nullptr; }
// An octet of an RFC 3261 token other than a letter or digit.
bool isTokenMark(char c) { return oneOf(c, "-.!%*_+`'~"); }
// Past the token that goes on at n.
size_t tokenEnd(const char *t, size_t len, size_t n) {
  while (n < len && (isAlnum(t[n]) || isTokenMark(t[n]))) n++;
  return n;
}
// Ends a URI inside a header: blanks, line ends and the characters that enclose or quote it.
bool endsUri(char c) { return isSpace(c) || c == '<' || c == '>' || c == '"'; }

// Whether the len octets at t are word (lower case), in any case.
bool sameWord(const char *t, size_t len, const char *word) {
  for (size_t n = 0; n < len; n++) {
    if (word[n] == '\0') return false;
    char c = t[n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[n]) return false;
  }
  return word[len] == '\0';
}

// Past the blanks at n: blanks, tabs and header folding (a line end followed by a blank, RFC
// 3261 7.3.1), a line end given as CR LF, LF or CR.
size_t skipBlanks(const char *t, size_t len, size_t n) {
  while (n < len) {
    if (t[n] == ' ' || t[n] == '\t') {
      n++;
      continue;
    }
    size_t e = n;
    if (t[e] == '\r') e++;
    if (e < len && t[e] == '\n') e++;
    if (e == n || e >= len || (t[e] != ' ' && t[e] != '\t')) break;
    n = e;
  }
  return n;
}

// Where a password stands and how far the text it is read from goes.
struct Where {
  bool scheme;     // after a scheme with user info ("sip:", "sips:", "x://"); else an opaque part
  bool authority;  // after "x://": a '/' ends the user info
  bool outside;    // the whole text came from outside: its end may be a cut
  bool openEnd;    // the text may go on past its end (the bytes of one read)
  bool angle;      // the URI opened with '<': a text that ends before its '>' was cut
  bool plain = false;   // inside a header other than credentials: no value is a secret by name
  // No user info without a scheme: inside a Call-ID (it holds none), or in a whole log line,
  // whose printers show a user info they took apart with its password masked, and print a
  // Call-ID, a display name or a header's text whole.
  bool noOpaque = false;
  // A whole log line: a digest list with no header in view ends at its line end, as a
  // listing's indented lines that follow it are no folding.
  bool lines = false;
  // Inside a header whose grammar holds no URI and no credentials (a Call-ID, a Subject, a
  // User-Agent): nothing is a secret.
  bool text = false;
};

// The headers whose values are read by what each parameter is: the credentials, the
// challenges and the information after an authentication (RFC 3261 20.7, 20.27, 20.28, 20.44,
// RFC 7615), and a digest parameter list whose header the text does not show.
enum class Auth { kNone, kCredentials, kChallenge, kInfo, kDigest };

using F = ULogForm;
using M = ULogMask;

// The parameters whose values are shown; every other value of these headers is a secret (a
// response, a nonce, an AKA key or token, one QALM does not know).
constexpr std::string_view kCredShown[] = {"username", "realm", "uri", "algorithm",
                                           "qop",      "nc",    "opaque", ""};
constexpr std::string_view kChalShown[] = {"realm", "domain", "algorithm", "qop",
                                           "stale", "opaque", ""};
constexpr std::string_view kInfoShown[] = {"qop", "nc", ""};
// The methods of a key line that a body run into one line may show after a blank.
constexpr std::string_view kKeyMethods[] = {"clear", "base64", "uri", ""};

// The rules. Headers first, in order (looked up by halves): a word before a colon that is one of
// them is no user (RFC 3261 20 and the extensions an IMS message carries; a compact form is a
// row of its own), and its value is read by its mask.
constexpr ULogRule kRules[] = {
    {F::kHeader, "a", M::kUriPassword},  // Accept-Contact's compact form
    {F::kHeader, "accept", M::kNothing},
    {F::kHeader, "accept-contact", M::kUriPassword},
    {F::kHeader, "accept-encoding", M::kNothing},
    {F::kHeader, "accept-language", M::kNothing},
    {F::kHeader, "alert-info", M::kUriPassword},
    {F::kHeader, "allow", M::kNothing},
    {F::kHeader, "allow-events", M::kNothing},
    {F::kHeader, "authentication-info", M::kInfo, kInfoShown},
    {F::kHeader, "authorization", M::kCredentials, kCredShown},
    {F::kHeader, "b", M::kUriPassword},  // Referred-By's compact form
    {F::kHeader, "c", M::kNothing},  // Content-Type's compact form
    {F::kHeader, "call-id", M::kNothing},
    {F::kHeader, "call-info", M::kUriPassword},
    {F::kHeader, "contact", M::kUriPassword},
    {F::kHeader, "content-disposition", M::kNothing},
    {F::kHeader, "content-encoding", M::kNothing},
    {F::kHeader, "content-language", M::kNothing},
    {F::kHeader, "content-length", M::kNothing},
    {F::kHeader, "content-transfer-encoding", M::kEncodedBody},
    {F::kHeader, "content-type", M::kNothing},
    {F::kHeader, "cseq", M::kNothing},
    {F::kHeader, "date", M::kNothing},
    {F::kHeader, "e", M::kNothing},  // Content-Encoding's compact form
    {F::kHeader, "error-info", M::kUriPassword},
    {F::kHeader, "event", M::kNothing},
    {F::kHeader, "expires", M::kNothing},
    {F::kHeader, "f", M::kUriPassword},  // From's compact form
    {F::kHeader, "from", M::kUriPassword},
    {F::kHeader, "history-info", M::kUriPassword},
    {F::kHeader, "i", M::kNothing},  // Call-ID's compact form
    {F::kHeader, "in-reply-to", M::kNothing},
    {F::kHeader, "k", M::kNothing},  // Supported's compact form
    {F::kHeader, "l", M::kNothing},  // Content-Length's compact form
    {F::kHeader, "m", M::kUriPassword},  // Contact's compact form
    {F::kHeader, "max-forwards", M::kNothing},
    {F::kHeader, "mime-version", M::kNothing},
    {F::kHeader, "min-expires", M::kNothing},
    {F::kHeader, "min-se", M::kNothing},
    {F::kHeader, "o", M::kNothing},  // Event's compact form
    {F::kHeader, "organization", M::kNothing},
    {F::kHeader, "p-access-network-info", M::kNothing},
    {F::kHeader, "p-asserted-identity", M::kUriPassword},
    {F::kHeader, "p-associated-uri", M::kUriPassword},
    {F::kHeader, "p-called-party-id", M::kUriPassword},
    {F::kHeader, "p-charging-function-addresses", M::kUriPassword},
    {F::kHeader, "p-charging-vector", M::kNothing},
    {F::kHeader, "p-preferred-identity", M::kUriPassword},
    {F::kHeader, "p-visited-network-id", M::kNothing},
    {F::kHeader, "path", M::kUriPassword},
    {F::kHeader, "priority", M::kNothing},
    {F::kHeader, "privacy", M::kNothing},
    {F::kHeader, "proxy-authenticate", M::kChallenge, kChalShown},
    {F::kHeader, "proxy-authentication-info", M::kInfo, kInfoShown},
    {F::kHeader, "proxy-authorization", M::kCredentials, kCredShown},
    {F::kHeader, "proxy-require", M::kNothing},
    {F::kHeader, "r", M::kUriPassword},  // Refer-To's compact form
    {F::kHeader, "rack", M::kNothing},
    {F::kHeader, "reason", M::kNothing},
    {F::kHeader, "record-route", M::kUriPassword},
    {F::kHeader, "refer-to", M::kUriPassword},
    {F::kHeader, "referred-by", M::kUriPassword},
    {F::kHeader, "reply-to", M::kUriPassword},
    {F::kHeader, "require", M::kNothing},
    {F::kHeader, "retry-after", M::kNothing},
    {F::kHeader, "route", M::kUriPassword},
    {F::kHeader, "rseq", M::kNothing},
    {F::kHeader, "s", M::kNothing},  // Subject's compact form
    {F::kHeader, "security-client", M::kNothing},
    {F::kHeader, "security-server", M::kNothing},
    {F::kHeader, "security-verify", M::kNothing},
    {F::kHeader, "server", M::kNothing},
    {F::kHeader, "service-route", M::kUriPassword},
    {F::kHeader, "session-expires", M::kNothing},
    {F::kHeader, "subject", M::kNothing},
    {F::kHeader, "subscription-state", M::kNothing},
    {F::kHeader, "supported", M::kNothing},
    {F::kHeader, "t", M::kUriPassword},  // To's compact form
    {F::kHeader, "timestamp", M::kNothing},
    {F::kHeader, "to", M::kUriPassword},
    {F::kHeader, "u", M::kNothing},  // Allow-Events's compact form
    {F::kHeader, "unsupported", M::kNothing},
    {F::kHeader, "user-agent", M::kNothing},
    {F::kHeader, "v", M::kUriPassword},  // Via's compact form
    {F::kHeader, "via", M::kUriPassword},
    {F::kHeader, "warning", M::kNothing},
    {F::kHeader, "www-authenticate", M::kChallenge, kChalShown},
    {F::kHeader, "x", M::kNothing},  // Session-Expires's compact form
    // Where no header says what a parameter is (a value printed alone, a line cut before its
    // header's name): the digest parameters whose values are secrets or give one away, the
    // response and what it was computed from (RFC 2617, RFC 7616), the AKA keys a challenge
    // carries (TS 24.229) and the resynchronisation token (RFC 3310).
    {F::kParam, "response", M::kValue},
    {F::kParam, "rspauth", M::kValue},
    {F::kParam, "nonce", M::kValue},
    {F::kParam, "cnonce", M::kValue},
    {F::kParam, "nextnonce", M::kValue},
    {F::kParam, "ck", M::kValue},
    {F::kParam, "ik", M::kValue},
    {F::kParam, "auts", M::kValue},
    // Credentials whose header the text does not show: a digest parameter list, or the token68
    // of Basic or Bearer (RFC 7235).
    {F::kAuthScheme, "digest", M::kDigestList},
    {F::kAuthScheme, "basic", M::kToken68},
    {F::kAuthScheme, "bearer", M::kToken68},
    // Schemes whose URIs may hold a user info (RFC 3986 and the registry's ones a SIP message
    // carries): the word before their colon is never a user. A telephone number follows "tel:",
    // a namespace "urn:", never a user info.
    {F::kUriScheme, "sip", M::kSipPassword},
    {F::kUriScheme, "sips", M::kSipPassword},
    {F::kUriScheme, "im", M::kPassword},
    {F::kUriScheme, "pres", M::kPassword},
    {F::kUriScheme, "mailto", M::kPassword},
    {F::kUriScheme, "xmpp", M::kPassword},
    {F::kUriScheme, "h323", M::kPassword},
    {F::kUriScheme, "http", M::kPassword},
    {F::kUriScheme, "https", M::kPassword},
    {F::kUriScheme, "ftp", M::kPassword},
    {F::kUriScheme, "ldap", M::kPassword},
    {F::kUriScheme, "rtsp", M::kPassword},
    {F::kUriScheme, "tel", M::kNothing},
    {F::kUriScheme, "urn", M::kNothing},
    // Keys of a session description: RFC 4566 k= (its method kept), RFC 4568 a=crypto's inline
    // keys, RFC 4567 a=key-mgmt's key data after its protocol's name, RFC 8839 a=ice-pwd's
    // password.
    {F::kSdp, "k=", M::kMethodKept, kKeyMethods},
    {F::kSdp, "a=crypto:", M::kInlineKeys},
    {F::kSdp, "a=key-mgmt:", M::kAfterWord},
    {F::kSdp, "a=ice-pwd:", M::kToLineEnd},
};
constexpr size_t kRuleCount = sizeof(kRules) / sizeof(kRules[0]);

// The header rows: the first ones, in order.
constexpr size_t headerRows() {
  size_t n = 0;
  while (n < kRuleCount && kRules[n].form == F::kHeader) n++;
  return n;
}
constexpr size_t kHeaderRows = headerRows();
constexpr bool headersFirstInOrder() {
  for (size_t k = kHeaderRows; k < kRuleCount; k++)
    if (kRules[k].form == F::kHeader) return false;
  for (size_t k = 1; k < kHeaderRows; k++)
    if (!(kRules[k - 1].name < kRules[k].name)) return false;
  return true;
}
static_assert(headersFirstInOrder(), "the header rules come first, in order");

// The header rows whose names begin with each letter: runs of the sorted rows.
struct Letters {
  uint8_t from[27];
};
constexpr Letters lettersOf() {
  Letters l{};
  size_t k = 0;
  for (size_t c = 0; c < 26; c++) {
    while (k < kHeaderRows && static_cast<size_t>(kRules[k].name[0] - 'a') < c) k++;
    l.from[c] = static_cast<uint8_t>(k);
  }
  l.from[26] = static_cast<uint8_t>(kHeaderRows);
  return l;
}
constexpr Letters kLetters = lettersOf();

// The header row of the name t (n octets, any case), or nullptr.
const ULogRule *headerRule(const char *t, size_t n) {
  if (n == 0) return nullptr;
  const size_t c = static_cast<size_t>((t[0] | 0x20) - 'a');
  if (c >= 26) return nullptr;
  for (size_t k = kLetters.from[c]; k < kLetters.from[c + 1]; k++)
    if (kRules[k].name.size() == n && sameWord(t, n, kRules[k].name.data())) return &kRules[k];
  return nullptr;
}

// The rows of each form stand together: [from, to) of the table.
struct Rows {
  size_t from, to;
  size_t shortest, longest;  // of their names: most words are neither
};
constexpr Rows rowsOf(F form) {
  size_t from = 0;
  while (from < kRuleCount && kRules[from].form != form) from++;
  size_t to = from, shortest = SIZE_MAX, longest = 0;
  for (; to < kRuleCount && kRules[to].form == form; to++) {
    shortest = std::min(shortest, kRules[to].name.size());
    longest = std::max(longest, kRules[to].name.size());
  }
  return {from, to, shortest, longest};
}
constexpr bool formsTogether() {
  for (F form : {F::kHeader, F::kParam, F::kAuthScheme, F::kUriScheme, F::kSdp}) {
    const Rows r = rowsOf(form);
    for (size_t k = r.to; k < kRuleCount; k++)
      if (kRules[k].form == form) return false;
  }
  return true;
}
static_assert(formsTogether(), "the rules of each form stand together");
constexpr Rows kParamRows = rowsOf(F::kParam);
constexpr Rows kAuthSchemeRows = rowsOf(F::kAuthScheme);
constexpr Rows kUriSchemeRows = rowsOf(F::kUriScheme);
constexpr Rows kSdpRows = rowsOf(F::kSdp);

// The row among rows whose name the n octets at t are (any case), or nullptr.
const ULogRule *ruleOf(const Rows &rows, const char *t, size_t n) {
  if (n < rows.shortest || n > rows.longest) return nullptr;
  for (size_t k = rows.from; k < rows.to; k++)
    if (kRules[k].name.size() == n && sameWord(t, n, kRules[k].name.data())) return &kRules[k];
  return nullptr;
}

// How a header of that mask reads its parameters.
Auth authOf(const ULogRule *r) {
  if (r == nullptr) return Auth::kNone;
  switch (r->mask) {
    case M::kCredentials:
      return Auth::kCredentials;
    case M::kChallenge:
      return Auth::kChallenge;
    case M::kInfo:
      return Auth::kInfo;
    default:
      return Auth::kNone;
  }
}

// A header that holds no credentials: the value of none of its parameters is a secret by name,
// nor is an "a:b@c" without a scheme a user info.
bool isHeaderName(const char *t, size_t n) {
  const ULogRule *r = headerRule(t, n);
  return r != nullptr && authOf(r) == Auth::kNone;
}

bool inList(const std::string_view *list, const char *t, size_t n) {
  for (; list != nullptr && !list->empty(); list++)
    if (list->size() == n && sameWord(t, n, list->data())) return true;
  return false;
}

// Whether the parameter named by the n octets at t is shown in the header of that row; with no
// header in view (a digest list alone), what credentials or challenges show.
bool safeParam(const ULogRule *header, const char *t, size_t n) {
  if (header != nullptr) return inList(header->shown, t, n);
  return inList(kCredShown, t, n) || inList(kChalShown, t, n);
}

// The length of the IPv6 reference at t[at] ("[2001:db8::1]"), 0 when there is none: a host,
// never a user, so its colons begin no password.
size_t ipv6At(const char *t, size_t end, size_t at) {
  if (at >= end || t[at] != '[') return 0;
  for (size_t n = at + 1; n < end; n++) {
    if (t[n] == ']') return n - at + 1;
    if (!isHex(t[n]) && t[n] != ':' && t[n] != '.') return 0;
  }
  return 0;
}

// Whether the run [p, e) is a port: digits, then its end or an octet that neither a letter nor
// an escape goes on with (a host and port stay whole whatever follows them: "5060)", "5060,").
bool isPort(const char *t, size_t p, size_t e) {
  size_t n = p;
  unsigned v = 0;
  // More digits than a port number holds are a password ("user3:90817263545,1@h").
  while (n < e && isDigit(t[n]) && n - p < 6) v = v * 10 + static_cast<unsigned>(t[n++] - '0');
  return n > p && v <= 65535 && (n == e || (!isAlnum(t[n]) && t[n] != '%'));
}

// Whether the run [at, n) before a colon reads as a host rather than a user: a dotted name or
// address, or an IPv6 reference.
bool hostLike(const char *t, size_t at, size_t n) {
  if (at < n && t[at] == '[') return true;
  for (size_t i = at; i < n; i++)
    if (t[i] == '.') return true;
  return false;
}

// Whether [p, e) is all digits and a port number (at most 65535).
bool isPortNumber(const char *t, size_t p, size_t e) {
  if (e <= p || e - p > 5) return false;
  unsigned v = 0;
  for (size_t i = p; i < e; i++) {
    if (!isDigit(t[i])) return false;
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
  }
  return v <= 65535;
}

// Where the '#' of a numeric XML reference at t[n] would stand: right after its '&', or after
// that '&' escaped again ("&amp;#58;", "&amp;amp;#58;": its '&' written as "&amp;").
size_t refHash(const char *t, size_t len, size_t n) {
  if (len - n < 5 || !sameWord(t + n, 5, "&amp;")) return n + 1;
  size_t a = n + 5;
  while (len - a >= 4 && a - n < 64 && sameWord(t + a, 4, "amp;")) a += 4;
  return a < len && t[a] == '#' ? a : n + 1;
}

// The length of a named XML reference at t[n] ("&quot;"), 0 where there is none.
size_t namedRefAt(const char *t, size_t len, size_t n, char *c) {
  static constexpr struct {
    std::string_view name;
    char c;
  } kNamed[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  for (const auto &e : kNamed)
    if (len - n >= e.name.size() && sameWord(t + n, e.name.size(), e.name.data())) {
      *c = e.c;
      return e.name.size();
    }
  return 0;
}

// Past the significant digits of a numeric reference at k (at most 8), their value added to *v.
size_t refDigits(const char *t, size_t len, size_t k, bool hex, unsigned *v) {
  const size_t significant = k;
  while (k < len && k - significant < 8 && (hex ? isHex(t[k]) : isDigit(t[k])))
    *v = *v * (hex ? 16 : 10) + static_cast<unsigned>(hex ? hexValue(t[k++]) : t[k++] - '0');
  return k;
}

// The length of the numeric XML reference at t[n] whose '#' stands at hash ("&#58;", "&#x3A;"),
// 0 where there is none.
size_t numericRefAt(const char *t, size_t len, size_t n, size_t hash, char *c) {
  size_t k = hash + 1;
  const bool hex = k < len && (t[k] == 'x' || t[k] == 'X');
  if (hex) k++;
  const size_t digits = k;
  while (k < len && t[k] == '0') k++;  // XML allows any number of leading zeros
  unsigned v = 0;
  k = refDigits(t, len, k, hex, &v);
  if (k == digits || k >= len || t[k] != ';' || v > 0xff) return 0;
  *c = static_cast<char>(v);
  return k + 1 - n;
}

// The length of an XML reference at t[n] ("&#58;", "&#x3A;", "&quot;"), 0 where there is none,
// and *c the octet it stands for: an XML body (a resource list, a presence document) may write
// any octet of a URI so, and must write its quotes and '&' so.
size_t xmlRefAt(const char *t, size_t len, size_t n, char *c) {
  if (n + 4 > len || t[n] != '&') return 0;
  const size_t hash = refHash(t, len, n);
  return t[hash] == '#' ? numericRefAt(t, len, n, hash, c) : namedRefAt(t, len, n, c);
}

// The length of an XML reference for c at t[n], 0 where there is none.
size_t refOf(const char *t, size_t len, size_t n, char c) {
  char d = '\0';
  const size_t r = xmlRefAt(t, len, n, &d);
  return r > 0 && d == c ? r : 0;
}

// Where the URI that goes on at n ends: a blank, a line end, '<', '>' or a quote.
size_t uriEnd(const char *t, size_t len, size_t n) {
  while (n < len && !endsUri(t[n])) n++;
  return n;
}

// A '>' no grammar puts in a password at e, with an at sign behind it ("<sip:u:pw>X@h>"): a
// reader that takes the user info to the '@' takes all of it, to *pwEnd.
bool passwordPastBracket(const char *t, size_t len, size_t end, size_t e, const Where &w,
                         size_t *pwEnd) {
  size_t k = e + 1;
  bool params = false;  // a ';' or ',' after the '>': the URI's parameters or the next one
  for (; k < end && !isSpace(t[k]) && !oneOf(t[k], "@<\":"); k++)
    params = params || t[k] == ';' || t[k] == ',';
  if (k < end && t[k] == '@') {
    *pwEnd = k;
    return true;
  }
  // The bytes go on: the at sign may be in the next.
  if (k == len && w.openEnd && k > e + 1 && !params) {
    *pwEnd = len;
    return true;
  }
  return false;
}

// Whether [p, e), after the colon of the user [at, n) of a URI with its scheme, is a password
// where the bytes go on: the digits may too, unless they are a port. Digits and an octet no
// password holds (';', '/', '?') are one, whatever the host; digits alone where a host stands
// before them (a dot or an IPv6 reference).
bool cutAfterScheme(const char *t, size_t at, size_t n, size_t p, size_t e) {
  size_t d = p;
  while (d < e && isDigit(t[d])) d++;
  if (d < e && isPortNumber(t, p, d) && !isAlnum(t[d]) &&
      strchr("-_.!~*'()%&=+$,", t[d]) == nullptr)
    return false;
  return !(hostLike(t, at, n) && isPortNumber(t, p, e));
}

// Whether [p, e), after the colon of the user [at, n), is a password the text's end cut.
bool passwordAtTextEnd(const char *t, size_t at, size_t n, size_t p, size_t e, const Where &w) {
  // The bytes go on: after a scheme the digits may too, unless a host stands before them (a dot
  // or an IPv6 reference) and they read as a port.
  if (w.openEnd && w.scheme) return cutAfterScheme(t, at, n, p, e);
  if (w.angle && w.outside) return true;
  if (isPort(t, p, e)) return false;
  // A header's name is no user ("Subject:hello", "INPUT[Event:reg]"), nor is a word in the line
  // of a header that holds no user info without its scheme ("Event: reg;id=a:b").
  return w.scheme || (w.outside && !w.plain && !isHeaderName(t + at, n - at));
}

// Whether one of the octets of set stands in [a, b).
bool anyOf(const char *t, size_t a, size_t b, const char *set) {
  for (; a < b; a++)
    if (oneOf(t[a], set)) return true;
  return false;
}

// Where a password not delimited within the scan's reach (end) ends: after a scheme, at the
// URI's end (a line end or the text's cuts it; a stray '>' with an at sign behind it is read
// into it); an opaque part at the end of the text.
size_t undelimitedEnd(const char *t, size_t len, size_t end, const Where &w) {
  size_t pwEnd = len;
  if (!w.scheme) return len;
  const size_t u = uriEnd(t, len, end);
  if (u >= len || t[u] == '\r' || t[u] == '\n') return len;
  if (t[u] == '>' && passwordPastBracket(t, len, len, u, w, &pwEnd)) return pwEnd;
  return u;
}

// Whether [p, e), after the colon of the user [at, n), is a password though no at sign ends it
// within the scan's reach (end): a port when it is one (digits, whatever comes after them),
// else a password cut before its at sign, masked to the end of the URI (a blank, a quote, '<'
// or '>'), or to the end of the text when the text ends inside it or a line end cuts it; a URI
// opened with '<' that the text ends before its '>' was cut, its digits included. One longer
// than the scan follows cannot be delimited: it runs to the end of its URI, as one that a line
// end cuts, or of the text for an opaque part.
bool passwordWithoutAt(const char *t, size_t len, size_t at, size_t n, size_t p, size_t e,
                       size_t end, const Where &w, size_t *pwEnd) {
  // A ';' or '?' before the colon ended the host: the colon stands in a parameter or a header
  // ("<sip:h;lr?Subject=Re:%20hi>").
  if (w.scheme && anyOf(t, at, n, ";?")) return false;
  if (e == end && end < len) {
    *pwEnd = undelimitedEnd(t, len, end, w);
    return true;
  }
  *pwEnd = e;
  if (e == p) return false;
  if (e == len) return passwordAtTextEnd(t, at, n, p, e, w);
  if (!w.scheme || isPort(t, p, e)) return false;
  // A URI never spans lines: one a line end cuts was cut, by a list's split at a comma its
  // password may hold, and the next line may hold its rest.
  if (t[e] == '\r' || t[e] == '\n') *pwEnd = len;
  return true;
}

// Whether t[n] is an at sign, or an XML reference for one.
bool atSign(const char *t, size_t end, size_t n) { return t[n] == '@' || refOf(t, end, n, '@'); }

// Whether t[n] ends a user: its colon or at sign (or a reference for one), the URI's end, or a
// '/' after "x://".
bool endsUser(const char *t, size_t end, size_t n, const Where &w) {
  return t[n] == ':' || atSign(t, end, n) || endsUri(t[n]) || (w.authority && t[n] == '/') ||
         refOf(t, end, n, ':');
}

// Past the user that begins at 'at' (an IPv6 reference after a scheme read whole).
size_t userEnd(const char *t, size_t end, size_t at, const Where &w) {
  size_t n = at;
  while (n < end && !endsUser(t, end, n, w)) {
    size_t v6 = w.scheme ? ipv6At(t, end, n) : 0;
    n += v6 > 0 ? v6 : 1;
  }
  return n;
}

// The length of the colon after a user at t[n], or of an XML reference for one; 0 where none
// stands there.
size_t userColon(const char *t, size_t end, size_t n) {
  if (n >= end) return 0;
  return t[n] == ':' ? 1 : refOf(t, end, n, ':');
}

// Past the password's run from p: to an at sign or the URI's end (an opaque part's to a colon
// too).
size_t passwordRunEnd(const char *t, size_t end, size_t p, const Where &w) {
  size_t e = p;
  while (e < end && !atSign(t, end, e) && !endsUri(t[e]) && (w.scheme || t[e] != ':')) e++;
  return e;
}

// The password of the user info that begins at 'at': [*pwStart, *pwEnd) when the user is
// followed by a colon. It ends at an at sign; without one, passwordWithoutAt says. An opaque
// part ("user:pw@host", no scheme before it) has no colon in its password, and is taken without
// its at sign only where the text came from outside and ends there (a log line of this system
// ends in "err(1:text)").
bool passwordAt(const char *t, size_t len, size_t at, const Where &w, size_t *pwStart,
                size_t *pwEnd) {
  size_t end = scanEnd(at, len);
  const size_t n = userEnd(t, end, at, w);
  // A user longer than the scan follows after a scheme: its password, if any, cannot be
  // delimited; the user info is masked to the end of its URI.
  if (n >= end && end < len && w.scheme) {
    *pwStart = at;
    *pwEnd = uriEnd(t, len, end);
    return true;
  }
  const size_t colon = userColon(t, end, n);
  if (colon == 0) return false;
  const size_t p = n + colon;
  end = scanEnd(p, len);
  const size_t e = passwordRunEnd(t, end, p, w);
  *pwStart = p;
  if (e >= end) return passwordWithoutAt(t, len, at, n, p, e, end, w, pwEnd);
  if (atSign(t, end, e)) {
    *pwEnd = e;
    return true;
  }
  if (t[e] == ':') return false;
  if (w.scheme && t[e] == '>' && passwordPastBracket(t, len, end, e, w, pwEnd)) return true;
  return passwordWithoutAt(t, len, at, n, p, e, end, w, pwEnd);
}

// Whether a compact header's colon (the one octet of its name) is an opaque user info's: its
// header's value must hold a URI, and what the colon runs into reads "password@host" instead.
bool userInfoAt(const ULogRule *r, const char *t, size_t len, size_t k) {
  if (r->mask != M::kUriPassword) return false;
  const size_t end = scanEnd(k, len);
  for (size_t n = k; n < end && t[n] != ':' && !endsUri(t[n]); n++)
    if (t[n] == '@') return n > k;
  return false;
}

bool isSecretName(const char *t, size_t len) { return ruleOf(kParamRows, t, len) != nullptr; }

// The closing octet of what opened before a parameter's name ("(ck=0a0b)"), or 0.
char closerOf(char open) {
  switch (open) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '\'':
      return '\'';
    default:
      return '\0';
  }
}

// Whether c ends a token value: a blank, a line end, a separator (',', ';'), the end of a URI
// or the closing octet of what opened before the parameter's name (close).
bool endsToken(char c, char close) {
  return isSpace(c) || c == ',' || c == ';' || c == '>' || (close != '\0' && c == close);
}

size_t headerEnd(const char *t, size_t len, size_t n);
size_t lineEnd(const char *t, size_t len, size_t n);

bool paramValue(const char *t, size_t len, size_t at, char open, size_t *vStart, size_t *vEnd,
                bool *unclosed = nullptr, bool shown = false, int depth = 0);

// A parameter's value being read: the text, the scan's reach, what opened before the name and
// where the value is found.
struct ValueRead {
  const char *t;
  size_t len;
  size_t end;  // the scan's reach
  char open;   // the octet before the parameter's name
  char close;  // the closing octet of what it opened ("(ck=0a0b)"), or 0
  bool shown;  // a value shown: it is never in single quotes, nor runs over the next parameter
  int depth;   // how many parameters deep the reading of a next one went
  size_t *vStart, *vEnd;
  bool *unclosed;  // set where a '<' or a quote was never closed

  void leftOpen() const {
    if (unclosed != nullptr) *unclosed = true;
  }
  // What stands at 'from' may be the next parameter: a name and its '=' ("username=
  // auts='...'"), or a word that blanks and an '=' follow. A value shown is then empty (it ends
  // at n), and the name read as one; a secret's runs over that parameter's value too, as it may
  // be either.
  bool emptyOrNext(size_t from, size_t n) const {
    if (shown) {
      *vEnd = n;
      return true;
    }
    size_t a2 = 0;
    if (depth >= 4 || !paramValue(t, len, from, open, &a2, vEnd, unclosed, false, depth + 1))
      *vEnd = headerEnd(t, len, from);
    return true;
  }
};

// Whether a quoted value closed at q goes on with text of its own (a quote the parser took for
// an escaped one): no end of a token, no blank or control octet, no closing bracket behind it
// (that closes what the text put around the value, "INPUT[...]").
bool textAfterQuote(const ValueRead &v, size_t q, size_t end) {
  if (q + 1 >= end) return false;
  const char c = v.t[q + 1];
  return !endsToken(c, v.close) && static_cast<unsigned char>(c) > 0x20 && c != 0x7f &&
         strchr(")]}", c) == nullptr;
}

// The readers of a value's part that an octet opens (at n): each true where the value ends
// there (*v.vEnd set), else *e past the part, where a token goes on.
//
// A quoted value: to its closing quote, within its header (one left open ends at the header's
// end, and the next header is read as its own).
bool quotedValue(const ValueRead &v, size_t n, size_t *e) {
  const size_t he = headerEnd(v.t, v.len, n + 1);
  const size_t end = std::min(v.end, he);
  size_t q = n + 1;
  *v.vStart = q;
  while (q < end && v.t[q] != '"') q += v.t[q] == '\\' && q + 1 < end ? 2 : 1;
  if (q >= end && end == he && he < v.len) {
    *v.vEnd = he;
    v.leftOpen();
    return true;
  }
  if (q >= end || !textAfterQuote(v, q, end)) {
    *v.vEnd = q >= end && end < v.len ? v.len : q;
    return true;
  }
  *e = q + 1;
  return false;
}

// A part in angle brackets, read whole (a URI's commas and blanks are in it); a '<' never
// closed runs to the end of the header line.
bool angledValue(const ValueRead &v, size_t n, size_t *e) {
  size_t g = n + 1;
  while (g < v.end && v.t[g] != '>') g++;
  if (g < v.end) {
    *e = g + 1;
    return false;
  }
  *v.vEnd = v.end < v.len ? v.len : headerEnd(v.t, v.len, n);
  v.leftOpen();
  return true;
}

// A part in single quotes, read whole: a folded line goes on with the header, and with a quote
// left open. No value shown is in single quotes: they would hide the names behind them.
bool singleQuotedValue(const ValueRead &v, size_t n, size_t *e) {
  if (v.shown) return false;
  const size_t le = headerEnd(v.t, v.end, n + 1);
  size_t q = n + 1;
  while (q < le && v.t[q] != '\'') q++;
  if (q >= le) {  // not closed: to the end of its header, of the text where the scan ends first
    *v.vEnd = le == v.end && v.end < v.len ? v.len : le;
    return true;
  }
  *e = q + 1;
  return false;
}

// The octets that open a part of a value, and the reader of each.
constexpr struct {
  char open;
  bool (*read)(const ValueRead &, size_t, size_t *);
} kOpeners[] = {{'"', quotedValue}, {'<', angledValue}, {'\'', singleQuotedValue}};

// The part of a value at n that an opener begins, by its reader.
bool openedValue(const ValueRead &v, size_t n, size_t *e) {
  if (n >= v.end) return false;
  for (const auto &o : kOpeners)
    if (v.t[n] == o.open) return o.read(v, n, e);
  return false;
}

// A token value from n (its opened part read up to e): to where endsToken says, or empty where
// blanks and an '=' follow it (the next parameter's name).
bool tokenValue(const ValueRead &v, size_t n, size_t e) {
  const size_t token = e;
  while (e < v.end && !endsToken(v.t[e], v.close)) e++;
  if (e < v.end && isSpace(v.t[e]) && token == n) {
    const size_t q = skipBlanks(v.t, v.len, e);
    if (q < v.len && v.t[q] == '=') return v.emptyOrNext(e, n);
  }
  *v.vEnd = e == v.end && v.end < v.len ? v.len : e;
  return true;
}

// An octet a parameter's name may hold besides letters and digits.
bool isNameMark(char c) { return oneOf(c, "-.!%*_+`~"); }

// The value of the parameter whose name ends at 'at' (before blanks and its '='): [*vStart,
// *vEnd), quotes kept outside. A quoted value ends at its closing quote, a token where
// endsToken says. A quoted value with text of its own right behind the closing quote
// ("a"b, a quote the parser took for an escaped one) goes on as a token. One that does not
// end within the scan, a quoted one not closed included, runs to the end of the text. A token
// may hold a part in angle brackets or single quotes, read whole (a URI's commas and blanks
// are in it); a '<' never closed runs to the end of the header line, and sets *open. A token
// that blanks and an '=' follow is the next parameter's name: the value is empty.
bool paramValue(const char *t, size_t len, size_t at, char open, size_t *vStart, size_t *vEnd,
                bool *unclosed, bool shown, int depth) {
  const size_t eq = skipBlanks(t, len, at);
  if (eq >= len || t[eq] != '=') return false;
  const size_t n = skipBlanks(t, len, eq + 1);
  const ValueRead v{t,     len,   scanEnd(n, len), open,    closerOf(open),
                    shown, depth, vStart,          vEnd,    unclosed};
  *vStart = n;
  // After blanks, a name and its '=': the next parameter.
  if (n > eq + 1) {
    size_t k = n;
    while (k < len && (isAlnum(t[k]) || isNameMark(t[k]))) k++;
    if (k > n && k < len && t[k] == '=') return v.emptyOrNext(k, n);
  }
  size_t e = n;
  if (openedValue(v, n, &e)) return true;
  return tokenValue(v, n, e);
}

// The octet written at t[n] escaped once or more ("%3A", or "%253A" where a URI inside a URI
// header's value escapes its own escapes): *c, and *step the length of its writing.
bool escapedOctet(const char *t, size_t len, size_t n, char *c, size_t *step) {
  if (n >= len || t[n] != '%') return false;
  size_t m = n + 1;
  while (m + 4 <= len && t[m] == '2' && t[m + 1] == '5' && isHex(t[m + 2]) && isHex(t[m + 3]))
    m += 2;
  if (m + 2 > len || !isHex(t[m]) || !isHex(t[m + 1])) return false;
  *c = static_cast<char>(hexValue(t[m]) * 16 + hexValue(t[m + 1]));
  *step = m + 2 - n;
  return true;
}

// The length of an escaped colon at t[n], 0 where there is none.
size_t escapedColon(const char *t, size_t len, size_t n) {
  char c = '\0';
  size_t step = 0;
  return escapedOctet(t, len, n, &c, &step) && c == ':' ? step : 0;
}

// Whether the octet at t[n] is c escaped.
bool escapedIs(const char *t, size_t len, size_t n, char c) {
  char d = '\0';
  size_t step = 0;
  return escapedOctet(t, len, n, &d, &step) && d == c;
}

// Whether an escaped URI's user info stops at t[n]: the URI's end, a '&' (the next header) or
// an at sign, raw or escaped.
bool escapedStop(const char *t, size_t len, size_t n) {
  return endsUri(t[n]) || t[n] == '&' || t[n] == '@' || escapedIs(t, len, n, '@');
}

// The length of the colon after an escaped URI's user at t[n] (a header value may leave it
// unescaped, "sip%3Au:pw%40h", unless an escaped at sign must end the password), 0 where there
// is none.
size_t escapedUserColon(const char *t, size_t len, size_t n, bool needAt) {
  if (!needAt && t[n] == ':') return 1;
  return escapedColon(t, len, n);
}

// The password of a SIP URI written escaped inside another URI's header ("?Referred-By=
// sip%3Auser%3Apw%40host"): from the user's "%3A" to "%40", or to the end of the escaped URI
// ('&', ';', '>', a blank) when it has none and is no port, to the end of the text when the
// text ends inside it.
bool escapedPasswordAt(const char *t, size_t len, size_t at, size_t *pwStart, size_t *pwEnd,
                       bool needAt = false) {
  size_t end = scanEnd(at, len);
  size_t n = at;
  while (n < end && escapedUserColon(t, len, n, needAt) == 0 && !escapedStop(t, len, n)) n++;
  const size_t colon = n < end ? escapedUserColon(t, len, n, needAt) : 0;
  if (colon == 0) return false;
  const size_t p = n + colon;
  size_t e = p;
  end = scanEnd(p, len);
  while (e < end && !escapedStop(t, len, e)) e++;
  *pwStart = p;
  *pwEnd = e == end && end < len ? len : e;
  if (e == p) return false;
  return (e < end && t[e] == '%') || (!needAt && !isPort(t, p, e));
}

// The octet written at t[n], escaped, as an XML reference or as itself: *c, and the length of
// its writing.
size_t writtenOctet(const char *t, size_t len, size_t n, char *c) {
  size_t step = 1;
  if (escapedOctet(t, len, n, c, &step)) return step;
  step = xmlRefAt(t, len, n, c);
  if (step > 0) return step;
  *c = t[n];
  return 1;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the k letters of s spell "sip" or "sips", in any case.
bool isSipScheme(const char *s, size_t k) {
  return (k == 3 && sameWord(s, 3, "sip")) || (k == 4 && sameWord(s, 4, "sips"));
}

// Whether a SIP scheme and its colon, some of their octets escaped or written as XML references,
// begin at t[n] (after an escaped '<' or quote, as a URI header may hold one): *user is where its
// user begins.
bool escapedSchemeAt(const char *t, size_t len, size_t n, size_t *user) {
  char s[4];
  size_t k = 0;
  for (bool first = true; n < len; first = false) {
    char c = '\0';
    const size_t step = writtenOctet(t, len, n, &c);
    if (c == ':' && isSipScheme(s, k)) {
      *user = n + step;
      return true;
    }
    // Before the scheme, one escaped octet that is none of its letters (its '<', a quote).
    const bool opener = first && step > 1;
    if (!isLetter(c)) {
      if (!opener) return false;
    } else if (k == sizeof(s)) {
      return false;
    } else {
      s[k++] = c;
    }
    n += step;
  }
  return false;
}

// The password after a scheme with an octet of it escaped ("%73ip%3A", "%3Csip%3A", "sip%3A")
// or written as an XML reference ("&#115;ip:", "s&#x69;p:"), its user info read as any SIP
// URI's too. *found says whether the word begins such a scheme.
bool escapedSchemeSecret(const char *t, size_t len, size_t at, size_t w, char prev, Where where,
                         size_t *a, size_t *b, bool *found) {
  *found = false;
  const bool ref = prev == '#' && at >= 2 && t[at - 2] == '&';
  if (!(prev == '%' || ref || (w < len && (t[w] == '%' || t[w] == '&')))) return false;
  size_t user = 0;
  if (!escapedSchemeAt(t, len, prev == '%' ? at - 1 : ref ? at - 2 : at, &user)) return false;
  *found = true;
  where.scheme = true;
  if ((ref || t[w] == '&') && passwordAt(t, len, user, where, a, b)) return true;
  return escapedPasswordAt(t, len, user, a, b);
}

// The password of an opaque part ("user:pw@host") whose user the word at at begins. A token
// right after a colon goes on a URI whose scheme was read ("urn:service:sos",
// "urn:urn-7:3gpp-service").
bool opaqueSecret(const char *t, size_t len, size_t at, Where where, size_t *a, size_t *b) {
  if (where.noOpaque) return false;
  size_t s = at;
  while (s > 0 && (isAlnum(t[s - 1]) || t[s - 1] == '-' || t[s - 1] == '.' || t[s - 1] == '_'))
    s--;
  return (s == 0 || t[s - 1] != ':') && passwordAt(t, len, at, where, a, b);
}

// The password after the scheme the word [at, w) names, its colon colonLen octets at w (a
// colon, or a character reference for one); scheme is its row, if the masker knows it.
bool schemeSecret(const char *t, size_t len, size_t at, size_t w, size_t colonLen,
                  const ULogRule *scheme, Where where, size_t *a, size_t *b) {
  const size_t u = w + colonLen;
  where.scheme = true;
  if (scheme != nullptr && scheme->mask == M::kSipPassword)
    // A URI inside a header value may escape its user's colon and its at sign alone
    // ("?Referred-By=sip:u%3Apw%40h").
    return passwordAt(t, len, u, where, a, b) || escapedPasswordAt(t, len, u, a, b, true);
  if (w - at <= 32 && len - u >= 2 && t[u] == '/' && t[u + 1] == '/') {
    where.authority = true;
    return passwordAt(t, len, u + 2, where, a, b);
  }
  if (scheme != nullptr)
    return scheme->mask != M::kNothing && passwordAt(t, len, u, where, a, b);
  where.scheme = false;
  return opaqueSecret(t, len, at, where, a, b);
}

// A word of the text and where it stands: [at, w), prev the octet before it as the text had it.
struct WordAt {
  const char *t;
  size_t len;
  size_t at, w;
  char prev;
  Where where;
};

// What a form of secret makes of a word: not its form (the next form is tried), or its form,
// with a secret or none.
enum class Take { kPass, kSecret, kNone };
Take taken(bool secret) { return secret ? Take::kSecret : Take::kNone; }

// A scheme written escaped or as XML references ("sip%3A", "&#115;ip:").
Take escapedSchemeWord(const WordAt &d, size_t *a, size_t *b) {
  bool escaped = false;
  const bool found = escapedSchemeSecret(d.t, d.len, d.at, d.w, d.prev, d.where, a, b, &escaped);
  return escaped ? taken(found) : Take::kPass;
}

// A user that ends in a token's mark ("john-:pw@h"); no scheme does.
Take markedUserWord(const WordAt &d, size_t *a, size_t *b) {
  size_t mark = d.w;
  while (mark < d.len && isTokenMark(d.t[mark])) mark++;
  if (mark == d.w || mark >= d.len || d.t[mark] != ':') return Take::kPass;
  return taken(opaqueSecret(d.t, d.len, d.at, d.where, a, b));
}

// A scheme and its colon, or a known scheme whose colon an XML body wrote as a character
// reference ("sip&#58;u&#58;pw@h"); an unknown word before a colon may be an opaque part's user.
Take schemeWord(const WordAt &d, size_t *a, size_t *b) {
  const size_t schemeRef = d.w < d.len ? refOf(d.t, d.len, d.w, ':') : 0;
  const bool colon = d.w < d.len && d.t[d.w] == ':';
  if (!colon && schemeRef == 0) return Take::kPass;
  const ULogRule *scheme = ruleOf(kUriSchemeRows, d.t + d.at, d.w - d.at);
  if (!colon && scheme == nullptr) return Take::kPass;
  return taken(schemeSecret(d.t, d.len, d.at, d.w, colon ? 1 : schemeRef, scheme, d.where, a, b));
}

// A secret parameter's name and its value. A word after '-' or '_' is part of another name
// ("my-nonce"); a name is followed by its '=': most words are not, and need no look-up.
Take paramWord(const WordAt &d, size_t *a, size_t *b) {
  if (d.where.plain || (d.at > 0 && (d.prev == '-' || d.prev == '_'))) return Take::kNone;
  const size_t eq = skipBlanks(d.t, d.len, d.w);
  if (eq >= d.len || d.t[eq] != '=') return Take::kNone;
  return taken(isSecretName(d.t + d.at, d.w - d.at) &&
               paramValue(d.t, d.len, d.w, d.at > 0 ? d.prev : '\0', a, b));
}

// The forms of secret a word may begin, in order: the first whose form it is says.
constexpr Take (*kWordSecrets[])(const WordAt &, size_t *, size_t *) = {
    escapedSchemeWord, markedUserWord, schemeWord, paramWord};

// The secret that the word [at, w) begins, if any: the password after a URI scheme ("sip:",
// "sips:", a scheme before "://", any case, or written escaped, "sip%3A") or of an opaque part
// the word is the user of, or the value of a secret parameter. prev is the octet before the
// word as the text had it: a word after '-' or '_' is part of another name ("my-nonce"), while
// anything else may stand before a name (a blank, a comma, a quote, a line end of a dump, an
// equals sign of a trace).
bool secretAt(const char *t, size_t len, size_t at, size_t w, char prev, Where where, size_t *a,
              size_t *b) {
  where.angle = at > 0 && prev == '<';
  const WordAt d{t, len, at, w, prev, where};
  for (auto form : kWordSecrets) {
    const Take r = form(d, a, b);
    if (r != Take::kPass) return r == Take::kSecret;
  }
  return false;
}

// What may stand of an octet in a log line: control octets other than CR, LF and TAB would
// act on a terminal or hide what follows.
char shown(char c) {
  bool control =
      (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f;
  return control ? '.' : c;
}

// Into a buffer of its own, cut at kULogTextCut; a secret shows as "***".
struct Out {
  static constexpr Where kWhere{false, false, true, false, false};
  char *mBuf;
  size_t mRoom;  // octets that may still be written before the terminator
  size_t mShown = 0;
  bool full() const { return mShown >= kULogTextCut || mRoom == 0; }
  void put(char c) {
    if (full()) return;
    *mBuf++ = shown(c);
    mRoom--;
    mShown++;
  }
  void mask(size_t) {
    for (const char *m = "***"; *m != '\0'; m++) put(*m);
  }
};

// Over the text itself, never longer than it was: a secret shows as up to three '*'. A whole
// log line: a word "a:b@c" is no user info there (a Call-ID, a display name, a Subject).
struct InPlace {
  static constexpr Where kWhere{false, false, false, false, false, false, true, true};
  char *mBuf;
  bool full() const { return false; }
  void put(char c) { *mBuf++ = shown(c); }
  void mask(size_t n) {
    for (size_t k = 0; k < n && k < 3; k++) *mBuf++ = '*';
  }
};

// Octet for octet, for a dump: the first mSkip octets (the context) are read, not written.
struct Copy {
  static constexpr Where kWhere{false, false, true, true, false};
  char *mBuf;
  size_t mSkip;
  size_t mRoom;
  bool full() const { return mRoom == 0; }
  void put(char c) {
    if (mSkip > 0) {
      mSkip--;
    } else if (mRoom > 0) {
      *mBuf++ = c;
      mRoom--;
    }
  }
  void mask(size_t n) {
    for (size_t k = 0; k < n; k++) put('*');
  }
};

// Where each secret stands, for a caller that shows them in a form of its own.
struct Spans {
  static constexpr Where kWhere{false, false, true, false, false};
  void (*mFn)(void *, size_t, size_t);
  void *mCtx;
  size_t mPos = 0;
  bool full() const { return false; }
  void put(char) { mPos++; }
  void mask(size_t n) {
    mFn(mCtx, mPos, mPos + n);
    mPos += n;
  }
};

// A value a caller masked itself (its length kept), or a lone '-' that stands for none, is
// left as it is.
bool maskedAlready(const char *t, size_t a, size_t b) {
  if (b - a == 1 && t[a] == '-') return true;
  while (a < b && t[a] == '*') a++;
  return a == b;
}

// Where the header line that goes on at n ends: at a line end that no blank folds, or at the
// end of the text.
size_t headerEnd(const char *t, size_t len, size_t n) {
  while (n < len) {
    // The next line end: LF, or a CR before it (or alone).
    const void *lf = memchr(t + n, '\n', len - n);
    const size_t lfAt =
        lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - t) : len;
    const void *cr = memchr(t + n, '\r', lfAt - n);
    n = cr != nullptr ? static_cast<size_t>(static_cast<const char *>(cr) - t) : lfAt;
    if (n >= len) break;
    size_t e = n + (t[n] == '\r' && n + 1 < len && t[n + 1] == '\n' ? 2 : 1);
    if (e >= len || (t[e] != ' ' && t[e] != '\t')) return n;
    n = e;
  }
  return len;
}

// Where the line that goes on at n ends.
size_t lineEnd(const char *t, size_t len, size_t n) {
  while (n < len && t[n] != '\r' && t[n] != '\n') n++;
  return n;
}

// Whether [b0, e) is a token68 that ends the value. A word of prose follows a blank too: a
// token68 is long or ends in '='. One a quote follows, or blanks and an '=' (an auth-param's
// '=' may stand between blanks and folds), is a parameter's name ("ck=\"...\"",
// "response\r\n\t= ..."), read as one.
bool endsToken68(const char *t, size_t len, size_t b0, size_t e) {
  const bool token68 = e - b0 >= 8 || (e > b0 && t[e - 1] == '=');
  const size_t eq = skipBlanks(t, len, e);
  if (!token68 || (eq > e && eq < len && t[eq] == '=')) return false;
  return e == len || (endsUri(t[e]) && t[e] != '"') || oneOf(t[e], ",]')");
}

// Past the token68 at n (RFC 7235: the credentials of a scheme like Basic or Bearer).
size_t token68End(const char *t, size_t len, size_t n) {
  while (n < len && (isAlnum(t[n]) || oneOf(t[n], "-._~+/"))) n++;
  while (n < len && t[n] == '=') n++;
  return n;
}

// Past the SDP line's type and attribute at 'at' that name spells ("a=crypto:"), in any case and
// with blanks or folds around its '=' and ':' (a client's malformed line holds the key all the
// same), or 0.
size_t sdpNameEnd(const char *t, size_t end, size_t at, std::string_view name) {
  size_t k = at;
  for (char c : name) {
    if (c == '=' || c == ':') k = skipBlanks(t, end, k);
    if (k >= end || (t[k] | 0x20) != c) return 0;
    k++;
    if (c == '=') k = skipBlanks(t, end, k);
  }
  return k;
}

// The readers of a key line's value, by its row's mask: each finds the key [*a, *b) of a line
// whose value begins at v and ends at end (*a = v, *b = end as they come), or says the line
// holds none.
//
// k= keeps its method, a word ("clear:", "base64:", "uri:"): a colon behind anything else is in
// the key; "prompt" holds none.
bool methodKeptKey(const char *t, size_t end, size_t v, size_t *a, size_t *b) {
  size_t m = v;
  while (m < end && isAlnum(t[m])) m++;
  *a = m < end && t[m] == ':' ? m + 1 : v;
  return *b > *a && !sameWord(t + v, end - v, "prompt");
}
// a=crypto's inline keys: inlineKeyAt finds each (*b 0).
bool inlineKeysLine(const char *, size_t end, size_t v, size_t *, size_t *b) {
  *b = 0;
  return end > v;
}
// a=key-mgmt's key data, after its protocol's name.
bool afterWordKey(const char *t, size_t end, size_t v, size_t *a, size_t *b) {
  size_t m = v;
  while (m < end && !isSpace(t[m])) m++;
  *a = skipBlanks(t, end, m);
  return end - v > 2 && *b > *a;
}
// a=ice-pwd's password: the line's rest, after blanks.
bool lineEndKey(const char *t, size_t end, size_t v, size_t *a, size_t *b) {
  if (*b <= *a) return false;
  *a = skipBlanks(t, end, v);
  return *b > *a;
}
constexpr struct {
  ULogMask mask;
  bool (*read)(const char *t, size_t end, size_t v, size_t *a, size_t *b);
} kKeyReaders[] = {{M::kMethodKept, methodKeptKey},
                   {M::kInlineKeys, inlineKeysLine},
                   {M::kAfterWord, afterWordKey},
                   {M::kToLineEnd, lineEndKey}};

// The key of the line at v, by the reader of the row's mask.
bool keyOf(const ULogRule &r, const char *t, size_t end, size_t v, size_t *a, size_t *b) {
  for (const auto &k : kKeyReaders)
    if (k.mask == r.mask) return k.read(t, end, v, a, b);
  return false;
}

// A key of a session description in the line that begins at the word [at, w), by its rule: its
// place [*a, *b) and the rule. k= keeps its method ("clear:", "base64:", "uri:"); each inline
// key of a=crypto runs to its '|', ';' or blank, or its line's end if it is no base64 (*b 0:
// inlineKeyAt finds them); the key data of
// a=key-mgmt follows its protocol's name; a=ice-pwd's password runs to the line's end. A line a
// blank goes on with (folding, as a header's) is more of it: end is where the line ends.
const ULogRule *sdpKeyAt(const char *t, size_t len, size_t at, size_t w, size_t end, size_t *a,
                         size_t *b) {
  if (w - at != 1) return nullptr;
  const size_t eq = skipBlanks(t, len, w);
  if (eq >= len || t[eq] != '=') return nullptr;
  for (size_t k = kSdpRows.from; k < kSdpRows.to; k++) {
    const ULogRule &r = kRules[k];
    const size_t v = sdpNameEnd(t, end, at, r.name);
    if (v == 0) continue;
    *a = v;
    *b = end;
    if (keyOf(r, t, end, v, a, b)) return &r;
  }
  return nullptr;
}

// Whether the word at 'at' begins an SDP line: at a line's start, after blanks or a tab.
bool sdpLineStart(const char *t, size_t at) {
  size_t k = at;
  while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) k--;
  return k == 0 || t[k - 1] == '\n' || t[k - 1] == '\r';
}

// Whether the key line's row r names the line at 'at', its '=' at w and a word to m after it:
// an attribute's name and its colon, or a key line's type with a method its row lists.
bool namesKeyLine(const ULogRule &r, const char *t, size_t len, size_t at, size_t w, size_t m) {
  if ((t[at] | 0x20) != r.name[0]) return false;
  if (r.mask != M::kMethodKept)
    return len - at >= r.name.size() && sameWord(t + at, r.name.size(), r.name.data());
  return m < len && t[m] == ':' && inList(r.shown, t + w + 1, m - w - 1);
}

// A key line after a blank anywhere in a line (a body that did not decode, run into one line):
// an attribute's name and its colon ("a=crypto:"), or a key line's type with a method and its
// colon ("k=clear:", "k=base64:", "k=uri:"; prose holds "k=3").
bool sdpKeyInLine(const char *t, size_t len, size_t at, size_t w, char prev) {
  if (prev != ' ' && prev != '\t') return false;
  if (w >= len || t[w] != '=' || w - at != 1) return false;
  size_t m = w + 1;
  while (m < len && isAlnum(t[m])) m++;
  for (size_t k = kSdpRows.from; k < kSdpRows.to; k++)
    if (namesKeyLine(kRules[k], t, len, at, w, m)) return true;
  return false;
}

// Where an inline key that begins at a ends: at its '|', ';' or a blank. A key is base64 (RFC
// 4568 key-salt): one holding any other octet is no key as written, and where it ends is not
// known; it runs to the line's end.
size_t inlineKeyEnd(const char *t, size_t end, size_t a) {
  size_t e = a;
  bool base64 = true;
  for (; e < end && t[e] != '|' && t[e] != ';' && !isSpace(t[e]); e++)
    base64 = base64 && (isAlnum(t[e]) || t[e] == '+' || t[e] == '/' || t[e] == '=');
  return base64 ? e : end;
}

// The next inline key of an a=crypto line, from n on: [*a, *b), its "inline:" at *at. One left
// empty ("inline:|2^20") is none: the search goes on to the line's next.
bool inlineKeyAt(const char *t, size_t end, size_t n, size_t *a, size_t *b,
                 size_t *at = nullptr) {
  for (; n + 7 <= end; n++) {
    if (!sameWord(t + n, 7, "inline:") || (n > 0 && isAlnum(t[n - 1]))) continue;
    if (at != nullptr) *at = n;
    // Blanks or a fold after the colon are no part of the key.
    *a = skipBlanks(t, end, n + 7);
    *b = inlineKeyEnd(t, end, *a);
    if (*b > *a) return true;
  }
  return false;
}

// Past the line end at t[n]: CR LF, LF or CR.
size_t pastLineEnd(const char *t, size_t len, size_t n) {
  return n + (t[n] == '\r' && n + 1 < len && t[n + 1] == '\n' ? 2 : 1);
}

// Where the body after the header line that ends at n begins: past the blank line that ends
// the headers, or 0 where none follows.
size_t bodyStart(const char *t, size_t len, size_t n) {
  for (;;) {
    if (n >= len) return 0;
    n = pastLineEnd(t, len, n);
    if (n >= len) return 0;
    if (t[n] == '\r' || t[n] == '\n') return pastLineEnd(t, len, n);  // the blank line
    n = headerEnd(t, len, n);
  }
}

// Where a body from n ends: at the line end before the next boundary line ("--...", RFC 2046
// 5.1.1), or at the end of the text.
size_t bodyEnd(const char *t, size_t len, size_t n) {
  for (size_t k = n; k + 2 < len; k++)
    if (t[k] == '\n' && t[k + 1] == '-' && t[k + 2] == '-')
      return k > n && t[k - 1] == '\r' ? k - 1 : k;
  return len;
}

// The body that a Content-Transfer-Encoding whose value [v, he) is base64 encodes (RFC 2045
// 6.8): from past the blank line that ends its part's headers to the line end before the next
// boundary line or the end of the text. False where it is no base64, or no body follows.
bool encodedBodyAt(const char *t, size_t len, size_t v, size_t he, size_t *a, size_t *b) {
  v = skipBlanks(t, he, v);
  size_t e = v;
  while (e < he && isAlnum(t[e])) e++;
  if (!sameWord(t + v, e - v, "base64") || skipBlanks(t, he, e) < he) return false;
  const size_t n = bodyStart(t, len, he);
  if (n == 0) return false;
  *a = n;
  *b = bodyEnd(t, len, n);
  return *b > *a;
}

template <class Sink>
size_t scrub(const char *text, size_t len, Sink &o, const Where &where,
             const ULogRule *header = nullptr);

// The value [a, b) of a parameter shown: what it holds is masked as any text is (the password
// of a digest uri).
template <class Sink>
void showValue(const char *text, size_t len, size_t a, size_t b, Sink &o, const Where &where) {
  Where in = where;
  in.openEnd = where.openEnd && b == len;
  in.outside = where.outside && b == len;
  scrub(text + a, b - a, o, in);
}

// Whether the URI whose header stands at 'at' opened with '<': its value then runs to the '>',
// a blank or a quote left raw in it (a client's) included.
bool inAngle(const char *t, size_t at) {
  size_t k = at;
  while (k > 0 && at - k < kScanMax && !endsUri(t[k - 1])) k--;
  return k > 0 && t[k - 1] == '<';
}

// The octet of a URI header at t[k], unescaped once (escaped or an XML reference): *c, and the
// length of its writing.
size_t uriOctet(const char *t, size_t end, size_t k, char *c) {
  if (t[k] == '%' && k + 2 < end && isHex(t[k + 1]) && isHex(t[k + 2])) {
    *c = static_cast<char>(hexValue(t[k + 1]) * 16 + hexValue(t[k + 2]));
    return 3;
  }
  const size_t ref = t[k] == '&' ? xmlRefAt(t, end, k, c) : 0;
  if (ref > 0) return ref;
  *c = t[k];
  return 1;
}

// A URI header's text "Name: value", each octet unescaped once, and where each came from.
struct UriHeaderText {
  char dec[kScanMax + 80];
  size_t from[kScanMax + 80];
  size_t n = 0;          // octets in dec
  size_t head = 0;       // where the value begins in dec
  size_t v = 0, ve = 0;  // the value, escaped, in the text
  bool angle = false;    // its URI opened with '<'
  bool quoted = false;   // inside '<...>', within a raw quoted string the value holds
  // Whether t[k] is in the value: a '&' begins the next header, unless an XML body's reference
  // to another octet ("&quot;"); inside '<...>' the value runs to the '>', a raw blank, quote or
  // fold a client left in it included, and a '>' inside a raw quoted string ("response=\"a>b\"")
  // with it.
  bool inValue(const char *t, size_t len, size_t k) const {
    char c = '\0';
    if (t[k] == '&' && (xmlRefAt(t, len, k, &c) == 0 || c == '&')) return false;
    if (!angle) return !endsUri(t[k]);
    if (t[k] == '\r' || t[k] == '\n') return skipBlanks(t, len, k) > k;
    return t[k] != '>' || quoted;
  }
  // Past t[k] of the value: a raw quote inside '<...>' opens or closes a quoted string.
  void pass(const char *t, size_t k) {
    if (angle && t[k] == '"') quoted = !quoted;
  }
  // The name at 'at', unescaped: past its '=' as written (itself, "%3D" or an XML reference),
  // or 0 where no name (perhaps empty) and '=' stand there.
  size_t readName(const char *t, size_t end, size_t at) {
    for (size_t k = at; k < end && n < 64;) {
      char c = '\0';
      const size_t step = uriOctet(t, end, k, &c);
      if (c == '=') return k + step;
      if (!isAlnum(c) && !isTokenMark(c)) return 0;
      from[n] = k;
      dec[n++] = c;
      k += step;
    }
    return 0;
  }
  // The value from v, unescaped, to its end (ve).
  void readValue(const char *t, size_t end) {
    ve = v;
    while (ve < end && inValue(t, end, ve) && n < sizeof(dec)) {
      pass(t, ve);
      from[n] = ve;
      ve += uriOctet(t, end, ve, &dec[n++]);
    }
  }
};

// The URI header at 'at' (its name and its '=' escaped or not) into *u, read within end: false
// where none stands there. A name left out ("?=value") is a header QALM does not know: its value
// read as any text.
bool uriHeaderText(const char *t, size_t end, size_t at, UriHeaderText *u) {
  u->v = u->readName(t, end, at);
  if (u->v == 0) return false;
  u->dec[u->n++] = ':';
  u->dec[u->n++] = ' ';
  u->head = u->n;
  u->angle = inAngle(t, at);
  u->readValue(t, end);
  return true;
}

// A URI header's value longer than the scan follows cannot be delimited: a header's that may
// hold a secret is masked whole, [*a, *b) to the value's end.
bool undelimitedUriHeader(const char *t, size_t len, UriHeaderText *u, size_t *a, size_t *b) {
  const ULogRule *r = headerRule(u->dec, u->head - 2);
  if (r != nullptr && r->mask == M::kNothing) return false;
  *a = u->v;
  *b = u->ve;
  while (*b < len && u->inValue(t, len, *b)) u->pass(t, (*b)++);
  return true;
}

// The secrets the scan finds in a URI header's unescaped line, as [*a, *b) of the escaped
// octets that hold them all.
bool uriHeaderFound(const char *t, size_t len, const UriHeaderText &u, const Where &where,
                    size_t *a, size_t *b) {
  struct Found {
    size_t lo = SIZE_MAX, hi = 0;
  } found;
  Spans o{[](void *f, size_t s0, size_t s1) {
            Found *found = static_cast<Found *>(f);
            found->lo = std::min(found->lo, s0);
            found->hi = std::max(found->hi, s1);
          },
          &found};
  Where in = where;
  in.plain = false;
  in.noOpaque = true;
  in.openEnd = where.openEnd && u.ve == len;
  in.outside = where.outside && u.ve == len;
  scrub(u.dec, u.n, o, in);
  if (found.hi <= found.lo || found.hi <= u.head) return false;
  *a = u.from[std::max(found.lo, u.head)];
  *b = found.hi < u.n ? u.from[found.hi] : u.ve;
  // A secret up to the '>' that ended the value inside '<...>' may be a password with that '>'
  // in it ("?=<sip:u:pw>X@h>"): masked to its at sign, as a URI's own.
  size_t pwEnd = 0;
  if (found.hi >= u.n && u.angle && u.ve < len && t[u.ve] == '>' &&
      passwordPastBracket(t, len, scanEnd(u.ve, len), u.ve, where, &pwEnd))
    *b = pwEnd;
  return *b > *a;
}

// A URI header after a URI's '?' or '&' ("?Authorization=Digest%20response%3D%22...%22",
// "&Refer-To=sip%3Au%3Apw%40h"), unescaped once and read as that header's line by the same
// scan, which finds what its grammar makes a secret (a credential's parameters, a URI's
// password) whatever octets were escaped. [*a, *b) covers every secret found, in the escaped
// octets. An escape escaped again is read by the next round, up to a few deep.
bool uriHeaderSecret(const char *t, size_t len, size_t at, const Where &where, size_t *a,
                     size_t *b) {
  static int sDepth = 0;
  const size_t end = scanEnd(at, len);
  UriHeaderText u;
  if (sDepth >= 4 || !uriHeaderText(t, end, at, &u)) return false;
  if (u.ve >= end && end < len) return undelimitedUriHeader(t, len, &u, a, b);
  sDepth++;
  const bool found = uriHeaderFound(t, len, u, where, a, b);
  sDepth--;
  return found;
}

// The length of an XML body's escaped '&' at t[n] ("&amp;", "&#38;", "&amp;amp;" escaped again),
// 0 where there is none: a URI's header separator in an attribute.
size_t xmlAmpersandAt(const char *t, size_t len, size_t n) {
  if (len - n < 5 || !sameWord(t + n, 5, "&amp;")) return refOf(t, len, n, '&');
  size_t k = n + 5;
  while (len - k >= 4 && k - n < 64 && sameWord(t + k, 4, "amp;")) k += 4;
  return k - n;
}

// Whether a '<' stands at n, after blanks and folds.
bool angleAt(const char *t, size_t len, size_t n) {
  const size_t lt = skipBlanks(t, len, n);
  return lt < len && t[lt] == '<';
}

// The closing quote of a display name whose opening quote stands at 'at', within end; len
// where it has none, or where an escaped quote that a '<' follows leaves it no name (the URI
// may be the sender's), or where a '<' stands inside it, escaped or not: its closing quote is
// missing before the URI the '<' opens, and a quote behind that URI (a parameter's) would close
// it.
size_t nameClose(const char *t, size_t len, size_t at, size_t end) {
  for (size_t q = at + 1; q < end; q++) {
    if (t[q] == '"') return q;
    if (t[q] == '<') return len;
    if (t[q] != '\\' || q + 1 >= end) continue;
    // An escaped '<' opens no URI, but a name that holds one has lost its closing quote as well.
    if (t[++q] == '<' || (t[q] == '"' && angleAt(t, len, q + 1))) return len;
  }
  return len;
}

// The readers of a name-addr's rest (RFC 3261 25.1), each past what it reads within stop, or
// kNoRead where that does not stand at n.
constexpr size_t kNoRead = SIZE_MAX;

// '<' URI '>': a URI holds no blank, quote or second '<'.
size_t angledUriEnd(const char *t, size_t n, size_t stop) {
  if (n >= stop || t[n] != '<') return kNoRead;
  for (n++; n < stop && t[n] != '>'; n++)
    if (t[n] == '"' || t[n] == '<' || isSpace(t[n])) return kNoRead;
  return n < stop ? n + 1 : kNoRead;
}

// A token, short of the octet that closes a value a debug line shows alone (none: '\0').
size_t tokenUntil(const char *t, size_t n, size_t stop, char closer) {
  const size_t e = n;
  while (n < stop && t[n] != closer && (isAlnum(t[n]) || isTokenMark(t[n]))) n++;
  return n > e ? n : kNoRead;
}

// A quoted string, its quoted pairs inside.
size_t quotedEnd(const char *t, size_t n, size_t stop) {
  if (n >= stop || t[n] != '"') return kNoRead;
  for (n++; n < stop && t[n] != '"'; n++)
    if (t[n] == '\\') n++;
  return n < stop ? n + 1 : kNoRead;
}

// An IPv6 reference: '[' hex digits, colons and dots ']'.
size_t ipv6End(const char *t, size_t n, size_t stop) {
  if (n >= stop || t[n] != '[') return kNoRead;
  while (++n < stop && (isHex(t[n]) || t[n] == ':' || t[n] == '.')) {
  }
  return n < stop && t[n] == ']' ? n + 1 : kNoRead;
}

// A generic-param: token [EQUAL (token / host / quoted-string)].
size_t paramEnd(const char *t, size_t n, size_t stop, char closer) {
  const size_t te = tokenUntil(t, n, stop, closer);
  if (te == kNoRead) return kNoRead;
  const size_t eq = skipBlanks(t, stop, te);
  if (eq >= stop || t[eq] != '=') return te;
  const size_t v = skipBlanks(t, stop, eq + 1);
  if (v < stop && t[v] == '"') return quotedEnd(t, v, stop);
  if (v < stop && t[v] == '[') return ipv6End(t, v, stop);
  return tokenUntil(t, v, stop, closer);
}

// Back over the blanks and tabs before k.
size_t blanksBack(const char *t, size_t k) {
  while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) k--;
  return k;
}

// Whether the quote at q, after an opening quote at 'at', opens a parameter's value (";name=" before
// it) rather than closing a name: a name's closing quote was left out before an addr-spec
// (";+sip.instance=" of an IMS Contact). The opening quote stops each step back.
bool opensParam(const char *t, size_t at, size_t q) {
  size_t k = blanksBack(t, q);
  if (k <= at + 1 || t[k - 1] != '=') return false;
  const size_t nameEnd = blanksBack(t, k - 1);
  k = nameEnd;
  while (k > at + 1 && (isAlnum(t[k - 1]) || isTokenMark(t[k - 1]))) k--;
  if (k == nameEnd) return false;
  k = blanksBack(t, k);
  return k > at + 1 && t[k - 1] == ';';
}

// Whether a quote at 'at' (k past the blanks before it) opens a value a debug line shows alone:
// inside '...' or (...), after a label's (...), or on a line of its own (a bare LF, perhaps a
// '.' marking it; SIP text ends its lines with CRLF). A quote after a fold goes on with the
// header.
bool shownAlone(const char *t, size_t at, size_t k) {
  if (k > 0 && (t[k - 1] == '\'' || t[k - 1] == '(' || t[k - 1] == ')')) return true;
  const size_t m = k > 0 && t[k - 1] == '.' ? k - 1 : k;
  return k == at && m > 0 && t[m - 1] == '\n' && (m < 2 || t[m - 2] != '\r');
}

// Whether the colon at t[c] ends a header's name: a token before it (blanks between) that no
// URI's ':' or '@' stands before.
bool headerColon(const char *t, size_t c) {
  size_t k = blanksBack(t, c);
  const size_t nameEnd = k;
  while (k > 0 && (isAlnum(t[k - 1]) || isTokenMark(t[k - 1]))) k--;
  return k < nameEnd && (k == 0 || (t[k - 1] != ':' && t[k - 1] != '@'));
}

// What the scan of a whole line leaves as it is: [a, b) of the line.
struct Kept {
  size_t a, b;
};

// The scan of a text: one pass, word by word, each word tried against the forms of secret the
// rules give, in order; what no form takes is written as it was.
template <class Sink>
class Scan {
 public:
  Scan(const char *text, size_t n, Sink &sink, const Where &in, const ULogRule *row)
      : t(text), len(n), o(sink), where(in), cur(in), header(row), auth(authOf(row)),
        atName(auth != Auth::kNone) {}

  // What a typed printer showed whole stands at these places of the line: no mask inside one.
  void keep(const Kept *spans, size_t count) {
    kept = spans;
    keptCount = count;
  }

  // Writes the text's shown form to o; returns how far the text was read.
  size_t run() {
    // The forms that may begin at an octet, in order: the first that takes it writes it.
    static constexpr bool (Scan::*kForms[])() = {&Scan::inlineKey,        &Scan::encodedBody,
                                                 &Scan::uriHeaderAtPunct, &Scan::displayName,
                                                 &Scan::authPunct,        &Scan::wordOrOctet};
    while (i < len && !o.full()) {
      leaveEnded();
      for (auto form : kForms)
        if ((this->*form)()) break;
    }
    return i;
  }

 private:
  const char *const t;
  const size_t len;
  Sink &o;
  const Where &where;
  size_t i = 0;
  char prev = '\0';
  Where cur;                        // where the header line a text shows holds no credentials
  size_t plainEnd = 0;              // where that line ends
  const ULogRule *header;           // the credentials' or challenge's header row, if any
  Auth auth;                        // how its parameters are read
  size_t authEnd = len;             // where the header line of auth ends
  bool atName;                      // a parameter's name or a scheme may begin here
  size_t nameStart = len;           // where the token of a name at atName began, before its word
  bool credFirst = true;            // no parameter of the credentials read yet: a token alone is them
  size_t cryptoEnd = 0;             // the end of an a=crypto line whose inline keys are masked
  size_t keyFrom = 0, keyTo = 0;    // its next inline key
  size_t bodyFrom = SIZE_MAX, bodyTo = 0;  // a base64 body to mask once the scan reaches it
  // A header line's end found once serves every name inside it: a text of many header names
  // folded into one line would else be read to its end at each of them.
  size_t endFrom = len + 1, endAt = 0;
  // The word at i: [i, w).
  size_t w = 0;
  bool wordStart = false;
  bool lineStart = false;  // the word begins a line
  const Kept *kept = nullptr;
  size_t keptCount = 0;

  bool insideKept(size_t a, size_t b) const {
    for (size_t k = 0; k < keptCount; k++)
      if (kept[k].a <= a && b <= kept[k].b) return true;
    return false;
  }

  size_t endOf(size_t n) {
    if (n < endFrom || n > endAt) {
      endFrom = n;
      endAt = headerEnd(t, len, n);
    }
    return endAt;
  }
  void put1() {
    prev = t[i];
    o.put(t[i++]);
  }
  // Writes up to a as it was, [a, b) masked (unless masked already), and goes on at b.
  void maskTo(size_t a, size_t b) {
    if (a < i) a = i;  // what is written stays written: a copy keeps the text's length
    if (b < a) b = a;
    const bool masks = b > a && !maskedAlready(t, a, b) && !insideKept(a, b);
    if (masks) b = pastKeyLines(a, b);
    const char last = b > i ? t[b - 1] : prev;
    while (i < a) o.put(t[i++]);
    if (masks) {
      o.mask(b - a);
    } else {
      while (i < b) o.put(t[i++]);
    }
    prev = last;
    i = b;
  }
  // Past the keys of the key lines that begin inside a run [a, b) being masked (a value an
  // earlier rule read, "ik= a=crypto:1 ... inline:<key>"): the scan never reads their words, but
  // each key is masked by its line's row all the same, the run taken on to where a key ends.
  size_t pastKeyLines(size_t a, size_t b) {
    for (size_t k = a; k < b; k++) {
      if (!isAlnum(t[k]) || (k > 0 && isAlnum(t[k - 1])) ||
          !keyLineStart(k, k + 1, k > 0 ? t[k - 1] : '\0'))
        continue;
      size_t ka = 0, kb = 0;
      const size_t end = endOf(k + 1);
      const ULogRule *r = sdpKeyAt(t, len, k, k + 1, end, &ka, &kb);
      if (r == nullptr) continue;
      b = r->mask == M::kInlineKeys ? pastInlineKeys(ka, end, b) : std::max(b, kb);
    }
    return b;
  }
  // Past the inline keys whose "inline:" begins before b, of the a=crypto line [v, end); the
  // line's later ones are found as the scan reaches them.
  size_t pastInlineKeys(size_t v, size_t end, size_t b) {
    size_t ka = 0, kb = 0, at = 0;
    for (size_t n = v; n < b && inlineKeyAt(t, end, n, &ka, &kb, &at) && at < b; n = kb)
      b = std::max(b, kb);
    cryptoEnd = std::max(cryptoEnd, end);
    keyFrom = keyTo = 0;
    return b;
  }
  // Writes up to b as it was.
  void showTo(size_t b) {
    while (i < b && !o.full()) o.put(t[i++]);
    prev = t[b - 1];
  }

  // The credentials' line or a plain header's line ended at i.
  void leaveEnded() {
    if (auth != Auth::kNone && i >= authEnd) auth = Auth::kNone;
    if (plainEnd != 0 && i >= plainEnd) {
      cur = where;
      plainEnd = 0;
    }
  }

  // The next inline key of an a=crypto line. What stands before it is read by the other forms:
  // a client's text there may hold a URI's password.
  bool inlineKey() {
    if (i >= cryptoEnd) return false;
    if (i >= keyTo && !inlineKeyAt(t, cryptoEnd, i, &keyFrom, &keyTo)) {
      cryptoEnd = 0;
      return false;
    }
    if (i < keyFrom) return false;
    maskTo(i, keyTo);
    return true;
  }

  // The base64 body a Content-Transfer-Encoding announced, once the scan reaches it.
  bool encodedBody() {
    if (i < bodyFrom || i >= bodyTo) return false;
    maskTo(i, bodyTo);
    bodyFrom = SIZE_MAX;
    return true;
  }

  // A quoted display name before its URI's '<' (RFC 3261 25.1 name-addr) outside credentials:
  // a name, whatever it holds ("sip:Alice:Home@Work" <sip:alice@h>). Only a quoted string that
  // opens a header's value or a list's element is one, and it ends at its next unescaped quote
  // within its header (a fold or a control octet inside it ends nothing), and only where the
  // element goes on as a name-addr does to its end: '<', a URI, '>', parameters, then a comma
  // or the header's end. Else its quotes are no pair (one was left out, or is a parameter's
  // behind the URI) and what stands between them is read as an addr-spec.
  bool displayName() {
    if (t[i] != '"' || auth != Auth::kNone || cur.text) return false;
    char closer = '\0';
    const Opens opens = opensValue(i, &closer);
    if (opens == Opens::kNo) return false;
    // A value a debug line shows alone holds no line end of the log: a name folded there is no
    // name (its rest could read as a line of a listing the masker keeps whole).
    const NameAddr e{opens == Opens::kAlone ? lineEnd(t, len, i) : endOf(i), scanEnd(i, len),
                     closer};
    const size_t stop = std::min(e.limit, e.end);
    const size_t q = nameClose(t, len, i, stop);
    if (q >= stop || opensParam(t, i, q) || !nameAddrRest(q + 1, e)) return false;
    showTo(q + 1);
    return true;
  }

  // The element a display name opens: the end of its header (or of the line it is shown
  // alone in), how far it is read, and the octet that closes a value shown alone ('...' or
  // (...)), if any.
  struct NameAddr {
    size_t end;
    size_t limit;
    char closer;
  };

  // Whether what follows a display name's closing quote at n is the rest of a name-addr
  // element: LAQUOT addr-spec RAQUOT *(SEMI generic-param), then a comma or the end of the
  // header. A text that may go on past its end (the bytes of one read) has not ended there.
  bool nameAddrRest(size_t n, const NameAddr &e) const {
    const size_t stop = std::min(e.limit, e.end);
    size_t p = angledUriEnd(t, skipBlanks(t, stop, n), stop);
    if (p == kNoRead) return false;
    for (p = skipBlanks(t, stop, p); p < stop; p = skipBlanks(t, stop, p)) {
      if (t[p] == ',' || (e.closer != '\0' && t[p] == e.closer)) return true;
      if (t[p] != ';') return false;
      p = paramEnd(t, skipBlanks(t, stop, p + 1), stop, e.closer);
      if (p == kNoRead) return false;
    }
    return p == e.end && (e.end < len || !where.openEnd || where.plain);
  }

  // Whether the quote at 'at' opens a header's value or a list's element: blanks and folds
  // alone stand between it and a comma, a header's colon (after a name that no URI's ':' or '@'
  // stands before) or the start of a value given alone (*closer: the octet that ends it, when
  // it is inside '...' or (...)).
  enum class Opens { kNo, kHeader, kAlone };
  Opens opensValue(size_t at, char *closer) const {
    size_t k = blanksBack(t, at);
    if (shownAlone(t, at, k)) {
      if (k > 0 && t[k - 1] == '\'') *closer = '\'';
      if (k > 0 && t[k - 1] == '(') *closer = ')';
      return Opens::kAlone;
    }
    while (k > 0 && isSpace(t[k - 1])) k--;
    if (k == 0) return where.plain ? Opens::kHeader : Opens::kNo;
    if (t[k - 1] == ',') return Opens::kHeader;
    return t[k - 1] == ':' && headerColon(t, k - 1) ? Opens::kHeader : Opens::kNo;
  }

  // A word, or an octet no form took, as it was.
  bool wordOrOctet() {
    if (isAlnum(t[i])) {
      word();
    } else {
      put1();
    }
    return true;
  }

  // An octet that is no word's inside credentials: where a parameter's name may begin.
  bool authPunct() {
    if (auth == Auth::kNone || isAlnum(t[i])) return false;
    const char c = t[i];
    // A name may follow a blank or ';' too where a client leaves out the comma.
    if (c == ',' || c == ';' || isSpace(c)) {
      atName = true;
      nameStart = len;
    } else if (atName && isTokenMark(c)) {
      if (nameStart == len) return tokenMark();
    } else if (auth == Auth::kCredentials && atName && nameStart == len) {
      // Where a scheme or a parameter's name stands, anything but a token: no form the
      // credentials' grammar has, masked to the header's end.
      maskTo(i, authEnd);
      return true;
    } else {
      atName = false;  // inside something else: no name begins in it
    }
    return false;
  }

  // A token's octets before its first word, where a name may begin.
  bool tokenMark() {
    const size_t te = tokenEnd(t, len, i + 1);
    const size_t rest = skipBlanks(t, len, te);
    if (auth == Auth::kCredentials) {
      // A token alone is the credentials.
      if (credFirst && rest >= authEnd) {
        maskTo(i, te);
        return true;
      }
      // A word alone after the parameters, its punctuation first: masked whole.
      if (!credFirst && (rest >= authEnd || t[rest] != '=')) {
        maskTo(i, rest < authEnd ? authEnd : te);
        return true;
      }
    }
    nameStart = i;
    return false;
  }

  void word() {
    // The forms a word may begin, in order: the first that takes it writes it.
    static constexpr bool (Scan::*kForms[])() = {&Scan::headerAt,   &Scan::sdpKey,
                                                 &Scan::credentials, &Scan::uriHeaderWord,
                                                 &Scan::secretWord};
    w = i + 1;
    while (w < len && isAlnum(t[w])) w++;
    wordStart = i == 0 || !isAlnum(prev);
    lineStart = i == 0 || prev == '\n' || prev == '\r';
    for (auto form : kForms)
      if ((this->*form)()) return;
    showTo(w);
  }

  // Where a name may begin: at a word's start, not inside another name ("my-nonce").
  bool nameAt() const { return wordStart && prev != '-' && prev != '_'; }

  // A parameter's name or a scheme inside credentials, or credentials whose header the text
  // does not show.
  bool credentials() {
    if (!nameAt()) return false;
    if (auth != Auth::kNone) return atName && authParam();
    return !cur.plain && bareCredentials();
  }

  // A URI header after a '?' or '&'. A word goes on after a masked run the scan did not follow
  // to its end.
  bool uriHeaderWord() {
    return wordStart && !cur.text && (prev == '?' || prev == '&') && uriHeader(i);
  }

  // A header's name and its colon at a word's start: credentials and challenges are read by
  // their row from here to their line's end; any other header a line begins with holds no
  // secret by a parameter's name, nor an "a:b@c" without a scheme a user info (a Call-ID, a
  // display name, a Subject), nor, where it holds no URI, any secret at all.
  bool headerAt() {
    size_t c = 0;
    const ULogRule *r = nameAt() ? headerNameAt(&c) : nullptr;
    if (r == nullptr) return false;
    if (authOf(r) != Auth::kNone) {
      enterCredentials(r, c);
      return true;
    }
    // A fold before the colon is read as blanks only where that masks more: a header so
    // written holds no text that nothing in it is a secret.
    if (!lineStart || foldedColon(c)) return false;
    if (r->mask == M::kEncodedBody) encodedBodyAt(t, len, c + 1, endOf(c + 1), &bodyFrom, &bodyTo);
    if (auth == Auth::kNone && plainEnd == 0) enterPlain(r, c);
    return false;
  }

  // The row of the header whose name and colon the word begins, *c its colon; nullptr where
  // none does, or where a compact name's colon is an opaque user info's.
  const ULogRule *headerNameAt(size_t *c) const {
    size_t e = w;
    while (e < len && (isAlnum(t[e]) || t[e] == '-')) e++;
    *c = skipBlanks(t, len, e);  // a fold before the colon too
    if (*c >= len || t[*c] != ':') return nullptr;
    const ULogRule *r = headerRule(t + i, e - i);
    if (r == nullptr || (e - i == 1 && *c == e && userInfoAt(r, t, len, *c + 1))) return nullptr;
    return r;
  }

  // Whether a line end stands between the header name at the word and its colon at c.
  bool foldedColon(size_t c) const {
    for (size_t n = w; n < c; n++)
      if (t[n] == '\r' || t[n] == '\n') return true;
    return false;
  }

  // The header r of credentials or a challenge, its colon at c: its parameters read by its row
  // to its line's end.
  void enterCredentials(const ULogRule *r, size_t c) {
    header = r;
    auth = authOf(r);
    authEnd = endOf(c + 1);
    atName = true;
    nameStart = len;
    credFirst = true;
    while (i <= c) o.put(t[i++]);
    prev = ':';
  }

  // The line of a header r that holds no credentials, its colon at c.
  void enterPlain(const ULogRule *r, size_t c) {
    cur.plain = true;
    cur.noOpaque = true;
    cur.text = r->mask == M::kNothing;
    plainEnd = endOf(c + 1);
    if (plainEnd == 0) plainEnd = 1;
  }

  // An SDP line's key, by its rule. Another attribute's name is no user ("a=cname:alice@h").
  bool sdpKey() {
    size_t a = 0, b = 0;
    if (!nameAt() || !(lineStart || keyLineStart(i, w, prev))) return false;
    const ULogRule *r = sdpKeyAt(t, len, i, w, endOf(w), &a, &b);
    if (r == nullptr) {
      if (w - i != 1 || (t[i] | 0x20) != 'a' || w >= len || t[w] != '=') return false;
      const size_t name = tokenEnd(t, len, w + 1);
      if (name == w + 1 || ruleOf(kUriSchemeRows, t + w + 1, name - w - 1) != nullptr) return false;
      showTo(name);
      return true;
    }
    if (r->mask == M::kInlineKeys) {
      cryptoEnd = endOf(w);
      return false;
    }
    maskTo(a, b);
    return true;
  }

  // Whether the word [at, we) stands where a key line may begin, before the octet before it.
  bool keyLineStart(size_t at, size_t we, char before) const {
    return sdpLineStart(t, at) || sdpKeyInLine(t, len, at, we, before);
  }

  // A parameter's name or a scheme inside credentials, a challenge or the information after
  // them: its value shown when its header's row names it, else masked.
  bool authParam() {
    atName = false;
    const size_t name = nameStart < i ? nameStart : i;
    nameStart = len;
    // A parameter's name is a token ("x-key").
    const size_t tw = tokenEnd(t, len, w);
    const size_t eq = skipBlanks(t, len, tw);
    if (eq < authEnd && t[eq] == '=') return paramAt(name, tw);
    if (name == i && w - i == 6 && sameWord(t + i, 6, "digest")) {
      atName = true;
    } else if (auth == Auth::kCredentials) {
      return otherScheme(name, tw);
    } else if (auth == Auth::kChallenge) {
      atName = true;  // another scheme: its parameters by the same list
    }
    return false;
  }

  // The parameter [name, tw) and its value.
  bool paramAt(size_t name, size_t tw) {
    size_t a = 0, b = 0;
    bool unclosed = false;
    const bool safe = safeParam(auth == Auth::kDigest ? nullptr : header, t + name, tw - name);
    if (!paramValue(t, len, tw, prev, &a, &b, &unclosed, safe)) return false;
    credFirst = false;
    // A shown value the scan cannot delimit would show what follows it.
    if (!safe || unclosed || (b == len && b - a > kScanMax)) {
      maskTo(a, b);
    } else {
      while (i < a) o.put(t[i++]);
      showValue(t, len, a, b, o, where);
      i = b;
      prev = b > 0 ? t[b - 1] : prev;
    }
    // No value: what stands there is the next parameter's name (an empty quoted one ends at
    // its closing quote).
    if (a == b && (b >= len || t[b] != '"')) atName = true;
    return true;
  }

  // Any other scheme's credentials are masked whole (Basic, Bearer, one QALM does not know), to
  // the header's end.
  bool otherScheme(size_t name, size_t tw) {
    const size_t rest = skipBlanks(t, len, tw);
    if (rest >= authEnd && credFirst) {
      maskTo(name, tw);  // a token alone: the credentials without their scheme
      return true;
    }
    // The scheme, or a scheme QALM knows in a list of credentials: its token masked.
    const ULogRule *s = name == i ? ruleOf(kAuthSchemeRows, t + i, w - i) : nullptr;
    if (rest < authEnd && (credFirst || (s != nullptr && s->mask == M::kToken68))) {
      showTo(w);
      maskTo(rest, authEnd);
      return true;
    }
    // A word alone among the parameters is none the grammar has: it may be a secret written
    // without its name, masked whole with what follows it on the header.
    maskTo(name, rest < authEnd ? authEnd : tw);
    return true;
  }

  // A value whose header the text does not show: a digest parameter list, or the token68 of
  // Basic or Bearer.
  bool bareCredentials() {
    const ULogRule *s = ruleOf(kAuthSchemeRows, t + i, w - i);
    if (s == nullptr) return false;
    size_t b0 = w;
    while (b0 < len && (t[b0] == ' ' || t[b0] == '\t')) b0++;
    if (b0 == w) return false;
    return s->mask == M::kDigestList ? bareDigest(b0) : bareToken68(b0);
  }

  // A digest parameter list at b0: read by both lists of shown names to its header's end (a
  // whole log line's to its line end).
  bool bareDigest(size_t b0) {
    size_t name = b0;
    while (name < len && isAlnum(t[name])) name++;
    const size_t eq = skipBlanks(t, len, name);
    if (name > b0 && eq < len && t[eq] == '=') {
      auth = Auth::kDigest;
      authEnd = where.lines ? lineEnd(t, len, b0) : endOf(b0);
      atName = true;
    }
    return false;
  }

  // The token68 of Basic or Bearer at b0, masked.
  bool bareToken68(size_t b0) {
    const size_t e = token68End(t, len, b0);
    if (!endsToken68(t, len, b0, e)) return false;
    showTo(w);
    // A single quote after it closes a value shown in '...', or opens a parameter's value
    // ("auts='...'"): a second one in its line closes that value, masked with it. A line
    // without it that runs to the text's end may have been cut inside that value.
    size_t to = e;
    if (e < len && t[e] == '\'') {
      const size_t le = lineEnd(t, len, e);
      const char *q = static_cast<const char *>(memchr(t + e + 1, '\'', le - e - 1));
      if (q != nullptr) to = static_cast<size_t>(q - t) + 1;
      else if (le == len) to = len;
    }
    maskTo(b0, to);
    return true;
  }

  // A URI header after a URI's '?' or '&' (an XML body's "&amp;"), its name at 'at', read
  // unescaped.
  bool uriHeader(size_t at) {
    size_t a = 0, b = 0;
    if (!uriHeaderSecret(t, len, at, cur, &a, &b) || maskedAlready(t, a, b)) return false;
    maskTo(a, b);
    return true;
  }
  // The same at an octet no word begins with: a name escaped ("?%41uthorization=",
  // "?&#65;uthorization=") or left out ("?=Digest...", "?&#61;Digest..."), or after an XML
  // body's escaped '&'.
  bool uriHeaderAtPunct() {
    if (cur.text || isAlnum(t[i])) return false;
    const size_t amp = t[i] == '&' ? xmlAmpersandAt(t, len, i) : 0;
    if (amp > 0) return uriHeader(i + amp);
    // A name or '=' escaped, or written as an XML reference ("?&#65;uthorization=").
    if (t[i] == '%' || t[i] == '=' || t[i] == '&')
      return (prev == '?' || prev == '&') && uriHeader(i);
    return false;
  }

  // A URI's password, or a secret parameter's value.
  bool secretWord() {
    size_t a = 0, b = 0;
    if (!wordStart || cur.text) return false;
    if (!secretAt(t, len, i, w, prev, cur, &a, &b) || b <= a || maskedAlready(t, a, b))
      return false;
    maskTo(a, b);
    return true;
  }
};

template <class Sink>
size_t scrub(const char *text, size_t len, Sink &o, const Where &where,
             const ULogRule *header) {
  return Scan<Sink>(text, len, o, where, header).run();
}

// What the typed printers showed whole for the line being made: the values of headers whose
// rule masks nothing (a Call-ID, a Subject), which their printer read by that rule. The line that
// prints one shows it as it is where it stands in the line; the line's scan would read it
// without its header ("value(sip:a:b@c)"). The values belong to the line the log counts as not
// yet ended (g_logLines): once it ends, written or dropped, they are gone, so a value shown for
// a line never written unmasks nothing in a later one. Single-threaded, as the log writer is.
constexpr size_t kKeptLen = kULogTextCut;
constexpr size_t kKeptMax = 32;  // a message's listing shows many
struct Shown {
  char text[kKeptLen];
  size_t len;
};
Shown sShown[kKeptMax];
size_t sShownCount = 0;
// The slot the next value takes: past kKeptMax the line's oldest goes.
size_t sShownNext = 0;
uint32_t sShownLine = 0;  // the line they were shown for

// How many of the values held are the line's: none once it ended.
size_t shownNow() {
  if (sShownLine != g_logLines) {
    sShownCount = 0;
    sShownNext = 0;
    sShownLine = g_logLines;
  }
  return sShownCount;
}

void keepShown(const ULogRule *header, const char *text, size_t len) {
  if (header == nullptr || header->mask != M::kNothing || len < 4 || len > kKeptLen) return;
  shownNow();
  Shown &s = sShown[sShownNext];
  sShownNext = (sShownNext + 1) % kKeptMax;
  if (sShownCount < kKeptMax) sShownCount++;
  memcpy(s.text, text, len);
  s.len = len;
}

// Where the line holds what was shown whole for it (at most kKeptMax places), and the list
// emptied.
size_t keptIn(const char *text, size_t len, Kept *spans, size_t max) {
  size_t n = 0;
  const size_t count = shownNow();
  for (size_t k = 0; k < count; k++) {
    const char *from = text;
    const char *end = text + len;
    while (n < max) {
      const char *at = std::search(from, end, sShown[k].text, sShown[k].text + sShown[k].len);
      if (at == end) break;
      spans[n++] = {static_cast<size_t>(at - text), static_cast<size_t>(at - text) + sShown[k].len};
      from = at + 1;
    }
  }
  sShownCount = 0;
  sShownNext = 0;
  return n;
}

// Where the value of a header of that name stands: one that holds no credentials has no secret
// by a parameter's name, nor an "a:b@c" without a scheme a user info (a Call-ID, a display name,
// a Subject; a URI there has its scheme).
Where whereIn(const ULogRule *header, Where where) {
  if (header == nullptr || authOf(header) != Auth::kNone) return where;
  where.plain = true;
  where.noOpaque = true;
  where.text = header->mask == M::kNothing;
  return where;
}

const ULogRule *headerNamed(const char *header) {
  return header != nullptr ? headerRule(header, strlen(header)) : nullptr;
}

// How far back the scan of a copy begins. As far as the scan delimits a secret; but where the
// text goes on a header line (or a header's value) that began further back, within kBackMax,
// from its start: a value longer than the scan (a signed token runs past a kilobyte) is then
// masked in these bytes too, not shown from where the scan would have begun inside it.
constexpr size_t kBackMax = 8 * kScanMax;
size_t copyBack(const char *text, size_t len, size_t ctx, bool value) {
  if (ctx <= kScanMax) return ctx;
  const size_t reach = ctx < kBackMax ? ctx : kBackMax;
  if (value) return reach == ctx ? ctx : kScanMax;
  // The line's start: after a line end that no blank folds.
  for (size_t k = 1; k <= reach; k++) {
    const char c = *(text - k);
    if (c != '\n' && c != '\r') continue;
    if (k == 1 && len == 0) break;
    const char next = *(text - k + 1);
    if (next == '\n' || next == ' ' || next == '\t') continue;
    return k - 1 > kScanMax ? k - 1 : kScanMax;
  }
  return kScanMax;
}

}  // namespace

char *uLogText(const char *text, size_t len, char *out, size_t outLen) {
  if (out == nullptr || outLen == 0) return out;
  if (text == nullptr) len = 0;
  Out o{out, outLen - 1};
  size_t i = scrub(text, len, o, Out::kWhere);
  *o.mBuf = '\0';
  if (i < len && o.mRoom > 0) snprintf(o.mBuf, o.mRoom + 1, " ...(%zu octets)", len);
  return out;
}

char *uLogTextIn(const char *header, const char *text, size_t len, char *out, size_t outLen) {
  if (out == nullptr || outLen == 0) return out;
  if (text == nullptr) len = 0;
  const ULogRule *row = headerNamed(header);
  Out o{out, outLen - 1};
  size_t i = scrub(text, len, o, whereIn(row, Out::kWhere), row);
  *o.mBuf = '\0';
  keepShown(row, out, static_cast<size_t>(o.mBuf - out));
  if (i < len && o.mRoom > 0) snprintf(o.mBuf, o.mRoom + 1, " ...(%zu octets)", len);
  return out;
}

char *uLogTextName(const char *text, size_t len, char *out, size_t outLen) {
  // Read as the text of a header that holds no URI: no secret in it.
  return uLogTextIn("subject", text, len, out, outLen);
}

size_t uLogScrub(char *text, size_t len) {
  if (text == nullptr) return 0;
  // The scan reads a copy: a mask shorter than its secret moves what follows back, and a look
  // back over the line (a URI's '<', a header's name) would read the line as written so far.
  // Never destroyed: a static's destructor logs at exit too.
  static std::vector<char> &sRead = *new std::vector<char>;
  sRead.assign(text, text + len);
  InPlace o{text};
  Kept kept[kKeptMax];
  Scan<InPlace> scan(sRead.data(), len, o, InPlace::kWhere, nullptr);
  scan.keep(kept, keptIn(sRead.data(), len, kept, kKeptMax));
  scan.run();
  return static_cast<size_t>(o.mBuf - text);
}

size_t uLogMaskCopy(const char *text, size_t len, size_t ctx, char *out, size_t outLen) {
  if (text == nullptr || out == nullptr) return 0;
  const size_t back = copyBack(text, len, ctx, false);
  Copy o{out, back, outLen};
  scrub(text - back, back + len, o, Copy::kWhere);
  return static_cast<size_t>(o.mBuf - out);
}

size_t uLogMaskCopyIn(const char *header, const char *text, size_t len, size_t ctx, char *out,
                      size_t outLen) {
  if (text == nullptr || out == nullptr) return 0;
  const ULogRule *row = headerNamed(header);
  const size_t back = copyBack(text, len, ctx, true);
  Copy o{out, back, outLen};
  scrub(text - back, back + len, o, whereIn(row, Copy::kWhere), row);
  keepShown(row, out, static_cast<size_t>(o.mBuf - out));
  return static_cast<size_t>(o.mBuf - out);
}

char *uLogHexDump(const void *bytes, uint32_t len, Boolean dispLen, size_t ctx) {
  // More than a dump shows: it stops at 2,043 characters, two or more for each byte.
  static unsigned char sCopy[1024];
  if (bytes == nullptr) return genUtilGetHexDump(nullptr, len, dispLen);
  size_t n = uLogMaskCopy(static_cast<const char *>(bytes), len, ctx,
                          reinterpret_cast<char *>(sCopy), sizeof(sCopy));
  return genUtilGetHexDumpOf(sCopy, static_cast<uint32_t>(n), len, dispLen);
}

void uLogSecrets(const char *text, size_t len, void (*fn)(void *ctx, size_t start, size_t end),
                 void *ctx) {
  if (text == nullptr || fn == nullptr) return;
  Spans o{fn, ctx};
  scrub(text, len, o, Spans::kWhere);
}

bool uLogSecretName(const char *name, size_t len) {
  return name != nullptr && isSecretName(name, len);
}

const ULogRule *uLogRules(size_t *count) {
  if (count != nullptr) *count = kRuleCount;
  return kRules;
}

const ULogRule *uLogHeaderRule(const char *name) { return headerNamed(name); }

const char *uLogHeaderOf(ULogMask mask) {
  // The names are literals: data() is terminated.
  for (size_t k = 0; k < kHeaderRows; k++)
    if (kRules[k].mask == mask) return kRules[k].name.data();
  return nullptr;
}
