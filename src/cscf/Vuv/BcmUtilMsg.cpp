/*
 * Turns Cx message bodies, restoration items and traced SIP messages into log text, and gives the
 * body lengths of Cx and routing messages. For a Cx body, STR_CxMsg checks the id, then print
 * casts the body to the struct of that id and appends its fields through Out, which cuts the text
 * at the buffer's end. Restoration items are formatted in a second static buffer and copied from
 * there into the Cx text. Text fields are read through fld, and secrets are replaced by asterisks
 * before anything is logged. The static buffers are shared by all callers, so a result must be
 * used or copied before the next call.
 */
#include "cscf/Vuv/BcmUtilMsg.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

constexpr size_t kCxTextLen = 8192;
constexpr size_t kRestorTextLen = 1024;
// Two buffers are needed because print appends the result of STR_CscfRestorInfo to sCxText;
// formatting a buffer into itself would be undefined.
char sCxText[kCxTextLen];
char sRestorText[kRestorTextLen];

// A text field of a peer body: printed within its field, whether or not it is terminated.
struct Field {
  int mLen;
  const char *mText;
};
// Taking the array by reference lets N be the declared size of the field; a plain pointer does not
// compile here, so the bound cannot be lost.
template <size_t N>
Field fld(const char (&f)[N]) {
  return Field{static_cast<int>(cxTextLen(f, N)), f};
}

// Appends to a fixed buffer as far as it allows; the text stays terminated.
class Out {
 public:
  Out(char *buf, size_t len) : mBuf(buf), mLen(len) { mBuf[0] = '\0'; }
  // The format attribute makes the compiler check the arguments as for printf; the positions are 2
  // and 3 because the hidden this pointer counts as 1.
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Once only the terminator's byte is left, further text is dropped without a sign.
    if (mAt + 1 >= mLen) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mAt, mLen - mAt, fmt, ap);
    va_end(ap);
    // On a formatting error the terminator is put back at the old end, so the earlier text stays
    // whole and this piece is left out.
    if (n < 0) {
      mBuf[mAt] = '\0';
      return;
    }
    // vsnprintf returns the length it wanted, not what it wrote, so mAt must be limited. With a
    // 10-byte buffer and a 12-character text, n is 12, nine characters are stored and mAt becomes
    // 9; the next add then returns at once.
    mAt += static_cast<size_t>(n) < mLen - mAt ? static_cast<size_t>(n) : mLen - mAt - 1;
  }
  // " label(text)"
  void field(const char *label, const Field &f) { add(" %s(%.*s)", label, f.mLen, f.mText); }

 private:
  char *mBuf;
  size_t mLen;
  size_t mAt = 0;
};

void trc(Out &o, const AS_TRC_CALL_ID &t) {
  o.add(" Trc(%d:%d)", static_cast<int>(t.mask), static_cast<int>(t.callKey));
}

// The cast matches the argument to the "%lx" of the callers, whatever integer type CscfCallID is.
unsigned long cid(CscfCallID id) { return static_cast<unsigned long>(id); }

// One authentication vector: identity, realm, algorithm and qop; every secret masked.
std::string authText(const SipAuthInfo &a) {
  char buf[512];
  int n = snprintf(
      buf, sizeof(buf), "prid(%.*s) %s realm(%.*s) qopCnt(%u) qop(%s,%s)",
      static_cast<int>(cxTextLen(a.mPrid, sizeof(a.mPrid))), a.mPrid, STR_SipDigestAlg(a.mAlg),
      static_cast<int>(cxTextLen(a.mRealm, sizeof(a.mRealm))), a.mRealm,
      static_cast<unsigned>(a.mQopCnt), STR_SipDigestQop(a.mQop[0]), STR_SipDigestQop(a.mQop[1]));
  // n can exceed the buffer when the text was cut, so the length is limited to the 511 characters
  // present; an error gives an empty start.
  std::string s(
      buf, n > 0 ? (static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1)
                 : 0);
  // Only the kind of credential is chosen here. The asterisks are fixed text, so neither the value
  // nor its length shows, and an algorithm not listed adds nothing.
  switch (a.mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      s += a.u.digestMD5.mChosen == 1 ? " HA1(****)" : " passwd(****)";
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
      s += " nonce(****) xres(****)";
      break;
    case sipDigestAlg_MD5_ZQ:
      s += " nonce(****) response(****)";
      break;
    default:
      break;
  }
  return s;
}

