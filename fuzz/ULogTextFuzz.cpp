// The log masker over any text: its three forms stay within their bounds (a text shown cut and
// terminated, a line never longer, a dump's copy octet for octet with only '*' changed); it
// changes nothing but what it reports as secrets (the text shown is the input outside the
// spans uLogSecrets gives), and each span lies where the grammar puts a secret (after a user's
// colon, a parameter's '=' or quote, a scheme's blank, an escaped colon, and never begins or
// ends inside a word); and a secret put in one of the forms a client may send shows in none of
// them, whatever text stands around it. The secret is of 'Z's, which the text around it is
// cleared of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Util/ULogText.h"

namespace {

constexpr size_t kMaxCtx = 1024;  // the context a dump's scan reaches back

// Each a form with the secret "ZZZZZZZZ" at '#'; end: it must end the text (a cut value).
struct Form {
  const char *text;
  bool end;
  // Masked in a whole log line too: no opaque part is a user info there (its printers mask one
  // they took apart; a Call-ID's "a:b@c" is none).
  bool wholeLine;
  // A secret by its parameter's name, or a user info without a scheme: no secret in the line
  // of a header that holds none (a Call-ID, a Subject), so none is put in one.
  bool headerless = false;
};
const Form kForms[] = {
    {" <sip:u:#@h>", false, true},
    {" SIP:u:#@h:5060", false, true},
    {" <sips:u:a,#@h>", false, true},
    {" <sip:u:#", true, true},
    {" <Sip:u:#", true, true},
    {" sip:[::1]:5060 sip:u:#>", false, true},
    {" http://u:#@h/x", false, true},
    {" user3:#@h", false, false, true},
    {" user3:#", true, false, true},
    {" nonce=\"#\"", false, true, true},
    {" RESPONSE=#", false, true, true},
    {" cnonce =\r\n \"#\"", false, true, true},
    {" response\r\n\t= #,", false, true, true},
    {" ck=\"a\\\"#\"", false, true, true},
    {" ik=#", true, true, true},
    {" nextnonce=\"#", true, true, true},
    {" rspauth=a'#;", false, true, true},
    {" (nonce=#)", false, true, true},
    {" auts=\"#\"", false, true, true},
    {"\r\nAuthorization: Digest username=\"u\", x-other=#, qop=auth", false, true},
    {"\r\nProxy-Authorization: Basic #==\r\n", false, true},
    {"\r\nAuthorization: Xyz a=#\r\n", false, true},
    {"\r\nWWW-Authenticate: Digest realm=\"r\", other=\"#\"", false, true},
    {"\r\nk=clear:#\r\n", false, true},
    {"\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:#|2^20\r\n", false, true},
    {" <sip:u@h?X=sip%3Ax%3A#%40h>", false, true},
    {" <sip:u:1#,2@h>", false, true},
    {" auts='a #'", false, true, true},
    {" <sip:u@h?X=%73ip%3Ax%3A#%40h>", false, true},
    {" <sip:u:p>#@h>", false, true},
    {" <sip:u@h?%41uthorization=Digest%20response%3D#>", false, true},
    {" <sip:u@h?Authorization%3DDigest response%3D%22#%22>", false, true},
    {" <x uri=\"sip:b@h?X=1&amp;Proxy-Authorization=Bearer%20#\"/>", false, true},
    {" a=ice-pwd:#", true, true},
    // A display name folded, holding a control octet, escaped, without its opening quote or
    // cut, before the quote of a parameter behind its URI; a quoted value left open.
    {"\r\nContact: \"A B\r\n\t\" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nContact: \"A\rB\" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nContact: \"A\\\" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nContact: A B\" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nContact: \"A B <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {" B\" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nm: <sip:a@h>, \"B\r\n \" <sip:u:#@h>;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nAuthorization: Digest nonce=\"a\r\nContact: \"X\" <sip:u:#@h>;x=\"<urn:1>\"", false,
     true},
    // A name left open before an addr-spec, or an escaped '<': the quote of a parameter behind
    // the URI closes nothing.
    {"\r\nContact: \"A B sip:u:#@h;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nContact: \"A B sip:u:#@h;+sip.instance=\"<urn:uuid:1>\";reg-id=1", false, true},
    {"\r\nContact: \"A B %3Csip:u:#@h%3E;+sip.instance=\"<urn:uuid:1>\"", false, true},
    {"\r\nm: <sip:a@h>, \"B sip:u:#@h;x=\"<urn:1>;y\"", false, true},
    // The body of a part in base64.
    {"\r\nContent-Transfer-Encoding: base64\r\n\r\n#\r\n--b", false, true},
    {" a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:#|2^20", false, true},
    {"\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n #|2^20\r\n", false, true},
    {"\r\nk\r\n =clear:#\r\n", false, true},
    {" <sip:uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
     "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu:#@h>",
     false, true},
};

void check(bool ok) {
  if (!ok) abort();
}

bool shows(const char *text, size_t len) { return memchr(text, 'Z', len) != nullptr; }

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isTokenChar(char c) { return isAlnum(c) || (c != '\0' && strchr("-.!%*_+`'~", c) != nullptr); }

char filtered(char c) {
  return (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f
             ? '.'
             : c;
}

struct Span {
  size_t start, end;
};

// The input with each span as "***", filtered as a shown text is: what uLogText must give.
std::string rebuilt(const std::string &in, const std::vector<Span> &spans) {
  std::string out;
  size_t at = 0;
  for (const Span &s : spans) {
    for (; at < s.start; at++) out += filtered(in[at]);
    out += "***";
    at = s.end;
  }
  for (; at < in.size(); at++) out += filtered(in[at]);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// After an escaped octet no token holds ("%3A", "%20"), escaped once or more ("%253A": a URI
// inside a URI header's value escapes its own escapes): the text read unescaped puts a secret
// there.
bool afterEscape(const std::string &in, size_t at) {
  if (at < 3) return false;
  size_t p = at - 2;  // the escape's two hex digits
  while (p >= 3 && in[p - 2] == '2' && in[p - 1] == '5') p -= 2;
  if (in[p - 1] != '%') return false;
  const int hi = hexValue(in[at - 2]), lo = hexValue(in[at - 1]);
  return hi >= 0 && lo >= 0 && !isTokenChar(static_cast<char>(hi * 16 + lo));
}

// Where a secret may begin: never inside a token (a host, a name, a scheme), so after an octet
// no token holds (a password's colon, a value's '=' or quote, a blank, a list's ',' or ';', a
// '<') or after an escaped octet no token holds; or at an octet no word goes on with. It ends
// at the text's end or where no word goes on.
bool spanWhereASecretIs(const std::string &in, const Span &s) {
  if (s.start == 0 || s.end <= s.start || s.end > in.size()) return false;
  const char before = in[s.start - 1];
  const bool begins = !isTokenChar(before) || !isAlnum(in[s.start]) || afterEscape(in, s.start);
  const bool ends = s.end == in.size() || !isAlnum(in[s.end]) || !isAlnum(in[s.end - 1]);
  return begins && ends;
}

// Where the header line that holds t[at] begins: after the last line end no blank folds.
size_t lineHead(const std::string &t, size_t at) {
  size_t head = 0;
  for (size_t n = 0; n < at; n++) {
    if (t[n] != '\r' && t[n] != '\n') continue;
    size_t e = n + (t[n] == '\r' && n + 1 < t.size() && t[n + 1] == '\n' ? 2 : 1);
    if (e >= t.size() || (t[e] != ' ' && t[e] != '\t')) head = e;
    n = e - 1;
  }
  return head;
}

// Whether the header line at head is of a header whose rule masks nothing (a Call-ID, a
// Subject): no form is a secret there.
bool textHeaderAt(const std::string &t, size_t head) {
  size_t e = head;
  while (e < t.size() && (isAlnum(t[e]) || t[e] == '-')) e++;
  size_t c = e;
  while (c < t.size() && (t[c] == ' ' || t[c] == '\t')) c++;
  if (e == head || c >= t.size() || t[c] != ':') return false;
  size_t count = 0;
  const ULogRule *rules = uLogRules(&count);
  for (size_t k = 0; k < count; k++) {
    const ULogRule &r = rules[k];
    if (r.form != ULogForm::kHeader || r.mask != ULogMask::kNothing || r.name.size() != e - head)
      continue;
    bool same = true;
    for (size_t n = 0; n < e - head && same; n++)
      same = static_cast<char>(t[head + n] | 0x20) == r.name[n] || t[head + n] == r.name[n];
    if (same) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);

  // The bounds, over the text as it came.
  char out[kULogTextBufLen];
  uLogText(in.data(), in.size(), out, sizeof(out));
  check(memchr(out, '\0', sizeof(out)) != nullptr);
  std::string line = in;
  check(uLogScrub(&line[0], line.size()) <= in.size());
  std::string copy(in.size(), '\0');
  const size_t ctx = size > 0 ? data[0] % (size + 1) : 0;
  check(uLogMaskCopy(in.data() + ctx, in.size() - ctx, ctx, &copy[0], copy.size()) ==
        in.size() - ctx);
  for (size_t i = 0; i < in.size() - ctx; i++) check(copy[i] == in[ctx + i] || copy[i] == '*');

  // Nothing but the spans it reports changes, and each lies where a secret stands.
  std::vector<Span> spans;
  uLogSecrets(
      in.data(), in.size(),
      [](void *c, size_t a, size_t b) {
        static_cast<std::vector<Span> *>(c)->push_back({a, b});
      },
      &spans);
  for (size_t k = 0; k < spans.size(); k++) {
    check(spanWhereASecretIs(in, spans[k]));
    check(k == 0 || spans[k].start >= spans[k - 1].end);
  }
  const std::string want = rebuilt(in, spans);
  if (in.size() <= kULogTextCut && want.size() <= kULogTextCut) {
    uLogText(in.data(), in.size(), out, sizeof(out));
    check(want == out);
  }

  // A secret in a form, between text of the input's own: its first byte picks the form, its
  // second where the input splits into what stands before and after.
  if (size < 2) return 0;
  const Form &f = kForms[data[0] % (sizeof(kForms) / sizeof(kForms[0]))];
  std::string around;
  for (size_t i = 2; i < size; i++) {
    char c = static_cast<char>(data[i]);
    // No 'Z' but the secret's; a quote or escape left open would make the form another
    // parameter's value.
    if (c == 'Z' || c == '"' || c == '\\' || (c == '\'' && strchr(f.text, '\'') != nullptr))
      c = 'z';
    around += c;
  }
  const size_t split = around.empty() ? 0 : data[1] % (around.size() + 1);
  std::string form = f.text;
  form.replace(form.find('#'), 1, "ZZZZZZZZ");
  std::string text = around.substr(0, split) + form + (f.end ? "" : around.substr(split));
  // No header's name before the form in its line, nor, before any form, the name of a header
  // that holds no secret at all; nor, before a form without a header, a URI header's '?' or
  // '&', whose value is read as that header's line.
  const size_t head = lineHead(text, split);
  if (f.headerless || textHeaderAt(text, head))
    for (size_t n = head; n < split; n++)
      if (text[n] == ':' || (f.headerless && (text[n] == '?' || text[n] == '&'))) text[n] = '.';

  uLogText(text.data(), text.size(), out, sizeof(out));
  check(!shows(out, strlen(out)));
  if (f.wholeLine) {
    line = text;
    check(!shows(line.data(), uLogScrub(&line[0], line.size())));
  }
  // A dump's two reads, split anywhere the context reaches: neither shows the secret.
  const size_t cut = text.size() > 0 ? data[1] % (text.size() + 1) : 0;
  if (cut <= kMaxCtx) {
    copy.assign(text.size(), '\0');
    uLogMaskCopy(text.data(), cut, 0, &copy[0], cut);
    uLogMaskCopy(text.data() + cut, text.size() - cut, cut, &copy[cut], text.size() - cut);
    check(!shows(copy.data(), copy.size()));
  }
  return 0;
}
