// sofia-sip through its public headers: msg_make parses a whole message. Two ways to write it:
//   - msg_as_string, after msg_fragment_clear_chain has dropped every header text the message
//     holds, so that every header is written from its parsed form;
//   - kept: the decode keeps a copy of each header's text (MSG_DO_EXTRACT_COPY), msg_prepare
//     writes only the headers without one (added, or cleared by a change) and msg_iovec hands
//     out the fragments ready for sendmsg, not gathered into one text.
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/url.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Compare.h"

namespace cmpbench {
namespace {

class Sofia final : public Library {
 public:
  explicit Sofia(bool kept) : mKept(kept) {}
  const char *name() const override { return mKept ? "sofia-sip-kept" : "sofia-sip"; }
  const char *encodeNote() const override {
    return mKept ? "kept header texts (MSG_DO_EXTRACT_COPY; msg_prepare, msg_iovec: pointed at, "
                   "not copied)"
                 : "regenerated (msg_fragment_clear_chain)";
  }

  void *decode(const std::string &text) override {
    msg_t *msg = msg_make(sip_default_mclass(), mKept ? MSG_DO_EXTRACT_COPY : 0, text.data(),
                          static_cast<ssize_t>(text.size()));
    if (msg == nullptr) return nullptr;
    sip_t *sip = sip_object(msg);
    if (sip == nullptr || (sip->sip_request == nullptr && sip->sip_status == nullptr) ||
        msg_has_error(msg)) {
      msg_destroy(msg);
      return nullptr;
    }
    return msg;
  }

  void release(void *msg) override { msg_destroy(static_cast<msg_t *>(msg)); }

  bool reads(void *msg, Reads *r) override {
    sip_t *sip = sip_object(static_cast<msg_t *>(msg));
    if (sip->sip_via == nullptr || sip->sip_from == nullptr || sip->sip_to == nullptr ||
        sip->sip_call_id == nullptr || sip->sip_cseq == nullptr)
      return false;
    r->mRequest = sip->sip_request != nullptr;
    r->mMethod = r->mRequest ? sip->sip_request->rq_method_name : nullptr;
    r->mStatus = sip->sip_status != nullptr ? sip->sip_status->st_status : 0;
    r->mBranch = sip->sip_via->v_branch;
    r->mViaHost = sip->sip_via->v_host;
    r->mViaPort = sip->sip_via->v_port != nullptr
                      ? static_cast<unsigned>(strtoul(sip->sip_via->v_port, nullptr, 10))
                      : 0;
    r->mFromTag = sip->sip_from->a_tag;
    r->mToTag = sip->sip_to->a_tag;
    r->mCallId = sip->sip_call_id->i_id;
    r->mCSeq = sip->sip_cseq->cs_seq;
    return true;
  }

  // Parsed whole by the decode.
  bool fullParse(void *msg) override { return sip_object(static_cast<msg_t *>(msg)) != nullptr; }

  size_t encode(void *msg, std::string *keep) override {
    msg_t *m = static_cast<msg_t *>(msg);
    if (mKept) return encodeKept(m, keep);
    msg_header_t **head = msg_chain_head(m);
    if (head != nullptr && *head != nullptr) msg_fragment_clear_chain(*head);
    size_t len = 0;
    char *text = msg_as_string(msg_home(m), m, nullptr, 0, &len);
    if (text == nullptr) return 0;
    if (keep != nullptr) keep->assign(text, len);
    su_free(msg_home(m), text);
    return len;
  }

  // The fragments as a send would take them; gathered into one text only for the gate.
  size_t encodeKept(msg_t *m, std::string *keep) {
    if (keep != nullptr) keep->clear();
    if (msg_prepare(m) < 0) return 0;
    // The count of fragments, more than the room given when it was too small.
    size_t n = static_cast<size_t>(msg_iovec(m, mVec.data(), static_cast<isize_t>(mVec.size())));
    if (n > mVec.size()) {
      mVec.resize(n);
      n = static_cast<size_t>(msg_iovec(m, mVec.data(), static_cast<isize_t>(mVec.size())));
    }
    size_t len = 0;
    for (size_t i = 0; i < n && i < mVec.size(); ++i) {
      len += mVec[i].mv_len;
      if (keep != nullptr) keep->append(static_cast<const char *>(mVec[i].mv_base), mVec[i].mv_len);
    }
    return len;
  }

  bool modify(void *msg) override {
    msg_t *m = static_cast<msg_t *>(msg);
    sip_t *sip = sip_object(m);
    std::string text = std::string("SIP/2.0/UDP ") + kNewViaHost + ":" +
                       std::to_string(kNewViaPort) + ";branch=" + kNewBranch;
    sip_via_t *via = sip_via_make(msg_home(m), text.c_str());
    if (via == nullptr || sip_header_insert(m, sip, reinterpret_cast<sip_header_t *>(via)) < 0 ||
        sip->sip_to == nullptr)
      return false;
    int rc = 0;
    if (sip->sip_to->a_tag != nullptr) {
      // The parameter text is kept by pointer, not copied: it must outlive the message.
      static const std::string tag = std::string("tag=") + kNewToTag;
      rc = msg_header_replace_param(msg_home(m), sip->sip_to->a_common, tag.c_str());
    } else {
      rc = sip_to_tag(msg_home(m), sip->sip_to, kNewToTag);
    }
    msg_fragment_clear(sip->sip_to->a_common);
    return rc >= 0;
  }

  bool snapshot(void *msg, Snapshot *s) override {
    msg_t *m = static_cast<msg_t *>(msg);
    sip_t *sip = sip_object(m);
    Reads r = {};
    if (!reads(m, &r)) return false;
    if (r.mRequest) {
      char *uri = url_as_string(nullptr, sip->sip_request->rq_url);
      if (uri == nullptr) return false;
      s->mStartLine = std::string(r.mMethod) + " " + uri;
      su_free(nullptr, uri);
    } else {
      s->mStartLine = std::to_string(r.mStatus);
    }
    s->mViaCount = 0;
    for (sip_via_t *v = sip->sip_via; v != nullptr; v = v->v_next) s->mViaCount++;
    s->mViaSentBy =
        std::string(r.mViaHost != nullptr ? r.mViaHost : "") + ":" + std::to_string(r.mViaPort);
    s->mBranch = r.mBranch != nullptr ? r.mBranch : "";
    s->mFromTag = r.mFromTag != nullptr ? r.mFromTag : "";
    s->mToTag = r.mToTag != nullptr ? r.mToTag : "";
    s->mCallId = r.mCallId != nullptr ? r.mCallId : "";
    s->mCSeq = std::to_string(r.mCSeq) + " " +
               (sip->sip_cseq->cs_method_name != nullptr ? sip->sip_cseq->cs_method_name : "");
    return true;
  }

 private:
  bool mKept;
  std::vector<msg_iovec_t> mVec = std::vector<msg_iovec_t>(64);
};

}  // namespace

Library *sofiaLibrary(bool kept) {
  static Sofia regenerated(false);
  static Sofia keptText(true);
  return kept ? &keptText : &regenerated;
}

}  // namespace cmpbench
