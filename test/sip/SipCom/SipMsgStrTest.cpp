// Text forms of the typed SIP values: enumeration names and their "unknown[%u]", the record
// texts of values converted from real header text, the shared static buffers, the caller's
// buffer limit, and the secrets shown as "***".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipCodecFixture.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace sipcomtest {

// Pins the printers to exact texts, so a change of label, order or spacing in any text compared
// here fails a test. Enumeration printers are called directly, with casts supplying the values
// that have no name. Record printers are mostly reached through the fixture: header text is
// decoded into the codec's record in mRec, converted to a typed record, then printed. The last
// test builds its records by hand, to reach states that concern buffers and sizes. A printer given
// no buffer writes to shared storage, so a text must be copied or compared before the next such
// call.
TEST(SipMsgStrTest, EnumerationNamesAndUnknown) {
  EXPECT_STREQ(STR_SipMethod(sipMethod_INVITE, uTrue), "INVITE");
  EXPECT_STREQ(STR_SipMethod(sipMethod_INVITE, uFalse), "sipMethod_INVITE");
  EXPECT_STREQ(STR_SipMethod(sipMethod_EXTENSION, uTrue), "EXTENSION");
  EXPECT_STREQ(STR_SipMethod(static_cast<SipMethod>(17), uFalse), "unknown[17]");
  EXPECT_STREQ(STR_SipMsgPDU(sipMsgPDU_RAck), "sipMsgPDU_RAck");
  EXPECT_STREQ(STR_SipMsgPDU(sipMsgPDU_event), "sipMsgPDU_event");
  EXPECT_STREQ(STR_SipMsgPDU(static_cast<SipMsgPDU>(23)), "unknown[23]");
  EXPECT_STREQ(STR_SipUriScheme(sipUriScheme_im), "sipUriScheme_im");
  EXPECT_STREQ(STR_SipRspCls(sipRspCls_none), "sipRspCls_none");
  EXPECT_STREQ(STR_SipRspCls(sipRspCls_6xx), "sipRspCls_6xx");
  EXPECT_STREQ(STR_DigestQop(digestQop_auth_int), "digestQop_auth_int");
  EXPECT_STREQ(STR_DigestAlg(digestAlg_AKAv1_MD5_sess), "digestAlg_AKAv1_MD5_sess");
  EXPECT_STREQ(STR_SipMsgType(sipMsgType_Response), "sipMsgType_Response");
  EXPECT_STREQ(STR_SipSubStateVal(sipSubStateVal_nospec), "sipSubStateVal_nospec");
  EXPECT_STREQ(STR_SipEventReasonValue(sipEventReasonValue_noresource),
               "sipEventReasonValue_noresource");
  EXPECT_STREQ(STR_SipMonthValue(sipMonthValue_Dec), "sipMonthValue_Dec");
  EXPECT_STREQ(STR_SipWkdayValue(sipWkdayValue_Sun), "sipWkdayValue_Sun");

  // One past each end, and a negative value, of every enumeration printer.
  EXPECT_STREQ(STR_SipUriScheme(static_cast<SipUriScheme>(0)), "unknown[0]");
  EXPECT_STREQ(STR_SipUriScheme(static_cast<SipUriScheme>(7)), "unknown[7]");
  EXPECT_STREQ(STR_SipHostType(static_cast<SipHostType>(5)), "unknown[5]");
  EXPECT_STREQ(STR_SipProtocol(static_cast<SipProtocol>(6)), "unknown[6]");
  EXPECT_STREQ(STR_SipMethod(static_cast<SipMethod>(0), uTrue), "unknown[0]");
  EXPECT_STREQ(STR_SipMsgPDU(static_cast<SipMsgPDU>(0)), "unknown[0]");
  EXPECT_STREQ(STR_SipRspCls(static_cast<SipRspCls>(7)), "unknown[7]");
  EXPECT_STREQ(STR_DigestQop(static_cast<DigestQop>(3)), "unknown[3]");
  EXPECT_STREQ(STR_DigestAlg(static_cast<DigestAlg>(5)), "unknown[5]");
  EXPECT_STREQ(STR_SipMsgType(static_cast<SipMsgType>(2)), "unknown[2]");
  EXPECT_STREQ(STR_SipSubStateVal(static_cast<SipSubStateVal>(4)), "unknown[4]");
  EXPECT_STREQ(STR_SipEventReasonValue(static_cast<SipEventReasonValue>(6)), "unknown[6]");
  // 12 has no name, so these values are not the calendar's 1 to 12.
  EXPECT_STREQ(STR_SipMonthValue(static_cast<SipMonthValue>(12)), "unknown[12]");
  // The value goes through %u, so -1 prints as 4294967295 (2^32 - 1). A signed check of the upper
  // bound alone would let it through to the names.
  EXPECT_STREQ(STR_SipWkdayValue(static_cast<SipWkdayValue>(-1)), "unknown[4294967295]");
}

