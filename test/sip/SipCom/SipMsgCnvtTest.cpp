// Parse records into typed values and typed URIs back into URI records, through the real codec:
// every typed value of the RFC flows, the length, repetition and scheme refusals, the URI forms
// and parameter order the system writes, and the in-place update of a decoded URI.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace sipcomtest {

namespace {

// The codec PDU that parses a typed header's text; 0xFFFF for the raw-text ones.
uint16_t codecPdu(SipMsgPDU pdu) {
  // Indexed by the enum value without a range check, so the entries must stay in the order of
  // SipMsgPDU and a new constant needs its entry at the same place. Several kinds share one codec
  // PDU: entries 2 and 3, for instance, both give 2.
  static const uint16_t k[] = {0xFFFF, 9, 2,      2,      3,  10, 0xFFFF, 4,  5,  6,  7, 7,
                               8,      8, 0xFFFF, 0xFFFF, 11, 12, 13,     14, 15, 16, 13};
  return k[pdu];
}

std::string rep(char c, size_t n) { return std::string(n, c); }

}  // namespace

// Joins the two directions the tests need. Text goes through dec into mRec and from there into a
// typed value; a typed URI goes into a record with its parts in mArena and through encodeAs back
// to text. mRec is shared state: each decode or encode repoints it, so a test that still needs an
// earlier record must keep its own pointer.
class SipCnvtTest : public SipCodecTest {
 protected:
  // The text decoded with the PDU's codec PDU and converted into *out (of size len).
  SipRtn conv(SipMsgPDU pdu, const std::string &text, void *out, unsigned len) {
    uint16_t cp = codecPdu(pdu);
    if (cp == 0xFFFF) {
      // Raw-text kinds skip the codec and get a length-delimited view instead. The text is copied
      // into a member first because the view only points at it and has to stay valid after this
      // call returns.
      mText.assign(text.begin(), text.end());
      mRaw = {mText.data(), static_cast<uint32_t>(mText.size())};
      return sipMsgFS_Value2SipValue(pdu, &mRaw, out, len);
    }
    if (dec(text, cp) != uTrue) {
      // A codec refusal is reported as a test failure of its own, since the refusals under test
      // are the converter's. Without this, a text the grammar rejects could be mistaken for one
      // the converter turned down.
      ADD_FAILURE() << "codec refused " << text << ": " << g->mErrMsg;
      return sipRtn_Unknown;
    }
    return sipMsgFS_Value2SipValue(pdu, mRec, out, len);
  }
  template <class T>
  SipRtn conv(SipMsgPDU pdu, const std::string &text, T *out) {
    // The size comes from the type of out, and the converter insists on an exact match, so passing
    // a record of the wrong type for the PDU is normally refused rather than half filled.
    return conv(pdu, text, out, sizeof(T));
  }

  // The record encoded with a codec PDU.
  std::string encodeAs(uint16_t pdu, void *rec) {
    // The encoder works on mRec, so the record is installed there and stays there afterwards.
    // Callers that pass mRec itself notice no change; callers that pass another record lose the
    // decoded one.
    mRec = rec;
    Boolean ok;
    std::string s = enc(65535, &ok, pdu);
    EXPECT_EQ(ok, uTrue) << g->mErrMsg;
    return s;
  }

  // A typed URI written into a zeroed URI record (header form, or request-URI form).
  std::string uriText(SipUri u, bool reqUri = false, Boolean hdrParam = uFalse) {
    // The record is taken from the arena and cleared, so no present bit or choice is left over
    // from earlier use and the result depends on the typed URI alone.
    auto *rec = static_cast<FS_Uri *>(genSlistNextPtr(mArena.data(), sizeof(FS_Uri)));
    memset(rec, 0, sizeof(*rec));
    SipRtn rc = reqUri ? sipMsgReqUri2FS_Uri(&u, mArena.data(), rec, hdrParam)
                       : sipMsgSipUri2FS_Uri(&u, mArena.data(), rec, hdrParam);
    // A refusal comes back as text such as "rc 5", so the caller's string comparison fails and
    // shows the code.
    if (rc != sipRtn_OK) return "rc " + std::to_string(rc);
    return encodeAs(FS_Uri_PDU, rec);
  }

  // A decoded URI (PDU 1) updated in place from u, encoded.
  SipRtn changeUri(const std::string &text, SipUri u, std::string *out) {
    // Each call decodes the text afresh, so successive updates of one URI in a test do not build
    // on each other.
    if (dec(text, FS_Uri_PDU) != uTrue) return sipRtn_DecodeErr;
    auto *rec = static_cast<FS_Uri *>(mRec);
    // The address part lies in a different place for a bare URI and for one in angle brackets.
    // Updating only that part leaves the surrounding form as decoded, which is why a bracketed
    // text keeps its brackets.
    FS_AddrSpec *as =
        rec->choice == FS_Uri_mNameAddr_chosen ? &rec->u.mNameAddr.mAddrSpec : &rec->u.mAddrSpec;
    SipRtn rc = sipMsgSipUri2FS_AddrSpec(&u, mArena.data(), as);
    // Writes *out only on success; after a refusal it still holds the text of the previous call.
    if (rc == sipRtn_OK) *out = encodeAs(FS_Uri_PDU, rec);
    return rc;
  }

  SipUri parseUri(const std::string &text) {
    SipUri u = {};
    EXPECT_EQ(dec(text, FS_Uri_PDU), uTrue) << text;
    // Uses EXPECT because a function returning a value cannot hold gtest's fatal assertions. The
    // text is added to the message since many tests share this helper.
    EXPECT_EQ(sipMsgFS_Uri2SipUri(static_cast<FS_Uri *>(mRec), &u), sipRtn_OK) << text;
    return u;
  }

  static SipUri basicUri(const char *user, const char *host, uint16_t port = 0) {
    // Zeroing leaves bit_mask at 0, so no parameter counts as present, and keeps the display name
    // empty. A port of 0 stands for no port in the text. Tests then set just the fields they care
    // about, and must set the matching bit along with a parameter's value.
    SipUri u = {};
    u.mScheme = sipUriScheme_sip;
    snprintf(u.mUserInfo, sizeof(u.mUserInfo), "%s", user);
    u.mAddress.mHost.mType = sipHostType_Domain;
    snprintf(u.mAddress.mHost.mValue, sizeof(u.mAddress.mHost.mValue), "%s", host);
    u.mAddress.mPort = port;
    return u;
  }

  std::vector<char> mTextCopy;
  SipMsgHdrValue mRaw = {};
};

// ---------------------------------------------------------------------------------------------
// Known values

