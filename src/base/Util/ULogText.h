// The form in which a text that came from outside - a refused message, a value that did not
// parse, the bytes of a socket - goes into a log line, a dump or a trace: bounded, so that a
// flood of bad input cannot grow the log faster than a line per refusal, and without the
// secrets a SIP text may carry. One scan finds the secrets for every form below, by what a
// value is, and changes nothing else:
//  - Authorization and Proxy-Authorization: of Digest, the values of username, realm, uri (its
//    password masked), algorithm, qop, nc and opaque are shown, every other value is a secret
//    (auts, one not known); any other scheme's credentials (Basic, Bearer, ...) are one whole.
//    WWW- and Proxy-Authenticate show realm, domain, algorithm, qop, stale and opaque;
//    Authentication-Info and Proxy-Authentication-Info qop and nc; the rest is secret.
//  - A value whose header the text does not show: a Digest parameter list by the same lists,
//    the token of Basic or Bearer, and else the values of response, rspauth, nonce, cnonce,
//    nextnonce, ck, ik and auts; quoted, single-quoted or not, a "<...>" whole, any case, blanks
//    and header folding around '='. In the line of another header (Contact, Route...) no value
//    is a secret by its name; in that of a header whose grammar holds no URI (Call-ID, Subject,
//    User-Agent...: its rule masks nothing) nothing is, a "sip:a:b@c" included.
//  - The password of every URI user info, after a scheme in any case ("sip:user:password@",
//    "SIPS:", "im:", a scheme before "://"), escaped in a URI header ("sip%3Au%3Apw%40h", any
//    octet of the scheme, its colon or its '<' escaped or not) or as an opaque part
//    ("user:password@host", none in a Call-ID). One a stray '>' ends before an at sign runs to
//    it ("<sip:u:pw>x@h>"). One without its at sign was cut: masked to the end of its URI, to
//    the end of the text only where the text ends inside it (or inside a '<' it never closed).
//    What follows a host's colon is a port when it is a port number, whatever comes after it;
//    the word before a scheme's colon is never a user, nor is a header's name ("Subject:hello");
//    a colon behind a URI's ';' or '?' begins no password, nor does one in a quoted display
//    name before its '<' ("sip:Alice:Home@Work" <sip:alice@h>): a quoted string that opens a
//    header's value or a list's element, to its next unescaped quote within its header, with no
//    '<' inside it (its closing quote was left out before a URI), and only where a name-addr's
//    rest follows it to its element's end ('<' URI '>', parameters, then ',' or the header's
//    end; a dump's bytes may go on past their end). A quoted value left open ends at its
//    header's end.
//  - SDP keys: k= lines (the method kept), a=crypto's inline keys, a=key-mgmt's data,
//    a=ice-pwd; a key line after blanks or a fold, or after a blank in a line a body was run
//    into. Another attribute's name is no user ("a=cname:alice@h").
//  - The body of a MIME part (or a message) whose Content-Transfer-Encoding is base64: what it
//    encodes cannot be read, an SDP key included; masked whole, to the next boundary line.
//  - A URI header ("?Authorization=Digest%20response%3D..."), its name or '=' escaped or not,
//    after '?', '&' or an XML body's "&amp;": unescaped once and read as that header's line.
// A value that cannot be delimited is a secret to the end of the text. Where a text ends is a
// cut only where it came from outside (uLogText, uLogMaskCopy): a log line of this system may
// end in "err(1:text)", so there an opaque part needs its at sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Gen/GenUtil.h"

constexpr uint32_t kULogTextCut = 512;  // octets of the text a line shows at most
// Room for the cut text, the length behind it and the terminator.
constexpr size_t kULogTextBufLen = kULogTextCut + 32;

