// What the reg-event notifier's units share: the store, the own instance, log shorthands and
// the bounded document writer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"

namespace qalmsubs {

inline BcmSSubsCtxMgr *subsMgr() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->mSubsMgr;
}

inline uint8_t myInstId() {
  return DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID;
}

// A message built here that a subscription command refused before taking it (the refusals of
// its checks) is not left behind; after those the manager owns it.
inline void qalmSubsDropRefused(SipMsgId msgId, SipRtn r) {
  if (msgId != 0 && (r == sipRtn_NotExist || r == sipRtn_BadArg || r == sipRtn_NotInit ||
                     r == sipRtn_Unexpected || r == sipRtn_BadState || r == sipRtn_InvalidMsg))
    sipMsgDelete(msgId);
}

inline unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// This node's target in a reg-event dialog: the Contact of its 200 to SUBSCRIBE, which the
// dialog layer repeats in every NOTIFY of the dialog, and of the restoration NOTIFY, which has
// no dialog here.
inline void ownContact(char *dst, size_t size) {
  const DidUror *u = DidUror::sInstance;
  const char *own = u == nullptr ? "" : (u->mMyIPVer == ipVer_v6 ? u->mMyIP6URI : u->mMyIP4URI);
  snprintf(dst, size, "<sip:%.*s:%u>", 46, own,
           u == nullptr ? 0u : static_cast<unsigned>(u->mMyTermPort));
}

// Entries in use, held to the array: the count lives in shared memory other processes write.
inline uint32_t subsCnt(const BcmSSubsCTX *pCTX) {
  return pCTX->mSubsCnt < BCM_MAX_SUBS_PER_CTX ? pCTX->mSubsCnt : BCM_MAX_SUBS_PER_CTX;
}

// The identity of a context found in shared memory ends within its field, whatever another
// process left there.
inline void terminated(BcmSSubsCTX *pCTX) { pCTX->mPUID[sizeof(pCTX->mPUID) - 1] = '\0'; }

// A text field copied within both sizes, always terminated.
inline void copyField(char *dst, size_t dstSize, const char *src, size_t srcSize) {
  if (dstSize == 0) return;
  size_t n = src == nullptr ? 0 : strnlen(src, srcSize);
  if (n > dstSize - 1) n = dstSize - 1;
  if (n != 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

// A text field for a log line: a static copy held within the field.
inline const char *fieldText(const char *field, size_t size) {
  static char sText[1024];
  copyField(sText, sizeof(sText), field, size);
  return sText;
}

// A document written whole or not at all: once a piece does not fit, the writer only remembers
// that it failed. Without a buffer it only counts the octets a document takes.
class XmlOut {
 public:
  XmlOut(char *buf, size_t cap) : mBuf(buf), mCap(cap) {
    if (mBuf != nullptr && mCap != 0) mBuf[0] = '\0';
  }
  XmlOut() : mBuf(nullptr), mCap(0) {}
  void put(const char *s, size_t n) {
    if (mFull) return;
    if (mBuf == nullptr) {
      mLen += n;
      return;
    }
    if (mLen + n + 1 > mCap) {
      mFull = true;
      return;
    }
    memcpy(mBuf + mLen, s, n);
    mLen += n;
    mBuf[mLen] = '\0';
  }
  void put(const char *s) { put(s, strlen(s)); }
  void putf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (mFull) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = mBuf == nullptr ? vsnprintf(nullptr, 0, fmt, ap)
                                  : vsnprintf(mBuf + mLen, mCap - mLen, fmt, ap);
    va_end(ap);
    if (mBuf == nullptr) {
      if (n > 0) mLen += static_cast<size_t>(n);
      return;
    }
    if (n < 0 || mLen + static_cast<size_t>(n) + 1 > mCap) {
      mFull = true;
      mBuf[mLen] = '\0';
      return;
    }
    mLen += static_cast<size_t>(n);
  }
  // Text from a peer or a store, at most max bytes, with the five XML specials escaped: a URI
  // may hold '&' and no UE may add elements of its own.
  void putEsc(const char *s, size_t max) {
    const size_t n = strnlen(s, max);
    for (size_t i = 0; i < n && !mFull; i++) {
      switch (s[i]) {
        case '&':
          put("&amp;");
          break;
        case '<':
          put("&lt;");
          break;
        case '>':
          put("&gt;");
          break;
        case '"':
          put("&quot;");
          break;
        case '\'':
          put("&apos;");
          break;
        default:
          put(s + i, 1);
          break;
      }
    }
  }
  bool full() const { return mFull; }
  size_t len() const { return mLen; }
  // The document, or the empty text when it did not fit.
  const char *done() {
    if (mFull && mBuf != nullptr && mCap != 0) {
      mBuf[0] = '\0';
      mLen = 0;
    }
    return mBuf;
  }

 private:
  char *mBuf;
  size_t mCap;
  size_t mLen = 0;
  bool mFull = false;
};

// The prologue of a full document with its version.
inline void putProlog(XmlOut &x, uint32_t version) {
  x.putf(
      "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" "
      "version=\"%u\" state=\"full\">\n",
      version);
}

// The URI of a contact text (a binding's Contact value) as written, every parameter in its
// place, into out; false, out empty, when it has none or out cannot hold it whole.
inline bool contactUri(const char *text, size_t textMax, char *out, size_t outLen) {
  const SipMsgHdrValue uri = sipMsgUriAsWritten(
      SipMsgHdrValue{const_cast<char *>(text), static_cast<uint32_t>(strnlen(text, textMax))});
  if (outLen == 0) return false;
  out[0] = '\0';
  if (uri.mLength == 0 || uri.mLength >= outLen) return false;
  memcpy(out, uri.mValue, uri.mLength);
  out[uri.mLength] = '\0';
  return true;
}

// The opening of one registration element.
inline void putRegistration(XmlOut &x, const char *aor, size_t aorMax, uint32_t id,
                            const char *state) {
  x.put("<registration aor=\"");
  x.putEsc(aor, aorMax);
  x.putf("\" id=\"%x\" state=\"%s\">\n", id, state);
}

// One contact element.
inline void putContact(XmlOut &x, uint64_t id, const char *state, const char *event,
                       uint32_t expires, const char *uri, size_t uriMax) {
  x.putf("<contact id=\"%lx\" state=\"%s\" event=\"%s\" expires=\"%u\">\n<uri>", ul(id), state,
         event, expires);
  x.putEsc(uri, uriMax);
  x.put("</uri>\n</contact>\n");
}

}  // namespace qalmsubs