TEST_F(SipCnvtTest, StartLinesAndAddresses) {
  // One record serves all three lines below, so each conversion also has to replace what the one
  // before it left behind.
  SipStartLineValue sl;
  ASSERT_EQ(conv(sipMsgPDU_StartLine, "INVITE sip:bob@biloxi.com:5062;transport=tcp SIP/2.0", &sl),
            sipRtn_OK);
  EXPECT_EQ(sl.choice, SipStartLineValue_mRequest_chosen);
  EXPECT_EQ(sl.u.mRequest.mMethod, sipMethod_INVITE);
  EXPECT_EQ(sl.u.mRequest.bit_mask, 0);
  EXPECT_EQ(sl.u.mRequest.mUri.mScheme, sipUriScheme_sip);
  EXPECT_STREQ(sl.u.mRequest.mUri.mUserInfo, "bob");
  EXPECT_STREQ(sl.u.mRequest.mUri.mAddress.mHost.mValue, "biloxi.com");
  EXPECT_EQ(sl.u.mRequest.mUri.mAddress.mPort, 5062);
  // An exact comparison rather than a bit test: transport is marked present and nothing else is.
  EXPECT_EQ(sl.u.mRequest.mUri.bit_mask, SipUri_transport_present);
  EXPECT_EQ(sl.u.mRequest.mUri.mTransport, sipProtocol_tcp);

  // A method without a constant of its own is not refused: it becomes EXTENSION, with its name in
  // mExt and the ext bit telling readers that the name is valid.
  ASSERT_EQ(conv(sipMsgPDU_StartLine, "FOO sip:h SIP/2.0", &sl), sipRtn_OK);
  EXPECT_EQ(sl.u.mRequest.mMethod, sipMethod_EXTENSION);
  EXPECT_EQ(sl.u.mRequest.bit_mask, SipRequestLine_ext_present);
  EXPECT_STREQ(sl.u.mRequest.mExt, "FOO");

  ASSERT_EQ(conv(sipMsgPDU_StartLine, "SIP/2.0 180 Ringing", &sl), sipRtn_OK);
  EXPECT_EQ(sl.choice, SipStartLineValue_mResponse_chosen);
  EXPECT_EQ(sl.u.mResponse.mStatusCode, 180);
  EXPECT_STREQ(sl.u.mResponse.mReason, "Ringing");

  SipFromTo ft;
  // The typed host drops the square brackets of the IPv6 address and records the kind in mType
  // instead. The unknown parameter x=1 passes without setting a bit.
  ASSERT_EQ(conv(sipMsgPDU_From, "\"Bob B\" <sips:bob@[::1]:5061>;tag=a6c85cf;x=1", &ft),
            sipRtn_OK);
  EXPECT_STREQ(ft.mUri.mDisplayName, "Bob B");
  EXPECT_EQ(ft.mUri.mScheme, sipUriScheme_sips);
  EXPECT_EQ(ft.mUri.mAddress.mHost.mType, sipHostType_IPv6);
  EXPECT_STREQ(ft.mUri.mAddress.mHost.mValue, "::1");
  EXPECT_EQ(ft.bit_mask, SipFromTo_tag_present);
  EXPECT_STREQ(ft.mTag, "a6c85cf");
  ASSERT_EQ(conv(sipMsgPDU_To, "tel:+1-555;tag=1;tag=2", &ft), sipRtn_OK);
  EXPECT_EQ(ft.mUri.mScheme, sipUriScheme_tel);
  // The record still held "Bob B" from the value before, so the empty string shows that the
  // converter clears a display name that the new text does not have.
  EXPECT_STREQ(ft.mUri.mDisplayName, "");
  EXPECT_STREQ(ft.mTag, "2");  // a later tag replaces an earlier one

  SipContactValue c;
  // Fills the record with a pattern so that a field the converter forgets to set shows up. "*"
  // carries no URI at all, yet the URI fields must come out as unspecified and empty rather than
  // as leftovers.
  memset(&c, 0x5A, sizeof(c));
  ASSERT_EQ(conv(sipMsgPDU_Contact, "*", &c), sipRtn_OK);
  EXPECT_EQ(c.mSTAR, uTrue);
  EXPECT_EQ(c.bit_mask, 0);
  EXPECT_EQ(c.mUri.bit_mask, 0);
  EXPECT_EQ(c.mUri.mScheme, sipUriScheme_unspec);
  EXPECT_EQ(c.mUri.mAddress.mHost.mType, sipHostType_unspec);
  EXPECT_STREQ(c.mUri.mAddress.mHost.mValue, "");
  EXPECT_EQ(c.mUri.mAddress.mPort, 0);
  ASSERT_EQ(conv(sipMsgPDU_Contact, "<sip:a@h;lr>;q=0.5;expires=60;+sip.instance=\"<x>\"", &c),
            sipRtn_OK);
  EXPECT_EQ(c.mSTAR, uFalse);
  // The +sip.instance parameter is accepted but has no bit here, so the mask names q and expires
  // only. The lr inside the brackets belongs to the URI and lands in the URI's own mask.
  EXPECT_EQ(c.bit_mask, SipContactValue_q_present | SipContactValue_expires_present);
  EXPECT_FLOAT_EQ(c.mQ, 0.5f);
  EXPECT_EQ(c.mExpires, 60u);
  EXPECT_EQ(c.mUri.bit_mask, SipUri_lr_present);

  SipUri u;
  // The typed Route is a bare SipUri, so foo=1 behind the closing bracket leaves no trace in the
  // mask. The next value has no lr, which checks that the bit set here is cleared on reuse.
  ASSERT_EQ(conv(sipMsgPDU_Route, "<sip:p1.example.com;lr;method=INVITE>;foo=1", &u), sipRtn_OK);
  EXPECT_EQ(u.bit_mask, SipUri_lr_present | SipUri_method_present);
  ASSERT_EQ(conv(sipMsgPDU_RecRoute, "<sip:h;method=INVITE>", &u), sipRtn_OK);
  EXPECT_EQ(u.bit_mask, SipUri_method_present);
  EXPECT_EQ(u.mMethod, sipMethod_INVITE);
}

TEST_F(SipCnvtTest, UriParametersIntoTheirFields) {
  SipUri u = parseUri(
      "sip:+1@h;transport=sctp;user=phone;ttl=7;method=BYE;maddr=239.1.1.1;lr;orig;"
      "phone-context=+44;comp=sigcomp;iotl=homea;foo=bar;sigcomp-id=urn:uuid=\"1\"");
  // Ten bits for the ten known parameters in the text: transport, user, ttl, method, maddr, lr,
  // orig, phone-context, comp and iotl. The other two, foo and sigcomp-id, are passed over without
  // a bit.
  EXPECT_EQ(u.bit_mask, 0x3FF);
  EXPECT_EQ(u.mTransport, sipProtocol_sctp);
  EXPECT_STREQ(u.mUser, "phone");
  EXPECT_EQ(u.mTtl, 7u);
  EXPECT_EQ(u.mMethod, sipMethod_BYE);
  EXPECT_STREQ(u.mMaddr, "239.1.1.1");
  EXPECT_STREQ(u.mPhoneContext, "+44");
  EXPECT_STREQ(u.mIotl, "homea");
  u = parseUri("sip:h;transport=foo;user=dialstring");
  // An unknown transport is not an error when reading; it becomes unspec. The write side is
  // stricter and refuses to put out unspec as a transport.
  EXPECT_EQ(u.mTransport, sipProtocol_unspec);
  EXPECT_STREQ(u.mUser, "dialstring");
}

