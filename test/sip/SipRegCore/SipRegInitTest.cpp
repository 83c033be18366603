// Binding initialisation from a REGISTER, and the user's authentication vectors in a binding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipRegTestEnv.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBkp.h"
#include "sip/SipRegCore/SipRegInit.h"
#include "support/LogCapture.h"

namespace {

using sipregtest::RegEnv;

// Shared by the tests below; the transaction id only has to be non-zero, as sipRegInitBindCtx
// refuses 0 (see BadArgumentsChangeNothing).
constexpr const char *kAor = "sips:bob@biloxi.example.com";
constexpr SipTrsId kTrs = 0x77;

// Each test starts with an empty registrar of 8 slots. take() obtains a free binding, reg() from
// the base builds a REGISTER, and init() fills the binding from that message.
class RegInit : public RegEnv {
 protected:
  void SetUp() override {
    RegEnv::SetUp();
    start(8);
    // Set after start() and before any binding is initialised, since initialisation copies the
    // limits into the binding: the 60 here is read back as minRegiExpires.
    mEnt->mRcParm.mDefaultRegiExpires = 3600;
    mEnt->mRcParm.mMinRegiExpires = 60;
    mEnt->mRcParm.mMaxRegiExpires = 7200;
  }

  // A failure here is only recorded and the test runs on, so callers check the pointer, or pass it
  // to init(), which returns uFalse for null.
  SipRegBindCtx *take() {
    SipRegBindCtx *ctx = nullptr;
    EXPECT_EQ(sipRegGetBindCtx(1, mEnt->mInstId, &ctx), uTrue);
    return ctx;
  }

  // Initialises a fresh binding from msgId as intake would; the caller's q is 0.7.
  Boolean init(SipRegBindCtx *ctx, SipMsgId msgId, const char *prid = "bob@biloxi") {
    // Index 0 reads the first Contact value only; a second one in the same header never reaches
    // the binding.
    SipContactValue c;
    memset(&c, 0, sizeof(c));
    EXPECT_EQ(sipMsgGetValue(msgId, sipMsgPDU_Contact, &c, sizeof(c), 0), sipRtn_OK);
    // Overwrites whatever q was parsed, so a qval of 0.7 proves that the binding takes the
    // argument and not the header's text.
    c.mQ = 0.7f;
    return sipRegInitBindCtx(ctx, kAor, &c, "sips:bob@client.biloxi.example.com", prid, msgId, kTrs,
                             uTrue);
  }

