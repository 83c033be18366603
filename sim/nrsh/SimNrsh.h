// The domain-status block NRSH, as a role of the IPC peer stand-in. It serves instance 0 of
// the block on the active side of one virtual cluster of the stand-in's host, the address a
// call-model process keeps for it (virtual cluster, relay channel not specified). It records
// every CSCF_rqDomSts the process sends it (a peer CSCF's domain status) and answers it with
// CSCF_rsDomSts echoing index, address, version, port and status, with the result a test sets,
// or stays silent; it records every CSCF_rsDomSts (the outcome of a probe it asked for); and on
// command it sends CSCF_rqDomSts to the process, asking it to probe or notify a peer CSCF.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/ipcpeer/SimIpcRole.h"

class SimNrsh {
 public:
  enum class Answer { kSuccess, kFailure, kSilent };

  struct Request {
    CSCF_TcpDomSts_RQ mBody;
    IpcAddrID mDest;     // as the head carried it
    IpcPhysicalID mSrc;  // the sender
    IpcPhysicalID mVia;  // the relay it came on
    uint32_t mSeqNum;
    uint32_t mUserParm;
  };
  struct Result {
    CSCF_TcpDomSts_RS mBody;
    IpcAddrID mDest;
    IpcPhysicalID mSrc;
    uint32_t mSeqNum;
    uint32_t mUserParm;
  };

  SimNrsh() = default;
  ~SimNrsh() { detach(); }
  SimNrsh(const SimNrsh &) = delete;
  SimNrsh &operator=(const SimNrsh &) = delete;

  // Serves the block of that name in virtual cluster vc, whose active server must be on the
  // stand-in's host; instance 0 is marked reachable there. False when the topology has no such
  // block or cluster, or the cluster's active side is on another host. Chains in front of
  // whatever the stand-in called before.
  bool attach(SimIpcPeer *peer, xVClustID vc, const char *blkName = "NRSH");
  void detach();

  // The block's address as the process keeps it: instance 0 in the cluster, active side.
  IpcAddrID addr() const;
  // Instance 0 on the stand-in's host.
  IpcPhysicalID phID() const;
  xBlockID blk() const { return mBlk; }

  // CSCF_rqDomSts to the process instance `to`, through relay channel `ch`; the request is
  // recorded in mSent. False when the stand-in has no connection there.
  bool request(const CSCF_TcpDomSts_RQ &rq, IpcPhysicalID to, uint32_t ch = 1);

  // Answers the i-th request kept (a late answer, whatever mAnswer says); false when there
  // is none or the stand-in has no connection back.
  bool answerLate(size_t i, bool result);

  Answer mAnswer = Answer::kSuccess;
  SimHistory<Request> mRequests;           // CSCF_rqDomSts received
  SimHistory<Result> mResults;             // CSCF_rsDomSts received
  SimHistory<CSCF_TcpDomSts_RS> mAnswers;  // as sent
  SimHistory<CSCF_TcpDomSts_RQ> mSent;     // requests sent on command
  size_t mBadBodies = 0;                   // a domain-status message of the wrong length
  size_t mOther = 0;                       // other messages to the block

 private:
  void onRx(const SimIpcPeer::Rx &r);
  bool answer(const Request &rq, bool result);

  SimIpcPeer *mPeer = nullptr;
  SimIpcRoleHook mHook;
  xBlockID mBlk = 0;
  xVClustID mVc = 0;
};
