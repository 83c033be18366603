// The log form of outside text: masks, the cut and its length, control octets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "support/LogCapture.h"

namespace {

std::string shown(const std::string &in, size_t outLen = kULogTextBufLen) {
  std::string out(outLen, 'z');
  return uLogText(in.data(), in.size(), &out[0], out.size());
}

TEST(ULogText, MasksPasswordsAndDigestSecrets) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"OPTIONS sip:bob@b.example SIP/2.0", "OPTIONS sip:bob@b.example SIP/2.0"},
      {"To: <sip:bob:secret@b.example>", "To: <sip:bob:***@b.example>"},
      {"Contact: SIPS:alice:p%40ss;x@a.example;lr", "Contact: SIPS:alice:***@a.example;lr"},
      {"Route: <sip:proxy.example:5060;lr>", "Route: <sip:proxy.example:5060;lr>"},
      {"Via: SIP/2.0/UDP 192.0.2.1:5060", "Via: SIP/2.0/UDP 192.0.2.1:5060"},
      {"Call-Info: <http://u:pw@www.example/x>", "Call-Info: <http://u:***@www.example/x>"},
      {"Authorization: Digest username=\"bob\", response=\"6629fae49393a05397450978507c4ef1\", "
       "nonce=\"dcd9\"",
       "Authorization: Digest username=\"bob\", response=\"***\", nonce=\"***\""},
      {"Proxy-Authorization: Digest RESPONSE = 6629fae4,cnonce=\"0a4f\", nc=00000001",
       "Proxy-Authorization: Digest RESPONSE = ***,cnonce=\"***\", nc=00000001"},
      {"Authentication-Info: nextnonce=\"47364c23\", rspauth=\"6629fae4\"",
       "Authentication-Info: nextnonce=\"***\", rspauth=\"***\""},
      {"WWW-Authenticate: Digest realm=\"r\", algorithm=AKAv1-MD5, ck=\"0a0b\",ik=\"0c0d\"",
       "WWW-Authenticate: Digest realm=\"r\", algorithm=AKAv1-MD5, ck=\"***\",ik=\"***\""},
      {"Reason: xresponse=1;back=2", "Reason: xresponse=1;back=2"},
      // Wherever a parameter stands: after an equals sign, a quote, a parenthesis, a line end,
      // in any case, with an escaped quote inside its value.
      {"value=nextnonce=\"47364c23\",len=55", "value=nextnonce=\"***\",len=55"},
      {"mHdrValue 'rspauth=6629fae4'", "mHdrValue 'rspauth=***'"},
      {"<sip:h;ik=0c0d;lr>(ck=0a0b)", "<sip:h;ik=***;lr>(ck=***)"},
      {"(CNonce = \"0a4f\")", "(CNonce = \"***\")"},
      {"x\nNONCE=\"ab\\\"cd\" tail", "x\nNONCE=\"***\" tail"},
      // Names that only contain or begin like a secret's are other parameters.
      {"my-nonce=1, nonce_count=2, nonce-count=3, nc=00000001, icky=4, ikx=5",
       "my-nonce=1, nonce_count=2, nonce-count=3, nc=00000001, icky=4, ikx=5"},
      // A value that only says there is none stays.
      {"nonce=- opaque=-", "nonce=- opaque=-"},
      // A user info without a scheme is no URI: its own printers mask it.
      {"sip:alice@a.example;transport=tcp sip:host:5060",
       "sip:alice@a.example;transport=tcp sip:host:5060"},
      {"Contact: <sips:bob:pw@b.example>, <sip:carol:x%3Ay@c.example>",
       "Contact: <sips:bob:***@b.example>, <sip:carol:***@c.example>"},
      {std::string("a\x01\x7f\tb\r\n", 7), "a..\tb\r\n"},
      // Control octets before and after a masked part are filtered as anywhere else.
      {"<sip:ev\x1b]0;pwned\x07il:secret@host\x1b[2J>", "<sip:ev.]0;pwned.il:***@host.[2J>"},
      {"\x1b]0;x\x07 response=\"ab\"\x07", ".]0;x. response=\"***\"."},
  };
  for (const Case &c : cases) EXPECT_EQ(shown(c.in), c.want) << c.in;
  // An octet 0 inside the text is shown, not taken as its end.
  EXPECT_EQ(shown(std::string("a\0b", 3)), "a.b");
}

// The forms a client may send a secret in that a scan for "sip:" and "@", or for blanks and
// tabs around '=', misses, each beside neighbours that must stay as they are. Each text goes
// through the three forms: a text from outside (uLogText, "***"), a whole log line (uLogScrub, up
// to three '*'; there an opaque part needs its at sign, as a line of this system may end in
// "err(1:text)") and a dump's copy (each octet of the secret as '*').
TEST(ULogText, PasswordsCutFoldedOrWithoutTheirSchemeAreMasked) {
  struct Case {
    Case(std::string i, std::string s, std::string t, bool l = true, std::string c = "")
        : in(std::move(i)), secret(std::move(s)), text(std::move(t)), line(l), copy(std::move(c)) {}
    std::string in;
    std::string secret;  // the octets masked ("": none)
    std::string text;    // uLogText's form
    bool line;           // masked in a whole line too
    std::string copy;    // the dump's copy when not the text with the secret's octets as '*'
  } cases[] = {
      // A password with a comma (RFC 3261 allows "&=+$,"), cut at it by a list's split: the URI
      // or the text ends before its at sign.
      {"<sip:user1:Pw1a", "Pw1a", "<sip:user1:***"},
      {"<sip:user1:Pw1a,Pw1b@127.0.0.1:5099>", "Pw1a,Pw1b", "<sip:user1:***@127.0.0.1:5099>"},
      {"<sip:user1:Pw1a>;q=1", "Pw1a", "<sip:user1:***>;q=1"},
      // ... and without its '>' to the end of the URI; to the end of the text where the text
      // or a line ends inside it (a URI never spans lines: the next may hold its rest).
      {"Contact: <sip:user1:Pw1a&=+$\r\nExpires: 600", "Pw1a&=+$\r\nExpires: 600",
       "Contact: <sip:user1:***"},
      {"string(<sip:user1:Pw1a) PDU(Contact)", "Pw1a)", "string(<sip:user1:*** PDU(Contact)"},
      {"mContactList {\n  mPayload2 'sip:u:Pw1a'\n  mPayload2 'Pw1b@h'\n}",
       "Pw1a'\n  mPayload2 'Pw1b@h'\n}", "mContactList {\n  mPayload2 'sip:u:***"},
      {"uri=\"sip:alice:pw\" x", "pw", "uri=\"sip:alice:***\" x"},
      // A password of digits before a comma; a URI opened with '<' that the text ends inside.
      {"<sip:user3:90817263545,1@127.0.0.1:5083>", "90817263545,1",
       "<sip:user3:***@127.0.0.1:5083>"},
      {"<sip:user3:90817263545", "90817263545", "<sip:user3:***", true, "<sip:user3:***********"},
      // Inside a URI header, escaped (RFC 3261 19.1.1).
      {"<sip:u@h?Referred-By=sip%3Ax%3Apw%2C1%40h>", "pw%2C1",
       "<sip:u@h?Referred-By=sip%3Ax%3A***%40h>"},
      {"<sip:u@h?Referred-By=SIPS%3ax%3apw&a=b>", "pw", "<sip:u@h?Referred-By=SIPS%3ax%3a***&a=b>"},
      {"<sip:u:a-_.!~*'()%41b@h>", "a-_.!~*'()%41b", "<sip:u:***@h>"},
      // ... a run of digits alone is a port, an IPv6 reference a host.
      {"sip:host:5060", "", "", true, "sip:host:****"},  // in a dump the bytes may go on
      {"<sip:host:5060;lr>, <sips:[2001:db8::1]:5061>", "", ""},
      {"sip:[2001:db8::1]", "", ""},
      {"<sip:host:50x>", "50x", "<sip:host:***>"},
      {"http://proxy.example:8080/x", "", ""},
      // A scheme in any case; the opaque part a trace prints without it.
      {"<SIP:user3:pw@127.0.0.1:5083>", "pw", "<SIP:user3:***@127.0.0.1:5083>"},
      {"SIP:u:p@h", "p", "SIP:u:***@h"},
      // (A whole line takes it for none: the listing's printer masks it, as a Call-ID's "a:b@c"
      // is no user info.)
      {"mOpaquePart user3:pw@127.0.0.1:5083", "pw", "mOpaquePart user3:***@127.0.0.1:5083", false},
      {"<im:user3:pw@h>", "pw", "<im:user3:***@h>"},
      {"user:pw", "pw", "user:***", false},
      {"ERROR:STACK_INC_ERROR", "STACK_INC_ERROR", "ERROR:***", false},
      // A one-letter user is no compact header where a value that must hold a URI would follow.
      {"a:Qk7xPw@h", "Qk7xPw", "a:***@h", false},
      {"t:Qk7xPw@127.0.0.1:5060", "Qk7xPw", "t:***@127.0.0.1:5060", false},
      // ... whose user ends in a token's mark (a private identity's username).
      {"john-:Pw@realm", "Pw", "john-:***@realm", false},
      {"john.:Pw@realm", "Pw", "john.:***@realm", false},
      // ... and the forms it must not take for one.
      {"user:5060", "", ""},
      {"tel:+1-201-555-0123;phone-context=x", "", ""},
      {"To:sip:bob@b.example", "", ""},
      {"t:sip:bob@b.example", "", ""},
      {"i:a84b4c76e66710@pc33.example", "", ""},
      {"Date: Sat, 13 Nov 2010 23:29:00 GMT", "", ""},
      // Header folding (RFC 3261 7.3.1) around '=', as blanks; a blank line is no folding.
      {"nonce=\r\n \"xyz\"", "xyz", "nonce=\r\n \"***\""},
      {"response\r\n\t= \"abc\", nc=1", "abc", "response\r\n\t= \"***\", nc=1"},
      {"cnonce \n\t=\r\n  abc\r\n", "abc", "cnonce \n\t=\r\n  ***\r\n"},
      {"nonce=\r\n\r\n abc", "", ""},
      // A value that cannot be delimited runs to the end of the text; text of its own right
      // behind a closing quote is more of it; a token holds every token character.
      {"nonce=\"ab\"cd\" tail", "ab\"cd\"", "nonce=\"*** tail"},
      {"response=ab'c~d`e, nc=1", "ab'c~d`e", "response=***, nc=1"},
      {"nonce=\"abc\"\x01", "abc", "nonce=\"***\"."},
      {"nonce=\"" + std::string(2000, 'a') + "\" tail", std::string(2000, 'a') + "\" tail",
       "nonce=\"***"},
  };
  for (const Case &c : cases) {
    const size_t at = c.secret.empty() ? std::string::npos : c.in.find(c.secret);
    ASSERT_TRUE(c.secret.empty() || at != std::string::npos) << c.in;
    EXPECT_EQ(shown(c.in), c.secret.empty() ? c.in : c.text) << c.in;
    std::string masked = c.in;
    if (at != std::string::npos) masked.replace(at, c.secret.size(), c.secret.size(), '*');
    // A line writes up to three '*' for a secret; the copy one for each octet.
    std::string line = c.in;
    if (at != std::string::npos && c.line)
      line.replace(at, c.secret.size(), std::min<size_t>(c.secret.size(), 3), '*');
    std::string scrubbed = c.in;
    scrubbed.resize(uLogScrub(&scrubbed[0], scrubbed.size()));
    if (c.in.find('\x01') != std::string::npos) line.back() = '.';  // the line's filter
    EXPECT_EQ(scrubbed, line) << c.in;
    std::string copy(c.in.size(), 'z');
    uLogMaskCopy(c.in.data(), c.in.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy, c.copy.empty() ? masked : c.copy) << c.in;
  }
}

