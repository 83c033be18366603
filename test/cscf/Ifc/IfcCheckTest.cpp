// The evaluation through IfcCheck on messages of the message model, against a store filled by
// the provisioning side: triggers walked by position, the normal forms, each kind of trigger,
// and inputs that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IfcTestEnv.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Ifc/IfcFunc.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace ifctest {
namespace {

using Row = SimIfcStore::Identity;
using Crit = SimIfcStore::Criteria;
using Trig = SimIfcStore::Trigger;

constexpr uint32_t kVc = kSharedVc;
constexpr const char *kUser = "sip:alice@home.net";

Trig uri(const std::string &pattern, int group = 0, bool negated = false) {
  Trig t;
  t.mType = IFC_REQUEST_URI;
  t.mText = pattern;
  t.mGroup = group;
  t.mNegated = negated;
  return t;
}
// The text is a prefix compared without regard to case, so "INV" covers "invite" and an empty text
// covers any method. The register type weighs only on REGISTER requests; the cases that depend on
// it pass a count of 1 with it.
Trig method(const std::string &m, int group = 0, int regCnt = 0,
            IfcRegisterType reg = IFC_INIT_REG) {
  Trig t;
  t.mType = IFC_METHOD;
  t.mText = m;
  t.mGroup = group;
  t.mRegiTypeCnt = regCnt;
  t.mRegiType = reg;
  return t;
}
Trig header(const std::string &name, const std::string &content, int group = 0) {
  Trig t;
  t.mType = IFC_SIP_HEADER;
  t.mText = name;
  t.mContent = content;
  t.mGroup = group;
  return t;
}
Trig sess(IfcHSSSessType c, int group = 0, bool negated = false) {
  Trig t;
  t.mType = IFC_SESSION_CASE;
  t.mSessionCase = c;
  t.mGroup = group;
  t.mNegated = negated;
  return t;
}
// Unlike header content, which is a regular expression, this content is compared literally with
// the start of the line's value. Empty content asks only that a line of this type exists.
Trig sdp(const std::string &line, const std::string &content, int group = 0) {
  Trig t;
  t.mType = IFC_SDP_LINE;
  t.mText = line;
  t.mContent = content;
  t.mGroup = group;
  return t;
}
// The priority doubles as the shared id, so ifc(2, ...) has the key (2, 2); a test that needs two
// different numbers sets mSharedId afterwards.
Crit ifc(int priority, const std::string &server, std::vector<Trig> triggers, bool cnf = false) {
  Crit c;
  c.mPriority = priority;
  c.mSharedId = priority;
  c.mServer = server;
  c.mServiceInfo = "info-" + server;
  c.mCnf = cnf;
  c.mTriggers = std::move(triggers);
  return c;
}

// Supported stands twice so that a match on the second value can be told from one on the first.
// message() searches for the exact Content-Length line, so it must stay as written here for a body
// to be counted.
const std::string kInvite =
    "INVITE sip:bob@home.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:alice@home.net>;tag=1\r\n"
    "To: <sip:bob@home.net>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Supported: timer\r\n"
    "Supported: 100rel\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
const std::string kSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=video 5000 RTP/AVP 96\r\n"
    "b= AS:64\r\n"
    "i=  two blanks\r\n";

class IfcCheckTest : public IfcEnv {
 protected:
  void SetUp() override {
    IfcEnv::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the code
    // below would run on an environment that was not set up.
    if (IsSkipped()) return;
    Topo t;
    t.cfg.mIfcNum = "60";
    install(t);
    ASSERT_TRUE(SimIfcStore::create());
  }
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
    IfcEnv::TearDown();
  }
  // The identity with the keys of these iFCs, and the iFCs.
  void profile(const std::vector<Crit> &ifcs, const char *puid = kUser) {
    Row r;
    r.mPuid = puid;
    r.mPrid = "alice";
    for (const Crit &c : ifcs) {
      r.mKeys.push_back({c.mPriority, c.mSharedId});
      IfcIFCdataType *stored = nullptr;
      // An iFC already stored under the key is left as it is, so a later profile() with the same
      // priority keeps the first content. A failed ASSERT here leaves profile() but not the test
      // that called it.
      if (FnGetIFCShm(kVc, c.mPriority, c.mSharedId, &stored) != uTrue) {
        ASSERT_TRUE(SimIfcStore::addCriteria(kVc, c));
      }
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(kVc, r));
  }
  // The head's "Content-Length: 0" counts the body given: the body ends where it says.
  SipMsgId message(const std::string &head, const std::string &body = "") {
    std::string h = head;
    const std::string zero = "Content-Length: 0\r\n";
    size_t at = h.find(zero);
    // kSdp is 158 bytes long, so kInvite goes out with "Content-Length: 158". Without a body, or
    // without the exact line, the head stays as given.
    if (!body.empty() && at != std::string::npos)
      h.replace(at, zero.size(), "Content-Length: " + std::to_string(body.size()) + "\r\n");
    // The bytes given to the decoder live in the fixture, so they are still there when TearDown
    // deletes the messages. When the vector grows, its strings are moved, and a long string keeps
    // its buffer.
    mTexts.emplace_back(h + body);
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }
  // The record is zeroed first, so fields not set here are 0. The position is the last one already
  // dealt with: -1 starts at the first iFC, 1 goes on with position 2. A message handle of 0
  // stands for no message.
  IFCReqType request(int position, IfcSessType sc = IFC_ORIG_INV, SipMsgId msg = 0,
                     const char *m = "INVITE", const char *ruri = "sip:bob@home.net") {
    IFCReqType q;
    memset(&q, 0, sizeof(q));
    snprintf(q.mPuid, sizeof(q.mPuid), "%s", kUser);
    q.mPriority = position;
    q.mSessionCase = sc;
    snprintf(q.mRequestUri, sizeof(q.mRequestUri), "%s", ruri);
    snprintf(q.mMethod, sizeof(q.mMethod), "%s", m);
    q.mSipMsg = msg;
    return q;
  }
  // One evaluation: the result, and the result record.
  IfcRtn check(IFCReqType q, IFCResType *res) {
    memset(res, 0, sizeof(*res));
    return IfcCheck(kVc, &q, res);
  }
  // Tests one trigger alone, converted to its stored form and handed straight to the function that
  // decides it, so no identity, walk or grouping takes part.
  bool triggers(const Trig &t, IFCReqType q) {
    IfcSPTdataType spt;
    SimIfcStore::toRecord(t, &spt);
    return FnProcSessCase(&q, nullptr, &spt) == IfcRtn_TRIGGER;
  }