TEST_F(SipCnvtTest, ViaCSeqAndTheOtherHeaders) {
  SipViaValue v;
  ASSERT_EQ(conv(sipMsgPDU_Via,
                 "SIP/2.0/TLS pc33.atlanta.com:5061;branch=z9hG4bK776;rport;received=192.0.2.1;"
                 "maddr=m.x;ttl=3;ext=1",
                 &v),
            sipRtn_OK);
  EXPECT_EQ(v.mSentProtocol, sipProtocol_tls);
  EXPECT_STREQ(v.mSentBy.mHost.mValue, "pc33.atlanta.com");
  EXPECT_EQ(v.mSentBy.mPort, 5061);
  // Five bits for branch, rport, received, maddr and ttl; ext=1 adds none.
  EXPECT_EQ(v.bit_mask, 0x1F);
  EXPECT_STREQ(v.mBranch, "z9hG4bK776");
  // A bare rport, as a client sends it to ask for the port, sets the bit and leaves the number at
  // 0. The mask is therefore what separates "asked for" from "not there"; the next Via shows the
  // form with a number.
  EXPECT_EQ(v.mRPort, 0);
  EXPECT_STREQ(v.mReceived, "192.0.2.1");
  EXPECT_STREQ(v.mMaddr, "m.x");
  EXPECT_EQ(v.mTtl, 3u);
  ASSERT_EQ(conv(sipMsgPDU_Via, "SIP/2.0/UDP h;rport=5070", &v), sipRtn_OK);
  EXPECT_EQ(v.mRPort, 5070);
  EXPECT_EQ(v.mSentBy.mPort, 0);

  SipCSeqValue cs;
  ASSERT_EQ(conv(sipMsgPDU_CSeq, "314159 INVITE", &cs), sipRtn_OK);
  EXPECT_EQ(cs.mCount, 314159u);
  EXPECT_EQ(cs.mMethod, sipMethod_INVITE);
  EXPECT_EQ(cs.bit_mask, 0);
  // An unknown method name may have 32 characters; with 33 the value is refused instead of being
  // cut short.
  ASSERT_EQ(conv(sipMsgPDU_CSeq, "2 " + rep('X', 32), &cs), sipRtn_OK);
  EXPECT_EQ(cs.bit_mask, SipCSeqValue_ext_present);
  EXPECT_EQ(conv(sipMsgPDU_CSeq, "2 " + rep('X', 33), &cs), sipRtn_BuffOverflow);

  SipRAckValue ra;
  // The first number is the RSeq and the second the CSeq. The values differ widely, so swapping
  // them would be noticed.
  ASSERT_EQ(conv(sipMsgPDU_RAck, "776656 1 INVITE", &ra), sipRtn_OK);
  EXPECT_EQ(ra.mRSeq, 776656u);
  EXPECT_EQ(ra.mCSeq, 1u);
  EXPECT_EQ(ra.mMethod, sipMethod_INVITE);

  SipContTypeValue ct;
  ASSERT_EQ(conv(sipMsgPDU_ContType, "application/sdp;charset=x", &ct), sipRtn_OK);
  EXPECT_STREQ(ct.mType, "application");
  EXPECT_STREQ(ct.mSubType, "sdp");

  SipEventValue ev;
  ASSERT_EQ(conv(sipMsgPDU_Event, "presence.winfo;id=7;x=1", &ev), sipRtn_OK);
  // Only the part before the dot reaches mType, so "presence.winfo" and plain "presence" give the
  // same mType.
  EXPECT_STREQ(ev.mType, "presence");
  EXPECT_EQ(ev.bit_mask, SipEventValue_id_present);
  EXPECT_STREQ(ev.mID, "7");
  // The lower-case PDU constant is a separate one that fills the same typed record. No id in the
  // text means the bit from the previous value must be gone.
  ASSERT_EQ(conv(sipMsgPDU_event, "reg", &ev), sipRtn_OK);
  EXPECT_EQ(ev.bit_mask, 0u);

  SipSubStateValue ss;
  ASSERT_EQ(conv(sipMsgPDU_SubState, "terminated;reason=timeout;retry-after=30", &ss), sipRtn_OK);
  EXPECT_EQ(ss.mSubStateVal, sipSubStateVal_terminated);
  EXPECT_EQ(ss.mReason, sipEventReasonValue_timeout);
  EXPECT_EQ(ss.mRetryAfter, 30u);
  EXPECT_EQ(ss.bit_mask, SipSubStateValue_reason_present | SipSubStateValue_retryAfter_present);
  ASSERT_EQ(conv(sipMsgPDU_SubState, "waiting;reason=other;expires=5", &ss), sipRtn_OK);
  // An unknown state converts to nospec, and an unknown reason simply leaves its bit clear, while
  // the expires that follows is still read. Neither makes the whole value fail.
  EXPECT_EQ(ss.mSubStateVal, sipSubStateVal_nospec);
  EXPECT_EQ(ss.bit_mask, SipSubStateValue_expires_present);
  // A parameter outside the known ones is refused here, unlike in most other headers. It stands
  // last, and the parameters before it are already stored: the mask shows reason and expires
  // although the call failed. Callers must go by the return code, not by what the record holds.
  EXPECT_EQ(conv(sipMsgPDU_SubState, "active;expires=1;reason=giveup;foo=1", &ss),
            sipRtn_InternalErr);
  EXPECT_EQ(ss.bit_mask, SipSubStateValue_reason_present | SipSubStateValue_expires_present);

  SipDateValue d;
  ASSERT_EQ(conv(sipMsgPDU_Date, "Sat, 13 Nov 2010 23:29:00 GMT", &d), sipRtn_OK);
  EXPECT_EQ(d.mWkday, sipWkdayValue_Sat);
  EXPECT_EQ(d.mDay, 13u);
  EXPECT_EQ(d.mMonth, sipMonthValue_Nov);
  EXPECT_EQ(d.mYear, 2010u);
  EXPECT_EQ(d.mTime.mOclock, 23u);
  EXPECT_EQ(d.mTime.mMinute, 29u);

  SipReasonValue r;
  // The pattern makes sure that a Reason without parameters really clears its mask instead of
  // happening to find zero there.
  memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(conv(sipMsgPDU_Reason, "SIP", &r), sipRtn_OK);
  EXPECT_EQ(r.bit_mask, 0u);
  EXPECT_EQ(r.mReasonProtocol.u.mBasicProtocol, sipReasonBasicProt_SIP);
  ASSERT_EQ(conv(sipMsgPDU_Reason, "Q.850;cause=16;text=\"Normal\";x=y", &r), sipRtn_OK);
  EXPECT_EQ(r.mReasonProtocol.choice, SipReasonProtocol_mBasicProtocol_chosen);
  EXPECT_EQ(r.mReasonProtocol.u.mBasicProtocol, sipReasonBasicProt_Q850);
  EXPECT_EQ(r.bit_mask, SipReasonValue_cause_present | SipReasonValue_text_present);
  EXPECT_EQ(r.mProtocolCause, 16u);
  EXPECT_STREQ(r.mReasonText, "Normal");
  // A protocol outside the basic set goes into the other arm of the union as text, so choice has
  // to be read before either arm.
  ASSERT_EQ(conv(sipMsgPDU_Reason, "preemption;cause=1", &r), sipRtn_OK);
  EXPECT_EQ(r.mReasonProtocol.choice, SipReasonProtocol_mOtherProtocol_chosen);
  EXPECT_STREQ(r.mReasonProtocol.u.mOtherProtocol, "preemption");
}

