// Dialog ids, the URI string helpers, the usage bindings of a record and the bounded printers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipDlg/SipDlgType.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

using SipDlgUtilTest = qtest::LogFixture;

// Zeroes the whole field first, so the copied text ends in a terminator and the unused tail holds
// no leftovers. Text that does not fit is cut to size - 1 bytes: 200 characters into a 128-byte
// field leave 127. The size must be at least 1, since 0 would wrap in the subtraction.
void setText(char *field, size_t size, const std::string &text) {
  memset(field, 0, size);
  memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

// A From or To value as a peer writes it, read for the dialog (a name-addr as written, the URI
// alone without a display name) and written back with its tag; what does not read or fit is
// refused, never half kept.
TEST_F(SipDlgUtilTest, NameAddrKeepsWhatThePeerWroteAndRefusesWhatDoesNotRead) {
  // Each row goes through both directions: mIn is read into the kept form, and that kept form, not
  // mIn, is what gets written back with a tag.
  const struct {
    const char *mIn;
    // The size told to the reader, which may be less than the real 128-byte buffer. With 12, the
    // 23 characters of the full Alice Smith value do not fit, but the bare URI needs only 7 plus a
    // terminator, so the name is dropped. With 7, even that URI lacks room for its terminator and
    // the value is refused.
    size_t mRoom;
    const char *mKept;     // null: refused
    // A URI kept without a name gets angle brackets here, because a tag placed straight after a
    // bare URI could be read as one of the URI's own parameters.
    const char *mWritten;  // with the tag "t"
  } cases[] = {
      {"\"Alice Smith\" <sip:a@h>;tag=1", 128, "\"Alice Smith\" <sip:a@h>",
       "\"Alice Smith\" <sip:a@h>;tag=t"},
      {"\"A\"<sip:a@h;user=phone>", 128, "\"A\"<sip:a@h;user=phone>", "\"A\"<sip:a@h;user=phone>;tag=t"},
      {"Alice  Smith <sip:a@h>", 128, "Alice  Smith <sip:a@h>", "Alice  Smith <sip:a@h>;tag=t"},
      {"  <sip:a@h;lr;x=y>;tag=1;p", 128, "sip:a@h;lr;x=y", "<sip:a@h;lr;x=y>;tag=t"},
      {"sip:a@h;tag=1", 128, "sip:a@h", "<sip:a@h>;tag=t"},
      {"tel:+1555 ;tag=1", 128, "tel:+1555", "<tel:+1555>;tag=t"},
      {"\"a\\\"b\"\r\n <sip:a@h>", 128, "\"a\\\"b\"   <sip:a@h>", "\"a\\\"b\"   <sip:a@h>;tag=t"},
      {"\"Alice Smith\" <sip:a@h>", 12, "sip:a@h", "<sip:a@h>;tag=t"},  // no room for the name
      {"<sip:a@h>", 7, nullptr, nullptr},
      {"\"open <sip:a@h>", 128, nullptr, nullptr},
      {"\"name\" sip:a@h", 128, nullptr, nullptr},
      {"<sip:a@h", 128, nullptr, nullptr},
      {"<>", 128, nullptr, nullptr},
      {"   ", 128, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mIn);
    // Starts as a valid string, so the failure message below can print it even when the reader
    // refuses and writes nothing.
    char out[128] = "kept";
    const bool ok = sipDlgUtilNameAddr(c.mIn, strlen(c.mIn), out, c.mRoom);
    ASSERT_EQ(ok, c.mKept != nullptr) << out;
    // Refused rows have null expectations and nothing to write back, so they end here.
    if (!ok) continue;
    EXPECT_STREQ(out, c.mKept);
    char written[256];
    sipDlgUtilWriteNameAddr(out, "t", written, sizeof(written));
    EXPECT_STREQ(written, c.mWritten);
  }
}

// The id packs four fields from the top down: cluster in 8 bits, instance in 8, the low 16 bits of
// the clock's seconds, and the slot in 32. The arguments come in another order: cluster, slot,
// instance.
TEST_F(SipDlgUtilTest, IdCarriesClusterInstanceLowSecondsAndSlot) {
  // Fixes the time before any id is made. 70000 is above 65535, so the expected value also shows
  // that the higher bits of the seconds are dropped and do not run into the instance byte.
  qtest::FakeClock clock({70000, 0});
  SipDlgId id = sipDlgUtilMakeDlgId(1, 7, 2);
  EXPECT_EQ(id, 0x0102117000000007ull);  // 70000 mod 65536 = 4464 = 0x1170
  EXPECT_EQ(sipDlgUtilGetUID(id), 7u);
  EXPECT_EQ(sipDlgUtilGetInstId(id), 2);
  EXPECT_EQ(sipDlgUtilGetClustId(id), 1);
  // Fields at or near their maximum show that none spills into its neighbour: FF, FE, 1170 and
  // FFFFFFFF stay in their own places.
  id = sipDlgUtilMakeDlgId(0xFF, 0xFFFFFFFFu, 0xFE);
  EXPECT_EQ(id, 0xFFFE1170FFFFFFFFull);
  EXPECT_EQ(sipDlgUtilGetClustId(id), 0xFF);
  EXPECT_EQ(sipDlgUtilGetInstId(id), 0xFE);
  EXPECT_EQ(sipDlgUtilGetUID(id), 0xFFFFFFFFu);
}

TEST_F(SipDlgUtilTest, DelimitSplitsAtCommasAndTheLastEntryTakesTheRest) {
  // One call and what it leaves behind. Entries are checked on failures too, because a refused
  // call may already have written some of them.
  struct Case {
    const char *text;
    // The number of entries wanted. Two out of "a,b,c" gives "a" and "b,c"; three out of "a,b" is
    // a bad argument, with "a" already stored; zero succeeds and writes nothing.
    uint32_t uriNum;
    // The number of entries the caller's array may take. Asking for 3 with room for 2 is refused
    // before anything is written, so even the first entry stays empty.
    uint32_t buffNum;
    SipRtn rc;
    std::vector<std::string> entries;  // what the first entries hold afterwards
  };
  const std::string longUri(200, 'u');
  const Case cases[] = {
      {"a,b,c", 2, 10, sipRtn_OK, {"a", "b,c"}},
      {"a,b,c", 3, 3, sipRtn_OK, {"a", "b", "c"}},
      {"a,b", 3, 10, sipRtn_BadArg, {"a", "", ""}},
      {"a,b", 3, 2, sipRtn_ResourceLimit, {"", ""}},
      {"a", 0, 0, sipRtn_OK, {}},
      {" a , b", 2, 2, sipRtn_OK, {" a ", " b"}},
      {",", 2, 2, sipRtn_OK, {"", ""}},
  };
  for (const Case &c : cases) {
    // A fresh zeroed array for each case makes an entry the call did not write read as empty. Ten
    // entries cover the largest buffNum in the table.
    SipDlgURI uris[10] = {};
    EXPECT_EQ(sipDlgUtilDelimitURI(c.text, c.uriNum, uris, c.buffNum), c.rc) << c.text;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(std::string(uris[i]), c.entries[i]) << c.text << " entry " << i;
    }
  }
  // Entries are cut to 127 characters, the middle ones as well as the last.
  SipDlgURI uris[2] = {};
  // Two entries of 200 characters around one comma. The comma is found at its real position,
  // beyond the 127 characters kept, so the second entry starts at its own first character and not
  // inside the cut part of the first.
  std::string text = longUri + "," + longUri;
  ASSERT_EQ(sipDlgUtilDelimitURI(text.c_str(), 2, uris, 2), sipRtn_OK);
  EXPECT_EQ(std::string(uris[0]), longUri.substr(0, 127));
  EXPECT_EQ(std::string(uris[1]), longUri.substr(0, 127));
}

