// Log texts of the S-CSCF contexts: the fixed forms, the caller's buffer cut at its end, and
// records from other processes with counts above their arrays and unterminated texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"

namespace {

// Default initialisation with new leaves plain members indeterminate, so the bytes are cleared
// before a test sets its few fields; a printer would otherwise read random counts and texts. The
// cast to void pointer tells the compiler that raw clearing is meant. T must be a type for which
// zero bytes are a usable state, with no virtual functions or owning members.
template <class T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  memset(static_cast<void *>(p.get()), 0, sizeof(T));
  return p;
}

// The field size N is deduced from the array, so a text that is too long is cut to N - 1
// characters and still terminated. The "%s" format keeps a percent sign in v from being read as a
// conversion.
template <size_t N>
void put(char (&f)[N], const char *v) {
  snprintf(f, N, "%s", v);
}

// Counterpart of put: every byte of the field holds c, so a printer that trusted a terminator
// would read on into the next member.
template <size_t N>
void bcmScscfCTXStrTestFill(char (&f)[N], char c) {
  memset(f, c, N);  // no terminator
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" in "aaa" gives
// 2. The labels searched here, such as "IRS#", cannot overlap themselves, so the result is the
// number of printed lines that carry the label.
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(BcmScscfCTXStr, SubscriptionContextInItsFixedForm) {
  auto c = zeroed<BcmSSubsCTX>();
  put(c->mPUID, "sip:alice@home.net");
  c->mCtxId = 0x2000000000000004ull;
  // The count decides how many entries of mSubs are printed; the second one has just an id, which
  // shows that empty texts come out as empty parentheses and are not left out.
  c->mSubsCnt = 2;
  c->mSubs[0].mSubsId = 0x11;
  put(c->mSubs[0].mICID, "icid-1");
  put(c->mSubs[0].mUEIP, "10.0.0.1");
  c->mSubs[1].mSubsId = 0x22;
  // The id part is taken from STR_BcmBcsmId, so this test fixes the layout around it and not the
  // form of the id. The blank after each entry's newline belongs to the text and must stay for the
  // exact comparison.
  std::string want = std::string("\t") + STR_BcmBcsmId(c->mCtxId) +
                     " PUID(sip:alice@home.net) SubsCnt(2)\n"
                     "\tSubsId#0[0x11] ICID(icid-1) UEIP(10.0.0.1)\n "
                     "\tSubsId#1[0x22] ICID() UEIP()\n ";
  char buff[1024];
  EXPECT_EQ(STR_BcmSSubsCTX(c.get(), buff, sizeof(buff)), buff);
  EXPECT_EQ(std::string(buff), want);
}

TEST(BcmScscfCTXStr, RegistrationContextPrintsAddressAndIdentityLinesOnlyWhenSet) {
  auto c = zeroed<BcmSRegCTX>();
  put(c->mPUID, "sip:bob@home.net");
  c->mBindId = 0xabc;
  c->mState = sipRegBindState_Registered;
  c->mDomainID = 3;
  c->mTimerId = 9;
  // The text is copied into a std::string at once, because a call with a null buffer returns the
  // printer's own storage, which the next such call overwrites.
  std::string bare = STR_BcmSRegCTX(c.get(), nullptr, 0);
  EXPECT_NE(bare.find(" BindId(0xabc) sip:bob@home.net "), std::string::npos) << bare;
  EXPECT_NE(bare.find("TimerId(9) IRSCnt(0)\n"), std::string::npos) << bare;
  // "Domain(" is also the tail of "PsDomain(", so this check by itself already rules out both
  // address lines; the next one names the second line for a clearer failure.
  EXPECT_EQ(bare.find("Domain("), std::string::npos);
  EXPECT_EQ(bare.find("PsDomain("), std::string::npos);
  EXPECT_EQ(bare.find("IRS#"), std::string::npos);
  EXPECT_EQ(bare.back(), '\n');

  put(c->mOgtAddr.mDomain, "as.home.net");
  put(c->mOgtAddr.mIP, "10.1.1.1");
  c->mOgtAddr.mIPVer = static_cast<B_ipVer>(2);
  c->mOgtAddr.mPort = 5060;
  c->mCSeq = 7;
  put(c->mAsSipUri, "sip:as@home.net");
  // mPsAddr gets an address and a port but no domain, and its line is still expected, with
  // PsDomain() empty: a missing domain does not suppress the line.
  put(c->mPsAddr.mIP, "10.2.2.2");
  c->mPsAddr.mPort = 5070;
  c->mIRS.mAssocUriCnt = 2;
  put(c->mIRS.mAssocUriList[0], "sip:bob@home.net");
  put(c->mIRS.mAssocUriList[1], "tel:+100");
  std::string full = STR_BcmSRegCTX(c.get(), nullptr, 0);
  EXPECT_NE(full.find("\tDomain(as.home.net) Trust(0) IP(10.1.1.1) IPVer(ipVer_v4) Port(5060), "
                      "CSEQ(7), ASURI(sip:as@home.net)"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("\tPsDomain() Trust(0) PsIP(10.2.2.2) PsPort(5070) ASURI()"),
            std::string::npos);
  EXPECT_NE(full.find("\t\tIRS#0 = [sip:bob@home.net]\n\t\tIRS#1 = [tel:+100]\n"),
            std::string::npos);

  c->mOgtAddr.mIPVer = static_cast<B_ipVer>(9);  // no name: printed empty
  std::string odd = STR_BcmSRegCTX(c.get(), nullptr, 0);
  EXPECT_NE(odd.find(" IPVer() "), std::string::npos);
}

TEST(BcmScscfCTXStr, TransactionWithoutDetoursEndsAfterItsTimes) {
  auto c = zeroed<BcmSTrCTX>();
  c->mMethod = sipMethod_MESSAGE;
  put(c->mEvent, "presence");
  c->mFlags.mIsTermToAS = 1;
  c->mFlags.mIsRegistered = 1;
  std::string s = STR_BcmSTrCTX(c.get(), nullptr, 0);
  EXPECT_NE(s.find("\tFlags : mIsIfcTriggering(0) mIsDetOrigLeg(0) IsTermToAS(1) IsHavePCFA(0) "
                   "IsRegistered(1) \n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\tsipMethod_MESSAGE Event(presence) TP("), std::string::npos) << s;
  // Start and end times of zero print as a dash. Comparing the very end of the text, and not just
  // searching for it, proves that no leg line follows when mLegCnt is 0.
  const std::string tail = "\tTR_START [-]  TR_END[-]\n";
  // Must stop the test when it fails: with a shorter text the subtraction below would wrap to a
  // huge position and substr would throw.
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);

  c->mIFCSet.mLegCnt = 1;
  // Index 0 of the leg id pair is printed as TermLeg and index 1 as OrigLeg; the unset side
  // appears as 0x0.
  c->mIFCSet.mLegs[0].mLegID[0] = 0x5;
  put(c->mIFCSet.mLegs[0].mAsSipUri, "sip:as1@home.net");
  s = STR_BcmSTrCTX(c.get(), nullptr, 0);
  EXPECT_NE(
      s.find("\tIFCLeg 0th : TermLeg(0x5) IOI(:) OrigLeg(0x0) IOI(:)\n\t\t AS(sip:as1@home.net)"),
      std::string::npos)
      << s;
}

TEST(BcmScscfCTXStr, CallContextDetoursAndForksWithTheirFlags) {
  auto c = zeroed<BcmSCallCTX>();
  c->mFlags.mIsParallelFork = 1;
  c->mFlags.mNeedSyncWithCall_term = 1;
  c->mIFCSet.mLegCnt = 1;
  c->mIFCSet.mLegs[0].mLegID[1] = 0x31;
  // Index 1 belongs to the originating side, as with mLegID. The text lands before the colon in
  // OrigIOI(oioi:), and the unset other half leaves nothing after it.
  put(c->mIFCSet.mLegs[0].mOrigIOI[1], "oioi");
  // Two forks are counted but just the second is filled in, so the label "1th" below shows that
  // legs are numbered from 0.
  c->mForkSet.mLegCnt = 2;
  c->mForkSet.mLegs[1].mLegID = 0x41;
  c->mForkSet.mLegs[1].mRegID = 0x51;
  c->mForkSet.mLegs[1].mFlags.mIsUsed = 1;
  c->mForkSet.mLegs[1].mFlags.mIsDetNextHop = 1;
  std::string s = STR_BcmSCallCTX(c.get(), nullptr, 0);
  EXPECT_NE(s.find("mIsSequentialFork(0) mIsParallelFork(1) mIsTermToAS(0) mIsHavePCFA(0) "
                   "mIsRegistered(0) mNeedSyncWithCall_orig(0) mNeedSyncWithCall_term(1)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\tIFCLeg 0th : TermLeg(0x0) TermIOI(:) OrigLeg(0x31) OrigIOI(oioi:)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\tForkLeg 1th : Leg(0x41) RegID(0x51) NextHop("), std::string::npos) << s;
  EXPECT_NE(s.find("\t\t Flags : IsUsed(1) Wait4RoutingRsp(0) IsDetNextHop(1)\n"),
            std::string::npos);
  // Fork 0 has mIsUsed at 0 and is printed all the same: the number of lines follows mLegCnt, not
  // the used flag.
  EXPECT_EQ(count(s, "ForkLeg "), 2u);
}

TEST(BcmScscfCTXStr, NullBufferOrZeroLengthUsesThePrintersOwnBuffer) {
  auto a = zeroed<BcmSSubsCTX>();
  put(a->mPUID, "sip:first@x");
  auto b = zeroed<BcmSSubsCTX>();
  put(b->mPUID, "sip:second@x");
  char caller[16];
  // The returned pointer is kept to show that a later call hands out the same storage. Code that
  // needs two texts at once has to copy the first or pass its own buffer.
  char *own = STR_BcmSSubsCTX(a.get(), nullptr, 0);
  EXPECT_NE(std::string(own).find("sip:first@x"), std::string::npos);
  // A length of 0 leaves no room even for a terminator, so the caller's pointer is ignored
  // although it is not null.
  EXPECT_EQ(STR_BcmSSubsCTX(b.get(), caller, 0), own);  // length 0: the own buffer again
  EXPECT_NE(std::string(own).find("sip:second@x"), std::string::npos);
  EXPECT_EQ(std::string(own).find("sip:first@x"), std::string::npos);
}

// Each printer cut at a caller's buffer leaves every byte after it as it was.
TEST(BcmScscfCTXStr, TextsAreCutAtTheCallersBufferEnd) {
  // The identity fields are filled to their last byte to make the texts long. The length check
  // below holds just when each uncut text has at least 199 characters, the most that fits in the
  // largest buffer of 200.
  auto reg = zeroed<BcmSRegCTX>();
  bcmScscfCTXStrTestFill(reg->mPUID, 'p');
  auto call = zeroed<BcmSCallCTX>();
  bcmScscfCTXStrTestFill(call->mPUID, 'c');
  auto tr = zeroed<BcmSTrCTX>();
  bcmScscfCTXStrTestFill(tr->mPUID, 't');
  auto subs = zeroed<BcmSSubsCTX>();
  bcmScscfCTXStrTestFill(subs->mPUID, 's');
  // std::function gives the four printers, which take different record types, one common
  // signature. The lambdas capture the records by reference, so the records have to outlive this
  // table.
  struct Case {
    const char *name;
    std::function<char *(char *, unsigned)> print;
  } cases[] = {
      {"reg", [&](char *b, unsigned n) { return STR_BcmSRegCTX(reg.get(), b, n); }},
      {"call", [&](char *b, unsigned n) { return STR_BcmSCallCTX(call.get(), b, n); }},
      {"tr", [&](char *b, unsigned n) { return STR_BcmSTrCTX(tr.get(), b, n); }},
      {"subs", [&](char *b, unsigned n) { return STR_BcmSSubsCTX(subs.get(), b, n); }},
  };
  for (const Case &k : cases) {
    // Length 1 is the smallest real buffer: it holds the terminator alone, so the text is empty.
    for (unsigned len : {1u, 40u, 200u}) {
      SCOPED_TRACE(std::string(k.name) + " len " + std::to_string(len));
      char area[512];
      // The pattern makes a write past len visible. With len 40, the text is 39 characters, its
      // terminator sits at index 39, and bytes 40 to 511 must still hold 0x5A.
      memset(area, 0x5A, sizeof(area));
      EXPECT_EQ(k.print(area, len), area);
      EXPECT_EQ(strlen(area), len - 1);
      for (size_t i = len; i < sizeof(area); ++i) ASSERT_EQ(area[i], 0x5A) << i;
    }
  }
}

// A record written by another process may carry any counts and texts without terminators: the
// printers stay inside the record's arrays and fields.
TEST(BcmScscfCTXStr, CountsAboveTheArraysAndUnterminatedTextsPrintBounded) {
  auto reg = zeroed<BcmSRegCTX>();
  // A count of 255 against an array of ten identities: the printer has to limit the loop itself,
  // and ten lines are expected below.
  reg->mIRS.mAssocUriCnt = 255;
  for (auto &u : reg->mIRS.mAssocUriList) bcmScscfCTXStrTestFill(u, 'u');
  bcmScscfCTXStrTestFill(reg->mPUID, 'p');
  bcmScscfCTXStrTestFill(reg->mOgtAddr.mIP, 'i');
  bcmScscfCTXStrTestFill(reg->mAsSipUri, 'a');
  std::string r = STR_BcmSRegCTX(reg.get(), nullptr, 0);
  EXPECT_EQ(count(r, "IRS#"), 10u);
  // The blanks on both sides fix the length at exactly 128: a printer that ran past the field or
  // cut it short would not match.
  EXPECT_NE(r.find(" " + std::string(128, 'p') + " "), std::string::npos);
  EXPECT_NE(r.find("IRS#9 = [" + std::string(128, 'u') + "]\n"), std::string::npos);
  EXPECT_NE(r.find("IP(" + std::string(64, 'i') + ")"), std::string::npos);

  auto subs = zeroed<BcmSSubsCTX>();
  // The raw count is shown as it stands, 4294967295, while the loop stops after the five entries
  // of mSubs; the log thus still reveals the odd value.
  subs->mSubsCnt = 0xffffffffu;
  // The last entry is the one filled, so the check covers both the loop's upper end and the bound
  // on the text.
  bcmScscfCTXStrTestFill(subs->mSubs[4].mUEIP, 'e');
  std::string s = STR_BcmSSubsCTX(subs.get(), nullptr, 0);
  EXPECT_NE(s.find("SubsCnt(4294967295)"), std::string::npos);
  EXPECT_EQ(count(s, "SubsId#"), 5u);
  EXPECT_NE(s.find("UEIP(" + std::string(128, 'e') + ")"), std::string::npos);

  auto call = zeroed<BcmSCallCTX>();
  // The two leg sets carry separate counts, 1000 and 7, and each has to be limited on its own to
  // five lines.
  call->mIFCSet.mLegCnt = 1000;
  call->mForkSet.mLegCnt = 7;
  bcmScscfCTXStrTestFill(call->mIFCSet.mLegs[4].mServiceInfo, 'v');
  std::string c = STR_BcmSCallCTX(call.get(), nullptr, 0);
  EXPECT_EQ(count(c, "IFCLeg "), 5u);
  EXPECT_EQ(count(c, "ForkLeg "), 5u);
  EXPECT_NE(c.find("SvcInfo(" + std::string(128, 'v') + ")"), std::string::npos);

  auto tr = zeroed<BcmSTrCTX>();
  // Six is just one above the array, the value that a wrong comparison at the limit would let
  // through.
  tr->mIFCSet.mLegCnt = 6;
  bcmScscfCTXStrTestFill(tr->mEvent, 'E');
  std::string t = STR_BcmSTrCTX(tr.get(), nullptr, 0);
  EXPECT_EQ(count(t, "IFCLeg "), 5u);
  EXPECT_NE(t.find("Event(" + std::string(32, 'E') + ")"), std::string::npos);
}

// Each row packs the four fields into a BcmLegID and compares the whole text. Type 1 gives
// "physical", while both 2 and 0 give "service"; a side without a name, such as 7, prints as
// unknown and the rest of the text is still produced.
TEST(BcmScscfCTXStr, LegIdNamesItsTypeAndSide) {
  struct {
    uint32_t type, leg, id, forked;
    const char *want;
  } cases[] = {
      {1, 0, 3, 0, "physical LEG_TYPE_term id(3) forked(0)"},
      {2, 1, 255, 1, "service LEG_TYPE_orig id(255) forked(1)"},
      {0, 1, 0, 0, "service LEG_TYPE_orig id(0) forked(0)"},
      {1, 7, 1, 0, "physical unknown B_legType id(1) forked(0)"},
  };
  for (const auto &k : cases) {
    BcmLegID l;
    // Clears the whole id before the fields are set, so that nothing indeterminate remains beside
    // them.
    l.value = 0;
    l.mType = k.type;
    l.mLeg = k.leg;
    l.mID = k.id;
    l.mForked = k.forked;
    EXPECT_STREQ(STR_BcmLegID(l), k.want);
  }
}

}  // namespace