// The RFC 3261 examples (22.4 and 25.1 style) with the AKA and extension parameters.
TEST_F(SipCnvtTest, DigestChallengeAndCredentials) {
  SipDigestChallenge ch;
  ASSERT_EQ(conv(sipMsgPDU_WwwAuthenticate,
                 "Digest realm=\"biloxi.com\", qop=\"auth,auth-int\", "
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", stale=FALSE, algorithm=MD5, "
                 "ik=\"0123\", ck=\"4567\", foo=bar, domain=\"sip:a\"",
                 &ch),
            sipRtn_OK);
  EXPECT_STREQ(ch.mRealm, "biloxi.com");
  EXPECT_STREQ(ch.mNonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  EXPECT_STREQ(ch.mOpaque, "5ccc069c403ebaf9f0171e9517f40e41");
  // The stale parameter is present with the value FALSE, so its bit is set while the field is
  // uFalse; the two must not be confused.
  EXPECT_EQ(ch.mIsStale, uFalse);
  EXPECT_EQ(ch.mAlgorithm, digestAlg_MD5);
  EXPECT_EQ(ch.mQops.mNum, 2);
  EXPECT_EQ(ch.mQops.mQop[0], digestQop_auth);
  EXPECT_EQ(ch.mQops.mQop[1], digestQop_auth_int);
  EXPECT_STREQ(ch.mIK, "0123");
  EXPECT_STREQ(ch.mDomain, "sip:a");
  // Seven bits match opaque, stale, algorithm, qop, ik, ck and domain. Realm and nonce are
  // mandatory, so a successful conversion already vouches for them, and foo is skipped.
  EXPECT_EQ(ch.bit_mask, 0x7F);

  // Three qop values meet room for two. They are kept in the order of the text, so auth-int comes
  // first here, and the surplus is dropped without an error.
  ASSERT_EQ(conv(sipMsgPDU_ProxyAuthenticate,
                 "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth,auth\", "
                 "algorithm=AKAv1-MD5",
                 &ch),
            sipRtn_OK);
  EXPECT_EQ(ch.mQops.mNum, 2);  // the third is not kept
  EXPECT_EQ(ch.mQops.mQop[0], digestQop_auth_int);
  EXPECT_EQ(ch.mAlgorithm, digestAlg_AKAv1_MD5);

  SipDigestCredential cr;
  ASSERT_EQ(conv(sipMsgPDU_Authorization,
                 "Digest username=\"bob\", realm=\"biloxi.com\", "
                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"sip:bob@biloxi.com\", "
                 "qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                 "response=\"6629fae49393a05397450978507c4ef1\", "
                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", integrity-protected=\"yes\", "
                 "auts=\"AB==\", algorithm=MD5-sess, x=y",
                 &cr),
            sipRtn_OK);
  EXPECT_STREQ(cr.mUserName, "bob");
  EXPECT_STREQ(cr.mRealm, "biloxi.com");
  EXPECT_STREQ(cr.mDigestUri, "sip:bob@biloxi.com");
  EXPECT_EQ(cr.mQoP, digestQop_auth);
  // The nonce count stays text, because its leading zeros are part of what the digest is computed
  // over and a number would lose them.
  EXPECT_STREQ(cr.mNonceCount, "00000001");
  EXPECT_STREQ(cr.mCnonce, "0a4f113b");
  EXPECT_STREQ(cr.mResponse, "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(cr.mIntegrityProtected, uTrue);
  EXPECT_STREQ(cr.mAuts, "AB==");
  EXPECT_EQ(cr.mAlgorithm, digestAlg_MD5_sess);
  // Ten bits cover the known parameters apart from username and realm, which are mandatory; x=y
  // leaves none.
  EXPECT_EQ(cr.bit_mask, 0x3FF);
}

// ---------------------------------------------------------------------------------------------
// Refusals: each on a record allocated at its exact size, so that a write past a field or the
// record is caught.

struct BadCase {
  // Selects the codec PDU, the converter and the exact size of the output record, all in one.
  SipMsgPDU pdu;
  std::string text;
  SipRtn rc;
};

TEST_F(SipCnvtTest, LimitsRepeatsAndSchemesRefused) {
  const std::string s = "sip:";
  // The first group pairs the longest text that fits with one a character longer, because a field
  // also needs room for its NUL: a tag of kSipTagSize - 1 characters fits, kSipTagSize does not.
  // Reason answers an overlong text or protocol with sipRtn_DecodeErr where the others give
  // sipRtn_BuffOverflow. Repeats are refused with sipRtn_Already, unlike a tag in To, where the
  // later one wins. Algorithm names are matched by case, so "md5" is turned down although "MD5" is
  // known.
  const BadCase cases[] = {
      // Exactly at the field, and one character over.
      {sipMsgPDU_From, "<sip:h>;tag=" + rep('t', kSipTagSize - 1), sipRtn_OK},
      {sipMsgPDU_From, "<sip:h>;tag=" + rep('t', kSipTagSize), sipRtn_BuffOverflow},
      {sipMsgPDU_CallId, rep('c', kSipCallIdSize - 1), sipRtn_OK},
      {sipMsgPDU_CallId, rep('c', kSipCallIdSize), sipRtn_BuffOverflow},
      {sipMsgPDU_To, "\"" + rep('d', 128) + "\" <sip:h>", sipRtn_OK},
      {sipMsgPDU_To, "\"" + rep('d', 129) + "\" <sip:h>", sipRtn_BuffOverflow},
      {sipMsgPDU_To, rep('d', 129) + " <sip:h>", sipRtn_BuffOverflow},
      {sipMsgPDU_To, "sip:" + rep('u', 128) + "@h", sipRtn_OK},
      {sipMsgPDU_To, "sip:" + rep('u', 129) + "@h", sipRtn_BuffOverflow},
      {sipMsgPDU_Route, "<sip:" + rep('h', 64) + ">", sipRtn_OK},
      {sipMsgPDU_Route, "<sip:" + rep('h', 65) + ">", sipRtn_BuffOverflow},
      {sipMsgPDU_Route, "<sip:h;maddr=" + rep('m', 65) + ">", sipRtn_BuffOverflow},
      {sipMsgPDU_Route, "<sip:h;user=" + rep('m', 129) + ">", sipRtn_BuffOverflow},
      {sipMsgPDU_Route, "<sip:h;iotl=" + rep('m', 65) + ">", sipRtn_BuffOverflow},
      {sipMsgPDU_Route, "<tel:1;phone-context=" + rep('m', 129) + ">", sipRtn_BuffOverflow},
      {sipMsgPDU_Event, rep('e', 32), sipRtn_OK},
      {sipMsgPDU_Event, rep('e', 33), sipRtn_BuffOverflow},
      {sipMsgPDU_Event, "reg;id=" + rep('i', 129), sipRtn_BuffOverflow},
      {sipMsgPDU_ContType, rep('t', 33) + "/sdp", sipRtn_BuffOverflow},
      {sipMsgPDU_ContType, "application/" + rep('t', 33), sipRtn_BuffOverflow},
      {sipMsgPDU_StartLine, rep('M', 33) + " sip:h SIP/2.0", sipRtn_BuffOverflow},
      {sipMsgPDU_StartLine, "SIP/2.0 200 " + rep('r', 129), sipRtn_BuffOverflow},
      {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=" + rep('b', 129), sipRtn_BuffOverflow},
      {sipMsgPDU_Via, "SIP/2.0/UDP " + rep('h', 65), sipRtn_BuffOverflow},
      {sipMsgPDU_Reason, "SIP;text=\"" + rep('r', 127) + "\"", sipRtn_OK},
      {sipMsgPDU_Reason, "SIP;text=\"" + rep('r', 128) + "\"", sipRtn_DecodeErr},
      {sipMsgPDU_Reason, rep('p', 63) + ";cause=1", sipRtn_OK},
      {sipMsgPDU_Reason, rep('p', 64) + ";cause=1", sipRtn_DecodeErr},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"" + rep('r', 65) + "\", nonce=\"n\"",
       sipRtn_BuffOverflow},
      {sipMsgPDU_Authorization, "Digest username=\"" + rep('u', 129) + "\", realm=\"r\"",
       sipRtn_BuffOverflow},
      // A parameter with a field of its own, twice.
      {sipMsgPDU_Contact, "<sip:h>;q=0.5;q=0.7", sipRtn_Already},
      {sipMsgPDU_Contact, "<sip:h>;expires=1;expires=2", sipRtn_Already},
      {sipMsgPDU_Route, "<sip:h;transport=udp;transport=tcp>", sipRtn_Already},
      {sipMsgPDU_Route, "<sip:h;lr;lr>", sipRtn_Already},
      {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=a;branch=b", sipRtn_Already},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", opaque=\"a\", opaque=\"b\"",
       sipRtn_Already},
      {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\", cnonce=\"a\", cnonce=\"b\"",
       sipRtn_Already},
      // Schemes, versions, mandatory parameters, algorithms.
      {sipMsgPDU_StartLine, "INVITE http://h/x SIP/2.0", sipRtn_NotSupport},
      {sipMsgPDU_StartLine, "INVITE sip:h SIP/2.1", sipRtn_NotSupport},
      {sipMsgPDU_StartLine, "SIP/2.1 200 OK", sipRtn_NotSupport},
      {sipMsgPDU_Contact, "<mailto:a@h>", sipRtn_NotSupport},
      {sipMsgPDU_Contact, "mailto:a@h", sipRtn_NotSupport},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\"", sipRtn_DecodeErr},
      {sipMsgPDU_WwwAuthenticate, "Digest nonce=\"n\"", sipRtn_DecodeErr},
      {sipMsgPDU_Authorization, "Digest username=\"u\"", sipRtn_DecodeErr},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
       sipRtn_NotSupport},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", algorithm=md5",
       sipRtn_NotSupport},
      {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth,tok\"",
       sipRtn_NotSupport},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(std::string(STR_SipMsgPDU(c.pdu)) + ": " + c.text);
    unsigned size = sipMsgUtilValueSize(c.pdu);
    // Allocated on the heap at the exact size and left uninitialised, so a memory checker can see
    // a write beyond the end as well as a use of a field never set.
    std::unique_ptr<char[]> rec(new char[size]);
    EXPECT_EQ(conv(c.pdu, c.text, rec.get(), size), c.rc);
  }
}

