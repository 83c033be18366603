// Our message model: a message is an id in the store; typed values are read into records.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Compare.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace cmpbench {
namespace {

// Holds one set of scratch records for all messages: reads hands out pointers into them, so the
// next reads on any message, or a modify, overwrites what an earlier one returned.
class Ours final : public Library {
 public:
  const char *name() const override { return "qalm"; }
  const char *encodeNote() const override {
    return "kept value texts, headers in its own order; changed values from the record";
  }

  void *decode(const std::string &text) override {
    SipMsgId id = 0;
    // The text is not written; the body only points into it.
    if (sipMsgDecode(&id, const_cast<char *>(text.data()), static_cast<unsigned>(text.size())) !=
        sipRtn_OK)
      return nullptr;
    // The id itself travels as the pointer value and must not be dereferenced. Null means refused
    // to the callers, so only a nonzero id can stand for a message.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
  }

  void release(void *msg) override { sipMsgDelete(idOf(msg)); }

  bool reads(void *msg, Reads *r) override {
    SipMsgId id = idOf(msg);
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    unsigned short code = 0;
    // Index 0 picks the first value of each header, which for Via is the top one. A single failed
    // read returns false and leaves r untouched.
    if (sipMsgGetType(id, &method, &cls, &code) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_Via, &mVia, sizeof(mVia), 0) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_From, &mFrom, sizeof(mFrom), 0) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_To, &mTo, sizeof(mTo), 0) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_CallId, mCallId, sizeof(mCallId), 0) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_CSeq, &mCSeq, sizeof(mCSeq), 0) != sipRtn_OK)
      return false;
    // A request has no response class, so the class tells the two kinds apart.
    r->mRequest = cls == sipRspCls_none;
    r->mMethod = r->mRequest ? STR_SipMethod(method, uTrue) : nullptr;
    r->mStatus = code;
    // An optional field counts only when its presence bit is set; otherwise the pointer is null
    // rather than an empty text.
    r->mBranch = (mVia.bit_mask & SipViaValue_branch_present) ? mVia.mBranch : nullptr;
    r->mViaHost = mVia.mSentBy.mHost.mValue;
    r->mViaPort = mVia.mSentBy.mPort;
    r->mFromTag = (mFrom.bit_mask & SipFromTo_tag_present) ? mFrom.mTag : nullptr;
    r->mToTag = (mTo.bit_mask & SipFromTo_tag_present) ? mTo.mTag : nullptr;
    r->mCallId = mCallId;
    r->mCSeq = mCSeq.mCount;
    return true;
  }

  // Every value of every typed header into its record; the start line's record holds the
  // Request-URI parsed. Headers without a record stay text, as the peers' unknown ones do.
  bool fullParse(void *msg) override {
    SipMsgId id = idOf(msg);
    for (int p = sipMsgPDU_StartLine; p < sipMsgPDU_Max; ++p) {
      SipMsgPDU pdu = static_cast<SipMsgPDU>(p);
      unsigned count = 0;
      // The start line is read as exactly one value without asking for a count. For the other
      // types, a count of 3 reads indexes 0 to 2, and a count of 0 reads nothing.
      if (pdu == sipMsgPDU_StartLine)
        count = 1;
      else if (sipMsgGetValueCount(id, pdu, &count) != sipRtn_OK)
        return false;
      // Each value overwrites the last in mAny, since only the parsing matters here. The size
      // passed comes from the header type, so mAny must be at least as large as the largest
      // record.
      for (unsigned i = 0; i < count; ++i)
        if (sipMsgGetValue(id, pdu, &mAny, sipMsgUtilValueSize(pdu), i) != sipRtn_OK) return false;
    }
    return true;
  }

  size_t encode(void *msg, std::string *keep) override {
    unsigned len = 0;
    // Writes into the buffer kept by the object, so no output buffer is allocated per message in
    // the timed loop.
    if (sipMsgEncode(idOf(msg), mOut.data(), static_cast<unsigned>(mOut.size()), &len) != sipRtn_OK)
      return 0;
    // Copies by length, so the text need not end in a null.
    if (keep != nullptr) keep->assign(mOut.data(), len);
    return len;
  }

  bool modify(void *msg) override {
    SipMsgId id = idOf(msg);
    // Starts from zeros, so that the branch is the only optional parameter marked present.
    SipViaValue via = {};
    via.mSentProtocol = sipProtocol_udp;
    via.mSentBy.mHost.mType = sipHostType_Domain;
    // sizeof takes the terminating null along: 18 characters of host name, 19 bytes copied.
    std::memcpy(via.mSentBy.mHost.mValue, kNewViaHost, sizeof(kNewViaHost));
    via.mSentBy.mPort = kNewViaPort;
    via.bit_mask = SipViaValue_branch_present;
    std::memcpy(via.mBranch, kNewBranch, sizeof(kNewBranch));
    // The new Via has to land at index 0, where reads looks for the top one. The To is then read
    // whole, so that writing it back changes nothing but the tag.
    if (sipMsgAddValue(id, sipMsgPDU_Via, &via, sizeof(via), uFalse) != sipRtn_OK ||
        sipMsgGetValue(id, sipMsgPDU_To, &mTo, sizeof(mTo), 0) != sipRtn_OK)
      return false;
    // The bit is needed as well as the text: a To that arrived without a tag has it clear, and the
    // new tag would not count as present.
    mTo.bit_mask |= SipFromTo_tag_present;
    std::memcpy(mTo.mTag, kNewToTag, sizeof(kNewToTag));
    return sipMsgChgValue(id, sipMsgPDU_To, &mTo, sizeof(mTo), 0) == sipRtn_OK;
  }

  bool snapshot(void *msg, Snapshot *s) override {
    Reads r = {};
    // Must come first: it loads mVia and mCSeq, and the lines below use mCSeq directly for the
    // method text and the number.
    if (!reads(msg, &r)) return false;
    SipMsgId id = idOf(msg);
    if (r.mRequest) {
      SipMethod method = sipMethod_EXTENSION;
      char uri[129];
      unsigned used = 0;
      if (sipMsgGetReqLine(id, &method, uri, sizeof(uri), &used) != sipRtn_OK) return false;
      s->mStartLine = std::string(methodText(method, mCSeq)) + " " + uri;
    } else {
      s->mStartLine = std::to_string(r.mStatus);
    }
    if (sipMsgGetValueCount(id, sipMsgPDU_Via, &s->mViaCount) != sipRtn_OK) return false;
    s->mViaSentBy = std::string(r.mViaHost) + ":" + std::to_string(r.mViaPort);
    s->mBranch = r.mBranch != nullptr ? r.mBranch : "";
    s->mFromTag = r.mFromTag != nullptr ? r.mFromTag : "";
    s->mToTag = r.mToTag != nullptr ? r.mToTag : "";
    s->mCallId = r.mCallId;
    s->mCSeq = std::to_string(mCSeq.mCount) + " " + methodText(mCSeq.mMethod, mCSeq);
    return true;
  }

 private:
  static SipMsgId idOf(void *msg) {
    return static_cast<SipMsgId>(reinterpret_cast<uintptr_t>(msg));
  }
  // An extension method's text travels in the CSeq record.
  static const char *methodText(SipMethod m, const SipCSeqValue &cseq) {
    // Needs both the extension method and the presence bit; otherwise the name comes from the
    // method value alone.
    if (m == sipMethod_EXTENSION && (cseq.bit_mask & SipCSeqValue_ext_present) != 0)
      return cseq.mExt;
    return STR_SipMethod(m, uTrue);
  }

  SipViaValue mVia = {};
  SipFromTo mFrom = {};
  SipFromTo mTo = {};
  SipCallIdValue mCallId = {};
  SipCSeqValue mCSeq = {};
  // One buffer for whichever record fullParse reads. A header type that gains a larger record
  // needs a member here, or its read would run past the end.
  union AnyValue {
    SipStartLineValue mStartLine;
    SipFromTo mFromTo;
    SipViaValue mVia;
    SipCSeqValue mCSeq;
    SipCallIdValue mCallId;
    SipContactValue mContact;
    SipUri mUri;
    SipDigestChallenge mChallenge;
    SipDigestCredential mCredential;
    uint32_t mNumber;
    SipContTypeValue mContType;
    SipRAckValue mRAck;
    SipEventValue mEvent;
    SipSubStateValue mSubState;
    SipDateValue mDate;
    SipReasonValue mReason;
  } mAny = {};
  // Allocated once, and its size is the limit given to the encoder: 65536 bytes for one message.
  std::vector<char> mOut = std::vector<char>(65536);
};

}  // namespace

// Returns the same address on each call, which the benchmark relies on when it compares a library
// with oursLibrary() to pick out ours.
Library *oursLibrary() {
  static Ours lib;
  return &lib;
}

}  // namespace cmpbench
