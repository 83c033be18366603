// The application's commands and queries beyond the state machine: look-ups by AOR and private
// identity, the instance check, expiry adjustment, associated URIs of a registered binding,
// binding information and its printer.
#include "SipRegFlowTest.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "support/LogCapture.h"

namespace sipregtest {
namespace {

// Drives the registrar's application calls on bindings that have already been accepted, where the
// flow fixture alone stops at a pending one. Each test starts the stack, gets its bindings from
// the helper, then checks results through the public queries, the captured log or the context
// itself.
class RegApi : public RegFlow {
 public:
  // The number keeps Call-ID, branch and contact distinct, so two calls in one test make two
  // bindings: 1 gives api-1, z9hG4bKapi1 and 192.0.2.11. Passing another user changes the AOR as
  // well, and extra carries further header lines such as credentials.
  SipRegBindId registered(int n, const std::string &extra = "", const char *user = "bob") {
    Req r;
    r.user = user;
    r.callId = "api-" + std::to_string(n);
    r.branch = "z9hG4bKapi" + std::to_string(n);
    r.contact = "<sip:bob@192.0.2." + std::to_string(10 + n) + ">";
    r.extra = extra;
    const SipRegBindId id = registering(r);
    EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
    return id;
  }
};

TEST_F(RegApi, FindByAorTakesAnyFormOfTheAorAndSkipsGoneBindings) {
  start();
  const SipRegBindId id = registered(1);
  SipRegAor2Bind rec;
  memset(&rec, 0, sizeof(rec));
  // Display name, port and parameter are all absent from the AOR the binding is reported under,
  // yet the look-up must reach it.
  const char *named = "\"Bob\" <sip:bob@biloxi.example.com:5070;transport=udp>";
  ASSERT_EQ(sipRegFindBindingByAor(named, 1, &rec), sipRtn_OK);
  EXPECT_EQ(rec.mBindCnt, 1);
  EXPECT_EQ(rec.mBindList[0], id);
  // The record returns the AOR as the caller wrote it, not the form it was matched by.
  EXPECT_STREQ(rec.mAor, named);
  EXPECT_EQ(sipRegFindBindingByAor("", 1, &rec), sipRtn_BadArg);
  EXPECT_EQ(sipRegFindBindingByAor("sip:bob@biloxi.example.com", 1, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipRegFindBindingByAor("sip:nobody@biloxi.example.com", 1, &rec), sipRtn_NotExist);
  // An AOR whose record lists only an id without binding.
  const SipRegBindId gone = id + 5;
  // The index entry is made by hand with no binding behind it. The look-up must skip the id with
  // one log line and, having nothing left to list, report NotExist instead of an empty success.
  ASSERT_EQ(sipRegInsertAorHash(gone, "sip:ghost@biloxi.example.com", 1), uTrue);
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegFindBindingByAor("sip:ghost@biloxi.example.com", 1, &rec), sipRtn_NotExist);
  char line[128];
  snprintf(line, sizeof(line), "FAIL sipRegFindBindCtx(bindId:0x%lx) aor(sip:ghost@",
           static_cast<unsigned long>(gone));
  EXPECT_EQ(cap.count(line), 1u);
}

TEST_F(RegApi, ByPrivateIdentityFindAndRemove) {
  start();
  const std::string auth = authz(
      "username=\"bob@biloxi.example.com\", realm=\"biloxi.example.com\", nonce=\"\", "
      "uri=\"sip:biloxi.example.com\", response=\"\"");
  // One private identity under two public ones.
  const SipRegBindId a = registered(1, auth), b = registered(2, auth, "bobby");
  // The two bindings belong to different users, bob and bobby, so only the shared username in the
  // credentials can bring both into one record.
  SipRegPrid2Bind rec;
  ASSERT_EQ(sipRegFindBindingByPrid("bob@biloxi.example.com", 1, &rec), sipRtn_OK);
  EXPECT_EQ(rec.mBindCnt, 2);
  EXPECT_EQ(sipRegRemoveBindingByPrid("", 1), sipRtn_BadArg);
  EXPECT_EQ(sipRegRemoveBindingByPrid("nobody@biloxi.example.com", 1), sipRtn_NotExist);
  // One call removes both bindings and their index entry, which is why the state queries and the
  // repeated look-up below all give NotExist.
  EXPECT_EQ(sipRegRemoveBindingByPrid("bob@biloxi.example.com", 1), sipRtn_OK);
  SipRegBindState st;
  EXPECT_EQ(sipRegGetBindingState(a, &st), sipRtn_NotExist);
  EXPECT_EQ(sipRegGetBindingState(b, &st), sipRtn_NotExist);
  EXPECT_EQ(sipRegFindBindingByPrid("bob@biloxi.example.com", 1, &rec), sipRtn_NotExist);
}

TEST_F(RegApi, CommandsAreTakenOnlyFromTheCreatingInstance) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  // Changed after the binding was made under instance 3, so the binding now looks like another
  // instance's.
  SipRegEntity::sInstance->mInstId = 4;
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_Unexpected);
  char line[128];
  snprintf(line, sizeof(line), "bindId:0x%lx) INSTANCE ID mismatched(binding:3 VS block:4)",
           static_cast<unsigned long>(id));
  EXPECT_TRUE(cap.has(line)) << cap.text();
  // Removal succeeds while the instance ids still differ, so the check that refused the accept
  // does not cover it. It also shows the refused accept left the binding in place.
  EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_OK);
  EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_NotExist);
  EXPECT_EQ(sipRegRemoveBinding(0), sipRtn_BadArg);
}

