// The transaction-user choice for a new request, on decoded requests of each kind the plug-in
// tells apart: a row by itself (its figure labelled with the row), and the whole table in turn.
// The SUBSCRIBE rows read the Event header and the start line; the rows the application would
// take read the To tag, and with one the top Route (a call's own entry: the dialog layer's);
// the others only the type. Logging stays off.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/QalmEntry.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

struct QalmSelectBenchRow {
  const char *mLabel;
  const char *mMethod;
  const char *mUri;
  const char *mExtra;
};

const QalmSelectBenchRow kQalmSelectBenchRows[] = {
    {"REGISTER", "REGISTER", "sip:home1.net", ""},
    {"INVITE", "INVITE", "sip:bob@biloxi.example.com", ""},
    {"MESSAGE", "MESSAGE", "sip:bob@biloxi.example.com", ""},
    {"SUBSCRIBE reg, foreign", "SUBSCRIBE", "sip:bob@foreign.example.org", "Event: reg\r\n"},
    {"SUBSCRIBE presence, own port", "SUBSCRIBE", "sip:bob@192.0.2.10:5070", "Event: presence\r\n"},
    {"SUBSCRIBE presence, foreign", "SUBSCRIBE", "sip:bob@foreign.example.org",
     "Event: presence\r\n"},
    {"NOTIFY telephone-event", "NOTIFY", "sip:bob@192.0.2.10", "Event: telephone-event\r\n"},
    {"NOTIFY without Event", "NOTIFY", "sip:bob@192.0.2.10", ""},
    // Inside a call: a To tag and the call's Record-Route entry on top ("@" marks the tag).
    {"MESSAGE in a call", "MESSAGE", "sip:bob@192.0.2.77:5062", "@"},
    {"NOTIFY dialog in a call", "NOTIFY", "sip:bob@192.0.2.77:5062", "@Event: dialog\r\n"},
};
constexpr size_t kQalmSelectBenchRowCnt =
    sizeof(kQalmSelectBenchRows) / sizeof(kQalmSelectBenchRows[0]);

// The process object with this node's address, domain and ports, and the decoded table.
struct QalmSelectBenchWorld {
  std::unique_ptr<DidUror> mUror;
  std::vector<std::string> mTexts;
  std::vector<SipMsgId> mIds;
  bool mOk = true;

  QalmSelectBenchWorld() {
    g_logLev = 0;
    mUror = std::make_unique<DidUror>();
    strcpy(mUror->mMyIP, "192.0.2.10");
    strcpy(mUror->mMyDomain, "scscf.ims.example.net");
    mUror->mMyOrigPort = 5070;
    mUror->mMyTermPort = 5080;
    mUror->mClustNum = 1;
    mUror->mClustInfo[0].mVClustID = 1;
    bcmClustCacheReset();
    BcmUserInfo call = {};
    call.mBcsmId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, 0, 7);
    call.mDir = BCSM_DIR_terminate;
    char user[kBcmUserInfoLen + 1];
    if (bcmSipMsgMakeUserInfo(&call, user, sizeof(user)) != uTrue) mOk = false;
    const std::string inCall = std::string(";tag=a6c85cf\r\nRoute: <sip:") + user +
                               "@192.0.2.10:5080;lr>";
    mTexts.reserve(kQalmSelectBenchRowCnt);
    for (const QalmSelectBenchRow &r : kQalmSelectBenchRows) {
      const bool in = r.mExtra[0] == '@';
      mTexts.push_back(std::string(r.mMethod) + " " + r.mUri +
                       " SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                       "Max-Forwards: 70\r\n"
                       "To: <sip:bob@biloxi.example.com>" +
                       (in ? inCall : std::string()) +
                       "\r\n"
                       "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                       "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                       "CSeq: 1 " +
                       r.mMethod + "\r\n" + (r.mExtra + (in ? 1 : 0)) +
                       "Content-Length: 0\r\n\r\n");
      std::string &t = mTexts.back();
      SipMsgId id = 0;
      if (sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())) != sipRtn_OK) mOk = false;
      mIds.push_back(id);
    }
  }
};

QalmSelectBenchWorld &qalmSelectBenchWorld() {
  static QalmSelectBenchWorld w;
  return w;
}

SipUserType qalmSelectBenchOne(SipMsgId id) {
  static int entity = 0;
  static SipTpInfo tp = [] {
    SipTpInfo t;
    memset(&t, 0, sizeof(t));
    t.mLocalAddr.mHost.mType = sipHostType_IPv4;
    strcpy(t.mLocalAddr.mHost.mValue, "192.0.2.10");
    t.mLocalAddr.mPort = 5080;
    t.mClusterId = 1;
    return t;
  }();
  return qalmSelectFn(reinterpret_cast<SipEntity *>(&entity), 0, tp, id);
}

void BM_QalmSelectRow(benchmark::State &state) {
  QalmSelectBenchWorld &w = qalmSelectBenchWorld();
  const size_t row = static_cast<size_t>(state.range(0));
  if (!w.mOk) {
    state.SkipWithError("a request of the table did not decode");
    return;
  }
  state.SetLabel(kQalmSelectBenchRows[row].mLabel);
  if (kQalmSelectBenchRows[row].mExtra[0] == '@' &&
      qalmSelectBenchOne(w.mIds[row]) != sipUserType_Dialog) {
    state.SkipWithError("a request inside a call did not go to the dialog layer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qalmSelectBenchOne(w.mIds[row]));
}
BENCHMARK(BM_QalmSelectRow)->DenseRange(0, static_cast<int>(kQalmSelectBenchRowCnt) - 1);

void BM_QalmSelectTable(benchmark::State &state) {
  QalmSelectBenchWorld &w = qalmSelectBenchWorld();
  if (!w.mOk) {
    state.SkipWithError("a request of the table did not decode");
    return;
  }
  for (auto _ : state)
    for (SipMsgId id : w.mIds) benchmark::DoNotOptimize(qalmSelectBenchOne(id));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.mIds.size()));
}
BENCHMARK(BM_QalmSelectTable);

}  // namespace