  std::vector<SipMsgId> mIds;
  std::vector<std::string> mTexts;
};

TEST_F(IfcCheckTest, AnAbsentIdentityLeavesTheResultAlone) {
  IFCResType res;
  memset(&res, 0x5A, sizeof(res));
  IFCReqType q = request(-1);
  Logs log;
  EXPECT_EQ(IfcCheck(kVc, &q, &res), IfcRtn_CONTINUE);
  EXPECT_TRUE(log.has("Not Exist VCID 1 PUID sip:alice@home.net PRID "));
  IFCResType untouched;
  memset(&untouched, 0x5A, sizeof(untouched));
  EXPECT_EQ(memcmp(&res, &untouched, sizeof(res)), 0);
}

TEST_F(IfcCheckTest, TriggersAreWalkedByPosition) {
  // From -1 the walk tries MESSAGE at position 0, which fails for INVITE, then INV at position 1,
  // which fits as a prefix. From 1 it starts at position 2, where the lower-case text fits too.
  profile({ifc(10, "sip:as1", {method("MESSAGE")}), ifc(20, "sip:as2", {method("INV")}),
           ifc(30, "sip:as3", {method("invite")})});
  IFCResType res;
  ASSERT_EQ(check(request(-1), &res), IfcRtn_TRIGGER);
  // Here mPriority carries the position: 1 for the second iFC, whose priority is 20. Passing it
  // back as the next request's mPriority continues the walk.
  EXPECT_EQ(res.mPriority, 1);
  EXPECT_STREQ(res.mAsSipUri, "sip:as2");
  EXPECT_STREQ(res.mServiceInfo, "info-sip:as2");
  EXPECT_EQ(res.mSessionCase, IFC_ORIG_INV);
  ASSERT_EQ(check(request(1), &res), IfcRtn_TRIGGER);
  EXPECT_EQ(res.mPriority, 2);
  EXPECT_STREQ(res.mAsSipUri, "sip:as3");
  // From the last position the walk runs off the end.
  EXPECT_EQ(check(request(2), &res), IfcRtn_CONTINUE);
  EXPECT_EQ(res.mPriority, -1);
  // Without a trigger from -1: the last position considered.
  EXPECT_EQ(check(request(-1, IFC_ORIG_INV, 0, "BYE"), &res), IfcRtn_CONTINUE);
  EXPECT_EQ(res.mPriority, 2);
  EXPECT_STREQ(res.mAsSipUri, "");  // a result that did not trigger copies nothing
  // Positions the caller cannot have been given end the walk.
  EXPECT_EQ(check(request(-7), &res), IfcRtn_CONTINUE);
  EXPECT_EQ(check(request(5000), &res), IfcRtn_CONTINUE);
  EXPECT_EQ(res.mPriority, -1);
}