// The first kULogTextCut octets of the text with every secret shown as "***" and control octets
// other than CR, LF and TAB as '.'; a longer text ends in " ...(%u octets)" with its whole
// length. Written into out (outLen bytes, cut to them and always terminated), which is returned.
char *uLogText(const char *text, size_t len, char *out, size_t outLen);
// The same for the value of a header of that name: credentials, challenges and the information
// after them read by what the header says each parameter is (as uLogMaskCopyIn). The value of a
// header whose rule masks nothing (a Call-ID) stays whole in the log line being made, the next
// the log ends (ULog.h's g_logLines): print it in that line's arguments, or just before it with
// no other log call between. uLogTextName and uLogMaskCopyIn do the same.
char *uLogTextIn(const char *header, const char *text, size_t len, char *out, size_t outLen);
// The same for a display name ("Alice:Home@Work"), which holds no secret: shown whole.
char *uLogTextName(const char *text, size_t len, char *out, size_t outLen);
// The same masks and filter over a whole log line, in place and not cut: a secret shows as up
// to three '*', so the text never grows. Returns its new length.
size_t uLogScrub(char *text, size_t len);
// The first outLen octets of the text as a dump shows them: each octet of a secret as '*', its
// length kept, every other octet as it was (no filter: the bytes may be binary). The text may
// go on past its end, as the bytes of one read do: a secret that runs to the end is masked to
// it. The ctx octets before text are of the same message (read or written before): a secret
// that began there is masked in what text holds of it (read from its header line's start, or
// its value's, when that lies within 8 KB). out may be text itself. Returns the
// octets written, the smaller of len and outLen.
size_t uLogMaskCopy(const char *text, size_t len, size_t ctx, char *out, size_t outLen);
// The same for the value of a header of that name (its ctx octets before text of the same
// value): the parameters of credentials, challenges and the information after them are read by
// what the header says each is, as in a message; any other header as uLogMaskCopy reads it, but
// that no value of a known header is a secret by its name, nor a Call-ID's "a:b@h" a user info.
size_t uLogMaskCopyIn(const char *header, const char *text, size_t len, size_t ctx, char *out,
                      size_t outLen);
// The hex dump of len bytes of a message (genUtilGetHexDump's form, in its static buffer) made
// from a copy masked by uLogMaskCopy: what a socket read or wrote, what a message holds.
char *uLogHexDump(const void *bytes, uint32_t len, Boolean dispLen, size_t ctx = 0);
// Each secret of a text from outside, read whole, as the forms above find them: fn gets the
// octets [start, end) of each, in order. For a printer that shows secrets in a form of its own.
void uLogSecrets(const char *text, size_t len, void (*fn)(void *ctx, size_t start, size_t end),
                 void *ctx);
// Whether a parameter of that name (len octets, any case) holds a secret where no header says
// what it is.
bool uLogSecretName(const char *name, size_t len);

// The masker's rules: one row for each header, parameter, scheme or SDP line it knows, saying what
// the row matches and how its value is masked. The scan reads no other list: a credential header
// is added as one row.
enum class ULogForm : uint8_t {
  kHeader,      // a header's name before its colon (lower case)
  kParam,       // a parameter whose value is a secret where no header says what it is
  kAuthScheme,  // a credentials' scheme read where no header is in view
  kUriScheme,   // a URI's scheme before its colon
  kSdp,         // an SDP line's type and attribute
};
enum class ULogMask : uint8_t {
  kNothing,      // no secret in it: shown whole (a Call-ID, a Subject, a URN, a=cname)
  kUriPassword,  // names and URIs: a URI's password masked, a display name shown
  kCredentials,  // parameters of shown named, every other value masked; another scheme whole
  kChallenge,    // parameters of shown named, every other value masked
  kInfo,         // the same, after an authentication
  kValue,        // the parameter's value
  kDigestList,   // a parameter list after it, read by both lists of shown names
  kToken68,      // the token after it
  kSipPassword,  // the user info's password, escaped in a URI header too
  kPassword,     // the user info's password
  kMethodKept,   // to the line's end after the method's colon ("k=clear:")
  kInlineKeys,   // each "inline:" key
  kAfterWord,    // to the line's end after the word that follows the attribute
  kToLineEnd,    // to the line's end
  kEncodedBody,  // a value "base64": the body after its part's headers, shown as its length
};
struct ULogRule {
  ULogForm form;
  std::string_view name;
  ULogMask mask;
  // kCredentials, kChallenge, kInfo: the parameters shown, up to an empty name; kMethodKept:
  // the methods a key line may show inside another line.
  const std::string_view *shown = nullptr;
};
// The rows (*count of them).
const ULogRule *uLogRules(size_t *count);
// The header row of that name (any case), or nullptr: what kind of header a dump or a printer
// has in hand.
const ULogRule *uLogHeaderRule(const char *name);
// The name of the first header row of that mask (NUL-terminated, in lower case), or nullptr:
// the header a value is read as where only its kind is known (the decoder's credentials).
const char *uLogHeaderOf(ULogMask mask);