TEST_F(SipDlgUtilTest, JoinWritesCommaSeparatedEntriesCutAtTheBuffer) {
  SipDlgURI uris[3] = {};
  setText(uris[0], 128, "<sip:p1.example.com;lr>");
  setText(uris[1], 128, "sip:p2.example.com");
  memset(uris[2], 'x', 128);  // no terminator: read within the field
  char buff[512];
  ASSERT_EQ(sipDlgUtilMakeStr(2, uris, buff, sizeof(buff)), sipRtn_OK);
  EXPECT_STREQ(buff, "<sip:p1.example.com;lr>,sip:p2.example.com");
  // The buffer still holds the previous list, so an empty result shows that joining no entries
  // writes a terminator instead of leaving the buffer alone.
  ASSERT_EQ(sipDlgUtilMakeStr(0, uris, buff, sizeof(buff)), sipRtn_OK);
  EXPECT_STREQ(buff, "");
  // The third entry contributes exactly 128 characters, the full width of its field, and the read
  // stops there although no terminator is found.
  ASSERT_EQ(sipDlgUtilMakeStr(3, uris, buff, sizeof(buff)), sipRtn_OK);
  EXPECT_EQ(std::string(buff),
            "<sip:p1.example.com;lr>,sip:p2.example.com," + std::string(128, 'x'));
  // Ten bytes hold nine characters and the terminator. Cutting the list still returns sipRtn_OK,
  // so a caller cannot learn from the return code that text was lost.
  ASSERT_EQ(sipDlgUtilMakeStr(2, uris, buff, 10), sipRtn_OK);
  EXPECT_STREQ(buff, "<sip:p1.e");
  // With no buffer or a size of zero there is no place even for a terminator, so these are
  // refused, unlike a buffer that is merely too short.
  EXPECT_EQ(sipDlgUtilMakeStr(2, uris, nullptr, 10), sipRtn_BadArg);
  EXPECT_EQ(sipDlgUtilMakeStr(2, uris, buff, 0), sipRtn_BadArg);
}

