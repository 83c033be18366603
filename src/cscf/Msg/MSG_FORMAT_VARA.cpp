// The charging record written to the log field by field. Texts are read within their fields,
// so a record whose text lacks its NUL still prints bounded lines.
#include "cscf/Msg/MSG_FORMAT_VARA.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

namespace {

// Formats one named field per log line at a level fixed on construction. Its helpers log without
// testing that level themselves, so the caller asks on() once before using them. __LINE__ is
// expanded inside each helper, so the logged line number tells the kind of field, and only the
// name tells which one.
struct Printer {
  uint32_t mLevel;
  // Both masks must agree: the level bit in g_logLev and the application bit in g_procMask.
  bool on() const { return (g_logLev & mLevel) && (g_procMask & ulog::APP); }
  // Widening to long long lets one %lld serve integers of different widths and enums alike.
  void num(const char *name, long long v) const {
    uLogGen(mLevel, __FILE_NAME__, __LINE__, "%s(%lld)", name, v);
  }
  void text(const char *name, const char *field, size_t size) const {
    // The precision given to %.*s must be an int, hence the cast. It stops the read at the NUL or
    // at the field's end: a 4-byte field holding "abcd" with no NUL prints all 4 characters and
    // nothing after them.
    uLogGen(mLevel, __FILE_NAME__, __LINE__, "%s(%.*s)", name,
            static_cast<int>(strnlen(field, size)), field);
  }
  // N is deduced from the array, so the bound cannot drift from the field's declaration; a plain
  // char pointer does not match and needs the three-argument form.
  template <size_t N>
  void text(const char *name, const char (&field)[N]) const {
    text(name, field, N);
  }
  // A field that holds a header's value, shown as the masker shows that header's (a session id,
  // which is the call's Call-ID, whole).
  template <size_t N>
  void value(const char *name, const char *header, const char (&field)[N]) const {
    // Scratch space for the masker, which must outlive the log call that prints the result.
    char shown[kULogTextBufLen];
    uLogGen(mLevel, __FILE_NAME__, __LINE__, "%s(%s)", name,
            uLogTextIn(header, field, strnlen(field, N), shown, sizeof(shown)));
  }
  void addr(const char *name, const SipAddress &a) const {
    const char *host = a.mHost.mValue;
    // The size is taken from the member itself, because host is only a pointer and has lost it.
    uLogGen(mLevel, __FILE_NAME__, __LINE__, "%s(type:%d host:%.*s port:%u)", name,
            static_cast<int>(a.mHost.mType),
            static_cast<int>(strnlen(host, sizeof(a.mHost.mValue))), host,
            static_cast<unsigned>(a.mPort));
  }
  void time(const char *name, unsigned idx, const timeval &t) const {
    // Microseconds are zero-padded to six digits: 12 s and 345 us print as 12.000345, where an
    // unpadded 12.345 would read as milliseconds.
    uLogGen(mLevel, __FILE_NAME__, __LINE__, "%s[%u](%lld.%06lld)", name, idx,
            static_cast<long long>(t.tv_sec), static_cast<long long>(t.tv_usec));
  }
};

}  // namespace

