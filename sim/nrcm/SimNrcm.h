// The routing block NRCM, as a role of the IPC peer stand-in: it takes the routing requests
// (CSCF_rqTran) the process sends through the stand-in's relays, records each with the address
// it was sent to, and answers CSCF_rsTran to the sender by the first rule the request matches:
// a next hop (TodoNrc_routeTo with mOgtAddr), a failure (TodoNrc_fail with mFailCode), a
// public-service-identity answer, or silence. The answer echoes mCallID, mSubID, mSysType,
// mBcsmDir, the request kind (as mNrcRequested), the trace job and the three addresses.
// Only the live instances are marked reachable, so a request for another instance is refused
// by the process's messaging layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/ipcpeer/SimIpcRole.h"

class SimNrcm {
 public:
  enum class Action { kRoute, kFail, kPsi, kSilent };

  struct Rule {
    // NrcReq_none: any kind, but a route of no kind does not answer a PSI query.
    B_nrcReq mReq = NrcReq_none;
    // The start of the called party's user part (of the application server for
    // NrcReq_s_tas_routing); empty: any.
    std::string mPrefix;
    Action mAction = Action::kRoute;
    std::string mIp = "127.0.0.1";  // next hop
    uint16_t mPort = 5060;
    B_ipVer mIpVer = ipVer_v4;
    std::string mDomain;  // the next hop's domain name; empty: none
    B_domProtoType mProto = domProtoType_UDP;
    B_failCode mFailCode = FC_routing_fail;
    std::string mAsInfo;  // PSI answer: the application server and the service information
    std::string mServiceInfo;
  };

  struct Request {
    CSCF_Tran_RQ mBody;
    IpcAddrID mDest;     // as the head carried it
    IpcPhysicalID mSrc;  // the sender
    IpcPhysicalID mVia;  // the relay it came on
  };

  SimNrcm() = default;
  ~SimNrcm() { detach(); }
  SimNrcm(const SimNrcm &) = delete;
  SimNrcm &operator=(const SimNrcm &) = delete;

  // Serves the block of that name on the stand-in's host; live lists the instances marked
  // reachable (empty: every instance of the block). False when the topology has no such block.
  // Chains in front of whatever the stand-in called before.
  bool attach(SimIpcPeer *peer, std::vector<uint32_t> live = {}, const char *blkName = "NRCM");
  void detach();
  xBlockID blk() const { return mBlk; }

  std::vector<Rule> mRules;  // the first match answers
  Rule mDefault = [] {
    Rule r;
    r.mAction = Action::kFail;
    return r;
  }();

  SimHistory<Request> mRequests;
  SimHistory<CSCF_Tran_RS> mAnswers;  // as sent
  size_t mBadBodies = 0;              // requests whose body was not 3,320 bytes
  size_t mOther = 0;                  // other messages to the block

 private:
  void onRx(const SimIpcPeer::Rx &r);
  const Rule &ruleFor(const CSCF_Tran_RQ &rq) const;
  bool answer(const Request &rq, const Rule &rule);

  SimIpcPeer *mPeer = nullptr;
  SimIpcRoleHook mHook;
  xBlockID mBlk = 0;
};