// Expires and Content-Length: 1*DIGIT within 32 bits, white space around allowed; anything
// else refused with the record untouched and a line naming the value, never wrapped or read
// as 0.
TEST_F(SipCnvtTest, NumbersAreDigitsWithin32Bits) {
  struct {
    std::string text;
    SipRtn rc;
    uint32_t value;
  } const cases[] = {
      {"12", sipRtn_OK, 12},
      {"0", sipRtn_OK, 0},
      {"3600", sipRtn_OK, 3600},
      {" 12", sipRtn_OK, 12},
      {"12\t ", sipRtn_OK, 12},
      {"0000000000000000000000000000012", sipRtn_OK, 12},
      {"4294967295", sipRtn_OK, 0xFFFFFFFFu},
      {"4294967296", sipRtn_DecodeErr, 0},
      {"99999999999999999999", sipRtn_DecodeErr, 0},
      {"-999", sipRtn_DecodeErr, 0},
      {"-1", sipRtn_DecodeErr, 0},
      {"+12", sipRtn_DecodeErr, 0},
      {"abc", sipRtn_DecodeErr, 0},
      {"42xyz", sipRtn_DecodeErr, 0},
      {"1 2", sipRtn_DecodeErr, 0},
      {"", sipRtn_DecodeErr, 0},
      {"  ", sipRtn_DecodeErr, 0},
      {rep('9', 33), sipRtn_BuffOverflow, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    for (SipMsgPDU pdu : {sipMsgPDU_Expires, sipMsgPDU_ContLength}) {
      // None of the expected values is 7, so finding 7 after a refusal proves that the output was
      // not touched.
      uint32_t v = 7;
      // A new capture for each conversion, so that a line logged by an earlier case cannot satisfy
      // the check below.
      qtest::LogCapture log;
      EXPECT_EQ(conv(pdu, c.text, &v), c.rc);
      EXPECT_EQ(v, c.rc == sipRtn_OK ? c.value : 7u);
      if (c.rc == sipRtn_DecodeErr) {
        EXPECT_TRUE(log.has("sipMsgFS_Value2UInt : invalid number(" + c.text + ")")) << log.text();
      }
    }
    // The same text again, now straight into the number converter without the dispatch by PDU, to
    // show that the refusals are its own and hold for direct callers too.
    SipMsgHdrValue raw{const_cast<char *>(c.text.data()), static_cast<uint32_t>(c.text.size())};
    unsigned int v = 7;
    EXPECT_EQ(sipMsgFS_Value2UInt(&raw, &v), c.rc);
    EXPECT_EQ(v, c.rc == sipRtn_OK ? c.value : 7u);
  }
}

TEST_F(SipCnvtTest, RecordCheckComesFirst) {
  SipFromTo ft;
  // Decodes a good value first, so each refusal below can only come from the argument that was
  // spoilt.
  ASSERT_EQ(dec("<sip:h>", FS_FromTo_PDU), uTrue);
  // The size has to match exactly: a record one byte larger is refused just like one a byte too
  // small, which catches callers passing the wrong type.
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_To, mRec, &ft, sizeof(ft) - 1), sipRtn_BadArg);
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_To, mRec, &ft, sizeof(ft) + 1), sipRtn_BadArg);
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_To, mRec, nullptr, sizeof(ft)), sipRtn_InvalParam);
  // Zero and sipMsgPDU_Max lie just outside the valid kinds on either side and are refused as
  // internal errors, not as bad parameters.
  EXPECT_EQ(sipMsgFS_Value2SipValue(static_cast<SipMsgPDU>(0), mRec, &ft, sizeof(ft)),
            sipRtn_InternalErr);
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_Max, mRec, &ft, sizeof(ft)), sipRtn_InternalErr);
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_To, nullptr, &ft, sizeof(ft)), sipRtn_InvalParam);
  // The unspoilt call succeeds with the same record and output, which confirms that the refusals
  // above were not due to the data.
  EXPECT_EQ(sipMsgFS_Value2SipValue(sipMsgPDU_To, mRec, &ft, sizeof(ft)), sipRtn_OK);
  // Here ft only lends a non-null address; what is checked is that the stated size belongs to the
  // PDU.
  EXPECT_EQ(sipMsgUtilCheckValue(sipMsgPDU_CallId, &ft, sizeof(SipCallIdValue)), sipRtn_OK);
  EXPECT_EQ(sipMsgUtilCheckValue(sipMsgPDU_Route, &ft, sizeof(SipUri)), sipRtn_OK);
  EXPECT_EQ(sipMsgFS_UriAddr2SipUri(nullptr, &ft.mUri), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgFS_Uri2SipUri(static_cast<FS_Uri *>(mRec), nullptr), sipRtn_InvalParam);
}

// Choices and enumeration values the grammar never gives are refused, not read as others.
TEST_F(SipCnvtTest, ForeignChoicesAreInternalErrors) {
  FS_Method m = {};
  SipMethod sm;
  // The records are built by hand because the codec would not produce such values. A choice
  // outside the union gives sipRtn_InternalErr, while a valid choice with an unknown method number
  // gives sipRtn_NotSupport.
  m.choice = 3;
  EXPECT_EQ(sipMsgFS_Method2SipMethod(&m, &sm), sipRtn_InternalErr);
  m.choice = FS_Method_mBaseMethod_chosen;
  m.u.mBaseMethod = static_cast<FS_BaseMethod>(18);
  EXPECT_EQ(sipMsgFS_Method2SipMethod(&m, &sm), sipRtn_NotSupport);
  // The grammar knows this method but the typed enumeration has no constant for it, so it is
  // mapped to EXTENSION instead of being refused.
  m.u.mBaseMethod = FS_BM_COMET;
  EXPECT_EQ(sipMsgFS_Method2SipMethod(&m, &sm), sipRtn_OK);
  EXPECT_EQ(sm, sipMethod_EXTENSION);
  FS_Trsp t = {};
  SipProtocol p;
  t.choice = FS_Trsp_mBasicTrsp_chosen;
  t.u.mBasicTrsp = static_cast<FS_BasicTrsp>(4);
  EXPECT_EQ(sipMsgFS_Trsp2SipProtocol(&t, &p), sipRtn_InternalErr);
  t.choice = 0;
  EXPECT_EQ(sipMsgFS_Trsp2SipProtocol(&t, &p), sipRtn_InternalErr);
  FS_Host h = {};
  SipHost sh;
  h.choice = 4;
  EXPECT_EQ(sipMsgFS_Host2SipHost(&h, &sh), sipRtn_InternalErr);
  // This converter returns the scheme itself and has no return code, so unspec is its only way to
  // report a value it does not know.
  EXPECT_EQ(sipMsgFS_SipBaseScheme2SipScheme(static_cast<FS_SipBaseScheme>(9)),
            sipUriScheme_unspec);

  // A challenge parameter of an unknown kind, and a qop value beyond the basic two.
  ASSERT_EQ(dec("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", FS_DigestChallenge_PDU), uTrue);
  // The record of a list type is a pointer to its first node, hence the extra level of
  // indirection.
  FS_DigestChallenge_ *head = *static_cast<FS_DigestChallenge_ **>(mRec);
  SipDigestChallenge ch;
  // The nodes follow the order of the text: realm, nonce, then qop two steps on. Changing the
  // order in the decoded string would make this reach into the wrong union arm.
  head->next->next->value.u.mQopOptions.mQopValList->value.u.mBasicQopVal =
      static_cast<FS_BasicQopVal>(2);
  EXPECT_EQ(sipMsgFS_DigestChallenge2SipDigestChallenge(&head, &ch), sipRtn_InternalErr);
  EXPECT_EQ(ch.mQops.mNum, 0);
  head->value.choice = 11;
  EXPECT_EQ(sipMsgFS_DigestChallenge2SipDigestChallenge(&head, &ch), sipRtn_InternalErr);
  // An empty list is a decode error and not an internal one: it is treated like any challenge that
  // lacks the mandatory realm and nonce.
  FS_DigestChallenge_ *none = nullptr;
  EXPECT_EQ(sipMsgFS_DigestChallenge2SipDigestChallenge(&none, &ch), sipRtn_DecodeErr);
}