TEST_F(SipDlgUtilTest, UsageBindingsAreReadAndWrittenAsSixtyFourBitValues) {
  SipDlgCTX ctx;
  int a = 0;
  sipDlgSetUsageInfo(&ctx, sipDlgUsage_Call, uTrue, &a);
  // The value needs more than 32 bits. If it passed through a 32-bit integer on the way in or out,
  // it would come back as 0x34567890.
  sipDlgSetUsageInfo(&ctx, sipDlgUsage_Subscription, uTrue,
                     reinterpret_cast<void *>(uintptr_t{0x1234567890ull}));
  EXPECT_EQ(ctx.mCallUsage, reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(ctx.mSubsUsage, 0x1234567890ull);
  Boolean bind = uFalse;
  void *info = nullptr;
  sipDlgGetUsageInfo(&ctx, sipDlgUsage_Subscription, &bind, &info);
  EXPECT_EQ(bind, uTrue);
  EXPECT_EQ(info, reinterpret_cast<void *>(uintptr_t{0x1234567890ull}));
  sipDlgGetUsageInfo(&ctx, sipDlgUsage_Call, nullptr, &info);  // either output may be null
  EXPECT_EQ(info, &a);

  // A null record or another usage changes nothing and says why.
  qtest::LogCapture cap;
  // A snapshot taken before the refused calls; comparing bytes afterwards catches a change in any
  // field, not just the two usages.
  SipDlgCTX before = ctx;
  sipDlgSetUsageInfo(&ctx, sipDlgUsage_None, uFalse, nullptr);
  sipDlgSetUsageInfo(&ctx, sipDlgUsage_Max, uFalse, nullptr);
  sipDlgSetUsageInfo(nullptr, sipDlgUsage_Call, uFalse, nullptr);
  // Both usages are bound at this point, so a getter that wrongly fell through to either one would
  // turn this to uTrue.
  bind = uFalse;
  sipDlgGetUsageInfo(&ctx, sipDlgUsage_None, &bind, &info);
  EXPECT_EQ(bind, uFalse);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);
  const std::string &t = cap.text();
  EXPECT_NE(t.find("<sipDlgSetUsageInfo> : invalid sipDlgUsage_None"), std::string::npos) << t;
  EXPECT_NE(t.find("<sipDlgSetUsageInfo> : SipDlgCTX is NULL"), std::string::npos) << t;
  EXPECT_NE(t.find("<sipDlgGetUsageInfo> : invalid sipDlgUsage_None"), std::string::npos) << t;
}