TEST_F(IfcCheckTest, TheCopiesOfATrigger) {
  Crit c = ifc(1, "sip:copy@home.net", {method("INVITE")});
  c.mServiceInfo = std::string(511, 's');
  c.mHandling = IFC_SESS_TERMINATED;
  c.mIncludeRequest = true;
  c.mIncludeResponse = true;
  profile({c});
  IFCResType res;
  ASSERT_EQ(check(request(-1, IFC_TERM_REGINV), &res), IfcRtn_TRIGGER);
  EXPECT_STREQ(res.mAsSipUri, "sip:copy@home.net");
  EXPECT_EQ(std::string(res.mServiceInfo), std::string(511, 's'));
  EXPECT_EQ(res.mSessionInfo, IFC_SESS_TERMINATED);
  EXPECT_EQ(res.mIncludeRegisterRequest, uTrue);
  EXPECT_EQ(res.mIncludeRegisterResponse, uTrue);
  EXPECT_EQ(res.mSessionCase, IFC_TERM_REGINV);
}

TEST_F(IfcCheckTest, AMissingIfcIsSkippedAndANegativePriorityResortsOnce) {
  profile({ifc(1, "sip:a", {method("BYE")}), ifc(3, "sip:c", {method("INVITE")})});
  // Key (2, 2) names an iFC nobody stored.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kVc, kUser, &rec), uTrue);
  // rec points at the stored record itself, so these edits reach the walk. The list becomes (1,
  // 1), (2, 2), (3, 3): position 0 asks for BYE and fails, position 1 is logged and passed over,
  // position 2 triggers.
  rec->mIfc.ifcData[2] = rec->mIfc.ifcData[1];
  rec->mIfc.ifcData[1] = {2, 2};
  rec->mIfcCnt = 3;
  IFCResType res;
  Logs log;
  ASSERT_EQ(check(request(-1), &res), IfcRtn_TRIGGER);
  EXPECT_EQ(res.mPriority, 2);
  EXPECT_STREQ(res.mAsSipUri, "sip:c");
  EXPECT_TRUE(log.has("Not Exist IFC 2 SIFCID 2 VCID 1 IfcCount 3 IFC_VCID = 1"));

  // A negative priority met at the next position: the stored list is sorted once.
  ASSERT_TRUE(SimIfcStore::addCriteria(kVc, ifc(-5, "sip:neg", {method("OPTIONS")})));
  // The list is out of order, 1, -5, 3, and sorting makes it -5, 1, 3. OPTIONS and BYE both fail
  // for INVITE, so the trigger still comes from (3, 3) at position 2.
  rec->mIfc.ifcData[0] = {1, 1};
  rec->mIfc.ifcData[1] = {-5, -5};
  rec->mIfc.ifcData[2] = {3, 3};
  ASSERT_EQ(check(request(-1), &res), IfcRtn_TRIGGER);
  EXPECT_EQ(rec->mIfc.ifcData[0].priority, -5);
  EXPECT_EQ(rec->mIfc.ifcData[1].priority, 1);
  EXPECT_EQ(res.mPriority, 2);
  EXPECT_STREQ(res.mAsSipUri, "sip:c");
}