// ---------------------------------------------------------------------------------------------
// Typed URI into URI records

TEST_F(SipCnvtTest, UriFormsAndParameterOrder) {
  SipUri u = basicUri("bob", "biloxi.com");
  EXPECT_EQ(uriText(u), "sip:bob@biloxi.com");
  // The last argument says that header parameters will follow. A bare URI would then leave open
  // whether they belong to it or to the header, so it is put in angle brackets.
  EXPECT_EQ(uriText(u, false, uTrue), "<sip:bob@biloxi.com>");
  u.mAddress.mPort = 5060;
  // A port is written whenever it is not 0, even where it is the default one for SIP.
  EXPECT_EQ(uriText(u), "sip:bob@biloxi.com:5060");
  u.mAddress.mPort = 0;
  u.mScheme = sipUriScheme_unspec;
  // A scheme left unspecified is written as sip.
  EXPECT_EQ(uriText(u), "sip:bob@biloxi.com");
  u.mScheme = sipUriScheme_pres;
  EXPECT_EQ(uriText(u), "pres:bob@biloxi.com");
  u.mScheme = sipUriScheme_sip;
  snprintf(u.mDisplayName, sizeof(u.mDisplayName), "Bob");
  // A display name is always quoted and forces the angle brackets, with no space between the two.
  EXPECT_EQ(uriText(u), "\"Bob\"<sip:bob@biloxi.com>");
  EXPECT_EQ(uriText(u, true), "sip:bob@biloxi.com");  // request-URI: never a display name

  SipUri lr = basicUri("", "p.x");
  lr.bit_mask = SipUri_lr_present;
  // A URI parameter alone is enough to bring in the brackets in header form, since without them lr
  // would read as a parameter of the header. A request line has no such doubt, so the second form
  // stays bare. The empty user also drops the "@".
  EXPECT_EQ(uriText(lr), "<sip:p.x;lr>");
  EXPECT_EQ(uriText(lr, true), "sip:p.x;lr");

  SipUri all = basicUri("+1", "h");
  all.mAddress.mHost.mType = sipHostType_IPv6;
  // The typed host holds the address without square brackets; the writer adds them because of
  // mType.
  snprintf(all.mAddress.mHost.mValue, 65, "::1");
  all.bit_mask = 0x3FF;
  all.mTransport = sipProtocol_tcp;
  snprintf(all.mUser, sizeof(all.mUser), "phone");
  all.mTtl = 5;
  all.mMethod = sipMethod_INVITE;
  snprintf(all.mMaddr, sizeof(all.mMaddr), "239.0.0.1");
  snprintf(all.mPhoneContext, sizeof(all.mPhoneContext), "+44");
  snprintf(all.mIotl, sizeof(all.mIotl), "homea");
  // The writer has a fixed order of its own, which callers cannot influence: comp comes last,
  // after iotl, wherever it stood in a text that was read.
  const std::string full =
      "sip:+1@[::1];transport=tcp;user=phone;ttl=5;method=INVITE;maddr=239.0.0.1;lr;orig;"
      "phone-context=+44;iotl=homea;comp=sigcomp";
  EXPECT_EQ(uriText(all, true), full);
  // What is written reads back as the same record.
  SipUri back = parseUri("<" + full + ">");
  EXPECT_EQ(back.bit_mask, all.bit_mask);
  EXPECT_STREQ(back.mUser, "phone");
  EXPECT_STREQ(back.mMaddr, "239.0.0.1");
  EXPECT_EQ(back.mAddress.mHost.mType, sipHostType_IPv6);

  SipUri ip = basicUri("a", "h");
  ip.bit_mask = SipUri_user_present;
  snprintf(ip.mUser, sizeof(ip.mUser), "ip");
  EXPECT_EQ(uriText(ip), "<sip:a@h;user=ip>");
  EXPECT_STREQ(parseUri("<sip:a@h;user=ip>").mUser, "ip");
}

TEST_F(SipCnvtTest, DecodedUriChangedInPlace) {
  std::string out;
  SipUri u = basicUri("a", "b");
  u.bit_mask = SipUri_transport_present;
  u.mTransport = sipProtocol_tcp;
  // Only transport is marked present in u. So maddr is removed, foo is unknown to the typed record
  // and stays, and transport is rewritten at its own place from udp to tcp.
  ASSERT_EQ(changeUri("sip:a@b;maddr=m.x;foo=bar;transport=udp", u, &out), sipRtn_OK);
  EXPECT_EQ(out, "sip:a@b;foo=bar;transport=tcp");

  // Every typed parameter rewritten where it stood, none appended again; headers survive.
  SipUri v = parseUri("<sip:a@b;lr;ttl=1;x;transport=udp;user=phone?h=1>");
  v.mTtl = 9;
  v.mTransport = sipProtocol_sctp;
  ASSERT_EQ(changeUri("<sip:a@b;lr;ttl=1;x;transport=udp;user=phone?h=1>", v, &out), sipRtn_OK);
  EXPECT_EQ(out, "<sip:a@b;lr;ttl=9;x;transport=sctp;user=phone?h=1>");
  // A cleared one is unlinked, a new one appended at the tail.
  v.bit_mask = SipUri_ttl_present | SipUri_orig_present;
  ASSERT_EQ(changeUri("<sip:a@b;lr;ttl=1;x;transport=udp;user=phone?h=1>", v, &out), sipRtn_OK);
  // The bits for lr, transport and user are now clear, so those three go. ttl keeps its place with
  // the 9 set earlier, and orig, which the text did not have, is added behind x.
  EXPECT_EQ(out, "<sip:a@b;ttl=9;x;orig?h=1>");
  // Nothing left: no parameter list at all.
  v.bit_mask = 0;
  ASSERT_EQ(changeUri("<sip:a@b;lr>", v, &out), sipRtn_OK);
  EXPECT_EQ(out, "<sip:a@b>");
  // A URI of another scheme is replaced whole.
  ASSERT_EQ(changeUri("<urn:x:y>", basicUri("", "h"), &out), sipRtn_OK);
  EXPECT_EQ(out, "<sip:h>");

  // Reading accepts sigcomp-id and passes over it, but an in-place update meets it as a kind it
  // cannot handle and refuses the whole change instead of dropping the parameter.
  EXPECT_EQ(changeUri("sip:a@b;sigcomp-id=urn:uuid=\"1\"", u, &out), sipRtn_UnknownType);
}

