// The log masker over any text: its three forms stay within their bounds (a text shown cut and
// terminated, a line never longer, a dump's copy octet for octet with only '*' changed), and a
// secret put in one of the forms a client may send shows in none of them, whatever text stands
// around it. The secret is of 'Z's, which the text around it is cleared of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Util/ULogText.h"

namespace {

constexpr size_t kMaxCtx = 1024;  // the context a dump's scan reaches back

// Each a form with the secret "ZZZZZZZZ" at '#'; end: it must end the text (a cut value).
struct Form {
  const char *text;
  bool end;
  bool wholeLine;  // masked in a whole log line too (an opaque part there needs its '@')
};
const Form kForms[] = {
    {" <sip:u:#@h>", false, true},
    {" SIP:u:#@h:5060", false, true},
    {" <sips:u:a,#@h>", false, true},
    {" <sip:u:#", true, true},
    {" <Sip:u:#", true, true},
    {" sip:[::1]:5060 sip:u:#>", false, true},
    {" http://u:#@h/x", false, true},
    {" user3:#@h", false, true},
    {" user3:#", true, false},
    {" nonce=\"#\"", false, true},
    {" RESPONSE=#", false, true},
    {" cnonce =\r\n \"#\"", false, true},
    {" response\r\n\t= #,", false, true},
    {" ck=\"a\\\"#\"", false, true},
    {" ik=#", true, true},
    {" nextnonce=\"#", true, true},
    {" rspauth=a'#;", false, true},
    {" (nonce=#)", false, true},
};

void check(bool ok) {
  if (!ok) abort();
}

bool shows(const char *text, size_t len) { return memchr(text, 'Z', len) != nullptr; }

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

  // A secret in a form, between text of the input's own: its first byte picks the form, its
  // second where the input splits into what stands before and after.
  if (size < 2) return 0;
  const Form &f = kForms[data[0] % (sizeof(kForms) / sizeof(kForms[0]))];
  std::string around;
  for (size_t i = 2; i < size; i++) {
    char c = static_cast<char>(data[i]);
    // No 'Z' but the secret's; a quote or escape left open would make the form another
    // parameter's value.
    if (c == 'Z' || c == '"' || c == '\\') c = 'z';
    around += c;
  }
  const size_t split = around.empty() ? 0 : data[1] % (around.size() + 1);
  std::string form = f.text;
  form.replace(form.find('#'), 1, "ZZZZZZZZ");
  const std::string text = around.substr(0, split) + form + (f.end ? "" : around.substr(split));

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