// The third argument asks for the check. With uTrue a bound usage answers sipRtn_Already and keeps
// its first value; with uFalse the new value replaces it.
TEST_F(SipDlgUtilTest, BindRefusesABoundUsageOnlyWhenAskedToCheck) {
  SipDlgCTX ctx;
  int first = 0, second = 0;
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_Call, &first, uTrue), sipRtn_OK);
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_Call, &second, uTrue), sipRtn_Already);
  EXPECT_EQ(ctx.mCallUsage, reinterpret_cast<uintptr_t>(&first));
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_Call, &second, uFalse), sipRtn_OK);
  EXPECT_EQ(ctx.mCallUsage, reinterpret_cast<uintptr_t>(&second));
  // Binding the call usage leaves the subscription side unbound; the two are tracked separately,
  // so the checked bind that follows succeeds.
  EXPECT_EQ(ctx.mSubsBind, uFalse);
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_Subscription, &first, uTrue), sipRtn_OK);
  EXPECT_EQ(ctx.mSubsBind, uTrue);
  // Skipping the check for an existing binding does not skip the check of the usage itself: None
  // and Max are refused either way.
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_None, &first, uFalse), sipRtn_BadArg);
  EXPECT_EQ(ctx.mBindUsage(sipDlgUsage_Max, &first, uFalse), sipRtn_BadArg);
}

TEST_F(SipDlgUtilTest, DialogKeyTakesTheRecordRouteSetAndBothTags) {
  SipDlgCTX ctx;
  setText(ctx.mCallID, sizeof(ctx.mCallID), "call-1");
  setText(ctx.mLocalTag, sizeof(ctx.mLocalTag), "L");
  setText(ctx.mRemoteTag, sizeof(ctx.mRemoteTag), "R");
  // The route set holds a different URI from the record-route set, so the comparison below tells
  // which of the two went into the key.
  setText(ctx.mRouteSet[0], 128, "<sip:out.example.com;lr>");
  ctx.mRouteNum = 1;
  setText(ctx.mRecRouteSet[0], 128, "<sip:in1.example.com;lr>");
  setText(ctx.mRecRouteSet[1], 128, "<sip:in2.example.com;lr>");
  ctx.mRecRouteNum = 2;
  SipDlgKey key;
  // Filled with a non-zero pattern so that the byte comparison also covers what follows each
  // terminator and the unused route entries. The key must come out fully zero-padded; otherwise
  // two keys with equal text could differ as bytes.
  memset(&key, 0x5A, sizeof(key));
  ctx.mMakeHashKey(&key);
  SipDlgKey want;
  memset(&want, 0, sizeof(want));
  strcpy(want.mCallID, "call-1");
  strcpy(want.mLocalTag, "L");
  strcpy(want.mRemoteTag, "R");
  strcpy(want.mRoute[0], "<sip:in1.example.com;lr>");
  strcpy(want.mRoute[1], "<sip:in2.example.com;lr>");
  want.mRouteNum = 2;
  EXPECT_EQ(memcmp(&key, &want, sizeof(key)), 0) << STR_SipDlgKey(&key, nullptr, 0);

  // A count no record of ours holds gives no route at all; fields without terminator are cut.
  memset(ctx.mCallID, 'c', sizeof(ctx.mCallID));
  // One more than the ten routes a key holds. The key still carries two routes from the call
  // before, so the empty result shows that old routes are cleared, not just left uncounted.
  ctx.mRecRouteNum = 11;
  ctx.mMakeHashKey(&key);
  EXPECT_EQ(key.mRouteNum, 0u);
  EXPECT_EQ(key.mRoute[0][0], '\0');
  EXPECT_EQ(std::string(key.mCallID), std::string(127, 'c'));
  ctx.mMakeHashKey(nullptr);  // nothing to write
}