void CSCF_ChargingInfo_NF::mPutMsg(uint32_t level) const {
  const Printer p{level};
  // A switched-off level costs this one test instead of formatting the whole record.
  if (!p.on()) return;
  p.num("mCallTicketType", mCallTicketType);
  p.num("mVClustId", mVClustId);
  p.num("mSystemId", mSystemId);
  p.num("mInstId", mInstId);
  p.num("mCdrLoc", mCdrLoc);
  p.addr("mIncomingEntIP", mIncomingEntIP);
  p.addr("mOutgoingEntIP", mOutgoingEntIP);
  p.num("mCallLogType", mCallLogType);
  // Logged directly because the context id is shown in hexadecimal, which num() does not do.
  uLogGen(level, __FILE_NAME__, __LINE__, "mCtxId(0x%llx)",
          static_cast<unsigned long long>(mCtxId));
  p.num("mCallDir", mCallDir);
  p.num("mUEType", mUEType);
  p.text("mRxCallingPartyNum", mRxCallingPartyNum);
  p.text("mTxCallingPartyNum", mTxCallingPartyNum);
  p.text("mRxCalledPartyNum", mRxCalledPartyNum);
  p.text("mTxCalledPartyNum", mTxCalledPartyNum);
  // The bounds here and in the next loop are literals, so they must be changed together with the
  // array sizes.
  for (unsigned i = 0; i < 2; ++i) p.time("mTrsTime", i, mTrsTime[i]);
  for (unsigned i = 0; i < 5; ++i) p.time("mCallTime", i, mCallTime[i]);
  p.num("mDisconnectReason", mDisconnectReason);
  p.num("mCauseType", mCauseType);
  p.num("mQ850Cause", mQ850Cause);
  p.num("mFailCode", mFailCode);
  p.num("mSipStatusCode", mSipStatusCode);
  p.num("mPCRFRejectCode", mPCRFRejectCode);
  p.text("mSIPMethod", mSIPMethod);
  p.num("mSIPResponse", mSIPResponse);
  p.text("mEvent", mEvent);
  p.num("mExpires", mExpires);
  p.text("mContentType", mContentType);
  p.num("mContentLength", mContentLength);
  p.text("mContentDisposition", mContentDisposition);
  p.text("mReqUri", mReqUri);
  p.value("mUserSessionID", "Call-ID", mUserSessionID);
  p.text("mFrom", mFrom);
  p.text("mTo", mTo);
  p.text("mContact", mContact);
  p.text("mPZQUEIP", mPZQUEIP);
  p.num("mCallingPAssertedIDNum", mCallingPAssertedIDNum);
  // Walks the whole array rather than the count logged just before, so slots beyond that count are
  // printed too. The called identities and associated URIs below work the same way.
  for (const auto &t : mCallingPAssertedID) p.text("mCallingPAssertedID", t);
  p.num("mCalledPAssertedIDNum", mCalledPAssertedIDNum);
  for (const auto &t : mCalledPAssertedID) p.text("mCalledPAssertedID", t);
  p.num("mPAssociatedURINum", mPAssociatedURINum);
  for (const auto &t : mPAssociatedURI) p.text("mPAssociatedURI", t);
  p.text("mPAccessNetworkInfo", mPAccessNetworkInfo);
  p.text("mAcceptContact", mAcceptContact);
  p.num("mSdpMediaType", mSdpMediaType);
  // The body as its length only: it may run over many lines.
  p.num("mSdp length", static_cast<long long>(strnlen(mSdp, sizeof(mSdp))));
  p.text("mCvInfo.mOrigIOI", mCvInfo.mOrigIOI);
  p.text("mCvInfo.mTermIOI", mCvInfo.mTermIOI);
  p.text("mCvInfo.mICID", mCvInfo.mICID);
  p.text("mCvInfo.mGCID", mCvInfo.mGCID);
  p.text("mCvInfo.mGGSN", mCvInfo.mGGSN);
  p.text("mCvInfo.mCha", mCvInfo.mCha);
  p.text("mChrgFnInfo.mActCCF", mChrgFnInfo.mActCCF);
  p.text("mChrgFnInfo.mStdCCF", mChrgFnInfo.mStdCCF);
  p.text("mChrgFnInfo.mActECF", mChrgFnInfo.mActECF);
  p.text("mChrgFnInfo.mStdECF", mChrgFnInfo.mStdECF);
  p.num("mScInfo.mServerNameNum", mScInfo.mServerNameNum);
  p.num("mAsInfoNum", mAsInfoNum);
  // Never past the array, whatever the count says.
  uint32_t as = mAsInfoNum < 4 ? mAsInfoNum : 4;
  // With a count of 9, the line above has logged 9 but only entries 0 to 3 are printed, so a wrong
  // count stays visible in the log.
  for (uint32_t i = 0; i < as; ++i) {
    p.text("mAsInfo.mAsURI", mAsInfo[i].mAsURI);
    p.text("mAsInfo.mASServiceInfo", mAsInfo[i].mASServiceInfo);
    p.num("mAsInfo.mAsCalledURINum", mAsInfo[i].mAsCalledURINum);
    // The inner count is limited to its two slots in the same way, after its raw value has been
    // logged.
    uint32_t called = mAsInfo[i].mAsCalledURINum < 2 ? mAsInfo[i].mAsCalledURINum : 2;
    for (uint32_t k = 0; k < called; ++k)
      p.text("mAsInfo.mAsCalledURI", mAsInfo[i].mAsCalledURI[k]);
  }
  // The casts make 64-bit arguments match %llu and %llx whatever integer type the fields have.
  uLogGen(level, __FILE_NAME__, __LINE__, "mTrcJob(mask:%u callKey:%u callTime:%llu)", mTrcJob.mask,
          mTrcJob.callKey, static_cast<unsigned long long>(mTrcJob.callTime));
}
