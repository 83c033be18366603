// The messages a subscription makes in its dialog, read back header by header: a subscriber's
// SUBSCRIBE and REFER (made on a dialog of sipSubsCreate, whose tuple checks and defaults are
// shown too), a notifier's responses by code and method, and Subscription-State by state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "support/LogCapture.h"

namespace {

class SipSubsMsgTest : public sipsubstest::SubsFlowEnv {
 protected:
  // The text of a message, and the values of one header in it.
  static std::string text(SipMsgId id) {
    std::string buf(8192, '\0');
    unsigned int len = 0;
    EXPECT_EQ(sipMsgEncode(id, &buf[0], static_cast<unsigned>(buf.size()), &len), sipRtn_OK);
    buf.resize(len);
    return buf;
  }
  static std::vector<std::string> values(const std::string &t, const std::string &name) {
    std::vector<std::string> v;
    size_t at = 0;
    while ((at = t.find("\r\n" + name + ":", at)) != std::string::npos) {
      at += 2 + name.size() + 1;
      std::string value = t.substr(at, t.find("\r\n", at) - at);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      v.push_back(value);
    }
    return v;
  }
  static std::string value(const std::string &t, const std::string &name) {
    std::vector<std::string> v = values(t, name);
    return v.empty() ? "-" : v[0];
  }
  static SipSubsCreateInfo createInfo() { return sipsubstest::regSubscriberInfo("sub-call"); }
  static SipTpInfo tcpNoPorts() {
    SipTpInfo t = sipdlgtest::tuple();
    t.mProtocol = sipProtocol_tcp;
    t.mLocalAddr.mPort = 0;
    t.mRemoteAddr.mPort = 0;
    return t;
  }
  static SipSubsCtx *ctx(SipSubsId id) {
    SipSubsCtx *c = nullptr;
    return sipSubsFindCtx(id, &c) == uTrue ? c : nullptr;
  }
};

TEST_F(SipSubsMsgTest, SubscriberRequestsOnACreatedDialog) {
  SipSubsCreateInfo info = createInfo();
  SipSubsId id = 0;
  ASSERT_EQ(sipSubsCreate(&id, tcpNoPorts(), &info), sipRtn_OK);
  SipSubsCtx *c = ctx(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->subsType, sipSubsType_Subscriber);
  EXPECT_EQ(c->subsState, sipSubsState_Null);
  EXPECT_EQ(c->expires, 3600u);  // the default when none is asked for
  SipSubsInfo si;
  ASSERT_EQ(sipSubsGetInfo(id, &si), sipRtn_OK);
  EXPECT_EQ(si.mNextHop.mLocalAddr.mPort, 5060);
  EXPECT_EQ(si.mNextHop.mRemoteAddr.mPort, 5060);
  EXPECT_EQ(si.mLocalSeq, 1u);
  EXPECT_STREQ(si.mLocalTag, "s1");

  // SUBSCRIBE: Event, Allow-Events, Expires; no Accept or P-Asserted-Identity while empty.
  SipMsgId m = 0;
  ASSERT_EQ(sipSubsMakeReq(id, sipMethod_SUBSCRIBE, &m), sipRtn_OK);
  std::string t = text(m);
  sipMsgDelete(m);
  EXPECT_EQ(value(t, "Event"), "reg");
  EXPECT_EQ(value(t, "Allow-Events"), "reg");
  EXPECT_EQ(value(t, "Expires"), "3600");
  EXPECT_EQ(value(t, "Accept"), "-");
  EXPECT_EQ(value(t, "P-Asserted-Identity"), "-");
  // With an Event id ("NULL" is an id; "null" is none), Accept, an identity and Expires 0.
  strcpy(c->evtId, "NULL");
  strcpy(c->acceptCont, "application/reginfo+xml");
  strcpy(c->paid, "<sip:scscf.biloxi.example.com>");
  c->expires = 0;
  ASSERT_EQ(sipSubsMakeReq(id, sipMethod_SUBSCRIBE, &m), sipRtn_OK);
  t = text(m);
  sipMsgDelete(m);
  EXPECT_EQ(value(t, "Event"), "reg;id=NULL");
  EXPECT_EQ(value(t, "Accept"), "application/reginfo+xml");
  EXPECT_EQ(value(t, "Expires"), "0");
  EXPECT_EQ(value(t, "P-Asserted-Identity"), "<sip:scscf.biloxi.example.com>");
  // REFER: Event and Allow-Events only.
  ASSERT_EQ(sipSubsMakeReq(id, sipMethod_REFER, &m), sipRtn_OK);
  t = text(m);
  sipMsgDelete(m);
  EXPECT_EQ(value(t, "Event"), "reg;id=NULL");
  EXPECT_EQ(value(t, "Allow-Events"), "reg");
  EXPECT_EQ(value(t, "Expires"), "-");
  EXPECT_EQ(value(t, "Accept"), "-");
  // A subscriber makes no NOTIFY; an empty package makes nothing and keeps the caller's id.
  EXPECT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_BadArg);
  c->event[0] = '\0';
  m = 77;
  const unsigned held = siptest::SipTestStack::heldMsgs();
  EXPECT_EQ(sipSubsMakeReq(id, sipMethod_SUBSCRIBE, &m), sipRtn_InternalErr);
  EXPECT_EQ(m, 77u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
  // A subscriber answers only NOTIFY.
  EXPECT_EQ(sipSubsMakeRsp(id, sipMethod_SUBSCRIBE, 200, &m), sipRtn_BadArg);
  EXPECT_EQ(sipSubsAccept(id, 200, 0), sipRtn_Unexpected);
}

TEST_F(SipSubsMsgTest, CreateRefusesTuplesAndEmptyFields) {
  SipSubsCreateInfo info = createInfo();
  SipSubsId id = 0;
  SipTpInfo t = tcpNoPorts();
  t.mProtocol = sipProtocol_tls;
  ASSERT_EQ(sipSubsCreate(&id, t, &info), sipRtn_OK);
  SipSubsInfo si;
  ASSERT_EQ(sipSubsGetInfo(id, &si), sipRtn_OK);
  EXPECT_EQ(si.mNextHop.mRemoteAddr.mPort, 5061);
  const unsigned before = sipsubstest::subsStore()->mSubsShmUId->mGetHoldEleNum(sipdlgtest::kClust);
  struct Case {
    const char *mName;
    SipProtocol mProtocol;
    SipHostType mRemoteType;
    const char *mEmpty;  // the field left empty, or null
  } cases[] = {
      {"sctp", sipProtocol_sctp, sipHostType_IPv4, nullptr},
      {"domain", sipProtocol_udp, sipHostType_Domain, nullptr},
      {"no Call-ID", sipProtocol_udp, sipHostType_IPv4, "mCallId"},
      {"no package", sipProtocol_udp, sipHostType_IPv4, "mEvtPkg"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    SipSubsCreateInfo i = createInfo();
    if (k.mEmpty != nullptr) {
      (std::string(k.mEmpty) == "mCallId" ? i.mCallId : i.mEvtPkg)[0] = '\0';
    }
    SipTpInfo tp = tcpNoPorts();
    tp.mProtocol = k.mProtocol;
    tp.mRemoteAddr.mHost.mType = k.mRemoteType;
    EXPECT_EQ(sipSubsCreate(&id, tp, &i), sipRtn_InvalParam);
  }
  EXPECT_EQ(sipSubsCreate(nullptr, t, &info), sipRtn_BadArg);
  EXPECT_EQ(sipsubstest::subsStore()->mSubsShmUId->mGetHoldEleNum(sipdlgtest::kClust), before);

  // The next hop with default ports, the transaction tuple without.
  SipSubsId sid = si.mSubsId;
  EXPECT_EQ(sipSubsSetNxHop(sid, tcpNoPorts()), sipRtn_OK);
  EXPECT_EQ(sipSubsSetTpInfo(sid, tcpNoPorts()), sipRtn_InvalParam);
  EXPECT_EQ(sipSubsSetTpInfo(sid, sipdlgtest::tuple()), sipRtn_OK);
}

TEST_F(SipSubsMsgTest, NotifierResponsesAndSubscriptionState) {
  ASSERT_EQ(push(farRequest(sipMethod_SUBSCRIBE, 1, "z9hG4bKm1", "resp", kAliceTag, "",
                            {{"Event", "reg"}, {"Expires", "600"}})),
            sipRtn_OK);
  ASSERT_FALSE(sipsubstest::gAppEvts.empty());
  const SipSubsId id = sipsubstest::gAppEvts.back().mSubsId;
  SipSubsLocalInfo l;
  memset(&l, 0, sizeof(l));
  l.bit_mask = sipSubsLocalInfo_LocalTarget | sipSubsLocalInfo_LocalTag;
  strcpy(l.mLocalTarget, "sip:scscf.biloxi.example.com");
  // An empty tag is refused after the target was set.
  EXPECT_EQ(sipSubsSetLocalInfo(id, &l), sipRtn_InvalParam);
  strcpy(l.mLocalTag, "n1");
  ASSERT_EQ(sipSubsSetLocalInfo(id, &l), sipRtn_OK);
  struct Case {
    uint16_t mCode;
    const char *mExpires;
    const char *mAllow;
    const char *mMin;
  } cases[] = {
      {200, "600", "reg", "-"}, {202, "-", "-", "-"}, {423, "-", "-", "90"},
      {489, "-", "reg", "-"},   {481, "-", "-", "-"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mCode);
    SipMsgId m = 0;
    ASSERT_EQ(sipSubsMakeRsp(id, sipMethod_SUBSCRIBE, k.mCode, &m), sipRtn_OK);
    const std::string t = text(m);
    sipMsgDelete(m);
    EXPECT_EQ(value(t, "Expires"), k.mExpires);
    EXPECT_EQ(value(t, "Allow-Events"), k.mAllow);
    EXPECT_EQ(value(t, "Min-Expires"), k.mMin);
  }
  EXPECT_EQ(sipSubsMakeRsp(id, sipMethod_NOTIFY, 200, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipSubsMakeRsp(id, sipMethod_SUBSCRIBE, 0, nullptr), sipRtn_BadArg);

  ASSERT_EQ(sipSubsAccept(id, 200, 0), sipRtn_OK);
  struct State {
    SipSubsStateVal mState;
    SipSubsEventRsnVal mRsn;
    uint32_t mRetry;
    const char *mText;  // null: refused
  } states[] = {
      {sipSubsStateVal_Active, sipSubsEventRsnVal_Timeout, 30, "active;expires=600"},
      {sipSubsStateVal_Pending, sipSubsEventRsnVal_Unknown, 0, "pending;expires=600"},
      {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout, 0, "terminated;reason=timeout"},
      {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Noresource, 20,
       "terminated;reason=noresource;retry-after=20"},
      {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Unknown, 0, nullptr},
      {sipSubsStateVal_Terminated, sipSubsEventRsnVal_Max, 0, nullptr},
      {sipSubsStateVal_Unknown, sipSubsEventRsnVal_Timeout, 0, nullptr},
  };
  for (const State &s : states) {
    SCOPED_TRACE(s.mText ? s.mText : "refused");
    SipMsgId m = 0;
    ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
    const SipRtn rc = sipSubsAddSubsStateHdr(id, m, s.mState, s.mRsn, s.mRetry);
    const std::string t = text(m);
    sipMsgDelete(m);
    EXPECT_EQ(rc, s.mText != nullptr ? sipRtn_OK : sipRtn_BadArg);
    EXPECT_EQ(value(t, "Subscription-State"), s.mText != nullptr ? s.mText : "-");
    EXPECT_EQ(value(t, "Event"), "reg");
  }
  // Not on a SUBSCRIBE request, nor on a response to NOTIFY: the message stays as it was.
  const SipMsgId sub = decodeText(farRequest(sipMethod_SUBSCRIBE, 2, "z9hG4bKm2", "resp"));
  const SipMsgId rsp = decodeText(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a.example.com;branch=z9hG4bKr"
      "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:b@example.com>"
      ";tag=2\r\nCall-ID: r\r\nCSeq: 3 NOTIFY\r\nContent-Length: 0"
      "\r\n\r\n");
  for (SipMsgId m : {sub, rsp}) {
    const std::string t = text(m);
    EXPECT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
              sipRtn_InvalidMsg);
    EXPECT_EQ(text(m), t);
  }
}

}  // namespace
