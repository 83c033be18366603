// libosip2 through its public headers: a message is parsed whole into its structure; its text is
// written by osip_message_to_str, told by osip_message_force_update to rebuild it rather than hand
// back the text an earlier write cached. It keeps no header text from the parse: the first write
// after a parse or a change rebuilds every header in any case.
#include <osipparser2/osip_parser.h>

#include <cstring>

#include "Compare.h"

namespace cmpbench {
namespace {

// Writable arrays, since the lookup takes its name as char *, to which a string literal does not
// convert.
char kTag[] = "tag";
char kBranch[] = "branch";

// Tells an absent parameter (null) from one present without a value (empty string). The text
// returned still belongs to the message.
const char *param(osip_list_t *params, char *name) {
  osip_generic_param_t *p = nullptr;
  if (osip_generic_param_get_byname(params, name, &p) < 0 || p == nullptr) return nullptr;
  return p->gvalue != nullptr ? p->gvalue : "";
}

class Osip final : public Library {
 public:
  // Runs once, when osipLibrary builds its static object, so the parser's tables are ready before
  // the first decode.
  Osip() {
    parser_init();
    // Production logging: no trace lines (disabling takes effect once the trace is set up).
    osip_trace_initialize(TRACE_LEVEL0, nullptr);
    for (int l = TRACE_LEVEL0; l < END_TRACE_LEVEL; ++l)
      osip_trace_disable_level(static_cast<osip_trace_level_t>(l));
  }
  const char *name() const override { return "libosip2"; }
  const char *encodeNote() const override { return "regenerated (osip_message_force_update)"; }

  void *decode(const std::string &text) override {
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0) return nullptr;
    // The parse fills a structure that init has already allocated, so a refused text must still
    // free it; on success the caller owns it until release.
    if (osip_message_parse(m, text.data(), text.size()) != 0) {
      osip_message_free(m);
      return nullptr;
    }
    return m;
  }

  void release(void *msg) override { osip_message_free(static_cast<osip_message_t *>(msg)); }

  // Fills r with pointers into the message's own structure, so they end with its release. A
  // message lacking a Via, From, To, Call-ID or CSeq gives false before any field of r is written.
  bool reads(void *msg, Reads *r) override {
    osip_message_t *m = static_cast<osip_message_t *>(msg);
    osip_via_t *via = nullptr;
    if (osip_message_get_via(m, 0, &via) < 0 || via == nullptr || m->from == nullptr ||
        m->to == nullptr || m->call_id == nullptr || m->cseq == nullptr)
      return false;
    r->mRequest = MSG_IS_REQUEST(m);
    r->mMethod = m->sip_method;
    r->mStatus = m->status_code;
    r->mBranch = param(&via->via_params, kBranch);
    r->mViaHost = via->host;
    // The library keeps the port as text: "5060" becomes 5060, and a Via without a port reads as
    // 0.
    r->mViaPort = via->port != nullptr ? static_cast<unsigned>(strtoul(via->port, nullptr, 10)) : 0;
    r->mFromTag = param(&m->from->gen_params, kTag);
    r->mToTag = param(&m->to->gen_params, kTag);
    r->mCallId = m->call_id->number;
    r->mCSeq = m->cseq->number != nullptr
                   ? static_cast<uint32_t>(strtoul(m->cseq->number, nullptr, 10))
                   : 0;
    return true;
  }

  // Parsed whole by the decode.
  bool fullParse(void *msg) override { return static_cast<osip_message_t *>(msg) != nullptr; }

  size_t encode(void *msg, std::string *keep) override {
    osip_message_t *m = static_cast<osip_message_t *>(msg);
    // Without this, repeated encodes of one held message would time the return of a cached text
    // after the first.
    osip_message_force_update(m);
    char *text = nullptr;
    size_t len = 0;
    if (osip_message_to_str(m, &text, &len) != 0 || text == nullptr) return 0;
    if (keep != nullptr) keep->assign(text, len);
    // The text was allocated for the caller by the library, so its own free function takes it
    // back, after any copy into keep.
    osip_free(text);
    return len;
  }

  bool modify(void *msg) override {
    osip_message_t *m = static_cast<osip_message_t *>(msg);
    osip_via_t *via = nullptr;
    if (osip_via_init(&via) != 0) return false;
    std::string text = std::string("SIP/2.0/UDP ") + kNewViaHost + ":" +
                       std::to_string(kNewViaPort) + ";branch=" + kNewBranch;
    // Position 0 makes it the top Via. Once added, the via belongs to the message and goes with
    // it; until then it must be freed here, whichever of the two steps failed.
    if (osip_via_parse(via, text.c_str()) != 0 || osip_list_add(&m->vias, via, 0) < 0) {
      osip_via_free(via);
      return false;
    }
    if (m->to == nullptr) return false;
    osip_generic_param_t *tag = nullptr;
    // osip_to_get_tag passes a string literal as char *, which clang refuses.
    if (osip_generic_param_get_byname(&m->to->gen_params, kTag, &tag) >= 0 && tag != nullptr) {
      // The parameter owns its value, so the old tag is freed before being replaced. The new one
      // is a heap copy because osip_message_free will free it in turn.
      osip_free(tag->gvalue);
      tag->gvalue = osip_strdup(kNewToTag);
    } else {
      osip_to_set_tag(m->to, osip_strdup(kNewToTag));
    }
    // The structure was edited directly, so a text cached earlier no longer matches it.
    osip_message_force_update(m);
    return true;
  }

  // Goes through reads first, whose checks also make the later uses of call_id and cseq valid.
  bool snapshot(void *msg, Snapshot *s) override {
    osip_message_t *m = static_cast<osip_message_t *>(msg);
    Reads r = {};
    if (!reads(m, &r)) return false;
    if (r.mRequest) {
      char *uri = nullptr;
      // Allocates the URI text, which is freed once copied into the start line.
      if (m->req_uri == nullptr || osip_uri_to_str(m->req_uri, &uri) != 0) return false;
      s->mStartLine = std::string(m->sip_method) + " " + uri;
      osip_free(uri);
    } else {
      s->mStartLine = std::to_string(r.mStatus);
    }
    s->mViaCount = static_cast<unsigned>(osip_list_size(&m->vias));
    s->mViaSentBy =
        std::string(r.mViaHost != nullptr ? r.mViaHost : "") + ":" + std::to_string(r.mViaPort);
    s->mBranch = r.mBranch != nullptr ? r.mBranch : "";
    s->mFromTag = r.mFromTag != nullptr ? r.mFromTag : "";
    s->mToTag = r.mToTag != nullptr ? r.mToTag : "";
    s->mCallId = r.mCallId != nullptr ? r.mCallId : "";
    if (m->call_id->host != nullptr) s->mCallId += std::string("@") + m->call_id->host;
    s->mCSeq = std::to_string(r.mCSeq) + " " + (m->cseq->method != nullptr ? m->cseq->method : "");
    return true;
  }
};

}  // namespace

// One shared instance for the whole run; callers never delete it.
Library *osipLibrary() {
  static Osip lib;
  return &lib;
}

}  // namespace cmpbench