TEST_F(SipCnvtTest, UriAddressKeepsItsBrackets) {
  // A To value decoded bare and changed to carry a tag goes into angle brackets.
  ASSERT_EQ(dec("sip:bob@h", FS_FromTo_PDU), uTrue);
  auto *ft = static_cast<FS_FromTo *>(mRec);
  SipUri u = basicUri("bob", "h");
  // Without header parameters to follow, a bare URI stays bare. The same record is then written
  // again with the flag set, which moves the address into the bracketed form.
  ASSERT_EQ(sipMsgSipUri2FS_UriAddr(&u, mArena.data(), &ft->mUriAddr, uFalse), sipRtn_OK);
  EXPECT_EQ(encodeAs(FS_FromTo_PDU, ft), "sip:bob@h");
  ASSERT_EQ(sipMsgSipUri2FS_UriAddr(&u, mArena.data(), &ft->mUriAddr, uTrue), sipRtn_OK);
  EXPECT_EQ(encodeAs(FS_FromTo_PDU, ft), "<sip:bob@h>");
  // Once in brackets, a changed value stays in them; a decoded display name is dropped.
  ASSERT_EQ(dec("\"Bob\" <sip:bob@h;lr>;tag=1", FS_FromTo_PDU), uTrue);
  ft = static_cast<FS_FromTo *>(mRec);
  // The flag is uFalse, yet the brackets stay, because the update never goes back from the
  // bracketed form. The lr goes since u has no bits set, while the tag survives as it lies outside
  // the address being changed.
  ASSERT_EQ(sipMsgSipUri2FS_UriAddr(&u, mArena.data(), &ft->mUriAddr, uFalse), sipRtn_OK);
  EXPECT_EQ(encodeAs(FS_FromTo_PDU, ft), "<sip:bob@h>;tag=1");
  // Route and Record-Route: always in brackets.
  ASSERT_EQ(dec("<sip:p>", FS_RouteValue_PDU), uTrue);
  auto *rt = static_cast<FS_RouteValue *>(mRec);
  // This variant takes no flag, as a Route value may never appear bare.
  ASSERT_EQ(sipMsgSipUri2FS_UriAddrHdrParam(&u, mArena.data(), &rt->mUriAddr), sipRtn_OK);
  EXPECT_EQ(encodeAs(FS_RouteValue_PDU, rt), "<sip:bob@h>");
  // A Contact without parameters but with lr in its URI.
  ASSERT_EQ(dec("sip:c@h", FS_ContactValue_PDU), uTrue);
  auto *ct = static_cast<FS_ContactValue *>(mRec);
  u.bit_mask = SipUri_lr_present;
  // The flag says that no header parameters follow, so here the lr bit alone moves a bare Contact
  // into brackets.
  ASSERT_EQ(sipMsgSipUri2FS_UriAddr(&u, mArena.data(), &ct->u.mContactAddr.mUriAddr, uFalse),
            sipRtn_OK);
  EXPECT_EQ(encodeAs(FS_ContactValue_PDU, ct), "<sip:bob@h;lr>");
}

TEST_F(SipCnvtTest, UriWriteRefusals) {
  FS_Uri rec;
  SipUri u = basicUri("a", "h");
  memset(&rec, 0, sizeof(rec));
  // Each null argument is refused before anything is written, so one cleared record can serve all
  // four calls.
  EXPECT_EQ(sipMsgSipUri2FS_Uri(nullptr, mArena.data(), &rec, uFalse), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSipUri2FS_Uri(&u, mArena.data(), nullptr, uFalse), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgReqUri2FS_Uri(nullptr, mArena.data(), &rec, uFalse), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSipUri2FS_UriAddr(&u, mArena.data(), nullptr, uFalse), sipRtn_InvalParam);

  struct {
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // single aspect of an otherwise valid URI.
    void (*change)(SipUri *);
    SipRtn rc;
  } const cases[] = {
      {[](SipUri *x) { x->mAddress.mHost.mType = sipHostType_unspec; }, sipRtn_InvalParam},
      {[](SipUri *x) { x->mAddress.mHost.mType = static_cast<SipHostType>(9); },
       sipRtn_UnknownType},
      {[](SipUri *x) {
         // The present bit promises a parameter, but unspec has no text form. The writer refuses
         // instead of leaving the parameter out, and method=EXTENSION below is handled the same
         // way.
         x->bit_mask = SipUri_transport_present;
         x->mTransport = sipProtocol_unspec;
       },
       sipRtn_UnknownType},
      {[](SipUri *x) {
         x->bit_mask = SipUri_method_present;
         x->mMethod = sipMethod_EXTENSION;
       },
       sipRtn_UnknownType},
      {[](SipUri *x) { memset(x->mDisplayName, 'd', sizeof(x->mDisplayName)); },
       sipRtn_BuffOverflow},
      {[](SipUri *x) { memset(x->mUserInfo, 'u', sizeof(x->mUserInfo)); }, sipRtn_BuffOverflow},
      {[](SipUri *x) {
         x->bit_mask = SipUri_maddr_present;
         memset(x->mMaddr, 'm', sizeof(x->mMaddr));
       },
       sipRtn_BuffOverflow},
  };
  for (const auto &c : cases) {
    // Works on a fresh copy, so the damage done by one case does not carry over. The three memset
    // cases fill a field to its last byte and leave no NUL, and the writer has to stop at the end
    // of the field.
    SipUri v = u;
    c.change(&v);
    memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(sipMsgSipUri2FS_Uri(&v, mArena.data(), &rec, uFalse), c.rc);
  }

  FS_DisplayName dn;
  // The limit for this helper is 256 characters, well above the 128 that a decoded display name
  // may have, so it is checked apart from the typed URI.
  EXPECT_EQ(sipMsgStr2FS_DisplayName(rep('d', 256).c_str(), mArena.data(), &dn), sipRtn_OK);
  EXPECT_EQ(dn.choice, FS_DisplayName_mQStr_chosen);
  EXPECT_EQ(dn.u.mQStr.length, 256);
  EXPECT_EQ(sipMsgStr2FS_DisplayName(rep('d', 257).c_str(), mArena.data(), &dn),
            sipRtn_BuffOverflow);

  // No room in the arena.
  std::vector<char> tiny(64 + 8);
  // The arena's own bookkeeping also has to fit into these 72 bytes, so the 100-character user
  // value set below cannot be stored.
  ASSERT_EQ(genSlistInit(tiny.data(), static_cast<uint32_t>(tiny.size()), 0), uTrue);
  SipUri big = u;
  big.bit_mask = SipUri_user_present;
  memset(big.mUser, 'x', 100);
  // At 100 characters and properly terminated, the value is within its field's limit. The refusal
  // therefore comes from lack of room and is told apart by sipRtn_NotAlloc.
  big.mUser[100] = '\0';
  memset(&rec, 0, sizeof(rec));
  EXPECT_EQ(sipMsgSipUri2FS_Uri(&big, tiny.data(), &rec, uFalse), sipRtn_NotAlloc);
}

// ---------------------------------------------------------------------------------------------
// The RFC flows: every typed value converts; every URI goes back to its text in place, and
// through the fresh form reads back as the same record.

class SipCnvtFlowTest : public SipCnvtTest {
 protected:
  static bool sameUri(const SipUri &a, const SipUri &b) {
    // Parameters are compared by mask only, not by value. Their values are covered by the in-place
    // check in the test below, which compares the complete encoded text.
    return a.mScheme == b.mScheme && strcmp(a.mUserInfo, b.mUserInfo) == 0 &&
           a.mAddress.mHost.mType == b.mAddress.mHost.mType &&
           strcmp(a.mAddress.mHost.mValue, b.mAddress.mHost.mValue) == 0 &&
           a.mAddress.mPort == b.mAddress.mPort && a.bit_mask == b.bit_mask &&
           strcmp(a.mDisplayName, b.mDisplayName) == 0;
  }