TEST_F(RegApi, AdjustingTheExpiryRearmsTheRefreshTimer) {
  start();
  EXPECT_EQ(sipRegAdjustExpiresTime(0x0103f10000000009ull, 0), sipRtn_BadArg);
  Req r;
  const SipRegBindId pending = registering(r);
  // The binding has not been accepted yet, so there is no running expiry to adjust.
  EXPECT_EQ(sipRegAdjustExpiresTime(pending, 100), sipRtn_BadState);
  ASSERT_EQ(sipRegAcceptBinding(pending, 200, 0), sipRtn_OK);
  ASSERT_EQ(sipRegAdjustExpiresTime(pending, 100), sipRtn_OK);
  SipRegBindInfo info;
  ASSERT_EQ(sipRegGetBindingInfo(pending, &info), sipRtn_OK);
  EXPECT_EQ(info.mExpireTime.tv_sec, qtest::gNow.tv_sec + 100);
  // Only the moment of expiry moves; the granted interval keeps its 3600 seconds.
  EXPECT_EQ(info.mExpires, 3600u);
  const size_t n = gApp.size();
  // 101 seconds is just past the adjusted 100 and far short of 3600, so the event can only come
  // from the re-armed timer.
  mStack->advanceMs(101 * 1000);
  EXPECT_EQ(evtsSince(n), std::vector<SipRegBindEvt>{sipRegBindEvt_Deregistered});
}

TEST_F(RegApi, AssociatedUrisOfARegisteredBindingMoveItsIndexEntries) {
  start();
  const SipRegBindId id = registered(1);
  SipRegAssocUriList l = uris({"sip:a@x.example", "sip:b@x.example:5060"});
  // Writing the list straight into the context leaves the AOR index untouched, so its two entries
  // are inserted by hand below. The second URI carries port 5060 in the list but is indexed
  // without it.
  ctx(id)->assocUriList = l;  // as an earlier accept entered them
  ASSERT_EQ(sipRegInsertAorHash(id, "sip:a@x.example", 1), uTrue);
  ASSERT_EQ(sipRegInsertAorHash(id, "sip:b@x.example", 1), uTrue);
  SipRegAssocUriList next = uris({"sip:b@x.example", "sip:c@x.example"});
  ASSERT_EQ(sipRegSetAssocUriList(id, &next), sipRtn_OK);
  // The old and new lists overlap in b: a must lose its entry, c must gain one, and b must end
  // with exactly one, neither dropped with the old list nor counted twice.
  EXPECT_LE(countOf("sip:a@x.example"), 0);
  EXPECT_EQ(countOf("sip:b@x.example"), 1);
  EXPECT_EQ(countOf("sip:c@x.example"), 1);
  SipRegAssocUriList got;
  ASSERT_EQ(sipRegGetAssocUriList(id, &got), sipRtn_OK);
  EXPECT_STREQ(got.mAssocUriList[1], "sip:c@x.example");
  // Not in a state that takes a list.
  ctx(id)->bindState = sipRegBindState_Challenging;
  EXPECT_EQ(sipRegSetAssocUriList(id, &next), sipRtn_BadState);
}