TEST_F(IfcCheckTest, NormalFormsCombineGroupsInTheOrderTheyAppear) {
  // CNF joins the triggers of a group with "or" and the groups with "and"; DNF does the reverse.
  // The first case is (true or false) and false, which is false; the third is (true and true) or
  // false, which is true.
  const Trig yes = method("INVITE");
  const Trig no = method("BYE");
  auto with = [](Trig t, int g) {
    t.mGroup = g;
    return t;
  };
  // The 5,2,5 cases show that members of a group need not stand together. In CNF group 5 is false
  // or true, and group 2 is true, so it triggers; joining only neighbours would leave the first 5
  // false. In DNF group 5 is true and false, so nothing triggers, though the first 5 alone would.
  struct Case {
    const char *name;
    bool cnf;
    std::vector<Trig> triggers;
    IfcRtn want;
  } cases[] = {
      {"CNF 1,1,2 true,false,false",
       true,
       {with(yes, 1), with(no, 1), with(no, 2)},
       IfcRtn_CONTINUE},
      {"DNF 1,1,2 true,false,false",
       false,
       {with(yes, 1), with(no, 1), with(no, 2)},
       IfcRtn_CONTINUE},
      {"DNF 1,1,2 true,true,false",
       false,
       {with(yes, 1), with(yes, 1), with(no, 2)},
       IfcRtn_TRIGGER},
      {"CNF 1,1,2 false,true,true",
       true,
       {with(no, 1), with(yes, 1), with(yes, 2)},
       IfcRtn_TRIGGER},
      {"CNF 5,2,5 false,true,true",
       true,
       {with(no, 5), with(yes, 2), with(yes, 5)},
       IfcRtn_TRIGGER},
      {"DNF 5,2,5 true,false,false",
       false,
       {with(yes, 5), with(no, 2), with(no, 5)},
       IfcRtn_CONTINUE},
      {"no trigger", false, {}, IfcRtn_CONTINUE},
      {"negated invalid type",
       false,
       {[] {
         Trig t;
         t.mType = static_cast<IfcSptType>(9);
         t.mNegated = true;
         return t;
       }()},
       IfcRtn_TRIGGER},
  };
  int prio = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Crit crit = ifc(prio, "sip:x", c.triggers, c.cnf);
    std::unique_ptr<IfcIFCdataType> rec(new IfcIFCdataType);
    SimIfcStore::toRecord(crit, rec.get());
    IFCReqType q = request(-1);
    EXPECT_EQ(FnCheckSPT(&q, nullptr, rec.get()), c.want);
    ++prio;
  }
  // Groups 5, 2, 5 are two groups, 5 first.
  SptListRtnType groups[IFC_MAX_SPT_PER_IFC];
  memset(groups, 0, sizeof(groups));
  groups[0].grpId = 5;
  groups[1].grpId = 2;
  // The arguments are the group id, the number of groups in use and the array. The answer is the
  // index of the group, or -1 when the id is not among them.
  EXPECT_EQ(FnIsSameGroup(5, 2, groups), 0);
  EXPECT_EQ(FnIsSameGroup(2, 2, groups), 1);
  EXPECT_EQ(FnIsSameGroup(7, 2, groups), -1);
}

TEST_F(IfcCheckTest, MethodsSessionCasesAndRegisterTypes) {
  // No session case fits a registration or deregistration, so the plain trigger fails there and
  // the negated one holds. The unknown request case 8 differs: it fails even when negated. A
  // pattern that does not compile counts as no match, so its negation is a match.
  struct Case {
    const char *name;
    Trig t;
    IFCReqType q;
    bool want;
  } cases[] = {
      {"prefix any case", method("INV"), request(-1, IFC_ORIG_INV, 0, "invite"), true},
      {"empty matches all", method(""), request(-1, IFC_ORIG_INV, 0, "OPTIONS"), true},
      {"other method", method("INVITE"), request(-1, IFC_ORIG_INV, 0, "INFO"), false},
      {"re-reg on re-register", method("REGISTER", 0, 1, IFC_RE_REG),
       request(-1, IFC_REREGISTER, 0, "REGISTER"), true},
      {"re-reg on register", method("REGISTER", 0, 1, IFC_RE_REG),
       request(-1, IFC_REGISTER, 0, "REGISTER"), false},
      {"re-reg ignored on invite", method("INVITE", 0, 1, IFC_RE_REG),
       request(-1, IFC_ORIG_INV, 0, "INVITE"), true},
      {"orig", sess(IFC_ORIGIN), request(-1, IFC_ORIG_INV), true},
      {"orig on term", sess(IFC_ORIGIN), request(-1, IFC_TERM_REGINV), false},
      {"term unreg", sess(IFC_TERM_UNREG), request(-1, IFC_TERM_UNREGINV), true},
      {"cdiv", sess(IFC_ORIG_CDIV), request(-1, IFC_ORIG_CDIVINV), true},
      {"session case on register", sess(IFC_ORIGIN), request(-1, IFC_REGISTER), false},
      {"negated on register", sess(IFC_ORIGIN, 0, true), request(-1, IFC_DEREGISTER), true},
      {"unknown request case", sess(IFC_ORIGIN, 0, true), request(-1, static_cast<IfcSessType>(8)),
       false},
      {"sip uri anchored", uri("^sip:"), request(-1), true},
      {"tel uri anchored", uri("^sip:"), request(-1, IFC_ORIG_INV, 0, "INVITE", "tel:+123"), false},
      {"unanchored", uri("bob@"), request(-1), true},
      {"case counts", uri("BOB@"), request(-1), false},
      {"bad pattern", uri("(unclosed"), request(-1), false},
      {"bad pattern negated", uri("(unclosed", 0, true), request(-1), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triggers(c.t, c.q), c.want);
  }
}