  // The length of the URI text of a bare value: the value encoded without its parameters.
  size_t bareUriLen(SipMsgPDU pdu, void *rec) {
    uint8_t *bits;
    // The present bits lie in a different record for each kind. The last branch takes everything
    // else as From or To, so a kind with another layout must not be passed in.
    if (pdu == sipMsgPDU_Contact)
      bits = &static_cast<FS_ContactValue *>(rec)->u.mContactAddr.bit_mask;
    else if (pdu == sipMsgPDU_Route)
      bits = &static_cast<FS_RouteValue *>(rec)->bit_mask;
    else if (pdu == sipMsgPDU_RecRoute)
      bits = &static_cast<FS_RecRouteValue *>(rec)->bit_mask;
    else
      bits = &static_cast<FS_FromTo *>(rec)->bit_mask;
    // With the mask at zero the encoder leaves out the header parameters and only the URI remains.
    // The mask is put back before returning because the caller goes on to update and encode the
    // same record.
    uint8_t keep = *bits;
    *bits = 0;
    size_t n = encodeAs(codecPdu(pdu), rec).size();
    *bits = keep;
    return n;
  }

  // The URI address of a decoded value, its header-parameter flag, and its display name made
  // quoted (the form the typed side writes).
  FS_UriAddr *uriAddrOf(SipMsgPDU pdu, void *rec, Boolean *hdrParam) {
    // Stays null for kinds without a URI address, such as Via or CSeq, and the caller takes that
    // as "nothing to write back".
    FS_UriAddr *ua = nullptr;
    if (pdu == sipMsgPDU_To || pdu == sipMsgPDU_From) {
      auto *ft = static_cast<FS_FromTo *>(rec);
      ua = &ft->mUriAddr;
      *hdrParam = (ft->bit_mask & FS_FromTo_mFromToPrmList_present) ? uTrue : uFalse;
    } else if (pdu == sipMsgPDU_Contact) {
      auto *c = static_cast<FS_ContactValue *>(rec);
      // The "*" form has no address, so reading the other union arm would be wrong.
      if (c->choice != FS_ContactValue_mContactAddr_chosen) return nullptr;
      ua = &c->u.mContactAddr.mUriAddr;
      *hdrParam = (c->u.mContactAddr.bit_mask & FS_ContactAddr_mPrmsList_present) ? uTrue : uFalse;
    } else if (pdu == sipMsgPDU_Route) {
      ua = &static_cast<FS_RouteValue *>(rec)->mUriAddr;
      *hdrParam = uTrue;
    } else if (pdu == sipMsgPDU_RecRoute) {
      ua = &static_cast<FS_RecRouteValue *>(rec)->mUriAddr;
      *hdrParam = uTrue;
    }
    // The typed record does not remember whether a name was quoted, and the writer always quotes.
    // Only the choice is switched and the text stays, but this must happen before the caller
    // encodes its reference, or Bob and "Bob" would count as a difference.
    if (ua != nullptr && ua->choice == FS_UriAddr_mNameAddr_chosen &&
        (ua->u.mNameAddr.bit_mask & FS_NameAddr_mDisplayName_present) &&
        ua->u.mNameAddr.mDisplayName.choice == FS_DisplayName_mTStr_chosen)
      ua->u.mNameAddr.mDisplayName.choice = FS_DisplayName_mQStr_chosen;
    return ua;
  }
};

TEST_F(SipCnvtFlowTest, EveryFlowValueConvertsAndItsUriGoesBack) {
  std::vector<std::string> files = qtest::testDataFiles("sip/flows", ".sip");
  // Stops at once when no flow files are found, as the loops would otherwise pass without checking
  // a single value.
  ASSERT_FALSE(files.empty());
  SipMsgFactory *f = SipMsgFactory::sGetInstance();
  size_t values = 0, uris = 0;
  for (const std::string &file : files) {
    std::string text = qtest::readTestData("sip/flows/" + file);
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, text.data(), static_cast<unsigned>(text.size())), sipRtn_OK)
        << file;
    for (int p = sipMsgPDU_StartLine; p < sipMsgPDU_Max; p++) {
      SipMsgPDU pdu = static_cast<SipMsgPDU>(p);
      uint32_t count = 0;
      // The return code is not looked at: for a header the message does not carry, count keeps its
      // 0 and the inner loop does not run.
      f->mGetHdrValueCount(id, sipMsgPDU2HeaderName(pdu), &count, static_cast<uint32_t>(p));
      for (uint32_t i = 0; i < count; i++) {
        SipMsgHdrValue raw = {};
        ASSERT_EQ(f->mGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &raw, i, p), sipRtn_OK);
        std::string value(raw.mValue, raw.mLength);
        SCOPED_TRACE(file + " " + STR_SipMsgPDU(pdu) + ": " + value);
        unsigned size = sipMsgUtilValueSize(pdu);
        // As in the refusal tests, the output has exactly the size of its type, so that an overrun
        // on real traffic can be caught too.
        std::unique_ptr<char[]> typed(new char[size]);
        ASSERT_EQ(conv(pdu, value, typed.get(), size), sipRtn_OK);
        values++;
        if (pdu != sipMsgPDU_RAck) {
          EXPECT_STRNE(STR_SipMsgPDUValue(pdu, typed.get(), size, nullptr, 0), "");
        }
        // Raw-text kinds are converted without the codec, so mRec would still be the record of
        // some earlier value and must not be used below.
        if (codecPdu(pdu) == 0xFFFF) continue;

        // The URI the record carries, written back into the decoded record in place.
        uint16_t cp = codecPdu(pdu);
        std::string reference;
        SipUri *uri = nullptr;
        SipRtn rc = sipRtn_OK;
        if (pdu == sipMsgPDU_StartLine) {
          auto *sl = reinterpret_cast<SipStartLineValue *>(typed.get());
          if (sl->choice != SipStartLineValue_mRequest_chosen) continue;
          reference = encodeAs(cp, mRec);
          uri = &sl->u.mRequest.mUri;
          rc = sipMsgSipUri2FS_AddrSpec(
              uri, mArena.data(), &static_cast<FS_StartLineValue *>(mRec)->u.mReqLine.mAddrSpec);
        } else {
          Boolean hdrParam = uFalse;
          // Has to come before the reference is encoded, since it may switch a token display name
          // to the quoted form in the record.
          FS_UriAddr *ua = uriAddrOf(pdu, mRec, &hdrParam);
          if (ua == nullptr) continue;
          reference = encodeAs(cp, mRec);
          if (ua->choice == FS_UriAddr_mAddrSpecNP_chosen && hdrParam == uTrue) {
            // A bare URI followed by header parameters is written in angle brackets.
            size_t n = bareUriLen(pdu, mRec);
            reference = "<" + reference.substr(0, n) + ">" + reference.substr(n);
          }
          // A typed Route or Record-Route is a SipUri as a whole, whereas Contact, From and To
          // have theirs as a member.
          if (pdu == sipMsgPDU_Route || pdu == sipMsgPDU_RecRoute)
            uri = reinterpret_cast<SipUri *>(typed.get());
          else if (pdu == sipMsgPDU_Contact)
            uri = &reinterpret_cast<SipContactValue *>(typed.get())->mUri;
          else
            uri = &reinterpret_cast<SipFromTo *>(typed.get())->mUri;
          rc = sipMsgSipUri2FS_UriAddr(uri, mArena.data(), ua, hdrParam);
        }
        ASSERT_EQ(rc, sipRtn_OK);
        // The typed URI came from this same record, so writing it back must change nothing but the
        // brackets and quotes already allowed for in the reference.
        EXPECT_EQ(encodeAs(cp, mRec), reference);
        // The fresh form reads back as the same typed URI.
        SipUri copy = *uri;
        // Comes last because uriText and parseUri both repoint mRec; the decoded header value is
        // out of reach after this. The typed URI is unaffected, as it lives in its own allocation.
        std::string fresh = uriText(copy);
        SipUri back = parseUri(fresh);
        EXPECT_TRUE(sameUri(back, *uri)) << fresh;
        uris++;
      }
    }
    sipMsgDelete(id);
  }
  // Lower bounds keep the test honest: if headers stopped being found or were all skipped by a
  // continue, the loops would still pass but these counts would not.
  EXPECT_GT(values, 300u);
  EXPECT_GT(uris, 100u);
}

}  // namespace sipcomtest