// The typed PDU and the codec's PDU number are separate numberings, so text() takes both: From and
// To are two typed PDUs but share codec PDU 2, and Event and event share 13.
class SipMsgStrValueTest : public SipCodecTest {
 protected:
  // The text of a header value converted into its typed record.
  template <class T>
  std::string text(SipMsgPDU pdu, uint16_t codecPdu, const std::string &value, T *rec) {
    // Must come first, as it fills the mRec that the conversion reads. EXPECT is used because
    // gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(dec(value, codecPdu), uTrue) << value;
    EXPECT_EQ(sipMsgFS_Value2SipValue(pdu, mRec, rec, sizeof(T)), sipRtn_OK) << value;
    // Returning std::string copies the text out of the shared buffer, so a later print cannot
    // change it.
    return STR_SipMsgPDUValue(pdu, rec, sizeof(T), nullptr, 0);
  }
};

TEST_F(SipMsgStrValueTest, RecordTexts) {
  SipStartLineValue sl;
  EXPECT_EQ(text(sipMsgPDU_StartLine, 9, "INVITE sip:bob@h SIP/2.0", &sl),
            "Request[sipMethod_INVITE] sipUriScheme_sip Display[] UserInfo[bob] "
            "sipHostType_Domain[h] port(0)");
  EXPECT_EQ(text(sipMsgPDU_StartLine, 9, "SIP/2.0 486 Busy Here", &sl), "Response[486] Busy Here");
  // 3 is neither the request nor the response arm, so the printer must report the number instead
  // of reading the union.
  sl.choice = 3;
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_StartLine, &sl, sizeof(sl), nullptr, 0),
               "unknown StartLine choice[3]");

  // Left uninitialised and used twice: the To value must show neither the tag nor the URI
  // parameters of the From before it, so the conversion has to reset the presence bits.
  SipFromTo ft;
  EXPECT_EQ(text(sipMsgPDU_From, 2, "\"A\" <sip:a@10.0.0.1:5070;transport=udp;lr>;tag=9f", &ft),
            "sipUriScheme_sip Display[A] UserInfo[a] sipHostType_IPv4[10.0.0.1] port(5070)\n"
            "Uri parameter : Transport(sipProtocol_udp) lr\nFrom parameter : tag(9f)");
  // A URI without parameters prints no parameter line.
  EXPECT_EQ(text(sipMsgPDU_To, 2, "sip:b@h", &ft),
            "sipUriScheme_sip Display[] UserInfo[b] sipHostType_Domain[h] port(0)");

  SipViaValue via;
  // Parameters print in the printer's own order, not the header's: rport comes first in the text
  // and last in the output.
  EXPECT_EQ(text(sipMsgPDU_Via, 3, "SIP/2.0/TCP h:5060;rport=1;received=::1;branch=z9hG4bKx", &via),
            "sipProtocol_tcp sipHostType_Domain[h] port(5060)\nVia parameter : branch(z9hG4bKx) "
            "received(::1) rport(1)");

  SipContactValue c;
  EXPECT_EQ(text(sipMsgPDU_Contact, 4, "*", &c), "STAR[*]");
  // The brackets in the output belong to the printer: the host is held as ::1 without those of the
  // URI. q is a float, printed with six decimals, and port(0) stands for a port that was not
  // given.
  EXPECT_EQ(text(sipMsgPDU_Contact, 4, "<sip:[::1]>;expires=30;q=1", &c),
            "sipUriScheme_sip Display[] UserInfo[] sipHostType_IPv6[::1] port(0)\n parameter : "
            "q(1.000000) expires(30)");

  SipCSeqValue cs;
  EXPECT_EQ(text(sipMsgPDU_CSeq, 10, "7 ACK", &cs), "7 sipMethod_ACK");
  SipContTypeValue ct;
  EXPECT_EQ(text(sipMsgPDU_ContType, 11, "application/sdp", &ct), "type(application) subtype(sdp)");
  SipEventValue ev;
  EXPECT_EQ(text(sipMsgPDU_Event, 13, "reg", &ev), "EventType(reg) EventID((null))");
  EXPECT_EQ(text(sipMsgPDU_event, 13, "reg;id=5", &ev), "EventType(reg) EventID(5)");
  SipSubStateValue ss;
  // The blank at the end is part of the expected text, and the order is again the printer's, not
  // the header's.
  EXPECT_EQ(text(sipMsgPDU_SubState, 14, "terminated;reason=timeout;retry-after=30;expires=1", &ss),
            "sipSubStateVal_terminated sipEventReasonValue_timeout Expires(1) RetryAfter(30) ");
  SipDateValue d;
  // Time fields print without zero padding, so 23:29:00 becomes 23:29:0.
  EXPECT_EQ(text(sipMsgPDU_Date, 15, "Sat, 13 Nov 2010 23:29:00 GMT", &d),
            "sipWkdayValue_Sat, 13 sipMonthValue_Nov 2010 23:29:0");
  SipReasonValue r;
  EXPECT_EQ(text(sipMsgPDU_Reason, 16, "Q.850;cause=16;text=\"Normal\"", &r),
            "BasicProtocol[Q850]ProtocolCause[16]ReasonText[Normal]");
  EXPECT_EQ(text(sipMsgPDU_Reason, 16, "preemption", &r), "OtherProtocol[preemption]");

  uint32_t n = 3600;
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_Expires, &n, sizeof(n), nullptr, 0), "3600");
  // An array type, not a pointer, so sizeof(id) is the full record size that the printer checks.
  SipCallIdValue id = "a84b4c76e66710";
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_CallId, id, sizeof(id), nullptr, 0), "a84b4c76e66710");
}