TEST_F(SipDlgUtilTest, KeyPrinterListsEveryRouteWithItsIndex) {
  SipDlgKey key;
  memset(&key, 0, sizeof(key));
  strcpy(key.mCallID, "c1");
  strcpy(key.mLocalTag, "lt");
  strcpy(key.mRemoteTag, "rt");
  strcpy(key.mRoute[0], "sip:a");
  strcpy(key.mRoute[1], "sip:b");
  key.mRouteNum = 2;
  // With a null buffer and size 0 the printer returns text in storage of its own; with a caller's
  // buffer it writes there and cuts to fit.
  EXPECT_STREQ(STR_SipDlgKey(&key, nullptr, 0),
               "callID(c1) localTag(lt) remoteTag(rt) routeNum(2) route(0:sip:a) route(1:sip:b)");
  char small[16];
  // Sixteen bytes leave room for 15 characters: the 10 of "callID(c1)", a space and "loca".
  EXPECT_STREQ(STR_SipDlgKey(&key, small, sizeof(small)), "callID(c1) loca");
  // The count is printed as it stands, but the listing stops after index 9, the end of the array.
  // Entries 2 to 9 were zeroed, so they print as empty routes.
  key.mRouteNum = 500;  // read within the array
  std::string t = STR_SipDlgKey(&key, nullptr, 0);
  EXPECT_NE(t.find("routeNum(500) route(0:sip:a)"), std::string::npos);
  EXPECT_NE(t.find(" route(9:)"), std::string::npos);
  EXPECT_EQ(t.find(" route(10:"), std::string::npos);
}

// A record with known values for the printer test. mDlgId and mTDlgId differ on purpose of the
// check: the first prints at the head of the text, the second in the closing dlgId[9].
SipDlgCTX sampleDialog() {
  SipDlgCTX ctx;
  ctx.mDlgId = 0x0102117000000007ull;
  ctx.mDlgState = sipDlgState_Completed;
  ctx.mDlgType = sipDlgType_term;
  setText(ctx.mCallID, 128, "3848276298220188511@atlanta.example.com");
  setText(ctx.mLocalTag, 64, "8321234356");
  setText(ctx.mRemoteTag, 64, "9fxced76sl");
  setText(ctx.mRemoteURI, 128, "sip:alice@atlanta.example.com");
  setText(ctx.mRouteSet[0], 128, "<sip:ss1.atlanta.example.com;lr>");
  ctx.mRouteNum = 1;
  ctx.mCallBind = uTrue;
  ctx.mCallUsage = 42;
  ctx.mTDlgId = 9;
  ctx.bit_mask = SipDlgCTX_inHash;
  return ctx;
}

TEST_F(SipDlgUtilTest, RecordPrinterEndsWithTheContextIdUnlessAVectorIsPresent) {
  SipDlgCTX ctx = sampleDialog();
  std::string t = STR_SipDlgCTX(&ctx, nullptr, 0);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The id is printed in decimal: 0x0102117000000007 is 72639716725358599.
  EXPECT_EQ(t.rfind("Dialog : dlgId(72639716725358599) sipDlgState_Completed sipDlgType_term "
                    "callID(3848276298220188511@atlanta.example.com) localTag(8321234356) "
                    "remoteTag(9fxced76sl)\n\tlocalURI() remoteURI(sip:alice@atlanta.example.com)",
                    0),
            0u)
      << t;
  EXPECT_NE(t.find("\n\tcall : bind(1) usage(42)\tsubscription : bind(0) usage(0)\n\tTP : "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\n\troute set[<sip:ss1.atlanta.example.com;lr>] num[1]\n\trec-route set[] "
                   "num[0]\n\tbit_mask[0x00000010] dlgId[9]"),
            std::string::npos)
      << t;
  // The marker is 9 characters long, so this compares the very end of the text and shows that no
  // vector section follows.
  EXPECT_EQ(t.substr(t.size() - 9), " dlgId[9]");

  // With a vector the secret never shows, whatever it holds.
  ctx.bit_mask |= SipDlgCTX_authInfo_present;
  // The flag set just above is what makes the printer add the AV section; the fields filled from
  // here on appear only because of it.
  setText(ctx.mAuthInfo.mPrid, 128, "alice@atlanta.example.com");
  setText(ctx.mAuthInfo.mRealm, 128, "atlanta.example.com");
  ctx.mAuthInfo.mXresChosen = 1;
  setText(ctx.mAuthInfo.mXres, 40, "s3cr3t-password");
  ctx.mAuthInfo.mXresLen = 15;
  ctx.mAuthInfo.mAlg = sipDigestAlg_MD5;
  setText(ctx.mAuthInfo.mNonce, 128, "bm9uY2U=");
  t = STR_SipDlgCTX(&ctx, nullptr, 0);
  size_t av = t.find(" dlgId[9]\nAV : ");
  ASSERT_NE(av, std::string::npos) << t;
  // Skips the 15 characters of the marker searched for above. The xres and the nonce are both
  // masked as ****, while an empty opaque prints as nothing between its brackets.
  EXPECT_EQ(t.substr(av + 15),
            "prid(alice@atlanta.example.com) realm(atlanta.example.com) xres(****) "
            "authInfo(<0 bytes>) MD5 nonce(****) opaque()");
  // Searches the complete text, not only the vector section, so the secret may not turn up in
  // another part of the record either.
  EXPECT_EQ(t.find("s3cr3t"), std::string::npos);
  EXPECT_STREQ(STR_SipDlgAuthInfo(nullptr, nullptr, 0), "invalid null SipDlgAuthInfo");
  EXPECT_STREQ(STR_SipDlgCTX(nullptr, nullptr, 0), "invalid null SipDlgCtx");
}