TEST_F(IfcCheckTest, HeadersAndSdpLinesOfTheMessage) {
  SipMsgId inv = message(kInvite, kSdp);
  SipMsgId bare = message(kInvite);
  // One blank after the equals sign is skipped and no more: "b= AS:64" is compared as "AS:64", and
  // "i=  two blanks" as " two blanks", which starts with " two" but not with "two". A first m-line
  // that does not fit does not end the search, so "video" is found on the second.
  struct Case {
    const char *name;
    Trig t;
    SipMsgId msg;
    bool want;
  } cases[] = {
      {"second value matches", header("Supported", "^100rel$"), inv, true},
      {"no value matches", header("Supported", "^path$"), inv, false},
      {"present, no content", header("Supported", ""), inv, true},
      {"absent", header("Subject", ""), inv, false},
      {"unknown name", header("X-Nothing", ""), inv, false},
      {"video on the second m-line", sdp("m", "video"), inv, true},
      {"attribute line, no content", sdp("a", ""), inv, true},
      {"no such line", sdp("k", ""), inv, false},
      {"one blank after =", sdp("b", "AS:64"), inv, true},
      {"two blanks after =", sdp("i", "two"), inv, false},
      {"two blanks, content with one", sdp("i", " two"), inv, true},
      {"content is a prefix, no pattern", sdp("m", "vid.o"), inv, false},
      {"no body", sdp("m", "audio"), bare, false},
      {"no message", sdp("m", "audio"), 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triggers(c.t, request(-1, IFC_ORIG_INV, c.msg)), c.want);
  }
  // Through the store: the header trigger of the second iFC.
  profile({ifc(1, "sip:sdp", {sdp("m", "text")}), ifc(2, "sip:hdr", {header("Supported", "rel")})});
  IFCResType res;
  ASSERT_EQ(check(request(-1, IFC_ORIG_INV, inv), &res), IfcRtn_TRIGGER);
  EXPECT_STREQ(res.mAsSipUri, "sip:hdr");
}

TEST_F(IfcCheckTest, OversizedValuesAreTestedOnTheirBeginning) {
  // The Subject value is 4096 x's and "end", 4099 characters, of which the expression sees 1023.
  // "^x+" still fits at the start, while "end$" looks for text that was cut off.
  std::string big(4096, 'x');
  SipMsgId m = message(
      "MESSAGE sip:bob@home.net SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\r\n"
      "From: <sip:a@h>;tag=2\r\nTo: <sip:bob@home.net>\r\nCall-ID: c2\r\nCSeq: 1 MESSAGE\r\n"
      "Subject: " +
          big + "end\r\nContent-Type: application/sdp\r\nContent-Length: 0\r\n\r\n",
      "v=0\r\na=" + std::string(2000, 'y') + "\r\nm=audio 1 RTP/AVP 0\r\n");
  Logs log;
  EXPECT_TRUE(triggers(header("Subject", "^x+"), request(-1, IFC_ORIG_INV, m)));
  EXPECT_FALSE(triggers(header("Subject", "end$"), request(-1, IFC_ORIG_INV, m)));
  EXPECT_TRUE(log.has("Regular Expression Text Cut 4099 > 1023"));
  EXPECT_TRUE(triggers(sdp("a", "yyyy"), request(-1, IFC_ORIG_INV, m)));
  // The cut shortens only what is compared. The search goes on with the next line of the body, so
  // the m-line after the long a-line is still found.
  EXPECT_TRUE(triggers(sdp("m", "audio"), request(-1, IFC_ORIG_INV, m)));
  EXPECT_TRUE(log.has("SDP Line Cut 2003 > 511"));
}