// An associated URI the HSS wrote with a capital host or an escape is found in every spelling
// RFC 3261 19.1.4 makes equal to it; an entry an earlier release made as written goes with the
// list it came from.
TEST_F(RegApi, AnAssociatedUriIsFoundInEverySpellingEqualToIt) {
  start();
  const SipRegBindId id = registered(1);
  SipRegAssocUriList l =
      uris({"sip:bob@biloxi.example.com", "sip:Alias@HOME.Example", "sip:%62ob2@home.example"});
  ASSERT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_OK);
  // %41 is A and %62 is b, so escaped and plain spellings must meet in one entry. Host case does
  // not matter, but user case does, so alias is not Alias, and sips is a different scheme from
  // sip.
  const struct {
    const char *uri;
    bool found;
  } cases[] = {
      {"sip:Alias@HOME.Example", true},  {"sip:Alias@home.example", true},
      {"sip:%41lias@home.EXAMPLE", true}, {"sip:alias@home.example", false},
      {"sip:bob2@home.example", true},   {"sip:%62ob2@HOME.example", true},
      {"sips:Alias@home.example", false},
  };
  for (const auto &c : cases) expectFound(c.uri, id, c.found);
  // Entered as written by an earlier release: withdrawn with its list all the same.
  ASSERT_EQ(sipRegInsertAorHash(id, "sip:Alias@HOME.Example", 1), uTrue);
  // Keeps only the binding's own AOR, so both other URIs must leave the index, whichever spelling
  // they were entered under.
  SipRegAssocUriList next = uris({"sip:bob@biloxi.example.com"});
  ASSERT_EQ(sipRegSetAssocUriList(id, &next), sipRtn_OK);
  EXPECT_LE(countOf("sip:Alias@HOME.Example"), 0);
  EXPECT_LE(countOf("sip:Alias@home.example"), 0);
  EXPECT_LE(countOf("sip:bob2@home.example"), 0);
  SipRegAor2Bind rec;
  EXPECT_EQ(sipRegFindBindingByAor("sip:Alias@home.example", 1, &rec), sipRtn_NotExist);
}

TEST_F(RegApi, BindingInformationAndItsPrinter) {
  start();
  const SipRegBindId id = registered(1);
  SipRegBindInfo info;
  ASSERT_EQ(sipRegGetBindingInfo(id, &info), sipRtn_OK);
  EXPECT_EQ(info.bit_mask, 0u);
  EXPECT_EQ(info.mBindState, sipRegBindState_Registered);
  EXPECT_STREQ(info.mContact, "<sip:bob@192.0.2.11>");
  EXPECT_STREQ(info.mAor, "sip:bob@biloxi.example.com");
  const std::string text = STR_SipRegBindInfo(&info);
  EXPECT_NE(text.find("\n\tmContact(<sip:bob@192.0.2.11>) \n\tmContactInfoFlag(0x0/0) "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\tmBindState(sipRegBindState_Registered) \n\tmExpires(3600) "),
            std::string::npos)
      << text;
  // This binding was registered without credentials, and the printer leaves the private identity
  // out altogether. An unset time, by contrast, is still printed, as a dash.
  EXPECT_EQ(text.find("mPrid"), std::string::npos);
  EXPECT_NE(text.find("\n\tmLastRegiTime(-) "), std::string::npos) << text;
  EXPECT_STREQ(STR_SipRegBindInfo(nullptr), "");
  SipRegBkpBinding bkp;
  ASSERT_EQ(sipRegGetBkpBinding(id, &bkp), sipRtn_OK);
  const std::string saved = STR_SipRegBkpBinding(&bkp);
  // Position 0 means the saved binding's text must open with the contact; a missing contact fails
  // too, since npos is not 0.
  EXPECT_EQ(saved.find("\n\tmContact(<sip:bob@192.0.2.11>) "), 0u) << saved;
  EXPECT_NE(saved.find("\n\tmTimeInfo.lastRegiTime(-) "), std::string::npos) << saved;
  EXPECT_STREQ(STR_SipRegBkpBinding(nullptr), "");
  EXPECT_EQ(sipRegGetBindingInfo(id, nullptr), sipRtn_BadArg);
  uint32_t cnt = 0;
  EXPECT_EQ(sipRegGetBindingCnt(1, &cnt), sipRtn_OK);
  EXPECT_EQ(cnt, 1u);
  EXPECT_EQ(sipRegGetBindingCnt(2, &cnt), sipRtn_BadArg);
  EXPECT_EQ(sipRegGetClustId(id), 1);
  EXPECT_EQ(sipRegGetUId(id), 1u);
  // Any address would do: the pointer is only compared, never followed.
  void *p = &cnt;
  ASSERT_EQ(sipRegSetUserPtr(id, p), sipRtn_OK);
  void *got = nullptr;
  ASSERT_EQ(sipRegGetUserPtr(id, &got), sipRtn_OK);
  EXPECT_EQ(got, p);
  EXPECT_EQ(sipRegSetTraceFn(nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipRegSetCtxRemoveFn(nullptr), sipRtn_BadArg);
  // Unlike removal, this keeps the binding: its state can still be read, as Deregistered, and the
  // refresh timer id is cleared so that no expiry is left pending for it.
  ASSERT_EQ(sipRegSetDeregBinding(id), sipRtn_OK);
  SipRegBindState st;
  ASSERT_EQ(sipRegGetBindingState(id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipRegBindState_Deregistered);
  EXPECT_EQ(ctx(id)->refresh_await_timer, 0u);
}

}  // namespace
}  // namespace sipregtest
