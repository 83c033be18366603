// The trace manager block TRCB, as a role of the IPC peer stand-in: it takes the messages that
// the process sends to TRCB through the stand-in's relays, answers registrations (accepting,
// refusing or staying silent), records the answers to its job requests and the trace records
// it receives, and sends set, reset and re-registration requests to the process over the relay
// the process last used. Bodies are the agent's own records, read strictly by their length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ATrc/ATrcApi.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcpeer/SimIpcPeer.h"

class SimTrcb {
 public:
  enum class RegAnswer { kAccept, kRefuse, kSilent };

  // A trace record and the detail text that follows it.
  struct TrcData {
    MA_nfTrcDataStruct mRec;
    std::string mDetail;
  };
  template <class T>
  struct Answer {
    T mBody;
    uint32_t mUserParm;
  };

  SimTrcb() = default;
  ~SimTrcb() { detach(); }
  SimTrcb(const SimTrcb &) = delete;
  SimTrcb &operator=(const SimTrcb &) = delete;

  // Serves the block of that name of the stand-in's host (instance 0); false when the topology
  // has no such block. Chains in front of whatever the stand-in called before.
  bool attach(SimIpcPeer *peer, const char *blkName = "TRCB");
  void detach();
  IpcPhysicalID id() const { return mId; }
  // The process that registered last (host, block and instance as its messages carry them).
  IpcPhysicalID process() const { return mProc; }
  bool haveProcess() const { return mHaveProc; }

  RegAnswer mRegAnswer = RegAnswer::kAccept;
  int32_t mTrcIndex = 1;

  std::vector<MA_rqRegElemStruct> mRegs;
  SimHistory<Answer<MA_rsSetTrcStruct>> mSetAnswers;
  SimHistory<Answer<MA_rsResetTrcStruct>> mResetAnswers;
  SimHistory<TrcData> mTrcData;
  size_t mBadBodies = 0;  // messages to TRCB whose body did not have their record's length

  // Requests to the process; false when no process has registered yet or the send fails.
  bool setJob(uint32_t jobId, const duvoTraceJob &job, uint32_t userParm = 0);
  bool resetJob(uint32_t jobId, const AS_TRC_COND *cond = nullptr, uint32_t userParm = 0);
  bool askRegister();
  // Any message with this id and body, for the process's checks of what it receives.
  bool sendRaw(IpcMsgID id, const void *body, uint32_t len, uint32_t userParm = 0);

 private:
  void onRx(const SimIpcPeer::Rx &r);

  SimIpcPeer *mPeer = nullptr;
  std::function<void(const SimIpcPeer::Rx &)> mPrev;
  IpcPhysicalID mId;
  IpcPhysicalID mProc;
  IpcPhysicalID mVia;  // the relay the process's last message came on
  bool mHaveProc = false;
};