TEST_F(SipDlgUtilTest, RecordPrinterStaysInsideItsBufferWhateverTheRecordHolds) {
  // Every text full and unterminated, counts beyond the arrays: the text the format asks for
  // is far over 2,048 bytes.
  SipDlgCTX ctx;
  // Overwrites the record as raw bytes, leaving no terminator in any text field. The counts and
  // the state are then set to chosen out-of-range values so the expected output is known.
  memset(static_cast<void *>(&ctx), 'z', sizeof(ctx));
  ctx.mRouteNum = 0xFFFFFFFFu;
  ctx.mRecRouteNum = 77;
  ctx.mDlgState = static_cast<SipDlgState>(99);
  std::string t = STR_SipDlgCTX(&ctx, nullptr, 0);
  // The printer's own buffer is 2,048 bytes: 2,047 characters and the terminator.
  EXPECT_EQ(t.size(), 2047u);
  EXPECT_NE(t.find("unknown(99)"), std::string::npos);
  EXPECT_NE(t.find("callID(" + std::string(128, 'z') + ")"), std::string::npos);
  char mine[300];
  // Filled with non-zero bytes, so the length measured below depends on a terminator the printer
  // wrote itself at the last byte.
  memset(mine, 1, sizeof(mine));
  EXPECT_EQ(STR_SipDlgCTX(&ctx, mine, sizeof(mine)), mine);
  EXPECT_EQ(strlen(mine), sizeof(mine) - 1);
  char av[64];
  EXPECT_EQ(strlen(STR_SipDlgAuthInfo(&ctx.mAuthInfo, av, sizeof(av))), sizeof(av) - 1);
  // The mask holds even when the length and the other secret fields contain garbage.
  EXPECT_NE(std::string(STR_SipDlgAuthInfo(&ctx.mAuthInfo, nullptr, 0)).find(") xres(****) "),
            std::string::npos);
}

TEST_F(SipDlgUtilTest, EnumeratorNamesAndUnknownValues) {
  EXPECT_STREQ(STR_SipDlgUsage(sipDlgUsage_Call), "sipDlgUsage_Call");
  EXPECT_STREQ(STR_SipDlgUsage(sipDlgUsage_Max), "sipDlgUsage_Max");
  // Unknown values are printed as unsigned 32-bit numbers, so -1 appears as 4294967295.
  EXPECT_STREQ(STR_SipDlgUsage(static_cast<SipDlgUsage>(-1)), "unknown(4294967295)");
  EXPECT_STREQ(STR_SipDlgState(sipDlgState_Trying), "sipDlgState_Trying");
  EXPECT_STREQ(STR_SipDlgState(static_cast<SipDlgState>(0)), "unknown(0)");
  EXPECT_STREQ(STR_SipDlgType(sipDlgType_orig), "sipDlgType_orig");
  EXPECT_STREQ(STR_SipDlgType(static_cast<SipDlgType>(3)), "unknown(3)");
  EXPECT_STREQ(STR_SipDlgEvent(sipDlgEvent_Created), "sipDlgEvent_Created");
  EXPECT_STREQ(STR_SipDlgEvent(sipDlgEvent_Terminated), "sipDlgEvent_Terminated");
  EXPECT_STREQ(STR_SipDlgEvent(static_cast<SipDlgEvent>(4)), "unknown(4)");
}