// The AKA keys, the digest response and a URI password are shown as "***", not their length.
TEST_F(SipMsgStrValueTest, SecretsShownMasked) {
  SipDigestChallenge ch;
  EXPECT_EQ(text(sipMsgPDU_WwwAuthenticate, 7,
                 "Digest realm=\"r\", nonce=\"n\", stale=true, algorithm=AKAv1-MD5, "
                 "qop=\"auth,auth-int\", ik=\"00112233\", ck=\"445566\"",
                 &ch),
            "realm[r] nonce[n] stale[true] digestAlg_AKAv1_MD5 digestQop_auth digestQop_auth_int "
            "ik[***] ck[***]");
  // A count beyond the array prints the two values the record holds.
  ch.mQops.mNum = 9;
  std::string t = STR_SipMsgPDUValue(sipMsgPDU_ProxyAuthenticate, &ch, sizeof(ch), nullptr, 0);
  EXPECT_NE(t.find("digestQop_auth digestQop_auth_int ik"), std::string::npos) << t;

  SipDigestCredential cr;
  EXPECT_EQ(text(sipMsgPDU_Authorization, 8,
                 "Digest username=\"bob\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", "
                 "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, "
                 "cnonce=\"c\", integrity-protected=\"no\"",
                 &cr),
            "user[bob] realm[r] nonce[n] uri[sip:h] response[***] cnonce[c] "
            "digestQop_auth noncecount[00000001] integrity_prected[false]");
  // The record still held a response from the call above. A missing one must print as empty
  // brackets, so "***" appears only when there is a value to hide.
  EXPECT_EQ(text(sipMsgPDU_ProxyAuthorization, 8, "Digest username=\"bob\", realm=\"r\"", &cr),
            "user[bob] realm[r] nonce[] uri[] response[]");

  SipUri u;
  ASSERT_EQ(dec("<sip:alice:secret@h>", 1), uTrue);
  ASSERT_EQ(sipMsgFS_Uri2SipUri(static_cast<FS_Uri *>(mRec), &u), sipRtn_OK);
  // Only the part after the colon is masked; the user name stays readable.
  EXPECT_STREQ(
      STR_SipUri(&u, nullptr, 0),
      "sipUriScheme_sip Display[] UserInfo[alice:***] sipHostType_Domain[h] port(0)");
}