  // The value comes as pointer and length, so the string is built from both; a failed lookup gives
  // an empty string.
  static std::string contactOf(SipMsgId msgId) {
    SipMsgHdrValue v;
    if (sipMsgGetHdrValue(msgId, "Contact", &v, 0) != sipRtn_OK) return "";
    return std::string(v.mValue, v.mLength);
  }
};

TEST_F(RegInit, ContactIsKeptWithoutExpiresAndTheMessageKeepsIt) {
  SipMsgId m = reg(
      "<sips:bob@client.biloxi.example.com>;expires=300;+sip.instance=\"<urn:uuid:1234>\";reg-id=1",
      "User-Agent: Phone/1.0\r\nSupported: path, gruu\r\n");
  SipRegBindCtx *ctx = take();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(init(ctx, m), uTrue);
  // 0x0C is 0x04 for reg-id plus 0x08 for +sip.instance.
  EXPECT_EQ(ctx->contactInfoFlag, 0x0Cu);
  EXPECT_EQ(std::string(ctx->contact).find("expires"), std::string::npos) << ctx->contact;
  EXPECT_NE(std::string(ctx->contact).find("sip.instance"), std::string::npos) << ctx->contact;
  // The expires parameter is cut from the binding's copy alone; the request must still hold it
  // after initialisation.
  EXPECT_NE(contactOf(m).find("expires=300"), std::string::npos) << contactOf(m);
  EXPECT_STREQ(ctx->aor, kAor);
  EXPECT_STREQ(ctx->fromUri, "Bob <sips:bob@biloxi.example.com>;tag=a73kszlfl");
  EXPECT_STREQ(ctx->sipCallId, "1j9FpLxk3uxtm8tn@biloxi.example.com");
  EXPECT_EQ(ctx->cseq, 1u);
  EXPECT_STREQ(ctx->uaInfo, "Phone/1.0");
  EXPECT_STREQ(ctx->prid, "bob@biloxi");
  EXPECT_EQ(ctx->flags.usePrid, 1u);
  EXPECT_EQ(ctx->flags.isGruuSupport, 1u);
  EXPECT_FLOAT_EQ(ctx->qval, 0.7f);
  EXPECT_EQ(ctx->reqTrsId, kTrs);
  // Initialisation fills the fields but leaves the state at Null; moving it on is not its work.
  EXPECT_EQ(ctx->bindState, sipRegBindState_Null);
  EXPECT_NE(ctx->timeInfo.initRegiTime.tv_sec, 0);
  EXPECT_EQ(ctx->minRegiExpires, 60u);
  EXPECT_EQ(ctx->pathList[0], '\0');  // path support off
  // The binding is already indexed under its AOR when initialisation returns, without a separate
  // insert by the caller.
  EXPECT_EQ(idsOf(kAor)[0], ctx->bindId);
  // The next REGISTER has no User-Agent: its binding has none and its lines say so.
  SipRegBindCtx *next = take();
  ASSERT_NE(next, nullptr);
  // Opened after the first binding's initialisation, so the lines matched below can only come from
  // the second one.
  qtest::LogCapture cap;
  ASSERT_EQ(init(next, reg("<sip:bob@192.0.2.9>")), uTrue);
  EXPECT_EQ(next->uaInfo[0], '\0');
  EXPECT_TRUE(cap.has("-uaInfo(null)"));
  EXPECT_TRUE(cap.has("changed Contact(<sip:bob@192.0.2.9>/19)"));
}

TEST_F(RegInit, TheBindingKeepsTheContactAsReceivedButItsExpires) {
  // The URI's parameters inside <...> (ob and pn-* have no field of their own) stay exactly;
  // only the header parameter expires goes, in any case and with white space around it.
  const struct {
    // In the second row the cut runs from the semicolon before EXPIRES up to the next semicolon:
    // the blank ahead of it stays, the blanks after it go. Quoted text is skipped, so expires=2
    // survives. In the third row there are no angle brackets, so the parameters belong to the
    // header and expires goes while q stays.
    const char *mContact;
    const char *mKept;
  } cases[] = {
      {"<sip:bob@192.0.2.4;transport=tcp;ob;pn-prid=ab%3Dc;expires=1>;expires=300;reg-id=1",
       "<sip:bob@192.0.2.4;transport=tcp;ob;pn-prid=ab%3Dc;expires=1>;reg-id=1"},
      {"\"Bob; <x>\" <sip:bob@192.0.2.4;ob> ; EXPIRES = 300 ;+sip.instance=\"<urn:a;expires=2>\"",
       "\"Bob; <x>\" <sip:bob@192.0.2.4;ob> ;+sip.instance=\"<urn:a;expires=2>\""},
      {"sip:bob@192.0.2.4;expires=300;q=0.5", "sip:bob@192.0.2.4;q=0.5"},
      {"<sip:bob@192.0.2.4;ob>", "<sip:bob@192.0.2.4;ob>"},
  };
  for (const auto &c : cases) {
    SipRegBindCtx *ctx = take();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(init(ctx, reg(c.mContact)), uTrue) << c.mContact;
    EXPECT_STREQ(ctx->contact, c.mKept);
    ASSERT_EQ(sipRegRemoveBindCtx(ctx, uFalse), uTrue);
  }
}

TEST_F(RegInit, ContactInformationBits) {
  struct Case {
    const char *contact;
    // The bits expected together: 0x01 for q, 0x02 for comp=sigcomp, 0x04 for reg-id, 0x08 for
    // +sip.instance, 0x10 for a user part starting with deviceID-.
    uint32_t flags;
  } cases[] = {
      {"<sips:bob@client.biloxi.example.com>;q=0.5", 0x01},
      {"<sips:bob@client.biloxi.example.com;comp=sigcomp>", 0x02},
      {"<sips:deviceID-bob@client.biloxi.example.com>", 0x10},
      {"<sips:bob@client.biloxi.example.com>", 0x00},
      // reg-id and +sip.instance are the value's header parameters, never its URI's or its
      // display name's text, nor another value's.
      {"<sips:bob@client.biloxi.example.com>;+sip.instance=\"<urn:uuid:1>\";reg-id=1", 0x0C},
      {"sips:bob@client.biloxi.example.com;reg-id=2", 0x04},
      {"<sips:bob@client.biloxi.example.com;sip.instance=u;reg-id=1>", 0x00},
      {"\"sip.instance reg-id\" <sips:bob@client.biloxi.example.com>", 0x00},
      {"<sips:bob@client.biloxi.example.com>;x-reg-idx=1;x+sip.instance=2", 0x00},
      {"<sips:bob@client.biloxi.example.com>, <sips:bob@client2.biloxi.example.com>;reg-id=1;"
       "+sip.instance=\"<urn:uuid:2>\"",
       0x00},
  };
  for (const Case &c : cases) {
    SipRegBindCtx *ctx = take();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(init(ctx, reg(c.contact)), uTrue) << c.contact;
    EXPECT_EQ(ctx->contactInfoFlag, c.flags) << c.contact;
    EXPECT_FLOAT_EQ(ctx->qval, 0.7f);  // the caller's, q present or not
    EXPECT_EQ(ctx->uaInfo[0], '\0');
    EXPECT_EQ(ctx->flags.isGruuSupport, 0u);
    // Needed for the loop to finish: all ten rows use one AOR, which takes five bindings, and
    // there are only 8 slots.
    ASSERT_EQ(sipRegRemoveBindCtx(ctx, uFalse), uTrue);
  }
}

// Checks both sides of the limit: 255 characters and the terminator fill the 256-byte buffer, 256
// characters no longer fit.
TEST_F(RegInit, PathListFitsItsBufferOrFails) {
  mEnt->mRcParm.mSupportPath = uTrue;
  // Two values joined with ", ": 2 + a + b characters.
  auto pathOf = [](size_t total) {
    std::string a = "<sip:p1.example.com;lr>";
    // 13 is the length of "<sip:" and ".com;lr>" together. For a total of 255, a has 23 characters
    // and b gets 217 x's, 230 in all: 23 + 2 + 230 = 255. A total below 38 would wrap the unsigned
    // subtraction.
    std::string b = "<sip:" + std::string(total - 2 - a.size() - 13, 'x') + ".com;lr>";
    return "Path: " + a + "\r\nPath: " + b + "\r\n";
  };
  SipRegBindCtx *ctx = take();
  ASSERT_EQ(init(ctx, reg("<sip:bob@h>", pathOf(255))), uTrue);
  EXPECT_EQ(strlen(ctx->pathList), 255u);
  // Position 0 means the list starts with the first Path value, so message order is kept.
  EXPECT_EQ(std::string(ctx->pathList).find("<sip:p1.example.com;lr>, <sip:x"), 0u);
  // Empties the AOR's list, so that the check after the failing call speaks of that call alone.
  ASSERT_EQ(sipRegRemoveBindCtx(ctx, uTrue), uTrue);
  ctx = take();
  qtest::LogCapture cap;
  EXPECT_EQ(init(ctx, reg("<sip:bob@h>", pathOf(256))), uFalse);
  EXPECT_TRUE(cap.has("path list size(256) is more than buffer size(256)"));
  // The failed initialisation leaves no id in the index, and the same context can be initialised
  // again below.
  EXPECT_TRUE(idsOf(kAor).empty());
  // Off: not read at all.
  mEnt->mRcParm.mSupportPath = uFalse;
  ASSERT_EQ(init(ctx, reg("<sip:bob@h>", pathOf(256))), uTrue);
  EXPECT_EQ(ctx->pathList[0], '\0');
}

TEST_F(RegInit, ASixthBindingOfAnAorIsRefused) {
  // Five bindings leave slots free out of 8, so the refusal that follows comes from the AOR's full
  // list and not from a lack of slots.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(init(take(), reg("<sip:bob@h" + std::to_string(i) + ">")), uTrue);
  SipRegBindCtx *ctx = take();
  qtest::LogCapture cap;
  EXPECT_EQ(init(ctx, reg("<sip:bob@h9>")), uFalse);
  EXPECT_TRUE(cap.has("FAIL sipRegInsertAorHash(aor[sips:bob@biloxi.example.com])"));
  EXPECT_STREQ(ctx->contact, "<sip:bob@h9>");  // filled before the index refused it
  EXPECT_EQ(countOf(kAor), 5);
}

// Each call spoils one argument: no context, empty AOR, no contact value, message id 0,
// transaction id 0. The AOR still being empty at the end shows that the refusal precedes the first
// write to it.
TEST_F(RegInit, BadArgumentsChangeNothing) {
  SipRegBindCtx *ctx = take();
  SipMsgId m = reg("<sip:bob@h>");
  SipContactValue c;
  memset(&c, 0, sizeof(c));
  EXPECT_EQ(sipRegInitBindCtx(nullptr, kAor, &c, "x", "", m, kTrs, uFalse), uFalse);
  EXPECT_EQ(sipRegInitBindCtx(ctx, "", &c, "x", "", m, kTrs, uFalse), uFalse);
  EXPECT_EQ(sipRegInitBindCtx(ctx, kAor, nullptr, "x", "", m, kTrs, uFalse), uFalse);
  EXPECT_EQ(sipRegInitBindCtx(ctx, kAor, &c, "x", "", 0, kTrs, uFalse), uFalse);
  EXPECT_EQ(sipRegInitBindCtx(ctx, kAor, &c, "x", "", m, 0, uFalse), uFalse);
  EXPECT_EQ(ctx->aor[0], '\0');
}

// Builds a vector that sipRegSetAuthBindCtx accepts for the algorithm; tests then spoil one field.
// Zeroing it whole first keeps the unused bytes defined for the memcmp checks.
SipAuthInfo vector(SipDigestAlg alg, const char *prid = "bob@biloxi") {
  SipAuthInfo v;
  memset(&v, 0, sizeof(v));
  snprintf(v.mPrid, sizeof(v.mPrid), "%s", prid);
  snprintf(v.mRealm, sizeof(v.mRealm), "biloxi.example.com");
  v.mAlg = alg;
  switch (alg) {
    case sipDigestAlg_AKAv1_MD5:
      v.u.digestAKA.mAuthInfoLen = 32;
      v.u.digestAKA.mXresLen = 16;
      break;
    case sipDigestAlg_MD5_ZQ:
      v.u.digestMD5ZQ.mNonceLen = 20;
      snprintf(v.u.digestMD5ZQ.mResponse, sizeof(v.u.digestMD5ZQ.mResponse), "abc");
      break;
    default:
      // Marks the union as holding an HA1 instead of a password.
      v.u.digestMD5.mChosen = 1;
      snprintf(v.u.digestMD5.u.mHA1, sizeof(v.u.digestMD5.u.mHA1), "0123456789abcdef");
      break;
  }
  return v;
}

TEST_F(RegInit, VectorsAreStoredWithinTheBinding) {
  SipRegBindCtx *ctx = bind(1, kAor, "sip:bob@h");
  ASSERT_NE(ctx, nullptr);
  SipAuthInfo v = vector(sipDigestAlg_MD5);  // an HA1, no password
  {
    qtest::LogCapture cap;
    // The item index counts from 0, so item 2 of 2 is one too far; the log counts from 1 and
    // prints 3/2.
    EXPECT_EQ(sipRegSetAuthBindCtx(ctx, &v, 2, 2), uFalse);
    EXPECT_TRUE(cap.has("invalid auth. AuthItem is overed [3/2]"));
  }
  // Set off zero so that the check below shows that storing a vector sets the current item back to
  // 0.
  ctx->multiAuthInfo.mCurrAuthItem = 1;
  ASSERT_EQ(sipRegSetAuthBindCtx(ctx, &v, 1, 2), uTrue);
  EXPECT_EQ(ctx->multiAuthInfo.mAuthItemNum, 2);
  EXPECT_EQ(ctx->multiAuthInfo.mCurrAuthItem, 0);
  EXPECT_EQ(memcmp(&ctx->multiAuthInfo.mAuthInfo[1], &v, sizeof(v)), 0);
  EXPECT_STREQ(ctx->prid, "bob@biloxi");  // taken from the vector

  SipAuthInfo aka = vector(sipDigestAlg_AKAv1_MD5);
  aka.u.digestAKA.mXresLen = 0;
  // An AKA vector with an expected response of length 0 is refused, although its algorithm and
  // user are fine.
  EXPECT_EQ(sipRegSetAuthBindCtx(ctx, &aka, 0, 1), uFalse);
  EXPECT_EQ(ctx->multiAuthInfo.mAuthItemNum, 1);  // the count is taken anyway

  // Nothing is written outside the five vectors or past a vector's arrays.
  SipRegBindCtx before = *ctx;
  // The first three rows break the range of index or count: 7 of 8 is consistent in itself but
  // past the five vectors. Their counts differ from the stored 1, so the unchanged binding shows
  // that these are refused before the count is taken.
  struct Case {
    int32_t item, num;
    SipAuthInfo v;
  } bad[] = {
      {7, 8, vector(sipDigestAlg_MD5)},       {-1, 2, vector(sipDigestAlg_MD5)},
      {0, 6, vector(sipDigestAlg_MD5)},       {0, 1, vector(sipDigestAlg_MD5_ZQ)},
      {0, 1, vector(sipDigestAlg_AKAv1_MD5)},
  };
  // vector() yields valid lengths, so the last two rows are spoiled here by position; reordering
  // the table means changing these indexes too.
  bad[3].v.u.digestMD5ZQ.mNonceLen = kSipRegMaxZqNonceLen + 1;
  bad[4].v.u.digestAKA.mXresLen = 41;
  for (Case &c : bad) {
    EXPECT_EQ(sipRegSetAuthBindCtx(ctx, &c.v, c.item, c.num), uFalse) << c.item << "/" << c.num;
    EXPECT_EQ(memcmp(&before, ctx, sizeof(before)), 0) << c.item << "/" << c.num;
  }
  SipAuthInfo zq = vector(sipDigestAlg_MD5_ZQ);
  zq.u.digestMD5ZQ.mNonceLen = kSipRegMaxZqNonceLen;
  // The upper limits are inclusive: the last of five vectors with a nonce of exactly the maximum
  // length is stored.
  EXPECT_EQ(sipRegSetAuthBindCtx(ctx, &zq, 4, 5), uTrue);
  SipAuthInfo noPrid = vector(sipDigestAlg_MD5, "");
  // A vector without a prid is refused even though the binding already has one from an earlier
  // vector.
  EXPECT_EQ(sipRegSetAuthBindCtx(ctx, &noPrid, 0, 1), uFalse);
}

}  // namespace