TEST_F(IfcCheckTest, StoredCountsPastTheirArraysAndCollidingKeys) {
  profile({ifc(1, "sip:a", {method("BYE")}), ifc(2, "sip:b", {method("BYE")})});
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kVc, kUser, &rec), uTrue);
  for (int i = 2; i < IFC_MAX_IFC_PER_PUID; ++i) rec->mIfc.ifcData[i] = {2, 2};
  rec->mIfcCnt = 32767;
  IfcIFCdataType *b = nullptr;
  ASSERT_EQ(FnGetIFCShm(kVc, 2, 2, &b), uTrue);
  b->mSptCnt = 100000;
  IFCResType res;
  EXPECT_EQ(check(request(-1), &res), IfcRtn_CONTINUE);
  // No iFC triggers, so this is the last position considered: the last slot of the array and not
  // 32766, which the stored count would allow. The trigger count of 100000 has to be limited in
  // the same way.
  EXPECT_EQ(res.mPriority, 39);

  // (12, 3) has the key text of (1, 23): the entry found belongs to the other key.
  Crit c = ifc(1, "sip:one-23", {method("INVITE")});
  // The key text is the priority and the shared id written one after the other: "12" and "3" give
  // "123", and so do "1" and "23".
  c.mSharedId = 23;
  ASSERT_TRUE(SimIfcStore::addCriteria(kVc, c));
  rec->mIfcCnt = 1;
  rec->mIfc.ifcData[0] = {12, 3};
  Logs log;
  // The iFC found under that text asks for INVITE and would trigger, so CONTINUE shows that the
  // numbers in the record are compared with the key wanted.
  EXPECT_EQ(check(request(-1), &res), IfcRtn_CONTINUE);
  EXPECT_TRUE(log.has("Not Exist IFC 12 SIFCID 3"));
}

TEST_F(IfcCheckTest, AClusterWithoutAnIfcPlaneFindsNoIfc) {
  profile({ifc(1, "sip:a", {method("INVITE")})});
  // The identity found, but the iFC table has no plane of cluster 99: stored under 99 too.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(FnGetPUIDShm(kVc, kUser, &rec), uTrue);
  IFCResType res;
  IFCReqType q = request(-1);
  memset(&res, 0, sizeof(res));
  Logs log;
  // Called directly with the record in hand, so that only the iFC lookup uses cluster 99. The log
  // names both clusters, 1 for the identity and 99 for the iFC.
  EXPECT_EQ(FnIfcIFCTrigger(99, &q, &res, rec), IfcRtn_CONTINUE);
  EXPECT_EQ(log.count("Not Exist IFC 1 SIFCID 1 VCID 1 IfcCount 1 IFC_VCID = 99"), 1u);
}

TEST_F(IfcCheckTest, InitialisersLeaveNoSessionCase) {
  std::unique_ptr<IfcIFCdataType> rec(new IfcIFCdataType);
  memset(rec.get(), 0x33, sizeof(*rec));
  EXPECT_EQ(IfcInitIFCData(rec.get()), uTrue);
  for (const IfcSPTdataType &s : rec->mSptData) EXPECT_EQ(s.mSessionCase, IFC_HSSSESS_MAX);
  EXPECT_EQ(rec->mSptCnt, 0);
  EXPECT_EQ(rec->mIsCNF, 0);
  IfcSPTdataType spt;
  memset(&spt, 0x33, sizeof(spt));
  IfcInitSPTData(&spt);
  EXPECT_EQ(spt.mSessionCase, IFC_HSSSESS_MAX);
  EXPECT_EQ(spt.mSptType, 0);
  IfcPUIDdataType p;
  memset(&p, 0x33, sizeof(p));
  IfcInitPUIDData(&p);
  EXPECT_EQ(p.mBarringInd, uFalse);
  EXPECT_EQ(p.mServiceDomain, IFC_BCN);
  EXPECT_EQ(p.mIfcCnt, 0);
}

}  // namespace
}  // namespace ifctest