// The text passes through "%s" because it holds peer data, and a "%" in it must not act as a
// format. It is copied at once, before the next item overwrites the static buffer.
void restor(Out &o, const CscfRestorInfo &r) { o.add("%s", STR_CscfRestorInfo(&r)); }

// body must be the struct that belongs to msgId, as nothing here can check the cast. The result is
// false only for an id without a case. STR_CxMsg ignores that result, so a case added here must
// also be added to isPrintable.
bool print(uint32_t msgId, const void *body, Out &o) {
  switch (msgId) {
    case CSCF_rqCxUserRegStatus: {
      const auto &b = *static_cast<const CSCF_rqCxUserRegStatusStruct *>(body);
      Field pu = fld(b.mPUID), vn = fld(b.mVNID), pr = fld(b.mPRID);
      o.add(
          "CSCF_rqCxUserRegStatus Domain(%u) CallID(%lx) PUID(%.*s) VNID(%.*s) PRID(%.*s) "
          "AuthorType(%u)",
          b.mDomainID, cid(b.mCallID), pu.mLen, pu.mText, vn.mLen, vn.mText, pr.mLen, pr.mText,
          static_cast<unsigned>(b.mAuthorType));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxRegNotify: {
      const auto &b = *static_cast<const CSCF_rqCxRegNotifyStruct *>(body);
      Field sn = fld(b.mServerName), pu = fld(b.mPUID);
      o.add(
          "CSCF_rqCxRegNotify Domain(%u) CallID(%lx) Assign(%u) DataAvail(%u) ServerName(%.*s) "
          "PUID(%.*s)",
          b.mDomainID, cid(b.mCallID), static_cast<unsigned>(b.mAssignType),
          static_cast<unsigned>(b.mUserDataAvail), sn.mLen, sn.mText, pu.mLen, pu.mText);
      // An optional field is printed only when its bit is set in bit_mask, so a missing label
      // means the sender did not mark it present.
      if (b.bit_mask & CX_RQREG_PRID) o.field("PRID", fld(b.mPRID));
      if (b.bit_mask & CX_RQREG_HSSNAME) o.field("HSS", fld(b.mHSSName));
      if (b.bit_mask & CX_RQREG_WILDPSI) o.field("WPSI", fld(b.mWildPSI));
      if (b.bit_mask & CX_RQREG_WILDIMPU) o.field("WildIMPU", fld(b.mWildIMPU));
      if (b.bit_mask & CX_RQREG_RESTORINFO) {
        o.add("\nRestoration : ");
        restor(o, b.mRestorInfo);
      }
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxDeRegNotify: {
      const auto &b = *static_cast<const CSCF_rqCxDeRegNotifyStruct *>(body);
      Field sn = fld(b.mServerName);
      // The loop runs to mGetPUIDCnt(), while the text shows the raw mPUIDCnt, so the log reveals
      // when the two differ.
      uint32_t cnt = b.mGetPUIDCnt();
      o.add("CSCF_rqCxDeRegNotify Domain(%u) CallID(%lx) Assign(%u) ServerName(%.*s) PUIDCnt(%u)",
            b.mDomainID, cid(b.mCallID), static_cast<unsigned>(b.mAssignType), sn.mLen, sn.mText,
            b.mPUIDCnt);
      for (uint32_t i = 0; i < cnt; ++i) {
        Field f = fld(b.mPUID[i]);
        o.add(" PUID#%u(%.*s)", i, f.mLen, f.mText);
      }
      if (b.bit_mask & CX_RQDEREG_PRID) o.field("PRID", fld(b.mPRID));
      if (b.bit_mask & CX_RQDEREG_HSSNAME) o.field("HSS", fld(b.mHSSName));
      if (b.bit_mask & CX_RQDEREG_WILDPSI) o.field("WPSI", fld(b.mWildPSI));
      if (b.bit_mask & CX_RQDEREG_WILDIMPU) o.field("W-IMPU", fld(b.mWildIMPU));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxNetworkDereg: {
      const auto &b = *static_cast<const CSCF_rqCxNetworkDeregStruct *>(body);
      Field pr = fld(b.mPRID);
      // Each list has its own count getter for its loop; the raw counts of the body go into the
      // heading text.
      uint32_t pn = b.mGetPUIDCnt(), an = b.mGetAssocURICnt();
      o.add(
          "CSCF_rqCxNetworkDereg TrsID(%u) PUIDCnt(%u) PRID(%.*s) DeregReason(%u) "
          "AssocURICnt(%u)",
          static_cast<unsigned>(b.mTrsID), b.mPUIDCnt, pr.mLen, pr.mText,
          static_cast<unsigned>(b.mDeregReason), b.mAssocURICnt);
      for (uint32_t i = 0; i < pn; ++i) {
        Field f = fld(b.mPUID[i]);
        o.add(" PUID#%u(%.*s)", i, f.mLen, f.mText);
      }
      for (uint32_t i = 0; i < an; ++i) {
        Field f = fld(b.mAssocURI[i]);
        o.add(" AssocURI#%u(%.*s)", i, f.mLen, f.mText);
      }
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxUserLocation: {
      const auto &b = *static_cast<const CSCF_rqCxUserLocationStruct *>(body);
      Field pu = fld(b.mPUID);
      o.add("CSCF_rqCxUserLocation Domain(%u) CallID(%lx) PUID(%.*s) IsOrig(%u) AuthorType(%u)",
            b.mDomainID, cid(b.mCallID), pu.mLen, pu.mText, static_cast<unsigned>(b.mIsOriginating),
            static_cast<unsigned>(b.mAuthorType));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxUserProfileUpdate: {
      const auto &b = *static_cast<const CSCF_rqCxUserProfileUpdateStruct *>(body);
      Field pr = fld(b.mPRID), sn = fld(b.mServerName);
      o.add("CSCF_rqCxUserProfileUpdate TrsID(%u) PRID(%.*s) ServerName(%.*s) ",
            static_cast<unsigned>(b.mTrsID), pr.mLen, pr.mText, sn.mLen, sn.mText);
      // The four charging addresses share one presence bit and are printed together or not at all.
      if (b.bit_mask & CX_RQPPR_CHRGADDR) {
        Field a = fld(b.mChrgAddr.mPriEvtChrgFnc), c = fld(b.mChrgAddr.mSecEvtChrgFnc),
              d = fld(b.mChrgAddr.mPriChrgCollFnc), e = fld(b.mChrgAddr.mSecChrgCollFnc);
        o.add(" PECF(%.*s) SECF(%.*s) PCCF(%.*s) SCCF(%.*s)", a.mLen, a.mText, c.mLen, c.mText,
              d.mLen, d.mText, e.mLen, e.mText);
      }
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rqCxAuthentication: {
      const auto &b = *static_cast<const CSCF_rqCxAuthenticationStruct *>(body);
      Field pu = fld(b.mPUID), pr = fld(b.mPRID), sn = fld(b.mServerName), me = fld(b.mMethod);
      o.add(
          "CSCF_rqCxAuthentication Domain(%u) CallID(%lx) PUID(%.*s) PRID(%.*s) AuthData(%u) "
          "ServerName(%.*s) Method(%.*s)",
          b.mDomainID, cid(b.mCallID), pu.mLen, pu.mText, pr.mLen, pr.mText,
          static_cast<unsigned>(b.mAuthData.mDigestAlg), sn.mLen, sn.mText, me.mLen, me.mText);
      if (b.bit_mask & CX_RQAUTH_HSSNAME) o.field("HSS", fld(b.mHSSName));
      if (b.bit_mask & CX_RQAUTH_WILDIMPU) o.field("WildIMPU", fld(b.mWildIMPU));
      trc(o, b.mTrcJob);
      return true;
    }
    // Both operator requests are read through the de-registration struct, so their bodies must
    // keep the same layout; msgId only selects the printed name.
    case CSCF_rqCxOamDeReg:
    case CSCF_rqCxOamReReg: {
      const auto &b = *static_cast<const CSCF_rqCxOamDeRegStruct *>(body);
      Field pu = fld(b.mPUID), pr = fld(b.mPRID);
      o.add("%s TrsId(%x) PUID(%.*s) PRID(%.*s)",
            msgId == CSCF_rqCxOamDeReg ? "CSCF_rqCxOamDeReg" : "CSCF_rqCxOamReReg", b.mTrsId,
            pu.mLen, pu.mText, pr.mLen, pr.mText);
      return true;
    }
    case CSCF_rsCxUserRegStatus: {
      const auto &b = *static_cast<const CSCF_rsCxUserRegStatusStruct *>(body);
      o.add("CSCF_rsCxUserRegStatus CallID(%lx) Result(%u) CscfFailCode(%u)", cid(b.mCallID),
            static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode));
      // Only the capability counts are shown here; the user location answer also lists the values.
      if (b.bit_mask & CX_RSUAR_SERVERCAPA)
        o.add(" ManCnt(%u) OptCnt(%u)", b.mServerCapa.mManCapaCnt, b.mServerCapa.mOptCapaCnt);
      if (b.bit_mask & CX_RSUAR_SERVERNAME) o.field("ServerName", fld(b.mServerName));
      if (b.bit_mask & CX_RSUAR_HSSNAME) o.field("HSS", fld(b.mHSSName));
      if (b.bit_mask & CX_RSUAR_WILDIMPU) o.field("W-IMPU", fld(b.mWildIMPU));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rsCxRegNotify: {
      const auto &b = *static_cast<const CSCF_rsCxRegNotifyStruct *>(body);
      uint32_t an = b.mGetAssocURICnt(), rn = b.mGetRestorInfoCnt();
      o.add("CSCF_rsCxRegNotify CallID(%lx) Result(%u) CscfFailCode(%u) AssocCnt(%u)",
            cid(b.mCallID), static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode),
            b.mAssocURICnt);
      Field a = fld(b.mChrgAddr.mPriEvtChrgFnc), c = fld(b.mChrgAddr.mSecEvtChrgFnc),
            d = fld(b.mChrgAddr.mPriChrgCollFnc), e = fld(b.mChrgAddr.mSecChrgCollFnc);
      o.add(" PECF(%.*s) SECF(%.*s) PCCF(%.*s) SCCF(%.*s)", a.mLen, a.mText, c.mLen, c.mText,
            d.mLen, d.mText, e.mLen, e.mText);
      for (uint32_t i = 0; i < an; ++i) {
        Field f = fld(b.mAssocURI[i]);
        o.add(" AssocURI#%u(%.*s)", i, f.mLen, f.mText);
      }
      if (b.bit_mask & CX_RSREG_PRID) o.field("PRID", fld(b.mPRID));
      trc(o, b.mTrcJob);
      // The restoration items come after the trace ids, each on a line of its own. Every pass
      // reuses the static restoration buffer, which works because restor copies the text before
      // the next pass.
      for (uint32_t i = 0; i < rn; ++i) {
        o.add("\nRetoration Info(%u) : ", i);
        restor(o, b.mRestorInfo[i]);
      }
      return true;
    }
    case CSCF_rsCxDeRegNotify: {
      const auto &b = *static_cast<const CSCF_rsCxDeRegNotifyStruct *>(body);
      o.add("CSCF_rsCxDeRegNotify CallID(%lx) Result(%u) CscfFailCode(%u)", cid(b.mCallID),
            static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rsCxNetworkDereg: {
      const auto &b = *static_cast<const CSCF_rsCxNetworkDeregStruct *>(body);
      uint32_t an = b.mGetAssocURICnt();
      o.add("CSCF_rsCxNetworkDereg TrsId(%x) Result(%u) CscfFailCode(%u) AssocURICnt(%u)",
            static_cast<unsigned>(b.mTrsID), static_cast<unsigned>(b.mResult),
            static_cast<unsigned>(b.mFailCode), b.mAssocURICnt);
      for (uint32_t i = 0; i < an; ++i) {
        Field f = fld(b.mAssocURI[i]);
        o.add(" AssocURI#%u(%.*s)", i, f.mLen, f.mText);
      }
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rsCxUserLocation: {
      const auto &b = *static_cast<const CSCF_rsCxUserLocationStruct *>(body);
      o.add("CSCF_rsCxUserLocation CallID(%lx) Result(%u) CscfFailCode(%u)", cid(b.mCallID),
            static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode));
      if (b.bit_mask & CX_RSLOC_SERVERNAME) o.field("ServerName", fld(b.mServerName));
      if (b.bit_mask & CX_RSLOC_SERVERCAPA) {
        const T_capaInfo &c = b.mServerCapa;
        o.add(" ManCnt(%u) OptCnt(%u)", c.mManCapaCnt, c.mOptCapaCnt);
        // Both loops use the element count of mManCapa as their limit, so mOptCapa must not be the
        // shorter array. The line above still shows the counts as received.
        const uint32_t maxCapa = sizeof(c.mManCapa) / sizeof(c.mManCapa[0]);
        uint32_t mn = cxClampCount("STR_CxMsg", "ManCapaCnt", c.mManCapaCnt, maxCapa);
        uint32_t on = cxClampCount("STR_CxMsg", "OptCapaCnt", c.mOptCapaCnt, maxCapa);
        for (uint32_t i = 0; i < mn; ++i)
          o.add(" Man#%u[%u]", i, static_cast<unsigned>(c.mManCapa[i]));
        for (uint32_t i = 0; i < on; ++i)
          o.add(" Opt#%u[%u]", i, static_cast<unsigned>(c.mOptCapa[i]));
      }
      if (b.bit_mask & CX_RSLOC_WILDPSI) o.field("WPSI", fld(b.mWildPSI));
      if (b.bit_mask & CX_RSLOC_WILDIMPU) o.field("W-IMPU", fld(b.mWildIMPU));
      // Twelve bytes per job hold the longest "%d " text, "-2147483648 " with its blank, and one
      // more holds the terminator. No job id can therefore be cut.
      char jobs[OAL_MAX_TRACE_JOB_NUM * 12 + 1];
      Out j(jobs, sizeof(jobs));
      // This message lists every job id, where the others print the mask and call key through trc.
      for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; ++i)
        j.add("%d ", static_cast<int>(b.mTrcJob.JobID[i]));
      o.add(" Trc(%s)", jobs);
      return true;
    }
    case CSCF_rsCxUserProfileUpdate: {
      const auto &b = *static_cast<const CSCF_rsCxUserProfileUpdateStruct *>(body);
      o.add("CSCF_rsCxUserProfileUpdate TrsId(%x) Result(%u) CscfFailCode(%u)",
            static_cast<unsigned>(b.mTrsID), static_cast<unsigned>(b.mResult),
            static_cast<unsigned>(b.mFailCode));
      trc(o, b.mTrcJob);
      return true;
    }
    case CSCF_rsCxAuthentication: {
      const auto &b = *static_cast<const CSCF_rsCxAuthenticationStruct *>(body);
      Field pu = fld(b.mPUID), pr = fld(b.mPRID);
      o.add("CSCF_rsCxAuthentication CallID(%lx) Result(%u) CscfFailCode(%u) PUID(%.*s) PRID(%.*s)",
            cid(b.mCallID), static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode),
            pu.mLen, pu.mText, pr.mLen, pr.mText);
      // The vectors are kept as separate strings because one format call below needs them all
      // together. It names v[0] to v[4], so CX_MAX_AUTH_ITEM must not fall below 5.
      std::string v[CX_MAX_AUTH_ITEM];
      for (uint32_t i = 0; i < CX_MAX_AUTH_ITEM; ++i) v[i] = authText(b.mAuthData[i]);
      // All five entries are printed whatever mNumberAuthItem says; the number tells the reader
      // how many were announced.
      o.add(" AuthNum[%d] \nAuth_1[%s] \nAuth_2[%s] \nAuth_3[%s] \nAuth_4[%s] \nAuth_5[%s]",
            static_cast<int>(b.mNumberAuthItem), v[0].c_str(), v[1].c_str(), v[2].c_str(),
            v[3].c_str(), v[4].c_str());
      trc(o, b.mTrcJob);
      return true;
    }
    // As with the requests, one struct serves both answers and only the name depends on msgId.
    case CSCF_rsCxOamDeReg:
    case CSCF_rsCxOamReReg: {
      const auto &b = *static_cast<const CSCF_rsCxOamDeRegStruct *>(body);
      o.add("%s TrsId(%x) Result(%u) CscfFailCode(%u)",
            msgId == CSCF_rsCxOamDeReg ? "CSCF_rsCxOamDeReg" : "CSCF_rsCxOamReReg", b.mTrsId,
            static_cast<unsigned>(b.mResult), static_cast<unsigned>(b.mFailCode));
      return true;
    }
    default:
      return false;
  }
}

// Must list the same ids as the cases of print. An id found only here would give an empty text,
// and one found only there would never be printed.
bool isPrintable(uint32_t msgId) {
  switch (msgId) {
    case CSCF_rqCxUserRegStatus:
    case CSCF_rqCxRegNotify:
    case CSCF_rqCxDeRegNotify:
    case CSCF_rqCxNetworkDereg:
    case CSCF_rqCxUserLocation:
    case CSCF_rqCxUserProfileUpdate:
    case CSCF_rqCxAuthentication:
    case CSCF_rqCxOamDeReg:
    case CSCF_rqCxOamReReg:
    case CSCF_rsCxUserRegStatus:
    case CSCF_rsCxRegNotify:
    case CSCF_rsCxDeRegNotify:
    case CSCF_rsCxNetworkDereg:
    case CSCF_rsCxUserLocation:
    case CSCF_rsCxUserProfileUpdate:
    case CSCF_rsCxAuthentication:
    case CSCF_rsCxOamDeReg:
    case CSCF_rsCxOamReReg:
      return true;
    default:
      return false;
  }
}

// The value of ck= or ik= starts behind the "=" when the name stands as a parameter of its own.
bool keyAt(const std::string &s, size_t i) {
  // Written as a sum because size() - 3 would wrap on a text shorter than three characters. A name
  // at the very end with an empty value still passes.
  if (i + 3 > s.size()) return false;
  // tolower needs a value in the unsigned char range; a plain char above 127 may be negative,
  // which is undefined.
  char a = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
  if ((a != 'c' && a != 'i') || tolower(static_cast<unsigned char>(s[i + 1])) != 'k' ||
      s[i + 2] != '=')
    return false;
  // The character before the name must be a separator. In "nick=5" the "ck=" follows an "i" and is
  // left alone, while in ",ck=5" it counts.
  if (i == 0) return true;
  char b = s[i - 1];
  return b == ' ' || b == '\t' || b == ',' || b == ';';
}

// The message text with every ck= and ik= value replaced by as many "*", quotes kept.
std::string maskKeys(const char *text, size_t len) {
  // Works on a copy, as the caller's message must stay unchanged. The length is passed in, so the
  // text need not be terminated.
  std::string s(text, len);
  // For ck="ab12",ik=cd the first match stops at the closing quote, the scan goes on at the comma,
  // and ik is found behind it. The result is ck="****",ik=** with the length unchanged.
  for (size_t i = 0; i < s.size(); ++i) {
    if (!keyAt(s, i)) continue;
    size_t j = i + 3;
    bool quoted = j < s.size() && s[j] == '"';
    if (quoted) ++j;
    for (; j < s.size(); ++j) {
      char c = s[j];
      // A quoted value ends at the next quote and may contain commas or blanks; an unquoted one
      // ends at the first separator or line end.
      if (quoted ? c == '"'
                 : (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        break;
      // Stops a quoted value at the line end, so that a missing closing quote does not mask the
      // rest of the message.
      if (c == '\r' || c == '\n') break;
      s[j] = '*';
    }
    // Continues behind the masked value; the loop's own increment also steps over the character
    // that ended it.
    i = j;
  }
  return s;
}

}  // namespace

// The lengths are literals, not sizeof expressions, so they do not follow a change to a message
// struct and must be adjusted by hand.
uint32_t bcmUtilGetNrcMsgLen(uint32_t msgId) {
  switch (msgId) {
    case CSCF_rqTran:
      return 3320;
    case 0x1950e30:
      return 3744;
    case CSCF_rqDomSts:
      return 88;
    case CSCF_rsTran:
      return 2176;
    case 0x2950e30:
      return 2496;
    case CSCF_rsDomSts:
      return 96;
    default:
      ULOG(APP, MIN, "<%s> : unknown nrc msgId(%x)", "bcmUtilGetNrcMsgLen", msgId);
      return 0;
  }
}

uint32_t bcmUtilGetCxMsgLen(uint32_t msgId) {
  // The operator de- and re-registration messages are not this role's.
  if (msgId == CSCF_rqCxOamDeReg || msgId == CSCF_rqCxOamReReg || msgId == CSCF_rsCxOamDeReg ||
      msgId == CSCF_rsCxOamReReg)
    return 0;
  // The four ids refused above have a text in STR_CxMsg all the same, so a length of 0 does not
  // mean that a message cannot be printed.
  return cxMsgBodySize(msgId);
}

const char *STR_CxMsg(uint32_t msgId, const void *body) {
  // Both checks come before Out is built, because its constructor empties sCxText and would
  // destroy the text of an earlier call.
  if (!isPrintable(msgId)) return "UNKNOWN";
  if (body == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "body");
    return "UNKNOWN";
  }
  Out o(sCxText, sizeof(sCxText));
  print(msgId, body, o);
  return sCxText;
}

const char *STR_NrcMsg(uint32_t, const void *) { return "TODO"; }

const char *STR_CscfRestorInfo(const CscfRestorInfo *pInfo) {
  // Built before the null test so that a null item gives an empty text instead of the previous
  // one.
  Out o(sRestorText, sizeof(sRestorText));
  if (pInfo == nullptr) return sRestorText;
  Field pr = fld(pInfo->mPRID), pa = fld(pInfo->mPath), co = fld(pInfo->mContact);
  o.add("PRID(%.*s) Path(%.*s) Contact(%.*s)", pr.mLen, pr.mText, pa.mLen, pa.mText, co.mLen,
        co.mText);
  // The subscription part is read only when its bit is set. Long fields can fill the 1,024 bytes,
  // and then the end of this part is cut first.
  if (pInfo->bit_mask & CSCF_RESTOR_SUBS_INFO) {
    const CscfSubsInfo &s = pInfo->mSubsInfo;
    Field c = fld(s.mCallID), f = fld(s.mFrom), t = fld(s.mTo), r = fld(s.mRecordRoute),
          k = fld(s.mContact);
    o.add("\n\tSubsInfo : Call-ID(%.*s) From(%.*s) To(%.*s) RR(%.*s) Contact(%.*s)", c.mLen,
          c.mText, f.mLen, f.mText, t.mLen, t.mText, r.mLen, r.mText, k.mLen, k.mText);
  }
  return sRestorText;
}

void bcmUtilTrcLog(const SipTraceInfo *pTrcInfo, const char *trcType) {
  if (pTrcInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pTrcInfo");
    ULOG(APP, DEB1, "<%s> end", "bcmUtilTrcLog");
    return;
  }
  // Tested before any formatting, since masking copies the whole message and that cost would be
  // wasted with INFO or the APP mask off.
  if (!((g_logLev & ulog::INFO) && (g_procMask & ulog::APP))) return;
  // Without message text nothing is logged, not even the heading.
  if (pTrcInfo->mEncMsg == nullptr || pTrcInfo->mEncMsgLen == 0) return;
  static char sHead[512];
  // Both addresses appear in one snprintf call, so each needs its own buffer; with a shared one,
  // both would show the same address.
  static char sLocal[128];
  static char sRemote[128];
  const SipTpInfo &tp = pTrcInfo->mTpInfo;
  // Only uTrue counts as sent; any other value is traced as received, with the arrow pointing from
  // remote to local.
  const bool send = pTrcInfo->mIsSend == uTrue;
  snprintf(sHead, sizeof(sHead), "[%s%s] SIP %s MESSAGE (%s %s %s) %s cluster(%u)",
           send ? "SND" : "RCV", pTrcInfo->mIsRetrans == uTrue ? "(retrans)" : "",
           trcType != nullptr ? trcType : "",
           STR_SipAddress(&tp.mLocalAddr, sLocal, sizeof(sLocal)), send ? "--->" : "<---",
           STR_SipAddress(&tp.mRemoteAddr, sRemote, sizeof(sRemote)), STR_SipProtocol(tp.mProtocol),
           static_cast<unsigned>(tp.mClusterId));
  // AKA keys in a 401 never reach the log.
  std::string text = maskKeys(pTrcInfo->mEncMsg, pTrcInfo->mEncMsgLen);
  ULOG(APP, INFO, "%s", "======================================================================");
  // The heading and the message are passed as arguments, never as formats, because SIP text may
  // contain "%" escapes such as "%23".
  ULOG(APP, INFO, "%s", sHead);
  ULOG(APP, INFO,
       "======================================================================\n\n%.*s\n",
       static_cast<int>(text.size()), text.data());
}