TEST(ULogText, ALongTextIsCutAndGivesItsLength) {
  EXPECT_EQ(shown(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(shown(std::string(600, 'a')), std::string(512, 'a') + " ...(600 octets)");
  // A password across the cut is masked whole, never shown in part.
  std::string across = std::string(500, 'a') + " sip:u:secretsecret@h" + std::string(100, 'b');
  EXPECT_EQ(shown(across), std::string(500, 'a') + " sip:u:***@h ...(621 octets)");
  across = std::string(505, 'a') + " sip:u:secretsecret@h";
  EXPECT_EQ(shown(across), std::string(505, 'a') + " sip:u: ...(526 octets)");
  // A run that never ends within reach is masked whole.
  std::string endless = "sip:u:" + std::string(5000, 'p');
  EXPECT_EQ(shown(endless).substr(0, 9), "sip:u:***");
  // A small buffer gets what fits, terminated.
  EXPECT_EQ(shown("sip:bob@b.example", 8), "sip:bob");
  EXPECT_EQ(shown("", 4), "");
}

// A whole log line: the same masks and filter, in place; the text never grows, so a secret
// shorter than the mask shows as many '*' as it has octets.
TEST(ULogText, ALineIsScrubbedInPlaceWithoutGrowing) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"nothing to hide: sip:bob@b.example", "nothing to hide: sip:bob@b.example"},
      {"<sip:ev\x1b]0;pwned\x07il:secret@host>", "<sip:ev.]0;pwned.il:***@host>"},
      {"Authorization: Digest username=\"bob\", nonce=\"dcd9e0\", cnonce=\"0a4f113b\", "
       "response=\"6629fae49393a05397450978507c4ef1\"",
       "Authorization: Digest username=\"bob\", nonce=\"***\", cnonce=\"***\", "
       "response=\"***\""},
      {"nonce=a, ik=\"12\", response=\"\"", "nonce=*, ik=\"**\", response=\"\""},
      // Masked by the caller already, its length kept.
      {"ck=\"********\", response=\"***\"", "ck=\"********\", response=\"***\""},
      {std::string(3000, 'x') + " sip:u:" + std::string(200, 'p') + "@h",
       std::string(3000, 'x') + " sip:u:***@h"},
  };
  for (const Case &c : cases) {
    std::string line = c.in;
    line.resize(uLogScrub(&line[0], line.size()));
    EXPECT_EQ(line, c.want) << c.in;
  }
  // A line changes nothing but secrets: a Call-ID with a colon (RFC 3261), a display name, a
  // header's text, an SDP cname or a URN that holds "a:b@c" is no user info, wherever a
  // printer puts it.
  for (const char *keep : {
           "dialog key(f81d4fae:7dec-0@pc33.atlanta.example.com:tag1:tag2)",
           "msg's call-id:f81d4fae:7dec-0@pc33 VS bind's call-id:a:b@c",
           "OK find binding(clustId:0 aor:sip:user1@home.test key:lab:1-22@127.0.0.1)",
           "session id a:b@c.example;1",
           "From: \"Alice:Home@Work\" <sip:alice@atlanta.example.com>;tag=9fxced76sl",
           "Subject: lunch at x:y@z",
           "User-Agent: phone:v2@lab",
           "Server: srv:1@h",
           "Organization: Org:A@B",
           "Reason: SIP;cause=480;text=\"gone:away@home\"",
           "a=cname:alice@127.0.0.1",
           // ... after a scheme too, in a message's header lines and body.
           "Call-ID: sip:lab:1-22@127.0.0.1\r\nSubject: lunch sip:x:y@z\r\n"
           "User-Agent: phone sip:v2:r9@lab\r\nOrganization: sip:Org:A@B\r\n",
           "From: \"sip:Alice:Home@Work\" <sip:alice@atlanta.example.com>;tag=9fxced76sl",
           "mValue 'urn:urn-7:3gpp-service.ims.icsi.mmtel'",
           "the text: meet me:at@noon",
           // An escaped URI header that holds no secret, ICE's user fragment, prose with "k=".
           "Contact: <sip:b@h?Subject=lunch%20x%3Ay%40z&Priority=urgent>",
           "a=ice-ufrag:F7gI\r\na=ice-options:trickle",
           "retry k=3 times, &amp; then &#58; stop",
           // A listing's indented lines after a digest list are no folding of it.
           "    mPayload 'Digest username=\"u\", nonce=\"****\", algorithm=MD5'\n      }\n"
           "      mExtHdr {\n"
           "        mHdrName P-Charging-Vector\n        mHdrValue 'icid-value=lab-1;orig-ioi=h'\n",
       }) {
    std::string line = keep;
    line.resize(uLogScrub(&line[0], line.size()));
    EXPECT_EQ(line, keep);
  }
}

// A dump's copy: octet for octet, the secrets' octets as '*', everything else as it was (the
// bytes may be binary); a secret that runs to the end of the bytes is masked to it, and one that
// began in the bytes before (ctx) is masked in its rest.
TEST(ULogText, ADumpCopyMasksSecretsOctetForOctet) {
  struct Case {
    std::string before;  // the message's bytes before these (context)
    std::string in;
    std::string want;
  } cases[] = {
      {"", std::string("\x03\x00\x01nonce=\"ab\"\x00\xff", 13),
       std::string("\x03\x00\x01nonce=\"**\"\x00\xff", 13)},
      {"", "Contact: <sip:u:secret@h>\r\n", "Contact: <sip:u:******@h>\r\n"},
      // The end of one read: a secret cut there is masked to it.
      {"", "Authorization: Digest response=\"66", "Authorization: Digest response=\"**"},
      {"", "Contact: <sip:u:sec", "Contact: <sip:u:***"},
      {"", "cnonce=0a4f", "cnonce=****"},
      // The next read: the rest of the secret, by the bytes read before.
      {"Authorization: Digest response=\"66", "29fae4\", cnonce=\"0a\"\r\n",
       "******\", cnonce=\"**\"\r\n"},
      {"Contact: <sip:u:sec", "ret@h>\r\n", "***@h>\r\n"},
      {"Authorization: Digest resp", "onse=\"6629\", nc=1", "onse=\"****\", nc=1"},
      {"a sip:host:", "5060 b", "5060 b"},
      // Masked already, by length: as it is.
      {"", "ck=\"********\"", "ck=\"********\""},
  };
  for (const Case &c : cases) {
    std::string bytes = c.before + c.in;
    std::string out(c.in.size(), 'z');
    size_t n = uLogMaskCopy(bytes.data() + c.before.size(), c.in.size(), c.before.size(), &out[0],
                            out.size());
    EXPECT_EQ(n, c.in.size()) << c.in;
    EXPECT_EQ(out, c.want) << c.before << "|" << c.in;
  }
  // Cut to the room given; over the bytes themselves.
  std::string in = "nonce=abcdef tail";
  std::string out(8, 'z');
  EXPECT_EQ(uLogMaskCopy(in.data(), in.size(), 0, &out[0], out.size()), 8u);
  EXPECT_EQ(out, "nonce=**");
  EXPECT_EQ(uLogMaskCopy(&in[0], in.size(), 0, &in[0], in.size()), in.size());
  EXPECT_EQ(in, "nonce=****** tail");
}