TEST_F(SipMsgStrValueTest, BuffersAndRefusals) {
  SipUri a = {}, b = {};
  a.mScheme = sipUriScheme_sip;
  a.mAddress.mHost.mType = sipHostType_Domain;
  strcpy(a.mAddress.mHost.mValue, "first");
  b = a;
  strcpy(b.mAddress.mHost.mValue, "second");
  const char *p1 = STR_SipUri(&a, nullptr, 0);
  // Copied before the second call, which overwrites the storage p1 points to.
  std::string first = p1;
  const char *p2 = STR_SipUri(&b, nullptr, 0);
  EXPECT_EQ(p1, p2);
  EXPECT_NE(first, std::string(p2));
  // p1 itself now reads as the second URI, which shows that the buffer is shared.
  EXPECT_NE(std::string(p1).find("second"), std::string::npos);

  // The caller's buffer is cut at buffLen - 1.
  char small[12];
  // Filled with 'x' so that the terminator must come from the printer: 12 bytes hold the 11
  // characters "sipUriSchem" and the NUL.
  memset(small, 'x', sizeof(small));
  EXPECT_EQ(STR_SipUri(&a, small, sizeof(small)), small);
  EXPECT_STREQ(small, "sipUriSchem");
  // Room for the terminator alone, so the 'x' has to be replaced by NUL.
  char one[1] = {'x'};
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_Route, &a, sizeof(a), one, 1), "");

  // A record size that does not match, a null record, and PDUs without a text form.
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_Route, &a, sizeof(a) - 1, nullptr, 0), "");
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_Route, nullptr, sizeof(a), nullptr, 0), "");
  // The record and its size are valid; the result is empty because RAck has no text form, although
  // its PDU has a name.
  SipRAckValue ra = {1, 2, sipMethod_INVITE};
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_RAck, &ra, sizeof(ra), nullptr, 0), "");
  EXPECT_STREQ(STR_SipMsgPDUValue(sipMsgPDU_Max, &ra, sizeof(ra), nullptr, 0), "");

  // Text fields without their terminator are read no further than their array.
  SipFromTo ft = {};
  ft.mUri = a;
  // Done after the copy of a, which would otherwise overwrite the fill. No NUL is left in the
  // array, so only its size can stop the printer.
  memset(ft.mUri.mDisplayName, 'd', sizeof(ft.mUri.mDisplayName));
  memset(ft.mTag, 't', sizeof(ft.mTag));
  // Without this bit the tag would count as absent and not be printed.
  ft.bit_mask = SipFromTo_tag_present;
  std::string t = STR_SipMsgPDUValue(sipMsgPDU_To, &ft, sizeof(ft), nullptr, 0);
  // The closing bracket right after 129 letters shows that the whole array was printed and nothing
  // behind it. The number is the size of mDisplayName and must change with it.
  EXPECT_NE(t.find("Display[" + std::string(129, 'd') + "]"), std::string::npos);
  EXPECT_NE(t.find("tag(" + std::string(sizeof(ft.mTag), 't') + ")"), std::string::npos);
}

}  // namespace sipcomtest