TEST_F(SipDlgUtilTest, MessageRecordPrinter) {
  EXPECT_STREQ(STR_SipDlgEvt(nullptr, nullptr, 0), "invalid null SipDlgEvt");
  SipDlgEvt evt;
  // Zeroing first gives the fields not set below a known value, which is why the text starts with
  // trsID(0).
  memset(&evt, 0, sizeof(evt));
  evt.mMsgId = 5;
  evt.mMsgType = sipMsgType_Response;
  evt.mMethod = sipMethod_INVITE;
  evt.mRspCls = sipRspCls_2xx;
  evt.mRspCode = 200;
  evt.mCSeq = 1;
  evt.mUsage = sipDlgUsage_Call;
  std::string t = STR_SipDlgEvt(&evt, nullptr, 0);
  // Only the start and the part after the TP section are pinned; what TP prints between its
  // brackets is left open.
  EXPECT_EQ(t.rfind("trsID(0) msgId(5) TP(", 0), 0u) << t;
  EXPECT_NE(t.find(") sipMsgType_Response sipMethod_INVITE sipRspCls_2xx rsp(200) cseq(1) "
                   "sipDlgUsage_Call\n"),
            std::string::npos)
      << t;
}

}  // namespace

namespace {

// From and To values in the forms peers write, read as a dialog keeps them and written back with
// a tag: the display name whole (escapes, empty, UTF-8), the URI's own parameters kept, the
// header's parameters never turned into the URI's.
TEST(SipDlgNameAddrFormsTest, ReadAndWrittenBackKeepTheNameAndTheUrisParameters) {
  // The position of a semicolon decides whose parameter it is: inside the angle brackets
  // user=phone stays with the URI, while after a bare URI or a closing bracket tag and x-h belong
  // to the header and are dropped.
  const struct {
    const char *mValue;
    const char *mKept;  // nullptr: it does not read
    // The empty strings in the refused rows are not compared, because the loop moves on before
    // writing.
    const char *mWritten;
  } cases[] = {
      {"\"A \\\"B\\\" C\" <sip:a@h>;tag=x", "\"A \\\"B\\\" C\" <sip:a@h>",
       "\"A \\\"B\\\" C\" <sip:a@h>;tag=t1"},
      {"\"A\\\\\" <sip:a@h>", "\"A\\\\\" <sip:a@h>", "\"A\\\\\" <sip:a@h>;tag=t1"},
      {"\"\" <sip:a@h>;tag=x", "\"\" <sip:a@h>", "\"\" <sip:a@h>;tag=t1"},
      {"\"J\xC3\xBCrgen \xE5\xB1\xB1\" <sip:j@h>", "\"J\xC3\xBCrgen \xE5\xB1\xB1\" <sip:j@h>",
       "\"J\xC3\xBCrgen \xE5\xB1\xB1\" <sip:j@h>;tag=t1"},
      {"sip:a@h;tag=x", "sip:a@h", "<sip:a@h>;tag=t1"},
      {"  sip:a@h ; tag=x;x-h=1", "sip:a@h", "<sip:a@h>;tag=t1"},
      {"<sip:a@h;user=phone>;x-h=1;tag=x", "sip:a@h;user=phone", "<sip:a@h;user=phone>;tag=t1"},
      {"<sip:a@h?Subject=x>", "sip:a@h?Subject=x", "<sip:a@h?Subject=x>;tag=t1"},
      {"\"A\" <sip:a@h", nullptr, ""},
      {"\"A <sip:a@h>", nullptr, ""},
      {"<>", nullptr, ""},
      {"   ", nullptr, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mValue);
    char kept[128];
    // The length is passed separately and excludes the terminator. Blanks around a bare URI are
    // not kept, so "  sip:a@h ; tag=x;x-h=1" reads as sip:a@h.
    const bool ok = sipDlgUtilNameAddr(c.mValue, strlen(c.mValue), kept, sizeof(kept));
    ASSERT_EQ(ok, c.mKept != nullptr);
    if (!ok) continue;
    EXPECT_STREQ(kept, c.mKept);
    char out[160];
    // Only the new tag is added: the old tag and x-h were already left out of the kept form, so
    // neither can come back here.
    sipDlgUtilWriteNameAddr(kept, "t1", out, sizeof(out));
    EXPECT_STREQ(out, c.mWritten);
  }
}

}  // namespace