// A header's value alone, read by what its header says: another scheme's credentials whole, a
// parameter the list does not show; any other header as a dump's copy reads it.
TEST(ULogText, AHeaderValueIsReadByItsHeader) {
  struct Case {
    const char *header;
    std::string in;
    std::string want;
  } cases[] = {
      {"Authorization", "Xyz a=k1, b=\"k2\"", "Xyz ************"},
      {"proxy-authorization", "Digest username=\"u\", x=k1", "Digest username=\"u\", x=**"},
      {"WWW-Authenticate", "Digest realm=\"r\", y=\"k2\"", "Digest realm=\"r\", y=\"**\""},
      {"Authentication-Info", "qop=auth, z=k3", "qop=auth, z=**"},
      // A header that holds no credentials: no value is a secret by its name; a Call-ID holds
      // no user info.
      {"Subject", "x=k1, nonce=k2", "x=k1, nonce=k2"},
      {"Call-ID", "abc:def@h", "abc:def@h"},
      // A header whose grammar holds no URI holds no password: its text is shown whole.
      {"Subject", "<sip:u:k1@h>", "<sip:u:k1@h>"},
      {"Contact", "<sip:u:k1@h>", "<sip:u:**@h>"},
      {nullptr, "x=k1", "x=k1"},
  };
  for (const Case &c : cases) {
    std::string out(c.in.size(), 'z');
    EXPECT_EQ(uLogMaskCopyIn(c.header, c.in.data(), c.in.size(), 0, &out[0], out.size()),
              c.in.size());
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// The hex dump of a message: genUtilGetHexDump's form over the masked copy, the whole length in
// its head, a long message cut where the dump ends, secrets past the cut no matter.
TEST(ULogText, AHexDumpOfAMessageShowsNoSecret) {
  const std::string msg = "nonce=ab";
  EXPECT_STREQ(uLogHexDump(msg.data(), static_cast<uint32_t>(msg.size()), uTrue),
               "Hex Len (8)\n6e6f6e63 653d2a2a");
  EXPECT_STREQ(uLogHexDump(msg.data() + 6, 2, uFalse, 6), "2a2a");
  EXPECT_STREQ(uLogHexDump(nullptr, 3, uTrue), "NULL Input");
  std::string big = std::string(4000, 'a') + " sip:u:pw@h";
  const std::string dump = uLogHexDump(big.data(), static_cast<uint32_t>(big.size()), uTrue);
  EXPECT_EQ(dump, genUtilGetHexDump(reinterpret_cast<const unsigned char *>(big.data()),
                                    static_cast<uint32_t>(big.size()), uTrue));
  EXPECT_EQ(dump.substr(0, 16), "Hex Len (4011)\n6");
}

TEST(ULogText, SecretNames) {
  for (const char *name :
       {"nonce", "CNonce", "NEXTNONCE", "response", "rspauth", "ck", "IK", "auts", "AUTS"})
    EXPECT_TRUE(uLogSecretName(name, strlen(name))) << name;
  for (const char *name : {"nc", "realm", "opaque", "nonces", "c", "", "username"})
    EXPECT_FALSE(uLogSecretName(name, strlen(name))) << name;
  EXPECT_FALSE(uLogSecretName("ck\0x", 4));
}

// The log writes what a message dump carries, at its most verbose level, without a digest
// secret or a control octet.
TEST(ULogText, AnAuthorizationHeaderLoggedAtTheMostVerboseLevelCarriesNoSecret) {
  const std::string msg =
      "REGISTER sip:ims.example SIP/2.0\r\n"
      "Authorization: Digest username=\"alice@ims.example\", realm=\"ims.example\", "
      "nonce=\"CjPk9mRqNuT2Xw6D8ay7nZfQf3tQ\", uri=\"sip:ims.example\", qop=auth-int, "
      "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
      "algorithm=AKAv1-MD5\r\n"
      "Subject: \x1b]0;pwned\x07\r\n\r\n";
  qtest::LogCapture log(ulog::DEB3);
  ULOG(LIBPS, DEB3, "recvMsg(len=%d, \n%.*s", static_cast<int>(msg.size()),
       static_cast<int>(msg.size()), msg.data());
  const std::string &got = log.text();
  EXPECT_NE(got.find("username=\"alice@ims.example\""), std::string::npos) << got;
  for (const char *secret : {"CjPk9mRqNuT2Xw6D8ay7nZfQf3tQ", "0a4f113b",
                             "6629fae49393a05397450978507c4ef1", "\x1b", "\x07"})
    EXPECT_EQ(got.find(secret), std::string::npos) << secret << " in " << got;
  EXPECT_NE(got.find("nonce=\"***\""), std::string::npos) << got;
}

// What is no secret comes out as it went in, through the three forms: a host and port whatever
// follows them, a scheme that is not a user, a quoted URI and the text after it, the values of
// other headers and of prose, the parameters credentials and challenges show.
TEST(ULogText, WhatIsNoSecretStaysAsItIs) {
  struct Case {
    const char *in;
    bool copy;  // the same in a dump's copy, where bytes that end in a URI may go on
  } cases[] = {
      {"send 3rd-REGISTER to AS(sip:127.0.0.1:5095) OK. trsId(1a:2)", true},
      {"localTarget(sip:127.0.0.1:5083) remoteTarget(sip:user1@127.0.0.1:5080)", true},
      {"ReqURI(sip:scscf.home1.net:5060) from msgId(1a)", true},
      {"sip:127.0.0.1:5095)", false},
      // A value that ends in a host and port, as a dump of a header's value shows it.
      {"sip:127.0.0.1:5070", true},
      {"sip:[2001:db8::1]:5070", true},
      {"sip:host:5060,", false},
      {"sip:host:5060.", false},
      {"Route: sip:host:5060, sip:other:5070;lr", false},
      {"pres:alice@example.com", true},
      {"im:bob@b", true},
      {"mailto:a@b", true},
      {"To:<im:bob@b>", true},
      {"uri=\"sip:alice@home.test\" x", true},
      {"\"sip:home.test:5060\" then text", true},
      {"Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK776asdhds;received=192.0.2.1", true},
      {"From: <sip:user3@home.test>;tag=1928301774", true},
      {"trsId(1a2b) branch=z9hG4bKnashds8 tag=as1 key=value", true},
      {"WWW-Authenticate: Digest realm=\"r\", domain=\"sip:home.test\", algorithm=MD5, "
       "qop=\"auth\", stale=FALSE, opaque=\"5ccc\"",
       true},
      {"Authentication-Info: qop=auth, nc=00000001", true},
      {"Authorization: Digest username=\"u\", realm=\"r\", uri=\"sip:home.test\", qop=auth, "
       "nc=00000001, algorithm=AKAv1-MD5, opaque=\"o\"",
       true},
      {"Basic auth is not supported; Digest auth failed", true},
      // A header's name is no user, a Call-ID holds none, and no other header's name=value is a
      // secret by its name; a colon behind a URI's parameters or headers begins no password.
      {"Subject:hello", true},
      {"INPUT[Event:reg]", true},
      {"Call-ID: abc:def@h", true},
      {"i: abc:def@h\r\nSubject: x", true},
      {"Server: Foo/1.0 (ck=no)", true},
      {"<sip:h;lr?Subject=Re:%20hi>", true},
      {"v=0\r\nm=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\nk=prompt\r\n", true},
  };
  for (const Case &c : cases) {
    const std::string in = c.in;
    EXPECT_EQ(shown(in), in);
    std::string line = in;
    line.resize(uLogScrub(&line[0], line.size()));
    EXPECT_EQ(line, in);
    std::string copy(in.size(), 'z');
    uLogMaskCopy(in.data(), in.size(), 0, &copy[0], copy.size());
    if (c.copy) {
      EXPECT_EQ(copy, in);
    }
  }
  // Where the bytes may go on, digits after a user rather than a host are a password cut there.
  for (const std::string in : {"sip:user3:90817263545", "sip:user3:5070", "sip:h.x:908172635450"}) {
    std::string copy(in.size(), 'z');
    uLogMaskCopy(in.data(), in.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy.find_first_of("0123456789", in.rfind(':')), std::string::npos) << copy;
  }
}

// A value printed alone with its header's name (a decode failure's input) is read by that
// header: another scheme's credentials masked whole, Digest's shown from its list.
TEST(ULogText, AValuePrintedAloneIsReadByItsHeader) {
  const struct {
    const char *header;
    const char *in;
    const char *want;
  } cases[] = {
      {"Authorization", "Xyz a=s3cr3t1, b=\"s3cr3t2\"", "Xyz ***"},
      {"Proxy-Authorization", "Digest username=\"u\", auts=\"s3cr3t1\", zz=s3cr3t2",
       "Digest username=\"u\", auts=\"***\", zz=***"},
      {"WWW-Authenticate", "Digest realm=\"r\", nonce=\"s3cr3t1\"",
       "Digest realm=\"r\", nonce=\"***\""},
      {"Contact", "<sip:127.0.0.1:5070>", "<sip:127.0.0.1:5070>"},
      // A short token: by its header, credentials however short.
      {"Authorization", "Basic S3cr", "Basic ***"},
      {"Proxy-Authorization", "Bearer ab", "Bearer ***"},
      {"Server", "Foo/1.0 (ck=no)", "Foo/1.0 (ck=no)"},
      {"Call-ID", "abc:def@h", "abc:def@h"},
      {nullptr, "Digest username=\"u\", nonce=\"s3cr3t1\"", "Digest username=\"u\", nonce=\"***\""},
  };
  for (const auto &c : cases) {
    char out[kULogTextBufLen];
    EXPECT_STREQ(uLogTextIn(c.header, c.in, strlen(c.in), out, sizeof(out)), c.want) << c.in;
  }
}

// Credentials, challenges and the information after them are read by header: the parameters
// of a list are shown, every other value masked (auts, one QALM does not know); another scheme's
// credentials are masked whole. A value printed without its header is masked by the name of a
// secret, or as the token of Basic or Bearer. Keys of a session description are masked.
TEST(ULogText, CredentialsAreShownFromTheirListsAndKeysMasked) {
  struct Case {
    const char *in;
    const char *want;
  } cases[] = {
      {"Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n1\", "
       "uri=\"sip:alice:pw@h\", response=\"r1\", qop=auth, nc=00000001, cnonce=\"c1\", "
       "opaque=\"o1\", auts=\"a1\", foo=bar",
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"***\", "
       "uri=\"sip:alice:***@h\", response=\"***\", qop=auth, nc=00000001, cnonce=\"***\", "
       "opaque=\"o1\", auts=\"***\", foo=***"},
      {"Proxy-Authorization: DIGEST AUTS=a1,Username=\"u\"",
       "Proxy-Authorization: DIGEST AUTS=***,Username=\"u\""},
      {"authorization: Digest auts=\"a1, nonce=\"n1\"\r\nVia: x",
       "authorization: Digest auts=\"***\r\nVia: x"},
      {"Authorization: Digest username=\"u\",\r\n foo=\r\n \"x\"\r\nTo: <sip:b@h>",
       "Authorization: Digest username=\"u\",\r\n foo=\r\n \"***\"\r\nTo: <sip:b@h>"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNz\r\nVia: x",
       "Proxy-Authorization: Basic ***\r\nVia: x"},
      {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ***"},
      {"Authorization: Xyz a=b,\r\n c=\"d\"\r\nCSeq: 1 X", "Authorization: Xyz ***\r\nCSeq: 1 X"},
      {"Authorization: Digest username=\"u\", Basic dXNlcjpwYXNz",
       "Authorization: Digest username=\"u\", Basic ***"},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", foo=\"f\", stale=true",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"***\", foo=\"***\", stale=true"},
      {"Proxy-Authenticate: Digest realm=\"r\", qop=\"auth\", Digest realm=\"s\", ik=i",
       "Proxy-Authenticate: Digest realm=\"r\", qop=\"auth\", Digest realm=\"s\", ik=***"},
      {"Authentication-Info: nextnonce=\"n\", qop=auth, rspauth=\"r\", cnonce=\"c\", nc=1",
       "Authentication-Info: nextnonce=\"***\", qop=auth, rspauth=\"***\", cnonce=\"***\", nc=1"},
      {"Proxy-Authentication-Info: x-key=k1", "Proxy-Authentication-Info: x-key=***"},
      // Without the header's name: a decode failure's text, a value alone.
      {"INPUT[Digest username=\"u\", auts=\"a1\", foo=\"f\"]",
       "INPUT[Digest username=\"u\", auts=\"***\", foo=\"***\"]"},
      {"username=\"u\", auts=\"a1, nonce=\"n1\"", "username=\"u\", auts=\"***"},
      {"INPUT[Basic dXNlcjpwYXNzd29yZA==]", "INPUT[Basic ***]"},
      {"[\nBasic Qx7S3cr3t140==]", "[\nBasic ***]"},
      // Keys of a session description: k= (its method kept), a=crypto's inline keys,
      // a=key-mgmt's data.
      {"v=0\r\nk=clear:s3cret\r\nm=audio 4000 RTP/SAVP 0\r\nk=base64:czNjcmV0==\r\n",
       "v=0\r\nk=clear:***\r\nm=audio 4000 RTP/SAVP 0\r\nk=base64:***\r\n"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3cr3tKey|2^20|1:32\r\n",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20|1:32\r\n"},
      {"a=crypto:2 F8_128_HMAC_SHA1_80 inline:K1;inline:K2|2:4 KDR=1",
       "a=crypto:2 F8_128_HMAC_SHA1_80 inline:***;inline:***|2:4 KDR=1"},
      {"m=audio 0 RTP/AVP 0\na=key-mgmt:mikey AQAFgM0XflABAAAA\n",
       "m=audio 0 RTP/AVP 0\na=key-mgmt:mikey ***\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(shown(c.in), c.want) << c.in;
  // The same in a whole line and a dump's copy: no octet of a secret shows.
  for (const Case &c : cases) {
    std::string line = c.in;
    line.resize(uLogScrub(&line[0], line.size()));
    std::string copy(strlen(c.in), 'z');
    uLogMaskCopy(c.in, copy.size(), 0, &copy[0], copy.size());
    for (const char *secret : {"a1", "n1", "r1", "c1", "pw", "dXNl", "abc", "S3cr3t", "s3cret",
                               "czNj", "K1", "K2", "AQAF", "Qx7", "=b"}) {
      if (strstr(c.want, secret) != nullptr) continue;
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
      EXPECT_EQ(copy.find(secret), std::string::npos) << secret << " in " << copy;
    }
  }
}

}  // namespace

// Forms a hostile client may send its secret in, each masked in the three forms: a value in
// angle brackets, parameters without their commas, a safe value longer than the scan before
// another, a token alone as credentials, digits no port holds, a URI escaped in a URI header
// with its colon or its '<' written otherwise, a=key-mgmt's data after a tab.
TEST(ULogText, OddFormsOfASecretAreMasked) {
  const std::string longUser(1100, 'u');
  struct Case {
    const char *header;  // for uLogMaskCopyIn, nullptr where the text holds the header
    std::string in;
    const char *secret;
  } cases[] = {
      {nullptr, "Authorization: Digest username=\"u\", response=<6629fae4S3cr>", "S3cr"},
      {nullptr, "Proxy-Authorization: Digest auts=<AutsS3cr>, username=\"u\"", "S3cr"},
      {nullptr, "INPUT[Digest username=\"u\", response=<RspS3cr>]", "S3cr"},
      {"Authorization", "Digest username=\"u\", response=<RspS3cr>", "S3cr"},
      {nullptr, "Authorization: Digest username=\"u\" x-tok=\"TokS3cr\"", "S3cr"},
      {nullptr, "Authorization: Digest username=\"u\";x-tok=TokS3cr", "S3cr"},
      {nullptr, "WWW-Authenticate: Digest realm=\"r\" foo=\"FooS3cr\"", "S3cr"},
      {"Authorization", "Digest username=\"u\" x=TokS3cr", "S3cr"},
      {nullptr, "Authorization: Digest username=\"" + longUser + "\", x-key=\"KeyS3cr\"", "S3cr"},
      {"Proxy-Authorization", "dXNlcjpS3cr", "S3cr"},
      {nullptr, "Proxy-Authorization: dXNlcjpS3cr\r\nVia: x", "S3cr"},
      // Credentials that begin with no scheme, or a parameter that is no token, are masked
      // whole to the header's end.
      {nullptr, "Authorization: <TokS3cr>\r\nVia: x", "S3cr"},
      {"Proxy-Authorization", "<TokS3cr>", "S3cr"},
      {nullptr, "Authorization: \"TokS3cr\"", "S3cr"},
      {nullptr, "Authorization: Digest username=\"u\", <TokS3cr>", "S3cr"},
      {nullptr, "INPUT[sip:user3:90817263545]", "90817263545"},
      {nullptr, "sip:user3:90817263545", "90817263545"},
      {nullptr, "<sip:a@h?Referred-By=sip%3Ax:PwS3cr%40h>", "S3cr"},
      {nullptr, "<sip:a@h?Referred-By=sip:x%3APwS3cr%40h>", "S3cr"},
      {nullptr, "<sip:a@h?Referred-By=%3Csip%3Ax%3APwS3cr%40h%3E>", "S3cr"},
      {nullptr, "v=0\r\na=key-mgmt:mikey\tKeyS3cr\r\n", "S3cr"},
      // A URI as a parameter's value after "= ", its password holding a comma: shown or masked,
      // the value runs to the URI's '>'.
      {nullptr, "Authorization: Digest username= <sips:u:a,PwS3cr@h>x, realm=\"r\"", "S3cr"},
      {nullptr, "WWW-Authenticate: Digest realm=\"r\", qop= <sips:u:a,PwS3cr@h>", "S3cr"},
      {nullptr, "nonce= <sips:u:a,PwS3cr@h>x, nc=1", "S3cr"},
      {nullptr, "Proxy-Authorization: Digest username= <sips:u:a,PwS3cr", "S3cr"},
      // A value that blanks and an '=' follow is the next parameter's name.
      {nullptr, "WWW-Authenticate: Digest opaque= response\r\n\t= RspS3cr, realm=\"r\"", "S3cr"},
      // Single quotes around a blank; a scheme escaped in part; a URI no grammar reads.
      {nullptr, "auts='A AutsS3cr'", "S3cr"},
      {nullptr, "x auts='A AutsS3cr", "S3cr"},
      // After "= " a name and its '=', or a value that " =" follows: the next parameter's
      // value is masked where it may be a secret's.
      {nullptr, "Digest username= auts='a AutsS3cr'x, y", "S3cr"},
      {nullptr, "x RESPONSE=RspS3cr =b", "S3cr"},
      {nullptr, "Digest qop='auth, cnonce =\r\n \"CnS3cr\"", "S3cr"},
      {nullptr, "nonce= response\r\n\t= RspS3cr, realm=\"r\"", "S3cr"},
      {nullptr, "v=0\r\nk=clea response\r\n\t= KeyS3cr,r:0\r\n", "S3cr"},
      {nullptr, "<sip:u@h?X=%73ip%3Ax%3APwS3cr%40h>", "S3cr"},
      {nullptr, "<sip:u@h?X=%73%69%70%3Ax:PwS3cr%40h>", "S3cr"},
      {nullptr, "<sip:u@h?X=%22%53IP%3Ax%3APwS3cr%40h>", "S3cr"},
      {nullptr, "<sip:u:pw>PwS3cr@h>", "S3cr"},
      // A user, or a URI header's value, longer than the scan follows: what lies past it is
      // masked to the URI's end.
      {nullptr, "Contact: <sip:" + longUser + ":PwS3cr@h>", "S3cr"},
      {nullptr,
       "Contact: <sip:u@h?Authorization=Digest%20username%3D%22" + std::string(1200, 'u') +
           "%22%2Cresponse%3D%22RspS3cr%22>",
       "S3cr"},
      // A token alone as credentials, punctuation first.
      {nullptr, "Authorization: .S3cr\r\nVia: x", "S3cr"},
      {"Authorization", "-S3cr", "S3cr"},
  };
  for (const Case &c : cases) {
    std::string line = c.in;
    line.resize(uLogScrub(&line[0], line.size()));
    std::string copy(c.in.size(), 'z');
    if (c.header != nullptr)
      uLogMaskCopyIn(c.header, c.in.data(), c.in.size(), 0, &copy[0], copy.size());
    else
      uLogMaskCopy(c.in.data(), c.in.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy.find(c.secret), std::string::npos) << copy;
    if (c.header != nullptr) continue;
    EXPECT_EQ(shown(c.in).find(c.secret), std::string::npos) << shown(c.in);
    EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
  }
  // A port and what no password holds after it stay in a dump whose bytes end there.
  for (const std::string in : {"sip:host:5060;transport=tcp", "https://www.example.com:8443/path",
                               "sip:host:5060/udp", "Route: <sip:h:5060;lr>"}) {
    std::string copy(in.size(), 'z');
    uLogMaskCopy(in.data(), in.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy, in);
  }
}

namespace {

// Whether any four octets of the secret in a row stand in the text.
bool showsPartOf(const std::string &text, const std::string &secret) {
  for (size_t k = 0; k + 4 <= secret.size(); k++)
    if (text.find(secret.substr(k, 4)) != std::string::npos) return true;
  return false;
}

// The text as each of the three forms shows it: from outside, as a whole line, as a dump's copy.
std::vector<std::string> threeForms(const std::string &in) {
  std::string line = in;
  line.resize(uLogScrub(&line[0], line.size()));
  std::string copy(in.size(), 'z');
  uLogMaskCopy(in.data(), in.size(), 0, &copy[0], copy.size());
  return {shown(in), line, copy};
}

}  // namespace

// Forms an auditor found a secret shown in: malformed SDP key lines (a client's, but the key is
// in the clear all the same), a lone word after the credentials' parameters.
TEST(ULogText, AuditedFormsShowNoPartOfTheirSecret) {
  const struct {
    std::string in;
    std::string secret;
    // Where a row states them: uLogText's and uLogScrub's forms as they must read.
    std::string text = {};
    std::string line = {};
  } cases[] = {
      {"v=0\r\nK=clear:Qk7xKeyOne\r\nm=audio 1 RTP/AVP 0\r\n", "Qk7xKeyOne"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: Qk7xKeyOne|2^20\r\n", "Qk7xKeyOne"},
      {"v=0\r\nA=CRYPTO:1 AES_CM_128_HMAC_SHA1_80 inline:Qk7xKeyOne\r\n", "Qk7xKeyOne"},
      {"Authorization: Digest algorithm=MD5 Qk7xToken", "Qk7xToken"},
      // A URI header inside a URI header: its escapes escaped again.
      {"Contact: <sip:h?Refer-To=%3Csip%3Ah%3FReferred-By%3Dsip%253Ax%253AQk7xPass%2540h%3E>",
       "Qk7xPass"},
      {"<sip:h?X=%253Csip%253Au%253AQk7xPass%2540h%253E>", "Qk7xPass"},
      // A single quote left open runs on over a folded line.
      {"Digest uop=' cnonce =\r\n \"Qk7xNonce\"le", "Qk7xNonce"},
      // A fold before a credentials header's colon.
      {"Authorization\r\n : Xyz Qk7xTok3n\r\nVia: x", "Qk7xTok3n"},
      // ... and before a text header's: no header whose text holds no secret, in any line end.
      {"OPTIONS sip:u@h SIP/2.0\r\nS\r : <sip:u@h?X=%73ip%3Ax%3AQk7xPass%40h>\r\n", "Qk7xPass"},
      {"Subject\r\n\t: <sip:u:Qk7xPass@h>\r\n", "Qk7xPass"},
      {"Call-ID\n : x <sip:u:Qk7xPass@h>\n", "Qk7xPass"},
      // A token68 a single-quoted value follows, where no header is seen: masked with it.
      {"v@ Bearer  auts='a Qk7xAuts'  2.0", "Qk7xAuts"},
      // An inline key that is no base64 (a URI there): masked to its line's end.
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: <sip:u@h?Authorization%3DDigest "
       "response%3D%22Qk7xResp%22>\r\nm=audio 1 RTP/AVP 0\r\n",
       "Qk7xResp"},
      // A word alone in a digest list is masked whole, a token's punctuation with it.
      {"Authorization: Digest username=\"bob\", opaque=\"\",\r\n .Qk7x\r\nCSeq: 2", ".Qk7x"},
      // Credentials escaped in a URI header, of any header, in a message or an XML body.
      {"Contact: <sip:user5@home.test?Authorization=Digest%20username%3D%22u%22%2Cresponse%3D%22"
       "Qk7xResp%22%2Cnonce%3DQk7xNonce>",
       "Qk7xResp"},
      {"Contact: <sip:user5@home.test?Authorization=Digest%20response%3D%22a%22%2Cnonce%3D"
       "Qk7xNonce>;expires=60",
       "Qk7xNonce"},
      {"Refer-To: <sip:b@h?Proxy-Authorization=Basic%20Qk7xBsTok3n>", "Qk7xBsTok3n"},
      {"m: <sip:b@h?Authorization=Digest%20response%3DQk7xResp>", "Qk7xResp"},
      {"v=0\r\na=cname:sip:u:Qk7xPass@h\r\n", "Qk7xPass"},
      {"<entry uri=\"sip:b@h?Authorization=Digest%20response%3DQk7xResp\"/>", "Qk7xResp"},
      {"History-Info: <sip:b@h?Reason=x&Authorization=Bearer%20Qk7xBrTok9>;index=1", "Qk7xBrTok9"},
      // ... its name or its '=' escaped, a raw blank or quote left in it inside '<...>', after
      // an XML body's "&amp;".
      {"Contact: <sip:u@h?%41uthorization=Digest%20response%3D%22Qk7xResp%22>", "Qk7xResp"},
      {"Contact: <sip:u@h?Authorization%3DDigest%20response%3D%22Qk7xResp%22>", "Qk7xResp"},
      {"Contact: <sip:u@h?Authorization=Digest response%3D%22Qk7xResp%22>", "Qk7xResp"},
      {"Contact: <sip:u@h?Authorization=Digest%20response=\"Qk7xResp\">", "Qk7xResp"},
      {"Refer-To: <sip:u@h?Proxy-Authorization=Basic Qk7xBsTok3n>", "Qk7xBsTok3n"},
      {"<entry uri=\"sip:b@h?X=1&amp;Authorization=Digest%20response%3DQk7xResp\"/>", "Qk7xResp"},
      {"<entry uri=\"sip:b@h?X=1&#38;Proxy-Authorization=Bearer%20Qk7xBrTok9\"/>", "Qk7xBrTok9"},
      // ... a fold left in it, an "&amp;" escaped again (a document quoted inside another).
      {"Contact: <sip:u@h?Authorization=Basic\r\n Qk7xBsTok3n>;expires=60", "Qk7xBsTok3n"},
      {"Contact: <sip:u@h?Authorization=Digest response=\"a>Qk7xResp\", nonce=\"Qk7xNonce\">",
       "Qk7xNonce"},
      {"<entry uri=\"sip:b@h?X=1&amp;amp;Authorization=Digest%20response%3DQk7xResp\"/>",
       "Qk7xResp"},
      // ... the same after a password masked before it in the line (a line is masked in place).
      {"<entry uri=\"sip:c:pwxx@h\"/><entry uri=\"sip:b@h?X=1&amp;Authorization=Digest%20"
       "response%3DQk7xResp\"/>",
       "Qk7xResp"},
      {"Authorization: Digest nonce=\"abcd\", username=<sip:u@h?Authorization%3DDigest "
       "response%3D%22Qk7xResp%22>",
       "Qk7xResp"},
      // ... a URI in it, the '>' of its password raw.
      {"Contact: <sip:a@h?Route=%3Csip:u:p>Qk7xPass@h>", "Qk7xPass"},
      {"Contact: <sip:a@h?=<sip:u:p>Qk7xPass@h>", "Qk7xPass"},
      // A bare scheme's parameter in quotes is no token68.
      {"Bearer  ck=\"a\\\"Qk7xCkKey\"", "Qk7xCkKey"},
      {"v@\r\x0cv@Bearer ck=\"Qk7xCkKey\" =x\r\n", "Qk7xCkKey"},
      // SDP keys after blanks or a tab, folded, or after other text on a line; ICE's password.
      {"v=0\r\n k=clear:Qk7xKeyOne\r\n", "Qk7xKeyOne"},
      {"v=0\r\n\ta=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Qk7xKeyOne\r\n", "Qk7xKeyOne"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80\r\n inline:Qk7xKeyOne|2^20\r\n", "Qk7xKeyOne"},
      {"v=0\r\na=key-mgmt:mikey\r\n Qk7xMkDt9\r\n", "Qk7xMkDt9"},
      {"--b1 Content-Type: application/sdp v=0 k=clear:Qk7xKeyOne m=audio", "Qk7xKeyOne"},
      {"v=0\r\na=ice-pwd:Qk7xIcePassword1\r\na=ice-ufrag:F7gI\r\n", "Qk7xIcePassword1"},
      // ... after an inline key left empty; a URI's password before an inline key.
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:|2^20;inline:Qk7xKeyTwo|2^20\r\n",
       "Qk7xKeyTwo"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline: ;inline:Qk7xKeyTwo\r\n", "Qk7xKeyTwo"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 <sip:u:Qk7xPass@h> inline:Qk7xKeyOne\r\n",
       "Qk7xPass"},
      // ... in a body run into one line, folded after "inline:" or around the line's '='.
      {"--b1 Content-Type: application/sdp v=0 a=ice-pwd:Qk7xIcePass m=audio", "Qk7xIcePass"},
      {"v=0 a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Qk7xKeyOne|2^20 m=audio", "Qk7xKeyOne"},
      {"v=0 a=key-mgmt:mikey Qk7xMkDt9 m=audio", "Qk7xMkDt9"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n Qk7xKeyOne|2^20\r\n", "Qk7xKeyOne"},
      {"v=0\r\na\r\n =crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Qk7xKeyOne\r\n", "Qk7xKeyOne"},
      {"v=0\r\nk\r\n =\r\n clear:Qk7xKeyOne\r\n", "Qk7xKeyOne"},
      {"v=0\r\na=\r\n ice-pwd\r\n :Qk7xIcePass\r\n", "Qk7xIcePass"},
      // XML character references for the password's colon and the at sign.
      {"<entry uri=\"sip:carol&#58;Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip:carol&#x3A;Qk7xPass&#x40;h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip&#58;carol&#58;Qk7xPass&#64;h\"/>", "Qk7xPass"},
      {"<entry uri=\"im&#x3a;carol&#0058;Qk7xPass&#64;h\"/>", "Qk7xPass"},
      {"<entry uri=\"http&#58;//carol:Qk7xPass@h\"/>", "Qk7xPass"},
      // ... for a scheme's letters; an XML quote around a URI header's value; a URI header
      // with no name.
      {"<entry uri=\"&#115;ip:carol:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"s&#x49;p&#58;carol:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip:b@h?Authorization=Digest%20response=&quot;Qk7xResp&quot;\"/>",
       "Qk7xResp"},
      {"Contact: <sip:u@h?=Digest%20response%3D%22Qk7xResp%22>", "Qk7xResp"},
      {"<entry uri=\"sip:b@h?X=1&amp;=Digest%20response%3DQk7xResp\"/>", "Qk7xResp"},
      // A quoted parameter's value is no display name, whatever follows it.
      {"Contact: <sip:a@h>;x=\"sip:u:Qk7xPass@h\" <sip:b@h>", "Qk7xPass"},
      {"Contact: x =\r\n \"sip:u:Qk7xPass@h\"\r\n <sip:b@h>", "Qk7xPass"},
      // A key line an earlier value took in ("ik=" where no header is seen, its value read
      // over the next parameter's): its key masked by its own line's rule all the same.
      {"GISL 7 0 ik= a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Qk7xKeyOne|2^20@:\r\n",
       "Qk7xKeyOne",
       "GISL 7 0 ik= *** AES_CM_128_HMAC_SHA1_80 inline:***@:\r\n",
       "GISL 7 0 ik= *** AES_CM_128_HMAC_SHA1_80 inline:***|2^20@:\r\n"},
      {"nonce= a=key-mgmt:mikey Qk7xMkDt9\r\nm=audio", "Qk7xMkDt9", "nonce= ***\r\nm=audio",
       "nonce= ***\r\nm=audio"},
      {"ik= k=clear:Qk7xKeyOne Qk7xTail\r\nm=audio", "Qk7xTail", "ik= ***\r\nm=audio",
       "ik= ***\r\nm=audio"},
      {"ck= a=ice-pwd:Qk7xIce Qk7xTail\r\nm=audio", "Qk7xTail", "ck= ***\r\nm=audio",
       "ck= ***\r\nm=audio"},
      {"ik= a=crypto:1;inline:Qk7xKeyOne\r\n ;inline:Qk7xKeyTwo", "Qk7xKeyOne",
       "ik= ***;inline:***\r\n ;inline:***", "ik= ***;inline:***\r\n ;inline:***"},
      // A token68 that blanks or a fold and an '=' follow is a parameter's name.
      {"he Basic response\r\n\t= Qk7xResp, x", "Qk7xResp", "he Basic response\r\n\t= ***, x",
       "he Basic response\r\n\t= ***, x"},
      {"v-0 Bearer  response =Qk7xResp,", "Qk7xResp", "v-0 Bearer  response =***,",
       "v-0 Bearer  response =***,"},
      // A single-quoted value the scan cannot see closed runs to the end of the text.
      {"Digest uop='ut9 <sip:" + std::string(1100, 'u') + ":Qk7xPass@h>\r\nVia: x", "Qk7xPass",
       "Digest uop=***", "Digest uop=***"},
      // ... and so does one a token68 opened, in a text (a read) cut before its quote.
      {"v@ Bearer  auts='a Qk7xAuts", "Qk7xAuts", "v@ Bearer  ***", "v@ Bearer  ***"},
  };
  for (const auto &c : cases) {
    for (const std::string &out : threeForms(c.in))
      EXPECT_FALSE(showsPartOf(out, c.secret)) << c.in << "\n  shown as: " << out;
    if (!c.text.empty()) {
      EXPECT_EQ(shown(c.in), c.text) << c.in;
    }
    if (c.line.empty()) continue;
    std::string line = c.in;
    line.resize(uLogScrub(&line[0], line.size()));
    EXPECT_EQ(line, c.line) << c.in;
  }
}

// A dump of the second read of a message whose Bearer token (a signed token runs past a
// kilobyte) began more than the scan's reach before the read: its tail is a secret too.
TEST(ULogText, ADumpOfAReadInsideALongTokenShowsNoPartOfIt) {
  std::string token;
  for (int k = 0; token.size() < 1400; k++) token += "Zq" + std::to_string(k) + "x";
  const std::string msg = "INVITE sip:b@h SIP/2.0\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Length: 0\r\n\r\n";
  const size_t tokenAt = msg.find(token);
  for (size_t cut : {tokenAt + 1100, tokenAt + 1300}) {
    std::string copy(msg.size() - cut, 'z');
    uLogMaskCopy(msg.data() + cut, msg.size() - cut, cut, &copy[0], copy.size());
    const std::string tail = token.substr(cut - tokenAt);
    EXPECT_FALSE(showsPartOf(copy, tail)) << "cut at " << cut << ": " << copy;
  }
}

// Forms an auditor found changed though they hold no secret: a URN (an emergency service, an
// IMS service's identity) read as a user and a password, an Event's id parameter.
TEST(ULogText, AuditedFormsWithoutASecretStayWhole) {
  const char *const cases[] = {
      "INVITE urn:service:sos",
      "Event: reg;id=a:b",
      // A header's compact form is that header; an SDP attribute's name is no user.
      "s: lunch x:y@z sip:a:b@c",
      "t: <sip:bob@h>;tag=a:b@c\r\no: reg;id=a:b",
      "v=0\r\na=cname:alice@127.0.0.1\r\n",
      "P-Asserted-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel",
  };
  for (const char *in : cases)
    for (const std::string &out : threeForms(in)) EXPECT_EQ(out, in);
}

// A URI whose password, user or header value runs past the scan's reach is masked to the URI's
// end, not to the text's: the parameters after it and the lines that follow (a Call-ID, a
// branch) stay as they are.
TEST(ULogText, AURIPastTheScansReachIsMaskedToItsEndOnly) {
  const std::string longPw = "Qk7x" + std::string(1100, 'p');
  const std::string next = "\r\nCall-ID: abc123@h\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK77";
  const struct {
    std::string in;
    std::string kept;  // the text's end, shown as it is
    std::string secret;
  } cases[] = {
      {"Contact: <sip:u:" + longPw + "@h>;expires=60" + next, ">;expires=60" + next, longPw},
      {"Contact: sip:u:" + longPw + "@h;expires=60, <sip:b@h>;tag=t1" + next,
       " <sip:b@h>;tag=t1" + next, longPw},
      {"To: <sip:" + longPw + "@h>;tag=t1" + next, ">;tag=t1" + next, longPw},
      {"Contact: <sip:u@h?X-Y=" + longPw + ">;expires=60" + next, ">;expires=60" + next, longPw},
      // A '>' no password holds, with its at sign behind it, is still read into the password.
      {"<sip:u:" + longPw + ">Qk7xTail@h>;tag=t1" + next, ">;tag=t1" + next, "Qk7xTail"},
  };
  for (const auto &c : cases) {
    const std::vector<std::string> forms = threeForms(c.in);
    for (size_t f = 0; f < forms.size(); f++) {
      const std::string &out = forms[f];
      EXPECT_FALSE(showsPartOf(out, c.secret)) << c.in.substr(0, 40) << "\n  shown as: " << out;
      // The text from outside is cut before its end.
      if (f == 0) continue;
      EXPECT_EQ(out.size() >= c.kept.size() ? out.substr(out.size() - c.kept.size()) : out,
                c.kept)
          << c.in.substr(0, 40);
    }
  }
}

// A known header's value, printed with its name or as a dump's header line, holds no user info
// without a scheme: its "a:b@c" forms (a display name, a Subject, a Call-ID) stay whole in
// every form, while a URI's password after its scheme is masked.
TEST(ULogText, AKnownHeadersValueKeepsItsColonAtForms) {
  struct Case {
    const char *header;
    std::string value;
  } cases[] = {
      {"From", "\"Alice:Home@Work\" <sip:user1@home.test>;tag=1"},
      {"Subject", "lunch x:y@z"},
      {"User-Agent", "phone:v2@lab"},
      {"Call-ID", "f81d4fae:7dec-0@pc33.atlanta.example.com"},
      // The same after a scheme: a Call-ID, a display name and a header's text are no URI.
      {"Call-ID", "sip:f81d4fae:7dec-0@pc33.atlanta.example.com"},
      {"i", "sips:lab:1-2@127.0.0.1"},
      {"From", "\"sip:Alice:Home@Work\" <sip:user1@home.test>;tag=1"},
      {"To", "\"sip:b:c@d\"  <sip:user2@home.test>"},
      {"Subject", "lunch sip:x:y@z"},
      {"User-Agent", "phone sip:v2:r9@lab"},
      {"Organization", "sip:Org:A@B"},
      {"Server", "http://srv:1@h"},
      {"Reason", "SIP;cause=480;text=\"sip:gone:away@home\""},
      {"In-Reply-To", "sip:70710:1@saturn.bell-tel.com"},
  };
  for (const Case &c : cases) {
    char out[kULogTextBufLen];
    EXPECT_EQ(std::string(uLogTextIn(c.header, c.value.data(), c.value.size(), out, sizeof(out))),
              c.value);
    std::string copy(c.value.size(), 'z');
    uLogMaskCopyIn(c.header, c.value.data(), c.value.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy, c.value);
    const std::string line = std::string(c.header) + ": " + c.value + "\r\n";
    std::string dump(line.size(), 'z');
    uLogMaskCopy(line.data(), line.size(), 0, &dump[0], dump.size());
    EXPECT_EQ(dump, line);
  }
  char out[kULogTextBufLen];
  const std::string from = "\"A:B@C\" <sip:user1:Pw1@home.test>";
  EXPECT_EQ(std::string(uLogTextIn("From", from.data(), from.size(), out, sizeof(out))),
            "\"A:B@C\" <sip:user1:***@home.test>");
  // A quoted string no '<' follows is no display name: a URI in it keeps its mask.
  const std::string quoted = "\"sip:A:B@C\" <sip:user1:Pw1@home.test>, \"sip:u:Pw2@h\";x";
  EXPECT_EQ(std::string(uLogTextIn("Contact", quoted.data(), quoted.size(), out, sizeof(out))),
            "\"sip:A:B@C\" <sip:user1:***@home.test>, \"sip:u:***@h\";x");
}

namespace {

// A dump's copy with each run of '*' as a line shows a secret: "***".
std::string asLine(const std::string &copy) {
  std::string out;
  for (size_t k = 0; k < copy.size(); k++) {
    if (copy[k] != '*') {
      out += copy[k];
    } else if (k == 0 || copy[k - 1] != '*') {
      out += "***";
    }
  }
  return out;
}

}  // namespace

// Every rule of the masker, as its row reads a text and what each form shows of it; the shown
// parameters of the credentials, challenges and information after them stay whole, another
// scheme's credentials are masked to the header's end.
TEST(ULogText, EachRuleMasksWhatItsRowSays) {
  const struct {
    std::string in;
    std::string shown;
  } cases[] = {
      {"a: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "a: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"accept: sip:a:b@c x:y@z nonce=n1", "accept: sip:a:b@c x:y@z nonce=n1"},
      {"accept-contact: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "accept-contact: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"accept-encoding: sip:a:b@c x:y@z nonce=n1", "accept-encoding: sip:a:b@c x:y@z nonce=n1"},
      {"accept-language: sip:a:b@c x:y@z nonce=n1", "accept-language: sip:a:b@c x:y@z nonce=n1"},
      {"alert-info: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "alert-info: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"allow: sip:a:b@c x:y@z nonce=n1", "allow: sip:a:b@c x:y@z nonce=n1"},
      {"allow-events: sip:a:b@c x:y@z nonce=n1", "allow-events: sip:a:b@c x:y@z nonce=n1"},
      {"authentication-info: realm=\"Rq9Rlm\", qop=auth",
       "authentication-info: realm=\"***\", qop=auth"},
      {"authorization: Xyz a=Rq9Key", "authorization: Xyz ***"},
      {"b: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "b: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"c: sip:a:b@c x:y@z nonce=n1", "c: sip:a:b@c x:y@z nonce=n1"},
      {"call-id: sip:a:b@c x:y@z nonce=n1", "call-id: sip:a:b@c x:y@z nonce=n1"},
      {"call-info: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "call-info: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"contact: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "contact: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"content-disposition: sip:a:b@c x:y@z nonce=n1",
       "content-disposition: sip:a:b@c x:y@z nonce=n1"},
      {"content-encoding: sip:a:b@c x:y@z nonce=n1", "content-encoding: sip:a:b@c x:y@z nonce=n1"},
      {"content-language: sip:a:b@c x:y@z nonce=n1", "content-language: sip:a:b@c x:y@z nonce=n1"},
      {"content-length: sip:a:b@c x:y@z nonce=n1", "content-length: sip:a:b@c x:y@z nonce=n1"},
      {"content-transfer-encoding: base64\r\n\r\nRq9Key",
       "content-transfer-encoding: base64\r\n\r\n***"},
      {"content-type: sip:a:b@c x:y@z nonce=n1", "content-type: sip:a:b@c x:y@z nonce=n1"},
      {"cseq: sip:a:b@c x:y@z nonce=n1", "cseq: sip:a:b@c x:y@z nonce=n1"},
      {"date: sip:a:b@c x:y@z nonce=n1", "date: sip:a:b@c x:y@z nonce=n1"},
      {"e: sip:a:b@c x:y@z nonce=n1", "e: sip:a:b@c x:y@z nonce=n1"},
      {"error-info: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "error-info: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"event: sip:a:b@c x:y@z nonce=n1", "event: sip:a:b@c x:y@z nonce=n1"},
      {"expires: sip:a:b@c x:y@z nonce=n1", "expires: sip:a:b@c x:y@z nonce=n1"},
      {"f: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "f: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"from: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "from: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"history-info: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "history-info: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"i: sip:a:b@c x:y@z nonce=n1", "i: sip:a:b@c x:y@z nonce=n1"},
      {"in-reply-to: sip:a:b@c x:y@z nonce=n1", "in-reply-to: sip:a:b@c x:y@z nonce=n1"},
      {"k: sip:a:b@c x:y@z nonce=n1", "k: sip:a:b@c x:y@z nonce=n1"},
      {"l: sip:a:b@c x:y@z nonce=n1", "l: sip:a:b@c x:y@z nonce=n1"},
      {"m: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "m: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"max-forwards: sip:a:b@c x:y@z nonce=n1", "max-forwards: sip:a:b@c x:y@z nonce=n1"},
      {"mime-version: sip:a:b@c x:y@z nonce=n1", "mime-version: sip:a:b@c x:y@z nonce=n1"},
      {"min-expires: sip:a:b@c x:y@z nonce=n1", "min-expires: sip:a:b@c x:y@z nonce=n1"},
      {"min-se: sip:a:b@c x:y@z nonce=n1", "min-se: sip:a:b@c x:y@z nonce=n1"},
      {"o: sip:a:b@c x:y@z nonce=n1", "o: sip:a:b@c x:y@z nonce=n1"},
      {"organization: sip:a:b@c x:y@z nonce=n1", "organization: sip:a:b@c x:y@z nonce=n1"},
      {"p-access-network-info: sip:a:b@c x:y@z nonce=n1",
       "p-access-network-info: sip:a:b@c x:y@z nonce=n1"},
      {"p-asserted-identity: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "p-asserted-identity: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"p-associated-uri: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "p-associated-uri: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"p-called-party-id: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "p-called-party-id: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"p-charging-function-addresses: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "p-charging-function-addresses: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"p-charging-vector: sip:a:b@c x:y@z nonce=n1", "p-charging-vector: sip:a:b@c x:y@z nonce=n1"},
      {"p-preferred-identity: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "p-preferred-identity: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"p-visited-network-id: sip:a:b@c x:y@z nonce=n1",
       "p-visited-network-id: sip:a:b@c x:y@z nonce=n1"},
      {"path: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "path: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"priority: sip:a:b@c x:y@z nonce=n1", "priority: sip:a:b@c x:y@z nonce=n1"},
      {"privacy: sip:a:b@c x:y@z nonce=n1", "privacy: sip:a:b@c x:y@z nonce=n1"},
      {"proxy-authenticate: Digest username=\"Rq9Usr\", realm=\"r\"",
       "proxy-authenticate: Digest username=\"***\", realm=\"r\""},
      {"proxy-authentication-info: realm=\"Rq9Rlm\", qop=auth",
       "proxy-authentication-info: realm=\"***\", qop=auth"},
      {"proxy-authorization: Xyz a=Rq9Key", "proxy-authorization: Xyz ***"},
      {"proxy-require: sip:a:b@c x:y@z nonce=n1", "proxy-require: sip:a:b@c x:y@z nonce=n1"},
      {"r: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "r: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"rack: sip:a:b@c x:y@z nonce=n1", "rack: sip:a:b@c x:y@z nonce=n1"},
      {"reason: sip:a:b@c x:y@z nonce=n1", "reason: sip:a:b@c x:y@z nonce=n1"},
      {"record-route: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "record-route: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"refer-to: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "refer-to: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"referred-by: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "referred-by: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"reply-to: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "reply-to: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"require: sip:a:b@c x:y@z nonce=n1", "require: sip:a:b@c x:y@z nonce=n1"},
      {"retry-after: sip:a:b@c x:y@z nonce=n1", "retry-after: sip:a:b@c x:y@z nonce=n1"},
      {"route: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "route: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"rseq: sip:a:b@c x:y@z nonce=n1", "rseq: sip:a:b@c x:y@z nonce=n1"},
      {"s: sip:a:b@c x:y@z nonce=n1", "s: sip:a:b@c x:y@z nonce=n1"},
      {"security-client: sip:a:b@c x:y@z nonce=n1", "security-client: sip:a:b@c x:y@z nonce=n1"},
      {"security-server: sip:a:b@c x:y@z nonce=n1", "security-server: sip:a:b@c x:y@z nonce=n1"},
      {"security-verify: sip:a:b@c x:y@z nonce=n1", "security-verify: sip:a:b@c x:y@z nonce=n1"},
      {"server: sip:a:b@c x:y@z nonce=n1", "server: sip:a:b@c x:y@z nonce=n1"},
      {"service-route: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n",
       "service-route: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"session-expires: sip:a:b@c x:y@z nonce=n1", "session-expires: sip:a:b@c x:y@z nonce=n1"},
      {"subject: sip:a:b@c x:y@z nonce=n1", "subject: sip:a:b@c x:y@z nonce=n1"},
      {"subscription-state: sip:a:b@c x:y@z nonce=n1", "subscription-state: sip:a:b@c x:y@z nonce=n1"},
      {"supported: sip:a:b@c x:y@z nonce=n1", "supported: sip:a:b@c x:y@z nonce=n1"},
      {"t: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "t: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"timestamp: sip:a:b@c x:y@z nonce=n1", "timestamp: sip:a:b@c x:y@z nonce=n1"},
      {"to: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "to: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"u: sip:a:b@c x:y@z nonce=n1", "u: sip:a:b@c x:y@z nonce=n1"},
      {"unsupported: sip:a:b@c x:y@z nonce=n1", "unsupported: sip:a:b@c x:y@z nonce=n1"},
      {"user-agent: sip:a:b@c x:y@z nonce=n1", "user-agent: sip:a:b@c x:y@z nonce=n1"},
      {"v: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "v: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"via: \"sip:A:B@C\" <sip:u:Rq9Pw1@h>;tag=1\r\n", "via: \"sip:A:B@C\" <sip:u:***@h>;tag=1\r\n"},
      {"warning: sip:a:b@c x:y@z nonce=n1", "warning: sip:a:b@c x:y@z nonce=n1"},
      {"www-authenticate: Digest username=\"Rq9Usr\", realm=\"r\"",
       "www-authenticate: Digest username=\"***\", realm=\"r\""},
      {"x: sip:a:b@c x:y@z nonce=n1", "x: sip:a:b@c x:y@z nonce=n1"},
      {"x response=\"Rq9Val\"", "x response=\"***\""},
      {"x rspauth=\"Rq9Val\"", "x rspauth=\"***\""},
      {"x nonce=\"Rq9Val\"", "x nonce=\"***\""},
      {"x cnonce=\"Rq9Val\"", "x cnonce=\"***\""},
      {"x nextnonce=\"Rq9Val\"", "x nextnonce=\"***\""},
      {"x ck=\"Rq9Val\"", "x ck=\"***\""},
      {"x ik=\"Rq9Val\"", "x ik=\"***\""},
      {"x auts=\"Rq9Val\"", "x auts=\"***\""},
      {"INPUT[digest username=\"u\", x-key=\"Rq9Key\"]",
       "INPUT[digest username=\"u\", x-key=\"***\"]"},
      {"INPUT[basic Rq9TokenTok]", "INPUT[basic ***]"},
      {"INPUT[bearer Rq9TokenTok]", "INPUT[bearer ***]"},
      {"<sip:u:Rq9Pw@h>", "<sip:u:***@h>"},
      {"<sips:u:Rq9Pw@h>", "<sips:u:***@h>"},
      {"<im:u:Rq9Pw@h>", "<im:u:***@h>"},
      {"<pres:u:Rq9Pw@h>", "<pres:u:***@h>"},
      {"<mailto:u:Rq9Pw@h>", "<mailto:u:***@h>"},
      {"<xmpp:u:Rq9Pw@h>", "<xmpp:u:***@h>"},
      {"<h323:u:Rq9Pw@h>", "<h323:u:***@h>"},
      {"<http:u:Rq9Pw@h>", "<http:u:***@h>"},
      {"<https:u:Rq9Pw@h>", "<https:u:***@h>"},
      {"<ftp:u:Rq9Pw@h>", "<ftp:u:***@h>"},
      {"<ldap:u:Rq9Pw@h>", "<ldap:u:***@h>"},
      {"<rtsp:u:Rq9Pw@h>", "<rtsp:u:***@h>"},
      {"tel:a:b@c", "tel:a:b@c"},
      {"urn:a:b@c", "urn:a:b@c"},
      {"v=0\r\nk=clear:Rq9Key\r\n", "v=0\r\nk=clear:***\r\n"},
      {"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:Rq9Key|2^20\r\n",
       "v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20\r\n"},
      {"v=0\r\na=key-mgmt:mikey Rq9Key\r\n", "v=0\r\na=key-mgmt:mikey ***\r\n"},
      {"v=0\r\na=ice-pwd:Rq9Key\r\n", "v=0\r\na=ice-pwd:***\r\n"},
      {"Authorization: Digest username=\"v1\", realm=\"v1\", uri=\"v1\", algorithm=v1, qop=v1, "
       "nc=v1, opaque=\"v1\", cnonce=\"Rq9Cn\"",
       "Authorization: Digest username=\"v1\", realm=\"v1\", uri=\"v1\", algorithm=v1, qop=v1, "
       "nc=v1, opaque=\"v1\", cnonce=\"***\""},
      {"Proxy-Authorization: Digest username=\"v1\", realm=\"v1\", uri=\"v1\", algorithm=v1, "
       "qop=v1, nc=v1, opaque=\"v1\", response=\"Rq9Rsp\"",
       "Proxy-Authorization: Digest username=\"v1\", realm=\"v1\", uri=\"v1\", algorithm=v1, "
       "qop=v1, nc=v1, opaque=\"v1\", response=\"***\""},
      {"WWW-Authenticate: Digest realm=\"v1\", domain=\"v1\", algorithm=v1, qop=\"v1\", "
       "stale=v1, opaque=\"v1\", nonce=\"Rq9Nc\"",
       "WWW-Authenticate: Digest realm=\"v1\", domain=\"v1\", algorithm=v1, qop=\"v1\", "
       "stale=v1, opaque=\"v1\", nonce=\"***\""},
      {"Proxy-Authenticate: Digest realm=\"v1\", domain=\"v1\", algorithm=v1, qop=\"v1\", "
       "stale=v1, opaque=\"v1\", ck=\"Rq9Ck\"",
       "Proxy-Authenticate: Digest realm=\"v1\", domain=\"v1\", algorithm=v1, qop=\"v1\", "
       "stale=v1, opaque=\"v1\", ck=\"***\""},
      {"Authentication-Info: qop=v1, nc=v1, rspauth=\"Rq9Ra\"",
       "Authentication-Info: qop=v1, nc=v1, rspauth=\"***\""},
      {"Proxy-Authentication-Info: qop=v1, nc=v1, nextnonce=\"Rq9Nn\"",
       "Proxy-Authentication-Info: qop=v1, nc=v1, nextnonce=\"***\""},
      {"Authorization: Basic Rq9Bsc x\r\nVia: x", "Authorization: Basic ***\r\nVia: x"},
      {"Proxy-Authorization: Bearer Rq9Bsc.x\r\nVia: x",
       "Proxy-Authorization: Bearer ***\r\nVia: x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(shown(c.in), c.shown) << c.in;
    std::string line = c.in;
    line.resize(uLogScrub(&line[0], line.size()));
    EXPECT_EQ(line, c.shown) << c.in;
    std::string copy(c.in.size(), 'z');
    uLogMaskCopy(c.in.data(), c.in.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(asLine(copy), c.shown) << c.in;
  }
}

// A value a typed printer read by its header's rule and showed whole (a Call-ID, a Subject) stays
// whole in the line that prints it, where the line's scan sees no header; a value printed raw,
// or one of a header that may hold a URI's password, is read as any text of the line.
TEST(ULogText, AValueShownWholeByItsPrinterStaysWholeInItsLine) {
  const std::string cid = "sip:lab:1-22@127.0.0.1";
  const std::string contact = "sip:user1:Pw1@127.0.0.1";
  qtest::LogCapture log(ulog::DEB3);
  char shown[kULogTextBufLen];
  std::string copy(cid.size(), 'z');
  uLogMaskCopyIn("Call-ID", cid.data(), cid.size(), 0, &copy[0], copy.size());
  ULOG(LIBPS, DEB3, "mGetHdrValue : header(Call-ID) length(%zu)\n\tvalue(%s)", cid.size(),
       copy.c_str());
  ULOG(LIBPS, DEB3, "mGetValue : PDU(CallId)\n%s",
       uLogTextIn("i", cid.data(), cid.size(), shown, sizeof(shown)));
  ULOG(LIBPS, DEB3, "key(%s) then value(%s)", cid.c_str(),
       uLogTextIn("Contact", contact.data(), contact.size(), shown, sizeof(shown)));
  const std::string &got = log.text();
  EXPECT_NE(got.find("\tvalue(" + cid + ")"), std::string::npos) << got;
  EXPECT_NE(got.find("\n" + cid), std::string::npos) << got;
  EXPECT_NE(got.find("key(sip:lab:***@127.0.0.1) then value(sip:user1:***@127.0.0.1)"),
            std::string::npos)
      << got;
}

// A value shown whole is held for the line being made: once that line is dropped (its level or
// its module off) or another is written, the value unmasks nothing in a later line, in a header
// that masks the same octets.
TEST(ULogText, AValueShownForALineNotWrittenUnmasksNothingLater) {
  const std::string v = "sip:u:Pw3@h";
  char shown[kULogTextBufLen];
  struct Case {
    const char *why;
    void (*line)(const char *shown);  // the line the value was shown for
  };
  const Case cases[] = {
      {"its level off", [](const char *s) { ULOG(APP, DEB0, "callId(%s)", s); }},
      {"its module off",
       [](const char *s) {
         g_procMask = ~ulog::APP;
         ULOG(APP, DEB3, "callId(%s)", s);
         g_procMask = 0xFFFFFFFF;
       }},
      {"another line written", [](const char *) { ULOG(APP, DEB3, "other line"); }},
  };
  for (const Case &c : cases) {
    qtest::LogCapture log(ulog::DEB3);
    uLogTextIn("Call-ID", v.data(), v.size(), shown, sizeof(shown));
    c.line(shown);
    ULOG(LIBPS, DEB3, "Contact: <%s>", v.c_str());
    EXPECT_EQ(log.text().find("Pw3"), std::string::npos) << c.why << ": " << log.text();
  }
}

// The list holds the values of the line being made only: as many as it has room for stay whole
// however many were shown for lines never written before it.
TEST(ULogText, TheLineBeingMadeKeepsEveryValueItHasRoomFor) {
  qtest::LogCapture log(ulog::DEB3);
  char shown[kULogTextBufLen];
  auto value = [](const char *user, int k) {
    return "sip:" + std::string(user) + ":Pw" + std::to_string(k) + "x@h";
  };
  for (int k = 0; k < 40; k++) {
    const std::string v = value("d", k);
    uLogTextIn("Call-ID", v.data(), v.size(), shown, sizeof(shown));
    ULOG(APP, DEB0, "callId(%s)", shown);  // not written
  }
  std::string line;
  for (int k = 0; k < 32; k++) {
    const std::string v = value("c", k);
    line += " callId(" + std::string(uLogTextIn("Call-ID", v.data(), v.size(), shown,
                                                sizeof(shown))) + ")";
  }
  for (int k = 0; k < 40; k++) line += " Contact: <" + value("d", k) + ">\r\n";
  ULOG(APP, DEB3, "%s", line.c_str());
  const std::string &got = log.text();
  for (int k = 0; k < 32; k++)
    EXPECT_NE(got.find("callId(" + value("c", k) + ")"), std::string::npos) << k << ": " << got;
  for (int k = 0; k < 40; k++) EXPECT_EQ(got.find(value("d", k)), std::string::npos) << k;
}

// XML references an XML body may write any octet of a URI with: the '=' after a URI header's
// name (or in place of one), leading zeros past eight digits, a reference escaped again, a
// reference to an octet past ASCII in the user. Each hides no part of its secret.
TEST(ULogText, XmlReferencesInAURIHideNoPartOfItsSecret) {
  const struct {
    std::string in;
    std::string secret;
  } cases[] = {
      {"<entry uri=\"sip:b@h?Authorization&#61;Digest%20response%3D%22Qk7xResp%22\"/>",
       "Qk7xResp"},
      {"<entry uri=\"sip:b@h?Authorization&#x3D;Digest%20response%3D%22Qk7xResp%22\"/>",
       "Qk7xResp"},
      {"<entry uri=\"sip:b@h?&#61;Digest%20response%3DQk7xResp\"/>", "Qk7xResp"},
      {"<entry uri=\"sip:b@h?&#65;uthorization=Bearer%20Qk7xToken\"/>", "Qk7xToken"},
      {"<entry uri=\"&#x73;&#x69;&#x70;&#x3a;carol:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"&#115;&#105;&#112;&#58;carol:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"&#0000000115;ip:carol:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip&#0000000058;carol&#58;Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip&amp;#58;carol&amp;#58;Qk7xPass&amp;#64;h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip:carol&#xE9;:Qk7xPass@h\"/>", "Qk7xPass"},
      {"<entry uri=\"sip:carol:Qk7xPass&#64;h\"/>", "Qk7xPass"},
      {"x &#115;ip:carol:Qk7xPass@h", "Qk7xPass"},
      // The line's cut falls inside the password.
      {std::string(kULogTextCut - 4 - 16, 'x') + " &#115;ip:carol:Qk7xPass@h", "Qk7xPass"},
  };
  for (const auto &c : cases)
    for (const std::string &out : threeForms(c.in))
      EXPECT_FALSE(showsPartOf(out, c.secret)) << c.in << "\n  shown as: " << out;
}

// Ordinary XML and prose with '&', malformed references, and a user ending in a token's mark
// under a header whose value holds no secret stay whole.
TEST(ULogText, AmpersandsAndReferencesWithoutASecretStayWhole) {
  const char *const cases[] = {
      "AT&T R&D: x Tom&Jerry",
      "<note>&lt;sip:bob@h&gt; &amp; &quot;a:b&quot;</note>",
      "&#;&#x;&#99999999999;&#65 &#0; &#xE9; &",
      "Call-ID: a-:b@c",
      "Subject: a-:b@c",
      "Subject: R&D: a&#58;b@c",
      "i: a-:b@c",
  };
  for (const char *in : cases)
    for (const std::string &out : threeForms(in)) EXPECT_EQ(out, in);
}

// The '=' after a URI header's name written as an XML reference: the value begins after the
// whole reference, so the reference stays whole and only the credentials are masked.
TEST(ULogText, AURIHeadersEqualsSignAsAReferenceIsKeptWhole) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"<entry uri=\"sip:b@h?Authorization&#61;Bearer%20Qk7xToken\"/>",
       "<entry uri=\"sip:b@h?Authorization&#61;Bearer%20***\"/>"},
      {"<entry uri=\"sip:b@h?Authorization&#x3D;Bearer%20Qk7xToken\"/>",
       "<entry uri=\"sip:b@h?Authorization&#x3D;Bearer%20***\"/>"},
  };
  for (const auto &c : cases) EXPECT_EQ(shown(c.in), c.out);
}

namespace {

// A text, what a line shows of it and what a dump's copy keeps of it (each octet of a secret as
// '*'); the line scrubbed in place shows each secret as up to three '*'.
struct Literal {
  std::string in;
  std::string shown;
  std::string copy;
};

void expectLiteral(const Literal &c) {
  EXPECT_EQ(shown(c.in), c.shown) << c.in;
  std::string copy(c.in.size(), 'z');
  uLogMaskCopy(c.in.data(), c.in.size(), 0, &copy[0], copy.size());
  EXPECT_EQ(copy, c.copy) << c.in;
  // In place, a secret of four octets shows as "***" too.
  std::string line = c.in;
  line.resize(uLogScrub(&line[0], line.size()));
  EXPECT_EQ(line, c.shown) << c.in;
}

}  // namespace

// Only a quoted string that opens a header's value or a list's element is a display name, and
// it ends at its next unescaped quote in its header: a quote folded, holding a control octet,
// escaped, left unopened or unclosed or cut makes no pair with the quote of the parameter behind
// the URI.
TEST(ULogText, ADisplayNameEndsAtItsOwnQuote) {
  const std::string tail = ";+sip.instance=\"<urn:uuid:1>\"\r\n";
  const Literal cases[] = {
      // Folded inside the name (RFC 3261 7.3.1).
      {"Contact: \"A B\r\n\t\" <sip:user3:Pw3x@h>" + tail,
       "Contact: \"A B\r\n\t\" <sip:user3:***@h>" + tail,
       "Contact: \"A B\r\n\t\" <sip:user3:****@h>" + tail},
      {"Contact: <sip:a@h>, \"B C\r\n \" <sip:user3:Pw3x@h>" + tail,
       "Contact: <sip:a@h>, \"B C\r\n \" <sip:user3:***@h>" + tail,
       "Contact: <sip:a@h>, \"B C\r\n \" <sip:user3:****@h>" + tail},
      // A control octet: a lone CR.
      {"Contact: \"A\rB\" <sip:user3:Pw3x@h>" + tail, "Contact: \"A\rB\" <sip:user3:***@h>" + tail,
       "Contact: \"A\rB\" <sip:user3:****@h>" + tail},
      // No opening quote.
      {"Contact: A B\" <sip:user3:Pw3x@h>" + tail, "Contact: A B\" <sip:user3:***@h>" + tail,
       "Contact: A B\" <sip:user3:****@h>" + tail},
      // No closing quote: the quote behind the URI would close it.
      {"Contact: \"A B <sip:user3:Pw3x@h>" + tail, "Contact: \"A B <sip:user3:***@h>" + tail,
       "Contact: \"A B <sip:user3:****@h>" + tail},
      {"Contact: <sip:a@h>, \"B <sip:user3:Pw3x@h>" + tail,
       "Contact: <sip:a@h>, \"B <sip:user3:***@h>" + tail,
       "Contact: <sip:a@h>, \"B <sip:user3:****@h>" + tail},
      {"Contact: \"A \\<sip:user3:Pw3x@h>" + tail, "Contact: \"A \\<sip:user3:***@h>" + tail,
       "Contact: \"A \\<sip:user3:****@h>" + tail},
      // An escaped quote before the URI, and an escape before the fold.
      {"Contact: \"A\\\" <sip:user3:Pw3x@h>" + tail, "Contact: \"A\\\" <sip:user3:***@h>" + tail,
       "Contact: \"A\\\" <sip:user3:****@h>" + tail},
      {"Contact: \"A\\\r\n \" <sip:user3:Pw3x@h>" + tail,
       "Contact: \"A\\\r\n \" <sip:user3:***@h>" + tail,
       "Contact: \"A\\\r\n \" <sip:user3:****@h>" + tail},
      // Cut inside the name: the text begins with its rest.
      {"B\" <sip:user3:Pw3x@h>" + tail, "B\" <sip:user3:***@h>" + tail,
       "B\" <sip:user3:****@h>" + tail},
      {"\" <sip:user3:Pw3x@h>" + tail, "\" <sip:user3:***@h>" + tail,
       "\" <sip:user3:****@h>" + tail},
      // A name whole, as a display name shows it, in a list too.
      {"Contact: \"sip:A:B@C\" <sip:user3:Pw3x@h>, \"x,y\" <sip:b@h>" + tail,
       "Contact: \"sip:A:B@C\" <sip:user3:***@h>, \"x,y\" <sip:b@h>" + tail,
       "Contact: \"sip:A:B@C\" <sip:user3:****@h>, \"x,y\" <sip:b@h>" + tail},
      // A quoted value left open ends at its header's end: the next header is read as its own.
      {"Authorization: Digest username=\"u\", nonce=\"Nc3x\r\nContact: \"X\" <sip:user3:Pw3x@h>" +
           tail,
       "Authorization: Digest username=\"u\", nonce=\"***\r\nContact: \"X\" <sip:user3:***@h>" +
           tail,
       "Authorization: Digest username=\"u\", nonce=\"****\r\nContact: \"X\" <sip:user3:****@h>" +
           tail},
      {"Authorization: Digest realm=\"Nc3x\r\nContact: X\" <sip:user3:Pw3x@h>" + tail,
       "Authorization: Digest realm=\"***\r\nContact: X\" <sip:user3:***@h>" + tail,
       "Authorization: Digest realm=\"****\r\nContact: X\" <sip:user3:****@h>" + tail},
  };
  for (const Literal &c : cases) expectLiteral(c);
}

// A quoted string is a display name only where its element goes on as a name-addr does (RFC 3261
// 25.1): LAQUOT addr-spec RAQUOT, then *(SEMI generic-param), then a comma or the header's end.
// Anywhere else one of its quotes was left out or belongs to a parameter behind the URI, and the
// text is read as an addr-spec: a password in it masked. "N" marks what a name shows whole.
TEST(ULogText, ADisplayNameIsOneOnlyWhereItsElementReadsAsANameAddr) {
  const Literal cases[] = {
      // Names, closed, with escaped quotes, folded, before parameters of every gen-value form.
      {"Contact: \"N:B@C\" <sip:user3:Pw3x@h>;+sip.instance=\"<urn:uuid:1>\";reg-id=1\r\n",
       "Contact: \"N:B@C\" <sip:user3:***@h>;+sip.instance=\"<urn:uuid:1>\";reg-id=1\r\n",
       "Contact: \"N:B@C\" <sip:user3:****@h>;+sip.instance=\"<urn:uuid:1>\";reg-id=1\r\n"},
      {"Contact: \"sip:N:\\\"B\\\"@C\" <sip:a@h>;x=\"a\\\"b\";maddr=[::1] ; q=0.5 ;lr\r\n",
       "Contact: \"sip:N:\\\"B\\\"@C\" <sip:a@h>;x=\"a\\\"b\";maddr=[::1] ; q=0.5 ;lr\r\n",
       "Contact: \"sip:N:\\\"B\\\"@C\" <sip:a@h>;x=\"a\\\"b\";maddr=[::1] ; q=0.5 ;lr\r\n"},
      {"To: \"sip:N:B@C\"\r\n <sip:a@h>\r\n ;tag=1\r\nX: y\r\n",
       "To: \"sip:N:B@C\"\r\n <sip:a@h>\r\n ;tag=1\r\nX: y\r\n",
       "To: \"sip:N:B@C\"\r\n <sip:a@h>\r\n ;tag=1\r\nX: y\r\n"},
      // Several contacts: each element read on its own.
      {"Contact: \"sip:N:B@C\" <sip:a@h>;q=1, \"A B sip:user3:Pw3x@h;x=\"<urn:1>\", "
       "\"sip:N:D@E\" <sip:b@h>\r\n",
       "Contact: \"sip:N:B@C\" <sip:a@h>;q=1, \"A B sip:user3:***@h;x=\"<urn:1>\", "
       "\"sip:N:D@E\" <sip:b@h>\r\n",
       "Contact: \"sip:N:B@C\" <sip:a@h>;q=1, \"A B sip:user3:****@h;x=\"<urn:1>\", "
       "\"sip:N:D@E\" <sip:b@h>\r\n"},
      // No closing quote before an addr-spec: the parameter's quote behind the URI would close it.
      {"Contact: \"A B sip:user3:Pw3x@h;+sip.instance=\"<urn:1>\"\r\n",
       "Contact: \"A B sip:user3:***@h;+sip.instance=\"<urn:1>\"\r\n",
       "Contact: \"A B sip:user3:****@h;+sip.instance=\"<urn:1>\"\r\n"},
      {"Contact: \"A B sip:user3:Pw3x@h;+sip.instance=\"<urn:1>\";reg-id=1\r\n",
       "Contact: \"A B sip:user3:***@h;+sip.instance=\"<urn:1>\";reg-id=1\r\n",
       "Contact: \"A B sip:user3:****@h;+sip.instance=\"<urn:1>\";reg-id=1\r\n"},
      // ... a parameter's quote ";name=\"" closes no name, whatever follows it.
      {"Contact: \"A B sip:user3:Pw3x@h;x=\"<urn:1>\r\n",
       "Contact: \"A B sip:user3:***@h;x=\"<urn:1>\r\n",
       "Contact: \"A B sip:user3:****@h;x=\"<urn:1>\r\n"},
      {"Contact: \"A B sip:user3:Pw3x@h ; x = \"<urn:1>, <sip:b@h>\r\n",
       "Contact: \"A B sip:user3:***@h ; x = \"<urn:1>, <sip:b@h>\r\n",
       "Contact: \"A B sip:user3:****@h ; x = \"<urn:1>, <sip:b@h>\r\n"},
      {"Contact: \"A B sip:user3:Pw3x@h;x=\"<urn:1>;y\"\r\n",
       "Contact: \"A B sip:user3:***@h;x=\"<urn:1>;y\"\r\n",
       "Contact: \"A B sip:user3:****@h;x=\"<urn:1>;y\"\r\n"},
      // ... or before an escaped '<'.
      {"Contact: \"A B %3Csip:user3:Pw3x@h%3E;+sip.instance=\"<urn:1>\"\r\n",
       "Contact: \"A B %3Csip:user3:***@h%3E;+sip.instance=\"<urn:1>\"\r\n",
       "Contact: \"A B %3Csip:user3:****@h%3E;+sip.instance=\"<urn:1>\"\r\n"},
      // What follows the '>' is no parameter list: no name.
      {"From: \"sip:N:Pw3x@C\" <sip:a@h> x\r\n", "From: \"sip:N:***@C\" <sip:a@h> x\r\n",
       "From: \"sip:N:****@C\" <sip:a@h> x\r\n"},
      {"From: \"sip:N:Pw3x@C\" <sip:a@h>;=1\r\n", "From: \"sip:N:***@C\" <sip:a@h>;=1\r\n",
       "From: \"sip:N:****@C\" <sip:a@h>;=1\r\n"},
      {"From: \"sip:N:Pw3x@C\" <sip:a@h>;x=\"y\r\n", "From: \"sip:N:***@C\" <sip:a@h>;x=\"y\r\n",
       "From: \"sip:N:****@C\" <sip:a@h>;x=\"y\r\n"},
      {"From: \"sip:N:Pw3x@C\" <sip:a@h>;m=[::1\r\n", "From: \"sip:N:***@C\" <sip:a@h>;m=[::1\r\n",
       "From: \"sip:N:****@C\" <sip:a@h>;m=[::1\r\n"},
      // Nor is a URI that holds a blank, a quote or a second '<', or has no '>'.
      {"From: \"sip:N:Pw3x@C\" <sip:a @h>\r\n", "From: \"sip:N:***@C\" <sip:a @h>\r\n",
       "From: \"sip:N:****@C\" <sip:a @h>\r\n"},
      {"From: \"sip:N:Pw3x@C\" <sip:a\"@h>\r\n", "From: \"sip:N:***@C\" <sip:a\"@h>\r\n",
       "From: \"sip:N:****@C\" <sip:a\"@h>\r\n"},
      {"From: \"sip:N:Pw3x@C\" <sip:a@h\r\n", "From: \"sip:N:***@C\" <sip:a@h\r\n",
       "From: \"sip:N:****@C\" <sip:a@h\r\n"},
      // The text's end ends a header; a dump's bytes may go on past it (the next read).
      {"From: \"sip:N:Pw3x@C\" <sip:a@h>;tag=1", "From: \"sip:N:Pw3x@C\" <sip:a@h>;tag=1",
       "From: \"sip:N:****@C\" <sip:a@h>;tag=1"},
  };
  for (const Literal &c : cases) expectLiteral(c);
  // A value given with its header ends at its end, in a copy too.
  struct In {
    const char *header;
    std::string value, want;
  } values[] = {
      {"Contact", "\"A B sip:user3:Pw3x@h;+sip.instance=\"<urn:1>\"",
       "\"A B sip:user3:****@h;+sip.instance=\"<urn:1>\""},
      {"From", "\"sip:N:B@C\" <sip:a@h>;tag=1", "\"sip:N:B@C\" <sip:a@h>;tag=1"},
  };
  for (const In &v : values) {
    std::string copy(v.value.size(), 'z');
    uLogMaskCopyIn(v.header, v.value.data(), v.value.size(), 0, &copy[0], copy.size());
    EXPECT_EQ(copy, v.want) << v.value;
  }
}

// A value a debug line shows alone (inside '...' or (...), after a label's (...), on a line of its
// own after a bare LF, a '.' perhaps marking it) opens a display name there; a name that a line
// end cuts there is none, its URI's password masked.
TEST(ULogText, AValueShownAloneOpensANameWithinItsLine) {
  const Literal cases[] = {
      {"x '\"sip:A:B@C\" <sip:u:Pw3x@h>'", "x '\"sip:A:B@C\" <sip:u:***@h>'",
       "x '\"sip:A:B@C\" <sip:u:****@h>'"},
      {"x (\"sip:A:B@C\" <sip:u@h>)", "x (\"sip:A:B@C\" <sip:u@h>)",
       "x (\"sip:A:B@C\" <sip:u@h>)"},
      // A dump's copy reads no name that the text's end closes: its bytes may go on.
      {"From(1) \"sip:A:B@C\" <sip:u@h>", "From(1) \"sip:A:B@C\" <sip:u@h>",
       "From(1) \"sip:A:*@C\" <sip:u@h>"},
      {"x\n.\"sip:A:B@C\" <sip:u@h>", "x\n.\"sip:A:B@C\" <sip:u@h>",
       "x\n.\"sip:A:*@C\" <sip:u@h>"},
      {"x\n\"sip:A:B@C\" <sip:u@h>", "x\n\"sip:A:B@C\" <sip:u@h>", "x\n\"sip:A:*@C\" <sip:u@h>"},
      // A fold inside: the name would go on past its line.
      {"x\n.\"A\r\n  m 'sip:u:Pw3x@h'\" <sip:a@h>", "x\n.\"A\r\n  m 'sip:u:***@h'\" <sip:a@h>",
       "x\n.\"A\r\n  m 'sip:u:****@h'\" <sip:a@h>"},
      {"x '\"A\r\n sip:u:Pw3x@h\" <sip:a@h>'", "x '\"A\r\n sip:u:***@h\" <sip:a@h>'",
       "x '\"A\r\n sip:u:****@h\" <sip:a@h>'"},
      // After CR LF, a header's line, not a value alone: no name opens at its start.
      {"x\r\n\"sip:A:Pw3x@C\" <sip:u@h>", "x\r\n\"sip:A:***@C\" <sip:u@h>",
       "x\r\n\"sip:A:****@C\" <sip:u@h>"},
  };
  for (const Literal &c : cases) expectLiteral(c);
}

// The body of a part in base64 cannot be read, an SDP key in it included: masked whole, to the
// next boundary line; a part in another encoding is read as its text.
TEST(ULogText, ABase64BodyIsMaskedWhole) {
  const std::string head = "Content-Type: multipart/mixed;boundary=b\r\n\r\n--b\r\n";
  const std::string sdp = "dj0wDQprPWNsZWFyOlJxOUtleQ0K";  // "v=0\r\nk=clear:Rq9Key\r\n"
  const Literal cases[] = {
      {head + "Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n\r\n" + sdp +
           "\r\n--b--\r\n",
       head + "Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n\r\n***" +
           "\r\n--b--\r\n",
       head + "Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(sdp.size(), '*') + "\r\n--b--\r\n"},
      // The message's own body, its value in another case and folded lines among the headers.
      {"Content-transfer-encoding:  BASE64\r\nX: a\r\n b\r\n\r\n" + sdp + "\r\n" + sdp,
       "Content-transfer-encoding:  BASE64\r\nX: a\r\n b\r\n\r\n***",
       "Content-transfer-encoding:  BASE64\r\nX: a\r\n b\r\n\r\n" +
           std::string(sdp.size() * 2 + 2, '*')},
      // Another encoding: its text read as any.
      {head + "Content-Transfer-Encoding: 8bit\r\n\r\nv=0\r\nk=clear:Rq9Key\r\n--b--",
       head + "Content-Transfer-Encoding: 8bit\r\n\r\nv=0\r\nk=clear:***\r\n--b--",
       head + "Content-Transfer-Encoding: 8bit\r\n\r\nv=0\r\nk=clear:******\r\n--b--"},
  };
  for (const Literal &c : cases) expectLiteral(c);
}
